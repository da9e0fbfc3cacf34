#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "cmake/TestRuntime.h"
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

int RunCurrentTestBeforeRuntime()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        setenv(kBeforeRuntimeVariable, "1", 1);
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv)
{
    if (!TestRunsBeforeRuntime())
        RuntimeInitialize();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
