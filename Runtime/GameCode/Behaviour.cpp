/*
 * Keeps a behaviour's registration with its update managers in step with its enabled flag and its
 * game object's active state. Loading, deactivation and SetEnabled all end in UpdateEnabledState,
 * which acts when the wanted state differs from m_IsAdded. The class callbacks create and release
 * the four managers, and DestroyObjectDelayed queues a destruction with the delayed-call manager.
 */
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Misc/GameObjectUtility.h"

IMPLEMENT_OBJECT_SERIALIZE(Behaviour)

void Behaviour::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateEnabledState(IsActive());
}

void Behaviour::Deactivate(DeactivateOperation operation)
{
    (void)operation;
    // False is passed instead of IsActive(), so the behaviour leaves its managers whatever the
    // game object reports at this point; m_Enabled keeps its value.
    UpdateEnabledState(false);
}

void Behaviour::UpdateEnabledState(bool active)
{
    bool wanted = active && m_Enabled != 0;
    // Repeated calls stop here, so adds and removes strictly alternate.
    if (wanted == (m_IsAdded != 0))
        return;
    // The flag changes first: an AddToManager or RemoveFromManager that comes
    // back here sees the new state.
    if (wanted)
    {
        m_IsAdded = 1;
        AddToManager();
    }
    else
    {
        m_IsAdded = 0;
        RemoveFromManager();
    }
}

void Behaviour::SetEnabled(bool value)
{
    if ((m_Enabled != 0) == value)
        return;
    m_Enabled = value ? 1 : 0;
    UpdateEnabledState(IsActive());
}

void Behaviour::InitializeClass()
{
    CreateInstance<BehaviourManager>();
    CreateInstance<FixedBehaviourManager>();
    CreateInstance<LateBehaviourManager>();
    CreateInstance<UpdateManager>();
}

void Behaviour::CleanupClass()
{
    ReleaseInstance<BehaviourManager>();
    ReleaseInstance<FixedBehaviourManager>();
    ReleaseInstance<LateBehaviourManager>();
    ReleaseInstance<UpdateManager>();
}

void RegisterClass_Behaviour()
{
    RegisterInitializeClassCallback(Behaviour::GetClassIDStatic(), &Behaviour::RegisterClass, &Behaviour::InitializeClass,
                                    nullptr, &Behaviour::CleanupClass);
}

namespace
{
    CallObjectState DelayedDestroyCallback(Object* object, void* userData)
    {
        (void)userData;
        DestroyObjectHighLevel(object, false);
        return kCallObjectStateNone;
    }
}

void DestroyObjectDelayed(Object* object, float delay)
{
    // With both pass bits set, the first matching pass after the due time destroys the object; the
    // on-clear bit makes ClearAll destroy it at once rather than drop the call.
    CallDelayed(&DelayedDestroyCallback, PPtr<Object>(object != nullptr ? object->GetInstanceID() : 0), delay, nullptr, 0.0f,
                nullptr,
                DelayedCallManager::kDelayedCallFixedStep | DelayedCallManager::kDelayedCallFrame |
                    DelayedCallManager::kDelayedCallOnClear);
}
