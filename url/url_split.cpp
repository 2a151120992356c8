#include "url/url_split.h"

#include <algorithm>
#include <cstring>

#include "base/texts.h"

namespace orv {
namespace {

// Addresses are zero-terminated texts: an embedded NUL ends them.
std::string_view AsText(std::string_view s) {
  const std::size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

void Clear(std::string* out) {
  if (out != nullptr) out->clear();
}

void Put(std::string* out, std::string_view part) {
  if (out != nullptr) out->assign(part);
}

// Copies from `from` while the byte is not one of `stops` and fewer than
// `capacity` bytes are taken. Returns the position where the scan stopped; the
// separator is met only when the byte there is one of `stops`.
std::size_t ScanUntil(std::string_view text, std::size_t from, std::string_view stops,
                      std::size_t capacity, std::string* out) {
  std::size_t i = from;
  if (from < text.size()) {
    const std::size_t limit = text.size() - from < capacity ? text.size() : from + capacity;
    if (stops.empty()) {
      i = limit;
    } else if (stops.size() == 1) {
      // One stop byte (a host, a fragment): one library search over the range.
      const void* found = std::memchr(text.data() + from, stops[0], limit - from);
      i = found == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    } else {
      // Two or three bytes: a plain comparison per byte is far cheaper than
      // a library search per byte.
      auto is_stop = [stops](char c) {
        for (char s : stops) {
          if (c == s) return true;
        }
        return false;
      };
      while (i < limit && !is_stop(text[i])) ++i;
    }
  }
  Put(out, text.substr(from, i - from));
  return i;
}

bool StopsOn(std::string_view text, std::size_t at, char separator) {
  return at < text.size() && text[at] == separator;
}

// Where the host of a web address begins, or npos for any other text.
std::size_t HostStart(std::string_view address, UrlSchemes schemes) {
  if (address.size() >= 8 && StartsWithNoCase(address, "http://")) return 7;
  if (schemes == UrlSchemes::kWithHttps && address.size() >= 9 && StartsWithNoCase(address, "https://")) return 8;
  if (address.size() >= 5 && StartsWithNoCase(address, "www.")) return 0;
  return std::string_view::npos;
}

// The host UrlSplit gives `address`, as a view into it ("" for no web address).
std::string_view HostView(std::string_view address, UrlSchemes schemes) {
  address = AsText(address);
  const std::size_t start = HostStart(address, schemes);
  if (start == std::string_view::npos) return {};
  const std::size_t limit = address.size() - start < kUrlHostCapacity ? address.size() : start + kUrlHostCapacity;
  const void* slash = std::memchr(address.data() + start, '/', limit - start);
  const std::size_t end =
      slash == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(slash) - address.data());
  return address.substr(start, end - start);
}

// The host texts of two addresses name one host: equal as written, or (with
// https) an http and an https address of one name, each on its default port.
bool HostsMatch(std::string_view a, std::string_view host_a, std::string_view b, std::string_view host_b,
                UrlSchemes schemes) {
  if (EqualsNoCase(host_a, host_b)) return true;
  if (schemes != UrlSchemes::kWithHttps) return false;
  const bool secure_a = UrlIsHttps(a);
  const bool secure_b = UrlIsHttps(b);
  if (secure_a == secure_b) return false;
  auto on_default_port = [](std::string_view host, bool secure, std::string* name) {
    int32_t port = -1;
    UrlSplitHostPort(host, name, &port);
    return port == -1 || port == (secure ? 443 : 80);
  };
  std::string name_a, name_b;
  return on_default_port(host_a, secure_a, &name_a) && on_default_port(host_b, secure_b, &name_b) &&
         !name_a.empty() && EqualsNoCase(name_a, name_b);
}

}  // namespace

bool UrlSplit(std::string_view address, std::string* host, std::string* path, std::string* query,
              UrlSchemes schemes) {
  Clear(host);
  Clear(path);
  Clear(query);
  address = AsText(address);
  const std::size_t start = HostStart(address, schemes);
  if (start == std::string_view::npos) return false;
  std::size_t at = ScanUntil(address, start, "/", kUrlHostCapacity, host);
  // Asked for the host alone (the host tests of every link): nothing further
  // can change the result.
  if (path == nullptr && query == nullptr) return true;
  if (!StopsOn(address, at, '/')) return true;
  at = ScanUntil(address, at, "?", kUrlPathCapacity, path);
  if (!StopsOn(address, at, '?')) return true;
  ScanUntil(address, at + 1, std::string_view(), kUrlQueryCapacity, query);
  return true;
}

bool UrlSplitRequest(std::string_view address, std::string* host, std::string* request, UrlSchemes schemes) {
  Clear(host);
  Clear(request);
  address = AsText(address);
  const std::size_t start = HostStart(address, schemes);
  if (start == std::string_view::npos) return false;
  const std::size_t at = ScanUntil(address, start, "/", kUrlHostCapacity, host);
  if (StopsOn(address, at, '/')) ScanUntil(address, at, std::string_view(), kUrlRequestCapacity, request);
  return true;
}

bool UrlSplitHostPort(std::string_view host_port, std::string* name, int32_t* port) {
  Clear(name);
  if (port != nullptr) *port = -1;
  host_port = AsText(host_port);
  // A literal IPv6 address keeps its brackets: its colons are not the port's.
  const std::size_t close = host_port.empty() || host_port[0] != '[' ? std::string_view::npos : host_port.find(']');
  const std::size_t name_end = close == std::string_view::npos ? 0 : close + 1;
  std::size_t at = ScanUntil(host_port, 0, ":", kUrlHostNameCapacity, name);
  if (name_end > 0 && name_end <= kUrlHostNameCapacity) {
    Put(name, host_port.substr(0, name_end));
    at = name_end;
  }
  if (StopsOn(host_port, at, ':')) {
    std::string text;
    ScanUntil(host_port, at + 1, std::string_view(), kUrlPortTextCapacity, &text);
    if (!text.empty() && port != nullptr) *port = TextToInt(text);
  }
  return true;
}

bool UrlIsWebAddress(std::string_view address, UrlSchemes schemes) { return !HostView(address, schemes).empty(); }

bool UrlIsHttps(std::string_view address) {
  address = AsText(address);
  return address.size() >= 9 && StartsWithNoCase(address, "https://");
}

bool UrlIsPlainRelative(std::string_view text) {
  text = AsText(text);
  // find_first_of(":#") searches its two bytes once per byte: every link asks this.
  for (const char c : text) {
    if (c == ':' || c == '#') return false;
  }
  return true;
}

bool UrlIsNetworkPath(std::string_view text) {
  text = AsText(text);
  return text.size() > 2 && text.substr(0, 2) == "//" && text[2] != '/' && text.find('#') == std::string_view::npos;
}

bool UrlIsRelativeWithColon(std::string_view text) {
  text = AsText(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find('#') != std::string_view::npos) return false;
  if (text.substr(0, 2) == "//") return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (colon == 0 || !letter(text[0])) return true;
  for (std::size_t k = 1; k < colon; ++k) {
    const char c = text[k];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return true;
  }
  return false;  // "scheme:..."
}

std::string UrlCutFragment(std::string_view text) {
  std::string out;
  ScanUntil(AsText(text), 0, "#", kUrlCutFragmentCapacity, &out);
  return out;
}

bool UrlSameHost(std::string_view a, std::string_view b, UrlSchemes schemes) {
  // Every link is tested against its entry's host: views, no copies.
  return HostsMatch(a, HostView(a, schemes), b, HostView(b, schemes), schemes);
}

bool UrlOnHost(std::string_view address, std::string_view host, UrlSchemes schemes) {
  const std::string_view own = HostView(address, schemes);
  if (EqualsNoCase(own, host)) return true;
  if (schemes != UrlSchemes::kWithHttps || host.find(':') != std::string_view::npos) return false;
  std::string name;
  int32_t port = -1;
  UrlSplitHostPort(own, &name, &port);
  const bool on_default = port == -1 || port == (UrlIsHttps(address) ? 443 : 80);
  return on_default && !name.empty() && EqualsNoCase(name, host);
}

bool UrlSameDirectory(std::string_view start, std::string_view link, UrlSchemes schemes) {
  std::string start_host, start_path, link_host, link_path;
  UrlSplit(start, &start_host, &start_path, nullptr, schemes);
  UrlSplit(link, &link_host, &link_path, nullptr, schemes);
  if (!HostsMatch(start, start_host, link, link_host, schemes)) return false;
  std::string start_dir, link_dir;
  UrlSplitDirFile(start_path, &start_dir, nullptr);
  UrlSplitDirFile(link_path, &link_dir, nullptr);
  // A link whose directory is shorter than the start's cannot lie in or below it.
  if (link_dir.size() < start_dir.size()) return false;
  return EqualsNoCase(std::string_view(link_dir).substr(0, start_dir.size()), start_dir);
}

std::size_t UrlAddressCaseFreeEnd(std::string_view address) {
  // The scheme and host end where the path, query or fragment begins. A
  // scheme is the bytes before the first "://" when all of them are scheme
  // bytes: the run of scheme bytes at the start, when "://" follows it (no
  // earlier "://" can stand inside it).
  const auto scheme_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  std::size_t mark = 0;
  while (mark < address.size() && scheme_byte(address[mark])) ++mark;
  std::size_t host_end = 0;
  if (mark > 0 && address.substr(mark, 3) == "://") {
    // find_first_of("/?#"), without a search of the three bytes per byte:
    // every look-up in the map by address comes here, twice.
    host_end = std::string_view::npos;
    for (std::size_t i = mark + 3; i < address.size(); ++i) {
      const char c = address[i];
      if (c == '/' || c == '?' || c == '#') {
        host_end = i;
        break;
      }
    }
  } else if (StartsWithNoCase(address, "www.")) {
    host_end = address.find('/');
  }
  return host_end == std::string_view::npos ? address.size() : host_end;
}

std::string UrlAddressKey(std::string_view address) {
  std::string key(address);
  const std::size_t host_end = UrlAddressCaseFreeEnd(address);
  for (std::size_t i = 0; i < host_end; ++i) key[i] = AsciiUpper(key[i]);
  return key;
}

bool UrlSameAddress(std::string_view a, std::string_view b) {
  // UrlAddressKey(a) == UrlAddressKey(b), byte by byte, without the two copies.
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // a fetch that stayed where it was asked
  const std::size_t a_end = UrlAddressCaseFreeEnd(a);
  const std::size_t b_end = UrlAddressCaseFreeEnd(b);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = i < a_end ? AsciiUpper(a[i]) : a[i];
    const char y = i < b_end ? AsciiUpper(b[i]) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string_view UrlFileView(std::string_view path) {
  path = AsText(path);
  const std::string_view scanned = path.substr(0, std::min(path.size(), kUrlDirCapacity));
  const std::size_t slash = scanned.rfind('/');
  const std::size_t dir_end = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t end = dir_end;
  const std::size_t limit = path.size() - dir_end < kUrlFileCapacity ? path.size() : dir_end + kUrlFileCapacity;
  while (end < limit && path[end] != ';' && path[end] != '?') ++end;
  return path.substr(dir_end, end - dir_end);
}

bool UrlSplitDirFile(std::string_view path, std::string* dir, std::string* file) {
  Clear(dir);
  Clear(file);
  path = AsText(path);
  const std::string_view scanned = path.substr(0, std::min(path.size(), kUrlDirCapacity));
  const std::size_t slash = scanned.rfind('/');
  const std::size_t dir_end = slash == std::string_view::npos ? 0 : slash + 1;
  Put(dir, scanned.substr(0, dir_end));
  ScanUntil(path, dir_end, ";?", kUrlFileCapacity, file);
  return true;
}

}  // namespace orv
