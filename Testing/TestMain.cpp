#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include "Testing/TestRuntime.h"
#include "Runtime/Utilities/SanitizerBuild.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Misc/RuntimeInitialize.h"

// One main for every test executable: tests run with the engine's runtime
// started, as the player runs its code. The runtime is not cleaned up at the
// end: the process ends with it, as a host process would.
//
// ctest runs each program as a few shards of many tests each
// (cmake/KorviTestShards.cmake) with KORVI_TEST_OUTPUT=failures: then each
// test's output (its log, the engine's console, failure messages) is kept
// aside while it runs and printed only when it fails, so a failing shard
// shows the failing test's own log under its name. A test killed by a
// sanitizer report or a fatal signal prints its kept output and its name
// before the process ends; a hung one is the last "[ RUN      ]" line.
namespace
{
    const char* const kBeforeRuntimeVariable = "KORVI_TEST_BEFORE_RUNTIME";
    const char* const kOutputVariable = "KORVI_TEST_OUTPUT";

#if defined(KORVI_ADDRESS_SANITIZER) || defined(KORVI_THREAD_SANITIZER)
#define KORVI_TEST_HAS_SANITIZER 1
#endif
#if defined(KORVI_THREAD_SANITIZER)
#define KORVI_TEST_THREAD_SANITIZER 1
#endif

    // Written by the listener, read by the fatal paths (async-signal-safe:
    // plain buffers and file descriptors only).
    char s_CurrentTest[1024];
    int s_KeptOutput = -1;     // the current test's output, while kept aside
    int s_RealStdout = -1;
    int s_RealStderr = -1;
    std::atomic<bool> s_FatalReported{false};
    pid_t s_TestProgramProcess = 0;  // not a death test's forked child

    void WriteAll(int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const ssize_t written = write(fd, data, size);
            if (written <= 0)
                return;
            data += written;
            size -= static_cast<size_t>(written);
        }
    }

    void WriteText(int fd, const char* text) { WriteAll(fd, text, strlen(text)); }

    // Copies what the current test printed so far to the real output.
    void ReplayKeptOutput(int fd)
    {
        if (s_KeptOutput < 0)
            return;
        char buffer[8192];
        off_t offset = 0;
        for (;;)
        {
            const ssize_t got = pread(s_KeptOutput, buffer, sizeof(buffer), offset);
            if (got <= 0)
                break;
            WriteAll(fd, buffer, static_cast<size_t>(got));
            offset += got;
        }
    }

    // The process ends inside a test: show what it printed and name it.
    void ReportFatalEnd(const char* how)
    {
        // A death test's child is meant to die; its parent judges it.
        if (getpid() != s_TestProgramProcess || s_FatalReported.exchange(true) || s_CurrentTest[0] == '\0')
            return;
        const int out = s_RealStderr >= 0 ? s_RealStderr : 2;
        ReplayKeptOutput(out);
        WriteText(out, "[  FAILED  ] ");
        WriteText(out, s_CurrentTest);
        WriteText(out, " (");
        WriteText(out, how);
        WriteText(out, ")\n");
    }

    void OnFatalSignal(int signal)
    {
        const char* how = signal == SIGABRT ? "the process aborted"
            : signal == SIGSEGV ? "the process crashed: SIGSEGV"
            : signal == SIGBUS ? "the process crashed: SIGBUS"
            : signal == SIGFPE ? "the process crashed: SIGFPE"
            : signal == SIGILL ? "the process crashed: SIGILL"
            : "the process was terminated";
        ReportFatalEnd(how);
        ::signal(signal, SIG_DFL);
        raise(signal);
    }

#if defined(KORVI_TEST_THREAD_SANITIZER)
    extern "C" void __tsan_ignore_thread_begin();
