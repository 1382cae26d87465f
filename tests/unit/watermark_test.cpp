/*
 * Follows the watermark from its JSON settings to the pixels of the written JPEGs. Tables fix the
 * parse errors, the colours and the text positions; the drawing tests then paint on a flat image
 * and reduce the changed pixels to a box that is compared with the expected geometry. The last
 * tests generate whole sets of variants, with and without a mark, and compare the files byte for
 * byte. Tests that need real letters begin with REQUIRE_FONT, because the fonts have to be
 * installed and built beforehand.
 */
#include "imaging/watermark.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "core/paths.hpp"
#include "imaging/variant_writer.hpp"
#include "support/invoke.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"
#include "unit/variant_fixtures.hpp"

namespace vantel {
namespace {

namespace fs = std::filesystem;
using core::Json;
using imaging::RgbImage;
using imaging::WatermarkConfig;
using test::TempDir;

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Read once, at the first call, then shared by the tests. A failed read gives an empty vector,
// which is what REQUIRE_FONT looks for.
const std::vector<std::uint8_t>& inter_bold() {
  static const std::vector<std::uint8_t> bytes = [] {
    auto b = imaging::read_file(fs::path(VANTEL_FONTS_DIR) / "Inter-Bold.ttf");
    return b ? *b : std::vector<std::uint8_t>{};
  }();
  return bytes;
}

// A macro and not a function: ASSERT_FALSE returns from the function it stands in, and that has to
// be the test itself.
#define REQUIRE_FONT() \
  ASSERT_FALSE(inter_bold().empty()) << "fonts missing in " << VANTEL_FONTS_DIR << ": run `npm ci` in fonts/ and build"

// All channels hold the same value, so any later difference comes from the drawing. The cast comes
// first so that the product is computed in size_t and not in int.
RgbImage flat(int w, int h, std::uint8_t v) {
  return RgbImage{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, v)};
}

// The defaults give an opaque white mark in the bottom right corner; a test passes only what it
// examines and sets rotation or tiling on the result.
WatermarkConfig settings(std::string position = "bottom-right", float size_percent = 4, float opacity = 1,
                         std::string color = "#ffffff") {
  WatermarkConfig c;
  c.enabled = true;
  c.text = "Vantel";
  c.font = "inter";
  c.color = std::move(color);
  c.opacity = opacity;
  c.size_percent = size_percent;
  c.position = std::move(position);
  return c;
}

// Bounds are inclusive. They start inverted, so the first add() sets all four edges: adding (5, 7)
// and then (3, 9) gives x from 3 to 5 and y from 7 to 9. Edges mean something only when empty() is
// false.
struct Box {
  int x0 = std::numeric_limits<int>::max(), y0 = std::numeric_limits<int>::max(), x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
  void add(int x, int y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
};

// Bounding box of the pixels for which `pred(before, after)` holds.
template <class Pred>
Box changed(const RgbImage& before, const RgbImage& after, Pred pred) {
  // Both images must have the same size, since the offsets computed from `before` also index
  // `after`.
  Box b;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      // Pixels are three interleaved bytes in rows without padding: at a width of 1600, pixel (2,
      // 1) starts at (1600 + 2) × 3 = 4806.
      const std::size_t i = (static_cast<std::size_t>(y) * before.width + x) * 3;
      if (pred(&before.pixels[i], &after.pixels[i])) b.add(x, y);
    }
  return b;
}

// One level of change in a single channel is enough, so faint edges and shadow count as ink too.
bool differs(const std::uint8_t* a, const std::uint8_t* b) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }

// ------------------------------------------------------------- reading

struct ReadCase {
  const char* label;
  const char* json;
  const char* error;  // nullptr: reads
};

// GoogleTest finds this overload by its name and prints the label in a failure instead of the raw
// bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class WatermarkReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WatermarkReading, ExactTexts) {
  // Json::parse only has to accept the text; the errors under test come from turning the parsed
  // value into the struct.
  auto r = core::read_json<WatermarkConfig>(Json::parse(GetParam().json));
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(r) << r.error_text();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), GetParam().error);
  }
}

// The six fields that precede `position`, without braces, so that a case can add to them or leave
// the rest out. It expands to a string literal, which the compiler joins with its neighbours.
#define WM_FIELDS R"("enabled":true,"text":"Studio","font":"lora","color":"#ff0000","opacity":0.5,"sizePercent":4)"

