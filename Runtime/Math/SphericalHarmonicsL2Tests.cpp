// Spherical harmonics: the coefficient orders of L1 and L2, the conversions
// between them, and the ambient and directional light terms.
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include <gtest/gtest.h>

namespace
{
// Gives each coefficient its own value, so a misplaced one shows: red holds 1 to 9, green 10 to
// 18, blue 19 to 27. Such small integers stay exact when doubled or halved, which allows
// EXPECT_EQ.
SphericalHarmonicsL2 Numbered()
{
    SphericalHarmonicsL2 sh;
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; i++)
        sh.sh[i] = float(i + 1);
    return sh;
}
}

TEST(SphericalHarmonicsL2, ShrinkAndExpandReorderTheLinearTerms)
{
    const SphericalHarmonicsL2 sh = Numbered();
    SphericalHarmonicsL1 l1;
    // Red becomes {1, 4, 2, 3}.
    l1.Shrink(sh);
    for (int c = 0; c < 3; c++)
    {
        const float* from = sh.GetPtr(c);
        EXPECT_EQ(from[0], l1.GetPtr(c)[0]);
        EXPECT_EQ(from[3], l1.GetPtr(c)[1]);  // x
        EXPECT_EQ(from[1], l1.GetPtr(c)[2]);  // y
        EXPECT_EQ(from[2], l1.GetPtr(c)[3]);  // z
    }
    SphericalHarmonicsL2 back;
    // Red is now {1, 4, 6, 8, 0, 0, 0, 0, 0}: the order is restored, the linear terms are doubled
    // and the quadratic ones are lost.
    back.Expand(l1);
    for (int c = 0; c < 3; c++)
    {
        EXPECT_EQ(sh.GetPtr(c)[0], back.GetPtr(c)[0]);
        for (int i = 1; i <= 3; i++)
            EXPECT_EQ(2.0F * sh.GetPtr(c)[i], back.GetPtr(c)[i]);
        for (int i = 4; i < 9; i++)
            EXPECT_EQ(0.0F, back.GetPtr(c)[i]);
    }

    SphericalHarmonicsL2 sum;
    sum.SetZero();
    sum.AddWeighted(l1, 0.5F);
    // Green y is 11; Expand makes it 22 and the weight brings it back to 11.
    EXPECT_EQ(sh.GetPtr(1)[1], sum.GetPtr(1)[1]);  // 0.5 * 2y
    sum += sh;
    // The expanded L1 left 0 here, so only the 27 from sh remains, and the next step subtracts it
    // again.
    EXPECT_EQ(sh.GetPtr(2)[8], sum.GetPtr(2)[8]);
    sum.AddWeighted(sh, -1.0F);
    EXPECT_EQ(0.0F, sum.GetPtr(2)[8]);
}

TEST(SphericalHarmonicsL2, AmbientAndDirectionalLight)
{
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    // The alpha of 9 stands out, so it would be noticed if it leaked into a coefficient.
    sh.AddAmbientLight(ColorRGBAf(0.1F, 0.2F, 0.3F, 9.0F));
    EXPECT_FLOAT_EQ(0.1F, sh.GetPtr(0)[0]);
    EXPECT_FLOAT_EQ(0.2F, sh.GetPtr(1)[0]);
    EXPECT_FLOAT_EQ(0.3F, sh.GetPtr(2)[0]);
    EXPECT_EQ(0.0F, sh.GetPtr(0)[1]);

    // Straight up (+z): only the constant, z and 3z² - 1 terms.
    SphericalHarmonicsL2 up;
    up.SetZero();
    up.AddDirectionalLight(Vector3f(0, 0, 1), ColorRGBAf(1.0F, 0.5F, 0.0F, 1.0F));
    const float scale = 2.956793F;
    const float* red = up.GetPtr(0);
    EXPECT_FLOAT_EQ(0.282095F * 0.2820948F * scale, red[0]);
    EXPECT_FLOAT_EQ(0.488603F * 0.32573497F * scale, red[2]);
    // The 2/3 is z² - 1/3 at z = 1.
    EXPECT_FLOAT_EQ(0.946175F * (2.0F / 3.0F) * 0.07884789F * scale, red[6]);
    for (int i : { 1, 3, 4, 5, 7, 8 })
        EXPECT_EQ(0.0F, red[i]) << i;
    // Green is half of red in the light's colour, so its coefficients are half as well; blue is 0
    // and gets nothing, not even a constant term.
    EXPECT_FLOAT_EQ(0.5F * red[2], up.GetPtr(1)[2]);
    EXPECT_EQ(0.0F, up.GetPtr(2)[0]);

    // Along +x: the x term carries the basis sign times the normalisation sign.
    SphericalHarmonicsL2 side;
    side.SetZero();
    side.AddDirectionalLight(Vector3f(1, 0, 0), ColorRGBAf(1, 1, 1, 1));
    EXPECT_FLOAT_EQ(-0.488603F * -0.32573497F * scale, side.GetPtr(0)[3]);
    // x² - y² is 1 along +x, leaving just the two factors and the scale.
    EXPECT_FLOAT_EQ(0.546274F * 0.13656855F * scale, side.GetPtr(0)[8]);
}
