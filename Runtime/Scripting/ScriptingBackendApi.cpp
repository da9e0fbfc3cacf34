/*
 * Puts the engine's scripting calls on top of the Mono embedding interface: classes, methods,
 * fields, objects, arrays, threads, profiler events and the liveness walk. Most functions pass
 * straight through; the others add a search rule, a null answer or a change of form. Methods
 * travel as a pointer paired with an instance flag, made in scripting_produce_method_from_backend,
 * and a failed lookup gives ScriptingMethodMono::Null. New objects, arrays and type objects belong
 * to the domain of the calling thread, so that thread must be attached. The profiler part shares
 * one static record between the install functions and the adapters the runtime calls.
 */
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/InternalCallRegistry.h"
#include <cstdio>
#include <cstring>
#include "Runtime/Mono/MonoIncludes.h"
#include <mono/metadata/profiler.h>
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/Mono/MonoLiveness.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"

const ScriptingMethodMono ScriptingMethodMono::Null = {nullptr, false};

namespace ScriptingMethodFiltering
{
    // Own-class-only is left out because it limits how far the search climbs and not which
    // signature fits; the lookup tests that flag itself.
    bool FilterOnSignature(int filter)
    {
        return (filter & (kFilterInstanceOnly | kFilterStaticOnly | kFilterNoParameters)) != 0;
    }

    // Each set flag can only reject, so an empty filter accepts every method, and asking for
    // instance-only and static-only together accepts none.
    bool MethodDescriptionMatchesSearchFilter(int filter, bool isInstance, int parameterCount)
    {
        if ((filter & kFilterInstanceOnly) != 0 && !isInstance)
            return false;
        if ((filter & kFilterStaticOnly) != 0 && isInstance)
            return false;
        if ((filter & kFilterNoParameters) != 0 && parameterCount > 0)
            return false;
        return true;
    }
}

// Packs the ID above two flag bits: bit 0 is set in every word, so even class ID 0 gives a word
// other than zero, and bit 1 means sealed. ID 5 gives 21, or 23 when sealed. The shift is done
// unsigned because shifting a negative int left is not defined in older C++; the top two bits of
// the ID are lost, so it must fit in the remaining 30.
int32_t MakeKorviClassInformation(int classID, bool isSealed)
{
    return static_cast<int32_t>(static_cast<uint32_t>(classID) << 2) | (isSealed ? 3 : 1);
}

// Classes.

ScriptingClassPtr scripting_class_from_name(ScriptingImagePtr image, const char* nameSpace, const char* name)
{
    return mono_class_from_name(image, nameSpace, name);
}

ScriptingClassPtr scripting_class_from_fullname(const char* assemblyName, const char* nameSpace, const char* name)
{
    MonoManager* manager = GetMonoManagerPtr();
    // The manager takes the name first and the assembly last, the reverse of this function's
    // order. Without a manager the answer is null, the same as for a class that is not found.
    return manager != nullptr ? manager->GetMonoClassWithAssemblyName(name, nameSpace, assemblyName) : nullptr;
}

ScriptingClassPtr GetBuiltinScriptingClass(const char* name, bool optional)
{
    return GetBuiltinScriptingClass(name, "KorviEngine", optional);
}

ScriptingClassPtr GetBuiltinScriptingClass(const char* name, const char* nameSpace, bool optional)
{
    MonoManager* manager = GetMonoManagerPtr();
    return manager != nullptr ? manager->GetBuiltinMonoClass(name, nameSpace, optional) : nullptr;
}

ScriptingClassPtr scripting_class_from_systemtypeinstance(ScriptingObjectPtr typeObject)
{
    if (typeObject == nullptr)
        return nullptr;
    // Goes from the managed System.Type object to the runtime type it stands for, and from there
    // to the class.
    return mono_class_from_mono_type(mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(typeObject)));
}

ScriptingClassPtr scripting_class_from_type(ScriptingTypePtr type) { return mono_class_from_mono_type(type); }
const char* scripting_class_get_name(ScriptingClassPtr klass) { return mono_class_get_name(klass); }
const char* scripting_class_get_namespace(ScriptingClassPtr klass) { return mono_class_get_namespace(klass); }
const char* scripting_class_get_assemblyname(ScriptingClassPtr klass) { return mono_image_get_name(mono_class_get_image(klass)); }
ScriptingImagePtr scripting_class_get_image(ScriptingClassPtr klass) { return mono_class_get_image(klass); }
ScriptingTypePtr scripting_class_get_type(ScriptingClassPtr klass) { return mono_class_get_type(klass); }
ScriptingClassPtr scripting_class_get_parent(ScriptingClassPtr klass) { return mono_class_get_parent(klass); }
ScriptingClassPtr scripting_class_get_declaring_type(ScriptingClassPtr klass) { return mono_class_get_nesting_type(klass); }
int scripting_class_get_flags(ScriptingClassPtr klass) { return static_cast<int>(mono_class_get_flags(klass)); }
int scripting_class_instance_size(ScriptingClassPtr klass) { return mono_class_instance_size(klass); }
ScriptingTypePtr scripting_class_enum_basetype(ScriptingClassPtr klass) { return mono_class_enum_basetype(klass); }
bool scripting_class_is_valuetype(ScriptingClassPtr klass) { return mono_class_is_valuetype(klass) != 0; }
bool scripting_class_is_enum(ScriptingClassPtr klass) { return mono_class_is_enum(klass) != 0; }
bool scripting_class_is_generic(ScriptingClassPtr klass) { return korvi_mono_class_is_generic(klass); }
bool scripting_class_is_inflated(ScriptingClassPtr klass) { return korvi_mono_class_is_inflated(klass); }
bool scripting_class_is_abstract(ScriptingClassPtr klass) { return mono_korvi_class_is_abstract(klass); }
bool scripting_class_is_interface(ScriptingClassPtr klass) { return mono_korvi_class_is_interface(klass); }

