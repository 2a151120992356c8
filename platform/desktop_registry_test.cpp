/*
 * Checks the lookup of the http handler and the place of the config directory. The parsing tests
 * run over tables of strings and touch no files. The others use a fixture that points each
 * directory variable into a temporary tree, so the settings of the machine cannot decide the
 * outcome. Inside those tests files and variables pile up from step to step, so the order of the
 * writes is part of what is checked.
 */
#include "platform/desktop_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "platform/user_dirs.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

TEST(DesktopRegistry, ExecLineBecomesATemplate) {
  struct Case {
    const char* exec;
    const char* want;
  };
  // Dropped codes leave their blanks behind: "app %i %c %k %u" has four blanks, and all four stand
  // before "%1".
  const Case cases[] = {
      {"firefox %u", "firefox %1"},
      {"/usr/bin/browser --new-window %U", "/usr/bin/browser --new-window %1"},
      {"\"/opt/Web Browser/web\" %f", "\"/opt/Web Browser/web\" %1"},
      {"viewer %F --flag", "viewer %1 --flag"},
      {"app %i %c %k %u", "app    %1"},  // other field codes are dropped
      {"app --rate=50%% %u", "app --rate=50% %1"},
      {"app", "app %1"},                 // no address code: the address goes last
      {"app %", "app %1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // All cases share one EXPECT line; the trace tells in a failure message which one it was.
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(ExecToCommandTemplate(c.exec), c.want);
  }
}

TEST(DesktopRegistry, ExecIsTakenFromTheDesktopEntryGroupOnly) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // In the escapes case C++ reads its own backslashes first: the entry holds a\sb and \\x, which
  // unescape to "a b" and \x.
  const Case cases[] = {
      {"plain", "[Desktop Entry]\nName=B\nExec=browser %u\n", "browser %u"},
      {"crlf and blanks", "[Desktop Entry]\r\nExec = browser %u\r\n", "browser %u"},
      {"other group first", "[Desktop Action new]\nExec=wrong\n[Desktop Entry]\nExec=right %u\n", "right %u"},
      {"escapes", "[Desktop Entry]\nExec=a\\sb \\\\x %u\n", "a b \\x %u"},
      {"comment", "# Exec=no\n[Desktop Entry]\n#Exec=no\nExec=yes\n", "yes"},
      {"localised key is another key", "[Desktop Entry]\nExec[de]=nein\n", ""},
      {"none", "[Desktop Entry]\nName=x\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DesktopEntryExec(c.text), c.want);
  }
}

// A private XDG tree: every directory variable points inside it.
class DesktopTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orv-xdg-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so root_ can only be taken from the string after the
    // call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* d : {"config", "etc", "data/applications", "sys/applications", "home", "bin"}) {
      fs::create_directories(root_ / d);
    }
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "etc").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "sys").c_str(), 1);
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  // The variables are not put back; the next SetUp sets them again.
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  void Desktop(const std::string& rel, const std::string& exec) {
    Write(rel, "[Desktop Entry]\nType=Application\nExec=" + exec + "\n");
  }
  // Two decoys surround the wanted key: the same key in another group and another key in the right
  // group. A scan that ignored the groups would return added.desktop.
  static std::string Defaults(const std::string& ids) {
    return "[Added Associations]\nx-scheme-handler/http=added.desktop;\n"
           "[Default Applications]\ntext/html=html.desktop\nx-scheme-handler/http=" + ids + "\n";
  }
  fs::path root_;
};

