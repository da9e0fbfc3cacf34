// The ambient probe baked from a sky material on Mesa: the baker draws the
// sky into its 128 x 128 render texture face by face, reads the faces back
// and projects them. The expectations are worked out here on paper: a sky of
// one linear radiance L everywhere has only the constant term, c0 = L; a
// sky of Lu above the horizon and Ld below has c0 = (Lu + Ld) / 2, the
// vertical term c1 = (Lu - Ld) / 2 (the band-1 projection of a half sphere,
// pi * 0.4886025, times its cosine-lobe normalisation, 0.4886025 * 2/3) and
// every other term zero, since over either half sphere x, z, xy, yz, xz and
// z^2 - 1/3 and x^2 - y^2 integrate to zero. Radiances are the sky's 8-bit
// colours turned linear by the sRGB curve, worked out here too. Both the
// 8-bit read-back and, where the device renders to half floats, the
// floating-point one are baked. The render settings refresh their ambient
// from the sky only in the sky ambient mode.
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESBuiltFileTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESRenderTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/Graphics/AmbientProbeBaker.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoReflection.h"

namespace ambient_probe_baker_gles_tests
{
const int kHalfFloatFormat = 2;

// The sRGB curve of an 8-bit value.
double LinearOfByte(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double LinearOf(float color) { return LinearOfByte(int(std::lround(color * 255.0f))); }

// A sky of one colour in every direction: no culling, no depth writes, as
// skies draw, with programs of both device levels.
ShaderStoredForm OneColorSkyShader(const ColorRGBAf& color)
{
    char value[96];
    snprintf(value, sizeof(value), "vec4(%.3f, %.3f, %.3f, %.3f)", color.r, color.g, color.b, color.a);
    const std::string es3 = std::string("#version 300 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\nuniform highp mat4 glstate_matrix_mvp;\n"
                                        "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n#endif\n#ifdef FRAGMENT\n"
                                        "layout(location = 0) out mediump vec4 fragColor;\nvoid main() { fragColor = ") +
                            value + "; }\n#endif\n";
    return MakeShaderStoredForm("Test/OneColorSky",
                                "Shader \"Test/OneColorSky\" { SubShader { Tags { \"Queue\"=\"Background\" } Cull Off ZWrite Off Pass { " +
                                    PassProgramsTextForLevels({{0, 1}}) + " } } }\n",
                                { MakeGLSLProgramRecord(SolidColorProgram(value)), MakeGLSLProgramRecord(es3) });
}

class AmbientProbeBakerGLESTest : public GLESDeviceTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        GLESDeviceTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_Reader.reset(new BuiltFileReaderForTests());
        m_Scope.reset(new GLESRenderScopeForTests(m_Device->GetFramebuffer().GetBackBufferWidth(),
                                                  m_Device->GetFramebuffer().GetBackBufferHeight()));
        m_HalfFloatSupported = GetGraphicsCaps().SupportsRenderTextureFormat(kHalfFloatFormat);
    }
    void TearDown() override
    {
        GetGraphicsCaps().supportsRenderTextureFormat[kHalfFloatFormat] = m_HalfFloatSupported;
        RenderTexture::SetBackbufferActive();
        Shader::HandleShadersWithErrors();
        m_Reader.reset();
        m_Scope.reset();
        GLESDeviceTest::TearDown();
    }

    Material* MaterialOf(const ShaderStoredForm& form)
    {
        Shader* shader = m_Reader->Load(form);
        EXPECT_TRUE(shader->IsSupported()) << shader->GetName();
        return m_Reader->Keep(Material::CreateMaterial(*shader, 0));
    }

    // The read-back paths this device has: the 8-bit one always (half floats
    // switched off for it), the half-float one where it renders to them.
    std::vector<bool> HalfFloatPaths() const
    {
        std::vector<bool> paths{ false };
        if (m_HalfFloatSupported)
            paths.push_back(true);
        return paths;
    }

    // The bake through one path; expected holds (c0, c1) per channel, every
    // other coefficient is expected zero.
    void ExpectBake(Material* sky, bool halfFloat, const double expected[3][2], double tolerance)
    {
        GetGraphicsCaps().supportsRenderTextureFormat[kHalfFloatFormat] = halfFloat;
        SphericalHarmonicsL2 probe;
        ASSERT_TRUE(AmbientProbeBaker::BakeAmbientProbe(sky, probe, 1.0f));
        EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
        for (int c = 0; c < 3; ++c)
        {
            const float* coefficients = probe.GetPtr(c);
            EXPECT_NEAR(expected[c][0], coefficients[0], tolerance) << "channel " << c << (halfFloat ? " (half floats)" : " (8 bits)");
            EXPECT_NEAR(expected[c][1], coefficients[1], tolerance) << "channel " << c << (halfFloat ? " (half floats)" : " (8 bits)");
            for (int k = 2; k < SphericalHarmonicsL2::kCoefficientCount; ++k)
                EXPECT_NEAR(0.0, coefficients[k], tolerance) << "channel " << c << " coefficient " << k << (halfFloat ? " (half floats)" : " (8 bits)");
        }
    }

