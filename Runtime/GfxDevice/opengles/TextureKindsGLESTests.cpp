// Cube maps, volume and array textures, texture copies, the built-in
// textures and sparse textures on the GLES device (Mesa, both context
// levels): each texture object uploads through its own class and its pixels
// are read back from the GL texture (cube faces through their face targets,
// volume and array slices through layer attachments where the context has
// them; arrays on a device started at the ES 3 level), and a shader of the
// test's own samples every texel of a cube map and of a volume where OpenGL ES's
// cube-map coordinate rules put it. An ID keeps working when its
// kind changes or the device restarts at another level, and every texture
// shows its own pixels after the GL context is recreated. The white and black
// built-ins are drawn from their slots; sparse textures are refused, and
// arrays exist only on ES 3.x contexts. The demo's cube map and volume load
// from the shared assets the build writes; their read-back is written as a
// PNG.
#include <gtest/gtest.h>
#include <EGL/egl.h>
#include <cstdlib>
#include <vector>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Tools/korvi-gamefolder/DemoTextureKinds.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Runtime/GfxDevice/opengles/GLESObjectsTestSupport.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/GfxDevice/opengles/TextureSamplingTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Tools/BuildWriter/LightProbesWriter.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/CopyTexture.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/SparseTexture.h"
#include "Runtime/Graphics/Texture2DArray.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    class TextureKindsGLESTest : public GLESObjectsTest
    {
    protected:
        template<class T>
        T* MakeTexture()
        {
            T* t = Make<T>();
            t->SetFilterMode(kTexFilterNearest);
            return t;
        }
        // The first texel of one layer of a volume or array texture; false without layer attachments.
        bool ReadLayer(GLuint texture, int layer, uint8_t pixel[4])
        {
            if (Api().glFramebufferTextureLayer == nullptr)
                return false;
            GLuint fbo = Api().CreateFramebuffer();
            Api().BindFramebuffer(gl::kDrawFramebuffer, fbo);
            Api().glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
            Api().BindFramebuffer(gl::kReadFramebuffer, fbo);
            Api().glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            Api().BindFramebuffer(gl::kReadFramebuffer, 0);
            Api().BindFramebuffer(gl::kDrawFramebuffer, 0);
            Api().DeleteFramebuffer(fbo, 0);
            return true;
        }
        // The texture drawn through the blit quad into a 4 x 4 viewport; the centre pixel.
        std::vector<uint8_t> DrawCentre(TextureID id)
        {
            m_Device->BeginFrame();
            m_Device->SetViewport(RectInt(0, 0, 4, 4));
            m_Device->GetFramebuffer().Prepare();
            gles::BlitFramebuffer(m_Device->GetFramebuffer().BlitQuad(), *m_Device, id);
            std::vector<uint8_t> pixel(4);
            ReadPixel(2, 2, pixel.data());
            m_Device->EndFrame();
            return pixel;
        }
    };

    // The display's context lost and made anew, as a platform whose context
    // went away recreates it: a fresh EGL context on the same surface, the
    // old one destroyed (its GL names with it). The test's own process only.
    bool RecreateTheCurrentContext(bool* recreated)
    {
        const EGLDisplay display = eglGetCurrentDisplay();
        const EGLContext old = eglGetCurrentContext();
        EGLint configID = 0, version = 0, count = 0;
        eglQueryContext(display, old, EGL_CONFIG_ID, &configID);
        eglQueryContext(display, old, EGL_CONTEXT_CLIENT_VERSION, &version);
        const EGLint configAttribs[] = { EGL_CONFIG_ID, configID, EGL_NONE };
        EGLConfig config = nullptr;
        if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count != 1)
            return false;
        const EGLint contextAttribs[] = { EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE };
        const EGLContext fresh = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
        if (fresh == EGL_NO_CONTEXT ||
            !eglMakeCurrent(display, eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ), fresh))
            return false;
        eglDestroyContext(display, old);
        *recreated = true;
        return true;
    }
    bool TheRecreatedContextIsValid() { return true; }

    class TextureKindsGLESFreshProcessTest : public TextureKindsGLESTest
    {
    };
}

