// The graphics settings' lookups and material upkeep through fake shader
// services, and the render settings' fog and ambient values as the device's
// built-in vectors show them.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/LogCapture.h"

namespace
{
    // Fake shaders: an object's pass count is looked up by instance ID.
    int g_PassCount = 0;
    int g_SubShaderCount = 1;
    // Counts calls of the creating service, which tells a newly made material from a kept one. It
    // outlives a test, so a test that reads it sets it to 0 first.
    int g_Created = 0;
    // One slot holds the shader of whatever material the services are asked about: creating and
    // assigning write it, the lookup reads it back.
    Object* g_MaterialShader = nullptr;
    // A made-up address with no object behind it. The fakes hand it out and ignore the Material&
    // they receive, and the tests just compare the pointer.
    Material* const kFakeMaterial = reinterpret_cast<Material*>(0x1000);
    // The entries are positional, so their order has to match the fields of
    // GraphicsSettingsShaderServices. The lambdas capture nothing and share their state through
    // the globals above.
    const GraphicsSettingsShaderServices kFakeServices = {
        [](Object&) {},
        [](Object&, int& subShaders, int& passes) { subShaders = g_SubShaderCount; passes = g_PassCount; },
        [](Material&) { return g_MaterialShader; },
        [](Material&, Object& shader) { g_MaterialShader = &shader; },
        [](Object& shader, int) { g_Created++; g_MaterialShader = &shader; return kFakeMaterial; },
    };

    class SettingsTest : public CameraTestBase
    {
    protected:
        // Removes the fakes even for tests that did not install them, then destroys the managers
        // before the base fixture takes down its own part.
        void TearDown() override
        {
            SetGraphicsSettingsShaderServices(nullptr);
            for (Object* object : m_Managers)
                DestroySingleObject(object);
            CameraTestBase::TearDown();
        }
        // The fixture owns what this makes: the reference is good until TearDown, and a test must
        // not destroy the object itself.
        template<class T> T& Make() { T* m = ProduceForTests<T>(); m_Managers.push_back(m); return *m; }
        // Returns a reference into the device's live values, so a later global write shows through
        // it. Copy the vector to keep a reading.
        const Vector4f& Vector(const char* name) { return m_Device.GetBuiltinParamValues().vectors[GetBuiltinVectorIndex(name)]; }
        std::vector<Object*> m_Managers;
    };
}

TEST_F(SettingsTest, BuiltinShaderTypesMapToTheirSettingsAndSevenIsDeferred)
{
    GraphicsSettings& settings = Make<GraphicsSettings>();
    BuiltinShaderSettings* const deferred = &settings.GetBuiltinShaderSettings(0);
    const int distinct[] = {0, 1, 2, 3, 4, 5, 6, 8};
    // Compares all 64 pairs: equal types must give the same object on repeated calls, different
    // types different objects.
    for (int a : distinct)
        for (int b : distinct)
            EXPECT_EQ(a == b, &settings.GetBuiltinShaderSettings(a) == &settings.GetBuiltinShaderSettings(b)) << a << " " << b;
    // Type 7 and the types outside the table, negative ones included, fall back to the settings of
    // type 0.
    for (int type : {7, 9, -1, 1000})
        EXPECT_EQ(deferred, &settings.GetBuiltinShaderSettings(type)) << type;

    // A game object stands in for a shader here. That works because just its instance ID is stored
    // and compared.
    GameObject& shader = CreateGameObject("shader", nullptr);
    m_Objects.push_back(&shader);
    BuiltinShaderSettings& flare = settings.GetBuiltinShaderSettings(kBuiltinShaderLensFlare);
    flare.m_Mode = 0;
    EXPECT_TRUE(flare.m_Shader.IsNull()) << "the mode leaves the shader";
    flare.m_Shader = PPtr<Shader>(shader.GetInstanceID());
    EXPECT_EQ(0, flare.m_Mode) << "the shader leaves the mode";
    // m_Mode is 0 at this point, so the 1 read next can only come from the reset.
    settings.SmartReset();
    EXPECT_EQ(1, flare.m_Mode);
    EXPECT_EQ(shader.GetInstanceID(), flare.m_Shader.GetInstanceID()) << "a smart reset keeps the shaders";

    settings.SetSpritesDefaultMaterial(PPtr<Material>(shader.GetInstanceID()));
    EXPECT_EQ(shader.GetInstanceID(), settings.GetBuiltinMaterial(0).GetInstanceID());
    EXPECT_TRUE(settings.GetBuiltinMaterial(1).IsNull());
}

