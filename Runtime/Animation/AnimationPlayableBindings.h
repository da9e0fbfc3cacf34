/*
 * Declares the calls through which scripts create and drive animation playables. A caller gets a
 * handle from one of the four create functions and passes it to the rest: the larger group works
 * on a controller playable, the last one on a clip playable, and the mixers have no calls of their
 * own beyond creation. Failures are reported through the exception argument while the function
 * still returns, so a zero, false, null or -1 has to be read together with it.
 */
#pragma once
// The native calls of the animation playables scripts build by hand: the
// controller playable, the mixers and the clip playable. Every call that
// takes a handle first checks it (never made, null, deleted: the playable
// guards' exceptions) and then that it holds a playable of the call's kind
// (InvalidCastException otherwise), so a stale or foreign handle is never
// followed. Parameter misuse is a warning, never an exception. Main thread,
// except StringToHash.
#include "Runtime/Animation/Director/AnimatorInfo.h"
#include "Runtime/Director/Core/HPlayable.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

// Forward declarations are enough because both classes appear here only as template arguments in
// function signatures.
class AnimationClip;
class RuntimeAnimatorController;

namespace AnimationPlayableBindings
{
    // The create functions write handle without looking at what it held, and they record no
    // exception.
    void CreateController(ScriptingObjectOfType<RuntimeAnimatorController> controller, HPlayable& handle, ScriptingExceptionRecord& exception);
    void CreateMixer(HPlayable& handle, ScriptingExceptionRecord& exception);
    void CreateLayerMixer(HPlayable& handle, ScriptingExceptionRecord& exception);
    // Makes the kind of playable that the calls from GetAnimationClip onwards expect.
    void CreateClip(ScriptingObjectOfType<AnimationClip> clip, HPlayable& handle, ScriptingExceptionRecord& exception);

    // Null without an exception means that the playable has no controller set.
    ScriptingObjectPtr GetAnimatorController(HPlayable& handle, ScriptingExceptionRecord& exception);
    int GetLayerCount(HPlayable& handle, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetLayerName(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception);
    // A failed handle gives -1, so test the result before using it as a layerIndex.
    int GetLayerIndex(HPlayable& handle, ICallString layerName, ScriptingExceptionRecord& exception);
    float GetLayerWeight(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception);
    void SetLayerWeight(HPlayable& handle, int layerIndex, float weight, ScriptingExceptionRecord& exception);
    // A default info comes back both when the handle fails and when the playable has no state to
    // report; only the first also leaves an exception.
    AnimatorStateInfo GetCurrentStateInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception);
    AnimatorStateInfo GetNextStateInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception);
    AnimatorTransitionInfo GetTransitionInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception);
    // The array is null when the handle fails, so check before reading its length.
    ScriptingArrayPtr GetCurrentClipInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetNextClipInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception);
    ScriptingStringPtr ResolveHash(HPlayable& handle, int hash, ScriptingExceptionRecord& exception);
    bool IsInTransition(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception);
    int GetParameterCount(HPlayable& handle, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetParameters(HPlayable& handle, ScriptingExceptionRecord& exception);
    // The duration stands before the layer and the start time comes last, unlike in the play
    // calls, which have no duration.
    void CrossFadeInFixedTime(HPlayable& handle, int stateNameHash, float transitionDuration, int layer, float fixedTime,
                              ScriptingExceptionRecord& exception);
    void CrossFade(HPlayable& handle, int stateNameHash, float transitionDuration, int layer, float normalizedTime, ScriptingExceptionRecord& exception);
    void PlayInFixedTime(HPlayable& handle, int stateNameHash, int layer, float fixedTime, ScriptingExceptionRecord& exception);
    void Play(HPlayable& handle, int stateNameHash, int layer, float normalizedTime, ScriptingExceptionRecord& exception);
    // Takes the layer first and the state second, the reverse of Play. Both are ints, so mixing
    // them up still compiles.
    bool HasState(HPlayable& handle, int layerIndex, int stateID, ScriptingExceptionRecord& exception);

    // From here on the parameter calls come in pairs: the String form takes the parameter's name
    // and the ID form an int key, with the same result type and the same handling of a failed
    // handle.
    void SetFloatString(HPlayable& handle, ICallString name, float value, ScriptingExceptionRecord& exception);
    void SetFloatID(HPlayable& handle, int id, float value, ScriptingExceptionRecord& exception);
    float GetFloatString(HPlayable& handle, ICallString name, ScriptingExceptionRecord& exception);
    float GetFloatID(HPlayable& handle, int id, ScriptingExceptionRecord& exception);
    void SetBoolString(HPlayable& handle, ICallString name, bool value, ScriptingExceptionRecord& exception);
    void SetBoolID(HPlayable& handle, int id, bool value, ScriptingExceptionRecord& exception);
    bool GetBoolString(HPlayable& handle, ICallString name, ScriptingExceptionRecord& exception);
    bool GetBoolID(HPlayable& handle, int id, ScriptingExceptionRecord& exception);
    void SetIntegerString(HPlayable& handle, ICallString name, int value, ScriptingExceptionRecord& exception);
    void SetIntegerID(HPlayable& handle, int id, int value, ScriptingExceptionRecord& exception);
    int GetIntegerString(HPlayable& handle, ICallString name, ScriptingExceptionRecord& exception);
    int GetIntegerID(HPlayable& handle, int id, ScriptingExceptionRecord& exception);
    // Triggers take no value and have no getter here; they can only be set and reset.
    void SetTriggerString(HPlayable& handle, ICallString name, ScriptingExceptionRecord& exception);
    void SetTriggerID(HPlayable& handle, int id, ScriptingExceptionRecord& exception);
    void ResetTriggerString(HPlayable& handle, ICallString name, ScriptingExceptionRecord& exception);
    void ResetTriggerID(HPlayable& handle, int id, ScriptingExceptionRecord& exception);
    bool IsParameterControlledByCurveString(HPlayable& handle, ICallString name, ScriptingExceptionRecord& exception);
    bool IsParameterControlledByCurveID(HPlayable& handle, int id, ScriptingExceptionRecord& exception);

    // From here on the handle has to hold a clip playable, and a controller's handle is answered
    // with the cast exception.
    ScriptingObjectPtr GetAnimationClip(HPlayable& handle, ScriptingExceptionRecord& exception);
    float GetSpeed(HPlayable& handle, ScriptingExceptionRecord& exception);
    void SetSpeed(HPlayable& handle, float value, ScriptingExceptionRecord& exception);
    bool GetApplyFootIK(HPlayable& handle, ScriptingExceptionRecord& exception);
    void SetApplyFootIK(HPlayable& handle, bool value, ScriptingExceptionRecord& exception);
    bool GetRemoveStartOffset(HPlayable& handle, ScriptingExceptionRecord& exception);
    void SetRemoveStartOffset(HPlayable& handle, bool value, ScriptingExceptionRecord& exception);
}
