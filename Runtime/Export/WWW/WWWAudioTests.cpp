// Clips made of downloads from a server of the test's own on 127.0.0.1,
// through the audio module's interface with the kit on its pull output: a
// done download as a sample (its samples read back), a stream and a
// compressed sample; a download still arriving gets its sound once done; the
// stream view's capacity from the progress; a stream of a download still
// arriving plays through a source while the rest comes (WAV, and MP3 when
// the test program has LAME to encode one); refused types leave
// no clip and the download naming none; damaged or lying downloads give a
// silent clip.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Export/WWW/WWW.h"
#include "Runtime/Export/WWW/WWWAudio.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/LogCapture.h"
#include "Testing/LoopbackHttpServer.h"
#include "Testing/WaitUntil.h"
#if defined(KORVI_AUDIO_TEST_MP3)
#include <lame/lame.h>
#include "Testing/AudioTestEncoders.h"
#endif

namespace
{
    const size_t kToneFrames = 4800;
    // The arriving stream: a second of the tone, of which half comes first.
    const int kStreamRate = 48000;
    const size_t kStreamFrames = 48000, kStreamFirstFrames = 24000;

    std::string Text(const std::vector<uint8_t>& bytes)
    {
        return std::string(bytes.begin(), bytes.end());
    }

    class WWWAudioClipTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            kit.Install(AudioKitLayer::Backend::Real, true);
            wav = Text(AudioClipTesting::SineWav(kToneFrames));
            for (const char* path : {"/tone.wav", "/noext", "/music.ogg", "/song.xm"})
                server.AddRoute(path, [this](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) { c.Respond(200, "OK", wav); });
            server.AddRoute("/garbage.wav", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Respond(200, "OK", std::string(2000, 'Z'));
            });
            // Claims 10 GB and sends a WAV header's first bytes.
            server.AddRoute("/huge-claim.wav", [this](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\nConnection: close\r\n\r\n" + wav.substr(0, 10));
            });
            // Half of the tone, the rest once the test lets it go.
            server.AddRoute("/slow.wav", [this](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                const size_t half = wav.size() / 2;
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(wav.size()) + "\r\nConnection: close\r\n\r\n" + wav.substr(0, half));
                while (!release.load() && c.WaitWhileRunning(0.005)) {}
                c.Send(wav.substr(half));
            });
            // Half of a second's tone, the rest once the test lets it go.
            streamWav = Text(AudioClipTesting::SineWav(kStreamFrames, 440.0, kStreamRate));
            // Then the rest, or (a dropped connection) nothing more.
            for (const bool rest : {true, false})
                server.AddRoute(rest ? "/arriving.wav" : "/cut.wav", [this, rest](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                    const size_t first = StreamWavFirstBytes();
                    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(streamWav.size()) + "\r\nConnection: close\r\n\r\n" +
                           streamWav.substr(0, first));
                    while (!releaseStream.load() && c.WaitWhileRunning(0.005)) {}
                    if (rest)
                        c.Send(streamWav.substr(first));
                });
#if defined(KORVI_AUDIO_TEST_MP3)
            // A second of the tone as MP3, of which a third comes first.
            std::vector<float> tone(kStreamFrames);
            for (size_t i = 0; i < tone.size(); i++)
                tone[i] = static_cast<float>(AudioClipTesting::SineSample(i, 440.0, kStreamRate, 0.8) / 32768.0);
            streamMp3 = Text(AudioTestEncoders::EncodeMp3(tone, 1, kStreamRate, 128, true));
            server.AddRoute("/arriving.mp3", [this](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(streamMp3.size()) + "\r\nConnection: close\r\n\r\n" +
                       streamMp3.substr(0, streamMp3.size() / 3));
                while (!releaseStream.load() && c.WaitWhileRunning(0.005)) {}
                c.Send(streamMp3.substr(streamMp3.size() / 3));
            });
