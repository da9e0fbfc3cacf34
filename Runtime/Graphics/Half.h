#pragma once
// Half floats (1 sign, 5 exponent, 10 mantissa bits), two schemes:
// - FloatToHalf / HalfToFloat: the fast pair the pixel converters use;
//   FloatToHalf truncates, HalfToFloat is exact.
// - half: a 16-bit value type that rounds half up when made from a float and
//   reads back through a table of all 65,536 patterns.
// Every table is a constant built at compile time, so no thread can see one
// half made and there is no first-use race. Any thread.
#include <cstdint>
#include <cstring>

class FloatToHalfConverter
{
public:
    constexpr FloatToHalfConverter() : m_BaseTable(), m_ShiftTable(), m_Initialized(false) { BuildTables(); }

    // Fills the tables again (they are built by the constructor already, at
    // compile time for g_FloatToHalf); the same values every time.
    void InitializePrecomputeTables();

    void Convert(const float& source, uint16_t& destination) const
    {
        uint32_t bits;
        memcpy(&bits, &source, sizeof(bits));
        const uint32_t index = (bits >> 23) & 0xFF;
        const uint32_t shift = static_cast<uint32_t>(m_ShiftTable[index]);
        const uint32_t mantissa = bits & 0x007FFFFF;
        destination = static_cast<uint16_t>(m_BaseTable[index] | ((bits >> 31) << 15) | (shift >= 32 ? 0 : (mantissa >> shift)));
    }

    bool IsInitialized() const { return m_Initialized; }

private:
    // Per biased float exponent: the half's exponent and top mantissa bits, and
    // the shift that drops the mantissa bits that do not fit.
    constexpr void BuildTables()
    {
        for (int i = 0; i < 256; ++i)
        {
            const int e = i - 127;
            if (e < -24)
            {
                m_BaseTable[i] = 0;
                m_ShiftTable[i] = 24;
            }
            else if (e < -14)
            {
                m_BaseTable[i] = static_cast<uint16_t>(1024 >> (-e - 14));
                m_ShiftTable[i] = static_cast<int8_t>(-e - 1);
            }
            else if (e < 16)
            {
                m_BaseTable[i] = static_cast<uint16_t>((e + 15) << 10);
                m_ShiftTable[i] = 13;
            }
            else
            {
                m_BaseTable[i] = 0x7C00;
                m_ShiftTable[i] = static_cast<int8_t>(e == 128 ? 13 : 24);
            }
        }
        m_Initialized = true;
    }

    uint16_t m_BaseTable[256];
    int8_t m_ShiftTable[256];
    bool m_Initialized;
};

extern const FloatToHalfConverter g_FloatToHalf;

// Truncating, through g_FloatToHalf.
uint16_t FloatToHalf(float value);
// Exact.
void HalfToFloat(uint16_t value, float& result);
float HalfToFloat(uint16_t value);

class half
{
public:
    half() = default;
    half(float f);
    operator float() const
    {
        float f;
        memcpy(&f, &_toFloat.bits[_h], sizeof(f));
        return f;
    }

    uint16_t bits() const { return _h; }
    void setBits(uint16_t bits) { _h = bits; }

    // Float bits to half bits for the values the exponent table does not cover.
    static int16_t convert(int i);
    // Raises the floating-point overflow flag.
    static float overflow();
    // Checks the tables against a fresh computation and converts the edge values.
    static bool selftest();

    struct ToFloatTable { uint32_t bits[1 << 16]; };
    struct ExponentTable { uint16_t values[1 << 9]; };
    static const ToFloatTable _toFloat;
    static const ExponentTable _eLut;
    static const bool _itWorks;

private:
    uint16_t _h;
};
