// Texture records, uploads and the texture-unit cache on Mesa: pixels are
// uploaded through the device and read back from the GL texture; short data
// stops the upload where it runs out; conversions (ARGB to RGBA) land in
// the right channels; the unit cache saves repeated binds; sampler objects
// follow hasSamplerObjects.
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"

namespace
{
    // Queries the device has no entry for.
    template<typename F> F LookUpGL(const char* name) { return reinterpret_cast<F>(gles::GetProcAddress(name)); }
    bool IsTextureGL(GLuint name) { return LookUpGL<PFNGLISTEXTUREPROC>("glIsTexture")(name) == GL_TRUE; }
    bool IsSamplerGL(GLuint name) { return LookUpGL<PFNGLISSAMPLERPROC>("glIsSampler")(name) == GL_TRUE; }

    typedef GLESDeviceTest TexturesTest;
    typedef GLESES3DeviceTest TexturesES3Test;
}

TEST_F(TexturesTest, AnRGBA32UploadReadsBackExactlyAndRecordsTheTexture)
{
    const TextureID id = m_Device->CreateTextureID();
    const std::vector<uint8_t> pattern = MakePatternRGBA(8, 4);
    m_Device->UploadTexture2D(id, kTexDim2D, pattern.data(), int(pattern.size()), 8, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->texture, 0u);
    EXPECT_EQ(record->width, 8);
    EXPECT_EQ(record->height, 4);
    EXPECT_EQ(record->mipCount, 1);
    EXPECT_EQ(m_Device->GetNativeTexturePointer(id), reinterpret_cast<void*>(uintptr_t(record->texture)));
    EXPECT_EQ(ReadTextureRGBA(Api(), record->texture, 8, 4), pattern);
    m_Device->DeleteTexture(id);
    EXPECT_EQ(TextureIdMapGLES_Query(id), nullptr);
}

TEST_F(TexturesTest, ShortTextureDataStopsTheUploadWhereItRunsOut)
{
    const TextureID id = m_Device->CreateTextureID();
    // 4x4 RGBA with three levels needs 64 + 16 + 4 bytes.
    std::vector<uint8_t> data = MakePatternRGBA(4, 4);
    data.resize(70, 0);
    {
        LogCapture log;
        m_Device->UploadTexture2D(id, kTexDim2D, data.data(), 70, 4, 4, kTexFormatRGBA32, 3, 0, 0, kTexColorSpaceLinear);
        EXPECT_NE(log.Text().find("Texture upload: data of 70 bytes ends before face 0 mip 1 (2x2, format 4)"), std::string::npos)
            << log.Text();
    }
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    ASSERT_NE(record, nullptr);
    data.resize(64);
    EXPECT_EQ(ReadTextureRGBA(Api(), record->texture, 4, 4), data) << "the level that fitted is uploaded";
    {
        LogCapture log;
        const TextureID empty = m_Device->CreateTextureID();
        m_Device->UploadTexture2D(empty, kTexDim2D, data.data(), 63, 4, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
        EXPECT_NE(log.Text().find("ends before face 0 mip 0"), std::string::npos);
        m_Device->DeleteTexture(empty);
    }
    {
        LogCapture log;
        m_Device->UploadTextureSubData2D(id, data.data(), 15, 0, 0, 0, 2, 2, kTexFormatRGBA32, kTexColorSpaceLinear);
        EXPECT_NE(log.Text().find("Texture upload: data of 15 bytes is shorter than the 2x2 rectangle"), std::string::npos);
    }
    m_Device->DeleteTexture(id);
}

TEST_F(TexturesTest, ARGB32IsUploadedAsRGBAWithItsChannelsMoved)
{
    EXPECT_EQ(gles::GetUploadFormat(kTexFormatARGB32), kTexFormatRGBA32);
    EXPECT_EQ(gles::GetUploadFormat(kTexFormatBGR24), kTexFormatRGB24);
    EXPECT_EQ(gles::GetUploadFormat(kTexFormatARGB16), kTexFormatRGBA16);
    EXPECT_EQ(gles::GetUploadFormat(kTexFormatRGBA32), kTexFormatRGBA32);
    const TextureID id = m_Device->CreateTextureID();
    const uint8_t argb[2 * 4] = { 10, 20, 30, 40, 50, 60, 70, 80 };
    m_Device->UploadTexture2D(id, kTexDim2D, argb, sizeof(argb), 2, 1, kTexFormatARGB32, 1, 0, 0, kTexColorSpaceLinear);
    const std::vector<uint8_t> read = ReadTextureRGBA(Api(), TextureIdMapGLES_Query(id)->texture, 2, 1);
    const std::vector<uint8_t> expected = { 20, 30, 40, 10, 60, 70, 80, 50 };
    EXPECT_EQ(read, expected);
    m_Device->DeleteTexture(id);
}

TEST_F(TexturesTest, ACubeMapUploadsEveryFaceAndRecordsDepthSix)
{
    const TextureID id = m_Device->CreateTextureID();
    const int faceBytes = 4 * 4 * 4;
    std::vector<uint8_t> faces;
    for (int f = 0; f < 6; f++)
    {
        const std::vector<uint8_t> face = MakePatternRGBA(4, 4, f * 31);
        faces.insert(faces.end(), face.begin(), face.end());
    }
    m_Device->UploadTextureCube(id, faces.data(), faceBytes, 4, kTexFormatRGBA32, 1, 0, kTexColorSpaceLinear);
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->texDim, 4);
    EXPECT_EQ(record->depth, 6);
    for (int f = 0; f < 6; f++)
        EXPECT_EQ(ReadTextureRGBA(Api(), record->texture, 4, 4, GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), MakePatternRGBA(4, 4, f * 31))
            << "face " << f;
    m_Device->DeleteTexture(id);
}

