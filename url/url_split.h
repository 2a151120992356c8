#pragma once
// Recognising, splitting and comparing web addresses. Positional rules; every
// output is optional (null skips the writing) and is emptied first; every
// part is cut to its capacity (characters, terminator not counted).
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

inline constexpr std::size_t kUrlHostCapacity = 99;
inline constexpr std::size_t kUrlPathCapacity = 999;
inline constexpr std::size_t kUrlQueryCapacity = 999;
inline constexpr std::size_t kUrlRequestCapacity = 1999;
inline constexpr std::size_t kUrlHostNameCapacity = 94;
inline constexpr std::size_t kUrlPortTextCapacity = 9;
inline constexpr std::size_t kUrlCutFragmentCapacity = 2000;
inline constexpr std::size_t kUrlDirCapacity = 255;
inline constexpr std::size_t kUrlFileCapacity = 255;

// Which texts are web addresses: the classic rule ("http://" or "www."), or
// that rule and "https://" (any case) too.
enum class UrlSchemes { kHttp, kWithHttps };

// Host, path (from the "/" on) and query (after the "?") of a web address
// ("http://" + 1 char, or "www." + 1 char, any case; with kWithHttps
// "https://" + 1 char too); false for other text.
bool UrlSplit(std::string_view address, std::string* host, std::string* path, std::string* query,
              UrlSchemes schemes = UrlSchemes::kHttp);
// Host and request target (from the "/" on) of a web address; false for other text.
bool UrlSplitRequest(std::string_view address, std::string* host, std::string* request,
                     UrlSchemes schemes = UrlSchemes::kHttp);
// Host name before ":" and the port after it (-1 when none). Always true.
bool UrlSplitHostPort(std::string_view host_port, std::string* name, int32_t* port);
// True for a web address with a non-empty host.
bool UrlIsWebAddress(std::string_view address, UrlSchemes schemes = UrlSchemes::kHttp);
// True when the text begins with "https://" (any case) and names a host after it.
bool UrlIsHttps(std::string_view address);
// True for text with neither ":" nor "#" (a relative link without scheme or fragment).
bool UrlIsPlainRelative(std::string_view text);
// True for a network-path reference ("//host:81/path"): "//", then a host,
// no "#". Its colon is the port's, not a scheme's.
bool UrlIsNetworkPath(std::string_view text);
// True for a relative link that holds a ":" but no scheme before it
// ("/wiki/File:x.png", "sub/a:b.htm", "2024:notes.htm"): its first ":" does
// not end a scheme (a letter, then letters, digits, "+", "-" or "."), as a
// browser reads it. No "#"; not a network path. "File:x.png" has a scheme.
bool UrlIsRelativeWithColon(std::string_view text);
// The text before the first "#", at most 2000 characters.
std::string UrlCutFragment(std::string_view text);
// True when both addresses have the same host (ASCII case ignored; two
// non-web addresses count as the same, both hosts being empty). With
// kWithHttps an http and an https address of one host name, each on its
// scheme's default port (written or not), count as one host too.
bool UrlSameHost(std::string_view a, std::string_view b, UrlSchemes schemes = UrlSchemes::kHttp);
// True when the address's host is `host` (a host text as UrlSplit gives it,
// ASCII case ignored). With kWithHttps a `host` without a port also stands
// for the address's host name on its scheme's default port.
bool UrlOnHost(std::string_view address, std::string_view host, UrlSchemes schemes = UrlSchemes::kHttp);
// True when `link` is on the start's host and in or below the start's directory.
// A link directory shorter than the start's lies outside it (false).
bool UrlSameDirectory(std::string_view start, std::string_view link, UrlSchemes schemes = UrlSchemes::kHttp);
// The address with its scheme and host in upper case and the rest as it is:
// two addresses name one resource when their keys are equal (servers tell
// "Guide.htm" from "guide.htm").
std::string UrlAddressKey(std::string_view address);
// How many leading bytes of the address are its scheme and host, the part
// whose case UrlAddressKey ignores.
std::size_t UrlAddressCaseFreeEnd(std::string_view address);
// True when the two addresses are equal but for the case of scheme and host.
bool UrlSameAddress(std::string_view a, std::string_view b);
// Directory (up to and including the last "/" of the first 255 bytes) and
// file name (up to ";" or "?") of a path. Always true.
bool UrlSplitDirFile(std::string_view path, std::string* dir, std::string* file);
// The file UrlSplitDirFile gives `path`, as a view into it.
std::string_view UrlFileView(std::string_view path);

}  // namespace orv
