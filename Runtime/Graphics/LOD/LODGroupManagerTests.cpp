// The LOD group manager on its own: switch distances and fade codes from a
// group's LODs, the per-camera masks and fades (distance bands, cross-fade
// bands, percentage blends, animated cross-fades frame by frame), the
// renderer fade values, degenerate inputs, reuse within a millisecond and
// the bookkeeping of entries and cameras. Groups are bare components handed
// to a manager of the test's own, so the global manager is not touched.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // The pointers serve as identities only: each is the address of an int, so reading a Camera
    // through one would be undefined behaviour. n must lie in 0 to 3, the size of the static
    // array, which keeps the addresses distinct and stable for the whole run.
    const Camera* FakeLODCamera(int n)
    {
        static int s_Cameras[4];
        return reinterpret_cast<const Camera*>(&s_Cameras[n]);
    }

    double s_LODManagerNow = 0.0;
    double LODManagerTestClock() { return s_LODManagerNow; }

    // fadeData keeps a band width as the bits of a float inside a uint32_t. Copying the bytes
    // recovers the value; a cast of the number would convert it instead, and a pointer cast would
    // break the aliasing rules.
    float LODFadeBitsAsFloat(uint32_t bits)
    {
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        return f;
    }

    class LODGroupManagerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // MakeGroup produces objects by class ID, which needs the engine's classes to be set
            // up first. A failed assertion here makes gtest skip the test body, while TearDown
            // still runs.
            ASSERT_TRUE(StartEngineClassesOnce());
            // New camera data has a last update of 0, so a start at 10 s puts the first
            // computation well past the 1 ms reuse window. Setting it again for each test keeps
            // time advanced by one test out of the next.
            s_LODManagerNow = 10.0;
            LODGroupManager::SetClockForTests(&LODManagerTestClock);
        }
        void TearDown() override
        {
            // The clock is static state shared by all managers, so leaving it replaced would
            // affect code that runs after this test.
            LODGroupManager::SetClockForTests(nullptr);
            // The managers are locals of the test bodies and are gone by now, so no entry is left
            // holding a pointer to a destroyed group.
            for (LODGroup* group : m_Groups)
                DestroySingleObject(group);
        }
        // A group without a game object (scale 1) with these heights and widths.
        LODGroup& MakeGroup(const std::vector<float>& heights, LODGroup::LODFadeMode mode = LODGroup::kFadeModeNone,
                            const std::vector<float>& widths = {}, bool animate = false)
        {
            LODGroup* group = static_cast<LODGroup*>(Object::Produce(LODGroup::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            group->Reset();
            // The fixture owns the group from here on. The vector stores pointers, so the returned
            // reference stays valid when later groups make it grow.
            m_Groups.push_back(group);
            LODGroup::LODArray lods(kMemTempAlloc);
            for (size_t i = 0; i < heights.size(); ++i)
            {
                LODGroup::LOD lod;
                lod.screenRelativeHeight = heights[i];
                // Widths may be shorter than heights: { 0.5f } with three heights gives LOD 0 a
                // width of 0.5 and the others 0.
                lod.fadeTransitionWidth = i < widths.size() ? widths[i] : 0.0f;
                lods.push_back(lod);
            }
            EXPECT_TRUE(group->SetLODArray(lods));
            // Mode and animation are set before the group is handed to a manager, because the fade
            // codes are worked out when the entry is added.
            group->SetFadeMode(mode);
            group->SetAnimateCrossFading(animate);
            return *group;
        }
        static CullingParameters Perspective(float distance, float fov = 60.0f)
        {
            CullingParameters p;
            p.isOrthographic = false;
            // The groups mostly sit at the origin, so placing the camera at z = -distance makes
            // the argument the real distance to the reference point. A NaN argument passes
            // straight into the position.
            p.lodPosition = Vector3f(0, 0, -distance);
            p.lodFieldOfView = fov;
            return p;
        }
        // An orthographic camera measures 2 x size whatever the distance.
        static CullingParameters Orthographic(float measure)
        {
            CullingParameters p;
            p.isOrthographic = true;
            // Halving undoes the factor of 2, so with a bias of 1 a test can name the measure
            // directly: Orthographic(1.5f) sets size 0.75, which measures 1.5 again.
            p.lodOrthoSize = measure * 0.5f;
            return p;
        }
        struct Result { uint8_t mask; float fade; };
        // One computation of entry 1 with last frame's values.
        static Result Step(const LODGroupManager& manager, const CullingParameters& p, float deltaTime, Result previous)
        {
            // The old mask and fade are passed in because the computation overwrites them in place
            // and animations continue from them. Both arrays hold the placeholder and one group,
            // so the manager must contain exactly one group; more entries would be written past
            // the end.
            uint8_t masks[2] = { 0, previous.mask };
            float fades[2] = { 0.0f, previous.fade };
            manager.CalculateLODMasks(p, deltaTime, masks, fades);
            return { masks[1], fades[1] };
        }
        std::vector<LODGroup*> m_Groups;
    };
}

