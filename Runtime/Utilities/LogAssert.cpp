// Interim log path: prints to standard output; the full log path replaces it.
#include "Runtime/Utilities/LogAssert.h"

void printf_consolev(LogType, const char* format, va_list args)
{
    vfprintf(stdout, format, args);
    fflush(stdout);
}

void printf_console(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printf_consolev(LogType_Debug, format, args);
    va_end(args);
}

void DebugStringToFile(const char* message, int errorNum, const char* file, int line, int mode, int, int, LogCallback)
{
    if (mode & (kLog | kScriptingLog))
        printf_console("%s\n", message);
    else if (errorNum != 0)
        printf_console("%s \n(Error: %i Filename: %s Line: %i)\n\n", message, errorNum, file, line);
    else
        printf_console("%s \n(Filename: %s Line: %i)\n\n", message, file, line);
}
