/*
 * Answers ray, overlap and sweep questions against the PhysX scene and turns the kit's hits into
 * colliders and RaycastHits. A query first rejects unusable numbers, then builds a CastFilter,
 * runs the scene call and converts what comes back. Queries for one hit filter with eBLOCK;
 * queries for many use eTOUCH, and except for the whole-body sweep their hits arrive in batches
 * through the callback types. The methods returning a vector reference share m_Hits or
 * m_Colliders, so a result lasts only until the next such query on the same object. A missing
 * scene or a refused input looks the same as finding nothing.
 */
#include "Runtime/Dynamics/PhysicsQuery.h"

#include <cfloat>
#include <cmath>
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Profiler/Profiler.h"

using namespace korvipx;

// --- Filter ---

CastFilter::CastFilter(PxQueryHitType::Enum hitType, const PxRigidActor* ignoredActor, int layerMask, int queryTriggerInteraction)
    : m_HitType(hitType)
    , m_IgnoredActor(ignoredActor)
    , m_LayerMask(static_cast<uint32_t>(layerMask))
{
    if (queryTriggerInteraction == kQueryTriggerInteractionIgnore)
        m_HitTriggers = false;
    else if (queryTriggerInteraction == kQueryTriggerInteractionCollide)
        m_HitTriggers = true;
    else
    {
        // Any other value (0, or outside data) follows the project setting.
        PhysicsManager* manager = GetPhysicsManagerPtr();
        // Without a manager there is no setting to follow, and triggers are left out.
        m_HitTriggers = manager != nullptr && manager->GetQueriesHitTriggers();
    }
}

// The kit calls this for a candidate shape before the exact test, because the queries set
// ePREFILTER. Any failed check drops the shape; one that passes them all gets the hit type the
// query was built with, which decides whether it blocks or is merely touched.
PxQueryHitType::Enum CastFilter::preFilter(const PxFilterData&, const PxShape* shape, const PxRigidActor* actor, PxHitFlags&)
{
    // Keeps a swept body from hitting its own shapes. The null test stops a missing actor from
    // matching the null m_IgnoredActor that the ordinary queries pass.
    if (actor != nullptr && actor == m_IgnoredActor)
        return PxQueryHitType::eNONE;
    if (shape == nullptr)
        return PxQueryHitType::eNONE;
    if ((shape->getFlags() & PxShapeFlag::eTRIGGER_SHAPE) && !m_HitTriggers)
        return PxQueryHitType::eNONE;
    if (actor != nullptr)
    {
        // The cast is unchecked, so an actor's userData must hold a Rigidbody or null. Null does
        // not exclude the shape; only a body with collision detection turned off does.
        const Rigidbody* body = static_cast<const Rigidbody*>(actor->userData);
        if (body != nullptr && !body->GetDetectCollisions())
            return PxQueryHitType::eNONE;
    }
    // The shape's layer sits in the low byte of word0: 0x105 gives layer 5, tested against mask
    // bit 0x20. A byte can reach 255, and shifting a 32-bit value by 32 or more is undefined,
    // hence the check against 31 before the shift.
    const uint32_t layer = shape->getQueryFilterData().word0 & 0xFF;
    if (layer > 31 || (m_LayerMask & (1u << layer)) == 0)
        return PxQueryHitType::eNONE;
    return m_HitType;
}

// Drops hits at distance 0, where the shape already overlapped the start of the ray or sweep. The
// cast holds only for hits that carry a location, so overlap queries must not set ePOSTFILTER.
// SweepInto leaves it out too, which is why the multi-hit box and capsule casts do report such
// overlaps.
PxQueryHitType::Enum CastFilter::postFilter(const PxFilterData&, const PxQueryHit& hit)
{
    // Only rays and sweeps ask for the post-filter; their hits have a distance.
    return static_cast<const PxLocationHit&>(hit).distance > 0.0f ? m_HitType : PxQueryHitType::eNONE;
}

// --- Conversions ---

namespace
{
    // Null until SetRaycastTexcoordFunction is called; one function serves all queries.
    RaycastTexcoordFunction* s_RaycastTexcoord = nullptr;
}

void SetRaycastTexcoordFunction(RaycastTexcoordFunction* function)
{
    s_RaycastTexcoord = function;
}

Vector2f RaycastTexcoordOfHit(const Collider* collider, const Vector2f& barycentric, const Vector3f& point, uint32_t triangle, int channel)
{
    // With no function installed the answer is (0, 0), whatever the hit.
    if (s_RaycastTexcoord == nullptr)
        return Vector2f(0.0f, 0.0f);
    return s_RaycastTexcoord(collider, barycentric, point, triangle, channel);
}

// Limits the caller's variable in place, so +infinity becomes kMaxSaneRadius. NaN fails the
// comparison and stays NaN, which leaves it for the finite check in SphereUsable.
void EnsureRadiusIsSane(float& radius)
{
    if (radius > kMaxSaneRadius)
        radius = kMaxSaneRadius;
}

