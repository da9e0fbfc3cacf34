#pragma once
// The doorway to the managed runtime: classes, methods, fields, types,
// objects, GC handles, arrays, domains and threads. Apart from the runtime
// embedding (MonoManager) and the runtime additions, no engine code calls the
// runtime directly.
//
// Conventions: handles are the runtime's own pointers and are never owned,
// except GC handles. Null in gives null (or false, 0) out where a row says so;
// array helpers do not check null or range (their callers do). Any thread
// attached to the runtime may call these; the layer takes no lock of its own.
//
// Managed memory: object layouts are read from the runtime (offsets of
// fields, string characters and array elements), never assumed. A managed
// reference stored into a managed object or array goes through the runtime's
// write barrier; one kept in native memory is held through a GC handle.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class Object;

namespace ScriptingMethodFiltering
{
    enum MethodSearchFilter
    {
        kFilterNone = 0,
        kFilterInstanceOnly = 1,
        kFilterStaticOnly = 2,
        kFilterNoParameters = 4,
        kFilterOwnClassOnly = 8
    };
    bool FilterOnSignature(int filter);
    bool MethodDescriptionMatchesSearchFilter(int filter, bool isInstance, int parameterCount);
}

// Engine class information word: class ID << 2 | 1, or | 3 when the native
// class is sealed; 0 means none.
int32_t MakeKorviClassInformation(int classID, bool isSealed);

// Classes.
ScriptingClassPtr scripting_class_from_name(ScriptingImagePtr image, const char* nameSpace, const char* name);
ScriptingClassPtr scripting_class_from_fullname(const char* assemblyName, const char* nameSpace, const char* name);
ScriptingClassPtr GetBuiltinScriptingClass(const char* name, bool optional = false);
ScriptingClassPtr GetBuiltinScriptingClass(const char* name, const char* nameSpace, bool optional);
ScriptingClassPtr scripting_class_from_systemtypeinstance(ScriptingObjectPtr typeObject);
ScriptingClassPtr scripting_class_from_type(ScriptingTypePtr type);
const char* scripting_class_get_name(ScriptingClassPtr klass);
const char* scripting_class_get_namespace(ScriptingClassPtr klass);
const char* scripting_class_get_assemblyname(ScriptingClassPtr klass);
ScriptingImagePtr scripting_class_get_image(ScriptingClassPtr klass);
ScriptingTypePtr scripting_class_get_type(ScriptingClassPtr klass);
ScriptingClassPtr scripting_class_get_parent(ScriptingClassPtr klass);
ScriptingClassPtr scripting_class_get_declaring_type(ScriptingClassPtr klass);
int scripting_class_get_flags(ScriptingClassPtr klass);
int scripting_class_instance_size(ScriptingClassPtr klass);
ScriptingTypePtr scripting_class_enum_basetype(ScriptingClassPtr klass);
bool scripting_class_is_valuetype(ScriptingClassPtr klass);
bool scripting_class_is_enum(ScriptingClassPtr klass);
bool scripting_class_is_generic(ScriptingClassPtr klass);
bool scripting_class_is_inflated(ScriptingClassPtr klass);
bool scripting_class_is_abstract(ScriptingClassPtr klass);
bool scripting_class_is_interface(ScriptingClassPtr klass);
// Interfaces count, and a class is a subclass of itself.
bool scripting_class_is_subclass_of(ScriptingClassPtr klass, ScriptingClassPtr parent);
bool scripting_class_has_parent(ScriptingClassPtr klass, ScriptingClassPtr parent);
bool scripting_class_has_attribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass);
ScriptingFieldPtr scripting_class_get_field_from_name(ScriptingClassPtr klass, const char* name);
ScriptingMethodMono scripting_class_get_method_from_name(ScriptingClassPtr klass, const char* name, int argCount);
ScriptingMethodMono scripting_class_get_method_from_name_filter(ScriptingClassPtr klass, const char* name, int argCount, int filter);
void scripting_class_get_methods(ScriptingClassPtr klass, std::vector<ScriptingMethodMono>& out);
void scripting_class_get_fields(ScriptingClassPtr klass, std::vector<ScriptingFieldPtr>& out);
void scripting_class_get_nested_types(ScriptingClassPtr klass, std::vector<ScriptingClassPtr>& out);
ScriptingObjectPtr scripting_class_get_object(ScriptingClassPtr klass);
ScriptingObjectPtr scripting_class_get_system_type_object(ScriptingClassPtr klass);
int scripting_class_array_element_size(ScriptingClassPtr klass);
void scripting_class_set_korviclassinformation(ScriptingClassPtr klass, int classID, bool isSealed);
int32_t scripting_class_get_korviclassinformation(ScriptingClassPtr klass);
bool scripting_get_korviclassinformation_from_systemtypeinstance(ScriptingObjectPtr typeObject, int& classID, bool& isSealed);
ScriptingImagePtr scripting_get_corlib();

