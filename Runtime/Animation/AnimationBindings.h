#pragma once
// The native calls of the script classes Animation and AnimationState
// (artifacts/generated/common/modules/Animation) that need more than a
// forward to the component: a state crosses as the managed AnimationState
// its tracked reference holds, the same object every time. Main thread.
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class AnimationClip;
class Transform;

namespace AnimationBindings
{
    // The state's managed object (made and bound on first use), null for
    // none or when the engine assembly has no AnimationState class.
    ScriptingObjectPtr AnimationStateToScripting(AnimationState* state);

    ScriptingObjectPtr PlayQueued(Animation& self, ICallString animation, int queue, int mode, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr CrossFadeQueued(Animation& self, ICallString animation, float fadeLength, int queue, int mode,
                                       ScriptingExceptionRecord& exception);
    void AddClip(Animation& self, ScriptingObjectOfType<AnimationClip> clip, ICallString newName, int firstFrame, int lastFrame, bool addLoopFrame,
                 ScriptingExceptionRecord& exception);
    void RemoveClip(Animation& self, ScriptingObjectOfType<AnimationClip> clip, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetState(Animation& self, ICallString name, ScriptingExceptionRecord& exception);
    // "Animation State out of bounds!" (KorviException) outside 0..count-1.
    ScriptingObjectPtr GetStateAtIndex(Animation& self, int index, ScriptingExceptionRecord& exception);
    int GetStateCount(Animation& self, ScriptingExceptionRecord& exception);

    ScriptingObjectPtr GetStateClip(AnimationState& self, ScriptingExceptionRecord& exception);
    void AddMixingTransform(AnimationState& self, ScriptingObjectOfType<Transform> mix, bool recursive, ScriptingExceptionRecord& exception);
    void RemoveMixingTransform(AnimationState& self, ScriptingObjectOfType<Transform> mix, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetStateName(AnimationState& self, ScriptingExceptionRecord& exception);
}
