#include "imaging/webp_rows.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vantel::imaging {

namespace {

constexpr std::size_t kChunk = 64 << 10;
// Pages of rows handed over are given back a few MiB at a time.
constexpr std::size_t kRelease = 4 << 20;

// libvips' texts for a WebP it cannot read.
core::Error unreadable() { return core::fail("webp: unable to parse image"); }

struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
};

// The features of the file's first bytes (as many as its header needs).
core::Result<WebPBitstreamFeatures> read_features(std::FILE* f, std::vector<std::uint8_t>& head) {
  WebPBitstreamFeatures features{};
  for (;;) {
    const std::size_t had = head.size();
    head.resize(had + kChunk);
    head.resize(had + std::fread(head.data() + had, 1, kChunk, f));
    const VP8StatusCode st = WebPGetFeatures(head.data(), head.size(), &features);
    if (st == VP8_STATUS_OK) return features;
    if (st != VP8_STATUS_NOT_ENOUGH_DATA || head.size() == had) return unreadable();
  }
}

}  // namespace

std::uint64_t WebpShape::decode_bytes() const {
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // The rows libwebp writes: one call may decode them all (a picture of
  // one colour takes a few bytes), so every page of them may be in use at
  // once. Besides: a lossless picture decoded whole as 32-bit pixels; a
  // lossy one's alpha plane, whose lossless coding may take 32-bit pixels
  // more; the few rows of macroblocks of a lossy picture.
  const std::uint64_t rows = pixels * 3 + static_cast<std::uint64_t>(width) * 64;
  if (lossless) return rows + pixels * 4;
  if (alpha) return rows + pixels * 5;
  return rows;
}

core::Result<WebpShape> webp_shape(const std::filesystem::path& path) {
  File file;
  file.f = std::fopen(path.c_str(), "rbe");
  if (file.f == nullptr) return core::fail(std::strerror(errno));
  std::vector<std::uint8_t> head;
  VT_TRY(auto features, read_features(file.f, head));
  WebpShape s;
  s.width = features.width;
  s.height = features.height;
  s.animated = features.has_animation != 0;
  s.alpha = features.has_alpha != 0;
  s.lossless = features.format != 1;  // 2: lossless; 0: mixed, as worst
  return s;
}

struct WebpRows::State {
  File file;
  WebPIDecoder* decoder = nullptr;
  std::uint8_t* pixels = nullptr;
  std::size_t size = 0, stride = 0, released = 0;
  int decoded = 0, next = 0;
  bool done = false;
  ~State() {
    if (decoder != nullptr) WebPIDelete(decoder);
    if (pixels != nullptr) ::munmap(pixels, size);
  }

  core::Result<void> append(const std::uint8_t* data, std::size_t n) {
    const VP8StatusCode st = WebPIAppend(decoder, data, n);
    if (st != VP8_STATUS_OK && st != VP8_STATUS_SUSPENDED) return unreadable();
    done = st == VP8_STATUS_OK;
    int last_y = 0;
    if (WebPIDecGetRGB(decoder, &last_y, nullptr, nullptr, nullptr) != nullptr) decoded = last_y;
    return {};
  }
};

WebpRows::WebpRows() : state_(std::make_unique<State>()) {}
WebpRows::~WebpRows() = default;

core::Result<void> WebpRows::open(const std::filesystem::path& path) {
  State& s = *state_;
  s.file.f = std::fopen(path.c_str(), "rbe");
  if (s.file.f == nullptr) return core::fail(std::strerror(errno));
  std::vector<std::uint8_t> head;
  VT_TRY(auto features, read_features(s.file.f, head));
  if (features.has_animation != 0) return core::fail("webp: an animated image");
  set_shape(features.width, features.height, 1);
  s.stride = static_cast<std::size_t>(width_) * 3;
  s.size = s.stride * static_cast<std::size_t>(height_);
  // Address space for the whole image; only the pages written take memory.
  void* p = ::mmap(nullptr, s.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return core::fail(std::strerror(errno));
  s.pixels = static_cast<std::uint8_t*>(p);
  s.decoder = WebPINewRGB(MODE_RGB, s.pixels, s.size, static_cast<int>(s.stride));
  if (s.decoder == nullptr) return core::fail("webp: out of memory");
  return s.append(head.data(), head.size());
}

core::Result<void> WebpRows::read_row(std::uint8_t* row) {
  State& s = *state_;
  const int y = s.next++;
  std::vector<std::uint8_t> chunk;
  while (s.decoded <= y) {
    if (s.done) return unreadable();
    chunk.resize(kChunk);
    const std::size_t n = std::fread(chunk.data(), 1, kChunk, s.file.f);
    if (n == 0) return unreadable();  // the data stop before the last row
    VT_CHECK(s.append(chunk.data(), n));
  }
  std::memcpy(row, s.pixels + s.stride * static_cast<std::size_t>(y), s.stride);
  // Whole pages of rows handed over go back to the system.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t upto = s.stride * static_cast<std::size_t>(y + 1) / page * page;
  if (upto >= s.released + kRelease || (y + 1 == height_ && upto > s.released)) {
    ::madvise(s.pixels + s.released, upto - s.released, MADV_DONTNEED);
    s.released = upto;
  }
  return {};
}

core::Result<void> WebpRows::finish() { return {}; }

}  // namespace vantel::imaging
