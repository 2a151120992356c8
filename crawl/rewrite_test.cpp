#include "crawl/rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "base/paths.h"
#include "crawl/run_context.h"

namespace orv {
namespace {

constexpr const char* kPageAddress = "http://site.test/dir/index.htm";
constexpr const char* kPageName = "index.htm";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string FixturePath(const std::string& name) {
  const char* source = std::getenv("ORVALE_SOURCE_DIR");
  const std::string root =
      source != nullptr ? std::string(source) : std::filesystem::path(__FILE__).parent_path().parent_path().string();
  return root + "/tests/fixtures/pages/" + name;
}

// A run with one entry for http://site.test/dir/ (every file type on, other
// hosts off) and a fresh local directory.
struct Scratch {
  std::string dir;
  std::unique_ptr<Project> project = std::make_unique<Project>();
  Preferences prefs;
  std::unique_ptr<RunContext> run;

  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-rewrite-XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    project->LocalDir = dir;
    auto entry = std::make_unique<Entry>();
    entry->Url = "http://site.test/dir/index.htm";
    entry->Images = entry->Audio = entry->Video = entry->Java = entry->ActiveX = entry->Plugins =
        entry->Other = 1;
    entry->MaxLevels = 5;
    ListAppend(project->Entries, std::move(entry));
    project->Options.Requisites = false;  // the classic tag table; requisite tests switch it on
    project->Options.OfflineLinks = false;  // links as the classic copy leaves them; offline tests switch it on
    run = std::make_unique<RunContext>(RunContext{*project, prefs, dir + "/p.orv"});
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }

  CrawlItem Page() const {
    CrawlItem item;
    item.address = kPageAddress;
    item.level = 2;
    item.local_name = kPageName;
    item.IsPage = true;
    return item;
  }
  std::string Temp() const { return JoinPath(dir, "LINKS.TMP"); }
  std::string Output() const { return JoinPath(dir, kPageName); }

