#pragma once
// Blocks handed out by the engine's memory manager between Start and Stop,
// seen through its allocation log (every block is logged while logging is
// on). Main thread only; the log handler is replaced while counting.
#include <cstdarg>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace engine_allocation_count
{
inline size_t& Counted()
{
    static size_t s_Count = 0;
    return s_Count;
}
inline bool CountEngineAllocation(LogType, const char* format, va_list)
{
    // The allocation line prints the size unsigned; the release line signed.
    if (std::strstr(format, "%11zu") != nullptr)
        Counted()++;
    return false;
}
}  // namespace engine_allocation_count

struct EngineAllocationCount
{
    void Start()
    {
        engine_allocation_count::Counted() = 0;
        SetLogEntryHandler(&engine_allocation_count::CountEngineAllocation);
        GetMemoryManager().StartLoggingAllocations(0);
    }
    // The blocks handed out since Start.
    size_t Stop()
    {
        GetMemoryManager().StopLoggingAllocations();
        SetLogEntryHandler(nullptr);
        return engine_allocation_count::Counted();
    }
};
