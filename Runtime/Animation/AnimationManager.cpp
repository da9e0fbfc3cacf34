/*
 * Keeps the one manager object and drives it from two player-loop slots. Both slots call the same
 * function, which reads the time manager's clock and step kind and walks the matching list of
 * component nodes. InitializeClass must have succeeded before GetAnimationManager is used, as that
 * dereferences the pointer unchecked.
 */
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/Animation/AnimationStateNetworkProvider.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Input/TimeManager.h"

namespace
{
    AnimationManager* s_AnimationManager = nullptr;

    void UpdateAnimationManager()
    {
        if (s_AnimationManager != nullptr)
            s_AnimationManager->Update();
    }
}

void AnimationManager::InitializeClass()
{
    if (s_AnimationManager != nullptr)
        return;
    s_AnimationManager = NewAsNamedRoot<AnimationManager>(kMemAnimation, "AnimationManager", "AnimationManager", "Runtime/Animation/AnimationManager", 20);
    if (s_AnimationManager == nullptr)
        return;
    InitializeAnimationStateNetworkProvider();
    // The slots need no list of their own: Update chooses it from IsUsingFixedTimeStep at the time
    // of the call.
    gPlayerLoopCallbacks.LegacyAnimation12 = &UpdateAnimationManager;
    gPlayerLoopCallbacks.LegacyAnimation25 = &UpdateAnimationManager;
}

void AnimationManager::CleanupClass()
{
    CleanupAnimationStateNetworkProvider();
    // Done before the null test, so the slots are emptied even when no manager exists.
    gPlayerLoopCallbacks.LegacyAnimation12 = nullptr;
    gPlayerLoopCallbacks.LegacyAnimation25 = nullptr;
    if (s_AnimationManager == nullptr)
        return;
    // Unlinks the components' nodes, which belong to the components and may outlive the lists.
    s_AnimationManager->m_Animations.clear();
    s_AnimationManager->m_FixedAnimations.clear();
    KORVI_DELETE(s_AnimationManager, kMemAnimation);
    s_AnimationManager = nullptr;
}

void AnimationManager::Update()
{
    TimeManager* time = GetTimeManagerPtr();
    if (time == nullptr)
        return;
    Update(time->GetCurTime(), time->IsUsingFixedTimeStep());
}

void AnimationManager::Update(double globalTime, bool fixedStep)
{
    AnimationList& list = fixedStep ? m_FixedAnimations : m_Animations;
    // Each node goes back before its component runs: one that removes
    // itself is gone, one added now waits for the next pass.
    AnimationList pending;
    pending.swap(list);
    // With A, B and C pending, a B removed during A's update leaves pending, and C is next.
    while (AnimationManagerNode* node = pending.MoveFrontToBackOf(list))
        node->GetData()->UpdateAnimation(globalTime);
}

AnimationManager* GetAnimationManagerPtr() { return s_AnimationManager; }
AnimationManager& GetAnimationManager() { return *s_AnimationManager; }
