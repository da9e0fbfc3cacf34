// One-frame renderers: what initialisation fixes (layer clamping, placement,
// flags), how a list owns and clears its renderers, and how cameras see
// them: a camera's own list only by that camera and until its render, the
// scene's list by every camera of the frame until it is cleared, each
// visible renderer writing its node through AddAsRenderNode.
#include <gtest/gtest.h>
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RendererTestSupport.h"

namespace
{
    class CountingIntermediateRenderer : public IntermediateRenderer
    {
    public:
        // The counters outlive the renderer: lists destroy their renderers.
        explicit CountingIntermediateRenderer(int* destroyed = nullptr, int* added = nullptr) : m_Destroyed(destroyed), m_Added(added) {}
        ~CountingIntermediateRenderer() override
        {
            if (m_Destroyed != nullptr)
                ++*m_Destroyed;
        }
        void OnAssetDeleted() override {}
        int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override
        {
            if (m_Added != nullptr)
                ++*m_Added;
            return IntermediateRenderer::AddAsRenderNode(queue, source);
        }

    private:
        int* m_Destroyed;
        int* m_Added;
    };

    CountingIntermediateRenderer* MakeAt(const Vector3f& position, int layer = 0, int* destroyed = nullptr, int* added = nullptr)
    {
        CountingIntermediateRenderer* renderer = new CountingIntermediateRenderer(destroyed, added);
        Matrix4x4f matrix;
        matrix.SetTranslate(position);
        renderer->Initialize(matrix, AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f)), PPtr<Material>(), layer, kShadowCastingOff, false);
        return renderer;
    }

    class IntermediateRendererTest : public RendererTestBase
    {
    protected:
        void TearDown() override
        {
            GetRendererScene().ClearIntermediateRenderers();
            RendererTestBase::TearDown();
        }
        static int VisibleCount(const CullResults& results, int list) { return results.sceneCullingOutput.visible[list].size; }
    };
}

TEST_F(IntermediateRendererTest, InitialisationFixesPlacementFlagsAndLayer)
{
    struct Case { int layer; int expectedLayer; uint32_t expectedMask; };
    const Case cases[] = { { 0, 0, 1u }, { 5, 5, 1u << 5 }, { 31, 31, 1u << 31 }, { -1, 0, 1u }, { 32, 0, 1u }, { 40, 0, 1u } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layer);
        int destroyed = 0;
        CountingIntermediateRenderer* renderer = new CountingIntermediateRenderer(&destroyed);
        Matrix4x4f matrix;
        matrix.SetTRS(Vector3f(1, 2, 3), Quaternionf::identity(), Vector3f(2, 2, 2));
        renderer->Initialize(matrix, AABB(Vector3f(1, 0, 0), Vector3f(1, 1, 1)), PPtr<Material>(), c.layer, kShadowCastingTwoSided, true);
        EXPECT_EQ(renderer->GetLayer(), c.expectedLayer);
        EXPECT_EQ(renderer->GetLayerMask(), c.expectedMask);
        EXPECT_EQ(renderer->GetRendererType(), kRendererIntermediate);
        EXPECT_EQ(renderer->GetRendererInstanceID(), 0);
        EXPECT_EQ(renderer->GetMaterialCount(), 1);
        EXPECT_EQ(renderer->GetFlags().GetShadowCastingMode(), int(kShadowCastingTwoSided));
        EXPECT_TRUE(renderer->GetFlags().GetReceiveShadows());
        EXPECT_FALSE(renderer->GetFlags().GetMotionVectors());
        EXPECT_FALSE(renderer->GetFlags().GetSkinnedMotionVectors());
        EXPECT_TRUE(renderer->GetFlags().GetVisibleInScene());
        EXPECT_FALSE(renderer->IsTransformInfoDirty());
        const TransformInfo& info = renderer->GetTransformInfoNoUpdate();
        EXPECT_EQ(info.worldAABB, AABB(Vector3f(3, 2, 3), Vector3f(2, 2, 2)));
        EXPECT_EQ(info.localAABB, AABB(Vector3f(1, 0, 0), Vector3f(1, 1, 1)));
        EXPECT_NE(info.transformType, 0) << "a scaled matrix is not a plain one";
        delete renderer;
        EXPECT_EQ(destroyed, 1);
    }
}

