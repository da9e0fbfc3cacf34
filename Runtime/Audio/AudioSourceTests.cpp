// Audio sources: stored values and their consistency, the distance gains
// and Doppler pitch, the routing of their groups, playing, one-shots,
// stopping, scheduling and pausing, and, on the real kit's pull output, the
// mix of a played clip checked against the tone and gains computed here.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <thread>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Audio/sound/SoundChannel.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Testing/LogCapture.h"
#include "Runtime/Audio/AudioPluginTestSupport.h"

using namespace AudioClipTesting;

namespace
{
    // Gives a test a fresh audio manager on a pull-driven kit, with helpers that make clips,
    // sources and listeners and collect the mixed samples. Time moves only by hand: Render
    // advances the mixer clock, and manager->Update() starts waiting sources and delivers ended
    // voices. A test therefore has to call the two in the order it wants them to happen. What
    // Source, Listener and Clip make is noted in objects and clips, which TearDown destroys.
    class AudioSourceTest : public testing::Test
    {
    protected:
        void SetUp() override { Start(AudioKitLayer::Backend::Real); }
        // Kept apart from SetUp so that the recording fixture below can run the same setup with
        // another backend.
        void Start(AudioKitLayer::Backend backend)
        {
            // Read before the flag is cleared, since TearDown puts this value back for the tests
            // that follow.
            wasPlaying = IsWorldPlaying();
            SetIsWorldPlaying(false);
            kit.Install(backend, true);
            manager = kit.manager;
            time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
            // A fixed frame of 0.02 s makes speeds computable: a source moved by 0.68 units
            // between two updates moves at 0.68 / 0.02 = 34 units per second.
            time->SetDeltaTimeHack(0.02f);
            // 24000 samples at 48000 Hz, so half a second of tone. The offset can be taken only
            // once the bytes are appended, and Clip needs both the offset and the size.
            wav = SineWav(24000);
            offset = folder.Append(wav);
        }
        // Takes things down in order of use: the game objects go first, while the clips their
        // sources play and the manager they are registered with still exist, then the clips, and
        // the kit with its manager after that.
        void TearDown() override
        {
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            for (AudioClip* clip : clips)
                DestroySingleObject(clip);
            kit.Remove();
            RemoveManager(ManagerContext::kTimeManager);
            SetIsWorldPlaying(wasPlaying);
        }
        // Makes a new clip object over the same stored bytes on each call, so two results sound
        // alike but count as different clips to SetAudioClip.
        AudioClip* Clip(bool loop = false)
        {
            AudioClip* clip = NewClip(folder.FileName(), offset, wav.size());
            (void)loop;
            clip->AwakeFromLoad(kDidLoadFromDisk);
            clips.push_back(clip);
            return clip;
        }
        // Makes a game object with a source at the given position; the clip may be left out. The
        // name "Speaker" matters, because the warning about a source with nothing to play quotes
        // it.
        AudioSource* Source(const Vector3f& position = Vector3f(0, 0, 0), AudioClip* clip = nullptr)
        {
            GameObject& gameObject = CreateGameObject("Speaker", "Transform", nullptr);
            objects.push_back(&gameObject);
            gameObject.GetComponentTransform().SetPosition(position);
            AddComponent(gameObject, "AudioSource");
            AudioSource* source = gameObject.QueryComponent<AudioSource>();
            if (clip != nullptr)
                source->SetAudioClip(clip);
            return source;
        }
        // Tests that check Doppler, distance or a listener matrix call this first, since those
        // values are measured against the listener.
        AudioListener* Listener(const Vector3f& position = Vector3f(0, 0, 0))
        {
            GameObject& gameObject = CreateGameObject("Ears", "Transform", nullptr);
            objects.push_back(&gameObject);
            gameObject.GetComponentTransform().SetPosition(position);
            AddComponent(gameObject, "AudioListener");
            return gameObject.QueryComponent<AudioListener>();
        }
        // Pulls the given number of blocks from the mixer and returns them as interleaved stereo,
        // blocks × BlockFrames() × 2 floats. The mixer clock moves on by blocks × BlockFrames()
        // frames. A failure is reported with EXPECT, as an ASSERT can't be used in a function that
        // returns a value.
        std::vector<float> Render(unsigned blocks)
        {
            std::vector<float> out;
            EXPECT_EQ(AudioKitLayer::RenderBlocks(manager->GetFMODSystem(), blocks, &out), FMOD_OK);
            return out;
        }
        // The mixer clock a source's main channel is set to start at.
        FMOD_RESULT StartClock(AudioSource* source, uint64_t* clock)
        {
            // The kit hands out its 64-bit clock as two 32-bit halves. The high one is widened
            // before the shift, since shifting a 32-bit value by 32 is undefined. The result code
            // goes back to the caller, which asserts on it at its own line.
            unsigned hi = 0, lo = 0;
            const FMOD_RESULT r = source->GetMainChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
            *clock = (static_cast<uint64_t>(hi) << 32) | lo;
            return r;
        }
        // Asked of the kit, not assumed, because the tests turn seconds into whole blocks and
        // compare start clocks exactly.
        unsigned BlockFrames()
        {
            unsigned length = 0;
            manager->GetFMODSystem()->getDSPBufferSize(&length, nullptr);
            return length;
        }
        // The output rate, which may differ from the clip's 48000 Hz. Scheduled times are
        // converted with this one, as the mixer clock counts output frames.
        int Rate()
        {
            int rate = 0;
            manager->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
            return rate;
        }

        bool wasPlaying = false;
        TimeManager* time = nullptr;
        ResourceFolder folder;
        AudioManagerOnPullKit kit;
        // Borrowed from the kit member and valid only between Start and kit.Remove().
        AudioManager* manager = nullptr;
        std::vector<uint8_t> wav;
        uint64_t offset = 0;
        // A test that destroys one of these itself must take it out of the list first, or TearDown
        // destroys it a second time.
        std::vector<GameObject*> objects;
        std::vector<AudioClip*> clips;
    };

    // Runs on a backend that writes down the kit calls as text, for tests that care which calls
    // were made and not what was heard. Log() takes what has gathered so far, so calling it once
    // before the step under test drops the setup's calls.
    class AudioSourceOnRecordingKit : public AudioSourceTest
    {
    protected:
        void SetUp() override { Start(AudioKitLayer::Backend::Recording); }
        std::vector<std::string> Log() { return AudioKitLayer::TakeLog(manager->GetFMODSystem()); }
        // Compares whole entries, arguments included. Pointers appear in the log as "ptr", so
        // expected lines don't depend on addresses.
        static bool Has(const std::vector<std::string>& log, const std::string& entry)
        {
            for (const std::string& line : log)
                if (line == entry)
                    return true;
            return false;
        }
    };
}

