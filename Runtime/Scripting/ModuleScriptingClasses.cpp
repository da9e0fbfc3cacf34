#include "Runtime/Scripting/ModuleScriptingClasses.h"
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const size_t kModuleScriptingClassesAlignment = 16;
}

namespace ModuleScriptingClassesDetail
{
    ScriptingClassPtr LookUpType(bool required, const char* nameSpace, const char* className)
    {
        return required ? RequireType(kEngineAssemblyName, nameSpace, className) : OptionalType(kEngineAssemblyName, nameSpace, className);
    }

    ScriptingMethodMono LookUpMethod(bool required, const char* nameSpace, const char* className, const char* methodName)
    {
        return required ? RequireMethod(kEngineAssemblyName, nameSpace, className, methodName)
                        : OptionalMethod(kEngineAssemblyName, nameSpace, className, methodName);
    }

    bool FieldOffset(ScriptingClassPtr klass, const char* name, size_t nativeSize, bool element, size_t& offset)
    {
        MonoClassField* field = klass != nullptr ? mono_class_get_field_from_name(klass, name) : nullptr;
        if (field == nullptr)
            return false;
        int alignment = 0;
        if (mono_type_size(mono_field_get_type(field), &alignment) != static_cast<int>(nativeSize))
            return false;
        size_t at = mono_field_get_offset(field);
        // A value type's offsets count the header of its boxed form, which
        // an element or a ref argument does not have.
        if (element)
        {
            if (at < sizeof(MonoObject))
                return false;
            at -= sizeof(MonoObject);
        }
        offset = at;
        return true;
    }

    bool ElementSize(ScriptingClassPtr klass, int& size)
    {
        size = klass != nullptr ? scripting_class_array_element_size(klass) : 0;
        return size > 0;
    }

    void ReportIncompleteGroup(ScriptingClassPtr klass, bool complete, const char* message)
    {
        if (!complete && klass != nullptr && message != nullptr && message[0] != '\0')
            ErrorString(message);
    }

    bool CanFill()
    {
        MonoManager* manager = GetMonoManagerPtr();
        return manager != nullptr && manager->GetEngineImage() != nullptr;
    }

    void Fill(ModuleScriptingClassesSlot& slot, size_t size, void (*fillRows)(void* table))
    {
        // A fill without a clear in between (a second manager's reload) must
        // not strand the record it replaces.
        Clear(slot);
        void* table = KORVI_MALLOC_ALIGNED(kMemScriptManager, size, kModuleScriptingClassesAlignment);
        memset(table, 0, size);
        slot.table.store(table, std::memory_order_release);
        fillRows(table);
    }

    void Clear(ModuleScriptingClassesSlot& slot)
    {
        void* table = slot.table.exchange(nullptr, std::memory_order_acq_rel);
        if (table != nullptr)
            KORVI_FREE(kMemScriptManager, table);
    }

    const void* Get(ModuleScriptingClassesSlot& slot, void (*fill)(), void (*clear)(), const void* empty)
    {
        if (const void* table = slot.table.load(std::memory_order_acquire))
            return table;
        // Before the engine assembly is loaded nothing can be found: a fill
        // would report every required entry missing and keep the nulls.
        if (!CanFill())
            return empty;
        fill();
        // Once per process: a table asked for between a clear and the next
        // fill must not add a second pair (the lists hold 64 entries).
        if (!slot.callbacksRegistered)
        {
            slot.callbacksRegistered = true;
            SetupModuleScriptingClasses(fill, clear);
        }
        return slot.table.load(std::memory_order_acquire);
    }
}

bool IsModuleScriptingMethodAvailable(const ScriptingMethodMono& method, std::atomic<bool>& reported, const char* consequence)
{
    if (!method.IsNull())
        return true;
    // Without an engine assembly there are no scripts to call back.
    if (ModuleScriptingClassesDetail::CanFill() && !reported.exchange(true))
        ErrorString(consequence);
    return false;
}
