#include "base/texts.h"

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
  if (pattern_length == 0 || pattern_length > text_length) return -1;
  for (std::size_t i = 0; i + pattern_length <= text_length; ++i) {
    if (std::memcmp(text + i, pattern, pattern_length) == 0) return static_cast<long>(i);
  }
  return -1;
}

long FindBytesEnd(const char* text, std::size_t text_length, const char* pattern,
                  std::size_t pattern_length) {
  long at = FindBytes(text, text_length, pattern, pattern_length);
  return at < 0 ? 0 : at + static_cast<long>(pattern_length);
}

int CompareBytes(const void* a, const void* b, std::size_t n) {
  int r = n == 0 ? 0 : std::memcmp(a, b, n);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t TextToInt(std::string_view text) {
  text = text.substr(0, std::min<std::size_t>(text.size(), 255));
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;  // unsigned: overflow wraps modulo 2^32 without UB
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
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

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string FormatLimited(std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<std::size_t>(needed));
  }
  va_end(args);
  if (capacity > 0 && out.size() > capacity - 1) out.resize(capacity - 1);
  return out;
}

}  // namespace orv
