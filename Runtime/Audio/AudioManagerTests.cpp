// The audio manager against the audio kit's recording fake (exact call
// order and values, every validation text, the fallbacks, drivers and
// notifications) and against the real kit on the pull output (the DSP
// clock and the pause bookkeeping, sample-exact), plus the module's IAudio
// without a manager and the kit callbacks on their own.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>
#include <string>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Interfaces/IVideoTextures.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // Runs the manager on the recording backend, which logs each kit call as text. SetUp leaves
    // the kit stopped, so a test can change the manager's fields first and then see in the log
    // what Start() made of them.
    class AudioManagerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The false leaves the kit unstarted, and the system object does not exist until the
            // first Start(). Log() and ScriptResult() therefore need a Start() before them.
            kit.Install(AudioKitLayer::Backend::Recording, false);
            manager = kit.manager;
        }
        void TearDown() override { kit.Remove(); }
        // A fresh manager with the kit not started (for each row of a table).
        void Renew()
        {
            // The old manager must go before a new one is installed, and SetUp() also refreshes
            // the manager pointer. Pointers a test took from the previous manager or its system
            // must not be used after this.
            TearDown();
            SetUp();
        }
        // Starts the kit as loading does; the log from creation on.
        std::vector<std::string> Start()
        {
            manager->AwakeFromLoad(kDefaultAwakeFromLoad);
            // With audio disabled the awake creates no system, so there is no log to take and the
            // result is an empty list.
            return manager->GetFMODSystem() != nullptr ? AudioKitLayer::TakeLog(manager->GetFMODSystem()) : std::vector<std::string>();
        }
        // Taking the log also empties it, so each call returns only what the kit was asked since
        // the previous one. Tests call it and drop the result to start counting from a known
        // point.
        std::vector<std::string> Log() { return AudioKitLayer::TakeLog(manager->GetFMODSystem()); }
        static bool Has(const std::vector<std::string>& log, const std::string& entry)
        {
            // Compares the whole entry with its arguments, so "System::setDriver(1)" is not
            // satisfied by a call for driver 0.
            for (const std::string& line : log)
                if (line == entry)
                    return true;
            return false;
        }
        static int Count(const std::vector<std::string>& log, const std::string& prefix)
        {
            // Compares only the start of each entry, so calls count whatever their arguments are.
            // A name that begins another name counts both: "System::getDriver" would also match
            // "System::getDriverCaps(...)".
            int n = 0;
            for (const std::string& line : log)
                n += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
            return n;
        }

        AudioManagerOnPullKit kit;
        // Borrowed from kit and set again by each SetUp(), so it changes with every Renew().
        AudioManager* manager = nullptr;
    };

    // The values only have to differ from each other and from the unknown GUID used below; their
    // order in the driver list decides their index.
    const FMOD_GUID kFirstDriver = {1, 2, 3, {4}};
    const FMOD_GUID kSecondDriver = {5, 6, 7, {8}};

    // Two joined texts compare as one multi-line string, for which gtest prints a line diff. That
    // shows a swapped or extra call directly, where comparing vectors would not.
    std::string Join(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
}

// The whole log is compared, so an added, dropped or swapped call fails the test even if the kit
// would accept it. Pointers are logged only as ptr or null, which keeps the text the same from run
// to run.
TEST_F(AudioManagerTest, StartingAndClosingTheKitMakesTheseCallsInThisOrder)
{
    // No drivers on the fake: the no-sound output; the kit's own buffer
    // length and rate are kept; the master unit (a native effect: its create
    // and release bridges read the unit's instance), then the four groups and
    // their tree; the kit's reverb unit moved under the master chain; the
    // volume on the two "UseVol" groups and the kit's Doppler off.
    const char* const kStart[] = {
        "System::setFileSystem(ptr, ptr, ptr, ptr, null, null, -1)",
        "System::getVersion(ptr)",
        "System::getNumDrivers(ptr)",
        "System::setOutput(2)",
        "System::getDriver(ptr)",
        "System::getDriverCaps(0, ptr, null, ptr)",
        "System::setSpeakerMode(2)",
        "System::getDSPBufferSize(ptr, null)",
        "System::getDSPBufferSize(null, ptr)",
        "System::setDSPBufferSize(1024, 4)",
        "System::getSoftwareFormat(ptr, ptr, null, null, ptr, null)",
        "System::setSoftwareFormat(48000, 2, 0, 8, 1)",
        "System::setSoftwareChannels(32)",
        "System::init(512, 0, null)",
        "System::setStreamBufferSize(64000, 4)",
        "System::setCallback(ptr)",
        "System::set3DRolloffCallback(ptr)",
        "System::getMasterChannelGroup(ptr)",
        "System::getSoftwareFormat(ptr, null, null, null, null, null)",
        "System::getDSPBufferSize(ptr, null)",
        "System::getDSPClock(ptr, ptr)",
        "System::createDSP(ptr, ptr)",
        "DSP::getUserData(ptr)",
        "ChannelGroup::addDSP(ptr, null)",
        "System::createChannelGroup(\"FX_IgnoreVol\", ptr)",
        "System::createChannelGroup(\"FX_UseVol\", ptr)",
        "System::createChannelGroup(\"NoFX_IgnoreVol\", ptr)",
        "System::createChannelGroup(\"NoFX_UseVol\", ptr)",
        "ChannelGroup::addGroup(ptr)",
        "ChannelGroup::addGroup(ptr)",
        "ChannelGroup::addGroup(ptr)",
        "ChannelGroup::addGroup(ptr)",
        "System::update()",
        "ChannelGroup::getDSPHead(ptr)",
        "DSP::getOutput(0, ptr, null)",
        "DSP::getInput(0, ptr, null)",
        "DSP::getInput(0, ptr, null)",
        "DSP::getNumInputs(ptr)",
        "DSP::getInput(0, ptr, null)",
        "DSP::getInfo(ptr, null, null, null, null)",
        "DSP::getInput(1, ptr, null)",
        "DSP::getInfo(ptr, null, null, null, null)",
        "DSP::disconnectAll(false, true)",
        "DSP::addInput(ptr, null)",
        "ChannelGroup::setVolume(1)",
        "ChannelGroup::setVolume(1)",
        "System::set3DSettings(0, 1, 1)",
    };
    // The groups go first, then the master unit, and the system is closed last, while nothing made
    // from it is still held. After the unit is removed, its instance is read once more and its
    // user data is cleared.
    const char* const kClose[] = {
        "ChannelGroup::release()",
        "ChannelGroup::release()",
        "ChannelGroup::release()",
        "ChannelGroup::release()",
        "DSP::release()",
        "DSP::remove()",
        "DSP::getUserData(ptr)",
        "DSP::setUserData(null)",
        "System::close()",
    };
    // Start() takes the log before the kit is closed, so the log read at the end holds the closing
    // calls alone.
    const std::vector<std::string> log = Start();
    ASSERT_NE(manager->GetSoundManager(), nullptr);
    EXPECT_EQ(Join(log), Join(std::vector<std::string>(std::begin(kStart), std::end(kStart))));
    manager->CloseFMOD();
    EXPECT_EQ(manager->GetSoundManager(), nullptr);
    // Closing ends the session but not the object, so a later InitFMOD() works on the same system.
    // The failure tests below depend on this to script a result before the next start.
    EXPECT_NE(manager->GetFMODSystem(), nullptr) << "the system object is kept";
    EXPECT_EQ(Join(Log()), Join(std::vector<std::string>(std::begin(kClose), std::end(kClose))));
}

