#pragma once
// The native calls of the script class HumanPoseHandler
// (artifacts/generated/common/modules/Animation). The managed object's
// m_Ptr holds the native handler it owns (null before construction and
// after Dispose). Main thread.
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace HumanPoseHandlerBindings
{
    void Internal_HumanPoseHandler(ScriptingObjectPtr self, ScriptingObjectOfType<Avatar> avatar, ScriptingObjectOfType<Transform> root,
                                   ScriptingExceptionRecord& exception);
    // False for a handler never made or disposed, or one that cannot pose.
    bool Internal_GetHumanPose(ScriptingObjectPtr self, Vector3f& bodyPosition, Quaternionf& bodyRotation, ScriptingArrayPtr muscles,
                               ScriptingExceptionRecord& exception);
    bool Internal_SetHumanPose(ScriptingObjectPtr self, Vector3f& bodyPosition, Quaternionf& bodyRotation, ScriptingArrayPtr muscles,
                               ScriptingExceptionRecord& exception);
    void Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
}
