/*
 * Checks which paths a scope lets through, and how a file address is turned into a path and back.
 * The scope rows run against a shared folder tree with links that stay inside home and links that
 * leave it. Decoding and checking are separate steps: an address may decode to a path with .. in
 * it, and it is the scope that then refuses it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "host/scope.hpp"
#include "support/temp_dir.hpp"

namespace vantel::host {
namespace {

namespace fs = std::filesystem;

struct ScopeCase {
  const char* name;
  std::string path;  // "$HOME", "$CACHE" and "$OUT" are replaced by the fixture's folders
  bool allowed;
};

class ScopeTest : public ::testing::TestWithParam<ScopeCase> {
 protected:
  // GoogleTest treats the table rows and the TEST_F below as two suites, so this runs once for
  // each. TearDownTestSuite frees the tree in between, and the tests within a suite share it.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::write_text(*dir_ / "home/Pictures/a.jpg", "x");
    test::write_text(*dir_ / "out/secret.txt", "x");
    fs::create_directories(*dir_ / "home/.cache/com.vantel2.app/VantelLibrary");
    fs::create_symlink(*dir_ / "out/secret.txt", *dir_ / "home/escape.txt");
    fs::create_directory_symlink(*dir_ / "out", *dir_ / "home/outdir");
    fs::create_symlink(*dir_ / "home/Pictures/a.jpg", *dir_ / "home/inside-link.jpg");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Turns the placeholders of a row into real paths, so $HOME-other/a.jpg names a sibling of home
  // that merely shares its prefix. The search restarts from the front after each replacement, so
  // the loop ends only if the inserted folder paths do not contain the key.
  static std::string expand(std::string p) {
    const auto sub = [&](const std::string& key, const fs::path& value) {
      for (auto pos = p.find(key); pos != std::string::npos; pos = p.find(key)) p.replace(pos, key.size(), value.string());
    };
    sub("$CACHE", *dir_ / "home/.cache/com.vantel2.app");
    sub("$HOME", *dir_ / "home");
    sub("$OUT", *dir_ / "out");
    return p;
  }
  static fs::path cache() { return *dir_ / "home/.cache/com.vantel2.app"; }
  static fs::path home() { return *dir_ / "home"; }

  static test::TempDir* dir_;
};
test::TempDir* ScopeTest::dir_ = nullptr;

TEST_P(ScopeTest, LocalFileScope) {
  const auto& c = GetParam();
  auto r = local_file_scope(cache(), home()).check(expand(c.path));
  EXPECT_EQ(r.ok(), c.allowed) << expand(c.path);
  // A relative path is refused with a different text, which ScopeMessages checks.
  if (!c.allowed && !r.ok() && expand(c.path).front() == '/') {
    EXPECT_EQ(r.error_text(), "path not allowed on the configured scope: " + expand(c.path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ScopeTest,
    ::testing::Values(ScopeCase{"file_in_home", "$HOME/Pictures/a.jpg", true},
                      ScopeCase{"missing_file_in_home", "$HOME/Pictures/none.jpg", true},
                      ScopeCase{"library_in_cache", "$CACHE/VantelLibrary", true},
                      ScopeCase{"home_itself", "$HOME", false},
                      ScopeCase{"outside", "$OUT/secret.txt", false},
                      ScopeCase{"etc_passwd", "/etc/passwd", false},
                      ScopeCase{"dot_dot_out", "$HOME/../out/secret.txt", false},
                      ScopeCase{"dot_dot_inside", "$HOME/Pictures/../Pictures/a.jpg", false},
                      ScopeCase{"symlink_escape", "$HOME/escape.txt", false},
                      ScopeCase{"symlinked_folder_escape", "$HOME/outdir/secret.txt", false},
                      ScopeCase{"symlink_inside", "$HOME/inside-link.jpg", true},
                      ScopeCase{"relative", "Pictures/a.jpg", false},
                      ScopeCase{"empty", "", false},
                      ScopeCase{"prefix_is_not_parent", "$HOME-other/a.jpg", false},
                      ScopeCase{"media_mount", "/media/usb/a.jpg", true},
                      ScopeCase{"volumes", "/Volumes/Disk/a.jpg", true},
                      ScopeCase{"mnt_itself", "/mnt", false}),
    [](const ::testing::TestParamInfo<ScopeCase>& info) { return std::string(info.param.name); });

// The two scopes differ on the cache folder itself: file_access_scope grants it, local_file_scope
// grants only what lies below. The cache sits outside home here, so a grant cannot come from the
// home rule.
TEST_F(ScopeTest, AccessScopeGrantsTheCacheFolderItself) {
  const fs::path cache = *dir_ / "cache";  // a cache folder outside the home folder
  fs::create_directories(cache);
  EXPECT_TRUE(file_access_scope(cache, home()).check(cache.string()).ok());
  EXPECT_TRUE(file_access_scope(cache, home()).check((cache / "a.jpg").string()).ok());
  EXPECT_FALSE(local_file_scope(cache, home()).check(cache.string()).ok());
  EXPECT_TRUE(local_file_scope(cache, home()).check((cache / "a.jpg").string()).ok());
  EXPECT_FALSE(file_access_scope(cache, home()).check(home().string()).ok());
}

TEST(ScopeMessages, RelativePath) {
  auto r = local_file_scope("/c", "/h").check("a/b");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "path must be absolute: a/b");
}

struct UrlCase {
  const char* name;
  const char* url;
  const char* path;  // nullptr: refused
};

class LocalFileUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(LocalFileUrlTest, Decodes) {
  const auto& c = GetParam();
  auto r = path_from_local_file_url(c.url);
  if (c.path == nullptr) {
    // The path is printed only when this check fails, which is when r holds one.
    EXPECT_FALSE(r.ok()) << *r;
  } else {
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(*r, c.path);
  }
}

// The leading slash of the path may be escaped or be the one after the host; both forms give the
// same path. An unescaped ? or # ends the path. A zero byte is refused, since C file calls would
// stop reading the name there.
INSTANTIATE_TEST_SUITE_P(
    Urls, LocalFileUrlTest,
    ::testing::Values(UrlCase{"whole_escaped", "vantel2-file://localhost/%2Fhome%2Fu%2Fa%20b.jpg", "/home/u/a b.jpg"},
                      UrlCase{"segments", "vantel2-file://localhost/home/u/a%20b.jpg", "/home/u/a b.jpg"},
                      UrlCase{"utf8", "vantel2-file://localhost/%2Fh%2F%C3%A9.jpg", "/h/\xC3\xA9.jpg"},
                      UrlCase{"query_dropped", "vantel2-file://localhost/%2Fh%2Fv.mp4?t=3#x", "/h/v.mp4"},
                      UrlCase{"encoded_dot_dot", "vantel2-file://localhost/%2Fh%2F%2e%2e%2Fetc", "/h/../etc"},
                      UrlCase{"bad_escape", "vantel2-file://localhost/%2Fh%2", nullptr},
                      UrlCase{"bad_hex", "vantel2-file://localhost/%zz", nullptr},
                      UrlCase{"nul_byte", "vantel2-file://localhost/%2Fh%00x", nullptr},
                      UrlCase{"other_host", "vantel2-file://evil/%2Fh", nullptr},
                      UrlCase{"other_scheme", "file:///etc/passwd", nullptr}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

// Decoding must succeed, giving /home/u/../../etc/passwd, so that the refusal is seen to come from
// the scope.
TEST(LocalFileUrl, EncodedDotDotIsRefusedByTheScope) {
  auto path = path_from_local_file_url("vantel2-file://localhost/%2Fhome%2Fu%2F%2e%2e%2F%2e%2e%2Fetc%2Fpasswd");
  ASSERT_TRUE(path.ok());
  EXPECT_FALSE(local_file_scope("/home/u/.cache/x", "/home/u").check(*path).ok());
}

TEST(LocalFileUrl, MatchesThePageEncoding) {
  // The page's localFileUrl uses encodeURIComponent.
  EXPECT_EQ(local_file_url("/a b/(x)!~*'.jpg"), "vantel2-file://localhost/%2Fa%20b%2F(x)!~*'.jpg");
  // Left unescaped, # and ? would cut the path short on the way back and % would start an escape.
  // The accented letter is escaped byte by byte in UTF-8, as %C3%A9.
  EXPECT_EQ(local_file_url("/h/\xC3\xA9#?%.jpg"), "vantel2-file://localhost/%2Fh%2F%C3%A9%23%3F%25.jpg");
  auto back = path_from_local_file_url(local_file_url("/h/\xC3\xA9#?%.jpg"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "/h/\xC3\xA9#?%.jpg");
}

}  // namespace
}  // namespace vantel::host
