// 2D queries on analytic scenes (boxes, circles and polygons at known
// places) and, on random scenes, against the library's own time of impact,
// overlap test and world ray cast, which the queries must agree with.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/EdgeCollider2D.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Physics2DTestSupport.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"

namespace
{
// All 32 layer bits are set, so no layer is filtered out. Collider2D's own ray takes a signed
// mask, which is why one call below casts this to int.
const uint32_t kAll = 0xFFFFFFFFu;

// The helpers build colliders on fresh game objects, and the tests then query them through the
// base's manager. The base's settings object holds switches that change query results and keep
// their value between calls, so a test that flips one has to set it again before a query that
// needs the other value.
class Physics2DQueryTest : public Physics2DTest
{
public:
    // Finds the component by T's class string and casts the result unchecked, so T must be the
    // very class that string names. The result is dereferenced at once, so the component has to be
    // one the object accepts.
    template<class T>
    T& Add(GameObject& gameObject)
    {
        return *static_cast<T*>(AddComponent(gameObject, T::GetClassStringStatic()));
    }
    // The default size reaches one unit either side of the position, so the faces a ray meets lie
    // at x - 1 and x + 1. The position's z is the depth that range filters and sort orders use.
    BoxCollider2D& Box(const char* name, const Vector3f& position, const Vector2f& size = Vector2f(2.0f, 2.0f))
    {
        BoxCollider2D& box = Add<BoxCollider2D>(MakeObject(name, position));
        box.SetSize(size);
        return box;
    }
    CircleCollider2D& Circle(const char* name, const Vector3f& position, float radius)
    {
        CircleCollider2D& circle = Add<CircleCollider2D>(MakeObject(name, position));
        circle.SetRadius(radius);
        return circle;
    }
    // Ignores no collider and masks no layer. With startIn left false, the settings switch alone
    // decides whether a collider holding the origin counts; either of the two being on is enough.
    int Ray(const Vector2f& origin, const Vector2f& direction, float distance, dynamic_array<RaycastHit2D>& hits, float minDepth = -INFINITY,
            float maxDepth = INFINITY, bool startIn = false)
    {
        return manager->RaycastAll(origin, direction, distance, kAll, minDepth, maxDepth, nullptr, startIn, hits);
    }
};
}

// --- Rays ---

TEST_F(Physics2DQueryTest, RaysReportEachColliderOnceByFractionWithTheStartInsideFirstOnlyWhenAllowed)
{
    BoxCollider2D& near = Box("Near", Vector3f(5, 0, 0));   // x 4..6
    BoxCollider2D& far = Box("Far", Vector3f(10, 0, 0));    // x 9..11
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);

    // The direction has length 3 on purpose: only its heading may matter. The hit at x = 4 on a
    // ray of 20 gives 4 / 20 = 0.2; an unnormalised direction would stretch the ray to 60 and give
    // about 0.067.
    ASSERT_EQ(2, Ray(Vector2f(0, 0), Vector2f(3, 0), 20.0f, hits));
    EXPECT_EQ(&near, hits[0].collider);
    EXPECT_EQ(&far, hits[1].collider);
    EXPECT_NEAR(4.0f, hits[0].point.x, 1e-5f);
    EXPECT_NEAR(0.2f, hits[0].fraction, 1e-6f);
    EXPECT_NEAR(4.0f, hits[0].distance, 1e-5f);
    EXPECT_FLOAT_EQ(-1.0f, hits[0].normal.x);
    // Far's near face is at x = 9, and 9 / 20 = 0.45.
    EXPECT_NEAR(0.45f, hits[1].fraction, 1e-6f);

    // Starting inside Near: reported first, fraction 0, the normal against
    // the ray; not at all with both start-in switches off.
    settings->SetQueriesStartInColliders(true);
    // The startIn argument is false here, so the settings switch alone lets Near in.
    ASSERT_EQ(2, Ray(Vector2f(5, 0), Vector2f(1, 0), 20.0f, hits));
    EXPECT_EQ(&near, hits[0].collider);
    EXPECT_EQ(0.0f, hits[0].fraction);
    EXPECT_EQ(0.0f, hits[0].distance);
    EXPECT_EQ(Vector2f(-1, 0), hits[0].normal);
    EXPECT_EQ(Vector2f(5, 0), hits[0].point);
    settings->SetQueriesStartInColliders(false);
    ASSERT_EQ(1, Ray(Vector2f(5, 0), Vector2f(1, 0), 20.0f, hits));
    EXPECT_EQ(&far, hits[0].collider);
    // The settings switch is still off, so this shows the argument alone is enough.
    ASSERT_EQ(2, Ray(Vector2f(5, 0), Vector2f(1, 0), 20.0f, hits, -INFINITY, INFINITY, true));
    EXPECT_EQ(&near, hits[0].collider);

    // Zero length: only the start overlap, normal (0, 0); outside, nothing.
    ASSERT_EQ(1, Ray(Vector2f(5, 0.5f), Vector2f(1, 0), 0.0f, hits, -INFINITY, INFINITY, true));
    // Without a length there is no travel direction for the normal to oppose, unlike the (-1, 0)
    // of the longer ray above.
    EXPECT_EQ(Vector2f(0, 0), hits[0].normal);
    // x = 7.5 lies in the gap between Near, which ends at 6, and Far, which begins at 9.
    EXPECT_EQ(0, Ray(Vector2f(7.5f, 0), Vector2f(1, 0), 0.0f, hits, -INFINITY, INFINITY, true));

    // Infinite (and NaN) distances never reach the world; an infinite one
    // gives fractions equal to the distance travelled.
    ASSERT_EQ(2, Ray(Vector2f(0, 0), Vector2f(1, 0), INFINITY, hits));
    EXPECT_NEAR(4.0f, hits[0].fraction, 1e-2f);
    EXPECT_NEAR(9.0f, hits[1].fraction, 1e-2f);
    // A NaN distance or origin yields no hits, even though the same ray with finite values meets
    // both boxes.
    EXPECT_EQ(0, Ray(Vector2f(0, 0), Vector2f(1, 0), NAN, hits));
    EXPECT_EQ(0, Ray(Vector2f(NAN, 0), Vector2f(1, 0), 5.0f, hits));

    RaycastHit2D one[1];
    // The last argument is the room in the caller's array: 0 writes nothing, and 1 keeps the
    // nearest of the two boxes crossed.
    EXPECT_EQ(0, manager->Raycast(Vector2f(0, 0), Vector2f(1, 0), 20.0f, kAll, -INFINITY, INFINITY, nullptr, false, one, 0));
    ASSERT_EQ(1, manager->Raycast(Vector2f(0, 0), Vector2f(1, 0), 20.0f, kAll, -INFINITY, INFINITY, nullptr, false, one, 1));
    EXPECT_EQ(&near, one[0].collider);
    // The line ends at x = 7, short of Far, so ignoring Far still leaves Near. Ignoring Near in
    // the next call leaves nothing.
    EXPECT_EQ(1, manager->LinecastAll(Vector2f(0, 0), Vector2f(7, 0), kAll, -INFINITY, INFINITY, &far, false, hits));
    EXPECT_EQ(0, manager->LinecastAll(Vector2f(0, 0), Vector2f(7, 0), kAll, -INFINITY, INFINITY, &near, false, hits));
}

