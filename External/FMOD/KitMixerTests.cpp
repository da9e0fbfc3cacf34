// Channels, groups, the DSP clock, virtual voices and 3D, on the pull output.
#include "External/FMOD/KitTestSupport.h"
#include <atomic>
#include <limits>
#include <thread>

using namespace KitTest;

namespace
{
    // The documented pan law, computed here on its own.
    void ExpectedGains(double pan, int sourceChannels, double* left, double* right)
    {
        // Pan -1..1 maps to an angle of 0..pi/2, so the squares of the two gains add up to the
        // same total at any pan. Pan 0 gives pi/4 and about 0.7071 on both sides; pan 1 gives 0
        // left and 1 right.
        const double t = (pan + 1.0) * kPi / 4.0;
        // A stereo source is scaled by sqrt(2), so at pan 0 each side passes at 0.7071 * 1.4142 =
        // 1, where a centred mono source plays at 0.7071 per side.
        const double scale = sourceChannels == 2 ? std::sqrt(2.0) : 1.0;
        *left = std::cos(t) * scale;
        *right = std::sin(t) * scale;
    }

    // Frame i holds (i + 1) / frames, so no frame is zero and a rendered value tells which source
    // frame it came from: with 48000 frames, frame 1499 holds 1500 / 48000.
    FMOD::Sound* Ramp(FMOD::System* system, size_t frames, FMOD_MODE mode = FMOD_LOOP_OFF)
    {
        std::vector<float> ramp(frames);
        for (size_t i = 0; i < frames; i++)
            ramp[i] = static_cast<float>(i + 1) / static_cast<float>(frames);
        return FloatSound(system, ramp, 1, 48000, mode);
    }
}

TEST(FMODMixer, ASineRendersWithTheAmplitudesOfThePanLaw)
{
    // For volume 0.5, pan -0.4 and two channels the angle is 0.6 * pi / 4 = 0.471, the gains are
    // 0.891 and 0.454 times 1.414, and the expected factors come to about 0.630 left and 0.321
    // right.
    const struct
    {
        float volume;
        float pan;
        int channels;
    } cases[] = {{1.0f, 0.0f, 1}, {0.5f, 0.3f, 1}, {0.8f, -1.0f, 1}, {0.25f, 1.0f, 1}, {0.5f, -0.4f, 2}, {1.0f, 0.0f, 2}};
    for (const auto& c : cases)
    {
        // A new system for each case starts the clock and the output at frame 0, so output frame f
        // can be compared with source frame f directly.
        PullSystem pull(512);
        const std::vector<float> mono = Sine(4096, 100.0);
        std::vector<float> source;
        // The second channel is the first times -0.5, so swapped or blended channels would show in
        // both sign and size.
        for (float s : mono)
            for (int ch = 0; ch < c.channels; ch++)
                source.push_back(ch == 0 ? s : -0.5f * s);
        FMOD::Sound* sound = FloatSound(pull.system, source, c.channels);
        // The channel starts paused so that volume and pan are in place before its first frame is
        // mixed; most tests here set up their channels this way.
        FMOD::Channel* channel = Play(pull.system, sound, true);
        channel->setVolume(c.volume);
        channel->setPan(c.pan);
        channel->setPaused(false);
        const std::vector<float> out = pull.Render(3);
        double left = 0, right = 0;
        ExpectedGains(c.pan, c.channels, &left, &right);
        for (size_t f = 0; f < out.size() / 2; f++)
        {
            // With one channel the index of r is the same as that of l, so both sides are checked
            // against the single mono sample; with two it picks the second of the pair.
            const double l = source[f * c.channels], r = source[f * c.channels + c.channels - 1];
            ASSERT_NEAR(out[f * 2], c.volume * left * l, 1e-6) << "frame " << f << " volume " << c.volume << " pan " << c.pan;
            ASSERT_NEAR(out[f * 2 + 1], c.volume * right * r, 1e-6) << "frame " << f << " volume " << c.volume << " pan " << c.pan;
        }
        sound->release();
    }
}

