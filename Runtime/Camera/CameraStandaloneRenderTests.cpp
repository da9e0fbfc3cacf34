// Renders on request: the cube-map render (its refusals, the faces its mask
// names, the camera state it puts back), the standalone render's restoring
// of the global state (or not, with flag 0x10), and the stereo render's eyes
// and culls through a recording VR device, each eye drawing into the
// texture the device hands it with a view the device derives from the
// camera's own. Renders are counted through the engine's
// before-camera-render callback.
#include <gtest/gtest.h>
#include "Runtime/Camera/CameraStandaloneRender.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/LogCapture.h"

namespace
{
    // Checks what a render on request draws and what it leaves behind, by counting callbacks and
    // comparing camera and global state before and after the call. The two counters are globals
    // because the callbacks are plain functions, so SetUp zeroes them and the tests that count
    // over several cases zero g_Renders again. The fixture turns on the render-texture
    // capabilities, owns the objects made through Make and undoes its setup before the base
    // fixture destroys the cameras. The stereo tests install a device fake with SetIVRDevice,
    // which the base TearDown takes out again.
    int g_Renders = 0;
    int g_StandaloneCallbacks = 0;
    void CountRender(const Camera&) { g_Renders++; }
    void CountStandalone(const Camera&) { g_StandaloneCallbacks++; }

    // Adds to the base fixture what rendering into textures needs: the surface map, the pool of
    // temporary buffers and permissive capabilities. TearDown depends on its order, since textures
    // must go while the map and the device still exist.
    class StandaloneRenderTest : public CameraTestBase
    {
    protected:
        void SetUp() override
        {
            CameraTestBase::SetUp();
            // Render textures are found by their surfaces while the test runs.
            RenderTextureMap::Initialize();
            InitRenderBufferManager();
            // A copy by value, taken before the capabilities below are switched on; TearDown
            // assigns it back so that later tests do not inherit them.
            m_Caps = GetGraphicsCaps();
            GetGraphicsCaps().supportsRenderTextures = true;
            GetGraphicsCaps().supportsRenderToCubemap = true;
            for (bool& format : GetGraphicsCaps().supportsRenderTextureFormat)
                format = true;
            g_Renders = 0;
            g_StandaloneCallbacks = 0;
            RenderCallbacks::Get().beforeCameraRender.Register(&CountRender);
            RenderCallbacks::Get().beforeStandaloneCameraRender.Register(&CountStandalone);
        }
        void TearDown() override
        {
            RenderCallbacks::Get().beforeCameraRender.Unregister(&CountRender);
            RenderCallbacks::Get().beforeStandaloneCameraRender.Unregister(&CountStandalone);
            // Deactivated first, so that no texture is destroyed while it is the active target.
            RenderTexture::SetActive(nullptr);
            // Newest first, so an object made later goes before those it may refer to.
            for (auto it = m_Assets.rbegin(); it != m_Assets.rend(); ++it)
                DestroySingleObject(*it);
            m_Assets.clear();
            // A render with flag 0x10 leaves its camera current, and the base TearDown is about to
            // destroy that camera.
            GetRenderManager().SetCurrentCamera(nullptr);
            // The refusal test has already cleaned the pool up for its last case, so there may be
            // none left to check.
            if (GetRenderBufferManagerPtr() != nullptr)
            {
                // A temporary buffer that a render took and did not give back fails the test here.
                EXPECT_TRUE(GetRenderBufferManager().GetTakenBuffers().empty());
                CleanupRenderBufferManager();
            }
            GetGraphicsCaps() = m_Caps;
            RenderTextureMap::Cleanup();
            // Last, because it destroys the cameras and then takes the device away.
            CameraTestBase::TearDown();
        }
        // The fixture owns the result and destroys it in TearDown, so a test must not destroy it
        // itself. Unlike ProduceForTests, this does not call Reset.
        template<class T> T* Make()
        {
            T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_Assets.push_back(object);
            return object;
        }
        // Describes a square texture without creating its storage; a test that needs the storage
        // beforehand calls Create itself.
        RenderTexture* MakeRenderTexture(int dimension, int size = 16)
        {
            RenderTexture* texture = Make<RenderTexture>();
            texture->SetWidth(size);
            texture->SetHeight(size);
            texture->SetDimension(dimension);
            return texture;
        }

        GraphicsCaps m_Caps;
        std::vector<Object*> m_Assets;
    };
}

