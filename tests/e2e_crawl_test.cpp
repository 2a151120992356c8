// End-to-end runs of orvale-cli rebuild and update against the fixture site
// served by nginx.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/disk_space.h"
#include "tests/e2e_support.h"

namespace orv::e2e {
namespace {

using test::FileExists;
using test::ListFiles;
using test::ReadFile;

// Link values of the attributes the copy can carry links in.
std::vector<std::string> LinkValues(const std::string& html) {
  // Lower-casing keeps the length, so an offset found in this copy also fits `html`. Names are
  // matched here and values are cut from `html`, which keeps HREF='Page.htm' findable without
  // changing the case of its value.
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> values;
  // The values come out grouped by attribute name, not in page order, which is enough for a caller
  // that checks them one by one.
  for (const std::string name : {"href", "src", "background", "dynsrc", "codebase"}) {
    for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      // The name must begin the text or follow white space. In dynsrc="a.avi" the "src" at offset
      // 3 follows an "n", so that value is collected once, under "dynsrc", and data-src is passed
      // over.
      const bool starts_word = at == 0 || std::isspace(static_cast<unsigned char>(lower[at - 1]));
      std::size_t i = at + name.size();
      while (i < lower.size() && lower[i] == ' ') ++i;
      if (!starts_word || i >= lower.size() || lower[i] != '=') continue;
      ++i;
      while (i < lower.size() && lower[i] == ' ') ++i;
      // A name and "=" at the very end of the text have no value. Stopping here also keeps the
      // read of html[i] below in range.
      if (i >= lower.size()) break;
      std::size_t end_at;
      if (html[i] == '"' || html[i] == '\'') {
        // The search for the closing quote runs before `i` moves, because html[i] is still the
        // quote to match. For href="a.htm" the quotes are at 5 and 11, so `i` becomes 6 and the
        // value is 11 - 6 = 5 characters long.
        end_at = html.find(html[i], i + 1);
        ++i;
      } else {
        end_at = html.find_first_of(" \t\r\n>", i);
      }
      // A value with no end mark runs to the end of the text, so the length below is never
      // computed from npos.
      if (end_at == std::string::npos) end_at = html.size();
      values.push_back(html.substr(i, end_at - i));
    }
  }
  return values;
}

// A link that the copy must hold as a local file: no scheme, no directory,
// no query (those are links the crawl did not follow and left as they were).
bool IsLocalLink(const std::string& link) {
  if (link.empty() || link.find_first_of("/?") != std::string::npos) return false;
  const std::size_t colon = link.find(':');
  if (colon == std::string::npos) return true;
  // A scheme: a letter, then letters, digits, "+", "-" or "." up to the colon.
  if (!std::isalpha(static_cast<unsigned char>(link[0]))) return true;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = link[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return true;
  }
  return false;
}

// Googletest builds a new fixture, and with it a new Site, for each test. A skip in SetUp also
// skips the test body, so the tests may assume that the site has started.
class E2eCrawl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!site.Start()) GTEST_SKIP() << site.skipped;
  }
  test::ChildResult Run(const std::string& command) { return site.Cli({command, site.project_path}); }
  Site site;
};

