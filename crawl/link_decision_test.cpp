// The parts of a link's verdict that check-link cannot show: what the scanner
// needs to know besides follow or not (push, record, mapping back, the base).
#include "crawl/link_decision.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

constexpr const char* kPage = "http://site.test/dir/index.htm";

Entry SiteEntry() {
  Entry entry;
  entry.Url = kPage;
  entry.Images = 1;
  return entry;
}

// A map of an earlier run as an update has it (visits cleared), with one
// record met again in this run.
UrlMap EarlierRun() {
  UrlMap map = NewUrlMap();
  AddMapRecord(map, "http://site.test/dir/old.htm", "old0.htm");
  AddMapRecord(map, "http://site.test/base/", "site_test.htm");
  AddMapRecord(map, "http://site.test/dir/seen.htm", "seen.htm");
  ClearVisited(map);
  MapRecord(map, 2)->visited = true;
  return map;
}

TEST(DecideLink, VerdictForTheScanner) {
  struct Case {
    const char* what;
    LinkQuery query;
    bool no_entry;
    LinkReason reason;
    const char* resolved;
    const char* local_name;
    int32_t record;
    bool push;
    bool mapped_back;
  };
  const Case cases[] = {
      {"new address", {"new.htm"}, false, LinkReason::kFollowed, "http://site.test/dir/new.htm", "new.htm", -1, true,
       false},
      {"known, not yet visited", {"old.htm"}, false, LinkReason::kFollowed, "http://site.test/dir/old.htm",
       "old0.htm", 0, true, false},
      {"known and visited", {"seen.htm#x"}, false, LinkReason::kFollowed, "http://site.test/dir/seen.htm",
       "seen.htm", 2, false, false},
      {"rescan: a local name stands for its address", {"old0.htm#x", false, false, false, true}, false,
       LinkReason::kFollowed, "http://site.test/dir/old.htm", "old0.htm", 0, true, true},
      {"fresh page: a local name is a link like any other", {"old0.htm"}, false, LinkReason::kFollowed,
       "http://site.test/dir/old0.htm", "old00.htm", -1, true, false},
      {"cut at the capacity", {"a.htm", true}, false, LinkReason::kTooLong, "", "", -1, false, false},
      {"runs past the piece", {"a.htm", false, true}, false, LinkReason::kUnfinished, "", "", -1, false, false},
      {"entry gone", {"a.htm"}, true, LinkReason::kNoEntry, "", "", -1, false, false},
      {"type off", {"a.wav"}, false, LinkReason::kTypeOff, "http://site.test/dir/a.wav", "", -1, false, false},
      {"network path", {"//site.test/dir/n.htm"}, false, LinkReason::kFollowed, "http://site.test/dir/n.htm",
       "n.htm", -1, true, false},
      {"network path with a port: another host", {"//site.test:81/dir/n.htm#x"}, false, LinkReason::kForeignHost,
       "http://site.test:81/dir/n.htm", "", -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Entry entry = SiteEntry();
    const UrlMap map = EarlierRun();
    LinkBase base = NewLinkBase(kPage);
    const LinkVerdict v = DecideLink(base, c.query, c.no_entry ? nullptr : &entry, map);
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.follow, c.reason == LinkReason::kFollowed);
    EXPECT_EQ(v.resolved, c.resolved);
    EXPECT_EQ(v.local_name, c.local_name);
    EXPECT_EQ(v.record, c.record);
    EXPECT_EQ(v.push, c.push);
    EXPECT_EQ(v.mapped_back, c.mapped_back);
  }
}

