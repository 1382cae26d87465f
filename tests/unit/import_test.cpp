/*
 * Runs the prepare_images command on real files and checks what comes back: a record for each
 * imported file, an entry with path and error for each refused one. It also checks the side
 * effects, namely one folder per import, named by its uuid in the library, and one image-prepared
 * event per record. Helpers write small JPEGs, pipes and sockets as sources, and call() runs the
 * command. The rule behind most tests is that a bad source fails alone, while a library folder
 * that cannot be used fails the whole command.
 */
#include "imaging/import.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "imaging/jpeg.hpp"
#include "support/events.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace vantel::imaging {
namespace {

namespace fs = std::filesystem;
using core::Json;

using test::Events;

// A flat grey image, three bytes per pixel. The width is widened before multiplying so the product
// is not computed as an int.
std::vector<std::uint8_t> small_jpeg(int w = 64, int h = 48) {
  RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, 128)};
  return *jpeg_encode(img, 90);
}

// Writes to a .part name first, then to the target. A failed ASSERT leaves just this helper, not
// the test that called it.
void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file_atomic(p.string() + ".part", p, bytes).ok());
}

// Counts direct subfolders, one per imported item. The iterator throws if root does not exist, so
// a count of 0 also shows that the library was created.
std::size_t folders_in(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(root)) n += e.is_directory() ? 1 : 0;
  return n;
}

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
// Upper-case digits do not match.
bool is_v4_uuid(const std::string& s) {
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, re);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed command
// is reported here with its text and gives a null value.
Json call(const std::vector<std::string>& paths, const fs::path& dest) {
  auto a = test::invoke("prepare_images", Json{{"filePaths", paths}, {"destDir", dest.string()}});
  EXPECT_TRUE(a.ok()) << a.error_text();
  return a.ok() ? *a : Json();
}

// A trailing slash or /. is skipped when looking for the last component, while a path ending in ..
// has none. Extensions are lower-cased beyond ASCII, as the accented row shows, and neither a
// leading dot nor a final one makes an extension.
TEST(Names, LastComponentAndFormat) {
  EXPECT_EQ(last_component("/a/IMG_0001.JPG"), "IMG_0001.JPG");
  EXPECT_EQ(last_component("/a/b/"), "b");
  EXPECT_EQ(last_component("/a/b/."), "b");
  EXPECT_FALSE(last_component("").has_value());
  EXPECT_FALSE(last_component("/").has_value());
  EXPECT_FALSE(last_component("/a/..").has_value());
  EXPECT_EQ(extension_of("photo.JPG"), "jpg");
  EXPECT_EQ(extension_of("archive.tar.gz"), "gz");
  EXPECT_EQ(extension_of(".profile"), "");
  EXPECT_EQ(extension_of("name."), "");
  EXPECT_EQ(extension_of("noext"), "");
  EXPECT_EQ(extension_of("FOTO.ÉTÉ"), "été");
}

