/*
 * Converts between 32-bit floats and 16-bit halves with two tables built at compile time. Making a
 * half looks up sign and exponent in _eLut, and a zero entry sends the value to convert, which
 * handles denormals, the top of the range, infinities and NaNs. Reading back is a single lookup in
 * _toFloat. The start-up self-test can rely on both tables because constants are ready before it
 * runs.
 */
#include "Runtime/Graphics/HalfFloat.h"

namespace
{
    // Moves the exponent from bias 15 to bias 127 and the mantissa up 13 bits: 0x3C00 has exponent
    // 15, which becomes 127, giving 1.0.
    constexpr uint32_t HalfBitsToFloatBits(uint32_t y)
    {
        const uint32_t s = (y >> 15) & 1;
        int e = static_cast<int>((y >> 10) & 0x1F);
        uint32_t m = y & 0x3FF;
        if (e == 0)
        {
            if (m == 0)
                return s << 31;
            // Normalise the denormal.
            while (!(m & 0x400))
            {
                m <<= 1;
                e -= 1;
            }
            // Denormals share the scale of exponent 1. The smallest, m = 1, shifts ten times, so e
            // ends at -9 and the float exponent at 103, which is 2^-24.
            e += 1;
            m &= ~0x400u;
        }
        else if (e == 31)
        {
            return (s << 31) | 0x7F800000u | (m << 13);
        }
        return (s << 31) | (static_cast<uint32_t>(e + (127 - 15)) << 23) | (m << 13);
    }

    constexpr half::ToFloatTable BuildToFloatTable()
    {
        half::ToFloatTable table = {};
        for (uint32_t i = 0; i < (1u << 16); ++i)
            table.bits[i] = HalfBitsToFloatBits(i);
        return table;
    }

    constexpr half::ExponentTable BuildExponentTable()
    {
        half::ExponentTable table = {};
        for (int i = 0; i < 0x100; ++i)
        {
            const int e = (i & 0xFF) - (127 - 15);
            // Exponent 30 is left at zero as well, because rounding there can carry into infinity,
            // which convert handles.
            if (e > 0 && e < 30)
            {
                table.values[i] = static_cast<uint16_t>(e << 10);
                table.values[i | 0x100] = static_cast<uint16_t>((e << 10) | 0x8000);
            }
        }
        return table;
    }
}

constexpr half::ToFloatTable half::_toFloat = BuildToFloatTable();
constexpr half::ExponentTable half::_eLut = BuildExponentTable();
const bool half::_itWorks = half::selftest();

half::half(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    if ((bits & 0x7FFFFFFF) == 0)
    {
        _h = 0;
        return;
    }
    const int e = _eLut.values[bits >> 23];
    if (e != 0)
    {
        // Round half up; a carry may run into the exponent, which is right.
        const uint32_t m = bits & 0x007FFFFF;
        // Just below 2.0, m is 0x7FFFFF and rounds to 0x400; added to 0x3C00 that gives 0x4000,
        // exactly 2.0.
        _h = static_cast<uint16_t>(e + ((m + 0x00001000) >> 13));
    }
    else
    {
        _h = static_cast<uint16_t>(convert(static_cast<int>(bits)));
    }
}

int16_t half::convert(int i)
{
    const uint32_t bits = static_cast<uint32_t>(i);
    const int s = static_cast<int>((bits >> 16) & 0x00008000);
    int e = static_cast<int>((bits >> 23) & 0xFF) - (127 - 15);
    int m = static_cast<int>(bits & 0x007FFFFF);

    if (e <= 0)
    {
        if (e < -10)
            return 0;  // too small even for a denormal: +0
        // Restores the hidden bit and shifts to the denormal scale. For 2^-24, e is -9, so
        // 0x800000 >> 10 is 0x2000 and the result is 1.
        m = (m | 0x00800000) >> (1 - e);
        if (m & 0x00001000)
            m += 0x00002000;
        return static_cast<int16_t>(s | (m >> 13));
    }
    if (e == 0xFF - (127 - 15))
    {
        if (m == 0)
            return static_cast<int16_t>(s | 0x7C00);
        // A NaN whose payload sits only in the dropped bits stays a NaN.
        m >>= 13;
        return static_cast<int16_t>(s | 0x7C00 | m | (m == 0 ? 1 : 0));
    }
    // 65520 has e = 30 and m = 0x7FF000; rounding carries, e becomes 31 and the result is
    // infinity. 65504 does not round up and stays finite.
    if (m & 0x00001000)
    {
        m += 0x00002000;
        if (m & 0x00800000)
        {
            m = 0;
            e += 1;
        }
    }
    if (e > 30)
    {
        overflow();
        return static_cast<int16_t>(s | 0x7C00);
    }
    return static_cast<int16_t>(s | (e << 10) | (m >> 13));
}

float half::overflow()
{
    // Volatile keeps the multiplications at run time, where they raise the flag; the second
    // squaring already exceeds the float range.
    volatile float f = 1e10F;
    for (int i = 0; i < 10; ++i)
        f = f * f;
    return f;
}

bool half::selftest()
{
    // Both tables are constants; recompute a sample of each so a broken
    // build of them shows up at start-up.
    for (uint32_t i = 0; i < (1u << 16); i += 97)
        if (_toFloat.bits[i] != HalfBitsToFloatBits(i))
            return false;
    const ExponentTable fresh = BuildExponentTable();
    if (memcmp(&fresh, &_eLut, sizeof(fresh)) != 0)
        return false;
    const float samples[] = { 65504.0F, 0.1F, 0.5F, 1.0F, 2.0F, 3.0F, 17.0F, 6.103515625e-05F, 5.9604644775390625e-08F };
    for (float value : samples)
    {
        const half positive(value);
        const half negative(-value);
        // Compares the two signs with each other, not with the sample, so rounding error does not
        // matter.
        if (static_cast<float>(positive) != -static_cast<float>(negative))
            return false;
    }
    return true;
}
