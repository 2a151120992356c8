// IPv6: literal addresses in brackets, names with addresses of both
// families tried in order, and a proxy given by an IPv6 address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/socket.h"
#include "platform/blocking_socket.h"
#include "platform/socket_posix.h"
#include "tests/support/scripted_server.h"
#include "tests/support/status_log.h"

namespace orv {
namespace {

using test::HttpReply;
using test::Seen;
using test::Record;
using test::ScriptedServer;
using test::ServerScript;

ServerScript Reply(std::string reply) {
  ServerScript script;
  script.reply = std::move(reply);
  return script;
}

const std::string kOk = HttpReply("HTTP/1.0 200 OK", {"Content-Length: 2"}, "ok");

// Gives the text of the first TS_CONNECTED entry, so a test that connects more than once has to
// clear the log in between. The "-" for no connection can't equal an address text, which lets a
// table ask for it as a result.
std::string ConnectedTo(const std::vector<Seen>& seen) {
  for (const Seen& s : seen) {
    if (s.code == TS_CONNECTED) return s.text;
  }
  return "-";
}

// A text that doesn't parse is recorded as a test failure, but the function still returns the
// address it has, because a fatal ASSERT can't be used in a function that returns a value.
SockAddress Parsed(const char* text) {
  SockAddress a;
  EXPECT_EQ(SockParseAddress(text, &a), 1) << text;
  return a;
}

// "dual.test" answers with whatever the test puts here.
std::vector<SockAddress> dual_answer;
// Reads dual_answer at the time of the call, so a test can change the answer without installing
// the service again. Any other name gets 0 and leaves out untouched.
int DualNames(const std::string& name, std::vector<SockAddress>* out) {
  if (name != "dual.test") return 0;
  *out = dual_answer;
  return 1;
}

// A listening socket on [::1]:port that never answers a new connection: its
// queue of one is taken by a connection nobody accepts, so further SYNs are
// dropped.
struct SilentListener {
  // A value of -1 after construction means the port could not be taken on ::1; the tests check
  // this and skip.
  int fd = -1;
  int filler = -1;
  explicit SilentListener(uint16_t port) {
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    at.sin6_port = htons(port);
    // On Linux a backlog of 0 still admits one finished connection, which filler takes up below.
    // On failure filler stays -1, so the destructor closes nothing a second time.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 0) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    filler = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);
    // connect returns when the client side is done, while the queue fills only with the last ACK
    // of the handshake; the pause lets that happen before a test connects.
    usleep(20000);
  }
  // The struct owns both descriptors and a copy would close them twice, so keep it in place or
  // behind a unique_ptr. filler has to stay open until here to hold its place in the queue.
  ~SilentListener() {
    if (filler >= 0) ::close(filler);
    if (fd >= 0) ::close(fd);
  }
};

class Ipv6 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SockStartup());
    SockSetIdleTimeout(10000);
    status.callback = &Record;
    // The callback gets the log through this pointer, so tests clear seen and never need to set it
    // again.
    status.user = &seen;
  }
  void TearDown() override {
    // Tests install DualNames without removing it; doing it here also covers those that end early
    // by an ASSERT or a skip.
    SockSetAddressService(nullptr);
    SockSetIdleTimeout(0);
    SockCleanup();
  }
  TransferStatus status;
  std::vector<Seen> seen;
};

