// Bounding volumes and intersection tests: the strict/inclusive boundaries,
// the stated epsilons and NaN rules, the two corner orders, transforms against
// the eight-corner reference, and the four-lane plane test against the
// one-plane test on random boxes.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <random>
#include <vector>
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

// Small boxes, spheres, planes, rays and triangles go through the intersection functions, and the
// results are compared with answers that can be worked out by hand. Where a function has a faster
// or wider variant, a plainer function acts as the reference, on random shapes from a fixed seed
// or on a few chosen ones. Boxes come in two forms, centre plus extent (AABB) and corner pair
// (MinMaxAABB), and the two do not treat touching alike. The tests share no state, so they can run
// in any order.
TEST(Geometry, BoxesSharingAFaceTouchButDoNotIntersectStrictly)
{
    // Box a spans x from -1 to 1 and b from 1 to 3, so they meet only in the plane x = 1.
    const AABB a(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    const AABB b(Vector3f(2, 0, 0), Vector3f(1, 1, 1));
    EXPECT_FALSE(IntersectAABBAABB(a, b));
    EXPECT_TRUE(IntersectAABBAABBInclusive(a, b));
    const MinMaxAABB ma(a), mb(b);
    // The corner-pair overload counts touching as a hit although the centre-extent overload of the
    // same name does not, so changing the box type at a call site changes the boundary rule.
    EXPECT_TRUE(IntersectAABBAABB(ma, mb));
    MinMaxAABB overlap;
    // The overlap of touching boxes is a flat box: min.x and max.x are both 1, and the call still
    // returns true.
    ASSERT_TRUE(IntersectionAABBAABB(ma, mb, &overlap));
    EXPECT_EQ(Vector3f(1, -1, -1), overlap.m_Min);
    EXPECT_EQ(Vector3f(1, 1, 1), overlap.m_Max);
    // Preset to values neither input holds, so that a write to the output on a miss would show.
    MinMaxAABB untouched(Vector3f(7, 7, 7), Vector3f(8, 8, 8));
    EXPECT_FALSE(IntersectionAABBAABB(ma, MinMaxAABB(Vector3f(5, 5, 5), Vector3f(6, 6, 6)), &untouched));
    EXPECT_EQ(Vector3f(7, 7, 7), untouched.m_Min);
}

TEST(Geometry, MinMaxBoxStartsEmptyAndIgnoresNaN)
{
    MinMaxAABB box;
    EXPECT_FALSE(box.IsValid());
    box.Encapsulate(Vector3f(1, 2, 3));
    EXPECT_TRUE(box.IsValid());
    EXPECT_EQ(Vector3f(1, 2, 3), box.m_Min);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN is skipped per component, not per point: y = 5 still raises the maximum while x and z
    // keep 1 and 3.
    box.Encapsulate(Vector3f(nan, 5, nan));
    EXPECT_EQ(Vector3f(1, 2, 3), box.m_Min);
    EXPECT_EQ(Vector3f(1, 5, 3), box.m_Max);
    // Both corners move outwards by 1, giving (0, 1, 2) and (2, 6, 4). The next point is exactly
    // the new maximum corner, so containment includes the boundary.
    box.Expand(1);
    EXPECT_EQ(Vector3f(0, 1, 2), box.m_Min);
    EXPECT_TRUE(box.IsInside(Vector3f(2, 6, 4)));
    EXPECT_FALSE(box.IsInside(Vector3f(2, 6.01F, 4)));
}

TEST(Geometry, EncapsulatingAnEmptyBoxChangesNothing)
{
    MinMaxAABB box;
    box.Encapsulate(Vector3f(1, 2, 3));
    box.Encapsulate(Vector3f(4, 5, 6));
    MinMaxAABB empty;
    empty.Init();
    // An empty box holds no points, so the corners must stay those of the two points added above.
    box.Encapsulate(empty);
    EXPECT_EQ(Vector3f(1, 2, 3), box.m_Min);
    EXPECT_EQ(Vector3f(4, 5, 6), box.m_Max);

    // Into an empty box it stays empty; a real box still grows it.
    MinMaxAABB grown;
    grown.Init();
    grown.Encapsulate(empty);
    EXPECT_FALSE(grown.IsValid());
    grown.Encapsulate(box);
    EXPECT_EQ(Vector3f(1, 2, 3), grown.m_Min);
    EXPECT_EQ(Vector3f(4, 5, 6), grown.m_Max);
}

TEST(Geometry, CornerOrdersAreBitOrderAndRingOrder)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 2, 3));
    Vector3f bits[8], ring[8];
    box.CalculateVertices(bits);
    MinMaxAABB(box).CalculateVertices(ring);
    // In bit order, bit 0 of the index picks the sign of x, bit 1 that of y and bit 2 that of z;
    // index 7 therefore has three positive signs.
    EXPECT_EQ(Vector3f(-1, -2, -3), bits[0]);
    EXPECT_EQ(Vector3f(1, -2, -3), bits[1]);
    EXPECT_EQ(Vector3f(-1, 2, -3), bits[2]);
    EXPECT_EQ(Vector3f(1, 2, 3), bits[7]);
    EXPECT_EQ(Vector3f(1, 2, -3), ring[2]);
    EXPECT_EQ(Vector3f(-1, 2, -3), ring[3]);
    EXPECT_EQ(Vector3f(-1, 2, 3), ring[7]);
    // Same corners, different order.
    const int ringToBits[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    // The ring order walks round the low z face and then the high one. So ring[2] is (+, +, -),
    // bit index 3, and ring[3] is (-, +, -), bit index 2; 6 and 7 swap the same way.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(bits[ringToBits[i]], ring[i]) << i;
    EXPECT_TRUE(box.IsInside(Vector3f(1, 2, 3)));
}

