#include "imaging/variant_writer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/log.hpp"
#include "imaging/decode_budget.hpp"
#include "imaging/fast_resize.hpp"
#include "imaging/heic.hpp"
#include "imaging/jpeg_rows.hpp"
#include "imaging/pixel_limit.hpp"
#include "imaging/variant_stream.hpp"
#include "imaging/vips_errors.hpp"
#include "video/driver.hpp"

namespace vantel::imaging {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoSource = "No source file found (original / original_jpg / preview all missing)";

// Logs the time since its construction at each step, so the figures are running totals and not the
// length of a single step.
class StepLog {
 public:
  explicit StepLog(const std::string& id) : id_(id), start_(std::chrono::steady_clock::now()) {}
  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  void step(const std::string& name) const {
    core::imaging_log().info("[generate_variants] +{:.2f}s — {} (uuid={})", elapsed(), name, id_);
  }

 private:
  // A reference, not a copy: the string given to the constructor must outlive the log.
  // `generate_variants` passes its own `media_id` parameter, which does.
  const std::string& id_;
  std::chrono::steady_clock::time_point start_;
};

// The file's metadata can be read.
bool has_metadata(const fs::path& p) {
  std::error_code ec;
  // `status` follows symbolic links, so a dangling link counts as absent. A folder or a pipe
  // counts as present, which is why callers still run `check_regular_file` before reading.
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

std::string lower_ext(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  // The cast to unsigned char matters: `tolower` is undefined for negative values, which bytes
  // above 0x7F would be where char is signed.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string scale_text(std::pair<int, int> s) { return std::to_string(s.first) + "/" + std::to_string(s.second); }

// Decodes the JPEG at a reduced scale and accepts the result only if its size and pixel count are
// what the header predicts, so later steps can index the pixels by width and height. `wrap_error`
// tells which of the two decodes failed.
core::Result<RgbImage> decode_scaled(std::span<const std::uint8_t> bytes, std::pair<int, int> scale,
                                     const JpegHeader& header, const char* wrap_error) {
  VT_TRY(auto img, jpeg_decode(bytes, scale.first, scale.second));
  // The cast comes first so that the product is computed in size_t and not in int.
  const std::size_t need = static_cast<std::size_t>(img.width) * img.height * 3;
  // Scaled sides are rounded up, as libjpeg-turbo does: 4097 at 1/2 gives (4097 + 1) / 2 = 2049.
  // Rounding down here would refuse good decodes of odd sizes.
  const int ew = (header.width * scale.first + scale.second - 1) / scale.second;
  const int eh = (header.height * scale.first + scale.second - 1) / scale.second;
  if (img.width != ew || img.height != eh || img.pixels.size() < need) return core::fail(wrap_error);
  return img;
}

// A JPEG decoded at `scale` band by band, its lines fitted to `fw` × `fh`
// by `fit` (or as they are when they fit already) and given to `out` as
// they are made, after `begin`: the decoded image is never held whole.
// Any failure (damaged data, a colour space with no RGB output, the fast
// resizer turned off) is the caller's cue to decode whole, with
// TurboJPEG's texts and its rules on data cut short.
core::Result<void> stream_fitted(std::span<const std::uint8_t> bytes, std::pair<int, int> scale, int sw, int sh,
                                 int fw, int fh, Filter filter, FastResizer& fit,
                                 const std::function<core::Result<void>()>& begin, const FastResizer::Sink& out) {
  const bool resize = fw != sw || fh != sh;
  const JpegBands bands{[&](int w, int h) -> core::Result<void> {
                          if (w != sw || h != sh) return core::fail("the decoder's size differs");
                          VT_CHECK(begin());
                          if (resize) return fit.start(w, h, fw, fh, fast_kernel(filter), out);
                          return {};
                        },
                        [&](const std::uint8_t* rows, int count) { return resize ? fit.push(rows, count) : out(rows, count); }};
  VT_CHECK(jpeg_decode_bands(bytes, scale.first, scale.second, bands));
  if (resize) VT_CHECK(fit.finish());
  return {};
}

// The same decoded whole by TurboJPEG, then fitted into `box`.
core::Result<RgbImage> decode_whole_fitted(std::span<const std::uint8_t> bytes, std::pair<int, int> scale,
                                           const JpegHeader& header, std::uint32_t box, Filter filter,
                                           const char* wrap_error) {
  VT_TRY(auto whole, decode_scaled(bytes, scale, header, wrap_error));
  RgbImage resized;
  VT_TRY(RgbImage * fitted, resize_to_fit(whole, box, filter, resized));
  if (fitted == &whole) return whole;
  return resized;
}

// EXIF values 2 to 8 turn or flip the image (libvips); any other leaves the
// decoded pixels as they are.
bool changes_orientation(std::uint32_t orientation) { return orientation >= 2 && orientation <= 8; }

// A decoded JPEG turned or flipped, then fitted into `box`: an oriented
// image takes libvips' exact resize.
core::Result<RgbImage> fit_turned(const RgbImage& decoded, std::uint32_t orientation, std::uint32_t box,
                                  Filter filter) {
  VT_TRY(auto image, wrap_rgb(decoded));
  VT_TRY(auto oriented, apply_orientation(image, orientation));
  VT_TRY(auto resized, resize_to_fit(oriented, box, filter));
  return render_rgb(resized);
}

// web.jpg's bytes from the preview's pixels, watermarked when asked (on a
// copy when the preview is already within the box: its pixels stay as they
// are).
core::Result<std::vector<std::uint8_t>> encode_web(RgbImage& preview, const ResolvedWatermark* watermark) {
  RgbImage resized;
  VT_TRY(RgbImage * web, resize_to_fit(preview, kWebBox, Filter::kCatmullRom, resized));
  if (web == &preview && watermark != nullptr) {
    resized = preview;
    web = &resized;
  }
  if (watermark != nullptr) draw_watermark(*web, watermark->config, watermark->font);
  return jpeg_encode(*web, kWebQuality);
}

core::Result<void> write_encoded(const core::Folder& folder, const std::string& name,
                                 std::span<const std::uint8_t> bytes) {
  return folder.write_file(temp_path(name).string(), name, bytes);
}

core::Result<void> write_web(const core::Folder& folder, RgbImage& preview, const ResolvedWatermark* watermark) {
  VT_TRY(auto bytes, encode_web(preview, watermark));
  return write_encoded(folder, "web.jpg", bytes);
}

// preview.jpg and web.jpg encoded, to be written in that order: a failure
// after the preview was encoded still writes the preview.
struct PreviewAndWeb {
  std::vector<std::uint8_t> preview, web;
  core::Result<void> failed;
  explicit operator bool() const { return failed.ok(); }
};

PreviewAndWeb encode_preview_and_web(RgbImage source, const ResolvedWatermark* watermark) {
  PreviewAndWeb out;
  RgbImage resized;
  auto preview = resize_to_fit(source, kPreviewBox, Filter::kCatmullRom, resized);
  if (!preview) return {{}, {}, preview.error()};
  auto bytes = jpeg_encode(**preview, kPreviewQuality);
  if (!bytes) return {{}, {}, bytes.error()};
  out.preview = std::move(*bytes);
  // The source is not needed for the web image, made from the preview.
  if (*preview != &source) source = RgbImage();
  auto web = encode_web(**preview, watermark);
  if (!web) out.failed = web.error();
  else out.web = std::move(*web);
  return out;
}

PreviewAndWeb encode_preview_and_web(const VipsRef& oriented, const ResolvedWatermark* watermark) {
  auto fitted = resize_to_fit(oriented, kPreviewBox, Filter::kCatmullRom);
  if (!fitted) return {{}, {}, fitted.error()};
  auto preview = render_rgb(*fitted);
  if (!preview) return {{}, {}, preview.error()};
  return encode_preview_and_web(std::move(*preview), watermark);
}

core::Result<void> write_preview_and_web(const core::Folder& folder, const PreviewAndWeb& encoded) {
  if (!encoded.preview.empty()) VT_CHECK(write_encoded(folder, "preview.jpg", encoded.preview));
  VT_CHECK(encoded.failed);
  return write_encoded(folder, "web.jpg", encoded.web);
}

core::Result<void> write_thumb(const core::Folder& folder, const VipsRef& oriented) {
  VT_TRY(auto thumb, resize_to_fit(oriented, kThumbBox, Filter::kTriangle));
  return save_jpeg_dyn(thumb, folder, "thumb.jpg", kThumbQuality);
}

// ------------------------------------------------------------ memory

// A source decoded whole holds its pixels and the 8-bit RGB copies the
// variants are rendered from (the full-size one for original_jpg.jpg).
std::uint64_t in_memory_weight(const SourceShape& s) {
  // Four bytes a pixel are added to the decode itself, a little more than one full-size copy with
  // three bytes a pixel takes.
  return s.decoded_bytes() + decoded_bytes(static_cast<std::uint64_t>(s.width), static_cast<std::uint64_t>(s.height), 4, 1);
}

// A streamed pass holds a window of lines of the source (the reduction's
// kernel spans up to a few hundred of them) and results of at most the
// preview's box.
std::uint64_t streamed_weight(const SourceShape& s) {
  // The weight grows with the width and not with the height, since a pass never holds the whole
  // column of lines. The fixed part is 64 MiB; a 2048 × 2048 result at three bytes a pixel takes
  // 12 MiB of it.
  constexpr std::uint64_t kWindowLines = 1024;
  constexpr std::uint64_t kBoxResults = 64ull << 20;
  return decoded_bytes(static_cast<std::uint64_t>(s.width), kWindowLines, static_cast<std::uint64_t>(s.bands),
                       static_cast<std::uint64_t>(s.sample_bytes)) +
         kBoxResults;
}

// Strictly above the limit: a source of exactly that many bytes is still decoded whole.
bool is_streamed(const SourceShape& s) { return s.decoded_bytes() > decode_limits().stream_above_bytes; }

std::string size_text(const SourceShape& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Thumbnail, preview and web image of a source too large to decode whole.
core::Result<void> write_scaled_streamed(const core::Folder& folder, const fs::path& source, std::uint32_t orientation,
                                         const ResolvedWatermark* watermark, const StepLog* log) {
  const StreamTarget targets[] = {{kThumbBox, Filter::kTriangle}, {kPreviewBox, Filter::kCatmullRom}};
  VT_TRY(auto fitted, fit_streamed(source, orientation, targets));
  VT_TRY(auto thumb_rgb, render_rgb(fitted[0]));
  if (log != nullptr) log->step("resize thumbnail (streamed)");
  VT_CHECK(save_jpeg(thumb_rgb, folder, "thumb.jpg", kThumbQuality));
  if (log != nullptr) log->step("save thumb.jpg");
  VT_CHECK(write_preview_and_web(folder, fitted[1], watermark));
  if (log != nullptr) log->step("save preview.jpg + web.jpg");
  return {};
}

// ------------------------------------------------------------ JPEG items

// A JPEG item: the file read once, decoded twice at reduced DCT scales by
// two parts that may run at once, the thumbnail's and the large one (the
// preview and the web image). What they share is read by the first to
// start. The files are written in the order of one item at a time: the
// thumbnail as soon as it is made; the preview and web image once the
// thumbnail is written (by the large part when it finishes after it, else
// by the thumbnail's part), never after a thumbnail that failed.
struct JpegItem {
  JpegItem(const core::Folder& f, fs::path path, const ResolvedWatermark* wm, const StepLog& steps)
      : folder(f), source(std::move(path)), watermark(wm), log(steps) {}

  const core::Folder& folder;
  fs::path source;
  const ResolvedWatermark* watermark;
  const StepLog& log;

  std::once_flag read_once;
  std::vector<std::uint8_t> bytes;
  std::uint32_t orientation = 1;
  JpegHeader header;
  JpegLayout layout;
  core::Result<void> readable;

  std::mutex mutex;
  int decoding = 2;  // parts whose decode is yet to end
  bool thumb_done = false, large_done = false;
  core::Result<void> thumb_written;  // thumb.jpg, or the failure before it
  core::Result<void> large_written;  // preview.jpg and web.jpg, or their failure
  std::optional<PreviewAndWeb> waiting;  // made before the thumbnail was written

  int long_side() const { return std::max(header.width, header.height); }

  std::pair<int, int> scaled(std::pair<int, int> s) const {
    return {(header.width * s.first + s.second - 1) / s.second, (header.height * s.first + s.second - 1) / s.second};
  }

  std::string decoded_text(std::pair<int, int> scale) const {
    const auto [w, h] = scaled(scale);
    return "(scale " + scale_text(scale) + ", " + std::to_string(w) + "x" + std::to_string(h) + ")";
  }

  void read() {
    std::call_once(read_once, [&] {
      readable = [&]() -> core::Result<void> {
        VT_TRY(bytes, read_file(source));
        orientation = read_orientation(bytes);
        log.step("read JPEG bytes");
        VT_TRY(header, jpeg_header(bytes));
        VT_CHECK(check_decode_size(header.width, header.height));
        // A file libjpeg cannot read this far fails in the decodes, with
        // TurboJPEG's text.
        if (auto l = jpeg_layout(bytes)) layout = *l;
        return {};
      }();
    });
  }

  // What a decode at `scale` holds at once: the file's bytes, the
  // coefficients of a file of several scans, and, streamed, lines of the
  // decoder and the resizers, the encoders' output and a watermarked web
  // image; decoded whole (turned, or after the stream failed), the
  // decoded image and the images made from it.
  std::uint64_t weight(std::pair<int, int> scale, bool streamed, bool web) const {
    const auto [w, h] = scaled(scale);
    const auto [fw, fh] = fit_size(w, h, web ? kPreviewBox : kThumbBox);
    const auto pixels = [](int x, int y) {
      return decoded_bytes(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 3, 1);
    };
    const std::uint64_t base = bytes.size() + layout.coefficient_bytes;
    if (streamed) {
      const auto [ww, wh] = fit_size(fw, fh, kWebBox);
      return base + static_cast<std::uint64_t>(w) * 256 + (web ? (4ull << 20) : (1ull << 20)) +
             (web && watermark != nullptr ? pixels(ww, wh) : 0);
    }
    return base + pixels(w, h) + (web ? 2 * pixels(fw, fh) : pixels(fw, fh));
  }

  bool streams() const { return !changes_orientation(orientation); }

  core::Result<std::vector<std::uint8_t>> make_thumb() const {
    const auto scale = detail::thumb_decode_scale(long_side());
    const char* const wrap_error = "Failed to create RgbImage for thumb";
    if (streams()) {
      // Decoded, resized and encoded in one pass (the log keeps its steps).
      const auto [sw, sh] = scaled(scale);
      const auto [tw, th] = fit_size(sw, sh, kThumbBox);
      JpegRowEncoder encoder;
      FastResizer fit;
      auto streamed = stream_fitted(
          bytes, scale, sw, sh, tw, th, Filter::kTriangle, fit, [&] { return encoder.start(tw, th, kThumbQuality); },
          [&](const std::uint8_t* rows, int count) { return encoder.write(rows, count); });
      if (streamed) {
        auto encoded = encoder.finish();
        if (encoded) {
          log.step("turbojpeg decode thumb " + decoded_text(scale));
          log.step("resize thumbnail");
          return encoded;
        }
      }
      VT_TRY(auto thumb_rgb, decode_whole_fitted(bytes, scale, header, kThumbBox, Filter::kTriangle, wrap_error));
      log.step("turbojpeg decode thumb " + decoded_text(scale));
      log.step("resize thumbnail");
      return jpeg_encode(thumb_rgb, kThumbQuality);
    }
    VT_TRY(auto small, decode_scaled(bytes, scale, header, wrap_error));
    log.step("turbojpeg decode thumb " + decoded_text(scale));
    VT_TRY(auto thumb_rgb, fit_turned(small, orientation, kThumbBox, Filter::kTriangle));
    log.step("resize thumbnail");
    return jpeg_encode(thumb_rgb, kThumbQuality);
  }

  // Preview and web image from one pass: the decoder's lines fitted into
  // the preview, each preview line encoded and fitted on into the web
  // image, whose lines are encoded too (or kept whole to be watermarked).
  std::optional<PreviewAndWeb> stream_large(std::pair<int, int> scale) const {
    const auto [sw, sh] = scaled(scale);
    const auto [pw, ph] = fit_size(sw, sh, kPreviewBox);
    const auto [ww, wh] = fit_size(pw, ph, kWebBox);
    const bool web_resize = ww != pw || wh != ph;
    const std::size_t web_line = static_cast<std::size_t>(ww) * 3;
    JpegRowEncoder preview_encoder, web_encoder;
    FastResizer to_preview, to_web;
    RgbImage marked;
    const FastResizer::Sink web_out = [&](const std::uint8_t* rows, int count) -> core::Result<void> {
      if (watermark == nullptr) return web_encoder.write(rows, count);
      marked.pixels.insert(marked.pixels.end(), rows, rows + web_line * static_cast<std::size_t>(count));
      return {};
    };
    const FastResizer::Sink preview_out = [&](const std::uint8_t* rows, int count) -> core::Result<void> {
      VT_CHECK(preview_encoder.write(rows, count));
      return web_resize ? to_web.push(rows, count) : web_out(rows, count);
    };
    const auto begin = [&]() -> core::Result<void> {
      VT_CHECK(preview_encoder.start(pw, ph, kPreviewQuality));
      if (web_resize) VT_CHECK(to_web.start(pw, ph, ww, wh, FastKernel::kCatmullRom, web_out));
      if (watermark == nullptr) return web_encoder.start(ww, wh, kWebQuality);
      marked = RgbImage{ww, wh, {}};
      marked.pixels.reserve(web_line * static_cast<std::size_t>(wh));
      return {};
    };
    if (!stream_fitted(bytes, scale, sw, sh, pw, ph, Filter::kCatmullRom, to_preview, begin, preview_out))
      return std::nullopt;
    if (web_resize && !to_web.finish()) return std::nullopt;
    auto preview = preview_encoder.finish();
    if (!preview) return std::nullopt;
    log.step("turbojpeg decode large " + decoded_text(scale));
    PreviewAndWeb out;
    out.preview = std::move(*preview);
    if (watermark != nullptr) draw_watermark(marked, watermark->config, watermark->font);
    auto web = watermark == nullptr ? web_encoder.finish() : jpeg_encode(marked, kWebQuality);
    if (web) out.web = std::move(*web);
    else out.failed = web.error();
    return out;
  }

  PreviewAndWeb make_large(core::WeightedSemaphore::Permit& permit) const {
    const auto scale = detail::large_decode_scale(long_side());
    const char* const wrap_error = "Failed to create RgbImage for large source";
    if (streams()) {
      if (auto made = stream_large(scale)) return std::move(*made);
      // Decoded whole: room for it first (the streamed share given back,
      // so that no part holds a share while it waits for another).
      permit = {};
      permit = reserve_decode(weight(scale, false, true));
      auto preview = decode_whole_fitted(bytes, scale, header, kPreviewBox, Filter::kCatmullRom, wrap_error);
      if (!preview) return {{}, {}, preview.error()};
      log.step("turbojpeg decode large " + decoded_text(scale));
      return encode_preview_and_web(std::move(*preview), watermark);
    }
    auto large = decode_scaled(bytes, scale, header, wrap_error);
    if (!large) return {{}, {}, large.error()};
    log.step("turbojpeg decode large " + decoded_text(scale));
    auto image = wrap_rgb(*large);
    if (!image) return {{}, {}, image.error()};
    auto oriented = apply_orientation(*image, orientation);
    if (!oriented) return {{}, {}, oriented.error()};
    return encode_preview_and_web(*oriented, watermark);
  }

  // The file's bytes, once neither part decodes them any more.
  void decoded() {
    std::lock_guard lock(mutex);
    if (--decoding == 0) std::vector<std::uint8_t>().swap(bytes);
  }

  core::Result<void> write_large(const PreviewAndWeb& made) const {
    auto written = write_preview_and_web(folder, made);
    if (written) log.step("save preview.jpg + web.jpg");
    return written;
  }

  void run_thumb() {
    read();
    core::Result<void> done = readable;
    if (done) {
      const auto permit = reserve_decode(weight(detail::thumb_decode_scale(long_side()), streams(), false));
      auto made = with_own_vips_errors([&] { return make_thumb(); });
      decoded();
      if (made) {
        done = write_encoded(folder, "thumb.jpg", *made);
        if (done) log.step("save thumb.jpg");
      } else {
        done = made.error();
      }
    }
    std::optional<PreviewAndWeb> large;
    {
      std::lock_guard lock(mutex);
      thumb_done = true;
      thumb_written = done;
      large.swap(waiting);
    }
    if (large && done) large_written = write_large(*large);
  }

  void run_large() {
    read();
    if (!readable) {
      std::lock_guard lock(mutex);
      large_done = true;
      large_written = readable;
      return;
    }
    PreviewAndWeb made = [&] {
      auto permit = reserve_decode(weight(detail::large_decode_scale(long_side()), streams(), true));
      return with_own_vips_errors([&] { return make_large(permit); });
    }();
    decoded();
    bool write_now = false;
    {
      std::lock_guard lock(mutex);
      large_done = true;
      if (!thumb_done) {
        waiting = std::move(made);
        return;
      }
      write_now = thumb_written.ok();
    }
    if (write_now) large_written = write_large(made);
  }

  // Once both parts ran: the first failure in the order of the steps.
  core::Result<void> result() const { return thumb_written ? large_written : thumb_written; }
};

// Thumbnail, preview and web image, then the full-size JPEG copy.
core::Result<void> write_decoded(const core::Folder& folder, const VipsRef& oriented, const ResolvedWatermark* watermark,
                                 const StepLog& log, bool log_resize) {
  VT_TRY(auto thumb, resize_to_fit(oriented, kThumbBox, Filter::kTriangle));
  VT_TRY(auto thumb_rgb, render_rgb(thumb));
  if (log_resize) log.step("resize thumbnail");
  VT_CHECK(save_jpeg(thumb_rgb, folder, "thumb.jpg", kThumbQuality));
  log.step("save thumb.jpg");
  VT_CHECK(write_preview_and_web(folder, oriented, watermark));
  log.step("save preview.jpg + web.jpg");
  VT_CHECK(check_jpeg_size(oriented.width(), oriented.height()));
  VT_CHECK(save_jpeg_dyn(oriented, folder, "original_jpg.jpg", kOriginalJpgQuality));
  log.step("save original_jpg.jpg");
  return {};
}

// The same from a source decoded into 8-bit RGB pixels of our own: every
// resize takes the fast resizer and the full-size copy is encoded from them.
core::Result<void> write_decoded(const core::Folder& folder, RgbImage& decoded, const ResolvedWatermark* watermark,
                                 const StepLog& log, bool log_resize) {
  {
    RgbImage resized;
    VT_TRY(RgbImage * thumb, resize_to_fit(decoded, kThumbBox, Filter::kTriangle, resized));
    if (log_resize) log.step("resize thumbnail");
    VT_CHECK(save_jpeg(*thumb, folder, "thumb.jpg", kThumbQuality));
    log.step("save thumb.jpg");
  }
  {
    RgbImage resized;
    VT_TRY(RgbImage * preview, resize_to_fit(decoded, kPreviewBox, Filter::kCatmullRom, resized));
    VT_CHECK(save_jpeg(*preview, folder, "preview.jpg", kPreviewQuality));
    VT_CHECK(write_web(folder, *preview, watermark));
    log.step("save preview.jpg + web.jpg");
  }
  VT_CHECK(check_jpeg_size(decoded.width, decoded.height));
  VT_CHECK(save_jpeg(decoded, folder, "original_jpg.jpg", kOriginalJpgQuality));
  log.step("save original_jpg.jpg");
  return {};
}

// Every variant and the full-size copy from a source libvips decodes: whole
// in memory when it is small enough, else streamed from the file. Either way
// the decode holds its part of the memory budget while it runs.
core::Result<void> write_from_source(const core::Folder& folder, const fs::path& source, const ResolvedWatermark* watermark,
                                     const StepLog& log, const char* decoded_step, bool general) {
  const std::uint32_t orientation = read_orientation(source);
  VT_TRY(auto shape, source_shape(source));
  VT_CHECK(check_decode_size(shape.width, shape.height));
  if (is_streamed(shape)) {
    const auto permit = reserve_decode(streamed_weight(shape));
    log.step("streamed decode (" + size_text(shape) + ")");
    VT_CHECK(write_scaled_streamed(folder, source, orientation, watermark, &log));
    VT_CHECK(check_jpeg_size(shape.width, shape.height));
    VT_CHECK(save_jpeg_streamed(source, orientation, folder, "original_jpg.jpg", kOriginalJpgQuality));
    log.step("save original_jpg.jpg");
    return {};
  }
  const auto permit = reserve_decode(in_memory_weight(shape));
  VT_TRY(auto image, load_image(source));
  if (!changes_orientation(orientation) && is_rgb8(image)) {
    // Already 8-bit RGB: decoded into pixels of our own for the fast path.
    VT_TRY(auto decoded, render_rgb(image));
    image = VipsRef();
    log.step(decoded_step);
    if (general) log.step("apply orientation");
    return write_decoded(folder, decoded, watermark, log, general);
  }
  log.step(decoded_step);
  VT_TRY(auto oriented, apply_orientation(image, orientation));
  if (general) log.step("apply orientation");
  return write_decoded(folder, oriented, watermark, log, general);
}

core::Result<void> heic_route(const core::Folder& folder, const fs::path& source, const ResolvedWatermark* watermark,
                              const StepLog& log) {
  constexpr const char* kConverted = "_heic_converted.jpg";
  const fs::path converted = folder.path() / kConverted;
  // Only a file of our own is reused: one planted as a link is replaced.
  if (!folder.holds_file(kConverted)) VT_CHECK(convert_heic_to_jpeg(source, converted));
  log.step("HEIC→JPEG ready");
  VT_CHECK(core::check_regular_file(converted));
  VT_CHECK(write_from_source(folder, converted, watermark, log, "decode converted JPEG", false));
  folder.remove(kConverted);
  return {};
}

core::Result<void> general_route(const core::Folder& folder, const fs::path& source, const ResolvedWatermark* watermark,
                                 const StepLog& log) {
  return write_from_source(folder, source, watermark, log, "image::open (decode)", true);
}

core::Result<void> video_branch(const core::Folder& folder, const std::optional<fs::path>& original,
                                const std::vector<std::uint32_t>& renditions, const ResolvedWatermark* watermark,
                                const StepLog& log) {
  // Only a preview of our own is a poster source: a link under its name is
  // replaced by the frame's images.
  if (folder.holds_file("preview.jpg")) {
    VT_CHECK(write_poster_from_image(folder, folder.path() / "preview.jpg", watermark));
  } else {
    fs::path source;
    if (original) {
      source = *original;
    } else if (!renditions.empty()) {
      const auto top = *std::max_element(renditions.begin(), renditions.end());
      source = folder.path() / ("video_" + std::to_string(top) + ".mp4");
    } else {
      return core::fail("aucune source vidéo locale");
    }
    // The video tool would wait for ever on a pipe named like a video.
    VT_CHECK(core::check_regular_file(source));
    VT_TRY(auto meta, video::probe(source));
    VT_CHECK(check_decode_size(meta.width, meta.height));
    VT_CHECK(write_poster_from_frame(folder, source.string(), detail::poster_frame_ms(meta.duration_ms), watermark));
  }
  log.step("video poster");
  return {};
}

// The item folder, opened to be written: a link in its place is refused; a
// folder that is missing or cannot be opened holds no source.
core::Result<core::Folder> open_item_folder(const fs::path& path) {
  auto folder = core::Folder::open(path);
  std::error_code ec;
  if (folder || fs::is_symlink(fs::symlink_status(path, ec))) return folder;
  return core::fail(kNoSource);
}

}  // namespace

namespace detail {

std::pair<int, int> thumb_decode_scale(int long_side) {
  // Full scale below 600: from 301 on a half-scale decode could drop under
  // the 300 box.
  if (long_side < 600) return {1, 1};
  // From 600 a half-scale decode still gives 300. At 1201 it gives 601; at 1202 the quarter scale
  // takes over with (1202 + 3) / 4 = 301, and at 2404 the eighth with (2404 + 7) / 8 = 301. Moving
  // a threshold down risks a decode smaller than the thumbnail's box.
  if (long_side < 1202) return {1, 2};
  if (long_side < 2404) return {1, 4};
  return {1, 8};
}

// Halving starts at 4096, which gives exactly 2048, the preview's box.
std::pair<int, int> large_decode_scale(int long_side) { return long_side <= 4095 ? std::pair{1, 1} : std::pair{1, 2}; }

// An unreadable or absent folder is not reported as such: the scan is skipped, the fallbacks fail
// too, and the answer is `kNoSource`.
core::Result<fs::path> find_photo_source(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Directory order is unspecified, so with several matching originals the first one met is
      // taken. original_jpg.jpg fails the prefix test, having an underscore where the dot should
      // be, and is left to the fallback below.
      const std::string name = it->path().filename().string();
      // A download's leftover "original.jpg.tmp" is never a source.
      if (name.size() > 8 && name.starts_with("original.") && name.find("_jpg") == std::string::npos &&
          !name.ends_with(".tmp"))
        return it->path();
    }
  }
  if (has_metadata(folder / "original_jpg.jpg")) return folder / "original_jpg.jpg";
  if (has_metadata(folder / "preview.jpg")) return folder / "preview.jpg";
  return core::fail(kNoSource);
}

// A 12,000 ms video gives 1200, a 60,000 ms one is capped at 3000, and one shorter than 10 ms
// gives 0, its first frame.
std::uint64_t poster_frame_ms(std::uint64_t duration_ms) { return std::min<std::uint64_t>(duration_ms / 10, 3000); }

}  // namespace detail

core::Result<void> write_preview_and_web(const core::Folder& folder, const VipsRef& oriented,
                                         const ResolvedWatermark* watermark) {
  return write_preview_and_web(folder, encode_preview_and_web(oriented, watermark));
}

core::Result<void> write_preview_and_web(const core::Folder& folder, RgbImage source, const ResolvedWatermark* watermark) {
  return write_preview_and_web(folder, encode_preview_and_web(std::move(source), watermark));
}

// ------------------------------------------------------------ items

namespace {

// Anything the parts of an item run, reported as the part's failure.
template <class F>
core::Result<void> guarded(F&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return core::fail(e.what());
  } catch (...) {
    return core::fail("unknown error");
  }
}

}  // namespace