  // Records of an earlier run, as an update run loads them.
  void Seed(const std::vector<std::pair<std::string, std::string>>& records) {
    for (const auto& [address, name] : records) AddMapRecord(run->map, address, name);
    ClearVisited(run->map);
    run->loaded_records = ListCount(run->map.records);
  }
  std::vector<std::string> PushedAddresses() const {
    std::vector<std::string> out;
    for (const auto& item : run->stack.list.items) out.push_back(item->address);
    return out;
  }
  std::string NameOf(const std::string& address) {
    const UrlMapRecord* record = MapRecord(run->map, FindByAddress(run->map, address));
    return record != nullptr ? record->local_name : "<no record for " + address + ">";
  }
};

struct Replacement {
  std::string from;  // the link text as it stands in the page
  std::string to;    // the local name it must become
};

// Checks that `output` is `input` with the replacements applied in order and
// nothing else changed: each difference must be explained by the next
// replacement starting at or before it.
::testing::AssertionResult SameOutsideReplacements(const std::string& input, const std::string& output,
                                                   std::vector<Replacement> replacements) {
  std::erase_if(replacements, [](const Replacement& r) { return r.from == r.to; });
  std::size_t i = 0, j = 0, next = 0;
  for (;;) {
    std::size_t d = 0;
    while (i + d < input.size() && j + d < output.size() && input[i + d] == output[j + d]) ++d;
    if (i + d == input.size() && j + d == output.size()) break;
    if (next == replacements.size()) {
      return ::testing::AssertionFailure() << "unexplained difference at input offset " << i + d << ": input \""
                                           << input.substr(i + d, 40) << "\" output \"" << output.substr(j + d, 40)
                                           << "\"";
    }
    const Replacement& r = replacements[next];
    bool matched = false;
    for (std::size_t s = d + 1; s-- > 0;) {
      if (input.compare(i + s, r.from.size(), r.from) == 0 && output.compare(j + s, r.to.size(), r.to) == 0) {
        i += s + r.from.size();
        j += s + r.to.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      return ::testing::AssertionFailure() << "difference at input offset " << i + d << " is not \"" << r.from
                                           << "\" -> \"" << r.to << "\": output \"" << output.substr(j + d, 40)
                                           << "\"";
    }
    ++next;
  }
  if (next != replacements.size()) {
    return ::testing::AssertionFailure() << "replacement \"" << replacements[next].from << "\" -> \""
                                         << replacements[next].to << "\" not found in the output";
  }
  return ::testing::AssertionSuccess();
}

TEST(NextTagToken, ReadsTokensLikeTheTagTokenizer) {
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a href=x", 72, {"a", "href", "=", "x"}},
      {"  \t\r\n a  ", 72, {"a"}},
      {"", 72, {}},
      {" \n ", 72, {}},
      {"x=\"a b\"c", 72, {"x", "=", "a b", "c"}},
      {"x='it\"s'", 72, {"x", "=", "it\"s"}},     // only the opening kind of quote closes it
      {"x=\"it's\" y", 72, {"x", "=", "it's", "y"}},
      {"\"unclosed value", 72, {"unclosed value"}},
      {"\"\"", 72, {""}},
      {"\"", 72, {""}},                        // a quote that ends the text opens an empty value
      {"\"ab\" c", 2, {"ab", "c"}},             // the limit reached at the closing quote
      {"abcdef", 2, {"ab", "cd", "ef"}},
      {"\"abcdef\"", 2, {"ab", "de", "f\""}},  // the character beyond the limit is skipped
      {"a\"b", 72, {"a\"b"}},                 // a quote inside a plain token is ordinary
      {"==", 72, {"=", "="}},
      {std::string("a\0b c", 5), 72, {std::string("a\0b", 3), "c"}},  // NUL is an ordinary byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    std::size_t position = 0;
    std::string token;
    while (NextTagToken(token, c.max, c.text, position, kTagSpecials, kTagSeparators)) {
      got.push_back(token);
      ASSERT_LE(got.size(), 20u);
    }
    EXPECT_EQ(got, c.tokens);
    EXPECT_LE(position, c.text.size());
  }
}

TEST(FindAttribute, FindsTheValueAndWhereItLies) {
  struct Case {
    const char* text;
    const char* name;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {" href=\"a.htm\"", "HREF", true, "a.htm"},
      {" HREF=a.htm TARGET=main", "href", true, "a.htm"},
      {" target=main href='b.htm'", "href", true, "b.htm"},
      {" href = spaced.htm >", "href", true, "spaced.htm"},
      {" NORESIZE SRC=a.htm", "src", true, "a.htm"},       // valueless attribute before the link
      {" ISMAP SRC=map.gif", "src", true, "map.gif"},
      {" noresize scrolling=no src=\"b.htm\"", "src", true, "b.htm"},
      {" a b c src=d", "src", true, "d"},
      {" dynsrc=clip.avi", "src", false, ""},              // whole names only
      {" srcset=x src=y", "src", true, "y"},
      {" src", "src", false, ""},                          // no "=": no value
      {" src=", "src", false, ""},
      {" href=\"unclosed.htm", "href", true, "unclosed.htm"},
      {" href=\"\"", "href", true, ""},
      {"", "href", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AttributeValue out;
    out.value = "stale";
    EXPECT_EQ(FindAttribute(out, 1024, c.name, c.text), c.found);
    EXPECT_EQ(out.value, c.value);
    if (c.found) {
      const std::string_view text = c.text;
      ASSERT_LE(out.end, text.size());
      EXPECT_EQ(text.substr(out.begin, out.end - out.begin), c.value);
    }
  }
}

TEST(FindAttribute, CutsTheValueAtItsMaximumAndSaysSo) {
  struct Case {
    const char* text;
    const char* value;
    bool cut;
  };
  const Case cases[] = {
      {" src=\"abcdefgh\" alt=x", "abcd", true},
      {" src=abcdefgh alt=x", "abcd", true},
      {" src=\"abcd\" alt=x", "abcd", false},
      {" src=abcd alt=x", "abcd", false},
      {" src=abcd", "abcd", false},
      {" src=\"abcd", "abcd", false},
      {" src=abc", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AttributeValue out;
    ASSERT_TRUE(FindAttribute(out, 4, "src", c.text));
    EXPECT_EQ(out.value, c.value);
    EXPECT_EQ(out.cut, c.cut);
    EXPECT_EQ(std::string_view(c.text).substr(out.begin, out.end - out.begin), c.value);
  }
}

// One tag at a time: the exact bytes that come out.
TEST(HandleTag, RewritesOnlyTheLinkInsideItsValue) {
  struct Case {
    const char* tag;
    const char* want;
  };
  const Case cases[] = {
      {"a href=\"r/b.htm\" class=\"r/b.htm\"", "a href=\"b.htm\" class=\"r/b.htm\""},
      {"img src=\"r/x.gif\" alt=\"r/x.gif\"", "img src=\"x.gif\" alt=\"r/x.gif\""},
      {"a title=r/t.htm href=r/t.htm", "a title=r/t.htm href=t.htm"},
      {"a href=r/s.htm#sec", "a href=s.htm#sec"},
      {"A  HREF = 'r/q.htm'  TARGET=_top ", "A  HREF = 'q.htm'  TARGET=_top "},
      {"FRAME NORESIZE SRC=r/f.htm", "FRAME NORESIZE SRC=f.htm"},
      {"IMG ISMAP SRC=r/m.gif", "IMG ISMAP SRC=m.gif"},
      {"img dynsrc=r/d.avi", "img dynsrc=d.avi"},
      {"img dynsrc=r/d2.avi src=r/s2.gif", "img dynsrc=r/d2.avi src=s2.gif"},
      {"applet code=r/C.class codebase=r/cb/", "applet code=r/C.class codebase=site_test.htm"},
      {"applet code=r/C.class", "applet code=r/C.class"},
      {"a href=#top", "a href=#top"},
      {"a href=\"list.asp?page=2\"", "a href=\"list.asp?page=2\""},
      {"a href=mailto:x@site.test", "a href=mailto:x@site.test"},
      {"a href=http://other.test/", "a href=http://other.test/"},
      {"a href=\"http://site.test/abs.htm\"", "a href=\"abs.htm\""},
      {"/a", "/a"},
      {"a href=r/l.htm#", "a href=l.htm#"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Scratch s;
    std::string base;
    std::string out;
    HandleTag(*s.run, c.tag, s.Page(), base, false, out);
    EXPECT_EQ(out, c.want);
  }
}

// With requisites, LINK and SCRIPT SRC carry links and the newer types are
// known; a page at its entry's last level follows its requisites alone.
TEST(HandleTag, RequisiteRulesFollowWhatThePageNeeds) {
  struct Case {
    const char* tag;
    bool requisites;
    uint8_t level;    // the entry's last level is 5
    const char* want;
    int pushed_page;  // -1: nothing pushed; else whether the item pushed is a page
  };
  const Case cases[] = {
      {"link rel=\"stylesheet\" href=\"css/site.css\"", true, 2, "link rel=\"stylesheet\" href=\"site.css\"", 0},
      {"link rel=\"stylesheet\" href=\"css/site.css\"", false, 2, "link rel=\"stylesheet\" href=\"css/site.css\"", -1},
      {"LINK REL=icon HREF=img/fav.ico", true, 2, "LINK REL=icon HREF=fav.ico", 0},
      {"link href=f/a.woff2 rel=preload", true, 2, "link href=a.woff2 rel=preload", 0},
      {"script src=\"js/app.js\"", true, 2, "script src=\"app.js\"", 0},
      {"script src=\"js/app.js\"", false, 2, "script src=\"js/app.js\"", -1},
      {"script type=module src=js/m.mjs", true, 2, "script type=module src=m.mjs", 0},
      {"script src=js/a.js url=js/b.js", true, 2, "script src=a.js url=js/b.js", 0},
      {"script src=js/a.js url=js/b.js", false, 2, "script src=js/a.js url=b.js", 0},
      {"script url=js/b.js", true, 2, "script url=b.js", 0},
      {"img src=i/p.svg", true, 2, "img src=p.svg", 0},
      {"link rel=\"next\" href=\"n/two.htm\"", true, 2, "link rel=\"next\" href=\"two.htm\"", 1},
      {"link rel=\"up Prev\" href=\"n/one.htm\"", true, 2, "link rel=\"up Prev\" href=\"one.htm\"", 1},
      // The last level: requisites only.
      {"link rel=\"stylesheet\" href=\"css/site.css\"", true, 5, "link rel=\"stylesheet\" href=\"site.css\"", 0},
      {"img src=i/p.gif", true, 5, "img src=p.gif", 0},
      {"body background=i/bg.gif", true, 5, "body background=bg.gif", 0},
      {"script src=js/app.js", true, 5, "script src=app.js", 0},
      {"a href=n/two.htm", true, 5, "a href=n/two.htm", -1},
      {"iframe src=n/two.htm", true, 5, "iframe src=n/two.htm", -1},
      {"link rel=next href=n/two.htm", true, 5, "link rel=next href=n/two.htm", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + (c.requisites ? " (requisites)" : "") + " level " +
                 std::to_string(c.level));
    Scratch s;
    s.project->Options.Requisites = c.requisites;
    CrawlItem page = s.Page();
    page.level = c.level;
    std::string base, out;
    HandleTag(*s.run, c.tag, page, base, false, out);
    EXPECT_EQ(out, c.want);
    const auto& items = s.run->stack.list.items;
    ASSERT_EQ(items.size(), c.pushed_page < 0 ? 0u : 1u);
    if (c.pushed_page < 0) continue;
    EXPECT_EQ(items[0]->IsPage, c.pushed_page == 1);
    EXPECT_EQ(items[0]->level, c.level + 1);
    EXPECT_EQ(items[0]->sheet_level, 0);
  }
}

// A tag with several requisite attributes: each value is a link of its own,
// replaced in place; a srcset's every candidate is, with its descriptors and
// separators kept byte for byte.
TEST(HandleTag, EveryRequisiteAttributeOfATagIsReplacedInPlace) {
  struct Case {
    const char* tag;
    bool requisites;
    const char* want;
    std::size_t pushed;
  };
  const Case cases[] = {
      {"img src=\"i/a.gif\" srcset=\"i/a2.gif 2x, i/a3.gif 3x\" alt=\"i/a.gif\"", true,
       "img src=\"a.gif\" srcset=\"a2.gif 2x, a3.gif 3x\" alt=\"i/a.gif\"", 3},
      {"img src=i/a.gif srcset=i/b.gif", false, "img src=a.gif srcset=i/b.gif", 1},
      {"img srcset=\"\n\t i/s1.png   480w ,i/s2.png 800w,\t\ti/s3.png,,  \"", true,
       "img srcset=\"\n\t s1.png   480w ,s2.png 800w,\t\ts3.png,,  \"", 3},
      {"img srcset=\"i/c1.png 1x,i/c2.png 2x\"", true, "img srcset=\"c1.png 1x,c2.png 2x\"", 2},
      {"img srcset=\"i/c1.png,i/c2.png 2x\"", true, "img srcset=\"c2.png 2x\"", 1},  // one link, as browsers read it
      {"img srcset='i/f.png 1x (odd, descriptor), i/g.png'", true, "img srcset='f.png 1x (odd, descriptor), g.png'", 2},
      {"img srcset=\"i/e&#44;1.png 1x, mailto:x 2x\"", true, "img srcset=\"e,1.png 1x, mailto:x 2x\"", 1},
      {"img src=i/d.gif srcset=\"i/d.gif 1x\"", true, "img src=d.gif srcset=\"d.gif 1x\"", 1},
      {"img data-src=i/lazy.gif data-srcset=\"i/lazy2.gif 2x\" src=i/ph.gif", true,
       "img data-src=lazy.gif data-srcset=\"lazy2.gif 2x\" src=ph.gif", 3},
      {"source srcset=\"i/p.webp\" type=image/webp", true, "source srcset=\"p.webp\" type=image/webp", 1},
      {"source src=v/clip.mov data-src=v/clip2.mov", true, "source src=clip.mov data-src=clip2.mov", 2},
      {"video poster=i/p2.jpg src=v/m2.mov controls", true, "video poster=p2.jpg src=m2.mov controls", 2},
      {"audio src=a/t.wav", true, "audio src=t.wav", 1},
      {"track kind=subtitles src=t/subs.vtt", true, "track kind=subtitles src=subs.vtt", 1},
      {"object data=o/fig.svg type=image/svg+xml", true, "object data=fig.svg type=image/svg+xml", 1},
      {"video poster=i/p3.jpg", false, "video poster=i/p3.jpg", 0},
      // A refresh's link is the page after it; other META content is text.
      {"meta http-equiv=refresh content=\"0;url=n/next.htm\"", true,
       "meta http-equiv=refresh content=\"0;url=next.htm\"", 1},
      {"META HTTP-EQUIV=\"Refresh\" CONTENT=\"10 ; URL = 'n/q.htm' \"", true,
       "META HTTP-EQUIV=\"Refresh\" CONTENT=\"10 ; URL = 'q.htm' \"", 1},
      {"meta http-equiv=refresh content=\"3, n/bare.htm\"", true, "meta http-equiv=refresh content=\"3, bare.htm\"", 1},
      {"meta http-equiv=refresh content=\"30\"", true, "meta http-equiv=refresh content=\"30\"", 0},
      {"meta name=x content=\"0;url=n/next.htm\"", true, "meta name=x content=\"0;url=n/next.htm\"", 0},
      {"meta http-equiv=refresh content=\"0;url=n/next.htm\"", false,
       "meta http-equiv=refresh content=\"0;url=n/next.htm\"", 0},
      // Any tag's style attribute is CSS; a value with references is written
      // back escaped.
      {"td style=\"background:url(i/cell.gif)\" background=i/old.gif", true,
       "td style=\"background:url(cell.gif)\" background=old.gif", 2},
      {"span style='background:url(&quot;i/q.gif&quot;)'", true, "span style='background:url(\"q.gif\")'", 1},
      {"span style='background:url(i/s.gif)'", false, "span style='background:url(i/s.gif)'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Scratch s;
    s.project->Options.Requisites = c.requisites;
    std::string base, out;
    HandleTag(*s.run, c.tag, s.Page(), base, false, out);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(s.run->stack.list.items.size(), c.pushed);
  }
}

// Character references in a value are decoded before the link is used, a
// written name is escaped for its value, and a relative BASE resolves
// against the page's address, whatever the options say.
TEST(HandleTag, ReferencesAndRelativeBaseAreReadAsBrowsersReadThem) {
  struct Case {
    std::vector<const char*> tags;
    const char* want;
    const char* pushed_last;
  };
  const Case cases[] = {
      {{"a href=\"git-fsmonitor&#45;&#45;daemon.html\""}, "a href=\"git-fsmonitor--daemon.html\"",
       "http://site.test/dir/git-fsmonitor--daemon.html"},
      {{"a href='r/a&amp;b.htm#x&amp;y'"}, "a href='a_b.htm#x&amp;y'", "http://site.test/dir/r/a&b.htm"},
      {{"a href=\"r/it's.htm\""}, "a href=\"it_s.htm\"", "http://site.test/dir/r/it's.htm"},
      {{"base href=\"/\"", "a href=p.htm"}, "base href=\"site_test.htm\"a href=p0.htm", "http://site.test/p.htm"},
      {{"base href=\"sub/\"", "a href=p.htm"}, "base href=\"sub.htm\"a href=p.htm",
       "http://site.test/dir/sub/p.htm"},
      {{"base href=\"../up/#top\"", "img src=i.gif"}, "base href=\"up.htm#top\"img src=i.gif",
       "http://site.test/up/i.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags[0]);
    Scratch s;
    std::string base, out;
    for (const char* tag : c.tags) HandleTag(*s.run, tag, s.Page(), base, false, out);
    std::string want = c.want;
    EXPECT_EQ(s.PushedAddresses().back(), c.pushed_last);
    // Directory addresses get the host's name, numbered: look them up.
    if (want.find("site_test.htm") == std::string::npos && want.find("sub.htm") != std::string::npos) {
      want.replace(want.find("sub.htm"), 7, s.NameOf("http://site.test/dir/sub/"));
    } else if (want.find("up.htm") != std::string::npos) {
      want.replace(want.find("up.htm"), 6, s.NameOf("http://site.test/up/"));
    } else if (want.find("site_test.htm") != std::string::npos) {
      want.replace(want.find("site_test.htm"), 13, s.NameOf("http://site.test/"));
      want.replace(want.find("p0.htm"), 6, s.NameOf("http://site.test/p.htm"));
    }
    EXPECT_EQ(out, want);
  }
}

// A BASE tag on a last-level page still sets the base of its requisites.
TEST(HandleTag, LastLevelPageKeepsItsBaseButFollowsNoPageLinks) {
  Scratch s;
  s.project->Options.Requisites = true;
  CrawlItem page = s.Page();
  page.level = 5;
  std::string base, out;
  HandleTag(*s.run, "base href=\"http://site.test/dir/b/\"", page, base, false, out);
  HandleTag(*s.run, "img src=p.gif", page, base, false, out);
  EXPECT_EQ(out, "base href=\"http://site.test/dir/b/\"img src=p.gif");
  EXPECT_EQ(s.PushedAddresses(), std::vector<std::string>{"http://site.test/dir/b/p.gif"});
}

// A link that does not fit is left alone rather than followed cut short.
TEST(HandleTag, LinkLongerThanItsCapacityStaysAsItIs) {
  struct Case {
    std::size_t length;
    bool followed;
  };
  for (const Case c : {Case{kLinkCapacity, true}, Case{kLinkCapacity + 1, false}, Case{3000, false}}) {
    for (const char* quote : {"", "\""}) {
      SCOPED_TRACE(std::to_string(c.length) + quote);
      Scratch s;
      // On another host, so that a link of full length still resolves to
      // parts that fit (a path of its own length would fill its part).
      ListGet(s.project->Entries, 0)->External = 1;
      const std::string host = "http://" + std::string(400, 'h');
      const std::string link = host + "/" + std::string(c.length - host.size() - 5, 'x') + ".htm";
      const std::string tag = std::string("a href=") + quote + link + quote + " title=t";
      std::string base, out;
      HandleTag(*s.run, tag, s.Page(), base, false, out);
      EXPECT_EQ(s.run->stack.top, c.followed ? 1 : 0);
      if (c.followed) {
        EXPECT_EQ(out.find(link), std::string::npos);
        EXPECT_NE(out.find(" title=t"), std::string::npos);
      } else {
        EXPECT_EQ(out, tag);
      }
    }
  }
}

TEST(HandleTag, BaseSetsTheBaseForLaterLinksAndIsFollowedItself) {
  Scratch s;
  std::string base;
  std::string out;
  HandleTag(*s.run, "base href=\"http://site.test/other/#x\"", s.Page(), base, false, out);
  EXPECT_EQ(base, "http://site.test/other/#x");
  EXPECT_EQ(out, "base href=\"" + s.NameOf("http://site.test/other/") + "#x\"");
  out.clear();
  HandleTag(*s.run, "a href=p.htm", s.Page(), base, false, out);
  EXPECT_EQ(s.PushedAddresses(), (std::vector<std::string>{"http://site.test/other/", "http://site.test/other/p.htm"}));
  // An empty HREF puts the page's own address back as the base.
  out.clear();
  HandleTag(*s.run, "base href=\"\"", s.Page(), base, false, out);
  EXPECT_EQ(out, "base href=\"\"");
  EXPECT_EQ(base, "");
  HandleTag(*s.run, "a href=q.htm", s.Page(), base, false, out);
  EXPECT_EQ(s.PushedAddresses().back(), "http://site.test/dir/q.htm");
}

TEST(HandleTag, PushesEachNewResourceOnceWithTheFindingPagesData) {
  Scratch s;
  CrawlItem page = s.Page();
  std::string base, out;
  // The third is the first again, its scheme and host in other letter case.
  for (const char* tag :
       {"a href=r/one.htm", "img src=r/pic.gif", "a href=HTTP://SITE.test/dir/r/one.htm", "a href=r/dir/"}) {
    HandleTag(*s.run, tag, page, base, false, out);
  }
  const auto& items = s.run->stack.list.items;
  ASSERT_EQ(items.size(), 3u);
  struct Want {
    const char* address;
    bool is_page;
  };
  const Want wants[] = {{"http://site.test/dir/r/one.htm", true},
                        {"http://site.test/dir/r/pic.gif", false},
                        {"http://site.test/dir/r/dir/", true}};
  for (std::size_t k = 0; k < items.size(); ++k) {
    SCOPED_TRACE(wants[k].address);
    EXPECT_EQ(items[k]->address, wants[k].address);
    EXPECT_EQ(items[k]->level, page.level + 1);
    EXPECT_EQ(items[k]->IsPage, wants[k].is_page);
    EXPECT_EQ(items[k]->entry_index, page.entry_index);
    EXPECT_EQ(items[k]->local_name, s.NameOf(wants[k].address));
    const UrlMapRecord* record = MapRecord(s.run->map, FindByAddress(s.run->map, wants[k].address));
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->visited);
  }
}

TEST(HandleTag, FullStackLeavesTheLinkAndCountsIt) {
  Scratch s;
  for (int32_t k = 0; k < kListLimit; ++k) {
    ASSERT_TRUE(StackPush(s.run->stack, std::make_unique<CrawlItem>()));
  }
  std::string base, out;
  RewriteReport report;
  HandleTag(*s.run, "a href=r/full.htm", s.Page(), base, false, out, &report);
  EXPECT_EQ(out, "a href=r/full.htm");
  EXPECT_EQ(report.refused, 1);
  EXPECT_EQ(report.followed, 0);
  EXPECT_EQ(s.run->stack.top, kListLimit);
  const UrlMapRecord* record = MapRecord(s.run->map, FindByAddress(s.run->map, "http://site.test/dir/r/full.htm"));
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->visited);  // pushed when it is met again with room on the stack

  StackPop(s.run->stack);
  out.clear();
  HandleTag(*s.run, "a href=r/full.htm", s.Page(), base, false, out, &report);
  EXPECT_EQ(out, "a href=full.htm");
  EXPECT_EQ(report.pushed, 1);
  EXPECT_EQ(s.run->stack.list.items.back()->address, "http://site.test/dir/r/full.htm");
}

TEST(HandleTag, FullMapLeavesTheLinkAndPushesNothing) {
  Scratch s;
  for (int32_t k = 0; k < kListLimit; ++k) {
    const std::string n = std::to_string(k);
    ASSERT_GE(AddMapRecord(s.run->map, "http://site.test/f/" + n, "f" + n), 0);
  }
  std::string base, out;
  RewriteReport report;
  HandleTag(*s.run, "a href=r/one-more.htm", s.Page(), base, false, out, &report);
  EXPECT_EQ(out, "a href=r/one-more.htm");
  EXPECT_EQ(report.refused, 1);
  EXPECT_EQ(s.run->stack.top, 0);
  EXPECT_EQ(ListCount(s.run->map.records), kListLimit);
}

// Every fixture page: the links that must change, the addresses pushed, and
// byte-for-byte equality everywhere else.
TEST(RewritePage, FixturePages) {
  using Records = std::vector<std::pair<std::string, std::string>>;
  const Records earlier_run = {{"http://site.test/dir/index.htm", "index.htm"},
                               {"http://site.test/dir/page.htm", "page0.htm"},
                               {"http://site.test/img/pic.gif", "pic.gif"},
                               {"http://site.test/other/", "site_test.htm"}};
  struct Link {
    std::string from;
    std::string address;
  };
  struct Case {
    const char* file;
    bool not_modified;
    std::vector<Link> replaced;      // in page order; the local name comes from the map
    std::vector<std::string> pushed;  // in push order; empty string: same as the replacements
    bool requisites = false;
  };
  const std::string d = "http://site.test/dir/r/";
  const Case cases[] = {
      {"table_rows.htm", false,
       {{"r/back.gif", d + "back.gif"}, {"r/a.htm", d + "a.htm"}, {"r/frame.htm", d + "frame.htm"},
        {"r/iframe.htm", d + "iframe.htm"}, {"r/area.htm", d + "area.htm"}, {"r/img.gif", d + "img.gif"},
        {"r/clip.avi", d + "clip.avi"}, {"r/both.gif", d + "both.gif"}, {"r/table.gif", d + "table.gif"},
        {"r/tr.gif", d + "tr.gif"}, {"r/th.gif", d + "th.gif"}, {"r/td.gif", d + "td.gif"},
        {"r/button.gif", d + "button.gif"}, {"r/classes/", d + "classes/"}, {"r/code.js", d + "code.js"},
        {"r/movie.mov", d + "movie.mov"}, {"r/tune.wav", d + "tune.wav"}},
       {}},
      {"quoting_case.htm", false,
       {{"r/dq.htm", d + "dq.htm"}, {"r/sq.htm", d + "sq.htm"}, {"r/page.htm", d + "page.htm"},
        {"r/Mixed.HTM", d + "Mixed.HTM"}, {"r/tab.htm", d + "tab.htm"}, {"r/lf.htm", d + "lf.htm"},
        {"r/crlf.htm", d + "crlf.htm"}, {"r/spaced.htm", d + "spaced.htm"}, {"r/it's.htm", d + "it's.htm"},
        {"r/unclosed.htm", d + "unclosed.htm"}},
       {}},
      {"base.htm", false,
       {{"r/before.htm", d + "before.htm"}, {"http://site.test/other/", "http://site.test/other/"},
        {"r/after.htm", "http://site.test/other/r/after.htm"}, {"../img/pic.gif", "http://site.test/img/pic.gif"}},
       {}},
      {"fragments.htm", false,
       {{"r/page.htm", d + "page.htm"}, {"r/two.htm", d + "two.htm"}, {"r/page.htm", d + "page.htm"}},
       {d + "page.htm", d + "two.htm"}},
      {"left_alone.htm", false, {{"r/pic.jpg", d + "pic.jpg"}}, {}},
      {"comments_scripts.htm", false, {{"r/real.htm", d + "real.htm"}, {"r/x", d + "x"}}, {}},
      {"ends_inside_tag.htm", false, {{"r/first.htm", d + "first.htm"}}, {}},
      {"long_tag.htm", false,
       {{"r/early.htm", d + "early.htm"}, {"r/second.htm", d + "second.htm"}, {"r/tail.htm", d + "tail.htm"}},
       {}},
      {"valueless.htm", false,
       {{"r/a.htm", d + "a.htm"}, {"r/b.htm", d + "b.htm"}, {"r/map.gif", d + "map.gif"},
        {"r/file.htm", d + "file.htm"}},
       {}},
      {"other_attributes.htm", false,
       {{"r/b.htm", d + "b.htm"}, {"r/x.gif", d + "x.gif"}, {"r/x", d + "x"}, {"r/dup.htm", d + "dup.htm"}},
       {}},
      // A stored page of an earlier run: its local names are recognised (a
      // fragment after one included), their resources pushed again, and only
      // the link that was not followed before changes.
      {"rescan.htm", true,
       {{"r/new.htm", d + "new.htm"}},
       {"http://site.test/dir/page.htm", "http://site.test/img/pic.gif", d + "new.htm"}},
      // Its BASE holds the local name of the base address: later links
      // resolve against that address, not against the file name.
      {"rescan_base.htm", true,
       {{"r/later.htm", "http://site.test/other/r/later.htm"}},
       {"http://site.test/other/", "http://site.test/other/r/later.htm", "http://site.test/dir/page.htm"}},
      // Character references are decoded before a link is used; only the
      // link's own bytes change, and a fragment written as a reference stays.
      {"char_refs.htm", false,
       {{"git-fsmonitor&#45;&#45;daemon.html", "http://site.test/dir/git-fsmonitor--daemon.html"},
        {"r/hex&#x2D;ref.htm", d + "hex-ref.htm"}, {"r/tom&amp;jerry.htm", d + "tom&jerry.htm"},
        {"r/frag.htm", d + "frag.htm"}, {"r/left&amp=alone.gif", d + "left&amp=alone.gif"},
        {"r/t&#46;htm", d + "t.htm"}},
       {}},
      // Every requisite attribute of a tag is a link of its own; srcset
      // descriptors, separators and odd spacing stay as they were.
      {"requisites.htm", false,
       {{"css/site.css", "http://site.test/dir/css/site.css"}, {"img/fav.ico", "http://site.test/dir/img/fav.ico"},
        {"n/two.htm", "http://site.test/dir/n/two.htm"}, {"js/app.js", "http://site.test/dir/js/app.js"},
        {"img/a.gif", "http://site.test/dir/img/a.gif"}, {"img/a2.gif", "http://site.test/dir/img/a2.gif"},
        {"img/a3.gif", "http://site.test/dir/img/a3.gif"}, {"img/w480.jpg", "http://site.test/dir/img/w480.jpg"},
        {"img/w800.jpg", "http://site.test/dir/img/w800.jpg"},
        {"img/w1200.jpg", "http://site.test/dir/img/w1200.jpg"},
        {"img/last.png", "http://site.test/dir/img/last.png"}, {"img/w800.jpg", "http://site.test/dir/img/w800.jpg"},
        {"img/p.webp", "http://site.test/dir/img/p.webp"}, {"img/p2.webp", "http://site.test/dir/img/p2.webp"},
        {"img/lazy.avif", "http://site.test/dir/img/lazy.avif"}, {"img/lazy.jpg", "http://site.test/dir/img/lazy.jpg"},
        {"img/placeholder.gif", "http://site.test/dir/img/placeholder.gif"},
        {"img/poster.jpg", "http://site.test/dir/img/poster.jpg"},
        {"media/clip.mov", "http://site.test/dir/media/clip.mov"},
        {"media/clip.avi", "http://site.test/dir/media/clip.avi"},
        {"media/subs.vtt", "http://site.test/dir/media/subs.vtt"},
        {"media/tune.wav", "http://site.test/dir/media/tune.wav"},
        {"img/figure.svg", "http://site.test/dir/img/figure.svg"}, {"n/three.htm", "http://site.test/dir/n/three.htm"}},
       {"http://site.test/dir/css/site.css", "http://site.test/dir/img/fav.ico", "http://site.test/dir/n/two.htm",
        "http://site.test/dir/js/app.js", "http://site.test/dir/img/a.gif", "http://site.test/dir/img/a2.gif",
        "http://site.test/dir/img/a3.gif", "http://site.test/dir/img/w480.jpg", "http://site.test/dir/img/w800.jpg",
        "http://site.test/dir/img/w1200.jpg", "http://site.test/dir/img/last.png", "http://site.test/dir/img/p.webp",
        "http://site.test/dir/img/p2.webp", "http://site.test/dir/img/lazy.avif", "http://site.test/dir/img/lazy.jpg",
        "http://site.test/dir/img/placeholder.gif", "http://site.test/dir/img/poster.jpg",
        "http://site.test/dir/media/clip.mov", "http://site.test/dir/media/clip.avi",
        "http://site.test/dir/media/subs.vtt", "http://site.test/dir/media/tune.wav",
        "http://site.test/dir/img/figure.svg", "http://site.test/dir/n/three.htm"},
       true},
      // CSS in STYLE elements and style attributes, and a META refresh.
      {"style.htm", false,
       {{"r/next.htm", d + "next.htm"}, {"css/imported.css", "http://site.test/dir/css/imported.css"},
        {"css/print.css", "http://site.test/dir/css/print.css"}, {"img/bg.png", "http://site.test/dir/img/bg.png"},
        {"img/h1.svg", "http://site.test/dir/img/h1.svg"},
        {"img/esc\\61 pe.gif", "http://site.test/dir/img/escape.gif"},
        {"img/hand.cur", "http://site.test/dir/img/hand.cur"}, {"img/body.jpg", "http://site.test/dir/img/body.jpg"},
        {"img/div.png", "http://site.test/dir/img/div.png"}, {"img/ref.png", "http://site.test/dir/img/ref.png"},
        {"r/page.htm", d + "page.htm"}, {"img/dot.gif", "http://site.test/dir/img/dot.gif"}},
       {},
       true},
  };
  // Every page of the fixture directory is in the table.
  std::size_t listed = 0;
  for (const auto& file : std::filesystem::directory_iterator(FixturePath(""))) {
    const std::string name = file.path().filename().string();
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return name == c.file; }));
    ++listed;
  }
  EXPECT_EQ(listed, std::size(cases));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    s.project->Options.Requisites = c.requisites;
    if (c.not_modified) s.Seed(earlier_run);
    const std::string input = ReadFile(FixturePath(c.file));
    ASSERT_FALSE(input.empty());
    WriteFile(s.Temp(), input);

    RewriteReport report;
    ASSERT_TRUE(RewritePage(*s.run, s.Temp(), s.Page(), c.not_modified, &report));
    EXPECT_TRUE(report.written);
    const std::string output = ReadFile(s.Output());

    std::vector<Replacement> replacements;
    std::vector<std::string> pushed = c.pushed;
    for (const Link& link : c.replaced) {
      replacements.push_back({link.from, s.NameOf(link.address)});
      if (c.pushed.empty() && (pushed.empty() || pushed.back() != link.address)) pushed.push_back(link.address);
    }
    EXPECT_TRUE(SameOutsideReplacements(input, output, replacements));
    EXPECT_EQ(s.PushedAddresses(), pushed);

    // A page fetched into memory comes out byte for byte as the one read
    // from its file, with the same pushes.
    if (c.not_modified) continue;
    Scratch held;
    held.project->Options.Requisites = c.requisites;
    RewriteReport held_report;
    ASSERT_TRUE(RewriteHeldPage(*held.run, input, FileStamp{}, held.Page(), &held_report));
    EXPECT_TRUE(held_report.written);
    EXPECT_EQ(ReadFile(held.Output()), output);
    EXPECT_EQ(held.PushedAddresses(), pushed);
    EXPECT_EQ(held_report.followed, report.followed);
  }
}

