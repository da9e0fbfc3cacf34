#pragma once

// Start-up and shutdown of the engine's foundation. RuntimeInitialize runs on
// the main thread before any other engine work: it records the main thread,
// makes the real allocators and runs the start-up registry. RuntimeCleanup
// runs the cleanup registry in reverse and releases the memory manager last.
// Each is a no-op when the runtime already is in the state it makes.
void RuntimeInitialize();
void RuntimeCleanup();
bool IsRuntimeInitialized();
