// A fatal signal on a thread the managed runtime does not own, in a child
// process of this test program with the runtime started as the player
// starts it: the child writes the line naming the signal and the thread and
// ends with a failure status (by the signal, or the sanitizer's status when
// a sanitizer reports first), where the runtime's own handler would end it
// with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Testing/ShellCommand.h"
#include "Testing/TestRuntime.h"

namespace
{
    const char* const kCrashChildVariable = "KORVI_FATAL_SIGNAL_CHILD";

    ShellCommandRun RunThisTestAsChild(const char* how)
    {
        const std::string self = CurrentTestShellCommand();
        if (self.empty())
            return ShellCommandRun();
        return RunShellCommand(std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_SHARD_STATUS_FILE -u KORVI_TEST_OUTPUT ") +
                               kCrashChildVariable + "=" + how + " " + self);
    }

    void CrashOnAnEngineThread(const std::string& how)
    {
        std::thread engineThread([how] {
            pthread_setname_np(pthread_self(), "KorviCrashTest");
            if (how == "abort")
                abort();
            raise(SIGSEGV);
        });
        engineThread.join();
    }
}

TEST(MonoFatalSignal, ACrashOnAThreadTheRuntimeDoesNotOwnIsReportedAndEndsWithAFailureStatus)
{
    if (const char* how = getenv(kCrashChildVariable))
    {
        ASSERT_NE(nullptr, &MonoTest::Manager()) << "the runtime is started";
        CrashOnAnEngineThread(how);
        FAIL() << "the process went on after the crash";
        return;
    }
    struct Case
    {
        const char* how;
        const char* line;
    };
    const Case cases[] = {
        {"abort", "Fatal signal 6 (SIGABRT) on thread 'KorviCrashTest': the player ends with a failure status\n"},
        {"segv", "Fatal signal 11 (SIGSEGV) on thread 'KorviCrashTest': the player ends with a failure status\n"},
    };
    for (const Case& c : cases)
    {
        const ShellCommandRun run = RunThisTestAsChild(c.how);
        EXPECT_NE(0, run.status) << c.how << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.line)) << c.how << "\n" << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("[  PASSED  ]")) << c.how << "\n" << run.output;
    }
}
