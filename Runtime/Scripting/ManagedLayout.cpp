#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"

ManagedLayout g_ManagedLayout = {2 * sizeof(void*), 2 * sizeof(void*), 0, 0, 0};

namespace
{
    size_t OffsetOf(MonoClass* klass, const char* field, size_t fallback)
    {
        MonoClassField* found = klass != nullptr ? mono_class_get_field_from_name(klass, field) : nullptr;
        return found != nullptr ? static_cast<size_t>(mono_field_get_offset(found)) : fallback;
    }
}

void RebuildManagedLayout()
{
    MonoManager* manager = GetMonoManagerPtr();
    MonoClass* engineObject = manager != nullptr ? manager->GetBuiltinMonoClass("Object", true) : nullptr;
    MonoClass* list = mono_class_from_name(mono_get_corlib(), "System.Collections.Generic", "List`1");
    ManagedLayout layout;
    layout.objectHeaderSize = sizeof(MonoObject);
    layout.cachedPtrOffset = OffsetOf(engineObject, "m_CachedPtr", sizeof(MonoObject));
    layout.listItemsOffset = OffsetOf(list, "_items", 0);
    layout.listSizeOffset = OffsetOf(list, "_size", 0);
    layout.listVersionOffset = OffsetOf(list, "_version", 0);
    g_ManagedLayout = layout;
}
