// delete_image_files: removes items for good, every object under each item's
// prefix on every destination first, then the local folders, and those only
// when no destination failed.
#include <filesystem>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "s3/client.hpp"
#include "s3/commands.hpp"
#include "s3/keys.hpp"
#include "s3/records.hpp"

namespace vantel::s3 {

namespace fs = std::filesystem;

core::Answer delete_image_files(core::Call& call) {
  VT_TRY(const auto uuids, call.args.get<std::vector<std::string>>("uuids"));
  VT_TRY(const auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(const auto configs, call.args.get<std::vector<S3Config>>("s3Configs"));
  VT_TRY(const auto account_prefix, call.args.get<std::string>("accountPrefix"));
  VT_CHECK(core::check_media_ids(uuids));
  VT_CHECK(check_account_prefix(account_prefix));
  VT_TRY(const auto root, core::check_dest_dir(dest_dir));

  auto& log = core::lib_log();
  std::vector<std::string> failures;
  std::uint64_t total = 0;
  for (const auto& config : configs) {
    const std::string& bucket = config.bucket;
    auto client = create_client(config);
    if (!client) {
      log.error("[delete_image_files] Failed to create client for {}: {}", bucket, client.error_text());
      failures.push_back(bucket + " : connexion impossible (" + client.error_text() + ")");
      continue;
    }
    std::vector<std::string> keys;
    bool keep = false;
    for (const auto& uuid : uuids) {
      const std::string prefix = item_prefix(account_prefix, uuid);
      auto listed = list_bucket_keys(**client, bucket, prefix);
      if (!listed) {
        log.error("[delete_image_files] list failed for {}{}: {}", bucket, prefix, listed.error_text());
        failures.push_back(bucket + " : listing impossible (" + listed.error_text() + ")");
        keep = true;
        continue;
      }
      for (auto& k : *listed) keys.push_back(std::move(k));
    }
    if (keep || keys.empty()) continue;
    auto deleted = delete_objects(**client, bucket, keys);
    if (!deleted) {
      log.error("[delete_image_files] S3 delete failed for {}: {}", bucket, deleted.error_text());
      failures.push_back(bucket + " : suppression incomplète (" + deleted.error_text() + ")");
      continue;
    }
    total += *deleted;
    core::emit("delete-progress", core::Json{{"bucket", bucket}, {"deleted", *deleted}});
  }

  if (!failures.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : " · ") + f;
    return core::fail("Suppression cloud incomplète — les fichiers locaux ont été conservés. " + joined);
  }
  // Every destination is clean: the local folders can go.
  for (const auto& uuid : uuids) {
    std::error_code ec;
    const fs::path folder = root / uuid;
    if (fs::exists(folder, ec)) fs::remove_all(folder, ec);
  }
  return core::Json(total);
}

}  // namespace vantel::s3
