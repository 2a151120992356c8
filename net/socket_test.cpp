#include "net/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/blocking_socket.h"
#include "platform/socket_posix.h"
#include "tests/support/scripted_server.h"

namespace orv {
namespace {

using test::ScriptedServer;
using test::ServerScript;
using test::OpenFdCount;
using test::RefusedPort;

// A script for a client that sends nothing: the reply goes out at once.
ServerScript Unasked(std::string reply, bool hold_open = false, int byte_delay_ms = 0) {
  ServerScript script;
  script.reply = std::move(reply);
  script.hold_open = hold_open;
  script.byte_delay_ms = byte_delay_ms;
  script.wait_for_request = false;
  return script;
}

struct Seen {
  int32_t code;
  std::string text;
  uint32_t port;
};

int Record(TransferStatus* status) {
  auto* seen = static_cast<std::vector<Seen>*>(status->user);
  seen->push_back({status->status_code, status->text != nullptr ? status->text : "", status->port});
  return 0;
}

std::vector<int32_t> Codes(const std::vector<Seen>& seen) {
  std::vector<int32_t> codes;
  for (const Seen& s : seen) codes.push_back(s.code);
  return codes;
}

// Stands in for the machine's name service so that no query leaves it:
// knows "localhost"; any other name takes a moment and is then unknown.
int LocalNames(const std::string& name, uint32_t* address) {
  if (name == "localhost") {
    *address = htonl(INADDR_LOOPBACK);
    return 1;
  }
  usleep(20000);
  return 0;
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SockStartup());
    SockSetNameService(&LocalNames);
    // Every test bounds its waits, even where a cancel is expected first.
    SockSetIdleTimeout(10000);
    status.callback = &Record;
    status.user = &seen;
  }
  void TearDown() override {
    SockSetNameService(nullptr);
    SockSetIdleTimeout(0);
    SockCleanup();
  }

  Connection ConnectTo(const ScriptedServer& server) {
    return SockConnectOnce("127.0.0.1", server.port(), nullptr);
  }

  TransferStatus status;
  std::vector<Seen> seen;
};

TEST(HostIsNumeric, LastLabelDecides) {
  struct Case {
    const char* host;
    int want;
  } cases[] = {
      {"10.0.0.1", 1},      {"127.0.0.1", 1}, {"www.example.com", 0}, {"localhost", 0}, {"", 1},
      {"host.1abc", 1},     {"1.2.3.x", 0},   {"a.", 1},              {"Zeta", 0},      {"-x", 1},
      {"192.168.0.Z9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostIsNumeric(c.host), c.want);
  }
}

// The fixed sequence sizes the buffers; the one for kept-alive connections
// leaves them as a new socket has them, for the system to grow.
TEST_F(SocketTest, OptionsAreSetOnARealSocket) {
  for (const bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed buffers" : "the system's buffers");
    const int fd = SockOpenTcp();
    ASSERT_NE(fd, kInvalidSocket);
    int fresh_receive = 0, fresh_send = 0;
    ASSERT_EQ(SockGetOption(fd, SockOption::kReceiveBuffer, &fresh_receive), 1);
    ASSERT_EQ(SockGetOption(fd, SockOption::kSendBuffer, &fresh_send), 1);
    EXPECT_EQ(fixed ? SockSetOptions(fd) : SockSetOptionsSystemBuffers(fd), 1);
    struct Case {
      SockOption option;
      int want;
    } cases[] = {
        {SockOption::kKeepAlive, 0}, {SockOption::kTcpNoDelay, 0},   {SockOption::kLinger, 0},
        {SockOption::kOobInline, 0}, {SockOption::kReuseAddress, 0}, {SockOption::kDontRoute, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.option));
      int value = -1;
      ASSERT_EQ(SockGetOption(fd, c.option, &value), 1);
      EXPECT_EQ(value, c.want);
    }
    int receive = 0, send = 0;
    ASSERT_EQ(SockGetOption(fd, SockOption::kReceiveBuffer, &receive), 1);
    ASSERT_EQ(SockGetOption(fd, SockOption::kSendBuffer, &send), 1);
    if (fixed) {
      // Linux keeps twice what is asked for, for its own bookkeeping.
      EXPECT_EQ(receive, 2 * kSocketBufferSize);
      EXPECT_EQ(send, 2 * kSocketBufferSize);
    } else {
      EXPECT_EQ(receive, fresh_receive);
      EXPECT_EQ(send, fresh_send);
    }
    SockClose(fd);
  }
}

