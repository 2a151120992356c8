/*
 * Answers whether an address may be fetched under its origin's robots.txt, fetching that file at
 * the origin's first ask and keeping the parsed rules in RobotsCache. An ask goes from AskRobots
 * to RobotsGateAllows, which first tries the shortcut in LastOrigin; failing that, SplitOrigin
 * builds the origin's key and RulesOf finds or fetches the rules. RobotsKnownRules consults the
 * same cache but starts no fetch. The remembered last origin serves as a shortcut only while
 * by_origin still holds its key.
 */
#include "crawl/robots_gate.h"

#include <charconv>
#include <utility>

#include "base/texts.h"
#include "crawl/run_context.h"
#include "net/http.h"
#include "url/url_split.h"

namespace orv {
namespace {

void AppendLower(std::string& out, std::string_view text) {
  for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

struct Origin {
  std::string key;        // scheme://host:port, lower case
  std::string host_name;  // as written
  std::string host_port;  // as written
  std::string path;
  std::size_t prefix = 0;  // bytes of the address before its path, query or fragment
};

// The request path of what follows an address's host and port: from "/",
// with the query, without the fragment.
void RequestPath(std::string_view rest, std::string* path) {
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  // A query straight after the host still needs a root: "?q=1" becomes "/?q=1", and an empty rest
  // becomes "/".
  if (rest.empty() || rest.front() != '/') {
    path->assign("/");
    path->append(rest);
  } else {
    path->assign(rest);
  }
}

// False for anything but http or https with a host. By then some members of `out` may already be
// written, so callers must not use it after a false.
bool SplitOrigin(std::string_view address, Origin* out) {
  const std::size_t mark = address.find("://");
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view scheme_text = address.substr(0, mark);
  const bool https = EqualsNoCase(scheme_text, "https");
  if (!https && !EqualsNoCase(scheme_text, "http")) return false;
  const std::size_t host_begin = mark + 3;
  std::size_t host_end = address.find_first_of("/?#", host_begin);
  if (host_end == std::string_view::npos) host_end = address.size();
  const std::string_view host_port = address.substr(host_begin, host_end - host_begin);
  out->host_port.assign(host_port);
  int32_t port = -1;
  UrlSplitHostPort(host_port, &out->host_name, &port);
  if (out->host_name.empty()) return false;
  // With the default port filled in, an address that leaves out port 80 or 443 shares its key, and
  // so its one fetch, with one that spells it.
  if (port == -1) port = https ? 443 : 80;
  // Every ask of a link builds this key: one string, no pieces joined.
  const std::string_view scheme = https ? "https://" : "http://";
  // An int32_t needs at most 11 characters, so the conversion cannot run out of room.
  char digits[16];
  const auto [digits_end, error] = std::to_chars(digits, digits + sizeof digits, port);
  (void)error;
  std::string& key = out->key;
  key.clear();
  key.reserve(scheme.size() + out->host_name.size() + 1 + static_cast<std::size_t>(digits_end - digits));
  key.append(scheme);
  AppendLower(key, out->host_name);
  key.push_back(':');
  key.append(digits, digits_end);
  out->prefix = host_end;
  RequestPath(address.substr(host_end), &out->path);
  return true;
}

// The rules of the origin asked for last, when `address` has it: the same
// bytes before its path (the origin's key is made of those alone), the path
// then taken from the rest. Null otherwise.
const RobotsRules* LastOrigin(const RobotsCache& cache, std::string_view address, std::string* path) {
  const std::string& prefix = cache.last_prefix;
  // The comparison is by exact bytes. Another spelling of the same host, such as other letter
  // case, only misses the shortcut and goes through SplitOrigin.
  if (prefix.empty() || address.size() < prefix.size() || address.compare(0, prefix.size(), prefix) != 0) {
    return nullptr;
  }
  const std::string_view rest = address.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return nullptr;
  const auto found = cache.by_origin.find(cache.last_key);
  if (found == cache.by_origin.end()) return nullptr;
  RequestPath(rest, path);
  return &found->second;
}

// The three fields describe one origin and must change together: the prefix recognises it, the key
// finds its rules, and the host and port are what a refusal reports.
void RememberOrigin(RobotsCache& cache, std::string_view address, const Origin& origin) {
  cache.last_prefix.assign(address.substr(0, origin.prefix));
  cache.last_key = origin.key;
  cache.last_host_port = origin.host_port;
}

RobotsRules Fetch(const RobotsFetcher& fetcher, const std::string& origin) {
  HttpRequest request;
  request.address = origin + "/robots.txt";
  request.current_address = request.address;
  if (fetcher.prefs != nullptr) {
    request.user_name = fetcher.prefs->HttpUser;
    request.password = fetcher.prefs->HttpPassword;
    request.use_proxy = fetcher.prefs->UseProxy != 0;
    request.proxy_host = fetcher.prefs->ProxyAddress;
    request.proxy_port = fetcher.prefs->ProxyPort;
  }
  request.pacer = fetcher.pacer;
  // An https origin comes from a link the run fetches over TLS.
  request.https = StartsWithNoCase(origin, "https://");
  request.tls = fetcher.tls;
  request.pool = fetcher.pool;
  TransferStatus status;
  status.callback = fetcher.callback;
  status.user = fetcher.user;
  status.connect_attempts = fetcher.prefs != nullptr ? fetcher.prefs->MaxRetries : 1;
  std::string body;
  int code = 0;
  const bool fetched = HttpFetchBytes(request, status, kRobotsMaxBytes, &body, &code) == 1;
  return RobotsFromFetch(fetched, code, body);
}

bool AskRobots(void* user, std::string_view address, std::string* host) {
  RunContext& run = *static_cast<RunContext*>(user);
  if (RobotsGateAllows(run.robots, run.robots_fetcher, address, host)) return true;
  // The insert succeeds only for a new address, so a link asked for repeatedly counts once.
  if (run.robots.skipped.insert(std::string(address)).second) ++run.SkippedRobots;
  return false;
}

}  // namespace

// The result points at `run`, which must outlive it; AskRobots casts that pointer back to
// RunContext. Without use_robots no callback is set.
RobotsAsk RunRobotsAsk(RunContext& run) {
  RobotsAsk ask;
  if (run.use_robots) {
    ask.allows = &AskRobots;
    ask.user = &run;
  }
  return ask;
}

std::string RobotsOrigin(std::string_view address, std::string* path) {
  Origin origin;
  if (!SplitOrigin(address, &origin)) return std::string();
  if (path != nullptr) *path = std::move(origin.path);
  return std::move(origin.key);  // a member: returned by a copy otherwise
}

// A 200 is parsed and a failed fetch with 404 allows everything. Whatever is left, such as a 503
// or a code of 0, refuses everything.
RobotsRules RobotsFromFetch(bool fetched, int code, std::string_view body) {
  if (fetched && code / 100 == 2) return ParseRobots(body);
  if (!fetched && code / 100 == 4) return RobotsAllowAll();
  return RobotsDisallowAll();
}

namespace {

// The rules of the origin, fetched at its first ask.
const RobotsRules* RulesOf(RobotsCache& cache, const RobotsFetcher& fetcher, const Origin& origin) {
  // The outcome of a failed fetch is stored too, so later asks find it here and do not fetch
  // again.
  auto found = cache.by_origin.find(origin.key);
  if (found == cache.by_origin.end()) {
    RobotsRules rules = Fetch(fetcher, origin.key);
    if (fetcher.pacer != nullptr && rules.crawl_delay_ms > 0) {
      PacerRaiseDelay(*fetcher.pacer, origin.host_name, rules.crawl_delay_ms);
    }
    found = cache.by_origin.emplace(origin.key, std::move(rules)).first;
  }
  return &found->second;
}

}  // namespace

// May wait on a network fetch. Null means only that SplitOrigin refused the address.
const RobotsRules* RobotsRulesFor(RobotsCache& cache, const RobotsFetcher& fetcher, std::string_view address) {
  Origin origin;
  if (!SplitOrigin(address, &origin)) return nullptr;
  return RulesOf(cache, fetcher, origin);
}

// Null has two meanings, told apart by `has_origin`: true when the origin's rules are not in the
// cache yet, false when the address has no http or https origin. Both out pointers must be valid.
const RobotsRules* RobotsKnownRules(RobotsCache& cache, std::string_view address, std::string* path,
                                    bool* has_origin) {
  *has_origin = true;
  if (const RobotsRules* rules = LastOrigin(cache, address, path)) return rules;
  Origin origin;
  if (!SplitOrigin(address, &origin)) {
    *has_origin = false;
    return nullptr;
  }
  const auto found = cache.by_origin.find(origin.key);
  if (found == cache.by_origin.end()) return nullptr;
  RememberOrigin(cache, address, origin);
  *path = std::move(origin.path);
  return &found->second;
}

// `host` may be null and is written only on a refusal.
bool RobotsGateAllows(RobotsCache& cache, const RobotsFetcher& fetcher, std::string_view address,
                      std::string* host) {
  std::string path;
  if (const RobotsRules* rules = LastOrigin(cache, address, &path)) {
    if (RobotsAllows(*rules, path)) return true;
    if (host != nullptr) *host = cache.last_host_port;
    return false;
  }
  Origin origin;
  if (!SplitOrigin(address, &origin)) return true;  // nothing the copy would fetch over HTTP
  const RobotsRules* rules = RulesOf(cache, fetcher, origin);
  // Done after RulesOf, so the key is already in by_origin when LastOrigin next looks for it.
  if (rules != nullptr) RememberOrigin(cache, address, origin);
  if (rules == nullptr || RobotsAllows(*rules, origin.path)) return true;
  if (host != nullptr) *host = origin.host_port;
  return false;
}

}  // namespace orv
