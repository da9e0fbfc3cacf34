// The statically linked modules, and placeholders for those not built yet.
#include "Runtime/Modules/ModuleBindingExports.h"
#include "Runtime/Modules/ModuleManager.h"

namespace
{
    void NoModuleCallback() {}
    void NoModuleClasses(ClassRegistrationContext&) {}

    // What a module that is not built yet contributes: one of each, doing
    // nothing, but its script bindings callback when it has one (its export
    // functions register what rows its tables have so far).
    void RegisterPlaceholderModule(void (*bindings)())
    {
        ModuleManager& manager = ModuleManager::Get();
        manager.AddClassRegistration(&NoModuleClasses);
        manager.m_ExportCallbacks.Register(bindings != nullptr ? bindings : &NoModuleCallback);
        manager.m_InitializeCallbacks.Register(&NoModuleCallback);
        manager.m_CleanupCallbacks.Register(&NoModuleCallback);
    }
}

// The placeholders with a bindings callback, and those without.
#define KORVI_DEFINE_BINDING_MODULE(NAME) void RegisterModule_##NAME() { RegisterPlaceholderModule(&ExportModuleBindings_##NAME); }
#define KORVI_DEFINE_MODULE(NAME) void RegisterModule_##NAME() { RegisterPlaceholderModule(nullptr); }
KORVI_PLACEHOLDER_BINDING_MODULES(KORVI_DEFINE_BINDING_MODULE)
KORVI_PLACEHOLDER_MODULES_WITHOUT_BINDINGS(KORVI_DEFINE_MODULE)
#undef KORVI_DEFINE_MODULE
#undef KORVI_DEFINE_BINDING_MODULE

void RegisterStaticallyLinkedModules()
{
#define KORVI_CALL_MODULE(NAME) RegisterModule_##NAME();
    KORVI_STATICALLY_LINKED_MODULES(KORVI_CALL_MODULE)
#undef KORVI_CALL_MODULE
}
