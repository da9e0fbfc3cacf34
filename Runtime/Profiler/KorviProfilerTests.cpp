// The profiler on an injected nanosecond clock: markers and their calls with
// the profiler absent, off and on; the frame cycle (held frames, validity,
// limits, the injected samples, the log files); the thread registration and
// its marker graveyard under other threads; the word stream against a frame
// written word by word from the format's tables, both byte orders, and
// refused damaged streams. Hooks record what the profiler asks of the areas
// above it.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/ScriptingProfiler.h"
#include "Testing/LogCapture.h"

namespace
{
    // Runs the profiler through the free profiler_ calls and the KorviProfiler statics, then
    // checks what comes out of it: the held frames, the captured log text and the list of control
    // calls. Time moves only through Advance, so sample times can be compared as exact numbers.
    // The fixture tests mostly enable the profiler, pass a body to Frame and read GetRecentFrame
    // afterwards. The plain TEST cases install neither the clock nor a profiler. The clock and the
    // two logs are process-wide and outlive a test, so they have to be reset before they are
    // relied on.
    std::atomic<uint64_t> s_Now{0};
    uint64_t TestClock() { return s_Now.load(); }
    void Advance(uint64_t ns) { s_Now += ns; }

    // A function static, because the hook that writes here carries no object of its own. SetUp
    // empties it, so the entries a fixture test sees are its own.
    std::vector<std::pair<int, unsigned>>& ControlLog()
    {
        static std::vector<std::pair<int, unsigned>> log;
        return log;
    }
    void RecordControl(int control, unsigned param) { ControlLog().emplace_back(control, param); }
    // Unlike ControlLog, this one is not emptied by SetUp: a test that installs a sendFrame hook
    // has to clear it first, or it sees the frames of an earlier test.
    std::vector<int>& SentFrames()
    {
        static std::vector<int> sent;
        return sent;
    }

    // Samples refer to a marker by address, and the tests compare those addresses. These three
    // live at namespace scope, so they outlast the frames that point at them.
    const ProfilerInformation kOuter("Test.Outer", kGroupScripts);
    const ProfilerInformation kInner("Test.Inner", kGroupPhysics);
    const ProfilerInformation kWarning("Test.Warning [Slow]", kGroupLoading, true);

    class ProfilerTest : public ActiveMemoryManager
    {
    protected:
        // The clock and the hooks go in before Initialize, so the profiler starts on test time.
        // The control log is emptied before it too, which means a control call made during
        // Initialize would also show up in the tests that expect an empty log.
        void SetUp() override
        {
            ActiveMemoryManager::SetUp();
            // Puts the shared clock back to one second, whatever the previous test added to it.
            s_Now = 1000000000ull;
            KorviProfiler::SetClock(&TestClock);
            ProfilerHooks hooks;
            hooks.profileControl = &RecordControl;
            KorviProfiler::SetHooks(hooks);
            ControlLog().clear();
            KorviProfiler::Initialize();
            profiler = KorviProfiler::Get();
            // A fatal failure here makes the test framework skip the test body, so the tests can
            // use the profiler pointer without checking it.
            ASSERT_NE(profiler, nullptr);
        }
        // Cleanup runs while the test clock and hooks are still in place. Only then are they
        // replaced with defaults, so the next test inherits neither.
        void TearDown() override
        {
            KorviProfiler::Cleanup();
            KorviProfiler::SetHooks(ProfilerHooks());
            KorviProfiler::SetClock(nullptr);
        }
        // One frame of the player loop with the body recorded in it.
        template<class Body>
        bool Frame(Body body)
        {
            // The body and the frame end run even when the start is refused. That lets the tests
            // check that markers and the frame end do nothing in a frame that is not recorded; the
            // returned flag tells the two cases apart.
            const bool started = KorviProfiler::StartNewFrame(kModePlaying);
            body();
            KorviProfiler::RecordPreviousFrame(kModePlaying);
            return started;
        }
        // The smallest frame that gets saved: a 100 µs gap and one 200 µs sample. The gap stays
        // below the one millisecond at which an extra "Unaccounted" sample would appear, so the
        // sample indices stay predictable.
        void SimpleFrame()
        {
            Frame([] {
                Advance(100000);
                profiler_begin_object(&kOuter, nullptr);
                Advance(200000);
                profiler_end();
            });
        }
        KorviProfiler* profiler = nullptr;
    };
}

