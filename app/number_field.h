#pragma once
// Reading a number typed into an edit field of a given width.
#include <cstdint>
#include <string_view>

namespace orv {

// The leading decimal number of `text` read as TextToInt reads it (blanks,
// one sign, digits; 0 when there are none), but held to [lo, hi] instead of
// wrapping: a number that does not fit the field becomes the nearest limit.
int64_t ClampedFieldNumber(std::string_view text, int64_t lo, int64_t hi);

}  // namespace orv
