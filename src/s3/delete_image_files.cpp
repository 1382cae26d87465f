// delete_image_files: removes items for good, every object under each item's
// prefix on every destination first, then the local folders, and those only
// when no destination failed.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "s3/client.hpp"
#include "s3/commands.hpp"
#include "s3/keys.hpp"
#include "s3/records.hpp"

namespace vantel::s3 {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& texts, const char* separator = " · ") {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : separator) + t;
  return out;
}

// Removes an item folder with everything in it (a link in its place, or in
// it, goes as a link). Answers the folder and the reason when it, or
// something in it, is still there.
std::optional<std::string> remove_local_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return std::nullopt;
  fs::remove_all(folder, ec);
  std::error_code still;
  if (fs::symlink_status(folder, still).type() == fs::file_type::not_found) return std::nullopt;
  std::string left = core::path_text(folder);
  if (ec) left += " (" + ec.message() + ")";
  return left;
}

// Deletes every object of the items on one destination; answers its
// failures, each once (a stopped server fails every item's listing alike).
std::vector<std::string> delete_on(const S3Config& config, const std::vector<std::string>& uuids,
                                   const std::string& account_prefix, std::uint64_t& total) {
  auto& log = core::lib_log();
  const std::string& bucket = config.bucket;
  std::vector<std::string> failed;
  const auto fails = [&](std::string what) {
    if (std::find(failed.begin(), failed.end(), what) == failed.end()) failed.push_back(std::move(what));
  };
  auto client = create_client(config);
  if (!client) {
    log.error("[delete_image_files] Failed to create client for {}: {}", bucket, client.error_text());
    fails("connexion impossible (" + client.error_text() + ")");
    return failed;
  }
  std::vector<std::string> keys;
  for (const auto& uuid : uuids) {
    const std::string prefix = item_prefix(account_prefix, uuid);
    // Keys outside the item's prefix fail the listing, as does a listing
    // that does not end within an item's ceiling.
    auto listed = list_bucket_keys(**client, bucket, prefix, ListScope::kItem);
    if (!listed) {
      log.error("[delete_image_files] list failed for {}{}: {}", bucket, prefix, listed.error_text());
      fails("listing impossible (" + listed.error_text() + ")");
      continue;
    }
    for (auto& k : *listed) keys.push_back(std::move(k));
  }
  // A listing that failed may hide objects: nothing is deleted there.
  if (!failed.empty() || keys.empty()) return failed;
  auto deleted = delete_objects(**client, bucket, keys);
  if (!deleted) {
    log.error("[delete_image_files] S3 delete failed for {}: {}", bucket, deleted.error_text());
    fails("suppression incomplète (" + deleted.error_text() + ")");
    return failed;
  }
  total += *deleted;
  core::emit("delete-progress", core::Json{{"bucket", bucket}, {"deleted", *deleted}});
  return failed;
}

}  // namespace

core::Answer delete_image_files(core::Call& call) {
  VT_TRY(const auto uuids, call.args.get<std::vector<std::string>>("uuids"));
  VT_TRY(const auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(const auto configs, call.args.get<std::vector<S3Config>>("s3Configs"));
  VT_TRY(const auto account_prefix, call.args.get<std::string>("accountPrefix"));
  VT_CHECK(core::check_media_ids(uuids));
  VT_CHECK(check_account_prefix(account_prefix));
  VT_TRY(const auto root, core::check_dest_dir(dest_dir));

  // One text per failing destination: its bucket, then its failures.
  std::vector<std::string> failures;
  std::uint64_t total = 0;
  for (const auto& config : configs) {
    const auto failed = delete_on(config, uuids, account_prefix, total);
    if (!failed.empty()) failures.push_back(config.bucket + " : " + joined(failed));
  }
  if (!failures.empty())
    return core::fail("Suppression cloud incomplète — les fichiers locaux ont été conservés. " + joined(failures));
  // Every destination is clean: the local folders can go. A folder that
  // stays is named; calling again finishes the work (the items list no keys
  // any more).
  std::vector<std::string> kept;
  for (const auto& uuid : uuids) {
    if (auto left = remove_local_folder(root / uuid)) kept.push_back(std::move(*left));
  }
  if (!kept.empty()) return core::fail("Fichiers locaux non supprimés : " + joined(kept, ", "));
  return core::Json(total);
}

}  // namespace vantel::s3
