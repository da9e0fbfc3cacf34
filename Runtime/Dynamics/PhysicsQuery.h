#pragma once
// The scene queries of the 3D physics world: rays, shape overlaps, box and
// capsule casts and whole-body sweeps, each one call into the kit's scene
// filtered by CastFilter, each kit hit turned into a RaycastHit.
//
// Conventions:
// - Main thread only, never from inside a kit callback: the touch buffers
//   and result lists are shared, so the list one collecting query returns is
//   overwritten by the next query of its kind.
// - Script and subsystem input is outside data: a NaN or infinite origin,
//   direction, orientation or size gives no hit and never reaches the kit;
//   a max distance above the largest float is the largest float; sphere
//   radii go through EnsureRadiusIsSane; capacities below 1 write nothing.
// - No heap allocation per query in steady state.
#include <vector>
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/Interfaces/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Collider;

// The engine's query filter: which candidate shapes a query reports.
class CastFilter : public korvipx::PxQueryFilterCallback
{
public:
    // A trigger choice other than 0, 1 or 2 is taken as 0.
    CastFilter(korvipx::PxQueryHitType::Enum hitType, const korvipx::PxRigidActor* ignoredActor, int layerMask,
               int queryTriggerInteraction);
    korvipx::PxQueryHitType::Enum preFilter(const korvipx::PxFilterData& filterData, const korvipx::PxShape* shape,
                                            const korvipx::PxRigidActor* actor, korvipx::PxHitFlags& queryFlags) override;
    korvipx::PxQueryHitType::Enum postFilter(const korvipx::PxFilterData& filterData, const korvipx::PxQueryHit& hit) override;

    bool HitsTriggers() const { return m_HitTriggers; }

protected:
    korvipx::PxQueryHitType::Enum m_HitType;
    const korvipx::PxRigidActor* m_IgnoredActor;
    uint32_t m_LayerMask;
    bool m_HitTriggers;
};

// --- Hit callbacks: the kit hands each full or final batch of touches ---

// Ray and sweep hits onto the end of a growing list.
template<class Hit>
struct HitListCallback : korvipx::PxHitCallback<Hit>
{
    HitListCallback(Hit* buffer, korvipx::PxU32 size, std::vector<RaycastHit>& out)
        : korvipx::PxHitCallback<Hit>(buffer, size), results(out) {}
    bool processTouches(const Hit* buffer, korvipx::PxU32 count) override;
    std::vector<RaycastHit>& results;
};

// Ray and sweep hits into the caller's array; the query stops once it is full.
template<class Hit>
struct HitArrayCallback : korvipx::PxHitCallback<Hit>
{
    HitArrayCallback(Hit* buffer, korvipx::PxU32 size, RaycastHit* out, int cap)
        : korvipx::PxHitCallback<Hit>(buffer, size), hits(out), capacity(cap) {}
    bool processTouches(const Hit* buffer, korvipx::PxU32 count) override;
    RaycastHit* hits;
    int capacity;
    int count = 0;
};

typedef HitListCallback<korvipx::PxRaycastHit> RaycastCallback;
typedef HitArrayCallback<korvipx::PxRaycastHit> RaycastCallbackNonAlloc;
typedef HitListCallback<korvipx::PxSweepHit> SweepCallback;
typedef HitArrayCallback<korvipx::PxSweepHit> SweepCallbackNonAlloc;

struct OverlapCallback : korvipx::PxHitCallback<korvipx::PxOverlapHit>
{
    OverlapCallback(korvipx::PxOverlapHit* buffer, korvipx::PxU32 size, std::vector<Collider*>& out)
        : PxHitCallback(buffer, size), results(out) {}
    bool processTouches(const korvipx::PxOverlapHit* buffer, korvipx::PxU32 count) override;
    std::vector<Collider*>& results;
};

struct OverlapCallbackNonAlloc : korvipx::PxHitCallback<korvipx::PxOverlapHit>
{
    OverlapCallbackNonAlloc(korvipx::PxOverlapHit* buffer, korvipx::PxU32 size, Collider** out, int cap)
        : PxHitCallback(buffer, size), colliders(out), capacity(cap) {}
    bool processTouches(const korvipx::PxOverlapHit* buffer, korvipx::PxU32 count) override;
    Collider** colliders;
    int capacity;
    int count = 0;
};

// --- Shared building blocks ---

// The largest float below 2^63: larger sphere radii are lowered to it.
constexpr float kMaxSaneRadius = 9.2233715e18f;
void EnsureRadiusIsSane(float& radius);
// The kit capsule (its axis is local X) between two sphere centres.
void CapsuleGeometryFromPoints(const Vector3f& p0, const Vector3f& p1, float radius, korvipx::PxCapsuleGeometry& geometry,
                               korvipx::PxTransform& pose);
void PxLocationHitToRaycastHit(const korvipx::PxLocationHit& hit, RaycastHit& out);
void PxToRaycastHit(const korvipx::PxRaycastHit& hit, RaycastHit& out);
void PxToRaycastHit(const korvipx::PxSweepHit& hit, RaycastHit& out);
// The texture coordinate of a hit reads the hit mesh, which stands above
// physics: the meshes' side installs the reader (CalculateRaycastTexcoord,
// Runtime/Dynamics/RaycastTexcoord.h) with the other mesh services.
typedef Vector2f RaycastTexcoordFunction(const Collider* collider, const Vector2f& barycentric, const Vector3f& point,
                                         uint32_t triangle, int channel);
