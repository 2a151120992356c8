// Every command of orvale-cli with good and bad arguments, run as the user
// runs them: the exit status, what the file holds afterwards, and that bad
// input writes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/web_server.h"

namespace orv {
namespace {

using test::ChildResult;
using test::TempDir;

// One limit for each child started here, orvale-cli and python3 alike: 30000 ms is 30 seconds.
constexpr int kTimeoutMs = 30000;

// Text for SCOPED_TRACE. A blank follows each word, so an empty argument still shows: {"copy", ""}
// gives "copy" and two blanks.
std::string Joined(const std::vector<std::string>& words) {
  std::string shown;
  for (const auto& w : words) shown += w + " ";
  return shown;
}

// python3 parses the JSON text (so the text is valid JSON and one object) and
// prints the value of `expression` over it, `d`.
std::string JsonQuery(const std::string& json, const std::string& expression, const std::string& dir) {
  // Each query overwrites the same file, so only the JSON of the last one remains in `dir`.
  const std::string input = dir + "/query.json";
  // Failures come back as text in parentheses instead of a test failure: the caller's EXPECT_EQ
  // then prints the reason beside the wanted value.
  if (!test::WriteFile(input, json)) return "(cannot write)";
  // The expression is pasted into the program text, so it must be a literal of the tests, never
  // output of a command. With commas in it, print gets several arguments and puts a blank between
  // them: "d['a'],d['b']" over 7 and False prints "7 False". python3 is named by its full path
  // because SetUp points PATH elsewhere.
  ChildResult r = test::RunChild({"/usr/bin/python3", "-c",
                                  "import json,sys\n"
                                  "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                  "assert isinstance(d,dict)\n"
                                  "print(" + expression + ")",
                                  input},
                                 dir, kTimeoutMs);
  // A failed assert, a parse error or a missing key ends python3 with a status other than 0, and
  // its error text becomes the result. The newline that print adds is taken off below, so callers
  // compare the bare value.
  std::string out = r.exit_code == 0 ? r.out : "(python3: " + r.err + ")";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Runs the built orvale-cli in a private environment. googletest makes a new object for each test,
// so folders, projects and preferences do not pass from one test to another; within one test they
// stay from one Run to the next.
class CliCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT, not EXPECT: with an empty path the names built below would start at the root, such
    // as "/config", and the commands would write there.
    ASSERT_FALSE(work_.path.empty());
    ASSERT_FALSE(io_.path.empty());
    // The commands must not touch the real user's files, nor find a browser.
    ::setenv("HOME", io_.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (io_.path + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (io_.path + "/data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (io_.path + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (io_.path + "/config").c_str(), 1);
    ::setenv("PATH", (io_.path + "/bin").c_str(), 1);
  }
  // Takes the arguments without the program, by value because the program's path is put in front
  // of them. The child works in io_, not in work_, so a test has to name its files by full path,
  // which P does.
  ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), test::BuildDir() + "/orvale-cli");
    return test::RunChild(args, io_.path, kTimeoutMs);
  }
  std::string P(const std::string& name) const { return work_.path + "/" + name; }
  // The result of ReadFile is dropped, so a failed read is not reported here. A test that depends
  // on the contents has to check them, as the table test does with `base`.
  std::string Read(const std::string& path) const {
    std::string bytes;
    test::ReadFile(path, bytes);
    return bytes;
  }
  // Three entries: a (with images), b and c.
  std::string BaseProject() {
    // The name is fixed: Query lists this same p.orv.
    const std::string path = P("p.orv");
    // EXPECT and not ASSERT, since the ASSERT macros return without a value and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(Run({"new", "--force", path}).exit_code, 0);
    EXPECT_EQ(Run({"add", path, "http://a.example/", "--images"}).exit_code, 0);
    EXPECT_EQ(Run({"add", path, "http://b.example/"}).exit_code, 0);
    EXPECT_EQ(Run({"add", path, "http://c.example/"}).exit_code, 0);
    return Read(path);
  }
  // Looks at p.orv whichever file the command under test was given. The table uses this for "new"
  // on n.orv: the query shows that p.orv kept its three entries.
  std::string Query(const std::string& expression) {
    ChildResult r = Run({"list", P("p.orv"), "--json"});
    if (r.exit_code != 0) return "(list: " + r.err + ")";
    return JsonQuery(r.out, expression, io_.path);
  }
  // Names and contents of every file below the work folder and the home.
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> all;
    // io_ is not walked as a whole: JsonQuery leaves query.json directly in it, which would make
    // two snapshots differ although no command wrote anything. A new place that commands write to
    // must be added here, or the "writes nothing" checks will not see it.
    for (const std::string& dir : {work_.path, io_.path + "/config/orvale", io_.path + "/weblocal"}) {
      for (const std::string& f : test::ListFiles(dir)) {
        all.push_back(dir + "/" + f + "=" + Read(dir + "/" + f));
      }
    }
    // The loop above records files only, so a weblocal folder that was made but left empty needs
    // this entry of its own.
    struct stat st {};
    if (::stat((io_.path + "/weblocal").c_str(), &st) == 0) all.push_back("weblocal exists");
    return all;
  }
  // What the commands are given to work on: project files, target folders and, in one test, the
  // copies.
  TempDir work_;
  // Home, XDG folders and working directory of the children, and scratch space for the tests' own
  // files.
  TempDir io_;
};

