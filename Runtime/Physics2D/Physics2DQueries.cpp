// The 2D query objects, and the manager's query operations built on them.
#include "Runtime/Physics2D/Physics2DQueries.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    // The single forms call their All forms, so one Raycast opens its own profiler sample and then
    // RaycastAll's within it. GetRayIntersectionAll opens LinecastAll's sample in the same way.
    const uint16_t kQueryProfilerGroup = 3;
    const ProfilerInformation gRaycastAll("Physics2D.RaycastAll", kQueryProfilerGroup);
    const ProfilerInformation gRaycast("Physics2D.Raycast", kQueryProfilerGroup);
    const ProfilerInformation gLinecastAll("Physics2D.LinecastAll", kQueryProfilerGroup);
    const ProfilerInformation gLinecast("Physics2D.Linecast", kQueryProfilerGroup);
    const ProfilerInformation gCircleCastAll("Physics2D.CircleCastAll", kQueryProfilerGroup);
    const ProfilerInformation gCircleCast("Physics2D.CircleCast", kQueryProfilerGroup);
    const ProfilerInformation gBoxCastAll("Physics2D.BoxCastAll", kQueryProfilerGroup);
    const ProfilerInformation gBoxCast("Physics2D.BoxCast", kQueryProfilerGroup);
    const ProfilerInformation gColliderCastAll("Physics2D.ColliderCastAll", kQueryProfilerGroup);
    const ProfilerInformation gColliderCast("Physics2D.ColliderCast", kQueryProfilerGroup);
    const ProfilerInformation gGetRayIntersectionAll("Physics2D.GetRayIntersectionAll", kQueryProfilerGroup);
    const ProfilerInformation gGetRayIntersection("Physics2D.GetRayIntersection", kQueryProfilerGroup);
    const ProfilerInformation gOverlapPointAll("Physics2D.OverlapPointAll", kQueryProfilerGroup);
    const ProfilerInformation gOverlapPoint("Physics2D.OverlapPoint", kQueryProfilerGroup);
    const ProfilerInformation gOverlapBoxAll("Physics2D.OverlapBoxAll", kQueryProfilerGroup);
    const ProfilerInformation gOverlapBox("Physics2D.OverlapBox", kQueryProfilerGroup);
    const ProfilerInformation gOverlapCircleAll("Physics2D.OverlapCircleAll", kQueryProfilerGroup);
    const ProfilerInformation gOverlapCircle("Physics2D.OverlapCircle", kQueryProfilerGroup);

    // The largest finite float. Tests written as !(x <= kMaxFloat) are true for +infinity and for
    // NaN alike, which is why the comparisons below are negated rather than turned round.
    const float kMaxFloat = 3.4028235e38f;
    const float kInfiniteDistance = 100000.0f;
    // Compared with squared lengths, not lengths. A segment at or under it is treated as a point,
    // with no direction to cast along.
    const float kDegenerateSegment = 1.4210855e-14f;
    // The cast and overlap limits work differently: a cast whose radius or side is not above
    // kMinCastSize finds nothing, while an overlap box is enlarged to kMinOverlapSize and a circle
    // under kMinOverlapRadius becomes a point test.
    const float kMinCastSize = 0.0001f;
    const float kMinOverlapSize = 0.0001f;
    const float kMinOverlapRadius = 0.00001f;
    // A fraction of the sweep (0 to 1), not a length in world units.
    const float kTouchTolerance = 1.1920929e-6f;
    // The largest difference between the separations of two contact points at which both count as
    // equally deep.
    const float kMidpointTolerance = 2.5e-5f;

    bool Finite(const Vector2f& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
    bool Finite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
    b2Vec2 ToB2(const Vector2f& v) { return b2Vec2(v.x, v.y); }
    Vector2f ToVector(const b2Vec2& v) { return Vector2f(v.x, v.y); }
    // Reads the fixture's user data pointer as its Collider2D. It can be null, which Admit checks
    // before anything is read from the collider.
    Collider2D* ColliderOf(const b2Fixture* fixture) { return reinterpret_cast<Collider2D*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer); }
    // Depth is the z of the collider's transform position. The Box2D world is flat, so depth
    // ranges and depth sorting have to come from here.
    float DepthOf(const Collider2D& collider) { return collider.GetTransform().GetPosition().z; }

    // Without settings, triggers are hit; StartInColliders falls back to true in the same way.
    bool HitTriggers()
    {
        const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
        return settings == nullptr || settings->GetQueriesHitTriggers();
    }
    bool StartInColliders()
    {
        const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
        return settings == nullptr || settings->GetQueriesStartInColliders();
    }

    // Where a ray or cast ends: +infinity (and a NaN distance, which would
    // otherwise reach the world) travels the substitute distance, and the
    // caller rescales the fractions by fractionScale. A shape cast travels
    // no farther than that distance either (Box2D's time of impact fails on
    // sweeps far longer than the world): its fractions are rescaled to the
    // distance asked for.
    struct QueryEnd
    {
        b2Vec2 end;
        bool infinite;
        float fractionScale = 1.0f;
    };
    QueryEnd MakeQueryEnd(const Vector2f& origin, const Vector2f& direction, float distance, bool isRay)
    {
        // A direction of zero, infinite or NaN length becomes the zero vector, so the end falls on
        // the origin and the query degenerates to a test at the start.
        Vector2f d = direction;
        const float length = std::sqrt(d.x * d.x + d.y * d.y);
        d = length > 0.0f && std::isfinite(length) ? Vector2f(d.x / length, d.y / length) : Vector2f(0.0f, 0.0f);
        QueryEnd result;
        // Must be read before the distance is replaced below, because the ray callers use this
        // flag to decide whether to rescale their fractions.
        result.infinite = !(distance <= kMaxFloat);
        // A NaN distance becomes 0, which puts the end on the origin; fractionScale then stays 1.
        if (std::isnan(distance))
            distance = 0.0f;
        else if (result.infinite)
        {
            distance = kInfiniteDistance;
            result.fractionScale = kInfiniteDistance;
        }
        else if (!isRay && distance > kInfiniteDistance)
        {
            // Example: a shape cast over 200,000 units travels 100,000 with a scale of 0.5. A hit
            // 50,000 units out has a time of impact of 0.5, and 0.5 * 0.5 = 0.25 is its fraction
            // of the distance asked for.
            result.fractionScale = kInfiniteDistance / distance;
            distance = kInfiniteDistance;
        }
        result.end = b2Vec2(origin.x + d.x * distance, origin.y + d.y * distance);
        // A finite distance can still overflow once it is added to the origin. The ray then takes
        // the substitute length, and if even that end is not finite, the check below collapses it
        // to the origin.
        if (isRay && !Finite(result.end))
            result.end = b2Vec2(origin.x + d.x * kInfiniteDistance, origin.y + d.y * kInfiniteDistance);
        if (!Finite(result.end))
            result.end = ToB2(origin);
        return result;
    }

    // A swept shape that Box2D's time of impact can take: no larger, and
    // starting no farther from the origin, than a collider may be.
    bool CastableShape(const Vector2f& origin, float extent)
    {
        // Worked in double so that a large coordinate or extent is compared without rounding at
        // the limit. A NaN origin or extent fails the comparisons and is refused.
        const double far = std::sqrt(double(Collider2D::kMaxPointDistanceSquared));
        return std::fabs(double(origin.x)) <= far && std::fabs(double(origin.y)) <= far && double(extent) <= far;
    }

    // The distance between two finite points: in double, since the squares
    // of a far but finite query's coordinates pass the float range.
    float DistanceBetween(const b2Vec2& a, const b2Vec2& b)
    {
        const double dx = double(a.x) - double(b.x), dy = double(a.y) - double(b.y);
        const double length = std::sqrt(dx * dx + dy * dy);
        // Two finite points can lie farther apart than a float can hold, for example at x = -3e38
        // and x = 3e38. Converting such a length to float would be undefined, so it is held at
        // kMaxFloat.
        return length < double(kMaxFloat) ? static_cast<float>(length) : kMaxFloat;
    }

    // Multiplies the fractions from index `from` onwards, leaving distances alone since those are
    // already in world units. With the default scale a fraction of 0.025 becomes 2,500, the
    // distance travelled.
    void RescaleFractions(dynamic_array<RaycastHit2D>& hits, size_t from, float scale = kInfiniteDistance)
    {
        if (scale == 1.0f)
            return;
        for (size_t i = from; i < hits.size(); i++)
            hits[i].fraction *= scale;
    }

    // Linear search of [from, to) for the collider's hit; `to` is cut to the array's size, so
    // SIZE_MAX means up to the end. The pointer refers into the array, so use it before the next
    // push_back.
    RaycastHit2D* FindHit(dynamic_array<RaycastHit2D>& hits, size_t from, const Collider2D* collider, size_t to = SIZE_MAX)
    {
        const size_t end = std::min(to, hits.size());
        for (size_t i = from; i < end; i++)
            if (hits[i].collider == collider)
                return &hits[i];
        return nullptr;
    }

    // Hits with equal fractions have no order of their own, so std::sort may leave them either way
    // round.
    bool ByFraction(const RaycastHit2D& a, const RaycastHit2D& b) { return a.fraction < b.fraction; }

    // Callers have already refused a maximum of zero or less. Without that check a negative
    // maximum would itself be returned as the count.
    int CopyFirst(const dynamic_array<RaycastHit2D>& all, RaycastHit2D* hits, int maximum)
    {
        const int count = std::min(static_cast<int>(all.size()), maximum);
        for (int i = 0; i < count; i++)
            hits[i] = all[i];
        return count;
    }

    // Reads transforms during the sort, so the colliders must be alive and in place. Colliders at
    // the same z come out in no particular order.
    void SortByDepth(dynamic_array<Collider2D*>& colliders, size_t from)
    {
        std::sort(colliders.begin() + from, colliders.end(), ColliderHitsByDepthComparitor());
    }

    // Box2D's AABB query reports each proxy, so a collider with several fixtures or chain edges
    // arrives repeatedly. The search covers the whole array, including entries the caller already
    // had, and those are then not counted as new.
    void AddOnce(dynamic_array<Collider2D*>& colliders, Collider2D* collider)
    {
        if (std::find(colliders.begin(), colliders.end(), collider) == colliders.end())
            colliders.push_back(collider);
    }

    // The body behind the collider's first fixture, or null for a null collider or one without
    // fixtures. As an ignoreBody, null means that no body is left out.
    b2Body* FirstBodyOf(const Collider2D* collider)
    {
        return collider != nullptr && !collider->GetFixtures().empty() ? collider->GetFixtures()[0]->GetBody() : nullptr;
    }

    bool ValidBoxSize(const b2Vec2& size) { return std::isfinite(size.x) && std::isfinite(size.y); }
}