TEST_F(Physics2DQueryTest, AColliderOwnRayReportsWhatHoldsItsStartWhateverTheSettingsSay)
{
    // The ray starts at the collider's offset point, inside Around and
    // short of Ahead: Around comes first at fraction 0 with either setting;
    // the collider itself never.
    BoxCollider2D& self = Box("Self", Vector3f(0, 0, 0), Vector2f(1, 1));
    // The offset moves Self's box to x 0 .. 1 and the ray's start to x = 0.5, so a ray wrongly
    // started at the object's own position would show up in the point and distance checks.
    self.SetOffset(Vector2f(0.5f, 0));
    BoxCollider2D& around = Box("Around", Vector3f(0.5f, 0, 0), Vector2f(2, 2));
    BoxCollider2D& ahead = Box("Ahead", Vector3f(5, 0, 0));
    for (const bool startIn : {true, false})
    {
        settings->SetQueriesStartInColliders(startIn);
        // Four slots for two expected hits, so that a hit on Self would raise the count instead of
        // being cut off.
        RaycastHit2D hits[4];
        ASSERT_EQ(2, self.Raycast(Vector2f(1, 0), 10.0f, int(kAll), -INFINITY, INFINITY, hits, 4)) << "start in " << startIn;
        EXPECT_EQ(&around, hits[0].collider) << "start in " << startIn;
        EXPECT_EQ(0.0f, hits[0].fraction) << "start in " << startIn;
        EXPECT_EQ(Vector2f(0.5f, 0), hits[0].point) << "start in " << startIn;
        EXPECT_EQ(&ahead, hits[1].collider) << "start in " << startIn;
        // Ahead's near face is at x = 4 and the start at 0.5, hence 3.5; measured from the
        // object's position it would be 4.
        EXPECT_NEAR(3.5f, hits[1].distance, 1e-4f) << "start in " << startIn;
    }
    // The loop's last pass left the switch off.
    settings->SetQueriesStartInColliders(true);
}