TEST_F(AudioSourceTest, SettersClampAndConstructedAndResetSourcesDiffer)
{
    AudioSource* source = Source();
    // Priorities are held to 0..256: 300 becomes 256 and -1 becomes 0, while the limit 256 and an
    // inner value pass unchanged.
    const struct
    {
        int priority, stored;
    } priorities[] = {{300, 256}, {-1, 0}, {256, 256}, {7, 7}};
    for (const auto& p : priorities)
    {
        source->SetPriority(p.priority);
        EXPECT_EQ(source->GetPriority(), p.stored) << p.priority;
    }
    source->SetMinDistance(5.0f);
    // A maximum below the minimum is raised to it, so 2 is stored as 5. The order of the two
    // setters therefore matters.
    source->SetMaxDistance(2.0f);
    EXPECT_EQ(source->GetMaxDistance(), 5.0f);
    // The spread is limited to 360 degrees and kept in its curve as a fraction of that: 720 is cut
    // to 360, which is stored as a single value of 1.
    source->SetSpread(720.0f);
    EXPECT_EQ(source->GetSpread(), 360.0f);
    EXPECT_EQ(source->GetParameters().spreadCustomCurve.GetKey(0).value, 1.0f);
    source->SetReverbZoneMix(2.0f);
    EXPECT_FLOAT_EQ(source->GetReverbZoneMix(), 1.1f);

    GameObject& other = CreateGameObject("Fresh", "Transform", nullptr);
    objects.push_back(&other);
    // Produced directly and not through AddComponent, so the values read next are the
    // constructor's own, before Reset has put its defaults over them.
    AudioSource* constructed =
        static_cast<AudioSource*>(Object::Produce(AudioSource::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_EQ(constructed->GetSpatialBlendMix(), 1.0f) << "a constructed source is 3D";
    EXPECT_EQ(constructed->GetCustomRolloffCurve().GetKeyCount(), 0);
    constructed->Reset();
    EXPECT_EQ(constructed->GetSpatialBlendMix(), 0.0f) << "a reset source is 2D";
    ASSERT_EQ(constructed->GetCustomRolloffCurve().GetKeyCount(), 2);
    EXPECT_EQ(constructed->GetCustomRolloffCurve().GetKey(0).value, 1.0f);
    EXPECT_EQ(constructed->GetCustomRolloffCurve().GetKey(1).time, 1.0f);
    EXPECT_EQ(constructed->GetCustomRolloffCurve().GetKey(1).value, 0.0f);
    // This source belongs to no game object in the list, so TearDown would not find it.
    DestroySingleObject(constructed);
}

TEST_F(AudioSourceTest, ConsistencyRaisesTheMaximumAboveTheMinimum)
{
    AudioSource* source = Source();
    source->SetMinDistance(3.0f);
    source->SetMaxDistance(3.0f);
    source->CheckConsistency();
    // The setters let both distances be equal; CheckConsistency is what separates them. Near 3
    // neighbouring floats lie about 0.00000024 apart, so the added 0.000001 survives rounding and
    // the maximum really is greater.
    EXPECT_FLOAT_EQ(source->GetMaxDistance(), 3.0f + 0.000001f);
    EXPECT_GT(source->GetMaxDistance(), 3.0f);
}

TEST_F(AudioSourceTest, CustomCurvesAreStoredOverNormalisedTime)
{
    AudioSource* source = Source();
    // The last key at 200 becomes time 1, so times are divided by 200 and slopes grow by the same
    // factor: -0.01 × 200 = -2. Without the slope change the curve would bend differently after
    // the scaling.
    AnimationCurve::Keyframe keys[2] = {AnimationCurve::Keyframe(0.0f, 1.0f, 0.0f, -0.01f), AnimationCurve::Keyframe(200.0f, 0.0f)};
    AnimationCurve curve;
    curve.Assign(keys, keys + 2);
    source->SetCustomRolloffCurve(curve);
    ASSERT_EQ(source->GetCustomRolloffCurve().GetKeyCount(), 2);
    EXPECT_EQ(source->GetCustomRolloffCurve().GetKey(1).time, 1.0f);
    EXPECT_FLOAT_EQ(source->GetCustomRolloffCurve().GetKey(0).outSlope, -2.0f);
    // A curve ending at time 0 or before has no span: stored as given.
    AnimationCurve::Keyframe flat[2] = {AnimationCurve::Keyframe(-4.0f, 0.3f), AnimationCurve::Keyframe(0.0f, 0.6f)};
    curve.Assign(flat, flat + 2);
    source->SetCustomSpreadCurve(curve);
    // The getter returns a new curve that the caller owns, hence the delete at the end.
    AnimationCurve* copy = source->GetCustomSpreadCurveCopy();
    ASSERT_EQ(copy->GetKeyCount(), 2);
    EXPECT_EQ(copy->GetKey(0).time, -4.0f);
    EXPECT_EQ(copy->GetKey(1).time, 0.0f);
    // Dividing by an end time of 0 would leave infinite or undefined slopes here.
    EXPECT_TRUE(std::isfinite(copy->GetKey(0).inSlope));
    delete copy;
}

TEST_F(AudioSourceTest, TheDistanceGainFollowsTheRolloffMode)
{
    AudioSource* source = Source();
    source->SetMinDistance(1.0f);
    source->SetMaxDistance(500.0f);
    // With minimum 1 and maximum 500 the logarithmic rows follow 1 / (1 + scale × (distance - 1)):
    // at 10 that is 1 / 10, and with scale 2 it is 1 / 19. Closer than the minimum the gain stays
    // 1. Linear gives (500 - 250.5) / 499 = 0.5 and 0 past the maximum. The custom row reads the
    // curve at 250 / 500. A mode outside the enum gives no attenuation.
    const struct
    {
        int mode;
        float rolloffScale, distance, gain;
    } cases[] = {
        {kRolloffLogarithmic, 1.0f, 10.0f, 0.1f},   {kRolloffLogarithmic, 1.0f, 500.0f, 0.002f},
        {kRolloffLogarithmic, 2.0f, 10.0f, 1.0f / 19.0f}, {kRolloffLogarithmic, 1.0f, 0.5f, 1.0f},
        {kRolloffLinear, 1.0f, 250.5f, 0.5f},       {kRolloffLinear, 1.0f, 600.0f, 0.0f},
        {kRolloffCustom, 1.0f, 250.0f, 0.5f},       {5, 1.0f, 250.0f, 1.0f},
    };
    // The scale belongs to the manager and not to the source, so it is put back once the rows are
    // done.
    const float savedScale = manager->m_RolloffScale;
    // Reset supplies the falling curve from 1 to 0 that the custom row reads. The distances are
    // set again after it, so the rows don't depend on the ones Reset chooses.
    source->Reset();
    source->SetMinDistance(1.0f);
    source->SetMaxDistance(500.0f);
    for (const auto& c : cases)
    {
        manager->m_RolloffScale = c.rolloffScale;
        source->SetRolloffMode(c.mode);
        EXPECT_NEAR(source->EvaluateAttenuationCurve(c.distance), c.gain, 1e-6f) << "mode " << c.mode << " at " << c.distance;
    }
    manager->m_RolloffScale = savedScale;
    // A maximum of 0: custom gives 1; linear with minimum 0 too; logarithmic
    // with minimum 0 is silent at the source.
    source->SetMinDistance(0.0f);
    // The minimum had to go to 0 first: while it was 1, a maximum of 0 would have been raised back
    // to 1.
    source->SetMaxDistance(0.0f);
    source->SetRolloffMode(kRolloffCustom);
    EXPECT_EQ(source->EvaluateAttenuationCurve(3.0f), 1.0f);
    source->SetRolloffMode(kRolloffLinear);
    EXPECT_EQ(source->EvaluateAttenuationCurve(3.0f), 1.0f);
    source->SetRolloffMode(kRolloffLogarithmic);
    EXPECT_EQ(source->EvaluateAttenuationCurve(0.0f), 0.0f);
}

TEST_F(AudioSourceTest, DopplerPitchFollowsTheRadialSpeedAndTheSpatialBlend)
{
    Listener();
    AudioClip* clip = Clip();
    // The speed lowers the pitch by 0.1 at full spatial blend. The blend scales that change and
    // not the pitch itself: 1 - 0.5 × 0.1 = 0.95 at half blend, and a 2D source keeps 1.
    const struct
    {
        float blend, expected;
    } cases[] = {{1.0f, 0.9f}, {0.5f, 0.95f}, {0.0f, 1.0f}};
    for (const auto& c : cases)
    {
        AudioSource* source = Source(Vector3f(10.0f, 0.0f, 0.0f), clip);
        source->SetSpatialBlendMix(c.blend);
        source->Play(0.0);
        // Runs before the move, so that the source has its starting point as last position and the
        // step below is the only movement measured.
        manager->Update();
        ASSERT_TRUE(source->GetMainChannel().IsValid());
        // Receding at 34 units/s: 34 × delta beyond the last position.
        const float step = 34.0f / time->GetInvDeltaTime();
        source->GetGameObject().GetComponentTransform().SetPosition(Vector3f(10.0f + step, 0.0f, 0.0f));
        source->UpdateParameters();
        EXPECT_NEAR(source->GetMainChannel()->GetDopplerPitch(), c.expected, 1e-4f) << "blend " << c.blend;
        source->Stop(true);
    }
}

TEST_F(AudioSourceTest, AMainChannelAndAOneShotGetTheSameVelocity)
{
    Listener();
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 5), clip);
    source->Play(0.0);
    source->PlayOneShot(*clip, 1.0f);
    manager->Update();
    source->GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 0, 6));
    // The velocity is worked out once per frame and handed to both channels. If each channel
    // measured it anew against the last position, the second could find the source already moved
    // there and get 0.
    source->UpdateParameters();
    FMOD_VECTOR p1, v1, p2, v2;
    ASSERT_EQ(source->GetMainChannel()->GetFMODChannel()->get3DAttributes(&p1, &v1), FMOD_OK);
    ASSERT_EQ(source->GetOneShotCount(), 1u);
    ASSERT_EQ(source->GetOneShotChannel(0)->GetFMODChannel()->get3DAttributes(&p2, &v2), FMOD_OK);
    EXPECT_EQ(v1.z, v2.z);
    // The source went from z 5 to z 6, so the velocity points along positive z; this also keeps
    // the equality above from passing on two zeros.
    EXPECT_GT(v1.z, 0.0f);
}