// --- Filter and helpers ---

void QueryFilter2D::NormaliseDepthRange()
{
    // Negated so that NaN as well as -infinity opens the lower end; the next test does the same
    // for the upper end.
    if (!(minDepth >= -kMaxFloat))
        minDepth = -kMaxFloat;
    if (!(maxDepth <= kMaxFloat))
        maxDepth = kMaxFloat;
    // A reversed range is turned round, so a minimum of 5 and a maximum of -2 admit -2 to 5.
    // GetRayIntersectionAll depends on this, passing its start and end depth in the order of
    // travel.
    if (!(minDepth < maxDepth))
        std::swap(minDepth, maxDepth);
}

// The one gate that each query passes its fixtures through. It answers the fixture's collider, or
// null to leave the fixture out. The depth test comes last because it has to read the transform.
Collider2D* QueryFilter2D::Admit(const b2Fixture* fixture) const
{
    // Sensors are the trigger colliders. The setting is read at each sensor met, so a change
    // applies to the next query without rebuilding filters.
    if (fixture->IsSensor() && !HitTriggers())
        return nullptr;
    Collider2D* collider = ColliderOf(fixture);
    if (collider == nullptr || collider == ignoreCollider)
        return nullptr;
    // Leaves out every collider on that body, which is how the casts ignore siblings;
    // ignoreCollider leaves out just the one.
    if (ignoreBody != nullptr && fixture->GetBody() == ignoreBody)
        return nullptr;
    const GameObject* gameObject = collider->GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    const uint32_t layer = gameObject->GetLayer();
    // The range check comes first because shifting a 32-bit value by 32 or more is undefined.
    // Example: layer 5 needs bit 0x20 of the mask.
    if (layer >= 32 || (layerMask & (1u << layer)) == 0)
        return nullptr;
    // An open range admits every depth: the transform is not consulted.
    if (minDepth <= -kMaxFloat && maxDepth >= kMaxFloat)
        return collider;
    // Both ends are inclusive, so a collider lying exactly at minDepth or maxDepth is admitted.
    const float z = DepthOf(*collider);
    if (z < minDepth || z > maxDepth)
        return nullptr;
    return collider;
}

// b2TestOverlap compares one child of each shape, so a chain on the `other` side is tried edge by
// edge until one overlaps. A chain on the `shape` side is handled by swapping shapes and
// transforms together; the swapped call enters the first branch, so this recurses once at most.
bool TestShapeOverlap(const b2Shape& shape, const b2Shape& other, const b2Transform& transform, const b2Transform& otherTransform)
{
    if (other.GetType() == b2Shape::e_chain)
    {
        for (int child = 0; child < other.GetChildCount(); child++)
            if (b2TestOverlap(&shape, 0, &other, child, transform, otherTransform))
                return true;
        return false;
    }
    if (shape.GetType() == b2Shape::e_chain)
        return TestShapeOverlap(other, shape, otherTransform, transform);
    return b2TestOverlap(&shape, 0, &other, 0, transform, otherTransform);
}

bool ColliderHitsByDepthComparitor::operator()(const Collider2D* a, const Collider2D* b) const { return DepthOf(*a) < DepthOf(*b); }

namespace
{
    // One ordered pair of the world's contact kinds.
    bool CollideOrdered(const b2Shape& a, int childA, const b2Transform& xfA, const b2Shape& b, int childB, const b2Transform& xfB, b2Manifold& m)
    {
        // Box2D's collide functions exist for fixed type orders, such as polygon before circle. A
        // pair outside this list returns false with the manifold untouched, and
        // EvaluateShapeManifold then tries the other order.
        const b2Shape::Type ta = a.GetType(), tb = b.GetType();
        if (ta == b2Shape::e_circle && tb == b2Shape::e_circle)
            b2CollideCircles(&m, static_cast<const b2CircleShape*>(&a), xfA, static_cast<const b2CircleShape*>(&b), xfB);
        else if (ta == b2Shape::e_polygon && tb == b2Shape::e_circle)
            b2CollidePolygonAndCircle(&m, static_cast<const b2PolygonShape*>(&a), xfA, static_cast<const b2CircleShape*>(&b), xfB);
        else if (ta == b2Shape::e_polygon && tb == b2Shape::e_polygon)
            b2CollidePolygons(&m, static_cast<const b2PolygonShape*>(&a), xfA, static_cast<const b2PolygonShape*>(&b), xfB);
        else if (ta == b2Shape::e_edge && tb == b2Shape::e_circle)
            b2CollideEdgeAndCircle(&m, static_cast<const b2EdgeShape*>(&a), xfA, static_cast<const b2CircleShape*>(&b), xfB);
        else if (ta == b2Shape::e_edge && tb == b2Shape::e_polygon)
            b2CollideEdgeAndPolygon(&m, static_cast<const b2EdgeShape*>(&a), xfA, static_cast<const b2PolygonShape*>(&b), xfB);
        else if (ta == b2Shape::e_chain && (tb == b2Shape::e_circle || tb == b2Shape::e_polygon))
        {
            // A chain has no collide function of its own, so the one edge that the proxy stands
            // for is copied out and collided as an edge.
            b2EdgeShape edge;
            static_cast<const b2ChainShape&>(a).GetChildEdge(&edge, childA);
            if (tb == b2Shape::e_circle)
                b2CollideEdgeAndCircle(&m, &edge, xfA, static_cast<const b2CircleShape*>(&b), xfB);
            else
                b2CollideEdgeAndPolygon(&m, &edge, xfA, static_cast<const b2PolygonShape*>(&b), xfB);
        }
        else
            return false;
        (void)childB;
        return true;
    }
}

