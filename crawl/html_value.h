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

}  // namespace orv
