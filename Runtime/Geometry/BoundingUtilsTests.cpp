// Areas, polygon clipping, frustum helpers, spheres, light hulls and tangent
// frames. Results are checked against independent computations (an outline
// hull of projected corners, the distance of every point to its plane), never
// against a restatement of the formulas; the hulls get inputs that overflow
// their working storage.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "Runtime/Geometry/BoundingUtils.h"
#include "Runtime/Geometry/TangentSpaceCalculation.h"

namespace
{
// Area of the convex hull of points in the xy plane (gift wrapping): the
// outline of a convex body's projection.
float ConvexOutlineArea(std::vector<Vector2f> p)
{
    // The hull is built as a monotone chain, which needs the points ordered by x and then y. p
    // must not be empty, since the second pass starts from size() - 1.
    std::sort(p.begin(), p.end(), [](const Vector2f& a, const Vector2f& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // Positive when o, a, b turn left. Popping on <= 0 also removes collinear and repeated points,
    // which an unrotated box produces because its corners project in pairs.
    auto cross = [](const Vector2f& o, const Vector2f& a, const Vector2f& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    // The lower and upper chains together never need more than twice the number of points.
    std::vector<Vector2f> hull(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i)
    {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
        hull[k++] = p[i];
    }
    // The upper chain runs back from the point before the last. The limit t keeps it from popping
    // the finished lower chain.
    for (size_t i = p.size() - 1, t = k + 1; i-- > 0;)
    {
        while (k >= t && cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
        hull[k++] = p[i];
    }
    float area = 0;
    // The upper chain ends on the starting point again, so hull[k - 1] repeats hull[0] and the sum
    // needs no wrap-around.
    for (size_t i = 0; i + 1 < k; ++i)
        area += hull[i].x * hull[i + 1].y - hull[i + 1].x * hull[i].y;
    return std::fabs(area) * 0.5F;
}

Matrix4x4f RotationXYZ(float ax, float ay, float az)
{
    // Angles are in radians. x, y and z below are the images of the three axes under a turn about
    // x, then y, then z.
    const float cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az), sz = std::sin(az);
    Matrix4x4f m;
    m.SetIdentity();
    const Vector3f x(cy * cz, cy * sz, -sy);
    const Vector3f y(sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy);
    const Vector3f z(cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy);
    m.SetBasis(x, y, z);
    return m;
}
}

TEST(Geometry, SignedTriangleAreaIsNegativeForCounterClockwiseAndAgreesInBothForms)
{
    const Vector2f a(0, 0), b(2, 0), c(0, 3);
    // Legs of 2 and 3 make an area of 3; swapping b and c reverses the winding and flips the sign.
    EXPECT_FLOAT_EQ(-3.0F, SignedTriangleArea2D(a, b, c));
    EXPECT_FLOAT_EQ(3.0F, SignedTriangleArea2D(a, c, b));
    // The same triangle with unequal z values, which must not affect the result.
    const Vector3f p[3] = {Vector3f(0, 0, 5), Vector3f(2, 0, -1), Vector3f(0, 3, 2)};
    EXPECT_FLOAT_EQ(-3.0F, SignedTriangleArea2D(p));
    // Lies in the xz plane, where the 2D form would give 0.
    EXPECT_FLOAT_EQ(3.0F, TriangleArea3D(Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 0, 3)));
}

TEST(Geometry, ProjectedBoxAreaIsTwiceTheOutlineForRotatedBoxes)
{
    // Every face list entry matters: a wrong corner in one face changes the
    // sum for some rotation.
    const float rotations[][3] = {{0, 0, 0}, {0.3F, 0, 0}, {0, 0.7F, 0.2F}, {0.9F, -0.4F, 1.3F}, {2.0F, 1.0F, -0.5F}};
    // Unequal half sizes, so mixing up two axes changes the area. With no rotation the outline is
    // 2 by 3, and the expected sum is 12.
    const AABB box(Vector3f(1, -2, 3), Vector3f(1, 1.5F, 2));
    Vector3f local[8];
    box.CalculateVertices(local);
    for (const auto& r : rotations)
    {
        const Matrix4x4f m = RotationXYZ(r[0], r[1], r[2]);
        Vector3f corners[8];
        std::vector<Vector2f> projected;
        for (int i = 0; i < 8; ++i)
        {
            corners[i] = m.MultiplyPoint3(local[i]);
            projected.push_back(Vector2f(corners[i].x, corners[i].y));
        }
        // The outline is found from the projected corners alone, without the face table, so an
        // error in the table cannot hide in both values.
        EXPECT_NEAR(2.0F * ConvexOutlineArea(projected), CalculateProjectedBoxArea2D(corners), 1e-3F)
            << r[0] << " " << r[1] << " " << r[2];
    }
}

TEST(Geometry, BoxAndFrustumFaceListsAreCyclesAroundEverySideOnce)
{
    // Golden data, then what makes it right: consecutive corners share an
    // edge (no face is a bow tie) and the six faces are the six sides.
    const struct
    {
        const char* name;
        const int (*faces)[4];
        int golden[6][4];
        // Maps a list's own corner number to bit order, so one set of checks serves both tables.
        int (*cubeCorner)(int corner); // bit 0 max x, bit 1 max y, bit 2 max z
    } lists[] = {
        {"box", kBoxFaceCorners, {{0, 1, 3, 2}, {2, 3, 7, 6}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 5, 7, 3}, {0, 4, 6, 2}},
         [](int corner) { return corner; }},
        {"frustum", kFrustumFaceCorners, {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {1, 5, 6, 2}, {4, 5, 1, 0}, {6, 7, 3, 2}},
         [](int corner) {
             const int ring = corner & 3; // (-1,-1), (1,-1), (1,1), (-1,1)
             // Rings 1 and 2 are at max x, 2 and 3 at max y, and numbers from 4 up are the far
             // face. Corner 6 is ring 2 on the far face: 1 | 2 | 4 = 7.
             return int(ring == 1 || ring == 2) | int(ring >= 2) << 1 | int(corner >= 4) << 2;
         }},
    };
    for (const auto& list : lists)
    {
        SCOPED_TRACE(list.name);
        int sidesSeen = 0;
        for (int f = 0; f < 6; ++f)
        {
            // shared begins with the three axis bits set and loses those in which some corner
            // differs from the first. What is left is the axis on which the face is constant.
            int shared = 7, common = list.cubeCorner(list.faces[f][0]);
            for (int e = 0; e < 4; ++e)
            {
                EXPECT_EQ(list.golden[f][e], list.faces[f][e]) << "face " << f << " corner " << e;
                const int a = list.cubeCorner(list.faces[f][e]), b = list.cubeCorner(list.faces[f][(e + 1) & 3]);
                // Two corners joined by an edge differ in one axis bit. A bow tie such as 0, 1, 2,
                // 3 in bit order fails at 1 to 2, where the difference is 3.
                const int differ = a ^ b;
                EXPECT_TRUE(differ == 1 || differ == 2 || differ == 4) << "face " << f << " edge " << e;
                shared &= ~(a ^ common);
            }
            // The bit number below is right only for a single remaining axis, so the test stops
            // here otherwise.
            ASSERT_TRUE(shared == 1 || shared == 2 || shared == 4) << "face " << f << " is not on one side";
            // Axis bits 1, 2 and 4 become 0, 1 and 2; doubling that and adding 1 for the max side
            // numbers the sides 0 to 5. Face {2, 3, 7, 6} keeps bit 2 at its max side and sets bit
            // 3.
            sidesSeen |= 1 << (2 * (shared >> 1) + ((common & shared) != 0));
        }
        // Six faces and six bits set means no side is missing or listed twice.
        EXPECT_EQ(0x3F, sidesSeen);
    }
}

TEST(Geometry, RadialFrustumAreasScaleByTheirDistanceTerm)
{
    // a = 0 makes the scale c / b for every point: the plain areas times its square.
    const Vector3f tri[3] = {Vector3f(0, 0, 4), Vector3f(2, 0, 4), Vector3f(0, 2, 4)};
    // Scale 3 / 1 on a triangle of area 2 gives 2 * 9 = 18.
    EXPECT_FLOAT_EQ(2.0F * 9.0F, CalculateTriangleAreaRadialFrustum2(tri, 0.0F, 1.0F, 3.0F));
    Vector3f box[8];
    AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)).CalculateVertices(box);
    // The outline is 2 by 2, counted twice as 8, and the scale 1 / 2 shrinks it by 0.25 to 2.
    EXPECT_NEAR(2.0F * 4.0F * 0.25F, CalculateBoxAreaRadialFrustum2(box, 0.0F, 2.0F, 1.0F), 1e-5F);
    // fov 90 (cot 45 = 1), size 2, near 1 and far 3: the scale is 1 / (3 + 2d)
    // at distance d, nearly constant over a small triangle.
    const float d = Magnitude(tri[0]);
    // The distance is 4, so the scale is 1 / 11.
    const float s0 = 1.0F / (3.0F + 2.0F * d);
    // Legs of 0.001 at right angles to the view axis change the distance by about 1e-7, so one
    // scale holds for the three points; the area before scaling is 0.5e-6.
    const Vector3f tri0[3] = {tri[0], tri[0] + Vector3f(1e-3F, 0, 0), tri[0] + Vector3f(0, 1e-3F, 0)};
    const float expectedArea = 0.5e-6F * s0 * s0;
    EXPECT_NEAR(expectedArea, CalculateTriangleAreaRadialFrustum(tri0, 90.0F, 1.0F, 3.0F, 2.0F), expectedArea * 0.01F);
    // Facing the viewer squarely at distance 4 with fov 90: area 2 * 0.5 * a * b / 4.
    const Vector3f facing[3] = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0)};
    // Directly above the centroid (2/3, 2/3, 0), so the cosine of the tilt is 1 and the distance
    // exactly 4.
    const Vector3f view = Vector3f(2.0F / 3.0F, 2.0F / 3.0F, 4.0F);
    EXPECT_NEAR(2.0F * 0.5F * 3.0F * 5.0F / 4.0F, CalculateTriangleAreaRotationless(facing, 90.0F, 3.0F, 5.0F, view), 1e-5F);
}

