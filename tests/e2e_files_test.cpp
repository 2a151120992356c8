// End-to-end runs of orvale-cli against a small site, with the copy on a
// small tmpfs of its own: planted FIFOs, devices and links, two runs at once,
// runs killed at the worst moments, a full disk, a read-only copy.
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/e2e_support.h"

namespace orv::e2e {
namespace {

constexpr int kWaitMs = 10000;

// The site: the start page links every other page; "s.gif" trickles. (An
// entry follows pages and pictures only, so the large files are pictures.)
const char kServerConfig[] = "    index index.htm;\n    location = /s.gif { limit_rate 8k; }\n";
const std::string kSlowBody(24000, 's');

std::string LongName() { return std::string(251, 'n') + ".htm"; }

class E2eFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "these runs mount a small tmpfs, which needs root";
    www = temp.path + "/www";
    copy_root = temp.path + "/copy";
    ASSERT_EQ(::mkdir(www.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(copy_root.c_str(), 0755), 0);
    if (::mount("tmpfs", copy_root.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here: " << FileErrorText(errno);
    }
    mounted = true;
    std::string links;
    for (const std::string& name : {std::string("a.htm"), std::string("b.htm"), LongName()}) {
      links += "<a href=\"" + name + "\">" + name + "</a>\n";
    }
    pages["index.htm"] = "<html><body>\n" + links + "<img src=\"pic.gif\"></body></html>\n";
    pages["a.htm"] = "<html><a href=\"index.htm\">home</a> <a href=\"b.htm\">b</a></html>\n";
    pages["b.htm"] = "<html><a href=\"a.htm\">a</a></html>\n";
    pages[LongName()] = "<html>a long name</html>\n";
    pages["pic.gif"] = std::string(3000, 'g');
    for (const auto& [name, bytes] : pages) ASSERT_TRUE(test::WriteFile(www + "/" + name, bytes));
    server = test::StartWebServer({{www, kServerConfig}});
    if (server.kind != test::ServerKind::kNginx) GTEST_SKIP() << "these runs need nginx: " << server.error;
    project_path = temp.path + "/site.ORV";
    prefs_path = temp.path + "/prefs.cfg";
    SetPreferenceDefaults(prefs);
    prefs.DownloadDir = copy_root;
    prefs.MinDiskSpace = 0;
    prefs.MaxRetries = 1;
    ASSERT_TRUE(WritePreferencesFile(prefs, prefs_path));
    ASSERT_TRUE(WriteProject(project_path, {{Address("/index.htm"), 5, 1, ""}}));
  }
  void TearDown() override {
    if (mounted) ::umount2(copy_root.c_str(), MNT_DETACH);
  }

  std::string Address(const std::string& path) const { return test::Url(server, 0, path); }
  std::string LocalDir() const { return copy_root + "/site"; }
  std::string Local(const std::string& name) const { return LocalDir() + "/" + name; }
  std::vector<std::string> Argv(const std::string& command) const {
    return {test::BuildDir() + "/orvale-cli", "--prefs", prefs_path, command, project_path};
  }
  test::ChildResult Run(const std::string& command) const {
    return test::RunChild(Argv(command), temp.path, kCliTimeoutMs);
  }
  std::string Slurp(const std::string& path) const {
    std::string bytes;
    test::ReadFile(path, bytes);
    return bytes;
  }
  // Every name in the copy, whatever it is.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    std::vector<std::string> list;
    ListDirectory(LocalDir(), &list);
    names.insert(list.begin(), list.end());
    return names;
  }
  // Waits (bounded) until `seen` holds for the copy's names.
  template <typename Pred>
  bool WaitFor(Pred seen) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < until) {
      if (seen(Names())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  static bool HasScratch(const std::set<std::string>& names) {
    for (const std::string& n : names) {
      if (IsScratchName(n)) return true;
    }
    return false;
  }
  // The copy is whole: every served page and picture is there, the pages
  // with their links pointing at local files, and nothing of a run's own is
  // left but the map, the index and the lock.
  void ExpectWholeCopy(const std::set<std::string>& more = {}) const {
    std::set<std::string> want = {"main.htm", "file.bin", ".orvale.lock", "index.htm", "a.htm",
                                  "b.htm",    "pic.gif",  LongName()};
    want.insert(more.begin(), more.end());
    EXPECT_EQ(Names(), want);
    EXPECT_TRUE(Slurp(Local("pic.gif")) == pages.at("pic.gif"));
    EXPECT_EQ(Slurp(Local(LongName())), pages.at(LongName()));
    EXPECT_EQ(Slurp(Local("b.htm")), pages.at("b.htm"));
    const std::string index = Slurp(Local("index.htm"));
    EXPECT_EQ(index, pages.at("index.htm")) << "links of one flat copy keep their names";
  }

  test::TempDir temp;
  std::string www, copy_root, project_path, prefs_path;
  bool mounted = false;
  std::map<std::string, std::string> pages;
  test::WebServer server;
  Preferences prefs;
};

TEST_F(E2eFiles, ALongestLocalNameIsStored) {
  const test::ChildResult r = Run("rebuild");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectWholeCopy();
}

TEST_F(E2eFiles, PlantedFilesChangeNothingOutsideTheCopyAndTheRunEnds) {
  enum class Plant { kFifo, kDevice, kLinkOut, kLinkZero };
  struct Case {
    const char* name;
    Plant plant;
  };
  const Case cases[] = {{"file.bin", Plant::kFifo},  {"file.bin", Plant::kLinkOut}, {"main.htm", Plant::kFifo},
                        {"main.htm", Plant::kLinkOut}, {"a.htm", Plant::kFifo},     {"a.htm", Plant::kDevice},
                        {"a.htm", Plant::kLinkOut},  {"a.htm", Plant::kLinkZero},  {"LINKS.TMP", Plant::kFifo},
                        {"LINKS.TMP", Plant::kLinkOut}};
  const std::string outside = temp.path + "/outside.htm";
  const std::string outside_bytes = "<a href=\"secret.htm\">outside</a>";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " planted as kind " + std::to_string(static_cast<int>(c.plant)));
    ASSERT_TRUE(test::WriteFile(outside, outside_bytes));
    ASSERT_EQ(Run("rebuild").exit_code, 0);
    const std::string at = Local(c.name);
    ::unlink(at.c_str());
    switch (c.plant) {
      case Plant::kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); break;
      case Plant::kDevice: ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0); break;
      case Plant::kLinkOut: ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0); break;
      case Plant::kLinkZero: ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0); break;
    }
    for (const char* command : {"update", "rebuild"}) {
      SCOPED_TRACE(command);
      const test::ChildResult r = Run(command);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err.find("secret"), std::string::npos);
      EXPECT_EQ(Slurp(outside), outside_bytes);
      ExpectWholeCopy();
    }
  }
}