TEST_F(Physics2DQueryTest, ACollidersManyPiecesCrossedByARayGiveOneHitAtTheNearestCrossing)
{
    // A zigzag edge the ray at y = 0 crosses three times (x 2.5, 3.5, 4.5),
    // a box between, and a U of three convex pieces crossed on both arms.
    GameObject& zigzagObject = MakeObject("Zigzag", Vector3f(0, 0, 0));
    EdgeCollider2D& zigzag = Add<EdgeCollider2D>(zigzagObject);
    const Vector2f points[] = { { 2, -1 }, { 3, 1 }, { 4, -1 }, { 5, 1 } };
    ASSERT_TRUE(zigzag.SetPoints(points, 4));
    // Each segment between neighbouring points is a fixture of its own, so four points make three,
    // and one ray can meet the same collider three times.
    ASSERT_EQ(3u, zigzag.GetFixtures().size());
    BoxCollider2D& box = Box("Between", Vector3f(7, 0, 0), Vector2f(1, 1));  // x 6.5..7.5
    PolygonCollider2D& u = Add<PolygonCollider2D>(MakeObject("U", Vector3f(0, 0, 0)));
    Polygon2D::Path outline(kMemDynamicArray);
    for (const Vector2f& p : { Vector2f(10, -2), Vector2f(16, -2), Vector2f(16, 2), Vector2f(15, 2), Vector2f(15, -1), Vector2f(11, -1),
                               Vector2f(11, 2), Vector2f(10, 2) })
        outline.push_back(p);
    u.GetPoly().SetPathCount(1);
    u.GetPoly().SetPath(0, outline);
    // The path count is set before path 0 is written, and the refresh comes after both, so that
    // the collider has taken up the finished outline when its fixtures are counted.
    u.RefreshPoly();
    // With a single fixture the one-hit-per-collider checks on the U would prove nothing. The
    // exact number of pieces is left open.
    ASSERT_GT(u.GetFixtures().size(), 1u);

    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    // Both origins used in the loop lie outside all three colliders, so the start-in argument must
    // make no difference to which crossing is kept.
    for (bool startIn : { false, true })
    {
        SCOPED_TRACE(startIn ? "start-in on" : "start-in off");
        // The ray crosses the zigzag three times, the box once and both arms of the U, yet only
        // three hits may come back, one per collider.
        ASSERT_EQ(3, Ray(Vector2f(0, 0), Vector2f(1, 0), 20.0f, hits, -INFINITY, INFINITY, startIn));
        EXPECT_EQ(&zigzag, hits[0].collider);
        EXPECT_NEAR(2.5f, hits[0].point.x, 1e-5f);
        EXPECT_EQ(&box, hits[1].collider);
        EXPECT_EQ(&u, hits[2].collider);
        EXPECT_NEAR(10.0f, hits[2].point.x, 1e-5f);
        // From the far side the U's right arm is the nearer.
        ASSERT_EQ(3, Ray(Vector2f(20, 0), Vector2f(-1, 0), 20.0f, hits, -INFINITY, INFINITY, startIn));
        EXPECT_EQ(&u, hits[0].collider);
        EXPECT_NEAR(16.0f, hits[0].point.x, 1e-5f);
        EXPECT_EQ(&zigzag, hits[2].collider);
        // Coming from the right, the zigzag is first met on its last segment, at 4.5 instead of
        // 2.5. The crossing kept must therefore depend on the distance along the ray and not on
        // the order of the fixtures.
        EXPECT_NEAR(4.5f, hits[2].point.x, 1e-5f);
    }
    // Starting inside a U arm: the U once, at the start.
    ASSERT_EQ(3, Ray(Vector2f(15.5f, 0), Vector2f(-1, 0), 20.0f, hits, -INFINITY, INFINITY, true));
    // The ray begins in the right arm, x 15 .. 16, and later passes through the left one, x 10 ..
    // 11. That second crossing belongs to a collider already reported and must not add a hit.
    EXPECT_EQ(&u, hits[0].collider);
    EXPECT_EQ(0.0f, hits[0].fraction);
    EXPECT_EQ(&box, hits[1].collider);
    EXPECT_EQ(&zigzag, hits[2].collider);
}

