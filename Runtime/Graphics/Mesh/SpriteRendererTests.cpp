// SpriteRenderer on the recording null device: the cached sprite and its
// deletion, bounds under the flips, the node a renderer becomes (counted
// geometry, callbacks, batching flag), the refusal of several materials,
// the single draw it makes through the dynamic vertex buffer, and batched
// draws: job records per draw, the split at the vertex limit, the vertices
// the geometry jobs write (in world space, flips folded in).
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Mesh/SpriteRendererAnimationBinding.h"
#include "Runtime/Graphics/Mesh/SpriteRendererGeometryJob.h"
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Testing/LogCapture.h"

namespace
{
    // Fixture that tracks what the tests create. The helpers put game objects in one list and
    // sprites in the other, and TearDown destroys both, so a test deletes by hand only what it
    // made outside the helpers or wants gone early.
    class SpriteRendererTest : public RendererTestBase
    {
    protected:
        void SetUp() override
        {
            RendererTestBase::SetUp();
            InitializeMeshVertexFormatManager();
        }
        void TearDown() override
        {
            // The game objects go first and take their renderers with them, so the sprites
            // destroyed next are no longer shown by a renderer from MakeSpriteRenderer.
            for (GameObject* gameObject : m_Objects)
                DestroyObjectHighLevel(gameObject);
            m_Objects.clear();
            for (Sprite* sprite : m_Sprites)
                DestroySingleObject(sprite);
            m_Sprites.clear();
            // The formats were set up after the base class and are released before it is torn
            // down, the reverse of SetUp.
            GetMeshVertexFormatManager().ReleaseAll();
            RendererTestBase::TearDown();
        }
        // A quad from (1, 2) to (3, 4): 200 pixels square at 100 pixels per
        // unit, its pivot placed so that the quad sits at (2, 3).
        Sprite& MakeSprite(bool withGeometry = true)
        {
            Sprite* sprite = static_cast<Sprite*>(Object::Produce(Sprite::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            if (withGeometry)
            {
                // The rect is 2 by 2 units at 100 pixels per unit. A pivot of -0.5 lies 100 pixels
                // left of the rect, which puts the left edge at x = 1. A pivot of -1.0 lies 200
                // pixels below it, which puts the bottom edge at y = 2.
                sprite->Initialize(nullptr, Rectf(0, 0, 200, 200), Vector2f(-0.5f, -1.0f), 100, 0, kSpriteMeshTypeFullRect, Vector4f(0, 0, 0, 0));
                // Corners in winding order, drawn as two triangles from the first.
                const SpriteVertex corners[] = { { Vector3f(1, 2, 0), Vector2f(0, 0) }, { Vector3f(3, 2, 0), Vector2f(0, 0) },
                                                 { Vector3f(3, 4, 0), Vector2f(0, 0) }, { Vector3f(1, 4, 0), Vector2f(0, 0) } };
                const uint16_t indices[] = { 0, 1, 2, 0, 2, 3 };
                // The geometry is written by hand so that the vertex order is known. Later tests
                // count on vertex 0 being (1, 2) and vertex 2 being (3, 4), so changing the
                // corners here means changing their expected positions too.
                sprite->GetRenderDataForPlayMode().SetVertices(corners, 4);
                sprite->GetRenderDataForPlayMode().SetIndices(indices, 6);
            }
            m_Sprites.push_back(sprite);
            return *sprite;
        }
        void DestroySprite(Sprite& sprite)
        {
            // The sprite must leave the list before it is destroyed, or TearDown would destroy it
            // a second time.
            m_Sprites.erase(std::remove(m_Sprites.begin(), m_Sprites.end(), &sprite), m_Sprites.end());
            DestroySingleObject(&sprite);
        }
        // Makes a tracked game object with one sprite renderer. The sprite may be null, in which
        // case SetSprite changes nothing on the fresh renderer because its reference is already
        // null.
        SpriteRenderer& MakeSpriteRenderer(Sprite* sprite, const char* name = "Sprite")
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", "SpriteRenderer", nullptr);
            m_Objects.push_back(&gameObject);
            SpriteRenderer& renderer = *gameObject.QueryComponent<SpriteRenderer>();
            renderer.SetSprite(PPtr<Sprite>(sprite));
            Renderer::UpdateAllRenderersInternal(true);
            return renderer;
        }
        // Appends one slot to the queue and lets the renderer fill it. Returns what
        // AddAsRenderNode returns, which is -1 when the renderer refuses. The slot is made
        // beforehand, so a refusal still leaves the queue one node longer.
        int AddNode(SpriteRenderer& renderer, RenderNodeQueue& queue, PerThreadPageAllocator& allocator)
        {
            const uint32_t slot = queue.GetNodeCount();
            queue.Resize(slot + 1);
            const DeprecatedSourceData source = { &renderer, -1.0f, int(slot), &allocator };
            return renderer.AddAsRenderNode(queue, source);
        }
        std::vector<GameObject*> m_Objects;
        std::vector<Sprite*> m_Sprites;
    };

    // The position comes first in a vertex, so its x sits at the vertex's first byte: with a
    // stride of 24, vertex 2 is read at byte 48. The copy through memcpy makes no demand on the
    // alignment of the byte buffer.
    float VertexX(const DynamicVBO& vbo, uint32_t stride, uint32_t vertex)
    {
        float x;
        memcpy(&x, vbo.GetVertexData() + stride * vertex, sizeof(x));
        return x;
    }

