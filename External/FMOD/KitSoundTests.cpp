// Sounds and decoders against fixtures made here: WAV in every format, raw,
// Ogg Vorbis from vorbisenc, MP3 from LAME, a hand-built MOD, our sub-sound bank; streams and
// compressed samples against samples; damaged and truncated inputs.
#include "External/FMOD/KitTestSupport.h"
#include "Testing/FuzzSeedWriter.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <random>
#include <map>
#include <mutex>
#include <thread>
#include <string>

#if defined(KORVI_KIT_TEST_VORBIS)
#include <vorbis/vorbisenc.h>
#endif
#if defined(KORVI_KIT_TEST_MP3)
#include <lame/lame.h>
#endif
#include "Testing/AudioTestEncoders.h"
#include "Testing/WaitUntil.h"

using namespace KitTest;

namespace
{
    // One row drives both sides of a check: MakeWav builds the file from it, and the decode test
    // compares the result within its tolerance. Tests that only need a valid file pass an empty
    // label and a tolerance of 0, since MakeWav reads neither.
    struct WavSpec
    {
        const char* what;
        int tag; // 1 PCM, 3 float
        int bits;
        int channels;
        // Selects the longer 40-byte fmt chunk, where the format field holds 0xFFFE and the real
        // tag moves into the sub-format, so a reader must look there to tell PCM from float.
        bool extensible;
        // Base error for one sample; the decode test multiplies it by twice the channel count. PCM
        // cannot come back exactly: 16-bit samples are written at a scale of 32767 and read at
        // 32768, which puts a value of 0.9 about 0.000027 low before rounding adds its half step.
        double tolerance;
    };

    // A WAV file of `frames` frames of a sine per channel (channel c at amplitude 0.9 / (c + 1)).
    std::vector<uint8_t> MakeWav(const WavSpec& s, size_t frames, std::vector<float>* expected = nullptr)
    {
        // The samples are built first because the RIFF and data headers both carry sizes that
        // depend on them.
        std::vector<uint8_t> data;
        for (size_t f = 0; f < frames; f++)
            for (int c = 0; c < s.channels; c++)
            {
                // A cycle is 50 frames long and all channels are in phase, so they differ only in
                // level: 0.9, 0.45, 0.3 and so on. The peak stays below 1, so no integer
                // conversion below can overflow its range.
                const double v = 0.9 / (c + 1) * std::sin(2.0 * kPi * static_cast<double>(f) / 50.0);
                // The values are appended, interleaved frame by frame, as they were before
                // rounding to the file's format. The caller must pass an empty vector if its index
                // f * channels + c is to work.
                if (expected != nullptr)
                    expected->push_back(static_cast<float>(v));
                // The tag is tested before the bit count, so a float spec must give 32 bits to
                // agree with the four bytes written here. With tag 1, a bit count other than 8 or
                // 16 writes three bytes per sample, which matches the header only for 24.
                if (s.tag == 3)
                {
                    // The bit pattern is copied into an integer with memcpy, because Put takes
                    // integers; a cast would convert the value and lose the fraction.
                    float x = static_cast<float>(v);
                    uint32_t u;
                    memcpy(&u, &x, 4);
                    Put(data, u, 4);
                }
                else if (s.bits == 8)
                    data.push_back(static_cast<uint8_t>(static_cast<int>(std::lround(v * 127.0)) + 128));
                else if (s.bits == 16)
                    Put(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))), 2);
                else
                    Put(data, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607.0))) & 0xFFFFFF, 3);
            }
        std::vector<uint8_t> b;
        const int bytes = s.bits / 8;
        // The 40 bytes are the plain 16, a 2-byte extension size and the 22 bytes of extension
        // that this size announces further down.
        const uint32_t fmtSize = s.extensible ? 40 : 16;
        PutTag(b, "RIFF");
        // The RIFF size counts everything after its own 8 bytes: the WAVE tag, the fmt chunk with
        // its header, and the data chunk with its header. For 100 stereo 16-bit frames that is 4 +
        // 24 + 8 + 400 = 436, in a file of 444 bytes.
        Put(b, 4 + 8 + fmtSize + 8 + data.size(), 4);
        PutTag(b, "WAVE");
        PutTag(b, "fmt ");
        Put(b, fmtSize, 4);
        Put(b, s.extensible ? 0xFFFE : static_cast<uint64_t>(s.tag), 2);
        // In the plain layout the channel count lands at byte 22, the bit count at byte 34 and the
        // data chunk at byte 36. The test of damaged files patches and cuts at these offsets, so a
        // change in the order of fields must be carried over there.
        Put(b, static_cast<uint64_t>(s.channels), 2);
        Put(b, 48000, 4);
        Put(b, static_cast<uint64_t>(48000 * s.channels * bytes), 4);
        Put(b, static_cast<uint64_t>(s.channels * bytes), 2);
        Put(b, static_cast<uint64_t>(s.bits), 2);
        if (s.extensible)
        {
            Put(b, 22, 2);
            Put(b, static_cast<uint64_t>(s.bits), 2);
            Put(b, 0, 4);
            Put(b, static_cast<uint64_t>(s.tag), 2); // the sub-format GUID starts with the tag
            static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            b.insert(b.end(), kTail, kTail + 14);
        }
        PutTag(b, "data");
        Put(b, data.size(), 4);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }

    // Opens a sound from bytes in memory; the caller adds the mode that makes it a sample, a
    // compressed sample or a stream. The output is cleared before the call, so after a refusal a
    // test can rely on a null pointer instead of whatever the variable held before.
    FMOD_RESULT FromMemory(FMOD::System* system, const std::vector<uint8_t>& bytes, FMOD_MODE mode, FMOD::Sound** sound,
                           FMOD_SOUND_TYPE suggested = FMOD_SOUND_TYPE_UNKNOWN)
    {
        FMOD_CREATESOUNDEXINFO info = SoundInfo(bytes.size());
        // Passed on as a hint of the container type. The bank tests set it to FMOD_SOUND_TYPE_FSB;
        // for the other callers it stays unknown and the type must be found from the bytes.
        info.suggestedsoundtype = suggested;
        *sound = nullptr;
        return system->createSound(reinterpret_cast<const char*>(bytes.data()), FMOD_OPENMEMORY | mode, &info, sound);
    }

    // Plays the sound alone at pan -1 (left gets the mono sum at gain 1 for
    // mono, the left channel at gain sqrt(2) * cos(0) for stereo) and returns
    // the left output of `blocks` blocks; at the sound's own rate unless a
    // frequency is given.
    std::vector<float> RenderLeft(PullSystem& pull, FMOD::Sound* sound, unsigned int blocks, float frequency = 0.0f)
    {
        // The channel starts paused so that frequency and pan are in force from the first mixed
        // frame. Started at once, the first frames could be mixed with the default pan and fail
        // the exact comparisons.
        FMOD::Channel* channel = Play(pull.system, sound, true);
        if (frequency > 0.0f)
            channel->setFrequency(frequency);
        channel->setPan(-1.0f);
        channel->setPaused(false);
        const std::vector<float> out = pull.Render(blocks);
        std::vector<float> left;
        // The output is interleaved stereo, so the even indices are the left speaker; the result
        // holds one value per output frame.
        for (size_t i = 0; i < out.size(); i += 2)
            left.push_back(out[i]);
        // Stopping the channel and running an update leaves nothing playing, so the caller can
        // render the next sound on the same system or release this one.
        channel->stop();
        pull.system->update();
        return left;
    }

    // Channel c has a period of period * (c + 1) frames, so a decoder that swaps or mixes up
    // channels gives a different wave, not just a different level. With a period of 96 the left
    // channel repeats every 96 frames and the right every 192.
    std::vector<float> Tone(size_t frames, int channels, double period)
    {
        std::vector<float> s;
        for (size_t f = 0; f < frames; f++)
            for (int c = 0; c < channels; c++)
                s.push_back(static_cast<float>(0.5 * std::sin(2.0 * kPi * static_cast<double>(f) / (period * (c + 1)))));
        return s;
    }

    // The best match of `decoded` to `source` (channel 0) within a small lag,
    // since lossy codecs may shift by their priming; returns the worst error.
    double WorstErrorAtBestLag(const std::vector<float>& decoded, const std::vector<float>& source, int channels, size_t span, int* lag,
                               int maxLag = 2400)
    {
        // Starts above any possible error, so lag 0 is always taken as the first candidate. Later
        // lags replace it only when strictly better, which keeps the smallest lag on a tie. With
        // maxLag 0 only an exact alignment is tried.
        double best = 1e9;
        for (int l = 0; l <= maxLag; l++)
        {
            double worst = 0.0;
            // The decoded samples are one channel while the source is interleaved, hence the
            // different indices. The comparison also ends where decoded does, so large lags are
            // judged on fewer frames: with 41472 decoded frames, a span of 40000 and a lag of
            // 2400, only 39072 are compared.
            for (size_t f = 0; f < span && f + l < decoded.size(); f++)
                worst = std::max(worst, std::fabs(static_cast<double>(decoded[f + l]) - source[f * channels]));
            if (worst < best)
            {
                best = worst;
                *lag = l;
            }
        }
        return best;
    }
}

// Checks each format in two ways, through the stored bytes that lock exposes and through what the
// mixer plays, so a fault in storage can be told from one in conversion or mixing.
TEST(FMODWav, EveryFormatDecodesToItsSamples)
{
    const WavSpec specs[] = {
        {"PCM 8 mono", 1, 8, 1, false, 1.0 / 100},       {"PCM 16 stereo", 1, 16, 2, false, 1.0 / 20000},
        {"PCM 24 mono", 1, 24, 1, false, 1.0 / 2000000}, {"float stereo", 3, 32, 2, false, 1e-6},
        {"PCM 16 six channels", 1, 16, 6, false, 1.0 / 20000}, {"extensible PCM 16", 1, 16, 2, true, 1.0 / 20000},
        {"extensible float 8 channels", 3, 32, 8, true, 1e-6},
    };
    for (const WavSpec& s : specs)
    {
        // Two blocks of 500 frames are exactly the 1000 frames of the file, so the render at the
        // end holds the whole sound and no tail of silence.
        PullSystem pull(500);
        std::vector<float> expected;
        const std::vector<uint8_t> wav = MakeWav(s, 1000, &expected);
        FMOD::Sound* sound = nullptr;
        ASSERT_EQ(FromMemory(pull.system, wav, FMOD_CREATESAMPLE, &sound), FMOD_OK) << s.what;
        FMOD_SOUND_TYPE type = 0;
        FMOD_SOUND_FORMAT format = 0;
        int channels = 0, bits = 0;
        sound->getFormat(&type, &format, &channels, &bits);
        EXPECT_EQ(type, FMOD_SOUND_TYPE_WAV);
        EXPECT_EQ(channels, s.channels) << s.what;
        EXPECT_EQ(bits, s.bits) << s.what;
        unsigned int length = 0;
        sound->getLength(&length, FMOD_TIMEUNIT_PCM);
        EXPECT_EQ(length, 1000u) << s.what;
        // A sample keeps its file's bytes: lock gives the data chunk, with
        // 8-bit samples signed as the kit's format has them (the file stores
        // them offset by 128).
        void *p1 = nullptr, *p2 = nullptr;
        unsigned int l1 = 0, l2 = 0;
        // The size of the whole data chunk: 3000 bytes for 24-bit mono and 32000 for eight float
        // channels. Locking exactly this much from byte 0 must not wrap, so the second part has to
        // be null.
        const unsigned int dataBytes = static_cast<unsigned int>(1000 * s.channels * s.bits / 8);
        ASSERT_EQ(sound->lock(0, dataBytes, &p1, &p2, &l1, &l2), FMOD_OK) << s.what;
        EXPECT_EQ(l1, dataBytes);
        EXPECT_EQ(p2, nullptr);
        // The data chunk is the last thing MakeWav writes, so the final dataBytes of the file are
        // the samples, whichever fmt size was used.
        std::vector<uint8_t> stored(wav.end() - dataBytes, wav.end());
        // Flipping the top bit turns offset samples into signed ones: the file's 0x80 for silence
        // becomes 0x00, and 0xFF becomes 0x7F, which is 127.
        if (s.bits == 8)
            for (uint8_t& b : stored)
                b ^= 0x80;
        EXPECT_EQ(memcmp(p1, stored.data(), dataBytes), 0) << s.what;
        sound->unlock(p1, p2, l1, l2);
        // And it plays as the samples: the left speaker at pan -1.
        const std::vector<float> left = RenderLeft(pull, sound, 2);
        // Mono keeps its level, stereo gets the pan law's square root of 2, and wider layouts are
        // scaled down by 2 / channels as well. For six channels that is 1.414 * 2 / 6 = 0.471.
        const double gain = s.channels == 1 ? 1.0 : std::sqrt(2.0) * (s.channels > 2 ? 2.0 / s.channels : 1.0);
        for (size_t f = 0; f < 1000; f++)
        {
            double want = 0.0;
            // The even channels are the ones folded into the left speaker. For six channels the
            // peaks 0.9, 0.3 and 0.18 add up to 1.38, and the gain of 0.471 brings that to about
            // 0.65.
            for (int c = 0; c < s.channels; c += 2)
                want += expected[f * s.channels + c];
            // Errors of the summed channels add up, so the tolerance grows with their number: six
            // 16-bit channels may be off by 12 / 20000 = 0.0006.
            ASSERT_NEAR(left[f], want * gain, s.tolerance * s.channels * 2) << s.what << " frame " << f;
        }
        sound->release();
    }
}

