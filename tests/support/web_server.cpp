/*
 * Runs a real web server as a child process on loopback ports, and holds the process and file
 * helpers that tests need around it. StartWebServer makes a scratch directory, picks ports, writes
 * a configuration, spawns the server and polls until its ports accept connections. The WebServer
 * object then owns both the process and the directory, and StopWebServer, also called by the
 * destructor, ends the first before deleting the second. Spawn and WaitChild serve the web server
 * and the programs run through RunChild alike.
 */
#include "tests/support/web_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace orv::test {

namespace {

constexpr int kStartTimeoutMs = 10000;
// The time a server has to exit after SIGTERM before WaitChild sends SIGKILL.
constexpr int kStopTimeoutMs = 5000;

// With ports {8001, 8002}, "@PORT1@" becomes "8002"; a mark whose index is beyond the list stays
// as it is. The closing "@" keeps the mark for 1 from matching inside "@PORT10@".
std::string ReplacePorts(std::string text, const std::vector<int>& ports) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string mark = "@PORT" + std::to_string(i) + "@";
    const std::string port = std::to_string(ports[i]);
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + port.size())) {
      text.replace(at, mark.size(), port);
    }
  }
  return text;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. Nothing
// reserves the port once the socket is closed. Returns -1 on failure.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Only the TCP connection is tried and then dropped, so this works for TLS sites too, without a
// handshake.
bool PortAccepts(int port, bool ipv6) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ::close(fd);
  return ok;
}

// waitpid returns 0 only while the child is still running. If the child has exited, this call
// reaps it and its status is gone for later callers.
bool ChildAlive(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// An empty result makes StartOnce fall back to Python's built-in server.
std::string FindNginx() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// argv[0] must be a path, because execv does not search PATH. Returns the child's pid, or -1 when
// fork failed; the child itself never returns, and exits with 127 when the program cannot be
// executed. Output files left from an earlier run are truncated.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  // The pointer array is built before the fork because allocating memory in the child of a
  // multi-threaded process could deadlock.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Child: its own process group, so a Ctrl-C aimed at the test leaves it be
  // and the test can signal it alone.
  ::setpgid(0, 0);
  // With stdin on /dev/null, a child that reads its input sees end of file at once instead of
  // waiting on the terminal.
  const int in = ::open("/dev/null", O_RDONLY);
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in >= 0) ::dup2(in, 0);
  if (o >= 0) ::dup2(o, 1);
  if (e >= 0) ::dup2(e, 2);
  ::execv(args[0], args.data());
  ::_exit(127);
}

std::string NginxConfig(const std::string& dir, const std::vector<WebSite>& sites, const std::vector<int>& ports) {
  std::ostringstream c;
  // Running in the foreground without a master process makes the forked pid the server itself, so
  // signals and waitpid reach it directly. Pid file, logs and temporary paths all lie under `dir`
  // and vanish with it. An access log line reads like "GET /a.htm 200 -", where "-" means the
  // request had no If-Modified-Since.
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
    << "events { worker_connections 256; }\n"
    << "http {\n"
    << "  types { text/html htm html; text/css css; image/gif gif; image/png png; image/jpeg jpg jpeg;\n"
    << "          application/octet-stream bin; text/plain txt; }\n"
    << "  default_type application/octet-stream;\n"
    << "  log_format orv '$request_method $request_uri $status $http_if_modified_since';\n"
    << "  access_log " << dir << "/access.log orv;\n"
    << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
    << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
    << "  scgi_temp_path " << dir << "/scgi;\n"
    // A copy carries its own time: answer 304 when the file is not newer.
    << "  if_modified_since before;\n  etag off;\n  keepalive_timeout 0;\n";
  // Sites that share a port become several server blocks with the same listen address, which nginx
  // tells apart by server_name.
  for (std::size_t i = 0; i < sites.size(); ++i) {
    // A site speaks TLS only when both the certificate and the key are given.
    const bool tls = !sites[i].tls_cert.empty() && !sites[i].tls_key.empty();
    c << "  server {\n    listen " << (sites[i].ipv6 ? "[::1]:" : "127.0.0.1:") << ports[i] << (tls ? " ssl" : "") << ";\n"
      << "    server_name " << sites[i].server_name << ";\n";
    if (tls) {
      c << "    ssl_certificate " << sites[i].tls_cert << ";\n    ssl_certificate_key " << sites[i].tls_key
        << ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n    ssl_session_cache shared:orv" << i << ":1m;\n";
    }
    // The marks in a site's extra configuration are replaced from the full port list, so one site
    // can refer to another's port.
    c << "    root " << sites[i].root << ";\n"
      << ReplacePorts(sites[i].config, ports) << "\n  }\n";
  }
  c << "}\n";
  return c.str();
}

}  // namespace

