// The same small site served on 127.0.0.1 and on [::1] only: the two copies
// hold the same files with the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace orv::e2e {
namespace {

struct Page {
  const char* path;
  const char* body;
};

const Page kPages[] = {
    {"/index.htm", "<html><a href=\"a.htm\">a</a> <img src=\"pic.gif\"> <a href=\"sub/b.htm#x\">b</a></html>"},
    {"/a.htm", "<html><a href=\"index.htm\">home</a> <a href=\"/sub/b.htm\">b</a></html>"},
    {"/sub/b.htm", "<html><a href=\"../a.htm\">a</a> <img src=\"c.gif\"></html>"},
    {"/pic.gif", "GIF89a-pic"},
    {"/sub/c.gif", "GIF89a-c"},
};

// Copies the site from `start` into DIR/copy-NAME; the files of the copy
// (without the address map, which holds the addresses themselves).
std::vector<std::pair<std::string, std::string>> CopyFrom(const Site& site, const std::string& name,
                                                          const std::string& start) {
  const std::string project = site.temp.path + "/" + name + ".ORV";
  std::unique_ptr<Project> p = NewProject();
  p->Options.Robots = false;
  p->Options.OfflineLinks = false;  // links as the classic copy leaves them
  p->Options.ShortestLevels = false;
  auto entry = std::make_unique<Entry>();
  entry->Url = start;
  entry->MaxLevels = 5;
  entry->Images = 1;
  ListAppend(p->Entries, std::move(entry));
  EXPECT_TRUE(WriteProjectFile(project, *p));
  const test::ChildResult r = site.Cli({"rebuild", project});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(LastLine(r.out), "resources processed: 5") << r.err;
  std::vector<std::pair<std::string, std::string>> files;
  const std::string dir = site.prefs.DownloadDir + "/" + name;
  for (const std::string& file : test::ListFiles(dir)) {
    if (file == "file.bin") continue;
    std::string bytes;
    EXPECT_TRUE(test::ReadFile(dir + "/" + file, bytes));
    files.emplace_back(file, bytes);
  }
  return files;
}

TEST(E2eIpv6, CopyFromIpv6OnlyServerMatchesTheIpv4One) {
  Site site;
  const std::string www = site.temp.path + "/www";
  for (const Page& page : kPages) {
    const std::string path = www + page.path;
    const std::size_t slash = path.rfind('/');
    ASSERT_EQ(std::system(("mkdir -p '" + path.substr(0, slash) + "'").c_str()), 0);
    ASSERT_TRUE(test::WriteFile(path, page.body));
  }
  test::WebSite v4{www, ""};
  test::WebSite v6{www, ""};
  v6.ipv6 = true;
  site.server = test::StartWebServer({v4, v6});
  if (site.server.kind != test::ServerKind::kNginx) GTEST_SKIP() << "needs nginx: " << site.server.error;
  site.project_path = site.temp.path + "/unused.ORV";
  site.prefs_path = site.temp.path + "/prefs.cfg";
  SetPreferenceDefaults(site.prefs);
  site.prefs.DownloadDir = site.temp.path + "/copy";
  site.prefs.MinDiskSpace = 0;
  site.prefs.MaxRetries = 1;
  ASSERT_TRUE(site.WritePrefs());

  ASSERT_EQ(site.Address(1, "/").rfind("http://[::1]:", 0), 0u);
  const auto over_v4 = CopyFrom(site, "four", site.Address(0, "/index.htm"));
  const auto over_v6 = CopyFrom(site, "six", site.Address(1, "/index.htm"));
  ASSERT_EQ(over_v4.size(), 6u);  // five resources and main.htm
  EXPECT_EQ(over_v6, over_v4);
  // Both copies were fetched in full: five requests each.
  int requests = 0;
  for (const std::string& line : LogSince(site.server, 0)) {
    if (line.rfind("GET ", 0) == 0 && line.rfind("GET /robots.txt ", 0) != 0) ++requests;
  }
  EXPECT_EQ(requests, 10);
}

}  // namespace
}  // namespace orv::e2e