// The sound is 100 mono 16-bit frames, 200 bytes in all, and the lock offsets and lengths below
// are bytes, not frames.
TEST(FMODWav, ATwoPartLockWrapsToTheStart)
{
    PullSystem pull(256);
    const std::vector<uint8_t> wav = MakeWav({"", 1, 16, 1, false, 0}, 100);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(FromMemory(pull.system, wav, FMOD_CREATESAMPLE, &sound), FMOD_OK);
    void *p1 = nullptr, *p2 = nullptr;
    unsigned int l1 = 0, l2 = 0;
    // Bytes 150 to 199 make the first part, and the 50 still owed are taken from the start of the
    // sound as the second part.
    ASSERT_EQ(sound->lock(150, 100, &p1, &p2, &l1, &l2), FMOD_OK);
    EXPECT_EQ(l1, 50u);
    EXPECT_EQ(l2, 50u);
    EXPECT_NE(p2, nullptr);
    // The second part begins at byte 0 of the sound, so this overwrites its very first frame; the
    // later lock at offset 0 looks for it there.
    static_cast<int16_t*>(p2)[0] = 1234;
    sound->unlock(p1, p2, l1, l2);
    // An empty range is refused, and so is an offset equal to the size: byte 200 is one past the
    // last, and it does not wrap around to 0.
    EXPECT_EQ(sound->lock(0, 0, &p1, &p2, &l1, &l2), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(sound->lock(200, 10, &p1, &p2, &l1, &l2), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(sound->lock(0, 2, &p1, &p2, &l1, &l2), FMOD_OK);
    EXPECT_EQ(static_cast<int16_t*>(p1)[0], 1234) << "the write landed in the sound";
    sound->unlock(p1, p2, l1, l2);
    sound->release();
}

// The decoded sample is the reference, and each other way of opening the same bytes must give
// bit-identical output through the same mixer path.
TEST(FMODSounds, StreamsAndCompressedSamplesGiveTheSamplesOfTheDecodedSample)
{
    PullSystem pull(1024);
    const std::vector<uint8_t> wav = MakeWav({"", 1, 16, 2, false, 0}, 10000);
    FMOD::Sound* sample = nullptr;
    ASSERT_EQ(FromMemory(pull.system, wav, FMOD_CREATESAMPLE, &sample), FMOD_OK);
    // Twelve blocks of 1024 are 12288 frames for a sound of 10000, so the end of the sound and the
    // silence after it are part of the comparison too.
    const std::vector<float> reference = RenderLeft(pull, sample, 12);
    // The third mode reads the caller's memory in place, so wav has to stay alive and unchanged
    // until that sound is released at the end of its pass.
    for (FMOD_MODE mode : std::initializer_list<FMOD_MODE>{FMOD_CREATESTREAM, FMOD_CREATECOMPRESSEDSAMPLE, FMOD_CREATESTREAM | FMOD_OPENMEMORY_POINT})
    {
        FMOD::Sound* other = nullptr;
        ASSERT_EQ(FromMemory(pull.system, wav, mode, &other), FMOD_OK) << mode;
        EXPECT_EQ(RenderLeft(pull, other, 12), reference) << mode;
        other->release();
    }
    sample->release();
}

TEST(FMODSounds, RawDataPlaysInTheGivenFormat)
{
    PullSystem pull(256);
    // A ramp from -15000 to 14900 in steps of 100. No two samples are equal, so a lost, repeated
    // or byte-swapped sample shows at its own index.
    std::vector<uint8_t> raw;
    for (int i = 0; i < 300; i++)
        Put(raw, static_cast<uint16_t>(static_cast<int16_t>(i * 100 - 15000)), 2);
    // Raw data has no header, so channel count, rate and format can come only from here. The 22050
    // Hz given is read back below as the default frequency.
    FMOD_CREATESOUNDEXINFO info = SoundInfo(raw.size(), 1, 22050, FMOD_SOUND_FORMAT_PCM16);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(pull.system->createSound(reinterpret_cast<const char*>(raw.data()), FMOD_OPENMEMORY | FMOD_OPENRAW, &info, &sound), FMOD_OK);
    float frequency = 0;
    sound->getDefaults(&frequency, nullptr, nullptr, nullptr);
    EXPECT_EQ(frequency, 22050.0f);
    const std::vector<float> left = RenderLeft(pull, sound, 2, 48000.0f); // one source frame per output frame
    // 16-bit samples are scaled by 32768: index 0 gives -15000 / 32768 = -0.458 and index 150
    // gives exactly 0.
    for (int i = 0; i < 300; i++)
        ASSERT_FLOAT_EQ(left[static_cast<size_t>(i)], (i * 100 - 15000) / 32768.0f) << i;
    sound->release();
    // With the format taken away nothing says how to read the bytes, so the same open must be
    // refused instead of assuming one.
    info.format = FMOD_SOUND_FORMAT_NONE;
    EXPECT_EQ(pull.system->createSound(reinterpret_cast<const char*>(raw.data()), FMOD_OPENMEMORY | FMOD_OPENRAW, &info, &sound), FMOD_ERR_FORMAT);
}

// A bank is the tag, a 4-byte count, one 8-byte entry of offset and size for each sub-sound, and
// then the files themselves. Each sub-sound is a complete WAV, so the formats in one bank may
// differ.
TEST(FMODSounds, OurBankHoldsSubSoundsOfAnyFormat)
{
    PullSystem pull(256);
    const std::vector<uint8_t> subs[3] = {MakeWav({"", 1, 16, 1, false, 0}, 100), MakeWav({"", 3, 32, 2, false, 0}, 200),
                                          MakeWav({"", 1, 8, 1, false, 0}, 300)};
    std::vector<uint8_t> bank;
    PutTag(bank, "KVBK");
    Put(bank, 3, 4);
    // Offsets count from the start of the bank, and the first file follows the table at 8 + 24 =
    // 32. It is 244 bytes long, so the second entry points to 276, and the second's 1644 bytes put
    // the third at 1920.
    uint64_t offset = 8 + 3 * 8;
    for (const auto& s : subs)
    {
        Put(bank, offset, 4);
        Put(bank, s.size(), 4);
        offset += s.size();
    }
    for (const auto& s : subs)
        bank.insert(bank.end(), s.begin(), s.end());
    for (FMOD_MODE mode : std::initializer_list<FMOD_MODE>{FMOD_CREATESAMPLE, FMOD_CREATESTREAM})
    {
        FMOD::Sound* sound = nullptr;
        ASSERT_EQ(FromMemory(pull.system, bank, mode, &sound, FMOD_SOUND_TYPE_FSB), FMOD_OK);
        int count = 0;
        sound->getNumSubSounds(&count);
        ASSERT_EQ(count, 3);
        // Three different lengths, so a sub-sound fetched under the wrong index cannot pass.
        const unsigned int lengths[3] = {100, 200, 300};
        for (int i = 0; i < 3; i++)
        {
            FMOD::Sound* sub = nullptr;
            ASSERT_EQ(sound->getSubSound(i, &sub), FMOD_OK);
            unsigned int length = 0;
            sub->getLength(&length, FMOD_TIMEUNIT_PCM);
            EXPECT_EQ(length, lengths[i]);
            FMOD::Channel* channel = nullptr;
            // Each sub-sound is started while the earlier ones are still playing, so with the
            // stream mode several entries of one bank are read side by side.
            EXPECT_EQ(pull.system->playSound(FMOD_CHANNEL_FREE, sub, false, &channel), FMOD_OK);
        }
        FMOD::Sound* none = nullptr;
        // The index equal to the count is the first one out of range.
        EXPECT_EQ(sound->getSubSound(3, &none), FMOD_ERR_INVALID_PARAM);
        pull.Render(2);
        // Only the bank is released. The sub-sounds fetched from it are not released here, and
        // their channels have not been stopped.
        sound->release();
    }
}

namespace
{
    // A bank of count entries that all name the one sound stored after the table.
    std::vector<uint8_t> BankNamingOneSound(const std::vector<uint8_t>& sound, size_t count)
    {
        std::vector<uint8_t> bank;
        PutTag(bank, "KVBK");
        Put(bank, count, 4);
        for (size_t i = 0; i < count; i++)
        {
            // The same offset and size go into each entry, pointing just past the table. For 16000
            // entries that is 8 + 128000 = 128008, and with a 2044-byte WAV behind it the whole
            // bank is 130052 bytes.
            Put(bank, 8 + count * 8, 4);
            Put(bank, sound.size(), 4);
        }
        bank.insert(bank.end(), sound.begin(), sound.end());
        return bank;
    }
}

// Entries may share bytes, so a bank decoded at creation counts what all its
// sub-sounds decode to against one budget that grows with the bank's size:
// 16,000 entries naming one 2,000-byte sound (a 130 KB bank) would decode to
// 32 MB. Streams decode as they play and keep every entry.
TEST(FMODSounds, ABanksSubSoundsShareOneDecodeBudget)
{
    PullSystem pull(256);
    const std::vector<uint8_t> wav = MakeWav({"", 1, 16, 1, false, 0}, 1000);
    struct Case
    {
        size_t entries;
        FMOD_MODE mode;
        FMOD_RESULT expected;
    };
    // Forty entries decode to 80000 bytes and fit the budget. 16000 entries are refused as a
    // sample but accepted as a stream, which shows that the limit is on decoded bytes and not on
    // the number of entries.
    const Case cases[] = {{40, FMOD_CREATESAMPLE, FMOD_OK}, {16000, FMOD_CREATESAMPLE, FMOD_ERR_FORMAT}, {16000, FMOD_CREATESTREAM, FMOD_OK}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, mode " << c.mode);
        FMOD::Sound* sound = nullptr;
        // The bank is a temporary that is gone after this statement, so the sub-sounds are fetched
        // and measured below when the caller's bytes no longer exist.
        ASSERT_EQ(FromMemory(pull.system, BankNamingOneSound(wav, c.entries), c.mode, &sound, FMOD_SOUND_TYPE_FSB), c.expected);
        if (sound == nullptr)
            continue;
        int count = 0;
        sound->getNumSubSounds(&count);
        EXPECT_EQ(count, int(c.entries));
        FMOD::Sound* last = nullptr;
        // The last entry is taken because it shows that the table was read to its end.
        ASSERT_EQ(sound->getSubSound(count - 1, &last), FMOD_OK);
        unsigned int length = 0;
        last->getLength(&length, FMOD_TIMEUNIT_PCM);
        EXPECT_EQ(length, 1000u);
        sound->release();
    }
}

// Each case is opened both as a sample and as a stream, because a stream puts off decoding and
// could report success for data that it cannot play later. A refusal must also leave no sound
// behind.
TEST(FMODSounds, DamagedAndTruncatedDataGetsAClearResult)
{
    PullSystem pull(256);
    const std::vector<uint8_t> wav = MakeWav({"", 1, 16, 2, false, 0}, 100);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        FMOD_RESULT expected;
    };
    std::vector<Case> cases;
    cases.push_back({"unknown bytes", std::vector<uint8_t>(64, 0x5A), FMOD_ERR_FORMAT});
    // The fmt chunk's fields occupy bytes 20 to 35, so a cut at 30 leaves the tag and channel
    // count readable but not the bit count.
    cases.push_back({"a WAV cut inside its header", std::vector<uint8_t>(wav.begin(), wav.begin() + 30), FMOD_ERR_FORMAT});
    std::vector<uint8_t> nineChannels = wav;
    // Byte 22 is the low byte of the channel count. Nine is one more than the eight channels that
    // the format test decodes.
    nineChannels[22] = 9;
    cases.push_back({"nine channels", nineChannels, FMOD_ERR_FORMAT});
    std::vector<uint8_t> pcm32 = wav;
    // Byte 34 is the low byte of the bit count, while the tag still says integer PCM; 32 bits are
    // accepted with the float tag only.
    pcm32[34] = 32;
    cases.push_back({"32-bit integer PCM", pcm32, FMOD_ERR_FORMAT});
    // Byte 36 is where the data chunk would start, so the header before it is complete and the
    // file simply ends there.
    std::vector<uint8_t> noData(wav.begin(), wav.begin() + 36);
    cases.push_back({"no data chunk", noData, FMOD_ERR_FORMAT});
    std::vector<uint8_t> hugeBank;
    PutTag(hugeBank, "KVBK");
    // The count has to be checked against the bytes at hand before anything is allocated or read.
    // In 32 bits the end of the table, 8 + 0x7FFFFFFF * 8, would wrap to exactly 0 and look as if
    // it fitted.
    Put(hugeBank, 0x7FFFFFFF, 4);
    Put(hugeBank, 0, 8);
    cases.push_back({"a bank claiming two billion sub-sounds", hugeBank, FMOD_ERR_FORMAT});
    std::vector<uint8_t> outsideBank;
    PutTag(outsideBank, "KVBK");
    Put(outsideBank, 1, 4);
    // Offset 16 is the end of the table and also the end of these bytes, so the entry starts at
    // the limit and its 1000 bytes lie wholly outside.
    Put(outsideBank, 16, 4);
    Put(outsideBank, 1000, 4);
    cases.push_back({"a bank entry past the end", outsideBank, FMOD_ERR_FORMAT});
    // Exactly the 17 characters of the signature are copied, without a terminator, and 64 zero
    // bytes stand where the module's header would be. Recognising the signature must not be enough
    // to accept the file.
    cases.push_back({"a tracker signature with no module behind it", [] {
                         std::vector<uint8_t> m(17 + 64, 0);
                         memcpy(m.data(), "Extended Module: ", 17);
                         return m;
                     }(),
                     FMOD_ERR_FORMAT});
    cases.push_back({"an Ogg page header only", {'O', 'g', 'g', 'S', 0, 2, 0, 0}, FMOD_ERR_FORMAT});
    cases.push_back({"an MPEG sync and nothing else", {0xFF, 0xFB, 0x90, 0x64}, FMOD_ERR_FORMAT});
    for (const Case& c : cases)
        for (FMOD_MODE mode : std::initializer_list<FMOD_MODE>{FMOD_CREATESAMPLE, FMOD_CREATESTREAM})
        {
            FMOD::Sound* sound = nullptr;
            EXPECT_EQ(FromMemory(pull.system, c.bytes, mode, &sound), c.expected) << c.what;
            EXPECT_EQ(sound, nullptr);
        }
    // A data chunk cut short plays the frames that are there.
    std::vector<uint8_t> cut(wav.begin(), wav.end() - 200);
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(FromMemory(pull.system, cut, FMOD_CREATESAMPLE, &sound), FMOD_OK);
    unsigned int length = 0;
    sound->getLength(&length, FMOD_TIMEUNIT_PCM);
    // The header still claims 400 bytes of data, but 200 are left, and at 4 bytes a frame that
    // makes 50 frames. The length follows the bytes that exist.
    EXPECT_EQ(length, 50u);
    sound->release();
    // No bytes at all.
    EXPECT_EQ(FromMemory(pull.system, {}, FMOD_CREATESAMPLE, &sound), FMOD_ERR_INVALID_PARAM);
}

namespace
{
    // A file system over one in-memory file whose reported size can lie.
    struct FakeFile
    {
        // The callbacks are plain function pointers, so the file and its counters are static and
        // shared by all opens; only the read position belongs to a handle. A test must set them
        // before it creates a sound.
        static std::vector<uint8_t> s_Bytes;
        // What Open reports as the size. Read goes by the real bytes instead, so a claim that is
        // too large only shows up as a short read.
        static unsigned int s_ClaimedSize;
        // Only successful opens are counted, so the two numbers must agree after a failed load as
        // well.
        static int s_Opens, s_Closes;
        static FMOD_RESULT Open(const char* name, int, unsigned int* size, void** handle, void**)
        {
            if (std::string(name) != "clip.bin")
                return FMOD_ERR_FILE_NOTFOUND;
            s_Opens++;
            *size = s_ClaimedSize;
            *handle = new size_t(0);
            return FMOD_OK;
        }
        // Frees the position that Open allocated, so each handle may be closed once only.
        static FMOD_RESULT Close(void* handle, void*)
        {
            s_Closes++;
            delete static_cast<size_t*>(handle);
            return FMOD_OK;
        }
        static FMOD_RESULT Read(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
        {
            size_t& at = *static_cast<size_t*>(handle);
            // Seek accepts any position, so the subtraction is guarded here: a position at or past
            // the end gives 0 bytes instead of wrapping to a huge count.
            const size_t n = std::min<size_t>(size, at < s_Bytes.size() ? s_Bytes.size() - at : 0);
            memcpy(buffer, s_Bytes.data() + at, n);
            at += n;
            *read = static_cast<unsigned int>(n);
            // A short read still delivers its bytes and their count together with the end-of-file
            // result, so the caller must look at both.
            return n < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
        }
        static FMOD_RESULT Seek(void* handle, unsigned int position, void*)
        {
            *static_cast<size_t*>(handle) = position;
            return FMOD_OK;
        }
    };
    std::vector<uint8_t> FakeFile::s_Bytes;
    unsigned int FakeFile::s_ClaimedSize = 0;
    int FakeFile::s_Opens = 0, FakeFile::s_Closes = 0;
}

TEST(FMODSounds, NamedFilesAreReadThroughTheFileCallbacksAtTheirOffset)
{
    PullSystem pull(256);
    ASSERT_EQ(pull.system->setFileSystem(&FakeFile::Open, &FakeFile::Close, &FakeFile::Read, &FakeFile::Seek, nullptr, nullptr, -1), FMOD_OK);
    const std::vector<uint8_t> wav = MakeWav({"", 1, 16, 1, false, 0}, 120);
    // The 77 bytes of filler are not a sound, so a load that ignored the offset would fail instead
    // of passing by luck.
    FakeFile::s_Bytes.assign(77, 0xEE); // what precedes the clip in its archive
    FakeFile::s_Bytes.insert(FakeFile::s_Bytes.end(), wav.begin(), wav.end());
    FakeFile::s_Opens = FakeFile::s_Closes = 0;
    struct Case
    {
        const char* what;
        unsigned int claimedSize, offset, length;
        const char* name;
        FMOD_RESULT expected;
    };
    const unsigned int size = static_cast<unsigned int>(FakeFile::s_Bytes.size());
    // The clip is 284 bytes and the file 361. The second case asks for bytes 77 to 370 and can be
    // refused from the reported size. The third claims 861 bytes, which covers the region, so only
    // the short read can reveal the lie. The fourth reads filler and fails on its format.
    const Case cases[] = {
        {"the clip at its offset", size, 77, static_cast<unsigned int>(wav.size()), "clip.bin", FMOD_OK},
        {"the region past the file", size, 77, static_cast<unsigned int>(wav.size()) + 10, "clip.bin", FMOD_ERR_FILE_EOF},
        {"a file shorter than it says", size + 500, 77, static_cast<unsigned int>(wav.size()) + 500, "clip.bin", FMOD_ERR_FILE_EOF},
        {"the archive's header bytes", size, 0, 64, "clip.bin", FMOD_ERR_FORMAT},
        {"a missing file", size, 0, 0, "other.bin", FMOD_ERR_FILE_NOTFOUND},
    };
    for (const Case& c : cases)
    {
        FakeFile::s_ClaimedSize = c.claimedSize;
        FMOD_CREATESOUNDEXINFO info = SoundInfo(c.length);
        info.fileoffset = c.offset;
        FMOD::Sound* sound = nullptr;
        EXPECT_EQ(pull.system->createSound(c.name, FMOD_CREATESAMPLE, &info, &sound), c.expected) << c.what;
        if (sound != nullptr)
            sound->release();
    }
    // This covers the refused loads too: each failure after a successful open must close its
    // handle, and the missing file counts on neither side.
    EXPECT_EQ(FakeFile::s_Opens, FakeFile::s_Closes) << "every opened file is closed";
}

// With FMOD_OPENUSER the samples come from the callback alone, so the name argument may be any
// pointer and must not be treated as a string.
TEST(FMODSounds, AUserSoundNeverReadsItsNameAndAReaderThatWritesNothingGivesSilence)
{
    PullSystem pull(256);
    // An opaque handle (a download, say) where a name would be: one byte, no terminator.
    char* handle = static_cast<char*>(malloc(1));
    // The block is a single byte with no zero after it, so reading it as a string would run past
    // the allocation, which a memory checker reports.
    handle[0] = 'w';
    // Static because the callback is a lambda without captures, as a plain function pointer
    // requires, and atomic because a stream may call it from another thread.
    static std::atomic<int> s_Reads;
    s_Reads = 0;
    for (FMOD_MODE mode : std::initializer_list<FMOD_MODE>{FMOD_CREATESTREAM, FMOD_CREATESAMPLE})
    {
        FMOD_CREATESOUNDEXINFO info = SoundInfo(48000 * 4, 1, 48000, FMOD_SOUND_FORMAT_PCMFLOAT);
        // Reports success without touching the buffer. The buffer therefore has to be cleared
        // before it is handed over, or whatever the memory held before would be played.
        info.pcmreadcallback = [](FMOD_SOUND*, void*, unsigned int) -> FMOD_RESULT {
            s_Reads++;
            return FMOD_OK;
        };
        FMOD::Sound* sound = nullptr;
        ASSERT_EQ(pull.system->createSound(handle, FMOD_OPENUSER | mode, &info, &sound), FMOD_OK);
        FMOD::Channel* channel = Play(pull.system, sound);
        const std::vector<float> out = pull.Render(2);
        for (float v : out)
            ASSERT_EQ(v, 0.0f);
        // Shows that the silence came from a reader that did run and not from one that was never
        // called.
        EXPECT_GT(s_Reads, 0);
        channel->stop();
        sound->release();
    }
    // Freed after both sounds are released, since each was given this pointer as its name.
    free(handle);
}

namespace
{
    // A user stream whose frame k holds k / 100000 (mono float), read and
    // positioned through its PCM callbacks; records who calls them.
    struct RampStream
    {
        // s_Position is the next frame to hand out and moves with seeks. s_FramesRead is the
        // running total of frames produced; it never goes back, so frames decoded and then dropped
        // still count.
        static std::atomic<uint64_t> s_Position, s_FramesRead;
        static std::atomic<int> s_OtherThreads;
        static std::thread::id s_Reader;
        static std::mutex s_ReaderLock;
        // The first caller becomes the reader, and each later call from another thread raises
        // s_OtherThreads. A default-constructed id stands for nobody yet, and the lock keeps two
        // first callers from both claiming the place.
        static void Note()
        {
            std::lock_guard<std::mutex> l(s_ReaderLock);
            if (s_Reader == std::thread::id())
                s_Reader = std::this_thread::get_id();
            else if (s_Reader != std::this_thread::get_id())
                s_OtherThreads++;
        }
        // Four bytes are one mono float frame. The values depend only on the position, so the
        // mixer's output shows which frame of the stream is being heard.
        static FMOD_RESULT Read(FMOD_SOUND*, void* data, unsigned int bytes)
        {
            Note();
            float* out = static_cast<float*>(data);
            const uint64_t at = s_Position;
            for (unsigned int i = 0; i < bytes / 4; i++)
                out[i] = static_cast<float>(at + i) / 100000.0f;
            s_Position = at + bytes / 4;
            s_FramesRead += bytes / 4;
            return FMOD_OK;
        }
        // The position is taken as PCM frames whatever unit is passed, so this stream must be
        // positioned in frames only.
        static FMOD_RESULT SetPosition(FMOD_SOUND*, int, unsigned int position, FMOD_TIMEUNIT)
        {
            Note();
            s_Position = position;
            return FMOD_OK;
        }
        // Construction only resets the static state, so it must come before the sound is created,
        // and two ramps cannot be used at the same time.
        RampStream()
        {
            s_Position = 0;
            s_FramesRead = 0;
            s_OtherThreads = 0;
            s_Reader = std::thread::id();
        }
    };
    std::atomic<uint64_t> RampStream::s_Position, RampStream::s_FramesRead;
    std::atomic<int> RampStream::s_OtherThreads;
    std::thread::id RampStream::s_Reader;
    std::mutex RampStream::s_ReaderLock;
}

TEST(FMODSounds, AStreamDecodesAheadOnOneStreamThreadIntoARingOfTheStreamBufferSize)
{
    PullSystem pull(1024);
    const unsigned int ringBytes = 64000; // what the engine asks for
    // Set before the stream is created, because the size applies to streams opened afterwards. At
    // 4 bytes a frame, 64000 bytes make a ring of 16000 frames.
    ASSERT_EQ(pull.system->setStreamBufferSize(ringBytes, FMOD_TIMEUNIT_PCMBYTES), FMOD_OK);
    RampStream ramp;
    // 400000 frames are far more than the ring and the rendered blocks together, so the end of the
    // stream plays no part in how far the reader gets.
    FMOD_CREATESOUNDEXINFO info = SoundInfo(400000 * 4, 1, 48000, FMOD_SOUND_FORMAT_PCMFLOAT);
    info.pcmreadcallback = &RampStream::Read;
    info.pcmsetposcallback = &RampStream::SetPosition;
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(pull.system->createSound("ramp", FMOD_OPENUSER | FMOD_CREATESTREAM, &info, &sound), FMOD_OK);
    FMOD::Channel* channel = Play(pull.system, sound, true);
    channel->setPan(-1.0f); // the left output is the sample itself
    channel->setPaused(false);
    std::vector<float> out = pull.Render(1);
    for (unsigned int f = 0; f < 1024; f++)
        ASSERT_FLOAT_EQ(out[f * 2], f / 100000.0f) << f;
    // The reader keeps going without the mixer, up to a full ring beyond the
    // mixer's window of at most 4096 frames, and no further.
    const uint64_t ringFrames = ringBytes / 4;
    // One block has been rendered and no more is taken while this waits, so reaching 16000 frames
    // shows the stream thread working ahead without the mixer.
    EXPECT_TRUE(WaitUntil([] { return RampStream::s_FramesRead >= 16000; }));
    // The limit is 1024 frames played + 4096 of window + 16000 of ring = 21120. A reader that did
    // not stop at a full ring would run past it.
    EXPECT_LE(RampStream::s_FramesRead.load(), 1024 + 4096 + ringFrames);
    // A new position drops what was decoded ahead of it.
    ASSERT_EQ(channel->setPosition(300000, FMOD_TIMEUNIT_PCM), FMOD_OK);
    out = pull.Render(2);
    // The first frame after the seek must be 300000 / 100000 = 3.0. A frame left over from the old
    // position, such as number 1024, would read 0.01024.
    for (unsigned int f = 0; f < 2048; f++)
        ASSERT_FLOAT_EQ(out[f * 2], (300000 + f) / 100000.0f) << f;
    channel->stop();
    sound->release();
    // s_Reader is read here without its lock; that is in order only because the sound has been
    // released and its reads are over.
    EXPECT_NE(RampStream::s_Reader, std::this_thread::get_id()) << "the test's thread is the mixer's here";
    EXPECT_EQ(RampStream::s_OtherThreads.load(), 0) << "every read and seek on the one stream thread";
}

namespace
{
    // The engine's memory callbacks as a ledger of live blocks and their types.
    struct MemoryLedger
    {
        // Guards the three tables below, since blocks may be made and freed on the mixer's, the
        // stream's or the caller's thread.
        static std::mutex s_Lock;
        static std::map<void*, FMOD_MEMORY_TYPE> s_Live;
        // Counts the allocations ever made of each type and is not lowered when a block is freed,
        // so it still tells what was used after the system is gone.
        static std::map<FMOD_MEMORY_TYPE, int> s_Made;
        static int s_FreedWithAnotherType;
        static void* Alloc(unsigned int size, FMOD_MEMORY_TYPE type, const char*)
        {
            // malloc(0) may return null, which would look like a failed allocation, so an empty
            // request gets one byte.
            void* p = malloc(size != 0 ? size : 1);
            std::lock_guard<std::mutex> l(s_Lock);
            s_Live[p] = type;
            s_Made[type]++;
            return p;
        }
        static void Free(void* p, FMOD_MEMORY_TYPE type, const char*)
        {
            {
                // The entry is erased before the block is freed. The other way round, another
                // thread could get the same address from malloc and record it, and this erase
                // would then remove the new block's entry.
                std::lock_guard<std::mutex> l(s_Lock);
                auto it = s_Live.find(p);
                if (it != s_Live.end())
                {
                    s_FreedWithAnotherType += it->second != type ? 1 : 0;
                    s_Live.erase(it);
                }
            }
            free(p); // blocks from before the ledger came from malloc too
        }
        // The tables are emptied before the callbacks are installed, so that nothing is recorded
        // and then wiped. The mask has all bits set, which sends every memory type through the
        // callbacks.
        MemoryLedger()
        {
            s_Live.clear();
            s_Made.clear();
            s_FreedWithAnotherType = 0;
            EXPECT_EQ(FMOD_Memory_Initialize(nullptr, 0, &Alloc, nullptr, &Free, 0xFFFFFFFFu), FMOD_OK);
        }
        // Passing no callbacks takes the ledger out of use again. The ledger must outlive the
        // system it watches, or blocks would be freed without being struck off.
        ~MemoryLedger() { FMOD_Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0); }
    };
    std::mutex MemoryLedger::s_Lock;
    std::map<void*, FMOD_MEMORY_TYPE> MemoryLedger::s_Live;
    std::map<FMOD_MEMORY_TYPE, int> MemoryLedger::s_Made;
    int MemoryLedger::s_FreedWithAnotherType;
}

TEST(FMODSounds, SampleDataStreamBuffersAndMixBuffersGoThroughTheMemoryCallbacksWithTheirTypes)
{
    // Made before the system, and the inner scope ends before the counts are checked, so what is
    // still listed as live afterwards was left behind by the system or its sounds.
    MemoryLedger ledger;
    {
        PullSystem pull(256);
        const std::vector<uint8_t> wav = MakeWav({"", 1, 16, 2, false, 0}, 2000);
        FMOD::Sound *sample = nullptr, *stream = nullptr;
        ASSERT_EQ(FromMemory(pull.system, wav, FMOD_CREATESAMPLE, &sample), FMOD_OK);
        ASSERT_EQ(FromMemory(pull.system, wav, FMOD_CREATESTREAM, &stream), FMOD_OK);
        Play(pull.system, sample);
        // Sample and stream play together, and the blocks rendered make the mixer and the stream
        // decoder use their own buffers; merely creating the sounds might not allocate each of the
        // types checked below.
        Play(pull.system, stream);
        pull.Render(4);
        sample->release();
        stream->release();
    }
    std::lock_guard<std::mutex> l(MemoryLedger::s_Lock);
    EXPECT_GT(MemoryLedger::s_Made[FMOD_MEMORY_SAMPLEDATA], 0);
    EXPECT_GT(MemoryLedger::s_Made[FMOD_MEMORY_STREAM_DECODE], 0);
    EXPECT_GT(MemoryLedger::s_Made[FMOD_MEMORY_DSP_OUTPUTBUFFER], 0);
    EXPECT_EQ(MemoryLedger::s_FreedWithAnotherType, 0);
    EXPECT_TRUE(MemoryLedger::s_Live.empty()) << MemoryLedger::s_Live.size() << " blocks left after the system's release";
}

TEST(FMODSounds, AStreamThatTurnsBadMidPlayEndsItsChannelWithSilence)
{
    PullSystem pull(1024);
    // The first tells the test how many frames the successful read produced, a number the library
    // chooses; the second lets the callback tell its first call from later ones.
    static std::atomic<unsigned int> s_GoodFrames, s_Calls;
    s_GoodFrames = 0;
    s_Calls = 0;
    FMOD_CREATESOUNDEXINFO info = SoundInfo(400000 * 4, 1, 48000, FMOD_SOUND_FORMAT_PCMFLOAT);
    // The first read gives good frames, every later one fails.
    info.pcmreadcallback = [](FMOD_SOUND*, void* data, unsigned int bytes) -> FMOD_RESULT {
        // The old value is tested, so the first call sees 0 and goes on, while each later one sees
        // at least 1 and fails.
        if (s_Calls++ > 0)
            return FMOD_ERR_FILE_BAD;
        std::fill(static_cast<float*>(data), static_cast<float*>(data) + bytes / 4, 0.5f);
        s_GoodFrames = bytes / 4;
        return FMOD_OK;
    };
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(pull.system->createSound("bad later", FMOD_OPENUSER | FMOD_CREATESTREAM, &info, &sound), FMOD_OK);
    static std::atomic<int> s_Ends;
    s_Ends = 0;
    FMOD::Channel* channel = Play(pull.system, sound, true);
    channel->setCallback([](FMOD_CHANNEL*, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*) -> FMOD_RESULT {
        if (type == FMOD_CHANNEL_CALLBACKTYPE_END)
            s_Ends++;
        return FMOD_OK;
    });
    channel->setPan(-1.0f);
    channel->setPaused(false);
    const std::vector<float> out = pull.Render(8);
    const unsigned int good = s_GoodFrames;
    // The good frames must end inside the 8192 rendered ones, otherwise the loop below would see
    // only sound or only silence and prove nothing about the change between them.
    ASSERT_GT(good, 0u);
    ASSERT_LT(good, 8u * 1024u);
    for (unsigned int f = 0; f < 8u * 1024u; f++)
        ASSERT_EQ(out[f * 2], f < good ? 0.5f : 0.0f) << "frame " << f << " of " << good << " good ones";
    // The update comes before the checks, since channel callbacks are delivered from it; exactly
    // one end must have been reported for the failed read.
    pull.system->update();
    bool playing = true;
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing);
    EXPECT_EQ(s_Ends.load(), 1);
    sound->release();
}

