// PNG decoding one row at a time (libpng), so a source of any width is
// read with one row in memory: RGB at the file's depth (8 or 16 bits a
// sample, host order), grey replicated, palettes expanded, alpha dropped
// (the stored colour stays), no gamma applied: the pixels libvips'
// loader gives, then brought to RGB as to_rgb8 does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/result.hpp"

namespace vantel::imaging {

class PngRows {
 public:
  PngRows();
  ~PngRows();
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  // Opens the file and reads its header.
  core::Result<void> open(const std::filesystem::path& path);
  int width() const { return width_; }
  int height() const { return height_; }
  // 1 or 2 bytes a sample; rows are width × 3 samples.
  int sample_bytes() const { return sample_bytes_; }
  // Adam7 rows come pass by pass, not top to bottom: read_row() is not
  // for such a file.
  bool interlaced() const { return interlaced_; }
  // The next row, top to bottom, into `row`.
  core::Result<void> read_row(std::uint8_t* row);
  // After the last row: the end of the file is read and checked.
  core::Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  int width_ = 0, height_ = 0, sample_bytes_ = 1;
  bool interlaced_ = false;
};

}  // namespace vantel::imaging
