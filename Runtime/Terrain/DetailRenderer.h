#pragma once
// The per-camera detail renderer of a terrain. Detail drawing is not built
// yet: a renderer keeps its terrain data, position and lightmap settings and
// counts the reloads its terrain asks of it.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class TerrainData;

class DetailRenderer
{
public:
    DetailRenderer(PPtr<TerrainData> terrainData, const Vector3f& position) : m_TerrainData(terrainData), m_Position(position) {}

    void Render(const Camera*, float distance, int layer, float density, bool collectPatches)
    {
        (void)distance, (void)layer, (void)density, (void)collectPatches;
        m_RenderCount++;
    }
    void ReloadAllDetails() { m_ReloadAllCount++; }
    void ReloadDirtyDetails() { m_ReloadDirtyCount++; }
    void SetLightmapIndices(uint32_t indices) { m_LightmapIndices = indices; }
    void SetLightmapST(const Vector4f& st, int type) { m_LightmapST[type == 0 ? 0 : 1] = st; }

    PPtr<TerrainData> m_TerrainData;
    Vector3f m_Position;
    uint32_t m_LightmapIndices = 0xFFFFFFFFu;
    Vector4f m_LightmapST[2] = { Vector4f(1.0f, 1.0f, 0.0f, 0.0f), Vector4f(1.0f, 1.0f, 0.0f, 0.0f) };
    int m_ReloadAllCount = 0;
    int m_ReloadDirtyCount = 0;
    int m_RenderCount = 0;
};
