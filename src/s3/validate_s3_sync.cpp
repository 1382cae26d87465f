// validate_s3_sync: per destination, which expected object keys of the given
// items are missing and which listed keys were not expected (names only).
#include <string>
#include <unordered_set>
#include <vector>

#include "core/args.hpp"
#include "s3/client.hpp"
#include "s3/commands.hpp"
#include "s3/keys.hpp"
#include "s3/records.hpp"

namespace vantel::s3 {

namespace {

// Keys without repeats, in the order first met.
struct KeySet {
  std::vector<std::string> order;
  std::unordered_set<std::string> set;
  // The set decides whether the key is new; its copy serves lookups, while the original moves into
  // the ordered list.
  void add(std::string key) {
    if (set.insert(key).second) order.push_back(std::move(key));
  }
};

// When the client or the listing fails, only the error is filled in beside the names and the
// expected count, so the empty lists then do not mean that everything is there.
DestValidationResult verify(const S3Config& config, const KeySet& expected, const std::string& prefix) {
  DestValidationResult r;
  r.dest_id = config.display_id();
  r.bucket = config.bucket;
  r.total_expected = expected.order.size();
  auto client = create_client(config);
  if (!client) {
    r.error = client.error_text();
    return r;
  }
  auto listed = list_bucket_keys(**client, config.bucket, prefix);
  if (!listed) {
    r.error = listed.error_text();
    return r;
  }
  KeySet found;
  for (auto& k : *listed) found.add(std::move(k));
  // With a, b, c expected and b, c, d listed, a is missing and d is extra.
  for (const auto& k : expected.order)
    if (!found.set.contains(k)) r.missing_files.push_back(k);
  for (const auto& k : found.order)
    if (!expected.set.contains(k)) r.extra_files.push_back(k);
  // Counts extras too, so a total equal to total_expected does not prove that nothing is missing.
  r.total_found = found.order.size();
  return r;
}

}  // namespace

core::Answer validate_s3_sync(core::Call& call) {
  VT_TRY(const auto images, call.args.get<std::vector<ImageInfo>>("images"));
  VT_TRY(const auto configs, call.args.get<std::vector<S3Config>>("s3Configs"));
  VT_TRY(const auto account_prefix, call.args.get<std::string>("accountPrefix"));
  VT_CHECK(check_account_prefix(account_prefix));

  KeySet expected;
  // Keys that several images have in common are kept once, so they count once in the totals.
  for (const auto& image : images)
    for (auto& f : required_files(account_prefix, image)) expected.add(std::move(f.key));
  // Depends on the account alone, so keys of items that were not passed in can show up as extra.
  const std::string prefix = listing_prefix(account_prefix);

  ValidationReport report;
  // One destination after another; a failing one records its error and the rest are still checked.
  for (const auto& config : configs) report.destinations.push_back(verify(config, expected, prefix));
  return report.to_json();
}

}  // namespace vantel::s3
