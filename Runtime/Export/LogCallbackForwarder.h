#pragma once
// The engine's link from its log to the script log handlers: while defined,
// every log entry reaches Application.CallLogCallback(message, stack trace,
// log type, on main thread) of the engine assembly.
//
// Managed code runs on the main thread only: an entry logged on any other
// thread (the render, loading or download threads, which are not attached
// to the runtime) is copied into a queue and delivered on the main thread,
// in logging order, before the next entry the main thread logs and at the
// latest by the player loop's main-thread jobs. A handler that logs does not
// reach the handlers again (a per-thread guard), and nothing is invoked
// before a script domain exists. Exceptions of the handlers are ignored.
//
// Threads: SetLogCallbackDefined on the main thread; the forwarder on any.

// True adds the forwarder to the global log-message callbacks unless it is
// there already; false removes it and drops what is still queued.
void SetLogCallbackDefined(bool defined);
bool IsLogCallbackDefined();
// Delivers the queued entries now (main thread; nothing elsewhere).
void DeliverQueuedLogMessages();