// Tags and text cut by the read buffer's boundaries, in a page of a few
// hundred kilobytes, come out exactly as a page built with the names in place.
TEST(RewritePage, LargePageAcrossReadBuffers) {
  Scratch s;
  std::string input, want;
  for (int k = 0; k < 1000; ++k) {
    const std::string pad(static_cast<std::size_t>(k * 7919 % 301), k % 2 ? ' ' : 'x');
    const std::string name = "p" + std::to_string(k % 500) + ".htm";
    const std::string before = "<p class=\"" + pad + "\">text " + pad + "</p><a title=t href=\"";
    const std::string after = "#k\" >link</a>\n";
    input += before + "r/" + name + after;
    want += before + name + after;
  }
  WriteFile(s.Temp(), input);
  RewriteReport report;
  ASSERT_TRUE(RewritePage(*s.run, s.Temp(), s.Page(), false, &report));
  EXPECT_TRUE(report.written);
  EXPECT_EQ(ReadFile(s.Output()), want);
  EXPECT_EQ(report.pushed, 500);
  // The same page held in memory.
  Scratch held;
  ASSERT_TRUE(RewriteHeldPage(*held.run, input, FileStamp{}, held.Page(), &report));
  EXPECT_TRUE(report.written);
  EXPECT_EQ(ReadFile(held.Output()), want);
  EXPECT_EQ(report.pushed, 500);
}