namespace
{
    // A file the test hands over in steps, through the caller's callbacks as
    // a download is: the open reports the whole size, a read gives what has
    // arrived and reports a short read as 22.
    struct ArrivingBytes
    {
        // Must be filled before a sound is created and left alone afterwards, because the stream
        // thread copies from it without a lock; only the atomics below may change during playback.
        std::vector<uint8_t> whole;
        // How many leading bytes of whole exist for the reader. The test only raises it, and never
        // above the size of whole, since Read takes it as its limit.
        std::atomic<size_t> arrived{0};
        std::atomic<size_t> furthestRead{0}; // the end of the furthest byte handed out
        std::atomic<int> opens{0}, closes{0};
        std::atomic<bool> broken{false}; // a short read reports the file broken (a download that ended short)
        // The position of a single open. It travels as the user data of the callbacks, while the
        // handle is the shared file itself.
        struct Cursor
        {
            ArrivingBytes* file;
            size_t at;
        };
        static FMOD_RESULT Open(const char* name, int, unsigned int* size, void** handle, void** userData)
        {
            // The name is really this object's address, which Create passes in place of a path, so
            // the object must outlive each sound made from it.
            ArrivingBytes* file = reinterpret_cast<ArrivingBytes*>(const_cast<char*>(name));
            // With no bytes at all even the open is put off. This returns before the counter, so a
            // refused open needs no close.
            if (file->arrived == 0)
                return FMOD_ERR_NOTREADY;
            file->opens++;
            *size = static_cast<unsigned int>(file->whole.size());
            *handle = file;
            *userData = new Cursor{file, 0};
            return FMOD_OK;
        }
        static FMOD_RESULT Close(void*, void* userData)
        {
            Cursor* cursor = static_cast<Cursor*>(userData);
            cursor->file->closes++;
            delete cursor;
            return FMOD_OK;
        }
        static FMOD_RESULT Read(void*, void* buffer, unsigned int size, unsigned int* read, void* userData)
        {
            Cursor* cursor = static_cast<Cursor*>(userData);
            ArrivingBytes* file = cursor->file;
            // Loaded once, so the copy is worked out against one figure even if the test lets more
            // bytes through meanwhile; those are picked up by the next read.
            const size_t arrived = file->arrived;
            const size_t n = std::min<size_t>(size, arrived > cursor->at ? arrived - cursor->at : 0);
            memcpy(buffer, file->whole.data() + cursor->at, n);
            cursor->at += n;
            file->furthestRead = std::max(file->furthestRead.load(), cursor->at);
            *read = static_cast<unsigned int>(n);
            // The bytes copied count even when the read is short. With 100 arrived, the cursor at
            // 90 and 30 asked for, 10 are delivered with an end-of-file result, which means wait
            // for more; with broken set the same read means that no more will come.
            if (n < size && file->broken)
                return FMOD_ERR_FILE_BAD;
            return n < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
        }
        static FMOD_RESULT Seek(void*, unsigned int position, void* userData)
        {
            Cursor* cursor = static_cast<Cursor*>(userData);
            // A position equal to the arrived count is allowed, and a read there gives 0 bytes;
            // anything further does not exist yet.
            if (position > cursor->file->arrived)
                return FMOD_ERR_FILE_COULDNOTSEEK;
            cursor->at = position;
            return FMOD_OK;
        }
        FMOD_RESULT Create(FMOD::System* system, FMOD::Sound** sound)
        {
            // The length is given as 0, so the size has to come from Open, which reports the
            // complete file however little of it has arrived.
            FMOD_CREATESOUNDEXINFO info = SoundInfo(0);
            info.useropen = &Open;
            info.userclose = &Close;
            info.userread = &Read;
            info.userseek = &Seek;
            *sound = nullptr;
            return system->createSound(reinterpret_cast<const char*>(this), FMOD_CREATESTREAM | FMOD_SOFTWARE | FMOD_LOOP_OFF, &info, sound);
        }
    };

