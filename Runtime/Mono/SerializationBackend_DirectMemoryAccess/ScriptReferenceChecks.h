#pragma once
// Object references of script fields hold only objects of the field's
// declared engine class (or a subclass): what is written, remapped and read
// is checked against the object behind a wrapper, shared by every stored
// form of script fields.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/SerializationCommandBuilder.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/LogAssert.h"

// Whether an engine object is of the engine class the field's command
// holds (or a subclass): the test of the script call layer, with the
// command's own remembered subclass.
inline bool IsOfFieldEngineClass(const Object& object, const SerializationCommand& command)
{
    const ScriptReferenceClass& expected = command.referenceClass;
    return expected.classID < 0 ||
           ScriptingBindingFrameDetail::IsOfClassID(object.GetClassID(), expected.classID, expected.passedSubclass);
}

inline void ReportReferenceOfOtherClass(const char* what, const char* fieldName, const char* objectClass, ScriptingClassPtr fieldClass,
                                        const char* outcome)
{
    ErrorStringMsg("The %s of field '%s' is an object of class '%s', which a field of class '%s' cannot hold; %s.", what, fieldName,
                   objectClass, fieldClass != nullptr ? scripting_class_get_name(fieldClass) : "?", outcome);
}

// The engine object a wrapper stands for: its native pointer, which a
// script can point at any object through reflection, so the wrapper's own
// class proves nothing about it.
inline Object* EngineObjectOfWrapper(ScriptingObjectPtr wrapper)
{
    return wrapper != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper)) : nullptr;
}

// The instance ID a field's reference is written (or remapped) as: 0 for
// null, for a wrapper whose object is gone, and for one that stands for an
// object of a class the field cannot hold (one line).
inline int InstanceIDToStore(ScriptingObjectPtr wrapper, const SerializationCommand& command, ScriptingClassPtr fieldClass)
{
    Object* object = EngineObjectOfWrapper(wrapper);
    if (object == nullptr)
        return 0;
    if (!IsOfFieldEngineClass(*object, command))
    {
        ReportReferenceOfOtherClass("reference", command.info.fieldName, Object::ClassIDToString(object->GetClassID()), fieldClass,
                                    "it is stored as none");
        return 0;
    }
    return object->GetInstanceID();
}

// The wrapper of the object with that instance ID, only when the field's
// class accepts the object behind the wrapper (its engine class) and the
// wrapper's own (a script class); otherwise null and one line.
inline ScriptingObjectPtr ReferenceForInstanceID(int instanceID, const SerializationCommand& command, ScriptingClassPtr fieldClass, int flags)
{
    if (instanceID == 0)
        return nullptr;
    // Asked without a class, so that a refusal is seen (and named) here.
    ScriptingObjectPtr wrapper = TransferPPtrToMonoObject(instanceID, nullptr, nullptr, flags);
    Object* object = EngineObjectOfWrapper(wrapper);
    if (object == nullptr)
        return nullptr;
    if (!IsOfFieldEngineClass(*object, command))
    {
        ReportReferenceOfOtherClass("stored reference", command.info.fieldName, Object::ClassIDToString(object->GetClassID()), fieldClass,
                                    "the field is set to null");
        return nullptr;
    }
    ScriptingClassPtr wrapperClass = scripting_object_get_class(wrapper);
    if (fieldClass != nullptr && !scripting_class_is_subclass_of(wrapperClass, fieldClass))
    {
        ReportReferenceOfOtherClass("stored reference", command.info.fieldName, scripting_class_get_name(wrapperClass), fieldClass,
                                    "the field is set to null");
        return nullptr;
    }
    return wrapper;
}