    std::unique_ptr<BuiltFileReaderForTests> m_Reader;
    std::unique_ptr<GLESRenderScopeForTests> m_Scope;
    bool m_HalfFloatSupported = false;
};

// The faces are sampled at 128 x 128 texel centres, so the sums miss the
// exact integrals by well under a hundredth.
const double kTolerance = 0.01;

TEST_F(AmbientProbeBakerGLESTest, AUniformWhiteSkyGivesTheConstantTermOneAndNoOtherTerm)
{
    Material* sky = MaterialOf(OneColorSkyShader(ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f)));
    const double expected[3][2] = { { 1.0, 0.0 }, { 1.0, 0.0 }, { 1.0, 0.0 } };
    for (bool halfFloat : HalfFloatPaths())
        ExpectBake(sky, halfFloat, expected, kTolerance);
}

TEST_F(AmbientProbeBakerGLESTest, AOneColourSkyGivesItsLinearColourAsTheConstantTerm)
{
    const ColorRGBAf color(0.8f, 0.4f, 0.2f, 1.0f);
    Material* sky = MaterialOf(OneColorSkyShader(color));
    const double expected[3][2] = { { LinearOf(color.r), 0.0 }, { LinearOf(color.g), 0.0 }, { LinearOf(color.b), 0.0 } };
    ExpectBake(sky, false, expected, kTolerance);
}

TEST_F(AmbientProbeBakerGLESTest, ATwoColourSkyGivesTheMeanAsTheConstantTermAndHalfTheDifferenceUpwards)
{
    Material* sky = MaterialOf(MakeDemoTwoColorSkyShaderForm());
    const float upper[3] = { kDemoReflectionSkyUpper.r, kDemoReflectionSkyUpper.g, kDemoReflectionSkyUpper.b };
    const float lower[3] = { kDemoReflectionSkyLower.r, kDemoReflectionSkyLower.g, kDemoReflectionSkyLower.b };
    double expected[3][2];
    for (int c = 0; c < 3; ++c)
    {
        expected[c][0] = (LinearOf(upper[c]) + LinearOf(lower[c])) / 2.0;
        expected[c][1] = (LinearOf(upper[c]) - LinearOf(lower[c])) / 2.0;
    }
    ExpectBake(sky, false, expected, kTolerance);
}
TEST_F(AmbientProbeBakerGLESTest, TheRenderSettingsRefreshASkyAmbientFromTheSkyAndLeaveTheOtherModesToTheirColours)
{
    const ColorRGBAf color(0.8f, 0.4f, 0.2f, 1.0f);
    Material* sky = MaterialOf(OneColorSkyShader(color));
    RenderSettings* settings = m_Reader->Keep(ProduceForTests<RenderSettings>());
    ManagerSlotScope slot(ManagerContext::kRenderSettings, settings);
    settings->SetSkyboxMaterial(PPtr<Material>(sky->GetInstanceID()));
    settings->SetAmbientSkyColor(ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f));
    GetGraphicsCaps().supportsRenderTextureFormat[kHalfFloatFormat] = false;

    // Flat: the refresh keeps the probe its sky colour gives.
    settings->SetAmbientMode(kAmbientFlat);
    const SphericalHarmonicsL2 flat = settings->GetFinalAmbientProbe();
    settings->CalculateAmbientProbeFromSkybox();
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        EXPECT_EQ(flat.sh[i], settings->GetFinalAmbientProbe().sh[i]) << i;
    EXPECT_EQ(0.0f, settings->GetAmbientProbe().sh[0]) << "nothing was baked";

    // Sky: the refresh bakes the sky, and the reflection colour follows the new probe.
    settings->SetAmbientMode(kAmbientSkybox);
    settings->SetAmbientIntensity(1.0f);
    settings->SetReflectionIntensity(1.0f);
    settings->CalculateAmbientProbeFromSkybox();
    const float channels[3] = { color.r, color.g, color.b };
    const float reflection[3] = { settings->GetIndirectSpecularColor().r, settings->GetIndirectSpecularColor().g,
                                  settings->GetIndirectSpecularColor().b };
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_NEAR(LinearOf(channels[c]), settings->GetFinalAmbientProbe().GetPtr(c)[0], kTolerance) << c;
        // The scene renders in gamma space: the constant term back through the sRGB curve.
        EXPECT_NEAR(channels[c], reflection[c], 2.0 * kTolerance) << c;
    }
}
}  // namespace ambient_probe_baker_gles_tests
