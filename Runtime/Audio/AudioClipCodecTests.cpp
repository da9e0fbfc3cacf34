// The same tone stored as WAV, Ogg Vorbis and MP3 resources plays as the
// same tone through a source: the encodings are made here (vorbisenc,
// LAME), and each played mix is compared with the WAV's in loudness and
// pitch (zero crossings), as lossy codecs keep neither samples nor delay.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#if defined(KORVI_AUDIO_TEST_VORBIS)
#include <vorbis/vorbisenc.h>
#endif
#if defined(KORVI_AUDIO_TEST_MP3)
#include <lame/lame.h>
#endif
#include "Testing/AudioTestEncoders.h"

using namespace AudioClipTesting;

namespace
{
    // 24000 frames at 48000 Hz make 0.5 s, the length Play states for each clip; change them
    // together.
    const int kRate = 48000;
    const size_t kFrames = 24000;

    std::vector<float> ToneSamples()
    {
        std::vector<float> samples(kFrames);
        // SineSample works on the 16-bit scale, so dividing by 32768 brings the tone into the
        // float range of -1 to 1 for the encoders.
        for (size_t i = 0; i < kFrames; ++i)
            samples[i] = SineSample(i, 440.0, kRate, 0.8) / 32768.0f;
        return samples;
    }

#if defined(KORVI_AUDIO_TEST_VORBIS)
    std::vector<uint8_t> EncodeVorbis(const std::vector<float>& samples) { return AudioTestEncoders::EncodeVorbis(samples, 1, kRate); }
#endif

#if defined(KORVI_AUDIO_TEST_MP3)
    std::vector<uint8_t> EncodeMp3(const std::vector<float>& samples)
    {
        return AudioTestEncoders::EncodeMp3(samples, 1, kRate, 128, false);
    }
#endif

    struct Heard
    {
        double rms = 0.0;
        int crossings = 0;
    };

    class AudioClipCodecTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            wasPlaying = IsWorldPlaying();
            SetIsWorldPlaying(false);
            kit.Install(AudioKitLayer::Backend::Real, true);
        }
        void TearDown() override
        {
            // Sources go before the clips they play, and the kit goes last, because clip cleanup
            // still calls the managers.
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            for (AudioClip* clip : clips)
                DestroySingleObject(clip);
            kit.Remove();
            SetIsWorldPlaying(wasPlaying);
        }
        // Plays the bytes as a clip on a 2D source and measures the left
        // output over the middle of the tone.
        Heard Play(const std::vector<uint8_t>& bytes, int compression, int loadType)
        {
            // Encodings are appended to one shared file, so later clips start at a non-zero offset
            // and test the range handling too.
            const uint64_t offset = folder.Append(bytes);
            AudioClip* clip = NewClip(folder.FileName(), offset, bytes.size(), 1, kRate, 0.5f, loadType);
            // Set before AwakeFromLoad, which may open the sound at once with a mode that depends
            // on this code.
            clip->m_CompressionFormat = compression;
            clips.push_back(clip);
            clip->AwakeFromLoad(kDidLoadFromDisk);
            GameObject& gameObject = CreateGameObject("Speaker", "Transform", "AudioSource", nullptr);
            objects.push_back(&gameObject);
            AudioSource* source = gameObject.QueryComponent<AudioSource>();
            source->Reset();
            source->SetAudioClip(clip);
            source->Play(0.0);
            kit.manager->Update();
            std::vector<float> out;
            EXPECT_EQ(AudioKitLayer::RenderBlocks(kit.manager->GetFMODSystem(), 16, &out), FMOD_OK);
            source->Stop(true);
            Heard heard;
            int rate = 0;
            // The mixer's own rate sets the window, as it may differ from the clip's. At 48000 Hz
            // the window runs from frame 4800 to 14400.
            kit.manager->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
            // 0.1 s to 0.3 s of the tone.
            const size_t first = static_cast<size_t>(rate / 10), last = std::min(out.size() / 2, static_cast<size_t>(3 * rate / 10));
            double sum = 0.0;
            for (size_t f = first; f < last; ++f)
            {
                // The output is interleaved stereo, so index 2 * f is the left sample of frame f.
                const float v = out[2 * f];
                sum += static_cast<double>(v) * v;
                if (f > first && (out[2 * (f - 1)] < 0.0f) != (v < 0.0f))
                    ++heard.crossings;
            }
            // Output too short for the window gives 0 instead of a division by zero, and the
            // expectations then fail.
            heard.rms = last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
            return heard;
        }

        bool wasPlaying = false;
        // Declared before the kit and therefore destroyed after it, so the resource file outlasts
        // the kit that reads it.
        ResourceFolder folder;
        AudioManagerOnPullKit kit;
        std::vector<GameObject*> objects;
        std::vector<AudioClip*> clips;
    };
}

// The WAV is first held against calculated values, then serves as the yardstick for the lossy
// encodings, so a fault common to every format cannot pass unnoticed.
TEST_F(AudioClipCodecTest, WavOggAndMp3ResourcesPlayTheSameTone)
{
    const Heard wav = Play(SineWav(kFrames), 0, SampleClip::kDecompressOnLoad);
    // 440 Hz over 0.2 s: 88 periods, two crossings each.
    EXPECT_NEAR(wav.crossings, 176, 2);
    // A centred source sends cos(45°) of its level to each side, and a sine's RMS is its peak
    // divided by the square root of 2: 0.8 * 0.707 * 0.707 = 0.4.
    EXPECT_NEAR(wav.rms, 0.8 * std::cos(M_PI / 4.0) / std::sqrt(2.0), 0.01);
    const std::vector<float> tone = ToneSamples();
    struct Encoded
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int compression;
    };
    std::vector<Encoded> encodings;
#if defined(KORVI_AUDIO_TEST_VORBIS)
    encodings.push_back({"Ogg Vorbis", EncodeVorbis(tone), 1});
#endif
#if defined(KORVI_AUDIO_TEST_MP3)
    encodings.push_back({"MP3", EncodeMp3(tone), 2});
#endif
    // Comes after the WAV checks, so those have run even where no encoder was built in.
    if (encodings.empty())
        GTEST_SKIP() << "no encoder on this machine";
    for (const Encoded& e : encodings)
        for (int loadType : {SampleClip::kDecompressOnLoad, SampleClip::kCompressedInMemory})
        {
            // Each encoding is heard both decoded at load and kept compressed, which take
            // different open modes.
            const Heard heard = Play(e.bytes, e.compression, loadType);
            EXPECT_NEAR(heard.crossings, wav.crossings, 3) << e.what << ", load type " << loadType;
            // Lossy coding shifts the level a little; 10 percent of about 0.4 allows 0.04 either
            // way.
            EXPECT_NEAR(heard.rms, wav.rms, wav.rms * 0.1) << e.what << ", load type " << loadType;
        }
}
