// GPU timing on the recording null device and on scripted queries: the
// frame's samples (first, per call, last), the read-back rules for results
// not ready, invalid and waited for, the frame time with its first entry
// zeroed, and the pool that hands out the query released last.
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxTimerQuery.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Profiler/GPUProfiler.h"
#include "Runtime/Profiler/KorviProfiler.h"

namespace
{
    // Samples keep this marker's address, which the first test compares with, so it has to outlive
    // the frames the profiler holds until Cleanup.
    const ProfilerInformation kDraw("Test.Draw", kGroupRendering);

    // A query whose results are given by the test.
    class ScriptedQuery : public GfxTimerQuery
    {
    public:
        void Measure() override { measured++; }
        uint64_t GetElapsed(unsigned int flags) override
        {
            // Remembers how the caller asked, so that a test can tell a waiting read from one that
            // does not wait.
            lastFlags = flags;
            return elapsed;
        }
        // Nanoseconds. The tests use ~0ull for a result not ready and ~0ull - 1 for an invalid
        // one.
        uint64_t elapsed = 0;
        unsigned lastFlags = 0;
        int measured = 0;
    };

    class GPUProfilerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Device = static_cast<GfxDeviceNull*>(CreateNullGfxDevice(kGfxRendererNull, 0));
            // Null when no device was current; TearDown puts back whichever it was.
            m_Previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            SetGfxDevice(m_Device);
            // Set for each test, because one of them turns it off to check the path without timer
            // queries.
            m_Caps->hasTimerQuery = true;
            KorviProfiler::SetHooks(ProfilerHooks());
            GPUProfiler::InstallProfilerHooks();
            KorviProfiler::Initialize();
            // Each test starts with an empty pool, so AllocTimerQuery cannot hand out a query left
            // by an earlier one.
            ProfilerFrameData::FreeAllTimerQueries();
        }
        void TearDown() override
        {
            // The profiler goes while its GPU hooks and the null device are still in place; the
            // device is deleted last, once it is no longer the current one.
            KorviProfiler::Cleanup();
            KorviProfiler::SetHooks(ProfilerHooks());
            SetGfxDevice(m_Previous);
            delete_internal(m_Device, kMemGfxDevice);
        }
        GfxDeviceNull* m_Device = nullptr;
        GfxDevice* m_Previous = nullptr;
        ScopedGraphicsCaps m_Caps;
    };
}

TEST_F(GPUProfilerTest, AFrameWithGPUTimingHasAFirstAPerCallAndALastSample)
{
    KorviProfiler* profiler = KorviProfiler::Get();
    // The next StartNewFrame takes this mode, so it must be requested before the frame begins.
    profiler->SetRequestedMode(static_cast<ProfilerMode>(kModeEnabled | kModePlaying | kModeGPU));
    ASSERT_TRUE(KorviProfiler::StartNewFrame(kModePlaying));
    EXPECT_TRUE(GPUProfiler::IsCollectingSamples());
    profiler_begin_object(&kDraw, nullptr);
    // Placed between begin and end, so that the draw is the innermost open sample and the query is
    // tied to it.
    gpu_time_sample();
    profiler_end();
    KorviProfiler::RecordPreviousFrame(kModePlaying);
    EXPECT_FALSE(GPUProfiler::IsCollectingSamples());
    // The closed frame is still held and not yet finalised: its queries are attached and their
    // times still read -1.
    const ProfilerFrameData* frame = profiler->GetRecentFrame();
    ASSERT_NE(frame, nullptr);
    const std::vector<ProfilerData::GPUTime>& gpu = frame->threads[0].gpuTimes;
    // One query from the frame's begin, one from the call above and one from the frame's end. An
    // ASSERT, as the entries are indexed below.
    ASSERT_EQ(gpu.size(), 3u);
    // The first belongs to "GPUProfiler.BeginQueries" (sample 1), the next to the draw (2).
    const ProfilerFrameData::ThreadData& main = frame->threads[0];
    EXPECT_STREQ(main.samples[gpu[0].relatedSampleIndex].information->name, "GPUProfiler.BeginQueries");
    EXPECT_EQ(main.samples[gpu[1].relatedSampleIndex].information, &kDraw);
    for (const ProfilerData::GPUTime& entry : gpu)
    {
        EXPECT_NE(entry.timerQuery, nullptr);
        EXPECT_EQ(entry.gpuTimeInMicroSec, -1);
    }
    // Without the GPU bit, no query is taken.
    profiler->SetRequestedMode(static_cast<ProfilerMode>(kModeEnabled | kModePlaying));
    ASSERT_TRUE(KorviProfiler::StartNewFrame(kModePlaying));
    EXPECT_FALSE(GPUProfiler::IsCollectingSamples());
    KorviProfiler::RecordPreviousFrame(kModePlaying);
}

