/*
 * Owns the one transport object that exists between start and stop, and calls the managed side
 * from the player loop. InitializeClass builds the object, starts the updater and then publishes
 * the object through SetINetwork; Cleanup undoes this and is also run at runtime shutdown. The
 * updater caches a script method, which is looked up again after a domain reload and dropped
 * before an unload.
 */
#include "Runtime/Networking/NetworkingV1/ZNETManager.h"
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Scripting/InternalCallRegistry.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

const char* const kZNetNameSpace = "KorviEngine.Networking";
const char* const kZNetAssemblyName = "KorviEngine.Networking.dll";
const char* const kZNetNotInitialized =
    "Before using the library you should call Init() and do not forget to call Shutdown() afterwards";

namespace
{
    ZNETManager* s_Instance = nullptr;
    bool s_UpdaterRunning = false;
    ScriptingMethodMono s_UpdateMethod;
}

namespace ZNET
{
    void ScriptingUpdater::Init()
    {
        if (s_UpdaterRunning)
            return;
        s_UpdaterRunning = true;
        // The reload callback covers only later reloads, so the domain that is already loaded
        // needs this direct lookup.
        Lookup();
        GlobalCallbacks::Get().scriptDomainReloaded.Register(&Lookup);
        GlobalCallbacks::Get().scriptDomainWillUnload.Register(&Clear);
        gPlayerLoopCallbacks.ZNETTransportUpdate27 = &Update;
    }

    void ScriptingUpdater::Cleanup()
    {
        if (!s_UpdaterRunning)
            return;
        s_UpdaterRunning = false;
        gPlayerLoopCallbacks.ZNETTransportUpdate27 = nullptr;
        GlobalCallbacks::Get().scriptDomainReloaded.Unregister(&Lookup);
        GlobalCallbacks::Get().scriptDomainWillUnload.Unregister(&Clear);
        Clear();
    }

    bool ScriptingUpdater::IsRunning() { return s_UpdaterRunning; }
    bool ScriptingUpdater::HasMethod() { return !s_UpdateMethod.IsNull(); }

    void ScriptingUpdater::Lookup()
    {
        // Games that ship no managed transport simply have no method.
        s_UpdateMethod = OptionalMethod(kZNetAssemblyName, kZNetNameSpace, "NetworkIdentity", "ZNetStaticUpdate");
    }

    void ScriptingUpdater::Clear() { s_UpdateMethod = ScriptingMethodMono::Null; }

    void ScriptingUpdater::Update()
    {
        // Null when the lookup found nothing, and also between a domain unload and the next
        // reload, while the loop slot still points here.
        if (s_UpdateMethod.IsNull())
            return;
        ScriptingInvocation invocation(s_UpdateMethod);
        invocation.Invoke();
    }
}

void ZNETManager::InitializeClass(const ZNETGlobalProfile* profile)
{
    // A running instance keeps the profile it was built with; a different one takes effect only
    // after Cleanup().
    if (s_Instance != nullptr)
        return;
    const ZNETGlobalProfile defaults;
    void* memory = KORVI_MALLOC_ALIGNED(kMemZnet, sizeof(ZNETManager), alignof(ZNETManager));
    s_Instance = new (memory) ZNETManager(profile != nullptr ? *profile : defaults);
    ZNET::ScriptingUpdater::Init();
    SetINetwork(s_Instance);
}

ZNETManager& ZNETManager::Get()
{
    if (s_Instance == nullptr)
        Scripting::RaiseNullException("%s", kZNetNotInitialized);
    return *s_Instance;
}

// Tests for the object alone, so it can return non-null while IsStarted() is false because the
// library is not initialized.
ZNETManager* ZNETManager::GetIfStarted() { return s_Instance; }

bool ZNETManager::IsStarted() { return s_Instance != nullptr && s_Instance->m_Library.IsInitialized(); }

void ZNETManager::Cleanup()
{
    if (s_Instance == nullptr)
        return;
    // Callers are cut off before the object dies: the loop slot first, then the published
    // interface, then s_Instance, so that Get() cannot hand out an object whose destructor is
    // running.
    ZNET::ScriptingUpdater::Cleanup();
    SetINetwork(nullptr);
    ZNETManager* instance = s_Instance;
    s_Instance = nullptr;
    // Placement new built the object in labelled memory, so the destructor is called by hand and
    // the block freed under the same label.
    instance->~ZNETManager();
    KORVI_FREE(kMemZnet, instance);
}

void ZNETManager::GetProfilerStats(NetworkOperationStats& stats)
{
    m_Library.GetOperationStats(stats.words, int(sizeof(stats.words) / sizeof(stats.words[0])));
}

void ZNETManager::GetProfilerStats(NetworkMessageStats& stats)
{
    m_Library.GetMessageStats(stats.words, int(sizeof(stats.words) / sizeof(stats.words[0])));
}

namespace
{
    void CleanupZNETAtShutdown(void*) { ZNETManager::Cleanup(); }
    void RegisterZNETClasses(ClassRegistrationContext&) {}
    void InitializeZNETModule() {}
    void CleanupZNETModule() {}
}

// Generated from the transport's binding table (ZNETBindings.table): the
// calls of KorviEngine.Networking.dll.
void ExportZNETworkingBindings();

// No start function is given, since the object is created only by InitializeClass; the cleanup
// does nothing if the transport was already stopped.
static RegisterRuntimeInitializeAndCleanup s_ZNETCleanup(nullptr, &CleanupZNETAtShutdown);

void RegisterModule_ZNET()
{
    ModuleManager& manager = ModuleManager::Get();
    // The transport's calls are declared by its own assembly, not the engine's.
    RegisterSeparateAssemblyNamespace("KorviEngine.Networking.");
    manager.AddClassRegistration(&RegisterZNETClasses);
    manager.m_ExportCallbacks.Register(&ExportZNETworkingBindings);
    manager.m_InitializeCallbacks.Register(&InitializeZNETModule);
    manager.m_CleanupCallbacks.Register(&CleanupZNETModule);
}
