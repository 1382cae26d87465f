// What bounds the variant writer's memory: sizes declared past the pixel
// limit fail before any decode, sources past the streaming size are read a
// few rows at a time and give the same variants, wide sources skip the JPEG
// copy, and items share one decode budget.
#include <gtest/gtest.h>
#include <malloc.h>
#include <vips/vips.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count (its header ships with clang, not gcc).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/decode_budget.hpp"
#include "imaging/fast_resize.hpp"
#include "imaging/pixel_limit.hpp"
#include "imaging/variant_writer.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "unit/variant_fixtures.hpp"

namespace vantel {
namespace {

namespace fs = std::filesystem;
using core::Json;
using imaging::RgbImage;
using test::TempDir;
using namespace test::variants;

// ------------------------------------------------- declared huge sizes

constexpr const char* kTooLarge = "Image too large to decode: 60000x60000 pixels (limit 1000000000 pixels)";

// A real 16 x 16 JPEG whose frame header then claims `side` x `side`
// (TurboJPEG itself stops at 65500).
std::vector<std::uint8_t> jpeg_claiming_huge_size(std::uint16_t side = 60000) {
  auto bytes = imaging::jpeg_encode(gradient(16, 16), 90);
  EXPECT_TRUE(bytes);
  std::vector<std::uint8_t> b = bytes ? *bytes : std::vector<std::uint8_t>{};
  for (std::size_t i = 2; i + 9 < b.size();) {
    if (b[i] != 0xFF) break;
    const std::uint8_t marker = b[i + 1];
    if (marker == 0xC0 || marker == 0xC2) {
      for (std::size_t k : {i + 5, i + 7}) b[k] = static_cast<std::uint8_t>(side >> 8);  // height, width
      for (std::size_t k : {i + 6, i + 8}) b[k] = static_cast<std::uint8_t>(side & 0xFF);
      return b;
    }
    i += 2 + (static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3]);
  }
  ADD_FAILURE() << "no frame header";
  return b;
}

std::uint32_t crc32(const std::vector<std::uint8_t>& data, std::size_t from) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < data.size(); ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put_chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& body) {
  const auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(v >> s));
  };
  be32(static_cast<std::uint32_t>(body.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), body.begin(), body.end());
  be32(crc32(png, start));
}

// 70 bytes: a PNG header declaring 60000 x 60000 RGB, with a token IDAT.
std::vector<std::uint8_t> png_claiming_huge_size() {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  put_chunk(png, "IHDR", {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 2, 0, 0, 0});
  put_chunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  put_chunk(png, "IEND", {});
  return png;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(imaging::write_file_atomic(fs::path(p.string() + ".part"), p, bytes));
}

TEST(HugeDeclaredSize, JpegFailsBeforeDecoding) {
  TempDir root;
  write_bytes(root / kA / "original.jpg", jpeg_claiming_huge_size());
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), kTooLarge);
  EXPECT_FALSE(fs::exists(root / kA / "thumb.jpg"));
  auto direct = imaging::jpeg_decode(jpeg_claiming_huge_size(), 1, 8);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error_text(), kTooLarge);
}

TEST(HugeDeclaredSize, PngFailsBeforeDecoding) {
  TempDir root;
  write_bytes(root / kA / "original.png", png_claiming_huge_size());
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), kTooLarge);
  EXPECT_FALSE(fs::exists(root / kA / "thumb.jpg"));
}

TEST(HugeDeclaredSize, VideoPosterFromAHugePreviewFails) {
  TempDir root;
  test::write_text(root / kA / "original.mp4", "not read: the preview is the poster's source");
  write_bytes(root / kA / "preview.jpg", jpeg_claiming_huge_size());
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), kTooLarge);
  EXPECT_FALSE(fs::exists(root / kA / "thumb.jpg"));
}

