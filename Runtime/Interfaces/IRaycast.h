#pragma once
// The raycast interface the 3D physics raycaster publishes; null while that
// module is absent.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Ray.h"

class GameObject;

// What a single cast hit: where, and the collider's own record, which only
// the module that made the hit reads back.
struct InterfaceRaycastHit
{
    Vector3f point = Vector3f::zero;
    Vector3f normal = Vector3f::zero;
    float distance = 0.0f;
    const void* collider = nullptr;
};

struct BatchedRaycast
{
    uint32_t index;
    Vector3f from;
    Vector3f to;
    float radius;
};

class IRaycast
{
public:
    virtual ~IRaycast() {}
    // True as soon as the box around the segment (grown by the radius)
    // touches one of the count boxes.
    virtual bool IntersectAny(const BatchedRaycast& ray, AABB* boxes, unsigned count);
    // The nearest hit of a normalised ray within distance on the layers of
    // mask; triggers as queryTriggerInteraction says (0 the module's default,
    // 1 ignore, 2 collide). Without an override nothing is ever hit.
    virtual bool Raycast(const Ray&, float /*distance*/, uint32_t /*mask*/, int /*queryTriggerInteraction*/, InterfaceRaycastHit&) { return false; }
    // The game object of a hit this interface reported; null when it has none.
    virtual GameObject* GetGameObjectForRaycastHit(const InterfaceRaycastHit&) { return nullptr; }
};

IRaycast* GetRaycastInterface();
void SetRaycastInterface(IRaycast* raycast);