TEST(Geometry, TransformAABBMatchesTheCornerTransformForRotations)
{
    Matrix4x4f m;
    const Quaternionf q = Quaternionf(0.2F, 0.3F, 0.1F, 0.9F);
    const float n = std::sqrt(0.2F * 0.2F + 0.3F * 0.3F + 0.1F * 0.1F + 0.9F * 0.9F);
    // The squared length of q is 0.04 + 0.09 + 0.01 + 0.81 = 0.95, so it has to be divided by its
    // length to stand for a pure rotation.
    const Quaternionf unit(q.x / n, q.y / n, q.z / n, q.w / n);
    QuaternionToMatrix(unit, m);
    // Get takes row, then column, and returns a reference. Column 3 is the translation, and it
    // must match the vector (5, -2, 1) given to the quaternion overloads below, or the results
    // cannot agree.
    m.Get(0, 3) = 5; m.Get(1, 3) = -2; m.Get(2, 3) = 1;
    const AABB box(Vector3f(1, 2, 3), Vector3f(0.5F, 1, 2));
    AABB fast, slow, byQuaternion;
    TransformAABB(box, m, fast);
    TransformAABBSlow(box, m, slow);
    TransformAABB(box, Vector3f(5, -2, 1), unit, byQuaternion);
    EXPECT_TRUE(CompareApproximately(fast.m_Center, slow.m_Center, 1e-4F));
    EXPECT_TRUE(CompareApproximately(fast.m_Extent, slow.m_Extent, 1e-4F));
    EXPECT_TRUE(CompareApproximately(fast.m_Center, byQuaternion.m_Center, 1e-4F));
    EXPECT_TRUE(CompareApproximately(fast.m_Extent, byQuaternion.m_Extent, 1e-4F));
    AABB back;
    // Only the centre makes the round trip, with a zero extent. A box refitted to the axes after a
    // rotation generally grows, so rotating the extent there and back would not return the
    // original.
    InverseTransformAABB(AABB(byQuaternion.m_Center, Vector3f::zero), Vector3f(5, -2, 1), unit, back);
    EXPECT_TRUE(CompareApproximately(box.m_Center, back.m_Center, 1e-4F));
    // In place.
    AABB same = box;
    // Input and output are the same object, so the function must not overwrite a component of the
    // box that it still has to read.
    TransformAABB(same, m, same);
    EXPECT_EQ(fast, same);
}

