// The upload engine against real servers: the 64 MiB boundary, byte-exact
// content read back with the aws client, verification, aborts, relays.
#include <gtest/gtest.h>

#include <mutex>

#include "s3/harness.hpp"
#include "s3/upload.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"

namespace vantel::s3 {
namespace {

namespace fs = std::filesystem;
using detail::HttpRequest;
using detail::HttpResult;

// Being 64-bit, products such as 64 * kMiB + 1 deduce as std::uint64_t, which the std::make_pair
// comparisons with the progress calls below rely on.
constexpr std::uint64_t kMiB = 1024 * 1024;

// The curl transport with a hook that may answer in its place.
class Hooked final : public detail::Transport {
 public:
  using Hook = std::function<std::optional<HttpResult>(const HttpRequest&)>;
  // An empty hook is valid: every request then goes to the curl transport and the class only keeps
  // a record.
  explicit Hooked(Hook hook = {})
      : inner_(detail::make_curl_transport(detail::TransportOptions{})), hook_(std::move(hook)) {}
  // The request is recorded before the hook runs, so seen() also lists requests that the hook
  // answered and no server received. A hook that returns nullopt lets the request through.
  HttpResult perform(const HttpRequest& r) override {
    record(r);
    if (hook_)
      if (auto a = hook_(r)) return *a;
    return inner_->perform(r);
  }
  // Streamed requests are recorded too, but the hook is not asked, so a hook cannot replace a
  // streamed answer.
  detail::StreamedResult open(const HttpRequest& r) override {
    record(r);
    return inner_->open(r);
  }
  // Returns a copy made under the lock, so a caller can keep it while further requests are
  // recorded. A count taken from it is a snapshot.
  std::vector<std::string> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  void record(const HttpRequest& r) {
    std::lock_guard lock(m_);
    std::string url = r.url.substr(r.url.find('/', 8));
    seen_.push_back(r.method + " " + url + " " + std::to_string(r.body_length()));
  }
  std::mutex m_;
  std::unique_ptr<detail::Transport> inner_;
  Hook hook_;
  std::vector<std::string> seen_;
};

// Only the delays between retries shrink. The number of attempts stays at its default, which the
// tests below observe as three.
ClientOptions fast() {
  ClientOptions o;
  o.retry.base_delay = std::chrono::milliseconds(1);
  o.retry.max_delay = std::chrono::milliseconds(2);
  return o;
}

std::pair<ClientPtr, Hooked*> hooked(const S3Config& c, Hooked::Hook hook = {}) {
  auto t = std::make_unique<Hooked>(std::move(hook));
  // The pointer is taken before the move, because t is null afterwards. It does not own the
  // transport, so the client returned beside it has to stay alive while seen() is used.
  auto* raw = t.get();
  return {*create_client(c, fast(), std::move(t)), raw};
}

TEST(PartSize, LargerOf16MiBAndANinethousandth) {
  EXPECT_EQ(part_size_for(64 * kMiB + 1), 16 * kMiB);
  // 16 MiB is 16,777,216 bytes, and 9,000 such parts make 150,994,944,000. One byte more and the
  // ninethousandth is rounded up, to 16,777,217; likewise 200,000,000,000 / 9,000 = 22,222,222.2
  // gives 22,222,223. Rounding down would need a part more than 9,000.
  EXPECT_EQ(part_size_for(150'994'944'000ULL), 16 * kMiB);
  EXPECT_EQ(part_size_for(150'994'944'001ULL), 16 * kMiB + 1);
  EXPECT_EQ(part_size_for(200'000'000'000ULL), 22'222'223u);
}

// A download body that hands out its bytes in chunks of varying sizes.
class Chunks final : public detail::BodyStream {
 public:
  // With fail_at_end the stream still delivers all of its total bytes and reports the error where
  // the end would have been.
  Chunks(std::uint64_t total, bool fail_at_end) : left_(total), fail_(fail_at_end) {}
  core::Result<std::optional<std::string>> next_chunk() override {
    if (left_ == 0) {
      if (fail_) return core::fail("connection reset");
      // An empty optional inside a successful result marks the end of the body, which keeps it
      // distinct from a failure.
      return std::optional<std::string>{};
    }
    // Sizes run from 1 byte to just under 5 MiB: the first chunk is 1 byte, the second 1 +
    // 8,109,056 % 5,242,880 = 2,866,177. The added 1 rules out an empty chunk, and the uneven
    // sizes make parts begin and end inside chunks.
    const std::uint64_t n = std::min<std::uint64_t>(left_, 1 + (step_++ * 7919 * 1024) % (5 * kMiB));
    left_ -= n;
    return std::optional<std::string>(std::string(n, 'c'));
  }

 private:
  std::uint64_t left_;
  bool fail_;
  std::uint64_t step_ = 0;
};

TEST(PartSource, StreamIsCutIntoExactParts) {
  auto src = PartSource::from_stream(std::make_unique<Chunks>(100 * kMiB, false), 16 * kMiB);
  std::vector<std::size_t> sizes;
  for (;;) {
    auto part = src.next_part();
    ASSERT_TRUE(part);
    // An empty part is the end signal, so the loop stops without counting it. 100 MiB gives six
    // parts of 16 MiB and a last one of 4 MiB.
    if (part->empty()) break;
    sizes.push_back(part->size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB,
                                             4 * kMiB}));
  // The first 16 MiB part is complete before the error is reached. The second call has only 4 MiB
  // left to collect and must fail, as handing those out as a short last part would pass a broken
  // download off as a whole one.
  auto broken = PartSource::from_stream(std::make_unique<Chunks>(20 * kMiB, true), 16 * kMiB);
  ASSERT_TRUE(broken.next_part());
  EXPECT_EQ(broken.next_part().error_text(), "streaming error");
}

class Uploads : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share the files and the servers with whatever earlier
  // tests stored there. Each test therefore works in bucket names of its own.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::write_stamped(*dir_ / "exact.bin", 64 * kMiB);
    // One byte past the boundary is the smallest file that takes the multipart path.
    test::write_stamped(*dir_ / "over.bin", 64 * kMiB + 1);
    test::write_text(*dir_ / "empty.jpg", "");
    test::write_text(*dir_ / "small.jpg", "small file");
    s3rver_ = new test::S3Server(test::ServerKind::kS3rver);
    moto_ = new test::S3Server(test::ServerKind::kMoto);
    fault_ = new test::S3Server(test::ServerKind::kFault);
  }
  static void TearDownTestSuite() {
    delete s3rver_;
    delete moto_;
    delete fault_;
    delete dir_;
  }
  // Static because googletest builds a new fixture object for each test, while these must last for
  // the whole suite.
  static test::TempDir* dir_;
  static test::S3Server* s3rver_;
  static test::S3Server* moto_;
  static test::S3Server* fault_;
};
test::TempDir* Uploads::dir_ = nullptr;
test::S3Server* Uploads::s3rver_ = nullptr;
test::S3Server* Uploads::moto_ = nullptr;
test::S3Server* Uploads::fault_ = nullptr;

// Runs the same checks against whichever server it is given. An ASSERT that fails in here leaves
// only this function, not the test that called it.
void boundary(const test::S3Server& server, const test::TempDir& dir) {
  VANTEL_REQUIRE(test::AwsCli::missing());
  ASSERT_TRUE(server.create_bucket("bound"));
  auto [client, t] = hooked(server.config("bound"));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto progress = [&](std::uint64_t s, std::uint64_t n) { calls.emplace_back(s, n); };

  ASSERT_TRUE(upload_file_with_progress(*client, "bound", "a/exact.mov", dir / "exact.bin", progress));
  // Exactly 64 MiB still goes up as a single PUT. The HEAD after it is the verification of the
  // stored size.
  EXPECT_EQ(t->seen(),
            (std::vector<std::string>{"PUT /bound/a/exact.mov 67108864", "HEAD /bound/a/exact.mov 0"}));
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{64 * kMiB, 64 * kMiB}}));

  calls.clear();
  // A second client gives a record that starts empty, so the indexes below count from this
  // upload's first request.
  auto [c2, t2] = hooked(server.config("bound"));
  ASSERT_TRUE(upload_file_with_progress(*c2, "bound", "a/over.mp4", dir / "over.bin", progress));
  const auto seen = t2->seen();
  // One create, five parts, one complete and one HEAD. 64 MiB + 1 divides into four parts of 16
  // MiB and a fifth of a single byte.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0], "POST /bound/a/over.mp4?uploads= 0");
  // Entry 0 is the create request, so the index equals the part number. This also pins the order
  // in which the parts are sent.
  for (int p = 1; p <= 4; ++p) EXPECT_NE(seen[p].find("partNumber=" + std::to_string(p)), std::string::npos);
  EXPECT_TRUE(seen[4].ends_with(" 16777216"));
  EXPECT_TRUE(seen[5].ends_with(" 1"));
  EXPECT_EQ(seen[7], "HEAD /bound/a/over.mp4 0");
  // Progress is reported once per part, as bytes sent so far and the total, and the last call
  // reaches the total.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], std::make_pair(16 * kMiB, 64 * kMiB + 1));
  EXPECT_EQ(calls[4], std::make_pair(64 * kMiB + 1, 64 * kMiB + 1));

  ASSERT_TRUE(upload_file(*client, "bound", "a/empty.jpg", dir / "empty.jpg"));

  test::AwsCli aws(server);
  EXPECT_EQ(aws.list("bound"),
            (std::vector<std::pair<std::string, std::uint64_t>>{
                {"a/empty.jpg", 0}, {"a/exact.mov", 64 * kMiB}, {"a/over.mp4", 64 * kMiB + 1}}));
  ASSERT_TRUE(aws.get("bound", "a/exact.mov", dir / "got-exact"));
  EXPECT_TRUE(test::same_bytes(dir / "exact.bin", dir / "got-exact"));
  ASSERT_TRUE(aws.get("bound", "a/over.mp4", dir / "got-over"));
  EXPECT_TRUE(test::same_bytes(dir / "over.bin", dir / "got-over"));
  // Both local files end in .bin, so these types can only have come from the extension of the
  // object key.
  EXPECT_EQ(aws.head("bound", "a/over.mp4").value("ContentType", ""), "video/mp4");
  EXPECT_EQ(aws.head("bound", "a/exact.mov").value("ContentType", ""), "video/quicktime");
  // The directory is shared by the suite, and the next server's run writes to these same two
  // names.
  fs::remove(dir / "got-exact");
  fs::remove(dir / "got-over");
}

TEST_F(Uploads, BoundaryOnS3rver) {
  VANTEL_REQUIRE(s3rver_->unavailable());
  boundary(*s3rver_, *dir_);
}

TEST_F(Uploads, BoundaryOnMoto) {
  VANTEL_REQUIRE(moto_->unavailable());
  boundary(*moto_, *dir_);
}

TEST_F(Uploads, PartFailureAbortsAndLeavesNoUploadBehind) {
  VANTEL_REQUIRE(moto_->unavailable());
  VANTEL_REQUIRE(test::AwsCli::missing());
  ASSERT_TRUE(moto_->create_bucket("partfail"));
  auto [client, t] = hooked(moto_->config("partfail"), [](const HttpRequest& r) -> std::optional<HttpResult> {
    // The trailing ampersand ends the number, so part 30 would not match. Every other request, the
    // abort included, goes on to the real server.
    if (r.url.find("partNumber=3&") == std::string::npos) return std::nullopt;
    HttpResult refused;
    refused.status = 400;
    refused.body = "<Error><Code>BadDigest</Code></Error>";
    return refused;
  });
  auto r = upload_file(*client, "partfail", "k/over.mp4", dir_->path() / "over.bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(),
            "part 3 of k/over.mp4 failed: Service error (HTTP 400): <Error><Code>BadDigest</Code></Error>");
  // The abort has to be the last request: nothing may be sent for this upload after it.
  EXPECT_TRUE(t->seen().back().starts_with("DELETE /partfail/k/over.mp4?uploadId=")) << t->seen().back();
  test::AwsCli aws(*moto_);
  // Asks the server itself through the separate aws client, so the abort is shown to have worked
  // and not merely to have been sent.
  EXPECT_EQ(aws.open_uploads("partfail"), 0u);
  EXPECT_TRUE(aws.list("partfail").empty());
}

TEST_F(Uploads, StandInFaults) {
  VANTEL_REQUIRE(fault_->unavailable());
  auto client = *create_client(fault_->config("faults"), fast());
  const fs::path over = dir_->path() / "over.bin";

  fault_->set_faults({{"failPart", 2}});
  auto r = upload_file(*client, "faults", "f/over.mp4", over);
  EXPECT_EQ(
      r.error_text(),
      "part 2 of f/over.mp4 failed: Service error (HTTP 500): <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Error><Code>InternalError</Code><Message>part refused by the stand-in</Message></Error>");
  auto st = fault_->state();
  EXPECT_EQ(st["partAttempts"]["2"], 3);  // bounded retries of a server fault
  EXPECT_EQ(st["aborted"], core::Json::array({"f/over.mp4"}));
  EXPECT_TRUE(st["open"].empty());

  // The completion is answered with status 200 and an error in its body, so a check of the status
  // alone would count it as success.
  fault_->set_faults({{"completeError", true}});
  r = upload_file(*client, "faults", "f/over.mp4", over);
  EXPECT_EQ(r.error_text(),
            "multipart complete f/over.mp4 failed: Service error (HTTP 200): CompleteMultipartUpload: "
            "InternalError: We encountered an internal error. Please try again.");
  st = fault_->state();
  // The abort of the previous step is no longer listed: set_faults starts these lists afresh,
  // while open uploads stay. Each state read thus covers the uploads since the last set_faults.
  EXPECT_TRUE(st["aborted"].empty());  // a failed completion is not aborted
  EXPECT_EQ(st["open"].size(), 1u);

  fault_->set_faults({{"headSize", 3}});
  r = upload_file(*client, "faults", "f/small.jpg", dir_->path() / "small.jpg");
  // small.jpg holds "small file", which is 10 bytes, while the HEAD answer claims 3.
  EXPECT_EQ(r.error_text(), "upload verification failed for f/small.jpg: stored 3 bytes, expected 10");

  fault_->set_faults(core::Json::object());
  auto [c2, t2] = hooked(fault_->config("faults"), [](const HttpRequest& r) -> std::optional<HttpResult> {
    if (r.method != "HEAD") return std::nullopt;
    HttpResult missing;
    missing.status = 404;
    return missing;
  });
  r = upload_file(*c2, "faults", "f/small.jpg", dir_->path() / "small.jpg");
  EXPECT_EQ(r.error_text(), "upload verification failed for f/small.jpg: object not found after PUT");

  // The file is shorter than the size the upload was planned for.
  fault_->set_faults(core::Json::object());
  auto source = *PartSource::from_file(dir_->path() / "small.jpg", kMinPartSize);
  // The size passed in is 67,108,865, but the source ends after one part of 10 bytes. The mismatch
  // shows only once the source is read to its end, when an upload is already open, so it has to be
  // aborted.
  r = multipart_upload(*client, "faults", "f/short.jpg", source, 64 * kMiB + 1, {});
  EXPECT_EQ(r.error_text(), "multipart f/short.jpg: read 10 bytes, expected 67108865");
  EXPECT_EQ(fault_->state()["aborted"], core::Json::array({"f/short.jpg"}));

  r = upload_file(*client, "faults", "f/none.jpg", dir_->path() / "none.jpg");
  EXPECT_EQ(r.error_text(), "No such file or directory (os error 2)");
  // The short upload sent its one part before it found the size wrong; the
  // missing file sent nothing.
  EXPECT_EQ(fault_->state()["requests"].size(), 3u) << fault_->state()["requests"].dump();
}

// Creation and completion answered 200 without their document (through the
// fault stand-in): empty, an HTML page, an <Error>, another root. Each is a
// failed request, tried three times; a failed creation leaves nothing open,
// a failed completion is left open (not aborted).
TEST_F(Uploads, MultipartAnswersWithoutTheirDocumentFail) {
  if (!fault_->unavailable().empty()) GTEST_SKIP() << fault_->unavailable();
  auto client = *create_client(fault_->config("docs"), fast());
  const fs::path over = dir_->path() / "over.bin";
  const std::string html = "<html><body>Service Unavailable</body></html>";
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"", "(empty body)"}, {html, html}, {"<Error><Code>InternalError</Code><Message>boom</Message></Error>", ""},
      {"<ListBucketResult/>", "<ListBucketResult/>"}};
  for (const auto& [body, quoted] : bodies) {
    // Builds the expected text. An empty quoted marks the <Error> body, whose code and message are
    // reported; the other bodies are quoted back, as in "CreateMultipartUpload answer holds no
    // InitiateMultipartUploadResult document: (empty body)".
    auto why = [&](const std::string& op, const std::string& root) {
      return "Service error (HTTP 200): " + op +
             (quoted.empty() ? ": InternalError: boom" : " answer holds no " + root + " document: " + quoted);
    };
    fault_->set_faults(core::Json::object());
    // Each pass leaves one more upload open through its failed completion, so the checks compare
    // with this count and not with zero.
    const std::size_t open_before = fault_->state()["open"].size();  // left by earlier runs

    fault_->set_faults({{"okBody", {{"create", body}}}});
    auto r = upload_file(*client, "docs", "f/over.mp4", over);
    EXPECT_EQ(r.error_text(), "multipart create f/over.mp4 failed: " +
                                  why("CreateMultipartUpload", "InitiateMultipartUploadResult"));
    auto st = fault_->state();
    EXPECT_EQ(st["okBodyServed"]["create"], 3) << body;
    EXPECT_EQ(st["open"].size(), open_before) << body;

    fault_->set_faults({{"okBody", {{"complete", body}}}});
    r = upload_file(*client, "docs", "f/over.mp4", over);
    EXPECT_EQ(r.error_text(), "multipart complete f/over.mp4 failed: " +
                                  why("CompleteMultipartUpload", "CompleteMultipartUploadResult"));
    st = fault_->state();
    EXPECT_EQ(st["okBodyServed"]["complete"], 3) << body;
    EXPECT_TRUE(st["aborted"].empty()) << body;
    EXPECT_TRUE(st["completed"].empty()) << body;
    EXPECT_EQ(st["open"].size(), open_before + 1) << body;
  }

