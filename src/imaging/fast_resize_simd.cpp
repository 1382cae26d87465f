// The fast resizer's SIMD loops, compiled once per instruction set by
// Highway and chosen at run time.
//
// The vertical pass runs along rows (every sample of a row has the same
// weights). The horizontal pass would have to gather each output pixel's
// taps across a row of packed RGB; instead a block of 16 rows is
// transposed (sample i of the 16 rows side by side), so that it too runs
// on whole vectors, one per sample, and is transposed back into packed rows.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/fast_resize_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "imaging/fast_resize_simd.hpp"

HWY_BEFORE_NAMESPACE();
namespace vantel::imaging::simd {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

constexpr int kTop = 255 << 6;  // 255 in Q6

#if HWY_TARGET == HWY_SCALAR
// Processors without 128-bit vectors: the same arithmetic, one sample at a
// time.

// Highway's MulFixedPoint15: the product in Q15, rounded.
inline int mul_q15(int a, int b) { return (a * b + (1 << 14)) >> 15; }

void WidenRow(const std::uint8_t* HWY_RESTRICT src, std::int16_t* HWY_RESTRICT dst, std::size_t n) {
  std::size_t i = 0;
  for (; i < n; ++i) dst[i] = static_cast<std::int16_t>(src[i] << 7);
  for (; i % kRowPad != 0; ++i) dst[i] = 0;
}

void VerticalRow(const std::int16_t* const* HWY_RESTRICT rows, const std::int16_t* HWY_RESTRICT weights,
                 std::size_t taps, std::int16_t* HWY_RESTRICT out, std::size_t n) {
  const std::size_t end = (n + kRowPad - 1) / kRowPad * kRowPad;
  for (std::size_t i = 0; i < end; ++i) {
    int a = 0;
    for (std::size_t k = 0; k < taps; ++k) a = static_cast<std::int16_t>(a + mul_q15(rows[k][i], weights[k]));
    out[i] = static_cast<std::int16_t>(std::clamp(a, 0, kTop) << 1);
  }
}

void HorizontalBlock(const std::int16_t* const* HWY_RESTRICT rows, std::size_t /*in_samples*/,
                     const std::int32_t* HWY_RESTRICT starts, const std::int16_t* HWY_RESTRICT weights,
                     std::size_t taps, std::size_t w_out, std::uint8_t* const* HWY_RESTRICT out,
                     std::int16_t* HWY_RESTRICT /*scratch*/, std::size_t /*span*/) {
  for (std::size_t r = 0; r < kBlockRows; ++r) {
    if (out[r] == nullptr) continue;
    for (std::size_t j = 0; j < w_out; ++j)
      for (std::size_t c = 0; c < 3; ++c) {
        int a = 0;
        for (std::size_t k = 0; k < taps; ++k)
          a = static_cast<std::int16_t>(
              a + mul_q15(rows[r][static_cast<std::size_t>(starts[j * taps + k]) * 3 + c], weights[j * taps + k]));
        out[r][j * 3 + c] = static_cast<std::uint8_t>(std::clamp((a + 32) >> 6, 0, 255));
      }
  }
}

#else

// Vectors of at most 16 lanes of 16 bits: a block's column (sample i of
// its 16 rows) is one vector, or two of 8 lanes.
using D16 = hn::CappedTag<std::int16_t, kBlockRows>;
using V16 = hn::VFromD<D16>;
constexpr std::size_t kLanes = HWY_MIN(kBlockRows, HWY_LANES(std::int16_t));
static_assert(kLanes == 8 || kLanes == 16);
// 16 lanes: the two 128-bit halves of a vector hold rows r and r + 8.
#if HWY_TARGET <= HWY_AVX2
#define VT_TWO_HALVES 1
#else
#define VT_TWO_HALVES 0
#endif
static_assert((kLanes == 16) == VT_TWO_HALVES);

// Transposes, within each 128-bit block, the 8 × 8 16-bit samples of a0..a7
// (rows in, columns out).
HWY_INLINE void transpose8(V16& a0, V16& a1, V16& a2, V16& a3, V16& a4, V16& a5, V16& a6, V16& a7) {
  const D16 d;
  const hn::RepartitionToWide<D16> d32;
  const hn::RepartitionToWide<decltype(d32)> d64;
  const auto t0 = hn::BitCast(d32, hn::InterleaveLower(d, a0, a1));  // 00 10 01 11 02 12 03 13
  const auto t1 = hn::BitCast(d32, hn::InterleaveUpper(d, a0, a1));  // 04 14 .. 07 17
  const auto t2 = hn::BitCast(d32, hn::InterleaveLower(d, a2, a3));
  const auto t3 = hn::BitCast(d32, hn::InterleaveUpper(d, a2, a3));
  const auto t4 = hn::BitCast(d32, hn::InterleaveLower(d, a4, a5));
  const auto t5 = hn::BitCast(d32, hn::InterleaveUpper(d, a4, a5));
  const auto t6 = hn::BitCast(d32, hn::InterleaveLower(d, a6, a7));
  const auto t7 = hn::BitCast(d32, hn::InterleaveUpper(d, a6, a7));
  const auto u0 = hn::BitCast(d64, hn::InterleaveLower(d32, t0, t2));  // columns 0, 1 of rows 0-3
  const auto u1 = hn::BitCast(d64, hn::InterleaveUpper(d32, t0, t2));  // columns 2, 3
  const auto u2 = hn::BitCast(d64, hn::InterleaveLower(d32, t1, t3));  // columns 4, 5
  const auto u3 = hn::BitCast(d64, hn::InterleaveUpper(d32, t1, t3));  // columns 6, 7
  const auto u4 = hn::BitCast(d64, hn::InterleaveLower(d32, t4, t6));  // the same of rows 4-7
  const auto u5 = hn::BitCast(d64, hn::InterleaveUpper(d32, t4, t6));
  const auto u6 = hn::BitCast(d64, hn::InterleaveLower(d32, t5, t7));
  const auto u7 = hn::BitCast(d64, hn::InterleaveUpper(d32, t5, t7));
  a0 = hn::BitCast(d, hn::InterleaveLower(d64, u0, u4));
  a1 = hn::BitCast(d, hn::InterleaveUpper(d64, u0, u4));
  a2 = hn::BitCast(d, hn::InterleaveLower(d64, u1, u5));
  a3 = hn::BitCast(d, hn::InterleaveUpper(d64, u1, u5));
  a4 = hn::BitCast(d, hn::InterleaveLower(d64, u2, u6));
  a5 = hn::BitCast(d, hn::InterleaveUpper(d64, u2, u6));
  a6 = hn::BitCast(d, hn::InterleaveLower(d64, u3, u7));
  a7 = hn::BitCast(d, hn::InterleaveUpper(d64, u3, u7));
}

// 8 samples of rows g and g + 8 (16 lanes), or of row g alone (8 lanes).
HWY_INLINE V16 load_rows(const std::int16_t* const* rows, std::size_t g, std::size_t i) {
#if HWY_TARGET == HWY_SCALAR
  return V16();
#else
  const D16 d;
#if VT_TWO_HALVES
  const hn::Half<D16> d8;
  return hn::Combine(d, hn::LoadU(d8, rows[g + 8] + i), hn::LoadU(d8, rows[g] + i));
#else
  return hn::LoadU(d, rows[g] + i);
#endif
#endif
}

// Samples [first, first + count) of the block's rows, transposed into t:
// sample first + i of row r at t[i × 16 + r]. `count` is a multiple of 8.
HWY_INLINE void transpose_in(const std::int16_t* const* rows, std::size_t first, std::size_t count, std::int16_t* t) {
  const D16 d;
  constexpr std::size_t R = kBlockRows;
  for (std::size_t g = 0; g < R; g += kLanes) {
    for (std::size_t i = 0; i < count; i += 8) {
      const std::size_t at = first + i;
      V16 a0 = load_rows(rows, g + 0, at), a1 = load_rows(rows, g + 1, at), a2 = load_rows(rows, g + 2, at),
          a3 = load_rows(rows, g + 3, at), a4 = load_rows(rows, g + 4, at), a5 = load_rows(rows, g + 5, at),
          a6 = load_rows(rows, g + 6, at), a7 = load_rows(rows, g + 7, at);
      transpose8(a0, a1, a2, a3, a4, a5, a6, a7);
      std::int16_t* p = t + i * R + g;
      hn::StoreU(a0, d, p);
      hn::StoreU(a1, d, p + R);
      hn::StoreU(a2, d, p + 2 * R);
      hn::StoreU(a3, d, p + 3 * R);
      hn::StoreU(a4, d, p + 4 * R);
      hn::StoreU(a5, d, p + 5 * R);
      hn::StoreU(a6, d, p + 6 * R);
      hn::StoreU(a7, d, p + 7 * R);
    }
    if (kLanes == 16) break;
  }
}

// 8 bytes of an output row; fewer at the row's end.
HWY_INLINE void store8(hn::Vec128<std::uint8_t, 8> v, std::uint8_t* row, std::size_t i, std::size_t end) {
  if (row == nullptr) return;
  const hn::Simd<std::uint8_t, 8, 0> d;
  if (i + 8 <= end) {
    hn::StoreU(v, d, row + i);
  } else {
    alignas(16) std::uint8_t last[8];
    hn::StoreU(v, d, last);
    std::memcpy(row + i, last, end - i);
  }
}

// The transposed results o (sample i of row r at o[i × 16 + r], i < count,
// a multiple of 8) rounded to bytes into rows[r] from sample `first` on,
// up to `end`.
HWY_INLINE void transpose_out(const std::int16_t* o, std::size_t count, std::uint8_t* const* out, std::size_t first,
                              std::size_t end) {
  const D16 d;
  const hn::Rebind<std::uint8_t, D16> du8;
  constexpr std::size_t R = kBlockRows;
  for (std::size_t g = 0; g < R; g += kLanes) {
    for (std::size_t i = 0; i < count && first + i < end; i += 8) {
      const std::int16_t* p = o + i * R + g;
      V16 a[8] = {hn::LoadU(d, p),         hn::LoadU(d, p + R),     hn::LoadU(d, p + 2 * R),
                  hn::LoadU(d, p + 3 * R), hn::LoadU(d, p + 4 * R), hn::LoadU(d, p + 5 * R),
                  hn::LoadU(d, p + 6 * R), hn::LoadU(d, p + 7 * R)};
      transpose8(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
      for (std::size_t r = 0; r < 8; ++r) {
        const auto bytes = hn::DemoteTo(du8, a[r]);
#if VT_TWO_HALVES
        const hn::Half<decltype(du8)> d8;
        store8(hn::LowerHalf(d8, bytes), out[g + r], first + i, end);
        store8(hn::UpperHalf(d8, bytes), out[g + r + 8], first + i, end);
#else
        store8(bytes, out[g + r], first + i, end);
#endif
      }
    }
    if (kLanes == 16) break;
  }
}

void WidenRow(const std::uint8_t* HWY_RESTRICT src, std::int16_t* HWY_RESTRICT dst, std::size_t n) {
  const D16 d;
  const hn::Rebind<std::uint8_t, D16> du8;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) hn::StoreU(hn::ShiftLeft<7>(hn::PromoteTo(d, hn::LoadU(du8, src + i))), d, dst + i);
  for (; i < n; ++i) dst[i] = static_cast<std::int16_t>(src[i] << 7);
  for (; i % kRowPad != 0; ++i) dst[i] = 0;
}

void VerticalRow(const std::int16_t* const* HWY_RESTRICT rows, const std::int16_t* HWY_RESTRICT weights,
                 std::size_t taps, std::int16_t* HWY_RESTRICT out, std::size_t n) {
  const D16 d;
  const std::size_t lanes = kLanes;
  const auto zero = hn::Zero(d), top = hn::Set(d, kTop);
  const std::size_t end = (n + kRowPad - 1) / kRowPad * kRowPad;
  std::size_t i = 0;
  // Four vectors at a time, each weight broadcast once for them.
  for (; i + 4 * lanes <= end; i += 4 * lanes) {
    auto a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (std::size_t k = 0; k < taps; ++k) {
      const auto w = hn::Set(d, weights[k]);
      const std::int16_t* p = rows[k] + i;
      a0 = hn::Add(a0, hn::MulFixedPoint15(hn::LoadU(d, p), w));
      a1 = hn::Add(a1, hn::MulFixedPoint15(hn::LoadU(d, p + lanes), w));
      a2 = hn::Add(a2, hn::MulFixedPoint15(hn::LoadU(d, p + 2 * lanes), w));
      a3 = hn::Add(a3, hn::MulFixedPoint15(hn::LoadU(d, p + 3 * lanes), w));
    }
    hn::StoreU(hn::ShiftLeft<1>(hn::Min(hn::Max(a0, zero), top)), d, out + i);
    hn::StoreU(hn::ShiftLeft<1>(hn::Min(hn::Max(a1, zero), top)), d, out + i + lanes);
    hn::StoreU(hn::ShiftLeft<1>(hn::Min(hn::Max(a2, zero), top)), d, out + i + 2 * lanes);
    hn::StoreU(hn::ShiftLeft<1>(hn::Min(hn::Max(a3, zero), top)), d, out + i + 3 * lanes);
  }
  for (; i < end; i += lanes) {
    auto a = zero;
    for (std::size_t k = 0; k < taps; ++k)
      a = hn::Add(a, hn::MulFixedPoint15(hn::LoadU(d, rows[k] + i), hn::Set(d, weights[k])));
    hn::StoreU(hn::ShiftLeft<1>(hn::Min(hn::Max(a, zero), top)), d, out + i);
  }
}

void HorizontalBlock(const std::int16_t* const* HWY_RESTRICT rows, std::size_t in_samples,
                     const std::int32_t* HWY_RESTRICT starts, const std::int16_t* HWY_RESTRICT weights,
                     std::size_t taps, std::size_t w_out, std::uint8_t* const* HWY_RESTRICT out,
                     std::int16_t* HWY_RESTRICT scratch, std::size_t span) {
  (void)in_samples;
  const D16 d;
  constexpr std::size_t R = kBlockRows;
  const std::size_t out_samples = w_out * 3;
  const auto half = hn::Set(d, 32);
  for (std::size_t j0 = 0; j0 < w_out; j0 += kChunk) {
    const std::size_t j1 = std::min(w_out, j0 + kChunk);
    // The source pixels the chunk's taps reach (taps ascend, per pixel and
    // from pixel to pixel), transposed.
    const std::size_t first = static_cast<std::size_t>(starts[j0 * taps]);
    const std::size_t last = static_cast<std::size_t>(starts[j1 * taps - 1]);
    const std::size_t count = ((last + 1 - first) * 3 + 7) / 8 * 8;
    std::int16_t* const t = scratch;
    transpose_in(rows, first * 3, count, t);

    // Each output sample of the 16 rows at once.
    std::int16_t* const o = t + span * R;
    for (std::size_t j = j0; j < j1; ++j) {
      const std::int32_t* s = starts + j * taps;
      const std::int16_t* w = weights + j * taps;
      std::int16_t* dst = o + (j - j0) * 3 * R;
      for (std::size_t h = 0; h < R; h += kLanes) {
        auto r = hn::Zero(d), g = hn::Zero(d), b = hn::Zero(d);
        for (std::size_t k = 0; k < taps; ++k) {
          const auto wk = hn::Set(d, w[k]);
          const std::int16_t* p = t + (static_cast<std::size_t>(s[k]) - first) * 3 * R + h;
          r = hn::Add(r, hn::MulFixedPoint15(hn::LoadU(d, p), wk));
          g = hn::Add(g, hn::MulFixedPoint15(hn::LoadU(d, p + R), wk));
          b = hn::Add(b, hn::MulFixedPoint15(hn::LoadU(d, p + 2 * R), wk));
        }
        // Rounded to whole levels; the 8-bit demotion saturates.
        hn::StoreU(hn::ShiftRight<6>(hn::Add(r, half)), d, dst + h);
        hn::StoreU(hn::ShiftRight<6>(hn::Add(g, half)), d, dst + R + h);
        hn::StoreU(hn::ShiftRight<6>(hn::Add(b, half)), d, dst + 2 * R + h);
      }
    }
    transpose_out(o, (j1 - j0) * 3, out, j0 * 3, out_samples);
  }
}

#undef VT_TWO_HALVES
#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace vantel::imaging::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vantel::imaging::simd {

HWY_EXPORT(WidenRow);
HWY_EXPORT(VerticalRow);
HWY_EXPORT(HorizontalBlock);

void widen_row(const std::uint8_t* src, std::int16_t* dst, std::size_t n) {
  HWY_DYNAMIC_DISPATCH(WidenRow)(src, dst, n);
}

void vertical_row(const std::int16_t* const* rows, const std::int16_t* weights, std::size_t taps, std::int16_t* out,
                  std::size_t n) {
  HWY_DYNAMIC_DISPATCH(VerticalRow)(rows, weights, taps, out, n);
}

void horizontal_block(const std::int16_t* const* rows, std::size_t in_samples, const std::int32_t* starts,
                      const std::int16_t* weights, std::size_t taps, std::size_t w_out, std::uint8_t* const* out,
                      std::int16_t* scratch, std::size_t span) {
  HWY_DYNAMIC_DISPATCH(HorizontalBlock)(rows, in_samples, starts, weights, taps, w_out, out, scratch, span);
}

std::size_t chunk_span(const std::int32_t* starts, std::size_t taps, std::size_t w_out) {
  std::size_t span = 0;
  for (std::size_t j0 = 0; j0 < w_out; j0 += kChunk) {
    const std::size_t j1 = std::min(w_out, j0 + kChunk);
    const auto first = static_cast<std::size_t>(starts[j0 * taps]);
    const auto last = static_cast<std::size_t>(starts[j1 * taps - 1]);
    span = std::max(span, ((last + 1 - first) * 3 + 7) / 8 * 8);
  }
  return span;
}

std::size_t block_scratch(std::size_t span) { return (span + kChunk * 3) * kBlockRows; }

}  // namespace vantel::imaging::simd
#endif
