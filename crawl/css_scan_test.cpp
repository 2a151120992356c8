#include "crawl/css_scan.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "base/paths.h"
#include "crawl/run_context.h"

namespace orv {
namespace {

// Links as the callback saw them: "@" marks an @import's, "|" separates.
struct Seen {
  std::string links;
  void Add(const CssLink& link) {
    if (!links.empty()) links += "|";
    if (link.is_import) links += "@";
    links.append(link.link);
  }
};

// Replaces every link by "N" and the link, except links that begin with "keep".
CssLinkFn Renamer(Seen& seen) {
  return [&seen](const CssLink& link) -> std::optional<std::string> {
    seen.Add(link);
    if (link.link.substr(0, 4) == "keep") return std::nullopt;
    return "N" + std::string(link.link);
  };
}

CssLinkFn Keeper(Seen& seen) {
  return [&seen](const CssLink& link) -> std::optional<std::string> {
    seen.Add(link);
    return std::nullopt;
  };
}

struct ScanCase {
  std::string css;
  std::string links;  // as Seen writes them
  std::string want;   // the output with every link renamed
};

std::vector<ScanCase> ScanCases() {
  const std::string a1024(1024, 'a');
  const std::string a1025(1025, 'a');
  std::string escaped_source = "url(";
  for (int i = 0; i < 1000; ++i) escaped_source += "\\000061";  // 7000 bytes for 1000 letters
  escaped_source += ")";
  return {
      // Every form of url().
      {"a{background:url(a.png)}", "a.png", "a{background:url(Na.png)}"},
      {"a{b:url( \t\na.png \n)}", "a.png", "a{b:url( \t\nNa.png \n)}"},
      {"a{b:url(\"a.png\")}", "a.png", "a{b:url(\"Na.png\")}"},
      {"a{b:url('a.png')}", "a.png", "a{b:url('Na.png')}"},
      {"a{b:url(  \"a b.png\"  )}", "a b.png", "a{b:url(  \"Na b.png\"  )}"},
      {"a{b:url(\" a.png\t\") url(\\20 b.png\\a )}", "a.png|b.png", "a{b:url(\"Na.png\") url(Nb.png)}"},
      {"a{b:url(\"  \") url(\\20 )}", "", ""},
      {"a{b:URL(a.png) Url('b.png')}", "a.png|b.png", "a{b:URL(Na.png) Url('Nb.png')}"},
      {"a{b:url(a.png),url(b.png);c:url(c.png)}", "a.png|b.png|c.png",
       "a{b:url(Na.png),url(Nb.png);c:url(Nc.png)}"},
      {"a{b:url(\"it's.png\") url('say \"x\".png')}", "it's.png|say \"x\".png",
       "a{b:url(\"Nit\\27 s.png\") url('Nsay \\22 x\\22 .png')}"},
      // Names that only end in url, and tokens that are no function.
      {"a{b:xurl(a.png) -url(b.png) my_url(c) #url(d) @url(e)}", "", ""},
      {"a{b:url (a.png)}", "", ""},
      // Comments and strings hide what they hold.
      {"/* url(a.png) */b{c:url(b.png)}/**/", "b.png", "/* url(a.png) */b{c:url(Nb.png)}/**/"},
      {"/* a ** / *url(a.png)*/", "", ""},
      {"a{content:\"url(a.png)\";b:'@import \"x.css\"'}", "", ""},
      {"a{content:\"a\\\"url(a.png)\"}", "", ""},
      {"a{content:\"unclosed\nb:url(b.png)}", "b.png", "a{content:\"unclosed\nb:url(Nb.png)}"},
      {"/* unclosed url(a.png)", "", ""},
      // Escapes in the link, in its string and in the function's name.
      {"a{b:url(a\\).png)}", "a).png", "a{b:url(Na\\29 .png)}"},
      {"a{b:url(\\61 .png)}", "a.png", "a{b:url(Na.png)}"},
      {"a{b:url(\\000061.png)}", "a.png", "a{b:url(Na.png)}"},
      {"a{b:url(\\E9t\\E9.png)}", "\xC3\xA9t\xC3\xA9.png", "a{b:url(N\xC3\xA9t\xC3\xA9.png)}"},
      {"a{b:url(\\1F600.png)}", "\xF0\x9F\x98\x80.png", "a{b:url(N\xF0\x9F\x98\x80.png)}"},
      {"a{b:url(\\0 x\\D800 y\\110000 z)}", "\xEF\xBF\xBDx\xEF\xBF\xBDy\xEF\xBF\xBDz",
       "a{b:url(N\xEF\xBF\xBDx\xEF\xBF\xBDy\xEF\xBF\xBDz)}"},
      {"a{b:url(\"\\\"q\\\".png\")}", "\"q\".png", "a{b:url(\"N\\22 q\\22 .png\")}"},
      {"a{b:url(\"a\\\nb.png\")}", "ab.png", "a{b:url(\"Nab.png\")}"},
      {"a{b:url(\"a\\\r\nb.png\")}", "ab.png", "a{b:url(\"Nab.png\")}"},
      {"a{b:url(\"\\41\r\nb\")}", "Ab", "a{b:url(\"NAb\")}"},
      {"a{b:url(\\41\tb)}", "Ab", "a{b:url(NAb)}"},
      {"a{b:u\\72l(a.png) \\55RL(b.png)}", "a.png|b.png", "a{b:u\\72l(Na.png) \\55RL(Nb.png)}"},
      // Malformed url(): copied as it stands, up to its ")".
      {"a{b:url(a b.png);c:url(c.png)}", "c.png", "a{b:url(a b.png);c:url(Nc.png)}"},
      {"a{b:url(a\"b);c:url(a(b);d:url(a\\\nb)}", "", ""},
      {"a{b:url(x y\\) url(z))}", "", ""},
      {"a{b:url(\"a.png\" x)}", "a.png", "a{b:url(\"Na.png\" x)}"},
      {"a{b:url(\"a.png\nc:url(c.png)}", "c.png", "a{b:url(\"a.png\nc:url(Nc.png)}"},
      // Empty links are no links; kept links are seen and left.
      {"a{b:url();c:url( );d:url(\"\");e:url('')}", "", ""},
      {"a{b:url(keep.png) url(\"keep.png\")}", "keep.png|keep.png", ""},
      // @import in every form, chains, and what is no @import.
      {"@import \"x.css\";", "@x.css", "@import \"Nx.css\";"},
      {"@import 'x.css' screen;", "@x.css", "@import 'Nx.css' screen;"},
      {"@import url(x.css) print;", "@x.css", "@import url(Nx.css) print;"},
      {"@IMPORT url( 'x.css' );", "@x.css", "@IMPORT url( 'Nx.css' );"},
      {"@import/**/\"x.css\";@import\n\"y.css\";", "@x.css|@y.css", "@import/**/\"Nx.css\";@import\n\"Ny.css\";"},
      {"@import \"a.css\" layer(base) supports(display:grid);@import url(b.css);a{b:url(c.png)}",
       "@a.css|@b.css|c.png", "@import \"Na.css\" layer(base) supports(display:grid);@import url(Nb.css);a{b:url(Nc.png)}"},
      {"@import \"x.css", "@x.css", "@import \"Nx.css"},
      {"@import \"x.css\n;", "", ""},
      {"@import foo \"x.css\";@imports \"y.css\";@import-x \"z.css\"", "", ""},
      {"@charset \"utf-8\";@font-face{src:url(f.woff2) format(\"woff2\")}", "f.woff2",
       "@charset \"utf-8\";@font-face{src:url(Nf.woff2) format(\"woff2\")}"},
      {"@namespace svg url(http://www.w3.org/2000/svg);a{b:url(a.png)}", "a.png",
       "@namespace svg url(http://www.w3.org/2000/svg);a{b:url(Na.png)}"},
      // image-set() strings are links; the strings of functions inside it are not.
      {"a{b:image-set(\"a.png\" 1x, url(b.png) 2x, 'c.avif' type(\"image/avif\"))}", "a.png|b.png|c.avif",
       "a{b:image-set(\"Na.png\" 1x, url(Nb.png) 2x, 'Nc.avif' type(\"image/avif\"))}"},
      {"a{b:-webkit-image-set('a.png' 1x);c:\"d.png\"}", "a.png", "a{b:-webkit-image-set('Na.png' 1x);c:\"d.png\"}"},
      // The end of the stylesheet ends an open url().
      {"a{b:url(a.png", "a.png", "a{b:url(Na.png"},
      {"a{b:url(a.png  ", "a.png", "a{b:url(Na.png  "},
      {"a{b:url('a.png", "a.png", "a{b:url('Na.png"},
      {"a{b:url(a\\", "a\xEF\xBF\xBD", "a{b:url(Na\xEF\xBF\xBD"},
      // Length: kLinkCapacity characters are a link, one more is left alone,
      // and so is a link whose source outgrows what is held.
      {"a{b:url(" + a1024 + ")}", a1024, "a{b:url(N" + a1024 + ")}"},
      {"a{b:url(" + a1025 + ")}c{d:url(d.png)}", "d.png", "a{b:url(" + a1025 + ")}c{d:url(Nd.png)}"},
      {"a{b:url(\"" + a1025 + "\")}", "", ""},
      {escaped_source + "c{d:url(d.png)}", "d.png", escaped_source + "c{d:url(Nd.png)}"},
      // Bytes that mean nothing to CSS pass as they are.
      {std::string("\0\xff\xfe<a>&amp;url(\x01)", 17), "", ""},
  };
}

// The output of `css` fed in `pieces` (offsets where a piece ends).
std::string Feed(std::string_view css, const std::vector<std::size_t>& cuts, const CssLinkFn& on_link) {
  CssScanner scanner;
  std::string out;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    CssScanFeed(scanner, css.substr(from, cut - from), on_link, out);
    from = cut;
  }
  CssScanFeed(scanner, css.substr(from), on_link, out);
  CssScanFinish(scanner, on_link, out);
  return out;
}

TEST(CssScan, FindsAndRewritesEveryLinkForm) {
  for (const ScanCase& c : ScanCases()) {
    SCOPED_TRACE(c.css.substr(0, 120));
    const std::string want = c.want.empty() ? c.css : c.want;
    Seen seen;
    EXPECT_EQ(CssRewriteText(c.css, Renamer(seen)), want);
    EXPECT_EQ(seen.links, c.links);
    // Left alone, every link comes out byte for byte.
    Seen kept;
    EXPECT_EQ(CssRewriteText(c.css, Keeper(kept)), c.css);
    EXPECT_EQ(kept.links, c.links);
  }
}

// The pieces may split the stylesheet anywhere: inside url(, an escape, a
// comment, a CR LF. Every cut into two pieces, and one byte at a time.
TEST(CssScan, AnySplitIntoPiecesGivesTheSameOutput) {
  for (const ScanCase& c : ScanCases()) {
    if (c.css.size() > 400) continue;  // the long ones are split below
    SCOPED_TRACE(c.css);
    const std::string want = c.want.empty() ? c.css : c.want;
    for (std::size_t cut = 0; cut <= c.css.size(); ++cut) {
      Seen seen;
      ASSERT_EQ(Feed(c.css, {cut}, Renamer(seen)), want) << "cut at " << cut;
      ASSERT_EQ(seen.links, c.links) << "cut at " << cut;
    }
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < c.css.size(); ++cut) every.push_back(cut);
    Seen seen;
    EXPECT_EQ(Feed(c.css, every, Renamer(seen)), want);
    EXPECT_EQ(seen.links, c.links);
  }
}

