#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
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
    g_RuntimeInitialized = true;
    MemoryManager::StaticInitialize();
    // Native calls of the script API test this thread's flag word.
    ThreadAndSerializationSafeCheckInitFromMainThread();
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
}

void RuntimeCleanup()
{
    if (!g_RuntimeInitialized)
        return;
    g_RuntimeInitialized = false;
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    GetMemoryManager().FrameMaintenance(true);
    ReleaseLogHandlers();
    MemoryManager::StaticDestroy();
}

bool IsRuntimeInitialized()
{
    return g_RuntimeInitialized;
}
