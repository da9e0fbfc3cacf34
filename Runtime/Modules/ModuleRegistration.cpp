// The statically linked modules, and placeholders for those not built yet.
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

void RegisterStaticallyLinkedModules()
{
#define KORVI_CALL_MODULE(NAME) RegisterModule_##NAME();
    KORVI_STATICALLY_LINKED_MODULES(KORVI_CALL_MODULE)
#undef KORVI_CALL_MODULE
}