TEST(CssScan, LongLinksSplitInPiecesKeepTheirVerdict) {
  for (const ScanCase& c : ScanCases()) {
    if (c.css.size() <= 400) continue;
    SCOPED_TRACE(c.css.substr(0, 60));
    const std::string want = c.want.empty() ? c.css : c.want;
    for (const std::size_t step : {1u, 7u, 1000u, 4096u}) {
      std::vector<std::size_t> cuts;
      for (std::size_t cut = step; cut < c.css.size(); cut += step) cuts.push_back(cut);
      Seen seen;
      EXPECT_EQ(Feed(c.css, cuts, Renamer(seen)), want) << "step " << step;
      EXPECT_EQ(seen.links, c.links) << "step " << step;
    }
  }
}

// Memory stays fixed: a stylesheet of megabytes with its link's source cut
// short by the held capacity holds back no more than that.
TEST(CssScan, HoldsBackNoMoreThanItsCapacity) {
  CssScanner scanner;
  Seen seen;
  const CssLinkFn on_link = Renamer(seen);
  std::string out;
  CssScanFeed(scanner, "a{b:url(", on_link, out);
  const std::string chunk(64 * 1024, 'x');
  std::size_t fed = 8;
  for (int i = 0; i < 32; ++i) {
    CssScanFeed(scanner, chunk, on_link, out);
    fed += chunk.size();
    EXPECT_LE(scanner.held.size(), kCssHeldCapacity);
    EXPECT_EQ(out.size() + scanner.held.size(), fed);
  }
  CssScanFeed(scanner, ")}c{d:url(d.png)}", on_link, out);
  CssScanFinish(scanner, on_link, out);
  EXPECT_EQ(seen.links, "d.png");
  EXPECT_TRUE(out.ends_with(std::string(chunk.substr(0, 10)) + ")}c{d:url(Nd.png)}"));
  EXPECT_EQ(scanner.links, 1);
  EXPECT_EQ(scanner.replaced, 1);
}

