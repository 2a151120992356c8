#pragma once
// Address character classes, percent-encoding of a request target, and the
// scan that lifts an address out of free text.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// True for the reserved bytes ; / ? : @ = &.
bool UrlIsReserved(unsigned char c);
// True for the safe bytes $ - _ . + ! * ' ( ) ,.
bool UrlIsSafe(unsigned char c);
// True for a byte that may stand inside an address found in free text:
// letters, digits, safe and reserved bytes and "%".
bool UrlIsAddressChar(unsigned char c);
// True for a byte that may end such an address: letters, digits, reserved
// bytes and "%".
bool UrlIsAddressEnd(unsigned char c);
// Bytes UrlEncode writes, terminator included.
std::size_t UrlEncodedSize(std::string_view text);
// Letters, digits, safe and reserved bytes stay; every other byte becomes %XX.
std::string UrlEncode(std::string_view text);
// The same for a request target: a "%" followed by two hexadecimal digits is
// an escape already and is kept as it is.
std::string UrlEncodeTarget(std::string_view text);
// The address at the start of `text`: the run of address bytes (and "~"), at
// most `capacity` bytes, less the trailing bytes that may not end an address.
std::string UrlScanAddress(std::string_view text, std::size_t capacity);

}  // namespace orv