#endif

    [[maybe_unused]] void OnSanitizerDeath()
    {
#if defined(KORVI_TEST_THREAD_SANITIZER)
        // The race detector calls this while it holds its report lock; a
        // second report from what follows (the racing thread is still
        // running) would wait on that lock for ever and the shard would
        // hang instead of naming the test.
        __tsan_ignore_thread_begin();
#endif
        ReportFatalEnd("ended by a sanitizer report");
    }

    // Keeps each test's output aside and prints it only when the test fails;
    // the framework's own lines go to the real output as usual.
    class KeepOutputUnlessFailed : public testing::TestEventListener
    {
    public:
        explicit KeepOutputUnlessFailed(testing::TestEventListener* printer) : m_Printer(printer) {}
        ~KeepOutputUnlessFailed() override { delete m_Printer; }

        void OnTestProgramStart(const testing::UnitTest& test) override { m_Printer->OnTestProgramStart(test); }
        void OnTestIterationStart(const testing::UnitTest& test, int iteration) override { m_Printer->OnTestIterationStart(test, iteration); }
        void OnEnvironmentsSetUpStart(const testing::UnitTest& test) override { m_Printer->OnEnvironmentsSetUpStart(test); }
        void OnEnvironmentsSetUpEnd(const testing::UnitTest& test) override { m_Printer->OnEnvironmentsSetUpEnd(test); }
        void OnTestSuiteStart(const testing::TestSuite& suite) override { m_Printer->OnTestSuiteStart(suite); }
        void OnTestStart(const testing::TestInfo& info) override
        {
            m_Printer->OnTestStart(info);
            snprintf(s_CurrentTest, sizeof(s_CurrentTest), "%s.%s", info.test_suite_name(), info.name());
            Keep();
        }
        void OnTestPartResult(const testing::TestPartResult& result) override { m_Printer->OnTestPartResult(result); }
        void OnTestEnd(const testing::TestInfo& info) override
        {
            Release(info.result()->Failed());
            s_CurrentTest[0] = '\0';
            m_Printer->OnTestEnd(info);
        }
        void OnTestSuiteEnd(const testing::TestSuite& suite) override { m_Printer->OnTestSuiteEnd(suite); }
        void OnEnvironmentsTearDownStart(const testing::UnitTest& test) override { m_Printer->OnEnvironmentsTearDownStart(test); }
        void OnEnvironmentsTearDownEnd(const testing::UnitTest& test) override { m_Printer->OnEnvironmentsTearDownEnd(test); }
        void OnTestIterationEnd(const testing::UnitTest& test, int iteration) override { m_Printer->OnTestIterationEnd(test, iteration); }
        void OnTestProgramEnd(const testing::UnitTest& test) override { m_Printer->OnTestProgramEnd(test); }

    private:
        void Keep()
        {
            fflush(stdout);
            fflush(stderr);
            char path[] = "/tmp/korvi-test-output-XXXXXX";
            const int file = mkstemp(path);
            if (file < 0)
                return;
            unlink(path);
            s_KeptOutput = file;
            dup2(file, 1);
            dup2(file, 2);
        }
        void Release(bool failed)
        {
            if (s_KeptOutput < 0)
                return;
            fflush(stdout);
            fflush(stderr);
            dup2(s_RealStdout, 1);
            dup2(s_RealStderr, 2);
            if (failed)
                ReplayKeptOutput(1);
            const int file = s_KeptOutput;
            s_KeptOutput = -1;
            close(file);
        }

        testing::TestEventListener* m_Printer;
    };

    bool HasArgument(int argc, char** argv, const char* prefix)
    {
        for (int i = 1; i < argc; i++)
            if (strncmp(argv[i], prefix, strlen(prefix)) == 0)
                return true;
        return false;
    }

    void NameTheTestAtFatalEnds()
    {
        for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM})
        {
            struct sigaction current = {};
            sigaction(signal, nullptr, &current);
            // A sanitizer's own handler reports first and then ends the
            // process through the death callback below.
            if (current.sa_handler != SIG_DFL)
                continue;
            ::signal(signal, OnFatalSignal);
        }
    }
}

#if defined(KORVI_TEST_HAS_SANITIZER)
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

bool TestRunsBeforeRuntime()
{
    return getenv(kBeforeRuntimeVariable) != nullptr;
}

namespace
{
    // The words that run the current test alone in this program: the
    // emulator's first in a cross build. Empty when the program's own path
    // cannot be read.
    std::vector<std::string> CurrentTestWords()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
            return {};
        std::vector<std::string> words;
#if defined(KORVI_TEST_EMULATOR)
        std::istringstream parts(KORVI_TEST_EMULATOR);
        for (std::string word; parts >> word;)
            words.push_back(word);
#endif
        words.push_back(self);
        words.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
        return words;
    }
}

std::string CurrentTestShellCommand()
{
    std::string command;
    for (const std::string& word : CurrentTestWords())
        command += (command.empty() ? "'" : " '") + word + "'";
    return command;
}

int RunCurrentTestInFreshProcess(const char* variable, const char* value)
{
    std::vector<std::string> words = CurrentTestWords();
    if (words.empty())
        return -1;
    std::vector<char*> arguments;
    for (std::string& word : words)
        arguments.push_back(&word[0]);
    arguments.push_back(nullptr);

    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0)
    {
        setenv(variable, value, 1);
        // The child runs this one test whatever slice of the program its
        // parent runs (a shard would filter it out and pass with no test).
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        unsetenv("GTEST_SHARD_STATUS_FILE");
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunCurrentTestBeforeRuntime()
{
    return RunCurrentTestInFreshProcess(kBeforeRuntimeVariable, "1");
}

int main(int argc, char** argv)
{
    BaseAllocator::s_ReportLiveBlocksOnDestroy = true;
    s_TestProgramProcess = getpid();
    // Listing the tests (ctest does, to register them) needs only the static
    // registration, not the engine.
    const bool listing = HasArgument(argc, argv, "--gtest_list_tests");
    // A death test's child process reports to its parent through the
    // framework; it keeps its output as it is.
    const bool deathTestChild = HasArgument(argc, argv, "--gtest_internal_run_death_test");
    if (!TestRunsBeforeRuntime() && !listing)
        RuntimeInitialize();
    testing::InitGoogleTest(&argc, argv);

    const char* output = getenv(kOutputVariable);
    if (!listing && !deathTestChild && output != nullptr && strcmp(output, "failures") == 0)
    {
        s_RealStdout = dup(1);
        s_RealStderr = dup(2);
        if (s_RealStdout >= 0 && s_RealStderr >= 0)
        {
            // Line by line into the kept output, so that a test that dies
            // still shows what it printed before, in order.
            setvbuf(stdout, nullptr, _IOLBF, 0);
            fcntl(s_RealStdout, F_SETFD, FD_CLOEXEC);
            fcntl(s_RealStderr, F_SETFD, FD_CLOEXEC);
            testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
            testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
            listeners.Append(new KeepOutputUnlessFailed(printer));
        }
    }
    if (!listing && !deathTestChild)
    {
#if defined(KORVI_TEST_HAS_SANITIZER)
        __sanitizer_set_death_callback(OnSanitizerDeath);
#endif
        NameTheTestAtFatalEnds();
    }
    return RUN_ALL_TESTS();
}
