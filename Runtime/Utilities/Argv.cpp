#include "Runtime/Utilities/Argv.h"

namespace
{
    int s_Argc = 0;
    const char** s_Argv = nullptr;
}

void SetupArgv(int argc, const char** argv)
{
    s_Argc = argc;
    s_Argv = argv;
}

int GetArgc() { return s_Argc; }
const char** GetArgv() { return s_Argv; }

bool HasARGV(const std::string& name)
{
    for (int i = 0; i < s_Argc; i++)
        if (s_Argv[i][0] == '-' && name == s_Argv[i] + 1)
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
            if (s_Argv[i][0] == '-')
                break;
            values.push_back(s_Argv[i]);
        }
        else if (s_Argv[i][0] == '-' && name == s_Argv[i] + 1)
            found = true;
    }
    return values;
}

std::string GetFirstValueForARGV(const std::string& name)
{
    std::vector<std::string> values = GetValuesForARGV(name);
    return values.empty() ? std::string() : values[0];
}
