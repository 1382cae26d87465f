// analyze_backups: for every session and destination, which items are
// completely stored and which keys are missing, plus each destination's
// totals under the account. Reads only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/args.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "s3/client.hpp"
#include "s3/commands.hpp"
#include "s3/keys.hpp"
#include "s3/records.hpp"

namespace vantel::s3 {

namespace {

constexpr std::size_t kSizeChecksAtOnce = 8;

// One destination's listing, or the reason there is none. `build_state` sets either `error` or
// `reachable`, so a state with an error has empty `sizes` and must not be read as an empty bucket.
struct BucketState {
  std::string bucket;
  std::optional<std::string> error;
  std::unordered_map<std::string, std::int64_t> sizes;
  std::vector<std::string> order;  // the keys in the order first listed
  bool reachable = false;
};

// Keys listed with a size of 0 or less get their stored length asked, at
// most eight at a time; a failed check leaves 0.
void recheck_sizes(const Client& client, BucketState& state) {
  std::vector<std::string> keys;
  for (const auto& k : state.order)
    if (state.sizes[k] <= 0) keys.push_back(k);
  if (keys.empty()) return;
  // One slot per key, sized before the first task starts: each task writes its own slot, so the
  // tasks need no lock, and the vector must not be resized while they run. An empty slot means
  // that the check threw.
  std::vector<std::optional<std::int64_t>> answers(keys.size());
  {
    // Declared before `checks`, so that it is destroyed after the task group whose closures hold
    // its permits. The permit is shared with the closure and thus lasts until the task is done
    // with it.
    core::Semaphore permits(kSizeChecksAtOnce);
    core::TaskGroup checks;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto permit = std::make_shared<core::Semaphore::Permit>(permits);
      checks.spawn([&, i, permit] {
        try {
          const auto size = head_object_size(client, state.bucket, keys[i]);
          answers[i] = size ? static_cast<std::int64_t>(*size) : 0;
        } catch (...) {
          // the key keeps its listed size
        }
      });
    }
    // The tasks refer to `keys`, `answers` and `state`, so all of them must end before the answers
    // are read and merged into the map below.
    checks.wait();
  }
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (answers[i]) state.sizes[keys[i]] = *answers[i];
}

BucketState build_state(const S3Config& config, const std::string& prefix) {
  BucketState state;
  state.bucket = config.bucket;
  auto client = create_client(config);
  if (!client) {
    state.error = client.error_text();
    return state;
  }
  auto listed = list_bucket_objects(**client, config.bucket, prefix);
  if (!listed) {
    state.error = listed.error_text();
    return state;
  }
  // A key listed twice keeps its last size and a single place in `order`. Listed with 0 and then
  // 12, it counts once with 12 and needs no recheck.
  for (auto& [key, size] : *listed) {
    auto [it, fresh] = state.sizes.insert_or_assign(key, size);
    if (fresh) state.order.push_back(key);
  }
  recheck_sizes(**client, state);
  state.reachable = true;
  return state;
}

// Judges one session against a listing already in memory, without a request. For a destination in
// error, `total` is filled but `missing_keys` stays empty, since nothing is known about its files.
DestBackupResult session_on(const BucketState& state, const SessionImages& session,
                            const std::string& account_prefix) {
  DestBackupResult r;
  r.bucket = state.bucket;
  r.total = session.images.size();
  if (state.error) {
    r.error = state.error;
    return r;
  }
  for (const auto& image : session.images) {
    bool complete = true;
    for (auto& f : required_files(account_prefix, image)) {
      const auto it = state.sizes.find(f.key);
      // A known size must match exactly: with 500 expected, a stored 499 counts as missing.
      // Without one, a single byte is enough and 0 means missing. The sign test comes before the
      // cast, which would turn a negative size into a huge one.
      const bool present =
          it != state.sizes.end() &&
          (f.expected_size ? it->second >= 0 && static_cast<std::uint64_t>(it->second) == *f.expected_size
                           : it->second >= 1);
      if (!present) {
        complete = false;
        r.missing_keys.push_back(std::move(f.key));
      }
    }
    if (complete) ++r.validated;
  }
  return r;
}

}  // namespace

// A destination that cannot be listed does not fail the command: its error goes into its summary
// and into each session's entry for it. Bad arguments do fail it, before any request is made.
core::Answer analyze_backups(core::Call& call) {
  VT_TRY(const auto sessions, call.args.get<std::vector<SessionImages>>("sessions"));
  VT_TRY(const auto configs, call.args.get<std::vector<S3Config>>("s3Configs"));
  VT_TRY(const auto account_prefix, call.args.get<std::string>("accountPrefix"));
  VT_CHECK(check_account_prefix(account_prefix));
  const std::string prefix = listing_prefix(account_prefix);

  // Strictly one destination after another; each is listed once for all
  // sessions.
  std::vector<BucketState> states;
  states.reserve(configs.size());
  for (const auto& config : configs) states.push_back(build_state(config, prefix));

  BackupAnalysis analysis;
  for (const auto& s : states) {
    BucketSummary b;
    b.bucket = s.bucket;
    // Negative sizes are left out of the sum, as the unsigned cast would wrap them, but their keys
    // still count in `objects`.
    for (const auto& [key, size] : s.sizes)
      if (size >= 0) b.bytes += static_cast<std::uint64_t>(size);
    b.objects = s.sizes.size();
    b.reachable = s.reachable;
    b.error = s.error;
    analysis.buckets.push_back(std::move(b));
  }
  for (const auto& session : sessions) {
    SessionBackupResult r;
    r.session_id = session.id;
    for (const auto& s : states) r.dests.push_back(session_on(s, session, account_prefix));
    analysis.sessions.push_back(std::move(r));
  }
  return analysis.to_json();
}

}  // namespace vantel::s3
