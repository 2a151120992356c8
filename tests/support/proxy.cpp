/*
 * Runs tinyproxy as a child process for the lifetime of one object. The constructor writes a
 * configuration into a fresh directory, forks, and polls until the port accepts a connection, the
 * child exits or the time is up. It reports failure through error_ instead of throwing, and port_
 * stays 0 on those paths. The destructor works from whatever state was reached, using pid_ and
 * dir_ to tell what has to be undone.
 */
#include "tests/support/proxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orv::test {
namespace {

// A port that was free a moment ago: bound to 0 and released. Good enough
// for a test; tinyproxy fails to start if someone took it meanwhile.
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  uint16_t port = 0;
  // Port 0 in the bound address lets the kernel choose, and getsockname reads the choice back. Any
  // failure returns 0, which the constructor takes as no port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
    port = ntohs(at.sin_port);
  }
  ::close(fd);
  return port;
}

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return ok;
}

// Polls for the child's end every 10 ms. ECHILD counts as ended, since no such child is left to
// wait for.
bool Reaped(pid_t pid, int limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

TinyProxy::TinyProxy() {
  char dir_template[] = "/tmp/orvale-proxy-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    error_ = "no temporary directory";
    return;
  }
  dir_ = dir_template;
  const uint16_t port = FreePort();
  if (port == 0) {
    error_ = "no free port";
    return;
  }
  const std::string config = dir_ + "/tinyproxy.conf";
  {
    // The enclosing block closes the stream, so the file is written out before the child reads it.
    std::ofstream out(config);
    out << "Port " << port << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 10\n"
        << "MaxClients 8\n"
        << "Allow 127.0.0.1\n"
        << "LogLevel Info\n"
        << "DisableViaHeader Yes\n";
    if (!out) {
      error_ = "configuration not written";
      return;
    }
  }
  std::string program;
  for (const char* candidate : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy", "/usr/local/bin/tinyproxy"}) {
    if (::access(candidate, X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (program.empty()) {
    error_ = "tinyproxy is not installed";
    return;
  }
  const std::string log = dir_ + "/tinyproxy.log";
  // Everything the child needs is made before the fork: it only opens the
  // log and executes.
  const char* argv[] = {program.c_str(), "-d", "-c", config.c_str(), nullptr};
  // With -d tinyproxy stays in the foreground, so this pid is the proxy itself and can be waited
  // for and signalled.
  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork failed";
    return;
  }
  // The child leaves through execv or _exit; _exit skips the exit handlers and buffered output it
  // inherited from the parent.
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProxyStartLimitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its number may be used again, so the destructor must not
      // signal it.
      pid_ = -1;
      error_ = "tinyproxy exited: " + Log();
      return;
    }
    if (Accepts(port)) {
      // Set only once a connection has succeeded, as ok() depends on it.
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // pid_ is kept here, so the destructor still stops the child that was too slow.
  error_ = "tinyproxy did not start listening: " + Log();
}

TinyProxy::~TinyProxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // SIGTERM gets kProxyStopLimitMs to work before SIGKILL follows, and the second wait has the
    // same limit.
    if (!Reaped(pid_, kProxyStopLimitMs)) {
      ::kill(pid_, SIGKILL);
      Reaped(pid_, kProxyStopLimitMs);
    }
  }
  if (!dir_.empty()) {
    // Both files go first because rmdir removes only an empty directory.
    std::remove((dir_ + "/tinyproxy.conf").c_str());
    std::remove((dir_ + "/tinyproxy.log").c_str());
    ::rmdir(dir_.c_str());
  }
}

// A log that is absent or empty gives an empty string.
std::string TinyProxy::Log() const {
  std::ifstream in(dir_ + "/tinyproxy.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orv::test
