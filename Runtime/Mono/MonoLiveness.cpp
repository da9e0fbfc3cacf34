/*
 * Finds the managed objects reachable from static fields or from one root and hands those that
 * match a class filter to a callback in batches. A LivenessState lasts from begin to end and may
 * serve several from_statics or from_root passes; its visited set and pins carry over, so a later
 * pass reports only objects not recorded before. Each pass notes where its results start, pushes
 * its starting objects, drains an explicit stack of objects to walk, then reports. The _managed
 * variants wrap one such pass and return a GC handle to an array.
 */
#include "Runtime/Mono/MonoLiveness.h"
#include <cstring>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"

namespace
{
    const int kFieldAttributeStatic = 0x10;
    const size_t kMinimumReserve = 1000;
}

// ProcessReference grows visited, allObjects and pins together. allObjects also keeps objects that
// fail the filter but had to be walked, so its size is not the number reported.
struct LivenessState
{
    MonoClass* filterClass = nullptr;
    LivenessReportCallback callback = nullptr;
    void* userData = nullptr;
    size_t firstIndex = 0;
    std::vector<MonoObject*> allObjects;
    std::vector<MonoObject*> processStack;
    std::vector<uint32_t> pins;
    std::unordered_set<MonoObject*> visited;
    std::unordered_map<MonoClass*, bool> mayHoldReferences;
    size_t arrayDrains = 0;
};

namespace
{
    bool TypeMayHoldReferences(LivenessState& state, MonoType* type);

    // Instance fields of the class and its parents that can hold references.
    bool ClassMayHoldReferences(LivenessState& state, MonoClass* klass)
    {
        auto found = state.mayHoldReferences.find(klass);
        if (found != state.mayHoldReferences.end())
            return found->second;
        state.mayHoldReferences[klass] = false;  // cycles through value types cannot happen; guards anyway
        bool result = mono_class_get_rank(klass) != 0 && TypeMayHoldReferences(state, mono_class_get_type(mono_class_get_element_class(klass)));
        for (MonoClass* current = klass; current != nullptr && !result; current = mono_class_get_parent(current))
        {
            void* iterator = nullptr;
            while (MonoClassField* field = mono_class_get_fields(current, &iterator))
            {
                if ((mono_field_get_flags(field) & kFieldAttributeStatic) != 0)
                    continue;
                if (TypeMayHoldReferences(state, mono_field_get_type(field)))
                {
                    result = true;
                    break;
                }
            }
        }
        state.mayHoldReferences[klass] = result;
        return result;
    }

    // Judges the declared type, not the object actually stored. Strings, primitives, pointers and
    // unbound type parameters reach the default branch, so a string field is not read and the
    // elements of a string[] are not walked; a string is recorded only when a wider type such as
    // object leads to it.
    bool TypeMayHoldReferences(LivenessState& state, MonoType* type)
    {
        if (mono_type_is_byref(type))
            return false;
        switch (mono_type_get_type(type))
        {
            case MONO_TYPE_CLASS:
            case MONO_TYPE_OBJECT:
            case MONO_TYPE_SZARRAY:
            case MONO_TYPE_ARRAY:
                return true;
            case MONO_TYPE_GENERICINST:
            {
                MonoClass* klass = mono_class_from_mono_type(type);
                // List<int> is a class, so the field itself is a reference; a bound struct such as
                // KeyValuePair<int, object> counts only if one of its fields does.
                return !mono_class_is_valuetype(klass) || ClassMayHoldReferences(state, klass);
            }
            case MONO_TYPE_VALUETYPE:
            {
                MonoClass* klass = mono_class_from_mono_type(type);
                return !mono_class_is_enum(klass) && ClassMayHoldReferences(state, klass);
            }
            default:
                return false;
        }
    }

    bool PassesFilter(const LivenessState& state, MonoObject* object)
    {
        // The last argument leaves interfaces out of the test; the filter class itself and its
        // descendants pass.
        return state.filterClass == nullptr || mono_class_is_subclass_of(mono_object_get_class(object), state.filterClass, false);
    }

