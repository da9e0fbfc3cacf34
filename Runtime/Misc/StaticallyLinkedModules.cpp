#include "Runtime/Misc/StaticallyLinkedModules.h"

#include <cstring>
#include "Runtime/Modules/ModuleBindingExports.h"

namespace
{
    // The modules' script bindings callbacks, by module name. A callback
    // calls export functions of its module's tables, which may join other
    // libraries than the module's own (the cloth's join the meshes'), so the
    // list above every module registers it, right after the module.
    struct ModuleBindings
    {
        const char* name;
        void (*callback)();
    };
#define KORVI_MODULE_BINDINGS_ENTRY(NAME) {#NAME, &ExportModuleBindings_##NAME},
    const ModuleBindings kModuleBindings[] = {KORVI_BINDING_MODULES(KORVI_MODULE_BINDINGS_ENTRY)};
#undef KORVI_MODULE_BINDINGS_ENTRY

    void RegisterModuleBindings(const char* name)
    {
        for (const ModuleBindings& entry : kModuleBindings)
        {
            if (std::strcmp(entry.name, name) == 0)
                ModuleManager::Get().m_ExportCallbacks.Register(entry.callback);
        }
    }
}

void RegisterStaticallyLinkedModules()
{
#define KORVI_CALL_MODULE(NAME) \
    RegisterModule_##NAME();    \
    RegisterModuleBindings(#NAME);
    KORVI_STATICALLY_LINKED_MODULES(KORVI_CALL_MODULE)
#undef KORVI_CALL_MODULE
}
