// The render-loop driver on the recording null device: how nodes become the
// opaque and transparent object lists (queues, the clamp, shadows-only
// nodes, replacement shaders, sort keys), the order of a camera pass's
// stages for each rendering path, and the temporary buffers of the loop.
#include <gtest/gtest.h>
#include "Runtime/Camera/RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GrabPasses.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Testing/LogCapture.h"

namespace render_loop_tests
{
using namespace Prismel;

// The tests fill the scene's node queue, run the loop through Render or BeginRender, and then read
// the loop's context and the event log. The context outlives Render: it goes at the next
// BeginRender or ResetScene, or in TearDown. Object lists can therefore be inspected after
// drawing, but a reference to them must be fetched again after another render.
class RenderLoopDriverTest : public ForwardLoopFixture
{
};

// A custom queue of zero or more wins over the queue of the shader. Up to 2500 an object is opaque
// and from 2501 it is transparent, which the two rows at that border pin down. Wrapped into a
// signed 16-bit field, 34768 would read as -30768 and sort among the opaque objects; clamped to
// 5000 it stays transparent.
TEST_F(RenderLoopDriverTest, NodesGoToTheOpaqueOrTransparentListByTheirClampedQueue)
{
    Shader* geometry = MakeShaderWithModes({ kLightModeAlways });
    Shader* transparent = MakeShaderWithModes({ kLightModeAlways }, "\"Queue\" = \"Transparent\"");
    struct Case
    {
        Shader* shader;
        int customQueue;
        int shadowCastingMode;
        int expectedList;  // 0 none, 1 opaque, 2 transparent
        int expectedQueue;
    };
    const Case cases[] = {
        { geometry, -1, kShadowCastingOn, 1, 2000 },
        { transparent, -1, kShadowCastingOn, 2, 3000 },
        { geometry, 2500, kShadowCastingOn, 1, 2500 },
        { geometry, 2501, kShadowCastingOn, 2, 2501 },
        { transparent, 0, kShadowCastingTwoSided, 1, 0 },
        // Beyond what 16 bits hold: clamped to the loops' last queue, not wrapped into the opaque range.
        { geometry, 34768, kShadowCastingOn, 2, 5000 },
        { geometry, 1000000, kShadowCastingOff, 2, 5000 },
        // Shadows-only nodes are drawn by shadow casting alone.
        { geometry, -1, kShadowCastingShadowsOnly, 0, 0 },
        { transparent, 2600, kShadowCastingShadowsOnly, 0, 0 },
    };
    for (const Case& c : cases)
    {
        // Without this the node of the previous case would still be queued and would be counted in
        // the sizes below.
        ResetScene();
        NodeDesc desc;
        desc.shader = c.shader;
        desc.customQueue = c.customQueue;
        desc.shadowCastingMode = c.shadowCastingMode;
        AddNode(desc);
        Render();
        const dynamic_array<RenderObjectData>& opaque = Context().m_OpaqueObjects;
        const dynamic_array<RenderObjectData>& alpha = Context().m_TransparentObjects;
        SCOPED_TRACE(testing::Message() << "custom queue " << c.customQueue << " shadow mode " << c.shadowCastingMode);
        // The sizes are asserted, not just expected, because element 0 is read next and must
        // exist.
        ASSERT_EQ(c.expectedList == 1 ? 1u : 0u, opaque.size());
        ASSERT_EQ(c.expectedList == 2 ? 1u : 0u, alpha.size());
        if (c.expectedList != 0)
        {
            EXPECT_EQ(c.expectedQueue, (c.expectedList == 1 ? opaque : alpha)[0].queueIndex);
        }
        // The shaders have one light mode, so a listed object gives one draw event. Draws leaves
        // out the clear and skybox events.
        EXPECT_EQ(c.expectedList == 0 ? 0u : 1u, Draws().size());
    }
}

// One node with two material slots gives two records with the same node index but their own slot,
// subset and material key.
TEST_F(RenderLoopDriverTest, ObjectRecordsCarryTheSlotTheSubsetAndTheGeometryBatchKey)
{
    Shader* shader = MakeShaderWithModes({ kLightModeAlways });
    NodeDesc first;
    first.shader = shader;
    first.geometryID = 0x1234;
    first.subset = 2;
    first.materialKey = 7;
    // Copied once the shared fields are set, so both slots have one shader and one geometry ID,
    // and only the subset half of the batch key differs.
    NodeDesc second = first;
    second.subset = 5;
    second.materialKey = 8;
    AddNode(std::vector<NodeDesc>{ first, second });
    Render();
    const dynamic_array<RenderObjectData>& objects = Context().m_OpaqueObjects;
    ASSERT_EQ(2u, objects.size());
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(shader, objects[i].shader);
        EXPECT_EQ(0, objects[i].nodeIndex);
        EXPECT_EQ(i, objects[i].materialIndex);
        // With no replacement shader no sub-shader is chosen in advance, which the record shows as
        // -1.
        EXPECT_EQ(-1, objects[i].subShaderIndex);
    }
    EXPECT_EQ(7, objects[0].materialKey);
    EXPECT_EQ(2, objects[0].subsetIndex);
    // The geometry ID fills the upper 16 bits and the subset the lower: 0x1234 shifted up by 16 is
    // 0x12340000, and subset 2 makes it 0x12340002.
    EXPECT_EQ(0x12340002u, objects[0].batchKey);
    EXPECT_EQ(0x12340005u, objects[1].batchKey);
}

