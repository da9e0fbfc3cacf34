// The module export functions whose areas have no rows in a binding table
// yet, and those that always stay empty, register nothing; the generator
// lists them (UnwrittenModuleBindingExports.gen.h) and drops an area from the
// list as soon as its table has rows, when the generated
// <Area>Bindings.gen.cpp of the module's folder defines the function instead.
#include "Runtime/Modules/ModuleBindingExports.h"
#include "artifacts/generated/common/modules/UnwrittenModuleBindingExports.gen.h"

#define KORVI_UNWRITTEN_MODULE_BINDING_EXPORT(AREA) void Export##AREA##Bindings() {}
KORVI_UNWRITTEN_MODULE_BINDING_EXPORTS(KORVI_UNWRITTEN_MODULE_BINDING_EXPORT)
#undef KORVI_UNWRITTEN_MODULE_BINDING_EXPORT
