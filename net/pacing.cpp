/*
 * Spaces out requests to one host and reads the waits that servers ask for. The pacing functions
 * turn the host name into a lower-case key, then work on the shared host map under the pacer's
 * mutex; PacerBeforeRequest releases it while it sleeps and checks again afterwards. The date code
 * stands apart and holds no state: small readers move a common position `at` through the text and
 * stop at the first mismatch. HttpParseDate builds on them, and RetryAfterSeconds falls back to it
 * when a value isn't all digits.
 */
#include "net/pacing.h"

#include "base/texts.h"
#include "platform/blocking_socket.h"

namespace orv {
namespace {

// Folds ASCII letters only, without regard to locale, so "A.Example" and "a.example" share one map
// entry.
std::string HostKey(std::string_view host) {
  std::string key(host);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // Days since 1 March: for 6 November the month term is (153 * 8 + 2) / 5 = 245, and with day - 1
  // the result is 250.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days. For 1994-11-06: 4 * 146097 + 144155 - 719468 = 9075.
  return era * 146097 + day_of_era - 719468;
}

int MonthNumber(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (EqualsNoCase(name, kMonths[i])) return i + 1;
  }
  return 0;
}

// Reads the digits at `at` (at least `least`, at most `most`) as a number.
bool Number(std::string_view text, std::size_t& at, std::size_t least, std::size_t most, int* out) {
  std::size_t n = 0;
  int value = 0;
  while (at + n < text.size() && n < most && text[at + n] >= '0' && text[at + n] <= '9') {
    value = value * 10 + (text[at + n] - '0');
    ++n;
  }
  // On failure neither `at` nor `*out` has changed. `most` also keeps `value` from overflowing, so
  // it must stay small.
  if (n < least) return false;
  at += n;
  *out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

bool Clock(std::string_view text, std::size_t& at, int* hour, int* minute, int* second) {
  return Number(text, at, 2, 2, hour) && Expect(text, at, ':') && Number(text, at, 2, 2, minute) &&
         Expect(text, at, ':') && Number(text, at, 2, 2, second);
}

bool Month(std::string_view text, std::size_t& at, int* month) {
  if (at + 3 > text.size()) return false;
  *month = MonthNumber(text.substr(at, 3));
  // Moves on even when the name is unknown; callers give up on false, so the position no longer
  // matters.
  at += 3;
  return *month != 0;
}

void SkipBlanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
}

// PacerDelay with the pacer's lock held.
int32_t DelayHeld(const HostPacer& pacer, const std::string& key) {
  // Uses find because the pacer is const here and a lookup must not add an entry. A host without
  // its own delay counts as -1, so the pacer's delay wins.
  const auto it = pacer.hosts.find(key);
  const int32_t own = it == pacer.hosts.end() ? -1 : it->second.delay_ms;
  return own > pacer.delay_ms ? own : pacer.delay_ms;
}

}  // namespace

void PacerRaiseDelay(HostPacer& pacer, std::string_view host, int32_t delay_ms) {
  const std::string key = HostKey(host);
  std::lock_guard<std::mutex> hold(pacer.lock.mutex);
  const int32_t now = DelayHeld(pacer, key);
  HostPace& pace = pacer.hosts[key];
  // Compared with the delay in force, not just the host's own: with a pacer delay of 100, a raise
  // to 50 leaves the entry at -1.
  if (delay_ms > now) pace.delay_ms = delay_ms;
}

int32_t PacerDelay(const HostPacer& pacer, std::string_view host) {
  const std::string key = HostKey(host);
  std::lock_guard<std::mutex> hold(pacer.lock.mutex);
  return DelayHeld(pacer, key);
}

bool PacerBeforeRequest(HostPacer& pacer, std::string_view host) {
  const std::string key = HostKey(host);
  // The wait happens outside the lock; whoever finds the host ready first
  // takes the turn, the others wait again for the next one.
  for (;;) {
    std::chrono::milliseconds::rep left = 0;
    {
      std::lock_guard<std::mutex> hold(pacer.lock.mutex);
      // Read again on every turn, so a delay raised during the wait still applies.
      const int32_t delay = DelayHeld(pacer, key);
      HostPace& pace = pacer.hosts[key];
      const auto now = std::chrono::steady_clock::now();
      const auto ready = pace.last_start + std::chrono::milliseconds(delay);
      // `last_start` means nothing until `started` is set, so a host's first request goes at once.
      if (!pace.started || delay <= 0 || now >= ready) {
        pace.started = true;
        // Noted under the same lock as the check, so two threads can't take one turn. It is noted
        // even without a delay, so that one raised later counts from this start.
        pace.last_start = now;
        return true;
      }
      // Rounded up: a wait cut short by the clock's grain would come in
      // under the delay.
      left = std::chrono::ceil<std::chrono::milliseconds>(ready - now).count();
    }
    if (!SockPause(static_cast<int>(left))) return false;
  }
}

bool HttpParseDate(std::string_view text, int64_t* seconds) {
  text = TrimBlanks(text);
  const std::size_t comma = text.find(',');
  std::size_t at = 0;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // A comma marks the two forms that begin with a weekday and end in a zone. The weekday itself
  // isn't checked in any form.
  if (comma != std::string_view::npos) {
    at = comma + 1;
    SkipBlanks(text, at);
    if (!Number(text, at, 1, 2, &day)) return false;
    if (at < text.size() && text[at] == '-') {
      // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years are read
      // as within 50 years of 2000, as RFC 9110 advises.
      ++at;
      if (!Month(text, at, &month) || !Expect(text, at, '-') || !Number(text, at, 2, 4, &year)) return false;
      if (year < 100) year += year < 70 ? 2000 : 1900;
    } else {
      // RFC 1123: "Sun, 06 Nov 1994 08:49:37 GMT"
      SkipBlanks(text, at);
      if (!Month(text, at, &month)) return false;
      SkipBlanks(text, at);
      if (!Number(text, at, 4, 4, &year)) return false;
    }
    SkipBlanks(text, at);
    if (!Clock(text, at, &hour, &minute, &second)) return false;
    SkipBlanks(text, at);
    // Compares the whole remainder, so text after the zone is refused too.
    if (text.substr(at) != "GMT" && text.substr(at) != "UTC") return false;
  } else {
    // asctime: "Sun Nov  6 08:49:37 1994"
    at = 3;
    if (text.size() < 4) return false;
    SkipBlanks(text, at);
    if (!Month(text, at, &month)) return false;
    SkipBlanks(text, at);
    if (!Number(text, at, 1, 2, &day)) return false;
    SkipBlanks(text, at);
    if (!Clock(text, at, &hour, &minute, &second)) return false;
    SkipBlanks(text, at);
    if (!Number(text, at, 4, 4, &year) || at != text.size()) return false;
  }
  // Number reads no sign, so hour, minute and second need only an upper bound. Second 60 admits a
  // leap second.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

int64_t RetryAfterSeconds(std::string_view value, int64_t now) {
  value = TrimBlanks(value);
  // Must come before the digit test, which an empty value would pass and so yield 0.
  if (value.empty()) return -1;
  bool digits = true;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // Counted up to a bound that keeps the number whole; any wait that long
    // is refused all the same.
    constexpr int64_t kCountLimit = 999999999;
    int64_t seconds = 0;
    for (char c : value) {
      seconds = seconds * 10 + (c - '0');
      if (seconds > kCountLimit) return kCountLimit;
    }
    return seconds;
  }
  int64_t when = 0;
  if (!HttpParseDate(value, &when)) return -1;
  return when > now ? when - now : 0;
}

}  // namespace orv
