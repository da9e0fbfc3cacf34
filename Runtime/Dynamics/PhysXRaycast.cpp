/*
 * Answers batches of thick segments by sweeping spheres against individual PhysX shapes, and hands
 * single rays to the PhysicsManager. A ray batch merges its finite segments into one bounds,
 * queries the scene once for the shapes there, keeps a world box per shape, files those boxes in a
 * grid, and sweeps each ray against the shapes its cells name. An overlap batch starts from the
 * caller's colliders instead, so it needs neither scene query nor grid. Throughout, candidates and
 * boxes are parallel arrays: entry i of one must describe entry i of the other. Candidates hold
 * raw shape and actor pointers, so nothing may remove shapes from the scene while a batch runs.
 */
#include "Runtime/Dynamics/PhysXRaycast.h"

#include <algorithm>
#include <cmath>
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Geometry/Intersection.h"

using namespace korvipx;

namespace
{
// The kit refuses spheres without a radius; thinner rays sweep this one.
const float kMinSweepRadius = 1e-5f;
// Slack for rounding, so that a shape just touching a bounds is not culled before the exact sweep
// can decide.
const float kBoundsMargin = 1e-5f;

// One infinite or NaN value would spoil the bounds that the whole batch shares, so both passes
// over a batch ask this for each segment.
bool FiniteSegment(const Vector3f& from, const Vector3f& to, float radius)
{
    return IsFiniteVector(from) && IsFiniteVector(to) && std::isfinite(radius);
}

// The box a sphere of the radius covers swept from the origin for the length.
AABB SweepBox(const Ray& ray, float length, float radius)
{
    // Half the travel gives the centre when added to the origin and, made absolute, the extents,
    // which must not turn negative for a ray pointing down an axis. From the origin along +z for 4
    // with radius 0.1: centre (0, 0, 2), extents (0.1, 0.1, 2.1) before the margin.
    const Vector3f half = ray.GetDirection() * (length * 0.5f);
    AABB box(ray.GetOrigin() + half, Vector3f(std::fabs(half.x), std::fabs(half.y), std::fabs(half.z)) + Vector3f(radius, radius, radius));
    box.Expand(kBoundsMargin);
    return box;
}

// The cast from void* adjusts nothing, so userData must have been stored as a Collider pointer. A
// shape with none yields null, which Intersect skips.
Collider* ColliderOf(const PxShape* shape) { return shape != nullptr ? static_cast<Collider*>(shape->userData) : nullptr; }

// A batch's candidates by the cells (in x and z) of a grid over its bounds,
// each in every cell its box meets: a ray then tests only the candidates
// near it, in their own order, so that ties still go to the earlier one.
class CandidateGrid
{
public:
    // `boxes` must be in candidate order, because the grid stores only indices into it.
    CandidateGrid(const MinMaxAABB& bounds, const AABB* boxes, int count)
        : m_Min(bounds.GetMin()), m_Start(kMemTempAlloc), m_Entries(kMemTempAlloc)
    {
        // About one cell per candidate: 400 boxes give 20 by 20 cells. Above 4096 candidates the
        // side stays at 64 and the cells hold more instead.
        m_Side = std::max(1, std::min(kMaxSide, static_cast<int>(std::ceil(std::sqrt(static_cast<float>(count))))));
        const Vector3f size = bounds.GetMax() - bounds.GetMin();
        // Cells per unit of length. Bounds that are flat on an axis get 0, which puts everything
        // in cell 0 of that axis instead of dividing by zero.
        m_InvCellX = size.x > 0 ? static_cast<float>(m_Side) / size.x : 0.0f;
        m_InvCellZ = size.z > 0 ? static_cast<float>(m_Side) / size.z : 0.0f;
        // One slot more than there are cells, so that m_Start[cell + 1] also ends the last cell's
        // range.
        m_Start.resize_initialized(static_cast<size_t>(m_Side * m_Side + 1), 0);
        // Counted, then placed: each cell's entries follow its start.
        for (int pass = 0; pass < 2; pass++)
        {
            // Walking the boxes in ascending order leaves each cell's entries ascending too, which
            // Near relies on when it reads a single cell.
            for (int i = 0; i < count; i++)
            {
                int x0, x1, z0, z1;
                Cells(boxes[i], x0, x1, z0, z1);
                for (int z = z0; z <= z1; z++)
                    for (int x = x0; x <= x1; x++)
                    {
                        const size_t cell = static_cast<size_t>(z * m_Side + x);
                        if (pass == 0)
                            m_Start[cell + 1]++;
                        else
                            m_Entries[static_cast<size_t>(m_Start[cell] + m_Fill[cell]++)] = i;
                    }
            }
            if (pass == 0)
            {
                // Running sums turn the counts, stored one slot late, into starts: counts 2, 0, 3
                // stand as 0, 2, 0, 3 and become 0, 2, 2, 5, so the third cell owns entries 2 to
                // 4.
                for (size_t c = 1; c < m_Start.size(); c++)
                    m_Start[c] += m_Start[c - 1];
                // The last sum counts a box once for every cell it meets, so it can exceed the
                // number of candidates.
                m_Entries.resize_uninitialized(static_cast<size_t>(m_Start.back()));
                m_Fill.resize_initialized(static_cast<size_t>(m_Side * m_Side), 0);
            }
        }
    }
    // The candidates in the cells `box` meets, ascending, each once.
    void Near(const AABB& box, dynamic_array<int>& out) const
    {
        out.resize_uninitialized(0);
        int x0, x1, z0, z1;
        Cells(box, x0, x1, z0, z1);
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++)
            {
                const size_t cell = static_cast<size_t>(z * m_Side + x);
                for (int e = m_Start[cell]; e < m_Start[cell + 1]; e++)
                    out.push_back(m_Entries[static_cast<size_t>(e)]);
            }
        // A single cell is already ascending and free of repeats. Several cells are not: {0, 3}
        // and {0, 2} gather as 0, 3, 0, 2 and must come out as 0, 2, 3. Sorting has to come first,
        // since std::unique drops only neighbouring repeats, and the order is what settles ties in
        // Intersect.
        if (x0 != x1 || z0 != z1)
        {
            std::sort(out.begin(), out.end());
            out.resize_uninitialized(static_cast<size_t>(std::unique(out.begin(), out.end()) - out.begin()));
        }
    }

private:
    static constexpr int kMaxSide = 64;
    // Never decreases as `at` grows, even with the clamping. Two boxes that overlap on an axis
    // therefore share at least one cell there, so a lookup cannot miss a candidate the ray's box
    // meets.
    int Cell(float at, float min, float inv) const
    {
        const float f = (at - min) * inv;
        // Outside the bounds (or not a number) clamps to the edge cells.
        if (!(f >= 0.0f))
            return 0;
        // Compared as a float before the cast, because converting a value too large for int is
        // undefined. With min -2, 0.5 cells per unit and 4 cells, 3 gives 2.5 and cell 2, while
        // 100 gives 51 and cell 3.
        return f >= static_cast<float>(m_Side - 1) ? m_Side - 1 : static_cast<int>(f);
    }
    // Both ends are inclusive. Height is ignored, so shapes stacked above each other share cells
    // and the later box tests tell them apart.
    void Cells(const AABB& box, int& x0, int& x1, int& z0, int& z1) const
    {
        const Vector3f lo = box.GetMin(), hi = box.GetMax();
        x0 = Cell(lo.x, m_Min.x, m_InvCellX), x1 = Cell(hi.x, m_Min.x, m_InvCellX);
        z0 = Cell(lo.z, m_Min.z, m_InvCellZ), z1 = Cell(hi.z, m_Min.z, m_InvCellZ);
    }
    Vector3f m_Min;
    float m_InvCellX = 0.0f, m_InvCellZ = 0.0f;
    int m_Side = 1;
    // Cell c owns m_Entries from m_Start[c] up to but not including m_Start[c + 1].
    dynamic_array<int> m_Start, m_Entries;
    // Entries already placed per cell during the second pass; read by the constructor only.
    dynamic_array<int> m_Fill{kMemTempAlloc};
};
} // namespace

