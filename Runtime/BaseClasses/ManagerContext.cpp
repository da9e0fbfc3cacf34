/*
 * Keeps a single static table of manager pointers beside a parallel table of expected class IDs,
 * both indexed by slot. The free functions below read and write that one instance, and check the
 * slot number before it indexes an array. Class IDs have to be resolved by name before slots are
 * loaded, because a slot whose ID is still -1 counts as unregistered.
 */
#include "Runtime/BaseClasses/ManagerContext.h"
#include <cstdlib>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The position is the slot number, so this order must match the enum: entry 7 is TimeManager
    // because kTimeManager is 7. A name in the wrong place would make its slot expect another
    // manager's class.
    const char* const kSlotClassNames[ManagerContext::kManagerCount] = {
        "PlayerSettings", "InputManager", "TagManager", "AudioManager", "ScriptMapper", "MonoManager",
        "GraphicsSettings", "TimeManager", "DelayedCallManager", "PhysicsManager", "BuildSettings",
        "QualitySettings", "ResourceManager", "NetworkManager", "MasterServerInterface", "NavMeshAreas",
        "Physics2DSettings", "KorviAdsSettings", "ClusterInputManager", "RuntimeInitializeOnLoadManager",
        "CloudWebServicesManager", "KorviAnalyticsManager", "KorviConnectSettings", "SceneSettings",
        "RenderSettings", "LightmapSettings", "NavMeshSettings"};

    ManagerContext s_ManagerContext;

    bool IsValidSlot(int n) { return n >= 0 && n < ManagerContext::kManagerCount; }
}

ManagerContext::ManagerContext()
{
    for (int i = 0; i < kManagerCount; i++)
    {
        m_Managers[i] = nullptr;
        m_ManagerClassIDs[i] = -1;
    }
}

void ManagerContext::InitializeClasses()
{
    for (int i = 0; i < kManagerCount; i++)
        m_ManagerClassIDs[i] = -1;
    for (int i = 0; i < kManagerCount; i++)
        m_ManagerClassIDs[i] = Object::StringToClassID(kSlotClassNames[i]);
}

const char* ManagerContext::GetSlotClassName(int slot)
{
    return IsValidSlot(slot) ? kSlotClassNames[slot] : nullptr;
}

ManagerContext& GetManagerContext()
{
    return s_ManagerContext;
}

void ManagerContextInitializeClasses()
{
    s_ManagerContext.InitializeClasses();
}

Object* GetManagerPtrFromContext(int n)
{
    return IsValidSlot(n) ? s_ManagerContext.m_Managers[n] : nullptr;
}

Object& GetManagerFromContext(int n)
{
    Object* manager = GetManagerPtrFromContext(n);
    if (manager == nullptr)
    {
        // A caller that asks for the reference relies on the manager: going on
        // would be a null dereference somewhere less telling.
        printf_console("Manager context slot %d is empty\n", n);
        abort();
    }
    return *manager;
}

Object* GetGameManagerIfExists(int n)
{
    return GetManagerPtrFromContext(n);
}

// Null empties the slot. The class is not compared here, so LoadSlot does that before it calls.
void SetManagerPtrInContext(int n, Object* manager)
{
    if (IsValidSlot(n))
        s_ManagerContext.m_Managers[n] = manager;
}

bool IsManagerContextAvailable(int n)
{
    return GetManagerPtrFromContext(n) != nullptr;
}