TEST_F(AudioSourceTest, ReverbSendFollowsTheZoneMix)
{
    Listener();
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    // The send is in hundredths of a decibel: 0.5 gives 2000 × log10(0.5) = -602, and 1 gives 0. A
    // mix of 2 is first cut to 1.1, whose send is 1000. A mix of 0 gives the floor of -10000; a
    // new source already holds that pair as its last result, so this row comes after others that
    // replaced it.
    const struct
    {
        float mix;
        int room;
    } cases[] = {{2.0f, 1000}, {0.5f, -602}, {1.0f, 0}, {0.0f, -10000}};
    source->Play(0.0);
    for (const auto& c : cases)
    {
        source->SetReverbZoneMix(c.mix);
        source->UpdateParameters();
        FMOD_REVERB_CHANNELPROPERTIES reverb;
        ASSERT_EQ(source->GetMainChannel()->GetFMODChannel()->getReverbProperties(&reverb), FMOD_OK);
        EXPECT_EQ(reverb.Room, c.room) << c.mix;
    }
}

TEST_F(AudioSourceTest, BypassingEffectsHangsTheDryGroupUnderTheTarget)
{
    AudioSource* source = Source(Vector3f(0, 0, 0), Clip());
    // The source's two groups are made when it plays, so the parents can't be asked for before
    // this.
    source->Play(0.0);
    FMOD::ChannelGroup* parent = nullptr;
    ASSERT_EQ(source->GetDryGroup()->getParentGroup(&parent), FMOD_OK);
    EXPECT_EQ(parent, source->GetWetGroup());
    ASSERT_EQ(source->GetWetGroup()->getParentGroup(&parent), FMOD_OK);
    EXPECT_EQ(parent, manager->GetChannelGroup_FX_UseVolume());
    // With the dry group directly under the manager's group the sound no longer passes through the
    // wet group, and with it the filters there.
    source->SetBypassEffects(true);
    ASSERT_EQ(source->GetDryGroup()->getParentGroup(&parent), FMOD_OK);
    EXPECT_EQ(parent, manager->GetChannelGroup_FX_UseVolume());
    source->SetBypassEffects(false);
    ASSERT_EQ(source->GetDryGroup()->getParentGroup(&parent), FMOD_OK);
    EXPECT_EQ(parent, source->GetWetGroup());
    // Two flags choose one of the manager's four groups: bypassing listener effects picks the NoFX
    // pair, ignoring the listener volume picks the IgnoreVolume half. The last row clears both,
    // which shows that a source finds its way back to the first group.
    const struct
    {
        bool bypassListener, ignoreVolume;
        FMOD::ChannelGroup* (AudioManager::*group)() const;
    } routes[] = {{false, true, &AudioManager::GetChannelGroup_FX_IgnoreVolume},
                  {true, false, &AudioManager::GetChannelGroup_NoFX_UseVolume},
                  {true, true, &AudioManager::GetChannelGroup_NoFX_IgnoreVolume},
                  {false, false, &AudioManager::GetChannelGroup_FX_UseVolume}};
    for (const auto& r : routes)
    {
        source->SetBypassListenerEffects(r.bypassListener);
        source->SetIgnoreListenerVolume(r.ignoreVolume);
        ASSERT_EQ(source->GetWetGroup()->getParentGroup(&parent), FMOD_OK);
        EXPECT_EQ(parent, (manager->*r.group)());
    }
}