// Three entries cover three cases: a ten-level crawl from the start page, a four-level one from
// a.htm, and a disabled entry that must cause no request yet still show up in the index.
TEST_F(E2eCrawl, RebuildCopiesWhatTheFiltersAdmitAtDepthFirstLevels) {
  ASSERT_TRUE(WriteProject(site.project_path,
                           {{site.Address(0, "/index.htm"), 10, 1, "Home & <garden>"},
                            {site.Address(0, "/xyzw/a.htm"), 4, 1, ""},
                            {site.Address(0, "/list.htm"), 3, 0, "Not now"}}));
  const test::ChildResult r = Run("rebuild");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::set<std::string> want = MainSiteFiles(site);
  // X/Y/Z/W: Y is crawled before X, so W is met on Z at level 4 and not scanned.
  for (const char* name : {"a.htm", "x.htm", "y.htm", "z.htm", "w.htm"}) want.insert(name);
  const std::vector<std::string> got = ListFiles(site.LocalDir());
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  // The 2 taken off are main.htm and file.bin, which the run writes itself and does not count as
  // resources.
  EXPECT_EQ(LastLine(r.out), "resources processed: " + std::to_string(want.size() - 2));
  // Not a terminal: one plain progress line per resource.
  std::size_t progress_lines = 0;
  // The searched text must match the program's output letter for letter, since any other spelling
  // would count zero lines.
  for (std::size_t at = r.err.find("Procesing: "); at != std::string::npos; at = r.err.find("Procesing: ", at + 1)) {
    ++progress_lines;
  }
  EXPECT_EQ(progress_lines, want.size() - 2);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);

  std::string served, stored;
  // w.htm was stored without being scanned, so its links must be untouched and the copy must equal
  // the served bytes.
  ASSERT_TRUE(ReadFile(site.www + "/main/xyzw/w.htm", served));
  ASSERT_TRUE(ReadFile(site.Local("w.htm"), stored));
  EXPECT_EQ(stored, served);

  // Links of every form were rewritten to local names; the rest left alone.
  ASSERT_TRUE(ReadFile(site.Local("index.htm"), stored));
  // The expected texts keep the quotes, letter case and fragment of the source, since a rewrite
  // may replace nothing but the address. The space after page3.htm shows that an unquoted value
  // ended where it should.
  for (const char* want_text :
       {"href=\"guide.htm\"", "href=\"faq.htm\"", "href=\"about.htm\"", "HREF='page2.htm#sec'", "href=page3.htm ",
        "href=\"mailto:someone@example.org\"", "href=\"list.htm?page=2\"", "src=\"media/sound.wav\"",
        "dynsrc=\"media/clip.avi\" src=\"photo.jpg\"", "href=\"#top\""}) {
    EXPECT_NE(stored.find(want_text), std::string::npos) << want_text;
  }
  EXPECT_EQ(stored.find("/docs/guide.htm"), std::string::npos);
  // A link to the other host is outside this crawl and must keep its full address.
  EXPECT_NE(stored.find(site.Address(1, "/other.htm")), std::string::npos);

  // The index lists every entry, the disabled one too, with the text escaped.
  std::string index;
  ASSERT_TRUE(ReadFile(site.Local("main.htm"), index));
  EXPECT_NE(index.find("<a href=\"index.htm\">Home &amp; &lt;garden&gt;</a>"), std::string::npos) << index;
  // This entry has no text of its own, so the index falls back to its local file name.
  EXPECT_NE(index.find("<a href=\"a.htm\">a.htm</a>"), std::string::npos) << index;
  EXPECT_NE(index.find("<a href=\"list.htm\">Not now</a>"), std::string::npos) << index;
  EXPECT_FALSE(FileExists(site.Local("list.htm")));
  for (const std::string& line : LogSince(site.server, 0)) {
    // A result of 0 from rfind with position 0 means that the line starts with the text. The
    // prefix has no space after the name, so it also catches "/list.htm?page=2".
    EXPECT_NE(line.rfind("GET /list.htm", 0), 0u) << line;  // neither the disabled entry nor the query link
    EXPECT_EQ(line.find("/media/"), std::string::npos) << line;
  }
}

TEST_F(E2eCrawl, EveryFollowedLinkOfTheCopyResolvesToALocalFile) {
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/index.htm"), 10, 1, ""}}));
  const test::ChildResult r = Run("rebuild");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int checked = 0;
  for (const std::string& name : ListFiles(site.LocalDir())) {
    // The length test comes first because size() - 4 would wrap around for a name shorter than
    // four characters.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".htm") continue;
    std::string html;
    ASSERT_TRUE(ReadFile(site.Local(name), html));
    for (std::string link : LinkValues(html)) {
      // Without a "#", find gives npos and substr keeps the whole link.
      link = link.substr(0, link.find('#'));
      if (!IsLocalLink(link)) continue;
      SCOPED_TRACE(name + " -> " + link);
      EXPECT_TRUE(FileExists(site.Local(link)));
      ++checked;
    }
  }
  // Guards against an empty pass: if LinkValues found nothing, the loop would succeed without
  // checking a file. A link counts again on each page that holds it.
  EXPECT_GT(checked, 60);
}

