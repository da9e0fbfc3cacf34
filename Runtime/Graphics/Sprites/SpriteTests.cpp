// Sprite: the rectangle mesh around the pivot, UVs under the packing
// rotations, bounds and UV rectangles, script geometry with its checks in
// order, copy-on-write render data, and the stored form through both
// readers (with version-1 vertices that still carry their UVs).
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Sprites/SpriteTestSupport.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // The helpers build on the base fixtures: sprites go through MakeSprite and so are destroyed
    // in TearDown, and textures come from the texture fixture's Make. Tests can therefore hold
    // plain references and pointers without freeing anything.
    class SpriteTest : public SpriteTestBase
    {
    protected:
        // The texture may be null: positions, indices and uvTransform need only the rectangle,
        // pivot and pixels per unit, while the UVs stay pending. Extrude and border are zero, so
        // neither affects the expected numbers.
        Sprite& MakeQuad(Texture2D* texture, const Rectf& rect, const Vector2f& pivot, float ppu = 100)
        {
            Sprite& sprite = MakeSprite();
            sprite.Initialize(texture, rect, pivot, ppu, 0, kSpriteMeshTypeFullRect, Vector4f(0, 0, 0, 0));
            return sprite;
        }
        Texture2D* MakeTexture(int width, int height)
        {
            Texture2D* texture = Make();
            // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
            // returning void.
            EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1));
            return texture;
        }
    };

    // Returns a copy in vertex order, so a result taken before a change can be compared with the
    // geometry after it, even if the sprite's vertex buffer has been replaced.
    std::vector<Vector3f> Positions(const Sprite& sprite)
    {
        std::vector<Vector3f> out;
        for (const SpriteVertex& v : sprite.GetRenderDataForPlayMode().GetSharedData().vertices)
            out.push_back(v.position);
        return out;
    }

    std::vector<uint16_t> Indices(const Sprite& sprite)
    {
        const dynamic_array<uint16_t>& indices = sprite.GetRenderDataForPlayMode().GetSharedData().indices;
        // Copied into a std::vector so that tests can compare against a braced list and gtest can
        // print the difference.
        return std::vector<uint16_t>(indices.begin(), indices.end());
    }
}

TEST_F(SpriteTest, ANewSpriteHasTheStoredDefaults)
{
    const Sprite& sprite = MakeSprite();
    const SpriteRenderData& rd = sprite.GetRenderDataForPlayMode();
    EXPECT_EQ(sprite.GetRect(), Rectf(0, 0, 0, 0));
    EXPECT_EQ(sprite.GetPixelsToUnits(), 100.0f);
    EXPECT_EQ(rd.atlasRectOffset, Vector2f(-1, -1)) << "not in an atlas";
    EXPECT_EQ(rd.uvTransform, Vector4f(1, 0, 1, 0));
    EXPECT_TRUE(rd.IsUVCalculationPending());
    EXPECT_TRUE(rd.GetSharedData().vertices.empty());
}

