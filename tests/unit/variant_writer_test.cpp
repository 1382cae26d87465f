// The variant writer: decode scales and sizes, orientation, the source of each
// variant, JPEG and other formats, HEIC, video posters, failures, and the
// generate_variants command.
#include "imaging/variant_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>
#include <vips/vector.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "imaging/heic.hpp"
#include "imaging/pixel_limit.hpp"
#include "support/events.hpp"
#include "support/invoke.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"
#include "unit/variant_fixtures.hpp"
#include "video/driver.hpp"

namespace vantel {
namespace {

namespace fs = std::filesystem;
using core::Json;
using imaging::RgbImage;
using test::TempDir;
using test::Events;
using namespace test::variants;

// ------------------------------------------------------------ pure rules

struct ScaleCase {
  // The long side of the stored image in pixels, with the expected decode scale for the thumbnail
  // and for the larger images as numerator and denominator, so {1, 4} means a quarter-size decode.
  int long_side;
  std::pair<int, int> thumb;
  std::pair<int, int> large;
};

// GoogleTest finds this by argument lookup and prints the number in failure messages; without it
// the struct would be shown as raw bytes.
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.long_side; }

class DecodeScale : public ::testing::TestWithParam<ScaleCase> {};

// Both scales depend on the long side alone and are checked from the same row, so a case that
// moves one threshold still guards the other.
TEST_P(DecodeScale, Table) {
  EXPECT_EQ(imaging::detail::thumb_decode_scale(GetParam().long_side), GetParam().thumb);
  EXPECT_EQ(imaging::detail::large_decode_scale(GetParam().long_side), GetParam().large);
}

// The rows sit in pairs on both sides of a threshold. A reduced thumbnail decode leaves at least
// the 300 pixels the thumbnail needs: 600 / 2 = 300, while 599 / 2 would fall short; 1202 / 4 and
// 2404 / 8 both give 300.5. The larger images change at 4096, where half scale gives exactly 2048;
// 4095 would give 2047.5 and need enlarging. The last row shows that large sources go no lower
// than an eighth and a half.
INSTANTIATE_TEST_SUITE_P(Table, DecodeScale,
                         ::testing::Values(ScaleCase{200, {1, 1}, {1, 1}}, ScaleCase{301, {1, 1}, {1, 1}},
                                           ScaleCase{599, {1, 1}, {1, 1}}, ScaleCase{600, {1, 2}, {1, 1}},
                                           ScaleCase{1201, {1, 2}, {1, 1}}, ScaleCase{1202, {1, 4}, {1, 1}},
                                           ScaleCase{2403, {1, 4}, {1, 1}}, ScaleCase{2404, {1, 8}, {1, 1}},
                                           ScaleCase{4095, {1, 8}, {1, 1}}, ScaleCase{4096, {1, 8}, {1, 2}},
                                           ScaleCase{12000, {1, 8}, {1, 2}}),
                         [](const auto& info) { return "long_" + std::to_string(info.param.long_side); });

// A source size, the square box it must fit, and the expected result. The box is unsigned while
// the sides are plain ints, as in the call under test.
struct FitCase {
  int w, h;
  std::uint32_t box;
  int nw, nh;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.w << "x" << c.h << " in " << c.box; }

class FitSize : public ::testing::TestWithParam<FitCase> {};

// The long side lands on the box and the short side is rounded down, so a change to nearest
// rounding shows up here as a difference of one pixel.
TEST_P(FitSize, Truncates) {
  const auto& c = GetParam();
  EXPECT_EQ(imaging::fit_size(c.w, c.h, c.box), std::make_pair(c.nw, c.nh));
}

// Worked rows: 2000 × 2048 / 3000 = 1365.33 becomes 1365, and 200 × 300 / 301 = 199.33 becomes
// 199. For 3000 × 1 the short side would be 0.1, and it is held at 1 because an image cannot have
// a zero side. 200 × 100 is smaller than its box and stays as it is, and 300 × 300 already fits
// exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, FitSize,
    ::testing::Values(FitCase{750, 500, 300, 300, 200}, FitCase{3000, 2000, 2048, 2048, 1365},
                      FitCase{2048, 1365, 1600, 1600, 1066}, FitCase{3000, 1, 300, 300, 1},
                      FitCase{1, 3000, 300, 1, 300}, FitCase{301, 200, 300, 300, 199},
                      FitCase{3024, 4032, 2048, 1536, 2048}, FitCase{200, 100, 300, 200, 100},
                      FitCase{300, 300, 300, 300, 300}, FitCase{4000, 4000, 2048, 2048, 2048}),
    [](const auto& info) {
      const auto& c = info.param;
      return std::to_string(c.w) + "x" + std::to_string(c.h) + "_in_" + std::to_string(c.box);
    });