TEST_F(E2eFiles, TwoRunsAtOnceLeaveOneCopyAndOneRefusal) {
  ASSERT_TRUE(test::WriteFile(www + "/s.gif", kSlowBody));
  pages["index.htm"] += "<a href=\"s.gif\">slow</a>\n";
  ASSERT_TRUE(test::WriteFile(www + "/index.htm", pages["index.htm"]));
  test::Child first = test::StartChild(Argv("rebuild"), temp.path);
  ASSERT_TRUE(WaitFor(HasScratch)) << "the first run never began its slow body";
  // Its own folder for the captured output: the first run's goes to temp.path.
  const std::string elsewhere = temp.path + "/second";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  const test::ChildResult second = test::RunChild(Argv("rebuild"), elsewhere, kCliTimeoutMs);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("Another run is copying into '" + LocalDir() + "'"), std::string::npos) << second.err;
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
  ASSERT_EQ(test::WaitChild(first, kCliTimeoutMs), 0);
  EXPECT_TRUE(Slurp(Local("s.gif")) == kSlowBody);
  ExpectWholeCopy({"s.gif"});
}

TEST_F(E2eFiles, AfterKillNineTheNextRunLeavesNoDebrisAndEveryPageWhole) {
  // A body cut off mid-way: its temporary stays behind.
  ASSERT_TRUE(test::WriteFile(www + "/s.gif", kSlowBody));
  std::string index = pages["index.htm"] + "<a href=\"s.gif\">slow</a>\n";
  ASSERT_TRUE(test::WriteFile(www + "/index.htm", index));
  test::Child body = test::StartChild(Argv("rebuild"), temp.path);
  // The start page is in place and scanned: the temporary now is the slow body's.
  ASSERT_TRUE(WaitFor([](const std::set<std::string>& names) {
    return HasScratch(names) && names.count("index.htm") != 0 && names.count("LINKS.TMP") == 0 &&
           names.count(".orvale.links") == 0;
  }));
  ::kill(body.pid, SIGKILL);
  test::WaitChild(body, kWaitMs);
  EXPECT_TRUE(HasScratch(Names()));

  // A page caught in its rewrite: a large page, killed while its body and
  // its rewritten copy are both temporaries. The earlier page stays whole.
  std::string big = "<html>";
  while (big.size() < 800000) big += "<a href=\"a.htm\">a</a> <img src=\"pic.gif\">\n";
  ASSERT_TRUE(test::WriteFile(www + "/index.htm", pages["index.htm"] + big));
  test::Child rewrite = test::StartChild(Argv("rebuild"), temp.path);
  ASSERT_TRUE(WaitFor([](const std::set<std::string>& names) {
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsScratchName(n); }) >= 2;
  }));
  ::kill(rewrite.pid, SIGKILL);
  test::WaitChild(rewrite, kWaitMs);
  EXPECT_EQ(Names().count("LINKS.TMP"), 0u);
  EXPECT_EQ(Slurp(Local("index.htm")), index);

  ASSERT_TRUE(test::WriteFile(www + "/index.htm", pages["index.htm"]));
  const test::ChildResult r = Run("update");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectWholeCopy();
}

