#pragma once
// The six-part address parser, the composer and the relative resolver.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

inline constexpr std::size_t kSchemeCapacity = 19;
inline constexpr std::size_t kNetLocCapacity = 499;
inline constexpr std::size_t kPartPathCapacity = 999;
inline constexpr std::size_t kParamsCapacity = 499;
inline constexpr std::size_t kPartQueryCapacity = 499;
inline constexpr std::size_t kFragmentCapacity = 99;
inline constexpr std::size_t kExtensionCapacity = 100;

enum UrlPartBits : int { kUrlScheme = 1, kUrlNetLoc = 2, kUrlPath = 4, kUrlParams = 8, kUrlQuery = 16, kUrlFragment = 32 };

struct UrlParts {
  std::string scheme, netloc, path, params, query, fragment;
};

// Splits `address` into `parts` (optional) and returns the mask of non-empty parts.
// `address` must not lie in one of the strings of `parts`.
int UrlParse(std::string_view address, UrlParts* parts);
// The path part UrlParse gives `address`, without splitting the other parts
// out: a view into `address`.
std::string_view UrlParsePath(std::string_view address);
// The address made of the non-empty parts with their separators ("://", a "/"
// before a path that lacks it, ";", "?", "#").
std::string UrlJoin(const UrlParts& parts);
// Absolute address of `link` against `base`, cut to `capacity` - 1 characters.
std::string UrlResolve(std::string_view link, std::string_view base, std::size_t capacity = 2000);
// The same with `base_parts` = UrlParse(base), for many links against one base.
std::string UrlResolveParsed(std::string_view link, std::string_view base, const UrlParts& base_parts,
                             std::size_t capacity = 2000);
// The same with the link split too: `link_parts` and `link_mask` =
// UrlParse(link), for a caller that needed the split already.
std::string UrlResolveSplit(std::string_view link, UrlParts link_parts, int link_mask, std::string_view base,
                            const UrlParts& base_parts, std::size_t capacity = 2000);
// The base path's directory (up to its last "/") followed by the relative
// path, cut to 999 characters, with "." segments and "segment/.." pairs removed.
std::string UrlMergePath(std::string_view base_path, std::string_view relative_path);
// Extension of the path's file name (at most 100 characters); true when not empty.
bool UrlExtension(std::string_view address, std::string* extension);
// The same for the path part of an address (as UrlParse gives it).
bool UrlPathExtension(std::string_view path, std::string* extension);
// The same extension as a view into `path` ("" when there is none).
std::string_view UrlPathExtensionView(std::string_view path);

}  // namespace orv
