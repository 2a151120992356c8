#pragma once
// robots.txt: the rules of one host for this program, read from the file's
// bytes, and the verdict for one path. Groups, Allow and Disallow with "*"
// and "$", and the longest match as RFC 9309 has them; Crawl-delay as most
// crawlers read it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The product token a group must name to be ours; "*" groups apply otherwise.
inline constexpr std::string_view kRobotsProduct = "Orvale";
// A robots.txt is read up to this many bytes; the rest is not looked at.
inline constexpr std::size_t kRobotsMaxBytes = 500 * 1024;
// A Crawl-delay raises the pause between requests to a host to at most this.
inline constexpr int32_t kRobotsMaxDelayMs = 30000;

struct RobotsRule {
  bool allow = false;
  std::string pattern;  // percent-escapes in upper case, other bytes as given
};

struct RobotsRules {
  bool disallow_all = false;       // robots.txt could not be had: nothing may be fetched
  std::vector<RobotsRule> rules;   // of the group (or groups) that apply to us
  int32_t crawl_delay_ms = -1;     // -1: the group gives none
};

// The rules for `product` in the bytes of a robots.txt (at most
// kRobotsMaxBytes of them are read). Lines that mean nothing are skipped; an
// empty or senseless file allows everything.
RobotsRules ParseRobots(std::string_view bytes, std::string_view product = kRobotsProduct);
// The rules when the host has no robots.txt (a 4xx): everything allowed.
RobotsRules RobotsAllowAll();
// The rules when robots.txt failed (a 5xx or no answer): nothing allowed.
RobotsRules RobotsDisallowAll();
// True when `path` (the request path from "/", query included) may be
// fetched: the longest matching pattern decides, Allow winning a tie; no
// match allows. "/robots.txt" itself is always allowed.
bool RobotsAllows(const RobotsRules& rules, std::string_view path);

}  // namespace orv
