// The shader system's small services: property lookups through built-in,
// local, global and default values (with the source reported), the
// per-frame time and colour-space values on a null device, the tag
// registry, and the ordering and log texts of shader errors.
#include <gtest/gtest.h>
#include <string>
#include <cmath>
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPropertyLookup.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Testing/LogCapture.h"

using Prismel::FastPropertyName;
using namespace Prismel::shaderprops;

namespace
{
    FastPropertyName N(const char* text) { return FastPropertyName(text); }

    // Lookups read the fixture's own built-in table while a test runs. The override is a pointer
    // to a member, so TearDown must remove it before the fixture is destroyed.
    class LookupTest : public testing::Test
    {
    protected:
        LookupTest() : local(kMemShader), global(kMemShader) {}
        void SetUp() override { SetBuiltinValuesOverride(&builtins); }
        void TearDown() override { SetBuiltinValuesOverride(nullptr); }
        BuiltinShaderParamValues builtins;
        ShaderPropertySheet local, global;
        PropertyLocation location;
    };
}

// "_Time" is built-in vector 70. Asking for it as a float gives the first component, 3, with a
// count of 1, and the location still names the vector's index.
TEST_F(LookupTest, BuiltinVectorAnsweredAsFloatIsItsX)
{
    builtins.vectors[70] = Vector4f(3, 4, 5, 6);
    const PropertyValues<float> f = GetFloat(&local, &global, N("_Time"), location);
    EXPECT_EQ(*f.values, 3.0F);
    EXPECT_EQ(f.count, 1);
    EXPECT_EQ(location.source, kPropertySourceBuiltin);
    EXPECT_EQ(location.index, 70);
}

TEST_F(LookupTest, LocalBeatsGlobalWithTheIndexOfItsTypeRange)
{
    // The float is set first to show how the index is counted: the vector still reports 0, its
    // place among the vectors and not among all properties of the sheet.
    local.SetFloat(N("_LookupF"), 1.0F);
    local.SetVector(N("_LookupV"), Vector4f(1, 0, 0, 0));
    global.SetVector(N("_LookupV"), Vector4f(2, 0, 0, 0));
    global.SetVector(N("_LookupG"), Vector4f(3, 0, 0, 0));
    EXPECT_EQ(GetVector(&local, &global, N("_LookupV"), location).values->x, 1.0F);
    EXPECT_EQ(location.source, kPropertySourceLocal);
    EXPECT_EQ(location.index, 0);
    EXPECT_EQ(GetVector(&local, &global, N("_LookupG"), location).values->x, 3.0F);
    EXPECT_EQ(location.source, kPropertySourceGlobal);
    // A name in neither sheet gives the type's default with index -1: a vector whose x is 0, and a
    // matrix with 1 in its first diagonal cell.
    EXPECT_EQ(GetVector(&local, &global, N("_LookupNone"), location).values->x, 0.0F);
    EXPECT_EQ(location.source, kPropertySourceDefault);
    EXPECT_EQ(location.index, -1);
    const PropertyValues<Matrix4x4f> m = GetMatrix(&local, &global, N("_LookupNone"), location);
    EXPECT_EQ(m.values->Get(0, 0), 1.0F);
}

// A default-constructed name stands for no property. The float, vector, matrix and buffer lookups
// report that as its own source, while the texture lookup answers with its default and reports
// that instead.
TEST_F(LookupTest, UnnamedReportsUnnamedExceptForTextures)
{
    const FastPropertyName none;
    GetFloat(&local, &global, none, location);
    EXPECT_EQ(location.source, kPropertySourceUnnamed);
    GetVector(&local, &global, none, location);
    EXPECT_EQ(location.source, kPropertySourceUnnamed);
    GetMatrix(&local, &global, none, location);
    EXPECT_EQ(location.source, kPropertySourceUnnamed);
    GetComputeBuffer(&local, &global, none, location);
    EXPECT_EQ(location.source, kPropertySourceUnnamed);
    GetTexEnv(&local, &global, none, 2, location);
    EXPECT_EQ(location.source, kPropertySourceDefault);
}

