/*
 * Sends signed S3 requests and turns the answers into results or error texts. An operation fills
 * an S3Request through `request`; `Client::send` has `build` check the names, form the URL and
 * sign it, runs the transport inside a retry loop, and has `read_document` confirm that an answer
 * expected to be XML is the right document. `get_object` runs its own loop, because it hands back
 * an open body rather than a finished answer. The three listing functions share one paging loop,
 * `for_each_listed`, which feeds a callback and enforces the client's ceilings. The process-wide
 * default options sit behind a mutex and are handed out as copies.
 */
#include "s3/client.hpp"

#include <curl/curl.h>
#include <glib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "core/log.hpp"
#include "s3/keys.hpp"
#include "s3/sigv4.hpp"

namespace vantel::s3 {

using detail::HttpRequest;
using detail::HttpResult;
using detail::Pairs;
using detail::S3Request;

namespace {

// A time limit in milliseconds from the environment, when set.
std::optional<std::chrono::milliseconds> env_ms(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  long long n = 0;
  // The whole value has to be a positive plain number: "1500" gives 1500 ms, while "15s" stops at
  // the `s` and counts as not set, as do "0", a negative number and one that overflows.
  const auto [p, ec] = std::from_chars(v, v + std::strlen(v), n);
  if (ec != std::errc() || *p != '\0' || n <= 0) return std::nullopt;
  return std::chrono::milliseconds(n);
}

ClientOptions initial_options() {
  ClientOptions o;
  if (auto ms = env_ms("VANTEL2_TEST_S3_DEADLINE_MS")) o.transport.small_request_deadline = *ms;
  if (auto ms = env_ms("VANTEL2_TEST_S3_LOW_SPEED_MS")) o.transport.low_speed_window = *ms;
  return o;
}

// Guards `g_options`, which may be replaced while other threads start clients.
std::mutex g_options_mutex;
// Filled during static initialisation, so a change to the environment after start-up has no effect
// on it.
ClientOptions g_options = initial_options();

// In bytes, and inclusive: a body of 65536 bytes is still hashed into the signature, one of 65537
// is not.
constexpr std::size_t kSignedBodyLimit = 64 * 1024;  // larger bodies go unsigned

// The scheme, authority and base path of an endpoint, without changing it.
struct Endpoint {
  std::string origin;  // "http://127.0.0.1:9000"
  std::string host;    // the Host header: "127.0.0.1:9000"
  std::string path;    // "" or "/base/"
};

core::Result<Endpoint> parse_endpoint(const std::string& endpoint) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return core::fail("construction failure: no URL parser");
  // With no flags libcurl does not guess a scheme, so an endpoint without one is refused here
  // rather than read as http.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, endpoint.c_str(), 0);
  if (rc != CURLUE_OK)
    return core::fail("construction failure: invalid endpoint `" + endpoint + "`: " + curl_url_strerror(rc));
  // A part the URL lacks comes back as an empty string, which the port test below relies on.
  // libcurl allocates the text, hence the copy and `curl_free`.
  auto part = [&](CURLUPart p) -> std::string {
    char* s = nullptr;
    if (curl_url_get(u.get(), p, &s, 0) != CURLUE_OK || s == nullptr) return {};
    std::string out(s);
    curl_free(s);
    return out;
  };
  Endpoint e;
  const std::string scheme = part(CURLUPART_SCHEME);
  const std::string host = part(CURLUPART_HOST);
  const std::string port = part(CURLUPART_PORT);
  // The port appears only when the endpoint spells it out. The Host header is signed, so this same
  // text has to serve for both the URL and the signature.
  e.host = port.empty() ? host : host + ":" + port;
  e.origin = scheme + "://" + e.host;
  e.path = part(CURLUPART_PATH);
  // Ends the path with a slash in every case, so that `build` can append the bucket directly:
  // "/base" becomes "/base/", and a bare host gives "/".
  if (e.path.empty() || e.path.back() != '/') e.path += '/';
  return e;
}

// An empty key means a request on the bucket itself, such as a listing or a batch delete; `build`
// then leaves the key out of the path.
S3Request request(std::string method, std::string_view bucket, std::string_view key) {
  S3Request r;
  r.method = std::move(method);
  r.bucket = bucket;
  r.key = key;
  return r;
}

// The length is passed explicitly because the view need not end in a zero byte. GLib also rejects
// a zero byte inside the given length, so text holding one counts as not UTF-8.
bool is_utf8(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// An element's name without its namespace prefix ("s3:Error" → "Error").
std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// What a failure text quotes of a body it could not read: its first 200
// bytes, as UTF-8.
std::string body_excerpt(std::string_view body) {
  if (body.empty()) return "(empty body)";
  constexpr std::size_t kExcerpt = 200;
  const std::string_view cut = body.substr(0, kExcerpt);
  if (!is_utf8(cut)) {
    // A character cut in two at the end is not a reason to hide the text.
    const char* end = nullptr;
    g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), &end);
    // A UTF-8 character has at most 4 bytes, so a cut leaves at most 3 stray ones. If 199 of 200
    // bytes are valid, the single lead byte left over is dropped and the text shown; if 150 are
    // valid, 50 remain and the body is reported as not UTF-8.
    if (end == nullptr || cut.size() - static_cast<std::size_t>(end - cut.data()) > 3) return "(non-utf8 body)";
    return std::string(cut.substr(0, static_cast<std::size_t>(end - cut.data())));
  }
  return std::string(cut);
}

