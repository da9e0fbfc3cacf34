/*
 * Carries script calls to the native override controller and turns the answers back into script
 * objects. Arguments are unwrapped to native pointers or strings, the controller does the work and
 * applies its own checks, and results pass through two small helpers that keep null as null.
 * Nothing is stored here, so scripts and native code see the same pairs.
 */
#include "Runtime/Animation/AnimatorOverrideControllerBindings.h"
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace
{
    // Every reference gets an element, a null one if it does not resolve, so script indices match
    // the native list.
    ScriptingArrayPtr ClipArray(const AnimationClipVector& clips)
    {
        std::vector<Object*> objects;
        objects.reserve(clips.size());
        for (const PPtr<AnimationClip>& clip : clips)
            objects.push_back(static_cast<AnimationClip*>(clip));
        return CreateScriptingArrayFromKorviObjects(objects, AnimationClip::GetClassIDStatic());
    }

    // Null is answered before the wrapper call, so a missing base or clip reaches the script as
    // null.
    ScriptingObjectPtr WrapperOf(Object* object) { return object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr; }
}

namespace AnimatorOverrideControllerBindings
{
    void Internal_CreateAnimationSet(ScriptingObjectOfType<AnimatorOverrideController> self, ScriptingExceptionRecord&)
    {
        CreateObjectFromScript<AnimatorOverrideController>(self.GetScriptingObject(), kScriptCreatedResetThenAwake);
    }

    ScriptingObjectPtr GetRuntimeAnimatorController(AnimatorOverrideController& self, ScriptingExceptionRecord&)
    {
        return WrapperOf(static_cast<RuntimeAnimatorController*>(self.GetAnimatorController()));
    }

    void SetRuntimeAnimatorController(AnimatorOverrideController& self, ScriptingObjectOfType<RuntimeAnimatorController> value, ScriptingExceptionRecord&)
    {
        // A null value detaches the base, and an override controller is refused inside the call
        // with only a log line, so no exception reaches the script.
        self.SetAnimatorController(value.GetPtr());
    }

    ScriptingObjectPtr Internal_GetClip(AnimatorOverrideController& self, ScriptingObjectOfType<AnimationClip> originalClip, bool returnEffectiveClip,
                                        ScriptingExceptionRecord&)
    {
        return WrapperOf(self.GetClip(originalClip.GetPtr(), returnEffectiveClip));
    }

    void Internal_SetClip(AnimatorOverrideController& self, ScriptingObjectOfType<AnimationClip> originalClip,
                          ScriptingObjectOfType<AnimationClip> overrideClip, bool notify, ScriptingExceptionRecord&)
    {
        self.SetClip(originalClip.GetPtr(), overrideClip.GetPtr(), notify);
    }

    ScriptingObjectPtr Internal_GetClipByName(AnimatorOverrideController& self, ICallString name, bool returnEffectiveClip, ScriptingExceptionRecord&)
    {
        return WrapperOf(self.GetClip(name.ToCoreString(), returnEffectiveClip));
    }

    void Internal_SetClipByName(AnimatorOverrideController& self, ICallString name, ScriptingObjectOfType<AnimationClip> clip, ScriptingExceptionRecord&)
    {
        // This entry point takes no notify argument, so a built set is dropped on each successful
        // change.
        self.SetClip(name.ToCoreString(), clip.GetPtr(), true);
    }

    ScriptingArrayPtr GetOriginalClips(AnimatorOverrideController& self, ScriptingExceptionRecord&) { return ClipArray(self.GetOriginalClips()); }
    ScriptingArrayPtr GetOverrideClips(AnimatorOverrideController& self, ScriptingExceptionRecord&) { return ClipArray(self.GetOverrideClips()); }
}

namespace RuntimeAnimatorControllerBindings
{
    // The call is virtual: an override controller answers with its effective clips, where
    // GetOverrideClips above would show null for a pair without an override.
    ScriptingArrayPtr GetAnimationClips(RuntimeAnimatorController& self, ScriptingExceptionRecord&) { return ClipArray(self.GetAnimationClips()); }
}
