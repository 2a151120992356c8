// orvale-cli prefs show / prefs set, run as the user runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "model/preferences_file.h"
#include "tests/support/web_server.h"

namespace orv {
namespace {

using test::ChildResult;
using test::TempDir;

// Runs the built orvale-cli as a child process against a throwaway home directory and checks exit
// codes, output and the files left behind. The fixture points the environment at that home, Run
// starts the program, and Shown picks one value out of the printed text. Several tests also read
// the preferences file in this process, which checks what was stored and not just what show
// prints. Exit code 0 means done, 1 a failure while carrying out the command and 2 refused input.
// The limit here is in milliseconds and applies to each child run.
constexpr int kTimeoutMs = 30000;

// googletest builds a new fixture object for each test, so each starts with fresh temporary
// directories and no preferences file. home_ stands in for the user's home; io_ holds the files a
// test makes for itself.
class CliPrefs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked first because an empty path would turn the settings below into directories at the
    // root, such as /config.
    ASSERT_FALSE(home_.path.empty());
    ::setenv("HOME", home_.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path + "/config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home_.path + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.path + "/data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (home_.path + "/data").c_str(), 1);
    ::setenv("PATH", (home_.path + "/bin").c_str(), 1);  // no xdg-open: no browser found
    // Where the program keeps its preferences when --prefs is not given; it follows from the
    // XDG_CONFIG_HOME set above.
    default_path_ = home_.path + "/config/orvale/orv.cfg";
  }
  // Puts the path of the built program in front, so callers pass only what a user would type after
  // orvale-cli.
  ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), test::BuildDir() + "/orvale-cli");
    return test::RunChild(args, io_.path, kTimeoutMs);
  }
  std::string Read(const std::string& path) const {
    std::string bytes;
    test::ReadFile(path, bytes);
    return bytes;
  }
  // The value a "prefs show" line gives for `name`.
  static std::string Shown(const std::string& out, const std::string& name) {
    // The newline in front ties the match to the start of a line, so a name inside another line's
    // value is not taken. The text searched gets one as well, so the first line can match.
    const std::string key = "\n" + name + ": ";
    std::size_t at = ("\n" + out).find(key);
    if (at == std::string::npos) return "<missing>";
    // The position was found in a text one character longer than out, hence the minus 1. For out
    // "a: 1\n" and name "a", the key has 4 characters and is found at 0, so start is 3, the "1".
    std::size_t start = at + key.size() - 1;
    // An empty value gives an empty string, which stays distinct from "<missing>". If no newline
    // follows, the rest of the text is returned.
    return out.substr(start, out.find('\n', start) - start);
  }
  TempDir home_;
  TempDir io_;
  std::string default_path_;
};

