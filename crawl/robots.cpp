#include "crawl/robots.h"

#include "base/texts.h"

namespace orv {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
}

// One spelling for patterns and paths, so that "/%7euser", "/~user" and a
// raw UTF-8 byte compare as the server would see them: escapes of unreserved
// characters are undone, other escapes get upper-case digits, and bytes that
// cannot stand in an address are escaped.
std::string Canonical(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      const unsigned char value = static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      if (IsUnreserved(value)) {
        out += static_cast<char>(value);
      } else {
        AppendEscaped(out, value);
      }
      i += 2;
    } else if (c <= 0x20 || c >= 0x7F) {
      AppendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A pattern matches from the path's first byte; "*" stands for any run of
// bytes and a final "$" ties the pattern to the path's end. Each literal
// piece is taken at its earliest place, which finds a match whenever one
// exists and keeps the work linear in the pieces.
bool PatternMatches(std::string_view pattern, std::string_view path) {
  const bool to_end = !pattern.empty() && pattern.back() == '$';
  if (to_end) pattern.remove_suffix(1);
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) {
    return to_end ? path == pattern : path.substr(0, pattern.size()) == pattern;
  }
  const std::string_view head = pattern.substr(0, star);
  if (path.substr(0, head.size()) != head) return false;
  std::size_t at = head.size();
  pattern.remove_prefix(star + 1);
  for (;;) {
    star = pattern.find('*');
    if (star == std::string_view::npos) break;
    const std::string_view piece = pattern.substr(0, star);
    pattern.remove_prefix(star + 1);
    if (piece.empty()) continue;
    const std::size_t found = path.find(piece, at);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
  }
  // What follows the last "*".
  if (!to_end) return pattern.empty() || path.find(pattern, at) != std::string_view::npos;
  return path.size() >= at + pattern.size() && path.substr(path.size() - pattern.size()) == pattern;
}

// Seconds, with an optional fraction ("10", "0.5"), as milliseconds capped
// at kRobotsMaxDelayMs; -1 when the value is no such number.
int32_t DelayMilliseconds(std::string_view value) {
  std::size_t i = 0;
  int64_t whole = 0;
  std::size_t digits = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
    if (whole < kRobotsMaxDelayMs) whole = whole * 10 + (value[i] - '0');
  }
  int64_t fraction_ms = 0;
  if (i < value.size() && value[i] == '.') {
    ++i;
    int64_t scale = 100;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
      fraction_ms += (value[i] - '0') * scale;
      scale /= 10;
    }
  }
  if (digits == 0 || i != value.size()) return -1;
  const int64_t ms = whole * 1000 + fraction_ms;
  return ms > kRobotsMaxDelayMs ? kRobotsMaxDelayMs : static_cast<int32_t>(ms);
}

// The product token at the start of a User-agent value ("Orvale/2.1" names
// "Orvale").
std::string_view ProductToken(std::string_view value) {
  std::size_t n = 0;
  while (n < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[n]);
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
    if (!ok) break;
    ++n;
  }
  return value.substr(0, n);
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The rules gathered for one kind of group ("*" or ours).
struct Gathered {
  bool seen = false;
  std::vector<RobotsRule> rules;
  int32_t crawl_delay_ms = -1;
};

}  // namespace

RobotsRules RobotsAllowAll() { return RobotsRules(); }

RobotsRules RobotsDisallowAll() {
  RobotsRules rules;
  rules.disallow_all = true;
  return rules;
}

RobotsRules ParseRobots(std::string_view bytes, std::string_view product) {
  if (bytes.size() > kRobotsMaxBytes) bytes = bytes.substr(0, kRobotsMaxBytes);
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

  Gathered ours;
  Gathered anyone;
  bool in_agent_lines = false;  // the last meaningful line named an agent
  bool group_open = false;      // a group has begun (rules before any are skipped)
  bool group_ours = false;
  bool group_anyone = false;

  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = at;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = TrimSpace(line.substr(0, colon));
    const std::string_view value = TrimSpace(line.substr(colon + 1));

    if (EqualsNoCase(key, "user-agent")) {
      if (!in_agent_lines) {
        group_ours = false;
        group_anyone = false;
      }
      in_agent_lines = true;
      group_open = true;
      if (value == "*") {
        group_anyone = true;
        anyone.seen = true;
      } else {
        const std::string_view token = ProductToken(value);
        if (!token.empty() && EqualsNoCase(token, product)) {
          group_ours = true;
          ours.seen = true;
        }
      }
      continue;
    }
    const bool allow = EqualsNoCase(key, "allow");
    const bool disallow = EqualsNoCase(key, "disallow");
    const bool delay = EqualsNoCase(key, "crawl-delay");
    if (!allow && !disallow && !delay) continue;  // Sitemap and the like belong to no group
    in_agent_lines = false;
    if (!group_open) continue;
    for (Gathered* g : {group_ours ? &ours : nullptr, group_anyone ? &anyone : nullptr}) {
      if (g == nullptr) continue;
      if (delay) {
        const int32_t ms = DelayMilliseconds(value);
        if (ms >= 0 && g->crawl_delay_ms < 0) g->crawl_delay_ms = ms;
      } else if (!value.empty()) {
        g->rules.push_back(RobotsRule{allow, Canonical(value)});
      }
    }
  }

  Gathered& chosen = ours.seen ? ours : anyone;
  RobotsRules result;
  result.rules = std::move(chosen.rules);
  result.crawl_delay_ms = chosen.crawl_delay_ms;
  return result;
}

bool RobotsAllows(const RobotsRules& rules, std::string_view path) {
  if (rules.disallow_all) return false;
  if (path == "/robots.txt") return true;
  const std::string canonical = Canonical(path);
  std::size_t best = 0;
  bool allowed = true;
  bool matched = false;
  for (const RobotsRule& rule : rules.rules) {
    const std::size_t length = rule.pattern.size();
    if (matched && length < best) continue;
    if (matched && length == best && (allowed || !rule.allow)) continue;
    if (!PatternMatches(rule.pattern, canonical)) continue;
    matched = true;
    best = length;
    allowed = rule.allow;
  }
  return allowed;
}

}  // namespace orv
