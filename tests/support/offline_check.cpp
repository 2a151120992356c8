/*
 * Reads the pages and stylesheets of one directory in name order and puts the references in them
 * into three outcomes: online, local file or missing. CheckCopyOffline chooses by file extension
 * whether a text goes to Page or to Css. Page hands style attributes and STYLE text on to Css and
 * srcset values to Srcset, and the paths meet in Reference, the one place that counts. One Checker
 * carries the directory and the running result through the whole run, so the totals cover the
 * directory and not a single file.
 */
#include "tests/support/offline_check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace orv::test {
namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 give where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first, since the subtraction would wrap around for a text shorter than the
  // ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The few references a copy's values hold: named, decimal and hexadecimal.
std::string DecodeHtml(const std::string& value) {
  // A single pass over the value, so decoded output is not decoded again: "&amp;lt;" becomes
  // "&lt;" and stays so.
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    const std::size_t semi = value.find(';', i);
    // An ampersand with no semicolon within 10 characters stands for itself, as in
    // "a.htm?x=1&y=2".
    if (semi == std::string::npos || semi - i > 10) {
      out += value[i];
      continue;
    }
    const std::string name = value.substr(i + 1, semi - i - 1);
    long code = -1;
    if (name == "amp") code = '&';
    if (name == "lt") code = '<';
    if (name == "gt") code = '>';
    if (name == "quot") code = '"';
    if (name == "apos") code = '\'';
    if (name.size() > 1 && name[0] == '#') {
      code = name[1] == 'x' || name[1] == 'X' ? std::strtol(name.c_str() + 2, nullptr, 16)
                                               : std::strtol(name.c_str() + 1, nullptr, 10);
    }
    // An unknown name leaves code at -1, and a number without digits gives 0. Values above 127 do
    // not fit one plain character, so "&#233;" stays as written: only the ampersand is copied here
    // and the next rounds copy the rest.
    if (code <= 0 || code > 127) {
      out += value[i];
      continue;
    }
    out += static_cast<char>(code);
    // The loop's own increment then steps past the semicolon.
    i = semi;
  }
  return out;
}

// The state of one run. A reference met twice is counted twice, and a missing one is listed each
// time.
struct Checker {
  std::string dir;
  OfflineCheck result;

