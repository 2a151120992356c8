// A site built like today's documentation (stylesheets with url() and
// @import, fonts, scripts, srcset, picture, video, inline styles, a
// cache-busting query, a server page) copied by orvale-cli from nginx: every
// reference of every page and stylesheet of the copy opens offline; with
// requisites off the copy is the classic one.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crawl/verify.h"
#include "model/preferences.h"
#include "model/preferences_file.h"
#include "model/project.h"
#include "model/project_file.h"
#include "tests/support/web_server.h"

namespace orv {
namespace {

constexpr int kCliTimeoutMs = 60000;

class E2eRequisites : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = test::SourceDir() + "/tests/fixtures/requisites";
    www_ = temp_.path + "/www";
    std::string conf;
    ASSERT_TRUE(test::ReadFile(fixture_ + "/site.conf", conf));
    server_ = test::StartWebServer({{www_, conf}});
    if (server_.kind == test::ServerKind::kPython) GTEST_SKIP() << "these runs need nginx (scripts/setup.sh)";
    ASSERT_EQ(server_.kind, test::ServerKind::kNginx) << server_.error;
    ASSERT_TRUE(test::CopyTree(fixture_ + "/www", www_));
    Preferences prefs;
    SetPreferenceDefaults(prefs);
    prefs.DownloadDir = temp_.path + "/copy";
    prefs.MinDiskSpace = 0;
    prefs.MaxRetries = 1;
    prefs_path_ = temp_.path + "/prefs.cfg";
    ASSERT_TRUE(WritePreferencesFile(prefs, prefs_path_));
    project_path_ = temp_.path + "/site.ORV";
  }

  // A project of one entry for the site's start page, two levels deep,
  // every file type on but ActiveX and plug-ins.
  void WriteSiteProject(bool requisites) {
    std::unique_ptr<Project> project = NewProject();
    project->Options.Robots = false;
    project->Options.Requisites = requisites;
    // Links beyond the requisites stay as the scanner leaves them.
    project->Options.OfflineLinks = false;
    project->Options.ShortestLevels = false;
    auto entry = std::make_unique<Entry>();
    entry->Url = test::Url(server_, 0, "/index.htm");
    entry->MaxLevels = 2;
    entry->Images = entry->Audio = entry->Video = entry->Java = entry->Other = 1;
    ListAppend(project->Entries, std::move(entry));
    ASSERT_TRUE(WriteProjectFile(project_path_, *project));
  }

  test::ChildResult Cli(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {test::BuildDir() + "/orvale-cli", "--prefs", prefs_path_};
    argv.insert(argv.end(), words.begin(), words.end());
    return test::RunChild(argv, temp_.path, kCliTimeoutMs);
  }
  std::string LocalDir() const { return temp_.path + "/copy/site"; }
  std::set<std::string> CopyFiles() const {
    const std::vector<std::string> files = test::ListFiles(LocalDir());
    return {files.begin(), files.end()};
  }

  test::TempDir temp_;
  test::WebServer server_;
  std::string fixture_, www_, prefs_path_, project_path_;
};

TEST_F(E2eRequisites, EveryReferenceOfTheCopyOpensOffline) {
  WriteSiteProject(true);
  const test::ChildResult r = Cli({"rebuild", project_path_});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const CopyCheck check = VerifyCopy(LocalDir());
  for (const MissingReference& m : check.missing_references) ADD_FAILURE() << m.page << ": " << m.reference;
  EXPECT_EQ(check.online, 0);
  EXPECT_GE(check.local, 45);

  // Two versions of one stylesheet are two files; the server page is named
  // so that a browser shows it as a page; the name with a reference decoded.
  const std::set<std::string> want = {
      "main.htm", "file.bin", "index.htm", "page2.htm", "list.php.html", "guide-one.htm",
      "site.css", "site0.css", "base.css", "print.css", "favicon.ico", "hero.webp", "body.png", "photo.jpg",
      "photo-2x.jpg", "w480.jpg", "w960.jpg", "pic.avif", "pic.webp", "pic-2x.webp", "pic.png", "lazy.png",
      "blank.gif", "poster.jpg", "figure.svg", "tile.gif", "item.png", "bg.png", "icon.png", "icon-2x.png",
      "hand.png", "print.png", "f.woff2", "f.ttf", "app.js", "mod.mjs", "clip.mp4", "clip.vtt", "tune.mp3"};
  EXPECT_EQ(CopyFiles(), want);
  // Every stored file that holds no links is the served one, byte for byte.
  for (const auto& [name, served] : std::vector<std::pair<std::string, std::string>>{
           {"photo-2x.jpg", "img/photo-2x.jpg"}, {"f.woff2", "fonts/f.woff2"}, {"clip.vtt", "media/clip.vtt"}}) {
    SCOPED_TRACE(name);
    std::string a, b;
    ASSERT_TRUE(test::ReadFile(LocalDir() + "/" + name, a));
    ASSERT_TRUE(test::ReadFile(www_ + "/" + served, b));
    EXPECT_EQ(a, b);
  }
  std::string sheet;
  ASSERT_TRUE(test::ReadFile(LocalDir() + "/base.css", sheet));
  EXPECT_EQ(sheet, "@import url(site.css);\nhtml { cursor: url(hand.png), auto; }\n");

  // An update while everything is young rescans the stored pages and
  // stylesheets: their names are known again and no byte changes.
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& name : CopyFiles()) {
    if (name == "file.bin") continue;
    std::string bytes;
    ASSERT_TRUE(test::ReadFile(LocalDir() + "/" + name, bytes));
    before.emplace_back(name, bytes);
  }
  const test::ChildResult update = Cli({"update", project_path_});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_EQ(CopyFiles(), want);
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(name);
    std::string now;
    ASSERT_TRUE(test::ReadFile(LocalDir() + "/" + name, now));
    EXPECT_EQ(now, bytes);
  }
  EXPECT_EQ(VerifyCopy(LocalDir()).missing, 0);
}

// The classic copy: only the classic tags' links are followed and the copy
// of each page is byte for byte what the classic scanner writes.
TEST_F(E2eRequisites, WithRequisitesOffTheCopyIsTheClassicOne) {
  WriteSiteProject(false);
  const test::ChildResult r = Cli({"rebuild", project_path_});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CopyFiles(), (std::set<std::string>{"main.htm", "file.bin", "index.htm", "page2.htm", "guide-one.htm",
                                                "list.php", "photo.jpg", "w960.jpg", "pic.png", "blank.gif"}));
  for (const char* name : {"index.htm", "page2.htm"}) {
    SCOPED_TRACE(name);
    std::string got, want;
    ASSERT_TRUE(test::ReadFile(LocalDir() + "/" + name, got));
    ASSERT_TRUE(test::ReadFile(fixture_ + "/classic/" + name, want));
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace orv
