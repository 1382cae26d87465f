#include "imaging/image_header.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "imaging/jpeg.hpp"
#include "imaging/vips_header.hpp"

namespace vantel::imaging {

namespace {

// The frame header usually sits in the first 64 KiB; camera files with
// large previews or colour profiles may push it further.
constexpr std::size_t kJpegPrefixes[] = {64 * 1024, 1024 * 1024};

core::Result<std::vector<std::uint8_t>> read_prefix(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(std::strerror(errno));
  std::vector<std::uint8_t> bytes(limit);
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return core::fail(std::strerror(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace

core::Result<Dimensions> jpeg_file_dimensions(const std::filesystem::path& path) {
  // A prefix cut before the frame header reads as an error or as 0 x 0.
  auto found = [](const core::Result<JpegHeader>& h) { return h && h->width > 0 && h->height > 0; };
  core::Result<JpegHeader> header = core::fail("");
  bool whole_file = false;
  for (std::size_t limit : kJpegPrefixes) {
    VT_TRY(auto prefix, read_prefix(path, limit));
    header = jpeg_header(prefix);
    whole_file = prefix.size() < limit;
    if (found(header) || whole_file) break;
  }
  if (!found(header) && !whole_file) {
    VT_TRY(auto whole, read_file(path));
    header = jpeg_header(whole);
  }
  if (!header) return header.error();
  // A stream of tables alone (cut before its frame header) reads as 0 x 0.
  if (header->width < 1 || header->height < 1)
    return core::fail("TurboJPEG error: JPEG datastream contains no image");
  return Dimensions{static_cast<std::uint32_t>(header->width), static_cast<std::uint32_t>(header->height)};
}

core::Result<Dimensions> header_dimensions(const std::filesystem::path& path, const std::string& format) {
  if (format == "jpg" || format == "jpeg") return jpeg_file_dimensions(path);
  const char* loader = nullptr;
  if (format == "png") loader = "pngload";
  if (format == "tif" || format == "tiff") loader = "tiffload";
  if (format == "webp") loader = "webpload";
  if (loader == nullptr) {
    if (format.empty()) return core::fail("The image format could not be determined from the file name");
    return core::fail("The image format \"" + format + "\" is not supported");
  }
  VT_TRY(auto header, detail::vips_header(path, loader));
  return Dimensions{header.width, header.height};
}

}  // namespace vantel::imaging
