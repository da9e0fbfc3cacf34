// Camera renders on the recording null device: the render's refusals (a
// render from within itself), which flags send the script messages and run
// the final stage, the depth textures each mode and path renders (told
// apart by their clear colours) with the soft-particle keyword, and the
// rendering-path and HDR decisions. The loops' own drawing has its tests
// beside the loops.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/LogCapture.h"

namespace
{
    // A reference to the shared log, so clearing g_Messages clears the very list the Skybox
    // component writes to.
    std::vector<std::string>& g_Messages = CameraMessageLog();
    // Grows by one for each render that gets as far as the beforeCameraRender callback; a refused
    // render adds nothing, which is how the tests tell the two apart.
    std::vector<const Camera*> g_Begun;
    void RecordBegin(const Camera& camera) { g_Begun.push_back(&camera); }

    // Each image-filter stage raises its camera event before the filters
    // (12 for the opaque stage, 18 for the final one).
    std::vector<int> g_FilterStages;
    // Takes the place of the raiseCameraEvent step. It raises nothing itself, and the filter below
    // drops the other camera events so that the expected lists hold the two stages alone.
    void RecordFilterStage(Camera&, int eventType, RenderNodeQueue&)
    {
        if (eventType == 12 || eventType == 18)
            g_FilterStages.push_back(eventType);
    }

    // Fixture that widens the device caps, logs begun renders and owns the objects a test makes.
    // SetUp and TearDown mirror each other: what is set up last is undone first, with the base
    // class outermost.
    class CameraRenderTest : public CameraTestBase
    {
    protected:
        void SetUp() override
        {
            CameraTestBase::SetUp();
            InitRenderBufferManager();
            // The whole caps struct is copied before the overrides below, so a test may change
            // further caps fields freely; TearDown writes everything back.
            m_Caps = GetGraphicsCaps();
            GetGraphicsCaps().supportsDepthTexture = true;
            GetGraphicsCaps().supportsRenderTextures = true;
            GetGraphicsCaps().supportsRenderTextureFormat[0] = GetGraphicsCaps().supportsRenderTextureFormat[1] = true;
            g_Messages.clear();
            g_Begun.clear();
            RenderCallbacks::Get().beforeCameraRender.Register(&RecordBegin);
        }
        void TearDown() override
        {
            // The callback list outlives the fixture, so a registration left here would still be
            // called in later tests.
            RenderCallbacks::Get().beforeCameraRender.Unregister(&RecordBegin);
            // Newest first, so an object goes before the older ones it may refer to.
            for (auto it = m_Assets.rbegin(); it != m_Assets.rend(); ++it)
                DestroySingleObject(*it);
            m_Assets.clear();
            CleanupRenderBufferManager();
            GetGraphicsCaps() = m_Caps;
            CameraTestBase::TearDown();
        }
        // With a Skybox component, which records the render messages.
        Camera& MakeRenderCamera()
        {
            Camera& camera = MakeCamera();
            AddComponent(camera.GetGameObject(), "Skybox");
            return camera;
        }
        // Hands an object to the fixture until TearDown and returns the same pointer, so it can
        // wrap the call that produces the object. Do not destroy a kept object in the test, or
        // TearDown would destroy it again.
        template<class T>
        T* Keep(T* object)
        {
            m_Assets.push_back(object);
            return object;
        }
        // A cull and the depth-texture step of a render, with a fresh call log.
        void UpdateDepthTexturesOf(Camera& camera)
        {
            // The standalone renders also make the camera current before they cull; this helper
            // follows the same order.
            GetRenderManager().SetCurrentCamera(&camera);
            CullResults results;
            camera.Cull(results);
            // Cleared between the cull and the step under test, so DepthTextureClears sees only
            // what UpdateDepthTextures sent to the device.
            m_Device.ClearCalls();
            camera.UpdateDepthTextures(results, *results.GetOrCreateSharedRendererScene(), false);
        }
        // The clears of the depth textures, in order: "depth" (1, 1, 1, 1) and "normals" (0.5, 0.5, 1, 1).
        std::vector<std::string> DepthTextureClears() const
        {
            std::vector<std::string> out;
            for (const std::string& call : m_Device.GetCalls())
            {
                // The match is on the whole recorded call. A clear with another flag, colour or
                // depth is skipped, so a change to a clear colour shows up as a missing entry in
                // the expected list.
                if (call == "Clear(7,1,1,1,1,1,0)")
                    out.push_back("depth");
                else if (call == "Clear(7,0.5,0.5,1,1,1,0)")
                    out.push_back("normals");
            }
            return out;
        }

