/*
 * Turns SIGINT, SIGTERM and SIGHUP into bytes in a pipe, so that an event loop learns of them
 * through TakeStopSignal instead of inside a handler. InstallStopSignalPipe saves the old handling
 * and RemoveStopSignalPipe puts it back; both work on one set of globals, so a second install
 * first undoes the earlier one. With a positive grace, the first signal also starts an alarm that
 * ends the program unless the pipe is removed before it fires.
 */
#include "platform/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace orv {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

struct sigaction g_previous[kStopSignalCount];
bool g_installed[kStopSignalCount] = {};
struct sigaction g_previous_alarm;
bool g_alarm_installed = false;
int g_read_fd = -1;
volatile sig_atomic_t g_write_fd = -1;
volatile sig_atomic_t g_first = 0;   // the first stop signal's number
volatile sig_atomic_t g_grace = 0;   // seconds the program has after it

// Ends the program as the signal itself would have, from a handler.
void DieBy(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // only when the signal could not end it
}

extern "C" void OnStopSignal(int signal_number) {
  if (g_first != 0) DieBy(signal_number);  // asked twice: no more waiting
  g_first = signal_number;
  // write and alarm may change errno, and the interrupted code may be about to read it after a
  // failed call of its own.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  if (g_write_fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(g_write_fd, &byte, 1);
  }
  if (g_grace > 0) ::alarm(static_cast<unsigned>(g_grace));
  errno = saved;
}

extern "C" void OnGraceOver(int) { DieBy(g_first != 0 ? static_cast<int>(g_first) : SIGTERM); }

bool MakePipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    const int flags = ::fcntl(fds[i], F_GETFL);
    // Non-blocking matters at both ends: the handler can't hang on a full pipe, and the drain loop
    // in TakeStopSignal stops once the pipe is empty.
    if (flags < 0 || ::fcntl(fds[i], F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
  }
  return true;
}

}  // namespace

int InstallStopSignalPipe(int grace_seconds) {
  RemoveStopSignalPipe();
  int fds[2];
  if (!MakePipe(fds)) return -1;
  g_read_fd = fds[0];
  g_write_fd = fds[1];
  g_first = 0;
  g_grace = grace_seconds > 0 ? grace_seconds : 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The stop signals hold each other off while the handler runs, so testing and setting g_first
  // can't be interrupted by another of them.
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kStopSignalCount; ++i) {
    g_installed[i] = false;
    if (::sigaction(kStopSignals[i], nullptr, &g_previous[i]) != 0) continue;
    // g_installed stays false here, so removal leaves the ignored signal alone too.
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    g_installed[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
  if (g_grace > 0) {
    struct sigaction alarm_action {};
    alarm_action.sa_handler = OnGraceOver;
    sigemptyset(&alarm_action.sa_mask);
    g_alarm_installed = ::sigaction(SIGALRM, &alarm_action, &g_previous_alarm) == 0;
  }
  return g_read_fd;
}

void RemoveStopSignalPipe() {
  for (int i = 0; i < kStopSignalCount; ++i) {
    if (g_installed[i]) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
  if (g_alarm_installed) {
    ::alarm(0);
    ::sigaction(SIGALRM, &g_previous_alarm, nullptr);
    g_alarm_installed = false;
  }
  const int write_fd = g_write_fd;
  // Cleared before the close, so that a handler running now can't write to a closed or reused
  // descriptor.
  g_write_fd = -1;
  if (write_fd >= 0) ::close(write_fd);
  if (g_read_fd >= 0) ::close(g_read_fd);
  g_read_fd = -1;
}

int TakeStopSignal() {
  if (g_read_fd < 0) return 0;
  int first = 0;
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = ::read(g_read_fd, bytes, sizeof bytes);
    if (n > 0) {
      if (first == 0) first = bytes[0];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return first;
}

}  // namespace orv