// Takes one material pointer through the outcomes of CreateMaterialIfNeeded in turn: no shader,
// too few passes, created, kept, shader reassigned. Each step relies on the state the previous one
// left.
TEST_F(SettingsTest, AFeatureShaderNeedsItsPassesForAMaterial)
{
    GameObject& shader = CreateGameObject("flare shader", nullptr);
    m_Objects.push_back(&shader);
    BuiltinShaderSettings flare;
    SetGraphicsSettingsShaderServices(&kFakeServices);
    g_Created = 0;
    g_MaterialShader = nullptr;
    Material* material = nullptr;
    flare.CreateMaterialIfNeeded(&material, 1, 61);
    EXPECT_EQ(nullptr, material) << "no shader: nothing";

    flare.m_Shader = PPtr<Shader>(shader.GetInstanceID());
    g_PassCount = 0;
    {
        // The capture covers just the call that is expected to complain; 0 passes against a
        // required 1 gives the message and leaves the pointer null.
        LogCapture log;
        flare.CreateMaterialIfNeeded(&material, 1, 61);
        EXPECT_NE(std::string::npos, log.Text().find("This custom render path shader needs to have at least 1 passes."));
    }
    EXPECT_EQ(nullptr, material);
    EXPECT_EQ(0, g_Created);

    // Exactly as many passes as required is enough: 3 against 3 creates the material.
    g_PassCount = 3;
    flare.CreateMaterialIfNeeded(&material, 3, 61);
    EXPECT_EQ(kFakeMaterial, material);
    flare.CreateMaterialIfNeeded(&material, 3, 61);
    EXPECT_EQ(1, g_Created) << "an existing material on the shader stays";
    // Makes the existing material report a shader other than the wanted one. The pointer is then
    // kept and its shader reassigned, so the creation count stays at 1.
    g_MaterialShader = nullptr;
    flare.CreateMaterialIfNeeded(&material, 3, 61);
    EXPECT_EQ(&shader, g_MaterialShader) << "another shader is replaced";
    EXPECT_EQ(1, g_Created);
}