TEST_F(AudioSourceTest, PlayingStartsAtTheNextUpdateAndPlayOnAPausedSourceResumes)
{
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    EXPECT_FALSE(source->IsPlaying());
    source->Play(0.0);
    EXPECT_TRUE(source->IsPlaying()) << "waiting for its start counts as playing";
    // The clip counts a play as soon as Play is called, before the manager has started the
    // channel.
    EXPECT_EQ(clip->GetPlayCount(), 1);
    manager->Update();
    Render(4);
    // Kept as the reference for the pause: two blocks rendered while paused must not move it, and
    // resuming must go on from the same frame.
    const uint32_t position = source->GetSamplePosition();
    EXPECT_GT(position, 0u);
    source->Pause();
    EXPECT_FALSE(source->IsPlaying());
    Render(2);
    EXPECT_EQ(source->GetSamplePosition(), position);
    source->Play(0.0);
    EXPECT_EQ(clip->GetPlayCount(), 1) << "a paused source resumes";
    EXPECT_EQ(source->GetSamplePosition(), position);
    EXPECT_TRUE(source->IsPlaying());
    // Play means two things: on a paused source it resumes and adds no play to the clip, on a
    // playing one it starts over, which counts as a second play and puts the position back to 0.
    source->Play(0.0);
    EXPECT_EQ(clip->GetPlayCount(), 2) << "a playing source restarts";
    EXPECT_EQ(source->GetSamplePosition(), 0u);
}

TEST_F(AudioSourceTest, ADisabledSourceAndAClipAndFilterlessSourceDoNotPlay)
{
    AudioSource* source = Source(Vector3f(0, 0, 0), Clip());
    source->SetEnabled(false);
    {
        LogCapture capture;
        source->Play(0.0);
        source->PlayOneShot(*Clip(), 1.0f);
        EXPECT_NE(capture.Text().find("Can not play a disabled audio source"), std::string::npos);
        EXPECT_FALSE(source->IsPlaying());
    }
    // Has neither a clip nor a script filter, so there is nothing to make a channel from. The text
    // expected in the log ends with the game object's name.
    AudioSource* bare = Source();
    LogCapture capture;
    bare->Play(0.0);
    EXPECT_NE(capture.Text().find("Only custom filters can be played. Please add a custom filter or an audioclip to the audiosource "
                                  "(Speaker)."),
              std::string::npos);
    EXPECT_FALSE(bare->IsPlaying());
}

TEST_F(AudioSourceTest, OneShotsPlayBesideTheMainChannelUntilStopped)
{
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    // The loop flag belongs to the source and reaches the main channel only; the modes read
    // further down show that the one-shots don't pick it up.
    source->SetLoop(true);
    source->Play(0.0);
    for (int i = 0; i < 3; ++i)
        source->PlayOneShot(*clip, 0.5f);
    manager->Update();
    EXPECT_EQ(source->GetOneShotCount(), 3u);
    // One play for the main channel and one for each of the three one-shots, all on the same clip.
    EXPECT_EQ(clip->GetPlayCount(), 4);
    int playing = 0;
    manager->GetFMODSystem()->getChannelsPlaying(&playing);
    EXPECT_EQ(playing, 4);
    FMOD_MODE mode = 0;
    source->GetOneShotChannel(0)->GetFMODChannel()->getMode(&mode);
    EXPECT_EQ(mode & FMOD_LOOP_NORMAL, 0u) << "one-shots never loop";
    source->GetMainChannel()->GetFMODChannel()->getMode(&mode);
    EXPECT_NE(mode & FMOD_LOOP_NORMAL, 0u);

    // Ends the main channel alone. The source must stay in the manager's list, because its
    // one-shots still need their position and volume pushed each frame.
    source->Stop(false);
    EXPECT_FALSE(source->GetMainChannel().IsValid());
    EXPECT_EQ(source->GetOneShotCount(), 3u);
    EXPECT_TRUE(source->GetManagerNode().IsInList()) << "one-shots keep the source active";
    // With the last channels gone the source also leaves the manager's list.
    source->Stop(true);
    EXPECT_EQ(source->GetOneShotCount(), 0u);
    EXPECT_FALSE(source->GetManagerNode().IsInList());
    manager->GetFMODSystem()->getChannelsPlaying(&playing);
    EXPECT_EQ(playing, 0);
}

TEST_F(AudioSourceTest, StopSourcesStopsEveryRegisteredSourceAndItsOneShots)
{
    AudioClip* clip = Clip();
    AudioSource* looping = Source(Vector3f(0, 0, 0), clip);
    looping->SetLoop(true);
    looping->Play(0.0);
    AudioSource* shots = Source(Vector3f(1, 0, 0), clip);
    shots->PlayOneShot(*clip, 0.5f);
    shots->PlayOneShot(*clip, 0.5f);
    AudioSource* idle = Source(Vector3f(2, 0, 0), clip);
    manager->Update();
    int playing = 0;
    manager->GetFMODSystem()->getChannelsPlaying(&playing);
    // One voice from the looping source and two one-shots make 3 voices but only 2 active sources;
    // the idle one never registered. Asserted before the stop, so the zeros afterwards mean
    // something.
    ASSERT_EQ(playing, 3);
    ASSERT_EQ(manager->GetActiveSourceCount(), 2u);
    // Stopping a source takes it out of the very list of active sources this call works through,
    // so the count of 0 below shows that none was left out on the way.
    manager->StopSources();
    EXPECT_FALSE(looping->IsPlaying());
    EXPECT_EQ(shots->GetOneShotCount(), 0u);
    EXPECT_FALSE(idle->IsPlaying());
    EXPECT_EQ(manager->GetActiveSourceCount(), 0u);
    manager->GetFMODSystem()->getChannelsPlaying(&playing);
    EXPECT_EQ(playing, 0);
    // With nothing registered it does nothing.
    manager->StopSources();
}

TEST_F(AudioSourceTest, AOneShotThatEndsLeavesTheSource)
{
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    source->PlayOneShot(*clip, 1.0f);
    EXPECT_EQ(source->GetOneShotCount(), 1u);
    // 0.5 s of sound: render past its end, then let the kit report it.
    const unsigned blocks = static_cast<unsigned>(Rate() / BlockFrames()) + 2;
    // The block count covers about a second, twice the clip's length. At 48000 Hz and 1024 frames,
    // for instance, it is 46 + 2 = 48 blocks, or 49152 frames against 24000 of sound.
    Render(blocks);
    // The mixer only ends the voice; the source drops its one-shot when the manager's update
    // passes that end on.
    manager->Update();
    EXPECT_EQ(source->GetOneShotCount(), 0u);
    EXPECT_FALSE(source->IsPlaying());
}

