// orvale-cli new / add / list, run as the user runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "model/project_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/web_server.h"

namespace orv {
namespace {

using test::ChildResult;
using test::TempDir;

// In milliseconds, and counted per child: Run passes it on each call, so a test that starts dozens
// of commands can take longer than this in all.
constexpr int kTimeoutMs = 30000;

using test::Bytes;
using test::Le16;
using test::Text;
// 15 bytes long. CurrentEntry, the description and the local directory follow, 2 bytes each when
// zero or empty, so the entry count of a bare project sits at offset 15 + 6 = 21.
const std::string& kSignature = test::kProjectSignature;
// The 7 bytes after the last entry. The final two are DaysUpdate, low byte first, with the default
// of 10.
const std::string& kTrailer = test::kProjectTrailer;

// The record that add writes for an address when no option is given. It takes 48 bytes plus the
// address: 1 + 20 bytes, seven texts with 2 bytes of overhead each, then 13 bytes of flags and
// levels.
std::string DefaultEntry(const std::string& url) { return test::DefaultEntryRecord(url); }

// gtest builds a new fixture for each test, so files put down by one test are not seen by another.
// The tests run the built program as a child and compare its status, its output and the exact
// bytes it leaves in work_.
class CliProject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.path.empty());
    ASSERT_FALSE(io_.path.empty());
    // The commands must not touch the real user's files.
    ::setenv("HOME", io_.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (io_.path + "/config").c_str(), 1);
  }
  // Takes the arguments by value because the program's own path has to go in front of them.
  ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), test::BuildDir() + "/orvale-cli");
    return test::RunChild(args, io_.path, kTimeoutMs);
  }
  std::string P(const std::string& name) const { return work_.path + "/" + name; }
  std::string Read(const std::string& name) const {
    std::string bytes;
    test::ReadFile(P(name), bytes);
    return bytes;
  }
  // Returns void because ASSERT_TRUE needs that. A failure leaves only this helper, and the
  // calling test goes on.
  void Put(const std::string& name, const std::string& bytes) const { ASSERT_TRUE(test::WriteFile(P(name), bytes)); }
  // Bad input: status 2, one line on standard error, nothing written.
  void ExpectRefused(const std::vector<std::string>& args) {
    // Names and contents are both taken before the command runs, so a new file, a lost one and a
    // changed one all show up afterwards.
    const std::vector<std::string> before = test::ListFiles(work_.path);
    std::vector<std::string> contents;
    for (const auto& f : before) contents.push_back(Read(f));
    ChildResult r = Run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // Has to come before the newline check: with empty text size() - 1 wraps round to npos, which
    // is also what find returns, and the comparison would pass.
    ASSERT_FALSE(r.err.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("orvale-cli: ", 0), 0u) << r.err;
    // The first line break is also the last byte, which means exactly one complete line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(test::ListFiles(work_.path), before);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Read(before[i]), contents[i]) << before[i];
  }
  TempDir work_;
  // Kept apart from work_, so that what a run leaves here (captured output, preferences) does not
  // disturb the listing in ExpectRefused.
  TempDir io_;
};