// Methods.
ScriptingMethodMono scripting_produce_method_from_backend(MonoMethod* method);
const char* scripting_method_get_name(ScriptingMethodMono method);
ScriptingClassPtr scripting_method_get_class(ScriptingMethodMono method);
ScriptingTypePtr scripting_method_get_returntype(ScriptingMethodMono method);
int scripting_method_get_argument_count(ScriptingMethodMono method);
ScriptingTypePtr scripting_method_get_nth_argumenttype(ScriptingMethodMono method, int n);
bool scripting_method_is_instance(ScriptingMethodMono method);
bool scripting_method_has_attribute(ScriptingMethodMono method, ScriptingClassPtr attributeClass);
ScriptingMethodMono scripting_object_get_virtual_method(ScriptingObjectPtr object, ScriptingMethodMono method);
// Unprofiled invocation; the engine normally uses ScriptingInvocation.
ScriptingObjectPtr scripting_method_invoke(ScriptingMethodMono method, ScriptingObjectPtr object, void** arguments, ScriptingExceptionPtr* exception);
ScriptingObjectPtr scripting_method_invoke_no_args(ScriptingMethodMono method, ScriptingObjectPtr object, ScriptingExceptionPtr* exception);
// Methods are used as the runtime gives them on this platform.
MonoMethod* ResolveMonoMethodPointer(ScriptingDomainPtr domain, MonoMethod* method);
// The method a reflection method object stands for.
MonoMethod* mono_reflection_method_get_method(ScriptingObjectPtr reflectionMethod);

// Fields and types.
const char* scripting_field_get_name(ScriptingFieldPtr field);
ScriptingTypePtr scripting_field_get_type(ScriptingFieldPtr field);
// Byte offset inside the object, header included.
int scripting_field_get_offset(ScriptingFieldPtr field);
int scripting_field_get_flags(ScriptingFieldPtr field);
ScriptingClassPtr scripting_field_get_parent(ScriptingFieldPtr field);
int scripting_type_get_type(ScriptingTypePtr type);
ScriptingClassPtr scripting_type_get_class_or_element_class(ScriptingTypePtr type);
// The runtime's text for the type; the caller frees it with scripting_free.
char* scripting_type_get_name(ScriptingTypePtr type);
void scripting_free(void* runtimeMemory);
// The class of the field's type.
ScriptingClassPtr FieldTypeOf(ScriptingFieldPtr field);
bool IsMonoFieldPrivate(int flags);
bool IsMonoFieldProtected(int flags);
bool IsMonoFieldPublic(int flags);
// Sets a reference field through the runtime (write barrier included).
bool MonoSetObjectField(ScriptingObjectPtr object, const char* fieldName, ScriptingObjectPtr value);
bool MonoObjectToBool(ScriptingObjectPtr object);
int MonoObjectToInt(ScriptingObjectPtr object);

// Objects, GC handles and the collector (scripting_gchandle_* in ScriptingGCHandle.h).
ScriptingObjectPtr scripting_object_new(ScriptingClassPtr klass);
ScriptingObjectPtr scripting_object_new_and_invoke_default_constructor(ScriptingClassPtr klass, ScriptingExceptionPtr* exception);
// Runs the parameterless constructor declared by the object's own class.
void scripting_object_invoke_default_constructor(ScriptingObjectPtr object, ScriptingExceptionPtr* exception);
// A wrapper connected to the engine object: the one connected after the call
// (an existing wrapper of the object wins over the new one).
ScriptingObjectPtr scripting_korvi_engine_object_new(ScriptingClassPtr klass, Object* engineObject);
ScriptingObjectPtr scripting_korvi_engine_object_new_and_invoke_default_constructor(ScriptingClassPtr klass, Object* engineObject,
                                                                                    ScriptingExceptionPtr* exception);
