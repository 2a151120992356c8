// Requests sent back to back over one kept-alive connection: replies read in
// order, each into its own file; whatever ends a batch early leaves the rest
// to be fetched again, never answered into the wrong file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net/http.h"
#include "platform/blocking_socket.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scripted_server.h"
#include "tests/support/socket_fixture.h"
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

class PipelineTest : public test::SocketDirTest {
 protected:
  PipelineTest() : SocketDirTest("pipe") {}
  void TearDown() override {
    PoolClear(pool);
    SocketDirTest::TearDown();
  }

  std::string Read(const std::string& name) const { return ReadOrMissing(dir + "/" + name); }

  HttpRequest Request(const std::string& address, const std::string& name) {
    HttpRequest request;
    request.address = address;
    request.current_address = address;
    request.local_file_path = dir + "/" + name;
    request.pool = &pool;
    return request;
  }

  // A plain fetch that leaves a proven connection in the pool.
  void Prove(const std::string& address) {
    HttpRequest request = Request(address, "proof");
    TransferStatus status;
    ASSERT_EQ(HttpFetch(request, status), kFetchStored);
    ASSERT_EQ(PoolIdle(pool), 1u);
  }

  // The batch as a caller runs it: back to back, then what it left made on
  // its own.
  PipelineResult Run(std::vector<HttpRequest>& requests, std::vector<int>* outcomes, PipelineTurn turn = {}) {
    std::vector<HttpRequest*> asked;
    std::vector<TransferStatus> statuses(requests.size());
    std::vector<TransferStatus*> status_of;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      asked.push_back(&requests[i]);
      status_of.push_back(&statuses[i]);
    }
    outcomes->assign(requests.size(), -1);
    const PipelineResult result = HttpFetchPipelined(asked, status_of, *outcomes, turn);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      TransferStatus status;
      if ((*outcomes)[i] == kFetchAgain) (*outcomes)[i] = HttpFetch(requests[i], status);
      if ((*outcomes)[i] == kFetchMoved) (*outcomes)[i] = HttpFetchMoved(requests[i], status);
    }
    return result;
  }

  ConnectionPool pool;
};

// One batch over the proven connection: a chunked body with odd sizes,
// extensions and a trailer sent in one piece with the next reply (read past
// its end; the server's answer to the third request is then empty), a 304,
// a Content-Length body; all requests on one connection,
// back to back, and the connection kept afterwards.
TEST_F(PipelineTest, BatchAnsweredInOrder) {
  ScriptedServer server({Serves(Ok11("P"), {Chunked("1\r\na\r\n1f;x=y\r\n" + std::string(31, 'b') +
                                                    "\r\n0\r\nX-Sum: 1\r\n\r\n") +
                                                "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n",
                                            Ok11("three", {"ETag: \"t3\"", "Last-Modified: Tue, 02 Mar 2004 05:06:07 GMT",
                                                           "Content-Type: text/html"}),
                                            "", Ok11("after")})});
  ASSERT_TRUE(server.ok());
  Prove(server.Address("/p.htm"));
  std::vector<HttpRequest> requests = {Request(server.Address("/a.htm"), "a"), Request(server.Address("/b.htm"), "b"),
                                       Request(server.Address("/c.htm"), "c")};
  std::vector<int> outcomes;
  const PipelineResult result = Run(requests, &outcomes);
  EXPECT_TRUE(result.sent);
  EXPECT_EQ(result.done, 3u);
  EXPECT_EQ(outcomes, (std::vector<int>{kFetchStored, kFetchNotModified, kFetchStored}));
  EXPECT_EQ(Read("a"), "a" + std::string(31, 'b'));
  EXPECT_EQ(Read("b"), "<missing>");
  EXPECT_EQ(Read("c"), "three");
  EXPECT_EQ(requests[1].reply_code, 304);
  EXPECT_EQ(requests[2].reply_etag, "\"t3\"");
  EXPECT_EQ(requests[2].reply_last_modified, "Tue, 02 Mar 2004 05:06:07 GMT");
  EXPECT_EQ(requests[2].content_type, "text/html");
  EXPECT_EQ(Files(), (std::vector<std::string>{"a", "c", "proof"})) << "no temporary may stay behind";
  // The connection serves the next request.
  ASSERT_EQ(PoolIdle(pool), 1u);
  HttpRequest next = Request(server.Address("/d.htm"), "d");
  TransferStatus status;
  EXPECT_EQ(HttpFetch(next, status), kFetchStored);
  EXPECT_EQ(Read("d"), "after");
  ASSERT_EQ(server.Connections(), 1);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const auto get = [&host](const char* path) { return Request11(std::string("GET ") + path + " HTTP/1.1", host); };
  EXPECT_EQ(server.Requests()[0], get("/p.htm") + get("/a.htm") + get("/b.htm") + get("/c.htm") + get("/d.htm"));
}