TEST_F(CliProject, NewWritesTheEmptyProjectAndRefusesToOverwrite) {
  ChildResult r = Run({"new", P("a.orv")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The eight zero bytes are four 2-byte fields: CurrentEntry, two empty texts and an entry count
  // of 0. With signature and trailer that gives 15 + 8 + 7 = 30.
  EXPECT_EQ(Read("a.orv"), kSignature + std::string(8, '\0') + kTrailer);
  EXPECT_EQ(Read("a.orv").size(), 30u);

  Put("b.orv", "keep me");
  ExpectRefused({"new", P("b.orv")});
  r = Run({"new", "--force", P("b.orv")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Read("b.orv").size(), 30u);
  // A path that cannot be written is a failure with status 1, not bad input with status 2, so
  // ExpectRefused does not fit here.
  EXPECT_EQ(Run({"new", P("no/such/dir/c.orv")}).exit_code, 1);
}

TEST_F(CliProject, AddOfATenCharacterAddressGivesTheEightyEightByteFile) {
  ASSERT_EQ(Run({"new", P("a.orv")}).exit_code, 0);
  ChildResult r = Run({"add", P("a.orv"), "http://a.b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Against the empty project two things change: the count, the last two of the eight zero bytes,
  // becomes 1, and one record stands before the trailer.
  const std::string want = kSignature + std::string(6, '\0') + Le16(1) + DefaultEntry("http://a.b") + kTrailer;
  EXPECT_EQ(Read("a.orv"), want);
  // 30 for the empty project plus a record of 48 + 10 bytes.
  EXPECT_EQ(Read("a.orv").size(), 88u);
}

TEST_F(CliProject, AddSetsTheGivenFieldsAndAppendsLast) {
  ASSERT_EQ(Run({"new", P("a.orv")}).exit_code, 0);
  ASSERT_EQ(Run({"add", P("a.orv"), "http://first.example/"}).exit_code, 0);
  const std::string long_text(250, 'd');
  // 99 is the highest level accepted. A value may follow its option as the next argument or after
  // "=", and both forms are used here.
  ChildResult r = Run({"add", P("a.orv"), "http://second.example/dir/", "--description", long_text, "--levels", "99",
                       "--disabled", "--images", "--audio", "--video", "--java", "--activex", "--plugins",
                       "--other", "--external", "--same-dir", "--include=*.htm", "--exclude", "*.zip *.exe"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto p = NewProject();
  ASSERT_TRUE(ParseProjectBytes(Read("a.orv"), *p));
  ASSERT_EQ(ListCount(p->Entries), 2);
  EXPECT_EQ(ListGet(p->Entries, 0)->Url, "http://first.example/");
  const Entry& e = *ListGet(p->Entries, 1);
  EXPECT_EQ(e.Url, "http://second.example/dir/");
  EXPECT_EQ(e.Description, std::string(199, 'd'));  // cut as the editor cuts
  EXPECT_EQ(e.MaxLevels, 99);
  EXPECT_EQ(e.Enabled, 0);
  for (uint8_t f : {e.Images, e.Audio, e.Video, e.Java, e.ActiveX, e.Plugins, e.Other, e.External, e.SameDir}) {
    EXPECT_EQ(f, 1);
  }
  EXPECT_EQ(e.IncludeLinks, "*.htm");
  EXPECT_EQ(e.ExcludeLinks, "*.zip *.exe");
  // Appending does not move the current entry to the new one.
  EXPECT_EQ(p->CurrentEntry, 0);
}

TEST_F(CliProject, AddKeepsEveryOtherByteOfTheFile) {
  // Non-zero reserved bytes everywhere, an odd CurrentEntry and DaysUpdate.
  std::string entry = Bytes({0x99}) + std::string(20, '\x5c') + Text("rt1") + Text("http://old/") + Text("d") +
                      Text("i") + Text("e") + Text("rt2") + Text("rt3") +
                      Bytes({1, 1, 0, 1, 0, 1, 0, 1, 7, 0xEE, 1, 0, 0xDD});
  // Stops just short of the entry count, so the expected file can be put together from the same
  // pieces. CurrentEntry is 0x0102 = 258 although there is one entry, and it must come back
  // unchanged.
  const std::string head = kSignature + Le16(0x0102) + Text("desc") + Text("localdir");
  const std::string tail = Bytes({0x77}) + Le16(0x1111) + Le16(0x2222) + Le16(-3);
  Put("r.orv", head + Le16(1) + entry + tail);
  ChildResult r = Run({"add", P("r.orv"), "http://a.b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the count, 1 to 2, and the record between the old entry and the tail may differ.
  EXPECT_EQ(Read("r.orv"), head + Le16(2) + entry + DefaultEntry("http://a.b") + tail);
}

TEST_F(CliProject, BadInputIsRefusedWithoutWriting) {
  ASSERT_EQ(Run({"new", P("good.orv")}).exit_code, 0);
  // The rebuild case below needs this entry: CmdRun turns down a project without entries before it
  // looks at --download-dir, and the case would then pass for the wrong reason.
  ASSERT_EQ(Run({"add", P("good.orv"), "http://a.b"}).exit_code, 0);
  Put("empty.orv", "");
  Put("garbage.orv", "GARBAGE GARBAGE GARBAGE GARBAGE GARBAGE");
  // One byte short of the 15-byte signature, with an otherwise well-formed project after it.
  Put("nosig.orv", "OrvaleProjFile" + std::string(8, '\0') + kTrailer);
  // 0xFFFF is -1 when the count is read as a signed 16-bit number.
  Put("negative.orv", kSignature + Le16(0) + Text("") + Text("") + Le16(0xFFFF) + kTrailer);
  // Claims 32767 entries where only the 7 trailer bytes follow.
  Put("huge.orv", kSignature + Le16(0) + Text("") + Text("") + Le16(0x7FFF) + kTrailer);
  // Numeric limits are tried one step outside the range: levels 0 and 100, connections 0 and 33,
  // delay 600001, days-update -1 and 32768. Cases that name good.orv must fail on their arguments,
  // since the file itself is valid.
  const std::vector<std::vector<std::string>> cases = {
      {"add", P("missing.orv"), "http://x/"},
      {"add", P("empty.orv"), "http://x/"},
      {"add", P("garbage.orv"), "http://x/"},
      {"add", P("nosig.orv"), "http://x/"},
      {"add", P("negative.orv"), "http://x/"},
      {"add", P("huge.orv"), "http://x/"},
      {"add", work_.path, "http://x/"},
      {"list", P("missing.orv")},
      {"list", P("garbage.orv")},
      {"list", P("empty.orv")},
      {"add", P("good.orv"), "http://x/", "--levels", "0"},
      {"add", P("good.orv"), "http://x/", "--levels", "100"},
      {"add", P("good.orv"), "http://x/", "--levels", "256"},
      {"add", P("good.orv"), "http://x/", "--levels", "-1"},
      {"add", P("good.orv"), "http://x/", "--levels", "3x"},
      {"add", P("good.orv"), "http://x/", "--levels", ""},
      {"add", P("good.orv"), "http://x/", "--levels"},
      {"add", P("good.orv"), "http://x/", "--bogus"},
      {"add", P("good.orv"), "http://x/", "--images=yes"},
      {"add", P("good.orv"), ""},
      {"add", P("good.orv")},
      {"add", P("good.orv"), "http://x/", "extra"},
      {"add", P("good.orv"), "http://x/" + std::string(191, 'a')},  // 200 characters: a cut one is another site
      {"rebuild", P("good.orv"), "--download-dir", "/" + std::string(199, 'd')},
      {"new"},
      {"new", P("x.orv"), P("y.orv")},
      {"new", P("x.orv"), "--bogus"},
      {"list"},
      {"list", P("good.orv"), "--images"},
      {"set", P("good.orv"), "colour", "blue"},
      {"set", P("good.orv"), "robots", "no"},
      {"set", P("good.orv"), "connections", "0"},
      {"set", P("good.orv"), "connections", "33"},
      {"set", P("good.orv"), "delay", "600001"},
      {"set", P("good.orv"), "days-update", "-1"},
      {"set", P("good.orv"), "days-update", "32768"},
      {"set", P("good.orv"), "insecure", "on"},
      {"set", P("good.orv"), "robots"},
      {"set", P("missing.orv"), "robots", "off"},
      {"set", P("garbage.orv"), "robots", "off"},
      {"frobnicate"},
      {"--prefs"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    // The checks sit in ExpectRefused, so without the joined arguments a failure would not tell
    // which case it belongs to.
    SCOPED_TRACE(shown);
    ExpectRefused(args);
  }
}

TEST_F(CliProject, AddTakesWhatFitsAndCutsOnlyDescriptionsAndPatterns) {
  const std::string address = "http://x/" + std::string(190, 'a');  // 199 characters
  // 204 characters; the cut after 199 must drop exactly "-lost".
  const std::string long_text = std::string(199, 't') + "-lost";
  struct Case {
    const char* option;
    std::string Entry::*field;
  };
  const Case cases[] = {
      {"--description", &Entry::Description},
      {"--include", &Entry::IncludeLinks},
      {"--exclude", &Entry::ExcludeLinks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // p.orv is left over from the previous round, so --force is needed to start again from an
    // empty project.
    ASSERT_EQ(Run({"new", P("p.orv"), "--force"}).exit_code, 0);
    ChildResult r = Run({"add", P("p.orv"), address, c.option, long_text});
    EXPECT_EQ(r.exit_code, 0);
    // A cut text is a warning with status 0. The address, at 199 characters, fits and must not be
    // mentioned.
    EXPECT_EQ(r.err, std::string("orvale-cli: warning: ") + c.option + " cut to its first 199 characters\n");
    std::unique_ptr<Project> project = NewProject();
    ASSERT_TRUE(ReadProjectFile(P("p.orv"), *project));
    ASSERT_EQ(ListCount(project->Entries), 1);
    const Entry& entry = *ListGet(project->Entries, 0);
    EXPECT_EQ(entry.Url, address);
    EXPECT_EQ(entry.*(c.field), std::string(199, 't'));
  }
}

TEST_F(CliProject, EveryTruncationOfAProjectIsRefused) {
  ASSERT_EQ(Run({"new", P("good.orv")}).exit_code, 0);
  ASSERT_EQ(Run({"add", P("good.orv"), "http://a.b", "--description", "text"}).exit_code, 0);
  const std::string good = Read("good.orv");
  // Runs from the empty file to the one that lacks only its last trailer byte. The full length is
  // left out because it is valid.
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    Put("cut.orv", good.substr(0, n));
    ExpectRefused({"add", P("cut.orv"), "http://x/"});
  }
}

TEST_F(CliProject, AFullProjectTakesNoMoreEntries) {
  auto p = NewProject();
  // Filled in memory, which avoids starting a child process for each of the entries.
  for (int i = 0; i < kListLimit; ++i) ListAppend(p->Entries, NewEntryFromAddress("u"));
  const std::string bytes = SerializeProject(*p);
  // The count at offset 21, low byte first: 0x3FFC = 16380. This ties kListLimit to the number
  // stored in the file.
  ASSERT_EQ(bytes.substr(21, 2), Bytes({0xFC, 0x3F}));
  Put("full.orv", bytes);
  ExpectRefused({"add", P("full.orv"), "http://x/"});
}

TEST_F(CliProject, ListShowsTheProjectAndEachEntry) {
  // In the last 13 bytes the leading 0 is Enabled, the 1s at indexes 1 and 4 are images and Java,
  // 12 is the levels and the 1 at index 10 is external links. The escape byte in the description
  // must reach the terminal as "?".
  std::string entry = Bytes({0}) + std::string(20, '\0') + Text("") + Text("http://a.example/") +
                      Text("Site\x1b[2Jname") + Text("*.htm") + Text("") + Text("") + Text("") +
                      Bytes({0, 1, 0, 0, 1, 0, 0, 0, 12, 0, 1, 0, 0});
  Put("p.orv", kSignature + Le16(0) + Text("My project") + Text("") + Le16(2) + entry +
                   DefaultEntry("http://b.example/") + Bytes({0, 0, 0, 0, 0, 30, 0}));
  ChildResult r = Run({"list", P("p.orv")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The file ends at its trailer and holds no options, so the option lines show the defaults.
  EXPECT_EQ(r.out,
            "Description: My project\n"
            "Days update: 30\n"
            "Options:\n"
            "  https: on\n"
            "  requisites: on\n"
            "  offline-links: on\n"
            "  shortest-levels: on\n"
            "  connections: 6\n"
            "  keep-alive: on\n"
            "  pipelining: on\n"
            "  robots: on\n"
            "  delay: 0\n"
            "Entries: 2\n"
            "\n"
            "Entry 1\n"
            "  Enabled: No\n"
            "  Levels: 12\n"
            "  Location: http://a.example/\n"
            "  Description: Site?[2Jname\n"
            "  Images: Yes\n"
            "  Audio: No\n"
            "  Video: No\n"
            "  Java: Yes\n"
            "  ActiveX: No\n"
            "  Plugins: No\n"
            "  Other: No\n"
            "  External links: Yes\n"
            "  Same directory: No\n"
            "  Include links: *.htm\n"
            "  Exclude links:\n"
            "\n"
            "Entry 2\n"
            "  Enabled: Yes\n"
            "  Levels: 1\n"
            "  Location: http://b.example/\n"
            "  Description:\n"
            "  Images: No\n"
            "  Audio: No\n"
            "  Video: No\n"
            "  Java: No\n"
            "  ActiveX: No\n"
            "  Plugins: No\n"
            "  Other: No\n"
            "  External links: No\n"
            "  Same directory: No\n"
            "  Include links:\n"
            "  Exclude links:\n");
}

TEST_F(CliProject, SetChangesTheProjectAndListShowsIt) {
  ASSERT_EQ(Run({"new", P("p.orv")}).exit_code, 0);
  ASSERT_EQ(Run({"add", P("p.orv"), "http://a.b"}).exit_code, 0);
  struct Case {
    const char* name;
    std::string value;
    std::string listed;  // the line of list afterwards
  };
  // The rounds build on one another in the same file. Except for the second description, each
  // moves one more setting away from its default.
  const Case cases[] = {
      {"description", "Weekly copy", "Description: Weekly copy"},
      {"description", std::string(250, 'd'), "Description: " + std::string(199, 'd')},
      {"days-update", "30", "Days update: 30"},
      {"https", "off", "  https: off"},
      {"requisites", "off", "  requisites: off"},
      {"offline-links", "off", "  offline-links: off"},
      {"shortest-levels", "off", "  shortest-levels: off"},
      {"connections", "1", "  connections: 1"},
      {"keep-alive", "off", "  keep-alive: off"},
      {"pipelining", "off", "  pipelining: off"},
      {"robots", "off", "  robots: off"},
      {"delay", "600000", "  delay: 600000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = Run({"set", P("p.orv"), c.name, c.value});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // True on both sides or false on both: a text of 200 or more must bring a warning, a shorter
    // value must bring none.
    EXPECT_EQ(r.err.empty(), c.value.size() < 200) << r.err;  // a cut text is said
    r = Run({"list", P("p.orv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The break put in front lets the very first line match too, and the one behind keeps
    // "connections: 1" from matching "connections: 10".
    EXPECT_NE(("\n" + r.out).find("\n" + c.listed + "\n"), std::string::npos) << r.out;
  }
  auto p = NewProject();
  ASSERT_TRUE(ParseProjectBytes(Read("p.orv"), *p));
  EXPECT_EQ(ListCount(p->Entries), 1);
  EXPECT_EQ(p->Options.Connections, 1);
  EXPECT_FALSE(p->Options.Robots);

  // Back to every default: the file is the classic one again, byte for byte.
  for (const char* name : {"https", "requisites", "offline-links", "shortest-levels", "keep-alive", "pipelining",
                           "robots"}) {
    ASSERT_EQ(Run({"set", P("p.orv"), name, "on"}).exit_code, 0);
  }
  ASSERT_EQ(Run({"set", P("p.orv"), "connections", "6"}).exit_code, 0);
  ASSERT_EQ(Run({"set", P("p.orv"), "delay", "0"}).exit_code, 0);
  ASSERT_EQ(Run({"set", P("p.orv"), "days-update", "10"}).exit_code, 0);
  ASSERT_EQ(Run({"set", P("p.orv"), "description", ""}).exit_code, 0);
  // Options at their defaults are not stored, so nothing follows the trailer. The entry has come
  // through all the rewrites untouched.
  EXPECT_EQ(Read("p.orv"), kSignature + std::string(6, '\0') + Le16(1) + DefaultEntry("http://a.b") + kTrailer);
}

TEST_F(CliProject, DamagedOptionsAreAWarningAndUnknownOnesAreKept) {
  const std::string classic = kSignature + std::string(8, '\0') + kTrailer;
  // After the trailer come "ORVX", a count and that many name and value texts. This block promises
  // two options and ends after the first name, so robots keeps its default.
  Put("cut.orv", classic + "ORVX" + Le16(2) + Text("robots"));
  ChildResult r = Run({"list", P("cut.orv")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\n  robots: on\n"), std::string::npos);
  EXPECT_EQ(r.err.rfind("orvale-cli: warning: " + P("cut.orv") + ": ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

  Put("later.orv", classic + "ORVX" + Le16(1) + Text("x-later") + Text("7"));
  r = Run({"list", P("later.orv")});
  EXPECT_NE(r.out.find("\n  x-later: 7 (not known to this version; kept)\n"), std::string::npos) << r.out;
  ASSERT_EQ(Run({"set", P("later.orv"), "delay", "5"}).exit_code, 0);
  // The count rises to 2, and the known option is written ahead of the unknown one, although that
  // one was there first.
  EXPECT_EQ(Read("later.orv"),
            classic + "ORVX" + Le16(2) + Text("delay") + Text("5") + Text("x-later") + Text("7"));
}

TEST_F(CliProject, HelpPrintsTheUsage) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    ChildResult r = Run({flag});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("usage: orvale-cli", 0), 0u);
    for (const char* cmd : {"new", "add", "set", "list", "prefs", "check-link", "rebuild", "update"}) {
      // The two blanks before and the one after make this match a command's own line in the list,
      // not the word inside a sentence.
      EXPECT_NE(r.out.find(std::string("  ") + cmd + " "), std::string::npos) << cmd;
    }
    for (const char* option : {"https on|off", "connections 1-32", "delay 0-600000", "ca-file TEXT", "insecure"}) {
      EXPECT_NE(r.out.find(std::string("\n  ") + option), std::string::npos) << option;
    }
  }
  // No arguments at all also bring up the usage, but as an error: status 2 and on standard error.
  ChildResult r = Run({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace orv
