// Placeholder until the video driver is built.
#include "video/driver.hpp"

namespace vantel::video {

std::filesystem::path ffmpeg_path() { return "ffmpeg"; }
core::Result<VideoMeta> probe(const std::filesystem::path&) { return core::fail("video driver not built"); }
std::vector<std::uint32_t> ladder(std::uint32_t) { return {}; }
core::Result<void> encode(const std::filesystem::path&, const std::filesystem::path&, std::uint32_t,
                          const VideoMeta&, const std::function<void(double)>&) {
  return core::fail("video driver not built");
}
core::Result<void> extract_frame(const std::string&, std::uint64_t, const std::filesystem::path&) {
  return core::fail("video driver not built");
}
std::optional<std::filesystem::path> find_original_video(const std::filesystem::path&) { return std::nullopt; }
std::vector<std::uint32_t> local_renditions(const std::filesystem::path&) { return {}; }

}  // namespace vantel::video