// The new context gives out GL names from the start again: what the
// textures' records still hold from the lost one are names of nothing, or
// of textures the reload has just made. Every readable texture shows its
// own pixels afterwards, whichever order the reload takes them in.
TEST_F(TextureKindsGLESFreshProcessTest, AfterTheContextIsRecreatedEveryTextureShowsItsOwnPixels)
{
    const int count = 32;
    std::vector<Texture2D*> textures;
    for (int i = 0; i < count; i++)
    {
        textures.push_back(MakeTexture<Texture2D>());
        ASSERT_TRUE(textures.back()->InitTexture(2, 2, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
        const std::vector<uint8_t> pattern = MakePatternRGBA(2, 2, 50 * i);
        memcpy(const_cast<SharedTextureData*>(textures.back()->GetTextureData())->GetData(), pattern.data(), pattern.size());
    }
    // Uploaded in a shuffled order, so that the old names and the order of
    // the reload's uploads in the new context overlap whichever way it goes.
    for (int i = 0; i < count; i++)
        textures[(i * 7) % count]->UpdateImageDataDontTouchMipmap();

    const GfxDisplayContext saved = GetGfxDisplayContext();
    GfxDisplayContext recreating = saved;
    recreating.handleInvalidState = &RecreateTheCurrentContext;
    recreating.isValid = &TheRecreatedContextIsValid;
    SetGfxDisplayContext(recreating);
    const int reloads = m_Device->GetReloadCount();
    const bool handled = m_Device->HandleInvalidState();
    SetGfxDisplayContext(saved);
    ASSERT_TRUE(handled);
    ASSERT_EQ(reloads + 1, m_Device->GetReloadCount());

    for (int i = 0; i < count; i++)
        EXPECT_EQ(MakePatternRGBA(2, 2, 50 * i), ReadTextureRGBA(Api(), GLTextureOf(textures[i]->GetTextureID()), 2, 2)) << "texture " << i;
}

TEST_F(TextureKindsGLESTest, ACubeMapsFacesLandOnTheirFaceTargets)
{
    Cubemap* cube = MakeTexture<Cubemap>();
    ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap));
    for (int face = 0; face < 6; face++)
    {
        const std::vector<uint8_t> pattern = MakePatternRGBA(4, 4, face * 40);
        memcpy(const_cast<SharedTextureData*>(cube->GetTextureData())->GetImageData(face), pattern.data(), pattern.size());
    }
    cube->UploadTexture(false);
    const GLESTexture* record = TextureIdMapGLES_Query(cube->GetTextureID());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(4, record->texDim);
    for (int face = 0; face < 6; face++)
        EXPECT_EQ(MakePatternRGBA(4, 4, face * 40), ReadTextureRGBA(Api(), record->texture, 4, 4, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face))
            << "face " << face;
    EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
}

TEST_F(TextureKindsGLESTest, AVolumeSliceAndArrayLayersReadBack)
{
    ASSERT_TRUE(GetGraphicsCaps().supports3DTextures) << "Mesa has 3D textures at both levels";
    Texture3D* volume = MakeTexture<Texture3D>();
    ASSERT_TRUE(volume->InitTexture(2, 2, 2, kTexFormatRGBA32, false));
    memset(volume->GetData(), 30, 16);
    memset(volume->GetData() + 16, 60, 16);
    volume->UpdateImageData(false);
    const GLESTexture* record = TextureIdMapGLES_Query(volume->GetTextureID());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(3, record->texDim);
    uint8_t pixel[4];
    if (ReadLayer(record->texture, 1, pixel))
    {
        EXPECT_EQ(60, pixel[0]) << "slice 1";
    }

    // Arrays exist from the ES 3 level on: the device's first level refuses them.
    Texture2DArray* array = MakeTexture<Texture2DArray>();
    {
        LogCapture log;
        EXPECT_FALSE(array->InitTexture(2, 2, 3, kTexFormatRGBA32, false));
        EXPECT_NE(std::string::npos, log.Text().find("Texture2DArray is not supported on this platform/GPU"));
    }
    if (IsES20OverrideMode())
        return;
    RestartTestDeviceAtES3(m_Device);
    array = MakeTexture<Texture2DArray>();
    ASSERT_TRUE(array->InitTexture(2, 2, 3, kTexFormatRGBA32, false));
    for (int layer = 0; layer < 3; layer++)
        memset(array->GetData() + layer * array->GetSliceSize(), 70 + layer, array->GetSliceSize());
    array->UpdateImageData(false);
    for (int layer = 0; layer < 3; layer++)
    {
        ASSERT_TRUE(ReadLayer(GLTextureOf(array->GetTextureID()), layer, pixel));
        EXPECT_EQ(70 + layer, pixel[0]) << "layer " << layer;
    }
    EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
}

