#pragma once
// The native calls of the script class AnimatorOverrideController
// (artifacts/generated/common/modules/Animation): a script-made controller,
// its base and its clips, forwarding to the controller's own operations,
// which refuse nesting and ignore names the base does not know; and the
// clips any controller uses. Main thread.
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class AnimationClip;

namespace AnimatorOverrideControllerBindings
{
    void Internal_CreateAnimationSet(ScriptingObjectOfType<AnimatorOverrideController> self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetRuntimeAnimatorController(AnimatorOverrideController& self, ScriptingExceptionRecord& exception);
    void SetRuntimeAnimatorController(AnimatorOverrideController& self, ScriptingObjectOfType<RuntimeAnimatorController> value,
                                      ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Internal_GetClip(AnimatorOverrideController& self, ScriptingObjectOfType<AnimationClip> originalClip, bool returnEffectiveClip,
                                        ScriptingExceptionRecord& exception);
    void Internal_SetClip(AnimatorOverrideController& self, ScriptingObjectOfType<AnimationClip> originalClip,
                          ScriptingObjectOfType<AnimationClip> overrideClip, bool notify, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Internal_GetClipByName(AnimatorOverrideController& self, ICallString name, bool returnEffectiveClip,
                                              ScriptingExceptionRecord& exception);
    void Internal_SetClipByName(AnimatorOverrideController& self, ICallString name, ScriptingObjectOfType<AnimationClip> clip,
                                ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetOriginalClips(AnimatorOverrideController& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetOverrideClips(AnimatorOverrideController& self, ScriptingExceptionRecord& exception);
}

namespace RuntimeAnimatorControllerBindings
{
    // One element a clip reference of the controller, in its order (null
    // for one that no longer resolves).
    ScriptingArrayPtr GetAnimationClips(RuntimeAnimatorController& self, ScriptingExceptionRecord& exception);
}
