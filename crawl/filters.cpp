/*
 * Sorts addresses into resource types by their extension and decides for an entry whether a link
 * is followed. ClassifyPath looks the extension up in two indexes built once from constant lists;
 * LinkFilter combines that type with host, directory and switch tests, then lets the entry's
 * include and exclude patterns overrule them. Built-in lists, extension lists and pattern lists
 * all go through the same ListScan tokenizer, so its quoting, digit and length rules hold for each
 * of them. A scan's position lives in the caller's ListScan, not here.
 */
#include "crawl/filters.h"

#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/texts.h"
#include "url/url_resolve.h"
#include "url/url_split.h"

namespace orv {
namespace {

// A list scan looks at this many characters of a list; tokens are no longer.
inline constexpr std::size_t kListScanCapacity = 255;

struct TypeList {
  ResourceType type;
  const char* extensions;
};

// Tokens go through NextListToken, so an extension can't start with a digit: "7z" would be split
// as "7". Each list must also fit in the 255 characters a scan reads.
constexpr TypeList kTypeLists[] = {
    {ResourceType::Html, "htm;html;shtm;shtml;asp;"},
    {ResourceType::Image, "gif;jpg;jpeg;jpe;png;bmp;"},
    {ResourceType::Audio, "wav;au;snd;mid;mp3;ram;aiff;"},
    {ResourceType::Video, "mov;avi;"},
    {ResourceType::Java, "class;java;js;"},
    {ResourceType::ActiveX, "cab;inf;ocx;"},
    {ResourceType::Plugin, "spl;dpr;"},
    {ResourceType::Program, "exe;com;zip;"},
    {ResourceType::Document, "doc;pdf;txt;"},
};

// Looked up after the lists above, when a page's requisites are fetched.
constexpr TypeList kRequisiteTypeLists[] = {
    {ResourceType::Image, "svg;webp;avif;ico"},
    {ResourceType::Style, "css"},
    {ResourceType::Font, "woff;woff2;ttf;otf;eot"},
    {ResourceType::Java, "mjs"},
};

using SplitLists = std::vector<std::pair<ResourceType, std::vector<std::string>>>;

// The built-in lists split once, by the same tokenizer and trimming that
// MatchExtensionList applies, instead of again for every address.
SplitLists SplitTypeLists(std::span<const TypeList> lists) {
  SplitLists split;
  for (const TypeList& list : lists) {
    std::vector<std::string> tokens;
    ListScan scan = StartListScan(list.extensions);
    while (const std::optional<std::string> token = NextListToken(scan, ";")) {
      tokens.emplace_back(TrimBlanks(*token));
    }
    split.emplace_back(list.type, std::move(tokens));
  }
  return split;
}

// The tokens of split lists by their upper-case text, each with the type of
// the first list that holds it: one look-up per address instead of a
// comparison with every token.
struct TypeIndex {
  std::unordered_map<std::string, ResourceType> by_token;
  // Length of the longest key, 5 for both built-in indexes, by which FindInLists turns down longer
  // extensions before copying them.
  std::size_t longest = 0;
};

TypeIndex IndexTypeLists(const SplitLists& lists) {
  TypeIndex index;
  for (const auto& [type, tokens] : lists) {
    for (const std::string& token : tokens) {
      std::string key = token;
      for (char& c : key) c = AsciiUpper(c);
      index.longest = key.size() > index.longest ? key.size() : index.longest;
      // try_emplace keeps an entry already there, so the earlier list wins a repeated extension.
      // The key is moved away here, so its length has to be taken before.
      index.by_token.try_emplace(std::move(key), type);
    }
  }
  return index;
}

std::optional<ResourceType> FindInLists(const TypeIndex& index, std::string_view extension) {
  if (extension.size() > index.longest) return std::nullopt;
  std::string key(extension);
  for (char& c : key) c = AsciiUpper(c);
  const auto found = index.by_token.find(key);
  if (found == index.by_token.end()) return std::nullopt;
  return found->second;
}

// None and Html have no switch. Style and Font have none either, and come up only when the address
// was classified with requisites; without, a stylesheet is Other and falls under that switch.
bool TypeAdmitted(const Entry& entry, ResourceType type) {
  switch (type) {
    case ResourceType::None:
    case ResourceType::Html:
    case ResourceType::Style:
    case ResourceType::Font:
      return true;
    case ResourceType::Image:
      return entry.Images != 0;
    case ResourceType::Audio:
      return entry.Audio != 0;
    case ResourceType::Video:
      return entry.Video != 0;
    case ResourceType::Java:
      return entry.Java != 0;
    case ResourceType::ActiveX:
      return entry.ActiveX != 0;
    case ResourceType::Plugin:
      return entry.Plugins != 0;
    case ResourceType::Program:
    case ResourceType::Document:
    case ResourceType::Other:
      return entry.Other != 0;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWildcard(char c) { return c == '*' || c == '?'; }

}  // namespace

const char* ResourceTypeName(ResourceType type) {
  switch (type) {
    case ResourceType::None: return "None";
    case ResourceType::Html: return "Html";
    case ResourceType::Image: return "Image";
    case ResourceType::Audio: return "Audio";
    case ResourceType::Video: return "Video";
    case ResourceType::Java: return "Java";
    case ResourceType::ActiveX: return "ActiveX";
    case ResourceType::Plugin: return "Plugin";
    case ResourceType::Program: return "Program";
    case ResourceType::Document: return "Document";
    case ResourceType::Other: return "Other";
    case ResourceType::Style: return "Style";
    case ResourceType::Font: return "Font";
  }
  return "Other";
}

ResourceType ClassifyResource(std::string_view address, bool requisites) {
  return ClassifyPath(UrlParsePath(address), requisites);
}

ResourceType ClassifyPath(std::string_view path, bool requisites) {
  const std::string_view extension = UrlPathExtensionView(path);
  if (extension.empty()) return ResourceType::None;
  // Both indexes are built on the first address that has an extension and shared by later calls;
  // the language makes concurrent first calls wait for it.
  static const TypeIndex classic = IndexTypeLists(SplitTypeLists(kTypeLists));
  static const TypeIndex added = IndexTypeLists(SplitTypeLists(kRequisiteTypeLists));
  // The classic lists are asked first, so requisites can only refine what would be Other: "js"
  // stays Java either way.
  if (const std::optional<ResourceType> type = FindInLists(classic, extension)) return *type;
  if (requisites) {
    if (const std::optional<ResourceType> type = FindInLists(added, extension)) return *type;
  }
  return ResourceType::Other;
}

FetchedKind KindOfFetched(std::string_view address, std::string_view local_name, std::string_view content_type) {
  // The media type: before any parameter, blanks trimmed, case ignored.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  media = TrimBlanks(media);
  if (!media.empty() && !EqualsNoCase(media, "application/octet-stream")) {
    if (EqualsNoCase(media, "text/html") || EqualsNoCase(media, "application/xhtml+xml")) return FetchedKind::kPage;
    if (EqualsNoCase(media, "text/css")) return FetchedKind::kStylesheet;
    return FetchedKind::kNotScanned;
  }
  switch (ClassifyResource(address, true)) {
    case ResourceType::None:
    case ResourceType::Html:
      return FetchedKind::kPage;
    case ResourceType::Style:
      return FetchedKind::kStylesheet;
    default:
      break;
  }
  // An address of an unlisted type can still hold a page: list.php is Other, but stored as
  // list.php.html it counts as one. The size test keeps the subtraction from wrapping for short
  // names.
  const auto ends_with = [&local_name](std::string_view end) {
    return local_name.size() >= end.size() && EqualsNoCase(local_name.substr(local_name.size() - end.size()), end);
  };
  return ends_with(".htm") || ends_with(".html") ? FetchedKind::kPage : FetchedKind::kNotScanned;
}

FilterResult LinkFilter(const Entry& entry, std::string_view address, bool requisites, UrlSchemes schemes) {
  UrlParts parts;
  UrlParse(address, &parts);
  return LinkFilter(entry, address, parts, requisites, schemes);
}

FilterResult LinkFilter(const Entry& entry, std::string_view address, const UrlParts& parts, bool requisites,
                        UrlSchemes schemes) {
  FilterResult result;
  // follow also marks that no test has refused yet, so a later refusal leaves the first reason
  // standing. The tests go on regardless, because the type must be filled in for refused links
  // too.
  const auto refuse = [&result](FilterReason reason) {
    if (result.follow) result.reason = reason;
    result.follow = false;
  };
  bool foreign = false;
  if (!entry.EffectiveHost.empty()) {
    foreign = !UrlOnHost(address, entry.EffectiveHost, schemes);
  } else {
    foreign = !UrlSameHost(address, entry.Url, schemes);
  }
  if (foreign && entry.External == 0) refuse(FilterReason::kForeignHost);
  // The directory is the start page's where it really is, after its redirects.
  const std::string_view start = entry.EffectiveStart.empty() ? entry.Url : entry.EffectiveStart;
  if (entry.SameDir != 0 && !UrlSameDirectory(start, address, schemes)) {
    refuse(FilterReason::kOutsideDirectory);
  }
  result.type = ClassifyPath(parts.path, requisites);
  if (!TypeAdmitted(entry, result.type)) refuse(FilterReason::kTypeOff);
  // A non-empty include list decides alone over the tests above.
  if (!entry.IncludeLinks.empty()) {
    // Overwrites in both directions: a link on a foreign host that matches is followed, and an
    // admitted one that doesn't is refused, with any earlier reason replaced.
    result.follow = MatchPatternList(address, entry.IncludeLinks);
    result.reason = result.follow ? FilterReason::kFollowed : FilterReason::kNotIncluded;
  }
  // Runs last so that it can undo the include list. Its reason also replaces an earlier one.
  if (!entry.ExcludeLinks.empty() && MatchPatternList(address, entry.ExcludeLinks)) {
    result.follow = false;
    result.reason = FilterReason::kExcluded;
  }
  return result;
}

bool MatchExtensionList(std::string_view list, std::string_view extension) {
  ListScan scan = StartListScan(list);
  while (const std::optional<std::string> token = NextListToken(scan, ";")) {
    if (EqualsNoCase(TrimBlanks(*token), extension)) return true;
  }
  return false;
}

bool MatchPatternList(std::string_view address, std::string_view list) {
  ListScan scan = StartListScan(list);
  while (const std::optional<std::string> token = NextListToken(scan, " ")) {
    if (MatchWildcard(address, *token)) return true;
  }
  return false;
}

bool MatchWildcard(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return false;
  std::size_t p = 0, t = 0;
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      if (p + 1 == pattern.size()) return true;
      // A star before another wildcard takes nothing: the text must be used up already. "a**"
      // matches "a" but not "abc", and "*?" can't match, since the "?" then finds no character.
      if (IsWildcard(pattern[p + 1])) {
        if (t != text.size()) return false;
        ++p;
        continue;
      }
      std::size_t run_end = p + 1;
      while (run_end < pattern.size() && !IsWildcard(pattern[run_end])) ++run_end;
      const std::string_view run = pattern.substr(p + 1, run_end - p - 1);
      // The first occurrence only: no backtracking to later ones.
      const std::size_t at = text.find(run, t);
      if (at == std::string_view::npos) return false;
      t = at + run.size();
      p = run_end;
    } else if (c == '?') {
      if (t == text.size()) return false;
      ++t;
      ++p;
    } else {
      if (t == text.size() || AsciiUpper(c) != AsciiUpper(text[t])) return false;
      ++t;
      ++p;
    }
  }
  return t == text.size();
}

ListScan StartListScan(std::string_view list) {
  ListScan scan;
  // The scan owns its copy, so the list may go away meanwhile. A token across the limit is cut
  // short, not dropped.
  scan.buffer = CopyLimited(list, kListScanCapacity);
  return scan;
}

std::optional<std::string> NextListToken(ListScan& scan, std::string_view delimiters) {
  const std::string& b = scan.buffer;
  std::size_t& i = scan.position;
  // Tested before blanks are skipped, so blanks left at the end give one empty token. A call that
  // returns a token moves on by at least one character, which is what ends the callers' loops.
  if (i >= b.size()) return std::nullopt;
  while (i < b.size() && IsBlank(b[i])) ++i;
  std::string token;
  if (i < b.size() && (b[i] == '\'' || b[i] == '"')) {
    // Only the closing quote is consumed, not a delimiter after it, so with ";" a quoted token is
    // followed by an empty one. Without a closing quote the token runs to the end.
    const char quote = b[i++];
    while (i < b.size()) {
      if (b[i] == quote) {
        if (i + 1 < b.size() && b[i + 1] == quote) {
          token += quote;
          i += 2;
          continue;
        }
        ++i;  // the closing quote
        break;
      }
      token += b[i++];
    }
  } else if (i < b.size() && IsDigit(b[i])) {
    while (i < b.size() && IsDigit(b[i])) token += b[i++];
    // For "2000*.htm" that character is the "*", which is lost: the tokens are "2000" and ".htm".
    if (i < b.size()) ++i;  // one more character goes with the number
  } else {
    while (i < b.size() && delimiters.find(b[i]) == std::string_view::npos) token += b[i++];
    if (i < b.size()) ++i;  // the delimiter
  }
  return token;
}

}  // namespace orv
