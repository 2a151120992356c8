/*
 * Checks the preferences file from end to end: defaults, byte layout, round trips, damaged and
 * shortened files, the protected password with its key file, browser detection and start-up. Each
 * test runs in a fresh directory tree to which the fixture points HOME, the XDG variables and
 * PATH, so defaults, key and browser registration come from that tree. Most tests write a record,
 * alter the file's bytes or the key, and read it over a record of defaults. A table of field
 * getters compares records and walks them in file order.
 */
#include "model/preferences_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/configured_texts.h"
#include "base/record_file.h"
#include "model/password_protect.h"
#include "model/project_options.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Every field of the record, in file order, so tests can walk them.
struct FieldView {
  // Shown when a comparison fails, as all values are compared as text.
  const char* name;
  std::string (*get)(const Preferences&);
};
// The getters capture nothing, so they convert to plain function pointers. to_string promotes a
// uint8_t to int and so prints its number, not a character.
#define ORV_FIELD(f) {#f, [](const Preferences& p) { return std::to_string(p.f); }}
#define ORV_TEXT_FIELD(f) {#f, [](const Preferences& p) { return p.f; }}
// The order must follow the file, because the test of shortened files takes the first entries as
// the ones read. HttpPasswordStored and Settings are not listed, so tests that care about them
// compare them separately.
const FieldView kFields[] = {
    ORV_FIELD(MinDiskSpace),      ORV_TEXT_FIELD(WebBrowser), ORV_TEXT_FIELD(ReservedText1),
    ORV_TEXT_FIELD(DownloadDir),  ORV_FIELD(Reserved1),       ORV_FIELD(Reserved2),
    ORV_FIELD(MaxRetries),        ORV_FIELD(Reserved3),       ORV_FIELD(Reserved4),
    ORV_TEXT_FIELD(HttpUser),     ORV_TEXT_FIELD(HttpPassword), ORV_FIELD(Reserved5),
    ORV_TEXT_FIELD(ReservedText2), ORV_FIELD(Reserved6),      ORV_FIELD(Reserved7),
    ORV_FIELD(Reserved8),         ORV_FIELD(Reserved9),       ORV_TEXT_FIELD(LastProject),
    ORV_FIELD(UseProxy),          ORV_TEXT_FIELD(ProxyAddress), ORV_FIELD(ProxyPort),
    ORV_FIELD(Reserved10),        ORV_FIELD(ShowAbout),
};
#undef ORV_FIELD
#undef ORV_TEXT_FIELD

// Uses EXPECT, so one run reports every field that differs.
void ExpectSame(const Preferences& a, const Preferences& b) {
  for (const FieldView& f : kFields) EXPECT_EQ(f.get(a), f.get(b)) << f.name;
}

// Every field away from its default.
Preferences Unusual() {
  // A new field needs a value here that differs from its default; otherwise the test of shortened
  // files cannot tell a value that was read from one that was left alone.
  Preferences p;
  p.MinDiskSpace = 500;
  p.WebBrowser = "/usr/bin/web";
  p.ReservedText1 = "reserved one txt";
  p.DownloadDir = "/srv/copies";
  // This and the other values with the top bit set (0xFFFF, 0x8000, 0xABCD) would come back
  // changed if a field were read as signed and widened.
  p.Reserved1 = 0x81;
  p.Reserved2 = 0xFFFF;
  p.MaxRetries = 9;
  p.Reserved3 = 0x1234;
  p.Reserved4 = 0x8000;
  p.HttpUser = "user";
  p.HttpPassword = "pw";
  p.Reserved5 = 0;
  p.ReservedText2 = "rsvtwo!";
  p.Reserved6 = 6;
  p.Reserved7 = 7;
  p.Reserved8 = 8;
  p.Reserved9 = 9;
  p.LastProject = "/p/last.orv";
  p.UseProxy = 1;
  p.ProxyAddress = "proxy.example";
  p.ProxyPort = 3128;
  p.Reserved10 = 0xABCD;
  p.ShowAbout = 0;
  return p;
}

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orv-prefs-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // "bin" stays empty and becomes the whole PATH, and "data" and "sys" hold no desktop entries,
    // so no browser of the host can be detected.
    for (const char* d : {"config", "home", "data", "sys", "bin"}) fs::create_directories(root_ / d);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "sys").c_str(), 1);
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
    // Outside the config directory, and so a different file from the one DefaultPrefsFilePath
    // names; the start-up test relies on that.
    path_ = (root_ / "prefs.cfg").string();
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Slurp() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next call reads it.
  void Put(const std::string& bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  // Computed anew on each call, because the browser part depends on what is registered in the tree
  // at that moment.
  Preferences Defaults() const {
    Preferences d;
    SetPreferenceDefaults(d);
    return d;
  }
  fs::path root_;
  std::string path_;
};

