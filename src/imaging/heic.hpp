// HEIC and HEIF originals: the primary image, with its transformations,
// converted to a JPEG (quality 95) carrying the file's EXIF with Orientation
// set to 1. Written under a temporary name and renamed to `dst`.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace vantel::imaging {

core::Result<void> convert_heic_to_jpeg(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace vantel::imaging
