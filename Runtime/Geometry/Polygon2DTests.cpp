// Polygon2D: editing operations and their refusal, the regular-polygon and
// outline generators, non-finite points, the nearest-point and nearest-edge
// queries (ties and the closing edge) and the stored form's round trip.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
Polygon2D::Path MakePath(std::initializer_list<Vector2f> points)
{
    // The path lives in temporary memory; that is enough because SetPath copies the points into
    // the polygon's own path.
    return Polygon2D::Path(points, kMemTempAlloc);
}

// Records the outline request and answers with one fixed triangle.
struct OutlineSprite
{
    // The starting values differ from what the outline test passes first, so a match proves that
    // the arguments arrived.
    float detail = -1.0F;
    unsigned char alpha = 0;
    bool holes = false;
    void GenerateOutline(float d, unsigned char a, bool h, Polygon2D::Paths& paths, int)
    {
        detail = d;
        alpha = a;
        holes = h;
        // The triangle is appended, not assigned, so a path left over from before would show up in
        // the path count.
        paths.push_back(MakePath({Vector2f(0.25F, 0.5F), Vector2f(1, 0), Vector2f(0, 1)}));
    }
};
}

TEST(Geometry, Polygon2DStartsAsTheSquareAndEditsItsPaths)
{
    Polygon2D polygon;
    ASSERT_EQ(1u, polygon.GetPathCount());
    const Vector2f square[4] = {Vector2f(-1, -1), Vector2f(-1, 1), Vector2f(1, 1), Vector2f(1, -1)};
    ASSERT_EQ(4u, polygon.GetPath(0).size());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(square[i], polygon.GetPath(0)[i]);

    // With no paths left, SetPath on index 0 has to create the path itself.
    polygon.SetPathCount(0);
    polygon.SetPath(0, MakePath({Vector2f(1, 2), Vector2f(3, 4), Vector2f(5, 6)}));
    ASSERT_EQ(1u, polygon.GetPathCount());
    EXPECT_EQ(Vector2f(3, 4), polygon.GetPath(0)[1]);

    // Just past the end, negative and far outside: each must log once and leave the three points
    // of path 0 alone.
    for (int bad : {1, -1, 7})
    {
        SerializeLogCapture log;
        polygon.SetPath(bad, MakePath({Vector2f(9, 9)}));
        EXPECT_EQ(1u, log.Count("Failed setting path. Index is out of bounds.")) << bad;
        EXPECT_EQ(1u, polygon.GetPathCount());
        EXPECT_EQ(3u, polygon.GetPath(0).size());
    }

    // Growing from one path to three adds empty paths behind the existing one.
    polygon.SetPathCount(3);
    EXPECT_EQ(3u, polygon.GetPathCount());
    EXPECT_TRUE(polygon.GetPath(2).empty());
    const Vector2f points[2] = {Vector2f(7, 8), Vector2f(9, 10)};
    // Going from three paths to one checks that SetPoints drops the surplus paths as well as the
    // old points of path 0.
    polygon.SetPoints(points, 2);
    ASSERT_EQ(1u, polygon.GetPathCount());
    EXPECT_EQ(2u, polygon.GetPath(0).size());

    Polygon2D copy;
    copy.CopyFrom(polygon);
    ASSERT_EQ(1u, copy.GetPathCount());
    EXPECT_EQ(Vector2f(9, 10), copy.GetPath(0)[1]);
    // Copying from a polygon without paths must empty the target, not leave its old path in place.
    Polygon2D empty;
    empty.SetPathCount(0);
    copy.CopyFrom(empty);
    EXPECT_EQ(0u, copy.GetPathCount());
}

TEST(Geometry, Polygon2DRegularPolygonsRunClockwiseFromTheTop)
{
    Polygon2D polygon;
    polygon.GenerateNSidedPolygon(4, Vector2f(1, 1), Vector2f(0, 0));
    ASSERT_EQ(1u, polygon.GetPathCount());
    const Vector2f expected[4] = {Vector2f(0, 1), Vector2f(1, 0), Vector2f(0, -1), Vector2f(-1, 0)};
    ASSERT_EQ(4u, polygon.GetPath(0).size());
    for (int i = 0; i < 4; ++i)
    {
        // The angle is a rounded float, so sine and cosine miss exact zeros slightly and the
        // corners need a tolerance.
        EXPECT_NEAR(expected[i].x, polygon.GetPath(0)[i].x, 1e-6F) << i;
        EXPECT_NEAR(expected[i].y, polygon.GetPath(0)[i].y, 1e-6F) << i;
    }
    polygon.GenerateNSidedPolygon(5, Vector2f(2, 3), Vector2f(10, 20));
    // The first point can be compared exactly: the angle is 0, so x is 10 + 0 * 2 and y is 20 + 1
    // * 3.
    EXPECT_EQ(Vector2f(10, 23), polygon.GetPath(0)[0]);
    // Each refused count follows a polygon that had points or an empty path, and must leave
    // exactly one empty path.
    for (int sides : {2, 0, -4})
    {
        polygon.GenerateNSidedPolygon(sides, Vector2f(1, 1), Vector2f(0, 0));
        ASSERT_EQ(1u, polygon.GetPathCount()) << sides;
        EXPECT_TRUE(polygon.GetPath(0).empty()) << sides;
    }
}

