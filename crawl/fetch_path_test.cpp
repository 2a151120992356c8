// What the crawl loop's fetches send: the protocol the keep-alive option
// chooses, the connections they share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crawl/crawl_loop.h"
#include "crawl/download_run.h"
#include "winkit/recording_host.h"
#include "tests/support/scripted_server.h"
#include "tests/support/web_server.h"

namespace orv {
namespace {

using test::HttpReply;
using test::ScriptedServer;
using test::ServerScript;

// Each loop pass below builds a new one, so files stored under one protocol can't be found under
// the other. temp is declared first and so is destroyed last, after the project and preferences.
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
    // The project file's name and the folder in Local belong together: the project at
    // temp/site.ORV keeps its downloads under temp/site/. Renaming one without the other makes the
    // tests look in the wrong place.
    RunContext run{*project, prefs, temp.path + "/site.ORV", mode};
    GetLocalBaseDir(*project, prefs, run.project_path);
    return run;
  }
  std::string Local(const std::string& name) const { return temp.path + "/site/" + name; }
};

// ProcessItem takes the item over, so a test makes a new one for each call. The local name is
// chosen here, not derived from the address, which tells the test where to find the stored file.
std::unique_ptr<CrawlItem> Item(const std::string& address, const std::string& name) {
  auto item = std::make_unique<CrawlItem>();
  item->address = address;
  item->local_name = name;
  item->level = 1;
  return item;
}

// Content-Length is taken from the body, giving 3 for "one". On a kept connection the client needs
// it to tell where the first reply ends and the next begins.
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
    // With keep-alive the second reply follows on the first connection and the second script stays
    // unused; without it each script serves one connection. b.gif gets "two" either way.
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
    // The lines both protocols share. HTTP/1.1 connections persist by default, so only the 1.0
    // form carries a Connection header, between the request line and this tail.
    const std::string tail = "User-Agent: Mozilla/3.0b4Gold (WinNT; I)\r\n" + host + "Accept: */*\r\n\r\n";
    const std::vector<std::string> requests = server.Requests();
    if (keep_alive) {
      // Requests() holds one string per connection, with all that was sent over it, so two
      // requests on a shared connection count as one entry.
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0], "GET /a.gif HTTP/1.1\r\n" + tail + "GET /b.gif HTTP/1.1\r\n" + tail);
    } else {
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[0], "GET /a.gif HTTP/1.0\r\nConnection: Keep-Alive\r\n" + tail);
      EXPECT_EQ(requests[1], "GET /b.gif HTTP/1.0\r\nConnection: Keep-Alive\r\n" + tail);
    }
  }
}

// An update asks with the validators of the last 200: If-Modified-Since
// carries the server's Last-Modified, If-None-Match the ETag over HTTP/1.1
// only; a 200 stores the new ones.
TEST(FetchPath, UpdateSendsTheStoredValidators) {
  for (bool keep_alive : {false, true}) {
    SCOPED_TRACE(keep_alive);
    Fixture f;
    ServerScript script;
    script.reply = HttpReply(keep_alive ? "HTTP/1.1 200 OK" : "HTTP/1.0 200 OK",
                             {"Content-Length: 3", "Last-Modified: Wed, 01 Jan 2025 00:00:00 GMT", "ETag: \"n\""},
                             "new");
    ScriptedServer server({script});
    ASSERT_TRUE(server.ok());
    f.project->Options.KeepAlive = keep_alive;
    f.project->DaysUpdate = 0;
    ListAppend(f.project->Entries, std::make_unique<Entry>());
    RunContext run = f.Context(RunMode::kUpdate);
    ASSERT_TRUE(test::WriteFile(f.Local("r.gif"), "old"));
    const int32_t at = AddMapRecord(run.map, server.Address("/r.gif"), "r.gif");
    // These differ from the reply's validators, so the checks below can tell what was sent from
    // what was stored afterwards.
    MapRecord(run.map, at)->last_modified = "Tue, 02 Mar 2004 05:06:07 GMT";
    MapRecord(run.map, at)->etag = "\"o\"";
    EXPECT_TRUE(ProcessItem(run, Item(server.Address("/r.gif"), "r.gif")));
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The line breaks on both sides make this match a whole header line, with the date exactly as
    // stored.
    EXPECT_NE(requests[0].find("\r\nIf-Modified-Since: Tue, 02 Mar 2004 05:06:07 GMT\r\n"), std::string::npos)
        << requests[0];
    // The record holds the tag in both passes, so its absence over HTTP/1.0 comes from the
    // protocol and not from a missing value.
    EXPECT_EQ(requests[0].find("\r\nIf-None-Match: \"o\"\r\n") != std::string::npos, keep_alive) << requests[0];
    EXPECT_EQ(MapRecord(run.map, at)->last_modified, "Wed, 01 Jan 2025 00:00:00 GMT");
    EXPECT_EQ(MapRecord(run.map, at)->etag, "\"n\"");
  }
}

