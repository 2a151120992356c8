// Real crawls of a generated site with offline links: a tree of pages with
// images and query links, a long chain with a shortcut into it, links to
// resources that fail, to another host, network-path and colon-path links,
// a stylesheet and a case-sensitive pair. Every copy leaves no reference
// missing, and one more level never gives less.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/paths.h"
#include "crawl/download_run.h"
#include "crawl/verify.h"
#include "tests/support/web_server.h"

namespace orv {
namespace {

constexpr int kTreePages = 150;  // four children each: levels 1 to 5
constexpr int kChain = 12;

struct GeneratedSite {
  test::TempDir temp;
  test::WebServer server;
  Preferences prefs;

  bool Start() {
    server = test::StartWebServer({{temp.path + "/www", "index index.htm;"}});
    if (server.kind != test::ServerKind::kNginx) return false;
    prefs.DownloadDir = temp.path + "/copy";
    prefs.MinDiskSpace = 0;
    prefs.MaxRetries = 1;
    return Generate();
  }
  bool Serve(const std::string& path, const std::string& body) {
    const std::string file = temp.path + "/www" + path;
    return EnsureDirectory(file.substr(0, file.rfind('/'))) && test::WriteFile(file, body);
  }
  std::string Tree(int i) const { return i == 0 ? "index.htm" : "t" + std::to_string(i) + ".htm"; }

  bool Generate() {
    const std::string self = "127.0.0.1:" + std::to_string(server.ports[0]);
    bool ok = true;
    for (int i = 0; i < kTreePages; ++i) {
      std::string body = "<html><head><title>" + Tree(i) + "</title>";
      if (i == 0) body += "<link rel=\"stylesheet\" href=\"style.css\">";
      body += "</head><body>\n<a href=\"index.htm\">home</a>\n";
      if (i > 0) body += "<a href=\"" + Tree((i - 1) / 4) + "\">up</a>\n";
      for (int k = 4 * i + 1; k <= 4 * i + 4 && k < kTreePages; ++k) body += "<a href=\"" + Tree(k) + "\">child</a>\n";
      body += "<img src=\"img/i" + std::to_string(i % 7) + ".gif\">\n";
      body += "<a href=\"index.htm?from=" + std::to_string(i) + "\">query</a>\n";
      if (i % 9 == 0) body += "<a href=\"missing.htm#x\">404</a> <img src=\"img/none.gif\">\n";
      if (i == 5) body += "<a href=\"c9.htm\">into the chain</a>\n";
      if (i == 0) {
        body += "<a href=\"c1.htm\">chain</a> <a href=\"Guide.htm\">G</a> <a href=\"guide.htm\">g</a>\n"
                "<a href=\"http://other.test/x.htm\">other</a> <a href=\"//other.test/y.htm\">other</a>\n"
                "<a href=\"//" + self + "/t2.htm\">network path</a>\n"
                "<a href=\"wiki/File:a.png\">colon</a> <a href=\"/wiki/Talk:Gone\">colon 404</a>\n";
      }
      ok = ok && Serve("/" + Tree(i), body + "</body></html>\n");
    }
    for (int k = 1; k <= kChain; ++k) {
      std::string body = "<p>chain " + std::to_string(k) + "</p><img src=\"img/c.gif\">";
      if (k < kChain) body += "<a href=\"c" + std::to_string(k + 1) + ".htm\">next</a>";
      ok = ok && Serve("/c" + std::to_string(k) + ".htm", body);
    }
    for (int k = 0; k < 7; ++k) ok = ok && Serve("/img/i" + std::to_string(k) + ".gif", "GIF89a" + std::to_string(k));
    ok = ok && Serve("/img/c.gif", "GIF89a") && Serve("/img/bg.gif", "GIF89a") &&
         Serve("/wiki/File:a.png", "PNG") && Serve("/Guide.htm", "<a href=\"index.htm\">upper</a>") &&
         Serve("/guide.htm", "<a href=\"index.htm\">lower</a>") &&
         Serve("/style.css", "body{background:url(img/bg.gif)} p{background:url('img/nobg.gif')}");
    return ok;
  }