TEST_F(PrefsTest, DefaultsWithoutAFile) {
  // Starting from unusual values shows that the defaults replace what was there rather than fill
  // gaps.
  Preferences p = Unusual();
  SetPreferenceDefaults(p);
  // The file does not exist; the failed read must leave the defaults set above as they are.
  EXPECT_FALSE(ReadPreferencesFile(p, path_));
  EXPECT_EQ(p.MinDiskSpace, 10);
  EXPECT_EQ(p.MaxRetries, 3);
  EXPECT_EQ(p.ShowAbout, 1);
  EXPECT_EQ(p.UseProxy, 0);
  EXPECT_EQ(p.ProxyPort, 0);
  EXPECT_EQ(p.HttpUser + p.HttpPassword + p.ProxyAddress + p.LastProject, "");
  EXPECT_EQ(p.WebBrowser, "");  // nothing registered in this tree
  EXPECT_EQ(p.DownloadDir, (root_ / "home/weblocal").string());
  EXPECT_EQ(p.ReservedText1.size(), 16u);
  EXPECT_EQ(p.ReservedText2.size(), 7u);
  EXPECT_EQ(p.Reserved2, 60);
  EXPECT_EQ(p.Reserved3, 3);
  EXPECT_EQ(p.Reserved4, 10);
  EXPECT_EQ(p.Reserved5, 1);
  // Asking for the path also creates the directory, which the next line checks.
  EXPECT_EQ(DefaultPrefsFilePath(), (root_ / "config/orvale/orv.cfg").string());
  EXPECT_TRUE(fs::is_directory(root_ / "config/orvale"));
}

TEST_F(PrefsTest, EveryTextEmptyIsSixtyTwoBytes) {
  Preferences p = Unusual();
  for (std::string* t : {&p.WebBrowser, &p.ReservedText1, &p.DownloadDir, &p.HttpUser, &p.HttpPassword,
                         &p.ReservedText2, &p.LastProject, &p.ProxyAddress}) {
    t->clear();
  }
  ASSERT_TRUE(WritePreferencesFile(p, path_));
  const std::string bytes = Slurp();
  // 20 bytes of signature, 11 words (22), 4 single bytes and 8 empty texts of 2 length bytes each
  // (16) make 62. Settings at their defaults add no block, and an empty password is stored as an
  // empty text without needing a key.
  ASSERT_EQ(bytes.size(), 62u);
  EXPECT_EQ(bytes.substr(0, 20), ConfiguredText(TextId::kPrefsSignature));
  EXPECT_EQ(bytes.substr(20, 2), std::string("\xf4\x01", 2));  // MinDiskSpace 500
  // The default DownloadDir is not empty, so an empty text in the file has to overwrite it and not
  // be taken for a missing one.
  Preferences back = Defaults();
  ASSERT_TRUE(ReadPreferencesFile(back, path_));
  ExpectSame(back, p);
}

