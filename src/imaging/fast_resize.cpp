#include "imaging/fast_resize.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/fast_resize_simd.hpp"

namespace vantel::imaging {

namespace {

// The largest shrink factor on either axis: a kernel 64 times wider has up
// to 257 taps, each weight still with 6 bits of its own.
constexpr int kMaxFactor = 64;

constexpr int kOne = 1 << 14;  // a weight of 1 (Q14)

std::atomic<bool> g_enabled{true};

core::Error bad_size(int sw, int sh, int dw, int dh) {
  return core::fail("fast resize: bad size " + std::to_string(sw) + "x" + std::to_string(sh) + " to " +
                    std::to_string(dw) + "x" + std::to_string(dh));
}

double triangle(double x) { return std::max(0.0, 1.0 - std::abs(x)); }

// Catmull-Rom: the cubic of Mitchell and Netravali with B = 0, C = 0.5.
double catmull_rom(double x) {
  x = std::abs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

std::size_t padded(std::size_t n) { return (n + simd::kRowPad - 1) / simd::kRowPad * simd::kRowPad; }

// The taps of one axis: for output i, `count` source indices (clamped to
// the edge) and their weights in Q14, summing to exactly 1.
struct Taps {
  std::size_t count = 0;
  std::vector<std::int32_t> index;
  std::vector<std::int16_t> weight;

  std::int32_t last(std::size_t i) const { return index[i * count + count - 1]; }
};

Taps make_taps(int n_in, int n_out, FastKernel kernel) {
  // Output i is centred on source position (i + 0.5) × shrink − 0.5; a
  // shrink widens the kernel by its factor, an enlargement does not.
  const double shrink = static_cast<double>(n_in) / n_out;
  const double scale = std::max(shrink, 1.0);
  const double support = (kernel == FastKernel::kBilinear ? 1.0 : 2.0) * scale;
  auto k = kernel == FastKernel::kBilinear ? triangle : catmull_rom;
  Taps t;
  t.count = static_cast<std::size_t>(std::floor(2 * support)) + 1;
  t.index.resize(t.count * static_cast<std::size_t>(n_out));
  t.weight.resize(t.count * static_cast<std::size_t>(n_out));
  std::vector<double> w(t.count);
  for (int i = 0; i < n_out; ++i) {
    const double centre = (i + 0.5) * shrink - 0.5;
    const int first = static_cast<int>(std::ceil(centre - support));
    double sum = 0;
    for (std::size_t j = 0; j < t.count; ++j) {
      w[j] = k((first + static_cast<double>(j) - centre) / scale);
      sum += w[j];
    }
    int total = 0;
    std::size_t largest = 0;
    const std::size_t base = static_cast<std::size_t>(i) * t.count;
    for (std::size_t j = 0; j < t.count; ++j) {
      const int q = static_cast<int>(std::lround(w[j] / sum * kOne));
      t.weight[base + j] = static_cast<std::int16_t>(q);
      t.index[base + j] = std::clamp(first + static_cast<int>(j), 0, n_in - 1);
      total += q;
      if (std::abs(w[j]) > std::abs(w[largest])) largest = j;
    }
    t.weight[base + largest] = static_cast<std::int16_t>(t.weight[base + largest] + kOne - total);
  }
  return t;
}

}  // namespace

void set_fast_resize_enabled(bool enabled) { g_enabled = enabled; }

// The vertical pass keeps the last source lines its kernel spans (widened
// to Q7) in a ring, and writes each output line into a block of 16; a full
// block takes the horizontal pass into the result.
struct FastResizer::State {
  int src_width = 0, src_height = 0, width = 0, height = 0;
  std::size_t in_samples = 0;  // a source line's samples, padded
  std::size_t block_stride = 0;  // the same and the horizontal pass's reach
  std::size_t span = 0;
  Taps h, v;
  std::size_t ring_lines = 0;
  std::vector<std::int16_t> ring, block, scratch;
  std::vector<const std::int16_t*> taps;
  RgbImage* dst = nullptr;
  Sink sink;
  std::vector<std::uint8_t> lines;  // a block's output lines, for the sink
  bool running = false;
  int pushed = 0, produced = 0;

  std::int16_t* ring_line(std::int32_t y) {
    return ring.data() + static_cast<std::size_t>(y) % ring_lines * in_samples;
  }

  // The horizontal pass of the block's lines [first, produced).
  core::Result<void> flush(int first) {
    const std::int16_t* rows[simd::kBlockRows];
    std::uint8_t* out[simd::kBlockRows];
    const std::size_t line = static_cast<std::size_t>(width) * 3;
    for (std::size_t r = 0; r < simd::kBlockRows; ++r) {
      const int y = first + static_cast<int>(r);
      const bool real = y < produced;
      rows[r] = block.data() + (real ? r : static_cast<std::size_t>(produced - 1 - first)) * block_stride;
      std::uint8_t* to = sink ? lines.data() + r * line : dst->pixels.data() + static_cast<std::size_t>(y) * line;
      out[r] = real ? to : nullptr;
    }
    simd::horizontal_block(rows, in_samples, h.index.data(), h.weight.data(), h.count,
                           static_cast<std::size_t>(width), out, scratch.data(), span);
    if (sink) return sink(lines.data(), produced - first);
    return {};
  }