// Where each source pixel lands, by the flips and clockwise turns of each value.
RgbImage reference_orientation(const RgbImage& src, std::uint32_t o) {
  // Turns clockwise by quarter steps, one full copy per step. Width and height swap each time, so
  // three steps on a 3 × 2 image go 2 × 3, 3 × 2, 2 × 3. Offsets are computed in size_t so that
  // large images do not overflow int.
  auto turn = [](const RgbImage& s, int quarter) {
    RgbImage d = s;
    for (int q = 0; q < quarter; ++q) {
      RgbImage t{d.height, d.width, std::vector<std::uint8_t>(d.pixels.size())};
      for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
          for (int c = 0; c < 3; ++c)  // clockwise: (x, y) → (H − 1 − y, x)
            t.pixels[(static_cast<std::size_t>(x) * t.width + (d.height - 1 - y)) * 3 + c] =
                d.pixels[(static_cast<std::size_t>(y) * d.width + x) * 3 + c];
      d = std::move(t);
    }
    return d;
  };
  // Flips left to right when lr is true, else top to bottom. The copy only supplies the size and
  // storage; reading from s and not from d matters, since half of d would already be overwritten
  // when its mirror pixel is read.
  auto mirror = [](const RgbImage& s, bool lr) {
    RgbImage d = s;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        for (int c = 0; c < 3; ++c) {
          const int sx = lr ? s.width - 1 - x : x, sy = lr ? y : s.height - 1 - y;
          d.pixels[(static_cast<std::size_t>(y) * s.width + x) * 3 + c] =
              s.pixels[(static_cast<std::size_t>(sy) * s.width + sx) * 3 + c];
        }
    return d;
  };
  // Values 5 and 7 are a turn followed by a left-right flip, and the order matters. For 5, (x, y)
  // turns to (H − 1 − y, x) and the flip makes it (y, x), a plain transpose. For 7, three turns
  // and the flip give (H − 1 − y, W − 1 − x), the transpose over the other diagonal. Values
  // outside 2 to 8 leave the image alone.
  switch (o) {
    case 2: return mirror(src, true);
    case 3: return turn(src, 2);
    case 4: return mirror(src, false);
    case 5: return mirror(turn(src, 1), true);
    case 6: return turn(src, 1);
    case 7: return mirror(turn(src, 3), true);
    case 8: return turn(src, 3);
    default: return src;
  }
}

class Orientation : public ::testing::TestWithParam<std::uint32_t> {};

// Compares the library's result with the slow per-pixel reference above, byte for byte. That works
// because no lossy encoding lies between wrapping the pixels and rendering them again.
TEST_P(Orientation, MovesEveryPixelAsTheTableSays) {
  // A 3 × 2 image has unequal sides, so a forgotten swap of width and height is caught.
  RgbImage src{3, 2, {}};
  // 3 × 2 × 3 = 18 bytes with the distinct values 0, 10 … 170, all within a byte, so a pixel or
  // channel in the wrong place cannot match by chance.
  for (int i = 0; i < 18; ++i) src.pixels.push_back(static_cast<std::uint8_t>(i * 10));
  auto image = imaging::wrap_rgb(src);
  ASSERT_TRUE(image);
  auto oriented = imaging::apply_orientation(*image, GetParam());
  ASSERT_TRUE(oriented) << oriented.error_text();
  auto out = imaging::render_rgb(*oriented);
  ASSERT_TRUE(out) << out.error_text();
  const RgbImage want = reference_orientation(src, GetParam());
  EXPECT_EQ(out->width, want.width);
  EXPECT_EQ(out->height, want.height);
  EXPECT_EQ(out->pixels, want.pixels);
}

// 0 and 9 lie outside the EXIF range of 1 to 8 and must behave like 1, leaving the pixels as they
// are.
INSTANTIATE_TEST_SUITE_P(Values, Orientation, ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u),
                         [](const auto& info) { return "orientation_" + std::to_string(info.param); });