// Planned when its first part starts (the folder is held open only while
// the item runs).
struct ItemVariants::State {
  std::string id;
  fs::path root;
  const ResolvedWatermark* watermark;
  std::size_t parts = 1;
  std::uint64_t source_bytes = 0;

  std::once_flag planned;
  core::Result<void> plan_result;
  std::optional<StepLog> log;
  std::optional<core::Folder> folder;
  // A video, a HEIC photo or another format, run whole by part 0.
  std::function<core::Result<void>()> whole;
  core::Result<void> whole_result;
  std::unique_ptr<JpegItem> jpeg;
  std::atomic<std::size_t> left{0};
  core::Result<void> result;

  core::Result<void> plan() {
    tune_heap();
    log.emplace(id);
    core::imaging_log().info("[generate_variants] Starting: {}", id);
    VT_TRY(folder, open_item_folder(root / id));
    const core::Folder& f = *folder;
    auto original_video = video::find_original_video(f.path());
    auto renditions = video::local_renditions(f.path());
    if (original_video || !renditions.empty()) {
      whole = [this, original_video, renditions] {
        return video_branch(*folder, original_video, renditions, watermark, *log);
      };
      return {};
    }
    VT_TRY(auto source, detail::find_photo_source(f.path()));
    VT_CHECK(core::check_regular_file(source));
    const std::string ext = lower_ext(source);
    if (ext == "jpg" || ext == "jpeg") {
      jpeg = std::make_unique<JpegItem>(f, source, watermark, *log);
      return {};
    }
    const bool heic = ext == "heic" || ext == "heif";
    whole = [this, source, heic]() -> core::Result<void> {
      VT_CHECK(heic ? heic_route(*folder, source, watermark, *log) : general_route(*folder, source, watermark, *log));
      done_log();
      return {};
    };
    return {};
  }