// The last argument makes interfaces count, so a class that implements parent passes here.
// scripting_class_has_parent passes false and follows the chain of base classes only.
bool scripting_class_is_subclass_of(ScriptingClassPtr klass, ScriptingClassPtr parent)
{
    return mono_class_is_subclass_of(klass, parent, true) != 0;
}

bool scripting_class_has_parent(ScriptingClassPtr klass, ScriptingClassPtr parent)
{
    return mono_class_is_subclass_of(klass, parent, false) != 0;
}

bool scripting_class_has_attribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass)
{
    // Null here means there is no attribute data to search. Otherwise the data is ours to release,
    // so the answer is taken before it is freed.
    MonoCustomAttrInfo* attributes = mono_custom_attrs_from_class(klass);
    if (attributes == nullptr)
        return false;
    const bool has = mono_custom_attrs_has_attr(attributes, attributeClass) != 0;
    mono_custom_attrs_free(attributes);
    return has;
}

ScriptingFieldPtr scripting_class_get_field_from_name(ScriptingClassPtr klass, const char* name)
{
    return mono_class_get_field_from_name(klass, name);
}

ScriptingMethodMono scripting_class_get_method_from_name(ScriptingClassPtr klass, const char* name, int argCount)
{
    // An argCount of -1 accepts any number of parameters. With no filter the search also climbs
    // into the base classes.
    return scripting_class_get_method_from_name_filter(klass, name, argCount, ScriptingMethodFiltering::kFilterNone);
}

// Searches klass first and then each base class, so the most derived match wins. Within one class
// the first match in the runtime's order is taken, which matters when overloads exist and argCount
// is -1.
ScriptingMethodMono scripting_class_get_method_from_name_filter(ScriptingClassPtr klass, const char* name, int argCount, int filter)
{
    if (name == nullptr)
        return ScriptingMethodMono::Null;
    const bool filterOnSignature = ScriptingMethodFiltering::FilterOnSignature(filter);
    for (MonoClass* current = klass; current != nullptr; current = mono_class_get_parent(current))
    {
        // The runtime keeps its place in this iterator, so each class in the chain needs a fresh
        // null one.
        void* iterator = nullptr;
        while (MonoMethod* method = mono_class_get_methods(current, &iterator))
        {
            const char* methodName = mono_method_get_name(method);
            // Comparing the first characters spares most strcmp calls; an empty name also works,
            // since both sides then compare their terminators.
            if (methodName[0] != name[0] || strcmp(methodName, name) != 0)
                continue;
            MonoMethodSignature* signature = mono_method_signature(method);
            // Skipped without a message, unlike in scripting_produce_method_from_backend, and the
            // search goes on with the next method.
            if (signature == nullptr)
                continue;
            const int parameterCount = static_cast<int>(mono_signature_get_param_count(signature));
            if (argCount != -1 && parameterCount != argCount)
                continue;
            // An open generic definition has no type arguments yet and cannot be invoked; an
            // inflated one has them and is accepted.
            if (korvi_mono_method_is_generic(method) && !korvi_mono_method_is_inflated(method))
                continue;
            if (filterOnSignature &&
                !ScriptingMethodFiltering::MethodDescriptionMatchesSearchFilter(filter, mono_signature_is_instance(signature) != 0, parameterCount))
                continue;
            return scripting_produce_method_from_backend(method);
        }
        // Tested after the class's own methods have been tried, so with this flag the outer loop
        // runs once and never reaches a base class.
        if ((filter & ScriptingMethodFiltering::kFilterOwnClassOnly) != 0)
            break;
    }
    return ScriptingMethodMono::Null;
}

// Lists the methods klass itself declares, without the inherited ones. Results are appended and
// out is not cleared; a method whose signature cannot be read is logged and left out.
void scripting_class_get_methods(ScriptingClassPtr klass, std::vector<ScriptingMethodMono>& out)
{
    void* iterator = nullptr;
    while (MonoMethod* method = mono_class_get_methods(klass, &iterator))
    {
        ScriptingMethodMono produced = scripting_produce_method_from_backend(method);
        if (!produced.IsNull())
            out.push_back(produced);
    }
}

// Appends the fields declared by klass itself; a caller that wants inherited fields has to walk
// the parents.
void scripting_class_get_fields(ScriptingClassPtr klass, std::vector<ScriptingFieldPtr>& out)
{
    void* iterator = nullptr;
    while (MonoClassField* field = mono_class_get_fields(klass, &iterator))
        out.push_back(field);
}

void scripting_class_get_nested_types(ScriptingClassPtr klass, std::vector<ScriptingClassPtr>& out)
{
    void* iterator = nullptr;
    while (MonoClass* nested = mono_class_get_nested_types(klass, &iterator))
        out.push_back(nested);
}

ScriptingObjectPtr scripting_class_get_object(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    // The type object is the one of the current domain, so it must not be kept across a domain
    // reload.
    return reinterpret_cast<MonoObject*>(mono_type_get_object(mono_domain_get(), mono_class_get_type(klass)));
}

ScriptingObjectPtr scripting_class_get_system_type_object(ScriptingClassPtr klass) { return scripting_class_get_object(klass); }