// Reading never reports an error: a file without the tag, one that is no image and one that does
// not exist all answer 1, meaning upright. The last check covers the overload that takes bytes
// already in memory, which must agree with the path version.
TEST(ReadOrientation, FromExifOrOne) {
  TempDir dir;
  const RgbImage img = gradient(16, 8);
  write_jpeg(dir / "six.jpg", img, 6);
  write_jpeg(dir / "eight.jpg", img, 8);
  write_jpeg(dir / "plain.jpg", img);
  test::write_text(dir / "junk.jpg", "not an image");
  EXPECT_EQ(imaging::read_orientation(dir / "six.jpg"), 6u);
  EXPECT_EQ(imaging::read_orientation(dir / "eight.jpg"), 8u);
  EXPECT_EQ(imaging::read_orientation(dir / "plain.jpg"), 1u);
  EXPECT_EQ(imaging::read_orientation(dir / "junk.jpg"), 1u);
  EXPECT_EQ(imaging::read_orientation(dir / "missing.jpg"), 1u);
  auto bytes = imaging::read_file(dir / "six.jpg");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(imaging::read_orientation(*bytes), 6u);
}

// The files placed in the folder and the name that should be picked. The label becomes part of the
// test name, so it must be unique and hold only letters, digits and underscores.
struct SourceCase {
  const char* label;
  std::vector<std::string> files;
  std::string source;  // "" → no source
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.label; }

class SourceChoice : public ::testing::TestWithParam<SourceCase> {};

// The files hold a single letter, which shows that the choice goes by name and does not need a
// readable image.
TEST_P(SourceChoice, FirstMatchWins) {
  TempDir dir;
  fs::create_directories(dir.path());
  for (const auto& f : GetParam().files) test::write_text(dir / f, "x");
  auto src = imaging::detail::find_photo_source(dir.path());
  if (GetParam().source.empty()) {
    ASSERT_FALSE(src);
    EXPECT_EQ(src.error_text(), "No source file found (original / original_jpg / preview all missing)");
  } else {
    ASSERT_TRUE(src) << src.error_text();
    EXPECT_EQ(src->filename().string(), GetParam().source);
  }
}

// The order is the original, then its JPEG copy, then the preview. The first row lists the
// original last, so picking by creation order would fail. A name ending in .tmp is a write that
// did not finish and is passed over, and the match is case-sensitive, so Original.jpg counts as no
// source. A thumbnail is not used as a source.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceChoice,
    ::testing::Values(SourceCase{"original_first", {"original_jpg.jpg", "preview.jpg", "original.png"}, "original.png"},
                      SourceCase{"tmp_leftover_ignored", {"original.jpg.tmp", "preview.jpg"}, "preview.jpg"},
                      SourceCase{"jpg_copy_before_preview", {"original_jpg.jpg", "preview.jpg"}, "original_jpg.jpg"},
                      SourceCase{"preview_only", {"preview.jpg", "thumb.jpg"}, "preview.jpg"},
                      SourceCase{"capital_not_original", {"Original.jpg"}, ""},
                      SourceCase{"empty", {}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A folder that cannot be listed gives the same message as an empty one, not a filesystem error.
TEST(SourceChoice, MissingFolderHasNoSource) {
  TempDir dir;
  auto src = imaging::detail::find_photo_source(dir / "absent");
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error_text(), "No source file found (original / original_jpg / preview all missing)");
}

// Integer division by ten, then a cap: 20000 / 10 = 2000, 60000 / 10 = 6000 is cut to 3000, and 9
// / 10 rounds down to 0. An unknown or zero duration therefore takes the first frame.
TEST(PosterFrame, TenthOfTheDurationAtMostThreeSeconds) {
  EXPECT_EQ(imaging::detail::poster_frame_ms(0), 0u);
  EXPECT_EQ(imaging::detail::poster_frame_ms(20000), 2000u);
  EXPECT_EQ(imaging::detail::poster_frame_ms(60000), 3000u);
  EXPECT_EQ(imaging::detail::poster_frame_ms(9), 0u);
}

// ----------------------------------------------------------- JPEG sizes

struct JpegCase {
  const char* label;
  int w, h;
  std::uint16_t orientation;
  Size thumb, preview, web;
};

void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.label; }

