// Object keys, required and uploadable files, content types.
#include <gtest/gtest.h>

#include "s3/client.hpp"
#include "s3/keys.hpp"

namespace vantel::s3 {
namespace {

const std::string kId = "0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";

TEST(Keys, ObjectKeyAndPrefixes) {
  EXPECT_EQ(object_key("A", kId, 3, "web.jpg"), "A/" + kId + "/v3/web.jpg");
  EXPECT_EQ(object_key("", kId, 3, "web.jpg"), kId + "/v3/web.jpg");
  EXPECT_EQ(object_key("A", kId, 12, "thumb.jpg"), "A/" + kId + "/v12/thumb.jpg");
  EXPECT_EQ(listing_prefix("A"), "A/");
  EXPECT_EQ(listing_prefix(""), "");
  EXPECT_EQ(item_prefix("A", kId), "A/" + kId + "/");
  EXPECT_EQ(item_prefix("", kId), kId + "/");
}

struct RequiredCase {
  const char* name;
  const char* format;
  std::optional<std::string> media_type;
  std::optional<std::string> renditions;
  std::uint64_t original_bytes;
  std::vector<std::string> files;  // "name" or "name=size"
};

class Required : public ::testing::TestWithParam<RequiredCase> {};

TEST_P(Required, ListsTheFilesInOrder) {
  const auto& c = GetParam();
  BackupImage img{kId, c.format, 2, c.original_bytes, c.media_type, c.renditions};
  std::vector<std::string> got;
  for (const auto& f : required_files("A", img)) {
    std::string s = f.key.substr(("A/" + kId + "/v2/").size());
    if (f.expected_size) s += "=" + std::to_string(*f.expected_size);
    got.push_back(s);
  }
  EXPECT_EQ(got, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Required,
    ::testing::Values(
        RequiredCase{"jpg_capitals",
                     "JPG",
                     std::nullopt,
                     std::nullopt,
                     10,
                     {"thumb.jpg", "web.jpg", "original.jpg=10"}},
        RequiredCase{"jpeg", "jpeg", "photo", std::nullopt, 0, {"thumb.jpg", "web.jpg", "original.jpeg"}},
        RequiredCase{"png",
                     "PNG",
                     std::nullopt,
                     std::nullopt,
                     0,
                     {"thumb.jpg", "web.jpg", "original.png", "original_jpg.jpg"}},
        RequiredCase{"video",
                     "mov",
                     "video",
                     "360, +1080",
                     7,
                     {"thumb.jpg", "web.jpg", "original.mov=7", "video_360.mp4", "video_1080.mp4"}},
        RequiredCase{"video_capital_is_photo",
                     "mov",
                     "Video",
                     "360",
                     0,
                     {"thumb.jpg", "web.jpg", "original.mov", "original_jpg.jpg"}},
        RequiredCase{
            "video_no_renditions", "mp4", "video", std::nullopt, 0, {"thumb.jpg", "web.jpg", "original.mp4"}},
        RequiredCase{"empty_format",
                     "",
                     std::nullopt,
                     std::nullopt,
                     0,
                     {"thumb.jpg", "web.jpg", "original.", "original_jpg.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Keys, RenditionNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rendition_file_names(" 360,+1080,abc,,-5, 2160 "),
            (V{"video_360.mp4", "video_1080.mp4", "video_2160.mp4"}));
  EXPECT_EQ(rendition_file_names("007"), V{"video_7.mp4"});
  EXPECT_EQ(rendition_file_names("0"), V{"video_0.mp4"});
  EXPECT_EQ(rendition_file_names("4294967296"), V{});
  EXPECT_EQ(rendition_file_names("4294967295"), V{"video_4294967295.mp4"});
  EXPECT_EQ(rendition_file_names("360,360"), (V{"video_360.mp4", "video_360.mp4"}));
  EXPECT_EQ(rendition_file_names("+,-"), V{});
  EXPECT_EQ(rendition_file_names(""), V{});
}

struct KeyCase {
  const char* name;
  std::string key;
  const char* prefix;
  std::string local;  // "" when refused
};

class LocalRel : public ::testing::TestWithParam<KeyCase> {};

TEST_P(LocalRel, MapsOrRefuses) {
  const auto& c = GetParam();
  auto r = local_rel_from_key(c.key, c.prefix);
  if (c.local.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "invalid object key: " + c.key);
  } else {
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(*r, c.local);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalRel,
    ::testing::Values(KeyCase{"prefixed", "A/" + kId + "/v3/web.jpg", "A", kId + "/web.jpg"},
                      KeyCase{"bare_with_prefix", kId + "/v3/web.jpg", "A", kId + "/web.jpg"},
                      KeyCase{"bare", kId + "/v3/web.jpg", "", kId + "/web.jpg"},
                      KeyCase{"sub_folder", "A/" + kId + "/v3/sub/web.jpg", "A", ""},
                      KeyCase{"no_version", "A/" + kId + "/web.jpg", "A", ""},
                      KeyCase{"version_word", "A/" + kId + "/version3/web.jpg", "A", ""},
                      KeyCase{"v_only", "A/" + kId + "/v/web.jpg", "A", ""},
                      KeyCase{"bad_id", "A/../v3/web.jpg", "A", ""},
                      KeyCase{"dots", "A/" + kId + "/v3/a..jpg", "A", ""},
                      KeyCase{"backslash", "A/" + kId + "/v3/a\\b.jpg", "A", ""},
                      KeyCase{"empty_name", "A/" + kId + "/v3/", "A", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Keys, UploadableVariants) {
  for (const char* yes : {"thumb.jpg", "preview.jpg", "web.jpg", "original_jpg.jpg", "original.mov",
                          "original.", "video_1080.mp4", "original.JPG"})
    EXPECT_TRUE(is_uploadable_variant(yes)) << yes;
  for (const char* no :
       {"original.mov.tmp", "original.tmp", "Original.jpg", "THUMB.JPG", "video_1080.tmp.mp4",
        "_poster_frame.jpg", "_heic_converted.jpg", "web.tmp", "notes.txt", "video_.mp4"})
    EXPECT_FALSE(is_uploadable_variant(no)) << no;
}

TEST(Keys, ContentTypes) {
  EXPECT_EQ(content_type_for("a/b/original.JPG"), "image/jpeg");
  EXPECT_EQ(content_type_for("x.M2TS"), "video/mp2t");
  EXPECT_EQ(content_type_for("x.tar.gz"), "application/octet-stream");
  EXPECT_EQ(content_type_for("mov"), "video/quicktime");
  EXPECT_EQ(content_type_for("movie"), "application/octet-stream");
  EXPECT_EQ(content_type_for("v/video_360.mp4"), "video/mp4");
  EXPECT_EQ(content_type_for("a.heif"), "image/heif");
}

// Names that could not stay one segment of the request path are refused;
// older names that servers still accept pass.
TEST(Keys, BucketNames) {
  for (const std::string bad :
       {std::string(""), std::string("."), std::string(".."), std::string("own/../other"), std::string("a/b"),
        std::string("a\\b"), std::string("a..b"), std::string("a?list-type=2"), std::string("a#b"),
        std::string("a%2Fb"), std::string("a\nb"), std::string("a\tb"), std::string("a\x7f"),
        std::string("a\0b", 3)}) {
    auto r = check_bucket_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error_text(), "invalid bucket name: " + bad);
  }
  for (const char* good : {"a", "vantel-demo", "Legacy_Bucket", "my.bucket.name", "UPPER", "x--y",
                           "192.168.1.1", "a-very-long-legacy-bucket-name-that-passes-sixty-three-characters-by-far"})
    EXPECT_TRUE(check_bucket_name(good)) << good;
}

TEST(Keys, UnderPrefix) {
  const std::string p = "acct/" + kId + "/";
  EXPECT_TRUE(is_under_prefix(p + "v1/original.jpg", p));
  EXPECT_TRUE(is_under_prefix(p, p));  // a folder marker
  EXPECT_TRUE(is_under_prefix(p + "v1//x", p));
  EXPECT_TRUE(is_under_prefix("anything/at/all", ""));
  EXPECT_TRUE(is_under_prefix(p + "v1/a..b", p));
  for (const std::string out : {"someone-else/" + kId + "/v1/original.jpg", "acct/" + kId + "x/v1/a.jpg",
                                "acct/" + kId, std::string("../escape"), p + "../other/v1/a.jpg", p + "v1/..", p + "./a",
                                p + "v1/./a"})
    EXPECT_FALSE(is_under_prefix(out, p)) << out;
  EXPECT_FALSE(is_under_prefix("a/../b", ""));
}

}  // namespace
}  // namespace vantel::s3