TEST_F(LODGroupManagerTest, TheDistanceMeasurePicksTheLODWhoseBandItFallsIn)
{
    struct Case { const char* what; CullingParameters p; float bias; int maxLevel; uint8_t mask; };
    // With world size 1 the heights 0.6, 0.3 and 0.1 switch at 1.667, 3.333 and 10. Distance 9
    // measures 9 x 1.1547 = 10.39 and falls past the last. A bias of 0 divides by a tiny number:
    // distance 0 still measures 0 and shows LOD 0, while distance 1 becomes enormous and shows
    // nothing.
    const Case cases[] = {
        { "distance 0: the finest", Perspective(0.0f), 1.0f, 0, 0b001 },
        // V = 2 tan 30 = 1.1547: measure 2.309 passes LOD 0 (1.667), stops at LOD 1 (3.333).
        { "distance 2 at fov 60", Perspective(2.0f), 1.0f, 0, 0b010 },
        { "distance 5: measure 5.77", Perspective(5.0f), 1.0f, 0, 0b100 },
        { "beyond the cull distance", Perspective(9.0f), 1.0f, 0, 0 },
        { "a bias of 2 halves the measure", Perspective(2.0f), 2.0f, 0, 0b001 },
        { "maximum level 1 skips LOD 0", Perspective(0.0f), 1.0f, 1, 0b010 },
        { "maximum level at the count hides the group", Perspective(0.0f), 1.0f, 3, 0 },
        // Levels past the eight a mask holds never shift by the level itself.
        { "maximum level 8", Perspective(0.0f), 1.0f, 8, 0 },
        { "maximum level 32", Perspective(0.0f), 1.0f, 32, 0 },
        { "maximum level 1000", Perspective(0.0f), 1.0f, 1000, 0 },
        { "a negative maximum level counts as 0", Perspective(2.0f), 1.0f, -40, 0b010 },
        { "orthographic size 0.5: measure 1", Orthographic(1.0f), 1.0f, 0, 0b001 },
        { "orthographic size 1: measure 2", Orthographic(2.0f), 1.0f, 0, 0b010 },
        // Degenerate inputs: no NaN reaches the comparisons.
        { "bias 0 at distance 0", Perspective(0.0f), 0.0f, 0, 0b001 },
        { "bias 0 at distance 1", Perspective(1.0f), 0.0f, 0, 0 },
        { "negative bias at distance 0", Perspective(0.0f), -1.0f, 0, 0b001 },
        { "a NaN position shows nothing", Perspective(NAN), 1.0f, 0, 0 },
    };
    for (const Case& c : cases)
    {
        // A fresh manager per case keeps the group at index 1, the entry that Step reads back.
        LODGroupManager manager(kMemRenderer);
        manager.SetLODBias(c.bias);
        manager.SetMaximumLOD(c.maxLevel);
        LODGroup& group = MakeGroup({ 0.6f, 0.3f, 0.1f });
        ASSERT_EQ(manager.AddLODGroup(group, Vector3f::zero, 1.0f), 1);
        // The previous values are deliberately wrong, with all bits set and a fade of 0.5, so a
        // case that left either one untouched would fail.
        const Result r = Step(manager, c.p, 0.0f, { 0xFF, 0.5f });
        EXPECT_EQ(r.mask, c.mask) << c.what;
        EXPECT_EQ(r.fade, 0.0f) << c.what;
    }
}

