#include "imaging/variant_writer.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>
#include <system_error>

#include "core/files.hpp"
#include "core/log.hpp"
#include "imaging/decode_budget.hpp"
#include "imaging/fast_resize.hpp"
#include "imaging/heic.hpp"
#include "imaging/jpeg_rows.hpp"
#include "imaging/pixel_limit.hpp"
#include "imaging/variant_stream.hpp"
#include "video/driver.hpp"

namespace vantel::imaging {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoSource = "No source file found (original / original_jpg / preview all missing)";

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
  const std::string& id_;
  std::chrono::steady_clock::time_point start_;
};

// The file's metadata can be read.
bool has_metadata(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

std::string lower_ext(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string scale_text(std::pair<int, int> s) { return std::to_string(s.first) + "/" + std::to_string(s.second); }

core::Result<RgbImage> decode_scaled(std::span<const std::uint8_t> bytes, std::pair<int, int> scale,
                                     const JpegHeader& header, const char* wrap_error) {
  VT_TRY(auto img, jpeg_decode(bytes, scale.first, scale.second));
  const std::size_t need = static_cast<std::size_t>(img.width) * img.height * 3;
  const int ew = (header.width * scale.first + scale.second - 1) / scale.second;
  const int eh = (header.height * scale.first + scale.second - 1) / scale.second;
  if (img.width != ew || img.height != eh || img.pixels.size() < need) return core::fail(wrap_error);
  return img;
}

// A JPEG decoded at `scale` and fitted into `box`. One that needs resizing
// is decoded band by band straight into the fast resizer, never held
// whole; one that fits already, or that the band decode refuses (damaged
// data, a colour space with no RGB output) is decoded whole by TurboJPEG,
// whose texts and rules on data cut short then apply, and fitted.
core::Result<RgbImage> decode_fitted(std::span<const std::uint8_t> bytes, std::pair<int, int> scale,
                                     const JpegHeader& header, std::uint32_t box, Filter filter,
                                     const char* wrap_error) {
  const int sw = (header.width * scale.first + scale.second - 1) / scale.second;
  const int sh = (header.height * scale.first + scale.second - 1) / scale.second;
  const auto [nw, nh] = fit_size(sw, sh, box);
  if (nw != sw || nh != sh) {
    RgbImage fitted;
    FastResizer resizer;
    const JpegBands bands{
        [&](int w, int h) -> core::Result<void> {
          if (w != sw || h != sh) return core::fail(wrap_error);
          return resizer.start(w, h, nw, nh,
                               filter == Filter::kTriangle ? FastKernel::kBilinear : FastKernel::kCatmullRom, fitted);
        },
        [&](const std::uint8_t* rows, int count) { return resizer.push(rows, count); }};
    if (jpeg_decode_bands(bytes, scale.first, scale.second, FastResizer::kMargin, bands) && resizer.finish())
      return fitted;
  }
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

// web.jpg from the preview's pixels, watermarked when asked (on a copy when
// the preview is already within the box: its pixels stay as they are).
core::Result<void> write_web(const core::Folder& folder, RgbImage& preview, const ResolvedWatermark* watermark) {
  RgbImage resized;
  VT_TRY(RgbImage * web, resize_to_fit(preview, kWebBox, Filter::kCatmullRom, resized));
  if (web == &preview && watermark != nullptr) {
    resized = preview;
    web = &resized;
  }
  if (watermark != nullptr) draw_watermark(*web, watermark->config, watermark->font);
  return save_jpeg(*web, folder, "web.jpg", kWebQuality);
}

core::Result<void> write_thumb(const core::Folder& folder, const VipsRef& oriented) {
  VT_TRY(auto thumb, resize_to_fit(oriented, kThumbBox, Filter::kTriangle));
  return save_jpeg_dyn(thumb, folder, "thumb.jpg", kThumbQuality);
}

// ------------------------------------------------------------ memory

// A source decoded whole holds its pixels and the 8-bit RGB copies the
// variants are rendered from (the full-size one for original_jpg.jpg).
std::uint64_t in_memory_weight(const SourceShape& s) {
  return s.decoded_bytes() + decoded_bytes(static_cast<std::uint64_t>(s.width), static_cast<std::uint64_t>(s.height), 4, 1);
}

// A streamed pass holds a window of lines of the source (the reduction's
// kernel spans up to a few hundred of them) and results of at most the
// preview's box.
std::uint64_t streamed_weight(const SourceShape& s) {
  constexpr std::uint64_t kWindowLines = 1024;
  constexpr std::uint64_t kBoxResults = 64ull << 20;
  return decoded_bytes(static_cast<std::uint64_t>(s.width), kWindowLines, static_cast<std::uint64_t>(s.bands),
                       static_cast<std::uint64_t>(s.sample_bytes)) +
         kBoxResults;
}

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

// JPEG: the file read once, decoded twice at reduced DCT scales.
core::Result<void> jpeg_route(const core::Folder& folder, const fs::path& source, const ResolvedWatermark* watermark,
                              const StepLog& log) {
  VT_TRY(auto bytes, read_file(source));
  const std::uint32_t orientation = read_orientation(bytes);
  log.step("read JPEG bytes");
  VT_TRY(auto header, jpeg_header(bytes));
  VT_CHECK(check_decode_size(header.width, header.height));
  const int long_side = std::max(header.width, header.height);
  // The file's bytes and both decodes, held together.
  auto decoded_at = [&](std::pair<int, int> s) {
    return decoded_bytes(static_cast<std::uint64_t>((header.width * s.first + s.second - 1) / s.second),
                         static_cast<std::uint64_t>((header.height * s.first + s.second - 1) / s.second), 3, 1);
  };
  const auto permit = reserve_decode(bytes.size() + decoded_at(detail::thumb_decode_scale(long_side)) +
                                     decoded_at(detail::large_decode_scale(long_side)));

  // Unturned pixels are decoded and resized in one pass (the log keeps
  // its steps).
  const bool turned = changes_orientation(orientation);
  auto decoded_text = [](std::pair<int, int> scale, const JpegHeader& h) {
    return "(scale " + scale_text(scale) + ", " + std::to_string((h.width * scale.first + scale.second - 1) / scale.second) +
           "x" + std::to_string((h.height * scale.first + scale.second - 1) / scale.second) + ")";
  };
  {
    const auto scale = detail::thumb_decode_scale(long_side);
    RgbImage thumb_rgb;
    if (turned) {
      VT_TRY(auto small, decode_scaled(bytes, scale, header, "Failed to create RgbImage for thumb"));
      log.step("turbojpeg decode thumb " + decoded_text(scale, header));
      VT_TRY(thumb_rgb, fit_turned(small, orientation, kThumbBox, Filter::kTriangle));
    } else {
      VT_TRY(thumb_rgb, decode_fitted(bytes, scale, header, kThumbBox, Filter::kTriangle,
                                      "Failed to create RgbImage for thumb"));
      log.step("turbojpeg decode thumb " + decoded_text(scale, header));
    }
    log.step("resize thumbnail");
    VT_CHECK(save_jpeg(thumb_rgb, folder, "thumb.jpg", kThumbQuality));
    log.step("save thumb.jpg");
  }

  const auto scale = detail::large_decode_scale(long_side);
  if (turned) {
    VT_TRY(auto large, decode_scaled(bytes, scale, header, "Failed to create RgbImage for large source"));
    log.step("turbojpeg decode large " + decoded_text(scale, header));
    std::vector<std::uint8_t>().swap(bytes);
    VT_TRY(auto image, wrap_rgb(large));
    VT_TRY(auto oriented, apply_orientation(image, orientation));
    VT_CHECK(write_preview_and_web(folder, oriented, watermark));
  } else {
    VT_TRY(auto preview, decode_fitted(bytes, scale, header, kPreviewBox, Filter::kCatmullRom,
                                       "Failed to create RgbImage for large source"));
    log.step("turbojpeg decode large " + decoded_text(scale, header));
    std::vector<std::uint8_t>().swap(bytes);
    VT_CHECK(write_preview_and_web(folder, std::move(preview), watermark));
  }
  log.step("save preview.jpg + web.jpg");
  return {};
}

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
  if (long_side < 1202) return {1, 2};
  if (long_side < 2404) return {1, 4};
  return {1, 8};
}

std::pair<int, int> large_decode_scale(int long_side) { return long_side <= 4095 ? std::pair{1, 1} : std::pair{1, 2}; }

core::Result<fs::path> find_photo_source(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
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

std::uint64_t poster_frame_ms(std::uint64_t duration_ms) { return std::min<std::uint64_t>(duration_ms / 10, 3000); }

}  // namespace detail

core::Result<void> write_preview_and_web(const core::Folder& folder, const VipsRef& oriented,
                                         const ResolvedWatermark* watermark) {
  VT_TRY(auto preview_img, resize_to_fit(oriented, kPreviewBox, Filter::kCatmullRom));
  VT_TRY(auto preview, render_rgb(preview_img));
  VT_CHECK(save_jpeg(preview, folder, "preview.jpg", kPreviewQuality));
  return write_web(folder, preview, watermark);
}

core::Result<void> write_preview_and_web(const core::Folder& folder, RgbImage source, const ResolvedWatermark* watermark) {
  RgbImage resized;
  VT_TRY(RgbImage * preview, resize_to_fit(source, kPreviewBox, Filter::kCatmullRom, resized));
  VT_CHECK(save_jpeg(*preview, folder, "preview.jpg", kPreviewQuality));
  // The source is not needed for the web image, made from the preview.
  if (preview != &source) source = RgbImage();
  return write_web(folder, *preview, watermark);
}

core::Result<void> generate_variants(const std::string& media_id, const fs::path& library_root,
                                     const ResolvedWatermark* watermark) {
  tune_heap();
  const StepLog log(media_id);
  core::imaging_log().info("[generate_variants] Starting: {}", media_id);
  VT_TRY(const auto folder, open_item_folder(library_root / media_id));

  auto original_video = video::find_original_video(folder.path());
  auto renditions = video::local_renditions(folder.path());
  if (original_video || !renditions.empty()) return video_branch(folder, original_video, renditions, watermark, log);

  VT_TRY(auto source, detail::find_photo_source(folder.path()));
  VT_CHECK(core::check_regular_file(source));
  const std::string ext = lower_ext(source);
  if (ext == "jpg" || ext == "jpeg") {
    VT_CHECK(jpeg_route(folder, source, watermark, log));
  } else if (ext == "heic" || ext == "heif") {
    VT_CHECK(heic_route(folder, source, watermark, log));
  } else {
    VT_CHECK(general_route(folder, source, watermark, log));
  }
  core::imaging_log().info("[generate_variants] Done: {} in {:.2f}s", media_id, log.elapsed());
  return {};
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
