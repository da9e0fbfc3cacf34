/*
 * Carries script calls on animation playables to the native objects behind their handles. The
 * create functions allocate a playable, write its handle back and attach the asset, if there is
 * one. The other calls first turn the handle into a live playable of the expected kind through
 * LivePlayableOf; if that fails, the exception record is filled and the call ends with a fallback
 * value or without effect. Controller calls mostly take this path through ReadController and
 * DoOnController, clip calls through ClipPlayableOf. No state is kept here between calls.
 */
#include "Runtime/Animation/AnimationPlayableBindings.h"
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorBindings.h"
#include "Runtime/Animation/AnimatorParameterBindings.h"
#include "Runtime/Animation/Director/AnimationClipPlayable.h"
#include "Runtime/Animation/Director/AnimationLayerMixerPlayable.h"
#include "Runtime/Animation/Director/AnimationMixerPlayable.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/Director/Core/PlayableHandleChecks.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace
{
    // The live playable of the handle when it is a T; otherwise the check's
    // exception, or InvalidCastException for a playable of another kind.
    template<class T>
    T* LivePlayableOf(const HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        // The check has to come first: handle.node is followed only once the handle has passed it.
        // On failure the record already holds the reason, so callers just return.
        if (!RecordPlayableCheck(CheckPlayableValidity(handle), exception))
            return nullptr;
        Playable* playable = handle.node->target;
        // A playable of a class derived from T passes as well. A null target also ends in the cast
        // error, since dynamic_cast of a null pointer gives null.
        T* typed = dynamic_cast<T*>(playable);
        if (typed == nullptr)
            exception.InvalidCast("Invalid cast between unrelated Playable types");
        return typed;
    }

    AnimatorControllerPlayable* ControllerPlayableOf(const HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return LivePlayableOf<AnimatorControllerPlayable>(handle, exception);
    }
    AnimationClipPlayable* ClipPlayableOf(const HPlayable& handle, ScriptingExceptionRecord& exception) { return LivePlayableOf<AnimationClipPlayable>(handle, exception); }

    // A playable without an asset reads as a null script object.
    ScriptingObjectPtr PlayableAssetWrapper(Object* object) { return object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr; }

    using PlayableCalls = AnimatorBindings::ParameterCalls<AnimatorControllerPlayable>;

    // The controller's answer, or the fallback when the handle failed.
    template<class Result, class Read>
    Result ReadController(const HPlayable& handle, ScriptingExceptionRecord& exception, Result fallback, Read read)
    {
        // Result is deduced from the fallback alone, so callers spell out its type: a bare nullptr
        // would deduce std::nullptr_t, and 0 in place of 0.0F would cut a layer weight of 0.5 down
        // to the int 0.
        AnimatorControllerPlayable* playable = ControllerPlayableOf(handle, exception);
        return playable != nullptr ? read(*playable) : fallback;
    }
    template<class Act>
    void DoOnController(const HPlayable& handle, ScriptingExceptionRecord& exception, Act act)
    {
        // act runs before this returns, which is why callers can capture their arguments by
        // reference.
        if (AnimatorControllerPlayable* playable = ControllerPlayableOf(handle, exception))
            act(*playable);
    }
}

namespace AnimationPlayableBindings
{
    void CreateController(ScriptingObjectOfType<RuntimeAnimatorController> controller, HPlayable& handle, ScriptingExceptionRecord&)
    {
        // Only the handle leaves this function. The raw pointer is dropped, and later calls find
        // the playable again through LivePlayableOf.
        AnimatorControllerPlayable* playable = KORVI_NEW(AnimatorControllerPlayable, kMemDirector)();
        handle = playable->Handle();
        RuntimeAnimatorController* asset = controller.GetPtr();
        // The same pointer is set as the controller to play and then given to OwnAsset. A null
        // reference is passed on to both without a test here; CreateClip works the same way.
        playable->SetAnimatorController(asset);
        playable->OwnAsset(asset);
    }

    // A mixer has no asset to attach, so its handle is all there is to set up. The exception
    // parameter is unnamed because nothing here reports a failure.
    void CreateMixer(HPlayable& handle, ScriptingExceptionRecord&) { handle = (KORVI_NEW(AnimationMixerPlayable, kMemDirector)())->Handle(); }
    void CreateLayerMixer(HPlayable& handle, ScriptingExceptionRecord&)
    {
        handle = (KORVI_NEW(AnimationLayerMixerPlayable, kMemDirector)())->Handle();
    }

