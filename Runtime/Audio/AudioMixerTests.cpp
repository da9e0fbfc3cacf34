// Mixer assets and their runtime on the audio kit's pull output (the clock
// moves only by the blocks a test renders): creation by the first audio
// update, snapshots, transitions and their curves, exposed parameters, the
// bypass rule, suspension, routing between mixers and its loops, mute and
// solo, group lookup by path, refused stored data, and a source heard
// through "/Master/Music" at the level computed here.
#include <gtest/gtest.h>
#include <limits>
#include <cmath>
#include <deque>
#include <string>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioMixerSnapshot.h"
#include "Runtime/Audio/AudioMixerTestSupport.h"
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioPluginTestSupport.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Tools/BuildWriter/AudioMixerConstantWriter.h"
#include "Testing/FuzzSeedWriter.h"

using namespace audio::mixer;
using namespace AudioClipTesting;

namespace
{
    // Makes an object from its class ID alone: no name, no mixer and no AwakeFromLoad. The caller
    // owns it and must either destroy it with DestroySingleObject or put it into an entry of
    // mixers, which TearDown destroys.
    template<class T>
    T* Produce()
    {
        return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }

    // Base of the tests that need an audio manager. A test adds mixers through Mixer(), then
    // reaches their runtime either by manager->Update(), as a game would, or on demand through
    // Runtime(). What it puts into objects, clips and mixers is destroyed in TearDown.
    class AudioMixerTest : public testing::Test
    {
    protected:
        void SetUp() override { Start(AudioKitLayer::Backend::Real); }
        // Separate from SetUp so that a derived fixture can choose another kit backend without
        // installing the real one first.
        void Start(AudioKitLayer::Backend backend)
        {
            // The play state is global and outlives the test, so it is remembered here and put
            // back as the last step of TearDown.
            wasPlaying = IsWorldPlaying();
            SetIsWorldPlaying(false);
            kit.Install(backend, true);
            manager = kit.manager;
            time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
            time->SetDeltaTimeHack(0.5f);
        }
        // Takes things down in the reverse order of their use: game objects first, since their
        // sources refer to clips and mixer groups, then clips, then mixers, and the kit last,
        // because the mixers' runtimes are made of its channel groups and DSPs.
        void TearDown() override
        {
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            for (AudioClip* clip : clips)
                DestroySingleObject(clip);
            for (MixerAssets& assets : mixers)
                assets.Destroy();
            kit.Remove();
            RemoveManager(ManagerContext::kTimeManager);
            SetIsWorldPlaying(wasPlaying);
        }

        // A registered mixer named name over the description, with a group
        // object per constant group and a snapshot object per snapshot
        // (named from the buffers); the first snapshot starts.
        MixerAssets& Mixer(const MixerConstantDescription& d, const char* name = "Mixer", bool awake = true)
        {
            mixers.push_back(MixerAssets::Make(d, name, awake));
            EXPECT_NE(mixers.back().mixer->GetMixerConstant(), nullptr);
            return mixers.back();
        }
        // Creates the runtime when there is none yet. A test that has to see whether a runtime
        // exists must therefore read GetMixerMemory() instead, as this call would change the
        // answer.
        AudioMixerMemory& Runtime(AudioMixer* mixer)
        {
            EXPECT_TRUE(mixer->EnsureValidRuntime());
            return *mixer->GetMixerMemory();
        }
        // The index is that of a mixer parameter, as in a snapshot's values, not that of an
        // exposed name. The value is the one the last update computed, so a change made since then
        // does not show yet.
        float Live(AudioMixer* mixer, uint32_t parameter) { return Runtime(mixer).liveValues[parameter]; }

        bool wasPlaying = false;
        TimeManager* time = nullptr;
        AudioManagerOnPullKit kit;
        AudioManager* manager = nullptr;
        std::deque<MixerAssets> mixers;  // references stay valid as it grows
        std::vector<GameObject*> objects;
        std::vector<AudioClip*> clips;
    };

    // Master/Music plus a second snapshot "Quiet" with Music at -30 dB.
    MixerConstantDescription TwoSnapshots()
    {
        // The new snapshot differs from the first in Music's volume alone, so a test can tell the
        // two apart by that one value: -6 dB on the first, -30 dB on "Quiet". Tests below rely on
        // the other values being equal.
        MixerConstantDescription d = MakeMasterMusicMixerDescription(-6.0f);
        const uint32_t quiet = d.AddSnapshot("Quiet", KorviGUID(0x35, 0, 0, 0));
        d.snapshots[quiet].values[2] = -30.0f;
        return d;
    }
    // Index of Music's volume in a snapshot's values and in the runtime's liveValues; the exposed
    // name "MusicVolume" drives the same parameter.
    const uint32_t kMusicVolume = 2;

    // Master/Music with a kit low-pass on Music: its wet level and one parameter.
    MixerConstantDescription WithEffectsForRecording()
    {
        MixerConstantDescription d = MakeMasterMusicMixerDescription(-6.0f);
        MixerConstantDescription::Effect lowPass;
        lowPass.type = 3;
        lowPass.group = 1;
        // AddParameter returns the index of the new parameter, and that index is what the effect
        // stores. The level itself, -3 dB, lives in the snapshot values and can so differ between
        // snapshots.
        lowPass.wetMixLevel = d.AddParameter(-3.0f);
        lowPass.parameterIndices = {d.AddParameter(5000.0f)};
        d.AddEffect(lowPass, KorviGUID(0x61, 0, 0, 0));
        return d;
    }
}

// The start snapshot is chosen before any runtime exists, so creation itself has to pick it up;
// setting it later would test a transition instead.
TEST_F(AudioMixerTest, ARegisteredMixerGetsItsRuntimeByTheFirstAudioUpdateOnTheStartSnapshot)
{
    MixerAssets& a = Mixer(TwoSnapshots());
    a.mixer->SetStartSnapshot(a.snapshots[1]);
    // Waking a mixer registers it but builds nothing yet. The runtime appears with the manager's
    // update below.
    EXPECT_EQ(nullptr, a.mixer->GetMixerMemory());
    manager->Update();
    AudioMixerMemory* m = a.mixer->GetMixerMemory();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(1, m->currentSnapshot);
    const AudioMixerConstant& c = *a.mixer->GetMixerConstant();
    for (uint32_t p = 0; p < m->parameterCount; p++)
    {
        // Compared exactly, since at creation the values are copied from the snapshot and not
        // interpolated. Applied values equal to the live ones mean that nothing is left to send to
        // the kit.
        EXPECT_EQ(c.snapshots[1].values[p], m->liveValues[p]) << p;
        EXPECT_EQ(m->liveValues[p], m->appliedValues[p]) << p;
    }
    // -30 dB is 10^-1.5 = 0.03162. DecibelsToGain works with an approximate power and gives about
    // 0.03158, so the check allows 1e-4 where an exact comparison would fail.
    EXPECT_NEAR(std::pow(10.0, -30.0 / 20.0), m->embeddedFaderData[1].targetGain.load(), 1e-4);
    // The master's embedded fader applies its gain; its VU fader only meters.
    EXPECT_EQ(uint32_t(kFaderKeepMeters), m->vuFaderData[0].flags.load() & (kFaderApplyGain | kFaderKeepMeters));
    EXPECT_EQ(uint32_t(kFaderApplyGain), m->embeddedFaderData[0].flags.load() & kFaderApplyGain);
    EXPECT_NE(nullptr, m->vuFaders[0]);
    EXPECT_EQ(nullptr, m->vuFaders[1]);  // Music has its embedded fader and no meters
}

