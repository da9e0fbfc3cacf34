/*
 * Hands the module manager a function that registers the three canvas classes, plus empty
 * initialise and cleanup callbacks. RegisterModule_UI registers no class itself; that happens when
 * RegisterUIClasses is called with a context.
 */
#include "Runtime/UI/UIModule.h"

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace
{
    void RegisterUIClasses(ClassRegistrationContext& context)
    {
        // Each ID is checked against its class name before that class is registered.
        ValidateRegisteredClassID(context, 222, "CanvasRenderer");
        RegisterClass_CanvasRenderer();
        ValidateRegisteredClassID(context, 223, "Canvas");
        RegisterClass_Canvas();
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