    void CreateClip(ScriptingObjectOfType<AnimationClip> clip, HPlayable& handle, ScriptingExceptionRecord&)
    {
        AnimationClipPlayable* playable = KORVI_NEW(AnimationClipPlayable, kMemDirector)();
        handle = playable->Handle();
        AnimationClip* asset = clip.GetPtr();
        playable->SetClip(asset);
        playable->OwnAsset(asset);
    }

    // Null has two meanings: the handle failed, and then the record holds an exception, or the
    // playable has no controller.
    ScriptingObjectPtr GetAnimatorController(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadController(handle, exception, ScriptingObjectPtr(nullptr), [](AnimatorControllerPlayable& p) { return PlayableAssetWrapper(p.GetAnimatorController()); });
    }
    // A failed handle reads as 0 layers, so only the exception record tells it from a controller
    // that really answers 0.
    int GetLayerCount(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadController(handle, exception, 0, [](AnimatorControllerPlayable& p) { return p.GetLayerCount(); });
    }
    ScriptingStringPtr GetLayerName(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception)
    {
        // The script string is made within this one expression, while the string that c_str()
        // points into still exists.
        return ReadController(handle, exception, ScriptingStringPtr(nullptr),
                    [&](AnimatorControllerPlayable& p) { return scripting_string_new(p.GetLayerName(layerIndex).c_str()); });
    }
    int GetLayerIndex(HPlayable& handle, ICallString layerName, ScriptingExceptionRecord& exception)
    {
        // The fallback is -1 because 0 is a valid layer index. The converted name is a temporary
        // that ends with this statement, so GetLayerIndex must not keep the pointer.
        return ReadController(handle, exception, -1, [&](AnimatorControllerPlayable& p) { return p.GetLayerIndex(layerName.ToCoreString().c_str()); });
    }
    float GetLayerWeight(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception)
    {
        return ReadController(handle, exception, 0.0F, [&](AnimatorControllerPlayable& p) { return p.GetLayerWeight(layerIndex); });
    }
    void SetLayerWeight(HPlayable& handle, int layerIndex, float weight, ScriptingExceptionRecord& exception)
    {
        // Index and weight are handed on as given, with no range test or clamping at this level.
        DoOnController(handle, exception, [&](AnimatorControllerPlayable& p) { p.SetLayerWeight(layerIndex, weight); });
    }

    namespace
    {
        // which selects the state: 0 for the current one, 1 for the next, as the two callers below
        // pass it.
        AnimatorStateInfo StateInfo(HPlayable& handle, int layerIndex, int which, ScriptingExceptionRecord& exception)
        {
            AnimatorStateInfo info;
            DoOnController(handle, exception, [&](AnimatorControllerPlayable& p) {
                // A false answer could leave info partly written, so it is reset; the script then
                // gets the same default value as for a failed handle.
                if (!p.GetAnimatorStateInfo(layerIndex, which, info))
                    info = AnimatorStateInfo();
            });
            return info;
        }
        ScriptingArrayPtr ClipInfo(HPlayable& handle, int layerIndex, bool current, ScriptingExceptionRecord& exception)
        {
            AnimatorControllerPlayable* playable = ControllerPlayableOf(handle, exception);
            // A failed handle gives a null array, not an empty one, and returns before the
            // temporary list is made.
            if (playable == nullptr)
                return nullptr;
            // The list lives in temporary memory and ends with this call, so its entries are
            // turned into a script array before returning.
            dynamic_array<AnimatorClipInfo> clips(kMemTempAlloc);
            playable->GetAnimatorClipInfo(layerIndex, current, clips);
            return AnimatorBindings::ClipInfoArray(clips);
        }
    }

