// The HTTP exchange under the storage client. The client signs and retries;
// a transport only moves one request and its answer, so tests can put a
// scripted one in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "s3/sigv4.hpp"

namespace vantel::s3::detail {

// A part of a local file sent as a request body (read from disk while sent,
// and read again from `offset` when the request is replayed).
struct FileSlice {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct HttpRequest {
  std::string method;  // GET, HEAD, PUT, POST, DELETE
  std::string url;
  Pairs headers;
  std::string_view body;  // held by the caller for the whole exchange
  std::optional<FileSlice> file;
  // The whole exchange must end within this (0: no deadline); set on small
  // requests only, whose answers are never long.
  std::chrono::milliseconds deadline{0};
  // An answer body held in memory larger than this fails the exchange.
  std::size_t max_body = 8 * 1024 * 1024;

  std::uint64_t body_length() const { return file ? file->length : body.size(); }
};

// The outcome of one exchange: either the service answered (`code` 0, with
// status, headers and body), or the exchange failed (`code` is the transport's
// error code and `failure` its diagnostic text).
struct HttpResult {
  int code = 0;
  std::string failure;
  long status = 0;
  Pairs headers;  // names in lower case
  std::string body;

  bool answered() const { return code == 0; }
  std::optional<std::string> header(std::string_view lower_name) const;
};

// The body of a streamed answer, read chunk by chunk; an empty optional marks
// its end. A failure of the stream is an error text.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual core::Result<std::optional<std::string>> next_chunk() = 0;
};

struct StreamedResult {
  HttpResult head;                   // status and headers; the body too when the status is not 2xx
  std::unique_ptr<BodyStream> body;  // set for a 2xx answer
};

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{5000};
  // Low-speed limit: a transfer that moves fewer than `low_speed_bytes` (both
  // ways together) within one `low_speed_window` times out, so a server that
  // trickles a byte now and then cannot hold a request open.
  std::chrono::milliseconds low_speed_window{60000};
  std::uint64_t low_speed_bytes = 1024;
  // The whole-request deadline of small requests (listing pages, deletions,
  // HEAD, multipart creation and abort).
  std::chrono::milliseconds small_request_deadline{60000};
  // Polled while a transfer runs; answering true abandons it (the exchange
  // fails with "cancelled" and is not retried).
  std::function<bool()> cancelled;
};

// Once one exchange of a transport has timed out, the destination is taken
// as gone for the rest of the command: later exchanges fail at once, without
// a request, with this code and kGaveUpText.
inline constexpr int kTimedOutCode = 28;  // CURLE_OPERATION_TIMEDOUT
inline constexpr const char* kGaveUpText =
    "timeout error: not sent, an earlier request to this destination timed out in this call";

class Transport {
 public:
  virtual ~Transport() = default;
  // Safe to call from several threads at once.
  virtual HttpResult perform(const HttpRequest& request) = 0;
  virtual StreamedResult open(const HttpRequest& request) = 0;
};

// libcurl, keeping its connections open for the life of the transport.
std::unique_ptr<Transport> make_curl_transport(const TransportOptions& options);

}  // namespace vantel::s3::detail
