#pragma once
// The per-camera detail renderer of a terrain: per render mode a cache of
// patch meshes built by the detail database, keyed x + z * patch count.
// Each Render decides which cached patches are near and visible, sets the
// three detail materials' properties and adds one intermediate mesh draw
// per visible patch and mode. With patch collection on, only the camera's
// neighbourhood is built and patches not asked for in a frame are released
// in that frame. The map nodes come from the shared "mempoolalloc" pools,
// sized from the node type. Main thread.
#include <cstdint>
#include <map>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Utilities/MemoryPoolAllocator.h"

class Camera;
class Material;
class Mesh;
class TerrainData;

// One cached patch of one mode; destroying it destroys its mesh unless the
// mesh went first (the shutdown destroys every object, in no set order).
struct DetailPatchRender
{
    DetailPatchRender() = default;
    ~DetailPatchRender();
    DetailPatchRender(const DetailPatchRender&) = delete;
    DetailPatchRender& operator=(const DetailPatchRender&) = delete;
    void DestroyMesh();

    Mesh* mesh = nullptr;
    int meshInstanceID = 0;
    bool isVisible = false;
    bool isMeshNull = false;
    bool inited = false;
    int lastUsed = 0;
    int x = 0;
    int z = 0;
};

class DetailRenderer
{
public:
    typedef std::map<int, DetailPatchRender, std::less<int>, memory_pool<std::pair<const int, DetailPatchRender> > > PatchCache;

    DetailRenderer(PPtr<TerrainData> terrainData, const Vector3f& position);
    ~DetailRenderer();
    DetailRenderer(const DetailRenderer&) = delete;
    DetailRenderer& operator=(const DetailRenderer&) = delete;

    void Render(Camera* camera, float viewDistance, int layer, float density, bool collectDetailPatches);
    DetailPatchRender& GrabCachedPatch(int x, int z, DetailRenderMode mode, float density);
    void ReloadAllDetails();
    void ReloadDirtyDetails();
    void Cleanup();

    // Low 16 bits the static lightmap, high 16 the dynamic one (0xFFFF none).
    void SetLightmapIndices(uint32_t indices) { m_LightmapIndices = indices; }
    void SetLightmapST(const Vector4f& st, int type) { m_LightmapST[type == 0 ? 0 : 1] = st; }

    const PatchCache& GetPatchCache(int mode) const { return m_Patches[mode]; }
    Material* GetMaterial(int mode) const { return m_Materials[mode]; }
    float GetWaveTime() const { return m_WaveTime; }
    int GetFrameCounter() const { return m_FrameCounter; }
    // Patches built (meshes attempted) since construction.
    int GetBuildCount() const { return m_BuildCount; }
    // The "_WaveAndDistance" each mode's draws got in the last Render.
    const Vector4f& GetLastWaveAndDistance(int mode) const { return m_LastWaveAndDistance[mode]; }

    PPtr<TerrainData> m_TerrainData;
    Vector3f m_Position;
    uint32_t m_LightmapIndices = 0xFFFFFFFFu;
    Vector4f m_LightmapST[2] = { Vector4f(1.0f, 1.0f, 0.0f, 0.0f), Vector4f(1.0f, 1.0f, 0.0f, 0.0f) };
    int m_ReloadAllCount = 0;
    int m_ReloadDirtyCount = 0;
    int m_RenderCount = 0;

private:
    // Held by instance ID as well, for the same reason as the meshes.
    Material* m_Materials[kDetailRenderModeCount] = {};
    int m_MaterialIDs[kDetailRenderModeCount] = {};
    Vector3f m_TerrainSize = Vector3f::zero;
    PatchCache m_Patches[kDetailRenderModeCount];
    int m_FrameCounter = 0;
    float m_WaveTime = 0.0f;
    int m_BuildCount = 0;
    Vector4f m_LastWaveAndDistance[kDetailRenderModeCount] = {};
};