TEST_F(AudioSourceTest, ADestroyedSourceLeavesNoVoiceBehindAndTheKitsLateEndReportsFindNothing)
{
    // The two runs destroy the source at different moments: while its voices still sound, and when
    // the mixer has finished them but the main thread has not yet been told.
    for (const bool playedOut : {false, true})
    {
        SCOPED_TRACE(playedOut ? "the mixer ended its voices, the kit has not reported it yet" : "while its voices play");
        AudioClip* clip = Clip();
        AudioSource* source = Source(Vector3f(0, 0, 0), clip);
        // The counter is shared by all channels of the process, so the test compares with the
        // value found here and not with 0.
        const int before = SoundManager::s_ChannelInstanceCount.load();
        source->Play(0.0);
        source->PlayOneShot(*clip, 1.0f);
        manager->Update();
        // Copies of the handles, kept beyond the source's life. They must turn null when it goes
        // and not keep pointing at a freed channel.
        const SoundChannel main = source->GetMainChannel();
        ASSERT_EQ(source->GetOneShotCount(), 1u);
        const SoundChannel shot = source->GetOneShotChannel(0);
        ASSERT_TRUE(main.IsValid());
        ASSERT_TRUE(shot.IsValid());
        EXPECT_EQ(SoundManager::s_ChannelInstanceCount.load(), before + 2);
        if (playedOut)
        {
            // 0.5 s of sound, mixed past its end on a thread of its own.
            const unsigned blocks = static_cast<unsigned>(Rate() / BlockFrames()) + 2;
            // Starts out as an error, so the assertion below can't pass unless the thread has
            // really stored a result.
            FMOD_RESULT rendered = FMOD_ERR_INTERNAL;
            // The voices run out on another thread, as with a real mixer, while the main thread
            // makes no manager update. That leaves the ends waiting to be reported when the source
            // is destroyed.
            std::thread mixer([&] { rendered = AudioKitLayer::RenderBlocks(manager->GetFMODSystem(), blocks, nullptr); });
            // Joining first makes the thread's write to rendered visible here, and ends its use of
            // the kit before the source goes.
            mixer.join();
            ASSERT_EQ(rendered, FMOD_OK);
        }
        GameObject* gameObject = &source->GetGameObject();
        // Taken out before the object is destroyed, as TearDown walks this list and would
        // otherwise destroy it again.
        objects.erase(std::remove(objects.begin(), objects.end(), gameObject), objects.end());
        DestroyObjectHighLevel(gameObject, true);
        EXPECT_TRUE(main.IsNull());
        EXPECT_TRUE(shot.IsNull());
        EXPECT_EQ(SoundManager::s_ChannelInstanceCount.load(), before);
        // The kit reports the ends now; nothing of the source is reached.
        manager->Update();
        // Another block and update leave room for a report that the first update did not yet
        // carry.
        Render(1);
        manager->Update();
    }
}

TEST_F(AudioSourceTest, ChangingTheClipStopsEverything)
{
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    source->Play(0.0);
    source->PlayOneShot(*clip, 1.0f);
    // A second clip object over the same bytes still counts as a change, and it ends the one-shots
    // too although they were started with a clip of their own.
    source->SetAudioClip(Clip());
    EXPECT_FALSE(source->GetMainChannel().IsValid());
    EXPECT_EQ(source->GetOneShotCount(), 0u);
}

TEST_F(AudioSourceTest, ScheduledStartsLandOnTheirFrame)
{
    AudioClip* clip = Clip();
    const unsigned block = BlockFrames();
    // Moves the clock off zero, so that a start counted from the call and not from the clock's
    // beginning would land three blocks late.
    Render(3);
    // Frame 17 of the block after the fifth, given in seconds. It lies inside a block, so a start
    // rounded to a block edge would be noticed.
    const double T = static_cast<double>(5 * block + 17) / Rate();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    // Reset makes the source 2D, so no distance gain comes into the samples; the clip is set after
    // it.
    source->Reset();
    source->SetAudioClip(clip);
    source->PlayScheduled(T);
    manager->Update();
    EXPECT_TRUE(source->HasScheduledStartDelay());
    const std::vector<float> out = Render(8);
    // Rounded and not cut off, since going through seconds can leave T × rate a hair below the
    // whole frame. The rendered samples begin at frame 3 × block, which is why that much is
    // subtracted below.
    const size_t first = static_cast<size_t>(std::llround(T * Rate()));
    // Stereo interleaved; the tone's first sample is 0, its second is not.
    for (size_t f = 3 * block; f < first; ++f)
        ASSERT_EQ(out[(f - 3 * block) * 2], 0.0f) << "frame " << f << " before the start";
    EXPECT_NE(out[(first + 1 - 3 * block) * 2], 0.0f) << "the tone starts on frame T × rate";

    // Negative times and PlayDelayed(-1) start at once (no delay set).
    for (double t : {-0.0, -5.0})
    {
        source->Stop(true);
        // A negative argument to Play means a delay, so PlayScheduled turns -5 into 0 before
        // passing it on; otherwise the source would wait five seconds.
        source->PlayScheduled(t);
        manager->Update();
        EXPECT_FALSE(source->HasScheduledStartDelay()) << t;
    }
    source->Stop(true);
    source->PlayDelayed(-1.0);
    manager->Update();
    EXPECT_FALSE(source->HasScheduledStartDelay());
}

TEST_F(AudioSourceTest, AStartTimeSetBeforeTheScheduledStartIsKept)
{
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    const int rate = Rate();
    Render(2);
    const uint64_t now = manager->GetRealDSPTime();
    // Three seconds ahead of the current clock, which differs from all the start times asked for
    // in the table.
    const double later = static_cast<double>(now) / rate + 3.0;
    // One argument to Play carries three meanings: above 0 an absolute time in seconds, below 0 a
    // delay, and 0 at once. The later call must win over all of them.
    struct Case
    {
        const char* what;
        double playTime;
    } cases[] = {{"PlayScheduled", 1.0}, {"PlayDelayed", -5.0}, {"Play", 0.0}};
    for (const Case& c : cases)
    {
        source->Stop(true);
        source->Play(c.playTime);
        // Moved in the same frame, before the manager starts the source.
        source->SetScheduledStartTime(later);
        // This is where the manager starts the waiting source; it must not put the time given to
        // Play over the one set after it.
        manager->Update();
        ASSERT_TRUE(source->GetMainChannel().IsValid()) << c.what;
        uint64_t start = 0;
        ASSERT_EQ(StartClock(source, &start), FMOD_OK);
        // Turned into frames by the same multiplication and cut, so the comparison can be exact.
        EXPECT_EQ(start, static_cast<uint64_t>(later * rate)) << c.what;
        EXPECT_TRUE(source->HasScheduledStartDelay()) << c.what;
    }
}