        GraphicsCaps m_Caps;
        std::vector<Object*> m_Assets;
    };
}

TEST_F(CameraRenderTest, ARenderFromWithinTheSameCamerasRenderWarnsAndDrawsNothing)
{
    // A lambda that converts to a plain function pointer cannot capture, so the camera and the
    // inner results reach it through statics. They point at locals and are good only while this
    // test runs.
    static Camera* s_Camera = nullptr;
    static CullResults* s_Inner = nullptr;
    Camera& camera = MakeRenderCamera();
    // Both results are culled up front, so the inner render has valid input of its own and is
    // refused for re-entering alone.
    CullResults outer, inner;
    camera.Cull(outer);
    camera.Cull(inner);
    ASSERT_TRUE(outer.isValid);
    s_Camera = &camera;
    s_Inner = &inner;
    void (*reenter)(const Camera&) = [](const Camera&) {
        // The size is 1 only after RecordBegin has logged the outer render. If the inner render
        // did begin, it would add a second entry, and this check would then stop a third render
        // instead of recursing without end.
        if (g_Begun.size() == 1)
            s_Camera->Render(*s_Inner, *g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    };
    RenderCallbacks::Get().beforeCameraRender.Register(reenter);
    LogCapture log;
    camera.Render(outer, *g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    // TearDown removes only RecordBegin. Left registered, this callback would use the statics
    // after the camera and results they point at are gone.
    RenderCallbacks::Get().beforeCameraRender.Unregister(reenter);
    const std::string text = log.Text();
    const std::string warning =
        "Attempting to render from a camera that is currently rendering. Create a copy of the camera (Camera.CopyFrom) if you wish to do this.";
    // Has to be an ASSERT: if the warning were absent, find would return npos, and npos + 1 wraps
    // to 0 in the next search.
    ASSERT_NE(std::string::npos, text.find(warning)) << text;
    EXPECT_EQ(std::string::npos, text.find(warning, text.find(warning) + 1)) << "once";
    EXPECT_EQ(1u, g_Begun.size()) << "the inner render began nothing";
    // One pair of messages, from the outer render; an inner render that ran would have added its
    // own between them.
    EXPECT_EQ((std::vector<std::string>{"OnPreRender", "OnPostRender"}), g_Messages);
    // The refusal must not leave the camera marked as rendering once the outer call has returned.
    EXPECT_FALSE(camera.IsCurrentlyRendering());
}

TEST_F(CameraRenderTest, InvalidCullResultsAndCamerasThatCannotRenderDrawNothing)
{
    Camera& camera = MakeRenderCamera();
    // No cull ever fills these results, so they stand for the invalid case.
    CullResults never;
    // The log is not cleared again, so the final check also requires that the cull below sends
    // nothing to the device.
    m_Device.ClearCalls();
    camera.Render(never, *g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    CullResults results;
    camera.Cull(results);
    // Shrunk to zero size after the cull, so the second refusal rests on the camera's state at the
    // time of the render.
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0, 0));
    camera.Render(results, *g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
    EXPECT_TRUE(g_Begun.empty());
    EXPECT_TRUE(m_Device.GetCalls().empty());
}

TEST_F(CameraRenderTest, TheFlagsDecideTheScriptMessagesAndWhetherADisabledCameraRunsItsFinalStage)
{
    RenderLoopCameraSteps steps = GetRenderLoopCameraSteps();
    // Copied before the event step is replaced; the steps are global and go back at the end of the
    // test.
    const RenderLoopCameraSteps installed = steps;
    steps.raiseCameraEvent = &RecordFilterStage;
    SetRenderLoopCameraSteps(steps);
    struct Case
    {
        bool enabled;
        int flags;
        std::vector<std::string> messages;
        std::vector<int> filterStages;
        const char* why;
    };
    // Rows two and three differ only in the flag: a disabled camera loses stage 18 in a render
    // with kRenderFlagSetRenderTarget but keeps it with kRenderFlagStandalone. The opaque stage,
    // 12, runs in all four rows, and only the explicit replacement flag silences the messages.
    const Case cases[] = {
        {true, Camera::kRenderFlagSetRenderTarget, {"OnPreRender", "OnPostRender"}, {12, 18}, "the render manager's render"},
        {false, Camera::kRenderFlagSetRenderTarget, {"OnPreRender", "OnPostRender"}, {12}, "disabled: no final stage"},
        {false, Camera::kRenderFlagStandalone, {"OnPreRender", "OnPostRender"}, {12, 18}, "a script's render of a disabled camera"},
        {true, Camera::kRenderFlagStandalone | Camera::kRenderFlagExplicitShaderReplace, {}, {12, 18}, "a replacement render sends nothing"},
    };
    for (const Case& c : cases)
    {
        // A fresh camera per row, so that no row inherits the enabled state of the one before.
        Camera& camera = MakeRenderCamera();
        CullResults results;
        camera.Cull(results);
        // Set after the cull, so enabled and disabled rows render from results culled in the same
        // way.
        camera.SetEnabled(c.enabled);
        // Both logs are emptied just before the render, which keeps anything logged while the
        // camera was made, culled or disabled out of the comparison.
        g_Messages.clear();
        g_FilterStages.clear();
        camera.Render(results, *g_SharedPassContext, c.flags);
        EXPECT_EQ(c.messages, g_Messages) << c.why;
        EXPECT_EQ(c.filterStages, g_FilterStages) << c.why;
        Destroy(camera);
    }
    SetRenderLoopCameraSteps(installed);
}

TEST_F(CameraRenderTest, EachDepthTextureModeRendersItsTexturesDepthFirstAndPublishesThem)
{
    GraphicsSettings* graphics = Keep(ProduceForTests<GraphicsSettings>());
    // The settings object is kept by the fixture and destroyed in TearDown, after this scope has
    // ended with the test body.
    ManagerSlotScope graphicsSlot(ManagerContext::kGraphicsSettings, graphics);
    Shader* depthNormals = Keep(ProduceForTests<Shader>());
    // The depth-normals texture depends on this shader; the last part of the test takes it away
    // again.
    graphics->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals).m_Shader = PPtr<Shader>(depthNormals);
    struct Case
    {
        uint32_t mode;
        int path;
        std::vector<std::string> textures;
    };
    // With both bits set the list must read depth, then normals, on the forward and the vertex
    // path alike. Mode 0 must produce no clear at all.
    const Case cases[] = {
        {0, Camera::kRenderPathForward, {}},
        {Camera::kDepthTexDepthBit, Camera::kRenderPathForward, {"depth"}},
        {Camera::kDepthTexDepthNormalsBit, Camera::kRenderPathForward, {"normals"}},
        {Camera::kDepthTexDepthBit | Camera::kDepthTexDepthNormalsBit, Camera::kRenderPathForward, {"depth", "normals"}},
        {Camera::kDepthTexDepthBit | Camera::kDepthTexDepthNormalsBit, Camera::kRenderPathVertex, {"depth", "normals"}},
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeRenderCamera();
        camera.SetRenderingPath(c.path);
        camera.SetDepthTextureMode(c.mode);
        UpdateDepthTexturesOf(camera);
        EXPECT_EQ(c.textures, DepthTextureClears()) << "mode " << c.mode << " path " << c.path;
        const bool depth = (c.mode & Camera::kDepthTexDepthBit) != 0, normals = (c.mode & Camera::kDepthTexDepthNormalsBit) != 0;
        // ASSERT rather than EXPECT, because the name checks below dereference these textures.
        ASSERT_EQ(depth, camera.GetDepthTexture() != nullptr);
        ASSERT_EQ(normals, camera.GetDepthNormalsTexture() != nullptr);
        if (depth)
        {
            EXPECT_STREQ("Camera DepthTexture", camera.GetDepthTexture()->GetName());
        }
        if (normals)
        {
            EXPECT_STREQ("Camera DepthNormalsTexture", camera.GetDepthNormalsTexture()->GetName());
        }
        // Counts the buffers the pool has lent out: 0 for mode 0, 1 for a single bit, 2 for both.
        // The count spans the whole pool, so each row has to return its buffers before the next
        // one starts.
        EXPECT_EQ(int(depth) + int(normals), int(GetRenderBufferManager().GetTakenBuffers().size()));
        camera.CleanupDepthTextures();
        EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty()) << "both go back to the pool";
        EXPECT_EQ(nullptr, camera.GetDepthTexture());
        Destroy(camera);
    }

    // Without the depth-normals shader only the depth texture is made.
    graphics->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals).m_Shader = PPtr<Shader>();
    // Both bits are still requested, so the absent normals clear can only come from the shader
    // reference emptied above.
    Camera& camera = MakeRenderCamera();
    camera.SetDepthTextureMode(Camera::kDepthTexDepthBit | Camera::kDepthTexDepthNormalsBit);
    UpdateDepthTexturesOf(camera);
    EXPECT_EQ(std::vector<std::string>{"depth"}, DepthTextureClears());
    camera.CleanupDepthTextures();
}