// The assignment first stops this new object, so the default members must be ones StopWebServer
// ignores: no positive pid and an empty dir.
WebServer::WebServer(WebServer&& other) noexcept { *this = std::move(other); }

// Stops the server held so far before taking over the other one, whose process would otherwise be
// lost along with its directory.
WebServer& WebServer::operator=(WebServer&& other) noexcept {
  if (this != &other) {
    StopWebServer(*this);
    kind = other.kind;
    pid = other.pid;
    dir = std::move(other.dir);
    ports = std::move(other.ports);
    ipv6 = std::move(other.ipv6);
    error = std::move(other.error);
    // Moving an int only copies it, and a moved-from string has no guaranteed value. Without these
    // resets the destructor of `other` would stop the server and delete the directory just handed
    // over.
    other.kind = ServerKind::kNone;
    other.pid = -1;
    other.dir.clear();
  }
  return *this;
}

WebServer::~WebServer() { StopWebServer(*this); }

namespace {

// Makes a single attempt. On an early return the caller gets the reason in `error`, and the
// directory, if already made, is removed when the object is destroyed.
WebServer StartOnce(const std::vector<WebSite>& sites) {
  WebServer server;
  if (sites.empty()) {
    server.error = "no sites";
    return server;
  }
  char templ[] = "/tmp/orv-web-XXXXXX";
  if (::mkdtemp(templ) == nullptr) {
    server.error = "mkdtemp failed";
    return server;
  }
  server.dir = templ;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    // Only an earlier site can be shared with: site 1 with share_port_of 0 gets ports[0], while a
    // negative index, or one not below `i`, gets a port of its own.
    const int shared = sites[i].share_port_of;
    server.ports.push_back(shared >= 0 && static_cast<std::size_t>(shared) < i ? server.ports[shared] : FreePort());
    server.ipv6.push_back(sites[i].ipv6);
  }
  const std::string nginx = FindNginx();
  std::vector<std::string> argv;
  if (!nginx.empty()) {
    const std::string conf = server.dir + "/nginx.conf";
    if (!WriteFile(conf, NginxConfig(server.dir, sites, server.ports))) {
      server.error = "cannot write config";
      return server;
    }
    argv = {nginx, "-p", server.dir, "-c", conf, "-e", server.dir + "/error.log"};
    server.kind = ServerKind::kNginx;
  } else {
    // This fallback serves only the root of the first site. The port list is cut to one so that
    // the loop below does not wait for ports nobody will open.
    argv = {"/usr/bin/env", "python3", "-m", "http.server", "--bind", "127.0.0.1",
            "--directory", sites[0].root, std::to_string(server.ports[0])};
    server.ports.resize(1);
    server.kind = ServerKind::kPython;
  }
  server.pid = Spawn(argv, server.dir + "/server.out", server.dir + "/server.err");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Success needs every port to accept within the same round. The loop gives up early when the
  // fork failed or the child has exited, for instance because its port was taken.
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < server.ports.size(); ++i) {
      all = all && PortAccepts(server.ports[i], i < server.ipv6.size() && server.ipv6[i]);
    }
    if (all) return server;
    if (server.pid < 0 || !ChildAlive(server.pid) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The logs are read before StopWebServer, which deletes the directory they are in. A log that
  // does not exist adds nothing to the message.
  std::string log;
  ReadFile(server.dir + "/error.log", log);
  std::string err;
  ReadFile(server.dir + "/server.err", err);
  server.error = "server did not start: " + log + err;
  StopWebServer(server);
  // StopWebServer leaves `kind` alone, and StartWebServer looks at it to tell failure from
  // success.
  server.kind = ServerKind::kNone;
  return server;
}

