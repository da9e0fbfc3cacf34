// The ambient probe baker: the projection of cube faces onto the SH basis
// (a uniform sky gives the constant term alone, a sky bright only above
// gives a positive y term), the pass each face of a six-pass sky takes, and
// the bake refusing a device without render textures with the probe zero.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Graphics/AmbientProbeBaker.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"

namespace ambient_probe_baker_tests
{
// The six faces of a sky whose colour is radiance(direction).
template<class Radiance>
SphericalHarmonicsL2 ProjectSky(Radiance radiance, int n = 32)
{
    SphericalHarmonicsL2 probe;
    probe.SetZero();
    std::vector<float> rgb(size_t(n) * size_t(n) * 3);
    const float step = 2.0f * (1.0f - 1.0f / float(n)) / float(n - 1), first = 1.0f / float(n) - 1.0f;
    for (int face = 0; face < 6; ++face)
    {
        const Vector3f* basis = kCubemapOrthoBases[face];
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                Vector3f d = basis[0] * (first + float(i) * step) + basis[1] * (first + float(j) * step) - basis[2];
                d = d / Magnitude(d);
                const float value = radiance(d);
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(j) * size_t(n) + size_t(i)) * 3 + size_t(c)] = value;
            }
        AmbientProbeBaker::AddFace(rgb.data(), n, basis, probe);
    }
    return probe;
}

TEST(AmbientProbeBaker, AUniformWhiteSkyGivesTheConstantTermAlone)
{
    const SphericalHarmonicsL2 probe = ProjectSky([](const Vector3f&) { return 1.0f; });
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_NEAR(1.0f, probe.GetPtr(c)[0], 1e-3f) << c;
        for (int k = 1; k < SphericalHarmonicsL2::kCoefficientCount; ++k)
            EXPECT_NEAR(0.0f, probe.GetPtr(c)[k], 1e-3f) << c << " " << k;
    }
}

TEST(AmbientProbeBaker, ASkyBrightAboveLeansTheProbeUp)
{
    // Radiance y (clamped at 0): coefficient 1 is -0.4886 y times its negative normalisation constant.
    const SphericalHarmonicsL2 probe = ProjectSky([](const Vector3f& d) { return d.y > 0.0f ? d.y : 0.0f; });
    EXPECT_GT(probe.sh[1], 0.05f);
    EXPECT_NEAR(0.0f, probe.sh[2], 1e-3f) << "no z lean";
    EXPECT_NEAR(0.0f, probe.sh[3], 1e-3f) << "no x lean";
    EXPECT_GT(probe.sh[0], 0.2f);
}

TEST(AmbientProbeBaker, TheBasisHasItsConstants)
{
    float values[9];
    AmbientProbeBaker::EvaluateBasis(Vector3f(0, 1, 0), values);
    EXPECT_FLOAT_EQ(0.2820948f, values[0]);
    EXPECT_FLOAT_EQ(-0.4886025f, values[1]);
    EXPECT_FLOAT_EQ(0.0f, values[2]);
    EXPECT_FLOAT_EQ(0.9461747f * (-1.0f / 3.0f), values[6]);
    EXPECT_FLOAT_EQ(-0.5462742f, values[8]);
    AmbientProbeBaker::EvaluateBasis(Vector3f(0.6f, 0.0f, 0.8f), values);
    EXPECT_FLOAT_EQ(-1.0925485f * 0.48f, values[7]);
    EXPECT_FLOAT_EQ(0.4886025f * 0.8f, values[2]);
}

TEST(AmbientProbeBaker, ASixPassSkyDrawsEachFaceWithItsPass)
{
    const int expected[6] = { 2, 3, 4, 5, 0, 1 };
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(expected[face], AmbientProbeBaker::GetSixPassFacePass(face)) << face;
}

class AmbientProbeBakeTest : public CameraTestBase
{
};

TEST_F(AmbientProbeBakeTest, ADeviceWithoutRenderTexturesLeavesTheProbeZero)
{
    Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    material->Reset();
    GraphicsCaps& caps = GetGraphicsCaps();
    const bool saved = caps.supportsRenderTextures;
    caps.supportsRenderTextures = false;
    SphericalHarmonicsL2 probe;
    for (float& value : probe.sh)
        value = 7.0f;
    EXPECT_FALSE(AmbientProbeBaker::BakeAmbientProbe(material, probe, 1.0f));
    caps.supportsRenderTextures = saved;
    for (float value : probe.sh)
        EXPECT_EQ(0.0f, value);
    for (float& value : probe.sh)
        value = 7.0f;
    EXPECT_FALSE(AmbientProbeBaker::BakeAmbientProbe(nullptr, probe, 1.0f)) << "no material";
    EXPECT_EQ(0.0f, probe.sh[0]);
    DestroySingleObject(material);
}
}  // namespace ambient_probe_baker_tests
