#pragma once
// Turning the web addresses found in a text into new entries of a project.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "model/project.h"

namespace orv {

inline constexpr std::size_t kScanAddressCapacity = 500;

struct ScanResult {
  int32_t added = 0;
  bool list_full = false;  // the project could take no more entries
};

// Every "http://" address in `text` that the URL parser gives a host and that
// no entry of the project has yet becomes a new entry after the current one
// (which it then becomes); `on_added` is told each new entry's index at once.
// Addresses too long for an entry's text are skipped.
ScanResult ScanTextForUrls(Project& project, std::string_view text,
                           const std::function<void(int32_t index)>& on_added);

}  // namespace orv