// --- Candidate gathering ---

CollectBroadphaseTerrain::CollectBroadphaseTerrain(dynamic_array<PxOverlapHit>& candidates, int shapeLimit, int layerMask,
                                                   int queryTriggerInteraction)
    : CastFilter(PxQueryHitType::eTOUCH, nullptr, layerMask, queryTriggerInteraction)
    , m_Terrains(kMemTempAlloc)
    , m_Candidates(candidates)
    , m_ShapeLimit(shapeLimit)
{
}

// Gathers as a side effect of the query: every shape is turned down, and those that pass the cast
// filter are noted on the way.
PxQueryHitType::Enum CollectBroadphaseTerrain::preFilter(const PxFilterData& filterData, const PxShape* shape, const PxRigidActor* actor,
                                                         PxHitFlags& queryFlags)
{
    if (CastFilter::preFilter(filterData, shape, actor, queryFlags) == PxQueryHitType::eNONE)
        return PxQueryHitType::eNONE;
    PxOverlapHit candidate;
    candidate.actor = const_cast<PxRigidActor*>(actor);
    candidate.shape = const_cast<PxShape*>(shape);
    // Each list has its own limit, so a crowd of other shapes cannot keep a height field from
    // being noted.
    dynamic_array<PxOverlapHit>& list = shape->getGeometryType() == PxGeometryType::eHEIGHTFIELD ? m_Terrains : m_Candidates;
    if (static_cast<int>(list.size()) < m_ShapeLimit)
        list.push_back(candidate);
    // The kit never runs an exact test for a candidate.
    return PxQueryHitType::eNONE;
}

