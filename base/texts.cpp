/*
 * Searches, compares, trims, parses and formats texts, and turns them into UTF-8. The functions
 * keep no state between calls and share just two constant tables. Small ones carry the larger:
 * FindBytesEnd builds on FindBytes, StartsWithNoCase on EqualsNoCase, and the C-text TextToInt on
 * the string_view one. TextAsUtf8 checks the whole text first, then copies it sequence by sequence
 * or reads it byte by byte as Windows-1252, so a single invalid byte changes how the entire text
 * is read.
 */
#include "base/texts.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orv {

std::string CopyLimited(std::string_view source, std::size_t n) {
  std::size_t len = 0;
  while (len < source.size() && len < n && source[len] != '\0') ++len;
  return std::string(source.substr(0, len));
}

long FindBytes(const char* text, std::size_t text_length, const char* pattern,
               std::size_t pattern_length) {
  // An empty pattern has no first byte to look for, and a longer one would make the unsigned
  // subtraction below wrap.
  if (pattern_length == 0 || pattern_length > text_length) return -1;
  // Only where the first byte matches is the rest compared (every reply's
  // header is searched for its end this way).
  const char* const last = text + (text_length - pattern_length);  // the last place it may begin
  for (const char* at = text; at <= last; ++at) {
    // The + 1 lets the search include `last` itself. For "def" in the first 5 bytes of "abcdef",
    // last is text + 2, so only a, b and c are looked at and the result is -1.
    at = static_cast<const char*>(std::memchr(at, pattern[0], static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return -1;
    if (std::memcmp(at + 1, pattern + 1, pattern_length - 1) == 0) return static_cast<long>(at - text);
  }
  return -1;
}

long FindBytesEnd(const char* text, std::size_t text_length, const char* pattern,
                  std::size_t pattern_length) {
  long at = FindBytes(text, text_length, pattern, pattern_length);
  // A match ends at 1 or later because empty patterns are never found, so 0 is free to mean
  // "none".
  return at < 0 ? 0 : at + static_cast<long>(pattern_length);
}

int CompareBytes(const void* a, const void* b, std::size_t n) {
  // memcmp promises only the sign of its result, hence the mapping to -1, 0 or 1. With n == 0 it
  // is not called, so the pointers are then not used at all.
  int r = n == 0 ? 0 : std::memcmp(a, b, n);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t TextToInt(std::string_view text) {
  // Blanks and the sign count towards the 255 characters as well.
  text = text.substr(0, std::min<std::size_t>(text.size(), 255));
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  // Just one sign is taken: in "--3" the second one stops the digit loop at once and the value
  // stays 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;  // unsigned: overflow wraps modulo 2^32 without UB
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  // Negating while still unsigned lets "-2147483648" work: 2147483648 negates to itself modulo
  // 2^32 and converts to the smallest int32_t.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int32_t TextToInt(const char* text) {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (n < 255 && text[n] != '\0') ++n;  // never looks further than the 255 characters used
  return TextToInt(std::string_view(text, n));
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

namespace {

// AsciiUpper of every byte, for the comparisons that fold each byte of two
// texts (tag and attribute names, hosts, schemes of every link).
constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
  }
  return table;
}

// Being constexpr, the table is complete before any static object's constructor could compare
// texts.
constexpr std::array<unsigned char, 256> kUpper = MakeUpperTable();

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter where char is signed: a byte such as 0xE4 would otherwise be a negative
    // index.
    if (kUpper[static_cast<unsigned char>(a[i])] != kUpper[static_cast<unsigned char>(b[i])]) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The result points into the caller's characters, so it must not outlive them. A text of blanks
// alone is used up by the first loop and comes back empty.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string FormatLimited(std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Formatting takes two passes, and vsnprintf uses up its argument list, so the measuring pass
  // gets a copy.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A negative result means a formatting error; like an empty result, it leaves `out` empty.
  if (needed > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<std::size_t>(needed));
  }
  va_end(args);
  if (capacity > 0 && out.size() > capacity - 1) out.resize(capacity - 1);
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at text[at] (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0; its code point in *code.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, uint32_t* code) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  uint32_t value = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // `least` is the smallest code point that needs this length; the check after the loop uses it
    // to refuse overlong forms.
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Keeps the loop below from reading past the end when a sequence is cut short.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3, then 3 * 64 + 0x29 gives 0xE9.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 AF gives 0x2F, below 0x800; ED A0 80 gives the
  // surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  uint32_t code = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, at, &code);
    // Must return here, since a length of 0 would never move `at` forward.
    if (length == 0) return false;
    at += length;
  }
  return true;
}


// Windows-1252's characters for 0x80-0x9F; 0 where it defines none.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsControl(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // For example 0x20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string TextAsUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (IsValidUtf8(text)) {
    uint32_t code = 0;
    for (std::size_t at = 0; at < text.size();) {
      // Cannot be 0 here, because the whole text has just passed IsValidUtf8, so the loop moves on
      // each time.
      const std::size_t length = Utf8SequenceAt(text, at, &code);
      if (IsControl(code)) {
        // One mark per character, not per byte: C2 85 becomes a single "?".
        out += '?';
      } else {
        out.append(text.substr(at, length));
      }
      at += length;
    }
    return out;
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    uint32_t code = byte;
    // The lookup has to come before the control test, which would turn all of 0x80-0x9F into "?".
    // Bytes from 0xA0 up already equal their code points.
    if (byte >= 0x80 && byte <= 0x9F) code = kWindows1252High[byte - 0x80];
    if (code == 0 || IsControl(code)) {
      out += '?';
    } else {
      AppendUtf8(out, code);
    }
  }
  return out;
}

}  // namespace orv
