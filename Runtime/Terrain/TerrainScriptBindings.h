#pragma once
// What the terrain module's script calls need beyond the component's own
// operations.
#include "Runtime/Interfaces/ITerrainManager.h"

class Terrain;

namespace TerrainScriptBindings
{
// The first active terrain of the published manager; null without one.
inline Terrain* GetActiveTerrain()
{
    ITerrainManager* manager = GetITerrainManager();
    return manager != nullptr ? manager->GetActiveTerrain() : nullptr;
}
}
