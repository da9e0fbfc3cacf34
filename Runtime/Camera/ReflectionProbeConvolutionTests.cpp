// The GPU passes of realtime probes on a recording null device with
// stand-in "Hidden/Cube*" shaders: what each quad draws into (texture,
// level, face), at which depth, with which texture coordinates and
// per-draw values, how often a material pass is set up, and the results
// and untouched textures when a shader is missing or a texture has no mip
// maps. The glossiness read levels are checked as a table.
#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/ReflectionProbeConvolution.h"
#include "Runtime/Camera/ReflectionProbeRenderer.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"

namespace reflection_probe_convolution_tests
{
// One drawn quad: where it went, its depth and corner directions, and the
// per-draw values handed to the device just before it.
struct RecordedQuad
{
    // The surface is the first colour target of the last SetRenderTargets call; the tests compare
    // it with a texture's colour surface to tell src from dst.
    RenderSurfaceBase* surface = nullptr;
    int level = 0, face = 0;
    float z = 0.0f;
    std::vector<Vector3f> texCoords;
    // Minus one means the sheet had no "_Level", which a real level can't be mistaken for, since
    // those start at 0.
    float levelValue = -1.0f;
    TextureID mainTex;
};

// Builds one RecordedQuad from the calls a pass makes in turn: the target, the property sheet,
// then the immediate-mode quad. Each override forwards to the null device first, then notes its
// values in m_Current, and ImmediateEnd stores a copy in quads. A field no later call overwrites
// carries over to the next quad, so a target set once would count for all quads drawn into it.
class CubePassDevice : public GfxDeviceNull
{
public:
    void SetRenderTargets(const GfxRenderTargetSetup& setup) override
    {
        GfxDeviceNull::SetRenderTargets(setup);
        m_Current.surface = setup.color[0];
        m_Current.level = setup.mipLevel;
        m_Current.face = setup.cubemapFace;
    }
    void SetShaderPropertiesCopied(const ShaderPropertySheet& sheet) override
    {
        GfxDeviceNull::SetShaderPropertiesCopied(sheet);
        // Both values are reset before the sheet is searched; otherwise a quad whose sheet lacks
        // one of them would seem to have the previous quad's value.
        m_Current.levelValue = -1.0f;
        m_Current.mainTex = TextureID();
        const int level = sheet.FindPropertyIndex(Prismel::FastPropertyName("_Level"), ShaderPropertySheet::kPropertyFloat);
        if (level >= 0)
            m_Current.levelValue = sheet.GetFloatValueInsRGBSpace(level);
        const int mainTex = sheet.FindPropertyIndex(Prismel::FastPropertyName("_MainTex"), ShaderPropertySheet::kPropertyTexture);
        // Textures are fetched by their offset in the sheet, so the property index found above has
        // to be turned into one first.
        if (mainTex >= 0)
            m_Current.mainTex = sheet.GetTextureAt(sheet.GetPropertyOffset(mainTex)).texEnv.textureID;
    }
    void ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels) override
    {
        GfxDeviceNull::ImmediateBegin(type, channels);
        // Emptied per quad, so that texCoords ends up with just this quad's corners and their
        // number can be checked too.
        m_Current.texCoords.clear();
    }
    void ImmediateTexCoordAll(float x, float y, float z) override
    {
        GfxDeviceNull::ImmediateTexCoordAll(x, y, z);
        m_Current.texCoords.push_back(Vector3f(x, y, z));
    }
    void ImmediateVertex(float x, float y, float z) override
    {
        GfxDeviceNull::ImmediateVertex(x, y, z);
        // Each vertex overwrites the depth, so the record keeps that of the last one; this is
        // enough for a quad drawn at a single z.
        m_Current.z = z;
    }
    void ImmediateEnd() override
    {
        GfxDeviceNull::ImmediateEnd();
        quads.push_back(m_Current);
    }

    std::vector<RecordedQuad> quads;

private:
    RecordedQuad m_Current;
};

const char* const kPassShaderNames[3] = { "Hidden/CubeBlur", "Hidden/CubeCopy", "Hidden/CubeBlend" };

std::string StandInShader(const char* name)
{
    const bool blend = std::string(name) == "Hidden/CubeBlend";
    const char* properties = blend ? "_TexA (\"A\", Cube) = \"\" {} _TexB (\"B\", Cube) = \"\" {} _value (\"Value\", Float) = 0.5"
                                   : "_MainTex (\"Texture\", Cube) = \"\" {}";
    return std::string("Shader \"") + name + "\" { Properties { " + properties + " } SubShader { Pass { ZTest Always Cull Off ZWrite Off "
           "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }";
}