// Runs the table row by row. p.orv gets its first bytes back before each row, so rows that edit it
// do not depend on each other. The preferences and n.orv are not reset: max-retries stays at 4
// after its row.
TEST_F(CliCommands, EachCommandWithGoodAndBadArguments) {
  const std::string base = BaseProject();
  ASSERT_FALSE(base.empty());
  const std::string p = P("p.orv");
  const std::string locations = "[e['location'] for e in d['entries']]";
  // The last two members may be left out and are then empty, which means that only the status is
  // checked.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string query;  // for status 0: an expression over list --json ...
    std::string want;   // ... and what it must print
  };
  const std::vector<Case> cases = {
      // edit: each flag and its --no- form
      {{"edit", p, "2", "--images", "--levels", "5", "--same-dir"}, 0,
       "[(e['images'],e['levels'],e['same-dir']) for e in d['entries']]",
       "[(True, 1, False), (True, 5, True), (False, 1, False)]"},
      {{"edit", p, "1", "--no-images", "--disabled", "--description", "A"}, 0,
       "d['entries'][0]['images'],d['entries'][0]['enabled'],d['entries'][0]['description']", "False False A"},
      {{"edit", p, "3", "--url", "http://new.example/", "--include", "x", "--exclude=y"}, 0,
       "d['entries'][2]['location'],d['entries'][2]['include'],d['entries'][2]['exclude']",
       "http://new.example/ x y"},
      {{"edit", p, "1", "--no-levels", "--no-disabled", "--no-description", "--no-include"}, 0,
       "d['entries'][0]['levels'],d['entries'][0]['enabled']", "1 True"},
      // remove and move keep the others in order
      {{"remove", p, "2"}, 0, locations, "['http://a.example/', 'http://c.example/']"},
      {{"remove", p, "3"}, 0, locations, "['http://a.example/', 'http://b.example/']"},
      {{"move", p, "1", "3"}, 0, locations, "['http://b.example/', 'http://c.example/', 'http://a.example/']"},
      {{"move", p, "3", "1"}, 0, locations, "['http://c.example/', 'http://a.example/', 'http://b.example/']"},
      {{"move", p, "2", "2"}, 0, locations, "['http://a.example/', 'http://b.example/', 'http://c.example/']"},
      {{"list", p, "--json"}, 0, "len(d['entries']),d['days-update'],d['options']['robots']", "3 10 True"},
      {{"set", p, "days-update", "0"}, 0, "d['days-update']", "0"},
      {{"add", p, "http://d.example/", "--levels", "2", "--external"}, 0,
       "d['entries'][3]['levels'],d['entries'][3]['external']", "2 True"},
      {{"new", P("n.orv")}, 0, locations, "['http://a.example/', 'http://b.example/', 'http://c.example/']"},
      {{"check-link", p, "2", "docs/x.htm", "--offline"}, 0},
      {{"prefs", "set", "max-retries", "4"}, 0},
      {{"prefs", "show", "--json"}, 0},
      // new, check-link, set and prefs refused
      {{"new", p}, 2},
      {{"check-link", p, "4", "docs/x.htm", "--offline"}, 2},
      {{"set", p, "robots", "maybe"}, 2},
      {{"prefs", "set", "max-retries", "many"}, 2},
      // edit refused
      {{"edit", p, "0", "--images"}, 2},
      {{"edit", p, "4", "--images"}, 2},
      {{"edit", p, "-1", "--images"}, 2},
      {{"edit", p, "1x", "--images"}, 2},
      {{"edit", p, "1"}, 2},  // nothing to change
      {{"edit", p, "1", "--images", "--no-images"}, 2},
      {{"edit", p, "1", "--levels", "0"}, 2},
      {{"edit", p, "1", "--levels", "100"}, 2},
      {{"edit", p, "1", "--no-levels=3"}, 2},
      {{"edit", p, "1", "--url", ""}, 2},
      {{"edit", p, "1", "--url", "http://x/" + std::string(191, 'a')}, 2},
      {{"edit", p, "1", "--bogus"}, 2},
      {{"edit", p, "--images"}, 2},
      {{"edit", P("missing.orv"), "1", "--images"}, 2},
      {{"add", p, "http://x/", "--no-images"}, 2},  // add has no --no- forms
      // remove and move refused
      {{"remove", p, "0"}, 2},
      {{"remove", p, "4"}, 2},
      {{"remove", p}, 2},
      {{"remove", p, "1", "2"}, 2},
      {{"remove", P("missing.orv"), "1"}, 2},
      {{"move", p, "1"}, 2},
      {{"move", p, "1", "4"}, 2},
      {{"move", p, "0", "1"}, 2},
      {{"move", p, "1", "2", "3"}, 2},
      {{"move", p, "1", "2", "--force"}, 2},
      // list, prefs and view refused
      {{"list", p, "--json", "extra"}, 2},
      {{"prefs", "show", "extra", "--json"}, 2},
      {{"prefs", "set", "max-retries", "3", "--json"}, 2},
      {{"view"}, 2},
      {{"view", p, "extra"}, 2},
      {{"view", P("missing.orv")}, 2},
      {{"view", p, "--download-dir", "/" + std::string(199, 'd')}, 2},
      {{"view", p}, 1},  // no copy yet
      // copy refused before it writes anything
      {{"copy"}, 2},
      {{"copy", ""}, 2},
      {{"copy", "ftp://x.example/"}, 2},
      {{"copy", "http://"}, 2},
      {{"copy", "http://x.example/", P("no-such-dir")}, 2},
      {{"copy", "http://x.example/", work_.path, "extra"}, 2},
      {{"copy", "http://x.example/", work_.path, "--levels", "0"}, 2},
      {{"copy", "http://x.example/", work_.path, "--timeout", "-1"}, 2},
      {{"copy", "http://x.example/", work_.path, "--ca-file="}, 2},
      {{"copy", "http://x.example/", work_.path, "--bogus"}, 2},
      {{"copy", "http://x.example/", work_.path, "--images", "--no-images"}, 2},
      {{"copy", "http://x.example/" + std::string(190, 'a'), work_.path}, 2},
      {{"copy", "http://x.example/", work_.path, "--download-dir", "/" + std::string(199, 'd')}, 2},
      // rebuild and update refused
      {{"rebuild"}, 2},
      {{"update", p, "--json=yes"}, 2},
      {{"rebuild", P("missing.orv")}, 2},
      // help of an unknown command, a missing --prefs file name
      {{"frobnicate", "--help"}, 2},
      {{"list", p, "--prefs"}, 2},
  };
  // A refused row must leave the snapshot as it was and explain itself on stderr; a good row may
  // change files and is judged by its query.
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ASSERT_TRUE(test::WriteFile(p, base));
    // Taken after p.orv is restored, so a difference can only come from the command itself.
    const std::vector<std::string> before = Snapshot();
    ChildResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(Snapshot(), before);
      // rfind with position 0 looks at the start only, so this asks whether the message begins
      // with the program's name.
      EXPECT_EQ(r.err.rfind("orvale-cli: ", 0), 0u) << r.err;
      // Bad input must leave stdout empty, so that a script reading it gets nothing. Status 1, the
      // view without a copy, is not held to this.
      if (c.status == 2) {
        EXPECT_EQ(r.out, "");
      }
    }
    if (!c.query.empty()) {
      EXPECT_EQ(Query(c.query), c.want);
    }
  }
}

