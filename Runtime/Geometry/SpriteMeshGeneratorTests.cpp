// Sprite outlines and meshes from generated alpha masks (single pixels,
// rings, discs, noise): refusals of bad sizes, extrusion, hole orientation
// and acceptance, automatic detail, simplification limits in both modes,
// collinear clean-up, and the triangulated mesh checked by sampling against
// the mask it came from.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>
#include "Runtime/Geometry/SpriteMeshGenerator.h"

namespace
{
typedef SpriteMeshGenerator::path Path;

// Only alpha tells the pixels apart: every colour is white, and alpha is 255 where the callback
// returns true and 0 elsewhere. Rows follow one another from y = 0, so pixel (x, y) sits at y *
// width + x.
std::vector<ColorRGBA32> MakeImage(int width, int height, const std::function<bool(int, int)>& solid)
{
    std::vector<ColorRGBA32> pixels(size_t(width) * height, ColorRGBA32(255, 255, 255, 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (solid(x, y))
                pixels[size_t(y) * width + x].a = 255;
    return pixels;
}

// Both squares are half open and use the same range for x and y, so they lie on the image
// diagonal. Ring(x, y, 2, 14, 5, 11) is a 12 x 12 square with a 6 x 6 hole, a band 3 pixels wide.
bool Ring(int x, int y, int outer0, int outer1, int inner0, int inner1)
{
    const bool inOuter = x >= outer0 && x < outer1 && y >= outer0 && y < outer1;
    const bool inInner = x >= inner0 && x < inner1 && y >= inner0 && y < inner1;
    return inOuter && !inInner;
}

// Shoelace sum: positive when the vertices run counter-clockwise with y pointing up, negative when
// clockwise. The unit square (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0, and half of that is 1.
float SignedArea(const std::vector<SpriteMeshGenerator::vertex>& v)
{
    float area = 0;
    for (size_t i = 0; i < v.size(); ++i)
    {
        const Vector2f& a = v[i].p;
        // The modulo joins the last vertex back to the first; without that closing edge the sum
        // would depend on where the path starts.
        const Vector2f& b = v[(i + 1) % v.size()].p;
        area += a.x * b.y - b.x * a.y;
    }
    return area * 0.5F;
}

// Builds a path by hand, without tracing a mask. The point list and its unoptimized counterpart
// start out equal, so a test does not depend on which of the two the tested method reads.
Path MakeSpritePath(std::initializer_list<Vector2f> points, char sign = '+')
{
    Path p;
    for (const Vector2f& point : points)
        p.m_Path.push_back(SpriteMeshGenerator::vertex(point));
    p.m_Unoptimized = p.m_Path;
    p.m_Sign = sign;
    p.SetSizeUnOptimized(100, 100);
    return p;
}

// The pixel count comes from the vector itself, so w and h must match the image that MakeImage
// produced. The defaults extrude by one pixel, push outlines by 1 and use mode 1.
bool TraceSprite(SpriteMeshGenerator& g, const std::vector<ColorRGBA32>& pixels, int w, int h, float tolerance, bool holes,
               int extrude = 1, float offset = 1.0F, int mode = 1)
{
    return g.MakeShape(pixels.data(), pixels.size(), w, h, tolerance, 0, holes, extrude, offset, mode);
}
}

TEST(Geometry, SpriteMasksRefuseBadSizesBeforeReadingPixels)
{
    const std::vector<ColorRGBA32> pixels = MakeImage(4, 4, [](int, int) { return true; });
    // Each row defeats a different shortcut. -4 x -4 multiplies to the correct count of 16, so
    // only a sign check catches it; 65536 x 65536 is 2^32, which wraps to 0 in 32 bits and would
    // then seem to fit. 5 x 4 needs 20 pixels, and 4 x 4 with 15 is one short.
    const struct
    {
        int width, height;
        size_t count;
    } bad[] = {{0, 4, 16}, {4, 0, 16}, {-4, -4, 16}, {5, 4, 16}, {4, 4, 15}, {65536, 65536, 16}};
    for (const auto& b : bad)
    {
        SpriteMeshGenerator g;
        EXPECT_FALSE(g.MakeShape(pixels.data(), b.count, b.width, b.height, 0.0F, 0, true, 1, 1.0F, 1)) << b.width << "x" << b.height;
        EXPECT_TRUE(g.GetPaths().empty());
    }
    // Size and count agree here, so the null pointer alone has to cause the refusal.
    SpriteMeshGenerator g;
    EXPECT_FALSE(g.MakeShape(nullptr, 16, 4, 4, 0.0F, 0, true, 1, 1.0F, 1));
}

TEST(Geometry, SpriteTransparentImageGivesNoPathAndLeavesTheMeshUntouched)
{
    const std::vector<ColorRGBA32> pixels = MakeImage(8, 8, [](int, int) { return false; });
    SpriteMeshGenerator g;
    // An empty result is not an error: tracing succeeds and simply finds no outline.
    ASSERT_TRUE(TraceSprite(g, pixels, 8, 8, 0.0F, true));
    EXPECT_TRUE(g.GetPaths().empty());
    // The odd starting values act as markers: a refused call that still wrote to its output would
    // change them.
    Rectf rect(1, 2, 3, 4);
    EXPECT_FALSE(g.FindBounds(rect));
    EXPECT_EQ(1.0F, rect.x);
    // One vertex and two indices can't come from a real mesh, so unchanged sizes prove that
    // nothing was cleared or appended. Too many vertices, by contrast, empties both arrays.
    dynamic_array<Vector2f> vertices(1, Vector2f(7, 7), kMemTempAlloc);
    dynamic_array<uint16_t> indices(2, uint16_t(9), kMemTempAlloc);
    EXPECT_FALSE(g.Decompose(vertices, indices, true));
    EXPECT_EQ(1u, vertices.size());
    EXPECT_EQ(2u, indices.size());
}

TEST(Geometry, SpriteSinglePixelExtrudesToAPlusOrIsDropped)
{
    const std::vector<ColorRGBA32> pixels = MakeImage(5, 5, [](int x, int y) { return x == 2 && y == 2; });
    const SpriteMeshGenerator::mask plus(pixels.data(), 5, 5, 0, 1);
    // The mask stores lattice corners and not pixels, so five pixels in a row need six columns, 0
    // to 5.
    EXPECT_EQ(6, plus.width());
    // Pixel (x, y) is solid when its four corners are set; corners alone
    // cannot tell, so check the lattice of the plus's five pixels.
    const struct
    {
        // Extruding pixel (2, 2) by one adds its four direct neighbours. Pixel (2, 1), for
        // example, sets corners (2, 1), (3, 1), (2, 2) and (3, 2). Corners such as (1, 1) would be
        // set only if diagonal neighbours were added too.
        int x, y;
        bool set;
    } corners[] = {{2, 1, true}, {3, 1, true}, {1, 2, true}, {4, 2, true}, {1, 3, true}, {4, 3, true}, {2, 4, true}, {3, 4, true}, {2, 2, true}, {3, 3, true},
                   {1, 1, false}, {4, 1, false}, {1, 4, false}, {4, 4, false}, {0, 0, false}, {5, 5, false}};
    for (const auto& c : corners)
        EXPECT_EQ(c.set, plus.tst(c.x, c.y)) << c.x << ", " << c.y;
    // Coordinates just outside the lattice, on either side, read as unset.
    EXPECT_FALSE(plus.tst(-1, 2));
    EXPECT_FALSE(plus.tst(6, 2));

    SpriteMeshGenerator extruded;
    ASSERT_TRUE(TraceSprite(extruded, pixels, 5, 5, 0.0F, true, 1));
    ASSERT_EQ(1u, extruded.GetPaths().size());
    EXPECT_EQ('+', extruded.GetPaths()[0].m_Sign);
    EXPECT_GE(extruded.GetPaths()[0].m_Area, 4.0F);

    // With no extrusion the same pixel keeps its area of 1, while the plus above covers five
    // pixels and passes the limit.
    SpriteMeshGenerator alone;
    ASSERT_TRUE(TraceSprite(alone, pixels, 5, 5, 0.0F, true, 0));
    EXPECT_TRUE(alone.GetPaths().empty()) << "an area of 1 is below the 4 an outline needs";
}

TEST(Geometry, SpriteRingOutlinesRunCounterClockwiseAroundClockwiseHoles)
{
    // The outline offset pushes outlines away from the solid pixels, so
    // holes shrink: this one stays 2 x 2 lattice steps.
    const std::vector<ColorRGBA32> pixels = MakeImage(16, 16, [](int x, int y) { return Ring(x, y, 2, 14, 5, 11); });
    // Both modes must agree on the number of paths and on their direction.
    for (int mode : {1, 0})
    {
        SpriteMeshGenerator g;
        ASSERT_TRUE(TraceSprite(g, pixels, 16, 16, 0.0F, true, 0, 1.0F, mode));
        ASSERT_EQ(2u, g.GetPaths().size()) << mode;
        int outer = 0, holes = 0;
        for (const Path& p : g.GetPaths())
        {
            if (p.m_Sign == '+')
            {
                ++outer;
                EXPECT_GT(SignedArea(p.m_Path), 0.0F);
            }
            else
            {
                ++holes;
                EXPECT_LT(SignedArea(p.m_Path), 0.0F);
            }
            // The stored area is a magnitude, positive for holes as well; only the sign character
            // and the vertex order tell a hole from an outline.
            EXPECT_GT(p.m_Area, 0.0F);
        }
        EXPECT_EQ(1, outer);
        EXPECT_EQ(1, holes);
    }
    // With holes turned off the inner boundary is left out and the outline alone remains.
    SpriteMeshGenerator noHoles;
    ASSERT_TRUE(TraceSprite(noHoles, pixels, 16, 16, 0.0F, false, 0));
    ASSERT_EQ(1u, noHoles.GetPaths().size());
    EXPECT_EQ('+', noHoles.GetPaths()[0].m_Sign);
    Rectf bounds;
    ASSERT_TRUE(noHoles.FindBounds(bounds));
    EXPECT_GE(bounds.x, 0.0F);
    EXPECT_LE(bounds.x + bounds.width, 16.0F);
    // The solid square is 12 pixels wide and its hole 6, so a width above 10 shows that the bounds
    // follow the outer edge.
    EXPECT_GT(bounds.width, 10.0F);
}

TEST(Geometry, SpriteAutomaticDetailDropsHolesUnderAQuarterOfTheImage)
{
    // The image has 256 pixels, a quarter of which is 64. The first hole covers 4 x 4 = 16 pixels
    // and is dropped; the second covers 10 x 10 = 100 and stays.
    const struct
    {
        int inner0, inner1;
        size_t paths;
    } cases[] = {{6, 10, 1}, {3, 13, 2}};
    for (const auto& c : cases)
    {
        const std::vector<ColorRGBA32> pixels = MakeImage(16, 16, [&](int x, int y) { return Ring(x, y, 1, 15, c.inner0, c.inner1); });
        SpriteMeshGenerator g;
        // A negative tolerance asks for automatic detail.
        ASSERT_TRUE(TraceSprite(g, pixels, 16, 16, -1.0F, true, 0));
        EXPECT_EQ(c.paths, g.GetPaths().size()) << c.inner0;
    }
    // The detail: 1 - k * area / n, clamped, with k = 1 / 2457.6.
    std::vector<Path> paths = {MakeSpritePath({Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1), Vector2f(0, 0.5F),
                                         Vector2f(0, 0.25F), Vector2f(0, 0.1F), Vector2f(0, 0.05F), Vector2f(0, 0.01F), Vector2f(0, 0.001F)})};
    // The expected values put n at 8 for this ten-vertex path: 1 - 8 / 8 = 0 here and 1 - 4 / 8 =
    // 0.5 on the next line.
    EXPECT_NEAR(0.0F, SpriteMeshGenerator::evaluateLOD(paths, 2457.6F * 8), 1e-5F);
    EXPECT_NEAR(0.5F, SpriteMeshGenerator::evaluateLOD(paths, 2457.6F * 4), 1e-5F);
    // Adding a three-vertex hole raises n to 10, so five units of area give 1 - 5 / 10 = 0.5. The
    // negative area below would give slightly more than 1 and shows the upper clamp.
    paths.push_back(MakeSpritePath({Vector2f(0, 0), Vector2f(1, 1), Vector2f(1, 0)}, '-'));
    EXPECT_NEAR(1.0F - 2457.6F * 5 / 2457.6F / 10, SpriteMeshGenerator::evaluateLOD(paths, 2457.6F * 5), 1e-5F);
    EXPECT_EQ(1.0F, SpriteMeshGenerator::evaluateLOD(paths, -100.0F));
}

TEST(Geometry, SpriteSimplificationKeepsShortPathsAndNeverGoesBelowFourVertices)
{
    Path square = MakeSpritePath({Vector2f(0, 0), Vector2f(10, 0), Vector2f(10, 10), Vector2f(0, 10)});
    for (int mode : {1, 0})
    {
        // The second mode reuses the square left by the first, which works because four vertices
        // are already the minimum.
        square.simplify(1.0F, mode);
        EXPECT_EQ(4u, square.m_Path.size()) << mode;
    }
    const std::vector<ColorRGBA32> disc = MakeImage(100, 100, [](int x, int y) { return (x - 50) * (x - 50) + (y - 50) * (y - 50) < 40 * 40; });
    for (int mode : {1, 0})
    {
        // The two generators differ only in tolerance, 0 against 1, so any difference in vertex
        // count comes from simplification.
        SpriteMeshGenerator full, coarse;
        ASSERT_TRUE(TraceSprite(full, disc, 100, 100, 0.0F, true, 1, 1.0F, mode));
        ASSERT_TRUE(TraceSprite(coarse, disc, 100, 100, 1.0F, true, 1, 1.0F, mode));
        ASSERT_EQ(1u, full.GetPaths().size());
        ASSERT_EQ(1u, coarse.GetPaths().size());
        EXPECT_GE(coarse.GetPaths()[0].m_Path.size(), 4u) << mode;
        EXPECT_LT(coarse.GetPaths()[0].m_Path.size(), full.GetPaths()[0].m_Path.size()) << mode;
        // The coarse outline still encloses most of the disc, and rounding
        // left whole pixel coordinates.
        EXPECT_GT(SignedArea(coarse.GetPaths()[0].m_Path), 0.5F * 3.14159F * 40 * 40) << mode;
        for (const auto& v : coarse.GetPaths()[0].m_Path)
            EXPECT_EQ(std::floor(v.p.x), v.p.x);
    }
}

TEST(Geometry, SpriteOptimizedPathsDropNearlyCollinearVertices)
{
    SpriteMeshGenerator g;
    // (1, 0) lies on the edge from (0, 0) to (2, 0), which crosses the end of the list, so the
    // clean-up has to wrap around. (1, 2.00001) is only 0.00001 off its edge and must go too.
    g.GetPaths().push_back(MakeSpritePath({Vector2f(1, 0), Vector2f(2, 0), Vector2f(2, 2), Vector2f(1, 2.00001F), Vector2f(0, 2),
                                     Vector2f(0, 0)}));
    g.GetPaths().push_back(MakeSpritePath({Vector2f(0, 0), Vector2f(1, 1)}));
    const Path cleaned = g.GetOptimizedPath(0);
    ASSERT_EQ(4u, cleaned.m_Path.size());
    // Dropping the first vertex makes (2, 0) the new start; the survivors keep their order.
    const Vector2f expected[4] = {Vector2f(2, 0), Vector2f(2, 2), Vector2f(0, 2), Vector2f(0, 0)};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], cleaned.m_Path[i].p) << i;
    EXPECT_EQ(2u, g.GetOptimizedPath(1).m_Path.size()) << "fewer than three vertices stay";
}