TEST(FMODMixer, PitchTwoHalvesThePeriodAndTheFrequencyIsTheEnginesRate)
{
    PullSystem pull(256);
    const std::vector<float> sine = Sine(6400, 64.0);
    FMOD::Sound* sound = FloatSound(pull.system, sine, 1, 48000, FMOD_LOOP_NORMAL);
    struct Case
    {
        const char* what;
        float frequency;
        float groupPitch;
        unsigned int step;
    };
    // The step is frequency / 48000 * group pitch, so 96000 Hz in a group of pitch 2 advances 4
    // source frames per output frame. Whole steps land exactly on source frames, which keeps
    // interpolation out of the comparison.
    const Case cases[] = {{"frequency doubled", 96000.0f, 1.0f, 2}, {"group pitch 2", 48000.0f, 2.0f, 2}, {"both", 96000.0f, 2.0f, 4}};
    for (const Case& c : cases)
    {
        FMOD::ChannelGroup* group = nullptr;
        pull.system->createChannelGroup("pitched", &group);
        group->setPitch(c.groupPitch);
        FMOD::Channel* channel = Play(pull.system, sound, true);
        channel->setChannelGroup(group);
        channel->setFrequency(c.frequency);
        channel->setPaused(false);
        const std::vector<float> out = pull.Render(2);
        // A mono sound at the default centre pan reaches each side at cos(pi / 4), so the left
        // output is the source sample times about 0.7071.
        const float centre = static_cast<float>(std::cos(kPi / 4.0));
        for (size_t f = 0; f < out.size() / 2; f++)
            ASSERT_FLOAT_EQ(out[f * 2], sine[(f * c.step) % sine.size()] * centre) << c.what << " frame " << f;
        // The system and the sound are shared by the cases, so the channel is stopped and its
        // group released before the next case creates its own.
        channel->stop();
        group->release();
    }
    sound->release();
}

TEST(FMODMixer, DelaysStartAndEndOnTheirExactFramesAcrossBlockBorders)
{
    // The pairs put the edges in awkward places: 1023 to 1025 sounds on the last frame of one
    // block and the first of the next, 2048 to 3072 fills exactly the third block, and an end of 0
    // means no end.
    const struct
    {
        uint64_t start;
        uint64_t end;
    } cases[] = {{0, 100}, {1000, 2500}, {1023, 1025}, {2048, 3072}, {5, 0}};
    for (const auto& c : cases)
    {
        PullSystem pull(1024);
        // A constant non-zero source makes any silent output frame the work of the delay and not
        // of the data.
        FMOD::Sound* dc = FloatSound(pull.system, std::vector<float>(8192, 1.0f), 1, 48000, FMOD_LOOP_NORMAL);
        FMOD::Channel* channel = Play(pull.system, dc, true);
        // The clock value is passed as a high and a low 32-bit word; the values in the table fit
        // in the low word, so the high one is 0.
        ASSERT_EQ(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, static_cast<unsigned int>(c.start)), FMOD_OK);
        ASSERT_EQ(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, 0, static_cast<unsigned int>(c.end)), FMOD_OK);
        channel->setPaused(false);
        const std::vector<float> out = pull.Render(4);
        for (size_t f = 0; f < out.size() / 2; f++)
        {
            // The start frame sounds and the end frame does not: for {0, 100} frames 0 to 99 are
            // heard and frame 100 is silent.
            const bool sounding = f >= c.start && (c.end == 0 || f < c.end);
            ASSERT_EQ(out[f * 2] != 0.0f, sounding) << "frame " << f << " start " << c.start << " end " << c.end;
        }
        unsigned int position = 0;
        if (c.end == 0)
        {
            channel->getPosition(&position, FMOD_TIMEUNIT_PCM);
            // Four blocks of 1024 give 4096 output frames, and with a start at 5 the voice has
            // consumed 4091 of them.
            EXPECT_EQ(position, 4096 - c.start) << "the voice advanced only once started";
        }
        else
        {
            // Starting from true means the check below also fails if the call leaves the variable
            // untouched.
            bool playing = true;
            channel->isPlaying(&playing);
            EXPECT_FALSE(playing) << "ended at its end clock";
        }
        dc->release();
    }
}