TEST_F(PrefsTest, EveryFieldRoundTripsAndTheLongestLastProjectFits) {
  Preferences p = Unusual();
  // Each text is one below its capacity: 259 characters of 260 here, then 258 of 259 and 199 of
  // 200.
  p.LastProject = "/" + std::string(258, 'l');
  p.ReservedText2 = std::string(258, 'r');
  p.WebBrowser = std::string(199, 'w');
  ASSERT_TRUE(WritePreferencesFile(p, path_));
  Preferences back = Defaults();
  ASSERT_TRUE(ReadPreferencesFile(back, path_));
  ExpectSame(back, p);
  // Writing what was read gives the same record again (the password's
  // protected form differs each time, its meaning does not).
  ASSERT_TRUE(WritePreferencesFile(back, path_));
  Preferences again = Defaults();
  ASSERT_TRUE(ReadPreferencesFile(again, path_));
  ExpectSame(again, p);
}

TEST_F(PrefsTest, AForeignFileIsIgnoredEntirely) {
  ASSERT_TRUE(WritePreferencesFile(Unusual(), path_));
  std::string bytes = Slurp();
  // The first and the last byte of the 20-byte signature, so a comparison that stops early would
  // be noticed.
  for (std::size_t at : {std::size_t{0}, std::size_t{19}}) {
    SCOPED_TRACE(at);
    std::string changed = bytes;
    // Flips a single bit, which is already enough to make the file foreign.
    changed[at] ^= 0x20;
    Put(changed);
    Preferences p = Defaults();
    EXPECT_FALSE(ReadPreferencesFile(p, path_));
    ExpectSame(p, Defaults());
  }
}

TEST_F(PrefsTest, AFileThatEndsEarlyKeepsTheDefaultsForWhatIsMissing) {
  const Preferences unusual = Unusual();
  ASSERT_TRUE(WritePreferencesFile(unusual, path_));
  const std::string bytes = Slurp();
  const Preferences defaults = Defaults();
  std::size_t last_count = 0;
  // Tries every length short of the whole file, so cuts fall between fields, inside numbers and
  // inside texts.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    Put(bytes.substr(0, n));
    Preferences p = defaults;
    // The 20 signature bytes alone are a valid file in which every field is missing.
    EXPECT_EQ(ReadPreferencesFile(p, path_), n >= 20);
    // A prefix of the fields has the file's values, the rest their defaults.
    std::size_t from_file = 0;
    bool in_prefix = true;
    for (const FieldView& f : kFields) {
      // A field counts as read only while all fields before it were. With 21 bytes MinDiskSpace is
      // half there and nothing counts; with 22 it is 500 and the count is 1. From the first field
      // that does not match, all the rest must have their defaults.
      if (in_prefix && f.get(p) == f.get(unusual) && f.get(unusual) != f.get(defaults)) {
        ++from_file;
        continue;
      }
      in_prefix = false;
      EXPECT_EQ(f.get(p), f.get(defaults)) << f.name;
    }
    // One more byte can complete a field but must never lose one that was already read.
    EXPECT_GE(from_file, last_count);
    last_count = from_file;
  }
  // The longest cut lacks one byte. As no options block follows, that byte is ShowAbout, leaving
  // 22 of the 23 fields.
  EXPECT_EQ(last_count, std::size(kFields) - 1);  // all but the last byte's field
}

// Low byte first: 200 becomes C8 00. 0xFFFF becomes FF FF, which a signed 16-bit length reads as
// -1.
std::string Le16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