#endif
            ASSERT_TRUE(server.Start());
            audio = GetIAudio();
            ASSERT_NE(audio, nullptr);
        }
        void TearDown() override
        {
            EndArrivingPlay();
            release = true;
            releaseStream = true;
            for (WWW* download : downloads)
                download->Release();
            server.Stop();
            kit.Remove();
        }
        WWW* Download(const std::string& path, bool waitDone = true)
        {
            const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + path;
            WWW* download = WWW::Create(url.c_str(), nullptr, -1, WWWHeaders());
            downloads.push_back(download);
            if (waitDone)
            {
                EXPECT_TRUE(WaitUntil([download] { return download->IsDone(); })) << path;
            }
            return download;
        }
        // A source playing, from its start with the world paused, the clip
        // streamed from a download once `arrived` of its bytes have come;
        // TearDown destroys what is left of it.
        struct ArrivingPlay
        {
            WWW* download = nullptr;
            AudioClip* clip = nullptr;
            GameObject* speaker = nullptr;
            AudioSource* source = nullptr;
        };
        void PlayArrivingStream(const char* path, size_t arrived)
        {
            wasWorldPlaying = IsWorldPlaying();
            SetIsWorldPlaying(false);
            ArrivingPlay* play = playing = &arriving;
            play->download = Download(path, false);
            ASSERT_TRUE(WaitUntil([&] { return play->download->GetPartialSize() == arrived; })) << path;
            play->clip = audio->CreateAudioClipFromWWW(*play->download, true, false, 0);
            ASSERT_NE(play->clip, nullptr);
            ASSERT_TRUE(play->clip->ReadyToPlay()) << "a stream is made of what has come";
            play->speaker = &CreateGameObject("Speaker", "Transform", "AudioSource", nullptr);
            play->source = play->speaker->QueryComponent<AudioSource>();
            play->source->Reset();
            play->source->SetAudioClip(play->clip);
            play->source->Play(0.0);
            kit.manager->Update();
        }
        void EndArrivingPlay()
        {
            if (playing == nullptr)
                return;
            if (playing->speaker != nullptr)
                DestroyObjectHighLevel(playing->speaker, true);
            if (playing->clip != nullptr)
                DestroySingleObject(playing->clip);
            playing = nullptr;
            SetIsWorldPlaying(wasWorldPlaying);
        }
        // The header and the first frames of the arriving tone.
        size_t StreamWavFirstBytes() const { return streamWav.size() - (kStreamFrames - kStreamFirstFrames) * 2; }
        // The first frames of the clip are the tone's.
        static void ExpectTone(AudioClip& clip)
        {
            std::vector<float> samples(256);
            ASSERT_TRUE(clip.GetData(samples.data(), static_cast<uint32_t>(samples.size()), 0));
            for (size_t i = 0; i < samples.size(); i++)
                ASSERT_NEAR(samples[i], AudioClipTesting::SineSample(i, 440.0, 48000, 0.8) / 32768.0, 1e-4) << "frame " << i;
        }

        AudioManagerOnPullKit kit;
        LoopbackHttpServer server;
        IAudio* audio = nullptr;
        std::string wav, streamWav, streamMp3;
        std::atomic<bool> release{false}, releaseStream{false};
        std::vector<WWW*> downloads;
        ArrivingPlay arriving;
        ArrivingPlay* playing = nullptr;
        bool wasWorldPlaying = false;
    };
}

TEST_F(WWWAudioClipTest, ADoneDownloadBecomesASampleAStreamOrACompressedSampleNamedByTheDownload)
{
    struct Case { bool stream, compressed; };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}})
    {
        SCOPED_TRACE(c.stream ? "stream" : c.compressed ? "compressed sample" : "sample");
        WWW* download = Download("/tone.wav");
        AudioClip* clip = audio->CreateAudioClipFromWWW(*download, c.stream, c.compressed, 0);
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(download->GetAudioClip(), clip);
        EXPECT_NE(clip->GetInstanceID(), 0);
        EXPECT_TRUE(clip->ReadyToPlay());
        EXPECT_EQ(clip->GetFrequency(), 48000u);
        EXPECT_EQ(clip->GetChannelCount(), 1);
        if (!c.stream && !c.compressed)
            ExpectTone(*clip);
        DestroySingleObject(clip);
        EXPECT_EQ(download->GetAudioClip(), nullptr) << "the clip's stream went with it";
    }
}

