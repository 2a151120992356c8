#include "net/pacing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "platform/blocking_socket.h"
#include "platform/socket_posix.h"
#include "tests/support/scripted_server.h"

namespace orv {
namespace {

using test::HttpReply;
using test::ScriptedServer;
using test::ServerScript;

// 1994-11-06 08:49:37 UTC
constexpr int64_t kRfcExample = 784111777;

TEST(Pacing, HttpDates) {
  struct Case {
    const char* text;
    bool ok;
    int64_t want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, kRfcExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, kRfcExample},
      {"Sun Nov  6 08:49:37 1994", true, kRfcExample},
      {"  sun, 06 nov 1994 08:49:37 GMT  ", true, kRfcExample},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Sat, 29 Feb 2020 23:59:59 GMT", true, 1583020799},
      {"Fri, 01 Jan 2038 00:00:00 GMT", true, 2145916800},
      {"Sunday, 06-Nov-30 08:49:37 GMT", true, 1920185377},
      {"", false, 0},
      {"Sun, 06 Nov 1994 08:49:37", false, 0},
      {"Sun, 06 Nox 1994 08:49:37 GMT", false, 0},
      {"Sun, 32 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 24:49:37 GMT", false, 0},
      {"Sun, 06 Nov 94 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 8:49:37 GMT", false, 0},
      {"Sun Nov  6 08:49:37 1994 extra", false, 0},
      {"tomorrow", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t seconds = -7;
    EXPECT_EQ(HttpParseDate(c.text, &seconds), c.ok);
    if (c.ok) {
      EXPECT_EQ(seconds, c.want);
    }
  }
}

TEST(Pacing, RetryAfterValues) {
  struct Case {
    const char* value;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"2", 2},
      {" 120 ", 120},
      {"3600", 3600},
      {"99999999999999999999", 999999999},
      {"Sun, 06 Nov 1994 08:49:39 GMT", 2},
      {"Sun, 06 Nov 1994 09:49:37 GMT", 3600},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0},  // already past
      {"-1", -1},
      {"1.5", -1},
      {"2 s", -1},
      {"", -1},
      {"soon", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RetryAfterSeconds(c.value, kRfcExample), c.want);
  }
}

TEST(Pacing, DelaysPerHost) {
  HostPacer pacer;
  pacer.delay_ms = 100;
  EXPECT_EQ(PacerDelay(pacer, "a.example"), 100);
  PacerRaiseDelay(pacer, "A.Example", 2000);
  PacerRaiseDelay(pacer, "a.example", 500);  // lowers nothing
  PacerRaiseDelay(pacer, "b.example", 50);   // below the run's delay
  EXPECT_EQ(PacerDelay(pacer, "a.example"), 2000);
  EXPECT_EQ(PacerDelay(pacer, "b.example"), 100);
  EXPECT_EQ(PacerDelay(pacer, "c.example"), 100);
}

// Threads that share a pacer keep the host's delay between all of their
// requests: six requests to one host take at least five delays.
TEST(Pacing, DelayHoldsAcrossThreads) {
  constexpr int kDelayMs = 40;
  HostPacer pacer;
  pacer.delay_ms = kDelayMs;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> allowed{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&pacer, &allowed] {
      for (int i = 0; i < 2; ++i) allowed += PacerBeforeRequest(pacer, "a.example") ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(allowed.load(), 6);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 * kDelayMs));
}

int hook_calls = 0;
bool CancelAtOnce(void*) {
  ++hook_calls;
  SockCancelBlockingCall();
  return false;
}

