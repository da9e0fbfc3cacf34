#pragma once
// Turns a sky material into a second-order spherical-harmonics ambient
// probe at run time: the sky is drawn into the six faces of a cube (a
// 128 x 128 temporary render texture per face), the pixels are read back and
// projected onto the SH basis, each texel weighted by its solid angle.
// Main thread, with the device.
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"

class Material;

namespace AmbientProbeBaker
{
    enum { kFaceSize = 128 };
    // Zeroes the probe; false without a material, without render textures,
    // without a valid device state or without a temporary texture (the
    // probe stays zero then).
    bool BakeAmbientProbe(Material* material, SphericalHarmonicsL2& probe, float intensity);

    // The nine SH basis values of a unit direction.
    void EvaluateBasis(const Vector3f& direction, float out[SphericalHarmonicsL2::kCoefficientCount]);
    // The projection of one face's pixels (RGB, rows bottom to top, n x n)
    // added to probe with the face weight (4 pi / W) / 6; basis is kCubemapOrthoBases[face].
    void AddFace(const float* rgb, int n, const Vector3f basis[3], SphericalHarmonicsL2& probe);
    // The pass a six-pass sky draws face f with.
    int GetSixPassFacePass(int face);
}