    // An object that can neither lead further nor pass the filter is dropped without being marked,
    // so it is tested again at each meeting. One that can lead further is recorded even if it
    // fails the filter, because a matching object may lie behind it; Report leaves it out later.
    void ProcessReference(LivenessState& state, MonoObject* object)
    {
        if (object == nullptr || state.visited.count(object) != 0)
            return;
        MonoClass* klass = mono_object_get_class(object);
        const bool follow = ClassMayHoldReferences(state, klass);
        if (!follow && !PassesFilter(state, object))
            return;
        state.visited.insert(object);
        state.allObjects.push_back(object);
        // The native containers hold bare addresses that the collector does not scan or update.
        // Pinning keeps the object alive and in place, so those addresses stay valid until the end
        // call frees the handle.
        state.pins.push_back(mono_gchandle_new(object, true));
        if (follow)
            state.processStack.push_back(object);
    }

    void Drain(LivenessState& state);

    // The fields of an object (base = the object) or of an embedded value
    // (base = the value's data less the object header, so that field
    // offsets, which count the header, apply).
    void ProcessFields(LivenessState& state, char* base, MonoClass* klass)
    {
        for (MonoClass* current = klass; current != nullptr; current = mono_class_get_parent(current))
        {
            void* iterator = nullptr;
            while (MonoClassField* field = mono_class_get_fields(current, &iterator))
            {
                if ((mono_field_get_flags(field) & kFieldAttributeStatic) != 0)
                    continue;
                MonoType* type = mono_field_get_type(field);
                if (!TypeMayHoldReferences(state, type))
                    continue;
                char* address = base + mono_field_get_offset(field);
                MonoClass* fieldClass = mono_class_from_mono_type(type);
                // With a 16-byte header, the first field of a struct reports offset 16. For a
                // struct stored at address A the base passed on is A - 16, and adding 16 gives A
                // again.
                if (mono_class_is_valuetype(fieldClass))
                    ProcessFields(state, address - sizeof(MonoObject), fieldClass);
                else
                    ProcessReference(state, *reinterpret_cast<MonoObject**>(address));
            }
        }
    }

    void ProcessArray(LivenessState& state, MonoArray* array, MonoClass* arrayClass)
    {
        MonoClass* element = mono_class_get_element_class(arrayClass);
        if (!TypeMayHoldReferences(state, mono_class_get_type(element)))
            return;
        const uintptr_t length = mono_array_length(array);
        const bool valueElements = mono_class_is_valuetype(element);
        const int size = mono_array_element_size(arrayClass);
        for (uintptr_t i = 0; i < length; i++)
        {
            char* address = mono_array_addr_with_size(array, size, i);
            if (valueElements)
                ProcessFields(state, address - sizeof(MonoObject), element);
            else
                ProcessReference(state, *reinterpret_cast<MonoObject**>(address));
            // Without this, a large array would put all its elements on the stack before one is
            // walked. With a stride of 100, say, the stack is drained after indices 99 and 199.
            // Drain can re-enter ProcessArray for arrays found inside, so native call depth grows
            // with such nesting.
            if ((i + 1) % kLivenessArrayDrainStride == 0)
            {
                state.arrayDrains++;
                Drain(state);
            }
        }
    }

    void Drain(LivenessState& state)
    {
        while (!state.processStack.empty())
        {
            MonoObject* object = state.processStack.back();
            state.processStack.pop_back();
            MonoClass* klass = mono_object_get_class(object);
            if (mono_class_get_rank(klass) != 0)
                ProcessArray(state, reinterpret_cast<MonoArray*>(object), klass);
            else
                ProcessFields(state, reinterpret_cast<char*>(object), klass);
        }
    }

    void ResetState(LivenessState& state)
    {
        state.firstIndex = state.allObjects.size();
        state.processStack.clear();
    }

