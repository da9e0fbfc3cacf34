#pragma once
// The native-pointer field of a script handle object (a command buffer, a
// property block), emptied or replaced in one atomic exchange: of two
// callers racing to release the same handle (a Dispose and a finalizer on
// its own thread) only one gets the old pointer.
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingTypes.h"

// Stores native and answers what the field held; the handle must not be null.
inline void* ExchangeScriptHandlePointer(ScriptingObjectPtr handle, void* native)
{
    return __atomic_exchange_n(reinterpret_cast<void**>(reinterpret_cast<char*>(handle) + GetManagedLayout().cachedPtrOffset), native, __ATOMIC_SEQ_CST);
}