TEST_F(LODGroupManagerTest, SelectionDataHoldsDistancesAndFadeCodes)
{
    LODGroupManager manager(kMemRenderer);
    struct Case { const char* what; std::vector<float> heights; LODGroup::LODFadeMode mode; std::vector<float> widths; bool animate;
                  std::vector<uint32_t> codes; };
    const uint32_t P = LODGroupManager::kLODFadePercentage, A = LODGroupManager::kLODFadeAnimated, F = LODGroupManager::kLODFadeAnimatedFromFiner;
    // The first case carries widths of 0.5 to show that they count for nothing without a fade
    // mode. In blend mode the last LOD has no coarser one to blend towards, so it gets 0, or the
    // animated code when animation is on. With plain cross-fading no LOD is blended, so the
    // animated run starts at LOD 0 and the later ones are entered from the finer side.
    const Case cases[] = {
        { "no fading", { 0.6f, 0.3f, 0.1f }, LODGroup::kFadeModeNone, { 0.5f, 0.5f, 0.5f }, false, { 0, 0, 0 } },
        { "blend: all but the last by percentage", { 0.6f, 0.3f, 0.1f }, LODGroup::kFadeModeSpeedTree, {}, false, { P, P, 0 } },
        { "blend of one LOD", { 0.6f }, LODGroup::kFadeModeSpeedTree, {}, false, { 0 } },
        { "animated: first from the blend count on", { 0.6f, 0.3f, 0.1f }, LODGroup::kFadeModeCrossFade, {}, true, { A, F, F } },
        { "blend then animated", { 0.6f, 0.3f, 0.1f }, LODGroup::kFadeModeSpeedTree, {}, true, { P, P, A } },
    };
    for (const Case& c : cases)
    {
        LODGroup& group = MakeGroup(c.heights, c.mode, c.widths, c.animate);
        const int index = manager.AddLODGroup(group, Vector3f::zero, 1.0f);
        // The reference points into a growing array, so it must not be used after the next
        // AddLODGroup, which may move the entries.
        const LODGroupManager::LODSelectionData& entry = manager.GetSelectionData(index);
        ASSERT_EQ(entry.lodCount, c.heights.size()) << c.what;
        for (size_t i = 0; i < c.heights.size(); ++i)
        {
            // A switch distance is the world size divided by the screen height: 1 / 0.6 = 1.667
            // for LOD 0.
            EXPECT_FLOAT_EQ(entry.distances[i], 1.0f / c.heights[i]) << c.what << " LOD " << i;
            EXPECT_EQ(entry.fadeData[i], c.codes[i]) << c.what << " LOD " << i;
        }
        EXPECT_FLOAT_EQ(entry.cullDistance, 1.0f / c.heights.back()) << c.what;
    }

    // A cross-fade width of 0.5 on LOD 0: the band starts at 1 / (0.6 + 0.5 x 0.4) = 1.25.
    LODGroup& faded = MakeGroup({ 0.6f, 0.3f }, LODGroup::kFadeModeCrossFade, { 0.5f, 0.0f });
    const LODGroupManager::LODSelectionData& entry = manager.GetSelectionData(manager.AddLODGroup(faded, Vector3f::zero, 1.0f));
    // The entry stores the width of the band, not its start: 1.667 - 1.25 = 0.4167. The 0.4 in the
    // start's formula is the height range above LOD 0, from 1 down to 0.6.
    EXPECT_NEAR(LODFadeBitsAsFloat(entry.fadeData[0]), 1.0f / 0.6f - 1.25f, 1e-5f);
    EXPECT_EQ(entry.fadeData[1], 0u) << "no width, no band";

    // A height of 0 gives an endless distance without fade.
    LODGroup& flat = MakeGroup({ 0.5f, 0.0f }, LODGroup::kFadeModeCrossFade, { 0.5f, 0.5f });
    const LODGroupManager::LODSelectionData& flatEntry = manager.GetSelectionData(manager.AddLODGroup(flat, Vector3f::zero, 1.0f));
    EXPECT_TRUE(std::isinf(flatEntry.distances[1]));
    EXPECT_EQ(flatEntry.fadeData[1], 0u);
}