    void Report(LivenessState& state)
    {
        MonoObject* batch[kLivenessBatchSize];
        int count = 0;
        for (size_t i = state.firstIndex; i < state.allObjects.size(); i++)
        {
            if (!PassesFilter(state, state.allObjects[i]))
                continue;
            batch[count++] = state.allObjects[i];
            if (count == kLivenessBatchSize)
            {
                // The batch is a local buffer that is refilled after the call, so a callback must
                // copy the pointers it wants to keep.
                state.callback(batch, count, state.userData);
                count = 0;
            }
        }
        if (count > 0)
            state.callback(batch, count, state.userData);
    }

    void ProcessStatics(LivenessState& state, MonoImage* image)
    {
        const MonoTableInfo* table = mono_image_get_table_info(image, MONO_TABLE_TYPEDEF);
        const int rows = mono_table_info_get_rows(table);
        // Metadata tokens count rows from 1, and the first row is the module pseudo-type. Starting
        // at 1 skips it: row 1 gives token 0x02000002, the second type row.
        for (int row = 1; row < rows; row++)
        {
            MonoClass* klass = mono_class_get(image, MONO_TOKEN_TYPE_DEF | static_cast<uint32_t>(row + 1));
            // Generic definitions, told by the backtick, have no static storage until they are
            // bound; interfaces (0x20) are skipped too.
            if (klass == nullptr || strchr(mono_class_get_name(klass), '`') != nullptr || (mono_class_get_flags(klass) & 0x20) != 0)
                continue;
            MonoVTable* vtable = nullptr;
            void* iterator = nullptr;
            while (MonoClassField* field = mono_class_get_fields(klass, &iterator))
            {
                if ((mono_field_get_flags(field) & kFieldAttributeStatic) == 0)
                    continue;
                MonoType* type = mono_field_get_type(field);
                if (!TypeMayHoldReferences(state, type))
                    continue;
                // Static storage belongs to a class within one domain, so the vtable is asked of
                // the current domain, and only once a field that matters turns up. Without a
                // vtable the rest of the class is given up.
                if (vtable == nullptr)
                    vtable = mono_class_vtable(mono_domain_get(), klass);
                if (vtable == nullptr)
                    break;
                MonoClass* fieldClass = mono_class_from_mono_type(type);
                if (mono_class_is_valuetype(fieldClass))
                {
                    // The struct is copied out and read as if a header stood before it. The buffer
                    // may go afterwards, because ProcessReference keeps object addresses, not
                    // addresses within the copy.
                    std::vector<char> value(static_cast<size_t>(mono_class_value_size(fieldClass, nullptr)));
                    mono_field_static_get_value(vtable, field, value.data());
                    ProcessFields(state, value.data() - sizeof(MonoObject), fieldClass);
                }
                else
                {
                    MonoObject* reference = nullptr;
                    mono_field_static_get_value(vtable, field, &reference);
                    ProcessReference(state, reference);
                }
            }
        }
    }

    void CollectCallback(ScriptingObjectPtr* objects, int count, void* userData)
    {
        std::vector<MonoObject*>& out = *static_cast<std::vector<MonoObject*>*>(userData);
        out.insert(out.end(), objects, objects + count);
    }

    ScriptingGCHandle ToManagedArray(MonoClass* filter, const std::vector<MonoObject*>& objects)
    {
        MonoArray* array = mono_array_new(mono_domain_get(), filter != nullptr ? filter : mono_get_object_class(), objects.size());
        for (size_t i = 0; i < objects.size(); i++)
            mono_array_setref(array, i, objects[i]);
        // A normal strong handle: the array stays alive but may move, and the caller has to free
        // it.
        return mono_gchandle_new(reinterpret_cast<MonoObject*>(array), false);
    }

    MonoClass* FilterFromTypeHandle(ScriptingGCHandle handle)
    {
        MonoObject* type = handle != 0 ? mono_gchandle_get_target(handle) : nullptr;
        // A zero handle or a target that is gone gives null, which PassesFilter takes as no
        // filter.
        return type != nullptr ? mono_class_from_mono_type(mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type))) : nullptr;
    }
}