TEST(Geometry, ClippingAPolygonKeepsNearPlaneVerticesAndPutsCrossingsOnThePlane)
{
    // Distance is dot(normal, p) + d, so with d = -1.5 the plane passes through normal * 1.5.
    const Plane plane(Normalize(Vector3f(1, 2, 0)), -1.5F);
    int8_t classes[8];
    // Room for two vertices per input vertex, as the clipper asks, for up to eight of them.
    Vector3f out[16];
    {
        // Within 0.001 on both sides: unchanged.
        Vector3f flat[4];
        // u is perpendicular to the normal: moving along u or z stays on the plane, so offsets[i]
        // alone sets the distance of a vertex.
        const Vector3f u = Normalize(Vector3f(2, -1, 0)), n = plane.normal, p0 = n * 1.5F;
        const float offsets[4] = {0.0009F, -0.0009F, 0.0005F, 0.0F};
        for (int i = 0; i < 4; ++i)
            flat[i] = p0 + u * float(i) + Vector3f(0, 0, float(i & 1)) + n * offsets[i];
        // No vertex counts as behind, so the input is copied as it is and can be compared exactly,
        // the slightly negative one included.
        ASSERT_EQ(4, ClipPolygonAgainstPlane(4, flat, plane, classes, out));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(flat[i], out[i]);
    }
    {
        // Only (3, 3) is in front, at about 2.5; the nearest of the others, (-3, 3), is about 0.16
        // behind. The result is that corner with a crossing on either side.
        const Vector3f square[4] = {Vector3f(-3, -3, 0), Vector3f(3, -3, 0), Vector3f(3, 3, 0), Vector3f(-3, 3, 0)};
        const int n = ClipPolygonAgainstPlane(4, square, plane, classes, out);
        ASSERT_GE(n, 3);
        int onPlane = 0;
        for (int i = 0; i < n; ++i)
        {
            const float d = plane.GetDistanceToPoint(out[i]);
            EXPECT_GE(d, -1e-5F);
            onPlane += std::fabs(d) < 1e-5F;
        }
        // A plane through a convex polygon cuts its outline at two points, and no input vertex
        // lies near the plane to add a third.
        EXPECT_EQ(2, onPlane);
        // Wholly behind: nothing.
        const Plane far(Vector3f(1, 0, 0), -10.0F);
        // The largest x is 3, so the closest corner is still 7 behind.
        EXPECT_EQ(0, ClipPolygonAgainstPlane(4, square, far, classes, out));
    }
}

