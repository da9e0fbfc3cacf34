#pragma once
// Colour values: four floats, or four bytes in r, g, b, a memory order; their
// conversions, HTML colour texts and RGBM encoding.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/MathTransferFlags.h"

struct ColorRGBAf
{
    float r, g, b, a;

    ColorRGBAf() = default;
    constexpr ColorRGBAf(float inR, float inG, float inB, float inA = 1.0F) : r(inR), g(inG), b(inB), a(inA) {}

    float* GetPtr() { return &r; }
    const float* GetPtr() const { return &r; }

    bool operator==(const ColorRGBAf& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const ColorRGBAf& c) const { return !(*this == c); }

    ColorRGBAf& operator+=(const ColorRGBAf& c) { r += c.r; g += c.g; b += c.b; a += c.a; return *this; }
    ColorRGBAf& operator-=(const ColorRGBAf& c) { r -= c.r; g -= c.g; b -= c.b; a -= c.a; return *this; }
    ColorRGBAf& operator*=(float s) { r *= s; g *= s; b *= s; a *= s; return *this; }
    ColorRGBAf& operator/=(float s) { r /= s; g /= s; b /= s; a /= s; return *this; }

    static const char* GetTypeString() { return "ColorRGBA"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.AddMetaFlag(kMathValueStructMetaFlag);
        transfer.Transfer(r, "r", kMathFieldMetaFlag);
        transfer.Transfer(g, "g", kMathFieldMetaFlag);
        transfer.Transfer(b, "b", kMathFieldMetaFlag);
        transfer.Transfer(a, "a", kMathFieldMetaFlag);
    }
};

inline ColorRGBAf operator+(const ColorRGBAf& x, const ColorRGBAf& y) { return ColorRGBAf(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a); }
inline ColorRGBAf operator-(const ColorRGBAf& x, const ColorRGBAf& y) { return ColorRGBAf(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a); }
inline ColorRGBAf operator*(const ColorRGBAf& c, float s) { return ColorRGBAf(c.r * s, c.g * s, c.b * s, c.a * s); }
inline ColorRGBAf operator*(float s, const ColorRGBAf& c) { return ColorRGBAf(c.r * s, c.g * s, c.b * s, c.a * s); }

// Unclamped: (1 - t) x + t y per component.
inline ColorRGBAf Lerp(const ColorRGBAf& x, const ColorRGBAf& y, float t)
{
    const float s = 1.0F - t;
    return ColorRGBAf(s * x.r + t * y.r, s * x.g + t * y.g, s * x.b + t * y.b, s * x.a + t * y.a);
}

// v held to 0..1, times 255 (65535), plus 0.5, truncated; NaN gives 0.
inline uint8_t NormalizedToByte(float v)
{
    v = std::min(std::max(v, 0.0F), 1.0F);
    return SaturatingFloatToInt<uint8_t>(v * 255.0F + 0.5F);
}
inline uint16_t NormalizedToWord(float v)
{
    v = std::min(std::max(v, 0.0F), 1.0F);
    return SaturatingFloatToInt<uint16_t>(v * 65535.0F + 0.5F);
}
// v held to -1..1 and scaled by 127, rounded half away from zero; NaN gives 0.
inline int8_t NormalizedToSignedByte(float v)
{
    v = std::min(std::max(v, -1.0F), 1.0F);
    const float c = v * 127.0F + 0.5F;
    return SaturatingFloatToInt<int8_t>(c >= 0.0F ? c : c - 0.99999994F);
}

// Read as a little-endian 32-bit word, r is the low byte.
struct ColorRGBA32
{
    uint8_t r, g, b, a;

    ColorRGBA32() = default;
    constexpr ColorRGBA32(uint8_t inR, uint8_t inG, uint8_t inB, uint8_t inA) : r(inR), g(inG), b(inB), a(inA) {}
    explicit ColorRGBA32(const ColorRGBAf& c) { Set(c); }

    // Each channel through NormalizedToByte.
    void Set(const ColorRGBAf& c)
    {
        r = NormalizedToByte(c.r);
        g = NormalizedToByte(c.g);
        b = NormalizedToByte(c.b);
        a = NormalizedToByte(c.a);
    }
    // Each byte divided by 255.
    ColorRGBAf ToColorRGBAf() const { return ColorRGBAf(r / 255.0F, g / 255.0F, b / 255.0F, a / 255.0F); }
    explicit operator ColorRGBAf() const { return ToColorRGBAf(); }