LivenessState* mono_korvi_liveness_calculation_begin(ScriptingClassPtr filterClass, int maxCount, LivenessReportCallback callback, void* userData)
{
    LivenessState* state = new LivenessState();
    state->filterClass = filterClass;
    state->callback = callback;
    state->userData = userData;
    // maxCount only sizes the first allocation and does not limit the search: 5000 reserves 5000
    // stack slots and 20000 object slots, while 10 or -1 reserves 1000 and 4000.
    const size_t reserve = maxCount > static_cast<int>(kMinimumReserve) ? static_cast<size_t>(maxCount) : kMinimumReserve;
    state->processStack.reserve(reserve);
    state->allObjects.reserve(reserve * 4);
    return state;
}

void mono_korvi_liveness_calculation_from_statics(LivenessState* state)
{
    ResetState(*state);
    if (MonoManager* manager = GetMonoManagerPtr())
        for (size_t i = 0; i < manager->GetAssemblyNames().size(); i++)
            if (MonoImage* image = manager->GetImage(static_cast<int>(i)))
                ProcessStatics(*state, image);
    Drain(*state);
    Report(*state);
}

void mono_korvi_liveness_calculation_from_root(ScriptingObjectPtr root, LivenessState* state)
{
    ResetState(*state);
    // The root bypasses ProcessReference, so it is walked but not recorded. It is reported only if
    // a reference found on the way leads back to it; a null root reports nothing.
    if (root != nullptr)
        state->processStack.push_back(root);
    Drain(*state);
    Report(*state);
}

void mono_korvi_liveness_calculation_end(LivenessState* state)
{
    // Deleting the state alone would leave the objects pinned, so each begin needs this call.
    for (uint32_t pin : state->pins)
        mono_gchandle_free(pin);
    delete state;
}

size_t mono_korvi_liveness_array_drain_count(const LivenessState* state)
{
    return state->arrayDrains;
}

ScriptingGCHandle mono_korvi_liveness_calculation_from_statics_managed(ScriptingGCHandle filterTypeHandle)
{
    MonoClass* filter = FilterFromTypeHandle(filterTypeHandle);
    std::vector<MonoObject*> found;
    LivenessState* state = mono_korvi_liveness_calculation_begin(filter, static_cast<int>(kMinimumReserve), CollectCallback, &found);
    mono_korvi_liveness_calculation_from_statics(state);
    // The pins end only after the array holds the objects.
    const ScriptingGCHandle result = ToManagedArray(filter, found);
    mono_korvi_liveness_calculation_end(state);
    return result;
}

ScriptingGCHandle mono_korvi_liveness_calculation_from_root_managed(ScriptingGCHandle rootHandle, ScriptingGCHandle filterTypeHandle)
{
    MonoClass* filter = FilterFromTypeHandle(filterTypeHandle);
    std::vector<MonoObject*> found;
    LivenessState* state = mono_korvi_liveness_calculation_begin(filter, static_cast<int>(kMinimumReserve), CollectCallback, &found);
    mono_korvi_liveness_calculation_from_root(rootHandle != 0 ? mono_gchandle_get_target(rootHandle) : nullptr, state);
    const ScriptingGCHandle result = ToManagedArray(filter, found);
    mono_korvi_liveness_calculation_end(state);
    return result;
}

// On entry *count is the room in classes; on return it is the number written, while the result is
// the number of matches. With room for 2 and 3 matches, two are stored, *count stays 2 and 3 comes
// back. Namespaces are not compared.
int mono_korvi_get_all_classes_with_name_case(MonoImage* image, const char* name, ScriptingClassPtr* classes, int* count)
{
    const MonoTableInfo* table = mono_image_get_table_info(image, MONO_TABLE_TYPEDEF);
    const int rows = mono_table_info_get_rows(table);
    int found = 0;
    for (int row = 1; row < rows; row++)
    {
        MonoClass* klass = mono_class_get(image, MONO_TOKEN_TYPE_DEF | static_cast<uint32_t>(row + 1));
        if (klass == nullptr || strcasecmp(mono_class_get_name(klass), name) != 0)
            continue;
        if (found < *count)
            classes[found] = klass;
        found++;
    }
    if (found < *count)
        *count = found;
    return found;
}
