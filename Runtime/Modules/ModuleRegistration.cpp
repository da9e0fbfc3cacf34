// Placeholders for the modules not built yet (the list of every module, and
// the registration of the modules' script bindings callbacks, is
// Runtime/Misc/StaticallyLinkedModules.cpp).
#include "Runtime/Modules/ModuleManager.h"

namespace
{
    void NoModuleCallback() {}
    void NoModuleClasses(ClassRegistrationContext&) {}

    // What a module that is not built yet contributes: one of each, doing
    // nothing. A module with a script bindings callback gets it from the
    // module list instead of an empty export callback (its export functions
    // register what rows its tables have so far).
    void RegisterPlaceholderModule(bool hasBindings)
    {
        ModuleManager& manager = ModuleManager::Get();
        manager.AddClassRegistration(&NoModuleClasses);
        if (!hasBindings)
            manager.m_ExportCallbacks.Register(&NoModuleCallback);
        manager.m_InitializeCallbacks.Register(&NoModuleCallback);
        manager.m_CleanupCallbacks.Register(&NoModuleCallback);
    }
}

#define KORVI_DEFINE_BINDING_MODULE(NAME) void RegisterModule_##NAME() { RegisterPlaceholderModule(true); }
#define KORVI_DEFINE_MODULE(NAME) void RegisterModule_##NAME() { RegisterPlaceholderModule(false); }
KORVI_PLACEHOLDER_BINDING_MODULES(KORVI_DEFINE_BINDING_MODULE)
KORVI_PLACEHOLDER_MODULES_WITHOUT_BINDINGS(KORVI_DEFINE_MODULE)
#undef KORVI_DEFINE_MODULE
#undef KORVI_DEFINE_BINDING_MODULE
