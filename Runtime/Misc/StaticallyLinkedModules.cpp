#include "Runtime/Misc/StaticallyLinkedModules.h"

void RegisterStaticallyLinkedModules()
{
#define KORVI_CALL_MODULE(NAME) RegisterModule_##NAME();
    KORVI_STATICALLY_LINKED_MODULES(KORVI_CALL_MODULE)
#undef KORVI_CALL_MODULE
}
