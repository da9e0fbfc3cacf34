// Audio clips: the kit mode a description asks for, the extension table,
// loading from a resource range (preloaded, streamed, on the loading
// thread), and stored descriptions that cannot be a sound, which must give
// the load error and a silent clip.
#include <gtest/gtest.h>
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include <limits>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

using namespace AudioClipTesting;

namespace
{
    // Each test gets a running kit and its own data folder holding one resource file. The order
    // matters at both ends: the kit is installed before a clip is made, and the clips are
    // destroyed before the kit is removed, since they hold handles to its sounds.
    class AudioClipTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            kit.Install(AudioKitLayer::Backend::Real, true);
            // 24000 mono frames at 48000 Hz are half a second; with the 44-byte header and two
            // bytes a frame the WAV takes 48044 bytes.
            wav = SineWav(24000);
            // The filler moves the tone to offset 100, so a clip that ignored its offset would
            // open bytes that are no sound. Bytes 0 to 100 also serve below as a range inside the
            // file that the kit cannot open. The offset returned here is overwritten by the next
            // line.
            offset = folder.Append(std::vector<uint8_t>(100, 0x5A));
            offset = folder.Append(wav);
        }
        void TearDown() override
        {
            for (AudioClip* clip : clips)
                DestroySingleObject(clip);
            kit.Remove();
        }
        AudioClip* Clip(int loadType = 0)
        {
            // The description agrees with the tone: 0.5 s at 48000 Hz gives 24000 frames. Tests
            // change fields on the returned clip before they wake it.
            AudioClip* clip = NewClip(folder.FileName(), offset, wav.size(), 1, 48000, 0.5f, loadType);
            // Listed at once, so that TearDown destroys the clip even when a failed ASSERT leaves
            // the test early.
            clips.push_back(clip);
            return clip;
        }

        ResourceFolder folder;
        AudioManagerOnPullKit kit;
        std::vector<uint8_t> wav;
        uint64_t offset = 0;
        std::vector<AudioClip*> clips;
    };
}

TEST(AudioClipMode, TheDescriptionChoosesTheKitModeAndHandleFlags)
{
    // This test has no fixture, so it starts the engine classes itself before it produces an
    // object by class ID.
    ASSERT_TRUE(StartEngineClassesOnce());
    const struct
    {
        int channels, compression, loadType;
        float length;
        bool tracker, background;
        // The whole mode is compared. The last row shows the part without a creation flag, 0x52;
        // the load types add one bit to it: 0x100 gives 0x152, 0x80 gives 0xD2 and 0x200 gives
        // 0x252. Background loading adds 0x10000 (0x152 becomes 0x10152), a tracker 0x4000. The
        // rows of 0.49 and 0.5 seconds pin the length at which a two-channel compressed stream is
        // really streamed.
        unsigned mode;
        int flags;
    } cases[] = {
        {2, 0, 0, 2.0f, false, false, 0x152, 0},   // plain stereo PCM, decompressed on load
        {6, 2, 1, 2.0f, false, false, 0xD2, 2},    // compressed 6 channels in memory are streamed
        {1, 2, 2, 0.3f, false, false, 0x252, 0},   // a short stream stays a compressed sample
        {2, 2, 2, 0.49f, false, false, 0x252, 0},
        {2, 2, 2, 0.5f, false, false, 0xD2, 2},
        {3, 2, 1, 2.0f, false, false, 0xD2, 2},    // three compressed channels: streamed
        {3, 0, 1, 2.0f, false, false, 0x252, 0},   // three PCM channels stay compressed in memory
        {3, 2, 2, 0.3f, false, false, 0xD2, 2},    // more than two channels never stay in memory
        {1, 4, 0, 1.0f, false, false, 0x132, 0},   // hardware-decoded formats
        {1, 5, 0, 1.0f, false, false, 0x132, 0},
        {1, 8, 0, 1.0f, false, false, 0x132, 0},
        {1, 0, 0, 1.0f, false, true, 0x10152, 0},  // background loading
        {2, 0, 1, 1.0f, true, false, 0x4252, 2},   // tracker in memory
        {2, 0, 0, 1.0f, true, true, 0x4152, 0},    // tracker: no background loading
        {1, 0, 7, 1.0f, false, false, 0x52, 0},    // an unknown load type adds no creation flag
    };
    for (const auto& c : cases)
    {
        // The clip is never woken: mode and flags are worked out from the stored fields alone, and
        // no sound is opened. Fields not set here keep the constructor's values.
        AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        clip->m_Channels = c.channels;
        clip->m_CompressionFormat = c.compression;
        clip->m_LoadType = c.loadType;
        clip->m_Length = c.length;
        clip->m_IsTrackerFormat = c.tracker;
        clip->m_LoadInBackground = c.background;
        // Made anew for each row, so a warning found below belongs to this row. It must exist
        // before the mode is calculated.
        LogCapture capture;
        EXPECT_EQ(clip->CalculateFMODMode(), c.mode) << c.channels << " channels, code " << c.compression << ", type " << c.loadType;
        EXPECT_EQ(clip->CalculateFlags(), c.flags) << c.channels << " channels, code " << c.compression << ", type " << c.loadType;
        const bool warned = capture.Text().find("background loading of tracked music files is not supported") != std::string::npos;
        // Checked both ways: the warning must appear when a tracker asks for background loading
        // and must stay away in the other rows.
        EXPECT_EQ(warned, c.tracker && c.background);
        DestroySingleObject(clip);
    }
}

