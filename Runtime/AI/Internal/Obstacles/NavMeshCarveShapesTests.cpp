// The obstacle shape routines against values worked out by hand: capsule
// footprints between two heights, clipped box outlines, hulls, the overlap
// depths the crowd pushes agents out by, and carve plane sets checked by
// testing points against them.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveShapes.h"
#include "Runtime/AI/NavMeshCommon.h"

namespace
{
// Uses the world axes, so the corners are simply centre plus or minus extents; corners must hold
// 24 floats, three for each of the 8 corners.
void BoxCorners(float* corners, const float* centre, const float* extents)
{
    const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    CalculateOrientedBoxCorners(corners, centre, extents, x, y, z);
}

// True when no plane has p more than slack in front of it. An empty set passes too, so the callers
// first assert that planes were built.
bool InsidePlanes(const dynamic_array<Plane>& planes, const Vector3f& p, float slack)
{
    for (size_t i = 0; i < planes.size(); ++i)
        if (planes[i].GetDistanceToPoint(p) > slack)
            return false;
    return true;
}
}

TEST(CarveShapeCapsule, FootprintsBetweenTwoHeights)
{
    // Radius 0.5 and half segment 1.5 - 0.5 = 1, so the core segment runs from y 4 to 6 and the
    // whole capsule from 3.5 to 6.5.
    const float pos[3] = {2, 5, 3}, ext[3] = {0.5f, 1.5f, 0.5f}, up[3] = {0, 1, 0};
    // A slab that misses the segment cuts a circle from the end sphere: its top at 3.8 is 0.2
    // below the segment's end at 4, so the radius is sqrt(0.25 - 0.04). At 3.4 the gap is 0.6,
    // more than the radius, and nothing is left.
    struct Case
    {
        const char* name;
        float yMin, yMax;
        int count;
        float radius;
    } cases[] = {
        {"slab just below the segment: a circle", 3.0f, 3.8f, 1, std::sqrt(0.25f - 0.04f)},
        {"slab below by more than the radius", 2.0f, 3.4f, 0, 0},
        {"slab just above", 6.3f, 7.0f, 1, std::sqrt(0.25f - 0.09f)},
        {"slab above by more than the radius", 6.6f, 7.0f, 0, 0},
        {"slab through the middle: a 2D capsule", 4.5f, 5.5f, 2, 0.5f},
    };
    for (const Case& c : cases)
    {
        float pts[4] = {0, 0, 0, 0}, r = -1;
        EXPECT_EQ(c.count, CalculateClippedCapsule(pts, &r, pos, ext, up, c.yMin, c.yMax)) << c.name;
        // On a miss only the count is checked. For an upright capsule the first point is the
        // position's (x, z), whether the footprint is a circle or a 2D capsule.
        if (c.count)
        {
            EXPECT_NEAR(c.radius, r, 1e-6f) << c.name;
            EXPECT_EQ(2.0f, pts[0]) << c.name;
            EXPECT_EQ(3.0f, pts[1]) << c.name;
        }
    }
    // A lying capsule along x clipped through its middle spans its segment.
    const float side[3] = {1, 0, 0}, longExt[3] = {0.5f, 2.0f, 0.5f};
    float pts[4], r = 0;
    // The long extent follows yAxis, here world x: half segment 2 - 0.5 = 1.5, so the ends lie at
    // x 2 - 1.5 and 2 + 1.5.
    ASSERT_EQ(2, CalculateClippedCapsule(pts, &r, pos, longExt, side, 4.9f, 5.1f));
    EXPECT_FLOAT_EQ(0.5f, pts[0]);
    EXPECT_FLOAT_EQ(3.5f, pts[2]);

    // Extents and world sizes.
    float radius, half;
    const float flat[3] = {0.5f, 0.3f, 0.5f};
    // Here ey - radius is 0.3 - 0.5, which clamps to 0: the capsule becomes a sphere wider than
    // the given height.
    FitCapsuleToExtents(&radius, &half, flat);
    EXPECT_EQ(0.5f, radius);
    EXPECT_EQ(0.0f, half);
    float world[3];
    const float xAxis[3] = {1, 0, 0}, zAxis[3] = {0, 0, 1};
    CalcCapsuleWorldExtents(world, ext, xAxis, up, zAxis);
    EXPECT_EQ(0.5f, world[0]);
    EXPECT_EQ(1.5f, world[1]);
    const float tilted[3] = {0.6f, 0.8f, 0}, tiltedX[3] = {0.8f, -0.6f, 0};
    // Each world extent sums the box extents times the absolute axis components. With the sign of
    // tiltedX.y kept, the y extent would be 1.2 - 0.3 = 0.9 instead of 1.5.
    CalcBoxWorldExtents(world, ext, tiltedX, tilted, zAxis);
    EXPECT_FLOAT_EQ(0.8f * 0.5f + 0.6f * 1.5f, world[0]);
    EXPECT_FLOAT_EQ(0.6f * 0.5f + 0.8f * 1.5f, world[1]);

    // Overlap with an upright cylinder: depth = radii minus distance.
    float depth = -1;
    const float agent[3] = {2.7f, 4, 3};
    // The centres are 0.7 apart in x and the radii add up to 0.5 + 0.3 = 0.8, which leaves a depth
    // of 0.1.
    EXPECT_TRUE(AlignedCylinderOverlapsOrientedCapsule(&depth, pos, ext, up, agent, 0.3f, 4.5f, 5.5f));
    EXPECT_NEAR(0.1f, depth, 1e-6f);
    const float away[3] = {3.9f, 4, 3};
    // At a distance of 1.9 nothing touches, and depth must be set to 0 rather than keep the 0.1 of
    // the call before.
    EXPECT_FALSE(AlignedCylinderOverlapsOrientedCapsule(&depth, pos, ext, up, away, 0.3f, 4.5f, 5.5f));
    EXPECT_EQ(0.0f, depth);
}

