// prepare_images end to end through the vantel2-invoke driver, on photos
// and clips made here by ffmpeg and heif-enc.
#include <gtest/gtest.h>

#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantel::core::Json;

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// The tag set is built from empty and replaces the file's EXIF as a whole, so the file ends up
// with the given tags and no EXIF left by ffmpeg.
void tag(const fs::path& p, const std::map<std::string, std::string>& tags) {
  Exiv2::XmpParser::initialize();
  auto image = Exiv2::ImageFactory::open(p.string());
  image->readMetadata();
  Exiv2::ExifData d;
  for (const auto& [k, v] : tags) d[k].setValue(v);
  image->setExifData(d);
  image->writeMetadata();
}

// status stays -1 when the driver could not be started, so a check for 0 also catches that case.
struct Invocation {
  std::vector<Json> events;
  Json answer;
  int status = -1;
};

// Runs the driver through the shell, with the JSON in single quotes so that it arrives as one
// argument. Output is read to its end before pclose, then split into lines: an object with an
// "event" key is an event, and another object is taken as the answer, the last one winning.
Invocation invoke(const std::string& name, const Json& args) {
  const std::string cmd = std::string(VANTEL2_INVOKE) + " " + name + " '" + args.dump() + "'";
  Invocation r;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return r;
  std::string out;
  char buf[8192];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  r.status = ::pclose(pipe);
  std::size_t start = 0;
  // Only text ended by a newline is parsed; an unfinished last line is ignored.
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    Json line = Json::parse(out.substr(start, nl - start));
    if (line.contains("event")) {
      r.events.push_back(line);
    } else {
      r.answer = line;
    }
  }
  return r;
}

// Spells out all ten keys, with null for those not given, because the records are compared whole
// and an absent key differs from a null one. A key missing from this list is dropped from the
// expectation, so a new EXIF field must be added here too.
Json exif(Json fields) {
  Json e = Json::object();
  for (const char* k : {"cameraMake", "cameraModel", "lensModel", "focalLength", "aperture", "shutterSpeed",
                        "iso", "dateTaken", "gpsLat", "gpsLon"})
    e[k] = fields.contains(k) ? fields[k] : Json(nullptr);
  return e;
}

// The whole expected record of a photo, with the video fields present but null. The test writes
// the same "U" over the received uuid before comparing.
Json photo(const std::string& name, const std::string& format, int w, int h, std::uint64_t size, Json ex) {
  return Json{
      {"uuid", "U"},           {"originalFilename", name},   {"format", format},     {"width", w},
      {"height", h},           {"fileSizeBytes", size},      {"exif", exif(ex)},     {"mediaType", "photo"},
      {"durationMs", nullptr}, {"videoRenditions", nullptr}, {"videoCodec", nullptr}};
}

// Width and height are the displayed ones, after rotation. The codec is fixed because the clips in
// this test are all encoded with libx264.
Json video(const std::string& name, const std::string& format, int w, int h, std::uint64_t size, Json ex,
           std::uint64_t ms, std::vector<int> rungs) {
  return Json{{"uuid", "U"},      {"originalFilename", name}, {"format", format},    {"width", w},
              {"height", h},      {"fileSizeBytes", size},    {"exif", exif(ex)},    {"mediaType", "video"},
              {"durationMs", ms}, {"videoRenditions", rungs}, {"videoCodec", "h264"}};
}

