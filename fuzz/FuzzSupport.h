#pragma once
// Shared by the fuzz targets: log output is dropped (the readers report
// every damaged input, which is the point of the exercise).
#include <cstdarg>
#include "Runtime/Utilities/LogAssert.h"

inline bool FuzzDropLog(LogType, const char*, va_list) { return false; }
inline void FuzzQuietLog()
{
    static bool s_Done = false;
    if (!s_Done)
    {
        SetLogEntryHandler(FuzzDropLog);
        s_Done = true;
    }
}