TEST_F(Physics2DQueryTest, DepthRangesLayersAndTriggersFilterEveryQuery)
{
    BoxCollider2D& front = Box("Front", Vector3f(5, 0, -3));
    BoxCollider2D& back = Box("Back", Vector3f(10, 0, 7));
    back.GetGameObject().SetLayer(4);
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    // Front is at depth -3 and Back at 7, on layer 4. The rows show that a reversed range is put
    // in order (5, -5 still holds -3), that both ends are inclusive (-3 .. 7 keeps both, -2.9
    // drops Front), that the mask is tested by layer bit, and that a NaN range filters nothing.
    const struct
    {
        float minDepth, maxDepth;
        uint32_t mask;
        int count;
    } rows[] = {
        {-5, 5, kAll, 1}, {5, -5, kAll, 1}, {-INFINITY, INFINITY, kAll, 2}, {-3, 7, kAll, 2}, {-2.9f, 7, kAll, 1},
        {-INFINITY, INFINITY, ~(1u << 4), 1}, {-INFINITY, INFINITY, 1u << 4, 1}, {NAN, NAN, kAll, 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.minDepth << " .. " << row.maxDepth << " mask " << row.mask);
        EXPECT_EQ(row.count, manager->RaycastAll(Vector2f(0, 0), Vector2f(1, 0), 20, row.mask, row.minDepth, row.maxDepth, nullptr, false, hits));
    }

    front.SetIsTrigger(true);
    dynamic_array<Collider2D*> colliders(kMemTempAlloc);
    settings->SetQueriesHitTriggers(false);
    // Front is now a trigger and skipped, which leaves Back alone.
    EXPECT_EQ(1, Ray(Vector2f(0, 0), Vector2f(1, 0), 20, hits));
    EXPECT_EQ(0, manager->OverlapPointAll(Vector2f(5, 0), kAll, -INFINITY, INFINITY, nullptr, colliders));
    // The circle's leading edge gets to 7 + 0.5 = 7.5, short of Back's face at 9, so Front is the
    // one collider it could hit and the count has to be 0.
    EXPECT_EQ(0, manager->CircleCastAll(Vector2f(0, 0), 0.5f, Vector2f(1, 0), 7, kAll, -INFINITY, INFINITY, nullptr, false, hits));
    settings->SetQueriesHitTriggers(true);
    EXPECT_EQ(2, Ray(Vector2f(0, 0), Vector2f(1, 0), 20, hits));
    EXPECT_EQ(1, manager->OverlapPointAll(Vector2f(5, 0), kAll, -INFINITY, INFINITY, nullptr, colliders));
}

// --- Casts ---

TEST_F(Physics2DQueryTest, CastsGiveOneHitPerColliderAtTheEarliestImpactWithTheFaceMidpointAndRefuseTinyShapes)
{
    // A clockwise L becomes two convex pieces; a cast along y meets both.
    PolygonCollider2D& l = Add<PolygonCollider2D>(MakeObject("L"));
    Polygon2D::Path path(kMemDynamicArray);
    for (const Vector2f& p : {Vector2f(0, 0), Vector2f(0, 2), Vector2f(1, 2), Vector2f(1, 1), Vector2f(2, 1), Vector2f(2, 0)})
        path.push_back(p);
    l.GetPoly().SetPathCount(1);
    l.GetPoly().SetPath(0, path);
    l.RefreshPoly();
    // Two fixtures are needed for the next cast to show that a collider made of several pieces
    // still gives one hit.
    ASSERT_EQ(2u, l.GetFixtures().size());
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    ASSERT_EQ(1, manager->CircleCastAll(Vector2f(1, -3), 0.5f, Vector2f(0, 1), 10, kAll, -INFINITY, INFINITY, nullptr, false, hits));
    EXPECT_EQ(&l, hits[0].collider);
    // The bottom face at y = 0: the circle's centre stops about half a
    // unit below (the library stops within its slop of the skin).
    EXPECT_NEAR(-0.5f, hits[0].centroid.y, 0.02f);
    EXPECT_NEAR(0.0f, hits[0].normal.x, 1e-4f);
    EXPECT_NEAR(-1.0f, hits[0].normal.y, 1e-4f);
    // The fraction is the distance travelled over the cast length of 10, even though the impact
    // itself is only found to within the library's slop.
    EXPECT_NEAR(hits[0].distance / 10.0f, hits[0].fraction, 1e-5f);

    // A box falling flat on a flat face: two manifold points of the same
    // separation give their midpoint, below the box's centre.
    Box("Ground", Vector3f(0, -10, 0), Vector2f(20, 2));
    ASSERT_EQ(1, manager->BoxCastAll(Vector2f(-4.3f, -5), Vector2f(1, 1), 0, Vector2f(0, -1), 10, kAll, -INFINITY, INFINITY, nullptr, false, hits));
    // The box's bottom edge runs from x = -4.8 to -3.8. Reporting a single manifold point would
    // give one of those ends; the midpoint is -4.3.
    EXPECT_NEAR(-4.3f, hits[0].point.x, 1e-4f);
    EXPECT_NEAR(-9.0f, hits[0].point.y, 0.03f);
    EXPECT_NEAR(1.0f, hits[0].normal.y, 1e-4f);

    // This start and direction gave a hit with radius 0.5, so the empty results come from the
    // shape alone: a radius too small, a box with just one side too thin, and a NaN radius are
    // each refused.
    EXPECT_EQ(0, manager->CircleCastAll(Vector2f(1, -3), 0.0001f, Vector2f(0, 1), 10, kAll, -INFINITY, INFINITY, nullptr, false, hits));
    EXPECT_EQ(0, manager->BoxCastAll(Vector2f(1, -3), Vector2f(1, 0.0001f), 0, Vector2f(0, 1), 10, kAll, -INFINITY, INFINITY, nullptr, false, hits));
    EXPECT_EQ(0, manager->CircleCastAll(Vector2f(1, -3), NAN, Vector2f(0, 1), 10, kAll, -INFINITY, INFINITY, nullptr, false, hits));
    EXPECT_EQ(1, manager->CircleCastAll(Vector2f(1, -3), 0.5f, Vector2f(0, 1), INFINITY, kAll, -INFINITY, INFINITY, nullptr, false, hits));
    // As with rays, an infinite cast has no length to divide by, so the fraction equals the
    // distance.
    EXPECT_NEAR(hits[0].distance, hits[0].fraction, 1e-2f);

    // A collider cast sweeps the collider's own shapes and never hits it.
    Rigidbody2D& body = MakeBody("Crate", Vector3f(-4.3f, -5, 0));
    // The crate sits where the box cast above started and keeps its default size.
    BoxCollider2D& crate = Add<BoxCollider2D>(body.GetGameObject());
    // The collider cast appends to what the array holds.
    hits.clear();
    ASSERT_EQ(1, manager->ColliderCastAll(&crate, Vector2f(0, -1), 10, kAll, false, hits));
    EXPECT_EQ("Ground", std::string(hits[0].collider->GetGameObject().GetName()));
    // The crate's bottom is at -5.5 and Ground's top at -9, hence 3.5. The tolerance leaves room
    // for the library's slop.
    EXPECT_NEAR(3.5f, hits[0].distance, 0.05f);
}

