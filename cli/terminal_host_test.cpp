// Text from outside on the terminal: the shared Printable helper and the
// progress output of TerminalHost.
#include "cli/terminal_host.h"

#include <gtest/gtest.h>

#include <cstdio>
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
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Printable(c.text), c.want);
  }
}

// What the host wrote to its stream.
std::string Output(bool live, void (*drive)(TerminalHost&)) {
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return "<no tmpfile>";
  {
    TerminalHost host(out, live, 200);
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

}  // namespace
}  // namespace orv