// The runtime's own constructor call; exceptions are not reported.
void scripting_object_init(ScriptingObjectPtr object);
ScriptingClassPtr scripting_object_get_class(ScriptingObjectPtr object);
int scripting_object_get_size(ScriptingObjectPtr object);
ScriptingObjectPtr scripting_value_box(ScriptingClassPtr klass, void* data);
void* scripting_object_unbox(ScriptingObjectPtr object);
void scripting_gc_collect(int generation);
void scripting_gc_collect_unsafe(int generation);
int scripting_gc_maxgeneration();
int64_t scripting_gc_get_used_size();
int64_t scripting_gc_get_heap_size();

// Arrays (one dimension).
ScriptingArrayPtr scripting_array_new(ScriptingClassPtr elementClass, int elementSize, size_t length);
// Rank 2 and 3 arrays, without lower bounds.
ScriptingArrayPtr scripting_array_new_2d(ScriptingClassPtr elementClass, int elementSize, size_t length0, size_t length1);
ScriptingArrayPtr scripting_array_new_3d(ScriptingClassPtr elementClass, int elementSize, size_t length0, size_t length1, size_t length2);
ScriptingClassPtr scripting_array_class_get(ScriptingClassPtr elementClass, int rank);
int scripting_array_element_size(ScriptingClassPtr arrayClass);
ScriptingArrayPtr scripting_cast_object_to_array(ScriptingObjectPtr object);
// Inline: array arguments of native calls are read through these, and a call
// into the runtime for the count or the first element costs as much as the
// work of a small call. The layout is the runtime's (ManagedLayout.h); until
// it is read, the runtime is asked.
int scripting_array_length_from_runtime(ScriptingArrayPtr array);
void* scripting_array_element_ptr_from_runtime(ScriptingArrayPtr array, int index, int elementSize);
inline int scripting_array_length(ScriptingArrayPtr array)
{
    const size_t offset = GetManagedLayout().arrayLengthOffset;
    if (__builtin_expect(offset == 0, 0))
        return scripting_array_length_from_runtime(array);
    uintptr_t length;
    memcpy(&length, reinterpret_cast<const char*>(array) + offset, sizeof(length));
    return static_cast<int>(length);
}
inline int scripting_array_length_safe(ScriptingArrayPtr array) { return array != nullptr ? scripting_array_length(array) : 0; }
inline void* scripting_array_element_ptr(ScriptingArrayPtr array, int index, int elementSize)
{
    const size_t offset = GetManagedLayout().arrayDataOffset;
    if (__builtin_expect(offset == 0, 0))
        return scripting_array_element_ptr_from_runtime(array, index, elementSize);
    // The runtime's arithmetic: the index and the size as unsigned words.
    return reinterpret_cast<char*>(array) + offset + static_cast<uintptr_t>(elementSize) * static_cast<uintptr_t>(index);
}
ScriptingObjectPtr GetScriptingArrayObjectElement(ScriptingArrayPtr array, int index);
// Through the runtime's array write barrier.
void SetScriptingArrayObjectElement(ScriptingArrayPtr array, int index, ScriptingObjectPtr value);

// Profiler hooks, over the runtime's profiler handle (one per process; the
// first install makes it). Callbacks take the old single-purpose forms; the
// events word enables what the runtime must switch on before it starts
// (allocations) and the method enter/leave instrumentation.
typedef struct _MonoProfiler MonoProfiler;
enum ScriptingProfilerEvents
{
    kScriptingProfileEnterLeave = 1 << 0,
    kScriptingProfileAllocations = 1 << 1,
    kScriptingProfileGC = 1 << 2,
    kScriptingProfileThreads = 1 << 3
};
typedef void (*ScriptingProfilerShutdown)(MonoProfiler* profiler);
typedef void (*ScriptingProfilerMethod)(MonoProfiler* profiler, MonoMethod* method);
typedef void (*ScriptingProfilerGCEvent)(MonoProfiler* profiler, int event, int generation);
typedef void (*ScriptingProfilerGCResize)(MonoProfiler* profiler, int64_t newSize);
typedef void (*ScriptingProfilerAllocation)(MonoProfiler* profiler, ScriptingObjectPtr object, ScriptingClassPtr klass);
typedef void (*ScriptingProfilerThread)(MonoProfiler* profiler, uintptr_t threadID);
void scripting_profiler_install(MonoProfiler* profiler, ScriptingProfilerShutdown shutdown);
void scripting_profiler_set_events(int events);
void scripting_profiler_install_enter_leave(ScriptingProfilerMethod enter, ScriptingProfilerMethod leave);
void scripting_profiler_install_gc(ScriptingProfilerGCEvent gcEvent, ScriptingProfilerGCResize heapResize);
void scripting_profiler_install_allocation(ScriptingProfilerAllocation allocation);
void scripting_profiler_install_thread(ScriptingProfilerThread start, ScriptingProfilerThread end);