namespace
{
    // Runs on the backend that logs kit calls as text, so that tests can count what the mixer
    // sends to the kit rather than look at the resulting state.
    class AudioMixerOnRecordingKit : public AudioMixerTest
    {
    protected:
        void SetUp() override { Start(AudioKitLayer::Backend::Recording); }
        // Counts the lines that begin with the given text, so the text decides how narrow the
        // count is: "DSP::setParameter(" takes any parameter, "DSP::setParameter(0, 5000" just
        // parameter 0 with a value starting with 5000. "DSPConnection::" lines do not match
        // "DSP::".
        size_t Count(const std::vector<std::string>& log, const std::string& call)
        {
            size_t n = 0;
            for (const std::string& line : log)
                n += line.compare(0, call.size(), call) == 0 ? 1 : 0;
            return n;
        }
    };
}

TEST_F(AudioMixerOnRecordingKit, CreationSendsEveryParameterOnceAndLaterUpdatesOnlyChanges)
{
    MixerAssets& a = Mixer(WithEffectsForRecording());
    // Drops the calls logged while the kit and the manager came up, so that the counts below
    // belong to the mixer's creation alone. Each later TakeLog starts a new stretch in the same
    // way.
    AudioKitLayer::TakeLog(manager->GetFMODSystem());
    ASSERT_TRUE(a.mixer->EnsureValidRuntime());
    std::vector<std::string> log = AudioKitLayer::TakeLog(manager->GetFMODSystem());
    EXPECT_EQ(1u, Count(log, "System::createChannelGroup(\"MuteGroup\""));
    EXPECT_EQ(1u, Count(log, "System::createChannelGroup(\"Master\""));
    // One for Master and one for Music. The muting group is a third channel group, but no mixer
    // parameter drives it.
    EXPECT_EQ(2u, Count(log, "ChannelGroup::setPitch("));
    EXPECT_EQ(1u, Count(log, "DSP::setParameter(0, 5000"));
    EXPECT_EQ(2u, Count(log, "DSPConnection::setMix("));  // the wet path and the dry one
    // Time passes but no value changes, so the live values still equal the applied ones and no
    // parameter is sent again.
    a.mixer->Update(0.5f);
    log = AudioKitLayer::TakeLog(manager->GetFMODSystem());
    EXPECT_EQ(0u, Count(log, "ChannelGroup::setPitch("));
    EXPECT_EQ(0u, Count(log, "DSP::setParameter("));
    a.mixer->SetFloat("MusicVolume", -12.0f);
    a.mixer->Update(0.5f);
    log = AudioKitLayer::TakeLog(manager->GetFMODSystem());
    // Music's volume is the one changed value. Master's volume and both pitches are unchanged and
    // stay off the log.
    EXPECT_EQ(1u, Count(log, "ChannelGroup::setAudibilityFactor("));
    EXPECT_EQ(0u, Count(log, "ChannelGroup::setPitch("));
}

// Follows one exposed parameter through its life: the snapshot's value, an override, an override
// that outlasts a transition, and the value of the new snapshot once the override is cleared.
TEST_F(AudioMixerTest, ExposedParametersOverrideUntilClearedAndNamesAreCaseSensitive)
{
    MixerAssets& a = Mixer(TwoSnapshots());
    manager->Update();
    SerializeLogCapture log;
    float value = 0.0f;
    ASSERT_TRUE(a.mixer->GetFloat("MusicVolume", value));
    EXPECT_EQ(-6.0f, value);
    EXPECT_TRUE(a.mixer->SetFloat("MusicVolume", -20.0f));
    ASSERT_TRUE(a.mixer->GetFloat("MusicVolume", value));
    // Read back without an update in between: while an override is set, GetFloat returns the
    // override itself and not the live value.
    EXPECT_EQ(-20.0f, value);
    // The override wins over a transition to another snapshot.
    a.mixer->TransitionToSnapshot(*a.snapshots[1], 0.0f);
    manager->Update();
    // The override also reaches the live values. The transition still took place underneath, which
    // shows once the override is cleared: the parameter then reads -30 and not the old -6.
    EXPECT_EQ(-20.0f, Live(a.mixer, kMusicVolume));
    EXPECT_TRUE(a.mixer->ClearFloat("MusicVolume"));
    // Needed before reading: without an override GetFloat falls back to the live value, which was
    // -20 at the last update. This update computes it again from the current snapshot.
    manager->Update();
    ASSERT_TRUE(a.mixer->GetFloat("MusicVolume", value));
    EXPECT_EQ(-30.0f, value);
    EXPECT_FALSE(a.mixer->SetFloat("musicvolume", 1.0f));
    EXPECT_FALSE(a.mixer->ClearFloat("Nothing"));
    EXPECT_EQ(1u, log.Count("Exposed name does not exist: musicvolume"));
    EXPECT_EQ(1u, log.Count("Exposed name does not exist: Nothing"));
}

// Entering and leaving play mode reach every registered mixer: script
// overrides of exposed parameters go, and entering starts on the start
// snapshot again.
TEST_F(AudioMixerTest, PlayModeChangesGiveEveryMixerItsStoredParametersBack)
{
    MixerAssets& a = Mixer(TwoSnapshots());
    MixerAssets& b = Mixer(TwoSnapshots());
    manager->Update();
    // Leaving comes first and its result carries over: the mixers are still on the second snapshot
    // when the entering pass begins, so -6 dB at the end can only come from a return to the start
    // snapshot.
    for (bool entering : {false, true})
    {
        SCOPED_TRACE(entering ? "entering" : "leaving");
        for (MixerAssets* m : {&a, &b})
        {
            ASSERT_TRUE(m->mixer->SetFloat("MusicVolume", -20.0f));
            m->mixer->TransitionToSnapshot(*m->snapshots[1], 0.0f);
        }
        // Lets the override and the transition of time 0 take effect before the play mode changes,
        // so the hook meets a mixer that has really moved away from its stored state.
        manager->Update();
        if (entering)
            manager->OnEnterPlayModePreStart();
        else
            manager->OnExitPlayMode();
        // The hooks are followed by an update because GetFloat reads the live value once the
        // overrides are gone, and live values change in an update.
        manager->Update();
        for (MixerAssets* m : {&a, &b})
        {
            float value = 0.0f;
            ASSERT_TRUE(m->mixer->GetFloat("MusicVolume", value));
            // The start snapshot gives -6 dB, the second one -30 dB.
            EXPECT_EQ(entering ? -6.0f : -30.0f, value);
        }
    }
}

TEST_F(AudioMixerTest, SnapshotsAreFoundByTheirExactNames)
{
    MixerAssets& a = Mixer(TwoSnapshots());
    EXPECT_EQ(a.snapshots[1], a.mixer->FindSnapshotFromName("Quiet"));
    EXPECT_EQ(nullptr, a.mixer->FindSnapshotFromName("quiet"));
    SerializeLogCapture log;
    // Belongs to no mixer and is in no MixerAssets, so this test destroys it itself at the end.
    AudioMixerSnapshot* stray = Produce<AudioMixerSnapshot>();
    stray->SetName("Loud");
    // An unknown snapshot gives index 0, the same as the first snapshot. The logged message is
    // what tells the two apart.
    EXPECT_EQ(0, a.mixer->GetSnapshotIndex(*stray));
    EXPECT_EQ(1, a.mixer->GetSnapshotIndex(*a.snapshots[1]));
    EXPECT_EQ(1u, log.Count("Snapshot name does not exist: Loud"));
    // A weighted mix naming an unknown snapshot is abandoned whole.
    manager->Update();
    a.mixer->SetWeightedMix({a.snapshots[1], stray}, {1.0f, 1.0f}, 0.0f);
    // The count runs over the whole capture: one message from GetSnapshotIndex above and one from
    // the weighted mix.
    EXPECT_EQ(2u, log.Count("Snapshot name does not exist: Loud"));
    EXPECT_FALSE(a.mixer->GetMixerMemory()->weightedMixActive);
    DestroySingleObject(stray);
}