// Counts all attempts, the first one included.
constexpr int kStartAttempts = 3;

}  // namespace

WebServer StartWebServer(const std::vector<WebSite>& sites) {
  // A port found free may be taken by a test running alongside before the
  // server binds it: then try again with other ports.
  WebServer server;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    server = StartOnce(sites);
    // rfind with position 0 tests for a prefix. Only a server that failed to come up is worth
    // another try; errors such as "no sites" end the loop at once.
    if (server.kind != ServerKind::kNone || server.error.rfind("server did not start", 0) != 0) break;
  }
  return server;
}

// May be called repeatedly, since pid and dir are reset once dealt with. The access log goes away
// with the directory, so AccessLog must be called before this.
void StopWebServer(WebServer& server) {
  if (server.pid > 0) {
    ::kill(server.pid, SIGTERM);
    // A temporary Child lets WaitChild do the waiting, and the killing if needed, so the process
    // is gone before its directory is removed.
    Child child;
    child.pid = server.pid;
    if (WaitChild(child, kStopTimeoutMs) == -1) {
      // WaitChild has killed it.
    }
    server.pid = -1;
  }
  if (!server.dir.empty()) {
    RemoveTree(server.dir);
    server.dir.clear();
  }
}

// Gives an empty list when there is no log file, as with the Python fallback, which writes none.
std::vector<std::string> AccessLog(const WebServer& server) {
  std::vector<std::string> lines;
  std::ifstream in(server.dir + "/access.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `path` must begin with "/". An index beyond the started sites gives port 0 instead of reading
// past the list.
std::string Url(const WebServer& server, std::size_t site, const std::string& path) {
  const int port = site < server.ports.size() ? server.ports[site] : 0;
  const bool ipv6 = site < server.ipv6.size() && server.ipv6[site];
  return (ipv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port) + path;
}

std::string SecureUrl(const WebServer& server, std::size_t site, const std::string& path) {
  const int port = site < server.ports.size() ? server.ports[site] : 0;
  return "https://127.0.0.1:" + std::to_string(port) + path;
}

// mkdtemp overwrites the X's in place, hence the writable, null-terminated copy. When it fails,
// `path` stays empty and the destructor removes nothing.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orv-test-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) path = buffer.data();
}

TempDir::~TempDir() {
  if (!path.empty()) RemoveTree(path);
}

void RemoveTree(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is itself unlinked and its target stays
  // untouched. A path that does not exist simply returns.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Following "." would recurse without end, and ".." would lead out of the tree being
        // deleted.
        if (name == "." || name == "..") continue;
        RemoveTree(path + "/" + name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// An existing target directory is accepted, and files of the same name in it are overwritten.
// Links are followed, so the copy holds their contents.
bool CopyTree(const std::string& from, const std::string& to, const std::vector<int>& ports) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) return false;
    DIR* d = ::opendir(from.c_str());
    if (d == nullptr) return false;
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // The call stands before `&& ok` so that the remaining entries are still copied after one
      // has failed.
      ok = CopyTree(from + "/" + name, to + "/" + name, ports) && ok;
    }
    ::closedir(d);
    return ok;
  }
  std::string bytes;
  if (!ReadFile(from, bytes)) return false;
  // The last dot may belong to a directory: "/x.d/readme" gives ".d/readme", which matches none of
  // the extensions below.
  const auto dot = from.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : from.substr(dot);
  // Port marks are replaced in pages and style sheets only; other files are copied byte for byte.
  if (!ports.empty() && (ext == ".htm" || ext == ".html" || ext == ".css")) bytes = ReplacePorts(bytes, ports);
  return WriteFile(to, bytes);
}

