// The VR splash on a hand-moved clock: the quad's size, how long it shows
// (at least its duration, and until the first scene has loaded in the
// background), the held and then allowed scene activation, the lagging
// follow of the head, the splash camera's clear, and the quad drawn as a
// mesh with a hidden material of the GUI texture shader showing the image.
#include <cmath>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Shaders/FakeShaderBuilder.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"
#include "Testing/LogCapture.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/VR/VRPlayerHooks.h"
#include "Runtime/VR/VRSplashScreen.h"
#include "Runtime/VR/VRTestSupport.h"

namespace
{
    // Time passes only when a test changes this value, so no test has to wait.
    double s_VRSplashNow = 0.0;
    double VRSplashTestClock() { return s_VRSplashNow; }

    // A load that does no work: tests set its status by hand to play each stage. Activation starts
    // out allowed, so reading false later proves that the splash held it back.
    class VRTestLoadOperation : public PreloadManagerOperation
    {
    public:
        void Perform() override {}
        bool GetAllowSceneActivation() override { return m_Allow; }
        void SetAllowSceneActivation(bool allow) override { m_Allow = allow; }
        bool m_Allow = true;
        static int s_Live;
        VRTestLoadOperation() { s_Live++; }
    protected:
        // Being protected, it rules out a plain delete from the tests; they let go of a load
        // through Release.
        ~VRTestLoadOperation() override { s_Live--; }
    };
    int VRTestLoadOperation::s_Live = 0;

    VRTestLoadOperation* s_VRSplashLoad = nullptr;
    // Records the async flag of each start, so comparing the whole vector checks both how often
    // the hook ran and in which mode.
    std::vector<bool> s_VRSplashStarts;
    // Stands in for the player's hook. An async start hands the splash the reference made at
    // creation while the test keeps a second one, so the load can still be inspected after the
    // splash is gone. A synchronous start returns null, as Update ignores the result there.
    AsyncOperation* VRSplashStartFirstScene(bool async)
    {
        s_VRSplashStarts.push_back(async);
        if (!async)
            return nullptr;
        s_VRSplashLoad = new VRTestLoadOperation();
        s_VRSplashLoad->AddRef();   // the test's own reference
        return s_VRSplashLoad;
    }

    int s_VRSplashCallbacks = 0;
    void VRSplashCallback(const Quaternionf&, const Vector3f&, const Vector3f&) { s_VRSplashCallbacks++; }
}

// Gives each test a clock starting at 100, a recording scene hook and a 2:1 image. The image is
// not put into the player settings; a test that wants it there does so itself.
class VRSplashTest : public VRTest
{
protected:
    void SetUp() override
    {
        VRTest::SetUp();
        s_VRSplashNow = 100.0;
        VRSplashScreen::SetClock(&VRSplashTestClock);
        // Saved because the hooks are global and TearDown has to put them back for other tests.
        m_SavedHooks = GetVRPlayerHooks();
        VRPlayerHooks hooks;
        hooks.startFirstScene = &VRSplashStartFirstScene;
        SetVRPlayerHooks(hooks);
        s_VRSplashStarts.clear();
        s_VRSplashLoad = nullptr;
        void* memory = operator new(sizeof(Texture2D), kMemBaseObject, 16, __FILE__, __LINE__);
        m_Image = ::new (memory) Texture2D(kMemBaseObject, kCreateObjectDefault);
        // The player settings refer to the image through a PPtr, which finds objects by instance
        // ID, so it needs one.
        AllocateAndAssignInstanceID(m_Image);
        // Twice as wide as high, which is where the 1 x 0.5 quad sizes expected below come from.
        m_Image->InitTexture(2048, 1024, kTexFormatAlpha8, Texture2D::kNoMipmap, 1, 1);
    }
    void TearDown() override
    {
        // Gives up the test's own reference; tests that never started an async load have none.
        if (s_VRSplashLoad != nullptr)
            s_VRSplashLoad->Release();
        SetVRPlayerHooks(m_SavedHooks);
        VRSplashScreen::SetClock(nullptr);
        // Cleared before the image is destroyed, so the settings never refer to a dead texture.
        m_PlayerSettings->m_VirtualRealitySplashScreen = PPtr<Object>();
        VRTest::TearDown();
        DestroySingleObject(m_Image);
    }
    Texture2D* m_Image = nullptr;
    VRPlayerHooks m_SavedHooks;
};

