// Channels on the recording fake: what a channel set up before it has a kit
// channel hands over when it gets one (in order, before it is unpaused),
// what a bound channel hands the kit for out-of-range values, the frequency
// from pitch, Doppler pitch and the sound's own rate, and a position the kit
// is not ready for, set again by the next update; and that a channel whose
// voice ended (played out, stopped, its sound disposed) reads null, and what
// the kit objects carry as user data.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Testing/LogCapture.h"

namespace
{
    // Gives each test a manager on the recording backend and one looping 3D sound. Tests create
    // channels on that sound and then read the kit's log to see which calls arrived.
    class SoundChannelTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // Comes first, because the system and the sound manager used below belong to the
            // installed manager.
            kit.Install(AudioKitLayer::Backend::Recording, true);
            system = kit.manager->GetFMODSystem();
            // A tenth of a second of silence at 32 kHz, as a float sound over memory.
            samples.assign(3200, 0.0f);
            FMOD_CREATESOUNDEXINFO info = SilenceInfo();
            // The raw data has no header, so format, rate and length have to come from info. The
            // handle is filled through the reference argument.
            ASSERT_EQ(kit.manager->GetSoundManager()->CreateSoundInternal(reinterpret_cast<const char*>(samples.data()),
                                                                          FMOD_OPENMEMORY | FMOD_OPENRAW | FMOD_LOOP_NORMAL | FMOD_3D | FMOD_SOFTWARE,
                                                                          &info, sound, 0, nullptr),
                      FMOD_OK);
            ASSERT_FALSE(sound.IsNull());
        }
        void TearDown() override
        {
            // Releases the sound while its manager still exists; kit.Remove takes the manager
            // away.
            sound = SoundHandle();
            kit.Remove();
        }
        // The samples as a raw mono float sound at 32 kHz.
        FMOD_CREATESOUNDEXINFO SilenceInfo() const
        {
            FMOD_CREATESOUNDEXINFO info = {};
            info.cbsize = 136;
            // Counted in bytes, not samples: 3200 samples of 4 bytes are 12800. At 32000 samples a
            // second they last 0.1 s.
            info.length = static_cast<unsigned int>(samples.size() * sizeof(float));
            info.numchannels = 1;
            info.defaultfrequency = 32000;
            info.format = FMOD_SOUND_FORMAT_PCMFLOAT;
            return info;
        }
        // The channel calls logged since the last look, without the queries.
        std::vector<std::string> ChannelCalls()
        {
            // Returns names without arguments, for tests that check order only. Taking the log
            // empties it, so each call covers just what happened since the previous one.
            std::vector<std::string> calls;
            for (const std::string& line : AudioKitLayer::TakeLog(system))
                if (line.compare(0, 9, "Channel::") == 0 && line.compare(0, 12, "Channel::get") != 0 && line.compare(0, 11, "Channel::is") != 0)
                    calls.push_back(line.substr(0, line.find('(')));
            return calls;
        }
        std::vector<std::string> ChannelLines()
        {
            // Keeps arguments and queries, for tests that check the values handed over. It takes
            // from the same log as ChannelCalls, so a line read by one is gone for the other.
            std::vector<std::string> lines;
            for (const std::string& line : AudioKitLayer::TakeLog(system))
                if (line.compare(0, 9, "Channel::") == 0)
                    lines.push_back(line);
            return lines;
        }
        // Plays the sound directly on the kit, past the sound layer, so a test decides itself when
        // an instance is bound. It starts paused, as SetFMODChannel expects.
        FMOD::Channel* PlayPaused()
        {
            FMOD::Channel* channel = nullptr;
            // EXPECT and not ASSERT, because ASSERT can only be used in functions that return
            // void.
            EXPECT_EQ(system->playSound(FMOD_CHANNEL_FREE, sound.GetInstance()->GetSound(), true, &channel), FMOD_OK);
            return channel;
        }

        AudioManagerOnPullKit kit;
        FMOD::System* system = nullptr;
        std::vector<float> samples;
        SoundHandle sound;
    };
}