class JpegVariants : public ::testing::TestWithParam<JpegCase> {};

// A JPEG original needs no JPEG copy, so original_jpg.jpg must not appear. The leftover check
// matters because each variant is written under a .tmp name first.
TEST_P(JpegVariants, SizesAndOrientation) {
  const auto& c = GetParam();
  TempDir root;
  const fs::path item = root / kA;
  write_jpeg(item / "original.jpg", gradient(c.w, c.h), c.orientation);
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_EQ(jpeg_size(item / "thumb.jpg"), c.thumb);
  EXPECT_EQ(jpeg_size(item / "preview.jpg"), c.preview);
  EXPECT_EQ(jpeg_size(item / "web.jpg"), c.web);
  EXPECT_FALSE(fs::exists(item / "original_jpg.jpg"));
  for (const char* tmp : {"thumb.tmp", "preview.tmp", "web.tmp"}) EXPECT_FALSE(fs::exists(item / tmp)) << tmp;
}

// The web size is worked out from the preview, not the original: for 4095 × 3000 the preview is
// 2048 × 1500 and 1500 × 1600 / 2048 = 1171.9 gives 1171, where the original would give 1172. With
// orientation 6 the sides swap before fitting, so 4032 × 3024 is fitted as 3024 × 4032 and the
// preview is 1536 × 2048. Sources smaller than a box keep their size.
INSTANTIATE_TEST_SUITE_P(
    Table, JpegVariants,
    ::testing::Values(JpegCase{"j6000x4000", 6000, 4000, 0, {300, 200}, {2048, 1365}, {1600, 1066}},
                      JpegCase{"j4095x3000_full_scale", 4095, 3000, 0, {300, 219}, {2048, 1500}, {1600, 1171}},
                      JpegCase{"j4096x3000_half_scale", 4096, 3000, 0, {300, 219}, {2048, 1500}, {1600, 1171}},
                      JpegCase{"j4032x3024_orientation6", 4032, 3024, 6, {225, 300}, {1536, 2048}, {1200, 1600}},
                      JpegCase{"j3000x1", 3000, 1, 0, {300, 1}, {2048, 1}, {1600, 1}},
                      JpegCase{"j500x375_full_scale_thumb", 500, 375, 0, {300, 225}, {500, 375}, {500, 375}},
                      JpegCase{"j1202x800", 1202, 800, 0, {300, 199}, {1202, 800}, {1202, 800}},
                      JpegCase{"j200x100_never_enlarged", 200, 100, 0, {200, 100}, {200, 100}, {200, 100}}),
    [](const auto& info) { return std::string(info.param.label); });

// Sizes alone cannot tell a clockwise turn from an anticlockwise one, so this looks at colours.
TEST(JpegVariants, OrientationSixTurnsClockwise) {
  TempDir root;
  const fs::path item = root / kA;
  // Red grows to the right and green downwards in the stored pixels; turned
  // clockwise, red grows downwards and green grows to the left.
  write_jpeg(item / "original.jpg", gradient(800, 600), 6);
  ASSERT_TRUE(imaging::generate_variants(kA, root.path(), nullptr));
  const RgbImage thumb = decode(item / "thumb.jpg");
  ASSERT_EQ(thumb.width, 225);
  ASSERT_EQ(thumb.height, 300);
  // The samples lie a few pixels inside the edges and the limits leave room for scaling and JPEG
  // loss.
  EXPECT_LT(pixel(thumb, 112, 5)[0], 30);
  EXPECT_GT(pixel(thumb, 112, 294)[0], 225);
  EXPECT_GT(pixel(thumb, 5, 150)[1], 225);
  EXPECT_LT(pixel(thumb, 219, 150)[1], 30);
}

// -------------------------------------------------------- libvips start

// Debian 12's liborc frees compiled code without a lock: with it on, items
// finishing at once crashed the process now and then (about once in a few
// hundred generate_variants calls on a loaded machine).
TEST(Start, RunTimeGeneratedCodeIsOff) {
  // ensure_vips has to run first, since the switch is set as part of starting the library.
  ASSERT_TRUE(imaging::ensure_vips());
  EXPECT_FALSE(vips_vector_isenabled());
}

