// The motion-vector loop on the recording null device: which cameras get a
// motion-vector texture (both depth-texture bits, the built-in shader
// present), which opaque objects are drawn into it (moved, deforming, or
// with a motion-vector pass of their own; never a still object without
// one), with which material, and whether the camera pass uses the
// target's depth or a depth buffer of its own. The loop runs on the objects
// the driver would hand it; the temporary goes back with the render loop's.
#include <gtest/gtest.h>
#include <algorithm>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderLoops/MotionVectorRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GraphicsSettingsShaderServices.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // Indexes the caps table that switches support on and off, and is compared with the published
    // texture's colour format, so it has to stay the format the loop really asks for.
    enum { kMotionVectorFormat = 13 };

    // SetUp leaves each condition for a motion-vector texture fulfilled, so a test only has to
    // take one away or add nodes. RunLoop then stands in for the driver, and the results are read
    // from the recorded draws, the recorded pass calls and the loop's temporary slot.
    class MotionVectorLoopTest : public ForwardLoopFixture
    {
    protected:
        void SetUp() override
        {
            // The camera and the list of kept objects used below belong to the base fixture, so
            // its set-up comes first.
            ForwardLoopFixture::SetUp();
            InitRenderBufferManager();
            m_Graphics = ProduceForTests<GraphicsSettings>();
            m_Kept.push_back(m_Graphics);
            m_GraphicsSlot.reset(new ManagerSlotScope(ManagerContext::kGraphicsSettings, m_Graphics));
            // Objects, camera over the target's depth, camera over its own.
            m_Builtin = MakeShaderWithModes({ Prismel::kLightModeMotionVectors, Prismel::kLightModeAlways, Prismel::kLightModeAlways });
            // The loop finds its shader through these settings; the pass order given above makes
            // index 0 the object pass, 1 the camera pass over the target's depth and 2 the one
            // over its own.
            m_Graphics->GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader = PPtr<Shader>(m_Builtin);
            GetGraphicsCaps().supportsRenderTextureFormat[kMotionVectorFormat] = true;
            m_Camera->SetDepthTextureMode(Camera::kDepthTexDepthBit | Camera::kDepthTexMotionVectorsBit);
            GetRenderManager().SetCurrentCamera(m_Camera);
            InstallGraphicsSettingsShaderServices();
            // The table is replaced as a whole, so it is copied first and only one entry changed;
            // the base fixture's other steps stay installed.
            RenderLoopCameraSteps steps = GetRenderLoopCameraSteps();
            // With no release step, CleanupAfterRenderLoop would just forget the texture, and it
            // would still be listed among the taken buffers.
            steps.releaseTempBuffer = [](RenderTexture* texture) { GetRenderBufferManager().ReleaseTempBuffer(texture); };
            SetRenderLoopCameraSteps(steps);
        }
        void TearDown() override
        {
            GetRenderManager().SetCurrentCamera(nullptr);
            // Catches tests that end without their own cleanup. It has to precede
            // CleanupRenderBufferManager, because releasing the temporaries calls into that
            // manager.
            if (IsInitializedRenderLoop(*m_Loop))
                CleanupAfterRenderLoop(*m_Loop);
            CleanupMotionVectorMaterial();
            RemoveGraphicsSettingsShaderServices();
            m_GraphicsSlot.reset();
                    CleanupRenderBufferManager();
            ForwardLoopFixture::TearDown();
        }
        // A node that moved since the last frame unless still.
        uint32_t AddMotionNode(Shader* shader, bool still, bool skinned = false, bool motionVectors = true)
        {
            NodeDesc desc;
            desc.shader = shader;
            const uint32_t index = AddNode(desc);
            RenderNode& node = m_Scene->queue.GetNode(index);
            node.sharedData.flags.SetMotionVectors(motionVectors);
            // Equal matrices mean no motion, so the translation below is the only thing that makes
            // a node count as moved.
            node.sharedData.transformInfo.prevWorldMatrix = node.sharedData.transformInfo.worldMatrix;
            if (!still)
                node.sharedData.transformInfo.prevWorldMatrix.SetTranslate(Vector3f(1, 0, 5));
            if (skinned)
                node.rendererSpecificFlags |= kRenderNodeSkinnedMotionVectors;
            return index;
        }
        // The loop over the camera's opaque objects, with fresh logs.
        void RunLoop()
        {
            BeginRender();
            m_Camera->SetupRender(*g_SharedPassContext, 0);
            // The lists are built here because DoRenderLoop is not used; the forward passes
            // therefore never run and cannot add draws of their own.
            BuildRenderObjectLists(Context(), m_CullResults);
            // Cleared last before the loop, so that whatever set-up and list building recorded is
            // not taken for the loop's draws.
            m_Events.clear();
            m_Passes->Clear();
            DoMotionVectorRenderLoop(Context());
        }
        // The loop's motion-vector texture when the pass context publishes it.
        RenderTexture* Published() const
        {
            RenderTexture* texture = GetRenderLoopTempBuffer(m_Loop, RenderLoop::kTempBufferMotionVectors);
            const ShaderPropertySheet& sheet = g_SharedPassContext->properties;
            const int offset = sheet.FindPropertyOffset(Prismel::FastPropertyName("_CameraMotionVectorsTexture"), ShaderPropertySheet::kPropertyTexture);
            // Finding a texture in the slot is not enough: the shader property must exist and name
            // that same texture, otherwise the answer is null.
            if (texture == nullptr || offset < 0 || sheet.GetTextureAt(offset).texEnv.textureID != texture->GetTextureID())
                return nullptr;
            return texture;
        }
        // The passes of the built-in shader the loop applied, by index.
        std::vector<int> BuiltinPasses() const
        {
            std::vector<int> out;
            // Keeps the order of application, which lets a test check which pass came first.
            for (const ApplyPassRecorder::Call& call : m_Passes->GetCalls())
                if (call.shader == m_Builtin)
                    out.push_back(call.passIndex);
            return out;
        }

        GraphicsSettings* m_Graphics = nullptr;
        // Held by pointer so that TearDown can end the scope before the base fixture is torn down.
        std::unique_ptr<ManagerSlotScope> m_GraphicsSlot;
        Shader* m_Builtin = nullptr;
    };
}

