#pragma once
// Resource types by extension and the decision whether a link is followed.
#include <optional>
#include <string>
#include <string_view>

#include "model/project.h"
#include "url/url_resolve.h"

namespace orv {

enum class ResourceType : int {
  None = 0, Html, Image, Audio, Video, Java, ActiveX, Plugin, Program, Document, Other
};
const char* ResourceTypeName(ResourceType type);

ResourceType ClassifyResource(std::string_view address);
// The same for the path part of an address (as UrlParse gives it).
ResourceType ClassifyPath(std::string_view path);

enum class FilterReason {
  kFollowed, kForeignHost, kOutsideDirectory, kTypeOff, kNotIncluded, kExcluded
};
struct FilterResult {
  bool follow = true;
  ResourceType type = ResourceType::None;
  FilterReason reason = FilterReason::kFollowed;  // why not, when not followed
};
FilterResult LinkFilter(const Entry& entry, std::string_view address);
// The same with `parts` = UrlParse(address), for a caller that split it already.
FilterResult LinkFilter(const Entry& entry, std::string_view address, const UrlParts& parts);

bool MatchExtensionList(std::string_view list, std::string_view extension);
bool MatchPatternList(std::string_view address, std::string_view list);
bool MatchWildcard(std::string_view text, std::string_view pattern);

// Tokenizer over a list: a scan holds a copy of the list's first 255 characters.
struct ListScan {
  std::string buffer;
  std::size_t position = 0;
};
ListScan StartListScan(std::string_view list);
std::optional<std::string> NextListToken(ListScan& scan, std::string_view delimiters);

}  // namespace orv