    int LinearColorSpace() { return 1; }  // linear
}

TEST_F(SpriteRendererTest, TheRendererIsASpriteRendererWithShadowsAndProbesOff)
{
    SpriteRenderer& renderer = MakeSpriteRenderer(nullptr);
    EXPECT_EQ(renderer.GetRendererType(), kRendererSprite);
    EXPECT_EQ(renderer.GetFlags().GetShadowCastingMode(), 0);
    EXPECT_FALSE(renderer.GetFlags().GetReceiveShadows());
    EXPECT_EQ(renderer.GetFlags().GetLightProbeUsage(), 0);
    EXPECT_EQ(renderer.GetFlags().GetReflectionProbeUsage(), 0);
    EXPECT_EQ(renderer.GetColor(), ColorRGBAf(1, 1, 1, 1));
}

TEST_F(SpriteRendererTest, TheCachedSpriteFollowsTheReferenceAndItsDeletion)
{
    Sprite& sprite = MakeSprite();
    SpriteRenderer& renderer = MakeSpriteRenderer(&sprite);
    EXPECT_EQ(renderer.GetCachedSprite(), &sprite);

    // The same sprite again changes nothing, not even the bounds state.
    renderer.GetTransformInfo();
    // Asking for the transform info brings the bounds up to date. Without this clean start the
    // check after SetSprite could not tell an ignored call from one that marked the bounds dirty.
    ASSERT_FALSE(renderer.IsTransformInfoDirty());
    renderer.SetSprite(PPtr<Sprite>(&sprite));
    EXPECT_FALSE(renderer.IsTransformInfoDirty()) << "the same instance ID must have no effect";

    // A reference to an object that is not a sprite resolves to none.
    GameObject& other = CreateGameObject("Other", "Transform", nullptr);
    m_Objects.push_back(&other);
    // The reference is built from a bare instance ID, so nothing stops it from naming a game
    // object. The class mismatch shows only when the renderer resolves it.
    renderer.SetSprite(PPtr<Sprite>(other.GetInstanceID()));
    EXPECT_EQ(renderer.GetCachedSprite(), nullptr);

    // The stored reference now names the other object, so this call is not taken for a repeat and
    // the sprite is resolved again.
    renderer.SetSprite(PPtr<Sprite>(&sprite));
    EXPECT_EQ(renderer.GetCachedSprite(), &sprite);
    DestroySprite(sprite);
    EXPECT_EQ(renderer.GetCachedSprite(), nullptr) << "the sprite tells its users it is gone";
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    // A renderer without a sprite gives no node at all, unlike one whose sprite merely lacks
    // geometry. The slot AddNode made stays in the queue unfilled, and the cleanup below still has
    // to pass over it.
    EXPECT_EQ(AddNode(renderer, queue, allocator), -1);
    queue.Cleanup();
}

TEST_F(SpriteRendererTest, LocalBoundsFollowTheFlipsAndAreZeroWithoutASprite)
{
    Sprite& sprite = MakeSprite();
    struct Case { bool flipX, flipY; Vector3f center; };
    // A flip mirrors about the renderer's origin and not about the middle of the sprite, so the
    // centre moves: (2, 3) becomes (-2, 3) under an X flip. The extent is the same in each case.
    const Case cases[] = {
        { false, false, Vector3f(2, 3, 0) },
        { true, false, Vector3f(-2, 3, 0) },
        { false, true, Vector3f(2, -3, 0) },
        { true, true, Vector3f(-2, -3, 0) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.flipX << c.flipY);
        SpriteRenderer& renderer = MakeSpriteRenderer(&sprite);
        // The flips are set after the sprite was assigned and the renderers were updated, so the
        // expected centre comes out only if a flip makes the bounds be worked out afresh.
        renderer.SetFlipX(c.flipX);
        renderer.SetFlipY(c.flipY);
        AABB local;
        renderer.GetLocalAABB(local);
        EXPECT_EQ(local.GetCenter(), c.center);
        // Extents are half sizes: the 2 by 2 quad gives 1 and 1, and the depth gives 0.1.
        EXPECT_EQ(local.GetExtent(), Vector3f(1, 1, 0.1f)) << "sprites are 0.2 deep";
    }
    SpriteRenderer& empty = MakeSpriteRenderer(nullptr);
    AABB local;
    empty.GetLocalAABB(local);
    EXPECT_EQ(local.GetCenter(), Vector3f::zero);
    EXPECT_EQ(local.GetExtent(), Vector3f::zero);
}

// Follows the geometry's reference count through its whole life: 2 with the sprite and the node, 3
// once the test adds its own, 2 after the sprite is destroyed, 1 after the queue's cleanup, and 0
// at the final release.
TEST_F(SpriteRendererTest, TheNodeHoldsTheGeometryUntilItsCleanup)
{
    Sprite& sprite = MakeSprite();
    SpriteRenderer& renderer = MakeSpriteRenderer(&sprite);
    renderer.SetColor(ColorRGBAf(0.5f, 0.25f, 1, 1));
    renderer.SetFlipY(true);
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    ASSERT_EQ(AddNode(renderer, queue, allocator), 0);
    const RenderNode& node = queue.GetNode(0);
    EXPECT_EQ(node.renderCallback, &SpriteRenderer_Render);
    EXPECT_EQ(node.cleanupCallback, &SpriteRenderer_Cleanup);
    EXPECT_EQ(node.rendererSpecificFlags, uint32_t(kRenderNodeBatchable));
    const SpriteRenderNodeData& data = *static_cast<const SpriteRenderNodeData*>(node.rendererData);
    // The pointer is taken while the sprite exists, because the later checks run after it is
    // destroyed and can no longer reach the geometry through it.
    const SharedSpriteRenderData* geometry = &sprite.GetRenderDataForPlayMode().GetSharedData();
    EXPECT_EQ(data.geometry, geometry);
    EXPECT_EQ(data.flipX, 0);
    EXPECT_EQ(data.flipY, 1);
    EXPECT_EQ(data.color, ColorRGBAf(0.5f, 0.25f, 1, 1));
    EXPECT_EQ(geometry->GetRefCount(), 2) << "the sprite's and the node's";
    geometry->AddRef();  // the test's own, to look after the sprite is gone
    DestroySprite(sprite);
    EXPECT_EQ(geometry->GetRefCount(), 2) << "the node's and the test's";
    queue.Cleanup();
    EXPECT_EQ(geometry->GetRefCount(), 1) << "the cleanup dropped the node's";
    // The test's reference is the last one left, so this call ends the geometry's life. Nothing
    // may read the pointer afterwards.
    geometry->Release(kMemSprites);
}

TEST_F(SpriteRendererTest, ASpriteWithoutGeometryGivesANodeThatDrawsNothing)
{
    Sprite& sprite = MakeSprite(false);
    SpriteRenderer& renderer = MakeSpriteRenderer(&sprite);
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    ASSERT_EQ(AddNode(renderer, queue, allocator), 0);
    // The sprite does have a shared data object, as the next check shows, but its vertex list is
    // empty. GetGeometry answers null for that, and the node carries the null instead of an empty
    // geometry.
    EXPECT_EQ(static_cast<const SpriteRenderNodeData*>(queue.GetNode(0).rendererData)->geometry, nullptr);
    EXPECT_TRUE(sprite.GetRenderDataForPlayMode().GetSharedData().vertices.empty());
    // The device's buffer counts draws over its whole life, so the count is compared with its
    // earlier value and not with zero.
    const int draws = m_Device.GetDynamicVBO().GetDrawCount();
    SpriteRenderer_Render(queue, 0, ChannelAssigns(), 0);
    EXPECT_EQ(m_Device.GetDynamicVBO().GetDrawCount(), draws);
    queue.Cleanup();
}

TEST_F(SpriteRendererTest, SeveralMaterialsAreRefusedWithAWarningNamingTheObject)
{
    Sprite& sprite = MakeSprite();
    SpriteRenderer& renderer = MakeSpriteRenderer(&sprite, "Hero");
    // The second slot holds no material worth drawing, yet the number of slots alone is enough for
    // the refusal.
    renderer.SetMaterialCount(2);
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    {
        LogCapture log;
        EXPECT_EQ(AddNode(renderer, queue, allocator), -1);
        EXPECT_NE(log.Text().find("Hero has more than 1 material attached to its SpriteRenderer. Use Debug Inspector to reset the "
                                  "SpriteRenderer's material list."),
                  std::string::npos);
    }
    renderer.SetMaterialCount(1);
    // The refused attempt left its slot in the queue, so this node lands in slot 1. That is why
    // the check is against -1 and not for index 0.
    EXPECT_NE(AddNode(renderer, queue, allocator), -1);
    queue.Cleanup();
}

// Draws one node directly, without batching, and reads the result back from the dynamic vertex
// buffer. An X flip negates the x of each corner, so vertex 0 goes from 1 to -1 and vertex 2 from
// 3 to -3, while the index order stays the same.
TEST_F(SpriteRendererTest, TheSingleDrawWritesTheFlippedGeometryIntoOneChunk)
{
    Sprite& sprite = MakeSprite();
    struct Case { bool flipX; float firstX; };
    for (const Case& c : { Case{ false, 1.0f }, Case{ true, -1.0f } })
    {
        SCOPED_TRACE(c.flipX);
        SpriteRenderer& renderer = MakeSpriteRenderer(&sprite);
        renderer.SetFlipX(c.flipX);
        RenderNodeQueue queue;
        PerThreadPageAllocator allocator(queue.GetPageAllocator());
        ASSERT_EQ(AddNode(renderer, queue, allocator), 0);
        DynamicVBO& vbo = m_Device.GetDynamicVBO();
        const int draws = vbo.GetDrawCount();
        ChannelAssigns channels;
        // The shader asks for the position alone. Colour and texture coordinate are written all
        // the same, so the stride is 12 + 4 + 8 = 24 bytes.
        channels.Bind(kShaderChannelVertex, 0);
        SpriteRenderer_Render(queue, 0, channels, 0);
        ASSERT_EQ(vbo.GetDrawCount(), draws + 1);
        const DynamicVBO::ChunkRecord& record = vbo.GetChunkRecords().back();
        EXPECT_EQ(record.stride, 24u) << "position, colour and one texture coordinate";
        EXPECT_EQ(record.actualVertices, 4u);
        EXPECT_EQ(record.actualIndices, 6u);
        EXPECT_EQ(record.topology, kPrimitiveTriangles);
        // The buffer holds the vertices of the latest draw, so they must be read before anything
        // else is drawn.
        EXPECT_EQ(VertexX(vbo, record.stride, 0), c.firstX);
        EXPECT_EQ(VertexX(vbo, record.stride, 2), 3.0f * c.firstX);
        const std::vector<uint16_t> indices(vbo.GetIndexData(), vbo.GetIndexData() + 6);
        EXPECT_EQ(indices, (std::vector<uint16_t>{ 0, 1, 2, 0, 2, 3 }));
        queue.Cleanup();
    }
}

TEST_F(SpriteRendererTest, TheDeviceColorIsConvertedToLinearOnlyInALinearColorSpace)
{
    const ColorRGBAf tint(0.5f, 0.25f, 1.0f, 0.5f);
    EXPECT_EQ(SpriteRenderer::GetDeviceColor(tint), ColorRGBA32(tint)) << "no player settings: gamma";
    SetValidatedColorSpaceQuery(&LinearColorSpace);
    // The converted colour is kept in a local so that the query can be taken away again before the
    // checks run. A failing check then cannot leave the linear setting behind for other tests.
    const ColorRGBA32 linear = SpriteRenderer::GetDeviceColor(tint);
    SetValidatedColorSpaceQuery(nullptr);
    // The result is dropped on purpose: the lookup runs once more with the query gone, so that the
    // linear answer does not linger.
    GetActiveColorSpace();
    EXPECT_EQ(linear, ColorRGBA32(GammaToLinearSpace(tint)));
    EXPECT_EQ(linear.a, ColorRGBA32(tint).a) << "alpha is not converted";
    // Red shows the conversion well, since 0.5 in gamma is about 0.21 in linear. Blue would prove
    // nothing here, because 1 converts to 1.
    EXPECT_NE(linear.r, ColorRGBA32(tint).r);
}

// Checks the serialized layout from its type tree and then a round trip of the values. The sprite
// renderer's own fields must be the last four, in this order and with these type names.
TEST_F(SpriteRendererTest, TheStoredFormAddsSpriteColourAndFlipsAfterTheRenderer)
{
    SpriteRenderer& source = MakeSpriteRenderer(nullptr);
    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    std::vector<size_t> fields;
    // Level 1 holds the direct fields of the object. The parts of a field, such as the channels of
    // a colour, sit deeper and would spoil the count from the end.
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i).m_Level == 1)
            fields.push_back(i);
    struct Field { const char* name; const char* type; };
    const Field expected[] = { { "m_Sprite", "PPtr<Sprite>" }, { "m_Color", "ColorRGBA" }, { "m_FlipX", "bool" }, { "m_FlipY", "bool" } };
    // The loop below subtracts 4 from an unsigned size. With fewer than four fields that would
    // wrap round to a huge index, so the test has to stop here.
    ASSERT_GE(fields.size(), 4u);
    for (size_t f = 0; f < 4; ++f)
    {
        // Counts from the end, so that fields added to the base renderer do not matter. With ten
        // fields, f = 0 looks at field 6 and f = 3 at field 9.
        const TypeTreeNode& node = tree.GetNode(fields[fields.size() - 4 + f]);
        EXPECT_STREQ(tree.GetString(node.m_NameStrOffset), expected[f].name);
        EXPECT_STREQ(tree.GetString(node.m_TypeStrOffset), expected[f].type) << expected[f].name;
    }

    // Values survive a write and read into another renderer.
    Sprite& sprite = MakeSprite();
    source.SetSprite(PPtr<Sprite>(&sprite));
    source.SetColor(ColorRGBAf(0.25f, 0.5f, 0.75f, 0.5f));
    // Only X is flipped, so the two flags differ and a swap between writing and reading would
    // show.
    source.SetFlipX(true);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(source, bytes);
    SpriteRenderer& read = MakeSpriteRenderer(nullptr);
    ASSERT_TRUE(ReadObjectFromVector(read, bytes));
    // Reading fills in the stored fields, and the cached sprite pointer is not one of them. It
    // stays unresolved until the renderer awakes, so this call must come before the cached sprite
    // is checked.
    read.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(read.GetSprite(), PPtr<Sprite>(&sprite));
    EXPECT_EQ(read.GetCachedSprite(), &sprite) << "awake resolves the stored sprite";
    EXPECT_EQ(read.GetColor(), ColorRGBAf(0.25f, 0.5f, 0.75f, 0.5f));
    EXPECT_TRUE(read.GetFlipX());
    EXPECT_FALSE(read.GetFlipY());
}

