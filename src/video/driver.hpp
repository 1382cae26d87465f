// The external ffmpeg program: locating it, probing a video, the rendition
// ladder, encoding one rendition and extracting one frame. Every operation
// blocks; callers run them on the blocking pool or the data-parallel pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"
#include "video/process.hpp"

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

// VANTEL_FFMPEG as given, else `ffmpeg` beside the executable, else
// /usr/local/bin/ffmpeg, else the bare name left to PATH.
std::filesystem::path ffmpeg_path();

// A command for ffmpeg_path() with "-hide_banner" "-nostdin" already added.
Command ffmpeg();

core::Result<VideoMeta> probe(const std::filesystem::path& path);

std::vector<std::uint32_t> ladder(std::uint32_t short_side);

// Encode and frame extraction write into a folder opened as itself: ffmpeg
// writes in a fresh private folder inside it ("_ffmpeg_" and six random
// characters, removed afterwards), and the finished file is moved from there
// over its name with one rename; a link is never followed. The path forms
// open the output's folder.

// `progress` receives fractions in [0, 1], and exactly 1 once the output is in place.
core::Result<void> encode(const std::filesystem::path& source, const std::filesystem::path& output,
                          std::uint32_t height, const VideoMeta& meta,
                          const std::function<void(double)>& progress);
core::Result<void> encode(const std::filesystem::path& source, const core::Folder& folder, const std::string& name,
                          std::uint32_t height, const VideoMeta& meta,
                          const std::function<void(double)>& progress);

// `input` is a local path or an http(s) address.
core::Result<void> extract_frame(const std::string& input, std::uint64_t at_ms,
                                 const std::filesystem::path& output);
core::Result<void> extract_frame(const std::string& input, std::uint64_t at_ms, const core::Folder& folder,
                                 const std::string& name);

// The probe's reading of ffmpeg's diagnostic output (a pure function of the text).
core::Result<VideoMeta> parse_probe_output(std::string_view diagnostics);
// "+48.8566+002.3522+035.000/" → (48.8566, 2.3522); none without both coordinates.
std::optional<std::pair<double, double>> parse_iso6709(std::string_view value);

// The H.264 encoder and its rate control for a rendition of short side `height`.
std::vector<std::string> encoder_args(std::uint32_t height);
// Everything after ffmpeg()'s leading options for one rendition encode.
std::vector<std::string> encode_args(const std::string& source, const std::string& tmp_output,
                                     std::uint32_t height, const VideoMeta& meta);
// Everything after ffmpeg()'s leading options for one frame extraction.
std::vector<std::string> frame_args(const std::string& input, std::uint64_t at_ms, const std::string& output);
// The same for the last frame of the input.
std::vector<std::string> last_frame_args(const std::string& input, const std::string& output);

std::optional<std::filesystem::path> find_original_video(const std::filesystem::path& item_folder);
std::vector<std::uint32_t> local_renditions(const std::filesystem::path& item_folder);

}  // namespace vantel::video
