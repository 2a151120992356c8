/*
 * Checks the splitting, recognising and comparing of web addresses with tables of cases, each run
 * through one shared loop. Each row holds the input and the exact outputs expected, and a trace
 * names the failing row. Text outputs start as "junk" where the emptying of old content matters.
 * The tables concentrate on edges: parts just at or over their capacity, missing separators,
 * embedded zero bytes, and ports that are written or implied. Most calls use the default http
 * rule; one later test asks for https as well.
 */
#include "url/url_split.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// Covers both ways of calling UrlSplit: with all three outputs, and with none of them.
TEST(UrlSplit, SplitsWebAddresses) {
  struct Case {
    std::string address;
    int want;
    std::string host, path, query;
  };
  // Lengths sit on the capacities: 99 host bytes fit exactly and 120 do not. The path counts its
  // own slash, so 1 + 998 gives the 999 that still fit.
  const std::string h99(99, 'h');
  const std::string h120(120, 'h');
  const std::string p999 = "/" + std::string(998, 'p');
  const std::string q999(999, 'q');
  const Case cases[] = {
      {"HTTP://Www.Host:81/a/b.htm?q=1#top", 1, "Www.Host:81", "/a/b.htm", "q=1#top"},
      {"www.host", 1, "www.host", "", ""},
      {"WWW.h/x", 1, "WWW.h", "/x", ""},
      {"host/index.htm", 0, "", "", ""},
      {"http://", 0, "", "", ""},
      {"http://h", 1, "h", "", ""},
      {"www.", 0, "", "", ""},
      {"www.h", 1, "www.h", "", ""},
      {"ftp://h/x", 0, "", "", ""},
      {"", 0, "", "", ""},
      {"http:///x", 1, "", "/x", ""},
      {"http://h/a#f?x", 1, "h", "/a#f", "x"},
      {"http://h?x/y", 1, "h?x", "/y", ""},
      {"http://h/?", 1, "h", "/", ""},
      {"http://h/a?b?c", 1, "h", "/a", "b?c"},
      {std::string("http://h/a\0b", 12), 1, "h", "/a", ""},
      // Capacities: a part that fits exactly still meets its separator; a cut
      // part leaves the parts after it empty.
      {"http://" + h99 + "/p?q", 1, h99, "/p", "q"},
      {"http://" + h120 + "/p?q", 1, h99, "", ""},
      {"http://h" + p999 + "?q", 1, "h", p999, "q"},
      {"http://h" + p999 + "x?q", 1, "h", p999, ""},
      {"http://h/?" + q999 + "zz", 1, "h", "/", q999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 60));
    // Rows that return false expect empty texts, so the old content must be cleared even when the
    // address is refused.
    std::string host = "junk", path = "junk", query = "junk";
    EXPECT_EQ(UrlSplit(c.address, &host, &path, &query), c.want);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(query, c.query);
    // With no path or query wanted, the split returns right after the host; the answer must not
    // depend on which outputs were asked for.
    EXPECT_EQ(UrlSplit(c.address, nullptr, nullptr, nullptr), c.want);
    EXPECT_EQ(UrlIsWebAddress(c.address), c.want == 1 && !c.host.empty() ? 1 : 0);
  }
}

// The request target keeps path, query and fragment together, so only its capacity or the end of
// the text stops it.
TEST(UrlSplit, SplitsRequestTargets) {
  struct Case {
    std::string address;
    int want;
    std::string host, request;
  };
  // The slash and 1998 letters make 1999 bytes, exactly the request capacity, so the "xyz" added
  // below must be dropped.
  const std::string r1999 = "/" + std::string(1998, 'r');
  // In the last row the host scan stops after 99 bytes on the hundredth "h". No slash stands
  // there, so the request stays empty.
  const Case cases[] = {
      {"http://h:81/a/b.htm?q=1#top", 1, "h:81", "/a/b.htm?q=1#top"},
      {"http://h", 1, "h", ""},
      {"www.h/", 1, "www.h", "/"},
      {"h/x", 0, "", ""},
      {"http://h" + r1999 + "xyz", 1, "h", r1999},
      {"http://" + std::string(100, 'h') + "/x", 1, std::string(99, 'h'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 60));
    std::string host = "junk", request = "junk";
    EXPECT_EQ(UrlSplitRequest(c.address, &host, &request), c.want);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(request, c.request);
  }
}

