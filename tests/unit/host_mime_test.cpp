/*
 * Checks that mime_type chooses a content type from the extension of a path, with one table run by
 * a single parameterised test.
 */
#include <gtest/gtest.h>

#include "host/mime.hpp"

namespace vantel::host {
namespace {

struct MimeCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  const char* name;
  const char* path;
  const char* type;
};

class MimeTest : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeTest, ByExtension) { EXPECT_EQ(mime_type(GetParam().path), GetParam().type); }

// The upper-case rows show that case is ignored. A dot counts only in the last component and not
// as its first character, so /dir.js/file and /dir.d/.hidden both have no extension. Those, like
// an unknown extension, fall back to application/octet-stream rather than an error. The text types
// also carry their charset.
INSTANTIATE_TEST_SUITE_P(
    Files, MimeTest,
    ::testing::Values(MimeCase{"html", "/index.html", "text/html; charset=utf-8"},
                      MimeCase{"js", "/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
                      MimeCase{"css", "/assets/index-3f2a.css", "text/css; charset=utf-8"},
                      MimeCase{"svg", "/favicon.svg", "image/svg+xml"},
                      MimeCase{"ttf", "/fonts/Inter-Bold.ttf", "font/ttf"},
                      MimeCase{"json", "/config.json", "application/json"},
                      MimeCase{"jpg_upper", "/lib/IMG_0001.JPG", "image/jpeg"},
                      MimeCase{"jpeg", "/a.jpeg", "image/jpeg"},
                      MimeCase{"png", "/a.png", "image/png"},
                      MimeCase{"webp", "/a.webp", "image/webp"},
                      MimeCase{"heic", "/a.HEIC", "image/heic"},
                      MimeCase{"mp4", "/v/web_1080.mp4", "video/mp4"},
                      MimeCase{"mov", "/v/clip.MOV", "video/quicktime"},
                      MimeCase{"webm", "/v/a.webm", "video/webm"},
                      MimeCase{"woff2", "/f.woff2", "font/woff2"},
                      MimeCase{"unknown", "/a.xyz", "application/octet-stream"},
                      MimeCase{"no_extension", "/README", "application/octet-stream"},
                      MimeCase{"dot_file", "/dir.d/.hidden", "application/octet-stream"},
                      MimeCase{"dot_in_folder", "/dir.js/file", "application/octet-stream"}),
    [](const ::testing::TestParamInfo<MimeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantel::host