// Checks the limits in two places: in the calls a start makes, and in the fields that
// CheckConsistency() corrects.
TEST_F(AudioManagerTest, SettingsAreClampedBeforeTheKitIsAskedForThem)
{
    // Each row names the three settings and the calls they must turn into. Real voices of 32 stay,
    // 0 becomes 1 and 300 becomes 255; virtual voices of 5000 become 4095, while 1 is within range
    // and is kept.
    const struct
    {
        int speakerMode, virtualVoices, realVoices;
        const char* speakerCall;
        const char* initCall;
        const char* channelsCall;
    } cases[] = {
        {0, 512, 32, "System::setSpeakerMode(1)", "System::init(512, 0, null)", "System::setSoftwareChannels(32)"},
        {9, 5000, 0, "System::setSpeakerMode(7)", "System::init(4095, 0, null)", "System::setSoftwareChannels(1)"},
        {5, 1, 300, "System::setSpeakerMode(2)", "System::init(1, 0, null)", "System::setSoftwareChannels(255)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.speakerMode);
        // The fields are read while the kit starts, so each row needs a manager that has not
        // started yet.
        Renew();
        manager->m_DefaultSpeakerMode = c.speakerMode;
        manager->m_VirtualVoiceCount = c.virtualVoices;
        manager->m_RealVoiceCount = c.realVoices;
        const std::vector<std::string> log = Start();
        EXPECT_TRUE(Has(log, c.speakerCall)) << Join(log);
        EXPECT_TRUE(Has(log, c.initCall)) << Join(log);
        EXPECT_TRUE(Has(log, c.channelsCall)) << Join(log);
    }
    // Mode 9 clamps to 7, which is asked as it is even on a stereo driver;
    // 5.1 on the stereo driver is asked as stereo.
    EXPECT_EQ(manager->m_DefaultSpeakerMode, 5);

    // Here the fields themselves are corrected, with one value outside its range for each: the
    // volume 2 becomes 1, the rolloff -1 becomes 0, the Doppler factor 11 becomes 10, the rate
    // 200000 becomes 96000 and the buffer 9000 becomes 8192.
    manager->m_Volume = 2.0f;
    manager->m_RolloffScale = -1.0f;
    manager->m_DopplerFactor = 11.0f;
    manager->m_SampleRate = 200000;
    manager->m_DSPBufferSize = 9000;
    manager->CheckConsistency();
    EXPECT_EQ(manager->m_Volume, 1.0f);
    EXPECT_EQ(manager->m_RolloffScale, 0.0f);
    EXPECT_EQ(manager->m_DopplerFactor, 10.0f);
    EXPECT_EQ(manager->m_SampleRate, 96000);
    EXPECT_EQ(manager->m_DSPBufferSize, 8192);
}

// The mode asked of the kit and the mode reported to callers are kept apart. The kit gets 2, while
// the configuration still says 5.1 and the speaker count is 5 + 1 = 6.
TEST_F(AudioManagerTest, FiveOneOnAStereoDriverRunsStereoButReportsFiveOne)
{
    manager->m_DefaultSpeakerMode = FMOD_SPEAKERMODE_5POINT1;
    const std::vector<std::string> log = Start();
    EXPECT_TRUE(Has(log, "System::setSpeakerMode(2)")) << Join(log);
    EXPECT_EQ(manager->GetConfiguration().speakerMode, FMOD_SPEAKERMODE_5POINT1);
    EXPECT_EQ(manager->GetSpeakerCount(), 6);
}

// Before the first start the getters must answer with fixed values instead of reaching for a
// system that does not exist: zeros for the configuration, 2 speakers and a time of 0.
TEST_F(AudioManagerTest, WithoutARunningKitTheConfigurationIsZeroAndCannotBeSet)
{
    AudioConfigurationScripting zero = {};
    AudioConfigurationScripting got = manager->GetConfiguration();
    // Comparing the bytes covers all the fields at once, including any that are added later.
    EXPECT_EQ(memcmp(&got, &zero, sizeof(got)), 0);
    // The rate differs from the stored 0, so a refused call that still wrote its values would show
    // in m_SampleRate.
    AudioConfigurationScripting wanted = {1, 256, 22050, 8, 64};
    EXPECT_FALSE(manager->SetConfiguration(wanted));
    EXPECT_EQ(manager->m_SampleRate, 0) << "nothing changes";
    EXPECT_EQ(manager->GetSpeakerCount(), 2);
    EXPECT_EQ(manager->GetDSPTime(), 0.0);

    // Has to be set before Start(), because the awake decides from it whether to create the system
    // at all.
    manager->m_DisableAudio = true;
    EXPECT_TRUE(Start().empty());
    EXPECT_EQ(manager->GetFMODSystem(), nullptr) << "no kit object with audio disabled";
}

TEST_F(AudioManagerTest, SpeakerCountFollowsTheActiveMode)
{
    Start();
    // Pairs of speaker mode and speaker count. The count does not simply grow with the mode: mode
    // 5 gives 6 and mode 6 gives 8, but mode 7 gives 2 again.
    const int counts[][2] = {{1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 6}, {6, 8}, {7, 2}};
    for (const auto& c : counts)
    {
        // Writing the field is enough, with no restart between the rows, because the count is
        // worked out from m_ActiveSpeakerMode at the time of the call.
        manager->m_ActiveSpeakerMode = c[0];
        EXPECT_EQ(manager->GetSpeakerCount(), c[1]) << c[0];
    }
}

// Having no device is not a failed start. The groups, the master unit and the sound manager all
// exist, so code that uses them meets the same objects as on a machine with a device.
TEST_F(AudioManagerTest, NoDriversGiveTheNoSoundOutputWithTheWholeTree)
{
    const std::vector<std::string> log = Start();
    EXPECT_TRUE(Has(log, "System::setOutput(2)")) << Join(log);
    EXPECT_TRUE(Has(log, "System::setStreamBufferSize(64000, 4)")) << Join(log);
    EXPECT_NE(manager->GetChannelGroup_FX_IgnoreVolume(), nullptr);
    EXPECT_NE(manager->GetChannelGroup_FX_UseVolume(), nullptr);
    EXPECT_NE(manager->GetChannelGroup_NoFX_IgnoreVolume(), nullptr);
    EXPECT_NE(manager->GetChannelGroup_NoFX_UseVolume(), nullptr);
    EXPECT_NE(manager->GetMasterDSP(), nullptr);
    EXPECT_NE(manager->GetSoundManager(), nullptr);
}

// Each row has the kit refuse one call once. The start must still succeed by repeating the call
// with other values or on another output, and must log the row's text if it has one.
TEST_F(AudioManagerTest, KitRefusalsFallBackWithTheirTexts)
{
    // call names the step to refuse, retried is the full entry expected of the second attempt, and
    // a null text marks a fallback that logs nothing.
    const struct
    {
        const char* call;
        FMOD_RESULT result;
        const char* text;
        const char* retried;
    } cases[] = {
        {"System::setSpeakerMode", FMOD_ERR_INVALID_PARAM,
         "FMOD could not set speaker mode to the one specified in the project settings. Falling back to stereo.", "System::setSpeakerMode(2)"},
        {"System::setSoftwareFormat", FMOD_ERR_INVALID_PARAM, nullptr, "System::setSoftwareFormat(48000, 2, 0, 8, 1)"},
        {"System::init", FMOD_ERR_OUTPUT_INIT, "FMOD failed to initialize the output device, attempting to initialize the null output.",
         "System::init(512, 0, null)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        Renew();
        // The system exists only inside the first start: script the failure
        // on a closed kit's kept system and start again.
        Start();
        manager->CloseFMOD();
        // Drops the calls of the first start and the close, so that the count of 2 below covers
        // only the start with the refusal.
        Log();
        // With a stored rate other than 48000, the 48000 in the repeated format call has to come
        // from the fallback and not from the setting.
        manager->m_SampleRate = 22050;
        AudioKitLayer::ScriptResult(manager->GetFMODSystem(), c.call, c.result);
        LogCapture capture;
        ASSERT_TRUE(manager->InitFMOD());
        const std::vector<std::string> log = Log();
        // Cutting at the parenthesis leaves the bare name, for example "System::init" from
        // "System::init(512, 0, null)". The count of 2 is the refused attempt plus its repeat,
        // which also shows that a scripted result is used up by one call.
        EXPECT_EQ(Count(log, std::string(c.retried).substr(0, std::string(c.retried).find('('))), 2) << Join(log);
        EXPECT_TRUE(Has(log, c.retried)) << Join(log);
        if (c.text != nullptr)
            EXPECT_NE(capture.Text().find(c.text), std::string::npos) << capture.Text();
        else
            EXPECT_EQ(capture.Text(), "") << "the rate falls back silently";
    }
}

// These steps have no fallback. The start returns false, the log gets the step's text followed by
// the kit's own error string, and whatever was already built is released so that the next start
// begins from nothing.
TEST_F(AudioManagerTest, EachFailedStepLogsItsTextAndTheNextStartDoesNotDoubleTheTree)
{
    // The setOutput row relies on the fake having no drivers, because that is when the no-sound
    // output is chosen.
    const struct
    {
        const char* call;
        const char* text;
    } cases[] = {
        {"System::getNumDrivers", "FMOD failed to get number of drivers ... "},
        {"System::setOutput", "FMOD failed to initialize nosound device ... "},
        {"System::getDriverCaps", "FMOD failed to get driver capabilities ... "},
        {"System::setDSPBufferSize", "FMOD failed to set DSP Buffer size ... "},
        {"System::setSoftwareChannels", "FMOD failed to set software channel count ... "},
        {"System::setStreamBufferSize", "FMOD failed to initialize ... "},
        {"System::setCallback", "FMOD failed to setup system callbacks ... "},
        {"System::set3DRolloffCallback", "FMOD failed to setup channel callbacks ... "},
        {"System::getMasterChannelGroup", "FMOD failed to setup channel groups ... "},
        {"System::createChannelGroup", "FMOD failed to setup channel groups ... "},
        {"ChannelGroup::addGroup", "FMOD failed to setup channel groups ... "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        Renew();
        Start();
        manager->CloseFMOD();
        AudioKitLayer::ScriptResult(manager->GetFMODSystem(), c.call, FMOD_ERR_MEMORY);
        {
            // The capture ends with this block, so it sees the failed start and not the successful
            // one that follows.
            LogCapture capture;
            EXPECT_FALSE(manager->InitFMOD());
            EXPECT_NE(capture.Text().find(std::string(c.text) + FMOD_ErrorString(FMOD_ERR_MEMORY)), std::string::npos) << capture.Text();
        }
        // The code stays readable after the failure, so a caller that only got false can still
        // find out why.
        EXPECT_EQ(manager->GetLastFMODErrorResult(), FMOD_ERR_MEMORY);
        EXPECT_EQ(manager->GetSoundManager(), nullptr);
        EXPECT_EQ(manager->GetMasterDSP(), nullptr) << "what the failed start made is released";
        // Without this, the groups made by the failed start would be counted too. When addGroup is
        // refused, all four groups have already been created, and the count below would be 8
        // instead of 4.
        Log();
        ASSERT_TRUE(manager->InitFMOD());
        const std::vector<std::string> log = Log();
        // Four groups and one master unit are what a single start makes. The scripted failure was
        // used up by the first attempt, so this one runs to its end.
        EXPECT_EQ(Count(log, "System::createChannelGroup"), 4) << Join(log);
        EXPECT_EQ(Count(log, "System::createDSP"), 1) << Join(log);
    }
}

// The handler changes the configuration again from inside the notice. The outer call raises notice
// 1, the call nested in it raises notice 2, and the call nested in that one is refused with the
// error, so the handler runs twice and the outer call still returns true.
TEST_F(AudioManagerTest, TheThirdNestedConfigurationNoticeIsRefused)
{
    Start();
    // A lambda without captures cannot use local variables, so the counter is static. It is set to
    // 0 separately because a static keeps its value when the test is repeated in one process.
    static int s_Calls;
    s_Calls = 0;
    auto again = []() {
        s_Calls++;
        // The fixture's manager pointer cannot be captured here either, so the handler goes
        // through the global accessor.
        AudioConfigurationScripting configuration = GetAudioManager().GetConfiguration();
        GetAudioManager().SetConfiguration(configuration);
    };
    GlobalCallbacks::Get().audioConfigurationChanged.Register(again);
    LogCapture capture;
    AudioConfigurationScripting configuration = manager->GetConfiguration();
    EXPECT_TRUE(manager->SetConfiguration(configuration));
    // The callback list is global. A handler left in it would run, and change the configuration,
    // in every later test that raises the notice.
    GlobalCallbacks::Get().audioConfigurationChanged.Unregister(again);
    EXPECT_EQ(s_Calls, 2);
    EXPECT_NE(capture.Text().find("It appears that OnAudioConfigurationChanged is being called recursively"), std::string::npos);
}

TEST_F(AudioManagerTest, OutputDriversAreChosenByGUID)
{
    Start();
    FMOD::System* system = manager->GetFMODSystem();
    FMOD_GUID first = kFirstDriver;
    FMOD_GUID second = kSecondDriver;
    FMOD_GUID unknown = {9, 9, 9, {9}};
    // The position in the list is the index the kit is asked for: first is driver 0, which is
    // current after the start, and second is driver 1.
    ASSERT_EQ(AudioKitLayer::SetRecordingDrivers(system, {first, second}), FMOD_OK);
    static int s_Notices;
    s_Notices = 0;
    auto notice = []() { s_Notices++; };
    GlobalCallbacks::Get().audioConfigurationChanged.Register(notice);

    // Choosing the driver already in use succeeds without raising a notice, as the zero count
    // after the next Update() shows.
    EXPECT_TRUE(manager->SetActiveOutputDriver(&first)) << "the current driver";
    manager->Update();
    EXPECT_EQ(s_Notices, 0);
    // A GUID that is not in the driver list is refused.
    EXPECT_FALSE(manager->SetActiveOutputDriver(&unknown));
    Log();
    // The refusal applies to the next setDriver only, so the switch to driver 1 fails while the
    // call that goes back to driver 0 succeeds.
    AudioKitLayer::ScriptResult(system, "System::setDriver", FMOD_ERR_OUTPUT_INIT);
    EXPECT_FALSE(manager->SetActiveOutputDriver(&second));
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(Has(log, "System::setDriver(1)"));
    EXPECT_TRUE(Has(log, "System::setDriver(0)")) << "the previous driver is restored\n" << Join(log);
    // The same request works now that the scripted refusal is used up. This also shows that the
    // failed attempt left the manager able to switch.
    EXPECT_TRUE(manager->SetActiveOutputDriver(&second));
    // The count is read after a frame, as above, so the 0 and the 1 are compared at the same
    // point.
    manager->Update();
    EXPECT_EQ(s_Notices, 1);
    // A null GUID is accepted when the kit runs; without a manager the same request returns false.
    EXPECT_TRUE(manager->SetActiveOutputDriver(nullptr));
    GlobalCallbacks::Get().audioConfigurationChanged.Unregister(notice);
}

// The kit reports a changed device list through a callback, which may only note the change.
// Switching the driver, logging and resetting wait for Update() on the main thread.
TEST_F(AudioManagerTest, ADeviceChangeIsHandledOnTheNextFrameAndAFailedOneResetsTheKit)
{
    Start();
    FMOD::System* system = manager->GetFMODSystem();
    FMOD_GUID first = kFirstDriver;
    FMOD_GUID second = kSecondDriver;
    ASSERT_EQ(AudioKitLayer::SetRecordingDrivers(system, {first, second}), FMOD_OK);
    ASSERT_TRUE(manager->SetActiveOutputDriver(&second));
    // Lets the frame that follows the driver change pass and drops its calls, so what comes after
    // belongs to the lost device alone.
    manager->Update();
    Log();

    // The chosen device goes away: nothing happens on the kit's thread.
    ASSERT_EQ(AudioKitLayer::SetRecordingDrivers(system, {first}), FMOD_OK);
    LogCapture capture;
    // Runs the system callback directly, standing for the kit's own thread. It returns FMOD_OK and
    // must leave no setDriver call and no log text behind.
    EXPECT_EQ(AudioKitLayer::RaiseDeviceListChanged(system), FMOD_OK);
    EXPECT_EQ(Count(Log(), "System::setDriver"), 0);
    EXPECT_EQ(capture.Text(), "");
    manager->Update();
    // The parentheses hold the kit's string for FMOD_OK, so the reset is taken here although no
    // kit error is reported.
    EXPECT_NE(capture.Text().find("Default audio device was changed, but the audio system failed to initialize it (No errors.). Attempting "
                                  "to reset sound system."),
              std::string::npos)
        << capture.Text();
    const std::vector<std::string> reset = Log();
    // The reset closes the running kit first and then starts it again, which is why the sound
    // manager exists afterwards.
    EXPECT_TRUE(Has(reset, "System::close()")) << Join(reset);
    EXPECT_NE(manager->GetSoundManager(), nullptr) << "restarted";
}

// The module's interface must answer even before a manager exists: audio counts as disabled, there
// are no devices, and the driver setters return without effect.
TEST(AudioModule, WithoutAManagerAudioIsDisabledAndHasNoDevices)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    // A manager left over from another test would make the answers below come from it, so the test
    // stops here in that case.
    ASSERT_EQ(GetAudioManagerPtr(), nullptr);
    // The interface may already be installed by an earlier test. This test installs it only when
    // it is absent and removes only what it installed, so it works alone and in any order.
    const bool installed = GetIAudio() == nullptr;
    if (installed)
        InitializeAudioModule();
    IAudio* audio = GetIAudio();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->IsAudioDisabled());
    EXPECT_EQ(audio->GetNumDevices(), 0);
    EXPECT_FALSE(audio->SetActiveOutputDriver(nullptr));
    audio->SetDefaultMicrophoneDriver(nullptr);
    EXPECT_EQ(GetAudioKitSystem(), nullptr);
    EXPECT_FALSE(systeminfo::SupportsAudio()) << "the system information's answer";
    if (installed)
        CleanupAudioModule();
}

TEST(AudioModule, TheSystemInformationSupportsAudioWhenTheKitSeesADevice)
{
    AudioManagerOnPullKit kit;
    kit.Install(AudioKitLayer::Backend::Recording, true);
    ASSERT_NE(GetIAudio(), nullptr);
    EXPECT_FALSE(systeminfo::SupportsAudio()) << "a kit without drivers";
    // A driver is added while the kit is running and the answer changes at once, so the device
    // count is asked for on each call and not remembered from the start.
    ASSERT_EQ(AudioKitLayer::SetRecordingDrivers(kit.manager->GetFMODSystem(), {FMOD_GUID{}}), FMOD_OK);
    EXPECT_TRUE(systeminfo::SupportsAudio());
    // Removed before the end of the test so that the answer without a manager can be checked as
    // well.
    kit.Remove();
    EXPECT_FALSE(systeminfo::SupportsAudio()) << "no manager";
}

namespace
{
    // At namespace scope because the lambdas in the table have no captures and need something they
    // can all append to.
    std::string s_VideoTextureCalls;
}

// The interface's video-texture broadcasts reach the calls the video texture
// class installs, each its own, and nothing while none are installed.
TEST(AudioModule, VideoTextureBroadcastsReachTheInstalledCalls)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    const bool installed = GetIAudio() == nullptr;
    if (installed)
        InitializeAudioModule();
    IAudio* audio = GetIAudio();
    ASSERT_NE(audio, nullptr);
    // The table of calls is global, so the one in place is kept and put back at the end.
    const VideoTextureCalls* saved = GetVideoTextureCalls();
    // Each entry appends its own word, in the order of the struct's members. Two broadcasts wired
    // to each other's entry would change the text and not just its length.
    static const VideoTextureCalls kRecording = {
        [] { s_VideoTextureCalls += "update "; }, [] { s_VideoTextureCalls += "pause "; }, [] { s_VideoTextureCalls += "stop "; },
        [] { s_VideoTextureCalls += "suspend "; }, [] { s_VideoTextureCalls += "resume "; },
    };
    s_VideoTextureCalls.clear();
    SetVideoTextureCalls(&kRecording);
    audio->UpdateVideoTextures();
    audio->PauseVideoTextures();
    audio->StopVideoTextures();
    audio->SuspendVideoTextures();
    audio->ResumeVideoTextures();
    EXPECT_EQ(s_VideoTextureCalls, "update pause stop suspend resume ");
    // With no table installed a broadcast must do nothing, so the text keeps the five words from
    // before.
    SetVideoTextureCalls(nullptr);
    audio->UpdateVideoTextures();
    EXPECT_EQ(s_VideoTextureCalls, "update pause stop suspend resume ");
    SetVideoTextureCalls(saved);
    if (installed)
        CleanupAudioModule();
}

