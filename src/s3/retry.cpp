#include "s3/retry.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <random>
#include <string_view>
#include <thread>

namespace vantel::s3::detail {

namespace {

// What is sent again (when the request's body can be replayed):
//
//   transport failures (no answer)
//     CURLE_COULDNT_CONNECT      connection refused or reset while connecting
//     CURLE_SEND_ERROR           connection reset while sending
//     CURLE_RECV_ERROR           connection reset while receiving
//     CURLE_GOT_NOTHING          server closed without answering
//     CURLE_PARTIAL_FILE         answer body cut short
//     CURLE_HTTP2, CURLE_HTTP2_STREAM   stream reset by the server
//   answers
//     429, 500, 502, 503, 504    throttling and server faults
//     any status whose error code is SlowDown, Throttling, RequestTimeout or
//     InternalError (also a 200 answer carrying an <Error> document)
//
// Everything else (403, 404, a bad request, a host that does not resolve, a
// TLS certificate refused) fails at once. So does a time-out (connect,
// low-speed limit or deadline): a destination that timed out gets no further
// request in the same call (the transport refuses them), so one slow server
// costs a command one time-out, not one per try, item and page.
constexpr std::array kRetriedCodes = {
    CURLE_COULDNT_CONNECT, CURLE_SEND_ERROR, CURLE_RECV_ERROR,   CURLE_GOT_NOTHING,
    CURLE_PARTIAL_FILE,    CURLE_HTTP2,      CURLE_HTTP2_STREAM,
};
constexpr std::array kRetriedStatuses = {429L, 500L, 502L, 503L, 504L};
constexpr std::array<std::string_view, 4> kRetriedErrorCodes = {"SlowDown", "Throttling", "RequestTimeout",
                                                                "InternalError"};

}  // namespace

bool is_transient(const HttpResult& r) {
  if (!r.answered())
    return std::find(kRetriedCodes.begin(), kRetriedCodes.end(), static_cast<CURLcode>(r.code)) !=
           kRetriedCodes.end();
  if (std::find(kRetriedStatuses.begin(), kRetriedStatuses.end(), r.status) != kRetriedStatuses.end())
    return true;
  for (auto code : kRetriedErrorCodes)
    if (r.body.find("<Code>" + std::string(code) + "</Code>") != std::string::npos) return true;
  return false;
}

std::chrono::milliseconds backoff(const RetryPolicy& policy, int attempt) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  auto cap = policy.base_delay * (1LL << std::min(attempt - 1, 20));
  cap = std::min<std::chrono::milliseconds>(cap, policy.max_delay);
  if (cap.count() <= 0) return std::chrono::milliseconds(0);
  std::uniform_int_distribution<long long> d(cap.count() / 2, cap.count());
  return std::chrono::milliseconds(d(rng));
}

void sleep_for(std::chrono::milliseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

}  // namespace vantel::s3::detail
