#pragma once
// An asymmetric fence for a pair of threads where one side is hot and the
// other rare: the hot side uses plain (release/acquire) stores and loads, and
// the rare side issues a fence that every running thread of the process
// passes before it returns. Together they order the hot side's store before
// its later load as a full fence on both sides would.

// True when the system offers process-wide fences; registers for them on
// the first call. Where it answers false, both sides must fence themselves.
bool ProcessWideFenceAvailable();

// Every running thread of the process passes a full fence before this
// returns (the calling thread's own full fence where the system has none).
void ProcessWideFence();