TEST(Geometry, HullClippingKeepsOnPlaneVerticesAndRecordsItsCrossings)
{
    const Plane plane(Vector3f(1, 0, 0), 0.0F);
    // Vertex 1 lies exactly on the plane: inside.
    const Vector3f tri[3] = {Vector3f(-1, -1, 0), Vector3f(0, 1, 0), Vector3f(-1, 1, 0)};
    Vector3f out[6], crossings[4];
    int outCount = 0;
    uint8_t crossingCount = 0;
    // crossings holds four entries while the default capacity is 255; that is enough because one
    // convex polygon crosses a plane at most twice.
    ASSERT_TRUE(ClipPolysByPlane(3, tri, plane, outCount, out, crossingCount, crossings));
    // The vertex itself, and the two edges' crossings at the same point.
    ASSERT_EQ(3, outCount);
    for (int i = 0; i < outCount; ++i)
        EXPECT_EQ(Vector3f(0, 1, 0), out[i]);

    const Vector3f square[4] = {Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0)};
    // The clipper adds to the count it is given, so without this reset the crossings of the
    // triangle would still be in front.
    crossingCount = 0;
    ASSERT_TRUE(ClipPolysByPlane(4, square, plane, outCount, out, crossingCount, crossings));
    // Two crossings at x = 0 and the two corners at x = 1.
    EXPECT_EQ(4, outCount);
    ASSERT_EQ(2, crossingCount);
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(0.0F, crossings[i].x, 1e-6F);
    // Capacities stop the writes.
    crossingCount = 0;
    // The capacities are 2 output vertices and 1 crossing. The first edge fills both, and the
    // corner and crossing that follow are dropped.
    ClipPolysByPlane(4, square, plane, outCount, out, crossingCount, crossings, 2, 1);
    EXPECT_EQ(2, outCount);
    EXPECT_EQ(1, crossingCount);
    // Fewer than three vertices is no polygon: the result is false and outCount is set to 0 rather
    // than left at 2.
    EXPECT_FALSE(ClipPolysByPlane(2, square, plane, outCount, out, crossingCount, crossings));
    EXPECT_EQ(0, outCount);
}