TEST_F(LODGroupManagerTest, ACrossFadeBandShowsBothLODsWithSharesOfTheFade)
{
    LODGroupManager manager(kMemRenderer);
    LODGroup& group = MakeGroup({ 0.6f, 0.3f, 0.1f }, LODGroup::kFadeModeCrossFade, { 0.5f });
    manager.AddLODGroup(group, Vector3f::zero, 1.0f);
    struct Case { float measure; uint8_t mask; float fade; };
    // The band runs from 1.25 to 1.667. The fade is the finer LOD's share and falls from 1 at the
    // start of the band to 0 at the switch distance, where LOD 1 remains alone.
    const Case cases[] = {
        { 1.0f, 0b001, 0.0f },    // before the band
        { 1.5f, 0b011, 0.4f },    // (1.667 - 1.5) / 0.4167
        { 1.66f, 0b011, 0.016f },
        { 2.0f, 0b010, 0.0f },    // past LOD 0
    };
    for (const Case& c : cases)
    {
        // A time step of 0 and an empty history suffice here, since a distance band depends on the
        // measure alone.
        const Result r = Step(manager, Orthographic(c.measure), 0.0f, { 0, 0 });
        EXPECT_EQ(r.mask, c.mask) << c.measure;
        EXPECT_NEAR(r.fade, c.fade, 1e-3f) << c.measure;
    }
    const Result r = Step(manager, Orthographic(1.5f), 0.0f, { 0, 0 });
    const uint8_t masks[] = { 0, r.mask };
    const float fades[] = { 0.0f, r.fade };
    EXPECT_NEAR(LODGroupManager::CalculateLODFade(1, 0b001, masks, fades), 0.4f, 1e-4f) << "the finer LOD's share";
    EXPECT_NEAR(LODGroupManager::CalculateLODFade(1, 0b010, masks, fades), 0.6f, 1e-4f) << "the coarser LOD's share";
}

TEST_F(LODGroupManagerTest, APercentageBlendCarriesItsProgressAsANegativeFade)
{
    LODGroupManager manager(kMemRenderer);
    manager.AddLODGroup(MakeGroup({ 0.6f, 0.3f, 0.1f }, LODGroup::kFadeModeSpeedTree), Vector3f::zero, 1.0f);
    struct Case { float measure; uint8_t mask; float fade; };
    // A blend keeps a single mask bit, unlike a cross-fade, and its fade rises from 0 to 1 across
    // the LOD's own range. For LOD 0 that is 1 to 1.667, so 1.25 gives 0.25 / 0.667 = 0.375.
    const Case cases[] = {
        { 1.25f, 0b001, (1.25f - 1.0f) / (1.0f / 0.6f - 1.0f) },  // LOD 0 blends from the world size
        { 2.5f, 0b010, 0.5f },                                     // halfway from 1.667 to 3.333
    };
    for (const Case& c : cases)
    {
        const Result r = Step(manager, Orthographic(c.measure), 0.0f, { 0, 0 });
        EXPECT_EQ(r.mask, c.mask) << c.measure;
        EXPECT_NEAR(r.fade, c.fade, 1e-5f) << c.measure;
        const uint8_t masks[] = { 0, r.mask };
        const float fades[] = { 0.0f, r.fade };
        // With one bit in the camera mask the renderer value is the negated fade, so 0.375 comes
        // out as -0.375 and cannot be mistaken for a cross-fade share.
        EXPECT_NEAR(LODGroupManager::CalculateLODFade(1, r.mask, masks, fades), -c.fade, 1e-5f) << c.measure;
    }
}

