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
#include "imaging/pixel_limit.hpp"
#include "imaging/png_rows.hpp"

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

namespace {

// The size a source of w × h fits to once oriented, given before the turn.
std::pair<int, int> unturned_fit(int w, int h, std::uint32_t orientation, std::uint32_t box) {
  const bool turn = turns(orientation);
  const auto [fw, fh] = fit_size(turn ? h : w, turn ? w : h, box);
  return turn ? std::pair{fh, fw} : std::pair{fw, fh};
}

// One target of a pass over a PNG's rows: whole cells of kh × kv source
// pixels averaged as the rows go by (libvips' box shrink, remainders
// dropped), to at most twice the target's size, so the shrunk image held
// for the exact resize stays within four boxes.
struct CellShrink {
  int tw = 0, th = 0, kh = 1, kv = 1;
  RgbImage shrunk;
  std::vector<std::uint64_t> sums;
  int rows = 0, out_row = 0;

  CellShrink(int w, int h, std::pair<int, int> target) : tw(target.first), th(target.second) {
    kh = std::max(1, (w + 2 * tw - 1) / (2 * tw));
    kv = std::max(1, (h + 2 * th - 1) / (2 * th));
    shrunk.width = w / kh;
    shrunk.height = h / kv;
    shrunk.pixels.resize(static_cast<std::size_t>(shrunk.width) * shrunk.height * 3);
    sums.assign(static_cast<std::size_t>(shrunk.width) * 3, 0);
  }

  template <class Sample>
  void add(const Sample* row, double to_8bit) {
    if (out_row >= shrunk.height) return;  // a remainder row
    std::uint64_t* s = sums.data();
    for (int cx = 0; cx < shrunk.width; ++cx, s += 3) {
      const Sample* p = row + static_cast<std::size_t>(cx) * kh * 3;
      for (int i = 0; i < kh; ++i, p += 3) {
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
      }
    }
    if (++rows < kv) return;
    const double scale = to_8bit / (static_cast<double>(kh) * kv);
    std::uint8_t* out = shrunk.pixels.data() + static_cast<std::size_t>(out_row) * shrunk.width * 3;
    for (std::size_t i = 0; i < sums.size(); ++i) {
      out[i] = static_cast<std::uint8_t>(std::min(255.0, static_cast<double>(sums[i]) * scale + 0.5));
      sums[i] = 0;
    }
    rows = 0;
    ++out_row;
  }
};

// Every target from one pass over a non-interlaced PNG read row by row:
// one source row in memory whatever the width, where libvips' loader
// holds hundreds (a 10,000,000 × 99 image took 3.9 GB).
core::Result<std::vector<VipsRef>> fit_png_rows(PngRows& png, std::uint32_t orientation,
                                                std::span<const StreamTarget> targets) {
  const int w = png.width(), h = png.height();
  std::vector<CellShrink> shrinks;
  for (const auto& t : targets) shrinks.emplace_back(w, h, unturned_fit(w, h, orientation, t.box));
  const std::size_t samples = static_cast<std::size_t>(w) * 3;
  std::vector<std::uint8_t> row(samples * static_cast<std::size_t>(png.sample_bytes()));
  for (int y = 0; y < h; ++y) {
    VT_CHECK(png.read_row(row.data()));
    for (auto& s : shrinks) {
      if (png.sample_bytes() == 2)
        s.add(reinterpret_cast<const std::uint16_t*>(row.data()), 255.0 / 65535.0);
      else
        s.add(row.data(), 1.0);
    }
  }
  VT_CHECK(png.finish());
  row = {};
  std::vector<VipsRef> fitted;
  for (std::size_t i = 0; i < shrinks.size(); ++i) {
    auto& s = shrinks[i];
    RgbImage resized;
    const RgbImage* small = &s.shrunk;
    if (s.shrunk.width != s.tw || s.shrunk.height != s.th) {
      VT_CHECK(resize_rgb_to(s.shrunk, s.tw, s.th, targets[i].filter, resized));
      small = &resized;
    }
    VipsImage* held = vips_image_new_from_memory_copy(small->pixels.data(),
                                                      static_cast<std::size_t>(small->width) * small->height * 3,
                                                      small->width, small->height, 3, VIPS_FORMAT_UCHAR);
    if (held == nullptr) return vips_failure("new_from_memory_copy");
    held->Type = VIPS_INTERPRETATION_sRGB;
    s.shrunk = RgbImage();
    VT_TRY(auto oriented, apply_orientation(VipsRef(held), orientation));
    fitted.push_back(std::move(oriented));
  }
  return fitted;
}

}  // namespace

core::Result<VipsRef> fit_streamed(const fs::path& path, std::uint32_t orientation, std::uint32_t box,
                                   Filter filter) {
  VT_TRY(auto header, open_header(path));
  const int w = header.width(), h = header.height();
  const auto [tw, th] = unturned_fit(w, h, orientation, box);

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

core::Result<std::vector<VipsRef>> fit_streamed(const fs::path& path, std::uint32_t orientation,
                                                std::span<const StreamTarget> targets) {
  VT_TRY(const char* loader, vips_loader_for(path));
  if (std::string_view(loader) == "pngload") {
    PngRows png;
    VT_CHECK(png.open(path));
    VT_CHECK(check_decode_size(png.width(), png.height()));
    if (!png.interlaced()) return fit_png_rows(png, orientation, targets);
  }
  std::vector<VipsRef> fitted;
  for (const auto& t : targets) {
    VT_TRY(auto one, fit_streamed(path, orientation, t.box, t.filter));
    fitted.push_back(std::move(one));
  }
  return fitted;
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
