#pragma once
// Connections to web servers and proxies: connecting with attempts, the
// socket options, sending, the reply header (the bytes read past it kept for
// the body) and the body in blocks. Every wait goes through the
// blocking hook of platform/blocking_socket.h and can be cancelled there.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/transfer_status.h"

namespace orv {

inline constexpr int kSocketBufferSize = 8192;      // send and receive buffers
inline constexpr std::size_t kBodyBlockSize = 4096;  // largest body block
// A host with several addresses: the next one is tried as well when the one
// before has not answered within this time.
inline constexpr int kNextAddressAfterMs = 300;

// The byte stream of one connection. Plain TCP today; a TLS transport can
// implement the same calls over its own socket without touching the HTTP code.
class Transport {
 public:
  virtual ~Transport() = default;  // closes the connection
  // Sends at most `length` bytes: the count sent, or -1.
  virtual long Send(const char* data, std::size_t length) = 0;
  // Receives at most `length` bytes (with `peek` they stay queued): the
  // bytes put back with PutBack first, then the stream's. The count, 0 at
  // the end of the stream or when `length` is 0, or -1.
  long Receive(char* buffer, std::size_t length, bool peek);
  // Puts `bytes` (from offset `from` on) back in front of what Receive
  // gives next: a reader that took more than it wanted.
  void PutBack(std::string bytes, std::size_t from);
  // Bytes put back and not received again yet.
  std::size_t PutBackSize() const { return put_back_.size() - put_back_at_; }
  // Sends small writes at once instead of gathering them (TCP_NODELAY):
  // true when the connection does so now.
  virtual bool SendAtOnce() { return false; }

 protected:
  // Receive from the stream itself.
  virtual long ReceiveStream(char* buffer, std::size_t length, bool peek) = 0;

 private:
  std::string put_back_;
  std::size_t put_back_at_ = 0;
};

// An open connection; empty means none. Whoever holds it closes it by
// dropping it.
using Connection = std::unique_ptr<Transport>;

// How a new connection's send and receive buffers are sized: as the option
// sequence sets them (kSocketBufferSize each), or by the system, which grows
// them with the connection's speed and round trip. HTTP/1.1's kept-alive
// connections take the system's: a fixed buffer bounds every transfer to
// about one buffer per round trip, however fast the line.
enum class SockBuffers { kFixed, kSystem };

// Tries SockConnectOnce up to status.connect_attempts times, without pause;
// the connection, or empty (at once, with no report, for attempts <= 0).
Connection SockConnect(const std::string& host, uint16_t port, TransferStatus& status,
                       SockBuffers buffers = SockBuffers::kFixed);
// One attempt: reports TS_RESOLVING, TS_CONNECTING and TS_CONNECTED (status
// may be null). A numeric host (IPv4, or IPv6 with or without brackets) is
// used as it is, without asking a name service; a name's IPv6 and IPv4
// addresses are tried in the resolver's order (see kNextAddressAfterMs).
// Empty on failure; every socket made is closed.
Connection SockConnectOnce(const std::string& host, uint16_t port, TransferStatus* status,
                           SockBuffers buffers = SockBuffers::kFixed);
// True when the host's last label does not begin with an ASCII letter (a
// dotted address; the empty host counts too).
bool HostIsNumeric(std::string_view host);
// Sets the connection options in their fixed order; 1 when every one was set.
int SockSetOptions(int socket);
// The same without the send and receive buffer sizes (SockBuffers::kSystem).
int SockSetOptionsSystemBuffers(int socket);
// Sends `length` bytes in pieces of at most `piece`: `length`, or -1.
long SockSendAll(Transport& connection, const char* data, std::size_t length, std::size_t piece);
// Receives the reply header up to and including the blank line into
// `header`, using at most size - 1 bytes: true when complete, false when the
// peer closed or failed first or the header does not fit. Bytes that came
// with it past the blank line are put back on the connection (a short reply
// arrives in one read). *any_byte (optional) tells whether any byte of it
// arrived at all.
bool SockReceiveHeader(Transport& connection, std::string* header, std::size_t size, bool* any_byte = nullptr);
// Receives one block of at most `size` bytes, cut to what is left of the
// expected length (status may be null): the count, 0 at the end, or -1.
long SockReceiveBlock(Transport& connection, char* buffer, std::size_t size, TransferStatus* status);

}  // namespace orv
