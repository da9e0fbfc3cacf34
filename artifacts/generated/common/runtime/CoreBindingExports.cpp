// The areas whose native calls are not written yet register none: an area
// that gets its bindings defines its export function in its own file and
// leaves this list.
#include "artifacts/generated/common/runtime/CoreBindingExports.h"

#define KORVI_UNWRITTEN_BINDING_EXPORT(AREA) void Export##AREA##Bindings() {}
KORVI_CORE_BINDING_EXPORTS(KORVI_UNWRITTEN_BINDING_EXPORT)
#undef KORVI_UNWRITTEN_BINDING_EXPORT
