// Trail renderers driven frame by frame through the renderer update pass
// with a clock of the test's own: expiry by age, recording past the minimum
// distance, the ring growing in age order, bounds that never shrink, the
// delayed self-destruction, and the ribbon a camera schedules (the object's
// position first, then newest to oldest) on the null device.
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/TrailRenderer/TrailRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"

namespace
{
    double s_TrailNow = 0.0;
    // The Clock type is a plain function pointer that can carry no state, so the test time sits in
    // a variable outside the fixture and SetUp puts it back to zero.
    double TrailTestClock() { return s_TrailNow; }

    class TrailRendererTest : public RendererTestBase
    {
    protected:
        void SetUp() override
        {
            RendererTestBase::SetUp();
            s_TrailNow = 0.0;
            TrailRenderer::SetClockForTests(&TrailTestClock);
        }
        void TearDown() override
        {
            // The list holds raw pointers, so a test must leave its trails alive until here. The
            // objects go before the base fixture is torn down. The clock is static in
            // TrailRenderer and would leak into later tests if it were not reset below.
            for (TrailRenderer* trail : m_Trails)
                DestroyObjectHighLevel(trail->GetGameObjectPtr());
            m_Trails.clear();
            TrailRenderer::SetClockForTests(nullptr);
            RendererTestBase::TearDown();
        }
        void RegisterMessageHandlers() override { TrailRenderer::InitializeClass(); }

        TrailRenderer& MakeTrail(const Vector3f& position)
        {
            GameObject& gameObject = CreateGameObject("Trail", "Transform", "TrailRenderer", nullptr);
            gameObject.GetComponentTransform().SetPosition(position);
            TrailRenderer& trail = *gameObject.QueryComponent<TrailRenderer>();
            m_Trails.push_back(&trail);
            return trail;
        }
        // One frame at time t with the object at position.
        void Frame(TrailRenderer& trail, double t, const Vector3f& position)
        {
            // Time and position are both set before the update pass, since that pass stamps the
            // points and compares distances. Calling Frame with an unchanged position lets time
            // pass without giving the trail a reason to record.
            s_TrailNow = t;
            trail.GetGameObject().GetComponentTransform().SetPosition(position);
            Renderer::UpdateAllRenderersInternal(true);
        }
        static std::vector<double> Times(const TrailRenderer& trail)
        {
            // GetPoint counts from the oldest point, so the times come out ascending wherever the
            // ring happens to start in its array.
            std::vector<double> out;
            for (int i = 0; i < trail.GetPointCount(); ++i)
                out.push_back(trail.GetPoint(i).time);
            return out;
        }
        std::vector<TrailRenderer*> m_Trails;
    };
}

TEST_F(TrailRendererTest, AStationaryTrailRecordsOnePointAfterReset)
{
    // The two defaults checked here, a lifetime of 5 seconds and a distance of 0.1, are what the
    // later tests count on when they do not set their own. The first update records a point
    // although nothing has moved yet; the three after it add none.
    TrailRenderer& trail = MakeTrail(Vector3f(1, 2, 3));
    EXPECT_EQ(trail.GetTime(), 5.0f);
    EXPECT_EQ(trail.GetMinVertexDistance(), 0.1f);
    s_TrailNow = 1.0;
    Renderer::UpdateAllRenderersInternal(true);
    ASSERT_EQ(trail.GetPointCount(), 1);
    EXPECT_EQ(trail.GetPoint(0).position, Vector3f(1, 2, 3));
    for (double t : { 1.5, 2.0, 2.5 })
    {
        s_TrailNow = t;
        Renderer::UpdateAllRenderersInternal(true);
    }
    EXPECT_EQ(trail.GetPointCount(), 1) << "no movement, no points";
}

