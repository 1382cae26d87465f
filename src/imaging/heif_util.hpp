// Move-only owners of libheif handles and the reading of a HEIF's primary
// image and EXIF block.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.hpp"

namespace vantel::imaging::detail {

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleFree>;
using HeifImage = std::unique_ptr<heif_image, HeifImageFree>;

struct HeifPrimary {
  HeifContext context;
  HeifHandle handle;
};

// Opens `path` and takes its primary image; failures read libheif's message.
core::Result<HeifPrimary> open_heif_primary(const std::filesystem::path& path);

// The primary image's EXIF block from its TIFF header on, if it has one.
std::optional<std::vector<std::uint8_t>> heif_exif_block(const HeifPrimary& heif);

}  // namespace vantel::imaging::detail
