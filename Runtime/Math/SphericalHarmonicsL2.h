#pragma once
// Spherical harmonics for ambient and probe lighting: second order (L2, nine
// coefficients per colour channel) and first order (L1, four). Coefficients
// are channel-major (red, green, blue). Within an L2 channel: constant, y, z,
// x, xy, yz, 3z² - 1, xz, x² - y²; within an L1 channel: constant, x, y, z.
// Plain values; everything here is pure.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

struct SphericalHarmonicsL2;

struct SphericalHarmonicsL1
{
    enum { kCoefficientCount = 4, kChannelCount = 3, kFloatCount = kCoefficientCount * kChannelCount };
    float sh[kFloatCount];

    float* GetPtr(int channel) { return sh + channel * kCoefficientCount; }
    const float* GetPtr(int channel) const { return sh + channel * kCoefficientCount; }
    void SetZero();
    void AddWeighted(const SphericalHarmonicsL1& other, float weight);
    // The L2 terms of orders 0 and 1, copied unchanged.
    void Shrink(const SphericalHarmonicsL2& source);
};

struct SphericalHarmonicsL2
{
    enum { kCoefficientCount = 9, kChannelCount = 3, kFloatCount = kCoefficientCount * kChannelCount };
    float sh[kFloatCount];

    // The basis normalisation of each coefficient times the cosine-lobe
    // convolution factors 1, 2/3 and 1/4 of bands 0, 1 and 2.
    static const float kNormalizationConstants[kCoefficientCount];

    float* GetPtr(int channel) { return sh + channel * kCoefficientCount; }
    const float* GetPtr(int channel) const { return sh + channel * kCoefficientCount; }
    void SetZero();
    void AddWeighted(const SphericalHarmonicsL2& other, float weight);
    void AddWeighted(const SphericalHarmonicsL1& other, float weight);
    SphericalHarmonicsL2& operator+=(const SphericalHarmonicsL2& other);
    // Linear terms doubled into their L2 places, quadratic terms zero.
    void Expand(const SphericalHarmonicsL1& source);
    void AddAmbientLight(const ColorRGBAf& color);
    // direction is a unit vector; the colour's alpha is ignored.
    void AddDirectionalLight(const Vector3f& direction, const ColorRGBAf& color);
};
