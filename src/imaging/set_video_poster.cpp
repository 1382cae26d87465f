// set_video_poster: a video's thumb.jpg, preview.jpg and web.jpg from an
// image file, or from one frame of the local original, else of the largest
// local rendition, else of a remote address of the video.
#include <optional>

#include "core/files.hpp"
#include "core/runtime.hpp"
#include "imaging/commands.hpp"
#include "imaging/variant_writer.hpp"
#include "imaging/vips_errors.hpp"
#include "imaging/watermark.hpp"
#include "video/driver.hpp"

namespace vantel::imaging {

namespace fs = std::filesystem;

namespace {

bool is_remote(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

core::Result<void> poster_job(const core::Folder& folder, std::uint64_t at_ms, const std::optional<std::string>& url,
                              const std::optional<std::string>& image_path, const ResolvedWatermark* watermark) {
  if (image_path) {
    auto written = with_own_vips_errors([&] { return write_poster_from_image(folder, *image_path, watermark); });
    if (!written) return core::fail("image illisible : " + written.error_text());
    return {};
  }

  std::string source;
  std::optional<fs::path> local;
  if (auto original = video::find_original_video(folder.path())) {
    local = *original;
  } else if (auto heights = video::local_renditions(folder.path()); !heights.empty()) {
    local = folder.path() / ("video_" + std::to_string(heights.back()) + ".mp4");
  }
  if (local) {
    // ffmpeg would wait for ever on a pipe named like a video.
    VT_CHECK(core::check_regular_file(*local));
    source = local->string();
  } else if (url && is_remote(*url)) {
    source = *url;
  } else {
    return core::fail("aucune source vidéo (ni locale, ni dans le cloud)");
  }
  return with_own_vips_errors([&] { return write_poster_from_frame(folder, source, at_ms, watermark); });
}

}  // namespace

core::Answer set_video_poster(core::Call& call) {
  VT_TRY(auto uuid, call.args.get<std::string>("uuid"));
  VT_TRY(auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(auto at_ms, call.args.get_optional<std::uint64_t>("atMs"));
  VT_TRY(auto url, call.args.get_optional<std::string>("url"));
  VT_TRY(auto image_path, call.args.get_optional<std::string>("imagePath"));
  VT_TRY(auto settings, call.args.get_optional<WatermarkConfig>("watermark"));
  VT_CHECK(core::check_media_id(uuid));
  VT_TRY(auto root, core::check_dest_dir(dest_dir));

  const auto watermark = resolve_watermark(settings);
  // Every image is written through the folder's own descriptor; a link in
  // its place is refused.
  VT_TRY(const auto folder, core::Folder::create(root / uuid));

  VT_CHECK(core::run_blocking([&] {
    return poster_job(folder, at_ms.value_or(0), url, image_path, watermark ? &*watermark : nullptr);
  }));
  return core::Json(nullptr);
}

}  // namespace vantel::imaging
