#pragma once
// The manager context: 27 slots, each holding the one manager of its kind or
// null. Slots 0 to 22 hold the global managers (loaded from the global
// managers file), 23 to 26 the per-scene settings. Main thread only; the
// context does not own the managers (CleanupAllObjects deletes them and
// clears the slots).
class Object;

enum ManagerContextSlot
{
    kPlayerSettingsSlot = 0,
    kInputManagerSlot = 1,
    kTimeManagerSlot = 7,
    kPhysicsManagerSlot = 9,
    kBuildSettingsSlot = 10,
    kResourceManagerSlot = 12,
    kNetworkManagerSlot = 13,
    kMasterServerInterfaceSlot = 14,
    kRuntimeInitializeOnLoadManagerSlot = 19,
    kFirstLevelManagerSlot = 23,
    kManagerCount = 27
};

Object* GetManagerPtrFromContext(int slot);
Object& GetManagerFromContext(int slot);
void SetManagerPtrInContext(int slot, Object* manager);

// The class ID a slot expects; -1 where this player knows of none yet.
int GetManagerContextSlotClassID(int slot);
// The slot that holds managers of the class; -1 when none does.
int FindManagerContextSlotForClassID(int classID);