TEST(CarveShapeBox, ClippedOutlinesHullsAndOverlap)
{
    // Corners exactly on the slab's heights count only through crossings.
    const float centre[3] = {0, 1, 0}, ext[3] = {1, 1, 1};
    float corners[24];
    BoxCorners(corners, centre, ext);
    dynamic_array<Vector3f> c(kMemTempAlloc);
    for (int i = 0; i < 8; ++i)
        c.push_back(Vector3f(corners[i * 3], corners[i * 3 + 1], corners[i * 3 + 2]));
    dynamic_array<Vector2f> points(kMemTempAlloc), hull(kMemTempAlloc);
    CalculatePointsFromClippedBox(points, c, 0.0f, 1.0f);
    EXPECT_EQ(4u, points.size()) << "the four vertical edges cross 1; the corners at 0 are not inside";
    // Both rings of corners lie exactly on the limits, so there is neither a corner strictly
    // inside nor a crossing.
    CalculatePointsFromClippedBox(points, c, 0.0f, 2.0f);
    EXPECT_EQ(0u, points.size());
    // All corners are inside, and each x-z position comes out twice, from the top and the bottom
    // ring; removing duplicates is left to the hull.
    CalculatePointsFromClippedBox(points, c, -1.0f, 3.0f);
    EXPECT_EQ(8u, points.size());
    dynamic_array<Vector3f> seven(kMemTempAlloc);
    seven.resize_initialized(7, Vector3f(0, 0, 0));
    // Input without exactly 8 corners gives no points, and the 8 left in the output by the
    // previous call must be gone.
    CalculatePointsFromClippedBox(points, seven, -1.0f, 3.0f);
    EXPECT_EQ(0u, points.size());

    // Hulls: clockwise, no repeat, collinear points dropped.
    dynamic_array<Vector2f> line(kMemTempAlloc);
    line.push_back(Vector2f(0, 0));
    line.push_back(Vector2f(2, 2));
    line.push_back(Vector2f(1, 1));
    CalculateConvexHull(hull, line);
    EXPECT_EQ(2u, hull.size());
    dynamic_array<Vector2f> square(kMemTempAlloc);
    // (0.5, 0.5) is interior and (0.5, 0) lies on an edge, so both must vanish. The hull starts at
    // the lowest x, then lowest z, and goes up z first, which is clockwise in x-z.
    for (Vector2f p : {Vector2f(1, 1), Vector2f(0, 0), Vector2f(1, 0), Vector2f(0.5f, 0.5f), Vector2f(0, 1), Vector2f(0.5f, 0)})
        square.push_back(p);
    CalculateConvexHull(hull, square);
    ASSERT_EQ(4u, hull.size());
    EXPECT_EQ(Vector2f(0, 0), hull[0]);
    EXPECT_EQ(Vector2f(0, 1), hull[1]);
    EXPECT_EQ(Vector2f(1, 1), hull[2]);
    EXPECT_EQ(Vector2f(1, 0), hull[3]);

    // Circle against the hull.
    struct Case
    {
        const char* name;
        Vector2f centre;
        float radius;
        bool overlaps;
        float depth;
    } cases[] = {
        {"centre on an edge: depth is the radius", Vector2f(0.5f, 0), 0.25f, true, 0.25f},
        {"centre inside: distance to the edge plus radius", Vector2f(0.5f, 0.2f), 0.25f, true, 0.45f},
        {"just touching outside", Vector2f(0.5f, -0.1f), 0.25f, true, 0.15f},
        {"clear of it", Vector2f(0.5f, -0.5f), 0.25f, false, 0},
    };
    for (const Case& k : cases)
    {
        // Starting at -1 shows that a miss also writes depth, as 0.
        float depth = -1;
        EXPECT_EQ(k.overlaps, CircleHullOverlap(&depth, hull, k.centre, k.radius)) << k.name;
        EXPECT_NEAR(k.depth, depth, 1e-6f) << k.name;
    }

    // The crowd's forms: fixed buffers, the box clipped to the agent's span.
    float depth = 0;
    const float agent[3] = {1.2f, 0.5f, 0};
    // The agent's centre is 0.2 outside the face at x = 1, so 0.5 - 0.2 = 0.3 remains. The box
    // ends at y 2, below the second span, which starts at 2.5.
    EXPECT_TRUE(AlignedCylinderOverlapsOrientedBox(&depth, corners, agent, 0.5f, 0.5f, 1.5f));
    EXPECT_NEAR(0.3f, depth, 1e-6f);
    EXPECT_FALSE(AlignedCylinderOverlapsOrientedBox(&depth, corners, agent, 0.5f, 2.5f, 3.5f)) << "above the box";

    // Sized for the limit of 12 hull points: four floats per edge and two per start point.
    float edges[48], pts[24];
    ASSERT_EQ(4, CalculateExpandedClippedBoxConvexHull(edges, pts, corners, 0.5f, 1.5f, 0.25f));
    // Edge 3 runs from the last point (1, -1) to the first (-1, -1), pushed out to z = -1.25.
    EXPECT_FLOAT_EQ(1.0f, pts[6]);
    EXPECT_FLOAT_EQ(-1.0f, pts[7]);
    // Edge 3 starts at index 3 * 4 = 12 as x, z, x, z, so 13 and 15 are the z of its two ends;
    // being equal, they show a parallel shift.
    EXPECT_FLOAT_EQ(-1.25f, edges[13]);
    EXPECT_FLOAT_EQ(-1.25f, edges[15]);
    float out[36];
    EXPECT_EQ(4, CalculateClippedBoxConvexHull(out, corners, 0.5f, 1.5f));
    // The hull points are three-dimensional here, and their y is yMin.
    EXPECT_EQ(0.5f, out[1]);

    // The distance is to the segment, not the endless line: (3, 1) is measured to the end (2, 0),
    // giving sqrt(2) instead of 1. A segment of no length counts as a point and must not divide by
    // zero.
    EXPECT_FLOAT_EQ(1.0f, DistancePointLine(Vector2f(1, 1), Vector2f(0, 0), Vector2f(2, 0)));
    EXPECT_FLOAT_EQ(std::sqrt(2.0f), DistancePointLine(Vector2f(3, 1), Vector2f(0, 0), Vector2f(2, 0)));
    EXPECT_FLOAT_EQ(5.0f, DistancePointLine(Vector2f(3, 4), Vector2f(0, 0), Vector2f(0, 0)));
}