// Many small items written at once, again and again: the pattern that
// crashed in the generated code's clean-up.
TEST(Start, ManyItemsAtOnceRunToTheEnd) {
  Events events;
  TempDir root;
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) {
    // 36 characters of identifier plus the terminating zero. The fixed 4 and 8 keep the text in
    // the shape of a version 4 UUID, so the command's identifier check accepts it.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    ids.emplace_back(id);
    write_jpeg(root / id / "original.jpg", gradient(320 + i, 240));
  }
  // Later rounds run over folders that already hold variants; the original still wins over the
  // preview as source. An empty answer means that no identifier failed.
  for (int round = 0; round < 8; ++round) {
    auto answer = test::invoke("generate_variants", call_args(root.path(), ids));
    ASSERT_TRUE(answer) << answer.error_text();
    EXPECT_EQ(*answer, Json::array());
  }
}

// -------------------------------------------------------- other formats

TEST(OtherFormats, PngWithAlphaDropsAlphaAndKeepsSize) {
  ASSERT_TRUE(imaging::ensure_vips());
  TempDir root;
  const fs::path item = root / kA;
  // Fully transparent pixels whose stored colour is (200, 30, 40).
  std::vector<std::uint8_t> rgba;
  // Four bytes per pixel, 200 × 100 × 4 in total. The alpha of 0 is deliberate: blending onto a
  // background would replace the colour entirely, whereas dropping the channel keeps (200, 30,
  // 40).
  for (int i = 0; i < 200 * 100; ++i) rgba.insert(rgba.end(), {200, 30, 40, 0});
  // libvips does not copy this memory, so the buffer must outlive the image. Declaring the vector
  // before the reference ensures that, as locals are destroyed in reverse order.
  VipsImage* img = vips_image_new_from_memory(rgba.data(), rgba.size(), 200, 100, 4, VIPS_FORMAT_UCHAR);
  imaging::VipsRef ref(img);
  write_vips(item / "original.png", img);
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_TRUE(done) << done.error_text();
  // A source that is not a JPEG also gets original_jpg.jpg, at full size. The colour tolerance of
  // 6 allows for JPEG loss.
  for (const char* f : {"thumb.jpg", "preview.jpg", "web.jpg", "original_jpg.jpg"}) {
    EXPECT_EQ(jpeg_size(item / f), (Size{200, 100})) << f;
    EXPECT_TRUE(near(pixel(decode(item / f), 100, 50), {200, 30, 40}, 6)) << f;
  }
}

TEST(OtherFormats, SixteenBitTiffIsScaledNotClipped) {
  ASSERT_TRUE(imaging::ensure_vips());
  TempDir root;
  const fs::path item = root / kA;
  // 16-bit samples at half range (0x8080) read as 128 once brought to 8 bits.
  std::vector<std::uint16_t> px(640 * 480 * 3);
  // Dividing by 256 gives 0x8080 → 128, 0x4040 → 64 and 0xFFFF → 255. Clipping at 255 instead
  // would turn all three channels white.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 3 == 0 ? 0x8080 : (i % 3 == 1 ? 0x4040 : 0xFFFF);
  VipsImage* img = vips_image_new_from_memory(px.data(), px.size() * 2, 640, 480, 3, VIPS_FORMAT_USHORT);
  imaging::VipsRef ref(img);
  // Marks the samples as 16-bit RGB, which tells libvips what range they cover; the sample format
  // alone does not say so.
  img->Type = VIPS_INTERPRETATION_RGB16;
  write_vips(item / "original.tiff", img);
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_EQ(jpeg_size(item / "thumb.jpg"), (Size{300, 225}));
  EXPECT_EQ(jpeg_size(item / "original_jpg.jpg"), (Size{640, 480}));
  EXPECT_TRUE(near(pixel(decode(item / "preview.jpg"), 320, 240), {128, 64, 255}, 4));
  EXPECT_TRUE(near(pixel(decode(item / "original_jpg.jpg"), 10, 10), {128, 64, 255}, 4));
}

