/*
 * Carries progress and questions from running work to a GaugeHost, the front end that shows them.
 * The helpers build and cut the text, then hand it on; OnFetchStatus turns each transfer state
 * into a status line and a meter position through them. A null host is accepted throughout: output
 * is dropped, questions are answered with kOk, and modal work runs directly. A GaugeRun's running
 * flag links the work, the cancel button and the final result.
 */
#include "winkit/gauge.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/texts.h"

namespace orv {

namespace {

// A host whose event queue is endless would keep PumpAllMessages busy for
// ever; this many events per call is far more than one repaint needs.
constexpr int kPumpAllLimit = 10000;

// The capacity counts a terminator, so at most capacity - 1 bytes come back; a capacity of 0 means
// no cut.
std::string FormatArgs(std::size_t capacity, const char* format, va_list args) {
  // The status lines of every fetch step come through here: a format without
  // a conversion is its own text, and most texts fit the first buffer.
  std::size_t needed = 0;
  if (std::strchr(format, '%') == nullptr) {
    needed = std::strlen(format);
    if (needed == 0) return {};
    if (capacity > 0 && needed > capacity - 1) needed = capacity - 1;
    return std::string(format, needed);
  }
  char first[256];
  va_list copy;
  // A va_list cannot be read twice. The first attempt uses up the copy, which leaves args for the
  // second when the text proves too long.
  va_copy(copy, args);
  const int written = std::vsnprintf(first, sizeof first, format, copy);
  va_end(copy);
  if (written <= 0) return {};
  needed = static_cast<std::size_t>(written);
  std::vector<char> buffer;
  const char* text = first;
  // vsnprintf returns the full length even when it cuts the text. 255 bytes fit the first buffer
  // with their terminator; 256 do not and are formatted again at full size.
  if (needed >= sizeof first) {
    buffer.resize(needed + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text = buffer.data();
  }
  std::size_t length = needed;
  if (capacity > 0 && length > capacity - 1) length = capacity - 1;
  return std::string(text, length);
}

}  // namespace

// The result without a host is the running flag after the work: true unless it was cleared
// meanwhile, as GaugeCancelPressed does.
bool RunModalDialog(GaugeHost* host, GaugeRun& run) {
  if (host != nullptr) return host->RunModal(run);
  // Without a front end the work still runs, silently.
  run.running = true;
  if (run.work != nullptr) run.work(run.user);
  return run.running;
}

// Without a cancel callback the run stops at once; with one, it goes on until the callback agrees
// by returning true.
void GaugeCancelPressed(GaugeRun& run) {
  if (run.cancel == nullptr) {
    run.running = false;
    return;
  }
  if (run.cancel(run.user)) run.running = false;
}

void SetStatusLine(GaugeHost* host, int control_id, const char* format, ...) {
  if (host == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatArgs(kStatusLineCapacity, format, args);
  va_end(args);
  host->SetStatusLine(control_id, text);
}

// Joins the parts without a format, so a "%" in either is plain text. The head takes the room
// first: if 10 bytes were free, a head of 7 would leave 3 for the tail.
void SetStatusText(GaugeHost* host, int control_id, std::string_view head, std::string_view tail) {
  if (host == nullptr) return;
  constexpr std::size_t kRoom = kStatusLineCapacity - 1;
  std::string text;
  text.reserve(head.size() + tail.size() < kRoom ? head.size() + tail.size() : kRoom);
  text.append(head.substr(0, kRoom));
  text.append(tail.substr(0, kRoom - text.size()));
  host->SetStatusLine(control_id, text);
}

// Pads on the left with blanks and never cuts: 42 in width 5 gets three blanks, while 12345 in
// width 3 stays whole.
std::string AlignedNumber(int value, int width) {
  std::string digits = std::to_string(value);
  if (width > 0 && digits.size() < static_cast<std::size_t>(width)) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

bool ShowsFetchSteps(const GaugeHost* host) { return host != nullptr && host->ShowsFetchSteps(); }

void SetMeter(GaugeHost* host, int32_t position, int32_t range) {
  if (host != nullptr) host->SetMeter(position, range);
}

// Bits per second from bytes and milliseconds: 1500 bytes in 2000 ms give 1500 * 8000 / 2000 =
// 6000. Without time or bytes the rate is 0, which also avoids dividing by zero.
int64_t TransferRate(int64_t bytes, int64_t elapsed_ms) {
  if (elapsed_ms <= 0 || bytes <= 0) return 0;
  __extension__ using Wide = __int128;  // bytes * 8000 needs more than 64 bits
  const Wide rate = static_cast<Wide>(bytes) * 8000 / elapsed_ms;
  if (rate > static_cast<Wide>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(rate);
}

// The status carries its host in the user field. The return value is 1 on every path, for a null
// status and unknown codes too.
int OnFetchStatus(TransferStatus* status) {
  if (status == nullptr) return 1;
  GaugeHost* host = static_cast<GaugeHost*>(status->user);
  const char* text = status->text != nullptr ? status->text : "";
  // The steps' texts go only to a host that shows them (the meter always does).
  GaugeHost* steps = ShowsFetchSteps(host) ? host : nullptr;
  switch (status->status_code) {
    case TS_RESOLVING:
      SetStatusLine(steps, kStatusLine4, "Resolving name '%s'", text);
      SetMeter(host, 0, 1);
      break;
    case TS_CONNECTING:
      SetStatusLine(steps, kStatusLine4, "Connecting");
      SetMeter(host, 0, 1);
      break;
    case TS_CONNECTED:
      SetStatusLine(steps, kStatusLine4, "Connected to '%s' port %d", text, static_cast<int>(status->port));
      SetMeter(host, 0, 1);
      break;
    case TS_RECEIVING: {
      const int64_t rate = TransferRate(status->bytes_received, status->elapsed);
      SetStatusLine(steps, kStatusLine4, "Receiving %ld bytes (%ld bps)", static_cast<long>(status->bytes_received),
                    static_cast<long>(rate));
      // A negative length means the total is unknown, so the meter stays empty at 0 of 1. A length
      // of 0 gets range 1, so the range is not zero.
      if (status->expected_length < 0) {
        SetMeter(host, 0, 1);
      } else {
        SetMeter(host, status->bytes_received, status->expected_length == 0 ? 1 : status->expected_length);
      }
      break;
    }
    case TS_SENDING_REQUEST:
      SetStatusLine(steps, kStatusLine4, "Sending resquest");
      SetMeter(host, 0, 1);
      break;
    case TS_RECEIVED_REPLY:
      SetStatusLine(steps, kStatusLine4, "Received reply");
      SetMeter(host, 0, 1);
      break;
    case TS_WAITING_REPLY:
      SetStatusLine(steps, kStatusLine4, "Waiting reply");
      SetMeter(host, 0, 1);
      break;
    case TS_FAILED:
      // Failures and retry waits go to the host itself, not to steps, so they appear even where
      // the ordinary steps are hidden.
      SetStatusLine(host, kStatusLine4, "Failed: %s", text);
      SetMeter(host, 0, 1);
      break;
    case TS_WAITING_RETRY:
      SetStatusLine(host, kStatusLine4, "Server busy: waiting %s s to ask again", text);
      SetMeter(host, 0, 1);
      break;
    default:
      break;
  }
  return 1;
}

bool PumpMessages(GaugeHost* host) { return host != nullptr && host->PumpMessages(); }

// Stops at the first call that reports no message; a null host reports none, so the loop ends at
// once.
void PumpAllMessages(GaugeHost* host) {
  for (int i = 0; i < kPumpAllLimit && PumpMessages(host); ++i) {
  }
}

// Work started without a run has nothing to cancel it and counts as running.
bool IsRunning(const GaugeRun* run) { return run == nullptr || run->running; }

// Keeps equal ends around the dots: 12 bytes in width 10 keep (10 - 3) / 2 = 3 on each side, 9 in
// all. Widths below 5 leave no room for the ends, and a shortened text is then just the dots.
std::string ShortenText(std::string_view text, std::size_t width) {
  if (width >= text.size()) return std::string(text);
  const std::size_t half = width >= 3 ? (width - 3) / 2 : 0;
  std::string out(text.substr(0, half));
  out += "...";
  out += text.substr(text.size() - half);
  return out;
}

MessageAnswer MessageBoxF(GaugeHost* host, const std::string& caption, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatArgs(kMessageCapacity, format, args);
  va_end(args);
  if (host == nullptr) return MessageAnswer::kOk;
  return host->MessageBox(caption, text, MessageButtons::kOk, MessageIcon::kInformation);
}

// The text is taken as it stands, not as a format. Without a host the answer is kOk whichever
// buttons were asked for, so callers must expect it.
MessageAnswer AskQuestion(GaugeHost* host, const std::string& caption, const std::string& text,
                          MessageButtons buttons) {
  if (host == nullptr) return MessageAnswer::kOk;
  return host->MessageBox(caption, CutToField(text, kMessageCapacity), buttons, MessageIcon::kQuestion);
}

}  // namespace orv