TEST_F(LODGroupManagerTest, AnimatedCrossFadesPlayOverFramesInBothDirections)
{
    LODGroupManager manager(kMemRenderer);
    manager.AddLODGroup(MakeGroup({ 0.6f, 0.3f }, LODGroup::kFadeModeCrossFade, {}, true), Vector3f::zero, 1.0f);
    // Duration 0.5: a delta time of 0.1 steps by 0.2, one of 0.125 by 0.25.
    const CullingParameters inLOD0 = Orthographic(1.0f), inLOD1 = Orthographic(2.0f), culled = Orthographic(4.0f);

    struct Frame { uint8_t mask; float fade; };
    struct Case { const char* what; CullingParameters p; float dt; Result start; std::vector<Frame> frames; };
    // The fade is the finer LOD's share, so it climbs from 0 when the finer LOD comes in and drops
    // from 1 when it goes out. The first frame only sets both bits; steps begin with the second.
    // Past the last LOD, bit 2 stands for the culled state of this two-LOD group. It stays set
    // afterwards, which lets the return fade in, whereas a mask of 0 means no history and shows
    // the LOD at once.
    const Case cases[] = {
        { "from LOD 1 towards LOD 0", inLOD0, 0.1f, { 0b10, 0 },
          { { 0b11, 0.0f }, { 0b11, 0.2f }, { 0b11, 0.4f }, { 0b11, 0.6f }, { 0b11, 0.8f }, { 0b01, 0.0f }, { 0b01, 0.0f } } },
        { "from LOD 0 towards LOD 1 (entered from the finer)", inLOD1, 0.125f, { 0b01, 0 },
          { { 0b11, 1.0f }, { 0b11, 0.75f }, { 0b11, 0.5f }, { 0b11, 0.25f }, { 0b10, 0.0f } } },
        { "out past the last LOD", culled, 0.125f, { 0b10, 0 },
          { { 0b110, 1.0f }, { 0b110, 0.75f }, { 0b110, 0.5f }, { 0b110, 0.25f }, { 0b100, 0.0f }, { 0b100, 0.0f } } },
        { "back in from culled", inLOD1, 0.125f, { 0b100, 0 }, { { 0b110, 0.0f }, { 0b110, 0.25f } } },
        { "a new camera inside LOD 0 shows it at once", inLOD0, 0.1f, { 0, 0 }, { { 0b01, 0.0f } } },
    };
    for (const Case& c : cases)
    {
        Result r = c.start;
        for (size_t i = 0; i < c.frames.size(); ++i)
        {
            // Each result feeds the next frame, as a camera's stored arrays would, so one wrong
            // frame also shows up in those after it.
            r = Step(manager, c.p, c.dt, r);
            EXPECT_EQ(r.mask, c.frames[i].mask) << c.what << ", frame " << i;
            EXPECT_NEAR(r.fade, c.frames[i].fade, 1e-5f) << c.what << ", frame " << i;
        }
    }
    EXPECT_EQ(Step(manager, inLOD0, 0.0f, { 0b10, 0 }).mask, 0b01) << "no time step: no animation";
}

TEST_F(LODGroupManagerTest, AnimationIsRefusedForEightLODs)
{
    LODGroupManager manager(kMemRenderer);
    // The capture must exist before the group is made and added, or the message would be missed.
    LogCapture log;
    LODGroup& group = MakeGroup({ 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f }, LODGroup::kFadeModeCrossFade, {}, true);
    const LODGroupManager::LODSelectionData& entry = manager.GetSelectionData(manager.AddLODGroup(group, Vector3f::zero, 1.0f));
    EXPECT_NE(log.Text().find("Animated Cross-fading is disabled for LODGroups with 8 LODs."), std::string::npos) << log.Text();
    // An animated group marks its culled state with the bit after its last LOD. For eight LODs
    // that would be bit 8, which a byte mask cannot hold. The widths are empty, so no distance
    // band takes the animation's place and every code is 0.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(entry.fadeData[i], 0u) << i;
}