// Fills the manifold for two shapes in either order and reports through `swapped` whether b took
// the first place. The caller must hand transforms and radii to b2WorldManifold in that same
// order. Two edges, or an edge and a chain, match neither way and give false.
bool EvaluateShapeManifold(const b2Shape& a, int childA, const b2Transform& xfA, const b2Shape& b, int childB, const b2Transform& xfB,
                           b2Manifold& manifold, bool& swapped)
{
    // Cleared first, because CollideOrdered leaves the manifold alone when it does not know the
    // pair.
    manifold.pointCount = 0;
    swapped = false;
    if (CollideOrdered(a, childA, xfA, b, childB, xfB, manifold))
        return true;
    // Example: a circle cast against a polygon fails in the first order and succeeds here as
    // polygon and circle, with `swapped` true.
    swapped = true;
    return CollideOrdered(b, childB, xfB, a, childA, xfA, manifold);
}

// --- Rays ---

int Raycast2DQuery::RunQuery(bool startInColliders)
{
    const b2Vec2 delta = m_End - m_Start;
    const bool degenerate = delta.LengthSquared() <= kDegenerateSegment;
    const size_t first = m_Hits.size();
    // These indices bound the hits of this run. With no start test, [m_First, m_InsideEnd) is
    // empty, and ReportFixture has nothing to search for a collider that has a single proxy.
    m_First = m_InsideEnd = first;
    // Either the caller's request or the global setting turns this on. Box2D's ray cast reports no
    // circle or polygon that holds the ray's start, so those colliders are found by a point
    // overlap with the same filter.
    if (startInColliders || StartInColliders())
    {
        dynamic_array<Collider2D*> inside(kMemTempAlloc);
        OverlapPointQuery2D(m_World, m_Start, m_Filter, inside).RunQuery();
        b2Vec2 normal(0.0f, 0.0f);
        if (!degenerate)
        {
            // A start inside a collider has no surface normal, so the reverse of the ray's
            // direction stands in for it; for a ray of no length it stays zero.
            normal = -delta;
            normal.Normalize();
        }
        for (Collider2D* collider : inside)
        {
            RaycastHit2D hit;
            // Fraction and distance are left at RaycastHit2D's defaults.
            hit.centroid = hit.point = ToVector(m_Start);
            hit.normal = ToVector(normal);
            hit.collider = collider;
            m_Hits.push_back(hit);
        }
        m_InsideEnd = m_Hits.size();
    }
    // Box2D asserts on a ray of zero length, so a degenerate ray ends with the colliders holding
    // its start.
    if (!degenerate)
        m_World.RayCast(this, m_Start, m_End);
    // Sorting waits until the ray is done, because ReportFixture relies on the start hits keeping
    // their index range. Hits that were in the array before this run are not moved.
    std::sort(m_Hits.begin() + first, m_Hits.end(), &ByFraction);
    return static_cast<int>(m_Hits.size() - first);
}

// Box2D's callback for each fixture the ray meets, in no order of distance. It keeps one hit per
// collider, the nearest. A fixture that is filtered out also returns 1, which carries on without
// shortening the ray.
float Raycast2DQuery::ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction)
{
    Collider2D* collider = m_Filter.Admit(fixture);
    if (collider == nullptr)
        return 1.0f;
    RaycastHit2D hit;
    hit.centroid = hit.point = ToVector(point);
    hit.normal = ToVector(normal);
    hit.fraction = fraction;
    // Measured between the points rather than as fraction times length, in double, so far ends do
    // not overflow.
    hit.distance = fraction > 0.0f ? DistanceBetween(point, m_Start) : 0.0f;
    hit.collider = collider;
    // Only a collider with more than one broad-phase proxy (several fixtures,
    // or the edges of a chain) is reported twice; any collider may already
    // hold the start. Searching just those keeps a long ray linear.
    const bool reportedAgain = collider->GetFixtures().size() > 1 || fixture->GetShape()->GetChildCount() > 1;
    if (RaycastHit2D* existing = FindHit(m_Hits, m_First, collider, reportedAgain ? SIZE_MAX : m_InsideEnd))
    {
        // Example: two edges of one chain met at 0.6 and then 0.4 leave a single hit at 0.4.
        if (fraction < existing->fraction)
            *existing = hit;
    }
    else
        m_Hits.push_back(hit);
    // The ray is never clipped: every fixture along it is reported.
    return 1.0f;
}

// --- Overlaps ---

int OverlapPointQuery2D::RunQuery()
{
    // The point makes a box of no size, which the broad phase matches against its enlarged proxy
    // boxes. Those are candidates only; ReportFixture makes the exact test.
    const size_t first = m_Colliders.size();
    b2AABB box;
    box.lowerBound = box.upperBound = m_Point;
    m_World.QueryAABB(this, box);
    return static_cast<int>(m_Colliders.size() - first);
}

// Box2D's TestPoint is false for edges and chains, so colliders made of them are not found by a
// point. Returning true keeps the query going after a find, since all colliders at the point are
// wanted.
bool OverlapPointQuery2D::ReportFixture(b2Fixture* fixture)
{
    Collider2D* collider = m_Filter.Admit(fixture);
    if (collider != nullptr && fixture->TestPoint(m_Point))
        AddOnce(m_Colliders, collider);
    return true;
}

int OverlapShapeQuery2D::RunQuery()
{
    // m_AABB and m_Transform were set by the derived constructor. The count covers just the
    // colliders added by this run.
    const size_t first = m_Colliders.size();
    m_World.QueryAABB(this, m_AABB);
    return static_cast<int>(m_Colliders.size() - first);
}

bool OverlapShapeQuery2D::ReportFixture(b2Fixture* fixture)
{
    Collider2D* collider = m_Filter.Admit(fixture);
    if (collider == nullptr)
        return true;
    // The boxes overlapping proves little for round or rotated shapes, so the real shapes are
    // compared, each under its own transform.
    if (TestShapeOverlap(GetShape(), *fixture->GetShape(), m_Transform, fixture->GetBody()->GetTransform()))
        AddOnce(m_Colliders, collider);
    return true;
}

OverlapBoxQuery2D::OverlapBoxQuery2D(const b2World& world, const b2Vec2& centre, const b2Vec2& size, float angle, const QueryFilter2D& filter,
                                     dynamic_array<Collider2D*>& colliders)
    : OverlapShapeQuery2D(world, filter, colliders)
{
    // SetAsBox takes half extents, so a size of (2, 1) passes 1 and 0.5. The angle given here is
    // in radians; OverlapBoxAll has converted it from degrees.
    m_Box.SetAsBox(size.x * 0.5f, size.y * 0.5f);
    m_Box.m_radius = b2_polygonRadius;
    m_Transform.Set(centre, angle);
    ComputeAABB(m_Box, m_AABB, m_Transform, 0, true);
}

