// Progress of orvale-cli on a terminal: one live line redrawn in place, and
// the summary line on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/e2e_support.h"

namespace orv::e2e {
namespace {

// Runs argv with standard error on a pseudo terminal; returns what the
// terminal received (bounded by `timeout_ms`) and the exit status.
std::string RunOnTerminal(const std::vector<std::string>& argv, const std::string& out_path, int timeout_ms,
                          int& exit_code) {
  exit_code = -1;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
  const std::string slave_name = ::ptsname(master);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (slave < 0 || out < 0) ::_exit(127);
    ::dup2(slave, 2);
    ::dup2(out, 1);
    ::close(master);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  test::Child child;
  child.pid = pid;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        seen.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;  // EIO: the child has gone
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      child.pid = -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  if (child.pid > 0) exit_code = test::WaitChild(child, 1000);
  ::close(master);
  return seen;
}

TEST(E2eTerminal, LiveLineOnATerminalAndSummaryOnStandardOutput) {
  Site site;
  if (!site.Start()) GTEST_SKIP() << site.skipped;
  ASSERT_TRUE(WriteProject(site.project_path, {{site.Address(0, "/docs/guide.htm"), 3, 1, ""}}));
  // The classic copy: the last level's images stay out of the count.
  const test::ChildResult set = site.Cli({"set", site.project_path, "requisites", "off"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  int exit_code = -1;
  const std::string out_path = site.temp.path + "/tty.out";
  const std::string tty = RunOnTerminal(site.CliArgv({"rebuild", site.project_path}), out_path, kCliTimeoutMs,
                                        exit_code);
  EXPECT_EQ(exit_code, 0) << tty;
  EXPECT_NE(tty.find("\r"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\033[K"), std::string::npos) << tty;
  EXPECT_NE(tty.find("level 2  "), std::string::npos) << tty;
  EXPECT_NE(tty.find(" done  "), std::string::npos) << tty;
  EXPECT_NE(tty.find(site.Address(0, "/docs/")), std::string::npos) << tty;  // the whole address
  EXPECT_EQ(tty.find(" done  -/s  level 0  0%  \033[K"), std::string::npos) << tty;  // nothing drawn before the first resource
  std::string out;
  ASSERT_TRUE(test::ReadFile(out_path, out));
  EXPECT_EQ(LastLine(out), "resources processed: 5");
}

}  // namespace
}  // namespace orv::e2e
