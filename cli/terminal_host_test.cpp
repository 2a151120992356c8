// Text from outside on the terminal: the shared Printable helper and the
// progress output of TerminalHost.
#include "cli/terminal_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli_common.h"

namespace orv {
namespace {

TEST(Printable, ShowsControlBytesAsQuestionMarks) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"http://h/a.htm", "http://h/a.htm"},
      {"\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},
      {"a\bb\rc\nd\te", "a?b?c?d?e"},
      {std::string("nul\0!", 5), "nul?!"},
      {"del\x7f", "del?"},
      {"csi \xc2\x9b" "31m", "csi ?31m"},         // U+009B in UTF-8
      {"\xc2\x80\xc2\x9f\xc2\xa0", "??\xc2\xa0"},  // C1 ends at U+009F
      {"caf\xc3\xa9 \xc4\x80", "caf\xc3\xa9 \xc4\x80"},  // other UTF-8 stays
      {"cut \xc2", "cut \xc2"},
      {"\xc2\xa0 and \x01", "\xc2\xa0 and ?"},
      // Every byte to replace at each place of an eight-byte word, and none.
      {"0123456789abcdef\x1f", "0123456789abcdef?"},
      {"01234567\x7f", "01234567?"},
      {"0123456\xc2\x85x", "0123456?x"},
      {"\xff\xfe\x80\x81 ~ !\x20\xc3\xa9" "abcdefgh", "\xff\xfe\x80\x81 ~ !\x20\xc3\xa9" "abcdefgh"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Printable(c.text), c.want);
  }
}

// What the host wrote to its stream.
std::string Output(bool live, void (*drive)(TerminalHost&), int width = 200) {
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return "<no tmpfile>";
  {
    TerminalHost host(out, live, width);
    drive(host);
  }
  std::string bytes;
  std::rewind(out);
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) bytes += static_cast<char>(c);
  std::fclose(out);
  return bytes;
}

TEST(TerminalHost, AHostilePageCannotDriveTheTerminal) {
  const auto drive = [](TerminalHost& host) {
    host.SetStatusLine(kStatusLine4, "Resolving name '\x1b]0;owned\x07h'");
    host.SetStatusLine(kStatusLine1, "Procesing: http://h/\x1b[2J\b\b.htm");
    host.SetStatusLine(kStatusLine2, "Level:   2");
    host.SetStatusLine(kStatusLine3, "Resources Procesed:     1");
    host.MessageBox("Orvale", "cannot use\n/tmp/\x1b[31mred", MessageButtons::kOk, MessageIcon::kInformation);
  };
  const std::string plain = Output(false, drive);
  EXPECT_EQ(plain,
            "Level:   2  Resources Procesed:     1  Procesing: http://h/?[2J??.htm\n"
            "Orvale: cannot use /tmp/?[31mred\n");
  // On a terminal the host's own carriage returns and line clears are the only control bytes.
  std::string live = Output(true, drive);
  for (std::size_t at = live.find("\r"); at != std::string::npos; at = live.find("\r")) live.erase(at, 1);
  for (std::size_t at = live.find("\x1b[K"); at != std::string::npos; at = live.find("\x1b[K")) live.erase(at, 3);
  for (const char c : live) {
    if (c != '\n') {
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << live;
    }
  }
  EXPECT_NE(live.find("'?]0;owned?h'"), std::string::npos) << live;
}

TEST(FitColumns, CutsTheMiddleByCharacters) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string want;
  };
  const Case cases[] = {
      {"http://h/a.htm", 20, "http://h/a.htm"},
      {"http://host/abcdefghij", 13, "http:...fghij"},
      {"abcdefghij", 9, "abc...hij"},
      {"abcdefghij", 3, "abc"},
      {"abcdefghij", 0, ""},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5, "\xc3\xa9...\xc3\xa9"},  // never half a character
      {"\xe2\x82\xac" "23456", 6, "\xe2\x82\xac" "23456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.columns));
    EXPECT_EQ(FitColumns(c.text, c.columns), c.want);
  }
}

int64_t g_now_ms = 0;
int64_t FakeNow() { return g_now_ms; }