// Nothing goes out back to back without a connection that has carried a
// kept-alive HTTP/1.1 reply, nor for requests that may not share one.
TEST_F(PipelineTest, NothingSentWithoutAProvenConnection) {
  struct Case {
    const char* name;
    std::string proof;  // the reply to a plain fetch first ("": none)
    bool credentials;
  } cases[] = {
      {"no idle connection", "", false},
      {"an HTTP/1.0 keep-alive reply",
       HttpReply("HTTP/1.0 200 OK", {"Content-Length: 1", "Connection: Keep-Alive"}, "P"), false},
      {"credentials may be asked for", Ok11("P"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolClear(pool);
    ScriptedServer server({Serves(c.proof, {Ok11("never")})});
    ASSERT_TRUE(server.ok());
    if (!c.proof.empty()) {
      HttpRequest proof = Request(server.Address("/p.htm"), "proof");
      TransferStatus status;
      ASSERT_EQ(HttpFetch(proof, status), kFetchStored);
    }
    std::vector<HttpRequest> requests = {Request(server.Address("/a.htm"), "a"),
                                         Request(server.Address("/b.htm"), "b")};
    if (c.credentials) requests[1].user_name = "alice";
    std::vector<HttpRequest*> asked = {&requests[0], &requests[1]};
    TransferStatus statuses[2];
    std::vector<TransferStatus*> status_of = {&statuses[0], &statuses[1]};
    std::vector<int> outcomes(2, -1);
    const PipelineResult result = HttpFetchPipelined(asked, status_of, outcomes);
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(result.done, 0u);
    EXPECT_EQ(Read("a"), "<missing>");
  }
  HttpRequest post = Request("http://127.0.0.1:1/x", "x");
  post.method = HttpMethod::kPost;
  EXPECT_EQ(HttpPipelineKey(post), "");
  HttpRequest proxied = Request("http://127.0.0.1:1/x", "x");
  proxied.use_proxy = true;
  proxied.proxy_host = "127.0.0.1";
  proxied.proxy_port = 2;
  EXPECT_EQ(HttpPipelineKey(proxied), "");
  EXPECT_EQ(HttpPipelineKey(Request("http://127.0.0.1:1/x", "x")), "tcp 127.0.0.1:1");
}

// The paths of the requests in what one connection carried, in order.
std::string Paths(const std::string& carried) {
  std::string paths;
  for (std::size_t at = 0; at < carried.size();) {
    const std::size_t end = carried.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    const std::size_t from = carried.find(' ', at) + 1;
    if (!paths.empty()) paths += ' ';
    paths += carried.substr(from, carried.find(' ', from) - from);
    at = end + 4;
  }
  return paths;
}

// Each reply of a batch is taken as a lone fetch takes it, and the batch
// goes on while the connection can; whatever ends it leaves the requests not
// answered to be asked again, each into its own file, on a new connection.
TEST_F(PipelineTest, RepliesOtherThanOkAndWhatEndsABatch) {
  const std::string moved = HttpReply("HTTP/1.1 302 Found", {"Location: /z.htm", "Content-Length: 0"}, "");
  struct Case {
    const char* name;
    std::vector<std::string> first;   // the replies on the proven connection, after the proof's
    std::size_t cut;                  // bytes the last of them lacks: the server closes there
    std::vector<std::string> second;  // the replies on a second connection
    std::vector<int> want;            // outcomes once the requests left have been made again
    std::string want_files;
    std::string asked_first;  // after the proof
    std::string asked_second;
    bool paced = false;
  } cases[] = {
      {"closed after the first reply", {Ok11("A")}, 0, {Ok11("B"), Ok11("C")},
       {kFetchStored, kFetchStored, kFetchStored}, "a=A b=B c=C", "/a.htm /b.htm /c.htm", "/b.htm /c.htm"},
      {"redirect followed from where it leads", {Ok11("A"), moved, Ok11("C"), Ok11("Z")}, 0, {},
       {kFetchStored, kFetchStored, kFetchStored}, "a=A b=Z c=C", "/a.htm /b.htm /c.htm /z.htm", ""},
      {"401 without credentials", {Ok11("A"), HttpReply("HTTP/1.1 401 Who", {"Content-Length: 3"}, "who"), Ok11("C")},
       0, {}, {kFetchStored, kFetchFailed, kFetchStored}, "a=A b=- c=C", "/a.htm /b.htm /c.htm", ""},
      {"404", {Ok11("A"), HttpReply("HTTP/1.1 404 No", {"Transfer-Encoding: chunked"}, "2\r\nno\r\n0\r\n\r\n"), Ok11("C")},
       0, {}, {kFetchStored, kFetchFailed, kFetchStored}, "a=A b=- c=C", "/a.htm /b.htm /c.htm", ""},
      {"404 with a body too long to read", {Ok11("A"), HttpReply("HTTP/1.1 404 No", {"Content-Length: 70000"},
                                                                std::string(70000, 'n'))},
       0, {Ok11("C")}, {kFetchStored, kFetchFailed, kFetchStored}, "a=A b=- c=C", "/a.htm /b.htm /c.htm", "/c.htm"},
      {"503 without pacing", {Ok11("A"), HttpReply("HTTP/1.1 503 Busy", {"Retry-After: 0", "Content-Length: 0"}, ""),
                              Ok11("C")},
       0, {}, {kFetchStored, kFetchFailed, kFetchStored}, "a=A b=- c=C", "/a.htm /b.htm /c.htm", ""},
      {"503 to wait for", {Ok11("A"), HttpReply("HTTP/1.1 503 Busy", {"Retry-After: 0", "Content-Length: 0"}, ""),
                           Ok11("C"), Ok11("B")},
       0, {}, {kFetchStored, kFetchStored, kFetchStored}, "a=A b=B c=C", "/a.htm /b.htm /c.htm /b.htm", "", true},
      {"HTTP/1.0 reply", {Ok11("A"), HttpReply("HTTP/1.0 200 OK", {"Content-Length: 1"}, "x")}, 0,
       {Ok11("B"), Ok11("C")}, {kFetchStored, kFetchStored, kFetchStored}, "a=A b=B c=C", "/a.htm /b.htm /c.htm",
       "/b.htm /c.htm"},
      {"Connection: close after its body", {Ok11("A"), Ok11("B", {"Connection: close"})}, 0, {Ok11("C")},
       {kFetchStored, kFetchStored, kFetchStored}, "a=A b=B c=C", "/a.htm /b.htm /c.htm", "/c.htm"},
      {"no length: read to the close", {Ok11("A"), HttpReply("HTTP/1.1 200 OK", {}, "B")}, 0, {Ok11("C")},
       {kFetchStored, kFetchStored, kFetchStored}, "a=A b=B c=C", "/a.htm /b.htm /c.htm", "/c.htm"},
      {"body cut short", {Ok11("A"), Ok11("xxxx")}, 2, {Ok11("B"), Ok11("C")},
       {kFetchStored, kFetchStored, kFetchStored}, "a=A b=B c=C", "/a.htm /b.htm /c.htm", "/b.htm /c.htm"},
      {"chunked body cut short", {Ok11("A"), Chunked("4\r\nxxxx\r\n0\r\n\r\n")}, 9, {Ok11("B"), Ok11("C")},
       {kFetchStored, kFetchStored, kFetchStored}, "a=A b=B c=C", "/a.htm /b.htm /c.htm", "/b.htm /c.htm"},
  };
  const std::string names[] = {"a", "b", "c"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolClear(pool);
    for (const std::string& name : Files()) std::remove((dir + "/" + name).c_str());
    ServerScript first = Serves(Ok11("P"), c.first);
    first.then.back().resize(first.then.back().size() - c.cut);
    std::vector<ServerScript> scripts = {first};
    if (!c.second.empty()) {
      scripts.push_back(Serves(c.second.front(), std::vector<std::string>(c.second.begin() + 1, c.second.end())));
    }
    ScriptedServer server(scripts);
    ASSERT_TRUE(server.ok());
    Prove(server.Address("/p.htm"));
    HostPacer pacer;
    pacer.retry_after = true;
    std::vector<HttpRequest> requests;
    for (const std::string& name : names) {
      requests.push_back(Request(server.Address("/" + name + ".htm"), name));
      if (c.paced) requests.back().pacer = &pacer;
    }
    std::vector<int> outcomes;
    const PipelineResult result = Run(requests, &outcomes);
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(outcomes, c.want);
    std::string files;
    for (const std::string& name : names) {
      const std::string text = Read(name);
      files += (files.empty() ? "" : " ") + name + "=" + (text == "<missing>" ? "-" : text);
    }
    EXPECT_EQ(files, c.want_files);
    for (const std::string& name : Files()) {
      EXPECT_TRUE(name.size() == 1 || name == "proof") << "a temporary stayed behind: " << name;
    }
    const std::vector<std::string> carried = server.Requests();
    ASSERT_EQ(carried.size(), c.second.empty() ? 1u : 2u);
    EXPECT_EQ(Paths(carried[0]), "/p.htm " + c.asked_first);
    if (carried.size() == 2) {
      EXPECT_EQ(Paths(carried[1]), c.asked_second);
    }
    if (c.want_files.find("b=Z") != std::string::npos) {
      EXPECT_EQ(requests[1].current_address, server.Address("/z.htm"));
    }
  }
}

// A cancel while a later reply is awaited ends the batch there; the earlier
// reply is kept.
TEST_F(PipelineTest, CancelEndsTheBatch) {
  ServerScript stall = Serves(Ok11("P"), {Ok11("A"), ""});
  stall.hold_open = true;
  ScriptedServer server({stall});
  ASSERT_TRUE(server.ok());
  Prove(server.Address("/p.htm"));
  static std::atomic<bool> cancel{false};
  cancel = false;
  SockSetBlockingHook([](void*) {
    if (cancel.load()) SockCancelBlockingCall();
    return true;
  });
  PipelineTurn turn{[](void*, std::size_t index) { cancel.store(index == 1); }, nullptr};
  std::vector<HttpRequest> requests = {Request(server.Address("/a.htm"), "a"), Request(server.Address("/b.htm"), "b")};
  std::vector<HttpRequest*> asked = {&requests[0], &requests[1]};
  TransferStatus statuses[2];
  std::vector<TransferStatus*> status_of = {&statuses[0], &statuses[1]};
  std::vector<int> outcomes(2, -1);
  const PipelineResult result = HttpFetchPipelined(asked, status_of, outcomes, turn);
  SockSetBlockingHook(nullptr);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(Read("a"), "A");
  EXPECT_EQ(Read("b"), "<missing>");
  EXPECT_EQ(PoolIdle(pool), 0u);
}

// nginx answers requests sent back to back, and closes after its
// keepalive_requests with later ones unanswered: those are asked again, and
// every resource is asked for exactly once in all.
TEST_F(PipelineTest, RealServerClosesWithRepliesOutstanding) {
  test::TempDir root;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(test::WriteFile(root.path + "/" + std::to_string(i) + ".htm", std::string(3000 + i, 'a' + i)));
  }
  test::WebServer web = test::StartWebServer({test::WebSite{root.path, "keepalive_timeout 30s;\nkeepalive_requests 3;\n"}});
  if (web.kind != test::ServerKind::kNginx) GTEST_SKIP() << "nginx is needed: " << web.error;
  Prove(test::Url(web, 0, "/0.htm"));
  std::vector<HttpRequest> requests;
  for (int i = 1; i < 5; ++i) requests.push_back(Request(test::Url(web, 0, "/" + std::to_string(i) + ".htm"), std::to_string(i)));
  std::vector<int> outcomes;
  const PipelineResult result = Run(requests, &outcomes);
  EXPECT_EQ(result.done, 2u);  // the third request of the connection closes it
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(outcomes[i - 1], kFetchStored);
    EXPECT_EQ(Read(std::to_string(i)), std::string(3000 + i, 'a' + i));
  }
  // nginx logs a request once its reply has gone out: wait for the last line.
  std::vector<std::string> log = test::AccessLog(web);
  for (int i = 0; i < 200 && log.size() < 5; ++i) {
    usleep(10000);
    log = test::AccessLog(web);
  }
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"GET /0.htm 200 -", "GET /1.htm 200 -", "GET /2.htm 200 -",
                                           "GET /3.htm 200 -", "GET /4.htm 200 -"}));
}

}  // namespace
}  // namespace orv