// An absent child gives an empty string, not an error, since pugixml lets a null node be read.
std::string xml_text(const pugi::xml_node& n, const char* child) { return n.child(child).text().as_string(); }

}  // namespace

void set_default_client_options(const ClientOptions& options) {
  std::lock_guard lock(g_options_mutex);
  g_options = options;
}

ClientOptions default_client_options() {
  // The lock covers the copy into the return value, so a caller never sees options half replaced
  // by `set_default_client_options`.
  std::lock_guard lock(g_options_mutex);
  return g_options;
}

std::string detail::format_error(const HttpResult& r) {
  // Without an HTTP answer there is no status or body to quote, only the text in `failure`.
  if (!r.answered()) return r.failure;
  return "Service error (HTTP " + std::to_string(r.status) +
         "): " + (is_utf8(r.body) ? r.body : std::string("(non-utf8 body)"));
}

core::Result<void> detail::read_document(const HttpResult& r, std::string_view operation, std::string_view root,
                                         pugi::xml_document& doc) {
  const std::string head = "Service error (HTTP " + std::to_string(r.status) + "): " + std::string(operation);
  auto not_the_document = [&] {
    return core::fail(head + " answer holds no " + std::string(root) + " document: " + body_excerpt(r.body));
  };
  // The caller may pass the same document for several tries, so whatever an earlier answer left is
  // dropped first. `load_buffer` parses its own copy of the bytes, and the document therefore does
  // not depend on `r.body` afterwards.
  doc.reset();
  if (r.body.empty() || !doc.load_buffer(r.body.data(), r.body.size())) return not_the_document();
  const pugi::xml_node element = doc.document_element();
  // S3 can report a failure inside a 200 answer, notably when completing a multipart upload, so an
  // Error root is a failure whatever the status. An absent Code or Message is shown as "?".
  if (local_name(element) == "Error") {
    const auto code = element.child("Code"), message = element.child("Message");
    return core::fail(head + ": " + (code ? code.text().get() : "?") + ": " + (message ? message.text().get() : "?"));
  }
  // moto_server names its completion answer CompleteMultipartUploadResponse.
  const bool alias = root == "CompleteMultipartUploadResult" && local_name(element) == "CompleteMultipartUploadResponse";
  if (local_name(element) != root && !alias) return not_the_document();
  return {};
}

Client::Client(const S3Config& config, const ClientOptions& options,
               std::unique_ptr<detail::Transport> transport)
    : endpoint_(config.endpoint),
      region_(config.region),
      access_key_id_(config.access_key_id),
      secret_access_key_(config.secret_access_key),
      options_(options),
      transport_(std::move(transport)) {}

// `OPENSSL_cleanse` rather than `memset`: the compiler may drop a plain write to memory that is
// about to be freed.
Client::~Client() { OPENSSL_cleanse(secret_access_key_.data(), secret_access_key_.size()); }

