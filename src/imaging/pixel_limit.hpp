// The largest image any decode here accepts, read from the file's header
// before a single pixel is allocated: far above any real photograph, so a
// small file that declares an enormous size (a decompression bomb) fails
// as that one item instead of taking the machine's memory.
#pragma once
#include <cstdint>
#include <string>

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

// The memory one decode of a source too large to hold whole may take
// (its decoder's buffers), so that writing an item's variants stays under
// 1 GB: a format whose decoder would hold more for the image (a lossless
// WebP keeps its whole picture, libvips reads a GIF or a HEIF whole) fails
// at once, before its decoder allocates.
inline constexpr std::uint64_t kMaxDecodeMemory = 900'000'000;
std::uint64_t decode_memory_limit();
// Tests lower it to see the refusal on small images.
void set_decode_memory_limit(std::uint64_t bytes);

// "Image too large to decode as {kind}: {w}x{h} pixels (needs {n} MB of
// memory, limit 900 MB)" when `bytes` passes the limit.
core::Result<void> check_decode_memory(std::int64_t width, std::int64_t height, std::uint64_t bytes,
                                       const std::string& kind);
// The same for the pass of the full-size JPEG copy: "Image too large for a
// JPEG copy: {w}x{h} pixels as {kind} (needs {n} MB of memory, limit 900 MB)".
core::Result<void> check_copy_memory(std::int64_t width, std::int64_t height, std::uint64_t bytes,
                                     const std::string& kind);

}  // namespace vantel::imaging
