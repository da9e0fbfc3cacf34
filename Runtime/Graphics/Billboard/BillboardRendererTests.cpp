// Billboard renderers: the values cached from the transform (scales and the
// heading about y reduced to [0, 2 pi), a world matrix without rotation and
// the bounds it gives), the asset's material as the only slot, the render
// node and when there is none, and following the asset through its
// messages (changed bounds, deletion).
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Material.h"
#include "Testing/LogCapture.h"

namespace
{
    // Keeps every renderer and asset the tests make in two lists, so TearDown can destroy them in
    // a fixed order. A test that destroys one of them itself must take it out of its list first.
    class BillboardRendererTest : public RendererTestBase
    {
    protected:
        void RegisterMessageHandlers() override { BillboardRenderer::InitializeClass(); }
        // Renderers go before the assets they point to, each through its game object, and the base
        // fixture is torn down last.
        void TearDown() override
        {
            for (BillboardRenderer* renderer : m_Billboards)
                DestroyObjectHighLevel(renderer->GetGameObjectPtr());
            for (Object* object : m_Assets)
                DestroySingleObject(object);
            m_Billboards.clear();
            m_Assets.clear();
            RendererTestBase::TearDown();
        }
        // The outline spans x -1 to 1 and y 0 to 1. Width 2, height 4 and bottom 1 make a box from
        // y 1 to y 5, so its centre is (0, 3, 0) and its extent (1, 2, 1), the numbers the tests
        // below expect.
        BillboardAsset& MakeAsset(bool withMaterial = true)
        {
            BillboardAsset* asset = static_cast<BillboardAsset*>(Object::Produce(BillboardAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            asset->Reset();
            m_Assets.push_back(asset);
            const Vector2f quad[] = { Vector2f(-1, 0), Vector2f(1, 0), Vector2f(-1, 1), Vector2f(1, 1) };
            const uint16_t indices[] = { 0, 1, 2, 2, 1, 3 };
            asset->SetVertices(quad, 4);
            asset->SetIndices(indices, 6);
            asset->SetWidth(2);
            asset->SetHeight(4);
            asset->SetBottom(1);
            if (withMaterial)
            {
                Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                material->Reset();
                // The material is listed after its asset, so the first asset a test makes is the
                // first entry of m_Assets; the deletion test relies on that.
                m_Assets.push_back(material);
                asset->SetMaterial(PPtr<Material>(material->GetInstanceID()));
            }
            return *asset;
        }
        // A null asset leaves the renderer as it was created, with no billboard assigned.
        BillboardRenderer& MakeBillboard(BillboardAsset* asset, const Vector3f& position = Vector3f::zero)
        {
            GameObject& gameObject = CreateGameObject("Billboard", "Transform", "BillboardRenderer", nullptr);
            gameObject.GetComponentTransform().SetPosition(position);
            BillboardRenderer& renderer = *gameObject.QueryComponent<BillboardRenderer>();
            m_Billboards.push_back(&renderer);
            if (asset != nullptr)
                renderer.SetBillboard(PPtr<BillboardAsset>(asset->GetInstanceID()));
            return renderer;
        }
        // Sizes the queue for one node, so the result is 0 when the renderer adds its node and -1
        // when it adds none.
        int AddNode(BillboardRenderer& renderer, RenderNodeQueue& queue)
        {
            queue.Resize(1);
            PerThreadPageAllocator pages(queue.GetPageAllocator());
            return renderer.AddAsRenderNode(queue, DeprecatedSourceData{ &renderer, 0.0f, 0, &pages });
        }
        std::vector<BillboardRenderer*> m_Billboards;
        std::vector<Object*> m_Assets;
    };
}

TEST_F(BillboardRendererTest, TheTransformGivesScalesAHeadingAndAMatrixWithoutRotation)
{
    // Headings wrap into one turn: -90 degrees becomes 270 (1.5 pi) and 450 becomes 90 (0.5 pi).
    // The scale (2, 3, 5) has a z unlike its x, which shows that z is ignored.
    struct Case { float degreesY; float degreesX; Vector3f scale; float heading; };
    const Case cases[] = {
        { 0, 0, Vector3f(1, 1, 1), 0.0f },
        { 90, 0, Vector3f(2, 3, 5), 0.5f * kPI },
        { -90, 0, Vector3f(1, 1, 1), 1.5f * kPI },
        { 450, 0, Vector3f(1, 1, 1), 0.5f * kPI },
        // A tilt about x does not reach the heading.
        { 30, 20, Vector3f(1, 1, 1), kPI / 6.0f },
    };
    BillboardAsset& asset = MakeAsset();
    for (const Case& c : cases)
    {
        BillboardRenderer& renderer = MakeBillboard(&asset, Vector3f(4, 5, 6));
        Transform& transform = renderer.GetGameObject().GetComponentTransform();
        transform.SetRotation(EulerToQuaternion(Vector3f(Deg2Rad(c.degreesX), Deg2Rad(c.degreesY), 0)));
        transform.SetLocalScale(c.scale);
        // Asked for before the getters are read, because the rotation and scales are cached values
        // that follow the transform only once the transform info is updated.
        const TransformInfo& info = renderer.GetTransformInfo();
        EXPECT_NEAR(renderer.GetRotation(), c.heading, 1e-5f) << c.degreesY;
        EXPECT_FLOAT_EQ(renderer.GetWidthScale(), c.scale.x) << c.degreesY;
        EXPECT_FLOAT_EQ(renderer.GetHeightScale(), c.scale.y) << c.degreesY;
        Matrix4x4f expected;
        expected.SetTranslate(Vector3f(4, 5, 6));
        expected.Get(0, 0) = c.scale.x;
        expected.Get(1, 1) = c.scale.y;
        expected.Get(2, 2) = c.scale.x;
        EXPECT_TRUE(CompareApproximately(info.worldMatrix, expected, 1e-5f)) << c.degreesY;
        // The asset's box (centre (0, 3, 0), extent (1, 2, 1)) under that matrix.
        EXPECT_NEAR(Magnitude(info.worldAABB.GetCenter() - Vector3f(4, 5 + 3 * c.scale.y, 6)), 0.0f, 1e-4f) << c.degreesY;
        // For scale (2, 3, 5) the centre is (4, 5 + 3 * 3, 6) = (4, 14, 6) and the extent (2, 6,
        // 2); the depth uses the x scale, not 5.
        EXPECT_NEAR(Magnitude(info.worldAABB.GetExtent() - Vector3f(c.scale.x, 2 * c.scale.y, c.scale.x)), 0.0f, 1e-4f) << c.degreesY;
    }
}

TEST_F(BillboardRendererTest, TheNodeCarriesTheAssetsGeometryAndTheCachedValues)
{
    BillboardAsset& asset = MakeAsset();
    BillboardRenderer& renderer = MakeBillboard(&asset);
    // Nothing asks for the transform info after this change, so the scales 2 and 3 found in the
    // node show that adding the node brings the cached values up to date.
    renderer.GetGameObject().GetComponentTransform().SetLocalScale(Vector3f(2, 3, 1));
    EXPECT_EQ(renderer.GetMaterialCount(), 1);
    EXPECT_EQ(renderer.GetMaterial(5), asset.GetMaterial()) << "every slot is the asset's material";
    RenderNodeQueue queue;
    ASSERT_EQ(AddNode(renderer, queue), 0);
    const RenderNodeQueue::Node& node = queue.GetNode(0);
    const BillboardRenderingData* data = static_cast<const BillboardRenderingData*>(node.rendererData);
    ASSERT_NE(data, nullptr);
    // Compared by address: the node shares the asset's geometry instead of copying it.
    EXPECT_EQ(data->sharedData, &asset.GetData());
    EXPECT_EQ(data->widthScale, 2.0f);
    EXPECT_EQ(data->heightScale, 3.0f);
    EXPECT_EQ(data->rendererInstanceID, renderer.GetInstanceID());
    EXPECT_EQ(node.renderCallback, &BillboardRenderer_Render);
    EXPECT_EQ(node.batchRenderCallback, &BillboardRenderer_RenderMultiple);
    EXPECT_EQ(node.rendererSpecificFlags, 1u);
    EXPECT_EQ(asset.GetData().GetRefCount(), 2) << "the node holds the geometry";
    // Cleanup drops the node's reference, which leaves the asset's own; node and data must not be
    // read after it.
    queue.Cleanup();
    EXPECT_EQ(asset.GetData().GetRefCount(), 1);
}

TEST_F(BillboardRendererTest, NoMaterialNoAssetOrRefusedGeometryAddNoNode)
{
    RenderNodeQueue queue;
    BillboardRenderer& none = MakeBillboard(nullptr);
    EXPECT_EQ(none.GetMaterialCount(), 0);
    EXPECT_EQ(AddNode(none, queue), -1);
    BillboardRenderer& bare = MakeBillboard(&MakeAsset(false));
    EXPECT_EQ(AddNode(bare, queue), -1);

    BillboardAsset& damaged = MakeAsset();
    // The renderer gets the asset while its geometry is still good, so the refusal below has to
    // reach a renderer that is already set up. The material stays, so the missing node is due to
    // the geometry alone.
    BillboardRenderer& refused = MakeBillboard(&damaged);
    const uint16_t odd[] = { 0, 1, 2 };
    LogCapture log;
    EXPECT_FALSE(damaged.SetIndices(odd, 3));
    EXPECT_EQ(AddNode(refused, queue), -1);
    queue.Cleanup();
}

TEST_F(BillboardRendererTest, TheRendererFollowsItsAssetsBoundsAndDeletion)
{
    BillboardAsset& asset = MakeAsset();
    BillboardRenderer& renderer = MakeBillboard(&asset);
    // Clears the dirty flag first; otherwise the check after SetHeight would pass without any
    // message.
    renderer.GetTransformInfo();
    ASSERT_FALSE(renderer.IsTransformInfoDirty());
    asset.SetWidth(2);
    EXPECT_FALSE(renderer.IsTransformInfoDirty()) << "the same width sends no message";
    // Height 6 from bottom 1 spans y 1 to 7, hence the half height of 3 below.
    asset.SetHeight(6);
    EXPECT_TRUE(renderer.IsTransformInfoDirty());
    EXPECT_EQ(renderer.GetTransformInfo().localAABB.GetExtent(), Vector3f(1, 3, 1));

    // Takes the asset, the first entry, off the list so that TearDown does not destroy it a second
    // time. Its material stays listed and alive, so the count of 0 below comes from the renderer
    // letting go of it.
    m_Assets.erase(m_Assets.begin());
    DestroySingleObject(&asset);
    EXPECT_EQ(renderer.GetMaterialCount(), 0) << "the deleted asset's material is forgotten";
    EXPECT_EQ(renderer.GetTransformInfo().localAABB.GetExtent(), Vector3f::zero);
    RenderNodeQueue queue;
    EXPECT_EQ(AddNode(renderer, queue), -1);
}
