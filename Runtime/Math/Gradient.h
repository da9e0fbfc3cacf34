#pragma once
// GradientNEW: up to eight colour keys and eight alpha keys over a normalised
// time 0..1, stored as bytes and 16-bit times (0..65535) and evaluated in
// integer arithmetic. Colour key i lives in keys[i]'s r, g, b bytes with
// colorTimes[i]; alpha key i in keys[i]'s a byte with alphaTimes[i]; both
// kinds stay sorted by time. Setters and readers complete or cut what they
// are given to two to eight keys of each kind; only SetConstantColor leaves
// one of each (a constant gradient, read with GetConstantColor).
//
// OptimizedGradient is the flattened form the particle code evaluates.
// Gradients are plain values; Evaluate is read-only and may run on any thread.
#include <algorithm>
#include <cstdint>
#include "Runtime/Math/Color.h"

struct OptimizedGradient
{
    enum { kMaxKeyCount = 16 };
    ColorRGBA32 colors[kMaxKeyCount];
    // Strictly increasing (InitializeOptimized makes them so).
    uint32_t times[kMaxKeyCount];
    // Entry k (k >= 1) is 2^24 / (times[k] - times[k - 1]) + 1; entry 0 is not set.
    uint32_t reciprocals[kMaxKeyCount];
    uint32_t count;

    // The colour at t (0 to 1, as a 16-bit fraction held to the first and
    // last key) in fixed point; white with fewer than two keys. Inline:
    // particles evaluate it once each, in loops of their own.
    ColorRGBA32 Evaluate(float t) const
    {
        if (count < 2)
            return ColorRGBA32(255, 255, 255, 255);
        // As NormalizedToWord: NaN and below 0 give 0, 1 and above 65535.
        float v = t > 0.0F ? t : 0.0F;
        v = v < 1.0F ? v : 1.0F;
        uint32_t w = uint32_t(v * 65535.0F + 0.5F);
        w = std::min(std::max(w, times[0]), times[count - 1]);
        // The segment ends at the first key at or after w; the last key is,
        // so the walk stops there at the latest.
        uint32_t i = 1;
        while (w > times[i])
            ++i;
        return Lerp(colors[i - 1], colors[i], ((w - times[i - 1]) * reciprocals[i]) >> 16);
    }
};

class GradientNEW
{
public:
    enum { kMaxKeyCount = 8, kMaxTime = 65535 };

    struct ColorKey
    {
        ColorRGBAf m_Color;  // alpha ignored
        float m_Time;
        ColorKey() : m_Color(1.0F, 1.0F, 1.0F, 1.0F), m_Time(0.0F) {}
        ColorKey(const ColorRGBAf& color, float time) : m_Color(color), m_Time(time) {}
    };
    struct AlphaKey
    {
        float m_Alpha;
        float m_Time;
        AlphaKey() : m_Alpha(1.0F), m_Time(0.0F) {}
        AlphaKey(float alpha, float time) : m_Alpha(alpha), m_Time(time) {}
    };

    // Opaque white: two keys of each kind at times 0 and 65535.
    GradientNEW();

    // The first eight keys given, converted, sorted by time and completed.
    void SetColorKeys(const ColorKey* keys, int count);
    void SetAlphaKeys(const AlphaKey* keys, int count);
    void SetKeys(const ColorKey* colorKeys, int colorCount, const AlphaKey* alphaKeys, int alphaCount);
    // Fewer than two keys become two keys of the first one at 0 and 65535;
    // counts above eight are cut to eight.
    void ValidateColorKeys();
    void ValidateAlphaKeys();
    void SwapColorKeys(int i, int j);
    void SwapAlphaKeys(int i, int j);

    ColorRGBA32 GetConstantColor() const { return m_Keys[0]; }
    // keys[0] = color and one key of each kind (Evaluate then gives white:
    // read the constant back with GetConstantColor).
    void SetConstantColor(const ColorRGBA32& color);

    ColorRGBA32 Evaluate(float time) const;
    void InitializeOptimized(OptimizedGradient& out) const;

    int GetNumColorKeys() const { return m_NumColorKeys; }
    int GetNumAlphaKeys() const { return m_NumAlphaKeys; }
    const ColorRGBA32& GetKey(int i) const { return m_Keys[i]; }
    uint16_t GetColorTime(int i) const { return m_ColorTimes[i]; }
    uint16_t GetAlphaTime(int i) const { return m_AlphaTimes[i]; }

    static const char* GetTypeString() { return "GradientNEW"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    ColorRGBA32 m_Keys[kMaxKeyCount];
    uint16_t m_ColorTimes[kMaxKeyCount];
    uint16_t m_AlphaTimes[kMaxKeyCount];
    uint8_t m_NumColorKeys;
    uint8_t m_NumAlphaKeys;
};

namespace GradientTransferNames
{
    extern const char* const kKeyNames[GradientNEW::kMaxKeyCount];
    extern const char* const kColorTimeNames[GradientNEW::kMaxKeyCount];
    extern const char* const kAlphaTimeNames[GradientNEW::kMaxKeyCount];
}

// "key0" ... "key7", "ctime0" ... "ctime7", "atime0" ... "atime7",
// "m_NumColorKeys", "m_NumAlphaKeys", then alignment; every field with meta
// flag 1. Readers complete the keys afterwards.
template<class TransferFunction>
void GradientNEW::Transfer(TransferFunction& transfer)
{
    for (int i = 0; i < kMaxKeyCount; i++)
        transfer.Transfer(m_Keys[i], GradientTransferNames::kKeyNames[i], kMathFieldMetaFlag);
    for (int i = 0; i < kMaxKeyCount; i++)
        transfer.Transfer(m_ColorTimes[i], GradientTransferNames::kColorTimeNames[i], kMathFieldMetaFlag);
    for (int i = 0; i < kMaxKeyCount; i++)
        transfer.Transfer(m_AlphaTimes[i], GradientTransferNames::kAlphaTimeNames[i], kMathFieldMetaFlag);
    transfer.Transfer(m_NumColorKeys, "m_NumColorKeys", kMathFieldMetaFlag);
    transfer.Transfer(m_NumAlphaKeys, "m_NumAlphaKeys", kMathFieldMetaFlag);
    transfer.Align();
    if (transfer.IsReading())
    {
        ValidateColorKeys();
        ValidateAlphaKeys();
    }
}
