/*
 * Checks the free functions of the progress interface against a RecordingHost, which keeps the
 * lines, meter values and messages it is given so that a test can compare them afterwards. The
 * pure helpers run through tables of input and expected result. Several functions are also called
 * without a host, where nothing is shown and the caller still gets a usable answer. The run and
 * cancel tests hand plain function pointers to a GaugeRun and pass their state through its user
 * pointer or through globals.
 */
#include "winkit/gauge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "winkit/recording_host.h"

namespace orv {
namespace {

// Text that fits comes back unchanged, and 35 characters at width 35 still fit. Otherwise each
// side keeps (width-3)/2 characters: 80 characters at width 35 give 16 + 3 + 16 = 35. Widths 3 and
// 1 leave nothing for the sides, so the dots stand alone, and at width 1 the result is longer than
// the width asked for.
TEST(ShortenText, KeepsOrCutsAroundDots) {
  const std::string eighty(40, 'a');
  const std::string address = eighty + std::string(40, 'b');
  struct Case {
    std::string text;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"short", 35, "short"},
      {std::string(35, 'x'), 35, std::string(35, 'x')},
      {address, 35, std::string(16, 'a') + "..." + std::string(16, 'b')},
      {"abcdefghij", 8, "ab...ij"},  // (8-3)/2 = 2: an odd width loses one
      {"abcdefghij", 9, "abc...hij"},
      {"abcdefghij", 3, "..."},
      {"abcdefghij", 1, "..."},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " width " + std::to_string(c.width));
    EXPECT_EQ(ShortenText(c.text, c.width), c.want);
  }
}

// 5000000 bytes in 10000 ms make 5000000 * 8000 / 10000 = 4000000 bits per second, and 1 byte in 3
// ms makes 2666, rounded down. A zero or negative time gives 0 instead of a division. Where bytes
// * 8000 leaves 64 bits, the quotient is still wanted if it fits, and INT64_MAX if it does not.
TEST(TransferRate, BitsPerSecondWithoutOverflow) {
  struct Case {
    int64_t bytes, ms, want;
  } cases[] = {
      {5000000, 10000, 4000000},
      {1, 3, 2666},
      {100, 0, 0},
      {100, -5, 0},
      {0, 10, 0},
      {INT64_MAX / 1000, 1000, INT64_MAX / 1000 * 8},  // bytes * 8000 exceeds 64 bits
      {INT64_MAX, 1, INT64_MAX},                       // saturates
      {INT32_MAX, 1, int64_t{INT32_MAX} * 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " in " + std::to_string(c.ms));
    EXPECT_EQ(TransferRate(c.bytes, c.ms), c.want);
  }
}

// The byte count reaches the meter when the status is TS_RECEIVING with a positive expected
// length. The other codes that have a text, and a length of -1 or 0, set it to 0 of 1, an empty
// bar. Codes 0, 4 and 99 touch neither line nor meter, yet the callback still returns 1.
TEST(OnFetchStatus, TextsAndMeterPerCode) {
  RecordingHost host;
  struct Case {
    int32_t code;
    const char* text;
    int32_t bytes, expected, elapsed;
    const char* want_line;  // null: the line is not touched
    int32_t want_position, want_range;
  } cases[] = {
      {TS_RESOLVING, "example.org", 0, -1, 0, "Resolving name 'example.org'", 0, 1},
      {TS_CONNECTING, nullptr, 0, -1, 0, "Connecting", 0, 1},
      {TS_CONNECTED, "127.0.0.1", 0, -1, 0, "Connected to '127.0.0.1' port 8080", 0, 1},
      {TS_RECEIVING, nullptr, 5000000, 10000000, 10000, "Receiving 5000000 bytes (4000000 bps)", 5000000,
       10000000},
      {TS_RECEIVING, nullptr, 700, -1, 0, "Receiving 700 bytes (0 bps)", 0, 1},
      {TS_RECEIVING, nullptr, 0, 0, 5, "Receiving 0 bytes (0 bps)", 0, 1},
      {TS_SENDING_REQUEST, nullptr, 0, -1, 0, "Sending resquest", 0, 1},
      {TS_RECEIVED_REPLY, nullptr, 0, -1, 0, "Received reply", 0, 1},
      {TS_WAITING_REPLY, nullptr, 0, -1, 0, "Waiting reply", 0, 1},
      {TS_FAILED, "no way", 0, -1, 0, "Failed: no way", 0, 1},
      {TS_WAITING_RETRY, "2", 0, -1, 0, "Server busy: waiting 2 s to ask again", 0, 1},
      {0, nullptr, 0, -1, 0, nullptr, 0, 0},
      {4, nullptr, 0, -1, 0, nullptr, 0, 0},
      {99, nullptr, 0, -1, 0, nullptr, 0, 0},
  };
  // A host without the steps still gets the meter, a failure and a wait.
  for (const bool steps : {true, false}) {
    host.shows_fetch_steps = steps;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.code << (steps ? " with steps" : " without steps"));
      // One host serves all rows, so the histories are emptied first; the size checks below then
      // count the calls of this row alone.
      host.line_history.clear();
      host.meter_history.clear();
      TransferStatus status;
      status.port = 8080;
      status.text = c.text;
      status.status_code = c.code;
      status.bytes_received = c.bytes;
      status.expected_length = c.expected;
      status.elapsed = c.elapsed;
      status.user = &host;
      EXPECT_EQ(OnFetchStatus(&status), 1);
      if (c.want_line == nullptr) {
        EXPECT_TRUE(host.line_history.empty());
        EXPECT_TRUE(host.meter_history.empty());
        continue;
      }
      // With the steps turned off, the line is written just for these two codes, while the meter
      // is set in both modes.
      if (steps || c.code == TS_FAILED || c.code == TS_WAITING_RETRY) {
        // An ASSERT, because with an empty history the index below would read past the end.
        ASSERT_EQ(host.line_history.size(), 1u);
        EXPECT_EQ(host.line_history[0].first, kStatusLine4);
        EXPECT_EQ(host.line_history[0].second, c.want_line);
      } else {
        EXPECT_TRUE(host.line_history.empty());
      }
      ASSERT_EQ(host.meter_history.size(), 1u);
      EXPECT_EQ(host.meter_history[0], std::make_pair(c.want_position, c.want_range));
    }
  }
}

