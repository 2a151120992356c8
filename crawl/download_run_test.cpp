/*
 * Exercises the download run in stages: seeding the stack from the project's entries, processing
 * one item, the dialog's work procedure, and whole runs with their summary and report. A test
 * usually builds a Fixture, points an entry at a scripted local server, then compares the files on
 * disk, the stack, the address map, the requests and the recorded dialog texts with what it
 * expects. Scripted replies are handed out in connection order, so every script list also states
 * the order in which the crawl must fetch. Tests of a single stage prepare by hand the state that
 * earlier stages would leave, such as map records or a running gauge.
 */
#include "crawl/download_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/configured_texts.h"
#include "base/paths.h"
#include "crawl/copy_dir.h"
#include "crawl/crawl_loop.h"
#include "crawl/verify.h"
#include "net/file_stamp.h"
#include "platform/disk_space.h"
#include "tests/support/scripted_server.h"
#include "tests/support/web_server.h"
#include "winkit/recording_host.h"

namespace orv {
namespace {

using test::HttpReply;
using test::ScriptedServer;
using test::ServerScript;

// Returns an entry ready for ListAppend. Images and External are switched on so that links to
// pictures and to other hosts are within the entry's scope; a test about the last level passes its
// own `levels`, since the default of 3 leaves room below the start page.
std::unique_ptr<Entry> MakeEntry(const std::string& url, uint8_t enabled = 1, const std::string& description = "",
                                 uint8_t levels = 3) {
  auto entry = std::make_unique<Entry>();
  entry->Url = url;
  entry->Enabled = enabled;
  entry->Description = description;
  entry->MaxLevels = levels;
  entry->Images = 1;
  entry->External = 1;
  return entry;
}

// A project named site.ORV whose copy goes under a temp dir.
struct Fixture {
  test::TempDir temp;
  std::unique_ptr<Project> project = NewProject();
  Preferences prefs;
  Fixture() {
    project->Options.Robots = false;  // the classic copy asks for no robots.txt
    // The scripted servers answer connections in the order they come: one
    // fetch at a time (fetch_ahead_test runs the copies with several).
    project->Options.Connections = 1;
    // The copy of site.ORV then lands in temp.path/site, the directory Local() names. A minimum of
    // 0 keeps the disk check out of these tests, because free space cannot fall below it; the low
    // disk test sets its own preferences.
    prefs.DownloadDir = temp.path;
    prefs.MinDiskSpace = 0;
    prefs.MaxRetries = 1;
  }
  // For tests that call one stage directly. GetLocalBaseDir is called for its effect on the
  // project and the disk: after it the tests write files straight into the site directory. The run
  // works on this fixture's project, so changes it makes to entries can be read back through
  // `project`, and the fixture has to outlive the context.
  RunContext Context(RunMode mode) {
    RunContext run{*project, prefs, temp.path + "/site.ORV", mode};
    GetLocalBaseDir(*project, prefs, run.project_path);
    return run;
  }
  // Path of a file in the copy: "site" is the stem of site.ORV, so Local("file.bin") is
  // temp.path/site/file.bin. An empty name gives the directory itself with its slash.
  std::string Local(const std::string& name) const { return temp.path + "/site/" + name; }
};

// Empties the stack and returns the items in the order the crawl would take them, the last pushed
// first. A test that wants push order has to reverse the result.
std::vector<CrawlItem> Drain(PendingStack& stack) {
  std::vector<CrawlItem> items;
  while (std::unique_ptr<CrawlItem> item = StackPop(stack)) items.push_back(*item);
  return items;
}

TEST(SeedEntries, PrefixesSchemeIndexesEveryEntryPushesEnabledOnes) {
  Fixture f;
  struct Case {
    const char* url;
    uint8_t enabled;
    const char* description;
    const char* want_url;
  } cases[] = {
      {"www.a.org/", 1, "", "http://www.a.org/"},
      {"HTTP://B.ORG/b.htm", 1, "B <b>&amp; \"quoted\" 'x'", "HTTP://B.ORG/b.htm"},
      {"http://c.org/c.htm", 0, "disabled", "http://c.org/c.htm"},
      {"Http://d.org/d.htm", 1, "", "Http://d.org/d.htm"},
      {"http://", 1, "", "http://http://"},
  };
  for (const Case& c : cases) ListAppend(f.project->Entries, MakeEntry(c.url, c.enabled, c.description));
  // A host left from an earlier redirect. Seeding has to clear it, and the loop below expects an
  // empty host for this entry as for the others.
  ListGet(f.project->Entries, 0)->EffectiveHost = "stale.example";
  RunContext run = f.Context(RunMode::kRebuild);
  SeedEntries(run);

  std::string index;
  ASSERT_TRUE(test::ReadFile(f.Local("main.htm"), index));
  // rfind with position 0 can match at the start alone, so this says that the index begins with
  // the header.
  EXPECT_EQ(index.rfind(ConfiguredText(TextId::kIndexHeader), 0), 0u);
  // The description is escaped exactly once, character by character: its "&amp;" is plain text to
  // the index and becomes "&amp;amp;", while <b> turns into "&lt;b&gt;" and cannot act as markup.
  EXPECT_NE(index.find("<li><a href=\"b.htm\">B &lt;b&gt;&amp;amp; &quot;quoted&quot; &#39;x&#39;</a></li>"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("<li><a href=\"c.htm\">disabled</a></li>"), std::string::npos) << index;
  EXPECT_NE(index.find("<li><a href=\"www_a_org.htm\">www_a_org.htm</a></li>"), std::string::npos) << index;
  EXPECT_EQ(index.find("<b>"), std::string::npos);
  EXPECT_EQ(index.substr(index.size() - ConfiguredText(TextId::kIndexFooter).size()),
            ConfiguredText(TextId::kIndexFooter));

  // Disabled entries go through this loop too: they are not pushed, but their address is completed
  // and they get a visited map record, which is why the index can link to them.
  for (int32_t i = 0; i < ListCount(f.project->Entries); ++i) {
    SCOPED_TRACE(cases[i].url);
    const Entry& entry = *ListGet(f.project->Entries, i);
    EXPECT_EQ(entry.Url, cases[i].want_url);
    EXPECT_TRUE(entry.EffectiveHost.empty());
    const int32_t record = FindByAddress(run.map, entry.Url);
    ASSERT_GE(record, 0);
    EXPECT_TRUE(MapRecord(run.map, record)->visited);
  }
  // Last entry on top: it is crawled first. The disabled one is not there.
  const std::vector<CrawlItem> items = Drain(run.stack);
  // Five entries less the disabled one at index 2. They were pushed as 0, 1, 3, 4 and so come off
  // as 4, 3, 1, 0.
  ASSERT_EQ(items.size(), 4u);
  const int want_order[] = {4, 3, 1, 0};
  for (std::size_t k = 0; k < items.size(); ++k) {
    EXPECT_EQ(items[k].entry_index, want_order[k]);
    EXPECT_EQ(items[k].level, 1);
    EXPECT_TRUE(items[k].IsPage);
  }
}

// Two entries share one start address, and the map already knows it under a name that a fresh
// choice would not give. The name on the pushed items therefore tells whether the old record was
// used.
TEST(SeedEntries, UpdateReusesRecordsRebuildNamesAfresh) {
  for (RunMode mode : {RunMode::kRebuild, RunMode::kUpdate}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Fixture f;
    ListAppend(f.project->Entries, MakeEntry("http://a.org/index.htm"));
    ListAppend(f.project->Entries, MakeEntry("http://a.org/index.htm"));
    RunContext run = f.Context(mode);
    AddMapRecord(run.map, "http://a.org/index.htm", "kept.htm");
    // With the marks cleared, a visited record after seeding can have been marked by the seeding
    // alone.
    ClearVisited(run.map);
    SeedEntries(run);
    const std::vector<CrawlItem> items = Drain(run.stack);
    ASSERT_EQ(items.size(), 2u);
    if (mode == RunMode::kUpdate) {
      EXPECT_EQ(items[0].local_name, "kept.htm");
      EXPECT_EQ(items[1].local_name, "kept.htm");
      // Both entries resolve to the one loaded record, so nothing is added to the map.
      EXPECT_EQ(ListCount(run.map.records), 1);
      EXPECT_TRUE(MapRecord(run.map, 0)->visited);
    } else {
      // items[1] is the first entry, pushed first and popped last. It takes index.htm, and the
      // second entry, finding that name taken, gets index0.htm. With the old record left in place
      // the map holds 1 + 2 = 3 records.
      EXPECT_EQ(items[1].local_name, "index.htm");
      EXPECT_EQ(items[0].local_name, "index0.htm");
      EXPECT_EQ(ListCount(run.map.records), 3);
    }
  }
}

TEST(SeedEntries, NoIndexFileMeansNothingPushed) {
  Fixture f;
  ListAppend(f.project->Entries, MakeEntry("http://a.org/"));
  RunContext run{*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kRebuild};
  // The parent directory does not exist, so main.htm cannot be created there. Seeding must then
  // leave the stack empty, although the entry is enabled.
  f.project->LocalDir = f.temp.path + "/missing/dir";
  SeedEntries(run);
  EXPECT_EQ(StackPop(run.stack), nullptr);
}

// Builds a stack item by hand, as if a link or an entry had pushed it. entry_index keeps its
// default, which is why each ProcessItem test puts just one entry into the project: the item
// belongs to that one.
std::unique_ptr<CrawlItem> Item(const std::string& address, const std::string& name, bool page, uint8_t level = 1) {
  auto item = std::make_unique<CrawlItem>();
  item->address = address;
  item->local_name = name;
  item->IsPage = page;
  item->level = level;
  return item;
}

// Covers the three ways an item can go. With DaysUpdate 10, a copy 1 day old is kept with no
// connection, and one 12 days old is asked for with If-Modified-Since. A missing copy, or any copy
// in a rebuild, is fetched with a plain request.
TEST(ProcessItem, UpdateAgeDecidesBetweenKeepingAskingAndFetching) {
  struct Case {
    const char* name;
    RunMode mode;
    // Copies younger than this many days are kept unasked. At 0 no copy is young enough, so even
    // one made today is asked for.
    int16_t days_update;
    bool local_exists;
    int local_age_days;
    const char* reply_status;  // null: no connection expected
    bool want_ims;
    const char* want_content;
    // A kept copy and a 304 answer count as processed just as a stored file does; a 404 does not.
    int want_processed;
  } cases[] = {
      {"young copy kept", RunMode::kUpdate, 10, true, 1, nullptr, false, "old", 1},
      {"old copy asked, unchanged", RunMode::kUpdate, 10, true, 12, "HTTP/1.0 304 Not Modified", true, "old", 1},
      {"days 0 asks", RunMode::kUpdate, 0, true, 0, "HTTP/1.0 304 Not Modified", true, "old", 1},
      {"old copy asked, changed", RunMode::kUpdate, 10, true, 12, "HTTP/1.0 200 OK", true, "new", 1},
      {"no copy fetched", RunMode::kUpdate, 10, false, 0, "HTTP/1.0 200 OK", false, "new", 1},
      {"rebuild always fetches", RunMode::kRebuild, 10, true, 1, "HTTP/1.0 200 OK", false, "new", 1},
      {"failed fetch not counted", RunMode::kRebuild, 10, false, 0, "HTTP/1.0 404 Not Found", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ServerScript script;
    if (c.reply_status != nullptr) {
      const std::string status = c.reply_status;
      // "new" is three bytes, matching the announced length. The 304 and 404 replies carry no
      // body, so their script is replaced below with a length of 0; a length of 3 there could
      // leave the reader waiting for bytes.
      script.reply = HttpReply(status, {"Content-Length: 3"}, status.find("200") != std::string::npos ? "new" : "");
      if (status.find("304") != std::string::npos || status.find("404") != std::string::npos) {
        script.reply = HttpReply(status, {"Content-Length: 0"}, "");
      }
    }
    // The server is started even for the case that must not connect: the address is then a live
    // one, and zero connections proves that none was tried.
    ScriptedServer server({script});
    ASSERT_TRUE(server.ok());
    ListAppend(f.project->Entries, MakeEntry(server.Address("/r.gif")));
    f.project->DaysUpdate = c.days_update;
    RunContext run = f.Context(c.mode);
    if (c.local_exists) {
      ASSERT_TRUE(test::WriteFile(f.Local("r.gif"), "old"));
      // The age is given through the file's modification time: 12 days are 12 * 86400 = 1036800
      // seconds back.
      ASSERT_TRUE(test::SetMtimesBack(f.Local("r.gif"), int64_t{c.local_age_days} * 86400));
    }
    // True for the 404 as well: a failed fetch is reported through the counters, not the return
    // value. The false return appears in the cancel test.
    EXPECT_TRUE(ProcessItem(run, Item(server.Address("/r.gif"), "r.gif", false)));
    EXPECT_EQ(run.ResourcesProcessed, c.want_processed);
    const std::vector<std::string> requests = server.Requests();
    if (c.reply_status == nullptr) {
      EXPECT_EQ(server.Connections(), 0);
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].find("If-Modified-Since: ") != std::string::npos, c.want_ims) << requests[0];
    }
    std::string content;
    if (c.want_content != nullptr) {
      ASSERT_TRUE(test::ReadFile(f.Local("r.gif"), content));
      EXPECT_EQ(content, c.want_content);
    }
  }
}

// A kept page is scanned where it lies: its links are pushed again, and the
// file is written again only when one of them changes (its time kept).
TEST(ProcessItem, KeptPageIsRescannedAndItsLinksPushedAgain) {
  struct Case {
    const char* what;
    const char* stored;
    // Null when the file must stay exactly as it is stored.
    const char* want;
  } cases[] = {
      {"links already local: the file is not touched", "<a href=\"sub.htm\">sub</a>", nullptr},
      {"a link made local now", "<p>x</p><a href=\"http://a.org/sub.htm\">sub</a>",
       "<p>x</p><a href=\"sub.htm\">sub</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ListAppend(f.project->Entries, MakeEntry("http://a.org/index.htm"));
    RunContext run = f.Context(RunMode::kUpdate);
    AddMapRecord(run.map, "http://a.org/index.htm", "index.htm");
    AddMapRecord(run.map, "http://a.org/sub.htm", "sub.htm");
    // Both records have to start unvisited: sub.htm is known by name, but this run has yet to
    // reach it, and the rescan is expected to push it.
    ClearVisited(run.map);
    ASSERT_TRUE(test::WriteFile(f.Local("index.htm"), c.stored));
    ASSERT_TRUE(test::SetMtimesBack(f.Local("index.htm"), 86400));
    // The state before the run. Inode and times together tell apart a file left alone, a file
    // replaced by a new one, and a replaced file that was given its old time back.
    struct stat before {};
    ASSERT_EQ(::stat(f.Local("index.htm").c_str(), &before), 0);
    EXPECT_TRUE(ProcessItem(run, Item("http://a.org/index.htm", "index.htm", true)));
    EXPECT_EQ(run.ResourcesProcessed, 1);
    const std::vector<CrawlItem> pushed = Drain(run.stack);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].address, "http://a.org/sub.htm");
    // The kept page was processed at level 1, so its link goes one level further, just as if the
    // page had been fetched.
    EXPECT_EQ(pushed[0].level, 2);
    std::string content;
    ASSERT_TRUE(test::ReadFile(f.Local("index.htm"), content));
    EXPECT_EQ(content, c.want != nullptr ? c.want : c.stored);
    struct stat after {};
    ASSERT_EQ(::stat(f.Local("index.htm").c_str(), &after), 0);
    // A rewrite puts a new file in place of the old one, which changes the inode number; an equal
    // number means that the page was not written again.
    EXPECT_EQ(after.st_ino == before.st_ino, c.want == nullptr);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // Compared down to nanoseconds because a rewritten page has to take over the old time exactly.
    // A page dated to the rewrite would look young again, and its next check with the server would
    // be put off.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::vector<std::string> names;
    ASSERT_TRUE(ListDirectory(f.Local(""), &names));
    EXPECT_EQ(names, std::vector<std::string>{"index.htm"});
    // The page keeps its time, so its age keeps growing.
    FileStamp stamp, now;
    ASSERT_EQ(StampFromFile(&stamp, f.Local("index.htm")), 1);
    StampNow(&now);
    EXPECT_EQ(StampDaysBetween(now, stamp), 1);
  }
}

// The child of AHardStopAtAnyStepOfAPageLeavesAPageInPlace stops at this
// step of the file layer (counted from 1), as a hard stop would.
int g_stop_at_step = 0;
// Counted in the child alone. The parent never installs the hook, so its copy stays 0 and each
// forked child starts counting from there.
int g_steps = 0;
// The step about to run is counted first, so step 1 is the earliest stop. _exit leaves at once,
// without destructors or buffered output being written, which is as near to a hard stop as a
// process can come by itself; status 3 tells it from a child that got to the end.
void StopAtStep() {
  if (++g_steps == g_stop_at_step) ::_exit(3);
}

// A hard stop before any one step of a page's fetch and rewrite (or of a kept
// page written again) leaves the earlier page or the new one whole under its
// name, never neither; what is left besides are temporaries the next run's
// tidying removes.
TEST(ProcessItem, AHardStopAtAnyStepOfAPageLeavesAPageInPlace) {
  const std::string fetched = "<p>new</p><a href=\"http://a.org/sub.htm\">sub</a>";
  ServerScript script;
  script.reply = HttpReply("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(fetched.size())}, fetched);
  // Made once, before any fork, and kept in the parent. The children that fetch reach it over the
  // loopback and get the same reply, so the expected texts do not depend on the step.
  ScriptedServer server({script});
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* what;
    RunMode mode;
    std::string earlier;
    std::string rewritten;
    std::size_t held_limit;  // bodies held in memory up to this size
  } cases[] = {
      {"a page fetched again, held in memory", RunMode::kRebuild, "<p>earlier</p>",
       "<p>new</p><a href=\"sub.htm\">sub</a>", kHeldBodyLimit},
      {"a page fetched again through a temporary", RunMode::kRebuild, "<p>earlier</p>",
       "<p>new</p><a href=\"sub.htm\">sub</a>", 0},
      {"a kept page whose link changes", RunMode::kUpdate, "<p>kept</p><a href=\"" + server.Address("/sub.htm") + "\">",
       "<p>kept</p><a href=\"sub.htm\">", kHeldBodyLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool finished = false;
    int step = 1;
    // Each round stops a new child one step later, until a child gets through without being
    // stopped. If a page took three steps, children 1 to 3 would exit with 3, child 4 with 0, and
    // `step` would leave the loop as 5. The bound of 50 ends the loop if no child ever finishes;
    // `finished` is then false and the test fails.
    for (; step < 50 && !finished; ++step) {
      SCOPED_TRACE(step);
      // A new directory for each step, so that temporaries or a rewritten page from one stop
      // cannot influence the next.
      Fixture f;
      // The page written below is less than a day old, so the update case keeps it and rewrites it
      // in place without asking the server.
      f.project->DaysUpdate = 10;
      ListAppend(f.project->Entries, MakeEntry(server.Address("/index.htm")));
      RunContext run = f.Context(c.mode);
      run.held_body_limit = c.held_limit;
      AddMapRecord(run.map, server.Address("/index.htm"), "index.htm");
      AddMapRecord(run.map, server.Address("/sub.htm"), "sub.htm");
      // The fetched body links to a.org while the kept page links to the server itself. Both
      // addresses are given the name sub.htm beforehand, so the rewritten link is known in each
      // case.
      AddMapRecord(run.map, "http://a.org/sub.htm", "sub.htm");
      ClearVisited(run.map);
      ASSERT_TRUE(test::WriteFile(f.Local("index.htm"), c.earlier));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child must leave through _exit on both ways out. Returning would run the rest of the
      // test and the fixture's destructors a second time, in a copy of the process.
      if (child == 0) {
        g_stop_at_step = step;
        SetFileStepHook(StopAtStep);
        ProcessItem(run, Item(server.Address("/index.htm"), "index.htm", true));
        ::_exit(0);
      }
      int status = 0;
      pid_t reaped = 0;
      // Waits in slices of 10 ms, at most 1000 of them, about 10 seconds. A child that hangs is
      // then killed, and since a killed process has not exited normally, the WIFEXITED check fails
      // the test instead of blocking it.
      for (int waited = 0; reaped == 0 && waited < 1000; ++waited) {
        reaped = ::waitpid(child, &status, WNOHANG);
        if (reaped == 0) ::usleep(10000);
      }
      if (reaped == 0) {
        ::kill(child, SIGKILL);
        reaped = ::waitpid(child, &status, 0);
      }
      ASSERT_EQ(reaped, child);
      ASSERT_TRUE(WIFEXITED(status));
      finished = WEXITSTATUS(status) == 0;
      std::string content;
      ASSERT_TRUE(test::ReadFile(f.Local("index.htm"), content));
      if (finished) {
        EXPECT_EQ(content, c.rewritten);
      } else {
        // The fetched body with its link to a.org still unchanged is not accepted either: the name
        // may show the earlier page or the finished one, not a stage between them.
        EXPECT_TRUE(content == c.earlier || content == c.rewritten) << content;
      }
      TidyCopyDir(f.Local(""));
      std::vector<std::string> names;
      ASSERT_TRUE(ListDirectory(f.Local(""), &names));
      EXPECT_EQ(names, std::vector<std::string>{"index.htm"});
    }
    EXPECT_TRUE(finished);
    // A temporary made, written and renamed at least: every one a stop.
    EXPECT_GE(step, 4);
  }
}

// A page at the deepest level follows no page link: the classic copy stores
// it as sent; with offline links its links are written to their addresses.
TEST(ProcessItem, PagesAtTheDeepestLevelFollowNoPageLinks) {
  // The entry has 2 levels, so level 1 is a page with room below it and level 2 is the last.
  // Running both with and without offline links shows that the rewriting to full addresses happens
  // in one of the four combinations.
  for (const bool offline : {false, true}) {
    for (uint8_t level : {1, 2}) {
      SCOPED_TRACE(std::to_string(level) + (offline ? " offline links" : ""));
      Fixture f;
      f.project->Options.OfflineLinks = offline;
      const std::string body = "<a href=\"next.htm\">next</a>";
      ScriptedServer server({ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, body)}});
      ListAppend(f.project->Entries, MakeEntry(server.Address("/p.htm"), 1, "", 2));
      RunContext run = f.Context(RunMode::kRebuild);
      AddMapRecord(run.map, server.Address("/p.htm"), "p.htm");
      EXPECT_TRUE(ProcessItem(run, Item(server.Address("/p.htm"), "p.htm", true, level)));
      EXPECT_EQ(run.ResourcesProcessed, 1);
      const std::vector<CrawlItem> pushed = Drain(run.stack);
      EXPECT_EQ(pushed.size(), level < 2 ? 1u : 0u);
      std::string content;
      ASSERT_TRUE(test::ReadFile(f.Local("p.htm"), content));
      // At level 1 the link is followed and its local name is next.htm already, so the text does
      // not change. At level 2 next.htm will not be copied, and with offline links the relative
      // link would lead nowhere; it becomes the server's full address.
      EXPECT_EQ(content, offline && level == 2 ? "<a href=\"" + server.Address("/next.htm") + "\">next</a>" : body);
    }
  }
}

