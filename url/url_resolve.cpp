/*
 * Splits an address into six parts, joins parts back into text, and turns a link into an absolute
 * address with the help of a base. UrlResolve parses the base and calls UrlResolveParsed, which
 * parses the link and calls UrlResolveSplit, where the inheritance rules live; a caller that holds
 * a split already can enter at either later stage. Relative paths go through UrlMergePath, which
 * cleans dot segments. No state is kept between calls. Parsing, resolving and merging ignore text
 * after an embedded NUL, and overlong parts are cut without any report.
 */
#include "url/url_resolve.h"

#include <algorithm>

#include "url/url_split.h"

namespace orv {
namespace {

std::string_view AsText(std::string_view s) {
  const std::size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// First position of `c` in text[from, to), or npos.
std::size_t FindIn(std::string_view text, char c, std::size_t from, std::size_t to) {
  // An empty or inverted range is answered here, since to - from is unsigned and would wrap
  // around.
  if (from >= to) return std::string_view::npos;
  const std::size_t at = text.substr(from, to - from).find(c);
  return at == std::string_view::npos ? at : from + at;
}

// text[from, to) cut to `capacity` characters.
std::string_view PartView(std::string_view text, std::size_t from, std::size_t to, std::size_t capacity) {
  if (from >= to) return {};
  return text.substr(from, std::min(to - from, capacity));
}

// A scheme is a letter followed by letters, digits, "+", "-" and ".": a colon
// after anything else (the port of "//host:81/x", a "/" or "?" before it)
// belongs to the rest of the address.
bool IsScheme(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text[0])) return false;
  for (const char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string CutTo(std::string text, std::size_t capacity) {
  // The capacity counts a terminator, so 10 keeps 9 characters. Zero is handled apart because 0 -
  // 1 would wrap to a huge size.
  const std::size_t keep = capacity == 0 ? 0 : capacity - 1;
  if (text.size() > keep) text.resize(keep);
  return text;
}

// Whether a segment of `text` begins with "." (at the start, or after a "/").
bool HasDotSegmentStart(std::string_view text) {
  // This is a cheap filter, not a decision: ".htaccess" passes it too, and the later passes then
  // leave that name alone.
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
    if (dot == 0 || text[dot - 1] == '/') return true;
  }
  return false;
}

// Drops "." segments in one left-to-right pass.
std::string RemoveDotSegments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text[i] == '.') {
      const bool at_start = i == 0;
      const bool after_slash = i > 0 && text[i - 1] == '/';
      const bool before_slash = i + 1 < n && text[i + 1] == '/';
      // The neighbours are read from the input, not from the output, so after a skipped "./" the
      // next position still follows a "/". That is how "x/./././y" shrinks to "x/y" in one pass.
      if ((at_start || after_slash) && before_slash) {
        i += 2;
        continue;
      }
      // A final "." goes but the slash before it stays: "/a/b/." becomes "/a/b/".
      if ((at_start || after_slash) && i + 1 == n) {
        ++i;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

// One pass cancelling "segment/.." pairs; returns whether anything changed.
bool CancelDoubleDots(std::string& text) {
  // This view points into `text`, so the result is built in a separate string and moved over once
  // the view is no longer read.
  const std::string_view in(text);
  const std::size_t n = in.size();
  std::string out;
  out.reserve(n);
  bool changed = false;
  std::size_t i = 0;  // always at the start of a segment
  while (i < n) {
    std::size_t end = in.find('/', i);
    if (end == std::string_view::npos) end = n;
    const std::string_view segment = in.substr(i, end - i);
    // An empty segment or a ".." cannot be cancelled. A last segment without a "/" has nothing
    // after it that could cancel it.
    if (!segment.empty() && segment != ".." && end < n) {
      const std::size_t next = end + 1;
      if (in.substr(next, 2) == ".." && (next + 2 == n || in[next + 2] == '/')) {
        // Skips the segment, the ".." and its slash. In "a/../b" the segment ends at 1, next is 2,
        // and the scan goes on at 5, the "b".
        i = next + 2 == n ? n : next + 3;
        changed = true;
        continue;
      }
    }
    out.append(segment);
    if (end < n) out += '/';
    i = end + 1;
  }
  if (changed) text = std::move(out);
  return changed;
}

}  // namespace

int UrlParse(std::string_view address, UrlParts* parts) {
  // The parts are found as views and written once each: a link's split is
  // asked several times per link of every page.
  std::string_view scheme, netloc, path, params, query, fragment;
  // The order of the steps below decides the split. The fragment is cut off first, so "x:#y:z"
  // keeps "y:z" as its fragment and the later searches do not look into it.
  const std::string_view text = AsText(address);
  std::size_t start = 0;
  std::size_t end = text.size();  // one past the last position still to parse
  if (const std::size_t f = FindIn(text, '#', start, end); f != std::string_view::npos) {
    fragment = PartView(text, f + 1, end, kFragmentCapacity);
    end = f;
  }
  if (const std::size_t c = FindIn(text, ':', start, end);
      c != std::string_view::npos && IsScheme(text.substr(start, c - start))) {
    // The stored scheme may be cut, but parsing resumes after the colon itself, so the cut
    // characters do not leak into the path.
    scheme = PartView(text, start, c, kSchemeCapacity);
    start = c + 1;
  }
  bool rest = true;
  if (start + 1 < end && text[start] == '/' && text[start + 1] == '/') {
    start += 2;
    const std::size_t slash = FindIn(text, '/', start, end);
    if (slash == std::string_view::npos) {
      netloc = PartView(text, start, end, kNetLocCapacity);
      rest = false;
    } else {
      netloc = PartView(text, start, slash, kNetLocCapacity);
      start = slash;
    }
  }
  if (rest) {
    // The query is taken before the parameters, so a ";" behind the "?" stays in the query:
    // "a?b;c" has the query "b;c" and no parameters.
    if (const std::size_t q = FindIn(text, '?', start, end); q != std::string_view::npos) {
      query = PartView(text, q + 1, end, kPartQueryCapacity);
      end = q;
    }
    if (const std::size_t s = FindIn(text, ';', start, end); s != std::string_view::npos) {
      params = PartView(text, s + 1, end, kParamsCapacity);
      end = s;
    }
    path = PartView(text, start, end, kPartPathCapacity);
  }
  const int mask = (scheme.empty() ? 0 : kUrlScheme) | (netloc.empty() ? 0 : kUrlNetLoc) |
                   (path.empty() ? 0 : kUrlPath) | (params.empty() ? 0 : kUrlParams) |
                   (query.empty() ? 0 : kUrlQuery) | (fragment.empty() ? 0 : kUrlFragment);
  if (parts != nullptr) {
    // Most parts of a link are empty: clearing one costs nothing.
    const auto put = [](std::string& out, std::string_view part) {
      if (part.empty()) {
        out.clear();
      } else {
        out.assign(part);
      }
    };
    put(parts->scheme, scheme);
    put(parts->netloc, netloc);
    put(parts->path, path);
    put(parts->params, params);
    put(parts->query, query);
    put(parts->fragment, fragment);
  }
  return mask;
}

// Must stay in step with UrlParse: a change to the order or the conditions of the searches there
// has to be made here as well, or the two give different paths.
std::string_view UrlParsePath(std::string_view address) {
  // The steps of UrlParse that decide where the path lies.
  const std::string_view text = AsText(address);
  std::size_t start = 0;
  std::size_t end = text.size();
  if (const std::size_t f = FindIn(text, '#', start, end); f != std::string_view::npos) end = f;
  if (const std::size_t c = FindIn(text, ':', start, end);
      c != std::string_view::npos && IsScheme(text.substr(start, c - start))) {
    start = c + 1;
  }
  if (start + 1 < end && text[start] == '/' && text[start + 1] == '/') {
    start += 2;
    const std::size_t slash = FindIn(text, '/', start, end);
    if (slash == std::string_view::npos) return {};
    start = slash;
  }
  if (const std::size_t q = FindIn(text, '?', start, end); q != std::string_view::npos) end = q;
  if (const std::size_t s = FindIn(text, ';', start, end); s != std::string_view::npos) end = s;
  if (start >= end) return {};
  return text.substr(start, std::min(end - start, kPartPathCapacity));
}

std::string UrlJoin(const UrlParts& parts) {
  std::string out;
  out.reserve(parts.scheme.size() + 3 + parts.netloc.size() + 1 + parts.path.size() + 1 + parts.params.size() + 1 +
              parts.query.size() + 1 + parts.fragment.size());
  if (!parts.scheme.empty()) out.append(parts.scheme).append("://");
  out.append(parts.netloc);
  if (!parts.path.empty()) {
    if (!out.empty() && out.back() != '/' && parts.path.front() != '/') out += '/';
    out.append(parts.path);
  }
  if (!parts.params.empty()) out.append(";").append(parts.params);
  if (!parts.query.empty()) out.append("?").append(parts.query);
  if (!parts.fragment.empty()) out.append("#").append(parts.fragment);
  return out;
}

std::string UrlResolve(std::string_view link, std::string_view base, std::size_t capacity) {
  UrlParts b;
  UrlParse(base, &b);
  return UrlResolveParsed(link, base, b, capacity);
}

std::string UrlResolveParsed(std::string_view link, std::string_view base, const UrlParts& b,
                             std::size_t capacity) {
  UrlParts l;
  const int link_mask = AsText(link).empty() ? 0 : UrlParse(link, &l);
  return UrlResolveSplit(link, std::move(l), link_mask, base, b, capacity);
}

std::string UrlResolveSplit(std::string_view link, UrlParts l, int link_mask, std::string_view base,
                            const UrlParts& b, std::size_t capacity) {
  link = AsText(link);
  base = AsText(base);
  // An empty link is the one case that keeps the base's fragment; the branches below do not copy
  // it.
  if (link.empty()) return CutTo(std::string(base), capacity);
  if (link_mask & kUrlScheme) return CutTo(std::string(link), capacity);
  l.scheme = b.scheme;
  if (link_mask & kUrlNetLoc) return CutTo(UrlJoin(l), capacity);
  l.netloc = b.netloc;
  // A path from the root replaces the base path without dot cleaning, so "/../g" keeps its "..".
  if (!l.path.empty() && l.path.front() == '/') return CutTo(UrlJoin(l), capacity);
  if (l.path.empty()) {
    l.path = b.path;
    // Inheritance stops at the first part the link brings itself. Against "/b/c/d;p?q", the link
    // "?y" keeps "p", ";x" drops "q", and "#s" keeps both.
    if (l.params.empty()) {
      l.params = b.params;
      if (l.query.empty()) l.query = b.query;
    }
    return CutTo(UrlJoin(l), capacity);
  }
  l.path = UrlMergePath(b.path, l.path);
  return CutTo(UrlJoin(l), capacity);
}

std::string UrlMergePath(std::string_view base_path, std::string_view relative_path) {
  base_path = AsText(base_path);
  // Without a slash the base has no directory, and the relative path stands alone.
  const std::size_t slash = base_path.rfind('/');
  std::string merged(slash == std::string_view::npos ? std::string_view() : base_path.substr(0, slash + 1));
  merged.append(AsText(relative_path));
  // The cut comes before the cleaning, so a ".." past the limit has no effect and the cleaned path
  // can be shorter than the limit.
  if (merged.size() > kPartPathCapacity) merged.resize(kPartPathCapacity);
  // Both passes act only on a segment that begins with ".": most paths have none.
  if (!HasDotSegmentStart(merged)) return merged;
  // Single dots must go first, because CancelDoubleDots takes "." for an ordinary segment:
  // "a/./../b" would end as "a/b" instead of "b".
  merged = RemoveDotSegments(merged);
  // One pass can bring a new pair together: "/a/b/../../x" becomes "/a/../x", then "/x". A
  // changing pass shortens the text, so the loop ends.
  while (CancelDoubleDots(merged)) {
  }
  return merged;
}

bool UrlExtension(std::string_view address, std::string* extension) {
  UrlParts parts;
  // Parsing first keeps dots in the query or fragment out of the search: "b.htm#x.gif" has the
  // extension "htm".
  UrlParse(address, &parts);
  return UrlPathExtension(parts.path, extension);
}

std::string_view UrlPathExtensionView(std::string_view path) {
  const std::string_view file = UrlFileView(path);
  const std::size_t dot = file.rfind('.');
  // A trailing dot yields an empty view, since a start equal to the length is valid for substr.
  return dot == std::string_view::npos ? std::string_view() : file.substr(dot + 1, kExtensionCapacity);
}

bool UrlPathExtension(std::string_view path, std::string* extension) {
  const std::string_view ext = UrlPathExtensionView(path);
  // Assigned even when nothing was found, so the caller's old text does not survive a false
  // result.
  if (extension != nullptr) extension->assign(ext);
  return !ext.empty();
}

}  // namespace orv
