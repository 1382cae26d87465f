// encode_videos and set_video_poster end to end through the vantel2-invoke
// driver, with the real ffmpeg on short clips made here; the outputs are
// checked by probing them with ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "imaging/jpeg.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantel::core::Json;

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Reads the command's output to its end before pclose waits for it, so a child that prints a lot
// can't block on a full pipe. `status` gets the raw wait status, in which 0 still means an exit
// with code 0. When popen fails, the result is empty and `status` keeps the caller's value.
std::string capture(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[8192];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

// ASSERT_EQ needs a void function and leaves this one alone: a failed command marks the test as
// failed, but the caller goes on to its next line.
void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

struct Invocation {
  std::vector<std::pair<std::string, Json>> events;
  Json answer;
  int status = -1;
};

// The driver's output is read as one JSON value per line. A line with an "event" key joins
// `events` in order of arrival; another line replaces `answer`, so the last one counts. Text
// behind the last newline is dropped, and a line that is not JSON makes the parse throw, which
// fails the test.
Invocation invoke(const std::string& name, const Json& args) {
  Invocation r;
  const std::string out =
      capture(std::string(VANTEL2_INVOKE) + " " + name + " '" + args.dump() + "'", &r.status);
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    Json line = Json::parse(out.substr(start, nl - start));
    if (line.contains("event")) {
      r.events.emplace_back(line["event"].get<std::string>(), line["payload"]);
    } else {
      r.answer = line;
    }
  }
  return r;
}

// What ffprobe reads of a file: the container and its streams.
Json probe(const fs::path& p) {
  const std::string out = capture(
      "ffprobe -v error -show_entries "
      "format=format_name:stream=codec_type,codec_name,profile,codec_tag_string,"
      "width,height,avg_frame_rate,channels:stream_side_data=rotation -of json " +
      quote(p));
  return Json::parse(out, nullptr, false);
}

// Takes the first stream of the type. A missing one gives JSON null, so callers can test
// is_object() or is_null() before they read fields.
Json stream_of(const Json& info, const std::string& type) {
  for (const auto& s : info.value("streams", Json::array()))
    if (s.value("codec_type", "") == type) return s;
  return nullptr;
}

// The displayed size of the first video stream (a rotation of ±90 swaps).
std::pair<int, int> displayed(const Json& video) {
  int w = video.value("width", 0), h = video.value("height", 0);
  // The remainder keeps its sign in C++, hence the added 180: -90 stays -90, then becomes 90. 270
  // also ends at 90, and 180 at 0. A stored 640 × 360 with -90 thus reads 360 × 640.
  for (const auto& sd : video.value("side_data_list", Json::array()))
    if (sd.contains("rotation") && (sd["rotation"].get<int>() % 180 + 180) % 180 == 90) std::swap(w, h);
  return {w, h};
}

// An unreadable file or header gives 0 × 0, which equals no size the tests expect, so a missing
// picture shows as a failed comparison.
std::pair<int, int> jpeg_size(const fs::path& p) {
  auto bytes = vantel::imaging::read_file(p);
  if (!bytes) return {0, 0};
  auto header = vantel::imaging::jpeg_header(*bytes);
  return header ? std::pair{header->width, header->height} : std::pair{0, 0};
}

std::vector<std::string> tmp_files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name == "_poster_frame.jpg") found.push_back(name);
  }
  return found;
}

// Media ids of the clips, by the names the tests use.
std::string uid(const std::string& name) {
  static const std::map<std::string, std::string> ids = {
      {"land", "0a000000-0000-4000-8000-000000000001"},   {"port", "0a000000-0000-4000-8000-000000000002"},
      {"fast", "0a000000-0000-4000-8000-000000000003"},   {"junk", "0a000000-0000-4000-8000-000000000004"},
      {"broken", "0a000000-0000-4000-8000-000000000005"},
  };
  return ids.at(name);
}

std::string name_of(const std::string& id) {
  for (const char* n : {"land", "port", "fast", "junk", "broken"})
    if (uid(n) == id) return n;
  return id;
}

