#pragma once
// The terrain-physics module: the TerrainCollider class, its script
// bindings, and ITerrainPhysics ("TerrainPhysicsInterface",
// kMemTerrainPhysics), published by the initialise step and withdrawn by the
// cleanup step (RegisterModule_TerrainPhysics registers both; tests call
// them directly).
#include "Runtime/Interfaces/ITerrainPhysics.h"

class TerrainPhysicsModule final : public ITerrainPhysics
{
public:
    void AttachTerrainCollider(GameObject& gameObject, TerrainData* terrainData) override;
};

void InitializeTerrainPhysicsModule();
void CleanupTerrainPhysicsModule();