// A one-level entry: its page is at the last level, yet what it needs to be
// shown comes along, the stylesheet's own references too.
TEST_F(E2eCrawl, PageRequisitesAndWhatItsStylesheetReferencesAreCopied) {
  for (const bool requisites : {true, false}) {
    SCOPED_TRACE(requisites ? "requisites on" : "requisites off");
    std::error_code ignored;
    // The first pass leaves the requisites in the copy, and the second must not find them there.
    std::filesystem::remove_all(site.LocalDir(), ignored);
    ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/req/page.htm"), 1, 1, ""}}));
    if (!requisites) {
      // The command changes the project just written, so it has to follow WriteProject. The first
      // pass sets nothing and so relies on requisites being on by default.
      const test::ChildResult set = site.Cli({"set", site.project_path, "requisites", "off"});
      ASSERT_EQ(set.exit_code, 0) << set.err;
    }
    const test::ChildResult r = Run("rebuild");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    std::set<std::string> want = {"main.htm", "file.bin", "page.htm"};
    // Scripts are switched off for the entry: the type switches still decide.
    if (requisites) {
      for (const char* name : {"style.css", "base.css", "bg.png", "f.woff2", "logo.svg"}) want.insert(name);
    }
    const std::vector<std::string> got = ListFiles(site.LocalDir());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);

    std::string served, stored;
    ASSERT_TRUE(ReadFile(site.www + "/main/req/page.htm", served));
    ASSERT_TRUE(ReadFile(site.Local("page.htm"), stored));
    if (!requisites) {
      // With requisites off, nothing the page refers to was fetched, so no link changes. The
      // stylesheet checks below are skipped because style.css is not in the copy.
      EXPECT_EQ(stored, served);
      continue;
    }
    // Fetched files are named flat, without their directories, while js/app.js and other.htm were
    // not fetched and keep the links they had.
    EXPECT_EQ(stored,
              "<html><head><link rel=\"stylesheet\" href=\"style.css\"><script src=\"js/app.js\"></script></head>\n"
              "<body><a href=\"other.htm\">other</a><img src=\"logo.svg\"></body></html>\n");
    ASSERT_TRUE(ReadFile(site.Local("style.css"), stored));
    EXPECT_EQ(stored,
              "@import url(\"base.css\");\nbody { background: url(bg.png) }\n"
              "@font-face { font-family: F; src: url('f.woff2') format(\"woff2\") }\n");
    for (const char* name : {"base.css", "bg.png", "f.woff2"}) {
      SCOPED_TRACE(name);
      // Rebuilds the served directory from the name: base.css gives css/, bg.png gives img/ and
      // f.woff2 gives fonts/. The .css test must come first, since base.css starts with "b" too.
      const std::string dir = std::string(name).ends_with(".css") ? "css/" : name[0] == 'b' ? "img/" : "fonts/";
      ASSERT_TRUE(ReadFile(site.www + "/main/req/" + dir + name, served));
      ASSERT_TRUE(ReadFile(site.Local(name), stored));
      EXPECT_EQ(stored, served);
    }
  }
}

// One copy goes through a rebuild and two updates. The first update runs with the age limit
// WriteProject sets by default and the second with a limit of 0, so the order of the steps
// matters.
TEST_F(E2eCrawl, UpdateNextDayKeepsYoungCopiesAndAsksForOldOnes) {
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/index.htm"), 10, 1, ""}}));
  const test::ChildResult rebuilt = Run("rebuild");
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  const std::string processed = LastLine(rebuilt.out);
  std::string page5_before;
  ASSERT_TRUE(ReadFile(site.Local("page5.htm"), page5_before));

  // The next day: every local copy a day old, one of them gone.
  ASSERT_TRUE(test::SetMtimesBack(site.LocalDir(), 86400 + 60));
  ASSERT_EQ(::unlink(site.Local("pic3.gif").c_str()), 0);
  // The log length before a run marks where that run's own requests begin.
  std::size_t seen = test::AccessLog(site.server).size();
  const test::ChildResult kept = Run("update");
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  // The count stays the same although a single file was downloaded, so copies that are kept count
  // as processed too.
  EXPECT_EQ(LastLine(kept.out), processed);
  std::vector<std::string> log = LogSince(site.server, seen);
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  // The "-" stands where the request's If-Modified-Since date would be. The local file is gone, so
  // there is no date to send.
  EXPECT_EQ(log[0], "GET /pic3.gif 200 -");
  std::string page5;
  ASSERT_TRUE(ReadFile(site.Local("page5.htm"), page5));
  EXPECT_EQ(page5, page5_before);  // rescanned, bytes unchanged

  // DaysUpdate 0: every copy is asked for with its date; one page changed.
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/index.htm"), 10, 1, ""}}, 0));
  // The copies are aged again because pic3.gif was stored anew by the update above.
  ASSERT_TRUE(test::SetMtimesBack(site.LocalDir(), 86400 + 60));
  std::string served;
  ASSERT_TRUE(ReadFile(site.www + "/main/page5.htm", served));
  ASSERT_TRUE(test::WriteFile(site.www + "/main/page5.htm", "<p>changed</p>" + served));
  seen = test::AccessLog(site.server).size();
  const test::ChildResult asked = Run("update");
  ASSERT_EQ(asked.exit_code, 0) << asked.err;
  EXPECT_EQ(LastLine(asked.out), processed);
  log = LogSince(site.server, seen);
  // The file set includes main.htm and file.bin, which are never requested, and the redirect costs
  // one extra request: 2 off and 1 added makes 1 off.
  EXPECT_EQ(log.size(), MainSiteFiles(site).size() - 1);  // each resource once, moved.htm twice
  for (const std::string& line : log) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find(" -"), std::string::npos);  // If-Modified-Since sent
    if (line.rfind("GET /page5.htm ", 0) == 0) {
      EXPECT_NE(line.find(" 200 "), std::string::npos);
    } else if (line.rfind("GET /moved.htm ", 0) == 0) {
      EXPECT_NE(line.find(" 302 "), std::string::npos);
    } else {
      EXPECT_NE(line.find(" 304 "), std::string::npos);
    }
  }
  ASSERT_TRUE(ReadFile(site.Local("page5.htm"), page5));
  EXPECT_NE(page5.find("changed"), std::string::npos);
  const std::vector<std::string> files = ListFiles(site.LocalDir());
  // Asking again must neither drop a file nor store one under a second name.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), MainSiteFiles(site));
}

