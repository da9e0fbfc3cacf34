// SpriteRenderer on the recording null device: the cached sprite and its
// deletion, bounds under the flips, the node a renderer becomes (counted
// geometry, callbacks, batching flag), the refusal of several materials,
// and the single draw it makes through the dynamic vertex buffer.
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Testing/LogCapture.h"

namespace
{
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
            for (GameObject* gameObject : m_Objects)
                DestroyObjectHighLevel(gameObject);
            m_Objects.clear();
            for (Sprite* sprite : m_Sprites)
                DestroySingleObject(sprite);
            m_Sprites.clear();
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
                sprite->Initialize(nullptr, Rectf(0, 0, 200, 200), Vector2f(-0.5f, -1.0f), 100, 0, kSpriteMeshTypeFullRect, Vector4f(0, 0, 0, 0));
                // Corners in winding order, drawn as two triangles from the first.
                const SpriteVertex corners[] = { { Vector3f(1, 2, 0), Vector2f(0, 0) }, { Vector3f(3, 2, 0), Vector2f(0, 0) },
                                                 { Vector3f(3, 4, 0), Vector2f(0, 0) }, { Vector3f(1, 4, 0), Vector2f(0, 0) } };
                const uint16_t indices[] = { 0, 1, 2, 0, 2, 3 };
                sprite->GetRenderDataForPlayMode().SetVertices(corners, 4);
                sprite->GetRenderDataForPlayMode().SetIndices(indices, 6);
            }
            m_Sprites.push_back(sprite);
            return *sprite;
        }
        void DestroySprite(Sprite& sprite)
        {
            m_Sprites.erase(std::remove(m_Sprites.begin(), m_Sprites.end(), &sprite), m_Sprites.end());
            DestroySingleObject(&sprite);
        }
        SpriteRenderer& MakeSpriteRenderer(Sprite* sprite, const char* name = "Sprite")
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", "SpriteRenderer", nullptr);
            m_Objects.push_back(&gameObject);
            SpriteRenderer& renderer = *gameObject.QueryComponent<SpriteRenderer>();
            renderer.SetSprite(PPtr<Sprite>(sprite));
            Renderer::UpdateAllRenderersInternal(true);
            return renderer;
        }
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
    ASSERT_FALSE(renderer.IsTransformInfoDirty());
    renderer.SetSprite(PPtr<Sprite>(&sprite));
    EXPECT_FALSE(renderer.IsTransformInfoDirty()) << "the same instance ID must have no effect";

    // A reference to an object that is not a sprite resolves to none.
    GameObject& other = CreateGameObject("Other", "Transform", nullptr);
    m_Objects.push_back(&other);
    renderer.SetSprite(PPtr<Sprite>(other.GetInstanceID()));
    EXPECT_EQ(renderer.GetCachedSprite(), nullptr);

    renderer.SetSprite(PPtr<Sprite>(&sprite));
    EXPECT_EQ(renderer.GetCachedSprite(), &sprite);
    DestroySprite(sprite);
    EXPECT_EQ(renderer.GetCachedSprite(), nullptr) << "the sprite tells its users it is gone";
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    EXPECT_EQ(AddNode(renderer, queue, allocator), -1);
    queue.Cleanup();
}

TEST_F(SpriteRendererTest, LocalBoundsFollowTheFlipsAndAreZeroWithoutASprite)
{
    Sprite& sprite = MakeSprite();
    struct Case { bool flipX, flipY; Vector3f center; };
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
        renderer.SetFlipX(c.flipX);
        renderer.SetFlipY(c.flipY);
        AABB local;
        renderer.GetLocalAABB(local);
        EXPECT_EQ(local.GetCenter(), c.center);
        EXPECT_EQ(local.GetExtent(), Vector3f(1, 1, 0.1f)) << "sprites are 0.2 deep";
    }
    SpriteRenderer& empty = MakeSpriteRenderer(nullptr);
    AABB local;
    empty.GetLocalAABB(local);
    EXPECT_EQ(local.GetCenter(), Vector3f::zero);
    EXPECT_EQ(local.GetExtent(), Vector3f::zero);
}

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
    geometry->Release();
}