TEST_F(LookupTest, TexturesMatchByDimensionAndFallBackToTheirBuiltinDefault)
{
    // The same name holds a texture of dimension 2 locally and one of dimension 4 globally. Asking
    // for 4 passes over the local entry and gives texture 6.
    local.SetTextureWithNoAuxiliaryProperties(N("_LookupTex"), TextureID(5), 2);
    global.SetTextureWithNoAuxiliaryProperties(N("_LookupTex"), TextureID(6), 4);
    EXPECT_EQ(GetTexEnv(&local, &global, N("_LookupTex"), 4, location)->textureID.m_ID, 6u);
    EXPECT_EQ(location.source, kPropertySourceGlobal);
    // Neither sheet stores dimension 6, yet the local texture is returned, so a request for 6 does
    // not demand an equal dimension.
    EXPECT_EQ(GetTexEnv(&local, &global, N("_LookupTex"), 6, location)->textureID.m_ID, 5u);
    EXPECT_EQ(location.source, kPropertySourceLocal);

    // An unset texture whose declared default is a set built-in texture.
    Prismel::ParserTextureProperty declaration;
    declaration.defaultTextureName = "white";
    declaration.dimension = 2;
    local.AddTextureFromInfo(N("_LookupUnset"), &declaration);
    // The lookup reaches slot 0 through the declared default name "white". The slot needs a
    // texture id and the matching dimension 2 to count as set, and the location then reports the
    // built-in source with index 0.
    builtins.texEnvs[0].textureID = TextureID(77);
    builtins.texEnvs[0].dim = 2;
    EXPECT_EQ(GetTexEnv(&local, &global, N("_LookupUnset"), 2, location)->textureID.m_ID, 77u);
    EXPECT_EQ(location.source, kPropertySourceBuiltin);
    EXPECT_EQ(location.index, 0);
    // With no entry and no declaration under this name, the result is texture id 0 from the
    // default source.
    EXPECT_EQ(GetTexEnv(&local, &global, N("_LookupNothing"), 3, location)->textureID.m_ID, 0u);
    EXPECT_EQ(location.source, kPropertySourceDefault);
}

// The local sheet does have an entry, but its default-constructed id is zero, so the search goes
// on to the global sheet and finds buffer 9.
TEST_F(LookupTest, ABufferOfIdZeroCountsAsUnset)
{
    local.SetComputeBuffer(N("_LookupBuf"), ComputeBufferID());
    global.SetComputeBuffer(N("_LookupBuf"), ComputeBufferID(9));
    EXPECT_EQ(GetComputeBuffer(&local, &global, N("_LookupBuf"), location)->m_ID, 9u);
    EXPECT_EQ(location.source, kPropertySourceGlobal);
}

namespace
{
    // Makes a null device current for each test, so values written to its built-in table can be
    // read back. TearDown clears the current device and the colour space query, so neither stays
    // set once the member device is destroyed.
    class GlobalValuesTest : public testing::Test
    {
    protected:
        void SetUp() override { SetGfxDevice(&device); }
        void TearDown() override
        {
            SetGfxDevice(nullptr);
            SetValidatedColorSpaceQuery(nullptr);
        }
        const Vector4f& V(int n) { return device.GetBuiltinParamValues().vectors[n]; }
        // Passes one delta as both the plain and the smoothed one.
        void Write(float t, float dt) { Prismel::WriteGlobalShaderValues(t, dt, dt, device.GetBuiltinParamValues().vectors); }
        GfxDeviceNull device;
    };
}