  // Takes a decoded link and puts it into at most one outcome. Empty links, bare fragments and the
  // schemes below leave the result unchanged.
  void Reference(const std::string& file, std::string link) {
    while (!link.empty() && std::isspace(static_cast<unsigned char>(link.front()))) link.erase(0, 1);
    while (!link.empty() && std::isspace(static_cast<unsigned char>(link.back()))) link.pop_back();
    if (link.empty() || link[0] == '#') return;
    const std::string lower = Lower(link);
    for (const char* scheme : {"mailto:", "javascript:", "data:", "about:", "tel:"}) {
      if (lower.rfind(scheme, 0) == 0) return;
    }
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) {
      ++result.online;
      return;
    }
    // The file name ends at the first "#" or "?": "a.htm?x#top" is looked up as "a.htm". With
    // neither present, substr gets npos and keeps the whole link.
    std::string name = link.substr(0, link.find_first_of("#?"));
    struct stat st {};
    // A copy is one flat directory, so a name with a slash is missing even if such a path exists.
    // A link such as "?x" has an empty name and is missing too, and a directory of the right name
    // does not count as a file.
    if (!name.empty() && name.find('/') == std::string::npos && ::stat((dir + "/" + name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      ++result.local;
    } else {
      // The link is listed in full, with query and fragment, so it can be found again in the
      // source.
      result.missing.push_back(file + ": " + link);
    }
  }

  void Css(const std::string& file, const std::string& source) {
    // Comments out first, then each url(...), @import "..." and the
    // strings of image-set(...).
    std::string css;
    // An unclosed comment drops the rest of the text. A closed one becomes a space, so that the
    // words on its two sides do not join into a new one.
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source.compare(i, 2, "/*") == 0) {
        const std::size_t end = source.find("*/", i + 2);
        if (end == std::string::npos) break;
        i = end + 1;
        css += ' ';
        continue;
      }
      css += source[i];
    }
    // The lowered text serves for searching only. It has the same length as css, so an offset
    // found in it is valid in css, from which the links are taken with their case kept.
    const std::string lower = Lower(css);
    const auto skip_space = [&css](std::size_t p) {
      while (p < css.size() && std::isspace(static_cast<unsigned char>(css[p]))) ++p;
      return p;
    };
    // A quoted string at `p`: its text, and `p` past it.
    const auto quoted = [&css](std::size_t& p, std::string& text) {
      if (p >= css.size() || (css[p] != '"' && css[p] != '\'')) return false;
      const std::size_t end = css.find(css[p], p + 1);
      // On failure p stays where it was. The url( loop relies on this to read an unquoted address
      // from the same place.
      if (end == std::string::npos) return false;
      text = css.substr(p + 1, end - p - 1);
      p = end + 1;
      return true;
    };
    // An address without quotes runs to the next ")". Blanks before that ")" are trimmed later by
    // Reference.
    for (std::size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 1)) {
      std::size_t p = skip_space(at + 4);
      std::string text;
      if (!quoted(p, text)) {
        const std::size_t end = css.find(')', p);
        if (end == std::string::npos) break;
        text = css.substr(p, end - p);
      }
      Reference(file, text);
    }
    for (std::size_t at = lower.find("@import"); at != std::string::npos; at = lower.find("@import", at + 1)) {
      std::size_t p = skip_space(at + 7);
      std::string text;
      // An @import url(...) has no quote at this place and is passed over, because the loop above
      // has already counted it.
      if (quoted(p, text)) Reference(file, text);
    }
    for (std::size_t at = lower.find("image-set("); at != std::string::npos; at = lower.find("image-set(", at + 1)) {
      const std::size_t end = css.find(')', at);
      // The start is 10 past the match, the length of "image-set(". Without a closing ")" end is
      // npos, and the second bound stops the walk at the end of the text.
      for (std::size_t p = at + 10; p < end && p < css.size();) {
        std::string text;
        if (quoted(p, text)) {
          Reference(file, text);
        } else {
          ++p;
        }
      }
    }
  }

  // Walks the candidates of a list such as "a.jpg 1x, b.jpg 2x". An address runs to the next
  // blank, so a comma inside it stays part of it.
  void Srcset(const std::string& file, const std::string& value) {
    std::size_t p = 0;
    while (p < value.size()) {
      while (p < value.size() && (std::isspace(static_cast<unsigned char>(value[p])) || value[p] == ',')) ++p;
      const std::size_t begin = p;
      while (p < value.size() && !std::isspace(static_cast<unsigned char>(value[p]))) ++p;
      std::string url = value.substr(begin, p - begin);
      // A trailing comma means the candidate has no descriptor. In "a.jpg, b.jpg 2x" the first
      // word is "a.jpg,"; skipping on to the next comma would then lose b.jpg.
      const bool ended = !url.empty() && url.back() == ',';
      while (!url.empty() && url.back() == ',') url.pop_back();
      if (!url.empty()) Reference(file, url);
      if (!ended) {
        while (p < value.size() && value[p] != ',') ++p;
      }
    }
  }

  // Goes from one "<" to the next and reads the attributes of opening tags, without building a
  // tree. p is where the search resumes and q is the reading position within a tag.
  void Page(const std::string& file, const std::string& html) {
    const std::string lower_html = Lower(html);
    std::size_t p = 0;
    while ((p = html.find('<', p)) != std::string::npos) {
      ++p;
      std::size_t q = p;
      while (q < html.size() && (std::isalnum(static_cast<unsigned char>(html[q])) || html[q] == '-')) ++q;
      const std::string name = Lower(html.substr(p, q - p));
      // End tags, comments and declarations have no letter, digit or hyphen after "<", so their
      // name is empty and the search goes on.
      if (name.empty()) continue;
      // The attributes up to the tag's ">" (quoted values may hold one).
      std::string equiv, content;
      while (q < html.size() && html[q] != '>') {
        if (std::isspace(static_cast<unsigned char>(html[q])) || html[q] == '/') {
          ++q;
          continue;
        }
        const std::size_t attr_begin = q;
        while (q < html.size() && !std::isspace(static_cast<unsigned char>(html[q])) && html[q] != '=' &&
               html[q] != '>')
          ++q;
        const std::string attr = Lower(html.substr(attr_begin, q - attr_begin));
        while (q < html.size() && std::isspace(static_cast<unsigned char>(html[q]))) ++q;
        // An attribute without a value: q already stands at the next attribute or at the ">".
        if (q >= html.size() || html[q] != '=') continue;
        ++q;
        while (q < html.size() && std::isspace(static_cast<unsigned char>(html[q]))) ++q;
        std::string raw;
        if (q < html.size() && (html[q] == '"' || html[q] == '\'')) {
          const std::size_t end = html.find(html[q], q + 1);
          // With an unclosed quote the end of the tag cannot be told, so the reading of this page
          // stops here.
          if (end == std::string::npos) return;
          raw = html.substr(q + 1, end - q - 1);
          q = end + 1;
        } else {
          const std::size_t begin = q;
          while (q < html.size() && !std::isspace(static_cast<unsigned char>(html[q])) && html[q] != '>') ++q;
          raw = html.substr(begin, q - begin);
        }
        const std::string value = DecodeHtml(raw);
        if (attr == "style") {
          Css(file, value);
        } else if (attr == "srcset" || attr == "data-srcset") {
          Srcset(file, value);
        } else if (attr == "href" || attr == "src" || attr == "data-src" || attr == "poster" ||
                   attr == "background" || (attr == "data" && name == "object")) {
          Reference(file, value);
        } else if (attr == "http-equiv") {
          equiv = Lower(value);
        } else if (attr == "content") {
          content = value;
        }
      }
      // Handled after the attribute loop, because http-equiv and content may come in either order.
      if (name == "meta" && equiv == "refresh") {
        const std::size_t url = Lower(content).find("url=");
        if (url != std::string::npos) {
          std::string link = content.substr(url + 4);
          // The length is the closing quote's position less one: for 'a.htm' in quotes that is 6 -
          // 1 = 5. Without a closing quote the huge count makes substr take the rest.
          if (!link.empty() && (link[0] == '\'' || link[0] == '"')) link = link.substr(1, link.find(link[0], 1) - 1);
          Reference(file, link);
        }
      }
      p = q;
      // q stands on the ">" here, so the CSS begins at q + 1. Resuming at the end tag keeps a "<"
      // inside the CSS from being read as a tag.
      if (name == "style" && q < html.size()) {
        // The element's text is CSS, up to its end tag.
        const std::size_t end = lower_html.find("</style", q);
        Css(file, html.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1));
        if (end == std::string::npos) return;
        p = end;
      }
    }
  }
};

}  // namespace

// A directory that cannot be opened gives the same result as an empty one: no counts and nothing
// missing. A caller should therefore also check that local or online is as large as expected.
OfflineCheck CheckCopyOffline(const std::string& dir) {
  Checker checker{dir, {}};
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  // readdir promises no order; sorting makes the missing list come out the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string lower = Lower(name);
    const bool page = EndsWith(lower, ".htm") || EndsWith(lower, ".html");
    const bool sheet = EndsWith(lower, ".css");
    if (!page && !sheet) continue;
    std::ifstream in(dir + "/" + name, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (page) {
      checker.Page(name, text);
    } else {
      checker.Css(name, text);
    }
  }
  return checker.result;
}

}  // namespace orv::test
