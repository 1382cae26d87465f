// check_s3_status, validate_s3_sync and analyze_backups through the
// dispatcher, against moto, s3rver and the fault stand-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <chrono>

#include "s3/client.hpp"
#include "s3/harness.hpp"
#include "support/invoke.hpp"
#include "support/require.hpp"
#include "unit/s3_cloud_support.hpp"

namespace vantel::s3 {
namespace {

using cloud_test::config_json;
using cloud_test::nowhere;
using cloud_test::kA;
using cloud_test::kB;
using core::Json;

// A port that accepts connections and never answers.
class SilentEndpoint {
 public:
  // Port 0 lets the kernel pick a free loopback port, which getsockname then reads back. Since the
  // socket listens, the kernel completes a client's connection without any accept, so the client
  // connects, sends its request and waits.
  SilentEndpoint() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // In and out parameter: it must hold the size of the buffer before the call.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentEndpoint() { ::close(fd_); }
  // Takes the waiting connection and answers whether the client closes it
  // within `limit` (a request still in flight keeps it open).
  bool closed_by_client(std::chrono::milliseconds limit) const {
    // Blocks until a connection is queued, so call it only after a client has connected; `limit`
    // applies to the reads below, not to this wait.
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    // Splits the limit into whole seconds and microseconds: 1250 ms would become 1 s and 250000
    // µs.
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    ssize_t n;
    // Drains the request the client had already sent; only after those bytes can recv report the
    // close. The time limit applies to each recv, not to the loop as a whole.
    while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
    }
    ::close(c);
    // 0 means the client closed in an orderly way. A time-out or a reset gives -1 and counts as
    // not closed.
    return n == 0;
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Stores `size` bytes of filler, as these tests look at names and sizes and not at content. A
// failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
void put(const test::S3Server& server, const std::string& bucket, const std::string& key, std::size_t size) {
  auto client = create_client(server.config(bucket));
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->put_object(bucket, key, "application/octet-stream", std::string(size, 'x')))
      << key;
}

class CloudStatus : public test::ServerSuite {
 protected:
};

TEST_F(CloudStatus, SilentEndpointTimesOutAfterFifteenSeconds) {
  SilentEndpoint silent;
  S3Config c = nowhere("quiet");
  // Takes over the dummy region and credentials and swaps only the refusing port for the silent
  // one.
  c.endpoint = silent.endpoint();
  // A steady clock, so that a change of the system time cannot distort the measured span.
  const auto start = std::chrono::steady_clock::now();
  auto answer = test::invoke("check_s3_status", {{"s3Config", config_json(c)}, {"accountPrefix", "acct"}});
  const auto took = std::chrono::steady_clock::now() - start;
  // A time-out is an ordinary answer with `connected` false, not a failed call.
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(answer->dump(),
            R"({"connected":false,"totalObjects":0,"totalSizeBytes":0,"error":"Connection timed out after 15 seconds"})");
  // The lower bound leaves 100 ms for timer slack. The upper one rules out a second full attempt,
  // which would take about 30 seconds.
  EXPECT_GE(took, std::chrono::milliseconds(14900));
  EXPECT_LT(took, std::chrono::seconds(16));
  // The request in flight was abandoned, not left to run on.
  EXPECT_TRUE(silent.closed_by_client(std::chrono::milliseconds(3000)));
}

TEST_F(CloudStatus, CountsTheAccountAndReportsRefusedCredentials) {
  VANTEL_REQUIRE(moto_->unavailable());
  VANTEL_REQUIRE(fault_->unavailable());
  ASSERT_TRUE(moto_->create_bucket("status"));
  // Under "acct" this makes 3 objects and 100 + 250 + 0 = 350 bytes: the empty object counts as an
  // object. An empty prefix takes in the "other" one too, giving 4 objects and 357 bytes.
  put(*moto_, "status", "acct/" + kA + "/v1/thumb.jpg", 100);
  put(*moto_, "status", "acct/" + kA + "/v1/web.jpg", 250);
  put(*moto_, "status", "acct/" + kA + "/v1/empty.jpg", 0);
  put(*moto_, "status", "other/" + kA + "/v1/thumb.jpg", 7);

  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // lambda that returns one. A failed call yields null, so the comparisons after it fail instead
  // of reading a missing answer.
  auto status = [](const S3Config& c, const std::string& prefix) {
    auto a = test::invoke("check_s3_status", {{"s3Config", config_json(c)}, {"accountPrefix", prefix}});
    EXPECT_TRUE(a) << a.error_text();
    return a ? *a : Json();
  };
  EXPECT_EQ(status(moto_->config("status", "d1"), "acct").dump(),
            R"({"connected":true,"totalObjects":3,"totalSizeBytes":350,"error":null})");
  EXPECT_EQ(status(moto_->config("status"), "").dump(),
            R"({"connected":true,"totalObjects":4,"totalSizeBytes":357,"error":null})");
  // A prefix with no objects is no error: the destination is connected and the counts are zero.
  EXPECT_EQ(status(moto_->config("status"), "nobody").dump(),
            R"({"connected":true,"totalObjects":0,"totalSizeBytes":0,"error":null})");

  // The stand-in checks every signature.
  ASSERT_TRUE(fault_->create_bucket("status"));
  auto bad = fault_->config("status");
  bad.secret_access_key = "not the secret";
  const Json refused = status(bad, "acct");
  EXPECT_FALSE(refused["connected"].get<bool>());
  EXPECT_EQ(refused["totalObjects"], 0);
  const std::string text = refused["error"].get<std::string>();
  EXPECT_TRUE(text.starts_with("Service error (HTTP 403): ")) << text;
  EXPECT_NE(text.find("SignatureDoesNotMatch"), std::string::npos) << text;

  // A missing argument fails the whole call, unlike refused credentials, which come back inside
  // the answer.
  EXPECT_EQ(test::invoke_error("check_s3_status", {{"s3Config", config_json(bad)}}),
            "invalid args `accountPrefix` for command `check_s3_status`: command check_s3_status missing "
            "required key accountPrefix");
}

TEST_F(CloudStatus, VerificationComparesNamesPerDestination) {
  VANTEL_REQUIRE(moto_->unavailable());
  ASSERT_TRUE(moto_->create_bucket("verify"));
  // The original is stored with 0 bytes and must still count as found, because this command
  // compares names and not sizes.
  for (const char* f : {"thumb.jpg", "original.jpg", "preview.jpg"})
    put(*moto_, "verify", "acct/" + kA + "/v2/" + f, std::string(f) == "original.jpg" ? 0 : 10);
  put(*moto_, "verify", "acct/" + kB + "/v1/thumb.jpg", 10);

  // The same image twice, its format once in capitals. Both lead to the same three names (thumb,
  // web, original.jpg), so 3 are expected and not 6.
  Json images = Json::array({{{"id", kA}, {"format", "JPG"}, {"version", 2}},
                             {{"id", kA}, {"format", "jpg"}, {"version", 2}}});
  Json configs = Json::array({config_json(moto_->config("verify", "m")), config_json(nowhere())});
  auto answer = test::invoke("validate_s3_sync", {{"images", images}, {"s3Configs", configs}, {"accountPrefix", "acct"}});
  ASSERT_TRUE(answer) << answer.error_text();
  const Json& d = (*answer)["destinations"];
  ASSERT_EQ(d.size(), 2u);
  const std::string p = "acct/" + kA + "/v2/";
  // Of the 4 objects found, thumb and original are expected. The preview and the other item's
  // thumb are extra, and web is missing.
  EXPECT_EQ(d[0].dump(), Json({{"destId", "m"}, {"bucket", "verify"}, {"totalExpected", 3}, {"totalFound", 4},
                               {"missingFiles", {p + "web.jpg"}},
                               {"extraFiles", {p + "preview.jpg", "acct/" + kB + "/v1/thumb.jpg"}},
                               {"error", nullptr}})
                             .dump());
  EXPECT_EQ(d[1]["destId"], "nowhere");
  EXPECT_EQ(d[1]["totalExpected"], 3);
  EXPECT_EQ(d[1]["totalFound"], 0);
  // Nothing could be listed, so nothing is called missing; the error field carries the reason
  // instead.
  EXPECT_TRUE(d[1]["missingFiles"].empty());
  EXPECT_TRUE(d[1]["error"].get<std::string>().starts_with("dispatch failure: ")) << d[1]["error"];
}

TEST_F(CloudStatus, AnalysisChecksSizesAndReportsEveryDestination) {
  VANTEL_REQUIRE(fault_->unavailable());
  ASSERT_TRUE(fault_->create_bucket("ana"));
  const std::string a = "acct/" + kA + "/v1/";
  const std::string b = "acct/" + kB + "/v3/";
  put(*fault_, "ana", a + "thumb.jpg", 15000);
  put(*fault_, "ana", a + "web.jpg", 0);  // listed at 0, re-checked by HEAD
  // One byte short of the 2000 given as `originalBytes` below, which is enough to make this file
  // count as missing.
  put(*fault_, "ana", a + "original.jpg", 1999);
  // Tiny but not empty. Item B passes with these, so the thumb and web sizes are not held to a
  // recorded size as the original is.
  put(*fault_, "ana", b + "thumb.jpg", 10);
  put(*fault_, "ana", b + "web.jpg", 20);
  put(*fault_, "ana", b + "original.jpg", 2000);
  // Outside the account prefix, so it enters neither the object count nor the byte total.
  put(*fault_, "ana", "elsewhere/x", 5);
  // HEAD now answers 80000 bytes whereas the listing still says 0 for web.jpg.
  fault_->set_faults({{"headSize", 80000}});

  Json images = Json::array({{{"id", kA}, {"format", "jpg"}, {"version", 1}, {"originalBytes", 2000}},
                             {{"id", kB}, {"format", "jpg"}, {"version", 3}, {"originalBytes", 2000}}});
  Json sessions = Json::array({{{"id", "s1"}, {"images", images}}, {{"id", "s2"}, {"images", Json::array()}}});
  // One bucket under two ids with an unreachable destination between them: the results must keep
  // this order, and the failure must not touch its neighbours.
  Json configs = Json::array({config_json(fault_->config("ana", "one")), config_json(nowhere("gone")),
                              config_json(fault_->config("ana", "two"))});
  auto answer = test::invoke("analyze_backups",
                             {{"sessions", sessions}, {"s3Configs", configs}, {"accountPrefix", "acct"}});
  ASSERT_TRUE(answer) << answer.error_text();
  // 99029 in all: web.jpg counts with its HEAD size of 80000, not with the listed 0.
  const std::uint64_t bytes = 15000 + 80000 + 1999 + 10 + 20 + 2000;
  const Json& buckets = (*answer)["buckets"];
  ASSERT_EQ(buckets.size(), 3u);
  for (int i : {0, 2})
    EXPECT_EQ(buckets[i].dump(),
              Json({{"bucket", "ana"}, {"bytes", bytes}, {"objects", 6}, {"reachable", true}, {"error", nullptr}})
                  .dump());
  EXPECT_EQ(buckets[1]["bucket"], "gone");
  EXPECT_FALSE(buckets[1]["reachable"].get<bool>());
  EXPECT_EQ(buckets[1]["bytes"], 0);
  const std::string unreachable = buckets[1]["error"].get<std::string>();
  EXPECT_TRUE(unreachable.starts_with("dispatch failure: ")) << unreachable;

  const Json& s1 = (*answer)["sessions"][0];
  EXPECT_EQ(s1["sessionId"], "s1");
  ASSERT_EQ(s1["dests"].size(), 3u);
  // `validated` and `total` count images, not files. Item B is complete; item A fails through its
  // short original alone, as web.jpg passed once HEAD gave it a size.
  for (int i : {0, 2})
    EXPECT_EQ(s1["dests"][i].dump(), Json({{"bucket", "ana"}, {"validated", 1}, {"total", 2},
                                           {"missingKeys", {a + "original.jpg"}}, {"error", nullptr}})
                                         .dump());
  // The unreachable destination validates none of the 2 images, yet lists no missing keys and
  // repeats the bucket's error text.
  EXPECT_EQ(s1["dests"][1].dump(), Json({{"bucket", "gone"}, {"validated", 0}, {"total", 2},
                                         {"missingKeys", Json::array()}, {"error", unreachable}})
                                       .dump());
  // A session without images still gets an entry for a destination, with zero totals and no error.
  const Json& s2 = (*answer)["sessions"][1];
  EXPECT_EQ(s2["dests"][0].dump(),
            R"({"bucket":"ana","validated":0,"total":0,"missingKeys":[],"error":null})");

  // Only the key listed at 0 bytes was asked for, once per configuration.
  int heads = 0;
  // The server logs its requests as lines of method and path; the loop picks out the HEAD ones and
  // passes over the rest.
  const Json state = fault_->state();
  for (const auto& r : state["requests"]) {
    const std::string line = r.get<std::string>();
    if (line.starts_with("HEAD ")) {
      ++heads;
      EXPECT_EQ(line, "HEAD /ana/acct/" + kA + "/v1/web.jpg");
    }
  }
  // The configurations "one" and "two" each ask once, although both point to the same bucket, so a
  // result is not shared between them.
  EXPECT_EQ(heads, 2) << state.dump();
  fault_->set_faults(Json::object());
}

}  // namespace
}  // namespace vantel::s3
