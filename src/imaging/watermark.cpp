/*
 * Reads watermark settings from JSON, pairs them with a font file's bytes, and draws the text onto
 * an RGB image with FreeType. `resolve_watermark` decides whether there is anything to draw;
 * `draw_watermark` then opens a `TextLayout`, measures the line, finds its corner, and rasterises
 * a shadow and the text into a separate RGBA layer. Only the finished layer is blended into the
 * image, so a font or glyph error is logged and leaves the image as it was. Layout works in font
 * units and is scaled to pixels by one factor kept in the layout.
 */
#include "imaging/watermark.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/log.hpp"
#include "core/paths.hpp"

namespace vantel::imaging {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- settings

namespace {

core::Result<float> read_f32(const core::Json& v) {
  if (!v.is_number()) return core::invalid_type(v, "f32");
  return static_cast<float>(v.get<double>());
}

// Builds a field reader that remembers which float member to fill; on a value that is not a number
// the member keeps what it had.
core::Field<WatermarkConfig> f32_field(std::string_view key, float WatermarkConfig::*member, bool required) {
  return core::Field<WatermarkConfig>{key, required, [member](const core::Json& v, WatermarkConfig& r) -> core::Result<void> {
                                        auto x = read_f32(v);
                                        if (!x) return x.error();
                                        r.*member = *x;
                                        return {};
                                      }};
}

const std::vector<core::Field<WatermarkConfig>>& watermark_fields() {
  static const std::vector<core::Field<WatermarkConfig>> fields = {
      core::field("enabled", &WatermarkConfig::enabled),
      core::field("text", &WatermarkConfig::text),
      core::field("font", &WatermarkConfig::font),
      core::field("color", &WatermarkConfig::color),
      f32_field("opacity", &WatermarkConfig::opacity, true),
      f32_field("sizePercent", &WatermarkConfig::size_percent, true),
      core::field("position", &WatermarkConfig::position),
      f32_field("rotationDeg", &WatermarkConfig::rotation_deg, false),
      core::field("tile", &WatermarkConfig::tile, false),
  };
  return fields;
}

}  // namespace

// Keys are matched exactly, case included; an unknown one falls back to the same file as "inter".
std::string_view font_file(std::string_view key) {
  struct Entry {
    std::string_view key;
    std::string_view file;
  };
  static constexpr Entry kFonts[] = {
      {"inter", "Inter-Bold.ttf"},
      {"montserrat", "Montserrat-Bold.ttf"},
      {"poppins", "Poppins-Bold.ttf"},
      {"playfair", "PlayfairDisplay-Bold.ttf"},
      {"cormorant", "CormorantGaramond-Bold.ttf"},
      {"lora", "Lora-Bold.ttf"},
      {"dancing", "DancingScript-Bold.ttf"},
      {"greatvibes", "GreatVibes-Regular.ttf"},
      {"sacramento", "Sacramento-Regular.ttf"},
  };
  for (const auto& e : kFonts)
    if (e.key == key) return e.file;
  return "Inter-Bold.ttf";
}

std::optional<ResolvedWatermark> resolve_watermark(const std::optional<WatermarkConfig>& settings) {
  return resolve_watermark(settings, core::resource_dir() / "fonts");
}

std::optional<ResolvedWatermark> resolve_watermark(const std::optional<WatermarkConfig>& settings,
                                                   const fs::path& fonts_dir) {
  // Text made of white space alone counts as no watermark, so no font is read for it.
  if (!settings || !settings->enabled || detail::trim(settings->text).empty()) return std::nullopt;
  const fs::path path = fonts_dir / std::string(font_file(settings->font));
  auto bytes = read_file(path);
  // An unreadable font does not fail the item: the caller gets the same empty answer as for a
  // disabled watermark.
  if (bytes) return ResolvedWatermark{*settings, std::move(*bytes)};
  core::lib_log().warn("[watermark] font read failed {}: {}", core::path_text(path), bytes.error_text());
  core::lib_log().warn("[watermark] requested but font unavailable — producing clean web");
  return std::nullopt;
}

// ------------------------------------------------------------ small rules

namespace detail {

namespace {

// Decodes one UTF-8 sequence at `i` (invalid bytes read as U+FFFD).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // `i` must be below the size. Each path moves it forward by at least one byte, which is what
  // ends the loops built on this function. `cont` checks the bounds, so `byte(k)` may be read only
  // after `cont(k)` held.
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
    i += 2;
    // Refuses overlong forms: C0 80 would decode to 0, which has a one-byte form, and reads as
    // U+FFFD with both bytes consumed.
    return cp >= 0x80 ? cp : U'\uFFFD';
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    // For E2 82 AC: 2 << 12 is 0x2000, 2 << 6 is 0x80, and the last byte gives 0x2C, together
    // U+20AC.
    const char32_t cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    i += 3;
    return cp >= 0x800 ? cp : U'\uFFFD';
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    i += 4;
    return cp >= 0x10000 && cp <= 0x10FFFF ? cp : U'\uFFFD';
  }
  // A bad lead byte or a cut sequence consumes one byte only, so the byte after it is tried as a
  // start of its own.
  i += 1;
  return U'\uFFFD';
}

// Covers white space beyond ASCII, such as the no-break space U+00A0. The zero-width space U+200B
// lies just outside the range and counts as text.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns a view into `text`, which must outlive it. Blank or empty input gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // UTF-8 is decoded forwards only, so the end is found by remembering where the last non-space
  // stopped. In "  a b " `begin` is 2, `end` becomes 3 after the a and 5 after the b, and the
  // result is "a b".
  for (std::size_t i = begin; i < text.size();) {
    const bool space = is_white_space(next_code_point(text, i));
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

std::array<std::uint8_t, 3> parse_color(std::string_view color) {
  std::string_view c = trim(color);
  while (!c.empty() && c.front() == '#') c.remove_prefix(1);
  // White stands in for whatever is not six hex digits, so the short form "#f00" also gives white.
  if (c.size() != 6) return {255, 255, 255};
  std::array<std::uint8_t, 3> rgb{};
  for (int k = 0; k < 3; ++k) {
    const int hi = hex_digit(c[2 * k]);
    const int lo = hex_digit(c[2 * k + 1]);
    if (hi < 0 || lo < 0) return {255, 255, 255};
    // "#1E90FF" gives 1 × 16 + 14 = 30, then 144 and 255.
    rgb[k] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return rgb;
}

// With w = 1600, tw = 300 and m = 40, x is 40 at the left, 650 in the centre and 1260 at the
// right. Text wider than the image gives negative values, which `draw_watermark` raises to 0. An
// unknown position means bottom-right.
std::pair<std::int64_t, std::int64_t> text_origin(std::string_view position, std::int64_t w, std::int64_t h,
                                                  std::int64_t tw, std::int64_t th, std::int64_t m) {
  const std::int64_t left = m, centre_x = (w - tw) / 2, right = w - m - tw;
  const std::int64_t top = m, centre_y = (h - th) / 2, bottom = h - m - th;
  if (position == "top-left") return {left, top};
  if (position == "top-center") return {centre_x, top};
  if (position == "top-right") return {right, top};
  if (position == "center-left") return {left, centre_y};
  if (position == "center") return {centre_x, centre_y};
  if (position == "center-right") return {right, centre_y};
  if (position == "bottom-left") return {left, bottom};
  if (position == "bottom-center") return {centre_x, bottom};
  return {right, bottom};
}

}  // namespace detail

// ------------------------------------------------------------------ fonts

namespace {

#undef FTERRORS_H_
// FreeType's error header is meant to be included again with these macros defined, and then
// expands to the rows of `kFtErrors`. The guard is undefined above so that the second inclusion
// has an effect.
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST \
  { 0, nullptr }          \
  }                       \
  ;
struct FtErrorText {
  int code;
  const char* text;
};
const FtErrorText kFtErrors[] =
#include FT_ERRORS_H

std::string ft_error_text(FT_Error err) {
  // The null test skips the closing row, whose code 0 has no text to build a string from.
  for (const auto& e : kFtErrors)
    if (e.text != nullptr && e.code == err) return e.text;
  return "FreeType error " + std::to_string(err);
}

// Text scales above this are drawn at this scale: the layer (at most the
// image) then shows only a tiny corner of the first glyph either way, and
// the rasteriser's coordinates stay far from overflow.
constexpr double kMaxScale = 1 << 20;

struct FtLibraryDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FtLibrary = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter>;
using FtFace = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter>;

// Kept in font units, so that scaling happens in one place, where a glyph is placed. `box` has
// meaning only when `outlined` is true; a space has an advance but no outline.
struct GlyphInfo {
  FT_UInt index = 0;
  double advance = 0;  // font units
  bool outlined = false;
  FT_BBox box{};  // font units
};

// One parsed font at one pixel scale, laid out left to right on one line.
class TextLayout {
 public:
  // FreeType reads the font from the caller's buffer without copying it, so `font` must outlive
  // the layout. A failure midway frees what was opened, as each handle is stored as soon as it
  // exists.
  static core::Result<std::unique_ptr<TextLayout>> open(std::span<const std::uint8_t> font, double scale) {
    auto layout = std::unique_ptr<TextLayout>(new TextLayout);
    FT_Library lib = nullptr;
    if (FT_Error e = FT_Init_FreeType(&lib)) return core::fail(ft_error_text(e));
    layout->lib_.reset(lib);
    FT_Face face = nullptr;
    if (FT_Error e = FT_New_Memory_Face(lib, font.data(), static_cast<FT_Long>(font.size()), 0, &face))
      return core::fail(ft_error_text(e));
    layout->face_.reset(face);
    if (!FT_IS_SCALABLE(face)) return core::fail("not a scalable font");
    // The descender is normally negative, so subtracting it adds. With ascender 800, descender
    // -200 and scale 40, units is 1000, one font unit is 0.04 pixel, and the baseline lies 32
    // pixels below the top.
    const double units = static_cast<double>(face->ascender) - face->descender;
    // Written this way round to keep a zero or negative height out of the division below.
    if (!(units > 0)) return core::fail("font has no ascent or descent");
    layout->k_ = std::min(scale, kMaxScale) / units;
    layout->ascent_px_ = face->ascender * layout->k_;
    return layout;
  }

  // Glyph positions (caret in pixels) of the text.
  struct Placed {
    GlyphInfo glyph;
    double caret = 0;
  };

  // Walks the text once, giving each glyph the caret it starts at, and returns the caret after the
  // last advance, which becomes the text's width.
  core::Result<std::vector<Placed>> place(std::string_view text, double* end_caret) {
    std::vector<Placed> out;
    double caret = 0;
    const GlyphInfo* prev = nullptr;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t cp = detail::next_code_point(text, i);
      // A character the font lacks maps to index 0, the font's missing-glyph shape, and is laid
      // out like any other.
      VT_TRY(const GlyphInfo* g, glyph(FT_Get_Char_Index(face_.get(), cp)));
      if (prev != nullptr && prev->outlined && g->outlined && FT_HAS_KERNING(face_.get())) {
        // Unscaled kerning is in font units, as the advances are, so the same factor applies. It
        // is added before the glyph is placed, and a failed lookup counts as no kerning.
        FT_Vector kern{};
        if (FT_Get_Kerning(face_.get(), prev->index, g->index, FT_KERNING_UNSCALED, &kern) == 0)
          caret += kern.x * k_;
      }
      out.push_back({*g, caret});
      caret += g->advance * k_;
      prev = g;
    }
    *end_caret = caret;
    return out;
  }

  // The pixel box of a placed glyph (floor of the top-left, ceiling of the
  // bottom-right), relative to the text's top-left corner.
  void pixel_box(const Placed& p, double& x0, double& y0, double& x1, double& y1) const {
    // Font y grows upwards and pixel y downwards, so yMax gives the top. With the figures 0.04 and
    // 32, a glyph from 0 to 700 units high spans pixel rows 4 to 32.
    x0 = std::floor(p.caret + p.glyph.box.xMin * k_);
    x1 = std::ceil(p.caret + p.glyph.box.xMax * k_);
    y0 = std::floor(ascent_px_ - p.glyph.box.yMax * k_);
    y1 = std::ceil(ascent_px_ - p.glyph.box.yMin * k_);
  }

  // Rasterises one glyph with anti-aliasing into an RGBA layer at offset
  // (dx, dy), clipped to the layer: each covered pixel becomes
  // old × (1 − c) + colour × c on all four channels.
  core::Result<void> draw(const Placed& p, double dx, double dy, const std::array<std::uint8_t, 4>& rgba,
                          std::vector<std::uint8_t>& layer, int lw, int lh) {
    // Loaded afresh for each drawing: the face has a single glyph slot, and the loop below
    // overwrites its points with layer coordinates.
    if (FT_Error e = FT_Load_Glyph(face_.get(), p.glyph.index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
      return core::fail(ft_error_text(e));
    FT_Outline& outline = face_->glyph->outline;
    // Font units (y up) to 26.6 layer coordinates with y up from the bottom row.
    const double ox = dx + p.caret;
    // Height of the baseline above the layer's bottom edge: for a layer of 50 rows, dy = 2 and an
    // ascent of 32 it is 50 - 34 = 16.
    const double base_up = lh - (dy + ascent_px_);
    for (int i = 0; i < outline.n_points; ++i) {
      // FreeType's rasteriser counts in 1/64 pixel, hence the factor 64.
      const double x = (ox + outline.points[i].x * k_) * 64.0;
      const double y = (base_up + outline.points[i].y * k_) * 64.0;
      outline.points[i].x = static_cast<FT_Pos>(std::llround(x));
      outline.points[i].y = static_cast<FT_Pos>(std::llround(y));
    }
    struct Target {
      std::vector<std::uint8_t>* layer;
      int lw, lh;
      std::array<std::uint8_t, 4> rgba;
    } target{&layer, lw, lh, rgba};
    FT_Raster_Params params{};
    // Direct mode hands spans to the callback instead of filling a bitmap, and in this mode the
    // clip box has to be given explicitly.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.clip_box = {0, 0, lw, lh};
    params.user = &target;
    // A C callback cannot capture, so all it needs travels through `user`. `target` is a local,
    // which is enough because rendering ends before this function returns.
    params.gray_spans = [](int y, int count, const FT_Span* spans, void* user) {
      auto& t = *static_cast<Target*>(user);
      // Spans count rows from the bottom and the layer from the top: in 50 rows, y = 16 is row 33.
      const int row = t.lh - 1 - y;
      if (row < 0 || row >= t.lh) return;
      for (int s = 0; s < count; ++s) {
        const float c = spans[s].coverage / 255.0f;
        const int x_begin = std::max<int>(0, spans[s].x);
        const int x_end = std::min<int>(t.lw, spans[s].x + spans[s].len);
        for (int x = x_begin; x < x_end; ++x) {
          std::uint8_t* px = t.layer->data() + (static_cast<std::size_t>(row) * t.lw + x) * 4;
          for (int ch = 0; ch < 4; ++ch) {
            // Alpha is mixed like the colours: on an empty pixel, shadow alpha 160 at coverage 128
            // gives 160 × 128 / 255, stored as 80.
            const float v = px[ch] * (1.0f - c) + t.rgba[ch] * c;
            px[ch] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
          }
        }
      }
    };
    if (FT_Error e = FT_Outline_Render(lib_.get(), &outline, &params)) return core::fail(ft_error_text(e));
    return {};
  }

 private:
  TextLayout() = default;

  // The returned pointer stays valid while the layout lives: an unordered_map does not move its
  // elements when it grows. `place` relies on this to keep the previous glyph across later
  // lookups.
  core::Result<const GlyphInfo*> glyph(FT_UInt index) {
    auto it = cache_.find(index);
    if (it != cache_.end()) return &it->second;
    if (FT_Error e = FT_Load_Glyph(face_.get(), index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
      return core::fail(ft_error_text(e));
    GlyphInfo g;
    g.index = index;
    g.advance = static_cast<double>(face_->glyph->metrics.horiAdvance);
    g.outlined = face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face_->glyph->outline.n_points > 0;
    if (g.outlined) FT_Outline_Get_BBox(&face_->glyph->outline, &g.box);
    return &cache_.emplace(index, g).first->second;
  }

  // Declared before `face_` so that it is destroyed after it: closing the library also frees its
  // faces, and releasing the face afterwards would touch freed memory.
  FtLibrary lib_;
  FtFace face_;
  double k_ = 0;  // pixels per font unit
  double ascent_px_ = 0;
  std::unordered_map<FT_UInt, GlyphInfo> cache_;
};

}  // namespace

// ---------------------------------------------------------------- overlay

namespace {

std::int64_t saturate(double v) {
  // The negated test also catches NaN, which becomes 0. Converting a double that does not fit the
  // integer type would be undefined.
  if (!(v > -9.0e18)) return v != v ? 0 : std::numeric_limits<std::int64_t>::min();
  // A quarter of the maximum leaves room for the sums and differences made later with margins and
  // image sides.
  if (v >= 9.0e18) return std::numeric_limits<std::int64_t>::max() / 4;
  return static_cast<std::int64_t>(v);
}

struct Measured {
  std::vector<TextLayout::Placed> glyphs;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // How far the glyphs' pixel boxes reach right and down from the text's
  // top-left corner (the baseline sits at the ascent, below the tallest
  // glyph's height).
  std::int64_t ink_right = 0;
  std::int64_t ink_bottom = 0;
};

// Width is where the caret ends, height that of the tallest glyph box. A glyph box from row 4 to
// row 32 gives height 28 but `ink_bottom` 32, so the height alone would be too small for the
// layer.
core::Result<Measured> measure(TextLayout& layout, std::string_view text) {
  Measured m;
  double caret = 0;
  VT_TRY(m.glyphs, layout.place(text, &caret));
  m.width = saturate(caret);
  double tallest = 0, right = 0, bottom = 0;
  for (const auto& g : m.glyphs) {
    if (!g.glyph.outlined) continue;
    double x0, y0, x1, y1;
    layout.pixel_box(g, x0, y0, x1, y1);
    tallest = std::max(tallest, y1 - y0);
    right = std::max(right, x1);
    bottom = std::max(bottom, y1);
  }
  m.height = saturate(tallest);
  m.ink_right = saturate(right);
  m.ink_bottom = saturate(bottom);
  return m;
}

double text_scale(float size_percent, std::int64_t long_side) {
  const float l = static_cast<float>(long_side);
  // 5 percent of a 1600 pixel side gives 80. `fmax` keeps the scale at 8 or more and, given NaN,
  // returns the 8.
  return std::fmax(size_percent / 100.0f * l, 8.0f);
}

}  // namespace

namespace detail {

core::Result<TextBox> measure_text(std::span<const std::uint8_t> font, std::string_view text, float scale) {
  VT_TRY(auto layout, TextLayout::open(font, scale));
  VT_TRY(auto m, measure(*layout, text));
  return TextBox{m.width, m.height};
}

}  // namespace detail

void draw_watermark(RgbImage& image, const WatermarkConfig& config, std::span<const std::uint8_t> font) {
  const std::int64_t w = image.width, h = image.height;
  if (w <= 0 || h <= 0) return;
  // Based on the longer side, so a portrait and a landscape image of the same dimensions get text
  // of the same size.
  const double scale = text_scale(config.size_percent, std::max(w, h));
  auto layout = TextLayout::open(font, scale);
  if (!layout) {
    core::imaging_log().warn("[watermark] invalid font bytes: {}", layout.error_text());
    return;
  }
  const std::string_view text = detail::trim(config.text);
  if (text.empty()) return;
  auto measured = measure(**layout, text);
  if (!measured) {
    core::imaging_log().warn("[watermark] invalid font bytes: {}", measured.error_text());
    return;
  }
  const std::int64_t tw = measured->width, th = measured->height;
  const float l = static_cast<float>(std::max(w, h));
  // 2.5 percent of the longer side, truncated: 40 pixels for 1600.
  const auto margin = static_cast<std::int64_t>(l * 0.025f);
  auto [x, y] = detail::text_origin(config.position, w, h, tw, th, margin);
  // Text too large for the image starts at its left or top edge, so its beginning stays visible
  // and the rest is cut.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const auto [r, g, b] = detail::parse_color(config.color);

  // The layer is the measured size plus 10 pixels, grown where the glyphs
  // reach further (a glyph's baseline lies at the ascent, below the measured
  // height): no letter is cut at the layer's edge. Never larger than the image.
  const std::int64_t span_x = std::max({tw, measured->ink_right, std::int64_t{0}});
  const std::int64_t span_y = std::max({th, measured->ink_bottom, std::int64_t{0}});
  const int lw = static_cast<int>(std::min(w, span_x + 10));
  const int lh = static_cast<int>(std::min(h, span_y + 10));
  // All zeros means transparent: pixels no glyph touches keep alpha 0 and are skipped when
  // blending.
  std::vector<std::uint8_t> layer(static_cast<std::size_t>(lw) * lh * 4, 0);

  // First a black shadow, two pixels right and down at alpha 160, then the opaque text at no
  // offset. The shadow has to be finished for the whole line first, or a letter's shadow would
  // fall on its neighbour.
  for (const auto& pass : {std::pair{2.0, std::array<std::uint8_t, 4>{0, 0, 0, 160}},
                           std::pair{0.0, std::array<std::uint8_t, 4>{r, g, b, 255}}}) {
    for (const auto& glyph : measured->glyphs) {
      if (!glyph.glyph.outlined) continue;
      double gx0, gy0, gx1, gy1;
      (*layout)->pixel_box(glyph, gx0, gy0, gx1, gy1);
      // Only glyphs that reach into the layer are rasterised.
      if (gx0 + pass.first >= lw || gx1 + pass.first <= 0 || gy0 + pass.first >= lh || gy1 + pass.first <= 0) continue;
      auto drawn = (*layout)->draw(glyph, pass.first, pass.first, pass.second, layer, lw, lh);
      if (!drawn) {
        core::imaging_log().warn("[watermark] invalid font bytes: {}", drawn.error_text());
        return;
      }
    }
  }

  float o = config.opacity;
  if (o < 0) o = 0;
  if (o > 1) o = 1;
  for (int j = 0; j < lh; ++j) {
    const std::int64_t py = y0 + j;
    // The layer fits the image by size but may start further in, so its extra rows and columns can
    // pass the edge.
    if (py >= h) break;
    for (int i = 0; i < lw; ++i) {
      const std::int64_t px = x0 + i;
      if (px >= w) break;
      const std::uint8_t* lp = layer.data() + (static_cast<std::size_t>(j) * lw + i) * 4;
      // Opacity scales the layer's alpha: at 0.5, opaque white over a channel of 100 gives 50 +
      // 127.5, rounded to 178.
      const float z = o * lp[3] / 255.0f;
      // Also skips a NaN opacity, which passes both clamps above unchanged.
      if (!(z > 0)) continue;
      // Assumes rows packed at three bytes a pixel with no padding.
      std::uint8_t* ip = image.pixels.data() + (static_cast<std::size_t>(py) * w + px) * 3;
      for (int ch = 0; ch < 3; ++ch) {
        const float v = (1.0f - z) * ip[ch] + z * lp[ch];
        ip[ch] = static_cast<std::uint8_t>(std::min(std::round(v), 255.0f));
      }
    }
  }
}

}  // namespace vantel::imaging

namespace vantel::core {

// Has to stay in this source file, since `watermark_fields` sits in an unnamed namespace and
// cannot be reached from another one.
Result<imaging::WatermarkConfig> JsonRead<imaging::WatermarkConfig>::read(const Json& v) {
  return read_record(v, "WatermarkConfig", imaging::watermark_fields());
}

}  // namespace vantel::core
