#pragma once
// Blocking socket calls with a blocking hook, over POSIX sockets. A blocking
// call waits in short poll slices and calls the installed hook between them;
// SockCancelBlockingCall (from inside the hook) makes the pending call fail
// at once. The hook, the cancel, the deadline and the time-outs belong to the
// calling thread: a thread that makes socket calls of its own sets its own
// (SockStartup and SockCleanup set those of the thread that calls them). The
// hook must not start another socket call.
namespace orv {

// Called with the context given to SockSetBlockingHook, so that it reaches
// what it serves (the run, its dialog) without a global.
using BlockingHook = bool (*)(void* context);

// Starts the layer for a run (the blocking hook is cleared); false on failure.
bool SockStartup();
// Ends the run's use of the layer; removes the blocking hook.
void SockCleanup();
// Installs the hook called between poll slices, with its context; returns the
// previous hook.
BlockingHook SockSetBlockingHook(BlockingHook hook, void* context = nullptr);
// True while a blocking call is waiting (only meaningful inside the hook).
bool SockIsBlocking();
// Makes the pending blocking call fail at once; closes nothing.
void SockCancelBlockingCall();
// True when the last blocking wait ended because SockCancelBlockingCall
// cancelled it.
bool SockLastWaitCancelled();
// Waits `milliseconds` in poll slices with the hook running between them, as
// a blocking call does (SockIsBlocking is true meanwhile): true when the time
// has passed, false when SockCancelBlockingCall ended the wait.
bool SockPause(int milliseconds);
// Idle time-out of every blocking call in milliseconds; 0 (the default) waits
// without limit.
void SockSetIdleTimeout(int milliseconds);
int SockIdleTimeout();

// The time-out T of one fetch in milliseconds; 0 (the default) none. The HTTP
// code turns it into a deadline: connecting and the whole reply header must
// end within T, then the body must bring kPaceBytes in every T.
inline constexpr long kPaceBytes = 1024;
void SockSetFetchTimeout(int milliseconds);
int SockFetchTimeout();
// Every blocking call fails once T has passed from now (nothing with T = 0).
void SockStartDeadline();
// Counts bytes received under the deadline; each kPaceBytes of them move it
// to T from now.
void SockNoteProgress(long bytes);
// Blocking calls wait without a deadline again.
void SockClearDeadline();
// True when an armed deadline has passed (a failed call timed out).
bool SockDeadlinePassed();

}  // namespace orv
