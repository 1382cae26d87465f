/*
 * Derives one process-wide budget of decoded bytes from physical memory and hands out permits
 * against it. The semaphore is built on first use from the limits then in force; later changes
 * reach it through set_capacity.
 */
#include "imaging/decode_budget.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace vantel::imaging {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::mutex g_mutex;
DecodeLimits g_limits = default_decode_limits();

core::WeightedSemaphore& budget() {
  static core::WeightedSemaphore s(decode_limits().budget_bytes);
  return s;
}

}  // namespace

DecodeLimits default_decode_limits() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 on failure; 4 GiB is then assumed, which yields the largest budget, 1 GiB.
  const std::uint64_t physical =
      pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 4096 * kMiB;
  DecodeLimits l;
  // 2 GiB of memory gives 512 MiB; 8 GiB would give 2 GiB and is capped.
  l.budget_bytes = std::clamp<std::uint64_t>(physical / 4, 256 * kMiB, 1024 * kMiB);
  l.stream_above_bytes = 256 * kMiB;
  return l;
}

DecodeLimits decode_limits() {
  std::lock_guard lock(g_mutex);
  return g_limits;
}

void set_decode_limits(const DecodeLimits& limits) {
  {
    std::lock_guard lock(g_mutex);
    g_limits = limits;
  }
  // Runs after the lock is released: a first budget() call reads decode_limits(), which takes the
  // same non-recursive mutex and would deadlock.
  budget().set_capacity(limits.budget_bytes);
}

core::WeightedSemaphore::Permit reserve_decode(std::uint64_t bytes) { return budget().acquire(bytes); }

void tune_heap() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
  });
}

void release_heap() { malloc_trim(0); }

std::uint64_t decoded_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t bands,
                            std::uint64_t sample_bytes) {
  return width * height * bands * sample_bytes;
}

}  // namespace vantel::imaging