OverlapCircleQuery2D::OverlapCircleQuery2D(const b2World& world, const b2Vec2& centre, float radius, const QueryFilter2D& filter,
                                           dynamic_array<Collider2D*>& colliders)
    : OverlapShapeQuery2D(world, filter, colliders)
{
    // The circle sits at its local origin and the transform alone places it, so the angle does not
    // matter and is 0.
    m_Circle.m_radius = radius;
    m_Circle.m_p.SetZero();
    m_Transform.Set(centre, 0.0f);
    ComputeAABB(m_Circle, m_AABB, m_Transform, 0, true);
}

// --- Casts ---

Cast2DQueryBase::Cast2DQueryBase(const b2World& world, const b2Vec2& start, const b2Vec2& end, float angle, const QueryFilter2D& filter)
    : m_World(world), m_Start(start), m_End(end), m_Angle(angle), m_Filter(filter), m_Candidates(kMemTempAlloc)
{
}

// Called from RunQuery rather than the base constructor, where a virtual call would not yet reach
// the derived class. The returned shape is a member, so it lives as long as the query object.
const b2Shape& CircleCast2DQuery::InitializeCastShape()
{
    m_Circle.m_radius = m_Radius;
    m_Circle.m_p.SetZero();
    return m_Circle;
}

const b2Shape& BoxCast2DQuery::InitializeCastShape()
{
    m_Box.SetAsBox(m_Size.x * 0.5f, m_Size.y * 0.5f);
    m_Box.m_radius = b2_polygonRadius;
    return m_Box;
}

// Gathers candidates without testing them. There is one per proxy, so a chain can add several
// entries, each with the childIndex the later steps need.
bool Cast2DQueryBase::ReportFixtureProxy(const b2FixtureProxy* proxy)
{
    if (m_Filter.Admit(proxy->fixture) == nullptr)
        return true;
    FixtureContact candidate;
    candidate.proxy = *proxy;
    m_Candidates.push_back(candidate);
    return true;
}

// Runs in stages: gather the proxies in the swept box, find each one's time of impact, drop those
// not met, sort by time, then turn the rest into one hit per collider. New hits are appended;
// earlier ones in `hits` are neither changed nor counted.
int Cast2DQueryBase::RunQuery(dynamic_array<RaycastHit2D>& hits)
{
    // Built on the first run and kept for later ones, as the shape, start, end and angle belong to
    // the query object.
    if (m_Shape == nullptr)
    {
        m_Shape = &InitializeCastShape();
        m_StartTransform.Set(m_Start, m_Angle);
        b2Transform endTransform;
        endTransform.Set(m_End, m_Angle);
        b2AABB startBox, endBox;
        ComputeAABB(*m_Shape, startBox, m_StartTransform, 0, true);
        ComputeAABB(*m_Shape, endBox, endTransform, 0, true);
        // The angle is the same at both ends, so the box around the two end boxes covers the whole
        // path. A circle of radius 1 going from (0, 0) to (10, 0) gives (-1, -1) to (11, 1).
        m_SweptAABB.Combine(startBox, endBox);
    }
    m_Candidates.clear();
    QueryProxyAABB(m_World, this, m_SweptAABB);

    b2TOIInput input;
    input.proxyA.Set(m_Shape, 0);
    // The cast shape moves by its own origin: with a zero local centre, c0 and c are simply its
    // start and end positions.
    input.sweepA.localCenter.SetZero();
    input.sweepA.c0 = m_Start;
    input.sweepA.c = m_End;
    input.sweepA.a0 = input.sweepA.a = m_Angle;
    input.sweepA.alpha0 = 0.0f;
    input.tMax = 1.0f;
    const bool startIn = StartInColliders();
    size_t kept = 0;
    for (size_t i = 0; i < m_Candidates.size(); i++)
    {
        FixtureContact candidate = m_Candidates[i];
        const b2Fixture* fixture = candidate.proxy.fixture;
        const b2Body* body = fixture->GetBody();
        candidate.bodyTransform = body->GetTransform();
        input.proxyB.Set(fixture->GetShape(), candidate.proxy.childIndex);
        // A b2Sweep places a shape by its body's centre of mass, so the local and world centres
        // must be given together; mixing in the body's position would displace the fixture. Equal
        // start and end values make the body stand still.
        input.sweepB.localCenter = body->GetLocalCenter();
        input.sweepB.c0 = input.sweepB.c = body->GetWorldCenter();
        input.sweepB.a0 = input.sweepB.a = body->GetAngle();
        input.sweepB.alpha0 = 0.0f;
        b2TOIOutput output;
        b2TimeOfImpact(&output, &input);
        const bool touching = output.state == b2TOIOutput::e_touching;
        // A shape that overlaps from the start is kept only if queries may start in colliders.
        // Separated and failed results are dropped.
        if (!touching && !(output.state == b2TOIOutput::e_overlapped && startIn))
            continue;
        // Box2D's time of impact measures between the shapes' cores, without their radii. Two
        // circles of radius 1 with centres 1.5 apart therefore report touching at 0, not
        // overlapped. The direct overlap test finds such starts so that they are left out too;
        // shapes that merely meet at the start stay.
        if (!startIn && touching && output.t <= kTouchTolerance &&
            b2TestOverlap(m_Shape, 0, fixture->GetShape(), candidate.proxy.childIndex, m_StartTransform, candidate.bodyTransform))
            continue;
        const b2Vec2 position = m_Start + output.t * (m_End - m_Start);
        candidate.castTransform.Set(position, m_Angle);
        candidate.toi = output.t;
        candidate.distance = DistanceBetween(position, m_Start);
        // Compacts in place: kept never passes i, so no unread candidate is overwritten, and the
        // entry being handled is a copy.
        m_Candidates[kept++] = candidate;
    }
    m_Candidates.resize_uninitialized(kept);
    // With candidates in order of impact, the first contact converted for a collider is its
    // earliest, and the hits are appended in ascending fraction.
    std::sort(m_Candidates.begin(), m_Candidates.end(), [](const FixtureContact& a, const FixtureContact& b) { return a.toi < b.toi; });

    const size_t first = hits.size();
    for (const FixtureContact& candidate : m_Candidates)
    {
        RaycastHit2D hit;
        if (!ConvertToRaycastHit(candidate, hit))
            continue;
        if (RaycastHit2D* existing = FindHit(hits, first, hit.collider))
        {
            if (candidate.toi < existing->fraction)
                *existing = hit;
        }
        else
            hits.push_back(hit);
    }
    return static_cast<int>(hits.size() - first);
}