TEST_F(PrefsTest, DamagedTextLengths) {
  const std::string sig = ConfiguredText(TextId::kPrefsSignature);
  const Preferences defaults = Defaults();
  {
    // Over-long WebBrowser: that field becomes "", the next ones are read.
    Put(sig + Le16(77) + Le16(200) + std::string(200, 'w') + Le16(3) + "abc");
    Preferences p = defaults;
    ASSERT_TRUE(ReadPreferencesFile(p, path_));
    EXPECT_EQ(p.MinDiskSpace, 77);
    EXPECT_EQ(p.WebBrowser, "");
    // Reading "abc" here proves that all 200 characters of the refused text were skipped.
    EXPECT_EQ(p.ReservedText1, "abc");
    // The file ends right after "abc", so this field was never reached.
    EXPECT_EQ(p.DownloadDir, defaults.DownloadDir);
  }
  {
    // A negative length: the field is emptied; nothing after it can be placed.
    Put(sig + Le16(77) + Le16(0xFFFF) + Le16(3) + "abc" + std::string(100, '\x01'));
    Preferences p = defaults;
    ASSERT_TRUE(ReadPreferencesFile(p, path_));
    EXPECT_EQ(p.MinDiskSpace, 77);
    EXPECT_EQ(p.WebBrowser, "");
    // Had the reader gone on after the bad length, this would be "abc".
    EXPECT_EQ(p.ReservedText1, defaults.ReservedText1);
    EXPECT_EQ(p.ShowAbout, 1);
  }
}

TEST_F(PrefsTest, PerUserSettingsFollowShowAbout) {
  Preferences p = Unusual();
  // A protected password differs at every save because of its random nonce, which would spoil the
  // byte comparison of the two files below.
  p.HttpPassword.clear();
  ASSERT_TRUE(WritePreferencesFile(p, path_));
  // The settings are still at their defaults, so this file ends with ShowAbout and has no block.
  const std::string classic = Slurp();
  ASSERT_TRUE(SetUserSetting(p.Settings, "ca-file", "/etc/extra-ca.pem", nullptr));
  ASSERT_TRUE(SetUserSetting(p.Settings, "insecure", "on", nullptr));
  p.Settings.Unknown.push_back({"x-later", "1"});
  ASSERT_TRUE(WritePreferencesFile(p, path_));
  const std::string bytes = Slurp();
  // Known settings come first, in table order, and the unknown pair follows them.
  const std::string block = "ORVX" + Le16(3) + Le16(7) + "ca-file" + Le16(17) + "/etc/extra-ca.pem" + Le16(8) +
                            "insecure" + Le16(2) + "on" + Le16(7) + "x-later" + Le16(1) + "1";
  EXPECT_EQ(bytes, classic + block);
  Preferences back = Defaults();
  // A successful read has to clear an old warning, not just refrain from setting one.
  std::string warning = "stale";
  ASSERT_TRUE(ReadPreferencesFile(back, path_, &warning));
  EXPECT_EQ(warning, "");
  ExpectSame(back, p);
  EXPECT_EQ(back.Settings, p.Settings);

  // Every cut inside the block, and a count above 64: the classic fields are
  // read, the settings keep their defaults, and a warning says so.
  std::vector<std::string> damaged;
  // Starts one byte past the classic part, because a cut exactly there is an intact file without a
  // block.
  for (std::size_t n = classic.size() + 1; n < bytes.size(); ++n) damaged.push_back(bytes.substr(0, n));
  damaged.push_back(classic + "ORVX" + Le16(65));
  // This block is well formed; it is refused one step later, because "yes" is not a value of a
  // switch.
  damaged.push_back(classic + "ORVX" + Le16(1) + Le16(8) + "insecure" + Le16(3) + "yes");
  for (const std::string& d : damaged) {
    SCOPED_TRACE(d.size());
    Preferences q = Defaults();
    // The result is still true: an unusable block costs only the settings, not the whole read.
    ASSERT_TRUE(ParsePreferencesBytes(d, q, &warning));
    EXPECT_NE(warning, "");
    ExpectSame(q, p);
    EXPECT_EQ(q.Settings, UserSettings{});
  }
  // The start-up preparations hand the warning on.
  Put(classic + "ORVX");
  // The file now ends right after the block's signature, where the pair count should follow.
  ProgramState state;
  PrepareProgramState(state, path_, &warning);
  EXPECT_NE(warning, "");
  EXPECT_EQ(state.Prefs.ShowAbout, p.ShowAbout);
}

