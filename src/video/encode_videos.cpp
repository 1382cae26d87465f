/*
 * Queues video encodes and runs them one at a time, reporting outcomes as events instead of in the
 * command's answer. encode_videos checks the request, records the new ids in g_queued and detaches
 * a task that calls encode_one for each; by default that runs encode_item, which makes the missing
 * renditions. An id leaves g_queued only after its outcome event, so a repeat request made before
 * then is dropped.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>

#include "core/events.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "video/commands.hpp"
#include "video/driver.hpp"
#include "video/encode_queue.hpp"

namespace vantel::video {

namespace fs = std::filesystem;

namespace {

std::mutex g_queued_mutex;
std::set<std::string> g_queued;  // ids queued or being encoded
core::FifoMutex g_encode_lock;   // held for one video's job and its outcome event

std::mutex g_job_mutex;
EncodeJob g_job;

// Returns a copy taken under the lock, so a batch keeps the job it started with even if
// set_encode_job replaces it meanwhile.
EncodeJob current_job() {
  std::lock_guard lock(g_job_mutex);
  if (g_job) return g_job;
  return &encode_item;
}

void encode_one(const fs::path& root, const std::string& id, const EncodeJob& job) {
  std::lock_guard turn(g_encode_lock);
  core::Result<std::vector<std::uint32_t>> outcome = core::fail("encode job failed");
  // An exception becomes an ordinary failure. If it escaped, no event would be sent and the id
  // would stay in g_queued, blocking later requests for it.
  try {
    outcome = core::run_blocking([&] { return job(root / id, id); });
  } catch (const std::exception& e) {
    outcome = core::fail(e.what());
  }
  if (outcome) {
    core::emit("video-encoded", core::Json{{"uuid", id}, {"renditions", *outcome}});
  } else {
    core::lib_log().error("[encode_videos] {} failed: {}", id, outcome.error_text());
    core::emit("video-encode-error", core::Json{{"uuid", id}, {"error", outcome.error_text()}});
  }
  std::lock_guard lock(g_queued_mutex);
  g_queued.erase(id);
}

}  // namespace

namespace detail {
void PercentReporter::operator()(double fraction) {
  // Rounds down, so 0.999 gives 99 and 100 appears only for a full 1.0.
  const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
  if (percent == last_) return;
  last_ = percent;
  core::emit("video-encode-progress", core::Json{{"uuid", uuid_}, {"height", height_}, {"percent", percent}});
}

void set_encode_job(EncodeJob job) {
  std::lock_guard lock(g_job_mutex);
  g_job = std::move(job);
}
}  // namespace detail

core::Result<std::vector<std::uint32_t>> encode_item(const fs::path& item_folder, const std::string& uuid) {
  auto original = find_original_video(item_folder);
  if (!original) return core::fail("original vidéo absent du disque");
  // Renditions are written through the folder's own descriptor.
  VT_TRY(const auto folder, core::Folder::open(item_folder));
  // ffmpeg would wait for ever on a pipe named like the original.
  VT_CHECK(core::check_regular_file(*original));
  VT_TRY(auto meta, probe(*original));
  // The smaller side is used, so portrait and landscape videos of the same size get the same
  // ladder.
  const auto heights = ladder(std::min(meta.width, meta.height));
  for (const auto h : heights) {
    // A rendition of our own is kept; a link under its name is replaced.
    const std::string name = "video_" + std::to_string(h) + ".mp4";
    if (folder.holds_file(name)) continue;
    detail::PercentReporter report(uuid, h);
    const auto start = std::chrono::steady_clock::now();
    // A failure stops here but keeps the renditions already finished, which a later call skips.
    // The lambda refers to `report` itself, since a copy would keep its own last percent.
    VT_CHECK(encode(*original, folder, name, h, meta, [&](double f) { report(f); }));
    if (!report.sent_100()) report(1.0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    core::lib_log().info("[encode_videos] {} {}p in {:.1f}s", uuid, h, took.count());
  }
  return heights;
}

core::Answer encode_videos(core::Call& call) {
  VT_TRY(auto uuids, call.args.get<std::vector<std::string>>("uuids"));
  VT_TRY(auto dest_dir, call.args.get<std::string>("destDir"));
  // These checks come before g_queued is touched, so a refused request leaves nothing queued.
  VT_CHECK(core::check_media_ids(uuids));
  VT_TRY(auto root, core::check_dest_dir(dest_dir));

  std::vector<std::string> kept;
  {
    std::lock_guard lock(g_queued_mutex);
    for (const auto& id : uuids)
      if (g_queued.insert(id).second) kept.push_back(id);
  }
  call.detach([root, kept = std::move(kept), job = current_job()] {
    for (const auto& id : kept) encode_one(root, id, job);
  });
  return core::Json(nullptr);
}

}  // namespace vantel::video