// Takes the class of the element: a value type answers the size of its value, a reference type the
// size of a pointer. scripting_array_element_size takes the array class instead.
int scripting_class_array_element_size(ScriptingClassPtr klass) { return mono_class_array_element_size(klass); }

// Stores the packed word on the runtime's class, where the two getters below find it without a
// lookup table.
void scripting_class_set_korviclassinformation(ScriptingClassPtr klass, int classID, bool isSealed)
{
    mono_korvi_class_set_userdata(klass, MakeKorviClassInformation(classID, isSealed));
}

int32_t scripting_class_get_korviclassinformation(ScriptingClassPtr klass)
{
    return mono_korvi_class_get_userdata(klass);
}

// On false neither output is written, so callers must not read them.
bool scripting_get_korviclassinformation_from_systemtypeinstance(ScriptingObjectPtr typeObject, int& classID, bool& isSealed)
{
    const int32_t word = mono_korvi_class_get_userdata(scripting_class_from_systemtypeinstance(typeObject));
    // A packed word has bit 0 set, so zero can stand for a class that carries no information.
    if (word == 0)
        return false;
    // Undoes MakeKorviClassInformation: 23 has bit 1 set, so it is sealed, and 23 >> 2 gives ID 5.
    // The shift drops both flag bits at once.
    isSealed = (word & 2) != 0;
    classID = word >> 2;
    return true;
}

ScriptingImagePtr scripting_get_corlib() { return mono_get_corlib(); }

// Methods.

ScriptingMethodMono scripting_produce_method_from_backend(MonoMethod* method)
{
    // Lets callers pass on the result of a Mono lookup untested; null comes back as the Null
    // method, without a message.
    if (method == nullptr)
        return ScriptingMethodMono::Null;
    MonoMethodSignature* signature = mono_method_signature(method);
    if (signature == nullptr)
    {
        // This runtime keeps no last loader error to turn into an exception.
        ErrorStringMsg("Error looking up signature for method %s.%s", mono_class_get_name(mono_method_get_class(method)),
                       mono_method_get_name(method));
        return ScriptingMethodMono::Null;
    }
    // The instance flag is read from the signature once and kept beside the pointer, so
    // scripting_method_is_instance need not ask the runtime.
    ScriptingMethodMono result = {method, mono_signature_is_instance(signature) != 0};
    return result;
}

// These accessors use the pointer as it is, with no test for the Null method, so the caller tests
// IsNull first.
const char* scripting_method_get_name(ScriptingMethodMono method) { return mono_method_get_name(method.method); }
ScriptingClassPtr scripting_method_get_class(ScriptingMethodMono method) { return mono_method_get_class(method.method); }

ScriptingTypePtr scripting_method_get_returntype(ScriptingMethodMono method)
{
    return mono_signature_get_return_type(mono_method_signature(method.method));
}

int scripting_method_get_argument_count(ScriptingMethodMono method)
{
    return static_cast<int>(mono_signature_get_param_count(mono_method_signature(method.method)));
}

// Counts from zero. The runtime only offers an iterator, so reaching argument 2 takes three steps.
// Null comes back when the method has fewer arguments, and also for a negative n, as the loop then
// never runs.
ScriptingTypePtr scripting_method_get_nth_argumenttype(ScriptingMethodMono method, int n)
{
    void* iterator = nullptr;
    MonoType* type = nullptr;
    MonoMethodSignature* signature = mono_method_signature(method.method);
    for (int i = 0; i <= n; i++)
    {
        type = mono_signature_get_params(signature, &iterator);
        if (type == nullptr)
            return nullptr;
    }
    return type;
}

bool scripting_method_is_instance(ScriptingMethodMono method) { return method.isInstance; }

bool scripting_method_has_attribute(ScriptingMethodMono method, ScriptingClassPtr attributeClass)
{
    MonoCustomAttrInfo* attributes = mono_custom_attrs_from_method(method.method);
    if (attributes == nullptr)
        return false;
    const bool has = mono_custom_attrs_has_attr(attributes, attributeClass) != 0;
    mono_custom_attrs_free(attributes);
    return has;
}

// The override found for the object's class is a different runtime method, so it is wrapped anew
// instead of reusing the pair passed in.
ScriptingMethodMono scripting_object_get_virtual_method(ScriptingObjectPtr object, ScriptingMethodMono method)
{
    return scripting_produce_method_from_backend(mono_object_get_virtual_method(object, method.method));
}

ScriptingObjectPtr scripting_method_invoke(ScriptingMethodMono method, ScriptingObjectPtr object, void** arguments, ScriptingExceptionPtr* exception)
{
    // The cast works because a managed exception is itself an object, so both pointer types name
    // the same kind of slot.
    return InvokeManagedMethod(method.method, object, arguments, reinterpret_cast<MonoObject**>(exception));
}

ScriptingObjectPtr scripting_method_invoke_no_args(ScriptingMethodMono method, ScriptingObjectPtr object, ScriptingExceptionPtr* exception)
{
    // Passes no argument array at all, so the method must take no parameters.
    return scripting_method_invoke(method, object, nullptr, exception);
}

// The domain plays no part here; the pointer comes back unchanged.
MonoMethod* ResolveMonoMethodPointer(ScriptingDomainPtr, MonoMethod* method) { return method; }

MonoMethod* mono_reflection_method_get_method(ScriptingObjectPtr reflectionMethod)
{
    // The method handle is the first field after the object header.
    return reflectionMethod != nullptr ? *reinterpret_cast<MonoMethod**>(reinterpret_cast<char*>(reflectionMethod) + sizeof(MonoObject)) : nullptr;
}

