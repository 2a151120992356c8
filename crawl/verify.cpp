#include "crawl/verify.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/paths.h"
#include "base/texts.h"
#include "crawl/css_scan.h"
#include "crawl/copy_links.h"
#include "crawl/html_value.h"
#include "crawl/page_walk.h"
#include "crawl/rewrite.h"
#include "platform/files.h"
#include "platform/processors.h"

namespace orv {
namespace {


std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsHtmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsHtmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsPageName(std::string_view name) { return EndsWithNoCase(name, ".htm") || EndsWithNoCase(name, ".html"); }

// A copy of at least kVerifyFilesPerThread pages per thread is checked by up
// to kVerifyThreads threads.
constexpr std::size_t kVerifyThreads = 8;
constexpr std::size_t kVerifyFilesPerThread = 64;

// The scheme of `link` ("" when it has none): letters, digits, "+", "-" and
// "." after a first letter, up to a ":" that comes before any "/", "?", "#".
std::string_view SchemeOf(std::string_view link) {
  if (link.empty() || !IsAlpha(link[0])) return {};
  for (std::size_t k = 1; k < link.size(); ++k) {
    const char c = link[k];
    if (c == ':') return link.substr(0, k);
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" decoded, as a browser does before it opens a file.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '%' && k + 2 < text.size() && HexValue(text[k + 1]) >= 0 && HexValue(text[k + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[k + 1]) * 16 + HexValue(text[k + 2])));
      k += 2;
    } else {
      out.push_back(text[k]);
    }
  }
  return out;
}

enum class Opens { kNotCounted, kLocal, kOnline, kMissing };

// Where a page's references resolve: the directory inside the copy (""
// for the copy's own, else "sub/"), or online after an absolute BASE.
struct PageBase {
  std::string dir;
  bool online = false;
  bool outside = false;  // a BASE that leads outside the copy
};

// The path `link` names (fragment and query cut, "%XX" decoded) resolved
// against `dir`: the segments inside the copy, or nullopt when it leads
// outside it.
std::optional<std::vector<std::string>> ResolveInside(std::string_view dir, std::string_view link) {
  std::string path = PercentDecoded(link.substr(0, link.find_first_of("#?")));
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path[0] == '/') return std::nullopt;  // the disk's root, or another host
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> segments;
  const std::string whole = std::string(dir) + path;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = whole.find('/', begin);
    const std::string segment = whole.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (segment != "." && !(segment.empty() && slash != std::string::npos)) {
      segments.push_back(segment);  // an empty last segment: a directory was named
    }
    if (slash == std::string::npos) break;
    begin = slash + 1;
  }
  return segments;
}

// What each path of the copy is, asked of the file system once: a page's
// many references name the same few files (at most kKept paths remembered).
// Shared by the threads checking parts of one copy.
struct PathKinds {
  static constexpr std::size_t kKept = 1 << 16;
  // What the listing of the copy's folder said of its names, by path: set
  // before the threads start and only read by them.
  std::unordered_map<std::string, PathKind> listed;
  std::mutex mutex;
  std::unordered_map<std::string, PathKind> kinds;

  PathKind Of(const std::string& path) {
    if (const auto known = listed.find(path); known != listed.end()) return known->second;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (const auto known = kinds.find(path); known != kinds.end()) return known->second;
    }
    const PathKind kind = KindOf(path);
    std::lock_guard<std::mutex> lock(mutex);
    if (kinds.size() < kKept) kinds.emplace(path, kind);
    return kind;
  }
};

struct Checker {
  std::string root;
  const std::vector<std::string>& written_after;
  PathKinds& kinds;
  CopyCheck result;

  PathKind KindOnce(const std::string& path) const { return kinds.Of(path); }

  bool WrittenAfter(std::string_view name) const {
    return std::find(written_after.begin(), written_after.end(), name) != written_after.end();
  }

  // True when `segments` name a regular file of the copy: every directory on
  // the way a real one (no link), the last a regular file (no link).
  bool IsCopyFile(const std::vector<std::string>& segments) const {
    if (segments.empty() || segments.back().empty()) return false;
    if (segments.size() == 1 && WrittenAfter(segments[0])) return true;
    std::string path = root;
    for (std::size_t k = 0; k < segments.size(); ++k) {
      path = JoinPath(path, segments[k]);
      const PathKind kind = KindOnce(path);
      if (kind != (k + 1 == segments.size() ? PathKind::kRegular : PathKind::kDirectory)) return false;
    }
    return true;
  }