TEST_F(LODGroupManagerTest, RendererFadesAreSharesMovedOffTheirEnds)
{
    struct Case { uint8_t cameraMask; float fade; uint32_t rendererMask; float expected; };
    // A result of 0 means no fade, so a real share of 0 becomes 0.0001, and its counterpart of 1
    // becomes 0.9999. The coarser LOD gets one minus the fade: 0.25 gives 0.75. Shares need
    // exactly two camera bits and a renderer in just one of those LODs; three bits or none give 0.
    // With one bit, only a positive fade counts as blend progress.
    const Case cases[] = {
        { 0b011, 0.5f, 0b001, 0.4999f },
        { 0b011, 0.5f, 0b010, 0.4999f },
        { 0b011, 0.0f, 0b001, 0.0001f },
        { 0b011, 0.0f, 0b010, 0.9999f },
        { 0b011, 0.51f, 0b001, 0.51f },
        { 0b011, 0.6f, 0b001, 0.6f },
        { 0b110, 0.25f, 0b100, 0.75f },
        { 0b011, 0.5f, 0b011, 0.0f },   // in both LODs: no fade
        { 0b001, 0.3f, 0b001, -0.3f },  // one LOD: the blend progress
        { 0b001, -0.2f, 0b001, 0.0f },
        { 0b111, 0.5f, 0b001, 0.0f },
        { 0b000, 0.5f, 0b001, 0.0f },
        { 0b011, 0.5f, 0, 0.0f },       // not under LOD control
    };
    for (const Case& c : cases)
    {
        const uint8_t masks[] = { 0, c.cameraMask };
        const float fades[] = { 0.0f, c.fade };
        EXPECT_FLOAT_EQ(LODGroupManager::CalculateLODFade(1, c.rendererMask, masks, fades), c.expected)
            << int(c.cameraMask) << " " << c.fade << " " << c.rendererMask;
    }
}

TEST_F(LODGroupManagerTest, ACameraCulledTwiceWithinAMillisecondReusesItsResults)
{
    LODGroupManager manager(kMemRenderer);
    manager.AddLODGroup(MakeGroup({ 0.6f, 0.3f, 0.1f }), Vector3f::zero, 1.0f);
    LODDataArray first = manager.CalculateLODDataArray(Perspective(0.0f), FakeLODCamera(0), 0.0f);
    // The count includes the placeholder, so one group makes two entries.
    ASSERT_EQ(first.count, 2u);
    EXPECT_EQ(first.activeLODMask[1], 0b001);
    s_LODManagerNow += 0.0005;
    LODDataArray again = manager.CalculateLODDataArray(Perspective(2.0f), FakeLODCamera(0), 0.0f);
    EXPECT_EQ(again.activeLODMask, first.activeLODMask) << "the same arrays";
    EXPECT_EQ(again.activeLODMask[1], 0b001) << "within 1 ms nothing is computed";
    // The clock is now 1.5 ms past the only computation, so the camera's new distance of 2 finally
    // takes effect.
    s_LODManagerNow += 0.001;
    again = manager.CalculateLODDataArray(Perspective(2.0f), FakeLODCamera(0), 0.0f);
    EXPECT_EQ(again.activeLODMask[1], 0b010);
    // Camera 1 is computed although the clock has not moved, because its own last update is still
    // 0.
    LODDataArray other = manager.CalculateLODDataArray(Perspective(0.0f), FakeLODCamera(1), 0.0f);
    EXPECT_EQ(other.activeLODMask[1], 0b001) << "each camera has its own";
    EXPECT_EQ(manager.GetCameraCount(), 2u);
}

TEST_F(LODGroupManagerTest, CamerasUnusedForTheDurationAreDropped)
{
    LODGroupManager manager(kMemRenderer);
    manager.CalculateLODDataArray(Perspective(0.0f), FakeLODCamera(0), 0.0f);
    s_LODManagerNow += 0.4;
    manager.CalculateLODDataArray(Perspective(0.0f), FakeLODCamera(1), 0.0f);
    // At 10.4 s camera 0 has been idle for 0.4 s, less than the default duration of 0.5 s, so both
    // stay. At 10.6 s its idle time is 0.6 s, while camera 1 has only reached 0.2 s.
    manager.GarbageCollectCameraLODData();
    EXPECT_EQ(manager.GetCameraCount(), 2u);
    s_LODManagerNow += 0.2;
    manager.GarbageCollectCameraLODData();
    EXPECT_EQ(manager.GetCameraCount(), 1u) << "camera 0 was last used 0.6 s ago";
    manager.DestroyCameraLODData(FakeLODCamera(1));
    EXPECT_EQ(manager.GetCameraCount(), 0u);
}

