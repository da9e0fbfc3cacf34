// Sprite outlines and tight meshes over textures made in code: the pixel
// rectangle of a sprite (fractional edges, the one pixel of rounding at the
// far edges, and the rectangles that must never size a buffer), the tight
// mesh of a shape's alpha and the outline paths around the pivot, given
// polygon outlines, unreadable pixels, outlines rebuilt from a mesh, and
// polygon outlines of a size.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Sprites/SpriteTestSupport.h"
#include "Runtime/Graphics/Sprites/SpriteOutline.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // Fixture with textures whose opaque box has a known place and size, so expected outlines and
    // meshes can be worked out by hand from the box, the pivot and the pixels per unit. Sprites
    // come from the base fixture, which destroys them before the texture fixture's own TearDown
    // runs.
    class SpriteOutlineTest : public SpriteTestBase
    {
    protected:
        // A readable texture, transparent but for an opaque box of pixels
        // [bx0, bx1) x [by0, by1).
        Texture2D* MakeShape(int width, int height, int bx0, int by0, int bx1, int by1)
        {
            Texture2D* texture = Make();
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // can't be used in a function that returns a pointer.
            EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1));
            // Pixel (x, y) is at y * width + x. An empty box such as (0, 0, 0, 0) skips the loop
            // below and leaves the texture fully transparent.
            std::vector<ColorRGBA32> pixels(size_t(width) * size_t(height), ColorRGBA32(0, 0, 0, 0));
            for (int y = by0; y < by1; ++y)
                for (int x = bx0; x < bx1; ++x)
                    pixels[size_t(y) * size_t(width) + size_t(x)] = ColorRGBA32(255, 255, 255, 255);
            texture->SetPixels32(0, pixels.data(), int64_t(pixels.size()));
            return texture;
        }
    };

    // Checks the points of all paths against the box grown by slack on each side. With no paths it
    // passes without checking anything, so callers assert the path count first.
    void ExpectInsideBox(const Polygon2D::Paths& paths, float x0, float y0, float x1, float y1, float slack)
    {
        for (const Polygon2D::Path& path : paths)
            for (const Vector2f& p : path)
            {
                EXPECT_GE(p.x, x0 - slack);
                EXPECT_LE(p.x, x1 + slack);
                EXPECT_GE(p.y, y0 - slack);
                EXPECT_LE(p.y, y1 + slack);
            }
    }
}

TEST(SpriteMeshRectPixelBounds, TheCoveringPixelsAreClampedOrTheRectangleIsUnusable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { const char* what; Rectf rect; bool unusable; int x0, y0, x1, y1; };
    // Near edges round down and far edges round up: x 10.5 with width 20 ends at 30.5, so it
    // covers 10 to 31. A far edge may land one pixel past the 32-pixel texture and is clamped
    // (32.5 gives 33, then 32), but 33.5 gives 34 and is refused. 32.25 to 32.75 becomes 32 to 33,
    // and clamping leaves 32 to 32, which has no area. 3e9 is more than a 32-bit int can hold.
    const Case cases[] = {
        { "whole pixels", Rectf(2, 3, 10, 20), false, 2, 3, 12, 23 },
        { "a fractional left edge widens to the pixel", Rectf(10.5f, 0, 20, 20), false, 10, 0, 31, 20 },
        { "one pixel of rounding past the right edge", Rectf(0, 0, 32.5f, 8), false, 0, 0, 32, 8 },
        { "one pixel past the top", Rectf(0, 0.5f, 8, 32), false, 0, 0, 8, 32 },
        { "two pixels past the right edge", Rectf(0, 0, 33.5f, 8), true, 0, 0, 0, 0 },
        { "a negative corner", Rectf(-0.5f, 0, 8, 8), true, 0, 0, 0, 0 },
        // Rectangles whose pixel buffer would have no area or a wrapping size.
        { "no width", Rectf(4, 4, 0, 8), true, 0, 0, 0, 0 },
        { "a negative width", Rectf(20, 4, -10, 8), true, 0, 0, 0, 0 },
        { "a negative height", Rectf(4, 20, 8, -30), true, 0, 0, 0, 0 },
        { "clamped to nothing at the far edge", Rectf(32.25f, 0, 0.5f, 8), true, 0, 0, 0, 0 },
        { "not finite", Rectf(nan, 0, 8, 8), true, 0, 0, 0, 0 },
        { "beyond any texture", Rectf(0, 0, 3e9f, 8), true, 0, 0, 0, 0 },
    };
    for (const Case& c : cases)
    {
        // No expected corner is -1, so an output that was not written shows up in the comparisons.
        int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
        // The function returns true for a rectangle that can't be used, and the corners mean
        // something just when it returns false.
        EXPECT_EQ(GetSpriteMeshRectPixelBounds(32, 32, c.rect, x0, y0, x1, y1), c.unusable) << c.what;
        if (!c.unusable)
        {
            EXPECT_EQ(x0, c.x0) << c.what;
            EXPECT_EQ(y0, c.y0) << c.what;
            EXPECT_EQ(x1, c.x1) << c.what;
            EXPECT_EQ(y1, c.y1) << c.what;
        }
    }
}