TEST(Pacing, PauseRunsTheHookAndCanBeCancelled) {
  ASSERT_TRUE(SockStartup());
  hook_calls = 0;
  EXPECT_TRUE(SockPause(60));
  SockSetBlockingHook(&CancelAtOnce);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SockPause(10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(hook_calls, 1);
  SockCleanup();
}

class PacedFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SockStartup());
    SockSetIdleTimeout(10000);  // no test may hang
    char dir_template[] = "/tmp/orvale-pacing-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    path = dir + "/page.htm";
  }
  void TearDown() override {
    SockSetBlockingHook(nullptr);
    SockSetIdleTimeout(0);
    SockCleanup();
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }

  static int Record(TransferStatus* status) {
    auto* self = static_cast<PacedFetch*>(status->user);
    self->seen.emplace_back(status->status_code, status->text != nullptr ? status->text : "");
    if (status->status_code == TS_RESOLVING) self->host = status->text;
    // The moment each connection to a host begins, as the client sees it.
    if (status->status_code == TS_CONNECTING) self->connects[self->host].push_back(std::chrono::steady_clock::now());
    return 0;
  }

  int Fetch(const std::string& address, HostPacer* pacer, int32_t attempts = 1) {
    HttpRequest request;
    request.address = address;
    request.local_file_path = path;
    request.pacer = pacer;
    TransferStatus status;
    status.callback = &Record;
    status.user = this;
    status.connect_attempts = attempts;
    seen.clear();
    return HttpFetch(request, status);
  }

  // The text of the first report with `code`, or "-".
  std::string TextOf(int32_t code) const {
    for (const auto& [c, text] : seen) {
      if (c == code) return text;
    }
    return "-";
  }

  void WriteLocal(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  std::string ReadLocal() const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir;
  std::string path;
  std::vector<std::pair<int32_t, std::string>> seen;
  std::string host;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> connects;
};

ServerScript Reply(std::string reply) {
  ServerScript script;
  script.reply = std::move(reply);
  return script;
}

std::string Busy(int code, const std::string& retry_after) {
  std::vector<std::string> fields;
  if (!retry_after.empty()) fields.push_back("Retry-After: " + retry_after);
  return HttpReply("HTTP/1.0 " + std::to_string(code) + " Busy", fields, "");
}

const std::string kOk = HttpReply("HTTP/1.0 200 OK", {"Content-Length: 4"}, "done");

std::string DateIn(int64_t seconds) {
  const std::time_t when = std::time(nullptr) + seconds;
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

int OtherName(const std::string& name, uint32_t* address) {
  if (name != "other.test") return 0;
  return SockParseDotted("127.0.0.1", address);
}

int64_t Gap(const std::vector<int64_t>& times, std::size_t i) { return times[i] - times[i - 1]; }

// A busy server is asked again after the wait it names; a wait too long, a
// value that says nothing and too many waits fail the fetch, with the reason.
TEST_F(PacedFetch, RetryAfter) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    int32_t attempts;
    int want;
    int want_connections;
    int64_t least_ms;  // the wait before the last request at least
    const char* want_reason;  // its start; "-": no failure report
  } cases[] = {
      // First: the date is taken when the table is made.
      {"429, Retry-After as a date", {Busy(429, DateIn(2)), kOk}, 1, kFetchStored, 2, 900, "-"},
      {"503, Retry-After 2 s", {Busy(503, "2"), kOk}, 1, kFetchStored, 2, 2000, "-"},
      {"429, Retry-After 0 twice", {Busy(429, "0"), Busy(429, "0"), kOk}, 2, kFetchStored, 3, 0, "-"},
      {"still busy after the attempts", {Busy(503, "0")}, 2, kFetchFailed, 3, 0,
       "the server is still busy after 2 waits"},
      {"an hour in seconds fails at once", {Busy(503, "3600"), kOk}, 3, kFetchFailed, 1, 0,
       "the server asks to wait 3600 s (Retry-After), more than 120"},
      {"an hour as a date fails at once", {Busy(503, DateIn(3600)), kOk}, 3, kFetchFailed, 1, 0,
       "the server asks to wait 3"},  // 3599 or 3600, as the second turns
      {"503 without Retry-After", {Busy(503, ""), kOk}, 3, kFetchFailed, 1, 0, "-"},
      {"Retry-After that is no wait", {Busy(503, "later"), kOk}, 3, kFetchFailed, 1, 0, "-"},
      {"other codes are not asked again", {Busy(500, "0"), kOk}, 3, kFetchFailed, 1, 0, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ServerScript> scripts;
    for (const std::string& r : c.replies) scripts.push_back(Reply(r));
    ScriptedServer server(scripts);
    ASSERT_TRUE(server.ok());
    WriteLocal("OLD");
    HostPacer pacer;
    pacer.retry_after = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(server.Address("/busy.htm"), &pacer, c.attempts), c.want);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(server.Connections(), c.want_connections);
    const std::vector<int64_t> times = server.AcceptTimesMs();
    if (times.size() >= 2) {
      EXPECT_GE(Gap(times, times.size() - 1), c.least_ms);
    }
    if (c.want_connections == 1) {
      EXPECT_LT(took, 1000) << "a refused wait fails at once";
    }
    EXPECT_EQ(TextOf(TS_FAILED).rfind(c.want_reason, 0), 0u) << TextOf(TS_FAILED);
    EXPECT_EQ(ReadLocal(), c.want == kFetchStored ? "done" : "OLD");
  }
}