// Three runs build the case: a rebuild stores index.htm, a second leaves it behind unlisted, and
// an update then meets an address that would take the same name.
TEST_F(E2eCrawl, UpdateNeverNamesANewAddressAfterAFileLeftInTheCopy) {
  // An earlier rebuild stored the site's index.htm; the next one no longer
  // reached it, so the map forgot it but the file stayed.
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/index.htm"), 1, 1, ""}}));
  ASSERT_EQ(Run("rebuild").exit_code, 0);
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/about.htm"), 1, 1, ""}}));
  ASSERT_EQ(Run("rebuild").exit_code, 0);
  std::string main_index;
  // Read after the second rebuild, so this also proves that the file was left in place.
  ASSERT_TRUE(ReadFile(site.Local("index.htm"), main_index));

  // A new address whose natural name is that file's: fetched under its own name.
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/about.htm"), 1, 1, ""},
                                               {site.Address(0, "/docs/index.htm"), 1, 1, ""}}));
  const std::size_t seen = test::AccessLog(site.server).size();
  const test::ChildResult r = Run("update");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The single request shows that about.htm, still young, was kept without asking the server.
  EXPECT_EQ(LogSince(site.server, seen), (std::vector<std::string>{"GET /docs/index.htm 200 -"}));
  std::string served, stored, index;
  ASSERT_TRUE(ReadFile(site.www + "/main/docs/index.htm", served));
  // The name index.htm is taken on disk, so the new page gets a 0 added before its extension. The
  // checks below make sure that the old file is unchanged and that the index points to the new
  // name.
  ASSERT_TRUE(ReadFile(site.Local("index0.htm"), stored));
  EXPECT_EQ(stored, served);
  ASSERT_TRUE(ReadFile(site.Local("index.htm"), stored));
  EXPECT_EQ(stored, main_index);
  ASSERT_TRUE(ReadFile(site.Local("main.htm"), index));
  EXPECT_NE(index.find("href=\"index0.htm\""), std::string::npos) << index;
}

TEST_F(E2eCrawl, StartPageRedirectedToAnotherHostMakesItTheEntrysOwn) {
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/go.htm"), 5, 1, ""}}));
  const test::ChildResult r = Run("rebuild");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> files = ListFiles(site.LocalDir());
  // The landing page keeps the name of the address asked for, go.htm, and the l2 and l3 files show
  // that the crawl went on from there.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"main.htm", "file.bin", "go.htm", "l2.htm", "l3.htm", "l2.gif"}));
  std::string landing;
  ASSERT_TRUE(ReadFile(site.Local("go.htm"), landing));
  EXPECT_NE(landing.find("href=\"l3.htm\""), std::string::npos) << landing;
  // The host the entry started on is now the foreign one, so a link back to it stays a full
  // address.
  EXPECT_NE(landing.find(site.Address(0, "/page1.htm")), std::string::npos) << landing;
}

// A file system small enough that MinDiskSpace can exceed its free space.
std::string SmallFileSystemDir() {
  for (const char* dir : {"/dev/shm", "/run"}) {
    const int64_t free = DiskFreeMegabytes(dir);
    // A negative result is not a usable size. The limit equals the MinDiskSpace the test sets, so
    // a directory returned here has less free space than that minimum.
    if (free >= 0 && free < 65535 && ::access(dir, W_OK) == 0) return dir;
  }
  return {};
}