TEST(UrlSplit, SplitsHostAndPort) {
  struct Case {
    std::string text, name;
    int32_t port;
  };
  const std::string n94(94, 'n');
  // "host:" has no port text and keeps -1, while "host:abc" has text without a number and gives 0.
  // Port text is cut to nine bytes, so 1234567890123 is read as 123456789. A name of 95 bytes is
  // cut at 94, and as the next byte is "x" and not a colon, its port is not read. In "[::1" the
  // first colon ends the name "[" and the rest, ":1", reads as 0.
  const Case cases[] = {
      {"Www.Host:81", "Www.Host", 81},
      {"host:", "host", -1},
      {"host", "host", -1},
      {"host:0", "host", 0},
      {"host:81/x", "host", 81},
      {"host:abc", "host", 0},
      {"host: 8080", "host", 8080},
      {"host:-5", "host", -5},
      {"host:1234567890123", "host", 123456789},
      {":80", "", 80},
      {"", "", -1},
      {n94 + ":81", n94, 81},
      {n94 + "x:81", n94, -1},
      // A literal IPv6 address keeps its brackets; its colons are no port.
      {"[::1]:8080", "[::1]", 8080},
      {"[::1]", "[::1]", -1},
      {"[2001:db8::7]:81", "[2001:db8::7]", 81},
      {"[::1]x:81", "[::1]", -1},
      {"[::1", "[", 0},  // no closing bracket: read the classic way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string name = "junk";
    // No row expects 7, so a port left unwritten shows up as a failure.
    int32_t port = 7;
    EXPECT_EQ(UrlSplitHostPort(c.text, &name, &port), 1);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(port, c.port);
  }
}

TEST(UrlSplit, RecognisesPlainRelativeLinks) {
  struct Case {
    const char* text;
    int want;
  };
  // An empty text and a lone query count as plain relative, since only a colon or "#" rules a text
  // out.
  const Case cases[] = {{"page.htm", 1}, {"../img/a.gif", 1}, {"", 1},          {"a.htm#x", 0},
                        {"mailto:x", 0}, {"http://h/", 0},    {"?q=1", 1},      {"#top", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UrlIsPlainRelative(c.text), c.want);
  }
}

TEST(UrlSplit, RecognisesNetworkPaths) {
  struct Case {
    const char* text;
    bool want;
  };
  // A third byte must follow the two slashes and must not be a slash itself, which refuses both
  // "//" and "///x".
  const Case cases[] = {{"//h:81/x", true}, {"//h", true},       {"//", false},      {"///x", false},
                        {"/x", false},      {"//h/x#f", false},  {"http://h/", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UrlIsNetworkPath(c.text), c.want);
  }
}