TEST_F(AudioSourceTest, TheSampleCountDelayIsInUnitsOf44100AndWarns)
{
    AudioSource* source = Source(Vector3f(0, 0, 0), Clip());
    LogCapture capture;
    source->PlayWithSampleDelay(44100);
    EXPECT_NE(capture.Text().find("Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!"),
              std::string::npos);
    // The count is divided by 44100 whatever the output rate, and stored negative as a delay:
    // 44100 samples become -1, one second from now.
    EXPECT_EQ(source->GetRequestedScheduleTime(), -1.0);
    source->Stop(true);
    LogCapture quiet;
    // A count of 0 asks for no delay and so gives no warning.
    source->PlayWithSampleDelay(0);
    EXPECT_EQ(quiet.Text().find("deprecated"), std::string::npos);
}

TEST_F(AudioSourceTest, AListenerPauseShiftsAScheduledStart)
{
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    const int rate = Rate();
    Render(1);
    const uint64_t now = manager->GetRealDSPTime();
    source->Play(-5.0);
    manager->Update();
    uint64_t scheduled = 0;
    ASSERT_EQ(StartClock(source, &scheduled), FMOD_OK);
    // A delay is added to the clock in whole frames, so no rounding is allowed for: at 48000 Hz
    // five seconds are 240000 frames.
    EXPECT_EQ(scheduled, now + 5ull * rate);
    manager->SetListenerPause(true);
    // Two seconds rounded down to whole blocks. The expected shift is computed from the blocks and
    // not from 2 × rate: 93 blocks of 1024 frames, for example, are 95232 frames and not 96000.
    const unsigned blocks = static_cast<unsigned>(2 * rate / BlockFrames());
    Render(blocks);
    const uint64_t paused = static_cast<uint64_t>(blocks) * BlockFrames();
    manager->SetListenerPause(false);
    uint64_t start = 0;
    ASSERT_EQ(StartClock(source, &start), FMOD_OK);
    // The real clock runs on during the pause, so the start has to move by its whole length to
    // leave the same wait as before.
    EXPECT_EQ(start, scheduled + paused);
}

// The DSP time stands still while the listener is paused: a source scheduled
// during the pause at that time plus one second starts one second after the
// resume, however long the pause had run before it was scheduled (or given
// its new start); a delay counts from the resume too.
TEST_F(AudioSourceTest, AStartScheduledDuringAPauseCountsFromTheResume)
{
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    const int rate = Rate();
    const unsigned blocks = static_cast<unsigned>(rate / BlockFrames());
    struct Case
    {
        const char* what;
        int how; // 0 PlayScheduled, 1 PlayDelayed, 2 a new start time after PlayScheduled
        double within; // in frames: an absolute time passes through seconds
    } cases[] = {{"PlayScheduled", 0, 1.0}, {"PlayDelayed", 1, 0.0}, {"SetScheduledStartTime", 2, 1.0}};
    for (const Case& c : cases)
    {
        Render(blocks);
        manager->SetListenerPause(true);
        // About a second of pause passes before the source is scheduled. Adding the whole pause to
        // the start at the resume would make it late by this stretch.
        Render(blocks);
        // For the third case the first time is 100 seconds off, so only the start set later can
        // lead to the expected clock.
        if (c.how == 1)
            source->PlayDelayed(1.0);
        else
            source->PlayScheduled(manager->GetDSPTime() + (c.how == 0 ? 1.0 : 100.0));
        manager->Update();
        // This stretch of the pause comes after the scheduling and must be added to the start,
        // unlike the one before it.
        Render(blocks);
        if (c.how == 2)
        {
            // GetDSPTime has stood still since the pause began, so this is again one second after
            // the resume. What ran between the scheduling and this call must no longer count.
            source->SetScheduledStartTime(manager->GetDSPTime() + 1.0);
            Render(blocks);
        }
        manager->SetListenerPause(false);
        // Nothing is rendered between the resume and this reading, so it is the exact frame at
        // which the pause ended.
        const uint64_t resumed = manager->GetRealDSPTime();
        uint64_t start = 0;
        ASSERT_EQ(StartClock(source, &start), FMOD_OK);
        EXPECT_NEAR(static_cast<double>(start), static_cast<double>(resumed + static_cast<uint64_t>(rate)), c.within)
            << c.what;
        source->Stop(true);
    }
}

TEST_F(AudioSourceTest, APauseThatEndedBeforeAStartDoesNotShiftIt)
{
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    const int rate = Rate();
    const unsigned blocks = static_cast<unsigned>(rate / BlockFrames());
    // Both ways of stopping are tried, since each has to leave the source with no memory of the
    // pause it was in.
    struct Case
    {
        const char* what;
        bool stopOneShots;
    } cases[] = {{"stopped with its one-shots", true}, {"stopped, one-shots kept playing out", false}};
    for (const Case& c : cases)
    {
        source->Play(0.0);
        manager->Update();
        // Stopped while the listener is paused: it leaves the manager, which
        // then does not tell it of the resume.
        manager->SetListenerPause(true);
        Render(blocks);
        source->Stop(c.stopOneShots);
        manager->SetListenerPause(false);
        Render(blocks);
        const uint64_t now = manager->GetRealDSPTime();
        source->PlayDelayed(1.0);
        manager->Update();
        uint64_t start = 0;
        ASSERT_EQ(StartClock(source, &start), FMOD_OK);
        // A pause span left over from before the stop would push this start back by up to the
        // length of that pause, about a second.
        EXPECT_EQ(start, now + static_cast<uint64_t>(rate)) << c.what;
        source->Stop(true);
    }
}

TEST_F(AudioSourceOnRecordingKit, PitchWarningsLeaveThePitch)
{
    AudioClip* clip = Clip();
    clip->m_CompressionFormat = 2;
    clip->m_LoadType = SampleClip::kCompressedInMemory;
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    // The accepted value that has to survive the three refused ones.
    source->SetPitch(1.5f);
    const struct
    {
        float pitch;
        const char* text;
    } cases[] = {{std::numeric_limits<float>::infinity(), "Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!"},
                 {std::numeric_limits<float>::quiet_NaN(), "Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!"},
                 {-1.0f, "Attempt to set pitch to a negative value in AudioSource::SetPitch ignored!"}};
    for (const auto& c : cases)
    {
        // A new capture for each row, so a message from an earlier row can't satisfy this one.
        LogCapture capture;
        source->SetPitch(c.pitch);
        EXPECT_NE(capture.Text().find(c.text), std::string::npos) << c.text;
        EXPECT_EQ(source->GetPitch(), 1.5f);
    }
}

TEST_F(AudioSourceOnRecordingKit, PlayingMakesTheGroupsAndSchedulesTheChannel)
{
    AudioSource* source = Source(Vector3f(0, 0, 0), Clip());
    // Drops the calls made by the setup, so the groups found below were created by this play.
    Log();
    source->Play(0.0);
    manager->Update();
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(Has(log, "System::createChannelGroup(\"ASrcDryGroup\", ptr)"));
    EXPECT_TRUE(Has(log, "System::createChannelGroup(\"ASrcWetGroup\", ptr)"));
    // The voice is taken on any free channel and starts paused, so its volume, position and delay
    // can be set before it is heard; the setPaused(false) checked next lets it go.
    EXPECT_TRUE(Has(log, "System::playSound(-1, ptr, true, ptr)"));
    EXPECT_TRUE(Has(log, "Channel::setPaused(false)"));
}