TEST_F(SpriteTest, AQuadSitsAroundThePivotInWorldUnits)
{
    const Sprite& sprite = MakeQuad(nullptr, Rectf(10, 20, 64, 32), Vector2f(0.5f, 0.5f));
    const SpriteRenderData& rd = sprite.GetRenderDataForPlayMode();
    // uvTransform is (scale x, offset x, scale y, offset y) and takes a vertex position back to a
    // texture pixel. The offsets are the pivot's pixel: 10 + 0.5 * 64 = 42 and 20 + 0.5 * 32 = 36.
    // The left edge gives -0.32 * 100 + 42 = 10, the rectangle's x.
    EXPECT_EQ(rd.uvTransform, Vector4f(100, 42, 100, 36));
    // Half of 64 by 32 pixels at 100 pixels per unit is 0.32 by 0.16. The rectangle's own position
    // (10, 20) does not enter the positions, only the uvTransform.
    const std::vector<Vector3f> expected = {Vector3f(-0.32f, 0.16f, 0), Vector3f(0.32f, 0.16f, 0), Vector3f(-0.32f, -0.16f, 0),
                                            Vector3f(0.32f, -0.16f, 0)};
    EXPECT_EQ(Positions(sprite), expected) << "top left, top right, bottom left, bottom right";
    // The two triangles share the diagonal between vertices 1 and 2 and both run clockwise, so
    // they face the same way.
    EXPECT_EQ(Indices(sprite), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(rd.textureRect, Rectf(10, 20, 64, 32));
    EXPECT_EQ(rd.textureRectOffset, Vector2f(0, 0));
    EXPECT_FALSE(sprite.CanAccessFromScript());

    // A pivot in the lower-left corner moves the quad up and right.
    const Sprite& corner = MakeQuad(nullptr, Rectf(0, 0, 100, 50), Vector2f(0, 0));
    // The offset is the pivot measured in pixels from the rectangle's centre: (0 - 0.5) * 100 =
    // -50 and (0 - 0.5) * 50 = -25. Vertices subtract it, so the top right corner is (50 + 50, 25
    // + 25) / 100 = (1, 0.5).
    EXPECT_EQ(corner.GetOffset(), Vector2f(-50, -25));
    EXPECT_EQ(Positions(corner)[2], Vector3f(0, 0, 0)) << "bottom left at the pivot";
    EXPECT_EQ(Positions(corner)[1], Vector3f(1, 0.5f, 0));
}

TEST_F(SpriteTest, ATightRequestIsMarkedTightAndScriptsMayOverrideIt)
{
    Sprite& sprite = MakeSprite();
    // Script access follows from the requested mesh type, not from the mesh that results: the
    // geometry here is still four vertices, yet access is granted, where the full-rectangle quad
    // of the test above is refused it.
    sprite.Initialize(nullptr, Rectf(0, 0, 31, 40), Vector2f(0.5f, 0.5f), 100, 0, kSpriteMeshTypeTight, Vector4f(0, 0, 0, 0));
    EXPECT_TRUE(sprite.CanAccessFromScript());
    EXPECT_EQ(Positions(sprite).size(), 4u) << "the rectangle";
}

TEST_F(SpriteTest, UVsFollowThePackingRotationInsideThePackedRectangle)
{
    Texture2D* texture = MakeTexture(128, 64);
    struct Case { int rotation; Vector2f topLeft; Vector2f bottomRight; };
    // The quad covers pixels 10..74 by 20..52 of a 128 by 64 texture.
    const float l = 10 / 128.0f, r = 74 / 128.0f, b = 20 / 64.0f, t = 52 / 64.0f;
    // Two opposite corners are enough to tell the cases apart: vertex 0 carries the left and top
    // edges, vertex 3 the right and bottom ones. A horizontal flip swaps l and r, a vertical flip
    // swaps t and b, and a half turn swaps both pairs.
    const Case cases[] = {
        {kSPRNone, Vector2f(l, t), Vector2f(r, b)},
        {kSPRFlipHorizontal, Vector2f(r, t), Vector2f(l, b)},
        {kSPRFlipVertical, Vector2f(l, b), Vector2f(r, t)},
        {kSPRRotate180, Vector2f(r, b), Vector2f(l, t)},
        {9, Vector2f(0, 0), Vector2f(0, 0)},  // unknown: the UVs are left as they were
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rotation);
        // Each case needs a new sprite. The unknown rotation expects (0, 0), which holds only
        // while no earlier calculation has written UVs into these vertices.
        Sprite& sprite = MakeQuad(texture, Rectf(10, 20, 64, 32), Vector2f(0.5f, 0.5f));
        SpriteRenderData& rd = sprite.GetRenderData(false);
        // The whole settings word is replaced, so only the packed bit and the rotation are set.
        // This has to happen before AwakeFromLoad, which reads the rotation when it calculates the
        // UVs.
        rd.settingsRaw = SpriteSettings::kPacked | (uint32_t(c.rotation) << SpriteSettings::kPackingRotationShift);
        EXPECT_TRUE(rd.IsUVCalculationPending());
        sprite.AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_FALSE(rd.IsUVCalculationPending());
        const dynamic_array<SpriteVertex>& v = rd.GetSharedData().vertices;
        EXPECT_FLOAT_EQ(v[0].uv.x, c.topLeft.x);
        EXPECT_FLOAT_EQ(v[0].uv.y, c.topLeft.y);
        EXPECT_FLOAT_EQ(v[3].uv.x, c.bottomRight.x);
        EXPECT_FLOAT_EQ(v[3].uv.y, c.bottomRight.y);
    }

    // Turned by 90 degrees, x and y change places.
    Sprite& turned = MakeQuad(texture, Rectf(0, 0, 64, 64), Vector2f(0, 0));
    // With the pivot in the lower-left corner of a rectangle at the origin, a position times 100
    // is directly the texture pixel. The top left vertex (0, 0.64) is pixel (0, 64); after the
    // exchange u is 64 / 128 = 0.5 and v is 0.
    turned.GetRenderData(false).settingsRaw = SpriteSettings::kPacked | (kSPRRotate90 << SpriteSettings::kPackingRotationShift);
    turned.AwakeFromLoad(kDefaultAwakeFromLoad);
    const SpriteVertex& topLeft = turned.GetRenderDataForPlayMode().GetSharedData().vertices[0];
    EXPECT_FLOAT_EQ(topLeft.uv.x, 64 / 128.0f) << "the vertex's y";
    EXPECT_FLOAT_EQ(topLeft.uv.y, 0.0f) << "the vertex's x";
}