void SetRaycastTexcoordFunction(RaycastTexcoordFunction* function);
// The installed reader's answer; (0, 0) while none is installed.
Vector2f RaycastTexcoordOfHit(const Collider* collider, const Vector2f& barycentric, const Vector3f& point, uint32_t triangle,
                              int channel);

namespace Korvi
{
class PhysicsQuery
{
public:
    enum { kTouchBufferSize = 128 };

    PhysicsQuery();
    ~PhysicsQuery();
    PhysicsQuery(const PhysicsQuery&) = delete;
    PhysicsQuery& operator=(const PhysicsQuery&) = delete;

    // --- Rays ---
    bool RaycastTest(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction);
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit, int layerMask, int queryTriggerInteraction);
    const std::vector<RaycastHit>& RaycastAll(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction);
    int RaycastNonAlloc(const Ray& ray, RaycastHit* hits, int capacity, float maxDistance, int layerMask, int queryTriggerInteraction);

    // --- Overlaps ---
    bool SphereTest(const Vector3f& center, float radius, int layerMask, int queryTriggerInteraction);
    bool BoxTest(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation, int layerMask,
                 int queryTriggerInteraction);
    bool CapsuleTest(Vector3f p0, Vector3f p1, float radius, int layerMask, int queryTriggerInteraction);
    const std::vector<Collider*>& OverlapSphere(const Vector3f& center, float radius, int layerMask, int queryTriggerInteraction);
    int OverlapSphereNonAlloc(const Vector3f& center, float radius, Collider** colliders, int capacity, int layerMask,
                              int queryTriggerInteraction);
    const std::vector<Collider*>& OverlapBox(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation,
                                             int layerMask, int queryTriggerInteraction);
    int OverlapBoxNonAlloc(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation, Collider** colliders,
                           int capacity, int layerMask, int queryTriggerInteraction);
    const std::vector<Collider*>& OverlapCapsule(const Vector3f& p0, const Vector3f& p1, float radius, int layerMask,
                                                 int queryTriggerInteraction);
    int OverlapCapsuleNonAlloc(const Vector3f& p0, const Vector3f& p1, float radius, Collider** colliders, int capacity, int layerMask,
                               int queryTriggerInteraction);

    // --- Shape casts ---
    bool BoxCast(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction, const Quaternionf& orientation,
                 float maxDistance, RaycastHit& hit, int layerMask, int queryTriggerInteraction);
    const std::vector<RaycastHit>& BoxCastAll(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction,
                                              const Quaternionf& orientation, float maxDistance, int layerMask, int queryTriggerInteraction);
    int BoxCastNonAlloc(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction, RaycastHit* hits, int capacity,
                        const Quaternionf& orientation, float maxDistance, int layerMask, int queryTriggerInteraction);
    bool CapsuleCast(const Vector3f& p0, const Vector3f& p1, float radius, const Vector3f& direction, float maxDistance, RaycastHit& hit,
                     int layerMask, int queryTriggerInteraction);
    const std::vector<RaycastHit>& CapsuleCastAll(const Vector3f& p0, const Vector3f& p1, float radius, const Vector3f& direction,
                                                  float maxDistance, int layerMask, int queryTriggerInteraction);
    int CapsuleCastNonAlloc(const Vector3f& p0, const Vector3f& p1, float radius, const Vector3f& direction, RaycastHit* hits,
                            int capacity, float maxDistance, int layerMask, int queryTriggerInteraction);

    // --- Whole-body sweeps (the body brackets them with its markers) ---
    bool SweepRigidbodyTest(korvipx::PxRigidActor* actor, const Vector3f& direction, float maxDistance, RaycastHit& hit, int layerMask,
                            int queryTriggerInteraction);
    const std::vector<RaycastHit>& SweepRigidbodyTestAll(korvipx::PxRigidActor* actor, const Vector3f& direction, float maxDistance,
                                                         int layerMask, int queryTriggerInteraction);

    // --- Internals behind the collecting and non-alloc forms ---
    void RaycastInternal(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction,
                         korvipx::PxRaycastCallback& callback);
    void OverlapSphereInternal(const Vector3f& center, float radius, int layerMask, int queryTriggerInteraction,
                               korvipx::PxOverlapCallback& callback);
    void OverlapBoxInternal(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation, int layerMask,
                            int queryTriggerInteraction, korvipx::PxOverlapCallback& callback);
    void OverlapCapsuleInternal(const Vector3f& p0, const Vector3f& p1, float radius, int layerMask, int queryTriggerInteraction,
                                korvipx::PxOverlapCallback& callback);
    void BoxCastInternal(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction, const Quaternionf& orientation,
                         float maxDistance, int layerMask, int queryTriggerInteraction, korvipx::PxSweepCallback& callback);
    void CapsuleCastInternal(const Vector3f& p0, const Vector3f& p1, float radius, const Vector3f& direction, float maxDistance,
                             int layerMask, int queryTriggerInteraction, korvipx::PxSweepCallback& callback);

private:
    korvipx::PxSweepHit* m_SweepTouches;
    korvipx::PxRaycastHit* m_RaycastTouches;
    korvipx::PxOverlapHit* m_OverlapTouches;
    std::vector<Collider*> m_Colliders;
    std::vector<RaycastHit> m_Hits;
};
} // namespace Korvi