// A STYLE element and a style attribute, with the read buffer's end at every
// byte of them in turn, and a STYLE text far longer than the buffer: the
// same copy each time.
TEST(RewritePage, StyleTextAndAttributesAcrossReadBuffers) {
  struct Case {
    const char* what;
    std::string element;
    std::string want;
  };
  const Case cases[] = {
      {"style element", "<style>a{background:url(img/x.gif)}</style >", "<style>a{background:url(x.gif)}</style >"},
      {"style attribute", "<p id=p style=\"background:url('img/y.gif')\">",
       "<p id=p style=\"background:url('y.gif')\">"},
  };
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= c.element.size(); ++at) {
      SCOPED_TRACE(std::string(c.what) + " cut at " + std::to_string(at));
      Scratch s;
      s.project->Options.Requisites = true;
      const std::string pad(kPageIoBufferSize - at, 'x');
      WriteFile(s.Temp(), pad + c.element + "<a href=r/after.htm>");
      ASSERT_TRUE(RewritePage(*s.run, s.Temp(), s.Page(), false));
      ASSERT_EQ(ReadFile(s.Output()), pad + c.want + "<a href=after.htm>");
    }
  }
  // A STYLE text of a few hundred kilobytes streams through.
  Scratch s;
  s.project->Options.Requisites = true;
  std::string input = "<style>", want = "<style>";
  for (int k = 0; k < 4000; ++k) {
    const std::string rule = ".c" + std::to_string(k) + " { color: red; background: url(";
    const std::string name = "i" + std::to_string(k % 300) + ".png";
    input += rule + "img/" + name + ") } /* " + std::string(static_cast<std::size_t>(k % 97), '*') + " */\n";
    want += rule + name + ") } /* " + std::string(static_cast<std::size_t>(k % 97), '*') + " */\n";
  }
  input += "</style><img src=img/last.gif>";
  want += "</style><img src=last.gif>";
  WriteFile(s.Temp(), input);
  RewriteReport report;
  ASSERT_TRUE(RewritePage(*s.run, s.Temp(), s.Page(), false, &report));
  EXPECT_EQ(ReadFile(s.Output()), want);
  EXPECT_EQ(report.pushed, 301);
}