TEST_F(TrailRendererTest, PointsLiveForTheTrailTimeAndNoLonger)
{
    TrailRenderer& trail = MakeTrail(Vector3f::zero);
    Frame(trail, 1.0, Vector3f::zero);
    struct Case { double t; int count; };
    // The point is stamped 1.0 and lives 5 seconds. Its age is 4 at the first case, exactly 5 at
    // the second, where it still stays, and 5.0001 at the third, where it goes. The stationary
    // trail does not replace it, so an empty ring alone does not cause a recording.
    const Case cases[] = { { 5.0, 1 }, { 6.0, 1 }, { 6.0001, 0 } };
    for (const Case& c : cases)
    {
        s_TrailNow = c.t;
        Renderer::UpdateAllRenderersInternal(true);
        EXPECT_EQ(trail.GetPointCount(), c.count) << "at t = " << c.t;
    }
    // Far past start-up the times still compare exactly.
    const double days = 3.0 * 86400.0;
    // The clock reads 259200.25 here. A float of that size moves in steps of 1/64 second and could
    // not show the half millisecond that separates the last two frames; a double can. The ages
    // checked are exactly 5 and then 5.0005.
    Frame(trail, days + 0.25, Vector3f(1, 0, 0));
    Frame(trail, days + 5.25, Vector3f(1, 0, 0));
    EXPECT_EQ(trail.GetPointCount(), 1);
    Frame(trail, days + 5.2505, Vector3f(1, 0, 0));
    EXPECT_EQ(trail.GetPointCount(), 0) << "half a millisecond past the time after three days";
}

TEST_F(TrailRendererTest, APointIsRecordedOnlyBeyondTheMinimumDistance)
{
    TrailRenderer& trail = MakeTrail(Vector3f::zero);
    Frame(trail, 0.0, Vector3f::zero);
    struct Case { float x; int count; };
    // The distance counts from the newest point and must be exceeded, so 0.09 and 0.1 add nothing.
    // 0.11 becomes the new reference: 0.2 is just 0.09 from it, while 0.2101 is 0.1001 away and is
    // recorded. The time stays at 0.1 so that expiry plays no part.
    const Case cases[] = { { 0.09f, 1 }, { 0.1f, 1 }, { 0.11f, 2 }, { 0.2f, 2 }, { 0.2101f, 3 } };
    for (const Case& c : cases)
    {
        Frame(trail, 0.1, Vector3f(c.x, 0, 0));
        EXPECT_EQ(trail.GetPointCount(), c.count) << "at x = " << c.x;
    }
}

TEST_F(TrailRendererTest, AFullRingGrowsWithItsPointsInAgeOrder)
{
    TrailRenderer& trail = MakeTrail(Vector3f::zero);
    for (int i = 0; i < 4; ++i)
        Frame(trail, double(i), Vector3f(float(i), 0, 0));
    ASSERT_EQ(trail.GetRingSize(), 4u);
    // The oldest expires and its slot takes the next point: full, wrapped.
    Frame(trail, 5.5, Vector3f(10, 0, 0));
    // At 5.5 the point of time 0 is 5.5 seconds old and goes, while the one of time 1 is 4.5 old
    // and stays. Expiry has to come before recording, or the ring would have grown to hold the new
    // point.
    EXPECT_EQ(Times(trail), (std::vector<double>{ 1, 2, 3, 5.5 }));
    EXPECT_EQ(trail.GetRingSize(), 4u);
    Frame(trail, 5.6, Vector3f(11, 0, 0));
    // At 5.6 nothing expires and all four slots are taken, so the ring grows by one. The newest
    // point sat in front of the oldest in the array by then, so growing has to keep the age order
    // and not merely append a slot.
    EXPECT_EQ(trail.GetRingSize(), 5u);
    EXPECT_EQ(Times(trail), (std::vector<double>{ 1, 2, 3, 5.5, 5.6 }));
    EXPECT_EQ(trail.GetPoint(0).position, Vector3f(1, 0, 0));
    EXPECT_EQ(trail.GetPoint(4).position, Vector3f(11, 0, 0));
}

TEST_F(TrailRendererTest, TheBoundsKeepEveryPositionAndTheOrigin)
{
    TrailRenderer& trail = MakeTrail(Vector3f(5, 5, 5));
    trail.SetStartWidth(2.0f);
    trail.SetEndWidth(1.0f);
    // Half the larger width is 1, so the point at x = 8 reaches 9 and the other axes reach 6. The
    // lower corner stays at the origin because the bounds start as a zero box and grow from there:
    // 5 - 1 = 4 does not lower it. By time 20 both points have expired, yet the box is unchanged.
    Frame(trail, 0.0, Vector3f(5, 5, 5));
    Frame(trail, 1.0, Vector3f(8, 5, 5));
    Frame(trail, 20.0, Vector3f(8, 5, 5));
    EXPECT_EQ(trail.GetPointCount(), 0);
    const MinMaxAABB& bounds = trail.GetTrailBounds();
    EXPECT_EQ(bounds.GetMin(), Vector3f(0, 0, 0)) << "the origin stays";
    EXPECT_EQ(bounds.GetMax(), Vector3f(9, 6, 6)) << "half the larger width around the furthest point";
    const TransformInfo& info = trail.GetTransformInfo();
    EXPECT_EQ(info.worldAABB.GetCenter(), Vector3f(4.5f, 3, 3));
}

