/*
 * Turns instance IDs into script objects that fit a field's class, and passes reference stores and
 * attribute queries on to the Mono runtime. The wrapper lookup itself is done by the wrapper
 * functions of the Scripting namespace.
 */
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

ScriptingObjectPtr TransferPPtrToMonoObject(int instanceID, ScriptingClassPtr klass, void* nullWrapperData, int flags)
{
    (void)nullWrapperData;
    (void)flags;
    if (instanceID == 0)
        return nullptr;
    ScriptingObjectPtr wrapper = Scripting::GetScriptingWrapperForInstanceID(instanceID);
    // A wrapper of another class than the field's is not stored into it.
    if (wrapper != nullptr && klass != nullptr && !scripting_class_is_subclass_of(scripting_object_get_class(wrapper), klass))
        return nullptr;
    return wrapper;
}

void scripting_gc_wbarrier_set_field(ScriptingObjectPtr object, void* fieldAddress, ScriptingObjectPtr value)
{
    // A plain pointer store would hide the new reference from a generational collector, which
    // could then free or move value unnoticed.
    mono_gc_wbarrier_set_field(object, fieldAddress, value);
}

bool scripting_field_has_attribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass)
{
    if (field == nullptr || attributeClass == nullptr)
        return false;
    // The attribute info is allocated for the caller and has to be freed once the answer has been
    // read; null means the field has none.
    MonoCustomAttrInfo* attributes = mono_custom_attrs_from_field(mono_field_get_parent(field), field);
    if (attributes == nullptr)
        return false;
    const bool has = mono_custom_attrs_has_attr(attributes, attributeClass) != 0;
    mono_custom_attrs_free(attributes);
    return has;
}
