/*
 * Checks, allocates and updates managed arrays and List<T> objects through the Mono embedding API,
 * for the templates in the header and for direct callers. Filling a list takes three steps in
 * order: PrepareScriptingListItems secures a long enough backing array, the caller writes the
 * elements, and SetScriptingListCount publishes the size. List fields are reached as raw byte
 * offsets from the object's start, taken from GetManagedLayout, so the list functions test that
 * the layout is known before touching one.
 */
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ManagedLayout.h"

namespace
{
    char* ListField(ScriptingObjectPtr list, size_t offset) { return reinterpret_cast<char*>(list) + offset; }

    // Zero can stand for unknown because a managed object begins with its header, so no field sits
    // at offset 0.
    bool ListLayoutKnown() { return GetManagedLayout().listItemsOffset != 0; }

    int32_t ReadInt(ScriptingObjectPtr list, size_t offset)
    {
        int32_t value;
        std::memcpy(&value, ListField(list, offset), sizeof(value));
        return value;
    }

    void WriteInt(ScriptingObjectPtr list, size_t offset, int32_t value) { std::memcpy(ListField(list, offset), &value, sizeof(value)); }

    MonoArray* Items(ScriptingObjectPtr list)
    {
        return *reinterpret_cast<MonoArray**>(ListField(list, GetManagedLayout().listItemsOffset));
    }
}

namespace ScriptingCollectionDetail
{
    bool StructArrayTarget(ScriptingArrayPtr array, size_t sizeBytes, ScriptingClassPtr& elementClass, int& length)
    {
        if (array == nullptr)
            return false;
        MonoClass* arrayClass = mono_object_get_class(reinterpret_cast<MonoObject*>(array));
        // Only sizes are compared, not classes: a 12-byte mirror is refused for 16-byte elements,
        // and both outputs then keep the caller's values.
        if (static_cast<size_t>(mono_array_element_size(arrayClass)) != sizeBytes)
            return false;
        elementClass = mono_class_get_element_class(arrayClass);
        length = static_cast<int>(mono_array_length(reinterpret_cast<MonoArray*>(array)));
        return true;
    }

    void* ElementAddress(ScriptingArrayPtr array, int index, size_t sizeBytes)
    {
        // Does no bounds check, so callers keep index within the array; index 3 of 12-byte
        // elements lies 36 bytes past the first.
        return mono_array_addr_with_size(reinterpret_cast<MonoArray*>(array), static_cast<int>(sizeBytes), static_cast<uintptr_t>(index));
    }

    void StoreWithBarrier(void* destination, const void* source, ScriptingClassPtr elementClass)
    {
        // The runtime only reads the source; its declaration takes it non-const.
        mono_gc_wbarrier_value_copy(destination, const_cast<void*>(source), 1, elementClass);
    }
}

ScriptingArrayPtr PrepareScriptingListItems(ScriptingObjectPtr list, ScriptingClassPtr elementClass, int count)
{
    if (list == nullptr || count < 0 || !ListLayoutKnown())
        return nullptr;
    MonoArray* items = Items(list);
    // An array of 4 is kept for count 3, while count 5 gets a new one of exactly 5. Old elements
    // are not carried over and the size field is not touched here, so the caller must fill the
    // first count elements itself.
    if (items == nullptr || mono_array_length(items) < static_cast<uintptr_t>(count))
    {
        // A List<T> holds a T[]: the array it has (an empty one at least)
        // names T, which need not be the class the caller fills with (a
        // List<Transform> or a list of an interface filled by a component
        // query). An array of another class would refuse the list's own
        // values later.
        if (items != nullptr)
            elementClass = mono_class_get_element_class(mono_object_get_class(reinterpret_cast<MonoObject*>(items)));
        items = mono_array_new(mono_domain_get(), elementClass, static_cast<uintptr_t>(count));
        mono_gc_wbarrier_set_field(reinterpret_cast<MonoObject*>(list), ListField(list, GetManagedLayout().listItemsOffset),
                                   reinterpret_cast<MonoObject*>(items));
    }
    return reinterpret_cast<ScriptingArrayPtr>(items);
}

void SetScriptingListCount(ScriptingObjectPtr list, int count)
{
    if (list == nullptr || !ListLayoutKnown())
        return;
    const ManagedLayout& layout = GetManagedLayout();
    MonoArray* items = Items(list);
    const int length = items != nullptr ? static_cast<int>(mono_array_length(items)) : 0;
    // With an array of 4, a count of 7 stores 4 and -1 stores 0; without an array the size is 0.
    WriteInt(list, layout.listSizeOffset, count < 0 ? 0 : (count > length ? length : count));
    WriteInt(list, layout.listVersionOffset, ReadInt(list, layout.listVersionOffset) + 1);
}

ScriptingArrayPtr GetScriptingListItems(ScriptingObjectPtr list, int& count)
{
    // Cleared first so that every early return reports no elements.
    count = 0;
    if (list == nullptr || !ListLayoutKnown())
        return nullptr;
    MonoArray* items = Items(list);
    if (items == nullptr)
        return nullptr;
    const int length = static_cast<int>(mono_array_length(items));
    const int32_t size = ReadInt(list, GetManagedLayout().listSizeOffset);
    count = size < 0 ? 0 : (size > length ? length : size);
    return reinterpret_cast<ScriptingArrayPtr>(items);
}

ScriptingArrayPtr NewScriptingRecordArray(ScriptingClassPtr elementClass, size_t elementSize, const void* data, int count)
{
    if (elementClass == nullptr || count < 0)
        return nullptr;
    MonoArray* array = mono_array_new(mono_domain_get(), elementClass, static_cast<uintptr_t>(count));
    // The size test keeps the block inside the array: ten 16-byte records would need 160 bytes
    // where ten 12-byte elements hold 120. A count of 0 never reads data.
    if (array != nullptr && count > 0 && mono_array_element_size(mono_object_get_class(reinterpret_cast<MonoObject*>(array))) == static_cast<int>(elementSize))
        std::memcpy(mono_array_addr_with_size(array, static_cast<int>(elementSize), 0), data, elementSize * static_cast<size_t>(count));
    return reinterpret_cast<ScriptingArrayPtr>(array);
}