// Covers a wide, a tall and a square image. For 300 x 100 at scale 3 the ratio is 3, so the width
// is capped at 3 and the height is 3 / 3 = 1.
TEST(VRSplashQuad, TheQuadKeepsTheImagesAspectWithinTheScale)
{
    struct Case { int width, height; float scale; Vector3f size; };
    const Case cases[] = {
        { 2048, 1024, 1.0f, Vector3f(1.0f, 0.5f, 1.0f) },
        { 512, 1024, 1.0f, Vector3f(0.5f, 1.0f, 1.0f) },
        { 1024, 1024, 2.0f, Vector3f(2.0f, 2.0f, 1.0f) },
        { 300, 100, 3.0f, Vector3f(3.0f, 1.0f, 1.0f) },
    };
    for (const Case& c : cases)
    {
        const Vector3f size = VRSplashScreen::CalculateQuadSize(c.width, c.height, c.scale);
        EXPECT_NEAR(size.x, c.size.x, 1e-6f) << c.width << "x" << c.height;
        EXPECT_NEAR(size.y, c.size.y, 1e-6f) << c.width << "x" << c.height;
        EXPECT_EQ(size.z, 1.0f);
    }
}

TEST_F(VRSplashTest, TheSplashNeedsAnImageInThePlayerSettings)
{
    VRDevice& device = StartTestHMD();
    EXPECT_FALSE(device.GetShowVRSplashScreen()) << "without an image the first scene loads directly";
    m_PlayerSettings->m_VirtualRealitySplashScreen = m_Image;
    EXPECT_TRUE(device.GetShowVRSplashScreen());
    // The settings object itself serves as a live object that is not a texture, so the class check
    // is tested rather than the null case.
    m_PlayerSettings->m_VirtualRealitySplashScreen = PPtr<Object>(m_PlayerSettings->GetInstanceID());
    EXPECT_FALSE(device.GetShowVRSplashScreen()) << "only a texture counts";
}