// The clips are made and encoded once for the suite; the tests then read `first_`, the recorded
// events and answer of that run, and the files under `root_`. GoogleTest builds a new fixture
// object for each test, so what they share is static. A test must not change files that another
// one checks.
class VideoEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new vantel::test::TempDir();
    const fs::path src = root_->path() / "src";
    fs::create_directories(src);
    const std::string ff = "ffmpeg -hide_banner -nostdin -loglevel error -y ";
    // Landscape with sound: short side 432 gives 360 and 432.
    fs::create_directories(dir("land"));
    run(ff +
        "-f lavfi -i testsrc2=size=768x432:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " +
        quote(dir("land") / "original.mp4"));
    // Shot upright: stored 640 × 360 with a rotation, displayed 360 × 640.
    fs::create_directories(dir("port"));
    run(ff +
        "-f lavfi -i testsrc2=size=640x360:rate=30 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
        quote(src / "flat.mp4"));
    // Stream copy leaves the stored frames at 640 × 360 and adds the rotation as metadata, so the
    // encoder has to read it to learn the displayed size.
    run(ff + "-i " + quote(src / "flat.mp4") + " -c copy -metadata:s:v:0 rotate=90 " +
        quote(dir("port") / "original.mov"));
    // 120 frames per second: the rendition is brought down to 60.
    fs::create_directories(dir("fast"));
    run(ff +
        "-f lavfi -i testsrc2=size=480x270:rate=120 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
        quote(dir("fast") / "original.mp4"));
    // Not a video at all.
    vantel::test::write_text(dir("junk") / "original.mp4", "this is not a video\n");
    // A readable header over undecodable frames: the probe passes, the encode fails.
    fs::create_directories(dir("broken"));
    // faststart puts the index in front of the frame data; otherwise the overwriting below, which
    // runs to the end of the file, would destroy it too.
    run(ff +
        "-f lavfi -i testsrc2=size=640x360:rate=30 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
        "-movflags +faststart " +
        quote(src / "whole.mp4"));
    {
      std::ifstream in(src / "whole.mp4", std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto mdat = bytes.find("mdat");
      ASSERT_NE(mdat, std::string::npos);
      // `mdat` is the position of the four letters, so + 8 passes them and the first four bytes of
      // the data. The file's length stays the same, and so do the positions that the index holds.
      for (std::size_t i = mdat + 8; i < bytes.size(); ++i) bytes[i] = '\xff';
      std::ofstream(dir("broken") / "original.mp4", std::ios::binary) << bytes;
    }
    // An image for the poster.
    run(ff + "-f lavfi -i color=c=red:size=800x600 -frames:v 1 " + quote(src / "poster.png"));

    // "land" comes twice to check that a repeated id is reported once, and "fast" stands behind
    // the two failing clips to check that an error does not end the list.
    first_ = new Invocation(invoke(
        "encode_videos",
        Json{{"uuids", {uid("land"), uid("port"), uid("junk"), uid("broken"), uid("fast"), uid("land")}},
             {"destDir", root_->path().string()}}));
  }
  static void TearDownTestSuite() {
    delete first_;
    delete root_;
  }
  static fs::path dir(const std::string& name) { return root_->path() / uid(name); }

  // The events of one video, by name.
  static std::vector<Json> events_of(const Invocation& inv, const std::string& event,
                                     const std::string& video) {
    std::vector<Json> found;
    for (const auto& [name, payload] : inv.events)
      if (name == event && payload.value("uuid", "") == uid(video)) found.push_back(payload);
    return found;
  }

  static vantel::test::TempDir* root_;
  static Invocation* first_;
};

vantel::test::TempDir* VideoEndToEnd::root_ = nullptr;
Invocation* VideoEndToEnd::first_ = nullptr;

