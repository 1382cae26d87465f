/*
 * Checks how a request for a local file becomes an answer: plan_file_response takes a file
 * address, an optional Range header, a scope and an origin, and gives back either an open file
 * with status, span and headers, or an error text. The fixture builds a fresh folder tree for each
 * test, with home/ inside the scope; tests that try to escape add out/ beside it. The table covers
 * span arithmetic on a 1000-byte file. The later tests cover the cap on long spans, the refusals,
 * and links laid out before or during the request.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "host/file_response.hpp"
#include "support/temp_dir.hpp"

namespace vantel::host {
namespace {

namespace fs = std::filesystem;

struct SpanCase {
  const char* name;
  const char* range;  // nullptr: no Range header
  int status;
  // Offset and length go unchecked in a 416 row, so its zeros carry no meaning.
  std::uint64_t offset;
  std::uint64_t length;
  const char* content_range;  // nullptr: none
};

class FileResponseTest : public ::testing::TestWithParam<SpanCase> {
 protected:
  void SetUp() override {
    // The size is the total behind the numbers in the table. The upper-case extension makes the
    // video/mp4 check also cover case.
    test::write_file(dir_ / "home/v/clip.MP4", 1000);
    scope_ = local_file_scope(dir_ / "cache", dir_ / "home");
  }
  std::string url(const std::string& rel) { return local_file_url((dir_ / rel).string()); }
  static std::map<std::string, std::string> headers(const FileResponse& r) {
    return {r.headers.begin(), r.headers.end()};
  }

  test::TempDir dir_;
  FileScope scope_;
};

TEST_P(FileResponseTest, Spans) {
  const auto& c = GetParam();
  // A string_view must not be built from a null pointer, so a null range becomes nullopt first.
  auto r = plan_file_response(url("home/v/clip.MP4"),
                              c.range ? std::optional<std::string_view>(c.range) : std::nullopt, scope_,
                              "vantel2-app://localhost");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->status, c.status);
  EXPECT_EQ(r->content_type, "video/mp4");
  auto h = headers(*r);
  EXPECT_EQ(h["Accept-Ranges"], "bytes");
  EXPECT_EQ(h["Access-Control-Allow-Origin"], "vantel2-app://localhost");
  if (c.content_range) {
    EXPECT_EQ(h["Content-Range"], c.content_range);
  } else {
    // count is used because operator[] would insert the name it looks for.
    EXPECT_EQ(h.count("Content-Range"), 0u);
  }
  if (c.status != 416) {
    EXPECT_EQ(r->offset, c.offset);
    EXPECT_EQ(r->length, c.length);
    // True exactly when the span reaches the last byte: bytes=100- gives 100 + 900 = 1000,
    // bytes=0-99 gives 100.
    EXPECT_EQ(r->to_end, c.offset + c.length == 1000);
    EXPECT_GE(r->file.get(), 0);
  }
}

// The end of a span is inclusive, so bytes=0-99 is 100 bytes, and bytes=-10 starts at 1000 - 10 =
// 990. A start equal to the size has no byte to give and answers 416 with the bare size. A list of
// spans is answered as if no header had been sent.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FileResponseTest,
    ::testing::Values(SpanCase{"whole", nullptr, 200, 0, 1000, nullptr},
                      SpanCase{"open", "bytes=100-", 206, 100, 900, "bytes 100-999/1000"},
                      SpanCase{"bounded", "bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
                      SpanCase{"suffix", "bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
                      SpanCase{"past_end", "bytes=1000-", 416, 0, 0, "bytes */1000"},
                      SpanCase{"several_ignored", "bytes=0-1,4-5", 200, 0, 1000, nullptr}),
    [](const ::testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

// The header asks for kMaxBoundedSpan + 51 bytes and the file holds kMaxBoundedSpan + 100, so it
// is the cap that shortens the span and not the end of the file. Content-Range must describe the
// shortened span.
TEST_F(FileResponseTest, LongBoundedSpanIsShortened) {
  test::write_file(dir_ / "home/big.bin", kMaxBoundedSpan + 100);
  auto r =
      plan_file_response(url("home/big.bin"), "bytes=0-" + std::to_string(kMaxBoundedSpan + 50), scope_, "o");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->length, kMaxBoundedSpan);
  EXPECT_EQ(headers(*r)["Content-Range"],
            "bytes 0-" + std::to_string(kMaxBoundedSpan - 1) + "/" + std::to_string(kMaxBoundedSpan + 100));
}

TEST_F(FileResponseTest, Refusals) {
  test::write_text(dir_ / "out/secret.txt", "s");
  fs::create_symlink(dir_ / "out/secret.txt", dir_ / "home/link.txt");
  const std::string out = (dir_ / "out/secret.txt").string();
  auto outside = plan_file_response(url("out/secret.txt"), std::nullopt, scope_, "o");
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error_text(), "path not allowed on the configured scope: " + out);
  auto link = plan_file_response(url("home/link.txt"), std::nullopt, scope_, "o");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error_text(),
            "path not allowed on the configured scope: " + (dir_ / "home/link.txt").string());
  auto folder = plan_file_response(url("home/v"), std::nullopt, scope_, "o");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error_text(), "not a file: " + (dir_ / "home/v").string());
  // Written by hand because local_file_url would escape the percent signs themselves. The error
  // text shows the path as decoded, with its .. still in place.
  auto dots =
      plan_file_response("vantel2-file://localhost/" + (dir_ / "home").string() + "/%2e%2e/out/secret.txt",
                         std::nullopt, scope_, "o");
  ASSERT_FALSE(dots.ok());
  EXPECT_EQ(dots.error_text(),
            "path not allowed on the configured scope: " + (dir_ / "home").string() + "/../out/secret.txt");
}

