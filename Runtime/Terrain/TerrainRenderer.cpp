#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TerrainData.h"

TerrainRenderer::TerrainRenderer(int terrainInstanceID, PPtr<TerrainData> terrainData, const Vector3f& position)
    : m_TerrainInstanceID(terrainInstanceID), m_TerrainData(terrainData), m_Position(position)
{
}

TerrainData* TerrainRenderer::GetTerrainData() const
{
    return m_TerrainData;
}