TEST(ProfilerMarkers, WithoutAProfilerEveryCallDoesNothingAndSaysNothing)
{
    LogCapture capture;
    // The test means something only with no profiler present, so one left behind by another test
    // stops it here.
    ASSERT_EQ(KorviProfiler::Get(), nullptr);
    // Balanced or not, with and without an object.
    profiler_end();
    profiler_begin_object(&kOuter, &kOuter);
    profiler_begin_instance_id(&kInner, 7);
    profiler_end();
    profiler_end();
    profiler_end();
    profiler_start_mode(kModePlaying);
    profiler_end_mode(kModePlaying);
    profiler_set_enabled(true);
    profiler_begin_frame_separate_thread(kModePlaying);
    profiler_end_frame_separate_thread(3);
    profiler_set_active_separate_thread(true);
    profiler_initialize_thread("", "Nobody");
    // Initialising a thread without a profiler must leave it without a recorder, and the clean-up
    // that follows must cope with that.
    EXPECT_EQ(KorviProfilerPerThread::Get(), nullptr);
    profiler_cleanup_thread();
    gpu_time_sample();
    EXPECT_EQ(capture.Text(), "");
}

TEST(ProfilerMarkers, AThreadWithoutRecorderGetsTheOneUnknownDynamicMarker)
{
    const ProfilerInformation* first = profiler_get_info_for_name("Physics.Task", kGroupPhysics);
    const ProfilerInformation* second = profiler_get_info_for_name("Other", kGroupRendering);
    // Compares addresses, not names: two different names and groups get the same shared marker,
    // and the group asked for is dropped in favour of kGroupOther.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first->name, "<Unknown dynamic sample>");
    EXPECT_EQ(first->group, kGroupOther);
}

TEST(ProfilerMarkers, StaticMarkersCarryTheirGroupWarningAndNoFlags)
{
    const ProfilerInformation forced("AssetBundle.asset/allAssets [Forced assets loading]", kGroupLoading, true);
    EXPECT_EQ(forced.flags, 0);
    EXPECT_TRUE(forced.isWarning);
    EXPECT_EQ(forced.group, 10);
    // The position in this list is the expected value, which pins the numbers of the groups.
    // Reordering the enumeration breaks the loop below.
    const int groups[] = {kGroupRendering, kGroupScripts, kGroupGUI, kGroupPhysics, kGroupAnimation, kGroupNavigation,
                          kGroupAudio, kGroupParticles, kGroupLighting, kGroupNetwork, kGroupLoading, kGroupOther,
                          kGroupGarbageCollection, kGroupFrameWait, kGroupProfilerOverhead, kGroupPlayerLoop, kGroupVR};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(groups[i], i);
    // The values are not contiguous: the first sixteen run from 0 to 15, then 16 is left out and
    // kGroupVR is 17. That is why it stands outside the loop.
    EXPECT_EQ(groups[16], 17);
}

TEST_F(ProfilerTest, OffTheRecorderTakesNothingAndAnEndIsSilent)
{
    LogCapture capture;
    // The first end has no begin before it. While the profiler is off, that must not produce the
    // mismatch message an enabled frame gives.
    EXPECT_FALSE(Frame([] {
        profiler_end();
        profiler_begin_object(&kOuter, nullptr);
        profiler_end();
    }));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(profiler->GetRecentFrame(), nullptr);
    EXPECT_FALSE(profiler->GetEnabledThisFrame());
    EXPECT_TRUE(ControlLog().empty());
}

