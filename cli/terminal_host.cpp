#include "cli/terminal_host.h"

#include <csignal>

#include "cli/cli_common.h"

namespace orv {

namespace {

volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_taken = 0;

// Ctrl-C, a kill's SIGTERM and a closed terminal's SIGHUP all ask the run to
// stop as a confirmed Cancel does, so the map of what was copied is saved.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
struct sigaction g_previous[kStopSignalCount];
bool g_installed[kStopSignalCount] = {};

extern "C" void OnStopSignal(int signal_number) {
  g_interrupts = g_interrupts + 1;
  if (g_interrupts > 1) {
    // The second one ends the program at once, as that signal would have.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
}

constexpr int kMeterCells = 20;

// A message on one line: its own line breaks become blanks, and every other
// control byte (the message may quote a page's address) is shown as "?".
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return Printable(text);
}

}  // namespace

void InstallInterruptHandler() {
  g_interrupts = 0;
  g_taken = 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // a blocking wait sees EINTR and gets to its hook soon
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    g_installed[i] = false;
    if (sigaction(kStopSignals[i], nullptr, &g_previous[i]) != 0) continue;
    // A signal that the caller ignores (SIGHUP under nohup) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    g_installed[i] = sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
}

void RemoveInterruptHandler() {
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    if (g_installed[i]) sigaction(kStopSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

bool InterruptArrived() { return g_interrupts > 0; }

bool TakeInterrupt() {
  if (g_interrupts > g_taken) {
    g_taken = g_interrupts;
    return true;
  }
  return false;
}

TerminalHost::TerminalHost(std::FILE* out, bool live, int width, bool quiet)
    : out_(out), live_(live && !quiet), width_(width < 20 ? 20 : width), quiet_(quiet) {}

bool TerminalHost::RunModal(GaugeRun& run) {
  run.running = true;
  run.dialog_window = this;
  GaugeRun* previous = run_;
  run_ = &run;
  if (run.work != nullptr) run.work(run.user);
  // A stop signal that came while nothing pumped (main.htm being written, the
  // last page being rewritten) still ends the run as cancelled.
  if (TakeInterrupt()) ConfirmedCancel(run);
  run_ = previous;
  run.dialog_window = nullptr;
  EndLiveLine();
  return run.running;
}

void TerminalHost::SetStatusLine(int control_id, const std::string& text) {
  const int index = control_id - kStatusLine1;
  if (index < 0 || index >= 4) return;
  lines_[index] = Printable(text);  // addresses and host names come from the pages
  // Why a fetch failed stays on the terminal: the next resource would
  // overwrite the line at once.
  if (control_id == kStatusLine4 && lines_[index].rfind("Failed: ", 0) == 0) {
    EndLiveLine();
    std::fprintf(out_, "  %s\n", lines_[index].c_str());
    std::fflush(out_);
    return;
  }
  if (quiet_) return;
  if (live_) {
    Redraw();
  } else if (control_id == kStatusLine3) {
    // The crawl sets lines 100 to 102 once per resource, 102 last.
    std::fprintf(out_, "%s  %s  %s\n", lines_[1].c_str(), lines_[2].c_str(), lines_[0].c_str());
    std::fflush(out_);
  }
}

void TerminalHost::SetMeter(int32_t position, int32_t range) {
  position_ = position;
  range_ = range;
  if (live_) Redraw();
}

std::string TerminalHost::LiveLine() const {
  const int64_t r = range_ == 0 ? 1 : range_;
  const int64_t percent = r > 0 ? int64_t{position_} * 100 / r : 0;
  int64_t filled = percent * kMeterCells / 100;
  if (filled < 0) filled = 0;
  if (filled > kMeterCells) filled = kMeterCells;
  std::string line = lines_[1];
  line.append("  ").append(lines_[2]).append("  ").append(lines_[0]).append("  [");
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kMeterCells - filled), '-');
  line.append("] ").append(std::to_string(percent)).append("%");
  if (!lines_[3].empty()) line.append("  ").append(lines_[3]);
  if (line.size() > static_cast<std::size_t>(width_ - 1)) line.resize(static_cast<std::size_t>(width_ - 1));
  return line;
}

void TerminalHost::Redraw() {
  std::string line = LiveLine();
  if (line == drawn_) return;
  drawn_ = line;
  std::fprintf(out_, "\r%s\033[K", line.c_str());
  std::fflush(out_);
}

void TerminalHost::EndLiveLine() {
  if (live_ && !drawn_.empty()) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  drawn_.clear();
}

bool TerminalHost::PumpMessages() {
  if (!TakeInterrupt()) return false;
  if (run_ != nullptr) ConfirmedCancel(*run_);
  return true;
}

void TerminalHost::ConfirmedCancel(GaugeRun& run) {
  confirm_cancel_ = true;
  GaugeCancelPressed(run);
  confirm_cancel_ = false;
}

MessageAnswer TerminalHost::MessageBox(const std::string& caption, const std::string& text,
                                       MessageButtons buttons, MessageIcon) {
  if (buttons != MessageButtons::kOk) {
    if (!confirm_cancel_) return MessageAnswer::kNo;
    EndLiveLine();
    std::fprintf(out_, "%s: %s yes (interrupted)\n", OneLine(caption).c_str(), OneLine(text).c_str());
    std::fflush(out_);
    return MessageAnswer::kYes;
  }
  EndLiveLine();
  std::fprintf(out_, "%s: %s\n", OneLine(caption).c_str(), OneLine(text).c_str());
  std::fflush(out_);
  return MessageAnswer::kOk;
}

}  // namespace orv