TEST_F(SoundChannelTest, ValuesSetBeforeTheKitChannelReachItInTableOrderBeforeItIsUnpaused)
{
    // Create makes an instance without a kit channel, so everything up to SetFMODChannel goes into
    // the buffer.
    SoundChannel channel = SoundChannel::Create(sound, true);
    const FMOD_VECTOR position = {1.0f, 2.0f, 3.0f}, velocity = {0.0f, 0.0f, 0.0f};
    // Set in another order than the table's.
    EXPECT_EQ(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 4800), FMOD_OK);
    EXPECT_EQ(channel->set3DAttributes(&position, &velocity), FMOD_OK);
    EXPECT_EQ(channel->set3DMinMaxDistance(2.0f, 50.0f), FMOD_OK);
    EXPECT_EQ(channel->set3DDopplerLevel(0.5f), FMOD_OK);
    EXPECT_EQ(channel->set3DConeSettings(90.0f, 180.0f, 0.5f), FMOD_OK);
    FMOD_VECTOR cone = {1.0f, 0.0f, 0.0f};
    EXPECT_EQ(channel->set3DConeOrientation(&cone), FMOD_OK);
    // Takes the unbound path of SetReverbRoom, which stores the level through setReverbProperties.
    // That is why setReverbProperties appears in the expected list.
    EXPECT_EQ(channel->SetReverbRoom(-1000), FMOD_OK);
    FMOD_VECTOR readBack = {};
    EXPECT_EQ(channel->get3DConeOrientation(&readBack), FMOD_OK) << "answered from the stored value";
    EXPECT_EQ(readBack.x, 1.0f);
    // These three setters only store. No Update call follows here, so the values can reach the kit
    // only through the binding.
    channel->SetSourceVolume(0.25f);
    channel->SetPitch(1.5f);
    channel->SetDopplerPitch(0.5f);
    FMOD::Channel* kitChannel = PlayPaused();
    // Throws away the lines logged while the kit channel was started, leaving only what the
    // binding causes.
    AudioKitLayer::TakeLog(system);
    channel->SetFMODChannel(kitChannel);
    channel->SetPaused(false);
    channel->UpdatePauseState();
    std::vector<std::string> calls = ChannelCalls();
    // Binding also installs user data and a callback. They are not buffered parameters, so they
    // are taken out before the order is compared.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& c) { return c == "Channel::setUserData" || c == "Channel::setCallback"; }),
                calls.end());
    // The first seven follow the Parameter enum, then come volume and frequency. The first
    // setPaused is the binding's own, still paused; the second comes from the UpdatePauseState
    // call after SetPaused(false).
    const std::vector<std::string> expected = {"Channel::setReverbProperties", "Channel::setDelay",          "Channel::set3DAttributes",
                                               "Channel::set3DConeOrientation", "Channel::set3DConeSettings", "Channel::set3DDopplerLevel",
                                               "Channel::set3DMinMaxDistance",  "Channel::setVolume",         "Channel::setFrequency",
                                               "Channel::setPaused",            "Channel::setPaused"};
    EXPECT_EQ(calls, expected);
    float frequency = 0.0f;
    ASSERT_EQ(kitChannel->getFrequency(&frequency), FMOD_OK);
    // 32000 x 1.5 x 0.5 is 24000 Hz.
    EXPECT_FLOAT_EQ(frequency, 32000.0f * 1.5f * 0.5f) << "pitch x Doppler pitch x the sound's rate";
    FMOD_REVERB_CHANNELPROPERTIES reverb = {};
    ASSERT_EQ(kitChannel->getReverbProperties(&reverb), FMOD_OK);
    EXPECT_EQ(reverb.Room, -1000) << "the reverb send set while waiting";
    bool paused = true;
    ASSERT_EQ(kitChannel->getPaused(&paused), FMOD_OK);
    EXPECT_FALSE(paused);
    channel->Stop();
}