    bool Starving(FMOD::Sound* sound, unsigned int* percent = nullptr)
    {
        // Starts as an error so that a call which fills in nothing cannot pass. Each use also
        // checks that the stream is still ready: starving is a separate flag and not another open
        // state.
        FMOD_OPENSTATE state = FMOD_OPENSTATE_ERROR;
        bool starving = false;
        EXPECT_EQ(sound->getOpenState(&state, percent, &starving, nullptr), FMOD_OK);
        EXPECT_EQ(state, FMOD_OPENSTATE_READY);
        return starving;
    }
}

TEST(FMODSounds, AStreamOfAFileStillArrivingPlaysWhatHasComeStarvesInSilenceAndGoesOnWhereItStopped)
{
    PullSystem pull(1024);
    std::vector<float> expected;
    const size_t kFrames = 24000;
    ArrivingBytes file;
    file.whole = MakeWav({"", 1, 16, 1, false, 0}, kFrames, &expected);
    // What is left after 2 bytes a frame is the header, 44 bytes for this plain WAV.
    const size_t kHeader = file.whole.size() - kFrames * 2;

    // Before the header is there the stream cannot be made yet.
    FMOD::Sound* sound = nullptr;
    // With 0 bytes the open callback itself refuses. With 20 the file opens but its header is
    // incomplete, so the library has to turn the short read into not ready, instead of a format
    // error, and close the file again.
    for (size_t arrived : {size_t(0), size_t(20)})
    {
        file.arrived = arrived;
        EXPECT_EQ(file.Create(pull.system, &sound), FMOD_ERR_NOTREADY) << arrived << " bytes";
        EXPECT_EQ(sound, nullptr);
    }
    EXPECT_EQ(file.opens.load(), file.closes.load());

    // 6000 frames and half of the next one.
    const size_t kArrivedFrames = 6000;
    // That is 44 + 12000 + 1 = 12045 bytes. The odd byte is half a sample and must be kept until
    // its other half comes; played or dropped, it would shift the samples after it by a byte.
    file.arrived = kHeader + kArrivedFrames * 2 + 1;
    ASSERT_EQ(file.Create(pull.system, &sound), FMOD_OK);
    unsigned int length = 0;
    ASSERT_EQ(sound->getLength(&length, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(length, kFrames) << "the header's length, not what has come";
    FMOD::Channel* channel = Play(pull.system, sound, true);
    channel->setPan(-1.0f); // the left output is the sample itself
    channel->setPaused(false);

    // What has come plays; then silence, without waiting, at the same place.
    std::vector<float> out = pull.Render(8);
    for (size_t f = 0; f < 8 * 1024; f++)
        ASSERT_NEAR(out[f * 2], f < kArrivedFrames ? expected[f] : 0.0f, 1e-4) << "frame " << f;
    EXPECT_TRUE(Starving(sound));
    unsigned int position = 0;
    channel->getPosition(&position, FMOD_TIMEUNIT_PCM);
    // The position stays at 6000 although 8192 frames were rendered: silence while starving does
    // not count as played, which is what lets playback resume without a gap in the sound.
    EXPECT_EQ(position, kArrivedFrames);
    pull.system->update();
    bool playing = false;
    channel->isPlaying(&playing);
    EXPECT_TRUE(playing) << "a starving stream is not at its end";
    EXPECT_LE(file.furthestRead.load(), file.arrived.load());

    // The rest comes: once the stream has it, playback goes on from there to the end.
    // What is buffered is read before the rest is let through: the stream
    // thread may fetch it the moment it is there.
    unsigned int percentBefore = 0, percent = 0;
    Starving(sound, &percentBefore);
    file.arrived = file.whole.size();
    ASSERT_TRUE(WaitUntil([&] { return !Starving(sound, &percent); }));
    // The buffered share was taken while the stream was dry, so it has to be higher once the
    // stream thread has fetched new data.
    EXPECT_GT(percent, percentBefore);
    // The stream thread decodes the rest as the mixer asks for it: a block
    // it has not caught up with yet is silent from the frame it stopped at,
    // which plays in the next block, so the blocks' frames are gathered by
    // the channel's position and none may be lost or repeated.
    const size_t rest = kFrames - kArrivedFrames;
    std::vector<float> played;
    unsigned int at = kArrivedFrames;
    std::string soundAfterPlayed;  // the first frame not silent after a block's played frames
    // Each step renders one block.
    ASSERT_TRUE(WaitUntil([&] {
        out = pull.Render(1);
        unsigned int now = 0;
        // The position is trusted only if it can be read, has not moved back and has advanced by
        // less than what is still owed. Otherwise the channel has ended, and the block is taken to
        // hold the remaining frames.
        const bool known = channel->getPosition(&now, FMOD_TIMEUNIT_PCM) == FMOD_OK && now >= at && now - at < rest - played.size();
        const size_t n = std::min<size_t>(1024, known ? now - at : rest - played.size()); // else the stream ended in this block
        for (size_t f = 0; f < 1024; f++)
        {
            // If the position moved from 6000 to 6700, the first 700 frames of the block are
            // collected and the other 324 must be silent. Sound among those would be frames played
            // without being counted.
            if (f < n)
                played.push_back(out[f * 2]);
            else if (out[f * 2] != 0.0f && soundAfterPlayed.empty())
                soundAfterPlayed = "after the " + std::to_string(n) + " frames played in a block, frame " + std::to_string(f) + " is " + std::to_string(out[f * 2]);
        }
        at += static_cast<unsigned int>(n);
        // Stops when the rest is complete or at the first misplaced sound, so that the check after
        // the loop can report where it was.
        return played.size() >= rest || !soundAfterPlayed.empty();
    }));
    ASSERT_EQ(soundAfterPlayed, "");
    ASSERT_EQ(played.size(), rest);
    for (size_t f = 0; f < rest; f++)
        ASSERT_NEAR(played[f], expected[kArrivedFrames + f], 1e-4) << "frame " << kArrivedFrames + f;
    out = pull.Render(2);
    for (size_t f = 0; f < out.size() / 2; f++)
        ASSERT_EQ(out[f * 2], 0.0f) << "past the end, frame " << f;
    pull.system->update();
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing);
    sound->release();
    EXPECT_EQ(file.opens.load(), file.closes.load()) << "the stream's file is closed with it";
}

namespace
{
    // Files whose open waits at a gate the test opens, so an open can be
    // caught under way; each open notes its thread.
    struct GatedFiles
    {
        static std::mutex s_Lock;
        static std::condition_variable s_Changed;
        // While false, Open blocks its thread. Together with s_Waiting, which counts the opens
        // held there, it lets a test stop a load at a known point.
        static bool s_GateOpen;
        static int s_Waiting;
        static std::vector<std::thread::id> s_OpenThreads;
        // Cursors point straight at these byte vectors. A map does not move its elements when
        // others are added, but an entry must not be removed or altered while a file is open.
        static std::map<std::string, std::vector<uint8_t>> s_Files;
        struct Cursor
        {
            const std::vector<uint8_t>* bytes;
            size_t at;
        };
        static FMOD_RESULT Open(const char* name, int, unsigned int* size, void** handle, void** userData)
        {
            std::unique_lock<std::mutex> l(s_Lock);
            // Noted before the wait, so the list also tells how many opens were started, including
            // those whose name is not found.
            s_OpenThreads.push_back(std::this_thread::get_id());
            s_Waiting++;
            s_Changed.notify_all();
            // The wait gives up the lock, without which neither SetGate nor WaitForOpenUnderWay
            // could get in. The notification just before it wakes a test that is waiting for an
            // open to arrive.
            s_Changed.wait(l, [] { return s_GateOpen; });
            s_Waiting--;
            auto it = s_Files.find(name);
            if (it == s_Files.end())
                return FMOD_ERR_FILE_NOTFOUND;
            *size = static_cast<unsigned int>(it->second.size());
            *handle = new Cursor{&it->second, 0};
            *userData = nullptr;
            return FMOD_OK;
        }
        static FMOD_RESULT Close(void* handle, void*)
        {
            delete static_cast<Cursor*>(handle);
            return FMOD_OK;
        }
        static FMOD_RESULT Read(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
        {
            Cursor* c = static_cast<Cursor*>(handle);
            // No guard is needed on the subtraction, because Seek refuses positions past the end
            // and reads never move beyond it.
            const size_t n = std::min<size_t>(size, c->bytes->size() - c->at);
            memcpy(buffer, c->bytes->data() + c->at, n);
            c->at += n;
            *read = static_cast<unsigned int>(n);
            return n < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
        }
        static FMOD_RESULT Seek(void* handle, unsigned int position, void*)
        {
            Cursor* c = static_cast<Cursor*>(handle);
            if (position > c->bytes->size())
                return FMOD_ERR_FILE_COULDNOTSEEK;
            c->at = position;
            return FMOD_OK;
        }
        static void SetGate(bool open)
        {
            std::lock_guard<std::mutex> l(s_Lock);
            s_GateOpen = open;
            // All waiters are woken because held opens and a waiting test share one condition
            // variable, and waking just one could pick the wrong kind.
            s_Changed.notify_all();
        }
        static bool WaitForOpenUnderWay()
        {
            std::unique_lock<std::mutex> l(s_Lock);
            // The condition is checked before sleeping, so an open that is already held counts at
            // once. After 30 seconds without one the result is false, and the test fails instead
            // of hanging.
            return s_Changed.wait_for(l, std::chrono::seconds(30), [] { return s_Waiting > 0; });
        }
        GatedFiles()
        {
            s_GateOpen = false;
            s_Waiting = 0;
            s_OpenThreads.clear();
            s_Files.clear();
        }
        ~GatedFiles() { SetGate(true); }
    };
    std::mutex GatedFiles::s_Lock;
    std::condition_variable GatedFiles::s_Changed;
    bool GatedFiles::s_GateOpen;
    int GatedFiles::s_Waiting;
    std::vector<std::thread::id> GatedFiles::s_OpenThreads;
    std::map<std::string, std::vector<uint8_t>> GatedFiles::s_Files;

    // Asking for the state must succeed even for a sound that failed to load; the failure is in
    // the state returned, not in the result of the call.
    FMOD_OPENSTATE OpenState(FMOD::Sound* sound)
    {
        FMOD_OPENSTATE state = FMOD_OPENSTATE_READY;
        EXPECT_EQ(sound->getOpenState(&state, nullptr, nullptr, nullptr), FMOD_OK);
        return state;
    }

    // The results the non-blocking callback reported, by sound.
    std::mutex g_DoneLock;
    // A list for each sound, so that a second report for the same sound would show up as a longer
    // list and fail the comparison.
    std::map<FMOD_SOUND*, std::vector<FMOD_RESULT>> g_Done;
    // May run on the loader thread while the test reads the results, hence the lock here and in
    // DoneOf.
    FMOD_RESULT NoteDone(FMOD_SOUND* sound, FMOD_RESULT result)
    {
        std::lock_guard<std::mutex> l(g_DoneLock);
        g_Done[sound].push_back(result);
        return FMOD_OK;
    }
    // Returns a copy taken under the lock. The C++ sound pointer and the C handle given to the
    // callback are the same address, so the cast finds the entry; a sound with no report yet gives
    // an empty list.
    std::vector<FMOD_RESULT> DoneOf(FMOD::Sound* sound)
    {
        std::lock_guard<std::mutex> l(g_DoneLock);
        return g_Done[reinterpret_cast<FMOD_SOUND*>(sound)];
    }
}

TEST(FMODSounds, ANonBlockingOpenRunsOnTheLoaderThreadAndReportsLoadingThenReadyOrError)
{
    GatedFiles files;
    {
        // The results are global and keyed by address, and a sound from an earlier test may have
        // had the same address.
        std::lock_guard<std::mutex> l(g_DoneLock);
        g_Done.clear();
    }
    std::vector<float> expected;
    GatedFiles::s_Files["tone.wav"] = MakeWav({"", 1, 16, 1, false, 0}, 3000, &expected);
    // This file opens and reads without trouble, so its failure arises on the loader thread and
    // has to reach the caller through the state and the callback.
    GatedFiles::s_Files["damaged.wav"] = std::vector<uint8_t>(300, 0x5A);
    PullSystem pull(1024);
    ASSERT_EQ(pull.system->setFileSystem(&GatedFiles::Open, &GatedFiles::Close, &GatedFiles::Read, &GatedFiles::Seek, nullptr, nullptr, -1),
              FMOD_OK);
    auto open = [&](const char* name, FMOD::Sound** sound) {
        FMOD_CREATESOUNDEXINFO info = SoundInfo(0);
        info.nonblockcallback = &NoteDone;
        std::string path = name; // the caller's name need not outlive the call
        const FMOD_RESULT r = pull.system->createSound(path.c_str(), FMOD_CREATESAMPLE | FMOD_NONBLOCKING | FMOD_LOOP_OFF, &info, sound);
        // The name is overwritten as soon as createSound returns. A loader that had kept the
        // pointer would look for a name made of # signs and not find the file.
        path.assign(path.size(), '#');
        return r;
    };

    // createSound returns while the file is still being opened.
    FMOD::Sound *tone = nullptr, *damaged = nullptr, *dropped = nullptr;
    ASSERT_EQ(open("tone.wav", &tone), FMOD_OK);
    ASSERT_NE(tone, nullptr);
    // Without this wait the loader might not have started yet, and the checks below would not be
    // made with an open in progress.
    ASSERT_TRUE(GatedFiles::WaitForOpenUnderWay());
    EXPECT_EQ(OpenState(tone), FMOD_OPENSTATE_LOADING);
    FMOD::Channel* channel = nullptr;
    // The handle exists, but until loading ends both playing it and asking for its length report
    // not ready instead of giving a wrong answer.
    EXPECT_EQ(pull.system->playSound(FMOD_CHANNEL_FREE, tone, false, &channel), FMOD_ERR_NOTREADY);
    unsigned int length = 0;
    EXPECT_EQ(tone->getLength(&length, FMOD_TIMEUNIT_PCM), FMOD_ERR_NOTREADY);
    // Later opens queue behind it; one released while queued is never opened.
    ASSERT_EQ(open("damaged.wav", &damaged), FMOD_OK);
    ASSERT_EQ(open("tone.wav", &dropped), FMOD_OK);
    // The gate is still closed and the loader is held in the first open, so this sound is
    // certainly still in the queue when it is released.
    EXPECT_EQ(dropped->release(), FMOD_OK);

    GatedFiles::SetGate(true);
    ASSERT_TRUE(WaitUntil([&] { return OpenState(tone) != FMOD_OPENSTATE_LOADING && OpenState(damaged) != FMOD_OPENSTATE_LOADING; }));
    EXPECT_EQ(OpenState(tone), FMOD_OPENSTATE_READY);
    EXPECT_EQ(OpenState(damaged), FMOD_OPENSTATE_ERROR);
    EXPECT_EQ(DoneOf(tone), std::vector<FMOD_RESULT>{FMOD_OK});
    EXPECT_EQ(DoneOf(damaged), std::vector<FMOD_RESULT>{FMOD_ERR_FORMAT});
    {
        std::lock_guard<std::mutex> l(GatedFiles::s_Lock);
        // Three sounds were requested and two opens were made, for the tone and for the damaged
        // file.
        ASSERT_EQ(GatedFiles::s_OpenThreads.size(), 2u) << "the released sound was not opened";
        EXPECT_EQ(GatedFiles::s_OpenThreads[0], GatedFiles::s_OpenThreads[1]) << "one loader thread";
        EXPECT_NE(GatedFiles::s_OpenThreads[0], std::this_thread::get_id());
    }
    // A sound that failed to load answers like one still loading when played, so a caller has to
    // ask for its state to tell them apart.
    EXPECT_EQ(pull.system->playSound(FMOD_CHANNEL_FREE, damaged, false, &channel), FMOD_ERR_NOTREADY);

    // Once ready it is the sound a blocking open makes.
    ASSERT_EQ(tone->getLength(&length, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(length, 3000u);
    // Three blocks are 3072 frames for a sound of 3000, so the last 72 must be silent.
    const std::vector<float> left = RenderLeft(pull, tone, 3);
    for (size_t f = 0; f < left.size(); f++)
        ASSERT_NEAR(left[f], f < expected.size() ? expected[f] : 0.0f, 1e-4) << "frame " << f;
    tone->release();
    damaged->release();
}

TEST(FMODSounds, ACloseWaitsForTheBackgroundOpenUnderWayAndFailsTheQueuedOnes)
{
    GatedFiles files;
    GatedFiles::s_Files["tone.wav"] = MakeWav({"", 1, 16, 1, false, 0}, 500);
    PullSystem pull(256);
    ASSERT_EQ(pull.system->setFileSystem(&GatedFiles::Open, &GatedFiles::Close, &GatedFiles::Read, &GatedFiles::Seek, nullptr, nullptr, -1),
              FMOD_OK);
    FMOD_CREATESOUNDEXINFO info = SoundInfo(0);
    FMOD::Sound *underWay = nullptr, *queued = nullptr;
    ASSERT_EQ(pull.system->createSound("tone.wav", FMOD_CREATESAMPLE | FMOD_NONBLOCKING, &info, &underWay), FMOD_OK);
    ASSERT_TRUE(GatedFiles::WaitForOpenUnderWay());
    ASSERT_EQ(pull.system->createSound("tone.wav", FMOD_CREATESAMPLE | FMOD_NONBLOCKING, &info, &queued), FMOD_OK);
    // The close (on a thread of its own, as it waits) lets the open under way end.
    std::thread closing([&] { EXPECT_EQ(pull.system->close(), FMOD_OK); });
    const std::vector<uint8_t> wav = GatedFiles::s_Files["tone.wav"];
    // The probe keeps creating sounds until the system says it is uninitialised, which shows that
    // the close has begun. Opening the gate earlier could let the loader finish and go on to the
    // queued sound before the close had stopped it.
    ASSERT_TRUE(WaitUntil([&] {
        FMOD::Sound* probe = nullptr;
        const FMOD_RESULT r = FromMemory(pull.system, wav, FMOD_CREATESAMPLE, &probe);
        if (probe != nullptr)
            probe->release();
        return r == FMOD_ERR_UNINITIALIZED;
    })) << "the close has begun";
    GatedFiles::SetGate(true);
    closing.join();
    // The open already under way is allowed to finish and ends ready, while the queued one is
    // failed without its file being opened, as the single entry in the thread list confirms.
    EXPECT_EQ(OpenState(underWay), FMOD_OPENSTATE_READY);
    EXPECT_EQ(OpenState(queued), FMOD_OPENSTATE_ERROR);
    {
        std::lock_guard<std::mutex> l(GatedFiles::s_Lock);
        EXPECT_EQ(GatedFiles::s_OpenThreads.size(), 1u);
    }
    // Made before the close, the ready one is stale now.
    ASSERT_EQ(pull.system->init(8, 0, nullptr), FMOD_OK);
    FMOD::Channel* channel = nullptr;
    EXPECT_EQ(pull.system->playSound(FMOD_CHANNEL_FREE, underWay, false, &channel), FMOD_ERR_INVALID_HANDLE);
    // Both handles outlived the close and the new init, and each still has to be released by its
    // owner.
    underWay->release();
    queued->release();
}

TEST(FMODSounds, CreationRaisesTheCallbackAroundItAndASoundOfAnEarlierInitIsStale)
{
    PullSystem pull(256);
    static std::vector<std::pair<void*, bool>> s_Events;
    s_Events.clear();
    pull.system->setCallback([](FMOD_SYSTEM*, FMOD_SYSTEM_CALLBACKTYPE type, void* data1, void* data2) -> FMOD_RESULT {
        // For this event the first pointer is the user data from the creation info. The second is
        // set in the call before creation and null in the one after, and the stored flag keeps
        // only that difference.
        if (type == FMOD_SYSTEM_CALLBACKTYPE_THREADCREATED)
            s_Events.push_back({data1, data2 != nullptr});
        return FMOD_OK;
    });
    int tag = 0;
    const std::vector<float> samples(100, 0.5f);
    FMOD_CREATESOUNDEXINFO info = SoundInfo(samples.size() * 4, 1, 48000, FMOD_SOUND_FORMAT_PCMFLOAT);
    info.userdata = &tag;
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(pull.system->createSound(reinterpret_cast<const char*>(samples.data()), FMOD_OPENMEMORY | FMOD_OPENRAW, &info, &sound), FMOD_OK);
    // One createSound gives exactly two events, in the order before and after, both carrying the
    // address of tag.
    ASSERT_EQ(s_Events.size(), 2u);
    EXPECT_EQ(s_Events[0], std::make_pair(static_cast<void*>(&tag), true));
    EXPECT_EQ(s_Events[1], std::make_pair(static_cast<void*>(&tag), false));
    void* userData = nullptr;
    sound->getUserData(&userData);
    EXPECT_EQ(userData, &tag);

    ASSERT_EQ(pull.system->close(), FMOD_OK);
    FMOD::Sound* refused = nullptr;
    EXPECT_EQ(pull.system->createSound(reinterpret_cast<const char*>(samples.data()), FMOD_OPENMEMORY | FMOD_OPENRAW, &info, &refused),
              FMOD_ERR_UNINITIALIZED);
    ASSERT_EQ(pull.system->init(16, 0, nullptr), FMOD_OK);
    FMOD::Channel* channel = nullptr;
    // The system is running again, but the sound belongs to the init before it, so it must be
    // recognised as stale and not played.
    EXPECT_EQ(pull.system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_ERR_INVALID_HANDLE) << "made before the re-init";
    sound->release();
}

#if defined(KORVI_KIT_TEST_VORBIS)
namespace
{
    using AudioTestEncoders::EncodeVorbis;
}

TEST(FMODCodecs, OggVorbisDecodesToItsSourceAndStreamsMatchSamples)
{
    PullSystem pull(1024);
    const std::vector<float> source = Tone(24000, 2, 96.0);
    const std::vector<uint8_t> ogg = EncodeVorbis(source, 2, 48000);
    FMOD::Sound* sample = nullptr;
    ASSERT_EQ(FromMemory(pull.system, ogg, FMOD_CREATESAMPLE, &sample), FMOD_OK);
    FMOD_SOUND_TYPE type = 0;
    int channels = 0;
    sample->getFormat(&type, nullptr, &channels, nullptr);
    EXPECT_EQ(type, FMOD_SOUND_TYPE_OGGVORBIS);
    EXPECT_EQ(channels, 2);
    unsigned int length = 0;
    sample->getLength(&length, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(length, 24000u);
    const std::vector<float> left = RenderLeft(pull, sample, 24);
    // A stereo sound at pan -1 comes out multiplied by the square root of 2; dividing it out
    // allows a direct comparison with the source.
    std::vector<float> scaled(left.size());
    for (size_t i = 0; i < left.size(); i++)
        scaled[i] = static_cast<float>(left[i] / std::sqrt(2.0));
    // Frame for frame: the decoder drops the codec's priming.
    int lag = -1;
    // The maximum lag of 0 makes this a check of alignment as well as of quality: a single extra
    // or missing frame at the start could not be hidden by shifting. The limit of 0.05 is a tenth
    // of the tone's amplitude.
    EXPECT_LT(WorstErrorAtBestLag(scaled, source, 2, 20000, &lag, 0), 0.05);
    for (FMOD_MODE mode : std::initializer_list<FMOD_MODE>{FMOD_CREATESTREAM, FMOD_CREATECOMPRESSEDSAMPLE})
    {
        FMOD::Sound* other = nullptr;
        ASSERT_EQ(FromMemory(pull.system, ogg, mode, &other), FMOD_OK);
        EXPECT_EQ(RenderLeft(pull, other, 24), left) << mode;
        other->release();
    }
    // Cut in half: the sample plays what decodes; garbage after the headers fails cleanly.
    std::vector<uint8_t> half(ogg.begin(), ogg.begin() + static_cast<long>(ogg.size() / 2));
    FMOD::Sound* cut = nullptr;
    // Either outcome is accepted, a refusal or a sound, but a sound must be shorter than the whole
    // file.
    if (FromMemory(pull.system, half, FMOD_CREATESAMPLE, &cut) == FMOD_OK)
    {
        cut->getLength(&length, FMOD_TIMEUNIT_PCM);
        EXPECT_LT(length, 24000u);
        cut->release();
    }
    std::vector<uint8_t> damaged = ogg;
    // The fixed seed puts the same wrong bytes in the same places on each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    // The first third is left intact and from there on every seventh byte is replaced, so damage
    // runs through to the end of the file.
    for (size_t i = ogg.size() / 3; i < ogg.size(); i += 7)
        damaged[i] = static_cast<uint8_t>(random());
    FMOD::Sound* bad = nullptr;
    const FMOD_RESULT r = FromMemory(pull.system, damaged, FMOD_CREATESTREAM, &bad);
    if (r == FMOD_OK)
    {
        RenderLeft(pull, bad, 30); // plays, then ends with silence; nothing crashes
        bad->release();
    }
    sample->release();
}
#endif

#if defined(KORVI_KIT_TEST_MP3)
namespace
{
    std::vector<uint8_t> EncodeMp3(const std::vector<float>& samples, int channels, int rate)
    {
        return AudioTestEncoders::EncodeMp3(samples, channels, rate, 192, true);
    }

    // A second of a mono tone as MP3 at the mixer's rate (one source frame
    // per output frame); the rate in *mixRate.
    std::vector<uint8_t> SecondOfMp3ToneAtTheMixRate(PullSystem& pull, int* mixRate)
    {
        pull.system->getSoftwareFormat(mixRate, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The tone repeats every 441 frames whatever the rate is. Encoding at the mixer's own rate
        // avoids resampling, so streams can be compared sample by sample.
        return EncodeMp3(Tone(static_cast<size_t>(*mixRate), 1, 441.0), 1, *mixRate);
    }
}

TEST(FMODCodecs, Mp3DecodesToItsSourceAndStreamsMatchSamples)
{
    // The block size is the length of an MPEG-1 Layer III frame, so 36 blocks make 41472 output
    // frames, a little less than the 44100 of the source.
    PullSystem pull(1152);
    const std::vector<float> source = Tone(44100, 2, 98.0);
    const std::vector<uint8_t> mp3 = EncodeMp3(source, 2, 44100);
    for (FMOD_MODE extra : std::initializer_list<FMOD_MODE>{FMOD_DEFAULT, FMOD_ACCURATETIME | FMOD_MPEGSEARCH})
    {
        FMOD::Sound* sample = nullptr;
        ASSERT_EQ(FromMemory(pull.system, mp3, FMOD_CREATESAMPLE | extra, &sample), FMOD_OK);
        FMOD_SOUND_TYPE type = 0;
        sample->getFormat(&type, nullptr, nullptr, nullptr);
        EXPECT_EQ(type, FMOD_SOUND_TYPE_MPEG);
        unsigned int length = 0;
        sample->getLength(&length, FMOD_TIMEUNIT_PCM);
        // The coding works in whole frames of 1152 samples, so the length may differ from the
        // source by up to one of them.
        EXPECT_NEAR(static_cast<double>(length), 44100.0, 1152.0);
        const std::vector<float> out = RenderLeft(pull, sample, 36, 48000.0f); // one source frame per output frame
        std::vector<float> left;
        for (float v : out)
            left.push_back(static_cast<float>(v / std::sqrt(2.0)));
        int lag = -1;
        // A lag is allowed here, unlike in the Vorbis test, because the encoder's and decoder's
        // delay may remain at the start.
        EXPECT_LT(WorstErrorAtBestLag(left, source, 2, 40000, &lag), 0.05) << "lag " << lag;
        FMOD::Sound* stream = nullptr;
        ASSERT_EQ(FromMemory(pull.system, mp3, FMOD_CREATESTREAM | extra, &stream), FMOD_OK);
        const std::vector<float> again = RenderLeft(pull, stream, 36, 48000.0f);
        // The lossy error was measured on the sample, so here the stream has to repeat the
        // sample's output exactly, with the same lag.
        for (size_t f = 0; f < again.size(); f++)
            ASSERT_EQ(again[f], out[f]) << "frame " << f;
        stream->release();
        sample->release();
    }
    std::vector<uint8_t> cut(mp3.begin(), mp3.begin() + 3000);
    FMOD::Sound* part = nullptr;
    ASSERT_EQ(FromMemory(pull.system, cut, FMOD_CREATESAMPLE, &part), FMOD_OK);
    unsigned int length = 0;
    part->getLength(&length, FMOD_TIMEUNIT_PCM);
    EXPECT_LT(length, 44100u);
    part->release();
}

TEST(FMODCodecs, AnMp3StreamOfAFileStillArrivingPlaysWhatHasComeStarvesInSilenceAndGoesOnSampleExact)
{
    PullSystem pull(1024);
    int mixRate = 0;
    ArrivingBytes file;
    file.whole = SecondOfMp3ToneAtTheMixRate(pull, &mixRate);
    const int kFrames = mixRate;
    // Enough blocks for the whole second and some silence after it: at 48000 Hz this is 46 + 4 =
    // 50 blocks, or 51200 frames.
    const unsigned int kBlocks = static_cast<unsigned int>(kFrames / 1024 + 4);

    // The same file decoded whole: a stream of it in memory.
    FMOD::Sound* whole = nullptr;
    ASSERT_EQ(FromMemory(pull.system, file.whole, FMOD_CREATESTREAM, &whole), FMOD_OK);
    const std::vector<float> reference = RenderLeft(pull, whole, kBlocks);
    // Trailing zeros are stripped to find where the sound really ends. At least nine tenths of a
    // second must be audible, or the comparisons below would mostly be silence against silence.
    size_t audible = reference.size();
    while (audible > 0 && reference[audible - 1] == 0.0f)
        audible--;
    ASSERT_GT(audible, static_cast<size_t>(kFrames) * 9 / 10);

    unsigned int wholeLength = 0;
    whole->getLength(&wholeLength, FMOD_TIMEUNIT_PCM);
    whole->release();

    // A file that has all come by the open is read whole: its length is known.
    FMOD::Sound* sound = nullptr;
    file.arrived = file.whole.size();
    ASSERT_EQ(file.Create(pull.system, &sound), FMOD_OK);
    unsigned int length = 0;
    sound->getLength(&length, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(length, wholeLength);
    EXPECT_GT(length, 0u);
    sound->release();
    // Reading the complete file above moved this to the end; left there, the later check that
    // nothing was read beyond the arrived bytes would fail.
    file.furthestRead = 0;

    // Before the first frame's header is there the stream cannot be made yet.
    sound = nullptr;
    // An MPEG frame header is 4 bytes long, so 3 are too few to tell anything about the stream.
    file.arrived = 3;
    EXPECT_EQ(file.Create(pull.system, &sound), FMOD_ERR_NOTREADY);
    EXPECT_EQ(sound, nullptr);

    // About a third of the file, cut inside a frame.
    file.arrived = file.whole.size() / 3 + 7;
    ASSERT_EQ(file.Create(pull.system, &sound), FMOD_OK);
    FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
    int channels = 0;
    sound->getFormat(&type, nullptr, &channels, nullptr);
    EXPECT_EQ(type, FMOD_SOUND_TYPE_MPEG);
    EXPECT_EQ(channels, 1);
    // Set to something other than 0 first, so that the check for 0 proves that the call wrote it.
    length = 1;
    ASSERT_EQ(sound->getLength(&length, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(length, 0u) << "the length of an MPEG stream still arriving is unknown";
    FMOD::Channel* channel = Play(pull.system, sound, true);
    channel->setPan(-1.0f);
    channel->setPaused(false);

    // What has come plays as the whole file's start; then silence, without waiting.
    std::vector<float> out = pull.Render(kBlocks / 2 + 2);
    unsigned int position = 0;
    channel->getPosition(&position, FMOD_TIMEUNIT_PCM);
    const size_t played = position;
    // A third of the bytes should give about a third of a second. At 48000 Hz the bounds are 9600
    // and 24000 frames, wide enough for the encoder's delay and for a frame that was cut.
    ASSERT_GT(played, static_cast<size_t>(kFrames) / 5);
    ASSERT_LT(played, static_cast<size_t>(kFrames) / 2);
    for (size_t f = 0; f < out.size() / 2; f++)
        ASSERT_EQ(out[f * 2], f < played ? reference[f] : 0.0f) << "frame " << f << " of " << played << " played";
    EXPECT_TRUE(Starving(sound));
    unsigned int percent = 0;
    Starving(sound, &percent);
    EXPECT_GT(percent, 0u);
    EXPECT_LT(percent, 100u);
    pull.system->update();
    bool playing = false;
    channel->isPlaying(&playing);
    EXPECT_TRUE(playing) << "a starving stream is not at its end";
    EXPECT_LE(file.furthestRead.load(), file.arrived.load());

    // The rest comes: playback goes on with the very next sample, to the file's end.
    // (The mixer does not wait for the stream thread: blocks it mixes before
    // the thread has decoded the new bytes are silent, however long that
    // takes on this machine, and the tone goes on after them.)
    const unsigned int percentBefore = percent;
    file.arrived = file.whole.size();
    ASSERT_TRUE(WaitUntil([&] { return !Starving(sound, &percent); }));
    EXPECT_GT(percent, percentBefore);
    // What the reference still holds after the frames played so far, its closing silence included.
    const size_t rest = reference.size() - played;
    std::vector<float> after;
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<float> block = pull.Render(1);
        // Silent frames are skipped only until the first sound after the pause. From then on each
        // one is kept, so a gap later on would shift the rest against the reference and fail.
        for (size_t f = 0; f < block.size() / 2; f++)
            if (!after.empty() || block[f * 2] != 0.0f)
                after.push_back(block[f * 2]);
        return after.size() >= rest;
    }));
    for (size_t f = 0; f < after.size(); f++)
        ASSERT_EQ(after[f], f < rest ? reference[played + f] : 0.0f) << "frame " << played + f;
    pull.system->update();
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing) << "the file is complete and the decoder done";
    sound->release();
    EXPECT_EQ(file.opens.load(), file.closes.load());
}

TEST(FMODCodecs, AnMp3StreamOfAFileStillArrivingSeeksWithinWhatHasCome)
{
    PullSystem pull(1024);
    int mixRate = 0;
    ArrivingBytes file;
    file.whole = SecondOfMp3ToneAtTheMixRate(pull, &mixRate);
    FMOD::Sound* whole = nullptr;
    ASSERT_EQ(FromMemory(pull.system, file.whole, FMOD_CREATESTREAM, &whole), FMOD_OK);
    const std::vector<float> reference = RenderLeft(pull, whole, static_cast<unsigned int>(mixRate / 1024 + 4));
    whole->release();

    file.arrived = file.whole.size() * 2 / 3;
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(file.Create(pull.system, &sound), FMOD_OK);
    FMOD::Channel* channel = Play(pull.system, sound, true);
    channel->setPan(-1.0f);
    channel->setPaused(false);
    // About 12288 frames are played first, so that the targets below include positions behind and
    // ahead of the playing point.
    pull.Render(12);
    // Back into what has been played, to the start, and ahead within what has come.
    for (unsigned int to : {5000u, 0u, 20000u})
    {
        ASSERT_EQ(channel->setPosition(to, FMOD_TIMEUNIT_PCM), FMOD_OK);
        // Each pass takes 4096 frames. From the furthest target that ends at 24096, still inside
        // the two thirds of the file that have arrived.
        const std::vector<float> out = pull.Render(4);
        // Both seeking forms start the decoder a few frames early to build
        // its overlap; its last bits may differ between builds of the decoder.
        for (size_t f = 0; f < out.size() / 2; f++)
            ASSERT_NEAR(out[f * 2], reference[to + f], 1e-3) << "frame " << f << " after a seek to " << to;
    }
    sound->release();
}

namespace
{
    // A second's MP3 tone of which a third has arrived, playing.
    void PlayAThirdOfAnArrivingMp3(PullSystem& pull, ArrivingBytes& file, FMOD::Sound** sound, FMOD::Channel** channel)
    {
        int mixRate = 0;
        file.whole = SecondOfMp3ToneAtTheMixRate(pull, &mixRate);
        file.arrived = file.whole.size() / 3;
        *sound = nullptr;
        // A fatal check in a helper only leaves the helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well and not go on with a null sound.
        ASSERT_EQ(file.Create(pull.system, sound), FMOD_OK);
        *channel = Play(pull.system, *sound, false);
    }
}

// The stream thread stops decoding once a voice's ring is full; when the
// bytes that filled it were a short read (more was still to come), the
// stream is not waiting for anything, and once the rest has come it must not
// say it is, though nothing reads the file again until the mixer takes frames.
TEST(FMODCodecs, AnMp3StreamWhoseRingFilledFromAShortReadIsNotStarvingAndGoesOnOnceTheRestHasCome)
{
    PullSystem pull(1024);
    ASSERT_EQ(pull.system->setStreamBufferSize(2048, FMOD_TIMEUNIT_PCMBYTES), FMOD_OK); // a ring of few frames
    ArrivingBytes file;
    FMOD::Sound* sound = nullptr;
    FMOD::Channel* channel = nullptr;
    ASSERT_NO_FATAL_FAILURE(PlayAThirdOfAnArrivingMp3(pull, file, &sound, &channel));
    // Played until a block is silent: the ring has run dry.
    bool heard = false;
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<float> block = pull.Render(1);
        const bool silent = std::all_of(block.begin(), block.end(), [](float v) { return v == 0.0f; });
        // Sound must have been heard before a silent block counts, because the first blocks may be
        // silent simply because the stream thread has not decoded anything yet.
        heard = heard || !silent;
        return heard && silent;
    }));
    EXPECT_TRUE(Starving(sound));

    // More comes, far more than the ring holds, but not all of it.
    file.arrived = file.whole.size() / 2;
    // Equality means the reader took the last byte that has come, so the frames now in the ring
    // come from the end of what was available.
    ASSERT_TRUE(WaitUntil([&] { return file.furthestRead.load() == file.arrived.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return !Starving(sound); })) << "the ring is full of what came";
    // Played out, it starves again.
    ASSERT_TRUE(WaitUntil([&] {
        pull.Render(1);
        return Starving(sound);
    }));

    // Again, and the rest comes while the ring is full of the short read's frames.
    file.arrived = file.whole.size() * 2 / 3;
    ASSERT_TRUE(WaitUntil([&] { return file.furthestRead.load() == file.arrived.load(); }));
    // Let through only after the reader has reached the earlier limit. Raised before, the read
    // would not have been short and the case under test would not arise.
    file.arrived = file.whole.size();
    EXPECT_TRUE(WaitUntil([&] { return !Starving(sound); })) << "every byte has come";
    bool playing = true;
    ASSERT_TRUE(WaitUntil([&] {
        pull.Render(1);
        // Checked after each block up to the end of the song: with the whole file there, a stream
        // that is merely behind must not report that it is waiting for data.
        EXPECT_FALSE(Starving(sound));
        pull.system->update();
        channel->isPlaying(&playing);
        return !playing;
    }));
    unsigned int percent = 0;
    EXPECT_FALSE(Starving(sound, &percent));
    EXPECT_EQ(percent, 100u);
    sound->release();
    EXPECT_EQ(file.opens.load(), file.closes.load());
}

TEST(FMODCodecs, AnMp3StreamOfAFileReportedBrokenEndsAfterWhatCame)
{
    PullSystem pull(1024);
    ArrivingBytes file;
    FMOD::Sound* sound = nullptr;
    FMOD::Channel* channel = nullptr;
    ASSERT_NO_FATAL_FAILURE(PlayAThirdOfAnArrivingMp3(pull, file, &sound, &channel));
    int mixRate = 0;
    pull.system->getSoftwareFormat(&mixRate, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<float> out = pull.Render(static_cast<unsigned int>(mixRate / 1024 / 2 + 2));
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
    EXPECT_TRUE(Starving(sound));
    pull.system->update();
    bool playing = false;
    channel->isPlaying(&playing);
    ASSERT_TRUE(playing);

    // Nothing more will come: the stream ends instead of starving for ever.
    file.broken = true;
    EXPECT_TRUE(WaitUntil([&] {
        pull.Render(1);
        pull.system->update();
        channel->isPlaying(&playing);
        return !playing;
    }));
    sound->release();
    EXPECT_EQ(file.opens.load(), file.closes.load());
}
#endif

#if defined(KORVI_KIT_TEST_TRACKER)
namespace
{
    // A four-channel MOD: sample 1 is a looped square wave `period` bytes
    // long, played on channel 0 at Amiga period 428 on row 0; row 1 breaks
    // the pattern, so the song is two rows (at speed 6 and 125 BPM, 0.24 s).
    // `orders` above 1 plays the pattern that many times, whole and at the
    // slowest speed (31 ticks a row at 32 BPM, 2.42 s a row).
    std::vector<uint8_t> MakeMod(int period, int orders = 1)
    {
        std::vector<uint8_t> m(1084, 0);
        memcpy(m.data(), "test module", 11);
        for (int i = 0; i < 31; i++)
        {
            uint8_t* h = &m[20 + i * 30];
            const int words = i == 0 ? period : 0; // two periods of the square
            h[22] = static_cast<uint8_t>(words >> 8);
            h[23] = static_cast<uint8_t>(words);
            h[25] = i == 0 ? 64 : 0;
            h[29] = static_cast<uint8_t>(i == 0 ? period : 1); // loop length in words (1 = none)
        }
        m[950] = static_cast<uint8_t>(orders); // the order table: pattern 0 each time
        m[951] = 127;                           // restart byte
        memcpy(&m[1080], "M.K.", 4);
        std::vector<uint8_t> pattern(64 * 4 * 4, 0);
        const int note = 428;
        pattern[0] = static_cast<uint8_t>(note >> 8);
        pattern[1] = static_cast<uint8_t>(note & 0xFF);
        pattern[2] = 0x10;      // sample 1, no effect
        if (orders == 1)
        {
            pattern[16 + 2] = 0x0D; // row 1, channel 0: pattern break
        }
        else
        {
            pattern[4 + 2] = 0x0F; // row 0, channel 1: speed 31
            pattern[4 + 3] = 0x1F;
            pattern[8 + 2] = 0x0F; // row 0, channel 2: 32 BPM
            pattern[8 + 3] = 0x20;
        }
        m.insert(m.end(), pattern.begin(), pattern.end());
        for (int i = 0; i < period * 2; i++)
            m.push_back(static_cast<uint8_t>(static_cast<int8_t>((i % period) < period / 2 ? 64 : -64)));
        return m;
    }

    // The frequency of the sign changes of `samples` between two indices.
    double CrossingFrequency(const std::vector<float>& samples, size_t from, size_t to, double rate)
    {
        int crossings = 0;
        size_t first = 0, last = 0;
        bool positive = samples[from] > 0.0f;
        for (size_t i = from + 1; i < to; i++)
        {
            if (samples[i] == 0.0f || (samples[i] > 0.0f) == positive)
                continue;
            positive = samples[i] > 0.0f;
            if (crossings++ == 0)
                first = i;
            last = i;
        }
        return crossings < 3 ? 0.0 : (crossings - 1) / 2.0 * rate / static_cast<double>(last - first);
    }
}

TEST(FMODCodecs, ASongTooLongForASampleIsRefusedAsOneAndStreams)
{
    // 128 orders of 64 rows at 2.42 s a row: five and a half hours, past
    // what a sample may decode to (a stream decodes as it plays). The
    // sample is refused from the song's length, not after rendering the
    // minutes the limit holds.
    PullSystem pull(1024);
    const std::vector<uint8_t> mod = MakeMod(32, 128);
    FMOD::Sound* sound = nullptr;
    EXPECT_EQ(FromMemory(pull.system, mod, FMOD_CREATESAMPLE, &sound), FMOD_ERR_FORMAT);
    EXPECT_EQ(sound, nullptr);
    ASSERT_EQ(FromMemory(pull.system, mod, FMOD_CREATESTREAM, &sound), FMOD_OK);
    unsigned int ms = 0;
    sound->getLength(&ms, FMOD_TIMEUNIT_MS);
    EXPECT_NEAR(ms / 1000.0, 128 * 64 * 31 * 2.5 / 32, 1.0);
    const std::vector<float> left = RenderLeft(pull, sound, 4);
    float peak = 0.0f;
    for (float f : left)
        peak = std::max(peak, std::fabs(f));
    EXPECT_GT(peak, 0.05f);
    sound->release();
}

TEST(FMODCodecs, ATrackerModulePlaysItsSampleAtTheNotesRateForTheSongsLength)
{
    PullSystem pull(1024);
    const int period = 32;
    const std::vector<uint8_t> mod = MakeMod(period);
    FMOD::Sound* sample = nullptr;
    ASSERT_EQ(FromMemory(pull.system, mod, FMOD_CREATESAMPLE, &sample), FMOD_OK);
    FMOD_SOUND_TYPE type = 0;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    int channels = 0;
    sample->getFormat(&type, &format, &channels, nullptr);
    EXPECT_EQ(type, FMOD_SOUND_TYPE_MOD);
    EXPECT_EQ(format, FMOD_SOUND_FORMAT_PCMFLOAT);
    EXPECT_EQ(channels, 2);
    int patternChannels = 0;
    EXPECT_EQ(sample->getMusicNumChannels(&patternChannels), FMOD_OK);
    EXPECT_EQ(patternChannels, 4);
    unsigned int ms = 0, frames = 0;
    sample->getLength(&ms, FMOD_TIMEUNIT_MS);
    sample->getLength(&frames, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(ms, 240u) << "two rows of six 20 ms ticks";
    EXPECT_EQ(frames, 11520u);
    // Rendered at the sound's own rate (1 output frame per sound frame, the
    // pull system runs at 48 kHz). The note's rate on a PAL machine is
    // 7093789.2 / (2 x 428) samples a second; the square repeats every
    // `period` of them. Channel 0 is on the left.
    const std::vector<float> left = RenderLeft(pull, sample, 12);
    // 7093789.2 / 856 is about 8287 samples a second, and divided by 32 about 259 Hz. The window
    // of 9000 frames measured below holds some 48 periods of that.
    const double expected = 7093789.2 / (2.0 * 428.0) / period;
    EXPECT_NEAR(CrossingFrequency(left, 1000, 10000, 48000.0), expected, 0.01 * expected);
    float peak = 0.0f;
    for (size_t i = 0; i < 10000; i++)
        peak = std::max(peak, std::fabs(left[i]));
    EXPECT_GT(peak, 0.05f);
    // Twelve blocks are 12288 frames against a song of 11520, so there are 768 frames left in
    // which to check that the looped sample stops with the song.
    ASSERT_LT(frames, left.size());
    for (size_t i = frames; i < left.size(); i++)
        ASSERT_EQ(left[i], 0.0f) << "the song has ended by frame " << i;
    for (FMOD_MODE mode : std::initializer_list<FMOD_MODE>{FMOD_CREATESTREAM, FMOD_CREATECOMPRESSEDSAMPLE})
    {
        FMOD::Sound* other = nullptr;
        ASSERT_EQ(FromMemory(pull.system, mod, mode, &other), FMOD_OK);
        unsigned int otherFrames = 0;
        other->getLength(&otherFrames, FMOD_TIMEUNIT_PCM);
        EXPECT_EQ(otherFrames, frames);
        const std::vector<float> again = RenderLeft(pull, other, 12);
        ASSERT_EQ(again.size(), left.size());
        for (size_t f = 0; f < again.size(); f++)
            ASSERT_EQ(again[f], left[f]) << "mode " << mode << " frame " << f;
        other->release();
    }
    sample->release();
    // Cut inside its pattern or its sample data: it plays what is there or is
    // refused, and nothing reads past the bytes (ASan).
    for (size_t cut : {mod.size() - 10, size_t{1084 + 100}})
    {
        // The module is 1084 + 1024 + 64 = 2172 bytes long. The first cut, at 2162, falls in the
        // sample data and the second, at 1184, in the pattern.
        std::vector<uint8_t> part(mod.begin(), mod.begin() + static_cast<long>(cut));
        FMOD::Sound* sound = nullptr;
        const FMOD_RESULT r = FromMemory(pull.system, part, FMOD_CREATESAMPLE, &sound);
        EXPECT_TRUE(r == FMOD_OK || r == FMOD_ERR_FORMAT) << cut;
        if (sound != nullptr)
            sound->release();
    }
}
#endif

TEST(FMODSounds, SoundsMadeOnALoadingThreadWhileTheMainThreadReinitialisesAreValidOrRefused)
{
    PullSystem pull(256);
    const std::vector<float> samples(64, 0.25f);
    std::atomic<bool> done{false};
    std::atomic<int> made{0}, refused{0};
    // Only the loader thread adds to this, and the main thread reads it after the join, so it
    // needs no lock.
    std::vector<FMOD::Sound*> sounds;
    std::thread loader([&] {
        FMOD_CREATESOUNDEXINFO info = SoundInfo(samples.size() * 4, 1, 48000, FMOD_SOUND_FORMAT_PCMFLOAT);
        for (int i = 0; i < 200; i++)
        {
            FMOD::Sound* sound = nullptr;
            const FMOD_RESULT r =
                pull.system->createSound(reinterpret_cast<const char*>(samples.data()), FMOD_OPENMEMORY | FMOD_OPENRAW, &info, &sound);
            if (r == FMOD_OK)
            {
                made++;
                sounds.push_back(sound);
            }
            else
            {
                // The one refusal allowed is that the system was closed at that moment; any other
                // error would mean that creation had met a half-closed system.
                EXPECT_EQ(r, FMOD_ERR_UNINITIALIZED);
                refused++;
            }
        }
        done = true;
    });
    while (!done)
    {
        // Each pass closes and opens the system again, so creations fall before, between and
        // inside the changes, and after the last pass the system is initialised for the checks
        // below.
        pull.system->close();
        pull.system->init(16, 0, nullptr);
    }
    loader.join();
    EXPECT_EQ(made + refused, 200);
    // Each sound either belongs to the current generation and plays, or is
    // recognisably stale.
    for (FMOD::Sound* sound : sounds)
    {
        FMOD::Channel* channel = nullptr;
        const FMOD_RESULT r = pull.system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel);
        EXPECT_TRUE(r == FMOD_OK || r == FMOD_ERR_INVALID_HANDLE) << r;
        if (channel != nullptr)
            channel->stop();
        // Stopping and updating after each sound frees its channel, as there may be up to 200
        // sounds for the 16 channels of the last init.
        pull.system->update();
        sound->release();
    }
}

// Writes the reproduction of the shared-bytes bank into
// fuzz/AudioKitBankFuzzer_seeds (KORVI_FUZZ_SEED_DIR is the fuzz folder);
// run with --gtest_also_run_disabled_tests.
TEST(FMODSounds, DISABLED_WriteFuzzSeeds)
{
    // The same bank that the decode budget test expects to be refused as a sample: 16000 entries
    // naming one WAV of 1000 frames.
    const std::vector<uint8_t> bank = BankNamingOneSound(MakeWav({"", 1, 16, 1, false, 0}, 1000), 16000);
    EXPECT_TRUE(WriteFuzzSeed("AudioKitBankFuzzer", "one-sound-named-16000-times.kvbk", bank.data(), bank.size()));
}
