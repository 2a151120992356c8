/*
 * Exercises the robots.txt gate from address parsing up to real requests. The first two tests work
 * on tables and a prefilled cache; the fixture tests start the socket layer and mostly let a
 * scripted local server play the host, so an address passes through origin lookup, fetch, parsing
 * and verdict. Each fetching test or table case starts with an empty cache, because a kept answer
 * would hide the next fetch. The server's connection count and first request line show what was
 * really sent.
 */
#include "crawl/robots_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/connection_pool.h"
#include "net/http.h"
#include "platform/blocking_socket.h"
#include "tests/support/scripted_server.h"

namespace orv {
namespace {

using test::HttpReply;
using test::ScriptedServer;
using test::ServerScript;

TEST(RobotsOrigin, SchemeHostPortAndPath) {
  struct Case {
    const char* address;
    const char* origin;
    const char* path;
  } cases[] = {
      {"http://Site.Example/a/b.htm", "http://site.example:80", "/a/b.htm"},
      {"http://site.example:8080", "http://site.example:8080", "/"},
      {"HTTP://site.example:80/x?q=1#frag", "http://site.example:80", "/x?q=1"},
      {"https://site.example/", "https://site.example:443", "/"},
      {"http://site.example?q", "http://site.example:80", "/?q"},
      {"ftp://site.example/", "", ""},
      {"site.example/a", "", ""},
      {"http:///a", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // The dash makes an output that was never written show up as a mismatch. The path is compared
    // only where an origin is expected, so the table leaves open what it holds for a refused
    // address.
    std::string path = "-";
    EXPECT_EQ(RobotsOrigin(c.address, &path), c.origin);
    if (*c.origin != '\0') {
      EXPECT_EQ(path, c.path);
    }
  }
}

// The origin asked for last is known again by the bytes before the path:
// every answer, host and path is the one a cache without that memory gives,
// for addresses that begin with the same bytes and for the same origin
// written otherwise.
TEST(RobotsKnownRules, TheLastOriginAnswersAsTheCacheDoes) {
  RobotsCache filled;
  filled.by_origin.emplace("http://a.test:80", RobotsFromFetch(true, 200, "User-agent: *\nDisallow: /private/\n"));
  filled.by_origin.emplace("http://a.test.evil:80", RobotsFromFetch(false, 500, ""));
  filled.by_origin.emplace("http://a.test:8080", RobotsFromFetch(false, 404, ""));
  const char* const addresses[] = {
      "http://a.test/public/x",  "http://a.test.evil/public/x", "http://a.test/private/y",
      "http://a.test?q",         "http://a.test:80/private/",   "http://a.test#frag",
      "http://A.TEST/private/z", "http://a.test:8080/private/", "http://a.test/private/w",
      "http://a.test",           "http://b.test/private/",      "http://a.test/private/again",
      "ftp://a.test/private/",   "http://a.test/private/last"};
  // This one cache lives through the whole loop, so each address meets the memory left by those
  // before it, and the order of the list is part of the test. `fresh` is copied from `filled` on
  // every pass and starts with no remembered origin.
  RobotsCache remembering = filled;
  RobotsFetcher fetcher;  // every origin that is asked here is known
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    RobotsCache fresh = filled;
    std::string want_host = "-", host = "-";
    const bool want = RobotsGateAllows(fresh, fetcher, address, &want_host);
    EXPECT_EQ(RobotsGateAllows(remembering, fetcher, address, &host), want);
    EXPECT_EQ(host, want_host);
    std::string want_path, path;
    bool has_origin = false;
    const RobotsRules* known = RobotsKnownRules(remembering, address, &path, &has_origin);
    EXPECT_EQ(has_origin, !RobotsOrigin(address, &want_path).empty());
    if (known != nullptr) {
      EXPECT_EQ(path, want_path);
      EXPECT_EQ(RobotsAllows(*known, path), want);
    }
  }
}

ServerScript Reply(std::string reply) {
  ServerScript script;
  script.reply = std::move(reply);
  return script;
}

class RobotsGate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SockStartup());
    SockSetIdleTimeout(10000);  // no test may hang
    // AnswerForms counts connections, so retries must not add to them: with 1 here, a server that
    // closes without an answer is expected to see a single connection.
    prefs.MaxRetries = 1;
    // The fetcher keeps plain pointers to the fixture's members, so a test can still change
    // `pacer` after SetUp and the next fetch sees it.
    fetcher.prefs = &prefs;
    fetcher.pacer = &pacer;
  }
  void TearDown() override {
    SockSetIdleTimeout(0);
    SockCleanup();
  }
  Preferences prefs;
  HostPacer pacer;
  RobotsFetcher fetcher;
};