TEST(FMODMixer, APausedChannelResumesOnTheFrameItStoppedAndAPauseDelayTakesEffectOnItsFrame)
{
    PullSystem pull(1024);
    FMOD::Sound* ramp = Ramp(pull.system, 48000);
    FMOD::Channel* channel = Play(pull.system, ramp);
    // Frame 1500 lies 476 frames into the second block of 1024, so the pause has to split a block
    // and cannot wait for its border.
    ASSERT_EQ(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_PAUSE, 0, 1500), FMOD_OK);
    const std::vector<float> first = pull.Render(3);
    const float centre = static_cast<float>(std::cos(kPi / 4.0));
    EXPECT_FLOAT_EQ(first[1499 * 2], 1500.0f / 48000.0f * centre) << "the last frame before the pause";
    for (size_t f = 1500; f < first.size() / 2; f++)
        ASSERT_EQ(first[f * 2], 0.0f) << "paused from frame 1500, frame " << f;
    bool paused = false;
    channel->getPaused(&paused);
    EXPECT_TRUE(paused);
    unsigned int position = 0;
    channel->getPosition(&position, FMOD_TIMEUNIT_PCM);
    // The position is the next frame to play: frames 0 to 1499 were heard, so it reads 1500, and
    // the first resumed sample is the ramp's 1501 / 48000.
    EXPECT_EQ(position, 1500u);
    // The clock stands at 3072 here, well past the pause clock of 1500, so the sound heard next
    // also shows that the spent delay does not pause the channel again.
    channel->setPaused(false);
    const std::vector<float> resumed = pull.Render(1);
    EXPECT_FLOAT_EQ(resumed[0], 1501.0f / 48000.0f * centre) << "resumes with the frame it stopped on";
    // A paused group holds its channels the same way.
    FMOD::ChannelGroup* master = nullptr;
    pull.system->getMasterChannelGroup(&master);
    // The channel was not moved to a group of its own, so pausing the master holds it. Its
    // position, 1500 + 1024 = 2524 by now, must not change over two further blocks.
    master->setPaused(true);
    channel->getPosition(&position, FMOD_TIMEUNIT_PCM);
    pull.Render(2);
    unsigned int held = 0;
    channel->getPosition(&held, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(held, position);
    ramp->release();
}

TEST(FMODMixer, GroupsPassVolumeMuteAndPauseDownTheTree)
{
    struct Case
    {
        const char* what;
        float parentVolume, childVolume;
        bool parentMute, childMute;
        float expected;
    };
    // The expected factor is the product of both volumes, or 0 as soon as either level is muted;
    // the muted cases keep both volumes at 1 so that nothing but the mute can silence them.
    const Case cases[] = {{"volumes multiply", 0.5f, 0.5f, false, false, 0.25f},
                          {"a muted parent silences", 1.0f, 1.0f, true, false, 0.0f},
                          {"a muted child silences", 1.0f, 1.0f, false, true, 0.0f},
                          {"full", 1.0f, 1.0f, false, false, 1.0f}};
    for (const Case& c : cases)
    {
        PullSystem pull(256);
        FMOD::ChannelGroup *parent = nullptr, *child = nullptr;
        pull.system->createChannelGroup("parent", &parent);
        pull.system->createChannelGroup("child", &child);
        // The tree is built and the reverse link tried before any sound plays. The refused call
        // must leave the tree as it was, which the parent check after it confirms.
        ASSERT_EQ(parent->addGroup(child), FMOD_OK);
        EXPECT_EQ(child->addGroup(parent), FMOD_ERR_INVALID_PARAM) << "no loops";
        FMOD::ChannelGroup* p = nullptr;
        child->getParentGroup(&p);
        EXPECT_EQ(p, parent);
        parent->setVolume(c.parentVolume);
        child->setVolume(c.childVolume);
        parent->setMute(c.parentMute);
        child->setMute(c.childMute);
        FMOD::Sound* dc = FloatSound(pull.system, std::vector<float>(1024, 1.0f));
        FMOD::Channel* channel = Play(pull.system, dc);
        channel->setChannelGroup(child);
        int count = 0;
        child->getNumChannels(&count);
        EXPECT_EQ(count, 1);
        const std::vector<float> out = pull.Render(1);
        EXPECT_FLOAT_EQ(out[0], c.expected * static_cast<float>(std::cos(kPi / 4.0))) << c.what;
        dc->release();
    }
}

TEST(FMODMixer, TheClockAdvancesByExactlyTheBlocksRendered)
{
    // The sizes include 1000, which is no power of two, so rounding would show: seven blocks must
    // give exactly 7000. No channel plays, so the clock has to run on rendering alone.
    for (unsigned int block : {64u, 1000u, 4096u})
    {
        PullSystem pull(block);
        EXPECT_EQ(pull.Clock(), 0u);
        pull.Render(7);
        EXPECT_EQ(pull.Clock(), 7u * block);
    }
}