// Builds the kit's form of a capsule, a half height along local X plus a pose, from the centres of
// its two end spheres. For p0 (0,0,0) and p1 (0,2,0) the half height is 1, the centre (0,1,0), and
// the rotation (0,0,2,2) before scaling, a quarter turn about Z that takes X to Y. Callers run
// CapsuleUsable first, so length is finite here.
void CapsuleGeometryFromPoints(const Vector3f& p0, const Vector3f& p1, float radius, PxCapsuleGeometry& geometry, PxTransform& pose)
{
    const Vector3f d = p1 - p0;
    const float length = Magnitude(d);
    // Half the distance between the sphere centres; the radius comes on top of it and is not
    // included.
    geometry = PxCapsuleGeometry(radius, length * 0.5f);
    // Turns the capsule's local X axis onto d; a half turn about Z when d
    // points along -X or has no length.
    PxQuat q(0.0f, -d.z, d.y, length + d.x);
    // The vector part is the cross product of X and d, and w is the length plus their dot product.
    // For d = (-2,0,0) all four come out 0 and name no axis, so a fixed half turn is used. For a
    // capsule without length any rotation gives the same sphere.
    if (q.w < 1e-4f)
        q = PxQuat(0.0f, 0.0f, 1.0f, 0.0f);
    // The kit needs a unit quaternion, while the values above grow with the capsule's length.
    const float m = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (m > 0.0f)
        q = PxQuat(q.x / m, q.y / m, q.z / m, q.w / m);
    pose = PxTransform(ToPx((p0 + p1) * 0.5f), q);
}

// Fills everything but uv, which the two PxToRaycastHit overloads set, as only rays have it. The
// shape's userData must hold its Collider; a hit without a shape gives a null collider.
void PxLocationHitToRaycastHit(const PxLocationHit& hit, RaycastHit& out)
{
    out.collider = hit.shape != nullptr ? static_cast<Collider*>(hit.shape->userData) : nullptr;
    out.point = FromPx(hit.position);
    out.normal = FromPx(hit.normal);
    // Stays in place for shapes other than triangle meshes, which have no source triangle to name.
    out.faceID = PX_INVALID_FACE_INDEX;
    if (hit.shape != nullptr && hit.shape->getGeometryType() == PxGeometryType::eTRIANGLEMESH)
    {
        // Cooking may reorder triangles, and the remap table leads from the cooked index back to
        // the source mesh's. If cooked triangle 0 was source triangle 7, remap[0] is 7 and faceID
        // becomes 7. The count check keeps an invalid face index from reading past the table.
        PxTriangleMeshGeometry geometry;
        const PxTriangleMesh* mesh = hit.shape->getTriangleMeshGeometry(geometry) ? geometry.triangleMesh : nullptr;
        const PxU32* remap = mesh != nullptr ? mesh->getTrianglesRemap() : nullptr;
        // A mesh cooked without a remap table reports the kit's own index.
        if (remap != nullptr && hit.faceIndex < mesh->getNbTriangles())
            out.faceID = remap[hit.faceIndex];
        else
            out.faceID = hit.faceIndex;
    }
    out.distance = hit.distance;
}

void PxToRaycastHit(const PxRaycastHit& hit, RaycastHit& out)
{
    PxLocationHitToRaycastHit(hit, out);
    // The barycentric position within the hit triangle, not a texture coordinate;
    // RaycastTexcoordOfHit takes such a pair to look one up.
    out.uv = Vector2f(hit.u, hit.v);
}

void PxToRaycastHit(const PxSweepHit& hit, RaycastHit& out)
{
    PxLocationHitToRaycastHit(hit, out);
    out.uv = Vector2f(0.0f, 0.0f);
    // At distance 0 the shapes overlapped from the start and there is no contact point to report,
    // so the position is replaced by zero. Written as a negated comparison, the test catches NaN
    // as well.
    if (!(hit.distance > 0.0f))
        out.point = Vector3f::zero;
}

// --- Callbacks ---

template<class Hit>
bool HitListCallback<Hit>::processTouches(const Hit* buffer, PxU32 count)
{
    // Batches are appended, so hits from earlier calls stay; the caller clears the vector once
    // before the query.
    results.reserve(results.size() + count);
    for (PxU32 i = 0; i < count; i++)
    {
        // The entry is created first and filled in place, which saves copying a finished
        // RaycastHit.
        results.emplace_back();
        PxToRaycastHit(buffer[i], results.back());
    }
    // True asks the kit for the next batch; false would end the query with hits still to come.
    return true;
}

// Writes into the caller's fixed array, with count carried over from batch to batch. With capacity
// 3 and a batch of 5 it stores three hits and returns false at the fourth, which ends the query.
// The hits kept are the first ones reported, not necessarily the nearest, as nothing sorts them.
template<class Hit>
bool HitArrayCallback<Hit>::processTouches(const Hit* buffer, PxU32 n)
{
    for (PxU32 i = 0; i < n; i++)
    {
        if (count >= capacity)
            return false;
        PxToRaycastHit(buffer[i], hits[count++]);
    }
    return true;
}

