// check_s3_status: one destination's connection test, bounded to 15 seconds
// as a whole (client set-up and every listing page).
#include <chrono>
#include <string>

#include "core/args.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "s3/client.hpp"
#include "s3/commands.hpp"
#include "s3/keys.hpp"
#include "s3/records.hpp"

namespace vantel::s3 {

namespace {

constexpr std::chrono::milliseconds kLimit{15000};
constexpr const char* kTimedOut = "Connection timed out after 15 seconds";

}  // namespace

core::Answer check_s3_status(core::Call& call) {
  VT_TRY(const auto config, call.args.get<S3Config>("s3Config"));
  VT_TRY(const auto account_prefix, call.args.get<std::string>("accountPrefix"));
  VT_CHECK(check_account_prefix(account_prefix));
  auto& log = core::lib_log();
  log.info("[check_s3_status] called with endpoint={} bucket={} prefix={}", config.endpoint, config.bucket,
           account_prefix);
  const std::string prefix = listing_prefix(account_prefix);

  // The work gets its own copies: on time-out it is left to notice the
  // cancelled token (its request in flight is abandoned) and its result is
  // dropped.
  auto outcome = core::run_with_deadline(kLimit, [config, prefix](core::CancelToken token) {
    core::lib_log().info("[check_s3_status] creating client...");
    ClientOptions options = default_client_options();
    options.transport.cancelled = [token] { return token.cancelled(); };
    auto client = create_client(config, options);
    if (!client) return core::Result<BucketStats>(client.error());
    core::lib_log().info("[check_s3_status] client created, listing objects...");
    return get_bucket_stats(**client, config.bucket, prefix);
  });

  BucketStatus status;
  if (!outcome) {
    log.error("[check_s3_status] timed out after 15s");
    status.error = kTimedOut;
  } else if (!*outcome) {
    log.error("[check_s3_status] S3 error: {}", outcome->error_text());
    status.error = outcome->error_text();
  } else {
    const BucketStats& stats = **outcome;
    log.info("[check_s3_status] done: {} objects, {} bytes", stats.objects, stats.bytes);
    status.connected = true;
    status.total_objects = stats.objects;
    status.total_size_bytes = stats.bytes;
  }
  return status.to_json();
}

}  // namespace vantel::s3
