// The storage client of one command: built from one destination's record,
// shared read-only by the command's tasks, dropped when the command ends.
// Requests are signed here (SigV4, path-style) and go through the retry
// function; failures come back as the error texts the page sees.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "s3/records.hpp"
#include "s3/retry.hpp"
#include "s3/transport.hpp"

namespace pugi {
class xml_document;
}

namespace vantel::s3 {

// Ceilings of one listing. A listing that reaches one fails with a text that
// says so; it is never cut short and taken as complete.
struct ListingLimits {
  std::size_t page_keys = 1000;  // entries of one page
  std::size_t key_bytes = 1024;  // bytes of one key
  std::size_t item_pages = 100;  // pages under one item's prefix (an item holds a few dozen keys)
  std::size_t account_pages = 10000;  // pages of an account's or a whole bucket's listing
  std::uint64_t listed_key_bytes = 1ULL << 30;  // bytes of every key of one listing together
};

struct ClientOptions {
  detail::TransportOptions transport;
  detail::RetryPolicy retry;
  ListingLimits listing;
};

// The options create_client() uses; tests shorten the time-outs with it. At
// start they are the defaults, with the time limits that the variables
// VANTEL2_TEST_S3_DEADLINE_MS (small requests' deadline) and
// VANTEL2_TEST_S3_LOW_SPEED_MS (the low-speed window) set, so tests of the
// driver and the window can wait for a command's own deadline.
void set_default_client_options(const ClientOptions& options);
ClientOptions default_client_options();

namespace detail {

struct S3Request {
  std::string method;
  std::string_view bucket;
  std::string_view key;  // empty for a request on the bucket
  Pairs query;
  Pairs headers;          // signed with the request
  std::string_view body;  // or `file`
  std::optional<FileSlice> file;
  // The operation's name in failure texts ("ListObjectsV2", ...).
  std::string_view operation;
  // A small request (listing page, deletion, HEAD, multipart creation or
  // abort) must end within the whole-request deadline.
  bool small = false;
  // The root element a 2xx answer's body must have ("ListBucketResult", ...);
  // empty when the body is not read. An empty, unreadable, `<Error>` or
  // other document in a 2xx answer is a failed request, retried like a 5xx.
  std::string_view document;
  // Only a body that can be sent again from its start is retried; bodies in
  // memory and file slices always can.
  bool replayable = true;
};

// "Service error (HTTP {}): {}" for an answer, else the transport's text.
std::string format_error(const HttpResult& r);

// Reads a 2xx answer's body as the document `root` of `operation`; else the
// failure text: "Service error (HTTP {status}): {operation}: {Code}: {Message}"
// for an <Error> document, "Service error (HTTP {status}): {operation} answer
// holds no {root} document: {first 200 bytes}" for anything else.
core::Result<void> read_document(const HttpResult& r, std::string_view operation, std::string_view root,
                                 pugi::xml_document& doc);

}  // namespace detail

struct GetObjectOutput {
  std::optional<std::int64_t> content_length;
  std::unique_ptr<detail::BodyStream> body;
};

struct CompletedPart {
  std::optional<std::string> etag;
  std::int32_t part_number = 0;
};

class Client {
 public:
  Client(const S3Config& config, const ClientOptions& options, std::unique_ptr<detail::Transport> transport);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One signed request, retried as the policy says; an answer outside 2xx,
  // or one without the document the request names, is a failure. When the
  // request names a document and `document` is given, it receives the
  // answer's parsed body.
  core::Result<detail::HttpResult> send(const detail::S3Request& request,
                                        pugi::xml_document* document = nullptr) const;
  // The same for a GET whose body is read as a stream (not retried once the
  // body has started).
  core::Result<GetObjectOutput> get_object(std::string_view bucket, std::string_view key) const;

  core::Result<void> put_object(std::string_view bucket, std::string_view key, std::string_view content_type,
                                std::string_view body) const;
  core::Result<void> put_object_file(std::string_view bucket, std::string_view key,
                                     std::string_view content_type, const detail::FileSlice& file) const;
  // Answers the upload id ("" when the answer names none).
  core::Result<std::string> create_multipart_upload(std::string_view bucket, std::string_view key,
                                                    std::string_view content_type) const;
  // Answers the part's entity tag, when the answer gives one.
  core::Result<std::optional<std::string>> upload_part(std::string_view bucket, std::string_view key,
                                                       std::string_view upload_id, std::int32_t number,
                                                       std::string_view body) const;
  core::Result<void> complete_multipart_upload(std::string_view bucket, std::string_view key,
                                               std::string_view upload_id,
                                               const std::vector<CompletedPart>& parts) const;
  core::Result<void> abort_multipart_upload(std::string_view bucket, std::string_view key,
                                            std::string_view upload_id) const;

  const std::string& region() const { return region_; }
  const ClientOptions& options() const { return options_; }

 private:
  struct Target;
  core::Result<detail::HttpRequest> build(const detail::S3Request& r, std::string& url_store) const;

  std::string endpoint_;
  std::string region_;
  std::string access_key_id_;
  std::string secret_access_key_;
  ClientOptions options_;
  std::unique_ptr<detail::Transport> transport_;
};

using ClientPtr = std::shared_ptr<const Client>;

// Builds a client; performs no network access, so a wrong endpoint, region
// or key shows up as the failure of the first request.
core::Result<ClientPtr> create_client(const S3Config& config);
core::Result<ClientPtr> create_client(const S3Config& config, const ClientOptions& options,
                                      std::unique_ptr<detail::Transport> transport = nullptr);

std::string content_type_for(std::string_view key);

// The stored size of one object; nothing on any failure.
std::optional<std::uint64_t> head_object_size(const Client& client, std::string_view bucket,
                                              std::string_view key);

using KeySize = std::pair<std::string, std::int64_t>;
struct BucketStats {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
};

// Which page ceiling a listing has (ListingLimits).
enum class ListScope { kItem, kAccount };

// Every key under `prefix` ("" = the whole bucket), following continuation
// tokens. The listing fails, and nothing of it is kept, when the service
// names a key that is not under the prefix (or has a `.` or `..` segment
// after it), a key longer than the limit or a page of too many entries,
// repeats a continuation token, or passes the scope's ceiling.
core::Result<std::vector<std::string>> list_bucket_keys(const Client& client, std::string_view bucket,
                                                        std::string_view prefix,
                                                        ListScope scope = ListScope::kAccount);
core::Result<std::vector<KeySize>> list_bucket_objects(const Client& client, std::string_view bucket,
                                                       std::string_view prefix,
                                                       ListScope scope = ListScope::kAccount);
core::Result<BucketStats> get_bucket_stats(const Client& client, std::string_view bucket,
                                           std::string_view prefix, ListScope scope = ListScope::kAccount);

// Deletes in quiet batches of 1,000 keys; answers the number deleted.
core::Result<std::uint64_t> delete_objects(const Client& client, std::string_view bucket,
                                           const std::vector<std::string>& keys);

}  // namespace vantel::s3