// Collides the cast shape, placed where it first touched, with the fixture to get the contact
// point and normal. It returns false, and the candidate is dropped, if the pair has no collide
// function or the manifold holds no point.
bool Cast2DQueryBase::ConvertToRaycastHit(const FixtureContact& candidate, RaycastHit2D& hit) const
{
    const b2Fixture* fixture = candidate.proxy.fixture;
    const b2Shape& other = *fixture->GetShape();
    b2Manifold manifold;
    bool castIsSecond = false;
    if (!EvaluateShapeManifold(*m_Shape, 0, candidate.castTransform, other, candidate.proxy.childIndex, candidate.bodyTransform, manifold, castIsSecond))
        return false;
    if (manifold.pointCount == 0)
        return false;
    b2WorldManifold world;
    // Initialize must receive transforms and radii in the manifold's own order, or the local
    // points would be read in the wrong frame. Its normal points from the first shape to the
    // second, hence the sign change below when the cast shape is first.
    if (castIsSecond)
        world.Initialize(&manifold, candidate.bodyTransform, other.m_radius, candidate.castTransform, m_Shape->m_radius);
    else
        world.Initialize(&manifold, candidate.castTransform, m_Shape->m_radius, candidate.bodyTransform, other.m_radius);
    // The normal runs from the collider towards the cast shape.
    const b2Vec2 normal = castIsSecond ? world.normal : -world.normal;
    b2Vec2 point = world.points[0];
    if (manifold.pointCount == 2)
    {
        // Two equally deep points mean a flat contact, so their middle is reported: (0, 0) and (2,
        // 0) give (1, 0). Otherwise the point with the smaller separation wins; separations of
        // -0.01 and 0.002 choose points[0].
        if (std::fabs(world.separations[0] - world.separations[1]) <= kMidpointTolerance)
            point = 0.5f * (world.points[0] + world.points[1]);
        else if (world.separations[1] < world.separations[0])
            point = world.points[1];
    }
    hit.centroid = ToVector(candidate.castTransform.p);
    hit.point = ToVector(point);
    hit.normal = ToVector(normal);
    hit.distance = candidate.distance;
    // The raw time of impact over the distance actually travelled. The manager rescales it
    // afterwards; the distance needs no rescaling.
    hit.fraction = candidate.toi;
    hit.collider = ColliderOf(fixture);
    return true;
}

// --- The manager's operations ---

namespace
{
    QueryFilter2D MakeFilter(uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore)
    {
        QueryFilter2D filter;
        filter.layerMask = mask;
        filter.minDepth = minDepth;
        filter.maxDepth = maxDepth;
        filter.ignoreCollider = ignore;
        // Every filter the manager uses is made here, so Admit can rely on an ordered range
        // without NaN ends from the caller. ignoreBody keeps its default until a cast sets it.
        filter.NormaliseDepthRange();
        return filter;
    }

    int RunLinecast(const b2Vec2& start, const b2Vec2& end, const QueryFilter2D& filter, bool startInColliders, dynamic_array<RaycastHit2D>& hits)
    {
        const b2World* world = GetPhysicsWorld2D();
        // Returns 0 and adds nothing when the physics state is absent or a coordinate is not
        // finite.
        if (world == nullptr || !Finite(start) || !Finite(end))
            return 0;
        return Raycast2DQuery(*world, start, end, filter, hits).RunQuery(startInColliders);
    }
}

int Physics2DManager::RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance, uint32_t mask, float minDepth, float maxDepth,
                                 const Collider2D* ignore, bool startInColliders, dynamic_array<RaycastHit2D>& hits)
{
    PROFILER_AUTO(gRaycastAll, nullptr);
    // Cleared before the checks, so an early return leaves no hits from a previous call.
    hits.clear();
    if (!Finite(origin))
        return 0;
    const QueryEnd end = MakeQueryEnd(origin, direction, distance, true);
    const int count = RunLinecast(ToB2(origin), end.end, MakeFilter(mask, minDepth, maxDepth, ignore), startInColliders, hits);
    // Only an infinite ray needs this; for a finite one the fractions already refer to the
    // distance asked for. A hit 2,500 units along the substitute ray goes from 0.025 to 2,500.
    if (end.infinite)
        RescaleFractions(hits, 0);
    return count;
}

int Physics2DManager::Raycast(const Vector2f& origin, const Vector2f& direction, float distance, uint32_t mask, float minDepth, float maxDepth,
                              const Collider2D* ignore, bool startInColliders, RaycastHit2D* hits, int maximum)
{
    PROFILER_AUTO(gRaycast, nullptr);
    if (maximum <= 0 || hits == nullptr)
        return 0;
    // The whole query runs and is sorted first, because Box2D reports fixtures in no order of
    // distance. A small maximum limits what is copied, not the work done.
    dynamic_array<RaycastHit2D> all(kMemTempAlloc);
    RaycastAll(origin, direction, distance, mask, minDepth, maxDepth, ignore, startInColliders, all);
    return CopyFirst(all, hits, maximum);
}

int Physics2DManager::LinecastAll(const Vector2f& start, const Vector2f& end, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore,
                                  bool startInColliders, dynamic_array<RaycastHit2D>& hits)
{
    PROFILER_AUTO(gLinecastAll, nullptr);
    hits.clear();
    // Fractions run from 0 at `start` to 1 at `end`, and need no rescaling because the segment is
    // used as given.
    return RunLinecast(ToB2(start), ToB2(end), MakeFilter(mask, minDepth, maxDepth, ignore), startInColliders, hits);
}

int Physics2DManager::Linecast(const Vector2f& start, const Vector2f& end, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore,
                               bool startInColliders, RaycastHit2D* hits, int maximum)
{
    PROFILER_AUTO(gLinecast, nullptr);
    if (maximum <= 0 || hits == nullptr)
        return 0;
    dynamic_array<RaycastHit2D> all(kMemTempAlloc);
    LinecastAll(start, end, mask, minDepth, maxDepth, ignore, startInColliders, all);
    return CopyFirst(all, hits, maximum);
}

int Physics2DManager::CircleCastAll(const Vector2f& origin, float radius, const Vector2f& direction, float distance, uint32_t mask, float minDepth,
                                    float maxDepth, const Collider2D* ignore, bool ignoreSiblings, dynamic_array<RaycastHit2D>& hits)
{
    PROFILER_AUTO(gCircleCastAll, nullptr);
    hits.clear();
    const b2World* world = GetPhysicsWorld2D();
    // The negated comparison refuses a NaN radius along with small and negative ones. Exactly
    // kMinCastSize is refused as well.
    if (world == nullptr || !(radius > kMinCastSize) || !std::isfinite(radius) || !Finite(origin) || !CastableShape(origin, radius))
        return 0;
    const QueryEnd end = MakeQueryEnd(origin, direction, distance, false);
    QueryFilter2D filter = MakeFilter(mask, minDepth, maxDepth, ignore);
    // Siblings are found through the ignored collider. With no ignored collider, or one without
    // fixtures, ignoreSiblings has no effect.
    filter.ignoreBody = ignoreSiblings ? FirstBodyOf(ignore) : nullptr;
    const int count = CircleCast2DQuery(*world, ToB2(origin), end.end, radius, filter).RunQuery(hits);
    RescaleFractions(hits, 0, end.fractionScale);
    return count;
}

int Physics2DManager::CircleCast(const Vector2f& origin, float radius, const Vector2f& direction, float distance, uint32_t mask, float minDepth,
                                 float maxDepth, const Collider2D* ignore, bool ignoreSiblings, RaycastHit2D* hits, int maximum)
{
    PROFILER_AUTO(gCircleCast, nullptr);
    if (maximum <= 0 || hits == nullptr)
        return 0;
    dynamic_array<RaycastHit2D> all(kMemTempAlloc);
    CircleCastAll(origin, radius, direction, distance, mask, minDepth, maxDepth, ignore, ignoreSiblings, all);
    return CopyFirst(all, hits, maximum);
}