// The box-sphere test takes its own branch-free sum for boxes whose extents
// are all at least 0: it must give what the squared distance gives, on
// random boxes (some flat), at the strict boundary, and for the degenerate
// boxes and centres that take the plain path.
TEST(Geometry, TheBoxSphereTestAgreesWithTheSquaredDistanceOnRandomAndDegenerateBoxes)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The reference is a strict comparison of squared distance with squared radius. A touching
    // sphere gives equal values and so counts as apart.
    auto agrees = [](const AABB& box, const Sphere& sphere) {
        return IntersectAABBSphere(box, sphere) == (CalculateSqrDistance(sphere.m_Center, box) < sphere.m_Radius * sphere.m_Radius);
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-10.0F, 10.0F), size(0.0F, 3.0F);
    for (int i = 0; i < 20000; i++)
    {
        // One box in seven gets a y extent of exactly 0, the lowest extent that still belongs to
        // the branch-free path.
        const Vector3f extent(size(random), i % 7 == 0 ? 0.0F : size(random), size(random));
        const AABB box(Vector3f(position(random), position(random), position(random)), extent);
        const Sphere sphere(Vector3f(position(random), position(random), position(random)), size(random) * 2.0F);
        ASSERT_TRUE(agrees(box, sphere)) << i;
    }
    // The expected answer is stated by hand as well, because agreement alone would still hold if
    // both functions were wrong in the same way.
    struct Case { AABB box; Sphere sphere; bool intersects; };
    // Worked squares: the touching sphere gives 4 < 4, false, and radius 2.001 gives 4 < 4.004,
    // true. The sphere at (-2, 2, 0) is 1 away on two axes, so 2 < 2.25. The NaN cases expect
    // true, so a NaN axis must not turn the sum into NaN, as a comparison with NaN is false.
    const Case cases[] = {
        { AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), Sphere(Vector3f(3, 0, 0), 2.0F), false },  // touching: strict
        { AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), Sphere(Vector3f(3, 0, 0), 2.001F), true },
        { AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), Sphere(Vector3f(-2, 2, 0), 1.5F), true },
        { AABB(Vector3f(0, 0, 0), Vector3f(-1, 1, 1)), Sphere(Vector3f(0.5F, 0, 0), 0.6F), true },  // negative extent: the plain sum
        { AABB(Vector3f(0, 0, 0), Vector3f(-1, 1, 1)), Sphere(Vector3f(0, 0, 0), 0.9F), false },
        { AABB(Vector3f(0, 0, 0), Vector3f(-inf, -inf, -inf)), Sphere(Vector3f(0, 0, 0), 100.0F), false },  // an empty box
        { AABB(Vector3f(0, 0, 0), Vector3f(nan, 1, 1)), Sphere(Vector3f(0, 0, 0), 1.0F), true },
        { AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), Sphere(Vector3f(nan, 0, 0), 1.0F), true },
        { AABB(Vector3f(0, 0, 0), Vector3f(inf, 1, 1)), Sphere(Vector3f(1e30F, 0, 0), 1.0F), true },
    };
    for (const Case& c : cases)
    {
        EXPECT_TRUE(agrees(c.box, c.sphere)) << c.box.m_Extent.x << " " << c.sphere.m_Center.x << " " << c.sphere.m_Radius;
        EXPECT_EQ(c.intersects, IntersectAABBSphere(c.box, c.sphere)) << c.box.m_Extent.x << " " << c.sphere.m_Center.x << " " << c.sphere.m_Radius;
    }
}

// Culling tests one box against the spheres of many lights four at a time;
// each lane must answer exactly as the single test, degenerate boxes and
// non-finite values included, and lanes without a sphere never meet a box.
TEST(Geometry, TheFourSphereBoxTestGivesEachSphereTheSingleTestsAnswer)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> position(-10.0F, 10.0F), size(0.0F, 3.0F);
    // The hand-picked boxes number exactly 8, and the box loop below steps singly only while b <
    // 8. Adding one here means raising that bound, or it may be skipped.
    std::vector<AABB> boxes = {
        AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)),          AABB(Vector3f(0, 0, 0), Vector3f(-1, 1, 1)),
        AABB(Vector3f(0, 0, 0), Vector3f(-inf, -inf, -inf)), AABB(Vector3f(0, 0, 0), Vector3f(nan, 1, 1)),
        AABB(Vector3f(0, 0, 0), Vector3f(inf, 1, 1)),        AABB(Vector3f(nan, 0, 0), Vector3f(1, 1, 1)),
        AABB(Vector3f(2, -1, 0), Vector3f(0, 0, 0)),         AABB(Vector3f(0, 0, 0), Vector3f(1, 1, -0.0F)),
    };
    // Touching (strict: apart), just overlapping, NaN and far spheres next to random ones.
    std::vector<Sphere> spheres = {
        Sphere(Vector3f(3, 0, 0), 2.0F),   Sphere(Vector3f(3, 0, 0), 2.001F),  Sphere(Vector3f(-2, 2, 0), 1.5F),
        Sphere(Vector3f(0.5F, 0, 0), 0.6F), Sphere(Vector3f(0, 0, 0), 0.9F),   Sphere(Vector3f(nan, 0, 0), 1.0F),
        Sphere(Vector3f(1e30F, 0, 0), 1.0F), Sphere(Vector3f(0, 0, 0), 0.0F),  Sphere(Vector3f(0, 0, 0), nan),
        Sphere(Vector3f(0, 0, 0), inf),
    };
    // Random shapes are appended after the hand-picked ones, so the special cases keep the lowest
    // indices, which the loops below visit one by one.
    for (int i = 0; i < 2000; i++)
    {
        const Vector3f extent(size(random), i % 7 == 0 ? 0.0F : size(random), size(random));
        boxes.push_back(AABB(Vector3f(position(random), position(random), position(random)), extent));
        spheres.push_back(Sphere(Vector3f(position(random), position(random), position(random)), size(random) * 2.0F));
    }
    // Counts 1 to 7 cover a partly filled first group, a full one, and a second group with one to
    // three spheres. Two groups hold 8 lanes, enough for the largest count.
    for (int count = 1; count <= 7; count++)
    {
        // The window slides by one over the 10 hand-picked spheres, so they land in different
        // lanes and next to different neighbours. After that it jumps, by 38 for count 1 and 260
        // for count 7, to keep the run short.
        for (size_t first = 0; first + size_t(count) <= spheres.size(); first += first < 10 ? 1 : size_t(count) * 37 + 1)
        {
            SphereGroup groups[2];
            PrepareSphereGroups(&spheres[first], count, groups);
            // Box indices run 0, 1, ... 8, then 21, 34 and so on: each special box, then a sample
            // of the random ones.
            for (size_t b = 0; b < boxes.size(); b += b < 8 ? 1 : 13)
                for (int g = 0; g < GetSphereGroupCount(count); g++)
                {
                    const uint32_t hits = IntersectAABBSphereGroup(boxes[b], groups[g]);
                    for (int lane = 0; lane < 4; lane++)
                    {
                        const int s = g * 4 + lane;
                        // The range check comes first for two reasons: it stops the index from
                        // leaving the window, and it makes the expected answer false for unused
                        // lanes. With count 5, lanes 1 to 3 of group 1 are s = 5 to 7 and must be
                        // clear.
                        const bool expected = s < count && IntersectAABBSphere(boxes[b], spheres[first + size_t(s)]);
                        ASSERT_EQ(expected, (hits >> lane & 1u) != 0) << "box " << b << ", sphere " << first + size_t(s) << ", lane " << lane << " of " << count;
                    }
                }
        }
    }
}

