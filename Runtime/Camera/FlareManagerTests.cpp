// Lens flares: the image rectangles of the texture layouts, the colour and
// shape of one element's quad, which slots are in view, fading in and out
// over frames (with an injected frame step and a fake raycaster of settable
// hits), slot reuse, and how visible flares turn into geometry records and
// one draw per run of a texture, on the recording null device; and the
// stored forms of Flare and LensFlare.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/PostLayerTestSupport.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/LogCapture.h"

namespace
{
    // Hits whatever lies on one of the layers the query asks for.
    class FakeRaycast : public IRaycast
    {
    public:
        // Stub: it returns no hits, since the tests here put their occlusion queries through
        // Raycast alone.
        int BatchIntersect(const dynamic_array<BatchedRaycast>&, dynamic_array<BatchedRaycastResult>&, uint32_t, bool, int, int, bool) override { return 0; }
        void BatchOverlap(dynamic_array<BatchedOverlap>&, Collider* const*, int) override {}
        // Geometry plays no part in the answer. The ray and its length are recorded before the
        // layer test, so a miss leaves a record just as a hit does, and the RaycastHit is left
        // unwritten.
        bool Raycast(const Ray& ray, float maxDistance, int layerMask, int, RaycastHit&) override
        {
            rays.push_back(ray);
            distances.push_back(maxDistance);
            // The mask is compared as unsigned bits: a query mask of ~6 shares bit 0 with a
            // blocker on layer 0 and hits, but shares nothing with blockers on layer 1 or 2.
            return (uint32_t(layerMask) & blockerLayers) != 0;
        }
        void RaycastAll(const Ray&, float, int, int, dynamic_array<RaycastHit>&) override {}
        GameObject* GetGameObjectForRaycastHit(const RaycastHit&) override { return nullptr; }

        // Bit mask of the layers that hold a blocker; 0 means that no ray hits.
        uint32_t blockerLayers = 0;
        std::vector<Ray> rays;
        std::vector<float> distances;
    };

    // Swaps the global raycaster for the length of a scope. Declare the raycaster before the
    // scope, so that it is destroyed after the old pointer is back.
    struct RaycastScope
    {
        // The initialiser reads the old interface before the body replaces it, which is what lets
        // scopes nest.
        explicit RaycastScope(IRaycast* raycast) : previous(GetRaycastInterface()) { SetRaycastInterface(raycast); }
        ~RaycastScope() { SetRaycastInterface(previous); }
        IRaycast* previous;
    };

    // The world playing with a frame step of the test's own.
    struct FrameStepScope
    {
        // Members are initialised in the order they are declared, not in the order of this list:
        // time has to come before slot, which is built from it.
        explicit FrameStepScope(float dt)
            : time(ProduceForTests<TimeManager>()), slot(ManagerContext::kTimeManager, time), wasPlaying(IsWorldPlaying())
        {
            // The step is set before the world counts as playing, so no frame of the scope can see
            // another step.
            time->SetDeltaTimeHack(dt);
            SetIsWorldPlaying(true);
        }
        ~FrameStepScope()
        {
            // Puts back the earlier state instead of plain false, so a scope opened while the
            // world already plays leaves it playing.
            SetIsWorldPlaying(wasPlaying);
            DestroySingleObject(time);
        }
        TimeManager* time;
        ManagerSlotScope slot;
        bool wasPlaying;
    };