core::Result<HttpRequest> Client::build(const S3Request& r, std::string& url) const {
  // The path goes out exactly as signed (no `..` squashed by the transport),
  // the bucket is one path segment and a key never steps out of it.
  VT_CHECK(check_bucket_name(r.bucket));
  // An empty key marks a bucket-level request and skips the check; the path then ends with the
  // bucket.
  if (!r.key.empty()) VT_CHECK(check_key_segments(r.key));
  VT_TRY(const Endpoint e, parse_endpoint(endpoint_));
  std::string path = e.path + detail::uri_encode(r.bucket, false);
  if (!r.key.empty()) path += "/" + detail::uri_encode(r.key, true);
  const std::string query = detail::canonical_query(r.query);
  url = e.origin + path + (query.empty() ? "" : "?" + query);

  // File slices go unsigned whatever their size, so a file is not read here just to hash it. An
  // empty body counts as small and is signed with the hash of no bytes.
  const bool small_bytes = !r.file && r.body.size() <= kSignedBodyLimit;
  const std::string payload_hash = small_bytes ? detail::sha256_hex(r.body) : "UNSIGNED-PAYLOAD";

  detail::SigningInput in;
  in.method = r.method;
  in.canonical_uri = path;
  in.query = r.query;
  in.payload_hash = payload_hash;
  // The time is taken once and used for both the signature and the x-amz-date header; two readings
  // could fall in different seconds and the service would reject the signature.
  in.amz_date = detail::amz_date_now();
  in.region = region_;
  in.headers = r.headers;
  in.headers.emplace_back("host", e.host);
  in.headers.emplace_back("x-amz-content-sha256", payload_hash);
  in.headers.emplace_back("x-amz-date", in.amz_date);
  // Signing comes after the host, hash and date headers are added, because the signature covers
  // them, and before `in.headers` is moved out below. Only the authorization header, which carries
  // the signature, is added later.
  const auto sig = detail::sign_v4(in, access_key_id_, secret_access_key_);

  HttpRequest h;
  h.method = r.method;
  h.url = url;
  h.headers = std::move(in.headers);
  h.headers.emplace_back("authorization", sig.authorization);
  h.body = r.body;
  h.file = r.file;
  // Only requests marked `small` get the short deadline. An object or part upload is left without
  // it, as its duration depends on its size.
  if (r.small) h.deadline = options_.transport.small_request_deadline;
  return h;
}

core::Result<HttpResult> Client::send(const S3Request& r, pugi::xml_document* document) const {
  std::string url;
  // Built once before the loop, so that a refused bucket, key or endpoint fails here with no
  // request sent. Inside the loop `h` is only the fallback should a rebuild fail.
  VT_TRY(const HttpRequest h, build(r, url));
  // `read_document` needs somewhere to parse even when the caller wants only the verdict, as
  // `complete_multipart_upload` does.
  pugi::xml_document scratch;
  pugi::xml_document& doc = document != nullptr ? *document : scratch;
  auto success = [](const HttpResult& res) { return res.answered() && res.status >= 200 && res.status < 300; };
  // A 2xx answer that is not the operation's document: the service (or
  // something in front of it) failed without saying so in the status.
  auto unreadable = [&](const HttpResult& res) {
    return !r.document.empty() && !detail::read_document(res, r.operation, r.document, doc);
  };
  HttpResult result = detail::with_retries(
      options_.retry,
      [&] {
        // Signed afresh on each try, so a late retry keeps a valid date.
        std::string u;
        auto again = build(r, u);
        return transport_->perform(again ? *again : h);
      },
      [&](const HttpResult& res) {
        // A 2xx answer is tried again only when its document cannot be read, another answer only
        // when it is transient; in both cases the request must be replayable, since the first try
        // may already have taken effect.
        if (success(res)) return r.replayable && unreadable(res);
        return r.replayable && detail::is_transient(res);
      });
  if (!success(result)) return core::fail(detail::format_error(result));
  // Reads the final answer again: the loop skips its own check for a request that is not
  // replayable, and a document still wrong after the last try has to become an error despite its
  // 2xx status. On success this leaves the caller's `document` filled.
  if (!r.document.empty()) VT_CHECK(detail::read_document(result, r.operation, r.document, doc));
  return result;
}

