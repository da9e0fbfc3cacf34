#pragma once
// What the shared test main offers the tests.
#include <string>

// True in a test process started by RunCurrentTestBeforeRuntime: the engine's
// runtime start-up has not run there.
bool TestRunsBeforeRuntime();

// Runs the current test again in a fresh process of this test program with the
// environment variable set; returns the child's exit status (0 when the test
// passed there). Cross-built tests re-run through the build's emulator.
int RunCurrentTestInFreshProcess(const char* variable, const char* value);

// The same in a process in which the runtime was not started.
int RunCurrentTestBeforeRuntime();

// A shell command that runs the current test alone in this program (through
// the build's emulator in a cross build), each word quoted; empty when the
// program's own path cannot be read.
std::string CurrentTestShellCommand();