TEST(FMODVoices, WithTwoRealVoicesTheHighestPrioritiesSoundAndTheThirdIsVirtualButAdvances)
{
    // The second argument is the number of voices mixed for real and the third the number of
    // channels that may exist at once, so here two of up to eight are audible.
    PullSystem pull(1024, 2, 8);
    // The pairs add up to different sums, 0.3, 0.5 and 0.6, so one output sample tells which two
    // voices were mixed. The voice expected to be virtual has the highest level, so choosing by
    // loudness would fail.
    const float levels[3] = {0.1f, 0.2f, 0.4f};
    // A lower number is a higher priority: 10 and 20 get the two real voices and 30 goes virtual.
    const int priorities[3] = {10, 20, 30};
    FMOD::Sound* sounds[3];
    FMOD::Channel* channels[3];
    for (int i = 0; i < 3; i++)
    {
        sounds[i] = FloatSound(pull.system, std::vector<float>(8192, levels[i]));
        channels[i] = Play(pull.system, sounds[i], true);
        channels[i]->setPriority(priorities[i]);
        channels[i]->setPaused(false);
    }
    // The callback is a plain function pointer, so its lambda can't capture and the counter has to
    // be static. It is reset by assignment, since a static's initialiser would not run again if
    // the test were repeated in one process.
    static int s_ToVirtual;
    s_ToVirtual = 0;
    channels[2]->setCallback([](FMOD_CHANNEL*, FMOD_CHANNEL_CALLBACKTYPE type, void* data1, void*) -> FMOD_RESULT {
        // The same callback type reports both directions; a non-null data1 means the voice became
        // virtual, so its later return to a real voice is not counted.
        if (type == FMOD_CHANNEL_CALLBACKTYPE_VIRTUALVOICE && data1 != nullptr)
            s_ToVirtual++;
        return FMOD_OK;
    });
    const std::vector<float> out = pull.Render(1);
    EXPECT_FLOAT_EQ(out[0], (levels[0] + levels[1]) * static_cast<float>(std::cos(kPi / 4.0)));
    bool isVirtual[3];
    for (int i = 0; i < 3; i++)
        channels[i]->isVirtual(&isVirtual[i]);
    EXPECT_FALSE(isVirtual[0]);
    EXPECT_FALSE(isVirtual[1]);
    EXPECT_TRUE(isVirtual[2]);
    unsigned int position = 0;
    channels[2]->getPosition(&position, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(position, 1024u) << "a virtual voice keeps its place in time";
    // The callback is delivered by update, not by the render that made the voice virtual, so the
    // count is read after this call.
    pull.system->update();
    EXPECT_EQ(s_ToVirtual, 1);
    // The loudest real voice stops: the virtual one becomes real.
    channels[0]->stop();
    const std::vector<float> next = pull.Render(1);
    EXPECT_FLOAT_EQ(next[0], (levels[1] + levels[2]) * static_cast<float>(std::cos(kPi / 4.0)));
    // With every voice in use, a new one is refused.
    PullSystem small(256, 2, 2);
    FMOD::Sound* dc = FloatSound(small.system, std::vector<float>(256, 1.0f));
    Play(small.system, dc);
    Play(small.system, dc);
    FMOD::Channel* none = nullptr;
    EXPECT_EQ(small.system->playSound(FMOD_CHANNEL_FREE, dc, false, &none), FMOD_ERR_CHANNEL_ALLOC);
    dc->release();
    for (FMOD::Sound* s : sounds)
        s->release();
}

TEST(FMODVoices, TheEndCallbackFiresOnceFromUpdateAfterTheLastFrame)
{
    PullSystem pull(256);
    // The ramp ends at frame 99, inside the first block of 256, so the end has to be noticed in
    // mid-block.
    FMOD::Sound* ramp = Ramp(pull.system, 100);
    FMOD::Channel* channel = Play(pull.system, ramp, true);
    static int s_Ends;
    static void* s_UserData;
    s_Ends = 0;
    s_UserData = nullptr;
    int tag = 7;
    // The address of tag is what gets compared, not its value. It is a local that outlives the
    // updates below, so the pointer stays valid when the callback reads it.
    channel->setUserData(&tag);
    channel->setCallback([](FMOD_CHANNEL* c, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*) -> FMOD_RESULT {
        if (type == FMOD_CHANNEL_CALLBACKTYPE_END)
        {
            s_Ends++;
            // The C callback receives an opaque FMOD_CHANNEL pointer, which is cast back to the
            // C++ class to call methods on it.
            reinterpret_cast<FMOD::Channel*>(c)->getUserData(&s_UserData);
        }
        return FMOD_OK;
    });
    channel->setPaused(false);
    const std::vector<float> out = pull.Render(2);
    EXPECT_NE(out[99 * 2], 0.0f);
    EXPECT_EQ(out[100 * 2], 0.0f) << "nothing after the last frame";
    EXPECT_EQ(s_Ends, 0) << "callbacks wait for update";
    pull.system->update();
    // The second update, and another after one more block, show that the end is reported once and
    // not again for as long as the system runs.
    pull.system->update();
    pull.Render(1);
    pull.system->update();
    EXPECT_EQ(s_Ends, 1);
    EXPECT_EQ(s_UserData, &tag) << "the channel's user data is readable in its end callback";
    bool playing = true;
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing);
    // An ended channel's handle goes stale, so later calls on it return an error and do not reach
    // another voice.
    EXPECT_EQ(channel->setVolume(0.5f), FMOD_ERR_INVALID_HANDLE);
    ramp->release();
}

