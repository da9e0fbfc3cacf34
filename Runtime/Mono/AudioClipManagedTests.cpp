// Script-made clips on the real runtime: the kit's reads reach the clip's
// managed reader through the audio manager's shared array, in calls of at
// most 4096 floats; a reader that raises or fills only part of its array
// gives silence; the position callback gets the kit's position; and a
// script sound plays its samples on the kit's pull output, mixed on a
// thread of its own as the kit's mixer thread runs them.
#include <gtest/gtest.h>
#include <cmath>
#include <thread>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioPullKitSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

using MonoTest::TakeJournal;
using MonoTest::TestClass;

namespace
{
    class AudioClipManagedTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            InitializeAudioModule();
            // The audio manager alone on the kit's pull output: the engine's
            // whole start-up would make the physics kit in this process,
            // which the physics script fixtures here make and release
            // themselves.
            audio = ProduceAudioManagerOnPullKit();
            ASSERT_NE(audio->GetFMODSystem(), nullptr);
            TakeJournal();
        }
        void TearDown() override
        {
            for (AudioClip* clip : clips)
                DestroySingleObject(clip);
            DestroyAudioManagerOnPullKit(audio);
            CleanupAudioModule();
            TakeJournal();
        }
        // A run-time clip whose script object got its callbacks from the
        // named method of AudioReaders, then its script sound.
        AudioClip* ScriptSound(const char* readers, bool stream, uint32_t frames = 48000)
        {
            AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            clips.push_back(clip);
            ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(clip);
            EXPECT_NE(wrapper, nullptr);
            ScriptingInvocation give(TestClass("AudioReaders"), readers);
            give.arguments.AddObject(wrapper);
            ScriptingExceptionPtr exception = nullptr;
            give.Invoke(&exception);
            EXPECT_EQ(exception, nullptr);
            EXPECT_TRUE(clip->CreateUserSound("Made", frames, 1, 48000, stream));
            EXPECT_FALSE(clip->GetSoundHandle().IsNull());
            return clip;
        }
        static FMOD_SOUND* KitSound(AudioClip* clip)
        {
            return reinterpret_cast<FMOD_SOUND*>(clip->GetSoundHandle().GetInstance()->GetSound());
        }
        AudioManager* audio = nullptr;
        std::vector<AudioClip*> clips;
    };
}

TEST_F(AudioClipManagedTest, KitReadsReachTheScriptInArraysOfAtMost4096Floats)
{
    AudioClip* clip = ScriptSound("Counting", true);
    TakeJournal();
    const struct
    {
        unsigned bytes;
        const char* journal;
    } cases[] = {{4096, "R:1024"}, {16384, "R:4096"}, {16388, "R:4096 R:1"}, {40000, "R:4096 R:4096 R:1808"}};
    for (const auto& c : cases)
    {
        std::vector<float> block(c.bytes / 4, -1.0f);
        EXPECT_EQ(AudioClip::ScriptPCMReadCallback(KitSound(clip), block.data(), c.bytes), FMOD_OK);
        EXPECT_EQ(TakeJournal(), c.journal) << c.bytes << " bytes";
        EXPECT_EQ(block, std::vector<float>(c.bytes / 4, 0.25f)) << c.bytes << " bytes";
    }
    EXPECT_EQ(AudioClip::ScriptPCMSetPositionCallback(KitSound(clip), 0, 1234, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(TakeJournal(), "P:1234");
}

TEST_F(AudioClipManagedTest, AReaderThatRaisesOrFillsPartOfItsArrayLeavesSilence)
{
    AudioClip* throwing = ScriptSound("Throwing", true);
    MonoTest::LogSink sink;
    std::vector<float> block(2048, -1.0f);
    EXPECT_EQ(AudioClip::ScriptPCMReadCallback(KitSound(throwing), block.data(), 8192), FMOD_OK) << "the read still succeeds";
    EXPECT_EQ(block, std::vector<float>(2048, 0.0f));
    ASSERT_EQ(sink.Entries().size(), 1u) << "one exception logged per managed call";
    EXPECT_NE(sink.Entries()[0].message.find("reader failed"), std::string::npos) << sink.Text();

    AudioClip* half = ScriptSound("HalfFilling", true);
    for (int round = 0; round < 2; round++)
    {
        std::fill(block.begin(), block.end(), -1.0f);
        ASSERT_EQ(AudioClip::ScriptPCMReadCallback(KitSound(half), block.data(), 8192), FMOD_OK);
        EXPECT_EQ(block[0], 0.5f);
        EXPECT_EQ(block[1023], 0.5f);
        EXPECT_EQ(block[1024], 0.0f) << "round " << round << ": never the samples the array held before";
        EXPECT_EQ(block[2047], 0.0f);
    }
}

TEST_F(AudioClipManagedTest, AStreamedScriptSoundPlaysItsSamplesOnAMixerThread)
{
    AudioClip* clip = ScriptSound("Sine", true);
    SoundChannel channel = clip->AllocateChannel(true, 0);
    ASSERT_TRUE(channel.IsValid());
    FMOD::Channel* playing = channel->GetFMODChannel();
    ASSERT_NE(playing, nullptr);
    playing->setPaused(false);
    std::vector<float> mix;
    FMOD_RESULT rendered = FMOD_ERR_INTERNAL;
    // The kit calls the reader from the thread that mixes, which the
    // reader attaches to the runtime for the call.
    std::thread mixer([&] { rendered = AudioKitLayer::RenderBlocks(audio->GetFMODSystem(), 4, &mix); });
    mixer.join();
    ASSERT_EQ(rendered, FMOD_OK);
    ASSERT_GE(mix.size(), 2u * 2048u);
    // A mono sound in the middle: cos(pi/4) on each side, by the kit's pan law.
    const double side = std::cos(M_PI / 4.0);
    for (size_t f = 0; f < 2048; f++)
    {
        const double expected = 0.5 * std::sin(2.0 * M_PI * static_cast<double>(f) / 64.0) * side;
        ASSERT_NEAR(mix[f * 2], expected, 1e-5) << "frame " << f;
        ASSERT_NEAR(mix[f * 2 + 1], expected, 1e-5) << "frame " << f;
    }
    channel->Stop();
}