int PhysXRaycast::GetShapes(const AABB& box, int shapeLimit, dynamic_array<PxOverlapHit>& candidates, uint32_t layerMask, bool includeDynamic,
                            int queryTriggerInteraction)
{
    // Cleared ahead of the early return, so a caller never sees candidates of an earlier query.
    candidates.clear();
    PxScene* scene = GetDynamicsScene();
    if (scene == nullptr || shapeLimit < 1)
        return 0;
    // The filter holds a reference to `candidates` and fills it directly while the query runs;
    // only the height fields need merging afterwards.
    CollectBroadphaseTerrain filter(candidates, shapeLimit, static_cast<int>(layerMask), queryTriggerInteraction);
    // Without ePREFILTER the kit would not call preFilter, and nothing would be gathered.
    PxQueryFlags flags = PxQueryFlag::eSTATIC | PxQueryFlag::ePREFILTER;
    if (includeDynamic)
        flags |= PxQueryFlag::eDYNAMIC;
    const Vector3f& e = box.GetExtent();
    PxOverlapBuffer nothing;
    scene->overlap(PxBoxGeometry(e.x, e.y, e.z), PxTransform(ToPx(box.GetCenter())), nothing, PxQueryFilterData(flags), &filter);
    const size_t terrains = filter.m_Terrains.size();
    // With limit 2, three boxes and one height field, two boxes are kept, n is 2, and the height
    // field replaces the box at index 1. Neither list exceeds the limit, so n is at least
    // `terrains` and the index below stays at 0 or above.
    const size_t n = std::min(static_cast<size_t>(shapeLimit), terrains + candidates.size());
    // Height fields fill the list from its end, over the last other shapes
    // when there is no room for both.
    candidates.resize_uninitialized(n);
    for (size_t t = 0; t < terrains; t++)
        candidates[n - 1 - t] = filter.m_Terrains[t];
    return static_cast<int>(n);
}

AABB PhysXRaycast::GetAABB(const PxOverlapHit& candidate)
{
    const PxTransform pose = PxShapeExt::getGlobalPose(*candidate.shape, *candidate.actor);
    // A factor of 1 leaves the kit's bounds unscaled, so the margin below is the only growth.
    const PxBounds3 bounds = PxGeometryQuery::getWorldBounds(candidate.shape->getGeometry().any(), pose, 1.0f);
    AABB box(FromPx((bounds.minimum + bounds.maximum) * 0.5f), FromPx((bounds.maximum - bounds.minimum) * 0.5f));
    box.Expand(kBoundsMargin);
    return box;
}