TEST_F(TrailRendererTest, AnAutodestructingTrailGoesOnlyAfterItShowedATrail)
{
    // The delayed calls are stamped with the time manager's clock.
    TimeManager* time = static_cast<TimeManager*>(Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    DelayedCallManager* calls = static_cast<DelayedCallManager*>(
        Object::Produce(DelayedCallManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    ManagerSlotScope timeSlot(ManagerContext::kTimeManager, time);
    ManagerSlotScope slot(ManagerContext::kDelayedCallManager, calls);
    // The playing flag is global, so its old value is kept and put back at the end for the tests
    // that follow.
    const bool playing = IsWorldPlaying();
    SetIsWorldPlaying(true);
    TrailRenderer& trail = MakeTrail(Vector3f::zero);
    trail.SetAutodestruct(true);
    // The point of time 0 is gone by time 10, so the trail is empty without having held two
    // points, and that must not queue a destruction. The moves at 11 and 12 give two live points,
    // which arms it; by 30 both have expired and the call is queued.
    Frame(trail, 0.0, Vector3f::zero);
    Frame(trail, 10.0, Vector3f::zero);
    EXPECT_EQ(trail.GetPointCount(), 0);
    EXPECT_EQ(calls->GetQueuedCallCount(), 0u) << "never shown two points";
    Frame(trail, 11.0, Vector3f(1, 0, 0));
    Frame(trail, 12.0, Vector3f(2, 0, 0));
    EXPECT_TRUE(trail.HasShownTrail());
    EXPECT_EQ(calls->GetQueuedCallCount(), 0u);
    Frame(trail, 30.0, Vector3f(2, 0, 0));
    EXPECT_EQ(calls->GetQueuedCallCount(), 1u) << "faded away: the object's destruction is queued";
    // The queued destruction is cancelled before it can run, because TearDown destroys the same
    // object through m_Trails.
    calls->CancelAllCallDelayed(PPtr<Object>(trail.GetGameObjectPtr()));
    SetIsWorldPlaying(playing);
    DestroySingleObject(calls);
    DestroySingleObject(time);
}

TEST_F(TrailRendererTest, TheRibbonRunsFromTheObjectThroughTheNewestToTheOldestPoint)
{
    class Recording : public GfxDeviceNull
    {
    public:
        void ScheduleDynamicVBOGeometryJobsInternal(void (*job)(GeometryJobData*), GeometryJobInstruction* instructions, unsigned int count,
            GfxPrimitiveType topology, DynamicVBOChunkHandle* chunk) override
        {
            // The base call runs first, since the chunk, its record and the vertices are read from
            // what it leaves behind. The vertices are copied out, so the test does not depend on
            // the buffer after the cull.
            GfxDeviceNull::ScheduleDynamicVBOGeometryJobsInternal(job, instructions, count, topology, chunk);
            ++schedules;
            if (chunk->IsValid())
            {
                const DynamicVBO& vbo = GetDynamicVBO();
                const LineVertex* first = reinterpret_cast<const LineVertex*>(vbo.GetVertexData());
                vertices.assign(first, first + vbo.GetChunkRecords().back().maxVertices);
            }
        }
        int schedules = 0;
        std::vector<LineVertex> vertices;
    } device;
    SetGfxDevice(&device);
    Camera& camera = MakeCamera();
    TrailRenderer& trail = MakeTrail(Vector3f(0, 0, 10));
    Frame(trail, 0.0, Vector3f(0, 0, 10));
    Frame(trail, 0.5, Vector3f(1, 0, 10));
    Frame(trail, 1.0, Vector3f(2, 0, 10));
    // The object moves 0.05 further with no update pass in between, so x = 2.05 is not a recorded
    // point. It must still appear as the start of the ribbon, which shows that the current
    // position is read when the geometry is scheduled.
    trail.GetGameObject().GetComponentTransform().SetPosition(Vector3f(2.05f, 0, 10));
    DynamicVBO::NextFrame();
    CullResults results;
    camera.Cull(results);
    // The recording device is a local of this test, so the fixture's own device goes back in
    // before any check can leave the function.
    SetGfxDevice(&m_Device);
    ASSERT_EQ(device.schedules, 1);
    ASSERT_EQ(device.vertices.size(), 8u) << "2 x (3 points + the object)";
    const float expectedX[] = { 2.05f, 2.0f, 1.0f, 0.0f };
    for (int i = 0; i < 4; ++i)
    {
        // Each position yields two vertices, one on either side of the line, so the mean of
        // vertices 2i and 2i + 1 is the position itself whatever the width or the camera's
        // direction.
        const Vector3f centre = (device.vertices[size_t(2 * i)].position + device.vertices[size_t(2 * i + 1)].position) * 0.5f;
        EXPECT_NEAR(centre.x, expectedX[i], 1e-4f) << "position " << i;
    }
    EXPECT_EQ(device.vertices[0].color.a, 255) << "the first key at the object";
    EXPECT_EQ(device.vertices[7].color.a, 0) << "the last key, transparent, at the oldest point";
}

namespace
{
    class TrailRendererStoredFormTest : public ObjectStoredFormTest
    {
    };
}

TEST_F(TrailRendererStoredFormTest, SettingsAndTheFiveColoursRoundTrip)
{
    TrailRenderer& source = Make<TrailRenderer>();
    source.SetTime(2.5f);
    source.SetStartWidth(0.5f);
    source.SetEndWidth(0.125f);
    source.SetMinVertexDistance(0.25f);
    source.SetAutodestruct(true);
    // Each key and channel gets its own value, key 2 being (2, 12, 22, 32), so swapped keys or
    // channels would show up. The floats above are sums of powers of two and compare exactly.
    for (int i = 0; i < 5; ++i)
        source.GetColors()[i] = ColorRGBA32(uint8_t(i), uint8_t(10 + i), uint8_t(20 + i), uint8_t(30 + i));
    for (bool trees : { false, true })
    {
        TrailRenderer& read = RoundTrip(source, trees);
        EXPECT_EQ(read.GetTime(), 2.5f);
        EXPECT_EQ(read.GetStartWidth(), 0.5f);
        EXPECT_EQ(read.GetEndWidth(), 0.125f);
        EXPECT_EQ(read.GetMinVertexDistance(), 0.25f);
        EXPECT_TRUE(read.GetAutodestruct());
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(read.GetColors()[i] == ColorRGBA32(uint8_t(i), uint8_t(10 + i), uint8_t(20 + i), uint8_t(30 + i))) << i;
        EXPECT_EQ(read.GetPointCount(), 0) << "points are not stored";
    }
}

// Writes the trail seeds of fuzz/DetailRenderersFuzzer (class 4 in mode bits
// 1-3): the defaults and a short-lived wide trail, for both readers (run
// with --gtest_also_run_disabled_tests).
TEST_F(TrailRendererStoredFormTest, DISABLED_WriteFuzzSeeds)
{
    TrailRenderer& plain = Make<TrailRenderer>();
    TrailRenderer& brief = Make<TrailRenderer>();
    brief.SetTime(0.75f);
    brief.SetStartWidth(2.0f);
    brief.SetEndWidth(0.0f);
    brief.SetMinVertexDistance(0.0f);
    const dynamic_array<uint8_t> none(kMemTempAlloc);
    // Class 4 shifted into bits 1-3 gives 0x08. The trail-safe seed stores the same bytes as
    // trail-streamed and differs in the mode bit 0x10, which makes 0x18.
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "trail-streamed", 0x08, none, StoredBytesForTests(plain));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "trail-safe", 0x18, none, StoredBytesForTests(plain));
    WriteFuzzSeedForTests("DetailRenderersFuzzer", "trail-brief", 0x08, none, StoredBytesForTests(brief));
}