TEST_F(SpriteOutlineTest, TheUVTransformPlacesThePivotInThePixelRectangle)
{
    // Rect (10.5, 0, 20, 20) covers pixels 10..30 (W = 21); a centred pivot
    // sits at x = 10.5 + 0 - 0.5 = 10.0 of them.
    Texture2D* texture = MakeShape(64, 32, 12, 2, 28, 18);
    Vector4f uvTransform(0, 0, 0, 0);
    Rectf bounds;
    GenerateSpriteOutline(PPtr<Texture2D>(texture->GetInstanceID()), 100, Rectf(10.5f, 0, 20, 20), Vector2f(0, 0), 0.5f, 0, true, 0, 1, false,
                          nullptr, nullptr, nullptr, &bounds, &uvTransform);
    // A position times 100 plus the offset is a texture pixel. The x offset of 20.5 is the left
    // edge 10.5 plus half the width of 20, so widening to 21 whole pixels doesn't move the pivot
    // within the texture.
    EXPECT_EQ(uvTransform, Vector4f(100, 10.0f + 10.5f, 100, 10.0f + 0.0f));
}

TEST_F(SpriteOutlineTest, ATightSpriteFollowsItsShapeAndAQuadRequestStaysARectangle)
{
    // 40 x 40 with an opaque box of 20 x 12 pixels at (8, 10).
    Texture2D* texture = MakeShape(40, 40, 8, 10, 28, 22);
    Sprite& tight = MakeSprite();
    tight.Initialize(texture, Rectf(0, 0, 40, 40), Vector2f(0.5f, 0.5f), 10, 0, kSpriteMeshTypeTight, Vector4f(0, 0, 0, 0), 0.5f);
    EXPECT_TRUE(tight.CanAccessFromScript());
    const SpriteRenderData& rd = tight.GetRenderDataForPlayMode();
    const SharedSpriteRenderData& mesh = rd.GetSharedData();
    // An empty mesh would pass the multiple-of-three check below, so the test stops here.
    ASSERT_FALSE(mesh.indices.empty());
    EXPECT_EQ(mesh.indices.size() % 3, 0u);
    // Around the box (pixels 8..28 by 10..22, pivot at 20, 20; 10 pixels per
    // unit), pushed out by at most the one-pixel extrude and the one-pixel
    // outline offset.
    for (const SpriteVertex& v : mesh.vertices)
    {
        // 0.21 is the two pixels of push, 0.2 units at 10 pixels per unit, plus 0.01 for rounding.
        EXPECT_GE(v.position.x, -1.2f - 0.21f);
        EXPECT_LE(v.position.x, 0.8f + 0.21f);
        EXPECT_GE(v.position.y, -1.0f - 0.21f);
        EXPECT_LE(v.position.y, 0.2f + 0.21f);
    }
    // The covered part of the texture is the shape's, not the whole rectangle.
    EXPECT_LT(rd.textureRect.width, 40.0f);
    EXPECT_LT(rd.textureRect.height, 40.0f);
    // The box starts at pixel 8, less the same two pixels.
    EXPECT_GE(rd.textureRect.x, 6.0f);
    // The offset counts from the sprite rectangle's corner. That rectangle starts at (0, 0), so
    // the two are equal here.
    EXPECT_EQ(rd.textureRectOffset, Vector2f(rd.textureRect.x, rd.textureRect.y));
    // Cutting the texture rectangle down to the shape leaves the pivot at pixel (20, 20).
    EXPECT_EQ(rd.uvTransform, Vector4f(10, 20, 10, 20));

    struct Case { const char* what; Rectf rect; bool readable; };
    // One side of 31 pixels is enough to fall back to the rectangle. The last case repeats the 40
    // by 40 rectangle that was traced above, so readability alone makes the difference.
    const Case quads[] = {
        { "31 wide", Rectf(0, 0, 31, 40), true },
        { "31 high", Rectf(0, 0, 40, 31), true },
        { "pixels on the device only", Rectf(0, 0, 40, 40), false },
    };
    for (const Case& c : quads)
    {
        // The cases share one texture, so the flag has to be set before each Initialize builds its
        // mesh.
        texture->SetIsReadable(c.readable);
        Sprite& quad = MakeSprite();
        quad.Initialize(texture, c.rect, Vector2f(0.5f, 0.5f), 10, 0, kSpriteMeshTypeTight, Vector4f(0, 0, 0, 0), 0.5f);
        EXPECT_EQ(quad.GetRenderDataForPlayMode().GetSharedData().vertices.size(), 4u) << c.what;
        EXPECT_TRUE(quad.CanAccessFromScript()) << c.what << ": still flagged tight";
    }
    texture->SetIsReadable(true);
}

