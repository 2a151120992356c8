/*
 * Opens TCP connections, sends requests in pieces and reads replies as a header followed by body
 * blocks, reporting progress through TransferStatus. SockConnect repeats SockConnectOnce, which
 * turns the host into addresses, connects to one and wraps the socket in a TcpTransport that owns
 * it. The header is read in large gulps, so SockReceiveHeader may take body bytes too; it hands
 * them to Transport::PutBack, and Receive gives them out before touching the stream again. For
 * that reason the header must be read before SockReceiveBlock, on the same Transport.
 */
#include "net/socket.h"

#include <climits>
#include <cstring>
#include <vector>

#include "base/texts.h"
#include "platform/blocking_socket.h"
#include "platform/socket_posix.h"

namespace orv {
namespace {

constexpr char kHeaderEnd[] = "\r\n\r\n";
constexpr std::size_t kHeaderEndLength = 4;
constexpr std::size_t kHeaderFirstBlock = 4096;

// Owns the descriptor from construction to destruction. Copying is deleted because a second owner
// would close the same descriptor again.
class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(int socket) : socket_(socket) {}
  ~TcpTransport() override { SockClose(socket_); }
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  long Send(const char* data, std::size_t length) override { return SockSendSome(socket_, data, length); }
  bool SendAtOnce() override { return SockSetOption(socket_, SockOption::kTcpNoDelay, 1) == 1; }

 protected:
  long ReceiveStream(char* buffer, std::size_t length, bool peek) override {
    return SockReceiveSome(socket_, buffer, length, peek);
  }

 private:
  int socket_;
};

// The text is lent for the length of the ReportStatus call: callers pass c_str() of strings that
// may soon be gone, so the pointer is cleared afterwards.
void Report(TransferStatus* status, int32_t code, const char* text) {
  if (status == nullptr) return;
  status->text = text;
  ReportStatus(status, code);
  status->text = nullptr;
}

}  // namespace

// Put-back bytes and stream bytes are not mixed in one call: with 4 bytes held and 10 asked for,
// the result is 4 and the stream is left alone. Callers must therefore accept a short count and
// call again.
long Transport::Receive(char* buffer, std::size_t length, bool peek) {
  const std::size_t have = PutBackSize();
  if (have == 0) return ReceiveStream(buffer, length, peek);
  const std::size_t take = length < have ? length : have;
  std::memcpy(buffer, put_back_.data() + put_back_at_, take);
  if (!peek) {
    put_back_at_ += take;
    if (put_back_at_ == put_back_.size()) {
      std::string().swap(put_back_);  // a kept-alive connection holds no buffer between replies
      put_back_at_ = 0;
    }
  }
  return static_cast<long>(take);
}

void Transport::PutBack(std::string bytes, std::size_t from) {
  if (from >= bytes.size()) return;
  // The unread rest of the old buffer has to be appended before put_back_ is overwritten below.
  if (PutBackSize() > 0) {
    // In front of what is still waiting from an earlier put-back.
    bytes.append(put_back_, put_back_at_, std::string::npos);
  }
  put_back_ = std::move(bytes);
  put_back_at_ = from;
}

Connection SockConnect(const std::string& host, uint16_t port, TransferStatus& status, SockBuffers buffers) {
  Connection connection;
  for (int32_t attempt = 0; attempt < status.connect_attempts && !connection; ++attempt) {
    // Each attempt has the whole fetch time-out for itself; what it leaves
    // over is the time for the request and the reply header.
    SockStartDeadline();
    connection = SockConnectOnce(host, port, &status, buffers);
  }
  return connection;
}

Connection SockConnectOnce(const std::string& host, uint16_t port, TransferStatus* status, SockBuffers buffers) {
  Report(status, TS_RESOLVING, host.c_str());
  std::vector<SockAddress> addresses;
  // A numeric address is connected to as it is: asking for its name first
  // would make a server without a reverse entry unreachable.
  if (HostIsNumeric(host)) {
    SockAddress address;
    if (!SockParseAddress(host, &address)) return Connection();
    addresses.push_back(address);
  } else if (!SockLookUpAll(host, &addresses)) {
    return Connection();
  }
  Report(status, TS_CONNECTING, nullptr);
  SockAddress connected;
  const int socket =
      SockConnectAny(addresses, port, kNextAddressAfterMs,
                     buffers == SockBuffers::kSystem ? &SockSetOptionsSystemBuffers : &SockSetOptions, &connected);
  if (socket == kInvalidSocket) return Connection();
  Connection connection = std::make_unique<TcpTransport>(socket);
  if (status != nullptr) {
    const std::string text = SockAddressText(connected);
    // Set before the report, so that the callback sees the port together with the connected
    // address.
    status->port = port;
    Report(status, TS_CONNECTED, text.c_str());
  }
  return connection;
}

// Looks at one character, the first after the last dot: "1.2.3.x" gives false, while "a." has an
// empty last label and gives true. True does not mean the address is valid; SockParseAddress
// decides that.
bool HostIsNumeric(std::string_view host) {
  const std::size_t dot = host.rfind('.');
  const std::size_t label = dot == std::string_view::npos ? 0 : dot + 1;
  if (label >= host.size()) return true;
  const unsigned char c = static_cast<unsigned char>(host[label]);
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return !letter;
}