TEST_F(SpriteTest, UVsWaitForTheTextureAndBecomePendingAgainOnReload)
{
    Sprite& sprite = MakeQuad(nullptr, Rectf(0, 0, 16, 16), Vector2f(0.5f, 0.5f));
    // Without a texture there is no size to divide the pixels by, so waking leaves the UVs pending
    // instead of failing; a later wake can still finish them.
    sprite.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_TRUE(sprite.GetRenderDataForPlayMode().IsUVCalculationPending()) << "no texture yet";
    // Only the texture reference changes; the mesh is not rebuilt. The next wake finds the pending
    // state and calculates the UVs, where the quad's right edge is 16 / 16 = 1.
    sprite.GetRenderData(false).texture = MakeTexture(16, 16);
    sprite.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_FALSE(sprite.GetRenderDataForPlayMode().IsUVCalculationPending());
    EXPECT_FLOAT_EQ(sprite.GetRenderDataForPlayMode().GetSharedData().vertices[3].uv.x, 1.0f);
    // A reload puts the UVs back to pending although they had been calculated, so code that needs
    // them must check the state again and not rely on an earlier wake.
    Sprite::ReloadAll();
    EXPECT_TRUE(sprite.GetRenderDataForPlayMode().IsUVCalculationPending());
}

TEST_F(SpriteTest, BoundsAreTheRectangleAroundThePivotMirroredByTheFlips)
{
    const Sprite& centred = MakeQuad(nullptr, Rectf(0, 0, 100, 50), Vector2f(0.5f, 0.5f));
    // 100 by 50 pixels at 100 pixels per unit make a box of 1 by 0.5 units. The mesh is flat at z
    // 0, but the box reaches 0.1 to either side, so it keeps a volume.
    AABB box = centred.GetBounds(Vector2f(0, 0), false, false);
    EXPECT_EQ(box.CalculateMin(), Vector3f(-0.5f, -0.25f, -0.1f));
    EXPECT_EQ(box.CalculateMax(), Vector3f(0.5f, 0.25f, 0.1f));

    // Pivot in the lower-left corner: the box lies right of and above it,
    // and each flip mirrors it about the pivot's axis.
    const Sprite& corner = MakeQuad(nullptr, Rectf(0, 0, 100, 50), Vector2f(0, 0));
    struct Case { bool flipX, flipY; Vector3f min, max; };
    // A flip negates an axis, which also exchanges its minimum and maximum: x from 0 to 1 becomes
    // -1 to 0. The z range is the same in all four cases.
    const Case cases[] = {
        {false, false, Vector3f(0, 0, -0.1f), Vector3f(1, 0.5f, 0.1f)},
        {true, false, Vector3f(-1, 0, -0.1f), Vector3f(0, 0.5f, 0.1f)},
        {false, true, Vector3f(0, -0.5f, -0.1f), Vector3f(1, 0, 0.1f)},
        {true, true, Vector3f(-1, -0.5f, -0.1f), Vector3f(0, 0, 0.1f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.flipX << c.flipY);
        box = corner.GetBounds(Vector2f(0, 0), c.flipX, c.flipY);
        EXPECT_EQ(box.CalculateMin(), c.min);
        EXPECT_EQ(box.CalculateMax(), c.max);
    }

    Vector3f corners[4];
    // Corner 0 is the minimum and corner 3 the maximum in x and y: 1 - 0.5 = 0.5 and 2 - 0.25 =
    // 1.75, then 1.5 and 2.25. The corners lie in the plane of the box's centre, so z stays 3 and
    // the extent of 9 has no effect.
    GetAABBVerticesForSprite(AABB(Vector3f(1, 2, 3), Vector3f(0.5f, 0.25f, 9)), corners);
    EXPECT_EQ(corners[0], Vector3f(0.5f, 1.75f, 3));
    EXPECT_EQ(corners[3], Vector3f(1.5f, 2.25f, 3));
}

TEST_F(SpriteTest, PaddingAndUVRectanglesComeFromTheCoveredPartOfTheTexture)
{
    Texture2D* texture = MakeTexture(200, 100);
    Sprite& sprite = MakeSprite();
    sprite.Initialize(texture, Rectf(20, 10, 100, 50), Vector2f(0.5f, 0.5f), 100, 0, kSpriteMeshTypeFullRect, Vector4f(4, 3, 2, 1));
    // The mesh covers only part of the rectangle: transparent margins.
    SpriteRenderData& rd = sprite.GetRenderData(false);
    // The padding is what the covered part leaves free, in the order left, bottom, right, top: 10,
    // 5, 100 - 10 - 80 = 10 and 50 - 5 - 40 = 5.
    rd.textureRect = Rectf(30, 15, 80, 40);
    rd.textureRectOffset = Vector2f(10, 5);
    EXPECT_EQ(sprite.GetPadding(false), Vector4f(10, 5, 10, 5));
    EXPECT_EQ(sprite.GetOuterUVs(false), Vector4f(30 / 200.0f, 15 / 100.0f, 110 / 200.0f, 55 / 100.0f));
    // Borders count from the full rectangle, but the outer UVs start at the covered part, so the
    // padding is taken off each border. Left is 30 + 4 - 10 = 24, which is 20 + 4 from the full
    // rectangle; right is 110 - (2 - 10) = 118, which is 120 - 2. A border smaller than its
    // padding therefore puts the inner edge outside the outer one.
    EXPECT_EQ(sprite.GetInnerUVs(false), Vector4f((30 + 4 - 10) / 200.0f, (15 + 3 - 5) / 100.0f, (110 - (2 - 10)) / 200.0f, (55 - (1 - 5)) / 100.0f));

    rd.texture = PPtr<Texture2D>();
    EXPECT_EQ(sprite.GetOuterUVs(false), Vector4f(0, 0, 1, 1)) << "without a texture, the whole of it";
    EXPECT_EQ(sprite.GetInnerUVs(false), Vector4f(0, 0, 1, 1));
}

TEST_F(SpriteTest, OverridingGeometryChecksCountsIndicesAndRectangleInOrder)
{
    Sprite& sprite = MakeQuad(MakeTexture(64, 64), Rectf(0, 0, 32, 32), Vector2f(0.5f, 0.5f));
    // Points are in pixels from the rectangle's lower-left corner, and the edges belong to it: 32
    // is accepted in a rectangle 32 wide, while 33 is refused.
    const std::vector<Vector2f> inside = {Vector2f(0, 0), Vector2f(32, 0), Vector2f(0, 32)};
    const std::vector<Vector2f> outside = {Vector2f(0, 0), Vector2f(33, 0), Vector2f(0, 32)};
    // Every ordered comparison with NaN is false, so a check that only asks whether a point is
    // below 0 or above the size would let this one through.
    const std::vector<Vector2f> notANumber = {Vector2f(0, 0), Vector2f(NAN, 0), Vector2f(0, 32)};
    const std::vector<Vector2f> many(70000, Vector2f(1, 1));
    const std::vector<uint16_t> triangle = {0, 1, 2};
    const std::vector<uint16_t> seven = {0, 1, 2, 0, 1, 2, 0};
    const std::vector<uint16_t> past = {0, 1, 3};
    struct Case { const std::vector<Vector2f>* vertices; const std::vector<uint16_t>* indices; const char* message; };
    // The first case breaks two rules at once, 70000 vertices and 7 indices, and must report only
    // the vertex count. This fixes the order of the checks; the index range can only be judged
    // once the vertex count is known to be valid.
    const Case cases[] = {
        {&many, &seven, "Vertex array is too large. A sprite mesh may not have more than 65535 vertices."},
        {&inside, &seven, "Invalid triangle index count. The number of supplied triangle indices must be a multiple of 3."},
        {&inside, &past, "Invalid triangle index array. Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 3."},
        {&outside, &triangle, "Invalid vertex array. Some vertices are outside of the Sprite rectangle: (32.000000, 32.000000)."},
        {&notANumber, &triangle, "Invalid vertex array. Some vertices are outside of the Sprite rectangle: (32.000000, 32.000000)."},
    };
    const std::vector<Vector3f> before = Positions(sprite);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // A new capture for each case, so the counts below do not include messages of the case
        // before.
        LogCapture log;
        EXPECT_FALSE(sprite.OverrideGeometry(c.vertices->data(), uint32_t(c.vertices->size()), c.indices->data(), uint32_t(c.indices->size())));
        EXPECT_EQ(CountText(log.Text(), c.message), 1u) << log.Text();
        // The vertex count message does not contain this word, so for that case a count of 0 shows
        // that the index check after it stayed silent.
        EXPECT_EQ(CountText(log.Text(), "Invalid"), c.vertices == &many ? 0u : 1u) << "only the first failed check reports";
        EXPECT_EQ(Positions(sprite), before) << "a refused override changes nothing";
    }

    LogCapture log;
    ASSERT_TRUE(sprite.OverrideGeometry(inside.data(), 3, triangle.data(), 3));
    EXPECT_TRUE(log.Text().empty()) << log.Text();
    // Pixels of the rectangle, made relative to the pivot at its centre.
    EXPECT_EQ(Positions(sprite), (std::vector<Vector3f>{Vector3f(-0.16f, -0.16f, 0), Vector3f(0.16f, -0.16f, 0), Vector3f(-0.16f, 0.16f, 0)}));
    EXPECT_EQ(Indices(sprite), triangle);
    // The override replaces the mesh but not the mapping: the pivot is still at pixel 16, and
    // vertex 1 at 0.16 gives 0.16 * 100 + 16 = 32.
    EXPECT_EQ(sprite.GetRenderDataForPlayMode().uvTransform, Vector4f(100, 16, 100, 16));
    // No wake is needed here: with a texture present, a successful override leaves the UVs
    // calculated.
    EXPECT_FALSE(sprite.GetRenderDataForPlayMode().IsUVCalculationPending());
    EXPECT_FLOAT_EQ(sprite.GetRenderDataForPlayMode().GetSharedData().vertices[1].uv.x, 0.5f) << "pixel 32 of 64";
}

