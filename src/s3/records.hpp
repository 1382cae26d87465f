// Records the cloud commands read from the page and write back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"

namespace vantel::s3 {

// One destination with its credentials. Credentials live only as long as the
// call that received them and are never logged, shown or written.
struct S3Config {
  std::string endpoint;
  std::string bucket;
  std::string region;
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> dest_id;

  // The id used in events and reports: destId when given, else the bucket.
  const std::string& display_id() const { return dest_id ? *dest_id : bucket; }
};

struct ImageInfo {
  std::string id;
  std::string format;
  std::uint32_t version = 0;
  std::optional<std::string> media_type;
  std::optional<std::string> video_renditions;
};

struct BackupImage {
  std::string id;
  std::string format;
  std::uint32_t version = 0;
  std::uint64_t original_bytes = 0;  // 0 = unknown
  std::optional<std::string> media_type;
  std::optional<std::string> video_renditions;
};

struct SessionImages {
  std::string id;
  std::vector<BackupImage> images;
};

// Answer records: every field written, in this order, errors as null.
struct BucketSummary {
  std::string bucket;
  std::uint64_t bytes = 0;
  std::uint64_t objects = 0;
  bool reachable = false;
  std::optional<std::string> error;
  core::Json to_json() const;
};

struct DestBackupResult {
  std::string bucket;
  std::uint64_t validated = 0;
  std::uint64_t total = 0;
  std::vector<std::string> missing_keys;
  std::optional<std::string> error;
  core::Json to_json() const;
};

struct SessionBackupResult {
  std::string session_id;
  std::vector<DestBackupResult> dests;
  core::Json to_json() const;
};

struct BackupAnalysis {
  std::vector<BucketSummary> buckets;
  std::vector<SessionBackupResult> sessions;
  core::Json to_json() const;
};

struct DestValidationResult {
  std::string dest_id;
  std::string bucket;
  std::uint64_t total_expected = 0;
  std::uint64_t total_found = 0;
  std::vector<std::string> missing_files;
  std::vector<std::string> extra_files;
  std::optional<std::string> error;
  core::Json to_json() const;
};

struct ValidationReport {
  std::vector<DestValidationResult> destinations;
  core::Json to_json() const;
};

struct BucketStatus {
  bool connected = false;
  std::uint64_t total_objects = 0;
  std::uint64_t total_size_bytes = 0;
  std::optional<std::string> error;
  core::Json to_json() const;
};

}  // namespace vantel::s3

namespace vantel::core {

template <>
struct JsonRead<s3::S3Config> {
  static Result<s3::S3Config> read(const Json& v);
};
template <>
struct JsonRead<s3::ImageInfo> {
  static Result<s3::ImageInfo> read(const Json& v);
};
template <>
struct JsonRead<s3::BackupImage> {
  static Result<s3::BackupImage> read(const Json& v);
};
template <>
struct JsonRead<s3::SessionImages> {
  static Result<s3::SessionImages> read(const Json& v);
};

}  // namespace vantel::core