// A stored page rescanned in an update: the names in its CSS are known again
// and their resources pushed, the bytes unchanged.
TEST(RewritePage, RescanRecognisesTheNamesInItsCss) {
  Scratch s;
  s.project->Options.Requisites = true;
  s.Seed({{"http://site.test/img/pic.gif", "pic.gif"}, {"http://site.test/dir/a.css", "a.css"}});
  const std::string page =
      "<style>@import 'a.css'; b{background:url(pic.gif)}</style><p style=\"background:url(pic.gif#x)\">";
  WriteFile(s.Temp(), page);
  ASSERT_TRUE(RewritePage(*s.run, s.Temp(), s.Page(), true));
  EXPECT_EQ(ReadFile(s.Output()), page);
  EXPECT_EQ(s.PushedAddresses(), (std::vector<std::string>{"http://site.test/dir/a.css", "http://site.test/img/pic.gif"}));
}

// A tag longer than a piece is handled piece by piece: a link whose value the
// piece's end may have cut is left alone; one that ends inside it is followed.
TEST(RewritePage, LinkAtTheEndOfATagPiece) {
  const std::string value = "/d/photo_large.gif";
  struct Case {
    const char* what;
    const char* quote;
    std::size_t in_piece;  // characters of the value (closing quote included) in the first piece
    const char* after;     // the tag's text after the value
    bool followed;
  };
  const Case cases[] = {
      {"cut inside the value", "", 9, "", false},
      {"quoted, cut inside the value", "\"", 9, "", false},
      {"the piece ends with the value", "", value.size(), " alt=x", false},
      {"the piece ends before the closing quote", "\"", value.size(), "", false},
      {"a separator after the value", "", value.size() + 1, " alt=x", true},
      {"the closing quote ends the piece", "\"", value.size() + 1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    // The tag's text up to the value, sized so that the first piece holds
    // `in_piece` characters of it.
    const std::size_t fixed = std::string("img alt=\"\" src=").size() + std::strlen(c.quote);
    const std::string head =
        "img alt=\"" + std::string(kTagPieceCapacity - c.in_piece - fixed, 'a') + "\" src=" + c.quote;
    const std::string page = "<" + head + value + c.quote + c.after + ">text";
    WriteFile(s.Temp(), page);
    ASSERT_TRUE(RewritePage(*s.run, s.Temp(), s.Page(), false));
    const std::string output = ReadFile(s.Output());
    if (c.followed) {
      std::string want = page;
      want.replace(page.find(value), value.size(), "photo_large.gif");
      EXPECT_EQ(output, want);
      EXPECT_EQ(s.PushedAddresses(), std::vector<std::string>{"http://site.test/d/photo_large.gif"});
    } else {
      EXPECT_EQ(output, page);
      EXPECT_TRUE(s.PushedAddresses().empty());
    }
  }
}

TEST(RewritePage, MissingTempWritesNothing) {
  Scratch s;
  EXPECT_FALSE(RewritePage(*s.run, s.Temp(), s.Page(), false));
  EXPECT_FALSE(Exists(s.Output()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir), std::filesystem::directory_iterator()), 0);
}

TEST(RewritePage, CarriesTheStoredTimeAndMode) {
  Scratch s;
  WriteFile(s.Temp(), "<a href=r/t.htm>t</a>");
  ASSERT_EQ(::chmod(s.Temp().c_str(), 0640), 0);
  const struct timespec times[2] = {{1000000000, 0}, {946684800, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.Temp().c_str(), times, 0), 0);
  ASSERT_TRUE(RewritePage(*s.run, s.Temp(), s.Page(), true));
  struct stat st {};
  ASSERT_EQ(::stat(s.Output().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A full disk mid-page: the page stays as it was under its local name, no
// half-written copy and no work file are left behind.
TEST(RewritePage, FailedWriteKeepsThePageAsItWas) {
  Scratch s;
  std::string input;
  while (input.size() < 4 * kPageIoBufferSize) input += "<a href=\"r/long-name-for-growth.htm\">x</a>\n";
  WriteFile(s.Temp(), input);
  WriteFile(s.Output(), "stale copy");

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = kPageIoBufferSize;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RewriteReport report;
  const bool result = RewritePage(*s.run, s.Temp(), s.Page(), false, &report);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(result);
  EXPECT_FALSE(report.written);
  EXPECT_EQ(ReadFile(s.Output()), input);
  EXPECT_FALSE(Exists(s.Temp()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir), std::filesystem::directory_iterator()), 1);
}

// A page held in memory replaces the local file with the time its body
// arrived and the local file's mode; when the rewrite cannot be written (a
// full disk) the page goes in place as it came, and no temporary is left.
TEST(RewriteHeldPage, TimeModeAndAFailedWrite) {
  Scratch s;
  WriteFile(s.Output(), "earlier");
  ASSERT_EQ(::chmod(s.Output().c_str(), 0640), 0);
  const FileStamp arrived{2, 3, 2004, 5, 6, 7};
  ASSERT_TRUE(RewriteHeldPage(*s.run, "<a href=r/t.htm>t</a>", arrived, s.Page()));
  EXPECT_EQ(ReadFile(s.Output()), "<a href=t.htm>t</a>");
  struct stat st {};
  ASSERT_EQ(::stat(s.Output().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, StampToSeconds(arrived));
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  std::string input;
  // Every link grows: a server page is named as a page.
  s.project->Options.Requisites = true;
  for (int k = 0; input.size() < 4 * kPageIoBufferSize; ++k) {
    input += "<a href=r/" + std::to_string(k % 100) + ".php>x</a>\n";
  }
  ASSERT_TRUE(RewriteHeldPage(*s.run, input, arrived, s.Page()));
  ASSERT_GT(ReadFile(s.Output()).size(), input.size() + 100) << ReadFile(s.Output()).substr(0, 100);
  WriteFile(s.Output(), "earlier");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = input.size() + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RewriteReport report;
  const bool result = RewriteHeldPage(*s.run, input, arrived, s.Page(), &report);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(result);
  EXPECT_FALSE(report.written);
  EXPECT_EQ(report.storage.error, EFBIG);
  EXPECT_EQ(ReadFile(s.Output()), input);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir), std::filesystem::directory_iterator()), 1);
}

// A stored page whose links are foreseen is read whole, once, within the
// most asked for; the loop's scan of it from those bytes, like the scan of
// the stored page in place (read once when it fits one read, compared as it
// streams when longer), pushes, counts and writes what the scan of a separate
// source does: a page that holds every byte already keeps its inode and
// time, a changed one is written by one rename with its stored time and mode.
TEST(RewriteStoredPage, ReadWholeOnceAndRewrittenAsItsFileWouldBe) {
  struct Case {
    const char* what;
    std::string page;
    std::size_t read_max;
    bool kept;
    bool unchanged;
  };
  const std::string local = "<a href=\"t.htm\">t</a><p>text</p>\n";
  const std::string moved = "<a href=\"r/t.htm\">t</a><img src=\"/img/pic.gif\">";
  const std::string filler(kPageIoBufferSize + 100, 'x');
  const Case cases[] = {
      {"links already local", local, 1024, true, true},
      {"links that change", moved, 1024, true, false},
      {"an empty page", "", 1024, true, true},
      {"exactly the most asked for", local, local.size(), true, true},
      {"larger than the most asked for", moved, moved.size() - 1, false, false},
      {"longer than one read, unchanged", filler + local, 1 << 20, true, true},
      {"longer than one read, a link at its end changes", filler + moved, 1 << 20, true, false},
  };
  const std::vector<std::pair<std::string, std::string>> earlier = {{"http://site.test/dir/t.htm", "t.htm"},
                                                                    {"http://site.test/img/pic.gif", "pic.gif"}};
  for (const Case& c : cases) {
    // The scan of a separate source, for comparison.
    Scratch ref;
    ref.Seed(earlier);
    WriteFile(ref.Temp(), c.page);
    RewriteReport ref_report;
    ASSERT_TRUE(RewritePage(*ref.run, ref.Temp(), ref.Page(), true, &ref_report));
    for (const bool foreseen : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (foreseen ? ", foreseen" : ", scanned in place"));
      Scratch s;
      s.Seed(earlier);
      WriteFile(s.Output(), c.page);
      ASSERT_EQ(::chmod(s.Output().c_str(), 0640), 0);
      const struct timespec times[2] = {{1000000000, 0}, {946684800, 123456789}};
      ASSERT_EQ(::utimensat(AT_FDCWD, s.Output().c_str(), times, 0), 0);
      struct stat before {};
      ASSERT_EQ(::stat(s.Output().c_str(), &before), 0);
      RewriteReport report;
      if (foreseen) {
        std::vector<PredictedLink> links, links_by_file;
        StoredPage stored;
        ASSERT_TRUE(
            PredictPageLinks(*s.run, s.Output(), s.Page(), true, RobotsAsk{}, 64, &links, &stored, c.read_max));
        ASSERT_TRUE(PredictPageLinks(*s.run, s.Output(), s.Page(), true, RobotsAsk{}, 64, &links_by_file));
        ASSERT_EQ(links.size(), links_by_file.size());
        for (std::size_t i = 0; i < links.size(); ++i) EXPECT_EQ(links[i].address, links_by_file[i].address);
        ASSERT_EQ(!stored.path.empty(), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(stored.path, s.Output());
        EXPECT_TRUE(stored.bytes == c.page);
        EXPECT_EQ(stored.info.modified_seconds, 946684800);
        RewriteStoredPage(*s.run, stored, s.Page(), true, &report);
      } else {
        ASSERT_TRUE(RewritePage(*s.run, s.Output(), s.Page(), true, &report));
      }
      EXPECT_TRUE(ReadFile(s.Output()) == ReadFile(ref.Output()));
      EXPECT_EQ(s.PushedAddresses(), ref.PushedAddresses());
      EXPECT_EQ(report.unchanged, c.unchanged);
      EXPECT_EQ(report.written, !c.unchanged);
      EXPECT_EQ(report.followed, ref_report.followed);
      EXPECT_EQ(report.pushed, ref_report.pushed);
      struct stat after {};
      ASSERT_EQ(::stat(s.Output().c_str(), &after), 0);
      EXPECT_EQ(after.st_ino == before.st_ino, c.unchanged);
      EXPECT_EQ(after.st_mtim.tv_sec, 946684800);
      EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.dir), std::filesystem::directory_iterator()), 1);
    }
  }
}