TEST_F(DesktopTree, TheDefaultHandlerComesFromTheFirstListThatNamesAnExistingEntry) {
  Desktop("sys/applications/system.desktop", "system-browser %u");
  Desktop("data/applications/user.desktop", "\"/opt/User Browser/ub\" --new %U");
  // Gives the decoy of Defaults a real entry, so that picking it by mistake would show instead of
  // being passed over.
  Desktop("sys/applications/added.desktop", "added %u");
  std::string out;

  // Nothing registered and no xdg-open: nothing found.
  EXPECT_FALSE(DesktopHttpCommandTemplate(out));
  EXPECT_EQ(out, "");

  // Lists are added from the lowest precedence up and stay on disk, so each new answer shows that
  // the later list outranks the earlier ones.
  Write("sys/applications/mimeapps.list", Defaults("system.desktop;"));
  EXPECT_TRUE(DesktopHttpCommandTemplate(out));
  EXPECT_EQ(out, "system-browser %1");

  // The user's data list comes before the system's.
  Write("data/applications/mimeapps.list", Defaults("user.desktop"));
  EXPECT_EQ(DesktopDefaultHandler("x-scheme-handler/http"), "user.desktop");
  EXPECT_TRUE(DesktopHttpCommandTemplate(out));
  EXPECT_EQ(out, "\"/opt/User Browser/ub\" --new %1");

  // The config directories come before the data directories; a missing entry
  // is passed over for the next id of the same list.
  Write("etc/mimeapps.list", Defaults("gone.desktop;system.desktop;"));
  EXPECT_EQ(DesktopDefaultHandler("x-scheme-handler/http"), "system.desktop");
  Write("config/mimeapps.list", Defaults("gone.desktop;"));
  // The config list names no existing entry, so the search falls through to the list in etc.
  EXPECT_EQ(DesktopDefaultHandler("x-scheme-handler/http"), "system.desktop");
  Write("config/mimeapps.list", Defaults("user.desktop;system.desktop"));
  EXPECT_EQ(DesktopDefaultHandler("x-scheme-handler/http"), "user.desktop");

  // The current desktop's own list comes before the common one of the same directory.
  Write("config/kde-mimeapps.list", Defaults("system.desktop"));
  ::setenv("XDG_CURRENT_DESKTOP", "X-Cinnamon:KDE", 1);
  // Gives the names "x-cinnamon" and "kde"; the first has no list here, so kde-mimeapps.list
  // decides.
  EXPECT_EQ(DesktopDefaultHandler("x-scheme-handler/http"), "system.desktop");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  EXPECT_EQ(DesktopDefaultHandler("x-scheme-handler/http"), "user.desktop");

  // Desktop ids never reach outside the applications directories.
  EXPECT_EQ(FindDesktopEntry("../applications/user.desktop"), "");
  EXPECT_EQ(FindDesktopEntry(".."), "");
}

TEST_F(DesktopTree, FallsBackToXdgOpenOnThePath) {
  std::string out;
  Write("bin/xdg-open", "#!/bin/sh\n");
  EXPECT_FALSE(DesktopHttpCommandTemplate(out));  // not executable yet
  fs::permissions(root_ / "bin/xdg-open", fs::perms::owner_all);
  EXPECT_EQ(FindOnPath("xdg-open"), (root_ / "bin/xdg-open").string());
  EXPECT_TRUE(DesktopHttpCommandTemplate(out));
  EXPECT_EQ(out, "xdg-open %1");
  // A registered handler whose entry has no Exec line falls back too.
  Write("config/mimeapps.list", Defaults("noexec.desktop"));
  // The entry exists, so the id is accepted; only the empty Exec value leads to xdg-open.
  Write("data/applications/noexec.desktop", "[Desktop Entry]\nName=x\n");
  EXPECT_TRUE(DesktopHttpCommandTemplate(out));
  EXPECT_EQ(out, "xdg-open %1");
}

TEST_F(DesktopTree, ConfigDirectoryFollowsXdgConfigHome) {
  EXPECT_EQ(UserConfigDir(false), (root_ / "config/orvale").string());
  // With false the path is only worked out; nothing may be created.
  EXPECT_FALSE(fs::exists(root_ / "config/orvale"));
  EXPECT_EQ(UserConfigDir(true), (root_ / "config/orvale").string());
  ASSERT_TRUE(fs::is_directory(root_ / "config/orvale"));
  // The mask takes off the set-id and sticky bits; the rest must be 0700, open to the owner alone.
  EXPECT_EQ(fs::status(root_ / "config/orvale").permissions() & fs::perms::all, fs::perms::owner_all);

  struct Case {
    const char* config_home;  // null: unset
    // A string rather than a pointer, since wanted paths may be built from root_ at run time.
    std::string want;
  };
  const Case cases[] = {
      {nullptr, (root_ / "home/.config/orvale").string()},
      {"relative/dir", (root_ / "home/.config/orvale").string()},  // not absolute: ignored
      {"", (root_ / "home/.config/orvale").string()},
      {"/somewhere/else/", "/somewhere/else/orvale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_home ? c.config_home : "(unset)");
    if (c.config_home) ::setenv("XDG_CONFIG_HOME", c.config_home, 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserConfigDir(false), c.want);
  }
  EXPECT_EQ(HomeDir(), (root_ / "home").string());
  EXPECT_TRUE(fs::exists(UserConfigDir(true)));
}

}  // namespace
}  // namespace orv
