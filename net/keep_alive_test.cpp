// HTTP/1.1 over kept-alive connections: the request form, connections given
// back and taken again, chunked bodies, servers that drop or close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/http_date.h"
#include "platform/blocking_socket.h"
#include "tests/support/proxy.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scripted_server.h"
#include "tests/support/socket_fixture.h"
#include "tests/support/status_log.h"
#include "tests/support/test_pki.h"
#include "tests/support/web_server.h"

namespace orv {
namespace {

using test::Chunked;
using test::HttpReply;
using test::Ok11;
using test::Request11;
using test::ScriptedServer;
using test::Serves;
using test::ServerScript;

const std::string kAgent = "User-Agent: Mozilla/3.0b4Gold (WinNT; I)\r\n";

std::string Local(const ScriptedServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

class KeepAliveTest : public test::SocketDirTest {
 protected:
  KeepAliveTest() : SocketDirTest("keep") {}
  void SetUp() override {
    SocketDirTest::SetUp();
    path = dir + "/page.htm";
  }
  void TearDown() override {
    PoolClear(pool);
    SocketDirTest::TearDown();
  }

  void WriteLocal(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  std::string ReadLocal() const { return ReadOrMissing(path); }

  // A fetch over the pool; the request's other fields as the test set them.
  int Fetch(const std::string& address) {
    request.address = address;
    request.current_address = address;
    request.local_file_path = path;
    request.pool = &pool;
    TransferStatus status;
    return HttpFetch(request, status);
  }

  std::string path;
  ConnectionPool pool;
  HttpRequest request;
};

// Three requests over one connection: HTTP/1.1 without the Keep-Alive line,
// the validators on the conditional one, a 304 without a body in between.
TEST_F(KeepAliveTest, RequestsShareOneConnection) {
  static const FileStamp kStamp{2, 3, 2004, 5, 6, 7};
  ScriptedServer server(
      {Serves(Ok11("one"), {"HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", Ok11("three", {"X-A: b"})})});
  ASSERT_TRUE(server.ok());
  const std::string host = Local(server);
  EXPECT_EQ(Fetch(server.Address("/a b.htm")), kFetchStored);
  EXPECT_EQ(ReadLocal(), "one");
  request.if_modified_since = &kStamp;
  request.modified_text = "Tue, 02 Mar 2004 05:06:07 GMT";
  request.entity_tag = "\"x\"";
  EXPECT_EQ(Fetch(server.Address("/m.htm")), kFetchNotModified);
  EXPECT_EQ(ReadLocal(), "one");
  request.if_modified_since = &kStamp;
  request.modified_text.clear();
  request.entity_tag = "\"bad\r\nX-Injected: 1\"";  // never sent: no line may be added
  EXPECT_EQ(Fetch(server.Address("/c.htm")), kFetchStored);
  EXPECT_EQ(ReadLocal(), "three");
  ASSERT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Requests()[0],
            Request11("GET /a%20b.htm HTTP/1.1", host) +
                Request11("GET /m.htm HTTP/1.1", host,
                          "If-Modified-Since: Tue, 02 Mar 2004 05:06:07 GMT\r\nIf-None-Match: \"x\"\r\n") +
                Request11("GET /c.htm HTTP/1.1", host, "If-Modified-Since: " + HttpFormatDate(kStamp) + "\r\n"));
  EXPECT_EQ(pool.opened, 1);
  EXPECT_EQ(pool.reused, 2);
}

// Chunked bodies: odd sizes, hex in either case, leading zeros, extensions,
// trailers, bare LF; every broken form fails and keeps the earlier file.
// A body that ended cleanly leaves its connection for the next request.
TEST_F(KeepAliveTest, ChunkedBodies) {
  const std::string big(70000, 'q');
  char big_size[16];
  std::snprintf(big_size, sizeof big_size, "%zX", big.size());
  struct Case {
    const char* name;
    std::string chunks;
    int want;
    std::string want_file;
  } cases[] = {
      {"odd sizes", "1\r\na\r\n1f\r\n" + std::string(31, 'b') + "\r\n3\r\nccc\r\n0\r\n\r\n", kFetchStored,
       "a" + std::string(31, 'b') + "ccc"},
      {"upper-case hex, leading zeros", "000A\r\n0123456789\r\n00\r\n\r\n", kFetchStored, "0123456789"},
      {"extensions", "4;name=value;x=\"q;r\"\r\nabcd\r\n2 ; ext\r\nef\r\n0;last\r\n\r\n", kFetchStored, "abcdef"},
      {"trailers", "3\r\nxyz\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", kFetchStored, "xyz"},
      {"bare line feeds", "2\nhi\n0\n\n", kFetchStored, "hi"},
      {"one big chunk", std::string(big_size) + "\r\n" + big + "\r\n0\r\n\r\n", kFetchStored, big},
      {"empty body", "0\r\n\r\n", kFetchStored, ""},
      {"size not hex", "zz\r\nab\r\n0\r\n\r\n", kFetchFailed, "OLD"},
      {"size with a sign", "-2\r\nab\r\n0\r\n\r\n", kFetchFailed, "OLD"},
      {"size too large to count", "1000000000000000\r\nab\r\n0\r\n\r\n", kFetchFailed, "OLD"},
      {"no line end after the data", "2\r\nabX\r\n0\r\n\r\n", kFetchFailed, "OLD"},
      {"size line too long", "2;" + std::string(5000, 'e') + "\r\nab\r\n0\r\n\r\n", kFetchFailed, "OLD"},
      {"trailer too long", "2\r\nab\r\n0\r\nX: " + std::string(70000, 't') + "\r\n\r\n", kFetchFailed, "OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLocal("OLD");
    PoolClear(pool);
    ScriptedServer server({Serves(Chunked(c.chunks), {Ok11("next")})});
    ASSERT_TRUE(server.ok());
    request = HttpRequest();
    EXPECT_EQ(Fetch(server.Address("/f.bin")), c.want);
    EXPECT_EQ(ReadLocal(), c.want_file);
    EXPECT_EQ(Files(), std::vector<std::string>{"page.htm"}) << "no temporary file may stay behind";
    EXPECT_EQ(PoolIdle(pool), c.want == kFetchStored ? 1u : 0u);
  }
  // Cut short: the server closes inside a chunk.
  for (std::size_t cut : {std::size_t{5}, std::size_t{12}}) {
    SCOPED_TRACE(cut);
    WriteLocal("OLD");
    const std::string reply = Chunked("5\r\nabcde\r\n0\r\n\r\n");
    ServerScript script = Serves(reply);
    script.close_after = reply.size() - cut;
    ScriptedServer server({script});
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(Fetch(server.Address("/f.bin")), kFetchFailed);
    EXPECT_EQ(ReadLocal(), "OLD");
  }
}

// How the reply says whether its connection can serve again.
TEST_F(KeepAliveTest, ReplyDecidesWhetherTheConnectionIsKept) {
  struct Case {
    const char* name;
    std::string reply;
    std::string want_file;
    bool kept;
  } cases[] = {
      {"HTTP/1.1 with a length", Ok11("abc"), "abc", true},
      {"Connection: close", Ok11("abc", {"Connection: close"}), "abc", false},
      {"HTTP/1.0 without keep-alive", HttpReply("HTTP/1.0 200 OK", {"Content-Length: 3"}, "abc"), "abc", false},
      {"HTTP/1.0 with keep-alive", HttpReply("HTTP/1.0 200 OK", {"Content-Length: 3", "Connection: Keep-Alive"}, "abc"),
       "abc", true},
      {"no length: read to close", HttpReply("HTTP/1.1 200 OK", {}, "to the end"), "to the end", false},
      {"chunked wins over a length",
       HttpReply("HTTP/1.1 200 OK", {"Content-Length: 99", "Transfer-Encoding: chunked"}, "2\r\nok\r\n0\r\n\r\n"),
       "ok", true},
      {"other coding last: read to close", HttpReply("HTTP/1.1 200 OK", {"Transfer-Encoding: gzip"}, "zz"), "zz",
       false},
      {"more bytes than announced", Ok11("abc") + "EXTRA", "abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolClear(pool);
    ScriptedServer server({Serves(c.reply)});
    ASSERT_TRUE(server.ok());
    request = HttpRequest();
    EXPECT_EQ(Fetch(server.Address("/k.htm")), kFetchStored);
    EXPECT_EQ(ReadLocal(), c.want_file);
    EXPECT_EQ(PoolIdle(pool), c.kept ? 1u : 0u);
  }
}

// A server that closes a kept-alive connection between requests: the next
// request goes once more on a new connection. One that breaks off after a
// byte of the reply fails the fetch, and so does a new connection that drops.
TEST_F(KeepAliveTest, DroppedConnections) {
  {
    SCOPED_TRACE("closed between requests");
    ScriptedServer server({Serves(Ok11("first")), Serves(Ok11("second"))});
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(Fetch(server.Address("/1.htm")), kFetchStored);
    for (int i = 0; i < 200 && server.Finished() < 1; ++i) usleep(5000);
    EXPECT_EQ(Fetch(server.Address("/2.htm")), kFetchStored);
    EXPECT_EQ(ReadLocal(), "second");
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(pool.opened, 2);
  }
  {
    SCOPED_TRACE("a byte of the reply came");
    WriteLocal("OLD");
    ScriptedServer server({Serves(Ok11("first"), {"HTTP/1.1 20"}), Serves(Ok11("never"))});
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(Fetch(server.Address("/1.htm")), kFetchStored);
    WriteLocal("OLD");
    EXPECT_EQ(Fetch(server.Address("/2.htm")), kFetchFailed);
    EXPECT_EQ(ReadLocal(), "OLD");
    EXPECT_EQ(server.Connections(), 1);
  }
  {
    SCOPED_TRACE("a new connection that drops is not tried again");
    ServerScript drop = Serves("");
    ScriptedServer server({drop, Serves(Ok11("never"))});
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(Fetch(server.Address("/1.htm")), kFetchFailed);
    EXPECT_EQ(server.Connections(), 1);
  }
}

// A cancel while a kept-alive connection waits for its reply ends the fetch
// there: no second connection.
TEST_F(KeepAliveTest, CancelOnAKeptConnectionIsNotRetried) {
  ServerScript stall = Serves(Ok11("first"), {""});
  stall.hold_open = true;
  ScriptedServer server({stall, Serves(Ok11("never"))});
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(Fetch(server.Address("/1.htm")), kFetchStored);
  test::hook_calls = 0;
  test::cancel_at = 4;
  SockSetBlockingHook(&test::CancellingHook);
  EXPECT_EQ(Fetch(server.Address("/2.htm")), kFetchFailed);
  SockSetBlockingHook(nullptr);
  EXPECT_EQ(ReadLocal(), "first");
  EXPECT_EQ(server.Connections(), 1);
}

// Redirects and a 401 read their short bodies and go on over the same
// connection; credentials still go only where they were asked for.
TEST_F(KeepAliveTest, RedirectAndCredentialsOverOneConnection) {
  ScriptedServer server({Serves(HttpReply("HTTP/1.1 302 Found", {"Location: /b.htm", "Content-Length: 5"}, "moved"),
                                {HttpReply("HTTP/1.1 401 Who", {"Transfer-Encoding: chunked"}, "3\r\nwho\r\n0\r\n\r\n"),
                                 Ok11("secret")})});
  ASSERT_TRUE(server.ok());
  request.user_name = "alice";
  request.password = "pw";
  EXPECT_EQ(Fetch(server.Address("/a.htm")), kFetchStored);
  EXPECT_EQ(ReadLocal(), "secret");
  EXPECT_EQ(request.current_address, server.Address("/b.htm"));
  ASSERT_EQ(server.Connections(), 1);
  const std::string all = server.Requests()[0];
  EXPECT_EQ(all.find("Authorization"), all.rfind("Authorization")) << all;
  EXPECT_NE(all.find("GET /b.htm HTTP/1.1\r\n" + kAgent + "Host: " + Local(server) +
                     "\r\nAccept: */*\r\nAuthorization: Basic YWxpY2U6cHc=\r\n\r\n"),
            std::string::npos)
      << all;
}

// Over TLS the secured connection is kept: one handshake for both.
TEST_F(KeepAliveTest, SecuredConnectionIsKept) {
  test::TestIdentity ca, leaf;
  ASSERT_TRUE(test::MakeTestCa("Keep CA", &ca));
  ASSERT_TRUE(test::MakeTestLeaf(ca, test::LeafSpec{{"localhost"}, {"127.0.0.1"}}, &leaf));
  ScriptedServer server({Serves(Ok11("one"), {Ok11("two")})}, leaf);
  ASSERT_TRUE(server.ok());
  test::TempDir certs;
  ASSERT_TRUE(test::WriteFile(certs.path + "/ca.pem", ca.cert));
  TlsSettings settings;
  settings.ca_file = certs.path + "/ca.pem";
  std::string error;
  request.tls = NewTlsClient(settings, &error);
  ASSERT_TRUE(request.tls) << error;
  request.https = true;
  EXPECT_EQ(Fetch(server.Address("/1.htm")), kFetchStored);
  EXPECT_EQ(Fetch(server.Address("/2.htm")), kFetchStored);
  EXPECT_EQ(ReadLocal(), "two");
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(TlsHandshakes(*request.tls), 1);
}

// Real servers: nginx keeps one connection for a series of requests, and a
// real proxy passes them on.
TEST_F(KeepAliveTest, RealServerAndProxy) {
  test::TempDir root;
  ASSERT_TRUE(test::WriteFile(root.path + "/a.htm", "<p>a</p>"));
  ASSERT_TRUE(test::WriteFile(root.path + "/b.htm", std::string(20000, 'b')));
  test::WebServer web = test::StartWebServer({test::WebSite{root.path, "keepalive_timeout 30s;\n"}});
  if (web.kind != test::ServerKind::kNginx) GTEST_SKIP() << "nginx is needed: " << web.error;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Fetch(test::Url(web, 0, i % 2 == 0 ? "/a.htm" : "/b.htm")), kFetchStored);
    EXPECT_EQ(ReadLocal(), i % 2 == 0 ? "<p>a</p>" : std::string(20000, 'b'));
  }
  EXPECT_EQ(pool.opened, 1);
  EXPECT_EQ(pool.reused, 2);

  test::TinyProxy proxy;
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  request.use_proxy = true;
  request.proxy_host = "127.0.0.1";
  request.proxy_port = proxy.port();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Fetch(test::Url(web, 0, "/b.htm")), kFetchStored) << proxy.Log();
    EXPECT_EQ(ReadLocal(), std::string(20000, 'b'));
  }
}

}  // namespace
}  // namespace orv
