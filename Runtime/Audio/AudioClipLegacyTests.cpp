// Clips made at run time: a script sound without its script's reader,
// download clips (the
// type from the URL and the refused kinds, the file callbacks at the end of
// the received bytes) and a movie clip's queue.
#include <gtest/gtest.h>
#include <cstring>
#include <mutex>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Testing/LogCapture.h"

using namespace AudioClipTesting;

namespace
{
    // A download whose received bytes the test sets.
    class FakeStream : public IWWWStream
    {
    public:
        bool IsDone() const override { return done; }
        void LockPartialData() override { lock.lock(); }
        void UnlockPartialData() override { lock.unlock(); }
        // Uses the same estimate as the code under test, so a test steers the announced file size
        // through bytes and progress alone.
        unsigned GetCapacity() const override { return EstimateStreamCapacity(static_cast<unsigned>(bytes.size()), progress); }
        const unsigned char* GetPartialData() const override { return bytes.data(); }
        unsigned GetPartialSize() const override { return static_cast<unsigned>(bytes.size()); }
        std::vector<uint8_t> bytes;
        float progress = 1.0f;
        bool done = true;
        // Not recursive. WWWOpen asks for the capacity and size while it holds this lock, so those
        // getters must not lock again.
        std::mutex lock;
    };

    class AudioClipLegacyTest : public testing::Test
    {
    protected:
        void SetUp() override { kit.Install(AudioKitLayer::Backend::Real, true); }
        // The clips go first because their sounds live in the kit's audio system, which Remove
        // takes away.
        void TearDown() override
        {
            for (AudioClip* clip : clips)
                DestroySingleObject(clip);
            kit.Remove();
        }
        // Makes a clip that TearDown destroys. A test that destroys its clip itself must not use
        // this, or the clip would be destroyed twice.
        AudioClip* NewRunTimeClip()
        {
            AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            clips.push_back(clip);
            return clip;
        }
        AudioManagerOnPullKit kit;
        std::vector<AudioClip*> clips;
    };
}

TEST_F(AudioClipLegacyTest, AScriptSoundWithoutAScriptReaderReadsSilenceAndASoundOfNoClipEnds)
{
    // (The managed reader itself is tested on the real runtime, in
    // Runtime/Mono/AudioClipManagedTests.cpp.)
    AudioClip* clip = NewRunTimeClip();
    ASSERT_TRUE(clip->CreateUserSound("Made", 48000, 1, 48000, true));
    ASSERT_FALSE(clip->GetSoundHandle().IsNull());
    // The real kit sound is needed, since the callback finds its clip through that sound's user
    // data.
    FMOD_SOUND* sound = reinterpret_cast<FMOD_SOUND*>(clip->GetSoundHandle().GetInstance()->GetSound());
    // Filled with -1 so that any sample the callback leaves untouched shows up as a difference
    // from silence.
    std::vector<float> block(5000, -1.0f);
    // 20000 bytes are 5000 floats, more than the 4096 of a single managed call, so the whole block
    // must be silenced and not merely its first part.
    EXPECT_EQ(AudioClip::ScriptPCMReadCallback(sound, block.data(), 20000), FMOD_OK);
    EXPECT_EQ(block, std::vector<float>(5000, 0.0f));
    EXPECT_EQ(AudioClip::ScriptPCMReadCallback(nullptr, block.data(), 4096), FMOD_ERR_FILE_EOF);
    EXPECT_EQ(AudioClip::ScriptPCMSetPositionCallback(nullptr, 0, 0, FMOD_TIMEUNIT_PCM), FMOD_ERR_FILE_COULDNOTSEEK);
}