// --- Overlaps and the 3D ray ---

TEST_F(Physics2DQueryTest, OverlapsListCollidersOnceByDepthAndTheThreeDRayMeetsTheirPlanes)
{
    // High is made before Low, so an answer in creation order would differ from the expected order
    // by depth.
    BoxCollider2D& high = Box("High", Vector3f(0, 0, 5));
    BoxCollider2D& low = Box("Low", Vector3f(0, 0, 1));
    dynamic_array<Collider2D*> colliders(kMemTempAlloc);
    EXPECT_EQ(&low, manager->OverlapPoint(Vector2f(0.5f, 0.5f), kAll, -INFINITY, INFINITY, nullptr));
    // The range 2 .. 10 shuts out Low at depth 1 before the lowest collider is picked.
    EXPECT_EQ(&high, manager->OverlapPoint(Vector2f(0.5f, 0.5f), kAll, 2, 10, nullptr));
    EXPECT_EQ(nullptr, manager->OverlapPoint(Vector2f(3, 3), kAll, -INFINITY, INFINITY, nullptr));
    // A box of zero size is not refused as it is for casts: it acts as a point, inside both
    // colliders here and outside both at (3, 3).
    ASSERT_EQ(2, manager->OverlapBoxAll(Vector2f(0.5f, 0.5f), Vector2f(0, 0), 45, kAll, -INFINITY, INFINITY, nullptr, colliders));
    EXPECT_EQ(&low, colliders[0]);
    EXPECT_EQ(0, manager->OverlapBoxAll(Vector2f(3, 3), Vector2f(0, 0), 0, kAll, -INFINITY, INFINITY, nullptr, colliders));
    // The box reaches 1.4 to its corner turned 45°: it touches at (2.3, 0).
    EXPECT_EQ(2, manager->OverlapBoxAll(Vector2f(2.3f, 0), Vector2f(2, 2), 45, kAll, -INFINITY, INFINITY, nullptr, colliders));
    // Unturned, the box's left side is at 2.3 - 1 = 1.3, clear of the colliders' side at x = 1.
    // Turned by 45 degrees its corner gets to about 2.3 - 1.41 = 0.89, which is why the call above
    // finds both.
    EXPECT_EQ(0, manager->OverlapBoxAll(Vector2f(2.3f, 0), Vector2f(2, 2), 0, kAll, -INFINITY, INFINITY, nullptr, colliders));
    // The circle's edge is at 1.9 - 1 = 0.9, just inside both boxes. Low wins by depth, and High
    // is the answer once Low is the ignored collider.
    EXPECT_EQ(&low, manager->OverlapCircle(Vector2f(1.9f, 0), 1.0f, kAll, -INFINITY, INFINITY, nullptr));
    EXPECT_EQ(&high, manager->OverlapCircle(Vector2f(1.9f, 0), 1.0f, kAll, -INFINITY, INFINITY, &low));
    // A zero radius acts as a point, while the NaN radius below finds nothing.
    EXPECT_EQ(&low, manager->OverlapCircle(Vector2f(0.9f, 0), 0.0f, kAll, -INFINITY, INFINITY, nullptr));
    EXPECT_EQ(nullptr, manager->OverlapCircle(Vector2f(1.9f, 0), NAN, kAll, -INFINITY, INFINITY, nullptr));

    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    // This ray stays at depth 3, parallel to the colliders' planes, so it never meets one.
    EXPECT_EQ(0, manager->GetRayIntersectionAll(Vector3f(-5, 0, 3), Vector3f(1, 0, 0), 20, kAll, nullptr, hits));
    ASSERT_EQ(2, manager->GetRayIntersectionAll(Vector3f(0.5f, 0.5f, -9), Vector3f(0, 0, 1), 20, kAll, nullptr, hits));
    EXPECT_EQ(&low, hits[0].collider);
    EXPECT_FLOAT_EQ(10.0f, hits[0].distance);
    // Low's plane at depth 1 is 10 away from the start at -9, half of the 20 allowed.
    EXPECT_FLOAT_EQ(0.5f, hits[0].fraction);
    EXPECT_EQ(&high, hits[1].collider);
    ASSERT_EQ(2, manager->GetRayIntersectionAll(Vector3f(0.5f, 0.5f, 9), Vector3f(0, 0, -1), INFINITY, kAll, nullptr, hits));
    EXPECT_EQ(&high, hits[0].collider);
    // High's plane is 9 - 5 = 4 away, and with an infinite ray the fraction is that distance.
    EXPECT_FLOAT_EQ(4.0f, hits[0].fraction);
    // A slanted ray meets High's plane inside it but Low's plane outside.
    ASSERT_EQ(1, manager->GetRayIntersectionAll(Vector3f(0, 0, 5), Vector3f(1, 0, -1), 10, kAll, nullptr, hits));
    // The ray starts on High's plane at x = 0, inside the box. By the time it has dropped 4 units
    // to Low's plane it is at x = 4, well past the side at x = 1.
    EXPECT_EQ(&high, hits[0].collider);

    // The interface's ray: the nearest plane, and its game object.
    InterfaceRaycastHit hit;
    IPhysics2D& physics = *manager;
    // The leading :: is needed because the fixture's own Ray method hides the geometry type of
    // that name.
    ASSERT_TRUE(physics.Raycast(::Ray(Vector3f(0.5f, 0.5f, -9), Vector3f(0, 0, 1)), 100, kAll, hit));
    EXPECT_EQ(&low.GetGameObject(), physics.GetGameObjectForRaycastHit(hit));
    EXPECT_EQ(Vector3f(0.5f, 0.5f, 1), hit.point);
    EXPECT_FALSE(physics.Raycast(::Ray(Vector3f(3, 3, -9), Vector3f(0, 0, 1)), 100, kAll, hit));
}