TEST(Geometry, HullBoundsStayWithinTheUnitSquareAndSurviveTooManyPolygons)
{
    Matrix4x4f proj;
    proj.SetPerspective(60.0F, 1.0F, 0.1F, 100.0F);
    // A huge quad in front of the camera reaching far past the frustum.
    std::vector<Vector3f> vertices;
    std::vector<uint8_t> counts;
    for (int p = 0; p < 200; ++p)
    {
        // Depths start at 1, beyond the clip plane's 0.5, so the quads pass through the clipper
        // whole.
        const float z = -1.0F - p * 0.1F;
        const Vector3f quad[4] = {Vector3f(-1e4F, -1e4F, z), Vector3f(1e4F, -1e4F, z), Vector3f(1e4F, 1e4F, z), Vector3f(-1e4F, 1e4F, z)};
        vertices.insert(vertices.end(), quad, quad + 4);
        counts.push_back(4);
    }
    // The plane keeps z <= -0.5 (in front of the camera).
    const Plane plane(Vector3f(0, 0, -1), -0.5F);
    // Starts empty, so the bounds come from the projected points alone.
    MinMaxAABB box;
    // 200 polygons of 4 vertices: past the 64-polygon and 128-vertex storage.
    CalcHullBounds(vertices.data(), counts.data(), 200, plane, proj, box);
    // The quads reach far past the view on all four sides, and the clamp assigns the limits
    // themselves, hence the exact comparison. 32 quads fill the 128 vertices, so that limit is met
    // before the one on polygons.
    EXPECT_EQ(-1.0F, box.m_Min.x);
    EXPECT_EQ(-1.0F, box.m_Min.y);
    EXPECT_EQ(1.0F, box.m_Max.x);
    EXPECT_EQ(1.0F, box.m_Max.y);
    EXPECT_TRUE(std::isfinite(box.m_Min.z) && std::isfinite(box.m_Max.z));
}