core::Result<GetObjectOutput> Client::get_object(std::string_view bucket, std::string_view key) const {
  S3Request r = request("GET", bucket, key);
  // Lives outside the loop because the retry test and the code after it need the open body, which
  // the returned `head` does not carry.
  detail::StreamedResult opened;
  detail::with_retries(
      options_.retry,
      [&] {
        std::string url;
        auto h = build(r, url);
        if (!h) {
          // A refused bucket, key or endpoint is shaped like a failed request with no body, so it
          // leaves through the same error return as a transport failure and keeps the text from
          // `build`.
          HttpResult fail;
          fail.code = CURLE_URL_MALFORMAT;
          fail.failure = h.error_text();
          opened = {fail, nullptr};
          return fail;
        }
        opened = transport_->open(*h);
        return opened.head;
      },
      [&](const HttpResult& res) { return !opened.body && detail::is_transient(res); });
  // An open body, not the status, is the sign of success here; once there is one, the loop does
  // not try again either.
  if (!opened.body) return core::fail(detail::format_error(opened.head));
  GetObjectOutput out;
  if (auto len = opened.head.header("content-length")) {
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
    // The length is only a help to the caller: a missing or unreadable header does not fail the
    // download.
    if (ec == std::errc()) out.content_length = n;
  }
  out.body = std::move(opened.body);
  return out;
}

core::Result<void> Client::put_object(std::string_view bucket, std::string_view key,
                                      std::string_view content_type, std::string_view body) const {
  S3Request r = request("PUT", bucket, key);
  r.headers.emplace_back("content-type", std::string(content_type));
  r.body = body;
  VT_TRY(auto res, send(r));
  (void)res;
  return {};
}

core::Result<void> Client::put_object_file(std::string_view bucket, std::string_view key,
                                           std::string_view content_type,
                                           const detail::FileSlice& file) const {
  S3Request r = request("PUT", bucket, key);
  r.headers.emplace_back("content-type", std::string(content_type));
  // Setting `file` in place of `body` makes `build` send the payload unsigned.
  r.file = file;
  VT_TRY(auto res, send(r));
  (void)res;
  return {};
}

core::Result<std::string> Client::create_multipart_upload(std::string_view bucket, std::string_view key,
                                                          std::string_view content_type) const {
  S3Request r = request("POST", bucket, key);
  r.query.emplace_back("uploads", "");
  r.headers.emplace_back("content-type", std::string(content_type));
  r.operation = "CreateMultipartUpload";
  // Naming the expected root makes `send` refuse a 2xx answer that is some other document, so the
  // upload id is read only from the real one.
  r.document = "InitiateMultipartUploadResult";
  r.small = true;
  pugi::xml_document doc;
  VT_TRY(auto res, send(r, &doc));
  (void)res;
  return xml_text(doc.document_element(), "UploadId");
}

core::Result<std::optional<std::string>> Client::upload_part(std::string_view bucket, std::string_view key,
                                                             std::string_view upload_id, std::int32_t number,
                                                             std::string_view body) const {
  S3Request r = request("PUT", bucket, key);
  r.query.emplace_back("partNumber", std::to_string(number));
  r.query.emplace_back("uploadId", std::string(upload_id));
  r.body = body;
  VT_TRY(auto res, send(r));
  // The caller keeps this tag with the part number for `complete_multipart_upload`; it is empty
  // when the service sent no such header.
  return res.header("etag");
}

