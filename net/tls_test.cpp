#include "net/tls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "platform/blocking_socket.h"
#include "platform/socket_posix.h"
#include "tests/support/proxy.h"
#include "tests/support/scripted_server.h"
#include "tests/support/status_log.h"
#include "tests/support/test_pki.h"
#include "tests/support/web_server.h"

namespace orv {
namespace {

using test::HttpReply;
using test::Seen;
using test::Record;
using test::hook_calls;
using test::cancel_at;
using test::CancellingHook;
using test::LeafSpec;
using test::ScriptedServer;
using test::ServerScript;
using test::TestIdentity;

// Names the tests use, all on this machine; nothing else resolves.
int LocalNames(const std::string& name, uint32_t* address) {
  if (name == "localhost" || name == "a.test" || name == "b.test") {
    *address = htonl(INADDR_LOOPBACK);
    return 1;
  }
  return 0;
}

ServerScript Reply(std::string reply) {
  ServerScript script;
  script.reply = std::move(reply);
  return script;
}

std::string Ok(const std::string& body) {
  return HttpReply("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
}

// One CA and the certificates the cases need, made once for the whole file.
struct Pki {
  TestIdentity ca, other_ca;
  TestIdentity local;     // localhost and 127.0.0.1
  TestIdentity named;     // localhost only
  TestIdentity foreign;   // another name only
  TestIdentity expired;   // localhost and 127.0.0.1, ended yesterday
  TestIdentity stranger;  // localhost and 127.0.0.1, from the other CA
  TestIdentity a, b;      // a.test and b.test, for SNI
  bool ok = false;
};

const Pki& Certificates() {
  static const Pki pki = [] {
    Pki p;
    const LeafSpec both{{"localhost"}, {"127.0.0.1"}};
    LeafSpec ended = both;
    ended.valid_from_days = -30;
    ended.valid_to_days = -1;
    p.ok = test::MakeTestCa("Orvale Test CA", &p.ca) && test::MakeTestCa("Unknown CA", &p.other_ca) &&
           test::MakeTestLeaf(p.ca, both, &p.local) && test::MakeTestLeaf(p.ca, {{"localhost"}, {}}, &p.named) &&
           test::MakeTestLeaf(p.ca, {{"elsewhere.test"}, {}}, &p.foreign) &&
           test::MakeTestLeaf(p.ca, ended, &p.expired) && test::MakeTestLeaf(p.other_ca, both, &p.stranger) &&
           test::MakeTestLeaf(p.ca, {{"a.test"}, {}}, &p.a) && test::MakeTestLeaf(p.ca, {{"b.test"}, {}}, &p.b);
    return p;
  }();
  return pki;
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Certificates().ok);
    ASSERT_TRUE(SockStartup());
    SockSetIdleTimeout(10000);  // no test may hang, whatever goes wrong
    SockSetNameService(&LocalNames);
    ASSERT_FALSE(dir.path.empty());
    path = dir.path + "/page.htm";
    ca_file = dir.path + "/ca.pem";
    ASSERT_TRUE(test::WriteFile(ca_file, Certificates().ca.cert));
  }
  void TearDown() override {
    SockSetBlockingHook(nullptr);
    SockSetIdleTimeout(0);
    SockSetNameService(nullptr);
    SockCleanup();
  }

  TlsClientHandle Client(bool verify = true, bool with_ca = true) {
    TlsSettings settings;
    settings.verify = verify;
    if (with_ca) settings.ca_file = ca_file;
    std::string error;
    TlsClientHandle client = NewTlsClient(settings, &error);
    EXPECT_TRUE(client) << error;
    return client;
  }

  int Fetch(const std::string& address) {
    request.address = address;
    request.current_address = address;
    request.local_file_path = path;
    request.https = true;
    seen.clear();
    status = TransferStatus();
    status.callback = &Record;
    status.user = &seen;
    return HttpFetch(request, status);
  }