TEST_F(VideoEndToEnd, AnswersNullAndReportsEachVideoOnceInOrder) {
  EXPECT_EQ(first_->status, 0);
  // Failures of single videos travel as events, so the call itself is expected to succeed although
  // two clips fail.
  EXPECT_EQ(first_->answer, (Json{{"ok", nullptr}}));
  std::vector<std::string> outcomes;
  for (const auto& [name, payload] : first_->events)
    if (name == "video-encoded" || name == "video-encode-error") outcomes.push_back(name_of(payload["uuid"]));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"land", "port", "junk", "broken", "fast"}));
  EXPECT_EQ(events_of(*first_, "video-encoded", "land"),
            (std::vector<Json>{{{"uuid", uid("land")}, {"renditions", {360, 432}}}}));
  EXPECT_EQ(events_of(*first_, "video-encoded", "port"),
            (std::vector<Json>{{{"uuid", uid("port")}, {"renditions", {360}}}}));
  EXPECT_EQ(events_of(*first_, "video-encoded", "fast"),
            (std::vector<Json>{{{"uuid", uid("fast")}, {"renditions", {270}}}}));
}

TEST_F(VideoEndToEnd, ProgressRisesOncePerPercentAndEndsAt100) {
  std::map<std::pair<std::string, int>, std::vector<int>> by_rendition;
  for (const auto& [name, p] : first_->events)
    if (name == "video-encode-progress")
      by_rendition[{name_of(p["uuid"]), p["height"]}].push_back(p["percent"]);
  using Key = std::pair<std::string, int>;
  std::vector<Key> keys;
  for (const auto& [k, v] : by_rendition) keys.push_back(k);
  // The map sorts by name, then height, so this is not the encoding order. "broken" and "junk" are
  // absent: neither may report progress.
  EXPECT_EQ(keys, (std::vector<Key>{{"fast", 270}, {"land", 360}, {"land", 432}, {"port", 360}}));
  for (const auto& [k, percents] : by_rendition) {
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100) << k.first << " " << k.second;
    // Strictly rising values with 100 at the end mean that no percentage comes twice; gaps are
    // allowed.
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]) << k.first;
  }
}

TEST_F(VideoEndToEnd, RenditionsAreH264AacMp4OfTheLadderHeights) {
  // `height` is the number in the rendition's file name, the short side; `size` is the displayed
  // width and height. For "port", 360 is therefore the width.
  struct Case {
    std::string id;
    int height;
    std::pair<int, int> size;
    bool audio;
  };
  for (const Case& c : {Case{"land", 360, {640, 360}, true}, Case{"land", 432, {768, 432}, true},
                        Case{"port", 360, {360, 640}, false}, Case{"fast", 270, {480, 270}, false}}) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.height));
    const fs::path file = dir(c.id) / ("video_" + std::to_string(c.height) + ".mp4");
    ASSERT_TRUE(fs::exists(file));
    const Json info = probe(file);
    EXPECT_NE(info["format"].value("format_name", "").find("mp4"), std::string::npos);
    const Json v = stream_of(info, "video");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.value("codec_name", ""), "h264");
    // x264's ultrafast preset gives the source clips a lower profile, so High shows that the
    // picture was encoded again and not copied.
    EXPECT_EQ(v.value("profile", ""), "High");
    EXPECT_EQ(v.value("codec_tag_string", ""), "avc1");
    EXPECT_EQ(displayed(v), c.size);
    const Json a = stream_of(info, "audio");
    if (c.audio) {
      ASSERT_TRUE(a.is_object());
      EXPECT_EQ(a.value("codec_name", ""), "aac");
      // The sine source is mono, so two channels show that the sound was brought to stereo.
      EXPECT_EQ(a.value("channels", 0), 2);
    } else {
      EXPECT_TRUE(a.is_null());
    }
  }
  // 60 is a ceiling and not a target: 120 comes down to 60, while 30 stays 30.
  EXPECT_EQ(stream_of(probe(dir("fast") / "video_270.mp4"), "video").value("avg_frame_rate", ""), "60/1");
  EXPECT_EQ(stream_of(probe(dir("land") / "video_360.mp4"), "video").value("avg_frame_rate", ""), "30/1");
}