  Opens Judge(const PageBase& base, std::string_view raw) {
    const std::string_view link = Trim(raw);
    if (link.empty() || link[0] == '#') return Opens::kNotCounted;
    const std::string_view scheme = SchemeOf(link);
    if (!scheme.empty()) {
      return EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https") ? Opens::kOnline : Opens::kNotCounted;
    }
    if (base.online) return Opens::kOnline;
    if (base.outside) return Opens::kMissing;
    const std::string_view path = link.substr(0, link.find_first_of("#?"));
    // A query alone names the page itself.
    if (path.empty()) return Opens::kLocal;
    const auto segments = ResolveInside(base.dir, link);
    return segments && IsCopyFile(*segments) ? Opens::kLocal : Opens::kMissing;
  }

  void Reference(const PageBase& base, std::string_view page_name, std::string_view link) {
    switch (Judge(base, link)) {
      case Opens::kNotCounted: return;
      case Opens::kLocal: ++result.local; break;
      case Opens::kOnline: ++result.online; break;
      case Opens::kMissing:
        ++result.missing;
        if (result.missing_references.size() < kVerifyMissingCapacity) {
          result.missing_references.push_back({std::string(page_name), std::string(Trim(link))});
        }
        break;
    }
    ++result.references;
  }

  CssLinkFn CssLinks(const PageBase& base, const std::string& page_name) {
    return [this, &base, &page_name](const CssLink& link) -> std::optional<std::string> {
      Reference(base, page_name, link.link);
      return std::nullopt;
    };
  }
};

// One value of an attribute, character references decoded (empty optional
// when the tag has no such attribute).
std::optional<std::string> Attribute(std::string_view name, std::string_view attributes) {
  AttributeValue found;
  if (!FindAttribute(found, kTagPieceCapacity, name, attributes)) return std::nullopt;
  return std::string(DecodeCharRefs(found.value).Text());
}

// The references of one tag's text (between "<" and ">"). True when the tag
// opens a STYLE element.
bool CheckTag(Checker& checker, PageBase& base, const std::string& page_name, std::string_view tag) {
  std::string name;
  std::size_t position = 0;
  NextTagToken(name, kTagNameCapacity, tag, position, kTagSpecials, kTagSeparators);
  const std::string_view attributes = tag.substr(std::min(position, tag.size()));
  if (EqualsNoCase(name, "BASE")) {
    if (const auto href = Attribute("HREF", attributes)) {
      const std::string_view link = Trim(*href);
      const std::string_view scheme = SchemeOf(link);
      if (!link.empty() && link[0] != '#') {
        if (!scheme.empty()) {
          base.online = EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https");
        } else if (base.online) {
        } else if (const auto segments = ResolveInside(base.dir, link)) {
          std::string dir;
          for (std::size_t k = 0; k + 1 < segments->size(); ++k) dir += (*segments)[k] + "/";
          base.dir = dir;
        } else {
          base.outside = true;
        }
      }
    }
  }
  for (const CopyTagLinks& rule : kCopyTagLinks) {
    if (!EqualsNoCase(name, rule.tag)) continue;
    if (rule.attributes[0].kind == CopyLinkKind::kRefresh) {
      const auto equiv = Attribute("HTTP-EQUIV", attributes);
      if (!equiv || !EqualsNoCase(Trim(*equiv), "refresh")) break;
    }
    for (const CopyLinkAttribute& attribute : rule.attributes) {
      if (attribute.name.empty()) continue;
      auto value = Attribute(attribute.name, attributes);
      if (!value && !attribute.fallback.empty()) value = Attribute(attribute.fallback, attributes);
      if (!value) continue;
      switch (attribute.kind) {
        case CopyLinkKind::kLink: checker.Reference(base, page_name, *value); break;
        case CopyLinkKind::kSrcset:
          ForEachSrcsetLink(*value, [&](std::size_t begin, std::size_t end) {
            checker.Reference(base, page_name, value->substr(begin, end - begin));
          });
          break;
        case CopyLinkKind::kRefresh: {
          std::size_t begin = 0, end = 0;
          if (FindRefreshLink(*value, begin, end)) checker.Reference(base, page_name, value->substr(begin, end - begin));
          break;
        }
      }
    }
    break;
  }
  if (const auto style = Attribute("STYLE", attributes)) {
    CssRewriteText(*style, checker.CssLinks(base, page_name));
  }
  return EqualsNoCase(name, "STYLE");
}