TEST_F(SocketTest, NumericHostConnectsWithoutNameService) {
  ScriptedServer server({Unasked("x")});
  ASSERT_TRUE(server.ok());
  Connection c = SockConnectOnce("127.0.0.1", server.port(), &status);
  ASSERT_TRUE(c);
  ASSERT_EQ(Codes(seen), (std::vector<int32_t>{TS_RESOLVING, TS_CONNECTING, TS_CONNECTED}));
  EXPECT_EQ(seen[0].text, "127.0.0.1");
  EXPECT_EQ(seen[2].text, "127.0.0.1");
  EXPECT_EQ(seen[2].port, server.port());
  EXPECT_EQ(status.text, nullptr);
}

TEST_F(SocketTest, NamedHostIsLookedUp) {
  ScriptedServer server({Unasked("x")});
  ASSERT_TRUE(server.ok());
  // The system's own name service: "localhost" comes from the hosts file.
  SockSetNameService(nullptr);
  Connection c = SockConnectOnce("localhost", server.port(), &status);
  ASSERT_TRUE(c);
  ASSERT_EQ(Codes(seen), (std::vector<int32_t>{TS_RESOLVING, TS_CONNECTING, TS_CONNECTED}));
  EXPECT_EQ(seen[0].text, "localhost");
  EXPECT_EQ(seen[2].text, "127.0.0.1");
}

// A name is asked once per run, in any letter case; an unknown one is asked
// again (it may come later); a new run asks afresh.
TEST_F(SocketTest, NameIsAskedOncePerRun) {
  ScriptedServer server({Unasked("x")});
  ASSERT_TRUE(server.ok());
  static int asked = 0;
  asked = 0;
  SockSetNameService([](const std::string& name, uint32_t* address) {
    ++asked;
    return LocalNames(name, address);
  });
  for (const char* name : {"localhost", "LocalHost", "localhost"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SockConnectOnce(name, server.port(), nullptr));
  }
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(SockConnectOnce("unknown.invalid", server.port(), nullptr));
  EXPECT_FALSE(SockConnectOnce("unknown.invalid", server.port(), nullptr));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(SockNamesAsked(), 3);
  SockCleanup();
  ASSERT_TRUE(SockStartup());
  EXPECT_TRUE(SockConnectOnce("localhost", server.port(), nullptr));
  EXPECT_EQ(asked, 4);
}

// Threads that want one name at the same time wait for the one look-up.
TEST_F(SocketTest, NameIsAskedOnceAcrossThreads) {
  static std::atomic<int> asked{0};
  asked = 0;
  SockSetNameService([](const std::string& name, uint32_t* address) {
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return LocalNames(name, address);
  });
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&found] {
      std::vector<SockAddress> addresses;
      found += SockLookUpAll("localhost", &addresses);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(found.load(), 4);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(SockNamesAsked(), 1);
}

// The hook, a cancel and the time-outs are the calling thread's own: a hook
// that cancels on one thread leaves the waits of another alone.
TEST_F(SocketTest, BlockingStateIsPerThread) {
  SockSetIdleTimeout(30);
  SockSetBlockingHook([](void*) {
    SockCancelBlockingCall();
    return true;
  });
  int other_idle = -1;
  bool other_paused = false;
  std::thread other([&] {
    other_idle = SockIdleTimeout();
    other_paused = SockPause(60);  // no hook here: the pause runs its time
  });
  EXPECT_FALSE(SockPause(5000));
  other.join();
  EXPECT_EQ(other_idle, 0);
  EXPECT_TRUE(other_paused);
  EXPECT_EQ(SockIdleTimeout(), 30);
  SockSetBlockingHook(nullptr);
  SockSetIdleTimeout(0);
}

TEST_F(SocketTest, FailedAttempts) {
  const uint16_t refused = RefusedPort();
  struct Case {
    const char* host;
    int32_t attempts;
    std::vector<int32_t> codes;
  } cases[] = {
      {"127.0.0.1", 3, {TS_RESOLVING, TS_CONNECTING, TS_RESOLVING, TS_CONNECTING, TS_RESOLVING, TS_CONNECTING}},
      {"127.0.0.1", 1, {TS_RESOLVING, TS_CONNECTING}},
      {"127.0.0.1", 0, {}},
      {"127.0.0.1", -2, {}},
      {"no-such-host.invalid", 1, {TS_RESOLVING}},
      {"999.1.1.1", 2, {TS_RESOLVING, TS_RESOLVING}},
      {"", 1, {TS_RESOLVING}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " x" + std::to_string(c.attempts));
    seen.clear();
    status.connect_attempts = c.attempts;
    const int fds = OpenFdCount();
    Connection conn = SockConnect(c.host, refused, status);
    EXPECT_FALSE(conn);
    EXPECT_EQ(Codes(seen), c.codes);
    EXPECT_EQ(OpenFdCount(), fds) << "every socket made must be closed";
  }
}