TEST_F(WWWAudioClipTest, ADownloadStillArrivingGetsItsSoundOnceDoneAndItsViewEstimatesTheSize)
{
    WWW* download = Download("/slow.wav", false);
    // Half of the bytes, and the progress saying so.
    const size_t half = wav.size() / 2;
    const double halfProgress = static_cast<double>(half) / static_cast<double>(wav.size());
    ASSERT_TRUE(WaitUntil([&] {
        return download->GetPartialSize() == half && std::fabs(download->GetProgress() - halfProgress) < 1e-6;
    }));
    {
        WWWAudio view(*download);
        EXPECT_NEAR(static_cast<double>(view.GetCapacity()), static_cast<double>(wav.size()), 1.0) << "received / progress";
        EXPECT_FALSE(view.IsDone());
    }
    AudioClip* clip = audio->CreateAudioClipFromWWW(*download, false, false, 0);
    ASSERT_NE(clip, nullptr);
    EXPECT_FALSE(clip->ReadyToPlay()) << "a sample is made of the whole download";
    release = true;
    ASSERT_TRUE(WaitUntil([download] { return download->IsDone(); }));
    EXPECT_TRUE(clip->ReadyToPlay());
    ExpectTone(*clip);
    DestroySingleObject(clip);
}

namespace
{
    // Once the rest of a download has come, the kit's stream thread takes it
    // up a moment later than the file says so: a block mixed before it has is
    // silent, and the starving stream keeps its place. Mixes single blocks
    // until one is heard (in the left output) and gives that block's left
    // samples: the rest of the sound starts there.
    std::vector<float> MixUntilTheStreamIsHeard(FMOD::System* system)
    {
        std::vector<float> left;
        const bool heard = WaitUntil([&] {
            std::vector<float> out;
            left.clear();
            if (AudioKitLayer::RenderBlocks(system, 1, &out) != FMOD_OK)
                return false;
            for (size_t i = 0; i < out.size(); i += 2)
                left.push_back(out[i]);
            return std::any_of(left.begin(), left.end(), [](float v) { return std::fabs(v) > 0.1f; });
        });
        EXPECT_TRUE(heard) << "the stream never went on";
        return left;
    }
}

TEST_F(WWWAudioClipTest, AStreamOfADownloadStillArrivingPlaysThroughASourceBeforeTheRestComesAndWholeOnceItHas)
{
    FMOD::System* system = kit.manager->GetFMODSystem();
    int rate = 0;
    unsigned int block = 0;
    system->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    system->getDSPBufferSize(&block, nullptr);
    ASSERT_EQ(rate, kStreamRate) << "the tone plays at the mixer's rate, frame for frame";
    ArrivingPlay& play = arriving;
    ASSERT_NO_FATAL_FAILURE(PlayArrivingStream("/arriving.wav", StreamWavFirstBytes()));
    WWW* download = play.download;
    AudioClip* clip = play.clip;
    AudioSource* source = play.source;

    // A 2D mono source at the middle: the left output is the tone times the
    // layer's pan law at 0.
    const double gain = std::cos(M_PI / 4.0);
    auto tone = [](size_t frame) { return AudioClipTesting::SineSample(frame, 440.0, kStreamRate, 0.8) / 32768.0; };
    auto renderLeft = [&](unsigned int blocks) {
        std::vector<float> out, left;
        EXPECT_EQ(AudioKitLayer::RenderBlocks(system, blocks, &out), FMOD_OK);
        for (size_t i = 0; i < out.size(); i += 2)
            left.push_back(out[i]);
        return left;
    };

    // What has come plays, then silence while the rest has not.
    std::vector<float> heard = renderLeft(static_cast<unsigned int>(kStreamFirstFrames / block + 4));
    EXPECT_FALSE(download->IsDone());
    size_t onset = 0;
    while (onset < heard.size() && std::fabs(heard[onset]) < 1e-6f)
        onset++;
    ASSERT_GT(onset, 0u) << "the tone starts at 0";
    onset--;
    ASSERT_LT(onset, block) << "the source started in its first block";
    for (size_t f = onset; f < heard.size(); f++)
    {
        const double expected = f - onset < kStreamFirstFrames ? gain * tone(f - onset) : 0.0;
        ASSERT_NEAR(heard[f], expected, 1e-4) << "frame " << f - onset;
    }
    kit.manager->Update();
    EXPECT_TRUE(source->IsPlaying()) << "waiting for data is not the end";

    // The rest comes; the stream goes on where it stopped, to the tone's end.
    releaseStream = true;
    ASSERT_TRUE(WaitUntil([download] { return download->IsDone(); }));
    FMOD::Sound* sound = clip->GetSoundHandle().GetInstance()->GetSound();
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(WaitUntil([sound] {
        bool starving = true;
        sound->getOpenState(nullptr, nullptr, &starving, nullptr);
        return !starving;
    }));
    const size_t rest = kStreamFrames - kStreamFirstFrames;
    heard = MixUntilTheStreamIsHeard(system);
    const std::vector<float> more = renderLeft(static_cast<unsigned int>(rest / block + 1));
    heard.insert(heard.end(), more.begin(), more.end());
    for (size_t f = 0; f < heard.size(); f++)
    {
        const double expected = f < rest ? gain * tone(kStreamFirstFrames + f) : 0.0;
        ASSERT_NEAR(heard[f], expected, 1e-4) << "frame " << kStreamFirstFrames + f;
    }
    kit.manager->Update();
    EXPECT_FALSE(source->IsPlaying());

}