// Computes each world box once here, so that all rays of the batch can reuse it. Both arrays end
// up with n entries in the same order.
int PhysXRaycast::BroadPhaseCulling(dynamic_array<PxOverlapHit>& candidates, dynamic_array<AABB>& boxes, const MinMaxAABB& bounds,
                                    uint32_t layerMask, bool includeDynamic, int shapeLimit, int queryTriggerInteraction)
{
    const AABB box(bounds.CalculateCenter(), bounds.CalculateExtent());
    const int n = GetShapes(box, shapeLimit, candidates, layerMask, includeDynamic, queryTriggerInteraction);
    boxes.resize_uninitialized(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        boxes[static_cast<size_t>(i)] = GetAABB(candidates[static_cast<size_t>(i)]);
    return n;
}

// --- Exact tests ---

bool PhysXRaycast::Intersect(const Ray& ray, float length, float radius, const PxOverlapHit* candidates, const AABB* boxes, int count,
                             BatchedRaycastResult& result, bool interiorCollisions)
{
    const AABB sweepBox = SweepBox(ray, length, radius);
    // eMTD makes a sweep that starts in contact report its penetration as a distance of zero or
    // less, which the threshold below then judges.
    const PxHitFlags flags = interiorCollisions ? PxHitFlags(PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eMTD)
                                                : PxHitFlags(PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE | PxHitFlag::eMTD);
    // Without interior collisions any start in contact is dropped. With them, an overlap less than
    // 1 deep counts: a distance of -0.4 passes -1 but not 0.
    const float threshold = interiorCollisions ? -1.0f : 0.0f;
    const PxSphereGeometry sphere(std::max(radius, kMinSweepRadius));
    const PxTransform start(ToPx(ray.GetOrigin()));
    bool found = false;
    float best = 0.0f;
    PxSweepHit bestHit;
    for (int i = 0; i < count; i++)
    {
        const PxOverlapHit& candidate = candidates[i];
        if (candidate.shape == nullptr || !IntersectAABBAABBInclusive(sweepBox, boxes[i]))
            continue;
        PxSweepHit hit;
        if (!PxShapeExt::sweep(*candidate.shape, *candidate.actor, ToPx(ray.GetDirection()), length, sphere, start, hit, flags))
            continue;
        if (!(hit.distance > threshold))
            continue;
        Collider* collider = ColliderOf(candidate.shape);
        // Triggers are dropped here whatever the query's trigger setting, and before ranking, so
        // one in front cannot hide a solid shape behind it.
        if (collider == nullptr || (collider->SupportsTrigger() && collider->GetIsTrigger()))
            continue;
        // Ranks by the contact point's squared distance from the origin, not by how far the sphere
        // travelled. Going along z with radius 0.5, a contact at (0.3, 0, 2) ranks 4.09 although
        // the sphere moved only 1.6.
        const float rank = SqrMagnitude(FromPx(hit.position) - ray.GetOrigin());
        // The earlier candidate keeps a tie.
        if (!found || rank < best)
        {
            found = true;
            best = rank;
            bestHit = hit;
        }
    }
    if (!found)
        return false;
    Collider* collider = ColliderOf(bestHit.shape);
    result.colliderInstanceID = collider->GetInstanceID();
    // The attached body's ID, or the collider's own when it has no body.
    result.bodyInstanceID = AttachedRigidbodyOrCollider(*collider).GetInstanceID();
    if (bestHit.distance <= 0.0f)
    {
        // Starting in contact or inside: pushed out along the way from the
        // contact to the origin, one radius from it.
        Vector3f away = ray.GetOrigin() - FromPx(bestHit.position);
        const float magnitude = Magnitude(away);
        // A contact right at the origin gives no direction, so straight up stands in and nothing
        // is divided by zero. Otherwise, from (0.2, 0, 0.5) with a contact at (0.2, 0, 0.9) and
        // radius 0.1, the normal is (0, 0, -1) and the point (0.2, 0, 0.6).
        result.normal = magnitude > Vector3f::epsilon ? away / magnitude : Vector3f(0, 1, 0);
        result.point = ray.GetOrigin() - radius * result.normal;
    }
    else
    {
        result.normal = FromPx(bestHit.normal);
        result.point = FromPx(bestHit.position);
    }
    return true;
}

// Unlike Intersect, stops at the first touch, accepts a start in contact, and checks neither
// collider nor trigger state.
bool PhysXRaycast::Overlap(const Ray& ray, float length, float radius, const PxOverlapHit* candidates, const AABB* boxes, int count)
{
    const AABB sweepBox = SweepBox(ray, length, radius);
    const PxSphereGeometry sphere(std::max(radius, kMinSweepRadius));
    const PxTransform start(ToPx(ray.GetOrigin()));
    for (int i = 0; i < count; i++)
    {
        if (candidates[i].shape == nullptr || !IntersectAABBAABBInclusive(sweepBox, boxes[i]))
            continue;
        PxSweepHit hit;
        if (PxShapeExt::sweep(*candidates[i].shape, *candidates[i].actor, ToPx(ray.GetDirection()), length, sphere, start, hit, 0))
            return true;
    }
    return false;
}

// --- Batches ---

int PhysXRaycast::BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results, uint32_t layerMask,
                                 bool includeDynamic, int shapeLimit, int queryTriggerInteraction, bool interiorCollisions)
{
    if (shapeLimit < 1 || rays.empty())
        return 0;
    MinMaxAABB bounds;
    float maxRadius = 0.0f;
    for (const BatchedRaycast& ray : rays)
    {
        if (!FiniteSegment(ray.from, ray.to, ray.radius))
            continue;
        bounds.Encapsulate(ray.from);
        bounds.Encapsulate(ray.to);
        maxRadius = std::max(maxRadius, ray.radius);
    }
    // With no finite ray the bounds stay empty, their minimum above their maximum, and there is
    // nothing to query.
    if (!(bounds.GetMin().x <= bounds.GetMax().x))
        return 0;
    // Growing once by the largest radius covers every ray of the batch.
    bounds.Expand(maxRadius + kBoundsMargin);

    dynamic_array<PxOverlapHit> candidates(kMemTempAlloc);
    dynamic_array<AABB> boxes(kMemTempAlloc);
    const int n = BroadPhaseCulling(candidates, boxes, bounds, layerMask, includeDynamic, shapeLimit, queryTriggerInteraction);
    if (n == 0)
        return 0;
    const CandidateGrid grid(bounds, boxes.data(), n);
    dynamic_array<int> nearIndices(kMemTempAlloc);
    dynamic_array<PxOverlapHit> nearCandidates(kMemTempAlloc);
    dynamic_array<AABB> nearBoxes(kMemTempAlloc);
    int count = 0;
    // Never more results than the caller has room for.
    const size_t room = results.size();
    for (size_t k = 0; k < rays.size() && static_cast<size_t>(count) < room; k++)
    {
        const BatchedRaycast& ray = rays[k];
        if (!FiniteSegment(ray.from, ray.to, ray.radius))
            continue;
        // The segment's box, grown past the sweep's own box of it.
        const Vector3f extent(std::fabs(ray.to.x - ray.from.x) * 0.5f, std::fabs(ray.to.y - ray.from.y) * 0.5f, std::fabs(ray.to.z - ray.from.z) * 0.5f);
        AABB segmentBox((ray.from + ray.to) * 0.5f, extent + Vector3f(ray.radius, ray.radius, ray.radius));
        segmentBox.Expand(4.0f * kBoundsMargin);
        grid.Near(segmentBox, nearIndices);
        nearCandidates.resize_uninitialized(nearIndices.size());
        nearBoxes.resize_uninitialized(nearIndices.size());
        // Copied side by side because Intersect walks two plain parallel arrays; the ascending
        // indices keep the candidates in the scene query's order.
        for (size_t i = 0; i < nearIndices.size(); i++)
        {
            nearCandidates[i] = candidates[static_cast<size_t>(nearIndices[i])];
            nearBoxes[i] = boxes[static_cast<size_t>(nearIndices[i])];
        }
        const int nearCount = static_cast<int>(nearIndices.size());
        if (nearCount == 0 || !IntersectAny(ray, nearBoxes.data(), static_cast<unsigned>(nearCount)))
            continue;
        const Vector3f d = ray.to - ray.from;
        const float sqrLength = SqrMagnitude(d);
        // A squared length of 1e-12 is a length of 1e-6; anything shorter has no dependable
        // direction and gives no result.
        if (sqrLength <= 1e-12f)
            continue;
        const float length = std::sqrt(sqrLength);
        BatchedRaycastResult& result = results[static_cast<size_t>(count)];
        if (Intersect(Ray(ray.from, d / length), length, ray.radius, nearCandidates.data(), nearBoxes.data(), nearCount, result, interiorCollisions))
        {
            // The ray's position in `rays`, not the index it carries. Only a hit advances count,
            // so results are packed in ray order and a miss leaves its slot to the next ray.
            result.index = static_cast<uint32_t>(k);
            count++;
        }
    }
    return count;
}

