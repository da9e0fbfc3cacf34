#pragma once
// Fatal signals on engine threads. The managed runtime installs its own
// handlers for crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT); on a
// thread it does not own (the loading thread, the audio device's thread)
// its handler fails its own check and ends the process with status 0, so a
// crashed player would look like a normal end. The player's handlers stand
// ahead of the runtime's: on a thread the runtime owns they pass the signal
// on to it (managed exceptions, its crash report); on any other thread (or
// a signal the runtime has no handler for) they
// write one line naming the signal and the thread to the standard error and
// end the process with the signal's failure status, giving the handler that
// was there before the runtime (a sanitizer's report) its turn first.
//
// Both calls are for the runtime's start-up on the main thread: the first
// before the runtime installs its handlers, the second right after.

// Keeps the actions in place before the runtime starts.
void RememberFatalSignalActionsBeforeRuntime();
// Installs the player's handlers ahead of the runtime's (kept for chaining).
void ChainFatalSignalHandlersAheadOfRuntime();
// The line written for a fatal signal on a thread the runtime does not own,
// without its newline, into out (size bytes, always terminated); for tests.
void FormatFatalSignalLine(int signalNumber, const char* threadName, char* out, unsigned size);