// What the server answers for /robots.txt decides for the whole host.
TEST_F(RobotsGate, AnswerForms) {
  const std::string rules = "User-agent: *\nDisallow: /private/\n";
  ServerScript cut = Reply(HttpReply("HTTP/1.0 200 OK", {"Content-Length: 100"}, "User-agent: *\n"));
  // The header promises 100 bytes and the body has 14; closing 3 bytes before the end of the reply
  // lets only `User-agent:` through.
  cut.close_after = cut.reply.size() - 3;
  struct Case {
    const char* name;
    std::vector<ServerScript> scripts;
    bool public_allowed;
    bool private_allowed;
  } cases[] = {
      {"rules", {Reply(HttpReply("HTTP/1.0 200 OK", {}, rules))}, true, false},
      {"rules after a redirect",
       {Reply(HttpReply("HTTP/1.0 302 Found", {"Location: /robots-real.txt"}, "")),
        Reply(HttpReply("HTTP/1.0 200 OK", {}, rules))},
       true, false},
      {"404 allows everything", {Reply(HttpReply("HTTP/1.0 404 Not Found", {}, "gone"))}, true, true},
      {"403 allows everything", {Reply(HttpReply("HTTP/1.0 403 Forbidden", {}, ""))}, true, true},
      {"500 allows nothing", {Reply(HttpReply("HTTP/1.0 500 Oops", {}, ""))}, false, false},
      {"503 allows nothing", {Reply(HttpReply("HTTP/1.0 503 Busy", {}, ""))}, false, false},
      {"closed without an answer", {Reply("")}, false, false},
      {"body broken off", {cut}, false, false},
      {"bad length", {Reply("HTTP/1.0 200 OK\r\nContent-Length: 1e3\r\n\r\n" + rules)}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.scripts);
    ASSERT_TRUE(server.ok());
    RobotsCache cache;
    std::string host;
    // The first call has to fetch, the second finds the rules in `cache`. The redirect case
    // therefore ends with two connections, one per script, and the other cases with one.
    EXPECT_EQ(RobotsGateAllows(cache, fetcher, server.Address("/public/a.htm"), &host), c.public_allowed);
    EXPECT_EQ(RobotsGateAllows(cache, fetcher, server.Address("/private/b.htm"), &host), c.private_allowed);
    if (!c.private_allowed) {
      EXPECT_EQ(host, "127.0.0.1:" + std::to_string(server.port()));
    }
    // Asked once per host in a run, whatever the answer.
    EXPECT_EQ(server.Connections(), static_cast<int>(c.scripts.size()));
    ASSERT_GE(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].rfind("GET /robots.txt HTTP/1.0\r\n", 0), 0u);
  }
}

// With the run's kept-alive connections, robots.txt is asked over HTTP/1.1
// (a chunked answer decoded) and its connection serves the next request.
TEST_F(RobotsGate, KeptAliveConnectionIsUsedAndKept) {
  // The chunk sizes are hexadecimal: 11 is the 17 bytes up to `Dis`, 10 the 16 bytes from `allow`.
  // The border falls inside the word Disallow, so the rule only exists if the chunks are joined
  // before parsing.
  ServerScript script = Reply(HttpReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                        "11\r\nUser-agent: *\nDis\r\n10\r\nallow: /private\n\r\n0\r\n\r\n"));
  script.then = {HttpReply("HTTP/1.1 200 OK", {"Content-Length: 2"}, "ok")};
  ScriptedServer server({script});
  ASSERT_TRUE(server.ok());
  ConnectionPool pool;
  fetcher.pool = &pool;
  RobotsCache cache;
  EXPECT_FALSE(RobotsGateAllows(cache, fetcher, server.Address("/private/a.htm"), nullptr));
  EXPECT_TRUE(RobotsGateAllows(cache, fetcher, server.Address("/public/a.htm"), nullptr));
  // The connection is idle in the pool only if the fetch read through the closing zero chunk; the
  // request below then gets the reply in `script.then` over it, which keeps the server's count at
  // 1.
  EXPECT_EQ(PoolIdle(pool), 1u);
  HttpRequest next;
  next.address = server.Address("/public/a.htm");
  next.pool = &pool;
  TransferStatus status;
  std::string body;
  int code = 0;
  EXPECT_EQ(HttpFetchBytes(next, status, 100, &body, &code), 1);
  EXPECT_EQ(body, "ok");
  EXPECT_EQ(server.Connections(), 1);
  ASSERT_GE(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].rfind("GET /robots.txt HTTP/1.1\r\n", 0), 0u);
}

TEST_F(RobotsGate, NoServerAllowsNothing) {
  RobotsCache cache;
  const std::string address = "http://127.0.0.1:" + std::to_string(test::RefusedPort()) + "/a.htm";
  EXPECT_FALSE(RobotsGateAllows(cache, fetcher, address, nullptr));
}

TEST_F(RobotsGate, ReadsAtMostTheLimit) {
  // 600 KiB: a rule within the first 500 KiB counts, one beyond is never read.
  std::string body = "User-agent: *\nDisallow: /early\n";
  // The filler and its line end bring the body to exactly kRobotsMaxBytes, so the rule for /late
  // starts at the first byte beyond the limit.
  body += std::string(kRobotsMaxBytes - body.size() - 1, '#') + "\n";
  body += "Disallow: /late\n" + std::string(100 * 1024, '#');
  ScriptedServer server({Reply(HttpReply("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(body.size())}, body))});
  ASSERT_TRUE(server.ok());
  RobotsCache cache;
  EXPECT_FALSE(RobotsGateAllows(cache, fetcher, server.Address("/early"), nullptr));
  // This also shows that stopping at the limit is not taken for a body broken off, which would
  // refuse /late as well.
  EXPECT_TRUE(RobotsGateAllows(cache, fetcher, server.Address("/late"), nullptr));
}

TEST_F(RobotsGate, CrawlDelayRaisesTheHostDelay) {
  ScriptedServer server({Reply(HttpReply("HTTP/1.0 200 OK", {}, "User-agent: *\nCrawl-delay: 45\n"))});
  ASSERT_TRUE(server.ok());
  pacer.delay_ms = 100;
  RobotsCache cache;
  EXPECT_TRUE(RobotsGateAllows(cache, fetcher, server.Address("/a"), nullptr));
  // The 45 seconds asked for come back as the cap, and only for this host, which the pacer knows
  // without its port; another host keeps the general 100 ms.
  EXPECT_EQ(PacerDelay(pacer, "127.0.0.1"), kRobotsMaxDelayMs);
  EXPECT_EQ(PacerDelay(pacer, "elsewhere.example"), 100);
}

}  // namespace
}  // namespace orv
