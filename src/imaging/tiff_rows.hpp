// TIFF decoding by strips, rows or tiles (libtiff), for sources too large
// to decode whole. Read here: the first directory's image, 8 or 16 bits of
// unsigned samples stored together, grey (extra samples dropped), RGB
// (alpha dropped) or JPEG-compressed YCbCr (decoded to RGB, as libvips
// does), in any codec libtiff decodes but old-style JPEG. Strips of up to
// 16 MiB decoded are read whole, as libvips reads them, so a damaged file
// gives libvips' text; larger strips are read a row at a time, tiles one
// at a time. Other layouts stay with libvips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/result.hpp"
#include "imaging/pixel_rows.hpp"

namespace vantel::imaging {

struct TiffLayout {
  bool readable = false;  // a layout read here
  bool tiled = false;
  int tile_width = 0, tile_height = 0;
  std::uint32_t rows_per_strip = 0;
  // Bytes of one decoded pixel, every sample counted, and of a sample.
  int pixel_bytes = 0, sample_bytes = 1;
  // What a tiled file read top to bottom holds: a row of tiles as RGB and
  // the tile being decoded (0 for strips).
  std::uint64_t rows_bytes(int width) const;
};

core::Result<TiffLayout> tiff_layout(const std::filesystem::path& path);

// A readable layout, strip by strip or tile by tile.
core::Result<std::unique_ptr<PixelReader>> open_tiff_pixels(const std::filesystem::path& path);
// A readable layout top to bottom (a tiled one a row of tiles at a time).
core::Result<std::unique_ptr<RowReader>> open_tiff_rows(const std::filesystem::path& path);

}  // namespace vantel::imaging