TEST_F(E2eFiles, ADiskThatFillsMidBodyStopsTheRunWithItsReason) {
  ASSERT_TRUE(test::WriteFile(www + "/huge.gif", std::string(6 << 20, 'h')));
  // Links are taken last first: the huge file comes before the other pages.
  ASSERT_TRUE(test::WriteFile(www + "/index.htm", pages["index.htm"] + "<a href=\"huge.gif\">huge</a>\n"));
  const test::ChildResult r = Run("rebuild");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(Local("huge.gif") + ": No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(Names().count("a.htm"), 0u) << "the run went on after the disk was full";
  EXPECT_FALSE(HasScratch(Names()));
}

TEST_F(E2eFiles, ARunThatCanStoreNothingSaysWhereAndWhy) {
  ASSERT_EQ(Run("rebuild").exit_code, 0);
  // The map cannot replace a directory standing under its name.
  ASSERT_EQ(::unlink(Local("file.bin").c_str()), 0);
  ASSERT_EQ(::mkdir(Local("file.bin").c_str(), 0755), 0);
  test::ChildResult r = Run("rebuild");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(Local("file.bin") + ": Is a directory"), std::string::npos) << r.err;
  ASSERT_EQ(::rmdir(Local("file.bin").c_str()), 0);

  // Too little free space: the stop names the directory, the space and the minimum.
  prefs.MinDiskSpace = 60000;
  ASSERT_TRUE(WritePreferencesFile(prefs, prefs_path));
  r = Run("rebuild");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("the free space in '" + LocalDir() + "' is "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("less than the minimum of 60000 MB"), std::string::npos) << r.err;
  prefs.MinDiskSpace = 0;
  ASSERT_TRUE(WritePreferencesFile(prefs, prefs_path));

  // A copy that takes no file at all.
  const std::string before = Slurp(Local("index.htm"));
  ASSERT_EQ(::mount(nullptr, copy_root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=4m"), 0);
  r = Run("rebuild");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(LocalDir() + "/.orvale.lock: Read-only file system"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(Local("index.htm")), before);
}

}  // namespace
}  // namespace orv::e2e
