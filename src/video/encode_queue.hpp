// The process-wide video encoding queue behind encode_videos: the set of
// media ids queued or being encoded, and the lock that lets one encode run
// at a time across every call, waiters served in arrival order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vantel::video {

// One video's encode: makes the missing renditions of the item folder,
// sending progress events for `uuid`; answers the video's whole ladder.
using EncodeJob =
    std::function<core::Result<std::vector<std::uint32_t>>(const std::filesystem::path& folder, const std::string& uuid)>;

core::Result<std::vector<std::uint32_t>> encode_item(const std::filesystem::path& folder, const std::string& uuid);

namespace detail {
// Sends video-encode-progress for one rendition whenever the whole percent
// changes; the first report always goes out.
class PercentReporter {
 public:
  PercentReporter(std::string uuid, std::uint32_t height) : uuid_(std::move(uuid)), height_(height) {}
  void operator()(double fraction);
  bool sent_100() const { return last_ == 100; }

 private:
  std::string uuid_;
  std::uint32_t height_;
  int last_ = -1;
};

// Tests replace the job; an empty function restores encode_item.
void set_encode_job(EncodeJob job);
}  // namespace detail

}  // namespace vantel::video