core::Result<void> Client::complete_multipart_upload(std::string_view bucket, std::string_view key,
                                                     std::string_view upload_id,
                                                     const std::vector<CompletedPart>& parts) const {
  pugi::xml_document doc;
  auto root = doc.append_child("CompleteMultipartUpload");
  root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  // Parts are written in the order given. S3 expects ascending part numbers, so the caller must
  // sort parts that finished out of order.
  for (const auto& p : parts) {
    auto part = root.append_child("Part");
    // A part without a tag is listed by number alone rather than with an empty ETag element.
    if (p.etag) part.append_child("ETag").text() = p.etag->c_str();
    part.append_child("PartNumber").text() = p.part_number;
  }
  std::ostringstream xml;
  doc.save(xml, "", pugi::format_raw);
  const std::string body = xml.str();
  S3Request r = request("POST", bucket, key);
  r.query.emplace_back("uploadId", std::string(upload_id));
  r.headers.emplace_back("content-type", "application/xml");
  r.body = body;
  // Not marked `small`, unlike the create and abort calls: S3 may need minutes to assemble a large
  // object, and the short deadline would cut that off. The named document matters too, as the
  // service can answer 200 and then report an Error.
  r.operation = "CompleteMultipartUpload";
  r.document = "CompleteMultipartUploadResult";
  VT_TRY(auto res, send(r));
  (void)res;
  return {};
}

core::Result<void> Client::abort_multipart_upload(std::string_view bucket, std::string_view key,
                                                  std::string_view upload_id) const {
  S3Request r = request("DELETE", bucket, key);
  r.query.emplace_back("uploadId", std::string(upload_id));
  r.small = true;
  VT_TRY(auto res, send(r));
  (void)res;
  return {};
}

core::Result<ClientPtr> create_client(const S3Config& config) {
  // Takes the defaults as they stand at this moment; a later `set_default_client_options` does not
  // reach a client already made.
  return create_client(config, default_client_options());
}

core::Result<ClientPtr> create_client(const S3Config& config, const ClientOptions& options,
                                      std::unique_ptr<detail::Transport> transport) {
  // Refused before any request: the bucket could not stay one path segment.
  VT_CHECK(check_bucket_name(config.bucket));
  // A transport passed in by the caller is used as it is; `options.transport` then configures
  // nothing here.
  if (!transport) transport = detail::make_curl_transport(options.transport);
  if (!transport) return core::fail("construction failure: no HTTP transport");
  return ClientPtr(std::make_shared<const Client>(config, options, std::move(transport)));
}

std::string content_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
  // "a/photo.JPG" gives "jpg" and image/jpeg. Without a dot the whole key is looked up, and a dot
  // in a folder name, as in "a.b/c", gives "b/c", which matches nothing and falls to the general
  // type.
  std::string ext(dot == std::string_view::npos ? key : key.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"png", "image/png"},
      {"tif", "image/tiff"},      {"tiff", "image/tiff"},     {"webp", "image/webp"},
      {"heic", "image/heic"},     {"heif", "image/heif"},     {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},       {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"},
      {"avi", "video/x-msvideo"}, {"mts", "video/mp2t"},      {"m2ts", "video/mp2t"},
      {"mpg", "video/mpeg"},      {"mpeg", "video/mpeg"},     {"webm", "video/webm"},
  };
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

// Every failure gives nullopt, so a missing object cannot be told from a refused or failed
// request, and no error is logged here.
std::optional<std::uint64_t> head_object_size(const Client& client, std::string_view bucket,
                                              std::string_view key) {
  S3Request r = request("HEAD", bucket, key);
  r.small = true;
  auto res = client.send(r);
  if (!res) return std::nullopt;
  auto len = res->header("content-length");
  if (!len) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
  // The number must fill the whole header: "12a" gives no size rather than 12.
  if (ec != std::errc() || p != len->data() + len->size()) return std::nullopt;
  return n;
}

