#include "imaging/variant_stream.hpp"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "imaging/jpeg_rows.hpp"
#include "imaging/pixel_limit.hpp"
#include "imaging/pixel_rows.hpp"
#include "imaging/png_rows.hpp"
#include "imaging/tiff_rows.hpp"
#include "imaging/webp_rows.hpp"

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

// Every target from one pass of a reader: the source's pixels are shrunk
// by whole cells as they go by, each target then given its exact size by
// the resize (fast path) and turned.
core::Result<std::vector<VipsRef>> fit_pixels(PixelReader& reader, std::uint32_t orientation,
                                              std::span<const StreamTarget> targets) {
  const int w = reader.width(), h = reader.height();
  std::vector<std::unique_ptr<CellShrink>> shrinks;
  std::vector<PixelSink*> sinks;
  for (const auto& t : targets) {
    shrinks.push_back(std::make_unique<CellShrink>(w, h, unturned_fit(w, h, orientation, t.box),
                                                   reader.sample_bytes(), reader.rows_in_flight()));
    sinks.push_back(shrinks.back().get());
  }
  SinkSet all(std::move(sinks));
  VT_CHECK(reader.read(all));
  std::vector<VipsRef> fitted;
  for (std::size_t i = 0; i < shrinks.size(); ++i) {
    auto& s = *shrinks[i];
    RgbImage shrunk = s.take();
    RgbImage resized;
    const RgbImage* small = &shrunk;
    if (shrunk.width != s.target_width() || shrunk.height != s.target_height()) {
      VT_CHECK(resize_rgb_to(shrunk, s.target_width(), s.target_height(), targets[i].filter, resized));
      small = &resized;
    }
    VipsImage* held = vips_image_new_from_memory_copy(small->pixels.data(),
                                                      static_cast<std::size_t>(small->width) * small->height * 3,
                                                      small->width, small->height, 3, VIPS_FORMAT_UCHAR);
    if (held == nullptr) return vips_failure("new_from_memory_copy");
    held->Type = VIPS_INTERPRETATION_sRGB;
    VT_TRY(auto oriented, apply_orientation(VipsRef(held), orientation));
    fitted.push_back(std::move(oriented));
  }
  return fitted;
}

std::uint64_t area(int w, int h) { return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h); }

// A WebP whose decoder alone would pass the memory limit fails before it
// is read.
core::Result<void> check_webp_memory(const WebpShape& s) {
  const char* kind = s.lossless ? "a lossless WebP" : s.alpha ? "a WebP with alpha" : "a WebP";
  return check_decode_memory(s.width, s.height, s.decode_bytes(), kind);
}

// A still WebP's rows, once its decoder is known to stay within the memory
// limit (nothing for an animated one: libvips reads it).
core::Result<std::unique_ptr<WebpRows>> open_still_webp(const fs::path& path) {
  VT_TRY(auto shape, webp_shape(path));
  if (shape.animated) return std::unique_ptr<WebpRows>();
  VT_CHECK(check_webp_memory(shape));
  auto webp = std::make_unique<WebpRows>();
  VT_CHECK(webp->open(path));
  return webp;
}

// The reader of a source's pixels in the order its file stores them, when
// its format has one here (nothing: libvips streams it).
core::Result<std::unique_ptr<PixelReader>> open_pixel_reader(const fs::path& path, std::string_view loader) {
  if (loader == "pngload") {
    auto png = std::make_unique<PngRows>();
    VT_CHECK(png->open(path));
    VT_CHECK(check_decode_size(png->width(), png->height()));
    if (png->interlaced()) return std::unique_ptr<PixelReader>(std::make_unique<PngPasses>(std::move(png)));
    return std::unique_ptr<PixelReader>(std::move(png));
  }
  if (loader == "tiffload") {
    VT_TRY(auto layout, tiff_layout(path));
    if (layout.readable) return open_tiff_pixels(path);
  }
  if (loader == "webpload") {
    VT_TRY(auto webp, open_still_webp(path));
    if (webp) return std::unique_ptr<PixelReader>(std::move(webp));
  }
  return std::unique_ptr<PixelReader>();
}