void PhysXRaycast::BatchOverlap(dynamic_array<BatchedOverlap>& segments, Collider* const* colliders, int colliderCount)
{
    if (segments.empty() || colliders == nullptr || colliderCount <= 0)
        return;
    MinMaxAABB bounds;
    float maxRadius = 0.0f;
    for (const BatchedOverlap& segment : segments)
    {
        if (!FiniteSegment(segment.from, segment.to, segment.radius))
            continue;
        bounds.Encapsulate(segment.from);
        bounds.Encapsulate(segment.to);
        maxRadius = std::max(maxRadius, segment.radius);
    }
    if (!(bounds.GetMin().x <= bounds.GetMax().x))
        return;
    bounds.Expand(maxRadius + kBoundsMargin);
    const AABB batchBox(bounds.CalculateCenter(), bounds.CalculateExtent());

    dynamic_array<PxOverlapHit> candidates(kMemTempAlloc);
    dynamic_array<AABB> boxes(kMemTempAlloc);
    for (int i = 0; i < colliderCount; i++)
    {
        Collider* collider = colliders[i];
        PxShape* shape = collider != nullptr ? collider->GetShape() : nullptr;
        // A shape without an actor has no world pose to test, and colliders of inactive objects do
        // not take part.
        if (shape == nullptr || shape->getActor() == nullptr || collider->GetGameObjectPtr() == nullptr || !collider->GetGameObject().IsActive())
            continue;
        PxOverlapHit candidate;
        candidate.shape = shape;
        candidate.actor = shape->getActor();
        const AABB box = GetAABB(candidate);
        if (!IntersectAABBAABB(box, batchBox))
            continue;
        candidates.push_back(candidate);
        boxes.push_back(box);
    }
    // Leaves every segment's flag as the caller set it.
    if (candidates.empty())
        return;
    for (BatchedOverlap& segment : segments)
    {
        if (!FiniteSegment(segment.from, segment.to, segment.radius))
            continue;
        // Only wraps the segment for the box test. A segment that fails it keeps its old flag, so
        // callers must set `overlapped` beforehand.
        const BatchedRaycast asRay = {segment.index, segment.from, segment.to, segment.radius};
        if (!IntersectAny(asRay, boxes.data(), static_cast<unsigned>(boxes.size())))
            continue;
        const Vector3f d = segment.to - segment.from;
        const float sqrLength = SqrMagnitude(d);
        const float length = sqrLength > 1e-12f ? std::sqrt(sqrLength) : 0.0f;
        // A segment without length is still tested, as a sphere in place: the direction only has
        // to be a unit vector, because the sweep length is 0.
        const Vector3f direction = sqrLength > 1e-12f ? d / length : Vector3f(0, 1, 0);
        segment.overlapped = Overlap(Ray(segment.from, direction), length, segment.radius, candidates.data(), boxes.data(),
                                     static_cast<int>(candidates.size()));
    }
}

