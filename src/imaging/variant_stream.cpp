#include "imaging/variant_stream.hpp"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/files.hpp"

namespace vantel::imaging {

namespace fs = std::filesystem;

namespace {

using detail::vips_failure;

// The source's header only (nothing decoded).
core::Result<VipsRef> open_header(const fs::path& path) {
  VT_CHECK(ensure_vips());
  VT_TRY(const char* loader, vips_loader_for(path));
  VipsImage* out = nullptr;
  if (vips_call(loader, path.c_str(), &out, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) != 0)
    return vips_failure(loader);
  return VipsRef(out);
}

// Sequential access: the loader decodes on demand, top to bottom, keeping a
// small window of lines. `shrink` (1, 2, 4 or 8) asks the JPEG loader for a
// DCT-scaled decode. As for a whole decode, data that stop before the last
// row fail the pass, and a JPEG lacking only its end marker is read with the
// marker added (its compressed bytes held, never its pixels).
core::Result<VipsRef> open_source(const fs::path& path, VipsAccess access, int shrink = 1) {
  VT_CHECK(ensure_vips());
  VT_TRY(const char* loader, vips_loader_for(path));
  const bool jpeg = std::string_view(loader) == "jpegload";
  if (jpeg) {
    VT_TRY(auto marked, detail::unmarked_jpeg(path));
    if (marked) return detail::load_jpeg_bytes(*marked, access == VIPS_ACCESS_SEQUENTIAL, shrink);
  }
  VipsImage* out = nullptr;
  const int rc = jpeg && shrink > 1 ? vips_call(loader, path.c_str(), &out, "access", access, "shrink", shrink,
                                                "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr)
                                    : vips_call(loader, path.c_str(), &out, "access", access, "fail_on",
                                                VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (rc != 0) return vips_failure(loader);
  return VipsRef(out);
}

// Evaluates `image` (at most a box in size) into memory one output line at
// a time. Each line asks the reduction for only the few source lines its
// kernel spans, read forward from the file; evaluating bigger strips at
// once would hold strip × shrink lines of the source.
core::Result<VipsRef> hold_line_by_line(const VipsRef& image) {
  const int w = image.width(), h = image.height();
  const std::size_t line = VIPS_IMAGE_SIZEOF_LINE(image.get());
  std::vector<std::uint8_t> pixels(line * static_cast<std::size_t>(h));
  VipsRegion* region = vips_region_new(image.get());
  if (region == nullptr) return vips_failure("region");
  for (int y = 0; y < h; ++y) {
    VipsRect r{0, y, w, 1};
    if (vips_region_prepare(region, &r) != 0) {
      g_object_unref(region);
      return vips_failure("region_prepare");
    }
    std::memcpy(pixels.data() + line * static_cast<std::size_t>(y), VIPS_REGION_ADDR(region, 0, y), line);
  }
  g_object_unref(region);
  VipsImage* held = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), w, h, image.bands(),
                                                    vips_image_get_format(image.get()));
  if (held == nullptr) return vips_failure("new_from_memory_copy");
  held->Type = vips_image_get_interpretation(image.get());
  return VipsRef(held);
}

bool turns(std::uint32_t orientation) { return orientation >= 5 && orientation <= 8; }

// A turn or a top-bottom mirror reads the source out of order.
bool needs_random_access(std::uint32_t orientation) { return orientation >= 3 && orientation <= 8; }

}  // namespace

std::uint64_t SourceShape::decoded_bytes() const {
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
         static_cast<std::uint64_t>(bands) * static_cast<std::uint64_t>(sample_bytes);
}

core::Result<SourceShape> source_shape(const fs::path& path) {
  VT_TRY(auto image, open_header(path));
  SourceShape s;
  s.width = image.width();
  s.height = image.height();
  s.bands = image.bands();
  s.sample_bytes = static_cast<int>(vips_format_sizeof(vips_image_get_format(image.get())));
  return s;
}

core::Result<VipsRef> fit_streamed(const fs::path& path, std::uint32_t orientation, std::uint32_t box,
                                   Filter filter) {
  VT_TRY(auto header, open_header(path));
  const int w = header.width(), h = header.height();
  // The size the oriented image fits to, then that size before the turn.
  const bool turn = turns(orientation);
  auto [fw, fh] = fit_size(turn ? h : w, turn ? w : h, box);
  const int tw = turn ? fh : fw, th = turn ? fw : fh;

  header = VipsRef();
  int shrink = 1;
  VT_TRY(const char* loader, vips_loader_for(path));
  if (std::string_view(loader) == "jpegload") {
    for (int s : {8, 4, 2})
      if (w / s >= tw && h / s >= th) {
        shrink = s;
        break;
      }
  }
  VT_TRY(auto source, open_source(path, VIPS_ACCESS_SEQUENTIAL, shrink));
  // libvips' reduction holds source lines in proportion to its factor: a
  // box pre-shrink by whole steps first leaves it a factor between 2 and 4
  // (vipsthumbnail's way), so a pass holds a few hundred lines at most.
  const int kh = std::max(1, source.width() / tw / 2), kv = std::max(1, source.height() / th / 2);
  if (kv > 1) {
    VipsImage* out = nullptr;
    if (vips_shrinkv(source.get(), &out, kv, nullptr) != 0) return vips_failure("shrinkv");
    source = VipsRef(out);
  }
  if (kh > 1) {
    VipsImage* out = nullptr;
    if (vips_shrinkh(source.get(), &out, kh, nullptr) != 0) return vips_failure("shrinkh");
    source = VipsRef(out);
  }
  VT_TRY(auto reduced, resize_to(source, tw, th, filter));
  // Runs the pass: the small result is held in memory, so turning it reads
  // nothing out of order from the file.
  VT_TRY(auto held, hold_line_by_line(reduced));
  return apply_orientation(held, orientation);
}

core::Result<void> save_jpeg_streamed(const fs::path& path, std::uint32_t orientation, const core::Folder& folder,
                                      const std::string& name, int quality) {
  // Random access without "memory": libvips decodes a large image into a
  // temporary file (below TMPDIR) rather than into memory.
  VT_TRY(auto source, open_source(path, needs_random_access(orientation) ? VIPS_ACCESS_RANDOM
                                                                         : VIPS_ACCESS_SEQUENTIAL));
  VT_TRY(auto oriented, apply_orientation(source, orientation));
  VT_TRY(auto rgb, to_rgb8(oriented));
  // Written through a descriptor of the folder's own file, never by path.
  const std::string tmp = temp_path(name).string();
  auto written = [&]() -> core::Result<void> {
    VT_TRY(core::UniqueFd fd, folder.create_file(tmp));
    VipsTarget* target = vips_target_new_to_descriptor(fd.get());
    if (target == nullptr) return vips_failure("target");
    const int rc = vips_jpegsave_target(rgb.get(), target, "Q", quality, "subsample_mode",
                                        VIPS_FOREIGN_SUBSAMPLE_ON, "strip", TRUE, nullptr);
    g_object_unref(target);
    if (rc != 0) return vips_failure("jpegsave");
    if (::close(fd.release()) != 0) return core::fail(core::errno_text(errno));
    return folder.rename(tmp, name);
  }();
  if (!written) folder.remove(tmp);
  return written;
}

}  // namespace vantel::imaging