TEST_F(SpriteRendererTest, ASpriteWithoutGeometryGivesANodeThatDrawsNothing)
{
    Sprite& sprite = MakeSprite(false);
    SpriteRenderer& renderer = MakeSpriteRenderer(&sprite);
    RenderNodeQueue queue;
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    ASSERT_EQ(AddNode(renderer, queue, allocator), 0);
    EXPECT_EQ(static_cast<const SpriteRenderNodeData*>(queue.GetNode(0).rendererData)->geometry, nullptr);
    EXPECT_TRUE(sprite.GetRenderDataForPlayMode().GetSharedData().vertices.empty());
    const int draws = m_Device.GetDynamicVBO().GetDrawCount();
    SpriteRenderer_Render(queue, 0, ChannelAssigns(), 0);
    EXPECT_EQ(m_Device.GetDynamicVBO().GetDrawCount(), draws);
    queue.Cleanup();
}

TEST_F(SpriteRendererTest, SeveralMaterialsAreRefusedWithAWarningNamingTheObject)
{
    Sprite& sprite = MakeSprite();
    SpriteRenderer& renderer = MakeSpriteRenderer(&sprite, "Hero");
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
    EXPECT_NE(AddNode(renderer, queue, allocator), -1);
    queue.Cleanup();
}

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
        channels.Bind(kShaderChannelVertex, 0);
        SpriteRenderer_Render(queue, 0, channels, 0);
        ASSERT_EQ(vbo.GetDrawCount(), draws + 1);
        const DynamicVBO::ChunkRecord& record = vbo.GetChunkRecords().back();
        EXPECT_EQ(record.stride, 24u) << "position, colour and one texture coordinate";
        EXPECT_EQ(record.actualVertices, 4u);
        EXPECT_EQ(record.actualIndices, 6u);
        EXPECT_EQ(record.topology, kPrimitiveTriangles);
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
    const ColorRGBA32 linear = SpriteRenderer::GetDeviceColor(tint);
    SetValidatedColorSpaceQuery(nullptr);
    GetActiveColorSpace();
    EXPECT_EQ(linear, ColorRGBA32(GammaToLinearSpace(tint)));
    EXPECT_EQ(linear.a, ColorRGBA32(tint).a) << "alpha is not converted";
    EXPECT_NE(linear.r, ColorRGBA32(tint).r);
}

TEST_F(SpriteRendererTest, TheStoredFormAddsSpriteColourAndFlipsAfterTheRenderer)
{
    SpriteRenderer& source = MakeSpriteRenderer(nullptr);
    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    std::vector<size_t> fields;
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i).m_Level == 1)
            fields.push_back(i);
    struct Field { const char* name; const char* type; };
    const Field expected[] = { { "m_Sprite", "PPtr<Sprite>" }, { "m_Color", "ColorRGBA" }, { "m_FlipX", "bool" }, { "m_FlipY", "bool" } };
    ASSERT_GE(fields.size(), 4u);
    for (size_t f = 0; f < 4; ++f)
    {
        const TypeTreeNode& node = tree.GetNode(fields[fields.size() - 4 + f]);
        EXPECT_STREQ(tree.GetString(node.m_NameStrOffset), expected[f].name);
        EXPECT_STREQ(tree.GetString(node.m_TypeStrOffset), expected[f].type) << expected[f].name;
    }

    // Values survive a write and read into another renderer.
    Sprite& sprite = MakeSprite();
    source.SetSprite(PPtr<Sprite>(&sprite));
    source.SetColor(ColorRGBAf(0.25f, 0.5f, 0.75f, 0.5f));
    source.SetFlipX(true);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(source, bytes);
    SpriteRenderer& read = MakeSpriteRenderer(nullptr);
    ASSERT_TRUE(ReadObjectFromVector(read, bytes));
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
    renderer.SetMaterial(PPtr<Material>(material), 0);

    renderer.SetSprite(PPtr<Sprite>(&withAlpha));
    EXPECT_TRUE(material->IsKeywordEnabled("ETC1_EXTERNAL_ALPHA"));
    renderer.SetSprite(PPtr<Sprite>(&without));
    EXPECT_FALSE(material->IsKeywordEnabled("ETC1_EXTERNAL_ALPHA"));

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
    renderer.SmartReset();
    ASSERT_EQ(renderer.GetMaterialCount(), 1);
    EXPECT_EQ(renderer.GetMaterial(0).GetInstanceID(), settings != nullptr ? 4242 : 0);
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
    const Case cases[] = {
        { "clean", [] {}, false },
        { "UVs pending", [&] { sprite.GetRenderDataForPlayMode().SetDirty(); }, true },
        { "bounds dirty", [&] { renderer.BoundsChanged(); }, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sprite.AwakeFromLoad(kDefaultAwakeFromLoad);
        renderer.GetTransformInfo();
        c.change();
        RenderNodeQueue queue;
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
