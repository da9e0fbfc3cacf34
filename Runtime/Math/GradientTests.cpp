// Gradients: the integer blend (exact byte results), key conversion, sorting
// and completion, and the flattened form.
#include "Runtime/Math/Gradient.h"
#include <gtest/gtest.h>

namespace
{
typedef GradientNEW::ColorKey ColorKey;
typedef GradientNEW::AlphaKey AlphaKey;

// Only the colour keys are replaced. The alpha keys stay those of a new gradient, so the tests
// below can expect alpha 255 at both ends and between them.
GradientNEW BlackToWhite()
{
    GradientNEW g;
    const ColorKey keys[] = { ColorKey(ColorRGBAf(0, 0, 0, 1), 0.0F), ColorKey(ColorRGBAf(1, 1, 1, 1), 1.0F) };
    g.SetColorKeys(keys, 2);
    return g;
}
}

TEST(Gradient, DefaultIsOpaqueWhiteEverywhere)
{
    GradientNEW g;
    EXPECT_EQ(2, g.GetNumColorKeys());
    EXPECT_EQ(2, g.GetNumAlphaKeys());
    for (float t : { -1.0F, 0.0F, 0.3F, 1.0F, 2.0F })
        EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), g.Evaluate(t)) << t;
}

TEST(Gradient, BlendsInStepsOfOne256th)
{
    GradientNEW g = BlackToWhite();
    // Half of 255 is 127.5 and the expected byte is 127: the blend drops the fraction. The exact
    // values matter here, so a change to a rounding blend fails this line.
    EXPECT_EQ(ColorRGBA32(127, 127, 127, 255), g.Evaluate(0.5F));
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 255), g.Evaluate(0.0F));
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), g.Evaluate(1.0F));
    EXPECT_EQ(g.Evaluate(0.0F), g.Evaluate(-1.0F));
    EXPECT_EQ(g.Evaluate(1.0F), g.Evaluate(2.0F));

    // A falling channel: the wrapped products still give the lower value.
    GradientNEW falling;
    // Red falls from 255 to 0 while blue rises, and both are expected as 127 halfway, so the
    // fraction is dropped in either direction. Green goes from 128 to 0 and gives an even 64.
    const ColorKey down[] = { ColorKey(ColorRGBAf(1, 0.5F, 0, 1), 0.0F), ColorKey(ColorRGBAf(0, 0, 1, 1), 1.0F) };
    const AlphaKey alpha[] = { AlphaKey(1.0F, 0.0F), AlphaKey(0.0F, 1.0F) };
    falling.SetKeys(down, 2, alpha, 2);
    const ColorRGBA32 mid = falling.Evaluate(0.5F);
    EXPECT_EQ(127, mid.r);
    EXPECT_EQ(64, mid.g);
    EXPECT_EQ(127, mid.b);
    EXPECT_EQ(127, mid.a);
    EXPECT_EQ(0, falling.Evaluate(1.0F).a);
}

TEST(Gradient, KeysAreConvertedSortedCutAndCompleted)
{
    // Key i has red i/10 and time 1 - i/10, so the keys arrive in falling time order. The cut to
    // eight comes before the sort: keys 8 and 9, at times 0.2 and 0.1, are dropped although they
    // would sort first.
    ColorKey ten[10];
    for (int i = 0; i < 10; i++)
        ten[i] = ColorKey(ColorRGBAf(i / 10.0F, 0, 0, 1), 1.0F - i / 10.0F);
    GradientNEW g;
    g.SetColorKeys(ten, 10);
    ASSERT_EQ(8, g.GetNumColorKeys());
    // The first eight given, now in time order: 0.3 (key 7) first, 1.0 (key 0) last.
    EXPECT_EQ(NormalizedToWord(0.3F), g.GetColorTime(0));
    EXPECT_EQ(NormalizedToByte(0.7F), g.GetKey(0).r);
    EXPECT_EQ(65535, g.GetColorTime(7));
    EXPECT_EQ(0, g.GetKey(7).r);
    for (int i = 1; i < 8; i++)
        EXPECT_LE(g.GetColorTime(i - 1), g.GetColorTime(i));
    // Alpha bytes are untouched by colour keys.
    EXPECT_EQ(255, g.GetKey(1).a);

    // A single key is completed to two with the same colour, at times 0 and 65535. Its own time of
    // 0.5 is not kept, and the gradient evaluates to one colour throughout.
    GradientNEW one;
    const ColorKey single[] = { ColorKey(ColorRGBAf(0.2F, 0.4F, 0.6F, 1), 0.5F) };
    one.SetColorKeys(single, 1);
    ASSERT_EQ(2, one.GetNumColorKeys());
    EXPECT_EQ(0, one.GetColorTime(0));
    EXPECT_EQ(65535, one.GetColorTime(1));
    EXPECT_EQ(one.GetKey(0).g, one.GetKey(1).g);
    EXPECT_EQ(one.Evaluate(0.1F), one.Evaluate(0.9F));

    // Equal times keep their order and blend with a divisor of 1: every time
    // is held onto the one key time, where the first key wins.
    GradientNEW same;
    const ColorKey equal[] = { ColorKey(ColorRGBAf(1, 0, 0, 1), 0.5F), ColorKey(ColorRGBAf(0, 0, 1, 1), 0.5F) };
    same.SetColorKeys(equal, 2);
    EXPECT_EQ(255, same.GetKey(0).r);
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), same.Evaluate(0.2F));
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), same.Evaluate(0.9F));

    GradientNEW constant;
    // The constant colour is held apart from the keys: it reads back exactly, alpha included,
    // while Evaluate still returns the white of the default keys.
    constant.SetConstantColor(ColorRGBA32(10, 20, 30, 40));
    EXPECT_EQ(ColorRGBA32(10, 20, 30, 40), constant.GetConstantColor());
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), constant.Evaluate(0.5F));
}

TEST(Gradient, OptimizedFormMergesTimes)
{
    GradientNEW def;
    OptimizedGradient flat;
    // The default colour and alpha keys share the times 0 and 65535, so four keys flatten to two
    // entries.
    def.InitializeOptimized(flat);
    ASSERT_EQ(2u, flat.count);
    EXPECT_EQ(0u, flat.times[0]);
    EXPECT_EQ(65535u, flat.times[1]);
    // A reciprocal is 2^24 divided by the time step in whole numbers, plus 1. For the full step,
    // 16777216 / 65535 is 256, which gives 257.
    EXPECT_EQ(257u, flat.reciprocals[1]);
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), flat.colors[1]);

    GradientNEW g = BlackToWhite();
    // The colour keys lie at 0 and 1 and the alpha keys at 0, 0.25 and 1. Their union has three
    // times, and each merged entry must hold the colour and alpha that Evaluate gives there.
    const AlphaKey alpha[] = { AlphaKey(1.0F, 0.0F), AlphaKey(0.5F, 0.25F), AlphaKey(0.0F, 1.0F) };
    g.SetAlphaKeys(alpha, 3);
    g.InitializeOptimized(flat);
    ASSERT_EQ(3u, flat.count);
    EXPECT_EQ(0u, flat.times[0]);
    EXPECT_EQ(uint32_t(NormalizedToWord(0.25F)), flat.times[1]);
    EXPECT_EQ(65535u, flat.times[2]);
    for (uint32_t k = 0; k < flat.count; k++)
        EXPECT_EQ(g.Evaluate(flat.times[k] / 65535.0F), flat.colors[k]);
    EXPECT_EQ(16777216u / flat.times[1] + 1u, flat.reciprocals[1]);
}
