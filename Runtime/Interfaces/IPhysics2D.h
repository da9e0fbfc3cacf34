#pragma once
// The 2D physics module's interface as the rest of the engine uses it; null
// (GetIPhysics2D) while that module is absent.
#include <cstdint>
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"

class GameObject;

// What a 2D cast hit: where, and the collider's own record, which only the
// module that made the hit reads back.
struct InterfaceRaycastHit
{
    Vector3f point = Vector3f::zero;
    Vector3f normal = Vector3f::zero;
    float distance = 0.0f;
    const void* collider = nullptr;
};

class IPhysics2D
{
public:
    virtual ~IPhysics2D() {}
    // The nearest 2D hit along the ray (its x and y) within distance on the
    // layers of mask.
    virtual bool Raycast(const Ray& ray, float distance, uint32_t mask, InterfaceRaycastHit& hit) = 0;
    // The game object of a hit this interface reported; null when it has none.
    virtual GameObject* GetGameObjectForRaycastHit(const InterfaceRaycastHit& hit) = 0;
};
