#pragma once
// The native side of a script class whose value lives in native memory (the
// curve, gradient, edge-offset and style classes): the instance's first
// field holds the pointer to its native V, made by the managed constructor's
// "Init" call and freed by the finalizer's "Cleanup" call (rows of the
// binding tables, NativeValueBindings.h).
//
// Threads: constructors run wherever script objects are made (the main
// thread, the loading thread) and finalizers on the runtime's finalizer
// thread, so neither call checks for the main thread. A finalized instance
// is unreachable, so nothing else touches its value while Cleanup runs.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"

namespace ScriptingNativeValue
{
template<class V>
void Init(ScriptingObjectPtr self)
{
    if (self == nullptr)
        return;
    // A value an earlier Init left is freed, not lost.
    if (V* old = static_cast<V*>(ExchangeScriptHandlePointer(self, KORVI_NEW(V, kMemScriptingNativeRuntime)())))
        KORVI_DELETE(old, kMemScriptingNativeRuntime);
}

// A new instance of klass, made without running its constructor, that owns
// a heap copy of value (freed by its finalizer's Cleanup); null when klass
// is null or nothing could be made.
template<class V>
ScriptingObjectPtr NewOwningCopy(ScriptingClassPtr klass, const V& value)
{
    if (klass == nullptr)
        return nullptr;
    ScriptingObjectPtr managed = scripting_object_new(klass);
    if (managed == nullptr)
        return nullptr;
    ExchangeScriptHandlePointer(managed, KORVI_NEW(V, kMemScriptingNativeRuntime)(value));
    return managed;
}

template<class V>
void Cleanup(ScriptingObjectPtr self)
{
    if (self == nullptr)
        return;
    if (V* value = static_cast<V*>(ExchangeScriptHandlePointer(self, nullptr)))
        KORVI_DELETE(value, kMemScriptingNativeRuntime);
}
}