// A header read that failed halfway used to leave the thread's TurboJPEG
// handle mid-file: every later JPEG on that worker failed ("two SOI markers").
TEST(HugeDeclaredSize, AFailedHeaderLeavesLaterJpegsDecodable) {
  auto refused = imaging::jpeg_header(jpeg_claiming_huge_size(65535));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_text(), "TurboJPEG error: Maximum supported image dimension is 65500 pixels");
  auto good = imaging::jpeg_encode(gradient(32, 16), 90);
  ASSERT_TRUE(good);
  auto decoded = imaging::jpeg_decode(*good, 1, 1);
  ASSERT_TRUE(decoded) << decoded.error_text();
  EXPECT_EQ(decoded->width, 32);
  EXPECT_EQ(decoded->height, 16);
}

TEST(HugeDeclaredSize, CapIsOneGigapixel) {
  EXPECT_TRUE(imaging::check_decode_size(40000, 25000));
  EXPECT_EQ(imaging::check_decode_size(40000, 25001).error_text(),
            "Image too large to decode: 40000x25001 pixels (limit 1000000000 pixels)");
  EXPECT_EQ(imaging::check_decode_size(std::int64_t{1} << 40, std::int64_t{1} << 40).error_text(),
            "Image too large to decode: 1099511627776x1099511627776 pixels (limit 1000000000 pixels)");
}

// ------------------------------------------------------ streamed decodes

// The most heap the process held at once while `work` ran, above what it
// held before, sampled every millisecond (a whole decoded image is held far
// longer than that). libvips' pixels and ours both come from malloc.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();  // mallinfo2 is glibc's heap, not the sanitizer's
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

std::size_t heap_peak_during(const std::function<void()>& work) {
  const std::size_t before = heap_in_use();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{before};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max<std::size_t>(peak, heap_in_use());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  done = true;
  sampler.join();
  return peak - before;
}

enum class SourceKind { kRgb, kGrey16, kRgba };

// Sources above the streaming size, scaled down: the limit is lowered to
// 1 MiB, so images of a few megapixels are streamed.
class Streamed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(imaging::ensure_vips());
    saved_ = imaging::decode_limits();
    saved_memory_ = imaging::decode_memory_limit();
  }
  void TearDown() override {
    imaging::set_decode_limits(saved_);
    imaging::set_decode_memory_limit(saved_memory_);
  }
  void stream() { imaging::set_decode_limits({saved_.budget_bytes, 1 << 20}); }
  void whole() { imaging::set_decode_limits(saved_); }
  // An item holding `name`, a gradient of w × h of the given kind, with an
  // EXIF orientation when not 1. `name` may carry the saver's options
  // ("original.tif[tile]"): the file is saved without them.
  void source(const fs::path& item, const std::string& name, int w, int h, int orientation = 1,
              SourceKind kind = SourceKind::kRgb) {
    const RgbImage src = gradient(w, h);
    VipsImage* img = vips_image_new_from_memory(src.pixels.data(), src.pixels.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    imaging::VipsRef ref(img);
    if (kind == SourceKind::kGrey16) {
      VipsImage *band = nullptr, *wide = nullptr;
      ASSERT_EQ(vips_extract_band(img, &band, 0, nullptr), 0);
      imaging::VipsRef held_band(band);
      ASSERT_EQ(vips_linear1(band, &wide, 257.0, 0.0, "uchar", FALSE, nullptr), 0);
      imaging::VipsRef held_wide(wide);
      VipsImage* grey = nullptr;
      ASSERT_EQ(vips_cast_ushort(wide, &grey, nullptr), 0);
      grey->Type = VIPS_INTERPRETATION_GREY16;
      ref = imaging::VipsRef(grey);
    } else if (kind == SourceKind::kRgba) {
      VipsImage* with_alpha = nullptr;
      ASSERT_EQ(vips_bandjoin_const1(img, &with_alpha, 200.0, nullptr), 0);
      ref = imaging::VipsRef(with_alpha);
    }
    if (orientation != 1) vips_image_set_int(ref.get(), VIPS_META_ORIENTATION, orientation);
    write_vips(item / name, ref.get());
  }
  // Mean absolute difference of two decoded JPEGs of the same size.
  static double difference(const fs::path& a, const fs::path& b) {
    const RgbImage x = decode(a), y = decode(b);
    EXPECT_EQ(Size(x.width, x.height), Size(y.width, y.height)) << a;
    if (x.pixels.size() != y.pixels.size() || x.pixels.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < x.pixels.size(); ++i) sum += std::abs(int(x.pixels[i]) - int(y.pixels[i]));
    return sum / static_cast<double>(x.pixels.size());
  }

  imaging::DecodeLimits saved_;
  std::uint64_t saved_memory_ = 0;
};

