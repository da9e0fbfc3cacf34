#pragma once
// Script objects whose value lives in native memory (curves, gradients,
// edge offsets): the object's first field points at the native value, which
// its script constructor made. Converting copies the value across.
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingWrapper.h"

template<class V>
struct Converter_SimpleNativeClass
{
    // The object's native value; for a null object (or one without its
    // value) what a new object of the class holds.
    static void ScriptingToNative(ScriptingObjectPtr object, ScriptingClassPtr klass, V& native)
    {
        if (object == nullptr)
            object = Scripting::RuntimeCreateAndInitObjectLogException(klass);
        const V* value = object != nullptr ? static_cast<const V*>(Scripting::GetCachedPtrFromScriptingWrapper(object)) : nullptr;
        native = value != nullptr ? *value : V();
    }
    // Copies native into object, or into a new object (created) when object
    // is null; the caller stores a created object.
    static void NativeToScripting(const V& native, ScriptingObjectPtr object, ScriptingClassPtr klass, ScriptingObjectPtr& created)
    {
        created = nullptr;
        if (object == nullptr)
            object = created = Scripting::RuntimeCreateAndInitObjectLogException(klass);
        V* value = object != nullptr ? static_cast<V*>(Scripting::GetCachedPtrFromScriptingWrapper(object)) : nullptr;
        if (value != nullptr)
            *value = native;
    }
};
