// Naming rules between the local media library and the destinations: object
// keys, listing prefixes, the files an item needs and the files uploaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "s3/records.hpp"

namespace vantel::s3 {

// "{prefix}/{id}/v{version}/{file}", or "{id}/v{version}/{file}" when the
// account prefix is empty.
std::string object_key(std::string_view account_prefix, std::string_view media_id, std::uint32_t version,
                       std::string_view file_name);

// "{prefix}/", or "" (the whole bucket) when the account prefix is empty.
std::string listing_prefix(std::string_view account_prefix);

// "{prefix}/{id}/", or "{id}/" when the account prefix is empty.
std::string item_prefix(std::string_view account_prefix, std::string_view media_id);

struct RequiredFile {
  std::string key;
  std::optional<std::uint64_t> expected_size;  // only the original carries one
};

std::vector<RequiredFile> required_files(std::string_view account_prefix, const BackupImage& image);
std::vector<RequiredFile> required_files(std::string_view account_prefix, const ImageInfo& image);

// "360, +1080,abc" → video_360.mp4, video_1080.mp4; unreadable pieces skipped.
std::vector<std::string> rendition_file_names(std::string_view renditions);

// Every `/`-separated segment of a key (or of a non-empty account prefix) is
// a name: not empty, not `.` and not `..`, so no server or HTTP stack can read
// it as a step up into another bucket. "invalid object key: {}" otherwise.
core::Result<void> check_key_segments(std::string_view key);
// The account prefix of a command: empty (the whole bucket) or a key whose
// segments pass check_key_segments.
core::Result<void> check_account_prefix(std::string_view account_prefix);

// A bucket name goes into the request path as one segment: refused when
// empty, `.`, or holding `/`, `\`, `..`, `?`, `#`, `%` or a control
// character, "invalid bucket name: {}". Older names that today's naming
// rules refuse but servers still accept (capitals, `_`, long names) pass.
core::Result<void> check_bucket_name(std::string_view bucket);

// Whether a listed key lies under the listing prefix it was listed for: it
// begins with the prefix (which ends in `/`, or is empty for the whole
// bucket) and no segment after it is `.` or `..`.
bool is_under_prefix(std::string_view key, std::string_view prefix);

// A key given by the page → "{media id}/{file name}" below the library root;
// anything without the object-key form is refused.
core::Result<std::string> local_rel_from_key(std::string_view key, std::string_view account_prefix);

// Whether a file of that name in an item folder goes to the destinations.
bool is_uploadable_variant(std::string_view name);

}  // namespace vantel::s3