// The template bodies live in this source file, so other files can link only against the instances
// named here; a further hit type needs its own pair of lines.
template struct HitListCallback<PxRaycastHit>;
template struct HitArrayCallback<PxRaycastHit>;
template struct HitListCallback<PxSweepHit>;
template struct HitArrayCallback<PxSweepHit>;

bool OverlapCallback::processTouches(const PxOverlapHit* buffer, PxU32 count)
{
    results.reserve(results.size() + count);
    // A touch without a shape still adds a null entry, so the list is as long as the number of
    // touches.
    for (PxU32 i = 0; i < count; i++)
        results.push_back(buffer[i].shape != nullptr ? static_cast<Collider*>(buffer[i].shape->userData) : nullptr);
    return true;
}

// Stops the query once the array is full, like HitArrayCallback. With capacity 0 it returns false
// before writing, which lets callers pass a null array.
bool OverlapCallbackNonAlloc::processTouches(const PxOverlapHit* buffer, PxU32 n)
{
    for (PxU32 i = 0; i < n; i++)
    {
        if (count >= capacity)
            return false;
        colliders[count++] = buffer[i].shape != nullptr ? static_cast<Collider*>(buffer[i].shape->userData) : nullptr;
    }
    return true;
}

// --- Queries ---

namespace
{
// Profiler markers, one per public query, except that RaycastTest and Raycast share kRaycast.
const ProfilerInformation kRaycast("Physics.Raycast", 3);
const ProfilerInformation kRaycastAll("Physics.RaycastAll", 3);
const ProfilerInformation kRaycastNonAlloc("Physics.RaycastNonAlloc", 3);
const ProfilerInformation kTestSphere("Physics.TestSphere", 3);
const ProfilerInformation kCheckBox("Physics.CheckBox", 3);
const ProfilerInformation kCheckCapsule("Physics.CheckCapsule", 3);
const ProfilerInformation kOverlapSphere("Physics.OverlapSphere", 3);
const ProfilerInformation kOverlapSphereNonAlloc("Physics.OverlapSphereNonAlloc", 3);
const ProfilerInformation kOverlapBox("Physics.OverlapBox", 3);
const ProfilerInformation kOverlapBoxNonAlloc("Physics.OverlapBoxNonAlloc", 3);
const ProfilerInformation kOverlapCapsule("Physics.OverlapCapsule", 3);
const ProfilerInformation kOverlapCapsuleNonAlloc("Physics.OverlapCapsuleNonAlloc", 3);
const ProfilerInformation kBoxCast("Physics.BoxCast", 3);
const ProfilerInformation kBoxCastAll("Physics.BoxCastAll", 3);
const ProfilerInformation kBoxCastNonAlloc("Physics.BoxCastNonAlloc", 3);
const ProfilerInformation kCapsuleCast("Physics.CapsuleCast", 3);
const ProfilerInformation kCapsuleCastAll("Physics.CapsuleCastAll", 3);
const ProfilerInformation kCapsuleCastNonAlloc("Physics.CapsuleCastNonAlloc", 3);

// Asks the kit to fill the hit fields that PxToRaycastHit reads.
const PxHitFlags kLocationFlags = PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE | PxHitFlag::eUV;
// Without ePREFILTER the kit would not call CastFilter::preFilter, and layers, triggers and the
// ignored actor would have no effect.
const PxQueryFlags kStaticDynamicPre = PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC | PxQueryFlag::ePREFILTER;
// Adds the post-filter that drops overlaps at the start; for rays and sweeps only.
const PxQueryFlags kStaticDynamicPrePost = kStaticDynamicPre | PxQueryFlag::ePOSTFILTER;

bool Finite(float f) { return std::isfinite(f); }
bool Finite(const Vector3f& v) { return IsFiniteVector(v); }
bool Finite(const Quaternionf& q) { return Finite(q.x) && Finite(q.y) && Finite(q.z) && Finite(q.w); }

// A distance past the largest float (in practice +infinity) is the largest
// float; NaN is refused by the caller's check.
float SaneDistance(float distance) { return distance > FLT_MAX ? FLT_MAX : distance; }

// An infinite maxDistance is allowed, since SaneDistance later turns it into FLT_MAX; only NaN is
// refused. Origin and direction must be finite in every component.
bool RayUsable(const Ray& ray, float maxDistance)
{
    return Finite(ray.GetOrigin()) && Finite(ray.GetDirection()) && !std::isnan(maxDistance);
}

// Checks that the direction is finite, not how long it is. The kit expects a unit vector for
// sweeps, so callers have to pass one.
bool CastUsable(const Vector3f& direction, float maxDistance) { return Finite(direction) && !std::isnan(maxDistance); }

// Null while there is no physics scene, so callers test the result before using it.
PxScene* Scene() { return GetDynamicsScene(); }

// Limits the radius before testing it: +infinity is cut to kMaxSaneRadius and accepted, while NaN
// and -infinity are refused. The reference lets the limited value reach the geometry; callers hand
// in their own by-value copy.
bool SphereUsable(const Vector3f& center, float& radius)
{
    EnsureRadiusIsSane(radius);
    return Finite(center) && Finite(radius);
}

bool BoxUsable(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation)
{
    return Finite(center) && Finite(halfExtents) && Finite(orientation);
}

// The last test is needed because finite points can lie too far apart: x values of -3e38 and 3e38
// differ by 6e38, which overflows a float to infinity. Unlike a sphere's, the radius is not
// limited, so an infinite one is refused.
bool CapsuleUsable(const Vector3f& p0, const Vector3f& p1, float radius)
{
    return Finite(p0) && Finite(p1) && Finite(radius) && Finite(Magnitude(p1 - p0));
}

// Both sides measure from the centre to the faces, so the extents pass through without halving.
PxBoxGeometry BoxGeometry(const Vector3f& halfExtents) { return PxBoxGeometry(halfExtents.x, halfExtents.y, halfExtents.z); }
PxTransform BoxPose(const Vector3f& center, const Quaternionf& orientation) { return PxTransform(ToPx(center), ToPx(orientation)); }
} // namespace

