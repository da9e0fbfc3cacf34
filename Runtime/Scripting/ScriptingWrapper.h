#pragma once
// The link from a script wrapper object back to its native engine object.
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingTypes.h"

// The wrapper's first field, right after the managed runtime's two-word
// object header (class table, synchronisation), holds the native pointer;
// its offset is the runtime's (ManagedLayout.h), this record only shows the
// shape for code that builds wrappers by hand (tests).
struct ScriptingWrapperLayout
{
    void* classTable;
    void* synchronisation;
    void* cachedPtr;
};

// The engine-owned fields of a wrapper: the native pointer alone.
struct KorviEngineObjectMemoryLayout
{
    void* cachedPtr;
};

// Copies the layout's fields into the wrapper.
void SetReferenceDataOnScriptingWrapper(ScriptingObjectPtr wrapper, const KorviEngineObjectMemoryLayout& layout);

namespace Scripting
{
    // Stores native in the wrapper; null detaches the wrapper from its object.
    void SetCachedPtrOnScriptingWrapper(ScriptingObjectPtr wrapper, void* native);
    // Null for a null wrapper. Inline (two loads and a test): every native
    // call of the script API unwraps its receiver with it. The native pointer
    // is a plain field, not a managed reference, so it needs no barrier.
    inline void* GetCachedPtrFromScriptingWrapper(ScriptingObjectPtr wrapper)
    {
        return wrapper != nullptr ? *reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + GetManagedLayout().cachedPtrOffset) : nullptr;
    }
}