TEST(FMODVoices, SetPositionAndGetPositionSpeakPcmAndMilliseconds)
{
    PullSystem pull(480);
    FMOD::Sound* ramp = Ramp(pull.system, 48000);
    FMOD::Channel* channel = Play(pull.system, ramp, true);
    // At 48 frames per millisecond, 250 ms is frame 12000, and the 24000 set below reads back as
    // 500 ms.
    ASSERT_EQ(channel->setPosition(250, FMOD_TIMEUNIT_MS), FMOD_OK);
    unsigned int pcm = 0, ms = 0;
    channel->getPosition(&pcm, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(pcm, 12000u);
    channel->setPaused(false);
    pull.Render(100); // 48000 frames: the ramp ends
    // From frame 12000 there are 36000 frames left, which end after 75 of the 100 blocks. The same
    // position gives two errors: the dead handle is reported as such, while a live channel rejects
    // 48000 because the last valid frame is 47999.
    EXPECT_EQ(channel->setPosition(48000, FMOD_TIMEUNIT_PCM), FMOD_ERR_INVALID_HANDLE);
    FMOD::Channel* again = Play(pull.system, ramp, true);
    EXPECT_EQ(again->setPosition(48000, FMOD_TIMEUNIT_PCM), FMOD_ERR_INVALID_PARAM) << "past the end";
    again->setPosition(24000, FMOD_TIMEUNIT_PCM);
    again->getPosition(&ms, FMOD_TIMEUNIT_MS);
    EXPECT_EQ(ms, 500u);
    ramp->release();
}

TEST(FMOD3D, TheRolloffCallbackRunsInUpdateOnTheCallersThreadAndItsGainReachesTheMix)
{
    PullSystem pull(256);
    static std::thread::id s_Main;
    // The counters are atomic because the callback would raise them from the mixer thread if it
    // were run there, which is the very thing the test looks for.
    static std::atomic<int> s_Calls, s_Elsewhere;
    static float s_Distance;
    s_Main = std::this_thread::get_id();
    s_Calls = 0;
    s_Elsewhere = 0;
    pull.system->set3DSettings(0.0f, 1.0f, 1.0f);
    // The returned gain is a fixed 0.25 and does not follow the distance, so it can't be confused
    // with the 1/5 that the inverse law gives at 5 units for a minimum distance of 1.
    pull.system->set3DRolloffCallback([](FMOD_CHANNEL*, float distance) {
        s_Calls++;
        if (std::this_thread::get_id() != s_Main)
            s_Elsewhere++;
        s_Distance = distance;
        return 0.25f;
    });
    // The listener looks along +z with +y up, which puts +x on its right.
    const FMOD_VECTOR origin = {0, 0, 0}, forward = {0, 0, 1}, up = {0, 1, 0}, ahead = {0, 0, 5}, right = {3, 0, 0};
    pull.system->set3DListenerAttributes(0, &origin, nullptr, &forward, &up);
    FMOD::Sound* dc = FloatSound(pull.system, std::vector<float>(48000, 1.0f), 1, 48000, FMOD_3D);
    FMOD::Channel* channel = Play(pull.system, dc, true);
    channel->set3DAttributes(&ahead, nullptr);
    channel->setPaused(false);
    // Update works out the 3D gain and pan on this thread; the mixer then uses the stored result,
    // so this has to run before rendering.
    pull.system->update();
    EXPECT_EQ(s_Calls.load(), 1);
    EXPECT_FLOAT_EQ(s_Distance, 5.0f);
    // The mixer runs on another thread, as the output's would.
    std::vector<float> out;
    std::thread mixer([&] { AudioKitLayer::RenderBlocks(pull.system, 4, &out); });
    // Joining makes the mixer thread's writes to out and to the counters visible here, so the
    // checks must stay after it.
    mixer.join();
    EXPECT_EQ(s_Calls.load(), 1) << "never called from the mixer";
    EXPECT_EQ(s_Elsewhere.load(), 0);
    EXPECT_FLOAT_EQ(out[0], 0.25f * static_cast<float>(std::cos(kPi / 4.0)));
    // To the listener's right, pan level 1: all right; pan level 0: centred at full gain.
    channel->set3DAttributes(&right, nullptr);
    // The new position reaches the mix through another update. The callback still returns 0.25, so
    // with the source fully right the left side is 0 and the right side 0.25.
    pull.system->update();
    out = pull.Render(1);
    EXPECT_NEAR(out[0], 0.0f, 1e-6);
    EXPECT_NEAR(out[1], 0.25f, 1e-6);
    // The pan level takes effect without an update. At 0 the sound is treated as 2D, so the
    // callback's 0.25 no longer applies and each side gets the plain centre gain.
    channel->set3DPanLevel(0.0f);
    out = pull.Render(1);
    EXPECT_FLOAT_EQ(out[0], static_cast<float>(std::cos(kPi / 4.0)));
    dc->release();
}

TEST(FMOD3D, DistanceConeAndSpreadGiveTheGainAndPanTheHeaderDocuments)
{
    PullSystem pull(256);
    const FMOD_VECTOR origin = {0, 0, 0}, forward = {0, 0, 1}, up = {0, 1, 0};
    pull.system->set3DListenerAttributes(0, &origin, nullptr, &forward, &up);
    FMOD::Sound* dc = FloatSound(pull.system, std::vector<float>(48000, 1.0f), 1, 48000, FMOD_3D);
    FMOD::Channel* channel = Play(pull.system, dc, true);
    channel->set3DMinMaxDistance(1.0f, 100.0f);
    channel->setPaused(false);
    struct Case
    {
        const char* what;
        FMOD_VECTOR position;
        float rolloffScale, spread;
        FMOD_VECTOR cone; // zero: no cone
        float gain, pan;
    };
    // With a minimum distance of 1 the gain is 1 / (1 + scale * (d - 1)), where d is first held to
    // 1..100: distance 5 at scale 2 gives 1/9, and 500 counts as 100. Half-way between the cone
    // angles the cone gain is half-way between 1 and 0.5, so 0.75 / 5 = 0.15.
    const Case cases[] = {
        {"ahead at 5", {0, 0, 5}, 1, 0, {0, 0, 0}, 1.0f / 5.0f, 0},
        {"inside the minimum distance", {0, 0, 0.5f}, 1, 0, {0, 0, 0}, 1, 0},
        {"beyond the maximum distance", {0, 0, 500}, 1, 0, {0, 0, 0}, 1.0f / 100.0f, 0},
        {"rolloff scale 2", {0, 0, 5}, 2, 0, {0, 0, 0}, 1.0f / 9.0f, 0},
        {"to the right", {3, 0, 0}, 1, 0, {0, 0, 0}, 1.0f / 3.0f, 1},
        {"to the right, spread 180", {3, 0, 0}, 1, 180, {0, 0, 0}, 1.0f / 3.0f, 0},
        {"to the right, spread 360", {3, 0, 0}, 1, 360, {0, 0, 0}, 1.0f / 3.0f, -1},
        {"cone facing the listener", {0, 0, 5}, 1, 0, {0, 0, -1}, 1.0f / 5.0f, 0},
        {"cone facing away", {0, 0, 5}, 1, 0, {0, 0, 1}, 0.5f / 5.0f, 0},
        {"cone sideways (whole angle 180, between 90 and 270)", {0, 0, 5}, 1, 0, {1, 0, 0}, 0.75f / 5.0f, 0},
    };
    for (const Case& c : cases)
    {
        pull.system->set3DSettings(0.0f, 1.0f, c.rolloffScale);
        FMOD_VECTOR position = c.position, cone = c.cone;
        channel->set3DAttributes(&position, nullptr);
        channel->set3DSpread(c.spread);
        // One channel serves the whole table, so a case without a cone sets a full 360 degree cone
        // of gain 1 and does not inherit the settings of an earlier case.
        if (cone.x != 0 || cone.y != 0 || cone.z != 0)
        {
            channel->set3DConeOrientation(&cone);
            channel->set3DConeSettings(90.0f, 270.0f, 0.5f);
        }
        else
            channel->set3DConeSettings(360.0f, 360.0f, 1.0f);
        pull.system->update();
        // Ten cases of 256 frames use 2560 of the 48000 source frames, so the sound can't run out
        // during the table.
        const std::vector<float> out = pull.Render(1);
        const double t = (c.pan + 1.0) * kPi / 4.0;
        EXPECT_NEAR(out[0], c.gain * std::cos(t), 1e-5) << c.what;
        EXPECT_NEAR(out[1], c.gain * std::sin(t), 1e-5) << c.what;
    }
    dc->release();
}

TEST(FMODMixer, TheHermiteResamplerFollowsACurveCloserThanTheLinearOne)
{
    // Half-speed playback of a sine of 16 frames: every other output frame
    // falls between two source frames, where the two methods differ.
    double worst[2] = {0.0, 0.0};
    const FMOD_DSP_RESAMPLER methods[2] = {FMOD_DSP_RESAMPLER_LINEAR, FMOD_DSP_RESAMPLER_SPLINE};
    for (int m = 0; m < 2; m++)
    {
        // The last argument leaves the system uninitialised, because the resampler is chosen
        // through setSoftwareFormat, which has to be called before init.
        PullSystem pull(512, 32, 64, AudioKitLayer::Backend::Real, false);
        ASSERT_EQ(pull.system->setSoftwareFormat(48000, FMOD_SOUND_FORMAT_PCM16, 0, 8, methods[m]), FMOD_OK);
        ASSERT_EQ(pull.system->init(8, 0, nullptr), FMOD_OK);
        FMOD::Sound* sine = FloatSound(pull.system, Sine(1600, 16.0, 1.0f), 1, 48000, FMOD_LOOP_NORMAL);
        FMOD::Channel* channel = Play(pull.system, sine, true);
        channel->setFrequency(24000.0f);
        // Fully left gives the left side a gain of exactly 1, so the output can be compared with
        // the sine without scaling.
        channel->setPan(-1.0f);
        channel->setPaused(false);
        const std::vector<float> out = pull.Render(2);
        for (size_t f = 0; f < out.size() / 2; f++)
            worst[m] = std::max(worst[m], std::fabs(out[f * 2] - std::sin(2.0 * kPi * (f * 0.5) / 16.0)));
        sine->release();
    }
    EXPECT_LT(worst[1], worst[0] / 2.0) << "linear " << worst[0] << ", Hermite " << worst[1];
    // Linear interpolation at a midpoint is too small by a factor of cos(pi / 16) = 0.981, which
    // makes its worst error about 0.019. The bound of 0.03 thus checks that the linear path is
    // itself correct, so that beating it means something.
    EXPECT_LT(worst[0], 0.03);
}

namespace
{
    // What linear resampling of `source` (mono) from frame 0 gives, computed
    // here on its own: frame f reads at f × step, wrapped into the loop
    // [loopStart, loopEnd] when looping; the frame after the loop's end is
    // its start, after the data's end silence; a read past the end stops.
    std::vector<double> LinearReference(const std::vector<float>& source, double step, bool loop, size_t loopStart, size_t loopEnd,
                                        size_t frames, bool interpolate)
    {
        std::vector<double> out;
        double position = 0.0;
        for (size_t f = 0; f < frames; f++)
        {
            const size_t i0 = static_cast<size_t>(position);
            if (i0 >= source.size())
                break;
            const double t = position - static_cast<double>(i0);
            // Only the right-hand neighbour wraps: between loopEnd and the next frame the value
            // slides towards loopStart, so the loop has no jump. Without a loop the last frame
            // slides towards 0.
            const size_t i1 = loop && i0 >= loopEnd ? loopStart : i0 + 1;
            const double next = i1 < source.size() ? source[i1] : 0.0;
            out.push_back(interpolate ? source[i0] + (next - source[i0]) * t : source[i0]);
            position += step;
            if (loop)
                while (position >= static_cast<double>(loopEnd + 1))
                    position -= static_cast<double>(loopEnd + 1 - loopStart);
            else if (position >= static_cast<double>(source.size()))
                break;
        }
        return out;
    }
}

TEST(FMODMixer, LinearResamplingFollowsTheSourceAcrossLoopPointsAndTheEndAtAnyPitch)
{
    // A ramp of distinct values, so every misplaced read shows; steps that
    // cross the loop's end between frames, land on it, skip over a short
    // loop several times in one frame, or stand still.
    const struct
    {
        double step;
        bool loop;
        size_t loopStart, loopEnd;
        int channels;
        FMOD_DSP_RESAMPLER resampler;
    } cases[] = {
        {0.73, true, 0, 299, 1, FMOD_DSP_RESAMPLER_LINEAR},   {1.0, true, 40, 199, 1, FMOD_DSP_RESAMPLER_LINEAR},
        {1.37, true, 100, 130, 2, FMOD_DSP_RESAMPLER_LINEAR}, {7.9, true, 10, 14, 1, FMOD_DSP_RESAMPLER_LINEAR},
        {2.5, false, 0, 299, 1, FMOD_DSP_RESAMPLER_LINEAR},   {0.37, false, 0, 299, 2, FMOD_DSP_RESAMPLER_LINEAR},
        {1.37, true, 50, 120, 1, FMOD_DSP_RESAMPLER_NOINTERP}, {0.0, false, 0, 299, 1, FMOD_DSP_RESAMPLER_LINEAR},
    };
    for (const auto& c : cases)
    {
        PullSystem pull(256, 32, 64, AudioKitLayer::Backend::Real, false);
        ASSERT_EQ(pull.system->setSoftwareFormat(48000, FMOD_SOUND_FORMAT_PCM16, 0, 8, c.resampler), FMOD_OK);
        ASSERT_EQ(pull.system->init(8, 0, nullptr), FMOD_OK);
        std::vector<float> mono(300);
        // Even frames hold i / 300 and odd ones (300 - i) / 300, so neighbours are mostly far
        // apart (frame 10 is 10/300, frame 11 is 289/300) and a read that is one frame off stands
        // out.
        for (size_t i = 0; i < mono.size(); i++)
            mono[i] = static_cast<float>(i % 2 == 0 ? i : 300 - i) / 300.0f;
        std::vector<float> samples;
        for (float v : mono)
            for (int ch = 0; ch < c.channels; ch++)
                samples.push_back(ch == 0 ? v : -v);
        FMOD::Sound* sound = FloatSound(pull.system, samples, c.channels, 48000, c.loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
        if (c.loop)
        {
            // The loop end is inclusive: 0 to 299 covers the whole sound of 300 frames. The frames
            // before loopStart are heard once, since playback begins at frame 0.
            ASSERT_EQ(sound->setLoopPoints(static_cast<unsigned int>(c.loopStart), FMOD_TIMEUNIT_PCM, static_cast<unsigned int>(c.loopEnd),
                                           FMOD_TIMEUNIT_PCM),
                      FMOD_OK);
        }
        FMOD::Channel* channel = Play(pull.system, sound, true);
        channel->setFrequency(static_cast<float>(48000.0 * c.step));
        channel->setPan(0.0f);
        channel->setPaused(false);
        const std::vector<float> out = pull.Render(4);
        const std::vector<double> expected =
            LinearReference(mono, c.step, c.loop, c.loopStart, c.loopEnd, out.size() / 2, c.resampler == FMOD_DSP_RESAMPLER_LINEAR);
        double left = 0, right = 0;
        ExpectedGains(0.0, c.channels, &left, &right);
        for (size_t f = 0; f < out.size() / 2; f++)
        {
            // Past the end of the reference the output must be silent. At step 2.5 the 300 frames
            // last 120 output frames, and the rest of the 1024 are checked against 0.
            const double e = f < expected.size() ? expected[f] : 0.0;
            ASSERT_NEAR(out[f * 2], e * left, 2e-5) << "frame " << f << " step " << c.step << " loop " << c.loop;
            // The second source channel is the first negated, so for stereo the right side must
            // come out with the opposite sign.
            ASSERT_NEAR(out[f * 2 + 1], (c.channels == 2 ? -e : e) * right, 2e-5) << "frame " << f << " step " << c.step;
        }
        sound->release();
    }
}

TEST(FMODMixer, FloatSamplesThatAreNotNumbersPlayAsSilenceWhetherMadeOrWrittenThroughALock)
{
    PullSystem pull(64);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples(64, 0.5f);
    samples[3] = nan;
    samples[4] = -inf;
    FMOD::Sound* sound = FloatSound(pull.system, samples);
    void *p1 = nullptr, *p2 = nullptr;
    unsigned int l1 = 0, l2 = 0;
    // Offset and length are in bytes: 40 is frame 10 of a mono float sound, and 8 bytes cover
    // frames 10 and 11. The range does not run past the end, so the whole of it is in the first
    // part and p2 is not written.
    ASSERT_EQ(sound->lock(10 * 4, 8, &p1, &p2, &l1, &l2), FMOD_OK);
    const float written[2] = {inf, 0.25f};
    memcpy(p1, written, sizeof(written));
    ASSERT_EQ(sound->unlock(p1, p2, l1, l2), FMOD_OK);
    FMOD::Channel* channel = Play(pull.system, sound, true);
    channel->setPan(-1.0f);
    channel->setPaused(false);
    const std::vector<float> out = pull.Render(1);
    for (size_t f = 0; f < 64; f++)
    {
        // Just the three bad samples turn to 0. The 0.25 written beside the infinity and the 0.5
        // around the others must survive, so a bad value may not spoil its neighbours.
        const float expected = f == 3 || f == 4 || f == 10 ? 0.0f : f == 11 ? 0.25f : 0.5f;
        ASSERT_FLOAT_EQ(out[f * 2], expected) << "frame " << f;
    }
    sound->release();
}
