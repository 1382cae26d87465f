// Reading the cloud command records: both forms and the exact error texts.
#include <gtest/gtest.h>

#include "s3/records.hpp"
#include "support/invoke.hpp"

namespace vantel::s3 {
namespace {

using core::Json;

struct Case {
  const char* name;
  const char* record;  // S3Config, ImageInfo, BackupImage or SessionImages
  const char* json;
  const char* error;  // "" when the record reads
};

std::string read_error(const std::string& record, const Json& j) {
  auto text = [](const auto& r) { return r ? std::string() : r.error_text(); };
  if (record == "S3Config") return text(core::read_json<S3Config>(j));
  if (record == "ImageInfo") return text(core::read_json<ImageInfo>(j));
  if (record == "BackupImage") return text(core::read_json<BackupImage>(j));
  return text(core::read_json<SessionImages>(j));
}

class RecordReading : public ::testing::TestWithParam<Case> {};

TEST_P(RecordReading, GivesTheExactText) {
  const auto& c = GetParam();
  EXPECT_EQ(read_error(c.record, Json::parse(c.json)), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordReading,
    ::testing::Values(
        Case{
            "config_map", "S3Config",
            R"({"endpoint":"e","bucket":"b","region":"","accessKeyId":"a","secretAccessKey":"s","name":"x"})",
            ""},
        Case{
            "config_null_dest", "S3Config",
            R"({"endpoint":"e","bucket":"b","region":"r","accessKeyId":"a","secretAccessKey":"s","destId":null})",
            ""},
        Case{"config_no_region", "S3Config",
             R"({"endpoint":"e","bucket":"b","accessKeyId":"a","secretAccessKey":"s"})",
             "missing field `region`"},
        Case{"config_no_bucket_region", "S3Config",
             R"({"endpoint":"e","accessKeyId":"a","secretAccessKey":"s"})", "missing field `bucket`"},
        Case{"config_number_bucket", "S3Config",
             R"({"endpoint":"e","bucket":5,"region":"r","accessKeyId":"a","secretAccessKey":"s"})",
             "invalid type: integer `5`, expected a string"},
        Case{"config_array5", "S3Config", R"(["e","b","r","a","s"])", ""},
        Case{"config_array4", "S3Config", R"(["e","b","r","a"])",
             "invalid length 4, expected struct S3Config with 6 elements"},
        Case{"config_array7", "S3Config", R"(["e","b","r","a","s","d","x"])",
             "invalid length 7, expected fewer elements in array"},
        Case{"config_text", "S3Config", R"("x")", "invalid type: string \"x\", expected struct S3Config"},
        Case{"info_array3", "ImageInfo", R"(["id","jpg",1])", ""},
        Case{"info_array2", "ImageInfo", R"(["id","jpg"])",
             "invalid length 2, expected struct ImageInfo with 5 elements"},
        Case{"info_version_negative", "ImageInfo", R"({"id":"i","format":"f","version":-1})",
             "invalid value: integer `-1`, expected u32"},
        Case{"info_version_big", "ImageInfo", R"({"id":"i","format":"f","version":4294967296})",
             "invalid value: integer `4294967296`, expected u32"},
        Case{"info_version_text", "ImageInfo", R"({"id":"i","format":"f","version":"1"})",
             "invalid type: string \"1\", expected u32"},
        Case{"info_version_zero", "ImageInfo", R"({"id":"i","format":"f","version":0})", ""},
        Case{"backup_no_bytes", "BackupImage", R"({"id":"i","format":"f","version":1})",
             "missing field `originalBytes`"},
        Case{"backup_zero_bytes", "BackupImage", R"({"id":"i","format":"f","version":1,"originalBytes":0})",
             ""},
        Case{"backup_negative_bytes", "BackupImage",
             R"({"id":"i","format":"f","version":1,"originalBytes":-3})",
             "invalid value: integer `-3`, expected u64"},
        Case{"backup_array3", "BackupImage", R"(["i","f",1])",
             "invalid length 3, expected struct BackupImage with 6 elements"},
        Case{"backup_bool", "BackupImage", R"(true)",
             "invalid type: boolean `true`, expected struct BackupImage"},
        Case{"session_images_not_list", "SessionImages", R"({"id":"s","images":{}})",
             "invalid type: map, expected a sequence"},
        Case{"session_array1", "SessionImages", R"(["s"])",
             "invalid length 1, expected struct SessionImages with 2 elements"},
        Case{"session_bad_image", "SessionImages", R"({"id":"s","images":[{"id":"i"}]})",
             "missing field `format`"},
        Case{"session_ok", "SessionImages", R"(["s",[["i","f",1,0]]])", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, DisplayIdIsDestIdElseBucket) {
  auto c = core::read_json<S3Config>(
      Json::parse(R"({"endpoint":"e","bucket":"b","region":"","accessKeyId":"a","secretAccessKey":"s"})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->display_id(), "b");
  c->dest_id = "d1";
  EXPECT_EQ(c->display_id(), "d1");
}

TEST(Records, AnswersWriteEveryFieldInOrder) {
  EXPECT_EQ(BucketStatus{}.to_json().dump(),
            R"({"connected":false,"totalObjects":0,"totalSizeBytes":0,"error":null})");
  DestValidationResult d;
  d.dest_id = "d";
  d.bucket = "b";
  d.missing_files = {"k"};
  d.error = "x";
  EXPECT_EQ(ValidationReport{{d}}.to_json().dump(),
            R"({"destinations":[{"destId":"d","bucket":"b","totalExpected":0,"totalFound":0,)"
            R"("missingFiles":["k"],"extraFiles":[],"error":"x"}]})");
  BackupAnalysis a;
  a.buckets.push_back(BucketSummary{"b", 1, 2, true, std::nullopt});
  a.sessions.push_back(SessionBackupResult{"s", {DestBackupResult{"b", 1, 2, {}, std::nullopt}}});
  EXPECT_EQ(a.to_json().dump(),
            R"({"buckets":[{"bucket":"b","bytes":1,"objects":2,"reachable":true,"error":null}],)"
            R"("sessions":[{"sessionId":"s","dests":[{"bucket":"b","validated":1,"total":2,)"
            R"("missingKeys":[],"error":null}]}]})");
}

TEST(Records, BadConfigFailsTheCallWithTheBridgeText) {
  EXPECT_EQ(test::invoke_error("start_s3_sync", Json::parse(R"({"uuids":[],"destDir":"/tmp",
              "s3Configs":[{"endpoint":"e"}],"accountPrefix":"","version":1})")),
            "invalid args `s3Configs` for command `start_s3_sync`: missing field `bucket`");
}

}  // namespace
}  // namespace vantel::s3
