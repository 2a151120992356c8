// Copies of sites that behave as real ones do: start pages that move to
// another host, resources redirected to a CDN, paths that differ only in
// letter case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/paths.h"
#include "crawl/download_run.h"
#include "tests/support/web_server.h"

namespace orv {
namespace {

// Two loopback sites: 0 stands for the address the user typed, 1 for the
// host its start page moved to (or a CDN).
struct TwoSites {
  test::TempDir temp;
  test::WebServer server;
  std::unique_ptr<Project> project = NewProject();
  Preferences prefs;

  bool Start(const std::string& origin_config) {
    server = test::StartWebServer({{temp.path + "/www0", origin_config}, {temp.path + "/www1", "index index.htm;"}});
    if (server.kind != test::ServerKind::kNginx) return false;
    project->Options.Robots = false;
    prefs.DownloadDir = temp.path + "/copy";
    prefs.MinDiskSpace = 0;
    prefs.MaxRetries = 1;
    return true;
  }
  bool Serve(std::size_t site, const std::string& path, const std::string& body) {
    const std::string file = temp.path + "/www" + std::to_string(site) + path;
    return EnsureDirectory(file.substr(0, file.rfind('/'))) && test::WriteFile(file, body);
  }
  std::string Address(std::size_t site, const std::string& path) const { return test::Url(server, site, path); }
  std::string Host(std::size_t site) const { return "127.0.0.1:" + std::to_string(server.ports[site]); }
  Entry& AddEntry(const std::string& url, uint8_t levels) {
    auto entry = std::make_unique<Entry>();
    entry->Url = url;
    entry->MaxLevels = levels;
    entry->Images = 1;
    ListAppend(project->Entries, std::move(entry));
    return *ListGet(project->Entries, 0);
  }
  RunContext Run(RunMode mode) {
    RunContext run{*project, prefs, temp.path + "/site.ORV", mode};
    DownloadWork(run);
    return run;
  }
  bool Copied(const std::string& name) const { return test::FileExists(temp.path + "/copy/site/" + name); }
};

// An image redirected to another host leaves the entry on its own host: the
// pages found after it are still followed.
TEST(StartRedirect, OnlyTheStartPageMovesTheEntrysHost) {
  TwoSites s;
  if (!s.Start("location = /s/img.gif { return 302 http://127.0.0.1:@PORT1@/cdn/img.gif; }")) {
    GTEST_SKIP() << "needs nginx";
  }
  ASSERT_TRUE(s.Serve(0, "/s/index.htm", "<a href=\"p2.htm\">2</a><img src=\"img.gif\">"));
  ASSERT_TRUE(s.Serve(0, "/s/p2.htm", "<a href=\"p3.htm\">3</a>"));
  ASSERT_TRUE(s.Serve(0, "/s/p3.htm", "three"));
  ASSERT_TRUE(s.Serve(1, "/cdn/img.gif", "GIF89a"));
  const Entry& entry = s.AddEntry(s.Address(0, "/s/index.htm"), 3);
  const RunContext run = s.Run(RunMode::kRebuild);
  EXPECT_EQ(run.ResourcesProcessed, 4);
  EXPECT_TRUE(s.Copied("img.gif"));
  EXPECT_TRUE(s.Copied("p3.htm"));
  EXPECT_EQ(entry.EffectiveHost, "");
  EXPECT_EQ(entry.EffectiveStart, "");
}

// A start page that moves to another host: its links are followed by the
// final address's host and directory ("Recurse Directories"), and an update
// in which the start page is young finds that address in the map.
TEST(StartRedirect, HostAndDirectoryOfTheFinalAddressInRebuildAndUpdate) {
  TwoSites s;
  if (!s.Start("location = /docs/ { return 302 http://127.0.0.1:@PORT1@/docs/; }")) GTEST_SKIP() << "needs nginx";
  ASSERT_TRUE(s.Serve(1, "/docs/index.htm", "<a href=\"a.htm\">in</a> <a href=\"/other/b.htm\">out</a>"));
  ASSERT_TRUE(s.Serve(1, "/docs/a.htm", "<a href=\"c.htm\">c</a>"));
  ASSERT_TRUE(s.Serve(1, "/docs/c.htm", "c"));
  ASSERT_TRUE(s.Serve(1, "/other/b.htm", "b"));
  Entry& entry = s.AddEntry(s.Address(0, "/docs/"), 3);
  entry.SameDir = 1;
  const std::string final_address = s.Address(1, "/docs/");
  {
    const RunContext run = s.Run(RunMode::kRebuild);
    EXPECT_EQ(run.ResourcesProcessed, 3);
    EXPECT_TRUE(s.Copied("a.htm"));
    EXPECT_TRUE(s.Copied("c.htm"));
    EXPECT_FALSE(s.Copied("b.htm"));
    EXPECT_EQ(entry.EffectiveHost, s.Host(1));
    EXPECT_EQ(entry.EffectiveStart, final_address);
  }
  // Everything is younger than DaysUpdate: nothing is fetched, and every
  // page of the new host is still reached and counted.
  s.project->DaysUpdate = 10;
  const RunContext run = s.Run(RunMode::kUpdate);
  EXPECT_EQ(run.mode, RunMode::kUpdate);
  EXPECT_EQ(run.ResourcesProcessed, 3);
  EXPECT_EQ(entry.EffectiveHost, s.Host(1));
  EXPECT_EQ(entry.EffectiveStart, final_address);
  EXPECT_FALSE(s.Copied("b.htm"));
}

// A case-sensitive server's "Guide.htm" and "guide.htm" are two pages: each
// gets its own file, under names that differ in more than letter case.
TEST(CaseSensitiveServer, PathsThatDifferInCaseAreTwoResources) {
  TwoSites s;
  if (!s.Start("")) GTEST_SKIP() << "needs nginx";
  ASSERT_TRUE(s.Serve(0, "/index.htm", "<a href=\"Guide.htm\">G</a> <a href=\"guide.htm\">g</a>"));
  ASSERT_TRUE(s.Serve(0, "/Guide.htm", "upper"));
  ASSERT_TRUE(s.Serve(0, "/guide.htm", "lower"));
  s.AddEntry(s.Address(0, "/index.htm"), 2);
  for (RunMode mode : {RunMode::kRebuild, RunMode::kUpdate}) {
    SCOPED_TRACE(static_cast<int>(mode));
    s.project->DaysUpdate = 0;  // the update fetches again, under the names it has
    const RunContext run = s.Run(mode);
    EXPECT_EQ(run.ResourcesProcessed, 3);
    std::string index, upper, lower;
    ASSERT_TRUE(test::ReadFile(s.temp.path + "/copy/site/index.htm", index));
    ASSERT_TRUE(test::ReadFile(s.temp.path + "/copy/site/Guide.htm", upper));
    ASSERT_TRUE(test::ReadFile(s.temp.path + "/copy/site/guide0.htm", lower));
    EXPECT_EQ(index, "<a href=\"Guide.htm\">G</a> <a href=\"guide0.htm\">g</a>");
    EXPECT_EQ(upper, "upper");
    EXPECT_EQ(lower, "lower");
  }
}

// main.htm declares UTF-8: descriptions of older projects, written in
// Windows-1252, are converted, and control bytes do not reach the page.
TEST(IndexPage, DescriptionsAreWrittenAsUtf8) {
  test::TempDir temp;
  std::unique_ptr<Project> project = NewProject();
  Preferences prefs;
  prefs.DownloadDir = temp.path;
  for (const char* description : {"Caf\xe9 \x93new\x94\x07", "Caf\xc3\xa9 \xe2\x82\xac", ""}) {
    auto entry = std::make_unique<Entry>();
    entry->Url = "http://h/" + std::to_string(ListCount(project->Entries)) + ".htm";
    entry->Description = description;
    ListAppend(project->Entries, std::move(entry));
  }
  RunContext run{*project, prefs, temp.path + "/site.ORV", RunMode::kRebuild};
  ASSERT_EQ(GetLocalBaseDir(*project, prefs, run.project_path).status, LocalDirStatus::kOk);
  SeedEntries(run);
  std::string index;
  ASSERT_TRUE(test::ReadFile(temp.path + "/site/main.htm", index));
  EXPECT_NE(index.find("<li><a href=\"0.htm\">Caf\xc3\xa9 \xe2\x80\x9cnew\xe2\x80\x9d?</a></li>\n"), std::string::npos)
      << index;
  EXPECT_NE(index.find("<li><a href=\"1.htm\">Caf\xc3\xa9 \xe2\x82\xac</a></li>\n"), std::string::npos) << index;
  EXPECT_NE(index.find("<li><a href=\"2.htm\">2.htm</a></li>\n"), std::string::npos) << index;
}

}  // namespace
}  // namespace orv