TEST(Geometry, DistancesClosestPointAndContainment)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    EXPECT_EQ(0.0F, CalculateSqrDistance(Vector3f(0.5F, 1, -1), box));
    // Only the part beyond the box counts on each axis: 3 - 1 = 2 in x and 4 - 1 = 3 in y, with z
    // inside adding nothing.
    EXPECT_EQ(4.0F + 9.0F, CalculateSqrDistance(Vector3f(3, -4, 0), box));
    Vector3f closest;
    float sqr;
    CalculateClosestPoint(Vector3f(0.25F, 0.5F, 0), box, closest, sqr);
    EXPECT_EQ(Vector3f(0.25F, 0.5F, 0), closest);
    EXPECT_EQ(0.0F, sqr);
    // Each coordinate is clamped on its own: x goes from 3 to 1, z from -2 to -1, y stays, and the
    // squared distance is 4 + 0 + 1 = 5.
    CalculateClosestPoint(Vector3f(3, 0.5F, -2), box, closest, sqr);
    EXPECT_EQ(Vector3f(1, 0.5F, -1), closest);
    EXPECT_EQ(5.0F, sqr);
    // Containment includes the boundary, so a box contains itself. Shifted by 0.1, the inner box
    // reaches x = 1.1 and fails.
    EXPECT_TRUE(IsContainedInAABB(box, box));
    EXPECT_FALSE(IsContainedInAABB(AABB(Vector3f(0.1F, 0, 0), Vector3f(1, 1, 1)), box));
    AABB grow = box;
    // In x the range -1..1 becomes -1..3, which is centre 1 and extent 2; the other axes already
    // hold the point.
    grow.SlowLossyEncapsulate(Vector3f(3, 0, 0));
    EXPECT_EQ(Vector3f(1, 0, 0), grow.m_Center);
    EXPECT_EQ(Vector3f(2, 1, 1), grow.m_Extent);
}

TEST(Geometry, SphereTestsAndSphereSetCentresOnTheOrigin)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    EXPECT_FALSE(IntersectAABBSphere(box, Sphere(Vector3f(3, 0, 0), 2)));
    EXPECT_TRUE(IntersectAABBSphereInclusive(box, Sphere(Vector3f(3, 0, 0), 2)));
    // The centres are 3 apart and the radii add up to 3, so the spheres only touch.
    EXPECT_FALSE(IntersectSphereSphere(Sphere(Vector3f(0, 0, 0), 1), Sphere(Vector3f(3, 0, 0), 2)));
    EXPECT_TRUE(IntersectSphereSphereInclusive(Sphere(Vector3f(0, 0, 0), 1), Sphere(Vector3f(3, 0, 0), 2)));
    const Vector3f points[] = {Vector3f(10, 0, 0), Vector3f(11, 0, 0), Vector3f(9, 1, 0)};
    Sphere s;
    // The radius is measured from the origin, not from the middle of the points: the farthest is
    // (11, 0, 0), while (9, 1, 0) is only about 9.06 away.
    s.Set(points, 3);
    EXPECT_EQ(Vector3f::zero, s.m_Center);
    EXPECT_EQ(11.0F, s.m_Radius);
    s.Set(points, 0);
    EXPECT_EQ(0.0F, s.m_Radius);
}