TEST_F(CameraRenderTest, SoftParticlesNeedAPerspectiveCameraTheQualitySettingAndADepthTexture)
{
    QualitySettings* quality = Keep(ProduceForTests<QualitySettings>());
    ManagerSlotScope qualitySlot(ManagerContext::kQualitySettings, quality);
    const ShaderKeyword softParticles = keywords::Create("SOFTPARTICLES_ON");
    struct Case
    {
        bool orthographic;
        bool qualitySoftParticles;
        uint32_t mode;
        bool keyword;
    };
    // The first row meets all three conditions. Each later row breaks one of them, and the last
    // shows that a depth-normals texture does not stand in for the depth texture.
    const Case cases[] = {
        {false, true, Camera::kDepthTexDepthBit, true},
        {true, true, Camera::kDepthTexDepthBit, false},
        {false, false, Camera::kDepthTexDepthBit, false},
        {false, true, 0, false},
        {false, true, Camera::kDepthTexDepthNormalsBit, false},
    };
    for (const Case& c : cases)
    {
        quality->SetSoftParticles(c.qualitySoftParticles);
        Camera& camera = MakeRenderCamera();
        camera.SetOrthographic(c.orthographic);
        camera.SetDepthTextureMode(c.mode);
        // Switched on beforehand, so the rows that expect it off prove that the step disables the
        // keyword and does not just leave it alone.
        g_SharedPassContext->keywords.Enable(softParticles);
        UpdateDepthTexturesOf(camera);
        EXPECT_EQ(c.keyword, g_SharedPassContext->keywords.IsEnabled(softParticles))
            << "orthographic " << c.orthographic << " quality " << c.qualitySoftParticles << " mode " << c.mode;
        // Returns the row's textures to the pool before the camera that holds them is destroyed.
        camera.CleanupDepthTextures();
        Destroy(camera);
    }
}