TEST_F(PrefsTest, ThePasswordIsNeverStoredInTheClear) {
  Preferences p = Defaults();
  const std::string secret = "Sup3r-Secret!pw";
  p.HttpPassword = secret;
  ASSERT_TRUE(WritePreferencesFile(p, path_));
  const std::string bytes = Slurp();
  EXPECT_EQ(bytes.find(secret), std::string::npos);
  EXPECT_NE(bytes.find(ConfiguredText(TextId::kPasswordMarker)), std::string::npos);
  struct stat st {};
  // The save above created the key file, as this tree had none before.
  ASSERT_EQ(::stat(PasswordKeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  Preferences back = Defaults();
  ASSERT_TRUE(ReadPreferencesFile(back, path_));
  EXPECT_EQ(back.HttpPassword, secret);

  // The longest password still fits: its protected form is longer than 199.
  p.HttpPassword = std::string(199, 'p');
  // 24 bytes of nonce, 16 of tag and 199 of text are 239 bytes, or 478 hex digits plus the marker.
  // That is why the reader allows this field more room than the other texts.
  ASSERT_TRUE(WritePreferencesFile(p, path_));
  // Reset so that the password from the previous read cannot pass for this one.
  back = Defaults();
  ASSERT_TRUE(ReadPreferencesFile(back, path_));
  EXPECT_EQ(back.HttpPassword, std::string(199, 'p'));
  EXPECT_EQ(Slurp().find(std::string(199, 'p')), std::string::npos);
}

TEST_F(PrefsTest, StoredPasswordForms) {
  Preferences p = Defaults();
  p.HttpPassword = "hunter2";
  // Creates the key and leaves a file with a protected password, which is read again once the key
  // has been removed.
  ASSERT_TRUE(WritePreferencesFile(p, path_));
  std::string stored;
  ASSERT_TRUE(ProtectPassword("hunter2", stored));
  const std::string marker = ConfiguredText(TextId::kPasswordMarker);
  std::string tampered = stored;
  // Changes one digit but keeps it valid hex, so the text decodes and is refused only by the
  // authentication check.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string stored;
    std::string want;
  };
  // The malformed forms fail at different steps: "zz" has no hex digits, "abc" has an odd number
  // of them, and the marker alone decodes to fewer bytes than nonce and tag need.
  const Case cases[] = {
      {"protected", stored, "hunter2"},
      {"plain text of an older file", "oldplain", "oldplain"},
      {"tampered", tampered, ""},
      {"marker only", marker, ""},
      {"not hex", marker + "zz", ""},
      {"odd length", marker + "abc", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnprotectPassword(c.stored), c.want);
  }
  // Without the key the password cannot be opened: it is empty, not a crash.
  fs::remove(PasswordKeyPath());
  EXPECT_EQ(UnprotectPassword(stored), "");
  Preferences back = Defaults();
  // A password that cannot be opened does not fail the read, and the fields around it keep their
  // values.
  ASSERT_TRUE(ReadPreferencesFile(back, path_));
  EXPECT_EQ(back.HttpPassword, "");
  EXPECT_EQ(back.HttpUser, p.HttpUser);
  // A new key is made for the next save; the old protected form stays unreadable.
  ASSERT_TRUE(ProtectPassword("x", stored));
  EXPECT_EQ(UnprotectPassword(stored), "x");
}

TEST_F(PrefsTest, AStoredPasswordSurvivesAnUnusableKeyFile) {
  Preferences p = Defaults();
  p.HttpUser = "me";
  p.HttpPassword = "hunter2";
  ASSERT_TRUE(WritePreferencesFile(p, path_));
  // The reference for the comparison after each rewrite below.
  const std::string saved = Slurp();
  const std::string key_path = PasswordKeyPath();
  // Kept in memory so that each case can put the genuine key back.
  std::string key;
  {
    std::ifstream in(key_path, std::ios::binary);
    key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(key.size(), kPasswordKeySize);
  const auto put_key = [&](const std::string& bytes, ::mode_t mode) {
    // remove_all, because one case leaves a directory at this path. The mode is set explicitly
    // afterwards since the umask shapes that of a newly created file.
    fs::remove_all(key_path);
    std::ofstream(key_path, std::ios::binary) << bytes;
    ::chmod(key_path.c_str(), mode);
  };
  struct Case {
    const char* what;
    // Brings the key file into the state under test; the lambdas refer to the locals above, which
    // outlive them.
    std::function<void()> spoil;
    const char* problem;  // what PasswordKeyProblem says after the path; "" for a usable key
  };
  // With another key the file itself is in order, so no problem is reported and only opening the
  // password fails. The last case keeps mode 0600 so that the owner is the only thing wrong.
  const Case cases[] = {
      {"missing", [&] { fs::remove(key_path); }, " is missing"},
      {"open to others", [&] { put_key(key, 0644); }, " is open to other users (mode 0644; it must be 0600)"},
      {"a directory", [&] { fs::remove(key_path); fs::create_directory(key_path); }, " is not a regular file"},
      {"too short", [&] { put_key(key.substr(1), 0600); }, " does not hold a key (31 bytes, not 32)"},
      {"another key", [&] { put_key(std::string(32, 'k'), 0600); }, ""},
      {"another user's",
       [&] {
         put_key(key, 0600);
         if (::getuid() == 0) {
           ASSERT_EQ(::chown(key_path.c_str(), 65534, 65534), 0);
         }
       },
       " belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another user's" && ::getuid() != 0) continue;  // needs root to give the file away
    c.spoil();
    EXPECT_EQ(PasswordKeyProblem(), *c.problem == 0 ? "" : "the key file " + key_path + c.problem);
    Preferences back = Defaults();
    ASSERT_TRUE(ReadPreferencesFile(back, path_));
    EXPECT_EQ(back.HttpPassword, "");
    // The protected text must be kept aside, since an empty HttpPassword alone would look like no
    // password at all.
    EXPECT_FALSE(back.HttpPasswordStored.empty());
    // Writing what was read (as every change and every exit does) keeps the stored form as it was.
    ASSERT_TRUE(WritePreferencesFile(back, path_));
    // Equality down to the byte is possible only if the stored text is copied; encrypting again
    // would have used a new nonce.
    EXPECT_EQ(Slurp(), saved);
    // The key mended, the password is there again.
    put_key(key, 0600);
    back = Defaults();
    ASSERT_TRUE(ReadPreferencesFile(back, path_));
    EXPECT_EQ(back.HttpPassword, "hunter2");
    // Once the password opens, the text kept aside is dropped, so there are never two versions to
    // choose between when writing.
    EXPECT_EQ(back.HttpPasswordStored, "");
    EXPECT_EQ(PasswordKeyProblem(), "");
  }
}

TEST_F(PrefsTest, AKeyFileOthersCanReadIsNotUsed) {
  ASSERT_TRUE(WritePreferencesFile(Defaults(), path_));  // no password: no key needed
  EXPECT_FALSE(fs::exists(PasswordKeyPath()));
  const std::string before = Slurp();
  {
    // PasswordKeyPath also makes the directory the stream needs. The file has the right size and
    // owner, which leaves mode 0644 as the only reason to refuse it.
    std::ofstream key(PasswordKeyPath(), std::ios::binary);
    key << std::string(32, 'k');
  }
  ::chmod(PasswordKeyPath().c_str(), 0644);
  Preferences p = Defaults();
  p.HttpPassword = "secret";
  // The password is protected before the output file is opened, so this failure leaves the earlier
  // file as it was.
  EXPECT_FALSE(WritePreferencesFile(p, path_));
  EXPECT_EQ(Slurp(), before);  // nothing written
  std::string stored;
  EXPECT_FALSE(ProtectPassword("secret", stored));
  EXPECT_EQ(stored, "");
}

TEST_F(PrefsTest, BrowserDetection) {
  struct Case {
    const char* command;
    const char* want;
  };
  // The cut falls at the first "%" or at a "-" that starts a word, whichever comes first, and
  // blanks before it go too. Hyphens inside a word, as in "xdg-open", stay, and so do quotes. In
  // "-x %1" the cut is at position 0, which leaves nothing.
  const Case cases[] = {
      {"\"C:\\Program Files\\Web\\web.exe\" -nohome", "\"C:\\Program Files\\Web\\web.exe\""},
      {"/opt/my-browser/bin/browser %1", "/opt/my-browser/bin/browser"},
      {"xdg-open %1", "xdg-open"},
      {"/usr/bin/firefox-esr -new-window %1", "/usr/bin/firefox-esr"},
      {"-x %1", ""},
      {"firefox %1", "firefox"},
      {"browser\t \r\n", "browser"},
      {"%1", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(BrowserFromTemplate(c.command), c.want);
  }

  std::string out = "stale";
  // Nothing is registered yet; the failure must also clear the old text.
  EXPECT_FALSE(DetectBrowser(out));
  EXPECT_EQ(out, "");
  fs::create_directories(root_ / "data/applications");
  // A registration takes two files: this entry with its command, and the list below that makes it
  // the handler for http.
  std::ofstream(root_ / "data/applications/web.desktop") << "[Desktop Entry]\nExec=\"/opt/Web Browser/web\" --new-window %u\n";
  std::ofstream(root_ / "config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=web.desktop;\n";
  EXPECT_TRUE(ReadRegistryDefault("http\\shell\\open\\command", out, 258));
  // The entry's "%u" is returned as "%1", the placeholder of the command template.
  EXPECT_EQ(out, "\"/opt/Web Browser/web\" --new-window %1");
  EXPECT_FALSE(ReadRegistryDefault("ftp\\shell\\open\\command", out, 258));
  // A size of 10 leaves room for 9 characters, so the command is cut in the middle of the quoted
  // path and the call still succeeds.
  EXPECT_TRUE(ReadRegistryDefault("http\\shell\\open\\command", out, 10));
  EXPECT_EQ(out, "\"/opt/Web");
  EXPECT_TRUE(DetectBrowser(out));
  EXPECT_EQ(out, "\"/opt/Web Browser/web\"");
  // Setting the defaults runs the same detection, so the browser just registered appears there.
  EXPECT_EQ(Defaults().WebBrowser, "\"/opt/Web Browser/web\"");
}

TEST_F(PrefsTest, StartUpPreparesTheProgramState) {
  ASSERT_TRUE(WritePreferencesFile(Unusual(), path_));
  ProgramState state;
  // An entry, the modified flag and a path give start-up something to clear in each part of the
  // state.
  AddEntryAfterCurrent(*state.CurrentProject, NewEntryFromAddress("u"));
  state.ProjectModified = true;
  state.CurrentProjectPath = "/old.orv";
  PrepareProgramState(state, path_);
  EXPECT_EQ(ListCount(state.CurrentProject->Entries), 0);
  EXPECT_FALSE(state.ProjectModified);
  EXPECT_EQ(state.CurrentProjectPath, "");
  EXPECT_EQ(state.PrefsFilePath, path_);
  ExpectSame(state.Prefs, Unusual());

  // A second run on the same state: the default file does not exist in this tree, so the values
  // read a moment ago must give way to the defaults.
  PrepareProgramState(state, "");
  EXPECT_EQ(state.PrefsFilePath, (root_ / "config/orvale/orv.cfg").string());
  ExpectSame(state.Prefs, Defaults());
}

}  // namespace
}  // namespace orv