  void done_log() const {
    core::imaging_log().info("[generate_variants] Done: {} in {:.2f}s", id, log->elapsed());
  }

  // A JPEG's part: 0 the thumbnail, 1 the large decode; both, in turn,
  // when the item was not foreseen as a JPEG.
  void run_jpeg(std::size_t part) {
    JpegItem& j = *jpeg;
    for (const int half : {0, 1}) {
      if (parts == 2 && static_cast<std::size_t>(half) != part) continue;
      auto ran = guarded([&]() -> core::Result<void> {
        half == 0 ? j.run_thumb() : j.run_large();
        return {};
      });
      if (ran) continue;
      std::lock_guard lock(j.mutex);
      (half == 0 ? j.thumb_written : j.large_written) = ran;
      (half == 0 ? j.thumb_done : j.large_done) = true;
    }
  }
};

ItemVariants::ItemVariants(std::string media_id, fs::path library_root, const ResolvedWatermark* watermark)
    : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.id = std::move(media_id);
  s.root = std::move(library_root);
  s.watermark = watermark;
  // A first look for the costs: the photo source and its size (a video's
  // original is one too, of one part).
  auto source = detail::find_photo_source(s.root / s.id);
  if (source) {
    const std::string ext = lower_ext(*source);
    s.parts = ext == "jpg" || ext == "jpeg" ? 2 : 1;
    std::error_code ec;
    s.source_bytes = fs::file_size(*source, ec);
    if (ec) s.source_bytes = 0;
  }
  s.left = s.parts;
}