TEST_F(Physics2DQueryTest, TheInterfacesRayNamesTheBodysGameObjectForAColliderOnABody)
{
    // A child collider on its parent's body answers with the body's game
    // object (mouse messages go to the body, as the 3D world's do); the
    // body's own collider and a collider without a body with their own.
    Rigidbody2D& body = MakeBody("Body", Vector3f(0, 0, 2));
    body.SetGravityScale(0.0f);
    GameObject& child = MakeObject("Child");
    child.GetComponentTransform().SetParent(&body.GetTransform());
    // Set after the parent, so that it counts from the body at (0, 0, 2): the child ends at (4, 0,
    // 2), where the row for x = 4 aims.
    child.GetComponentTransform().SetLocalPosition(Vector3f(4, 0, 0));
    Add<BoxCollider2D>(child);
    Add<BoxCollider2D>(body.GetGameObject());
    Box("Loose", Vector3f(8, 0, 2));
    // The three colliders stand apart on x, so each ray meets exactly one and the owner's name
    // can't come from a neighbour.
    const struct { float x; const char* owner; } rows[] = {{4, "Body"}, {0, "Body"}, {8, "Loose"}};
    IPhysics2D& physics = *manager;
    for (const auto& row : rows)
    {
        InterfaceRaycastHit hit;
        ASSERT_TRUE(physics.Raycast(::Ray(Vector3f(row.x, 0, -9), Vector3f(0, 0, 1)), 100, kAll, hit)) << row.x;
        GameObject* owner = physics.GetGameObjectForRaycastHit(hit);
        ASSERT_NE(nullptr, owner) << row.x;
        EXPECT_STREQ(row.owner, owner->GetName()) << row.x;
    }
    // A hit that was never filled in names no object.
    EXPECT_EQ(nullptr, physics.GetGameObjectForRaycastHit(InterfaceRaycastHit()));
}

// --- Particle batches ---

