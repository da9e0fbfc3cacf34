#pragma once
// The doorway to the managed runtime: classes, methods, fields, types,
// objects and arrays, as the field serialization of script objects uses them.
//
// Conventions: handles are the runtime's own pointers and are never owned.
// Array helpers do not check null or range (their callers do). Any thread
// attached to the runtime may call these; the layer takes no lock of its own.
//
// Managed memory: object layouts are read from the runtime (offsets of
// fields, array elements), never assumed. A managed reference stored into a
// managed object or array goes through the runtime's write barrier.
#include <cstddef>
#include <string>
#include <vector>
#include "Runtime/Scripting/ScriptingTypes.h"

// Classes.
ScriptingClassPtr scripting_class_from_systemtypeinstance(ScriptingObjectPtr typeObject);
const char* scripting_class_get_name(ScriptingClassPtr klass);
ScriptingImagePtr scripting_class_get_image(ScriptingClassPtr klass);
ScriptingTypePtr scripting_class_get_type(ScriptingClassPtr klass);
ScriptingClassPtr scripting_class_get_parent(ScriptingClassPtr klass);
int scripting_class_get_flags(ScriptingClassPtr klass);
ScriptingTypePtr scripting_class_enum_basetype(ScriptingClassPtr klass);
bool scripting_class_is_valuetype(ScriptingClassPtr klass);
bool scripting_class_is_enum(ScriptingClassPtr klass);
bool scripting_class_is_abstract(ScriptingClassPtr klass);
bool scripting_class_is_interface(ScriptingClassPtr klass);
// Interfaces count, and a class is a subclass of itself.
bool scripting_class_is_subclass_of(ScriptingClassPtr klass, ScriptingClassPtr parent);
bool scripting_class_has_attribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass);
ScriptingMethodMono scripting_class_get_method_from_name(ScriptingClassPtr klass, const char* name, int argCount);
ScriptingFieldPtr scripting_class_get_field_from_name(ScriptingClassPtr klass, const char* name);
void scripting_class_get_fields(ScriptingClassPtr klass, std::vector<ScriptingFieldPtr>& out);
int scripting_class_array_element_size(ScriptingClassPtr klass);
ScriptingImagePtr scripting_get_corlib();

// Methods.
ScriptingMethodMono scripting_object_get_virtual_method(ScriptingObjectPtr object, ScriptingMethodMono method);
// Unprofiled invocation; the engine normally uses ScriptingInvocation.
ScriptingObjectPtr scripting_method_invoke(ScriptingMethodMono method, ScriptingObjectPtr object, void** arguments, ScriptingExceptionPtr* exception);

// Fields and types.
const char* scripting_field_get_name(ScriptingFieldPtr field);
ScriptingTypePtr scripting_field_get_type(ScriptingFieldPtr field);
// Byte offset inside the object, header included.
int scripting_field_get_offset(ScriptingFieldPtr field);
int scripting_field_get_flags(ScriptingFieldPtr field);
int scripting_type_get_type(ScriptingTypePtr type);
ScriptingClassPtr scripting_type_get_class_or_element_class(ScriptingTypePtr type);
bool IsMonoFieldPublic(int flags);

// Objects.
ScriptingClassPtr scripting_object_get_class(ScriptingObjectPtr object);

// Arrays (one dimension).
ScriptingArrayPtr scripting_array_new(ScriptingClassPtr elementClass, int elementSize, size_t length);
int scripting_array_length(ScriptingArrayPtr array);
void* scripting_array_element_ptr(ScriptingArrayPtr array, int index, int elementSize);
ScriptingObjectPtr GetScriptingArrayObjectElement(ScriptingArrayPtr array, int index);
// Through the runtime's array write barrier.
void SetScriptingArrayObjectElement(ScriptingArrayPtr array, int index, ScriptingObjectPtr value);

// Native calls. name: "Namespace.Class::method".
void scripting_add_internal_call(const char* name, const void* function);

namespace Scripting
{
    bool IsSystemCollectionsGenericList(ScriptingClassPtr klass);
    // The item array of a List`1 (its field "_items").
    ScriptingFieldPtr BackingArrayFieldForListOfT(ScriptingClassPtr klass);
    std::string ErrorMessageForUnsupportedEnumField(ScriptingFieldPtr field);
}
