/*
 * Packs each three input bytes into a 24-bit group and writes it as four letters of 6 bits.
 */
#include "net/base64.h"

#include <algorithm>
#include <cstdint>

namespace orv {

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t k = std::min<std::size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group <<= 8;
      if (j < k) group |= static_cast<unsigned char>(bytes[i + j]);
    }
    for (int j = 0; j < 4; ++j) {
      // k bytes fill k + 1 letters: the single byte "M" (0x4D) has k = 1 and gives "TQ==".
      out += static_cast<std::size_t>(j) <= k ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return out;
}

}  // namespace orv
