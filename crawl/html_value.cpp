/*
 * Turns HTML attribute values into plain text and back, and locates the link in a refresh value.
 * DecodeCharRefs replaces character references and notes for each decoded byte where it came from;
 * RawOffset reads those notes, so a range found in the text can be mapped onto the raw bytes. On
 * the way out, SrcsetSafeLink comes first for a srcset link and HtmlEscapeValue last. No state is
 * kept between calls, but a DecodedValue still points into the caller's raw text.
 */
#include "crawl/html_value.h"

#include "base/texts.h"


namespace orv {
namespace {

constexpr uint32_t kReplacementCharacter = 0xFFFD;
// A numeric reference with more digits than this is no character anyone writes.
constexpr std::size_t kMaxReferenceDigits = 8;

struct NamedReference {
  std::string_view name;
  std::string_view utf8;
  bool legacy;  // read without ";" too
};

// The names that real pages put in addresses, and the few that any page uses.
constexpr NamedReference kNamedReferences[] = {
    {"amp", "&", true},        {"lt", "<", true},         {"gt", ">", true},
    {"quot", "\"", true},      {"apos", "'", false},      {"nbsp", "\xC2\xA0", false},
    {"sol", "/", false},       {"num", "#", false},       {"quest", "?", false},
    {"equals", "=", false},    {"percnt", "%", false},    {"colon", ":", false},
    {"period", ".", false},    {"comma", ",", false},     {"lowbar", "_", false},
    {"hyphen", "-", false},    {"dash", "\xE2\x80\x90", false},
    {"tilde", "~", false},     {"plus", "+", false},      {"semi", ";", false},
    {"copy", "\xC2\xA9", false}, {"reg", "\xC2\xAE", false},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Expects a hexadecimal digit, which the caller has checked. Setting bit 0x20 makes a letter lower
// case, so "D" and "d" both give 13.
uint32_t DigitValue(char c) {
  if (IsDigit(c)) return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

// The reference at raw[at] ("&" there): its length in raw and its text
// appended to `out`, or 0 (nothing appended) when it is none.
std::size_t ReadReference(std::string_view raw, std::size_t at, std::string& out) {
  std::size_t p = at + 1;
  if (p < raw.size() && raw[p] == '#') {
    ++p;
    const bool hex = p < raw.size() && (raw[p] == 'x' || raw[p] == 'X');
    if (hex) ++p;
    const std::size_t digits_begin = p;
    uint32_t value = 0;
    bool too_big = false;
    while (p < raw.size() && (hex ? IsHexDigit(raw[p]) : IsDigit(raw[p]))) {
      // Digits past the limit are still consumed, so an overlong number becomes one U+FFFD and
      // leaves no tail in the text. Eight digits fit in 32 bits even in hex (0xFFFFFFFF), so the
      // value can't overflow.
      if (p - digits_begin >= kMaxReferenceDigits) too_big = true;
      if (!too_big) value = value * (hex ? 16u : 10u) + DigitValue(raw[p]);
      ++p;
    }
    // "&#;" and "&#x;" have no digits; nothing has been appended yet, so the caller can keep them
    // as they stand.
    if (p == digits_begin) return 0;
    if (p < raw.size() && raw[p] == ';') ++p;
    if (too_big || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      value = kReplacementCharacter;
    }
    AppendUtf8(out, value);
    return p - at;
  }
  // The limit of 8 is above the longest name in the table (6), so a longer word never passes the
  // size checks below as a listed name.
  std::size_t name_end = p;
  while (name_end < raw.size() && IsAlnum(raw[name_end]) && name_end - p < 8) ++name_end;
  const std::string_view name = raw.substr(p, name_end - p);
  for (const NamedReference& ref : kNamedReferences) {
    if (name.size() < ref.name.size() || name.substr(0, ref.name.size()) != ref.name) continue;
    const std::size_t after = p + ref.name.size();
    if (after < raw.size() && raw[after] == ';') {
      if (name.size() != ref.name.size()) continue;
      out.append(ref.utf8);
      return after + 1 - at;
    }
    // Without ";" only the old names, and not where a query's next
    // parameter or a longer name goes on ("&amp=1", "&ltx").
    if (!ref.legacy || name.size() != ref.name.size()) continue;
    if (after < raw.size() && (IsAlnum(raw[after]) || raw[after] == '=')) continue;
    out.append(ref.utf8);
    return after - at;
  }
  return 0;
}

}  // namespace

DecodedValue DecodeCharRefs(std::string_view raw) {
  DecodedValue value;
  value.raw = raw;
  const std::size_t amp = raw.find('&');
  // Without "&" nothing is copied: raw_at stays empty, which tells Text() and RawOffset to use the
  // raw value itself.
  if (amp == std::string_view::npos) return value;
  std::string& text = value.decoded;
  text.reserve(raw.size());
  value.raw_at.reserve(raw.size());
  // From here on `text` and raw_at grow together, one offset for each byte. A value with "&"
  // decodes to at least one byte, so raw_at can't be empty by accident.
  text.assign(raw.substr(0, amp));
  for (uint32_t k = 0; k < amp; ++k) value.raw_at.push_back(k);
  std::size_t p = amp;
  while (p < raw.size()) {
    if (raw[p] == '&') {
      const std::size_t before = text.size();
      const std::size_t length = ReadReference(raw, p, text);
      if (length > 0) {
        // A reference may give several bytes, as "&nbsp;" gives two; they all point at its "&".
        for (std::size_t k = before; k < text.size(); ++k) value.raw_at.push_back(static_cast<uint32_t>(p));
        // Decoded text is not read again: "&amp;lt;" gives "&lt;", not "<".
        p += length;
        continue;
      }
    }
    text.push_back(raw[p]);
    value.raw_at.push_back(static_cast<uint32_t>(p));
    ++p;
  }
  return value;
}

// An end index maps to where the next raw piece starts, so a range takes in whole references: in
// "ab&#35;cd" the "#" is decoded [2, 3) and raw [2, 7).
std::size_t RawOffset(const DecodedValue& value, std::size_t index) {
  if (value.raw_at.empty()) return index < value.raw.size() ? index : value.raw.size();
  return index < value.raw_at.size() ? value.raw_at[index] : value.raw.size();
}

// A name written into a srcset: white space and a trailing comma would end
// the candidate there, so they go percent-encoded.
std::string SrcsetSafeLink(std::string_view name) {
  std::string out;
  // `end` is where the run of trailing commas starts. Commas before it stay: "a,b,," becomes
  // "a,b%2C%2C".
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] == ',') --end;
  for (std::size_t k = 0; k < name.size(); ++k) {
    const char c = name[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      out += c == ' ' ? "%20" : c == '\t' ? "%09" : c == '\n' ? "%0A" : c == '\r' ? "%0D" : "%0C";
    } else if (k >= end) {
      out += "%2C";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string HtmlEscapeValue(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // In this switch `continue` goes on to the next character, its escape being written, while
    // `break` leads to the push_back that copies the character unchanged.
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"':
        // A `quote` of 0 differs from both quote characters, so an unquoted value gets both
        // escaped.
        if (quote != '\'') {
          out += "&quot;";
          continue;
        }
        break;
      case '\'':
        if (quote != '"') {
          out += "&#39;";
          continue;
        }
        break;
      case ' ': case '\t': case '\n': case '\r': case '\f':
        if (quote == 0) {
          out += "&#" + std::to_string(static_cast<int>(c)) + ";";
          continue;
        }
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

// The result is the half-open range [begin, end) in `content`, to be used only when true is
// returned. For "5; url='page.htm'" it is [8, 16), without the quotes.
bool FindRefreshLink(std::string_view content, std::size_t& begin, std::size_t& end) {
  const auto space = [](char c) { return IsHtmlSpace(c); };
  std::size_t p = 0;
  const std::size_t size = content.size();
  while (p < size && space(content[p])) ++p;
  const std::size_t digits = p;
  while (p < size && ((content[p] >= '0' && content[p] <= '9') || content[p] == '.')) ++p;
  // A delay is required: "url=page.htm" alone names no link here.
  if (p == digits) return false;
  while (p < size && space(content[p])) ++p;
  if (p < size && (content[p] == ';' || content[p] == ',')) ++p;
  while (p < size && space(content[p])) ++p;
  if (p + 3 <= size && EqualsNoCase(content.substr(p, 3), "url")) {
    // `q` looks ahead, and `p` moves only once "=" is found. In "5; urls.htm" there is none, so
    // the link starts at the "u".
    std::size_t q = p + 3;
    while (q < size && space(content[q])) ++q;
    if (q < size && content[q] == '=') {
      p = q + 1;
      while (p < size && space(content[p])) ++p;
    }
  }
  if (p >= size) return false;
  if (content[p] == '"' || content[p] == '\'') {
    const char quote = content[p++];
    const std::size_t close = content.find(quote, p);
    begin = p;
    // With no closing quote the link runs to the end of the content, trailing white space
    // included.
    end = close == std::string_view::npos ? size : close;
  } else {
    begin = p;
    end = size;
    while (end > begin && space(content[end - 1])) --end;
  }
  // An empty quoted link, as in "5; url=''", counts as none.
  return end > begin;
}

}  // namespace orv