TEST_F(SettingsTest, FogParametersFollowTheModeAndRange)
{
    // The process may already have a shared context, which must survive this test, so one is made
    // and cleaned up only if there was none. The checks in between are EXPECT, so a failed one
    // still reaches the clean-up.
    const bool ownContext = g_SharedPassContext == nullptr;
    if (ownContext)
        ShaderPassContextInitialize();
    // The fog keyword of the mode, and only it, is on in the shared context.
    auto expectFogKeyword = [](int mode) {
        // Indexed by fog mode. The -1 stands for no keyword, so mode 0 expects all three to be
        // off.
        const int keywordOfMode[] = {-1, keywords::kFogLinear, keywords::kFogExp, keywords::kFogExp2};
        for (int k : {keywords::kFogLinear, keywords::kFogExp, keywords::kFogExp2})
            EXPECT_EQ(k == keywordOfMode[mode], g_SharedPassContext->keywords.IsEnabled(static_cast<ShaderKeyword>(k)))
                << "mode " << mode << ", keyword " << k;
    };
    // Starts with a stale keyword on, so that switching fog off has to clear it and not merely
    // leave it alone.
    g_SharedPassContext->keywords.Enable(keywords::kFogExp);
    RenderSettings& settings = Make<RenderSettings>();
    settings.SetUseFog(false);
    EXPECT_EQ(0, RenderSettings::GetGlobalFogMode());
    expectFogKeyword(0);
    // With fog off the stored range is not used: start and end become far distances and the
    // parameters zero.
    EXPECT_EQ(Vector4f(10000, 10000, 10000, 10000), Vector("korvi_FogStart"));
    EXPECT_EQ(Vector4f(20000, 20000, 20000, 20000), Vector("korvi_FogEnd"));
    EXPECT_EQ(Vector4f(0, 0, 0, 0), Vector("korvi_FogParams"));

    // a and b are the expected z and w of korvi_FogParams, the scale and offset of linear fog.
    struct Case { int mode; float start, end, density; float a, b; };
    // For the range 10 to 30 the scale is -1/20 and the offset 30/20, so distance 10 gives -0.5 +
    // 1.5 = 1 and distance 30 gives 0. A range of 0.00005 is too narrow to divide by and gives 0
    // and 0, as do the exponential modes.
    const Case cases[] = {
        {kFogLinear, 10.0f, 10.00005f, 0.5f, 0.0f, 0.0f},
        {kFogLinear, 10.0f, 30.0f, 0.5f, -1.0f / 20.0f, 30.0f / 20.0f},
        {kFogExp, 10.0f, 30.0f, 0.25f, 0.0f, 0.0f},
        {kFogExp2, 0.0f, 300.0f, 0.01f, 0.0f, 0.0f},
    };
    // One object runs through all cases, and each setter writes the global state at once. Mixtures
    // of old and new values are therefore written on the way, and the checks wait for the last
    // setter.
    for (const Case& c : cases)
    {
        settings.SetUseFog(true);
        settings.SetFogMode(c.mode);
        settings.SetLinearFogStart(c.start);
        settings.SetLinearFogEnd(c.end);
        settings.SetFogDensity(c.density);
        EXPECT_EQ(c.mode, RenderSettings::GetGlobalFogMode());
        expectFogKeyword(c.mode);
        const Vector4f params = Vector("korvi_FogParams");
        // x and y follow the density in every mode, linear included: density 0.5 gives 0.6005612
        // and 0.7213475.
        EXPECT_FLOAT_EQ(c.density * 1.2011224f, params.x) << c.mode;
        EXPECT_FLOAT_EQ(c.density * 1.4426950f, params.y) << c.mode;
        EXPECT_FLOAT_EQ(c.a, params.z) << c.mode << " " << c.end;
        EXPECT_FLOAT_EQ(c.b, params.w) << c.mode << " " << c.end;
        EXPECT_EQ(c.start, Vector("korvi_FogStart").w);
    }
    settings.SetFogDensity(0.1f);
    // Density 0.1 times distance 20 is 2, squared 4, so the factor is 1 - e^-4, about 0.982.
    EXPECT_FLOAT_EQ(1.0f - std::exp(-4.0f), settings.CalcFogFactor(20.0f)) << "1 - e^-(density d)^2 in every mode";
    settings.SetUseFog(false);
    EXPECT_EQ(0.0f, settings.CalcFogFactor(20.0f));
    expectFogKeyword(0);
    if (ownContext)
        ShaderPassContextCleanup();
}