int Physics2DManager::BoxCastAll(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction, float distance, uint32_t mask,
                                 float minDepth, float maxDepth, const Collider2D* ignore, bool ignoreSiblings, dynamic_array<RaycastHit2D>& hits)
{
    PROFILER_AUTO(gBoxCastAll, nullptr);
    hits.clear();
    const b2World* world = GetPhysicsWorld2D();
    // Both sides must exceed the minimum, so a box flat in one direction finds nothing. The longer
    // side serves as the extent for the size limit.
    if (world == nullptr || !(size.x > kMinCastSize) || !(size.y > kMinCastSize) || !ValidBoxSize(ToB2(size)) || !Finite(origin) ||
        !std::isfinite(angle) || !CastableShape(origin, std::max(size.x, size.y)))
        return 0;
    const QueryEnd end = MakeQueryEnd(origin, direction, distance, false);
    QueryFilter2D filter = MakeFilter(mask, minDepth, maxDepth, ignore);
    filter.ignoreBody = ignoreSiblings ? FirstBodyOf(ignore) : nullptr;
    // The angle is fixed for the whole cast: the box slides and does not turn.
    const int count = BoxCast2DQuery(*world, ToB2(origin), end.end, ToB2(size), angle * PhysicsUtility2D::kDegreesToRadians, filter).RunQuery(hits);
    RescaleFractions(hits, 0, end.fractionScale);
    return count;
}

int Physics2DManager::BoxCast(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction, float distance, uint32_t mask,
                              float minDepth, float maxDepth, const Collider2D* ignore, bool ignoreSiblings, RaycastHit2D* hits, int maximum)
{
    PROFILER_AUTO(gBoxCast, nullptr);
    if (maximum <= 0 || hits == nullptr)
        return 0;
    dynamic_array<RaycastHit2D> all(kMemTempAlloc);
    BoxCastAll(origin, size, angle, direction, distance, mask, minDepth, maxDepth, ignore, ignoreSiblings, all);
    return CopyFirst(all, hits, maximum);
}

// Casts each child shape of the collider separately and merges the results to the nearest hit per
// collider. The array is not cleared, even on an early return, so a caller that reuses it must
// clear it; the return value counts this call's hits alone.
int Physics2DManager::ColliderCastAll(const Collider2D* collider, const Vector2f& direction, float distance, uint32_t mask, bool ignoreSiblings,
                                      dynamic_array<RaycastHit2D>& hits)
{
    PROFILER_AUTO(gColliderCastAll, nullptr);
    const b2World* world = GetPhysicsWorld2D();
    b2Body* body = FirstBodyOf(collider);
    if (world == nullptr || body == nullptr)
        return 0;
    // Fixture shapes are stored relative to their body, so sweeping them from the body's position
    // and angle starts them exactly where they are now.
    const Vector2f start = ToVector(body->GetPosition());
    const QueryEnd end = MakeQueryEnd(start, direction, distance, false);
    // The infinite ends become an open depth range, so no transform is read for depth. The
    // collider itself is the ignored one and cannot hit itself.
    QueryFilter2D filter = MakeFilter(mask, -INFINITY, INFINITY, collider);
    filter.ignoreBody = ignoreSiblings ? body : nullptr;
    dynamic_array<RaycastHit2D> merged(kMemTempAlloc);
    dynamic_array<RaycastHit2D> run(kMemTempAlloc);
    for (const b2Fixture* fixture : collider->GetFixtures())
    {
        const b2Shape& shape = *fixture->GetShape();
        for (int child = 0; child < shape.GetChildCount(); child++)
        {
            b2EdgeShape edge;
            const b2Shape* cast = &shape;
            if (shape.GetType() == b2Shape::e_chain)
            {
                // The cast query uses child 0 of its shape, so a chain has to be passed one edge
                // at a time. The local edge outlives the temporary query that refers to it.
                static_cast<const b2ChainShape&>(shape).GetChildEdge(&edge, child);
                edge.m_radius = b2_polygonRadius;
                cast = &edge;
            }
            run.clear();
            ShapeCast2DQuery(*world, ToB2(start), end.end, body->GetAngle(), *cast, filter).RunQuery(run);
            for (const RaycastHit2D& hit : run)
            {
                if (RaycastHit2D* existing = FindHit(merged, 0, hit.collider))
                {
                    // The runs share one start and end, so their distances can be compared
                    // directly.
                    if (hit.distance < existing->distance)
                        *existing = hit;
                }
                else
                    merged.push_back(hit);
            }
        }
    }
    std::sort(merged.begin(), merged.end(), &ByFraction);
    // The scale is positive, so rescaling after the sort keeps the order.
    RescaleFractions(merged, 0, end.fractionScale);
    for (const RaycastHit2D& hit : merged)
        hits.push_back(hit);
    return static_cast<int>(merged.size());
}

int Physics2DManager::ColliderCast(const Collider2D* collider, const Vector2f& direction, float distance, uint32_t mask, bool ignoreSiblings,
                                   RaycastHit2D* hits, int maximum)
{
    PROFILER_AUTO(gColliderCast, nullptr);
    if (maximum <= 0 || hits == nullptr)
        return 0;
    dynamic_array<RaycastHit2D> all(kMemTempAlloc);
    ColliderCastAll(collider, direction, distance, mask, ignoreSiblings, all);
    return CopyFirst(all, hits, maximum);
}

int Physics2DManager::GetRayIntersectionAll(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t mask, const Collider2D* ignore,
                                            dynamic_array<RaycastHit2D>& hits)
{
    PROFILER_AUTO(gGetRayIntersectionAll, nullptr);
    hits.clear();
    const float length = Magnitude(direction);
    // Refuses a zero, infinite or NaN direction before it is divided by its length, along with an
    // origin that is not finite.
    if (!(length > 0.0f) || !std::isfinite(length) || !std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z))
        return 0;
    const Vector3f d = direction / length;
    const bool infinite = !(distance <= kMaxFloat);
    if (std::isnan(distance))
        distance = 0.0f;
    else if (infinite)
        distance = kInfiniteDistance;
    const Vector3f end = origin + d * distance;
    // A ray that hardly changes z runs along the planes and has no single crossing point, and d.z
    // is a divisor below. A NaN distance was set to 0 and ends here too.
    if (!(std::fabs(origin.z - end.z) > 1e-6f) || !std::isfinite(end.x) || !std::isfinite(end.y))
        return 0;
    dynamic_array<RaycastHit2D> line(kMemTempAlloc);
    // Finds candidates by flattening the ray to x and y and limiting depth to the range it
    // crosses. The start test must be on: a ray from (0, 0, -10) straight along z flattens to a
    // single point, and colliders there are found by the start overlap alone.
    LinecastAll(Vector2f(origin.x, origin.y), Vector2f(end.x, end.y), mask, origin.z, end.z, ignore, true, line);
    const bool ascending = origin.z < end.z;
    std::sort(line.begin(), line.end(), [ascending](const RaycastHit2D& a, const RaycastHit2D& b) {
        const float za = DepthOf(*a.collider), zb = DepthOf(*b.collider);
        // Orders by plane in the direction of travel, nearest first, instead of the flat line's
        // fractions, which say nothing about depth.
        return ascending ? za < zb : za > zb;
    });
    for (RaycastHit2D hit : line)
    {
        const float z = DepthOf(*hit.collider);
        // The distance along the ray to the collider's plane. From z = -10 with d.z = 1, a plane
        // at z = 5 gives t = 15.
        const float t = (z - origin.z) / d.z;
        if (!(t >= 0.0f) || !std::isfinite(t))
            continue;
        const Vector2f at(origin.x + d.x * t, origin.y + d.y * t);
        // The flat line shows only that the path crosses the collider somewhere in x and y. The
        // ray hits it only if it is inside the collider at the moment it reaches the plane.
        if (!hit.collider->OverlapPoint(at))
            continue;
        // Point, distance and fraction are replaced with those of the crossing; centroid and
        // normal stay as the flat line gave them.
        hit.point = at;
        hit.distance = t;
        // An infinite ray reports the distance travelled, as in RaycastAll. Otherwise 15 units out
        // of 60 give 0.25.
        hit.fraction = infinite ? t : (distance > 0.0f ? t / distance : 0.0f);
        hits.push_back(hit);
    }
    return static_cast<int>(hits.size());
}

