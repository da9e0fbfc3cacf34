// The sound layer on the recording fake, over sounds in a resource file:
// which requests share an instance, a stream's second channel on an
// instance of its own in the same ring, a channel stopped while its sound
// opens, the unknown-type retry of a sound the kit cannot place, the kit's
// debug level from the engine arguments, the main-thread checks of the two
// handle kinds, and the memory figure of a ring.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/Utilities/Argv.h"
#include "Testing/LogCapture.h"

namespace
{
    // The two modes differ in their last flag alone. Neither holds FMOD_NONBLOCKING, so a sound
    // requested with them is opened before the request returns; tests that need a sound still
    // opening add that flag themselves.
    const FMOD_MODE kSampleMode = FMOD_SOFTWARE | FMOD_3D | FMOD_LOOP_OFF | FMOD_CREATESAMPLE;
    const FMOD_MODE kStreamMode = FMOD_SOFTWARE | FMOD_3D | FMOD_LOOP_OFF | FMOD_CREATESTREAM;

    // Gives each test a started audio manager on the recording back-end and two sound resources in
    // one file. The kit calls a test causes are read back through the log of `system`.
    class SoundManagerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            kit.Install(AudioKitLayer::Backend::Recording, true);
            // Both pointers are borrowed from the manager that Install made and started; they must
            // not be used once TearDown has removed it.
            system = kit.manager->GetFMODSystem();
            sounds = kit.manager->GetSoundManager();
            const std::vector<uint8_t> wav = AudioClipTesting::SineWav(4800);
            resource.m_Source = folder.FileName().c_str();
            resource.m_Offset = folder.Append(wav);
            resource.m_Size = wav.size();
            // Copied after source and size are set, so the two resources differ in offset alone:
            // same file, same length, same bytes. A lookup that left the offset out would take
            // them for one sound.
            other = resource;
            other.m_Offset = folder.Append(wav);
        }
        // Runs after the test body has returned, so the handles and channels it held as locals are
        // destroyed while the manager still exists.
        void TearDown() override { kit.Remove(); }

        // The kit calls named `prefix...` logged since the last look.
        std::vector<std::string> Calls(const std::string& prefix)
        {
            // TakeLog empties the log, so lines that do not match the prefix are lost as well. A
            // test that needs two kinds of call from the same stretch has to take the log once and
            // filter it itself.
            std::vector<std::string> calls;
            for (const std::string& line : AudioKitLayer::TakeLog(system))
                if (line.compare(0, prefix.size(), prefix) == 0)
                    calls.push_back(line);
            return calls;
        }

        AudioClipTesting::ResourceFolder folder;
        AudioManagerOnPullKit kit;
        FMOD::System* system = nullptr;
        SoundManager* sounds = nullptr;
        StreamedResource resource, other;
    };
}

