/*
 * Runs the work synchronously inside RunModal, with no real dialog, and logs what it reports
 * through the host.
 */
#include "winkit/recording_host.h"

namespace orv {

bool RecordingHost::RunModal(GaugeRun& run) {
  ++modal_runs;
  run.running = true;
  run.dialog_window = this;
  // Saved so a nested run hands current back to the outer one.
  GaugeRun* previous = current;
  current = &run;
  if (run.work != nullptr) run.work(run.user);
  current = previous;
  run.dialog_window = nullptr;
  // Stays true unless the work clears it, so null work returns true.
  return run.running;
}

void RecordingHost::SetStatusLine(int control_id, const std::string& text) {
  const int index = control_id - kStatusLine1;
  if (index >= 0 && index < 4) lines[index] = text;
  // Ids outside the four lines, such as kStatusLine1 + 4, are still logged.
  line_history.emplace_back(control_id, text);
}

void RecordingHost::SetMeter(int32_t position, int32_t range) { meter_history.emplace_back(position, range); }

bool RecordingHost::PumpMessages() {
  ++pumps;
  return on_pump ? on_pump(pumps) : false;
}

MessageAnswer RecordingHost::MessageBox(const std::string& caption, const std::string& text,
                                        MessageButtons buttons, MessageIcon icon) {
  messages.push_back({caption, text, buttons, icon});
  // An OK-only box uses up no scripted answer.
  if (buttons == MessageButtons::kOk) return MessageAnswer::kOk;
  if (answers.empty()) return MessageAnswer::kOk;
  MessageAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

}  // namespace orv
