// A whole run against a site with a robots.txt: what it refuses is not
// fetched (its links stay as they were), it is counted in the report, and
// check-link gives the same answer.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace orv::e2e {
namespace {

// Writes a one-entry project with the caller's robots setting. The shared WriteProject can't serve
// here because it fixes Options.Robots to false. Images is on so that the .gif files come within
// the entry's reach and only robots.txt can keep them out.
bool WriteRobotsProject(const std::string& path, const std::string& start, bool robots) {
  std::unique_ptr<Project> project = NewProject();
  project->Options.Robots = robots;
  project->Options.OfflineLinks = false;  // links as the classic copy leaves them
  project->Options.ShortestLevels = false;
  auto entry = std::make_unique<Entry>();
  entry->Url = start;
  entry->MaxLevels = 10;
  entry->Images = 1;
  ListAppend(project->Entries, std::move(entry));
  return WriteProjectFile(path, *project);
}

// The length test keeps size() - 4 from wrapping on short names; a bare ".gif" doesn't count. The
// match is case-sensitive.
bool IsGif(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0; }

TEST(E2eRobots, RefusedResourcesAreSkippedAndCounted) {
  Site site;
  if (!site.Start()) GTEST_SKIP() << site.skipped;
  // Written after Start(), which creates the served tree. The OtherBot group refuses everything,
  // so obeying the wrong group would leave the copy short of pages.
  ASSERT_TRUE(test::WriteFile(site.www + "/main/robots.txt",
                              "# no pictures for crawlers\nUser-agent: *\nDisallow: /*.gif$\n\n"
                              "User-agent: OtherBot\nDisallow: /\n"));
  ASSERT_TRUE(WriteRobotsProject(site.project_path, site.Address(0, "/index.htm"), true));
  const test::ChildResult r = site.Cli({"rebuild", site.project_path});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // MainSiteFiles gives 53 names, 14 of them .gif, which leaves 39 expected in the copy.
  std::set<std::string> want;
  std::size_t gifs = 0;
  for (const std::string& name : MainSiteFiles(site)) {
    if (IsGif(name)) {
      ++gifs;
    } else {
      want.insert(name);
    }
  }
  const std::vector<std::string> got = test::ListFiles(site.LocalDir());
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  EXPECT_NE(r.out.find("skipped (robots.txt): " + std::to_string(gifs) + "\n"), std::string::npos) << r.out;
  // main.htm and file.bin are in the copy but aren't counted as resources: 39 - 2 = 37.
  EXPECT_EQ(LastLine(r.out), "resources processed: " + std::to_string(want.size() - 2));

  // The log is read before check-link runs below, so its requests can't disturb the count of one.
  int robots_requests = 0;
  for (const std::string& line : LogSince(site.server, 0)) {
    if (line.rfind("GET /robots.txt ", 0) == 0) ++robots_requests;
    // The trailing space ties the match to the end of the requested path.
    EXPECT_EQ(line.find(".gif "), std::string::npos) << line;
  }
  EXPECT_EQ(robots_requests, 1);

  const std::string host = "127.0.0.1:" + std::to_string(site.server.ports[0]);
  const test::ChildResult asked = site.Cli({"check-link", site.project_path, "1", "logo.gif"});
  EXPECT_EQ(asked.exit_code, 0) << asked.err;
  EXPECT_NE(asked.out.find("follow: no (robots.txt of " + host + ")\n"), std::string::npos) << asked.out;
  // Same link and project as above; only --offline differs, and it turns the answer to yes.
  const test::ChildResult offline = site.Cli({"check-link", site.project_path, "1", "logo.gif", "--offline"});
  EXPECT_NE(offline.out.find("follow: yes\n"), std::string::npos) << offline.out;
}

// With robots off the copy is the classic one: no robots.txt is asked for.
TEST(E2eRobots, OffAsksForNoRobotsTxt) {
  Site site;
  if (!site.Start()) GTEST_SKIP() << site.skipped;
  // Refuses the whole site, so a run that obeyed it couldn't produce the full file set expected
  // below.
  ASSERT_TRUE(test::WriteFile(site.www + "/main/robots.txt", "User-agent: *\nDisallow: /\n"));
  ASSERT_TRUE(WriteRobotsProject(site.project_path, site.Address(0, "/index.htm"), false));
  const test::ChildResult r = site.Cli({"rebuild", site.project_path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::set<std::string> want = MainSiteFiles(site);
  const std::vector<std::string> got = test::ListFiles(site.LocalDir());
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;
  for (const std::string& line : LogSince(site.server, 0)) EXPECT_EQ(line.find("robots.txt"), std::string::npos);
}

}  // namespace
}  // namespace orv::e2e