TEST_F(SocketTest, SecondAttemptCanSucceed) {
  ScriptedServer server({Unasked("x")});
  ASSERT_TRUE(server.ok());
  status.connect_attempts = 3;
  Connection c = SockConnect("127.0.0.1", server.port(), status);
  ASSERT_TRUE(c);
  EXPECT_EQ(Codes(seen), (std::vector<int32_t>{TS_RESOLVING, TS_CONNECTING, TS_CONNECTED}));
}

TEST_F(SocketTest, SendAllInPieces) {
  ScriptedServer server({ServerScript{""}});
  ASSERT_TRUE(server.ok());
  const std::string request = "GET / HTTP/1.0\r\nA: b\r\n\r\n";
  for (std::size_t piece : {request.size(), std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
    SCOPED_TRACE(piece);
    server.SetScripts({ServerScript{""}});
    const int before = server.Connections();
    Connection c = ConnectTo(server);
    ASSERT_TRUE(c);
    EXPECT_EQ(SockSendAll(*c, request.data(), request.size(), piece), static_cast<long>(request.size()));
    std::string header;
    EXPECT_EQ(SockReceiveHeader(*c, &header, 100), 0);  // the server closes without a reply
    ASSERT_EQ(server.Connections(), before + 1);
    EXPECT_EQ(server.Requests().back(), request);
  }
}

// The header comes in however it is cut; nothing past the blank line is lost.
TEST_F(SocketTest, HeaderEndsExactlyAtTheBlankLine) {
  const std::string plain = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n";
  const std::string long_header = "HTTP/1.0 200 OK\r\nX-Long: " + std::string(9000, 'a') + "\r\nContent-Length: 4\r\n\r\n";
  struct Case {
    const char* name;
    std::string header;
    int byte_delay_ms;
    std::size_t size;
  } cases[] = {
      {"at once", plain, 0, 1024},
      {"one byte at a time", plain, 1, 1024},
      // The buffer grows past its first block up to the limit.
      {"longer than the first block", long_header, 0, 65536},
      {"exactly the usable space", long_header, 0, long_header.size() + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& header = c.header;
    ScriptedServer server({Unasked(header + "BODY", false, c.byte_delay_ms)});
    ASSERT_TRUE(server.ok());
    Connection conn = ConnectTo(server);
    ASSERT_TRUE(conn);
    std::string got;
    ASSERT_EQ(SockReceiveHeader(*conn, &got, c.size), 1);
    EXPECT_EQ(got, header);
    char body[8] = {};
    long n = 0;
    while (n < 4) {
      const long r = conn->Receive(body + n, sizeof body - static_cast<std::size_t>(n), false);
      ASSERT_GT(r, 0);
      n += r;
    }
    EXPECT_EQ(std::string(body, static_cast<std::size_t>(n)), "BODY");
  }
}

TEST_F(SocketTest, HeaderFailures) {
  struct Case {
    const char* name;
    std::string reply;
    std::size_t size;
  } cases[] = {
      {"fills the buffer without a blank line", "HTTP/1.0 200 OK\r\nX-Long: " + std::string(200, 'a') + "\r\n\r\n", 64},
      {"mark one byte past the usable space", "HTTP/1.0 200 OK\r\n\r\n", 19},
      {"fills a grown buffer without a blank line", "HTTP/1.0 200 OK\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
       9000},
      {"peer closes before the blank line", "HTTP/1.0 200 OK\r\nServer: x\r\n", 1024},
      {"peer closes at once", "", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Unasked(c.reply)});
    ASSERT_TRUE(server.ok());
    Connection conn = ConnectTo(server);
    ASSERT_TRUE(conn);
    std::string got = "stale";
    EXPECT_EQ(SockReceiveHeader(*conn, &got, c.size), 0);
    EXPECT_EQ(got, "");
  }
  // The same header with one byte more room fits.
  ScriptedServer server({Unasked("HTTP/1.0 200 OK\r\n\r\n")});
  Connection conn = ConnectTo(server);
  ASSERT_TRUE(conn);
  std::string got;
  EXPECT_EQ(SockReceiveHeader(*conn, &got, 20), 1);
}

// A stream given in fixed pieces, one per read of the stream itself, which
// are counted; a peek is refused, so nothing may rely on one.
class PieceTransport final : public Transport {
 public:
  explicit PieceTransport(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  long Send(const char*, std::size_t length) override { return static_cast<long>(length); }
  int reads = 0;

 protected:
  long ReceiveStream(char* buffer, std::size_t length, bool peek) override {
    if (peek) return -1;
    ++reads;
    if (next_ == pieces_.size()) return 0;
    std::string& piece = pieces_[next_];
    const std::size_t take = piece.size() < length ? piece.size() : length;
    piece.copy(buffer, take);
    piece.erase(0, take);
    if (piece.empty()) ++next_;
    return static_cast<long>(take);
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

// The bytes that arrive with the header are the body's first: a reply read
// in one piece costs one read of the stream, and headers that follow each
// other in one piece (an interim reply, then the real one) are read apart.
TEST(ReplyHeader, BytesPastTheHeaderStayForTheBody) {
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> headers;
    int reads;  // of the stream, for the headers and the body
  } cases[] = {
      {"one piece", {header + "BODY"}, {header}, 1},
      {"the mark split over two pieces", {header.substr(0, header.size() - 2), header.substr(header.size() - 2) + "BODY"},
       {header}, 2},
      {"the body in a piece of its own", {header, "BO", "DY"}, {header}, 3},
      {"two headers in one piece", {interim + header + "BO", "DY"}, {interim, header}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PieceTransport stream(c.pieces);
    for (const std::string& want : c.headers) {
      std::string got;
      ASSERT_TRUE(SockReceiveHeader(stream, &got, 1024));
      EXPECT_EQ(got, want);
    }
    TransferStatus status;
    status.expected_length = 4;
    std::string body;
    char block[kBodyBlockSize];
    long n = 0;
    while ((n = SockReceiveBlock(stream, block, sizeof block, &status)) > 0) body.append(block, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(body, "BODY");
    EXPECT_EQ(status.bytes_received, 4);
    EXPECT_EQ(stream.reads, c.reads);
  }
}

TEST_F(SocketTest, BlocksStopAtTheExpectedLength) {
  struct Case {
    const char* name;
    int32_t expected;
    std::size_t served;
    bool hold_open;
    std::vector<long> blocks;
  } cases[] = {
      {"length given, server keeps the connection", 10000, 10000, true, {4096, 4096, 1808, 0}},
      {"no length, read to close", -1, 5000, false, {4096, 904, 0}},
      {"length 0", 0, 0, true, {0}},
      {"server sends more than announced", 10, 50, true, {10, 0}},
      {"server closes early", 9000, 5000, false, {4096, 904, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(
        {Unasked(std::string(c.served, 'b'), c.hold_open)});
    ASSERT_TRUE(server.ok());
    Connection conn = ConnectTo(server);
    ASSERT_TRUE(conn);
    status.bytes_received = 0;
    status.expected_length = c.expected;
    std::vector<long> blocks;
    char buffer[kBodyBlockSize];
    for (int i = 0; i < 10; ++i) {
      const long n = SockReceiveBlock(*conn, buffer, sizeof buffer, &status);
      blocks.push_back(n);
      if (n <= 0) break;
    }
    // A block may be returned short only at the end of the stream; join
    // short pieces the way a slow network can split them.
    std::vector<long> joined;
    for (long n : blocks) {
      if (!joined.empty() && joined.back() > 0 && joined.back() < static_cast<long>(kBodyBlockSize) && n > 0) {
        joined.back() += n;
      } else {
        joined.push_back(n);
      }
    }
    EXPECT_EQ(joined, c.blocks);
    long total = 0;
    for (long n : blocks) total += n > 0 ? n : 0;
    EXPECT_EQ(status.bytes_received, total);
  }
}

// Cancel from inside the hook: the stalled receive fails at once.
int hook_calls = 0;
bool hook_saw_blocking = false;
void* hook_context = nullptr;
bool CancelOnThirdCall(void* context) {
  ++hook_calls;
  hook_context = context;
  hook_saw_blocking = SockIsBlocking();
  if (hook_calls == 3) SockCancelBlockingCall();
  return false;
}

TEST_F(SocketTest, CancelFromTheHookEndsAStalledReceive) {
  ScriptedServer server({Unasked("HTTP/1.0 200 OK\r\n", true)});
  ASSERT_TRUE(server.ok());
  Connection conn = ConnectTo(server);
  ASSERT_TRUE(conn);
  hook_calls = 0;
  hook_saw_blocking = false;
  int owner = 0;
  EXPECT_EQ(SockSetBlockingHook(&CancelOnThirdCall, &owner), nullptr);
  std::string header;
  EXPECT_EQ(SockReceiveHeader(*conn, &header, 1024), 0);
  EXPECT_EQ(hook_calls, 3);
  EXPECT_TRUE(hook_saw_blocking);
  EXPECT_EQ(hook_context, &owner);  // the hook reaches its owner without a global
  EXPECT_FALSE(SockIsBlocking());
  // The connection is the caller's and still open: a later call waits again.
  hook_calls = 0;
  char byte = 0;
  EXPECT_EQ(conn->Receive(&byte, 1, false), -1);
  EXPECT_EQ(hook_calls, 3);
  EXPECT_EQ(SockSetBlockingHook(nullptr), &CancelOnThirdCall);
}

// Data that keeps coming, one byte every millisecond, never leaves a whole
// slice to wait: the hook still runs and its Cancel ends the transfer.
TEST_F(SocketTest, CancelFromTheHookEndsASteadyTransfer) {
  constexpr std::size_t kBytes = 3000;
  ScriptedServer server({Unasked(std::string(kBytes, 'x'), false, 1)});
  ASSERT_TRUE(server.ok());
  Connection conn = ConnectTo(server);
  ASSERT_TRUE(conn);
  hook_calls = 0;
  SockSetBlockingHook(&CancelOnThirdCall);
  std::vector<char> block(kBytes);
  long got = 0;
  long r = 0;
  while (got < static_cast<long>(kBytes) &&
         (r = SockReceiveBlock(*conn, block.data(), kBytes - static_cast<std::size_t>(got), nullptr)) > 0) {
    got += r;
  }
  SockSetBlockingHook(nullptr);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(hook_calls, 3);
  EXPECT_LT(got, static_cast<long>(kBytes));
}

TEST_F(SocketTest, CancelOutsideACallChangesNothing) {
  SockCancelBlockingCall();
  ScriptedServer server({Unasked("HTTP/1.0 200 OK\r\n\r\n")});
  ASSERT_TRUE(server.ok());
  Connection conn = ConnectTo(server);
  ASSERT_TRUE(conn);
  std::string header;
  EXPECT_EQ(SockReceiveHeader(*conn, &header, 1024), 1);
}

TEST_F(SocketTest, IdleTimeoutEndsAStalledReceive) {
  ScriptedServer server({Unasked("", true)});
  ASSERT_TRUE(server.ok());
  Connection conn = ConnectTo(server);
  ASSERT_TRUE(conn);
  SockSetIdleTimeout(100);
  char byte = 0;
  EXPECT_EQ(conn->Receive(&byte, 1, false), -1);
}

// A look-up given up by its caller finishes on its own and frees what it
// shares; whether a given round was given up depends on the machine's speed.
TEST_F(SocketTest, LookUpLeftBehindFinishesCleanly) {
  SockSetIdleTimeout(1);
  int abandoned = 0;
  for (int i = 0; i < 30; ++i) {
    uint32_t address = 0;
    if (SockLookUp("localhost", &address)) {
      EXPECT_EQ(SockDotted(address), "127.0.0.1");
    } else {
      ++abandoned;
    }
    // A name the name service does not know takes longer still.
    EXPECT_EQ(SockLookUp("no-such-host.invalid", &address), 0);
  }
  SockSetIdleTimeout(0);
  RecordProperty("left_running", SockLookUpsInFlight());
  for (int i = 0; i < 500 && SockLookUpsInFlight() > 0; ++i) usleep(10000);
  EXPECT_EQ(SockLookUpsInFlight(), 0);
  RecordProperty("abandoned", abandoned);
}

TEST_F(SocketTest, StartupClearsTheHook) {
  SockSetBlockingHook(&CancelOnThirdCall);
  ASSERT_TRUE(SockStartup());
  EXPECT_EQ(SockSetBlockingHook(nullptr), nullptr);
}

}  // namespace
}  // namespace orv
