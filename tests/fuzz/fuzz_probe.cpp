// ffmpeg's diagnostic output as the probe reads it.
#include <cstdint>
#include <string_view>

#include "video/driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vantel::video::parse_probe_output(text);
  (void)vantel::video::parse_iso6709(text);
  return 0;
}