TEST(CssEscapeLink, EscapesWhatWouldEndTheValueOrLookLikeMarkup) {
  struct Case {
    std::string text;
    char quote;
    std::string want;
  };
  const Case cases[] = {
      {"img/a.png", 0, "img/a.png"},
      {"a b(c).png", 0, "a\\20 b\\28 c\\29 .png"},
      {"a b(c).png", '"', "a b(c).png"},
      {"x\"y'z\\", '\'', "x\\22 y\\27 z\\5c "},
      {"x\"y'z", 0, "x\\22 y\\27 z"},
      {"<&>", '"', "\\3c \\26 \\3e "},
      {"a\nb\tc\x7f", '"', "a\\a b\\9 c\\7f "},
      {"caf\xC3\xA9.png", 0, "caf\xC3\xA9.png"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CssEscapeLink(c.text, c.quote), c.want);
    // The scanner reads the escaped value back as the text.
    const std::string css = c.quote == 0 ? "a{b:url(" + c.want + ")}"
                                         : "a{b:url(" + std::string(1, c.quote) + c.want + c.quote + ")}";
    Seen seen;
    CssRewriteText(css, Keeper(seen));
    EXPECT_EQ(seen.links, c.text);
  }
}

// A scratch directory, removed at the end.
struct ScratchDir {
  std::string dir;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-css-XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::string Path(std::string_view name) const { return JoinPath(dir, name); }
  long Files() const {
    return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(RewriteCssFile, RewritesAcrossReadBuffersAndKeepsTimeAndMode) {
  ScratchDir s;
  std::string css, want;
  while (css.size() < 3 * 64 * 1024) {
    css += "a{b:url(\"img/p.png\")}/* url(x) */\n";
    want += "a{b:url(\"Nimg/p.png\")}/* url(x) */\n";
  }
  WriteFile(s.Path("in.css"), css);
  ASSERT_EQ(::chmod(s.Path("in.css").c_str(), 0640), 0);
  const struct timespec times[2] = {{1000000000, 0}, {946684800, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.Path("in.css").c_str(), times, 0), 0);
  Seen seen;
  CssScanner counts;
  ASSERT_TRUE(RewriteCssFile(s.Path("in.css"), s.Path("out.css"), Renamer(seen), &counts));
  EXPECT_EQ(ReadFile(s.Path("out.css")), want);
  EXPECT_EQ(counts.replaced, counts.links);
  EXPECT_GT(counts.links, 5000);
  struct stat st {};
  ASSERT_EQ(::stat(s.Path("out.css").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(s.Files(), 2);
}

// Each failure leaves the target as it was and no work file behind.
TEST(RewriteCssFile, FailureLeavesTheTargetAsItWas) {
  ScratchDir s;
  Seen seen;
  WriteFile(s.Path("old.css"), "old");
  // No source; a source that is a link; a target in a missing directory.
  EXPECT_FALSE(RewriteCssFile(s.Path("missing.css"), s.Path("old.css"), Renamer(seen)));
  WriteFile(s.Path("real.css"), "a{b:url(a.png)}");
  ASSERT_EQ(::symlink(s.Path("real.css").c_str(), s.Path("link.css").c_str()), 0);
  EXPECT_FALSE(RewriteCssFile(s.Path("link.css"), s.Path("old.css"), Renamer(seen)));
  ASSERT_EQ(::mkfifo(s.Path("fifo.css").c_str(), 0600), 0);
  EXPECT_FALSE(RewriteCssFile(s.Path("fifo.css"), s.Path("old.css"), Renamer(seen)));
  EXPECT_FALSE(RewriteCssFile(s.Path("real.css"), s.Path("gone/old.css"), Renamer(seen)));
  EXPECT_EQ(ReadFile(s.Path("old.css")), "old");
  EXPECT_EQ(s.Files(), 4);

  // A full disk midway.
  std::string css;
  while (css.size() < 4 * 64 * 1024) css += "a{b:url(a-name-that-grows.png)}\n";
  WriteFile(s.Path("big.css"), css);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool result = RewriteCssFile(s.Path("big.css"), s.Path("old.css"), Renamer(seen));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(result);
  EXPECT_EQ(ReadFile(s.Path("old.css")), "old");
  EXPECT_EQ(s.Files(), 5);
}

// A run with one entry for http://site.test/ (every type on, other hosts
// off), as the crawl loop hands a stored stylesheet over.
struct SheetRun {
  ScratchDir scratch;
  std::unique_ptr<Project> project = std::make_unique<Project>();
  Preferences prefs;
  std::unique_ptr<RunContext> run;

  SheetRun() {
    project->LocalDir = scratch.dir;
    auto entry = std::make_unique<Entry>();
    entry->Url = "http://site.test/index.htm";
    entry->Images = entry->Audio = entry->Video = entry->Java = entry->ActiveX = entry->Plugins =
        entry->Other = 1;
    entry->MaxLevels = 5;
    ListAppend(project->Entries, std::move(entry));
    project->Options.OfflineLinks = false;  // links as the classic copy leaves them
    run = std::make_unique<RunContext>(RunContext{*project, prefs, scratch.dir + "/p.orv"});
  }
  CrawlItem Sheet(uint8_t sheet_level = 0) const {
    CrawlItem item;
    item.address = "http://site.test/css/main.css";
    item.level = 3;
    item.local_name = "main.css";
    item.sheet_level = sheet_level;
    return item;
  }
  std::string Temp() const { return scratch.Path("LINKS.TMP"); }
  std::string Output() const { return scratch.Path("main.css"); }
  std::string NameOf(const std::string& address) {
    const UrlMapRecord* record = MapRecord(run->map, FindByAddress(run->map, address));
    return record != nullptr ? record->local_name : "<none>";
  }
};

constexpr const char* kSheet =
    "@import \"base.css\";\n"
    "a{background:url(../img/a.png#frag)}\n"
    "b{background:url(http://other.test/x.png)}\n"
    "c{background:url('../img/a.png') url(mailto:x) url(data:image/png;base64,AA==)}\n";

// The same from the stylesheet's file and from its body held in memory.
TEST(RewriteStylesheet, ResolvesAgainstItsOwnAddressAndPushesOneSheetLevelOn) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held in memory" : "from its file");
    SheetRun s;
    RewriteReport report;
    if (held) {
      ASSERT_TRUE(RewriteHeldStylesheet(*s.run, kSheet, FileStamp{}, s.Sheet(2), &report));
    } else {
      WriteFile(s.Temp(), kSheet);
      ASSERT_TRUE(RewriteStylesheet(*s.run, s.Temp(), s.Sheet(2), false, &report));
    }
    EXPECT_TRUE(report.written);
    const std::string base = s.NameOf("http://site.test/css/base.css");
    const std::string image = s.NameOf("http://site.test/img/a.png");
    EXPECT_EQ(ReadFile(s.Output()), "@import \"" + base + "\";\n"
                                    "a{background:url(" + image + "#frag)}\n"
                                    "b{background:url(http://other.test/x.png)}\n"
                                    "c{background:url('" + image + "') url(mailto:x) url(data:image/png;base64,AA==)}\n");
    EXPECT_EQ(report.tags, 6);
    EXPECT_EQ(report.followed, 3);
    EXPECT_EQ(report.pushed, 2);
    ASSERT_EQ(s.run->stack.list.items.size(), 2u);
    const CrawlItem& first = *s.run->stack.list.items[0];
    EXPECT_EQ(first.address, "http://site.test/css/base.css");
    EXPECT_EQ(first.sheet_level, 3);
    EXPECT_EQ(first.level, 3);
    EXPECT_FALSE(first.IsPage);
    EXPECT_EQ(s.run->stack.list.items[1]->address, "http://site.test/img/a.png");
  }
}

// With offline links the last sheet level's links are written all the same:
// the local name where the copy holds the resource, the address otherwise.
TEST(RewriteStylesheet, TheLastSheetLevelWritesOfflineLinksWithoutFollowing) {
  SheetRun s;
  s.project->Options.OfflineLinks = true;
  AddMapRecord(s.run->map, "http://site.test/img/a.png", "a.png");  // on its way in this run
  WriteFile(s.Temp(), kSheet);
  RewriteReport report;
  ASSERT_TRUE(RewriteStylesheet(*s.run, s.Temp(), s.Sheet(kStylesheetLevels), false, &report));
  EXPECT_TRUE(report.written);
  EXPECT_EQ(ReadFile(s.Output()), "@import \"http://site.test/css/base.css\";\n"
                                  "a{background:url(a.png#frag)}\n"
                                  "b{background:url(http://other.test/x.png)}\n"
                                  "c{background:url('a.png') url(mailto:x) url(data:image/png;base64,AA==)}\n");
  EXPECT_EQ(report.followed, 0);
  EXPECT_EQ(report.online, 1);
  EXPECT_EQ(s.run->stack.list.items.size(), 0u);
}

TEST(RewriteStylesheet, TheLastSheetLevelFollowsNothing) {
  SheetRun s;
  WriteFile(s.Temp(), kSheet);
  RewriteReport report;
  ASSERT_TRUE(RewriteStylesheet(*s.run, s.Temp(), s.Sheet(kStylesheetLevels), false, &report));
  EXPECT_TRUE(report.written);
  EXPECT_EQ(ReadFile(s.Output()), kSheet);
  EXPECT_EQ(report.followed, 0);
  EXPECT_EQ(s.run->stack.list.items.size(), 0u);
}

// A rescanned stylesheet holds local names: they stand for their addresses,
// are pushed again and stay as they are.
TEST(RewriteStylesheet, RescanMapsLocalNamesBack) {
  SheetRun s;
  AddMapRecord(s.run->map, "http://site.test/css/base.css", "base.css");
  AddMapRecord(s.run->map, "http://site.test/img/a.png", "a.png");
  ClearVisited(s.run->map);
  const std::string stored = "@import \"base.css\";a{b:url(a.png#f)}c{d:url(new.png)}";
  WriteFile(s.Temp(), stored);
  RewriteReport report;
  ASSERT_TRUE(RewriteStylesheet(*s.run, s.Temp(), s.Sheet(), true, &report));
  const std::string fresh = s.NameOf("http://site.test/css/new.png");
  EXPECT_EQ(ReadFile(s.Output()), "@import \"base.css\";a{b:url(a.png#f)}c{d:url(" + fresh + ")}");
  ASSERT_EQ(s.run->stack.list.items.size(), 3u);
  EXPECT_EQ(s.run->stack.list.items[0]->address, "http://site.test/css/base.css");
  EXPECT_EQ(s.run->stack.list.items[1]->address, "http://site.test/img/a.png");
}

// Stylesheets met through stylesheets, as the crawl loop takes them off the
// stack: a cycle of @import ends at the map, and a chain is followed for
// kStylesheetLevels stylesheets below the first.
TEST(RewriteStylesheet, ImportCyclesEndAndChainsStopAtTheLastLevel) {
  struct Case {
    const char* name;
    std::function<std::string(int)> body;  // the stylesheet s<n>.css
    int want_sheets;                       // stylesheets rewritten in all
  };
  const Case cases[] = {
      {"cycle", [](int n) { return "@import \"s" + std::to_string(1 - n) + ".css\";"; }, 2},
      {"chain", [](int n) { return "@import url(s" + std::to_string(n + 1) + ".css);a{b:url(i.png)}"; },
       kStylesheetLevels + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetRun s;
    CrawlItem first = s.Sheet();
    first.address = "http://site.test/css/s0.css";
    first.local_name = "s0.css";
    AddMapRecord(s.run->map, first.address, first.local_name);  // as the page that linked it did
    StackPush(s.run->stack, std::make_unique<CrawlItem>(first));
    int sheets = 0;
    while (auto item = StackPop(s.run->stack)) {
      const std::string prefix = "http://site.test/css/s";
      if (!item->address.starts_with(prefix) || !item->address.ends_with(".css")) continue;
      ASSERT_LT(sheets, 20);
      const std::string number = item->address.substr(prefix.size(), item->address.size() - prefix.size() - 4);
      WriteFile(s.Temp(), c.body(std::stoi(number)));
      ASSERT_TRUE(RewriteStylesheet(*s.run, s.Temp(), *item, false));
      EXPECT_EQ(item->sheet_level, sheets) << item->address;
      ++sheets;
    }
    EXPECT_EQ(sheets, c.want_sheets);
  }
}

// A page's own CSS: links resolve against the page's base and are pushed as
// the page's tags push theirs.
TEST(CrawlCssLinks, PageCssFollowsAsThePagesTagsDo) {
  SheetRun s;
  CrawlItem page;
  page.address = "http://site.test/dir/index.htm";
  page.level = 2;
  page.local_name = "index.htm";
  page.IsPage = true;
  LinkBase base = NewLinkBase(page.address);
  base.href = "http://site.test/other/";
  RewriteReport report;
  const std::string out = CssRewriteText("a{b:url(i.png)}@import 's.css';c{d:url(mailto:x)}",
                                         CrawlCssLinks(*s.run, base, page, CssSource::kPage, false, report));
  EXPECT_EQ(out, "a{b:url(" + s.NameOf("http://site.test/other/i.png") + ")}@import '" +
                     s.NameOf("http://site.test/other/s.css") + "';c{d:url(mailto:x)}");
  EXPECT_EQ(report.tags, 3);
  EXPECT_EQ(report.pushed, 2);
  for (const auto& item : s.run->stack.list.items) {
    SCOPED_TRACE(item->address);
    EXPECT_EQ(item->level, 3);
    EXPECT_EQ(item->sheet_level, 0);
    EXPECT_FALSE(item->IsPage);
  }
}

TEST(RewriteStylesheet, MissingTempWritesNothingAndFailureKeepsTheSheet) {
  SheetRun s;
  EXPECT_FALSE(RewriteStylesheet(*s.run, s.Temp(), s.Sheet(), false));
  EXPECT_EQ(s.scratch.Files(), 0);
  // A pipe or a link as temp is not put in the stylesheet's place.
  ASSERT_EQ(::mkfifo(s.Temp().c_str(), 0600), 0);
  EXPECT_FALSE(RewriteStylesheet(*s.run, s.Temp(), s.Sheet(), false));
  ::unlink(s.Temp().c_str());
  ASSERT_EQ(::symlink("/etc/hostname", s.Temp().c_str()), 0);
  EXPECT_FALSE(RewriteStylesheet(*s.run, s.Temp(), s.Sheet(), false));
  ::unlink(s.Temp().c_str());
  EXPECT_EQ(s.scratch.Files(), 0);

  // The local directory is gone: temp, read from elsewhere, is put back.
  const std::string temp = s.scratch.dir + "-LINKS.TMP";
  WriteFile(temp, kSheet);
  s.project->LocalDir = s.scratch.dir + "/missing";
  RewriteReport report;
  EXPECT_TRUE(RewriteStylesheet(*s.run, temp, s.Sheet(), false, &report));
  EXPECT_FALSE(report.written);
  EXPECT_EQ(ReadFile(temp), kSheet);
  std::filesystem::remove(temp);
}

}  // namespace
}  // namespace orv
