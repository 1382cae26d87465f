// Reading an image file's header with one named libvips loader (the format
// chosen by the caller, not sniffed): size and the EXIF block, no pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.hpp"

namespace vantel::imaging::detail {

struct VipsHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::vector<std::uint8_t>> exif;  // libvips' "exif-data"
};

// `loader` is a libvips operation name such as "pngload"; failures read
// libvips' own message.
core::Result<VipsHeader> vips_header(const std::filesystem::path& path, const char* loader);

}  // namespace vantel::imaging::detail