TEST_F(GlobalValuesTest, TimeValuesAtZeroAndClampedDeltas)
{
    // Each row holds the input delta, the clamped delta and its reciprocal: 0.001 is raised to
    // 0.005 and gives 200, 0.5 is cut to 0.2 and gives 5, and 0.1 passes unchanged and gives 10.
    const struct
    {
        float dt, x, y;
    } cases[] = { { 0.001F, 0.005F, 200.0F }, { 0.5F, 0.2F, 5.0F }, { 0.1F, 0.1F, 10.0F } };
    for (const auto& c : cases)
    {
        Write(0.0F, c.dt);
        EXPECT_FLOAT_EQ(V(74).x, c.x) << c.dt;
        EXPECT_FLOAT_EQ(V(74).y, c.y) << c.dt;
    }
    // The loop wrote with a time of 0, so the time, sine and wrapped parts are 0 and the cosines
    // are 1.
    EXPECT_EQ(V(70).x, 0.0F);
    EXPECT_EQ(V(70).w, 0.0F);
    EXPECT_EQ(V(71).w, 0.0F);
    EXPECT_EQ(V(72).x, 1.0F);
    EXPECT_EQ(V(72).w, 1.0F);
    EXPECT_EQ(V(73).z, 0.0F);

    // At t = 2 the first time part is 2 * 0.05 = 0.1 and the last is 3 * 2 = 6. The second wrapped
    // part is 4 modulo pi.
    Write(2.0F, 0.1F);
    EXPECT_FLOAT_EQ(V(70).x, 0.1F);
    EXPECT_FLOAT_EQ(V(70).w, 6.0F);
    EXPECT_FLOAT_EQ(V(73).y, std::fmod(4.0F, 3.14159274F));
}

TEST_F(GlobalValuesTest, ColourSpaceConstantsInGammaAndLinear)
{
    // A query result of 0 selects the gamma constants, which are stored unconverted. The update
    // goes through the current device set in SetUp, and a time of 0 is not negative, so it is used
    // as given.
    SetValidatedColorSpaceQuery([] { return 0; });
    Prismel::UpdateGlobalShaderProperties(0.0F);
    EXPECT_EQ(V(84).x, 0.5F);
    EXPECT_EQ(V(84).w, 0.5F);
    EXPECT_EQ(V(85).y, 2.0F);
    EXPECT_EQ(V(86).x, 0.22F);
    EXPECT_EQ(V(86).y, 0.707F);
    EXPECT_EQ(V(86).z, 0.071F);
    EXPECT_EQ(V(86).w, 0.0F);
    EXPECT_EQ(GammaToActiveColorSpace(0.5F), 0.5F);

    // With 1 the colour parts are converted. The last part of grey stays 0.5, the last luminance
    // part turns to 1, and the last dielectric part follows the converted value.
    SetValidatedColorSpaceQuery([] { return 1; });
    Prismel::UpdateGlobalShaderProperties(0.0F);
    EXPECT_FLOAT_EQ(V(84).x, GammaToLinearSpace(0.5F));
    EXPECT_EQ(V(84).w, 0.5F);
    EXPECT_EQ(V(86).w, 1.0F);
    EXPECT_FLOAT_EQ(V(97).w, 1.0F - GammaToLinearSpace(0.220916301F));
}

TEST(ShaderUtilities, InitPrismelSetsTheLodLimitOnce)
{
    // Clears the flag first: if the system were already initialised, InitPrismel would return at
    // once and leave whatever limit was set.
    Prismel::CleanupPrismel();
    Prismel::InitPrismel();
    EXPECT_EQ(Prismel::g_GlobalMaximumShaderLOD, 2147483647);
    // A changed limit must survive the second InitPrismel. The largest int is put back afterwards,
    // because the limit is a global that later tests share.
    Prismel::g_GlobalMaximumShaderLOD = 300;
    Prismel::InitPrismel();
    EXPECT_EQ(Prismel::g_GlobalMaximumShaderLOD, 300);
    Prismel::g_GlobalMaximumShaderLOD = 2147483647;
    // The root comes from the start-up callback, not from InitPrismel, so this checks that
    // start-up has run.
    EXPECT_NE(gPrismelContainer, nullptr);
}

