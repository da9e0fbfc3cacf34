#pragma once
// What the shared test main offers the tests.

// True in a test process started by RunCurrentTestBeforeRuntime: the engine's
// runtime start-up has not run there.
bool TestRunsBeforeRuntime();

// Runs the current test again in a child process in which the runtime was not
// started; returns the child's exit status (0 when the test passed there).
int RunCurrentTestBeforeRuntime();