// Characters of a line (UTF-8 sequences count once).
std::size_t CharactersOf(const std::string& line) {
  std::size_t n = 0;
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

TEST(TerminalHost, TheLiveLineShowsCountRateAndAddressWithinTheWidth) {
  std::FILE* plain_out = std::tmpfile();
  std::FILE* live_out = std::tmpfile();
  ASSERT_NE(plain_out, nullptr);
  ASSERT_NE(live_out, nullptr);
  TerminalHost host(plain_out, false, 80);
  g_now_ms = 1000;
  host.SetClock(FakeNow);
  const std::string address = "http://example.org/" + std::string(150, 'p') + "/last.htm";
  host.ShowAddress(address);
  host.SetStatusLine(kStatusLine2, "Level:   3");
  host.SetStatusLine(kStatusLine3, "Resources Procesed:    12");
  host.SetStatusLine(kStatusLine4, "Connecting");
  // No rate before the run has lasted a moment.
  EXPECT_EQ(host.LiveLine(200).rfind("12 done  -/s  level 3  0%  http://example.org/", 0), 0u) << host.LiveLine(200);

  // The live updates start the clock; two seconds and 4 KiB later:
  TerminalHost live(live_out, true, 0);
  live.SetClock(FakeNow);
  live.ShowAddress(address);
  live.SetStatusLine(kStatusLine2, "Level:   3");
  live.SetStatusLine(kStatusLine3, "Resources Procesed:    12");
  live.SetMeter(2048, 4096);
  live.SetMeter(0, 1);  // the next body
  live.SetMeter(2048, 4096);
  live.SetStatusLine(kStatusLine4, "Connecting");
  g_now_ms += 2000;
  struct Case {
    int columns;
    bool with_detail;
  };
  for (const Case c : {Case{300, true}, Case{120, true}, Case{80, true}, Case{50, false}, Case{20, false}}) {
    SCOPED_TRACE(c.columns);
    const std::string line = live.LiveLine(c.columns);
    EXPECT_LE(CharactersOf(line), static_cast<std::size_t>(c.columns - 1)) << line;
    if (c.columns >= 50) {
      EXPECT_EQ(line.rfind("12 done  6.0/s  2.0 KB/s  level 3  50%  htt", 0), 0u) << line;
    }
    EXPECT_EQ(line.find("Connecting") != std::string::npos, c.with_detail) << line;
    if (c.columns == 300) {
      EXPECT_NE(line.find(address), std::string::npos) << line;
    } else if (c.columns >= 80) {
      EXPECT_NE(line.find("..."), std::string::npos) << line;
      EXPECT_NE(line.find("/last.htm"), std::string::npos) << line;
    }
  }
  std::fclose(plain_out);
  std::fclose(live_out);
}

TEST(TerminalHost, DrawsAtMostTenTimesASecondAndAlwaysTheLastState) {
  g_now_ms = 5000;
  const auto drive = [](TerminalHost& host) {
    host.SetClock(FakeNow);
    host.ShowAddress("http://h/");
    host.SetStatusLine(kStatusLine2, "Level:   1");
    for (int i = 1; i <= 300; ++i) {
      host.SetStatusLine(kStatusLine3, "Resources Procesed: " + std::to_string(i));
      g_now_ms += 3;  // 300 resources in 0.9 s
    }
    // The end of the run (as a message does) shows the last count.
    host.MessageBox("Orvale", "Resources processed: 300", MessageButtons::kOk, MessageIcon::kInformation);
  };
  const std::string live = Output(true, drive);
  std::size_t draws = 0;
  for (std::size_t at = live.find('\r'); at != std::string::npos; at = live.find('\r', at + 1)) ++draws;
  EXPECT_GE(draws, 2u);
  EXPECT_LE(draws, 11u) << live;
  const std::size_t last = live.rfind('\r');
  EXPECT_EQ(live.compare(last, 10, "\r300 done "), 0) << live;
  EXPECT_NE(live.find("\nOrvale: Resources processed: 300\n"), std::string::npos) << live;
}

// Without a terminal, the progress lines go out together at most ten times a
// second: each waits at most the interval (a pump while a fetch waits writes
// it too), and every line comes before what is printed after it.
TEST(TerminalHost, LinesWithoutATerminalAreWrittenTogether) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const auto written = [out] {
    std::string bytes;
    std::rewind(out);
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) bytes += static_cast<char>(c);
    return bytes;
  };
  const auto resource = [](TerminalHost& host, int n) {
    host.SetStatusLine(kStatusLine1, "Procesing: http://h/p" + std::to_string(n) + ".htm");
    host.SetStatusLine(kStatusLine2, "Level:   1");
    host.SetStatusLine(kStatusLine3, "Resources Procesed: " + std::to_string(n));
  };
  const std::string line1 = "Level:   1  Resources Procesed: 1  Procesing: http://h/p1.htm\n";
  const std::string line2 = "Level:   1  Resources Procesed: 2  Procesing: http://h/p2.htm\n";
  const std::string line3 = "Level:   1  Resources Procesed: 3  Procesing: http://h/p3.htm\n";
  g_now_ms = 5000;
  {
    TerminalHost host(out, false, 80);
    host.SetClock(FakeNow);
    resource(host, 1);
    EXPECT_EQ(written(), line1);  // the first at once
    g_now_ms += 3;
    resource(host, 2);
    EXPECT_EQ(written(), line1);  // held
    g_now_ms += kLiveLineIntervalMs;
    host.PumpMessages();
    EXPECT_EQ(written(), line1 + line2);
    g_now_ms += 3;
    resource(host, 3);
    host.MessageBox("Orvale", "done", MessageButtons::kOk, MessageIcon::kInformation);
    EXPECT_EQ(written(), line1 + line2 + line3 + "Orvale: done\n");
    g_now_ms += 3;
    resource(host, 4);
  }
  // What is held when the host goes is written.
  EXPECT_EQ(written().substr(written().size() - line1.size()),
            "Level:   1  Resources Procesed: 4  Procesing: http://h/p4.htm\n");
  std::fclose(out);
}

TEST(TerminalColumns, FromTheTerminalElseColumnsElseEighty) {
  std::FILE* not_a_terminal = std::tmpfile();
  ASSERT_NE(not_a_terminal, nullptr);
  ::setenv("COLUMNS", "132", 1);
  EXPECT_EQ(TerminalColumns(not_a_terminal), 132);
  ::setenv("COLUMNS", "wide", 1);
  EXPECT_EQ(TerminalColumns(not_a_terminal), 80);
  ::unsetenv("COLUMNS");
  EXPECT_EQ(TerminalColumns(not_a_terminal), 80);
  std::fclose(not_a_terminal);
}

}  // namespace
}  // namespace orv
