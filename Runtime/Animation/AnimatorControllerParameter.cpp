/*
 * Guards the typed default values of a controller parameter and copies parameters to and from
 * their managed mirrors. The default setters check the type first, store through one
 * compare-and-assign helper, and tell the controller when the stored value really differed. The
 * two mirror functions are friends and use the fields directly, so filling a parameter from a
 * managed object checks no types and notifies nobody. Both mirror functions give up quietly when
 * the scripting class is not there.
 */
#include "Runtime/Animation/AnimatorControllerParameter.h"
#include <cstring>
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/ManagedFieldAccess.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const char kGetFloatError[] = "Can't get DefaultFloat for a Parameter that is not of type AnimatorControllerParameterTypeFloat";
    const char kGetIntError[] = "Can't get DefaultInt for a Parameter that is not of type AnimatorControllerParameterTypeInt";
    const char kGetBoolError[] =
        "Can't get DefaultBool for a Parameter that is not of type AnimatorControllerParameterTypeBool or AnimatorControllerParameterTypeTrigger";
    const char kSetFloatError[] = "Can't set DefaultFloat for a Parameter that is not of type AnimatorControllerParameterTypeFloat";
    const char kSetIntError[] = "Can't set DefaultInt for a Parameter that is not of type AnimatorControllerParameterTypeInt";
    const char kSetBoolError[] =
        "Can't set DefaultBool for a Parameter that is not of type AnimatorControllerParameterTypeBool or AnimatorControllerParameterTypeTrigger";

    // Stores value and tells the owner when it is new; false when it is not.
    template<class T>
    bool Store(T& field, const T& value)
    {
        // For floats this is the plain ==: a NaN never equals itself, so storing one counts as new
        // each time, while -0.0 over 0.0 counts as no change.
        if (field == value)
            return false;
        field = value;
        return true;
    }
}

float AnimatorControllerParameter::GetDefaultFloat() const
{
    if (m_Type == AnimatorControllerParameterTypeFloat)
        return m_DefaultFloat;
    ErrorStringMsg("%s", kGetFloatError);
    return 0.0F;
}

int AnimatorControllerParameter::GetDefaultInt() const
{
    // The stored int is untouched by a type mismatch: the caller gets 0 here, but the old value
    // shows again once the type is Int.
    if (m_Type == AnimatorControllerParameterTypeInt)
        return m_DefaultInt;
    ErrorStringMsg("%s", kGetIntError);
    return 0;
}

bool AnimatorControllerParameter::GetDefaultBool() const
{
    if (IsBoolLike())
        return m_DefaultBool;
    ErrorStringMsg("%s", kGetBoolError);
    return false;
}

void AnimatorControllerParameter::SetDefaultFloat(float value)
{
    if (m_Type != AnimatorControllerParameterTypeFloat)
        ErrorStringMsg("%s", kSetFloatError);
    else if (Store(m_DefaultFloat, value))
        NotifyController();
}

void AnimatorControllerParameter::SetDefaultInt(int value)
{
    // The cast below makes both arguments of Store an int32_t, so that T is deduced alike from the
    // field and the value.
    if (m_Type != AnimatorControllerParameterTypeInt)
        ErrorStringMsg("%s", kSetIntError);
    else if (Store(m_DefaultInt, int32_t(value)))
        NotifyController();
}

void AnimatorControllerParameter::SetDefaultBool(bool value)
{
    if (!IsBoolLike())
        ErrorStringMsg("%s", kSetBoolError);
    else if (Store(m_DefaultBool, value))
        NotifyController();
}

void AnimatorControllerParameter::SetType(AnimatorControllerParameterType type)
{
    // The defaults are not reset, so a parameter switched from Float to Int and back still has its
    // float.
    if (Store(m_Type, type))
        NotifyController();
}

void AnimatorControllerParameter::SetName(const char* name)
{
    // Null counts as the empty name, so setting null on a parameter without a name is no change.
    const char* text = name != nullptr ? name : "";
    if (std::strcmp(m_Name.c_str(), text) == 0)
        return;
    m_Name = text;
    NotifyController();
}

void AnimatorControllerParameter::SetController(AnimatorController* controller) { m_Controller = controller; }

AnimatorController* AnimatorControllerParameter::GetController() const { return m_Controller; }

void AnimatorControllerParameter::NotifyController()
{
    // The reference is turned into a pointer once, then tested and used; without a controller the
    // change is stored silently.
    if (AnimatorController* controller = m_Controller)
        controller->OnInvalidateAnimatorController();
}

ScriptingObjectPtr AnimatorControllerParameterToMono(const AnimatorControllerParameter& parameter)
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    if (classes == nullptr || classes->animatorControllerParameter == nullptr)
        return nullptr;
    ScriptingClassPtr klass = classes->animatorControllerParameter;
    ScriptingObjectPtr mirror = scripting_object_new(klass);
    if (mirror == nullptr)
        return nullptr;
    // The fields below are set by address, so each value needs a local of the managed field's
    // width; the name is an object and is passed as itself.
    int32_t type = int32_t(parameter.m_Type);
    float defaultFloat = parameter.m_DefaultFloat;
    int32_t defaultInt = parameter.m_DefaultInt;
    // The runtime's bool is one byte, as the managed field.
    uint8_t defaultBool = parameter.m_DefaultBool ? 1 : 0;
    SetManagedField(mirror, klass, "m_Name", scripting_string_new(parameter.m_Name.c_str(), unsigned(parameter.m_Name.size())));
    SetManagedField(mirror, klass, "m_Type", &type);
    SetManagedField(mirror, klass, "m_DefaultFloat", &defaultFloat);
    SetManagedField(mirror, klass, "m_DefaultInt", &defaultInt);
    SetManagedField(mirror, klass, "m_DefaultBool", &defaultBool);
    return mirror;
}

void AnimatorControllerParameterToCpp(ScriptingObjectPtr mirror, AnimatorControllerParameter& parameter)
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    if (mirror == nullptr || classes == nullptr || classes->animatorControllerParameter == nullptr)
        return;
    ScriptingClassPtr klass = classes->animatorControllerParameter;
    // A null managed string becomes the empty name; a name field that cannot be read leaves the
    // old name.
    MonoString* name = nullptr;
    if (GetManagedField(mirror, klass, "m_Name", name))
        parameter.m_Name = name != nullptr ? scripting_cpp_string_for(name).c_str() : "";
    // The number is cast without a range check, so a value the enum does not declare is kept, as
    // SetType keeps it.
    int32_t type = int32_t(parameter.m_Type);
    if (GetManagedField(mirror, klass, "m_Type", type))
        parameter.m_Type = AnimatorControllerParameterType(type);
    GetManagedField(mirror, klass, "m_DefaultFloat", parameter.m_DefaultFloat);
    GetManagedField(mirror, klass, "m_DefaultInt", parameter.m_DefaultInt);
    // The bool is read through a byte and then normalised, so that a byte other than 0 or 1 never
    // lands in a C++ bool.
    uint8_t defaultBool = parameter.m_DefaultBool ? 1 : 0;
    if (GetManagedField(mirror, klass, "m_DefaultBool", defaultBool))
        parameter.m_DefaultBool = defaultBool != 0;
}
