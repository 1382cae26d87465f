// The SIMD loops of the fast resizer (Highway, the best instruction set of
// the processor chosen at run time; the same results on every one).
//
// Fixed point throughout: source samples are widened to 16 bits with 7
// fraction bits (Q7), weights have 14 (Q14, a tap of weight 1 is 16384),
// and a product keeps 6 fraction bits (Q6, rounded). Between the passes a
// sample is clamped to 0..255 and kept with 7 fraction bits; the output is
// rounded to 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantel::imaging::simd {

// Rows handled by one horizontal block, and the element count every row
// buffer is padded to a multiple of.
inline constexpr std::size_t kBlockRows = 16;
inline constexpr std::size_t kRowPad = 16;

// dst[i] = src[i] in Q7, for i < n; dst holds n rounded up to kRowPad.
void widen_row(const std::uint8_t* src, std::int16_t* dst, std::size_t n);

// out[i] = clamp(sum_k rows[k][i] × weights[k]) in Q7, for i < n rounded up
// to kRowPad (every row holds that many elements).
void vertical_row(const std::int16_t* const* rows, const std::int16_t* weights, std::size_t taps, std::int16_t* out,
                  std::size_t n);

// Output pixels of one horizontal chunk: its transposed source and its
// results stay in the first levels of the cache.
inline constexpr std::size_t kChunk = 128;

// The horizontal pass over kBlockRows rows of packed RGB in Q7 (`rows`,
// `in_samples` = width × 3 rounded up to kRowPad each, readable 8 samples
// further): output pixel j is sum_k weights[j × taps + k] × pixel
// starts[j × taps + k] of the row (ascending), rounded to 8 bits and
// written to out[r] (w_out × 3 bytes; a null row is computed and not
// written). `span` is chunk_span() of the taps; `scratch` holds
// block_scratch(span) elements.
void horizontal_block(const std::int16_t* const* rows, std::size_t in_samples, const std::int32_t* starts,
                      const std::int16_t* weights, std::size_t taps, std::size_t w_out, std::uint8_t* const* out,
                      std::int16_t* scratch, std::size_t span);
// The most source samples one chunk of output pixels reaches, a multiple of 8.
std::size_t chunk_span(const std::int32_t* starts, std::size_t taps, std::size_t w_out);
std::size_t block_scratch(std::size_t span);

}  // namespace vantel::imaging::simd
