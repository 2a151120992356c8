#pragma once
// robots.txt during a run: fetched once per scheme, host and port when a link
// there is first tested (never stored in the copy), kept for the run, and
// asked for every link the copy would fetch.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "crawl/link_decision.h"
#include "crawl/robots.h"
#include "model/preferences.h"
#include "net/connection_pool.h"
#include "net/pacing.h"
#include "net/tls.h"
#include "net/transfer_status.h"

namespace orv {

struct RunContext;  // see crawl/run_context.h

// Where a robots.txt is fetched from and how: the run's connection
// preferences, its pacer (may be null) and the progress callback (may be
// null) with the status record's user data for it.
struct RobotsFetcher {
  const Preferences* prefs = nullptr;
  HostPacer* pacer = nullptr;
  TransferStatusCallback callback = nullptr;
  void* user = nullptr;
  TlsClientHandle tls;  // the run's TLS settings and sessions; empty: defaults
  // The run's kept-alive connections (HTTP/1.1); none: HTTP/1.0, a connection
  // of its own.
  ConnectionPool* pool = nullptr;
};

struct RobotsCache {
  std::map<std::string, RobotsRules> by_origin;  // by RobotsOrigin
  std::set<std::string> skipped;                 // addresses refused so far
  // The origin asked for last, by the bytes of the address up to its path
  // (`last_prefix`; empty: none yet), with its key in `by_origin` and its
  // host and port as written: most links of a page share it.
  std::string last_prefix;
  std::string last_key;
  std::string last_host_port;
};
// The rules `cache` holds for the origin of `address`, with the request
// path in *path (see RobotsOrigin); null when it holds none, or when the
// address has no origin (*has_origin false then). Nothing is fetched.
const RobotsRules* RobotsKnownRules(RobotsCache& cache, std::string_view address, std::string* path,
                                    bool* has_origin);

// The origin of an absolute address, "scheme://host:port" in lower case with
// the port always written; `path` (optional) gets the request path from "/"
// with the query and without the fragment. Empty when it is no such address.
std::string RobotsOrigin(std::string_view address, std::string* path = nullptr);
// The rules one fetch of robots.txt gives: a 2xx body is parsed, a 4xx allows
// everything, anything else (a 5xx, no answer, a body broken off) allows
// nothing.
RobotsRules RobotsFromFetch(bool fetched, int code, std::string_view body);
// The rules of the origin of `address`, fetched the first time it is asked
// for; a Crawl-delay raises the pacer's delay for the host. Null when the
// address has no origin.
const RobotsRules* RobotsRulesFor(RobotsCache& cache, const RobotsFetcher& fetcher, std::string_view address);
// True when robots.txt lets the copy fetch `address`; else false with `host`
// set to the host and port as the address writes them.
bool RobotsGateAllows(RobotsCache& cache, const RobotsFetcher& fetcher, std::string_view address,
                      std::string* host);

// The link decision's question to robots.txt during `run` (an empty one when
// the run does not use robots.txt); each refused address is counted once in
// run.SkippedRobots.
RobotsAsk RunRobotsAsk(RunContext& run);

}  // namespace orv
