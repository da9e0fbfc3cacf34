// The drawing toolbox: the immediate-mode matrix stack's limits and the
// camera-facing strips of lines and trails (widths, colours and gradient
// entries, degenerate directions, too few points).
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/BaseClassesTestSupport.h"
#include "Runtime/Graphics/LineBuilder.h"
#include "Runtime/Graphics/MatrixStack.h"

TEST(MatrixStack, PushesUpToSixteenAndPopsDownToOne)
{
    MatrixStack stack;
    Matrix4x4f scaled;
    scaled.SetScale(Vector3f(2, 2, 2));
    {
        ConsoleCapture console;
        for (int i = 0; i < 15; ++i)
            stack.Push();
        EXPECT_EQ(stack.GetDepth(), 16);
        EXPECT_EQ(console.Text(), "");
        stack.Push();
        EXPECT_TRUE(console.Contains("Matrix stack full depth reached"));
        EXPECT_EQ(stack.GetDepth(), 16);
    }
    stack.Reset();
    {
        ConsoleCapture console;
        stack.Pop();
        EXPECT_TRUE(console.Contains("Matrix stack empty"));
        EXPECT_EQ(stack.GetDepth(), 1);
    }
    // Push(matrix) then Pop gives the pushed matrix back as the current one.
    stack.Push(scaled);
    stack.SetCurrentIdentity();
    stack.Pop();
    EXPECT_EQ(stack.GetMatrix().Get(0, 0), 2.0f);
    stack.MultMatrix(scaled);
    EXPECT_EQ(stack.GetMatrix().Get(1, 1), 4.0f);
}

namespace
{
    // A line along +x at depth 10 seen from the origin looking down +z.
    std::vector<LineVertex> BuildLine(LineParameters& p, const std::vector<Vector3f>& points)
    {
        std::vector<LineVertex> vertices(points.size() * 2);
        p.outVertices = vertices.data();
        Build3DLine(p, points.data(), int(points.size()));
        return vertices;
    }
}

TEST(Build3DLine, StripsFaceTheViewerWithInterpolatedWidthAndColour)
{
    LineParameters p;
    p.startWidth = 2.0f;
    p.endWidth = 4.0f;
    p.startColor = ColorRGBA32(0, 0, 0, 255);
    p.endColor = ColorRGBA32(255, 255, 255, 255);
    MinMaxAABB bounds;
    p.outAABB = &bounds;
    const std::vector<LineVertex> v = BuildLine(p, { Vector3f(0, 0, 10), Vector3f(5, 0, 10), Vector3f(10, 0, 10) });
    // Side vectors are perpendicular to the line in the view plane.
    EXPECT_FLOAT_EQ(std::fabs(v[0].position.y - v[1].position.y), 2.0f);
    EXPECT_FLOAT_EQ(std::fabs(v[2].position.y - v[3].position.y), 3.0f);
    EXPECT_FLOAT_EQ(std::fabs(v[4].position.y - v[5].position.y), 4.0f);
    EXPECT_EQ(v[0].position.x, 0.0f);
    EXPECT_EQ(v[0].uv, Vector2f(0, 1));
    EXPECT_EQ(v[5].uv, Vector2f(1, 0));
    EXPECT_EQ(v[2].color, ColorRGBA32(128, 128, 128, 255));
    EXPECT_EQ(v[4].color, ColorRGBA32(255, 255, 255, 255));
    EXPECT_EQ(bounds.GetMin(), Vector3f(0, 0, 10));
    EXPECT_EQ(bounds.GetMax(), Vector3f(10, 0, 10));
}

TEST(Build3DLine, GradientEntriesBlendByPosition)
{
    LineParameters p;
    p.useGradient = true;
    const ColorRGBA32 entries[5] = { ColorRGBA32(0, 0, 0, 0), ColorRGBA32(100, 100, 100, 100), ColorRGBA32(200, 0, 200, 0),
                                     ColorRGBA32(0, 200, 0, 200), ColorRGBA32(255, 255, 255, 255) };
    for (int i = 0; i < 5; ++i)
        p.gradient[i] = entries[i];
    const std::vector<LineVertex> v = BuildLine(p, { Vector3f(0, 0, 5), Vector3f(1, 0, 5), Vector3f(2, 0, 5), Vector3f(3, 0, 5), Vector3f(4, 0, 5) });
    struct Case { int point; ColorRGBA32 color; };
    // Positions land a hair below their entry (t = 0.25 gives k = 65535):
    // fraction 255 of the way from the entry before, truncated.
    const Case cases[] = { { 0, ColorRGBA32(0, 0, 0, 0) }, { 1, ColorRGBA32(99, 99, 99, 99) }, { 2, ColorRGBA32(199, 0, 199, 0) },
                           { 4, ColorRGBA32(254, 254, 254, 254) } };
    for (const Case& c : cases)
        EXPECT_EQ(v[size_t(2 * c.point)].color, c.color) << "point " << c.point;
}

TEST(Build3DLine, ADirectionAlongTheViewRayGivesZeroWidth)
{
    LineParameters p;
    const std::vector<LineVertex> v = BuildLine(p, { Vector3f(0, 0, 5), Vector3f(0, 0, 10) });
    EXPECT_EQ(v[0].position, v[1].position);
    EXPECT_EQ(v[2].position, v[3].position);
}

TEST(Build3DLine, FewerThanTwoPointsWriteNothing)
{
    LineParameters p;
    LineVertex sentinel[2];
    sentinel[0].position = Vector3f(7, 7, 7);
    p.outVertices = sentinel;
    MinMaxAABB bounds;
    p.outAABB = &bounds;
    const Vector3f one(1, 2, 3);
    ConsoleCapture console;
    Build3DLine(p, &one, 1);
    Build3DLine(p, nullptr, 0);
    EXPECT_EQ(sentinel[0].position, Vector3f(7, 7, 7));
    EXPECT_FALSE(bounds.IsValid());
}
