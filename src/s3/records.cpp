/*
 * Turns JSON requests into typed records and typed results back into JSON. Each reader hands
 * read_record a table that pairs JSON names with struct members, so accepting a new field means
 * adding a member and a table row. In the other direction each to_json sets its keys by hand, and
 * the nested reports build their arrays through list_json, which calls to_json on every element.
 */
#include "s3/records.hpp"

namespace vantel::core {

using s3::BackupImage;
using s3::ImageInfo;
using s3::S3Config;
using s3::SessionImages;

Result<S3Config> JsonRead<S3Config>::read(const Json& v) {
  // Built once, on the first call, and shared by later ones. It holds member pointers, not values,
  // so no credential stays in it after a read.
  static const std::vector<Field<S3Config>> kFields = {
      field("endpoint", &S3Config::endpoint),
      field("bucket", &S3Config::bucket),
      field("region", &S3Config::region),
      field("accessKeyId", &S3Config::access_key_id),
      field("secretAccessKey", &S3Config::secret_access_key),
      optional_field("destId", &S3Config::dest_id),
  };
  return read_record(v, "S3Config", kFields);
}

Result<ImageInfo> JsonRead<ImageInfo>::read(const Json& v) {
  static const std::vector<Field<ImageInfo>> kFields = {
      field("id", &ImageInfo::id),
      field("format", &ImageInfo::format),
      field("version", &ImageInfo::version),
      optional_field("mediaType", &ImageInfo::media_type),
      optional_field("videoRenditions", &ImageInfo::video_renditions),
  };
  return read_record(v, "ImageInfo", kFields);
}

Result<BackupImage> JsonRead<BackupImage>::read(const Json& v) {
  static const std::vector<Field<BackupImage>> kFields = {
      field("id", &BackupImage::id),
      field("format", &BackupImage::format),
      field("version", &BackupImage::version),
      field("originalBytes", &BackupImage::original_bytes),
      optional_field("mediaType", &BackupImage::media_type),
      optional_field("videoRenditions", &BackupImage::video_renditions),
  };
  return read_record(v, "BackupImage", kFields);
}

Result<SessionImages> JsonRead<SessionImages>::read(const Json& v) {
  static const std::vector<Field<SessionImages>> kFields = {
      field("id", &SessionImages::id),
      field("images", &SessionImages::images),
  };
  return read_record(v, "SessionImages", kFields);
}

}  // namespace vantel::core

namespace vantel::s3 {

namespace {

// Keeps the "error" key present in answers without an error: the value is then null, which differs
// from an empty error text.
core::Json text_or_null(const std::optional<std::string>& s) {
  return s ? core::Json(*s) : core::Json(nullptr);
}

template <class T>
core::Json list_json(const std::vector<T>& items) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  core::Json a = core::Json::array();
  for (const auto& i : items) a.push_back(i.to_json());
  return a;
}

}  // namespace

core::Json BucketSummary::to_json() const {
  core::Json j = core::Json::object();
  j["bucket"] = bucket;
  j["bytes"] = bytes;
  j["objects"] = objects;
  j["reachable"] = reachable;
  j["error"] = text_or_null(error);
  return j;
}

core::Json DestBackupResult::to_json() const {
  // Counts and keys are copied as they stand; nothing is computed here, so whoever fills the
  // record sets the totals.
  core::Json j = core::Json::object();
  j["bucket"] = bucket;
  j["validated"] = validated;
  j["total"] = total;
  j["missingKeys"] = missing_keys;
  j["error"] = text_or_null(error);
  return j;
}

core::Json SessionBackupResult::to_json() const {
  core::Json j = core::Json::object();
  j["sessionId"] = session_id;
  j["dests"] = list_json(dests);
  return j;
}

core::Json BackupAnalysis::to_json() const {
  core::Json j = core::Json::object();
  j["buckets"] = list_json(buckets);
  // Each session writes its own dests through list_json in turn, so this one call produces the
  // whole tree.
  j["sessions"] = list_json(sessions);
  return j;
}

core::Json DestValidationResult::to_json() const {
  core::Json j = core::Json::object();
  j["destId"] = dest_id;
  j["bucket"] = bucket;
  j["totalExpected"] = total_expected;
  j["totalFound"] = total_found;
  j["missingFiles"] = missing_files;
  j["extraFiles"] = extra_files;
  j["error"] = text_or_null(error);
  return j;
}

core::Json ValidationReport::to_json() const {
  core::Json j = core::Json::object();
  j["destinations"] = list_json(destinations);
  return j;
}

core::Json BucketStatus::to_json() const {
  core::Json j = core::Json::object();
  j["connected"] = connected;
  j["totalObjects"] = total_objects;
  j["totalSizeBytes"] = total_size_bytes;
  j["error"] = text_or_null(error);
  return j;
}

}  // namespace vantel::s3
