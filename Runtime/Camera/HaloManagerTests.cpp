// Halos: the records and their handles, the depth fade of the colour, what
// a camera draws (in front, far enough, on its layers, no replacement
// shader), the 21-vertex strip of each halo and how the strips of many halos
// share one chunk and one draw, on the recording null device; and the Halo
// component's registration and stored form.
#include <gtest/gtest.h>
#include <functional>
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/PostLayerTestSupport.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/GameObjectUtility.h"

namespace
{
    // Fixture that adds halos to the engine's shared manager through AddHalo and takes them out
    // again in TearDown, so one test's records do not reach the next.
    class HaloTest : public PostLayerTest
    {
    protected:
        void SetUp() override
        {
            PostLayerTest::SetUp();
            ASSERT_NE(nullptr, GetHaloManager());
            // The manager is the engine's: the test's halos go again at the end.
            m_Before = GetHaloManager()->GetHalos().size();
        }
        void TearDown() override
        {
            // The list may hold a handle that a test has already deleted, or the same number twice
            // after reuse. Deleting an unknown handle does nothing, so neither matters.
            for (int handle : m_Handles)
                GetHaloManager()->DeleteHalo(handle, nullptr);
            // Compared before the base class tears down, while the manager is still there to ask.
            EXPECT_EQ(m_Before, GetHaloManager()->GetHalos().size());
            PostLayerTest::TearDown();
        }
        // Registers and fills a record in one step. The default colour has four different
        // channels, so a swapped channel would show in the tests.
        int AddHalo(const Vector3f& position, float size, uint32_t layers = 1, const ColorRGBA32& color = ColorRGBA32(200, 100, 50, 255))
        {
            const int handle = GetHaloManager()->AddHalo();
            GetHaloManager()->UpdateHalo(handle, position, color, size, layers, nullptr);
            m_Handles.push_back(handle);
            return handle;
        }
        // Calls the manager directly with the camera's view matrix, so a test decides exactly when
        // halos are drawn.
        void Render(const CullResults* results = nullptr)
        {
            GetHaloManager()->RenderHalos(results, *g_SharedPassContext, m_Camera->GetWorldToCameraMatrix());
        }

        size_t m_Before = 0;
        std::vector<int> m_Handles;
    };
}