TEST(PrepareImages, PhotoRecordIsExact) {
  test::TempDir dir;
  auto jpeg = small_jpeg(64, 48);
  write_bytes(dir / "src/IMG_0001.JPG", jpeg);
  {
    // A portrait camera file: orientation 6, which the import does not apply.
    Exiv2::XmpParser::initialize();
    auto image = Exiv2::ImageFactory::open((dir / "src/IMG_0001.JPG").string());
    image->readMetadata();
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Apple";
    // Were it applied, the record would say 48 by 64 instead of 64 by 48.
    d["Exif.Image.Orientation"] = uint16_t(6);
    // Stored as a number, but the record gives it as the string "32".
    d["Exif.Photo.ISOSpeedRatings"] = uint16_t(32);
    image->setExifData(d);
    image->writeMetadata();
  }
  // Measured after the metadata is written, since that changes the size of the file.
  const auto size = fs::file_size(dir / "src/IMG_0001.JPG");
  Events events;
  const Json out = call({(dir / "src/IMG_0001.JPG").string()}, dir / "lib");
  ASSERT_EQ(out["prepared"].size(), 1u);
  // A copy, so that masking the random uuid leaves out intact for the comparison with the event at
  // the end.
  Json rec = out["prepared"][0];
  const std::string uuid = rec["uuid"];
  EXPECT_TRUE(is_v4_uuid(uuid)) << uuid;
  rec["uuid"] = "U";
  // Comparing the dumped text also pins the order of the keys and the nulls for absent values.
  EXPECT_EQ(
      rec.dump(),
      R"({"uuid":"U","originalFilename":"IMG_0001.JPG","format":"jpg","width":64,"height":48,"fileSizeBytes":)" +
          std::to_string(size) +
          R"(,"exif":{"cameraMake":"Apple","cameraModel":null,"lensModel":null,"focalLength":null,)"
          R"("aperture":null,"shutterSpeed":null,"iso":"32","dateTaken":null,"gpsLat":null,"gpsLon":null},)"
          R"("mediaType":"photo","durationMs":null,"videoRenditions":null,"videoCodec":null})");
  EXPECT_EQ(out["failed"], Json::array());
  EXPECT_TRUE(fs::exists(dir / "lib" / uuid / "original.jpg"));
  EXPECT_EQ(fs::file_size(dir / "lib" / uuid / "original.jpg"), size);
  const auto seen = events.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "image-prepared");
  EXPECT_EQ(seen[0].second, out["prepared"][0]);
}

// b.jpg is never written. The records must keep the order of the input, which the distinct sizes
// confirm, and the failed file leaves neither an event nor a folder.
TEST(PrepareImages, OrderKeptAroundAFailure) {
  test::TempDir dir;
  write_bytes(dir / "a.jpg", small_jpeg(10, 20));
  write_bytes(dir / "c.jpg", small_jpeg(30, 40));
  Events events;
  const std::vector<std::string> paths = {(dir / "a.jpg").string(), (dir / "b.jpg").string(),
                                          (dir / "c.jpg").string()};
  const Json out = call(paths, dir / "lib");
  ASSERT_EQ(out["prepared"].size(), 2u);
  EXPECT_EQ(out["prepared"][0]["originalFilename"], "a.jpg");
  EXPECT_EQ(out["prepared"][0]["width"], 10);
  EXPECT_EQ(out["prepared"][1]["originalFilename"], "c.jpg");
  EXPECT_EQ(out["prepared"][1]["height"], 40);
  EXPECT_EQ(out["failed"],
            (Json::array({Json{{"path", paths[1]}, {"error", "b.jpg: No such file or directory"}}})));
  EXPECT_EQ(events.seen().size(), 2u);
  EXPECT_EQ(folders_in(dir / "lib"), 2u);
}

