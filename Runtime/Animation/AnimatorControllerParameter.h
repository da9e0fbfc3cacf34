#pragma once
// One parameter of a controller as scripts see it: its name, type and
// default value, and the controller it belongs to. The default getters and
// setters check the type (an error with the exact text on a mismatch); a
// setter that changes something tells the controller, which tells its users.
// Main thread.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class AnimatorController;

enum AnimatorControllerParameterType
{
    AnimatorControllerParameterTypeFloat = 1,
    AnimatorControllerParameterTypeInt = 3,
    AnimatorControllerParameterTypeBool = 4,
    AnimatorControllerParameterTypeTrigger = 9
};

class AnimatorControllerParameter
{
public:
    static const char* GetTypeString() { return "AnimatorControllerParameter"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    const char* GetName() const { return m_Name.c_str(); }
    AnimatorControllerParameterType GetType() const { return m_Type; }
    float GetDefaultFloat() const;
    int GetDefaultInt() const;
    bool GetDefaultBool() const;

    void SetDefaultFloat(float value);
    void SetDefaultInt(int value);
    void SetDefaultBool(bool value);
    // Any value is kept.
    void SetType(AnimatorControllerParameterType type);
    void SetName(const char* name);

    void SetController(AnimatorController* controller);
    AnimatorController* GetController() const;

private:
    void NotifyController();
    bool IsBoolLike() const { return m_Type == AnimatorControllerParameterTypeBool || m_Type == AnimatorControllerParameterTypeTrigger; }

    KorviStr m_Name;
    AnimatorControllerParameterType m_Type = AnimatorControllerParameterTypeFloat;
    float m_DefaultFloat = 0.0F;
    int32_t m_DefaultInt = 0;
    bool m_DefaultBool = false;
    PPtr<AnimatorController> m_Controller;

    friend ScriptingObjectPtr AnimatorControllerParameterToMono(const AnimatorControllerParameter& parameter);
    friend void AnimatorControllerParameterToCpp(ScriptingObjectPtr mirror, AnimatorControllerParameter& parameter);
};

// The managed AnimatorControllerParameter of parameter (no controller on
// that side); null without a script domain.
ScriptingObjectPtr AnimatorControllerParameterToMono(const AnimatorControllerParameter& parameter);
// Name, type and defaults from the managed one; the controller stays.
void AnimatorControllerParameterToCpp(ScriptingObjectPtr mirror, AnimatorControllerParameter& parameter);

template<class TransferFunction>
void AnimatorControllerParameter::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Name, "m_Name");
    int32_t type = int32_t(m_Type);
    transfer.Transfer(type, "m_Type");
    m_Type = AnimatorControllerParameterType(type);
    transfer.Transfer(m_DefaultFloat, "m_DefaultFloat");
    transfer.Transfer(m_DefaultInt, "m_DefaultInt");
    transfer.Transfer(m_DefaultBool, "m_DefaultBool");
    transfer.Align();
    transfer.Transfer(m_Controller, "m_Controller");
}