// With requisites a last-level page is scanned for what it needs to be
// shown, and a stylesheet, however deep, for its url() and @import links.
TEST(ProcessItem, RequisitesOfTheLastLevelAndStylesheetsAreFollowed) {
  struct Case {
    const char* what;
    bool requisites;
    const char* path;
    const char* name;
    bool page;
    uint8_t level;  // the entry's last level is 2
    const char* body;
    const char* want_stored;
    std::vector<std::string> want_pushed;  // local names, in push order
    const char* type = nullptr;            // the reply's Content-Type; by default the kind's
  };
  // One link to a page and two things the page needs to be shown. At the last level the first has
  // to be left alone while the other two are followed.
  const char* const page = "<a href=\"next.htm\">n</a><img src=\"i/p.gif\"><link rel=stylesheet href=\"c/s.css\">";
  // Holds an @import given as a bare string, a url() with blanks and quotes inside it, and a url()
  // within a comment, which must be neither followed nor changed.
  const char* const sheet = "@import \"more.css\";\nb { background: url( 'img/bg.png' ) } /* url(no.gif) */";
  // Followed references are stored without their directories, so "i/p.gif" turns into "p.gif" and
  // "c/s.css" into "s.css". In the last-level cases next.htm stays as written because no page link
  // is followed there; in the server page case, at level 1, it is pushed too. The page sent as an
  // image is stored untouched, since its type overrules both its extension and the item's page
  // flag.
  const Case cases[] = {
      {"last-level page", true, "/p.htm", "p.htm", true, 2, page,
       "<a href=\"next.htm\">n</a><img src=\"p.gif\"><link rel=stylesheet href=\"s.css\">", {"p.gif", "s.css"}},
      {"last-level page, classic", false, "/p.htm", "p.htm", true, 2, page, page, {}},
      {"stylesheet below the last level", true, "/c/s.css", "s.css", false, 3, sheet,
       "@import \"more.css\";\nb { background: url( 'bg.png' ) } /* url(no.gif) */", {"more.css", "bg.png"}},
      {"stylesheet, classic", false, "/c/s.css", "s.css", false, 3, sheet, sheet, {}},
      // The type tells the kind where the extension says nothing or contradicts it.
      {"server page sent as HTML", true, "/list.php", "list.php.html", false, 1, page,
       "<a href=\"next.htm\">n</a><img src=\"p.gif\"><link rel=stylesheet href=\"s.css\">",
       {"next.htm", "p.gif", "s.css"}, "text/html; charset=utf-8"},
      {"stylesheet sent by a script", true, "/style.php", "style.php", false, 3, sheet,
       "@import \"more.css\";\nb { background: url( 'bg.png' ) } /* url(no.gif) */", {"more.css", "bg.png"},
       "text/css"},
      {"page sent as an image", true, "/p.htm", "p.htm", true, 1, page, page, {}, "image/gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.project->Options.Requisites = c.requisites;
    f.project->Options.OfflineLinks = false;  // what is followed, and links left as they are
    // With requisites the reply's type tells a page from a stylesheet.
    const std::string type =
        std::string("Content-Type: ") + (c.type != nullptr ? c.type : c.page ? "text/html" : "text/css");
    ScriptedServer server({ServerScript{HttpReply("HTTP/1.0 200 OK", {type}, c.body)}});
    ListAppend(f.project->Entries, MakeEntry(server.Address("/p.htm"), 1, "", 2));
    RunContext run = f.Context(RunMode::kRebuild);
    AddMapRecord(run.map, server.Address(c.path), c.name);
    EXPECT_TRUE(ProcessItem(run, Item(server.Address(c.path), c.name, c.page, c.level)));
    std::string stored;
    ASSERT_TRUE(test::ReadFile(f.Local(c.name), stored));
    EXPECT_EQ(stored, c.want_stored);
    // The scan of links must not leave its temporary in the copy, whether or not the file was
    // scanned.
    EXPECT_FALSE(test::FileExists(f.Local("LINKS.TMP")));
    std::vector<CrawlItem> pushed = Drain(run.stack);
    // Drain gives the last pushed first; reversed, the list follows the order of the references in
    // the text, as want_pushed does.
    std::reverse(pushed.begin(), pushed.end());
    ASSERT_EQ(pushed.size(), c.want_pushed.size());
    // What counts is how the reply was treated, not how the item was queued: list.php is queued as
    // no page, but sent as text/html it is scanned as one, and its links move one level down.
    const bool as_page = c.page || (c.type != nullptr && std::string_view(c.type).starts_with("text/html"));
    for (std::size_t k = 0; k < pushed.size(); ++k) {
      EXPECT_EQ(pushed[k].local_name, c.want_pushed[k]);
      EXPECT_EQ(pushed[k].IsPage, pushed[k].local_name == "next.htm");
      // A page's requisites go one level further; a stylesheet's stay at its
      // level, one stylesheet further.
      EXPECT_EQ(pushed[k].level, as_page ? c.level + 1 : c.level);
      EXPECT_EQ(pushed[k].sheet_level, as_page ? 0 : 1);
    }
  }
}

// The start address redirects to a second server. Links found later may name either address, so
// the final one must also lead to a file of the copy; the two rounds differ in whether the map
// knew it beforehand.
TEST(ProcessItem, RedirectGivesEntryItsHostAndFinalAddressTheLocalName) {
  for (bool final_known : {false, true}) {
    SCOPED_TRACE(final_known);
    Fixture f;
    // The target is started before the origin because its port is part of the Location header that
    // the origin's script sends.
    ScriptedServer target({ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<p>moved</p>")}});
    const std::string final_address = target.Address("/new.htm");
    ScriptedServer origin({ServerScript{HttpReply("HTTP/1.0 302 Found", {"Location: " + final_address}, "")}});
    ListAppend(f.project->Entries, MakeEntry(origin.Address("/old.htm")));
    RunContext run = f.Context(RunMode::kRebuild);
    AddMapRecord(run.map, origin.Address("/old.htm"), "old.htm");
    if (final_known) AddMapRecord(run.map, final_address, "other.htm");
    EXPECT_TRUE(ProcessItem(run, Item(origin.Address("/old.htm"), "old.htm", true)));
    EXPECT_EQ(run.ResourcesProcessed, 1);
    EXPECT_EQ(ListGet(run.project.Entries, 0)->EffectiveHost, "127.0.0.1:" + std::to_string(target.port()));
    const UrlMapRecord* record = MapRecord(run.map, FindByAddress(run.map, final_address));
    ASSERT_NE(record, nullptr);
    // An unknown final address is recorded under the name of the file just stored, so links to it
    // open old.htm. One already known keeps its name, as pages written earlier may refer to it.
    // Either way there are two records, and the body itself is stored as old.htm.
    EXPECT_EQ(record->local_name, final_known ? "other.htm" : "old.htm");
    EXPECT_EQ(ListCount(run.map.records), 2);
    EXPECT_TRUE(test::FileExists(f.Local("old.htm")));
  }
}

TEST(ProcessItem, CancelConfirmedBeforeTheFetchStartsNone) {
  Fixture f;
  ScriptedServer server({ServerScript{HttpReply("HTTP/1.0 200 OK", {}, "x")}});
  ListAppend(f.project->Entries, MakeEntry(server.Address("/a.gif")));
  RunContext run = f.Context(RunMode::kRebuild);
  RecordingHost host;
  host.answers = {MessageAnswer::kYes};
  GaugeRun gauge;
  // The pointer is cast back to RecordingHost, the type it was taken from in `user` below, and
  // converted to GaugeHost from there. Casting the void pointer straight to the base would not be
  // a valid way back.
  gauge.cancel = [](void* user) { return ConfirmCancel(static_cast<RecordingHost*>(user)); };
  gauge.user = &host;
  gauge.running = true;
  run.host = &host;
  run.gauge = &gauge;
  // Cancel is pressed on the first pump. The item has to notice it before opening a connection:
  // the server counts none, no file appears, and the item is not counted as processed.
  host.on_pump = [&](int n) {
    if (n == 1) GaugeCancelPressed(gauge);
    return n == 1;
  };
  EXPECT_FALSE(ProcessItem(run, Item(server.Address("/a.gif"), "a.gif", false)));
  EXPECT_EQ(run.ResourcesProcessed, 0);
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_FALSE(test::FileExists(f.Local("a.gif")));
}

TEST(ProcessItem, LocalDirRemovedDuringTheRunIsMadeAgain) {
  Fixture f;
  ScriptedServer server({ServerScript{HttpReply("HTTP/1.0 200 OK", {}, "gif")}});
  ListAppend(f.project->Entries, MakeEntry(server.Address("/a.gif")));
  RunContext run = f.Context(RunMode::kRebuild);
  // Context() had the directory made, so it is gone by the time the item is stored, as if someone
  // had deleted it while the crawl was running.
  test::RemoveTree(f.temp.path + "/site");
  EXPECT_TRUE(ProcessItem(run, Item(server.Address("/a.gif"), "a.gif", false)));
  EXPECT_EQ(run.ResourcesProcessed, 1);
  EXPECT_TRUE(test::FileExists(f.Local("a.gif")));
}

TEST(ProcessItem, ShowsTheItemAndScanningOnTheStatusLines) {
  Fixture f;
  ScriptedServer server({ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<p>page</p>")}});
  // Sixty letters make the address too long for the status line. It is shown as its first 16
  // characters, three dots and its last 16, 35 in all.
  const std::string address = server.Address("/" + std::string(60, 'n') + ".htm");
  ListAppend(f.project->Entries, MakeEntry(address));
  RunContext run = f.Context(RunMode::kRebuild);
  // Starting from 41 shows which count the line carries: the number before this item, with 42
  // reached once the item is done.
  run.ResourcesProcessed = 41;
  RecordingHost host;
  GaugeRun gauge;
  gauge.running = true;
  run.host = &host;
  run.gauge = &gauge;
  EXPECT_TRUE(ProcessItem(run, Item(address, "n.htm", true, 2)));
  EXPECT_EQ(run.ResourcesProcessed, 42);
  std::vector<std::pair<int, std::string>> own;  // all but the fetch's own texts
  // The fourth line is shared with the fetch, whose own texts are not this test's concern. From
  // that line just "Scanning" and the empty text that clears it are kept; the other lines are kept
  // whole.
  for (const auto& line : host.line_history) {
    if (line.first != kStatusLine4 || line.second == "Scanning" || line.second.empty()) own.push_back(line);
  }
  const std::vector<std::pair<int, std::string>> want = {
      {kStatusLine1, "Procesing: " + address.substr(0, 16) + "..." + address.substr(address.size() - 16)},
      {kStatusLine2, "Level:   2"},
      {kStatusLine3, "Resources Procesed:    41"},
      {kStatusLine4, "Scanning"},
      {kStatusLine4, ""},
  };
  EXPECT_EQ(own, want);
  ASSERT_FALSE(host.meter_history.empty());
  EXPECT_EQ(host.meter_history.front(), std::make_pair(0, 1));
  EXPECT_EQ(host.meter_history.back(), std::make_pair(0, 1));
}

TEST(DownloadWork, MapFileDecidesUpdateAndIsKeptWhenNothingWasProcessed) {
  Fixture f;
  // Disabled, so the run writes the index and has nothing to fetch. The name in the index then
  // shows which map was used, without a server being needed.
  ListAppend(f.project->Entries, MakeEntry("http://a.org/start.htm", 0));
  const std::string map_path = f.Local("file.bin");
  {
    // No map file: the update runs as a rebuild.
    RunContext run{*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kUpdate};
    DownloadWork(run);
    EXPECT_EQ(run.mode, RunMode::kRebuild);
    EXPECT_EQ(run.end, RunEnd::kFinished);
    // The map is saved after something was processed; this run processed nothing, so it leaves no
    // file behind.
    EXPECT_FALSE(test::FileExists(map_path));
  }
  UrlMap saved = NewUrlMap();
  // kept.htm is a name that the address would not be given afresh, since that would be start.htm.
  // The link in main.htm therefore tells the loaded map from a new one.
  AddMapRecord(saved, "http://a.org/start.htm", "kept.htm");
  ASSERT_TRUE(SaveUrlMap(saved, map_path));
  std::string before;
  ASSERT_TRUE(test::ReadFile(map_path, before));
  for (RunMode mode : {RunMode::kUpdate, RunMode::kRebuild}) {
    SCOPED_TRACE(static_cast<int>(mode));
    RunContext run{*f.project, f.prefs, f.temp.path + "/site.ORV", mode};
    DownloadWork(run);
    EXPECT_EQ(run.mode, mode);
    std::string index, after;
    ASSERT_TRUE(test::ReadFile(f.Local("main.htm"), index));
    EXPECT_NE(index.find(mode == RunMode::kUpdate ? "href=\"kept.htm\"" : "href=\"start.htm\""), std::string::npos)
        << index;
    ASSERT_TRUE(test::ReadFile(map_path, after));
    EXPECT_EQ(after, before);  // nothing processed: the old map stays
  }
}

TEST(RunDownload, AFullAddressMapIsSaidOnceOnTheProgressLineAndInTheSummary) {
  ScriptedServer server({ServerScript{
      HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<a href=\"a.htm\">a</a> <img src=\"b.gif\">")}});
  Fixture f;
  ListAppend(f.project->Entries, MakeEntry(server.Address("/index.htm")));
  // The previous run's map leaves room for the start page only.
  ASSERT_TRUE(EnsureDirectory(f.temp.path + "/site"));
  UrlMap saved = NewUrlMap();
  // Fills the map to one record below kListLimit. The start page takes the last place, and both
  // a.htm and b.gif are turned away, which makes two occasions for a note that may be given once.
  for (int32_t i = 0; i < kListLimit - 1; ++i) {
    ASSERT_GE(AddMapRecord(saved, "http://old/" + std::to_string(i), std::to_string(i) + ".htm"), 0);
  }
  ASSERT_TRUE(SaveUrlMap(saved, f.Local("file.bin")));

  RecordingHost host;
  // Update mode is what loads the saved map; a rebuild names afresh and would have room. The
  // directory has no index.htm yet, so the page is fetched despite the update.
  const RunOutcome outcome = RunDownload(*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kUpdate, &host);
  EXPECT_EQ(outcome.end, RunEnd::kFinished);
  EXPECT_EQ(outcome.processed, 1);
  EXPECT_TRUE(outcome.map_full);
  const std::string note = ConfiguredText(TextId::kMsgMapFull);
  int said = 0;
  for (const auto& line : host.line_history) said += line.second.find(note) != std::string::npos ? 1 : 0;
  EXPECT_EQ(said, 1);
  ASSERT_FALSE(host.messages.empty());
  EXPECT_EQ(host.messages.back().text, "Resources processed: 1\n" + note);
  std::string page;
  ASSERT_TRUE(test::ReadFile(f.Local("index.htm"), page));
  // Not fetched: with offline links it opens online.
  EXPECT_NE(page.find("href=\"" + server.Address("/a.htm") + "\""), std::string::npos) << page;
  EXPECT_EQ(server.Connections(), 1);
}

// Free space below the configured minimum: looks for a file system small
// enough for MinDiskSpace (at most 65535 units) to exceed its free space.
std::string SmallFileSystemDir() {
  // The first directory that fits is taken. A negative free space is passed over, and the
  // comparison is strict because 65535 is the largest minimum that can be set: 2000 free units
  // will do, 65535 or more will not. An empty result makes the caller skip its test.
  for (const char* dir : {"/dev/shm", "/run", "/tmp"}) {
    const int64_t free = DiskFreeMegabytes(dir);
    if (free >= 0 && free < 65535 && ::access(dir, W_OK) == 0) return dir;
  }
  return {};
}

TEST(DownloadWork, LowDiskStopsBeforeTheFirstItem) {
  const std::string small = SmallFileSystemDir();
  if (small.empty()) GTEST_SKIP() << "no file system with less than 65535 units free";
  // The process number keeps test processes running at the same time out of each other's
  // directories. This directory is not in the fixture's temporary one, so the test removes it
  // itself at the end.
  const std::string base = small + "/orv-lowdisk-" + std::to_string(::getpid());
  ASSERT_TRUE(EnsureDirectory(base));
  auto project = NewProject();
  ListAppend(project->Entries, MakeEntry("http://127.0.0.1:9/never.htm"));
  Preferences prefs;
  prefs.DownloadDir = base;
  prefs.MinDiskSpace = 65535;
  RunContext run{*project, prefs, base + "/site.ORV", RunMode::kRebuild};
  DownloadWork(run);
  EXPECT_EQ(run.end, RunEnd::kLowDisk);
  EXPECT_EQ(run.ResourcesProcessed, 0);
  // The index is written while seeding, before the disk check of the first item, so it is there
  // although the run ended early. The map is not saved, because nothing was processed.
  EXPECT_TRUE(test::FileExists(base + "/site/main.htm"));
  EXPECT_FALSE(test::FileExists(base + "/site/file.bin"));
  test::RemoveTree(base);
}

// The question has its own Cancel button, which dismisses the question and not the download: like
// No, it lets the run go on.
TEST(ConfirmCancel, OnlyYesStops) {
  struct Case {
    MessageAnswer answer;
    bool want;
  } cases[] = {{MessageAnswer::kYes, true}, {MessageAnswer::kNo, false}, {MessageAnswer::kCancel, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    RecordingHost host;
    host.answers = {c.answer};
    EXPECT_EQ(ConfirmCancel(&host), c.want);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, ConfiguredText(TextId::kMsgCancelQuestion));
    EXPECT_EQ(host.messages[0].buttons, MessageButtons::kYesNoCancel);
    EXPECT_EQ(host.messages[0].icon, MessageIcon::kQuestion);
  }
}

TEST(RunDownload, PreconditionsAndSummary) {
  RecordingHost host;
  Fixture f;
  const std::string path = f.temp.path + "/site.ORV";

  // A project without entries is turned away silently, with no message and no dialog.
  RunOutcome none = RunDownload(*f.project, f.prefs, path, RunMode::kRebuild, &host);
  EXPECT_FALSE(none.started);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.modal_runs, 0);

  // A disabled entry is still an entry, so the run gets past the first check and the empty project
  // path is what stops it, this time with a message.
  ListAppend(f.project->Entries, MakeEntry("http://127.0.0.1:9/x.htm", 0));
  RunOutcome unsaved = RunDownload(*f.project, f.prefs, "", RunMode::kRebuild, &host);
  EXPECT_FALSE(unsaved.started);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, ConfiguredText(TextId::kMsgNoProjectFile));
  EXPECT_EQ(host.modal_runs, 0);

  // All entries disabled: the dialog opens and closes, the index is written.
  host.messages.clear();
  RunOutcome idle = RunDownload(*f.project, f.prefs, path, RunMode::kUpdate, &host);
  EXPECT_TRUE(idle.started);
  EXPECT_EQ(idle.end, RunEnd::kFinished);
  EXPECT_EQ(idle.processed, 0);
  EXPECT_EQ(host.modal_runs, 1);
  // The summary alone. It is shown even though nothing was processed, because the dialog had been
  // opened.
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, "Resources processed: 0");
  EXPECT_TRUE(test::FileExists(f.Local("main.htm")));
  EXPECT_FALSE(test::FileExists(f.Local("file.bin")));
  // The host must not keep a pointer to the gauge once the dialog has closed, since the gauge
  // belongs to the finished run.
  EXPECT_EQ(host.current, nullptr);

  // A download directory too long for the copy: refused with a message.
  host.messages.clear();
  Preferences long_dir = f.prefs;
  // The 190 letters make the path of the copy too long. This is found out inside the dialog, so
  // the run counts as started and two messages follow: the refusal, which names the directory, and
  // the summary.
  long_dir.DownloadDir = f.temp.path + "/" + std::string(190, 'd');
  RunOutcome refused = RunDownload(*f.project, long_dir, path, RunMode::kRebuild, &host);
  EXPECT_TRUE(refused.started);
  EXPECT_EQ(refused.end, RunEnd::kLocalDirUnusable);
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_NE(host.messages[0].text.find(std::string(190, 'd')), std::string::npos);
}

TEST(RunDownload, CancelInsideAFetchStopsOnlyWhenConfirmed) {
  struct Case {
    MessageAnswer answer;
    RunEnd want_end;
    int want_processed;
  } cases[] = {{MessageAnswer::kYes, RunEnd::kCancelled, 1}, {MessageAnswer::kNo, RunEnd::kFinished, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // The second resource trickles in; Cancel is pressed while it does.
    ScriptedServer server;
    // The page is fetched first and its picture second, so a second connection means that slow.gif
    // is under way.
    ServerScript first{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<img src=\"slow.gif\">")};
    // Bytes further apart than the socket layer's wait slices, so that its
    // blocking hook runs between them.
    ServerScript slow{HttpReply("HTTP/1.0 200 OK", {}, "gg")};
    slow.byte_delay_ms = 30;
    server.SetScripts({first, slow});
    Fixture f;
    ListAppend(f.project->Entries, MakeEntry(server.Address("/index.htm")));
    RecordingHost host;
    host.answers = {c.answer};
    int pumps_in_second = 0;
    // Pumps are ignored until the second connection exists, and Cancel is pressed on the third one
    // after that, which places it inside the slow transfer. host.current is the gauge of the
    // dialog then running; the test has no other way to reach it.
    host.on_pump = [&](int) {
      if (server.Connections() < 2) return false;
      if (++pumps_in_second == 3) GaugeCancelPressed(*host.current);
      return false;
    };
    RunOutcome outcome = RunDownload(*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kRebuild, &host);
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(outcome.end, c.want_end);
    // On Yes the page alone was processed and no slow.gif is left in the copy. On No the
    // interrupted fetch carries on to its end and makes the second.
    EXPECT_EQ(outcome.processed, c.want_processed);
    EXPECT_EQ(test::FileExists(f.Local("slow.gif")), c.want_processed == 2);
    // The map is saved either way: something was processed.
    UrlMap map = NewUrlMap();
    ASSERT_TRUE(LoadUrlMap(map, f.Local("file.bin")));
    // Present even after a cancel: the picture got its record when the page's links were scanned,
    // before its own fetch began.
    EXPECT_GE(FindByAddress(map, server.Address("/slow.gif")), 0);
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages.back().text, "Resources processed: " + std::to_string(c.want_processed));
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// An https start address is used as it is with the https option; without it
// the entry is refused with a message, never turned into "http://https://".
TEST(SeedEntries, HttpsStartAddresses) {
  struct Case {
    bool https;
    const char* url;
    const char* want_url;  // null: refused
  } cases[] = {
      {true, "https://a.org/x.htm", "https://a.org/x.htm"},
      {true, "HTTPS://B.ORG/", "HTTPS://B.ORG/"},
      {true, "https://", "http://https://"},
      {false, "http://c.org/", "http://c.org/"},
      {false, "https://d.org/x.htm", nullptr},
      {false, "Https://e.org/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Fixture f;
    f.project->Options.Https = c.https;
    ListAppend(f.project->Entries, MakeEntry(c.url));
    RecordingHost host;
    RunContext run = f.Context(RunMode::kRebuild);
    run.host = &host;
    SeedEntries(run);
    const std::vector<CrawlItem> items = Drain(run.stack);
    if (c.want_url != nullptr) {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].address, c.want_url);
      EXPECT_EQ(run.EntriesRefused, 0);
      EXPECT_TRUE(host.messages.empty());
    } else {
      EXPECT_TRUE(items.empty());
      EXPECT_EQ(run.EntriesRefused, 1);
      ASSERT_EQ(host.messages.size(), 1u);
      EXPECT_NE(host.messages[0].text.find(std::string(c.url) + ": https addresses are not copied"),
                std::string::npos)
          << host.messages[0].text;
      // A refused entry keeps its address as typed, so it works unchanged once the option is
      // switched on.
      EXPECT_EQ(ListGet(f.project->Entries, 0)->Url, c.url);
    }
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST(RunDownload, ReportCountsFailuresByReasonAndNamesTheLinkingPages) {
  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline);
    // Depth first: the last link is fetched first.
    ScriptedServer server({
        ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"},
                               "<a href=\"a.htm\">a</a> <a href=\"gone.htm\">gone</a>")},
        ServerScript{HttpReply("HTTP/1.0 404 Not Found", {"Content-Type: text/html"}, "no")},
        ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<p>a</p>")},
    });
    Fixture f;
    f.project->Options.OfflineLinks = offline;
    ListAppend(f.project->Entries, MakeEntry(server.Address("/index.htm")));
    RecordingHost host;
    // index.htm pushes a.htm and then gone.htm, and the last pushed is taken first. The 404 script
    // must therefore stand second in the list and a.htm's reply third.
    const RunOutcome outcome =
        RunDownload(*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kRebuild, &host);
    EXPECT_EQ(outcome.end, RunEnd::kFinished);
    const RunReport& report = outcome.report;
    EXPECT_EQ(report.stored, 2);
    EXPECT_EQ(report.unchanged, 0);
    EXPECT_EQ(report.failed_http, 1);
    EXPECT_EQ(FailedCount(report), outcome.failed);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].address, server.Address("/gone.htm"));
    EXPECT_EQ(report.failures[0].http_status, 404);
    // Linking pages are named by their local file names, so the reader of the report can find them
    // in the copy.
    EXPECT_EQ(report.failures[0].linked_from, std::vector<std::string>{"index.htm"});

    std::string index;
    ASSERT_TRUE(test::ReadFile(f.Local("main.htm"), index));
    // The report page and its link in the index go with offline links; without them neither is
    // made, and the references are not checked.
    EXPECT_EQ(index.find("href=\"report.htm\"") != std::string::npos, offline) << index;
    EXPECT_EQ(test::FileExists(f.Local("report.htm")), offline);
    // The copy's references as the run left them: main.htm's two (the
    // report's included), index.htm's a.htm and gone.htm, whose file never
    // came (missing, or online once its link is an address).
    EXPECT_EQ(report.integrity.checked, offline);
    if (offline) {
      // The three are main.htm to index.htm, main.htm to report.htm, and index.htm to a.htm. The
      // fourth reference, to gone.htm, is counted once as either online or missing.
      EXPECT_EQ(report.integrity.local, 3);
      EXPECT_EQ(report.integrity.online + report.integrity.missing, 1);
      // A separate check of the finished directory has to find as many missing files as the run
      // itself reported, so the run's figures describe the files as they finally lie on disk.
      const CopyCheck after = VerifyCopy(f.temp.path + "/site");
      EXPECT_EQ(after.missing, report.integrity.missing);
      std::string lines = RunReportLines(report);
      EXPECT_NE(lines.find("references: 3 local, "), std::string::npos) << lines;
    }
  }
}

