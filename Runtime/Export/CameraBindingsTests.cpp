// Camera from C#, over the real runtime and the recording null device: each
// setting row against the camera state it must reach, the refusals (logged
// texts, exceptions, out-of-range events and eyes, forged buffers), the
// all-cameras lists, the point and ray conversions, the oblique matrix, the
// command buffers of an event and the casts through the physics modules.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Export/CameraBindings.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/LogCapture.h"

namespace
{
    // Records the casts a camera makes; hits the object it is given.
    class RecordingRaycast : public IRaycast
    {
    public:
        // Stores the arguments before answering, so a test can check both whether a cast arrived
        // and what it asked for. The answer depends only on target: a set target is a hit for
        // whatever ray comes in, a null one is a miss.
        bool Raycast(const Ray& ray, float distance, int mask, int trigger, RaycastHit& hit) override
        {
            calls++;
            lastRay = ray;
            lastDistance = distance;
            // Kept unsigned so that it compares directly with masks written as 0x38u.
            lastMask = uint32_t(mask);
            lastTrigger = trigger;
            // A hit names no collider here: the face marks it as this recorder's.
            hit.faceID = target != nullptr ? 1u : 0u;
            return target != nullptr;
        }
        // The object is looked up when asked for and not carried in the hit, so target has to stay
        // set between the cast and this call. A hit whose face is not 1 resolves to null.
        GameObject* GetGameObjectForRaycastHit(const RaycastHit& hit) override { return hit.faceID == 1u ? target : nullptr; }
        // The batched and all-hits entries report nothing and do not touch calls, so a count of 0
        // speaks only for single casts.
        int BatchIntersect(const dynamic_array<BatchedRaycast>&, dynamic_array<BatchedRaycastResult>&, uint32_t, bool, int, int, bool) override { return 0; }
        void BatchOverlap(dynamic_array<BatchedOverlap>&, Collider* const*, int) override {}
        void RaycastAll(const Ray&, float, int, int, dynamic_array<RaycastHit>&) override {}

        int calls = 0;
        Ray lastRay;
        float lastDistance = 0;
        uint32_t lastMask = 0;
        int lastTrigger = -1;
        // Not owned: the test's object must outlive the casts. Null, the starting value, makes
        // every Raycast miss.
        GameObject* target = nullptr;
    };

    // The 2D counterpart. It keeps only the call count and the mask, and its hit carries the
    // target itself as an untyped pointer where the 3D recorder leaves a mark.
    class RecordingPhysics2D : public IPhysics2D
    {
    public:
        bool Raycast(const Ray&, float, uint32_t mask, InterfaceRaycastHit& hit) override
        {
            calls++;
            lastMask = mask;
            hit.collider = target;
            return target != nullptr;
        }
        // The cast back from void is valid only because Raycast stored a GameObject pointer there;
        // storing a pointer to another type, a base class included, would break it. A miss stored
        // null and comes back as null.
        GameObject* GetGameObjectForRaycastHit(const InterfaceRaycastHit& hit) override { return static_cast<GameObject*>(const_cast<void*>(hit.collider)); }
        void FixedUpdate() override {}
        void DynamicUpdate() override {}
        ScriptingObjectPtr ConvertCollision2DToScripting(Collision2D*) override { return nullptr; }
        int BatchIntersect(const dynamic_array<BatchedRaycast>&, dynamic_array<BatchedRaycastResult>&, uint32_t, int) override { return 0; }
        int BatchOverlapInit(Object* const*, const Object**, int) override { return 0; }
        void BatchOverlap(dynamic_array<BatchedOverlap>&, const Object* const*, int) override {}
        void GetProfilerStats(Physics2DStats&) override {}

        int calls = 0;
        uint32_t lastMask = 0;
        GameObject* target = nullptr;
    };