TEST_F(SpriteTest, RenderDataCopiesShareGeometryUntilOneChangesIt)
{
    Sprite& sprite = MakeQuad(nullptr, Rectf(0, 0, 32, 32), Vector2f(0.5f, 0.5f));
    const std::vector<Vector3f> original = Positions(sprite);
    SpriteRenderData copy(sprite.GetRenderDataForPlayMode());
    // Comparing addresses shows that copying takes a reference to the same geometry block and does
    // not duplicate it.
    EXPECT_EQ(&copy.GetSharedData(), &sprite.GetRenderDataForPlayMode().GetSharedData());
    EXPECT_EQ(copy.GetSharedData().GetRefCount(), 2);

    // A reader's reference keeps the geometry it saw while the sprite changes.
    SharedSpriteRenderData* held = sprite.GetRenderDataForPlayMode().AcquireSharedData();
    const Vector2f triangle[] = {Vector2f(0, 0), Vector2f(32, 0), Vector2f(0, 32)};
    const uint16_t indices[] = {0, 1, 2};
    // The first write gives the copy a block of its own and drops its reference to the shared one.
    // The count goes from 3 (sprite, copy, reader) to 2, and SetIndices then works on the block
    // the copy already owns.
    copy.SetVertices(triangle, 3, sprite);
    copy.SetIndices(indices, 3);
    EXPECT_EQ(Positions(sprite), original) << "the sprite's own geometry is unchanged";
    EXPECT_EQ(held->vertices.size(), 4u);
    EXPECT_EQ(copy.GetSharedData().vertices.size(), 3u);
    EXPECT_EQ(held->GetRefCount(), 2) << "the sprite's and the reader's";
    // An acquired reference must be given back by the reader; from here on the sprite alone holds
    // the original block.
    held->Release(kMemSprites);

    SpriteRenderData assigned;
    assigned = copy;
    EXPECT_EQ(&assigned.GetSharedData(), &copy.GetSharedData());
    const auto& self = assigned;
    // Assigning an object to itself must leave the reference count balanced: it stays at 2, one
    // for copy and one for assigned.
    assigned = self;
    EXPECT_EQ(copy.GetSharedData().GetRefCount(), 2);
}