TEST_F(Physics2DQueryTest, BatchesMoveHitsOutByTheSkinStayInsideTheCallersArrayAndOnlySetFlags)
{
    BoxCollider2D& wall = Box("Wall", Vector3f(5, 0, 0));
    Rigidbody2D& body = MakeBody("Ball", Vector3f(0, 6, 0));
    // Kinematic, so gravity can't move the ball away from the ray aimed at y = 6.
    body.SetIsKinematic(true);
    CircleCollider2D& ball = Add<CircleCollider2D>(body.GetGameObject());
    dynamic_array<BatchedRaycast> rays(kMemTempAlloc);
    // The leading number is a tag chosen by the caller and handed back in the result, not the
    // ray's place in the list. The depth of 2.5 differs from the wall's 0, and the ray must hit
    // all the same.
    rays.push_back({7, Vector3f(0, 0, 2.5f), Vector3f(10, 0, 2.5f), 0.1f});
    rays.push_back({8, Vector3f(0, 3, 0), Vector3f(1, 3, 0), 0.1f});  // misses
    rays.push_back({9, Vector3f(-3, 6, 0), Vector3f(3, 6, 0), 0.1f});
    rays.push_back({10, Vector3f(0, -0.5f, 0), Vector3f(10, -0.5f, 0), 0.1f});
    dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
    // The array's size is the room for results. Three of the four rays hit, so three slots just
    // suffice.
    results.resize_initialized(3);
    ASSERT_EQ(3, manager->BatchIntersect(rays, results, kAll, 256));
    RaycastHit2D hit;
    // The same sweep as the first ray, made as a single circle cast, serves as the reference for
    // the batch's hit point.
    ASSERT_EQ(1, manager->CircleCast(Vector2f(0, 0), 0.1f, Vector2f(10, 0), 10, kAll, -INFINITY, INFINITY, nullptr, false, &hit, 1));
    EXPECT_EQ(7u, results[0].index);
    EXPECT_FLOAT_EQ(hit.point.x + hit.normal.x * b2_polygonRadius, results[0].point.x);
    // The ray's own depth comes back in the point, not that of the collider it hit.
    EXPECT_EQ(2.5f, results[0].point.z);
    EXPECT_EQ(0.0f, results[0].normal.z);
    EXPECT_EQ(wall.GetInstanceID(), results[0].colliderInstanceID);
    // The wall has no rigidbody, so its collider's id stands in as the body id. The ball further
    // down reports its real body.
    EXPECT_EQ(wall.GetInstanceID(), results[0].bodyInstanceID);
    // Results are packed: the ray tagged 8 missed and left no gap, so the second slot holds 9.
    // Callers must match results by tag and not by position.
    EXPECT_EQ(9u, results[1].index);
    EXPECT_EQ(ball.GetInstanceID(), results[1].colliderInstanceID);
    EXPECT_EQ(body.GetInstanceID(), results[1].bodyInstanceID);
    // The caller's array bounds the batch; the limit stops after the
    // result with its index.
    results.resize_initialized(2);
    EXPECT_EQ(2, manager->BatchIntersect(rays, results, kAll, 256));
    // A limit of 0 still gives one result, since it is checked only after result 0 has been
    // written.
    EXPECT_EQ(1, manager->BatchIntersect(rays, results, kAll, 0));
    results.clear();
    EXPECT_EQ(0, manager->BatchIntersect(rays, results, kAll, 256));

    Object* components[] = {&wall.GetGameObject().GetComponentTransform(), &body, nullptr};
    const Object* found[3] = {};
    // A transform and a rigidbody each lead to the collider on their game object. The null entry
    // adds nothing, so the answer is 2 for three components.
    ASSERT_EQ(2, manager->BatchOverlapInit(components, found, 3));
    EXPECT_EQ(&wall, found[0]);
    EXPECT_EQ(&ball, found[1]);
    dynamic_array<BatchedOverlap> segments(kMemTempAlloc);
    segments.push_back({0, Vector3f(5, 0, 0), Vector3f(5, 0, 0), 0, false});   // point inside
    segments.push_back({1, Vector3f(0, 0.5f, 0), Vector3f(9, 0.5f, 0), 0, false});  // crosses
    segments.push_back({2, Vector3f(0, 3, 0), Vector3f(1, 3, 0), 0, false});   // misses
    // The flag goes in as true and the segment misses. The batch doesn't clear it, so a caller who
    // reuses segments has to reset the flags first.
    segments.push_back({3, Vector3f(0, 3, 0), Vector3f(1, 3, 0), 0, true});    // misses, flag kept
    // The count is the number of colliders found, not the size of the array, whose third entry is
    // still null.
    manager->BatchOverlap(segments, found, 2);
    EXPECT_TRUE(segments[0].overlapped);
    EXPECT_TRUE(segments[1].overlapped);
    EXPECT_FALSE(segments[2].overlapped);
    EXPECT_TRUE(segments[3].overlapped);
}

// --- The library as the oracle ---

namespace
{
// Collects each fixture the world reports. Box2D reports them in no particular order, so the test
// looks hits up by collider instead of comparing the lists by position.
struct OracleRay : b2RayCastCallback
{
    std::vector<std::pair<const b2Fixture*, float>> hits;
    float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float fraction) override
    {
        hits.push_back({fixture, fraction});
        // Returning 1 leaves the ray at full length; returning the fraction would clip it there
        // and lose fixtures further on.
        return 1.0f;
    }
};
}

