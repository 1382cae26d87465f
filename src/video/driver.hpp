// The external ffmpeg program: locating it, probing a video, the rendition
// ladder, encoding one rendition and extracting one frame. Every operation
// blocks; callers run them on the blocking pool or the data-parallel pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vantel::video {

struct VideoMeta {
  std::uint32_t width = 0;   // displayed, rotation applied
  std::uint32_t height = 0;  // displayed, rotation applied
  std::uint64_t duration_ms = 0;
  double fps = 0;
  std::string codec;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> creation_time;
  std::optional<std::pair<double, double>> location;  // latitude, longitude
};

std::filesystem::path ffmpeg_path();

core::Result<VideoMeta> probe(const std::filesystem::path& path);

std::vector<std::uint32_t> ladder(std::uint32_t short_side);

// `progress` receives fractions in [0, 1], and exactly 1 once the output is in place.
core::Result<void> encode(const std::filesystem::path& source, const std::filesystem::path& output,
                          std::uint32_t height, const VideoMeta& meta,
                          const std::function<void(double)>& progress);

// `input` is a local path or an http(s) address.
core::Result<void> extract_frame(const std::string& input, std::uint64_t at_ms,
                                 const std::filesystem::path& output);

std::optional<std::filesystem::path> find_original_video(const std::filesystem::path& item_folder);
std::vector<std::uint32_t> local_renditions(const std::filesystem::path& item_folder);

}  // namespace vantel::video