namespace Korvi
{
// The touch buffers are allocated once and reused by later queries. A result vector allocates
// again only when it outgrows the reserved kTouchBufferSize entries. Because queries on one object
// share this memory, they must not overlap in time.
PhysicsQuery::PhysicsQuery()
    : m_SweepTouches(new PxSweepHit[kTouchBufferSize])
    , m_RaycastTouches(new PxRaycastHit[kTouchBufferSize])
    , m_OverlapTouches(new PxOverlapHit[kTouchBufferSize])
{
    m_Colliders.reserve(kTouchBufferSize);
    m_Hits.reserve(kTouchBufferSize);
}

PhysicsQuery::~PhysicsQuery()
{
    delete[] m_SweepTouches;
    delete[] m_RaycastTouches;
    delete[] m_OverlapTouches;
}

bool PhysicsQuery::RaycastTest(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kRaycast, nullptr);
    PxScene* scene = Scene();
    if (scene == nullptr || !RayUsable(ray, maxDistance))
        return false;
    CastFilter filter(PxQueryHitType::eBLOCK, nullptr, layerMask, queryTriggerInteraction);
    PxRaycastBuffer buffer;
    // eANY_HIT lets the kit stop at the first blocking hit it finds, which need not be the
    // nearest. No hit details are requested, as only the yes or no is used.
    return scene->raycast(ToPx(ray.GetOrigin()), ToPx(ray.GetDirection()), SaneDistance(maxDistance), buffer, 0,
                          PxQueryFilterData(kStaticDynamicPrePost | PxQueryFlag::eANY_HIT), &filter) &&
           buffer.hasBlock;
}

// Finds the nearest hit. The caller's hit is written only when the result is true; otherwise it
// keeps its old contents.
bool PhysicsQuery::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kRaycast, nullptr);
    PxScene* scene = Scene();
    if (scene == nullptr || !RayUsable(ray, maxDistance))
        return false;
    // As blocking hits, farther shapes are cut off by nearer ones, and the buffer ends up holding
    // the closest.
    CastFilter filter(PxQueryHitType::eBLOCK, nullptr, layerMask, queryTriggerInteraction);
    PxRaycastBuffer buffer;
    scene->raycast(ToPx(ray.GetOrigin()), ToPx(ray.GetDirection()), SaneDistance(maxDistance), buffer, kLocationFlags,
                   PxQueryFilterData(kStaticDynamicPrePost), &filter);
    if (!buffer.hasBlock)
        return false;
    PxToRaycastHit(buffer.block, hit);
    return true;
}

// The common part of RaycastAll and RaycastNonAlloc. When it returns early the callback is never
// run, so the caller's emptied list or zero count stands as the result.
void PhysicsQuery::RaycastInternal(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction, PxRaycastCallback& callback)
{
    PxScene* scene = Scene();
    if (scene == nullptr || !RayUsable(ray, maxDistance))
        return;
    // Touching hits do not stop the ray, so shapes behind the first are reported too; with eBLOCK
    // only the nearest would remain.
    CastFilter filter(PxQueryHitType::eTOUCH, nullptr, layerMask, queryTriggerInteraction);
    scene->raycast(ToPx(ray.GetOrigin()), ToPx(ray.GetDirection()), SaneDistance(maxDistance), callback, kLocationFlags,
                   PxQueryFilterData(kStaticDynamicPrePost), &filter);
}

