// Links planted in a library (a library on a synced or shared drive can hold
// links nobody meant) against every writer of an item folder: a link under
// any name a writer uses is replaced by the writer's own file, or removed
// when the name is a temporary one; a link in place of the item folder is
// refused with its text; what a link points to is never written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "imaging/decode_budget.hpp"
#include "imaging/variant_writer.hpp"
#include "s3/client.hpp"
#include "s3/harness.hpp"
#include "support/invoke.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"
#include "unit/s3_cloud_support.hpp"
#include "video/encode_queue.hpp"

namespace vantel {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr const char* kId = "5a1c7e2b-3d4f-4a6b-9c8d-7e6f5a4b3c2d";
constexpr const char* kStored = "the stored original";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool run_ok(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A source file made by the tools the machine has: a one-second 320 × 240
// clip, a 640 × 480 picture in the format the extension names, a HEIC.
std::string make_source(const fs::path& p) {
  fs::create_directories(p.parent_path());
  const std::string out = test::shell_quote(p.string());
  const std::string ext = p.extension().string();
  if (ext == ".mp4")
    return run_ok("ffmpeg -y -f lavfi -i testsrc2=size=320x240:rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p " + out)
               ? ""
               : "ffmpeg cannot make a test clip";
  if (ext == ".heic") {
    const std::string jpg = test::shell_quote(p.string() + ".src.jpg");
    const bool made = run_ok("ffmpeg -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 " + jpg) &&
                      run_ok("heif-enc -q 80 " + jpg + " -o " + out);
    fs::remove(p.string() + ".src.jpg");
    return made ? "" : "heif-enc (libheif-examples) is not installed";
  }
  return run_ok("ffmpeg -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 " + out) ? "" : "ffmpeg cannot make a picture";
}

// One writer: the files it is given, the files it leaves and the temporary
// or transient names it goes through.
struct Writer {
  std::string name;
  std::vector<std::string> sources;
  std::vector<std::string> finals;
  std::vector<std::string> temps;
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

const std::vector<std::string> kPoster = {"thumb.jpg", "preview.jpg", "web.jpg"};
const std::vector<std::string> kPosterTemps = {"thumb.tmp", "preview.tmp", "web.tmp"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Writer kWriters[] = {
    {"download", {}, {"original.jpg"}, {"original.jpg.tmp"}},
    {"poster_frame", {"original.mp4"}, kPoster, with(kPosterTemps, {"_poster_frame.jpg"})},
    {"poster_image", {}, kPoster, kPosterTemps},
    {"encode", {"original.mp4"}, {"video_240.mp4"}, {"video_240.tmp.mp4"}},
    {"variants_jpeg", {"original.jpg"}, kPoster, kPosterTemps},
    {"variants_png", {"original.png"}, with(kPoster, {"original_jpg.jpg"}), with(kPosterTemps, {"original_jpg.tmp"})},
    {"variants_png_streamed", {"original.png"}, with(kPoster, {"original_jpg.jpg"}),
     with(kPosterTemps, {"original_jpg.tmp"})},
    {"variants_heic", {"original.heic"}, with(kPoster, {"original_jpg.jpg"}),
     with(kPosterTemps, {"original_jpg.tmp", "_heic_converted.jpg", "_heic_converted.tmp"})},
    {"variants_video", {"original.mp4"}, kPoster, with(kPosterTemps, {"_poster_frame.jpg"})},
};

class Writes : public ::testing::TestWithParam<Writer> {
 protected:
  static void SetUpTestSuite() { fault_ = new test::S3Server(test::ServerKind::kFault); }
  static void TearDownTestSuite() {
    delete fault_;
    fault_ = nullptr;
  }
  void TearDown() override { imaging::set_decode_limits(saved_); }

  const Writer& writer() const { return GetParam(); }
  fs::path item() const { return lib_ / kId; }

  // Makes the writer's sources in `dir` (the item folder or what a link in
  // its place leads to); false when the machine lacks a tool.
  void make_sources(const fs::path& dir) {
    fs::create_directories(dir);
    for (const auto& s : writer().sources) VANTEL_REQUIRE(make_source(dir / s));
    if (writer().name == "poster_image") VANTEL_REQUIRE(make_source(lib_ / "chosen.jpg"));
    if (writer().name == "download") {
      VANTEL_REQUIRE(fault_->unavailable());
      ASSERT_TRUE(fault_->create_bucket("links"));
      auto client = s3::create_client(fault_->config("links"));
      ASSERT_TRUE(client) << client.error_text();
      ASSERT_TRUE((*client)->put_object("links", std::string("acct/") + kId + "/v1/original.jpg",
                                        "application/octet-stream", kStored));
    }
  }

  core::Result<void> run() {
    const std::string& w = writer().name;
    const std::string lib = lib_.path().string();
    auto done = [](const core::Answer& a) -> core::Result<void> {
      if (!a) return a.error();
      return {};
    };
    if (w == "download")
      return done(test::invoke("download_from_s3", Json{{"uuid", kId},
                                                        {"variant", "original.jpg"},
                                                        {"destDir", lib},
                                                        {"s3Config", s3::cloud_test::config_json(fault_->config("links"))},
                                                        {"accountPrefix", "acct"},
                                                        {"version", 1}}));
    if (w == "poster_frame")
      return done(test::invoke("set_video_poster", Json{{"uuid", kId}, {"destDir", lib}, {"atMs", 200}}));
    if (w == "poster_image")
      return done(test::invoke("set_video_poster",
                               Json{{"uuid", kId}, {"destDir", lib}, {"imagePath", (lib_ / "chosen.jpg").string()}}));
    if (w == "encode") {
      auto heights = video::encode_item(item(), kId);
      if (!heights) return heights.error();
      EXPECT_EQ(*heights, std::vector<std::uint32_t>{240});
      return {};
    }
    if (w == "variants_png_streamed") imaging::set_decode_limits({saved_.budget_bytes, 1});
    return imaging::generate_variants(kId, lib_.path(), nullptr);
  }

  // A link under `name` in the item folder to a file of its own outside.
  void plant(const std::string& name) {
    test::write_text(outside_ / name, "outside " + name);
    fs::create_symlink(outside_ / name, item() / name);
  }

  static test::S3Server* fault_;
  const imaging::DecodeLimits saved_ = imaging::decode_limits();
  test::TempDir lib_, outside_;
};
test::S3Server* Writes::fault_ = nullptr;

TEST_P(Writes, LinksUnderEveryNameAreReplacedNeverFollowed) {
  make_sources(item());
  if (HasFatalFailure() || IsSkipped()) return;
  const auto planted = with(writer().finals, writer().temps);
  for (const auto& name : planted) plant(name);

  auto done = run();
  ASSERT_TRUE(done) << done.error_text();
  for (const auto& name : planted) EXPECT_EQ(slurp(outside_ / name), "outside " + name) << name;
  auto targets = planted;
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(names_in(outside_.path()), targets);
  for (const auto& name : writer().finals) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(item() / name))) << name;
    EXPECT_GT(fs::file_size(item() / name), 0u) << name;
  }
  // The temporary names are gone, and so is the folder ffmpeg wrote in.
  auto left = with(writer().sources, writer().finals);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(item()), left);
  if (writer().name == "download") {
    EXPECT_EQ(slurp(item() / "original.jpg"), kStored);
  }
}

