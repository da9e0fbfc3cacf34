#pragma once
// TerrainData (class 156): the terrain asset. It aggregates the four
// databases of a terrain (splats, trees, details, heightmap) and keeps the
// game objects that show it, its users: sorted by instance ID, without
// duplicates. A change of the data reaches every user: its Terrain first
// (OnTerrainChanged, collected until the next culling pass), then every
// component of the game object through the engine message
// "OnTerrainChanged" with the flags as its int.
//
// Users whose game objects no longer resolve are skipped, not removed;
// adding a user twice or removing an absent one does nothing. Main thread,
// but AwakeFromLoadThreaded (the loading thread, before the main thread
// integrates the object).
#include <vector>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/SplatDatabase.h"
#include "Runtime/Terrain/TreeDatabase.h"

class TerrainData : public NamedObject
{
    REGISTER_DERIVED_CLASS(TerrainData, NamedObject, 156, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum ChangedFlags
    {
        kNoChange = 0,
        kHeightmapChanged = 1,
        kTreeInstancesChanged = 2,
        kDelayedHeightmapChanged = 4,
        kFlushAll = 8,
        kDetailsChanged = 16,
        kWillBeDestroyed = 256
    };
    typedef std::vector<PPtr<GameObject>, stl_allocator<PPtr<GameObject>, kMemTerrainId> > Users;

    TerrainData(const MemLabelId& label, ObjectCreationMode mode);
    ~TerrainData() override;

    static void InitializeClass();
    static void CleanupClass();
    // Destroys every remaining terrain data object (the shutdown's
    // before-cleanup step, after the scene objects are gone).
    static void BeforeShutdown();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    void MainThreadCleanup() override;
    void CheckConsistency() override;

    void AddUser(GameObject* user);
    void RemoveUser(GameObject* user);
    bool HasUser(GameObject* user) const;
    const Users& GetUsers() const { return m_Users; }
    void NotifyUsers(ChangedFlags flags);
    void NotifyUsersOnTreeUpdated(int treeIndex);

    Heightmap& GetHeightmap() { return m_Heightmap; }
    const Heightmap& GetHeightmap() const { return m_Heightmap; }
    SplatDatabase& GetSplatDatabase() { return m_SplatDatabase; }
    TreeDatabase& GetTreeDatabase() { return m_TreeDatabase; }
    DetailDatabase& GetDetailDatabase() { return m_DetailDatabase; }

private:
    // The member order is the construction order.
    SplatDatabase m_SplatDatabase;
    TreeDatabase m_TreeDatabase;
    DetailDatabase m_DetailDatabase;
    Heightmap m_Heightmap;
    Users m_Users;
};