// The capacity of 120 leaves 119 characters of text. Formatted text and text without a conversion
// must be cut at the same place, and 118 characters must come through whole.
TEST(StatusLine, CutTo119AndSilentWithoutAHost) {
  SetStatusLine(nullptr, kStatusLine1, "no host");
  SetMeter(nullptr, 1, 2);
  TransferStatus status;
  status.status_code = TS_CONNECTING;
  EXPECT_EQ(OnFetchStatus(&status), 1);  // no host named: nothing to show

  RecordingHost host;
  SetStatusLine(&host, kStatusLine2, "Level: %3d", 7);
  // The recorder's lines are indexed by control id minus kStatusLine1, so id 101 is entry 1.
  EXPECT_EQ(host.lines[1], "Level:   7");
  SetStatusLine(&host, kStatusLine1, "%s", std::string(300, 'z').c_str());
  EXPECT_EQ(host.lines[0], std::string(119, 'z'));
  // Texts without a conversion, and formatted ones of every length, the same way.
  SetStatusLine(&host, kStatusLine3,
                "0123456789012345678901234567890123456789012345678901234567890123456789"
                "0123456789012345678901234567890123456789012345678901234567890123456789");
  EXPECT_EQ(host.lines[2], std::string("0123456789012345678901234567890123456789012345678901234567890123456789"
                                       "0123456789012345678901234567890123456789012345678901234567890123456789")
                               .substr(0, 119));
  // A short text after a long one replaces it whole, with no rest of the old line behind it.
  SetStatusLine(&host, kStatusLine3, "Scanning");
  EXPECT_EQ(host.lines[2], "Scanning");
  SetStatusLine(&host, kStatusLine3, "100%% %s", "done");
  EXPECT_EQ(host.lines[2], "100% done");
  SetStatusLine(&host, kStatusLine3, "%s", std::string(118, 'y').c_str());
  EXPECT_EQ(host.lines[2], std::string(118, 'y'));
  SetStatusLine(&host, kStatusLine3, "%s", "");
  EXPECT_EQ(host.lines[2], "");
}

// The per-resource lines set without a formatted print read as the printed ones.
TEST(StatusLine, TextsAsTheFormattedOnes) {
  // The pairs sit around the limit of 119: a head of 130 leaves no room for its tail, 118 + 2
  // loses the second t, and the 11 characters of the first head leave room for 108 of the 300 a's.
  RecordingHost host;
  const std::string long_tail(300, 'a');
  const struct {
    std::string head, tail;
  } texts[] = {{"Procesing: ", "http://h/x.htm"}, {"Level: ", "  7"}, {"", ""}, {std::string(130, 'h'), "t"},
               {std::string(118, 'h'), "tt"}, {"Procesing: ", long_tail}};
  for (const auto& t : texts) {
    SetStatusText(&host, kStatusLine1, t.head, t.tail);
    SetStatusLine(&host, kStatusLine2, "%s%s", t.head.c_str(), t.tail.c_str());
    EXPECT_EQ(host.lines[0], host.lines[1]) << t.head.size() << "+" << t.tail.size();
  }
  SetStatusText(nullptr, kStatusLine1, "no host");
  // The width is a minimum, so -12345 in 3 stays six characters. The smallest int is written as a
  // subtraction because 2147483648 does not fit an int.
  for (const int value : {0, 7, 42, 999, 1000, -5, -12345, 2147483647, -2147483647 - 1}) {
    for (const int width : {0, 1, 3, 5, 12}) {
      char printed[32];
      std::snprintf(printed, sizeof printed, "%*d", width, value);
      EXPECT_EQ(AlignedNumber(value, width), printed) << value << " in " << width;
    }
  }
}