  core::Result<void> begin(int sw, int sh, int w, int hh, FastKernel kernel);
};

FastResizer::FastResizer() = default;
FastResizer::~FastResizer() = default;

core::Result<void> FastResizer::State::begin(int sw, int sh, int w, int hh, FastKernel kernel) {
  if (sw <= 0 || sh <= 0 || w <= 0 || hh <= 0) return bad_size(sw, sh, w, hh);
  if (!g_enabled) return core::fail("fast resize: turned off");
  if (sw > kMaxFactor * w || sh > kMaxFactor * hh)
    return core::fail("fast resize: a factor above " + std::to_string(kMaxFactor));
  src_width = sw;
  src_height = sh;
  width = w;
  height = hh;
  in_samples = padded(static_cast<std::size_t>(sw) * 3);
  h = make_taps(sw, w, kernel);
  v = make_taps(sh, hh, kernel);
  ring_lines = v.count;
  ring.resize(ring_lines * in_samples);
  block_stride = in_samples + simd::kRowPad;
  block.resize(simd::kBlockRows * block_stride);
  span = simd::chunk_span(h.index.data(), h.count, static_cast<std::size_t>(w));
  scratch.resize(simd::block_scratch(span));
  taps.resize(v.count);
  pushed = produced = 0;
  return {};
}

core::Result<void> FastResizer::start(int src_width, int src_height, int width, int height, FastKernel kernel,
                                      RgbImage& dst) {
  if (!state_) state_ = std::make_unique<State>();
  State& s = *state_;
  s.running = false;
  VT_CHECK(s.begin(src_width, src_height, width, height, kernel));
  const std::size_t need = static_cast<std::size_t>(width) * height * 3;
  if (dst.pixels.size() < need) dst.pixels.resize(need);
  s.dst = &dst;
  s.sink = nullptr;
  s.running = true;
  return {};
}

core::Result<void> FastResizer::start(int src_width, int src_height, int width, int height, FastKernel kernel,
                                      Sink sink) {
  if (!state_) state_ = std::make_unique<State>();
  State& s = *state_;
  s.running = false;
  VT_CHECK(s.begin(src_width, src_height, width, height, kernel));
  s.lines.resize(simd::kBlockRows * static_cast<std::size_t>(width) * 3);
  s.dst = nullptr;
  s.sink = std::move(sink);
  s.running = true;
  return {};
}

core::Result<void> FastResizer::push(const std::uint8_t* lines, int count) {
  if (!state_ || !state_->running || count <= 0 || state_->pushed + count > state_->src_height)
    return core::fail("fast resize: bad band");
  State& s = *state_;
  const std::size_t line = static_cast<std::size_t>(s.src_width) * 3;
  for (int n = 0; n < count; ++n) {
    simd::widen_row(lines + line * static_cast<std::size_t>(n), s.ring_line(s.pushed), line);
    ++s.pushed;
    // Every output line whose taps have all arrived.
    while (s.produced < s.height && s.v.last(static_cast<std::size_t>(s.produced)) < s.pushed) {
      const std::size_t base = static_cast<std::size_t>(s.produced) * s.v.count;
      for (std::size_t k = 0; k < s.v.count; ++k) s.taps[k] = s.ring_line(s.v.index[base + k]);
      const std::size_t slot = static_cast<std::size_t>(s.produced) % simd::kBlockRows;
      simd::vertical_row(s.taps.data(), s.v.weight.data() + base, s.v.count, s.block.data() + slot * s.block_stride,
                         line);
      ++s.produced;
      if (slot == simd::kBlockRows - 1 || s.produced == s.height)
        VT_CHECK(s.flush(s.produced - 1 - static_cast<int>(slot)));
    }
  }
  return {};
}

core::Result<void> FastResizer::finish() {
  if (!state_ || !state_->running || state_->pushed != state_->src_height || state_->produced != state_->height)
    return core::fail("fast resize: the source ended early");
  State& s = *state_;
  if (s.dst != nullptr) {
    s.dst->width = s.width;
    s.dst->height = s.height;
  }
  s.dst = nullptr;
  s.sink = nullptr;
  s.running = false;
  return {};
}

core::Result<void> fast_resize(const RgbImage& src, int width, int height, FastKernel kernel, RgbImage& dst) {
  const std::size_t line = static_cast<std::size_t>(std::max(src.width, 0)) * 3;
  if (src.width <= 0 || src.height <= 0 || src.pixels.size() < line * static_cast<std::size_t>(src.height))
    return bad_size(src.width, src.height, width, height);
  if (&src == &dst) return core::fail("fast resize: the source is the destination");
  FastResizer resizer;
  VT_CHECK(resizer.start(src.width, src.height, width, height, kernel, dst));
  VT_CHECK(resizer.push(src.pixels.data(), src.height));
  return resizer.finish();
}

}  // namespace vantel::imaging