    // Drawing tests go through the engine's one shared FlareManager, so they must leave no slot
    // behind; tests of fading and slots build a manager of their own on the stack.
    class FlareTest : public PostLayerTest
    {
    protected:
        void TearDown() override
        {
            // A slot left in the shared manager would join the draws and geometry records that the
            // next test counts.
            for (int handle : m_Handles)
                GetFlareManager().DeleteFlare(handle);
            // The brightness map is keyed by the camera's address, so the entry goes before the
            // base class tears down. This also runs after tests that never added the camera.
            GetFlareManager().RemoveCamera(*m_Camera);
            PostLayerTest::TearDown();
        }
        Texture2D* MakeTexture(int size)
        {
            Texture2D* texture = ProduceForTests<Texture2D>();
            m_Kept.push_back(texture);
            texture->InitTexture(size, size, kTexFormatRGBA32, Texture2D::kNoMipmap, 1);
            return texture;
        }
        Flare* MakeFlare(Texture* texture, int elements = 1)
        {
            Flare* flare = ProduceForTests<Flare>();
            m_Kept.push_back(flare);
            flare->SetTexture(texture);
            flare->SetUseFog(false);
            // Replaces the single element a new flare starts with. The count decides the geometry:
            // each element is one quad of 4 vertices, so 2 elements give 8.
            flare->GetElements().assign(size_t(elements), Flare::FlareElement());
            return flare;
        }
        // A flare slot of the engine's manager, straight ahead of the camera.
        int AddFlare(Flare* flare, const Vector3f& position = Vector3f(0, 0, 10), uint32_t ignore = 6, bool directional = false)
        {
            const int handle = GetFlareManager().AddFlare();
            m_Handles.push_back(handle);
            // Full brightness, white, fade speed 2, on layer 0 (mask 1). The default ignore mask 6
            // has bits 1 and 2 set.
            GetFlareManager().UpdateFlare(handle, PPtr<Flare>(flare), position, directional, 1.0f, ColorRGBAf(1, 1, 1, 1), 2.0f, 1, ignore);
            return handle;
        }

        // Slots that TearDown gives back; a test that empties the manager itself between cases
        // clears this list too.
        std::vector<int> m_Handles;
    };
}

// The rectangles are inset by half a texel so that bilinear filtering at an edge does not pick up
// the neighbouring image. The inset is not the same on every side: the larger images of layout 1
// start at exactly 0.
TEST_F(FlareTest, FlareImagesFollowTheTextureLayout)
{
    const float h = 1.0f / 128.0f;  // half a texel of 64 pixels
    struct Case { int layout; uint32_t image; FlareImageRect expected; };
    // Grid layouts number the images along a row first. Image 6 of layout 5, four to a row, is
    // column 2 of row 1, so u starts at 2 * 0.25 = 0.5 and t at 0.25. Image 3 of layout 0 is
    // written out in figures: 0.5 - h = 0.4921875 and 0.75 + h = 0.7578125.
    const Case cases[] = {
        { 0, 0, { h, 1 - h, h, 0.5f - h } },
        { 0, 3, { 0.0078125f, 0.4921875f, 0.7578125f, 0.9921875f } },
        { 1, 0, { 0, 1 - h, 0, 0.5f - h } },
        { 1, 2, { 0, 0.5f - h, 0.75f, 1 - h } },
        { 1, 10, { 0.75f + h, 1 - h, 0.875f + h, 1 - h } },
        { 2, 0, { h, 1 - h, h, 1 - h } },
        { 3, 3, { 0.5f + h, 1 - h, 0.5f + h, 1 - h } },
        { 5, 6, { 0.5f + h, 0.75f - h, 0.25f + h, 0.5f - h } },
    };
    for (const Case& c : cases)
    {
        const FlareImageRect r = CalculateFlareImageRect(c.layout, c.image, h, h);
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " image " << c.image);
        EXPECT_FLOAT_EQ(c.expected.uMin, r.uMin);
        EXPECT_FLOAT_EQ(c.expected.uMax, r.uMax);
        EXPECT_FLOAT_EQ(c.expected.tMin, r.tMin);
        EXPECT_FLOAT_EQ(c.expected.tMax, r.tMax);
    }
}

