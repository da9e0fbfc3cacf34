#pragma once
// The `half` value type: 16 bits (1 sign, 5 exponent, 10 mantissa) that round
// half up when made from a float and read back through a table of all 65,536
// patterns. The truncating FloatToHalf / exact HalfToFloat pair the pixel
// converters use lives in Runtime/Math/Half.h. The tables are constants built
// at compile time, so there is no first-use race. Any thread.
#include <cstdint>
#include <cstring>
#include "Runtime/Math/Half.h"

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