// The cases lie on both sides of each limit for size 5. At -9.99 the factor is floor(254.49 + 0.5)
// + 1 = 255, so 200 becomes 199; at -10 the fade is skipped and 200 stays.
TEST_F(HaloTest, HaloColourFadesInBetweenOneAndTwoSizesInFront)
{
    struct Case { float z; ColorRGBA32 expected; const char* why; };
    const Case cases[] = {
        { -7.5f, ColorRGBA32(100, 50, 25, 128), "f = 129: each channel times 129/256" },
        { -5.0f, ColorRGBA32(0, 0, 0, 0), "f = 1: almost black" },
        { -9.99f, ColorRGBA32(199, 99, 49, 254), "f = 255 just inside two sizes" },
        { -10.0f, ColorRGBA32(200, 100, 50, 255), "full colour from two sizes on" },
        { -50.0f, ColorRGBA32(200, 100, 50, 255), "far away" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, CalculateHaloColor(ColorRGBA32(200, 100, 50, 255), 5.0f, c.z, false)) << c.why;
    // At z = -20 a halo of size 5 is past the fade, so a difference in the result comes from the
    // colour-space conversion alone.
    const ColorRGBA32 linear = CalculateHaloColor(ColorRGBA32(188, 188, 188, 99), 5.0f, -20.0f, true);
    const uint8_t channel = NormalizedToByte(GammaToLinearSpace(188.0f / 255.0f));
    EXPECT_EQ(ColorRGBA32(channel, channel, channel, 99), linear) << "linear space moves r, g and b only";
}

TEST_F(HaloTest, HaloHandlesCountOnFromTheLastRecord)
{
    // A manager of its own, so handles start at 1 whatever the engine's manager holds.
    HaloManager manager;
    EXPECT_EQ(1, manager.AddHalo());
    EXPECT_EQ(2, manager.AddHalo());
    EXPECT_EQ(3, manager.AddHalo());
    manager.DeleteHalo(3, nullptr);
    EXPECT_EQ(3, manager.AddHalo()) << "the last record's handle + 1";
    // Removing the first record shifts the others down: handle 2 moves to index 0, which shows
    // that a handle is not an index.
    manager.DeleteHalo(1, nullptr);
    ASSERT_EQ(2u, manager.GetHalos().size());
    EXPECT_EQ(2, manager.GetHalos()[0].handle);
    EXPECT_EQ(3, manager.GetHalos()[1].handle);
    manager.DeleteHalo(7, nullptr);
    // No record has handle 7. The size checked below is still the default of 1, so the 9 was
    // written nowhere.
    manager.UpdateHalo(7, Vector3f(1, 1, 1), ColorRGBA32(1, 2, 3, 4), 9.0f, 2, nullptr);
    EXPECT_EQ(2u, manager.GetHalos().size()) << "an unknown handle changes nothing";
    EXPECT_EQ(1.0f, manager.GetHalos()[0].size);
}

// The distances are along the camera's view direction, so a distance of 5 is a depth of -5. For
// size 5 that just passes z <= -size, while 4.9 fails.
TEST_F(HaloTest, CameraDrawsTheHalosInFrontOnItsLayers)
{
    struct Case { float distance; uint32_t layers; bool drawn; const char* why; };
    const Case cases[] = {
        { 7.5f, 1, true, "in front, between one and two sizes" },
        { 5.0f, 1, true, "exactly one size in front" },
        { 4.9f, 1, false, "closer than its size" },
        { 10.0f, 1, true, "two sizes in front" },
        { -10.0f, 1, false, "behind the camera" },
        { 10.0f, 1u << 9, false, "on a layer the camera leaves out" },
    };
    // Clears bit 9 alone, so a halo on layer bit 0 passes and the last case is refused for its
    // layer, not its distance.
    m_Camera->SetCullingMask(~(1u << 9));
    for (const Case& c : cases)
    {
        const int handle = AddHalo(Vector3f(0, 0, c.distance), 5.0f, c.layers);
        // Cleared before each case, so the counts below belong to one Render call.
        m_Jobs.schedules.clear();
        m_Jobs.ClearCalls();
        Render();
        EXPECT_EQ(c.drawn ? 1u : 0u, m_Jobs.schedules.size()) << c.why;
        EXPECT_EQ(c.drawn ? 1u : 0u, DrawCalls()) << c.why;
        // Removed at once; otherwise a visible halo from an earlier case would be drawn again in
        // the next one.
        GetHaloManager()->DeleteHalo(handle, nullptr);
    }
}

// Checks the strip by index: vertex 0 is the centre, even indices 2 to 18 are the ring, and the
// rest repeat the centre.
TEST_F(HaloTest, HaloIsAFanOfTwentyOneStripVerticesAroundItsCentre)
{
    AddHalo(Vector3f(0, 0, 20), 5.0f);
    Render();
    ASSERT_EQ(1u, m_Jobs.schedules.size());
    const PostLayerRecordingDevice::Schedule& s = m_Jobs.schedules[0];
    EXPECT_EQ(kPrimitiveTriangleStrip, s.topology);
    ASSERT_EQ(21u, s.vertices.size());
    const PostLayerVertex& c = s.vertices[0];
    // The camera sits at the origin; the centre lies a third of the size
    // behind the halo's point, so the fan is a shallow cone away from it.
    EXPECT_NEAR(20.0f + 0.333f * 5.0f, c.position.z, 1e-4f);
    EXPECT_EQ(0.5f, c.u);
    EXPECT_EQ(0.5f, c.v);
    // The odd indices are the centres between ring points, and 19 and 20 are the doubled end that
    // leads into a following halo.
    for (int i : { 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20 })
        EXPECT_EQ(c.position, s.vertices[size_t(i)].position) << "vertex " << i << " is the centre";
    // The ring: eight points around the square of half size 5, back to the start.
    const float kRingUV[9][2] = { { 0, 0.5f }, { 0, 0 }, { 0.5f, 0 }, { 1, 0 }, { 1, 0.5f }, { 1, 1 }, { 0.5f, 1 }, { 0, 1 }, { 0, 0.5f } };
    for (int r = 0; r < 9; ++r)
    {
        // Ring point r sits at index 2 + 2r, so point 0 is vertex 2 and point 8 is vertex 18.
        const PostLayerVertex& v = s.vertices[size_t(2 + 2 * r)];
        EXPECT_EQ(kRingUV[r][0], v.u) << "ring " << r;
        EXPECT_EQ(kRingUV[r][1], v.v) << "ring " << r;
        EXPECT_NEAR(20.0f, v.position.z, 1e-4f);
        // The halo lies on the view axis, so x and y are offsets from its centre. The larger of
        // the two is 5 at corners and edge middles alike, whichever way the axes point.
        const float reach = std::max(std::fabs(v.position.x), std::fabs(v.position.y));
        EXPECT_NEAR(5.0f, reach, 1e-4f) << "ring " << r;
    }
    EXPECT_EQ(s.vertices[2].position, s.vertices[18].position) << "R8 closes the ring at R0";
    // A distance of 20 is more than two sizes of 5, so the colour arrives without a fade.
    for (const PostLayerVertex& v : s.vertices)
        EXPECT_EQ(ColorRGBA32(200, 100, 50, 255), v.color);
}

// One halo more than a job holds. The first job has 64 * 21 = 1344 vertices and the second 21, and
// the single draw covers their sum of 1365.
TEST_F(HaloTest, SixtyFiveHalosAreTwoJobsDrawnInOneCall)
{
    // The halos form a grid five wide at depth 30, far beyond two sizes of 2, so none is culled.
    for (int i = 0; i < 65; ++i)
        AddHalo(Vector3f(float(i % 5), float(i / 5), 30.0f), 2.0f);
    m_Jobs.ClearCalls();
    // The count before rendering is subtracted below, leaving the draws this Render made.
    const int drawsBefore = m_Jobs.GetDrawCount();
    Render();
    // Both jobs go out in one schedule call, which is what gives them a common chunk.
    ASSERT_EQ(1u, m_Jobs.schedules.size());
    EXPECT_EQ((std::vector<uint32_t>{ 1344, 21 }), m_Jobs.schedules[0].instructionVertices);
    EXPECT_EQ(1, m_Jobs.GetDrawCount() - drawsBefore);
    ASSERT_FALSE(m_Jobs.GetDrawRanges().empty());
    EXPECT_EQ(1365u, m_Jobs.GetDrawRanges().back().vertexCount);
    EXPECT_EQ(0u, m_Jobs.GetDrawRanges().back().firstVertex);
}

// The post layers' own materials go with every other object when the object
// system sweeps them (as it does at shutdown): a layer then holds none,
// releases nothing a second time and makes a new one when it draws again.
TEST_F(HaloTest, PostLayerMaterialsSweptByTheObjectSystemAreMadeAgain)
{
    // Without a record RenderHalos returns before it makes a material, and the halo layer would
    // have nothing to test.
    AddHalo(Vector3f(0, 0, 20), 5.0f);
    struct Layer
    {
        const char* name;
        std::function<Material*()> draw;
        std::function<void()> release;
    };
    // Each entry pairs a call that makes the layer draw or fetch its material with the call that
    // releases it, so the three layers run through the same steps.
    const Layer layers[] = {
        { "halo", [&] { Render(); return GetHaloManager()->GetHaloMaterial(); }, [] { GetHaloManager()->ReleaseMaterial(); } },
        { "flare", [&] { GetFlareManager().RenderFlares(m_Camera->GetWorldToCameraMatrix()); return GetFlareManager().GetMaterial(); },
          [] { GetFlareManager().ReleaseMaterial(); } },
        { "GUI texture", [] { return GetGUITextureMaterial(); }, [] { GUITexture::CleanupClass(); } },
    };
    for (const Layer& layer : layers)
    {
        SCOPED_TRACE(layer.name);
        Material* first = layer.draw();
        ASSERT_NE(nullptr, first);
        // Read before the material is destroyed, because the pointer cannot be used afterwards.
        const int firstID = first->GetInstanceID();
        DestroySingleObject(first);
        // The layer still refers to the destroyed material here, so this release must cope with an
        // object that is already gone.
        layer.release();
        Material* again = layer.draw();
        ASSERT_NE(nullptr, again);
        // A different ID shows that a new material was made and the old reference was not
        // returned.
        EXPECT_NE(firstID, again->GetInstanceID());
        const int againID = again->GetInstanceID();
        layer.release();
        // This time the material was alive at the release, so its ID must no longer lead to an
        // object.
        EXPECT_EQ(nullptr, Object::IDToPointer(againID)) << "released";
    }
}

// The same halo is rendered twice and just the replacement shader changes, so the shader is what
// stops the first draw.
TEST_F(HaloTest, ReplacementShaderViewsDrawNoHalos)
{
    AddHalo(Vector3f(0, 0, 20), 5.0f);
    CullResults results;
    results.shaderReplaceData.replacementShader = m_HaloShader;
    Render(&results);
    EXPECT_TRUE(m_Jobs.schedules.empty());
    results.shaderReplaceData.replacementShader = nullptr;
    Render(&results);
    EXPECT_EQ(1u, m_Jobs.schedules.size());
}

TEST_F(HaloTest, HaloComponentKeepsItsRecordWhileEnabled)
{
    GameObject& gameObject = CreateGameObject("Glow", "Transform", "Halo", nullptr);
    m_Objects.push_back(&gameObject);
    // The component listens for transform changes. The record takes the new layer with an update,
    // which the move and SetSize below both cause.
    gameObject.SetLayer(3);
    Halo& halo = *gameObject.QueryComponent<Halo>();
    ASSERT_NE(0, halo.GetHandle());
    gameObject.QueryComponentTransform()->SetPosition(Vector3f(1, 2, 3));
    halo.SetSize(2.5f);
    const HaloManager::Halo* record = nullptr;
    // The record is searched by handle, since its index depends on what else is registered.
    for (const HaloManager::Halo& h : GetHaloManager()->GetHalos())
        if (h.handle == halo.GetHandle())
            record = &h;
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(Vector3f(1, 2, 3), record->position) << "a move updates the record";
    EXPECT_EQ(ColorRGBA32(128, 128, 128, 255), record->color);
    EXPECT_EQ(2.5f, record->size);
    EXPECT_EQ(1u << 3, record->layers);
    // Counted just before disabling. The record pointer is not used after this, because removal
    // may shift the list.
    const size_t count = GetHaloManager()->GetHalos().size();
    halo.SetEnabled(false);
    EXPECT_EQ(0, halo.GetHandle());
    EXPECT_EQ(count - 1, GetHaloManager()->GetHalos().size());
}

namespace
{
    using HaloStoredFormTest = ObjectStoredFormTest;
}

// The defaults are checked first, then each field gets a value unlike its default, so a field that
// was not stored would be noticed after reading.
TEST_F(HaloStoredFormTest, HaloVersionOneRoundTrips)
{
    Halo& source = Make<Halo>();
    EXPECT_EQ(ColorRGBA32(128, 128, 128, 255), source.GetColor());
    EXPECT_EQ(5.0f, source.GetSize());
    source.SetColor(ColorRGBA32(1, 2, 3, 4));
    source.SetSize(7.0f);
    // Covers the stored form with both values of the trees flag, from the same source object.
    for (bool trees : { false, true })
        {
            const Halo& read = RoundTrip(source, trees);
            EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), read.GetColor());
            EXPECT_EQ(7.0f, read.GetSize());
        }
}