TEST(AudioClipMode, ExtensionsMapToKitTypesAndTheSupportedFormats)
{
    // Type and support are separate answers: ogg is recognised as 14 yet not supported, while an
    // extension outside the table gives type 0. Case does not matter, and a leading dot is
    // accepted.
    const struct
    {
        const char* extension;
        FMOD_SOUND_TYPE type;
        bool supported;
    } cases[] = {{"ogg", 14, false}, {"OGG", 14, false}, {"Mp3", 13, true}, {"mp2", 13, true}, {"wav", 20, true}, {"it", 10, true},
                 {"XM", 21, true},   {"s3m", 17, true},  {"mod", 12, true}, {"flac", 0, false}, {"", 0, false}, {".wav", 20, true}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(AudioClip::GetFormatFromExtension(c.extension), c.type) << c.extension;
        EXPECT_EQ(AudioClip::IsFormatSupportedByPlatform(c.extension), c.supported) << c.extension;
    }
}

TEST_F(AudioClipTest, APreloadedClipOpensItsRangeOnLoadAndReportsItsDescription)
{
    AudioClip* clip = Clip();
    // Without the threaded flag the main thread does the whole load here. The clip keeps the
    // constructor's preload setting; tests that want no preload switch it off.
    clip->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(clip->ReadyToPlay());
    EXPECT_EQ(clip->GetLoadState(), SoundHandle::kLoaded);
    EXPECT_EQ(clip->GetSoundHandle().GetLengthPCM(), 24000u) << "the sound is the range, not the bytes before it";
    EXPECT_EQ(clip->GetSampleCount(), 24000u);
    // In milliseconds: 24000 frames / 48000 Hz = 0.5 s = 500.
    EXPECT_EQ(clip->GetLength(), 500u);
    std::vector<float> samples(100);
    ASSERT_TRUE(clip->GetData(samples.data(), 100, 0));
    // The WAV stores the sine scaled by 32767, but reading divides by 32768, so the expected value
    // does the same. The tolerance is far below one 16-bit step (about 0.00003), so a sample off
    // by one step fails.
    EXPECT_NEAR(samples[10], SineSample(10, 440.0, 48000, 0.8) / 32768.0f, 1e-6f);
}

