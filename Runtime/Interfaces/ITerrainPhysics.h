#pragma once
// The terrain-physics module as the terrain module calls it (the interface
// registry's GetITerrainPhysics; null while the module is absent, and new
// terrain game objects then get no collider). No destructor: the module
// owns its one instance. Main thread only.
#include "Runtime/Interfaces/ModuleInterfaces.h"

class GameObject;
class TerrainData;

class ITerrainPhysics
{
public:
    // Adds a TerrainCollider to the game object, colliding with the data
    // when it is given.
    virtual void AttachTerrainCollider(GameObject& gameObject, TerrainData* terrainData) = 0;
};
