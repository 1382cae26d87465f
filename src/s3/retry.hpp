// Retries and pacing of storage requests, in one place: every request of the
// client goes through with_retries(), and is_transient() holds the one table
// of what is worth sending again.
#pragma once

#include <chrono>

#include "s3/transport.hpp"

namespace vantel::s3::detail {

struct RetryPolicy {
  int max_attempts = 3;                       // the first try included
  std::chrono::milliseconds base_delay{200};  // doubled after each try
  std::chrono::milliseconds max_delay{5000};
};

// True when the failure is passing (throttling, a server fault, a dropped
// connection) and the same request may succeed when sent again.
bool is_transient(const HttpResult& r);

// The wait before try `attempt` + 1: exponential with full jitter.
std::chrono::milliseconds backoff(const RetryPolicy& policy, int attempt);

void sleep_for(std::chrono::milliseconds d);

// Calls `attempt()` until `retry(result)` answers false or the tries are
// used up, waiting backoff() between tries; answers the last result.
template <class Attempt, class Retry>
HttpResult with_retries(const RetryPolicy& policy, Attempt&& attempt, Retry&& retry) {
  for (int n = 1;; ++n) {
    HttpResult r = attempt();
    if (n >= policy.max_attempts || !retry(r)) return r;
    sleep_for(backoff(policy, n));
  }
}

}  // namespace vantel::s3::detail