// Music moves between -6 dB and -30 dB. Half of a one-second transition gives -6 + 0.5 * (-24) =
// -18. Weights 1 and 3 are divided by their sum, so the mix is 0.25 * -6 + 0.75 * -30 = -24.
TEST_F(AudioMixerTest, TransitionsLandOnTimeAndWeightedMixesAverage)
{
    MixerAssets& a = Mixer(TwoSnapshots());
    manager->Update();
    struct Case
    {
        const char* what;
        float time;  // 0 for a weighted mix below
        std::vector<float> weights;
        float expected;  // Music volume after one update of 0.5 s
    };
    const Case cases[] = {
        {"time 0 lands at the next update", 0.0f, {}, -30.0f},
        {"half way after half the time", 1.0f, {}, -18.0f},
        {"weights 1 and 3", 0.0f, {1.0f, 3.0f}, -0.25f * 6.0f - 0.75f * 30.0f},
        {"negative weights count as 0", 0.0f, {-1.0f, 1.0f}, -30.0f},
        {"all-zero weights give 0", 0.0f, {0.0f, 0.0f}, 0.0f},
        {"all-negative weights give 0", 0.0f, {-1.0f, -2.0f}, 0.0f},
    };
    for (const Case& c : cases)
    {
        // Undoes the previous case, a running weighted mix included, so that each case starts at
        // exactly -6 dB. The update of 0 s brings the reset into the live values without moving
        // time.
        a.mixer->SetCurrentSnapshot(*a.snapshots[0]);
        a.mixer->Update(0.0f);
        ASSERT_EQ(-6.0f, Live(a.mixer, kMusicVolume));
        // Empty weights mark a plain transition to the second snapshot; otherwise the weights
        // belong to the first and second snapshot in that order.
        if (c.weights.empty())
            a.mixer->TransitionToSnapshot(*a.snapshots[1], c.time);
        else
            a.mixer->SetWeightedMix({a.snapshots[0], a.snapshots[1]}, c.weights, 0.0f);
        a.mixer->Update(0.5f);
        EXPECT_FLOAT_EQ(c.expected, Live(a.mixer, kMusicVolume)) << c.what;
        // Every other parameter stays where both snapshots agree.
        EXPECT_EQ(c.weights.empty() || c.expected != 0.0f ? 1.0f : 0.0f, Live(a.mixer, 1)) << c.what;
    }
}