TEST_F(AudioClipLegacyTest, DownloadClipsTakeTheirTypeFromTheURLAndRefuseSomeKinds)
{
    const struct
    {
        const char* url;
        // A 0 here means the type is unknown and has to come from the URL. The same address
        // without an extension therefore fails in the first row and loads in the second, where WAV
        // is named.
        FMOD_SOUND_TYPE type;
        // Decides the fate of the tracker file: "song.xm" is refused when streamed in realtime and
        // accepted when downloaded first.
        bool realtime;
        bool ok;
        const char* error;
    } cases[] = {
        {"http://host/sound", 0, false, false, "Unable to determine the audio type from the URL (http://host/sound) . Please specify the type."},
        {"http://host/sound", FMOD_SOUND_TYPE_WAV, false, true, nullptr},
        {"http://host/music.OGG", 0, false, false, "Streaming of 'ogg' on this platform is not supported"},
        {"http://host/song.xm", 0, true, false, "Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime"},
        {"http://host/song.xm", 0, false, true, nullptr},
        {"http://host/a.wav?x=1", 0, false, true, nullptr},
    };
    for (const auto& c : cases)
    {
        AudioClip* clip = NewRunTimeClip();
        FakeStream* stream = new FakeStream();
        // One byte is no valid sound, but it keeps the open callback from reporting an empty
        // download. InitStream returns true once the type is accepted, whatever loading makes of
        // the bytes.
        stream->bytes = {'x'};
        LogCapture capture;
        const bool ok = clip->InitStream(stream, c.url, nullptr, c.realtime, false, c.type);
        EXPECT_EQ(ok, c.ok) << c.url;
        if (c.error != nullptr)
        {
            EXPECT_NE(capture.Text().find(c.error), std::string::npos) << capture.Text();
        }
        // A refused stream was not taken over by the clip, so the test still owns it. An accepted
        // one is deleted by the clip.
        if (!ok)
            delete stream;
    }
}

TEST_F(AudioClipLegacyTest, TheWebStreamCallbacksReadTheReceivedBytes)
{
    FakeStream stream;
    stream.progress = 0.0f;
    stream.done = false;
    unsigned size = 0;
    void* handle = nullptr;
    void* cursor = nullptr;
    // 0 bytes at progress 0 is 0/0, a NaN, which the estimate maps to 0.
    EXPECT_EQ(stream.GetCapacity(), 0u) << "no progress and no bytes: capacity 0";
    // The refused open allocates no cursor, so it needs no matching close.
    EXPECT_EQ(AudioClip::WWWOpen(reinterpret_cast<const char*>(&stream), 0, &size, &handle, &cursor), FMOD_ERR_NOTREADY);
    EXPECT_EQ(AudioClip::WWWOpen(nullptr, 0, &size, &handle, &cursor), FMOD_ERR_INVALID_PARAM);
    stream.bytes.assign(100, 7);
    stream.progress = 0.5f;
    ASSERT_EQ(AudioClip::WWWOpen(reinterpret_cast<const char*>(&stream), 0, &size, &handle, &cursor), FMOD_OK);
    // 100 bytes at half progress promise 200. The cursor keeps that figure, which later makes the
    // finished download count as cut short.
    EXPECT_EQ(size, 200u);
    uint8_t buffer[64];
    unsigned read = 0;
    EXPECT_EQ(AudioClip::WWWRead(handle, buffer, 64, &read, cursor), FMOD_OK);
    EXPECT_EQ(read, 64u);
    // The cursor stands at 64 of 100 bytes, so 36 are left. The download is not done yet, hence
    // end of file and not a broken file.
    EXPECT_EQ(AudioClip::WWWRead(handle, buffer, 64, &read, cursor), FMOD_ERR_FILE_EOF);
    EXPECT_EQ(read, 36u);
    EXPECT_EQ(AudioClip::WWWRead(handle, buffer, 64, &read, cursor), FMOD_ERR_FILE_EOF) << "at the end: 0 bytes and 22";
    EXPECT_EQ(read, 0u);
    // One past the 100 received bytes is refused, although it lies within the announced 200.
    EXPECT_EQ(AudioClip::WWWSeek(handle, 101, cursor), FMOD_ERR_FILE_COULDNOTSEEK);
    EXPECT_EQ(AudioClip::WWWSeek(handle, 10, cursor), FMOD_OK);
    // Leaves the cursor at 20, so the reads after the end of the download get 64 bytes up to 84
    // and then the last 16.
    EXPECT_EQ(AudioClip::WWWRead(handle, buffer, 10, &read, cursor), FMOD_OK);
    // The download ends with half the size the sound was opened with: what
    // came still reads, and then the file is broken, not still arriving.
    stream.done = true;
    EXPECT_EQ(AudioClip::WWWRead(handle, buffer, 64, &read, cursor), FMOD_OK);
    EXPECT_EQ(read, 64u);
    EXPECT_EQ(AudioClip::WWWRead(handle, buffer, 64, &read, cursor), FMOD_ERR_FILE_BAD);
    EXPECT_EQ(read, 16u);
    // Seeking to exactly the received size is allowed; it is the read after it that reports the
    // broken file, with 0 bytes.
    EXPECT_EQ(AudioClip::WWWSeek(handle, 100, cursor), FMOD_OK);
    EXPECT_EQ(AudioClip::WWWRead(handle, buffer, 64, &read, cursor), FMOD_ERR_FILE_BAD);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(AudioClip::WWWClose(handle, cursor), FMOD_OK);
    EXPECT_EQ(EstimateStreamCapacity(10, 0.0f), 0xFFFFFFFFu) << "bytes but no progress saturate";
}

