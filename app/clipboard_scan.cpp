#include "app/clipboard_scan.h"

#include <string>

#include "base/texts.h"
#include "url/url_encode.h"
#include "url/url_split.h"

namespace orv {

ScanResult ScanTextForUrls(Project& project, std::string_view text,
                           const std::function<void(int32_t index)>& on_added) {
  static constexpr char kScheme[] = "http://";
  constexpr std::size_t kSchemeLength = sizeof kScheme - 1;
  ScanResult result;
  std::size_t position = 0;
  while (position < text.size()) {
    const long found = FindBytes(text.data() + position, text.size() - position, kScheme, kSchemeLength);
    if (found < 0) break;
    const std::size_t start = position + static_cast<std::size_t>(found);
    const std::string address = UrlScanAddress(text.substr(start), kScanAddressCapacity);
    // Never stand still: an address that keeps nothing still moves past "http://".
    position = start + (address.size() > kSchemeLength ? address.size() : kSchemeLength);

    std::string host;
    if (!UrlSplit(address, &host, nullptr, nullptr) || host.empty()) continue;
    if (address.size() >= kEntryTextCapacity) continue;  // no entry text holds it
    if (FindEntryByUrl(project, address) >= 0) continue;
    const int32_t index = AddEntryAfterCurrent(project, NewEntryFromAddress(address));
    if (index < 0) {
      result.list_full = true;
      break;
    }
    ++result.added;
    if (on_added) on_added(index);
  }
  return result;
}

}  // namespace orv