// Needs no fixture: InterpolateTransition works on its arguments alone, without a kit or a mixer.
TEST(AudioMixerCurves, EachCurveMovesFromTheStartToTheTarget)
{
    struct Case
    {
        uint32_t curve;
        float t;
        float expected;  // from 10 to 20
    };
    // The values tell the curves apart. Curve 0 is linear, curve 1 is 3t^2 - 2t^3 (11.5625 at a
    // quarter), and curves 2 and 3 fit t^2 and the square root. Curve 4 jumps as soon as t exceeds
    // 0, curve 5 holds until t reaches 1. At t = 2 the result is the target, where the bare cubic
    // would give -30. Type 6 is unknown and gives 0.
    const Case cases[] = {
        {0, 0.25f, 12.5f}, {1, 0.5f, 15.0f}, {1, 0.25f, 10.0f + 10.0f * (3 * 0.0625f - 2 * 0.015625f)}, {1, 2.0f, 20.0f},
        {2, 0.5f, 12.5f},  {3, 0.25f, 15.0f}, {4, 0.0f, 10.0f}, {4, 1e-6f, 20.0f}, {5, 0.999f, 10.0f}, {5, 1.0f, 20.0f},
        {6, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, InterpolateTransition(c.curve, 10.0f, 20.0f, c.t)) << "curve " << c.curve << " at " << c.t;
    EXPECT_EQ(7.0f, InterpolateTransition(6, 7.0f, 7.0f, 0.5f));  // equal ends give the target, whatever the curve
}

TEST_F(AudioMixerTest, ATransitionCurveHoldsOrJumps)
{
    for (uint32_t curve : {4u, 5u})
    {
        MixerConstantDescription d = TwoSnapshots();
        // The two arrays go together: entry i of transitionTypes is the curve of the parameter at
        // entry i of transitionIndices. Here Music's volume gets the curve under test. They belong
        // to the snapshot being moved to.
        d.snapshots[1].transitionTypes = {curve};
        d.snapshots[1].transitionIndices = {kMusicVolume};
        MixerAssets& a = Mixer(d, curve == 4 ? "Jumps" : "Holds");
        a.mixer->Update(0.0f);
        a.mixer->TransitionToSnapshot(*a.snapshots[1], 1.0f);
        // A quarter of the way: the jumping curve is already at -30 dB while the holding one is
        // still at -6 dB. The next step of 0.75 s brings the progress to exactly 1, where the
        // holding curve lands too.
        a.mixer->Update(0.25f);
        EXPECT_EQ(curve == 4 ? -30.0f : -6.0f, Live(a.mixer, kMusicVolume)) << curve;
        a.mixer->Update(0.75f);
        EXPECT_EQ(-30.0f, Live(a.mixer, kMusicVolume)) << curve;
    }
}

TEST_F(AudioMixerTest, MinusEightyDecibelsSilencesTheGroupExactly)
{
    MixerAssets& a = Mixer(TwoSnapshots());
    manager->Update();
    a.mixer->SetFloat("MusicVolume", -80.0f);
    a.mixer->Update(0.0f);
    // Exact zero is the point: 10^(-80/20) would still be 0.0001. One decibel higher the cut no
    // longer applies and the gain is about 0.00011, small but above zero.
    EXPECT_EQ(0.0f, Runtime(a.mixer).embeddedFaderData[1].targetGain.load());
    a.mixer->SetFloat("MusicVolume", -79.0f);
    a.mixer->Update(0.0f);
    EXPECT_GT(Runtime(a.mixer).embeddedFaderData[1].targetGain.load(), 0.0f);
}

TEST_F(AudioMixerTest, MinusInfiniteDecibelsFromAScriptSilenceTheGroupToo)
{
    // A volume slider at 0 gives 20 log10(0): the quietest level, not a
    // cleared parameter that would jump back to the snapshot's level.
    MixerAssets& a = Mixer(TwoSnapshots());
    manager->Update();
    ASSERT_GT(Runtime(a.mixer).embeddedFaderData[1].targetGain.load(), 0.0f);
    EXPECT_TRUE(a.mixer->SetFloat("MusicVolume", -std::numeric_limits<float>::infinity()));
    a.mixer->Update(0.0f);
    EXPECT_EQ(0.0f, Runtime(a.mixer).embeddedFaderData[1].targetGain.load());
    float value = 0.0f;
    ASSERT_TRUE(a.mixer->GetFloat("MusicVolume", value)) << "the parameter is set";
    // The override is held as -80 and not as minus infinity, so a script reads back a finite
    // number, and that number is the level at which the gain becomes exactly 0.
    EXPECT_EQ(value, -80.0f);
    // Shows that the value is a real override: the target snapshot has Music at -30 dB, which
    // would be audible if the parameter counted as not set.
    a.mixer->TransitionToSnapshot(*a.snapshots[1], 0.0f);
    manager->Update();
    EXPECT_EQ(0.0f, Runtime(a.mixer).embeddedFaderData[1].targetGain.load()) << "it wins over the snapshots";
    EXPECT_TRUE(a.mixer->ClearFloat("MusicVolume"));
    manager->Update();
    ASSERT_TRUE(a.mixer->GetFloat("MusicVolume", value));
    EXPECT_EQ(-30.0f, value);
}

namespace
{
    // Master/Music with, on Music: a kit low-pass (type 3) whose wet level is
    // a parameter, a receive, a send into it at a level of its own, and a
    // duck volume unit with its seven parameters.
    MixerConstantDescription WithEffects(float wetDb, float sendDb)
    {
        // The base description already has effects 0 and 1, so the ones added here get the indices
        // 2 (low-pass), 3 (receive), 4 (send) and 5 (duck volume). Tests address them by these
        // numbers, so the order of the AddEffect calls must stay.
        MixerConstantDescription d = MakeMasterMusicMixerDescription(0.0f);
        MixerConstantDescription::Effect lowPass;
        lowPass.type = 3;
        lowPass.group = 1;
        lowPass.wetMixLevel = d.AddParameter(wetDb);
        lowPass.parameterIndices = {d.AddParameter(5000.0f)};
        d.AddEffect(lowPass, KorviGUID(0x61, 0, 0, 0));
        MixerConstantDescription::Effect receive;
        receive.type = kEffectTypeReceive;
        receive.group = 1;
        d.AddEffect(receive, KorviGUID(0x62, 0, 0, 0));
        MixerConstantDescription::Effect send;
        send.type = kEffectTypeSend;
        // The send sits on Master while its target, effect 3, sits on Music. The two are tied by
        // the effect index and need not share a group.
        send.group = 0;
        send.sendTarget = 3;
        send.wetMixLevel = d.AddParameter(sendDb);
        d.AddEffect(send, KorviGUID(0x63, 0, 0, 0));
        MixerConstantDescription::Effect duck;
        duck.type = kEffectTypeDuckVolume;
        duck.group = 1;
        // Adds the parameters in the order of kDuckVolumeParameters, so that entry i of the
        // effect's indices is parameter i of the duck unit. The bypass test compares them
        // pairwise.
        for (int i = 0; i < kDuckParameterCount; i++)
            duck.parameterIndices.push_back(d.AddParameter(kDuckVolumeParameters[i].defaultValue));
        d.AddEffect(duck, KorviGUID(0x64, 0, 0, 0));
        d.numSideChainBuffers = 1;  // one too few: the slices are counted, not trusted
        return d;
    }
    bool Bypassed(const EffectRecord& record)
    {
        bool bypass = false;
        record.dsp->getBypass(&bypass);
        return bypass;
    }
}

TEST_F(AudioMixerOnRecordingKit, AKitThatCannotTellItsFormatGivesTheRuntime48000HzAndSlicesForEightChannels)
{
    MixerAssets& a = Mixer(WithEffects(0.0f, 0.0f));
    FMOD::System* system = manager->GetFMODSystem();
    unsigned int bufferLength = 0;
    int bufferCount = 0;
    ASSERT_EQ(FMOD_OK, system->getDSPBufferSize(&bufferLength, &bufferCount));
    // Scripted before Runtime() below, as the format is asked for while the runtime is created.
    // From then on the fallback rate and channel count stand in for the kit's answer.
    AudioKitLayer::ScriptResult(system, "System::getSoftwareFormat", FMOD_ERR_INTERNAL);
    AudioMixerMemory& m = Runtime(a.mixer);
    EXPECT_EQ(48000, m.sampleRate);
    // The receive's slice holds one kit block of every output channel.
    ASSERT_NE(nullptr, m.effects[3].sideChainBuffer);
    // Follows from kFallbackOutputChannels: with a block of 1024 frames, for example, the slice
    // holds 8 * 1024 = 8192 floats.
    EXPECT_EQ(8u * bufferLength, m.effects[3].sideChainLength);
}

// The dry path carries what the wet level leaves over, dry = 1 - wet. At -6 dB the wet gain is
// about 0.501, so the dry mix is about 0.499. At -80 dB the gain is exactly 0, the effect is
// bypassed and the signal passes through the dry path whole.
TEST_F(AudioMixerTest, TheBypassRuleAndTheDryPathFollowTheWetLevels)
{
    struct Case
    {
        float wetDb, sendDb;
        bool lowPassBypassed, sendBypassed;
        float dryMix;
    };
    const Case cases[] = {
        {0.0f, 0.0f, false, false, 0.0f},     // wet 1 silences the dry path
        {-80.0f, -80.0f, true, true, 1.0f},   // wet 0 and send level 0 are bypassed
        {-6.0f, -12.0f, false, false, 1.0f - std::pow(10.0f, -6.0f / 20.0f)},
    };
    for (const Case& c : cases)
    {
        MixerAssets& a = Mixer(WithEffects(c.wetDb, c.sendDb));
        AudioMixerMemory& m = Runtime(a.mixer);
        ASSERT_NE(nullptr, m.effects[2].dsp);
        ASSERT_NE(nullptr, m.effects[4].dsp);
        ASSERT_NE(nullptr, m.effects[5].dsp);
        EXPECT_EQ(c.lowPassBypassed, Bypassed(m.effects[2])) << c.wetDb;
        EXPECT_EQ(c.sendBypassed, Bypassed(m.effects[4])) << c.sendDb;
        EXPECT_FALSE(Bypassed(m.effects[3]));  // receives and ducks never
        EXPECT_FALSE(Bypassed(m.effects[5]));
        ASSERT_NE(nullptr, m.effects[2].dryConnection);
        // Starts at a value no mix can have, so that a getMix which writes nothing fails the check
        // instead of passing for a dry mix of 0.
        float dry = -1.0f;
        m.effects[2].dryConnection->getMix(&dry);
        EXPECT_NEAR(c.dryMix, dry, 0.01f) << c.wetDb;
        // Two targets get a slice each although the constant said one.
        EXPECT_EQ(m.effects[3].sideChainBuffer, m.effects[4].sideChainBuffer);
        // A send writes into its target's slice and so shares it, while the receive and the duck
        // unit are separate targets. With one slice for both, a signal sent to the receive would
        // also drive the duck unit.
        EXPECT_NE(m.effects[3].sideChainBuffer, m.effects[5].sideChainBuffer);
        EXPECT_NE(nullptr, m.effects[5].sideChainBuffer);
        // The duck unit got every parameter from the snapshot.
        const DuckState* duck = static_cast<const DuckState*>(m.effectUnits[5].effectData);
        ASSERT_NE(nullptr, duck);
        for (int i = 0; i < kDuckParameterCount; i++)
            EXPECT_EQ(kDuckVolumeParameters[i].defaultValue, duck->parameters[i]) << i;
    }
}

// The receive compares the clock with the end of its previous block. Blocks are 4 frames long, so
// 1004 and 1008 follow on directly and their sends are heard. 1020 is not 1012: what the slice
// holds may be old, and it is dropped. The first block has no predecessor and is treated in the
// same way.
TEST_F(AudioMixerTest, AReceiveHearsTheSendsOfItsOwnBlockOnlyNeverStaleOnes)
{
    MixerAssets& a = Mixer(WithEffects(0.0f, 0.0f));
    AudioMixerMemory& m = Runtime(a.mixer);
    FMOD::DSP* receive = m.effects[3].dsp;
    ASSERT_NE(nullptr, receive);
    float* slice = m.effects[3].sideChainBuffer;
    ASSERT_NE(nullptr, slice);
    // The master clock is a global shared with the manager's kit, so the test remembers it and
    // puts it back after driving it by hand.
    const uint64_t savedClock = g_AudioMasterDSPInternal.dspClock.load();
    const struct
    {
        uint64_t clock;  // the master clock at the block's start
        float sent;      // what the slice holds when the receive runs
        float heard;
    } blocks[] = {
        {1000, 0.5f, 0.0f},   // the first block: left over from before
        {1004, 0.25f, 0.25f}, // the next block: this block's sends
        {1008, 0.125f, 0.125f},
        {1020, 0.75f, 0.0f},  // blocks went by without the receive
    };
    for (const auto& block : blocks)
    {
        g_AudioMasterDSPInternal.dspClock.store(block.clock);
        slice[0] = block.sent;
        // The direct input is silent, so whatever comes out was taken from the slice. Eight floats
        // are 4 frames of 2 channels.
        float in[8] = {};
        float out[8] = {};
        ASSERT_EQ(FMOD_OK, AudioKitLayer::ProcessUnit(receive, in, out, 4, 2, 2));
        EXPECT_EQ(block.heard, out[0]) << block.clock;
        // The slice is emptied in both cases, heard or dropped. Otherwise the sends of the next
        // block would be added to these.
        EXPECT_EQ(0.0f, slice[0]) << block.clock;
    }
    g_AudioMasterDSPInternal.dspClock.store(savedClock);
}

TEST_F(AudioMixerTest, AnIdleMixerSuspendsAtOnceAndAPlayingSourceWakesIt)
{
    for (bool enabled : {true, false})
    {
        MixerAssets& a = Mixer(TwoSnapshots(), enabled ? "Suspends" : "Stays");
        // Set before the runtime exists, so that creation already sees the setting. No source
        // plays into the mixer, so with suspension enabled it is suspended as soon as it is made.
        a.mixer->SetSuspend(enabled, -80.0f);
        EXPECT_EQ(enabled, IsSuspended(Runtime(a.mixer))) << enabled;
        a.mixer->ResumeProcessing();
        EXPECT_FALSE(IsSuspended(Runtime(a.mixer)));
    }
}

// Each refused call leaves the mixer's output as it was, here null, and does not touch the links
// made earlier. The direct case needs one mixer, the chain three, so the check has to follow the
// outputs beyond the first step.
TEST_F(AudioMixerTest, RoutingThatComesBackIsRefusedDirectlyAndThroughAChain)
{
    MixerAssets& a = Mixer(TwoSnapshots(), "A");
    MixerAssets& b = Mixer(TwoSnapshots(), "B");
    MixerAssets& c = Mixer(TwoSnapshots(), "C");
    SerializeLogCapture log;
    a.mixer->SetOutputAudioMixerGroup(a.groups[1]);
    EXPECT_EQ(nullptr, a.mixer->GetOutputAudioMixerGroup());
    EXPECT_EQ(1u, log.Count("Cannot set Output Mixer for AudioMixer: A, creates curcular routing."));
    // A into B, B into C: C into A would close the loop.
    a.mixer->SetOutputAudioMixerGroup(b.groups[1]);
    b.mixer->SetOutputAudioMixerGroup(c.groups[0]);
    c.mixer->SetOutputAudioMixerGroup(a.groups[0]);
    EXPECT_EQ(nullptr, c.mixer->GetOutputAudioMixerGroup());
    EXPECT_EQ(1u, log.Count("Cannot set Output Mixer for AudioMixer: C, creates curcular routing."));
    // Refusing C's output left the first link of the chain in place.
    EXPECT_EQ(b.groups[1], a.mixer->GetOutputAudioMixerGroup());
    // A's master channel group now hangs under B's Music.
    FMOD::ChannelGroup* parent = nullptr;
    Runtime(a.mixer).channelGroups[0]->getParentGroup(&parent);
    EXPECT_EQ(Runtime(b.mixer).channelGroups[1], parent);
    EXPECT_TRUE(manager->GroupGUIDHasDependentMixers(b.groups[1]->GetGroupID()));
    EXPECT_FALSE(manager->GroupGUIDHasDependentMixers(KorviGUID(9, 9, 9, 9)));
    // Setting every mixer's groups up again keeps the routing.
    manager->OnMixerChanged();
    Runtime(a.mixer).channelGroups[0]->getParentGroup(&parent);
    EXPECT_EQ(Runtime(b.mixer).channelGroups[1], parent);
    Runtime(b.mixer).channelGroups[0]->getParentGroup(&parent);
    EXPECT_EQ(Runtime(c.mixer).channelGroups[0], parent);
}

// The reference to the group is kept even though it leads to no channel group; just the sound goes
// elsewhere, to the manager's group. A mixer that cannot find its output group is thus still
// heard.
TEST_F(AudioMixerTest, AnOutputGroupWithoutAChannelGroupRoutesTheMixerToTheDeviceOutput)
{
    struct Case
    {
        const char* what;
        bool mixerHasData;  // false: the group's mixer never got its stored data
        KorviGUID groupID;
        const char* alsoLogged;
    };
    const Case cases[] = {
        {"a group its mixer does not know", true, KorviGUID(0x77, 0, 0, 0), nullptr},
        {"a group of a mixer without data", false, KorviGUID(0x77, 0, 0, 0), "Mixer is not initialized"},
    };
    for (const Case& c : cases)
    {
        MixerAssets& a = Mixer(TwoSnapshots(), "A");
        AudioMixer* outputMixer = nullptr;
        if (c.mixerHasData)
            outputMixer = Mixer(TwoSnapshots(), "B").mixer;
        else
        {
            // An entry made by hand, since Mixer() would give the mixer a constant. Being in the
            // list, it is destroyed by TearDown like the others.
            mixers.push_back(MixerAssets());
            outputMixer = mixers.back().mixer = Produce<AudioMixer>();
            outputMixer->SetName("B");
        }
        AudioMixerGroup* stray = Produce<AudioMixerGroup>();
        stray->SetName("Stray");
        stray->SetGroupID(c.groupID);
        stray->SetAudioMixer(outputMixer);
        // Handed to the entry added last, which is the output mixer's in both cases, so that the
        // group is destroyed along with it.
        mixers.back().groups.push_back(stray);
        // Makes A's runtime before the capture starts, so that the messages counted below come
        // from the routing.
        Runtime(a.mixer);
        SerializeLogCapture log;
        a.mixer->SetOutputAudioMixerGroup(stray);
        EXPECT_EQ(stray, a.mixer->GetOutputAudioMixerGroup()) << c.what;
        EXPECT_EQ(1u, log.Count("Invalid AudioMixerGroup output for mixer: A, routing directly to device output.")) << c.what << log.Get();
        if (c.alsoLogged != nullptr)
        {
            EXPECT_EQ(1u, log.Count(c.alsoLogged)) << c.what << log.Get();
        }
        FMOD::ChannelGroup* parent = nullptr;
        Runtime(a.mixer).channelGroups[0]->getParentGroup(&parent);
        EXPECT_EQ(manager->GetChannelGroup_FX_UseVolume(), parent) << c.what;
    }
}

TEST_F(AudioMixerTest, AMixerWithoutARuntimeCreatesItWhileRouting)
{
    MixerAssets& a = Mixer(TwoSnapshots(), "A");
    MixerAssets& b = Mixer(TwoSnapshots(), "B");
    ASSERT_EQ(nullptr, b.mixer->GetMixerMemory());
    // Routing needs the channel group of B's Music, which exists just as part of B's runtime, so
    // the call creates that first.
    a.mixer->SetOutputAudioMixerGroup(b.groups[1]);
    EXPECT_NE(nullptr, b.mixer->GetMixerMemory());
    // Cleaning B up lets A keep its stored data; A routes again on its next use.
    b.mixer->Cleanup();
    // A's channel groups hung under one of B's, so A's runtime goes along with B's. Its constant
    // stays, and a new runtime can be built from it.
    EXPECT_EQ(nullptr, a.mixer->GetMixerMemory());
    EXPECT_NE(nullptr, a.mixer->GetMixerConstant());
}

// Without a solo, a group is muted by its own flag or by a muted parent. Once any group has solo,
// the flags no longer decide: in the last case Music has both mute and solo and plays. Master
// counts as muted under a solo of Music, yet Music does not inherit that.
TEST_F(AudioMixerTest, MuteAndSoloDecideWhichGroupsPlayIntoTheMutingGroup)
{
    struct Case
    {
        const char* what;
        bool masterMute, musicMute, musicSolo, voiceSolo;
        bool masterMuted, musicMuted, voiceMuted;
    };
    const Case cases[] = {
        {"nothing set", false, false, false, false, false, false, false},
        {"a muted parent mutes its children", true, false, false, false, true, true, true},
        {"a muted group alone", false, true, false, false, false, true, false},
        {"a solo mutes every other branch", false, false, true, false, true, false, true},
        {"two solos", false, true, true, true, true, false, false},
    };
    for (const Case& c : cases)
    {
        MixerConstantDescription d = MakeMasterMusicMixerDescription(0.0f);
        d.AddGroup("Voice", 0, KorviGUID(0x91, 0, 0, 0));
        d.groups[0].mute = c.masterMute;
        d.groups[1].mute = c.musicMute;
        d.groups[1].solo = c.musicSolo;
        d.groups[2].solo = c.voiceSolo;
        MixerAssets& a = Mixer(d, c.what);
        AudioMixerMemory& m = Runtime(a.mixer);
        EXPECT_EQ(c.masterMuted, m.mutedGroups[0]) << c.what;
        EXPECT_EQ(c.musicMuted, m.mutedGroups[1]) << c.what;
        EXPECT_EQ(c.voiceMuted, m.mutedGroups[2]) << c.what;
        FMOD::ChannelGroup* music = a.mixer->GetFMODChannelGroup(d.groupGUIDs[1]);
        // Muting works by redirection: asking for a muted group's channel group gives the shared
        // muting group, so what is played into the group ends up there and the group's own channel
        // group stays as it is.
        EXPECT_EQ(c.musicMuted ? m.muteGroup : m.channelGroups[1], music) << c.what;
    }
}

// The same vector is passed to each call and compared whole, so a call must replace its contents
// and not append. "/" is part of every path and gives the whole tree, parents before children;
// "master" finds nothing because case counts.
TEST_F(AudioMixerTest, GroupsAreFoundByPartialPathInTreeOrder)
{
    MixerConstantDescription d = MakeMasterMusicMixerDescription(0.0f);
    d.AddGroup("Voice", 0, KorviGUID(0x91, 0, 0, 0));
    MixerAssets& a = Mixer(d);
    std::vector<AudioMixerGroup*> found;
    a.mixer->FindGroupsWithPartialPath("/Master/Music", found);
    EXPECT_EQ(std::vector<AudioMixerGroup*>({a.groups[1]}), found);
    a.mixer->FindGroupsWithPartialPath("/", found);
    EXPECT_EQ(std::vector<AudioMixerGroup*>({a.groups[0], a.groups[1], a.groups[2]}), found);
    a.mixer->FindGroupsWithPartialPath("master", found);
    EXPECT_TRUE(found.empty());
}

TEST_F(AudioMixerTest, DuplicatedGroupsAndSnapshotsGetNewGUIDsAndLoadedOnesKeepTheirs)
{
    MixerAssets& a = Mixer(TwoSnapshots());
    const KorviGUID stored(1, 2, 3, 4);
    // Group and snapshot get the same GUID on purpose. The last check then shows that each drew a
    // new one for itself and that neither was derived from the stored value alone.
    a.groups[1]->SetGroupID(stored);
    a.snapshots[0]->SetSnapshotID(stored);
    a.groups[1]->AwakeFromLoad(kDidLoadFromDisk);
    a.snapshots[0]->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(stored, a.groups[1]->GetGroupID());
    EXPECT_EQ(stored, a.snapshots[0]->GetSnapshotID());
    a.groups[1]->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    a.snapshots[0]->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_NE(stored, a.groups[1]->GetGroupID());
    EXPECT_TRUE(a.groups[1]->GetGroupID().IsValid());
    EXPECT_NE(stored, a.snapshots[0]->GetSnapshotID());
    EXPECT_NE(a.groups[1]->GetGroupID(), a.snapshots[0]->GetSnapshotID());
}

namespace
{
    // The streamed bytes of a mixer whose constant part is replaced by the
    // given constant stream: a mixer without a constant writes an empty one
    // (twelve zero words) last, before its final alignment.
    dynamic_array<uint8_t> MixerStreamWithConstant(AudioMixer& empty, const dynamic_array<uint8_t>& constant)
    {
        // The mixer passed in must have no constant: the cut below removes a fixed 48 bytes from
        // the end, which is right for the empty constant and would cut into the data of a real
        // one.
        dynamic_array<uint8_t> bytes = WriteToBytes<false>(empty);
        const size_t emptyConstant = 12 * 4;
        bytes.resize_uninitialized(bytes.size() - emptyConstant);
        for (uint8_t b : constant)
            bytes.push_back(b);
        return bytes;
    }
}

TEST_F(AudioMixerTest, StoredMixersAreReadIntoTheirArenaAndDamagedOnesHaveNoRuntime)
{
    AudioMixer* empty = Produce<AudioMixer>();
    empty->SetName("Stored");
    {
        // Writing a mixer without a constant logs this error. The loop below writes the same mixer
        // for each case and therefore captures its messages separately, apart from the log it
        // checks.
        SerializeLogCapture log;
        WriteToBytes<false>(*empty);
        EXPECT_EQ(1u, log.Count("Unable to generate valid runtime data for serialization of AudioMixer: Stored."));
    }
    std::vector<std::pair<std::string, MixerConstantDescription> > cases = MakeHostileMixerConstantDescriptions();
    // The one good mixer goes first, under an empty reason. The loop takes an empty reason to mean
    // that the data must be accepted; the other entries carry the text expected in the error.
    cases.insert(cases.begin(), std::make_pair(std::string(), MakeMasterMusicMixerDescription(-6.0f)));
    for (const auto& c : cases)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        {
            SerializeLogCapture quiet;
            bytes = MixerStreamWithConstant(*empty, WriteAudioMixerConstantStream(c.second, false));
        }
        AudioMixer* read = Produce<AudioMixer>();
        SerializeLogCapture log;
        // The whole stream is consumed for refused mixers too. Damage is found in the constant as
        // a whole, and reading does not stop halfway through it.
        EXPECT_EQ(bytes.size(), ReadFromBytes<false>(bytes, *read)) << c.first;
        read->AwakeFromLoad(kDidLoadFromDisk);
        if (c.first.empty())
        {
            EXPECT_NE(nullptr, read->GetMixerConstant());
            EXPECT_TRUE(read->EnsureValidRuntime());
            EXPECT_EQ(std::string("Stored"), read->GetName());
        }
        else
        {
            EXPECT_EQ(nullptr, read->GetMixerConstant()) << c.first;
            EXPECT_EQ(1u, log.Count("AudioMixer Stored: its stored mixer data is damaged (" + c.first)) << log.Get();
            // A mixer without a constant stays usable as an object: updating it logs one message
            // and GetFloat returns false, and neither needs a runtime.
            read->Update(0.0f);
            EXPECT_EQ(1u, log.Count("Mixer is not initialized")) << c.first;
            float value;
            EXPECT_FALSE(read->GetFloat("MusicVolume", value));
        }
        DestroySingleObject(read);
    }
    DestroySingleObject(empty);
}