// Walks one splash through its whole life, one EarlyUpdate per step. The first update starts it at
// 100, so its 4.5 seconds end at 104.5.
TEST_F(VRSplashTest, ItShowsForItsDurationAndUntilTheSceneHasLoaded)
{
    m_PlayerSettings->m_VirtualRealitySplashScreen = m_Image;
    VRDevice& device = StartTestHMD();
    device.CreateVRSplashScreen();
    VRSplashScreen* splash = device.GetSplashScreen();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->GetBackgroundColor().r, 0.0f) << "black behind an image of its own";
    // A second request while a splash exists must leave the first one in place.
    device.CreateVRSplashScreen();
    EXPECT_EQ(device.GetSplashScreen(), splash) << "one splash at a time";

    Module().EarlyUpdate();
    ASSERT_EQ(s_VRSplashStarts, (std::vector<bool>{true})) << "the first scene starts loading in the background";
    ASSERT_NE(s_VRSplashLoad, nullptr);
    EXPECT_FALSE(s_VRSplashLoad->GetAllowSceneActivation()) << "its activation held";
    ASSERT_NE(splash->GetQuadObject(), nullptr);
    Transform& quad = splash->GetQuadObject()->GetComponentTransform();
    EXPECT_EQ(quad.GetParent(), &splash->GetRootObject()->GetComponentTransform());
    // The full width of 1 also shows that no compositor layer was accepted here, since that would
    // have halved it.
    EXPECT_NEAR(quad.GetLocalScale().x, 1.0f, 1e-6f) << "a 2048 x 1024 image on a quad 1 x 0.5";
    EXPECT_NEAR(quad.GetLocalScale().y, 0.5f, 1e-6f);
    EXPECT_NEAR(quad.GetLocalPosition().z, 1.0f, 1e-6f) << "at the distance in front";
    GameObject* root = splash->GetRootObject();
    // Kept as an ID so that the last check can look the object up instead of trusting an old
    // pointer.
    const int rootID = root->GetInstanceID();

    s_VRSplashLoad->SetStatus(PreloadManagerOperation::kPerformed);
    // 104.4 is just short of 104.5, so a finished load alone must not end the splash.
    s_VRSplashNow = 104.4;
    Module().EarlyUpdate();
    EXPECT_TRUE(splash->GetShowing()) << "loaded early, still shown for 4.5 s";
    // Set back to loading to test the opposite case: time is up but the scene is not ready.
    s_VRSplashLoad->SetStatus(PreloadManagerOperation::kQueuedOrPerforming);
    s_VRSplashNow = 110.0;
    Module().EarlyUpdate();
    EXPECT_TRUE(splash->GetShowing()) << "past the duration but the scene is still loading";
    s_VRSplashLoad->SetStatus(PreloadManagerOperation::kPerformed);
    Module().EarlyUpdate();
    EXPECT_FALSE(splash->GetShowing());
    EXPECT_FALSE(root->IsActive()) << "the splash's objects are hidden";
    // The update that hides the root must not activate the scene as well; that belongs to the next
    // one.
    EXPECT_FALSE(s_VRSplashLoad->GetAllowSceneActivation());

    Module().EarlyUpdate();
    EXPECT_TRUE(s_VRSplashLoad->GetAllowSceneActivation()) << "then the scene may activate";
    EXPECT_EQ(device.GetSplashScreen(), splash) << "and the splash waits for it";
    // One reference is the splash's and one the test's; once the splash is deleted, only the
    // test's remains.
    EXPECT_EQ(s_VRSplashLoad->GetRefCount(), 2);
    // From this status on the operation counts as done, which is what the splash was waiting for.
    s_VRSplashLoad->SetStatus(PreloadManagerOperation::kIntegrated);
    Module().EarlyUpdate();
    EXPECT_EQ(device.GetSplashScreen(), nullptr) << "finished: deleted";
    EXPECT_EQ(s_VRSplashLoad->GetRefCount(), 1) << "its reference to the load released";
    bool compositorReset = false;
    // Searches all recorded device calls, because the reset may stand anywhere among them.
    for (int i = 0; i < Control().callCount; i++)
        compositorReset |= Control().calls[i].kind == kKorviVRTestCallCompositorReset;
    EXPECT_TRUE(compositorReset);
    EXPECT_NE(static_cast<GameObject*>(PPtr<GameObject>(rootID)), nullptr) << "its objects stay with the scene";
}