TEST_P(Writes, AnItemFolderThatIsALinkIsRefused) {
  make_sources(outside_.path());
  if (HasFatalFailure() || IsSkipped()) return;
  fs::create_directory_symlink(outside_.path(), item());
  const auto before = names_in(outside_.path());
  if (writer().name == "download") fault_->set_faults(Json::object());  // counts requests from here

  auto done = run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), "Écriture refusée : le dossier " + item().string() + " est un lien symbolique");
  EXPECT_EQ(names_in(outside_.path()), before);
  EXPECT_TRUE(fs::is_symlink(item()));
  if (writer().name == "download") {
    // Refused before the object was asked for.
    EXPECT_EQ(fault_->state()["requests"], Json::array());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, Writes, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return info.param.name; });

// A library root may well be a link (a library moved to another disk): the
// import follows it and makes a real item folder where it leads.
TEST(Import, ALibraryRootThatIsALinkIsFollowed) {
  test::TempDir dir, disk;
  VANTEL_REQUIRE(make_source(dir / "photo.png"));
  fs::create_directory_symlink(disk.path(), dir / "library");
  auto a = test::invoke("prepare_images", Json{{"filePaths", {(dir / "photo.png").string()}},
                                               {"destDir", (dir / "library").string()}});
  ASSERT_TRUE(a) << a.error_text();
  ASSERT_EQ((*a)["prepared"].size(), 1u) << a->dump();
  const std::string id = (*a)["prepared"][0]["uuid"];
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(disk / id)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(disk / id / "original.png")));
  EXPECT_EQ(slurp(disk / id / "original.png"), slurp(dir / "photo.png"));
}

}  // namespace
}  // namespace vantel
