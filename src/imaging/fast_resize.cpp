#include "imaging/fast_resize.hpp"

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantel::imaging {

namespace {

// Accurate rounding, and chroma kept at full horizontal resolution on the
// way in and out, so no colour detail is lost inside the resize.
constexpr int kFlags = SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// Output lines are aligned for the scaler's stores, which may run up to a
// vector past a line's end.
constexpr std::size_t kAlign = 64;

// The largest shrink factor on either axis given to the scaler.
constexpr int kMaxFactor = 32;

// The context this thread used last: sws_getCachedContext answers it again
// while sizes and kernel stay the same, else makes a new one. A resizer
// takes it while it runs and gives it back.
struct CachedContext {
  SwsContext* ctx = nullptr;
  ~CachedContext() { sws_freeContext(ctx); }
};

CachedContext& thread_context() {
  thread_local CachedContext slot;
  return slot;
}

void quiet_scaler_log() {
  // The scaler's notes (alignment and the like) would go to stderr;
  // failures reach the caller as texts.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::atomic<bool> g_enabled{true};

core::Error bad_size(int sw, int sh, int dw, int dh) {
  return core::fail("fast resize: bad size " + std::to_string(sw) + "x" + std::to_string(sh) + " to " +
                    std::to_string(dw) + "x" + std::to_string(dh));
}

}  // namespace

void set_fast_resize_enabled(bool enabled) { g_enabled = enabled; }

FastResizer::~FastResizer() {
  if (ctx_ == nullptr) return;
  CachedContext& slot = thread_context();
  sws_freeContext(slot.ctx);
  slot.ctx = ctx_;
}

core::Result<void> FastResizer::start(int src_width, int src_height, int width, int height, FastKernel kernel,
                                      RgbImage& dst) {
  if (src_width <= 0 || src_height <= 0 || width <= 0 || height <= 0)
    return bad_size(src_width, src_height, width, height);
  if (!g_enabled) return core::fail("fast resize: turned off");
  // The scaler's filters grow with the factor, and past 256 taps (a factor
  // of 64 for CatmullRom, 128 for Bilinear) it writes out of bounds: larger
  // factors take libvips' exact resize.
  if (src_width > kMaxFactor * width || src_height > kMaxFactor * height)
    return core::fail("fast resize: a factor above " + std::to_string(kMaxFactor));
  quiet_scaler_log();
  if (ctx_ == nullptr) ctx_ = std::exchange(thread_context().ctx, nullptr);
  // B = 0, C = 0.5: the Catmull-Rom spline (the scaler's default C is 0.6).
  static const double kCatmullRom[2] = {0.0, 0.5};
  const bool cubic = kernel == FastKernel::kCatmullRom;
  // Planar RGB out: the scaler's packed RGB output runs a plain C loop per
  // pixel, its planar output SIMD kernels (two and a half times faster,
  // the packing in finish() included).
  ctx_ = sws_getCachedContext(ctx_, src_width, src_height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_GBRP,
                              kFlags | (cubic ? SWS_BICUBIC : SWS_BILINEAR), nullptr, nullptr,
                              cubic ? kCatmullRom : nullptr);
  if (ctx_ == nullptr) return core::fail("fast resize: no scaler for " + std::to_string(src_width) + "x" +
                                         std::to_string(src_height) + " to " + std::to_string(width) + "x" +
                                         std::to_string(height));
  // The three planes' lines of one row lie side by side in the row's place
  // in `dst`, each with room for the scaler's stores past its end: packing
  // a row then only moves it towards the start of the buffer, so the result
  // needs no second buffer.
  plane_stride_ = (static_cast<std::size_t>(width) + kAlign - 1) / kAlign * kAlign + kAlign;
  const std::size_t need = plane_stride_ * 3 * static_cast<std::size_t>(height) + kMargin;
  if (dst.pixels.size() < need) dst.pixels.resize(need);
  dst_ = &dst;
  src_width_ = src_width;
  src_height_ = src_height;
  width_ = width;
  height_ = height;
  pushed_ = produced_ = 0;
  return {};
}

core::Result<void> FastResizer::push(const std::uint8_t* lines, int count) {
  if (ctx_ == nullptr || dst_ == nullptr || count <= 0 || pushed_ + count > src_height_)
    return core::fail("fast resize: bad band");
  std::uint8_t* const g = dst_->pixels.data();
  std::uint8_t* out[4] = {g, g + plane_stride_, g + 2 * plane_stride_, nullptr};
  const int stride = static_cast<int>(plane_stride_ * 3);
  const int out_stride[4] = {stride, stride, stride, 0};
  const std::uint8_t* in[4] = {lines, nullptr, nullptr, nullptr};
  const int in_stride[4] = {src_width_ * 3, 0, 0, 0};
  const int made = sws_scale(ctx_, in, in_stride, pushed_, count, out, out_stride);
  if (made < 0) return core::fail("fast resize: the scaler failed");
  pushed_ += count;
  produced_ += made;
  return {};
}

core::Result<void> FastResizer::finish() {
  if (ctx_ == nullptr || dst_ == nullptr || pushed_ != src_height_ || produced_ != height_)
    return core::fail("fast resize: the scaler stopped early");
  const std::size_t w = static_cast<std::size_t>(width_);
  std::vector<std::uint8_t> row(plane_stride_ * 3);
  std::uint8_t* const base = dst_->pixels.data();
  for (std::size_t y = 0; y < static_cast<std::size_t>(height_); ++y) {
    // Row y's planes start at 3 × plane_stride × y, its packed pixels at
    // 3 × width × y: never past where the planes of this row start.
    std::memcpy(row.data(), base + plane_stride_ * 3 * y, plane_stride_ * 3);
    const std::uint8_t* gp = row.data();
    const std::uint8_t* bp = gp + plane_stride_;
    const std::uint8_t* rp = bp + plane_stride_;
    std::uint8_t* p = base + w * 3 * y;
    for (std::size_t x = 0; x < w; ++x, p += 3) {
      p[0] = rp[x];
      p[1] = gp[x];
      p[2] = bp[x];
    }
  }
  dst_->width = width_;
  dst_->height = height_;
  dst_ = nullptr;
  return {};
}

core::Result<void> fast_resize(const RgbImage& src, int width, int height, FastKernel kernel, RgbImage& dst) {
  const std::size_t line = static_cast<std::size_t>(std::max(src.width, 0)) * 3;
  if (src.width <= 0 || src.height <= 0 || src.pixels.size() < line * static_cast<std::size_t>(src.height))
    return bad_size(src.width, src.height, width, height);
  if (&src == &dst) return core::fail("fast resize: the source is the destination");
  FastResizer resizer;
  VT_CHECK(resizer.start(src.width, src.height, width, height, kernel, dst));
  // The lines before the last few are read with the lines after them as
  // margin; the last ones from a copy that has one.
  const int tail = static_cast<int>(
      std::min<std::size_t>(src.height, (FastResizer::kMargin + line - 1) / line));
  const int head = src.height - tail;
  if (head > 0) VT_CHECK(resizer.push(src.pixels.data(), head));
  std::vector<std::uint8_t> last(line * tail + FastResizer::kMargin);
  std::memcpy(last.data(), src.pixels.data() + line * head, line * tail);
  VT_CHECK(resizer.push(last.data(), tail));
  return resizer.finish();
}

}  // namespace vantel::imaging