// Swaps in an empty script mapper, so each test decides with AddShaders which pass shaders can be
// found, and puts the previous mapper and graphics caps back afterwards.
class CubePassTest : public ShaderObjectsTest
{
protected:
    CubePassTest() : ShaderObjectsTest(m_Device) {}
    void SetUp() override
    {
        ShaderObjectsTest::SetUp();
        m_SavedMapper = GetManagerPtrFromContext(ManagerContext::kScriptMapper);
        m_Mapper = Keep(MakeShaderObject<ScriptMapper>());
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
        // The passes keep their materials between calls, so one left from an earlier test could
        // hide that a shader is absent here. The statistics are kept globally as well and start
        // again from zero.
        CleanupCubePassMaterials();
        GetCubePassStats() = CubePassStats();
        // The caps are copied before the two changes below, which let mip-mapped render textures
        // in the default format be made on the null device.
        m_SavedCaps = GetGraphicsCaps();
        GetGraphicsCaps().hasRenderTextureMips = true;
        GetGraphicsCaps().supportsRenderTextureFormat[GetGfxDevice().GetDefaultRTFormat()] = true;
    }
    void TearDown() override
    {
        GetGraphicsCaps() = m_SavedCaps;
        // The materials made from this test's shaders go before the old mapper returns and before
        // the base fixture tears down its objects.
        CleanupCubePassMaterials();
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_SavedMapper);
        ShaderObjectsTest::TearDown();
    }
    void AddShaders(bool blur, bool copy, bool blend)
    {
        const bool wanted[3] = { blur, copy, blend };
        for (int i = 0; i < 3; ++i)
            if (wanted[i])
                m_Mapper->AddShader(*MakeShader(StandInShader(kPassShaderNames[i])));
    }
    // Makes a cube render texture without depth. Size and format come out alike for equal
    // arguments, which the convolution demands of its pair, and everything is set before Create.
    RenderTexture* MakeCube(int size, bool mipmaps, bool generateMips = false)
    {
        RenderTexture* texture = Keep(MakeShaderObject<RenderTexture>());
        texture->SetWidth(size);
        texture->SetHeight(size);
        texture->SetDimension(kTexDimCube);
        texture->SetColorFormat(GetGfxDevice().GetDefaultRTFormat());
        texture->SetDepthFormat(RenderTexture::kDepthNone);
        texture->SetMipMap(mipmaps);
        texture->SetGenerateMips(generateMips);
        texture->Create();
        return texture;
    }

    CubePassDevice m_Device;
    ScriptMapper* m_Mapper = nullptr;
    Object* m_SavedMapper = nullptr;
    GraphicsCaps m_SavedCaps;
};

TEST(CubePassReadLevels, A128PixelProbeReadsTheGlossinessLevelsOfItsChain)
{
    // Entry level - 1 belongs to output level `level`; level 0 is left out because it holds the
    // rendered faces. 128 is 2^7, so level 7 is the one-texel end of the chain, and level 6 is
    // already expected to read it.
    const float expected[7] = { 2.0633f, 3.9844f, 5.0717f, 5.8514f, 6.4145f, 7.0f, 7.0f };
    for (int level = 1; level <= 7; ++level)
        EXPECT_NEAR(expected[level - 1], CalculateGlossinessReadLevel(level, 128), 0.0005f) << "level " << level;
    // A width of 16 has levels 0 to 4, so level 4 is its single texel and is expected to give
    // exactly 7, like the one-texel level of the 128 chain.
    EXPECT_EQ(7.0f, CalculateGlossinessReadLevel(4, 16)) << "the 1-texel level of a 16-pixel chain";
}

