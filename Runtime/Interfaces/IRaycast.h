#pragma once
// The raycast interface the 3D physics raycaster publishes; null while that
// module is absent (callers then treat 3D physics as absent).
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Interfaces/RaycastHit.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider;
class GameObject;
class Ray;

// One ray of a batch: a thick segment. The leading field is the caller's.
struct BatchedRaycast
{
    uint32_t index;
    Vector3f from;
    Vector3f to;
    float radius;
};

// One hit of a batch: the position of the ray in the batch, where it hit,
// and the instance IDs of the collider and of its body (the collider's own
// without one).
struct BatchedRaycastResult
{
    uint32_t index;
    Vector3f point;
    Vector3f normal;
    int colliderInstanceID;
    int bodyInstanceID;
};

// One segment of an overlap batch; `overlapped` is written by BatchOverlap.
struct BatchedOverlap
{
    uint32_t index;
    Vector3f from;
    Vector3f to;
    float radius;
    bool overlapped;
};

class IRaycast
{
public:
    virtual ~IRaycast() {}
    // The closest hit of each thick ray against the world's colliders (no
    // triggers), at most one result per ray; `results` holds at least one
    // entry per ray. The number of results written.
    virtual int BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results, uint32_t layerMask,
                               bool includeDynamic, int shapeLimit, int queryTriggerInteraction, bool interiorCollisions) = 0;
    // Whether each thick segment touches one of the given colliders.
    virtual void BatchOverlap(dynamic_array<BatchedOverlap>& segments, Collider* const* colliders, int colliderCount) = 0;
    virtual bool Raycast(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction, RaycastHit& hit) = 0;
    // Appends every hit, keeping what the array held.
    virtual void RaycastAll(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction, dynamic_array<RaycastHit>& hits) = 0;
    virtual GameObject* GetGameObjectForRaycastHit(const RaycastHit& hit) = 0;

    // True as soon as the box around the segment (grown by the radius)
    // touches one of the count boxes.
    bool IntersectAny(const BatchedRaycast& ray, const AABB* boxes, unsigned count) const;
};

IRaycast* GetRaycastInterface();
void SetRaycastInterface(IRaycast* raycast);