TEST_F(ProfilerTest, ARecordedFrameIsHeldTwoFrameEndsAndIsFinalisedAtTheThird)
{
    // Starts from the hooks already installed, so adding sendFrame does not drop the control
    // recorder from SetUp.
    ProfilerHooks hooks = KorviProfiler::GetHooks();
    hooks.sendFrame = [](const ProfilerFrameData& frame) { SentFrames().push_back(frame.frameIndex); };
    KorviProfiler::SetHooks(hooks);
    SentFrames().clear();
    profiler->SetEnabled(true);
    // Nothing under the root: not saved.
    Frame([] {});
    EXPECT_EQ(profiler->GetRecentFrame(), nullptr);
    EXPECT_EQ(profiler->GetOlderFrame(), nullptr);
    SimpleFrame();
    const ProfilerFrameData* first = profiler->GetRecentFrame();
    ASSERT_NE(first, nullptr);
    // The empty frame before this one took number 1 although it was not saved, so the first saved
    // frame is number 2.
    EXPECT_EQ(first->frameIndex, 2);
    SimpleFrame();
    ASSERT_NE(profiler->GetOlderFrame(), nullptr);
    EXPECT_EQ(profiler->GetOlderFrame()->frameIndex, 2);
    EXPECT_TRUE(SentFrames().empty());
    // The third end finalises the first saved frame, inside this frame's
    // "Profiler.FinalizeAndSendFrame" sample (which makes this frame valid).
    Frame([] {});
    EXPECT_EQ(SentFrames(), std::vector<int>{2});
    ASSERT_NE(profiler->GetRecentFrame(), nullptr);
    // Frames 2 and 3 were held when this end began. Frame 2 was sent, frame 3 moved to the older
    // place and the new frame became the recent one.
    EXPECT_EQ(profiler->GetOlderFrame()->frameIndex, 3);
    const ProfilerFrameData::ThreadData& main = profiler->GetRecentFrame()->threads[0];
    ASSERT_GE(main.samples.size(), 2u);
    EXPECT_STREQ(main.samples[1].information->name, "Profiler.FinalizeAndSendFrame");
    // Off: no frame end runs and the two held frames stay held.
    profiler->SetEnabled(false);
    for (int i = 0; i < 3; ++i)
        SimpleFrame();
    EXPECT_EQ(SentFrames(), std::vector<int>{2});
    profiler->SetEnabled(true);
    SimpleFrame();
    // Switching the profiler off for three frames neither sent nor dropped anything. The first
    // recorded frame end afterwards carries on with frame 3, the older of the two still held.
    EXPECT_EQ(SentFrames(), (std::vector<int>{2, 3}));
}

TEST_F(ProfilerTest, ARequestedModeWithoutTheEnabledBitStartsNothing)
{
    profiler->SetEnabled(true);
    profiler->SetEnabled(false);
    // The mode passed in says playing, but the enabled bit comes from the profiler's own setting,
    // which was switched off again before a frame began.
    EXPECT_FALSE(KorviProfiler::StartNewFrame(kModePlaying));
    EXPECT_FALSE(profiler->GetMainRecorder()->IsActive());
    KorviProfiler::RecordPreviousFrame(kModePlaying);
    // The counter starts at 1 and a refused frame does not use up a number.
    EXPECT_EQ(profiler->GetFrameCounter(), 1);
    EXPECT_TRUE(ControlLog().empty());
}

TEST_F(ProfilerTest, TheDeviceHearsInactiveBeginActiveThenStoreForARecordedFrame)
{
    profiler->SetEnabled(true);
    SimpleFrame();
    // The first number of a pair is the control: 2 switches activity on or off, 0 begins a frame
    // and takes its mode, 1 stores it. Frame passes only kModePlaying, so the enabled bit seen
    // here was added by the profiler. The whole list is compared, so an extra or missing switch
    // fails too.
    const std::vector<std::pair<int, unsigned>> expected = {
        {2, 0}, {0, kModeEnabled | kModePlaying}, {2, 1},
        // The closing samples of the frame end activate once more.
        {2, 0}, {2, 1}, {2, 0}, {1, 2}};
    EXPECT_EQ(ControlLog(), expected);
}

