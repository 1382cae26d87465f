/*
 * Runs the local library commands through test::invoke, and a few name and size helpers directly,
 * against temporary folders. A typical test writes files of chosen sizes into an item folder named
 * by an id, sends a command a JSON object, then compares both the JSON answer and what is left on
 * disk. For library files the names, sizes and kinds of entry matter, not the contents. The cache
 * folder test depends on process-wide environment variables, which a guard changes and puts back.
 * Symbolic links have a fixture of their own, since sizing, flushing and deleting must all stay
 * inside the item folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "lib/library/library_commands.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "video/names.hpp"

namespace vantel {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test::TempDir;
using test::write_file;

// Both ids have to be well formed, because one malformed id makes flush_local_storage refuse the
// whole request.
constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

struct RenditionCase {
  const char* name;
  // Empty means the name is not a rendition. Zero is a height that parsed, so the two must stay
  // distinct.
  std::optional<std::uint32_t> height;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of the
// struct. Failures then show the name instead of raw bytes.
void PrintTo(const RenditionCase& c, std::ostream* os) { *os << c.name; }

class RenditionName : public ::testing::TestWithParam<RenditionCase> {};

TEST_P(RenditionName, Parses) { EXPECT_EQ(video::parse_rendition_name(GetParam().name), GetParam().height); }

// One leading plus is accepted, a minus or a second plus is not. The height must fit 32 unsigned
// bits: 4294967295 parses, while 4294967296 gives no result instead of wrapping to 0. Prefix and
// extension are case-sensitive, and a .tmp.mp4 name does not count as a rendition.
INSTANTIATE_TEST_SUITE_P(
    Table, RenditionName,
    ::testing::Values(RenditionCase{"video_1080.mp4", 1080}, RenditionCase{"video_+720.mp4", 720},
                      RenditionCase{"video_0.mp4", 0}, RenditionCase{"video_4294967295.mp4", 4294967295u},
                      RenditionCase{"video_.mp4", std::nullopt}, RenditionCase{"video_+.mp4", std::nullopt},
                      RenditionCase{"video_-720.mp4", std::nullopt}, RenditionCase{"video_720.MP4", std::nullopt},
                      RenditionCase{"VIDEO_360.mp4", std::nullopt},
                      RenditionCase{"video_4294967296.mp4", std::nullopt},
                      RenditionCase{"video_1080.tmp.mp4", std::nullopt},
                      RenditionCase{"video_10 80.mp4", std::nullopt}, RenditionCase{"video_++1.mp4", std::nullopt}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, and names must be unique.
      // The index is needed because video_+720.mp4 and video_-720.mp4 both become video__720_mp4.
      std::string s = info.param.name;
      for (auto& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return s + "_" + std::to_string(info.index);
    });

TEST(VideoExt, AnyCase) {
  for (auto e : {"mp4", "MOV", "m4v", "Avi", "mkv", "mts", "mpg", "m2ts", "mpeg", "webm"})
    EXPECT_TRUE(video::is_video_ext(e)) << e;
  // The whole extension has to match: a prefix such as "mp" or a trailing space is enough to be
  // refused.
  for (auto e : {"jpg", "mp", "mp4 ", "", "tmp", "heic"}) EXPECT_FALSE(video::is_video_ext(e)) << e;
}

// Sets an environment variable for one scope. The destructor restores the earlier value, or
// removes the variable if there was none, so a variable set to an empty string is not confused
// with an unset one.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid afterwards.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GetCacheDir, PicturesFolderThenCacheFolder) {
  TempDir home;
  // The guards come after the temporary folder, so they are destroyed first and the variables stop
  // pointing into it before it goes.
  EnvGuard h("HOME", home.path());
  EnvGuard config("XDG_CONFIG_HOME", home / "config");
  EnvGuard cache("XDG_CACHE_HOME", home / "cache");
  // The Pictures folder is looked up in this file under XDG_CONFIG_HOME, with $HOME expanded, so
  // the expected root is Images/VantelLibrary below the temporary home.
  test::write_text(home / "config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Images\"\n");
  auto a = test::invoke("get_cache_dir", Json::object());
  ASSERT_TRUE(a) << a.error_text();
  EXPECT_EQ(*a, Json((home / "Images/VantelLibrary").string()));
  EXPECT_TRUE(fs::is_directory(home / "Images/VantelLibrary"));
  // The folder exists by now; a second call must give the same answer and not fail on it.
  auto again = test::invoke("get_cache_dir", Json::object());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *a);

  fs::remove(home / "config/user-dirs.dirs");
  auto fallback = test::invoke("get_cache_dir", Json::object());
  ASSERT_TRUE(fallback) << fallback.error_text();
  // GLib answers the home folder itself for an unset Pictures folder on some
  // versions; either way the root is VantelLibrary under a resolved folder.
  EXPECT_TRUE(fs::is_directory(fallback->get<std::string>()));
  EXPECT_TRUE(fallback->get<std::string>().ends_with("/VantelLibrary"));
}

TEST(LocalVariants, ReportsWhatEachFolderHolds) {
  TempDir lib;
  // The videos are written out of numeric order, and the .tmp names must be ignored. Preview.jpg
  // differs from preview.jpg only in case, yet does not count as a preview, whereas original.MOV
  // is accepted and reported with its own spelling.
  for (auto f : {"thumb.jpg", "web.jpg", "video_2160.mp4", "video_360.mp4", "video_1080.mp4", "original.MOV",
                 "video_1080.tmp.mp4", "original.mov.tmp", "thumb.tmp", "Preview.jpg"})
    write_file(lib / kA / f, 1);
  write_file(lib / kB / "original.jpg", 1);
  auto a = test::invoke("local_variants",
                        Json{{"destDir", lib.path().string()},
                             {"uuids", {kA, kB, kA, "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"}}});
  ASSERT_TRUE(a) << a.error_text();
  // Four ids were sent with kA twice: answers are keyed by id, so the duplicate collapses and
  // three remain.
  EXPECT_EQ(a->size(), 3u);
  // Comparing the dumped text also fixes the key order. The heights are sorted as numbers; sorted
  // as text, 1080 would come before 360.
  EXPECT_EQ((*a)[kA].dump(),
            R"({"thumb":true,"preview":false,"web":true,"videos":[360,1080,2160],"videoOriginal":"original.MOV"})");
  EXPECT_EQ((*a)[kB].dump(), R"({"thumb":false,"preview":false,"web":false,"videos":[],"videoOriginal":null})");
  // An id with no folder gets the same all-empty entry as kB, whose only file is a still original,
  // rather than being left out or failing the call.
  EXPECT_EQ((*a)["aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"], (*a)[kB]);

  auto empty = test::invoke("local_variants", Json{{"destDir", lib.path().string()}, {"uuids", Json::array()}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), "{}");
}

TEST(StorageStats, CountsByKind) {
  TempDir lib;
  // Originals are 5000 + 2000 = 7000 and previews 300 + 200 + 100 = 600, the video rendition
  // included. The last two files, 7 and 3 bytes, belong to no category but still count in the
  // total: 7000 + 600 + 10 + 10 = 7620.
  write_file(lib / kA / "original.jpg", 5000);
  write_file(lib / kA / "original_jpg.jpg", 2000);
  write_file(lib / kA / "preview.jpg", 300);
  write_file(lib / kA / "web.jpg", 200);
  write_file(lib / kA / "video_360.mp4", 100);
  write_file(lib / kA / "thumb.jpg", 10);
  write_file(lib / kA / "thumb.tmp", 7);
  write_file(lib / kA / "_poster_frame.jpg", 3);
  // A loose file at the root adds nothing to the total, while the empty folder below raises
  // imageCount to 2, whatever its name.
  write_file(lib / "notes.txt", 999);
  fs::create_directories(lib / "misc");
  auto a = test::invoke("get_local_storage_stats", Json{{"destDir", lib.path().string()}});
  ASSERT_TRUE(a) << a.error_text();
  EXPECT_EQ((*a)["originalsBytes"], 7000);
  EXPECT_EQ((*a)["previewsBytes"], 600);
  EXPECT_EQ((*a)["thumbsBytes"], 10);
  EXPECT_EQ((*a)["totalBytes"], 7620);
  EXPECT_EQ((*a)["imageCount"], 2);
  EXPECT_EQ(a->begin().key(), "totalBytes");

  EXPECT_FALSE(test::invoke("get_local_storage_stats", Json{{"destDir", (lib / "missing").string()}}));
}

struct FlushCase {
  const char* level;
  std::vector<const char*> kept;
  std::uint64_t freed;
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.level; }

class Flush : public ::testing::TestWithParam<FlushCase> {};

TEST_P(Flush, RemovesTheLevelsFiles) {
  TempDir lib;
  const std::pair<const char*, std::size_t> files[] = {
      {"original.mov", 1000}, {"original_jpg.jpg", 400}, {"preview.jpg", 200}, {"web.jpg", 100},
      {"thumb.jpg", 10},      {"video_360.mp4", 50},     {"video_1080.tmp.mp4", 5}};
  for (auto [name, size] : files) write_file(lib / kA / name, size);
  // The id is sent twice on purpose: freed bytes must not be counted double.
  auto a = test::invoke("flush_local_storage",
                        Json{{"destDir", lib.path().string()}, {"level", GetParam().level}, {"uuids", {kA, kA}}});
  ASSERT_TRUE(a) << a.error_text();
  EXPECT_EQ(*a, GetParam().freed);
  std::vector<std::string> kept;
  if (fs::exists(lib / kA))
    for (auto& e : fs::directory_iterator(lib / kA)) kept.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> want(GetParam().kept.begin(), GetParam().kept.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(kept, want);
}

// Each level includes the one before: 1000 + 400 = 1400, then 200 + 100 + 50 more makes 1750, then
// the thumbnail and the temporary file bring it to 1765. Levels are matched exactly, so "ALL" and
// "previews" succeed but free nothing.
INSTANTIATE_TEST_SUITE_P(
    Levels, Flush,
    ::testing::Values(
        FlushCase{"originals", {"preview.jpg", "web.jpg", "thumb.jpg", "video_360.mp4", "video_1080.tmp.mp4"}, 1400},
        FlushCase{"originals+previews", {"thumb.jpg", "video_1080.tmp.mp4"}, 1750},
        FlushCase{"all", {}, 1765},
        FlushCase{"ALL",
                  {"original.mov", "original_jpg.jpg", "preview.jpg", "web.jpg", "thumb.jpg", "video_360.mp4",
                   "video_1080.tmp.mp4"},
                  0},
        FlushCase{"previews",
                  {"original.mov", "original_jpg.jpg", "preview.jpg", "web.jpg", "thumb.jpg", "video_360.mp4",
                   "video_1080.tmp.mp4"},
                  0}),
    [](const auto& info) {
      // No index is needed here: the levels stay distinct after the replacement, "all" and "ALL"
      // by case.
      std::string s = info.param.level;
      for (auto& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return s;
    });

TEST(Flush, AllCountsSubfoldersAndNeverFollowsLinks) {
  TempDir lib, outside;
  write_file(lib / kA / "original.jpg", 100);
  write_file(lib / kA / "sub/deeper/x.bin", 20);
  write_file(outside / "big.bin", 100000);
  fs::create_directory_symlink(".", lib / kA / "loop");
  fs::create_directory_symlink(outside.path(), lib / kA / "out");
  // An item folder that is itself a link is skipped altogether.
  fs::create_directory_symlink(outside.path(), lib / kB);

  EXPECT_EQ(lib::dir_size(lib / kA), 120u);
  auto stats = test::invoke("get_local_storage_stats", Json{{"destDir", lib.path().string()}});
  ASSERT_TRUE(stats);
  // The linked item folder still counts as an entry here, although flushing passes over it.
  EXPECT_EQ((*stats)["imageCount"], 2);

  auto a = test::invoke("flush_local_storage",
                        Json{{"destDir", lib.path().string()}, {"level", "all"}, {"uuids", {kA, kB}}});
  ASSERT_TRUE(a) << a.error_text();
  EXPECT_EQ(*a, 120);
  EXPECT_FALSE(fs::exists(fs::symlink_status(lib / kA)));
  EXPECT_TRUE(fs::is_symlink(lib / kB));
  EXPECT_TRUE(fs::exists(outside / "big.bin"));
}

// Links inside an item folder (a loop back up the tree, a folder and a file
// outside the library) and an item folder that is itself a link: every walk
// that sizes or deletes item folders takes a link as itself, never what it
// points to.
class ItemFolderLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(lib_ / kA / "original.jpg", 100);
    write_file(lib_ / kA / "sub/x.bin", 20);
    write_file(outside_ / "big.bin", 100000);
    // This link leads back to its own folder and sub/up leads to the library root, so a walk that
    // followed either would come round again.
    fs::create_directory_symlink(".", lib_ / kA / "loop");
    fs::create_directory_symlink("../..", lib_ / kA / "sub/up");
    fs::create_directory_symlink(outside_.path(), lib_ / kA / "out");
    fs::create_symlink(outside_ / "big.bin", lib_ / kA / "big.bin");
    fs::create_directory_symlink(outside_.path(), lib_ / kB);
  }
  // A link's own size is the length of the path it holds.
  std::uint64_t file_link() const { return (outside_ / "big.bin").native().size(); }
  std::uint64_t folder_links() const { return 1 + outside_.path().native().size(); }  // loop, out
  void outside_untouched() const {
    EXPECT_EQ(fs::file_size(outside_ / "big.bin"), 100000u);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_.path()), fs::directory_iterator()), 1);
  }

  TempDir lib_, outside_;
};

TEST_F(ItemFolderLinks, SizingCountsEachLinkAsItself) {
  // A link to a file adds its own size, a link to a folder nothing.
  EXPECT_EQ(lib::dir_size(lib_ / kA), 120u + file_link());
  auto stats = test::invoke("get_local_storage_stats", Json{{"destDir", lib_.path().string()}});
  ASSERT_TRUE(stats) << stats.error_text();
  EXPECT_EQ((*stats)["originalsBytes"], 100);
  // Only the entries directly inside: the sub-folder's own entry, not what it holds.
  struct stat sub {};
  // The size of a folder entry depends on the file system, so it is measured instead of written as
  // a constant.
  ASSERT_EQ(::lstat((lib_ / kA / "sub").c_str(), &sub), 0);
  EXPECT_EQ((*stats)["totalBytes"], 100 + static_cast<std::uint64_t>(sub.st_size) + file_link() + folder_links());
  outside_untouched();
}

TEST_F(ItemFolderLinks, FlushingAllRemovesLinksNeverTheirTargets) {
  auto a = test::invoke("flush_local_storage",
                        Json{{"destDir", lib_.path().string()}, {"level", "all"}, {"uuids", {kA, kB}}});
  ASSERT_TRUE(a) << a.error_text();
  EXPECT_EQ(*a, 120u + file_link());
  EXPECT_FALSE(fs::exists(fs::symlink_status(lib_ / kA)));
  outside_untouched();
}

TEST_F(ItemFolderLinks, DeletingItemsRemovesLinksNeverTheirTargets) {
  // No destination: the cloud part has nothing to do, the local folders go.
  auto a = test::invoke("delete_image_files", Json{{"uuids", {kA, kB}}, {"destDir", lib_.path().string()},
                                                   {"s3Configs", Json::array()}, {"accountPrefix", "acct"}});
  ASSERT_TRUE(a) << a.error_text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(lib_ / kA)));
  // Unlike flushing, which leaves a linked item folder in place, deleting an item removes the link
  // itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(lib_ / kB)));
  outside_untouched();
}

TEST(Flush, AFailedRemovalIsReportedAndTheRestIsStillDone) {
  TempDir lib;
  write_file(lib / kA / "original.jpg", 100);
  write_file(lib / kB / "original_jpg.jpg", 50);
  // A folder where a file is expected cannot be removed as a file.
  write_file(lib / kA / "original.heic/inner", 1);
  // The failure happens in kA, yet its other original and the one in kB must be gone: the error is
  // reported after all the ids have been handled, with a count and the system's reason.
  auto a = test::invoke("flush_local_storage",
                        Json{{"destDir", lib.path().string()}, {"level", "originals"}, {"uuids", {kA, kB}}});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error_text(),
            "Espace local non libéré : 1 fichier(s) n’ont pas pu être supprimés (Is a directory)");
  EXPECT_FALSE(fs::exists(lib / kA / "original.jpg"));
  EXPECT_FALSE(fs::exists(lib / kB / "original_jpg.jpg"));
  EXPECT_TRUE(fs::exists(lib / kA / "original.heic/inner"));
}

TEST(Flush, BadIdRemovesNothing) {
  TempDir lib;
  write_file(lib / kA / "original.jpg", 100);
  // The valid id comes first, so its file survives only if every id is checked before anything is
  // removed.
  EXPECT_EQ(test::invoke_error("flush_local_storage",
                               Json{{"destDir", lib.path().string()}, {"level", "all"}, {"uuids", {kA, "../x"}}}),
            "Identifiant de photo invalide : ../x");
  EXPECT_TRUE(fs::exists(lib / kA / "original.jpg"));
}

}  // namespace
}  // namespace vantel