// --- Single rays ---

bool PhysXRaycast::Raycast(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction, RaycastHit& hit)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    return manager != nullptr && manager->Raycast(ray, maxDistance, hit, layerMask, queryTriggerInteraction);
}

// Appends: hits already in the array stay in front, and without a manager it is left untouched.
void PhysXRaycast::RaycastAll(const Ray& ray, float maxDistance, int layerMask, int queryTriggerInteraction, dynamic_array<RaycastHit>& hits)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager == nullptr)
        return;
    for (const RaycastHit& hit : manager->RaycastAll(ray, maxDistance, layerMask, queryTriggerInteraction))
        hits.push_back(hit);
}

// A hit on any collider of a compound body names the body's object; a collider without a body
// names its own.
GameObject* PhysXRaycast::GetGameObjectForRaycastHit(const RaycastHit& hit)
{
    if (hit.collider == nullptr)
        return nullptr;
    Rigidbody* body = hit.collider->GetRigidbody();
    return body != nullptr ? body->GetGameObjectPtr() : hit.collider->GetGameObjectPtr();
}

// The global interface owns this object until CleanupClass deletes it, so calls to the two must
// alternate.
void PhysXRaycast::InitializeClass()
{
    SetRaycastInterface(new PhysXRaycast());
}

void PhysXRaycast::CleanupClass()
{
    delete GetRaycastInterface();
    SetRaycastInterface(nullptr);
}
