/*
 * Connects the animation module to the engine: one callback registers its classes, one starts its
 * subsystems and one stops them. Start-up publishes an animation interface and a skinning function
 * through globals, and clean-up withdraws them. The file remembers the interface it created
 * itself, so that it frees no other.
 */
#include "Runtime/Animation/AnimationModule.h"
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Director/StateMachineBehaviourPlayer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Animation/AnivoraAnimation.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Modules/ModuleManager.h"

const AnimationModuleClass kAnimationModuleClasses[kAnimationModuleClassCount] = {
    {"Animation", 111, &RegisterClass_Animation},
    {"AnimationClip", 74, &RegisterClass_AnimationClip},
    {"RuntimeAnimatorController", 93, &RegisterClass_RuntimeAnimatorController},
    {"AnimatorController", 91, &RegisterClass_AnimatorController},
    {"Animator", 95, &RegisterClass_Animator},
    {"Avatar", 90, &RegisterClass_Avatar},
    {"Motion", 207, nullptr},
    {"AnimatorOverrideController", 221, &RegisterClass_AnimatorOverrideController},
};

namespace
{
    // What the module installed: a test or a tool may have put its own
    // interface in place, which is not the module's to free.
    KorviEngine::Animation::AnivoraAnimation* s_InstalledAnimation = nullptr;

    void RegisterAnimationClasses(ClassRegistrationContext& context)
    {
        for (const AnimationModuleClass& entry : kAnimationModuleClasses)
        {
            // Runs for entries without a function too, so Motion's ID is still checked although it
            // is registered elsewhere.
            ValidateRegisteredClassID(context, entry.classID, entry.name);
            if (entry.registerClass != nullptr)
                entry.registerClass();
        }
    }
}

void InstallAnimationInterfaces()
{
    // Set before the early return, so the job is available even when another interface is already
    // in place.
    gCalculateAnimatorSkinMatricesFunc = &DoCalculateAnimatorSkinMatrices;
    if (GetIAnimation() != nullptr)
        return;
    s_InstalledAnimation = NewAsNamedRoot<KorviEngine::Animation::AnivoraAnimation>(kMemAnimation, "AnimationInterface", "AnimationInterface",
                                                                                    "Runtime/Animation/AnimationModuleRegistration", __LINE__);
    if (s_InstalledAnimation == nullptr)
        return;
    SetIAnimation(s_InstalledAnimation);
}

void RemoveAnimationInterfaces()
{
    gCalculateAnimatorSkinMatricesFunc = nullptr;
    // With a foreign interface in place the pointers differ and it stays. An own interface is
    // withdrawn before it is deleted, so the global does not point to freed memory.
    if (GetIAnimation() == s_InstalledAnimation)
        SetIAnimation(nullptr);
    if (s_InstalledAnimation != nullptr)
        KORVI_DELETE(s_InstalledAnimation, kMemAnimation);
    // Makes a second removal harmless: there is nothing left to delete.
    s_InstalledAnimation = nullptr;
}

// The Animation class starts and stops the legacy states and their manager
// too; both tolerate being started or stopped twice, and so does this.
void InitializeAnimationModule()
{
    InstallAnimationInterfaces();
    AnimationState::InitializeClass();
    AnimationManager::InitializeClass();
    HumanTrait::InitializeClass();
    RegisterStateMachineBehaviourMessages();
}

void CleanupAnimationModule()
{
    // Takes the subsystems down in the reverse of their start order, with the interfaces last.
    HumanTrait::CleanupClass();
    AnimationManager::CleanupClass();
    AnimationState::CleanupClass();
    RemoveAnimationInterfaces();
}

// Hands over three callbacks and runs none of them itself. Each registration stands alone: one
// refused by a full array does not stop the others.
void RegisterModule_Animation()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterAnimationClasses);
    manager.m_InitializeCallbacks.Register(&InitializeAnimationModule);
    manager.m_CleanupCallbacks.Register(&CleanupAnimationModule);
}