// Reads the page from `in` as the rewriter does (see WalkPage). False on a
// read error.
bool CheckPage(Checker& checker, const std::string& page_name, File& in) {
  PageBase base;
  PageWalk walk;
  walk.on_tag = [&](std::string_view tag, std::string&) { return CheckTag(checker, base, page_name, tag); };
  walk.css_links = checker.CssLinks(base, page_name);
  return WalkPage(in, walk);
}

bool CheckStylesheet(Checker& checker, const std::string& name, File& in) {
  const PageBase base;
  CssScanner css;
  const CssLinkFn links = checker.CssLinks(base, name);
  // Not zeroed: a read fills what is looked at.
  const auto input = std::make_unique_for_overwrite<char[]>(kPageIoBufferSize);
  std::string scratch;
  for (;;) {
    const long got = ReadSome(in, input.get(), kPageIoBufferSize);
    if (got < 0) return false;
    if (got == 0) break;
    CssScanFeed(css, std::string_view(input.get(), static_cast<std::size_t>(got)), links, scratch);
    scratch.clear();
  }
  CssScanFinish(css, links, scratch);
  return true;
}

// Checks names[begin, end) into `checker`.
void CheckRange(Checker& checker, const std::vector<std::string>& names, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const std::string& name = names[i];
    const std::string path = JoinPath(checker.root, name);
    // A link or anything else is no page of the copy; the answer is kept for
    // the references to the page from the others.
    if (checker.KindOnce(path) != PathKind::kRegular) continue;
    const bool page = IsPageName(name);
    File in = OpenForRead(path);
    const bool read = in.IsOpen() && (page ? CheckPage(checker, name, in) : CheckStylesheet(checker, name, in));
    if (!read) {
      checker.result.unreadable.push_back(name);
      continue;
    }
    ++(page ? checker.result.pages : checker.result.stylesheets);
  }
}

// Adds a later part's findings after the earlier ones'.
void Append(CopyCheck& into, CopyCheck&& part) {
  into.pages += part.pages;
  into.stylesheets += part.stylesheets;
  into.references += part.references;
  into.local += part.local;
  into.online += part.online;
  into.missing += part.missing;
  for (MissingReference& missing : part.missing_references) {
    if (into.missing_references.size() >= kVerifyMissingCapacity) break;
    into.missing_references.push_back(std::move(missing));
  }
  for (std::string& name : part.unreadable) into.unreadable.push_back(std::move(name));
}

// How many parts a copy of `files` pages and stylesheets is checked in.
std::size_t PartsFor(std::size_t files) {
  std::size_t parts = std::min<std::size_t>(static_cast<std::size_t>(UsableProcessors()), kVerifyThreads);
  parts = std::min(parts, files / kVerifyFilesPerThread);
  return parts < 2 ? 1 : parts;
}

}  // namespace

CopyCheck VerifyCopy(const std::string& dir, const std::vector<std::string>& written_after) {
  PathKinds kinds;
  std::vector<std::string> names;
  std::vector<PathKind> listed;
  CopyCheck result;
  if (!ListDirectory(dir, &names, kVerifyFileCapacity, &listed)) return result;
  result.read = true;
  kinds.listed.reserve(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) kinds.listed.emplace(JoinPath(dir, names[k]), listed[k]);
  std::sort(names.begin(), names.end());
  const Checker filter{dir, written_after, kinds, {}};
  std::erase_if(names, [&](const std::string& name) {
    return !(IsPageName(name) || EndsWithNoCase(name, ".css")) || IsScratchName(name) || filter.WrittenAfter(name);
  });
  // Pages are read and judged one by one, so the names are split into runs in
  // order, checked side by side, and their findings joined in that order:
  // the same result as one pass through them.
  const std::size_t parts = PartsFor(names.size());
  std::vector<Checker> checkers;
  checkers.reserve(parts);
  for (std::size_t k = 0; k < parts; ++k) checkers.push_back(Checker{dir, written_after, kinds, {}});
  const auto bound = [&](std::size_t k) { return names.size() * k / parts; };
  std::vector<std::thread> threads;
  std::size_t started = 1;  // the first part is this thread's own
  for (; started < parts; ++started) {
    try {
      threads.emplace_back(CheckRange, std::ref(checkers[started]), std::cref(names), bound(started),
                           bound(started + 1));
    } catch (const std::system_error&) {
      break;  // the parts left are checked here
    }
  }
  CheckRange(checkers[0], names, bound(0), bound(1));
  for (std::size_t k = started; k < parts; ++k) CheckRange(checkers[k], names, bound(k), bound(k + 1));
  for (std::thread& thread : threads) thread.join();
  for (Checker& checker : checkers) Append(result, std::move(checker.result));
  return result;
}

}  // namespace orv