namespace {

int SetOptions(int socket, bool buffers) {
  const int dont_linger = 1;
  struct Step {
    SockOption option;
    int value;
  };
  const Step steps[] = {
      {SockOption::kDebug, 0},
      {SockOption::kDontRoute, 0},
      {SockOption::kReuseAddress, 0},
      {SockOption::kSendBuffer, kSocketBufferSize},
      {SockOption::kReceiveBuffer, kSocketBufferSize},
      {SockOption::kDontLinger, dont_linger},
      {SockOption::kLinger, dont_linger ? 0 : 1},
      {SockOption::kKeepAlive, 0},
      {SockOption::kOobInline, 0},
      {SockOption::kTcpNoDelay, 0},
  };
  int all = 1;
  for (const Step& step : steps) {
    const bool buffer = step.option == SockOption::kSendBuffer || step.option == SockOption::kReceiveBuffer;
    if (buffer && !buffers) continue;
    // A failed option does not stop the sequence; the remaining ones are still set and just the
    // result turns 0.
    if (!SockSetOption(socket, step.option, step.value)) all = 0;
  }
  return all;
}

}  // namespace

int SockSetOptions(int socket) { return SetOptions(socket, true); }

int SockSetOptionsSystemBuffers(int socket) { return SetOptions(socket, false); }

long SockSendAll(Transport& connection, const char* data, std::size_t length, std::size_t piece) {
  if (piece > length) piece = length;
  // A piece of 0 would ask for nothing on every round, so it becomes 1.
  if (piece == 0 && length > 0) piece = 1;
  std::size_t sent = 0;
  while (sent < length) {
    const std::size_t ask = length - sent < piece ? length - sent : piece;
    const long n = connection.Send(data + sent, ask);
    // A count of 0 is treated as failure, since repeating it might never advance. Part of the data
    // may already have been sent when -1 is returned.
    if (n <= 0) return -1;
    sent += static_cast<std::size_t>(n);
  }
  return static_cast<long>(length);
}

bool SockReceiveHeader(Transport& connection, std::string* header, std::size_t size, bool* any_byte) {
  header->clear();
  if (any_byte != nullptr) *any_byte = false;
  if (size < 2) return false;
  // One byte of size stays unused: a 19-byte header needs size 20 and fails with 19.
  const std::size_t usable = size - 1;
  // The buffer grows with the header up to the limit: nearly every reply
  // fits the first block, and each fetch running at once would otherwise
  // hold (and touch) the whole limit.
  std::string buffer(usable < kHeaderFirstBlock ? usable : kHeaderFirstBlock, '\0');
  std::size_t received = 0;
  for (;;) {
    // Doubles up to the limit; comparing with usable / 2 avoids an overflowing product. With
    // usable 9000 the buffer goes 4096, 8192, 9000.
    if (received == buffer.size()) buffer.resize(usable / 2 < buffer.size() ? usable : buffer.size() * 2);
    const long n = connection.Receive(buffer.data() + received, buffer.size() - received, false);
    if (n <= 0) return false;
    if (any_byte != nullptr) *any_byte = true;
    // A mark split over two arrivals is found: the search starts just
    // before the new bytes.
    const std::size_t from = received < kHeaderEndLength ? 0 : received - (kHeaderEndLength - 1);
    received += static_cast<std::size_t>(n);
    const long end = FindBytesEnd(buffer.data() + from, received - from, kHeaderEnd, kHeaderEndLength);
    if (end > 0) {
      // The search result counts from where the search began, so from is added to get the offset
      // in the whole buffer.
      const std::size_t header_end = from + static_cast<std::size_t>(end);
      header->assign(buffer.data(), header_end);
      // Drops the unused zero-filled tail, which would otherwise be put back as if it were body
      // data.
      buffer.resize(received);
      connection.PutBack(std::move(buffer), header_end);
      return true;
    }
    if (received >= usable) return false;  // header too long
  }
}

long SockReceiveBlock(Transport& connection, char* buffer, std::size_t size, TransferStatus* status) {
  // Limits a count to what the expected length still allows; a negative expected length means no
  // limit, and an exceeded one leaves room for 0.
  auto cut = [status](std::size_t n) {
    if (status != nullptr && status->expected_length >= 0) {
      const int64_t left = static_cast<int64_t>(status->expected_length) - status->bytes_received;
      const std::size_t room = left > 0 ? static_cast<std::size_t>(left) : 0;
      if (room < n) return room;
    }
    return n;
  };
  size = cut(size);
  std::size_t received = 0;
  while (received < size) {
    const long n = connection.Receive(buffer + received, size - received, false);
    // Bytes received earlier in this block are not returned on failure, though bytes_received
    // already includes them.
    if (n < 0) return -1;
    if (n == 0) break;
    received += static_cast<std::size_t>(n);
    SockNoteProgress(n);
    if (status != nullptr) {
      // Saturates instead of wrapping: a stream without a length may run past 2 GiB.
      const int64_t total = static_cast<int64_t>(status->bytes_received) + n;
      status->bytes_received = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
      Report(status, TS_RECEIVING, nullptr);
    }
    // Measured again from the updated status. With 10 bytes expected and 6 just received, room is
    // 4 and size stays 10, so the loop ends at the body's last byte without waiting on a
    // connection the server keeps open.
    const std::size_t room = cut(size - received);
    size = received + room;
  }
  return static_cast<long>(received);
}

}  // namespace orv
