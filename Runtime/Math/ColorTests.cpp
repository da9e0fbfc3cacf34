// Colour helpers: byte and word conversions, gamma curves, HTML colour texts,
// RGBM encoding and the active colour space.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

TEST(Color, NormalizedConversionsClampAndRound)
{
    struct Row { float v; int byte; int word; int signedByte; };
    // Halves round away from zero: 0.5 * 255 = 127.5 expects 128, and -0.5 * 127 = -63.5 expects
    // -64. 0.001 is lost in a byte (0.255) but gives 66 as a word (65.535).
    const Row rows[] = {
        { -2.0F, 0, 0, -127 }, { 0.0F, 0, 0, 0 }, { 0.5F, 128, 32768, 64 }, { 1.0F, 255, 65535, 127 },
        { 3.0F, 255, 65535, 127 }, { -0.5F, 0, 0, -64 }, { 0.001F, 0, 66, 0 }, { -1.0F, 0, 0, -127 },
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.byte, NormalizedToByte(row.v)) << row.v;
        EXPECT_EQ(row.word, NormalizedToWord(row.v)) << row.v;
        EXPECT_EQ(row.signedByte, NormalizedToSignedByte(row.v)) << row.v;
    }
    // NaN fails every ordered comparison, so a clamp has to be written to turn it into 0; these
    // checks pin that.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(0, NormalizedToByte(nan));
    EXPECT_EQ(0, NormalizedToWord(nan));
    EXPECT_EQ(0, NormalizedToSignedByte(nan));

    // The alpha of 2 is held to 255 here, which is why it comes back as exactly 1 below.
    ColorRGBA32 c(ColorRGBAf(0.0F, 0.5F, 1.0F, 2.0F));
    EXPECT_EQ(ColorRGBA32(0, 128, 255, 255), c);
    const ColorRGBAf back = c.ToColorRGBAf();
    EXPECT_FLOAT_EQ(128.0F / 255.0F, back.g);
    EXPECT_EQ(1.0F, back.a);
    // Fixes the packing with r in the lowest byte and a in the highest; GradientNEW::Evaluate
    // masks channels by this layout.
    EXPECT_EQ(0x04030201u, ColorRGBA32(1, 2, 3, 4).GetUInt32());
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), ColorRGBA32::FromUInt32(0x04030201u));
}

TEST(Color, GammaAndLinearCurves)
{
    struct Row { float gamma; float linear; };
    // 0.04045 is the last input of the straight segment. Divided by 12.92 it is about 0.003130805,
    // just above the 0.0031308 limit, so the way back takes the power branch and both pieces must
    // meet there.
    const Row rows[] = { { 0.0F, 0.0F }, { 0.04045F, 0.04045F / 12.92F }, { 0.5F, 0.21404114F }, { 1.0F, 1.0F } };
    for (const Row& row : rows)
    {
        EXPECT_NEAR(row.linear, GammaToLinearSpace(row.gamma), 1e-6F) << row.gamma;
        EXPECT_NEAR(row.gamma, LinearToGammaSpace(row.linear), 1e-5F) << row.linear;
    }
    EXPECT_FLOAT_EQ(std::pow(2.0F, 2.2F), GammaToLinearSpace(2.0F));
    EXPECT_FLOAT_EQ(std::pow(4.0F, 0.45454547F), LinearToGammaSpace(4.0F));
    EXPECT_EQ(0.0F, LinearToGammaSpace(-1.0F));
    EXPECT_FLOAT_EQ(0.001F * 12.92F, LinearToGammaSpace(0.001F));
    // The round trip crosses the joint between the straight and the curved piece in both
    // directions.
    for (float v = 0.0F; v < 1.0F; v += 0.01F)
        EXPECT_NEAR(v, LinearToGammaSpace(GammaToLinearSpace(v)), 1e-5F);
    const ColorRGBAf c = GammaToLinearSpace(ColorRGBAf(0.5F, 1.0F, 0.0F, 0.5F));
    // A converted alpha would be about 0.214.
    EXPECT_EQ(0.5F, c.a);
    EXPECT_EQ(1.0F, c.g);
}

