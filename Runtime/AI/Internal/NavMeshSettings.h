#pragma once
// NavMeshSettings (class 196): the scene's level manager that names its
// baked navmesh. Its class hooks plug navigation into the engine: they make
// the navigation manager and register the scene-loaded, scene-unloaded and
// asset-roots callbacks that hand scene navmeshes to it.
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/BaseClasses/GameManager.h"

class AwakeFromLoadQueue;

class NavMeshSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(NavMeshSettings, LevelGameManager, 196, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    NavMeshSettings(const MemLabelId& label, ObjectCreationMode mode);
    ~NavMeshSettings() override;

    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode) override {}
    void Reset() override {}
    bool ShouldWriteForBuild() const override;

    NavMeshData* GetNavMeshData() const { return m_NavMeshData; }
    void SetNavMeshData(NavMeshData* data) { m_NavMeshData = data; }

    // The three engine-wide callbacks (public for the tests' scene driver).
    static void OnSceneLoaded(int sceneHandle, AwakeFromLoadQueue& queue, int loadingMode);
    static void OnSceneUnloaded(int sceneHandle);

private:
    PPtr<NavMeshData> m_NavMeshData;
};

NavMeshSettings* GetNavMeshSettings();