namespace
{
    // A stored sprite whose vertices are of version 1, with their UVs.
    struct OldVertex
    {
        // The type strings of these structs, like the field names they pass to Transfer, are those
        // of the current classes. The type tree reader matches stored fields by them, so a changed
        // name would leave the field unread.
        static const char* GetTypeString() { return "SpriteVertex"; }
        template<class T> void Transfer(T& transfer)
        {
            // The version goes into the type tree, where the reader finds it and knows that UVs
            // follow the positions. The current form writes version 2 with positions only.
            transfer.SetVersion(1);
            transfer.Transfer(pos, "pos");
            transfer.Transfer(uv, "uv");
        }
        Vector3f pos;
        Vector2f uv;
    };
    struct OldRenderData
    {
        static const char* GetTypeString() { return "SpriteRenderData"; }
        template<class T> void Transfer(T& transfer)
        {
            transfer.Transfer(texture, "texture");
            transfer.Transfer(alphaTexture, "alphaTexture");
            transfer.Transfer(vertices, "vertices");
            transfer.Transfer(indices, "indices");
            // Indices take two bytes each, so an odd number ends off a four-byte boundary: three
            // indices are 6 bytes and need 2 of padding before the rectangle's floats.
            transfer.Align();
            transfer.Transfer(textureRect, "textureRect");
            transfer.Transfer(textureRectOffset, "textureRectOffset");
            transfer.Transfer(atlasRectOffset, "atlasRectOffset");
            transfer.Transfer(settingsRaw, "settingsRaw");
            transfer.Transfer(uvTransform, "uvTransform");
        }
        PPtr<Texture2D> texture, alphaTexture;
        std::vector<OldVertex> vertices;
        std::vector<uint16_t> indices;
        Rectf textureRect = Rectf(0, 0, 8, 8);
        Vector2f textureRectOffset = Vector2f(0, 0);
        Vector2f atlasRectOffset = Vector2f(-1, -1);
        uint32_t settingsRaw = 0;
        // Fits the default 8 by 8 rectangle at 100 pixels per unit with its pivot in the centre,
        // at pixel 4.
        Vector4f uvTransform = Vector4f(100, 4, 100, 4);
    };
    struct OldSprite
    {
        static const char* GetTypeString() { return "Sprite"; }
        template<class T> void Transfer(T& transfer)
        {
            // The name is a local because this struct is only ever written; a reading pass would
            // lose the value.
            core::string name("old");
            transfer.Transfer(name, "m_Name");
            transfer.Transfer(rect, "m_Rect");
            transfer.Transfer(offset, "m_Offset");
            transfer.Transfer(border, "m_Border");
            transfer.Transfer(pixelsToUnits, "m_PixelsToUnits");
            transfer.Transfer(pivot, "m_Pivot");
            transfer.Transfer(extrude, "m_Extrude");
            transfer.Transfer(isPolygon, "m_IsPolygon");
            // The bool takes one byte, so the stream is padded before the render data begins.
            transfer.Align();
            transfer.Transfer(rd, "m_RD");
            transfer.Align();
        }
        Rectf rect = Rectf(0, 0, 8, 8);
        Vector2f offset = Vector2f(0, 0);
        Vector4f border = Vector4f(0, 0, 0, 0);
        float pixelsToUnits = 100;
        Vector2f pivot = Vector2f(0.5f, 0.5f);
        uint32_t extrude = 0;
        bool isPolygon = false;
        OldRenderData rd;
    };

