#pragma once
// A scripted HTTP server for protocol tests. It listens on 127.0.0.1 at an
// ephemeral port, serves connections one after another in its own thread and
// records the exact bytes of every request. Each connection follows one
// script: wait for the request (header up to the blank line plus a
// Content-Length body), then send the reply bytes, possibly slowly, possibly
// breaking off, possibly holding the connection open afterwards.
//
//   ScriptedServer server({ServerScript{"HTTP/1.0 200 OK\r\n\r\nhi"}});
//   ... fetch server.Address("/a.htm") ...
//   EXPECT_EQ(server.Requests()[0], "GET /a.htm HTTP/1.0\r\n...");
//
// Every wait is bounded (see the limits below), and the destructor stops the
// thread within a slice, whatever the client does.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_pki.h"

struct ssl_ctx_st;

namespace orv::test {

// How long the server waits for a request, and how long it holds a
// connection open for a client to close it.
inline constexpr int kServerRequestLimitMs = 5000;
inline constexpr int kServerHoldLimitMs = 10000;
inline constexpr std::size_t kServerRequestCapacity = 1 << 20;
inline constexpr std::size_t kWholeReply = static_cast<std::size_t>(-1);

struct ServerScript {
  std::string reply;  // the bytes sent once the request has arrived
  // > 0: the reply goes out one byte at a time, with this pause before each.
  int byte_delay_ms = 0;
  // With byte_delay_ms: this many bytes go out at once first, and then
  // `slow_piece` bytes after each pause (a body that trickles).
  std::size_t prompt_bytes = 0;
  std::size_t slow_piece = 1;
  // Sends at most this many reply bytes, then closes (an early close).
  std::size_t close_after = kWholeReply;
  // After the reply, keeps the connection open until the client closes it
  // (bounded by kServerHoldLimitMs). With an empty or cut reply: a stall.
  bool hold_open = false;
  // False: sends the reply at once without reading a request.
  bool wait_for_request = true;
  // Over TLS: ends with a close_notify (false: the connection just stops).
  bool tls_close_notify = true;
  // Further replies on the same connection (a kept-alive one): each goes out
  // once the next whole request has arrived; after the last one the
  // connection closes (or holds open with hold_open).
  std::vector<std::string> then;
};

class ScriptedServer {
 public:
  ScriptedServer();
  explicit ScriptedServer(std::vector<ServerScript> scripts);
  // The same over TLS with the given certificate: the handshake comes first,
  // the scripts speak inside it, and Address() names "https://". A client
  // that does not open with a TLS handshake is served in the clear.
  ScriptedServer(std::vector<ServerScript> scripts, const TestIdentity& tls);
  // On ::1 instead of 127.0.0.1 when `ipv6`; `port` 0 takes a free one.
  ScriptedServer(std::vector<ServerScript> scripts, bool ipv6, uint16_t port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Scripts for the next connections, in order (the first script serves the
  // next connection accepted); connections beyond the list
  // follow its last script; with an empty list they are closed at once.
  void SetScripts(std::vector<ServerScript> scripts);
  // False when the listening socket could not be made.
  bool ok() const { return listen_fd_ >= 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (or "https://", or "[::1]") followed by `path`.
  std::string Address(std::string_view path) const;
  // The bytes received on every connection so far, in the order accepted.
  std::vector<std::string> Requests() const;
  // Connections accepted so far.
  int Connections() const;
  // When each connection was accepted, in milliseconds of a steady clock.
  std::vector<int64_t> AcceptTimesMs() const;
  // Connections the server has finished with (closed on its side).
  int Finished() const;

 private:
  void Run();
  void Serve(int fd, const ServerScript& script, std::size_t index);

  void Listen(uint16_t port);

  ssl_ctx_st* tls_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  bool ipv6_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<ServerScript> scripts_;
  std::size_t script_base_ = 0;  // connections accepted before the scripts were set
  std::vector<std::string> requests_;
  std::vector<int64_t> accept_times_;
  int finished_ = 0;
  std::thread thread_;
};

// Builds a reply: status line, the given field lines (each without CRLF),
// the blank line, then the body.
std::string HttpReply(std::string_view status_line, const std::vector<std::string>& fields, std::string_view body);
// A kept-alive "200 OK" with its Content-Length (then `more` fields), and
// one with a chunked body given as its wire bytes.
std::string Ok11(std::string_view body, std::vector<std::string> more = {});
std::string Chunked(std::string_view chunks);
// A script that answers `first`, then each of `then` on the same connection.
ServerScript Serves(std::string first, std::vector<std::string> then = {});
// The HTTP/1.1 request the client sends for a request `line` to
// `host_port`, with `extra` field lines (each ending in CRLF).
std::string Request11(std::string_view line, std::string_view host_port, std::string_view extra = "");

// Open file descriptors of this process (to check that nothing leaks).
int OpenFdCount();
// A loopback port with nobody listening: bound, then released.
uint16_t RefusedPort();

}  // namespace orv::test