// The call without a host answers kOk and leaves no record, so three calls make two messages.
TEST(MessageBoxF, InformationBoxCutTo3999) {
  RecordingHost host;
  EXPECT_EQ(MessageBoxF(&host, "Orvale", "Resources processed: %d", 42), MessageAnswer::kOk);
  EXPECT_EQ(MessageBoxF(&host, "Orvale", "%s", std::string(5000, 'm').c_str()), MessageAnswer::kOk);
  EXPECT_EQ(MessageBoxF(nullptr, "Orvale", "no host"), MessageAnswer::kOk);
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0].caption, "Orvale");
  EXPECT_EQ(host.messages[0].text, "Resources processed: 42");
  EXPECT_EQ(host.messages[0].buttons, MessageButtons::kOk);
  EXPECT_EQ(host.messages[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(host.messages[1].text.size(), 3999u);
}

// The cancel pointer cannot carry a capture and the test leaves run.user null, so the answer and
// the call count travel through globals. The loop sets both again before each case.
bool g_cancel_answer = false;
int g_cancel_calls = 0;
bool CancelProc(void*) {
  ++g_cancel_calls;
  return g_cancel_answer;
}

// A cancel procedure that answers false keeps the run going, and one that answers true stops it.
// Without a procedure there is nobody to refuse, so the run stops at once.
TEST(GaugeCancelPressed, StopsOnlyWhenConfirmed) {
  struct Case {
    bool has_cancel, answer, want_running;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.has_cancel) + std::to_string(c.answer));
    GaugeRun run;
    run.cancel = c.has_cancel ? CancelProc : nullptr;
    run.running = true;
    g_cancel_answer = c.answer;
    g_cancel_calls = 0;
    EXPECT_TRUE(IsRunning(&run));
    GaugeCancelPressed(run);
    EXPECT_EQ(run.running, c.want_running);
    EXPECT_EQ(IsRunning(&run), c.want_running);
    EXPECT_EQ(g_cancel_calls, c.has_cancel ? 1 : 0);
  }
  EXPECT_TRUE(IsRunning(nullptr));  // no run
}

// Passed as run.user; it points back to the run so that the work can press Cancel from inside.
struct WorkLog {
  int calls = 0;
  bool press_cancel = false;
  GaugeRun* run = nullptr;
};
void WorkProc(void* user) {
  auto* log = static_cast<WorkLog*>(user);
  ++log->calls;
  if (log->press_cancel) GaugeCancelPressed(*log->run);
}

// No cancel procedure is set, so a press during the work clears running and the result is false.
// The run starts with running false, so a true result shows that the flag was raised on the way,
// with a host or without.
TEST(RunModalDialog, RunsWorkOnceAndReturnsRunning) {
  for (bool with_host : {true, false}) {
    for (bool cancel : {false, true}) {
      SCOPED_TRACE(std::to_string(with_host) + std::to_string(cancel));
      RecordingHost host;
      WorkLog log;
      log.press_cancel = cancel;
      GaugeRun run;
      run.work = WorkProc;
      run.user = &log;
      log.run = &run;
      EXPECT_EQ(RunModalDialog(with_host ? &host : nullptr, run), !cancel);
      EXPECT_EQ(log.calls, 1);
      EXPECT_EQ(host.modal_runs, with_host ? 1 : 0);
    }
  }
}

TEST(PumpAllMessages, PumpsUntilNothingPendingAndStaysBounded) {
  RecordingHost host;
  // Three pumps find an event and the fourth finds none, which makes 4 calls.
  host.on_pump = [](int n) { return n <= 3; };
  PumpAllMessages(&host);
  EXPECT_EQ(host.pumps, 4);

  host.pumps = 0;
  // Here the call has to give up by itself; the test would hang if it waited for an empty queue.
  host.on_pump = [](int) { return true; };  // a queue that never empties
  PumpAllMessages(&host);
  EXPECT_GT(host.pumps, 0);

  EXPECT_FALSE(PumpMessages(nullptr));
}

TEST(AskQuestion, ScriptedAnswersWithQuestionIcon) {
  RecordingHost host;
  host.answers = {MessageAnswer::kNo, MessageAnswer::kYes};
  EXPECT_EQ(AskQuestion(&host, "Orvale", "Stop?", MessageButtons::kYesNoCancel), MessageAnswer::kNo);
  EXPECT_EQ(AskQuestion(&host, "Orvale", "Stop?", MessageButtons::kYesNoCancel), MessageAnswer::kYes);
  // The script holds two answers, so the third question gets the recorder's fallback, kOk.
  EXPECT_EQ(AskQuestion(&host, "Orvale", "Stop?", MessageButtons::kYesNoCancel), MessageAnswer::kOk);
  ASSERT_EQ(host.messages.size(), 3u);
  EXPECT_EQ(host.messages[0].icon, MessageIcon::kQuestion);
  EXPECT_EQ(host.messages[0].buttons, MessageButtons::kYesNoCancel);
}

}  // namespace
}  // namespace orv