TEST(RunDownload, ReportTellsNetworkFailuresAndUnchangedResources) {
  ScriptedServer server({ServerScript{
      HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<a href=\"http://127.0.0.1:9/x.htm\">x</a>")}});
  Fixture f;
  auto entry = MakeEntry(server.Address("/index.htm"));
  entry->External = 1;
  ListAppend(f.project->Entries, std::move(entry));
  RecordingHost host;
  RunOutcome first = RunDownload(*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kRebuild, &host);
  // The page is stored, but its link leads to port 9 of this machine, where the test runs no
  // server. The connection fails before any HTTP status exists, so it is counted as a network
  // failure and not as an HTTP one.
  EXPECT_EQ(first.report.stored, 1);
  EXPECT_EQ(first.report.failed_network, 1);
  // One day younger than DaysUpdate: kept without asking.
  f.project->DaysUpdate = 10;
  RunOutcome again = RunDownload(*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kUpdate, &host);
  // The second run finds index.htm just written, well within the 10 days, and counts it as
  // unchanged rather than stored.
  EXPECT_EQ(again.report.unchanged, 1);
  EXPECT_EQ(again.report.stored, 0);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A links to X and then to Y; Y links to Z; Z and X both link to W; W links
// to V. Y is processed before X, so W is first met on Z at level 4, the last.
TEST(RunDownload, ShortestLevelsScanAPageMetAgainThroughAShorterChain) {
  for (const bool shortest : {false, true}) {
    SCOPED_TRACE(shortest);
    const auto page = [](const std::string& body) {
      return ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, body)};
    };
    // Listed in the order of fetching: A, Y, Z, W, X. Y comes before X because the last link
    // pushed is taken first, and it leads to W by way of Z before X has been looked at.
    std::vector<ServerScript> scripts = {page("<a href=\"x.htm\">X</a><a href=\"y.htm\">Y</a>"),
                                         page("<a href=\"z.htm\">Z</a>"), page("<a href=\"w.htm\">W</a>"),
                                         page("<a href=\"v.htm\">V</a>"), page("<a href=\"w.htm\">W</a>")};
    // V is asked for in this mode alone. The levels are A 1, Y 2, Z 3, W 4 along the long chain,
    // where W's link is cut; through X at level 2, W is at 3 and V at 4, still within the limit.
    if (shortest) scripts.push_back(page("<p>v</p>"));
    ScriptedServer server(scripts);
    Fixture f;
    f.project->Options.ShortestLevels = shortest;
    f.project->Options.OfflineLinks = false;
    ListAppend(f.project->Entries, MakeEntry(server.Address("/a.htm"), 1, "", 4));
    RecordingHost host;
    const RunOutcome outcome =
        RunDownload(*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kRebuild, &host);
    EXPECT_EQ(outcome.end, RunEnd::kFinished);
    // W is fetched once either way; with shortest levels it is scanned at
    // level 3 from its stored copy and V (level 4) is copied too.
    EXPECT_EQ(outcome.processed, shortest ? 6 : 5);
    EXPECT_EQ(test::FileExists(f.Local("v.htm")), shortest);
    std::vector<std::string> paths;
    // Cuts each request off before the protocol version, leaving the method and path, such as "GET
    // /a.htm".
    for (const std::string& request : server.Requests()) paths.push_back(request.substr(0, request.find(" HTTP")));
    std::vector<std::string> want = {"GET /a.htm", "GET /y.htm", "GET /z.htm", "GET /w.htm", "GET /x.htm"};
    if (shortest) want.push_back("GET /v.htm");
    EXPECT_EQ(paths, want);
  }
}

