#pragma once
// Fields of managed mirror objects by name, through the runtime: it knows
// each field's offset and the collector's write barrier.
#include <mono/metadata/class.h>
#include <mono/metadata/object.h>
#include "Runtime/Scripting/ScriptingTypes.h"

inline void SetManagedField(ScriptingObjectPtr object, ScriptingClassPtr klass, const char* name, void* value)
{
    if (MonoClassField* field = mono_class_get_field_from_name(static_cast<MonoClass*>(klass), name))
        mono_field_set_value(static_cast<MonoObject*>(object), field, value);
}

// False when the class has no such field (value untouched).
template<class T>
bool GetManagedField(ScriptingObjectPtr object, ScriptingClassPtr klass, const char* name, T& value)
{
    MonoClassField* field = mono_class_get_field_from_name(static_cast<MonoClass*>(klass), name);
    if (field == nullptr)
        return false;
    mono_field_get_value(static_cast<MonoObject*>(object), field, &value);
    return true;
}