TEST_F(SoundChannelTest, ABoundChannelHandsTheKitValuesItAccepts)
{
    SoundChannel channel = SoundChannel::Create(sound, true);
    channel->SetFMODChannel(PlayPaused());
    AudioKitLayer::TakeLog(system);
    struct Case { float minDistance, maxDistance; const char* kit; };
    // The minimum is limited first and the maximum is then held against it: -1 and -5 give 0 and
    // 0, and 3 and 2 give 3 and 3. The last pair is in range and passes unchanged.
    const Case ranges[] = {
        {-1.0f, -5.0f, "Channel::set3DMinMaxDistance(0, 0)"},
        {-1.0f, 5.0f, "Channel::set3DMinMaxDistance(0, 5)"},
        {3.0f, 2.0f, "Channel::set3DMinMaxDistance(3, 3)"},
        {1.0f, 500.0f, "Channel::set3DMinMaxDistance(1, 500)"},
    };
    for (const Case& c : ranges)
    {
        EXPECT_EQ(channel->set3DMinMaxDistance(c.minDistance, c.maxDistance), FMOD_OK) << c.kit;
        const std::vector<std::string> lines = ChannelLines();
        // Distances are not compared with the last ones sent, so each set makes exactly one kit
        // call.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.kit);
    }
    EXPECT_EQ(channel->set3DPanLevel(2.0f), FMOD_OK);
    EXPECT_EQ(channel->set3DSpread(-10.0f), FMOD_OK);
    EXPECT_EQ(channel->set3DSpread(720.0f), FMOD_OK);
    // Both spread calls appear because the limited values differ: -10 becomes 0 and 720 becomes
    // 360.
    EXPECT_EQ(ChannelLines(), (std::vector<std::string>{"Channel::set3DPanLevel(1)", "Channel::set3DSpread(0)", "Channel::set3DSpread(360)"}));
    channel->Stop();

    // The same values set before a kit channel exists reach it as the kit accepts them.
    for (const Case& c : ranges)
    {
        // A new voice for each pair, since Stop ends the voice and a bound channel would not use
        // the replay.
        SoundChannel waiting = SoundChannel::Create(sound, true);
        EXPECT_EQ(waiting->set3DMinMaxDistance(c.minDistance, c.maxDistance), FMOD_OK) << c.kit;
        EXPECT_EQ(waiting->set3DPanLevel(2.0f), FMOD_OK);
        EXPECT_EQ(waiting->set3DSpread(720.0f), FMOD_OK);
        waiting->SetFMODChannel(PlayPaused());
        std::vector<std::string> lines;
        // Binding logs other calls too, such as volume and pause, so only the three limited
        // parameters are kept.
        for (const std::string& line : ChannelLines())
            if (line.compare(0, 22, "Channel::set3DMinMaxDi") == 0 || line.compare(0, 19, "Channel::set3DPanLe") == 0 ||
                line.compare(0, 19, "Channel::set3DSprea") == 0)
                lines.push_back(line);
        // Distance, pan level and spread come in enum order, which here is also the order they
        // were set in.
        EXPECT_EQ(lines, (std::vector<std::string>{c.kit, "Channel::set3DPanLevel(1)", "Channel::set3DSpread(360)"}));
        waiting->Stop();
    }
}

TEST_F(SoundChannelTest, APositionTheKitIsNotReadyForIsSetAgainByTheNextUpdate)
{
    struct Case
    {
        const char* unit;
        FMOD_TIMEUNIT timeUnit;
        // A pointer to the setter lets the same steps run for both units. At 32 kHz the two values
        // name the same place: 1600 frames are 50 ms.
        void (SoundChannelInstance::*set)(unsigned int);
        unsigned int value;
    };
    const Case cases[] = {
        {"sample frames", FMOD_TIMEUNIT_PCM, &SoundChannelInstance::SetPositionPCM, 1600},
        {"milliseconds", FMOD_TIMEUNIT_MS, &SoundChannelInstance::SetPositionMS, 50},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.unit);
        SoundChannel channel = sound.CreateChannel(true);
        ASSERT_TRUE(channel.IsValid());
        // The channel has to be bound already: on an unbound one the setter would only fill the
        // buffer and there would be nothing to retry.
        ASSERT_NE(channel->GetFMODChannel(), nullptr);
        // Makes the kit refuse the next setPosition, the one made by the setter itself. The retry
        // then meets the fake's normal answer.
        AudioKitLayer::ScriptResult(system, "Channel::setPosition", FMOD_ERR_NOTREADY);
        AudioKitLayer::TakeLog(system);
        {
            // Captures the log around the setter alone, so messages from other steps cannot fail
            // the check.
            LogCapture log;
            ((*channel.Get()).*c.set)(c.value);
            EXPECT_EQ(log.Text(), "") << "not ready is no error";
        }
        SoundManager* sounds = kit.manager->GetSoundManager();
        // The first update performs the retry. The second shows that the pending flag was cleared,
        // as a third setPosition would otherwise be logged.
        sounds->Update();
        sounds->Update();
        unsigned int position = 0;
        ASSERT_EQ(channel->GetFMODChannel()->getPosition(&position, c.timeUnit), FMOD_OK);
        // Read from the kit channel in the unit it was set in, which shows the retry carried the
        // right value and unit.
        EXPECT_EQ(position, c.value);
        const std::vector<std::string> lines = ChannelLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.compare(0, 20, "Channel::setPosition") == 0; }),
                  2)
            << "the refused call and one retry";
        channel->Stop();
    }
}