    // Adds a temporary directory and the opened files to the sprite fixture. Files stay open until
    // TearDown, so a test can read several images, one after the other.
    class SpriteFileTest : public SpriteTest
    {
    protected:
        void SetUp() override
        {
            SpriteTest::SetUp();
            // Must be a writable array: mkdtemp replaces the X characters in place with the name
            // it created.
            char pattern[] = "/tmp/korvi-test-XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(pattern));
            m_Root = pattern;
        }
        void TearDown() override
        {
            // Files are released before their directory is deleted, and the base class comes last
            // because it destroys the sprites and then the device they were made with.
            for (SerializedFile* file : m_Files)
                file->Release();
            FileSystemEntry(m_Root).Delete(true);
            SpriteTest::TearDown();
        }
        // Writes the image, opens it and reads object 1 into a new sprite
        // (through the read manager the engine's start-up made).
        Sprite& ReadBack(const SerializedFileImage& image, bool* safeRead)
        {
            // The number of files opened so far makes the name unique, so a second image does not
            // overwrite one that is still open.
            const core::string path = AppendPathName(m_Root, ("sprite" + std::to_string(m_Files.size()) + ".assets").c_str());
            EXPECT_TRUE(image.WriteToFile(path.c_str()));
            SerializedFile* file = SerializedFile::Create();
            m_Files.push_back(file);
            ResourceImageGroup group;
            EXPECT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
            Sprite& sprite = MakeSprite();
            // The object must have been written under identifier 1. On return safeRead tells
            // whether the type tree reader was used, which lets a test prove that it exercised the
            // path it meant to.
            file->ReadObject(1, kCreateObjectDefault, true, nullptr, safeRead, sprite);
            return sprite;
        }
        core::string m_Root;
        std::vector<SerializedFile*> m_Files;
    };
}

