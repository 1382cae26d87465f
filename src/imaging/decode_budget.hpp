// Memory of large decodes: one budget shared by every item whose variants
// are written at the same time, so running items in parallel never
// multiplies the peak, and the size above which a source is never held
// whole in memory but streamed from its file (strips read top to bottom).
#pragma once

#include <cstdint>

#include "core/runtime.hpp"

namespace vantel::imaging {

struct DecodeLimits {
  // Bytes of decoded pixels that the items running at once may hold
  // together; a single decode above it runs alone.
  std::uint64_t budget_bytes = 0;
  // A source whose decoded pixels would take more is streamed.
  std::uint64_t stream_above_bytes = 0;
};

// A quarter of the physical memory, between 256 MiB and 1 GiB; streamed
// above 256 MiB.
DecodeLimits default_decode_limits();
DecodeLimits decode_limits();
// Tests lower the limits to see the streamed mode on small images.
void set_decode_limits(const DecodeLimits& limits);

// Holds `bytes` of the budget until the permit is dropped; waits (in the
// order asked) while other items hold too much of it.
core::WeightedSemaphore::Permit reserve_decode(std::uint64_t bytes);

// The heap of items written side by side. Each worker's freed buffers
// serve its next image (its pages are not faulted in and zeroed again),
// up to 16 MiB of free space a worker's heap keeps; blocks of 16 MiB and
// more (a progressive JPEG's coefficients, a whole decode) go back to the
// system when freed. glibc's own thresholds grow with the largest block
// freed, to 32 and 64 MiB, and with a worker per core its heaps held half
// again the memory the images needed. Once per process.
void tune_heap();
// Gives the free memory of every heap back to the system (after a batch).
void release_heap();

// What a source decoded whole takes: `width` × `height` × `bands` ×
// `sample_bytes`.
std::uint64_t decoded_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t bands,
                            std::uint64_t sample_bytes);

}  // namespace vantel::imaging