// Fields and types.

const char* scripting_field_get_name(ScriptingFieldPtr field) { return mono_field_get_name(field); }
ScriptingTypePtr scripting_field_get_type(ScriptingFieldPtr field) { return mono_field_get_type(field); }
int scripting_field_get_offset(ScriptingFieldPtr field) { return static_cast<int>(mono_field_get_offset(field)); }
int scripting_field_get_flags(ScriptingFieldPtr field) { return static_cast<int>(mono_field_get_flags(field)); }
ScriptingClassPtr scripting_field_get_parent(ScriptingFieldPtr field) { return mono_field_get_parent(field); }
int scripting_type_get_type(ScriptingTypePtr type) { return mono_type_get_type(type); }
// The string is allocated by the runtime and belongs to the caller, who releases it with
// scripting_free and not with the engine's own allocator.
char* scripting_type_get_name(ScriptingTypePtr type) { return mono_type_get_name(type); }
void scripting_free(void* runtimeMemory) { mono_free(runtimeMemory); }
// Gives the array class for an array field; the function below unwraps it to the element class.
ScriptingClassPtr FieldTypeOf(ScriptingFieldPtr field) { return mono_class_from_mono_type(mono_field_get_type(field)); }
// The runtime gives the array class for an array type; callers want what the
// array holds.
ScriptingClassPtr scripting_type_get_class_or_element_class(ScriptingTypePtr type)
{
    MonoClass* klass = mono_class_from_mono_type(type);
    const int code = mono_type_get_type(type);
    // The two codes are the one-dimensional zero-based array and the general array, so int[] and
    // int[,] both answer int.
    if (klass != nullptr && (code == MONO_TYPE_SZARRAY || code == MONO_TYPE_ARRAY))
        return mono_class_get_element_class(klass);
    return klass;
}

namespace
{
    // The low three bits hold one access value and not separate flags, so they are masked and
    // compared as a whole. Public is 6 and family is 4: testing only the bit of 4 would take a
    // public field for a protected one, since 6 & 4 is 4.
    const int kFieldAccessMask = 0x7;
    const int kFieldPrivate = 1;
    const int kFieldFamily = 4;
    const int kFieldPublic = 6;
}

bool IsMonoFieldPrivate(int flags) { return (flags & kFieldAccessMask) == kFieldPrivate; }
bool IsMonoFieldProtected(int flags) { return (flags & kFieldAccessMask) == kFieldFamily; }
bool IsMonoFieldPublic(int flags) { return (flags & kFieldAccessMask) == kFieldPublic; }

// The field must be of a reference type: for those Mono takes the object pointer itself as the
// value, while for a value type it would expect the address of the data. False means the class has
// no field of that name.
bool MonoSetObjectField(ScriptingObjectPtr object, const char* fieldName, ScriptingObjectPtr value)
{
    MonoClassField* field = mono_class_get_field_from_name(mono_object_get_class(object), fieldName);
    if (field == nullptr)
        return false;
    mono_field_set_value(object, field, value);
    return true;
}

// Accepts only a boxed bool. Null and any other type answer false, which the caller cannot tell
// from a real false.
bool MonoObjectToBool(ScriptingObjectPtr object)
{
    if (object == nullptr || mono_object_get_class(object) != mono_get_boolean_class())
        return false;
    return *static_cast<mono_bool*>(mono_object_unbox(object)) != 0;
}

// Accepts only a boxed 32-bit int, so a boxed enum or byte answers -1, as null does. A real -1
// looks the same.
int MonoObjectToInt(ScriptingObjectPtr object)
{
    if (object == nullptr || mono_object_get_class(object) != mono_get_int32_class())
        return -1;
    return *static_cast<int32_t*>(mono_object_unbox(object));
}

// Objects.

ScriptingObjectPtr scripting_object_new(ScriptingClassPtr klass) { return mono_object_new(mono_domain_get(), klass); }

// Returns the object even when its constructor threw, so the caller looks at exception as well as
// at the result. If no object could be made, exception is not written.
ScriptingObjectPtr scripting_object_new_and_invoke_default_constructor(ScriptingClassPtr klass, ScriptingExceptionPtr* exception)
{
    MonoObject* object = scripting_object_new(klass);
    if (object != nullptr)
        scripting_object_invoke_default_constructor(object, exception);
    return object;
}

void scripting_object_invoke_default_constructor(ScriptingObjectPtr object, ScriptingExceptionPtr* exception)
{
    *exception = nullptr;
    // Only the object's own class is searched, as a base constructor alone would leave the derived
    // part unset. When the class has no constructor without parameters, nothing runs and exception
    // stays null.
    MonoClass* klass = mono_object_get_class(object);
    void* iterator = nullptr;
    while (MonoMethod* method = mono_class_get_methods(klass, &iterator))
    {
        MonoMethodSignature* signature = mono_method_signature(method);
        if (signature == nullptr)
        {
            ErrorStringMsg("Error looking up signature for method %s.%s", mono_class_get_name(klass), mono_method_get_name(method));
            // One unreadable method does not end the search, since the constructor may come after
            // it.
            continue;
        }
        // The exact comparison also keeps out the static constructor, which is named .cctor and
        // has no parameters either.
        if (strcmp(mono_method_get_name(method), ".ctor") != 0 || mono_signature_get_param_count(signature) != 0)
            continue;
        mono_runtime_invoke_profiled(method, object, nullptr, exception);
        return;
    }
}