    // Runs each test on a recording null device and a 200x100 screen in place of the process-wide
    // ones. SetUp notes what was installed before it replaces it and TearDown puts that back, so a
    // new global replaced here needs a line in both.
    class CameraBindingsTest : public ScriptObjectsTest
    {
    protected:
        CameraBindingsTest() : ScriptObjectsTest("CameraScripts") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            // Null stands for no device at all, and TearDown hands exactly that value back to
            // SetGfxDevice.
            m_PreviousDevice = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            // Has to be read before ShaderPassContextInitialize below; afterwards it could no
            // longer tell a context that was already there from the one set up here, and TearDown
            // would not know whether to clean up.
            m_HadPassContext = g_SharedPassContext != nullptr;
            SetGfxDevice(&m_Device);
            ShaderPassContextInitialize();
            ReleaseScreenManager();
            // The creator must be in place before InitScreenManager runs. The size matters to the
            // expectations: a rect of half the width and height reads back as 100x50, and the left
            // half of the screen is 100x100.
            SetScreenManagerCreator([]() -> ScreenManager* { return new CameraTestScreen(200, 100); });
            InitScreenManager();
        }
        void TearDown() override
        {
            // The recorders are locals of the test body and are already destroyed when TearDown
            // runs, so the global pointers to them are dropped before anything else can cast
            // through them.
            SetRaycastInterface(nullptr);
            SetIPhysics2D(nullptr);
            GetRenderManager().SetCurrentCamera(nullptr);
            // Runs before the textures are destroyed, so a render texture that a camera still has
            // as its target stays alive during the base's own tear-down.
            ScriptObjectsTest::TearDown();
            for (RenderTexture* texture : m_Textures)
                DestroySingleObject(texture);
            ReleaseScreenManager();
            // A null creator takes the test screen's creator out before InitScreenManager runs
            // again, so later tests do not inherit the 200x100 screen.
            SetScreenManagerCreator(nullptr);
            InitScreenManager();
            if (!m_HadPassContext)
                ShaderPassContextCleanup();
            // Comes last, so the screen manager and the pass context are taken down while m_Device
            // is still the current device. It cannot be left out: m_Device is a member and dies
            // with the fixture, which would leave the global pointing at it.
            SetGfxDevice(m_PreviousDevice);
        }

        // Builds the object with the two named components (the null ends the list) and returns its
        // camera. Since the component is dereferenced unchecked, "Camera" must stay in that list.
        // The depth decides the place among the on-screen cameras.
        Camera& MakeCamera(const char* name, float depth = 0)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", "Camera", nullptr);
            m_Objects.push_back(gameObject.GetInstanceID());
            Camera& camera = *gameObject.QueryComponent<Camera>();
            camera.SetDepth(depth);
            return camera;
        }
        // The fixture keeps the texture in m_Textures and destroys it in TearDown; a test that
        // destroyed it itself would have it destroyed twice.
        RenderTexture& MakeTexture()
        {
            RenderTexture* texture = ProduceForTests<RenderTexture>();
            m_Textures.push_back(texture);
            return *texture;
        }
        // A script CommandBuffer over the buffer, holding a reference of its
        // own, as every script buffer does (its finalizer drops it).
        static ScriptingObjectPtr WrapBuffer(RenderingCommandBuffer* buffer)
        {
            ScriptingObjectPtr wrapper = scripting_object_new(GetCoreScriptingClasses().commandBuffer);
            // A new buffer starts with a count of 1 for its creator, so it stands at 2 once
            // wrapped. Without this the wrapper's finalizer would drop the creator's reference.
            buffer->AddRef();
            Scripting::SetCachedPtrOnScriptingWrapper(wrapper, buffer);
            return wrapper;
        }

        GfxDeviceNull m_Device;
        GfxDevice* m_PreviousDevice = nullptr;
        bool m_HadPassContext = false;
        std::vector<RenderTexture*> m_Textures;
    };
}

