// The cloud commands that list (delete_image_files, analyze_backups,
// validate_s3_sync, check_s3_status) against a server that answers in
// hostile ways: keys outside the prefix asked for, endless continuation
// tokens, a huge or over-full page, a trickle, a 200 with an error body.
// Nothing outside an item's prefix is deleted, and every call ends with a
// text that says what the server did. Also: local folders that stay after
// the cloud side succeeded, and bucket names that would break the path.
#include <sys/stat.h>
#include <unistd.h>

#include "core/runtime.hpp"
#include "s3/client.hpp"
#include "s3/harness.hpp"
#include "support/invoke.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "unit/s3_cloud_support.hpp"

namespace vantel::s3 {
namespace {

namespace fs = std::filesystem;
using cloud_test::config_json;
using cloud_test::slurp;
using cloud_test::kA;
using cloud_test::kB;
using cloud_test::kC;
using core::Json;

const std::string kHead = "Suppression cloud incomplète — les fichiers locaux ont été conservés. ";
constexpr std::size_t kAccountPages = 20;  // lowered for the endless listing

void put(const test::S3Server& server, const std::string& bucket, const std::string& key) {
  cloud_test::put(server, bucket, key, "x");
}

std::vector<std::string> stored(const test::S3Server& server, const std::string& bucket) {
  auto client = create_client(server.config(bucket));
  auto keys = list_bucket_keys(**client, bucket, "");
  return keys ? *keys : std::vector<std::string>{"(listing failed: " + keys.error_text() + ")"};
}

class Hostile : public cloud_test::S3rverAndFault {
 protected:
  void SetUp() override {
    events_.install();
    VANTEL_REQUIRE(s3rver_->unavailable());
    VANTEL_REQUIRE(fault_->unavailable());
    fault_->set_faults(Json::object());
    options_.retry.base_delay = std::chrono::milliseconds(1);
    options_.retry.max_delay = std::chrono::milliseconds(2);
    options_.listing.account_pages = kAccountPages;
    set_default_client_options(options_);
  }
  void TearDown() override {
    fault_->set_faults(Json::object());
    set_default_client_options(ClientOptions{});
  }
  void apply(const ClientOptions& o) {
    options_ = o;
    set_default_client_options(o);
  }

  Json delete_args(const std::vector<std::string>& uuids, const Json& configs) {
    return {{"uuids", uuids}, {"destDir", dir_.path().string()}, {"s3Configs", configs}, {"accountPrefix", "acct"}};
  }
  // The error texts of the three commands that list the whole account,
  // "" for one that succeeded.
  std::vector<std::string> account_listings(const Json& config) {
    std::vector<std::string> out;
    const Json image = {{"id", kA}, {"format", "jpg"}, {"version", 1}};
    Json backup_image = image;
    backup_image["originalBytes"] = 0;
    auto a = test::invoke("analyze_backups", {{"sessions", {{{"id", "s"}, {"images", {backup_image}}}}},
                                              {"s3Configs", {config}}, {"accountPrefix", "acct"}});
    out.push_back(a ? (*a)["buckets"][0]["error"].is_null() ? "" : (*a)["buckets"][0]["error"].get<std::string>()
                    : "call failed: " + a.error_text());
    auto v = test::invoke("validate_s3_sync", {{"images", {image}}, {"s3Configs", {config}}, {"accountPrefix", "acct"}});
    out.push_back(v ? (*v)["destinations"][0]["error"].is_null()
                          ? ""
                          : (*v)["destinations"][0]["error"].get<std::string>()
                    : "call failed: " + v.error_text());
    auto c = test::invoke("check_s3_status", {{"s3Config", config}, {"accountPrefix", "acct"}});
    out.push_back(c ? (*c)["error"].is_null() ? "" : (*c)["error"].get<std::string>() : "call failed: " + c.error_text());
    if (c) {
      EXPECT_EQ((*c)["connected"], (*c)["error"].is_null());
    }
    return out;
  }