namespace {

using Visit = std::function<void(const char* key, std::optional<std::int64_t> size)>;

std::string listing_place(std::string_view prefix) {
  return prefix.empty() ? std::string("the listing of the whole bucket")
                        : "the listing under `" + std::string(prefix) + "`";
}

// The start of a key too long to quote whole, cut on a character boundary.
std::string key_start(std::string_view key) {
  constexpr std::size_t kQuoted = 64;
  if (key.size() <= kQuoted) return std::string(key);
  // Steps back while the first byte left out continues a character. With a two-byte character at
  // bytes 63 and 64, the cut moves from 64 to 63 and the whole character is dropped.
  std::size_t cut = kQuoted;
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  return std::string(key.substr(0, cut)) + "…";
}

// Pages through ListObjectsV2 under `prefix`, calling `visit` for every
// listed object (key null when the entry has none). Whatever the service
// answers, the listing stays within the client's ceilings and names only
// keys under the prefix; anything else fails it.
core::Result<void> for_each_listed(const Client& client, std::string_view bucket, std::string_view prefix,
                                   ListScope scope, const Visit& visit) {
  const ListingLimits& limits = client.options().listing;
  const std::size_t max_pages = scope == ListScope::kItem ? limits.item_pages : limits.account_pages;
  auto stop = [](const std::string& why) { return core::fail("response error: " + why + "; listing stopped"); };
  std::optional<std::string> token;
  // Holds every token received, not just the last, so that a longer cycle such as A, B, A is
  // caught as well as an immediate repeat.
  std::set<std::string> seen;
  // Adds up over all pages, unlike the per-page count of entries, and so bounds what a caller
  // collecting the keys has to hold.
  std::uint64_t key_bytes = 0;
  for (std::size_t pages = 0;; ++pages) {
    // Tested before the request: with a limit of 3, three pages are read, and the listing fails
    // only if the third still names a next one.
    if (pages == max_pages)
      return stop(listing_place(prefix) + " passed " + std::to_string(max_pages) + " pages, the most " +
                  (scope == ListScope::kItem ? "an item's" : "an account's") + " listing may take");
    S3Request r = request("GET", bucket, {});
    r.query.emplace_back("list-type", "2");
    if (!prefix.empty()) r.query.emplace_back("prefix", std::string(prefix));
    if (token) r.query.emplace_back("continuation-token", *token);
    r.operation = "ListObjectsV2";
    r.document = "ListBucketResult";
    r.small = true;
    // Each page has its own document, and the key given to `visit` points into it. A visitor that
    // wants to keep a key must copy it before returning.
    pugi::xml_document doc;
    VT_TRY(auto res, client.send(r, &doc));
    (void)res;
    const auto root = doc.document_element();
    std::size_t entries = 0;
    // Counted before the first visit, so an oversized page is refused whole.
    for (auto c = root.child("Contents"); c; c = c.next_sibling("Contents")) ++entries;
    if (entries > limits.page_keys)
      return stop("ListObjectsV2 answered " + std::to_string(entries) + " keys in one page (at most " +
                  std::to_string(limits.page_keys) + ")");
    for (auto c = root.child("Contents"); c; c = c.next_sibling("Contents")) {
      const auto k = c.child("Key");
      if (k) {
        const std::string_view key = k.text().get();
        if (key.size() > limits.key_bytes)
          return stop("ListObjectsV2 listed a key of " + std::to_string(key.size()) + " bytes (at most " +
                      std::to_string(limits.key_bytes) + "): `" + key_start(key) + "`");
        if (!key.starts_with(prefix))
          return stop("ListObjectsV2 under `" + std::string(prefix) + "` listed `" + std::string(key) +
                      "`, a key outside that prefix");
        if (!is_under_prefix(key, prefix))
          return stop("ListObjectsV2 listed `" + std::string(key) + "`, a key with a `.` or `..` segment");
        key_bytes += key.size();
        if (key_bytes > limits.listed_key_bytes)
          return stop(listing_place(prefix) + " passed " + std::to_string(limits.listed_key_bytes) +
                      " bytes of keys, the most one listing may hold");
      }
      std::optional<std::int64_t> size;
      if (const auto s = c.child("Size")) size = s.text().as_llong();
      // Entries are handed over as they are checked, so a listing that fails later has already
      // visited some. The callers below return the error and drop what they gathered.
      visit(k ? k.text().get() : nullptr, size);
    }
    const auto next = root.child("NextContinuationToken");
    // A page without a token is the last one; this is the loop's only successful exit.
    if (!next) return {};
    std::string t = next.text().get();
    if (!seen.insert(t).second) return stop("ListObjectsV2 repeated the continuation token `" + t + "`");
    token = std::move(t);
  }
}

}  // namespace