TEST_F(ProfilerTest, SamplesFormAPreOrderTreeWithInstanceIDsWarningsAndTimes)
{
    profiler->SetEnabled(true);
    // Outer lasts 1000 + 2000 + 3000 ns, which gives the 6 µs expected below, and Inner 2000 ns,
    // which gives 2 µs. The 500 ns before Outer belong to no marker and are too short for an
    // "Unaccounted" sample.
    Frame([] {
        Advance(500);
        profiler_begin_instance_id(&kOuter, 42);
        Advance(1000);
        profiler_begin_object(&kInner, nullptr);
        Advance(2000);
        profiler_end();
        // An instance ID of 0 means no object and leaves no entry, so the list checked below holds
        // just the 42 given to Outer.
        profiler_begin_instance_id(&kWarning, 0);
        Advance(3000);
        profiler_end();
        profiler_end();
    });
    const ProfilerFrameData* frame = profiler->GetRecentFrame();
    ASSERT_NE(frame, nullptr);
    const ProfilerFrameData::ThreadData& main = frame->threads[0];
    EXPECT_EQ(main.threadName, "Main Thread");
    ASSERT_GE(main.samples.size(), 5u);
    // The root sample has no marker. Code that walks the samples must test this pointer before it
    // reads a name.
    EXPECT_EQ(main.samples[0].information, nullptr);
    EXPECT_EQ(main.samples[0].nbChildren, 2);  // Outer and Overhead
    EXPECT_EQ(main.samples[1].information, &kOuter);
    EXPECT_EQ(main.samples[1].nbChildren, 2);
    EXPECT_FLOAT_EQ(main.samples[1].timeUS, 6.0f);
    EXPECT_EQ(main.samples[2].information, &kInner);
    EXPECT_FLOAT_EQ(main.samples[2].timeUS, 2.0f);
    EXPECT_EQ(main.samples[3].information, &kWarning);
    EXPECT_STREQ(main.samples[4].information->name, "Overhead");
    EXPECT_EQ(main.samples[4].information->group, kGroupProfilerOverhead);
    ASSERT_EQ(main.warnings.size(), 1u);
    // Warnings are stored as sample indices. In pre-order the root is 0, Outer 1, Inner 2 and the
    // warning marker 3.
    EXPECT_EQ(main.warnings[0], 3u);
    ASSERT_EQ(main.instanceIDs.size(), 1u);
    EXPECT_EQ(main.instanceIDs[0].sampleIndex, 1);
    EXPECT_EQ(main.instanceIDs[0].instanceID, 42);
    std::vector<int> children;
    main.ExtractAllChildSamples(0, children);
    // Direct children only: the walk goes from Outer at 1 past its two children to Overhead at 4.
    EXPECT_EQ(children, (std::vector<int>{1, 4}));
}

TEST_F(ProfilerTest, AnUnmatchedEndIsReportedOncePerFrameAndTheFrameIsSkipped)
{
    profiler->SetEnabled(true);
    LogCapture capture;
    // Two ends too many, so the single message checked below shows that the report is limited to
    // one per frame and not given per call.
    Frame([] {
        profiler_begin_object(&kOuter, nullptr);
        profiler_end();
        profiler_end();
        profiler_end();
    });
    const std::string text = capture.Text();
    const std::string message = "Non matching Profiler.EndSample (BeginSample and EndSample count must match)";
    ASSERT_NE(text.find(message), std::string::npos) << text;
    // Searches again from one character past the first hit; finding nothing proves the message was
    // logged once.
    EXPECT_EQ(text.find(message, text.find(message) + 1), std::string::npos) << text;
    EXPECT_EQ(profiler->GetRecentFrame(), nullptr);
}

TEST_F(ProfilerTest, AnOpenSampleAtTheFrameEndIsTooManyBegins)
{
    profiler->SetEnabled(true);
    LogCapture capture;
    Frame([] { profiler_begin_object(&kOuter, nullptr); });
    EXPECT_NE(capture.Text().find("Too many Profiler.BeginSample (BeginSample and EndSample count must match)"), std::string::npos);
    EXPECT_EQ(profiler->GetRecentFrame(), nullptr);
}

TEST_F(ProfilerTest, DynamicNamesMakeOneMarkerPerThread)
{
    KorviProfilerPerThread* main = KorviProfilerPerThread::Get();
    ASSERT_NE(main, nullptr);
    const ProfilerInformation* a = main->GetDynamicMarker("DemoProbe", kGroupScripts);
    // The same text at another address, so the lookup has to compare characters and not pointers
    // to find the first marker again.
    std::string copy = "DemoProbe";
    EXPECT_EQ(main->GetDynamicMarker(copy.c_str(), kGroupScripts), a);
    EXPECT_EQ(profiler_get_info_for_name("DemoProbe", kGroupScripts), a);
    EXPECT_EQ(a->group, kGroupScripts);
    EXPECT_EQ(a->flags, 0);
    EXPECT_FALSE(a->isWarning);
    EXPECT_NE(a->name, copy.c_str());
    const ProfilerInformation* other = nullptr;
    std::thread thread([&] {
        profiler_initialize_thread("", "Worker");
        other = profiler_get_info_for_name("DemoProbe", kGroupScripts);
        // The name is read before the thread cleans up, since its markers belong to it. After the
        // join only the address is compared and the marker itself is not touched.
        EXPECT_STREQ(other->name, "DemoProbe");
        profiler_cleanup_thread();
    });
    thread.join();
    EXPECT_NE(other, a);
}

