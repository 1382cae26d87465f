// The variant writer: thumb.jpg (fits 300), preview.jpg (fits 2048),
// web.jpg (fits 1600, from the preview, watermarked when asked) and, for a
// photo that is not a JPEG, original_jpg.jpg; a video's three images come
// from its preview or one frame. Every file is written under its temporary
// name and renamed into place, through the item folder's own descriptor
// (no link followed). Blocking; one call per item at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "core/files.hpp"
#include "core/result.hpp"
#include "imaging/variant_image.hpp"
#include "imaging/watermark.hpp"

namespace vantel::imaging {

inline constexpr std::uint32_t kThumbBox = 300;
inline constexpr std::uint32_t kPreviewBox = 2048;
inline constexpr std::uint32_t kWebBox = 1600;
inline constexpr int kThumbQuality = 78;
inline constexpr int kPreviewQuality = 84;
inline constexpr int kWebQuality = 84;
inline constexpr int kOriginalJpgQuality = 92;

// Writes the variants of the item folder `library_root / media_id`.
core::Result<void> generate_variants(const std::string& media_id, const std::filesystem::path& library_root,
                                     const ResolvedWatermark* watermark);

// thumb.jpg, preview.jpg and web.jpg of `folder` from an image file.
core::Result<void> write_poster_from_image(const core::Folder& folder, const std::filesystem::path& image_path,
                                           const ResolvedWatermark* watermark);

// The same from the frame at `at_ms` of a video (a local path or an
// address), taken into _poster_frame.jpg in `folder` and removed after use.
core::Result<void> write_poster_from_frame(const core::Folder& folder, const std::string& source, std::uint64_t at_ms,
                                           const ResolvedWatermark* watermark);

// preview.jpg and web.jpg of `folder` from an oriented image.
core::Result<void> write_preview_and_web(const core::Folder& folder, const VipsRef& oriented,
                                         const ResolvedWatermark* watermark);
// The same from packed 8-bit RGB (the fast resizer), dropped once the
// preview is made.
core::Result<void> write_preview_and_web(const core::Folder& folder, RgbImage source,
                                         const ResolvedWatermark* watermark);

namespace detail {

// libjpeg-turbo scaling factors (num, den) for a JPEG whose long side is
// `long_side`: the thumbnail decode keeps the long side at 300 or more; the
// large decode halves from 4096 on.
std::pair<int, int> thumb_decode_scale(int long_side);
std::pair<int, int> large_decode_scale(int long_side);

// The photo source of an item folder: the original (never a ".tmp" leftover),
// else original_jpg.jpg, else preview.jpg.
core::Result<std::filesystem::path> find_photo_source(const std::filesystem::path& folder);

// The time of a video's poster frame: min(duration ÷ 10, 3000) ms.
std::uint64_t poster_frame_ms(std::uint64_t duration_ms);

}  // namespace detail

}  // namespace vantel::imaging