TEST_F(SoundManagerTest, OnlyAnInstanceMarkedSharedIsHandedToASecondRequestForTheSameData)
{
    struct Case
    {
        const char* what;
        // Passed to all three requests of a case, not just the first.
        int firstFlags;
        // Used by the second request alone; the first and the forced one ask with kSampleMode.
        FMOD_MODE secondMode;
        bool secondIsOther;
        bool shared;
    };
    // The first row is the one where everything matches. Each later row changes one thing from it,
    // the flag, the mode or the range, so a failing row points at the condition that was not
    // honoured.
    const Case cases[] = {
        {"shared, same range, sub-sound and mode", SoundHandle::kFlagShared, kSampleMode, false, true},
        {"not marked shared", 0, kSampleMode, false, false},
        {"one instance per channel only", SoundHandle::kFlagInstancePerChannel, kSampleMode, false, false},
        {"shared, but another mode", SoundHandle::kFlagShared, kSampleMode | FMOD_LOOP_NORMAL, false, false},
        {"shared, but another range", SoundHandle::kFlagShared, kSampleMode, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SoundHandle first = sounds->GetHandle(resource, -1, kSampleMode, c.firstFlags, nullptr, false);
        ASSERT_EQ(first.GetLoadState(), SoundHandle::kLoaded) << "a blocking sound is loaded at once";
        // `first` is still held here, so its instance is there to be found; a separate instance is
        // therefore a decision of the lookup and not the result of the earlier one having gone.
        SoundHandle second = sounds->GetHandle(c.secondIsOther ? other : resource, -1, c.secondMode, c.firstFlags, nullptr, false);
        ASSERT_FALSE(second.IsNull());
        EXPECT_EQ(first.GetInstance() == second.GetInstance(), c.shared);
        // Repeats the first request exactly except for the last argument. In the first row the
        // same request without it shares, so there the new instance can come only from forceNew.
        SoundHandle forced = sounds->GetHandle(resource, -1, kSampleMode, c.firstFlags, nullptr, true);
        EXPECT_NE(forced.GetInstance(), first.GetInstance()) << "forceNew never shares";
    }
}

TEST_F(SoundManagerTest, ASecondChannelOnAStreamOpensAnotherInstanceInTheSameRing)
{
    SoundHandle clipHandle = sounds->GetHandle(resource, -1, kStreamMode, SoundHandle::kFlagInstancePerChannel, nullptr, false);
    ASSERT_EQ(clipHandle.GetLoadState(), SoundHandle::kLoaded);
    SoundHandle::Instance* first = clipHandle.GetInstance();
    // With true the figure covers the whole ring, with false just this instance. The two agree
    // while the ring has one member, which gives a baseline before any channel exists.
    const size_t alone = clipHandle->GetMemoryInfo(true);
    EXPECT_EQ(alone, clipHandle->GetMemoryInfo(false)) << "a ring of one";
    EXPECT_GT(alone, sizeof(SoundHandle::Instance)) << "the kit's figure for the sound is included";

    SoundChannel a = clipHandle.CreateChannel(true);
    ASSERT_TRUE(a.IsValid());
    EXPECT_EQ(clipHandle.GetInstance(), first) << "the first channel plays the instance itself";
    SoundChannel b = clipHandle.CreateChannel(true);
    ASSERT_TRUE(b.IsValid());
    // Read again because creating a channel can change which instance the handle refers to.
    // `first` stays usable as a plain pointer since channel `a` still plays it.
    SoundHandle::Instance* second = clipHandle.GetInstance();
    ASSERT_NE(second, first) << "the handle moved to the new instance";
    EXPECT_EQ(a->GetSoundInstance(), first);
    EXPECT_EQ(b->GetSoundInstance(), second);
    ASSERT_NE(a->GetFMODChannel(), nullptr);
    ASSERT_NE(b->GetFMODChannel(), nullptr);
    // Two instances could still wrap one kit sound, so the kit itself is asked what each channel
    // plays. A stream has a single read position, which two channels could not share.
    FMOD::Sound* soundA = nullptr;
    FMOD::Sound* soundB = nullptr;
    ASSERT_EQ(a->GetFMODChannel()->getCurrentSound(&soundA), FMOD_OK);
    ASSERT_EQ(b->GetFMODChannel()->getCurrentSound(&soundB), FMOD_OK);
    EXPECT_NE(soundA, soundB) << "each channel reads a stream of its own";
    // The two links together close the ring: first leads to second and second back to first, so
    // there is no third member. The ring total below can therefore be checked as the sum of two
    // single figures.
    EXPECT_EQ(first->GetRingNext(), second);
    EXPECT_EQ(second->GetRingNext(), first);
    EXPECT_EQ(clipHandle->GetMemoryInfo(true), first->GetMemoryInfo(false) + second->GetMemoryInfo(false));

    // A sample without the flag plays every channel on its one instance.
    SoundHandle sample = sounds->GetHandle(resource, -1, kSampleMode, 0, nullptr, false);
    SoundChannel c = sample.CreateChannel(true);
    SoundChannel d = sample.CreateChannel(true);
    // Flags of 0 keep a second request from sharing the instance, as the sharing test shows, but
    // they do not keep a second channel of the same handle from using it.
    EXPECT_EQ(c->GetSoundInstance(), d->GetSoundInstance());

    // The first instance lives while its channel does, and leaves the ring.
    a->Stop();
    // The local reference is dropped before the update, so that nothing in the test keeps the
    // stopped channel while the manager tidies up.
    a.Release();
    sounds->Update();
    // A ring of one links to itself. `first` is not read from here on, since its instance may be
    // gone after the update; `second` is still held by the handle and by `b`.
    EXPECT_EQ(second->GetRingNext(), second);
    b->Stop();
    c->Stop();
    d->Stop();
}

TEST_F(SoundManagerTest, AChannelStoppedWhileItsSoundOpensDisposesTheSoundInsteadOfStartingIt)
{
    // The second pass is the control: the same steps without the stop must give one playSound,
    // which shows that the zero in the first pass is due to the stop.
    for (const bool stop : {true, false})
    {
        SCOPED_TRACE(stop ? "stopped while opening" : "left waiting");
        // With FMOD_NONBLOCKING the request returns while the sound is still opening, and the
        // manager counts it as loading until an update finds it ready.
        SoundHandle handle = sounds->GetHandle(resource, -1, kSampleMode | FMOD_NONBLOCKING, 0, nullptr, false);
        ASSERT_EQ(handle.GetLoadState(), SoundHandle::kLoading);
        ASSERT_EQ(sounds->GetLoadingSoundCount(), 1u);
        SoundChannel channel = handle.CreateChannel(false);
        ASSERT_TRUE(channel.IsValid());
        // The channel object is valid before the kit has a channel for it; the kit channel comes
        // in the update that finds the sound loaded.
        EXPECT_EQ(channel->GetFMODChannel(), nullptr);
        if (stop)
        {
            channel->Stop();
            EXPECT_TRUE(channel.IsNull()) << "a stopped channel is gone at once";
        }
        // Discards the calls made while the sound was requested, so the counts below cover the
        // update alone.
        AudioKitLayer::TakeLog(system);
        sounds->Update();
        const std::vector<std::string> log = AudioKitLayer::TakeLog(system);
        const auto count = [&](const char* call) {
            return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.compare(0, strlen(call), call) == 0; });
        };
        const long plays = count("System::playSound");
        if (stop)
        {
            EXPECT_EQ(plays, 0);
            EXPECT_EQ(count("Sound::release"), 1);
            // Disposed and, being loaded, destroyed in the same update,
            // although a handle still referred to it.
            EXPECT_EQ(sounds->GetLoadedSoundCount(), 0u);
            EXPECT_EQ(sounds->GetDisposedSoundCount(), 0u);
            EXPECT_TRUE(handle.IsNull()) << "the handle reads null once the instance is gone";
        }
        else
        {
            EXPECT_EQ(plays, 1);
            EXPECT_NE(channel->GetFMODChannel(), nullptr);
            EXPECT_EQ(sounds->GetLoadedSoundCount(), 1u);
            channel->Stop();
        }
        EXPECT_EQ(sounds->GetLoadingSoundCount(), 0u);
        // Both references go before the flush, and the count must then be 0. The next pass expects
        // exactly one loading sound and compares absolute counts, so nothing may carry over.
        handle.Release();
        channel.Release();
        sounds->FlushDisposedSounds();
        ASSERT_EQ(sounds->GetLoadedSoundCount(), 0u);
    }
}