TEST_F(SpriteRendererTest, AnAlphaTextureTurnsTheExternalAlphaKeywordOnAndItsAbsenceOff)
{
    Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    Texture2D* alpha = NewTexture2D();
    Sprite& withAlpha = MakeSprite();
    withAlpha.GetRenderDataForPlayMode().alphaTexture = PPtr<Texture2D>(alpha);
    Sprite& without = MakeSprite();
    SpriteRenderer& renderer = MakeSpriteRenderer(nullptr);
    renderer.SetMaterialCount(1);
    // The material has to be in place before a sprite is set, because SetSprite switches the
    // keyword on the materials the renderer has at that moment.
    renderer.SetMaterial(PPtr<Material>(material), 0);

    renderer.SetSprite(PPtr<Sprite>(&withAlpha));
    EXPECT_TRUE(material->IsKeywordEnabled("ETC1_EXTERNAL_ALPHA"));
    // The keyword lives on the material and outlasts the change of sprite, so a sprite without an
    // alpha texture has to turn it off actively. Otherwise it would go on being drawn with the
    // previous sprite's setting.
    renderer.SetSprite(PPtr<Sprite>(&without));
    EXPECT_FALSE(material->IsKeywordEnabled("ETC1_EXTERNAL_ALPHA"));

    // The renderer lives until TearDown, so its slot is emptied before the material is destroyed.
    renderer.SetMaterial(PPtr<Material>(), 0);
    DestroySingleObject(material);
    DestroySingleObject(alpha);
}

