#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "host/file_response.hpp"
#include "support/temp_dir.hpp"

namespace vantel::host {
namespace {

namespace fs = std::filesystem;

struct SpanCase {
  const char* name;
  const char* range;  // nullptr: no Range header
  int status;
  std::uint64_t offset;
  std::uint64_t length;
  const char* content_range;  // nullptr: none
};

class FileResponseTest : public ::testing::TestWithParam<SpanCase> {
 protected:
  void SetUp() override {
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
    EXPECT_EQ(h.count("Content-Range"), 0u);
  }
  if (c.status != 416) {
    EXPECT_EQ(r->offset, c.offset);
    EXPECT_EQ(r->length, c.length);
    EXPECT_EQ(r->to_end, c.offset + c.length == 1000);
    EXPECT_GE(r->file.get(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FileResponseTest,
    ::testing::Values(SpanCase{"whole", nullptr, 200, 0, 1000, nullptr},
                      SpanCase{"open", "bytes=100-", 206, 100, 900, "bytes 100-999/1000"},
                      SpanCase{"bounded", "bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
                      SpanCase{"suffix", "bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
                      SpanCase{"past_end", "bytes=1000-", 416, 0, 0, "bytes */1000"},
                      SpanCase{"several_ignored", "bytes=0-1,4-5", 200, 0, 1000, nullptr}),
    [](const ::testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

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
  auto dots =
      plan_file_response("vantel2-file://localhost/" + (dir_ / "home").string() + "/%2e%2e/out/secret.txt",
                         std::nullopt, scope_, "o");
  ASSERT_FALSE(dots.ok());
  EXPECT_EQ(dots.error_text(),
            "path not allowed on the configured scope: " + (dir_ / "home").string() + "/../out/secret.txt");
}

}  // namespace
}  // namespace vantel::host