TEST_F(CubePassTest, TheTwoManagerCallsBlurLevelOneThenBuildAndResampleTheWholeChain)
{
    AddShaders(true, true, false);
    RenderTexture* src = MakeCube(128, true);
    RenderTexture* dst = MakeCube(128, true);
    // The renderer doesn't own the pair: the textures were handed to Keep in MakeCube, so the
    // fixture looks after them.
    ProbeRenderer renderer(src, dst, false);

    // Level 1 blurred from level 0 into dst, then copied back into src.
    EXPECT_EQ(0, renderer.Convolve(true, 63, 1, 1, false));
    // Six faces blurred into dst plus six copied back into src.
    ASSERT_EQ(12u, m_Device.quads.size());
    for (int i = 0; i < 12; ++i)
    {
        const RecordedQuad& q = m_Device.quads[size_t(i)];
        EXPECT_EQ(1, q.level);
        EXPECT_EQ(i % 6, q.face);
        EXPECT_EQ(i < 6 ? dst->GetColorSurfaceHandle().object : src->GetColorSurfaceHandle().object, q.surface) << i;
        EXPECT_EQ(i < 6 ? src->GetTextureID() : dst->GetTextureID(), q.mainTex) << i;
        // The blur samples level 0 of src, while the copy samples the level 1 just written to dst.
        // Quad 7, for instance, is face 1 of the copy: it draws into src, reads dst at level 1 and
        // lies 7 steps nearer than the first.
        EXPECT_EQ(i < 6 ? 0.0f : 1.0f, q.levelValue) << i;
        EXPECT_FLOAT_EQ(kCubePassFirstQuadDepth - float(i) * kCubePassQuadDepthStep, q.z) << "each quad a step nearer";
    }
    const RecordedQuad& first = m_Device.quads[0];
    ASSERT_EQ(4u, first.texCoords.size());
    const Vector3f* corners = kCubeFaceCorners[0];
    // The quad sends the face's corners as c0, c3, c2, c1, the table's order run backwards from
    // c0.
    EXPECT_EQ((std::vector<Vector3f>{ corners[0], corners[3], corners[2], corners[1] }), first.texCoords);
    EXPECT_EQ(2, GetCubePassStats().passSetups) << "the blur, then the copy";
    EXPECT_NE(int(kTexFilterTrilinear), src->GetSettings().m_FilterMode) << "the chain is not finished";

    // Emptied so that the indices below count from the second call's first quad.
    m_Device.quads.clear();
    GetCubePassStats() = CubePassStats();
    EXPECT_EQ(1, renderer.Convolve(true, 63, 2, UINT_MAX, true));
    // Blur levels 2..7, dst completed (levels 0, 1, 2, 4, 6), src resampled (levels 1..7).
    ASSERT_EQ(size_t(6 * (6 + 5 + 7)), m_Device.quads.size());
    EXPECT_EQ(2, GetCubePassStats().passSetups) << "one set-up per material change, not per quad";
    // Checks the first face of each blurred level. Source and target swap at every level: odd ones
    // go into dst and even ones into src, each reading the level above it from the other texture.
    // Level 5 starts at quad 18, draws into dst and reads src at level 4.
    for (int level = 2; level <= 7; ++level)
    {
        const RecordedQuad& q = m_Device.quads[size_t((level - 2) * 6)];
        EXPECT_EQ(level, q.level);
        EXPECT_EQ((level & 1) ? dst->GetColorSurfaceHandle().object : src->GetColorSurfaceHandle().object, q.surface);
        EXPECT_EQ((level & 1) ? src->GetTextureID() : dst->GetTextureID(), q.mainTex);
        EXPECT_EQ(float(level - 1), q.levelValue);
    }
    // The blur of this call has already put levels 3, 5 and 7 into dst, so just the other five are
    // copied from src. Their quads follow the 36 of the blur.
    const int completedLevels[5] = { 0, 1, 2, 4, 6 };
    for (int i = 0; i < 5; ++i)
    {
        const RecordedQuad& q = m_Device.quads[size_t(36 + i * 6)];
        EXPECT_EQ(completedLevels[i], q.level);
        EXPECT_EQ(dst->GetColorSurfaceHandle().object, q.surface);
        EXPECT_EQ(src->GetTextureID(), q.mainTex);
    }
    // The resampling starts at quad 66, after 36 blur and 30 copy quads. It overwrites src while
    // reading dst at fractional levels, 2.0633 for level 1, so dst has to be complete beforehand.
    for (int level = 1; level <= 7; ++level)
    {
        const RecordedQuad& q = m_Device.quads[size_t(66 + (level - 1) * 6)];
        EXPECT_EQ(level, q.level);
        EXPECT_EQ(src->GetColorSurfaceHandle().object, q.surface);
        EXPECT_EQ(dst->GetTextureID(), q.mainTex);
        EXPECT_FLOAT_EQ(CalculateGlossinessReadLevel(level, 128), q.levelValue);
    }
    EXPECT_EQ(int(kTexFilterTrilinear), src->GetSettings().m_FilterMode);
    EXPECT_EQ(int(kTexFilterTrilinear), dst->GetSettings().m_FilterMode);
}

