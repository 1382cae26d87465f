// The largest image any decode here accepts, read from the file's header
// before a single pixel is allocated: far above any real photograph, so a
// small file that declares an enormous size (a decompression bomb) fails
// as that one item instead of taking the machine's memory.
#pragma once
#include <cstdint>

#include "core/result.hpp"

namespace vantel::imaging {

inline constexpr std::uint64_t kMaxDecodePixels = 1'000'000'000;

// "Image too large to decode: {w}x{h} pixels (limit 1000000000 pixels)" past the cap.
core::Result<void> check_decode_size(std::int64_t width, std::int64_t height);

// The widest and tallest image a JPEG can hold (libjpeg's limit).
inline constexpr std::int64_t kMaxJpegSide = 65500;

// "Image too large for a JPEG copy: {w}x{h} pixels (limit 65500 pixels a
// side)" when either side passes it: checked before a full-size JPEG copy
// decodes anything.
core::Result<void> check_jpeg_size(std::int64_t width, std::int64_t height);

}  // namespace vantel::imaging