#if defined(KORVI_AUDIO_TEST_MP3)
TEST_F(WWWAudioClipTest, AnMp3StreamOfADownloadStillArrivingPlaysThroughASourceBeforeTheRestComes)
{
    FMOD::System* system = kit.manager->GetFMODSystem();
    unsigned int block = 0;
    system->getDSPBufferSize(&block, nullptr);
    ArrivingPlay& play = arriving;
    ASSERT_NO_FATAL_FAILURE(PlayArrivingStream("/arriving.mp3", streamMp3.size() / 3));
    WWW* download = play.download;
    AudioSource* source = play.source;
    EXPECT_EQ(play.clip->GetFrequency(), static_cast<uint32_t>(kStreamRate));

    // Blocks in which the left output is heard (the tone's peak is 0.8 x the
    // pan gain; a decoded MP3 frame of it is never near silent throughout).
    auto heardBlocks = [&](unsigned int blocks) {
        std::vector<float> out;
        EXPECT_EQ(AudioKitLayer::RenderBlocks(system, blocks, &out), FMOD_OK);
        std::vector<bool> heard(blocks, false);
        for (size_t i = 0; i < out.size(); i += 2)
            heard[i / 2 / block] = heard[i / 2 / block] || std::fabs(out[i]) > 0.1f;
        return heard;
    };

    // Part of the tone plays while the download is under way; then silence,
    // and the source still plays.
    const unsigned int second = static_cast<unsigned int>(kStreamFrames / block + 1);
    std::vector<bool> heard = heardBlocks(second);
    EXPECT_FALSE(download->IsDone());
    const size_t played = static_cast<size_t>(std::find(heard.begin(), heard.end(), false) - heard.begin());
    EXPECT_GT(played, heard.size() / 5) << "a third of the file is about a third of the tone";
    EXPECT_LT(played, heard.size() / 2);
    EXPECT_TRUE(std::none_of(heard.begin() + static_cast<ptrdiff_t>(played) + 1, heard.end(), [](bool b) { return b; }))
        << "silence while the rest has not come";
    kit.manager->Update();
    EXPECT_TRUE(source->IsPlaying()) << "waiting for data is not the end";

    // The rest comes: the tone goes on to its end, and the source stops there.
    releaseStream = true;
    ASSERT_TRUE(WaitUntil([download] { return download->IsDone(); }));
    FMOD::Sound* sound = play.clip->GetSoundHandle().GetInstance()->GetSound();
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(WaitUntil([sound] {
        bool starving = true;
        sound->getOpenState(nullptr, nullptr, &starving, nullptr);
        return !starving;
    }));
    MixUntilTheStreamIsHeard(system);
    heard = heardBlocks(second);
    const size_t rest = 1 + static_cast<size_t>(std::find(heard.begin(), heard.end(), false) - heard.begin());
    EXPECT_NEAR(static_cast<double>(played + rest), static_cast<double>(second), 3.0) << "the whole second is heard";
    kit.manager->Update();
    EXPECT_FALSE(source->IsPlaying());
}
#endif

TEST_F(WWWAudioClipTest, AClipDestroyedWhileItsStreamWaitsForTheDownloadStopsReadingItFirst)
{
    FMOD::System* system = kit.manager->GetFMODSystem();
    ArrivingPlay& play = arriving;
    ASSERT_NO_FATAL_FAILURE(PlayArrivingStream("/arriving.wav", StreamWavFirstBytes()));
    WWW* download = play.download;
    AudioSource* source = play.source;
    unsigned int block = 0;
    system->getDSPBufferSize(&block, nullptr);
    ASSERT_EQ(AudioKitLayer::RenderBlocks(system, static_cast<unsigned int>(kStreamFirstFrames / block + 2), nullptr), FMOD_OK);

    // The clip goes (and its view of the download with it) while its sound
    // still waits for bytes; then they come. Reading them through the view
    // would touch freed memory.
    DestroySingleObject(play.clip);
    play.clip = nullptr;
    EXPECT_EQ(download->GetAudioClip(), nullptr);
    releaseStream = true;
    ASSERT_TRUE(WaitUntil([download] { return download->IsDone(); }));
    std::vector<float> out;
    ASSERT_TRUE(WaitUntil([&] {
        out.clear();
        EXPECT_EQ(AudioKitLayer::RenderBlocks(system, 1, &out), FMOD_OK);
        kit.manager->Update();
        const bool heard = std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; });
        return heard || !source->IsPlaying();
    }));
    EXPECT_FALSE(source->IsPlaying()) << "the clip's sound went with it";
}

