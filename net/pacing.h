#pragma once
// Politeness towards servers during one run: the least time between the
// starts of two requests to one host, and the waits a server asks for with
// Retry-After on a 429 or 503. Every wait goes through the blocking hook, so
// a Cancel ends it at once.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orv {

// The longest Retry-After wait that is waited out; a longer one fails the fetch.
inline constexpr int64_t kMaxRetryAfterSeconds = 120;

struct HostPace {
  int32_t delay_ms = -1;  // -1: the pacer's own delay
  bool started = false;
  std::chrono::steady_clock::time_point last_start{};
};

// The lock of a pacer that several threads share. A pacer copied or
// assigned gets a lock of its own.
struct PacerLock {
  mutable std::mutex mutex;
  PacerLock() = default;
  PacerLock(const PacerLock&) {}
  PacerLock& operator=(const PacerLock&) { return *this; }
};

// Safe to share between threads through the functions below: a host's delay
// holds between the requests of every thread.
struct HostPacer {
  int32_t delay_ms = 0;      // between the starts of two requests to one host
  bool retry_after = false;  // wait and ask again when a 429 or 503 says how long
  std::map<std::string, HostPace> hosts;  // by host name in lower case
  PacerLock lock;            // guards `hosts`
};

// Raises the delay for `host` to `delay_ms` when that is longer than the one
// it has (a Crawl-delay of its robots.txt).
void PacerRaiseDelay(HostPacer& pacer, std::string_view host, int32_t delay_ms);
// The delay that applies to `host` now.
int32_t PacerDelay(const HostPacer& pacer, std::string_view host);
// Waits until `host` may get its next request and notes that it starts now;
// false when the wait was cancelled (nothing is noted then).
bool PacerBeforeRequest(HostPacer& pacer, std::string_view host);

// The wait a Retry-After value asks for, in seconds from `now` (seconds since
// 1970, UTC): delta seconds or an HTTP date (RFC 1123, RFC 850 or asctime
// form; a date already past gives 0). -1 when the value is neither.
int64_t RetryAfterSeconds(std::string_view value, int64_t now);
// An HTTP date as seconds since 1970 (UTC); false when it is none.
bool HttpParseDate(std::string_view text, int64_t* seconds);

}  // namespace orv
