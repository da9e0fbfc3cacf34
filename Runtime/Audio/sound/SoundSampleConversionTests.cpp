// Stored samples to floats and back, per format, at zero, half and full
// scale on both sides: full scale +1.0 saturates instead of wrapping.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Audio/sound/SoundSampleConversion.h"
#include "Testing/LogCapture.h"

// Writes the same floats in each integer format, decodes the bytes by hand, then reads them back
// with ArrayToNormFloat. The decoding by hand matters because an error shared by both directions
// would cancel out in a plain round trip.
TEST(SoundSampleConversion, FloatsBecomeSaturatedSamplesAndReadBackScaled)
{
    const std::vector<float> in = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f};
    const struct
    {
        FMOD_SOUND_FORMAT format;
        int bytes;
        // In the order of the inputs; the entries for 2.0 and -2.0 repeat those for 1.0 and -1.0
        // because of the clamp.
        std::vector<int32_t> stored;
        float step;
    } cases[] = {
        {FMOD_SOUND_FORMAT_PCM8, 1, {0, 64, -64, 127, -128, 127, -128}, 1.0f / 128},
        {FMOD_SOUND_FORMAT_PCM16, 2, {0, 16384, -16384, 32767, -32768, 32767, -32768}, 1.0f / 32768},
        {FMOD_SOUND_FORMAT_PCM24, 3, {0, 4194304, -4194304, 8388607, -8388608, 8388607, -8388608}, 1.0f / 8388608},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format);
        std::vector<uint8_t> bytes(in.size() * c.bytes);
        ArrayFromNormFloat(c.format, in.data(), in.data() + in.size(), bytes.data());
        for (size_t i = 0; i < in.size(); i++)
        {
            int32_t v = 0;
            for (int b = 0; b < c.bytes; b++)
                v |= static_cast<int32_t>(bytes[i * c.bytes + b]) << (8 * b);
            const int shift = 32 - 8 * c.bytes;
            // Extends the sign: for 3 bytes the shift is 8, so 0x800000 moves up to 0x80000000 and
            // comes back as -8388608.
            v = static_cast<int32_t>(static_cast<uint32_t>(v) << shift) >> shift;
            EXPECT_EQ(v, c.stored[i]) << "sample " << i;
        }
        // No sample reads back as -9, so an element left unwritten fails the comparison below.
        std::vector<float> back(in.size(), -9.0f);
        ArrayToNormFloat(c.format, bytes.data(), bytes.data() + bytes.size(), back.data());
        // Exact equality works because the steps are powers of two and the integers fit a float's
        // 24-bit significand: 127 reads back as 0.9921875.
        for (size_t i = 0; i < in.size(); i++)
            EXPECT_EQ(back[i], static_cast<float>(c.stored[i]) * c.step) << "sample " << i;
    }
}

TEST(SoundSampleConversion, FloatsAreCopiedAndOtherFormatsAreRefused)
{
    // Two values lie outside [-1, 1], so a clamp on the float path would change the bytes.
    const float in[3] = {0.25f, -3.0f, 7.5f};
    float out[3] = {};
    ArrayFromNormFloat(FMOD_SOUND_FORMAT_PCMFLOAT, in, in + 3, out);
    EXPECT_EQ(memcmp(in, out, sizeof(in)), 0);
    float back[3] = {};
    ArrayToNormFloat(FMOD_SOUND_FORMAT_PCMFLOAT, out, out + 3, back);
    EXPECT_EQ(memcmp(in, back, sizeof(in)), 0);

    LogCapture capture;
    float untouched[2] = {5.0f, 5.0f};
    const uint8_t raw[2] = {1, 2};
    ArrayToNormFloat(FMOD_SOUND_FORMAT_NONE, raw, raw + 2, untouched);
    EXPECT_NE(capture.Text().find("Conversion from this format NOT supported"), std::string::npos);
    EXPECT_EQ(untouched[0], 5.0f);
    uint8_t target[2] = {9, 9};
    // Writing logs nothing for a refused format, so the marker 9 staying in place is the check.
    ArrayFromNormFloat(FMOD_SOUND_FORMAT_NONE, in, in + 2, target);
    EXPECT_EQ(target[0], 9);
}