ScriptingClassPtr scripting_object_get_class(ScriptingObjectPtr object) { return mono_object_get_class(object); }
int scripting_object_get_size(ScriptingObjectPtr object) { return static_cast<int>(mono_object_get_size(object)); }
ScriptingObjectPtr scripting_value_box(ScriptingClassPtr klass, void* data) { return mono_value_box(mono_domain_get(), klass, data); }
void* scripting_object_unbox(ScriptingObjectPtr object) { return mono_object_unbox(object); }
void scripting_gc_collect(int generation) { mono_gc_collect(generation); }
void scripting_gc_collect_unsafe(int generation) { mono_gc_collect(generation); }

// Connects a bare managed object to the native one without running any managed constructor.
ScriptingObjectPtr scripting_korvi_engine_object_new(ScriptingClassPtr klass, Object* engineObject)
{
    ScriptingObjectPtr wrapper = scripting_object_new(klass);
    return wrapper != nullptr ? Scripting::ConnectScriptingWrapperToObject(wrapper, engineObject) : nullptr;
}

ScriptingObjectPtr scripting_korvi_engine_object_new_and_invoke_default_constructor(ScriptingClassPtr klass, Object* engineObject,
                                                                                    ScriptingExceptionPtr* exception)
{
    ScriptingObjectPtr wrapper = scripting_object_new(klass);
    if (wrapper == nullptr)
        return nullptr;
    // Connecting comes before the constructor, so that managed constructor code already finds the
    // native object behind its wrapper. The caller gets the result of connecting, whether or not
    // the constructor threw.
    ScriptingObjectPtr connected = Scripting::ConnectScriptingWrapperToObject(wrapper, engineObject);
    scripting_object_invoke_default_constructor(wrapper, exception);
    return connected;
}

void scripting_object_init(ScriptingObjectPtr object) { InitManagedObject(object); }
int scripting_gc_maxgeneration() { return mono_gc_max_generation(); }
// Without a runtime there is no managed heap (the profiler's statistics ask
// before the runtime starts and after it is gone).
int64_t scripting_gc_get_used_size() { return IsMonoInitialized() ? mono_gc_get_used_size() : 0; }
int64_t scripting_gc_get_heap_size() { return IsMonoInitialized() ? mono_gc_get_heap_size() : 0; }

// Arrays.

ScriptingArrayPtr scripting_array_new(ScriptingClassPtr elementClass, int, size_t length)
{
    // The unnamed int is not needed: the runtime works out the size of the elements from their
    // class.
    return mono_array_new(mono_domain_get(), elementClass, length);
}

namespace
{
    ScriptingArrayPtr NewArrayOfRank(ScriptingClassPtr elementClass, uintptr_t* lengths, int rank)
    {
        // Null lower bounds make every dimension start at index 0. The lengths array must hold one
        // entry for each dimension of rank.
        return mono_array_new_full(mono_domain_get(), mono_array_class_get(elementClass, rank), lengths, nullptr);
    }
}

ScriptingArrayPtr scripting_array_new_2d(ScriptingClassPtr elementClass, int, size_t length0, size_t length1)
{
    // The runtime wants pointer-sized lengths, outermost dimension first; lengths of 2 and 3 make
    // an array of 6 elements.
    uintptr_t lengths[2] = {length0, length1};
    return NewArrayOfRank(elementClass, lengths, 2);
}

ScriptingArrayPtr scripting_array_new_3d(ScriptingClassPtr elementClass, int, size_t length0, size_t length1, size_t length2)
{
    uintptr_t lengths[3] = {length0, length1, length2};
    return NewArrayOfRank(elementClass, lengths, 3);
}

ScriptingClassPtr scripting_array_class_get(ScriptingClassPtr elementClass, int rank) { return mono_array_class_get(elementClass, rank); }
int scripting_array_element_size(ScriptingClassPtr arrayClass) { return mono_array_element_size(arrayClass); }
// Only changes the pointer's type; nothing checks that the object is an array, so the caller must
// know it.
ScriptingArrayPtr scripting_cast_object_to_array(ScriptingObjectPtr object) { return reinterpret_cast<ScriptingArrayPtr>(object); }
int scripting_array_length_from_runtime(ScriptingArrayPtr array) { return static_cast<int>(mono_array_length(array)); }

// Plain address arithmetic without a bounds check: index 3 with an element size of 8 lies 24 bytes
// after the first element. The caller keeps index from 0 to length - 1 and passes the array's true
// element size.
void* scripting_array_element_ptr_from_runtime(ScriptingArrayPtr array, int index, int elementSize)
{
    return mono_array_addr_with_size(array, elementSize, static_cast<uintptr_t>(index));
}

// Reads one pointer from the slot, so the array must hold references and not values.
ScriptingObjectPtr GetScriptingArrayObjectElement(ScriptingArrayPtr array, int index)
{
    return *static_cast<MonoObject**>(scripting_array_element_ptr(array, index, sizeof(MonoObject*)));
}

void SetScriptingArrayObjectElement(ScriptingArrayPtr array, int index, ScriptingObjectPtr value)
{
    // The store goes through the write barrier so that a generational collector learns of the new
    // reference. With a plain store, a young object held only by an old array could be collected
    // while still in use.
    mono_gc_wbarrier_set_arrayref(array, scripting_array_element_ptr(array, index, sizeof(MonoObject*)), value);
}

// Domain, threads and native calls.

ScriptingDomainPtr scripting_domain_get() { return mono_domain_get(); }

ScriptingThreadPtr scripting_thread_current()
{
    // The domain is per thread: an unattached thread has none, and
    // mono_thread_current must not be asked there.
    return mono_domain_get() != nullptr ? mono_thread_current() : nullptr;
}

