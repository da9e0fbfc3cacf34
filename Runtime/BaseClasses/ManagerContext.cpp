#include "Runtime/BaseClasses/ManagerContext.h"
#include <cstdlib>
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    Object* s_Managers[kManagerCount] = {};

    // Class IDs of the slots this player fills so far.
    const int kSlotClassIDs[kManagerCount] = {
        129, 13, -1, -1, -1, -1, -1, 5, -1, -1,   // 0 player settings, 1 input, 7 time
        141, -1, 147, -1, -1, -1, -1, -1, -1, 300, // 10 build settings, 12 resources, 19 run-on-load
        -1, -1, -1, -1, -1, -1, -1};

    bool IsValidSlot(int slot) { return slot >= 0 && slot < kManagerCount; }
}

Object* GetManagerPtrFromContext(int slot)
{
    return IsValidSlot(slot) ? s_Managers[slot] : nullptr;
}

Object& GetManagerFromContext(int slot)
{
    Object* manager = GetManagerPtrFromContext(slot);
    if (manager == nullptr)
    {
        printf_console("Manager context slot %d is empty\n", slot);
        abort();
    }
    return *manager;
}

void SetManagerPtrInContext(int slot, Object* manager)
{
    if (IsValidSlot(slot))
        s_Managers[slot] = manager;
}

int GetManagerContextSlotClassID(int slot)
{
    return IsValidSlot(slot) ? kSlotClassIDs[slot] : -1;
}

int FindManagerContextSlotForClassID(int classID)
{
    for (int slot = 0; slot < kManagerCount; slot++)
        if (kSlotClassIDs[slot] == classID)
            return slot;
    return -1;
}