TEST_F(ProfilerTest, TheSampleLimitAcceptsUpTo8MAndMinusOneGrows)
{
    struct Case { int value; bool accepted; };
    // 8388608 is 8 × 1024 × 1024, the largest limit accepted; one more is refused. -2 is refused
    // as well, while -1, tested separately below, is a switch and not a size.
    const Case cases[] = {{8388608, true}, {8388609, false}, {-2, false}, {0, true}, {3, true}};
    for (const Case& c : cases)
    {
        // Puts a known limit back in each round, so a refused value shows up as an unchanged
        // 524288 and not as the value of the round before.
        profiler->SetMaxProfilerSamples(524288);
        LogCapture capture;
        profiler->SetMaxProfilerSamples(c.value);
        EXPECT_EQ(profiler->GetMaxProfilerSamples(), c.accepted ? c.value : 524288) << c.value;
        EXPECT_EQ(capture.Text().find("Profiler.maxNumberOfSamplesPerFrame has to be within the range 0-8M") != std::string::npos, !c.accepted) << c.value;
        EXPECT_FALSE(profiler->GetSampleBuffersGrow());
    }
    profiler->SetMaxProfilerSamples(-1);
    EXPECT_TRUE(profiler->GetSampleBuffersGrow());
    // -1 turns growing on but leaves the limit as it was, here the 3 accepted in the last round.
    // The recording below therefore starts from a very small buffer.
    EXPECT_EQ(profiler->GetMaxProfilerSamples(), 3);

    // Growing by half again past the limit keeps every sample.
    profiler->SetEnabled(true);
    Frame([] {
        for (int i = 0; i < 20; ++i)
        {
            profiler_begin_object(&kOuter, nullptr);
            profiler_end();
        }
    });
    ASSERT_NE(profiler->GetRecentFrame(), nullptr);
    // Twenty samples plus the root and the closing Overhead sample. The clock stands still during
    // the body, so no "Unaccounted" samples are added.
    EXPECT_EQ(profiler->GetRecentFrame()->threads[0].samples.size(), 22u);
}

TEST_F(ProfilerTest, ALimitOfThreeRunsOutAtTheSecondBegin)
{
    EXPECT_EQ(KorviProfiler::kDefaultMaxSamples, 524288);
    profiler->SetMaxProfilerSamples(3);
    profiler->SetEnabled(true);
    const char kRunOut[] = "The profiler has run out of samples for this frame. This frame will be skipped. "
                           "Increase the sample limit using Profiler.maxNumberOfSamplesPerFrame";
    struct Case { bool nested; };
    // The same three begins, once as siblings and once with the second inside the first, so the
    // limit is shown to count samples whatever their depth.
    for (Case c : {Case{false}, Case{true}})
    {
        LogCapture capture;
        Frame([&] {
            profiler_begin_object(&kOuter, nullptr);
            // With a limit of three the first begin must still fit beside the root. The message
            // may come only from the begins after it.
            EXPECT_EQ(capture.Text().find(kRunOut), std::string::npos);
            if (!c.nested)
                profiler_end();
            profiler_begin_object(&kInner, nullptr);
            profiler_end();
            if (c.nested)
                profiler_end();
            profiler_begin_object(&kInner, nullptr);
            profiler_end();
        });
        const std::string text = capture.Text();
        ASSERT_NE(text.find(kRunOut), std::string::npos) << c.nested;
        // The begins and ends that follow the overflow must neither repeat the message nor upset
        // the balance.
        EXPECT_EQ(text.find(kRunOut, text.find(kRunOut) + 1), std::string::npos);
        EXPECT_EQ(profiler->GetRecentFrame(), nullptr);
    }
    // Limits 0 and 1 cannot hold a sample: the frame is skipped, not written past its buffer.
    for (int limit : {0, 1})
    {
        profiler->SetMaxProfilerSamples(limit);
        LogCapture capture;
        Frame([] {
            profiler_begin_object(&kOuter, nullptr);
            profiler_end();
        });
        EXPECT_NE(capture.Text().find(kRunOut), std::string::npos) << limit;
        EXPECT_EQ(profiler->GetRecentFrame(), nullptr);
    }
}