TEST_F(E2eCrawl, TooLittleDiskSpaceEndsTheRunWithNothingProcessed) {
  const std::string small = SmallFileSystemDir();
  if (small.empty()) GTEST_SKIP() << "no file system with less than 65535 units free";
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/index.htm"), 10, 1, ""}}));
  // This directory lies outside the test's temporary folder, so the process id keeps test
  // processes running at once apart, and the test has to remove it itself.
  site.prefs.DownloadDir = small + "/orv-e2e-" + std::to_string(::getpid());
  site.prefs.MinDiskSpace = 65535;
  ASSERT_TRUE(site.WritePrefs());
  const test::ChildResult r = Run("rebuild");
  // From here on the checks are EXPECT, so a failed one does not end the test before RemoveTree.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(LastLine(r.out), "resources processed: 0");
  // The index is written even when the run stops before its first request.
  EXPECT_TRUE(FileExists(site.Local("main.htm")));
  EXPECT_FALSE(FileExists(site.Local("index.htm")));
  EXPECT_TRUE(LogSince(site.server, 0).empty());
  test::RemoveTree(site.prefs.DownloadDir);
}

// The table separates the exit codes: 2 when a run is refused before it starts, 1 when it starts
// but cannot store, and 0 when it completes.
TEST_F(E2eCrawl, RunsThatDoNotStartOrCannotStore) {
  const std::string empty_project = site.temp.path + "/empty.ORV";
  ASSERT_TRUE(WriteProject(empty_project, {}));
  const std::string junk = site.temp.path + "/junk.ORV";
  ASSERT_TRUE(test::WriteFile(junk, "this is not a project"));
  const std::string good = site.project_path;
  // Fits the preference's 199 characters, but not with the project's name.
  const std::string long_dir = site.temp.path + "/" + std::string(196 - site.temp.path.size() - 1, 'd');
  // Without its scheme: the run puts "http://" in front, in memory only.
  const std::string bare = site.Address(0, "/about.htm").substr(7);
  ASSERT_TRUE(WriteProject(good, {{bare, 1, 1, ""}}));
  // `long_dir` always comes to 196 characters, provided the temporary path is shorter than that.
  // Adding "/site" makes 201, past the 199 allowed, so the run ends with 1. Ten more characters
  // make 206, which is already too long as a preference and gives 2.
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int want_exit;
  } cases[] = {
      {"no such file", {"rebuild", site.temp.path + "/missing.ORV"}, 2},
      {"not a project", {"update", junk}, 2},
      {"no entries", {"rebuild", empty_project}, 2},
      {"no project named", {"rebuild"}, 2},
      {"bad time-out", {"rebuild", good, "--timeout", "soon"}, 2},
      {"negative time-out", {"rebuild", good, "--timeout", "-1"}, 2},
      {"no time-out", {"rebuild", good, "--timeout", "0"}, 0},
      {"local dir too long", {"rebuild", good, "--download-dir", long_dir}, 1},
      {"download dir too long", {"rebuild", good, "--download-dir", long_dir + std::string(10, 'd')}, 2},
      {"download dir given", {"rebuild", good, "--download-dir", site.temp.path + "/elsewhere", "--timeout", "5"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ChildResult r = site.Cli(c.words);
    EXPECT_EQ(r.exit_code, c.want_exit) << r.err;
    if (c.want_exit == 0) {
      EXPECT_EQ(LastLine(r.out), "resources processed: 1");
    } else if (c.want_exit == 1) {
      // A run that ends with 1 may print nothing at all. Both sides are then empty, and otherwise
      // the last line must report zero resources.
      EXPECT_EQ(r.out.empty() ? "" : LastLine(r.out), r.out.empty() ? "" : "resources processed: 0");
    }
  }
  // Shows that the command line directory replaced the one in the preferences, with the project's
  // name as the folder below it.
  EXPECT_TRUE(FileExists(site.temp.path + "/elsewhere/site/about.htm"));
  // The run prefixes addresses in memory only: the project file is untouched.
  std::unique_ptr<Project> project = NewProject();
  ASSERT_TRUE(ReadProjectFile(good, *project));
  ASSERT_EQ(ListCount(project->Entries), 1);
  EXPECT_EQ(ListGet(project->Entries, 0)->Url, bare);
}

}  // namespace
}  // namespace orv::e2e
