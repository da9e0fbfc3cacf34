#pragma once
// A System.Collections.Generic.List<T> made from native code, as scripts
// hand them to the engine: the closed type comes from the runtime's own
// reflection (Type.MakeGenericType), so its layout is the runtime's.
#include <mono/metadata/appdomain.h>
#include <mono/metadata/class.h>
#include <mono/metadata/object.h>
#include <mono/metadata/reflection.h>

// The closed List<element> class; null when the runtime refuses it.
inline MonoClass* ManagedListClassOf(MonoClass* element)
{
    MonoDomain* domain = mono_domain_get();
    MonoClass* generic = mono_class_from_name(mono_get_corlib(), "System.Collections.Generic", "List`1");
    if (generic == nullptr || element == nullptr)
        return nullptr;
    MonoReflectionType* open = mono_type_get_object(domain, mono_class_get_type(generic));
    MonoArray* typeArguments = mono_array_new(domain, mono_get_object_class(), 1);
    mono_array_setref(typeArguments, 0, reinterpret_cast<MonoObject*>(mono_type_get_object(domain, mono_class_get_type(element))));
    MonoMethod* makeGeneric = mono_class_get_method_from_name(mono_object_get_class(reinterpret_cast<MonoObject*>(open)), "MakeGenericType", 1);
    if (makeGeneric == nullptr)
        return nullptr;
    MonoObject* exception = nullptr;
    void* arguments[1] = {typeArguments};
    MonoObject* closed = mono_runtime_invoke(makeGeneric, reinterpret_cast<MonoObject*>(open), arguments, &exception);
    if (exception != nullptr || closed == nullptr)
        return nullptr;
    return mono_class_from_mono_type(mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(closed)));
}

// A new, empty, constructed List<element>; null when the class is refused.
inline MonoObject* NewManagedList(MonoClass* listClass)
{
    if (listClass == nullptr)
        return nullptr;
    MonoObject* list = mono_object_new(mono_domain_get(), listClass);
    mono_runtime_object_init(list);
    return list;
}