namespace
{
    // Frame k of the output at `rate` holds the tone's sample at k × 48000 /
    // rate, interpolated linearly between the stored 16-bit samples.
    float ToneAt(size_t k, int rate)
    {
        // A position in stored samples. At an output rate of 44100, frame 1 falls on 1.088, so the
        // value is mostly sample 1 with 0.088 of sample 2.
        const double position = static_cast<double>(k) * 48000.0 / rate;
        const size_t i = static_cast<size_t>(position);
        const double f = position - static_cast<double>(i);
        // The pitch of 440 Hz, the rate and the level have to match the tone in the fixture's wave
        // data. Dividing by 32768 brings 16-bit samples to the kit's range of -1 to 1.
        const double a = SineSample(i, 440.0, 48000, 0.8) / 32768.0, b = SineSample(i + 1, 440.0, 48000, 0.8) / 32768.0;
        return static_cast<float>(a + (b - a) * f);
    }
}

TEST_F(AudioSourceTest, TheMixHoldsTheToneAtTheGainsAndPanComputedHere)
{
    Listener();
    AudioClip* clip = Clip();
    const int rate = Rate();
    // The second row stands 10 units away with the minimum distance at 1, so the logarithmic gain
    // is 1 / 10.
    const struct
    {
        const char* what;
        bool threeD;
        float volume, pan;
        Vector3f position;
        float gain;  // distance gain
        float kitPan;
    } cases[] = {
        {"2D at volume 0.5, pan -0.5", false, 0.5f, -0.5f, Vector3f(0, 0, 0), 1.0f, -0.5f},
        {"3D straight ahead at distance 10", true, 1.0f, 0.0f, Vector3f(0, 0, 10), 0.1f, 0.0f},
    };
    for (const auto& c : cases)
    {
        AudioSource* source = Source(c.position, clip);
        // Puts the source on its default distance settings, which the gain of 0.1 depends on. The
        // clip, blend, volume and pan come after it so that it can't overwrite them.
        source->Reset();
        source->SetAudioClip(clip);
        source->SetSpatialBlendMix(c.threeD ? 1.0f : 0.0f);
        source->SetVolume(c.volume);
        source->SetStereoPan(c.pan);
        source->Play(0.0);
        manager->Update();
        const std::vector<float> out = Render(4);
        ASSERT_EQ(out.size(), 4u * BlockFrames() * 2);
        // The pan from -1 to 1 becomes an angle from 0 to a quarter circle, which keeps left² +
        // right² the same at any pan. A pan of -0.5 gives π / 8: left 0.924 × 0.5 = 0.462 and
        // right 0.383 × 0.5 = 0.191. In the middle both sides get 0.707.
        const double t = (c.kitPan + 1.0) * M_PI / 4.0;
        const float left = static_cast<float>(std::cos(t)) * c.volume * c.gain;
        const float right = static_cast<float>(std::sin(t)) * c.volume * c.gain;
        float peakLeft = 0.0f, peakRight = 0.0f;
        // The voice starts with the first rendered block, so output frame k is also frame k of the
        // tone.
        for (size_t k = 0; k < out.size() / 2; ++k)
        {
            ASSERT_NEAR(out[2 * k], ToneAt(k, rate) * left, 2e-3f) << c.what << " left, frame " << k;
            ASSERT_NEAR(out[2 * k + 1], ToneAt(k, rate) * right, 2e-3f) << c.what << " right, frame " << k;
            peakLeft = std::max(peakLeft, std::fabs(out[2 * k]));
            peakRight = std::max(peakRight, std::fabs(out[2 * k + 1]));
        }
        if (!c.threeD)
        {
            // The expected ratio is 0.924 / 0.383, about 2.4, so a factor of 2 leaves room for the
            // tolerance yet fails when the sides are swapped or equal.
            EXPECT_GT(peakLeft, peakRight * 2.0f) << "panned left";
        }
        // The stop is followed by an update and one block, so that nothing of this voice is mixed
        // into the next row's samples.
        source->Stop(true);
        manager->Update();
        Render(1);
    }
}

namespace
{
    // A source as a stored root, read back through the safe reader with its
    // tree marked as an older version.
    struct StoredSource
    {
        // Must equal the type name passed to WriteValueAndTree, so that the stored root and the
        // one asked for at reading agree.
        static const char* GetTypeString() { return "AudioSource"; }
        template<class TransferFunction> void Transfer(TransferFunction& transfer) { source->Transfer(transfer); }
        AudioSource* source;
    };

