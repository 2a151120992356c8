// orvale-cli verify run as the user runs it: the counts and missing
// references of a copy on disk, the exit status, and --json read by python3.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/web_server.h"

namespace orv {
namespace {

using test::ChildResult;

// Builds a small project and its copy in a temporary directory, runs the built program on them as
// a child process and compares exit status and output. SetUp prepares the files anew for each
// test; Run starts the program, Verify adds the arguments that lead to this copy, and Json has
// python3 read the output, so the program's JSON is judged by a parser other than its own code.
// The time limit below applies to each child.
constexpr int kTimeoutMs = 30000;

class VerifyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the names below would start at the root directory; a fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_FALSE(work_.path.empty());
    // The command must not read the real user's preferences.
    ::setenv("HOME", work_.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work_.path + "/config").c_str(), 1);
    // The two names belong together: for site.orv and --download-dir copies, the command looks in
    // copies/site.
    project_ = work_.path + "/site.orv";
    copy_ = work_.path + "/copies/site";
    ASSERT_EQ(Run({"new", project_}).exit_code, 0);
    ASSERT_EQ(::mkdir((work_.path + "/copies").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(copy_.c_str(), 0700), 0);
    // These files hold five references: two here, two in index.htm and one in s.css. The https one
    // counts as online, the other four as local; i.png is named by both index.htm and s.css and
    // counts twice.
    ASSERT_TRUE(test::WriteFile(copy_ + "/main.htm", "<a href=\"index.htm\"><a href=\"https://example.org/x\">"));
    ASSERT_TRUE(test::WriteFile(copy_ + "/index.htm", "<link rel=stylesheet href=s.css><img src=\"i.png\">"));
    ASSERT_TRUE(test::WriteFile(copy_ + "/s.css", "a { background: url(i.png) }"));
    ASSERT_TRUE(test::WriteFile(copy_ + "/i.png", "png"));
  }
  ChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), test::BuildDir() + "/orvale-cli");
    return test::RunChild(args, work_.path, kTimeoutMs);
  }
  ChildResult Verify(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"verify", project_, "--download-dir", work_.path + "/copies"};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }
  // python3 parses the output as one JSON object and prints `expression` over it, `d`.
  std::string Json(const std::string& json, const std::string& expression) {
    const std::string input = work_.path + "/out.json";
    if (!test::WriteFile(input, json)) return "(cannot write)";
    ChildResult r = test::RunChild({"/usr/bin/python3", "-c",
                                    "import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                    "assert isinstance(d,dict)\nprint(" + expression + ")",
                                    input},
                                   work_.path, kTimeoutMs);
    // A python3 failure comes back as text, so the caller's EXPECT_EQ shows the parser's message
    // instead of an empty string.
    std::string out = r.exit_code == 0 ? r.out : "(python3: " + r.err + ")";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  test::TempDir work_;
  std::string project_, copy_;
};

TEST_F(VerifyCommand, CountsTheCopyAndFailsOnAMissingReference) {
  ChildResult r = Verify();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "pages: 2\nstylesheets: 1\nreferences: 5\nlocal: 4\nonline: 1\nmissing: 0\n");
  r = Verify({"--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json(r.out, "d['pages'],d['stylesheets'],d['references'],d['local'],d['online'],d['missing'],"
                        "d['missing-references']"),
            "2 1 5 4 1 0 []");

  // A missing file, named with a control byte that must reach no terminal.
  ASSERT_TRUE(test::WriteFile(copy_ + "/index.htm", "<img src=\"i.png\"><a href=\"gone\x1b.htm#x\">"));
  r = Verify();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("missing: 1\n  index.htm: gone?.htm#x\n"), std::string::npos) << r.out;
  r = Verify({"--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // Python prints the decoded name with its own escape, so the backslash here shows that the
  // control byte survived the JSON, whereas the text form replaced it with "?".
  EXPECT_EQ(Json(r.out, "d['missing'],d['missing-references']"),
            "1 [{'page': 'index.htm', 'reference': 'gone\\x1b.htm#x'}]");
}

TEST_F(VerifyCommand, BadUsageAndNoCopy) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 stands for a bad command line or project file; the last case is well formed and fails
  // with 1 because its copy directory does not exist.
  const std::vector<Case> cases = {
      {{"verify"}, 2},
      {{"verify", project_, "extra"}, 2},
      {{"verify", project_, "--bogus"}, 2},
      {{"verify", work_.path + "/missing.orv"}, 2},
      {{"verify", project_, "--download-dir", work_.path + "/nothing-here"}, 1},  // no copy yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[c.args.size() - 1] : "no file");
    const ChildResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace orv