TEST_F(WWWAudioClipTest, RefusedTypesLeaveNoClipAndTheDownloadNamingNone)
{
    struct Case { const char* path; bool stream; int type; const char* error; };
    const Case cases[] = {
        {"/noext", false, 0, "Unable to determine the audio type from the URL (http://127.0.0.1:"},
        {"/noext", false, 1000, "Unable to determine the audio type from the URL ("},
        {"/music.ogg", false, 0, "Streaming of 'ogg' on this platform is not supported"},
        {"/tone.wav", false, FMOD_SOUND_TYPE_OGGVORBIS, "Streaming of 'wav' on this platform is not supported"},
        {"/song.xm", true, 0, "Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded before they can play."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        WWW* download = Download(c.path);
        const int clipsBefore = AudioClip::s_GlobalCount.load();
        LogCapture log;
        EXPECT_EQ(audio->CreateAudioClipFromWWW(*download, c.stream, false, c.type), nullptr);
        EXPECT_NE(log.Text().find(c.error), std::string::npos) << log.Text();
        EXPECT_EQ(download->GetAudioClip(), nullptr);
        EXPECT_EQ(AudioClip::s_GlobalCount.load(), clipsBefore) << "no clip object left behind";
    }
    // The same URL without extension with its type named works.
    WWW* download = Download("/noext");
    AudioClip* clip = audio->CreateAudioClipFromWWW(*download, false, false, FMOD_SOUND_TYPE_WAV);
    ASSERT_NE(clip, nullptr);
    EXPECT_TRUE(clip->ReadyToPlay());
    DestroySingleObject(clip);
}

TEST_F(WWWAudioClipTest, DamagedOrLyingDownloadsGiveASilentClip)
{
    struct Case { const char* path; bool stream; };
    for (const Case& c : {Case{"/garbage.wav", false}, Case{"/garbage.wav", true}, Case{"/huge-claim.wav", false}, Case{"/huge-claim.wav", true}})
    {
        SCOPED_TRACE(std::string(c.path) + (c.stream ? " streamed" : ""));
        WWW* download = Download(c.path);
        AudioClip* clip = audio->CreateAudioClipFromWWW(*download, c.stream, false, 0);
        ASSERT_NE(clip, nullptr);
        EXPECT_FALSE(clip->ReadyToPlay());
        float sample = 0.0f;
        EXPECT_FALSE(clip->GetData(&sample, 1, 0));
        DestroySingleObject(clip);
    }
}

TEST_F(WWWAudioClipTest, AStreamOfADownloadThatEndsShortOfItsSizeStopsAfterWhatCame)
{
    FMOD::System* system = kit.manager->GetFMODSystem();
    ArrivingPlay& play = arriving;
    ASSERT_NO_FATAL_FAILURE(PlayArrivingStream("/cut.wav", StreamWavFirstBytes()));
    WWW* download = play.download;
    AudioSource* source = play.source;
    unsigned int block = 0;
    system->getDSPBufferSize(&block, nullptr);
    // What came plays; the stream then waits for the rest.
    std::vector<float> out;
    ASSERT_EQ(AudioKitLayer::RenderBlocks(system, static_cast<unsigned int>(kStreamFirstFrames / block + 2), &out), FMOD_OK);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
    kit.manager->Update();
    ASSERT_TRUE(source->IsPlaying());

    // The connection drops: nothing more comes, and the source ends instead
    // of playing silence for ever.
    releaseStream = true;
    ASSERT_TRUE(WaitUntil([download] { return download->IsDone(); }));
    EXPECT_LT(download->GetPartialSize(), streamWav.size());
    EXPECT_TRUE(WaitUntil([&] {
        EXPECT_EQ(AudioKitLayer::RenderBlocks(system, 1, nullptr), FMOD_OK);
        kit.manager->Update();
        return !source->IsPlaying();
    })) << "the stream still waits for bytes that will never come";

}
