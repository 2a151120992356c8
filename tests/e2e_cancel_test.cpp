// Runs that stop waiting: Ctrl-C during a transfer (the transfer is abandoned,
// the earlier copy of that file stays, the address map is saved), and the
// time-out of a stalled or trickling server.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/support/scripted_server.h"

namespace orv::e2e {
namespace {

constexpr int kWaitMs = 20000;

bool WaitForText(const std::string& path, const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string content;
    if (test::ReadFile(path, content) && content.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sends `signal_number` to the child and waits for it: its exit status and
// what it wrote to standard output and standard error.
struct ChildEnd {
  int status;
  std::string out;
  std::string err;
};
ChildEnd StopChild(test::Child& child, int signal_number) {
  ::kill(child.pid, signal_number);
  ChildEnd end{test::WaitChild(child, kWaitMs), {}, {}};
  test::ReadFile(child.out_path, end.out);
  test::ReadFile(child.err_path, end.err);
  return end;
}

// Every name in `dir`, temporaries and directories included.
std::vector<std::string> AllNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

time_t ModificationTime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

TEST(E2eCancel, InterruptDuringALargeFileKeepsTheEarlierCopyAndSavesTheMap) {
  Site site;
  if (!site.Start()) GTEST_SKIP() << site.skipped;
  // /cancel/ is served at 32 KB/s: a 4 MB file takes minutes.
  const std::string dir = site.www + "/main/cancel";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_TRUE(test::WriteFile(dir + "/index.htm", "<html><body><img src=\"big.gif\"></body></html>\n"));
  ASSERT_TRUE(test::WriteFile(dir + "/big.gif", "OLD COPY"));
  ASSERT_TRUE(test::SetMtimesBack(dir, kServerAgeSeconds));
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/cancel/index.htm"), 3, 1, ""}}, 0));
  const test::ChildResult first = site.Cli({"rebuild", site.project_path});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(LastLine(first.out), "resources processed: 2");

  ASSERT_TRUE(test::WriteFile(dir + "/big.gif", std::string(4 << 20, 'N')));
  ASSERT_TRUE(test::SetMtimesBack(site.LocalDir(), 86400));
  const time_t before = std::time(nullptr);

  test::Child child = test::StartChild(site.CliArgv({"update", site.project_path}), site.temp.path);
  ASSERT_GT(child.pid, 0);
  // The progress line of the big file appears before its fetch begins; give
  // the transfer a moment to get under way.
  const bool reached = WaitForText(child.err_path, "big.gif", kWaitMs);
  if (reached) std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto [status, out, err] = StopChild(child, SIGINT);
  ASSERT_TRUE(reached);
  EXPECT_EQ(status, 130) << err;
  EXPECT_EQ(LastLine(out), "resources processed: 1") << err;

  std::string copy;
  ASSERT_TRUE(test::ReadFile(site.Local("big.gif"), copy));
  EXPECT_EQ(copy, "OLD COPY");
  EXPECT_GE(ModificationTime(site.Local("file.bin")), before);
  EXPECT_FALSE(test::FileExists(site.Local("LINKS.TMP")));
}

// Ctrl-C while the big files are all being fetched ahead (the project's
// default connections): every transfer ends at once, each earlier copy stays,
// no temporary is left and the map is saved.
TEST(E2eCancel, InterruptDuringFetchesAheadLeavesNoTemporaries) {
  Site site;
  if (!site.Start()) GTEST_SKIP() << site.skipped;
  constexpr int kFiles = 6;
  const std::string dir = site.www + "/main/cancel";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  std::string page = "<html><body>";
  for (int i = 0; i < kFiles; ++i) {
    page += "<img src=\"big" + std::to_string(i) + ".gif\">";
    ASSERT_TRUE(test::WriteFile(dir + "/big" + std::to_string(i) + ".gif", "OLD COPY " + std::to_string(i)));
  }
  ASSERT_TRUE(test::WriteFile(dir + "/index.htm", page + "</body></html>\n"));
  ASSERT_TRUE(test::SetMtimesBack(dir, kServerAgeSeconds));
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/cancel/index.htm"), 3, 1, ""}}, 0));
  const test::ChildResult first = site.Cli({"rebuild", site.project_path});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(LastLine(first.out), "resources processed: " + std::to_string(kFiles + 1));

  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(test::WriteFile(dir + "/big" + std::to_string(i) + ".gif", std::string(2 << 20, 'N')));
  }
  ASSERT_TRUE(test::SetMtimesBack(site.LocalDir(), 86400));
  const time_t before = std::time(nullptr);
  test::Child child = test::StartChild(site.CliArgv({"update", site.project_path}), site.temp.path);
  ASSERT_GT(child.pid, 0);
  const bool reached = WaitForText(child.err_path, "big", kWaitMs);
  if (reached) std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto signalled = std::chrono::steady_clock::now();
  const auto [status, out, err] = StopChild(child, SIGINT);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(reached);
  EXPECT_EQ(status, 130) << err;
  EXPECT_EQ(LastLine(out), "resources processed: 1") << err;
  // Each file would take a minute at 32 KB/s.
  EXPECT_LT(took, std::chrono::seconds(5));
  for (int i = 0; i < kFiles; ++i) {
    std::string copy;
    ASSERT_TRUE(test::ReadFile(site.Local("big" + std::to_string(i) + ".gif"), copy));
    EXPECT_EQ(copy, "OLD COPY " + std::to_string(i));
  }
  EXPECT_GE(ModificationTime(site.Local("file.bin")), before);
  for (const std::string& name : AllNames(site.LocalDir())) {
    EXPECT_NE(name.rfind(".orvtmp", 0), 0u) << name;
    EXPECT_NE(name, "LINKS.TMP");
  }
}

// A server that stalls or trickles holds a run with "--timeout 1" for about
// a second, not for as long as it keeps going.
TEST(E2eCancel, TimeOutEndsAFetchFromAStalledOrTricklingServer) {
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 4000\r\n\r\n";
  auto trickle = [&](std::size_t prompt) {
    test::ServerScript s;
    s.reply = header + std::string(4000, 't');
    s.byte_delay_ms = 200;  // 20 s for the whole header, 800 s for the body
    s.prompt_bytes = prompt;
    return s;
  };
  // The server takes the request and never answers (it gives up after
  // kServerHoldLimitMs, well after the one-second time-out).
  test::ServerScript stall;
  stall.hold_open = true;
  struct Case {
    const char* name;
    test::ServerScript script;
  } cases[] = {
      {"stalled", stall},
      {"header trickles", trickle(0)},
      {"body trickles", trickle(header.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedServer server({c.script});
    ASSERT_TRUE(server.ok());
    Site site;
    site.project_path = site.temp.path + "/site.ORV";
    site.prefs_path = site.temp.path + "/prefs.cfg";
    SetPreferenceDefaults(site.prefs);
    site.prefs.DownloadDir = site.temp.path + "/copy";
    site.prefs.MinDiskSpace = 0;
    site.prefs.MaxRetries = 1;
    ASSERT_TRUE(site.WritePrefs());
    ASSERT_TRUE(WriteProject(site.project_path, {{server.Address("/stalled.htm"), 2, 1, ""}}));
    // Waited for no longer than the server goes on: without the time-out the
    // child would still be waiting and be killed (exit code -1).
    const test::ChildResult r = test::RunChild(site.CliArgv({"rebuild", site.project_path, "--timeout", "1"}),
                                               site.temp.path, test::kServerHoldLimitMs / 2);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), "resources processed: 0");
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_FALSE(test::FileExists(site.Local("stalled.htm")));
  }
}

// A project copied from a scripted server, its prefs in the site's temp dir.
void ScriptedSite(Site& site, const std::string& start, uint8_t levels) {
  site.project_path = site.temp.path + "/site.ORV";
  site.prefs_path = site.temp.path + "/prefs.cfg";
  SetPreferenceDefaults(site.prefs);
  site.prefs.DownloadDir = site.temp.path + "/copy";
  site.prefs.MinDiskSpace = 0;
  site.prefs.MaxRetries = 1;
  ASSERT_TRUE(site.WritePrefs());
  ASSERT_TRUE(WriteProject(site.project_path, {{start, levels, 1, ""}}));
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// SIGTERM and SIGHUP stop a run as Ctrl-C does: the fetch in progress is
// abandoned, the map of what was copied is saved, the exit status is 130
// (not the signal's own death).
TEST(E2eCancel, TermAndHangUpStopARunAsAConfirmedCancel) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    test::ServerScript page;
    page.reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<img src=\"stalls.gif\">";
    test::ServerScript stall;
    stall.hold_open = true;
    test::ScriptedServer server({page, stall});
    ASSERT_TRUE(server.ok());
    Site site;
    ScriptedSite(site, server.Address("/index.htm"), 2);
    test::Child child = test::StartChild(site.CliArgv({"rebuild", site.project_path}), site.temp.path);
    ASSERT_GT(child.pid, 0);
    const bool stalled = WaitUntil([&] { return server.Connections() >= 2; }, kWaitMs);
    if (stalled) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto [status, out, err] = StopChild(child, signal_number);
    ASSERT_TRUE(stalled);
    EXPECT_EQ(status, 130) << err;
    EXPECT_EQ(LastLine(out), "resources processed: 1") << err;
    EXPECT_NE(err.find("(interrupted)"), std::string::npos) << err;
    EXPECT_TRUE(test::FileExists(site.Local("file.bin")));
    EXPECT_FALSE(test::FileExists(site.Local("stalls.gif")));
    EXPECT_FALSE(test::FileExists(site.Local("LINKS.TMP")));
  }
}

// A Ctrl-C that comes when no fetch waits, here while the only page is
// rewritten, still ends the run as cancelled, not as done.
TEST(E2eCancel, InterruptOutsideAFetchStillGives130) {
  // Many links that are not followed (another host): the rewrite takes a
  // while, and nothing is fetched after the page.
  std::string body = "<html><body>\n";
  for (int i = 0; i < 60000; ++i) body += "<a href=\"http://elsewhere.invalid/p" + std::to_string(i) + ".htm\">x</a>\n";
  test::ServerScript page;
  page.reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
  test::ScriptedServer server({page});
  ASSERT_TRUE(server.ok());
  Site site;
  ScriptedSite(site, server.Address("/index.htm"), 2);
  test::Child child = test::StartChild(site.CliArgv({"rebuild", site.project_path}), site.temp.path);
  ASSERT_GT(child.pid, 0);
  // The page has been sent whole: the child now stores and rewrites it.
  const bool sent = WaitUntil([&] { return server.Finished() >= 1; }, kWaitMs);
  const auto [status, out, err] = StopChild(child, SIGINT);
  ASSERT_TRUE(sent);
  EXPECT_EQ(status, 130) << err;
  EXPECT_EQ(LastLine(out), "resources processed: 1") << err;
  EXPECT_TRUE(test::FileExists(site.Local("file.bin")));
}

}  // namespace
}  // namespace orv::e2e