// The liveness walk (MonoLiveness.h) as the engine reaches it; the world
// callbacks are accepted and not used.
struct LivenessState;
typedef void (*ScriptingLivenessReport)(ScriptingObjectPtr* objects, int count, void* userData);
typedef void (*ScriptingLivenessWorldCallback)();
LivenessState* scripting_liveness_calculation_begin(ScriptingClassPtr filterClass, int maxCount, ScriptingLivenessReport callback, void* userData,
                                                    ScriptingLivenessWorldCallback onWorldStopped, ScriptingLivenessWorldCallback onWorldStarted);
void scripting_liveness_calculation_from_root(ScriptingObjectPtr root, LivenessState* state);
void scripting_liveness_calculation_from_statics(LivenessState* state);
void scripting_liveness_calculation_end(LivenessState* state);

// Domain, threads and native calls.
ScriptingDomainPtr scripting_domain_get();
ScriptingThreadPtr scripting_thread_current();  // null when not attached
ScriptingThreadPtr scripting_thread_attach(ScriptingDomainPtr domain);
void scripting_thread_detach(ScriptingThreadPtr thread);
bool scripting_is_debugger_attached();
// name: "Namespace.Class::method". Debug and test builds also record the
// name (InternalCallRegistry.h) for the start-up cross-check.
void scripting_add_internal_call(const char* name, const void* function);
MonoAssembly* mono_load_assembly_from_any_monopath(const char* fileName);
MonoMethod* mono_korvi_find_method(const char* assemblyFile, const char* nameSpace, const char* className, const char* methodName);

namespace Scripting
{
    ScriptingMethodMono GetMethod(ScriptingClassPtr klass, const char* name);
    ScriptingMethodMono GetMethodWithSearchOptions(ScriptingClassPtr klass, const char* name, int filter);
    // The first method of that name declared by klass or a parent, stopping
    // before stopClass.
    ScriptingMethodMono GetOverrideMethodOnly(const char* name, ScriptingClassPtr klass, ScriptingClassPtr stopClass);
    // Climbs from klass while it is a generic definition or an inflated
    // instance, never past stopClass (an ancestor of klass).
    ScriptingClassPtr GetFirstNonGenericParentClass(ScriptingClassPtr klass, ScriptingClassPtr stopClass);
    // Field access from the flags: public.
    bool IsFieldFlagsPublic(int flags);
    // A typed null (the class only documents what the caller meant).
    inline ScriptingObjectPtr ScriptingObjectNULL(ScriptingClassPtr) { return nullptr; }
    inline ScriptingObjectPtr ScriptingObjectNULL(ScriptingClassPtr, const char*) { return nullptr; }
    // Element slots of arrays of references; no null or range check.
    ScriptingObjectPtr* GetScriptingArrayObjectElementImpl(ScriptingArrayPtr array, int index);
    ScriptingStringPtr* GetScriptingArrayStringElementImpl(ScriptingArrayPtr array, int index);
    ScriptingObjectPtr GetScriptingArrayObjectElementNoRefImpl(ScriptingArrayPtr array, int index);
    ScriptingStringPtr GetScriptingArrayStringElementNoRefImpl(ScriptingArrayPtr array, int index);
    ScriptingObjectPtr GetScriptingArrayTypeElementNoRefImpl(ScriptingArrayPtr array, int index);
    ScriptingObjectPtr* GetScriptingArrayObjectStartImpl(ScriptingArrayPtr array);
    ScriptingStringPtr* GetScriptingArrayStringStartImpl(ScriptingArrayPtr array);
    // Stores go through the runtime's array write barrier.
    void SetScriptingArrayObjectElementImpl(ScriptingArrayPtr array, int index, ScriptingObjectPtr value);
    void SetScriptingArrayStringElementImpl(ScriptingArrayPtr array, int index, ScriptingStringPtr value);
    void SetScriptingArrayTypeElementImpl(ScriptingArrayPtr array, int index, ScriptingObjectPtr value);
    bool IsSystemCollectionsGenericList(ScriptingClassPtr klass);
    // The item array of a List`1 (its field "_items").
    ScriptingFieldPtr BackingArrayFieldForListOfT(ScriptingClassPtr klass);
    std::string ErrorMessageForUnsupportedEnumField(ScriptingFieldPtr field);
}
