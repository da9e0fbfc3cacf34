#pragma once
// The per-camera heightmap renderer of a terrain. The patch quadtree, its
// level of detail and its meshes are not built yet: a renderer holds its
// terrain data, position, lightmap settings and neighbours, counts the
// reloads its terrain asks of it, and draws nothing.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class TerrainData;

class TerrainRenderer
{
public:
    TerrainRenderer(int terrainInstanceID, PPtr<TerrainData> terrainData, const Vector3f& position);

    // The terrain data, resolved; null when it is gone.
    TerrainData* GetTerrainData() const;
    int GetTerrainInstanceID() const { return m_TerrainInstanceID; }
    const Vector3f& GetPosition() const { return m_Position; }

    void SetNeighbors(TerrainRenderer* left, TerrainRenderer* top, TerrainRenderer* right, TerrainRenderer* bottom)
    {
        m_LeftNeighbor = left, m_TopNeighbor = top, m_RightNeighbor = right, m_BottomNeighbor = bottom;
    }
    void SetLightmapIndices(uint32_t indices) { m_LightmapIndices = indices; }
    uint32_t GetLightmapIndices() const { return m_LightmapIndices; }
    void SetLightmapST(const Vector4f& st, int type) { m_LightmapST[type == 0 ? 0 : 1] = st; }
    const Vector4f& GetLightmapST(int type) const { return m_LightmapST[type == 0 ? 0 : 1]; }

    void RenderStep1(const Camera*, int maxLod, float pixelError, float basemapDistance)
    {
        m_LastMaxLod = maxLod, m_LastPixelError = pixelError, m_LastBasemapDistance = basemapDistance;
        m_RenderStep1Count++;
    }
    void RenderStep2() { m_RenderStep2Count++; }
    void RenderStep3(const Camera*, int layer, bool castShadows) { m_LastLayer = layer, m_LastCastShadows = castShadows, m_RenderStep3Count++; }
    void ReloadAll() { m_ReloadAllCount++; }
    void ReloadPrecomputedError() { m_ReloadPrecomputedErrorCount++; }
    void ReloadBounds() { m_ReloadBoundsCount++; }

    // Neighbours across the four edges: left (−x), top (+z), right (+x),
    // bottom (−z); null where there is none or it draws no heightmap.
    TerrainRenderer* m_LeftNeighbor = nullptr;
    TerrainRenderer* m_TopNeighbor = nullptr;
    TerrainRenderer* m_RightNeighbor = nullptr;
    TerrainRenderer* m_BottomNeighbor = nullptr;

    // What the renderer was asked, for the tests of its owners.
    int m_RenderStep1Count = 0;
    int m_RenderStep2Count = 0;
    int m_RenderStep3Count = 0;
    int m_LastLayer = 0;
    bool m_LastCastShadows = false;
    int m_ReloadAllCount = 0;
    int m_ReloadPrecomputedErrorCount = 0;
    int m_ReloadBoundsCount = 0;
    int m_LastMaxLod = 0;
    float m_LastPixelError = 0.0f;
    float m_LastBasemapDistance = 0.0f;

private:
    int m_TerrainInstanceID;
    PPtr<TerrainData> m_TerrainData;
    Vector3f m_Position;
    uint32_t m_LightmapIndices = 0xFFFFFFFFu;
    Vector4f m_LightmapST[2] = { Vector4f(1.0f, 1.0f, 0.0f, 0.0f), Vector4f(1.0f, 1.0f, 0.0f, 0.0f) };
};