  // One project per level count, each with its own copy.
  struct Copy {
    std::string dir;
    RunReport report;
  };
  Copy Run(uint8_t levels, RunMode mode = RunMode::kRebuild, int32_t days_update = 10) {
    std::unique_ptr<Project> project = NewProject();
    project->Options.Robots = false;
    project->DaysUpdate = days_update;
    auto entry = std::make_unique<Entry>();
    entry->Url = test::Url(server, 0, "/index.htm");
    entry->MaxLevels = levels;
    entry->Images = 1;
    ListAppend(project->Entries, std::move(entry));
    const std::string name = "levels" + std::to_string(levels);
    RunContext run{*project, prefs, temp.path + "/" + name + ".ORV", mode};
    DownloadWork(run);
    return Copy{temp.path + "/copy/" + name, run.report};
  }
};

// The copy's pages and, for each, the references that open a file of the
// copy (the generated pages quote every value with '"').
std::map<std::string, std::set<std::string>> WorkingLinks(const std::string& dir) {
  std::map<std::string, std::set<std::string>> pages;
  for (const std::string& name : test::ListFiles(dir)) {
    std::set<std::string>& links = pages[name];
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".htm") != 0) continue;
    std::string text;
    if (!test::ReadFile(JoinPath(dir, name), text)) continue;
    for (std::size_t at = text.find("=\""); at != std::string::npos; at = text.find("=\"", at + 2)) {
      const bool link_value = (at >= 4 && text.compare(at - 4, 4, "href") == 0) ||
                              (at >= 3 && text.compare(at - 3, 3, "src") == 0);
      const std::size_t close = text.find('"', at + 2);
      if (!link_value || close == std::string::npos) continue;
      std::string link = text.substr(at + 2, close - at - 2);
      link = link.substr(0, link.find('#'));
      if (!link.empty() && link.find(':') == std::string::npos && test::FileExists(JoinPath(dir, link))) {
        links.insert(link);
      }
    }
  }
  return pages;
}

TEST(OfflineCopy, NothingMissingAndOneMoreLevelNeverGivesLess) {
  GeneratedSite site;
  if (!site.Start()) GTEST_SKIP() << "needs nginx";
  std::map<std::string, std::set<std::string>> previous;
  for (uint8_t levels = 2; levels <= 6; ++levels) {
    SCOPED_TRACE("levels " + std::to_string(levels));
    const GeneratedSite::Copy copy = site.Run(levels);
    const CopyCheck check = VerifyCopy(copy.dir);
    EXPECT_TRUE(check.read);
    EXPECT_EQ(check.missing, 0);
    for (const MissingReference& missing : check.missing_references) ADD_FAILURE() << missing.page << ": " << missing.reference;
    EXPECT_TRUE(copy.report.integrity.checked);
    EXPECT_EQ(copy.report.integrity.missing, 0);
    EXPECT_GT(copy.report.integrity.online, 0);
    EXPECT_GE(copy.report.failed_http, 3);  // missing.htm, none.gif, nobg.gif and more
    // Written as a local name before its fetch failed: now its address.
    std::string index;
    ASSERT_TRUE(test::ReadFile(JoinPath(copy.dir, "index.htm"), index));
    EXPECT_NE(index.find("href=\"" + test::Url(site.server, 0, "/missing.htm") + "#x\""), std::string::npos);
    EXPECT_NE(index.find("href=\"File_a.png\""), std::string::npos);
    EXPECT_NE(index.find("href=\"" + test::Url(site.server, 0, "/wiki/Talk:Gone") + "\""), std::string::npos);
    EXPECT_NE(index.find("href=\"http://other.test/y.htm\""), std::string::npos);

    const auto pages = WorkingLinks(copy.dir);
    for (const auto& [page, links] : previous) {
      const auto now = pages.find(page);
      if (now == pages.end()) {
        ADD_FAILURE() << page << " is gone";
        continue;
      }
      for (const std::string& link : links) {
        EXPECT_EQ(now->second.count(link), 1u) << page << " no longer opens " << link;
      }
    }
    EXPECT_GE(pages.size(), previous.size());
    previous = pages;
  }
  // Six levels hold the whole tree, and the chain down to c11 through the
  // shortcut (c9 at level 4).
  EXPECT_EQ(previous.count("t149.htm"), 1u);
  EXPECT_EQ(previous.count("c11.htm"), 1u);
}

// An update whose fetch of a resource fails keeps the file an earlier run
// stored: the links to it still open it, and the report lists the failure.
TEST(OfflineCopy, AFailedFetchInAnUpdateKeepsTheEarlierFile) {
  GeneratedSite site;
  if (!site.Start()) GTEST_SKIP() << "needs nginx";
  const GeneratedSite::Copy first = site.Run(3);
  ASSERT_EQ(VerifyCopy(first.dir).missing, 0);
  ASSERT_TRUE(test::FileExists(JoinPath(first.dir, "i1.gif")));
  test::RemoveTree(site.temp.path + "/www/img/i1.gif");

  const GeneratedSite::Copy update = site.Run(3, RunMode::kUpdate, 0);
  EXPECT_EQ(VerifyCopy(update.dir).missing, 0);
  EXPECT_EQ(update.report.integrity.missing, 0);
  bool listed = false;
  for (const FailedResource& failure : update.report.failures) listed = listed || failure.local_name == "i1.gif";
  EXPECT_TRUE(listed);
  EXPECT_TRUE(test::FileExists(JoinPath(update.dir, "i1.gif")));
  std::string page;
  ASSERT_TRUE(test::ReadFile(JoinPath(update.dir, "t1.htm"), page));
  EXPECT_NE(page.find("<img src=\"i1.gif\">"), std::string::npos) << page;
}

}  // namespace
}  // namespace orv