// Marker segments of 60 KiB each before the frame header.
std::vector<std::uint8_t> padded_jpeg(int segments) {
  // The two bytes copied first are the start-of-image marker, which must stay in front; the rest
  // of the image follows the padding.
  auto jpeg = small_jpeg(33, 17);
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  for (int i = 0; i < segments; ++i) {
    // The length field counts its own two bytes, hence the len - 2 bytes of filler. 60 * 1024 is
    // 61440, written high byte first as F0 00, and fits the 16-bit field. The filler holds no
    // 0xFF, so it cannot be taken for a marker.
    const std::size_t len = 60 * 1024;
    out.insert(out.end(),
               {0xFF, 0xEF, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF)});
    out.insert(out.end(), len - 2, 0x55);
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Puts about 120 KiB and 1.2 MiB in front of the frame header, so reading a small fixed piece from
// the start of the file would not find the size.
TEST(PrepareImages, FrameHeaderFarIntoTheFile) {
  test::TempDir dir;
  write_bytes(dir / "two.jpg", padded_jpeg(2));
  write_bytes(dir / "many.jpg", padded_jpeg(20));
  const Json out = call({(dir / "two.jpg").string(), (dir / "many.jpg").string()}, dir / "lib");
  ASSERT_EQ(out["prepared"].size(), 2u) << out.dump();
  for (const auto& rec : out["prepared"]) {
    EXPECT_EQ(rec["width"], 33);
    EXPECT_EQ(rec["height"], 17);
  }
}

// Paths are not merged: each entry in the list gets its own uuid.
TEST(PrepareImages, SamePathTwiceMakesTwoItems) {
  test::TempDir dir;
  write_bytes(dir / "a.jpg", small_jpeg());
  const Json out = call({(dir / "a.jpg").string(), (dir / "a.jpg").string()}, dir / "lib");
  ASSERT_EQ(out["prepared"].size(), 2u);
  EXPECT_NE(out["prepared"][0]["uuid"], out["prepared"][1]["uuid"]);
}

// The library and its parent folders are made even when there is nothing to import.
TEST(PrepareImages, EmptyListCreatesTheLibrary) {
  test::TempDir dir;
  const Json out = call({}, dir / "new/lib");
  EXPECT_EQ(out.dump(), R"({"prepared":[],"failed":[]})");
  EXPECT_TRUE(fs::is_directory(dir / "new/lib"));
}

// A plain file stands where a parent folder is needed. The whole command fails with one text,
// rather than reporting each photo, and no event is sent. A relative library folder is refused as
// well, even with an empty list.
TEST(PrepareImages, LibraryThatCannotBeCreated) {
  test::TempDir dir;
  test::write_text(dir / "file", "x");
  write_bytes(dir / "a.jpg", small_jpeg());
  Events events;
  EXPECT_EQ(test::invoke_error("prepare_images", Json{{"filePaths", {(dir / "a.jpg").string()}},
                                                      {"destDir", (dir / "file/lib").string()}}),
            "Not a directory");
  EXPECT_TRUE(events.seen().empty());
  EXPECT_EQ(test::invoke_error("prepare_images", Json{{"filePaths", Json::array()}, {"destDir", "rel/lib"}}),
            "Dossier de bibliothèque invalide : rel/lib");
}

// One bad file: its text, no folder left, nothing else touched.
struct BadFile {
  std::string name;
  std::string file;                           // created under src/
  std::function<void(const fs::path&)> make;  // null: not created
  std::string error;                          // exact, or the start when `prefix`
  bool prefix = false;
};

class Failures : public testing::TestWithParam<BadFile> {};

// The bad path comes first, so the good photo also proves that the import goes on after a failure.
// The single folder left in the library belongs to that photo.
TEST_P(Failures, FailAloneAndLeaveNoFolder) {
  const auto& c = GetParam();
  test::TempDir dir;
  const fs::path src = dir / "src" / c.file;
  fs::create_directories(dir / "src");
  if (c.make) c.make(src);
  write_bytes(dir / "src/good.jpg", small_jpeg());
  const Json out = call({src.string(), (dir / "src/good.jpg").string()}, dir / "lib");
  ASSERT_EQ(out["failed"].size(), 1u) << out.dump();
  EXPECT_EQ(out["failed"][0]["path"], src.string());
  const std::string error = out["failed"][0]["error"];
  if (c.prefix) {
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // The part after the prefix comes from a library and may vary, but it must not be empty.
    EXPECT_GT(error.size(), c.error.size()) << error;
  } else {
    EXPECT_EQ(error, c.error);
  }
  ASSERT_EQ(out["prepared"].size(), 1u);
  EXPECT_EQ(folders_in(dir / "lib"), 1u);
}

// Returns a function for the table to keep. The string is captured by value because the function
// runs long after the argument is gone.
auto text(const std::string& s) {
  return [s](const fs::path& p) { test::write_text(p, s); };
}
void make_fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << std::strerror(errno); }
// A UNIX socket's file stays after its descriptor is closed.
void make_socket(const fs::path& p) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The strict comparison leaves room for the terminating zero that strcpy adds.
  ASSERT_LT(p.native().size(), sizeof a.sun_path);
  std::strcpy(a.sun_path, p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ::close(fd);
}
// The same text for pipes, sockets, devices and folders, whatever extension they carry.
constexpr const char* kNotRegular = "the source path is neither a regular file nor a symlink to a regular file";
// Cutting keeps the opening marker, so the file still starts like a JPEG but ends too early.
auto jpeg_prefix(std::size_t n) {
  return [n](const fs::path& p) {
    auto b = small_jpeg();
    b.resize(n);
    write_bytes(p, b);
  };
}