// Mode 0 follows the camera: view-space z if orthographic, negated squared distance if
// perspective. Mode 1 gives the squared distance and mode 2 the view-space z even when the
// projection would choose otherwise. For the centre (1, 2, 5) the squared distance is 1 + 4 + 25 =
// 30, hence -30.
TEST_F(RenderLoopDriverTest, SortKeysAreViewDepthsForOrthographicSortingAndNegatedSquaredDistancesOtherwise)
{
    Shader* shader = MakeShaderWithModes({ kLightModeAlways });
    NodeDesc desc;
    desc.shader = shader;
    desc.position = Vector3f(1, 2, 5);
    AddNode(desc);
    // The camera at the origin looks along +z: view-space z of the centre is -5.
    struct Case
    {
        bool orthographic;
        int transparencySortMode;
        float expectedDistance;
    };
    const Case cases[] = {
        { true, 0, -5.0f }, { false, 0, -30.0f }, { false, 2, -5.0f }, { true, 1, -30.0f }, { true, 2, -5.0f },
    };
    for (const Case& c : cases)
    {
        m_Camera->SetOrthographic(c.orthographic);
        CameraState().transparencySortMode = c.transparencySortMode;
        // The node stays queued across the cases. Render sets up the context anew, so the list
        // holds one object again instead of growing.
        Render();
        ASSERT_EQ(1u, Context().m_OpaqueObjects.size());
        const RenderObjectData& object = Context().m_OpaqueObjects[0];
        EXPECT_FLOAT_EQ(c.expectedDistance, object.distance) << "orthographic " << c.orthographic << " mode " << c.transparencySortMode;
        // Unlike the sort distance, the view depth is positive in front of the camera and the same
        // for all the modes.
        EXPECT_FLOAT_EQ(5.0f, object.viewDepth);
    }
}

