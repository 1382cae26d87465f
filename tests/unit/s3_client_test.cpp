// The storage client: the retry table and error texts through a scripted
// transport, then real requests against s3rver, moto_server and the fault
// stand-in (which checks every signature with the aws4 package).
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>

#include "s3/client.hpp"
#include "s3/harness.hpp"
#include "s3/upload.hpp"
#include "support/require.hpp"

namespace vantel::s3 {
namespace {

using detail::HttpRequest;
using detail::HttpResult;

// Stands in for the network: each request is recorded, then answered by the given function, which
// also gets the number of the call, starting at 1. The function runs while the mutex is held, so
// it must not send another request through the same transport, or it would wait for itself.
class Scripted final : public detail::Transport {
 public:
  explicit Scripted(std::function<HttpResult(const HttpRequest&, int)> fn) : fn_(std::move(fn)) {}
  HttpResult perform(const HttpRequest& r) override {
    std::lock_guard lock(m_);
    seen.push_back(r.method + " " + r.url);
    // A copy of the body, so tests can compare it after the request has gone.
    bodies.emplace_back(r.body);
    return fn_(r, static_cast<int>(seen.size()));
  }
  // Streamed requests go through the same script and the same record, but carry no body stream.
  detail::StreamedResult open(const HttpRequest& r) override { return {perform(r), nullptr}; }
  std::vector<std::string> seen;
  std::vector<std::string> bodies;

