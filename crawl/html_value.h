#pragma once
// Attribute values of HTML as text: character references decoded on the way
// in, and the characters that would end or change a value escaped on the way
// out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// A value with its character references ("&amp;", "&#45;", "&#x2D;", the
// common named ones) decoded, and where each decoded byte came from.
struct DecodedValue {
  std::string_view raw;  // the value as it stands (the caller keeps it alive)
  std::string decoded;   // the decoded text, when `raw` holds a "&"
  // raw_at[i]: offset in the raw value of the reference or byte that gave
  // decoded[i]; empty when the value holds no "&" (the text is `raw`).
  std::vector<uint32_t> raw_at;
  std::string_view Text() const { return raw_at.empty() ? raw : std::string_view(decoded); }
};

// Decodes `raw` as a browser reads an attribute value: numeric references
// with or without ";" (0, surrogates and values past U+10FFFF become U+FFFD),
// named ones from a short list of the common names when closed by ";", and
// "&amp" "&lt" "&gt" "&quot" without ";" unless a letter, a digit or "=" comes
// next. Anything else stays as it is.
DecodedValue DecodeCharRefs(std::string_view raw);

// The offset in the raw value where decoded byte `index` begins; the raw
// size for an index at or past the end.
std::size_t RawOffset(const DecodedValue& value, std::size_t index);

// `text` written as an attribute value quoted with `quote` ('"', '\'', or 0
// for an unquoted value): "&", "<", ">" and the quote always escaped, and for
// an unquoted value also white space and both quotes, so that the value
// reads back as `text` and never ends a tag early.
std::string HtmlEscapeValue(std::string_view text, char quote);

// A link written into a srcset: white space and a trailing comma would end
// the candidate there, so they go percent-encoded (still to be escaped for
// the attribute).
std::string SrcsetSafeLink(std::string_view name);

// HTML's white space: space, tab, LF, CR, FF.
inline bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where the links of a srcset lie in its (decoded) text, as browsers read
// it: each candidate's link is the run of non-white bytes at its start,
// trailing commas excluded; its descriptors run to the next comma outside
// parentheses.
template <typename Fn>
void ForEachSrcsetLink(std::string_view text, Fn&& on_link) {
  std::size_t p = 0;
  const std::size_t size = text.size();
  while (p < size) {
    while (p < size && (IsHtmlSpace(text[p]) || text[p] == ',')) ++p;
    if (p >= size) return;
    const std::size_t begin = p;
    while (p < size && !IsHtmlSpace(text[p])) ++p;
    std::size_t end = p;
    bool ended = false;
    while (end > begin && text[end - 1] == ',') {
      --end;
      ended = true;
    }
    if (end > begin) on_link(begin, end);
    if (ended) continue;
    int depth = 0;
    while (p < size && (text[p] != ',' || depth > 0)) {
      if (text[p] == '(') ++depth;
      if (text[p] == ')' && depth > 0) --depth;
      ++p;
    }
  }
}

// Where the link of a META refresh's content ("5; url=page.htm") lies:
// after the delay, the separator and an optional "url=", up to its closing
// quote when quoted. False when the content names no link.
bool FindRefreshLink(std::string_view content, std::size_t& begin, std::size_t& end);

}  // namespace orv