TEST_F(SoundManagerTest, ValuesSetOnAChannelWhoseSoundStillOpensReachTheKitInTableOrderBeforeItIsUnpaused)
{
    SoundHandle handle = sounds->GetHandle(resource, -1, kSampleMode | FMOD_NONBLOCKING, 0, nullptr, false);
    ASSERT_EQ(handle.GetLoadState(), SoundHandle::kLoading);
    SoundChannel channel = handle.CreateChannel(false);
    ASSERT_TRUE(channel.IsValid());
    ASSERT_EQ(channel->GetFMODChannel(), nullptr);
    // Set in another order than the table's, as a source sets them.
    channel->SetSourceVolume(0.5f);
    channel->SetPitch(2.0f);
    channel->UpdateVolume();
    channel->UpdatePitch();
    const FMOD_VECTOR position = {4.0f, 0.0f, 0.0f}, velocity = {0.0f, 1.0f, 0.0f};
    // These setters report FMOD_OK although no kit channel exists yet: the values are stored and
    // handed over at the start.
    EXPECT_EQ(channel->set3DSpread(90.0f), FMOD_OK);
    EXPECT_EQ(channel->set3DAttributes(&position, &velocity), FMOD_OK);
    EXPECT_EQ(channel->set3DPanLevel(0.25f), FMOD_OK);
    EXPECT_EQ(channel->setPan(-0.5f), FMOD_OK);
    EXPECT_EQ(channel->set3DMinMaxDistance(2.0f, 40.0f), FMOD_OK);
    EXPECT_EQ(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 480), FMOD_OK);
    EXPECT_EQ(channel->setPriority(5), FMOD_OK);
    EXPECT_EQ(channel->setMute(true), FMOD_OK);
    // Both words start at 1, so the 480 read back can only have been written by getDelay.
    unsigned int hi = 1, lo = 1;
    EXPECT_EQ(channel->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo), FMOD_OK);
    EXPECT_EQ(lo, 480u) << "answered from the stored words";
    AudioKitLayer::TakeLog(system);
    sounds->Update();
    ASSERT_NE(channel->GetFMODChannel(), nullptr) << "started in the update that found its sound loaded";
    std::vector<std::string> sets;
    // User data and callback calls are left out because the test set neither of them. What remains
    // is cut at the parenthesis, so names and order are compared here and the values are read back
    // from the kit further down.
    for (const std::string& line : Calls("Channel::set"))
        if (line.compare(0, 20, "Channel::setUserData") != 0 && line.compare(0, 20, "Channel::setCallback") != 0)
            sets.push_back(line.substr(0, line.find('(')));
    // The whole list is compared, so a missing, repeated or extra set call fails as well as a
    // wrong order. setPaused comes last: the channel is not heard before its volume, pitch and
    // position are in place.
    const std::vector<std::string> expected = {"Channel::setMute",           "Channel::setPriority",     "Channel::setDelay",
                                               "Channel::setPan",            "Channel::set3DAttributes", "Channel::set3DMinMaxDistance",
                                               "Channel::set3DPanLevel",     "Channel::set3DSpread",     "Channel::setVolume",
                                               "Channel::setFrequency",      "Channel::setPaused"};
    EXPECT_EQ(sets, expected);
    FMOD::Channel* kit = channel->GetFMODChannel();
    float volume = 0.0f, frequency = 0.0f, panLevel = 0.0f, minDistance = 0.0f, maxDistance = 0.0f;
    FMOD_VECTOR kitPosition = {}, kitVelocity = {};
    // Each starts as the opposite of what is expected, so a getter that wrote nothing would be
    // noticed.
    bool mute = false, paused = true;
    ASSERT_EQ(kit->getVolume(&volume), FMOD_OK);
    ASSERT_EQ(kit->getFrequency(&frequency), FMOD_OK);
    ASSERT_EQ(kit->get3DPanLevel(&panLevel), FMOD_OK);
    ASSERT_EQ(kit->get3DMinMaxDistance(&minDistance, &maxDistance), FMOD_OK);
    ASSERT_EQ(kit->get3DAttributes(&kitPosition, &kitVelocity), FMOD_OK);
    ASSERT_EQ(kit->getMute(&mute), FMOD_OK);
    ASSERT_EQ(kit->getPaused(&paused), FMOD_OK);
    EXPECT_FLOAT_EQ(volume, 0.5f);
    EXPECT_FLOAT_EQ(frequency, 2.0f * handle.GetFrequency()) << "pitch x the sound's rate";
    EXPECT_FLOAT_EQ(panLevel, 0.25f);
    EXPECT_FLOAT_EQ(minDistance, 2.0f);
    EXPECT_FLOAT_EQ(maxDistance, 40.0f);
    EXPECT_FLOAT_EQ(kitPosition.x, 4.0f);
    EXPECT_FLOAT_EQ(kitVelocity.y, 1.0f);
    EXPECT_TRUE(mute);
    EXPECT_FALSE(paused);
    channel->Stop();
}