    AnimatorStateInfo GetCurrentStateInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception)
    {
        return StateInfo(handle, layerIndex, 0, exception);
    }
    AnimatorStateInfo GetNextStateInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception)
    {
        return StateInfo(handle, layerIndex, 1, exception);
    }
    AnimatorTransitionInfo GetTransitionInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception)
    {
        // The default value is what the script gets when the handle fails or the playable has no
        // answer for the layer.
        AnimatorTransitionInfo info;
        DoOnController(handle, exception, [&](AnimatorControllerPlayable& p) {
            if (!p.GetAnimatorTransitionInfo(layerIndex, info))
                info = AnimatorTransitionInfo();
        });
        return info;
    }
    ScriptingArrayPtr GetCurrentClipInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception)
    {
        return ClipInfo(handle, layerIndex, true, exception);
    }
    ScriptingArrayPtr GetNextClipInfo(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception)
    {
        return ClipInfo(handle, layerIndex, false, exception);
    }
    ScriptingStringPtr ResolveHash(HPlayable& handle, int hash, ScriptingExceptionRecord& exception)
    {
        return ReadController(handle, exception, ScriptingStringPtr(nullptr),
                    [&](AnimatorControllerPlayable& p) { return scripting_string_new(p.ResolveHash(hash).c_str()); });
    }
    bool IsInTransition(HPlayable& handle, int layerIndex, ScriptingExceptionRecord& exception)
    {
        return ReadController(handle, exception, false, [&](AnimatorControllerPlayable& p) { return p.IsInTransition(layerIndex); });
    }
    int GetParameterCount(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadController(handle, exception, 0, [](AnimatorControllerPlayable& p) { return int(p.GetParameters().size()); });
    }
    ScriptingArrayPtr GetParameters(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        return ReadController(handle, exception, ScriptingArrayPtr(nullptr),
                    [](AnimatorControllerPlayable& p) { return AnimatorBindings::ParameterArray(p.GetParameters()); });
    }
    void CrossFadeInFixedTime(HPlayable& handle, int stateNameHash, float transitionDuration, int layer, float fixedTime,
                              ScriptingExceptionRecord& exception)
    {
        // The script order is hash, duration, layer, time; the playable takes layer, hash, time,
        // duration. Swapped ints or floats would still compile. For example hash 7, duration 0.25,
        // layer 1 and time 0.5 must arrive as (1, 7, 0.5, 0.25, 0). CrossFade reorders its
        // arguments in the same way.
        DoOnController(handle, exception, [&](AnimatorControllerPlayable& p) { p.GotoStateInFixedTime(layer, stateNameHash, fixedTime, transitionDuration, 0.0F); });
    }
    void CrossFade(HPlayable& handle, int stateNameHash, float transitionDuration, int layer, float normalizedTime, ScriptingExceptionRecord& exception)
    {
        DoOnController(handle, exception, [&](AnimatorControllerPlayable& p) { p.GotoState(layer, stateNameHash, normalizedTime, transitionDuration, 0.0F); });
    }
    void PlayInFixedTime(HPlayable& handle, int stateNameHash, int layer, float fixedTime, ScriptingExceptionRecord& exception)
    {
        // The same call as in CrossFadeInFixedTime, with 0.0F in the place of the transition
        // duration.
        DoOnController(handle, exception, [&](AnimatorControllerPlayable& p) { p.GotoStateInFixedTime(layer, stateNameHash, fixedTime, 0.0F, 0.0F); });
    }
    void Play(HPlayable& handle, int stateNameHash, int layer, float normalizedTime, ScriptingExceptionRecord& exception)
    {
        // CrossFade with a transition duration of 0, so both go through GotoState.
        DoOnController(handle, exception, [&](AnimatorControllerPlayable& p) { p.GotoState(layer, stateNameHash, normalizedTime, 0.0F, 0.0F); });
    }
    bool HasState(HPlayable& handle, int layerIndex, int stateID, ScriptingExceptionRecord& exception)
    {
        return ReadController(handle, exception, false, [&](AnimatorControllerPlayable& p) { return p.HasState(layerIndex, stateID); });
    }

// Writes one setter. The key is a parameter name or an int ID, and PlayableCalls needs a function
// Call that accepts that key type. Capturing key and value by reference works because
// DoOnController runs the lambda at once.
#define KORVI_PARAMETER_SET(Name, Call, Key, Type)                                                                  \
    void Name(HPlayable& handle, Key key, Type value, ScriptingExceptionRecord& exception)                          \
    {                                                                                                               \
        DoOnController(handle, exception, [&](AnimatorControllerPlayable& p) { PlayableCalls::Call(p, key, value); });                  \
    }
// Writes one getter. Type() is the fallback for a failed handle: 0.0F, 0 or false. For example
// (GetBoolID, GetBool, int, bool) gives a bool GetBoolID with an int key that returns
// PlayableCalls::GetBool(p, key).
#define KORVI_PARAMETER_GET(Name, Call, Key, Type)                                                                  \
    Type Name(HPlayable& handle, Key key, ScriptingExceptionRecord& exception)                                      \
    {                                                                                                               \
        return ReadController(handle, exception, Type(), [&](AnimatorControllerPlayable& p) { return PlayableCalls::Call(p, key); }); \
    }
