/*
 * Swaps itself in as the global terrain manager when constructed and puts the earlier one back
 * when destroyed, so code under test reaches it through the usual getter. A test fills the tree
 * vectors, runs the code, then compares the recorded lines with what it expects, in call order.
 * The culling, tree, LOD group and lightmap calls leave lines; the remaining overrides return
 * null, false, zero or empty values and leave none.
 */
#pragma once
// A terrain module for tests: installed as the registry's terrain manager for
// its lifetime, it writes down every call as a line and hands cameras the
// tree nodes and bounds a test gives it. Test code only.
#include <string>
#include <vector>
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/EnlightenSceneMapping.h"
#include "Runtime/Interfaces/ITerrainManager.h"
#include "Runtime/Shaders/FastPropertyName.h"

class RecordingTerrainManagerForTests : public ITerrainManager
{
public:
    // The previous manager is read before this one is installed, because member initialisers run
    // ahead of the constructor body. Instances may nest if they are destroyed in reverse order;
    // otherwise a destructor would put back a manager that is already gone.
    RecordingTerrainManagerForTests() : m_Previous(GetITerrainManager()) { SetITerrainManager(this); }
    ~RecordingTerrainManagerForTests() { SetITerrainManager(m_Previous); }
    // A copy would restore the same previous manager a second time from its own destructor, so
    // copying is disabled.
    RecordingTerrainManagerForTests(const RecordingTerrainManagerForTests&) = delete;
    RecordingTerrainManagerForTests& operator=(const RecordingTerrainManagerForTests&) = delete;

    void CullAllTerrains(const Camera&, const CullingParameters&) override { calls.push_back("cull"); }
    void CollectTreeRenderers(const Camera&, dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) override
    {
        calls.push_back("trees");
        // The two vectors are parallel and treeNodes sets the count, so a test must give
        // treeBounds at least as many entries. Results are appended and whatever the caller's
        // arrays already hold stays in place.
        for (size_t i = 0; i < treeNodes.size(); ++i)
        {
            nodes.push_back(treeNodes[i]);
            bounds.push_back(treeBounds[i]);
        }
    }
    void CollectLODGroupManagers(const Camera&, LODGroupManager**, size_t count) override
    {
        calls.push_back("lod managers " + std::to_string(count));
    }
    void OffsetLightmapIndices(AwakeFromLoadQueue&, uint32_t lightmapOffset, uint32_t realtimeOffset) override
    {
        // Offsets of 2 and 5 are written as "load +2 +5", lightmap first and realtime second.
        calls.push_back("load +" + std::to_string(lightmapOffset) + " +" + std::to_string(realtimeOffset));
    }
    void OffsetLightmapIndices(const RemapLightmapIndex& staticRemap, const RemapLightmapIndex& realtimeRemap) override
    {
        // The line holds four numbers: first index and delta of the static remap, then the same
        // pair for the realtime one.
        calls.push_back("unload " + std::to_string(staticRemap.firstIndex) + " " + std::to_string(staticRemap.delta) + " " +
                        std::to_string(realtimeRemap.firstIndex) + " " + std::to_string(realtimeRemap.delta));
    }

    // The rest answers neutrally.
    korvipx::PxHeightField* Heightmap_GetPxHeightField(Heightmap&) override { return nullptr; }
    Vector3f Heightmap_GetSize(Heightmap&) override { return Vector3f::zero; }
    // The height argument is left untouched, so callers must look at the false result before using
    // it.
    bool GetInterpolatedHeight(const Object*, const Vector3f&, const Vector3f&, float&) const override { return false; }
    bool CreateMeshPatches(const Object*, const Vector3f&, dynamic_array<Mesh*>&) const override { return false; }
    bool CreateSharedMeshDataPatches(const Object*, const Vector3f&, dynamic_array<SharedMeshData*>&, const AABB&) const override { return false; }
    void ClearLightmapsOnAllTerrains() override {}
    void AddTerrain(Terrain*) override {}
    void RemoveTerrain(Terrain*) override {}
    Terrain* GetActiveTerrain() const override { return nullptr; }
    // The list is returned by reference, so an empty member stands behind it and lives as long as
    // this object.
    const TerrainList& GetActiveTerrains() const override { return m_None; }
    void UnloadTerrainsFromGfxDevice() override {}
    void ReloadTerrainsToGfxDevice() override {}
    Material* TryGetSplatBaseMaterial(Terrain*) override { return nullptr; }
    const Prismel::FastPropertyName& GetSplatBaseMaterialTextureName() const override { return m_NoName; }
    AABB GetWorldAABB(Terrain*) override { return AABB(); }
    AABB GetWorldAABB(Korvi::Component*) override { return AABB(); }
    TerrainData* GetTerrainData(Terrain*) override { return nullptr; }
    Vector3f GetTerrainPosition(Terrain*) override { return Vector3f::zero; }
    Mesh* GetEnlightenProxyMesh(Terrain*) override { return nullptr; }
    GameObject* CreateTerrainGameObject(TerrainData*) override { return nullptr; }
    void ReconnectTerrainData() override {}

    std::vector<std::string> calls;
    std::vector<SceneNode> treeNodes;
    std::vector<AABB> treeBounds;

private:
    // Not owned; it must outlive this object, or the destructor would reinstall a dangling
    // pointer.
    ITerrainManager* m_Previous;
    TerrainList m_None;
    Prismel::FastPropertyName m_NoName;
};