TEST_F(SpriteFileTest, TheStoredFormRoundTripsThroughBothReaders)
{
    Sprite& source = MakeSprite();
    // Nearly every value differs from its default and from its neighbours, so a field that is
    // skipped or exchanged with another shows up after reading.
    source.Initialize(nullptr, Rectf(2, 4, 40, 20), Vector2f(0.25f, 0.75f), 50, 3, kSpriteMeshTypeTight, Vector4f(1, 2, 3, 4));
    // The bits are added here, not assigned, because the tight request is kept in the same word
    // and the script access check at the end depends on it.
    source.GetRenderData(false).settingsRaw |= SpriteSettings::kPacked | (kSPRFlipVertical << SpriteSettings::kPackingRotationShift);
    source.GetRenderData(false).atlasRectOffset = Vector2f(7, 9);
    // Vertices are stored as positions only, as version 2.
    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    std::vector<std::string> vertexFields;
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
        if (std::string(tree.GetString(tree.GetNode(i).m_TypeStrOffset)) == "SpriteVertex")
        {
            EXPECT_EQ(tree.GetNode(i).m_Version, 2);
            // Nodes are stored depth first with their level, so the children of a node are the
            // deeper nodes right after it, up to the first that is not deeper. Only those exactly
            // one level down are fields of the vertex; the x, y and z inside pos are two levels
            // down and are passed over.
            for (size_t j = i + 1; j < tree.GetNodeCount() && tree.GetNode(j).m_Level > tree.GetNode(i).m_Level; ++j)
                if (tree.GetNode(j).m_Level == tree.GetNode(i).m_Level + 1)
                    vertexFields.push_back(tree.GetString(tree.GetNode(j).m_NameStrOffset));
        }
    EXPECT_EQ(vertexFields, (std::vector<std::string>{"pos"}));

    // A file without type trees is read by the plain reader, which relies on the exact order of
    // the fields; one with trees goes through the reader that matches them by name. Both must
    // yield the same sprite.
    for (bool trees : {false, true})
    {
        SCOPED_TRACE(trees ? "type trees" : "plain");
        SerializedFileWriter::Settings settings;
        settings.typeTrees = trees;
        SerializedFileWriter writer(settings);
        writer.AddObject(source, 1);
        const SerializedFileImage image = writer.Build();
        bool safe = false;
        const Sprite& read = ReadBack(image, &safe);
        EXPECT_EQ(safe, trees);
        EXPECT_EQ(read.GetRect(), source.GetRect());
        EXPECT_EQ(read.GetOffset(), source.GetOffset());
        EXPECT_EQ(read.GetBorder(), Vector4f(1, 2, 3, 4));
        EXPECT_EQ(read.GetPixelsToUnits(), 50.0f);
        EXPECT_EQ(read.GetPivot(), Vector2f(0.25f, 0.75f));
        EXPECT_EQ(read.GetExtrude(), 3u);
        const SpriteRenderData& a = source.GetRenderDataForPlayMode();
        const SpriteRenderData& b = read.GetRenderDataForPlayMode();
        EXPECT_EQ(b.settingsRaw, a.settingsRaw);
        EXPECT_EQ(b.GetPackingRotation(), kSPRFlipVertical);
        EXPECT_EQ(b.atlasRectOffset, Vector2f(7, 9));
        EXPECT_EQ(b.uvTransform, a.uvTransform);
        EXPECT_EQ(b.textureRect, a.textureRect);
        EXPECT_EQ(Positions(read), Positions(source));
        EXPECT_EQ(Indices(read), Indices(source));
        EXPECT_TRUE(read.CanAccessFromScript());
    }
}

TEST_F(SpriteFileTest, VersionOneVerticesBringTheirUVs)
{
    OldSprite old;
    old.rd.vertices = {OldVertex{Vector3f(-0.04f, 0.04f, 0), Vector2f(0.25f, 0.75f)}, OldVertex{Vector3f(0.04f, -0.04f, 0), Vector2f(0.5f, 1)}};
    // Two vertices are enough for this test, and repeating index 0 keeps the count a multiple of 3
    // with every index in range.
    old.rd.indices = {0, 1, 0};
    SerializedFileWriter::Settings settings;
    // Needed for old data: the tree is what tells the reader that the vertices are of version 1
    // and contain a uv field.
    settings.typeTrees = true;
    SerializedFileWriter writer(settings);
    writer.AddValue(1, Sprite::GetClassIDStatic(), old, "Sprite");
    bool safe = false;
    const Sprite& read = ReadBack(writer.Build(), &safe);
    EXPECT_TRUE(safe);
    const dynamic_array<SpriteVertex>& v = read.GetRenderDataForPlayMode().GetSharedData().vertices;
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].position, Vector3f(-0.04f, 0.04f, 0));
    EXPECT_EQ(v[0].uv, Vector2f(0.25f, 0.75f));
    EXPECT_EQ(v[1].uv, Vector2f(0.5f, 1));
    EXPECT_STREQ(read.GetName(), "old");
}