TEST(Color, HtmlColorTable)
{
    struct Row { const char* text; bool ok; ColorRGBA32 color; };
    const ColorRGBA32 white(255, 255, 255, 255);
    // After '#', 3, 4, 6 or 8 hex digits pass. Short forms double each digit, so the 8 in "#F008"
    // becomes 0x88, and forms without alpha get 0xff. Names ignore case, and of the two spellings
    // "Grey" passes while "gray" fails.
    const Row rows[] = {
        { "#f00", true, ColorRGBA32(0xff, 0, 0, 0xff) },
        { "#F008", true, ColorRGBA32(0xff, 0, 0, 0x88) },
        { "#12AbEf", true, ColorRGBA32(0x12, 0xab, 0xef, 0xff) },
        { "#12abef80", true, ColorRGBA32(0x12, 0xab, 0xef, 0x80) },
        { "#12345", false, white },
        { "#1234567", false, white },
        { "#123456789", false, white },
        { "#", false, white },
        { "#12", false, white },
        { "#ggg", false, white },
        { "#12 456", false, white },
        { "red", true, ColorRGBA32(0xff, 0, 0, 0xff) },
        { "Grey", true, ColorRGBA32(0x80, 0x80, 0x80, 0xff) },
        { "gray", false, white },
        { "LightBlue", true, ColorRGBA32(0xad, 0xd8, 0xe6, 0xff) },
        { "aqua", true, ColorRGBA32(0, 0xff, 0xff, 0xff) },
        { "MAGENTA", true, ColorRGBA32(0xff, 0, 0xff, 0xff) },
        { "darkblue", true, ColorRGBA32(0, 0, 0xa0, 0xff) },
        { "", false, white },
    };
    for (const Row& row : rows)
    {
        // Starts from a colour that no row expects, so a failed parse has to write white rather
        // than leave the output alone.
        ColorRGBA32 out(1, 2, 3, 4);
        EXPECT_EQ(row.ok, TryParseHtmlColor(row.text, out)) << row.text;
        EXPECT_EQ(row.color, out) << row.text;
    }
}

TEST(Color, RGBMEncodingAndDecoding)
{
    const ColorRGBA32 black = EncodeRGBM(ColorRGBAf(0, 0, 0, 1), kRGBMRange8);
    // The alpha byte carries the multiplier, not the input alpha of 1, and black still expects 6
    // there instead of 0.
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 6), black);

    const ColorRGBAf bright(4.0F, 2.0F, 1.0F, 0.0F);
    const ColorRGBA32 encoded = EncodeRGBM(bright, kRGBMRange8);
    EXPECT_EQ(128, encoded.a);  // m = ceil(0.5 * 255) / 255
    // Red is 4 / 8 = 0.5, divided by the rounded-up multiplier: 0.5 / (128 / 255) is about 0.996,
    // byte 254. Decoding gives 254 / 255 * 128 / 255 * 8, about 4.0; the tolerance covers byte
    // rounding.
    EXPECT_EQ(NormalizedToByte(0.5F / (128.0F / 255.0F)), encoded.r);
    const ColorRGBAf decoded = DecodeRGBM(encoded, kRGBMRange8);
    EXPECT_NEAR(4.0F, decoded.r, 0.05F);
    EXPECT_NEAR(2.0F, decoded.g, 0.05F);
    EXPECT_NEAR(1.0F, decoded.b, 0.05F);
    // The input alpha was 0, but encoding does not keep it and decoding gives 1.
    EXPECT_EQ(1.0F, decoded.a);

    EXPECT_EQ(0x00003300u, DecodeRGBMChannel(0x0000FF00u, 102, 0x0000FF00u, 8));  // 255 * 102 / 510 = 51
    EXPECT_EQ(0x00FF0000u, DecodeRGBMChannel(0x00FF0000u, 1000, 0x00FF0000u, 16));  // held to 255
    // Shifting a 32-bit value by 32 is undefined in C++, so this pins 0 as the answer for that
    // shift.
    EXPECT_EQ(0u, DecodeRGBMChannel(0xFFFFFFFFu, 510, 0xFFFFFFFFu, 32));
}

// The query and the cache are statics that nothing resets, so the first check needs a process in
// which no query has answered yet.
TEST(Color, ActiveColorSpaceComesFromThePlayerSettings)
{
    EXPECT_EQ(-1, GetCachedActiveColorSpace());
    EXPECT_EQ(-1, GetActiveColorSpace());
    // A lambda without captures converts to the plain function pointer the setter takes; one with
    // captures would not compile. Installing it does not call it, so the cache still reads -1 on
    // the next line.
    SetValidatedColorSpaceQuery([] { return 1; });
    EXPECT_EQ(-1, GetCachedActiveColorSpace());
    EXPECT_EQ(1, GetActiveColorSpace());
    EXPECT_EQ(1, GetCachedActiveColorSpace());
    SetValidatedColorSpaceQuery(nullptr);
    EXPECT_EQ(-1, GetActiveColorSpace());
    EXPECT_EQ(1, GetCachedActiveColorSpace());
}