const std::vector<RaycastHit>& PhysicsQuery::RaycastAll(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kRaycastAll, nullptr);
    // Cleared before the input is checked, so a refused ray gives an empty list and not the
    // previous query's hits. The hits are not sorted by distance.
    m_Hits.clear();
    RaycastCallback callback(m_RaycastTouches, kTouchBufferSize, m_Hits);
    RaycastInternal(ray, maxDistance, layerMask, queryTriggerInteraction, callback);
    return m_Hits;
}

int PhysicsQuery::RaycastNonAlloc(const Ray& ray, RaycastHit* hits, int capacity, float maxDistance, int layerMask,
                                  int queryTriggerInteraction)
{
    // Refused before the profiler marker starts; the callback can then count on a real array with
    // room for at least one hit.
    if (capacity <= 0 || hits == nullptr)
        return 0;
    PROFILER_AUTO(kRaycastNonAlloc, nullptr);
    RaycastCallbackNonAlloc callback(m_RaycastTouches, kTouchBufferSize, hits, capacity);
    RaycastInternal(ray, maxDistance, layerMask, queryTriggerInteraction, callback);
    return callback.count;
}

// --- Overlaps ---

namespace
{
// Shared by the three shape tests. Overlap hits carry no distance, so only the pre-filter is asked
// for; postFilter would read a field that is not there.
bool OverlapAny(const PxGeometry& geometry, const PxTransform& pose, int layerMask, int queryTriggerInteraction)
{
    PxScene* scene = Scene();
    if (scene == nullptr)
        return false;
    CastFilter filter(PxQueryHitType::eBLOCK, nullptr, layerMask, queryTriggerInteraction);
    PxOverlapHit hit;
    return scene->overlapAny(geometry, pose, hit, PxQueryFilterData(kStaticDynamicPre), &filter);
}

// Shared by the overlap queries that gather colliders. With the touch type, overlapping shapes go
// to the callback instead of ending the search.
void OverlapInto(const PxGeometry& geometry, const PxTransform& pose, int layerMask, int queryTriggerInteraction, PxOverlapCallback& callback)
{
    PxScene* scene = Scene();
    if (scene == nullptr)
        return;
    CastFilter filter(PxQueryHitType::eTOUCH, nullptr, layerMask, queryTriggerInteraction);
    scene->overlap(geometry, pose, callback, PxQueryFilterData(kStaticDynamicPre), &filter);
}
} // namespace

bool PhysicsQuery::SphereTest(const Vector3f& center, float radius, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kTestSphere, nullptr);
    // May lower the local copy of radius, which the geometry below then uses.
    if (!SphereUsable(center, radius))
        return false;
    // A pose from a position alone has no rotation, which a sphere does not need.
    return OverlapAny(PxSphereGeometry(radius), PxTransform(ToPx(center)), layerMask, queryTriggerInteraction);
}

bool PhysicsQuery::BoxTest(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation, int layerMask,
                           int queryTriggerInteraction)
{
    PROFILER_AUTO(kCheckBox, nullptr);
    // The false given for a non-finite input is the same answer as for an empty space.
    if (!BoxUsable(center, halfExtents, orientation))
        return false;
    return OverlapAny(BoxGeometry(halfExtents), BoxPose(center, orientation), layerMask, queryTriggerInteraction);
}

bool PhysicsQuery::CapsuleTest(Vector3f p0, Vector3f p1, float radius, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kCheckCapsule, nullptr);
    // Has to come before CapsuleGeometryFromPoints, which works out the pose from the distance
    // between the points and does not check it.
    if (!CapsuleUsable(p0, p1, radius))
        return false;
    PxCapsuleGeometry geometry;
    PxTransform pose;
    CapsuleGeometryFromPoints(p0, p1, radius, geometry, pose);
    return OverlapAny(geometry, pose, layerMask, queryTriggerInteraction);
}

void PhysicsQuery::OverlapSphereInternal(const Vector3f& center, float radius, int layerMask, int queryTriggerInteraction,
                                         PxOverlapCallback& callback)
{
    // Does nothing for refused values, so the callers see whatever they set up beforehand: a
    // cleared list or a count of 0.
    if (SphereUsable(center, radius))
        OverlapInto(PxSphereGeometry(radius), PxTransform(ToPx(center)), layerMask, queryTriggerInteraction, callback);
}

void PhysicsQuery::OverlapBoxInternal(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation, int layerMask,
                                      int queryTriggerInteraction, PxOverlapCallback& callback)
{
    if (BoxUsable(center, halfExtents, orientation))
        OverlapInto(BoxGeometry(halfExtents), BoxPose(center, orientation), layerMask, queryTriggerInteraction, callback);
}