// The pages of the test above with levels to spare: nothing is cut, so W,
// met again at level 3 after its links were all followed from level 4, is
// not scanned again; at 4 levels W's link was cut, and it is.
TEST(RunDownload, ShortestLevelsRescanOnlyOnceTheLimitCuts) {
  struct Case {
    uint8_t levels;
    // With 20 levels, W at level 4 has its link to V followed at level 5, so meeting W again at
    // level 3 can add nothing. With 4 levels that link was cut, and one rescan is needed to reach
    // V.
    int32_t rescans;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {20, 0, {"GET /a.htm", "GET /y.htm", "GET /z.htm", "GET /w.htm", "GET /v.htm", "GET /x.htm"}},
      {4, 1, {"GET /a.htm", "GET /y.htm", "GET /z.htm", "GET /w.htm", "GET /x.htm", "GET /v.htm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.levels));
    const auto page = [](const std::string& body) {
      return ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, body)};
    };
    std::vector<ServerScript> scripts = {page("<a href=\"x.htm\">X</a><a href=\"y.htm\">Y</a>"),
                                         page("<a href=\"z.htm\">Z</a>"), page("<a href=\"w.htm\">W</a>"),
                                         page("<a href=\"v.htm\">V</a>")};
    // With 20 levels V is fetched before X, with 4 after it.
    if (c.levels == 20) {
      scripts.push_back(page("<p>v</p>"));
      scripts.push_back(page("<a href=\"w.htm\">W</a>"));
    } else {
      scripts.push_back(page("<a href=\"w.htm\">W</a>"));
      scripts.push_back(page("<p>v</p>"));
    }
    ScriptedServer server(scripts);
    Fixture f;
    f.project->Options.ShortestLevels = true;
    f.project->Options.OfflineLinks = false;
    ListAppend(f.project->Entries, MakeEntry(server.Address("/a.htm"), 1, "", c.levels));
    RecordingHost host;
    const RunOutcome outcome =
        RunDownload(*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kRebuild, &host);
    EXPECT_EQ(outcome.end, RunEnd::kFinished);
    // Six different pages in both cases. Scanning W again from its stored copy shows up in
    // level_rescans and adds neither to this count nor to the requests.
    EXPECT_EQ(outcome.processed, 6);
    EXPECT_EQ(outcome.level_rescans, c.rescans);
    EXPECT_TRUE(test::FileExists(f.Local("v.htm")));
    std::vector<std::string> paths;
    for (const std::string& request : server.Requests()) paths.push_back(request.substr(0, request.find(" HTTP")));
    EXPECT_EQ(paths, c.requests);
  }
}

}  // namespace
}  // namespace orv