TEST_F(AudioMixerTest, ClosingTheKitLetsGoOfTheRuntimeAndTheNextUseMakesItAgain)
{
    MixerAssets& a = Mixer(TwoSnapshots());
    manager->Update();
    ASSERT_NE(nullptr, a.mixer->GetMixerMemory());
    // The runtime is made of kit objects, so closing the kit has to drop it. The mixer itself
    // stays registered, and the first update after InitFMOD builds it a new one.
    manager->CloseFMOD();
    EXPECT_EQ(nullptr, a.mixer->GetMixerMemory());
    ASSERT_TRUE(manager->InitFMOD());
    manager->Update();
    EXPECT_NE(nullptr, a.mixer->GetMixerMemory());
    // A manager going before its mixers takes their kit objects with it.
    kit.Remove();
    EXPECT_EQ(nullptr, a.mixer->GetMixerMemory());
    // Installs the kit again so that TearDown finds one to remove, and renews the fixture's
    // pointer, as the old manager went with the first kit.
    kit.Install(AudioKitLayer::Backend::Real, true);
    manager = kit.manager;
}

// Plays the same tone twice, first straight to the output and then through Music, and compares the
// two recordings sample by sample. The first recording is the reference, so whatever source and
// listener do to the level cancels out.
TEST_F(AudioMixerTest, ASourceThroughMusicAtMinusSixDecibelsIsHeardAtThatGain)
{
    ResourceFolder folder;
    const std::vector<uint8_t> wav = SineWav(24000);
    const uint64_t offset = folder.Append(wav);
    AudioClip* clip = NewClip(folder.FileName(), offset, wav.size());
    clip->AwakeFromLoad(kDidLoadFromDisk);
    clips.push_back(clip);
    GameObject& ears = CreateGameObject("Ears", "Transform", nullptr);
    objects.push_back(&ears);
    AddComponent(ears, "AudioListener");
    GameObject& speaker = CreateGameObject("Speaker", "Transform", nullptr);
    objects.push_back(&speaker);
    AddComponent(speaker, "AudioSource");
    AudioSource* source = speaker.QueryComponent<AudioSource>();
    source->SetAudioClip(clip);
    MixerAssets& a = Mixer(MakeMasterMusicMixerDescription(-6.0f));
    manager->Update();
    // The mixer must be asleep at this point, so that the second run also shows that a source
    // starting to play wakes it.
    ASSERT_TRUE(IsSuspended(Runtime(a.mixer)));

    unsigned int frames = 0;
    manager->GetFMODSystem()->getDSPBufferSize(&frames, nullptr);
    std::vector<float> heard[2];
    for (int run = 0; run < 2; run++)
    {
        source->SetOutputAudioMixerGroup(run == 0 ? nullptr : a.groups[1]);
        source->Play(0.0);
        manager->Update();
        ASSERT_EQ(FMOD_OK, AudioKitLayer::RenderBlocks(manager->GetFMODSystem(), 4, &heard[run]));
        // Stops the source, lets the manager see it and renders one block that nobody keeps, so
        // that the second run does not begin with the tail of the first.
        source->Stop(true);
        manager->Update();
        AudioKitLayer::RenderBlocks(manager->GetFMODSystem(), 1, nullptr);
    }
    ASSERT_EQ(heard[0].size(), heard[1].size());
    const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    float peak = 0.0f;
    // The first block ramps the fader up from silence; then the gain holds.
    for (size_t k = frames * 2; k < heard[0].size(); k++)
    {
        // The exact gain is 0.50119, while the mixer's approximate power gives about 0.50106 for
        // -6 dB. On a full-scale sample that is a difference of about 1.3e-4, which the tolerance
        // of 2e-4 covers.
        ASSERT_NEAR(heard[1][k], heard[0][k] * gain, 2e-4f) << "sample " << k;
        peak = std::fmax(peak, std::fabs(heard[0][k]));
    }
    // Two silent recordings would satisfy the comparison above, so the reference must have reached
    // a real level.
    EXPECT_GT(peak, 0.3f);  // the tone was there to be heard
}