// Without the light colour the intensity scales the element whatever its fade flag says. With the
// light colour it scales only when fade is set, so the 0.5 and 0.1 rows without fade give the same
// result.
TEST_F(FlareTest, ElementColourScalesWithTheIntensityInGammaSpace)
{
    // Pins the curve the table below rests on: 0.7353569 * 255 = 187.5, stored as 188. With the
    // flare's red of 0.5 it is 93.8, stored as 94; unscaled, that red is 127.5, stored as 128.
    EXPECT_NEAR(0.7353569f, LinearToGammaSpace(0.5f), 1e-6f);
    struct Case { bool useLightColor, fade; float intensity; ColorRGBA32 expected; };
    const ColorRGBAf flareColor(0.5f, 1, 1, 1);
    const Case cases[] = {
        { false, false, 0.5f, ColorRGBA32(188, 188, 188, 188) },
        { false, true, 0.5f, ColorRGBA32(188, 188, 188, 188) },
        { true, true, 0.5f, ColorRGBA32(94, 188, 188, 188) },
        { true, false, 0.5f, ColorRGBA32(128, 255, 255, 255) },
        { true, false, 0.1f, ColorRGBA32(128, 255, 255, 255) },
        { false, false, 0.0f, ColorRGBA32(0, 0, 0, 0) },
    };
    for (const Case& c : cases)
    {
        Flare::FlareElement element;
        element.m_Color = ColorRGBAf(1, 1, 1, 1);
        element.m_UseLightColor = c.useLightColor;
        element.m_Fade = c.fade;
        EXPECT_EQ(c.expected, CalculateFlareElementColor(element, flareColor, c.intensity))
            << "light colour " << c.useLightColor << " fade " << c.fade << " intensity " << c.intensity;
    }
}

TEST_F(FlareTest, RotatedElementsTurnTowardsTheViewCentreAndUseXOnTheAxis)
{
    struct Case { Vector3f position; float dx, dy; };
    // The turn follows the centre's offset from the view axis: (3, 4) has length 5 and gives (0.6,
    // 0.8). On the axis the length is 0 and there is no direction to normalise, hence the fallback
    // to (1, 0).
    const Case cases[] = { { Vector3f(0, 0, -10), 1, 0 }, { Vector3f(3, 4, -10), 0.6f, 0.8f } };
    for (const Case& c : cases)
    {
        FlareGeometryElement e{};
        e.element.m_Rotate = true;
        e.element.m_Zoom = false;
        e.element.m_Size = 1.0f;
        e.intensity = 1.0f;
        e.color = ColorRGBAf(1, 1, 1, 1);
        e.position = c.position;
        PostLayerVertex quad[4];
        BuildFlareElementQuad(e, Matrix4x4f::identity, false, quad);
        // S = size * z / 100; the half axes are 1.4 S (dx, dy) along the
        // camera-facing basis of the element's centre.
        const float s = 1.0f * c.position.z * 0.01f, a = 1.4f * s * c.dx, b = 1.4f * s * c.dy;
        // View space looks along -z, so s is negative for an element ahead: z = -10 gives s =
        // -0.1. The second case then has a = -0.084 and b = -0.112, and corner 0 lies 0.14 from
        // the centre, as in the first case.
        Vector3f x, y, z;
        const Vector3f w(c.position.x, c.position.y, c.position.z);
        // The eye is the origin of view space, so -w points from the element's centre back to the
        // camera.
        CameraFacingBasis(-w, x, y, z);
        const Vector3f expected0 = w - x * a - y * b;
        EXPECT_NEAR(expected0.x, quad[0].position.x, 1e-5f);
        EXPECT_NEAR(expected0.y, quad[0].position.y, 1e-5f);
        // Corner 1 is corner 0's offset turned a quarter: (-a, -b) becomes (b, -a). Checking two
        // neighbouring corners pins both the rotation and the winding.
        const Vector3f expected1 = w + x * b - y * a;
        EXPECT_NEAR(expected1.x, quad[1].position.x, 1e-5f);
        EXPECT_NEAR(expected1.y, quad[1].position.y, 1e-5f);
    }
}

