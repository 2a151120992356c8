// Fetches ahead of the crawl against the fixture site served by nginx: the
// copy, the requests and what the run shows are those of one connection;
// Cancel and low disk during fetches ahead leave no temporaries.
#include "crawl/fetch_ahead.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/paths.h"
#include "crawl/download_run.h"
#include "platform/disk_space.h"
#include "platform/files.h"
#include "tests/e2e_support.h"
#include "winkit/recording_host.h"

namespace orv {
namespace {

using e2e::Site;

struct EntrySpec {
  std::string path;
  uint8_t levels;
};

struct Options {
  bool classic = false;  // shortest levels and offline links off
  int16_t days_update = 10;
};

// Every name in `dir`, directories and temporaries included.
std::vector<std::string> AllNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool HasTemporaries(const std::string& dir) {
  for (const std::string& name : AllNames(dir)) {
    if (name.rfind(kScratchPrefix, 0) == 0 || name == kLinksTempName) return true;
  }
  return false;
}

// A copy as the tests compare it: every file's bytes (file.bin as its
// records and redirects, without the time stamps), the requests the server
// saw (sorted: they go out in parallel), and the items the run showed in
// order with their levels and counts.
struct Copy {
  std::map<std::string, std::string> files;
  std::vector<std::string> requests;
  std::vector<std::string> shown;
  RunOutcome outcome;
};

std::unique_ptr<Project> MakeProject(const Site& site, const std::vector<EntrySpec>& entries, const Options& o,
                                     int connections) {
  std::unique_ptr<Project> project = NewProject();
  project->DaysUpdate = o.days_update;
  project->Options.Robots = false;
  project->Options.Connections = static_cast<uint16_t>(connections);
  if (o.classic) {
    project->Options.ShortestLevels = false;
    project->Options.OfflineLinks = false;
    project->Options.Pipelining = false;
  }
  for (const EntrySpec& spec : entries) {
    auto entry = std::make_unique<Entry>();
    entry->Url = site.Address(0, spec.path);
    entry->MaxLevels = spec.levels;
    entry->Enabled = 1;
    entry->Images = 1;
    ListAppend(project->Entries, std::move(entry));
  }
  return project;
}

Copy RunCopy(const Site& site, const std::string& download_dir, const std::vector<EntrySpec>& entries,
             const Options& o, int connections, RunMode mode) {
  std::unique_ptr<Project> project = MakeProject(site, entries, o, connections);
  Preferences prefs = site.prefs;
  prefs.DownloadDir = download_dir;
  RecordingHost host;
  const std::size_t seen = test::AccessLog(site.server).size();
  Copy copy;
  copy.outcome = RunDownload(*project, prefs, download_dir + "/site.ORV", mode, &host);
  copy.requests = e2e::LogSince(site.server, seen);
  std::sort(copy.requests.begin(), copy.requests.end());
  for (const auto& [line, text] : host.line_history) {
    if (line != kStatusLine4) copy.shown.push_back(std::to_string(line) + " " + text);
  }
  const std::string dir = download_dir + "/site";
  for (const std::string& name : AllNames(dir)) {
    if (name == kRunLockName) continue;
    std::string bytes;
    if (name == kMapFileName) {
      UrlMap map = NewUrlMap();
      EXPECT_TRUE(LoadUrlMap(map, JoinPath(dir, name)));
      for (int32_t i = 0; i < ListCount(map.records); ++i) {
        const UrlMapRecord& r = *ListGet(map.records, i);
        bytes += r.address + " " + r.local_name + " " + r.last_modified + " " + r.etag + "\n";
      }
      for (const MapAlias& alias : map.loaded_aliases) bytes += std::to_string(alias.record) + " " + alias.address + "\n";
    } else {
      EXPECT_TRUE(test::ReadFile(JoinPath(dir, name), bytes)) << name;
    }
    copy.files[name] = bytes;
  }
  return copy;
}

void ExpectSameCopy(const Copy& one, const Copy& many) {
  EXPECT_EQ(many.outcome.end, one.outcome.end);
  EXPECT_EQ(many.outcome.processed, one.outcome.processed);
  EXPECT_EQ(many.outcome.failed, one.outcome.failed);
  EXPECT_EQ(many.outcome.report.stored, one.outcome.report.stored);
  EXPECT_EQ(many.outcome.report.unchanged, one.outcome.report.unchanged);
  EXPECT_EQ(many.requests, one.requests);
  EXPECT_EQ(many.shown, one.shown);
  ASSERT_EQ(many.files.size(), one.files.size());
  for (const auto& [name, bytes] : one.files) {
    SCOPED_TRACE(name);
    const auto other = many.files.find(name);
    ASSERT_NE(other, many.files.end());
    EXPECT_TRUE(other->second == bytes);
  }
}

// The forms a worker listed for a page held in memory stand for the loop's
// scan of it only at the level and for the entry start they were listed for.
TEST(HeldFormsFor, OnlyForTheLevelAndEntryStartTheyWereListedFor) {
  Project project;
  ListAppend(project.Entries, std::make_unique<Entry>());
  Entry& entry = *ListGet(project.Entries, 0);
  entry.Url = "http://site.test/index.htm";
  Preferences prefs;
  RunContext run{project, prefs, "/nonexistent/p.orv"};
  CrawlItem item;
  item.address = "http://site.test/a.htm";
  item.level = 2;
  const auto hold = [&](uint8_t level) {
    run.held_forms.listed.links.assign(1, LinkForm{});
    run.held_forms.level = level;
    run.held_forms.entry = std::make_shared<const Entry>(entry);
  };
  EXPECT_EQ(HeldFormsFor(run, item), nullptr);  // none held
  hold(2);
  EXPECT_EQ(HeldFormsFor(run, item), &run.held_forms.listed);
  hold(3);
  EXPECT_EQ(HeldFormsFor(run, item), nullptr);
  hold(2);
  entry.EffectiveHost = "moved.test";  // the start page was redirected since
  EXPECT_EQ(HeldFormsFor(run, item), nullptr);
  hold(2);
  EXPECT_EQ(HeldFormsFor(run, item), &run.held_forms.listed);
  item.entry_index = 1;  // no such entry
  EXPECT_EQ(HeldFormsFor(run, item), nullptr);
}

class FetchAheadTest : public ::testing::Test {
 protected:
  // The main host keeps connections open, as real servers do.
  void SetUp() override {
    if (!site.Start("keepalive_timeout 30s;\n")) GTEST_SKIP() << site.skipped;
    SetAheadProcessors(64);  // the loop and every worker spin before they sleep
  }
  void TearDown() override { SetAheadProcessors(0); }
  std::string Dir(int connections) const { return site.temp.path + "/copy" + std::to_string(connections); }
  Site site;
};

TEST_F(FetchAheadTest, SixConnectionsMakeTheCopyOfOne) {
  // Requests go out back to back on the loopback too (the classic options
  // send them one at a time).
  SetPipelineWorth(0);
  struct Restore {
    ~Restore() { SetPipelineWorth(kPipelineWorthMicroseconds); }
  } restore;
  // The X/Y/Z/W entry: Y is crawled before X, so W is met on Z at level 4.
  const std::vector<EntrySpec> entries = {{"/index.htm", 10}, {"/xyzw/a.htm", 4}};
  for (const bool classic : {false, true}) {
    SCOPED_TRACE(classic ? "classic" : "default options");
    Options o;
    o.classic = classic;
    const Copy one = RunCopy(site, Dir(1), entries, o, 1, RunMode::kRebuild);
    const Copy six = RunCopy(site, Dir(6), entries, o, 6, RunMode::kRebuild);
    ASSERT_EQ(one.outcome.end, RunEnd::kFinished);
    EXPECT_GT(one.outcome.processed, 40);
    EXPECT_EQ(one.outcome.fetched_ahead, 0);
    EXPECT_GT(six.outcome.fetched_ahead, 0);
    EXPECT_EQ(six.outcome.pipelined > 0, !classic);
    ExpectSameCopy(one, six);
    for (const std::string& line : six.requests) EXPECT_EQ(std::count(six.requests.begin(), six.requests.end(), line), 1) << line;
    EXPECT_FALSE(HasTemporaries(Dir(6) + "/site"));

    // Updates: the next day with young copies kept, then every copy asked
    // for with its date while one page has changed.
    for (const int16_t days : {int16_t{10}, int16_t{0}}) {
      SCOPED_TRACE(days);
      o.days_update = days;
      ASSERT_TRUE(test::SetMtimesBack(Dir(1) + "/site", 86400 + 60));
      ASSERT_TRUE(test::SetMtimesBack(Dir(6) + "/site", 86400 + 60));
      ASSERT_EQ(::unlink((Dir(1) + "/site/pic3.gif").c_str()), 0);
      ASSERT_EQ(::unlink((Dir(6) + "/site/pic3.gif").c_str()), 0);
      if (days == 0) {
        std::string served;
        ASSERT_TRUE(test::ReadFile(site.www + "/main/page5.htm", served));
        ASSERT_TRUE(test::WriteFile(site.www + "/main/page5.htm", "<p>changed</p>" + served));
        // A page whose links changed since: what its stored copy alone linked
        // to (page8.htm and the pages below it) is not asked for.
        std::string changed;
        ASSERT_TRUE(test::ReadFile(site.www + "/main/page4.htm", changed));
        const std::size_t at = changed.find("page8.htm");  // changed already in the earlier round
        if (at != std::string::npos) changed.replace(at, 9, "page12.htm");
        ASSERT_TRUE(test::WriteFile(site.www + "/main/page4.htm", changed));
      }
      const Copy one_again = RunCopy(site, Dir(1), entries, o, 1, RunMode::kUpdate);
      const Copy six_again = RunCopy(site, Dir(6), entries, o, 6, RunMode::kUpdate);
      ExpectSameCopy(one_again, six_again);
      EXPECT_EQ(six_again.outcome.end, RunEnd::kFinished);
      EXPECT_FALSE(HasTemporaries(Dir(6) + "/site"));
      // The links of pages kept or answered 304 are read from their stored
      // copies and fetched before the loop scans them; each such fetch is used.
      EXPECT_GT(six_again.outcome.links_ahead, 0);
      EXPECT_EQ(six_again.outcome.links_ahead, six_again.outcome.links_ahead_used);
    }
  }
}

// The /tree/ directory: pages with four pages each below them and an image
// each, deep enough that the results kept ahead fill their room many times.
void PutTreeSite(const Site& site, int pages) {
  const std::string dir = site.www + "/main/tree";
  ASSERT_TRUE(::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST);
  for (int i = 0; i < pages; ++i) {
    std::string page = "<html><body><a href=\"p0.htm\">home</a><img src=\"i" + std::to_string(i % 50) + ".gif\">";
    for (int k = 4 * i + 1; k <= 4 * i + 4 && k < pages; ++k) {
      page += "<a href=\"p" + std::to_string(k) + ".htm\">" + std::to_string(k) + "</a>";
    }
    ASSERT_TRUE(test::WriteFile(dir + "/p" + std::to_string(i) + ".htm", page + "</body></html>\n"));
  }
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(test::WriteFile(dir + "/i" + std::to_string(i) + ".gif", "GIF89a"));
}

TEST_F(FetchAheadTest, ASiteLargerThanTheResultsRoomIsAskedForOnceEach) {
  // The results the loop reaches last are the first that might be dropped to
  // make room; none may be, as each is one the loop will ask for.
  SetPipelineWorth(0);
  struct Restore {
    ~Restore() { SetPipelineWorth(kPipelineWorthMicroseconds); }
  } restore;
  PutTreeSite(site, 600);
  const std::vector<EntrySpec> entries = {{"/tree/p0.htm", 20}};
  const Copy one = RunCopy(site, Dir(1), entries, Options{}, 1, RunMode::kRebuild);
  const Copy six = RunCopy(site, Dir(6), entries, Options{}, 6, RunMode::kRebuild);
  ASSERT_EQ(one.outcome.end, RunEnd::kFinished);
  EXPECT_EQ(one.outcome.processed, 650);
  ExpectSameCopy(one, six);
  for (const std::string& line : six.requests) EXPECT_EQ(std::count(six.requests.begin(), six.requests.end(), line), 1) << line;
}

// An update of six connections reads the stored pages that fetching ahead
// foresees once, from memory when their items come: the copy and requests are
// those of one connection, every file whose bytes stay keeps its inode and
// time, and a stored page whose link the scan changes is written again, with
// its time.
TEST_F(FetchAheadTest, AnUpdateWritesOnlyTheStoredPagesItChanges) {
  const std::vector<EntrySpec> entries = {{"/index.htm", 10}};
  Options o;
  o.days_update = 0;
  const std::string edited = "page5.htm";
  const std::string link = "<a href=\"" + site.Address(0, "/page7.htm") + "\">seven</a>";
  struct Seen {
    ino_t inode;
    int64_t mtime;
  };
  std::map<std::string, Seen> before;
  std::map<std::string, std::string> bytes_before;
  for (const int connections : {1, 6}) {
    ASSERT_EQ(RunCopy(site, Dir(connections), entries, o, connections, RunMode::kRebuild).outcome.end,
              RunEnd::kFinished);
    const std::string dir = Dir(connections) + "/site";
    std::string page;
    ASSERT_TRUE(test::ReadFile(dir + "/" + edited, page));
    ASSERT_TRUE(test::WriteFile(dir + "/" + edited, link + page));
    ASSERT_TRUE(test::SetMtimesBack(dir, 86400 + 60));
  }
  const std::string six = Dir(6) + "/site";
  for (const std::string& name : AllNames(six)) {
    struct stat st {};
    ASSERT_EQ(::stat((six + "/" + name).c_str(), &st), 0) << name;
    before[name] = Seen{st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec)};
    if (S_ISREG(st.st_mode)) {
      ASSERT_TRUE(test::ReadFile(six + "/" + name, bytes_before[name]));
    }
  }
  const Copy one = RunCopy(site, Dir(1), entries, o, 1, RunMode::kUpdate);
  const Copy many = RunCopy(site, Dir(6), entries, o, 6, RunMode::kUpdate);
  ExpectSameCopy(one, many);
  EXPECT_GT(many.outcome.report.unchanged, 40);
  EXPECT_GT(many.outcome.links_ahead, 0);
  // The edited page now names the local file.
  EXPECT_EQ(many.files.at(edited).find(site.Address(0, "/page7.htm")), std::string::npos);
  EXPECT_NE(many.files.at(edited).find("<a href=\"page7.htm\">seven</a>"), std::string::npos);
  int kept = 0;
  for (const auto& [name, seen] : before) {
    const auto now = many.files.find(name);
    if (now == many.files.end() || bytes_before.count(name) == 0) continue;
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((six + "/" + name).c_str(), &st), 0);
    if (name == kMapFileName || name == kIndexPageName || name == kReportPageName) continue;  // written each run
    EXPECT_EQ(static_cast<int64_t>(st.st_mtim.tv_sec), seen.mtime);
    if (now->second == bytes_before[name]) {
      EXPECT_EQ(st.st_ino, seen.inode);
      ++kept;
    } else {
      EXPECT_NE(st.st_ino, seen.inode);
    }
  }
  EXPECT_GT(kept, 40);
  EXPECT_FALSE(HasTemporaries(six));
}

