#include "Runtime/Scripting/CoreScriptingClasses.h"
#include <atomic>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace
{
    const size_t kCoreScriptingClassesAlignment = 16;

    // Written on the main thread only; other threads read it while no reload
    // can happen, so release/acquire is all the ordering they need.
    std::atomic<CoreScriptingClasses*> s_CoreScriptingClasses{nullptr};
    bool s_ModulePairRegistered = false;

    // Before the engine assembly is loaded nothing can be found: a fill then
    // would report every required row as missing and keep nulls until the
    // next domain load. Callers get an empty record instead.
    const CoreScriptingClasses s_NoCoreScriptingClasses = {};

    bool EngineAssemblyLoaded()
    {
        MonoManager* manager = GetMonoManagerPtr();
        return manager != nullptr && manager->GetEngineImage() != nullptr;
    }

    ScriptingClassPtr LookUpType(bool required, const char* nameSpace, const char* className)
    {
        return required ? RequireType(kEngineAssemblyName, nameSpace, className) : OptionalType(kEngineAssemblyName, nameSpace, className);
    }

    ScriptingMethodMono LookUpMethod(bool required, const char* nameSpace, const char* className, const char* methodName)
    {
        return required ? RequireMethod(kEngineAssemblyName, nameSpace, className, methodName)
                        : OptionalMethod(kEngineAssemblyName, nameSpace, className, methodName);
    }

    // The kinds of the rows.
    const bool kRequireRow = true;
    const bool kOptionalRow = false;
}

void FillCoreScriptingClasses()
{
    // A fill without a clear in between (a second manager's reload) must not
    // strand the record it replaces.
    ClearCoreScriptingClasses();
    void* memory = KORVI_MALLOC_ALIGNED(kMemScriptManager, sizeof(CoreScriptingClasses), kCoreScriptingClassesAlignment);
    CoreScriptingClasses* table = new (memory) CoreScriptingClasses();
    s_CoreScriptingClasses.store(table, std::memory_order_release);

#define CORE_SCRIPTING_CLASS(field, kind, nameSpace, className) table->field = LookUpType(k##kind##Row, nameSpace, className);
#define CORE_SCRIPTING_METHOD(field, kind, nameSpace, className, methodName) table->field = LookUpMethod(k##kind##Row, nameSpace, className, methodName);
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/CoreScriptingClasses.def"
#undef CORE_SCRIPTING_CLASS
#undef CORE_SCRIPTING_METHOD
}

void ClearCoreScriptingClasses()
{
    CoreScriptingClasses* table = s_CoreScriptingClasses.exchange(nullptr, std::memory_order_acq_rel);
    if (table == nullptr)
        return;
    table->~CoreScriptingClasses();
    KORVI_FREE(kMemScriptManager, table);
}

const CoreScriptingClasses* GetCoreScriptingClassesPtr()
{
    CoreScriptingClasses* table = s_CoreScriptingClasses.load(std::memory_order_acquire);
    if (table != nullptr)
        return table;
    if (!EngineAssemblyLoaded())
        return &s_NoCoreScriptingClasses;
    FillCoreScriptingClasses();
    if (!s_ModulePairRegistered)
    {
        s_ModulePairRegistered = true;
        SetupModuleScriptingClasses(FillCoreScriptingClasses, ClearCoreScriptingClasses);
    }
    return s_CoreScriptingClasses.load(std::memory_order_acquire);
}

const CoreScriptingClasses& GetCoreScriptingClasses()
{
    return *GetCoreScriptingClassesPtr();
}