TEST_F(SoundChannelTest, AnUnboundChannelPlaysNothingIsVirtualAndKeepsItsPositionsForTheKitChannel)
{
    SoundChannel channel = SoundChannel::Create(sound, true);
    // Both start as the opposite of the expected answer, so a call that wrote nothing would be
    // noticed.
    bool playing = true, isVirtual = false;
    EXPECT_EQ(channel->isPlaying(&playing), FMOD_OK);
    EXPECT_FALSE(playing);
    EXPECT_EQ(channel->isVirtual(&isVirtual), FMOD_OK);
    EXPECT_TRUE(isVirtual);
    // Milliseconds are set before frames, the reverse of the replay order checked below.
    channel->SetPositionMS(25);
    channel->SetPositionPCM(800);
    unsigned int frames = 0, milliseconds = 0;
    EXPECT_EQ(channel->GetPositionPCM(&frames), FMOD_OK);
    EXPECT_EQ(channel->GetPositionMS(&milliseconds), FMOD_OK);
    EXPECT_EQ(frames, 800u);
    EXPECT_EQ(milliseconds, 25u);
    FMOD::Channel* kitChannel = PlayPaused();
    AudioKitLayer::TakeLog(system);
    channel->SetFMODChannel(kitChannel);
    std::vector<std::string> positions;
    for (const std::string& line : ChannelLines())
        if (line.compare(0, 20, "Channel::setPosition") == 0)
            positions.push_back(line);
    // The second argument is the kit's time unit, 2 for PCM and 1 for milliseconds. The frames
    // come first because kPositionPCM precedes kPositionMS in the enum.
    EXPECT_EQ(positions, (std::vector<std::string>{"Channel::setPosition(800, 2)", "Channel::setPosition(25, 1)"}))
        << "sample frames first, then milliseconds";
    // The millisecond call is the later one and decides the position. At 32 kHz 800 frames are
    // also 25 ms, so the two agree.
    ASSERT_EQ(kitChannel->getPosition(&milliseconds, FMOD_TIMEUNIT_MS), FMOD_OK);
    EXPECT_EQ(milliseconds, 25u);
    channel->Stop();
}

TEST_F(SoundChannelTest, DelaysAreReplayedByTypeAndReadBackFromTheStoredWordsAfterTheKitChannelRan)
{
    SoundChannel channel = SoundChannel::Create(sound, true);
    // Set in the order pause, end, start, so a replay in order of setting would show up in the
    // comparison below. Each type has its own low word, which would expose mixed slots.
    EXPECT_EQ(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_PAUSE, 0, 300), FMOD_OK);
    EXPECT_EQ(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, 1, 200), FMOD_OK);
    EXPECT_EQ(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 100), FMOD_OK);
    FMOD::Channel* kitChannel = PlayPaused();
    AudioKitLayer::TakeLog(system);
    channel->SetFMODChannel(kitChannel);
    std::vector<std::string> delays;
    for (const std::string& line : ChannelLines())
        if (line.compare(0, 17, "Channel::setDelay") == 0)
            delays.push_back(line);
    // The first argument is the delay type, 1 to 3. Each line pairs a type with the words stored
    // in its own slot.
    EXPECT_EQ(delays, (std::vector<std::string>{"Channel::setDelay(1, 0, 100)", "Channel::setDelay(2, 1, 200)", "Channel::setDelay(3, 0, 300)"}));
    // Lets the mixer run with the kit channel bound, so the values read back below are checked
    // after playback and not just after the replay.
    ASSERT_EQ(AudioKitLayer::RenderBlocks(system, 2, nullptr), FMOD_OK);
    // Replaces the start words on a bound channel, which shows that setDelay stores them even when
    // the kit gets them at once.
    EXPECT_EQ(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 4800), FMOD_OK);
    // The kit is not asked: its answer would not matter.
    AudioKitLayer::ScriptResult(system, "Channel::getDelay", FMOD_ERR_INVALID_HANDLE, 3);
    struct Case { FMOD_DELAYTYPE type; unsigned int hi, lo; };
    const Case cases[] = {{FMOD_DELAYTYPE_DSPCLOCK_START, 0, 4800}, {FMOD_DELAYTYPE_DSPCLOCK_END, 1, 200}, {FMOD_DELAYTYPE_DSPCLOCK_PAUSE, 0, 300}};
    for (const Case& c : cases)
    {
        // 7 occurs in none of the expected words, so an output left unwritten fails the
        // comparison.
        unsigned int hi = 7, lo = 7;
        EXPECT_EQ(channel->getDelay(c.type, &hi, &lo), FMOD_OK) << c.type;
        EXPECT_EQ(hi, c.hi) << c.type;
        EXPECT_EQ(lo, c.lo) << c.type;
    }
    channel->Stop();
}

