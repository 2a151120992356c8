/*
 * Pins down the address parser, the composer, the resolver, the path merge and the extension
 * lookup with tables of inputs and literal results. The parser's table also drives UrlParsePath,
 * and the extension table drives the view form too, so the parallel routes are held to the same
 * answers. Length limits are tested with generated strings just beyond or far beyond the cut. A
 * trace in the loops names the failing case, shortened where inputs can be long.
 */
#include "url/url_resolve.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

TEST(UrlParse, SplitsSixParts) {
  struct Case {
    std::string address;
    // The sum of the part bits: 5 is scheme 1 plus path 4, and 60 is path 4, parameters 8, query
    // 16 and fragment 32.
    int mask;
    // Listed in the field order of UrlParts: scheme, host, path, parameters, query, fragment. The
    // parts hold no separators, except that a path keeps its leading slash.
    UrlParts want;
  };
  const Case cases[] = {
      {"http://h/p;x?q#f", 63, {"http", "h", "/p", "x", "q", "f"}},
      {"page.htm", 4, {"", "", "page.htm", "", "", ""}},
      {"#f", 32, {"", "", "", "", "", "f"}},
      {"", 0, {}},
      {"www.host:81/x", 5, {"www.host", "", "81/x", "", "", ""}},
      {"http://h?x", 3, {"http", "h?x", "", "", "", ""}},
      {"http://h", 3, {"http", "h", "", "", "", ""}},
      {"//k/z.htm", 6, {"", "k", "/z.htm", "", "", ""}},
      {"mailto:x@y", 5, {"mailto", "", "x@y", "", "", ""}},
      {"a;b;c?d?e#f#g", 60, {"", "", "a", "b;c", "d?e", "f#g"}},
      {"a?b;c", 20, {"", "", "a", "", "b;c", ""}},
      {"x:#y:z", 33, {"x", "", "", "", "", "y:z"}},
      {"http:", 1, {"http", "", "", "", "", ""}},
      {"http://", 1, {"http", "", "", "", "", ""}},
      {"?q", 16, {"", "", "", "", "q", ""}},
      {";p", 8, {"", "", "", "p", "", ""}},
      {"a:b:c", 5, {"a", "", "b:c", "", "", ""}},
      {"/a//b", 4, {"", "", "/a//b", "", "", ""}},
      // a colon after something that is no scheme is part of what follows
      {"//k:81/z.htm", 6, {"", "k:81", "/z.htm", "", "", ""}},
      {"//k:81", 2, {"", "k:81", "", "", "", ""}},
      {"/wiki/File:a.png", 4, {"", "", "/wiki/File:a.png", "", "", ""}},
      {"a.htm?t=1:2", 20, {"", "", "a.htm", "", "t=1:2", ""}},
      {":x", 4, {"", "", ":x", "", "", ""}},
      {"1a:x", 4, {"", "", "1a:x", "", "", ""}},
      {"svn+ssh:x", 5, {"svn+ssh", "", "x", "", "", ""}},
      {"http://h#f/g", 35, {"http", "h", "", "", "", "f/g"}},
      // capacities
      {std::string(25, 's') + ":x", 5, {std::string(19, 's'), "", "x", "", "", ""}},
      {"//" + std::string(600, 'n') + "/p", 6, {"", std::string(499, 'n'), "/p", "", "", ""}},
      {"/" + std::string(1200, 'p'), 4, {"", "", "/" + std::string(998, 'p'), "", "", ""}},
      {"a;" + std::string(600, 'x'), 12, {"", "", "a", std::string(499, 'x'), "", ""}},
      {"a?" + std::string(600, 'x'), 20, {"", "", "a", "", std::string(499, 'x'), ""}},
      {"a#" + std::string(150, 'x'), 36, {"", "", "a", "", "", std::string(99, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 40));
    // Filled with junk beforehand, so that a part the parser fails to clear shows up as "j" where
    // an empty string is expected.
    UrlParts got{"j", "j", "j", "j", "j", "j"};
    EXPECT_EQ(UrlParse(c.address, &got), c.mask);
    EXPECT_EQ(got.scheme, c.want.scheme);
    EXPECT_EQ(got.netloc, c.want.netloc);
    EXPECT_EQ(got.path, c.want.path);
    EXPECT_EQ(got.params, c.want.params);
    EXPECT_EQ(got.query, c.want.query);
    EXPECT_EQ(got.fragment, c.want.fragment);
    // The mask must not depend on whether the caller wants the parts.
    EXPECT_EQ(UrlParse(c.address, nullptr), c.mask);
    EXPECT_EQ(UrlParsePath(c.address), c.want.path);
  }
  // An embedded NUL ends the address, for the path alone too.
  EXPECT_EQ(UrlParsePath(std::string_view("http://h/a.gif\0/b.htm", 21)), "/a.gif");
}

TEST(UrlJoin, ComposesParts) {
  struct Case {
    // Some of these splits do not come from parsing a usual address, such as a scheme without a
    // host; they fix which separators are written for the parts that are there.
    UrlParts parts;
    const char* want;
  };
  const Case cases[] = {
      {{"http", "h", "/p", "x", "q", "f"}, "http://h/p;x?q#f"},
      {{"http", "h", "c.htm", "", "", ""}, "http://h/c.htm"},
      {{"", "", "c.htm", "", "", ""}, "c.htm"},
      {{"http", "", "", "", "", ""}, "http://"},
      {{"http", "", "x", "", "", ""}, "http://x"},
      {{"", "h", "p", "", "", ""}, "h/p"},
      {{"", "", "", "", "q", "f"}, "?q#f"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(UrlJoin(c.parts), c.want);
  }
}

TEST(UrlResolve, ResolvesRelativeLinks) {
  struct Case {
    const char* base;
    // The link comes second here but is the first argument of UrlResolve; the base is listed first
    // because many cases share it.
    const char* link;
    const char* want;
  };
  // This base fills all six parts, so a result shows which ones were inherited: "g" takes scheme,
  // host and directory, "?y" also keeps "d;p", and "#s" replaces nothing but the fragment.
  const char* rfc = "http://a/b/c/d;p?q#f";
  const Case cases[] = {
      // RFC 1808 section 5.1
      {rfc, "g:h", "g:h"},
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
      {rfc, "#s", "http://a/b/c/d;p?q#s"},
      {rfc, "g#s", "http://a/b/c/g#s"},
      {rfc, "g#s/./x", "http://a/b/c/g#s/./x"},
      {rfc, "g?y#s", "http://a/b/c/g?y#s"},
      {rfc, ";x", "http://a/b/c/d;x"},
      {rfc, "g;x", "http://a/b/c/g;x"},
      {rfc, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "./", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../", "http://a/"},
      {rfc, "../../g", "http://a/g"},
      // RFC 1808 section 5.2
      {rfc, "", rfc},
      {rfc, "../../../g", "http://a/../g"},
      {rfc, "../../../../g", "http://a/../../g"},
      {rfc, "/./g", "http://a/./g"},
      {rfc, "/../g", "http://a/../g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, ".g", "http://a/b/c/.g"},
      {rfc, "g..", "http://a/b/c/g.."},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./../g", "http://a/b/g"},
      {rfc, "./g/.", "http://a/b/c/g/"},
      {rfc, "g/./h", "http://a/b/c/g/h"},
      {rfc, "g/../h", "http://a/b/c/h"},
      {rfc, "http:g", "http:g"},
      {rfc, "http:", "http:"},
      // the program's own cases
      {"http://h/a/b.htm", "c.htm", "http://h/a/c.htm"},
      {"http://h/a/b.htm", "/x/y.htm", "http://h/x/y.htm"},
      {"http://h/a/b.htm", "//k/z.htm", "http://k/z.htm"},
      {"http://h/a/b.htm", "//k:81/z.htm", "http://k:81/z.htm"},
      {"https://h/a/b.htm", "//k:8443/z.htm#s", "https://k:8443/z.htm#s"},
      {"http://h/a/b.htm", "//k:81", "http://k:81"},
      {"http://h/a/b.htm", "/wiki/File:a.png", "http://h/wiki/File:a.png"},
      {"http://h/a/b.htm", "?q=1", "http://h/a/b.htm?q=1"},
      {"http://h/a/b.htm", "#top", "http://h/a/b.htm#top"},
      {"http://h/a/b.htm", "", "http://h/a/b.htm"},
      {"http://h/a/b.htm", "mailto:x", "mailto:x"},
      {"http://h/a/b.htm?x=1", "c.htm", "http://h/a/c.htm"},
      {"http://h", "c.htm", "http://h/c.htm"},
      {"www.host/a/b.htm", "c.htm", "www.host/a/c.htm"},
      {"http://h/a/b/c.htm", "../../../d.htm", "http://h/../d.htm"},
      {"http://h/a/b.htm#f", "#g", "http://h/a/b.htm#g"},
      {"http://h/a/b.htm#f", "c.htm", "http://h/a/c.htm"},
      {"", "c.htm", "c.htm"},
      {"http://h/a/", "HTTP://X/Y", "HTTP://X/Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.link);
    EXPECT_EQ(UrlResolve(c.link, c.base), c.want);
  }
}

TEST(UrlResolve, CutsToCapacity) {
  // Base directory and link are each within the path limit, but together they exceed it: 902
  // characters of directory and 904 of link make 1806.
  const std::string base = "http://h/" + std::string(900, 'd') + "/";
  const std::string link = std::string(900, 'f') + ".htm";
  // The capacity of 5000 is large enough that the path limit alone does the cutting, which makes
  // this result the reference for the next check.
  const std::string full = UrlResolve(link, base, 5000);
  EXPECT_EQ(full.size(), 8 + 999u);  // the merged path is cut to 999 characters
  // A smaller capacity must give a plain prefix of the full address, one character short of the
  // capacity.
  EXPECT_EQ(UrlResolve(link, base, 100), full.substr(0, 99));
  // The next two checks cover the early returns, where base or link is copied whole and still has
  // to be cut. In the second, "x:" and 7 more characters make 9.
  EXPECT_EQ(UrlResolve("", base, 10), base.substr(0, 9));
  EXPECT_EQ(UrlResolve("x:" + link, base, 10), "x:" + link.substr(0, 7));
  // Zero capacity must give an empty string and not wrap around to an unlimited length.
  EXPECT_EQ(UrlResolve(link, base, 0), "");
}

TEST(UrlMergePath, CleansDotSegments) {
  struct Case {
    // A base ending in "/" is all directory, while "/a/b/c.htm" loses its file name before the
    // relative path is added.
    const char* base;
    const char* relative;
    const char* want;
  };
  const Case cases[] = {
      {"/a/b/c.htm", "d.htm", "/a/b/d.htm"},
      {"/a/b/c.htm", "../d.htm", "/a/d.htm"},
      {"/a/b/c.htm", "./d/./e.htm", "/a/b/d/e.htm"},
      {"/a/b/", "../../../x.htm", "/../x.htm"},
      {"/a/b/c.htm", "..", "/a/"},
      {"/a/b/c.htm", ".", "/a/b/"},
      {"", "./x", "x"},
      {"", ".", ""},
      {"", "..", ".."},
      {"", "a/..", ""},
      {"", "a/../../b", "../b"},
      {"c.htm", "d.htm", "d.htm"},
      {"/a/b/", "x/./././y", "/a/b/x/y"},
      {"/a/b/", ".../..", "/a/b/"},
      {"/a/b/", "x/y/z/../../..", "/a/b/"},
      {"/a//b/", "../x", "/a//x"},
      {"/a//b/", "../../x", "/a//../x"},  // an empty segment cancels nothing
      {"/a/b/", "x.y/../z", "/a/b/z"},
      {"/a/b/", "x..", "/a/b/x.."},
      {"/a.b/c.", "d./e.f..", "/a.b/d./e.f.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
    // "x/y/z/../../.." needs three cancelling passes, as one pass removes just the innermost pair,
    // here "z/..". In ".../.." the three dots are an ordinary name, so the pair goes.
    EXPECT_EQ(UrlMergePath(c.base, c.relative), c.want);
  }
  // The directory has 992 characters and the name 11, 1003 in all, so the last four are cut.
  EXPECT_EQ(UrlMergePath("/" + std::string(990, 'd') + "/", "abcdefghijk").size(), 999u);
}

TEST(UrlExtension, TakesTheFileNamesExtension) {
  struct Case {
    // The cases put dots where they must not count, in a directory, the query or the fragment, and
    // at the start of a file name, where they do: ".htaccess" has the extension "htaccess".
    std::string address;
    int want;
    std::string extension;
  };
  const Case cases[] = {
      {"http://h/a/pic.GIF?x=1", 1, "GIF"},
      {"http://h/a/", 0, ""},
      {"http://h/a/file", 0, ""},
      {"http://h/a/.htaccess", 1, "htaccess"},
      {"http://h/a/.", 0, ""},
      {"http://h/a/x.tar.gz", 1, "gz"},
      {"http://h/a.d/file", 0, ""},
      {"http://h/a/b.htm;p", 1, "htm"},
      {"http://h/a/b.htm#x.gif", 1, "htm"},
      {"http://h", 0, ""},
      {"page.html", 1, "html"},
      {"http://h/x." + std::string(150, 'e'), 1, std::string(100, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 40));
    // Preset so that a case without an extension proves the string was emptied, not merely left
    // alone.
    std::string extension = "junk";
    EXPECT_EQ(UrlExtension(c.address, &extension), c.want);
    EXPECT_EQ(extension, c.extension);
    // Takes the other route, path search and then view, which must agree with the full parse, the
    // cut to 100 characters included.
    EXPECT_EQ(UrlPathExtensionView(UrlParsePath(c.address)), c.extension);
  }
}

}  // namespace
}  // namespace orv
