#pragma once
// The native calls of the script class AnimationClip
// (artifacts/generated/common/modules/Animation) beyond forwards to the
// clip: a script-made clip, sampling onto a game object, curves by script
// type, and events crossing as managed AnimationEvent objects filled field
// by field. Main thread.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class GameObject;


namespace AnimationClipBindings
{
    void Internal_CreateAnimationClip(ScriptingObjectOfType<AnimationClip> self, ScriptingExceptionRecord& exception);
    // The game object is checked before the clip.
    void SampleAnimation(ScriptingObjectPtr self, ScriptingObjectOfType<GameObject> go, float time, ScriptingExceptionRecord& exception);
    // The type is resolved before the clip is unwrapped: a script type
    // without its script logs and leaves even a destroyed clip alone.
    void SetCurve(ScriptingObjectPtr self, ICallString relativePath, ScriptingObjectPtr type, ICallString propertyName,
                  ScriptingObjectWithIntPtrField<AnimationCurve> curve, ScriptingExceptionRecord& exception);
    // A null event raises NullReferenceException "(null)".
    void AddEventInternal(AnimationClip& self, ScriptingObjectPtr evt, ScriptingExceptionRecord& exception);
    // Null removes every event; a null element raises "Element %d is null"
    // before the clip is unwrapped, and the clip keeps its events.
    void SetEventsInternal(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    // New objects each call, an empty array for no events.
    ScriptingArrayPtr GetEventsInternal(AnimationClip& self, ScriptingExceptionRecord& exception);
}
