#pragma once
// The raycast service of 3D physics for the areas that must not depend on it
// (lens flares, the camera's script raycast, particle collision and
// triggers): single and all-hits rays through the scene queries, the game
// object of a hit, and two batches built for particles that gather their
// candidate shapes with one broadphase query per batch and test each thick
// ray only against candidates whose bounds it touches.
//
// Conventions: main thread only; stateless; batch memory is temporary and
// freed before each operation returns. Rays and segments whose points or
// radius are not finite are skipped.
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/Dynamics/PhysicsQuery.h"
#include "Runtime/Interfaces/IRaycast.h"

// The broadphase candidate gatherer: applies the cast filter, sorts
// height fields into their own list and other shapes into the caller's
// list (each up to the shape limit), and never asks for an exact test.
// Both lists grow with what the broadphase finds: the shape limit comes
// from stored data and never sizes memory by itself.
class CollectBroadphaseTerrain : public CastFilter
{
public:
    CollectBroadphaseTerrain(dynamic_array<korvipx::PxOverlapHit>& candidates, int shapeLimit, int layerMask, int queryTriggerInteraction);
    korvipx::PxQueryHitType::Enum preFilter(const korvipx::PxFilterData& filterData, const korvipx::PxShape* shape,
                                            const korvipx::PxRigidActor* actor, korvipx::PxHitFlags& queryFlags) override;

    dynamic_array<korvipx::PxOverlapHit> m_Terrains;
    dynamic_array<korvipx::PxOverlapHit>& m_Candidates;
    int m_ShapeLimit;
};

class PhysXRaycast : public IRaycast
{
public:
    static void InitializeClass();
    static void CleanupClass();

    int BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results, uint32_t layerMask,
                       bool includeDynamic, int shapeLimit, int queryTriggerInteraction, bool interiorCollisions) override;
    void BatchOverlap(dynamic_array<BatchedOverlap>& segments, Collider* const* colliders, int colliderCount) override;
    bool Raycast(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction, RaycastHit& hit) override;
    void RaycastAll(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction, dynamic_array<RaycastHit>& hits) override;
    GameObject* GetGameObjectForRaycastHit(const RaycastHit& hit) override;

    // The shapes whose kit bounds meet the box: other shapes in the kit's
    // order, then height fields in reverse; height fields take precedence
    // when there are more than the limit. The candidates are replaced by
    // them; how many there are.
    static int GetShapes(const AABB& box, int shapeLimit, dynamic_array<korvipx::PxOverlapHit>& candidates, uint32_t layerMask,
                         bool includeDynamic, int queryTriggerInteraction);
    // The candidate's world bounds, grown by 1e-5 on every axis.
    static AABB GetAABB(const korvipx::PxOverlapHit& candidate);
    static int BroadPhaseCulling(dynamic_array<korvipx::PxOverlapHit>& candidates, dynamic_array<AABB>& boxes, const MinMaxAABB& bounds,
                                 uint32_t layerMask, bool includeDynamic, int shapeLimit, int queryTriggerInteraction);
    // The closest hit of a sphere swept from the ray's origin along it.
    static bool Intersect(const Ray& ray, float length, float radius, const korvipx::PxOverlapHit* candidates, const AABB* boxes, int count,
                          BatchedRaycastResult& result, bool interiorCollisions);
    // Whether a sphere swept along the ray touches any candidate.
    static bool Overlap(const Ray& ray, float length, float radius, const korvipx::PxOverlapHit* candidates, const AABB* boxes, int count);
};