TEST_F(CameraRenderTest, DeferredPathsRenderForwardOnDevicesWithoutThemAndOrthographicCamerasAlwaysDo)
{
    // May be null, in which case the player-settings part at the end is skipped.
    PlayerSettings* player = GetPlayerSettingsPtr();
    struct Case
    {
        int stored;
        bool deviceHasDeferred;
        bool orthographic;
        int expected;
    };
    // Both deferred paths fall back to forward without device support. With support, a perspective
    // camera keeps the deferred path while an orthographic one still gets forward. Vertex stays
    // vertex, so the fallback touches only the deferred paths.
    const Case cases[] = {
        {Camera::kRenderPathDeferred, false, false, Camera::kRenderPathForward},
        {Camera::kRenderPathPrePass, false, false, Camera::kRenderPathForward},
        {Camera::kRenderPathDeferred, true, false, Camera::kRenderPathDeferred},
        {Camera::kRenderPathDeferred, true, true, Camera::kRenderPathForward},
        {Camera::kRenderPathVertex, false, false, Camera::kRenderPathVertex},
        {Camera::kRenderPathForward, true, false, Camera::kRenderPathForward},
    };
    // One camera serves all rows, since each row sets every input the table names.
    Camera& camera = MakeRenderCamera();
    for (const Case& c : cases)
    {
        // The two caps switch together, so a row describes a device with both deferred loops or
        // with neither.
        GetGraphicsCaps().hasDeferredRenderLoop = c.deviceHasDeferred;
        GetGraphicsCaps().hasLegacyDeferredRenderLoop = c.deviceHasDeferred;
        camera.SetRenderingPath(c.stored);
        camera.SetOrthographic(c.orthographic);
        EXPECT_EQ(c.expected, camera.CalculateRenderingPath()) << "stored " << c.stored << " device " << c.deviceHasDeferred;
    }
    if (player != nullptr)
    {
        // Stated outright so that this part does not depend on which row of the table came last.
        camera.SetOrthographic(false);
        camera.SetRenderingPath(Camera::kRenderPathUsePlayerSettings);
        // The player settings are shared beyond this test, so the old path is kept and written
        // back below.
        const RenderingPath previous = player->GetRenderingPathRuntime();
        // Vertex is neither a deferred path nor the forward fallback, so getting it back shows
        // that the setting was really read.
        player->SetRenderingPathRuntime(kRenderPathVertex);
        EXPECT_EQ(Camera::kRenderPathVertex, camera.CalculateRenderingPath()) << "-1 takes the player setting";
        player->SetRenderingPathRuntime(previous);
    }
}