// When the file cannot be opened, the stream is already in a failed state, the write does nothing
// and the result is false.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// `bytes` keeps its old content when the file cannot be opened. An empty file counts as a success
// and yields an empty string.
bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return true;
}

// True for regular files and links to them, false for directories.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // The run's lock file stays in the copy between runs; it is no page.
      if (name == ".orvale.lock") continue;
      if (FileExists(dir + "/" + name)) names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir returns names in no particular order, so sorting makes lists comparable between runs.
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the time to now minus `seconds`, whatever it was before: 3600 means one hour ago.
// Directories are walked, but their own times are not set here.
bool SetMtimesBack(const std::string& path, int64_t seconds) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    bool ok = true;
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        ok = SetMtimesBack(path + "/" + name, seconds) && ok;
      }
      ::closedir(d);
    }
    return ok;
  }
  timespec times[2];
  times[0].tv_sec = ::time(nullptr) - seconds;
  times[0].tv_nsec = 0;
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The output names are fixed, so a second child started in the same `dir` overwrites the first
// one's output.
Child StartChild(const std::vector<std::string>& argv, const std::string& dir) {
  Child child;
  child.out_path = dir + "/child.out";
  child.err_path = dir + "/child.err";
  child.pid = Spawn(argv, child.out_path, child.err_path);
  return child;
}

// Returns the exit code, 128 plus the signal number for a child ended by a signal (SIGSEGV, 11,
// gives 139), or -1 when it never started or ran out of time.
int WaitChild(Child& child, int timeout_ms) {
  if (child.pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool killed = false;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    // ECHILD means there is nothing left to wait for, for example because ChildAlive has already
    // reaped the child; without this case the loop would never end.
    if (r == child.pid || (r < 0 && errno == ECHILD)) {
      child.reaped = true;
      child.status = status;
      break;
    }
    // After the SIGKILL the loop goes on until waitpid has collected the child, so no zombie
    // remains.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The system may reuse a reaped pid, so it is forgotten here; a second call then returns -1 at
  // once.
  child.pid = -1;
  if (killed) return -1;
  if (WIFEXITED(child.status)) return WEXITSTATUS(child.status);
  if (WIFSIGNALED(child.status)) return 128 + WTERMSIG(child.status);
  return -1;
}

// The output is read only after the child has ended. A child that timed out has exit code -1 but
// keeps what it wrote until then.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& dir, int timeout_ms) {
  Child child = StartChild(argv, dir);
  ChildResult result;
  result.exit_code = WaitChild(child, timeout_ms);
  ReadFile(child.out_path, result.out);
  ReadFile(child.err_path, result.err);
  return result;
}

std::string SourceDir() {
  const char* s = std::getenv("ORVALE_SOURCE_DIR");
  if (s != nullptr && *s != '\0') return s;
  // This file is <source>/tests/support/web_server.cpp.
  std::string self = __FILE__;
  // "/work/orv/tests/support/web_server.cpp" gives "/work/orv". A relative path starting with
  // "tests/" has no slash before it, does not match and gives ".".
  const auto at = self.rfind("/tests/support/");
  return at == std::string::npos ? "." : self.substr(0, at);
}

std::string BuildDir() {
  const char* b = std::getenv("ORVALE_BUILD_DIR");
  if (b != nullptr && *b != '\0') return b;
  // A test binary lives in <build>/test-bin.
  char self[4096];
  // readlink adds no terminating null, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    const auto slash = path.rfind("/test-bin/");
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

}  // namespace orv::test
