// The animation module's entry in the module manager: its classes, in
// class-ID order, and the legacy animation's start and stop.
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Modules/ModuleManager.h"

namespace
{
    void RegisterAnimationClasses(ClassRegistrationContext& context)
    {
        ValidateRegisteredClassID(context, AnimationClip::GetClassIDStatic(), "AnimationClip");
        RegisterClass_AnimationClip();
        ValidateRegisteredClassID(context, Avatar::GetClassIDStatic(), "Avatar");
        RegisterClass_Avatar();
        ValidateRegisteredClassID(context, AnimatorController::GetClassIDStatic(), "AnimatorController");
        RegisterClass_AnimatorController();
        ValidateRegisteredClassID(context, RuntimeAnimatorController::GetClassIDStatic(), "RuntimeAnimatorController");
        RegisterClass_RuntimeAnimatorController();
        ValidateRegisteredClassID(context, Motion::GetClassIDStatic(), "Motion");
        ValidateRegisteredClassID(context, Animation::GetClassIDStatic(), "Animation");
        RegisterClass_Animation();
    }

    // The Animation class starts and stops the legacy states and their
    // manager too; both tolerate being started or stopped twice.
    void InitializeAnimationModule()
    {
        AnimationState::InitializeClass();
        AnimationManager::InitializeClass();
        HumanTrait::InitializeClass();
    }

    void CleanupAnimationModule()
    {
        HumanTrait::CleanupClass();
        AnimationManager::CleanupClass();
        AnimationState::CleanupClass();
    }
}

void RegisterModule_Animation()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterAnimationClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializeAnimationModule);
    manager.m_CleanupCallbacks.Register(&CleanupAnimationModule);
}
