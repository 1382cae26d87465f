// The text watermark of web images: the user's settings as the page sends
// them, the font file read once per command, and the overlay drawn on one
// 8-bit RGB web image.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_read.hpp"
#include "imaging/jpeg.hpp"

namespace vantel::imaging {

struct WatermarkConfig {
  bool enabled = false;
  std::string text;
  std::string font;
  std::string color;
  float opacity = 0;
  float size_percent = 0;
  std::string position;
  // Read and kept; the overlay draws the text once, horizontally.
  float rotation_deg = 0;
  bool tile = false;
};

// The settings with the bytes of their font file, shared read-only by the
// workers of one command.
struct ResolvedWatermark {
  WatermarkConfig config;
  std::vector<std::uint8_t> font;
};

// The file of a font key ("inter" and any unknown key: Inter-Bold.ttf).
std::string_view font_file(std::string_view key);

// Nothing when there are no settings, they are disabled or the text is empty
// once trimmed; nothing with warnings when the font file cannot be read.
std::optional<ResolvedWatermark> resolve_watermark(const std::optional<WatermarkConfig>& settings);
std::optional<ResolvedWatermark> resolve_watermark(const std::optional<WatermarkConfig>& settings,
                                                   const std::filesystem::path& fonts_dir);

// Draws the watermark into `image` in place. Font bytes that do not parse
// leave the image as it is (with a warning).
void draw_watermark(RgbImage& image, const WatermarkConfig& config, std::span<const std::uint8_t> font);

namespace detail {

// Text trimmed of Unicode white space.
std::string_view trim(std::string_view text);
// "#rrggbb" (any number of leading '#', surrounding space trimmed) or white.
std::array<std::uint8_t, 3> parse_color(std::string_view color);
// The text's top-left corner before negative values are raised to 0.
std::pair<std::int64_t, std::int64_t> text_origin(std::string_view position, std::int64_t width, std::int64_t height,
                                                  std::int64_t tw, std::int64_t th, std::int64_t margin);

struct TextBox {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// Measures `text` at pixel scale `scale`; an error when the font does not parse.
core::Result<TextBox> measure_text(std::span<const std::uint8_t> font, std::string_view text, float scale);

}  // namespace detail

}  // namespace vantel::imaging

namespace vantel::core {

template <>
struct JsonRead<imaging::WatermarkConfig> {
  static Result<imaging::WatermarkConfig> read(const Json& v);
};

}  // namespace vantel::core
