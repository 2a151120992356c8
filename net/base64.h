#pragma once
// Base64 as HTTP Basic credentials use it.
#include <string>
#include <string_view>

namespace orv {

// The bytes in the standard Base64 alphabet, padded with "=" to whole groups of four.
std::string Base64Encode(std::string_view bytes);

}  // namespace orv