TEST(Geometry, FrustumPlanesCullOnlyBoxesWhollyOutside)
{
    Plane plane(Vector3f(1, 0, 0), 0); // inside is x > 0
    // Touching from the negative side: s exactly 0 is not outside.
    EXPECT_TRUE(IntersectAABBPlaneBounds(AABB(Vector3f(-1, 0, 0), Vector3f(1, 1, 1)), &plane, 1));
    // The centre is at -1.5 and the box reaches 1 towards the plane, so its nearest part is still
    // at -0.5, wholly outside.
    EXPECT_FALSE(IntersectAABBPlaneBounds(AABB(Vector3f(-1.5F, 0, 0), Vector3f(1, 1, 1)), &plane, 1));
    // With a count of 0 no plane can reject the box, however far outside it lies.
    EXPECT_TRUE(IntersectAABBPlaneBounds(AABB(Vector3f(-9, 0, 0), Vector3f(1, 1, 1)), &plane, 0));

    // The box is outside only plane k; a mask without bit k lets it through.
    Plane planes[40];
    for (int i = 0; i < 40; i++)
        planes[i] = Plane(Vector3f(0, 1, 0), 100); // far away, always inside
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // This plane keeps x > 5. The box centre is at signed distance -5 and its reach is 1, so -4 is
    // its best value and the plane rejects it.
    planes[31] = Plane(Vector3f(1, 0, 0), -5);
    EXPECT_FALSE(TestPlanesAABB(planes, 32, box)); // bit 31 is tested
    EXPECT_TRUE(TestPlanesAABB(planes, 31, box));
    // Plane 31 goes back to a harmless one so that plane 35 alone can reject the box in the next
    // two checks.
    planes[31] = planes[0];
    planes[35] = Plane(Vector3f(1, 0, 0), -5);
    EXPECT_TRUE(TestPlanesAABB(planes, 40, box)); // only the first 32
    // This function takes the count as given and sees plane 35, unlike TestPlanesAABB with the
    // same arguments.
    EXPECT_FALSE(IntersectAABBPlaneBounds(box, planes, 40));
    planes[3] = Plane(Vector3f(1, 0, 0), -5);
    EXPECT_FALSE(IntersectAABBFrustum(box, planes, 1u << 3));
    // With bit 3 cleared the remaining mask covers harmless planes only; plane 35 has no bit in a
    // 32-bit mask.
    EXPECT_TRUE(IntersectAABBFrustum(box, planes, ~(1u << 3)));
}

TEST(Geometry, OptimizedPlaneTestsAgreeWithThePlainOnes)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int round = 0; round < 500; round++)
    {
        // Counts cycle from 1 to 9, so groups of four are met both full and partly filled; nine
        // planes need the three groups declared below.
        const int count = 1 + round % 9;
        Plane planes[9];
        for (int i = 0; i < count; i++)
            planes[i] = Plane(Normalize(Vector3f(u(rng), u(rng), u(rng))), u(rng) * 3);
        OptimizedPlaneGroup groups[3];
        PrepareOptimizedPlanes(planes, count, groups);
        const AABB box(Vector3f(u(rng), u(rng), u(rng)) * 4, Vector3f(std::fabs(u(rng)), std::fabs(u(rng)), std::fabs(u(rng))));
        EXPECT_EQ(IntersectAABBPlaneBounds(box, planes, count), IntersectAABBPlaneBoundsOptimized(box, groups, count));
        // The packed sphere is x, y, z, radius. It borrows the box's x extent as radius, which is
        // not negative because of the fabs above.
        const float sphere[4] = {box.m_Center.x, box.m_Center.y, box.m_Center.z, box.m_Extent.x};
        bool inside = true;
        // The plain reference: the sphere is outside once its centre lies more than a radius
        // behind one plane. The strict comparison leaves a touching sphere inside.
        for (int i = 0; i < count; i++)
            inside &= !(planes[i].GetDistanceToPoint(box.m_Center) < -sphere[3]);
        EXPECT_EQ(inside, IntersectSpherePlaneBoundsOptimized(sphere, groups, count));
    }
}

TEST(Geometry, RayAgainstBox)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    float enter, exit;
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), box, &enter, &exit));
    // The entry distance is not clamped to 0: a ray starting inside reports the face behind it.
    EXPECT_EQ(-1.0F, enter);
    EXPECT_EQ(1.0F, exit);
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(-5, 0.5F, 0), Vector3f(1, 0, 0)), box, &enter));
    EXPECT_EQ(4.0F, enter);
    // Parallel to the y slab: outside it misses, inside it the slab is ignored.
    EXPECT_FALSE(IntersectRayAABB(Ray(Vector3f(-5, 2, 0), Vector3f(1, 0, 0)), box));
    // The origin lies on the planes y = 1 and z = 1 and the direction is 0 there, so 0 times
    // infinity or 0 / 0 gives NaN. That must not turn the hit into a miss.
    EXPECT_TRUE(IntersectRayAABB(Ray(Vector3f(-5, 1, 1), Vector3f(1, 0, 0)), box)); // on the faces: NaN slabs
    // The line meets the box at t = -6 to -4; as the exit is also negative, the ray misses.
    EXPECT_FALSE(IntersectRayAABB(Ray(Vector3f(5, 0, 0), Vector3f(1, 0, 0)), box)); // behind
}