ItemVariants::~ItemVariants() = default;

std::size_t ItemVariants::parts() const { return s_->parts; }

std::uint64_t ItemVariants::cost(std::size_t part) const {
  // The large decode also resizes and encodes twice.
  if (s_->parts == 2) return part == 0 ? s_->source_bytes : 2 * s_->source_bytes;
  return 2 * s_->source_bytes;
}

bool ItemVariants::run(std::size_t part) {
  State& s = *s_;
  std::call_once(s.planned, [&] { s.plan_result = guarded([&] { return s.plan(); }); });
  if (s.plan_result) {
    if (s.jpeg) {
      s.run_jpeg(part);
    } else if (part == 0) {
      s.whole_result = guarded([&] { return with_own_vips_errors(s.whole); });
    }
  }
  if (--s.left > 0) return false;
  if (!s.plan_result) {
    s.result = s.plan_result;
  } else if (s.jpeg) {
    s.result = s.jpeg->result();
    if (s.result) s.done_log();
  } else {
    s.result = s.whole_result;
  }
  s.jpeg.reset();
  s.whole = nullptr;
  s.folder.reset();
  return true;
}

const core::Result<void>& ItemVariants::result() const { return s_->result; }

core::Result<void> generate_variants(const std::string& media_id, const fs::path& library_root,
                                     const ResolvedWatermark* watermark) {
  ItemVariants item(media_id, library_root, watermark);
  for (std::size_t p = 0; p < item.parts(); ++p) item.run(p);
  return item.result();
}