TEST_F(AudioMixerTest, EffectsThatCannotBeMadeAreReportedAndTakeNoPart)
{
    struct Case
    {
        const char* what;
        int32_t type;
        uint32_t sendTarget;
        std::vector<std::string> errors;
    };
    const std::string failed = "AudioMixer: Instantiation of DSP effect of type ";
    // The number in the message is not always the stored one: a negative type is reported as 1,
    // and a plug-in type is counted from the first plug-in type, so 1000 becomes 0, its index in
    // the name buffer. The two sends fail without a message, as their description gives them
    // nowhere to send to.
    const Case cases[] = {
        {"a kit type the kit lacks", 999, kNoIndex, {"Could not initialise internal audio effect", failed + "999 failed"}},
        {"a negative type counts as the kit's type 1", -7, kNoIndex, {"Could not initialise internal audio effect", failed + "1 failed"}},
        {"a plug-in nobody loaded", 1000, kNoIndex,
         {"Audio effect Echo could not be found. Check that the project contains the correct native audio plugin libraries", failed + "0 failed"}},
        {"a send without a target", kEffectTypeSend, kNoIndex, {}},
        {"a send into an effect without a slice", kEffectTypeSend, 0, {}},
    };
    for (const Case& c : cases)
    {
        MixerConstantDescription d = MakeMasterMusicMixerDescription(0.0f);
        // The length is given explicitly because the buffer needs the terminating zero as part of
        // its contents: 4 letters and the zero make 5. Built from the bare literal, the string
        // would end before it.
        d.pluginEffectNameBuffer = std::string("Echo\0", 5);
        MixerConstantDescription::Effect effect;
        effect.type = c.type;
        effect.group = 1;
        effect.sendTarget = c.sendTarget;
        effect.wetMixLevel = d.AddParameter(0.0f);
        d.AddEffect(effect, KorviGUID(0x71, 0, 0, 0));
        MixerAssets& a = Mixer(d, c.what);
        SerializeLogCapture log;
        AudioMixerMemory& m = Runtime(a.mixer);
        EXPECT_EQ(nullptr, m.effects[2].dsp) << c.what;
        // An effect without a DSP keeps a wet level of 0, although its parameter asks for 0 dB,
        // which would be a gain of 1.
        EXPECT_EQ(0.0f, m.effects[2].wetLevel.load()) << c.what;
        for (const std::string& error : c.errors)
            EXPECT_EQ(1u, log.Count(error)) << c.what << ": " << log.Get();
        if (c.errors.empty())
        {
            EXPECT_EQ(std::string::npos, log.Get().find("AudioMixer:")) << c.what;
        }
        a.mixer->Update(0.5f);  // an effect without a DSP is left alone
    }
}