// The reader of a source's rows top to bottom for the full-size copy, where
// libvips' own pass would hold far more than a few rows: an interlaced PNG
// (which it decodes whole), a TIFF (some strips read whole whatever their
// size, two rows of tiles kept), a WebP (decoded whole). Nothing: libvips'
// sequential pass.
core::Result<std::unique_ptr<RowReader>> open_row_reader(const fs::path& path, std::string_view loader, int w,
                                                         int h) {
  if (loader == "pngload") {
    PngRows png;
    VT_CHECK(png.open(path));
    if (png.interlaced()) {
      auto rows = std::make_unique<PngAdam7Rows>();
      VT_CHECK(rows->open(path));
      return std::unique_ptr<RowReader>(std::move(rows));
    }
  }
  if (loader == "tiffload") {
    VT_TRY(auto layout, tiff_layout(path));
    if (layout.readable) {
      VT_CHECK(check_copy_memory(w, h, layout.rows_bytes(w),
                                 "a TIFF of " + std::to_string(layout.tile_width) + "x" +
                                     std::to_string(layout.tile_height) + " tiles"));
      return open_tiff_rows(path);
    }
  }
  if (loader == "webpload") {
    VT_TRY(auto webp, open_still_webp(path));
    if (webp) return std::unique_ptr<RowReader>(std::move(webp));
  }
  return std::unique_ptr<RowReader>();
}

// What libvips' loader holds at once for a source it streams, where that
// grows with the image rather than with a few of its lines, and the kind
// named when that passes the memory limit. `copy`: the full-size pass of
// the JPEG copy (a tiled TIFF read by tiles for the scaled variants).
struct VipsHold {
  std::uint64_t bytes = 0;
  std::string kind;
};

// The lines libvips' reduction and caches keep, at most (measured: about
// 550 lines of a wide PNG).
constexpr std::uint64_t kVipsLines = 600;

core::Result<VipsHold> vips_hold(const fs::path& path, std::string_view loader, const VipsRef& header) {
  const int w = header.width(), h = header.height();
  const std::uint64_t line = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(header.bands()) *
                             vips_format_sizeof(vips_image_get_format(header.get()));
  if (loader == "gifload") return VipsHold{area(w, h) * 4, "a GIF"};  // its frame, RGBA
  if (loader == "heifload") return VipsHold{area(w, h) * 8, "a HEIF image"};  // planes and RGB
  // Still WebPs are read here: an animated one's canvas, frame and the
  // image libvips copies them into.
  if (loader == "webpload") return VipsHold{area(w, h) * 12, "an animated WebP"};
  if (loader == "jpegload") {
    // The coefficients of a file of several scans (a progressive JPEG, or
    // one scan a component); a file libjpeg cannot read this far fails in
    // libvips' decode, with its text.
    auto layout = jpeg_layout(path);
    return VipsHold{layout ? layout->coefficient_bytes : 0, "a progressive JPEG"};
  }
  if (loader == "tiffload") {
    VT_TRY(auto layout, tiff_layout(path));
    if (layout.tiled) {
      // Two rows of tiles in its cache and the tile being decoded.
      const auto tile = static_cast<std::uint64_t>(layout.tile_width) * static_cast<std::uint64_t>(layout.tile_height) *
                        static_cast<std::uint64_t>(layout.pixel_bytes);
      const auto across = static_cast<std::uint64_t>((w + layout.tile_width - 1) / std::max(1, layout.tile_width));
      return VipsHold{(2 * across + 1) * tile + kVipsLines * line,
                      "a TIFF of " + std::to_string(layout.tile_width) + "x" + std::to_string(layout.tile_height) +
                          " tiles"};
    }
    // A strip may be read whole.
    const auto strip = std::min<std::uint64_t>(layout.rows_per_strip, static_cast<std::uint64_t>(h));
    return VipsHold{(2 * strip + kVipsLines) * line, "a TIFF"};
  }
  return VipsHold{};
}

// The source of `header`, streamed by libvips: fails at once when its
// loader would hold more than the memory limit.
core::Result<void> check_vips_hold(const fs::path& path, std::string_view loader, const VipsRef& header,
                                   bool copy) {
  VT_TRY(auto hold, vips_hold(path, loader, header));
  if (hold.bytes == 0) return {};
  if (copy) return check_copy_memory(header.width(), header.height(), hold.bytes, hold.kind);
  return check_decode_memory(header.width(), header.height(), hold.bytes, hold.kind);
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
  VT_TRY(auto reader, open_pixel_reader(path, loader));
  if (reader) return fit_pixels(*reader, orientation, targets);
  {
    VT_TRY(auto header, open_header(path));
    VT_CHECK(check_vips_hold(path, loader, header, false));
  }
  std::vector<VipsRef> fitted;
  for (const auto& t : targets) {
    VT_TRY(auto one, fit_streamed(path, orientation, t.box, t.filter));
    fitted.push_back(std::move(one));
  }
  return fitted;
}

