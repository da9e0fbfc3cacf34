/*
 * Carries script calls on an animation component or one of its states over to the native objects.
 * Managed clip and transform arguments are unwrapped first, and a null one becomes a script
 * exception with the native call left out. States travel the other way through
 * AnimationStateToScripting, which turns a null state into a null script object, so a queue
 * request or lookup that yields nothing needs no handling of its own. The two calls that list
 * states by position build the state list before they read it.
 */
#include "Runtime/Animation/AnimationBindings.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace AnimationBindings
{
    ScriptingObjectPtr AnimationStateToScripting(AnimationState* state)
    {
        const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
        // The tests run left to right, so the class table is known to exist before its field is
        // read.
        if (state == nullptr || classes == nullptr || classes->animationState == nullptr)
            return nullptr;
        return Scripting::TrackedReferenceBaseToScriptingObjectImpl(state, classes->animationState);
    }

    ScriptingObjectPtr PlayQueued(Animation& self, ICallString animation, int queue, int mode, ScriptingExceptionRecord&)
    {
        // Playing queued is a queued cross-fade of zero length, so both script calls share one
        // native path.
        return AnimationStateToScripting(self.QueueCrossFade(animation.ToCoreString(), 0.0F, queue, mode));
    }

    ScriptingObjectPtr CrossFadeQueued(Animation& self, ICallString animation, float fadeLength, int queue, int mode, ScriptingExceptionRecord&)
    {
        return AnimationStateToScripting(self.QueueCrossFade(animation.ToCoreString(), fadeLength, queue, mode));
    }

    void AddClip(Animation& self, ScriptingObjectOfType<AnimationClip> clip, ICallString newName, int firstFrame, int lastFrame, bool addLoopFrame,
                 ScriptingExceptionRecord& exception)
    {
        AnimationClip* native = clip.GetPtr();
        if (native == nullptr)
        {
            // Recording the exception does not replace the return: the call below dereferences the
            // pointer.
            exception.NullObject();
            return;
        }
        self.AddClip(*native, newName.ToCoreString(), firstFrame, lastFrame, addLoopFrame);
    }

    void RemoveClip(Animation& self, ScriptingObjectOfType<AnimationClip> clip, ScriptingExceptionRecord& exception)
    {
        AnimationClip* native = clip.GetPtr();
        if (native == nullptr)
        {
            exception.NullObject();
            return;
        }
        self.RemoveClip(*native);
    }

    ScriptingObjectPtr GetState(Animation& self, ICallString name, ScriptingExceptionRecord&)
    {
        return AnimationStateToScripting(self.GetState(name.ToCoreString()));
    }

    ScriptingObjectPtr GetStateAtIndex(Animation& self, int index, ScriptingExceptionRecord& exception)
    {
        static const char kOutOfBounds[] = "Animation State out of bounds!";
        // A negative index is refused before any states are built, and the casts to size_t below
        // then keep the value unchanged.
        if (index < 0)
        {
            exception.Korvi("%s", kOutOfBounds);
            return nullptr;
        }
        // The list must be built before its size is read. GetStateCount does the same, so counts
        // and indices agree: with 3 states, index 2 passes and index 3 is refused.
        self.BuildAnimationStates();
        if (static_cast<size_t>(index) >= self.GetStates().size())
        {
            exception.Korvi("%s", kOutOfBounds);
            return nullptr;
        }
        return AnimationStateToScripting(self.GetStates()[static_cast<size_t>(index)]);
    }

    int GetStateCount(Animation& self, ScriptingExceptionRecord&)
    {
        self.BuildAnimationStates();
        return static_cast<int>(self.GetStates().size());
    }

    ScriptingObjectPtr GetStateClip(AnimationState& self, ScriptingExceptionRecord&)
    {
        AnimationClip* clip = self.GetClip();
        return clip != nullptr ? Scripting::ScriptingWrapperFor(clip) : nullptr;
    }

    void AddMixingTransform(AnimationState& self, ScriptingObjectOfType<Transform> mix, bool recursive, ScriptingExceptionRecord& exception)
    {
        Transform* transform = mix.GetPtr();
        if (transform == nullptr)
        {
            exception.NullObject();
            return;
        }
        self.AddMixingTransform(*transform, recursive);
    }

    void RemoveMixingTransform(AnimationState& self, ScriptingObjectOfType<Transform> mix, ScriptingExceptionRecord& exception)
    {
        Transform* transform = mix.GetPtr();
        if (transform == nullptr)
        {
            exception.NullObject();
            return;
        }
        self.RemoveMixingTransform(*transform);
    }

    ScriptingStringPtr GetStateName(AnimationState& self, ScriptingExceptionRecord&) { return scripting_string_new(self.GetName().c_str()); }
}
