/*
 * Measures where fields lie inside managed objects and publishes the offsets in one global that
 * native code reads. Named fields are asked of the runtime, while the position of an array's count
 * is found by probing two sample arrays. A rebuild needs a current Mono domain for that probe and
 * replaces the whole record at the end.
 */
#include "Runtime/Scripting/ManagedLayout.h"
#include <cstdint>
#include <cstring>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"

// Values follow the order of the struct's members: with 8-byte pointers the first two are 16, and
// the zeros are the list and array offsets.
ManagedLayout g_ManagedLayout = {2 * sizeof(void*), 2 * sizeof(void*), 0, 0, 0, 0, 0};

namespace
{
    size_t OffsetOf(MonoClass* klass, const char* field, size_t fallback)
    {
        MonoClassField* found = klass != nullptr ? mono_class_get_field_from_name(klass, field) : nullptr;
        return found != nullptr ? static_cast<size_t>(mono_field_get_offset(found)) : fallback;
    }

    // The runtime publishes no offset of an array's count: it is the header
    // word that holds the count the runtime reports for two arrays of
    // different lengths, before the first element the runtime points at.
    // Both stay 0 (the helpers then ask the runtime) if no word fits.
    void FindArrayLayout(ManagedLayout& layout)
    {
        layout.arrayLengthOffset = 0;
        layout.arrayDataOffset = 0;
        MonoDomain* domain = mono_domain_get();
        if (domain == nullptr)
            return;
        // Two lengths are needed so that a header word equal in both arrays cannot pass for the
        // count.
        MonoArray* shorter = mono_array_new(domain, mono_get_byte_class(), 5);
        MonoArray* longer = mono_array_new(domain, mono_get_byte_class(), 301);
        if (shorter == nullptr || longer == nullptr)
            return;
        const size_t data = static_cast<size_t>(mono_array_addr_with_size(shorter, 1, 0) - reinterpret_cast<char*>(shorter));
        if (data != static_cast<size_t>(mono_array_addr_with_size(longer, 1, 0) - reinterpret_cast<char*>(longer)))
            return;
        // Steps through whole words between the object header and the data. With a 16-byte header
        // and data at 32, it tries offsets 16 and 24.
        for (size_t offset = sizeof(MonoObject); offset + sizeof(uintptr_t) <= data; offset += sizeof(uintptr_t))
        {
            uintptr_t a, b;
            memcpy(&a, reinterpret_cast<const char*>(shorter) + offset, sizeof(a));
            memcpy(&b, reinterpret_cast<const char*>(longer) + offset, sizeof(b));
            if (a == mono_array_length(shorter) && b == mono_array_length(longer))
            {
                layout.arrayLengthOffset = offset;
                layout.arrayDataOffset = data;
                return;
            }
        }
    }
}

void RebuildManagedLayout()
{
    MonoManager* manager = GetMonoManagerPtr();
    MonoClass* engineObject = manager != nullptr ? manager->GetBuiltinMonoClass("Object", true) : nullptr;
    // The open generic class is enough: whatever the element type, _items is a reference and the
    // other two fields are integers.
    MonoClass* list = mono_class_from_name(mono_get_corlib(), "System.Collections.Generic", "List`1");
    ManagedLayout layout;
    layout.objectHeaderSize = sizeof(MonoObject);
    // If the class or field is not found, the pointer is taken to follow the header directly; the
    // list offsets below fall back to 0.
    layout.cachedPtrOffset = OffsetOf(engineObject, "m_CachedPtr", sizeof(MonoObject));
    layout.listItemsOffset = OffsetOf(list, "_items", 0);
    layout.listSizeOffset = OffsetOf(list, "_size", 0);
    layout.listVersionOffset = OffsetOf(list, "_version", 0);
    FindArrayLayout(layout);
    // Published in one assignment after each member is set; FindArrayLayout zeroes its two before
    // any early return.
    g_ManagedLayout = layout;
}