TEST_F(IntermediateRendererTest, AListOwnsItsRenderersAndClearsFromAnIndex)
{
    int destroyed = 0;
    IntermediateRenderers list;
    std::vector<CountingIntermediateRenderer*> renderers;
    for (int i = 0; i < 5; ++i)
    {
        renderers.push_back(MakeAt(Vector3f(float(i), 0, 0), i == 3 ? 40 : i, &destroyed));
        list.Add(renderers.back());
    }
    ASSERT_EQ(list.GetRendererCount(), 5);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const SceneNode& node = list.GetSceneNodes()[i];
        EXPECT_EQ(node.renderer, renderers[size_t(i)]);
        EXPECT_EQ(node.layer, i == 3 ? 0 : i);
        EXPECT_EQ(node.occlusionIndex, -1);
        EXPECT_EQ(node.lodIndexMask, 0u);
        EXPECT_FALSE(node.needsCullCallback || node.dirtyAABB || node.disable);
        EXPECT_EQ(list.GetBoundingBoxes()[i], AABB(Vector3f(float(i), 0, 0), Vector3f(0.5f, 0.5f, 0.5f)));
    }
    list.Clear(3);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(list.GetRendererCount(), 3);
    list.Clear(7);
    EXPECT_EQ(destroyed, 2) << "a start past the end destroys nothing";
    list.Clear(0);
    EXPECT_EQ(destroyed, 5);
    EXPECT_EQ(list.GetRendererCount(), 0);

    // The list's destructor frees what is left.
    {
        IntermediateRenderers scoped;
        scoped.Add(MakeAt(Vector3f::zero, 0, &destroyed));
    }
    EXPECT_EQ(destroyed, 6);
}

TEST_F(IntermediateRendererTest, CamerasSeeTheirOwnListAndTheScenesList)
{
    Camera& first = MakeCamera("First");
    Camera& second = MakeCamera("Second");
    int firstOnly = 0, everyone = 0, behind = 0, destroyed = 0;
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, 10), 0, &destroyed, &firstOnly), &first);
    AddIntermediateRenderer(MakeAt(Vector3f(1, 0, 10), 0, &destroyed, &everyone), nullptr);
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, -10), 0, &destroyed, &behind), nullptr);
    EXPECT_EQ(GetRendererScene().GetIntermediateObjectCount(), 2);

    CullResults a, b;
    first.Cull(a);
    second.Cull(b);
    EXPECT_EQ(VisibleCount(a, kCameraIntermediateRenderers), 1);
    EXPECT_EQ(VisibleCount(a, kSceneIntermediateRenderers), 1) << "the renderer behind the camera is culled";
    EXPECT_EQ(VisibleCount(b, kCameraIntermediateRenderers), 0);
    EXPECT_EQ(VisibleCount(b, kSceneIntermediateRenderers), 1);

    // A frame: each camera writes a node for each renderer it sees, then
    // drops its own list; the scene's list lasts until the frame is over.
    GetRenderManager().RenderCameras(0, nullptr);
    EXPECT_EQ(firstOnly, 1) << "culled and written by its camera only";
    EXPECT_EQ(everyone, 2);
    EXPECT_EQ(behind, 0);
    EXPECT_EQ(destroyed, 1) << "the camera's own list is gone after its render";
    EXPECT_EQ(first.GetIntermediateRenderers().GetRendererCount(), 0);
    EXPECT_EQ(GetRendererScene().GetIntermediateObjectCount(), 2);
    GetRendererScene().ClearIntermediateRenderers();
    EXPECT_EQ(destroyed, 3);
}

TEST_F(IntermediateRendererTest, ADeviceResetDropsEveryList)
{
    Camera& camera = MakeCamera();
    int destroyed = 0;
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, 10), 0, &destroyed), &camera);
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, 10), 0, &destroyed), nullptr);
    RenderManager::RemoveAllIntermediateRenderers();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(camera.GetIntermediateRenderers().GetRendererCount(), 0);
    EXPECT_EQ(GetRendererScene().GetIntermediateObjectCount(), 0);

    // A camera leaving the render manager drops its list too.
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, 10), 0, &destroyed), &camera);
    camera.SetEnabled(false);
    EXPECT_EQ(destroyed, 3);
}