TEST(AudioMixerKitResults, AFailedKitCallPrintsItsPlaceTextAndCode)
{
    SerializeLogCapture log;
    EXPECT_TRUE(CheckMixerKitResult(FMOD_OK, "Mixer.cpp", 1));
    EXPECT_FALSE(CheckMixerKitResult(FMOD_ERR_INVALID_PARAM, "Mixer.cpp", 42));
    const std::string expected = std::string("FMOD error in Mixer.cpp line 42: code=") + FMOD_ErrorString(FMOD_ERR_INVALID_PARAM) + " (" +
                                 std::to_string(FMOD_ERR_INVALID_PARAM) + ")\n";
    // Compares the whole log, so it also shows that the successful call before it printed nothing.
    EXPECT_EQ(expected, log.Get());
}

TEST_F(AudioMixerTest, WithAudioDisabledEveryOperationQuietlyDoesNothing)
{
    MixerAssets& a = Mixer(TwoSnapshots());
    // Disabled after the mixer was registered and before it has a runtime. The calls below must
    // neither create one nor log anything, unlike those on a mixer without data, which do log.
    manager->m_DisableAudio = true;
    SerializeLogCapture log;
    float value = 1.0f;
    EXPECT_FALSE(a.mixer->SetFloat("MusicVolume", 0.0f));
    EXPECT_FALSE(a.mixer->GetFloat("MusicVolume", value));
    EXPECT_EQ(nullptr, a.mixer->GetFMODChannelGroup(a.groups[1]->GetGroupID()));
    a.mixer->Update(0.5f);
    a.mixer->TransitionToSnapshot(*a.snapshots[1], 0.0f);
    a.mixer->ResumeProcessing();
    EXPECT_EQ(nullptr, a.mixer->GetMixerMemory());
    EXPECT_EQ("", log.Get());
    manager->m_DisableAudio = false;
}

// The loop runs B into C and C into B, and A is not part of it. A walk that just looks for its own
// starting mixer would go round forever from A, so it has to end for another reason and report
// circular routing.
TEST_F(AudioMixerTest, ALoopAlreadyInLoadedDataEndsTheWalkAsCircularRouting)
{
    MixerAssets& a = Mixer(TwoSnapshots(), "A");
    MixerAssets& b = Mixer(TwoSnapshots(), "B");
    MixerAssets& c = Mixer(TwoSnapshots(), "C");
    MixerAssets& e = Mixer(TwoSnapshots(), "E");
    b.mixer->SetOutputAudioMixerGroup(c.groups[1]);
    e.mixer->SetOutputAudioMixerGroup(b.groups[1]);
    // C is read from E's stored form (name included): it then routes into
    // B, which routes into C, a loop no setter would have made.
    SerializeLogCapture log;
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*e.mixer);
    // Reading writes the output reference directly and so gets past the check of
    // SetOutputAudioMixerGroup. It also gives C the name E, which is why the messages further down
    // speak of E.
    ReadFromBytes<false>(bytes, *c.mixer);
    ASSERT_EQ(b.groups[1], c.mixer->GetOutputAudioMixerGroup());
    a.mixer->SetOutputAudioMixerGroup(b.groups[1]);
    EXPECT_EQ(nullptr, a.mixer->GetOutputAudioMixerGroup());
    EXPECT_EQ(1u, log.Count("Cannot set Output Mixer for AudioMixer: A, creates curcular routing.")) << log.Get();
    // Setting up the looping mixers routes them to the manager's output instead.
    Runtime(c.mixer);
    // A second capture, so that the messages of the setup are counted apart from those of the
    // setter above.
    SerializeLogCapture setup;
    c.mixer->SetupGroups();
    EXPECT_EQ(1u, setup.Count("Cannot set Output Mixer for AudioMixer: E, creates curcular routing.")) << setup.Get();
    EXPECT_EQ(0u, setup.Count("Invalid AudioMixerGroup output")) << setup.Get();
    FMOD::ChannelGroup* parent = nullptr;
    Runtime(c.mixer).channelGroups[0]->getParentGroup(&parent);
    EXPECT_EQ(manager->GetChannelGroup_FX_UseVolume(), parent);
    c.mixer->ResumeProcessing();  // follows the outputs a bounded number of steps
}

