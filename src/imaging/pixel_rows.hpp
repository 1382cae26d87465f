// Sources decoded by their own libraries, without libvips, for images too
// large to decode whole: each reader hands its pixels over as they are
// decoded (RGB, 8 or 16 bits a sample, host order, alpha dropped, grey
// replicated: the samples libvips' loader gives, brought to RGB as to_rgb8
// does), holding a few rows or one tile of the source, never the image.
//
// A `PixelReader` hands over runs of pixels in the order its file stores
// them (an interlaced PNG pass by pass, a tiled TIFF tile by tile); a
// `RowReader` gives whole rows top to bottom, as a full-size copy needs.
// `CellShrink` reduces the runs of a reader to the size of a target box,
// holding only the sums of the cells that are still being filled.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "imaging/jpeg.hpp"

namespace vantel::imaging {

// `count` pixels of row `y`, the first at column `x0`, the next ones
// `step` columns apart; each is 3 samples of the reader's sample size.
struct PixelRun {
  int y = 0, x0 = 0, step = 1, count = 0;
  const std::uint8_t* pixels = nullptr;
};

class PixelSink {
 public:
  virtual ~PixelSink() = default;
  virtual void add(const PixelRun& run) = 0;
  // Every pixel of the rows above `y` has been handed over.
  virtual void rows_done(int y) = 0;
};

class PixelReader {
 public:
  virtual ~PixelReader() = default;
  int width() const { return width_; }
  int height() const { return height_; }
  // 1 or 2 bytes a sample.
  int sample_bytes() const { return sample_bytes_; }
  // How many rows may be handed over before they are done: 1 for rows in
  // order, a tile's height, the whole height for an interlaced file.
  virtual int rows_in_flight() const = 0;
  // Hands every pixel to `sink` once, then checks the end of the file.
  virtual core::Result<void> read(PixelSink& sink) = 0;

 protected:
  void set_shape(int width, int height, int sample_bytes) {
    width_ = width;
    height_ = height;
    sample_bytes_ = sample_bytes;
  }
  int width_ = 0, height_ = 0, sample_bytes_ = 1;
};

class RowReader : public PixelReader {
 public:
  int rows_in_flight() const override { return 1; }
  // The next row, top to bottom: width × 3 samples.
  virtual core::Result<void> read_row(std::uint8_t* row) = 0;
  // After the last row: the end of the file is read and checked.
  virtual core::Result<void> finish() = 0;
  // Every row in turn, then finish().
  core::Result<void> read(PixelSink& sink) override;
};

// A source of w × h reduced to `target` (the size it must end at): whole
// cells of kh × kv source pixels averaged as the pixels go by (libvips' box
// shrink, remainders dropped), to at most twice the target's size, so the
// shrunk image held for the exact resize stays within four boxes. The sums
// of the cell rows that `in_flight` source rows can reach are held, each
// cell row turned into pixels as soon as its source rows are done; the sums
// do not depend on the order the pixels come in.
class CellShrink : public PixelSink {
 public:
  CellShrink(int width, int height, std::pair<int, int> target, int sample_bytes, int in_flight);
  void add(const PixelRun& run) override;
  void rows_done(int y) override;
  int target_width() const { return tw_; }
  int target_height() const { return th_; }
  // The shrunk pixels, once every row is done.
  RgbImage take() { return std::move(shrunk_); }
  // Bytes it holds.
  std::uint64_t memory() const;

 private:
  template <class Sum, class Sample>
  void add_run(std::vector<Sum>& sums, const PixelRun& run);
  template <class Sum>
  void emit(std::vector<Sum>& sums, int cell_row);

  int tw_, th_, kh_, kv_, band_;
  int sample_bytes_;
  double scale_;
  int next_row_ = 0;  // the first cell row not yet emitted
  RgbImage shrunk_;
  // 32-bit sums where a cell's total fits, else 64-bit.
  std::vector<std::uint32_t> sums32_;
  std::vector<std::uint64_t> sums64_;
};

// Several sinks fed by one pass.
class SinkSet : public PixelSink {
 public:
  explicit SinkSet(std::vector<PixelSink*> sinks) : sinks_(std::move(sinks)) {}
  void add(const PixelRun& run) override {
    for (auto* s : sinks_) s->add(run);
  }
  void rows_done(int y) override {
    for (auto* s : sinks_) s->rows_done(y);
  }

 private:
  std::vector<PixelSink*> sinks_;
};

}  // namespace vantel::imaging
