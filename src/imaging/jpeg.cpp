#include "imaging/jpeg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "imaging/pixel_limit.hpp"

namespace vantel::imaging {

namespace fs = std::filesystem;

namespace {

struct TjDeleter {
  void operator()(void* h) const {
    if (h != nullptr) tjDestroy(h);
  }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

core::Error tj_error(void* h) { return core::fail(std::string("TurboJPEG error: ") + tjGetErrorStr2(h)); }

// One handle per thread and direction: TurboJPEG handles are not shared
// between threads, and making one per image costs more than the header.
TjHandle& decompressor_slot() {
  thread_local TjHandle h(tjInitDecompress());
  return h;
}

void* decompressor() { return decompressor_slot().get(); }

// The error of the thread's decompressor, which is then replaced: a header
// read that fails halfway leaves the handle mid-file, and every later image
// on this thread would fail with "two SOI markers".
core::Error decompress_error(void* h) {
  core::Error e = tj_error(h);
  decompressor_slot().reset(tjInitDecompress());
  return e;
}

// libjpeg's two warnings for data that stop before the image does: the file
// ends (the reader then makes up an end marker), or a scan meets a marker
// before its last block. Other warnings (stray bytes before a marker, ...)
// come with a whole image.
constexpr std::string_view kFileCut = "Premature end of JPEG file";
constexpr std::string_view kScanCut = "Corrupt JPEG data: premature end of data segment";

bool ends_with_eoi(std::span<const std::uint8_t> jpeg) {
  return jpeg.size() >= 2 && jpeg[jpeg.size() - 2] == 0xFF && jpeg[jpeg.size() - 1] == 0xD9;
}

// Decodes the whole image into `out`. A warning is a failure only when the
// data stop before the last row: a file whose image data are complete and
// that lacks only its end marker (cameras write such files) warns the same
// way as a file cut short, so that one is decoded again with the marker
// added, which only a complete file passes without a warning.
core::Result<void> decode_whole(std::span<const std::uint8_t> jpeg, unsigned char* out, int width, int pitch,
                                int height, int pixel_format) {
  void* h = decompressor();
  if (h == nullptr) return tj_error(nullptr);
  if (tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out, width, pitch, height,
                    pixel_format, 0) == 0)
    return {};
  if (tjGetErrorCode(h) != TJERR_WARNING) return decompress_error(h);
  const std::string warning = tjGetErrorStr2(h);
  if (warning != kFileCut && warning != kScanCut) return {};
  if (warning == kFileCut && !ends_with_eoi(jpeg)) {
    std::vector<std::uint8_t> marked(jpeg.begin(), jpeg.end());
    marked.push_back(0xFF);
    marked.push_back(0xD9);
    if (tjDecompress2(h, marked.data(), static_cast<unsigned long>(marked.size()), out, width, pitch, height,
                      pixel_format, 0) == 0)
      return {};
    if (tjGetErrorCode(h) != TJERR_WARNING) return decompress_error(h);
  }
  return core::fail("TurboJPEG error: " + warning);
}

void* compressor() {
  thread_local TjHandle h(tjInitCompress());
  return h.get();
}

}  // namespace

core::Result<JpegHeader> jpeg_header(std::span<const std::uint8_t> jpeg) {
  void* h = decompressor();
  if (h == nullptr) return tj_error(nullptr);
  int w = 0, hgt = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &hgt, &subsamp,
                          &colorspace) != 0)
    return decompress_error(h);
  return JpegHeader{w, hgt, colorspace};
}

core::Result<RgbImage> jpeg_decode(std::span<const std::uint8_t> jpeg, int num, int denom) {
  VT_TRY(auto header, jpeg_header(jpeg));
  VT_CHECK(check_decode_size(header.width, header.height));
  const tjscalingfactor sf{num, denom};
  RgbImage img;
  img.width = TJSCALED(header.width, sf);
  img.height = TJSCALED(header.height, sf);
  img.pixels.resize(static_cast<std::size_t>(img.width) * img.height * 3);
  VT_CHECK(decode_whole(jpeg, img.pixels.data(), img.width, img.width * 3, img.height, TJPF_RGB));
  return img;
}

bool jpeg_ends_with_eoi(std::span<const std::uint8_t> tail) { return ends_with_eoi(tail); }

core::Result<void> jpeg_check_complete(std::span<const std::uint8_t> jpeg) {
  VT_TRY(auto header, jpeg_header(jpeg));
  VT_CHECK(check_decode_size(header.width, header.height));
  // The smallest scale still reads every entropy-coded block; CMYK files
  // are decoded as CMYK, which TurboJPEG cannot turn into RGB.
  const tjscalingfactor sf{1, 8};
  const int pf = header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK ? TJPF_CMYK : TJPF_RGB;
  const int sw = TJSCALED(header.width, sf);
  const int sh = TJSCALED(header.height, sf);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(sw) * sh * tjPixelSize[pf]);
  return decode_whole(jpeg, pixels.data(), sw, sw * tjPixelSize[pf], sh, pf);
}

core::Result<std::vector<std::uint8_t>> jpeg_encode(const RgbImage& image, int quality) {
  void* h = compressor();
  if (h == nullptr) return tj_error(nullptr);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(h, image.pixels.data(), image.width, image.width * 3, image.height, TJPF_RGB, &out, &size,
                  TJSAMP_420, quality, 0) != 0) {
    tjFree(out);
    return tj_error(h);
  }
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  return bytes;
}

core::Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(std::strerror(errno));
  // Read straight into a buffer of the file's size (one more byte tells
  // whether it grew meanwhile), growing it only if it did.
  struct stat st {};
  const std::size_t want = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1
                                                                         : std::size_t{1} << 16;
  std::vector<std::uint8_t> bytes(want);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return core::fail(std::strerror(err));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

core::Result<void> write_file_atomic(const fs::path& tmp, const fs::path& final_path,
                                     std::span<const std::uint8_t> bytes) {
  if (tmp.parent_path() != final_path.parent_path())
    return core::fail("the temporary file " + core::path_text(tmp) + " is not beside " + core::path_text(final_path));
  VT_TRY(auto folder, core::Folder::holding(final_path));
  return folder.write_file(tmp.filename(), final_path.filename(), bytes);
}

}  // namespace vantel::imaging
