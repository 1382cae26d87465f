#include "imaging/pixel_limit.hpp"

#include <string>

namespace vantel::imaging {

core::Result<void> check_decode_size(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return {};  // the decoder reports what is wrong
  const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  if (w > kMaxDecodePixels / h)  // w * h > cap, without overflow
    return core::fail("Image too large to decode: " + std::to_string(w) + "x" + std::to_string(h) +
                      " pixels (limit " + std::to_string(kMaxDecodePixels) + " pixels)");
  return {};
}

core::Result<void> check_jpeg_size(std::int64_t width, std::int64_t height) {
  if (width <= kMaxJpegSide && height <= kMaxJpegSide) return {};
  return core::fail("Image too large for a JPEG copy: " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels (limit " + std::to_string(kMaxJpegSide) + " pixels a side)");
}

}  // namespace vantel::imaging