// The extension decides how a file is read, not its content: a good JPEG fails when named pic.png,
// and fails again with no extension at all. In the JPEG texts the two hex values are the first
// bytes found, so "hello" gives 0x68 0x65 and a PNG signature 0x89 0x50. The check for a regular
// file comes before the choice of format, as a pipe gets the same answer as .jpg, .mov or .heic.
INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    testing::Values(
        BadFile{"missing", "gone.jpg", nullptr, "gone.jpg: No such file or directory"},
        BadFile{"zero_bytes", "empty.jpg", text(""), "empty.jpg: TurboJPEG error: ", true},
        BadFile{"truncated_header", "cut.jpg", jpeg_prefix(40), "cut.jpg: TurboJPEG error: ", true},
        BadFile{"not_a_jpeg", "notes.jpg", text("hello"),
                "notes.jpg: TurboJPEG error: Not a JPEG file: starts with 0x68 0x65"},
        BadFile{"png_named_jpg", "pic.jpg", text("\x89PNG\r\n\x1a\n"),
                "pic.jpg: TurboJPEG error: Not a JPEG file: starts with 0x89 0x50"},
        BadFile{"jpeg_named_png", "pic.png", [](const fs::path& p) { write_bytes(p, small_jpeg()); },
                "pic.png: ", true},
        BadFile{"text_named_tiff", "scan.TIFF", text("plain text"), "scan.TIFF: ", true},
        BadFile{"text_named_webp", "w.webp", text("plain text"), "w.webp: ", true},
        BadFile{"no_extension", "README", [](const fs::path& p) { write_bytes(p, small_jpeg()); },
                "README: The image format could not be determined from the file name"},
        BadFile{"unknown_extension", "pic.bmp", text("BM"),
                "pic.bmp: The image format \"bmp\" is not supported"},
        BadFile{"directory", "folder.jpg", [](const fs::path& p) { fs::create_directories(p); },
                "folder.jpg: the source path is neither a regular file nor a symlink to a regular file"},
        BadFile{"device", "null.jpg", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                "null.jpg: the source path is neither a regular file nor a symlink to a regular file"},
        BadFile{"fifo", "p.jpg", make_fifo, std::string("p.jpg: ") + kNotRegular},
        BadFile{"fifo_named_video", "p.mov", make_fifo, std::string("p.mov: ") + kNotRegular},
        BadFile{"fifo_named_heic", "p.heic", make_fifo, std::string("p.heic: ") + kNotRegular},
        BadFile{"link_to_fifo", "l.png",
                [](const fs::path& p) {
                  // The pipe lies next to the link under another name and is not in the list
                  // itself. The link is followed, and its target is what gets refused.
                  make_fifo(p.string() + ".fifo");
                  fs::create_symlink(p.string() + ".fifo", p);
                },
                std::string("l.png: ") + kNotRegular},
        BadFile{"socket", "s.jpg", make_socket, std::string("s.jpg: ") + kNotRegular},
        BadFile{"not_a_video", "clip.mp4", text("not a video"), "clip.mp4: vidéo illisible : ", true},
        BadFile{"not_a_heic", "photo.HEIC", text("not a heic"),
                "photo.HEIC: HEIC conversion failed: ", true}),
    [](const auto& info) { return info.param.name; });

