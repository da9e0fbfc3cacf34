#pragma once
// 16-bit half floats. Float to half truncates the mantissa (never rounds):
// exponents below the half range become signed zero, those above it
// infinity, and infinities and NaNs keep their mantissa's top bits. Half to
// float is exact.
//
// The conversion tables are built at compile time, so every thread sees them
// complete from the first conversion on.
#include <cstdint>
#include <cstring>

class FloatToHalfConverter
{
public:
    constexpr FloatToHalfConverter() : m_ExponentTable{}, m_ShiftTable{} { InitializePrecomputeTables(); }

    // Both tables are indexed by the float's 8-bit exponent.
    constexpr void InitializePrecomputeTables()
    {
        for (int e = 0; e < 256; e++)
        {
            const int i = e - 127;
            if (i < -24)
            {
                m_ExponentTable[e] = 0;
                m_ShiftTable[e] = 24;
            }
            else if (i < -14)
            {
                m_ExponentTable[e] = static_cast<uint16_t>(0x0400 >> (-i - 14));
                m_ShiftTable[e] = static_cast<uint8_t>(-i - 1);
            }
            else if (i <= 15)
            {
                m_ExponentTable[e] = static_cast<uint16_t>((i + 15) << 10);
                m_ShiftTable[e] = 13;
            }
            else
            {
                m_ExponentTable[e] = 0x7C00;
                m_ShiftTable[e] = i == 128 ? 13 : 24;
            }
        }
    }

    void Convert(float f, uint16_t& out) const
    {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof(bits));
        const uint32_t e = (bits >> 23) & 0xFF;
        out = static_cast<uint16_t>(m_ExponentTable[e] | ((bits >> 16) & 0x8000) | ((bits & 0x007FFFFF) >> m_ShiftTable[e]));
    }

    uint16_t m_ExponentTable[256];
    uint8_t m_ShiftTable[256];
};

inline constexpr FloatToHalfConverter g_FloatToHalf{};

inline uint16_t FloatToHalf(float f)
{
    uint16_t h;
    g_FloatToHalf.Convert(f, h);
    return h;
}

void HalfToFloat(uint16_t half, float& out);
inline float HalfToFloat(uint16_t half)
{
    float f;
    HalfToFloat(half, f);
    return f;
}