TEST(Geometry, FrustumPointsAndPortionsFollowTheRingOrder)
{
    Matrix4x4f proj, inv;
    // Asymmetric on purpose: half width 2, half height 1, depths 1 to 5. A swapped axis or a wrong
    // ring order moves some corner.
    proj.SetOrtho(-2, 2, -1, 1, 1, 5);
    ASSERT_TRUE(Matrix4x4f::Invert_Full(proj, inv));
    Vector3f corners[8];
    GetFrustumPoints(inv, corners);
    // The camera looks down negative z, so the near face is at -1 and the far face at -5.
    const Vector3f expected[8] = {Vector3f(-2, -1, -1), Vector3f(2, -1, -1), Vector3f(2, 1, -1), Vector3f(-2, 1, -1),
                                  Vector3f(-2, -1, -5), Vector3f(2, -1, -5), Vector3f(2, 1, -5), Vector3f(-2, 1, -5)};
    for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(expected[i][a], corners[i][a], 1e-5F) << i;
    Vector3f slice[8];
    GetFrustumPortion(corners, 0.25F, 0.5F, slice);
    // A quarter of the way from -1 to -5 is -2 for the near face of the slice, and half way is -3
    // for its far face.
    EXPECT_NEAR(-2.0F, slice[0].z, 1e-5F);
    EXPECT_NEAR(-3.0F, slice[6].z, 1e-5F);
}

TEST(Geometry, BoundingSpheresContainTheirPoints)
{
    // Four points of the unit sphere around the origin, not all in one plane.
    const Vector3f p[4] = {Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, -1)};
    Vector3f centre;
    float radius;
    CalculateSphereFrom4Points(p, centre, radius);
    EXPECT_NEAR(0.0F, Magnitude(centre), 1e-5F);
    EXPECT_NEAR(1.0F, radius, 1e-5F);
    // The same radius around (4, 2, 1), which brings in the terms that vanish when the centre is
    // the origin.
    const Vector3f q[4] = {Vector3f(3, 2, 1), Vector3f(5, 2, 1), Vector3f(4, 3, 1), Vector3f(4, 2, 2)};
    CalculateSphereFrom4Points(q, centre, radius);
    for (const Vector3f& v : q)
        EXPECT_NEAR(radius, Magnitude(v - centre), 1e-4F);
    // With z = 0 throughout, the main determinant is 0; its reciprocal is infinite, and multiplied
    // by the zero determinant for x it gives NaN.
    const Vector3f coplanar[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)};
    CalculateSphereFrom4Points(coplanar, centre, radius);
    EXPECT_FALSE(std::isfinite(centre.x) && std::isfinite(radius));

    Matrix4x4f proj, inv;
    proj.SetPerspective(60.0F, 1.5F, 1.0F, 20.0F);
    ASSERT_TRUE(Matrix4x4f::Invert_Full(proj, inv));
    Vector3f corners[8], slices[8];
    GetFrustumPoints(inv, corners);
    // A thin slice at the near plane, the whole frustum and a thin slice further out: depths 1 to
    // 1.95, 1 to 20 and 6.7 to 7.65.
    const float fractions[][2] = {{0.0F, 0.05F}, {0.0F, 1.0F}, {0.3F, 0.35F}};
    for (const auto& f : fractions)
    {
        GetFrustumPortion(corners, f[0], f[1], slices);
        CalculateBoundingSphereFromFrustumPoints(slices, centre, radius);
        // The sphere is worked out from four of the corners, so the other four are the real check.
        // The margins allow for rounding at corners that lie on the sphere.
        for (int i = 0; i < 8; ++i)
            EXPECT_LE(Magnitude(slices[i] - centre), radius * 1.0001F + 1e-4F) << f[0] << " " << f[1] << " corner " << i;
    }
}

TEST(Geometry, SpotLightBoundsAreTheApexAndTheFarSquare)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(1, 2, 3));
    SpotLightBounds bounds;
    // Range 10 over 2 gives a half width of 5 at distance 10, and the translation (1, 2, 3) then
    // moves the first corner (-5, -5, 10) to (-4, -3, 13).
    CalculateSpotLightBounds(10.0F, 2.0F, m, bounds);
    EXPECT_EQ(Vector3f(1, 2, 3), bounds.points[0]);
    EXPECT_EQ(Vector3f(-4, -3, 13), bounds.points[1]);
    EXPECT_EQ(Vector3f(6, -3, 13), bounds.points[2]);
    EXPECT_EQ(Vector3f(6, 7, 13), bounds.points[3]);
    EXPECT_EQ(Vector3f(-4, 7, 13), bounds.points[4]);
}

