#pragma once
// The progress of a run on a terminal: one live line on a tty, one plain line
// per resource otherwise. Ctrl-C, SIGTERM and SIGHUP act as a confirmed
// Cancel.
#include <cstdint>
#include <cstdio>
#include <string>

#include "winkit/gauge.h"

namespace orv {

class TerminalHost final : public GaugeHost {
 public:
  // `live`: redraw one line in place (for a tty). `quiet`: no progress at
  // all; failures and messages still print.
  TerminalHost(std::FILE* out, bool live, int width, bool quiet = false);
  bool RunModal(GaugeRun& run) override;
  void SetStatusLine(int control_id, const std::string& text) override;
  void SetMeter(int32_t position, int32_t range) override;
  // Handles a pending stop signal as Cancel answered with Yes.
  bool PumpMessages() override;
  // Information is printed; a question is answered Yes only for the Cancel
  // that a stop signal pressed, No otherwise (there is nobody to ask).
  MessageAnswer MessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
                           MessageIcon icon) override;

  // The live line for the current state (without control characters).
  std::string LiveLine() const;

 private:
  void Redraw();
  // Cancel, answered Yes.
  void ConfirmedCancel(GaugeRun& run);
  void EndLiveLine();

  std::FILE* out_;
  bool live_;
  int width_;
  bool quiet_;
  std::string lines_[4];
  int32_t position_ = 0;
  int32_t range_ = 1;
  std::string drawn_;
  bool confirm_cancel_ = false;
  GaugeRun* run_ = nullptr;  // the run whose progress shows now
};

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
