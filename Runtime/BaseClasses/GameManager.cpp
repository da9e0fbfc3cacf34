/*
 * Registers the three manager base classes and clears a manager out of the shared manager context
 * when it is cleaned up, so that the context keeps no pointer to it.
 */
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"

IMPLEMENT_OBJECT_SERIALIZE(GameManager)
IMPLEMENT_OBJECT_SERIALIZE(GlobalGameManager)
IMPLEMENT_OBJECT_SERIALIZE(LevelGameManager)

void GameManager::MainThreadCleanup()
{
    ManagerContext& context = GetManagerContext();
    // Goes through all the slots without stopping at the first match, since the same manager may
    // stand in several. A slot that holds another manager is left alone.
    for (int slot = 0; slot < ManagerContext::kManagerCount; slot++)
        if (context.m_Managers[slot] == this)
            context.m_Managers[slot] = nullptr;
    Super::MainThreadCleanup();
}

void RegisterClass_GameManager()
{
    RegisterInitializeClassCallback(GameManager::GetClassIDStatic(), &GameManager::RegisterClass, nullptr, nullptr, nullptr);
}

void RegisterClass_GlobalGameManager()
{
    RegisterInitializeClassCallback(GlobalGameManager::GetClassIDStatic(), &GlobalGameManager::RegisterClass, nullptr, nullptr, nullptr);
}

void RegisterClass_LevelGameManager()
{
    RegisterInitializeClassCallback(LevelGameManager::GetClassIDStatic(), &LevelGameManager::RegisterClass, nullptr, nullptr, nullptr);
}
