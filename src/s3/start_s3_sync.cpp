// start_s3_sync: uploads the local files of the given items to every
// destination in the background; the outcome arrives only as events.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "s3/commands.hpp"
#include "s3/keys.hpp"
#include "s3/records.hpp"
#include "s3/upload.hpp"

namespace vantel::s3 {

namespace fs = std::filesystem;

namespace {

// The limit is per destination, because sync_destination creates its own semaphore: three
// destinations can have up to 18 items in flight together.
constexpr std::size_t kItemsPerDestination = 6;

// Filled in by start_s3_sync and from then on shared as const, so the destination and item tasks
// read it without a lock. They keep references into its vectors, which must therefore not change
// while a sync runs.
struct SyncJob {
  std::vector<std::string> uuids;
  // Each item is a folder directly below this one, named by its uuid.
  fs::path root;
  std::vector<S3Config> configs;
  std::string account_prefix;
  std::uint32_t version = 0;
  // Echoed in the events so that a listener can tell runs apart, except in s3-upload-bytes, which
  // does not carry it. Empty when the caller gave none.
  std::string batch;
};

// What the item tasks of one destination share. It lives on the stack of sync_destination and only
// refers to the job, so it must outlast those tasks.
struct Destination {
  const SyncJob& job;
  std::string bucket;
  std::string dest_id;
  ClientPtr client;
};

// Same shape as the error texts of the upload engine, for example "Permission denied (os error
// 13)".
std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// One item on one destination: its uploadable files one after another, in
// the order the folder lists them. Answers whether all of them went up.
bool sync_image_folder(const Destination& d, const std::string& uuid) {
  const fs::path folder = d.job.root / uuid;
  // A failed file is noted here and the loop goes on to the next one. The item counts as ok
  // exactly when this stays empty, which includes a folder without any uploadable file.
  std::vector<std::string> errors;
  std::error_code ec;
  // With the error_code overload a missing or unreadable folder does not throw; it becomes the
  // item's single error and still leads to a progress event.
  fs::directory_iterator it(folder, ec);
  if (ec) {
    errors.push_back("dossier local illisible: " + os_error_text(ec));
  } else {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path file = it->path();
      const std::string name = core::path_text(file.filename());
      if (!is_uploadable_variant(name)) continue;
      const std::string key = object_key(d.job.account_prefix, uuid, d.job.version, name);
      // Captures the loop's locals by reference, so it may only be called while
      // upload_file_with_progress is running.
      auto progress = [&](std::uint64_t sent, std::uint64_t total) {
        // A file sent with a single PUT reports just once, when it is done, so byte events are
        // kept for the multipart sizes above the limit.
        if (total <= kSingleUploadLimit) return;
        core::Json p = core::Json::object();
        p["destId"] = d.dest_id;
        p["uuid"] = uuid;
        p["file"] = name;
        p["sent"] = sent;
        p["total"] = total;
        core::emit("s3-upload-bytes", p);
      };
      auto up = upload_file_with_progress(*d.client, d.bucket, key, file, progress);
      if (!up) {
        core::lib_log().error("[s3_sync] Upload failed {}: {}", key, up.error_text());
        errors.push_back(name + ": " + up.error_text());
      }
    }
  }
  core::Json p = core::Json::object();
  p["destId"] = d.dest_id;
  p["bucket"] = d.bucket;
  p["uuid"] = uuid;
  p["ok"] = errors.empty();
  if (errors.empty()) {
    // Null on success; otherwise the texts of the failed files in one string, such as "a.jpg: X ·
    // b.jpg: Y".
    p["error"] = nullptr;
  } else {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : " · ") + e;
    p["error"] = joined;
  }
  p["batch"] = d.job.batch;
  core::emit("s3-sync-progress", p);
  return errors.empty();
}

