// PNG decoding a row at a time (libpng), so a source of any width is
// read with a row in memory: RGB at the file's depth (8 or 16 bits a
// sample, host order), grey replicated, palettes expanded, alpha dropped
// (the stored colour stays), no gamma applied: the pixels libvips'
// loader gives, then brought to RGB as to_rgb8 does.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/result.hpp"
#include "imaging/pixel_rows.hpp"

namespace vantel::imaging {

class PngRows : public RowReader {
 public:
  PngRows();
  ~PngRows() override;
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  // Opens the file and reads its header.
  core::Result<void> open(const std::filesystem::path& path);
  // Adam7 rows come pass by pass, each pass's rows of its own width:
  // read_row() then gives the next row of the file's current pass.
  bool interlaced() const { return interlaced_; }
  // The next row of the file into `row` (top to bottom when not interlaced).
  core::Result<void> read_row(std::uint8_t* row) override;
  core::Result<void> finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool interlaced_ = false;
};

// An interlaced PNG's seven passes read in the file's order by one libpng
// reader: each row of a pass is handed over as a run of every 8th, 4th or
// 2nd pixel of its image row.
class PngPasses : public PixelReader {
 public:
  explicit PngPasses(std::unique_ptr<PngRows> png);
  int rows_in_flight() const override { return height_; }
  core::Result<void> read(PixelSink& sink) override;

 private:
  std::unique_ptr<PngRows> png_;
};

// An interlaced PNG top to bottom, for a full-size copy: one libpng reader
// per pass, each first reading past the passes stored before its own, so
// every image row is put together from the rows of the passes it meets.
// Memory: a few rows per pass; time: about two decodes.
class PngAdam7Rows : public RowReader {
 public:
  core::Result<void> open(const std::filesystem::path& path);
  core::Result<void> read_row(std::uint8_t* row) override;
  core::Result<void> finish() override;

 private:
  std::array<std::unique_ptr<PngRows>, 7> passes_;
  std::vector<std::uint8_t> pass_row_;
  int next_row_ = 0;
  int last_pass_ = 0;
};

}  // namespace vantel::imaging