TEST_F(SpriteRendererTest, AResetRendererHoldsTheDefaultSpriteMaterialInItsOnlySlot)
{
    SpriteRenderer& renderer = MakeSpriteRenderer(nullptr);
    renderer.SetMaterialCount(3);
    GraphicsSettings* settings = GetGraphicsSettingsPtr();
    const PPtr<Material> previous = settings != nullptr ? settings->GetSpritesDefaultMaterial() : PPtr<Material>();
    if (settings != nullptr)
        settings->SetSpritesDefaultMaterial(PPtr<Material>(4242));
    // The reset has two things to do: cut the three slots down to one, and put the default
    // material into it. The ID 4242 need not belong to a live material, since just the instance ID
    // is compared; without graphics settings the slot holds the null reference.
    renderer.SmartReset();
    ASSERT_EQ(renderer.GetMaterialCount(), 1);
    EXPECT_EQ(renderer.GetMaterial(0).GetInstanceID(), settings != nullptr ? 4242 : 0);
    // The settings are shared with other tests, so the earlier default has to be put back.
    if (settings != nullptr)
        settings->SetSpritesDefaultMaterial(previous);
}

TEST_F(SpriteRendererTest, ExtractionDefersPendingUVsAndStaleBoundsToTheMainThreadWhichWorksThemOut)
{
    Sprite& sprite = MakeSprite();
    Texture2D* texture = NewTexture2D();
    ASSERT_TRUE(texture->InitTexture(256, 256, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1));
    sprite.GetRenderDataForPlayMode().texture = texture;
    SpriteRenderer& renderer = MakeSpriteRenderer(&sprite);
    struct Case { const char* name; std::function<void()> change; bool deferred; };
    // Each change brings about one reason for deferral, and the first brings about none, which
    // shows that the preparation in the loop really does leave the renderer clean.
    const Case cases[] = {
        { "clean", [] {}, false },
        { "UVs pending", [&] { sprite.GetRenderDataForPlayMode().SetDirty(); }, true },
        { "bounds dirty", [&] { renderer.BoundsChanged(); }, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Awaking the sprite settles its pending UVs, and asking for the transform info afterwards
        // settles the bounds. Both are needed before the change, or a leftover from the previous
        // case would cause the deferral instead.
        sprite.AwakeFromLoad(kDefaultAwakeFromLoad);
        renderer.GetTransformInfo();
        c.change();
        RenderNodeQueue queue;
        // The return value is the number of renderers put off to the main thread. The queue must
        // end up with one node either way, so deferral changes where a node is made and not
        // whether it is made.
        EXPECT_EQ(ExtractSingleRenderer(renderer, queue), c.deferred ? 1u : 0u);
        ASSERT_EQ(queue.GetRendererNodeCount(), 1u) << "a deferred node is made on the main thread";
        const SpriteRenderNodeData& data = *static_cast<const SpriteRenderNodeData*>(queue.GetNode(0).rendererData);
        EXPECT_EQ(data.geometry, &sprite.GetRenderDataForPlayMode().GetSharedData());
        EXPECT_EQ(queue.GetNode(0).renderCallback, &SpriteRenderer_Render);
        EXPECT_FALSE(sprite.GetRenderDataForPlayMode().IsUVCalculationPending()) << "drawn with the UVs of the texture as it is now";
        queue.Cleanup();
    }
    DestroySingleObject(texture);
}

namespace
{
    // Keeps, for each batched draw, how many job records it scheduled and a
    // copy of the chunk its jobs filled (later draws reuse the buffer).
    class GeometryJobRecordingDevice : public GfxDeviceNull
    {
    public:
        struct Schedule
        {
            unsigned records;
            uint32_t stride = 0;
            std::vector<uint8_t> vertices;
            std::vector<uint16_t> indices;
            // The position fills the first 12 bytes of a vertex. The caller must pass a vertex
            // below VertexCount, as there is no range check.
            Vector3f Position(uint32_t vertex) const
            {
                Vector3f p;
                memcpy(&p, vertices.data() + size_t(stride) * vertex, sizeof(p));
                return p;
            }
            ColorRGBA32 Color(uint32_t vertex) const
            {
                ColorRGBA32 c;
                // The packed colour follows the three floats of the position. Vertex 256 at a
                // stride of 24 starts at byte 6144, so its colour is read at 6156.
                memcpy(&c, vertices.data() + size_t(stride) * vertex + 12, sizeof(c));
                return c;
            }
            // The stride stays 0 when the draw got no chunk, and the test for it avoids a division
            // by zero.
            uint32_t VertexCount() const { return stride != 0 ? uint32_t(vertices.size() / stride) : 0; }
        };
        void ScheduleDynamicVBOGeometryJobsInternal(void (*job)(GeometryJobData*), GeometryJobInstruction* instructions, unsigned int count,
            GfxPrimitiveType topology, DynamicVBOChunkHandle* chunk) override
        {
            // The base class must run first: it gets the chunk and has the jobs fill it, and the
            // copies below are taken from the finished buffer. The jobs free their records as they
            // go, so the instructions' records must not be read after this call.
            GfxDeviceNull::ScheduleDynamicVBOGeometryJobsInternal(job, instructions, count, topology, chunk);
            Schedule schedule;
            schedule.records = count;
            if (chunk->IsValid())
            {
                const DynamicVBO& vbo = GetDynamicVBO();
                const DynamicVBO::ChunkRecord& record = vbo.GetChunkRecords().back();
                schedule.stride = record.stride;
                // The copy covers the space reserved for the chunk. Tests that compare VertexCount
                // with the sum of their sprites' vertices therefore also check that a draw
                // reserves exactly what it needs.
                schedule.vertices.assign(vbo.GetVertexData(), vbo.GetVertexData() + size_t(record.stride) * record.maxVertices);
                schedule.indices.assign(vbo.GetIndexData(), vbo.GetIndexData() + record.maxIndices);
            }
            schedules.push_back(std::move(schedule));
        }
        std::vector<Schedule> schedules;
    };

    // Fixture for batched draws, which swaps in the recording device. Nodes come either from real
    // renderers (AddRendererNode) or are put together by hand (AddHandNode). Both collect in
    // m_Items, and DrawBatch passes the whole list as one batch.
    class SpriteBatchTest : public SpriteRendererTest
    {
    protected:
        void SetUp() override
        {
            SpriteRendererTest::SetUp();
            SetGfxDevice(&m_Jobs);
            m_Jobs.SetSnapshotDraws(true);
            m_Channels.Bind(kShaderChannelVertex, 0);
            // Hand-made nodes point straight at elements of this vector, so it must not grow past
            // its capacity: a reallocation would leave the earlier nodes with dangling pointers.
            // AddHandNode asserts the limit.
            m_HandData.reserve(kMaxHandNodes);
        }
        void TearDown() override
        {
            // The nodes go before the geometry, because hand-made nodes point at it without
            // holding a reference. The device is switched back last, before the base class tears
            // down, since m_Jobs dies with this fixture.
            m_Queue.Cleanup();
            for (SharedSpriteRenderData* geometry : m_Geometry)
                geometry->Release(kMemSprites);
            SetGfxDevice(&m_Device);
            SpriteRendererTest::TearDown();
        }

        // Vertex i at (i, 0, 0); indices walk the vertices round.
        SharedSpriteRenderData* MakeGeometry(uint32_t vertexCount, uint32_t indexCount)
        {
            // The new geometry starts with one reference, which belongs to m_Geometry and is
            // dropped in TearDown.
            SharedSpriteRenderData* geometry = KORVI_NEW(SharedSpriteRenderData, kMemSprites)();
            geometry->vertices.resize_uninitialized(vertexCount);
            for (uint32_t i = 0; i < vertexCount; i++)
                geometry->vertices[i] = SpriteVertex{ Vector3f(float(i), 0, 0), Vector2f(0, 0) };
            geometry->indices.resize_uninitialized(indexCount);
            // Four vertices and six indices give 0, 1, 2, 3, 0, 1, and a single vertex gives
            // zeros. The vertex count must not be 0 when indices are wanted, because the remainder
            // would divide by it.
            for (uint32_t i = 0; i < indexCount; i++)
                geometry->indices[i] = uint16_t(i % vertexCount);
            m_Geometry.push_back(geometry);
            return geometry;
        }
        // A node with only what the batched draw reads: the geometry (not
        // counted: the test holds it), flips, colour and world matrix.
        void AddHandNode(SharedSpriteRenderData* geometry, const Vector3f& position = Vector3f::zero)
        {
            ASSERT_LT(m_HandData.size(), size_t(kMaxHandNodes));
            // An entry is added even for null geometry, so that m_HandData.back() belongs to the
            // newest node and a test can still change its colour or flips afterwards.
            m_HandData.push_back(SpriteRenderNodeData{ geometry, 0, 0, ColorRGBAf(1, 1, 1, 1) });
            RenderNode node;
            // Without geometry the node gets no data at all. The batched draw therefore has to
            // check the data pointer itself before it looks at the geometry inside.
            node.rendererData = geometry != nullptr ? &m_HandData.back() : nullptr;
            node.sharedData.transformInfo.worldMatrix.SetTranslate(position);
            m_Items.push_back(RenderMultipleItem{ m_Queue.AddNode(node), 0 });
        }
        void AddRendererNode(SpriteRenderer& renderer)
        {
            ASSERT_NE(AddNode(renderer, m_Queue, m_Allocator), -1);
            // AddNode appends, so the new node is the last one in the queue.
            m_Items.push_back(RenderMultipleItem{ m_Queue.GetNodeCount() - 1, 0 });
        }
        // The item list is left as it is, so a second call draws the same sprites again. Some
        // tests use this to repeat a batch under another colour space or other channels.
        void DrawBatch()
        {
            RenderMultipleData batch;
            batch.items = m_Items.data();
            batch.count = uint32_t(m_Items.size());
            SpriteRenderer_RenderMultiple(m_Queue, batch, m_Channels);
        }
        // Vertices and indices of the draws since the test began.
        std::vector<std::pair<uint32_t, uint32_t>> DrawnCounts() const
        {
            std::vector<std::pair<uint32_t, uint32_t>> counts;
            // The device goes on collecting ranges when a test clears the schedules, so the two
            // lists can differ in length.
            for (const DrawBuffersRange& range : m_Jobs.GetDrawRanges())
                counts.push_back({ range.vertexCount, range.indexCount });
            return counts;
        }

        // The record-limit test needs the most hand-made nodes: 127 * 64 + 1 + 70 = 8199.
        enum { kMaxHandNodes = 9000 };
        GeometryJobRecordingDevice m_Jobs;
        ChannelAssigns m_Channels;
        RenderNodeQueue m_Queue;
        // Built from the queue's page allocator, so it must stay declared after m_Queue: members
        // are initialised in the order of their declaration.
        PerThreadPageAllocator m_Allocator{ m_Queue.GetPageAllocator() };
        std::vector<SpriteRenderNodeData> m_HandData;
        std::vector<RenderMultipleItem> m_Items;
        std::vector<SharedSpriteRenderData*> m_Geometry;
    };
}

TEST_F(SpriteBatchTest, SixtyFiveSpritesAreTwoJobRecordsOfOneDrawInWorldSpaceWithTheirFlipsAndTints)
{
    Sprite& sprite = MakeSprite();
    struct Flip { bool x, y; };
    const Flip flips[] = { { false, false }, { true, false }, { false, true }, { true, true } };
    for (int i = 0; i < 65; i++)
    {
        SpriteRenderer& renderer = MakeSpriteRenderer(&sprite);
        // Each sprite stands 10 units to the right of the one before, so a vertex written with
        // another sprite's matrix shows up as a wrong x.
        renderer.GetGameObject().GetComponentTransform().SetPosition(Vector3f(10.0f * float(i), 0, 0));
        renderer.SetFlipX(flips[i % 4].x);
        renderer.SetFlipY(flips[i % 4].y);
        // The one red sprite is the first of the second record, so the two colour checks below
        // look at either side of the border between the records.
        renderer.SetColor(i == 64 ? ColorRGBAf(1, 0, 0, 1) : ColorRGBAf(1, 1, 1, 1));
        AddRendererNode(renderer);
    }
    EXPECT_EQ(m_Queue.GetNode(0).batchRenderCallback, &SpriteRenderer_RenderMultiple);
    DrawBatch();

    ASSERT_EQ(m_Jobs.schedules.size(), 1u);
    const GeometryJobRecordingDevice::Schedule& draw = m_Jobs.schedules[0];
    EXPECT_EQ(draw.records, 2u) << "64 sprites fill a record; the 65th starts another";
    EXPECT_EQ(DrawnCounts(), (std::vector<std::pair<uint32_t, uint32_t>>{ { 65 * 4, 65 * 6 } }));
    ASSERT_EQ(draw.stride, 24u);
    ASSERT_EQ(draw.VertexCount(), 65u * 4u);
    ASSERT_EQ(m_Jobs.GetDrawSnapshots().size(), 1u);
    EXPECT_TRUE(m_Jobs.GetDrawSnapshots()[0].worldMatrix.IsIdentity()) << "the vertices are already in world space";
    for (int i = 0; i < 65; i++)
    {
        SCOPED_TRACE(i);
        // The flip has to come before the move to world space. Sprite 1 is flipped in X and stands
        // at 10, so its first corner lands at 10 - 1 = 9 and its third at 10 - 3 = 7. Flipping
        // after the move would give -11 and -13.
        const float sx = flips[i % 4].x ? -1.0f : 1.0f;
        const float sy = flips[i % 4].y ? -1.0f : 1.0f;
        // The quad's first corner is (1, 2), its third (3, 4).
        EXPECT_EQ(draw.Position(uint32_t(i) * 4), Vector3f(10.0f * float(i) + sx, 2.0f * sy, 0));
        EXPECT_EQ(draw.Position(uint32_t(i) * 4 + 2), Vector3f(10.0f * float(i) + 3.0f * sx, 4.0f * sy, 0));
    }
    EXPECT_EQ(draw.Color(64 * 4), ColorRGBA32(255, 0, 0, 255));
    EXPECT_EQ(draw.Color(63 * 4), ColorRGBA32(255, 255, 255, 255));
    // Each sprite's indices are moved past the vertices before it, across records.
    const std::vector<uint16_t> last(draw.indices.begin() + 64 * 6, draw.indices.end());
    // The 64 sprites of the first record have 4 vertices each, so the last sprite's indices start
    // at 256. Starting again from 0 in the second record would draw the first sprite twice.
    EXPECT_EQ(last, (std::vector<uint16_t>{ 256, 257, 258, 256, 258, 259 }));
    const std::vector<uint16_t> second(draw.indices.begin() + 6, draw.indices.begin() + 12);
    EXPECT_EQ(second, (std::vector<uint16_t>{ 4, 5, 6, 4, 6, 7 }));
}

TEST_F(SpriteBatchTest, EachSpriteOfABatchGetsItsOwnTintConvertedForTheColorSpaceOfTheDraw)
{
    const ColorRGBAf a(0.5f, 0.25f, 1.0f, 0.5f);
    const ColorRGBAf b(0.2f, 0.7f, 0.1f, 1.0f);
    // Runs of one tint, a change back, and a run crossing into the second record.
    std::vector<ColorRGBAf> tints = { a, a, b, a, b, b };
    tints.resize(70, a);
    // Sprites 6 to 63 have tint a, sprite 64 has b and the rest have a again, so the tint changes
    // exactly where the second record begins.
    tints[64] = b;
    SharedSpriteRenderData* quad = MakeGeometry(4, 6);
    for (const ColorRGBAf& tint : tints)
    {
        AddHandNode(quad);
        // The node points at this entry, so a colour set after the node was added is still the one
        // the draw reads.
        m_HandData.back().color = tint;
    }
    for (bool linear : { false, true })
    {
        SCOPED_TRACE(linear ? "linear" : "gamma");
        m_Jobs.schedules.clear();
        // The colour space is looked up while the batch is drawn, so the query has to be in place
        // around DrawBatch and can be removed right after it.
        SetValidatedColorSpaceQuery(linear ? &LinearColorSpace : nullptr);
        DrawBatch();
        SetValidatedColorSpaceQuery(nullptr);
        GetActiveColorSpace();
        ASSERT_EQ(m_Jobs.schedules.size(), 1u);
        const GeometryJobRecordingDevice::Schedule& draw = m_Jobs.schedules[0];
        ASSERT_EQ(draw.VertexCount(), uint32_t(tints.size()) * 4u);
        for (size_t i = 0; i < tints.size(); i++)
        {
            const ColorRGBA32 expected = linear ? ColorRGBA32(GammaToLinearSpace(tints[i])) : ColorRGBA32(tints[i]);
            EXPECT_EQ(draw.Color(uint32_t(i) * 4), expected) << "sprite " << i;
            // The last vertex is checked along with the first, to show that the tint covers the
            // whole quad.
            EXPECT_EQ(draw.Color(uint32_t(i) * 4 + 3), expected) << "sprite " << i;
        }
    }
    EXPECT_NE(ColorRGBA32(GammaToLinearSpace(a)), ColorRGBA32(a)) << "the tints must tell the colour spaces apart";
}

TEST_F(SpriteBatchTest, DrawsAreSplitBeforeTheirVertexTotalPasses32767AndAnOversizedSpriteIsDrawnAlone)
{
    struct Case { const char* name; std::vector<uint32_t> sprites; std::vector<uint32_t> draws; };
    // The limit is inclusive: 32000 + 767 = 32767 still fits, and one more vertex starts a new
    // draw. In the running totals, three sprites make 30000 and the fourth would make 40000, so it
    // opens the second draw.
    const Case cases[] = {
        { "exactly the limit", { 32000, 767 }, { 32767 } },
        { "one vertex past it", { 32000, 768 }, { 32000, 768 } },
        { "running totals", { 10000, 10000, 10000, 10000 }, { 30000, 10000 } },
        { "oversized alone", { 40000 }, { 40000 } },
        { "oversized between", { 100, 40000, 100 }, { 100, 40000, 100 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Jobs.schedules.clear();
        m_Queue.Cleanup();
        m_Items.clear();
        // Clearing keeps the capacity reserved in SetUp, so pointers to the entries added next
        // stay good. The queue is emptied before this, so no node is left pointing at a cleared
        // entry.
        m_HandData.clear();
        // The ranges pile up over the cases while the schedules are cleared for each, so this
        // case's ranges start at this offset.
        const size_t drawsBefore = m_Jobs.GetDrawRanges().size();
        float x = 0;
        for (uint32_t vertices : c.sprites)
        {
            // The sprites stand 100000 apart and vertex 0 of each lies at its origin, so the x of
            // a draw's first vertex tells which sprite the draw starts with.
            AddHandNode(MakeGeometry(vertices, 3), Vector3f(x, 0, 0));
            x += 100000.0f;
        }
        DrawBatch();
        ASSERT_EQ(m_Jobs.schedules.size(), c.draws.size());
        ASSERT_EQ(m_Jobs.GetDrawRanges().size() - drawsBefore, c.draws.size());
        uint32_t sprite = 0;
        for (size_t d = 0; d < c.draws.size(); d++)
        {
            const GeometryJobRecordingDevice::Schedule& draw = m_Jobs.schedules[d];
            EXPECT_EQ(m_Jobs.GetDrawRanges()[drawsBefore + d].vertexCount, c.draws[d]) << "draw " << d;
            EXPECT_EQ(draw.VertexCount(), c.draws[d]) << "draw " << d;
            // Every draw starts its first sprite at vertex 0 of its own chunk.
            ASSERT_GE(draw.indices.size(), 3u);
            EXPECT_EQ(draw.indices[0], 0u) << "draw " << d;
            EXPECT_EQ(draw.Position(0).x, 100000.0f * float(sprite)) << "draw " << d;
            uint32_t covered = 0;
            // Steps over the sprites this draw used up, which leaves the index of the next draw's
            // first sprite. In the running totals, draw 0 covers sprites 0 to 2, so draw 1 must
            // begin at x = 300000.
            while (covered < c.draws[d])
                covered += c.sprites[sprite++];
        }
    }
}

TEST_F(SpriteBatchTest, ADrawClosesAfterTheNodeThatStartsIts128thRecord)
{
    // One-vertex sprites: the vertex limit is far away, the record limit decides.
    SharedSpriteRenderData* geometry = MakeGeometry(1, 3);
    // A draw ends as soon as a node opens its last allowed record, so that record holds one
    // sprite: 127 full records of 64 and one more make 8129 sprites.
    const uint32_t perDraw = (kMaxJobsPerDraw - 1) * kSpritesPerJob + 1;
    for (uint32_t i = 0; i < perDraw + 70; i++)
        AddHandNode(geometry, Vector3f(float(i), 0, 0));
    DrawBatch();
    ASSERT_EQ(m_Jobs.schedules.size(), 2u);
    EXPECT_EQ(m_Jobs.schedules[0].records, unsigned(kMaxJobsPerDraw));
    EXPECT_EQ(m_Jobs.schedules[0].VertexCount(), perDraw);
    // The 70 sprites left over fill one record of 64 and put 6 into a second.
    EXPECT_EQ(m_Jobs.schedules[1].records, 2u);
    EXPECT_EQ(m_Jobs.schedules[1].VertexCount(), 70u);
    EXPECT_EQ(m_Jobs.schedules[1].Position(0), Vector3f(float(perDraw), 0, 0));
    // Each sprite's single vertex has index 0 in its own geometry, so the last index equals the
    // base of the last sprite, 8128.
    EXPECT_EQ(m_Jobs.schedules[0].indices.back(), uint16_t(perDraw - 1));
}

TEST_F(SpriteBatchTest, NodesWithoutGeometryArePassedOverAndABatchOfOnlySuchDrawsNothing)
{
    AddHandNode(nullptr);
    AddHandNode(MakeGeometry(4, 6), Vector3f(5, 0, 0));
    AddHandNode(nullptr);
    AddHandNode(MakeGeometry(3, 3), Vector3f(7, 0, 0));
    DrawBatch();
    ASSERT_EQ(m_Jobs.schedules.size(), 1u);
    // The two real sprites add up to 4 + 3 vertices and 6 + 3 indices. The passed-over nodes leave
    // no gap, so the second sprite starts at vertex 4.
    EXPECT_EQ(DrawnCounts(), (std::vector<std::pair<uint32_t, uint32_t>>{ { 7, 9 } }));
    EXPECT_EQ(m_Jobs.schedules[0].Position(4), Vector3f(7, 0, 0));

    m_Items.clear();
    AddHandNode(nullptr);
    AddHandNode(nullptr);
    // A fence may be taken before the batch turns out to be empty. An unchanged slot count shows
    // that such a draw does not use up slots.
    const uint32_t fenceSlots = uint32_t(m_Jobs.GetGeometryJobFenceIDs().GetSlotCount());
    DrawBatch();
    EXPECT_EQ(m_Jobs.schedules.size(), 1u);
    EXPECT_EQ(m_Jobs.GetDrawRanges().size(), 1u);
    EXPECT_EQ(m_Jobs.GetGeometryJobFenceIDs().GetSlotCount(), fenceSlots) << "the unused fence was given back";
}

TEST_F(SpriteBatchTest, TheRequestedChannelsPickTheVertexFormatOfTheBatch)
{
    struct Case { const char* name; std::vector<ShaderChannel> channels; uint32_t stride; };
    // The base vertex is 24 bytes. A normal adds three floats, giving 36, and a tangent adds four
    // more, giving 52.
    const Case cases[] = {
        { "position", { kShaderChannelVertex }, 24 },
        { "normal", { kShaderChannelVertex, kShaderChannelNormal }, 36 },
        { "normal and tangent", { kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTangent }, 52 },
    };
    SharedSpriteRenderData* geometry = MakeGeometry(4, 6);
    AddHandNode(geometry);
    AddHandNode(geometry, Vector3f(2, 0, 0));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Jobs.schedules.clear();
        // The bindings are started afresh for each case, or the channels of the case before would
        // still be requested.
        m_Channels = ChannelAssigns();
        for (size_t i = 0; i < c.channels.size(); i++)
            m_Channels.Bind(c.channels[i], VertexComponent(i));
        DrawBatch();
        ASSERT_EQ(m_Jobs.schedules.size(), 1u);
        EXPECT_EQ(m_Jobs.schedules[0].stride, c.stride);
        // Vertex 4 is the first of the second sprite, so it reads as (2, 0, 0) only if the jobs
        // stepped through the vertices with the same stride as the chunk.
        EXPECT_EQ(m_Jobs.schedules[0].Position(4), Vector3f(2, 0, 0));
    }
}

// ------------------------------------------------------------------ animation binding

namespace
{
    // A recording animation module: registrations only.
    struct SpriteBindingAnimation : IAnimation
    {
        // Just notes the call and takes no ownership. The binding is freed by the renderer's class
        // cleanup, so the stored pointer is good for comparing until then.
        void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) override
        {
            registrations.push_back({ classID, customType, binding });
        }
        struct Registration { int classID; int customType; IAnimationBinding* binding; };
        std::vector<Registration> registrations;
    };
}

TEST_F(SpriteRendererTest, TheSpriteBindingRegistersOnlyWithAnAnimationModuleAndLeavesAtCleanup)
{
    // The animation module's own interface (installed at start-up) steps
    // aside for the test and comes back, with the binding, at the end.
    IAnimation* const installed = GetIAnimation();
    SetIAnimation(nullptr);
    // Drops the binding left from start-up. Otherwise InitializeClass would find one in place, and
    // the null check below would not show what happens without a module.
    SpriteRenderer::CleanupClass();
    SpriteRenderer::InitializeClass();
    EXPECT_EQ(nullptr, GetSpriteRendererAnimationBinding());

    SpriteBindingAnimation animation;
    SetIAnimation(&animation);
    SpriteRenderer::CleanupClass();
    SpriteRenderer::InitializeClass();
    // A second initialisation keeps the one binding.
    SpriteRenderer::InitializeClass();
    // The module is a local, so it is taken out before the first assertion that can leave the
    // test. The global interface then cannot be left pointing at a dead object.
    SetIAnimation(nullptr);
    ASSERT_EQ(1u, animation.registrations.size());
    EXPECT_EQ(212, animation.registrations[0].classID);
    EXPECT_EQ(23, animation.registrations[0].customType);
    EXPECT_NE(nullptr, GetSpriteRendererAnimationBinding());
    EXPECT_EQ(GetSpriteRendererAnimationBinding(), animation.registrations[0].binding);
    SpriteRenderer::CleanupClass();
    EXPECT_EQ(nullptr, GetSpriteRendererAnimationBinding());
    // A second cleanup with nothing registered must have no effect.
    SpriteRenderer::CleanupClass();
    EXPECT_EQ(nullptr, GetSpriteRendererAnimationBinding());
    // The module has to be back before InitializeClass runs, because the binding is registered
    // only while a module is present.
    SetIAnimation(installed);
    SpriteRenderer::InitializeClass();
}

TEST_F(SpriteRendererTest, TheSpriteBindingTakesOnlyAnObjectReferenceCurveOnMSprite)
{
    SpriteRendererAnimationBinding binding;
    struct Case { const char* attribute; bool pptr; bool generates; };
    // The refused names are near misses: one too long, one too short, one in the wrong case,
    // another field and an empty one. They show that the whole name is compared exactly, and the
    // second row that the kind of curve counts as well.
    const Case cases[] = {
        { "m_Sprite", true, true },
        { "m_Sprite", false, false },
        { "m_Sprite.x", true, false },
        { "m_Sprit", true, false },
        { "m_sprite", true, false },
        { "m_Color.r", true, false },
        { "", true, false },
    };
    for (const Case& c : cases)
    {
        KorviEngine::Animation::GenericBinding generic;
        // A value other than 0 is put in first, so that the 0 expected below must have been
        // written by GenerateBinding.
        generic.attribute = 0x1234u;
        EXPECT_EQ(c.generates, binding.GenerateBinding(c.attribute, c.pptr, generic)) << c.attribute << " " << c.pptr;
        if (c.generates)
        {
            EXPECT_EQ(0u, generic.attribute);
        }
    }
    // "m_Sprite" followed by a NUL is nine characters, not the eight named.
    KorviEngine::Animation::GenericBinding generic;
    // The explicit length keeps the NUL inside the string. A comparison that stopped at the first
    // NUL would wrongly accept this name.
    EXPECT_FALSE(binding.GenerateBinding(std::string("m_Sprite\0", 9), true, generic));
}

TEST_F(SpriteRendererTest, TheSpriteBindingSwapsTheRenderersSpriteThroughSetSprite)
{
    Sprite& first = MakeSprite();
    Sprite& second = MakeSprite();
    SpriteRenderer& renderer = MakeSpriteRenderer(&first);
    SpriteRendererAnimationBinding binding;

    KorviEngine::Animation::GenericBinding generic;
    ASSERT_TRUE(binding.GenerateBinding("m_Sprite", true, generic));
    KorviEngine::Animation::BoundCurve bound;
    // Binding ties the curve to this renderer. The reads and writes below are given just the bound
    // curve and find their target through it.
    EXPECT_EQ(213, binding.BindValue(renderer, generic, bound)) << "the curve's values are sprites";
    EXPECT_EQ(first.GetInstanceID(), binding.GetPPtrValue(bound));

    renderer.GetTransformInfo();
    // The bounds must be clean before the swap, so that the dirty state seen afterwards can come
    // only from SetPPtrValue.
    ASSERT_FALSE(renderer.IsTransformInfoDirty());
    binding.SetPPtrValue(bound, second.GetInstanceID());
    EXPECT_EQ(renderer.GetSprite().GetInstanceID(), second.GetInstanceID());
    EXPECT_EQ(renderer.GetCachedSprite(), &second);
    EXPECT_TRUE(renderer.IsTransformInfoDirty()) << "a swapped sprite must refresh the bounds";
    EXPECT_EQ(second.GetInstanceID(), binding.GetPPtrValue(bound));
    // Instance ID 0 is the null reference, so a curve can also take the sprite away.
    binding.SetPPtrValue(bound, 0);
    EXPECT_EQ(renderer.GetCachedSprite(), nullptr);

    // Float curves do nothing, and a target of another class is left alone.
    binding.SetFloatValue(bound, 5.0f);
    EXPECT_EQ(0.0f, binding.GetFloatValue(bound));
    GameObject& other = CreateGameObject("Other", "Transform", nullptr);
    m_Objects.push_back(&other);
    KorviEngine::Animation::BoundCurve otherBound;
    // Binding does not look at the target's class and still answers with the sprite class. The
    // check comes later, when the value is read or written.
    EXPECT_EQ(213, binding.BindValue(other, generic, otherBound));
    binding.SetPPtrValue(otherBound, first.GetInstanceID());
    EXPECT_EQ(0, binding.GetPPtrValue(otherBound));
}

// Writes the seed inputs of the renderer-component fuzz target into the
// folder named by KORVI_FUZZ_SEED_DIR (run with --gtest_also_run_disabled_tests).
TEST_F(SpriteRendererTest, DISABLED_WriteFuzzSeeds)
{
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    // Writes one file: the mode byte first, then the object's serialized bytes. The
    // RendererComponentsFuzzer_seeds folder must exist already, because fopen does not create it.
    // A failed assertion in here leaves just the lambda, and the test goes on with the next file.
    auto save = [&](const std::string& name, uint8_t mode, Object& object) {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        WriteObjectToVector(object, bytes);
        FILE* f = fopen((std::string(folder) + "/RendererComponentsFuzzer_seeds/" + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(&mode, 1, 1, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    GameObject& meshObject = CreateGameObject("Mesh", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_Objects.push_back(&meshObject);
    MeshRenderer& meshRenderer = *meshObject.QueryComponent<MeshRenderer>();
    meshRenderer.SetMaterialCount(2);
    save("filter_streamed", 0x00, *meshObject.QueryComponent<MeshFilter>());
    save("filter_safe", 0x04, *meshObject.QueryComponent<MeshFilter>());
    save("renderer_streamed_two_submeshes", 0x01, meshRenderer);
    save("renderer_safe_empty_mesh", 0x15, meshRenderer);
    save("renderer_safe_swapped_no_mesh", 0x2D, meshRenderer);
    Sprite& sprite = MakeSprite();
    SpriteRenderer& spriteRenderer = MakeSpriteRenderer(&sprite);
    // One flip is turned on so that the stored bytes differ from a renderer's defaults.
    spriteRenderer.SetFlipX(true);
    save("sprite_streamed_quad", 0x12, spriteRenderer);
    // The renderer does not change between these calls, so the sprite files hold the same object
    // bytes and differ in their first byte.
    save("sprite_safe_empty_sprite", 0x26, spriteRenderer);
    save("sprite_safe_wrong_class", 0x36, spriteRenderer);
    save("sprite_streamed_stored_reference", 0x02, spriteRenderer);
}