// Every texel of every face, reached by a shader through the direction that
// OpenGL ES's rules map onto that texel's centre, shows the texel the
// cube map's data holds for that face, row and column.
TEST_F(TextureKindsGLESTest, AShaderSamplingTheCubeMapSeesEachFacesTexelsWhereGLsCubeMappingPutsThem)
{
    const int n = 4;
    Cubemap* cube = MakeTexture<Cubemap>();
    ASSERT_TRUE(cube->InitTexture(n, n, kTexFormatRGBA32, Texture2D::kNoMipmap));
    std::vector<std::vector<uint8_t>> faces;
    for (int face = 0; face < 6; face++)
    {
        faces.push_back(MakePatternRGBA(n, n, face * 40));
        memcpy(const_cast<SharedTextureData*>(cube->GetTextureData())->GetImageData(face), faces.back().data(), faces.back().size());
    }
    cube->UploadTexture(false);
    sampling::SamplerProgramGLES program(*m_Device, sampling::SamplerProgramGLES::kCube);
    ASSERT_TRUE(program.IsValid()) << program.Error();
    int mismatches = 0;
    for (int face = 0; face < 6; face++)
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
            {
                float dir[3];
                sampling::TexelDirection(face, x, y, n, dir);
                uint8_t got[4];
                ASSERT_TRUE(program.Sample(GLTextureOf(cube->GetTextureID()), dir, got)) << "face " << face;
                const uint8_t* expected = &faces[face][(size_t(y) * n + x) * 4];
                if (memcmp(got, expected, 4) != 0 && ++mismatches <= 4)
                    ADD_FAILURE() << "face " << face << " texel (" << x << ", " << y << "): got " << int(got[0]) << "," << int(got[1])
                                  << "," << int(got[2]) << "," << int(got[3]) << " expected " << int(expected[0]) << ","
                                  << int(expected[1]) << "," << int(expected[2]) << "," << int(expected[3]);
            }
    EXPECT_EQ(0, mismatches);
}

// Every texel of a volume, sampled by a shader at its centre, is the texel
// of the volume's data at that slice, row and column.
TEST_F(TextureKindsGLESTest, AShaderSamplingTheVolumeSeesEverySlicesTexels)
{
    ASSERT_TRUE(GetGraphicsCaps().supports3DTextures) << "Mesa has 3D textures at both levels";
    const int w = 4, h = 2, d = 4;
    Texture3D* volume = MakeTexture<Texture3D>();
    ASSERT_TRUE(volume->InitTexture(w, h, d, kTexFormatRGBA32, false));
    const std::vector<uint8_t> data = MakePatternRGBA(w, h * d, 3);
    memcpy(volume->GetData(), data.data(), data.size());
    volume->UpdateImageData(false);
    sampling::SamplerProgramGLES program(*m_Device, sampling::SamplerProgramGLES::kVolume);
    ASSERT_TRUE(program.IsValid()) << program.Error();
    int mismatches = 0;
    for (int z = 0; z < d; z++)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
            {
                float coord[3];
                sampling::TexelCoord(x, y, z, w, h, d, coord);
                uint8_t got[4];
                ASSERT_TRUE(program.Sample(GLTextureOf(volume->GetTextureID()), coord, got));
                const uint8_t* expected = &data[((size_t(z) * h + y) * w + x) * 4];
                if (memcmp(got, expected, 4) != 0 && ++mismatches <= 4)
                    ADD_FAILURE() << "texel (" << x << ", " << y << ", " << z << "): got " << int(got[0]) << " expected " << int(expected[0]);
            }
    EXPECT_EQ(0, mismatches);
}