// Nothing that is not a regular file can hold the import up: a pipe with no
// writer, a socket and a link to an endless device among good photos answer
// within seconds, the good ones imported.
TEST(PrepareImages, PipesSocketsAndDevicesNeverHang) {
  test::TempDir dir;
  fs::create_directories(dir / "src");
  make_fifo(dir / "src/pipe.jpg");
  make_socket(dir / "src/socket.png");
  fs::create_symlink("/dev/zero", dir / "src/zero.tif");
  write_bytes(dir / "src/a.jpg", small_jpeg(10, 20));
  write_bytes(dir / "src/b.jpg", small_jpeg(30, 40));
  // Good and bad sources alternate, so the import has to get past a pipe before the first photo
  // and past a socket and a device before the second.
  const std::vector<std::string> paths = {(dir / "src/pipe.jpg").string(), (dir / "src/a.jpg").string(),
                                          (dir / "src/socket.png").string(), (dir / "src/zero.tif").string(),
                                          (dir / "src/b.jpg").string()};
  const auto start = std::chrono::steady_clock::now();
  const Json out = call(paths, dir / "lib");
  // Reached only once the command has returned, so it catches a slow answer; a source that blocks
  // for good would stall the test before this line.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(out["prepared"].size(), 2u) << out.dump();
  EXPECT_EQ(out["prepared"][0]["width"], 10);
  EXPECT_EQ(out["prepared"][1]["width"], 30);
  ASSERT_EQ(out["failed"].size(), 3u);
  // Each text starts with the name of its own file, so just the ending is compared.
  for (const auto& f : out["failed"]) EXPECT_TRUE(f["error"].get<std::string>().ends_with(kNotRegular)) << f;
  EXPECT_EQ(folders_in(dir / "lib"), 2u);
}

// Neither path has a last component, so the error has no file name in front, unlike the other
// failures here.
TEST(PrepareImages, InvalidFilename) {
  test::TempDir dir;
  const Json out = call({"/", ""}, dir / "lib");
  EXPECT_EQ(out["failed"], (Json::array({Json{{"path", "/"}, {"error", "Invalid filename"}},
                                         Json{{"path", ""}, {"error", "Invalid filename"}}})));
  EXPECT_EQ(folders_in(dir / "lib"), 0u);
}

TEST(PrepareImages, VideoWithoutFfmpeg) {
  test::TempDir dir;
  // The content does not matter: the import fails when it tries to start ffmpeg, before the file
  // can be judged.
  test::write_text(dir / "clip.MOV", "anything");
  ::setenv("VANTEL_FFMPEG", (dir / "no-ffmpeg").c_str(), 1);
  const Json out = call({(dir / "clip.MOV").string()}, dir / "lib");
  ::unsetenv("VANTEL_FFMPEG");
  // The text names the program path taken from VANTEL_FFMPEG, followed by the system's reason.
  EXPECT_EQ(out["failed"][0]["error"], "clip.MOV: ffmpeg introuvable (" + (dir / "no-ffmpeg").string() +
                                           ") : No such file or directory");
  EXPECT_EQ(folders_in(dir / "lib"), 0u);
}

// Root reads every file: as root the command runs in a child that has
// dropped to an unprivileged user.
TEST(PrepareImages, UnreadableSource) {
  test::TempDir dir;
  write_bytes(dir / "locked.jpg", small_jpeg());
  fs::permissions(dir / "locked.jpg", fs::perms::none);
  const Json args{{"filePaths", {(dir / "locked.jpg").string()}}, {"destDir", (dir / "lib").string()}};
  Json out;
  if (::geteuid() != 0) {
    out = call({(dir / "locked.jpg").string()}, dir / "lib");
  } else {
    auto ran = test::invoke_unprivileged(VANTEL2_INVOKE, dir.path(), "prepare_images", args);
    // Stops here if the child could not be run, so that a problem with the helper is not taken for
    // the refusal being tested.
    ASSERT_TRUE(ran) << ran.error_text();
    out = *ran;
  }
  // Whichever branch ran, out has the same shape, and the refusal stays with the file instead of
  // failing the command.
  EXPECT_EQ(out["failed"][0]["error"], "locked.jpg: Permission denied");
  EXPECT_EQ(folders_in(dir / "lib"), 0u);
}

}  // namespace
}  // namespace vantel::imaging
