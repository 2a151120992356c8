// What the crawl loop's fetches send: the protocol the keep-alive option
// chooses, the connections they share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crawl/crawl_loop.h"
#include "crawl/download_run.h"
#include "tests/support/scripted_server.h"
#include "tests/support/web_server.h"

namespace orv {
namespace {

using test::HttpReply;
using test::ScriptedServer;
using test::ServerScript;

struct Fixture {
  test::TempDir temp;
  std::unique_ptr<Project> project = NewProject();
  Preferences prefs;
  Fixture() {
    project->Options.Robots = false;
    prefs.DownloadDir = temp.path;
    prefs.MinDiskSpace = 0;
    prefs.MaxRetries = 1;
  }
  RunContext Context(RunMode mode) {
    RunContext run{*project, prefs, temp.path + "/site.ORV", mode};
    GetLocalBaseDir(*project, prefs, run.project_path);
    return run;
  }
  std::string Local(const std::string& name) const { return temp.path + "/site/" + name; }
};

std::unique_ptr<CrawlItem> Item(const std::string& address, const std::string& name) {
  auto item = std::make_unique<CrawlItem>();
  item->address = address;
  item->local_name = name;
  item->level = 1;
  return item;
}

std::string Ok(std::string_view version, std::string_view body) {
  return HttpReply(std::string(version) + " 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
}

// Off: every resource its own HTTP/1.0 connection, byte for byte the classic
// request. On: HTTP/1.1 and one connection for both.
TEST(FetchPath, KeepAliveOptionChoosesTheProtocol) {
  for (bool keep_alive : {false, true}) {
    SCOPED_TRACE(keep_alive);
    Fixture f;
    ServerScript script;
    script.reply = Ok(keep_alive ? "HTTP/1.1" : "HTTP/1.0", "one");
    if (keep_alive) script.then = {Ok("HTTP/1.1", "two")};
    ServerScript second;
    second.reply = Ok("HTTP/1.0", "two");
    ScriptedServer server({script, second});
    ASSERT_TRUE(server.ok());
    f.project->Options.KeepAlive = keep_alive;
    ListAppend(f.project->Entries, std::make_unique<Entry>());
    RunContext run = f.Context(RunMode::kRebuild);
    EXPECT_TRUE(ProcessItem(run, Item(server.Address("/a.gif"), "a.gif")));
    EXPECT_TRUE(ProcessItem(run, Item(server.Address("/b.gif"), "b.gif")));
    EXPECT_EQ(run.ResourcesProcessed, 2);
    std::string a, b;
    ASSERT_TRUE(test::ReadFile(f.Local("a.gif"), a));
    ASSERT_TRUE(test::ReadFile(f.Local("b.gif"), b));
    EXPECT_EQ(a + b, "onetwo");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    const std::string tail = "User-Agent: Mozilla/3.0b4Gold (WinNT; I)\r\n" + host + "Accept: */*\r\n\r\n";
    const std::vector<std::string> requests = server.Requests();
    if (keep_alive) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0], "GET /a.gif HTTP/1.1\r\n" + tail + "GET /b.gif HTTP/1.1\r\n" + tail);
    } else {
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[0], "GET /a.gif HTTP/1.0\r\nConnection: Keep-Alive\r\n" + tail);
      EXPECT_EQ(requests[1], "GET /b.gif HTTP/1.0\r\nConnection: Keep-Alive\r\n" + tail);
    }
  }
}

}  // namespace
}  // namespace orv