TEST(SockParseAddress, Forms) {
  struct Case {
    const char* text;
    int want;
    const char* shown;
  } cases[] = {
      {"127.0.0.1", 1, "127.0.0.1"}, {"::1", 1, "::1"},   {"[::1]", 1, "::1"},
      {"[2001:DB8::7]", 1, "2001:db8::7"}, {"[127.0.0.1]", 0, ""}, {"[::1", 0, ""},
      {"::g", 0, ""},                {"", 0, ""},         {"[]", 0, ""},
      {"0.0.0.0", 1, "0.0.0.0"},     {"10.9.99.100", 1, "10.9.99.100"}, {"255.1.20.199", 1, "255.1.20.199"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SockAddress a;
    EXPECT_EQ(SockParseAddress(c.text, &a), c.want);
    if (c.want) {
      EXPECT_EQ(SockAddressText(a), c.shown);
    }
  }
}

TEST_F(Ipv6, LiteralAddressesConnect) {
  ScriptedServer server({}, true);
  ASSERT_TRUE(server.ok());
  for (const char* host : {"[::1]", "::1"}) {
    SCOPED_TRACE(host);
    // Without this the "::1" logged for the first host would satisfy the check for the second.
    seen.clear();
    Connection c = SockConnectOnce(host, server.port(), &status);
    EXPECT_TRUE(c);
    EXPECT_EQ(ConnectedTo(seen), "::1");
  }
}

// The fetch of a page on [::1]: the Host line names the address in brackets.
TEST_F(Ipv6, FetchFromAServerOnIpv6Only) {
  ScriptedServer server({Reply(kOk)}, true);
  ASSERT_TRUE(server.ok());
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char dir_template[] = "/tmp/orvale-ipv6-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/a.htm";
  HttpRequest request;
  request.address = server.Address("/a.htm");
  request.local_file_path = path;
  EXPECT_EQ(HttpFetch(request, status), kFetchStored);
  std::ifstream in(path);
  std::stringstream body;
  body << in.rdbuf();
  EXPECT_EQ(body.str(), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string sent = server.Requests()[0];
  // rfind with position 0 matches only at the very start, which makes it a prefix test.
  EXPECT_EQ(sent.rfind("GET /a.htm HTTP/1.0\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"), std::string::npos) << sent;
  std::remove(path.c_str());
  rmdir(dir_template);
}

TEST_F(Ipv6, ProxyGivenByAnIpv6Address) {
  ScriptedServer proxy({Reply(kOk)}, true);
  ASSERT_TRUE(proxy.ok());
  for (const char* proxy_host : {"::1", "[::1]"}) {
    SCOPED_TRACE(proxy_host);
    proxy.SetScripts({Reply(kOk)});
    HttpRequest request;
    request.address = "http://site.test/p.htm";
    request.local_file_path = "/dev/null";
    request.use_proxy = true;
    request.proxy_host = proxy_host;
    request.proxy_port = proxy.port();
    std::string reply;
    Connection c = HttpTransact(request, nullptr, &reply, kReplyHeaderCapacity, status);
    EXPECT_TRUE(c);
  }
  // The request log runs on across SetScripts, so it holds one request for each spelling of the
  // proxy host.
  ASSERT_EQ(proxy.Requests().size(), 2u);
  EXPECT_EQ(proxy.Requests()[1].rfind("GET http://site.test/p.htm HTTP/1.0\r\n", 0), 0u) << proxy.Requests()[1];
}

// A name's addresses are tried in the resolver's order; a refusal moves on
// at once, silence after kNextAddressAfterMs.
TEST_F(Ipv6, AddressesOfANameInOrder) {
  ScriptedServer v4({Reply("")});
  ASSERT_TRUE(v4.ok());
  // Both families use this port. With nobody listening on ::1 the IPv6 attempt is refused; a
  // SilentListener there turns the refusal into silence.
  const uint16_t port = v4.port();
  SockSetAddressService(&DualNames);
  struct Case {
    const char* name;
    std::vector<const char*> answer;
    bool silent_v6;
    const char* want;
    int least_ms, most_ms;
  } cases[] = {
      {"IPv4 first", {"127.0.0.1", "::1"}, false, "127.0.0.1", 0, 250},
      {"IPv6 refused, then IPv4", {"::1", "127.0.0.1"}, false, "127.0.0.1", 0, 250},
      {"IPv6 silent, then IPv4", {"::1", "127.0.0.1"}, true, "127.0.0.1", kNextAddressAfterMs, 2000},
      {"every address refused", {"::1", "127.0.0.2"}, false, "-", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dual_answer.clear();
    for (const char* a : c.answer) dual_answer.push_back(Parsed(a));
    SockForgetNames();  // each case answers the name anew, as a new run would ask it
    // Lives for one case only, so the case after the silent one meets a refusal on ::1 again.
    std::unique_ptr<SilentListener> silent;
    if (c.silent_v6) {
      silent = std::make_unique<SilentListener>(port);
      if (silent->fd < 0) GTEST_SKIP() << "port " << port << " is taken on ::1";
    }
    seen.clear();
    // Started after the listener is set up, so its 20 ms pause doesn't count.
    const auto start = std::chrono::steady_clock::now();
    Connection conn = SockConnectOnce("dual.test", port, &status);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ConnectedTo(seen), c.want);
    EXPECT_EQ(static_cast<bool>(conn), std::string(c.want) != "-");
    // In the silent case the lower bound shows that the wait took place, and the upper one, 2000,
    // that it ended well before the idle timeout of 10000.
    EXPECT_GE(took, c.least_ms);
    EXPECT_LT(took, c.most_ms);
    v4.SetScripts({Reply("")});
  }
}

TEST_F(Ipv6, SilentAddressesAreGivenUpOnCancel) {
  ScriptedServer v4(std::vector<ServerScript>{});
  ASSERT_TRUE(v4.ok());
  SilentListener silent(v4.port());
  if (silent.fd < 0) GTEST_SKIP() << "port is taken on ::1";
  // Counted once the server and the listener are open, so a difference later comes from sockets
  // the connect attempt left behind.
  const int fds = test::OpenFdCount();
  SockSetIdleTimeout(600);
  SockSetAddressService(&DualNames);
  // The only address is the silent one, so there is no other to turn to and the attempt must end
  // without a connection.
  dual_answer = {Parsed("::1")};
  EXPECT_FALSE(SockConnectOnce("dual.test", v4.port(), &status));
  EXPECT_EQ(test::OpenFdCount(), fds) << "every socket made is closed";
}

}  // namespace
}  // namespace orv