TEST_F(SpriteOutlineTest, OutlinesAreTracedAroundThePivotInWorldUnits)
{
    Texture2D* texture = MakeShape(40, 40, 8, 10, 28, 22);
    Sprite& sprite = MakeSprite();
    // The sprite's own mesh is the full rectangle, yet GenerateOutline has to follow the texture's
    // alpha.
    sprite.Initialize(texture, Rectf(0, 0, 40, 40), Vector2f(0.5f, 0.5f), 10, 0, kSpriteMeshTypeFullRect, Vector4f(0, 0, 0, 0));
    for (int extrude : { 0, 3 })
    {
        Polygon2D::Paths outlines(kMemTempAlloc);
        sprite.GenerateOutline(0.5f, 0, true, outlines, extrude);
        ASSERT_EQ(outlines.size(), 1u) << "one box, one path";
        EXPECT_GE(outlines[0].size(), 4u);
        // Pixels 8..28 by 10..22 around the pivot (20, 20), pushed out by the
        // extrude (0 counts as 1) and the one-pixel outline offset, at 10
        // pixels per unit.
        const float push = float((extrude == 0 ? 1 : extrude) + 1) * 0.1f + 0.01f;
        // Extrude 0 gives two pixels of push, 0.21 with the rounding margin; extrude 3 gives four
        // pixels, 0.41.
        ExpectInsideBox(outlines, -1.2f, -1.0f, 0.8f, 0.2f, push);
    }

    // The 2D physics outline of the same sprite, moved by its offset.
    Polygon2D polygon;
    // The offset of 5 units moves the x range from -1.2..0.8 to 3.8..5.8 and leaves y alone.
    polygon.GenerateFrom(&sprite, Vector2f(5, 0), 0.5f, 0, true);
    ASSERT_EQ(polygon.GetPathCount(), 1u);
    ExpectInsideBox(polygon.GetPaths(), 3.8f, -1.0f, 5.8f, 0.2f, 0.21f);
}

