// backup_session and repair_s3_sync: put listed objects onto one
// destination, four at a time. backup_session uploads the local copy when
// the library holds it, else relays the object from a source destination;
// repair_s3_sync uploads local copies only.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "s3/client.hpp"
#include "s3/commands.hpp"
#include "s3/keys.hpp"
#include "s3/records.hpp"
#include "s3/upload.hpp"

namespace vantel::s3 {

namespace fs = std::filesystem;

namespace {

// Turns a list of object keys into jobs and runs them against one destination, reporting each
// outcome as an event and the number of successes as the answer. Both commands check their
// arguments and map every key first, then build the clients, then pass a per-object function to
// run_four_at_a_time(). That function decides where the bytes come from; the runner handles
// concurrency, exceptions and counting. A failed object does not stop the others or fail the
// command.
constexpr std::size_t kObjectsAtOnce = 4;

struct KeyJob {
  std::string key;  // as the page sent it
  fs::path local;   // library root / media id / file name
};

// Every key mapped to its local copy; the first key without the object-key
// form fails the whole call before anything is touched.
core::Result<std::vector<KeyJob>> check_keys(const std::vector<std::string>& keys, const fs::path& root,
                                             const std::string& account_prefix) {
  std::vector<KeyJob> jobs;
  jobs.reserve(keys.size());
  for (const auto& key : keys) {
    // Leaves the function at the first bad key, so the caller gets either a job for every key, in
    // the same order, or none at all.
    VT_TRY(const auto rel, local_rel_from_key(key, account_prefix));
    jobs.push_back(KeyJob{key, root / rel});
  }
  return jobs;
}

// Any file system entry that can be looked up, links followed.
bool local_exists(const fs::path& p) {
  // The error_code form does not throw. A lookup that fails, for example for lack of permission,
  // counts as absent, and backup_session then turns to its source.
  std::error_code ec;
  return fs::exists(p, ec);
}

// Runs `work(job)` for every job, at most four at a time, each permit taken
// in list order and held until the job ends. `work` answers whether the
// object went up; an exception is an abnormal end, counted apart.
struct Tally {
  std::uint64_t succeeded = 0;
  // Together with `succeeded` this adds up to the number of jobs: of 10 jobs with 7 true answers,
  // 2 false and 1 exception, the tally is 7 and 3.
  std::uint64_t failed = 0;  // false answers and abnormal ends
};

Tally run_four_at_a_time(const std::vector<KeyJob>& jobs, const std::function<bool(const KeyJob&)>& work,
                         const char* tag) {
  std::atomic<std::uint64_t> ok{0};
  std::atomic<std::uint64_t> bad{0};
  {
    core::Semaphore permits(kObjectsAtOnce);
    core::TaskGroup tasks;
    for (const auto& job : jobs) {
      // Taken here in the loop, before the task exists, so a fifth job is not even spawned until a
      // permit is free. The task's copy of the shared pointer keeps the permit held while it
      // works.
      auto permit = std::make_shared<core::Semaphore::Permit>(permits);
      // Captures the job, the work function and the counters by reference. That holds because
      // wait() below comes before any of them goes out of scope; permit and tag are copied.
      tasks.spawn([&, permit, tag] {
        // Stays false when work() throws, so the exception is logged and the job lands in the
        // failed count.
        bool done = false;
        try {
          done = work(job);
        } catch (const std::exception& e) {
          core::lib_log().error("[{}] {} failed: {}", tag, job.key, e.what());
        } catch (...) {
          core::lib_log().error("[{}] {} failed", tag, job.key);
        }
        (done ? ok : bad).fetch_add(1);
      });
    }
    tasks.wait();
  }
  return Tally{ok.load(), bad.load()};
}

core::Json key_progress(const std::string* session_id, const std::string& dest_id, const std::string& bucket,
                        const std::string& key, const core::Result<void>& outcome) {
  core::Json p = core::Json::object();
  // repair_s3_sync passes null here, and its events then have no "sessionId" field at all.
  // Likewise, "error" appears only on failure.
  if (session_id != nullptr) p["sessionId"] = *session_id;
  p["destId"] = dest_id;
  p["bucket"] = bucket;
  p["key"] = key;
  p["success"] = outcome.ok();
  if (!outcome) p["error"] = outcome.error_text();
  return p;
}

}  // namespace

core::Answer backup_session(core::Call& call) {
  VT_TRY(const auto session_id, call.args.get<std::string>("sessionId"));
  VT_TRY(const auto missing, call.args.get<std::vector<std::string>>("missingKeys"));
  VT_TRY(const auto dest_config, call.args.get<S3Config>("destConfig"));
  VT_TRY(const auto source_config, call.args.get_optional<S3Config>("sourceConfig"));
  VT_TRY(const auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(const auto account_prefix, call.args.get<std::string>("accountPrefix"));
  VT_TRY(const auto root, core::check_dest_dir(dest_dir));
  VT_CHECK(check_account_prefix(account_prefix));
  // Comes before the clients and the start event, so a malformed key ends the call without any
  // event having been sent.
  VT_TRY(const auto jobs, check_keys(missing, root, account_prefix));

  const std::string bucket = dest_config.bucket;
  const std::string dest_id = dest_config.display_id();
  const std::uint64_t total = jobs.size();
  VT_TRY(const ClientPtr target, create_client(dest_config));
  // Stays null when no source is given; backup_key tests it before relaying.
  ClientPtr source;
  std::string source_bucket;
  if (source_config) {
    VT_TRY(source, create_client(*source_config));
    source_bucket = source_config->bucket;
  }

  core::emit("backup-session-start",
             core::Json{{"sessionId", session_id}, {"destId", dest_id}, {"bucket", bucket}, {"total", total}});

  // Called from several tasks at once, so it only reads what it captures and keeps its outcome in
  // a local variable.
  auto backup_key = [&](const KeyJob& job) {
    core::Result<void> outcome;
    // A local copy saves fetching the object from the source. The choice depends on existence
    // alone: if the upload then fails, the source is not tried.
    if (local_exists(job.local)) {
      outcome = upload_file(*target, bucket, job.key, job.local);
    } else if (source) {
      outcome = relay_object(*source, source_bucket, *target, bucket, job.key);
    } else {
      outcome = core::fail("no source for " + job.key + " (neither local nor cloud)");
    }
    if (!outcome) core::lib_log().error("[backup_session] {} failed: {}", job.key, outcome.error_text());
    core::emit("backup-progress", key_progress(&session_id, dest_id, bucket, job.key, outcome));
    return outcome.ok();
  };
  const Tally t = run_four_at_a_time(jobs, backup_key, "backup_session");

  // Sent even when objects failed, and for an empty list too, with all counts at zero.
  core::emit("backup-session-complete", core::Json{{"sessionId", session_id},
                                                   {"destId", dest_id},
                                                   {"bucket", bucket},
                                                   {"done", t.succeeded},
                                                   {"total", total},
                                                   {"failed", t.failed}});
  return core::Json(t.succeeded);
}

core::Answer repair_s3_sync(core::Call& call) {
  VT_TRY(const auto missing, call.args.get<std::vector<std::string>>("missingFiles"));
  VT_TRY(const auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(const auto config, call.args.get<S3Config>("s3Config"));
  VT_TRY(const auto account_prefix, call.args.get<std::string>("accountPrefix"));
  VT_TRY(const auto root, core::check_dest_dir(dest_dir));
  VT_CHECK(check_account_prefix(account_prefix));
  VT_TRY(const auto jobs, check_keys(missing, root, account_prefix));

  const std::string bucket = config.bucket;
  const std::string dest_id = config.display_id();
  VT_TRY(const ClientPtr client, create_client(config));
  const std::uint64_t total = jobs.size();

  auto repair_key = [&](const KeyJob& job) {
    core::Result<void> outcome;
    // A missing local copy is a failure of this one key; there is no source destination to turn
    // to.
    if (!local_exists(job.local)) {
      core::lib_log().warn("[repair_s3_sync] Local file missing: {}", core::path_text(job.local));
      outcome = core::fail("Local file not found");
    } else {
      outcome = upload_file(*client, bucket, job.key, job.local);
      if (!outcome) core::lib_log().error("[repair_s3_sync] Upload failed {}: {}", job.key, outcome.error_text());
    }
    core::emit("s3-repair-progress", key_progress(nullptr, dest_id, bucket, job.key, outcome));
    return outcome.ok();
  };
  const Tally t = run_four_at_a_time(jobs, repair_key, "repair_s3_sync");

  // Carries no failure count; it follows from the other two, so a total of 12 with 9 repaired
  // means 3 failed.
  core::emit("s3-repair-complete",
             core::Json{{"destId", dest_id}, {"bucket", bucket}, {"total", total}, {"repaired", t.succeeded}});
  return core::Json(t.succeeded);
}

}  // namespace vantel::s3
