#pragma once
// Shared by the fuzz targets: the engine's runtime is started once, as the
// player starts it (so the memory manager's real allocators serve the reads,
// and the address sanitizer sees their blocks), and log output is dropped
// (the readers report every damaged input, which is the point of the
// exercise). Every target calls FuzzQuietLog() first.
#include <cstdarg>
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Utilities/LogAssert.h"

inline bool FuzzDropLog(LogType, const char*, va_list) { return false; }
inline void FuzzQuietLog()
{
    static bool s_Done = false;
    if (!s_Done)
    {
        RuntimeInitialize();
        SetLogEntryHandler(FuzzDropLog);
        s_Done = true;
    }
}
