#pragma once
// The manager context: 27 slots through which the engine finds its managers,
// each holding the one manager of its kind or null. Slots 0-22 hold global
// managers (in the global managers file the manager of slot n has local file
// ID n + 1), 23-26 the level managers of the loaded scenes.
//
// Each slot expects one class, looked up by name once the class registry
// exists (ManagerContextInitializeClasses); a class this player does not
// register leaves -1, and such a slot is never loaded, created or validated.
// The context does not own the managers: a manager empties its slot when it
// is destroyed. Main thread only.
class Object;

class ManagerContext
{
public:
    enum
    {
        kPlayerSettings = 0,
        kInputManager = 1,
        kTagManager = 2,
        kAudioManager = 3,
        kScriptMapper = 4,
        kMonoManager = 5,
        kGraphicsSettings = 6,
        kTimeManager = 7,
        kDelayedCallManager = 8,
        kPhysicsManager = 9,
        kBuildSettings = 10,
        kQualitySettings = 11,
        kResourceManager = 12,
        kNetworkManager = 13,
        kMasterServerInterface = 14,
        kNavMeshAreas = 15,
        kPhysics2DSettings = 16,
        kAdsSettings = 17,
        kClusterInputManager = 18,
        kRuntimeInitializeOnLoadManager = 19,
        kCloudWebServicesManager = 20,
        kAnalyticsManager = 21,
        kConnectSettings = 22,
        kGlobalManagerCount = 23,
        kSceneSettings = 23,
        kRenderSettings = 24,
        kLightmapSettings = 25,
        kNavMeshSettings = 26,
        kManagerCount = 27
    };

    ManagerContext();
    // Sets every expected class ID from the slot's class name (-1 when unregistered).
    void InitializeClasses();
    // The class name a slot expects (whether registered or not); null outside 0-26.
    static const char* GetSlotClassName(int slot);

    Object* m_Managers[kManagerCount];
    int m_ManagerClassIDs[kManagerCount];
};

ManagerContext& GetManagerContext();
void ManagerContextInitializeClasses();

// n from 0 to 26; outside that range the getters give null and the setter
// does nothing.
Object& GetManagerFromContext(int n);
Object* GetManagerPtrFromContext(int n);
Object* GetGameManagerIfExists(int n);
void SetManagerPtrInContext(int n, Object* manager);
bool IsManagerContextAvailable(int n);
