/*
 * Runs HttpFetch against scripted servers on the loopback address and compares the bytes sent, the
 * status codes reported and the file or memory left behind. Small builders make the replies and
 * the expected requests, and the fixture's Fetch points one request at one local file, clears the
 * log and runs the transfer. Many tests write a known text to that file first, so that a failed
 * fetch can be seen to leave it alone. The fixture's request lives through a whole test, so loops
 * assign a new one before each case. The two tests at the end call the header readers directly,
 * without a socket.
 */
#include "net/http.h"
#include "net/http_date.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/blocking_socket.h"
#include "tests/support/proxy.h"
#include "tests/support/socket_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scripted_server.h"
#include "tests/support/status_log.h"

namespace orv {
namespace {

using test::HttpReply;
using test::Seen;
using test::Record;
using test::hook_calls;
using test::cancel_at;
using test::CancellingHook;
using test::ScriptedServer;
using test::ServerScript;
using test::OpenFdCount;
using test::RefusedPort;

// The agent line expected when request.user_agent is null. Request() builds it into its result, so
// the case with an agent of its own spells out the whole request instead.
const std::string kAgent = "User-Agent: Mozilla/3.0b4Gold (WinNT; I)\r\n";

// Sets the reply and leaves the other script fields at their defaults. Tests that need delays, an
// early close or a connection held open change those fields on the result.
ServerScript Reply(std::string reply) {
  ServerScript script;
  script.reply = std::move(reply);
  return script;
}

// The length is taken from the body, so the two agree: Ok("ok") announces 2. Replies whose length
// must be wrong or absent are written out by hand or through HttpReply.
std::string Ok(std::string_view body) {
  return HttpReply("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
}

// The location goes into the field unchanged, so a test can pass blanks, fragments, relative paths
// or another scheme.
std::string Redirect(int code, std::string_view location) {
  return HttpReply("HTTP/1.0 " + std::to_string(code) + " Moved", {"Location: " + std::string(location)}, "");
}

// Fixes the order of the lines, because the tests compare whole requests byte for byte. Each line
// in extra must bring its own CR LF, since the blank line that ends the header follows it
// directly. A body is appended by the caller.
std::string Request(std::string_view line, std::string_view host_port, std::string_view extra = "") {
  return std::string(line) + "\r\nConnection: Keep-Alive\r\n" + kAgent + "Host: " + std::string(host_port) +
         "\r\nAccept: */*\r\n" + std::string(extra) + "\r\n";
}

// Host and port without a scheme. This is what the Host line has to carry, and also an address
// that HttpFetch takes as it stands.
std::string Local(const ScriptedServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

// Collects 6 bits per character and gives out a byte once 8 are there. For "OnB3", O and n make 12
// bits; the upper 8 are 0x3A, a colon, and 4 stay for the next round, until the result is ":pw".
// Old bits are never cleared from the unsigned value: they shift out at the top, and the mask
// hides them.
std::string Base64Decode(std::string_view text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const std::size_t v = kAlphabet.find(c);
    // The marker matches none of the expected credentials, so a stray character shows up as a
    // failed comparison.
    if (v == std::string::npos) return "<bad base64>";
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The value of the request's Authorization line after "Basic ", or "-".
std::string BasicCredentials(const std::string& request) {
  const std::string mark = "\r\nAuthorization: Basic ";
  const std::size_t at = request.find(mark);
  if (at == std::string::npos) return "-";
  const std::size_t start = at + mark.size();
  // The value ends at the first CR LF. An encoder that wrapped long output over several lines
  // would thus give a shortened text here and fail the case with long credentials.
  return Base64Decode(request.substr(start, request.find("\r\n", start) - start));
}

// The fixture holds the one target file, the request, the status and the log of reported codes.
// GoogleTest builds a new fixture for each test, but the cases of a loop inside one test share it,
// so whatever a case changes has to be put back by the next one.
class HttpTest : public test::SocketDirTest {
 protected:
  HttpTest() : SocketDirTest("http") {}
  void SetUp() override {
    SocketDirTest::SetUp();
    path = dir + "/page.htm";
    // Set here as well as in Fetch, for the tests that call HttpFetch directly and still read the
    // log.
    status.callback = &Record;
    status.user = &seen;
  }

  // Replaces the earlier content. The stream closes at the end of the function, so the bytes are
  // written out before a fetch or a chmod looks at the file.
  void WriteLocal(const std::string& text) const {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  std::string ReadLocal() const { return ReadOrMissing(path); }

  // Sets the three fields that each fetch needs and leaves the rest of request (method,
  // credentials, pool, memory limit) as the caller set it. The log and the status start afresh, so
  // Codes() and bytes_received tell of this fetch alone.
  int Fetch(const std::string& address) {
    request.address = address;
    request.current_address = address;
    request.local_file_path = path;
    seen.clear();
    status = TransferStatus();
    status.callback = &Record;
    status.user = &seen;
    return HttpFetch(request, status);
  }

  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const Seen& s : seen) codes.push_back(s.code);
    return codes;
  }

  std::string path;
  HttpRequest request;
  TransferStatus status;
  std::vector<Seen> seen;
};

// What goes out: request line with the encoded target, lines in order, Host
// with the port, no Authorization unasked.
TEST_F(HttpTest, RequestBytes) {
  // One script serves the whole table, because the last script of a server repeats for further
  // connections.
  ScriptedServer server({Reply(Ok("ok"))});
  ASSERT_TRUE(server.ok());
  const std::string host = Local(server);
  const std::string base = "http://" + host;
  // Static because the request keeps a pointer to the stamp, and the fixture's request outlives
  // the body of the test.
  static const FileStamp kStamp{31, 12, 1999, 23, 59, 58};
  struct Case {
    std::string address;
    HttpMethod method;
    const char* agent;
    const FileStamp* stamp;
    std::string body;
    std::string want_request;
    std::string want_current;
  } cases[] = {
      {base + "/a b.htm", HttpMethod::kGet, nullptr, nullptr, "", Request("GET /a%20b.htm HTTP/1.0", host), base + "/a b.htm"},
      {host + "/x.htm", HttpMethod::kGet, nullptr, nullptr, "", Request("GET /x.htm HTTP/1.0", host), base + "/x.htm"},
      {"HTTP://" + host + "/y.htm", HttpMethod::kGet, nullptr, nullptr, "", Request("GET /y.htm HTTP/1.0", host),
       "HTTP://" + host + "/y.htm"},
      {"hTtP://" + host + "/y.htm", HttpMethod::kGet, nullptr, nullptr, "", Request("GET /y.htm HTTP/1.0", host),
       "hTtP://" + host + "/y.htm"},
      {base, HttpMethod::kGet, nullptr, nullptr, "", Request("GET / HTTP/1.0", host), base},
      {base + "/page%20two.htm", HttpMethod::kGet, nullptr, nullptr, "", Request("GET /page%20two.htm HTTP/1.0", host),
       base + "/page%20two.htm"},
      {base + "/%C3%BCber.htm", HttpMethod::kGet, nullptr, nullptr, "", Request("GET /%C3%BCber.htm HTTP/1.0", host),
       base + "/%C3%BCber.htm"},
      {base + "/100%.htm?q=%zz", HttpMethod::kGet, nullptr, nullptr, "", Request("GET /100%25.htm?q=%25zz HTTP/1.0", host),
       base + "/100%.htm?q=%zz"},
      {base + "/h.htm", HttpMethod::kHead, nullptr, nullptr, "", Request("HEAD /h.htm HTTP/1.0", host), base + "/h.htm"},
      {base + "/p", HttpMethod::kPost, nullptr, nullptr, "a=1&b=2",
       Request("POST /p HTTP/1.0", host, "Content-Length: 7\r\n") + "a=1&b=2", base + "/p"},
      {base + "/u", HttpMethod::kGet, "Orvale-Test/1", nullptr, "",
       "GET /u HTTP/1.0\r\nConnection: Keep-Alive\r\nUser-Agent: Orvale-Test/1\r\nHost: " + host +
           "\r\nAccept: */*\r\n\r\n",
       base + "/u"},
      {base + "/s", HttpMethod::kGet, nullptr, &kStamp, "",
       Request("GET /s HTTP/1.0", host, "If-Modified-Since: " + HttpFormatDate(kStamp) + "\r\n"), base + "/s"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    request = HttpRequest();
    request.method = c.method;
    request.user_agent = c.agent;
    request.if_modified_since = c.stamp;
    request.body = c.body;
    EXPECT_EQ(Fetch(c.address), kFetchStored);
    // The server counts over the whole table, so the third case must find exactly 3 connections; a
    // hidden retry would break the count. It is an ASSERT because back() on the next line needs at
    // least one request.
    ASSERT_EQ(server.Connections(), ++index);
    EXPECT_EQ(server.Requests().back(), c.want_request);
    EXPECT_EQ(request.current_address, c.want_current);
    EXPECT_EQ(ReadLocal(), "ok");
  }
}

// Every fetch either stores the whole body or leaves the earlier copy alone.
TEST_F(HttpTest, ReplyForms) {
  // Announces 10 bytes. The cases below follow it with 10 bytes, with 15, or with a close after 4,
  // to try the exact, the long and the short body.
  const std::string header10 = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
  auto slow = [](std::string reply) {
    ServerScript s = Reply(std::move(reply));
    s.byte_delay_ms = 1;
    return s;
  };
  // The server does not close after its reply, so the end of the body has to come from the
  // announced length. A fetch that waited for the close would not finish here.
  auto held = [](std::string reply) {
    ServerScript s = Reply(std::move(reply));
    s.hold_open = true;
    return s;
  };
  // Closes after the given number of bytes, counted from the start of the reply. With
  // header10.size() + 4 the client gets the header and "0123"; with 20 it gets the 17 bytes of the
  // status line and "Con".
  auto cut = [](std::string reply, std::size_t after) {
    ServerScript s = Reply(std::move(reply));
    s.close_after = after;
    return s;
  };
  // want_file is "OLD" in the failing cases, the text written before the fetch. In the folded case
  // the value is the 3 of the second line and not the 99 of the first: with 99 the three bytes
  // "abc" would count as a cut body and the fetch would fail.
  struct Case {
    const char* name;
    ServerScript script;
    int want;
    std::string want_file;
  } cases[] = {
      {"header one byte at a time", slow(header10 + "0123456789"), kFetchStored, "0123456789"},
      {"connection kept open after the body", held(header10 + "0123456789"), kFetchStored, "0123456789"},
      {"more bytes than announced", held(header10 + "0123456789EXTRA"), kFetchStored, "0123456789"},
      {"no length: read to close", Reply("HTTP/1.0 200 OK\r\n\r\n" + std::string(10000, 'z')), kFetchStored,
       std::string(10000, 'z')},
      {"length 0", held("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"), kFetchStored, ""},
      {"length field in lower case, folded", Reply("HTTP/1.0 200 OK\r\ncontent-length: 99\r\n 3\r\n\r\nabc"),
       kFetchStored, "abc"},
      {"201 stores too", Reply(HttpReply("HTTP/1.0 201 Created", {"Content-Length: 1"}, "c")), kFetchStored, "c"},
      {"closes before the body is complete", cut(header10 + "0123456789", header10.size() + 4), kFetchFailed, "OLD"},
      {"closes inside the header", cut(header10, 20), kFetchFailed, "OLD"},
      {"HTTP/0.9 answer closes without a header", Reply("<html>old style</html>"), kFetchFailed, "OLD"},
      {"HTTP/0.9 answer with a blank line", Reply("<html>\r\n\r\n</html>"), kFetchFailed, "OLD"},
      {"over-long header", Reply("HTTP/1.0 200 OK\r\nX-Big: " + std::string(70000, 'h') + "\r\n\r\nbody"),
       kFetchFailed, "OLD"},
      {"404", Reply(HttpReply("HTTP/1.0 404 Not Found", {"Content-Length: 3"}, "no!")), kFetchFailed, "OLD"},
      {"407 from a proxy", Reply(HttpReply("HTTP/1.0 407 Proxy", {}, "")), kFetchFailed, "OLD"},
      {"500", Reply(HttpReply("HTTP/1.0 500 Oops", {}, "")), kFetchFailed, "OLD"},
      {"length with blanks around it", Reply("HTTP/1.0 200 OK\r\nContent-Length:  3 \r\n\r\nabc"), kFetchStored,
       "abc"},
      {"length with leading zeros", Reply("HTTP/1.0 200 OK\r\nContent-Length: 00000000003\r\n\r\nabc"),
       kFetchStored, "abc"},
      // A length that is not all digits would be read as 0 or 1 and store a
      // cut file as complete.
      {"negative length", Reply("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nall of it"), kFetchFailed, "OLD"},
      {"length in letters", Reply("HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\nabc"), kFetchFailed, "OLD"},
      {"length in hex", Reply("HTTP/1.0 200 OK\r\nContent-Length: 0x10\r\n\r\n0123456789abcdef"), kFetchFailed,
       "OLD"},
      {"length with exponent", Reply("HTTP/1.0 200 OK\r\nContent-Length: 1e3\r\n\r\n" + std::string(1000, 'e')),
       kFetchFailed, "OLD"},
      {"length with a sign", Reply("HTTP/1.0 200 OK\r\nContent-Length: +3\r\n\r\nabc"), kFetchFailed, "OLD"},
      {"empty length", Reply("HTTP/1.0 200 OK\r\nContent-Length: \r\n\r\nabc"), kFetchFailed, "OLD"},
      {"two lengths in one field", Reply("HTTP/1.0 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc"), kFetchFailed,
       "OLD"},
      {"length too large to count", Reply(HttpReply("HTTP/1.0 200 OK", {"Content-Length: 12345678901"}, "x")),
       kFetchFailed, "OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, because a case that stores has replaced the text and a later
    // failure could then not be told from a success.
    WriteLocal("OLD");
    ScriptedServer server({c.script});
    ASSERT_TRUE(server.ok());
    request = HttpRequest();
    EXPECT_EQ(Fetch(server.Address("/f.bin")), c.want);
    EXPECT_EQ(ReadLocal(), c.want_file);
    EXPECT_EQ(Files(), std::vector<std::string>{"page.htm"}) << "no temporary file may stay behind";
  }
}

// With a time-out T, connecting and the reply header must end within T and
// the body must bring 1 KiB in every T: a trickling server cannot hold a
// fetch for longer than about T, while a slow body that keeps pace is stored.
TEST_F(HttpTest, TimeOutBoundsTrickleAndStall) {
  // Long enough that the pauses of 100 ms fit in several times, short enough to keep the test
  // quick. The pauses and bounds below are chosen against this value.
  constexpr int kT = 500;
  // At 512 bytes every 100 ms the 4096 bytes take 8 pieces, about 800 ms, which is longer than one
  // time-out. About 2560 bytes arrive in each 500 ms, well over the 1 KiB needed. At 10 bytes
  // every 100 ms it is about 50, far too few.
  const std::string body(4096, 'b');
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // The first prompt bytes go out at once, the rest in pieces with a pause between them. Setting
  // prompt to the header's size confines the slowness to the body; one less holds back the last
  // byte of the header.
  auto trickle = [](std::string reply, std::size_t prompt, std::size_t piece, int pause_ms) {
    ServerScript s = Reply(std::move(reply));
    s.byte_delay_ms = pause_ms;
    s.prompt_bytes = prompt;
    s.slow_piece = piece;
    return s;
  };
  // An empty reply on a connection held open: the client can connect and send, but neither data
  // nor a close ever ends its wait, so the time-out has to.
  ServerScript stall = Reply("");
  stall.hold_open = true;
  struct Case {
    const char* name;
    ServerScript script;
    int want;
  } cases[] = {
      {"no answer at all", stall, kFetchFailed},
      {"header one byte every 100 ms", trickle(header + body, 0, 1, 100), kFetchFailed},
      {"header nearly whole, then its last byte late", trickle(header + body, header.size() - 1, 1, 2 * kT),
       kFetchFailed},
      {"body 10 bytes every 100 ms", trickle(header + body, header.size(), 10, 100), kFetchFailed},
      {"body 512 bytes every 100 ms keeps pace", trickle(header + body, header.size(), 512, 100), kFetchStored},
  };
  SockSetFetchTimeout(kT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLocal("OLD");
    ScriptedServer server({c.script});
    ASSERT_TRUE(server.ok());
    request = HttpRequest();
    // The steady clock does not jump when the system time is set, so the measured span can be
    // trusted for the bounds below.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(server.Address("/f.bin")), c.want);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Twice the time-out leaves room for a busy machine and still tells the cases apart. The late
    // last byte of the header comes after 2 * kT, so a fetch that waited for it would miss this
    // bound.
    if (c.want == kFetchFailed) {
      EXPECT_LT(took, 2 * kT);
      EXPECT_EQ(ReadLocal(), "OLD");
    } else {
      EXPECT_GT(took, kT) << "the case must outlast one time-out to show that the body's time moves on";
      EXPECT_EQ(ReadLocal(), body);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"page.htm"});
  }
  // The time-out belongs neither to the request nor to the fixture. Left in place, it would carry
  // over into the fetches of later tests.
  SockSetFetchTimeout(0);
}

// The counterpart of the over-long header in ReplyForms: 60000 filler bytes are accepted, 70000
// are refused. A change to the header limit has to stay between the two or change both tests.
TEST_F(HttpTest, BigHeaderThatFitsIsRead) {
  const std::string reply = "HTTP/1.0 200 OK\r\nX-Big: " + std::string(60000, 'h') + "\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer server({Reply(reply)});
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(Fetch(server.Address("/")), kFetchStored);
  EXPECT_EQ(ReadLocal(), "ok");
}

TEST_F(HttpTest, StatusCodesArriveInOrder) {
  ScriptedServer server({Reply(Ok(std::string(5000, 'q')))});
  ASSERT_TRUE(server.ok());
  status.connect_attempts = 1;
  ASSERT_EQ(Fetch(server.Address("/o.htm")), kFetchStored);
  const std::vector<int32_t> codes = Codes();
  // Stops the test before the iterators and indexes below could run past the end of a short log.
  ASSERT_GE(codes.size(), 8u);
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 7),
            (std::vector<int32_t>{TS_RESOLVING, TS_CONNECTING, TS_CONNECTED, TS_SENDING_REQUEST, TS_WAITING_REPLY,
                                  TS_RECEIVED_REPLY, TS_RECEIVING}));
  // How many receiving reports come depends on how the network cuts up the body, so their number
  // is left open. What is fixed is that no other code follows the first of them.
  for (std::size_t i = 7; i < codes.size(); ++i) EXPECT_EQ(codes[i], TS_RECEIVING);
  // The indexes follow the order checked above: 0 is the resolving step with the host, 3 the
  // sending step with the whole request, 5 the received reply with its header up to and including
  // the blank line.
  EXPECT_EQ(seen[0].text, "127.0.0.1");
  EXPECT_EQ(seen[3].text, server.Requests()[0]);
  EXPECT_EQ(seen[5].text, "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n");
  EXPECT_EQ(status.bytes_received, 5000);
  EXPECT_EQ(status.expected_length, 5000);
  // Once the fetch has returned, the status must not keep a pointer to the text of its last
  // report.
  EXPECT_EQ(status.text, nullptr);
}

TEST_F(HttpTest, StoredFileCarriesTheArrivalStamp) {
  ScriptedServer server({Reply(Ok("stamped"))});
  ASSERT_TRUE(server.ok());
  const time_t before = time(nullptr);
  ASSERT_EQ(Fetch(server.Address("/t")), kFetchStored);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Stamps hold whole seconds: a time written by StampToFile has none left over.
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  // A second of slack on either side, since the fetch and the test read the clock at different
  // moments and the stamp drops fractions.
  EXPECT_GE(st.st_mtime, before - 1);
  EXPECT_LE(st.st_mtime, time(nullptr) + 1);
}

// A body within the memory limit (and the shared budget) is held in memory
// and touches no file; a longer one, announced or growing past either, goes
// to the file whole, the bytes held written first; the budget gets back all
// it gave.
TEST_F(HttpTest, BodiesHeldInMemoryUpToTheLimit) {
  const std::string body(1000, 'm');
  // Two halves with different letters, so a lost, doubled or swapped part shows in the comparison.
  // The limit of 4500 falls inside the second half: 3000 bytes are already held when the body
  // outgrows memory, and those must come first in the file.
  const std::string grown = std::string(3000, 'a') + std::string(3000, 'b');
  // Chunk sizes are written in hex, as the coding requires: 3000 becomes BB8. A chunk of size 0
  // and a blank line end the body, which lets the connection stay open behind it.
  auto chunked = [](const std::string& a, const std::string& b) {
    char sizes[2][16];
    std::snprintf(sizes[0], sizeof sizes[0], "%zX", a.size());
    std::snprintf(sizes[1], sizeof sizes[1], "%zX", b.size());
    return HttpReply("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                     std::string(sizes[0]) + "\r\n" + a + "\r\n" + sizes[1] + "\r\n" + b + "\r\n0\r\n\r\n");
  };
  const std::string no_length = "HTTP/1.0 200 OK\r\n\r\n" + grown;
  // held says where the body must end up: true for memory with the file untouched, false for the
  // file with nothing in memory. The limit is inclusive, so 1000 bytes fit a limit of 1000 and not
  // one of 999. The same holds for the budget: 1000 is enough and 999 sends the body to the file,
  // although the limit of 4096 would allow it.
  struct Case {
    const char* what;
    std::string reply;
    bool kept_alive;
    std::size_t limit;
    int64_t budget;  // -1: none
    std::string want;
    bool held;
  } cases[] = {
      {"just under the limit", Ok(body), false, body.size() + 1, -1, body, true},
      {"at the limit", Ok(body), false, body.size(), -1, body, true},
      {"announced past the limit", Ok(body), false, body.size() - 1, -1, body, false},
      {"no length, grows past the limit", no_length, false, 4500, -1, grown, false},
      {"no length, within the limit", no_length, false, grown.size(), -1, grown, true},
      {"chunked, grows past the limit", chunked(grown.substr(0, 3000), grown.substr(3000)), true, 4500, -1, grown,
       false},
      {"chunked, within the limit", chunked(grown.substr(0, 3000), grown.substr(3000)), true, 8000, -1, grown, true},
      {"the budget is short", Ok(body), false, 4096, 999, body, false},
      {"the budget has room", Ok(body), false, 4096, 1000, body, true},
      {"no limit: a file", Ok(body), false, 0, -1, body, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLocal("OLD");
    ScriptedServer server({Reply(c.reply)});
    ASSERT_TRUE(server.ok());
    ConnectionPool pool;
    BodyBudget budget;
    budget.left = c.budget;
    // Besides resetting the fields, this drops the pointers to the pool and budget of the previous
    // case, which no longer exist.
    request = HttpRequest();
    request.pool = c.kept_alive ? &pool : nullptr;
    request.memory.limit = c.limit;
    request.memory.budget = c.budget >= 0 ? &budget : nullptr;
    ASSERT_EQ(Fetch(server.Address("/p.htm")), kFetchStored);
    EXPECT_EQ(request.memory.held, c.held);
    if (c.held) {
      EXPECT_EQ(request.memory.bytes, c.want);
      EXPECT_EQ(ReadLocal(), "OLD");
      if (c.budget >= 0) {
        // The body's size stays taken from the budget for as long as it is held: 1000 less 1000
        // leaves 0 in the case with room.
        EXPECT_EQ(budget.left.load(), c.budget - static_cast<int64_t>(c.want.size()));
      }
    } else {
      EXPECT_EQ(request.memory.bytes, "");
      EXPECT_EQ(ReadLocal(), c.want);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"page.htm"}) << "no temporary may stay behind";
    // Called for bodies that went to the file too, where nothing is held and the budget must not
    // grow. After a held body the count returns from 0 to 1000. In the cases without a budget left
    // simply stays at -1, so the same check fits.
    ReleaseHeld(request.memory);
    EXPECT_EQ(budget.left.load(), c.budget);
    PoolClear(pool);
  }
  // A body held in memory and cut short is no body: nothing held, the budget
  // whole again, the file as it was.
  const std::string cut = HttpReply("HTTP/1.0 200 OK", {"Content-Length: 10"}, "short");
  ScriptedServer server({Reply(cut)});
  ASSERT_TRUE(server.ok());
  WriteLocal("OLD");
  BodyBudget budget;
  budget.left = 100;
  request = HttpRequest();
  request.memory.limit = 100;
  request.memory.budget = &budget;
  EXPECT_EQ(Fetch(server.Address("/p.htm")), kFetchFailed);
  EXPECT_FALSE(request.memory.held);
  EXPECT_EQ(budget.left.load(), 100);
  EXPECT_EQ(ReadLocal(), "OLD");
}

// A body held in memory, stored later as the fetch would have stored it: the
// arrival time, and the mode of the file it replaces.
TEST_F(HttpTest, HeldBodyStoredLaterGetsTheArrivalStampAndTheMode) {
  ScriptedServer server({Reply(Ok("held"))});
  ASSERT_TRUE(server.ok());
  WriteLocal("OLD");
  // Differs from the 0644 that a new file gets under the common umask of 022, so the check at the
  // end shows that the mode was copied from the old file.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const time_t before = time(nullptr);
  request.memory.limit = 100;
  ASSERT_EQ(Fetch(server.Address("/t")), kFetchStored);
  ASSERT_TRUE(request.memory.held);
  FileFailure failure;
  // The fetch has left the arrival time in body_stamp, and handing it over gives the file the time
  // at which the body came and not the time of this call. The result is 1 when stored and 0 when
  // not.
  ASSERT_EQ(HttpStoreBody(request.memory.bytes, path, &request.body_stamp, &failure), 1);
  EXPECT_EQ(ReadLocal(), "held");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_GE(st.st_mtime, before - 1);
  EXPECT_LE(st.st_mtime, time(nullptr) + 1);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The missing directory makes the store fail, and failure must then carry the system's error
  // number. The file list below shows that the failed attempt left nothing behind.
  EXPECT_EQ(HttpStoreBody("x", dir + "/no-such-dir/page.htm", nullptr, &failure), 0);
  EXPECT_EQ(failure.error, ENOENT);
  EXPECT_EQ(Files(), std::vector<std::string>{"page.htm"});
}

TEST_F(HttpTest, FileThatCannotBeCreatedFails) {
  ScriptedServer server({Reply(Ok("ok"))});
  ASSERT_TRUE(server.ok());
  request.address = server.Address("/");
  // Fetch would set the path back to page.htm, so this test fills in the request itself and calls
  // HttpFetch.
  request.local_file_path = dir + "/no-such-dir/page.htm";
  EXPECT_EQ(HttpFetch(request, status), kFetchFailed);
}

TEST_F(HttpTest, NotModified) {
  static const FileStamp kStamp{2, 3, 2004, 5, 6, 7};
  ScriptedServer server({Reply("HTTP/1.0 304 Not Modified\r\n\r\n")});
  ASSERT_TRUE(server.ok());
  WriteLocal("KEEP");
  request.if_modified_since = &kStamp;
  // A third result beside stored and failed: the server has confirmed the local copy, so the file
  // must stay as it is and no second request may follow.
  EXPECT_EQ(Fetch(server.Address("/m.htm")), kFetchNotModified);
  EXPECT_EQ(ReadLocal(), "KEEP");
  ASSERT_EQ(server.Connections(), 1);
  // The expected date comes from the same function as the one sent, so the comparison holds in
  // whatever time zone the test runs.
  EXPECT_EQ(server.Requests()[0], Request("GET /m.htm HTTP/1.0", Local(server),
                                          "If-Modified-Since: " + HttpFormatDate(kStamp) + "\r\n"));
}

TEST_F(HttpTest, Redirects) {
  // Both servers start without scripts, because the replies have to name ports that are known only
  // once the servers exist.
  ScriptedServer a;
  ScriptedServer b;
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string ha = Local(a);
  const std::string hb = Local(b);
  // want_current is the address of the last request made. A redirect that cannot be followed
  // therefore leaves the address that answered, not the refused target. A relative target replaces
  // the part after the last slash, so "b.htm" seen from "/dir/a.htm" gives "/dir/b.htm", and
  // "//host/path" takes over the scheme. The spelling of the target is kept, capitals in the
  // scheme and the fragment included, though the fragment is not sent.
  struct Case {
    const char* name;
    std::vector<ServerScript> a_scripts;
    std::vector<ServerScript> b_scripts;
    std::string start;
    int want;
    std::vector<std::string> want_a;  // request lines seen by a
    std::vector<std::string> want_b;  // request lines seen by b
    std::string want_current;
  } cases[] = {
      {"absolute on the same server",
       {Reply(Redirect(302, "http://" + ha + "/new.htm")), Reply(Ok("new"))},
       {},
       "/old.htm",
       kFetchStored,
       {"GET /old.htm", "GET /new.htm"},
       {},
       "http://" + ha + "/new.htm"},
      {"relative to the root",
       {Reply(Redirect(301, "/new.htm")), Reply(Ok("new"))},
       {},
       "/dir/old.htm",
       kFetchStored,
       {"GET /dir/old.htm", "GET /new.htm"},
       {},
       "http://" + ha + "/new.htm"},
      {"relative to the directory",
       {Reply(Redirect(302, "b.htm")), Reply(Ok("new"))},
       {},
       "/dir/a.htm",
       kFetchStored,
       {"GET /dir/a.htm", "GET /dir/b.htm"},
       {},
       "http://" + ha + "/dir/b.htm"},
      {"to another host, scheme in capitals",
       {Reply(Redirect(302, "HTTP://" + hb + "/there.htm"))},
       {Reply(Ok("new"))},
       "/here.htm",
       kFetchStored,
       {"GET /here.htm"},
       {"GET /there.htm"},
       "HTTP://" + hb + "/there.htm"},
      {"chain over two hosts",
       {Reply(Redirect(301, "http://" + hb + "/1")), Reply(Ok("new"))},
       {Reply(Redirect(302, "http://" + ha + "/2"))},
       "/0",
       kFetchStored,
       {"GET /0", "GET /2"},
       {"GET /1"},
       "http://" + ha + "/2"},
      {"with a fragment, which is not sent",
       {Reply(Redirect(302, "b.htm#part")), Reply(Ok("new"))},
       {},
       "/dir/a.htm#top",
       kFetchStored,
       {"GET /dir/a.htm", "GET /dir/b.htm"},
       {},
       "http://" + ha + "/dir/b.htm#part"},
      {"network path with the port",
       {Reply(Redirect(302, "//" + hb + "/there.htm"))},
       {Reply(Ok("new"))},
       "/here.htm",
       kFetchStored,
       {"GET /here.htm"},
       {"GET /there.htm"},
       "http://" + hb + "/there.htm"},
      {"a colon in the path",
       {Reply(Redirect(302, "/wiki/File:a.htm")), Reply(Ok("new"))},
       {},
       "/x",
       kFetchStored,
       {"GET /x", "GET /wiki/File:a.htm"},
       {},
       "http://" + ha + "/wiki/File:a.htm"},
      {"missing Location", {Reply(HttpReply("HTTP/1.0 302 Found", {}, ""))}, {}, "/x", kFetchFailed, {"GET /x"}, {},
       "http://" + ha + "/x"},
      {"empty Location", {Reply(HttpReply("HTTP/1.0 301 Moved", {"Location:  "}, ""))}, {}, "/x", kFetchFailed,
       {"GET /x"}, {}, "http://" + ha + "/x"},
      {"to another scheme", {Reply(Redirect(302, "ftp://" + ha + "/f"))}, {}, "/x", kFetchFailed, {"GET /x"}, {},
       "http://" + ha + "/x"},
      {"to a host with a blank", {Reply(Redirect(302, "http://bad host/f"))}, {}, "/x", kFetchFailed, {"GET /x"}, {},
       "http://" + ha + "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both servers get their scripts anew, even when b is not expected to be asked, so that no
    // reply from the previous case is served.
    a.SetScripts(c.a_scripts);
    b.SetScripts(c.b_scripts);
    // The servers keep their requests over the whole table. These counts mark where the current
    // case begins.
    const std::size_t a_before = a.Requests().size();
    const std::size_t b_before = b.Requests().size();
    WriteLocal("OLD");
    request = HttpRequest();
    EXPECT_EQ(Fetch("http://" + ha + c.start), c.want);
    EXPECT_EQ(ReadLocal(), c.want == kFetchStored ? "new" : "OLD");
    EXPECT_EQ(request.current_address, c.want_current);
    // Cuts each request down to method and target, for instance "GET /new.htm". If " HTTP/1.0" is
    // missing, find gives npos and the whole request remains, which then fails the comparison.
    auto lines = [](const std::vector<std::string>& all, std::size_t from) {
      std::vector<std::string> out;
      for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].substr(0, all[i].find(" HTTP/1.0")));
      return out;
    };
    EXPECT_EQ(lines(a.Requests(), a_before), c.want_a);
    EXPECT_EQ(lines(b.Requests(), b_before), c.want_b);
    // The Host line follows the server of each request.
    for (std::size_t i = b_before; i < b.Requests().size(); ++i) {
      EXPECT_NE(b.Requests()[i].find("\r\nHost: " + hb + "\r\n"), std::string::npos);
    }
  }
}

TEST_F(HttpTest, RedirectCycleEndsAfterTheBound) {
  ScriptedServer a;
  ScriptedServer b;
  ASSERT_TRUE(a.ok() && b.ok());
  // a and b send each other back and forth for ever (the last script repeats).
  a.SetScripts({Reply(Redirect(302, b.Address("/b")))});
  b.SetScripts({Reply(Redirect(301, a.Address("/a")))});
  WriteLocal("OLD");
  EXPECT_EQ(Fetch(a.Address("/a")), kFetchFailed);
  // The first request and kMaxRedirects followed ones; the redirect in the last reply is not
  // followed. The sum over both servers counts, since changing hosts must not start the count
  // again.
  EXPECT_EQ(a.Connections() + b.Connections(), kMaxRedirects + 1);
  EXPECT_EQ(ReadLocal(), "OLD");

  // A server that sends a page to itself.
  ScriptedServer self;
  self.SetScripts({Reply(Redirect(302, "/same"))});
  EXPECT_EQ(Fetch(self.Address("/same")), kFetchFailed);
  EXPECT_EQ(self.Connections(), kMaxRedirects + 1);

  // Exactly the bound is still followed.
  std::vector<ServerScript> chain;
  // Script i answers /r<i> and points to the next number, so starting at /r0 the client follows
  // exactly kMaxRedirects redirects before it reaches "end".
  for (int i = 0; i < kMaxRedirects; ++i) chain.push_back(Reply(Redirect(302, "/r" + std::to_string(i + 1))));
  chain.push_back(Reply(Ok("end")));
  ScriptedServer last(chain);
  EXPECT_EQ(Fetch(last.Address("/r0")), kFetchStored);
  EXPECT_EQ(ReadLocal(), "end");
}

TEST_F(HttpTest, Credentials) {
  const std::string challenge = HttpReply("HTTP/1.0 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"r\""}, "");
  const std::string long_user(300, 'u');
  // The user name ends at the first colon, so a colon inside the password has to come through.
  // With the 300 letters of the name this makes 553 bytes, or 740 in Base64, to catch a buffer or
  // line limit in the encoder.
  const std::string long_password = std::string(250, 'p') + ":x";
  // The "second 401" case has a third script that would succeed, so a client that tried once more
  // would store the file and fail the case. A password without a user name counts as configured
  // and goes out as ":pw".
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    std::vector<ServerScript> scripts;
    int want;
    std::vector<std::string> want_credentials;  // per request; "-" for none
  } cases[] = {
      {"none configured", "", "", {Reply(challenge)}, kFetchFailed, {"-"}},
      {"one retry with Basic", "alice", "s3cret:x", {Reply(challenge), Reply(Ok("in"))}, kFetchStored,
       {"-", "alice:s3cret:x"}},
      {"password only", "", "pw", {Reply(challenge), Reply(Ok("in"))}, kFetchStored, {"-", ":pw"}},
      {"second 401 fails", "alice", "wrong", {Reply(challenge), Reply(challenge), Reply(Ok("in"))}, kFetchFailed,
       {"-", "alice:wrong"}},
      {"long credentials", long_user, long_password, {Reply(challenge), Reply(Ok("in"))}, kFetchStored,
       {"-", long_user + ":" + long_password}},
      {"not sent unasked", "alice", "pw", {Reply(Ok("in"))}, kFetchStored, {"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that Requests() holds the requests of this case alone.
    ScriptedServer server(c.scripts);
    ASSERT_TRUE(server.ok());
    request = HttpRequest();
    request.user_name = c.user;
    request.password = c.password;
    EXPECT_EQ(Fetch(server.Address("/secret.htm")), c.want);
    std::vector<std::string> got;
    for (const std::string& r : server.Requests()) got.push_back(BasicCredentials(r));
    EXPECT_EQ(got, c.want_credentials);
  }
}

TEST_F(HttpTest, CredentialsStayWithTheHostThatAsked) {
  const std::string challenge = HttpReply("HTTP/1.0 401 Unauthorized", {}, "");
  ScriptedServer asking;
  ScriptedServer other;
  ASSERT_TRUE(asking.ok() && other.ok());
  asking.SetScripts({Reply(challenge), Reply(Redirect(302, other.Address("/elsewhere"))), Reply(Ok("back"))});
  other.SetScripts({Reply(Redirect(302, asking.Address("/again")))});
  request.user_name = "alice";
  request.password = "pw";
  EXPECT_EQ(Fetch(asking.Address("/p")), kFetchStored);
  // Three connections mean that the return to asking needed no new 401: the credentials went out
  // with the first request there. The counts are also needed before the indexes below.
  ASSERT_EQ(asking.Connections(), 3);
  ASSERT_EQ(other.Connections(), 1);
  EXPECT_EQ(BasicCredentials(asking.Requests()[0]), "-");
  EXPECT_EQ(BasicCredentials(asking.Requests()[1]), "alice:pw");
  EXPECT_EQ(BasicCredentials(other.Requests()[0]), "-") << "the password went to a server that never asked";
  EXPECT_EQ(BasicCredentials(asking.Requests()[2]), "alice:pw");
}

TEST_F(HttpTest, StatusOrderAcrossTheRetry) {
  ScriptedServer server({Reply(HttpReply("HTTP/1.0 401 No", {}, "")), Reply(Ok("in"))});
  ASSERT_TRUE(server.ok());
  // A user name with an empty password is enough to set off the retry.
  request.user_name = "u";
  ASSERT_EQ(Fetch(server.Address("/")), kFetchStored);
  // The retry goes through the six steps again, resolving included. The 401 reply adds no
  // TS_RECEIVING in between; that code first comes with the reply that is stored.
  const std::vector<int32_t> connect_and_ask = {TS_RESOLVING,       TS_CONNECTING,    TS_CONNECTED,
                                                TS_SENDING_REQUEST, TS_WAITING_REPLY, TS_RECEIVED_REPLY};
  std::vector<int32_t> want = connect_and_ask;
  want.insert(want.end(), connect_and_ask.begin(), connect_and_ask.end());
  const std::vector<int32_t> codes = Codes();
  ASSERT_GT(codes.size(), want.size());
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(codes[want.size()], TS_RECEIVING);
}

TEST_F(HttpTest, RefusedHostsNeverConnect) {
  ScriptedServer server({Reply(Ok("no"))});
  ASSERT_TRUE(server.ok());
  // The port of a live server, so that an address read too leniently would reach it and show up in
  // the count at the end.
  const std::string port = std::to_string(server.port());
  const std::string cases[] = {
      "http://127.0.0.1 :" + port + "/",
      "http://127.0.0.1\r\nX-Injected: 1\r\n:" + port + "/",
      "http://127.0.0.1%0d%0a:" + port + "/",
      "http://user@127.0.0.1:" + port + "/",
      "http://127.0.0.1:0/",
      "http://127.0.0.1:70000/",
      "http://:" + port + "/",
      "http:///",
      std::string("http://127.0.0.1\t:") + port + "/",
  };
  for (const std::string& address : cases) {
    SCOPED_TRACE(address);
    WriteLocal("OLD");
    request = HttpRequest();
    EXPECT_EQ(Fetch(address), kFetchFailed);
    // Refusal comes before the first report, so the host is not even resolved. That matters for
    // the case with CR LF in the host: it would otherwise add a line of its own to the request.
    EXPECT_TRUE(Codes().empty());
    EXPECT_EQ(ReadLocal(), "OLD");
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(HttpTest, RefusedPortWithThreeAttempts) {
  const uint16_t port = RefusedPort();
  // Counted after RefusedPort, so whatever that leaves open is in both numbers. An attempt that
  // failed to close its socket would raise the second one.
  const int fds = OpenFdCount();
  request.address = "http://127.0.0.1:" + std::to_string(port) + "/";
  request.local_file_path = path;
  // Fetch would build a new status and lose this number, so HttpFetch is called directly. Each
  // attempt starts again with resolving, hence three pairs of codes and no TS_CONNECTED.
  status.connect_attempts = 3;
  EXPECT_EQ(HttpFetch(request, status), kFetchFailed);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{TS_RESOLVING, TS_CONNECTING, TS_RESOLVING, TS_CONNECTING, TS_RESOLVING,
                                           TS_CONNECTING}));
  EXPECT_EQ(OpenFdCount(), fds);
}

TEST_F(HttpTest, CancelThroughTheHookKeepsTheEarlierCopy) {
  struct Case {
    const char* name;
    std::string reply;  // what arrives before the server stalls
  } cases[] = {
      {"stall before the header", ""},
      {"stall inside the header", "HTTP/1.0 200 OK\r\n"},
      {"stall inside the body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nhalf"},
      {"stall inside a body without length", "HTTP/1.0 200 OK\r\n\r\nhalf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript stall = Reply(c.reply);
    stall.hold_open = true;
    ScriptedServer server({stall});
    ASSERT_TRUE(server.ok());
    WriteLocal("EARLIER");
    // The counter and the threshold are shared with the hook and outlive a case. Without the reset
    // the calls of the previous case would count towards this one.
    hook_calls = 0;
    cancel_at = 4;
    // The hook is what ends the wait: the server holds the connection open, and this test sets no
    // time-out.
    SockSetBlockingHook(&CancellingHook);
    request = HttpRequest();
    EXPECT_EQ(Fetch(server.Address("/slow.htm")), kFetchFailed);
    // The hook is not tied to this request, so it is taken out before the next case and before
    // later tests use a socket.
    SockSetBlockingHook(nullptr);
    EXPECT_GE(hook_calls, cancel_at);
    EXPECT_EQ(ReadLocal(), "EARLIER");
    EXPECT_EQ(Files(), std::vector<std::string>{"page.htm"});
  }
}

// The proxied form, seen by a scripted proxy: the whole address as target,
// the Host line naming the origin, every connection to the proxy.
TEST_F(HttpTest, ProxiedRequestForm) {
  ScriptedServer proxy(
      {Reply(Redirect(302, "http://other.example/next b.htm")), Reply(Ok("via proxy"))});
  ASSERT_TRUE(proxy.ok());
  request.use_proxy = true;
  // The proxy is named by its address, and the origins have reserved example names. A client that
  // tried to reach an origin itself would not get to this server, and the count of 2 would fail.
  request.proxy_host = "127.0.0.1";
  request.proxy_port = proxy.port();
  request.user_name = "alice";  // not sent: nobody asked
  EXPECT_EQ(Fetch("HTTP://origin.example:8080/a b.htm"), kFetchStored);
  EXPECT_EQ(ReadLocal(), "via proxy");
  ASSERT_EQ(proxy.Connections(), 2);
  // The target carries the whole address with the scheme in lower case and the blank encoded,
  // while the Host line names the origin and not the proxy.
  EXPECT_EQ(proxy.Requests()[0],
            Request("GET http://origin.example:8080/a%20b.htm HTTP/1.0", "origin.example:8080"));
  // The redirect gave no port, so the target has none, but the Host line still writes the default
  // 80. The kept address below has its blank unencoded, as in the direct form.
  EXPECT_EQ(proxy.Requests()[1], Request("GET http://other.example/next%20b.htm HTTP/1.0", "other.example:80"));
  EXPECT_EQ(request.current_address, "http://other.example/next b.htm");
}

TEST_F(HttpTest, ThroughARealProxy) {
  test::TinyProxy tinyproxy;
  ASSERT_TRUE(tinyproxy.ok()) << tinyproxy.error();
  ScriptedServer origin({Reply(Ok("from origin"))});
  ASSERT_TRUE(origin.ok());
  request.use_proxy = true;
  request.proxy_host = "127.0.0.1";
  request.proxy_port = tinyproxy.port();
  EXPECT_EQ(Fetch(origin.Address("/a b.htm")), kFetchStored) << tinyproxy.Log();
  EXPECT_EQ(ReadLocal(), "from origin");
  ASSERT_EQ(origin.Connections(), 1);
  // The test looks for the start of the first line and for the Host line instead of comparing the
  // whole request, since a proxy may add lines and use its own HTTP version towards the origin.
  const std::string forwarded = origin.Requests()[0];
  // The proxy could only forward what named the origin in full; it passes the
  // path on and names the origin in its Host line.
  EXPECT_EQ(forwarded.rfind("GET /a%20b.htm HTTP/1.", 0), 0u) << forwarded;
  EXPECT_NE(forwarded.find("\r\nHost: " + Local(origin) + "\r\n"), std::string::npos) << forwarded;
  // Our own first line reached the proxy in the proxied form.
  EXPECT_NE(tinyproxy.Log().find("GET " + origin.Address("/a%20b.htm") + " HTTP/1.0"), std::string::npos)
      << tinyproxy.Log();
}

TEST(HttpParse, StatusCode) {
  // The digits must follow the first blank directly, so two blanks give 0. Reading stops at a
  // non-digit or after three digits: "20x" gives 20 and "2000" gives 200, which keeps the result
  // between 0 and 999. The text before the blank may be anything up to a bound: 20 letters pass
  // and 26 do not.
  struct Case {
    const char* reply;
    int want;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n", 200},
      {"HTTP/1.1 304 Not Modified\r\n\r\n", 304},
      {"HTTP/1.0 404", 404},
      {"HTTP/1.0 2", 2},
      {"HTTP/1.0 20x OK", 20},
      {"HTTP/1.0  200 OK", 0},
      {"<html>\r\n\r\n", 0},
      {"", 0},
      {"HTTP/1.0", 0},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ 200", 0},
      {"ABCDEFGHIJKLMNOPQRST 200", 200},
      {"HTTP/1.0 2000 OK", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(HttpStatusCode(c.reply), c.want);
  }
}

TEST(HttpParse, FindHeader) {
  const std::string reply =
      "HTTP/1.0 200 OK\r\nServer: test\r\ncontent-length: 42\r\nX-Fold: first\r\n\tsecond\r\n"
      "X-Spaces:   padded  \r\nLocation:http://h/x\r\nEmpty:\r\n\r\n";
  struct Case {
    const char* name;
    std::size_t size;
    int want;
    const char* value;
  } cases[] = {
      {"Content-Length", 100, 1, "42"},   {"SERVER", 100, 1, "test"},       {"X-Fold", 100, 1, "second"},
      {"X-Spaces", 100, 1, "padded  "},   {"Location", 100, 1, "http://h/x"}, {"Location", 5, 1, "http"},
      {"Empty", 100, 1, ""},              {"Missing", 100, 0, ""},          {"Server ", 100, 0, ""},
      {"Location", 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old text shows that the output is overwritten even when the field is missing or empty.
    std::string out = "stale";
    EXPECT_EQ(HttpFindHeader(&out, c.size, c.name, reply), c.want);
    EXPECT_EQ(out, c.value);
  }
  std::string out;
  // No CR after the value: not found. No CR at all: fields from the start.
  EXPECT_EQ(HttpFindHeader(&out, 100, "A", "HTTP/1.0 200 OK\r\nA: b"), 0);
  // Text in the status line does not count as a field name, even when a colon follows it. The next
  // call shows that a first line which is itself a field is found.
  EXPECT_EQ(HttpFindHeader(&out, 100, "HTTP/1.0 200 OK A", "HTTP/1.0 200 OK A: b\r\n"), 0);
  EXPECT_EQ(HttpFindHeader(&out, 100, "X", "X: y\r\n"), 1);
  EXPECT_EQ(out, "y");
}

}  // namespace
}  // namespace orv