ScriptingThreadPtr scripting_thread_attach(ScriptingDomainPtr domain)
{
    ScriptingThreadPtr thread = mono_thread_attach(domain);
    // The flag follows the result, so a failed attach leaves the thread marked as not attached.
    scripting_set_thread_known_attached(thread != nullptr);
    return thread;
}
void scripting_thread_detach(ScriptingThreadPtr thread)
{
    // The mark is removed first, so that it never claims an attachment that has already ended.
    scripting_set_thread_known_attached(false);
    mono_thread_detach(thread);
}
bool scripting_is_debugger_attached() { return mono_is_debugger_attached() != 0; }
void scripting_add_internal_call(const char* name, const void* function)
{
    // Records the name in the engine's own registry as well as giving the function to the runtime.
    RecordRegisteredInternalCall(name);
    mono_add_internal_call(name, function);
}

MonoAssembly* mono_load_assembly_from_any_monopath(const char* fileName)
{
    // The paths are tried in order and the first one that opens wins, so an assembly present in
    // two folders comes from the earlier one. The assembly is opened in the current domain; null
    // means no path had it.
    for (const core::string& path : MonoPathContainer::GetMonoPaths())
    {
        const core::string full = AppendPathName(path, fileName);
        if (MonoAssembly* assembly = mono_domain_assembly_open(mono_domain_get(), full.c_str()))
            return assembly;
    }
    return nullptr;
}

// Loads the assembly by file name if need be and looks for a static method in it; null stands for
// a missing assembly as well as a missing method.
MonoMethod* mono_korvi_find_method(const char* assemblyFile, const char* nameSpace, const char* className, const char* methodName)
{
    MonoAssembly* assembly = mono_load_assembly_from_any_monopath(assemblyFile);
    if (assembly == nullptr)
        return nullptr;
    return FindStaticMonoMethod(mono_assembly_get_image(assembly), nameSpace, className, methodName);
}

// Profiler hooks. The runtime's profiler takes one handle and per-event
// callbacks of its own forms; the old single-purpose callbacks are kept here
// and called from adapters.

namespace
{
    // The adapters read these hooks when an event arrives, so a hook can be exchanged without
    // registering again, and a null hook turns its event into a no-op. The runtime's handle is the
    // only part that cannot be renewed.
    struct ProfilerHooks
    {
        MonoProfiler* profiler = nullptr;
        MonoProfilerHandle handle = nullptr;
        // Starts empty, so adapters that test the mask stay silent until
        // scripting_profiler_set_events is called.
        int events = 0;
        ScriptingProfilerShutdown shutdown = nullptr;
        ScriptingProfilerMethod enter = nullptr;
        ScriptingProfilerMethod leave = nullptr;
        ScriptingProfilerGCEvent gcEvent = nullptr;
        ScriptingProfilerGCResize heapResize = nullptr;
        ScriptingProfilerAllocation allocation = nullptr;
        ScriptingProfilerThread threadStart = nullptr;
        ScriptingProfilerThread threadEnd = nullptr;
    };
    ProfilerHooks s_Profiler;

    // Not subject to the event mask: shutdown is reported whenever a hook is installed.
    void OnShutdown(MonoProfiler* profiler)
    {
        if (s_Profiler.shutdown != nullptr)
            s_Profiler.shutdown(profiler);
    }
    // The runtime asks this when it compiles a method, so the mask has to be set before the
    // methods of interest are compiled; a later change does not reach code that already exists.
    MonoProfilerCallInstrumentationFlags OnInstrumentationFilter(MonoProfiler*, MonoMethod*)
    {
        return (s_Profiler.events & kScriptingProfileEnterLeave) != 0
                   ? static_cast<MonoProfilerCallInstrumentationFlags>(MONO_PROFILER_CALL_INSTRUMENTATION_ENTER | MONO_PROFILER_CALL_INSTRUMENTATION_LEAVE)
                   : MONO_PROFILER_CALL_INSTRUMENTATION_NONE;
    }
    // Needs no test of the mask, because the runtime raises this only for methods the filter above
    // chose. OnLeave works the same way.
    void OnEnter(MonoProfiler* profiler, MonoMethod* method, MonoProfilerCallContext*)
    {
        if (s_Profiler.enter != nullptr)
            s_Profiler.enter(profiler, method);
    }
    void OnLeave(MonoProfiler* profiler, MonoMethod* method, MonoProfilerCallContext*)
    {
        if (s_Profiler.leave != nullptr)
            s_Profiler.leave(profiler, method);
    }
    void OnGCEvent(MonoProfiler* profiler, MonoProfilerGCEvent event, uint32_t generation, mono_bool)
    {
        // The mask is tested at each event, so collection reports can be switched on and off while
        // the callbacks stay registered.
        if (s_Profiler.gcEvent != nullptr && (s_Profiler.events & kScriptingProfileGC) != 0)
            s_Profiler.gcEvent(profiler, static_cast<int>(event), static_cast<int>(generation));
    }
    void OnGCResize(MonoProfiler* profiler, uintptr_t newSize)
    {
        if (s_Profiler.heapResize != nullptr && (s_Profiler.events & kScriptingProfileGC) != 0)
            s_Profiler.heapResize(profiler, static_cast<int64_t>(newSize));
    }
    void OnAllocation(MonoProfiler* profiler, MonoObject* object)
    {
        if (s_Profiler.allocation != nullptr && (s_Profiler.events & kScriptingProfileAllocations) != 0)
            s_Profiler.allocation(profiler, object, mono_object_get_class(object));
    }
    // The thread is passed on by its ID and not as a managed thread object.
    void OnThreadStarted(MonoProfiler* profiler, uintptr_t threadID)
    {
        if (s_Profiler.threadStart != nullptr && (s_Profiler.events & kScriptingProfileThreads) != 0)
            s_Profiler.threadStart(profiler, threadID);
    }
    void OnThreadStopped(MonoProfiler* profiler, uintptr_t threadID)
    {
        if (s_Profiler.threadEnd != nullptr && (s_Profiler.events & kScriptingProfileThreads) != 0)
            s_Profiler.threadEnd(profiler, threadID);
    }
}