  // The texts of the TS_FAILED reports.
  std::vector<std::string> Failures() const {
    std::vector<std::string> texts;
    for (const Seen& s : seen) {
      if (s.code == TS_FAILED) texts.push_back(s.text);
    }
    return texts;
  }

  std::string Local() const {
    std::string text;
    return test::ReadFile(path, text) ? text : "<missing>";
  }

  test::TempDir dir;
  std::string path;
  std::string ca_file;
  HttpRequest request;
  TransferStatus status;
  std::vector<Seen> seen;
};

std::string Port(const ScriptedServer& server) { return std::to_string(server.port()); }

// Each certificate problem fails the fetch with its own words; only the
// user's "accept invalid certificates" lets a bad one through.
TEST_F(TlsTest, Verification) {
  const Pki& pki = Certificates();
  struct Case {
    const char* name;
    const TestIdentity* served;
    const char* host;
    bool verify;
    bool with_ca;
    const char* failure;  // null: stored
  } cases[] = {
      {"valid chain, by address", &pki.local, "127.0.0.1", true, true, nullptr},
      {"valid chain, by name", &pki.local, "localhost", true, true, nullptr},
      {"wrong host name", &pki.foreign, "localhost", true, true, "host name does not match"},
      {"address not among the IP entries", &pki.named, "127.0.0.1", true, true, "address does not match"},
      {"expired", &pki.expired, "localhost", true, true, "certificate has expired"},
      {"unknown CA", &pki.stranger, "localhost", true, true, "certificate issuer is not trusted"},
      {"system store alone", &pki.local, "localhost", true, false, "certificate issuer is not trusted"},
      {"accepting invalid: expired", &pki.expired, "localhost", false, true, nullptr},
      {"accepting invalid: unknown CA and name", &pki.foreign, "127.0.0.1", false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Reply(Ok("secret"))}, *c.served);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(test::WriteFile(path, "EARLIER"));
    request = HttpRequest();
    request.tls = Client(c.verify, c.with_ca);
    const int got = Fetch(std::string("https://") + c.host + ":" + Port(server) + "/a.htm");
    if (c.failure == nullptr) {
      EXPECT_EQ(got, kFetchStored);
      EXPECT_EQ(Local(), "secret");
      EXPECT_TRUE(Failures().empty());
    } else {
      EXPECT_EQ(got, kFetchFailed);
      EXPECT_EQ(Local(), "EARLIER");
      EXPECT_EQ(Failures(), std::vector<std::string>{c.failure});
      // Nothing was asked over plain HTTP instead.
      EXPECT_EQ(server.Connections(), 1);
      EXPECT_EQ(server.Requests()[0], "");
    }
  }
}

