#include "Runtime/Animation/AnimationBindings.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace AnimationBindings
{
    ScriptingObjectPtr AnimationStateToScripting(AnimationState* state)
    {
        const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
        if (state == nullptr || classes == nullptr || classes->animationState == nullptr)
            return nullptr;
        return Scripting::TrackedReferenceBaseToScriptingObjectImpl(state, classes->animationState);
    }

    ScriptingObjectPtr PlayQueued(Animation& self, ICallString animation, int queue, int mode, ScriptingExceptionRecord&)
    {
        return AnimationStateToScripting(self.QueueCrossFade(animation.ToCoreString(), 0.0F, queue, mode));
    }

    ScriptingObjectPtr CrossFadeQueued(Animation& self, ICallString animation, float fadeLength, int queue, int mode, ScriptingExceptionRecord&)
    {
        return AnimationStateToScripting(self.QueueCrossFade(animation.ToCoreString(), fadeLength, queue, mode));
    }

    ScriptingObjectPtr GetState(Animation& self, ICallString name, ScriptingExceptionRecord&)
    {
        return AnimationStateToScripting(self.GetState(name.ToCoreString()));
    }

    ScriptingStringPtr GetStateName(AnimationState& self, ScriptingExceptionRecord&) { return scripting_string_new(self.GetName().c_str()); }
}