// Must run before the other install functions: without a handle they only store their hooks and
// register nothing, and this function does not catch up on that later. A second call replaces the
// shutdown hook but keeps the first handle.
void scripting_profiler_install(MonoProfiler* profiler, ScriptingProfilerShutdown shutdown)
{
    s_Profiler.profiler = profiler;
    s_Profiler.shutdown = shutdown;
    // The runtime keeps every handle for its life: make one only.
    if (s_Profiler.handle == nullptr)
    {
        s_Profiler.handle = mono_profiler_create(profiler);
        // This is the event at the end of the shutdown, so the hook must not count on a working
        // runtime.
        mono_profiler_set_runtime_shutdown_end_callback(s_Profiler.handle, OnShutdown);
    }
}

// Replaces the whole mask and does not add to it: passing only the collection flag turns off
// thread, allocation and enter/leave events.
void scripting_profiler_set_events(int events)
{
    s_Profiler.events = events;
    // Allocation reports must be switched on before the runtime starts;
    // afterwards the runtime refuses and only later-started runtimes see them.
    if ((events & kScriptingProfileAllocations) != 0 && !IsMonoInitialized())
        mono_profiler_enable_allocations();
}

void scripting_profiler_install_enter_leave(ScriptingProfilerMethod enter, ScriptingProfilerMethod leave)
{
    // The hooks are stored before the callbacks are registered, so the first event already finds
    // them.
    s_Profiler.enter = enter;
    s_Profiler.leave = leave;
    if (s_Profiler.handle == nullptr)
        return;
    // Without this filter the runtime would instrument no method, and the two callbacks below
    // would never be called.
    mono_profiler_set_call_instrumentation_filter_callback(s_Profiler.handle, OnInstrumentationFilter);
    mono_profiler_set_method_enter_callback(s_Profiler.handle, OnEnter);
    mono_profiler_set_method_leave_callback(s_Profiler.handle, OnLeave);
}

void scripting_profiler_install_gc(ScriptingProfilerGCEvent gcEvent, ScriptingProfilerGCResize heapResize)
{
    // Both hooks are replaced together, so passing null for one switches that report off.
    s_Profiler.gcEvent = gcEvent;
    s_Profiler.heapResize = heapResize;
    if (s_Profiler.handle == nullptr)
        return;
    mono_profiler_set_gc_event_callback(s_Profiler.handle, OnGCEvent);
    mono_profiler_set_gc_resize_callback(s_Profiler.handle, OnGCResize);
}

void scripting_profiler_install_allocation(ScriptingProfilerAllocation allocation)
{
    s_Profiler.allocation = allocation;
    // Registering the callback is not enough to get reports: the allocation flag must also be in
    // the mask, set before the runtime starts.
    if (s_Profiler.handle != nullptr)
        mono_profiler_set_gc_allocation_callback(s_Profiler.handle, OnAllocation);
}

void scripting_profiler_install_thread(ScriptingProfilerThread start, ScriptingProfilerThread end)
{
    s_Profiler.threadStart = start;
    s_Profiler.threadEnd = end;
    // As in the other install functions, the hooks are kept but nothing is registered while there
    // is no handle.
    if (s_Profiler.handle == nullptr)
        return;
    mono_profiler_set_thread_started_callback(s_Profiler.handle, OnThreadStarted);
    mono_profiler_set_thread_stopped_callback(s_Profiler.handle, OnThreadStopped);
}

// The liveness walk.

LivenessState* scripting_liveness_calculation_begin(ScriptingClassPtr filterClass, int maxCount, ScriptingLivenessReport callback, void* userData,
                                                    ScriptingLivenessWorldCallback, ScriptingLivenessWorldCallback)
{
    // The two world callbacks are unnamed and never called, so a caller must not rely on them to
    // stop or restart threads. The returned state is passed to the walks from roots or statics and
    // finally to scripting_liveness_calculation_end.
    return mono_korvi_liveness_calculation_begin(filterClass, maxCount, callback, userData);
}

void scripting_liveness_calculation_from_root(ScriptingObjectPtr root, LivenessState* state) { mono_korvi_liveness_calculation_from_root(root, state); }
void scripting_liveness_calculation_from_statics(LivenessState* state) { mono_korvi_liveness_calculation_from_statics(state); }
void scripting_liveness_calculation_end(LivenessState* state) { mono_korvi_liveness_calculation_end(state); }

namespace Scripting
{
    // Accepts any number of parameters. A null class gives the Null method, so the result of a
    // failed class lookup can be passed in directly.
    ScriptingMethodMono GetMethod(ScriptingClassPtr klass, const char* name)
    {
        if (klass == nullptr)
            return ScriptingMethodMono::Null;
        return scripting_class_get_method_from_name(klass, name, -1);
    }