TEST_F(SoundManagerTest, FlushingWaitsUntilTheKitHasOpenedADisposedSoundBeforeReleasingIt)
{
    SoundHandle handle = sounds->GetHandle(resource, -1, kSampleMode | FMOD_NONBLOCKING, 0, nullptr, false);
    ASSERT_EQ(handle.GetLoadState(), SoundHandle::kLoading);
    // The kit cannot say for two passes; the sound is opening meanwhile.
    AudioKitLayer::ScriptResult(system, "Sound::getOpenState", FMOD_ERR_NOTREADY, 2);
    // Disposing takes effect for the handle at once, while the kit sound is still opening. The
    // instance waits among the disposed sounds until it can be released.
    handle.GetInstance()->Dispose();
    EXPECT_TRUE(handle.IsNull());
    EXPECT_EQ(sounds->GetDisposedSoundCount(), 1u);
    AudioKitLayer::TakeLog(system);
    sounds->FlushDisposedSounds();
    EXPECT_EQ(sounds->GetDisposedSoundCount(), 0u);
    // Filtered by hand and not through Calls, because the order between two differently named
    // calls matters and they must come from one reading of the log.
    std::vector<std::string> calls;
    for (const std::string& line : AudioKitLayer::TakeLog(system))
        if (line.compare(0, 19, "Sound::getOpenState") == 0 || line.compare(0, 14, "Sound::release") == 0)
            calls.push_back(line.substr(0, line.find('(')));
    // The scripted not-ready result answers the first two queries and the third gets through,
    // hence three queries and then one release, all within a single flush.
    const std::vector<std::string> expected = {"Sound::getOpenState", "Sound::getOpenState", "Sound::getOpenState", "Sound::release"};
    EXPECT_EQ(calls, expected) << "released once, after the kit said it had opened it";
}