TEST_F(ProfilerTest, DeepModeMakesTheBufferEightTimesLarger)
{
    profiler->SetMaxProfilerSamples(100);
    profiler->SetEnabled(true);
    SimpleFrame();
    EXPECT_EQ(profiler->GetMainRecorder()->GetSampleCapacity(), 100u);
    KorviProfilerPerThread* main = profiler->GetMainRecorder();
    // Begins a frame directly on the recorder to set the deep bit, which Frame cannot pass. The
    // sample limit stays at 100; the mode alone raises the capacity to 8 × 100.
    main->BeginFrame(static_cast<ProfilerMode>(kModeEnabled | kModeDeepScripts));
    EXPECT_EQ(main->GetSampleCapacity(), 800u);
    // The frame begun by hand has no matching RecordPreviousFrame, so it is dropped here and not
    // left open for the clean-up.
    main->ClearFrame();
}

TEST_F(ProfilerTest, AGapAfterTheLastSampleBecomesUnaccountedOnlyPastOneMillisecond)
{
    profiler->SetEnabled(true);
    struct Case { uint64_t gap; bool unaccounted; };
    // The limit itself still counts as normal: a gap of exactly 1000000 ns adds nothing, and one
    // nanosecond more adds the sample.
    for (Case c : {Case{1000000, false}, Case{1000001, true}})
    {
        Frame([&] {
            Advance(c.gap);
            profiler_begin_object(&kOuter, nullptr);
            profiler_end();
        });
        const ProfilerFrameData::ThreadData& main = profiler->GetRecentFrame()->threads[0];
        ASSERT_GE(main.samples.size(), 3u);
        // Index 1 is the first sample under the root. It is Outer when the gap is ignored, and
        // "Unaccounted", placed ahead of Outer, when it is not.
        const ProfilerInformation* first = main.samples[1].information;
        EXPECT_EQ(strcmp(first->name, "Unaccounted") == 0, c.unaccounted) << c.gap;
        if (c.unaccounted)
        {
            EXPECT_EQ(first->group, kGroupProfilerOverhead);
            // The sample covers the whole gap, not just the part past the threshold: 1000001 ns is
            // 1000.001 µs.
            EXPECT_FLOAT_EQ(main.samples[1].timeUS, c.gap / 1000.0f);
        }
    }
}

TEST_F(ProfilerTest, PendingCollectorTimeIsInsertedAsGCCollectInWholeMicroseconds)
{
    profiler->SetEnabled(true);
    Frame([] {
        profiler_begin_object(&kOuter, nullptr);
        // 2500 ns are handed in but 2 µs are expected below: the odd 500 ns are cut off, not
        // rounded up.
        KorviProfilerPerThread::Get()->AddPendingGCTime(2500);
        profiler_end();
    });
    const ProfilerFrameData::ThreadData& main = profiler->GetRecentFrame()->threads[0];
    bool found = false;
    for (const ProfilerSample& sample : main.samples)
        if (sample.information != nullptr && strcmp(sample.information->name, "GC.Collect") == 0)
        {
            found = true;
            EXPECT_EQ(sample.information->group, kGroupGarbageCollection);
            EXPECT_FLOAT_EQ(sample.timeUS, 2.0f);
        }
    EXPECT_TRUE(found);
}

TEST_F(ProfilerTest, OverheadIsTheRootLessItsChildrenAndTheRootIsTheActiveTime)
{
    profiler->SetEnabled(true);
    // The 10 µs before Outer are well below the one millisecond threshold, so no further sample
    // pushes Overhead away from index 2.
    Frame([] {
        Advance(10000);
        profiler_begin_object(&kOuter, nullptr);
        Advance(4000);
        profiler_end();
        Advance(3000);
    });
    const ProfilerFrameData::ThreadData& main = profiler->GetRecentFrame()->threads[0];
    // Active from the frame start to its end: 17 µs; Outer 4 µs; Overhead the rest.
    EXPECT_FLOAT_EQ(main.samples[0].timeUS, 17.0f);
    EXPECT_FLOAT_EQ(main.samples[1].timeUS, 4.0f);
    EXPECT_STREQ(main.samples[2].information->name, "Overhead");
    EXPECT_FLOAT_EQ(main.samples[2].timeUS, 13.0f);
}