int Physics2DManager::GetRayIntersection(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t mask, const Collider2D* ignore,
                                         RaycastHit2D* hits, int maximum)
{
    PROFILER_AUTO(gGetRayIntersection, nullptr);
    if (maximum <= 0 || hits == nullptr)
        return 0;
    dynamic_array<RaycastHit2D> all(kMemTempAlloc);
    GetRayIntersectionAll(origin, direction, distance, mask, ignore, all);
    return CopyFirst(all, hits, maximum);
}

int Physics2DManager::OverlapPointAll(const Vector2f& point, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore,
                                      dynamic_array<Collider2D*>& colliders)
{
    PROFILER_AUTO(gOverlapPointAll, nullptr);
    colliders.clear();
    const b2World* world = GetPhysicsWorld2D();
    if (world == nullptr || !Finite(point))
        return 0;
    const QueryFilter2D filter = MakeFilter(mask, minDepth, maxDepth, ignore);
    // The array was emptied first, so the query's count and the array's size agree, and the sort
    // may start at 0.
    OverlapPointQuery2D(*world, ToB2(point), filter, colliders).RunQuery();
    SortByDepth(colliders, 0);
    return static_cast<int>(colliders.size());
}

Collider2D* Physics2DManager::OverlapPoint(const Vector2f& point, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore)
{
    PROFILER_AUTO(gOverlapPoint, nullptr);
    dynamic_array<Collider2D*> all(kMemTempAlloc);
    // Sorted by ascending z, so the first entry is the lowest collider; null if there is none.
    return OverlapPointAll(point, mask, minDepth, maxDepth, ignore, all) > 0 ? all[0] : nullptr;
}

int Physics2DManager::OverlapBoxAll(const Vector2f& centre, const Vector2f& size, float angle, uint32_t mask, float minDepth, float maxDepth,
                                    const Collider2D* ignore, dynamic_array<Collider2D*>& colliders)
{
    PROFILER_AUTO(gOverlapBoxAll, nullptr);
    colliders.clear();
    const b2World* world = GetPhysicsWorld2D();
    if (world == nullptr || !Finite(centre) || !Finite(size) || !std::isfinite(angle))
        return 0;
    // Zero and negative sides are raised to the minimum instead of refused, so a size of (0, 3)
    // tests a box of 0.0001 by 3.
    const b2Vec2 box(std::max(size.x, kMinOverlapSize), std::max(size.y, kMinOverlapSize));
    const QueryFilter2D filter = MakeFilter(mask, minDepth, maxDepth, ignore);
    OverlapBoxQuery2D(*world, ToB2(centre), box, angle * PhysicsUtility2D::kDegreesToRadians, filter, colliders).RunQuery();
    SortByDepth(colliders, 0);
    return static_cast<int>(colliders.size());
}

Collider2D* Physics2DManager::OverlapBox(const Vector2f& centre, const Vector2f& size, float angle, uint32_t mask, float minDepth, float maxDepth,
                                         const Collider2D* ignore)
{
    PROFILER_AUTO(gOverlapBox, nullptr);
    dynamic_array<Collider2D*> all(kMemTempAlloc);
    return OverlapBoxAll(centre, size, angle, mask, minDepth, maxDepth, ignore, all) > 0 ? all[0] : nullptr;
}

int Physics2DManager::OverlapCircleAll(const Vector2f& centre, float radius, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore,
                                       dynamic_array<Collider2D*>& colliders)
{
    PROFILER_AUTO(gOverlapCircleAll, nullptr);
    colliders.clear();
    const b2World* world = GetPhysicsWorld2D();
    if (world == nullptr || !Finite(centre) || std::isnan(radius))
        return 0;
    const QueryFilter2D filter = MakeFilter(mask, minDepth, maxDepth, ignore);
    // Tiny, zero and negative radii all become a point test. A radius of +infinity runs no query
    // and gives an empty result; NaN was refused above.
    if (radius < kMinOverlapRadius)
        OverlapPointQuery2D(*world, ToB2(centre), filter, colliders).RunQuery();
    else if (std::isfinite(radius))
        OverlapCircleQuery2D(*world, ToB2(centre), radius, filter, colliders).RunQuery();
    SortByDepth(colliders, 0);
    return static_cast<int>(colliders.size());
}

Collider2D* Physics2DManager::OverlapCircle(const Vector2f& centre, float radius, uint32_t mask, float minDepth, float maxDepth, const Collider2D* ignore)
{
    PROFILER_AUTO(gOverlapCircle, nullptr);
    dynamic_array<Collider2D*> all(kMemTempAlloc);
    return OverlapCircleAll(centre, radius, mask, minDepth, maxDepth, ignore, all) > 0 ? all[0] : nullptr;
}

// --- The interface's operations ---

bool Physics2DManager::Raycast(const Ray& ray, float distance, uint32_t mask, InterfaceRaycastHit& hit)
{
    RaycastHit2D found;
    // Asks for one hit, which is the first plane met along the ray, not the lowest z.
    if (GetRayIntersection(ray.GetOrigin(), ray.GetDirection(), distance, mask, nullptr, &found, 1) != 1)
        return false;
    // The flat hit is given the z of its collider's plane, which is where the ray crossed it.
    hit.point = Vector3f(found.point.x, found.point.y, found.collider->GetTransform().GetPosition().z);
    hit.normal = Vector3f(found.normal.x, found.normal.y, 0.0f);
    hit.distance = found.distance;
    hit.collider = found.collider;
    return true;
}

GameObject* Physics2DManager::GetGameObjectForRaycastHit(const InterfaceRaycastHit& hit)
{
    // The cast trusts that the hit was filled in by this class's Raycast; a hit from another
    // physics world would be misread.
    const Collider2D* collider = static_cast<const Collider2D*>(hit.collider);
    if (collider == nullptr)
        return nullptr;
    // A collider on a body (its own or an ancestor's) answers for the body,
    // so the body's game object hears of the mouse, as in the 3D world.
    if (const Rigidbody2D* body = collider->GetAttachedRigidbody(false))
        return body->GetGameObjectPtr();
    return collider->GetGameObjectPtr();
}

int Physics2DManager::BatchIntersect(const dynamic_array<BatchedRaycast>& rays, dynamic_array<BatchedRaycastResult>& results, uint32_t layerMask, int limit)
{
    // The caller's array bounds the results whatever the limit says; the
    // limit stops the batch once the result just written has its index.
    const int capacity = static_cast<int>(results.size());
    int count = 0;
    if (capacity == 0)
        return 0;
    for (const BatchedRaycast& ray : rays)
    {
        const Vector2f start(ray.from.x, ray.from.y), end(ray.to.x, ray.to.y);
        const Vector2f delta = end - start;
        RaycastHit2D hit;
        // Casts a circle of the ray's radius along its segment and takes the earliest hit. A
        // radius not above kMinCastSize finds nothing. Misses write no result, so result.index is
        // what ties an entry to its ray.
        if (CircleCast(start, ray.radius, delta, Magnitude(delta), layerMask, -INFINITY, INFINITY, nullptr, false, &hit, 1) != 1)
            continue;
        BatchedRaycastResult& result = results[count];
        result.index = ray.index;
        // The point is moved off the surface by Box2D's polygon radius along the normal, and z is
        // taken from the ray's start because the 2D hit has none.
        result.point = Vector3f(hit.point.x + hit.normal.x * b2_polygonRadius, hit.point.y + hit.normal.y * b2_polygonRadius, ray.from.z);
        result.normal = Vector3f(hit.normal.x, hit.normal.y, 0.0f);
        result.colliderInstanceID = hit.collider->GetInstanceID();
        const Rigidbody2D* body = hit.collider->GetAttachedRigidbody(false);
        // Without an attached body the collider's own ID is used, so the field holds a usable ID
        // either way.
        result.bodyInstanceID = body != nullptr ? body->GetInstanceID() : result.colliderInstanceID;
        // The limit is an index, not a count: with room for 10 and a limit of 2, the third result
        // ends the batch and 3 is returned. With room for 2 and a limit of 5, the array ends it at
        // 2. A negative limit never matches, which leaves just the array's size.
        if (count == limit || count + 1 == capacity)
            return count + 1;
        count++;
    }
    return count;
}