    // The word r | g << 8 | b << 16 | a << 24, whatever the host's byte order.
    uint32_t GetUInt32() const { return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24); }
    static ColorRGBA32 FromUInt32(uint32_t v)
    {
        return ColorRGBA32(uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24));
    }

    // Each channel c becomes floor(c · (o + 1) / 256): white keeps a
    // colour, black makes it black.
    ColorRGBA32& operator*=(const ColorRGBA32& o)
    {
        r = uint8_t((uint32_t(r) * (uint32_t(o.r) + 1u)) >> 8);
        g = uint8_t((uint32_t(g) * (uint32_t(o.g) + 1u)) >> 8);
        b = uint8_t((uint32_t(b) * (uint32_t(o.b) + 1u)) >> 8);
        a = uint8_t((uint32_t(a) * (uint32_t(o.a) + 1u)) >> 8);
        return *this;
    }

    bool operator==(const ColorRGBA32& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const ColorRGBA32& c) const { return !(*this == c); }

    // Stored as one "unsigned int" whose bytes are r, g, b, a in the stream's
    // order in every file: a transferer that swaps is handed the value swapped
    // in advance, so the swap undoes itself.
    static const char* GetTypeString() { return "ColorRGBA"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        uint32_t rgba;
        std::memcpy(&rgba, this, sizeof(rgba));
        if (transfer.ConvertEndianess())
            rgba = __builtin_bswap32(rgba);
        transfer.Transfer(rgba, "rgba", kMathFieldMetaFlag);
        if (transfer.ConvertEndianess())
            rgba = __builtin_bswap32(rgba);
        if (transfer.IsReading())
            std::memcpy(this, &rgba, sizeof(rgba));
    }
};

// colours[i] *= by[i] for n colours, channel by channel over the bytes, so
// the compiler can widen and multiply many channels at once (particle loops
// tint every particle each frame).
inline void MultiplyColors(ColorRGBA32* colors, const ColorRGBA32* by, size_t n)
{
    uint8_t* __restrict c = reinterpret_cast<uint8_t*>(colors);
    const uint8_t* __restrict o = reinterpret_cast<const uint8_t*>(by);
    for (size_t k = 0; k < n * 4; ++k)
        c[k] = uint8_t((uint32_t(c[k]) * (uint32_t(o[k]) + 1u)) >> 8);
}
static_assert(sizeof(ColorRGBA32) == 4, "ColorRGBA32 is one 32-bit word");

// a + floor(f · (b − a) / 256) per channel, f from 0 to 256 (larger reads as
// 256); rounded down also where b < a.
inline ColorRGBA32 Lerp(const ColorRGBA32& a, const ColorRGBA32& b, unsigned f)
{
    // a + floor(f · (b − a) / 256) = floor((a · (256 − f) + b · f) / 256),
    // whose terms are never negative: red with blue and green with alpha are
    // blended two at a time in one word, each lane below 2^16.
    const uint32_t k = f > 256u ? 256u : f, ka = 256u - k;
    const uint32_t wa = a.GetUInt32(), wb = b.GetUInt32();
    const uint32_t rb = (((wa & 0x00FF00FFu) * ka + (wb & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu;
    const uint32_t ga = (((wa >> 8) & 0x00FF00FFu) * ka + ((wb >> 8) & 0x00FF00FFu) * k) & 0xFF00FF00u;
    return ColorRGBA32::FromUInt32(rb | ga);
}

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" (hexadecimal, either case) or one of
// the colour names ("red" ... "magenta", case-insensitive). out is opaque
// white first; false for anything else.
bool TryParseHtmlColor(const char* text, ColorRGBA32& out);

// Multipliers of the RGBM encoding: the enumerator's value is the range.
enum RGBMRanges
{
    kRGBMRange8 = 8
};
// Colour / range packed so that rgb * (a * range) restores it; the input alpha is ignored.
ColorRGBA32 EncodeRGBM(const ColorRGBAf& color, RGBMRanges range);
ColorRGBAf DecodeRGBM(const ColorRGBA32& color, RGBMRanges range);
// One masked channel of a packed pixel times multiplier / 510, held to 255,
// back in its place (a shift of 32 or more gives 0).
uint32_t DecodeRGBMChannel(uint32_t pixel, uint32_t multiplier, uint32_t mask, uint32_t shift);
