/*
 * Brings up the allocators and the registered start-up work, and takes them down in the opposite
 * order, with one flag deciding whether either call has anything to do.
 */
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    bool g_RuntimeInitialized = false;
}

void RuntimeInitialize()
{
    if (g_RuntimeInitialized)
        return;
    Thread::SetMainThreadID();
    // Set before the registry runs, so an initializer that asks IsRuntimeInitialized already gets
    // true.
    g_RuntimeInitialized = true;
    MemoryManager::StaticInitialize();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
}

void RuntimeCleanup()
{
    if (!g_RuntimeInitialized)
        return;
    g_RuntimeInitialized = false;
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    GetMemoryManager().FrameMaintenance(true);
    if (MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::s_MemoryProfiler->ReportAllocatedMemory();
    ReleaseLogHandlers();
    MemoryManager::StaticDestroy();
}

bool IsRuntimeInitialized()
{
    return g_RuntimeInitialized;
}
