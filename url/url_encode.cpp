/*
 * Sorts single bytes into character classes and builds percent-encoding and address scanning on
 * top of them. The two encoders differ in how they treat a "%". Both cut their input at the first
 * NUL, and the scan stops there too, because NUL belongs to no class.
 */
#include "url/url_encode.h"

#include <cstring>

namespace orv {
namespace {

std::string_view AsText(std::string_view s) {
  const std::size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool IsAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsKept(unsigned char c) { return IsAlnum(c) || UrlIsSafe(c) || UrlIsReserved(c); }

void AppendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

// strchr also finds the terminating NUL of its string, so without the zero test byte 0 would count
// as reserved.
bool UrlIsReserved(unsigned char c) { return c != 0 && std::strchr(";/?:@=&", c) != nullptr; }

bool UrlIsSafe(unsigned char c) { return c != 0 && std::strchr("$-_.+!*'(),", c) != nullptr; }

bool UrlIsAddressChar(unsigned char c) {
  return IsAlnum(c) || UrlIsSafe(c) || UrlIsReserved(c) || c == '%';
}

bool UrlIsAddressEnd(unsigned char c) { return IsAlnum(c) || UrlIsReserved(c) || c == '%'; }

std::size_t UrlEncodedSize(std::string_view text) {
  std::size_t size = 1;
  for (const char c : AsText(text)) size += IsKept(static_cast<unsigned char>(c)) ? 1 : 3;
  return size;
}

std::string UrlEncode(std::string_view text) {
  text = AsText(text);
  std::string out;
  out.reserve(UrlEncodedSize(text));
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsKept(byte)) {
      out += c;
    } else {
      AppendEscape(out, byte);
    }
  }
  return out;
}

std::string UrlEncodeTarget(std::string_view text) {
  text = AsText(text);
  std::string out;
  out.reserve(UrlEncodedSize(text));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Both digits must lie inside the text: "%4" becomes "%254". In "%%41" the first "%" is
    // followed by "%4" and is escaped, the second is kept, giving "%25%41".
    const bool escape_already =
        byte == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
    if (IsKept(byte) || escape_already) {
      out += text[i];
    } else {
      AppendEscape(out, byte);
    }
  }
  return out;
}

std::string UrlScanAddress(std::string_view text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < text.size() && n < capacity) {
    const auto byte = static_cast<unsigned char>(text[n]);
    if (!UrlIsAddressChar(byte) && byte != '~') break;
    ++n;
  }
  while (n > 0 && !UrlIsAddressEnd(static_cast<unsigned char>(text[n - 1]))) --n;
  return std::string(text.substr(0, n));
}

}  // namespace orv