TEST_F(PacedFetch, WithoutPacerABusyServerFailsTheFetchAtOnce) {
  ScriptedServer server({Reply(Busy(503, "0")), Reply(kOk)});
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(Fetch(server.Address("/busy.htm"), nullptr, 3), kFetchFailed);
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(PacedFetch, CancelEndsTheWaitAtOnce) {
  ScriptedServer server({Reply(Busy(503, "100")), Reply(kOk)});
  ASSERT_TRUE(server.ok());
  WriteLocal("OLD");
  HostPacer pacer;
  pacer.retry_after = true;
  hook_calls = 0;
  SockSetBlockingHook(&CancelAtOnce);
  const auto start = std::chrono::steady_clock::now();
  // The hook cancels every blocking call; the first to wait long enough to
  // call it may be the reply's, so either way the fetch ends quickly.
  EXPECT_EQ(Fetch(server.Address("/busy.htm"), &pacer), kFetchFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(ReadLocal(), "OLD");
}

// Requests to one host start no closer together than the delay, redirects
// and retries included; another host is not held up by it.
TEST_F(PacedFetch, GapsBetweenRequestsToOneHost) {
  constexpr int32_t kDelay = 400;
  ScriptedServer server({Reply(HttpReply("HTTP/1.0 302 Moved", {"Location: /b.htm"}, "")), Reply(kOk), Reply(kOk),
                         Reply(Busy(503, "0")), Reply(kOk)});
  ASSERT_TRUE(server.ok());
  ScriptedServer other({Reply(kOk)});
  ASSERT_TRUE(other.ok());
  SockSetNameService(&OtherName);  // another name of the loopback is another host
  HostPacer pacer;
  pacer.delay_ms = kDelay;
  pacer.retry_after = true;
  EXPECT_EQ(Fetch(server.Address("/a.htm"), &pacer), kFetchStored);
  EXPECT_EQ(Fetch(server.Address("/c.htm"), &pacer), kFetchStored);
  EXPECT_EQ(Fetch("http://other.test:" + std::to_string(other.port()) + "/x.htm", &pacer), kFetchStored);
  // Held up, the other host's connection would begin a whole delay after
  // the last one to the paced host; the connect times leave out how long
  // the fetches themselves took on a busy machine.
  ASSERT_EQ(connects["other.test"].size(), 1u);
  ASSERT_FALSE(connects["127.0.0.1"].empty());
  EXPECT_LT(connects["other.test"][0] - connects["127.0.0.1"].back(), std::chrono::milliseconds(kDelay));
  EXPECT_EQ(Fetch(server.Address("/d.htm"), &pacer), kFetchStored);
  SockSetNameService(nullptr);
  EXPECT_EQ(server.Connections(), 5);
  const auto& times = connects["127.0.0.1"];
  ASSERT_EQ(times.size(), 5u);
  // The pacer spaces the moments it lets requests go; the connections are
  // seen a little later, by a margin a loaded machine can vary (unpaced
  // they would follow each other within a few milliseconds).
  constexpr int32_t kSeenLater = 50;
  for (std::size_t i = 1; i < times.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(kDelay - kSeenLater));
  }
  // The server notes a connection only when its thread gets to it, so on a
  // busy machine its gaps say little; it must have seen every request, and
  // the whole series can be no shorter than the delays it was paced by.
  const std::vector<int64_t> accepted = server.AcceptTimesMs();
  ASSERT_EQ(accepted.size(), 5u);
  EXPECT_GE(accepted.back() - accepted.front(), 3 * kDelay);
}

}  // namespace
}  // namespace orv