TEST(CarveShapePlanes, CapsuleAndBoxVolumes)
{
    NavMeshCarveData capsule;
    capsule.shape = kObstacleShapeCapsule;
    capsule.position = Vector3f(10, 2, 10);
    capsule.extents = Vector3f(0.5f, 1.5f, 0.5f);
    capsule.bounds = MinMaxAABB(Vector3f(9.5f, 0.5f, 9.5f), Vector3f(10.5f, 3.5f, 10.5f));
    Vector3f points[34];
    ASSERT_EQ(34, CalculateCapsuleCarvePoints(points, capsule));
    // The radius is scaled up so that the octagon encloses the circle. Points 32 and 33 are the
    // lower and upper tips, beyond the segment ends at y 1 and 3 by the scaled radius.
    const float c = 0.5f * kCarveOctagonRadiusScale;
    EXPECT_FLOAT_EQ(2 - 1 - c, points[32].y);
    EXPECT_FLOAT_EQ(2 + 1 + c, points[33].y);

    // A flat capsule (h = 0) collapses to an octagonal double cone.
    NavMeshCarveData flat = capsule;
    flat.extents = Vector3f(0.5f, 0.3f, 0.5f);
    CalculateCapsuleCarvePoints(points, flat);
    // The points come in groups of four for each of eight directions. With no segment between
    // them, the first two of a group share one height.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(points[k * 4].y, points[k * 4 + 1].y) << k;
    EXPECT_FLOAT_EQ(2 - c, points[32].y);

    const Vector3f origin(8, 0, 8);
    dynamic_array<Plane> planes(kMemTempAlloc);
    ASSERT_TRUE(BuildCapsuleCarvePlanes(planes, capsule, origin, 2.0f, 0.4f));
    // Upright: the sides, a bottom and a top, no horizontal caps.
    EXPECT_GE(planes.size(), 10u);
    EXPECT_EQ(0.0f, planes[planes.size() - 1].normal.x);
    EXPECT_EQ(1.0f, planes[planes.size() - 1].normal.y);
    // The array still holds the flat capsule's points. The planes are relative to origin, so each
    // point is shifted by it before the test.
    CalculateCapsuleCarvePoints(points, capsule);
    for (int i = 0; i < 34; ++i)
        EXPECT_TRUE(InsidePlanes(planes, points[i] - origin, 1e-4f)) << i;
    // The side lies at least 0.5 + 0.4 = 0.9 from the axis, so 0.85 is inside and 1.1 is not.
    EXPECT_TRUE(InsidePlanes(planes, Vector3f(10 + 0.5f + 0.35f, 2, 10) - origin, 0)) << "within the agent radius";
    EXPECT_FALSE(InsidePlanes(planes, Vector3f(10 + 0.5f + 0.6f, 2, 10) - origin, 0));
    EXPECT_TRUE(InsidePlanes(planes, Vector3f(10, -0.3f, 10) - origin, 0)) << "the bottom reaches below by the height";
    // 3.7 is above the top tip at about 3.54 but below 3.5 + 0.4, so this also shows that expand
    // does not raise the top.
    EXPECT_FALSE(InsidePlanes(planes, Vector3f(10, 3.7f, 10) - origin, 0));

    // A leaning box gets the two horizontal caps too.
    NavMeshCarveData box;
    box.shape = kObstacleShapeBox;
    box.position = Vector3f(0, 1, 0);
    box.extents = Vector3f(1, 2, 1);
    // A lean of 45 degrees: yAxis.y is 0.707, under kCarveUprightCos, which calls for the caps.
    // They come last, bottom before top.
    const float s = std::sqrt(0.5f);
    box.xAxis = Vector3f(s, -s, 0);
    box.yAxis = Vector3f(s, s, 0);
    float e[3];
    const float ax[3] = {s, -s, 0}, ay[3] = {s, s, 0}, az[3] = {0, 0, 1}, ex[3] = {1, 2, 1};
    CalcBoxWorldExtents(e, ex, ax, ay, az);
    box.bounds = MinMaxAABB(box.position - Vector3f(e[0], e[1], e[2]), box.position + Vector3f(e[0], e[1], e[2]));
    ASSERT_TRUE(BuildBoxCarvePlanes(planes, box, Vector3f(0, 0, 0), 0.5f, 0.1f));
    EXPECT_EQ(-1.0f, planes[planes.size() - 2].normal.y);
    EXPECT_EQ(1.0f, planes[planes.size() - 1].normal.y);
    EXPECT_TRUE(InsidePlanes(planes, Vector3f(0, 1, 0), 0));

    // Nearly collinear hull points go; real corners stay.
    dynamic_array<Vector2f> hull(kMemTempAlloc);
    for (Vector2f p : {Vector2f(0, 0), Vector2f(0, 1), Vector2f(0.001f, 2), Vector2f(2, 2), Vector2f(2, 0)})
        hull.push_back(p);
    // (0, 1) is only about 0.0005 off the line between its neighbours, well within the tolerance
    // of 0.01.
    SimplifyHull2D(hull, 0.01f);
    EXPECT_EQ(4u, hull.size());

    dynamic_array<Vector3f> lines(kMemTempAlloc);
    CalculateHullWireMesh(lines, capsule, 2.0f, 0.4f);
    EXPECT_GT(lines.size(), 0u);
    EXPECT_EQ(0u, lines.size() % 2);
}
