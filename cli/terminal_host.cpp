#include "cli/terminal_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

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

// The least of an address that is worth showing beside the fetch's state.
constexpr std::size_t kLeastAddressColumns = 20;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters of UTF-8 text (a stray byte counts as one).
std::size_t Columns(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if (!IsContinuation(c)) ++n;
  }
  return n;
}

// The first `columns` characters of `text`.
std::string_view CutToColumns(std::string_view text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsContinuation(text[i])) {
      if (seen == columns) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// The first decimal number in a status text ("Level:   2" gives 2), 0 when none.
int64_t FirstNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
  int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < (int64_t{1} << 40); ++i) n = n * 10 + (text[i] - '0');
  return n;
}

// Bytes per second as "512 B/s", "12.5 KB/s" or "3.2 MB/s".
std::string ByteRate(double per_second) {
  char text[48];
  if (per_second < 1024.0) {
    std::snprintf(text, sizeof text, "%.0f B/s", per_second);
  } else if (per_second < 1024.0 * 1024.0) {
    std::snprintf(text, sizeof text, "%.1f KB/s", per_second / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB/s", per_second / (1024.0 * 1024.0));
  }
  return text;
}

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
    : out_(out), live_(live && !quiet), width_(width), quiet_(quiet) {}

int64_t TerminalHost::Now() const {
  if (clock_ != nullptr) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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
    held_.append(lines_[1]).append("  ").append(lines_[2]).append("  ").append(lines_[0]).push_back('\n');
    WriteHeld(false);
  }
}

void TerminalHost::WriteHeld(bool now) {
  if (held_.empty()) return;
  // Lines are written together at most kLiveLineIntervalMs apart (a write
  // per resource cost more than its fetch on a fast server).
  const int64_t at = Now();
  if (!now && written_ms_ >= 0 && at - written_ms_ < kLiveLineIntervalMs && held_.size() < kHeldLinesBytes) return;
  std::fwrite(held_.data(), 1, held_.size(), out_);
  std::fflush(out_);
  held_.clear();
  written_ms_ = at;
}

void TerminalHost::SetMeter(int32_t position, int32_t range) {
  // A meter that starts again is the next body: what the last one brought is done.
  if (position < position_) bytes_done_ += position_;
  position_ = position;
  range_ = range;
  if (live_) Redraw();
}

void TerminalHost::ShowAddress(const std::string& address) {
  address_ = Printable(address);  // it comes from a page
  if (live_) Redraw();
}

std::string TerminalHost::LiveLine(int columns) const {
  const int64_t r = range_ == 0 ? 1 : range_;
  int64_t percent = r > 0 ? int64_t{position_} * 100 / r : 0;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  const int64_t done = FirstNumber(lines_[2]);
  const int64_t elapsed_ms = started_ms_ < 0 ? 0 : Now() - started_ms_;
  std::string head = std::to_string(done) + " done  ";
  if (elapsed_ms >= kLiveLineIntervalMs) {
    const double seconds = static_cast<double>(elapsed_ms) / 1000.0;
    char rate[48];
    std::snprintf(rate, sizeof rate, "%.1f/s  ", static_cast<double>(done) / seconds);
    head += rate;
    head += ByteRate(static_cast<double>(bytes_done_ + (position_ > 0 ? position_ : 0)) / seconds) + "  ";
  } else {
    head += "-/s  ";
  }
  head += "level " + std::to_string(FirstNumber(lines_[1])) + "  " + std::to_string(percent) + "%  ";

  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  const std::string address = address_.empty() ? lines_[0] : address_;
  const std::string detail = lines_[3].empty() ? std::string() : "  " + lines_[3];
  const std::size_t head_columns = Columns(head);
  if (head_columns >= room) return FitColumns(head + address, room);
  const std::size_t rest = room - head_columns;
  // The address first: what the fetch is doing only where there is room after it.
  if (Columns(address) + Columns(detail) <= rest) return head + address + detail;
  if (!detail.empty() && rest > Columns(detail) + kLeastAddressColumns) {
    return head + FitColumns(address, rest - Columns(detail)) + detail;
  }
  return head + FitColumns(address, rest);
}

void TerminalHost::Redraw() {
  if (started_ms_ < 0) started_ms_ = Now();
  // No resource shown whole yet (its address, then its level): nothing worth a line.
  if (lines_[1].empty() || (address_.empty() && lines_[0].empty())) return;
  if (drawn_ms_ >= 0 && Now() - drawn_ms_ < kLiveLineIntervalMs) {
    pending_ = true;
    return;
  }
  Draw();
}

void TerminalHost::Draw() {
  pending_ = false;
  const std::string line = LiveLine(width_ > 0 ? width_ : TerminalColumns(out_));
  drawn_ms_ = Now();
  if (line == drawn_) return;
  drawn_ = line;
  std::fprintf(out_, "\r%s\033[K", line.c_str());
  std::fflush(out_);
}

void TerminalHost::EndLiveLine() {
  WriteHeld(true);
  // The last state is always shown, however soon after the last draw it came.
  if (live_ && pending_) Draw();
  if (live_ && !drawn_.empty()) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  drawn_.clear();
  drawn_ms_ = -1;
}

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (stream != nullptr && ::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    int64_t n = 0;
    if (ParseNumber(columns, 1, 10000, n)) return static_cast<int>(n);
  }
  return 80;
}

std::string FitColumns(std::string_view text, std::size_t columns) {
  if (Columns(text) <= columns) return std::string(text);
  if (columns <= 3) return std::string(CutToColumns(text, columns));
  const std::size_t tail = (columns - 3) / 2;
  const std::size_t lead = columns - 3 - tail;
  // The last `tail` characters start after the first total - tail.
  const std::string_view skipped = CutToColumns(text, Columns(text) - tail);
  return std::string(CutToColumns(text, lead)) + "..." + std::string(text.substr(skipped.size()));
}

bool TerminalHost::PumpMessages() {
  // Called while a fetch waits: lines held since show within the interval.
  WriteHeld(false);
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