void PhysicsQuery::OverlapCapsuleInternal(const Vector3f& p0, const Vector3f& p1, float radius, int layerMask, int queryTriggerInteraction,
                                          PxOverlapCallback& callback)
{
    // Tested once here for both OverlapCapsule and OverlapCapsuleNonAlloc, which pass their points
    // on unchecked.
    if (!CapsuleUsable(p0, p1, radius))
        return;
    PxCapsuleGeometry geometry;
    PxTransform pose;
    CapsuleGeometryFromPoints(p0, p1, radius, geometry, pose);
    OverlapInto(geometry, pose, layerMask, queryTriggerInteraction, callback);
}

const std::vector<Collider*>& PhysicsQuery::OverlapSphere(const Vector3f& center, float radius, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kOverlapSphere, nullptr);
    // OverlapBox and OverlapCapsule use the same vector, so a caller that needs two results at
    // once has to copy the first.
    m_Colliders.clear();
    OverlapCallback callback(m_OverlapTouches, kTouchBufferSize, m_Colliders);
    OverlapSphereInternal(center, radius, layerMask, queryTriggerInteraction, callback);
    return m_Colliders;
}

int PhysicsQuery::OverlapSphereNonAlloc(const Vector3f& center, float radius, Collider** colliders, int capacity, int layerMask,
                                        int queryTriggerInteraction)
{
    PROFILER_AUTO(kOverlapSphereNonAlloc, nullptr);
    // A null array is treated as capacity 0: the first touch ends the query and the result is 0. A
    // negative capacity ends the same way, as count starts at 0 and is already past it.
    OverlapCallbackNonAlloc callback(m_OverlapTouches, kTouchBufferSize, colliders, colliders != nullptr ? capacity : 0);
    OverlapSphereInternal(center, radius, layerMask, queryTriggerInteraction, callback);
    return callback.count;
}

const std::vector<Collider*>& PhysicsQuery::OverlapBox(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation,
                                                       int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kOverlapBox, nullptr);
    // Emptied first, because the callback only appends. A body with several overlapping shapes can
    // appear through several colliders, as entries are made per shape.
    m_Colliders.clear();
    OverlapCallback callback(m_OverlapTouches, kTouchBufferSize, m_Colliders);
    OverlapBoxInternal(center, halfExtents, orientation, layerMask, queryTriggerInteraction, callback);
    return m_Colliders;
}

int PhysicsQuery::OverlapBoxNonAlloc(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& orientation,
                                     Collider** colliders, int capacity, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kOverlapBoxNonAlloc, nullptr);
    OverlapCallbackNonAlloc callback(m_OverlapTouches, kTouchBufferSize, colliders, colliders != nullptr ? capacity : 0);
    OverlapBoxInternal(center, halfExtents, orientation, layerMask, queryTriggerInteraction, callback);
    // The number of entries written; slots beyond it in the caller's array are left as they were.
    return callback.count;
}

const std::vector<Collider*>& PhysicsQuery::OverlapCapsule(const Vector3f& p0, const Vector3f& p1, float radius, int layerMask,
                                                           int queryTriggerInteraction)
{
    PROFILER_AUTO(kOverlapCapsule, nullptr);
    m_Colliders.clear();
    OverlapCallback callback(m_OverlapTouches, kTouchBufferSize, m_Colliders);
    // Runs to the end before returning; spaces with more than one buffer of touches are covered by
    // repeated calls to the callback, so the list is not limited to kTouchBufferSize.
    OverlapCapsuleInternal(p0, p1, radius, layerMask, queryTriggerInteraction, callback);
    return m_Colliders;
}

int PhysicsQuery::OverlapCapsuleNonAlloc(const Vector3f& p0, const Vector3f& p1, float radius, Collider** colliders, int capacity,
                                         int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kOverlapCapsuleNonAlloc, nullptr);
    // The touch buffer's size and the caller's capacity are independent: the kit gathers into the
    // first, and the callback copies from it until the second is used up.
    OverlapCallbackNonAlloc callback(m_OverlapTouches, kTouchBufferSize, colliders, colliders != nullptr ? capacity : 0);
    OverlapCapsuleInternal(p0, p1, radius, layerMask, queryTriggerInteraction, callback);
    return callback.count;
}

// --- Shape casts ---

namespace
{
// Returns the nearest hit along the sweep, shared by BoxCast and CapsuleCast, and leaves hit
// untouched on false. With the post-filter set, a shape that overlaps the start is passed over and
// one farther along can still be found.
bool SweepSingle(const PxGeometry& geometry, const PxTransform& pose, const Vector3f& direction, float maxDistance, RaycastHit& hit,
                 int layerMask, int queryTriggerInteraction)
{
    PxScene* scene = Scene();
    if (scene == nullptr)
        return false;
    CastFilter filter(PxQueryHitType::eBLOCK, nullptr, layerMask, queryTriggerInteraction);
    PxSweepHit block;
    if (!scene->sweepSingle(geometry, pose, ToPx(direction), SaneDistance(maxDistance), kLocationFlags, block,
                            PxQueryFilterData(kStaticDynamicPrePost), &filter))
        return false;
    PxToRaycastHit(block, hit);
    return true;
}

// Differs from SweepSingle beyond the hit type: it omits the post-filter, so shapes overlapping
// the start are reported at distance 0 with a zero point, and eMESH_BOTH_SIDES lets mesh triangles
// be hit from behind as well.
void SweepInto(const PxGeometry& geometry, const PxTransform& pose, const Vector3f& direction, float maxDistance, int layerMask,
               int queryTriggerInteraction, PxSweepCallback& callback)
{
    PxScene* scene = Scene();
    if (scene == nullptr)
        return;
    CastFilter filter(PxQueryHitType::eTOUCH, nullptr, layerMask, queryTriggerInteraction);
    scene->sweep(geometry, pose, ToPx(direction), SaneDistance(maxDistance), callback, kLocationFlags | PxHitFlag::eMESH_BOTH_SIDES,
                 PxQueryFilterData(kStaticDynamicPre), &filter);
}
} // namespace