TEST_F(SpriteOutlineTest, UnreadablePixelsAndUnusableRectanglesWriteNothing)
{
    Texture2D* texture = MakeShape(40, 40, 8, 10, 28, 22);
    const PPtr<Texture2D> reference(texture->GetInstanceID());
    struct Case { const char* what; Rectf rect; float ppu; bool dropPixels; bool logs; };
    // Each case has one thing wrong. A width of 41.5 rounds up to 42, two pixels past the 40-pixel
    // texture. The message searched for below belongs to unreadable pixels, so the other cases
    // must not log it.
    const Case cases[] = {
        { "pixels only on the device", Rectf(0, 0, 40, 40), 100, true, true },
        { "two pixels past the edge", Rectf(0, 0, 41.5f, 40), 100, false, false },
        { "a negative width", Rectf(30, 0, -20, 40), 100, false, false },
        { "no pixels per unit", Rectf(0, 0, 40, 40), 0, false, false },
    };
    for (const Case& c : cases)
    {
        Texture2D* source = texture;
        if (c.dropPixels)
        {
            // A separate texture gives up its pixels, so the later cases still run on the readable
            // one and fail for their own reason.
            source = Make();
            ASSERT_TRUE(source->InitTexture(40, 40, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1));
            source->Apply(false, true);
        }
        Polygon2D::Paths outlines(kMemTempAlloc);
        dynamic_array<SpriteVertex> vertices(kMemTempAlloc);
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        // The outputs hold two vertices and a rectangle of -1 beforehand, so clearing them would
        // show as well as writing to them.
        vertices.resize_initialized(2);
        Rectf rect(-1, -1, -1, -1);
        LogCapture log;
        GenerateSpriteOutline(PPtr<Texture2D>(source->GetInstanceID()), c.ppu, c.rect, Vector2f(0, 0), 0.5f, 0, true, 0, 1, false, &outlines,
                              &vertices, &indices, &rect, nullptr);
        EXPECT_TRUE(outlines.empty()) << c.what;
        EXPECT_EQ(vertices.size(), 2u) << c.what;
        EXPECT_TRUE(indices.empty()) << c.what;
        EXPECT_EQ(rect, Rectf(-1, -1, -1, -1)) << c.what;
        EXPECT_EQ(log.Text().find("Sprite outline generation failed - could not read texture pixel data. Did you forget to make the texture readable?") !=
                      std::string::npos,
                  c.logs)
            << c.what << ": " << log.Text();
    }
    (void)reference;
}

TEST_F(SpriteOutlineTest, APolygonSpriteTriangulatesItsOutlinesAndGivesBackOneBoundary)
{
    // The box is empty: there is no opaque shape from which a path could be traced.
    Texture2D* texture = MakeShape(64, 64, 0, 0, 0, 0);
    // A 20-pixel square around the centre of a 40 x 40 rectangle.
    Polygon2D::Paths given(kMemTempAlloc);
    given.resize_initialized(1, Polygon2D::Path(kMemTempAlloc));
    // Zero sides gives corners at -10 and 10 pixels around the origin, which is -1 and 1 unit at
    // 10 pixels per unit.
    GeneratePolygonOutlineVerticesOfSize(0, given[0], 20, 20);
    Sprite& sprite = MakeSprite();
    sprite.Initialize(texture, Rectf(0, 0, 40, 40), Vector2f(0.5f, 0.5f), 10, 0, kSpriteMeshTypeFullRect, Vector4f(0, 0, 0, 0), -1.0f, true, &given);
    EXPECT_TRUE(sprite.GetIsPolygon());
    const SharedSpriteRenderData& mesh = sprite.GetRenderDataForPlayMode().GetSharedData();
    EXPECT_EQ(mesh.indices.size(), 6u) << "two triangles";
    EXPECT_EQ(given[0].size(), 4u) << "the given outline is left as it was";

    Polygon2D::Paths outlines(kMemTempAlloc);
    // Three empty paths come in, so the call has to replace the contents rather than append to
    // them.
    outlines.resize_initialized(3, Polygon2D::Path(kMemTempAlloc));
    sprite.GenerateOutline(0.5f, 0, true, outlines);
    ASSERT_EQ(outlines.size(), 1u) << "one path however many came in";
    ASSERT_EQ(outlines[0].size(), 4u);
    // The slack covers float error alone: this path comes back from the mesh, with no extrude or
    // outline offset added.
    ExpectInsideBox(outlines, -1.0f, -1.0f, 1.0f, 1.0f, 1e-5f);
}