TEST_F(AudioClipLegacyTest, ADestroyedDownloadClipsSoundsGoBeforeItsViewOfTheDownload)
{
    // The stream thread keeps reading a starving sound through the view, so
    // the view may only go once no sound of the clip is left.
    for (const bool realtime : {true, false})
    {
        SCOPED_TRACE(realtime ? "streamed" : "sample");
        const int soundsBefore = SoundManager::s_InstanceCount.load();
        // Stays at -1 unless the stream's destructor runs, so a leaked stream fails the comparison
        // at the end as well.
        int soundsAtViewEnd = -1;
        struct Stream : FakeStream
        {
            explicit Stream(int* out) : out(out) {}
            // Records how many sounds are alive at the moment the clip lets go of its stream. The
            // count is written through a pointer because the stream is gone when the test looks at
            // it.
            ~Stream() override { *out = SoundManager::s_InstanceCount.load(); }
            int* out;
        };
        Stream* stream = new Stream(&soundsAtViewEnd);
        // 48000 frames of 16-bit mono make 96000 data bytes and a 44-byte header, 96044 in all.
        const std::vector<uint8_t> wav = SineWav(48000);
        // A stream waits for the rest; a sample is made of a done download.
        stream->bytes.assign(wav.begin(), wav.begin() + static_cast<ptrdiff_t>(realtime ? wav.size() / 2 : wav.size()));
        // Half of the bytes at half progress still estimates the full 96044, so the sound is
        // opened with its true length while data is missing.
        stream->progress = realtime ? 0.5f : 1.0f;
        stream->done = !realtime;
        // Made directly and not through NewRunTimeClip, because the test destroys the clip itself.
        AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(clip->InitStream(stream, "http://host/a.wav", nullptr, realtime, false, FMOD_SOUND_TYPE_UNKNOWN));
        ASSERT_FALSE(clip->GetSoundHandle().IsNull());
        // Makes sure a sound really existed; otherwise the count at the end would match without
        // proving anything.
        EXPECT_GT(SoundManager::s_InstanceCount.load(), soundsBefore);
        DestroySingleObject(clip);
        EXPECT_EQ(soundsAtViewEnd, soundsBefore) << "the clip's sound outlived its view of the download";
    }
}

TEST_F(AudioClipLegacyTest, AMovieClipQueuesAtMost65535BytesAndReportsNoLength)
{
    AudioClip* clip = NewRunTimeClip();
    LogCapture capture;
    // The clip has no legacy data before SetMoviePlayback, so the call is refused with an error
    // that names the method.
    EXPECT_FALSE(clip->QueueAudioData("x", 1));
    EXPECT_NE(capture.Text().find("Trying to call bool AudioClip::QueueAudioData(const void*, unsigned int) on non-legacy AudioClip!"),
              std::string::npos);
    // Only the address is used: SetMoviePlayback stores the pointer without following it.
    int movie = 0;
    clip->SetMoviePlayback(reinterpret_cast<MoviePlayback*>(&movie));
    EXPECT_EQ(clip->GetSampleCount(), 0u);
    EXPECT_EQ(clip->GetLength(), 0u);
    EXPECT_EQ(clip->GetLengthSec(), 0.0f);
    EXPECT_EQ(clip->GetFrequency(), 22050u);
    const std::vector<uint8_t> bytes(65535, 3);
    EXPECT_TRUE(clip->QueueAudioData(bytes.data(), 65535));
    // The queue is exactly full at 65535 bytes, so even a single byte more is refused.
    EXPECT_FALSE(clip->QueueAudioData(bytes.data(), 1));
    std::vector<uint8_t> out(65536);
    void* destination = out.data();
    // Asks for one byte more than is queued. The following request for all 65535 succeeds only if
    // this refusal removed nothing.
    EXPECT_FALSE(clip->GetQueuedAudioData(&destination, 65536)) << "more than queued";
    EXPECT_TRUE(clip->GetQueuedAudioData(&destination, 65535)) << "the queue was left as it was";
    EXPECT_FALSE(clip->GetQueuedAudioData(&destination, 1));
    // Detaches the movie before the local variable goes out of scope, as the clip lives on until
    // TearDown.
    clip->SetMoviePlayback(nullptr);
}