bool PhysicsQuery::BoxCast(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction, const Quaternionf& orientation,
                           float maxDistance, RaycastHit& hit, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kBoxCast, nullptr);
    // Shape and path are checked separately; hit is not written when either is refused.
    if (!BoxUsable(center, halfExtents, orientation) || !CastUsable(direction, maxDistance))
        return false;
    return SweepSingle(BoxGeometry(halfExtents), BoxPose(center, orientation), direction, maxDistance, hit, layerMask, queryTriggerInteraction);
}

void PhysicsQuery::BoxCastInternal(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction,
                                   const Quaternionf& orientation, float maxDistance, int layerMask, int queryTriggerInteraction,
                                   PxSweepCallback& callback)
{
    // One check serves BoxCastAll and BoxCastNonAlloc; SweepInto itself tests only for the scene.
    if (BoxUsable(center, halfExtents, orientation) && CastUsable(direction, maxDistance))
        SweepInto(BoxGeometry(halfExtents), BoxPose(center, orientation), direction, maxDistance, layerMask, queryTriggerInteraction, callback);
}

const std::vector<RaycastHit>& PhysicsQuery::BoxCastAll(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction,
                                                        const Quaternionf& orientation, float maxDistance, int layerMask,
                                                        int queryTriggerInteraction)
{
    PROFILER_AUTO(kBoxCastAll, nullptr);
    // m_Hits also serves the ray and rigidbody queries, so this drops their last result as well.
    m_Hits.clear();
    SweepCallback callback(m_SweepTouches, kTouchBufferSize, m_Hits);
    BoxCastInternal(center, halfExtents, direction, orientation, maxDistance, layerMask, queryTriggerInteraction, callback);
    return m_Hits;
}

int PhysicsQuery::BoxCastNonAlloc(const Vector3f& center, const Vector3f& halfExtents, const Vector3f& direction, RaycastHit* hits,
                                  int capacity, const Quaternionf& orientation, float maxDistance, int layerMask, int queryTriggerInteraction)
{
    // Unlike the overlap variants, which turn a null array into capacity 0, this returns before
    // any sweep is made.
    if (capacity <= 0 || hits == nullptr)
        return 0;
    PROFILER_AUTO(kBoxCastNonAlloc, nullptr);
    SweepCallbackNonAlloc callback(m_SweepTouches, kTouchBufferSize, hits, capacity);
    BoxCastInternal(center, halfExtents, direction, orientation, maxDistance, layerMask, queryTriggerInteraction, callback);
    // Equal to capacity when the array filled up, in which case there may have been further hits
    // that were not stored.
    return callback.count;
}

bool PhysicsQuery::CapsuleCast(const Vector3f& p0, const Vector3f& p1, float radius, const Vector3f& direction, float maxDistance,
                               RaycastHit& hit, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kCapsuleCast, nullptr);
    if (!CapsuleUsable(p0, p1, radius) || !CastUsable(direction, maxDistance))
        return false;
    PxCapsuleGeometry geometry;
    PxTransform pose;
    // The pose is the capsule's starting position; the sweep moves it along direction without
    // turning it.
    CapsuleGeometryFromPoints(p0, p1, radius, geometry, pose);
    return SweepSingle(geometry, pose, direction, maxDistance, hit, layerMask, queryTriggerInteraction);
}

void PhysicsQuery::CapsuleCastInternal(const Vector3f& p0, const Vector3f& p1, float radius, const Vector3f& direction, float maxDistance,
                                       int layerMask, int queryTriggerInteraction, PxSweepCallback& callback)
{
    // Checked ahead of the geometry, since the rotation is worked out from the distance between p0
    // and p1.
    if (!CapsuleUsable(p0, p1, radius) || !CastUsable(direction, maxDistance))
        return;
    PxCapsuleGeometry geometry;
    PxTransform pose;
    CapsuleGeometryFromPoints(p0, p1, radius, geometry, pose);
    SweepInto(geometry, pose, direction, maxDistance, layerMask, queryTriggerInteraction, callback);
}