namespace
{
    // A tenth of a second at 32 kHz that does not loop, so that the mixer
    // plays it out.
    class SoundChannelEndTest : public SoundChannelTest
    {
    protected:
        // Differs from the fixture's sound in having FMOD_LOOP_OFF and no 3D flag. The looping
        // sound would never reach an end for the kit to report.
        SoundHandle OneShotSound()
        {
            FMOD_CREATESOUNDEXINFO info = SilenceInfo();
            SoundHandle handle;
            EXPECT_EQ(kit.manager->GetSoundManager()->CreateSoundInternal(reinterpret_cast<const char*>(samples.data()),
                                                                          FMOD_OPENMEMORY | FMOD_OPENRAW | FMOD_LOOP_OFF | FMOD_SOFTWARE,
                                                                          &info, handle, 0, nullptr),
                      FMOD_OK);
            return handle;
        }
        // Mixes past the sound's end on a thread of its own, as the output's
        // thread does; the kit reports the end at its next update.
        void PlayOutOnAnotherThread()
        {
            int rate = 0;
            unsigned int block = 0;
            ASSERT_EQ(system->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr), FMOD_OK);
            // The block size comes from the kit, so the number of blocks below follows its
            // settings.
            ASSERT_EQ(system->getDSPBufferSize(&block, nullptr), FMOD_OK);
            // A tenth of a second in output frames, divided into blocks. The division rounds down,
            // so one extra block covers the remainder and another goes past the end: at 48000 Hz
            // with blocks of 1024 that is 4 + 2 = 6.
            const unsigned int blocks = static_cast<unsigned int>(rate / 10) / block + 2;
            // Starts as an error, so the check at the end passes only if the render call stored
            // its own result.
            FMOD_RESULT rendered = FMOD_ERR_INTERNAL;
            std::thread mixer([&] { rendered = AudioKitLayer::RenderBlocks(system, blocks, nullptr); });
            // The join comes before the result is read: it ends the other thread's use of the
            // variable and makes its write visible here.
            mixer.join();
            ASSERT_EQ(rendered, FMOD_OK);
        }
    };
}