core::Result<std::vector<std::string>> list_bucket_keys(const Client& client, std::string_view bucket,
                                                        std::string_view prefix, ListScope scope) {
  std::vector<std::string> keys;
  auto r = for_each_listed(client, bucket, prefix, scope, [&](const char* key, std::optional<std::int64_t>) {
    // Entries without a key are skipped, as there is nothing to name; `get_bucket_stats` still
    // counts them.
    if (key != nullptr) keys.emplace_back(key);
  });
  if (!r) {
    core::s3_log().error("[list_bucket_keys] {}", r.error_text());
    return r.error();
  }
  return keys;
}

core::Result<std::vector<KeySize>> list_bucket_objects(const Client& client, std::string_view bucket,
                                                       std::string_view prefix, ListScope scope) {
  std::vector<KeySize> out;
  auto r = for_each_listed(client, bucket, prefix, scope, [&](const char* key, std::optional<std::int64_t> size) {
    // An entry without a size is kept and reported as 0 bytes.
    if (key != nullptr) out.emplace_back(key, size.value_or(0));
  });
  if (!r) {
    core::s3_log().error("[list_bucket_objects] {}", r.error_text());
    return r.error();
  }
  return out;
}

core::Result<BucketStats> get_bucket_stats(const Client& client, std::string_view bucket,
                                           std::string_view prefix, ListScope scope) {
  BucketStats stats;
  auto r = for_each_listed(client, bucket, prefix, scope, [&](const char*, std::optional<std::int64_t> size) {
    ++stats.objects;
    if (size) stats.bytes += static_cast<std::uint64_t>(*size);
  });
  if (!r) {
    core::s3_log().error("[get_bucket_stats] {}", r.error_text());
    return r.error();
  }
  return stats;
}

core::Result<std::uint64_t> delete_objects(const Client& client, std::string_view bucket,
                                           const std::vector<std::string>& keys) {
  // S3 takes at most 1000 keys in one DeleteObjects call. 2500 keys make batches of 1000, 1000 and
  // 500; an empty list sends nothing and answers 0.
  constexpr std::size_t kBatch = 1000;
  std::uint64_t deleted = 0;
  for (std::size_t start = 0; start < keys.size(); start += kBatch) {
    const std::size_t end = std::min(keys.size(), start + kBatch);
    pugi::xml_document doc;
    auto root = doc.append_child("Delete");
    root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
    // In quiet mode the service names only the keys it could not delete, so an answer without
    // Error entries means the whole batch went through.
    root.append_child("Quiet").text() = "true";
    for (std::size_t i = start; i < end; ++i)
      root.append_child("Object").append_child("Key").text() = keys[i].c_str();
    std::ostringstream xml;
    doc.save(xml, "", pugi::format_raw);
    const std::string body = xml.str();

    S3Request r = request("POST", bucket, {});
    r.query.emplace_back("delete", "");
    // S3 wants a digest with this call, and it must match the bytes sent, which is why the XML is
    // turned into `body` once and used for both.
    r.headers.emplace_back("content-md5", detail::md5_base64(body));
    r.headers.emplace_back("content-type", "application/xml");
    r.body = body;
    r.operation = "DeleteObjects";
    r.document = "DeleteResult";
    r.small = true;
    pugi::xml_document answer;
    auto res = client.send(r, &answer);
    if (!res) {
      core::s3_log().error("[delete_objects] {}", res.error_text());
      // Batches run one after another and are not undone: if the third fails, the keys of the
      // first two stay deleted although the caller gets only the error.
      return res.error();
    }
    std::size_t errors = 0;
    std::string first;
    // These are failures of single keys inside a DeleteResult; an answer whose root is Error was
    // already turned into a failure by `send`. The first is kept as the example in the message,
    // the rest only counted.
    for (auto e = answer.document_element().child("Error"); e; e = e.next_sibling("Error")) {
      if (errors++ == 0) {
        const auto k = e.child("Key");
        const auto m = e.child("Message");
        first = std::string(k ? k.text().get() : "?") + ": " + (m ? m.text().get() : "?");
      }
    }
    if (errors > 0) {
      const std::string text = std::to_string(errors) + " objet(s) non supprimé(s) sur " +
                               std::string(bucket) + " (" + first + ")";
      core::s3_log().error("[delete_objects] {}", text);
      return core::fail(text);
    }
    deleted += end - start;
  }
  return deleted;
}

}  // namespace vantel::s3