TEST_F(VideoEndToEnd, BrokenFilesAreReportedAndLeaveNoTemporaryFile) {
  const auto junk = events_of(*first_, "video-encode-error", "junk");
  ASSERT_EQ(junk.size(), 1u);
  // The start of the text is fixed here; what follows may vary. The two prefixes tell the stages
  // apart: "junk" fails at the probe, "broken" at its rendition of 360.
  EXPECT_TRUE(junk[0]["error"].get<std::string>().starts_with("vidéo illisible : ")) << junk[0];
  const auto broken = events_of(*first_, "video-encode-error", "broken");
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_TRUE(broken[0]["error"].get<std::string>().starts_with("encodage 360p échoué : ")) << broken[0];
  EXPECT_TRUE(events_of(*first_, "video-encoded", "broken").empty());
  for (const char* id : {"junk", "broken", "land", "port", "fast"}) {
    EXPECT_EQ(tmp_files(dir(id)), std::vector<std::string>{}) << id;
  }
  // A failed encode must not leave a partial file under the final name, where a later call could
  // take it for a finished rendition.
  EXPECT_FALSE(fs::exists(dir("broken") / "video_360.mp4"));
}

TEST_F(VideoEndToEnd, ASecondCallReportsFinishedRenditionsAtOnce) {
  const auto before = fs::last_write_time(dir("land") / "video_360.mp4");
  const Invocation again =
      invoke("encode_videos", Json{{"uuids", {uid("land")}}, {"destDir", root_->path().string()}});
  ASSERT_EQ(again.status, 0);
  // A single event means that no progress was sent, and the unchanged write time below means that
  // the file was not encoded again.
  ASSERT_EQ(again.events.size(), 1u);
  EXPECT_EQ(again.events[0].first, "video-encoded");
  EXPECT_EQ(again.events[0].second, (Json{{"uuid", uid("land")}, {"renditions", {360, 432}}}));
  EXPECT_EQ(fs::last_write_time(dir("land") / "video_360.mp4"), before);
}

TEST_F(VideoEndToEnd, PosterFromAFrameThenFromAnImageFile) {
  const Json base{{"uuid", uid("port")}, {"destDir", root_->path().string()}};
  Json frame = base;
  frame["atMs"] = 500;
  const Invocation a = invoke("set_video_poster", frame);
  ASSERT_EQ(a.status, 0) << a.answer;
  EXPECT_EQ(a.answer, (Json{{"ok", nullptr}}));
  // The frame of the upright video is portrait.
  const auto thumb = jpeg_size(dir("port") / "thumb.jpg");
  EXPECT_EQ(thumb.second, 300);
  EXPECT_LT(thumb.first, thumb.second);
  EXPECT_EQ(jpeg_size(dir("port") / "preview.jpg"), (std::pair{360, 640}));
  EXPECT_TRUE(fs::exists(dir("port") / "web.jpg"));
  EXPECT_EQ(tmp_files(dir("port")), std::vector<std::string>{});

  Json image = base;
  // Both sources are given at once. The landscape sizes expected below can come from the image
  // alone, so the test asks that it win over the time.
  image["atMs"] = 500;
  image["imagePath"] = (root_->path() / "src" / "poster.png").string();
  const Invocation b = invoke("set_video_poster", image);
  ASSERT_EQ(b.status, 0) << b.answer;
  EXPECT_EQ(jpeg_size(dir("port") / "thumb.jpg"), (std::pair{300, 225}));
  EXPECT_EQ(jpeg_size(dir("port") / "preview.jpg"), (std::pair{800, 600}));
  EXPECT_EQ(jpeg_size(dir("port") / "web.jpg"), (std::pair{800, 600}));
  EXPECT_EQ(tmp_files(dir("port")), std::vector<std::string>{});

  // A time past the end is kept inside the clip: its last frame.
  Json late = base;
  late["atMs"] = 60000;
  const Invocation c = invoke("set_video_poster", late);
  ASSERT_EQ(c.status, 0) << c.answer;
  // 360 × 300 / 640 is 168.75, cut to 168. The thumbnail expected before was 300 × 225, so this
  // size can't be left over from the image.
  EXPECT_EQ(jpeg_size(dir("port") / "thumb.jpg"), (std::pair{168, 300}));
  EXPECT_EQ(tmp_files(dir("port")), std::vector<std::string>{});
}

}  // namespace