// Writes the found colliders without gaps, so positions in the two arrays do not correspond.
// `colliders` needs room for `count` entries. Two components on one game object can give the same
// collider twice.
int Physics2DManager::BatchOverlapInit(Object* const* components, const Object** colliders, int count)
{
    int found = 0;
    for (int i = 0; i < count; i++)
    {
        const Object* object = components[i];
        // Skips null entries and objects whose instance ID no longer leads back to the same
        // object.
        if (object == nullptr || Object::IDToPointer(object->GetInstanceID()) != object)
            continue;
        if (!object->IsDerivedFrom(Korvi::Component::GetClassIDStatic()))
            continue;
        const GameObject* gameObject = static_cast<const Korvi::Component*>(object)->GetGameObjectPtr();
        if (gameObject == nullptr)
            continue;
        if (const Collider2D* collider = gameObject->QueryComponent<Collider2D>())
            colliders[found++] = collider;
    }
    return found;
}

// Sets `overlapped` on the segments that touch any given collider. Flags are never cleared here,
// and a segment already marked is not tested, so the caller must reset them. Layers, depth and
// triggers are not considered. The objects must be Collider2D, as BatchOverlapInit supplies them.
void Physics2DManager::BatchOverlap(dynamic_array<BatchedOverlap>& segments, const Object* const* colliders, int count)
{
    for (BatchedOverlap& segment : segments)
    {
        const b2Vec2 from(segment.from.x, segment.from.y), to(segment.to.x, segment.to.y);
        if (!Finite(from) || !Finite(to))
            continue;
        const bool segmentValid = (to - from).LengthSquared() > kDegenerateSegment;
        for (int c = 0; c < count && !segment.overlapped; c++)
        {
            const Collider2D* collider = static_cast<const Collider2D*>(colliders[c]);
            if (collider == nullptr)
                continue;
            for (const b2Fixture* fixture : collider->GetFixtures())
            {
                // The point test comes first because the ray cast below does not report a shape
                // that holds the segment's start. For a segment of no length it is the only test.
                bool hit = fixture->TestPoint(from);
                if (!hit && segmentValid)
                {
                    b2RayCastInput input;
                    input.p1 = from;
                    input.p2 = to;
                    input.maxFraction = 1.0f;
                    b2RayCastOutput output;
                    hit = fixture->GetShape()->RayCast(&output, input, fixture->GetBody()->GetTransform(), 0);
                }
                if (hit)
                {
                    segment.overlapped = true;
                    // Leaves the fixture loop; the collider loop then stops by its own condition
                    // on `overlapped`.
                    break;
                }
            }
        }
    }
}

namespace
{
    // The body's colliders, each once (fixtures carry their collider),
    // until visit answers true; whether one did.
    template<class Visit>
    bool AnyAttachedCollider(const Rigidbody2D& body, Visit&& visit)
    {
        // The list is gathered before any visit, so `visit` works on a copy in temporary memory. A
        // body without colliders gives false.
        dynamic_array<Object*> objects(kMemTempAlloc);
        body.GetAttachedColliders(objects);
        for (Object* object : objects)
            if (visit(*static_cast<const Collider2D*>(object)))
                return true;
        return false;
    }
}

bool Rigidbody2D::IsTouching(const Collider2D* other) const
{
    if (other == nullptr)
        return false;
    return AnyAttachedCollider(*this, [&](const Collider2D& collider) { return collider.IsTouching(other); });
}

bool Rigidbody2D::IsTouchingLayers(int layerMask) const
{
    return AnyAttachedCollider(*this, [&](const Collider2D& collider) { return collider.IsTouchingLayers(layerMask); });
}

bool Rigidbody2D::OverlapPoint(const Vector2f& point) const
{
    return AnyAttachedCollider(*this, [&](const Collider2D& collider) { return collider.OverlapPoint(point); });
}

// Casts every attached collider and merges the hits to the nearest per collider, as
// ColliderCastAll does for the shapes of one.
int Rigidbody2D::Cast(const Vector2f& direction, float distance, RaycastHit2D* hits, int maximum) const
{
    Physics2DManager* manager = GetPhysicsManager2D();
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    if (manager == nullptr || hits == nullptr || maximum <= 0)
        return 0;
    // Hits are limited to the layers that the settings let this object's layer collide with;
    // without settings, to none in particular: all 32 bits are set.
    const uint32_t mask = settings != nullptr ? settings->GetLayerCollisionMask(GetGameObject().GetLayer()) : 0xFFFFFFFFu;
    dynamic_array<RaycastHit2D> merged(kMemTempAlloc);
    dynamic_array<RaycastHit2D> run(kMemTempAlloc);
    AnyAttachedCollider(*this, [&](const Collider2D& collider) {
        // ColliderCastAll appends, so without this the previous collider's hits would be merged
        // again.
        run.clear();
        // Siblings are ignored so that the body's own other colliders are not reported as
        // obstacles.
        manager->ColliderCastAll(&collider, direction, distance, mask, true, run);
        for (const RaycastHit2D& hit : run)
        {
            if (RaycastHit2D* existing = FindHit(merged, 0, hit.collider))
            {
                if (hit.distance < existing->distance)
                    *existing = hit;
            }
            else
                merged.push_back(hit);
        }
        // False keeps AnyAttachedCollider going through all the colliders.
        return false;
    });
    // The merged list mixes several runs and needs a new sort. A stable one keeps hits of equal
    // fraction in the order they were found.
    std::stable_sort(merged.begin(), merged.end(), &ByFraction);
    return CopyFirst(merged, hits, maximum);
}

int Collider2D::Raycast(const Vector2f& direction, float distance, int layerMask, float minDepth, float maxDepth, RaycastHit2D* hits,
                        int maximum) const
{
    Physics2DManager* manager = GetPhysicsManager2D();
    if (manager == nullptr || hits == nullptr || maximum <= 0 || m_Fixtures.empty())
        return 0;
    // The offset point in the world, where the collider's shapes are. The
    // ray starts among whatever overlaps the collider: what holds its start
    // is reported whatever the settings say of other queries.
    const Vector3f origin = GetTransform().TransformPoint(Vector3f(m_Offset.x, m_Offset.y, 0.0f));
    // The signed mask converts bit for bit, so -1 selects all 32 layers. Passing `this` keeps the
    // collider from reporting itself, since the ray starts within its area.
    return manager->Raycast(Vector2f(origin.x, origin.y), direction, distance, uint32_t(layerMask), minDepth, maxDepth, this, true, hits,
                            maximum);
}

int Collider2D::Cast(const Vector2f& direction, float distance, bool ignoreSiblings, RaycastHit2D* hits, int maximum) const
{
    Physics2DManager* manager = GetPhysicsManager2D();
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    if (manager == nullptr || hits == nullptr || maximum <= 0)
        return 0;
    // Uses the layer of this collider's game object, so a cast meets what the collider could
    // collide with by layer.
    const uint32_t mask = settings != nullptr ? settings->GetLayerCollisionMask(GetGameObject().GetLayer()) : 0xFFFFFFFFu;
    return manager->ColliderCast(this, direction, distance, mask, ignoreSiblings, hits, maximum);
}
