#pragma once
// The native calls of the script class Animator and of the animation
// playables (artifacts/generated/common/modules/Animation) that need more
// than a forward: names hashed straight from the managed string's UTF-16
// (a native copy only to report a failed parameter call), the records
// cleared before the engine fills them, the clip-info and parameter arrays,
// and the playable handles checked for life and for their kind before any
// use. Parameter misuse never raises: the Animator's report is silent, the
// controller playable's a warning. Main thread, except StringToHash.
#include <vector>
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/Director/AnimatorInfo.h"
#include "Runtime/Director/Core/HPlayable.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class AnimationClip;
class Avatar;
class GameObject;
class RuntimeAnimatorController;

namespace AnimatorBindings
{
    // The name's hash (null: 0); any thread.
    int StringToHash(ICallString name, ScriptingExceptionRecord& exception);
    int HashOf(ICallString name);

    // A new managed array of the clip records / of new parameter objects
    // (the controller playable's calls share them).
    ScriptingArrayPtr ClipInfoArray(const dynamic_array<AnimatorClipInfo>& clips);
    ScriptingArrayPtr ParameterArray(const std::vector<AnimatorControllerParameter>& parameters);

    ScriptingStringPtr GetLayerName(Animator& self, int layerIndex, ScriptingExceptionRecord& exception);
    int GetLayerIndex(Animator& self, ICallString layerName, ScriptingExceptionRecord& exception);
    // All zeros unless the engine fills them.
    AnimatorStateInfo StateInfo(Animator& self, int layerIndex, int which);
    AnimatorTransitionInfo TransitionInfo(Animator& self, int layerIndex);
    ScriptingArrayPtr GetCurrentAnimatorClipInfo(Animator& self, int layerIndex, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetNextAnimatorClipInfo(Animator& self, int layerIndex, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetParameters(Animator& self, ScriptingExceptionRecord& exception);
    int GetParameterCount(Animator& self);
    ScriptingStringPtr ResolveHash(Animator& self, int hash, ScriptingExceptionRecord& exception);

    void SetFloatString(Animator& self, ICallString name, float value, ScriptingExceptionRecord& exception);
    void SetFloatID(Animator& self, int id, float value, ScriptingExceptionRecord& exception);
    float GetFloatString(Animator& self, ICallString name, ScriptingExceptionRecord& exception);
    float GetFloatID(Animator& self, int id, ScriptingExceptionRecord& exception);
    void SetBoolString(Animator& self, ICallString name, bool value, ScriptingExceptionRecord& exception);
    void SetBoolID(Animator& self, int id, bool value, ScriptingExceptionRecord& exception);
    bool GetBoolString(Animator& self, ICallString name, ScriptingExceptionRecord& exception);
    bool GetBoolID(Animator& self, int id, ScriptingExceptionRecord& exception);
    void SetIntegerString(Animator& self, ICallString name, int value, ScriptingExceptionRecord& exception);
    void SetIntegerID(Animator& self, int id, int value, ScriptingExceptionRecord& exception);
    int GetIntegerString(Animator& self, ICallString name, ScriptingExceptionRecord& exception);
    int GetIntegerID(Animator& self, int id, ScriptingExceptionRecord& exception);
    void SetTriggerString(Animator& self, ICallString name, ScriptingExceptionRecord& exception);
    void SetTriggerID(Animator& self, int id, ScriptingExceptionRecord& exception);
    void ResetTriggerString(Animator& self, ICallString name, ScriptingExceptionRecord& exception);
    void ResetTriggerID(Animator& self, int id, ScriptingExceptionRecord& exception);
    bool IsParameterControlledByCurveString(Animator& self, ICallString name, ScriptingExceptionRecord& exception);
    bool IsParameterControlledByCurveID(Animator& self, int id, ScriptingExceptionRecord& exception);
    void SetFloatStringDamp(Animator& self, ICallString name, float value, float dampTime, float deltaTime, ScriptingExceptionRecord& exception);
    void SetFloatIDDamp(Animator& self, int id, float value, float dampTime, float deltaTime, ScriptingExceptionRecord& exception);

    // Body, head and eyes weights times the weight, the clamp as given;
    // the animator unwrapped again before each (nothing runs a script in
    // between today, but the check is what keeps a destroyed one out).
    void SetLookAtWeightInternal(ScriptingObjectPtr self, float weight, float bodyWeight, float headWeight, float eyesWeight, float clampWeight,
                                 ScriptingExceptionRecord& exception);
    // The type is checked (null raises) before the animator is unwrapped.
    ScriptingObjectPtr GetBehaviour(ScriptingObjectPtr self, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetBehaviours(ScriptingObjectPtr self, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    bool IsBoneTransform(Animator& self, ScriptingObjectOfType<Transform> transform, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetAvatarRoot(Animator& self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetBoneTransform(Animator& self, int humanBoneId, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetRuntimeAnimatorController(Animator& self, ScriptingExceptionRecord& exception);
    void SetRuntimeAnimatorController(Animator& self, ScriptingObjectOfType<RuntimeAnimatorController> value, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetAvatar(Animator& self, ScriptingExceptionRecord& exception);
    void SetAvatar(Animator& self, ScriptingObjectOfType<Avatar> value, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetStats(Animator& self, ScriptingExceptionRecord& exception);

    // The controller's clips (class 74 elements), a new array each call.

    // The clip of an instance ID (loaded if needed), null unless it is a clip.
    ScriptingObjectPtr ClipInstanceToScriptingObject(int instanceID, ScriptingExceptionRecord& exception);
}