// Calls Update directly on a local splash. The first call only sets things up, the second snaps
// the quad to the gaze, and later ones ease it along.
TEST_F(VRSplashTest, TheQuadFollowsAHeadTurnWithALag)
{
    m_PlayerSettings->m_VirtualRealitySplashScreen = m_Image;
    VRSplashScreen splash(true, 4.5, ColorRGBAf(0.3f, 0.3f, 0.3f, 1.0f), VRSplashScreen::kTagAlongMode, 1.0f, Vector3f(0, 0, 0));
    ASSERT_TRUE(splash.Update(&VRSplashCallback));
    Transform& camera = splash.GetCameraObject()->GetComponentTransform();
    Transform& root = splash.GetRootObject()->GetComponentTransform();
    s_VRSplashCallbacks = 0;
    s_VRSplashNow += 0.1;
    splash.Update(&VRSplashCallback);
    EXPECT_NEAR(root.GetLocalPosition().z, 1.0f, 1e-5f) << "first follow: straight in front at the distance";

    camera.SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 5.0f * 3.14159265f / 180.0f));
    // At 5 degrees each step brings the speed to 0.1 x -0.25 = -0.025. That makes the fraction
    // negative, so both are reset to 0 and the quad stays put.
    for (int i = 0; i < 20; i++)
    {
        s_VRSplashNow += 0.1;
        splash.Update(&VRSplashCallback);
    }
    EXPECT_EQ(splash.GetFollowFraction(), 0.0f) << "a small turn slows the follow until the quad stops";
    EXPECT_NEAR(root.GetLocalPosition().x, 0.0f, 1e-5f);

    camera.SetRotation(AxisAngleToQuaternionSafe(Vector3f(0, 1, 0), 60.0f * 3.14159265f / 180.0f));
    float lastX = root.GetLocalPosition().x;
    // At first the speed goes 0.025, 0.05 and the fraction 0.0125, 0.0375, then the cap of 0.05.
    // The clock runs far past 4.5 seconds, but the load is never marked performed, so the splash
    // keeps showing and following.
    for (int i = 0; i < 200; i++)
    {
        s_VRSplashNow += 0.5;
        splash.Update(&VRSplashCallback);
        EXPECT_LE(splash.GetFollowFraction(), 0.05f);
        EXPECT_GE(root.GetLocalPosition().x, lastX - 1e-6f) << "moving towards the gaze";
        lastX = root.GetLocalPosition().x;
    }
    // At distance 1 the x position is the sine of the turn, so more than 0.5 means over 30 of the
    // 60 degrees.
    EXPECT_GT(lastX, 0.5f) << "a large turn draws the quad round";
    EXPECT_NEAR(root.GetLocalEulerAngles().z, 0.0f, 1e-3f) << "never rolled";
    // One call from the first follow, 20 from the small turn and 200 from the large one.
    EXPECT_EQ(s_VRSplashCallbacks, 221);
}

// The 2:1 image would give 1 x 0.5; only the width is halved, leaving a 0.5 x 0.5 quad. The z of 2
// comes from the distance passed to the constructor.
TEST_F(VRSplashTest, ADeviceTakingTheImageAsACompositorLayerGetsAHalfWideQuad)
{
    m_PlayerSettings->m_VirtualRealitySplashScreen = m_Image;
    StartTestHMD();
    Control().acceptCompositorLayer = true;
    VRSplashScreen splash(false, 4.5, ColorRGBAf(0, 0, 0, 1), 0, 2.0f, Vector3f(0, 0, 0));
    splash.CreateSplashObjects(nullptr, 1.0f);
    ASSERT_NE(splash.GetQuadObject(), nullptr);
    Transform& quad = splash.GetQuadObject()->GetComponentTransform();
    EXPECT_NEAR(quad.GetLocalScale().x, 0.5f, 1e-6f);
    EXPECT_NEAR(quad.GetLocalScale().y, 0.5f, 1e-6f);
    EXPECT_NEAR(quad.GetLocalPosition().z, 2.0f, 1e-6f);
}

TEST_F(VRSplashTest, WithoutBackgroundLoadingTheSceneIsLoadedWhenTheSplashEnds)
{
    VRSplashScreen splash(false, 4.5, ColorRGBAf(0, 0, 0, 1), 0, 1.0f, Vector3f(0, 0, 0));
    EXPECT_TRUE(splash.Update(nullptr));
    EXPECT_TRUE(s_VRSplashStarts.empty()) << "nothing loads while it shows";
    s_VRSplashNow += 4.6;
    EXPECT_TRUE(splash.Update(nullptr));
    EXPECT_FALSE(splash.GetShowing());
    EXPECT_FALSE(splash.Update(nullptr));
    EXPECT_EQ(s_VRSplashStarts, (std::vector<bool>{false})) << "then the first scene loads synchronously";
}