TEST_F(StandaloneRenderTest, ACubeMapRenderDrawsTheFacesItsMaskNames)
{
    Camera& camera = MakeCamera();
    RenderTexture* cube = MakeRenderTexture(RenderTexture::kDimCube);
    struct Case { int mask; int renders; };
    // One bit per face: 0x22 is binary 100010, so two faces are drawn, and 0x3F has six bits set.
    // An empty mask draws nothing and still counts as success.
    for (const Case c : { Case{ 0, 0 }, Case{ 1, 1 }, Case{ 0x3F, 6 }, Case{ 0x22, 2 } })
    {
        SCOPED_TRACE(c.mask);
        g_Renders = 0;
        EXPECT_TRUE(camera.StandaloneRenderToCubemap(cube, c.mask));
        EXPECT_EQ(g_Renders, c.renders);
    }
}

TEST_F(StandaloneRenderTest, ACubeMapRenderRefusesWhatItCannotRenderInto)
{
    Camera& camera = MakeCamera();
    Cubemap* hidden = Make<Cubemap>();
    hidden->SetIsReadable(false);
    Cubemap* compressed = Make<Cubemap>();
    ASSERT_TRUE(compressed->InitTexture(4, 4, kTexFormatDXT1, 0));
    // Readable, so that the format is the only thing left to refuse; otherwise the case could fail
    // for the reason the previous one tests.
    compressed->SetIsReadable(true);
    struct Case { const char* what; Texture* texture; bool dropPool; const char* message; };
    // The case that drops the pool must stay last, because the pool is not set up again for any
    // case after it.
    const Case cases[] = {
        { "no texture", nullptr, false, "A valid Cubemap texture or render texture must be provided" },
        { "a 2D render texture", MakeRenderTexture(RenderTexture::kDim2D), false, "Render texture must be a cubemap" },
        { "an unreadable cube map", hidden, false, "Unable to render to cubemap, make sure it's marked as'Readable'" },
        { "a compressed cube map", compressed, false, "Unsupported cubemap format - needs to be ARGB32 or RGB24" },
        { "no temporary texture", MakeRenderTexture(RenderTexture::kDimCube), true,
          "Error while rendering to cubemap - failed to get temporary render texture" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.dropPool)
            CleanupRenderBufferManager();
        LogCapture log;
        g_Renders = 0;
        EXPECT_FALSE(camera.StandaloneRenderToCubemap(c.texture, 0x3F));
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
        // A refusal comes before the first face, so no partly drawn cube map is left.
        EXPECT_EQ(g_Renders, 0);
    }
}

TEST_F(StandaloneRenderTest, ACubeMapRenderPutsTheCameraBackAsItWas)
{
    Camera& camera = MakeCamera();
    RenderTexture* target = MakeRenderTexture(RenderTexture::kDim2D);
    camera.SetTargetTexture(PPtr<RenderTexture>(target));
    // Differs from the default of 60 and from the 90 degrees a cube face spans, so a value left
    // over from the render or from a reset would show.
    camera.SetFov(47.0f);
    camera.SetRenderingPath(Camera::kRenderPathDeferred);
    // Copied rather than referenced, so the render cannot change the value compared against.
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    const float aspect = camera.GetAspect();
    ASSERT_TRUE(camera.StandaloneRenderToCubemap(MakeRenderTexture(RenderTexture::kDimCube), 0x3F));
    EXPECT_EQ(camera.GetFov(), 47.0f);
    EXPECT_EQ(camera.GetAspect(), aspect);
    EXPECT_EQ(camera.GetRenderingPath(), int(Camera::kRenderPathDeferred));
    EXPECT_EQ(camera.GetTargetTexture().GetInstanceID(), target->GetInstanceID());
    const Matrix4x4f after = camera.GetWorldToCameraMatrix();
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(after.m_Data[i], view.m_Data[i]) << i;
    // TearDown destroys the textures before the cameras, so the camera must let go of its target
    // here.
    camera.SetTargetTexture(PPtr<RenderTexture>());
}

