#pragma once
// The progress of a run on a terminal: one live line on a tty, one plain line
// per resource otherwise. Ctrl-C, SIGTERM and SIGHUP act as a confirmed
// Cancel.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "winkit/gauge.h"

namespace orv {

// The shortest time between two draws of the live line: a fast copy would
// otherwise spend its time on the terminal.
inline constexpr int64_t kLiveLineIntervalMs = 100;
// Progress lines held back (not live) are written at this size at the latest.
inline constexpr std::size_t kHeldLinesBytes = 4096;

class TerminalHost final : public GaugeHost {
 public:
  // `live`: redraw one line in place (for a tty). `width`: the terminal's
  // columns; 0 asks the terminal before each draw (TerminalColumns).
  // `quiet`: no progress at all; failures and messages still print.
  TerminalHost(std::FILE* out, bool live, int width, bool quiet = false);
  ~TerminalHost() override { WriteHeld(true); }
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;
  bool RunModal(GaugeRun& run) override;
  void SetStatusLine(int control_id, const std::string& text) override;
  void SetMeter(int32_t position, int32_t range) override;
  void ShowAddress(const std::string& address) override;
  // Only the live line shows the fetch's steps; otherwise line 4 is printed
  // for a failure alone.
  bool ShowsFetchSteps() const override { return live_; }
  // Handles a pending stop signal as Cancel answered with Yes.
  bool PumpMessages() override;
  // Information is printed; a question is answered Yes only for the Cancel
  // that a stop signal pressed, No otherwise (there is nobody to ask).
  MessageAnswer MessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
                           MessageIcon icon) override;

  // The clock (milliseconds) of the rates and of the redraw limit; tests set their own.
  void SetClock(int64_t (*now_ms)()) { clock_ = now_ms; }
  // The live line for the current state, at most `columns` - 1 characters
  // wide (without control characters): the count of resources done, their
  // rate, the bytes' rate, the level, the meter's percentage, the current
  // address (cut in its middle to fit) and what the fetch is doing, while
  // there is room.
  std::string LiveLine(int columns) const;

 private:
  void Redraw();
  void Draw();
  // Cancel, answered Yes.
  void ConfirmedCancel(GaugeRun& run);
  // Ends the live line, and writes the lines held back (see WriteHeld): what
  // follows is printed after them.
  void EndLiveLine();
  // Writes the progress lines held back: `now`, or once the last write is
  // kLiveLineIntervalMs old or kHeldLinesBytes are held.
  void WriteHeld(bool now);
  int64_t Now() const;

  std::FILE* out_;
  bool live_;
  int width_;
  bool quiet_;
  std::string lines_[4];
  std::string address_;
  int32_t position_ = 0;
  int32_t range_ = 1;
  int64_t bytes_done_ = 0;  // of the bodies before the current one
  int64_t (*clock_)() = nullptr;
  int64_t started_ms_ = -1;
  int64_t drawn_ms_ = -1;
  bool pending_ = false;  // a state not drawn yet for the redraw limit
  std::string drawn_;
  std::string held_;  // progress lines not written yet (not live)
  int64_t written_ms_ = -1;
  bool confirm_cancel_ = false;
  GaugeRun* run_ = nullptr;  // the run whose progress shows now
};

// The columns of the terminal behind `stream` (TIOCGWINSZ), else COLUMNS from
// the environment, else 80.
int TerminalColumns(std::FILE* stream);

// `text` cut to at most `columns` characters (UTF-8 sequences counted as one)
// by its middle, which becomes "...".
std::string FitColumns(std::string_view text, std::size_t columns);

// Installs the handler of the stop signals (SIGINT, SIGTERM, SIGHUP; a
// SIGHUP already ignored stays so) that TerminalHost::PumpMessages looks at;
// a second stop signal ends the program at once.
void InstallInterruptHandler();
// Restores the handling that the stop signals had before.
void RemoveInterruptHandler();
// Takes a pending stop signal (true once per signal).
bool TakeInterrupt();
// True when a stop signal came since InstallInterruptHandler.
bool InterruptArrived();

}  // namespace orv