// A tall image, so the height meets the box. The preview is 1000 × 2048 / 2500 = 819 wide, and the
// web width follows from it: 819 × 1600 / 2048 = 639.8 gives 639, not the 640 that the original
// would give.
TEST(OtherFormats, WebpPortrait) {
  ASSERT_TRUE(imaging::ensure_vips());
  TempDir root;
  const fs::path item = root / kA;
  const RgbImage src = gradient(1000, 2500);
  VipsImage* img = vips_image_new_from_memory(src.pixels.data(), src.pixels.size(), 1000, 2500, 3, VIPS_FORMAT_UCHAR);
  imaging::VipsRef ref(img);
  write_vips(item / "original.webp", img);
  ASSERT_TRUE(imaging::generate_variants(kA, root.path(), nullptr));
  EXPECT_EQ(jpeg_size(item / "thumb.jpg"), (Size{120, 300}));
  EXPECT_EQ(jpeg_size(item / "preview.jpg"), (Size{819, 2048}));
  EXPECT_EQ(jpeg_size(item / "web.jpg"), (Size{639, 1600}));
  EXPECT_EQ(jpeg_size(item / "original_jpg.jpg"), (Size{1000, 2500}));
}

// The preview is both the source and one of the outputs. Scaling 342 × 300 / 512 gives a thumbnail
// height of 200, while the full 1365 rows would give 199, so this also pins the decode scale.
TEST(OtherFormats, PreviewOnlyFolderRegeneratesWithoutJpegCopy) {
  TempDir root;
  const fs::path item = root / kA;
  write_jpeg(item / "preview.jpg", gradient(2048, 1365));
  ASSERT_TRUE(imaging::generate_variants(kA, root.path(), nullptr));
  // The thumbnail comes from the quarter-scale decode, 512 × 342.
  EXPECT_EQ(jpeg_size(item / "thumb.jpg"), (Size{300, 200}));
  EXPECT_EQ(jpeg_size(item / "preview.jpg"), (Size{2048, 1365}));
  EXPECT_EQ(jpeg_size(item / "web.jpg"), (Size{1600, 1066}));
  EXPECT_FALSE(fs::exists(item / "original_jpg.jpg"));
}

// The extension in the message comes without its dot.
TEST(OtherFormats, UnknownExtensionFails) {
  TempDir root;
  test::write_text(root / kA / "original.xyz", "whatever");
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), "unsupported image format: xyz");
}

// The original here is plain text, so success is possible only if the existing converted file is
// used. The temporary JPEG must be gone afterwards, with its full-size picture kept as
// original_jpg.jpg.
TEST(Heic, ConvertedFileIsReusedThenRemoved) {
  TempDir root;
  const fs::path item = root / kA;
  test::write_text(item / "original.heic", "not decoded: the converted file is used");
  write_jpeg(item / "_heic_converted.jpg", gradient(4032, 3024));
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_FALSE(fs::exists(item / "_heic_converted.jpg"));
  EXPECT_EQ(jpeg_size(item / "thumb.jpg"), (Size{300, 225}));
  EXPECT_EQ(jpeg_size(item / "preview.jpg"), (Size{2048, 1536}));
  EXPECT_EQ(jpeg_size(item / "web.jpg"), (Size{1600, 1200}));
  EXPECT_EQ(jpeg_size(item / "original_jpg.jpg"), (Size{4032, 3024}));
}

TEST(Heic, ConvertsTheOriginal) {
  TempDir root;
  const fs::path item = root / kA;
  write_jpeg(root / "src.jpg", gradient(640, 480));
  const std::string cmd = "heif-enc -q 80 '" + (root / "src.jpg").string() + "' -o '" +
                          (item / "original.heic").string() + "' >/dev/null 2>&1";
  // The encoder writes into the item folder, so the folder must exist before the command runs.
  fs::create_directories(item);
  VANTEL_REQUIRE(std::system(cmd.c_str()) == 0 ? "" : "heif-enc (libheif-examples) is not installed");
  // The trial conversion writes outside the item folder. Left inside as _heic_converted.jpg, it
  // would be reused and the real conversion would go untested.
  auto probe = imaging::convert_heic_to_jpeg(item / "original.heic", root / "probe.jpg");
  // Only a build without HEIC support counts as an unmet requirement; another conversion error
  // gives an empty reason here and shows up in generate_variants below.
  VANTEL_REQUIRE(!probe && probe.error_text().find("not built") != std::string::npos ? probe.error_text() : "");
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_EQ(jpeg_size(item / "thumb.jpg"), (Size{300, 225}));
  EXPECT_EQ(jpeg_size(item / "preview.jpg"), (Size{640, 480}));
  EXPECT_EQ(jpeg_size(item / "original_jpg.jpg"), (Size{640, 480}));
  EXPECT_FALSE(fs::exists(item / "_heic_converted.jpg"));
}