// Objects ignore unknown keys, and arrays are read by position. The last two fields are optional,
// so seven to nine elements pass. Reading stops at the first problem in field order:
// {"enabled":"yes"} lacks many fields but reports the wrong type, and {"text":"x"} reports
// `enabled`, not `font`.
INSTANTIATE_TEST_SUITE_P(
    Table, WatermarkReading,
    ::testing::Values(
        ReadCase{"object", "{" WM_FIELDS R"(,"position":"center"})", nullptr},
        ReadCase{"extra_key", "{" WM_FIELDS R"(,"position":"center","id":"abc","rotationDeg":45,"tile":true})",
                 nullptr},
        ReadCase{"optional_null", "{" WM_FIELDS R"(,"position":"center","rotationDeg":null,"tile":null})", nullptr},
        ReadCase{"missing_position", "{" WM_FIELDS "}", "missing field `position`"},
        ReadCase{"missing_first", R"({"text":"x"})", "missing field `enabled`"},
        ReadCase{"text_number", R"({"enabled":true,"text":5})", "invalid type: integer `5`, expected a string"},
        ReadCase{"enabled_text", R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        ReadCase{"opacity_text", R"({"enabled":true,"text":"a","font":"f","color":"c","opacity":"x"})",
                 "invalid type: string \"x\", expected f32"},
        ReadCase{"size_null", R"({"enabled":true,"text":"a","font":"f","color":"c","opacity":1,"sizePercent":null})",
                 "invalid type: null, expected f32"},
        ReadCase{"tile_number", "{" WM_FIELDS R"(,"position":"center","tile":1})",
                 "invalid type: integer `1`, expected a boolean"},
        ReadCase{"string", R"("abc")", "invalid type: string \"abc\", expected struct WatermarkConfig"},
        ReadCase{"number", "5", "invalid type: integer `5`, expected struct WatermarkConfig"},
        ReadCase{"array_seven", R"([true,"Studio","inter","#fff",1,4,"center"])", nullptr},
        ReadCase{"array_nine", R"([true,"Studio","inter","#fff",1,4,"center",12.5,true])", nullptr},
        ReadCase{"array_short", R"([true,"Studio","inter"])",
                 "invalid length 3, expected struct WatermarkConfig with 9 elements"},
        ReadCase{"array_long", R"([true,"Studio","inter","#fff",1,4,"center",0,false,1])",
                 "invalid length 10, expected fewer elements in array"},
        ReadCase{"array_wrong_type", R"([true,1,"inter","#fff",1,4,"center"])",
                 "invalid type: integer `1`, expected a string"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WatermarkReading, ValuesAndDefaults) {
  auto r = core::read_json<WatermarkConfig>(Json::parse("{" WM_FIELDS R"(,"position":"top-left"})"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->enabled);
  EXPECT_EQ(r->text, "Studio");
  EXPECT_EQ(r->font, "lora");
  EXPECT_EQ(r->color, "#ff0000");
  EXPECT_FLOAT_EQ(r->opacity, 0.5f);
  EXPECT_FLOAT_EQ(r->size_percent, 4.0f);
  EXPECT_EQ(r->position, "top-left");
  // Rotation and tiling are absent from this object and read as 0 and false.
  EXPECT_EQ(r->rotation_deg, 0.0f);
  EXPECT_FALSE(r->tile);
  // The array form is the way this test reaches the two optional fields, in eighth and ninth
  // place.
  auto a = core::read_json<WatermarkConfig>(Json::parse(R"([false,"T","poppins","#000000",0.25,3,"center",90,true])"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->enabled);
  EXPECT_EQ(a->font, "poppins");
  EXPECT_FLOAT_EQ(a->rotation_deg, 90.0f);
  EXPECT_TRUE(a->tile);
}

TEST(WatermarkReading, ArgumentErrorOfTheCommand) {
  TempDir root;
  // With an empty list of ids there is nothing to generate, so the calls below exercise only the
  // reading of the arguments.
  Json args{{"uuids", Json::array()}, {"destDir", root.path().string()}};
  args["watermark"] = Json::parse("{" WM_FIELDS "}");
  EXPECT_EQ(test::invoke_error("generate_variants", args),
            "invalid args `watermark` for command `generate_variants`: missing field `position`");
  // An explicit null means no watermark and is accepted; the empty text stands for a call without
  // error.
  args["watermark"] = nullptr;
  EXPECT_EQ(test::invoke_error("generate_variants", args), "");
  args["watermark"] = Json::parse(R"([true,"Studio"])");
  EXPECT_EQ(test::invoke_error("generate_variants", args),
            "invalid args `watermark` for command `generate_variants`: invalid length 2, expected struct "
            "WatermarkConfig with 9 elements");
}

// --------------------------------------------------------------- rules

TEST(FontFile, KeysAndFallback) {
  EXPECT_EQ(imaging::font_file("inter"), "Inter-Bold.ttf");
  EXPECT_EQ(imaging::font_file("montserrat"), "Montserrat-Bold.ttf");
  EXPECT_EQ(imaging::font_file("poppins"), "Poppins-Bold.ttf");
  EXPECT_EQ(imaging::font_file("playfair"), "PlayfairDisplay-Bold.ttf");
  EXPECT_EQ(imaging::font_file("cormorant"), "CormorantGaramond-Bold.ttf");
  EXPECT_EQ(imaging::font_file("lora"), "Lora-Bold.ttf");
  EXPECT_EQ(imaging::font_file("dancing"), "DancingScript-Bold.ttf");
  EXPECT_EQ(imaging::font_file("greatvibes"), "GreatVibes-Regular.ttf");
  EXPECT_EQ(imaging::font_file("sacramento"), "Sacramento-Regular.ttf");
  // Keys are matched with their case, and an unknown or empty key falls back to Inter.
  EXPECT_EQ(imaging::font_file("Lora"), "Inter-Bold.ttf");
  EXPECT_EQ(imaging::font_file(""), "Inter-Bold.ttf");
}

TEST(FontFile, AllNineShipped) {
  for (const char* key : {"inter", "montserrat", "poppins", "playfair", "cormorant", "lora", "dancing", "greatvibes",
                          "sacramento"}) {
    const fs::path p = fs::path(VANTEL_FONTS_DIR) / std::string(imaging::font_file(key));
    auto bytes = imaging::read_file(p);
    ASSERT_TRUE(bytes) << p;
    // Measuring goes further than reading: it shows that the file is a usable font containing
    // these letters at a plausible size.
    auto box = imaging::detail::measure_text(*bytes, "Ag", 40);
    ASSERT_TRUE(box) << key << ": " << box.error_text();
    EXPECT_GT(box->width, 10) << key;
    EXPECT_GT(box->height, 10) << key;
  }
}

struct ColorCase {
  const char* text;
  std::array<std::uint8_t, 3> rgb;
};

void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.text; }

class ColorParse : public ::testing::TestWithParam<ColorCase> {};

// Parsing has no error path: a text that is not a colour gives white.
TEST_P(ColorParse, Table) { EXPECT_EQ(imaging::detail::parse_color(GetParam().text), GetParam().rgb); }

// Surrounding blanks and all leading # signs are dropped, then exactly six hexadecimal digits must
// remain. The short form "#f00" therefore gives white, as do seven digits. The three accented
// letters take six bytes in UTF-8, so they pass a check on length alone and must fail on the
// digits.
INSTANTIATE_TEST_SUITE_P(Table, ColorParse,
                         ::testing::Values(ColorCase{"#FF0000", {255, 0, 0}}, ColorCase{"ff0000", {255, 0, 0}},
                                           ColorCase{"##00ff00", {0, 255, 0}}, ColorCase{" #0000Ff ", {0, 0, 255}},
                                           ColorCase{"#1a2B3c", {0x1a, 0x2b, 0x3c}},
                                           ColorCase{"#f00", {255, 255, 255}}, ColorCase{"red", {255, 255, 255}},
                                           ColorCase{"#12345g", {255, 255, 255}},
                                           ColorCase{"#ff00001", {255, 255, 255}},
                                           ColorCase{"\xC3\xA9\xC3\xA9\xC3\xA9", {255, 255, 255}},
                                           ColorCase{"", {255, 255, 255}}),
                         test::TextName());

struct PositionCase {
  const char* key;
  std::int64_t x, y;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.key; }

class Position : public ::testing::TestWithParam<PositionCase> {};

// 1600 × 1066, text 301 × 51, margin 40.
TEST_P(Position, Table) {
  // Far edges: 1600 − 301 − 40 = 1259 and 1066 − 51 − 40 = 975. Centres: (1600 − 301) ÷ 2 = 649.5
  // gives 649, and (1066 − 51) ÷ 2 = 507.5 gives 507; the margin plays no part there.
  EXPECT_EQ(imaging::detail::text_origin(GetParam().key, 1600, 1066, 301, 51, 40),
            std::make_pair(GetParam().x, GetParam().y));
}

// The last two rows show the fallback: a key in another case, or an empty one, lands in the bottom
// right corner.
INSTANTIATE_TEST_SUITE_P(Table, Position,
                         ::testing::Values(PositionCase{"top-left", 40, 40}, PositionCase{"top-center", 649, 40},
                                           PositionCase{"top-right", 1259, 40},
                                           PositionCase{"center-left", 40, 507}, PositionCase{"center", 649, 507},
                                           PositionCase{"center-right", 1259, 507},
                                           PositionCase{"bottom-left", 40, 975},
                                           PositionCase{"bottom-center", 649, 975},
                                           PositionCase{"bottom-right", 1259, 975},
                                           PositionCase{"Bottom-Left", 1259, 975}, PositionCase{"", 1259, 975}),
                         [](const auto& info) { return test::param_name(info.param.key); });

// The exact half is −75.5. Integer division drops the fraction toward zero, where rounding down
// would give −76 and shift the text by a pixel.
TEST(Position, NegativeHalvesTruncateTowardZero) {
  // A text wider than the image: (100 − 251) ÷ 2 = −75.
  EXPECT_EQ(imaging::detail::text_origin("center", 100, 50, 251, 20, 2), std::make_pair(std::int64_t{-75},
                                                                                          std::int64_t{15}));
}

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(imaging::detail::trim("  hi there \t\n"), "hi there");
  // A no-break space (two bytes) in front and an ideographic space (three bytes) behind: trimming
  // has to work on code points, not on single bytes.
  EXPECT_EQ(imaging::detail::trim("\xC2\xA0hi\xE3\x80\x80"), "hi");
  EXPECT_EQ(imaging::detail::trim("   "), "");
  EXPECT_EQ(imaging::detail::trim(""), "");
  // This letter shares its first byte range with multi-byte blanks and must come through whole.
  EXPECT_EQ(imaging::detail::trim("\xC3\xA9"), "\xC3\xA9");
}

// --------------------------------------------------------------- fonts

TEST(ResolveWatermark, NothingWithoutAnEnabledText) {
  TempDir fonts;
  EXPECT_FALSE(imaging::resolve_watermark(std::nullopt, fonts.path()));
  auto s = settings();
  s.enabled = false;
  // The real font folder is passed here, so that with the fonts installed only the disabled flag
  // explains the empty result.
  EXPECT_FALSE(imaging::resolve_watermark(s, fs::path(VANTEL_FONTS_DIR)));
  s = settings();
  // A text made of blanks counts as no text.
  s.text = "  \t ";
  EXPECT_FALSE(imaging::resolve_watermark(s, fs::path(VANTEL_FONTS_DIR)));
}

TEST(ResolveWatermark, ReadsTheKeysFile) {
  REQUIRE_FONT();
  auto s = settings();
  s.font = "nope";
  auto r = imaging::resolve_watermark(s, fs::path(VANTEL_FONTS_DIR));
  ASSERT_TRUE(r);
  // The unknown key resolves to Inter's bytes, while the settings keep the key as it was given.
  EXPECT_EQ(r->font, inter_bold());
  EXPECT_EQ(r->config.font, "nope");
}

TEST(ResolveWatermark, MissingFontGivesNothing) {
  TempDir fonts;
  // A font that cannot be read gives no watermark instead of an error, so the caller goes on with
  // an unmarked image.
  EXPECT_FALSE(imaging::resolve_watermark(settings(), fonts.path()));
}

// -------------------------------------------------------------- pixels

TEST(Overlay, OpacityZeroLeavesTheImageIdentical) {
  REQUIRE_FONT();
  RgbImage img = flat(800, 600, 90);
  const RgbImage before = img;
  imaging::draw_watermark(img, settings("center", 10, 0), inter_bold());
  // Full equality covers the shadow as well: it has to fade with the opacity just like the
  // letters.
  EXPECT_EQ(img.pixels, before.pixels);
}

TEST(Overlay, InkOnlyInTheBottomRightCorner) {
  REQUIRE_FONT();
  RgbImage img = flat(1600, 1066, 100);
  const RgbImage before = img;
  imaging::draw_watermark(img, settings("bottom-right", 4, 1, "#FF0000"), inter_bold());
  // Scale 64 pixels, margin 40: the text's corner is at (1560 − tw, 1026 − th).
  auto box = imaging::detail::measure_text(inter_bold(), "Vantel", 64);
  ASSERT_TRUE(box);
  // The far corner less the margin: 1600 − 40 = 1560 and 1066 − 40 = 1026.
  const int x0 = static_cast<int>(1560 - box->width), y0 = static_cast<int>(1026 - box->height);
  const Box ink = changed(before, img, differs);
  ASSERT_FALSE(ink.empty());
  EXPECT_GE(ink.x0, x0);
  EXPECT_GE(ink.y0, y0);
  EXPECT_LE(ink.x0, x0 + 8);  // "V" starts at the left of the text box
  // The ink may pass the measured box a little, as the shadow lies two pixels further right.
  EXPECT_LE(ink.x1, 1560 + 10);
  // Red ink: some pixel is far more red than green.
  const Box red = changed(before, img, [](const std::uint8_t*, const std::uint8_t* a) { return a[0] > 200 && a[1] < 60; });
  EXPECT_FALSE(red.empty());
}

TEST(Overlay, ShadowTwoPixelsRightAndDown) {
  REQUIRE_FONT();
  // A mid grey leaves room on both sides: white letters rise above 200 and the shadow falls below
  // 80, so the two can be told apart by thresholds.
  RgbImage img = flat(1000, 600, 128);
  const RgbImage before = img;
  imaging::draw_watermark(img, settings("top-left", 8), inter_bold());
  // Letters' partly covered edges come out a little darker (down to ~112 on
  // 128), the shadow far darker.
  const Box text = changed(before, img, [](const std::uint8_t*, const std::uint8_t* a) { return a[0] > 200; });
  const Box shadow = changed(before, img, [](const std::uint8_t*, const std::uint8_t* a) { return a[0] < 80; });
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(shadow.empty());
  // The right and bottom edges are compared because the shadow sticks out from under the letters
  // there. One pixel of tolerance absorbs the smoothed edges.
  EXPECT_NEAR(shadow.x1, text.x1 + 2, 1);
  EXPECT_NEAR(shadow.y1, text.y1 + 2, 1);
  EXPECT_GT(shadow.x0, text.x0);  // the shadow's top-left lies under the letters
  EXPECT_GT(shadow.y0, text.y0);
}

// The glyphs sit on a baseline at the font's ascent, below the tallest
// glyph's height: the layer grows so their lower part and shadow are drawn.
TEST(Overlay, LettersAreNotCutAtTheLayersBottom) {
  REQUIRE_FONT();
  RgbImage img = flat(1600, 1000, 128);
  const RgbImage before = img;
  imaging::draw_watermark(img, settings("top-left", 8), inter_bold());  // scale 128, margin 40
  auto box = imaging::detail::measure_text(inter_bold(), "Vantel", 128);
  ASSERT_TRUE(box);
  const Box ink = changed(before, img, differs);
  ASSERT_FALSE(ink.empty());
  // The ink has to reach at least ten pixels below the measured height. A layer of exactly that
  // height would cut it off and fail here.
  EXPECT_GE(ink.y1, 40 + box->height + 10);
  const Box shadow = changed(before, img, [](const std::uint8_t*, const std::uint8_t* a) { return a[0] < 80; });
  const Box text = changed(before, img, [](const std::uint8_t*, const std::uint8_t* a) { return a[0] > 200; });
  // If the layer were too short, letters and shadow would end on the same row instead of two rows
  // apart.
  EXPECT_NEAR(shadow.y1, text.y1 + 2, 1);
}

TEST(Overlay, ScaleFollowsTheLongSideWithAMinimumOfEight) {
  REQUIRE_FONT();
  auto s64 = imaging::detail::measure_text(inter_bold(), "Vantel", 64);
  auto s128 = imaging::detail::measure_text(inter_bold(), "Vantel", 128);
  ASSERT_TRUE(s64 && s128);
  // Width grows in proportion to the scale; the tolerance covers rounding to whole pixels.
  EXPECT_NEAR(s128->width, 2 * s64->width, 2);
  // 2 % of a 200 × 100 poster is 4 pixels, drawn at 8.
  RgbImage a = flat(200, 100, 50), b = flat(200, 100, 50);
  imaging::draw_watermark(a, settings("top-left", 2), inter_bold());
  // 4 % of 200 is 8, the minimum itself, so both images must come out identical.
  imaging::draw_watermark(b, settings("top-left", 4), inter_bold());
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Overlay, RotationTileAndOpacityAboveOneChangeNothing) {
  REQUIRE_FONT();
  RgbImage plain = flat(640, 480, 70);
  RgbImage other = plain;
  imaging::draw_watermark(plain, settings("center", 6, 1), inter_bold());
  // Opacity is capped at 1, so 1.7 draws like 1. Rotation and tiling are accepted in the settings
  // but leave the drawing as it is.
  auto s = settings("center", 6, 1.7f);
  s.rotation_deg = 45;
  s.tile = true;
  imaging::draw_watermark(other, s, inter_bold());
  EXPECT_EQ(plain.pixels, other.pixels);
}

TEST(Overlay, TextWiderThanTheImageStartsAtZero) {
  REQUIRE_FONT();
  RgbImage img = flat(200, 100, 40);
  const RgbImage before = img;
  // 40 % of 200 gives a scale of 80, far too wide for this image. Aligned to the right, the text
  // would start left of the image; it is expected to start at the left edge and lose its end
  // instead.
  auto s = settings("bottom-right", 40);
  s.text = "Vantel Studio";
  imaging::draw_watermark(img, s, inter_bold());
  const Box ink = changed(before, img, differs);
  ASSERT_FALSE(ink.empty());
  // A few pixels are allowed for the blank that a font leaves before its first letter.
  EXPECT_LE(ink.x0, 6);
  EXPECT_EQ(ink.x1, 199);
}

TEST(Overlay, HugeOrNonFiniteSizesStayCheap) {
  REQUIRE_FONT();
  // 1e6 % of 1600 would be letters 16 million pixels tall, so the scale has to be bounded before
  // any layer is allocated. Infinity and NaN matter because they defeat plain comparisons or
  // conversions to an integer.
  for (float size : {1e6f, 1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                     -5.0f}) {
    RgbImage img = flat(1600, 1066, 100);
    const auto start = std::chrono::steady_clock::now();
    imaging::draw_watermark(img, settings("center", size), inter_bold());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A generous limit: it is there to catch work that grows with the requested size, not to
    // measure speed.
    EXPECT_LT(s, 2.0) << size;
    EXPECT_EQ(img.pixels.size(), 1600u * 1066u * 3u);
  }
}

TEST(Overlay, InvalidFontBytesLeaveTheImageClean) {
  RgbImage img = flat(320, 200, 60);
  const RgbImage before = img;
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  // No installed font is needed here. Bytes that cannot be loaded as a font must leave all pixels
  // as they were, without an error to handle, since the call reports none.
  imaging::draw_watermark(img, settings(), junk);
  EXPECT_EQ(img.pixels, before.pixels);
}

// Only the web image carries the watermark.
TEST(Overlay, OnlyTheWebImage) {
  REQUIRE_FONT();
  TempDir a, b;
  RgbImage src = flat(2400, 1600, 120);
  auto img = imaging::wrap_rgb(src);
  ASSERT_TRUE(img);
  const imaging::ResolvedWatermark wm{settings("bottom-right", 5), inter_bold()};
  // A null watermark gives the reference files; the next call repeats the work on the same pixels
  // with the mark.
  ASSERT_TRUE(imaging::write_preview_and_web(core::Folder::open(a.path()).value(), *img, nullptr));
  ASSERT_TRUE(imaging::write_preview_and_web(core::Folder::open(b.path()).value(), *img, &wm));
  // Equal pixels encoded the same way give equal bytes, so whole files can be compared. The web
  // images must differ, or the test would also pass with no mark drawn.
  EXPECT_EQ(imaging::read_file(a / "preview.jpg").value(), imaging::read_file(b / "preview.jpg").value());
  EXPECT_NE(imaging::read_file(a / "web.jpg").value(), imaging::read_file(b / "web.jpg").value());
}

// A source already within every box is the preview, the web image and the
// full-size copy at once: the watermark goes on the web image alone.
TEST(Overlay, OnlyTheWebImageOfASourceWithinEveryBox) {
  REQUIRE_FONT();
  ASSERT_TRUE(imaging::ensure_vips());
  const imaging::ResolvedWatermark wm{settings("bottom-right", 5), inter_bold()};
  RgbImage src = flat(900, 600, 120);
  TempDir clean, marked;
  // Both folders receive the same lossless source, so the watermark is the only difference between
  // the two runs.
  for (const fs::path& root : {clean.path(), marked.path()}) {
    auto view = imaging::wrap_rgb(src);
    ASSERT_TRUE(view);
    fs::create_directories(root / kA);
    ASSERT_EQ(vips_image_write_to_file(view->get(), (root / kA / "original.png").c_str(), nullptr), 0);
  }
  ASSERT_TRUE(imaging::generate_variants(kA, clean.path(), nullptr));
  ASSERT_TRUE(imaging::generate_variants(kA, marked.path(), &wm));
  // At 900 × 600 these outputs may share pixels with the web image. Drawing the mark on a shared
  // buffer would show up in one of them.
  for (const char* f : {"thumb.jpg", "preview.jpg", "original_jpg.jpg"})
    EXPECT_EQ(imaging::read_file(clean / kA / f).value(), imaging::read_file(marked / kA / f).value()) << f;
  EXPECT_NE(imaging::read_file(clean / kA / "web.jpg").value(), imaging::read_file(marked / kA / "web.jpg").value());
}

// A JPEG streamed through the resizers: the web image is kept whole to be
// marked, and its bytes are those of the preview's pixels fitted, marked
// and encoded; the preview and thumbnail stay clean.
TEST(Overlay, StreamedJpegWebImageIsThePreviewFittedAndMarked) {
  REQUIRE_FONT();
  ASSERT_TRUE(imaging::ensure_vips());
  const imaging::ResolvedWatermark wm{settings("center", 5), inter_bold()};
  TempDir root;
  const fs::path item = root / kA;
  // A gradient shows differences between two ways of resizing that a flat colour would hide.
  test::variants::write_jpeg(item / "original.jpg", test::variants::gradient(3000, 2000));
  ASSERT_TRUE(imaging::generate_variants(kA, root.path(), &wm));
  // The reference files are computed separately, one step after the other, and the generated ones
  // must match them to the byte. The unmarked set serves for the thumbnail and the preview.
  const auto marked = test::variants::jpeg_variants_step_by_step(item / "original.jpg", &wm);
  const auto clean = test::variants::jpeg_variants_step_by_step(item / "original.jpg", nullptr);
  EXPECT_EQ(imaging::read_file(item / "thumb.jpg").value(), clean.thumb);
  EXPECT_EQ(imaging::read_file(item / "preview.jpg").value(), clean.preview);
  EXPECT_EQ(imaging::read_file(item / "web.jpg").value(), marked.web);
  // Guards the comparison above: if the mark were missing from both sides, they would still be
  // equal.
  EXPECT_NE(marked.web, clean.web);
}

// Through the command: the fonts live in the resource folder beside the
// running executable. Without them the web image is written clean.
TEST(Command, WatermarkFromTheResourceFolder) {
  TempDir root;
  const fs::path item = root / kA;
  fs::create_directories(item);
  auto bytes = imaging::jpeg_encode(flat(1200, 800, 120), 90);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(imaging::write_file_atomic(item / "x.part", item / "original.jpg", *bytes));
  Json args{{"uuids", Json::array({kA})}, {"destDir", root.path().string()}};
  // The first run, without a watermark, leaves the reference web image, which has to be read
  // before the second run replaces it.
  ASSERT_EQ(test::invoke_error("generate_variants", args), "");
  const auto clean = imaging::read_file(item / "web.jpg").value();
  // "#fff" is not six digits, so it falls back to white, which happens to be the same colour.
  args["watermark"] = Json::parse(R"({"enabled":true,"text":"Studio","font":"inter","color":"#fff",
                                      "opacity":1,"sizePercent":5,"position":"center"})");
  auto answer = test::invoke("generate_variants", args);
  ASSERT_TRUE(answer) << answer.error_text();
  // The answer is the same empty array with or without fonts: a missing font is not reported as a
  // failure.
  EXPECT_EQ(*answer, Json::array());
  // The command looks beside the executable and not in VANTEL_FONTS_DIR, so REQUIRE_FONT would
  // check the wrong place. The test adapts to what is there.
  const bool have_fonts = fs::exists(core::resource_dir() / "fonts" / "Inter-Bold.ttf");
  // Works in both directions: with the font the file must have changed, without it the bytes must
  // be those of the first run.
  EXPECT_EQ(imaging::read_file(item / "web.jpg").value() == clean, !have_fonts);
}

}  // namespace
}  // namespace vantel