// One destination: answers its failed item count.
std::uint64_t sync_destination(const SyncJob& job, const S3Config& config) {
  const std::uint64_t total = job.uuids.size();
  // The client stays null until create_client succeeds below; the start event goes out before
  // that, so an error event always follows a start event.
  Destination d{job, config.bucket, config.display_id(), nullptr};
  {
    core::Json p = core::Json::object();
    p["destId"] = d.dest_id;
    p["bucket"] = d.bucket;
    p["total"] = total;
    p["batch"] = job.batch;
    core::emit("s3-dest-sync-start", p);
  }
  auto client = create_client(config);
  if (!client) {
    core::lib_log().error("[s3_sync] Failed to create client: {}", client.error_text());
    core::Json p = core::Json::object();
    p["destId"] = d.dest_id;
    p["bucket"] = d.bucket;
    p["error"] = client.error_text();
    p["batch"] = job.batch;
    core::emit("s3-dest-sync-error", p);
    // Without a client no item can go up, so all of them count as failed: 12 uuids give 12. The
    // error event then ends this destination, and no complete event follows.
    return total;
  }
  d.client = *client;

  std::atomic<std::uint64_t> failed{0};
  {
    // Declared before the task group so that it is destroyed after it: the permits held by the
    // tasks refer to this semaphore.
    core::Semaphore permits(kItemsPerDestination);
    core::TaskGroup items;
    for (const auto& uuid : job.uuids) {
      // The permit is taken here, in list order, so at most six item tasks
      // exist at a time; each holds it until its progress event is sent.
      auto permit = std::make_shared<core::Semaphore::Permit>(permits);
      // The references stay valid because items.wait() runs before d, failed or the job can go
      // away. The shared_ptr keeps the closure copyable and gives the permit back once the last
      // copy is gone.
      items.spawn([&d, &failed, &uuid, permit] {
        // Stays false when sync_image_folder throws, so the item is still counted as failed.
        bool ok = false;
        try {
          ok = sync_image_folder(d, uuid);
        } catch (const std::exception& e) {
          core::lib_log().error("[s3_sync] item {} failed: {}", uuid, e.what());
        } catch (...) {
          core::lib_log().error("[s3_sync] item {} failed", uuid);
        }
        if (!ok) failed.fetch_add(1);
      });
    }
    // The count is final only after this wait.
    items.wait();
  }

  core::Json p = core::Json::object();
  p["destId"] = d.dest_id;
  p["bucket"] = d.bucket;
  p["failed"] = failed.load();
  p["batch"] = job.batch;
  core::emit("s3-dest-sync-complete", p);
  return failed.load();
}

// Runs the destinations side by side and adds up their failures per item and destination. With 10
// items and two destinations, one without a client and one with a single failed item, the final
// event says 11.
void run_sync(const std::shared_ptr<const SyncJob>& job) {
  const std::uint64_t total = job->uuids.size();
  std::atomic<std::uint64_t> failed{0};
  {
    core::TaskGroup destinations;
    for (const auto& config : job->configs) {
      destinations.spawn([job, &config, &failed, total] {
        // Starts at the full item count, so a destination that throws counts as wholly failed.
        std::uint64_t n = total;
        try {
          n = sync_destination(*job, config);
        } catch (const std::exception& e) {
          core::lib_log().error("[s3_sync] destination {} failed: {}", config.display_id(), e.what());
        } catch (...) {
          core::lib_log().error("[s3_sync] destination {} failed", config.display_id());
        }
        failed.fetch_add(n);
      });
    }
    destinations.wait();
  }
  core::Json p = core::Json::object();
  p["failed"] = failed.load();
  p["batch"] = job->batch;
  core::emit("s3-sync-complete", p);
}

}  // namespace

// Arguments are read and checked before anything is detached, so a bad call gets an error as its
// answer and starts no work. A null answer means only that the sync has started.
core::Answer start_s3_sync(core::Call& call) {
  auto job = std::make_shared<SyncJob>();
  VT_TRY(job->uuids, call.args.get<std::vector<std::string>>("uuids"));
  VT_TRY(const auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(job->configs, call.args.get<std::vector<S3Config>>("s3Configs"));
  VT_TRY(job->account_prefix, call.args.get<std::string>("accountPrefix"));
  VT_TRY(job->version, call.args.get<std::uint32_t>("version"));
  VT_TRY(const auto batch, call.args.get_optional<std::string>("batch"));
  job->batch = batch.value_or("");
  // The ids become folder names below the root and parts of the object keys, so they are checked
  // before either is built.
  VT_CHECK(core::check_media_ids(job->uuids));
  VT_CHECK(check_account_prefix(job->account_prefix));
  VT_TRY(job->root, core::check_dest_dir(dest_dir));

  std::shared_ptr<const SyncJob> shared = std::move(job);
  call.detach([shared] { run_sync(shared); });
  return core::Json(nullptr);
}

}  // namespace vantel::s3
