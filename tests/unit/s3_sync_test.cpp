// start_s3_sync through the dispatcher: the answer, the six events with
// their payloads, and what the servers hold afterwards (read with aws).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/events.hpp"
#include "s3/client.hpp"
#include "s3/harness.hpp"
#include "support/invoke.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace vantel::s3 {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr std::uint64_t kMiB = 1024 * 1024;
const std::string kA = "0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kB = "1c8f3a4b-2d3e-4f50-9bac-1d2e3f4a5b6c";
const std::string kMissing = "2d904b5c-3e4f-4061-8cbd-2e3f4a5b6c7d";
const std::string kBig = "3ea15c6d-4f50-4172-9dce-3f4a5b6c7d8e";

// Every event of the process, kept for the whole run (background work may
// outlive the call that started it).
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> list;

  void install() {
    {
      std::lock_guard lock(m);
      list.clear();
    }
    core::set_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m);
      list.emplace_back(std::string(name), payload);
      cv.notify_all();
    });
  }
  // Waits for the last event of a call.
  bool wait_complete() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(120), [this] {
      for (const auto& e : list)
        if (e.first == "s3-sync-complete") return true;
      return false;
    });
  }
  void clear() {
    std::lock_guard lock(m);
    list.clear();
  }
  // The events of one destination (or, with "", those without a destId).
  std::vector<std::pair<std::string, Json>> of(const std::string& dest) {
    std::lock_guard lock(m);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : list)
      if (e.second.value("destId", "") == dest) out.push_back(e);
    return out;
  }
  std::vector<std::string> names(const std::string& dest) {
    std::vector<std::string> out;
    for (const auto& e : of(dest)) out.push_back(e.first);
    return out;
  }
};

Json config_json(const S3Config& c) {
  Json j = {{"endpoint", c.endpoint},
            {"bucket", c.bucket},
            {"region", c.region},
            {"accessKeyId", c.access_key_id},
            {"secretAccessKey", c.secret_access_key}};
  if (c.dest_id) j["destId"] = *c.dest_id;
  return j;
}

class Sync : public test::ServerSuite {
 protected:
  void SetUp() override { events_.install(); }

  Json args(const std::vector<std::string>& uuids, const std::vector<S3Config>& configs, Json batch) {
    Json cfgs = Json::array();
    for (const auto& c : configs) cfgs.push_back(config_json(c));
    Json a = {{"uuids", uuids},
              {"destDir", dir_.path().string()},
              {"s3Configs", cfgs},
              {"accountPrefix", "acct"},
              {"version", 2}};
    if (!batch.is_discarded()) a["batch"] = batch;
    return a;
  }

  test::TempDir dir_;
  static Events& events() {
    static auto* e = new Events();
    return *e;
  }
  // Starts the upload and waits for its last event.
  core::Answer run(const Json& a) {
    auto answer = test::invoke("start_s3_sync", a);
    if (answer) {
      EXPECT_TRUE(events_.wait_complete());
    }
    return answer;
  }
  Events& events_ = events();
};

S3Config nowhere() {
  S3Config c;
  c.endpoint = "http://127.0.0.1:9";
  c.bucket = "nowhere";
  c.access_key_id = "AK";
  c.secret_access_key = "SK";
  return c;
}

TEST_F(Sync, ArgumentsAreCheckedBeforeAnything) {
  auto a = args({kA, "../etc"}, {nowhere()}, "import");
  EXPECT_EQ(test::invoke_error("start_s3_sync", a), "Identifiant de photo invalide : ../etc");
  a = args({kA}, {nowhere()}, "import");
  a["destDir"] = "relative";
  EXPECT_EQ(test::invoke_error("start_s3_sync", a), "Dossier de bibliothèque invalide : relative");
  a = args({kA}, {nowhere()}, "import");
  a["version"] = -1;
  EXPECT_EQ(test::invoke_error("start_s3_sync", a),
            "invalid args `version` for command `start_s3_sync`: invalid value: integer `-1`, expected u32");
  EXPECT_TRUE(events_.list.empty());
}

