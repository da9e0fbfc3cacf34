/*
 * Gives native code numbered handles to managed objects, from the managed runtime when it is up
 * and otherwise from a table guarded by a mutex. Each call chooses between the two by the
 * runtime's state at that moment, so a handle must be read and freed in the same state in which it
 * was made.
 */
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
    struct HandleSlot
    {
        ScriptingObjectPtr target;
        bool used;
    };

    Mutex& HandleMutex()
    {
        // Built on first use, so handles can be requested during static initialization.
        static Mutex mutex;
        return mutex;
    }

    dynamic_array<HandleSlot>& HandleSlots()
    {
        static dynamic_array<HandleSlot> slots(kMemScriptingNativeRuntime);
        return slots;
    }

    // Numbering from 1 keeps 0 free to mean no handle. With three slots of which the second is
    // free, i is 1 and handle 2 is returned; with none free, a fourth slot is added and handle 4
    // returned.
    ScriptingGCHandle NewHandle(ScriptingObjectPtr object)
    {
        Mutex::AutoLock lock(HandleMutex());
        dynamic_array<HandleSlot>& slots = HandleSlots();
        // Handle n is slot n - 1; freed slots are taken again.
        for (size_t i = 0; i < slots.size(); i++)
        {
            if (!slots[i].used)
            {
                slots[i].target = object;
                slots[i].used = true;
                return static_cast<ScriptingGCHandle>(i + 1);
            }
        }
        slots.push_back(HandleSlot{object, true});
        return static_cast<ScriptingGCHandle>(slots.size());
    }
}

// With the runtime up, handles are the collector's own: strong ones pin
// their target (the collector moves objects), weak ones track resurrection.
ScriptingGCHandle scripting_gchandle_new(ScriptingObjectPtr object)
{
    if (IsMonoInitialized())
        return mono_gchandle_new(object, true);
    return NewHandle(object);
}

ScriptingGCHandle scripting_gchandle_weak_new(ScriptingObjectPtr object)
{
    if (IsMonoInitialized())
        return mono_gchandle_new_weakref(object, true);
    return NewHandle(object);
}

ScriptingObjectPtr scripting_gchandle_get_target(ScriptingGCHandle handle)
{
    if (IsMonoInitialized())
        return handle != 0 ? mono_gchandle_get_target(handle) : nullptr;
    Mutex::AutoLock lock(HandleMutex());
    dynamic_array<HandleSlot>& slots = HandleSlots();
    if (handle == 0 || handle > slots.size() || !slots[handle - 1].used)
        return nullptr;
    return slots[handle - 1].target;
}

void scripting_gchandle_free(ScriptingGCHandle handle)
{
    if (IsMonoInitialized())
    {
        if (handle != 0)
            mono_gchandle_free(handle);
        return;
    }
    Mutex::AutoLock lock(HandleMutex());
    dynamic_array<HandleSlot>& slots = HandleSlots();
    if (handle == 0 || handle > slots.size())
        return;
    // The slot is emptied but not removed, because removing it would shift the later slots and
    // change what their handles refer to.
    slots[handle - 1].target = nullptr;
    slots[handle - 1].used = false;
}