TEST_F(CubePassTest, ConvolutionWithoutMipMapsOrWithoutAShaderDrawsNothing)
{
    struct Case { const char* what; bool blur, copy, mipmaps; int result; };
    // With no mip maps the 0 comes from ProbeRenderer::Convolve itself, before any shader is
    // looked for; the two -1 results come from the convolution.
    const Case cases[] = {
        { "no mip maps", true, true, false, 0 },
        { "no blur shader", false, true, true, -1 },
        { "no copy shader", true, false, true, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A copy material kept from the second case would otherwise stand in for the copy shader
        // the third case leaves out.
        CleanupCubePassMaterials();
        AddShaders(c.blur, c.copy, false);
        RenderTexture* src = MakeCube(64, c.mipmaps);
        RenderTexture* dst = MakeCube(64, c.mipmaps);
        const int filter = src->GetSettings().m_FilterMode;
        ProbeRenderer renderer(src, dst, false);
        m_Device.quads.clear();
        EXPECT_EQ(c.result, renderer.Convolve());
        // Calling the convolution directly must give the renderer's result. It is called just for
        // the mip-mapped cases, as the check for mip maps tested here is the renderer's.
        EXPECT_EQ(c.result, c.mipmaps ? CubemapGPUConvolution(src, dst, false, 63, 0, UINT_MAX, true) : 0);
        EXPECT_TRUE(m_Device.quads.empty());
        EXPECT_EQ(filter, src->GetSettings().m_FilterMode) << "the textures are left as they were";
        // Takes this case's shaders out of the mapper so the next starts with none; names that
        // weren't added are not found and are skipped.
        for (const char* name : kPassShaderNames)
            if (Shader* shader = m_Mapper->FindShader(name))
                m_Mapper->GetShaders().Remove(PPtr<Shader>(shader));
    }
    EXPECT_EQ(-1, CubemapGPUConvolution(nullptr, nullptr, false, 63, 0, UINT_MAX, true));
}

TEST_F(CubePassTest, BlendingClampsItsFactorAndDrawsEveryFaceOfTheLevelsTheTargetKeeps)
{
    AddShaders(false, false, true);
    RenderTexture* a = MakeCube(32, false);
    RenderTexture* b = MakeCube(32, false);
    struct Case { const char* what; bool mipmaps, generate; size_t quads; };
    // A 32-texel cube has levels 0 to 5, so the mip-mapped target gets 6 levels of 6 faces, 36
    // quads. The other two get level 0 alone.
    const Case cases[] = {
        { "mip-mapped", true, false, 6 * 6 },
        { "automatic mip maps", true, true, 6 },
        { "one level", false, false, 6 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RenderTexture* target = MakeCube(32, c.mipmaps, c.generate);
        m_Device.quads.clear();
        EXPECT_TRUE(CubemapGPUBlend(a, b, 1.7f, target));
        ASSERT_EQ(c.quads, m_Device.quads.size());
        for (size_t i = 0; i < m_Device.quads.size(); ++i)
        {
            const RecordedQuad& q = m_Device.quads[i];
            // All faces of a level are drawn before the next level: quad 20 is level 3, face 2.
            // The sources are sampled at the level being written.
            EXPECT_EQ(int(i / 6), q.level);
            EXPECT_EQ(int(i % 6), q.face);
            EXPECT_EQ(float(i / 6), q.levelValue);
            EXPECT_EQ(kCubePassFirstQuadDepth, q.z) << "every blend quad at the first depth";
            EXPECT_EQ(target->GetColorSurfaceHandle().object, q.surface);
        }
    }
    Material* blend = nullptr;
    dynamic_array<Object*> materials(kMemTempAlloc);
    // The blend material is kept inside the passes, so it is found by searching the live materials
    // for the one with the blend shader.
    Object::FindObjectsOfType(Material::GetClassIDStatic(), materials);
    for (Object* object : materials)
        if (static_cast<Material*>(object)->GetShader() == m_Mapper->FindShader("Hidden/CubeBlend"))
            blend = static_cast<Material*>(object);
    ASSERT_NE(nullptr, blend);
    EXPECT_EQ(61, blend->GetHideFlags());
    // The factor 1.7 passed above has been clamped to 1 by the time it reaches the material.
    EXPECT_EQ(1.0f, blend->GetFloat(Prismel::FastPropertyName("_value")));
    EXPECT_EQ(a, blend->GetTexture(Prismel::FastPropertyName("_TexA")));
    EXPECT_EQ(b, blend->GetTexture(Prismel::FastPropertyName("_TexB")));
    // Only the lower clamp matters here, so one of the sources serves as the target.
    CubemapGPUBlend(a, b, -3.0f, a);
    EXPECT_EQ(0.0f, blend->GetFloat(Prismel::FastPropertyName("_value")));

    // The material is dropped before its shader leaves the mapper; a kept one could go on drawing
    // without the lookup that has to fail here.
    CleanupCubePassMaterials();
    m_Mapper->GetShaders().Remove(PPtr<Shader>(m_Mapper->FindShader("Hidden/CubeBlend")));
    m_Device.quads.clear();
    EXPECT_FALSE(CubemapGPUBlend(a, b, 0.5f, a));
    EXPECT_TRUE(m_Device.quads.empty());
}
}  // namespace reflection_probe_convolution_tests