TEST_F(Sync, EmptyListsAndMissingBatch) {
  auto answer = run(args({}, {}, "video"));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  ASSERT_EQ(events_.list.size(), 1u);
  EXPECT_EQ(events_.list[0].first, "s3-sync-complete");
  EXPECT_EQ(events_.list[0].second.dump(), R"({"failed":0,"batch":"video"})");

  events_.clear();
  ASSERT_TRUE(run(args({}, {nowhere()}, nullptr)));
  ASSERT_EQ(events_.list.size(), 3u);
  EXPECT_EQ(events_.list[0].second.dump(), R"({"destId":"nowhere","bucket":"nowhere","total":0,"batch":""})");
  EXPECT_EQ(events_.list[1].second.dump(),
            R"({"destId":"nowhere","bucket":"nowhere","failed":0,"batch":""})");
  EXPECT_EQ(events_.list[2].second.dump(), R"({"failed":0,"batch":""})");
}

TEST_F(Sync, TwoServersAtOnceOneWithAWrongKey) {
  VANTEL_REQUIRE(moto_->unavailable());
  VANTEL_REQUIRE(s3rver_->unavailable());
  VANTEL_REQUIRE(test::AwsCli::missing());
  ASSERT_TRUE(moto_->create_bucket("photos"));
  ASSERT_TRUE(s3rver_->create_bucket("backup"));
  for (const char* f : {"thumb.jpg", "web.jpg", "preview.jpg", "original.jpg"})
    test::write_text(dir_ / (kA + "/" + f), std::string("A:") + f);
  for (const char* f : {"web.tmp", "original.jpg.tmp", "video_360.tmp.mp4", "_poster_frame.jpg", "notes.txt"})
    test::write_text(dir_ / (kA + "/" + f), "never uploaded");
  for (const char* f : {"thumb.jpg", "web.jpg", "original.png", "original_jpg.jpg"})
    test::write_text(dir_ / (kB + "/" + f), std::string("B:") + f);

  auto good = moto_->config("photos", "dest-moto");
  auto bad = s3rver_->config("backup");
  bad.access_key_id = "WRONGKEY";
  bad.secret_access_key = "wrong secret";
  auto answer = run(args({kA, kB, kMissing}, {good, bad}, "import"));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());

  // Per destination: start, three items in any order, complete.
  for (const std::string dest : {"dest-moto", "backup"}) {
    const auto names = events_.names(dest);
    EXPECT_EQ(names, (std::vector<std::string>{"s3-dest-sync-start", "s3-sync-progress", "s3-sync-progress",
                                               "s3-sync-progress", "s3-dest-sync-complete"}))
        << dest;
  }
  const auto m = events_.of("dest-moto");
  EXPECT_EQ(m.front().second.dump(),
            R"({"destId":"dest-moto","bucket":"photos","total":3,"batch":"import"})");
  EXPECT_EQ(m.back().second.dump(),
            R"({"destId":"dest-moto","bucket":"photos","failed":1,"batch":"import"})");
  for (std::size_t i = 1; i < 4; ++i) {
    const auto& p = m[i].second;
    if (p["uuid"] == kMissing) {
      EXPECT_EQ(p.dump(), Json({{"destId", "dest-moto"},
                                {"bucket", "photos"},
                                {"uuid", kMissing},
                                {"ok", false},
                                {"error", "dossier local illisible: No such file or directory (os error 2)"},
                                {"batch", "import"}})
                              .dump());
    } else {
      EXPECT_EQ(p.dump(), Json({{"destId", "dest-moto"},
                                {"bucket", "photos"},
                                {"uuid", p["uuid"]},
                                {"ok", true},
                                {"error", nullptr},
                                {"batch", "import"}})
                              .dump());
    }
  }
  const auto b = events_.of("backup");
  EXPECT_EQ(b.back().second["failed"], 3);
  for (std::size_t i = 1; i < 4; ++i) {
    const auto& p = b[i].second;
    EXPECT_EQ(p["ok"], false);
    if (p["uuid"] == kMissing) continue;
    const std::string e = p.value("error", "");
    // Four files, each failing with the service's refusal, joined with " · ".
    std::size_t joins = 0;
    for (auto at = e.find(" · "); at != std::string::npos; at = e.find(" · ", at + 1)) ++joins;
    EXPECT_EQ(joins, 3u) << e;
    EXPECT_NE(e.find(".jpg: Service error (HTTP 403): "), std::string::npos) << e;
    EXPECT_NE(e.find("InvalidAccessKeyId"), std::string::npos) << e;
  }
  const auto& last = events_.list.back();
  EXPECT_EQ(last.first, "s3-sync-complete");
  EXPECT_EQ(last.second.dump(), R"({"failed":4,"batch":"import"})");
  for (const auto& e : events_.list) EXPECT_NE(e.first, "s3-upload-bytes");
  for (const auto& e : events_.list) EXPECT_EQ(e.second.dump().find("wrong secret"), std::string::npos);

  test::AwsCli aws(*moto_);
  const std::string pa = "acct/" + kA + "/v2/", pb = "acct/" + kB + "/v2/";
  EXPECT_EQ(aws.list("photos"),
            (std::vector<std::pair<std::string, std::uint64_t>>{{pa + "original.jpg", 14},
                                                                {pa + "preview.jpg", 13},
                                                                {pa + "thumb.jpg", 11},
                                                                {pa + "web.jpg", 9},
                                                                {pb + "original.png", 14},
                                                                {pb + "original_jpg.jpg", 18},
                                                                {pb + "thumb.jpg", 11},
                                                                {pb + "web.jpg", 9}}));
  ASSERT_TRUE(aws.get("photos", pb + "original.png", dir_ / "got.png"));
  EXPECT_TRUE(test::same_bytes(dir_ / "got.png", dir_ / (kB + "/original.png")));
  EXPECT_EQ(aws.head("photos", pb + "original.png").value("ContentType", ""), "image/png");
  EXPECT_TRUE(test::AwsCli(*s3rver_).list("backup").empty());
}