// The first device has no arrays, yet applying the texture's settings there
// already gives its ID a record; the device restarted at the ES 3 level must
// upload the same texture without tripping over what the first one left.
TEST_F(TextureKindsGLESTest, AnArrayWhoseSettingsTheFirstDeviceAppliedUploadsAfterARestartAtES3)
{
    if (IsES20OverrideMode())
        GTEST_SKIP() << "needs the ES 3 level";
    Texture2DArray* array = MakeTexture<Texture2DArray>();
    array->SetWrapMode(kTexWrapModeClamp);
    RestartTestDeviceAtES3(m_Device);
    while (Api().glGetError() != GL_NO_ERROR)
    {
    }
    ASSERT_TRUE(array->InitTexture(2, 2, 2, kTexFormatRGBA32, false));
    for (int layer = 0; layer < 2; layer++)
        memset(array->GetData() + layer * array->GetSliceSize(), 90 + layer, array->GetSliceSize());
    array->UpdateImageData(false);
    EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
    uint8_t pixel[4];
    for (int layer = 0; layer < 2; layer++)
    {
        ASSERT_TRUE(ReadLayer(GLTextureOf(array->GetTextureID()), layer, pixel));
        EXPECT_EQ(90 + layer, pixel[0]) << "layer " << layer;
    }
}

