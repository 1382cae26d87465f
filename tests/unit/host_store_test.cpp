/*
 * Checks a key-value store kept as one JSON object in a file, along with write_file_atomic, which
 * replaces a file whole or leaves it alone. Each test works in its own folder and reads the result
 * back from disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/store.hpp"
#include "support/temp_dir.hpp"

namespace vantel::host {
namespace {

namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Store, MissingFileIsEmptyAndSaveCreatesFolders) {
  test::TempDir dir;
  KeyValueStore store(dir / "data/com.vantel2.app/vantel2.json");
  ASSERT_TRUE(store.load().ok());
  EXPECT_TRUE(store.get("localDestination").is_null());
  store.set("localDestination", "/media/disk/Library");
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(core::Json::parse(read(store.file())), core::Json({{"localDestination", "/media/disk/Library"}}));
  struct stat st {};
  ASSERT_EQ(::stat(store.file().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Store, RoundTripAndDelete) {
  test::TempDir dir;
  {
    // This store is gone before the second one opens the file, so the values can only come from
    // disk.
    KeyValueStore store(dir / "vantel2.json");
    store.set("a", core::Json{{"x", 1}});
    store.set("b", true);
    ASSERT_TRUE(store.save().ok());
  }
  KeyValueStore store(dir / "vantel2.json");
  ASSERT_TRUE(store.load().ok());
  EXPECT_EQ(store.get("a"), core::Json({{"x", 1}}));
  store.remove("a");
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(core::Json::parse(read(dir / "vantel2.json")), core::Json({{"b", true}}));
}

TEST(Store, AtomicWriteLeavesNoTemporaryFile) {
  test::TempDir dir;
  test::write_text(dir / "vantel2.json", "{\"old\":1}");
  ASSERT_TRUE(write_file_atomic(dir / "vantel2.json", "{\"new\":2}").ok());
  EXPECT_EQ(read(dir / "vantel2.json"), "{\"new\":2}");
  // Counting entries finds a leftover in this folder whatever its name is.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Store, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
  test::TempDir dir;
  test::write_text(dir / "vantel2.json/keep", "x");  // the target is a folder: the rename fails
  auto r = write_file_atomic(dir / "vantel2.json", "{\"new\":2}");
  ASSERT_FALSE(r.ok());
  // Searching from position 0 makes this a prefix check; the rest of the text is the system's
  // reason.
  EXPECT_EQ(r.error_text().rfind("cannot replace " + (dir / "vantel2.json").string() + ": ", 0), 0u) << r.error_text();
  EXPECT_EQ(read(dir / "vantel2.json/keep"), "x");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// A failed load leaves the store usable: the next save writes a new file, and the unreadable text
// is kept under the added .bad suffix.
TEST(Store, UnreadableFileIsSetAsideNotLost) {
  test::TempDir dir;
  test::write_text(dir / "vantel2.json", "{not json");
  KeyValueStore store(dir / "vantel2.json");
  auto loaded = store.load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error_text(), "the store file " + (dir / "vantel2.json").string() + " is not a JSON object");
  store.set("k", 1);
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(read(dir / "vantel2.json.bad"), "{not json");
  EXPECT_EQ(core::Json::parse(read(dir / "vantel2.json")), core::Json({{"k", 1}}));
}

}  // namespace
}  // namespace vantel::host
