// Fixtures of the variant writer's tests: media ids, gradients, JPEGs with
// an EXIF orientation, files saved by libvips, a JPEG's size and pixels read
// back, and the arguments of a generate_variants call.
#pragma once

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "imaging/variant_writer.hpp"

namespace vantel::test::variants {

inline constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* kC = "9b2e4a1c-3f5d-4e6a-8b7c-1d2e3f4a5b6c";

// Red grows to the right, green grows downwards.
inline imaging::RgbImage gradient(int w, int h) {
  imaging::RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      p[0] = static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
      p[1] = static_cast<std::uint8_t>(h > 1 ? y * 255 / (h - 1) : 0);
      p[2] = 128;
    }
  return img;
}

// An APP1 block holding only IFD0 with Orientation (SHORT).
inline std::vector<std::uint8_t> exif_orientation(std::uint16_t value) {
  std::vector<std::uint8_t> tiff = {'I', 'I', 0x2A, 0, 8, 0, 0, 0,  // header, IFD0 at 8
                                    1, 0,                           // one entry
                                    0x12, 0x01, 3, 0, 1, 0, 0, 0,   // 0x0112, SHORT, count 1
                                    static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8), 0,
                                    0, 0, 0, 0, 0};  // no next IFD
  std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  const std::size_t len = app1.size() - 2;
  app1[2] = static_cast<std::uint8_t>(len >> 8);
  app1[3] = static_cast<std::uint8_t>(len & 0xFF);
  return app1;
}

inline void write_jpeg(const std::filesystem::path& p, const imaging::RgbImage& img,
                       std::uint16_t orientation = 0) {
  auto bytes = imaging::jpeg_encode(img, 90);
  ASSERT_TRUE(bytes) << bytes.error_text();
  if (orientation != 0) {
    auto app1 = exif_orientation(orientation);
    bytes->insert(bytes->begin() + 2, app1.begin(), app1.end());
  }
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(imaging::write_file_atomic(std::filesystem::path(p.string() + ".part"), p, *bytes));
}

// Saves a libvips image with the saver named by the path's extension.
inline void write_vips(const std::filesystem::path& p, VipsImage* img) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_EQ(vips_image_write_to_file(img, p.c_str(), nullptr), 0) << vips_error_buffer();
}

struct Size {
  int w = 0, h = 0;
  bool operator==(const Size&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.w << "x" << s.h; }

inline Size jpeg_size(const std::filesystem::path& p) {
  auto bytes = imaging::read_file(p);
  if (!bytes) return {};
  auto h = imaging::jpeg_header(*bytes);
  return h ? Size{h->width, h->height} : Size{};
}

inline imaging::RgbImage decode(const std::filesystem::path& p) {
  auto bytes = imaging::read_file(p);
  EXPECT_TRUE(bytes) << p;
  auto img = imaging::jpeg_decode(*bytes);
  EXPECT_TRUE(img) << img.error_text();
  return img ? *img : imaging::RgbImage{};
}

inline std::array<int, 3> pixel(const imaging::RgbImage& img, int x, int y) {
  const auto* p = img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * 3;
  return {p[0], p[1], p[2]};
}

inline bool near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tol) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tol) return false;
  return true;
}

inline core::Json call_args(const std::filesystem::path& root, std::vector<std::string> ids) {
  return core::Json{{"uuids", ids}, {"destDir", root.string()}};
}

}  // namespace vantel::test::variants
