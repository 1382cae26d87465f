// The pixel size an image file's header states, read with the loader its
// extension names (jpg/jpeg, png, tif/tiff, webp), without decoding pixels
// and without applying the EXIF orientation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace vantel::imaging {

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// `format` is the lower-case extension. A file whose content does not match
// it fails with that loader's text.
core::Result<Dimensions> header_dimensions(const std::filesystem::path& path, const std::string& format);

// The header of a JPEG file, read from its first bytes when they hold it.
core::Result<Dimensions> jpeg_file_dimensions(const std::filesystem::path& path);

}  // namespace vantel::imaging
