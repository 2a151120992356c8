#pragma once
// Test helpers for end-to-end runs: a real web server (nginx, or python3's
// http.server when nginx is missing) on 127.0.0.1 serving directories, child
// processes with bounded waits, and small file-tree helpers.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

// One listening site. `config` is extra nginx server-block text; "@PORT0@",
// "@PORT1@"... in it (and in served files that the test rewrites itself) stand
// for the ports of the sites in order.
struct WebSite {
  std::string root;
  std::string config;
  // Over TLS when both are set (PEM file paths).
  std::string tls_cert;
  std::string tls_key;
  std::string server_name = "localhost";
  // The index of an earlier site whose port this one shares (name-based, or
  // SNI-based over TLS); -1: a port of its own.
  int share_port_of = -1;
  bool ipv6 = false;  // listens on [::1] only (nginx only)
};

enum class ServerKind { kNone, kNginx, kPython };

struct WebServer {
  ServerKind kind = ServerKind::kNone;
  pid_t pid = -1;
  std::string dir;  // temp dir holding the config, pid file, logs
  std::vector<int> ports;
  std::vector<bool> ipv6;  // per site: on [::1]
  std::string error;  // why it did not start
  WebServer() = default;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  WebServer(WebServer&& other) noexcept;
  WebServer& operator=(WebServer&& other) noexcept;
  ~WebServer();
};

// Starts one server process for every site on free ports; waits (bounded)
// until each port accepts connections. kind kNone and `error` on failure. The
// python fallback serves only the first site's root and ignores `config`.
WebServer StartWebServer(const std::vector<WebSite>& sites);
void StopWebServer(WebServer& server);
// Lines of the access log so far: "METHOD URI STATUS IMS" (IMS "-" when the
// request had no If-Modified-Since). Empty for the python fallback.
std::vector<std::string> AccessLog(const WebServer& server);
std::string Url(const WebServer& server, std::size_t site, const std::string& path);
// The same with "https://".
std::string SecureUrl(const WebServer& server, std::size_t site, const std::string& path);

// A fresh directory under TMPDIR, removed with everything in it at scope end.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};
void RemoveTree(const std::string& path);
// Copies a directory tree; replaces "@PORTn@" in text files (.htm, .html, .css)
// by `ports[n]`. False on any failure.
bool CopyTree(const std::string& from, const std::string& to, const std::vector<int>& ports = {});
bool WriteFile(const std::string& path, const std::string& bytes);
bool ReadFile(const std::string& path, std::string& bytes);
bool FileExists(const std::string& path);
// Regular files directly in `dir`, sorted (the run's lock file left out).
std::vector<std::string> ListFiles(const std::string& dir);
// Moves the modification time of every regular file under `path` back by
// `seconds` (from now).
bool SetMtimesBack(const std::string& path, int64_t seconds);

// A child process with its standard output and error captured to files.
struct Child {
  pid_t pid = -1;
  std::string out_path, err_path;
  int status = -1;  // waitpid status once reaped
  bool reaped = false;
};
// Starts `argv` (argv[0] is a path) with stdout/stderr redirected into `dir`.
Child StartChild(const std::vector<std::string>& argv, const std::string& dir);
// Waits at most `timeout_ms`; kills the child (SIGKILL) when it overruns.
// Returns the exit status, 128 + signal when signalled, -1 when it was killed
// for the time-out.
int WaitChild(Child& child, int timeout_ms);
// Runs to completion (bounded); stdout and stderr text are returned.
struct ChildResult {
  int exit_code = -1;
  std::string out, err;
};
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& dir, int timeout_ms);

// Source and build directories of the test run (from the environment the test
// driver sets, with fall-backs for running a test binary by hand).
std::string SourceDir();
std::string BuildDir();

}  // namespace orv::test