TEST_F(StandaloneRenderTest, AStandaloneRenderRestoresTheTargetUnlessAskedNotTo)
{
    Camera& camera = MakeCamera();
    RenderTexture* target = MakeRenderTexture(RenderTexture::kDim2D);
    camera.SetTargetTexture(PPtr<RenderTexture>(target));
    // A second texture, distinct from the camera's target, so the checks can tell a restored
    // target from one left active.
    RenderTexture* before = MakeRenderTexture(RenderTexture::kDim2D, 8);
    ASSERT_TRUE(RenderTexture::SetActive(before));
    // Scripts render with the set-target flag.
    camera.StandaloneRender(Camera::kRenderFlagSetRenderTarget, nullptr, KorviStr());
    EXPECT_EQ(g_Renders, 1);
    EXPECT_EQ(g_StandaloneCallbacks, 1);
    EXPECT_EQ(RenderTexture::GetActive(0), before);
    // The active target is again the earlier texture at this point, so finding the camera's target
    // afterwards shows that nothing was put back.
    camera.StandaloneRender(Camera::kRenderFlagSetRenderTarget | Camera::kRenderFlagDontRestoreRenderState, nullptr, KorviStr());
    EXPECT_EQ(g_Renders, 2);
    EXPECT_EQ(RenderTexture::GetActive(0), target) << "flag 0x10 leaves the camera's target active";
    EXPECT_EQ(GetRenderManager().GetCurrentCamera(), &camera);
    camera.SetTargetTexture(PPtr<RenderTexture>());
}

TEST_F(StandaloneRenderTest, StereoRendersTheEyesTheCameraTargetsAndCullsOnceInMirrorMode)
{
    RecordingVRDevice vr;
    vr.active = true;
    vr.stereoRendering = true;
    SetIVRDevice(&vr);
    Camera& camera = MakeCamera();
    // The eyes form a half-open range from begin to end: 0 to 2 is both eyes, 1 to 2 the right one
    // alone. Mirror mode targets both eyes but draws only eye 0.
    struct Case { int targetEye; bool mirror; int begin, end; bool singleCull; };
    const Case cases[] = {
        { Camera::kTargetEyeBoth, false, 0, 2, true },
        { Camera::kTargetEyeRight, false, 1, 2, false },
        { Camera::kTargetEyeLeft, false, 0, 1, false },
        { Camera::kTargetEyeBoth, true, 0, 1, true },
    };
    for (const Case& c : cases)
    {
        // Packs the case into one number whose last digit is the mirror flag.
        SCOPED_TRACE(c.targetEye * 10 + c.mirror);
        camera.SetStereoTargetEye(c.targetEye);
        // The state is reached through its const accessor, so the cast writes straight into the
        // camera's own field.
        const_cast<Camera::CopiableState&>(camera.GetCopiableState()).m_StereoMirrorMode = c.mirror;
        EXPECT_EQ(camera.GetStereoEyeBegin(), c.begin);
        EXPECT_EQ(camera.GetStereoEyeEnd(), c.end);
        EXPECT_EQ(camera.GetStereoSingleCullEnabled(), c.singleCull);
        g_Renders = 0;
        // Cleared after the getters above, so only calls made during the render are counted.
        vr.calls.clear();
        const Matrix4x4f view = camera.GetWorldToCameraMatrix();
        camera.RenderStereo(Camera::kRenderFlagSetRenderTarget);
        EXPECT_EQ(g_Renders, c.end - c.begin) << "one render per eye";
        // One PreCull per stereo render and not per eye, also when two eyes are drawn.
        EXPECT_EQ(std::count(vr.calls.begin(), vr.calls.end(), std::string("PreCull")), 1);
        const Matrix4x4f after = camera.GetWorldToCameraMatrix();
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(after.m_Data[i], view.m_Data[i]) << "the camera's own matrices come back";
    }
    const_cast<Camera::CopiableState&>(camera.GetCopiableState()).m_StereoMirrorMode = false;
}

// A destroyed camera gives back its target texture's storage (a later use
// creates it again); other render textures keep theirs.
TEST_F(StandaloneRenderTest, DestroyingACameraReleasesItsTargetTextureOnly)
{
    RenderTexture* target = MakeRenderTexture(RenderTexture::kDim2D);
    RenderTexture* other = MakeRenderTexture(RenderTexture::kDim2D);
    // Both start out created, otherwise the later check for released storage would pass without
    // anything having been released.
    ASSERT_TRUE(target->Create());
    ASSERT_TRUE(other->Create());
    Camera& camera = MakeCamera();
    camera.SetTargetTexture(PPtr<RenderTexture>(target));
    // Holds the other texture as its target, which shows that the release follows the destroyed
    // camera's own target and not every camera target.
    Camera& bystander = MakeCamera("Bystander");
    bystander.SetTargetTexture(PPtr<RenderTexture>(other));
    Destroy(camera);
    EXPECT_FALSE(target->IsCreated());
    EXPECT_TRUE(other->IsCreated());
    EXPECT_TRUE(target->Create()) << "the texture itself stays usable";
}