// A body fetched ahead that replaces a file of the copy takes that file's
// mode, whether it differs from a new file's or not.
TEST_F(FetchAheadTest, ABodyFetchedAheadTakesTheModeOfTheFileItReplaces) {
  const std::vector<EntrySpec> entries = {{"/index.htm", 10}};
  Options o;
  o.days_update = 0;
  const Copy first = RunCopy(site, Dir(6), entries, o, 6, RunMode::kRebuild);
  ASSERT_EQ(first.outcome.end, RunEnd::kFinished);
  struct Case {
    const char* name;
    uint32_t mode;  // 0: as the first run left it
  };
  const Case cases[] = {{"pic3.gif", 0640}, {"logo.gif", 0}};
  std::map<std::string, uint32_t> want;
  for (const Case& c : cases) {
    const std::string local = Dir(6) + "/site/" + c.name;
    if (c.mode != 0) {
      ASSERT_EQ(::chmod(local.c_str(), c.mode), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0) << c.name;
    want[c.name] = st.st_mode & 07777;
    ASSERT_TRUE(test::WriteFile(site.www + "/main/" + c.name, std::string("GIF89a changed ") + c.name));
  }
  ASSERT_TRUE(test::SetMtimesBack(Dir(6) + "/site", 86400 + 60));
  const Copy again = RunCopy(site, Dir(6), entries, o, 6, RunMode::kUpdate);
  ASSERT_EQ(again.outcome.end, RunEnd::kFinished);
  EXPECT_GT(again.outcome.fetched_ahead, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(again.files.at(c.name), std::string("GIF89a changed ") + c.name);
    struct stat st {};
    ASSERT_EQ(::stat((Dir(6) + "/site/" + c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, want[c.name]);
  }
  EXPECT_FALSE(HasTemporaries(Dir(6) + "/site"));
}

// The /chain/ directory: a start page with six pages, each with two pages
// of its own below it, each of those with an image; some links the loop
// follows but whose fetch cannot be foreseen for sure (a query, a directory
// robots.txt refuses), and some it does not follow.
void PutChainSite(const Site& site) {
  const std::string dir = site.www + "/main/chain";
  ASSERT_TRUE(::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST);
  ASSERT_TRUE(::mkdir((dir + "/no").c_str(), 0755) == 0 || errno == EEXIST);
  ASSERT_TRUE(test::WriteFile(site.www + "/main/robots.txt", "User-agent: *\nDisallow: /chain/no/\n"));
  std::string start = "<html><body>";
  for (int i = 0; i < 6; ++i) {
    const std::string p = "p" + std::to_string(i);
    start += "<a href=\"" + p + ".htm\">" + p + "</a>";
    std::string page = "<html><body><img src=\"pic.gif?v=" + std::to_string(i) + "\"><a href=\"no/" + p +
                       ".htm\">no</a><a href=\"" + p + ".htm?x\">query</a>";
    for (int k = 0; k < 2; ++k) {
      const std::string q = p + "q" + std::to_string(k);
      page += "<a href=\"" + q + ".htm\">" + q + "</a>";
      ASSERT_TRUE(test::WriteFile(dir + "/" + q + ".htm", "<html><img src=\"" + q + ".gif\"><a href=\"index.htm\">up</a></html>\n"));
      ASSERT_TRUE(test::WriteFile(dir + "/" + q + ".gif", "GIF89a" + q));
    }
    ASSERT_TRUE(test::WriteFile(dir + "/" + p + ".htm", page + "</body></html>\n"));
    ASSERT_TRUE(test::WriteFile(dir + "/no/" + p + ".htm", "<html>no</html>\n"));
  }
  ASSERT_TRUE(test::WriteFile(dir + "/pic.gif", "GIF89a"));
  ASSERT_TRUE(test::WriteFile(dir + "/index.htm", start + "</body></html>\n"));
}

TEST_F(FetchAheadTest, LinksOfPagesFetchedAheadAreFetchedBeforeTheirScanAndNothingElse) {
  PutChainSite(site);
  const std::vector<EntrySpec> entries = {{"/chain/index.htm", 4}};
  struct Case {
    const char* name;
    bool robots;
    bool classic;
  };
  for (const Case& c : {Case{"robots.txt read", true, false}, Case{"no robots.txt", false, false},
                        Case{"classic", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string one_dir = Dir(1) + c.name, six_dir = Dir(6) + c.name;
    const auto run = [&](const std::string& dir, int connections, RunMode mode) {
      Options o;
      o.classic = c.classic;
      o.days_update = 0;  // an update asks for every file
      std::unique_ptr<Project> project = MakeProject(site, entries, o, connections);
      project->Options.Robots = c.robots;
      Preferences prefs = site.prefs;
      prefs.DownloadDir = dir;
      RecordingHost host;
      const std::size_t seen = test::AccessLog(site.server).size();
      Copy copy;
      copy.outcome = RunDownload(*project, prefs, dir + "/site.ORV", mode, &host);
      copy.requests = e2e::LogSince(site.server, seen);
      std::sort(copy.requests.begin(), copy.requests.end());
      for (const std::string& name : AllNames(dir + "/site")) {
        if (name == kRunLockName || name == kMapFileName) continue;
        EXPECT_TRUE(test::ReadFile(JoinPath(dir + "/site", name), copy.files[name])) << name;
      }
      return copy;
    };
    // A rebuild, then an update of the unchanged copy: every page answered
    // 304, its links read from the stored copy.
    for (const RunMode mode : {RunMode::kRebuild, RunMode::kUpdate}) {
      SCOPED_TRACE(mode == RunMode::kRebuild ? "rebuild" : "update");
      const Copy one = run(one_dir, 1, mode);
      const Copy six = run(six_dir, 6, mode);
      ASSERT_EQ(one.outcome.end, RunEnd::kFinished);
      EXPECT_GE(one.outcome.processed, 1 + 6 + 12 + 12);
      if (mode == RunMode::kUpdate) {
        EXPECT_EQ(one.outcome.report.unchanged, one.outcome.processed);
      }
      ExpectSameCopy(one, six);
      for (const std::string& line : six.requests) {
        EXPECT_EQ(std::count(six.requests.begin(), six.requests.end(), line), 1) << line;
        if (c.robots) {
          EXPECT_EQ(line.find("/chain/no/"), std::string::npos) << line;
        }
      }
      // The pages of the second level come ahead; the links found on them
      // are fetched before the loop scans them, and every such fetch is used.
      EXPECT_GT(six.outcome.links_ahead_used, 0);
      EXPECT_EQ(six.outcome.links_ahead, six.outcome.links_ahead_used);
      EXPECT_EQ(one.outcome.links_ahead, 0);
      EXPECT_FALSE(HasTemporaries(six_dir + "/site"));
    }
  }
}

// The /cancel/ directory is served at 32 KB/s: its big files are all still
// coming when the run stops.
void PutSlowSite(const Site& site, int files) {
  const std::string dir = site.www + "/main/cancel";
  ASSERT_TRUE(::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST);
  std::string page = "<html><body>";
  for (int i = 0; i < files; ++i) {
    page += "<img src=\"big" + std::to_string(i) + ".gif\">";
    ASSERT_TRUE(test::WriteFile(dir + "/big" + std::to_string(i) + ".gif", std::string(1 << 20, 'B')));
  }
  ASSERT_TRUE(test::WriteFile(dir + "/index.htm", page + "</body></html>\n"));
}

TEST_F(FetchAheadTest, CancelStopsEveryFetchAheadAndLeavesNoTemporaries) {
  PutSlowSite(site, 8);
  std::unique_ptr<Project> project = MakeProject(site, {{"/cancel/index.htm", 3}}, Options{}, 6);
  Preferences prefs = site.prefs;
  prefs.DownloadDir = Dir(6);
  RecordingHost host;
  host.answers = {MessageAnswer::kYes};
  // Once the loop waits for the first big file (level 2), with the others
  // under way.
  const auto began = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point pressed{};
  host.on_pump = [&](int) {
    if (pressed == std::chrono::steady_clock::time_point{} && host.current != nullptr &&
        host.lines[1].find('2') != std::string::npos &&
        std::chrono::steady_clock::now() - began > std::chrono::milliseconds(500)) {
      pressed = std::chrono::steady_clock::now();
      GaugeCancelPressed(*host.current);
    }
    return false;
  };
  const RunOutcome outcome = RunDownload(*project, prefs, Dir(6) + "/site.ORV", RunMode::kRebuild, &host);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_NE(pressed, std::chrono::steady_clock::time_point{});
  EXPECT_EQ(outcome.end, RunEnd::kCancelled);
  EXPECT_EQ(outcome.processed, 1);
  // Each file would take half a minute; the run ends within moments.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(ended - pressed).count(), 5);
  const std::string local = Dir(6) + "/site";
  EXPECT_FALSE(HasTemporaries(local));
  EXPECT_TRUE(test::FileExists(local + "/file.bin"));
  EXPECT_TRUE(test::FileExists(local + "/index.htm"));
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(test::FileExists(local + "/big" + std::to_string(i) + ".gif"));
}

// Free space below the configured minimum: a file system small enough for
// MinDiskSpace (at most 65535 units) to exceed its free space.
std::string SmallFileSystemDir() {
  for (const char* dir : {"/dev/shm", "/run", "/tmp"}) {
    const int64_t free = DiskFreeMegabytes(dir);
    if (free >= 0 && free < 65535 && ::access(dir, W_OK) == 0) return dir;
  }
  return {};
}

TEST_F(FetchAheadTest, LowDiskDuringFetchesAheadStopsTheRunAndLeavesNoTemporaries) {
  const std::string small = SmallFileSystemDir();
  if (small.empty()) GTEST_SKIP() << "no file system with less than 65535 units free";
  const std::string base = small + "/orv-ahead-lowdisk-" + std::to_string(::getpid());
  ASSERT_TRUE(EnsureDirectory(base));
  std::unique_ptr<Project> project = MakeProject(site, {{"/index.htm", 10}}, Options{}, 6);
  Preferences prefs = site.prefs;
  prefs.DownloadDir = base;
  RecordingHost host;
  // The disk "fills" while the fourth item is processed (the line shows the
  // three before it): the fifth is not, and no fetch ahead starts any more.
  host.on_pump = [&](int) {
    if (host.lines[2].find("Procesed:     3") != std::string::npos) prefs.MinDiskSpace = 65535;
    return false;
  };
  const std::size_t seen = test::AccessLog(site.server).size();
  const RunOutcome outcome = RunDownload(*project, prefs, base + "/site.ORV", RunMode::kRebuild, &host);
  EXPECT_EQ(outcome.end, RunEnd::kLowDisk);
  EXPECT_EQ(outcome.processed, 4);
  // What was under way when the disk went low, at most.
  EXPECT_LE(e2e::LogSince(site.server, seen).size(), 4u + 4 * 6);
  EXPECT_FALSE(HasTemporaries(base + "/site"));
  EXPECT_TRUE(test::FileExists(base + "/site/file.bin"));
  test::RemoveTree(base);
}

}  // namespace
}  // namespace orv