TEST_F(AudioClipLegacyTest, AMovieSoundIsAnEndlessMonoStreamThatReadsTheClipsQueue)
{
    AudioClip* clip = NewRunTimeClip();
    int movie = 0;
    clip->SetMoviePlayback(reinterpret_cast<MoviePlayback*>(&movie));
    const std::vector<uint8_t> bytes(65535, 3);
    ASSERT_TRUE(clip->QueueAudioData(bytes.data(), 65535));
    SoundHandle::Instance* instance = kit.manager->CreateFMODSoundFromMovie(clip);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetMode(), 0x20004D1u) << "ignore tags, user-created, stream, software, 3D, loop off";
    EXPECT_EQ(instance->GetParentClip(), clip);
    SoundHandle handle = kit.manager->GetSoundManager()->GetHandleFromFMODSound(instance, 0, clip);
    ASSERT_EQ(handle.GetLoadState(), SoundHandle::kLoaded);
    EXPECT_EQ(handle.GetNumChannels(), 1);
    EXPECT_EQ(handle.GetFrequency(), 22050.0f);
    EXPECT_EQ(handle.GetBitsPerSample(), 16);
    SoundChannel channel = handle.CreateChannel(false);
    ASSERT_TRUE(channel.IsValid());
    // Rendering makes the kit pull samples, which runs moviepcmread and so drains the clip's
    // queue.
    ASSERT_EQ(AudioKitLayer::RenderBlocks(kit.manager->GetFMODSystem(), 4, nullptr), FMOD_OK);
    std::vector<uint8_t> out(65535);
    void* destination = out.data();
    // The request is for 57344 bytes. It fails only if at most 57343 are left, which means the
    // stream has taken at least 8192 of the 65535.
    EXPECT_FALSE(clip->GetQueuedAudioData(&destination, 65535 - 4096 * 2 + 1)) << "the stream took at least one decode block";
    // The channel is stopped and the sound released before the movie is detached, so nothing is
    // still playing from the queue at that point.
    channel->Stop();
    handle.Release();
    clip->SetMoviePlayback(nullptr);
}

TEST(AudioClipLegacyKit, TheDownloadReachesTheKitAsAnOpaqueHandleNeverAsAName)
{
    AudioManagerOnPullKit kit;
    kit.Install(AudioKitLayer::Backend::Recording, true);
    // Lives on the stack and is owned by no clip, so the sound reading it has to be released
    // before the test ends.
    FakeStream stream;
    stream.bytes = SineWav(480);
    // The result is dropped on purpose: taking the log here keeps the calls made during set-up out
    // of the search below.
    AudioKitLayer::TakeLog(kit.manager->GetFMODSystem());
    SoundHandle::Instance* instance =
        kit.manager->CreateFMODSoundFromWWW(&stream, FMOD_SOUND_TYPE_WAV, FMOD_SOUND_FORMAT_NONE, 0, 0, false, false, nullptr);
    ASSERT_NE(instance, nullptr) << "the callbacks read the stream's bytes";
    SoundHandle handle = kit.manager->GetSoundManager()->GetHandleFromFMODSound(instance, 0, nullptr);
    EXPECT_EQ(handle.GetLoadState(), SoundHandle::kLoaded) << "a blocking sound is loaded when it is taken over";
    // The 480 frames written by SineWav come back as the length, which shows that the header was
    // read through the callbacks.
    EXPECT_EQ(handle.GetLengthPCM(), 480u);
    handle.Release();
    FMOD::Sound* sound = nullptr;
    bool logged = false;
    for (const std::string& line : AudioKitLayer::TakeLog(kit.manager->GetFMODSystem()))
        if (line.compare(0, 20, "System::createSound(") == 0)
        {
            logged = true;
            // The name must be logged as data. The stream's address treated as a path would show
            // different text here.
            EXPECT_EQ(line.compare(0, 29, "System::createSound(\"<data>\","), 0) << line;
        }
    // Without this check the loop would also pass if no createSound call had been logged at all.
    EXPECT_TRUE(logged);
    // A handle with only some of the file callbacks is refused, never opened
    // as a path through the system's own file callbacks.
    FMOD_CREATESOUNDEXINFO info;
    memset(&info, 0, sizeof(info));
    info.cbsize = 136;
    // Only open and read are set; close and seek stay null from the memset, which makes the set of
    // callbacks incomplete.
    info.useropen = &AudioClip::WWWOpen;
    info.userread = &AudioClip::WWWRead;
    sound = nullptr;
    EXPECT_EQ(kit.manager->GetFMODSystem()->createSound(reinterpret_cast<const char*>(&stream), FMOD_SOFTWARE | FMOD_CREATESAMPLE, &info, &sound),
              FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(sound, nullptr);
    kit.Remove();
}
