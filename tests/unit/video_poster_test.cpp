/*
 * Drives the `set_video_poster` command on small clips made by ffmpeg and judges it by the JPEGs
 * it leaves in the item's folder. Clips that compete within a test have different frame sizes, so
 * the size of preview.jpg reveals the source that was used. The fixture gives each test its own
 * temporary library; a test places its files under folder(), calls poster() and then inspects the
 * folder. ffmpeg has to be reachable through the shell for the tests that make clips.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "imaging/jpeg.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace vantel {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr const char* kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// A one-second clip whose frame size tells which file a poster came from.
void make_clip(const fs::path& out, int w, int h) {
  // ffmpeg does not create missing directories, so the item's folder has to exist before it runs.
  fs::create_directories(out.parent_path());
  // Ten frames a second for one second puts the last frame at 900 ms. The yuv420p format halves
  // both chroma dimensions, so pass even widths and heights.
  const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                          std::to_string(h) + ":rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Gives {0, 0} for a missing file or a broken header, so a comparison fails with readable numbers
// instead of dereferencing nothing.
std::pair<int, int> jpeg_size(const fs::path& p) {
  auto bytes = imaging::read_file(p);
  if (!bytes) return {0, 0};
  auto h = imaging::jpeg_header(*bytes);
  return h ? std::pair{h->width, h->height} : std::pair{0, 0};
}

class VideoPoster : public ::testing::Test {
 protected:
  fs::path folder() const { return lib_ / kId; }
  // The extra arguments are merged last, so a test can add to the id and folder or replace them.
  core::Answer poster(Json extra) {
    Json args{{"uuid", kId}, {"destDir", lib_.path().string()}};
    args.update(extra);
    return test::invoke("set_video_poster", args);
  }
  test::TempDir lib_;
};

TEST_F(VideoPoster, FrameOfTheOriginalThenOfTheLargestRendition) {
  make_clip(folder() / "original.mov", 640, 360);
  make_clip(folder() / "video_360.mp4", 320, 180);
  make_clip(folder() / "video_1080.mp4", 480, 270);
  auto a = poster(Json{{"atMs", 500}});
  ASSERT_TRUE(a) << a.error_text();
  EXPECT_TRUE(a->is_null());
  EXPECT_EQ(jpeg_size(folder() / "preview.jpg"), (std::pair{640, 360}));
  // 360 × 300 ÷ 640 is 168.75; the expected height drops the fraction.
  EXPECT_EQ(jpeg_size(folder() / "thumb.jpg"), (std::pair{300, 168}));
  EXPECT_TRUE(fs::exists(folder() / "web.jpg"));
  EXPECT_FALSE(fs::exists(folder() / "_poster_frame.jpg"));

  fs::remove(folder() / "original.mov");  // freed from the device
  // Two renditions remain: 480 × 270 can only come from video_1080.mp4, while 320 × 180 would
  // betray video_360.mp4.
  ASSERT_TRUE(poster(Json::object()));
  EXPECT_EQ(jpeg_size(folder() / "preview.jpg"), (std::pair{480, 270}));
}

TEST_F(VideoPoster, AnImageFileWinsOverATime) {
  make_clip(folder() / "original.mp4", 640, 360);
  imaging::RgbImage img{400, 200, std::vector<std::uint8_t>(400 * 200 * 3, 90)};
  auto jpeg = imaging::jpeg_encode(img, 90);
  ASSERT_TRUE(jpeg);
  const fs::path chosen = lib_ / "chosen.jpg";
  ASSERT_TRUE(imaging::write_file_atomic(lib_ / "chosen.tmp", chosen, *jpeg));
  ASSERT_TRUE(poster(Json{{"imagePath", chosen.string()}, {"atMs", 100}}));
  EXPECT_EQ(jpeg_size(folder() / "preview.jpg"), (std::pair{400, 200}));

  // The clip is still there, yet an unreadable image is an error and not a reason to fall back to
  // a frame.
  auto bad = poster(Json{{"imagePath", (lib_ / "missing.jpg").string()}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error_text().starts_with("image illisible : ")) << bad.error_text();
}

TEST_F(VideoPoster, SourcesOtherThanLocalOrHttpAreDisregarded) {
  for (const char* url : {"ftp://host/v.mp4", "HTTPS://host/v.mp4", "file:///etc/passwd", "/tmp/v.mp4"}) {
    EXPECT_EQ(poster(Json{{"url", url}}).error_text(), "aucune source vidéo (ni locale, ni dans le cloud)") << url;
  }
  EXPECT_EQ(poster(Json::object()).error_text(), "aucune source vidéo (ni locale, ni dans le cloud)");
  // An http address is used when nothing is local; this one cannot be reached.
  auto remote = poster(Json{{"url", "http://127.0.0.1:1/v.mp4"}});
  // The message differs from the one above: the address was accepted as a source and the failure
  // came from the extraction.
  ASSERT_FALSE(remote);
  EXPECT_TRUE(remote.error_text().starts_with("extraction de l'image impossible : ")) << remote.error_text();
  EXPECT_FALSE(fs::exists(folder() / "_poster_frame.jpg"));
}

// The player at the very end stands past the last frame: the time is kept
// inside the clip, its last frame is taken.
TEST_F(VideoPoster, ATimePastTheEndTakesTheLastFrame) {
  make_clip(folder() / "original.mp4", 640, 360);
  ASSERT_TRUE(poster(Json::object()));
  // Without this removal the 1000 ms check could pass on the preview left by the first call.
  fs::remove(folder() / "preview.jpg");
  for (int at : {1000, 60000}) {
    auto late = poster(Json{{"atMs", at}});
    ASSERT_TRUE(late) << at << ": " << late.error_text();
    EXPECT_EQ(jpeg_size(folder() / "preview.jpg"), (std::pair{640, 360})) << at;
    EXPECT_FALSE(fs::exists(folder() / "_poster_frame.jpg"));
  }
}

TEST_F(VideoPoster, AFailedFrameChangesNoImageAndSaysWhy) {
  make_clip(folder() / "original.mp4", 640, 360);
  ASSERT_TRUE(poster(Json::object()));
  const auto before = fs::last_write_time(folder() / "preview.jpg");
  // The name still selects this file as the source, so the failure comes from reading its content.
  test::write_text(folder() / "original.mp4", "not a video");
  auto broken = poster(Json{{"atMs", 500}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error_text().starts_with("extraction de l'image impossible : ")) << broken.error_text();
  // The bare prefix would mean that the cause was lost.
  EXPECT_NE(broken.error_text(), "extraction de l'image impossible : ");
  EXPECT_EQ(fs::last_write_time(folder() / "preview.jpg"), before);
  EXPECT_FALSE(fs::exists(folder() / "_poster_frame.jpg"));
}

// A pipe named like the original or a rendition is refused before ffmpeg
// opens it (its open would wait for a writer for ever).
TEST_F(VideoPoster, APipeNamedLikeAVideoIsRefusedWithoutWaiting) {
  for (const char* name : {"original.mp4", "video_1080.mp4"}) {
    // A new library for each name, so the first pipe cannot be what gets the second one refused.
    test::TempDir lib;
    const fs::path pipe = lib / kId / name;
    fs::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // Stands in for a writer: should anything open the pipe to read, it
    // answers it (so the test ends) and tells.
    std::atomic<bool> done{false}, read_by_someone{false};
    std::thread writer([&] {
      while (!done) {
        // A non-blocking open for writing fails while no reader has the pipe open, so a valid
        // descriptor proves that someone opened it.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          read_by_someone = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const std::string error = test::invoke_error("set_video_poster", Json{{"uuid", kId}, {"destDir", lib.path().string()}});
    // The thread uses locals of this loop body, so it must be joined before they go away. No
    // ASSERT stands between its start and the join, as an early return would destroy a running
    // thread.
    done = true;
    writer.join();
    EXPECT_EQ(error, "the source path is neither a regular file nor a symlink to a regular file") << name;
    EXPECT_FALSE(read_by_someone.load()) << name;
    EXPECT_FALSE(fs::exists(lib / kId / "preview.jpg")) << name;
  }
}

TEST_F(VideoPoster, BadIdTouchesNothing) {
  EXPECT_EQ(test::invoke_error("set_video_poster", Json{{"uuid", "../../etc"}, {"destDir", lib_.path().string()}}),
            "Identifiant de photo invalide : ../../etc");
  // The id is refused before any folder is created in the library.
  EXPECT_TRUE(fs::is_empty(lib_.path()));
}

}  // namespace
}  // namespace vantel
