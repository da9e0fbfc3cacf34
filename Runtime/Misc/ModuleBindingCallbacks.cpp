// The modules' bindings callbacks: each calls its module's export functions
// in the order of its list (ModuleBindingExports.h).
#include "Runtime/Modules/ModuleBindingExports.h"

#define KORVI_CALL_MODULE_BINDING_EXPORT(AREA) Export##AREA##Bindings();
#define KORVI_DEFINE_MODULE_BINDINGS_CALLBACK(MODULE) \
    void ExportModuleBindings_##MODULE() { KORVI_BINDING_EXPORTS_##MODULE(KORVI_CALL_MODULE_BINDING_EXPORT) }
KORVI_BINDING_MODULES(KORVI_DEFINE_MODULE_BINDINGS_CALLBACK)
#undef KORVI_DEFINE_MODULE_BINDINGS_CALLBACK
#undef KORVI_CALL_MODULE_BINDING_EXPORT