TEST_F(Sync, BytesEventsOnlyAbove64MiB) {
  VANTEL_REQUIRE(s3rver_->unavailable());
  ASSERT_TRUE(s3rver_->create_bucket("bigfiles"));
  fs::create_directories(dir_ / kBig);
  test::write_text(dir_ / (kBig + "/video_1080.mp4"), "");
  fs::resize_file(dir_ / (kBig + "/video_1080.mp4"), 64 * kMiB);
  test::write_text(dir_ / (kBig + "/original.mov"), "");
  fs::resize_file(dir_ / (kBig + "/original.mov"), 64 * kMiB + 1);
  ASSERT_TRUE(run(args({kBig}, {s3rver_->config("bigfiles", "d1")}, "video")));
  std::vector<std::uint64_t> sent;
  for (const auto& [name, p] : events_.of("d1")) {
    if (name != "s3-upload-bytes") continue;
    EXPECT_EQ(p["file"], "original.mov");
    EXPECT_EQ(p["uuid"], kBig);
    EXPECT_EQ(p["total"], 64 * kMiB + 1);
    EXPECT_FALSE(p.contains("batch"));
    sent.push_back(p["sent"]);
  }
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{16 * kMiB, 32 * kMiB, 48 * kMiB, 64 * kMiB, 64 * kMiB + 1}));
  EXPECT_EQ(events_.list.back().second.dump(), R"({"failed":0,"batch":"video"})");
}