TEST_F(MotionVectorLoopTest, OnlyACameraAskingForDepthAndMotionWithTheBuiltinShaderGetsATexture)
{
    Shader* plain = MakeShaderWithModes({ Prismel::kLightModeForwardBase });
    // The object has moved and would be drawn, so an empty result can only come from the condition
    // a case takes away.
    AddMotionNode(plain, false);
    struct Case { const char* what; uint32_t mode; bool shader; bool format; bool drawn; };
    const Case cases[] = {
        { "motion without depth", Camera::kDepthTexMotionVectorsBit, true, true, false },
        { "depth without motion", Camera::kDepthTexDepthBit, true, true, false },
        { "no built-in shader", Camera::kDepthTexDepthBit | Camera::kDepthTexMotionVectorsBit, false, true, false },
        { "no half-float target", Camera::kDepthTexDepthBit | Camera::kDepthTexMotionVectorsBit, true, false, false },
        { "both, all there", Camera::kDepthTexDepthBit | Camera::kDepthTexMotionVectorsBit, true, true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Set directly: the camera's setter adds the depth bit to motion vectors.
        CameraState().depthTextureMode = c.mode;
        m_Graphics->GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader = c.shader ? PPtr<Shader>(m_Builtin) : PPtr<Shader>();
        GetGraphicsCaps().supportsRenderTextureFormat[kMotionVectorFormat] = c.format;
        // Support depends on the shader and the format, not on the camera: in the first two cases
        // it is true although nothing is drawn.
        EXPECT_EQ(c.shader && c.format, SupportsMotionVectors());
        RunLoop();
        EXPECT_EQ(c.drawn, !Draws().empty());
        EXPECT_EQ(c.drawn, GetRenderLoopTempBuffer(m_Loop, RenderLoop::kTempBufferMotionVectors) != nullptr);
        if (c.drawn)
        {
            RenderTexture* texture = Published();
            ASSERT_NE(nullptr, texture);
            EXPECT_EQ(kMotionVectorFormat, texture->GetColorFormat());
        }
        // Empties the slot as well, so the next case's null check cannot see this case's texture.
        CleanupAfterRenderLoop(*m_Loop);
        EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty()) << "the texture goes back with the loop's temporaries";
    }
}