    ScriptingMethodMono GetMethodWithSearchOptions(ScriptingClassPtr klass, const char* name, int filter)
    {
        if (klass == nullptr)
            return ScriptingMethodMono::Null;
        return scripting_class_get_method_from_name_filter(klass, name, -1, filter);
    }

    // Finds an implementation below stopClass, which is itself left out. With Derived, Middle and
    // Base as the chain and Base as stopClass, Derived and then Middle are searched, and a method
    // found only in Base gives Null. If stopClass is not in the chain, the search runs to the
    // root.
    ScriptingMethodMono GetOverrideMethodOnly(const char* name, ScriptingClassPtr klass, ScriptingClassPtr stopClass)
    {
        for (MonoClass* current = klass; current != nullptr && current != stopClass; current = mono_class_get_parent(current))
        {
            // The loop does the climbing, so each lookup is held to one class; otherwise it would
            // go past stopClass.
            ScriptingMethodMono method = scripting_class_get_method_from_name_filter(current, name, -1, ScriptingMethodFiltering::kFilterOwnClassOnly);
            if (!method.IsNull())
                return method;
        }
        return ScriptingMethodMono::Null;
    }

    // Climbs past generic definitions and their instances. A plain klass comes back unchanged,
    // stopClass is returned even if it is generic, and null means the chain ran out.
    ScriptingClassPtr GetFirstNonGenericParentClass(ScriptingClassPtr klass, ScriptingClassPtr stopClass)
    {
        while (klass != nullptr && klass != stopClass && (korvi_mono_class_is_generic(klass) || korvi_mono_class_is_inflated(klass)))
            klass = mono_class_get_parent(klass);
        return klass;
    }

    bool IsFieldFlagsPublic(int flags) { return IsMonoFieldPublic(flags); }

    // Returns the address of the slot and not the object. It is meant for reading: a store through
    // it would pass by the write barrier used in SetScriptingArrayObjectElement.
    ScriptingObjectPtr* GetScriptingArrayObjectElementImpl(ScriptingArrayPtr array, int index)
    {
        return static_cast<ScriptingObjectPtr*>(scripting_array_element_ptr(array, index, sizeof(ScriptingObjectPtr)));
    }
    ScriptingStringPtr* GetScriptingArrayStringElementImpl(ScriptingArrayPtr array, int index)
    {
        return static_cast<ScriptingStringPtr*>(scripting_array_element_ptr(array, index, sizeof(ScriptingStringPtr)));
    }
    ScriptingObjectPtr GetScriptingArrayObjectElementNoRefImpl(ScriptingArrayPtr array, int index) { return *GetScriptingArrayObjectElementImpl(array, index); }
    ScriptingStringPtr GetScriptingArrayStringElementNoRefImpl(ScriptingArrayPtr array, int index) { return *GetScriptingArrayStringElementImpl(array, index); }
    ScriptingObjectPtr GetScriptingArrayTypeElementNoRefImpl(ScriptingArrayPtr array, int index) { return *GetScriptingArrayObjectElementImpl(array, index); }
    // The address of element 0 is formed without looking at the length, so for an empty array it
    // must not be read.
    ScriptingObjectPtr* GetScriptingArrayObjectStartImpl(ScriptingArrayPtr array) { return GetScriptingArrayObjectElementImpl(array, 0); }
    ScriptingStringPtr* GetScriptingArrayStringStartImpl(ScriptingArrayPtr array) { return GetScriptingArrayStringElementImpl(array, 0); }
    void SetScriptingArrayObjectElementImpl(ScriptingArrayPtr array, int index, ScriptingObjectPtr value) { SetScriptingArrayObjectElement(array, index, value); }
    void SetScriptingArrayStringElementImpl(ScriptingArrayPtr array, int index, ScriptingStringPtr value)
    {
        // Strings are objects to the collector, so they take the same barrier as any other
        // reference.
        SetScriptingArrayObjectElement(array, index, reinterpret_cast<ScriptingObjectPtr>(value));
    }
    void SetScriptingArrayTypeElementImpl(ScriptingArrayPtr array, int index, ScriptingObjectPtr value) { SetScriptingArrayObjectElement(array, index, value); }

    bool IsSystemCollectionsGenericList(ScriptingClassPtr klass)
    {
        // The name alone would also match a list class of the same name in another assembly, so
        // the image must be the core library too.
        return strcmp(mono_class_get_name(klass), "List`1") == 0 && mono_class_get_image(klass) == mono_get_corlib();
    }

    // The backing array is usually longer than the list, as it is sized by capacity; the element
    // count has to come from the list itself. Any other class gives null.
    ScriptingFieldPtr BackingArrayFieldForListOfT(ScriptingClassPtr klass)
    {
        if (!IsSystemCollectionsGenericList(klass))
            return nullptr;
        return mono_class_get_field_from_name(klass, "_items");
    }

    std::string ErrorMessageForUnsupportedEnumField(ScriptingFieldPtr field)
    {
        char* typeName = mono_type_get_name(mono_field_get_type(field));
        char buffer[1024];
        // snprintf cuts a message that is too long for the buffer and still terminates it, so long
        // generic names lose their end but do no harm.
        snprintf(buffer, sizeof(buffer), "Unsupported enum type '%s' used for field '%s' in class '%s'", typeName,
                 mono_field_get_name(field), mono_class_get_name(mono_field_get_parent(field)));
        // The type name belongs to the caller and is released only after it has been formatted;
        // the names of the field and class stay with the runtime.
        mono_free(typeName);
        // Converted to a std::string here, so the caller gets a copy and not the address of the
        // local buffer.
        return buffer;
    }
}