TEST(Geometry, Polygon2DOutlinesComeFromTheSpriteAndMoveByANonZeroOffset)
{
    OutlineSprite sprite;
    Polygon2D polygon;
    polygon.GenerateFrom(&sprite, Vector2f(0, 0), 0.5F, 7, true);
    EXPECT_EQ(0.5F, sprite.detail);
    EXPECT_EQ(7, sprite.alpha);
    EXPECT_TRUE(sprite.holes);
    ASSERT_EQ(1u, polygon.GetPathCount()) << "the square was cleared first";
    EXPECT_EQ(Vector2f(0.25F, 0.5F), polygon.GetPath(0)[0]);
    // The second run starts from the first outline: a count of 1 shows that it was cleared, and
    // (0.25, 0.5) moved by (1, -1) gives (1.25, -0.5).
    polygon.GenerateFrom(&sprite, Vector2f(1, -1), 0.5F, 7, false);
    ASSERT_EQ(1u, polygon.GetPathCount());
    EXPECT_EQ(Vector2f(1.25F, -0.5F), polygon.GetPath(0)[0]);
}

TEST(Geometry, Polygon2DConsistencyCheckZeroesNonFinitePoints)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Polygon2D polygon;
    // Covers a bad x alone, both coordinates bad, a good point that must survive, and a bad y
    // alone.
    polygon.SetPath(0, MakePath({Vector2f(nan, 2), Vector2f(inf, -inf), Vector2f(3, 4), Vector2f(5, -nan)}));
    polygon.CheckConsistency();
    const Vector2f expected[4] = {Vector2f(0, 0), Vector2f(0, 0), Vector2f(3, 4), Vector2f(0, 0)};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], polygon.GetPath(0)[i]) << i;
}

TEST(Geometry, Polygon2DNearestPointAndEdgePreferTheFirstOfEqualCandidates)
{
    Polygon2D polygon;
    polygon.SetPathCount(2);
    polygon.SetPath(0, MakePath({Vector2f(0, 0), Vector2f(4, 0), Vector2f(4, 4)}));
    polygon.SetPath(1, MakePath({Vector2f(2, 2), Vector2f(2, 2)}));
    int path = -1, point = -1, start = -1, end = -1;
    float distance = -1;
    // The squared distances from (4, 2) are 20, 4 and 4 in path 0, and 4 for both points of path
    // 1, so this checks path order as well as point order.
    ASSERT_TRUE(polygon.GetNearestPoint(Vector2f(4, 2), path, point, distance));
    EXPECT_EQ(0, path);
    EXPECT_EQ(1, point) << "(4, 0) and (4, 4) are equally near: the first wins";
    EXPECT_FLOAT_EQ(2.0F, distance);

    // Near the closing edge (4, 4) -> (0, 0): found only with the flag.
    const Vector2f nearDiagonal(1.0F, 1.5F);
    // The open edges of path 0 are 1.5 and 3 away, while the point-like edge at (2, 2) is about
    // 1.118 away. The closing edge, at about 0.354, beats them all in the next call.
    ASSERT_TRUE(polygon.GetNearestEdge(nearDiagonal, path, start, end, distance, false));
    EXPECT_EQ(1, path) << "the zero-length edge of path 1 is nearer than the open edges of path 0";
    ASSERT_TRUE(polygon.GetNearestEdge(nearDiagonal, path, start, end, distance, true));
    EXPECT_EQ(0, path);
    EXPECT_EQ(2, start);
    EXPECT_EQ(0, end);
    EXPECT_NEAR(0.5F / std::sqrt(2.0F), distance, 1e-6F);

    // One three-point path: two edges without the closing flag, three with.
    Polygon2D triangle;
    triangle.SetPath(0, MakePath({Vector2f(0, 0), Vector2f(10, 0), Vector2f(10, 10)}));
    // From (3, 4) the open edges are 4 and 7 away, so edge 0 wins; the closing edge along the
    // diagonal is only about 0.707 away and wins once it is allowed.
    ASSERT_TRUE(triangle.GetNearestEdge(Vector2f(3, 4), path, start, end, distance, false));
    EXPECT_EQ(0, start);
    ASSERT_TRUE(triangle.GetNearestEdge(Vector2f(3, 4), path, start, end, distance, true));
    EXPECT_EQ(2, start);

    Polygon2D none;
    // Going through 0 drops the starting square, so the one path added next is empty.
    none.SetPathCount(0);
    none.SetPathCount(1);
    EXPECT_FALSE(none.GetNearestPoint(Vector2f(0, 0), path, point, distance));
    // A single point offers a nearest point but no open edge.
    none.SetPath(0, MakePath({Vector2f(1, 1)}));
    EXPECT_FALSE(none.GetNearestEdge(Vector2f(0, 0), path, start, end, distance, false));
}

TEST(Geometry, Polygon2DStoredFormRoundTripsItsPaths)
{
    Polygon2D polygon;
    polygon.SetPathCount(2);
    polygon.SetPath(1, MakePath({Vector2f(1.5F, -2), Vector2f(3, 4)}));
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(polygon);
    // Path count, then per path its count and points: 4 + (4 + 32) + (4 + 16).
    EXPECT_EQ(4u + 36u + 20u, bytes.size());
    Polygon2D read;
    ReadFromBytes<false>(bytes, read);
    ASSERT_EQ(2u, read.GetPathCount());
    // Path 0 was never set, so it still holds the four corners of the starting square.
    EXPECT_EQ(4u, read.GetPath(0).size());
    ASSERT_EQ(2u, read.GetPath(1).size());
    EXPECT_EQ(Vector2f(1.5F, -2), read.GetPath(1)[0]);
}
