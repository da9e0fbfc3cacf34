// What the module bindings take from scripts, on the real managed runtime
// (started once per process): the first byte picks what the rest feeds.
//   0: a string of any UTF-16 units (lone surrogates, any length) through
//      the binding's string argument: its length, its characters, its UTF-8;
//   1: an array of any length or none through the struct-array writer of
//      the hit record, writing a range the input chooses;
//   2: a list whose size disagrees with its backing array, read through the
//      list reader and refilled through the list fill with counts the
//      input chooses;
// Nothing may read or write outside the managed storage, a reader never
// takes more than the array holds, and the list stays usable by script code.
#include <cstdint>
#include <cstring>
#include <string>
#include "Runtime/Dynamics/DynamicsScriptBindings.h"
#include "Runtime/Dynamics/PhysicsScriptingClasses.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Big enough for 256/257-unit strings and long arrays, small enough to be fast.
    const size_t kMaxUnits = 4096;
    const int kMaxElements = 1024;

    struct Reader
    {
        const uint8_t* data;
        size_t size;
        size_t at = 0;
        int32_t Int(int32_t fallback)
        {
            if (at + 4 > size)
                return fallback;
            int32_t value;
            memcpy(&value, data + at, 4);
            at += 4;
            return value;
        }
    };

    MonoClass* TestClass()
    {
        static MonoClass* s_Class = FuzzStartManagedRuntimeOnce("korvi-fuzz-module-arguments").GetMonoClass("ModuleBindingScripts", "Korvi.Tests");
        if (s_Class == nullptr)
            abort();
        return s_Class;
    }

    void FuzzString(const uint8_t* data, size_t size)
    {
        const size_t units = size / 2 < kMaxUnits ? size / 2 : kMaxUnits;
        std::u16string text(units, u'\0');
        memcpy(&text[0], data, units * 2);
        MonoString* string = mono_string_new_utf16(mono_domain_get(), reinterpret_cast<const mono_unichar2*>(text.data()), static_cast<int32_t>(units));
        const ICallString argument(reinterpret_cast<ScriptingStringPtr>(string));
        if (argument.Length() != static_cast<int>(units))
            abort();
        const uint16_t* chars = argument.GetRawCharBuffer();
        if (units > 0 && (chars[0] != text[0] || chars[units - 1] != text[units - 1]))
            abort();
        const std::string utf8 = argument;
        // UTF-8 of n units takes at most 3 bytes a unit.
        if (utf8.size() > units * 3)
            abort();
        const ICallString none;
        if (!none.IsNull() || !static_cast<std::string>(none).empty())
            abort();
    }

    void FuzzStructArray(Reader& in)
    {
        const PhysicsScriptingClasses& classes = GetPhysicsScriptingClasses();
        if (!classes.raycastHitComplete)
            abort();
        const int32_t length = in.Int(-1);
        ScriptingArrayPtr array = nullptr;
        if (length >= 0)
            array = scripting_array_new(classes.raycastHit, classes.raycastHitElementSize, static_cast<uint32_t>(length % kMaxElements));
        const int32_t first = in.Int(0);
        const int32_t count = in.Int(0);
        const uint8_t fill = static_cast<uint8_t>(in.Int(0x5A));
        const bool done = WriteScriptingStructArray<RaycastHitRecord>(array, first, count, true, [&](RaycastHitRecord& record, int index) {
            if (index < 0 || index >= static_cast<int>(scripting_array_length(array)))
                abort();
            memset(&record.point, fill, sizeof(record.point));
            record.distance = static_cast<float>(index);
        });
        if (done != (array != nullptr) || (array == nullptr && scripting_array_length_safe(array) != 0))
            abort();
    }

    void FuzzList(Reader& in)
    {
        MonoMethod* make = mono_class_get_method_from_name(TestClass(), "NewIntList", 1);
        int32_t capacity = in.Int(4) % kMaxElements;
        if (capacity < 0)
            capacity = -capacity;
        void* args[] = {&capacity};
        MonoObject* list = mono_runtime_invoke(make, nullptr, args, nullptr);
        const uint32_t handle = mono_gchandle_new(list, true);
        const ManagedLayout& layout = GetManagedLayout();
        // A size that need not agree with the array (a damaged or raced list).
        const int32_t size = in.Int(0);
        memcpy(reinterpret_cast<char*>(list) + layout.listSizeOffset, &size, sizeof(size));
        int count = 0;
        ScriptingArrayPtr items = GetScriptingListItems(reinterpret_cast<ScriptingObjectPtr>(list), count);
        const int length = items != nullptr ? static_cast<int>(scripting_array_length(items)) : 0;
        if (count < 0 || count > length)
            abort();
        int64_t sum = 0;
        for (int i = 0; i < count; i++)
            sum += *static_cast<int32_t*>(scripting_array_element_ptr(items, i, sizeof(int32_t)));
        (void)sum;
        // Refill with a count of the input's choosing.
        const int32_t wanted = in.Int(1) % kMaxElements;
        ScriptingArrayPtr filled = PrepareScriptingListItems(reinterpret_cast<ScriptingObjectPtr>(list), mono_get_int32_class(), wanted);
        if ((filled == nullptr) != (wanted < 0))
            abort();
        if (filled != nullptr)
        {
            if (static_cast<int>(scripting_array_length(filled)) < wanted)
                abort();
            for (int i = 0; i < wanted; i++)
                *static_cast<int32_t*>(scripting_array_element_ptr(filled, i, sizeof(int32_t))) = i;
        }
        SetScriptingListCount(reinterpret_cast<ScriptingObjectPtr>(list), in.Int(wanted));
        int after = 0;
        ScriptingArrayPtr now = GetScriptingListItems(reinterpret_cast<ScriptingObjectPtr>(list), after);
        const int nowLength = now != nullptr ? static_cast<int>(scripting_array_length(now)) : 0;
        int32_t stored;
        memcpy(&stored, reinterpret_cast<char*>(list) + layout.listSizeOffset, sizeof(stored));
        if (after < 0 || after > nowLength || stored < 0 || stored > nowLength)
            abort();
        mono_gchandle_free(handle);
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzTurnOffLeakCheck(argc, argv);
    FuzzQuietLog();
    TestClass();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    TestClass();
    if (size < 1)
        return 0;
    Reader in{data + 1, size - 1};
    switch (data[0] % 3)
    {
        case 0: FuzzString(data + 1, size - 1); break;
        case 1: FuzzStructArray(in); break;
        default: FuzzList(in); break;
    }
    return 0;
}