TEST(Geometry, RayWithoutDirectionHitsABoxOnlyFromInside)
{
    // Every slab is parallel: outside the box, on either side of any axis,
    // the ray never reaches it.
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // One origin on each side of each axis, so a mistake in a single slab or sign shows up.
    const Vector3f outside[] = {Vector3f(-5, 0, 0), Vector3f(5, 0, 0), Vector3f(0, -5, 0),
                                Vector3f(0, 5, 0), Vector3f(0, 0, -5), Vector3f(0, 0, 5)};
    for (const Vector3f& origin : outside)
    {
        float enter = 99, exit = 99;
        EXPECT_FALSE(IntersectRayAABB(Ray(origin, Vector3f(0, 0, 0)), box, &enter, &exit))
            << origin.x << " " << origin.y << " " << origin.z;
        EXPECT_FALSE(IntersectRayAABB(Ray(origin, Vector3f(0, 0, 0)), box));
    }
    float enter = 99, exit = 99;
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(0.5F, 0, 0), Vector3f(0, 0, 0)), box, &enter, &exit));
    // Only the signs are checked: with a zero direction no finite t reaches a face, so there is no
    // natural exact value to ask for.
    EXPECT_LT(enter, 0.0F);
    EXPECT_GT(exit, 0.0F);
}

TEST(Geometry, RayAgainstPlaneSegmentAndSphere)
{
    const Plane plane(Vector3f(0, 1, 0), -2); // y = 2
    float t = 99;
    EXPECT_TRUE(IntersectRayPlane(Ray(Vector3f(0, 0, 0), Vector3f(0, 2, 0)), plane, &t));
    // t counts in lengths of the direction, which is not normalised: the plane is 2 away and the
    // direction is 2 long, so t is 1.
    EXPECT_EQ(1.0F, t);
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0, 4, 0), Vector3f(0, 1, 0)), plane, &t));
    EXPECT_EQ(-2.0F, t); // written although false
    t = 99;
    // A slope of 1e-7 counts as parallel, and t is then left alone. That differs from the plane
    // behind the ray, which is why t is reset first.
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0, 0, 0), Vector3f(1, 1e-7F, 0)), plane, &t));
    EXPECT_EQ(99.0F, t);
    Vector3f point;
    EXPECT_TRUE(IntersectSegmentPlane(Vector3f(1, 0, 0), Vector3f(1, 4, 0), plane, &point));
    EXPECT_EQ(Vector3f(1, 2, 0), point);
    EXPECT_FALSE(IntersectSegmentPlane(Vector3f(1, 0, 0), Vector3f(1, 1, 0), plane, &point));

    const Sphere sphere(Vector3f(0, 0, 5), 1);
    float t0, t1;
    ASSERT_TRUE(IntersectRaySphere(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), sphere, &t0, &t1));
    EXPECT_EQ(4.0F, t0);
    EXPECT_EQ(6.0F, t1);
    ASSERT_TRUE(IntersectRaySphere(Ray(Vector3f(0, 0, 5), Vector3f(0, 0, 1)), sphere, &t0, &t1));
    // From the centre the near hit is behind the origin, and t0 is reported as -1 without
    // clamping.
    EXPECT_EQ(-1.0F, t0);
    EXPECT_FALSE(IntersectRaySphere(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, -1)), sphere));
    EXPECT_FALSE(IntersectRaySphere(Ray(Vector3f(0, 1.5F, 0), Vector3f(0, 0, 1)), sphere));
    // The distance is to the whole line: t = -14 / 4 = -3.5 is behind the origin, and the nearest
    // point (0, 1.5, -7) is 1.5 away. Dividing by the squared direction length makes the length 2
    // harmless.
    EXPECT_FLOAT_EQ(2.25F, Ray(Vector3f(0, 1.5F, 0), Vector3f(0, 0, 2)).SqrDistToPoint(Vector3f(0, 0, -7)));
}