TEST_F(LODGroupManagerTest, RemovalMovesTheLastEntryAndTellsItsGroup)
{
    LODGroupManager manager(kMemRenderer);
    LODGroup& a = MakeGroup({ 0.5f });
    LODGroup& b = MakeGroup({ 0.5f });
    LODGroup& c = MakeGroup({ 0.5f });
    manager.AddLODGroup(a, Vector3f(0, 0, 0), 1.0f);
    manager.AddLODGroup(b, Vector3f(0, 0, 100), 1.0f);
    manager.AddLODGroup(c, Vector3f(0, 0, 0), 1.0f);
    // Index 3 is c, the last entry. The forced mask marks it, so the checks after the removal can
    // tell whether the whole entry travelled.
    manager.SetForceLODMask(3, 0b1);
    // Camera data exists before the removal and is moved with the entry.
    LODDataArray data = manager.CalculateLODDataArray(Perspective(0.0f), FakeLODCamera(0), 0.0f);
    ASSERT_EQ(data.count, 4u);
    // A height of 0.5 culls at distance 2, and b at 100 units measures about 115.
    EXPECT_EQ(data.activeLODMask[2], 0) << "b is far away";

    manager.RemoveLODGroup(1);
    // What remains is the placeholder, c in the hole at 1 and b untouched at 2.
    ASSERT_EQ(manager.GetLODGroupCount(), 3u);
    EXPECT_EQ(manager.GetSelectionData(1).group, &c);
    EXPECT_EQ(manager.GetSelectionData(1).forceMask, 0b1u);
    // The group keeps its own index, so without this update its later calls would reach the wrong
    // entry.
    EXPECT_EQ(c.GetLODGroupManagerIndex(), 1);
    EXPECT_EQ(manager.GetSelectionData(2).group, &b);
    // No time has passed, so the 1 ms rule keeps the arrays from being computed again; the count
    // of 3 shows that the removal shrank them itself.
    data = manager.CalculateLODDataArray(Perspective(0.0f), FakeLODCamera(0), 0.0f);
    EXPECT_EQ(data.count, 3u);
    EXPECT_EQ(data.activeLODMask[1], 0b1);

    manager.ClearAllForceLODMask();
    EXPECT_EQ(manager.GetSelectionData(1).forceMask, 0u);
}

TEST_F(LODGroupManagerTest, TheCrossFadeDurationMustBePositive)
{
    LODGroupManager manager(kMemRenderer);
    EXPECT_EQ(manager.GetCrossFadeAnimationDuration(), 0.5f);
    EXPECT_EQ(manager.GetLODBias(), 1.0f);
    EXPECT_EQ(manager.GetMaximumLOD(), 0);
    // NaN is listed because it compares false with everything: a check for seconds <= 0 alone
    // would accept it.
    const float refused[] = { 0.0f, -1.0f, NAN };
    for (float value : refused)
    {
        // A new capture for each value keeps an earlier message from satisfying a later check.
        LogCapture log;
        EXPECT_FALSE(manager.SetCrossFadeAnimationDuration(value));
        EXPECT_NE(log.Text().find("Duration must be positive."), std::string::npos) << value;
        EXPECT_EQ(manager.GetCrossFadeAnimationDuration(), 0.5f);
    }
    EXPECT_TRUE(manager.SetCrossFadeAnimationDuration(2.0f));
    EXPECT_EQ(manager.GetCrossFadeAnimationDuration(), 2.0f);
}

TEST_F(LODGroupManagerTest, TheGlobalManagerExistsFromStartUpAtSlotZero)
{
    ASSERT_NE(GetLODGroupManagerPtr(), nullptr);
    EXPECT_EQ(GetLODGroupManager().GetManagerID(), 0u);
    LODGroupManager other(kMemRenderer);
    EXPECT_NE(other.GetManagerID(), 0u);
    dynamic_array<LODGroupManager*> managers(kMemTempAlloc);
    LODGroupManager::CollectAllLODGroupManagers(nullptr, managers, false);
    // The array is sized to the manager-ID table; this must hold before the manager's ID is used
    // as an index below.
    ASSERT_GT(managers.size(), other.GetManagerID());
    EXPECT_EQ(managers[0], GetLODGroupManagerPtr());
    EXPECT_EQ(managers[other.GetManagerID()], nullptr) << "other managers join through the terrain only";
}