TEST_F(RenderLoopDriverTest, AReplacementShaderWithoutAMatchingSubShaderDropsOnlyThatSlot)
{
    FakeShaderDesc opaqueDesc = FakeShaderWithLightModes("Test/Opaque", { kLightModeAlways });
    opaqueDesc.subShaders[0].tags = "\"RenderType\" = \"Opaque\"";
    FakeShaderDesc cutoutDesc = FakeShaderWithLightModes("Test/Cutout", { kLightModeAlways });
    cutoutDesc.subShaders[0].tags = "\"RenderType\" = \"Cutout\"";
    FakeShaderDesc replacementDesc = FakeShaderWithLightModes("Test/Replacement", { kLightModeAlways });
    replacementDesc.subShaders[0].tags = "\"RenderType\" = \"Cutout\"";
    // A copy of the first sub-shader, so the two differ by tag alone. The tags stand in the
    // opposite order to the slots, so a sub-shader index that merely repeated the slot order would
    // fail.
    replacementDesc.subShaders.push_back(replacementDesc.subShaders[0]);
    replacementDesc.subShaders[1].tags = "\"RenderType\" = \"Opaque\"";
    Shader* opaque = MakeFakeShader(opaqueDesc);
    Shader* cutout = MakeFakeShader(cutoutDesc);
    Shader* replacement = MakeFakeShader(replacementDesc);
    FakeShaderDesc otherDesc = FakeShaderWithLightModes("Test/Other", { kLightModeAlways });
    // No sub-shader of the replacement has this tag value. The shader sets no queue tag, so its
    // slot is missing from the opaque list because of the failed match and not because of its
    // queue.
    otherDesc.subShaders[0].tags = "\"RenderType\" = \"Transparent\"";
    Shader* other = MakeFakeShader(otherDesc);

    NodeDesc slots[3];
    slots[0].shader = opaque;
    slots[1].shader = other;
    slots[2].shader = cutout;
    AddNode(std::vector<NodeDesc>{ slots[0], slots[1], slots[2] });
    m_CullResults.shaderReplaceData.replacementShader = replacement;
    m_CullResults.shaderReplaceData.replacementTagID = shadertag::GetShaderTagID("RenderType");
    Render();
    const dynamic_array<RenderObjectData>& objects = Context().m_OpaqueObjects;
    ASSERT_EQ(2u, objects.size());
    EXPECT_EQ(0, objects[0].materialIndex);
    // Slot 0 is tagged Opaque, which is sub-shader 1 of the replacement; slot 2 is tagged Cutout,
    // which is sub-shader 0. Slot 1 leaves no record, yet the others keep their original slot
    // numbers.
    EXPECT_EQ(1, objects[0].subShaderIndex);
    EXPECT_EQ(2, objects[1].materialIndex);
    EXPECT_EQ(0, objects[1].subShaderIndex);
    for (const RenderObjectData& object : objects)
        EXPECT_EQ(replacement, object.shader);
    EXPECT_TRUE(Context().m_HasReplacementShader);
}

// The transparent node is added first and so has index 0. The expected log can then come only from
// the order of the stages, not from the order of the nodes.
TEST_F(RenderLoopDriverTest, ACameraPassClearsDrawsOpaqueThenSkyboxThenTransparent)
{
    Shader* geometry = MakeShaderWithModes({ kLightModeAlways });
    Shader* transparent = MakeShaderWithModes({ kLightModeAlways }, "\"Queue\" = \"Transparent\"");
    NodeDesc alpha;
    alpha.shader = transparent;
    AddNode(alpha);
    NodeDesc solid;
    solid.shader = geometry;
    solid.materialKey = 2;
    AddNode(solid);
    Render();
    EXPECT_EQ((std::vector<std::string>{ "clear", "draw 1.0", "skybox", "draw 0.0" }), m_Events);
}

TEST_F(RenderLoopDriverTest, DeferredPathsLogTheirErrorOnceAndStillDrawTheTransparentObjects)
{
    Shader* geometry = MakeShaderWithModes({ kLightModeAlways });
    Shader* transparent = MakeShaderWithModes({ kLightModeAlways }, "\"Queue\" = \"Transparent\"");
    NodeDesc solid;
    solid.shader = geometry;
    AddNode(solid);
    NodeDesc alpha;
    alpha.shader = transparent;
    alpha.materialKey = 2;
    AddNode(alpha);
    struct Case
    {
        RenderingPath path;
        const char* message;
    };
    const Case cases[] = {
        { kRenderPathPrePass, "Pre-pass rendering loop should never happen on this platform!" },
        { kRenderPathDeferred, "Deferred rendering loop should never happen on this platform!" },
    };
    for (const Case& c : cases)
    {
        // Only the log is emptied: ResetScene would also remove the two nodes that both cases
        // draw.
        m_Events.clear();
        // Made inside the loop so that the text searched below comes from this render alone.
        LogCapture log;
        Render(c.path);
        const std::string text = log.Text();
        const size_t at = text.find(c.message);
        ASSERT_NE(std::string::npos, at) << text;
        // Searching on from just past the first hit finds a second copy of the message if there is
        // one.
        EXPECT_EQ(std::string::npos, text.find(c.message, at + 1)) << text;
        // No opaque geometry (nor its clear); the skybox and the transparent object follow.
        EXPECT_EQ((std::vector<std::string>{ "skybox", "draw 1.0" }), m_Events) << c.path;
    }
}