TEST_F(TlsTest, UnusableCaFile) {
  ASSERT_TRUE(test::WriteFile(dir.path + "/empty.pem", "no certificate here\n"));
  struct Case {
    std::string file;
    const char* says;
  } cases[] = {
      {dir.path + "/missing.pem", "is not a readable file"},
      {dir.path, "is not a readable file"},
      {dir.path + "/empty.pem", "holds no usable certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TlsSettings settings;
    settings.ca_file = c.file;
    std::string error;
    EXPECT_FALSE(NewTlsClient(settings, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// The HTTP code is the same over TLS: the exact request bytes inside it, the
// default port 443 in the Host line's place, redirects between the schemes.
TEST_F(TlsTest, RequestInsideTls) {
  ScriptedServer server({Reply(Ok("ok"))}, Certificates().local);
  ASSERT_TRUE(server.ok());
  request.tls = Client();
  EXPECT_EQ(Fetch("HTTPS://localhost:" + Port(server) + "/a b.htm#part"), kFetchStored);
  EXPECT_EQ(server.Requests()[0], "GET /a%20b.htm HTTP/1.0\r\nConnection: Keep-Alive\r\n"
                                  "User-Agent: Mozilla/3.0b4Gold (WinNT; I)\r\nHost: localhost:" +
                                      Port(server) + "\r\nAccept: */*\r\n\r\n");
}

TEST_F(TlsTest, RedirectsBetweenTheSchemes) {
  ScriptedServer plain({Reply(Ok("plain end"))});
  ScriptedServer secure({Reply(HttpReply("HTTP/1.0 302 Found", {"Location: " + plain.Address("/end.htm")}, ""))},
                        Certificates().local);
  ScriptedServer first({Reply(HttpReply("HTTP/1.0 301 Moved", {"Location: " + secure.Address("/next.htm")}, ""))});
  ASSERT_TRUE(plain.ok() && secure.ok() && first.ok());
  request.tls = Client();
  EXPECT_EQ(Fetch(first.Address("/start.htm")), kFetchStored);
  EXPECT_EQ(Local(), "plain end");
  EXPECT_EQ(request.current_address, plain.Address("/end.htm"));
  EXPECT_EQ(secure.Requests()[0].rfind("GET /next.htm HTTP/1.0\r\n", 0), 0u);

  // With https off a Location to https:// is no address to follow.
  ScriptedServer again({Reply(HttpReply("HTTP/1.0 302 Found", {"Location: " + secure.Address("/x.htm")}, ""))});
  request = HttpRequest();
  request.address = again.Address("/a.htm");
  request.local_file_path = path;
  TransferStatus quiet;
  EXPECT_EQ(HttpFetch(request, quiet), kFetchFailed);
  EXPECT_EQ(secure.Connections(), 1);
}

// Credentials asked for over TLS stay inside TLS: a redirect to the same host
// and port in the clear does not carry them.
TEST_F(TlsTest, CredentialsNeverLeaveTls) {
  ScriptedServer tls_server({}, Certificates().local);  // scripts set once the port is known
  ASSERT_TRUE(tls_server.ok());
  const std::string clear = "http://127.0.0.1:" + Port(tls_server) + "/clear.htm";
  tls_server.SetScripts({Reply(HttpReply("HTTP/1.0 401 Unauthorized", {}, "")),
                         Reply(HttpReply("HTTP/1.0 302 Found", {"Location: " + clear}, "")), Reply(Ok("clear"))});
  request.tls = Client();
  request.user_name = "alice";
  request.password = "secret";
  EXPECT_EQ(Fetch(tls_server.Address("/a.htm")), kFetchStored);
  const std::vector<std::string> requests = tls_server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].find("Authorization:"), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nAuthorization: Basic "), std::string::npos);
  EXPECT_EQ(requests[2].rfind("GET /clear.htm HTTP/1.0\r\n", 0), 0u) << requests[2];
  EXPECT_EQ(requests[2].find("Authorization:"), std::string::npos) << requests[2];
}

// The body is complete only when its length says so or the server ended TLS
// properly; a connection that just stops before that keeps the earlier copy.
TEST_F(TlsTest, EndOfTheConnection) {
  const std::string body(10000, 'b');
  const std::string with_length = Ok(body);
  const std::string without_length = HttpReply("HTTP/1.0 200 OK", {}, body);
  struct Case {
    const char* name;
    std::string reply;
    std::size_t close_after;
    bool close_notify;
    bool stored;
  } cases[] = {
      {"whole body by its length, no close_notify", with_length, test::kWholeReply, false, true},
      {"cut inside the body, no close_notify", with_length, with_length.size() - 100, false, false},
      {"cut inside the body, close_notify", with_length, with_length.size() - 100, true, false},
      {"no length, close_notify", without_length, test::kWholeReply, true, true},
      {"no length, no close_notify", without_length, test::kWholeReply, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script = Reply(c.reply);
    script.close_after = c.close_after;
    script.tls_close_notify = c.close_notify;
    ScriptedServer server({script}, Certificates().local);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(test::WriteFile(path, "EARLIER"));
    request = HttpRequest();
    request.tls = Client();
    EXPECT_EQ(Fetch(server.Address("/big.bin")), c.stored ? kFetchStored : kFetchFailed);
    EXPECT_EQ(Local(), c.stored ? body : std::string("EARLIER"));
    EXPECT_EQ(test::ListFiles(dir.path), (std::vector<std::string>{"ca.pem", "page.htm"}));
  }
}

// A server that accepts the connection and never answers the handshake: the
// idle time-out ends it, and so does a Cancel from the blocking hook.
TEST_F(TlsTest, StalledHandshake) {
  ServerScript silent;
  silent.hold_open = true;
  ScriptedServer server({silent});
  ASSERT_TRUE(server.ok());
  const std::string address = "https://127.0.0.1:" + Port(server) + "/a.htm";
  ASSERT_TRUE(test::WriteFile(path, "EARLIER"));

  SockSetIdleTimeout(300);
  request.tls = Client();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(address), kFetchFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(Failures(), std::vector<std::string>{"TLS handshake broken off"});

  SockSetIdleTimeout(10000);
  hook_calls = 0;
  cancel_at = 3;
  SockSetBlockingHook(&CancellingHook);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(address), kFetchFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_GE(hook_calls, cancel_at);
  EXPECT_EQ(Failures(), std::vector<std::string>{"TLS handshake broken off"});
  EXPECT_EQ(Local(), "EARLIER");
}

// A server that speaks plain HTTP on the https port is no TLS peer.
TEST_F(TlsTest, PlainServerOnTheHttpsPort) {
  ServerScript unasked = Reply(Ok("in the clear"));
  unasked.wait_for_request = false;
  ScriptedServer server({unasked});
  ASSERT_TRUE(server.ok());
  request.tls = Client();
  EXPECT_EQ(Fetch("https://127.0.0.1:" + Port(server) + "/a.htm"), kFetchFailed);
  ASSERT_EQ(Failures().size(), 1u);
  EXPECT_EQ(Failures()[0].rfind("TLS handshake failed", 0), 0u) << Failures()[0];
  EXPECT_EQ(Local(), "<missing>");
}

// One client resumes its session with a host instead of a full handshake.
TEST_F(TlsTest, SessionsAreResumedPerHost) {
  ScriptedServer server({Reply(Ok("one"))}, Certificates().local);
  ScriptedServer other({Reply(Ok("two"))}, Certificates().local);
  ASSERT_TRUE(server.ok() && other.ok());
  request.tls = Client();
  const TlsClientHandle client = request.tls;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(server.Address("/a.htm")), kFetchStored);
  EXPECT_EQ(Fetch(other.Address("/b.htm")), kFetchStored);
  EXPECT_EQ(TlsHandshakes(*client), 4);
  EXPECT_EQ(TlsResumed(*client), 2);
}

// The fetch-ahead workers of one run share its client: their connections to
// one host resume its session at the same time, each from a session object
// of its own (one object used by two connections at once is changed under
// the other by the library).
TEST_F(TlsTest, SessionsAreResumedOnSeveralThreadsAtOnce) {
  ASSERT_TRUE(test::WriteIdentity(Certificates().local, dir.path, "local"));
  const std::string root = dir.path + "/site";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_TRUE(test::WriteFile(root + "/i.htm", "shared"));
  test::WebSite site{root, "", dir.path + "/local.crt", dir.path + "/local.key"};
  test::WebServer web = test::StartWebServer({site});
  if (web.kind != test::ServerKind::kNginx) GTEST_SKIP() << "nginx is needed: " << web.error;
  const TlsClientHandle client = Client();
  const std::string address = test::SecureUrl(web, 0, "/i.htm");
  constexpr int kThreads = 4, kFetches = 6;
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SockSetIdleTimeout(10000);
      for (int i = 0; i < kFetches; ++i) {
        HttpRequest own;
        own.address = address;
        own.current_address = address;
        own.local_file_path = dir.path + "/t" + std::to_string(t) + "-" + std::to_string(i) + ".htm";
        own.https = true;
        own.tls = client;
        TransferStatus progress;
        progress.connect_attempts = 1;
        if (HttpFetch(own, progress) == kFetchStored) ++stored;
      }
      SockSetIdleTimeout(0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(stored.load(), kThreads * kFetches);
  EXPECT_EQ(TlsHandshakes(*client), kThreads * kFetches);
  // Every connection after the first few finds a session kept.
  EXPECT_GE(TlsResumed(*client), kThreads * kFetches - 2 * kThreads);
}

// Through the HTTP proxy with CONNECT: the proxy sees the tunnel request, the
// server sees exactly the direct request inside TLS.
TEST_F(TlsTest, ThroughTheProxyWithConnect) {
  test::TinyProxy tinyproxy;
  ASSERT_TRUE(tinyproxy.ok()) << tinyproxy.error();
  ScriptedServer server({Reply(Ok("tunnelled"))}, Certificates().local);
  ASSERT_TRUE(server.ok());
  request.tls = Client();
  request.use_proxy = true;
  request.proxy_host = "127.0.0.1";
  request.proxy_port = tinyproxy.port();
  EXPECT_EQ(Fetch(server.Address("/t.htm")), kFetchStored) << tinyproxy.Log();
  EXPECT_EQ(Local(), "tunnelled");
  ASSERT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Requests()[0], "GET /t.htm HTTP/1.0\r\nConnection: Keep-Alive\r\n"
                                  "User-Agent: Mozilla/3.0b4Gold (WinNT; I)\r\nHost: 127.0.0.1:" +
                                      Port(server) + "\r\nAccept: */*\r\n\r\n");
  EXPECT_NE(tinyproxy.Log().find("CONNECT 127.0.0.1:" + Port(server)), std::string::npos) << tinyproxy.Log();

  // A tunnel the proxy cannot open fails with its status.
  const uint16_t refused = test::RefusedPort();
  EXPECT_EQ(Fetch("https://127.0.0.1:" + std::to_string(refused) + "/t.htm"), kFetchFailed);
  ASSERT_EQ(Failures().size(), 1u);
  EXPECT_EQ(Failures()[0].rfind("the proxy refused the tunnel", 0), 0u) << Failures()[0];
}

// A real nginx with two names on one port: SNI picks each name's certificate.
TEST_F(TlsTest, ServerNameIndicationWithNginx) {
  const Pki& pki = Certificates();
  ASSERT_TRUE(test::WriteIdentity(pki.a, dir.path, "a") && test::WriteIdentity(pki.b, dir.path, "b"));
  const std::string root_a = dir.path + "/site-a", root_b = dir.path + "/site-b";
  ASSERT_EQ(mkdir(root_a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root_b.c_str(), 0755), 0);
  ASSERT_TRUE(test::WriteFile(root_a + "/i.htm", "site a") && test::WriteFile(root_b + "/i.htm", "site b"));
  test::WebSite a{root_a, "", dir.path + "/a.crt", dir.path + "/a.key", "a.test"};
  test::WebSite b{root_b, "", dir.path + "/b.crt", dir.path + "/b.key", "b.test", 0};
  test::WebServer web = test::StartWebServer({a, b});
  if (web.kind != test::ServerKind::kNginx) GTEST_SKIP() << "nginx is needed: " << web.error;
  const std::string port = std::to_string(web.ports[0]);
  request.tls = Client();
  EXPECT_EQ(Fetch("https://a.test:" + port + "/i.htm"), kFetchStored);
  EXPECT_EQ(Local(), "site a");
  EXPECT_EQ(Fetch("https://b.test:" + port + "/i.htm"), kFetchStored);
  EXPECT_EQ(Local(), "site b");
  EXPECT_EQ(Fetch("https://a.test:" + port + "/i.htm"), kFetchStored);
  EXPECT_GE(TlsResumed(*request.tls), 1);
}

}  // namespace
}  // namespace orv