// An address part that fills its capacity may have been cut by the split or
// the resolution: such a link is left alone rather than fetched cut short.
TEST(DecideLink, AddressThatFillsAPartIsNotFollowed) {
  struct Case {
    const char* what;
    std::string link;
    bool followed;
  };
  const std::string host = "http://site.test";
  const Case cases[] = {
      {"path of 998 characters", "/" + std::string(993, 'p') + ".htm", true},
      {"path of 999 characters", "/" + std::string(994, 'p') + ".htm", false},
      {"absolute, path of 999 characters", host + "/" + std::string(994, 'p') + ".htm", false},
      {"merged path longer than its part", std::string(996, 'p') + ".htm", false},
      {"network location of 498 characters", "http://" + std::string(498, 'h') + "/", true},
      {"network location of 499 characters", "http://" + std::string(499, 'h') + "/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry entry = SiteEntry();
    entry.External = 1;
    const UrlMap map = NewUrlMap();
    LinkBase base = NewLinkBase(kPage);
    const LinkVerdict v = DecideLink(base, {c.link}, &entry, map);
    EXPECT_EQ(v.follow, c.followed);
    EXPECT_EQ(v.reason, c.followed ? LinkReason::kFollowed : LinkReason::kAddressCut);
    if (!c.followed) {
      EXPECT_EQ(v.resolved, "");
    }
  }
}

// A link refused for its query still says where it leads, for a copy that
// writes it as its address; the base in use (a BASE tag's) counts.
TEST(DecideLink, RefusedQueryLinkKeepsItsAbsoluteAddress) {
  struct Case {
    const char* link;
    const char* base_href;
    const char* absolute;
  };
  const Case cases[] = {
      {"list.asp?page=2#f", "", "http://site.test/dir/list.asp?page=2"},
      {"a.htm;x", "", "http://site.test/dir/a.htm;x"},
      {"/q?x=1", "http://other.test/b/", "http://other.test/q?x=1"},
      {"http://other.test/s?q", "", "http://other.test/s?q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const Entry entry = SiteEntry();
    const UrlMap map = NewUrlMap();
    LinkBase base = NewLinkBase(kPage);
    base.href = c.base_href;
    const LinkVerdict v = DecideLink(base, {c.link}, &entry, map);
    EXPECT_EQ(v.reason, LinkReason::kParamsOrQuery);
    EXPECT_EQ(v.resolved, "");
    EXPECT_EQ(v.absolute, c.absolute);
  }
}

TEST(DecideLink, NewAddressInAFullMapIsRefused) {
  const Entry entry = SiteEntry();
  UrlMap map = NewUrlMap();
  for (int32_t k = 0; k < kListLimit; ++k) {
    ASSERT_GE(AddMapRecord(map, "http://site.test/f/" + std::to_string(k), "f" + std::to_string(k)), 0);
  }
  LinkBase base = NewLinkBase(kPage);
  EXPECT_EQ(DecideLink(base, {"one-more.htm"}, &entry, map).reason, LinkReason::kMapFull);
  const LinkVerdict known = DecideLink(base, {"/f/7"}, &entry, map);
  EXPECT_TRUE(known.follow);
  EXPECT_EQ(known.local_name, "f7");
}

// A BASE tag's link becomes the base before it is itself resolved; a rescan
// takes the address its local name stands for; a cut one changes nothing.
TEST(DecideLink, BaseTagSetsTheBase) {
  struct Case {
    const char* what;
    LinkQuery query;
    const char* href;      // the base's href afterwards
    const char* resolved;  // of the BASE tag's own link
  };
  const Case cases[] = {
      {"address", {"http://site.test/base/#top", false, false, true}, "http://site.test/base/#top",
       "http://site.test/base/"},
      {"rescan: its local name", {"site_test.htm", false, false, true, true}, "http://site.test/base/",
       "http://site.test/base/"},
      {"not followed, still the base", {"mailto:x@site.test", false, false, true}, "mailto:x@site.test", ""},
      {"cut", {"http://site.test/cut", true, false, true}, "http://site.test/kept/", ""},
      {"empty: the page's address again", {"", false, false, true}, "", ""},
      {"network path: resolved against the page", {"//site.test:81/n/", false, false, true},
       "http://site.test:81/n/", "http://site.test:81/n/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Entry entry = SiteEntry();
    const UrlMap map = EarlierRun();
    LinkBase base = NewLinkBase(kPage);
    base.href = "http://site.test/kept/";
    EXPECT_EQ(DecideLink(base, c.query, &entry, map).resolved, c.resolved);
    EXPECT_EQ(base.href, c.href);
    const std::string want_base = *c.href != '\0' ? c.href : kPage;
    EXPECT_EQ(CurrentBase(base), want_base);
  }
  // Links after a BASE resolve against it; the split follows the change.
  const Entry entry = SiteEntry();
  const UrlMap map = NewUrlMap();
  LinkBase base = NewLinkBase(kPage);
  EXPECT_EQ(DecideLink(base, {"a.htm"}, &entry, map).resolved, "http://site.test/dir/a.htm");
  DecideLink(base, {"http://site.test/other/", false, false, true}, &entry, map);
  EXPECT_EQ(DecideLink(base, {"a.htm"}, &entry, map).resolved, "http://site.test/other/a.htm");
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// With the project's https option an https link is a web link; http and
// https of one path are two resources with their own names.
TEST(DecideLink, HttpsLinks) {
  struct Case {
    const char* what;
    const char* link;
    bool https;
    LinkReason reason;
    const char* resolved;
    const char* local_name;
  };
  const Case cases[] = {
      {"https link, option on", "https://site.test/dir/s.htm", true, LinkReason::kFollowed,
       "https://site.test/dir/s.htm", "s.htm"},
      {"https of a known http path gets its own name", "HTTPS://site.test/dir/old.htm", true,
       LinkReason::kFollowed, "HTTPS://site.test/dir/old.htm", "old.htm"},
      {"the same host on https's port is no foreign host", "https://site.test:443/dir/p.htm", true,
       LinkReason::kFollowed, "https://site.test:443/dir/p.htm", "p.htm"},
      {"another https host", "https://else.test/dir/p.htm", true, LinkReason::kForeignHost,
       "https://else.test/dir/p.htm", ""},
      {"https link, option off", "https://site.test/dir/s.htm", false, LinkReason::kNotWebLink, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Entry entry = SiteEntry();
    UrlMap map = NewUrlMap();
    AddMapRecord(map, "http://site.test/dir/old.htm", "old0.htm");
    LinkBase base = NewLinkBase(kPage);
    LinkQuery query;
    query.value = c.link;
    query.https = c.https;
    const LinkVerdict v = DecideLink(base, query, &entry, map);
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.resolved, c.resolved);
    EXPECT_EQ(v.local_name, c.local_name);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// With requisites a requisite's query is part of its address and followed;
// names come from the path, numbered when two queries differ; a page link's
// query is still refused; a page named by a server script or without an
// extension gets ".html". check-link's words say why a requisite is followed.
TEST(DecideLink, RequisiteRules) {
  struct Case {
    const char* what;
    const char* link;
    bool requisites;
    bool requisite;
    LinkReason reason;
    const char* local_name;
    const char* why;
  };
  const Case cases[] = {
      {"stylesheet with a version query", "theme.css?2022.1", true, true, LinkReason::kFollowed, "theme0.css",
       "stylesheet of the page, its query part of the address"},
      {"stylesheet without one", "site.css", true, true, LinkReason::kFollowed, "site.css", "stylesheet of the page"},
      {"font", "f/a.woff2", true, true, LinkReason::kFollowed, "a.woff2", "font of the page"},
      {"image", "i/p.gif", true, true, LinkReason::kFollowed, "p.gif", "image of the page"},
      {"script with a query", "app.js?v=3", true, true, LinkReason::kFollowed, "app.js",
       "script of the page, its query part of the address"},
      {"requisite with parameters", "p.gif;jsessionid=1", true, true, LinkReason::kParamsOrQuery, "", ""},
      {"page link with a query", "list.htm?page=2", true, false, LinkReason::kParamsOrQuery, "", ""},
      {"requisites off", "theme.css?2022.1", false, true, LinkReason::kParamsOrQuery, "", ""},
      {"page link, no rule", "next.htm", true, false, LinkReason::kFollowed, "next.htm", ""},
      {"server page", "list.php", true, false, LinkReason::kFollowed, "list.php.html", ""},
      {"server page, upper case", "LIST.ASPX", true, false, LinkReason::kFollowed, "LIST.ASPX.html", ""},
      {"no extension", "about", true, false, LinkReason::kFollowed, "about.html", ""},
      {"no extension, requisites off", "about", false, false, LinkReason::kFollowed, "about", ""},
      {"a directory keeps its host name", "sub/", true, false, LinkReason::kFollowed, "site_test.htm", ""},
      {"a server script as a requisite keeps its name", "img.php?id=3", true, true, LinkReason::kFollowed,
       "img.php", "requisite of the page, its query part of the address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry entry = SiteEntry();
    entry.Java = entry.Other = 1;
    UrlMap map = NewUrlMap();
    AddMapRecord(map, "http://site.test/dir/theme.css?2021", "theme.css");
    LinkBase base = NewLinkBase(kPage);
    LinkQuery query;
    query.value = c.link;
    query.requisites = c.requisites;
    query.requisite = c.requisite;
    const LinkVerdict v = DecideLink(base, query, &entry, map);
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(v.local_name, c.local_name);
    EXPECT_EQ(LinkFollowText(v), c.why);
  }
}

}  // namespace
}  // namespace orv
