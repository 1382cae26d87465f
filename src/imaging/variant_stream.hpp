// Variants of a source too large to hold whole in memory: each is made by
// one pass over the file from top to bottom (libvips sequential access), the
// pixels held a few strips at a time. A scaled variant is reduced before it
// is turned (the turn then works on the small image), shrinking on load where
// the format can; the full-size JPEG copy goes through a strip-by-strip JPEG
// writer, and only an orientation that needs random access (a turn or a
// top-bottom mirror) decodes the source into a temporary file on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"
#include "imaging/variant_image.hpp"

namespace vantel::imaging {

struct SourceShape {
  int width = 0;
  int height = 0;
  int bands = 0;
  int sample_bytes = 0;
  std::uint64_t decoded_bytes() const;
};

// What the source's header declares, nothing decoded.
core::Result<SourceShape> source_shape(const std::filesystem::path& path);

// The source, oriented, fitted into `box` with `filter`, held in memory
// (it is at most box × box). The size is the one the full-size oriented
// source fits to.
core::Result<VipsRef> fit_streamed(const std::filesystem::path& path, std::uint32_t orientation,
                                   std::uint32_t box, Filter filter);

struct StreamTarget {
  std::uint32_t box;
  Filter filter;
};

// The same for several boxes, in one pass over the file where the format
// allows (a PNG not interlaced: read a row at a time, so its width costs
// one row of memory).
core::Result<std::vector<VipsRef>> fit_streamed(const std::filesystem::path& path, std::uint32_t orientation,
                                                std::span<const StreamTarget> targets);

// The oriented source, full size, as a JPEG at `quality` (4:2:0, no
// metadata), written under the temporary name and renamed over `name` in
// `folder`.
core::Result<void> save_jpeg_streamed(const std::filesystem::path& path, std::uint32_t orientation,
                                      const core::Folder& folder, const std::string& name, int quality);

}  // namespace vantel::imaging
