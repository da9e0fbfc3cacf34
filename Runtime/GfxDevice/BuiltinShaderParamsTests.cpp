// The built-in parameter name tables (numbers, aliases, arrays, bounds) and
// the channel assignments' bind, merge and equality rules.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
    // SetUp runs before each test of the fixture, but only the first call builds the tables; later
    // ones return at the initialised flag. Nothing clears them between tests, so the tests must
    // only read them.
    struct BuiltinNamesTest : public ::testing::Test
    {
        void SetUp() override { InitializeBuiltinShaderParamNames(); }
    };
}

TEST_F(BuiltinNamesTest, MatrixNamesAliasesAndTheShadowArray)
{
    struct Case { const char* name; int number; };
    // Covers the three ways into the lookup: an alias (korvi_World2Shadow2), a bare array name
    // that means element 0 (korvi_WorldToShadow), and expanded or single names up to the last
    // number, 18.
    const Case cases[] = {
        { "korvi_World2Shadow2", 8 }, { "korvi_WorldToShadow", 6 }, { "korvi_WorldToShadow3", 9 }, { "_LightMatrix0", 15 },
        { "glstate_matrix_projection", 0 }, { "korvi_ProbeVolumeWorldToObject", 18 },
    };
    for (const Case& c : cases)
    {
        // Starting from -1 makes a lookup that reports success without writing the number fail the
        // comparison below.
        int n = -1;
        EXPECT_TRUE(IsMatrixBuiltinParam(c.name, &n)) << c.name;
        EXPECT_EQ(n, c.number) << c.name;
    }
    EXPECT_EQ(GetBuiltinMatrixParamArraySize(6), 4);
    // Number 7 is the second shadow matrix, and only the first element reports the array size.
    EXPECT_EQ(GetBuiltinMatrixParamArraySize(7), 1);
    // The run ends at digit 3. This also exercises the null output pointer.
    EXPECT_FALSE(IsMatrixBuiltinParam("korvi_WorldToShadow4", nullptr));
    EXPECT_STREQ(GetBuiltinMatrixParamName(18), "korvi_ProbeVolumeWorldToObject");
    EXPECT_STREQ(GetBuiltinMatrixParamName(19), "<noninit>");
}

TEST_F(BuiltinNamesTest, VectorNumbersFollowTheirTable)
{
    struct Case { const char* name; int number; };
    // The expected numbers are spread along the table, so a row added, dropped or moved shows up
    // as a shift from that point on. The last two are per-light aliases: 16 + 3 = 19 and 24 + 2 =
    // 26.
    const Case cases[] = {
        { "korvi_LightColor", 0 }, { "korvi_LightColor7", 7 }, { "korvi_LightPosition0", 8 }, { "_ProjectionParams", 38 },
        { "_ShadowOffsets3", 48 }, { "korvi_ShadowSplitSpheres", 53 }, { "_Time", 70 }, { "korvi_CameraWorldClipPlanes5", 93 },
        { "_PlanarReflectionBiTangent2", 106 }, { "korvi_StereoEyeIndex", 122 }, { "glstate_light3_spotDirection", 19 },
        { "glstate_light2_attenuation", 26 },
    };
    for (const Case& c : cases)
    {
        int n = -1;
        EXPECT_TRUE(IsVectorBuiltinParam(c.name, &n)) << c.name;
        EXPECT_EQ(n, c.number) << c.name;
    }
    EXPECT_EQ(GetBuiltinVectorParamArraySize(0), 8);
    EXPECT_EQ(GetBuiltinVectorParamArraySize(1), 1);
    EXPECT_EQ(GetBuiltinVectorParamArraySize(88), 6);
    EXPECT_STREQ(GetBuiltinVectorParamName(123), "<noninit>");
    EXPECT_TRUE(IsBuiltinArrayName("korvi_LightAtten"));
    EXPECT_TRUE(IsBuiltinArrayName("korvi_WorldToShadow"));
    // Only the bare name counts as an array name, not one of its elements.
    EXPECT_FALSE(IsBuiltinArrayName("korvi_LightAtten0"));
}

