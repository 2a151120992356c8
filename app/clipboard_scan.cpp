#include "app/clipboard_scan.h"

#include <string>

#include "base/texts.h"
#include "url/url_encode.h"
#include "url/url_split.h"

namespace orv {

namespace {

constexpr char kScheme[] = "http://";
constexpr std::size_t kSchemeLength = sizeof kScheme - 1;
constexpr std::string_view kSecureScheme = "https://";

// Where the next address begins at or after `from`: "http://" as written, or
// with https "https://" in any case too; npos when there is none.
std::size_t NextAddress(std::string_view text, std::size_t from, bool https) {
  const long plain = FindBytes(text.data() + from, text.size() - from, kScheme, kSchemeLength);
  const std::size_t plain_at = plain < 0 ? std::string_view::npos : from + static_cast<std::size_t>(plain);
  if (!https) return plain_at;
  const std::size_t end = plain_at == std::string_view::npos ? text.size() : plain_at;
  for (std::size_t i = from; i + kSecureScheme.size() <= end; ++i) {
    if (StartsWithNoCase(text.substr(i), kSecureScheme)) return i;
  }
  return plain_at;
}

}  // namespace

ScanResult ScanTextForUrls(Project& project, std::string_view text,
                           const std::function<void(int32_t index)>& on_added) {
  const bool https = project.Options.Https;
  const UrlSchemes schemes = https ? UrlSchemes::kWithHttps : UrlSchemes::kHttp;
  ScanResult result;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = NextAddress(text, position, https);
    if (start == std::string_view::npos) break;
    const std::string address = UrlScanAddress(text.substr(start), kScanAddressCapacity);
    // Never stand still: an address that keeps nothing still moves past "http://".
    position = start + (address.size() > kSchemeLength ? address.size() : kSchemeLength);

    std::string host;
    if (!UrlSplit(address, &host, nullptr, nullptr, schemes) || host.empty()) continue;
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