TEST(Geometry, FocusedLightHullIsClippedToTheSceneAndSweptAlongTheLight)
{
    Matrix4x4f proj, inv;
    proj.SetPerspective(60.0F, 1.0F, 1.0F, 10.0F);
    ASSERT_TRUE(Matrix4x4f::Invert_Full(proj, inv));
    Vector3f corners[8];
    GetFrustumPoints(inv, corners);
    const Vector3f down(0, -1, 0);

    dynamic_array<Vector3f> points(kMemTempAlloc);
    // A marker that is already in the array: it shows that the function appends and does not
    // clear.
    points.push_back(Vector3f(9, 9, 9));
    CalculateFocusedLightHull(corners, down, MinMaxAABB(Vector3f(100, 100, 100), Vector3f(110, 110, 110)), points);
    ASSERT_EQ(1u, points.size()) << "a frustum outside the scene gives no hull points";

    // Cuts the frustum at depths 2 to 6. At depth 6 the view is about 3.5 to each side, wider than
    // this box, so the side planes cut as well as the depth ones.
    const MinMaxAABB scene(Vector3f(-3, -2, -6), Vector3f(3, 2, -2));
    CalculateFocusedLightHull(corners, down, scene, points);
    ASSERT_GT(points.size(), 1u);
    bool swept = false;
    // Starts at 1 to skip the marker, which lies outside the box.
    for (size_t i = 1; i < points.size(); ++i)
    {
        for (int a = 0; a < 3; ++a)
        {
            // Holds for swept points too, because the sweep stops on the surface of the box.
            EXPECT_GE(points[i][a], scene.m_Min[a] - 1e-3F);
            EXPECT_LE(points[i][a], scene.m_Max[a] + 1e-3F);
        }
        // Swept points leave the box through its top, against the light.
        swept |= std::fabs(points[i].y - scene.m_Max.y) < 1e-4F;
    }
    EXPECT_TRUE(swept);
}

TEST(Geometry, TangentFramesFollowTextureDirectionsAndIgnoreCollinearUVs)
{
    // Vertices 0-2: a triangle in the xz plane with u along x and v along z.
    // Vertices 3-5: a triangle with collinear texture coordinates only.
    const Vector3f positions[6] = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 0, 3),
                                   Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    const Vector2f uvs[6] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1),
                             Vector2f(0, 0), Vector2f(0.5F, 0.5F), Vector2f(1, 1)};
    const Vector3f up(0, 1, 0), back(0, 0, 1);
    const Vector3f normals[6] = {up, up, up, back, back, back};
    // The two triangles share no vertex, so neither can influence the frames of the other.
    const uint32_t triangles[6] = {0, 1, 2, 3, 4, 5};
    Matrix3x3f frames[6];
    CreateTangentSpaceTangents(positions, uvs, normals, frames, 6, triangles, 2);
    for (int v = 0; v < 3; ++v)
    {
        // Column 0 of a frame is the direction of u, here x, column 1 the direction of v, here z,
        // and column 2 the normal, here y.
        EXPECT_NEAR(1.0F, frames[v].Get(0, 0), 1e-6F);
        EXPECT_NEAR(1.0F, frames[v].Get(2, 1), 1e-6F);
        EXPECT_EQ(1.0F, frames[v].Get(1, 2));
    }
    // Collinear coordinates define no direction, so the expected tangent comes from the normal
    // alone: (0, 1, 0) cross (0, 0, 1) is (1, 0, 0). The second axis is then (0, 1, 0), the same
    // as up.
    const Vector3f expectedTangent = NormalizeRobust(Cross(Vector3f(0, 1, 0), back));
    for (int v = 3; v < 6; ++v)
    {
        for (int r = 0; r < 3; ++r)
        {
            EXPECT_FLOAT_EQ(expectedTangent[r], frames[v].Get(r, 0));
            EXPECT_FLOAT_EQ(up[r], frames[v].Get(r, 1));
        }
    }
    // A triangle with area in texture space but none in space adds nothing
    // (no NaN in the frames of its corners).
    const Vector3f collapsed[3] = {Vector3f(1, 1, 1), Vector3f(1, 1, 1), Vector3f(1, 1, 1)};
    // Reuses the first triangle's texture coordinates, which do span an area, with three equal
    // positions.
    CreateTangentSpaceTangents(collapsed, uvs, normals, frames, 3, triangles, 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(std::isfinite(frames[0][i]));
}