TEST_F(BuiltinNamesTest, TexEnvAndInstanceMatrixNamesAndBounds)
{
    int n = -1;
    EXPECT_TRUE(IsTexEnvBuiltinParam("_PlanarReflectionTex2", &n));
    EXPECT_EQ(n, 23);
    EXPECT_STREQ(GetBuiltinTexEnvParamName(24), "korvi_ProbeVolumeSH");
    EXPECT_STREQ(GetBuiltinTexEnvParamName(25), "<noninit>");
    // A negative number has to be caught by the same bound check as one past the end.
    EXPECT_STREQ(GetBuiltinTexEnvParamName(-1), "<noninit>");
    EXPECT_TRUE(IsShaderInstanceMatrixParam("_World2Object", &n));
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(GetShaderInstanceMatrixParamName(6), "<noninit>");
    // Entry 1 pairs gl_ModelViewProjectionMatrix with per-object matrix 0.
    EXPECT_STREQ(GetGLSLPropertyNameRemap()[1].engineName, "glstate_matrix_mvp");
}

TEST_F(BuiltinNamesTest, OnlyPerObjectMatricesBindInTheProgramIndices)
{
    BuiltinShaderParamIndices indices;
    EXPECT_TRUE(indices.CheckMatrixParam("_Object2World", 7, 4, 4, 0, true));
    EXPECT_EQ(indices.mat[2].gpuIndex, 7);
    EXPECT_TRUE(indices.mat[2].isVectorized);
    EXPECT_FALSE(indices.CheckMatrixParam("korvi_MatrixV", 9, 4, 4, 0, false));
    // The rejected korvi_MatrixV must leave no trace: slot 2 alone holds an index and the others
    // keep their initial -1.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(indices.mat[i].gpuIndex, i == 2 ? 7 : -1) << "matrix " << i;
}

// Needs no fixture, as the channel names are a constant list inside the function.
TEST(ShaderChannelNames, OnlyTheEightExactNamesInAnyCase)
{
    EXPECT_EQ(GetShaderChannelFromName("texcoord2"), 5);
    EXPECT_EQ(GetShaderChannelFromName("Vertex"), 0);
    EXPECT_EQ(GetShaderChannelFromName("TANGENT"), 7);
    EXPECT_EQ(GetShaderChannelFromName("TEXCOORD0"), -1);
    EXPECT_EQ(GetShaderChannelFromName(""), -1);
}

TEST(ChannelAssigns, BindingMergingAndEquality)
{
    ChannelAssigns a;
    EXPECT_EQ(a.GetTargetMap(), 0u);
    a.Bind(kShaderChannelNormal, -1);
    EXPECT_EQ(a.GetSourceMap(), 1u << kShaderChannelNormal);
    EXPECT_EQ(a.GetTargetMap(), 0u);

    ChannelAssigns b, c;
    b.Bind(kShaderChannelVertex, 0);
    c.Bind(kShaderChannelVertex, 0);
    EXPECT_TRUE(b == c);
    // Leaves the component table and target mask of c equal to those of b, so the source mask
    // alone must make the two differ.
    c.Bind(kShaderChannelColor, -1);   // used, unbound
    EXPECT_FALSE(b == c);

    ChannelAssigns d;
    d.Bind(kShaderChannelTexCoord0, 4);
    d.MergeWith(b);
    // The merge adds component 0 from b and keeps component 4 of d.
    EXPECT_EQ(d.GetTargetMap(), (1u << 0) | (1u << 4));
    EXPECT_EQ(d.GetSourceForTarget(0), kShaderChannelVertex);
    d.Unbind(4);
    EXPECT_EQ(d.GetTargetMap(), 1u);
    // Unbinding frees the component but keeps the channel recorded as used.
    EXPECT_EQ(d.GetSourceMap(), (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0));
}
