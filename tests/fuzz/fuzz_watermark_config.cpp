// The watermark settings as the page sends them, and the readings of their texts.
#include <cstdint>

#include "core/json_read.hpp"
#include "imaging/watermark.hpp"

using namespace vantel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = core::Json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  auto c = core::read_json<imaging::WatermarkConfig>(json);
  if (!c) return 0;
  (void)imaging::detail::trim(c->text);
  (void)imaging::detail::parse_color(c->color);
  (void)imaging::detail::text_origin(c->position, 1000, 800, 300, 40, 20);
  (void)imaging::font_file(c->font);
  return 0;
}