  // Once: the retry completes the upload.
  fault_->set_faults({{"okBody", {{"complete", "<Other/>"}}}, {"okBodyTimes", 1}});
  ASSERT_TRUE(upload_file(*client, "docs", "f/over.mp4", over));
  auto st = fault_->state();
  // Just one bad answer was served, so the success came from a second completion request within
  // the same upload.
  EXPECT_EQ(st["okBodyServed"]["complete"], 1);
  EXPECT_EQ(st["completed"], core::Json::array({"f/over.mp4"}));
}

// A server that never answers fails the upload at the low-speed limit, once:
// a time-out is not retried, and nothing more goes to that destination.
TEST_F(Uploads, StalledServerFailsAtTheLowSpeedLimitOnce) {
  VANTEL_REQUIRE(fault_->unavailable());
  ClientOptions o = fast();
  // Shortens the wait so that the stalled PUT fails after about a second. The window also appears
  // in the error text, as "in 1 s".
  o.transport.low_speed_window = std::chrono::seconds(1);
  auto client = *create_client(fault_->config("stall"), o);
  fault_->set_faults({{"stall", "PUT"}});
  auto r = upload_file(*client, "stall", "s/small.jpg", dir_->path() / "small.jpg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "timeout error: Timeout was reached (fewer than 1024 bytes moved in 1 s)");
  EXPECT_EQ(fault_->state()["requests"].size(), 1u);
  fault_->set_faults(core::Json::object());
  // The stall is lifted, so the server would answer now. The refusal comes from what this client
  // remembers, and the same client must be used again to show it.
  r = upload_file(*client, "stall", "s/small.jpg", dir_->path() / "small.jpg");
  EXPECT_EQ(r.error_text(), detail::kGaveUpText);
  EXPECT_TRUE(fault_->state()["requests"].empty());
}

TEST_F(Uploads, RelayBetweenServersAndCutBodies) {
  VANTEL_REQUIRE(s3rver_->unavailable());
  VANTEL_REQUIRE(moto_->unavailable());
  VANTEL_REQUIRE(test::AwsCli::missing());
  VANTEL_REQUIRE(fault_->unavailable());
  ASSERT_TRUE(s3rver_->create_bucket("relaysrc"));
  ASSERT_TRUE(moto_->create_bucket("relaydst"));
  auto src = *create_client(s3rver_->config("relaysrc"));
  auto [dst, t] = hooked(moto_->config("relaydst"));
  ASSERT_TRUE(upload_file(*src, "relaysrc", "r/over.bin", dir_->path() / "over.bin"));
  {
    // The key ends in .mov although the local file is small.jpg, which sets up the content type
    // checked after the relay.
    auto small = upload_file(*src, "relaysrc", "r/small.mov", dir_->path() / "small.jpg");
    ASSERT_TRUE(small) << small.error_text();
  }
  ASSERT_TRUE(relay_object(*src, "relaysrc", *dst, "relaydst", "r/over.bin"));
  ASSERT_TRUE(relay_object(*src, "relaysrc", *dst, "relaydst", "r/small.mov"));
  // The eight requests leave no room for a HEAD: unlike upload_file, these relays send no
  // verifying request to the destination.
  EXPECT_EQ(t->seen().size(), 8u);  // create, five parts, complete; then one PUT
  test::AwsCli aws(*moto_);
  ASSERT_TRUE(aws.get("relaydst", "r/over.bin", dir_->path() / "relayed"));
  EXPECT_TRUE(test::same_bytes(dir_->path() / "over.bin", dir_->path() / "relayed"));
  EXPECT_EQ(aws.head("relaydst", "r/small.mov").value("ContentType", ""), "video/quicktime");
  fs::remove(dir_->path() / "relayed");

  {
    auto f = *create_client(fault_->config("cut"), fast());
    ASSERT_TRUE(upload_file(*f, "cut", "c/small.jpg", dir_->path() / "small.jpg"));
    fault_->set_faults({{"cutBody", "get"}});
    auto r = relay_object(*f, "cut", *dst, "relaydst", "c/small.jpg");
    EXPECT_EQ(r.error_text(), "streaming error");
    // A source that sends without a length is held in memory up to one
    // single upload's size, not without end; nothing is stored.
    fault_->set_faults({{"unsizedGet", 65 * kMiB}});
    // Counts all requests to the destination so far, not only PUTs. The 65 MiB source passes the
    // limit of 67,108,864 bytes while still being collected, so the count must not change.
    const auto puts = t->seen().size();
    r = relay_object(*f, "cut", *dst, "relaydst", "c/endless.jpg");
    EXPECT_EQ(r.error_text(),
              "relay c/endless.jpg: the source sent more than 67108864 bytes without announcing its length; copy "
              "stopped");
    EXPECT_EQ(t->seen().size(), puts);
    fault_->set_faults(core::Json::object());
  }
}

}  // namespace
}  // namespace vantel::s3