// The foreign file lies directly in io_, outside what Snapshot walks, and reaches the command
// through --prefs. The copy has a good address and folder, so the preferences are the only ground
// for refusing it.
TEST_F(CliCommands, CopyWritesNothingWhenThePreferencesCannotBeUsed) {
  ASSERT_TRUE(test::WriteFile(io_.path + "/foreign.cfg", "not a preferences file"));
  const std::vector<std::string> before = Snapshot();
  // --prefs stands before the command here; SplitCommandLine takes it on either side.
  ChildResult r = Run({"--prefs", io_.path + "/foreign.cfg", "copy", "http://x.example/", work_.path});
  EXPECT_EQ(r.exit_code, 2);
  // Status 2 alone could come from another refusal. This text is the one LoadCliPrefs gives when
  // the signature does not match.
  EXPECT_NE(r.err.find("not an Orvale preferences file"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CliCommands, HelpOfEveryCommandAndTheVersion) {
  // A new command has to be added to this list by hand; nothing here finds the commands by itself.
  for (const char* command :
       {"copy", "new", "add", "edit", "remove", "move", "set", "list", "view", "prefs", "check-link", "verify",
        "rebuild", "update"}) {
    SCOPED_TRACE(command);
    for (const char* flag : {"--help", "-h"}) {
      ChildResult r = Run({command, flag});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      // The blank after the name keeps a longer command with the same beginning from passing.
      EXPECT_EQ(r.out.rfind(std::string("usage: orvale-cli ") + command + " ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
    }
    // Listed in the program's help and in the manual page.
    EXPECT_NE(Run({"--help"}).out.find(std::string("\n  ") + command + " "), std::string::npos);
    // .SS starts a subsection in a manual page, so each command needs one under its own name.
    EXPECT_NE(Read(test::SourceDir() + "/resources/orvale-cli.1").find(std::string(".SS ") + command), std::string::npos);
  }
  EXPECT_NE(Run({"set", "--help"}).out.find("\n  robots on|off"), std::string::npos);
  EXPECT_NE(Run({"prefs", "--help"}).out.find("\n  insecure on|off"), std::string::npos);
  ChildResult r = Run({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("orvale-cli (Orvale) ", 0), 0u) << r.out;
  // The first newline is also the last character, so the version is exactly one line. Empty output
  // would pass this check, as npos equals 0 - 1 in size_t, but it fails the one before.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

// Sets three values, one of them secret and one with a terminal escape in it, then checks the raw
// output and the parsed JSON separately.
TEST_F(CliCommands, PrefsShowJsonHasEveryValueAndNeverThePassword) {
  ASSERT_EQ(Run({"prefs", "set", "max-retries", "7"}).exit_code, 0);
  ASSERT_EQ(Run({"prefs", "set", "http-password", "S3cret"}).exit_code, 0);
  ASSERT_EQ(Run({"prefs", "set", "download-dir", "/srv/\x1b[31mcopies"}).exit_code, 0);
  ChildResult r = Run({"prefs", "show", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Searches the whole output, not just one key, so the password may not turn up in any other
  // field either.
  EXPECT_EQ(r.out.find("S3cret"), std::string::npos);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);  // escaped, so no terminal sees it
  // The raw output holds no escape byte, yet the parsed download-dir has it again: the JSON
  // escapes the byte and loses nothing. For http-password the output says only "set".
  EXPECT_EQ(JsonQuery(r.out,
                      "d['max-retries'],d['http-password'],d['use-proxy'],d['download-dir'],"
                      "d['settings']['insecure'],d['unknown-settings']",
                      io_.path),
            "7 set False /srv/\x1b[31mcopies False []");
}

// A stand-in browser: writes its argument count and each argument on a line.
std::string WriteRecorder(const std::string& dir) {
  const std::string path = dir + "/browser";
  test::WriteFile(path,
                  "#!/bin/sh\nd=\"${0%/*}\"\n"
                  "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$d/record.tmp\"\n"
                  "exec /bin/mv \"$d/record.tmp\" \"$d/record.txt\"\n");
  ::chmod(path.c_str(), 0700);
  return path;
}

// Polls for the record, since the browser may still be running when view has returned. 100 tries
// 50 ms apart give it about 5 seconds; after that the caller's comparison fails instead of the
// test hanging.
std::string WaitForRecord(const std::string& dir) {
  std::string record;
  for (int i = 0; i < 100 && !test::ReadFile(dir + "/record.txt", record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return record;
}

TEST_F(CliCommands, ViewOpensTheCopysMainPageAsOneArgument) {
  // A project name with a blank and a ";": the browser gets one argument all the same.
  const std::string project = P("my site;x.orv");
  ASSERT_EQ(Run({"new", project}).exit_code, 0);
  // view is expected to look in the download folder for a folder named after the project file
  // without ".orv", here "my site;x", and to open main.htm in it. The test makes both by hand, so
  // no copy has to run.
  const std::string copies = work_.path + "/copies";
  ASSERT_EQ(Run({"prefs", "set", "download-dir", copies}).exit_code, 0);
  // The preference holds a program and an option in one text, so view has to split this value at
  // the blank, but not the page's path.
  ASSERT_EQ(Run({"prefs", "set", "web-browser", WriteRecorder(work_.path) + " --new-window"}).exit_code, 0);
  ASSERT_EQ(::mkdir(copies.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((copies + "/my site;x").c_str(), 0700), 0);
  ASSERT_TRUE(test::WriteFile(copies + "/my site;x/main.htm", "<p>index</p>"));

  ChildResult r = Run({"view", project});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The first line is the argument count. A path split at its blank would give 3, and one handed
  // to a shell would break at the ";".
  EXPECT_EQ(WaitForRecord(work_.path), "2\n--new-window\n" + copies + "/my site;x/main.htm\n");

  // A browser that cannot be started, and no desktop browser to fall back on.
  ASSERT_EQ(Run({"prefs", "set", "web-browser", work_.path + "/no-such-browser"}).exit_code, 0);
  // The PATH from SetUp names a bin folder that the test never makes, so no other browser is found
  // there.
  r = Run({"view", project});
  EXPECT_EQ(r.exit_code, 1);
  // The message has to name the program that was tried, so that the user knows which preference to
  // correct.
  EXPECT_NE(r.err.find("no-such-browser"), std::string::npos) << r.err;
}

// copy twice against nginx: a rebuild that makes the project, then an update
// that asks with If-Modified-Since.
TEST_F(CliCommands, CopyMakesTheProjectThenUpdatesIt) {
  const std::string www = work_.path + "/www";
  ASSERT_EQ(::mkdir(www.c_str(), 0700), 0);
  // The start page leads to two more files, one by a link and one as an image: with the page
  // itself that makes the three resources counted below.
  ASSERT_TRUE(test::WriteFile(www + "/index.htm", "<a href=\"two.htm\">two</a> <img src=\"pic.gif\">"));
  ASSERT_TRUE(test::WriteFile(www + "/two.htm", "<p>two</p>"));
  ASSERT_TRUE(test::WriteFile(www + "/pic.gif", "GIF89a"));
  // 10 * 86400 seconds is ten days. The files are thus clearly older than the first copy, and the
  // update can be answered with "not modified".
  ASSERT_TRUE(test::SetMtimesBack(www, 10 * 86400));
  test::WebServer server = test::StartWebServer({{www, ""}});
  if (server.kind == test::ServerKind::kPython) GTEST_SKIP() << "the access log needs nginx";
  ASSERT_EQ(server.kind, test::ServerKind::kNginx) << server.error;
  const std::string copies = io_.path + "/copies";
  const std::string url = test::Url(server, 0, "/index.htm");
  const std::string project = work_.path + "/127.0.0.1_" + std::to_string(server.ports[0]) + ".orv";
  const std::string main_page = copies + "/127.0.0.1_" + std::to_string(server.ports[0]) + "/main.htm";

  ChildResult r = Run({"copy", url, work_.path, "--levels", "2", "--images", "--download-dir", copies});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("resources processed: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("main page: " + main_page + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(test::FileExists(main_page));
  ChildResult list = Run({"list", project, "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // A project made by copy has 0 in days-update, while one made by new has 10, as the table test
  // shows. The levels and images given on the command line must be stored in the entry.
  EXPECT_EQ(JsonQuery(list.out, "d['days-update'],[(e['location'],e['levels'],e['images']) for e in d['entries']]",
                      io_.path),
            "0 [('" + url + "', 2, True)]");

  // Lines already in the log belong to the first copy; only what follows them is judged.
  const std::size_t seen = test::AccessLog(server).size();
  // Neither --levels nor --images is given again. That 3 resources are still processed shows that
  // the update works with the values stored in the entry.
  r = Run({"-q", "copy", url, work_.path, "--download-dir", copies, "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Procesing"), std::string::npos) << r.err;  // quiet: no progress
  EXPECT_EQ(JsonQuery(r.out,
                      "d['command'],d['mode'],d['outcome'],d['exit-status'],d['resources-processed'],"
                      "d['resources-failed'],d['map-full'],d['main-page']",
                      io_.path),
            "copy update finished 0 3 0 False " + main_page);
  // nginx logs a request as it finishes: wait (bounded) for all three.
  std::vector<std::string> log;
  // At most 40 rounds of 50 ms, about 2 seconds.
  for (int i = 0; i < 40; ++i) {
    log = test::AccessLog(server);
    // The log is read anew each round, so the old lines are dropped again. min keeps the end of
    // the range inside the vector should the log be shorter than before.
    log.erase(log.begin(), log.begin() + static_cast<long>(std::min(seen, log.size())));
    // robots.txt is a request of its own and not one of the three resources.
    std::erase_if(log, [](const std::string& line) { return line.rfind("GET /robots.txt ", 0) == 0; });
    if (log.size() >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The loop stops at three or more, so this also fails when the update asked for something extra.
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  for (const std::string& line : log) {
    SCOPED_TRACE(line);
    // 304 is "Not Modified": the server sent no body, and the copy kept its file.
    EXPECT_NE(line.find(" 304 "), std::string::npos);
    EXPECT_EQ(line.find(" -"), std::string::npos);  // If-Modified-Since sent
  }
  // Copying the same address again must not add a second entry for it.
  list = Run({"list", project, "--json"});
  EXPECT_EQ(JsonQuery(list.out, "len(d['entries'])", io_.path), "1");

  // Another address of the host becomes a second entry.
  r = Run({"-q", "copy", test::Url(server, 0, "/two.htm"), work_.path, "--download-dir", copies});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  list = Run({"list", project, "--json"});
  // The new entry goes after the first one, which stays unchanged.
  EXPECT_EQ(JsonQuery(list.out, "[e['location'] for e in d['entries']]", io_.path),
            "['" + url + "', '" + test::Url(server, 0, "/two.htm") + "']");
}

}  // namespace
}  // namespace orv