TEST_F(RenderLoopDriverTest, TemporaryBuffersLiveForOneRenderAndGoBackToThePool)
{
    // Static so that the lambda below can use it without a capture. It outlives the test, so it is
    // emptied before use.
    static std::vector<RenderTexture*> s_Released;
    s_Released.clear();
    // Starts from the fixture's steps, which keeps the recording skybox and clear. TearDown puts
    // the saved steps back.
    RenderLoopCameraSteps steps = GetRenderLoopCameraSteps();
    steps.releaseTempBuffer = [](RenderTexture* texture) { s_Released.push_back(texture); };
    SetRenderLoopCameraSteps(steps);
    // Made-up addresses that serve as identities to compare; nothing may read through them.
    RenderTexture* depth = reinterpret_cast<RenderTexture*>(uintptr_t(0x1000));
    RenderTexture* motion = reinterpret_cast<RenderTexture*>(uintptr_t(0x2000));

    BeginRender();
    EXPECT_TRUE(IsInitializedRenderLoop(*m_Loop));
    AddRenderLoopTempBuffer(m_Loop, 3, depth);
    AddRenderLoopTempBuffer(m_Loop, RenderLoop::kTempBufferMotionVectors, motion);
    AddRenderLoopTempBuffer(m_Loop, RenderLoop::kTempBufferCount, depth);  // no such slot: ignored
    EXPECT_EQ(depth, GetRenderLoopTempBuffer(m_Loop, 3));
    EXPECT_EQ(motion, GetRenderLoopTempBuffer(m_Loop, 15));
    EXPECT_EQ(nullptr, GetRenderLoopTempBuffer(m_Loop, 4));
    EXPECT_EQ(nullptr, GetRenderLoopTempBuffer(m_Loop, -1));
    // Type 1 is whatever render texture is active (the back buffer here).
    EXPECT_EQ(RenderTexture::GetActive(0), GetRenderLoopTempBuffer(m_Loop, 1));

    // Taken as a baseline, since earlier renders may have raised the counter already.
    const unsigned clearsBefore = GrabPasses::GetFrameStateClearCount();
    CleanupAfterRenderLoop(*m_Loop);
    EXPECT_FALSE(IsInitializedRenderLoop(*m_Loop));
    // The order matters in this comparison: slot 3 is released before slot 15.
    EXPECT_EQ((std::vector<RenderTexture*>{ depth, motion }), s_Released);
    EXPECT_EQ(nullptr, GetRenderLoopTempBuffer(m_Loop, 3));
    EXPECT_EQ(clearsBefore + 1, GrabPasses::GetFrameStateClearCount());

    // A new frame starts with empty slots (what they held is not released again).
    s_Released.clear();
    BeginRender();
    AddRenderLoopTempBuffer(m_Loop, 3, depth);
    m_Loop->PrepareFrame(false, false);
    EXPECT_EQ(nullptr, GetRenderLoopTempBuffer(m_Loop, 3));
    CleanupAfterRenderLoop(*m_Loop);
    EXPECT_TRUE(s_Released.empty());
}

// The context owns one reference to the scene, and the loop owns one to the context. Cleaning up
// the loop must not take the scene away from a holder of the context.
TEST_F(RenderLoopDriverTest, TheContextHoldsTheSceneUntilItsLastReferenceGoes)
{
    const int sceneReferences = m_Scene->GetRefCount();
    BeginRender();
    EXPECT_EQ(sceneReferences + 1, m_Scene->GetRefCount());
    EXPECT_EQ(&m_Scene->queue, Context().m_RenderNodeQueue);
    EXPECT_EQ(&m_Scene->secondaryQueue, Context().m_EventQueue);
    EXPECT_EQ(m_Loop, Context().m_RenderLoop);
    // Fetched before the clean-up, because Context reads the pointer out of the loop.
    RenderLoopContext* context = &Context();
    context->AddRef();  // as a render job's scratch does
    CleanupAfterRenderLoop(*m_Loop);
    EXPECT_EQ(sceneReferences + 1, m_Scene->GetRefCount());
    // This is the last reference, so the context lets go of the scene here and the pointer must
    // not be used afterwards.
    context->Release();
    EXPECT_EQ(sceneReferences, m_Scene->GetRefCount());
}
}  // namespace render_loop_tests