TEST_F(SettingsTest, AmbientValuesAndTheFinalProbe)
{
    RenderSettings& settings = Make<RenderSettings>();
    // No setter has run yet, so these are the defaults a newly made object holds.
    EXPECT_EQ(ColorRGBAf(0.212f, 0.227f, 0.259f, 1.0f), settings.GetAmbientSkyColor());
    EXPECT_EQ(3, settings.GetFogMode());
    EXPECT_FLOAT_EQ(0.5f, settings.GetHaloStrength());
    EXPECT_EQ(128, settings.GetDefaultReflectionResolution());
    settings.SetupAmbient();
    const Vector4f ambient = Vector("glstate_lightmodel_ambient");
    EXPECT_FLOAT_EQ(0.212f * 0.5f, ambient.x) << "sky x 0.5 (gamma space)";
    // The alpha is halved along with the colour: 1.0 x 0.5.
    EXPECT_FLOAT_EQ(0.5f, ambient.w);
    EXPECT_EQ(Vector4f(0, 0, 0, 1), Vector("korvi_IndirectSpecColor")) << "no skybox: (0, 0, 0, 1)";

    // Mode 0 without a skybox: the sky colour alone, as flat ambient.
    settings.SetAmbientMode(kAmbientSkybox);
    // Must be a copy. The getter returns a reference to the member that the next SetAmbientMode
    // recomputes, and a reference would end up compared with itself.
    const SphericalHarmonicsL2 skyOnly = settings.GetFinalAmbientProbe();
    settings.SetAmbientMode(kAmbientFlat);
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; i++)
        EXPECT_EQ(skyOnly.sh[i], settings.GetFinalAmbientProbe().sh[i]) << i;
    SphericalHarmonicsL2 flat;
    flat.SetZero();
    // The probe is built from the linear colour, although the device's ambient vector above took
    // the gamma one.
    flat.AddAmbientLight(GammaToLinearSpace(settings.GetAmbientSkyColor()));
    EXPECT_FLOAT_EQ(flat.sh[0], skyOnly.sh[0]);
    // Adds magnitudes, so that terms of opposite sign cannot cancel to 0.
    const auto linearTerms = [](const SphericalHarmonicsL2& p) { return std::fabs(p.sh[1]) + std::fabs(p.sh[2]) + std::fabs(p.sh[3]); };
    EXPECT_EQ(0.0f, linearTerms(skyOnly)) << "no directional term";
    settings.SetAmbientMode(kAmbientTrilight);
    EXPECT_GT(linearTerms(settings.GetFinalAmbientProbe()), 0.0f) << "three colours add the up and down terms";

    SphericalHarmonicsL2 probe;
    probe.SetZero();
    probe.sh[0] = 0.5f;
    // In the custom mode the final probe is the stored probe, so the 0.5 comes back unchanged.
    settings.SetAmbientMode(kAmbientCustom);
    settings.SetAmbientProbe(probe);
    EXPECT_EQ(0.5f, settings.GetFinalAmbientProbe().sh[0]);
    SphericalHarmonicsL2 nearly = probe;
    // Moves each coefficient by a tenth of the tolerance. The float still differs from 0.5, so the
    // exact comparison below would notice if it were stored.
    for (float& value : nearly.sh)
        value += 0.000001f;
    settings.SetAmbientProbe(nearly);
    EXPECT_EQ(0.5f, settings.GetAmbientProbe().sh[0]) << "a change within 0.00001 is ignored";
    // One coefficient beyond the tolerance is enough to have the new probe stored.
    nearly.sh[26] += 0.001f;
    settings.SetAmbientProbe(nearly);
    EXPECT_EQ(nearly.sh[26], settings.GetAmbientProbe().sh[26]);
}

TEST_F(SettingsTest, ConsistencyClampsTheStoredValues)
{
    RenderSettings& settings = Make<RenderSettings>();
    // The fog and halo setters store the value as given; limiting it is left to CheckConsistency.
    settings.SetFogDensity(3.0f);
    settings.SetHaloStrength(-1.0f);
    settings.SetLinearFogStart(50.0f);
    settings.SetLinearFogEnd(10.0f);
    // This setter and the next run CheckConsistency themselves, so the values set above are
    // already limited before the explicit call, which must leave them as they are.
    settings.SetDefaultReflectionResolution(1);
    settings.SetReflectionBounces(9);
    settings.CheckConsistency();
    EXPECT_EQ(1.0f, settings.GetFogDensity());
    EXPECT_EQ(0.0f, settings.GetHaloStrength());
    // An end before the start is raised to just past it: 50 + 0.01. This keeps the linear range
    // above zero.
    EXPECT_FLOAT_EQ(50.01f, settings.GetLinearFogEnd());
    EXPECT_EQ(2, settings.GetDefaultReflectionResolution());
    EXPECT_EQ(5, settings.GetReflectionBounces());
}

namespace
{
    // A shared pass context of the test's own, so the process's keeps its properties.
    struct OwnSharedPassContext
    {
        // The member initializer runs before the constructor body, so the old pointer is kept
        // before the body clears it.
        ShaderPassContext* saved = g_SharedPassContext;
        OwnSharedPassContext() { g_SharedPassContext = nullptr; ShaderPassContextInitialize(); }
        // Cleans up while the global still points to the test's own context. Restoring first would
        // destroy the process's context instead.
        ~OwnSharedPassContext() { ShaderPassContextCleanup(); g_SharedPassContext = saved; }
    };
}