TEST_F(TexturesTest, TheUnitCacheBindsATextureOnceUntilTheStateIsReset)
{
    const TextureID id = m_Device->CreateTextureID();
    const std::vector<uint8_t> pattern = MakePatternRGBA(2, 2);
    m_Device->UploadTexture2D(id, kTexDim2D, pattern.data(), int(pattern.size()), 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    GfxTextureParam param;
    param.gpuIndex = 3;
    param.textureID = id;
    GLES_COUNTING_SHIM(bind, Api(), glBindTexture);
    m_Device->SetTextures(kShaderFragment, 1, &param);
    m_Device->SetTextures(kShaderFragment, 1, &param);
    EXPECT_EQ(bind.Calls(), 1);
    EXPECT_EQ(m_Device->GetState().textures[3].texture, TextureIdMapGLES_Query(id)->texture);
    EXPECT_EQ(m_Device->GetState().textureUnitsInUse, 4);
    m_Device->InvalidateState();
    bind.Reset();
    m_Device->SetTextures(kShaderFragment, 1, &param);
    EXPECT_EQ(bind.Calls(), 1);
    // Deleting it forgets the unit, so a new texture with the same GL name is bound again.
    m_Device->DeleteTexture(id);
    EXPECT_EQ(m_Device->GetState().textures[3].texture, 0xFFFFFFFFu);
}

TEST_F(TexturesTest, UnregisteringANativeTextureKeepsTheGLTexture)
{
    GLuint name = 0;
    Api().glGenTextures(1, &name);
    Api().BindTexture(0, name, kTexDim2D);
    const TextureID id = m_Device->CreateTextureID();
    m_Device->RegisterNativeTexture(id, name, kTexDim2D);
    EXPECT_EQ(TextureIdMapGLES_Query(id)->texture, name);
    m_Device->UnregisterNativeTexture(id);
    EXPECT_EQ(TextureIdMapGLES_Query(id), nullptr);
    EXPECT_TRUE(IsTextureGL(name));
    Api().DeleteTexture(name);
}

TEST_F(TexturesTest, TheFinishWorkaroundWaitsOncePerFrameBeforeUpdatingATexture)
{
    const TextureID a = m_Device->CreateTextureID(), b = m_Device->CreateTextureID();
    const std::vector<uint8_t> pattern = MakePatternRGBA(2, 2);
    m_Device->UploadTexture2D(a, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    m_Device->UploadTexture2D(b, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    GLES_COUNTING_SHIM(finish, Api(), glFinish);
    {
        ScopedCap<bool> workaround(GetGraphicsCaps().gles.finishBeforeTextureUpload, true);
        m_Device->UploadTexture2D(a, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
        m_Device->UploadTexture2D(b, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
        EXPECT_EQ(finish.Calls(), 1);
        m_Device->EndFrame();
        m_Device->UploadTexture2D(a, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
        EXPECT_EQ(finish.Calls(), 2);
    }
    finish.Reset();
    m_Device->UploadTexture2D(a, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    EXPECT_EQ(finish.Calls(), 0) << "as detected, no upload waits";
    m_Device->DeleteTexture(a);
    m_Device->DeleteTexture(b);
}

TEST_F(TexturesTest, SamplerObjectsAreUsedExactlyWhenTheContextHasThem)
{
    GLES_COUNTING_SHIM(genSamplers, Api(), glGenSamplers);
    gles::SetTexture(m_Device->GetState(), 0, kTexDim2D, 1, kSamplerLinearClamp);
    EXPECT_EQ(genSamplers.Calls(), 0) << "ES 2.0 level: no sampler objects";
    EXPECT_EQ(m_Device->GetState().builtinSamplers[kSamplerLinearClamp], 0u);
}

TEST_F(TexturesES3Test, BuiltinSamplersAreMadeOnceBoundPerUnitAndReleased)
{
    ASSERT_TRUE(GetGraphicsCaps().gles.hasSamplerObjects);
    DeviceStateGLES& state = m_Device->GetState();
    GLES_COUNTING_SHIM(genSamplers, Api(), glGenSamplers);
    gles::SetTexture(state, 0, kTexDim2D, 1, kSamplerLinearClamp);
    gles::SetTexture(state, 0, kTexDim2D, 2, kSamplerLinearClamp);
    EXPECT_EQ(genSamplers.Calls(), 1);
    const GLuint sampler = state.builtinSamplers[kSamplerLinearClamp];
    ASSERT_NE(sampler, 0u);
    GLint bound = 0;
    Api().glActiveTexture(GL_TEXTURE2);
    Api().glGetIntegerv(GL_SAMPLER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), sampler);
    GLint filter = 0;
    LookUpGL<PFNGLGETSAMPLERPARAMETERIVPROC>("glGetSamplerParameteriv")(sampler, GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    gles::SetTexture(state, 0, kTexDim2D, 2, kSamplerNone);
    Api().glGetIntegerv(GL_SAMPLER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    Api().glActiveTexture(GL_TEXTURE0 + state.activeTextureUnit);
    gles::ReleaseBuiltinSamplers(state);
    EXPECT_FALSE(IsSamplerGL(sampler));
    EXPECT_EQ(state.builtinSamplers[kSamplerLinearClamp], 0u);
}

TEST_F(TexturesES3Test, ImmutableStorageRecordsTheLevelsItAllocated)
{
    const TextureID id = m_Device->CreateTextureID();
    std::vector<uint8_t> data(64 + 16 + 4 + 4, 9);
    m_Device->UploadTexture2D(id, kTexDim2D, data.data(), int(data.size()), 4, 4, kTexFormatRGBA32, 3, 0, 0, kTexColorSpaceLinear);
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mipCount, 3);
    GLint immutable = 0;
    Api().BindTexture(0, record->texture, kTexDim2D);
    Api().glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    EXPECT_EQ(immutable, 1);
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
    m_Device->DeleteTexture(id);
}
