// Writing into a folder through its own descriptor: a link in the folder's
// place is refused, a link under a file's name is replaced as itself, and
// what any link points to is never written.
#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vantel::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file that cannot be opened reads as an empty string, so comparing with the expected text also
// fails when the file is missing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The span does not own its bytes, so the string must outlive it. A temporary made inside a call's
// argument lasts until that call has returned.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sorted because directory_iterator gives entries in no set order. Links are listed under their
// own names, even when they lead nowhere.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// symlink_status looks at the entry itself; fs::is_regular_file(p) would follow a link and accept
// one that leads to a file.
bool own_file(const fs::path& p) { return fs::is_regular_file(fs::symlink_status(p)); }

// A folder holding a file that links planted elsewhere point to.
class FolderLinks : public ::testing::Test {
 protected:
  void SetUp() override { test::write_text(outside_ / "target", "outside"); }
  // The list of names catches a file newly created through a link, the content a write into the
  // existing target.
  void outside_untouched() {
    EXPECT_EQ(names_in(outside_.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(slurp(outside_ / "target"), "outside");
  }
  TempDir dir_, outside_;
};

TEST_F(FolderLinks, AFolderThatIsALinkIsRefusedWithItsPath) {
  fs::create_directory_symlink(outside_.path(), dir_ / "item");
  // One link leads to a real folder and the other to nothing, so the refusal cannot depend on what
  // the link points to.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"item", "dangling"}) {
    EXPECT_EQ(Folder::open(dir_ / name).error_text(),
              "Écriture refusée : le dossier " + (dir_ / name).string() + " est un lien symbolique");
    EXPECT_EQ(Folder::create(dir_ / name).error_text(), Folder::open(dir_ / name).error_text());
  }
  // Creating through the dangling link would have made this folder.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  test::write_text(dir_ / "file", "x");
  // Without a link in the folder's place, the error is the system's own text.
  EXPECT_EQ(Folder::open(dir_ / "file").error_text(), "Not a directory");
  EXPECT_EQ(Folder::open(dir_ / "missing").error_text(), "No such file or directory");
  outside_untouched();
}

TEST_F(FolderLinks, CreateMakesTheParentsAndFollowsLinksAboveTheFolder) {
  // A library root may well be a link: only the folder's own name is taken as itself.
  fs::create_directory_symlink(outside_.path(), dir_ / "root");
  auto made = Folder::create(dir_ / "root" / "a" / "item");
  ASSERT_TRUE(made) << made.error_text();
  // The path keeps the spelling it was given, with the link "root" in it, while the folder itself
  // is made where the link leads.
  EXPECT_EQ(made->path(), dir_ / "root" / "a" / "item");
  EXPECT_TRUE(fs::is_directory(outside_ / "a" / "item"));
  EXPECT_TRUE(Folder::create(dir_ / "root" / "a" / "item"));  // an existing folder is fine
  // The file x.jpg does not exist: the folder is taken from the path alone.
  EXPECT_EQ(Folder::holding(dir_ / "root" / "a" / "item" / "x.jpg")->path(), dir_ / "root" / "a" / "item");
}

TEST_F(FolderLinks, NewFilesReplaceWhatHoldsTheirNameAsItself) {
  auto folder = Folder::open(dir_.path());
  ASSERT_TRUE(folder);
  fs::create_symlink(outside_ / "target", dir_ / "to-file");
  fs::create_symlink(outside_ / "absent", dir_ / "to-nothing");
  test::write_text(dir_ / "left-over", "old");
  // Four cases: a link to a file, a link to nothing, a regular file with old content and a free
  // name. Size 0 below shows that "old" is gone.
  for (const char* name : {"to-file", "to-nothing", "left-over", "new"}) {
    auto fd = folder->create_file(name);
    ASSERT_TRUE(fd) << name << ": " << fd.error_text();
    EXPECT_TRUE(own_file(dir_ / name)) << name;
    EXPECT_EQ(fs::file_size(dir_ / name), 0u) << name;
    EXPECT_TRUE(folder->holds_file(name)) << name;
  }
  fs::create_directory(dir_ / "sub");
  // A real folder under the name is not replaced, unlike a link or a file.
  EXPECT_EQ(folder->create_file("sub").error_text(), "Is a directory");
  outside_untouched();
}

TEST_F(FolderLinks, WriteFileThroughPlantedTemporaryAndFinalNames) {
  auto folder = Folder::open(dir_.path());
  ASSERT_TRUE(folder);
  fs::create_symlink(outside_ / "target", dir_ / "thumb.tmp");
  fs::create_symlink(outside_ / "target", dir_ / "thumb.jpg");
  // The link leads to an existing regular file, yet the name does not count as holding one.
  EXPECT_FALSE(folder->holds_file("thumb.jpg"));
  ASSERT_TRUE(folder->write_file("thumb.tmp", "thumb.jpg", bytes_of("new bytes")));
  EXPECT_TRUE(own_file(dir_ / "thumb.jpg"));
  EXPECT_EQ(slurp(dir_ / "thumb.jpg"), "new bytes");
  // The temporary name is gone because the file was renamed to its final name.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"thumb.jpg"});
  outside_untouched();

  // A rename that fails (a folder holds the final name) leaves no temporary file.
  test::write_text(dir_ / "web.jpg" / "inside", "x");
  auto failed = folder->write_file("web.tmp", "web.jpg", bytes_of("web"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error_text(), "Is a directory");
  // With symlink_status, even a dangling link left under the temporary name would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "web.tmp")));
}

TEST_F(FolderLinks, APrivateFolderIsMovedOutOfAndGoesWithWhatIsLeft) {
  auto folder = Folder::open(dir_.path());
  ASSERT_TRUE(folder);
  fs::create_symlink(outside_ / "target", dir_ / "video_240.mp4");
  // Kept outside the inner block, whose end destroys the private folder, so that the path can
  // still be checked afterwards.
  fs::path made;
  {
    auto work = PrivateFolder::make(*folder, "_ffmpeg_");
    ASSERT_TRUE(work) << work.error_text();
    made = work->path();
    EXPECT_EQ(made.parent_path(), dir_.path());
    EXPECT_TRUE(made.filename().string().starts_with("_ffmpeg_"));
    // The prefix has 8 characters, and 6 more make the name unique: 8 + 6 = 14.
    EXPECT_EQ(made.filename().string().size(), 14u);
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    test::write_text(made / "video_240.tmp.mp4", "rendition");
    // This file is not moved out, so it must disappear together with the folder.
    test::write_text(made / "partial", "left");
    EXPECT_TRUE(work->holds_file("video_240.tmp.mp4"));
    EXPECT_FALSE(work->holds_file("missing"));
    ASSERT_TRUE(work->move_out("video_240.tmp.mp4", "video_240.mp4"));
    EXPECT_EQ(work->move_out("missing", "x").error_text(), "No such file or directory");
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(own_file(dir_ / "video_240.mp4"));
  EXPECT_EQ(slurp(dir_ / "video_240.mp4"), "rendition");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"video_240.mp4"});
  outside_untouched();
}

}  // namespace
}  // namespace vantel::core
