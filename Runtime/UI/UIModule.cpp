#include "Runtime/UI/UIModule.h"

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/UI/CanvasGroup.h"

namespace
{
    void RegisterUIClasses(ClassRegistrationContext& context)
    {
        ValidateRegisteredClassID(context, 225, "CanvasGroup");
        RegisterClass_CanvasGroup();
    }

    void NothingToDo() {}
}

void RegisterModule_UI()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterUIClasses);
    manager.m_InitializeCallbacks.Register(&NothingToDo);
    manager.m_CleanupCallbacks.Register(&NothingToDo);
}
