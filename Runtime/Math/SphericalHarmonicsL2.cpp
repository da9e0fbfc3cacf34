/*
 * Implements accumulation, conversion and light projection for the L1 and L2 coefficient sets. The
 * light methods and AddWeighted add to what is already stored, so a fresh object needs SetZero
 * first, whereas Shrink and Expand overwrite their target. L1 data enters an L2 sum by way of
 * Expand, which doubles the linear terms.
 */
#include "Runtime/Math/SphericalHarmonicsL2.h"

// Worked values: 0.488603 * 2/3 = 0.325735 and 1.092548 / 4 = 0.273137. Entry 6 is 0.946175 / 3 /
// 4 = 0.078848, since it belongs to 3z² - 1 and not to z² - 1/3. The signs repeat those of the
// basis in AddDirectionalLight.
const float SphericalHarmonicsL2::kNormalizationConstants[SphericalHarmonicsL2::kCoefficientCount] = {
    0.2820948F, -0.32573497F, 0.32573497F, -0.32573497F, 0.2731371F, -0.2731371F, 0.07884789F, -0.2731371F, 0.13656855F
};

namespace
{
// 16 pi / 17: scales a directional light so that its ringing-free
// reconstruction keeps the light's energy.
const float kDirectionalLightScale = 2.956793F;
}

void SphericalHarmonicsL1::SetZero()
{
    for (float& c : sh)
        c = 0.0F;
}

void SphericalHarmonicsL1::AddWeighted(const SphericalHarmonicsL1& other, float weight)
{
    for (int i = 0; i < kFloatCount; i++)
        sh[i] += weight * other.sh[i];
}

// L2 keeps its linear terms as y, z, x and L1 as x, y, z, hence the crossed indices. The five
// quadratic terms are dropped.
void SphericalHarmonicsL1::Shrink(const SphericalHarmonicsL2& source)
{
    for (int c = 0; c < kChannelCount; c++)
    {
        const float* from = source.GetPtr(c);
        float* to = GetPtr(c);
        to[0] = from[0];
        to[1] = from[3];
        to[2] = from[1];
        to[3] = from[2];
    }
}

void SphericalHarmonicsL2::SetZero()
{
    for (float& c : sh)
        c = 0.0F;
}

void SphericalHarmonicsL2::AddWeighted(const SphericalHarmonicsL2& other, float weight)
{
    for (int i = 0; i < kFloatCount; i++)
        sh[i] += weight * other.sh[i];
}

void SphericalHarmonicsL2::AddWeighted(const SphericalHarmonicsL1& other, float weight)
{
    // Needs no SetZero, as Expand writes all nine coefficients of each channel.
    SphericalHarmonicsL2 expanded;
    expanded.Expand(other);
    AddWeighted(expanded, weight);
}

SphericalHarmonicsL2& SphericalHarmonicsL2::operator+=(const SphericalHarmonicsL2& other)
{
    for (int i = 0; i < kFloatCount; i++)
        sh[i] += other.sh[i];
    return *this;
}

// Not the inverse of Shrink, because of the doubling: an L1 channel {1, 2, 3, 4} becomes {1, 6, 8,
// 4, 0, 0, 0, 0, 0}.
void SphericalHarmonicsL2::Expand(const SphericalHarmonicsL1& source)
{
    for (int c = 0; c < kChannelCount; c++)
    {
        const float* from = source.GetPtr(c);
        float* to = GetPtr(c);
        to[0] = from[0];
        to[1] = 2.0F * from[2];
        to[2] = 2.0F * from[3];
        to[3] = 2.0F * from[1];
        for (int i = 4; i < kCoefficientCount; i++)
            to[i] = 0.0F;
    }
}

void SphericalHarmonicsL2::AddAmbientLight(const ColorRGBAf& color)
{
    GetPtr(0)[0] += color.r;
    GetPtr(1)[0] += color.g;
    GetPtr(2)[0] += color.b;
}

void SphericalHarmonicsL2::AddDirectionalLight(const Vector3f& direction, const ColorRGBAf& color)
{
    const float x = direction.x, y = direction.y, z = direction.z;
    const float basis[kCoefficientCount] = {
        0.282095F,
        -0.488603F * y,
        0.488603F * z,
        -0.488603F * x,
        1.092548F * x * y,
        -1.092548F * y * z,
        0.946175F * (z * z - 1.0F / 3.0F),
        -1.092548F * x * z,
        0.546274F * (x * x - y * y),
    };
    const float channel[kChannelCount] = { color.r, color.g, color.b };
    for (int c = 0; c < kChannelCount; c++)
    {
        float* coefficients = GetPtr(c);
        // Basis and constant carry the same sign, so their product is positive and each
        // coefficient takes the sign of its own polynomial in x, y and z.
        for (int i = 0; i < kCoefficientCount; i++)
            coefficients[i] += basis[i] * kNormalizationConstants[i] * channel[c] * kDirectionalLightScale;
    }
}