  test::TempDir dir_;
  ClientOptions options_;
  cloud_test::Events& events_ = cloud_test::events();
};

// One mode of the hostile server per case, with what the item's listing of
// delete_image_files and the account's listing of the three other commands
// answer. "{item}" and "{account}" stand for the two prefixes.
struct ListingMode {
  const char* name;
  Json faults;
  std::string item_text;
  std::string account_text;
};

std::string filled(std::string text, const std::string& item, const std::string& account) {
  for (auto at = text.find("{item}"); at != std::string::npos; at = text.find("{item}")) text.replace(at, 6, item);
  for (auto at = text.find("{account}"); at != std::string::npos; at = text.find("{account}"))
    text.replace(at, 9, account);
  return text;
}

class HostileListing : public Hostile, public ::testing::WithParamInterface<ListingMode> {};

TEST_P(HostileListing, DeletesNothingThereAndEveryCommandSaysWhy) {
  const auto& c = GetParam();
  ASSERT_TRUE(fault_->create_bucket("hostile"));
  s3rver_->create_bucket("clean");  // made by the first case
  const std::vector<std::string> held = {"acct/" + kA + "/v1/original.jpg", "acct/" + kB + "/v1/original.jpg",
                                         "someone-else/" + kC + "/v1/original.jpg"};
  for (const auto& k : held) put(*fault_, "hostile", k);
  put(*s3rver_, "clean", "acct/" + kA + "/v1/original.jpg");
  test::write_text(dir_ / (kA + "/original.jpg"), "local");
  fault_->set_faults(c.faults);

  const Json hostile = config_json(fault_->config("hostile"));
  const std::string item = "acct/" + kA + "/";
  EXPECT_EQ(test::invoke_error("delete_image_files",
                               delete_args({kA}, Json::array({hostile, config_json(s3rver_->config("clean"))}))),
            kHead + "hostile : listing impossible (" + filled(c.item_text, item, "acct/") + ")");
  const auto st = fault_->state();
  EXPECT_FALSE(st.contains("deleteBatches")) << st.dump();  // no deletion was sent there
  if (c.faults.contains("endlessTokens")) {
    EXPECT_EQ(st["listPages"], 100);
  }
  if (c.faults.contains("hugeList")) {
    EXPECT_LT(st["hugeSent"].get<double>(), 64.0 * 1024 * 1024);
  }
  // The other destination is cleaned; the local folder stays.
  EXPECT_EQ(events_.names(), std::vector<std::string>{"delete-progress"});
  EXPECT_EQ(events_.list[0].second["bucket"], "clean");
  EXPECT_TRUE(fs::exists(dir_ / (kA + "/original.jpg")));

  const std::string account = filled(c.account_text, item, "acct/");
  EXPECT_EQ(account_listings(hostile), (std::vector<std::string>{account, account, account}));
  if (c.faults.contains("endlessTokens")) {
    EXPECT_EQ(fault_->state()["listPages"], 100 + 3 * kAccountPages);
  }

  fault_->set_faults(Json::object());
  EXPECT_EQ(stored(*fault_, "hostile"), held);
}

const std::string kStopped = "; listing stopped";

INSTANTIATE_TEST_SUITE_P(
    Modes, HostileListing,
    ::testing::Values(
        ListingMode{"prefix_ignored",
                    {{"ignorePrefix", true}},
                    "response error: ListObjectsV2 under `{item}` listed `acct/" + kB +
                        "/v1/original.jpg`, a key outside that prefix" + kStopped,
                    "response error: ListObjectsV2 under `{account}` listed `someone-else/" + kC +
                        "/v1/original.jpg`, a key outside that prefix" + kStopped},
        ListingMode{"step_up",
                    {{"listExtra", {"../escape"}}},
                    "response error: ListObjectsV2 under `{item}` listed `../escape`, a key outside that prefix" +
                        kStopped,
                    "response error: ListObjectsV2 under `{account}` listed `../escape`, a key outside that prefix" +
                        kStopped},
        ListingMode{"dot_segment",
                    {{"listExtra", {"acct/" + kA + "/../" + kB + "/v1/original.jpg"}}},
                    "response error: ListObjectsV2 listed `acct/" + kA + "/../" + kB +
                        "/v1/original.jpg`, a key with a `.` or `..` segment" + kStopped,
                    "response error: ListObjectsV2 listed `acct/" + kA + "/../" + kB +
                        "/v1/original.jpg`, a key with a `.` or `..` segment" + kStopped},
        ListingMode{"endless_tokens",
                    {{"endlessTokens", true}},
                    "response error: the listing under `{item}` passed 100 pages, the most an item's listing may "
                    "take" + kStopped,
                    "response error: the listing under `{account}` passed 20 pages, the most an account's listing "
                    "may take" + kStopped},
        ListingMode{"huge_body",
                    {{"hugeList", 1024 * 1024 * 1024}},
                    "response error: the answer passed 8388608 bytes; request abandoned",
                    "response error: the answer passed 8388608 bytes; request abandoned"},
        ListingMode{"over_full_page",  // 1,000 keys more than the bucket holds under the prefix
                    {{"pageKeys", 1000}},
                    "response error: ListObjectsV2 answered 1001 keys in one page (at most 1000)" + kStopped,
                    "response error: ListObjectsV2 answered 1002 keys in one page (at most 1000)" + kStopped},
        ListingMode{"long_key",
                    {{"longKey", 1025}},
                    "response error: ListObjectsV2 listed a key of 1025 bytes (at most 1024): `acct/" + kA + "/" +
                        std::string(64 - 42, 'l') + "…`" + kStopped,
                    "response error: ListObjectsV2 listed a key of 1025 bytes (at most 1024): `acct/" +
                        std::string(59, 'l') + "…`" + kStopped},
        ListingMode{"error_in_a_200",
                    {{"okBody", {{"list", "<Error><Code>InternalError</Code><Message>boom</Message></Error>"}}}},
                    "Service error (HTTP 200): ListObjectsV2: InternalError: boom",
                    "Service error (HTTP 200): ListObjectsV2: InternalError: boom"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that trickles a byte now and then fails the request at the
// low-speed limit; after that time-out nothing more goes to that destination
// in the call, so the other items fail at once instead of one time-out each.
TEST_F(Hostile, TrickleTimesOutOnceAndNothingMoreIsSent) {
  ClientOptions o = options_;
  o.transport.low_speed_window = std::chrono::milliseconds(300);
  apply(o);
  ASSERT_TRUE(fault_->create_bucket("slow"));
  put(*fault_, "slow", "acct/" + kA + "/v1/web.jpg");
  test::write_text(dir_ / (kA + "/web.jpg"), "local");
  const std::string slow = "timeout error: Timeout was reached (fewer than 1024 bytes moved in 300 ms)";
  const Json config = config_json(fault_->config("slow"));

  fault_->set_faults({{"trickle", {{"op", "list"}, {"everyMs", 50}}}});
  EXPECT_EQ(test::invoke_error("delete_image_files", delete_args({kA, kB, kC}, Json::array({config}))),
            kHead + "slow : listing impossible (" + slow + ") · listing impossible (" + detail::kGaveUpText + ")");
  EXPECT_EQ(fault_->state()["requests"].size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / (kA + "/web.jpg")));
  EXPECT_EQ(account_listings(config), (std::vector<std::string>{slow, slow, slow}));

  // A download's body is no small request, and has the low-speed limit too.
  fault_->set_faults({{"trickle", {{"op", "get"}, {"everyMs", 50}}}});
  EXPECT_EQ(test::invoke_error("download_from_s3", {{"uuid", kA}, {"variant", "web.jpg"},
                                                    {"destDir", dir_.path().string()}, {"s3Config", config},
                                                    {"accountPrefix", "acct"}, {"version", 1}}),
            "S3 download failed: " + slow);
  EXPECT_EQ(slurp(dir_ / (kA + "/web.jpg")), "local");
  EXPECT_FALSE(fs::exists(dir_ / (kA + "/web.jpg.tmp")));
  EXPECT_EQ(fault_->state()["trickled"], 1);

  // The same once the headers came at once and only the body trickles: the
  // stream fails at the low-speed limit and the destination is given up.
  fault_->set_faults({{"trickle", {{"op", "get"}, {"everyMs", 50}, {"afterHeaders", true}}}});
  EXPECT_EQ(test::invoke_error("download_from_s3", {{"uuid", kA}, {"variant", "web.jpg"},
                                                    {"destDir", dir_.path().string()}, {"s3Config", config},
                                                    {"accountPrefix", "acct"}, {"version", 1}}),
            "streaming error");
  EXPECT_EQ(slurp(dir_ / (kA + "/web.jpg")), "local");
  EXPECT_FALSE(fs::exists(dir_ / (kA + "/web.jpg.tmp")));
  auto client = *create_client(fault_->config("slow"));
  auto got = client->get_object("slow", "acct/" + kA + "/v1/web.jpg");
  ASSERT_TRUE(got) << got.error_text();
  std::string failure;
  for (;;) {
    auto chunk = got->body->next_chunk();
    if (!chunk) {
      failure = chunk.error_text();
      break;
    }
    if (!*chunk) break;
  }
  EXPECT_EQ(failure, "streaming error");
  EXPECT_EQ(head_object_size(*client, "slow", "acct/" + kA + "/v1/web.jpg"), std::nullopt);
  EXPECT_EQ(fault_->state()["requests"].size(), 2u);  // the two GETs, not the HEAD
}

// Fast enough for the low-speed limit but never done: the whole-request
// deadline of a small request ends it.
TEST_F(Hostile, DeadlineEndsASmallRequestThatKeepsTrickling) {
  ClientOptions o = options_;
  o.transport.low_speed_window = std::chrono::milliseconds(5000);
  o.transport.low_speed_bytes = 1;
  o.transport.small_request_deadline = std::chrono::milliseconds(600);
  apply(o);
  ASSERT_TRUE(fault_->create_bucket("slower"));
  fault_->set_faults({{"trickle", {{"op", "list"}, {"everyMs", 20}}}});  // 2.7 s for the whole answer
  const std::string err =
      test::invoke_error("delete_image_files", delete_args({kA, kB}, Json::array({config_json(fault_->config("slower"))})));
  const std::string head = kHead + "slower : listing impossible (timeout error: Timeout was reached (Operation timed out after ";
  EXPECT_TRUE(err.starts_with(head)) << err;
  EXPECT_TRUE(err.ends_with(") · listing impossible (" + std::string(detail::kGaveUpText) + ")")) << err;
  EXPECT_EQ(fault_->state()["requests"].size(), 1u);
}

// The time limits come from the environment for the driver and the window:
// the same trickle through vantel2-invoke, with the low-speed window set low.
TEST_F(Hostile, DriverTakesTheTimeLimitsFromTheEnvironment) {
  ASSERT_TRUE(fault_->create_bucket("envslow"));
  fault_->set_faults({{"trickle", {{"op", "list"}, {"everyMs", 50}}}});
  const Json config = config_json(fault_->config("envslow"));
  const test::Ran ran = test::run("VANTEL2_TEST_S3_LOW_SPEED_MS=400 " + test::shell_quote(VANTEL2_INVOKE) +
                                  " check_s3_status " +
                                  test::shell_quote(Json({{"s3Config", config}, {"accountPrefix", "acct"}}).dump()));
  EXPECT_EQ(ran.out, Json({{"ok", {{"connected", false},
                                   {"totalObjects", 0},
                                   {"totalSizeBytes", 0},
                                   {"error", "timeout error: Timeout was reached (fewer than 1024 bytes moved in "
                                             "400 ms)"}}}})
                             .dump() +
                         "\n");
}

// The cloud side succeeded but a folder could not be emptied (run as a user
// who may not remove what a sub-folder holds): the call fails naming the
// folder, the local files that could go are gone, and calling again once the
// folder can be emptied finishes the work.
TEST_F(Hostile, LocalFolderThatStaysFailsTheCallAndARepeatFinishes) {
  ASSERT_TRUE(fault_->create_bucket("local"));
  put(*fault_, "local", "acct/" + kA + "/v1/thumb.jpg");
  const test::Unprivileged user = test::unprivileged_user();
  const fs::path root = dir_ / "lib";
  test::write_text(root / (kA + "/thumb.jpg"), "t");
  test::write_text(root / (kA + "/locked/original.jpg"), "o");
  test::write_text(root / (kB + "/thumb.jpg"), "t");
  for (const fs::path& p : {root, root / kA, root / (kA + "/thumb.jpg"), root / kB, root / (kB + "/thumb.jpg")})
    ASSERT_EQ(::chown(p.c_str(), user.uid, user.gid), 0) << p;
  // kA/locked stays root's: the user cannot remove what it holds.
  Json args = {{"uuids", {kA, kB}}, {"destDir", root.string()}, {"s3Configs", {config_json(fault_->config("local"))}},
               {"accountPrefix", "acct"}};

  auto first = test::invoke_unprivileged(VANTEL2_INVOKE, dir_.path(), "delete_image_files", args);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error_text(),
            Json("Fichiers locaux non supprimés : " + (root / kA).string() + " (Permission denied)").dump());
  EXPECT_TRUE(stored(*fault_, "local").empty());  // the cloud side went first
  EXPECT_TRUE(fs::exists(root / (kA + "/locked/original.jpg")));
  EXPECT_FALSE(fs::exists(root / kB));

  ASSERT_EQ(::chown((root / (kA + "/locked")).c_str(), user.uid, user.gid), 0);
  auto again = test::invoke_unprivileged(VANTEL2_INVOKE, dir_.path(), "delete_image_files", args);
  ASSERT_TRUE(again) << again.error_text();
  EXPECT_EQ(again->dump(), "0");
  EXPECT_FALSE(fs::exists(root / kA));
}

// A bucket name that would leave its path segment is refused before any
// request, and reported where each command reports a destination that
// cannot be set up; older names that servers accept still work.
TEST_F(Hostile, BucketNamesThatBreakThePathAreRefusedBeforeAnyRequest) {
  const std::string name = "vantel-demo-own/../vantel-demo";
  const Json bad = config_json(fault_->config(name));
  EXPECT_EQ(test::invoke("check_s3_status", {{"s3Config", bad}, {"accountPrefix", "acct"}})->dump(),
            Json({{"connected", false}, {"totalObjects", 0}, {"totalSizeBytes", 0},
                  {"error", "invalid bucket name: " + name}})
                .dump());
  EXPECT_EQ(test::invoke_error("delete_image_files", delete_args({kA}, Json::array({bad}))),
            kHead + name + " : connexion impossible (invalid bucket name: " + name + ")");
  EXPECT_EQ(test::invoke_error("download_from_s3", {{"uuid", kA}, {"variant", "web.jpg"},
                                                    {"destDir", dir_.path().string()}, {"s3Config", bad},
                                                    {"accountPrefix", "acct"}, {"version", 1}}),
            "invalid bucket name: " + name);
  EXPECT_TRUE(fault_->state()["requests"].empty()) << fault_->state()["requests"].dump();

  ASSERT_TRUE(fault_->create_bucket("Legacy_Bucket"));
  put(*fault_, "Legacy_Bucket", "acct/" + kA + "/v1/web.jpg");
  auto status = test::invoke("check_s3_status", {{"s3Config", config_json(fault_->config("Legacy_Bucket"))},
                                                 {"accountPrefix", "acct"}});
  EXPECT_EQ((*status)["connected"], true) << status->dump();
  EXPECT_EQ((*status)["totalObjects"], 1);
}

}  // namespace
}  // namespace vantel::s3