namespace {

// A reader's rows as a libvips image computed top to bottom on demand, a
// strip at a time (libvips' sequential access keeps the requests in order).
struct RowFeed {
  RowReader* reader = nullptr;
  int next = 0;
  std::optional<std::string> error;
  std::mutex mutex;
};

int feed_rows(VipsRegion* out, void*, void* a, void*, gboolean*) {
  auto* feed = static_cast<RowFeed*>(a);
  const VipsRect& r = out->valid;
  std::lock_guard lock(feed->mutex);
  const int height = feed->reader->height();
  if (r.left != 0 || r.width != feed->reader->width() || r.top != feed->next) {
    vips_error("rows", "%s", "rows asked out of order");
    return -1;
  }
  for (int y = r.top; y < VIPS_RECT_BOTTOM(&r); ++y) {
    auto row = feed->reader->read_row(reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR(out, 0, y)));
    if (row && y + 1 == height) row = feed->reader->finish();
    if (!row) {
      // Kept for the caller, out of libvips' text (shared by every item).
      feed->error = row.error_text();
      return -1;
    }
    feed->next = y + 1;
  }
  return 0;
}

core::Result<VipsRef> rows_image(RowFeed& feed) {
  const RowReader& reader = *feed.reader;
  VipsImage* out = vips_image_new();
  const bool wide = reader.sample_bytes() == 2;
  vips_image_init_fields(out, reader.width(), reader.height(), 3, wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR,
                         VIPS_CODING_NONE, wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  VipsRef image(out);
  if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
      vips_image_generate(out, nullptr, feed_rows, nullptr, &feed, nullptr) != 0)
    return vips_failure("generate");
  VipsImage* seq = nullptr;
  if (vips_sequential(out, &seq, nullptr) != 0) return vips_failure("sequential");
  return VipsRef(seq);
}

// A failed evaluation of an image fed by `feed`: the reader's own text
// when it failed.
core::Error feed_failure(const RowFeed& feed, std::string_view op) {
  if (feed.error) return core::fail(*feed.error);
  return vips_failure(op);
}

// The image written into a temporary file (below TMPDIR), to be read out
// of order: what libvips' loaders do for random access.
core::Result<VipsRef> on_disc(const VipsRef& image, const RowFeed& feed) {
  VipsImage* disc = vips_image_new_temp_file("%s.v");
  if (disc == nullptr) return vips_failure("temp_file");
  VipsRef held(disc);
  if (vips_image_write(image.get(), disc) != 0) return feed_failure(feed, "write");
  return held;
}

}  // namespace

core::Result<void> save_jpeg_streamed(const fs::path& path, std::uint32_t orientation, const core::Folder& folder,
                                      const std::string& name, int quality) {
  VT_TRY(const char* loader, vips_loader_for(path));
  VT_TRY(auto shape, source_shape(path));
  VT_TRY(auto reader, open_row_reader(path, loader, shape.width, shape.height));
  RowFeed feed;
  VipsRef source;
  if (reader) {
    feed.reader = reader.get();
    VT_TRY(source, rows_image(feed));
    if (needs_random_access(orientation)) {
      VT_TRY(source, on_disc(source, feed));
    }
  } else {
    {
      VT_TRY(auto header, open_header(path));
      VT_CHECK(check_vips_hold(path, loader, header, true));
    }
    // Random access without "memory": libvips decodes a large image into a
    // temporary file (below TMPDIR) rather than into memory.
    VT_TRY(source, open_source(path, needs_random_access(orientation) ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL));
  }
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
    if (rc != 0) return feed_failure(feed, "jpegsave");
    if (::close(fd.release()) != 0) return core::fail(core::errno_text(errno));
    return folder.rename(tmp, name);
  }();
  if (!written) folder.remove(tmp);
  return written;
}

}  // namespace vantel::imaging
