/*
 * Parses HTML colour text into bytes and packs float colours into RGBM bytes and back. Text
 * without a leading '#' is looked up in a fixed name table; otherwise its digits are checked,
 * brought to the long form and converted. Encoding divides by the range and stores a shared
 * multiplier in alpha, which decoding multiplies back in.
 */
#include "Runtime/Math/Color.h"
#include <cmath>
#include <cstring>
#include "Runtime/Utilities/Word.h"

namespace
{
struct HTMLColorName
{
    const char* name;
    ColorRGBA32 color;
};
// Tried in this order.
const HTMLColorName kFormattingHTMLColorStrings[] = {
    { "red", ColorRGBA32(0xff, 0x00, 0x00, 0xff) },
    { "cyan", ColorRGBA32(0x00, 0xff, 0xff, 0xff) },
    { "blue", ColorRGBA32(0x00, 0x00, 0xff, 0xff) },
    { "darkblue", ColorRGBA32(0x00, 0x00, 0xa0, 0xff) },
    { "lightblue", ColorRGBA32(0xad, 0xd8, 0xe6, 0xff) },
    { "purple", ColorRGBA32(0x80, 0x00, 0x80, 0xff) },
    { "yellow", ColorRGBA32(0xff, 0xff, 0x00, 0xff) },
    { "lime", ColorRGBA32(0x00, 0xff, 0x00, 0xff) },
    { "fuchsia", ColorRGBA32(0xff, 0x00, 0xff, 0xff) },
    { "white", ColorRGBA32(0xff, 0xff, 0xff, 0xff) },
    { "silver", ColorRGBA32(0xc0, 0xc0, 0xc0, 0xff) },
    { "grey", ColorRGBA32(0x80, 0x80, 0x80, 0xff) },
    { "black", ColorRGBA32(0x00, 0x00, 0x00, 0xff) },
    { "orange", ColorRGBA32(0xff, 0xa5, 0x00, 0xff) },
    { "brown", ColorRGBA32(0xa5, 0x2a, 0x2a, 0xff) },
    { "maroon", ColorRGBA32(0x80, 0x00, 0x00, 0xff) },
    { "green", ColorRGBA32(0x00, 0x80, 0x00, 0xff) },
    { "olive", ColorRGBA32(0x80, 0x80, 0x00, 0xff) },
    { "navy", ColorRGBA32(0x00, 0x00, 0x80, 0xff) },
    { "teal", ColorRGBA32(0x00, 0x80, 0x80, 0xff) },
    { "aqua", ColorRGBA32(0x00, 0xff, 0xff, 0xff) },
    { "magenta", ColorRGBA32(0xff, 0x00, 0xff, 0xff) },
};
const size_t kMaxHtmlColorLength = 9;  // '#' and eight digits
// Keeps the divisor above zero for black, whose alpha becomes ceil(5.1) = 6.
const float kMinRGBMMultiplier = 0.02F;
}

bool TryParseHtmlColor(const char* text, ColorRGBA32& out)
{
    out = ColorRGBA32(255, 255, 255, 255);
    if (text == nullptr)
        return false;
    if (text[0] != '#')
    {
        for (const HTMLColorName& entry : kFormattingHTMLColorStrings)
        {
            if (StrICmp(text, entry.name) == 0)
            {
                out = entry.color;
                return true;
            }
        }
        return false;
    }

    const size_t length = strlen(text);
    // This limit also keeps the digits within the buffer below.
    if (length > kMaxHtmlColorLength)
        return false;
    for (size_t i = 1; i < length; i++)
        if (HexDigitValue(text[i]) < 0)
            return false;

    char digits[kMaxHtmlColorLength];
    size_t digitCount = length - 1;
    // Short forms double each digit: "#f80" becomes "ff8800" and the count goes from 3 to 6.
    if (length == 4 || length == 5)
    {
        for (size_t i = 0; i < digitCount; i++)
            digits[2 * i] = digits[2 * i + 1] = text[1 + i];
        digitCount *= 2;
    }
    else if (length == 7 || length == 9)
        memcpy(digits, text + 1, digitCount);
    else
        return false;

    // With six digits only three bytes are written, so alpha stays 255.
    uint8_t bytes[4] = { 255, 255, 255, 255 };
    if (!HexStringToBytes(digits, digitCount / 2, bytes))
        return false;
    out = ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
    return true;
}

ColorRGBA32 EncodeRGBM(const ColorRGBAf& color, RGBMRanges range)
{
    const float scale = static_cast<float>(range);
    const float r = color.r / scale;
    const float g = color.g / scale;
    const float b = color.b / scale;
    float m = std::max(std::max(r, g), std::max(b, kMinRGBMMultiplier));
    // Rounding up to a whole byte step keeps each ratio at or below 1. For (4, 2, 0) and range 8,
    // m goes from 0.5 to 128/255, giving bytes 254, 127, 0, 128. Red 16 exceeds the range: alpha
    // is held at 255, and it decodes as 8.
    m = std::ceil(m * 255.0F) / 255.0F;
    return ColorRGBA32(NormalizedToByte(r / m), NormalizedToByte(g / m), NormalizedToByte(b / m), NormalizedToByte(m));
}

ColorRGBAf DecodeRGBM(const ColorRGBA32& color, RGBMRanges range)
{
    // 65025 is 255 * 255, which normalises the colour byte and the multiplier byte in one step.
    const float k = static_cast<float>(range) * color.a / 65025.0F;
    return ColorRGBAf(color.r * k, color.g * k, color.b * k, 1.0F);
}

uint32_t DecodeRGBMChannel(uint32_t pixel, uint32_t multiplier, uint32_t mask, uint32_t shift)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++.
    if (shift >= 32)
        return 0;
    // 200 with multiplier 255 gives 100; with 1020 it would be 400 and is held to 255, so it
    // cannot spill past eight bits.
    const uint32_t value = std::min<uint32_t>(((pixel & mask) >> shift) * multiplier / 510u, 255u);
    return value << shift;
}