TEST_F(Sync, NamesThatAreNotUtf8GoUpWithReplacementCharacters) {
  VANTEL_REQUIRE(fault_->unavailable());
  fault_->set_faults(Json::object());
  test::write_text(dir_ / (kA + "/original.\xff"), "raw name");
  ASSERT_TRUE(run(args({kA}, {fault_->config("utf8")}, "")));
  EXPECT_EQ(events_.list.back().second.dump(), R"({"failed":0,"batch":""})");
  const auto requests = fault_->state()["requests"];
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "PUT /utf8/acct/" + kA + "/v2/original.%EF%BF%BD");
}

TEST_F(Sync, SixItemsAtATimePerDestination) {
  VANTEL_REQUIRE(fault_->unavailable());
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    ids.push_back(id);
    test::write_text(dir_ / (ids.back() + "/thumb.jpg"), "t");
  }
  // Each bucket's uploads are held until seven are in flight there, which
  // six permits never allow; the two destinations run side by side.
  fault_->set_faults({{"holdPuts", {{"count", 7}, {"maxMs", 1500}}}});
  ASSERT_TRUE(run(args(ids, {fault_->config("conc-one"), fault_->config("conc-two")}, "import")));
  const auto st = fault_->state();
  EXPECT_EQ(st["maxPerBucket"].value("conc-one", 0), 6) << st.dump();
  EXPECT_EQ(st["maxPerBucket"].value("conc-two", 0), 6) << st.dump();
  EXPECT_EQ(st["maxInFlight"], 12);  // destinations do not limit each other
  EXPECT_EQ(events_.list.back().second.dump(), R"({"failed":0,"batch":"import"})");
  fault_->set_faults(Json::object());
}

TEST_F(Sync, FaultsEndInFailureEventsWithoutHanging) {
  VANTEL_REQUIRE(fault_->unavailable());
  ClientOptions o;
  o.transport.low_speed_window = std::chrono::seconds(1);
  o.retry.max_attempts = 2;
  o.retry.base_delay = std::chrono::milliseconds(1);
  set_default_client_options(o);

  test::write_text(dir_ / (kA + "/thumb.jpg"), "t");
  test::write_text(dir_ / (kA + "/web.jpg"), "w");
  fault_->set_faults({{"stall", "PUT"}});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(args({kA}, {fault_->config("stalls", "f1")}, "import")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  auto f = events_.of("f1");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].second["ok"], false);
  // The first file times out; the destination gets nothing more in the call.
  const std::string e = f[1].second["error"];
  EXPECT_NE(e.find(".jpg: timeout error: Timeout was reached (fewer than 1024 bytes moved in 1 s) · "),
            std::string::npos)
      << e;
  EXPECT_TRUE(e.ends_with(std::string(".jpg: ") + detail::kGaveUpText)) << e;
  EXPECT_EQ(fault_->state()["requests"].size(), 1u);
  EXPECT_EQ(events_.list.back().second.dump(), R"({"failed":1,"batch":"import"})");

  events_.clear();
  fs::create_directories(dir_ / kBig);
  test::write_text(dir_ / (kBig + "/original.mov"), "");
  fs::resize_file(dir_ / (kBig + "/original.mov"), 64 * kMiB + 1);
  fault_->set_faults({{"failPart", 2}});
  ASSERT_TRUE(run(args({kBig}, {fault_->config("parts", "f2")}, "import")));
  f = events_.of("f2");
  ASSERT_EQ(f.size(), 4u);  // start, bytes of part 1, progress, complete
  EXPECT_EQ(f[1].first, "s3-upload-bytes");
  EXPECT_EQ(f[2].second["error"],
            "original.mov: part 2 of acct/" + kBig +
                "/v2/original.mov failed: Service error (HTTP 500): "
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InternalError</Code>"
                "<Message>part refused by the stand-in</Message></Error>");
  EXPECT_EQ(fault_->state()["aborted"].size(), 1u);
  EXPECT_TRUE(fault_->state()["open"].empty());
  fault_->set_faults(Json::object());
  set_default_client_options(ClientOptions{});
}

}  // namespace
}  // namespace vantel::s3