// Follows a light through both managers: its halo record, its flare slot, and what is left of them
// once the light is disabled.
TEST_F(HaloTest, LightsRegisterTheirHalosAndFlaresWithTheManagers)
{
    GameObject& gameObject = CreateGameObject("Lamp", "Transform", "Light", nullptr);
    m_Objects.push_back(&gameObject);
    gameObject.QueryComponentTransform()->SetPosition(Vector3f(4, 5, 6));
    Light& light = *gameObject.QueryComponent<Light>();
    light.SetDrawHalo(true);
    ASSERT_NE(0, light.GetHaloHandle()) << "the light reached the halo manager";
    bool found = false;
    // Handle and position must match in the same record, so another halo at that position does not
    // count.
    for (const HaloManager::Halo& h : GetHaloManager()->GetHalos())
        found |= h.handle == light.GetHaloHandle() && h.position == Vector3f(4, 5, 6);
    EXPECT_TRUE(found);
    Flare* flare = ProduceForTests<Flare>();
    m_Kept.push_back(flare);
    light.SetFlare(PPtr<Flare>(flare));
    // Flare handles are indices and may be 0, unlike halo handles, where 0 means none.
    ASSERT_GE(light.GetFlareHandle(), 0) << "the light reached the flare manager";
    EXPECT_EQ(PPtr<Flare>(flare), GetFlareManager().GetFlares()[size_t(light.GetFlareHandle())].flare);
    // Kept in a local so the slot can still be looked up after the light has been disabled.
    const int flareHandle = light.GetFlareHandle();
    light.SetEnabled(false);
    // The flare's slot stays in the list and is marked unused, whereas the halo's record is
    // removed.
    EXPECT_FALSE(GetFlareManager().GetFlares()[size_t(flareHandle)].used);
    for (const HaloManager::Halo& h : GetHaloManager()->GetHalos())
        EXPECT_NE(Vector3f(4, 5, 6), h.position) << "the halo went with the light";
}
