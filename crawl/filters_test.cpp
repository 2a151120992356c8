/*
 * Pins the results of the filter functions, mostly with tables of cases, from the tokenizer
 * through wildcard and list matching up to extension types, the link decision and the kind of a
 * fetched resource. The later functions build on the earlier ones, so a change in tokenizing or
 * matching can show in the list and link tests as well. The table loops set a trace, so a failure
 * names its row. Entries and lists are made in the tests themselves, and no network or file is
 * needed.
 */
#include "crawl/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

std::vector<std::string> Tokens(std::string_view list, std::string_view delimiters) {
  std::vector<std::string> out;
  ListScan scan = StartListScan(list);
  while (std::optional<std::string> token = NextListToken(scan, delimiters)) {
    out.push_back(*token);
    // A scan holds at most 255 characters and each token uses up at least one, so a working scan
    // can't reach this count.
    if (out.size() > 300) break;  // a scan that never ends is a failure, not a hang
  }
  return out;
}

TEST(NextListToken, SplitsQuotedNumberAndPlainTokens) {
  using V = std::vector<std::string>;
  struct Case {
    std::string list, delimiters;
    V want;
  };
  // In "a  " the first blank is the delimiter of "a" and the second, skipped up to the end, leaves
  // an empty token. In the row of 250 letters the word and its blank take 251 of the 255
  // characters, so 4 of the ten b's remain.
  const Case cases[] = {
      {"\"my dir/*\" *.htm", " ", {"my dir/*", "*.htm"}},
      {"2000*.htm", " ", {"2000", ".htm"}},
      {"12", " ", {"12"}},
      {"a;b;;c", ";", {"a", "b", "", "c"}},
      {"a  b", " ", {"a", "b"}},
      {"a b ", " ", {"a", "b"}},
      {"a  ", " ", {"a", ""}},
      {"  x;y z;", ";", {"x", "y z"}},
      {"'it''s' x", " ", {"it's", "x"}},
      {"\"a\";b", ";", {"a", "", "b"}},
      {"\"open to the end", " ", {"open to the end"}},
      {"'mixed\"quotes'", " ", {"mixed\"quotes"}},
      {"\"\"", " ", {""}},
      {"", " ", {}},
      {"htm;html;shtm;", ";", {"htm", "html", "shtm"}},
      {std::string(250, 'a') + " bbbbbbbbbb", " ", {std::string(250, 'a'), "bbbb"}},
      {std::string(300, 'a'), " ", {std::string(255, 'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.substr(0, 40));
    EXPECT_EQ(Tokens(c.list, c.delimiters), c.want);
  }
}

TEST(MatchWildcard, MatchesWithoutBacktracking) {
  struct Case {
    const char* text;
    const char* pattern;
    bool want;
  };
  // Two rows traced: in "a/b/c.htm" with "a*c.htm" the run "c.htm" is found at 4 and ends at 9,
  // the text's length. In "abXcd" with "a*X?d" the X is found at 2, "?" takes the c, and the d
  // ends both.
  const Case cases[] = {
      {"http://h/a.gif", "*.gif", true},
      {"http://h/A.GIF", "*.gif", false},      // a run after "*" compares exactly
      {"http://h/a.gif.gif", "*.gif", false},  // only the first occurrence is tried
      {"HTTP://H/x", "http://h/*", true},
      {"anything", "*", true},
      {"", "*", true},
      {"x", "?", true},
      {"xy", "?", false},
      {"", "?", false},
      {"abc", "", false},
      {"", "", false},
      {"abc", "ABC", true},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"a/b/c.htm", "a*c.htm", true},
      {"a/b/c.htm", "a*b*", true},
      {"a/b/c.htm", "a*x*", false},
      {"abXcd", "a*X?d", true},
      {"abxcd", "a*X?d", false},
      {"abc", "a**", false},  // "*" before another wildcard needs the text used up
      {"a", "a**", true},
      {"a", "a*?", false},
      {"ab", "a?*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.want);
  }
}

TEST(MatchLists, ExtensionsAndPatterns) {
  EXPECT_TRUE(MatchExtensionList("gif;jpg;", "JPG"));
  EXPECT_TRUE(MatchExtensionList(" gif ; jpg ;", "jpg"));
  // Tokens are compared whole, so a beginning such as "jp" isn't enough.
  EXPECT_FALSE(MatchExtensionList("gif;jpg;", "jp"));
  EXPECT_FALSE(MatchExtensionList("gif;jpg;", ""));
  EXPECT_FALSE(MatchPatternList("http://h/my dir/a.gif", "\"my dir/*\" *.htm"));
  EXPECT_TRUE(MatchPatternList("my dir/a.gif", "\"my dir/*\" *.htm"));
  EXPECT_TRUE(MatchPatternList("http://h/x.htm", "\"my dir/*\" *.htm"));
  // The list falls apart into "2000" and ".htm", and neither matches the whole address.
  EXPECT_FALSE(MatchPatternList("http://h/2000a.htm", "2000*.htm"));
  EXPECT_FALSE(MatchPatternList("x", ""));
  // Only the first 255 characters of a list take part.
  EXPECT_FALSE(MatchPatternList("http://h/x.zip", std::string(255, ' ') + "*.zip"));
  // 250 blanks and the 5 characters of the pattern fill the 255 exactly. With 255 blanks the
  // pattern is cut off whole and only an empty token, which matches nothing, is left.
  EXPECT_TRUE(MatchPatternList("http://h/x.zip", std::string(250, ' ') + "*.zip"));
}

TEST(ClassifyResource, UsesTheExtensionLists) {
  struct Case {
    const char* address;
    ResourceType want;
  };
  // Query and parameter don't belong to the extension, and a dot in a directory name doesn't make
  // one. "htmlx" has 5 characters, passes the length test and misses in the index; the very long
  // one is refused by its length alone.
  const Case cases[] = {
      {"http://h/PIC.JPG", ResourceType::Image},   {"http://h/x.Htm", ResourceType::Html},
      {"http://h/dir/", ResourceType::None},       {"http://h/about", ResourceType::None},
      {"http://h/script.js", ResourceType::Java},  {"http://h/movie.swf", ResourceType::Other},
      {"http://h/s.mp3", ResourceType::Audio},     {"http://h/m.avi", ResourceType::Video},
      {"http://h/c.ocx", ResourceType::ActiveX},   {"http://h/p.spl", ResourceType::Plugin},
      {"http://h/a.zip", ResourceType::Program},   {"http://h/a.pdf", ResourceType::Document},
      {"http://h/a.shtml?x=1", ResourceType::Html}, {"http://h/a.gif;p", ResourceType::Image},
      {"http://h/a.d/b", ResourceType::None},      {"http://h", ResourceType::None},
      {"http://h/a.htmlx", ResourceType::Other},   {"http://h/a.averyverylongextension", ResourceType::Other},
      {"http://h/a.hTmL", ResourceType::Html},     {"http://h/a.ht", ResourceType::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ClassifyResource(c.address), c.want);
  }
  EXPECT_STREQ(ResourceTypeName(ResourceType::ActiveX), "ActiveX");
  EXPECT_STREQ(ResourceTypeName(ResourceType::None), "None");
}

// The requisite lists add to the classic ones and change nothing they know.
TEST(ClassifyResource, RequisiteTypesOnlyWhenAsked) {
  struct Case {
    const char* address;
    ResourceType classic;
    ResourceType requisites;
  };
  using T = ResourceType;
  // a.js and a.gif are in the classic lists and keep their type; a.swf is in neither set, and dir/
  // has no extension to look up, so these four are the same in both columns.
  const Case cases[] = {
      {"http://h/a.svg", T::Other, T::Image},  {"http://h/a.WEBP", T::Other, T::Image},
      {"http://h/a.avif", T::Other, T::Image}, {"http://h/favicon.ico", T::Other, T::Image},
      {"http://h/s.css", T::Other, T::Style},  {"http://h/f.woff2", T::Other, T::Font},
      {"http://h/f.woff", T::Other, T::Font},  {"http://h/f.ttf", T::Other, T::Font},
      {"http://h/f.otf", T::Other, T::Font},   {"http://h/f.eot", T::Other, T::Font},
      {"http://h/m.mjs", T::Other, T::Java},   {"http://h/a.js", T::Java, T::Java},
      {"http://h/a.gif", T::Image, T::Image},  {"http://h/dir/", T::None, T::None},
      {"http://h/a.swf", T::Other, T::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ClassifyResource(c.address), c.classic);
    EXPECT_EQ(ClassifyResource(c.address, true), c.requisites);
  }
  EXPECT_STREQ(ResourceTypeName(ResourceType::Style), "Style");
  EXPECT_STREQ(ResourceTypeName(ResourceType::Font), "Font");
}

// Stylesheets and fonts come with the pages; the type switches still rule
// the rest.
TEST(LinkFilter, StylesheetsAndFontsAreAdmittedWithThePages) {
  // The type switches stay at their defaults, which refuse. With requisites a.svg becomes Image
  // and m.mjs becomes Java, so each is turned down by its switch, while Style and Font have none.
  Entry e;
  e.Url = "http://h/a/x.htm";
  struct Case {
    const char* address;
    bool follow;
  };
  const Case cases[] = {
      {"http://h/s.css", true}, {"http://h/f.woff2", true}, {"http://h/a.svg", false}, {"http://h/m.mjs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(LinkFilter(e, c.address, true).follow, c.follow);
    EXPECT_FALSE(LinkFilter(e, c.address).follow);  // Other, switched off
  }
}

TEST(LinkFilter, DecidesAndTellsWhy) {
  struct Case {
    const char* what;
    Entry entry;
    const char* address;
    bool follow;
    FilterReason reason;
    ResourceType type;
  };
  // Each row starts from the same entry and states only what it changes, so the other fields keep
  // their defaults.
  const auto entry = [](auto adjust) {
    Entry e;
    e.Url = "http://h/a/b/x.htm";
    adjust(e);
    return e;
  };
  const auto plain = [](Entry&) {};
  using R = FilterReason;
  using T = ResourceType;
  // The host is compared with its port as written: h and h:80 differ, while case is ignored. The
  // start directory is /a/b/, so /a/b/c/y.htm lies below it and /a/z.htm outside. A foreign image
  // fails two tests and reports the host, the first.
  const Case cases[] = {
      {"same host page", entry(plain), "http://h/other.htm", true, R::kFollowed, T::Html},
      {"foreign host", entry(plain), "http://k/a.htm", false, R::kForeignHost, T::Html},
      {"foreign allowed", entry([](Entry& e) { e.External = 1; }), "http://k/a.htm", true, R::kFollowed, T::Html},
      {"host case", entry(plain), "http://H/a.htm", true, R::kFollowed, T::Html},
      {"port differs", entry(plain), "http://h:80/a.htm", false, R::kForeignHost, T::Html},
      {"image off", entry(plain), "http://h/a.gif", false, R::kTypeOff, T::Image},
      {"image on", entry([](Entry& e) { e.Images = 1; }), "http://h/a.gif", true, R::kFollowed, T::Image},
      {"other switch admits documents", entry([](Entry& e) { e.Other = 1; }), "http://h/a.pdf", true,
       R::kFollowed, T::Document},
      {"first reason wins", entry(plain), "http://k/a.gif", false, R::kForeignHost, T::Image},
      {"below the start directory", entry([](Entry& e) { e.SameDir = 1; }), "http://h/a/b/c/y.htm", true,
       R::kFollowed, T::Html},
      {"shorter directory", entry([](Entry& e) { e.SameDir = 1; }), "http://h/a/z.htm", false,
       R::kOutsideDirectory, T::Html},
      {"directory off", entry(plain), "http://h/a/z.htm", true, R::kFollowed, T::Html},
      {"include decides alone", entry([](Entry& e) { e.IncludeLinks = "*.htm"; }), "http://k/a.htm", true,
       R::kFollowed, T::Html},
      {"include drops images", entry([](Entry& e) {
         // Images are on, so the include list turns down a link that the tests before it admitted.
         e.Images = 1;
         e.IncludeLinks = "*.htm";
       }),
       "http://h/a.gif", false, R::kNotIncluded, T::Image},
      {"include drops other pages", entry([](Entry& e) { e.IncludeLinks = "*.htm"; }), "http://h/dir/", false,
       R::kNotIncluded, T::None},
      {"exclude beats include", entry([](Entry& e) {
         // The address matches both lists: the include list sets follow, and the exclude list,
         // asked afterwards, clears it again.
         e.IncludeLinks = "*.htm";
         e.ExcludeLinks = "*/private/*";
       }),
       "http://h/private/a.htm", false, R::kExcluded, T::Html},
      {"exclude alone", entry([](Entry& e) { e.ExcludeLinks = "*.asp"; }), "http://h/q.asp", false, R::kExcluded,
       T::Html},
      {"redirected host is the entry's own", entry([](Entry& e) { e.EffectiveHost = "NEW"; }), "http://new/a.htm",
       true, R::kFollowed, T::Html},
      {"start host is foreign after a redirect", entry([](Entry& e) { e.EffectiveHost = "new"; }),
       "http://h/a.htm", false, R::kForeignHost, T::Html},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FilterResult r = LinkFilter(c.entry, c.address);
    EXPECT_EQ(r.follow, c.follow);
    EXPECT_EQ(r.reason, c.reason);
    // The type is checked on refused rows too, since LinkFilter fills it in whatever the decision.
    EXPECT_EQ(r.type, c.type);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The reply's Content-Type tells a page or a stylesheet where it names one;
// without one the extension (and a page's local name) decides.
TEST(KindOfFetched, ContentTypeDecidesWhereItNamesAKind) {
  struct Case {
    const char* address;
    const char* local_name;
    const char* content_type;
    FetchedKind want;
  };
  // A named type overrules the extension: page.htm sent as image/png isn't scanned, and style.php
  // sent as text/css is a stylesheet. With no type, or application/octet-stream, the extension
  // counts. list.php is Other by extension, so there its local name decides, while about has no
  // extension and is a page before the local name is looked at.
  const Case cases[] = {
      {"http://h/list.php", "list.php.html", "text/html; charset=utf-8", FetchedKind::kPage},
      {"http://h/style.php", "style.php", "Text/CSS", FetchedKind::kStylesheet},
      {"http://h/page.htm", "page.htm", "image/png", FetchedKind::kNotScanned},
      {"http://h/a.css", "a.css", "text/plain", FetchedKind::kNotScanned},
      {"http://h/x.xhtml", "x.xhtml", "application/xhtml+xml", FetchedKind::kPage},
      {"http://h/a.css", "a.css", "", FetchedKind::kStylesheet},
      {"http://h/a.css", "a.css", "application/octet-stream", FetchedKind::kStylesheet},
      {"http://h/about", "about.html", "", FetchedKind::kPage},
      {"http://h/p.gif", "p.gif", "", FetchedKind::kNotScanned},
      {"http://h/list.php", "list.php.html", "", FetchedKind::kPage},  // a young copy of a page
      {"http://h/img.php", "img.php", "", FetchedKind::kNotScanned},
  };
  for (const Case& c : cases) {
    // a.css and list.php come up more than once, so the content type is needed to tell their rows
    // apart.
    SCOPED_TRACE(std::string(c.address) + " " + c.content_type);
    EXPECT_EQ(KindOfFetched(c.address, c.local_name, c.content_type), c.want);
  }
}

}  // namespace
}  // namespace orv
