#include "platform/blocking_socket.h"

#include <chrono>

#include "platform/socket_posix.h"

namespace orv {
namespace {

// Short enough that the hook keeps a dialog responsive, long enough that an
// idle wait costs next to nothing.
constexpr int kPollSliceMilliseconds = 25;

// The layer is used from one thread (the hook runs on it too), so plain
// globals are enough.
struct BlockingState {
  BlockingHook hook = nullptr;
  bool blocking = false;
  bool cancelled = false;
  int idle_timeout = 0;
  std::chrono::steady_clock::time_point last_hook{};
};

BlockingState& State() {
  static BlockingState state;
  return state;
}

}  // namespace

bool SockStartup() {
  BlockingState& s = State();
  s.hook = nullptr;
  s.blocking = false;
  s.cancelled = false;
  return true;
}

void SockCleanup() {
  BlockingState& s = State();
  s.hook = nullptr;
  s.blocking = false;
  s.cancelled = false;
}

BlockingHook SockSetBlockingHook(BlockingHook hook) {
  BlockingHook previous = State().hook;
  State().hook = hook;
  return previous;
}

bool SockIsBlocking() { return State().blocking; }

void SockCancelBlockingCall() {
  // Only a call that is waiting can be cancelled; a stray cancel must not
  // make the next call fail.
  if (State().blocking) State().cancelled = true;
}

void SockSetIdleTimeout(int milliseconds) { State().idle_timeout = milliseconds > 0 ? milliseconds : 0; }

int SockBlockingWait(SockReadyProbe ready, void* context) {
  BlockingState& s = State();
  const auto start = std::chrono::steady_clock::now();
  s.blocking = true;
  s.cancelled = false;
  int result = 0;
  for (;;) {
    int slice = kPollSliceMilliseconds;
    if (s.idle_timeout > 0) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (waited >= s.idle_timeout) break;
      if (s.idle_timeout - waited < slice) slice = static_cast<int>(s.idle_timeout - waited);
    }
    const int r = ready(context, slice);
    if (r < 0) break;
    const auto now = std::chrono::steady_clock::now();
    if (r > 0) {
      // A transfer whose data keeps coming never waits a whole slice, yet the
      // hook must still run about once a slice, or the dialog freezes and a
      // Cancel goes unseen until the resource ends.
      if (s.hook != nullptr && now - s.last_hook >= std::chrono::milliseconds(kPollSliceMilliseconds)) {
        s.last_hook = now;
        s.hook();
        if (s.cancelled) break;
      }
      result = 1;
      break;
    }
    if (s.hook != nullptr) {
      s.last_hook = now;
      s.hook();
    }
    if (s.cancelled) break;
  }
  s.blocking = false;
  s.cancelled = false;
  return result;
}

}  // namespace orv