TEST(ShaderTags, FixedIdsAndCaseInsensitiveRegistration)
{
    EXPECT_EQ(shadertag::GetShaderTagID("lightmode"), 0);
    EXPECT_EQ(shadertag::GetShaderTagID("PassFlags"), 12);
    const int id = shadertag::GetShaderTagID("TagsTestTransparentValue");
    // The exact id depends on what was registered earlier in the process, so only the lower bound
    // set by the 13 fixed names is checked.
    EXPECT_GE(id, 13);
    EXPECT_EQ(shadertag::GetShaderTagID("TAGSTESTTRANSPARENTVALUE"), id);
    EXPECT_STREQ(shadertag::GetShaderTagName(3), "Vertex");
    // A name reads back as first registered, whatever case later lookups use.
    EXPECT_STREQ(shadertag::GetShaderTagName(id), "TagsTestTransparentValue");
    // A value of 208 characters must come back whole and be found again in another letter case.
    const std::string longValue = "TagsTest" + std::string(200, 'x');
    const int longId = shadertag::GetShaderTagID(longValue.c_str());
    EXPECT_EQ(shadertag::GetShaderTagName(longId), longValue);
    EXPECT_EQ(shadertag::GetShaderTagID(("TAGSTEST" + std::string(200, 'X')).c_str()), longId);
    // One id beyond the end and one below zero, to cover both bounds of the name lookup.
    EXPECT_STREQ(shadertag::GetShaderTagName(100000), "<unknown tag>");
    EXPECT_STREQ(shadertag::GetShaderTagName(-1), "<unknown tag>");
}

TEST(ShaderTags, AFreshRegistryGivesTheFirstNewNameId13)
{
    // Rebuilding the registry drops names added by earlier tests, leaving the 13 fixed ones with
    // ids 0 to 12. Ids obtained before this point may afterwards belong to other names.
    shadertag::Cleanup();
    shadertag::Initialize();
    EXPECT_EQ(shadertag::GetShaderTagID("Transparent"), 13);
    EXPECT_EQ(shadertag::GetShaderTagID("TRANSPARENT"), 13);
}

// The same text and line are added once as a warning and twice as an error. The two errors merge
// into one entry, the warning stays separate, and the error comes first although the warning was
// added before it.
TEST(ShaderErrors, ErrorsSortFirstAndDuplicatesMerge)
{
    ShaderErrors errors;
    errors.AddShaderError("same text", 3, true);
    errors.AddShaderError("same text", 3, false);
    errors.AddShaderError("same text", 3, false);
    ASSERT_EQ(errors.GetErrors().size(), 2u);
    EXPECT_FALSE(errors.GetErrors().begin()->warning);
    EXPECT_TRUE(errors.HasErrors());

    // The last argument marks this as a program error, so it is the one entry left after the
    // others are cleared.
    errors.AddShaderError("program", 1, false, true);
    errors.ClearNonProgramErrors();
    ASSERT_EQ(errors.GetErrors().size(), 1u);
    EXPECT_EQ(errors.GetErrors().begin()->message, "program");
}

TEST(ShaderErrors, LogTextsCarryTheLineOrTheFile)
{
    ShaderErrors errors;
    errors.AddShaderError("bad thing", 12, false);
    errors.AddShaderError("no position", 0, true);
    errors.AddShaderError("in a file", "details here", "Shader.cginc", 7, true, false);
    // The capture must exist before LogErrors runs, so that its output is collected.
    LogCapture log;
    errors.LogErrors("MyShader", "", nullptr, 0);
    const std::string& text = log.Text();
    EXPECT_NE(text.find("Shader error in 'MyShader': bad thing at line 12"), std::string::npos);
    EXPECT_NE(text.find("Shader warning in 'MyShader': no position"), std::string::npos);
    EXPECT_EQ(text.find("no position at"), std::string::npos);
    EXPECT_NE(text.find("Shader warning in 'MyShader': in a file at Shader.cginc(7)\n\ndetails here"), std::string::npos);
    EXPECT_LT(text.find("bad thing"), text.find("no position"));
}
