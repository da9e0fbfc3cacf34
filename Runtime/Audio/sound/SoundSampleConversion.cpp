/*
 * Turns stored sound samples into floats and floats back into stored samples, with one switch case
 * per format. Both directions walk the input once from front to back and write to a buffer the
 * caller must have sized, since neither is told its length. Integer output goes through ToSample
 * for scaling and clamping, while float data is copied with neither. No state is kept between
 * calls.
 */
#include "Runtime/Audio/sound/SoundSampleConversion.h"
#include <cstring>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // A sample of the given bit count from x in [-1, 1], saturated to the
    // format's own range.
    int32_t ToSample(float x, int bits)
    {
        // One past the largest positive sample: for 8 bits it is 128, so 1.0 scales to 128 and is
        // cut to 127, while -1.0 gives -128, which fits.
        const int32_t limit = 1 << (bits - 1);
        // Saturates before the clamp below, because a plain cast of a float beyond int32_t's range
        // is undefined.
        const int32_t v = SaturatingFloatToInt<int32_t>(x * static_cast<float>(limit));
        return v >= limit ? limit - 1 : (v < -limit ? -limit : v);
    }
}

void ArrayToNormFloat(FMOD_SOUND_FORMAT format, const void* begin, const void* end, float* out)
{
    const uint8_t* p = static_cast<const uint8_t*>(begin);
    const uint8_t* e = static_cast<const uint8_t*>(end);
    switch (format)
    {
        case FMOD_SOUND_FORMAT_PCM8:
            for (; p < e; p++)
                *out++ = static_cast<float>(static_cast<int8_t>(*p)) * (1.0f / 128.0f);
            break;
        case FMOD_SOUND_FORMAT_PCM16:
            // A trailing partial sample is dropped: 5 bytes give two floats.
            for (; p + 2 <= e; p += 2)
            {
                int16_t v;
                // Copied bytewise because p need not be aligned for int16_t.
                memcpy(&v, p, 2);
                *out++ = static_cast<float>(v) * (1.0f / 32768.0f);
            }
            break;
        case FMOD_SOUND_FORMAT_PCM24:
            for (; p + 3 <= e; p += 3)
            {
                int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                                 (static_cast<uint32_t>(p[2]) << 16));
                // Bit 23 is the sign: bytes FF FF FF read as 16777215, and taking off 16777216
                // gives -1.
                if (v & 0x800000)
                    v -= 0x1000000;
                *out++ = static_cast<float>(v) * (1.0f / 8388608.0f);
            }
            break;
        case FMOD_SOUND_FORMAT_PCMFLOAT:
            memcpy(out, p, static_cast<size_t>(e - p) / 4 * 4);
            break;
        default:
            ErrorString("Conversion from this format NOT supported");
            break;
    }
}

void ArrayFromNormFloat(FMOD_SOUND_FORMAT format, const float* begin, const float* end, void* out)
{
    uint8_t* o = static_cast<uint8_t*>(out);
    switch (format)
    {
        case FMOD_SOUND_FORMAT_PCM8:
            for (const float* p = begin; p < end; p++)
                *o++ = static_cast<uint8_t>(ToSample(*p, 8));
            break;
        case FMOD_SOUND_FORMAT_PCM16:
            for (const float* p = begin; p < end; p++, o += 2)
            {
                const int16_t v = static_cast<int16_t>(ToSample(*p, 16));
                memcpy(o, &v, 2);
            }
            break;
        case FMOD_SOUND_FORMAT_PCM24:
            for (const float* p = begin; p < end; p++)
            {
                // Unsigned keeps the two's complement bits for the shifts: -2 is stored as FE FF
                // FF.
                const uint32_t v = static_cast<uint32_t>(ToSample(*p, 24));
                *o++ = static_cast<uint8_t>(v);
                *o++ = static_cast<uint8_t>(v >> 8);
                *o++ = static_cast<uint8_t>(v >> 16);
            }
            break;
        case FMOD_SOUND_FORMAT_PCMFLOAT:
            memcpy(o, begin, static_cast<size_t>(end - begin) * sizeof(float));
            break;
        default:
            break;
    }
}
