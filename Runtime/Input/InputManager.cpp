#include "Runtime/Input/InputManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"

template<class TransferFunction>
void InputManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(InputManager)

InputManager& GetInputManager()
{
    return static_cast<InputManager&>(GetManagerFromContext(ManagerContext::kInputManager));
}

InputManager* GetInputManagerPtr()
{
    return static_cast<InputManager*>(GetManagerPtrFromContext(ManagerContext::kInputManager));
}

void RegisterClass_InputManager()
{
    RegisterInitializeClassCallback(InputManager::GetClassIDStatic(), &InputManager::RegisterClass, nullptr, nullptr, nullptr);
}
