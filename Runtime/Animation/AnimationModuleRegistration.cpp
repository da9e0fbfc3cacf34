// The animation module's entry in the module manager: its classes, in
// class-ID order (the legacy animation's start with its class).
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Modules/ModuleManager.h"

namespace
{
    void RegisterAnimationClasses(ClassRegistrationContext& context)
    {
        ValidateRegisteredClassID(context, AnimationClip::GetClassIDStatic(), "AnimationClip");
        RegisterClass_AnimationClip();
        ValidateRegisteredClassID(context, Motion::GetClassIDStatic(), "Motion");
        ValidateRegisteredClassID(context, Animation::GetClassIDStatic(), "Animation");
        RegisterClass_Animation();
    }
}

void RegisterModule_Animation()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterAnimationClasses);
    // Its script bindings callback is registered by the module list; the
    // legacy states and their manager start and stop with the Animation
    // class's own hooks.
}
