#pragma once
// A GaugeHost that records what the run shows and answers from a script; for
// tests of everything that reports progress.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "winkit/gauge.h"

namespace orv {

struct RecordedMessage {
  std::string caption;
  std::string text;
  MessageButtons buttons = MessageButtons::kOk;
  MessageIcon icon = MessageIcon::kInformation;
};

class RecordingHost final : public GaugeHost {
 public:
  bool RunModal(GaugeRun& run) override;
  void SetStatusLine(int control_id, const std::string& text) override;
  void SetMeter(int32_t position, int32_t range) override;
  bool PumpMessages() override;
  bool ShowsFetchSteps() const override { return shows_fetch_steps; }
  MessageAnswer MessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
                           MessageIcon icon) override;

  // The last text of each status line (index control_id - kStatusLine1).
  std::string lines[4];
  std::vector<std::pair<int, std::string>> line_history;
  std::vector<std::pair<int32_t, int32_t>> meter_history;
  std::vector<RecordedMessage> messages;
  bool shows_fetch_steps = true;
  int modal_runs = 0;
  // The run whose "dialog" shows now, or null.
  GaugeRun* current = nullptr;
  int pumps = 0;
  // Answers to questions, in order; kOk once they run out.
  std::deque<MessageAnswer> answers;
  // Called on each pump with the pump's number (from 1); returns whether an
  // event was "pending". Null: nothing is ever pending.
  std::function<bool(int)> on_pump;
};

}  // namespace orv
