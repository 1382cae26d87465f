// TurboJPEG: JPEG headers, scaled decode to RGB and 4:2:0 encode from RGB.
// Failures read "TurboJPEG error: {}" with libjpeg-turbo's own text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vantel::imaging {

// 8-bit RGB pixels, rows packed (stride = width * 3).
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct JpegHeader {
  int width = 0;
  int height = 0;
  int colorspace = 0;  // TurboJPEG's TJCS_* value
};

core::Result<JpegHeader> jpeg_header(std::span<const std::uint8_t> jpeg);

// Decodes at scale num/denom (1/1, 1/2, 1/4 or 1/8); the size is
// libjpeg-turbo's scaled size (rounded up). Data that stop before the last
// row fail ("TurboJPEG error: Premature end of JPEG file"); a file that
// lacks only its end marker decodes.
core::Result<RgbImage> jpeg_decode(std::span<const std::uint8_t> jpeg, int num = 1, int denom = 1);

// True when the bytes end with the JPEG end marker (FF D9).
bool jpeg_ends_with_eoi(std::span<const std::uint8_t> tail);

// Decodes every block at the smallest scale and answers whether the image
// is whole, by the same rule as `jpeg_decode`.
core::Result<void> jpeg_check_complete(std::span<const std::uint8_t> jpeg);

// Encodes RGB pixels at `quality` (1..100) with 4:2:0 chroma subsampling.
core::Result<std::vector<std::uint8_t>> jpeg_encode(const RgbImage& image, int quality);

// Reads a whole file into memory.
core::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

// Writes `bytes` to `tmp`, then renames it over `final_path`, both in one
// folder opened as itself (core::Folder: no link followed); the temporary
// file is removed on failure.
core::Result<void> write_file_atomic(const std::filesystem::path& tmp, const std::filesystem::path& final_path,
                                     std::span<const std::uint8_t> bytes);

}  // namespace vantel::imaging