TEST(Geometry, SpriteDecomposeMergesCornersCloserThanEpsilon)
{
    SpriteMeshGenerator g;
    g.GetPaths().push_back(MakeSpritePath({Vector2f(0, 0), Vector2f(4, 0), Vector2f(4, 4), Vector2f(0, 4)}));
    // The left side of this square is about 0.000005 away from the right side of the first. Two
    // pairs of corners merge, so 8 vertices become 6, while each square still gives two triangles,
    // 12 indices in all.
    g.GetPaths().push_back(MakeSpritePath({Vector2f(4.000005F, 0), Vector2f(8, 0), Vector2f(8, 4), Vector2f(4.000005F, 4)}));
    dynamic_array<Vector2f> vertices(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    ASSERT_TRUE(g.Decompose(vertices, indices, false));
    EXPECT_EQ(6u, vertices.size());
    EXPECT_EQ(12u, indices.size());
    // The last argument asks for whole coordinates, so 4.000005 may not survive in the output.
    ASSERT_TRUE(g.Decompose(vertices, indices, true));
    for (const Vector2f& v : vertices)
        EXPECT_EQ(std::floor(v.x), v.x);
}

TEST(Geometry, SpriteMeshCoversTheMaskItCameFrom)
{
    // Two blobs, one with a hole, and a diagonal touch between pixels.
    const int w = 40, h = 30;
    // The blob is a disc of radius 10 around (12, 14) with a hole of radius 4. The box covers 10 x
    // 20 pixels, and the last two pixels touch only at a corner.
    auto solid = [](int x, int y) {
        const bool blob = (x - 12) * (x - 12) + (y - 14) * (y - 14) < 100 && !((x - 12) * (x - 12) + (y - 14) * (y - 14) < 16);
        const bool box = x >= 26 && x < 36 && y >= 4 && y < 24;
        return blob || box || (x == 24 && y == 26) || (x == 25 && y == 27);
    };
    const std::vector<ColorRGBA32> pixels = MakeImage(w, h, solid);
    SpriteMeshGenerator g;
    ASSERT_TRUE(TraceSprite(g, pixels, w, h, 0.0F, true, 0, 0.0F));
    dynamic_array<Vector2f> vertices(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    ASSERT_TRUE(g.Decompose(vertices, indices, true));
    ASSERT_FALSE(indices.empty());
    ASSERT_EQ(0u, indices.size() % 3);
    // An index past the vertices would make the sampling below read out of bounds, so this
    // assertion stops the test first.
    for (uint16_t i : indices)
        ASSERT_LT(i, vertices.size());
    // The three cross products tell on which side of each edge the point lies. Equal signs mean
    // inside, whichever way the triangle winds, and zero counts as inside so that points on shared
    // edges are not missed.
    auto covered = [&](float px, float py) {
        for (size_t t = 0; t < indices.size(); t += 3)
        {
            const Vector2f& a = vertices[indices[t]];
            const Vector2f& b = vertices[indices[t + 1]];
            const Vector2f& c = vertices[indices[t + 2]];
            const float d1 = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
            const float d2 = (c.x - b.x) * (py - b.y) - (c.y - b.y) * (px - b.x);
            const float d3 = (a.x - c.x) * (py - c.y) - (a.y - c.y) * (px - c.x);
            if ((d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0))
                return true;
        }
        return false;
    };
    // Unsimplified and not pushed out: every solid pixel's centre of the
    // large shapes is covered, and the centre of the hole is not.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The limit on y leaves out the two diagonal pixels at rows 26 and 27: even together
            // their area of 2 is below the 4 an outline needs.
            if (solid(x, y) && y < 25)
            {
                EXPECT_TRUE(covered(x + 0.5F, y + 0.5F)) << x << ", " << y;
            }
        }
    EXPECT_FALSE(covered(12.5F, 14.5F));
    for (const Vector2f& v : vertices)
    {
        EXPECT_GE(v.x, 0.0F);
        EXPECT_LE(v.x, float(w));
        EXPECT_GE(v.y, 0.0F);
        EXPECT_LE(v.y, float(h));
    }
}

TEST(Geometry, SpriteDecomposeRefusesMoreVerticesThanSixteenBitIndicesReach)
{
    SpriteMeshGenerator g;
    // 16,400 separate squares: 65,600 vertices.
    for (int i = 0; i < 16400; ++i)
    {
        // Unit squares every 3 units leave gaps of 2, so no corners merge and the vertex count
        // stays at four per square. Sixteen-bit indices reach only 65,536 vertices.
        const float x = float(i % 128) * 3, y = float(i / 128) * 3;
        g.GetPaths().push_back(MakeSpritePath({Vector2f(x, y), Vector2f(x + 1, y), Vector2f(x + 1, y + 1), Vector2f(x, y + 1)}));
    }
    // The arrays start non-empty to show that this failure clears them, so no caller can use a
    // partial mesh.
    dynamic_array<Vector2f> vertices(1, Vector2f(1, 1), kMemTempAlloc);
    dynamic_array<uint16_t> indices(3, uint16_t(0), kMemTempAlloc);
    EXPECT_FALSE(g.Decompose(vertices, indices, false));
    EXPECT_TRUE(vertices.empty());
    EXPECT_TRUE(indices.empty());
}
