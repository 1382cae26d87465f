/*
 * Turns an image's declared size, or an estimate of the memory its decode needs, into success or
 * an error text, without touching pixels. Two checks judge the sides alone against compile-time
 * caps. The two memory checks judge only the caller's byte count, using width and height just for
 * the message, and share one process-wide limit that can change at run time.
 */
#include "imaging/pixel_limit.hpp"

#include <atomic>
#include <string>

namespace vantel::imaging {

core::Result<void> check_decode_size(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return {};  // the decoder reports what is wrong
  const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  // Dividing rounds down yet stays exact for whole numbers: at h = 30000 the quotient is 33333, so
  // w = 33333 passes and 33334 (1,000,020,000 pixels) fails.
  if (w > kMaxDecodePixels / h)  // w * h > cap, without overflow
    return core::fail("Image too large to decode: " + std::to_string(w) + "x" + std::to_string(h) +
                      " pixels (limit " + std::to_string(kMaxDecodePixels) + " pixels)");
  return {};
}

core::Result<void> check_jpeg_size(std::int64_t width, std::int64_t height) {
  if (width <= kMaxJpegSide && height <= kMaxJpegSide) return {};
  return core::fail("Image too large for a JPEG copy: " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels (limit " + std::to_string(kMaxJpegSide) + " pixels a side)");
}

namespace {

// Atomic, so one thread may set it while others run checks.
std::atomic<std::uint64_t> g_memory_limit{kMaxDecodeMemory};

// Rounds up, so 900,000,001 bytes reads "901 MB" and not the 900 MB of the default limit.
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + 999'999) / 1'000'000) + " MB"; }

std::string memory_text(std::uint64_t bytes) {
  return "needs " + megabytes(bytes) + " of memory, limit " + megabytes(decode_memory_limit());
}

}  // namespace

std::uint64_t decode_memory_limit() { return g_memory_limit.load(); }

void set_decode_memory_limit(std::uint64_t bytes) { g_memory_limit = bytes; }

core::Result<void> check_decode_memory(std::int64_t width, std::int64_t height, std::uint64_t bytes,
                                       const std::string& kind) {
  // A need equal to the limit passes.
  if (bytes <= decode_memory_limit()) return {};
  return core::fail("Image too large to decode as " + kind + ": " + std::to_string(width) + "x" +
                    std::to_string(height) + " pixels (" + memory_text(bytes) + ")");
}

core::Result<void> check_copy_memory(std::int64_t width, std::int64_t height, std::uint64_t bytes,
                                     const std::string& kind) {
  if (bytes <= decode_memory_limit()) return {};
  return core::fail("Image too large for a JPEG copy: " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels as " + kind + " (" + memory_text(bytes) + ")");
}

}  // namespace vantel::imaging