TEST(SpriteOutlineFromMesh, TheBoundaryEdgesAreChainedIntoOneLoop)
{
    auto vertex = [](float x, float y) { return SpriteVertex{ Vector3f(x, y, 0), Vector2f(0, 0) }; };
    struct Case { const char* what; std::vector<SpriteVertex> vertices; std::vector<uint16_t> indices; size_t points; };
    // An edge is on the boundary when a single triangle uses it. In the quad both triangles use
    // 1-2, which leaves the loop 0-1-3-2; in the fan the four spokes drop out, and the centre with
    // them. The triangle with index 9 must not count at all, or its edge 2-1 would make 1-2 look
    // shared and leave the loop open.
    const Case cases[] = {
        { "a quad of two triangles", { vertex(0, 0), vertex(1, 0), vertex(0, 1), vertex(1, 1) }, { 0, 1, 2, 2, 1, 3 }, 4 },
        { "a fan of four around a centre",
          { vertex(0, 0), vertex(1, 0), vertex(0, 1), vertex(-1, 0), vertex(0, -1) }, { 0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1 }, 4 },
        { "one triangle", { vertex(0, 0), vertex(1, 0), vertex(0, 1) }, { 0, 1, 2 }, 3 },
        { "an index past the vertices drops its triangle", { vertex(0, 0), vertex(1, 0), vertex(0, 1) }, { 0, 1, 2, 2, 1, 9 }, 3 },
        { "no triangles", {}, {}, 0 },
    };
    for (const Case& c : cases)
    {
        dynamic_array<SpriteVertex> vertices(kMemTempAlloc);
        vertices.assign(c.vertices.begin(), c.vertices.end());
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        indices.assign(c.indices.begin(), c.indices.end());
        dynamic_array<Vector2f> path(kMemTempAlloc);
        // A leftover point: the case without triangles expects zero points, so the function has to
        // empty the path first.
        path.push_back(Vector2f(9, 9));
        GenerateOutlineFromMeshData(indices, vertices, path);
        ASSERT_EQ(path.size(), c.points) << c.what;
        // A loop: consecutive points are joined by a boundary edge, so no
        // point repeats and each step is one of the mesh's outer sides.
        for (size_t i = 0; i < path.size(); ++i)
            for (size_t j = i + 1; j < path.size(); ++j)
                EXPECT_NE(path[i], path[j]) << c.what;
        // Picks out the quad, since the fan has five vertices and sides longer than 1.
        if (c.points == 4 && c.vertices.size() == 4)
        {
            for (size_t i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ(Magnitude(path[(i + 1) % 4] - path[i]), 1.0f) << c.what << " step " << i << " is a side, not the diagonal";
        }
    }
    // Neighbouring triangles can run a shared edge in opposite directions, as 1, 2 and 2, 1 in the
    // quad above, so both directions must hash alike.
    EXPECT_EQ(TriangleEdgeHash(TriangleEdge{ 3, 7 }), TriangleEdgeHash(TriangleEdge{ 7, 3 }));
}

TEST(SpritePolygonOutline, ASizedOutlineIsTheSquareOrARegularPolygon)
{
    dynamic_array<Vector2f> out(kMemTempAlloc);
    GeneratePolygonOutlineVerticesOfSize(0, out, 4, 2);
    // Zero sides fills the given size: 4 by 2 puts the corners at 2 and 1 either side of the
    // origin, with point 2 opposite point 0.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], Vector2f(-2, -1));
    EXPECT_EQ(out[2], Vector2f(2, 1));
    // The four earlier points are still in out and have to be replaced. A size of 10 by 10 gives a
    // radius of 5.
    GeneratePolygonOutlineVerticesOfSize(6, out, 10, 10);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_NEAR(out[0].x, 0.0f, 1e-5f);
    EXPECT_NEAR(out[0].y, 5.0f, 1e-5f) << "the first point at the top";
    for (const Vector2f& p : out)
        EXPECT_NEAR(Magnitude(p), 5.0f, 1e-4f);
}
