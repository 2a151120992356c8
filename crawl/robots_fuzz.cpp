// Random bytes as a robots.txt: the parser must neither crash nor keep more
// than it was given, and every verdict must come back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crawl/robots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const orv::RobotsRules rules = orv::ParseRobots(bytes);
  std::size_t kept = 0;
  for (const orv::RobotsRule& rule : rules.rules) kept += rule.pattern.size();
  // Each byte grows to at most three in its escaped form.
  if (kept > 3 * size) std::abort();
  if (rules.crawl_delay_ms < -1 || rules.crawl_delay_ms > orv::kRobotsMaxDelayMs) std::abort();
  if (rules.disallow_all) std::abort();
  // The input's own lines as paths, and a few fixed ones.
  for (std::string_view path : {std::string_view("/"), std::string_view("/a/b.htm?x=1"), bytes.substr(0, 64),
                                bytes.substr(size / 2)}) {
    (void)orv::RobotsAllows(rules, path);
  }
  if (!orv::RobotsAllows(rules, "/robots.txt")) std::abort();
  return 0;
}
