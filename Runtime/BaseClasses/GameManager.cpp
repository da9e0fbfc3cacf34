#include "Runtime/BaseClasses/GameManager.h"

void RegisterClass_GameManager()
{
    RegisterInitializeClassCallback(GameManager::GetClassIDStatic(), &GameManager::RegisterClass, nullptr, nullptr, nullptr);
}

void RegisterClass_GlobalGameManager()
{
    RegisterInitializeClassCallback(GlobalGameManager::GetClassIDStatic(), &GlobalGameManager::RegisterClass, nullptr, nullptr, nullptr);
}
