/*
 * Keeps the program's arguments and answers questions about switches and their values. SetupArgv
 * stores the list; until then the count is 0 and lookups find nothing. Lookups scan the list anew
 * on each call, while the batch, automated and unit test flags are worked out in SetupArgv and
 * stay as they are until it runs again or SetIsBatchmode is called. The relaunch list and the copy
 * buffer are independent of SetupArgv.
 */
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    int s_Argc = 0;
    // The caller's array is not copied, so it has to outlive its use here, as do its texts.
    const char** s_Argv = nullptr;
    bool s_IsBatchmode = false;
    bool s_IsAutomated = false;
    bool s_IsRunningUnitTests = false;
    std::vector<std::string> s_RelaunchArguments;
    std::string s_CopyBuffer;

    // Skips exactly one dash, so "--batchmode" does not match "batchmode".
    bool IsSwitch(const char* argument, const std::string& name)
    {
        return argument[0] == '-' && StrICmp(argument + 1, name.c_str()) == 0;
    }

    // "-" alone is a value, not a switch.
    bool StartsSwitch(const char* argument)
    {
        return argument[0] == '-' && argument[1] != '\0';
    }
}

void SetupArgv(int argc, const char** argv)
{
    s_Argc = argc;
    s_Argv = argv;
    // HasARGV reads the stored list, so the flags must come after the two assignments above.
    s_IsBatchmode = HasARGV("batchmode");
    s_IsAutomated = HasARGV("automated");
    s_IsRunningUnitTests = HasARGV("runNativeTests");
    if (HasARGV("stackTraceLogType"))
    {
        // The value is compared with its letter case, unlike the switch name; an unknown value
        // changes nothing.
        std::string type = GetFirstValueForARGV("stackTraceLogType");
        if (type == "None")
            SetStackTraceLogType(kStackTraceLogNone);
        else if (type == "ScriptOnly")
            SetStackTraceLogType(kStackTraceLogScriptOnly);
        else if (type == "Full")
            SetStackTraceLogType(kStackTraceLogFull);
    }
}

int GetArgc() { return s_Argc; }
const char** GetArgv() { return s_Argv; }

std::vector<std::string> GetAllArguments()
{
    std::vector<std::string> arguments;
    for (int i = 1; i < s_Argc; i++)
        arguments.push_back(s_Argv[i]);
    return arguments;
}

bool HasARGV(const std::string& name)
{
    for (int i = 0; i < s_Argc; i++)
        if (IsSwitch(s_Argv[i], name))
            return true;
    return false;
}

std::vector<std::string> GetValuesForARGV(const std::string& name)
{
    std::vector<std::string> values;
    bool found = false;
    for (int i = 0; i < s_Argc; i++)
    {
        if (found)
        {
            // A value such as "-5" also counts as a switch and ends the list, as does a repeat of
            // the same switch.
            if (StartsSwitch(s_Argv[i]))
                break;
            values.push_back(s_Argv[i]);
        }
        else if (IsSwitch(s_Argv[i], name))
            found = true;
    }
    return values;
}

std::string GetFirstValueForARGV(const std::string& name)
{
    std::vector<std::string> values = GetValuesForARGV(name);
    return values.empty() ? std::string() : values[0];
}

void PrintARGV()
{
    for (int i = 0; i < s_Argc; i++)
    {
        // The test looks at the argument before, so the switch itself is still printed.
        if (i > 0 && StrICmp(s_Argv[i - 1], "-password") == 0)
            printf_console("(hidden)\n");
        else
            printf_console("%s\n", s_Argv[i]);
    }
}

bool IsBatchmode() { return s_IsBatchmode; }
void SetIsBatchmode(bool batchmode) { s_IsBatchmode = batchmode; }
bool IsHumanControllingUs() { return !s_IsBatchmode && !s_IsAutomated; }
bool IsRunningUnitTests() { return s_IsRunningUnitTests; }

std::vector<std::string> GetRelaunchApplicationArguments() { return s_RelaunchArguments; }
void SetRelaunchApplicationArguments(const std::vector<std::string>& arguments) { s_RelaunchArguments = arguments; }

std::string GetCopyBuffer() { return s_CopyBuffer; }
void SetCopyBuffer(const std::string& text) { s_CopyBuffer = text; }