const std::vector<RaycastHit>& PhysicsQuery::CapsuleCastAll(const Vector3f& p0, const Vector3f& p1, float radius, const Vector3f& direction,
                                                            float maxDistance, int layerMask, int queryTriggerInteraction)
{
    PROFILER_AUTO(kCapsuleCastAll, nullptr);
    m_Hits.clear();
    SweepCallback callback(m_SweepTouches, kTouchBufferSize, m_Hits);
    // Hits are appended batch by batch in the order the kit reports them, so a caller wanting the
    // nearest must compare distances.
    CapsuleCastInternal(p0, p1, radius, direction, maxDistance, layerMask, queryTriggerInteraction, callback);
    return m_Hits;
}

int PhysicsQuery::CapsuleCastNonAlloc(const Vector3f& p0, const Vector3f& p1, float radius, const Vector3f& direction, RaycastHit* hits,
                                      int capacity, float maxDistance, int layerMask, int queryTriggerInteraction)
{
    if (capacity <= 0 || hits == nullptr)
        return 0;
    PROFILER_AUTO(kCapsuleCastNonAlloc, nullptr);
    // Gathers through m_SweepTouches, the buffer the box casts and SweepRigidbodyTestAll also use.
    SweepCallbackNonAlloc callback(m_SweepTouches, kTouchBufferSize, hits, capacity);
    CapsuleCastInternal(p0, p1, radius, direction, maxDistance, layerMask, queryTriggerInteraction, callback);
    return callback.count;
}

// --- Whole-body sweeps ---

bool PhysicsQuery::SweepRigidbodyTest(PxRigidActor* actor, const Vector3f& direction, float maxDistance, RaycastHit& hit, int layerMask,
                                      int queryTriggerInteraction)
{
    // Gives null for a static actor, which is not a PxRigidBody and cannot be swept; the query
    // then answers false.
    PxRigidBody* body = actor != nullptr ? actor->is<PxRigidBody>() : nullptr;
    PxScene* scene = Scene();
    if (body == nullptr || scene == nullptr || !CastUsable(direction, maxDistance))
        return false;
    // Passing the actor makes preFilter skip its own shapes, which lie where the sweep begins.
    CastFilter filter(PxQueryHitType::eBLOCK, actor, layerMask, queryTriggerInteraction);
    PxSweepHit block;
    // The kit reports here which of the body's shapes made the hit; the caller gets only the hit
    // itself.
    PxU32 shapeIndex = 0;
    // Sweeps the body's shapes together from their current pose and keeps the nearest hit among
    // them.
    if (!PxRigidBodyExt::linearSweepSingle(*body, *scene, ToPx(direction), SaneDistance(maxDistance), kLocationFlags, block, shapeIndex,
                                           PxQueryFilterData(kStaticDynamicPrePost), &filter))
        return false;
    PxToRaycastHit(block, hit);
    return true;
}

const std::vector<RaycastHit>& PhysicsQuery::SweepRigidbodyTestAll(PxRigidActor* actor, const Vector3f& direction, float maxDistance,
                                                                   int layerMask, int queryTriggerInteraction)
{
    // Comes before the checks, because the early return below hands out this same vector.
    m_Hits.clear();
    PxRigidBody* body = actor != nullptr ? actor->is<PxRigidBody>() : nullptr;
    PxScene* scene = Scene();
    if (body == nullptr || scene == nullptr || !CastUsable(direction, maxDistance))
        return m_Hits;
    CastFilter filter(PxQueryHitType::eTOUCH, actor, layerMask, queryTriggerInteraction);
    // Runs parallel to m_SweepTouches, one index for each hit, so it must have at least as many
    // entries as the size passed to the call.
    PxU32 shapeIndices[kTouchBufferSize];
    // Required by the call; the filter marks hits as touching, so the results are read from
    // m_SweepTouches and not from here.
    PxSweepHit block;
    PxI32 blockIndex = -1;
    bool overflow = false;
    // Fills one fixed buffer in a single call, with no callback for further batches, so unlike the
    // other multi-hit queries this one has an upper limit. The post-filter is set here, so shapes
    // overlapping the start are left out.
    const PxU32 count = PxRigidBodyExt::linearSweepMultiple(*body, *scene, ToPx(direction), SaneDistance(maxDistance), kLocationFlags,
                                                            m_SweepTouches, shapeIndices, kTouchBufferSize, block, blockIndex, overflow,
                                                            PxQueryFilterData(kStaticDynamicPrePost), &filter);
    // Past 128 hits the surplus is dropped.
    m_Hits.resize(std::min<PxU32>(count, kTouchBufferSize));
    // The vector already has its final size, so each entry is converted in place; entry i matches
    // touch i.
    for (size_t i = 0; i < m_Hits.size(); i++)
        PxToRaycastHit(m_SweepTouches[i], m_Hits[i]);
    return m_Hits;
}
} // namespace Korvi
