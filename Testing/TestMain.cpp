#include <gtest/gtest.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>
#include "Testing/TestRuntime.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Misc/RuntimeInitialize.h"

// One main for every test executable: tests run with the engine's runtime
// started, as the player runs its code. The runtime is not cleaned up at the
// end: the process ends with it, as a host process would.
namespace
{
    const char* const kBeforeRuntimeVariable = "KORVI_TEST_BEFORE_RUNTIME";
}

bool TestRunsBeforeRuntime()
{
    return getenv(kBeforeRuntimeVariable) != nullptr;
}

int RunCurrentTestInFreshProcess(const char* variable, const char* value)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return -1;

    std::vector<std::string> words;
#if defined(KORVI_TEST_EMULATOR)
    const char* emulator = KORVI_TEST_EMULATOR;
#else
    const char* emulator = nullptr;
#endif
    if (emulator != nullptr)
    {
        std::istringstream parts(emulator);
        for (std::string word; parts >> word;)
            words.push_back(word);
    }
    words.push_back(self);
    words.push_back(filter);
    std::vector<char*> arguments;
    for (std::string& word : words)
        arguments.push_back(&word[0]);
    arguments.push_back(nullptr);

    fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        setenv(variable, value, 1);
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
    if (!TestRunsBeforeRuntime())
        RuntimeInitialize();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