// Twelve links, one of them twice and one with a query, then a long tail of
// text and links: a prediction of `max` is the first `max` of one that may
// hold them all, whether the page is held or read from its file.
TEST(PredictPageLinks, AtMostTheFirstOnesAnyLongerPredictionHolds) {
  std::string page = "<html><body>";
  for (int i = 0; i < 12; ++i) {
    page += "<a href=\"p" + std::to_string(i) + ".htm\">" + std::to_string(i) + "</a>\n";
    if (i == 3) page += "<a href=\"p1.htm\">again</a><a href=\"q.htm?x=1\">q</a><img src=\"i.gif\">";
  }
  for (int i = 0; i < 200; ++i) page += "<p>text</p><a href=\"t" + std::to_string(i) + ".htm\">t</a>";
  page += "</body></html>";
  Scratch s;
  WriteFile(s.Temp(), page);
  std::vector<PredictedLink> all;
  ASSERT_TRUE(PredictHeldPageLinks(*s.run, page, s.Page(), RobotsAsk{}, 4096, &all));
  ASSERT_EQ(all.size(), 213u);  // 12 pages, the image and 200 more: the repeat and the query are not
  for (const std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{64},
                                std::size_t{213}, std::size_t{214}}) {
    SCOPED_TRACE("max " + std::to_string(max));
    std::vector<PredictedLink> held, by_file;
    ASSERT_TRUE(PredictHeldPageLinks(*s.run, page, s.Page(), RobotsAsk{}, max, &held));
    ASSERT_TRUE(PredictPageLinks(*s.run, s.Temp(), s.Page(), false, RobotsAsk{}, max, &by_file));
    const std::size_t want = std::min(max, all.size());
    ASSERT_EQ(held.size(), want);
    ASSERT_EQ(by_file.size(), want);
    for (std::size_t k = 0; k < want; ++k) {
      EXPECT_EQ(held[k].address, all[k].address);
      EXPECT_EQ(held[k].local_name, all[k].local_name);
      EXPECT_EQ(by_file[k].address, all[k].address);
    }
  }
}

