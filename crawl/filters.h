#pragma once
// Resource types by extension and the decision whether a link is followed.
#include <optional>
#include <string>
#include <string_view>

#include "model/project.h"
#include "url/url_resolve.h"
#include "url/url_split.h"

namespace orv {

// The kind of a resource, by the extension of its address's file name.
enum class ResourceType : int {
  None = 0, Html, Image, Audio, Video, Java, ActiveX, Plugin, Program, Document, Other,
  Style, Font  // known only when a page's requisites are fetched
};
// The type's name as shown to the user ("Html", "Image", ...).
const char* ResourceTypeName(ResourceType type);

// The type of the address: None without an extension, the type whose built-in
// list holds the extension (ASCII case ignored), else Other. With
// `requisites` the lists know today's page requisites too: more image kinds,
// stylesheets (Style), fonts (Font) and "mjs" scripts (Java).
ResourceType ClassifyResource(std::string_view address, bool requisites = false);
// The same for the path part of an address (as UrlParse gives it).
ResourceType ClassifyPath(std::string_view path, bool requisites = false);

// How a fetched resource is scanned.
enum class FetchedKind { kNotScanned, kPage, kStylesheet };
// The kind of a resource fetched while requisites are fetched: its
// Content-Type decides where it names one (text/html and
// application/xhtml+xml a page, text/css a stylesheet, any other type
// neither); without one, or with application/octet-stream, which says
// nothing, the extension decides as ClassifyResource reads it, and a local
// name ending in ".htm" or ".html" marks a page stored as one.
FetchedKind KindOfFetched(std::string_view address, std::string_view local_name, std::string_view content_type);

// Why a link is not followed (kFollowed when it is).
enum class FilterReason {
  kFollowed, kForeignHost, kOutsideDirectory, kTypeOff, kNotIncluded, kExcluded
};
struct FilterResult {
  bool follow = true;
  ResourceType type = ResourceType::None;
  FilterReason reason = FilterReason::kFollowed;  // why not, when not followed
};
// Whether the entry follows the absolute address: host, directory and type
// tests, then a non-empty include list decides alone, then the exclude list
// can still refuse. The reason is the first test that refused. With
// `requisites`, stylesheets and fonts are admitted with the pages.
FilterResult LinkFilter(const Entry& entry, std::string_view address, bool requisites = false,
                        UrlSchemes schemes = UrlSchemes::kHttp);
// The same with `parts` = UrlParse(address), for a caller that split it already.
FilterResult LinkFilter(const Entry& entry, std::string_view address, const UrlParts& parts,
                        bool requisites = false,
                        UrlSchemes schemes = UrlSchemes::kHttp);

// True when one of the ";"-separated extensions (blanks trimmed) equals
// `extension`, ASCII case ignored.
bool MatchExtensionList(std::string_view list, std::string_view extension);
// True when the address matches one of the blank-separated patterns.
bool MatchPatternList(std::string_view address, std::string_view list);
// True when the whole text matches the pattern: "*" any run (its following
// literal run at its first occurrence only; right before another wildcard
// only the end of the text), "?" one character, other characters ASCII case
// ignored. An empty pattern matches nothing.
bool MatchWildcard(std::string_view text, std::string_view pattern);

// Tokenizer over a list: a scan holds a copy of the list's first 255 characters.
struct ListScan {
  std::string buffer;
  std::size_t position = 0;
};
// A scan at the start of the list.
ListScan StartListScan(std::string_view list);
// The next token, or nullopt at the end: a quoted text (a doubled quote
// stands for one), a run of digits with the character after it, or the text
// up to the next delimiter; leading blanks are skipped.
std::optional<std::string> NextListToken(ListScan& scan, std::string_view delimiters);

}  // namespace orv