// Without a scene halo texture the shared "_HaloFalloff" is the built-in
// halo texture (whatever this process has made of the built-ins so far).
TEST_F(SettingsTest, HaloFalloffFallsBackToTheBuiltinHaloTexture)
{
    // Ends with the test body, also when an ASSERT leaves early, so the process's context is back
    // before TearDown destroys the managers.
    OwnSharedPassContext ownContext;
    const Prismel::FastPropertyName name("_HaloFalloff");
    RenderSettings& settings = Make<RenderSettings>();
    settings.ApplyHaloTexture();
    const ShaderPropertySheet& properties = g_SharedPassContext->properties;
    const int offset = properties.FindPropertyOffset(name, ShaderPropertySheet::kPropertyTexture);
    // A negative offset means the property is missing, and it must not reach GetTextureAt, so the
    // test stops here.
    ASSERT_GE(offset, 0) << "the shared context holds the halo texture";
    const Texture2D* builtin = builtintex::GetHaloTexture();
    EXPECT_EQ(properties.GetTextureAt(offset).texEnv.textureID.m_ID, builtin != nullptr ? builtin->GetTextureID().m_ID : 0u);
}

// Passes drawn outside a light's own set-up (a spot's falloff, a receiver
// without a shadow map) read the scene's neutral light values.
TEST_F(SettingsTest, TheSceneGivesTheSharedContextItsNeutralLightValues)
{
    OwnSharedPassContext ownContext;
    RenderSettings& settings = Make<RenderSettings>();
    settings.UpdateGlobalState();
    const ShaderPropertySheet& properties = g_SharedPassContext->properties;
    // A missing property gives ~0u, which differs from the 0 that idOf gives for a null texture,
    // so the two cannot be confused.
    auto texture = [&](const char* name) -> uint32_t {
        const int offset = properties.FindPropertyOffset(Prismel::FastPropertyName(name), ShaderPropertySheet::kPropertyTexture);
        return offset >= 0 ? properties.GetTextureAt(offset).texEnv.textureID.m_ID : ~0u;
    };
    auto idOf = [](const Texture2D* t) { return t != nullptr ? t->GetTextureID().m_ID : 0u; };
    EXPECT_EQ(idOf(builtintex::GetAttenuationTexture()), texture("_LightTextureB0")) << "the falloff of spot lights";
    EXPECT_EQ(idOf(builtintex::GetWhiteTexture()), texture("_LightTexture0"));
    EXPECT_EQ(idOf(builtintex::GetWhiteTexture()), texture("_ShadowMapTexture")) << "unshadowed";
    // The nines are a value none of the checks below expects, so a property that was not written
    // fails its check.
    auto vector = [&](const char* name) -> Vector4f {
        const int offset = properties.FindPropertyOffset(Prismel::FastPropertyName(name), ShaderPropertySheet::kPropertyVector);
        return offset >= 0 ? properties.GetValueAt<Vector4f>(offset) : Vector4f(9, 9, 9, 9);
    };
    EXPECT_EQ(Vector4f(0, 0, 0, 1), vector("_LightPos"));
    EXPECT_EQ(Vector4f(0, 0, 1, 0), vector("_LightDir"));
    EXPECT_EQ(Vector4f(0, 0, 0, 0), vector("_LightColor"));
    EXPECT_EQ(Vector4f(0, 0, 0, 0), vector("korvi_Lightmap_HDR"));
    EXPECT_EQ(Vector4f(0, 0, 0, 0), vector("korvi_DynamicLightmap_HDR"));
    // Floats are looked up under their own property type, so the vector helper above cannot find
    // this one.
    const int quad = properties.FindPropertyOffset(Prismel::FastPropertyName("_LightAsQuad"), ShaderPropertySheet::kPropertyFloat);
    ASSERT_GE(quad, 0);
    EXPECT_EQ(0.0f, properties.GetValueAt<float>(quad));
}