TEST_F(CameraRenderTest, HDRWarningsExplainEachRefusalInOrder)
{
    QualitySettings* quality = Keep(ProduceForTests<QualitySettings>());
    ManagerSlotScope qualitySlot(ManagerContext::kQualitySettings, quality);
    Camera& camera = MakeRenderCamera();
    // Checked before SetHDR: a camera that does not ask for HDR has no refusal to explain.
    EXPECT_TRUE(camera.GetHDRWarnings().empty()) << "no HDR asked";
    camera.SetHDR(true);
    // Used below as the index into the format-support table, so the rows switch support for the
    // format this device would really pick.
    const int hdrFormat = m_Device.GetDefaultHDRRTFormat();
    struct Case
    {
        int antiAliasing;
        bool formatSupported;
        int path;
        std::vector<std::string> warnings;
    };
    const std::string aa = "HDR and MultisampleAntiAliasing (in Forward Rendering Path) is not supported. This camera will render without "
                           "HDR buffers. Disable Antialiasing in the Quality settings if you want to use HDR.";
    const std::string format = "HDR RenderTexture format is not supported on this platform. This camera will render without HDR buffers.";
    // The third row breaks both conditions and expects both texts, anti-aliasing first: the first
    // refusal must not hide the second.
    const Case cases[] = {
        {0, true, Camera::kRenderPathForward, {}},
        {4, true, Camera::kRenderPathForward, {aa}},
        {4, false, Camera::kRenderPathForward, {aa, format}},
        {0, false, Camera::kRenderPathForward, {format}},
    };
    for (const Case& c : cases)
    {
        quality->SetAntiAliasing(c.antiAliasing);
        GetGraphicsCaps().supportsRenderTextureFormat[hdrFormat] = c.formatSupported;
        camera.SetRenderingPath(c.path);
        // Copied into strings so that the comparison is by text and not by pointer.
        std::vector<std::string> warnings;
        for (const char* w : camera.GetHDRWarnings())
            warnings.push_back(w);
        EXPECT_EQ(c.warnings, warnings) << "aa " << c.antiAliasing << " format " << c.formatSupported;
        // Ties the two queries together: HDR is in use exactly when there is no warning, so a
        // refusal without an explanation fails here.
        EXPECT_EQ(c.warnings.empty(), camera.CalculateUsingHDR());
    }
}
