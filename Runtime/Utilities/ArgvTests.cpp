/*
 * Checks switch lookup, value lists, the derived flags, console printing and the stack trace
 * option by handing small argument lists to SetupArgv. The state under test is global, so the
 * fixture resets the argument list and batch mode after each test, and a test that changes
 * anything else restores it itself.
 */
#include <gtest/gtest.h>
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    class ArgvFixture : public testing::Test
    {
    protected:
        // The lists are local arrays of the tests, so the stored pointer must be dropped before
        // the next test. The empty list also clears the derived flags.
        void TearDown() override { SetupArgv(0, nullptr); SetIsBatchmode(false); }
    };
}

TEST_F(ArgvFixture, EmptyListKeepsDefaults)
{
    SetupArgv(0, nullptr);
    EXPECT_FALSE(HasARGV("force-gles20"));
    EXPECT_TRUE(GetValuesForARGV("force-gles20").empty());
    EXPECT_EQ("", GetFirstValueForARGV("x"));
    EXPECT_TRUE(GetAllArguments().empty());
    EXPECT_FALSE(IsBatchmode());
    EXPECT_TRUE(IsHumanControllingUs());
}

TEST_F(ArgvFixture, SwitchesIgnoreLetterCaseAndValuesStopAtNextSwitch)
{
    const char* argv[] = {"player", "-BatchMode", "-files", "a", "-", "b", "-next", "c", "-automated"};
    SetupArgv(9, argv);
    EXPECT_TRUE(HasARGV("batchmode"));
    EXPECT_TRUE(IsBatchmode());
    EXPECT_FALSE(IsHumanControllingUs());
    EXPECT_FALSE(IsRunningUnitTests());
    EXPECT_FALSE(HasARGV("a"));   // values are not switches

    // Collecting starts after "-files", takes "a", "-" and "b", and stops at "-next", so "c" is
    // not included.
    std::vector<std::string> values = GetValuesForARGV("FILES");
    ASSERT_EQ(3u, values.size());
    EXPECT_EQ("a", values[0]);
    EXPECT_EQ("-", values[1]);
    EXPECT_EQ("b", values[2]);
    EXPECT_EQ("c", GetFirstValueForARGV("next"));
    // Nine arguments less the program name.
    EXPECT_EQ(8u, GetAllArguments().size());
    EXPECT_EQ("-BatchMode", GetAllArguments()[0]);
}

TEST_F(ArgvFixture, PrintHidesPassword)
{
    const char* argv[] = {"player", "-password", "secret", "-x"};
    SetupArgv(4, argv);
    testing::internal::CaptureStdout();
    PrintARGV();
    EXPECT_EQ("player\n-password\n(hidden)\n-x\n", testing::internal::GetCapturedStdout());
}

TEST_F(ArgvFixture, RelaunchListAndCopyBuffer)
{
    SetRelaunchApplicationArguments({"-a", "b"});
    EXPECT_EQ(2u, GetRelaunchApplicationArguments().size());
    SetCopyBuffer("copied");
    EXPECT_EQ("copied", GetCopyBuffer());
    // The fixture does not reset these two, so the test empties them itself.
    SetRelaunchApplicationArguments({});
    SetCopyBuffer("");
}

TEST_F(ArgvFixture, StackTraceLogTypeSetsEveryLogType)
{
    const char* none[] = {"player", "-stackTraceLogType", "None"};
    SetupArgv(3, none);
    for (int type = 0; type < LogType_NumLevels; type++)
        EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(static_cast<LogType>(type)));
    // "Loud" is no known value, so the None set by the step before must remain.
    const char* bogus[] = {"player", "-stackTraceLogType", "Loud"};
    SetupArgv(3, bogus);
    EXPECT_EQ(kStackTraceLogNone, GetStackTraceLogType(LogType_Error));
    // The switch name is in lower case here and must still be found.
    const char* script[] = {"player", "-stacktracelogtype", "ScriptOnly"};
    SetupArgv(3, script);
    EXPECT_EQ(kStackTraceLogScriptOnly, GetStackTraceLogType(LogType_Log));
    // Restore the start-up table.
    for (int type = 0; type < LogType_NumLevels; type++)
        SetStackTraceLogType(static_cast<LogType>(type), type == LogType_Log ? kStackTraceLogNone : kStackTraceLogScriptOnly);
}