// The clip lasts 2 seconds, so the poster rule asks for the frame at 200 ms. The thumbnail height
// is 720 × 300 / 1280 = 168.75, cut to 168; the frame is smaller than the other two boxes and
// keeps its size. The extracted frame is temporary and a video gets no JPEG copy.
TEST(Video, PosterFromAFrame) {
  TempDir root;
  const fs::path item = root / kA;
  fs::create_directories(item);
  const std::string cmd = "ffmpeg -v quiet -f lavfi -i testsrc2=size=1280x720:rate=10 -t 2 -c:v libx264 "
                          "-pix_fmt yuv420p -y '" + (item / "original.mp4").string() + "'";
  VANTEL_REQUIRE(std::system(cmd.c_str()) == 0 ? "" : "ffmpeg is not installed");
  auto meta = video::probe(item / "original.mp4");
  VANTEL_REQUIRE(!meta && meta.error_text().find("not built") != std::string::npos ? meta.error_text() : "");
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_EQ(jpeg_size(item / "thumb.jpg"), (Size{300, 168}));
  EXPECT_EQ(jpeg_size(item / "preview.jpg"), (Size{1280, 720}));
  EXPECT_EQ(jpeg_size(item / "web.jpg"), (Size{1280, 720}));
  EXPECT_FALSE(fs::exists(item / "_poster_frame.jpg"));
  EXPECT_FALSE(fs::exists(item / "original_jpg.jpg"));
  // With a preview present, the poster is made again from it.
  write_jpeg(item / "preview.jpg", gradient(400, 200));
  ASSERT_TRUE(imaging::generate_variants(kA, root.path(), nullptr));
  EXPECT_EQ(jpeg_size(item / "web.jpg"), (Size{400, 200}));
}

TEST(Failures, EmptyFolderHasNoSource) {
  TempDir root;
  fs::create_directories(root / kA);
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), "No source file found (original / original_jpg / preview all missing)");
}

// The web image is written last, so its failure leaves the two finished files in place. The error
// is the system's own text for opening a directory for writing.
TEST(Failures, WebWriteFailureKeepsThumbAndPreview) {
  TempDir root;
  const fs::path item = root / kA;
  write_jpeg(item / "original.jpg", gradient(640, 480));
  fs::create_directories(item / "web.tmp");  // the web image's temporary name cannot be opened
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), "Is a directory");
  EXPECT_EQ(jpeg_size(item / "thumb.jpg"), (Size{300, 225}));
  EXPECT_EQ(jpeg_size(item / "preview.jpg"), (Size{640, 480}));
  EXPECT_FALSE(fs::exists(item / "web.jpg"));
}

TEST(Failures, CorruptJpegFailsWithTurboJpegText) {
  TempDir root;
  // The first two bytes are the JPEG start marker. The hex escape ends at the g because that is no
  // hex digit; a text starting with a to f would be swallowed into the escape.
  test::write_text(root / kA / "original.jpg", "\xFF\xD8garbage that is no JPEG");
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  ASSERT_FALSE(done);
  // rfind with position 0 tests for a prefix; the rest of the message comes from the library and
  // is not fixed here.
  EXPECT_EQ(done.error_text().rfind("TurboJPEG error: ", 0), 0u) << done.error_text();
}

// A pipe named like a photo, a preview or a video never reaches a decoder
// (whose open would wait for a writer for ever).
TEST(NotAFile, PipesAreRefusedWithoutWaiting) {
  const std::string refused = "the source path is neither a regular file nor a symlink to a regular file";
  // Each name gets a fresh folder, because an original would otherwise hide the preview. Between
  // them the names cover the general image, JPEG, video and preview routes.
  for (const char* name : {"original.png", "original.jpg", "original.mov", "preview.jpg"}) {
    TempDir root;
    fs::create_directories(root / kA);
    ASSERT_EQ(::mkfifo((root / kA / name).c_str(), 0644), 0);
    auto done = imaging::generate_variants(kA, root.path(), nullptr);
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error_text(), refused) << name;
  }
  TempDir root;
  ASSERT_EQ(::mkfifo((root / "poster.jpg").c_str(), 0644), 0);
  // The poster function takes its source path directly, without the search for a source, so it
  // must make the same check itself.
  EXPECT_EQ(imaging::write_poster_from_image(core::Folder::open(root.path()).value(), root / "poster.jpg", nullptr).error_text(), refused);
}