TEST(UrlSplit, RecognisesRelativeLinksWithAColon) {
  struct Case {
    const char* text;
    bool want;
  };
  // What stands before the first colon decides. "sub/a:b.htm" starts with a letter, but its slash
  // cannot be part of a scheme, so it is relative; "c++:x" has only scheme bytes there and is not.
  // A digit, dot or "?" in first place also rules a scheme out.
  const Case cases[] = {{"/wiki/File:x.png", true}, {"sub/a:b.htm", true},  {"./File:x.png", true},
                        {"2024:notes.htm", true},   {"?t=a:b", true},       {":x", true},
                        {"File:x.png", false},      {"mailto:x@h", false},  {"c++:x", false},
                        {"page.htm", false},        {"/a:b#f", false},      {"//h:81/x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UrlIsRelativeWithColon(c.text), c.want);
  }
}

TEST(UrlSplit, CutsFragments) {
  struct Case {
    std::string text, want;
  };
  // The "#" after exactly 2000 bytes lies just past the capacity, so the cut and the fragment rule
  // must give the same text.
  const Case cases[] = {
      {"#top", ""},
      {"a.htm#x#y", "a.htm"},
      {"a.htm", "a.htm"},
      {"", ""},
      {std::string(2000, 'a') + "#x", std::string(2000, 'a')},
      {std::string(2005, 'a'), std::string(2000, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(UrlCutFragment(c.text), c.want);
  }
}

TEST(UrlSplit, ComparesHostsAndDirectories) {
  struct Case {
    const char* a;
    const char* b;
    int same_host, same_dir;
  };
  // Directories are compared with their closing slash, so "/a/" does not match the start of
  // "/ab/". The link "/a/b" has no closing slash: "b" is its file and "/a/" its directory, shorter
  // than "/a/b/". A start without a path has an empty directory, which takes in every link on its
  // host. Under the http rule a written ":80" makes a different host.
  const Case cases[] = {
      {"http://h/a/", "http://H/a/b/c.htm", 1, 1},
      {"http://h/a/", "http://h/ab/c.htm", 1, 0},
      {"http://h/a/", "http://k/a/b.htm", 0, 0},
      {"http://www.host/", "http://www.host:80/", 0, 0},
      {"http://h/A/x.htm", "http://h/a/y.htm", 1, 1},
      {"http://h/a/b/", "http://h/a/x.htm", 1, 0},  // shorter link directory
      {"http://h/a/b/", "http://h/a/b", 1, 0},
      {"http://h", "http://h/any/where.htm", 1, 1},
      {"http://h/index.htm", "http://h/x/y.htm", 1, 1},
      {"mailto:x", "news:y", 1, 1},
      {"www.h/a/", "http://www.h/a/b.htm", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(UrlSameHost(c.a, c.b), c.same_host);
    EXPECT_EQ(UrlSameDirectory(c.a, c.b), c.same_dir);
  }
}

TEST(UrlSplit, SplitsDirectoryAndFile) {
  struct Case {
    std::string path, dir, file;
  };
  // Two slashes and 253 letters make 255 bytes, so the closing slash is the last byte searched for
  // a directory end.
  const std::string d254 = "/" + std::string(253, 'd') + "/";
  // The last slash is sought before ";" or "?" is considered, so a slash inside a query still ends
  // the directory: "/cgi/run?a=b/c" gives the file "c".
  const Case cases[] = {
      {"/a/b/c.htm?x=1", "/a/b/", "c.htm"},
      {"c.htm", "", "c.htm"},
      {"/", "/", ""},
      {"/cgi/run?a=b/c", "/cgi/run?a=b/", "c"},
      {"/a/b;p/c", "/a/b;p/", "c"},
      {"/a/f;p?q", "/a/", "f"},
      {"", "", ""},
      {d254 + "f", d254, "f"},
      // only the first 255 characters are searched for the last "/"
      {d254 + "f/g", d254, "f/g"},
      {"/a/" + std::string(300, 'f'), "/a/", std::string(255, 'f')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    std::string dir = "junk", file = "junk";
    EXPECT_EQ(UrlSplitDirFile(c.path, &dir, &file), 1);
    EXPECT_EQ(dir, c.dir);
    EXPECT_EQ(file, c.file);
    // The view must agree with the copying version on every row, cuts included.
    EXPECT_EQ(UrlFileView(c.path), c.file);
  }
  // Were the zero byte ignored, the later slash would win and the file would be "d".
  EXPECT_EQ(UrlFileView(std::string_view("/a/b.htm\0c/d", 12)), "b.htm");  // NUL ends the path
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// With https, "https://" addresses are web addresses too, and an http and an
// https address of one host name, each on its default port, are one host.
TEST(UrlSplit, HttpsWhenAsked) {
  struct Case {
    const char* a;
    const char* b;
    bool web_a;       // UrlIsWebAddress(a) with https
    const char* host; // of a, with https
    bool same_host, same_dir;
  };
  // Different host texts can match only across schemes: "H:443" under https and "h:80" under http
  // both reduce to the name "h" on a default port.
  const Case cases[] = {
      {"https://h/a/", "http://h/a/b.htm", true, "h", true, true},
      {"HTTPS://H:443/a/", "http://h:80/a/b.htm", true, "H:443", true, true},
      {"https://h/a/", "http://h:443/a/b.htm", true, "h", false, false},  // 443 is not http's port
      {"https://h:8443/", "http://h:8443/x.htm", true, "h:8443", true, true},  // one host text
      {"https://h/", "https://h:443/x.htm", true, "h", false, false},  // one scheme: as written
      {"https://h/", "http://h/x.htm", true, "h", true, true},
      {"https://h/a/", "https://k/a/b.htm", true, "h", false, false},
      {"https://", "http://h/", false, "", false, false},
      {"https:/h/", "http://h/", false, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(UrlIsWebAddress(c.a, UrlSchemes::kWithHttps), c.web_a);
    EXPECT_FALSE(UrlIsWebAddress(c.a));  // without https: no web address
    std::string host;
    UrlSplit(c.a, &host, nullptr, nullptr, UrlSchemes::kWithHttps);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(UrlSameHost(c.a, c.b, UrlSchemes::kWithHttps), c.same_host);
    EXPECT_EQ(UrlSameDirectory(c.a, c.b, UrlSchemes::kWithHttps), c.same_dir);
  }
  struct OnHost {
    const char* address;
    const char* host;
    bool https, on;
  };
  // A host given with a port is compared only as written, so "h:443" does not match an address
  // that leaves its port out. Under the http rule even ":80" must be written on both sides.
  const OnHost on_host[] = {
      {"https://h/x.htm", "h", true, true},      {"http://h:80/x.htm", "h", true, true},
      {"https://h:443/x.htm", "h", true, true},  {"https://h:444/x.htm", "h", true, false},
      {"https://h/x.htm", "h:443", true, false}, {"https://h/x.htm", "h", false, false},
      {"http://h/x.htm", "h", false, true},      {"http://h:80/x.htm", "h", false, false},
  };
  for (const OnHost& c : on_host) {
    SCOPED_TRACE(std::string(c.address) + " on " + c.host);
    EXPECT_EQ(UrlOnHost(c.address, c.host, c.https ? UrlSchemes::kWithHttps : UrlSchemes::kHttp), c.on);
  }
}

TEST(UrlSplit, AddressesDifferInCaseOnlyByPath) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The last row has equal lengths but no "://" in its second address, so only the first is folded
  // to upper case, and they differ at the seventh byte.
  const Case cases[] = {
      {"HTTP://Site.Test/a.htm", "http://site.test/a.htm", true},
      {"https://H:81/a", "HTTPS://h:81/a", true},
      {"http://h/Guide.htm", "http://h/guide.htm", false},
      {"http://h/a?Q=1", "http://h/a?q=1", false},
      {"http://h/a#Top", "http://h/a#top", false},
      {"http://H?x", "http://h?x", true},
      {"WWW.H.org/A", "www.h.org/A", true},
      {"www.h.org/A", "www.h.org/a", false},
      {"page.HTM", "page.htm", false},
      {"/a://B", "/a://b", false},
      {"", "", true},
      {"Www.H.org/a", "wWW.h.ORG/a", true},
      {"http://h/a", "http://h/ab", false},
      {"http://h/a", "HTTP:/Xh/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(UrlSameAddress(c.a, c.b), c.same);
  }
  EXPECT_EQ(UrlAddressKey("http://Site.Test:81/Dir/A.htm?Q#F"), "HTTP://SITE.TEST:81/Dir/A.htm?Q#F");
  struct End {
    const char* address;
    std::size_t end;
  };
  const End ends[] = {
      {"http://h/a", 8}, {"http://h?x/y", 8}, {"http://h#f", 8}, {"HTTP://H.Org", 12},
      {"http://", 7},    {"www.h/a", 5},      {"www.h", 5},      {"page.htm", 0},
      {"a?b=http://x/y", 0}, {"", 0},
      {"ht^tp://h/a", 0},    {"a://b://c/d", 6}, {"www.a://x", 9}, {"www.x?a=b://c/d", 10},
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.address);
    EXPECT_EQ(UrlAddressCaseFreeEnd(e.address), e.end);
  }
}

}  // namespace
}  // namespace orv