// Each link foreseen gets, in the rewrite of the page, the local name the
// prediction gave it, also where a new address met before it took that name
// (one file name in two directories, names differing in case only, a
// requisite with a query). Nothing is foreseen after a link in CSS (a data:
// address is never fetched), nor after a rescanned page's link to the local
// name a new address just got, which the scan reads back as that address.
TEST(PredictPageLinks, NamesEachLinkAsTheRewriteWill) {
  struct Case {
    const char* what;
    bool requisites;
    bool rescan;
    std::string page;
    std::vector<std::string> foreseen;  // "path -> local name", path from site.test/dir/
  };
  const std::vector<Case> cases = {
      {"one file name in three directories", false, false,
       "<a href=r/x.htm>1</a><a href=s/x.htm>2</a><a href=t/x0.htm>3</a><a href=s/x.htm>again</a>",
       {"r/x.htm -> x.htm", "s/x.htm -> x0.htm", "t/x0.htm -> x00.htm"}},
      {"names differing in case", false, false, "<img src=r/A.gif><img src=s/a.gif><img src=t/a0.GIF>",
       {"r/A.gif -> A.gif", "s/a.gif -> a0.gif", "t/a0.GIF -> a00.GIF"}},
      {"a requisite with a query first", true, false, "<img src=\"i/v.gif?2\"><img src=j/v.gif>",
       {"j/v.gif -> v0.gif"}},
      {"a style attribute's link", true, false,
       "<a href=r/before.htm>b</a><p style=\"background:url(data:image/gif;base64,R0lGOD)\">"
       "<a href=r/still.htm>s</a><p style=\"background:url(i/bg.png)\"><a href=r/after.htm>a</a>",
       {"r/before.htm -> before.htm", "r/still.htm -> still.htm"}},
      {"a STYLE element's link", true, false,
       "<a href=r/one.htm>1</a><style>b{background:url(i/one.htm)}</style><a href=r/two.htm>2</a>",
       {"r/one.htm -> one.htm"}},
      {"a rescan naming a new address by its new name", false, true,
       "<img src=i/n.gif><img src=n.gif><img src=n0.gif>", {"i/n.gif -> n.gif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    s.project->Options.Requisites = c.requisites;
    s.Seed({});
    std::vector<PredictedLink> foreseen;
    RewriteReport report;
    if (c.rescan) {
      WriteFile(s.Output(), c.page);
      StoredPage stored;
      ASSERT_TRUE(ReadStoredPage(s.Output(), 1 << 20, &stored));
      ASSERT_TRUE(PredictStoredPageLinks(*s.run, stored, s.Page(), RobotsAsk{}, 64, &foreseen));
      RewriteStoredPage(*s.run, stored, s.Page(), true, &report);
    } else {
      ASSERT_TRUE(PredictHeldPageLinks(*s.run, c.page, s.Page(), RobotsAsk{}, 64, &foreseen));
      ASSERT_TRUE(RewriteHeldPage(*s.run, c.page, FileStamp{}, s.Page(), &report));
    }
    std::vector<std::string> got;
    for (const PredictedLink& link : foreseen) {
      got.push_back(link.address.substr(std::string("http://site.test/dir/").size()) + " -> " + link.local_name);
      EXPECT_EQ(s.NameOf(link.address), link.local_name);
    }
    EXPECT_EQ(got, c.foreseen);
  }
}

// The local directory vanished after temp was read from elsewhere: nothing
// can be created, and temp is left for the caller as it was.
TEST(RewritePage, UncreatableOutputLeavesTemp) {
  Scratch s;
  const std::string temp = s.dir + "-LINKS.TMP";
  WriteFile(temp, "<a href=r/x.htm>x</a>");
  s.project->LocalDir = s.dir + "/missing";
  RewriteReport report;
  EXPECT_TRUE(RewritePage(*s.run, temp, s.Page(), false, &report));
  EXPECT_FALSE(report.written);
  EXPECT_EQ(ReadFile(temp), "<a href=r/x.htm>x</a>");
  std::filesystem::remove(temp);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// With offline links every link of a stored page opens somewhere: the local
// file where the copy holds the resource or is fetching it, its address
// otherwise. Off, the page is what the classic copy writes.
TEST(RewritePage, OfflineLinksLeadToTheCopyOrOnline) {
  struct Case {
    const char* what;
    uint8_t level;  // the entry's last level is 5
    const char* page;
    const char* want_on;
    const char* want_off;
    std::vector<std::string> pushed;  // addresses, in push order, with offline links
    std::optional<std::vector<std::string>> pushed_off = std::nullopt;  // classic, when it differs
  };
  const Case cases[] = {
      {"last-level page: page links written, none followed", 5,
       "<a href=\"next.htm\">n</a><a href=\"seen.htm#s\">s</a><a href=old.htm>o</a><a href='lost.htm'>l</a>"
       "<a href=\"gone.htm\">g</a><a href=stray.htm>x</a><img src=\"i/p.gif\">",
       "<a href=\"http://site.test/dir/next.htm\">n</a><a href=\"seen.htm#s\">s</a><a href=old.htm>o</a>"
       "<a href='http://site.test/dir/lost.htm'>l</a><a href=\"http://site.test/dir/gone.htm\">g</a>"
       "<a href=http://site.test/dir/stray.htm>x</a><img src=\"p.gif\">",
       "<a href=\"next.htm\">n</a><a href=\"seen.htm#s\">s</a><a href=old.htm>o</a><a href='lost.htm'>l</a>"
       "<a href=\"gone.htm\">g</a><a href=stray.htm>x</a><img src=\"p.gif\">",
       {"http://site.test/dir/i/p.gif"}},
      {"a failed resource below the last level", 2, "<a href=gone.htm#top>g</a>",
       "<a href=http://site.test/dir/gone.htm#top>g</a>", "<a href=gone.htm#top>g</a>", {}},
      {"unfollowed query link, escaped for its value", 2,
       "<a href=\"list.asp?page=2&amp;x=1#f\">q</a><a href=r/q.htm?a&b>u</a>",
       "<a href=\"http://site.test/dir/list.asp?page=2&amp;x=1#f\">q</a>"
       "<a href=http://site.test/dir/r/q.htm?a&amp;b>u</a>",
       "<a href=\"list.asp?page=2&amp;x=1#f\">q</a><a href=r/q.htm?a&b>u</a>", {}},
      {"other host", 2, "<a href=\"http://other.test/x.htm\">x</a><a href=\"http://site.test/dir/y.htm\">y</a>",
       "<a href=\"http://other.test/x.htm\">x</a><a href=\"y.htm\">y</a>",
       "<a href=\"http://other.test/x.htm\">x</a><a href=\"y.htm\">y</a>", {"http://site.test/dir/y.htm"}},
      {"switched-off type", 2, "<img src=\"snd/a.wav\"><a href=b.wav>b</a>",
       "<img src=\"http://site.test/dir/snd/a.wav\"><a href=http://site.test/dir/b.wav>b</a>",
       "<img src=\"snd/a.wav\"><a href=b.wav>b</a>", {}},
      {"no address: left alone", 2,
       "<a href=\"mailto:x@site.test\">m</a><a href=#top>t</a><a href=\"javascript:go()\">j</a><a href=\"\">e</a>",
       "<a href=\"mailto:x@site.test\">m</a><a href=#top>t</a><a href=\"javascript:go()\">j</a><a href=\"\">e</a>",
       "<a href=\"mailto:x@site.test\">m</a><a href=#top>t</a><a href=\"javascript:go()\">j</a><a href=\"\">e</a>",
       {}},
      {"srcset candidate to another host", 2, "<img srcset=\"i/a.png 1x, http://cdn.test/b.png 2x\">",
       "<img srcset=\"a.png 1x, http://cdn.test/b.png 2x\">", "<img srcset=\"a.png 1x, http://cdn.test/b.png 2x\">",
       {"http://site.test/dir/i/a.png"}},
      // A BASE on another host would send the page's local names there: it
      // names the page itself, and its links are written as they resolve.
      {"BASE on another host", 2,
       "<base href=\"http://cdn.test/img/\"><img srcset=\"a.png 1x, b%20c.png 2x\">"
       "<p style=\"background:url('bg(1).png')\">",
       "<base href=\"index.htm\"><img srcset=\"http://cdn.test/img/a.png 1x, http://cdn.test/img/b%20c.png 2x\">"
       "<p style=\"background:url('http://cdn.test/img/bg(1).png')\">",
       "<base href=\"http://cdn.test/img/\"><img srcset=\"a.png 1x, b%20c.png 2x\">"
       "<p style=\"background:url('bg(1).png')\">",
       {}},
      {"CSS url() to another host", 2,
       "<base href=\"http://cdn.test/c/\"><style>b{background:url(\"it's.png\")} "
       "i{background:url(http://site.test/dir/i/z.png)}</style>",
       "<base href=\"index.htm\"><style>b{background:url(\"http://cdn.test/c/it\\27 s.png\")} "
       "i{background:url(z.png)}</style>",
       "<base href=\"http://cdn.test/c/\"><style>b{background:url(\"it's.png\")} i{background:url(z.png)}</style>",
       {"http://site.test/dir/i/z.png"}},
      {"network-path links", 2,
       "<a href=\"//other.test:81/x.htm#f\">x</a><img src=\"//site.test/dir/i/n.gif\">"
       "<a href=//other.test/q.htm?a&amp;b>q</a>",
       "<a href=\"http://other.test:81/x.htm#f\">x</a><img src=\"n.gif\">"
       "<a href=http://other.test/q.htm?a&amp;b>q</a>",
       "<a href=\"//other.test:81/x.htm#f\">x</a><img src=\"n.gif\">"
       "<a href=//other.test/q.htm?a&amp;b>q</a>",
       {"http://site.test/dir/i/n.gif"}},
      {"network-path links of a last-level page and its CSS", 5,
       "<a href=\"//site.test/dir/deep.htm\">d</a><style>b{background:url(//cdn.test/b.png)}</style>",
       "<a href=\"http://site.test/dir/deep.htm\">d</a><style>b{background:url(http://cdn.test/b.png)}</style>",
       "<a href=\"//site.test/dir/deep.htm\">d</a><style>b{background:url(//cdn.test/b.png)}</style>", {}},
      {"a colon in the path", 2,
       "<a href=\"r/File:x.png\">f</a><a href=\"/wiki/Talk:Main\">t</a><a href=\"File:y.png\">s</a>"
       "<style>i{background:url(/w/a:b.png)}</style>",
       "<a href=\"File_x.png\">f</a><a href=\"Talk_Main.html\">t</a><a href=\"File:y.png\">s</a>"
       "<style>i{background:url(a_b.png)}</style>",
       "<a href=\"r/File:x.png\">f</a><a href=\"/wiki/Talk:Main\">t</a><a href=\"File:y.png\">s</a>"
       "<style>i{background:url(/w/a:b.png)}</style>",
       {"http://site.test/dir/r/File:x.png", "http://site.test/wiki/Talk:Main", "http://site.test/w/a:b.png"},
       std::vector<std::string>{}},
      // A browser drops the white space around a link: " https://..." is
      // another host's address, not a path with a colon below the page.
      {"white space around links", 2,
       "<a href=\" https://other.test/x.htm#f\">o</a><a href=\"\n near.htm \">n</a><img src=\" i/w.gif#x\">"
       "<a href=\"\thttp://site.test/dir/y.htm\">y</a>",
       "<a href=\" https://other.test/x.htm#f\">o</a><a href=\"near.htm\">n</a><img src=\"w.gif#x\">"
       "<a href=\"y.htm\">y</a>",
       "<a href=\" https://other.test/x.htm#f\">o</a><a href=\"__near.htm_\">n</a><img src=\"w.gif#x\">"
       "<a href=\"\thttp://site.test/dir/y.htm\">y</a>",
       {"http://site.test/dir/near.htm", "http://site.test/dir/i/w.gif", "http://site.test/dir/y.htm"},
       std::vector<std::string>{"http://site.test/dir/\n near.htm ", "http://site.test/dir/ i/w.gif"}},
  };
  for (const bool offline : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (offline ? ", offline links" : ", classic"));
      Scratch s;
      s.project->Options.Requisites = true;
      s.project->Options.OfflineLinks = offline;
      ListGet(s.project->Entries, 0)->Audio = 0;
      // seen: on its way in this run; old: an earlier run's file; lost: an
      // earlier run's record without a file; gone: failed in this run;
      // stray: a name this run gave, not yet fetched, over a leftover file.
      s.Seed({{"http://site.test/dir/seen.htm", "seen.htm"},
              {"http://site.test/dir/old.htm", "old.htm"},
              {"http://site.test/dir/lost.htm", "lost.htm"},
              {"http://site.test/dir/gone.htm", "gone.htm"}});
      MapRecord(s.run->map, 0)->visited = true;
      MapRecord(s.run->map, 3)->visited = true;
      WriteFile(JoinPath(s.dir, "old.htm"), "old");
      MapRecord(s.run->map, AddMapRecord(s.run->map, "http://site.test/dir/stray.htm", "stray.htm"))->visited = false;
      WriteFile(JoinPath(s.dir, "stray.htm"), "left over");
      NoteFailure(s.run->links, s.run->report, "http://site.test/dir/gone.htm", "gone.htm",
                  FailureKind::kHttpStatus, 404);
      WriteFile(s.Temp(), c.page);
      CrawlItem page = s.Page();
      page.level = c.level;
      RewriteReport report;
      ASSERT_TRUE(RewritePage(*s.run, s.Temp(), page, false, &report));
      EXPECT_TRUE(report.written);
      EXPECT_EQ(ReadFile(s.Output()), offline ? c.want_on : c.want_off);
      EXPECT_EQ(s.PushedAddresses(), offline || !c.pushed_off ? c.pushed : *c.pushed_off);
    }
  }
}

// What a page's scan did to the run.
struct ScanOutcome {
  std::string page;
  std::vector<std::string> records;  // "address -> name", in the map's order
  std::vector<std::string> pushed;   // "address @level", in push order
  std::vector<int32_t> counts;       // the report's
  bool operator==(const ScanOutcome&) const = default;
};

ScanOutcome OutcomeOf(const Scratch& s, const RewriteReport& report) {
  ScanOutcome out;
  out.page = ReadFile(s.Output());
  for (const auto& record : s.run->map.records.items) out.records.push_back(record->address + " -> " + record->local_name);
  for (const auto& item : s.run->stack.list.items) {
    out.pushed.push_back(item->address + " @" + std::to_string(item->level));
  }
  out.counts = {report.tags, report.followed, report.pushed, report.refused, report.online};
  return out;
}

// The forms of a page's links listed apart from the run stand for the run's
// own judgement of them: the prediction from them lists what the prediction
// of the page lists, and the rewrite that takes them writes, adds, pushes
// and counts what the rewrite without them does, also when they run out
// early or were listed for other bytes.
TEST(LinkForms, StandForTheRunsOwnScanOfThePage) {
  const std::string mixed =
      "<a href=r/a.htm>a</a><a href=\"r/a.htm#x\">again</a><a href=r/A.HTM>case</a><a href=r/q.htm?x=1>q</a>"
      "<img src=\"i/v.gif?2\"><img srcset=\"i/s1.png 1x, i/s2.png 2x\"><meta http-equiv=refresh content=\"0; "
      "url=r/next.htm\"><a href=\"http://other.test/x.htm\">x</a><a href=\"mailto:m@site.test\">m</a>"
      "<p style=\"background:url(i/bg.png)\"><style>b{background:url(i/st.png)}</style>"
      "<a href=page.htm>known</a><img src=/img/pic.gif><base href=\"sub/\"><a href=r/after.htm>after</a>"
      "<span style=\"background:url(i/late.png)\"></span>"
      "<a href=\"r/&#x61;mp.htm\">ref</a>";
  // Links only, in every form a tag holds them: the forms are whole.
  const std::string links_only =
      "<A HREF = ' r/a.htm '>a</A><a href=r/a.htm#top>a</a><a href=\"r/&#x62;.htm\">b</a><a href=q.htm?x=1&amp;y=2>"
      "<img src=\"i/v.gif?2\" srcset=\" i/s1.png 1x,i/s2.png  2x , i/s1.png 3x\"><a href=mailto:m@site.test>"
      "<meta content='2;URL=r/next.htm' http-equiv=REFRESH><a href=http://other.test/x.htm><a href=page.htm>"
      "<img src=/img/pic.gif><a href=\"r/quote&quot;.htm\"><a href='q.htm?say=\"hi\"'><a href=\"q.htm?it's\">"
      "<frame src=r/f.htm><a href=r/new.htm>n<a href=r/cut";
  // A BASE, then requisites: at its last level the page only writes the
  // BASE, which still sets the base the requisites after it resolve against.
  const std::string base_then_requisites =
      "<base href=\"sub/\"><img src=\"i.gif\" srcset=\"i2.gif 2x\"><a href=r/after.htm>after</a>";
  std::vector<std::pair<std::string, std::string>> pages = {
      {"mixed", mixed}, {"links only", links_only}, {"base then requisites", base_then_requisites}};
  for (const char* name : {"base.htm", "requisites.htm", "style.htm", "table_rows.htm", "fragments.htm",
                           "long_tag.htm", "char_refs.htm", "other_attributes.htm"}) {
    pages.emplace_back(name, ReadFile(FixturePath(name)));
  }
  // What only the rewrite reads: a BASE, an over-long tag, and CSS when
  // requisites are fetched.
  const auto rewrite_reads = [](const std::string& bytes, bool requisites) {
    std::string lower = bytes;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t longest = 0;
    for (std::size_t at = lower.find('<'); at != std::string::npos; at = lower.find('<', at + 1)) {
      const std::size_t close = lower.find('>', at);
      if (close != std::string::npos) longest = std::max(longest, close - at);
    }
    bool css = lower.find("<style") != std::string::npos;
    for (std::size_t at = lower.find("style"); at != std::string::npos; at = lower.find("style", at + 1)) {
      const std::size_t equals = lower.find_first_not_of(" \t\n\r", at + 5);
      css = css || (at > 0 && std::isspace(static_cast<unsigned char>(lower[at - 1])) &&
                    equals != std::string::npos && lower[equals] == '=');
    }
    return lower.find("<base") != std::string::npos || longest > kTagPieceCapacity || (requisites && css);
  };
  const std::vector<std::pair<std::string, std::string>> earlier = {{"http://site.test/dir/page.htm", "page0.htm"},
                                                                    {"http://site.test/img/pic.gif", "pic.gif"}};
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const std::string& bytes = pages[p].second;
    for (const bool requisites : {false, true}) {
      for (const bool offline : {false, true}) {
        for (const uint8_t level : {2, 5}) {  // 5: the entry's last level
          SCOPED_TRACE(pages[p].first + (requisites ? ", requisites" : "") + (offline ? ", offline links" : "") +
                       ", level " + std::to_string(level));
          const auto fresh = [&](Scratch& s) {
            s.project->Options.Requisites = requisites;
            s.project->Options.OfflineLinks = offline;
            s.Seed(earlier);
          };
          CrawlItem item;
          {
            Scratch probe;
            item = probe.Page();
          }
          item.level = level;
          const FileStamp arrived{2, 3, 2004, 5, 6, 7};
          Scratch ref;
          fresh(ref);
          RewriteReport ref_report;
          std::vector<PredictedLink> predicted;
          ASSERT_TRUE(PredictHeldPageLinks(*ref.run, bytes, item, RobotsAsk{}, 64, &predicted));
          ASSERT_TRUE(RewriteHeldPage(*ref.run, bytes, arrived, item, &ref_report));
          const ScanOutcome want = OutcomeOf(ref, ref_report);

          // The page with one link's name changed: as many bytes, other links.
          std::string altered = bytes;
          const std::size_t htm = altered.find(".htm");
          altered[htm != std::string::npos ? htm + 3 : 0] ^= 1;
          struct Variant {
            const char* what;
            std::size_t max;
            const std::string& listed_from;  // the bytes the forms were listed from
          };
          const Variant variants[] = {{"all forms", 4096, bytes},
                                      {"one form", 1, bytes},
                                      {"forms of another page", 4096, pages[(p + 1) % pages.size()].second},
                                      {"forms of the page changed", 4096, altered}};
          for (const Variant& v : variants) {
            SCOPED_TRACE(v.what);
            Scratch s;
            fresh(s);
            LinkForms forms;
            FindLinkForms(s.project->Options, ListGet(s.project->Entries, 0), v.listed_from, item, v.max, &forms);
            if (&v.listed_from == &bytes && v.max > 1) {
              // Whole, and the rewrite made from them alone, unless the page
              // holds what only the rewrite reads or the links a page at its
              // last level only writes.
              EXPECT_EQ(forms.whole, !rewrite_reads(bytes, requisites) && !(offline && level == 5));
              std::vector<PredictedLink> from_forms;
              PredictFromForms(*s.run, forms, RobotsAsk{}, 64, &from_forms);
              // A BASE that a page at its last level only writes still sets
              // the base of the links after it: the forms end there, and the
              // prediction from them is the page's up to there.
              std::string lower = bytes;
              for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
              if (offline && level == 5 && lower.find("<base") != std::string::npos) {
                ASSERT_LE(from_forms.size(), predicted.size());
              } else {
                ASSERT_EQ(from_forms.size(), predicted.size());
              }
              for (std::size_t k = 0; k < from_forms.size(); ++k) {
                EXPECT_EQ(from_forms[k].address, predicted[k].address);
                EXPECT_EQ(from_forms[k].local_name, predicted[k].local_name);
                EXPECT_EQ(from_forms[k].is_page, predicted[k].is_page);
              }
            }
            RewriteReport report;
            ASSERT_TRUE(RewriteHeldPage(*s.run, bytes, arrived, item, &report, &forms));
            EXPECT_EQ(OutcomeOf(s, report), want);
          }
        }
      }
    }
  }
}

