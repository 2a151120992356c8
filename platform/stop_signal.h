#pragma once
// The stop signals (SIGINT, SIGTERM, SIGHUP) of a program that runs an event
// loop: the handler only writes the signal's number into a pipe, and the loop
// watches the pipe's read end and stops the program in its own time. A second
// stop signal ends the program at once, and so does the first one when the
// program has not gone a few seconds later (a loop that no longer turns).

namespace orv {

// Installs the handlers (a signal that is ignored, SIGHUP under nohup, stays
// ignored). Returns the pipe's read end (non-blocking), or -1 when the pipe
// could not be made (the signals then keep their old handling).
// `grace_seconds` > 0: how long the program has to quit after the first one.
int InstallStopSignalPipe(int grace_seconds);
// Restores the old handling and closes the pipe.
void RemoveStopSignalPipe();
// The first stop signal waiting in the pipe (the pipe is drained); 0 when none.
int TakeStopSignal();

}  // namespace orv