    // Writes a source in the current form, changes nothing but the version number in its type
    // tree, and reads that back into a new object. The conversions thus run on known values, but
    // on the current set of fields, not on a true old layout. The caller has to destroy the
    // result.
    AudioSource* ReadAsVersion(AudioSource& written, int16_t version)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        TypeTree tree(kMemTempAlloc);
        StoredSource stored{&written};
        WriteValueAndTree(stored, "AudioSource", 0, bytes, tree);
        // Done after the writing, which fills the tree, and before the reader takes it, since the
        // version found on this node decides which conversions run.
        tree.GetMutableNode(tree.Root()).m_Version = version;
        AudioSource* read = static_cast<AudioSource*>(Object::Produce(AudioSource::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        StoredSource target{read};
        reader.Transfer(target, "Base");
        cache.End();
        // Belongs to the conversion: for version 3, Transfer only marks the data as old, and the
        // change to a 2D source checked below happens in this call.
        read->CheckConsistency();
        return read;
    }
}

TEST_F(AudioSourceTest, OlderStoredVersionsAreConverted)
{
    AudioClip* clip = Clip();
    AudioSource* source = Source(Vector3f(0, 0, 0), clip);
    source->SetMaxDistance(100.0f);
    AnimationCurve::Keyframe keys[2] = {AnimationCurve::Keyframe(0.0f, 1.0f), AnimationCurve::Keyframe(50.0f, 0.2f, 0.0f, 0.1f)};
    // Assigned past the setter, which would scale the times so that the last key lies at 1. The
    // test needs the unscaled 50 that an old version would have stored.
    const_cast<AnimationCurve&>(source->GetCustomRolloffCurve()).Assign(keys, keys + 2);
    source->SetSpatialBlendMix(1.0f);
    source->SetReverbZoneMix(1.0f);

    AudioSource* v2 = ReadAsVersion(*source, 2);
    ASSERT_EQ(v2->GetCustomRolloffCurve().GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(v2->GetCustomRolloffCurve().GetKey(1).time, 0.5f) << "version 2 keys are scaled by 1 / MaxDistance";
    // Times are multiplied by 1 / 100 and slopes divided by it: 50 becomes 0.5 and 0.1 becomes 10.
    EXPECT_FLOAT_EQ(v2->GetCustomRolloffCurve().GetKey(1).outSlope, 10.0f);
    EXPECT_TRUE(v2->WasConvertedFromOldData());

    AudioSource* v3 = ReadAsVersion(*source, 3);
    EXPECT_EQ(v3->GetSpatialBlendMix(), 0.0f) << "an old source of a clip that was not 3D becomes 2D";
    EXPECT_EQ(v3->GetReverbZoneMix(), 0.0f);
    // From version 3 on the times count as normalised, so the reader leaves even this 50 alone.
    EXPECT_FLOAT_EQ(v3->GetCustomRolloffCurve().GetKey(1).time, 50.0f) << "version 3 keeps its times";

    AudioSource* v4 = ReadAsVersion(*source, 4);
    EXPECT_EQ(v4->GetSpatialBlendMix(), 1.0f);
    EXPECT_FALSE(v4->WasConvertedFromOldData());

    AudioSource* v1 = ReadAsVersion(*source, 1);
    // The version 1 path reads no rolloff curve. It builds one with CreateOpenALRolloff, so the
    // key count must exceed the 2 keys that were written.
    EXPECT_EQ(v1->GetRolloffMode(), kRolloffCustom) << "version 1 gets a rolloff curve from its old values";
    EXPECT_GT(v1->GetCustomRolloffCurve().GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(v1->GetCustomRolloffCurve().GetKey(v1->GetCustomRolloffCurve().GetKeyCount() - 1).time, v1->GetMaxDistance());
    // These four were never added to a game object, so the fixture's lists don't know them.
    for (AudioSource* read : {v1, v2, v3, v4})
        DestroySingleObject(read);
}

namespace
{
    // Sources with the test plug-in library's spatializer, loaded as a game's.
    class AudioSourceWithSpatializerTest : public AudioSourceTest
    {
    protected:
        void SetUp() override
        {
            // Opened before the manager exists and closed after it has gone. The sources hold
            // processing units whose code lives in the plug-in library, so the library has to
            // outlast them.
            plugins.Open();
            AudioSourceTest::SetUp();
            control = plugins.Load("Spatializers");
            ASSERT_NE(nullptr, control);
        }
        void TearDown() override
        {
            // Destroys the sources, and with them their spatializer units, while the library is
            // still open.
            AudioSourceTest::TearDown();
            plugins.Close();
        }
        TestAudioPlugins plugins;
        TestAudioPluginControl* control = nullptr;
    };
}

TEST_F(AudioSourceWithSpatializerTest, TheChosenSpatializerGetsTheSourcesDataAndItsAttenuationSetsTheVolume)
{
    Listener(Vector3f(0, 0, 10));
    AudioSource* source = Source(Vector3f(1, 2, 3), Clip());
    // Has to be chosen before SetSpatialize(true), which creates the unit at once and looks the
    // plug-in up by this name.
    manager->m_SpatializerPlugin = "Test Spatializer";
    source->SetSpatialBlendMix(1.0f);
    source->SetSpread(90.0f);
    source->SetStereoPan(0.5f);
    source->SetVolume(0.8f);
    source->SetSpatialize(true);
    ASSERT_EQ(1, control->creates);
    // The data block is known from the moment the unit is created; the values checked below are
    // written into it by UpdateParameters, so they can't be read earlier.
    KorviAudioSpatializerData* data = control->lastState.spatializerData;
    ASSERT_NE(nullptr, data);
    source->Play(0.0);
    source->UpdateParameters();

    EXPECT_EQ(1.0f, data->spatialBlend);
    EXPECT_EQ(90.0f, data->spread);
    EXPECT_EQ(0.5f, data->stereoPan);
    EXPECT_EQ(1.0f, data->sourceMatrix[0]);
    // The translation sits in elements 12 to 14, so the source's position (1, 2, 3) appears there,
    // while element 0 is the unscaled x axis.
    EXPECT_EQ(1.0f, data->sourceMatrix[12]);
    EXPECT_EQ(2.0f, data->sourceMatrix[13]);
    EXPECT_EQ(3.0f, data->sourceMatrix[14]);
    EXPECT_EQ(-10.0f, data->listenerMatrix[14]) << "the listener's world-to-local matrix";
    // The plug-in's attenuation 1 / (1 + distance) at full spatial blend;
    // the kit pans nothing itself.
    const float distance = std::sqrt(1.0f + 4.0f + 49.0f);
    // From (1, 2, 3) to (0, 0, 10) is √54, about 7.35, so the expected volume is 0.8 / 8.35, about
    // 0.096. The plug-in's attenuation takes the place of the source's own rolloff.
    EXPECT_NEAR(0.8f / (1.0f + distance), source->GetMainChannel()->GetSourceVolume(), 1e-6f);
    float pan = 1.0f;
    ASSERT_EQ(FMOD_OK, source->GetMainChannel()->GetFMODChannel()->getPan(&pan));
    // The source's pan of 0.5 went to the plug-in, so the kit gets 0; otherwise the sound would be
    // panned twice. The variable starts at 1, so a value never written can't pass.
    EXPECT_EQ(0.0f, pan);

    source->SetSpatialize(false);
    EXPECT_EQ(1, control->releases);
}

TEST_F(AudioSourceWithSpatializerTest, AMissingOrRefusingSpatializerIsWarnedAndTheSourcePlaysWithoutIt)
{
    // The first name is the beginning of a real one, so the lookup must compare whole names. In
    // the second row the plug-in is found, but its create call returns an error, which has a
    // warning of its own.
    const struct
    {
        const char* setting;
        int createResult;
        const char* warning;
    } cases[] = {
        {"Test Spatial", 0,
         "Audio source failed to initialize audio spatializer. An audio spatializer is specified in the audio project settings, but the "
         "associated plugin was not found or initialized properly. Please make sure that the selected spatializer is compatible with the "
         "target."},
        {"Test Spatializer", 1,
         "Audio source failed to initialize audio spatializer. Please check that the project audio settings and make sure that the "
         "selected spatializer is compatible with the target."},
    };
    for (const auto& c : cases)
    {
        manager->m_SpatializerPlugin = c.setting;
        control->createResult = c.createResult;
        AudioSource* source = Source(Vector3f(0, 0, 0), Clip());
        LogCapture log;
        source->SetSpatialize(true);
        EXPECT_NE(std::string::npos, log.Text().find(c.warning)) << c.setting << ": " << log.Text();
        source->Play(0.0);
        // A failed spatializer costs only the effect: the source still gets its channel.
        EXPECT_TRUE(source->GetMainChannel().IsValid()) << c.setting;
    }
    // A unit that was refused at creation must not be released, so the count stays at 0.
    EXPECT_EQ(0, control->releases);
}