TEST(Geometry, RayAgainstTriangleIsDoubleSidedAndCountsEdges)
{
    const Vector3f a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    float t;
    ASSERT_TRUE(IntersectRayTriangle(Ray(Vector3f(0.25F, 0.25F, 1), Vector3f(0, 0, -1)), a, b, c, &t));
    EXPECT_EQ(1.0F, t);
    EXPECT_TRUE(IntersectRayTriangle(Ray(Vector3f(0.25F, 0.25F, -1), Vector3f(0, 0, 1)), a, b, c));
    EXPECT_TRUE(IntersectRayTriangle(Ray(Vector3f(0.5F, 0.5F, 1), Vector3f(0, 0, -1)), a, b, c)); // on the edge
    EXPECT_TRUE(IntersectRayTriangle(Ray(Vector3f(0.25F, 0.25F, 0), Vector3f(0, 0, -1)), a, b, c)); // t = 0
    // The triangle ends at x + y = 1, and this ray meets its plane at 0.6 + 0.6 = 1.2.
    EXPECT_FALSE(IntersectRayTriangle(Ray(Vector3f(0.6F, 0.6F, 1), Vector3f(0, 0, -1)), a, b, c));
    EXPECT_FALSE(IntersectRayTriangle(Ray(Vector3f(0.25F, 0.25F, 1), Vector3f(0, 0, 1)), a, b, c));
    EXPECT_FALSE(IntersectRayTriangle(Ray(Vector3f(0, 0, 1), Vector3f(1, 0, 0)), a, b, c)); // parallel
}

TEST(Geometry, SphereAgainstTriangleByRegion)
{
    const Vector3f a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
    struct Case { Vector3f centre; float radius; bool hit; };
    // Touching counts as a hit. (3, 3) is (6 - 4) / sqrt(2) = 1.41421 from the hypotenuse x + y =
    // 4, which lies between the two radii. (6, -1) is nearest to vertex b, sqrt(5) = 2.236 away,
    // so radius 2 misses.
    const Case cases[] = {
        {Vector3f(1, 1, 2), 2.0F, true},      // interior, exactly touching
        {Vector3f(1, 1, 2), 1.99F, false},
        {Vector3f(2, -1, 0), 1.0F, true},     // edge a-b
        {Vector3f(2, -1, 0), 0.99F, false},
        {Vector3f(3, 3, 0), 1.4143F, true},   // hypotenuse
        {Vector3f(3, 3, 0), 1.414F, false},
        {Vector3f(-1, -1, 0), 1.4143F, true}, // vertex a
        {Vector3f(-1, 2, 0), 1.0F, true},     // edge a-c
        {Vector3f(6, -1, 0), 2.0F, false},
        {Vector3f(4.5F, 0, 0), 0.5F, true},   // vertex b
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.hit, IntersectSphereTriangle(Sphere(k.centre, k.radius), a, b, c)) << k.centre.x << "," << k.centre.y;
    // A degenerate triangle reached in the interior region never intersects.
    EXPECT_FALSE(IntersectSphereTriangle(Sphere(Vector3f(1, 1, 1), 0.5F), Vector3f(0, 0, 0), Vector3f(2, 2, 0), Vector3f(4, 4, 0)));
}

TEST(Geometry, TriangleAgainstTriangle)
{
    Vector3f start, end;
    bool coplanar;
    // Crossing: the segment lies on the line x = 0.5, z = 0.
    ASSERT_TRUE(IntersectTriTri(Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0),
                                Vector3f(0.5F, -1, -1), Vector3f(0.5F, -1, 1), Vector3f(0.5F, 3, 0), &start, &end, &coplanar));
    EXPECT_FALSE(coplanar);
    EXPECT_NEAR(0.5F, start.x, 1e-5F);
    EXPECT_NEAR(0.5F, end.x, 1e-5F);
    EXPECT_NEAR(0.0F, start.z, 1e-5F);
    // At x = 0.5 the first triangle covers y from 0 to 1.5 and the second from -1 to 3, so the
    // shared part is 1.5 long. The absolute value keeps the test independent of which end comes
    // first.
    EXPECT_NEAR(1.5F, std::fabs(end.y - start.y), 1e-5F);
    EXPECT_FALSE(IntersectTriTri(Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0),
                                 Vector3f(0, 0, 1), Vector3f(2, 0, 1), Vector3f(0, 2, 1), &start, &end, &coplanar));
    EXPECT_TRUE(IntersectTriTri(Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0),
                                Vector3f(0.2F, 0.2F, 0), Vector3f(0.5F, 0.2F, 0), Vector3f(0.2F, 0.5F, 0), &start, &end, &coplanar));
    EXPECT_TRUE(coplanar);
    EXPECT_FALSE(IntersectTriTri(Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0),
                                 Vector3f(3, 3, 0), Vector3f(4, 3, 0), Vector3f(3, 4, 0), &start, &end, &coplanar));
    // The coplanar flag is set even though the triangles are apart, so it says nothing about the
    // return value.
    EXPECT_TRUE(coplanar);
}

