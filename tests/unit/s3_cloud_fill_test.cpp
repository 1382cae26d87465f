// backup_session and repair_s3_sync through the dispatcher: local copies
// first, objects relayed from a destination on another server otherwise,
// and what the target holds afterwards (read with aws).
#include <fstream>

#include "s3/client.hpp"
#include "s3/harness.hpp"
#include "support/invoke.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"
#include "unit/s3_cloud_support.hpp"

namespace vantel::s3 {
namespace {

namespace fs = std::filesystem;
using cloud_test::config_json;
using cloud_test::kA;
using cloud_test::kB;
using core::Json;

// Fixture for the two commands that fill a bucket. Google Test builds a new fixture object for
// each test, so `dir_`, which the tests pass as `destDir`, starts empty each time. The event
// recorder is one object for the whole process and has to be reset in SetUp.
class CloudFill : public test::ServerSuite {
 protected:
  void SetUp() override {
    events_.install();
    VANTEL_REQUIRE(moto_->unavailable());
    VANTEL_REQUIRE(s3rver_->unavailable());
  }
  // Reads an object back with the AWS command line rather than with the client under test. Any get
  // that fails comes back as "<absent>", which no test here stores as content.
  std::string fetch(const test::S3Server& server, const std::string& bucket, const std::string& key) {
    const fs::path into = dir_ / "fetched";
    if (!test::AwsCli(server).get(bucket, key, into)) return "<absent>";
    std::ifstream in(into, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  test::TempDir dir_;
  cloud_test::Events& events_ = cloud_test::events();
};

TEST_F(CloudFill, BackupTakesLocalCopiesFirstAndRelaysTheRest) {
  VANTEL_REQUIRE(test::AwsCli::missing());
  ASSERT_TRUE(moto_->create_bucket("source"));
  ASSERT_TRUE(s3rver_->create_bucket("target"));
  // A key is prefix/id/version/file, while the local copy is found at destDir/id/file. So
  // `acct/<kA>/v1/thumb.jpg` is looked up as `<dir_>/<kA>/thumb.jpg`, without prefix and version.
  const std::string p = "acct/" + kA + "/v1/";
  const std::string local_key = p + "thumb.jpg";       // local and on the source: local wins
  const std::string relayed_key = p + "original.jpg";  // on the source only
  const std::string absent_key = p + "web.jpg";        // nowhere
  const std::string bare_key = kB + "/v4/preview.jpg";  // without the prefix, local
  test::write_text(dir_ / (kA + "/thumb.jpg"), "local thumb");
  test::write_text(dir_ / (kB + "/preview.jpg"), "local preview");
  test::write_stamped(dir_ / "relayed.bin", 300 * 1024);
  {
    // The source holds "source thumb" under the key whose local file says "local thumb", so the
    // text found on the target later tells which copy was sent.
    auto src = create_client(moto_->config("source"));
    ASSERT_TRUE(src);
    ASSERT_TRUE((*src)->put_object("source", local_key, "image/jpeg", "source thumb"));
    std::ifstream in(dir_ / "relayed.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE((*src)->put_object("source", relayed_key, "image/jpeg", bytes));
  }

  Json a = {{"sessionId", "sess-1"},
            {"missingKeys", {local_key, relayed_key, absent_key, bare_key}},
            {"destConfig", config_json(s3rver_->config("target", "dest-t"))},
            {"sourceConfig", config_json(moto_->config("source", "dest-s"))},
            {"destDir", dir_.path().string()},
            {"accountPrefix", "acct"}};
  auto answer = test::invoke("backup_session", a);
  ASSERT_TRUE(answer) << answer.error_text();
  // Three of the four keys arrive: thumb and preview from disk, original from the source. The
  // fourth fails alone and the call still succeeds.
  EXPECT_EQ(answer->dump(), "3");

  const auto names = events_.names();
  // One start event, one event for each of the four keys, one complete event.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names.front(), "backup-session-start");
  EXPECT_EQ(names.back(), "backup-session-complete");
  // Comparing the dumped text pins the order of the fields as well as their values. The
  // destination id differs from the bucket name, so a mix-up of the two would show.
  EXPECT_EQ(events_.list.front().second.dump(),
            R"({"sessionId":"sess-1","destId":"dest-t","bucket":"target","total":4})");
  EXPECT_EQ(events_.list.back().second.dump(),
            R"({"sessionId":"sess-1","destId":"dest-t","bucket":"target","done":3,"total":4,"failed":1})");
  // Relayed and local uploads report the same payload; nothing in it says where the bytes came
  // from.
  for (const auto& k : {local_key, relayed_key, bare_key})
    EXPECT_EQ(events_.by_key(k).dump(),
              Json({{"sessionId", "sess-1"}, {"destId", "dest-t"}, {"bucket", "target"}, {"key", k}, {"success", true}})
                  .dump());
  const Json failed = events_.by_key(absent_key);
  EXPECT_FALSE(failed["success"].get<bool>());
  // With a source configured, a key found nowhere carries the source's own 404 answer as its
  // error.
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("Service error (HTTP 404): ")) << failed;

  // Checked with the independent client on the target's server.
  EXPECT_EQ(fetch(*s3rver_, "target", local_key), "local thumb");
  EXPECT_EQ(fetch(*s3rver_, "target", bare_key), "local preview");
  ASSERT_TRUE(test::AwsCli(*s3rver_).get("target", relayed_key, dir_ / "got.bin"));
  EXPECT_TRUE(test::same_bytes(dir_ / "got.bin", dir_ / "relayed.bin"));
  EXPECT_EQ(fetch(*s3rver_, "target", absent_key), "<absent>");

  // No source at all.
  events_.clear();
  // With a null source the text must name the key and say that neither place has it. The
  // destination now has no id, so its bucket name "target" is reported as `destId`.
  a["sourceConfig"] = nullptr;
  a["missingKeys"] = {absent_key};
  a["destConfig"] = config_json(s3rver_->config("target"));
  answer = test::invoke("backup_session", a);
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(answer->dump(), "0");
  EXPECT_EQ(events_.by_key(absent_key).dump(),
            Json({{"sessionId", "sess-1"}, {"destId", "target"}, {"bucket", "target"}, {"key", absent_key},
                  {"success", false}, {"error", "no source for " + absent_key + " (neither local nor cloud)"}})
                .dump());
}

// Each bad key comes second, after a good one, so a command that checked keys only as it reached
// them would already have begun work on the good one.
TEST_F(CloudFill, KeysAreCheckedBeforeAnything) {
  const std::string good = "acct/" + kA + "/v1/thumb.jpg";
  // The cases are a `..` file name, a backslash, a missing version, a segment too many, `..` in
  // place of the id, a version without its `v`, and three control characters. In "\x1f.jpg" the
  // dot ends the hex escape; a hex digit there would be taken into it.
  for (const std::string& bad : {"acct/" + kA + "/v1/..", "acct/" + kA + "/v1/a\\b", "acct/" + kA + "/thumb.jpg",
                                "acct/" + kA + "/v1/x/thumb.jpg", std::string("acct/../v1/thumb.jpg"), kA + "/1/thumb.jpg",
                                "acct/" + kA + "/v1/thumb\n.jpg", "acct/" + kA + "/v1/\x1f.jpg",
                                "acct/" + kA + "/v1/\t"}) {
    Json a = {{"sessionId", "s"}, {"missingKeys", {good, bad}},
              {"destConfig", config_json(s3rver_->config("target"))}, {"sourceConfig", nullptr},
              {"destDir", dir_.path().string()}, {"accountPrefix", "acct"}};
    EXPECT_EQ(test::invoke_error("backup_session", a), "invalid object key: " + bad);
    Json r = {{"missingFiles", {good, bad}}, {"destDir", dir_.path().string()},
              {"s3Config", config_json(s3rver_->config("target"))}, {"accountPrefix", "acct"}};
    EXPECT_EQ(test::invoke_error("repair_s3_sync", r), "invalid object key: " + bad);
  }
  // Not even a start or complete event may have been sent, by either command, in any of the
  // rounds.
  EXPECT_TRUE(events_.names().empty());
}

// Repair takes no source configuration: a key without a local file is reported as failed, and the
// other keys are still uploaded.
TEST_F(CloudFill, RepairUploadsLocalCopiesOnly) {
  VANTEL_REQUIRE(test::AwsCli::missing());
  ASSERT_TRUE(s3rver_->create_bucket("repair"));
  // The account prefix is empty in this test, so the keys begin with the item id. The version in
  // the key is again no part of the local path.
  const std::string here = kA + "/v2/web.jpg";
  const std::string gone = kA + "/v2/thumb.jpg";
  test::write_text(dir_ / (kA + "/web.jpg"), "rewritten web");
  Json r = {{"missingFiles", {here, gone}}, {"destDir", dir_.path().string()},
            {"s3Config", config_json(s3rver_->config("repair"))}, {"accountPrefix", ""}};
  auto answer = test::invoke("repair_s3_sync", r);
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(answer->dump(), "1");
  // Unlike a backup, a repair sends no start event: one progress event per key, failed or not,
  // then the summary.
  EXPECT_EQ(events_.names(),
            (std::vector<std::string>{"s3-repair-progress", "s3-repair-progress", "s3-repair-complete"}));
  EXPECT_EQ(events_.by_key(here).dump(),
            Json({{"destId", "repair"}, {"bucket", "repair"}, {"key", here}, {"success", true}}).dump());
  EXPECT_EQ(events_.by_key(gone).dump(), Json({{"destId", "repair"}, {"bucket", "repair"}, {"key", gone},
                                               {"success", false}, {"error", "Local file not found"}})
                                             .dump());
  EXPECT_EQ(events_.list.back().second.dump(), R"({"destId":"repair","bucket":"repair","total":2,"repaired":1})");
  EXPECT_EQ(fetch(*s3rver_, "repair", here), "rewritten web");

  events_.clear();
  // Json::array() is needed to send an empty list, since assigning `{}` would store null. With
  // nothing to do the call answers 0 and still sends its complete event.
  r["missingFiles"] = Json::array();
  answer = test::invoke("repair_s3_sync", r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), "0");
  EXPECT_EQ(events_.names(), std::vector<std::string>{"s3-repair-complete"});
}

// The refused key is neither first nor last in the list, and the four others must still be stored,
// by a backup and then by a repair.
TEST_F(CloudFill, OneRefusedUploadFailsOnlyItsKey) {
  VANTEL_REQUIRE(fault_->unavailable());
  ASSERT_TRUE(fault_->create_bucket("picky"));
  std::vector<std::string> keys;
  for (const char* f : {"thumb.jpg", "web.jpg", "preview.jpg", "original.png", "original_jpg.jpg"}) {
    keys.push_back(kA + "/v1/" + f);
    // Each local file holds its own name as content.
    test::write_text(dir_ / (kA + "/" + f), f);
  }
  const std::string refused = kA + "/v1/preview.jpg";
  fault_->set_faults({{"rejectPut", {refused}}});

  Json a = {{"sessionId", "s"}, {"missingKeys", keys}, {"destConfig", config_json(fault_->config("picky"))},
            {"sourceConfig", nullptr}, {"destDir", dir_.path().string()}, {"accountPrefix", "acct"}};
  auto answer = test::invoke("backup_session", a);
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(answer->dump(), "4");
  EXPECT_EQ(events_.list.back().second.dump(),
            R"({"sessionId":"s","destId":"picky","bucket":"picky","done":4,"total":5,"failed":1})");
  // Kept so that the repair below can be held to the very same error text for the same refusal.
  const std::string text = events_.by_key(refused)["error"].get<std::string>();
  EXPECT_TRUE(text.starts_with("Service error (HTTP 403): ")) << text;
  EXPECT_NE(text.find("AccessDenied"), std::string::npos) << text;

  events_.clear();
  // Same keys and same refusal, but the destination now has the id "p", which has to appear in the
  // summary next to the bucket "picky".
  Json r = {{"missingFiles", keys}, {"destDir", dir_.path().string()},
            {"s3Config", config_json(fault_->config("picky", "p"))}, {"accountPrefix", ""}};
  answer = test::invoke("repair_s3_sync", r);
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(answer->dump(), "4");
  EXPECT_EQ(events_.by_key(refused)["error"].get<std::string>(), text);
  EXPECT_EQ(events_.list.back().second.dump(), R"({"destId":"p","bucket":"picky","total":5,"repaired":4})");
  // Leaves the server without faults, so that a later user of it does not meet the refusal.
  fault_->set_faults(Json::object());
}

}  // namespace
}  // namespace vantel::s3