// A test name from a file name with options: "original.tif[tile]" → "tif_tile".
std::string name_of(std::string file) {
  file = file.substr(file.find('.') + 1);
  for (char& c : file)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  while (!file.empty() && file.back() == '_') file.pop_back();
  return file;
}

struct FormatCase {
  const char* file;
  // The most a streamed pass may hold, in sixths of the whole decode.
  std::size_t sixths;
};

class StreamedFormat : public Streamed, public ::testing::WithParamInterface<FormatCase> {};

// PNG rows (or an interlaced PNG's passes) by libpng, TIFF strips, rows and
// tiles by libtiff.
TEST_P(StreamedFormat, HoldsAFewLinesNotTheWholeImage) {
  const auto& c = GetParam();
  TempDir root;
  // Memory of a streamed pass grows with the width, a whole decode with the
  // area: a tall image shows the difference best.
  source(root / kA, c.file, 4000, 9000);
  source(root / kB, c.file, 4000, 9000);
  constexpr std::size_t kDecoded = 4000u * 9000u * 3u;
  whole();
  const std::size_t in_memory = heap_peak_during([&] { ASSERT_TRUE(imaging::generate_variants(kA, root.path(), nullptr)); });
  stream();
  const std::size_t streamed = heap_peak_during([&] { ASSERT_TRUE(imaging::generate_variants(kB, root.path(), nullptr)); });
  EXPECT_GE(in_memory, kDecoded);  // the measure sees a whole decode
  EXPECT_LT(streamed, kDecoded / 6 * c.sixths) << "streamed peak " << streamed << " bytes";
  for (const char* f : {"thumb.jpg", "preview.jpg", "web.jpg", "original_jpg.jpg"})
    EXPECT_FALSE(fs::exists(root / kB / (std::string(f, std::strlen(f) - 3) + "tmp"))) << f;
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamedFormat,
                         ::testing::Values(FormatCase{"original.png", 2},
                                           // Every pass reaches every cell row: the sums of the
                                           // whole shrunk preview (1333 x 3000) are held, 16 bytes
                                           // a cell with its pixels, whatever the source's size.
                                           FormatCase{"original.png[interlace]", 5}, FormatCase{"original.tif", 2},
                                           FormatCase{"original.tif[tile,tile_width=256,tile_height=256]", 2},
                                           FormatCase{"original.tif[compression=deflate,tile_height=2048]", 2}),
                         [](const auto& info) { return name_of(info.param.file); });

// A JPEG (below the streaming size) is decoded band by band into the
// resizers and encoders: it holds its file and a few lines, where the same
// item through the exact resize (the fast resizer off) holds the decode.
TEST_F(Streamed, JpegHoldsItsFileAndAFewLines) {
  TempDir root;
  // Its long side under 4096: the large decode is at full scale.
  write_jpeg(root / kA / "original.jpg", gradient(4000, 4000));
  write_jpeg(root / kB / "original.jpg", gradient(4000, 4000));
  constexpr std::size_t kDecoded = 4000u * 4000u * 3u;
  imaging::set_fast_resize_enabled(false);
  const std::size_t whole = heap_peak_during([&] { ASSERT_TRUE(imaging::generate_variants(kA, root.path(), nullptr)); });
  imaging::set_fast_resize_enabled(true);
  const std::size_t bands = heap_peak_during([&] { ASSERT_TRUE(imaging::generate_variants(kB, root.path(), nullptr)); });
  EXPECT_GE(whole, kDecoded);  // the measure sees a whole decode
  EXPECT_LT(bands, kDecoded / 8) << "peak " << bands << " bytes";
}