// The position matters here and not only the membership: each name is compared with the entry at
// the same index.
TEST(AudioModule, ClassOrderIsTheModulesRegistrationOrder)
{
    const char* expected[] = {"AudioManager", "AudioListener", "AudioSource", "AudioClip", "AudioBehaviour", "SampleClip",
                              "AudioReverbFilter", "AudioHighPassFilter", "AudioChorusFilter", "AudioReverbZone", "AudioEchoFilter",
                              "AudioLowPassFilter", "AudioDistortionFilter", "AudioFilter", "AudioMixer", "AudioMixerGroup",
                              "AudioMixerSnapshot", "BaseVideoTexture"};
    // The classes are registered by this call, so it has to come before the lookups by name.
    ASSERT_TRUE(StartEngineClassesOnce());
    for (size_t i = 0; i < 18; i++)
    {
        EXPECT_STREQ(kAudioModuleClassOrder[i], expected[i]) << i;
        EXPECT_NE(Object::StringToClassID(expected[i]), -1) << expected[i] << " is registered";
    }
    EXPECT_NE(Object::ClassIDToRTTI(11), nullptr);
}

// Calls the unit's process function directly on small blocks with different channel counts,
// without a kit. It must copy the channels both sides have, silence the rest and add the frames to
// the clock.
TEST(AudioKitServices, TheMasterUnitCountsFramesAndPassesTheBlockThrough)
{
    // The counter is shared by the whole process and is never reset here, so only the difference
    // is checked.
    const uint64_t before = g_AudioMasterDSPInternal.dspClock.load();
    const struct
    {
        int in, out;
    } shapes[] = {{2, 2}, {1, 2}, {6, 2}, {2, 6}};
    for (const auto& s : shapes)
    {
        const unsigned int length = 4;
        // Each sample has its own value (0.25, 1.25, 2.25 and so on), so a copy from the wrong
        // place is noticed.
        std::vector<float> input(length * s.in);
        for (size_t i = 0; i < input.size(); i++)
            input[i] = 0.25f + static_cast<float>(i);
        // The output starts at -7, which the unit never produces from this input, so a sample it
        // forgets to write stands out.
        std::vector<float> output(length * s.out, -7.0f);
        EXPECT_EQ(AudioMasterDSPProcessCallback(nullptr, input.data(), output.data(), length, s.in, s.out), FMOD_OK);
        // Channels are copied by index and never mixed. For 6 to 2, frame 1 takes input samples 6
        // and 7, so it holds 6.25 and 7.25 and drops the other four; for 1 to 2, the second
        // channel is 0.
        for (unsigned int f = 0; f < length; f++)
            for (int c = 0; c < s.out; c++)
                EXPECT_EQ(output[f * s.out + c], c < s.in ? input[f * s.in + c] : 0.0f) << s.in << "->" << s.out << " frame " << f;
    }
    // Four shapes of 4 frames each make 16. The clock counts frames, so the channel counts do not
    // enter into it.
    EXPECT_EQ(g_AudioMasterDSPInternal.dspClock.load() - before, 16u);
}