TEST_F(ProfilerTest, TheFramerateWordFollowsItsThresholds)
{
    struct Case { float rate; const char* word; };
    // A threshold belongs to the word above it: 9.9 is still "Very Low" and 10.0 is "Low". The
    // same holds at 20, 25 and 40.
    const Case cases[] = {{9.9f, "Very Low"}, {10.0f, "Low"}, {19.9f, "Low"}, {20.0f, "Okay"}, {25.0f, "Good"}, {39.9f, "Good"}, {40.0f, "Very Good"}};
    for (const Case& c : cases)
        EXPECT_STREQ(KorviProfiler::FramerateWord(c.rate), c.word) << c.rate;
}

TEST_F(ProfilerTest, TheLogFilesGetAFrameLineAndTheBinaryFrame)
{
    const std::string path = testing::TempDir() + "profiler-log-test.txt";
    {
        LogCapture capture;
        profiler->SetLogPath(path);
        EXPECT_NE(capture.Text().find("Opening profile log at '" + path + "'"), std::string::npos) << capture.Text();
    }
    {
        LogCapture capture;
        // Setting the path already in use must not open the files again, which would log the
        // opening message a second time.
        profiler->SetLogPath(path);
        EXPECT_EQ(capture.Text(), "");
    }
    profiler->SetBinaryLog(true);
    // Three frames are needed because a frame reaches the logs only when it is finalised, at the
    // third frame end. These frames have a sample from the start, so the one written is number 1.
    profiler->SetEnabled(true);
    // A root of 40 ms: 25 frames a second.
    for (int i = 0; i < 3; ++i)
        Frame([] {
            profiler_begin_object(&kOuter, nullptr);
            Advance(40000000);
            profiler_end();
        });
    profiler->SetLogPath("");
    std::ifstream text(path);
    std::string line;
    std::getline(text, line);
    // The rate comes from the root's time: 1000 ms / 40 ms = 25.0, exactly where "Good" begins.
    EXPECT_EQ(line, " -- Frame 1 Framerate: 25.0 [Good Framerate]");
    std::ifstream data(path + ".data", std::ios::binary);
    // Four 32-bit words stand before the frame in the binary file. The third is the length in
    // bytes of the stream that follows and sizes the buffer below.
    int32_t header[4] = {};
    data.read(reinterpret_cast<char*>(header), sizeof(header));
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(static_cast<uint32_t>(header[1]), 0x20140736u);
    EXPECT_EQ(header[3], 1);
    std::vector<char> stream(header[2]);
    data.read(stream.data(), stream.size());
    // A read that ran short would have set the fail state, so this proves the file holds as many
    // bytes as the header announces.
    EXPECT_TRUE(data.good());
    ProfilerFrameData read(0, 0);
    EXPECT_TRUE(KorviProfiler::DeserializeFrameData(read, stream.data(), stream.size()));
    std::remove(path.c_str());
    std::remove((path + ".data").c_str());

    LogCapture capture;
    // The text file and the binary file are opened separately, so a missing folder gives one
    // message for each.
    profiler->SetLogPath("/nonexistent-folder/profile.txt");
    EXPECT_NE(capture.Text().find("Failed to open '/nonexistent-folder/profile.txt'"), std::string::npos);
    EXPECT_NE(capture.Text().find("Failed to open '/nonexistent-folder/profile.txt.data'"), std::string::npos);
}

// Threads register, record frames and clean up while the main thread ends
// frames; held frames may point at the markers of a thread that went.
TEST_F(ProfilerTest, ThreadsComeAndGoWhileFramesEnd)
{
    profiler->SetMaxProfilerSamples(1000);
    profiler->SetEnabled(true);
    std::atomic<int> finished{0};
    std::atomic<int> frameIndex{0};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run. The
    // counters and the profiler are shared by reference.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            static const char* kNames[] = {"Worker A", "Worker B", "Worker C"};
            for (int round = 0; round < 30; ++round)
            {
                profiler_initialize_thread("Workers", kNames[t]);
                for (int i = 0; i < 5; ++i)
                {
                    profiler_begin_frame_separate_thread(kModePlaying);
                    profiler_set_active_separate_thread(true);
                    // Looked up anew and not kept across rounds: the marker belongs to this
                    // registration of the thread, which ends at the clean-up below.
                    const ProfilerInformation* marker = profiler_get_info_for_name(kNames[t], kGroupOther);
                    profiler_begin_object(marker, nullptr);
                    profiler_end();
                    profiler_set_active_separate_thread(false);
                    // The index is the last one the main thread published. It is 0 before the
                    // first frame is held and may be out of date by now; both must be harmless.
                    profiler_end_frame_separate_thread(frameIndex.load());
                }
                profiler_cleanup_thread();
            }
            finished++;
        });
    // Runs at least 50 frames and goes on until the three workers are done, so frame ends overlap
    // with threads registering and leaving for as long as there are any.
    for (int f = 0; f < 50 || finished.load() < 3; ++f)
    {
        SimpleFrame();
        if (const ProfilerFrameData* recent = profiler->GetRecentFrame())
            frameIndex = recent->frameIndex;
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(profiler->GetThreadCount(), 1);
    // Two more frame ends free what the last leavers left.
    SimpleFrame();
    SimpleFrame();
    EXPECT_EQ(profiler->GetGraveyardBlockCount(), 0u);
}

