#pragma once
// Filling managed arrays of structures and managed lists from native data,
// the one way every binding does it.
//
// Structure arrays: each element is built in a native mirror of the managed
// record (a struct with the record's fields in the record's order, sized for
// this word size: the generator's `record` lines check both), then stored.
// A record that holds managed references is stored through the runtime's
// value-copy barrier (the collector moves objects and tracks stores into old
// ones); only a reference-free record is copied as a block. The mirror lives
// on the native stack, which the collector scans conservatively: a wrapper
// made while the element is built stays where the mirror points.
//
// Lists (System.Collections.Generic.List`1): the backing array is kept when
// it holds enough elements (its extra elements are left as they are) and
// replaced by a new one otherwise (of the old array's element class, which
// is the list's own, or the class given when the list has no array), stored
// through the field barrier; then the size becomes the count and the version moves on,
// so enumerators made before see the list changed. Reading takes
// min(size, array length) elements: a list whose size disagrees with its
// array is never read or written past the array. The field offsets come
// from ManagedLayout, never assumed.
//
// Main thread (or any thread attached to the runtime); nothing is locked.
#include <cstring>
#include <type_traits>
#include "Runtime/Scripting/ScriptingTypes.h"

namespace ScriptingCollectionDetail
{
    // The array's element class and size; false (nothing to write) when
    // the array is null or its elements are not sizeBytes long.
    bool StructArrayTarget(ScriptingArrayPtr array, size_t sizeBytes, ScriptingClassPtr& elementClass, int& length);
    void* ElementAddress(ScriptingArrayPtr array, int index, size_t sizeBytes);
    void StoreWithBarrier(void* destination, const void* source, ScriptingClassPtr elementClass);
}

// Writes elements first .. first + count - 1 (clamped to the array), each
// built by build(Mirror&, int index) from a zeroed mirror. False when the
// array is null or its element size is not sizeof(Mirror) (nothing written).
template<class Mirror, class Build>
bool WriteScriptingStructArray(ScriptingArrayPtr array, int first, int count, bool holdsReferences, Build&& build)
{
    static_assert(std::is_trivially_copyable<Mirror>::value, "a mirror is plain data");
    ScriptingClassPtr elementClass = nullptr;
    int length = 0;
    if (!ScriptingCollectionDetail::StructArrayTarget(array, sizeof(Mirror), elementClass, length))
        return false;
    if (first < 0)
        first = 0;
    const int end = count < 0 || first > length ? first : (count > length - first ? length : first + count);
    for (int i = first; i < end; i++)
    {
        Mirror mirror;
        // Padding too: the bytes go to the script as they are.
        std::memset(static_cast<void*>(&mirror), 0, sizeof(mirror));
        build(mirror, i);
        void* element = ScriptingCollectionDetail::ElementAddress(array, i, sizeof(Mirror));
        if (holdsReferences)
            ScriptingCollectionDetail::StoreWithBarrier(element, &mirror, elementClass);
        else
            std::memcpy(element, &mirror, sizeof(mirror));
    }
    return true;
}

// The list's backing array made ready for count elements (kept or replaced
// as above). Null for a null list, a negative count, or when the runtime's
// list layout is unknown.
ScriptingArrayPtr PrepareScriptingListItems(ScriptingObjectPtr list, ScriptingClassPtr elementClass, int count);
// Size = count (at most the array's length), version + 1.
void SetScriptingListCount(ScriptingObjectPtr list, int count);
// The backing array and the number of elements a reader may take:
// min(size, length), 0 for a negative size or no array.
ScriptingArrayPtr GetScriptingListItems(ScriptingObjectPtr list, int& count);

// Fills the list with count reference-free records copied from data as one
// block (the list rule above: its array kept when long enough). False, the
// list unchanged, for a null list or element class, a negative count, an
// unknown list layout, or a kept array whose elements are not sizeof(T)
// long.
template<class T>
bool FillScriptingListWithRecords(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const T* data, int count)
{
    static_assert(std::is_trivially_copyable<T>::value, "a record copied as a block is plain data");
    if (elementClass == nullptr)
        return false;
    ScriptingArrayPtr items = PrepareScriptingListItems(list, elementClass, count);
    ScriptingClassPtr itemClass = nullptr;
    int length = 0;
    if (items == nullptr || !ScriptingCollectionDetail::StructArrayTarget(items, sizeof(T), itemClass, length))
        return false;
    if (count > 0)
        std::memcpy(ScriptingCollectionDetail::ElementAddress(items, 0, sizeof(T)), data, sizeof(T) * static_cast<size_t>(count));
    SetScriptingListCount(list, count);
    return true;
}

// A new managed array of count reference-free records copied from data;
// null without an element class.
ScriptingArrayPtr NewScriptingRecordArray(ScriptingClassPtr elementClass, size_t elementSize, const void* data, int count);

