#pragma once
// Address character classes, percent-encoding of a request target, and the
// scan that lifts an address out of free text.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

int UrlIsReserved(unsigned char c);
int UrlIsSafe(unsigned char c);
int UrlIsAddressChar(unsigned char c);
int UrlIsAddressEnd(unsigned char c);
// Bytes UrlEncode writes, terminator included.
std::size_t UrlEncodedSize(std::string_view text);
// Letters, digits, safe and reserved bytes stay; every other byte becomes %XX.
std::string UrlEncode(std::string_view text);
// The same for a request target: a "%" followed by two hexadecimal digits is
// an escape already and is kept as it is.
std::string UrlEncodeTarget(std::string_view text);
// The address at the start of `text` (see the rules), at most `capacity` bytes.
std::string UrlScanAddress(std::string_view text, std::size_t capacity);

}  // namespace orv