// Wider or taller than a JPEG can be (65,500 pixels a side) and under the
// pixel cap: the scaled variants are written, within a few rows of memory
// when streamed, and the full-size copy fails at once, before any decode.
struct WideCase {
  const char* name;
  int w, h;
  bool streamed;
  Size thumb, preview, web;
  const char* file = "original.png";
};

class WideSource : public Streamed, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideSource, ScaledVariantsAndNoJpegCopy) {
  const auto& c = GetParam();
  TempDir root;
  source(root / kA, c.file, c.w, c.h);
  if (c.streamed) stream();
  std::optional<core::Result<void>> done;
  const std::size_t peak = heap_peak_during([&] { done = imaging::generate_variants(kA, root.path(), nullptr); });
  ASSERT_FALSE(*done);
  EXPECT_EQ(done->error_text(), "Image too large for a JPEG copy: " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                    " pixels (limit 65500 pixels a side)");
  EXPECT_EQ(jpeg_size(root / kA / "thumb.jpg"), c.thumb);
  EXPECT_EQ(jpeg_size(root / kA / "preview.jpg"), c.preview);
  EXPECT_EQ(jpeg_size(root / kA / "web.jpg"), c.web);
  EXPECT_FALSE(fs::exists(root / kA / "original_jpg.jpg"));
  EXPECT_FALSE(fs::exists(root / kA / "original_jpg.tmp"));
  const std::size_t decoded = static_cast<std::size_t>(c.w) * c.h * 3;
  if (c.streamed) {
    EXPECT_LT(peak, decoded / 4) << "peak " << peak << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WideSource,
    ::testing::Values(WideCase{"wide_streamed", 70000, 60, true, {300, 1}, {2048, 1}, {1600, 1}},
                      WideCase{"wide_interlaced_streamed", 70000, 60, true, {300, 1}, {2048, 1}, {1600, 1},
                               "original.png[interlace]"},
                      WideCase{"wide_tiled_tiff_streamed", 70000, 60, true, {300, 1}, {2048, 1}, {1600, 1},
                               "original.tif[tile,tile_width=256,tile_height=256]"},
                      WideCase{"tall_streamed", 40, 70000, true, {1, 300}, {1, 2048}, {1, 1600}},
                      WideCase{"wide_in_memory", 70000, 40, false, {300, 1}, {2048, 1}, {1600, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StreamCase {
  const char* name;
  const char* file;
  int w, h, orientation;
  Size thumb, preview, web, original;
  SourceKind kind = SourceKind::kRgb;
};

class StreamedSameVariants : public Streamed, public ::testing::WithParamInterface<StreamCase> {};

// The streamed variants are the whole decode's, within a small rounding of
// the resampling and of the JPEG encoder, for every orientation path.
TEST_P(StreamedSameVariants, AsTheWholeDecode) {
  const auto& c = GetParam();
  TempDir root;
  source(root / kA, c.file, c.w, c.h, c.orientation, c.kind);
  source(root / kB, c.file, c.w, c.h, c.orientation, c.kind);
  whole();
  ASSERT_TRUE(imaging::generate_variants(kA, root.path(), nullptr));
  stream();
  auto done = imaging::generate_variants(kB, root.path(), nullptr);
  ASSERT_TRUE(done) << done.error_text();
  const std::vector<std::pair<const char*, Size>> files = {
      {"thumb.jpg", c.thumb}, {"preview.jpg", c.preview}, {"web.jpg", c.web}, {"original_jpg.jpg", c.original}};
  for (const auto& [f, size] : files) {
    EXPECT_EQ(jpeg_size(root / kB / f), size) << f;
    EXPECT_LT(difference(root / kA / f, root / kB / f), 2.0) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamedSameVariants,
    ::testing::Values(StreamCase{"png", "original.png", 3000, 2000, 1, {300, 200}, {2048, 1365}, {1600, 1066}, {3000, 2000}},
                      StreamCase{"tiff_mirrored", "original.tif", 3000, 2000, 2, {300, 200}, {2048, 1365}, {1600, 1066},
                                 {3000, 2000}},
                      StreamCase{"tiff_turned_180", "original.tif", 3000, 2000, 3, {300, 200}, {2048, 1365},
                                 {1600, 1066}, {3000, 2000}},
                      StreamCase{"tiff_turned_90", "original.tif", 3000, 2000, 6, {200, 300}, {1365, 2048},
                                 {1066, 1600}, {2000, 3000}},
                      StreamCase{"tiff_turned_270_mirrored", "original.tif", 2000, 3000, 7, {300, 200},
                                 {2048, 1365}, {1600, 1066}, {3000, 2000}},
                      StreamCase{"webp_portrait", "original.webp", 1000, 2500, 1, {120, 300}, {819, 2048},
                                 {639, 1600}, {1000, 2500}},
                      // Each pass of the file into the cell sums; the copy put together row by row.
                      StreamCase{"png_interlaced", "original.png[interlace]", 3000, 2000, 1, {300, 200},
                                 {2048, 1365}, {1600, 1066}, {3000, 2000}},
                      StreamCase{"png_interlaced_grey16", "original.png[interlace,bitdepth=16]", 2001, 1203, 1,
                                 {300, 180}, {2001, 1203}, {1600, 961}, {2001, 1203}, SourceKind::kGrey16},
                      StreamCase{"png_rgba", "original.png", 3000, 2000, 1, {300, 200}, {2048, 1365},
                                 {1600, 1066}, {3000, 2000}, SourceKind::kRgba},
                      // Tiles into the sums, rows of tiles for the copy (through a file when turned).
                      StreamCase{"tiff_tiles", "original.tif[tile,tile_width=256,tile_height=256]", 3000, 2000, 1,
                                 {300, 200}, {2048, 1365}, {1600, 1066}, {3000, 2000}},
                      StreamCase{"tiff_tiles_turned_90", "original.tif[tile,tile_width=128,tile_height=64]", 3000,
                                 2000, 6, {200, 300}, {1365, 2048}, {1066, 1600}, {2000, 3000}},
                      StreamCase{"tiff_tiles_deflate_rgba", "original.tif[tile,compression=deflate]", 2000, 3000,
                                 1, {200, 300}, {1365, 2048}, {1066, 1600}, {2000, 3000}, SourceKind::kRgba},
                      StreamCase{"tiff_lzw_grey16", "original.tif[compression=lzw]", 3000, 2000, 1, {300, 200},
                                 {2048, 1365}, {1600, 1066}, {3000, 2000}, SourceKind::kGrey16},
                      // One strip of 18 MB decoded: read a row at a time.
                      StreamCase{"tiff_one_large_strip", "original.tif[compression=deflate,tile_height=2000]", 3000,
                                 2000, 3, {300, 200}, {2048, 1365}, {1600, 1066}, {3000, 2000}},
                      StreamCase{"tiff_jpeg", "original.tif[compression=jpeg,Q=95]", 3000, 2000, 1, {300, 200},
                                 {2048, 1365}, {1600, 1066}, {3000, 2000}},
                      // libwebp's incremental decoder, alpha dropped.
                      StreamCase{"webp_lossless", "original.webp[lossless]", 2500, 1000, 1, {300, 120},
                                 {2048, 819}, {1600, 639}, {2500, 1000}},
                      StreamCase{"webp_alpha_turned_90", "original.webp", 2500, 1000, 6, {120, 300}, {819, 2048},
                                 {639, 1600}, {1000, 2500}, SourceKind::kRgba}),
    [](const auto& info) { return std::string(info.param.name); });

// A source whose decoder would hold more than the memory limit fails at
// once, before the decoder allocates: for the scaled variants (nothing
// written), or only for the full-size copy (the scaled variants stay).
struct LimitCase {
  const char* name;
  const char* file;
  int w, h;
  std::uint64_t limit;
  std::string error;
  bool scaled_written;
  // What opening the file's header takes (libvips' WebP loader reserves
  // its RGBA canvas there, never touched for a still image).
  std::size_t header_bytes = 0;
};

class PastTheMemoryLimit : public Streamed, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(PastTheMemoryLimit, FailsAtOnce) {
  const auto& c = GetParam();
  TempDir root;
  source(root / kA, c.file, c.w, c.h);
  stream();
  imaging::set_decode_memory_limit(c.limit);
  std::optional<core::Result<void>> done;
  const std::size_t peak = heap_peak_during([&] { done = imaging::generate_variants(kA, root.path(), nullptr); });
  ASSERT_FALSE(*done);
  EXPECT_EQ(done->error_text(), c.error);
  EXPECT_FALSE(fs::exists(root / kA / "original_jpg.jpg"));
  EXPECT_FALSE(fs::exists(root / kA / "original_jpg.tmp"));
  for (const char* f : {"thumb.jpg", "preview.jpg", "web.jpg"}) EXPECT_EQ(fs::exists(root / kA / f), c.scaled_written) << f;
  if (!c.scaled_written) {
    EXPECT_LT(peak, c.header_bytes + (1u << 20)) << "peak " << peak << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PastTheMemoryLimit,
    ::testing::Values(
        // 6,128,000 bytes of rows and 8,000,000 of 32-bit pixels.
        LimitCase{"lossless_webp", "original.webp[lossless]", 2000, 1000, 4'000'000,
                  "Image too large to decode as a lossless WebP: 2000x1000 pixels (needs 15 MB of memory, limit 4 MB)",
                  false, 2000 * 1000 * 4},
        // Its frame as RGBA.
        LimitCase{"gif", "original.gif", 2000, 1000, 4'000'000,
                  "Image too large to decode as a GIF: 2000x1000 pixels (needs 8 MB of memory, limit 4 MB)", false},
        // Every coefficient kept, by whole MCUs: 4,032,000 bytes of luma, 1,008,000 a chroma plane.
        LimitCase{"progressive_jpeg", "original.jpe[interlace]", 2000, 1000, 4'000'000,
                  "Image too large to decode as a progressive JPEG: 2000x1000 pixels (needs 7 MB of memory, limit 4 MB)",
                  false},
        // Tile by tile for the scaled variants; a row of tiles and a tile for the copy.
        LimitCase{"tiled_tiff_copy", "original.tif[tile,tile_width=256,tile_height=256]", 4000, 3000, 2'000'000,
                  "Image too large for a JPEG copy: 4000x3000 pixels as a TIFF of 256x256 tiles (needs 4 MB of "
                  "memory, limit 2 MB)",
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// A JPEG streamed as a poster source is shrunk on load (DCT scaling) and
// gives the same three images.
TEST_F(Streamed, PosterFromALargeJpegShrinksOnLoad) {
  TempDir root;
  write_jpeg(root / "frame.jpg", gradient(4000, 3000));
  fs::create_directories(root / kA);
  fs::create_directories(root / kB);
  whole();
  ASSERT_TRUE(imaging::write_poster_from_image(core::Folder::open(root / kA).value(), root / "frame.jpg", nullptr));
  stream();
  ASSERT_TRUE(imaging::write_poster_from_image(core::Folder::open(root / kB).value(), root / "frame.jpg", nullptr));
  EXPECT_EQ(jpeg_size(root / kB / "thumb.jpg"), (Size{300, 225}));
  EXPECT_EQ(jpeg_size(root / kB / "preview.jpg"), (Size{2048, 1536}));
  EXPECT_EQ(jpeg_size(root / kB / "web.jpg"), (Size{1600, 1200}));
  for (const char* f : {"thumb.jpg", "preview.jpg", "web.jpg"}) EXPECT_LT(difference(root / kA / f, root / kB / f), 2.0) << f;
}

// Items share the budget: with room for less than one decode, each runs
// alone and every item is still written.
TEST_F(Streamed, ABudgetSmallerThanOneDecodeRunsItemsOneByOne) {
  TempDir root;
  for (const char* id : {kA, kB, kC}) source(root / id, "original.png", 800, 600);
  imaging::set_decode_limits({1, saved_.stream_above_bytes});
  auto answer = test::invoke("generate_variants", call_args(root.path(), {kA, kB, kC}));
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(*answer, Json::array());
  for (const char* id : {kA, kB, kC}) EXPECT_EQ(jpeg_size(root / id / "original_jpg.jpg"), (Size{800, 600})) << id;
}

}  // namespace
}  // namespace vantel
