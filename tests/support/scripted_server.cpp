/*
 * Plays prepared replies to clients on the loopback address, in the clear or over TLS, one
 * connection at a time on a single thread. Listen opens the socket and starts Run, which accepts a
 * connection, picks its script by position and hands both to Serve. The mutex guards the scripts,
 * recorded requests, accept times and finished count that this thread shares with the test. Socket
 * waits are cut into short slices so that stop_ is noticed soon and the destructor can join. The
 * free functions at the end build replies and requests and help with ports and descriptors.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orv::test {
namespace {

constexpr int kSliceMs = 20;

// A steady clock, so deadlines do not move when the system time is set; only differences between
// two values mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for `events` on fd for at most one slice: 1 ready, 0 not yet, -1 error.
int WaitSlice(int fd, short events, int ms = kSliceMs) {
  pollfd p{fd, events, 0};
  const int r = ::poll(&p, 1, ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  // An error or hang-up on the socket also counts as ready; the read or write that follows then
  // reports it.
  return r > 0 ? 1 : 0;
}

// The length of the first request in `bytes` once its header has ended and
// as many body bytes as its Content-Length announces have followed; 0 before.
std::size_t RequestLength(const std::string& bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::size_t body_length = 0;
  // The two extra bytes keep the line end of the last field, so that the loop finds it like the
  // others.
  const std::string header = bytes.substr(0, end + 2);
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t line_end = header.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::string line = header.substr(at, line_end - at);
    static const char kName[] = "content-length:";
    // sizeof counts the terminating null, so the name is 15 characters long and the line must hold
    // at least one more.
    if (line.size() > sizeof kName - 1) {
      bool same = true;
      for (std::size_t i = 0; i + 1 < sizeof kName; ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) same = false;
      }
      // strtoul skips the blanks before the number. If the field is repeated, the last one counts.
      if (same) body_length = std::strtoul(line.c_str() + sizeof kName - 1, nullptr, 10);
    }
    at = line_end + 2;
  }
  // With the blank line found at 40 and a Content-Length of 5, the request is complete at 40 + 4 +
  // 5 = 49 bytes. Bytes beyond that belong to the next request and are not counted.
  return bytes.size() >= end + 4 + body_length ? end + 4 + body_length : 0;
}

bool RequestComplete(const std::string& bytes) { return RequestLength(bytes) > 0; }

}  // namespace

// Without scripts a connection is still accepted and recorded, then closed with no reply.
ScriptedServer::ScriptedServer() : ScriptedServer(std::vector<ServerScript>()) {}

ScriptedServer::ScriptedServer(std::vector<ServerScript> scripts) : ScriptedServer(std::move(scripts), false) {}

ScriptedServer::ScriptedServer(std::vector<ServerScript> scripts, bool ipv6, uint16_t port)
    : ipv6_(ipv6), scripts_(std::move(scripts)) {
  Listen(port);
}

// If the certificate or key cannot be loaded, the constructor returns before Listen, so there is
// neither a socket nor a thread.
ScriptedServer::ScriptedServer(std::vector<ServerScript> scripts, const TestIdentity& tls)
    : scripts_(std::move(scripts)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return;
  BIO* cert = BIO_new_mem_buf(tls.cert.data(), static_cast<int>(tls.cert.size()));
  BIO* key = BIO_new_mem_buf(tls.key.data(), static_cast<int>(tls.key.size()));
  X509* x = cert != nullptr ? PEM_read_bio_X509(cert, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* k = key != nullptr ? PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr) : nullptr;
  const bool ok = x != nullptr && k != nullptr && SSL_CTX_use_certificate(ctx, x) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx, k) == 1;
  // The context holds its own references to the certificate and key, so these are released on
  // success too. The free functions accept null.
  X509_free(x);
  EVP_PKEY_free(k);
  BIO_free(cert);
  BIO_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    return;
  }
  // Must be set before Listen, which starts the thread that reads it.
  tls_ = ctx;
  Listen(0);
}

// Port 0 lets the kernel choose one. On any failure the socket is closed and no thread is started.
void ScriptedServer::Listen(uint16_t port) {
  const bool ipv6 = ipv6_;
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage at{};
  socklen_t length = 0;
  if (ipv6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&at);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&at);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), length) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    ::close(fd);
    return;
  }
  // The descriptor and port are stored before the thread starts, since Run uses the descriptor at
  // once.
  listen_fd_ = fd;
  port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&at)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&at)->sin_port);
  thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
  // The order matters: the thread must have ended before the socket and the TLS context it uses
  // are released.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

void ScriptedServer::SetScripts(std::vector<ServerScript> scripts) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_ = std::move(scripts);
  // Makes the next connection play the first of the new scripts: after 3 connections the base is
  // 3, and the connection with index 3 gets script 3 - 3 = 0.
  script_base_ = requests_.size();
}

// The path is appended as it is, so it needs its own leading slash.
std::string ScriptedServer::Address(std::string_view path) const {
  return std::string(tls_ != nullptr ? "https://" : "http://") + (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<int64_t> ScriptedServer::AcceptTimesMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accept_times_;
}

// Counts a connection from its accept, while Finished counts it only after its socket is closed.
int ScriptedServer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(requests_.size());
}

int ScriptedServer::Finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

void ScriptedServer::Run() {
  while (!stop_) {
    const int r = WaitSlice(listen_fd_, POLLIN);
    if (r < 0) return;
    if (r == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A client may have gone before it was accepted; the loop simply waits for the next one.
    if (fd < 0) continue;
    ServerScript script;
    bool have_script = false;
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = requests_.size();
      // The empty entry reserves the slot that Serve fills by index, so a client that sends
      // nothing is recorded too.
      requests_.emplace_back();
      accept_times_.push_back(NowMs());
      if (!scripts_.empty()) {
        const std::size_t nth = index - script_base_;
        // The last script repeats: with two scripts, connections 0, 1 and 2 play 0, 1 and 1. It is
        // copied under the lock, so SetScripts may replace the list while this connection is being
        // served.
        script = scripts_[nth < scripts_.size() ? nth : scripts_.size() - 1];
        have_script = true;
      }
    }
    if (have_script) Serve(fd, script, index);
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
  }
}

void ScriptedServer::Serve(int fd, const ServerScript& script, std::size_t index) {
  // Over TLS the socket is non-blocking and every step waits in slices, so a
  // client that stalls never holds the thread past the limits.
  SSL* ssl = nullptr;
  // Frees the session on whichever return is taken. It refers to the pointer because the session
  // is created later, and it empties the thread's OpenSSL error queue, as leftovers could mislead
  // SSL_get_error on the next connection.
  struct SslFree {
    SSL*& ssl;
    ~SslFree() {
      if (ssl != nullptr) SSL_free(ssl);
      ERR_clear_error();
    }
  } free_ssl{ssl};
  // A client that does not begin with a TLS handshake record is served in
  // the clear on the same port, so a test can see what a client sends to the
  // same host and port without TLS.
  bool secure = tls_ != nullptr;
  if (secure) {
    const int64_t deadline = NowMs() + kServerRequestLimitMs;
    char first = 0;
    for (;;) {
      if (stop_ || NowMs() >= deadline) return;
      const int r = WaitSlice(fd, POLLIN);
      if (r < 0) return;
      if (r == 0) continue;
      // MSG_PEEK leaves the byte in the socket, where the handshake or the plain read still needs
      // it.
      if (::recv(fd, &first, 1, MSG_PEEK) != 1) return;
      break;
    }
    secure = first == 0x16;
  }
  if (secure) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssl = SSL_new(tls_);
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) return;
    const int64_t deadline = NowMs() + kServerRequestLimitMs;
    for (;;) {
      if (stop_ || NowMs() >= deadline) return;
      const int r = SSL_accept(ssl);
      if (r == 1) break;
      const int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ) {
        if (WaitSlice(fd, POLLIN) < 0) return;
      } else if (e == SSL_ERROR_WANT_WRITE) {
        if (WaitSlice(fd, POLLOUT) < 0) return;
      } else {
        return;
      }
    }
  }

  std::string received;
  auto take = [&](int ms) {
    // Reads what is there within one slice: false once the peer has closed.
    char buffer[4096];
    long n = 0;
    if (ssl != nullptr) {
      // Bytes that OpenSSL has already decrypted do not show up in poll, so they are asked for
      // first. Nothing to read yet returns true, and the caller's deadline ends the waiting.
      if (SSL_pending(ssl) == 0 && WaitSlice(fd, POLLIN, ms) != 1) return true;
      const int r = SSL_read(ssl, buffer, sizeof buffer);
      if (r <= 0) {
        const int e = SSL_get_error(ssl, r);
        // Wanting more input or output is no end of the connection; other results are treated as
        // one.
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
      }
      n = r;
    } else {
      if (WaitSlice(fd, POLLIN, ms) != 1) return true;
      n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored after each read, so a test can see a request that is still incomplete.
    requests_[index] = received;
    return true;
  };
  // Over TLS 0 means try again, and the callers then repeat the same data and length, as OpenSSL
  // expects of a retried write. MSG_NOSIGNAL turns a write to a closed peer into an error instead
  // of a SIGPIPE.
  auto give = [&](const char* data, std::size_t length) -> long {
    if (ssl == nullptr) return ::send(fd, data, length, MSG_NOSIGNAL);
    const int r = SSL_write(ssl, data, static_cast<int>(length));
    if (r > 0) return r;
    const int e = SSL_get_error(ssl, r);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
  };

  // A peer that closes before its request is complete gets no reply. When the time or the capacity
  // runs out, the reply is sent all the same.
  if (script.wait_for_request) {
    const int64_t deadline = NowMs() + kServerRequestLimitMs;
    while (!stop_ && !RequestComplete(received) && received.size() < kServerRequestCapacity &&
           NowMs() < deadline) {
      if (!take(kSliceMs)) return;
    }
  }

  // close_after cuts the reply short: of 100 bytes with close_after 40, only 40 are sent.
  const std::size_t total = script.reply.size() < script.close_after ? script.reply.size() : script.close_after;
  std::size_t sent = 0;
  const bool slow = script.byte_delay_ms > 0;
  // A piece of 0 would never move the sending forward, so it is taken as 1.
  const std::size_t slow_piece = script.slow_piece > 0 ? script.slow_piece : 1;
  while (!stop_ && sent < total) {
    const bool prompt = !slow || sent < script.prompt_bytes;
    if (!prompt) std::this_thread::sleep_for(std::chrono::milliseconds(script.byte_delay_ms));
    // With a slow reply of 10 bytes, prompt_bytes 4 and slow_piece 3, the requests to send are 4
    // at once, then 3 and 3, each of these after a delay, provided that the socket takes them
    // whole.
    const std::size_t piece = !slow ? total : prompt ? script.prompt_bytes - sent : slow_piece;
    const int w = WaitSlice(fd, POLLOUT);
    if (w < 0) return;
    if (w == 0) continue;
    const std::size_t ask = total - sent < piece ? total - sent : piece;
    const long n = give(script.reply.data() + sent, ask);
    if (n < 0 || (n == 0 && ssl == nullptr)) return;
    sent += static_cast<std::size_t>(n);
  }

  // Stays 0 if no complete request has come yet, as can happen when the script does not wait. The
  // first request to arrive then triggers the first entry of then.
  std::size_t consumed = RequestLength(received);
  for (const std::string& more : script.then) {
    // A reply that was cut short ends the exchange, so no further replies follow it.
    if (stop_ || sent < script.reply.size()) break;
    const int64_t deadline = NowMs() + kServerRequestLimitMs;
    while (!stop_ && RequestLength(received.substr(consumed)) == 0 && NowMs() < deadline) {
      if (!take(kSliceMs)) return;
    }
    if (RequestLength(received.substr(consumed)) == 0) return;
    // Moves on by one request only, so requests that arrived together are answered one by one:
    // with 50 and 60 bytes received, consumed goes to 50 and then to 110.
    consumed += RequestLength(received.substr(consumed));
    std::size_t given = 0;
    while (!stop_ && given < more.size()) {
      const int w = WaitSlice(fd, POLLOUT);
      if (w < 0) return;
      if (w == 0) continue;
      const long n = give(more.data() + given, more.size() - given);
      if (n < 0 || (n == 0 && ssl == nullptr)) return;
      given += static_cast<std::size_t>(n);
    }
  }

  // Goes on reading and recording until the peer closes, the limit passes, the capacity is reached
  // or the server stops.
  if (script.hold_open) {
    const int64_t deadline = NowMs() + kServerHoldLimitMs;
    while (!stop_ && NowMs() < deadline && received.size() < kServerRequestCapacity) {
      if (!take(kSliceMs)) break;
    }
  }
  // Without this the client sees the connection end with no TLS closing alert, which it can take
  // for a truncated reply.
  if (ssl != nullptr && script.tls_close_notify) SSL_shutdown(ssl);
}

// Adds no length of its own, so a test can send fields that disagree with the body. Fields are
// given without their line ends.
std::string HttpReply(std::string_view status_line, const std::vector<std::string>& fields, std::string_view body) {
  std::string reply(status_line);
  reply += "\r\n";
  for (const std::string& field : fields) reply += field + "\r\n";
  reply += "\r\n";
  reply += body;
  return reply;
}

std::string Ok11(std::string_view body, std::vector<std::string> more) {
  more.insert(more.begin(), "Content-Length: " + std::to_string(body.size()));
  return HttpReply("HTTP/1.1 200 OK", more, body);
}

// The caller writes the chunk sizes and the closing chunk itself, which allows malformed ones.
std::string Chunked(std::string_view chunks) {
  return HttpReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, chunks);
}

ServerScript Serves(std::string first, std::vector<std::string> then) {
  ServerScript script;
  script.reply = std::move(first);
  script.then = std::move(then);
  return script;
}

// The blank line follows extra directly, so extra must be empty or consist of lines that end in
// CRLF.
std::string Request11(std::string_view line, std::string_view host_port, std::string_view extra) {
  return std::string(line) + "\r\nUser-Agent: Mozilla/3.0b4Gold (WinNT; I)\r\nHost: " + std::string(host_port) +
         "\r\nAccept: */*\r\n" + std::string(extra) + "\r\n";
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses, so only the
// difference between two calls is meaningful.
int OpenFdCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// The port is bound, read back and released without ever listening, so a connection to it is
// refused as long as nobody else takes it.
uint16_t RefusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  ::close(fd);
  return ntohs(at.sin_port);
}

}  // namespace orv::test
