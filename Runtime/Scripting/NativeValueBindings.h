#pragma once
// Bodies of the Init/Cleanup calls of the script classes whose value lives in
// native memory (curve, gradient, edge offset, style): the managed
// constructor's Init makes the value, the finalizer's Cleanup frees it
// (ScriptingNativeValue.h). Neither checks the thread: constructors run
// wherever script objects are made and finalizers on the collector's thread.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingNativeValue.h"

namespace NativeValueBindings
{
template<class V>
void Init(ScriptingObjectPtr self, ScriptingExceptionRecord&) { ScriptingNativeValue::Init<V>(self); }
template<class V>
void Cleanup(ScriptingObjectPtr self, ScriptingExceptionRecord&) { ScriptingNativeValue::Cleanup<V>(self); }
}
