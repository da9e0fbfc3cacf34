/*
 * Expands a 16-bit half to a 32-bit float with integer operations on the bits, apart from one
 * float subtraction that normalises denormals. The opposite direction lives in the header's
 * tables, which are spot-checked here at compile time.
 */
#include "Runtime/Math/Half.h"

// Exponent 127 is that of 1.0F: (0 + 15) << 10 is 0x3C00, and 23 mantissa bits shift down by 13 to
// leave 10.
static_assert(g_FloatToHalf.m_ExponentTable[127] == 0x3C00 && g_FloatToHalf.m_ShiftTable[127] == 13,
              "the half tables are complete at compile time");

void HalfToFloat(uint16_t half, float& out)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    const uint32_t magnitude = half & 0x7FFF;
    uint32_t bits = sign;
    if (magnitude != 0)
    {
        // With the sign masked off, this is the 5-bit exponent. Zero magnitude skips the branch,
        // so a signed zero keeps just its sign bit.
        const uint32_t exponent = magnitude >> 10;
        bits = magnitude << 13;
        if (exponent == 0)
        {
            // A denormal: borrow the implicit one of 2^-14 and take it away again.
            float withOne;
            // For half 0x0001 the bits become 2^-14 + 2^-24, and the subtraction leaves exactly
            // 2^-24.
            bits += 0x38800000;
            std::memcpy(&withOne, &bits, sizeof(withOne));
            const float value = withOne - 0.00006103515625F;
            std::memcpy(&bits, &value, sizeof(bits));
        }
        else if (exponent == 31)
            bits += 0x70000000;  // infinity or NaN
        else
            bits += 0x38000000;
        bits |= sign;
    }
    std::memcpy(&out, &bits, sizeof(out));
}