TEST_F(ProfilerTest, AGoneThreadsMarkersOutliveTheTwoHeldFrames)
{
    profiler->SetEnabled(true);
    // Passes the turn between the threads: 1, the main frame is open; 2, the worker has recorded
    // its sample; 3, the main frame is held; 4, the worker has cleaned up. Each side spins until
    // its number comes.
    std::atomic<int> step{0};
    std::thread worker([&] {
        profiler_initialize_thread("", "Worker");
        while (step.load() != 1) {}
        profiler_begin_frame_separate_thread(kModePlaying);
        profiler_set_active_separate_thread(true);
        profiler_begin_object(profiler_get_info_for_name("Worker.Job", kGroupOther), nullptr);
        profiler_end();
        profiler_set_active_separate_thread(false);
        step = 2;
        while (step.load() != 3) {}
        // The worker's samples join the held frame that has this index, so the main thread's frame
        // must have ended first. The main thread waits for step 4 meanwhile and cannot replace the
        // frame while it is read here.
        profiler_end_frame_separate_thread(profiler->GetRecentFrame()->frameIndex);
        profiler_cleanup_thread();
        step = 4;
    });
    Frame([&] {
        profiler_begin_object(&kOuter, nullptr);
        step = 1;
        while (step.load() != 2) {}
        profiler_end();
    });
    step = 3;
    while (step.load() != 4) {}
    worker.join();
    const ProfilerFrameData* held = profiler->GetRecentFrame();
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->threads.size(), 2u);
    ASSERT_GE(held->threads[1].samples.size(), 2u);
    // The worker is gone, but its markers are kept as one block because the held frame still
    // points at them.
    EXPECT_EQ(profiler->GetGraveyardBlockCount(), 1u);
    SimpleFrame();
    // Still held as the older frame: its names must still read.
    ASSERT_NE(profiler->GetOlderFrame(), nullptr);
    EXPECT_STREQ(profiler->GetOlderFrame()->threads[1].samples[1].information->name, "Worker.Job");
    EXPECT_EQ(profiler->GetGraveyardBlockCount(), 1u);
    SimpleFrame();
    // The second frame end after the worker left finalises the frame with its samples. Nothing
    // refers to the markers any more and the block is freed.
    EXPECT_EQ(profiler->GetGraveyardBlockCount(), 0u);
}

TEST(ProfilerCollections, TheCollectionTimerSumsStartToEndAndPrintsItsDetailsAtEachEnd)
{
    GCProfiler timer;
    // The log line checked below is written at the end event, and only because details are
    // switched on here.
    timer.PrintDetailedStats(true);
    LogCapture capture;
    // Start, stop the world, restart it, end: 0, 6, 7, 8, 9, 5 (ns).
    const std::pair<int, uint64_t> events[] = {{0, 1000}, {6, 1000}, {7, 2000000}, {8, 3000000}, {9, 3500000}, {5, 100001000}};
    for (const auto& e : events)
        timer.OnEvent(e.first, e.second);
    EXPECT_EQ(timer.GetCollectionCount(), 1);
    // Measured from event 0 to event 5: 100001000 - 1000 = 100000000 ns. The log line gives the
    // same span in seconds to one decimal, hence 0.1.
    EXPECT_EQ(timer.GetTotalCollectionTime(), 100000000u);
    EXPECT_EQ(capture.Text(), "scripting-gc>   stop time:  0.0 mark time:  0.0 reclaim time:  0.0 start time:  0.0 total time:  0.1 \n");
    // An end without a start counts nothing.
    timer.OnEvent(5, 200000000);
    EXPECT_EQ(timer.GetCollectionCount(), 1);
}