TEST_F(SoundChannelEndTest, EveryReferenceReadsNullOnceTheVoiceEndsWhicheverWayItEnds)
{
    struct Case
    {
        const char* what;
        // Takes the channel and the sound's handle, since one of the cases ends the voice through
        // its sound.
        std::function<void(SoundChannel&, SoundHandle&)> end;
    };
    const Case cases[] = {
        {"the mixer plays it out",
         [this](SoundChannel& channel, SoundHandle&) {
             PlayOutOnAnotherThread();
             // The voice has finished in the mixer, but the instance goes only when the kit's
             // callback runs inside system->update below.
             EXPECT_TRUE(channel.IsValid()) << "only the main thread's kit update reports the end";
             ASSERT_EQ(system->update(), FMOD_OK);
         }},
        {"stopped on the main thread",
         [this](SoundChannel& channel, SoundHandle&) {
             channel->Stop();
             // The kit's own report of the stop comes later and finds nothing.
             ASSERT_EQ(system->update(), FMOD_OK);
         }},
        {"stopped after the mixer ended it, before the kit reported it",
         [this](SoundChannel& channel, SoundHandle&) {
             PlayOutOnAnotherThread();
             // The kit channel has run out by now but its end is not yet reported, so Stop still
             // finds it bound. The update that follows must not end the voice a second time.
             channel->Stop();
             ASSERT_EQ(system->update(), FMOD_OK);
         }},
        {"its sound disposed",
         [this](SoundChannel&, SoundHandle& handle) {
             // Ends the voice from the sound's side: no channel method is called, and the
             // references still have to read null.
             handle.GetInstance()->Dispose();
             EXPECT_TRUE(handle.IsNull());
             // Disposed sounds are dealt with in the flush, so it has to run before the references
             // are checked.
             kit.manager->GetSoundManager()->FlushDisposedSounds();
             ASSERT_EQ(system->update(), FMOD_OK);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case needs its own sound, because the last one disposes it.
        SoundHandle handle = OneShotSound();
        ASSERT_FALSE(handle.IsNull());
        // Taken before the channel is created, so the test relies only on the difference and not
        // on the absolute count.
        const int before = SoundManager::s_ChannelInstanceCount.load();
        // Not paused, so that the mixer can advance the voice to its end.
        SoundChannel channel = handle.CreateChannel(false);
        ASSERT_TRUE(channel.IsValid());
        ASSERT_NE(channel->GetFMODChannel(), nullptr);
        // A second reference to the same weak record, which shows that ending the voice reaches
        // all holders and not just the one used to stop it.
        const SoundChannel copy = channel;
        EXPECT_EQ(SoundManager::s_ChannelInstanceCount.load(), before + 1);
        c.end(channel, handle);
        EXPECT_TRUE(channel.IsNull());
        EXPECT_TRUE(copy.IsNull());
        EXPECT_EQ(SoundManager::s_ChannelInstanceCount.load(), before) << "the voice is freed";
        // Gives back the handle and flushes, so that no sound from this case is left when the next
        // one starts.
        handle.Release();
        kit.manager->GetSoundManager()->FlushDisposedSounds();
    }
}

TEST_F(SoundChannelTest, KitUserDataNamesItsTypeAndOnlyItsOwnTypeReadsThePointer)
{
    // The tag is a hash of the type's text. The usual test string "123456789" pins the algorithm,
    // so a change to it is noticed.
    EXPECT_EQ(SoundUserDataTag("123456789"), 0xCBF43926u) << "the CRC-32 check value";
    SoundChannel channel = sound.CreateChannel(true);
    ASSERT_NE(channel->GetFMODChannel(), nullptr);
    void* channelData = nullptr;
    void* soundData = nullptr;
    // Fetched from the kit and not from the instance, so the test sees the very pointers a kit
    // callback would get.
    ASSERT_EQ(channel->GetFMODChannel()->getUserData(&channelData), FMOD_OK);
    ASSERT_EQ(sound.GetInstance()->GetSound()->getUserData(&soundData), FMOD_OK);
    struct Case
    {
        void* data;
        const char* type;
        bool isChannel;
    };
    // One entry for each kind of kit object. The flag says which of the two typed reads below must
    // succeed.
    const Case cases[] = {{channelData, "[with T = SoundChannelInstance]", true}, {soundData, "[with T = SoundHandle::Instance]", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        ASSERT_NE(c.data, nullptr);
        // The raw pointer can be viewed as SoundUserDataGeneric for either kind, which is what
        // allows the tag to be checked before the type is known.
        const SoundUserDataGeneric& data = *static_cast<const SoundUserDataGeneric*>(c.data);
        ASSERT_NE(data.typeText, nullptr);
        const std::string text = data.typeText;
        // Looks for the part that names the type, because more text may stand around it.
        EXPECT_NE(text.find(c.type), std::string::npos) << text;
        EXPECT_EQ(data.tag, SoundUserDataTag(data.typeText));
        // Each pointer is read as both types: the matching read returns the object and the other
        // returns null, so a callback cannot take a sound for a channel.
        EXPECT_EQ(SoundUserDataGeneric::Get<SoundChannelInstance>(c.data), c.isChannel ? channel.Get() : nullptr);
        EXPECT_EQ(SoundUserDataGeneric::Get<SoundHandle::Instance>(c.data), c.isChannel ? nullptr : sound.GetInstance());
    }
    channel->Stop();
}
