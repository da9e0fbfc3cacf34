// Placeholders for the modules not built yet (the list of every module is
// Runtime/Misc/StaticallyLinkedModules.cpp).
#include "Runtime/Modules/ModuleManager.h"

namespace
{
    void NoModuleCallback() {}
    void NoModuleClasses(ClassRegistrationContext&) {}

    // What a module that is not built yet contributes: one of each, doing nothing.
    void RegisterPlaceholderModule()
    {
        ModuleManager& manager = ModuleManager::Get();
        manager.AddClassRegistration(&NoModuleClasses);
        manager.m_ExportCallbacks.Register(&NoModuleCallback);
        manager.m_InitializeCallbacks.Register(&NoModuleCallback);
        manager.m_CleanupCallbacks.Register(&NoModuleCallback);
    }
}

#define KORVI_DEFINE_MODULE(NAME) void RegisterModule_##NAME() { RegisterPlaceholderModule(); }
KORVI_PLACEHOLDER_MODULES(KORVI_DEFINE_MODULE)
#undef KORVI_DEFINE_MODULE