TEST_F(Physics2DQueryTest, CastsOverlapsAndRaysAgreeWithTheLibrarysOwnAlgorithmsOnRandomScenes)
{
    // The fixed seed repeats the same scene and queries on each run of a given build, so the query
    // number in a failure's trace can be reproduced.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> place(-10.0f, 10.0f), size(0.3f, 1.5f);
    std::vector<Collider2D*> colliders;
    for (int i = 0; i < 40; i++)
    {
        const Vector3f at(place(random), place(random), 0);
        if (i % 2 == 0)
            colliders.push_back(&Box("B", at, Vector2f(size(random), size(random))));
        else
            colliders.push_back(&Circle("C", at, size(random) * 0.5f));
    }
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    dynamic_array<Collider2D*> found(kMemTempAlloc);
    for (int q = 0; q < 30; q++)
    {
        SCOPED_TRACE(q);
        const b2Vec2 start(place(random), place(random)), end(place(random), place(random));
        const float radius = size(random) * 0.3f;
        // Circle casts: one TOI per fixture whose state is touching.
        manager->CircleCastAll(Vector2f(start.x, start.y), radius, Vector2f(end.x - start.x, end.y - start.y), (end - start).Length(), kAll,
                               -INFINITY, INFINITY, nullptr, false, hits);
        b2CircleShape cast;
        cast.m_radius = radius;
        size_t expected = 0;
        for (Collider2D* collider : colliders)
        {
            const b2Fixture* fixture = collider->GetFixtures()[0];
            b2TOIInput input;
            input.proxyA.Set(&cast, 0);
            input.proxyB.Set(fixture->GetShape(), 0);
            input.sweepA.localCenter.SetZero();
            // With a zero local centre, the sweep's centre is the circle's position itself. Moving
            // it from start to end over t = 0 .. 1 makes the time of impact directly comparable
            // with the hit's fraction.
            input.sweepA.c0 = start;
            input.sweepA.c = end;
            input.sweepA.a0 = input.sweepA.a = input.sweepA.alpha0 = 0;
            input.sweepB.localCenter.SetZero();
            // Equal start and end hold the collider still. The angles can stay 0 because the
            // scene's objects are never turned.
            input.sweepB.c0 = input.sweepB.c = fixture->GetBody()->GetPosition();
            input.sweepB.a0 = input.sweepB.a = input.sweepB.alpha0 = 0;
            input.tMax = 1;
            b2TOIOutput output;
            b2TimeOfImpact(&output, &input);
            // A circle that starts in a collider counts as a hit at time 0, which the query
            // reports only while queries may start in colliders. That is why the switch is turned
            // on again at the end of each round.
            const bool inside = output.state == b2TOIOutput::e_overlapped;
            if (output.state != b2TOIOutput::e_touching && !inside)
                continue;
            expected++;
            const auto it = std::find_if(hits.begin(), hits.end(), [&](const RaycastHit2D& h) { return h.collider == collider; });
            ASSERT_NE(hits.end(), it);
            EXPECT_NEAR(output.t, it->fraction, 1e-6f);
        }
        // Each expected collider was found above, so equal counts also rule out extra hits and
        // duplicates.
        EXPECT_EQ(expected, hits.size());

        // Circle overlaps: b2TestOverlap per fixture.
        b2Transform at;
        at.Set(start, 0);
        manager->OverlapCircleAll(Vector2f(start.x, start.y), radius * 3, kAll, -INFINITY, INFINITY, nullptr, found);
        // Has to use the same tripled radius as the query above, or the two would test different
        // circles.
        cast.m_radius = radius * 3;
        size_t overlapping = 0;
        for (Collider2D* collider : colliders)
            if (b2TestOverlap(&cast, 0, collider->GetFixtures()[0]->GetShape(), 0, at, collider->GetFixtures()[0]->GetBody()->GetTransform()))
            {
                overlapping++;
                EXPECT_NE(found.end(), std::find(found.begin(), found.end(), collider));
            }
        EXPECT_EQ(overlapping, found.size());

        // Rays: the world's own collect-all cast.
        settings->SetQueriesStartInColliders(false);
        // Box2D's circle and polygon ray casts report nothing for a ray that starts inside the
        // shape, so start-in is switched off to make both sides count alike.
        manager->LinecastAll(Vector2f(start.x, start.y), Vector2f(end.x, end.y), kAll, -INFINITY, INFINITY, nullptr, false, hits);
        OracleRay oracle;
        world->RayCast(&oracle, start, end);
        ASSERT_EQ(oracle.hits.size(), hits.size());
        for (const auto& h : oracle.hits)
        {
            // The fixture's user data is read back as a Collider2D pointer, so it must have been
            // stored as exactly that type.
            const Collider2D* collider = reinterpret_cast<Collider2D*>(const_cast<b2Fixture*>(h.first)->GetUserData().pointer);
            const auto it = std::find_if(hits.begin(), hits.end(), [&](const RaycastHit2D& r) { return r.collider == collider; });
            ASSERT_NE(hits.end(), it);
            // Compared exactly, unlike the casts: the line cast has to give the world these very
            // end points, since rebuilding the end from a direction and a length could change the
            // last bits.
            EXPECT_EQ(h.second, it->fraction);
        }
        settings->SetQueriesStartInColliders(true);
    }
}