TEST_F(SoundManagerTest, AnUnplacedFormatIsRetriedAsUnknownOnlyWithTheDefaultCreateInfo)
{
    struct Case
    {
        const char* what;
        // Chooses between passing `info` and passing null, which makes the loader use its default
        // create info.
        bool callerInfo;
        FMOD_MODE mode;
        std::vector<std::string> types; // of the two createSound calls
    };
    // A second createSound call is made in all three rows; what differs is the suggested type. It
    // falls from 8 to 0 in the first row, is 0 from the start in the second, and stays at the
    // caller's WAV value, 20, in the third.
    const Case cases[] = {
        {"default info, blocking: bank suggested, then unknown", false, kSampleMode, {"info(type 8)", "info(type 0)"}},
        {"default info, background: nothing suggested", false, kSampleMode | FMOD_NONBLOCKING, {"info(type 0)", "info(type 0)"}},
        {"the caller's info is passed unchanged", true, kSampleMode, {"info(type 20)", "info(type 20)"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FMOD_CREATESOUNDEXINFO info = {};
        info.cbsize = 136;
        info.length = static_cast<unsigned int>(resource.m_Size);
        info.fileoffset = static_cast<unsigned int>(resource.m_Offset);
        info.suggestedsoundtype = FMOD_SOUND_TYPE_WAV;
        // Without a count the scripted result applies to one call: the first createSound fails and
        // the retry succeeds, so the load as a whole returns FMOD_OK.
        AudioKitLayer::ScriptResult(system, "System::createSound", FMOD_ERR_FORMAT);
        AudioKitLayer::TakeLog(system);
        SoundHandle::Instance* instance = nullptr;
        ASSERT_EQ(SoundManager::LoadFMODSound(&instance, resource.m_Source.c_str(), c.mode, nullptr, resource.m_Size, resource.m_Offset,
                                              c.callerInfo ? &info : nullptr),
                  FMOD_OK);
        const std::vector<std::string> calls = Calls("System::createSound");
        ASSERT_EQ(calls.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_NE(calls[i].find(c.types[i]), std::string::npos) << calls[i];
        // The caller's structure must also come back unmodified, not merely reach the kit with its
        // type intact.
        if (c.callerInfo)
            EXPECT_EQ(info.suggestedsoundtype, FMOD_SOUND_TYPE_WAV);
        ASSERT_NE(instance, nullptr);
        // LoadFMODSound is called without a manager object and gives back a bare instance.
        // Integrating it puts it in the manager's care, and the returned handle is released at
        // once as the test has no more use for it.
        sounds->IntegrateFMODSound(instance, resource, 0, -1, SoundHandle::kLoading).Release();
    }

    // Both tries refused: the error names the resource, and nothing is made.
    AudioKitLayer::ScriptResult(system, "System::createSound", FMOD_ERR_FORMAT, 2);
    LogCapture log;
    // A non-null start value that is never dereferenced; it shows that a failed load writes null
    // and does not just leave the pointer alone.
    SoundHandle::Instance* instance = reinterpret_cast<SoundHandle::Instance*>(1);
    EXPECT_EQ(SoundManager::LoadFMODSound(&instance, resource.m_Source.c_str(), kSampleMode, nullptr, resource.m_Size, resource.m_Offset,
                                          nullptr),
              FMOD_ERR_FORMAT);
    EXPECT_EQ(instance, nullptr);
    EXPECT_NE(log.Text().find("Error: Cannot create FMOD::Sound instance for resource " + std::string(resource.m_Source.c_str()) +
                              ", (" + FMOD_ErrorString(FMOD_ERR_FORMAT) + ")"),
              std::string::npos)
        << log.Text();
    sounds->FlushDisposedSounds();
}

// Does not use the fixture, whose SetUp would start the manager before the arguments are in place;
// each case here installs a manager of its own after setting them.
TEST(SoundManagerArguments, TheKitDebugLevelIsTheFirstValueOfItsArgument)
{
    const int previousCount = GetArgc();
    const char** previous = GetArgv();
    struct Case
    {
        std::vector<const char*> argv;
        unsigned int level;
    };
    const Case cases[] = {
        {{"player", "-fmoddebuglevel", "3"}, 3},
        {{"player", "-fmoddebuglevel", "12", "7"}, 12},
        {{"player", "-fmoddebuglevel"}, 0},
        {{"player"}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argv.size() > 2 ? c.argv[2] : "absent or empty");
        // A copy, because the case is const and its data() would not give the non-const array
        // passed here. It lives until the end of the pass, beyond Install and Remove.
        std::vector<const char*> argv = c.argv;
        SetupArgv(static_cast<int>(argv.size()), argv.data());
        // A level that no row expects. Without it, the rows expecting 0 could pass even if
        // starting the manager did not set the level.
        FMOD_Debug_SetLevel(99);
        AudioManagerOnPullKit kit;
        kit.Install(AudioKitLayer::Backend::Recording, true);
        EXPECT_EQ(AudioKitLayer::GetDebugLevel(), c.level);
        kit.Remove();
    }
    // The array set in the last pass ended with the loop, so the earlier arguments are put back
    // before other tests read them.
    SetupArgv(previousCount, previous);
    FMOD_Debug_SetLevel(0);
}

TEST_F(SoundManagerTest, HandlesAndChannelsUsedOffTheMainThreadSayWhichOperatorWasCalled)
{
    SoundHandle handle = sounds->GetHandle(resource, -1, kSampleMode, 0, nullptr, false);
    SoundChannel channel = handle.CreateChannel(true);
    ASSERT_TRUE(channel.IsValid());
    {
        // This capture is confined to the block, so it has ended before the one for the worker
        // thread begins.
        LogCapture log;
        EXPECT_NE(handle.operator->(), nullptr);
        EXPECT_NE(channel.operator->(), nullptr);
        EXPECT_EQ(log.Text(), "") << "nothing on the main thread";
    }
    LogCapture log;
    // Joined on the spot: the lambda uses the locals by reference, and both messages must have
    // been written before the text is read.
    std::thread([&] {
        (void)handle.operator->();
        (void)channel.operator->();
    }).join();
    const std::string text = log.Text();
    // Each message carries the full signature of its operator, so the log tells which of the two
    // handle kinds was misused. Finding both also shows that the first check let the thread go on
    // to the second call.
    EXPECT_NE(text.find("Function SoundHandleAPI* SoundHandle::operator->() const may only be called from main thread!"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Function SoundChannelInstance* SoundChannel::operator->() const may only be called from main thread!"),
              std::string::npos)
        << text;
    channel->Stop();
}