// Five nodes give three draws. The moved one, the skinned one that stands still and the still one
// with its own pass are in; the still plain one is out, and so is the last, which moved but has
// its motion-vector flag off.
TEST_F(MotionVectorLoopTest, MovedDeformingAndOwnPassObjectsAreDrawnAndAStillOneIsNot)
{
    Shader* plain = MakeShaderWithModes({ Prismel::kLightModeForwardBase });
    Shader* ownPass = MakeShaderWithModes({ Prismel::kLightModeForwardBase, Prismel::kLightModeMotionVectors });
    const uint32_t moved = AddMotionNode(plain, false);
    const uint32_t still = AddMotionNode(plain, true);
    const uint32_t skinned = AddMotionNode(plain, true, true);
    const uint32_t own = AddMotionNode(ownPass, true);
    const uint32_t off = AddMotionNode(plain, false, false, false);
    RunLoop();
    std::vector<std::string> draws = Draws();
    // Both lists are sorted because this test is about which objects are drawn, not in what order.
    std::sort(draws.begin(), draws.end());
    std::vector<std::string> expected = { "draw " + std::to_string(moved) + ".0", "draw " + std::to_string(skinned) + ".0",
                                          "draw " + std::to_string(own) + ".0" };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, draws) << "a still object without a pass of its own and one without motion vectors are left out";
    (void)still;
    (void)off;
    // The object with its own pass is drawn with its own shader's pass 1, the
    // others with the built-in object pass 0.
    int ownApplied = 0, builtinObjectPasses = 0;
    for (const ApplyPassRecorder::Call& call : m_Passes->GetCalls())
    {
        // Each comparison adds 0 or 1. The index is 1 because the motion-vector pass is the second
        // one the shader was made with.
        ownApplied += call.shader == ownPass && call.passIndex == 1;
        builtinObjectPasses += call.shader == m_Builtin && call.passIndex == 0;
    }
    EXPECT_EQ(1, ownApplied);
    EXPECT_EQ(2, builtinObjectPasses) << "the moved and the skinned object";
}

TEST_F(MotionVectorLoopTest, TheCameraPassUsesItsOwnDepthExceptOverASingleSampleTarget)
{
    AddMotionNode(MakeShaderWithModes({ Prismel::kLightModeForwardBase }), false);
    // Zero samples stands for no render texture at all, that is, the screen. The pass numbers are
    // indices into the built-in shader made in SetUp.
    struct Case { const char* what; int targetSamples; int cameraPass; int depthFormat; };
    const Case cases[] = {
        { "the screen", 0, 2, RenderTexture::kDepth24 },
        { "a single-sample target", 1, 1, RenderTexture::kDepthNone },
        { "a multisampled target", 2, 2, RenderTexture::kDepth24 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RenderTexture* target = nullptr;
        if (c.targetSamples > 0)
        {
            target = MakeShaderObject<RenderTexture>();
            m_Kept.push_back(target);
            target->SetWidth(64);
            target->SetHeight(32);
            target->SetAntiAliasing(c.targetSamples);
        }
        m_Camera->SetTargetTexture(PPtr<RenderTexture>(target));
        RunLoop();
        const std::vector<int> passes = BuiltinPasses();
        // Stops the test here, since front() on an empty vector is undefined.
        ASSERT_FALSE(passes.empty());
        EXPECT_EQ(c.cameraPass, passes.front()) << "the camera's motion comes first";
        RenderTexture* texture = Published();
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.depthFormat, texture->GetDepthFormat());
        if (target != nullptr && c.targetSamples == 1)
        {
            // The target's own depth buffer is used in this case, so the texture must have the
            // target's size.
            EXPECT_EQ(64, texture->GetWidth());
            EXPECT_EQ(32, texture->GetHeight());
        }
        CleanupAfterRenderLoop(*m_Loop);
        m_Camera->SetTargetTexture(PPtr<RenderTexture>());
    }
}

// The nodes are added as a, b, c and so appear as draws 0, 1 and 2. Node 1 leads node 0 because
// geometry 3 gives the larger batch key.
TEST_F(MotionVectorLoopTest, RecordsSortByQueueThenLargerBatchKeyThenObjectOrder)
{
    Shader* plain = MakeShaderWithModes({ Prismel::kLightModeForwardBase });
    NodeDesc a, b, c;
    a.shader = b.shader = c.shader = plain;
    a.geometryID = 1;
    b.geometryID = 3;
    c.geometryID = 2;
    // Puts c last although its geometry 2 would beat a's 1. The value must not exceed 2500, or the
    // object would go to the transparent list.
    c.customQueue = 2400;
    for (NodeDesc* desc : { &a, &b, &c })
    {
        const uint32_t index = AddNode(*desc);
        RenderNode& node = m_Scene->queue.GetNode(index);
        node.sharedData.flags.SetMotionVectors(true);
        node.sharedData.transformInfo.prevWorldMatrix.SetTranslate(Vector3f(9, 9, 9));
    }
    RunLoop();
    EXPECT_EQ((std::vector<std::string>{ "draw 1.0", "draw 0.0", "draw 2.0" }), Draws())
        << "at the shader's queue 2000 geometry 3 before geometry 1 at equal distance, then queue 2400";
}