// A file reached through links whose resolution passes PATH_MAX: the
// resolver gives up, the kernel still opens it. What is served is decided by
// where the opened file is, so a link out of the scope leads nowhere.
TEST_F(FileResponseTest, LinkChainPastPathMaxCannotLeaveTheScope) {
  test::write_text(dir_ / "out/secret.txt", "OUTSIDE");
  // home/deep -> a folder whose path nearly fills PATH_MAX; inside it,
  // more/jump -> out. Made relative to open folders (the full names are
  // too long for the plain calls).
  fs::path longest = dir_ / "home";
  while (longest.native().size() + 201 < 4090) longest /= std::string(200, 'd');
  // Fills up to exactly 4090 bytes: a loop that ends at 3950 leaves one byte for the separator and
  // 139 for the name. The name is at most 200 bytes, within the limit for one component, and
  // adding /more/jump then passes PATH_MAX.
  longest /= std::string(4090 - longest.native().size() - 1, 'e');
  fs::create_directories(longest);
  fs::create_directory_symlink(longest, dir_ / "home/deep");
  const int at = ::open(longest.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  ASSERT_EQ(::mkdirat(at, "more", 0755), 0);
  const int more = ::openat(at, "more", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(more, 0);
  ASSERT_EQ(::symlinkat((dir_ / "out").c_str(), more, "jump"), 0);
  ::close(more);
  ::close(at);

  const std::string path = (dir_ / "home/deep/more/jump/secret.txt").string();
  std::error_code ec;
  (void)fs::weakly_canonical(path, ec);
  // Without this failure the checks below would pass by the ordinary route and prove nothing about
  // long chains.
  ASSERT_TRUE(ec) << "the layout no longer defeats the resolver";
  auto served = plan_file_response(local_file_url(path), std::nullopt, scope_, "o");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error_text(), "path not allowed on the configured scope: " + path);
  // The scope has to refuse by itself too, with no opened file to judge by.
  auto checked = scope_.check(path);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error_text(), "path not allowed on the configured scope: " + path);
}

// A folder swapped for a link out of the scope while files are asked for:
// no answer ever holds a byte of the outside file.
TEST_F(FileResponseTest, FolderSwappedForALinkNeverServesTheOutside) {
  test::write_text(dir_ / "home/swap/f.txt", "inside");
  test::write_text(dir_ / "out/f.txt", "OUTSIDE");
  fs::create_directory_symlink(dir_ / "out", dir_ / "home/other");
  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps both names in one step, so home/swap is at each moment either the real
  // folder or the link, never absent.
  std::thread swapper([&] {
    const std::string a = (dir_ / "home/swap").string(), b = (dir_ / "home/other").string();
    while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  const std::string address = url("home/swap/f.txt");
  std::size_t inside = 0, refused = 0, outside = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    auto r = plan_file_response(address, std::nullopt, scope_, "o");
    if (!r.ok()) {
      ++refused;
      continue;
    }
    // Both contents fit in the 15 bytes read. A failed or empty read gives an empty string, which
    // counts as outside and so fails the test.
    char buf[16] = {};
    const ssize_t n = ::pread(r->file.get(), buf, sizeof buf - 1, 0);
    (std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0) == "inside" ? inside : outside)++;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0u) << inside << " inside, " << refused << " refused";
  // Both outcomes must turn up, or the swaps never crossed the requests and a zero above means
  // nothing.
  EXPECT_GT(inside, 0u);
  EXPECT_GT(refused, 0u);
}

// The file is opened without following a final link, even one that stays
// inside the scope; a pipe is refused without waiting for a writer.
TEST_F(FileResponseTest, FinalLinksAndPipesAreRefused) {
  // The scope alone accepts a link that stays inside (symlink_inside in the scope tests), so this
  // refusal is added by plan_file_response.
  fs::create_symlink(dir_ / "home/v/clip.MP4", dir_ / "home/v/alias.mp4");
  auto link = plan_file_response(url("home/v/alias.mp4"), std::nullopt, scope_, "o");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error_text(), "path not allowed on the configured scope: " + (dir_ / "home/v/alias.mp4").string());
  // A blocking open for reading would wait here for good, as nobody opens the writing end.
  ASSERT_EQ(::mkfifo((dir_ / "home/v/pipe.mp4").c_str(), 0644), 0);
  auto pipe = plan_file_response(url("home/v/pipe.mp4"), std::nullopt, scope_, "o");
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error_text(), "not a file: " + (dir_ / "home/v/pipe.mp4").string());
}

}  // namespace
}  // namespace vantel::host