namespace
{
    // Mixers over the test plug-in library's effects, loaded as a game's.
    class AudioMixerWithPluginTest : public AudioMixerTest
    {
    protected:
        // The plug-in support is opened before the base fixture installs the kit and manager, and
        // the library is loaded once they are there. TearDown goes the other way: the mixers and
        // their plug-in effects are gone before the support is closed.
        void SetUp() override
        {
            plugins.Open();
            AudioMixerTest::SetUp();
            control = plugins.Load("MixerEffects");
            ASSERT_NE(nullptr, control);
        }
        void TearDown() override
        {
            AudioMixerTest::TearDown();
            plugins.Close();
        }
        // Master/Music with the plug-in's "Test Gain" (a side-chain target)
        // on Music: gain 2, offset 0.25.
        static MixerConstantDescription WithPluginGain()
        {
            MixerConstantDescription d = MakeMasterMusicMixerDescription(0.0f);
            d.pluginEffectNameBuffer = std::string("Test Gain\0", 10);
            MixerConstantDescription::Effect effect;
            effect.type = kEffectTypeFirstPlugin;
            effect.group = 1;
            effect.wetMixLevel = d.AddParameter(0.0f);
            // The order is the plug-in's own: the first index feeds its parameter 0, the gain, and
            // the second its parameter 1, the offset.
            effect.parameterIndices = {d.AddParameter(2.0f), d.AddParameter(0.25f)};
            d.AddEffect(effect, KorviGUID(0x71, 0, 0, 0));
            return d;
        }
        // The DSP's user data is the engine's instance record, and the state the plug-in sees is a
        // member of it. The reference is thus the live state and holds as long as the DSP does.
        static KorviAudioEffectState& State(FMOD::DSP* dsp)
        {
            void* user = nullptr;
            EXPECT_EQ(FMOD_OK, dsp->getUserData(&user));
            return static_cast<AudioEffectInternalInstance*>(user)->state;
        }

        TestAudioPlugins plugins;
        TestAudioPluginControl* control = nullptr;
    };
}

TEST_F(AudioMixerWithPluginTest, APluginEffectRunsInItsGroupWithItsSliceParametersAndMuteState)
{
    SerializeLogCapture log;
    MixerAssets& a = Mixer(WithPluginGain());
    AudioMixerMemory& m = Runtime(a.mixer);
    FMOD::DSP* dsp = m.effects[2].dsp;
    ASSERT_NE(nullptr, dsp);
    EXPECT_EQ(std::string::npos, log.Get().find("Audio effect")) << log.Get();
    EXPECT_EQ(1, control->creates);
    // A side-chain target by its definition: it has a slice of its own.
    ASSERT_NE(nullptr, m.effects[2].sideChainBuffer);
    // The plug-in is given the very slice of its effect record, not a copy, so what sends write
    // there is what it reads.
    EXPECT_EQ(m.effects[2].sideChainBuffer, State(dsp).sideChainBuffer);
    EXPECT_NE(0u, State(dsp).flags & kKorviAudioEffectStateFlagIsSideChainTarget);

    // The snapshot's values reach the plug-in through the kit's parameters.
    a.mixer->Update(0.5f);
    float value = 0.0f;
    ASSERT_EQ(FMOD_OK, dsp->getParameter(0, &value, nullptr, 0));
    EXPECT_EQ(2.0f, value);
    ASSERT_EQ(FMOD_OK, dsp->getParameter(1, &value, nullptr, 0));
    EXPECT_EQ(0.25f, value);

    // The group's mute state is the effect's; the running bits refreshed on
    // the mixer thread leave it alone.
    const AudioMixerConstant& c = *a.mixer->GetMixerConstant();
    SetResultingMuteState(c, m, 1, true);
    EXPECT_NE(0u, State(dsp).flags & kKorviAudioEffectStateFlagIsMuted);
    float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float out[4] = {};
    ASSERT_EQ(FMOD_OK, AudioKitLayer::ProcessUnit(dsp, in, out, 2, 2, 2));
    // 0.5 * 2 + 0.25 = 1.25. The mute flag tells the plug-in about its group and does not silence
    // it, so the effect still processes its input as usual.
    EXPECT_EQ(1.25f, out[0]);
    // Read from the state the plug-in was called with, after the processing call had refreshed the
    // other flags. This is where an overwritten mute bit would show.
    EXPECT_NE(0u, control->lastState.flags & kKorviAudioEffectStateFlagIsMuted);
    SetResultingMuteState(c, m, 1, false);
    EXPECT_EQ(0u, State(dsp).flags & kKorviAudioEffectStateFlagIsMuted);
    SetResultingMuteState(c, m, 0, true);
    EXPECT_EQ(0u, State(dsp).flags & kKorviAudioEffectStateFlagIsMuted) << "another group's";
}

TEST_F(AudioMixerWithPluginTest, APluginEffectThatRefusesToStartIsReportedByName)
{
    // Set before the runtime is made, as that is when the plug-in is asked to create its effect. A
    // refusal is reported with the same text as a plug-in that cannot be found.
    control->createResult = 1;
    SerializeLogCapture log;
    MixerAssets& a = Mixer(WithPluginGain());
    EXPECT_EQ(nullptr, Runtime(a.mixer).effects[2].dsp);
    EXPECT_EQ(1u, log.Count("Audio effect Test Gain could not be found. Check that the project contains the correct native audio plugin "
                            "libraries and that the importer settings are set up correctly."))
        << log.Get();
    EXPECT_EQ(1u, log.Count("AudioMixer: Instantiation of DSP effect of type 0 failed.")) << log.Get();
    a.mixer->Update(0.5f);
}

// Writes the stored mixers of the group-count reproduction into
// fuzz/AudioMixerConstantFuzzer_seeds (KORVI_FUZZ_SEED_DIR is the fuzz
// folder): 600 groups (refused) and the largest mixer accepted, each as the
// streamed reader's input (mode byte 0); run with
// --gtest_also_run_disabled_tests.
TEST_F(AudioMixerTest, DISABLED_WriteFuzzSeeds)
{
    // Has no constant, as MixerStreamWithConstant requires; one object serves both seeds, which
    // differ in the constant appended to its stream.
    AudioMixer* empty = Produce<AudioMixer>();
    empty->SetName("Stored");
    const struct { const char* name; uint32_t groups; } seeds[] = { { "600-groups", 600 }, { "256-groups", kMaxMixerGroups } };
    for (const auto& seed : seeds)
    {
        MixerConstantDescription d = MakeMasterMusicMixerDescription(-6.0f);
        AddManyGroups(d, seed.groups);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        {
            SerializeLogCapture quiet;
            bytes = MixerStreamWithConstant(*empty, WriteAudioMixerConstantStream(d, false));
        }
        const uint8_t mode = 0;
        EXPECT_TRUE(WriteFuzzSeed("AudioMixerConstantFuzzer", seed.name, bytes.data(), bytes.size(), &mode, 1));
    }
    DestroySingleObject(empty);
}