// Pages put together at random from the pieces tags hold links in: the
// rewrite made from whole forms writes, adds, pushes and counts what the
// scan of the page does.
TEST(LinkForms, WholeOnesStandForTheScanOfAnyPage) {
  const char* const pieces[] = {
      "<a href=r/a.htm>", "<A HREF=\"r/b.htm#x\">", "<a href=' r/c.htm '>", "<a\nhref\n=\nr/d.htm>",
      "<a href=\"r/&#x65;.htm\">", "<a href=q.htm?x=1&amp;y=2>", "<a href='q.htm?say=\"hi\"'>",
      "<a href=\"q.htm?it's\">", "<a href=http://other.test/x.htm>", "<a href=mailto:m@site.test>",
      "<a href=page.htm>", "<img src=/img/pic.gif>", "<img src=\"i/v.gif?2\" alt='>'>",
      "<img srcset=\" i/s1.png 1x,i/s2.png  2x , i/s1.png 3x\">", "<img src=i/t.png srcset=\"i/t2.png 2x\">",
      "<meta http-equiv=refresh content=\"0; url=r/next.htm\">", "<meta content='1;URL=r/a.htm' http-equiv=Refresh>",
      "<frame src=r/f.htm>", "<link rel=stylesheet href=s.css>", "<link rel=next href=r/n.htm>",
      "<script src=j.js></script>", "<a href=\"\">", "<a href=>", "<a name=x>", "<!-- <a href=r/c1.htm> -->",
      "<a href=r/&amp;.htm>", "<a href=\"r/%41.htm\">", "<area href=../up.htm>", "<a href=/abs/x.htm>",
      "text ", "&amp; ", "\n", "> ", "<p>", "</a>", "<", "<a href=r/unended.htm"};
  std::mt19937 random(20261221);
  for (int round = 0; round < 160; ++round) {
    std::string bytes;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) bytes += pieces[random() % std::size(pieces)];
    const bool requisites = random() % 2 == 0;
    const bool offline = random() % 2 == 0;
    const uint8_t level = random() % 4 == 0 ? 5 : 2;
    SCOPED_TRACE(bytes + (requisites ? ", requisites" : "") + (offline ? ", offline links" : "") + ", level " +
                 std::to_string(level));
    const auto fresh = [&](Scratch& s) {
      s.project->Options.Requisites = requisites;
      s.project->Options.OfflineLinks = offline;
      s.Seed({{"http://site.test/dir/page.htm", "page0.htm"}, {"http://site.test/img/pic.gif", "pic.gif"}});
    };
    CrawlItem item;
    {
      Scratch probe;
      item = probe.Page();
    }
    item.level = level;
    Scratch ref;
    fresh(ref);
    RewriteReport ref_report;
    ASSERT_TRUE(RewriteHeldPage(*ref.run, bytes, FileStamp{}, item, &ref_report));
    Scratch s;
    fresh(s);
    LinkForms forms;
    FindLinkForms(s.project->Options, ListGet(s.project->Entries, 0), bytes, item, 4096, &forms);
    // (At its last level a page's links that are only written are not listed.)
    if (!(offline && level == 5)) {
      EXPECT_TRUE(forms.whole);
    }
    RewriteReport report;
    ASSERT_TRUE(RewriteHeldPage(*s.run, bytes, FileStamp{}, item, &report, &forms));
    EXPECT_EQ(OutcomeOf(s, report), OutcomeOf(ref, ref_report));
  }
}

// The forms of a stored page's links (an update's page answered 304) read
// its local names back through the earlier run's map as it was loaded: they
// stand for the rescan while the run's map reads each name the same way; a
// name the run gave since is judged again, and the forms end before a BASE.
TEST(LinkForms, OfAStoredPageStandForItsRescan) {
  const std::vector<std::pair<std::string, std::string>> earlier = {
      {"http://site.test/dir/page.htm", "page0.htm"},
      {"http://site.test/img/pic.gif", "pic.gif"},
      {"http://site.test/dir/seen.htm", "seen.htm"},
      {"http://site.test/other/", "site_test.htm"}};
  const std::string inline_page =
      "<a href=page0.htm>k</a><a href=\"seen.htm#s\">s</a><a href=fresh.htm>f</a><img src=pic.gif>"
      "<a href=r/new.htm>n</a><img srcset=\"pic.gif 1x, i/two.png 2x\"><base href=page0.htm><a href=after.htm>a</a>";
  std::vector<std::pair<std::string, std::string>> pages = {
      {"inline", inline_page},
      {"a BASE by a name given since", "<a href=seen.htm>s</a><base href=\"fresh.htm\"><a href=after.htm>a</a>"}};
  for (const char* name : {"rescan.htm", "rescan_base.htm"}) pages.emplace_back(name, ReadFile(FixturePath(name)));
  for (const auto& [page_name, bytes] : pages) {
    for (const bool given_since : {false, true}) {  // a name the run gave after the forms were listed
      for (const bool requisites : {false, true}) {
        for (const uint8_t level : {2, 5}) {
          SCOPED_TRACE(page_name + (given_since ? ", a name given since" : "") + (requisites ? ", requisites" : "") +
                       ", level " + std::to_string(level));
          const auto fresh = [&](Scratch& s, MapNameIndex* names) {
            s.project->Options.Requisites = requisites;
            s.Seed(earlier);
            if (names != nullptr) *names = IndexMapNames(s.run->map, s.run->loaded_records);
            if (given_since) AddMapRecord(s.run->map, "http://site.test/elsewhere/fresh.htm", "fresh.htm");
            WriteFile(s.Output(), bytes);
          };
          CrawlItem item;
          {
            Scratch probe;
            item = probe.Page();
          }
          item.level = level;
          Scratch ref;
          fresh(ref, nullptr);
          StoredPage ref_page;
          ASSERT_TRUE(ReadStoredPage(ref.Output(), 1 << 20, &ref_page));
          std::vector<PredictedLink> predicted;
          ASSERT_TRUE(PredictStoredPageLinks(*ref.run, ref_page, item, RobotsAsk{}, 64, &predicted));
          RewriteReport ref_report;
          RewriteStoredPage(*ref.run, ref_page, item, true, &ref_report);
          const ScanOutcome want = OutcomeOf(ref, ref_report);

          Scratch s;
          MapNameIndex names;
          fresh(s, &names);
          StoredPage stored;
          ASSERT_TRUE(ReadStoredPage(s.Output(), 1 << 20, &stored));
          LinkForms forms;
          FindLinkForms(s.project->Options, ListGet(s.project->Entries, 0), stored.bytes, item, 4096, &forms, true,
                        &names);
          // Up to a BASE, the rewrite is made from the forms alone.
          EXPECT_EQ(forms.whole, bytes.find("<base") == std::string::npos);
          std::vector<PredictedLink> from_forms;
          const bool stands = PredictFromForms(*s.run, forms, RobotsAsk{}, 64, &from_forms);
          // A name given since: judged again when a form of it was listed.
          if (!given_since || bytes.find("fresh.htm") == std::string::npos) {
            EXPECT_TRUE(stands);
          }
          if (stands) {
            // Up to a BASE, where the forms end: all the prediction lists.
            if (bytes.find("<base") == std::string::npos) {
              EXPECT_EQ(from_forms.size(), predicted.size());
            }
            ASSERT_LE(from_forms.size(), predicted.size());
            for (std::size_t k = 0; k < from_forms.size(); ++k) {
              EXPECT_EQ(from_forms[k].address, predicted[k].address);
              EXPECT_EQ(from_forms[k].local_name, predicted[k].local_name);
            }
          }
          RewriteReport report;
          RewriteStoredPage(*s.run, stored, item, true, &report, &forms);
          EXPECT_EQ(OutcomeOf(s, report), want);
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv
