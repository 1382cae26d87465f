/*
 * Checks the fast resizer of packed RGB and the band-wise JPEG decoder against slower paths that
 * serve as the reference. A synthetic card goes through fast_resize and through libvips with the
 * matching kernel, and the results may differ by a mean of one level; the same card or JPEG
 * handled in bands must give the very bytes of the whole run. Other cases cover refusals: large
 * factors, missing lines, empty pictures and damaged data. Tests that use libvips call ensure_vips
 * first, and the fast path's on/off setting outlives the test that changes it.
 */
#include "imaging/fast_resize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/jpeg.hpp"
#include "imaging/jpeg_rows.hpp"
#include "imaging/variant_image.hpp"

namespace vantel {
namespace {

using imaging::FastKernel;
using imaging::Filter;
using imaging::RgbImage;

// A photo-like test card: smooth gradients, a sharp edge and fine stripes.
RgbImage card(int w, int h) {
  RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      // A card one pixel wide would divide by zero here, so its red is 0; otherwise red runs from
      // 0 at the left to 255 at x = w - 1.
      p[0] = static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
      p[1] = static_cast<std::uint8_t>(x < w / 2 ? 40 : 210);
      p[2] = static_cast<std::uint8_t>((y / 3) % 2 == 0 ? 30 : 220);
    }
  return img;
}

struct Diff {
  double mean = 0;
  int largest = 0;
};

// Reads width × height × 3 bytes of `a` from both pictures, so `b` must be at least that large.
// `a` must not be empty, as the mean divides by its size.
Diff compare(const RgbImage& a, const RgbImage& b) {
  const std::size_t n = static_cast<std::size_t>(a.width) * a.height * 3;
  double sum = 0;
  Diff d;
  for (std::size_t i = 0; i < n; ++i) {
    const int diff = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    sum += diff;
    d.largest = std::max(d.largest, diff);
  }
  d.mean = sum / static_cast<double>(n);
  return d;
}

RgbImage exact(const RgbImage& src, int w, int h, Filter filter) {
  auto view = imaging::wrap_rgb(src);
  EXPECT_TRUE(view) << view.error_text();
  auto resized = imaging::resize_to(*view, w, h, filter);
  EXPECT_TRUE(resized) << resized.error_text();
  auto out = imaging::render_rgb(*resized);
  EXPECT_TRUE(out) << out.error_text();
  return out ? *out : RgbImage{};
}

struct ResizeCase {
  int sw, sh, dw, dh;
  FastKernel kernel;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ResizeCase& c, std::ostream* os) {
  *os << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
}

class FastResize : public ::testing::TestWithParam<ResizeCase> {};

// The exact size asked, and the pixels of libvips' exact resize with the
// same kernel within rounding (the variants' goal: a mean of 1 level).
TEST_P(FastResize, ExactSizeAndTheExactResizesPixels) {
  const auto& c = GetParam();
  ASSERT_TRUE(imaging::ensure_vips());
  const RgbImage src = card(c.sw, c.sh);
  RgbImage out;
  auto done = imaging::fast_resize(src, c.dw, c.dh, c.kernel, out);
  ASSERT_TRUE(done) << done.error_text();
  ASSERT_EQ(out.width, c.dw);
  ASSERT_EQ(out.height, c.dh);
  ASSERT_GE(out.pixels.size(), static_cast<std::size_t>(c.dw) * c.dh * 3);
  // Bilinear and triangle name the same kernel; a reference made with another one would measure
  // the difference between filters, not rounding.
  const Diff d = compare(out, exact(src, c.dw, c.dh, c.kernel == FastKernel::kBilinear ? Filter::kTriangle
                                                                                       : Filter::kCatmullRom));
  EXPECT_LE(d.mean, 1.0) << "largest " << d.largest;
}

// Heights follow the aspect ratio, cut down: 2000 × 2048 / 3000 = 1365.3 gives 1365. 301 to 300
// tests a factor close to 1, and the last two cases have a single line or column.
INSTANTIATE_TEST_SUITE_P(
    Table, FastResize,
    ::testing::Values(ResizeCase{3000, 2000, 2048, 1365, FastKernel::kCatmullRom},
                      ResizeCase{2048, 1365, 1600, 1066, FastKernel::kCatmullRom},
                      ResizeCase{750, 500, 300, 200, FastKernel::kBilinear},
                      ResizeCase{301, 200, 300, 199, FastKernel::kBilinear},
                      ResizeCase{1365, 2048, 1066, 1600, FastKernel::kCatmullRom},
                      ResizeCase{3000, 1, 300, 1, FastKernel::kBilinear},
                      ResizeCase{1, 3000, 1, 300, FastKernel::kBilinear}),
    [](const auto& info) {
      // Names must be unique in the suite and hold letters, digits and '_' alone. The kernel is
      // not part of them, so two cases with equal sizes would clash.
      const auto& c = info.param;
      return std::to_string(c.sw) + "x" + std::to_string(c.sh) + "_to_" + std::to_string(c.dw) + "x" +
             std::to_string(c.dh);
    });

// Images of a few pixels still get exactly the size asked (their pixels
// are mostly edge, where resizers differ).
TEST(FastResize, TinyImagesKeepTheExactSize) {
  for (const auto& c : {ResizeCase{5, 3, 2, 1, FastKernel::kCatmullRom}, ResizeCase{2, 2, 1, 1, FastKernel::kBilinear},
                        ResizeCase{3, 1, 1, 1, FastKernel::kCatmullRom}, ResizeCase{1, 2, 1, 1, FastKernel::kBilinear}}) {
    RgbImage out;
    auto done = imaging::fast_resize(card(c.sw, c.sh), c.dw, c.dh, c.kernel, out);
    ASSERT_TRUE(done) << done.error_text();
    EXPECT_EQ(out.width, c.dw);
    EXPECT_EQ(out.height, c.dh);
  }
}

// Fed in bands of any height, the resize writes the same bytes as in one go.
TEST(FastResizer, BandsOfAnyHeightGiveTheSameImage) {
  const RgbImage src = card(1200, 900);
  RgbImage whole;
  ASSERT_TRUE(imaging::fast_resize(src, 700, 525, FastKernel::kCatmullRom, whole));
  // 900 lines leave a last band of 4 for heights 7 and 16, and of 1 for 899.
  for (int band : {1, 7, 16, 899}) {
    RgbImage out;
    imaging::FastResizer resizer;
    ASSERT_TRUE(resizer.start(1200, 900, 700, 525, FastKernel::kCatmullRom, out));
    const std::size_t line = 1200 * 3;
    for (int y = 0; y < 900; y += band) {
      const int n = std::min(band, 900 - y);
      // The copy dies at the end of each round, so the resizer can't lean on an earlier band's
      // memory. kMargin spare bytes follow the lines.
      std::vector<std::uint8_t> copy(line * n + imaging::FastResizer::kMargin);
      std::copy_n(src.pixels.data() + line * y, line * n, copy.data());
      ASSERT_TRUE(resizer.push(copy.data(), n));
    }
    ASSERT_TRUE(resizer.finish());
    ASSERT_EQ(out.width, 700);
    ASSERT_EQ(out.height, 525);
    EXPECT_TRUE(std::equal(whole.pixels.begin(), whole.pixels.begin() + 700 * 525 * 3, out.pixels.begin()))
        << "band " << band;
  }
}

// Factors beyond 32 are refused (the scaler's filters would pass 256 taps,
// where it writes out of bounds): resize_to_fit then takes libvips.
TEST(FastResizer, LargeFactorsAreLeftToTheExactResize) {
  ASSERT_TRUE(imaging::ensure_vips());
  RgbImage out;
  // 70000 / 300 is about 233. Below, 6600 / 200 = 33 is refused although the width keeps its size,
  // while 9600 / 300 and 64 / 2 are exactly 32 and pass.
  EXPECT_EQ(imaging::fast_resize(card(70000, 4), 300, 1, FastKernel::kBilinear, out).error_text(),
            "fast resize: a factor above 32");
  EXPECT_FALSE(imaging::fast_resize(card(300, 6600), 300, 200, FastKernel::kCatmullRom, out));
  EXPECT_TRUE(imaging::fast_resize(card(9600, 64), 300, 2, FastKernel::kCatmullRom, out));
  RgbImage wide = card(70000, 4), fitted;
  auto r = imaging::resize_to_fit(wide, 300, Filter::kTriangle, fitted);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(fitted.width, 300);
  // 4 × 300 / 70000 would round to 0; the height has to stay at least 1.
  EXPECT_EQ(fitted.height, 1);
}

TEST(FastResizer, TooFewLinesFails) {
  RgbImage out;
  imaging::FastResizer resizer;
  ASSERT_TRUE(resizer.start(64, 64, 32, 32, FastKernel::kBilinear, out));
  std::vector<std::uint8_t> lines(64 * 3 * 10 + imaging::FastResizer::kMargin);
  ASSERT_TRUE(resizer.push(lines.data(), 10));
  // start() announced 64 lines and 10 came, so the error shows at finish() and not at push().
  EXPECT_EQ(resizer.finish().error_text(), "fast resize: the scaler stopped early");
  RgbImage empty{0, 0, {}};
  EXPECT_FALSE(imaging::fast_resize(empty, 10, 10, FastKernel::kBilinear, out));
}

// Turned off, every resize of packed RGB takes libvips' exact resize.
TEST(FastResizer, TurnedOffTheExactResizeAnswers) {
  ASSERT_TRUE(imaging::ensure_vips());
  RgbImage src = card(900, 600);
  RgbImage into;
  imaging::set_fast_resize_enabled(false);
  auto fitted = imaging::resize_to_fit(src, 300, Filter::kTriangle, into);
  // Comes before the next ASSERT, which on failure would leave the test with the fast path still
  // off for later tests in the process.
  imaging::set_fast_resize_enabled(true);
  ASSERT_TRUE(fitted) << fitted.error_text();
  ASSERT_EQ(*fitted, &into);
  const RgbImage want = exact(src, 300, 200, Filter::kTriangle);
  EXPECT_EQ(compare(into, want).largest, 0);
  // An image that fits already is answered as it is.
  auto same = imaging::resize_to_fit(src, 900, Filter::kCatmullRom, into);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, &src);
}

// The band decoder runs the same decoder with the same settings as
// TurboJPEG's whole decode: the same bytes at every scale.
TEST(JpegBands, SamePixelsAsTheWholeDecode) {
  // Neither side is a multiple of 8, so the scaled sizes need rounding up: at 1/8, 1001 × 667
  // becomes 126 × 84.
  auto jpeg = imaging::jpeg_encode(card(1001, 667), 90);
  ASSERT_TRUE(jpeg);
  for (int denom : {1, 2, 4, 8}) {
    auto whole = imaging::jpeg_decode(*jpeg, 1, denom);
    ASSERT_TRUE(whole) << whole.error_text();
    std::vector<std::uint8_t> rows;
    int w = 0, h = 0;
    // The first callback must come before any rows, because the second takes its line length from
    // `w`. Rows are appended as they arrive, so equality with the whole decode also proves their
    // order from top to bottom.
    const imaging::JpegBands bands{[&](int bw, int bh) -> core::Result<void> {
                                     w = bw;
                                     h = bh;
                                     return {};
                                   },
                                   [&](const std::uint8_t* p, int n) -> core::Result<void> {
                                     rows.insert(rows.end(), p, p + static_cast<std::size_t>(w) * 3 * n);
                                     return {};
                                   }};
    ASSERT_TRUE(imaging::jpeg_decode_bands(*jpeg, 1, denom, 64, bands)) << denom;
    EXPECT_EQ(w, whole->width);
    EXPECT_EQ(h, whole->height);
    EXPECT_EQ(rows, whole->pixels) << "scale 1/" << denom;
  }
}

// Damaged data fail the band decode (the writer then decodes whole, whose
// rules and texts apply).
TEST(JpegBands, DamagedDataFail) {
  auto jpeg = imaging::jpeg_encode(card(640, 480), 90);
  ASSERT_TRUE(jpeg);
  const imaging::JpegBands ignore{[](int, int) -> core::Result<void> { return {}; },
                                  [](const std::uint8_t*, int) -> core::Result<void> { return {}; }};
  // The first half of the file keeps the header, so the error has to come from the missing picture
  // data.
  std::vector<std::uint8_t> cut(jpeg->begin(), jpeg->begin() + static_cast<long>(jpeg->size() / 2));
  auto r = imaging::jpeg_decode_bands(cut, 1, 1, 64, ignore);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text().rfind("TurboJPEG error: ", 0), 0u) << r.error_text();
  std::vector<std::uint8_t> junk = {0xFF, 0xD8, 'n', 'o', 't'};
  EXPECT_FALSE(imaging::jpeg_decode_bands(junk, 1, 1, 64, ignore));
}

}  // namespace
}  // namespace vantel