TEST_F(CliPrefs, ShowGivesTheDefaultsWithoutWritingAFile) {
  ChildResult r = Run({"prefs", "show"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct Case {
    const char* name;
    std::string want;
  };
  // The empty web-browser relies on the PATH set in SetUp, and download-dir on its HOME.
  const Case cases[] = {
      {"download-dir", home_.path + "/weblocal"}, {"web-browser", ""},   {"min-disk-space", "10"},
      {"max-retries", "3"},     {"use-proxy", "no"},   {"proxy-address", ""}, {"proxy-port", "0"},
      {"http-user", ""},        {"http-password", "not set"},            {"show-about", "yes"},
      {"ca-file", ""},          {"insecure", "off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shown(r.out, c.name), c.want);
  }
  // show must leave no file behind even when it had to fall back on defaults.
  EXPECT_FALSE(test::FileExists(default_path_));
}

TEST_F(CliPrefs, SetChangesOneValueAndANewProcessSeesIt) {
  struct Case {
    const char* name;
    std::string value;
    std::string shown;
  };
  // The cases run in order against one file, so each set must also preserve what earlier ones
  // wrote. Where shown differs from value, input is normalised: "+3128" becomes 3128 and "off" is
  // shown as "no".
  const Case cases[] = {
      {"download-dir", "/srv/copies", "/srv/copies"},
      {"web-browser", "/usr/bin/web", "/usr/bin/web"},
      {"min-disk-space", "65535", "65535"},
      {"max-retries", "0", "0"},
      {"use-proxy", "yes", "yes"},
      {"proxy-address", "proxy.example", "proxy.example"},
      {"proxy-port", "+3128", "3128"},
      {"http-user", "someone", "someone"},
      {"show-about", "off", "no"},
      {"proxy-address", std::string(199, 'p'), std::string(199, 'p')},  // the most that fits; more is refused
      {"ca-file", "/etc/ssl/extra.pem", "/etc/ssl/extra.pem"},
      {"insecure", "on", "on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = Run({"prefs", "set", c.name, c.value});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A second process does the reading, so the value can only have come from the file.
    r = Run({"prefs", "show"});
    EXPECT_EQ(Shown(r.out, c.name), c.shown);
  }
  // The earlier changes are all still there.
  ChildResult r = Run({"prefs", "show"});
  EXPECT_EQ(Shown(r.out, "download-dir"), "/srv/copies");
  EXPECT_EQ(Shown(r.out, "min-disk-space"), "65535");
  EXPECT_EQ(Shown(r.out, "show-about"), "no");
  Preferences p;
  // Defaults go in first because reading may fill only part of the structure, as the cut file test
  // further down shows.
  SetPreferenceDefaults(p);
  ASSERT_TRUE(ReadPreferencesFile(p, default_path_));
  EXPECT_EQ(p.ProxyPort, 3128);
  EXPECT_EQ(p.UseProxy, 1);
  EXPECT_EQ(p.Reserved2, 60);  // untouched fields keep their values
  EXPECT_EQ(p.Settings.CaFile, "/etc/ssl/extra.pem");
  EXPECT_TRUE(p.Settings.AcceptInvalidCerts);
}

TEST_F(CliPrefs, ThePasswordIsStoredProtectedAndNeverShown) {
  const std::string secret = "S3cret-Passw0rd";
  ChildResult r = Run({"prefs", "set", "http-password", secret});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string file = Read(default_path_);
  // Without this the search below would succeed on an empty string and prove nothing.
  ASSERT_FALSE(file.empty());
  // Searches the raw bytes of the file, so the password may not appear in readable form anywhere
  // in it.
  EXPECT_EQ(file.find(secret), std::string::npos);
  r = Run({"prefs", "show"});
  EXPECT_EQ(Shown(r.out, "http-password"), "set");
  EXPECT_EQ(r.out.find(secret), std::string::npos);
  // Another process (this one) reads it back for use.
  Preferences p;
  SetPreferenceDefaults(p);
  ASSERT_TRUE(ReadPreferencesFile(p, default_path_));
  EXPECT_EQ(p.HttpPassword, secret);
  // Changing another field keeps the password.
  ASSERT_EQ(Run({"prefs", "set", "http-user", "me"}).exit_code, 0);
  SetPreferenceDefaults(p);
  ASSERT_TRUE(ReadPreferencesFile(p, default_path_));
  EXPECT_EQ(p.HttpPassword, secret);
  EXPECT_EQ(Read(default_path_).find(secret), std::string::npos);
}

// Makes the key file unusable by opening its mode to other users, then follows the stored password
// through a change to another field, a refused new password, a rebuild and the repair of the mode.
TEST_F(CliPrefs, AnUnusableKeyFileIsNamedAndThePasswordKept) {
  // Storing a password is also what creates the key file, as the check below confirms.
  ASSERT_EQ(Run({"prefs", "set", "http-password", "S3cret"}).exit_code, 0);
  const std::string key = home_.path + "/config/orvale/orv.key";
  ASSERT_TRUE(test::FileExists(key));
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  const std::string problem = "the stored HTTP password cannot be read: the key file " + key +
                              " is open to other users (mode 0644; it must be 0600)";

  // Another change writes the stored form back as it was.
  const std::string before = Read(default_path_);
  // 3 is already the value of max-retries, so the file should come out byte for byte the same; any
  // difference would mean the unreadable password was not carried over.
  ChildResult r = Run({"prefs", "set", "max-retries", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Read(default_path_), before);
  r = Run({"prefs", "show"});
  EXPECT_EQ(Shown(r.out, "http-password"), "set, but " + problem);

  // A new password cannot be protected: refused, nothing written.
  r = Run({"prefs", "set", "http-password", "other"});
  // 1 and not 2: the value was acceptable, but it could not be stored.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "orvale-cli: http-password not stored (nothing written): the key file " + key +
                       " is open to other users (mode 0644; it must be 0600)\n");
  EXPECT_EQ(Read(default_path_), before);

  // A run says it before it starts.
  const std::string project = io_.path + "/p.ORV";
  ASSERT_EQ(Run({"new", project}).exit_code, 0);
  // The only entry is disabled, so the rebuild can end with 0 although nothing is set up to answer
  // at that address.
  ASSERT_EQ(Run({"add", project, "http://127.0.0.1:9/", "--disabled"}).exit_code, 0);
  r = Run({"rebuild", project, "--download-dir", io_.path + "/copy"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // rfind with position 0 tests only the start of the text, so further messages may follow the
  // warning.
  EXPECT_EQ(r.err.rfind("orvale-cli: warning: " + problem + "\n", 0), 0u) << r.err;

  // With the mode restored the original password must be readable again, which shows that neither
  // the other change nor the refused one damaged it.
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  r = Run({"prefs", "show"});
  EXPECT_EQ(Shown(r.out, "http-password"), "set");
  Preferences p;
  SetPreferenceDefaults(p);
  ASSERT_TRUE(ReadPreferencesFile(p, default_path_));
  EXPECT_EQ(p.HttpPassword, "S3cret");
}

TEST_F(CliPrefs, PrefsOptionUsesTheGivenFile) {
  const std::string mine = io_.path + "/mine.cfg";
  // The option is accepted ahead of the command and among its words, with the value separate or
  // after "=". Both sets go to one file, so the second must keep max-retries at 7.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--prefs", mine, "prefs", "set", "max-retries", "7"},
        std::vector<std::string>{"prefs", "set", "--prefs=" + mine, "proxy-port", "8080"}}) {
    ChildResult r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_FALSE(test::FileExists(default_path_));
  ChildResult r = Run({"prefs", "show", "--prefs", mine});
  EXPECT_EQ(Shown(r.out, "max-retries"), "7");
  EXPECT_EQ(Shown(r.out, "proxy-port"), "8080");
  // Without the option the default location is used again, where max-retries is still 3.
  r = Run({"prefs", "show"});
  EXPECT_EQ(Shown(r.out, "max-retries"), "3");
}

TEST_F(CliPrefs, BadValuesAndForeignFilesAreRefusedWithoutWriting) {
  // Gives the default file some content, so an unwanted write by a case below shows up as a
  // difference.
  ASSERT_EQ(Run({"prefs", "set", "max-retries", "5"}).exit_code, 0);
  const std::string before = Read(default_path_);
  const std::string foreign = io_.path + "/foreign.cfg";
  ASSERT_TRUE(test::WriteFile(foreign, "this is somebody else's file"));
  // The slash plus 199 letters makes 200 characters, one more than fits. Switches among the
  // settings, such as insecure, take on or off and refuse "yes".
  const std::vector<std::vector<std::string>> cases = {
      {"prefs", "set", "max-retries", "65536"},
      {"prefs", "set", "max-retries", "-1"},
      {"prefs", "set", "proxy-port", "80x"},
      {"prefs", "set", "min-disk-space", ""},
      {"prefs", "set", "use-proxy", "maybe"},
      {"prefs", "set", "download-dir", "/" + std::string(199, 'd')},  // cut, it would be another directory
      {"prefs", "set", "web-browser", "/" + std::string(199, 'b')},
      {"prefs", "set", "proxy-address", std::string(200, 'p')},
      {"prefs", "set", "http-user", std::string(200, 'u')},
      {"prefs", "set", "colour", "blue"},
      {"prefs", "set", "insecure", "yes"},
      {"prefs", "set", "ca-file", std::string(200, 'c')},
      {"prefs", "set", "ca-file", "tab\there"},
      {"prefs", "set", "connections", "4"},
      {"prefs", "set", "max-retries"},
      {"prefs", "set"},
      {"prefs", "delete", "x"},
      {"prefs"},
      {"prefs", "show", "extra"},
      {"prefs", "show", "--bogus"},
      {"--prefs", foreign, "prefs", "set", "max-retries", "1"},
      {"--prefs", foreign, "prefs", "show"},
      {"--prefs", io_.path, "prefs", "show"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    ChildResult r = Run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("orvale-cli: ", 0), 0u) << r.err;
    // The first newline must be the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(Read(default_path_), before);
    EXPECT_EQ(Read(foreign), "this is somebody else's file");
  }
}

TEST_F(CliPrefs, ACutPreferencesFileKeepsTheDefaultsForTheRest) {
  ASSERT_EQ(Run({"prefs", "set", "min-disk-space", "99"}).exit_code, 0);
  // Stored as "no", the opposite of the default, so the "yes" expected below can only be the
  // default.
  ASSERT_EQ(Run({"prefs", "set", "show-about", "no"}).exit_code, 0);
  const std::string whole = Read(default_path_);
  // MinDiskSpace takes two bytes, which leaves 20 of the 23 for the signature. The value 99
  // survives whole and show-about lies beyond the cut.
  ASSERT_TRUE(test::WriteFile(default_path_, whole.substr(0, 23)));  // signature, MinDiskSpace, 1 byte
  ChildResult r = Run({"prefs", "show"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Shown(r.out, "min-disk-space"), "99");
  EXPECT_EQ(Shown(r.out, "show-about"), "yes");
  EXPECT_EQ(Shown(r.out, "download-dir"), home_.path + "/weblocal");
}

TEST_F(CliPrefs, DamagedSettingsAreAWarningNotAFailure) {
  ASSERT_EQ(Run({"prefs", "set", "insecure", "on"}).exit_code, 0);
  const std::string whole = Read(default_path_);
  ASSERT_TRUE(test::WriteFile(default_path_, whole.substr(0, whole.size() - 1)));  // cut inside the block
  ChildResult r = Run({"prefs", "show"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The switch was stored as on, so "off" shows that a damaged settings block falls back to the
  // default.
  EXPECT_EQ(Shown(r.out, "insecure"), "off");
  EXPECT_EQ(r.err.rfind("orvale-cli: warning: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace
}  // namespace orv