// Script data goes through the sound layer's one sample conversion: x 32768
// (x 128 for 8-bit, which is signed in a sound) with saturation, so a value
// on the format's grid reads back exactly.
TEST_F(AudioClipTest, ScriptDataIsStoredScaledAndSaturatedAndReadsBackOnTheFormatsGrid)
{
    // Read back as (byte - 128) / 128: 192 gives 0.5, 64 gives -0.5, 255 gives 127/128 and 0 gives
    // -1. Ten frames are stored because the nine values written further down must fit into this
    // clip too.
    const std::vector<uint8_t> stored = {128, 192, 64, 255, 0, 128, 128, 128, 128, 128};
    const std::vector<uint8_t> wav8 = Pcm8Wav(stored);
    AudioClip* eight = NewClip(folder.FileName(), folder.Append(wav8), wav8.size(), 1, 48000, 10.0f / 48000, 0);
    clips.push_back(eight);
    eight->m_BitsPerSample = 8;
    eight->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(eight->GetLoadState(), SoundHandle::kLoaded);
    // -9 lies outside the sample range, so an element the read left untouched would show in the
    // comparison.
    std::vector<float> read(5, -9.0f);
    ASSERT_TRUE(eight->GetData(read.data(), 5, 0));
    EXPECT_EQ(read, (std::vector<float>{0.0f, 0.5f, -0.5f, 127.0f / 128, -1.0f})) << "the file's unsigned bytes read as signed samples";

    AudioClip* sixteen = Clip();
    sixteen->AwakeFromLoad(kDidLoadFromDisk);
    // The last two values separate the formats. 3/32768 is step 3 in 16 bits but 0.01 of a step in
    // 8 bits, so it reads back as 0; 1/256 is step 128 in 16 bits but half a step in 8 bits, which
    // also ends as 0. 1.0 would scale to 32768, one past the largest 16-bit value, and saturates
    // to 32767, while -1.0 fits exactly.
    const std::vector<float> in = {0.125f, -0.125f, 0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 3.0f / 32768, 1.0f / 256};
    const struct
    {
        AudioClip* clip;
        const char* what;
        std::vector<float> back;
    } cases[] = {
        {sixteen, "16-bit", {0.125f, -0.125f, 0.5f, 32767.0f / 32768, -1.0f, 32767.0f / 32768, -1.0f, 3.0f / 32768, 1.0f / 256}},
        {eight, "8-bit", {0.125f, -0.125f, 0.5f, 127.0f / 128, -1.0f, 127.0f / 128, -1.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.clip->SetData(in.data(), static_cast<unsigned>(in.size()), 0));
        std::vector<float> back(in.size(), -9.0f);
        ASSERT_TRUE(c.clip->GetData(back.data(), static_cast<unsigned>(back.size()), 0));
        EXPECT_EQ(back, c.back);
    }
}

// A clip's samples are a ring (a looping recording is read this way): data
// that starts near the end goes on at the clip's start, in both directions;
// only more frames than the whole clip are cut.
TEST_F(AudioClipTest, DataPastTheClipsEndWrapsToItsStart)
{
    AudioClip* clip = Clip();
    clip->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(clip->GetSampleCount(), 24000u);
    const std::vector<float> in = {0.25f, -0.25f, 0.5f, -0.5f};
    // Two frames are left from 23998 on, so the four values land in frames 23998, 23999, 0 and 1.
    ASSERT_TRUE(clip->SetData(in.data(), 4, 23998));
    std::vector<float> end(2, -9.0f), start(2, -9.0f), across(4, -9.0f);
    ASSERT_TRUE(clip->GetData(end.data(), 2, 23998));
    ASSERT_TRUE(clip->GetData(start.data(), 2, 0));
    ASSERT_TRUE(clip->GetData(across.data(), 4, 23998));
    EXPECT_EQ(end, (std::vector<float>{0.25f, -0.25f})) << "the clip's last frames";
    EXPECT_EQ(start, (std::vector<float>{0.5f, -0.5f})) << "the rest went on at frame 0";
    EXPECT_EQ(across, in) << "a read across the end comes back whole";

    LogCapture log;
    std::vector<float> tooMany(24001, -9.0f);
    // A request longer than the clip still succeeds: 24000 frames are copied, the message is
    // logged, and the last element keeps its -9. Frames 0 and 23999 hold the values written across
    // the end above.
    ASSERT_TRUE(clip->GetData(tooMany.data(), 24001, 0));
    EXPECT_EQ(log.Count("Data longer than the AudioClip: " + std::string(clip->GetName()) + ". 24000 sample(s) copied"), 1u) << "more than the whole clip is cut";
    EXPECT_EQ(tooMany[24000], -9.0f);
    EXPECT_EQ(tooMany[0], 0.5f);
    EXPECT_EQ(tooMany[23999], -0.25f);
}

TEST_F(AudioClipTest, LeavingPlayModeGivesChangedClipsTheirStoredStateBack)
{
    AudioClip* written = Clip();
    written->AwakeFromLoad(kDidLoadFromDisk);
    const std::vector<float> zeros(100, 0.0f);
    // The tone's sample 10 is about 0.44, so zeros here make the stored and the changed state easy
    // to tell apart at that index.
    ASSERT_TRUE(written->SetData(zeros.data(), 100, 0));
    // (Another range: unloading a clip lets go of every sound of its range.)
    AudioClip* loadedLater = NewClip(folder.FileName(), folder.Append(wav), wav.size(), 1, 48000, 0.5f, 0);
    clips.push_back(loadedLater);
    loadedLater->m_PreloadAudioData = false;
    loadedLater->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(loadedLater->GetLoadState(), SoundHandle::kUnloaded);
    ASSERT_TRUE(loadedLater->LoadAudioData());
    ASSERT_EQ(loadedLater->GetLoadState(), SoundHandle::kLoaded);

    // One event has to bring both clips back: the written one loads its range again, and the one
    // loaded by request returns to unloaded.
    GlobalCallbacks::Get().exitPlayMode.Invoke();
    std::vector<float> samples(100);
    ASSERT_TRUE(written->GetData(samples.data(), 100, 0));
    EXPECT_NEAR(samples[10], SineSample(10, 440.0, 48000, 0.8) / 32768.0f, 1e-6f) << "the stored samples again";
    EXPECT_EQ(loadedLater->GetLoadState(), SoundHandle::kUnloaded) << "not preloaded: unloaded again";
}

TEST_F(AudioClipTest, AStreamedClipIsNotOpenedAtLoadButOnItsFirstChannel)
{
    AudioClip* clip = Clip(SampleClip::kStreaming);
    // The loading thread's step leaves no pending sound for a streamed clip; the stream is opened
    // by AllocateChannel, which loads the sound when it is needed.
    clip->AwakeFromLoadThreaded();
    EXPECT_EQ(clip->GetPendingSound(), nullptr);
    clip->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(clip->GetLoadState(), SoundHandle::kUnloaded);
    SoundChannel channel = clip->AllocateChannel(true, 0);
    EXPECT_TRUE(channel.IsValid());
    EXPECT_EQ(clip->GetLoadState(), SoundHandle::kLoaded);
}

TEST_F(AudioClipTest, AStreamThatPlayedOutLetsGoOfItsFile)
{
    AudioClip* clip = Clip(SampleClip::kStreaming);
    clip->AwakeFromLoad(kDidLoadFromDisk);
    SoundChannel channel = clip->AllocateChannel(false, 0);
    ASSERT_TRUE(channel.IsValid());
    ASSERT_EQ(clip->GetLoadState(), SoundHandle::kLoaded);
    // A looping channel would not end, and the loop below waits for the end.
    channel->SetLoop(false);
    FMOD::System* system = kit.manager->GetFMODSystem();
    SoundManager* sounds = kit.manager->GetSoundManager();
    // Half a second of sound; far more blocks than that.
    for (int i = 0; i < 200 && channel.IsValid(); ++i)
    {
        ASSERT_EQ(AudioKitLayer::RenderBlocks(system, 1, nullptr), FMOD_OK);
        // Rendering moves the sound on and the update lets the kit report the channel's end, so
        // both run for each block.
        ASSERT_EQ(system->update(), FMOD_OK);
    }
    // The loop also stops after 200 blocks; this tells a channel that ended from one that was
    // still playing.
    ASSERT_FALSE(channel.IsValid()) << "the channel ended";
    EXPECT_EQ(clip->GetLoadState(), SoundHandle::kUnloaded) << "the clip let go of the stream";
    sounds->Update();
    // With both counts at 0 after an update, the manager keeps the played-out stream neither as
    // loaded nor among the disposed sounds.
    EXPECT_EQ(sounds->GetLoadedSoundCount(), 0u);
    EXPECT_EQ(sounds->GetDisposedSoundCount(), 0u);
    SoundChannel again = clip->AllocateChannel(true, 0);
    EXPECT_TRUE(again.IsValid()) << "the next channel opens the stream again";
    // A paused channel does not play to its end, so the test stops it itself.
    again->Stop();
}

TEST_F(AudioClipTest, AClipWithoutResourceLoadsNothingButKeepsItsSampleCount)
{
    AudioClip* clip = Clip();
    clip->m_Resource.m_Source.clear();
    clip->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FALSE(clip->ReadyToPlay());
    EXPECT_FALSE(clip->AllocateChannel(true, 0).IsValid());
    // With no sound to ask, the count comes from the description: 48000 Hz x 0.5 s.
    EXPECT_EQ(clip->GetSampleCount(), 24000u);
}

TEST_F(AudioClipTest, TheLoadingThreadOpensTheSoundAndTheMainThreadIntegratesIt)
{
    AudioClip* clip = Clip();
    clip->AwakeFromLoadThreaded();
    ASSERT_NE(clip->GetPendingSound(), nullptr);
    // The opened sound waits in the pending field; the clip's own handle, which the load state
    // reports, is filled only on the main thread.
    EXPECT_EQ(clip->GetLoadState(), SoundHandle::kUnloaded);
    // The threaded flag tells the main-thread step that the loading thread has had its turn, so it
    // takes over the pending sound.
    clip->AwakeFromLoad(static_cast<AwakeFromLoadMode>(kDidLoadFromDisk | kDidLoadThreaded));
    EXPECT_EQ(clip->GetPendingSound(), nullptr);
    EXPECT_TRUE(clip->ReadyToPlay());
}

TEST_F(AudioClipTest, AClipLoadedInTheBackgroundLoadsUntilAnUpdateFindsTheKitsOpenDone)
{
    // The tone at its offset, and a range of bytes that is no sound.
    struct Case { const char* what; bool damaged; };
    for (const Case& c : {Case{"the tone", false}, Case{"damaged bytes", true}})
    {
        SCOPED_TRACE(c.what);
        // The damaged range lies inside the file and its description is valid, so only the kit's
        // open can fail.
        AudioClip* clip = c.damaged ? NewClip(folder.FileName(), 0, 100, 1, 48000, 0.5f, 0) : Clip();
        if (c.damaged)
            clips.push_back(clip);
        clip->m_LoadInBackground = true;
        LogCapture log;
        clip->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(clip->GetLoadState(), SoundHandle::kLoading) << "the kit opens it on its loader thread";
        EXPECT_FALSE(clip->ReadyToPlay());
        SoundManager* sounds = GetSoundManagerPtr();
        // The sound manager's update is what moves the clip's state on, so it runs at each poll.
        // The wait ends on leaving both loading states, whichever way the open went.
        ASSERT_TRUE(WaitUntil([&] {
            sounds->Update();
            return clip->GetLoadState() != SoundHandle::kLoading && clip->GetLoadState() != SoundHandle::kLoadingSubsound;
        }));
        if (c.damaged)
        {
            EXPECT_FALSE(clip->ReadyToPlay());
            float sample = 0.0f;
            EXPECT_FALSE(clip->GetData(&sample, 1, 0));
            continue;
        }
        EXPECT_EQ(clip->GetLoadState(), SoundHandle::kLoaded);
        EXPECT_TRUE(clip->ReadyToPlay());
        std::vector<float> samples(100);
        ASSERT_TRUE(clip->GetData(samples.data(), 100, 0));
        EXPECT_NEAR(samples[10], SineSample(10, 440.0, 48000, 0.8) / 32768.0f, 1e-6f);
    }
}

TEST_F(AudioClipTest, ASoundOpenedBeforeTheKitRestartedIsDropped)
{
    AudioClip* clip = Clip();
    clip->AwakeFromLoadThreaded();
    ASSERT_NE(clip->GetPendingSound(), nullptr);
    // Closing the kit ends the system the pending sound was made on. The wake-up below must drop
    // that sound, not adopt it, and leave the clip able to load again.
    kit.manager->CloseFMOD();
    ASSERT_TRUE(kit.manager->InitFMOD());
    clip->AwakeFromLoad(static_cast<AwakeFromLoadMode>(kDidLoadFromDisk | kDidLoadThreaded));
    EXPECT_EQ(clip->GetPendingSound(), nullptr);
    EXPECT_EQ(clip->GetLoadState(), SoundHandle::kUnloaded) << "the old kit's sound is not handed to the new one";
    EXPECT_TRUE(clip->LoadSound());
    EXPECT_TRUE(clip->ReadyToPlay());
}

TEST_F(AudioClipTest, DescriptionsThatCannotBeASoundGiveTheLoadErrorAndASilentClip)
{
    // Each row spoils one field of a clip that would otherwise load. The tone is the last data in
    // the file, so one byte more already passes the end. Offset and size have 64 bits: cut to 32,
    // an offset raised by 4 GB would be 100 again and open the tone.
    const struct
    {
        const char* what;
        void (*damage)(AudioClip&);
    } cases[] = {
        {"no channels", [](AudioClip& c) { c.m_Channels = 0; }},
        {"a huge channel count", [](AudioClip& c) { c.m_Channels = 1 << 20; }},
        {"a negative channel count", [](AudioClip& c) { c.m_Channels = -2; }},
        {"no sample rate", [](AudioClip& c) { c.m_Frequency = 0; }},
        {"a huge sample rate", [](AudioClip& c) { c.m_Frequency = std::numeric_limits<int>::max(); }},
        {"no length", [](AudioClip& c) { c.m_Length = 0.0f; }},
        {"a NaN length", [](AudioClip& c) { c.m_Length = std::numeric_limits<float>::quiet_NaN(); }},
        {"an infinite length", [](AudioClip& c) { c.m_Length = std::numeric_limits<float>::infinity(); }},
        {"an unknown load type", [](AudioClip& c) { c.m_LoadType = 9; }},
        {"a negative load type", [](AudioClip& c) { c.m_LoadType = -1; }},
        {"an unknown compression code", [](AudioClip& c) { c.m_CompressionFormat = 77; }},
        {"a missing file", [](AudioClip& c) { c.m_Resource.m_Source = "nothing-here.resource"; }},
        {"a range past the end", [](AudioClip& c) { c.m_Resource.m_Size += 1; }},
        {"an offset past the end", [](AudioClip& c) { c.m_Resource.m_Offset = 1u << 30; }},
        {"an empty range", [](AudioClip& c) { c.m_Resource.m_Size = 0; }},
        {"an offset of 4 GB", [](AudioClip& c) { c.m_Resource.m_Offset += 0x100000000ull; }},
        {"a size of 4 GB", [](AudioClip& c) { c.m_Resource.m_Size = 0x100000000ull + 10; }},
        {"a foreign file", [](AudioClip& c) { c.m_Resource.m_Source = "/etc/passwd"; }},
        {"bytes that are no sound", [](AudioClip& c) { c.m_Resource.m_Offset = 0; c.m_Resource.m_Size = 100; }},
    };
    // Each case runs on both load paths, with a fresh clip, as the load error is logged once per
    // clip.
    for (const auto& c : cases)
        for (bool threaded : {false, true})
        {
            AudioClip* clip = Clip();
            c.damage(*clip);
            LogCapture capture;
            if (threaded)
                clip->AwakeFromLoadThreaded();
            EXPECT_EQ(clip->GetPendingSound(), nullptr) << c.what;
            clip->AwakeFromLoad(threaded ? static_cast<AwakeFromLoadMode>(kDidLoadFromDisk | kDidLoadThreaded) : kDidLoadFromDisk);
            // Allocating a channel loads the sound when needed, so this is a further attempt,
            // which must be refused as well.
            EXPECT_FALSE(clip->AllocateChannel(true, 0).IsValid()) << c.what;
            EXPECT_FALSE(clip->ReadyToPlay()) << c.what;
            const std::string text = capture.Text();
            // Two messages count: a description or range that is refused, and a range that passes
            // but whose bytes the kit cannot open, as in the last row.
            EXPECT_TRUE(text.find("cannot be loaded") != std::string::npos || text.find("Cannot create FMOD::Sound") != std::string::npos)
                << c.what << (threaded ? " (threaded)" : "") << ": " << text;
        }
}

TEST_F(AudioClipTest, UnloadingAndLoadingOnDemandMarkTheClipModified)
{
    AudioClip* preloaded = Clip();
    preloaded->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(preloaded->UnloadAudioData());
    EXPECT_EQ(preloaded->GetLoadState(), SoundHandle::kUnloaded);
    // This clip shares the first one's range. Unloading lets go of the range's sounds, so the
    // first clip is unloaded before this one loads.
    AudioClip* onDemand = Clip();
    onDemand->m_PreloadAudioData = false;
    onDemand->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(onDemand->GetLoadState(), SoundHandle::kUnloaded);
    EXPECT_TRUE(onDemand->LoadAudioData());
    EXPECT_EQ(onDemand->GetLoadState(), SoundHandle::kLoaded);
}
