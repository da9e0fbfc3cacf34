// The audio profiler's frame capture and counters on the real kit's pull
// output: the tree it records (without the routing and per-source groups),
// the name table, 2D and 3D channels, independent flags, and the counters.
#include <gtest/gtest.h>
#include <cstring>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioProfiler.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Misc/GameObjectUtility.h"

using namespace AudioClipTesting;

namespace
{
    // Gives each test a manager on the real kit and one clip named Tone, which all its sources
    // share.
    class AudioProfilerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The world's playing state is global, so it is saved here and put back in TearDown.
            wasPlaying = IsWorldPlaying();
            SetIsWorldPlaying(false);
            // The kit has to be in place before the clip is loaded.
            kit.Install(AudioKitLayer::Backend::Real, true);
            const std::vector<uint8_t> wav = SineWav(24000);
            const uint64_t offset = folder.Append(wav);
            clip = NewClip(folder.FileName(), offset, wav.size());
            clip->SetName("Tone");
            clip->AwakeFromLoad(kDidLoadFromDisk);
        }
        void TearDown() override
        {
            // Teardown runs against the order of setup: the sources go before the clip they play,
            // and the clip before the kit that holds its sound.
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            DestroySingleObject(clip);
            kit.Remove();
            SetIsWorldPlaying(wasPlaying);
        }
        // Places the source four units along z, which is the distance the 3D test expects from a
        // listener at the origin. The fixture keeps the object and destroys it, so callers may
        // ignore the result.
        AudioSource* Source(const char* name, float blend)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", "AudioSource", nullptr);
            objects.push_back(&gameObject);
            gameObject.GetComponentTransform().SetPosition(Vector3f(0, 0, 4));
            AudioSource* source = gameObject.QueryComponent<AudioSource>();
            source->SetAudioClip(clip);
            source->SetSpatialBlendMix(blend);
            return source;
        }
        // Reads from the offset up to the next terminator, so the offset must be one that the
        // capture handed out.
        static std::string Name(const dynamic_array<char>& names, int offset) { return std::string(names.data() + offset); }

        bool wasPlaying = false;
        ResourceFolder folder;
        AudioManagerOnPullKit kit;
        AudioClip* clip = nullptr;
        std::vector<GameObject*> objects;
    };
}

// With no source playing, only the master group is left. The table then holds 1 byte, 8 for
// UNKNOWN and 15 for the listener's name: 24, already a multiple of four.
TEST_F(AudioProfilerTest, AQuietFrameHoldsTheListenerGroupAndTheNameTable)
{
    AudioProfilerInfoArray infos;
    dynamic_array<char> names;
    AudioProfiler::CaptureFrame(infos, names);
    ASSERT_EQ(infos.size(), 1u) << "the routing groups are not recorded";
    EXPECT_EQ(Name(names, infos[0].objectNameOffset), "Audio Listener");
    EXPECT_EQ(infos[0].flags, AudioProfilerInfo::kIsGroup);
    EXPECT_EQ(infos[0].parentId, 0);
    EXPECT_EQ(infos[0].uniqueId & 0xF, 1);
    ASSERT_GE(names.size(), 9u);
    EXPECT_EQ(names[0], '\0');
    EXPECT_EQ(Name(names, 1), "UNKNOWN");
    EXPECT_EQ(names.size() % 4, 0u);
}

// Two sources share one clip but differ in blend and pause state, so a value leaking from one
// record into the next would show.
TEST_F(AudioProfilerTest, ChannelsHangUnderTheListenerWithTheirOwnFlagsAndDistances)
{
    AudioSource* flat = Source("Flat", 0.0f);
    AudioSource* spatial = Source("Spatial", 1.0f);
    flat->Play(0.0);
    spatial->Play(0.0);
    kit.manager->Update();
    // Pausing just this source after both have started gives the capture one paused and one
    // running channel.
    flat->Pause();
    AudioProfilerInfoArray infos;
    dynamic_array<char> names;
    AudioProfiler::CaptureFrame(infos, names);
    ASSERT_EQ(infos.size(), 3u);
    const int listener = infos[0].uniqueId;
    int seen = 0;
    // Record 0 is the listener group, as a group is written before its channels. The two channels
    // are told apart by object name, so their order does not matter.
    for (size_t i = 1; i < infos.size(); ++i)
    {
        const AudioProfilerInfo& info = infos[i];
        EXPECT_EQ(info.parentId, listener) << "channels of sources appear directly under the listener";
        EXPECT_EQ(info.uniqueId & 0xF, 2);
        EXPECT_EQ(Name(names, info.assetNameOffset), "Tone");
        EXPECT_EQ(info.assetInstanceId, clip->GetInstanceID());
        // The count belongs to the clip, so both records show the two plays, one from each source.
        EXPECT_EQ(info.playCount, 2);
        EXPECT_FLOAT_EQ(info.duration, 0.5f);
        const std::string object = Name(names, info.objectNameOffset);
        if (object == "Flat")
        {
            ++seen;
            // A flat channel carries -1 instead of a distance, although its object also stands
            // four units away.
            EXPECT_EQ(info.distanceToListener, -1.0f);
            EXPECT_EQ(info.minDistance, 1000000.0f);
            EXPECT_NE(info.flags & AudioProfilerInfo::kIsPaused, 0);
            EXPECT_EQ(info.flags & AudioProfilerInfo::kIs3D, 0);
        }
        else if (object == "Spatial")
        {
            ++seen;
            EXPECT_FLOAT_EQ(info.distanceToListener, 4.0f);
            EXPECT_EQ(info.flags & AudioProfilerInfo::kIsPaused, 0) << "flags do not carry over from the channel before";
            EXPECT_NE(info.flags & AudioProfilerInfo::kIs3D, 0);
        }
    }
    // Without this check the test would pass even if neither name had matched a branch above.
    EXPECT_EQ(seen, 2);
    EXPECT_NE(infos[1].uniqueId, infos[2].uniqueId);
}

// Source B is never played, and the test expects it to be counted as active and as paused.
TEST_F(AudioProfilerTest, TheCountersCountSourcesClipsAndChannels)
{
    AudioSource* a = Source("A", 0.0f);
    Source("B", 0.0f);
    a->Play(0.0);
    // The one-shot takes a second channel on the same source, hence two playing channels but one
    // playing source. Both play the same clip, and one loaded instance is expected.
    a->PlayOneShot(*clip, 1.0f);
    kit.manager->Update();
    AudioStats stats;
    ASSERT_NE(GetIAudio(), nullptr);
    GetIAudio()->GetProfilerStats(stats);
    EXPECT_EQ(stats.activeSources, 2);
    EXPECT_EQ(stats.playingSources, 1);
    EXPECT_EQ(stats.pausedSources, 1);
    // Lower bounds are used for totals that may include more than this test created.
    EXPECT_GE(stats.audioClipCount, 1);
    EXPECT_GE(stats.channelInstanceCount, 2);
    EXPECT_EQ(stats.playingChannels, 2);
    EXPECT_EQ(stats.loadedInstances, 1);
    EXPECT_GE(stats.soundHandleInstanceCount, 1);
    // The other CPU figure is expected to be exactly what remains of the total after the DSP and
    // stream shares.
    EXPECT_EQ(stats.otherCPU, stats.totalCPU - stats.dspCPU - stats.streamCPU);
    EXPECT_GE(stats.totalMemory, stats.sampleMemory);
}