// The device hands freed IDs out again, to textures of any kind.
TEST_F(TextureKindsGLESTest, AnIDUploadedAsAnotherKindOfTextureGetsAGLTextureOfThatKind)
{
    ASSERT_TRUE(GetGraphicsCaps().supports3DTextures);
    const TextureID id = m_Device->CreateTextureID();
    const std::vector<uint8_t> flat = MakePatternRGBA(2, 2, 5);
    m_Device->UploadTexture2D(id, kTexDim2D, flat.data(), int(flat.size()), 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    while (Api().glGetError() != GL_NO_ERROR)
    {
    }
    std::vector<uint8_t> volume(2 * 2 * 2 * 4);
    for (size_t i = 0; i < volume.size(); i++)
        volume[i] = uint8_t(100 + i);
    m_Device->UploadTexture3D(id, volume.data(), int(volume.size()), 2, 2, 2, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(GLenum(GL_NO_ERROR), Api().glGetError());
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(3, record->texDim);
    sampling::SamplerProgramGLES program(*m_Device, sampling::SamplerProgramGLES::kVolume);
    ASSERT_TRUE(program.IsValid()) << program.Error();
    float coord[3];
    sampling::TexelCoord(1, 0, 1, 2, 2, 2, coord);
    uint8_t got[4];
    Api().glBindTexture(GL_TEXTURE_3D, record->texture);
    Api().glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    Api().glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    ASSERT_TRUE(program.Sample(record->texture, coord, got));
    EXPECT_EQ(volume[(4 + 1) * 4], got[0]) << "texel (1, 0, 1)";
    m_Device->DeleteTexture(id);
    m_Device->FreeTextureID(id);
}

TEST_F(TextureKindsGLESTest, CopyTextureCopiesOnTheDeviceAndInTheCPUData)
{
    Texture2D* a = MakeTexture<Texture2D>();
    Texture2D* b = MakeTexture<Texture2D>();
    ASSERT_TRUE(a->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
    ASSERT_TRUE(b->InitTexture(4, 4, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
    const std::vector<uint8_t> pattern = MakePatternRGBA(4, 4, 9);
    memcpy(const_cast<SharedTextureData*>(a->GetTextureData())->GetData(), pattern.data(), pattern.size());
    a->UpdateImageDataDontTouchMipmap();
    b->UpdateImageDataDontTouchMipmap();
    ASSERT_TRUE(CopyTexture(a, b));
    EXPECT_EQ(pattern, ReadTextureRGBA(Api(), GLTextureOf(b->GetTextureID()), 4, 4)) << "on the device";
    EXPECT_EQ(0, memcmp(pattern.data(), b->GetTextureData()->GetData(), pattern.size())) << "in the CPU copy";
}

TEST_F(TextureKindsGLESTest, WhiteAndBlackBuiltinsAreDrawnFromTheirSlots)
{
    if (!builtintex::AreBuiltinTexturesGenerated())
        builtintex::GenerateBuiltinTextures();
    else
    {
        // Made on an earlier device in this process: upload again and rebind.
        builtintex::GetWhiteTexture()->UploadToGfxDevice();
        builtintex::GetBlackTexture()->UploadToGfxDevice();
        builtintex::ReinitBuiltinTextures();
    }
    const Prismel::TexEnv* envs = m_Device->GetBuiltinParamValues().texEnvs;
    ASSERT_EQ(builtintex::GetWhiteTexture()->GetTextureID(), envs[0].textureID);
    const std::vector<uint8_t> white = DrawCentre(envs[0].textureID);
    EXPECT_EQ(255 * 3, white[0] + white[1] + white[2]);
    const std::vector<uint8_t> black = DrawCentre(envs[1].textureID);
    EXPECT_EQ(0, black[0] + black[1] + black[2]);
    EXPECT_EQ(builtintex::GetBlackTextureID(), envs[1].textureID);
}

// Proxy volumes need four-float 3D textures and shader level 4.0: an ES 3.x
// context has them, an ES 2.0 one does not. With the scene's probes baked,
// a volume at the ES 3 level blends into its texture and uploads it, and
// the renderers using it get its handle; at the ES 2.0 level no volume
// blends and every handle is -1.
TEST_F(TextureKindsGLESTest, LightProbeProxyVolumesAreSampledOnlyAtTheES3Level)
{
    const bool es3 = !GetGraphicsCaps().isES2Level;
    ASSERT_EQ(LightProbeProxyVolume::HasHardwareSupport(), es3) << "shader level " << GetGraphicsCaps().shaderLevel;

    LightmapSettings* lightmaps = ProduceForTests<LightmapSettings>();
    RenderSettings* render = ProduceForTests<RenderSettings>();
    LightProbes* probes = ProduceForTests<LightProbes>();
    m_Objects.insert(m_Objects.end(), { probes, lightmaps, render });
    const LightProbes::LightProbeData data = MakeBoxLightProbeData(Vector3f(0, 0, 0), Vector3f(2, 2, 2));
    probes->SetLightProbeData(data);
    std::vector<SphericalHarmonicsL2> sh(data.m_Positions.size());
    for (size_t i = 0; i < sh.size(); ++i)
        for (int k = 0; k < SphericalHarmonicsL2::kFloatCount; ++k)
            sh[i].sh[k] = 0.25f + 0.5f * data.m_Positions[i].x;
    probes->SetBakedCoefficients(sh.data(), int(sh.size()));
    const std::vector<LightProbeOcclusion> occlusion(data.m_Positions.size());
    probes->SetBakedLightOcclusion(occlusion.data(), int(occlusion.size()));
    lightmaps->SetLightProbes(probes);
    const ManagerSlotScope lightmapSlot(ManagerContext::kLightmapSettings, lightmaps);
    const ManagerSlotScope renderSlot(ManagerContext::kRenderSettings, render);
    ASSERT_TRUE(lightmaps->AreLightProbesBaked());

    // A volume with a renderer of its own, and a renderer elsewhere naming it.
    GameObject& owner = CreateGameObject("Volume", "Transform", "LightProbeProxyVolume", "MeshRenderer", nullptr);
    GameObject& other = CreateGameObject("Other", "Transform", "MeshRenderer", nullptr);
    LightProbeProxyVolume& volume = *owner.QueryComponent<LightProbeProxyVolume>();
    volume.SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
    volume.SetBoundingBoxSize(Vector3f(2, 2, 2));
    volume.SetResolutionMode(LightProbeProxyVolume::kResolutionCustom);
    volume.SetCustomResolution(4, 2, 2);
    MeshRenderer* renderers[2] = { owner.QueryComponent<MeshRenderer>(), other.QueryComponent<MeshRenderer>() };
    for (MeshRenderer* renderer : renderers)
        renderer->SetLightProbeUsage(kLightProbeUsageProxyVolume);
    renderers[1]->SetLightProbeVolumeOverride(PPtr<GameObject>(&owner));
    GetLightProbeProxyVolumeManager().Update();

    const LightProbeProxyVolumeContext& context = GetLightProbeProxyVolumeContext();
    EXPECT_EQ(context.enabled, es3);
    Texture3D* coefficients = volume.GetSHCoefficientsTexture();
    EXPECT_EQ(coefficients != nullptr, es3);
    for (MeshRenderer* renderer : renderers)
        EXPECT_EQ(GetLightProbeProxyVolumeHandle(context, *renderer), es3 ? volume.GetManagerIndex() : -1) << renderer->GetName();
    if (es3 && coefficients != nullptr)
    {
        EXPECT_EQ(coefficients->GetFormat(), int(kTexFormatARGBFloat));
        EXPECT_EQ(coefficients->GetDataWidth(), 16);
        EXPECT_NE(GLTextureOf(coefficients->GetTextureID()), 0u) << "the blended texture is on the device";
        LightProbeProxyVolumeSample sample;
        GetLightProbeProxyVolumeSample(context, volume.GetManagerIndex(), sample);
        EXPECT_EQ(sample.texture, coefficients->GetTextureID());
    }
    DestroyObjectHighLevel(&other);
    DestroyObjectHighLevel(&owner);
}

TEST_F(TextureKindsGLESTest, SparseTexturesAreRefused)
{
    EXPECT_EQ(0, GetGraphicsCaps().sparseTextureSupport);
    SparseTexture* t = MakeTexture<SparseTexture>();
    LogCapture log;
    EXPECT_FALSE(t->InitTexture(256, 256, kTexFormatRGBA32, 1, true));
    EXPECT_NE(std::string::npos, log.Text().find("Sparse textures are not supported"));
}

TEST_F(TextureKindsGLESTest, TheDemoCubemapAndVolumeLoadFromTheBuiltFileAndReadBackAsWritten)
{
    Cubemap* cube = MakeTexture<Cubemap>();
    Texture3D* volume = MakeTexture<Texture3D>();
    const std::string folder = ReadDemoSharedObjectsForTests("korvi-texkinds", {{kDemoCubemapLocalID, cube}, {kDemoVolumeLocalID, volume}});
    ASSERT_FALSE(folder.empty());
    ASSERT_STREQ(kDemoCubemapName, cube->GetName());
    ASSERT_STREQ(kDemoVolumeName, volume->GetName());
    cube->AwakeFromLoad(kDidLoadFromDisk);
    volume->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_TRUE(cube->IsTextureUploaded());
    ASSERT_TRUE(volume->IsTextureUploaded());

    // The six faces side by side, then one column per volume slice that the context can attach.
    const int size = kDemoCubemapSize;
    const int width = size * 6 + kDemoVolumeSize;
    std::vector<uint8_t> strip(size_t(width) * size * 4, 0);
    int mismatches = 0;
    for (int face = 0; face < 6; face++)
    {
        const std::vector<uint8_t> read =
            ReadTextureRGBA(Api(), GLTextureOf(cube->GetTextureID()), size, size, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
        const ColorRGBA32 e = DemoCubemapFaceColor(face);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
            {
                const uint8_t* p = &read[(size_t(y) * size + x) * 4];
                memcpy(&strip[(size_t(y) * width + face * size + x) * 4], p, 4);
                mismatches += p[0] != e.r || p[1] != e.g || p[2] != e.b ? 1 : 0;
            }
    }
    for (int slice = 0; slice < kDemoVolumeSize; slice++)
    {
        uint8_t pixel[4];
        if (!ReadLayer(GLTextureOf(volume->GetTextureID()), slice, pixel))
            break;
        const ColorRGBA32 e = DemoVolumeSliceColor(slice);
        mismatches += pixel[0] != e.r || pixel[1] != e.g || pixel[2] != e.b ? 1 : 0;
        for (int y = 0; y < size; y++)
            memcpy(&strip[(size_t(y) * width + 6 * size + slice) * 4], pixel, 4);
    }
    const std::string png = folder + "/demo-cubemap-volume.png";
    EXPECT_TRUE(WriteRGBA32BottomUpAsPNGFile(strip.data(), width, size, png.c_str()));
    EXPECT_EQ(0, mismatches) << "read-back written to " << png;
    if (mismatches == 0)
        FileSystemEntry(core::string(folder.c_str())).Delete(true);
}
