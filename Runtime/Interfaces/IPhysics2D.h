#pragma once
// The 2D physics module's interface as the rest of the engine uses it; null
// (GetIPhysics2D) while that module is absent. Main thread only.
#include <cstdint>
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Profiler/Physics2DStats.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class GameObject;
class Object;
struct Collision2D;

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
    // One fixed step of the world (the player loop's fixed-step slot).
    virtual void FixedUpdate() = 0;
    // The per-frame move of interpolated and extrapolated bodies.
    virtual void DynamicUpdate() = 0;
    // The script object of a collision record (null when scripts cannot
    // have one).
    virtual ScriptingObjectPtr ConvertCollision2DToScripting(Collision2D* collision) = 0;
    // The nearest 2D hit along the ray (its x and y) within distance on the
    // layers of mask.
    virtual bool Raycast(const Ray& ray, float distance, uint32_t mask, InterfaceRaycastHit& hit) = 0;
    // The game object of a hit this interface reported; null when it has none.
    virtual GameObject* GetGameObjectForRaycastHit(const InterfaceRaycastHit& hit) = 0;
    // Particle batches: the nearest hit per thick ray, never more than
    // results holds; the number written.
    virtual int BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results, uint32_t layerMask,
                               int limit) = 0;
    // The 2D colliders among the components (up to count), written to
    // colliders; the number found.
    virtual int BatchOverlapInit(Object* const* components, const Object** colliders, int count) = 0;
    // Whether each thick segment touches one of the colliders.
    virtual void BatchOverlap(dynamic_array<BatchedOverlap>& segments, const Object* const* colliders, int count) = 0;
    virtual void GetProfilerStats(Physics2DStats& stats) = 0;
};