// --------------------------------------------------------------- command

TEST(Command, SecondItemEmptyFailsAlone) {
  Events events;
  TempDir root;
  write_jpeg(root / kA / "original.jpg", gradient(640, 480));
  fs::create_directories(root / kB);
  write_jpeg(root / kC / "original.jpg", gradient(480, 640));
  auto answer = test::invoke("generate_variants", call_args(root.path(), {kA, kB, kC}));
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(*answer, Json::array({kB}));
  // Items may finish in either order, so the identifiers are compared as a set. The separate count
  // of 2 catches an event sent twice, which the set would hide.
  std::set<std::string> done;
  for (const auto& [name, payload] : events.seen()) {
    EXPECT_EQ(name, "image-processed");
    EXPECT_EQ(payload.size(), 1u);
    done.insert(payload["uuid"].get<std::string>());
  }
  EXPECT_EQ(done, (std::set<std::string>{kA, kC}));
  EXPECT_EQ(events.seen().size(), 2u);
  EXPECT_EQ(jpeg_size(root / kC / "thumb.jpg"), (Size{225, 300}));
}

// A bad image and a missing folder are both reported per item. The answer follows the input order,
// kC before kB, whatever order the items finish in.
TEST(Command, CorruptJpegFailsAloneAndFailedIdsKeepInputOrder) {
  Events events;
  TempDir root;
  test::write_text(root / kC / "original.jpg", "not a jpeg at all");
  write_jpeg(root / kA / "original.jpg", gradient(640, 480));
  // kB has no folder at all.
  auto answer = test::invoke("generate_variants", call_args(root.path(), {kC, kA, kB}));
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(*answer, Json::array({kC, kB}));
  ASSERT_EQ(events.seen().size(), 1u);
  EXPECT_EQ(events.seen()[0].second, (Json{{"uuid", kA}}));
}

// One event for two equal identifiers shows that duplicates are removed before work starts;
// otherwise two writers could share the same .tmp names.
TEST(Command, SameIdTwiceIsWrittenOnce) {
  Events events;
  TempDir root;
  write_jpeg(root / kA / "original.jpg", gradient(640, 480));
  auto answer = test::invoke("generate_variants", call_args(root.path(), {kA, kA}));
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(*answer, Json::array());
  EXPECT_EQ(events.seen().size(), 1u);
}

TEST(Command, EmptyListAnswersEmptyList) {
  Events events;
  TempDir root;
  auto answer = test::invoke("generate_variants", call_args(root.path(), {}));
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(*answer, Json::array());
  EXPECT_TRUE(events.seen().empty());
}

// The valid identifier comes first, yet no thumbnail is written for it: the whole list is checked
// before the first item starts, and a bad one fails the command instead of joining the failed
// list.
TEST(Command, BadIdFailsBeforeAnyWork) {
  Events events;
  TempDir root;
  write_jpeg(root / kA / "original.jpg", gradient(64, 48));
  EXPECT_EQ(test::invoke_error("generate_variants", call_args(root.path(), {kA, "../x"})),
            "Identifiant de photo invalide : ../x");
  EXPECT_FALSE(fs::exists(root / kA / "thumb.jpg"));
  EXPECT_TRUE(events.seen().empty());
}

// A missing argument is named in the message under the key the caller uses. In the last case both
// keys are present, so the failure comes from the folder check, which demands an absolute path.
TEST(Command, ArgumentErrors) {
  EXPECT_EQ(test::invoke_error("generate_variants", Json{{"destDir", "/tmp"}}),
            "invalid args `uuids` for command `generate_variants`: command generate_variants missing required key uuids");
  EXPECT_EQ(test::invoke_error("generate_variants", Json{{"uuids", Json::array({kA})}}),
            "invalid args `destDir` for command `generate_variants`: command generate_variants missing required key "
            "destDir");
  EXPECT_EQ(test::invoke_error("generate_variants", Json{{"uuids", Json::array({kA})}, {"destDir", "relative/lib"}}),
            "Dossier de bibliothèque invalide : relative/lib");
}

}  // namespace
}  // namespace vantel
