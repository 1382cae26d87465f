/*
 * Drives a row source into a sink, and averages pixel runs into a smaller 8-bit image in one pass.
 * Runs add to per-cell sums in any order; word that rows are done turns the full cell rows into
 * pixels and clears their sums for reuse. Those sums form a ring of cell rows, so a source must
 * not run further ahead of its finished rows than the in-flight count given at construction.
 */
#include "imaging/pixel_rows.hpp"

#include <algorithm>
#include <limits>

namespace vantel::imaging {

core::Result<void> RowReader::read(PixelSink& sink) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(sample_bytes_));
  for (int y = 0; y < height_; ++y) {
    VT_CHECK(read_row(row.data()));
    // The run points into a buffer the next row overwrites, so a sink must use the pixels before
    // add() returns.
    sink.add({y, 0, 1, width_, row.data()});
    sink.rows_done(y + 1);
  }
  return finish();
}

CellShrink::CellShrink(int width, int height, std::pair<int, int> target, int sample_bytes, int in_flight)
    : tw_(target.first), th_(target.second), sample_bytes_(sample_bytes) {
  // Rounded up to keep the result within twice the target: 4000 wide for a target of 300 gives
  // cells of 7 and 571 columns, where 6 would give 666.
  kh_ = std::max(1, (width + 2 * tw_ - 1) / (2 * tw_));
  kv_ = std::max(1, (height + 2 * th_ - 1) / (2 * th_));
  shrunk_.width = width / kh_;
  shrunk_.height = height / kv_;
  shrunk_.pixels.resize(static_cast<std::size_t>(shrunk_.width) * shrunk_.height * 3);
  // One more than the rounded-up quotient, as a tile may start mid-cell: 256 rows in cells of 7
  // can touch 38 cell rows.
  band_ = std::min(shrunk_.height, (std::max(1, in_flight) + kv_ - 1) / kv_ + 1);
  const double max_sample = sample_bytes == 2 ? 65535.0 : 255.0;
  scale_ = (sample_bytes == 2 ? 255.0 / 65535.0 : 1.0) / (static_cast<double>(kh_) * kv_);
  const std::size_t sums = static_cast<std::size_t>(band_) * shrunk_.width * 3;
  // 32 bits hold cells of up to 65,537 pixels at 16 bits a sample, or 16,843,009 at 8.
  if (static_cast<double>(kh_) * kv_ * max_sample <= std::numeric_limits<std::uint32_t>::max())
    sums32_.assign(sums, 0);
  else
    sums64_.assign(sums, 0);
}

std::uint64_t CellShrink::memory() const {
  return shrunk_.pixels.size() + sums32_.size() * sizeof(std::uint32_t) + sums64_.size() * sizeof(std::uint64_t);
}

template <class Sum, class Sample>
void CellShrink::add_run(std::vector<Sum>& sums, const PixelRun& run) {
  const int cell_row = run.y / kv_;
  if (cell_row >= shrunk_.height || cell_row < next_row_) return;  // a remainder row, or one done already
  Sum* row = sums.data() + static_cast<std::size_t>(cell_row % band_) * shrunk_.width * 3;
  const auto* p = reinterpret_cast<const Sample*>(run.pixels);
  int x = run.x0, cx = x / kh_, edge = (cx + 1) * kh_;
  for (int i = 0; i < run.count; ++i, x += run.step, p += 3) {
    // A loop, since an interlaced step can cross several cells: with cells of 3, going from x = 0
    // to 8 moves to cell 2.
    while (x >= edge) {
      ++cx;
      edge += kh_;
    }
    if (cx >= shrunk_.width) break;  // the remainder columns
    Sum* s = row + static_cast<std::size_t>(cx) * 3;
    s[0] += p[0];
    s[1] += p[1];
    s[2] += p[2];
  }
}

void CellShrink::add(const PixelRun& run) {
  if (sample_bytes_ == 2) {
    if (sums64_.empty())
      add_run<std::uint32_t, std::uint16_t>(sums32_, run);
    else
      add_run<std::uint64_t, std::uint16_t>(sums64_, run);
  } else {
    if (sums64_.empty())
      add_run<std::uint32_t, std::uint8_t>(sums32_, run);
    else
      add_run<std::uint64_t, std::uint8_t>(sums64_, run);
  }
}

template <class Sum>
void CellShrink::emit(std::vector<Sum>& sums, int cell_row) {
  Sum* s = sums.data() + static_cast<std::size_t>(cell_row % band_) * shrunk_.width * 3;
  std::uint8_t* out = shrunk_.pixels.data() + static_cast<std::size_t>(cell_row) * shrunk_.width * 3;
  for (std::size_t i = 0, n = static_cast<std::size_t>(shrunk_.width) * 3; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(std::min(255.0, static_cast<double>(s[i]) * scale_ + 0.5));
    // The slot next serves cell row cell_row + band_, which must start from zero.
    s[i] = 0;
  }
}

void CellShrink::rows_done(int y) {
  // Rounds down so a partly filled cell row waits: 20 rows done in cells of 7 complete two.
  const int complete = std::min(y / kv_, shrunk_.height);
  for (; next_row_ < complete; ++next_row_) {
    if (sums64_.empty())
      emit(sums32_, next_row_);
    else
      emit(sums64_, next_row_);
  }
}

}  // namespace vantel::imaging
