#pragma once
// A coroutine's wait on an asynchronous operation, kept apart from the
// delayed-call code (the two headers name their call results alike).
class AsyncOperation;
class Coroutine;

// Installs the coroutine as the operation's one waiter and holds the
// operation. False when the coroutine must continue next frame instead: no
// operation, an operation already done, or one another coroutine already
// waits on (logged).
bool CoroutineWaitForAsyncOperation(Coroutine& coroutine, AsyncOperation* operation);
// Clears the coroutine's waiter slot on its operation and lets go of it.
void CoroutineReleaseAsyncOperation(Coroutine& coroutine);
