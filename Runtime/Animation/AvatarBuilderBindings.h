#pragma once
// The native calls of the script class AvatarBuilder
// (artifacts/generated/common/modules/Animation): each makes a new Avatar,
// builds it, logs a refused build as an error and still returns it (then
// not valid). Main thread.
#include "Runtime/Animation/HumanDescription.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace AvatarBuilderBindings
{
    ScriptingObjectPtr BuildHumanAvatarMono(ScriptingObjectOfType<GameObject> go, MonoHumanDescription& description,
                                            ScriptingExceptionRecord& exception);
    ScriptingObjectPtr BuildGenericAvatar(ScriptingObjectOfType<GameObject> go, ICallString rootMotionTransformName,
                                          ScriptingExceptionRecord& exception);
}