 private:
  std::mutex m_;
  std::function<HttpResult(const HttpRequest&, int)> fn_;
};

// An answer that did arrive: the transport code and the failure text keep their defaults.
HttpResult answer(long status, std::string body = "", detail::Pairs headers = {}) {
  HttpResult r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// A request that got no answer. The text is the same for every curl code, so a test that expects
// "connection reset" says nothing about which code was used.
HttpResult dropped(int code) {
  HttpResult r;
  r.code = code;
  r.failure = "response error: connection reset";
  return r;
}

S3Config config(const std::string& region = "us-east-1") {
  S3Config c;
  c.endpoint = "http://127.0.0.1:9";
  c.bucket = "b";
  c.region = region;
  c.access_key_id = "AK";
  c.secret_access_key = "SECRET";
  return c;
}

// Shortens only the waits between tries, to 1 or 2 ms. The number of tries stays at the client's
// default, which the tables below count on being three.
ClientOptions fast() {
  ClientOptions o;
  o.retry.base_delay = std::chrono::milliseconds(1);
  o.retry.max_delay = std::chrono::milliseconds(2);
  return o;
}

std::pair<ClientPtr, Scripted*> scripted(std::function<HttpResult(const HttpRequest&, int)> fn) {
  auto t = std::make_unique<Scripted>(std::move(fn));
  // The raw pointer is taken before the transport is moved into the client. It is valid only while
  // that client lives, so callers keep both halves of the pair.
  auto* raw = t.get();
  return {*create_client(config(), fast(), std::move(t)), raw};
}

struct RetryCase {
  const char* name;
  std::vector<HttpResult> answers;  // in turn; the last repeats
  // Requests sent in total, the first try included.
  std::size_t calls;
  bool ok;
};

class RetryTable : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryTable, SendsAsOftenAsTheTableSays) {
  const auto& c = GetParam();
  auto [client, t] = scripted([&](const HttpRequest&, int n) {
    // Call n gets answer n - 1, held at the last one: with three answers the third call gets index
    // 2, and with a single 502 every call gets index 0.
    return c.answers[std::min<std::size_t>(n - 1, c.answers.size() - 1)];
  });
  auto r = client->put_object("b", "k.jpg", "image/jpeg", "body");
  EXPECT_EQ(r.ok(), c.ok);
  EXPECT_EQ(t->seen.size(), c.calls);
}

// Faults of the server, throttling and a broken connection are tried again, up to three requests
// in all. A 400 counts as throttling only through its SlowDown code, so the body has to be read. A
// timeout, a refusal, a missing object and an unknown host end at once; the timeout row keeps a
// 200 in second place, so a wrong retry would show up as success.
INSTANTIATE_TEST_SUITE_P(
    Table, RetryTable,
    ::testing::Values(
        RetryCase{"ok", {answer(200)}, 1, true},
        RetryCase{"server_fault_then_ok", {answer(503), answer(500), answer(200)}, 3, true},
        RetryCase{
            "slow_down_400", {answer(400, "<Error><Code>SlowDown</Code></Error>"), answer(200)}, 2, true},
        RetryCase{"throttled_429", {answer(429), answer(200)}, 2, true},
        RetryCase{"server_fault_bounded", {answer(502)}, 3, false},
        RetryCase{"reset_then_ok", {dropped(CURLE_RECV_ERROR), answer(200)}, 2, true},
        RetryCase{"timeout_not_retried", {dropped(CURLE_OPERATION_TIMEDOUT), answer(200)}, 1, false},
        RetryCase{"refused_403", {answer(403, "<Error><Code>AccessDenied</Code></Error>")}, 1, false},
        RetryCase{"missing_404", {answer(404)}, 1, false},
        RetryCase{"no_host", {dropped(CURLE_COULDNT_RESOLVE_HOST)}, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientErrors, ServiceErrorTexts) {
  auto [client, t] = scripted(
      [](const HttpRequest&, int) { return answer(403, "<Error><Code>AccessDenied</Code></Error>"); });
  EXPECT_EQ(client->put_object("b", "k", "t", "x").error_text(),
            "Service error (HTTP 403): <Error><Code>AccessDenied</Code></Error>");
  // The byte 0xff never occurs in UTF-8, so the body is replaced by a note instead of being put
  // into the text as it is.
  auto [c2, t2] = scripted([](const HttpRequest&, int) { return answer(403, std::string("\xff\xfe", 2)); });
  EXPECT_EQ(c2->put_object("b", "k", "t", "x").error_text(), "Service error (HTTP 403): (non-utf8 body)");
  auto [c3, t3] = scripted([](const HttpRequest&, int) { return dropped(CURLE_COULDNT_RESOLVE_HOST); });
  // Without an HTTP status there is no "Service error" prefix; the transport's own text is passed
  // on unchanged.
  EXPECT_EQ(c3->put_object("b", "k", "t", "x").error_text(), "response error: connection reset");
}

// S3 may send the 200 status before a multipart completion has finished and report a failure in
// the body, so the status alone can't be taken as success.
TEST(ClientErrors, CompletionAnswered200WithErrorFails) {
  auto [client, t] = scripted([](const HttpRequest&, int) {
    return answer(200,
                  "<?xml version=\"1.0\"?>\n<Error><Code>AccessDenied</Code><Message>no</Message></Error>");
  });
  auto r = client->complete_multipart_upload("b", "k", "id", {{std::string("\"e\""), 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "Service error (HTTP 200): CompleteMultipartUpload: AccessDenied: no");
  EXPECT_EQ(t->seen.size(), 3u);  // retried like a server fault
  // The body of the first of the three tries. The quotes around the ETag belong to its value and
  // are sent back as received.
  EXPECT_EQ(t->bodies[0],
            "<?xml version=\"1.0\"?><CompleteMultipartUpload "
            "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Part><ETag>\"e\"</ETag>"
            "<PartNumber>1</PartNumber></Part></CompleteMultipartUpload>");
}

// A 200 answer whose body is not the operation's document: a failed request,
// retried as a 5xx, whose text names the operation and quotes the answer.
struct DocumentCase {
  const char* name;
  // Sent as the answer to every operation in turn, whichever document that operation expects.
  std::string body;
  std::string why;  // after "Service error (HTTP 200): {operation}"
};

std::string html_page() { return "<html><body><h1>502 Bad Gateway</h1></body></html>"; }

class AnswerDocuments : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(AnswerDocuments, EveryOperationFailsAndRetries) {
  const auto& c = GetParam();
  auto [client, t] = scripted([&](const HttpRequest&, int) { return answer(200, c.body); });
  auto why = [&](const std::string& op, const std::string& root) {
    std::string w = c.why;
    // Puts the expected root element in place of each {root}, which lets one row serve five
    // operations. The search restarts from the beginning each time; it ends because no root name
    // contains the marker itself.
    for (auto at = w.find("{root}"); at != std::string::npos; at = w.find("{root}")) w.replace(at, 6, root);
    return "Service error (HTTP 200): " + op + w;
  };
  EXPECT_EQ(list_bucket_keys(*client, "b", "p/").error_text(), why("ListObjectsV2", "ListBucketResult"));
  EXPECT_EQ(get_bucket_stats(*client, "b", "").error_text(), why("ListObjectsV2", "ListBucketResult"));
  // One key makes one batch, so this counts as a single operation in the total below.
  EXPECT_EQ(delete_objects(*client, "b", {"p/a"}).error_text(), why("DeleteObjects", "DeleteResult"));
  EXPECT_EQ(client->create_multipart_upload("b", "k.mp4", "video/mp4").error_text(),
            why("CreateMultipartUpload", "InitiateMultipartUploadResult"));
  EXPECT_EQ(client->complete_multipart_upload("b", "k.mp4", "id", {{std::string("\"e\""), 1}}).error_text(),
            why("CompleteMultipartUpload", "CompleteMultipartUploadResult"));
  EXPECT_EQ(t->seen.size(), 5u * 3u);  // each operation tried three times
}

// An empty or foreign body must not pass for an empty listing. The cut row has the right root and
// a readable key, but is never closed, so what it holds can't be taken as complete. An Error
// document gives its code and message, with ? for each one absent, and a long body is quoted up to
// 200 characters.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AnswerDocuments,
    ::testing::Values(
        DocumentCase{"empty", "", " answer holds no {root} document: (empty body)"},
        DocumentCase{"html", html_page(), " answer holds no {root} document: " + html_page()},
        DocumentCase{"error", "<?xml version=\"1.0\"?><Error><Code>InternalError</Code><Message>boom</Message></Error>",
                     ": InternalError: boom"},
        DocumentCase{"error_without_text", "<Error/>", ": ?: ?"},
        DocumentCase{"other_root", "<ListAllMyBucketsResult/>",
                     " answer holds no {root} document: <ListAllMyBucketsResult/>"},
        DocumentCase{"cut", "<ListBucketResult><Contents><Key>a</Key>",
                     " answer holds no {root} document: <ListBucketResult><Contents><Key>a</Key>"},
        DocumentCase{"long", std::string(300, 'x'), " answer holds no {root} document: " + std::string(200, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerDocuments, AGoodDocumentAfterABadOneSucceeds) {
  auto [client, t] = scripted([](const HttpRequest&, int n) {
    // The empty 200 uses up one try and the second answer is used alone. Its root carries the S3
    // namespace, while other tests leave it out; both forms are accepted.
    if (n == 1) return answer(200, "");
    return answer(200, "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Contents><Key>a</Key>"
                       "</Contents></ListBucketResult>");
  });
  EXPECT_EQ(*list_bucket_keys(*client, "b", ""), (std::vector<std::string>{"a"}));
  EXPECT_EQ(t->seen.size(), 2u);
}

// Keys whose segments could step up out of the bucket are refused before a
// request is built; the path that is sent is the one that was signed.
TEST(ClientRequests, DotSegmentsNeverLeaveTheClient) {
  auto [client, t] = scripted([](const HttpRequest&, int) { return answer(200); });
  // Besides . and .. segments, empty ones are refused: a//k.jpg has one in the middle, and a/ has
  // one at the end.
  for (const char* key : {"../other/k.jpg", "a/../../other/k.jpg", "./k.jpg", "a//k.jpg", "a/.", "a/"}) {
    auto r = client->put_object("b", key, "image/jpeg", "x");
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error_text(), std::string("invalid object key: ") + key);
    // The size lookup has no error text to give, so a refused key looks the same as a missing
    // object.
    EXPECT_EQ(head_object_size(*client, "b", key), std::nullopt);
  }
  EXPECT_TRUE(t->seen.empty());
}

// The script serves three pages: the first hands out t1, the page for t1 hands out t2, and the
// last has no token, which ends the listing. The middle page holds one entry with a size but no
// key.
TEST(ClientListing, FollowsTokensSkipsKeylessAndStopsOnARepeat) {
  auto [client, t] = scripted([](const HttpRequest& r, int) {
    if (r.url.find("continuation-token=t2") != std::string::npos)
      return answer(200, "<ListBucketResult><Contents><Key>p/c</Key></Contents></ListBucketResult>");
    if (r.url.find("continuation-token=t1") != std::string::npos)
      return answer(200,
                    "<ListBucketResult><Contents><Size>4</Size></Contents><NextContinuationToken>t2"
                    "</NextContinuationToken></ListBucketResult>");
    return answer(
        200,
        "<ListBucketResult><Contents><Key>p/a</Key><Size>1</Size></Contents><Contents><Key>p/b</Key>"
        "<Size>2</Size></Contents><NextContinuationToken>t1</NextContinuationToken></ListBucketResult>");
  });
  EXPECT_EQ(*list_bucket_keys(*client, "b", ""), (std::vector<std::string>{"p/a", "p/b", "p/c"}));
  EXPECT_EQ(t->seen[0], "GET http://127.0.0.1:9/b?list-type=2");
  auto objs = *list_bucket_objects(*client, "b", "p/");
  // An entry without a Size is kept with 0 bytes, while one without a Key is dropped, as it can't
  // be addressed.
  EXPECT_EQ(objs, (std::vector<KeySize>{{"p/a", 1}, {"p/b", 2}, {"p/c", 0}}));
  // The first listing took requests 0 to 2, so index 3 opens the second one. The slash in the
  // prefix is escaped as %2F because it is a query value; an empty prefix is left out of the URL
  // altogether.
  EXPECT_EQ(t->seen[3], "GET http://127.0.0.1:9/b?list-type=2&prefix=p%2F");
  auto stats = *get_bucket_stats(*client, "b", "");
  // The totals do count the entry without a key: 4 objects and 1 + 2 + 4 + 0 = 7 bytes, where the
  // key listing gives 3.
  EXPECT_EQ(stats.objects, 4u);
  EXPECT_EQ(stats.bytes, 7u);

  // Every page returns the same token. The second request shows the repeat, so the listing fails
  // after two requests instead of going round forever, and the key already read isn't returned.
  auto [looping, t2] = scripted([](const HttpRequest&, int) {
    return answer(200,
                  "<ListBucketResult><Contents><Key>a</Key></Contents><NextContinuationToken>same"
                  "</NextContinuationToken></ListBucketResult>");
  });
  auto r = list_bucket_keys(*looping, "b", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(),
            "response error: ListObjectsV2 repeated the continuation token `same`; listing stopped");
  EXPECT_EQ(t2->seen.size(), 2u);
}

// Whatever a listing page holds, the listing keeps to its prefix and its
// ceilings: a page that breaks one fails the whole listing (nothing of it is
// kept) with a text naming what was wrong, and no further page is asked for.
struct ListingCase {
  const char* name;
  std::string page;  // the Contents of every page
  bool endless;      // every page hands a fresh continuation token
  // Chooses which page ceiling applies, the one for an item or the one for an account.
  ListScope scope;
  std::string text;  // the listing's failure; "" when it succeeds
  // Counted for one listing; the test runs two and expects twice this number.
  std::size_t pages;  // pages asked for
};

std::string contents(const std::string& key) { return "<Contents><Key>" + key + "</Key><Size>1</Size></Contents>"; }

// With n up to 10 each key has 9 bytes, so many(9) holds 81 bytes and stays under the test's
// ceiling of 100.
std::string many(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += contents("acct/u/k" + std::to_string(i));
  return out;
}

class ListingBounds : public ::testing::TestWithParam<ListingCase> {};

// Runs the key listing and the totals over the same pages, since both must keep the same limits
// and give the same text.
TEST_P(ListingBounds, FailsInsteadOfTrusting) {
  const auto& c = GetParam();
  ClientOptions o = fast();
  // The ceilings are lowered so that a few small pages reach them. The page limits differ, 3 and
  // 5, so the endless rows show which one was applied.
  o.listing.item_pages = 3;
  o.listing.account_pages = 5;
  o.listing.listed_key_bytes = 100;
  auto t = std::make_unique<Scripted>([&](const HttpRequest&, int n) {
    // The call number goes on rising through both listings, so no token comes twice and the check
    // for repeated tokens can't end an endless row before the page ceiling does.
    const std::string token =
        c.endless ? "<NextContinuationToken>t" + std::to_string(n) + "</NextContinuationToken>" : "";
    return answer(200, "<ListBucketResult>" + c.page + token + "</ListBucketResult>");
  });
  auto* raw = t.get();
  auto client = *create_client(config(), o, std::move(t));
  auto keys = list_bucket_keys(*client, "b", "acct/u/", c.scope);
  auto stats = get_bucket_stats(*client, "b", "acct/u/", c.scope);
  if (c.text.empty()) {
    EXPECT_TRUE(keys) << keys.error_text();
    EXPECT_TRUE(stats) << stats.error_text();
  } else {
    EXPECT_EQ(keys.error_text(), c.text);
    EXPECT_EQ(stats.error_text(), c.text);
  }
  // Two listings of c.pages requests each: a page that breaks a rule is neither asked for again
  // nor followed by another.
  EXPECT_EQ(raw->seen.size(), 2 * c.pages);
}

// Defined above the table that uses it: globals of one source file are built in order of
// definition.
const std::string kStopped = "; listing stopped";

// Several rows break more than one limit and so fix the order of the checks. The 1001 keys also
// pass 100 bytes, but the key count is reported. The key of 7 + 1018 = 1025 bytes is reported for
// its own length, while one of 1024 is allowed and then fails on the total. acct/u2/ shows why the
// prefix ends in a slash, and acct/u/../u2 starts with the prefix, so its segments need a check of
// their own. The endless rows hold 8 bytes of keys a page and stay under the byte ceiling.
INSTANTIATE_TEST_SUITE_P(
    Table, ListingBounds,
    ::testing::Values(
        ListingCase{"own_keys", contents("acct/u/v1/a.jpg") + contents("acct/u/") + "<Contents/>", false,
                    ListScope::kItem, "", 1},
        ListingCase{"other_account", contents("acct/u/v1/a.jpg") + contents("someone-else/u/v1/original.jpg"), false,
                    ListScope::kItem,
                    "response error: ListObjectsV2 under `acct/u/` listed `someone-else/u/v1/original.jpg`, a key "
                    "outside that prefix" + kStopped, 1},
        ListingCase{"other_item", contents("acct/u2/v1/original.jpg"), false, ListScope::kItem,
                    "response error: ListObjectsV2 under `acct/u/` listed `acct/u2/v1/original.jpg`, a key outside "
                    "that prefix" + kStopped, 1},
        ListingCase{"step_up", contents("../escape"), false, ListScope::kItem,
                    "response error: ListObjectsV2 under `acct/u/` listed `../escape`, a key outside that prefix" +
                        kStopped, 1},
        ListingCase{"dot_segment", contents("acct/u/../u2/v1/original.jpg"), false, ListScope::kItem,
                    "response error: ListObjectsV2 listed `acct/u/../u2/v1/original.jpg`, a key with a `.` or `..` "
                    "segment" + kStopped, 1},
        ListingCase{"long_key", contents("acct/u/" + std::string(1018, 'x')), false, ListScope::kItem,
                    "response error: ListObjectsV2 listed a key of 1025 bytes (at most 1024): `acct/u/" +
                        std::string(57, 'x') + "…`" + kStopped, 1},
        ListingCase{"listing_bytes", contents("acct/u/" + std::string(1017, 'x')), false, ListScope::kItem,
                    "response error: the listing under `acct/u/` passed 100 bytes of keys, the most one listing may "
                    "hold" + kStopped, 1},
        ListingCase{"full_page", many(9), false, ListScope::kItem, "", 1},
        ListingCase{"over_full_page", many(1001), false, ListScope::kItem,
                    "response error: ListObjectsV2 answered 1001 keys in one page (at most 1000)" + kStopped, 1},
        ListingCase{"endless_item", contents("acct/u/a"), true, ListScope::kItem,
                    "response error: the listing under `acct/u/` passed 3 pages, the most an item's listing may take" +
                        kStopped, 3},
        ListingCase{"endless_account", contents("acct/u/a"), true, ListScope::kAccount,
                    "response error: the listing under `acct/u/` passed 5 pages, the most an account's listing may "
                    "take" + kStopped, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Small requests carry the whole-request deadline; transfers of objects and
// the completion of a multipart upload (which a service may take minutes to
// answer) do not.
TEST(ClientRequests, DeadlinesOnSmallRequestsOnly) {
  std::vector<std::pair<std::string, long long>> sent;
  std::mutex m;
  ClientOptions o = fast();
  // An unusual value, so that finding 1234 in a request proves it came from this option and not
  // from a default.
  o.transport.small_request_deadline = std::chrono::milliseconds(1234);
  auto t = std::make_unique<Scripted>([&](const HttpRequest& r, int) {
    std::lock_guard lock(m);
    sent.emplace_back(r.method, r.deadline.count());
    // Three operations use POST and are told apart by their URL. Each needs its own root element,
    // or the client would treat the answer as a failure and send the request again, adding entries
    // to the record.
    if (r.method == "POST" && r.url.find("uploads") != std::string::npos)
      return answer(200, "<InitiateMultipartUploadResult><UploadId>u</UploadId></InitiateMultipartUploadResult>");
    if (r.method == "POST" && r.url.find("delete") != std::string::npos) return answer(200, "<DeleteResult/>");
    if (r.method == "POST") return answer(200, "<CompleteMultipartUploadResult/>");
    if (r.method == "GET") return answer(200, "<ListBucketResult/>");
    // The size lookup reads this header; the other requests that get this answer need only the
    // 200.
    return answer(200, "", {{"content-length", "1"}});
  });
  auto client = *create_client(config(), o, std::move(t));
  ASSERT_TRUE(list_bucket_keys(*client, "b", ""));
  ASSERT_TRUE(delete_objects(*client, "b", {"k"}));
  ASSERT_TRUE(head_object_size(*client, "b", "k"));
  ASSERT_TRUE(client->create_multipart_upload("b", "k", "t"));
  ASSERT_TRUE(client->abort_multipart_upload("b", "k", "u"));
  ASSERT_TRUE(client->put_object("b", "k", "t", "x"));
  ASSERT_TRUE(client->upload_part("b", "k", "u", 1, "x"));
  ASSERT_TRUE(client->complete_multipart_upload("b", "k", "u", {{std::string("\"e\""), 1}}));
  // In the order of the calls above. 0 means no deadline for the whole request: that holds for the
  // object, the part and the completion.
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, long long>>{{"GET", 1234},
                                                                   {"POST", 1234},
                                                                   {"HEAD", 1234},
                                                                   {"POST", 1234},
                                                                   {"DELETE", 1234},
                                                                   {"PUT", 0},
                                                                   {"PUT", 0},
                                                                   {"POST", 0}}));
}

// A bucket name that could not stay one path segment: no client, no request.
TEST(ClientRequests, BucketNamesThatBreakThePathAreRefused) {
  auto c = config();
  c.bucket = "own/../other";
  // The bucket of the configuration is checked when the client is made, before any request exists.
  auto client = create_client(c, fast(), std::make_unique<Scripted>([](const HttpRequest&, int) { return answer(200); }));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error_text(), "invalid bucket name: own/../other");
  auto [fine, t] = scripted([](const HttpRequest&, int) { return answer(200, "<ListBucketResult/>"); });
  // Operations take a bucket name of their own, so it is checked again here. In a?b the question
  // mark would start the query and cut the path short.
  EXPECT_EQ(list_bucket_keys(*fine, "a?b", "").error_text(), "invalid bucket name: a?b");
  EXPECT_TRUE(t->seen.empty());
}

TEST(ClientDelete, BatchesOfAThousandStopAtPerObjectErrors) {
  auto [client, t] = scripted([](const HttpRequest& r, int n) {
    // Each batch must carry a Content-MD5 header that matches the body actually sent. This runs
    // inside the transport, so it covers every request.
    EXPECT_NE(std::find(r.headers.begin(), r.headers.end(),
                        std::pair<std::string, std::string>("content-md5", detail::md5_base64(r.body))),
              r.headers.end());
    // The 2500 keys go out as k0 to k999, k1000 to k1999 and k2000 to k2499. The second batch
    // reports errors inside a 200 answer, so the third is never sent and the count stays at two.
    if (n == 2)
      return answer(200,
                    "<DeleteResult><Error><Key>k1500</Key><Message>Access Denied</Message></Error>"
                    "<Error><Code>X</Code></Error></DeleteResult>");
    return answer(200, "<DeleteResult/>");
  });
  std::vector<std::string> keys;
  for (int i = 0; i < 2500; ++i) keys.push_back("k" + std::to_string(i));
  auto r = delete_objects(*client, "bk", keys);
  ASSERT_FALSE(r);
  // Both errors are counted, even the one without a key, but only the first is quoted.
  EXPECT_EQ(r.error_text(), "2 objet(s) non supprimé(s) sur bk (k1500: Access Denied)");
  EXPECT_EQ(t->seen.size(), 2u);
  EXPECT_NE(t->bodies[0].find("<Quiet>true</Quiet><Object><Key>k0</Key></Object>"), std::string::npos);
  // An empty list succeeds with 0 and sends nothing, as the unchanged request count shows.
  EXPECT_EQ(*delete_objects(*client, "bk", {}), 0u);
  EXPECT_EQ(t->seen.size(), 2u);
}

TEST(ClientHead, AnyFailureIsNothing) {
  auto [client, t] = scripted([](const HttpRequest&, int n) {
    // A 404 isn't tried again, so the second answer is left for the second lookup.
    if (n == 1) return answer(404);
    return answer(200, "", {{"content-length", "42"}});
  });
  EXPECT_EQ(head_object_size(*client, "b", "k"), std::nullopt);
  EXPECT_EQ(head_object_size(*client, "b", "k"), 42u);
  EXPECT_EQ(t->seen[0], "HEAD http://127.0.0.1:9/b/k");
}

TEST(ClientRequests, PathStyleUrlsAndEmptyRegion) {
  auto t = std::make_unique<Scripted>([](const HttpRequest&, int) { return answer(200); });
  auto* raw = t.get();
  auto c = config("");
  c.endpoint = "http://h.example:8080/base";
  auto client = *create_client(c, fast(), std::move(t));
  ASSERT_TRUE(client->put_object("my-bucket", "a b/ü.jpg", "image/jpeg", ""));
  // The path of the endpoint is kept and the bucket follows it as a segment. The space and the two
  // UTF-8 bytes of ü are escaped, but the slash inside the key stays a separator.
  EXPECT_EQ(raw->seen[0], "PUT http://h.example:8080/base/my-bucket/a%20b/%C3%BC.jpg");
  EXPECT_EQ(client->region(), "");
  auto bad = config();
  bad.endpoint = "127.0.0.1:9000";  // no scheme is added
  // The client can still be made with this endpoint; the mistake comes out at the first request,
  // as a construction failure and not as a network error.
  auto r = (*create_client(bad))->put_object("b", "k", "t", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text().rfind("construction failure: invalid endpoint `127.0.0.1:9000`", 0), 0u)
      << r.error_text();
}

// A GetObject answer without a content length: the relay takes the body
// into memory and sends one PUT of what arrived, typed by the key.
class OneBody final : public detail::Transport {
 public:
  // Anything asked outside open() gets a 500, so the object's bytes can come only from the stream.
  HttpResult perform(const HttpRequest& r) override { return answer(500, r.url); }
  detail::StreamedResult open(const HttpRequest&) override {
    struct Body final : detail::BodyStream {
      int n = 0;
      // There are three outcomes: an error, a chunk, or an empty optional that marks the end. Here
      // three chunks of 1000 bytes come before the end.
      core::Result<std::optional<std::string>> next_chunk() override {
        if (n++ < 3) return std::optional<std::string>(std::string(1000, 'x'));
        return std::optional<std::string>{};
      }
    };
    // The answer has no headers at all, so the relay can't know the size before it has read
    // everything.
    return {answer(200), std::make_unique<Body>()};
  }
};

TEST(ClientRelay, BodyWithoutLengthGoesUpInOnePut) {
  auto src = *create_client(config(), fast(), std::make_unique<OneBody>());
  auto [dst, t] = scripted([](const HttpRequest&, int) { return answer(200); });
  ASSERT_TRUE(relay_object(*src, "b", *dst, "d", "k/clip.MOV"));
  ASSERT_EQ(t->seen.size(), 1u);
  EXPECT_EQ(t->seen[0], "PUT http://127.0.0.1:9/d/k/clip.MOV");
  // 3 * 1000 bytes: all chunks were joined, in one request and without a multipart upload.
  EXPECT_EQ(t->bodies[0].size(), 3000u);
}

// Real servers, started once for the suite.
class RealServers : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite. The tests share the servers and
  // whatever is stored on them, so tests on the same server use different bucket names.
  static void SetUpTestSuite() {
    s3rver_ = new test::S3Server(test::ServerKind::kS3rver);
    moto_ = new test::S3Server(test::ServerKind::kMoto);
    fault_ = new test::S3Server(test::ServerKind::kFault);
  }
  static void TearDownTestSuite() {
    delete s3rver_;
    delete moto_;
    delete fault_;
  }
  static test::S3Server* s3rver_;
  static test::S3Server* moto_;
  static test::S3Server* fault_;
};
// Static members that aren't inline need a definition outside the class.
test::S3Server* RealServers::s3rver_ = nullptr;
test::S3Server* RealServers::moto_ = nullptr;
test::S3Server* RealServers::fault_ = nullptr;

// ASSERT macros return from the function they stand in, so this must return void, and a failure
// here ends the round trip but not the calling test by itself.
void round_trip(const test::S3Server& server) {
  ASSERT_TRUE(server.create_bucket("rtrip"));
  auto client = *create_client(server.config("rtrip"));
  ASSERT_TRUE(client->put_object("rtrip", "acct/one two.jpg", "image/jpeg", "hello"));
  ASSERT_TRUE(client->put_object("rtrip", "acct/x/ü.png", "image/png", "hi"));
  ASSERT_TRUE(client->put_object("rtrip", "other.txt", "text/plain", "x"));
  EXPECT_EQ(head_object_size(*client, "rtrip", "acct/one two.jpg"), 5u);
  EXPECT_EQ(head_object_size(*client, "rtrip", "acct/missing.jpg"), std::nullopt);
  EXPECT_EQ(*list_bucket_keys(*client, "rtrip", "acct/"),
            (std::vector<std::string>{"acct/one two.jpg", "acct/x/ü.png"}));
  auto stats = *get_bucket_stats(*client, "rtrip", "");
  EXPECT_EQ(stats.objects, 3u);
  // hello, hi and x make 5 + 2 + 1 = 8 bytes; the empty prefix takes in other.txt as well.
  EXPECT_EQ(stats.bytes, 8u);
  {
    // The AWS command line tool reads the bucket independently, so a mistake the client made the
    // same way in writing and reading would still show. It also sees the stored content type,
    // which the calls above don't return.
    test::AwsCli aws(server);
    EXPECT_EQ(aws.list("rtrip"), (std::vector<std::pair<std::string, std::uint64_t>>{
                                     {"acct/one two.jpg", 5}, {"acct/x/ü.png", 2}, {"other.txt", 1}}));
    EXPECT_EQ(aws.head("rtrip", "acct/x/ü.png").value("ContentType", ""), "image/png");
  }
  EXPECT_EQ(*delete_objects(*client, "rtrip", {"acct/one two.jpg", "other.txt"}), 2u);
  EXPECT_EQ(*list_bucket_keys(*client, "rtrip", ""), (std::vector<std::string>{"acct/x/ü.png"}));
}

TEST_F(RealServers, S3rverRoundTrip) {
  VANTEL_REQUIRE(s3rver_->unavailable());
  VANTEL_REQUIRE(test::AwsCli::missing());
  round_trip(*s3rver_);
}

TEST_F(RealServers, MotoRoundTrip) {
  VANTEL_REQUIRE(moto_->unavailable());
  VANTEL_REQUIRE(test::AwsCli::missing());
  round_trip(*moto_);
}

TEST_F(RealServers, StandInAcceptsEverySignatureIncludingEmptyRegion) {
  VANTEL_REQUIRE(fault_->unavailable());
  fault_->set_faults({{"pageSize", 2}});
  auto c = fault_->config("sigs");
  c.region = "";
  auto client = *create_client(c);
  // The names hold characters that are easily escaped differently in the URL and in the signed
  // text: a space, +, =, &, ?, ~, brackets and é. The two forms must agree, or the signature
  // fails.
  for (const char* k : {"a/b c+d.jpg", "a/é=&?.png", "a/~x(1).mov", "a/z"})
    ASSERT_TRUE(client->put_object("sigs", k, content_type_for(k), "body")) << k;
  auto keys = *list_bucket_keys(*client, "sigs", "a/");
  EXPECT_EQ(keys.size(), 4u);  // two pages of two
  EXPECT_EQ(*delete_objects(*client, "sigs", keys), 4u);
  auto state = fault_->state();
  EXPECT_EQ(state["signatureFailures"], 0);

  auto wrong = fault_->config("sigs");
  wrong.secret_access_key = "not-the-secret";
  // A wrong secret gives a signature the server can't match. The count below must be exactly 1, so
  // the refused request wasn't sent again.
  auto r = (*create_client(wrong))->put_object("sigs", "k", "t", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text().rfind("Service error (HTTP 403): <?xml", 0), 0u) << r.error_text();
  EXPECT_EQ(fault_->state()["signatureFailures"], 1);
}

TEST_F(RealServers, StandInRepeatedTokenAndBodyCutShort) {
  VANTEL_REQUIRE(fault_->unavailable());
  auto client = *create_client(fault_->config("toks"), fast());
  ASSERT_TRUE(client->put_object("toks", "k1", "t", "x"));
  fault_->set_faults({{"repeatToken", true}});
  auto r = list_bucket_keys(*client, "toks", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(),
            "response error: ListObjectsV2 repeated the continuation token `same-token`; listing stopped");
  // The listing answer now breaks off before its end, which must count as a failed request and not
  // as a shorter listing.
  fault_->set_faults({{"cutBody", "list"}});
  auto cut = list_bucket_keys(*client, "toks", "");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error_text().rfind("response error: ", 0), 0u) << cut.error_text();
  const auto tries = fault_->state()["requests"].size();
  EXPECT_GE(tries, 2u);  // retried, then given up
  EXPECT_LE(tries, 4u) << fault_->state()["requests"].dump();
}

// Here the key id is unknown to the server. The client keeps the service's own error code in its
// text, so InvalidAccessKeyId can be told from a wrong secret.
TEST_F(RealServers, WrongKeyOnS3rverIsRefused) {
  VANTEL_REQUIRE(s3rver_->unavailable());
  ASSERT_TRUE(s3rver_->create_bucket("wkey"));
  auto c = s3rver_->config("wkey");
  c.access_key_id = "WRONG";
  auto r = (*create_client(c))->put_object("wkey", "k", "t", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text().rfind("Service error (HTTP 403): ", 0), 0u) << r.error_text();
  EXPECT_NE(r.error_text().find("InvalidAccessKeyId"), std::string::npos) << r.error_text();
}

}  // namespace
}  // namespace vantel::s3
