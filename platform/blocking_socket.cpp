#include "platform/blocking_socket.h"

#include <chrono>
#include <thread>

#include "platform/socket_posix.h"

namespace orv {
namespace {

// Short enough that the hook keeps a dialog responsive, long enough that an
// idle wait costs next to nothing.
constexpr int kPollSliceMilliseconds = 25;

// Every thread has its own: a hook, a cancel, a deadline and the time-outs
// hold for the calls of the thread that set them (the hook runs on it too).
struct BlockingState {
  BlockingHook hook = nullptr;
  void* hook_context = nullptr;
  bool blocking = false;
  bool cancelled = false;
  bool last_cancelled = false;  // the last wait ended by a cancel
  int idle_timeout = 0;
  int fetch_timeout = 0;
  bool deadline_armed = false;
  std::chrono::steady_clock::time_point deadline{};
  long paced_bytes = 0;  // received since the deadline last moved
  std::chrono::steady_clock::time_point last_hook{};
};

BlockingState& State() {
  thread_local BlockingState state;
  return state;
}

void Disarm(BlockingState& s) {
  s.deadline_armed = false;
  s.paced_bytes = 0;
}

}  // namespace

bool SockStartup() {
  SockForgetNames();
  BlockingState& s = State();
  s.hook = nullptr;
  s.hook_context = nullptr;
  s.blocking = false;
  s.cancelled = false;
  Disarm(s);
  return true;
}

void SockCleanup() {
  SockForgetNames();
  BlockingState& s = State();
  s.hook = nullptr;
  s.hook_context = nullptr;
  s.blocking = false;
  s.cancelled = false;
  Disarm(s);
}

BlockingHook SockSetBlockingHook(BlockingHook hook, void* context) {
  BlockingState& s = State();
  BlockingHook previous = s.hook;
  s.hook = hook;
  s.hook_context = hook != nullptr ? context : nullptr;
  return previous;
}

bool SockIsBlocking() { return State().blocking; }

bool SockLastWaitCancelled() { return State().last_cancelled; }

void SockCancelBlockingCall() {
  // Only a call that is waiting can be cancelled; a stray cancel must not
  // make the next call fail.
  if (State().blocking) State().cancelled = true;
}

bool SockPause(int milliseconds) {
  BlockingState& s = State();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
  s.blocking = true;
  s.cancelled = false;
  bool done = true;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(left < kPollSliceMilliseconds ? left : kPollSliceMilliseconds));
    if (s.hook != nullptr) {
      s.last_hook = std::chrono::steady_clock::now();
      s.hook(s.hook_context);
    }
    if (s.cancelled) {
      done = false;
      break;
    }
  }
  s.blocking = false;
  s.last_cancelled = s.cancelled;
  s.cancelled = false;
  return done;
}

void SockSetIdleTimeout(int milliseconds) { State().idle_timeout = milliseconds > 0 ? milliseconds : 0; }

int SockIdleTimeout() { return State().idle_timeout; }

void SockSetFetchTimeout(int milliseconds) { State().fetch_timeout = milliseconds > 0 ? milliseconds : 0; }

int SockFetchTimeout() { return State().fetch_timeout; }

void SockStartDeadline() {
  BlockingState& s = State();
  Disarm(s);
  if (s.fetch_timeout <= 0) return;
  s.deadline_armed = true;
  s.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.fetch_timeout);
}

void SockNoteProgress(long bytes) {
  BlockingState& s = State();
  if (!s.deadline_armed || bytes <= 0) return;
  s.paced_bytes += bytes;
  if (s.paced_bytes < kPaceBytes) return;
  s.paced_bytes = 0;
  s.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.fetch_timeout);
}

void SockClearDeadline() { Disarm(State()); }

bool SockDeadlinePassed() {
  const BlockingState& s = State();
  return s.deadline_armed && std::chrono::steady_clock::now() >= s.deadline;
}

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
    if (s.deadline_armed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      if (left < slice) slice = static_cast<int>(left);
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
        s.hook(s.hook_context);
        if (s.cancelled) break;
      }
      result = 1;
      break;
    }
    if (s.hook != nullptr) {
      s.last_hook = now;
      s.hook(s.hook_context);
    }
    if (s.cancelled) break;
  }
  s.blocking = false;
  s.last_cancelled = s.cancelled;
  s.cancelled = false;
  return result;
}

}  // namespace orv