TEST_F(CameraBindingsTest, EachSettingRowReachesTheCameraStateItNamesAndReadsBack)
{
    // One row per property: the script sets it by name from a float, returns what its getter reads
    // as text, and stored then looks at the native camera. Both checks are needed, since a setter
    // and getter bound to the same wrong field would still agree with each other.
    struct Case
    {
        const char* property;
        // A single float carries flags, enum values and masks too; values such as 85 are small
        // enough to be held exactly.
        float value;
        const char* read;
        std::function<bool(const Camera&)> stored;
    };
    const Case cases[] = {
        {"fieldOfView", 30, "30", [](const Camera& c) { return c.GetFov() == 30; }},
        {"nearClipPlane", 0.5f, "0.5", [](const Camera& c) { return c.GetNear() == 0.5f; }},
        {"farClipPlane", 250, "250", [](const Camera& c) { return c.GetFar() == 250; }},
        {"renderingPath", 3, "3", [](const Camera& c) { return c.GetRenderingPath() == 3; }},
        // The effective state: the null device renders no HDR, the stored flag is set all the same.
        {"hdr", 1, "False", [](const Camera& c) { return c.GetHDR(); }},
        {"orthographicSize", 7, "7", [](const Camera& c) { return c.GetOrthographicSize() == 7; }},
        {"orthographic", 1, "True", [](const Camera& c) { return c.GetOrthographic(); }},
        {"opaqueSortMode", 2, "2", [](const Camera& c) { return c.GetCopiableState().opaqueSortMode == 2; }},
        {"transparencySortMode", 1, "1", [](const Camera& c) { return c.GetCopiableState().transparencySortMode == 1; }},
        {"depth", 3, "3", [](const Camera& c) { return c.GetDepth() == 3; }},
        {"aspect", 2, "2", [](const Camera& c) { return c.GetAspect() == 2; }},
        {"cullingMask", 85, "85", [](const Camera& c) { return c.GetCullingMask() == 85u; }},
        {"eventMask", 6, "6", [](const Camera& c) { return c.GetEventMask() == 6u; }},
        {"clearFlags", 3, "3", [](const Camera& c) { return c.GetClearFlags() == 3; }},
        {"stereoSeparation", 0.125f, "0.125", [](const Camera& c) { return c.GetCopiableState().m_StereoSeparation == 0.125f; }},
        {"stereoConvergence", 12, "12", [](const Camera& c) { return c.GetStereoConvergence() == 12; }},
        {"cameraType", 4, "4", [](const Camera& c) { return c.GetCameraType() == 4; }},
        {"stereoMirrorMode", 1, "True", [](const Camera& c) { return c.GetStereoMirrorMode(); }},
        {"stereoTargetEye", 1, "1", [](const Camera& c) { return c.GetStereoTargetEye() == 1; }},
        {"targetDisplay", 1, "1", [](const Camera& c) { return c.GetTargetDisplay() == 1; }},
        {"useOcclusionCulling", 0, "False", [](const Camera& c) { return !c.GetOcclusionCulling(); }},
        {"layerCullSpherical", 1, "True", [](const Camera& c) { return c.GetLayerCullSpherical(); }},
        {"depthTextureMode", 1, "1", [](const Camera& c) { return c.GetDepthTextureMode() == 1u; }},
        {"clearStencilAfterLightingPass", 1, "True", [](const Camera& c) { return c.GetClearStencilAfterLightingPass(); }},
        {"backgroundColor", 0.75f, "0.75 0.5", [](const Camera& c) { return c.GetBackgroundColor().r == 0.75f; }},
        // The viewport's right half of a 200x100 screen.
        {"rect", 0.5f, "0.5 0.5 100x50", [](const Camera& c) { return c.GetNormalizedViewportRect().x == 0.5f; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.property);
        // A fresh camera per row keeps one setting from influencing the next, for example aspect
        // and rect, or orthographic and fieldOfView.
        Camera& camera = MakeCamera("Camera");
        // Copied because the script call takes the argument's address as non-const and the table
        // is const.
        float value = c.value;
        EXPECT_EQ(c.read, CallString("SetAndGet", {Wrap(&camera), String(c.property), &value}));
        EXPECT_TRUE(c.stored(camera));
    }
}

TEST_F(CameraBindingsTest, RefusedArgumentsGiveTheirTextAndLeaveTheCameraAsItWas)
{
    Camera& camera = MakeCamera("Camera");
    Camera& other = MakeCamera("Other");
    // Differs from the 60 that the loop expects of the untouched camera, so a copy that went
    // through would show.
    other.SetFov(20);
    // A refusal takes one of two forms. Either the call returns normally and a message is logged,
    // or an exception comes back as "Type: message" in outcome. A null logged means that the log
    // is not examined for that row.
    struct Case
    {
        const char* what;
        std::function<std::string()> call;
        const char* outcome;
        const char* logged;
    };
    // The meaning depends on the script method: for RenderToCubemap 0 picks the render texture
    // form and 1 the cube map form, for StereoMatrix the first number picks view or projection and
    // the second is the eye. As an array length, -1 asks for a null array.
    int zero = 0, one = 1, eight = 8, nine = 9, minusOne = -1, thirtyOne = 31, thirtyTwo = 32, two = 2;
    float distance = 40;
    // The rows sit at the edges of the accepted ranges: 0 and 9 colour buffers where 8 pass, 31
    // distances where 32 pass, eyes -1 and 2 where 0 and 1 pass. The lambdas capture by reference,
    // so the locals above must outlive the table.
    const Case cases[] = {
        {"no colour buffer", [&] { return CallString("SetTargetBuffers", {Wrap(&camera), &zero}); }, "ok", "Invalid color buffer count for SetTargetBuffers"},
        {"nine colour buffers", [&] { return CallString("SetTargetBuffers", {Wrap(&camera), &nine}); }, "ok", "Invalid color buffer count for SetTargetBuffers"},
        {"a surface no texture or screen owns", [&] { return CallString("SetForgedTargetBuffer", {Wrap(&camera)}); },
         "ArgumentException: The render buffer belongs neither to its render texture nor to the screen.", nullptr},
        {"null render texture cube map", [&] { return CallString("RenderToCubemap", {Wrap(&camera), &zero}); }, "False", "Cubemap must not be null"},
        {"null cube map", [&] { return CallString("RenderToCubemap", {Wrap(&camera), &one}); }, "False", "Cubemap must not be null"},
        {"copy from null", [&] { return CallString("CopyFrom", {Wrap(&camera), nullptr}); }, "ok", "Camera to copy from must not be null"},
        {"31 cull distances", [&] { return CallString("SetLayerCullDistances", {Wrap(&camera), &thirtyOne, &distance}); },
         "KorviException:  Array needs to contain exactly 32 floats for layerCullDistances.", nullptr},
        {"null cull distances", [&] { return CallString("SetLayerCullDistances", {Wrap(&camera), &minusOne, &distance}); },
         "NullReferenceException: ", nullptr},
        {"eye 2 view", [&] { return CallString("StereoMatrix", {Wrap(&camera), &zero, &two}); }, "IndexOutOfRangeException: Index out of bounds.", nullptr},
        {"eye -1 projection", [&] { return CallString("StereoMatrix", {Wrap(&camera), &one, &minusOne}); },
         "IndexOutOfRangeException: Index out of bounds.", nullptr},
        {"short camera array", [&] { return CallString("FillCameras", {&zero}); },
         "ArgumentException: Passed in array to fill with cameras is to small to hold the number of cameras. Use Camera.allCamerasCount to get the needed size.",
         nullptr},
        {"null camera array", [&] { return CallString("FillCameras", {&minusOne}); }, "NullReferenceException: ", nullptr},
        {"setup of no camera", [&] { return CallString("SetupCurrent", {nullptr}); }, "ok", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The snapshot is taken afresh for each row, so a change is reported under the row that
        // caused it.
        const Matrix4x4f projection = camera.GetProjectionMatrix();
        const int colorBuffers = camera.GetTargetColorBufferCount();
        const float firstDistance = camera.GetLayerCullDistances()[0];
        // One capture per row, so that a message logged by an earlier row cannot satisfy a later
        // one; "Cubemap must not be null" is expected twice.
        LogCapture capture;
        EXPECT_EQ(c.outcome, c.call());
        if (c.logged != nullptr)
        {
            EXPECT_NE(std::string::npos, capture.Text().find(c.logged)) << capture.Text();
        }
        EXPECT_EQ(colorBuffers, camera.GetTargetColorBufferCount());
        EXPECT_EQ(firstDistance, camera.GetLayerCullDistances()[0]);
        // An absolute value and not a snapshot: 60 is the field of view of a camera nobody has
        // set, and a wrongly accepted CopyFrom would have brought in another.
        EXPECT_EQ(60.0f, camera.GetFov());
        EXPECT_TRUE(CompareApproximately(projection, camera.GetProjectionMatrix()));
    }
    // The accepted forms, for contrast.
    LogCapture capture;
    // Eight is the largest count accepted here, one below the refused nine. The log is checked as
    // well, because a refused count also returns "ok".
    EXPECT_EQ("ok", CallString("SetTargetBuffers", {Wrap(&camera), &eight}));
    EXPECT_EQ(std::string::npos, capture.Text().find("Invalid color buffer count")) << capture.Text();
    EXPECT_EQ(8, camera.GetTargetColorBufferCount());
    EXPECT_EQ("32 40", CallString("SetLayerCullDistances", {Wrap(&camera), &thirtyTwo, &distance}));
    EXPECT_EQ(40.0f, camera.GetLayerCullDistances()[0]);
    // Last of the accepted calls because it overwrites the camera's settings; the field of view
    // goes from 60 to the other camera's 20.
    EXPECT_EQ("ok", CallString("CopyFrom", {Wrap(&camera), Wrap(&other)}));
    EXPECT_EQ(20.0f, camera.GetFov());
}

TEST_F(CameraBindingsTest, FixedAnswersAndTheStereoMatricesOfBothEyes)
{
    Camera& camera = MakeCamera("Camera");
    GameObject& gameObject = Make("Anything");
    // The answer is the same with and without an object, so a null argument must be accepted here
    // and not raise.
    EXPECT_EQ("True", CallString("IsFiltered", {Wrap(&camera), nullptr}));
    EXPECT_EQ("True", CallString("IsFiltered", {Wrap(&camera), Wrap(&gameObject)}));
    EXPECT_EQ(31, CallValue<int>("PreviewCullingLayer", {}));
    EXPECT_EQ("0", CallString("HDRWarnings", {Wrap(&camera)}));
    EXPECT_EQ("null", CallString("TargetTexture", {Wrap(&camera)}));
    // The two eyes the camera keeps matrices for, written and read back.
    for (int which = 0; which < 2; which++)
        for (int eye = 0; eye < 2; eye++)
        {
            SCOPED_TRACE(testing::Message() << which << " " << eye);
            // The first number picks the view (0) or the projection (1) matrix, the second the
            // eye. The four combinations stay below kStereoEyeCount, so none of them may raise the
            // out-of-bounds exception that eyes -1 and 2 give.
            EXPECT_EQ("5", CallString("StereoMatrix", {Wrap(&camera), &which, &eye}));
        }
}

TEST_F(CameraBindingsTest, AllCamerasListTheOnScreenOnesByDepthThenTheOffScreenOnesThenNulls)
{
    // Created in the opposite order to the one expected, so a list in creation order would fail:
    // depth -1 must come before depth 1.
    MakeCamera("Front", 1);
    MakeCamera("Back", -1);
    // Its depth is the lowest of the three, yet it is expected last. That shows that the
    // off-screen cameras are appended after the on-screen ones and not sorted in among them.
    Camera& offscreen = MakeCamera("Offscreen", -5);
    offscreen.SetTargetTexture(PPtr<RenderTexture>(&MakeTexture()));
    // Asserted and not just expected, because the lists below mean nothing unless the target
    // texture has moved this camera to the off-screen list.
    ASSERT_EQ(1u, GetRenderManager().GetOffscreenCameras().size());
    EXPECT_EQ("3 3: Back Front Offscreen", CallString("AllCameras", {}));
    int five = 5, three = 3;
    // The first number is the count returned, the second the array's length. With 3 cameras and 5
    // slots the count stays 3 and the last two slots are null; an array of exactly 3 is the
    // smallest one accepted.
    EXPECT_EQ("3 5: Back Front Offscreen null null", CallString("FillCameras", {&five}));
    EXPECT_EQ("3 3: Back Front Offscreen", CallString("FillCameras", {&three}));
    // The main camera is the tagged one; setting up a camera makes it current, none clears it.
    Camera& main = MakeCamera("Main", 0);
    main.GetGameObject().SetTag(TagManager::kMainCamera);
    EXPECT_EQ("ok", CallString("SetupCurrent", {Wrap(&main)}));
    EXPECT_EQ("Main Main", CallString("MainAndCurrent", {}));
    // Only the current camera is cleared; the main one depends on the tag and must still be found
    // afterwards.
    EXPECT_EQ("ok", CallString("SetupCurrent", {nullptr}));
    EXPECT_EQ("Main null", CallString("MainAndCurrent", {}));
}

TEST_F(CameraBindingsTest, ConversionsMatchTheCameraAndTheObliqueMatrixLeavesItUnchanged)
{
    Camera& camera = MakeCamera("Camera");
    // Moved away from the origin so that a conversion which ignored the camera's transform would
    // give different numbers.
    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(1, 2, -10));
    // Only the first 9 characters count, which is exactly the length of "same same"; whatever the
    // script prints after them is not compared.
    EXPECT_EQ("same same", CallString("ScreenRays", {Wrap(&camera)}).substr(0, 9));
    Vector3f world(0.5f, 1, 3);
    const Vector3f screen = camera.WorldToScreenPoint(world);
    const std::string points = CallString("Points", {Wrap(&camera), &world});
    // The script prints one decimal, as Vector3 does.
    char expectedX[32];
    // The expected text is built from the native conversion and compared with the start of the
    // script's answer, so only the x of the first printed point is checked.
    snprintf(expectedX, sizeof(expectedX), "(%.1f,", screen.x);
    EXPECT_EQ(0u, points.find(expectedX)) << points;
    Vector4f plane(0, 0, -1, 2);
    const Matrix4x4f before = camera.GetProjectionMatrix();
    const std::string oblique = CallString("Oblique", {Wrap(&camera), &plane});
    EXPECT_EQ(0u, oblique.find("unchanged ")) << oblique;
    // Checks natively what the script reports as "unchanged": the oblique matrix is returned as a
    // value and must not be stored as the camera's projection.
    EXPECT_TRUE(CompareApproximately(before, camera.GetProjectionMatrix()));
    // The third row becomes c * s - row 3: for a plane facing the camera
    // head-on, x and y stay 0 and the row's z and w are the plane's scaled.
    Matrix4x4f inverse;
    Matrix4x4f::Invert_Full(before, inverse);
    float q[4] = {};
    // The clip-space corner that the plane is scaled against. Its x and y follow the signs of the
    // plane's x and y, which are 0 here; another plane would need another corner.
    const float corner[4] = {0, 0, 1, 1};
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            q[row] += inverse.Get(row, column) * corner[column];
    // This is 2 divided by the dot product of the plane (0, 0, -1, 2) and q; the plane's zero x
    // and y drop q[0] and q[1]. For an OpenGL-style perspective with its far plane at 1000, q is
    // (0, 0, -1, 0.001), so s is 2 / 1.002, about 1.996.
    const float s = 2.0f / (-q[2] + 2 * q[3]);
    char expected[64];
    // Plane times s minus the matrix's last row, for z and w. With s at 1.996 and a last row of
    // (0, 0, -1, 0) that gives -0.996 and 3.992. Rounding to three decimals keeps float noise out
    // of the text comparison.
    snprintf(expected, sizeof(expected), "unchanged 0 0 %g %g", std::round((-s - before.Get(3, 2)) * 1000) / 1000,
             std::round((2 * s - before.Get(3, 3)) * 1000) / 1000);
    EXPECT_EQ(expected, oblique);
}

TEST_F(CameraBindingsTest, CommandBuffersOfAnEventComeBackAsNewWrappersEachHoldingAReference)
{
    Camera& camera = MakeCamera("Camera");
    RenderingCommandBuffer* buffer = new RenderingCommandBuffer();
    ScriptingObjectPtr wrapper = WrapBuffer(buffer);
    // The first four choose the operation in the script's CommandBufferCall. The event count
    // itself is the first index past the end, so past and minusOne sit just outside the valid
    // range on either side.
    int add = 0, remove = 1, removeAll = 2, get = 3, event = kRenderCameraEventAfterEverything, past = kRenderCameraEventCount, minusOne = -1;
    EXPECT_EQ("1", CallString("CommandBufferCall", {Wrap(&camera), &add, &event, wrapper}));
    // Adding the same buffer to the same event again is not merged: the call reports 2
    // attachments, and each holds a reference.
    EXPECT_EQ("2", CallString("CommandBufferCall", {Wrap(&camera), &add, &event, wrapper}));
    // The test's, the wrapper's and one per attachment.
    EXPECT_EQ(4, buffer->GetRefCount());
    MonoObject* buffers = Call("GetBuffers", {Wrap(&camera), &event});
    ASSERT_NE(nullptr, buffers);
    ASSERT_EQ(2u, mono_array_length(reinterpret_cast<MonoArray*>(buffers)));
    for (int i = 0; i < 2; i++)
    {
        MonoObject* element = mono_array_get(reinterpret_cast<MonoArray*>(buffers), MonoObject*, i);
        // The wrapper is a new script object while the native buffer behind it is the same one, so
        // two wrappers may stand for one buffer and must not share a reference.
        EXPECT_NE(wrapper, element);
        EXPECT_EQ(buffer, Scripting::GetCachedPtrFromScriptingWrapper(element));
    }
    // 4 before the call plus one for each of the 2 new wrappers. Disposing them gives back exactly
    // those two and leaves the attachments alone.
    EXPECT_EQ(6, buffer->GetRefCount());
    Call("DisposeAll", {buffers});
    EXPECT_EQ(4, buffer->GetRefCount());
    EXPECT_EQ("2 of 2", CallString("CommandBufferCall", {Wrap(&camera), &get, &event, nullptr}));
    EXPECT_EQ(4, buffer->GetRefCount());
    struct Case
    {
        int how;
        int* evt;
        ScriptingObjectPtr buffer;
        const char* outcome;
    };
    // Each row has a single fault: the bad events come with a valid buffer where the operation
    // takes one, and the null buffers come with a valid event. So the exception shows which check
    // refused the call.
    const Case refused[] = {
        {add, &past, wrapper, "IndexOutOfRangeException: Index out of bounds."},
        {add, &minusOne, wrapper, "IndexOutOfRangeException: Index out of bounds."},
        {remove, &past, wrapper, "IndexOutOfRangeException: Index out of bounds."},
        {removeAll, &past, nullptr, "IndexOutOfRangeException: Index out of bounds."},
        {get, &minusOne, nullptr, "IndexOutOfRangeException: Index out of bounds."},
        {add, &event, nullptr, "NullReferenceException: GetRef"},
        {remove, &event, nullptr, "NullReferenceException: GetRef"},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(testing::Message() << c.how << " " << *c.evt);
        EXPECT_EQ(c.outcome, CallString("CommandBufferCall", {Wrap(&camera), const_cast<int*>(&c.how), c.evt, c.buffer}));
        // A refusal must happen before anything is attached, removed or counted, hence the same 2
        // attachments and 4 references after every row.
        EXPECT_EQ(2, camera.GetRenderEventsContext().GetCommandBufferCount());
        EXPECT_EQ(4, buffer->GetRefCount());
    }
    // One removal takes out both attachments of the buffer, so the count falls from 4 to 2: the
    // test's reference and the wrapper's.
    EXPECT_EQ("0", CallString("CommandBufferCall", {Wrap(&camera), &remove, &event, wrapper}));
    EXPECT_EQ(2, buffer->GetRefCount());
    // The wrapper's reference goes with its finalizer.
    buffer->Release();
}

TEST_F(CameraBindingsTest, CastsSkipDegenerateRaysAndUseTheCullingAndEventLayersWithoutLayerTwo)
{
    Camera& camera = MakeCamera("Camera");
    GameObject& target = Make("Target");
    // The cast must use the layers present in both masks, less layer 2: 0xFF & 0x3C is 0x3C, and
    // without bit 0x04 that leaves 0x38. The event mask deliberately contains layer 2, otherwise
    // its removal would not show.
    camera.SetCullingMask(0xFF);
    camera.SetEventMask(0x3C);
    // The usable direction has length 4, so the cast must normalize it: the recorder has to see a
    // z of 1 while the distance stays 10.
    Vector3f forward(0, 0, 4), none(0, 0, 0), tiny(0, 0, 1e-6f);
    float far = 10, zero = 0, belowEpsilon = 1e-8f;
    int threeD = 0, twoD = 1;
    // No module: nothing to ask.
    EXPECT_EQ("null", CallString("Raycast", {Wrap(&camera), &far, &forward, &threeD}));
    EXPECT_EQ("null", CallString("Raycast", {Wrap(&camera), &far, &forward, &twoD}));
    RecordingRaycast raycast;
    RecordingPhysics2D physics2D;
    raycast.target = &target;
    physics2D.target = &target;
    // The interfaces keep plain pointers to these locals; TearDown clears them once the test body
    // has ended.
    SetRaycastInterface(&raycast);
    SetIPhysics2D(&physics2D);
    struct Case
    {
        float* distance;
        Vector3f* direction;
        int* module;
        const char* hit;
    };
    // Distances of zero or nearly zero, and directions with no usable length. Both recorders have
    // a target at this point, so a cast that reached one would answer "Target" and not "null".
    const Case cases[] = {
        {&zero, &forward, &threeD, "null"}, {&belowEpsilon, &forward, &threeD, "null"}, {&far, &none, &threeD, "null"}, {&far, &tiny, &threeD, "null"},
        {&zero, &forward, &twoD, "null"},   {&far, &none, &twoD, "null"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << *c.distance << " " << c.direction->z << " " << *c.module);
        EXPECT_EQ(c.hit, CallString("Raycast", {Wrap(&camera), c.distance, c.direction, c.module}));
    }
    // The null results could also come from a module that was asked and missed; the zero counts
    // show that the camera refused the ray before asking.
    EXPECT_EQ(0, raycast.calls);
    EXPECT_EQ(0, physics2D.calls);
    EXPECT_EQ("Target", CallString("Raycast", {Wrap(&camera), &far, &forward, &threeD}));
    EXPECT_EQ(1, raycast.calls);
    EXPECT_EQ(0x38u, raycast.lastMask);
    EXPECT_EQ(1.0f, raycast.lastRay.m_Direction.z);
    EXPECT_EQ(10.0f, raycast.lastDistance);
    EXPECT_EQ("Target", CallString("Raycast", {Wrap(&camera), &far, &forward, &twoD}));
    EXPECT_EQ(0x38u, physics2D.lastMask);
    // With the module still installed but finding nothing, the script must get null and no
    // exception.
    raycast.target = nullptr;
    EXPECT_EQ("null", CallString("Raycast", {Wrap(&camera), &far, &forward, &threeD}));
}

TEST_F(CameraBindingsTest, ScriptRendersRaiseTheStaticCameraEventsInTheirOrder)
{
    Camera& camera = MakeCamera("Eye");
    // The hook is process-wide, so the previous one is kept and put back at the end; otherwise
    // renders in later tests would go on calling into the script class.
    const CameraScriptEventHook previous = SetCameraScriptEventHook(&CameraBindings::FireCameraScriptEvent);
    Call("ListenToCameraEvents", {});
    struct Case
    {
        int how;
        const char* events;
    };
    // Render, RenderWithShader(null, null) and RenderDontRestore.
    const Case cases[] = {{0, "PreCull Eye;PreRender Eye;PostRender Eye;"}, {1, "PreCull Eye;PreRender Eye;PostRender Eye;"},
                          {2, "PreCull Eye;PreRender Eye;PostRender Eye;"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        // Repeated for each form of render. The expected text names each event once, so listening
        // again must not leave a second listener that records everything twice.
        Call("ListenToCameraEvents", {});
        int how = c.how;
        EXPECT_EQ("ok", CallString("Render", {Wrap(&camera), &how}));
        // The whole text is compared, so a missing, repeated or reordered event fails, as does one
        // left over from the form before.
        EXPECT_EQ(c.events, CallString("TakeCameraEvents", {}));
    }
    SetCameraScriptEventHook(previous);
}

// All three forms render into the camera's own target (its pixel rectangle
// becomes the viewport while it draws); Render and RenderWithShader then put
// back the viewport and current camera they found, RenderDontRestore leaves
// the camera's.
TEST_F(CameraBindingsTest, ScriptRendersSetTheCamerasTargetAndOnlyRenderDontRestoreKeepsItsState)
{
    Camera& camera = MakeCamera("Eye");
    // The left half of the 200x100 screen.
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    // The rectangle set beforehand matches neither the screen nor the camera's half of it, so a
    // viewport that was put back cannot be mistaken for one the camera set.
    const RectInt before(3, 4, 5, 6), own(0, 0, 100, 100);
    struct Case
    {
        int how;
        bool keepsCameraState;
    };
    // Render, RenderWithShader(null, null) and RenderDontRestore.
    const Case cases[] = {{0, false}, {1, false}, {2, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        // Needed on every pass, because RenderDontRestore leaves the camera current and its
        // viewport set, which the next form would then find and restore.
        GetRenderManager().SetCurrentCamera(nullptr);
        m_Device.SetViewport(before);
        // Comes after SetViewport so that the recorded calls belong to the render alone.
        m_Device.ClearCalls();
        int how = c.how;
        EXPECT_EQ("ok", CallString("Render", {Wrap(&camera), &how}));
        const std::vector<std::string>& calls = m_Device.GetCalls();
        // The final viewport cannot show this for the two restoring forms, since they end where
        // they began; the recorded call proves that the camera's rectangle was in force in
        // between.
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "SetViewport(0,0,100,100)"));
        const RectInt expected = c.keepsCameraState ? own : before;
        const RectInt after = m_Device.GetViewport();
        EXPECT_EQ(expected.x, after.x);
        EXPECT_EQ(expected.y, after.y);
        EXPECT_EQ(expected.width, after.width);
        EXPECT_EQ(expected.height, after.height);
        // The current camera was null before the render, so null is what the restoring forms must
        // put back.
        EXPECT_EQ(c.keepsCameraState ? &camera : nullptr, GetRenderManager().GetCurrentCamera());
    }
}
