/*
 * Ties the stop-signal pipe to the Qt event loop for as long as the object lives.
 */
#include "app/stop_signal_quit.h"

#include <QSocketNotifier>

#include "app/main_window.h"
#include "platform/stop_signal.h"

namespace orv {

StopSignalQuit::StopSignalQuit(TFMain& window) : window_(window) {
  const int fd = InstallStopSignalPipe(kGraceSeconds);
  if (fd < 0) return;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignalQuit::OnSignal);
}

StopSignalQuit::~StopSignalQuit() {
  // The notifier goes first, so it is not left watching a descriptor whose pipe has been removed.
  delete notifier_;
  RemoveStopSignalPipe();
}

void StopSignalQuit::OnSignal() {
  const int signal_number = TakeStopSignal();
  if (signal_number != 0) window_.QuitOnSignal(signal_number);
}

}  // namespace orv
