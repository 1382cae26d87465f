// The fast separable-convolution resizer for packed 8-bit RGB: the vertical
// pass, then the horizontal one (as libvips' reduce does), each output
// sample the kernel's weighted sum of the source samples around its
// centre, with the Bilinear (triangle) or CatmullRom (cubic, B = 0,
// C = 0.5) kernel widened by the shrink factor; edges repeat the last
// pixel; sizes exact. Fixed-point SIMD loops (fast_resize_simd.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "imaging/jpeg.hpp"

namespace vantel::imaging {

enum class FastKernel { kBilinear, kCatmullRom };

// Resizes `src` (rows of width × 3 bytes) to `width` × `height` into `dst`,
// whose buffer is grown when too small and otherwise reused.
core::Result<void> fast_resize(const RgbImage& src, int width, int height, FastKernel kernel, RgbImage& dst);

// On by default; tests and the benchmark turn it off to compare with
// libvips' exact resize, which every caller falls back to.
void set_fast_resize_enabled(bool enabled);

// The same resize fed its source a band of lines at a time, top to bottom
// (a decoder's output), so the source is never held whole: it keeps the
// few source lines the kernel spans.
class FastResizer {
 public:
  FastResizer();
  ~FastResizer();
  FastResizer(const FastResizer&) = delete;
  FastResizer& operator=(const FastResizer&) = delete;

  // Resizes into `dst`, which holds the result once finish() succeeds (its
  // buffer is reused when large enough).
  core::Result<void> start(int src_width, int src_height, int width, int height, FastKernel kernel, RgbImage& dst);
  // Resizes into `sink`, given the output lines as they are made, top to
  // bottom, a few at a time (rows of width × 3 bytes); its failure is the
  // push's.
  using Sink = std::function<core::Result<void>(const std::uint8_t* lines, int count)>;
  core::Result<void> start(int src_width, int src_height, int width, int height, FastKernel kernel, Sink sink);
  // The next `count` lines of the source, rows of src_width × 3 bytes.
  core::Result<void> push(const std::uint8_t* lines, int count);
  // Once every source line was pushed.
  core::Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantel::imaging
