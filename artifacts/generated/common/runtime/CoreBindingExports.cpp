// The core export functions whose areas have no rows in a binding table yet
// register nothing; the generator lists them (UnwrittenBindingExports.gen.h)
// and drops an area from the list as soon as its table has rows, when the
// generated <Area>Bindings.gen.cpp defines the function instead.
#include "artifacts/generated/common/runtime/CoreBindingExports.h"
#include "artifacts/generated/common/runtime/UnwrittenBindingExports.gen.h"

#define KORVI_UNWRITTEN_BINDING_EXPORT(AREA) void Export##AREA##Bindings() {}
KORVI_UNWRITTEN_BINDING_EXPORTS(KORVI_UNWRITTEN_BINDING_EXPORT)
#undef KORVI_UNWRITTEN_BINDING_EXPORT