TEST_F(GPUProfilerTest, ReadBackKeepsAQueryNotReadyUntilItIsWaitedForAndDropsSpecialValues)
{
    ScriptedQuery pending, invalid, ready;
    pending.elapsed = ~0ull;
    invalid.elapsed = ~0ull - 1;
    // Whole microseconds are kept, rounded down: 7500 ns becomes 7.
    ready.elapsed = 7500;
    std::vector<ProfilerData::GPUTime> gpu = {{0, &pending, -1, 1}, {0, &invalid, -1, 2}, {0, &ready, -1, 3}};
    ASSERT_TRUE(GPUProfiler::CollectGPUTime(gpu, false));
    EXPECT_EQ(gpu[0].gpuTimeInMicroSec, -1);
    EXPECT_EQ(gpu[0].timerQuery, &pending) << "not ready: kept for a later read";
    EXPECT_EQ(gpu[1].gpuTimeInMicroSec, -1);
    EXPECT_EQ(gpu[1].timerQuery, nullptr) << "invalid: released";
    EXPECT_EQ(gpu[2].gpuTimeInMicroSec, 7);
    EXPECT_EQ(gpu[2].timerQuery, nullptr);
    // Saved now, since the waiting read overwrites lastFlags.
    const unsigned noWait = pending.lastFlags;
    // Only the pending entry still has a query; the other two keep the results of the first read.
    ASSERT_TRUE(GPUProfiler::CollectGPUTime(gpu, true));
    EXPECT_EQ(gpu[0].timerQuery, nullptr) << "waited for: released even when still unknown";
    EXPECT_EQ(gpu[0].gpuTimeInMicroSec, -1);
    EXPECT_NE(pending.lastFlags, noWait);
    EXPECT_NE(pending.lastFlags & GfxTimerQuery::kWaitForResult, 0u);
    EXPECT_EQ(noWait & GfxTimerQuery::kWaitForResult, 0u);
    // The pool now holds the three, the last released first out.
    EXPECT_EQ(ProfilerFrameData::AllocTimerQuery(), &pending);
    // The pool still points at this test's local queries; they must be out of it before they go
    // out of scope.
    ProfilerFrameData::UnusedQueries().clear();
}

TEST_F(GPUProfilerTest, TheFramesGPUTimeCountsItsFirstEntryAsZeroAndUnknownTimesAsNothing)
{
    // Input in nanoseconds, total in microseconds: 9000, 2000, 3000 gives 0 + 2 + 3 = 5.
    struct Case { std::vector<uint64_t> ns; int total; };
    // An entry whose time never became known keeps its -1 but adds nothing:
    // a frame of such entries is not a negative time.
    const Case cases[] = {{{9000}, 0}, {{9000, 2000, 3000}, 5}, {{9000, ~0ull - 1, 4000}, 4},
                          {{9000, ~0ull - 1, ~0ull, ~0ull - 1}, 0}};
    for (const Case& c : cases)
    {
        // Sized once up front, because the entries below point into this vector and growth would
        // move the queries.
        std::vector<ScriptedQuery> queries(c.ns.size());
        std::vector<ProfilerData::GPUTime> gpu;
        for (size_t i = 0; i < c.ns.size(); ++i)
        {
            queries[i].elapsed = c.ns[i];
            gpu.push_back({0, &queries[i], -1, 0});
        }
        EXPECT_EQ(GPUProfiler::ComputeGPUTime(gpu), c.total) << c.ns.size();
        // With a single entry the last is also the first, whose 9000 ns count as 0 and not 9.
        if (c.ns.size() > 1)
        {
            // The comparison covers both special values, which sit at the very top of the range.
            EXPECT_EQ(gpu.back().gpuTimeInMicroSec, c.ns.back() >= ~0ull - 1 ? -1 : static_cast<int>(c.ns.back() / 1000));
        }
        ProfilerFrameData::UnusedQueries().clear();
    }
    // Without timer queries nothing is read.
    m_Caps->hasTimerQuery = false;
    ScriptedQuery query;
    std::vector<ProfilerData::GPUTime> gpu = {{0, &query, -1, 0}};
    // Even a waiting read returns false here, and the frame's time is then 0.
    EXPECT_FALSE(GPUProfiler::CollectGPUTime(gpu, true));
    EXPECT_EQ(GPUProfiler::ComputeGPUTime(gpu), 0);
}

TEST_F(GPUProfilerTest, ThePoolGivesTheLastReleasedQueryFirstAndMakesNewOnesWhenEmpty)
{
    GfxTimerQuery* a = ProfilerFrameData::AllocTimerQuery();
    GfxTimerQuery* b = ProfilerFrameData::AllocTimerQuery();
    ASSERT_NE(a, nullptr);
    // While the first query is in use, the pool must not give it out again.
    ASSERT_NE(a, b);
    ProfilerFrameData::ReleaseTimerQuery(a);
    ProfilerFrameData::ReleaseTimerQuery(b);
    EXPECT_EQ(ProfilerFrameData::AllocTimerQuery(), b);
    EXPECT_EQ(ProfilerFrameData::AllocTimerQuery(), a);
    // Both go back before the pool is freed, because only released queries are in it.
    ProfilerFrameData::ReleaseTimerQuery(a);
    ProfilerFrameData::ReleaseTimerQuery(b);
    ProfilerFrameData::FreeAllTimerQueries();
    EXPECT_TRUE(ProfilerFrameData::UnusedQueries().empty());
}