// The open-file counter must go up only for an open that succeeded and come down again on close.
TEST(AudioKitServices, FilesOpenThroughTheEngineAndAFailedOpenIsNotCounted)
{
    // The counter is global, so the checks are relative to its value at the start.
    const int open = gOpenAudioFileCount.load();
    unsigned int size = 0;
    void* handle = nullptr;
    EXPECT_EQ(FMOD_FILE_Open("/nonexistent/audio-file.wav", 0, &size, &handle, nullptr), FMOD_ERR_FILE_NOTFOUND);
    EXPECT_EQ(gOpenAudioFileCount.load(), open);
    // A null handle is refused before the buffer is looked at: read and seek report an internal
    // error, close a bad file.
    EXPECT_EQ(FMOD_FILE_Read(nullptr, nullptr, 4, nullptr, nullptr), FMOD_ERR_INTERNAL);
    EXPECT_EQ(FMOD_FILE_Seek(nullptr, 0, nullptr), FMOD_ERR_INTERNAL);
    EXPECT_EQ(FMOD_FILE_Close(nullptr, nullptr), FMOD_ERR_FILE_BAD);

    const std::string path = testing::TempDir() + "audio-kit-file.bin";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite("abcdef", 1, 6, f);
    fclose(f);
    ASSERT_EQ(FMOD_FILE_Open(path.c_str(), 0, &size, &handle, nullptr), FMOD_OK);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(gOpenAudioFileCount.load(), open + 1);
    // Filled with zeros and longer than the file's rest, so the 4 bytes read end in a terminator
    // and can be compared as a string.
    char buffer[8] = {};
    unsigned int read = 0;
    EXPECT_EQ(FMOD_FILE_Seek(handle, 2, nullptr), FMOD_OK);
    // From offset 2 only 4 of the 6 bytes are left, while 8 are asked for. A short read reports
    // the end of the file but still delivers the bytes and their count, so a caller has to use
    // read even when the result is not FMOD_OK.
    EXPECT_EQ(FMOD_FILE_Read(handle, buffer, 8, &read, nullptr), FMOD_ERR_FILE_EOF);
    EXPECT_EQ(read, 4u);
    EXPECT_STREQ(buffer, "cdef");
    EXPECT_EQ(FMOD_FILE_Close(handle, nullptr), FMOD_OK);
    EXPECT_EQ(gOpenAudioFileCount.load(), open);
    remove(path.c_str());
}