TEST_F(FlareTest, FlaresAreInViewStrictlyInsideTheViewportAndBeforeTheFarPlane)
{
    struct Case { Vector3f vp; bool directional; bool inView; };
    // Points exactly on an edge (0 or 1) or exactly at the far plane of 100 count as out of view.
    // Being directional lifts the far test alone: z = 500 passes, but x = 1 and z = -5 still fail.
    const Case cases[] = {
        { Vector3f(0.5f, 0.5f, 5), false, true },   { Vector3f(0, 0.5f, 5), false, false },    { Vector3f(1, 0.5f, 5), false, false },
        { Vector3f(0.5f, 0, 5), false, false },     { Vector3f(0.5f, 1, 5), false, false },    { Vector3f(0.5f, 0.5f, 100), false, false },
        { Vector3f(0.5f, 0.5f, 500), true, true },  { Vector3f(1, 0.5f, 5), true, false },
        { Vector3f(0.5f, 0.5f, -5), false, false }, { Vector3f(0.5f, 0.5f, -5), true, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inView, FlareManager::IsInView(c.vp, c.directional, 100.0f)) << c.vp.x << "," << c.vp.y << "," << c.vp.z << " directional " << c.directional;
}

TEST_F(FlareTest, FlaresFadeInOverOneOverSpeedAndOutOverTwiceThat)
{
    FlareManager manager;
    // Update does nothing for a camera without an entry, so this has to come first.
    manager.AddCamera(*m_Camera);
    const int handle = manager.AddFlare();
    // The flare reference is empty: fading depends on the slot's position and speed, not on an
    // asset.
    manager.UpdateFlare(handle, PPtr<Flare>(), Vector3f(0, 0, 10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 2.0f, 1, 6);
    FrameStepScope step(0.1f);
    // Speed 2: half a second in at 0.2 a frame, a second out at 0.1 a frame.
    for (int frame = 1; frame <= 5; ++frame)
    {
        manager.Update(*m_Camera);
        // Frame 3 expects 0.6 and frame 5 reaches 1.
        EXPECT_NEAR(std::min(0.2f * frame, 1.0f), manager.GetCameraBrightness(*m_Camera, handle), 1e-5f) << "frame " << frame;
    }
    // Moving the slot behind the camera turns the target to 0 and keeps the brightness reached so
    // far, so the fade out starts from 1 and needs 10 steps of 0.1.
    manager.UpdateFlare(handle, PPtr<Flare>(), Vector3f(0, 0, -10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 2.0f, 1, 6);
    for (int frame = 1; frame <= 10; ++frame)
        manager.Update(*m_Camera);
    EXPECT_NEAR(0.0f, manager.GetCameraBrightness(*m_Camera, handle), 1e-5f) << "out of view after ten frames";
    manager.UpdateFlare(handle, PPtr<Flare>(), Vector3f(0, 0, 10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 2.0f, 1, 6);
    // Turning round part way must carry on from the current value: 0.2 + 0.2 = 0.4, and one step
    // out leaves 0.3. A fade that restarted from 1 would give 0.9.
    manager.Update(*m_Camera);
    manager.Update(*m_Camera);
    manager.UpdateFlare(handle, PPtr<Flare>(), Vector3f(0, 0, -10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 2.0f, 1, 6);
    manager.Update(*m_Camera);
    EXPECT_NEAR(0.3f, manager.GetCameraBrightness(*m_Camera, handle), 1e-5f) << "0.4 in, then 0.1 out";
}

TEST_F(FlareTest, FlaresJumpToTheirTargetWhileTheWorldIsNotPlaying)
{
    FlareManager manager;
    manager.AddCamera(*m_Camera);
    const int handle = manager.AddFlare();
    struct Case { Vector3f position; bool directional; float brightness; const char* why; };
    // One slot runs through the cases in order, so the targets go 1, 0, 1, 0, 0. A leftover fade
    // from the case before would show up as a value in between.
    const Case cases[] = {
        { Vector3f(0, 0, 10), false, 1.0f, "in view" },
        { Vector3f(0, 0, 5000), false, 0.0f, "beyond the far plane" },
        // A directional flare's slot holds the direction its light shines in:
        // the flare shows against it, where it is drawn and its ray runs.
        { Vector3f(0, 0, -1), true, 1.0f, "a directional flare shining towards the camera has no far test" },
        { Vector3f(0, 0, 1), true, 0.0f, "a directional flare shining away from the camera lies behind it" },
        { Vector3f(0, 0, -10), false, 0.0f, "behind the camera" },
    };
    // Guards the premise: if an earlier test had left the world playing, the values would fade and
    // the exact comparisons below would fail for the wrong reason.
    ASSERT_FALSE(IsWorldPlaying());
    for (const Case& c : cases)
    {
        manager.UpdateFlare(handle, PPtr<Flare>(), c.position, c.directional, 1.0f, ColorRGBAf(1, 1, 1, 1), 3.0f, 1, 6);
        manager.Update(*m_Camera);
        EXPECT_EQ(c.brightness, manager.GetCameraBrightness(*m_Camera, handle)) << c.why;
    }
}

TEST_F(FlareTest, OnlyCollidersOnLayersTheFlareDoesNotIgnoreHideIt)
{
    // Declared ahead of the scope and the manager, so it outlives both.
    FakeRaycast raycast;
    RaycastScope scope(&raycast);
    FlareManager manager;
    manager.AddCamera(*m_Camera);
    const int handle = manager.AddFlare();
    struct Case { uint32_t blockers; float brightness; const char* why; };
    // The slot's ignore mask is 6, that is bits 1 and 2. The blocker on layer 0 comes last, which
    // shows that a ray can hide the flare at all.
    const Case cases[] = {
        { 0, 1.0f, "nothing in the way" },
        { 1u << 1, 1.0f, "a collider on ignored layer 1" },
        { 1u << 2, 1.0f, "a collider on ignored layer 2" },
        { 1u << 0, 0.0f, "a collider on layer 0" },
    };
    for (const Case& c : cases)
    {
        raycast.blockerLayers = c.blockers;
        // Cleared for each case, so that the count below means one ray per Update for one slot in
        // view.
        raycast.rays.clear();
        raycast.distances.clear();
        manager.UpdateFlare(handle, PPtr<Flare>(), Vector3f(0, 0, 10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 3.0f, 1, 6);
        manager.Update(*m_Camera);
        EXPECT_EQ(c.brightness, manager.GetCameraBrightness(*m_Camera, handle)) << c.why;
        ASSERT_EQ(1u, raycast.rays.size());
        EXPECT_NEAR(1.0f, raycast.rays[0].m_Direction.z, 1e-6f);
        EXPECT_NEAR(10.0f, raycast.distances[0], 1e-5f) << "the ray reaches the flare";
    }
    // The blocker on layer 0 is still set from the last case, but this part checks only the ray: a
    // stored direction of (0, 0, -1) must be sent as +z.
    manager.UpdateFlare(handle, PPtr<Flare>(), Vector3f(0, 0, -1), true, 1.0f, ColorRGBAf(1, 1, 1, 1), 3.0f, 1, 6);
    raycast.rays.clear();
    raycast.distances.clear();
    manager.Update(*m_Camera);
    ASSERT_EQ(1u, raycast.rays.size());
    EXPECT_NEAR(1.0f, raycast.rays[0].m_Direction.z, 1e-6f) << "a directional ray runs against its direction";
    EXPECT_EQ(FlareManager::kDirectionalRayLength, raycast.distances[0]);
}

TEST_F(FlareTest, AReusedSlotStartsDarkForEveryCamera)
{
    FlareManager manager;
    manager.AddCamera(*m_Camera);
    const int first = manager.AddFlare();
    const int second = manager.AddFlare();
    manager.UpdateFlare(first, PPtr<Flare>(), Vector3f(0, 0, 10), false, 1.0f, ColorRGBAf(1, 1, 1, 1), 3.0f, 1, 6);
    manager.Update(*m_Camera);
    // The slot has to be bright first; otherwise the 0 after its reuse could simply mean that it
    // was never lit.
    ASSERT_EQ(1.0f, manager.GetCameraBrightness(*m_Camera, first));
    manager.DeleteFlare(first);
    EXPECT_EQ(first, manager.AddFlare()) << "the first free slot is reused";
    EXPECT_EQ(0.0f, manager.GetCameraBrightness(*m_Camera, first));
    // The first slot is taken again and the second was never freed, so the array has to grow by
    // one.
    EXPECT_EQ(second + 1, manager.AddFlare()) << "no free slot: a new one";
    Camera& other = MakeCamera("Other");
    EXPECT_FALSE(manager.HasCamera(other)) << "a camera without a flare layer keeps no brightness";
    // Update must not create an entry as a side effect; -1 tells "no entry" apart from a slot that
    // is merely dark at 0.
    manager.Update(other);
    EXPECT_EQ(-1.0f, manager.GetCameraBrightness(other, first));
}

TEST_F(FlareTest, FlaresSharingATextureDrawInOneCall)
{
    Texture2D* a = MakeTexture(64);
    Texture2D* b = MakeTexture(32);
    Flare* flareA = MakeFlare(a, 2);
    Flare* flareB = MakeFlare(b, 3);
    GetFlareManager().AddCamera(*m_Camera);
    struct Case { std::vector<Flare*> flares; size_t draws; std::vector<uint32_t> runVertices; };
    // Runs follow slot order and are not sorted by texture: A, B, A stays three draws of 2 * 4, 3
    // * 4 and 2 * 4 vertices, while A, A merges into one draw of 16.
    const Case cases[] = {
        { { flareA, flareA }, 1, { 16 } },
        { { flareA, flareB, flareA }, 3, { 8, 12, 8 } },
        { { flareB, flareB, flareA }, 2, { 24, 8 } },
    };
    for (const Case& c : cases)
    {
        for (Flare* flare : c.flares)
            AddFlare(flare);
        m_Jobs.ClearCalls();
        m_Jobs.schedules.clear();
        // The list of draw ranges carries over from case to case, so each case reads from the
        // length it had before its own draw.
        const size_t rangesBefore = m_Jobs.GetDrawRanges().size();
        GetFlareManager().RenderFlares(m_Camera->GetWorldToCameraMatrix());
        EXPECT_EQ(c.draws, DrawCalls());
        // However many draws follow, the geometry of all the flares is scheduled once.
        ASSERT_EQ(1u, m_Jobs.schedules.size());
        EXPECT_EQ(kPrimitiveQuads, m_Jobs.schedules[0].topology);
        std::vector<uint32_t> runs;
        for (size_t i = rangesBefore; i < m_Jobs.GetDrawRanges().size(); ++i)
        {
            const DrawBuffersRange& r = m_Jobs.GetDrawRanges()[i];
            // A quad drawn as two indexed triangles has 6 indices for 4 vertices, so 12 indices
            // mean 8 vertices. A range without indices already counts vertices.
            runs.push_back(r.indexCount != 0 ? r.indexCount / 6 * 4 : r.vertexCount);
        }
        EXPECT_EQ(c.runVertices, runs);
        // Empties the manager for the next case, whose runs would otherwise include these flares;
        // the list is cleared with it because the handles are no longer this test's.
        for (int handle : m_Handles)
            GetFlareManager().DeleteFlare(handle);
        m_Handles.clear();
    }
}

TEST_F(FlareTest, ADirectionalFlareIsDrawnWhereItIsInView)
{
    Texture2D* texture = MakeTexture(64);
    Flare* flare = MakeFlare(texture);
    GetFlareManager().AddCamera(*m_Camera);
    // The camera looks along +z: a light shining along -z shows ahead.
    struct Case { Vector3f direction; size_t draws; const char* why; };
    const Case cases[] = {
        { Vector3f(0, 0, -1), 1, "shining towards the camera: the flare is ahead" },
        { Vector3f(0, 0, 1), 0, "shining away from the camera: the flare is behind" },
    };
    for (const Case& c : cases)
    {
        const int handle = AddFlare(flare, c.direction, 6, true);
        m_Jobs.ClearCalls();
        m_Jobs.schedules.clear();
        GetFlareManager().RenderFlares(m_Camera->GetWorldToCameraMatrix());
        EXPECT_EQ(c.draws, DrawCalls()) << c.why;
        // Without this the first flare, still ahead of the camera, would draw in the second case,
        // which expects nothing.
        GetFlareManager().DeleteFlare(handle);
    }
}

TEST_F(FlareTest, GeometryRecordsNeverHoldMoreThanSixtyFourElements)
{
    Texture2D* texture = MakeTexture(64);
    Flare* big = MakeFlare(texture, 40);
    Flare* huge = MakeFlare(texture, 70);
    GetFlareManager().AddCamera(*m_Camera);
    AddFlare(big);
    AddFlare(big);
    AddFlare(huge);
    GetFlareManager().RenderFlares(m_Camera->GetWorldToCameraMatrix());
    // One schedule carries all three records; the limit splits the records, not the schedule. A
    // flare's elements stay together: 40 + 40 passes 64, so the second flare opens a record of its
    // own instead of filling the 24 places left. At 4 vertices an element that gives 160, 160 and
    // 256.
    ASSERT_EQ(1u, m_Jobs.schedules.size());
    // 40 | 40 | 64 of the 70 (an asset never loads with more; one made in code is cut here).
    EXPECT_EQ((std::vector<uint32_t>{ 160, 160, 256 }), m_Jobs.schedules[0].instructionVertices);
}

TEST_F(FlareTest, LensFlareComponentSendsItsValuesToItsSlot)
{
    GameObject& gameObject = CreateGameObject("Sun", "Transform", "LensFlare", nullptr);
    m_Objects.push_back(&gameObject);
    gameObject.SetLayer(4);
    LensFlare& lensFlare = *gameObject.QueryComponent<LensFlare>();
    // Creating the object with the component is enough to register it; a handle of 0 is valid,
    // which is why -1 stands for none.
    ASSERT_GE(lensFlare.GetHandle(), 0);
    // No setter of the component is called here: the move has to reach the slot through its
    // transform-changed handler.
    gameObject.QueryComponentTransform()->SetPosition(Vector3f(1, 2, 3));
    lensFlare.SetBrightness(0.25f);
    // A reference into the manager's array: it holds as long as no slot is added, since growing
    // the array may move the entries.
    const FlareManager::FlareEntry& entry = GetFlareManager().GetFlares()[size_t(lensFlare.GetHandle())];
    EXPECT_EQ(Vector3f(1, 2, 3), entry.position);
    EXPECT_EQ(0.25f, entry.brightness);
    EXPECT_EQ(1u << 4, entry.layers);
    EXPECT_EQ(6u, entry.ignoreLayers);
    // The same field changes meaning: the slot now holds the forward axis, (0, 0, 1) for an object
    // without rotation, and no longer (1, 2, 3).
    lensFlare.SetDirectional(true);
    EXPECT_NEAR(1.0f, GetFlareManager().GetFlares()[size_t(lensFlare.GetHandle())].position.z, 1e-6f) << "the forward direction";
    // Copied first, because disabling resets the component's own handle to -1 while the slot stays
    // in the array, marked unused.
    const int handle = lensFlare.GetHandle();
    lensFlare.SetEnabled(false);
    EXPECT_EQ(-1, lensFlare.GetHandle());
    EXPECT_FALSE(GetFlareManager().GetFlares()[size_t(handle)].used);

    GameObject& cameraObject = m_Camera->GetGameObject();
    // The layer finds its camera through the shared game object; adding it enters the camera in
    // the map and disabling it takes the camera out again.
    AddComponents(cameraObject, "FlareLayer", nullptr);
    EXPECT_TRUE(GetFlareManager().HasCamera(*m_Camera));
    cameraObject.QueryComponent<FlareLayer>()->SetEnabled(false);
    EXPECT_FALSE(GetFlareManager().HasCamera(*m_Camera));
}

namespace
{
    using FlareStoredFormTest = ObjectStoredFormTest;
}

TEST_F(FlareStoredFormTest, FlareReadsExactlyItsStoredElements)
{
    Flare& source = Make<Flare>();
    ASSERT_EQ(1u, source.GetElements().size()) << "a new flare has one element";
    source.SetTextureLayout(3);
    source.SetUseFog(false);
    source.GetElements().resize(3);
    // The values go into the last element on purpose: if an earlier element were read at the wrong
    // length, everything after it would shift and the checks on element 2 would fail.
    source.GetElements()[2].m_ImageIndex = 2;
    source.GetElements()[2].m_Rotate = true;
    source.GetElements()[2].m_Color = ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f);
    for (bool trees : { false, true })
    {
        const Flare& read = RoundTrip(source, trees);
        ASSERT_EQ(3u, read.GetElements().size());
        EXPECT_EQ(3, read.GetTextureLayout());
        EXPECT_FALSE(read.GetUseFog());
        EXPECT_EQ(2u, read.GetElements()[2].m_ImageIndex);
        EXPECT_TRUE(read.GetElements()[2].m_Rotate);
        EXPECT_EQ(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f), read.GetElements()[2].m_Color);
    }
}

TEST_F(FlareStoredFormTest, FlareWithMoreElementsThanARecordKeepsTheFirstSixtyFour)
{
    Flare& source = Make<Flare>();
    source.GetElements().resize(70);
    // Each element carries its own index, so the value 63 at place 63 later proves that the tail
    // was cut and not the front.
    for (size_t i = 0; i < 70; ++i)
        source.GetElements()[i].m_ImageIndex = uint32_t(i);
    Flare& read = RoundTrip(source, true);
    // Reading alone keeps all 70; the cut to 64 happens in AwakeFromLoad.
    ASSERT_EQ(70u, read.GetElements().size());
    LogCapture log;
    read.AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(64u, read.GetElements().size());
    EXPECT_EQ(63u, read.GetElements()[63].m_ImageIndex);
    EXPECT_NE(std::string::npos, log.Text().find("only the first 64 are drawn"));
    const std::string once = log.Text();
    // The second call finds 64 elements, which is within the limit, and so must add nothing to the
    // log.
    read.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(once, log.Text()) << "one warning";
}

TEST_F(FlareStoredFormTest, LensFlareVersionOneRoundTrips)
{
    LensFlare& source = Make<LensFlare>();
    // The defaults are checked before any setter runs. The values set afterwards all differ from
    // them, so a field missing from the stored form would come back as its default and be noticed.
    EXPECT_EQ(ColorRGBAf(1, 1, 1, 0), source.GetColor());
    EXPECT_EQ(1.0f, source.GetBrightness());
    EXPECT_EQ(3.0f, source.GetFadeSpeed());
    EXPECT_EQ(6u, source.GetIgnoreLayers());
    source.SetColor(ColorRGBAf(0.5f, 0.25f, 1, 1));
    source.SetBrightness(2.0f);
    source.SetFadeSpeed(4.0f);
    source.SetIgnoreLayers(0x40u);
    source.SetDirectional(true);
    for (bool trees : { false, true })
    {
        const LensFlare& read = RoundTrip(source, trees);
        EXPECT_EQ(ColorRGBAf(0.5f, 0.25f, 1, 1), read.GetColor());
        EXPECT_EQ(2.0f, read.GetBrightness());
        EXPECT_EQ(4.0f, read.GetFadeSpeed());
        EXPECT_EQ(0x40u, read.GetIgnoreLayers());
        EXPECT_TRUE(read.GetDirectional());
    }
}

TEST_F(FlareTest, CameraRenderDrawsHalosThenTheFlaresOfItsFlareLayerThenItsGUILayer)
{
    const int halo = GetHaloManager()->AddHalo();
    // Halo and flare lie ahead of the camera, at 20 and 10, so what is drawn depends on the flare
    // layer and not on the view.
    GetHaloManager()->UpdateHalo(halo, Vector3f(0, 0, 20), ColorRGBA32(255, 255, 255, 255), 2.0f, 1, nullptr);
    AddFlare(MakeFlare(MakeTexture(64), 2));
    struct Case { bool flareLayer; std::vector<GfxPrimitiveType> schedules; const char* why; };
    // The topology tells the two apart: halos are scheduled as triangle strips and flares as
    // quads. Comparing whole lists checks the order as well as the presence.
    const Case cases[] = {
        { false, { kPrimitiveTriangleStrip }, "halos for every camera, no flares without a flare layer" },
        { true, { kPrimitiveTriangleStrip, kPrimitiveQuads }, "halos first, then the flare layer's flares" },
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeCamera("Rendering");
        if (c.flareLayer)
            AddComponents(camera.GetGameObject(), "FlareLayer", nullptr);
        CullResults results;
        camera.Cull(results);
        // Cleared between Cull and Render, so that the list holds what Render schedules and
        // nothing earlier.
        m_Jobs.schedules.clear();
        camera.Render(results, *g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
        std::vector<GfxPrimitiveType> topologies;
        for (const PostLayerRecordingDevice::Schedule& s : m_Jobs.schedules)
            topologies.push_back(s.topology);
        EXPECT_EQ(c.schedules, topologies) << c.why;
        EXPECT_EQ(c.flareLayer, GetFlareManager().HasCamera(camera));
    }
    // TearDown gives back flare slots but knows nothing of halos, so the test returns this one
    // itself.
    GetHaloManager()->DeleteHalo(halo, nullptr);
}
