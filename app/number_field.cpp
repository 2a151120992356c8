/*
 * Parses in one pass over blanks, sign and digits, then applies the limits to the signed result.
 */
#include "app/number_field.h"

#include "base/texts.h"

namespace orv {

int64_t ClampedFieldNumber(std::string_view text, int64_t lo, int64_t hi) {
  constexpr std::size_t kLookAt = 255;  // as TextToInt: the first 255 characters
  constexpr int64_t kSaturate = int64_t{1} << 40;
  if (text.size() > kLookAt) text = text.substr(0, kLookAt);
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once value reaches 2^40 further digits are skipped, so it stays below about 1.1e13 and
    // cannot overflow; limits must lie within 2^40 either way.
    if (value < kSaturate) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

}  // namespace orv
