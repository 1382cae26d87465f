// JPEG decoding a band of rows at a time, through libjpeg-turbo's row
// interface: the same decoder with the same settings as TurboJPEG's whole
// decode (accurate integer DCT, smooth chroma upsampling, RGB out), so the
// same pixels, without the whole image ever being held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/result.hpp"

namespace vantel::imaging {

struct JpegBands {
  // Told the decoded (scaled) size before the first band.
  std::function<core::Result<void>(int width, int height)> begin;
  // The next `count` rows of width × 3 bytes, top to bottom, followed by at
  // least the asked margin of readable bytes.
  std::function<core::Result<void>(const std::uint8_t* rows, int count)> band;
};

// Decodes at scale num/denom (1/1, 1/2, 1/4 or 1/8). Any error or warning
// of the decoder fails the call ("TurboJPEG error: {}" with its text): the
// whole decode (`jpeg_decode`) is the one that tells data cut short from a
// file lacking only its end marker.
core::Result<void> jpeg_decode_bands(std::span<const std::uint8_t> jpeg, int num, int denom, std::size_t margin,
                                     const JpegBands& out);

}  // namespace vantel::imaging