// The stamp an update keeps for a file is numbered: the number stays while
// requests for the file are built and goes once an item of the file is
// processed, so that bytes read from the file in between can be told from
// what it may hold after.
TEST(FetchPath, AStampsNumberLastsUntilAnItemOfItsFileIsProcessed) {
  Fixture f;
  ServerScript script;
  script.reply = HttpReply("HTTP/1.0 304 Not Modified", {}, "");
  ScriptedServer server({script});
  ASSERT_TRUE(server.ok());
  f.project->DaysUpdate = 0;
  ListAppend(f.project->Entries, std::make_unique<Entry>());
  RunContext run = f.Context(RunMode::kUpdate);
  ASSERT_TRUE(test::WriteFile(f.Local("r.gif"), "old"));
  std::unique_ptr<CrawlItem> item = Item(server.Address("/r.gif"), "r.gif");
  // The outputs are new on each call and dropped after it, so what StampSerial reports can only
  // come from what run keeps.
  const auto build = [&] {
    FileStamp stamp;
    HttpRequest request;
    TransferStatus status;
    EXPECT_TRUE(BuildItemRequest(run, *item, &stamp, &request, &status));
  };
  EXPECT_EQ(StampSerial(run, "r.gif"), 0u);
  build();
  const uint64_t first = StampSerial(run, "r.gif");
  EXPECT_NE(first, 0u);
  build();
  EXPECT_EQ(StampSerial(run, "r.gif"), first);
  // This is a different item object with the same local name: the number belongs to the file, not
  // to the item that built the request.
  EXPECT_TRUE(ProcessItem(run, Item(server.Address("/r.gif"), "r.gif")));
  EXPECT_EQ(StampSerial(run, "r.gif"), 0u);
  build();
  EXPECT_NE(StampSerial(run, "r.gif"), 0u);
  // The new number also differs from the first, so a caller still holding that one can't take the
  // new stamp for it.
  EXPECT_NE(StampSerial(run, "r.gif"), first);
}

// nginx with its defaults (exact dates, entity tags): an update of an
// unchanged copy is answered 304 for every resource, with keep-alive on or off.
TEST(FetchPath, UnchangedCopyIsAnswered304ByNginxDefaults) {
  test::TempDir root;
  ASSERT_TRUE(test::WriteFile(root.path + "/index.htm",
                              "<a href=\"a.htm\">a</a><img src=\"b.gif\"><link rel=stylesheet href=\"c.css\">"));
  ASSERT_TRUE(test::WriteFile(root.path + "/a.htm", "<p>a</p>"));
  ASSERT_TRUE(test::WriteFile(root.path + "/b.gif", "GIF89a"));
  ASSERT_TRUE(test::WriteFile(root.path + "/c.css", "p{}"));
  // With "exact", nginx answers a date with 304 only if it equals the file's own, so the stored
  // Last-Modified has to go back unchanged.
  test::WebServer web = test::StartWebServer(
      {test::WebSite{root.path, "if_modified_since exact;\netag on;\nkeepalive_timeout 30s;\n"}});
  if (web.kind != test::ServerKind::kNginx) GTEST_SKIP() << "nginx is needed: " << web.error;
  for (bool keep_alive : {false, true}) {
    SCOPED_TRACE(keep_alive);
    Fixture f;
    f.project->Options.KeepAlive = keep_alive;
    f.project->DaysUpdate = 0;
    auto entry = std::make_unique<Entry>();
    entry->Url = test::Url(web, 0, "/index.htm");
    entry->Enabled = 1;
    entry->MaxLevels = 3;
    entry->Images = 1;
    ListAppend(f.project->Entries, std::move(entry));
    // The server and its log serve both passes, so requests are counted as differences: before to
    // rebuilt is the rebuild, rebuilt to the end is the update.
    const std::size_t before = test::AccessLog(web).size();
    RecordingHost host;
    RunOutcome rebuild = RunDownload(*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kRebuild, &host);
    ASSERT_EQ(rebuild.end, RunEnd::kFinished);
    const std::size_t rebuilt = test::AccessLog(web).size();
    RunOutcome update = RunDownload(*f.project, f.prefs, f.temp.path + "/site.ORV", RunMode::kUpdate, &host);
    ASSERT_EQ(update.end, RunEnd::kFinished);
    EXPECT_EQ(update.processed, rebuild.processed);
    const std::vector<std::string> log = test::AccessLog(web);
    // Guards against an empty success: with no requests at all the counts would be equal and the
    // loop below would check nothing.
    ASSERT_GE(rebuilt - before, 3u);
    ASSERT_EQ(log.size() - rebuilt, rebuilt - before);
    for (std::size_t i = rebuilt; i < log.size(); ++i) EXPECT_NE(log[i].find(" 304 "), std::string::npos) << log[i];
  }
}

}  // namespace
}  // namespace orv
