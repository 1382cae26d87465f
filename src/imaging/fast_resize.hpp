// The fast separable-convolution resizer for packed 8-bit RGB: ffmpeg's
// scaler (SIMD kernels), Bilinear or CatmullRom (bicubic with B = 0,
// C = 0.5), chroma never subsampled inside the resize. Each thread keeps
// its scaler context between images of the same sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.hpp"
#include "imaging/jpeg.hpp"

struct SwsContext;

namespace vantel::imaging {

enum class FastKernel { kBilinear, kCatmullRom };

// Resizes `src` (rows of width × 3 bytes) to `width` × `height` into `dst`,
// whose buffer is grown when too small and otherwise reused.
core::Result<void> fast_resize(const RgbImage& src, int width, int height, FastKernel kernel, RgbImage& dst);

// On by default; tests and the benchmark turn it off to compare with
// libvips' exact resize, which every caller falls back to.
void set_fast_resize_enabled(bool enabled);

// The same resize fed its source a band of lines at a time, top to bottom
// (a decoder's output), so the source is never held whole.
class FastResizer {
 public:
  // Bytes that must stay readable after the last line of a band: the
  // scaler's SIMD loops read a little past the end of a line.
  static constexpr std::size_t kMargin = 256;

  FastResizer() = default;
  ~FastResizer();
  FastResizer(const FastResizer&) = delete;
  FastResizer& operator=(const FastResizer&) = delete;

  // Resizes into `dst`, which holds the result once finish() succeeds (its
  // buffer is reused when large enough).
  core::Result<void> start(int src_width, int src_height, int width, int height, FastKernel kernel, RgbImage& dst);
  // The next `count` lines of the source, rows of src_width × 3 bytes.
  core::Result<void> push(const std::uint8_t* lines, int count);
  // Once every source line was pushed: packs the result in place.
  core::Result<void> finish();

 private:
  SwsContext* ctx_ = nullptr;
  RgbImage* dst_ = nullptr;
  std::size_t plane_stride_ = 0;
  int src_width_ = 0, src_height_ = 0, width_ = 0, height_ = 0;
  int pushed_ = 0, produced_ = 0;
};

}  // namespace vantel::imaging