core::Result<void> write_poster_from_frame(const core::Folder& folder, const std::string& source, std::uint64_t at_ms,
                                           const ResolvedWatermark* watermark) {
  constexpr const char* kFrame = "_poster_frame.jpg";
  VT_CHECK(video::extract_frame(source, at_ms, folder, kFrame));
  auto written = write_poster_from_image(folder, folder.path() / kFrame, watermark);
  folder.remove(kFrame);
  return written;
}

core::Result<void> write_poster_from_image(const core::Folder& folder, const fs::path& image_path,
                                           const ResolvedWatermark* watermark) {
  VT_CHECK(core::check_regular_file(image_path));
  const std::uint32_t orientation = read_orientation(image_path);
  VT_TRY(auto shape, source_shape(image_path));
  VT_CHECK(check_decode_size(shape.width, shape.height));
  if (is_streamed(shape)) {
    const auto permit = reserve_decode(streamed_weight(shape));
    return write_scaled_streamed(folder, image_path, orientation, watermark, nullptr);
  }
  const auto permit = reserve_decode(in_memory_weight(shape));
  VT_TRY(auto image, load_image(image_path));
  VT_TRY(auto oriented, apply_orientation(image, orientation));
  VT_CHECK(write_thumb(folder, oriented));
  return write_preview_and_web(folder, oriented, watermark);
}

}  // namespace vantel::imaging