TEST(AudioKitServices, KitErrorsAreLoggedWithTheCallAndGoOn)
{
    LogCapture capture;
    // The code that was passed in comes back after the logging, so a call can be wrapped in the
    // check and its result still be used.
    EXPECT_EQ(_CheckFMODError(FMOD_ERR_MEMORY, "Audio.cpp", 12, "m_FMODSystem->getVersion(&version)"), FMOD_ERR_MEMORY);
    EXPECT_NE(capture.Text().find(std::string("Audio.cpp(12) : Error executing m_FMODSystem->getVersion(&version) (") +
                                  FMOD_ErrorString(FMOD_ERR_MEMORY) + ")"),
              std::string::npos)
        << capture.Text();
    EXPECT_EQ(_CheckFMODError(FMOD_OK, "Audio.cpp", 13, "x"), FMOD_OK);
    std::string offMain;
    // Any thread other than this one triggers the message. It is joined first, so the text is
    // complete before it is searched.
    std::thread([] { __audio_mainthread_check_internal("SoundManager* GetSoundManager()"); }).join();
    EXPECT_NE(capture.Text().find("Function SoundManager* GetSoundManager() may only be called from main thread!"), std::string::npos);
}

// The real kit on the pull output: the clock moves only by rendered blocks.
class AudioManagerPullTest : public testing::Test
{
protected:
    void SetUp() override
    {
        kit.Install(AudioKitLayer::Backend::Real, true);
        manager = kit.manager;
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use manager
        // without checking it.
        ASSERT_NE(manager, nullptr);
        // The block length and the rate come from the running kit, so the expected times below
        // hold for whatever values it chose.
        manager->GetFMODSystem()->getDSPBufferSize(&block, nullptr);
        manager->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override { kit.Remove(); }
    // The only way time passes in these tests. ASSERT needs a function returning void, and a
    // failure leaves only this helper, not the test that called it.
    void Render(unsigned int blocks) { ASSERT_EQ(AudioKitLayer::RenderBlocks(manager->GetFMODSystem(), blocks, nullptr), FMOD_OK); }
    AudioManagerOnPullKit kit;
    AudioManager* manager = nullptr;
    // Frames in one mixed block; divided by rate it is the time in seconds that one rendered block
    // adds.
    unsigned int block = 0;
    int rate = 0;
};

// The two pauses overlap. Blocks 1 to 3 play, 4 to 8 pass under the application pause, 9 and 10
// under the listener pause, and block 11 plays again. The DSP time ends at 4 blocks and the kit's
// own clock at 11.
TEST_F(AudioManagerPullTest, ThePausedDSPTimeStandsStillAndResumesWhereItStopped)
{
    Render(3);
    const double before = manager->GetDSPTime();
    EXPECT_EQ(before, 3.0 * block / rate);
    manager->SetApplicationPause(true);
    Render(5);
    EXPECT_EQ(manager->GetDSPTime(), before);
    // Set before the application pause is lifted, so there is no moment without a pause. The pause
    // start must stay at block 3; taking a new one at block 8 would let 5 paused blocks into the
    // DSP time.
    manager->SetListenerPause(true);
    manager->SetApplicationPause(false);
    Render(2);
    EXPECT_EQ(manager->GetDSPTime(), before) << "the listener pause keeps the first pause start";
    manager->SetListenerPause(false);
    EXPECT_EQ(manager->GetDSPTime(), before);
    Render(1);
    // The cast matters: block and rate are both integers, and a block shorter than a second would
    // otherwise add 0.
    EXPECT_EQ(manager->GetDSPTime(), before + static_cast<double>(block) / rate);
    EXPECT_EQ(manager->GetRealDSPTime(), 11u * block);
}

// The pause begins when the clock reads 0, so a start tick of 0 has to count as a real pause start
// and cannot double as the mark for no pause.
TEST_F(AudioManagerPullTest, APauseFromTheFirstClockTickStillStopsTheDSPTime)
{
    // Paused before the kit has mixed a block, as a game paused from its
    // first frame is.
    ASSERT_EQ(manager->GetRealDSPTime(), 0u);
    manager->SetListenerPause(true);
    Render(5);
    EXPECT_EQ(manager->GetDSPTime(), 0.0) << "the DSP time stands still during the pause";
    manager->SetListenerPause(false);
    EXPECT_EQ(manager->GetDSPTime(), 0.0) << "and resumes where it stopped";
    // The 5 paused blocks are added to the total when the pause ends, and the DSP time is the
    // clock less that total: 5 - 5 = 0 blocks.
    EXPECT_EQ(manager->GetAccumulatedPauseTicks(), 5u * block);
    Render(1);
    EXPECT_EQ(manager->GetDSPTime(), static_cast<double>(block) / rate);
}

// A restart sets the kit's clock back to 0, so the pause bookkeeping of the old kit no longer
// fits. Subtracting its 3 paused blocks from the new clock would put the DSP time below zero.
TEST_F(AudioManagerPullTest, AKitRestartStartsTheDSPTimeAgainAfterEarlierPauses)
{
    Render(2);
    manager->SetApplicationPause(true);
    Render(3);
    manager->SetApplicationPause(false);
    Render(1);
    // Six blocks were rendered and three of them were paused, which leaves 3.
    ASSERT_EQ(manager->GetDSPTime(), 3.0 * block / rate);
    struct Case
    {
        const char* what;
        // True keeps the listener paused while the kit restarts. The start of that pause belongs
        // to the old clock and must move to 0 of the new one.
        bool pausedAcross;
    } cases[] = {{"after a pause that ended", false}, {"during a pause", true}};
    for (const Case& c : cases)
    {
        manager->SetListenerPause(c.pausedAcross);
        manager->ShutdownReinitializeAndReload();
        ASSERT_EQ(manager->GetRealDSPTime(), 0u) << "the new kit's clock starts at 0";
        EXPECT_EQ(manager->GetDSPTime(), 0.0) << c.what;
        Render(2);
        // Both rows rendered 2 blocks on the new kit. They count in the first row and are still
        // paused in the second.
        EXPECT_EQ(manager->GetDSPTime(), c.pausedAcross ? 0.0 : 2.0 * block / rate) << c.what;
        manager->SetListenerPause(false);
        Render(1);
        // One more block after the pause is lifted gives 2 + 1 = 3 in the first row and 0 + 1 = 1
        // in the second.
        EXPECT_EQ(manager->GetDSPTime(), (c.pausedAcross ? 1.0 : 3.0) * block / rate) << c.what;
    }
}

// The unit under the real kit moves the host clock as the blocks are mixed. The sample rate and
// the playing flag are checked after an Update().
TEST_F(AudioManagerPullTest, TheMasterUnitAdvancesTheHostClockByEveryBlock)
{
    const uint64_t start = g_AudioMasterDSPInternal.dspClock.load();
    Render(4);
    EXPECT_EQ(g_AudioMasterDSPInternal.dspClock.load() - start, 4u * block);
    manager->Update();
    EXPECT_EQ(g_AudioMasterDSPInternal.sampleRate.load(), static_cast<uint32_t>(rate));
    // Only the playing bit is tested, so other flags may be set as well.
    EXPECT_EQ(g_AudioMasterDSPInternal.flags.load() & AudioMasterDSPHost::kFlagPlaying, AudioMasterDSPHost::kFlagPlaying);
}

// The two groups that ignore the volume stay at 1, whatever the listener's volume is.
TEST_F(AudioManagerPullTest, VolumeReachesBothUseVolumeGroupsAndIsLostWithoutAKit)
{
    manager->SetVolume(0.25f);
    float volume = 0.0f;
    manager->GetChannelGroup_FX_UseVolume()->getVolume(&volume);
    EXPECT_EQ(volume, 0.25f);
    manager->GetChannelGroup_NoFX_UseVolume()->getVolume(&volume);
    EXPECT_EQ(volume, 0.25f);
    manager->GetChannelGroup_FX_IgnoreVolume()->getVolume(&volume);
    EXPECT_EQ(volume, 1.0f);
    // Closing takes the groups away, so the 0.5 below has nowhere to go. It is dropped and not
    // stored: the getter still reports 0.25, and a caller has to set the volume again after a
    // start.
    manager->CloseFMOD();
    manager->SetVolume(0.5f);
    EXPECT_EQ(manager->GetVolume(), 0.25f);
}

// A restart makes new groups, and they must be given the kept volume. Otherwise the getter would
// say 0.25 while the sound played at 1.
TEST_F(AudioManagerPullTest, TheListenerVolumeOutlivesAKitRestart)
{
    manager->SetVolume(0.25f);
    manager->ShutdownReinitializeAndReload();
    // The groups are fetched again after the restart, because the pointers from before belong to
    // released objects.
    ASSERT_NE(manager->GetChannelGroup_FX_UseVolume(), nullptr);
    EXPECT_EQ(manager->GetVolume(), 0.25f);
    float volume = 0.0f;
    manager->GetChannelGroup_FX_UseVolume()->getVolume(&volume);
    EXPECT_EQ(volume, 0.25f) << "the new groups play at the volume the listener reports";
    manager->GetChannelGroup_NoFX_UseVolume()->getVolume(&volume);
    EXPECT_EQ(volume, 0.25f);
    manager->GetChannelGroup_FX_IgnoreVolume()->getVolume(&volume);
    EXPECT_EQ(volume, 1.0f);
}

// Fixes the stored layout byte by byte, then reads the same bytes back. A field added, dropped or
// moved would make data that is already stored unreadable.
TEST_F(AudioManagerPullTest, StoredFormIsElevenFieldsAndReadsBack)
{
    manager->m_Volume = 0.5f;
    manager->m_SpatializerPlugin = "abc";
    manager->m_DisableAudio = true;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    {
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        manager->VirtualRedirectTransfer(writer);
        // The bytes are looked at only after the writing is completed and this block has ended.
        cache.CompleteWriting();
    }
    // 8 four-byte fields, the string (length and 3 bytes, padded to 4), two
    // bools padded to 4.
    ASSERT_EQ(bytes.size(), 8u * 4 + 4 + 4 + 4);
    // Copied out because a byte buffer may not be read through a float pointer. The volume is at
    // offset 0, so it is the first field stored.
    float volume;
    memcpy(&volume, bytes.data(), 4);
    EXPECT_EQ(volume, 0.5f);
    // The eight fields take 32 bytes and the string 4 + 3 + 1 padding, so the two bools are at 40
    // and 41 and the last two bytes up to 44 are padding.
    EXPECT_EQ(bytes[40], 1) << "m_DisableAudio";
    EXPECT_EQ(bytes[41], 1) << "m_VirtualizeEffects";

    // The volume and the plugin name are changed first, so finding 0.5 and "abc" again proves that
    // they came from the bytes.
    manager->m_Volume = 1.0f;
    manager->m_SpatializerPlugin.clear();
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<false> reader;
    CachedReader& cache = reader.Init(0);
    cache.InitRead(cacher, 0, bytes.size());
    manager->VirtualRedirectTransfer(reader);
    cache.End();
    EXPECT_EQ(manager->m_Volume, 0.5f);
    EXPECT_EQ(manager->m_SpatializerPlugin, "abc");
    EXPECT_TRUE(manager->m_DisableAudio);
}

// The constant is the share of the remaining distance to take on each frame, so that the given
// fraction is covered after the given number of frames. Half the way in 1 frame needs 0.5; half in
// 10 frames needs 1 - 0.5^(1/10), about 0.067.
TEST(AudioMeasurement, TheTimeConstantCoversTheFractionWithinTheFrames)
{
    // Zero or negative frames give 1, which takes the whole distance at once instead of dividing
    // by zero.
    EXPECT_EQ(AudioMeasurement_GetTimeConstant(0.5f, 0.0f), 1.0f);
    EXPECT_EQ(AudioMeasurement_GetTimeConstant(0.5f, -3.0f), 1.0f);
    const float cases[][2] = {{0.5f, 1.0f}, {0.5f, 10.0f}, {0.99f, 60.0f}, {0.1f, 3.0f}, {0.999f, 1000.0f}};
    for (const auto& c : cases)
    {
        // The allowed error is 6 percent of the exact value plus a small fixed part. For 0.999
        // over 1000 frames the exact value is about 0.0069, so about 0.0004 is allowed.
        const double exact = 1.0 - std::pow(1.0 - c[0], 1.0 / c[1]);
        // The shared fast power's quadratic 2^f is steepest off at small steps.
        EXPECT_NEAR(AudioMeasurement_GetTimeConstant(c[0], c[1]), exact, 6e-2 * exact + 1e-5) << c[0] << " over " << c[1];
    }
    EXPECT_EQ(KorviAudioSupportsPositiveGains(), 1);
}