namespace
{
    // Derives each eye's view from the camera's own, as a device without
    // tracking does, hands each eye a texture, and records at the end of
    // each eye the view and the target the camera drew with.
    class EyeTextureVRDevice : public RecordingVRDevice
    {
    public:
        // Tolerates a null camera, for which there is nothing to hand a texture to.
        void SetStereoRenderTarget(IVRCamera* camera, int eye, int) override
        {
            if (camera != nullptr)
                camera->SetVRTargetTexture(eyes[eye]);
        }
        // Shifts x by -1 for eye 0 and by +1 for eye 1, on a copy. If the camera still held the
        // left eye's view when the right eye is asked for, the shifts would cancel and the right
        // eye would end at the unshifted value.
        Matrix4x4f GetViewMatrix(IVRCamera& camera, int eye) override
        {
            Matrix4x4f view = camera.GetWorldToCameraMatrix();
            view.Get(0, 3) += float(2 * eye - 1);
            return view;
        }
        // Fills in all three results from the camera, where the base fake leaves them untouched.
        void GetCullingParameters(IVRCamera& camera, Matrix4x4f& view, Matrix4x4f& projection, float& separation) override
        {
            view = camera.GetWorldToCameraMatrix();
            projection = static_cast<Camera&>(camera).GetProjectionMatrix();
            separation = 0.0f;
        }
        // Reads the camera while the eye's view and target are still set on it; after the render
        // they are gone.
        void EndEye(IVRCamera* camera, int) override
        {
            Camera& c = *static_cast<Camera*>(camera);
            eyeShifts.push_back(c.GetWorldToCameraMatrix().Get(0, 3));
            eyeTargets.push_back(c.GetTargetTexture().GetInstanceID());
        }
        // Not owned: the test fills both entries before rendering, and the fixture destroys the
        // textures.
        RenderTexture* eyes[2] = {};
        std::vector<float> eyeShifts;
        std::vector<int> eyeTargets;
    };
}

TEST_F(StandaloneRenderTest, EachEyeDrawsIntoTheTextureTheDeviceGivesWithAViewFromTheCamerasOwn)
{
    EyeTextureVRDevice vr;
    vr.eyes[0] = MakeRenderTexture(RenderTexture::kDim2D, 8);
    vr.eyes[1] = MakeRenderTexture(RenderTexture::kDim2D, 8);
    SetIVRDevice(&vr);
    Camera& camera = MakeCamera();
    const float ownShift = camera.GetWorldToCameraMatrix().Get(0, 3);
    struct Case { const char* what; bool ownEyeProjections; };
    const Case cases[] = { { "one cull for both eyes", false }, { "a cull per eye", true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.ownEyeProjections)
        {
            // Projections set per eye stay on the camera and switch the single cull off, so this
            // case has to follow the shared-cull one.
            camera.SetStereoProjectionMatrix(Camera::kStereoEyeLeft, camera.GetProjectionMatrix());
            camera.SetStereoProjectionMatrix(Camera::kStereoEyeRight, camera.GetProjectionMatrix());
        }
        EXPECT_EQ(camera.GetStereoSingleCullEnabled(), !c.ownEyeProjections);
        vr.eyeShifts.clear();
        vr.eyeTargets.clear();
        camera.RenderStereo(Camera::kRenderFlagSetRenderTarget);
        EXPECT_EQ(vr.eyeShifts, (std::vector<float>{ ownShift - 1.0f, ownShift + 1.0f })) << "the right eye is not derived from the left";
        EXPECT_EQ(vr.eyeTargets, (std::vector<int>{ vr.eyes[0]->GetInstanceID(), vr.eyes[1]->GetInstanceID() }));
        // The camera had no target of its own, so null is what must come back.
        EXPECT_TRUE(camera.GetTargetTexture().IsNull()) << "the eye textures are not kept as the camera's target";
        EXPECT_EQ(camera.GetWorldToCameraMatrix().Get(0, 3), ownShift);
    }
}
