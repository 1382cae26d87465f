// File-name helpers shared by the library, the uploads and the video driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantel::video {

// mp4, mov, m4v, avi, mkv, mts, mpg, m2ts, mpeg, webm, in any case.
bool is_video_ext(std::string_view ext);

// "video_<height>.mp4" → height (an optional leading '+', unsigned 32-bit).
std::optional<std::uint32_t> parse_rendition_name(std::string_view name);

}  // namespace vantel::video
