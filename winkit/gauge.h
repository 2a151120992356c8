#pragma once
// The progress interface of a download run, free of any GUI toolkit. A front
// end owns a GaugeHost (the Qt dialog, the terminal, a recorder in tests) and
// hands it to what it runs; the free functions below take that host (null: a
// silent host that answers OK).
#include <cstdint>
#include <string>
#include <string_view>

#include "net/transfer_status.h"

namespace orv {

// Control ids of the progress dialog.
inline constexpr int kStatusLine1 = 100;  // resource being processed
inline constexpr int kStatusLine2 = 101;  // level
inline constexpr int kStatusLine3 = 102;  // resources processed so far
inline constexpr int kStatusLine4 = 103;  // fetch status
inline constexpr int kMeterId = 104;
inline constexpr std::size_t kStatusLineCapacity = 120;  // 119 characters

struct GaugeRun {
  std::string title;
  void (*work)(void* user) = nullptr;
  bool (*cancel)(void* user) = nullptr;  // may be absent
  void* user = nullptr;
  void* dialog_window = nullptr;  // the host's dialog while it shows
  bool running = false;
};

enum class MessageButtons { kOk, kYesNoCancel, kYesNo };
enum class MessageIcon { kInformation, kQuestion, kWarning };
enum class MessageAnswer { kOk, kYes, kNo, kCancel };

class GaugeHost {
 public:
  virtual ~GaugeHost() = default;
  // Shows the progress dialog for `run`, calls run.work(run.user) once it is
  // visible and closes when work returns. Returns run.running.
  virtual bool RunModal(GaugeRun& run) = 0;
  virtual void SetStatusLine(int control_id, const std::string& text) = 0;
  virtual void SetMeter(int32_t position, int32_t range) = 0;
  // The whole address of the resource now processed (status line 1 shows it
  // cut to a dialog's width); a host with more room shows this one.
  virtual void ShowAddress(const std::string& /*address*/) {}
  // Whether status line 4 is shown while a fetch passes its steps (resolving,
  // connecting, sending, receiving ..., then scanning); a host that shows it
  // only for a failure or a wait to ask again is spared formatting every step.
  virtual bool ShowsFetchSteps() const { return true; }
  // Dispatches one pending event; false when there was none.
  virtual bool PumpMessages() = 0;
  virtual MessageAnswer MessageBox(const std::string& caption, const std::string& text,
                                   MessageButtons buttons, MessageIcon icon) = 0;
};

// Runs the progress dialog through the host (see GaugeHost::RunModal); without
// a host the work runs silently.
bool RunModalDialog(GaugeHost* host, GaugeRun& run);
// Called by the host when Cancel, Enter or Escape is pressed.
void GaugeCancelPressed(GaugeRun& run);

void SetStatusLine(GaugeHost* host, int control_id, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The status line of `head` then `tail`, cut to the line's capacity as
// SetStatusLine cuts it: the lines set for every resource, without a
// formatted print each.
void SetStatusText(GaugeHost* host, int control_id, std::string_view head, std::string_view tail = {});
// `value` in decimal, right-aligned in `width` characters as "%*d" writes it.
std::string AlignedNumber(int value, int width);
void SetMeter(GaugeHost* host, int32_t position, int32_t range);
// The host's ShowsFetchSteps; false without a host.
bool ShowsFetchSteps(const GaugeHost* host);
// The fetch's status callback: shows the status on the host that
// status->user names (a GaugeHost*, or null). Returns 1.
int OnFetchStatus(TransferStatus* status);
bool PumpMessages(GaugeHost* host);
void PumpAllMessages(GaugeHost* host);
// The run's running flag; true when there is no run.
bool IsRunning(const GaugeRun* run);
// `text` itself when it fits `width`, else its first and last (width-3)/2
// characters around "...".
std::string ShortenText(std::string_view text, std::size_t width);
// An information box with OK (text cut to 3999 characters).
MessageAnswer MessageBoxF(GaugeHost* host, const std::string& caption, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
MessageAnswer AskQuestion(GaugeHost* host, const std::string& caption, const std::string& text,
                          MessageButtons buttons);
// Rate in bits per second: bytes * 8000 / elapsed ms, 0 when no time elapsed.
int64_t TransferRate(int64_t bytes, int64_t elapsed_ms);

}  // namespace orv