// The background depends on the image in the settings when the splash is constructed. The quad's
// image is passed in directly, so a quad is expected in both cases.
TEST_F(VRSplashTest, TheSplashCameraClearsToBlackBehindAnImageAndTheQuadIsADrawnMesh)
{
    struct Case
    {
        const char* what;
        bool image;
        float background;
    };
    const Case cases[] = { { "an image of its own", true, 0.0f }, { "no image", false, 0.3019608f } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_PlayerSettings->m_VirtualRealitySplashScreen = c.image ? PPtr<Object>(m_Image) : PPtr<Object>();
        VRSplashScreen splash(true, 4.5, ColorRGBAf(0.3019608f, 0.3019608f, 0.3019608f, 1), 1, 1.0f, Vector3f(0, 0, 0));
        Camera* camera = splash.GetCameraObject()->QueryComponent<Camera>();
        ASSERT_NE(camera, nullptr) << "the splash renders through a camera of its own";
        EXPECT_EQ(camera->GetClearFlags(), int(Camera::kClearSolidColor));
        EXPECT_FLOAT_EQ(camera->GetBackgroundColor().r, c.background);
        EXPECT_FLOAT_EQ(camera->GetBackgroundColor().a, 1.0f);
        splash.CreateSplashObjects(m_Image, 1.0f);
        ASSERT_NE(splash.GetQuadObject(), nullptr);
        EXPECT_NE(splash.GetQuadObject()->QueryComponent<MeshFilter>(), nullptr);
        EXPECT_NE(splash.GetQuadObject()->QueryComponent<MeshRenderer>(), nullptr);
    }
}

// A stand-in "Hidden/Internal-GUITexture" the script mapper finds.
class VRSplashMaterialTest : public VRSplashTest
{
protected:
    void SetUp() override
    {
        VRSplashTest::SetUp();
        EnsureShaderObjectsForTests();
        SetGpuProgramFactory(&QuietGpuProgramFactoryForTests);
        // The mapper is a global manager, so the previous one is kept for TearDown to restore.
        m_SavedMapper = GetManagerPtrFromContext(ManagerContext::kScriptMapper);
        m_Mapper = MakeShaderObject<ScriptMapper>();
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
        FakeShaderDesc desc = FakeShaderWithLightModes("Hidden/Internal-GUITexture", { Prismel::kLightModeAlways });
        // Declares the texture property that the splash sets and the test reads back.
        desc.properties = "_MainTex (\"Texture\", 2D) = \"white\" {}";
        m_Shader = MakeShaderObject<Shader>();
        m_Gfx.SetRenderer(kGfxRendererNull);
        {
            LogCapture quiet;
            m_Shader->SetScript(core::string(BuildFakeShaderText(desc).c_str()));
        }
        ASSERT_NE(nullptr, m_Shader->GetRuntimeShader());
        // The splash looks its shader up by name through the mapper, so it must be registered
        // there.
        m_Mapper->AddShader(*m_Shader);
    }
    void TearDown() override
    {
        // The old mapper goes back before the test's own is destroyed, so the context never points
        // at a dead one.
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_SavedMapper);
        DestroySingleObject(m_Mapper);
        DestroySingleObject(m_Shader);
        Shader::HandleShadersWithErrors();
        SetGpuProgramFactory(nullptr);
        m_Gfx.SetRenderer(kGfxRendererOpenGLES3x);
        VRSplashTest::TearDown();
    }
    Object* m_SavedMapper = nullptr;
    ScriptMapper* m_Mapper = nullptr;
    Shader* m_Shader = nullptr;
};

TEST_F(VRSplashMaterialTest, TheQuadDrawsTheImageWithAHiddenMaterialOfTheGUITextureShader)
{
    VRSplashScreen splash(true, 4.5, ColorRGBAf(0, 0, 0, 1), 1, 1.0f, Vector3f(0, 0, 0));
    splash.CreateSplashObjects(m_Image, 1.0f);
    ASSERT_NE(splash.GetQuadObject(), nullptr);
    MeshRenderer* renderer = splash.GetQuadObject()->QueryComponent<MeshRenderer>();
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(renderer->GetMaterialCount(), 1);
    Material* material = dynamic_pptr_cast<Material*>(renderer->GetMaterial(0));
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetShader(), m_Shader);
    // Pins the value of Material::kEngineInternalHideFlags, which CreateQuad passes; changing that
    // constant breaks this check.
    EXPECT_EQ(material->GetHideFlags(), 61);
    EXPECT_EQ(material->GetTexture(Prismel::FastPropertyName("_MainTex")), m_Image);
    // The splash does not destroy the material it made, so the test does, before TearDown destroys
    // the shader it uses.
    DestroySingleObject(material);
}