TEST(Geometry, TransformedBoxAgainstSphere)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    Matrix4x4f m;
    m.SetIdentity();
    m.Get(0, 3) = 10;
    // The moved box ends at x = 11, which leaves a gap of exactly 1 to the sphere's centre; the
    // radii sit just above and below it.
    EXPECT_TRUE(IntersectTransformedAABBSphere(box, m, 0, Sphere(Vector3f(12, 0, 0), 1.01F)));
    EXPECT_FALSE(IntersectTransformedAABBSphere(box, m, 0, Sphere(Vector3f(12, 0, 0), 0.99F)));
    // Uniform scale 2: the box reaches x = 12.
    Matrix4x4f s = m;
    s.Get(0, 0) = s.Get(1, 1) = s.Get(2, 2) = 2;
    EXPECT_TRUE(IntersectTransformedAABBSphere(box, s, 4, Sphere(Vector3f(13, 0, 0), 1.01F)));
    EXPECT_FALSE(IntersectTransformedAABBSphere(box, s, 4, Sphere(Vector3f(13, 0, 0), 0.99F)));
    // Non-uniform scale (3, 1, 1): the box reaches x = 13, y = 1.
    Matrix4x4f n = m;
    n.Get(0, 0) = 3;
    EXPECT_TRUE(IntersectTransformedAABBSphere(box, n, 2, Sphere(Vector3f(14, 0, 0), 1.01F)));
    EXPECT_FALSE(IntersectTransformedAABBSphere(box, n, 2, Sphere(Vector3f(14, 0, 0), 0.99F)));
    // The scale applies to x only, so the top stays at y = 1 and the gap is 1.5, more than 1.4.
    EXPECT_FALSE(IntersectTransformedAABBSphere(box, n, 2, Sphere(Vector3f(10, 2.5F, 0), 1.4F)));
    // Sheared: the x axis leans into y, so the top face runs along y = x - 9 and
    // (10, 2.5) lies 1.5 / sqrt(2) = 1.06 from it along the face normal.
    Matrix4x4f k = m;
    k.Get(1, 0) = 1;
    // The gap straight down is 1.5, so a radius of 1.1 hits only if the distance is taken along
    // the slanted face's normal.
    EXPECT_TRUE(IntersectTransformedAABBSphere(box, k, 2, Sphere(Vector3f(10, 2.5F, 0), 1.1F)));
    EXPECT_FALSE(IntersectTransformedAABBSphere(box, k, 2, Sphere(Vector3f(10, 2.5F, 0), 1.0F)));
}

TEST(Geometry, PointDistanceToFrustumIsTheNearestViolatedPlane)
{
    Plane planes[3] = {Plane(Vector3f(1, 0, 0), -5), Plane(Vector3f(0, 1, 0), -1), Plane(Vector3f(0, 0, 1), 100)};
    // The signed distances are -5, -1 and 100. The two negative ones are violated, and the smaller
    // amount, 1, is returned.
    EXPECT_EQ(1.0F, PointDistanceToFrustum(Vector3f(0, 0, 0), planes, 3));
    // Here the distances are 1, 1 and 100; with no plane violated the result is 0.
    EXPECT_EQ(0.0F, PointDistanceToFrustum(Vector3f(6, 2, 0), planes, 3));
}

TEST(Geometry, PlaneConstruction)
{
    Plane p;
    // The normal is the cross product of b - a and c - a, here x cross y = z. Swapping the last
    // two points would flip it and the sign of the distance.
    p.Set3Points(Vector3f(0, 0, 3), Vector3f(1, 0, 3), Vector3f(0, 1, 3));
    EXPECT_EQ(Vector3f(0, 0, 1), p.normal);
    EXPECT_EQ(-3.0F, p.distance);
    EXPECT_TRUE(p.GetSide(Vector3f(0, 0, 4)));
    EXPECT_FALSE(p.GetSide(Vector3f(0, 0, 3)));
    Plane q(Vector3f(0, 2, 0), 4);
    // Normal and distance must shrink together to describe the same plane: length 2 turns 4 into
    // 2.
    q.NormalizeUnsafe();
    EXPECT_EQ(2.0F, q.distance);
    Plane r(Vector3f(0, 0, 4), 8);
    r.NormalizeRobust();
    EXPECT_FLOAT_EQ(2.0F, r.distance);
    // The distance is -Dot(normal, point), so only the point's x matters here and the two nines
    // drop out.
    p.SetNormalAndPosition(Vector3f(1, 0, 0), Vector3f(3, 9, 9));
    EXPECT_EQ(-3.0F, p.distance);
}

TEST(Geometry, AABBStoredFormIsCentreThenExtent)
{
    AABB box(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(box);
    // Six floats of 4 bytes and nothing else: an added header or padding would change the stored
    // form.
    ASSERT_EQ(24u, bytes.size());
    float f[6];
    memcpy(f, bytes.data(), 24);
    EXPECT_EQ(1.0F, f[0]);
    EXPECT_EQ(6.0F, f[5]);
    AABB back;
    // Writer and reader must be given the same template argument, here true, for the round trip to
    // match.
    ReadFromBytes<true>(bytes = WriteToBytes<true>(box), back);
    EXPECT_EQ(box, back);
}