TEST_F(SpriteFileTest, LoadedGeometryIsCheckedAsScriptGeometryIs)
{
    const OldVertex a{Vector3f(0, 0, 0), Vector2f(0, 0)}, b{Vector3f(0.04f, 0, 0), Vector2f(1, 0)}, c{Vector3f(0, 0.04f, 0), Vector2f(0, 1)};
    struct Case { const char* what; size_t vertices; std::vector<uint16_t> indices; float ppu; const char* error; };
    // Each case breaks one rule and satisfies the others, so exactly one message can be expected.
    // 65536 is one vertex over the limit, and both zero and negative pixels per unit are refused.
    const Case cases[] = {
        {"a whole triangle", 3, {0, 1, 2}, 100, nullptr},
        {"an index past the vertices", 3, {0, 1, 3}, 100,
         "Invalid triangle index array. Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 3."},
        {"a partial triangle", 3, {0, 1}, 100, "Invalid triangle index count. The number of supplied triangle indices must be a multiple of 3."},
        {"more vertices than 16-bit indices reach", 65536, {0, 1, 2}, 100,
         "Vertex array is too large. A sprite mesh may not have more than 65535 vertices."},
        {"no pixels per unit", 3, {0, 1, 2}, 0, "has 0.000000 pixels per unit"},
        {"negative pixels per unit", 3, {0, 1, 2}, -4, "has -4.000000 pixels per unit"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        OldSprite old;
        old.pixelsToUnits = k.ppu;
        // Filling with one vertex and then replacing the next two works for both sizes, as every
        // case has at least three vertices.
        old.rd.vertices.assign(k.vertices, a);
        old.rd.vertices[1] = b;
        old.rd.vertices[2] = c;
        old.rd.indices = k.indices;
        SerializedFileWriter::Settings settings;
        settings.typeTrees = true;
        SerializedFileWriter writer(settings);
        writer.AddValue(1, Sprite::GetClassIDStatic(), old, "Sprite");
        bool safe = false;
        Sprite& read = ReadBack(writer.Build(), &safe);
        // The capture starts after the read, so only messages from AwakeFromLoad, where the loaded
        // geometry is checked, are counted.
        LogCapture log;
        read.AwakeFromLoad(kDidLoadFromDisk);
        // Broken data does not make the load fail; the sprite exists but reports itself as not
        // drawable, so code that draws has to ask first.
        EXPECT_EQ(read.IsDrawable(), k.error == nullptr);
        if (k.error != nullptr)
        {
            const std::string text = log.Text();
            const size_t at = text.find(k.error);
            EXPECT_NE(at, std::string::npos) << text;
            // Searching again from one character past the first match shows that the message does
            // not occur a second time.
            EXPECT_EQ(text.find(k.error, at + 1), std::string::npos) << "logged once: " << text;
        }
        else
            EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(read.GetRenderDataForPlayMode().GetSharedData().vertices.size(), k.vertices) << "the stored data is kept";
        // Bounds stay finite whatever the pixels per unit.
        const AABB bounds = read.GetBounds(Vector2f(0, 0), false, false);
        // Dividing the rectangle's 8 pixels by 0 pixels per unit would give infinity, which would
        // spread into anything that merges or culls these bounds.
        EXPECT_TRUE(std::isfinite(bounds.GetExtent().x) && std::isfinite(bounds.GetCenter().y));
    }
}

// Writes the sprite seeds of fuzz/DetailRenderersFuzzer (class 2 in mode
// bits 1-3): a quad and a tight sprite in the current form for both
// readers, and the first form with its own tree and an index past its
// vertices (run with --gtest_also_run_disabled_tests).
TEST_F(SpriteFileTest, DISABLED_WriteFuzzSeeds)
{
    Sprite& quad = MakeQuad(nullptr, Rectf(2, 4, 20, 10), Vector2f(0.5f, 0.5f), 50);
    Sprite& tight = MakeSprite();
    tight.Initialize(nullptr, Rectf(0, 0, 40, 40), Vector2f(0.25f, 0.75f), 100, 2, kSpriteMeshTypeTight, Vector4f(1, 2, 3, 4), -1, true);
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    // The mode 0x04 is class 2 shifted to bits 1-3. The next seed stores the same quad and differs
    // only in bit 4, and 0x84 further down holds class 2 in those bits as well.
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "sprite-streamed", 0x04, none, StoredBytesForTests(quad));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "sprite-safe", 0x14, none, StoredBytesForTests(quad));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "sprite-polygon", 0x04, none, StoredBytesForTests(tight));

    OldSprite old;
    const OldVertex v{Vector3f(0.01f, 0.02f, 0), Vector2f(0.25f, 0.5f)};
    old.rd.vertices = {v, v, v};
    // Three vertices allow indices 0 to 2, so 3 is the first one out of range.
    old.rd.indices = {0, 1, 3};
    WriteFuzzSeedWithTreeForTests("DetailRenderersFuzzer", "sprite-v1-tree-bad-index", 0x84, old, "Sprite");
}