// Makes one source file per case, imports them all in a single call, then checks the answer, the
// events and the library folder against the same list of expected records.
TEST(ImportEndToEnd, EveryKindOfFile) {
  vantel::test::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  const std::string ff = "ffmpeg -loglevel error -y ";
  const std::string still = "-f lavfi -i testsrc2=size=";
  run(ff + still + "640x480 -frames:v 1 " + quote(src / "IMG_0001.JPG"));
  // The values are chosen to exercise conversion: 28/10 becomes f/2.8, and 48/1 51/1 2448/100 is
  // 48 + 51/60 + 24.48/3600 = 48.8568. Orientation 6 asks for a quarter turn, yet the expected
  // size stays 640x480 as stored.
  tag(src / "IMG_0001.JPG", {{"Exif.Image.Make", "Canon"},
                             {"Exif.Image.Model", "Canon EOS R5"},
                             {"Exif.Image.Orientation", "6"},
                             {"Exif.Photo.FNumber", "28/10"},
                             {"Exif.Photo.ExposureTime", "1/250"},
                             {"Exif.Photo.FocalLength", "50/1"},
                             {"Exif.Photo.ISOSpeedRatings", "400"},
                             {"Exif.Photo.DateTimeOriginal", "2024:06:01 14:03:59"},
                             {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                             {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 2448/100"},
                             {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                             {"Exif.GPSInfo.GPSLongitude", "2/1 21/1 0/1"}});
  run(ff + still + "320x200 -frames:v 1 " + quote(src / "scan.png"));
  run(ff + still + "300x100 -frames:v 1 -pix_fmt rgb24 " + quote(src / "scan.tif"));
  run(ff + still + "200x150 -frames:v 1 -c:v libwebp " + quote(src / "web.webp"));
  run(ff + still + "400x300 -frames:v 1 " + quote(src / "heic_src.jpg"));
  // Orientation 6 is set before the HEIC is made, so that the converted JPEG can be checked for a
  // reset tag at the end. heic_src.jpg itself is not imported.
  tag(src / "heic_src.jpg", {{"Exif.Image.Make", "Apple"}, {"Exif.Image.Orientation", "6"}});
  run("heif-enc -q 60 " + quote(src / "heic_src.jpg") + " -o " + quote(src / "IMG_0002.HEIC") +
      " >/dev/null");
  const std::string clip = "-f lavfi -i testsrc2=size=";
  // A short side of 720 is expected to give the renditions 360 and 720; this is also the one clip
  // with an audio track.
  run(ff + clip +
      "1280x720:rate=30 -f lavfi -i sine=frequency=440 -t 1 -shortest -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac " +
      quote(src / "sound.mp4"));
  run(ff + clip + "640x360:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
      quote(src / "mute.mp4"));
  run(ff + clip + "1920x1080:rate=30 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
      quote(src / "phone.mp4"));
  // Copies the 1920x1080 stream unchanged and adds a rotation, so the expected record has the
  // sides swapped to 1080x1920. Its short side of 1080 gives 360 and 1080, with no 720. The
  // location carries an altitude, which the expected coordinates leave out.
  run(ff + "-i " + quote(src / "phone.mp4") +
      " -c copy -metadata:s:v:0 rotate=90 -metadata make=Apple -metadata 'model=iPhone 15' "
      "-metadata creation_time=2024-06-01T12:00:00Z -metadata 'location=+48.8566+002.3522+035.000/' " +
      quote(src / "IMG_0003.MOV"));
  vantel::test::write_text(src / "broken.mov", "not a video");

  // broken.mov stands in the middle, so the test also shows that one failure neither stops the
  // later files nor disturbs their order. Upper-case extensions are expected back in lower case as
  // the format.
  const std::vector<std::string> names = {"IMG_0001.JPG", "scan.png",      "scan.tif",
                                          "web.webp",     "IMG_0002.HEIC", "broken.mov",
                                          "sound.mp4",    "mute.mp4",      "IMG_0003.MOV"};
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back((src / n).string());
  const fs::path lib = dir / "library";
  const Invocation r = invoke("prepare_images", Json{{"filePaths", paths}, {"destDir", lib.string()}});
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(r.answer.contains("ok")) << r.answer.dump();
  const Json& ok = r.answer["ok"];

  // Sizes are read from the generated files, since the bytes an encoder writes can differ between
  // machines.
  auto size = [&](const std::string& n) { return fs::file_size(src / n); };
  // In the order of names without broken.mov: nine paths, eight records. The checks below use
  // these positions.
  const std::vector<Json> want = {
      photo("IMG_0001.JPG", "jpg", 640, 480, size("IMG_0001.JPG"),
            {{"cameraMake", "Canon"},
             {"cameraModel", "Canon EOS R5"},
             {"focalLength", "50 mm"},
             {"aperture", "f/2.8"},
             {"shutterSpeed", "1/250 s"},
             {"iso", "400"},
             {"dateTaken", "2024-06-01 14:03:59"},
             {"gpsLat", 48.8568},
             {"gpsLon", 2.35}}),
      photo("scan.png", "png", 320, 200, size("scan.png"), Json::object()),
      photo("scan.tif", "tif", 300, 100, size("scan.tif"), Json::object()),
      photo("web.webp", "webp", 200, 150, size("web.webp"), Json::object()),
      photo("IMG_0002.HEIC", "heic", 400, 300, size("IMG_0002.HEIC"), {{"cameraMake", "Apple"}}),
      video("sound.mp4", "mp4", 1280, 720, size("sound.mp4"), Json::object(), 1000, {360, 720}),
      video("mute.mp4", "mp4", 640, 360, size("mute.mp4"), Json::object(), 1000, {360}),
      video("IMG_0003.MOV", "mov", 1080, 1920, size("IMG_0003.MOV"),
            {{"cameraMake", "Apple"},
             {"cameraModel", "iPhone 15"},
             {"dateTaken", "2024-06-01T12:00:00.000000Z"},
             {"gpsLat", 48.8566},
             {"gpsLon", 2.3522}},
            1000, {360, 1080}),
  };
  // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
  ASSERT_EQ(ok["prepared"].size(), want.size()) << ok.dump(2);
  std::map<std::string, Json> by_uuid;
  for (std::size_t i = 0; i < want.size(); ++i) {
    Json got = ok["prepared"][i];
    const std::string uuid = got["uuid"];
    // The record is stored with its real uuid before that is overwritten, because the event
    // payloads are compared with it later.
    by_uuid[uuid] = got;
    got["uuid"] = "U";
    EXPECT_EQ(got, want[i]) << got.dump() << "\n" << want[i].dump();
  }

  ASSERT_EQ(ok["failed"].size(), 1u);
  EXPECT_EQ(ok["failed"][0]["path"], (src / "broken.mov").string());
  const std::string error = ok["failed"][0]["error"];
  // Only the start is compared, leaving the detail after the prefix free to vary.
  EXPECT_TRUE(error.starts_with("broken.mov: vidéo illisible : ")) << error;

  // One event per imported file, carrying its record.
  ASSERT_EQ(r.events.size(), want.size());
  // Events are matched by uuid, so their order does not matter. Eight events with eight different
  // uuids mean that each record was announced exactly once, and that no two files share a uuid.
  std::set<std::string> seen;
  for (const auto& e : r.events) {
    EXPECT_EQ(e["event"], "image-prepared");
    const std::string uuid = e["payload"]["uuid"];
    // Checked first because by_uuid[uuid] would insert an empty record for an unknown id.
    ASSERT_TRUE(by_uuid.count(uuid)) << uuid;
    EXPECT_EQ(e["payload"], by_uuid[uuid]);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), want.size());

  // The library holds one folder per imported file: the original, and the
  // converted JPEG beside a HEIC (its Orientation reset, the pixels turned).
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(lib)) folders += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(folders, want.size());
  // Position 4 is the HEIC in both names and prepared, as it comes before the broken file.
  const std::string heic = ok["prepared"][4]["uuid"];
  EXPECT_TRUE(fs::exists(lib / heic / "original.heic"));
  EXPECT_TRUE(fs::exists(lib / heic / "_heic_converted.jpg"));
  auto converted = Exiv2::ImageFactory::open((lib / heic / "_heic_converted.jpg").string());
  converted->readMetadata();
  auto orientation = converted->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  ASSERT_NE(orientation, converted->exifData().end());
  // In EXIF, 1 means that the pixels are already upright, so a viewer will not turn them a second
  // time.
  EXPECT_EQ(orientation->toLong(), 1);
  // IMG_0003.MOV is at position 8 in names but 7 here, since broken.mov has no record. Equal sizes
  // indicate that the original was stored without re-encoding.
  EXPECT_EQ(fs::file_size(lib / std::string(ok["prepared"][7]["uuid"]) / "original.mov"),
            size("IMG_0003.MOV"));
}

}  // namespace