// Writes a call that takes a key but no value, which is what setting and resetting a trigger
// needs.
#define KORVI_PARAMETER_ACT(Name, Call, Key)                                                                        \
    void Name(HPlayable& handle, Key key, ScriptingExceptionRecord& exception)                                      \
    {                                                                                                               \
        DoOnController(handle, exception, [&](AnimatorControllerPlayable& p) { PlayableCalls::Call(p, key); });                         \
    }
    // Each operation comes in two forms, one by name and one by int ID. A new parameter call needs
    // both lines here, and a wrong Type shows up as a silent conversion, not always as a compile
    // error.
    KORVI_PARAMETER_SET(SetFloatString, SetFloat, ICallString, float)
    KORVI_PARAMETER_SET(SetFloatID, SetFloat, int, float)
    KORVI_PARAMETER_GET(GetFloatString, GetFloat, ICallString, float)
    KORVI_PARAMETER_GET(GetFloatID, GetFloat, int, float)
    KORVI_PARAMETER_SET(SetBoolString, SetBool, ICallString, bool)
    KORVI_PARAMETER_SET(SetBoolID, SetBool, int, bool)
    KORVI_PARAMETER_GET(GetBoolString, GetBool, ICallString, bool)
    KORVI_PARAMETER_GET(GetBoolID, GetBool, int, bool)
    KORVI_PARAMETER_SET(SetIntegerString, SetInteger, ICallString, int)
    KORVI_PARAMETER_SET(SetIntegerID, SetInteger, int, int)
    KORVI_PARAMETER_GET(GetIntegerString, GetInteger, ICallString, int)
    KORVI_PARAMETER_GET(GetIntegerID, GetInteger, int, int)
    KORVI_PARAMETER_ACT(SetTriggerString, SetTrigger, ICallString)
    KORVI_PARAMETER_ACT(SetTriggerID, SetTrigger, int)
    KORVI_PARAMETER_ACT(ResetTriggerString, ResetTrigger, ICallString)
    KORVI_PARAMETER_ACT(ResetTriggerID, ResetTrigger, int)
    KORVI_PARAMETER_GET(IsParameterControlledByCurveString, ControlledByCurve, ICallString, bool)
    KORVI_PARAMETER_GET(IsParameterControlledByCurveID, ControlledByCurve, int, bool)
#undef KORVI_PARAMETER_SET
#undef KORVI_PARAMETER_GET
#undef KORVI_PARAMETER_ACT

    ScriptingObjectPtr GetAnimationClip(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        AnimationClipPlayable* playable = ClipPlayableOf(handle, exception);
        return playable != nullptr ? PlayableAssetWrapper(playable->GetClip()) : nullptr;
    }
    float GetSpeed(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        AnimationClipPlayable* playable = ClipPlayableOf(handle, exception);
        // Reads the speed, not the time scale that SetSpeed writes next to it. A failed handle
        // gives 0.0F.
        return playable != nullptr ? playable->GetSpeed() : 0.0F;
    }
    void SetSpeed(HPlayable& handle, float value, ScriptingExceptionRecord& exception)
    {
        // A script's clip advances its own time by the time scale. As for a
        // state, the time runs forward by the speed's size and a negative
        // speed mirrors the clip time (the clip plays from its end down, its
        // events backwards): a negative scale as well would undo the mirror.
        if (AnimationClipPlayable* playable = ClipPlayableOf(handle, exception))
        {
            // The two values differ only in sign: SetSpeed(-2) passes on speed -2 and time scale
            // 2, SetSpeed(1.5) passes on 1.5 twice.
            playable->SetSpeed(value);
            playable->SetTimeScale(std::fabs(value));
        }
    }
    bool GetApplyFootIK(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        AnimationClipPlayable* playable = ClipPlayableOf(handle, exception);
        // The pointer is tested first, so a failed handle reads as false and is never followed.
        return playable != nullptr && playable->GetApplyFootIK();
    }
    void SetApplyFootIK(HPlayable& handle, bool value, ScriptingExceptionRecord& exception)
    {
        // With a failed handle nothing is changed, and the script learns of it only through the
        // exception record.
        if (AnimationClipPlayable* playable = ClipPlayableOf(handle, exception))
            playable->SetApplyFootIK(value);
    }
    bool GetRemoveStartOffset(HPlayable& handle, ScriptingExceptionRecord& exception)
    {
        AnimationClipPlayable* playable = ClipPlayableOf(handle, exception);
        return playable != nullptr && playable->GetRemoveStartOffset();
    }
    void SetRemoveStartOffset(HPlayable& handle, bool value, ScriptingExceptionRecord& exception)
    {
        if (AnimationClipPlayable* playable = ClipPlayableOf(handle, exception))
            playable->SetRemoveStartOffset(value);
    }
}
