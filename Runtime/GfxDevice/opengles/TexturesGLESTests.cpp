// Texture records, uploads and the texture-unit cache on Mesa: pixels are
// uploaded through the device and read back from the GL texture; short data
// stops the upload where it runs out; conversions (ARGB to RGBA) land in
// the right channels; the unit cache saves repeated binds; sampler objects
// follow hasSamplerObjects.
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESResourceTestSupport.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/TextureDecompression.h"

namespace
{
    // Queries the device has no entry for.
    template<typename F> F LookUpGL(const char* name) { return reinterpret_cast<F>(gles::GetProcAddress(name)); }
    bool IsTextureGL(GLuint name) { return LookUpGL<PFNGLISTEXTUREPROC>("glIsTexture")(name) == GL_TRUE; }
    // Called from the ES 3 tests only, since sampler objects are not part of ES 2.0.
    bool IsSamplerGL(GLuint name) { return LookUpGL<PFNGLISSAMPLERPROC>("glIsSampler")(name) == GL_TRUE; }

    // The two fixtures differ in the level of the context: tests that need sampler objects,
    // immutable storage, volumes or arrays use the second.
    typedef GLESDeviceTest TexturesTest;
    typedef GLESES3DeviceTest TexturesES3Test;
}

// Follows one texture from its ID through the record and the GL name to its deletion. The sides of
// 8 and 4 differ, so a swapped width and height would show.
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
    // The native pointer is the GL name widened to a pointer, not the address of the GLESTexture
    // record.
    EXPECT_EQ(m_Device->GetNativeTexturePointer(id), reinterpret_cast<void*>(uintptr_t(record->texture)));
    EXPECT_EQ(ReadTextureRGBA(Api(), record->texture, 8, 4), pattern);
    m_Device->DeleteTexture(id);
    EXPECT_EQ(TextureIdMapGLES_Query(id), nullptr);
}

// Covers three ways of running short: in a later level, in the very first level, and in a
// sub-rectangle.
TEST_F(TexturesTest, ShortTextureDataStopsTheUploadWhereItRunsOut)
{
    const TextureID id = m_Device->CreateTextureID();
    // 4x4 RGBA with three levels needs 64 + 16 + 4 bytes.
    std::vector<uint8_t> data = MakePatternRGBA(4, 4);
    // 70 bytes hold level 0 and 6 of the 16 bytes of level 1, so the upload stops at 64 + 16 = 80.
    data.resize(70, 0);
    {
        LogCapture log;
        m_Device->UploadTexture2D(id, kTexDim2D, data.data(), 70, 4, 4, kTexFormatRGBA32, 3, 0, 0, kTexColorSpaceLinear);
        EXPECT_NE(log.Text().find("Texture upload: data of 70 bytes ends before face 0 mip 1 (2x2, format 4)"), std::string::npos)
            << log.Text();
    }
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    ASSERT_NE(record, nullptr);
    // Back to the 64 bytes of level 0, the part the readback can be compared with.
    data.resize(64);
    EXPECT_EQ(ReadTextureRGBA(Api(), record->texture, 4, 4), data) << "the level that fitted is uploaded";
    {
        LogCapture log;
        const TextureID empty = m_Device->CreateTextureID();
        // One byte short of the single level, so nothing is sent. The vector itself still has 64
        // bytes; only the stated size is smaller, and that is what the upload has to obey.
        m_Device->UploadTexture2D(empty, kTexDim2D, data.data(), 63, 4, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
        EXPECT_NE(log.Text().find("ends before face 0 mip 0"), std::string::npos);
        m_Device->DeleteTexture(empty);
    }
    {
        LogCapture log;
        // A 2x2 RGBA32 rectangle needs 16 bytes, one more than stated.
        m_Device->UploadTextureSubData2D(id, data.data(), 15, 0, 0, 0, 2, 2, kTexFormatRGBA32, kTexColorSpaceLinear);
        EXPECT_NE(log.Text().find("Texture upload: data of 15 bytes is shorter than the 2x2 rectangle"), std::string::npos);
    }
    m_Device->DeleteTexture(id);
}

TEST_F(TexturesTest, ARGB32IsUploadedAsRGBAWithItsChannelsMoved)
{
    // The first three are fixed conversions that the switch makes without asking what the device
    // supports; RGBA32 passes through unchanged.
    EXPECT_EQ(gles::GetUploadFormat(kTexFormatARGB32), kTexFormatRGBA32);
    EXPECT_EQ(gles::GetUploadFormat(kTexFormatBGR24), kTexFormatRGB24);
    EXPECT_EQ(gles::GetUploadFormat(kTexFormatARGB16), kTexFormatRGBA16);
    EXPECT_EQ(gles::GetUploadFormat(kTexFormatRGBA32), kTexFormatRGBA32);
    const TextureID id = m_Device->CreateTextureID();
    const uint8_t argb[2 * 4] = { 10, 20, 30, 40, 50, 60, 70, 80 };
    m_Device->UploadTexture2D(id, kTexDim2D, argb, sizeof(argb), 2, 1, kTexFormatARGB32, 1, 0, 0, kTexColorSpaceLinear);
    const std::vector<uint8_t> read = ReadTextureRGBA(Api(), TextureIdMapGLES_Query(id)->texture, 2, 1);
    // Each texel moves from A, R, G, B to R, G, B, A: in 10, 20, 30, 40 the leading alpha 10 goes
    // to the end, giving 20, 30, 40, 10.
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
        // The last argument changes by face (0, 31, up to 155), so a face that landed in the place
        // of another would not compare equal.
        const std::vector<uint8_t> face = MakePatternRGBA(4, 4, f * 31);
        faces.insert(faces.end(), face.begin(), face.end());
    }
    // The stride between faces is 64 bytes here, so face 2 is read from byte 128 of the 384.
    m_Device->UploadTextureCube(id, faces.data(), faceBytes, 4, kTexFormatRGBA32, 1, 0, kTexColorSpaceLinear);
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->texDim, 4);
    EXPECT_EQ(record->depth, 6);
    // GL numbers the six face targets one after another from positive X, so adding f reaches the
    // faces in upload order.
    for (int f = 0; f < 6; f++)
        EXPECT_EQ(ReadTextureRGBA(Api(), record->texture, 4, 4, GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), MakePatternRGBA(4, 4, f * 31))
            << "face " << f;
    m_Device->DeleteTexture(id);
}

// Watches the cache from both sides: the number of glBindTexture calls shows what reached GL, the
// device state shows what the cache believes.
TEST_F(TexturesTest, TheUnitCacheBindsATextureOnceUntilTheStateIsReset)
{
    const TextureID id = m_Device->CreateTextureID();
    const std::vector<uint8_t> pattern = MakePatternRGBA(2, 2);
    m_Device->UploadTexture2D(id, kTexDim2D, pattern.data(), int(pattern.size()), 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    GfxTextureParam param;
    param.gpuIndex = 3;
    param.textureID = id;
    // Counting starts after the upload, whose bind on unit 0 is therefore left out. Unit 3 has a
    // slot of its own, so the first SetTextures below still has to bind.
    GLES_COUNTING_SHIM(bind, Api(), glBindTexture);
    m_Device->SetTextures(kShaderFragment, 1, &param);
    m_Device->SetTextures(kShaderFragment, 1, &param);
    // The second call finds the same name and dimension in slot 3 and returns before the bind.
    EXPECT_EQ(bind.Calls(), 1);
    EXPECT_EQ(m_Device->GetState().textures[3].texture, TextureIdMapGLES_Query(id)->texture);
    // The count is the highest unit used plus one, here 3 + 1, although units 1 and 2 were not
    // bound by this test.
    EXPECT_EQ(m_Device->GetState().textureUnitsInUse, 4);
    m_Device->InvalidateState();
    // GL still has the texture bound at this point, but the cache no longer knows it, so one more
    // bind is expected.
    bind.Reset();
    m_Device->SetTextures(kShaderFragment, 1, &param);
    EXPECT_EQ(bind.Calls(), 1);
    // Deleting it forgets the unit, so a new texture with the same GL name is bound again.
    m_Device->DeleteTexture(id);
    // An emptied slot holds this value and not 0, because binding texture 0 is a real request that
    // must not look as if it were cached.
    EXPECT_EQ(m_Device->GetState().textures[3].texture, 0xFFFFFFFFu);
}

TEST_F(TexturesTest, UnregisteringANativeTextureKeepsTheGLTexture)
{
    GLuint name = 0;
    Api().glGenTextures(1, &name);
    // Binding is what turns a generated name into a texture object. Without it glIsTexture would
    // answer false below even though nothing had deleted the name.
    Api().BindTexture(0, name, kTexDim2D);
    const TextureID id = m_Device->CreateTextureID();
    m_Device->RegisterNativeTexture(id, name, kTexDim2D);
    EXPECT_EQ(TextureIdMapGLES_Query(id)->texture, name);
    // Frees the record only. The GL name still belongs to the test, which deletes it directly at
    // the end because no record is left to do so.
    m_Device->UnregisterNativeTexture(id);
    EXPECT_EQ(TextureIdMapGLES_Query(id), nullptr);
    EXPECT_TRUE(IsTextureGL(name));
    Api().DeleteTexture(name);
}

TEST_F(TexturesTest, TheFinishWorkaroundWaitsOncePerFrameBeforeUpdatingATexture)
{
    const TextureID a = m_Device->CreateTextureID(), b = m_Device->CreateTextureID();
    const std::vector<uint8_t> pattern = MakePatternRGBA(2, 2);
    // These uploads give both textures their storage before counting starts, so the ones that
    // follow update existing textures.
    m_Device->UploadTexture2D(a, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    m_Device->UploadTexture2D(b, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    GLES_COUNTING_SHIM(finish, Api(), glFinish);
    {
        // Holds for this block only; the upload after it runs with the detected value again.
        ScopedCap<bool> workaround(GetGraphicsCaps().gles.finishBeforeTextureUpload, true);
        m_Device->UploadTexture2D(a, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
        m_Device->UploadTexture2D(b, kTexDim2D, pattern.data(), 16, 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
        // Both uploads fall into the same frame and share one wait: the first finishes, the second
        // does not.
        EXPECT_EQ(finish.Calls(), 1);
        // Ends the frame, so the next upload waits again. The counter was not reset, which is why
        // 2 is expected.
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
    // Texture 0 is enough here: the sampler step of SetTexture comes before the texture comparison
    // and depends on the flag, not on the texture.
    gles::SetTexture(m_Device->GetState(), 0, kTexDim2D, 1, kSamplerLinearClamp);
    EXPECT_EQ(genSamplers.Calls(), 0) << "ES 2.0 level: no sampler objects";
    // The entry stays 0, so there is also nothing to delete at release.
    EXPECT_EQ(m_Device->GetState().builtinSamplers[kSamplerLinearClamp], 0u);
}

// Follows one sampler object from its creation on first use, through two units, to its release.
TEST_F(TexturesES3Test, BuiltinSamplersAreMadeOnceBoundPerUnitAndReleased)
{
    ASSERT_TRUE(GetGraphicsCaps().gles.hasSamplerObjects);
    DeviceStateGLES& state = m_Device->GetState();
    GLES_COUNTING_SHIM(genSamplers, Api(), glGenSamplers);
    gles::SetTexture(state, 0, kTexDim2D, 1, kSamplerLinearClamp);
    // Unit 2 asks for the sampler that unit 1 already caused to be made, so one creation serves
    // both.
    gles::SetTexture(state, 0, kTexDim2D, 2, kSamplerLinearClamp);
    EXPECT_EQ(genSamplers.Calls(), 1);
    const GLuint sampler = state.builtinSamplers[kSamplerLinearClamp];
    ASSERT_NE(sampler, 0u);
    GLint bound = 0;
    // The sampler binding is queried for the active unit. SetTexture left unit 2 active, so this
    // direct call agrees with the cached unit and does not disturb it.
    Api().glActiveTexture(GL_TEXTURE2);
    Api().glGetIntegerv(GL_SAMPLER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), sampler);
    GLint filter = 0;
    // Asks the object itself, which shows that entry 1 of the filter table reached GL as linear.
    LookUpGL<PFNGLGETSAMPLERPARAMETERIVPROC>("glGetSamplerParameteriv")(sampler, GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    // Texture and dimension are unchanged, so only the sampler binding changes: SetTexture binds
    // sampler 0 and returns before binding a texture.
    gles::SetTexture(state, 0, kTexDim2D, 2, kSamplerNone);
    Api().glGetIntegerv(GL_SAMPLER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    // Puts GL back on the unit the cache names, so that calls relying on the cached unit stay
    // right.
    Api().glActiveTexture(GL_TEXTURE0 + state.activeTextureUnit);
    gles::ReleaseBuiltinSamplers(state);
    // The object and its cached handle must both go: a handle left over would be bound later as
    // the name of a deleted sampler.
    EXPECT_FALSE(IsSamplerGL(sampler));
    EXPECT_EQ(state.builtinSamplers[kSamplerLinearClamp], 0u);
}

TEST_F(TexturesES3Test, ImmutableStorageRecordsTheLevelsItAllocated)
{
    const TextureID id = m_Device->CreateTextureID();
    // Three levels of a 4x4 texture read 64 + 16 + 4 bytes; the last 4 bytes are spare.
    std::vector<uint8_t> data(64 + 16 + 4 + 4, 9);
    m_Device->UploadTexture2D(id, kTexDim2D, data.data(), int(data.size()), 4, 4, kTexFormatRGBA32, 3, 0, 0, kTexColorSpaceLinear);
    const GLESTexture* record = TextureIdMapGLES_Query(id);
    ASSERT_NE(record, nullptr);
    // Here the recorded count is the one the allocation answered: sizes 4, 2 and 1 make a full
    // chain of three.
    EXPECT_EQ(record->mipCount, 3);
    GLint immutable = 0;
    // The parameter query below works on the bound texture, so it has to be bound first.
    Api().BindTexture(0, record->texture, kTexDim2D);
    Api().glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    EXPECT_EQ(immutable, 1);
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
    m_Device->DeleteTexture(id);
}

// A texture uploaded again in another size or level count (a resized
// texture applied, an image loaded into it) gets storage of that shape: the
// fixed storage of its first upload cannot hold it.
TEST_F(TexturesES3Test, AnUploadOfAnotherSizeIntoAnImmutableTextureGetsItsOwnStorage)
{
    const TextureID id = m_Device->CreateTextureID();
    const std::vector<uint8_t> small = MakePatternRGBA(2, 2);
    m_Device->UploadTexture2D(id, kTexDim2D, small.data(), int(small.size()), 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    struct Case { int width, height, mips; };
    // Run in order on one texture that starts as 2x2: larger, the same shape again, more levels,
    // and back to 2x2. Only the second case can keep the GL texture it finds; the others differ in
    // size or level count from the one before.
    const Case cases[] = { { 8, 4, 1 }, { 8, 4, 1 }, { 4, 4, 3 }, { 2, 2, 1 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.mips << " levels");
        std::vector<uint8_t> pattern = MakePatternRGBA(c.width, c.height);
        // Shifts the pattern by 9 for 8x4, by 7 for 4x4 and by 3 for 2x2, so pixels left from an
        // upload of another shape would not match.
        for (uint8_t& b : pattern)
            b = uint8_t(b + c.width + c.mips);
        std::vector<uint8_t> data = pattern;
        // The padding feeds the lower levels: 4x4 with three levels takes 64 bytes of pattern,
        // then 16 + 4 bytes of the sevens. The other cases do not read it.
        data.resize(data.size() + 64, 7);
        // Empties the error state first, so the check after the upload speaks of this upload
        // alone.
        while (Api().glGetError() != GL_NO_ERROR) {}
        m_Device->UploadTexture2D(id, kTexDim2D, data.data(), int(data.size()), c.width, c.height, kTexFormatRGBA32, c.mips, 0, 0,
            kTexColorSpaceLinear);
        EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
        const GLESTexture* record = TextureIdMapGLES_Query(id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->width, c.width);
        EXPECT_EQ(record->mipCount, c.mips);
        // The name is read from the record each time, because the upload may have replaced it; a
        // name saved before the loop would be stale.
        EXPECT_EQ(ReadTextureRGBA(Api(), record->texture, c.width, c.height), pattern);
    }
    m_Device->DeleteTexture(id);

    // A texture made elsewhere and registered is its maker's: an upload
    // never deletes it for storage of its own.
    GLuint native = 0;
    Api().glGenTextures(1, &native);
    // Storage made directly through Api leaves uploadedStorage false in the record, and that flag
    // is what keeps UploadTexture from replacing the texture.
    Api().CreateTexture(native, kTexDim2D, gl::kTexFormatRGBA8, 1, 2, 2, 1);
    const TextureID registered = m_Device->CreateTextureID();
    m_Device->RegisterNativeTexture(registered, intptr_t(native), kTexDim2D);
    const std::vector<uint8_t> same = MakePatternRGBA(2, 2);
    // The upload has the size and format of the existing storage, so it can be written in place.
    m_Device->UploadTexture2D(registered, kTexDim2D, same.data(), int(same.size()), 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    EXPECT_TRUE(IsTextureGL(native));
    EXPECT_EQ(TextureIdMapGLES_Query(registered)->texture, native);
    EXPECT_EQ(ReadTextureRGBA(Api(), native, 2, 2), same);
    m_Device->UnregisterNativeTexture(registered);
    Api().DeleteTexture(native);
}

namespace
{
    // One DXT1 block of a single colour (565 red): both end points red, every index 0.
    const uint8_t kRedDXT1Block[8] = { 0x00, 0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00 };

    // Draws the texture over a 4x4 window viewport through the blit quad and reads a pixel.
    void DrawTextureToWindowGLES(GfxDeviceGLES& device, TextureID id, uint8_t rgba[4])
    {
        device.BeginFrame();
        device.SetViewport(RectInt(0, 0, 4, 4));
        device.GetFramebuffer().Prepare();
        gles::BlitFramebuffer(device.GetFramebuffer().BlitQuad(), device, id);
        ApiGLES& api = device.GetApi();
        // Framebuffer 0 is the window, and pixel (1, 1) lies inside the 4x4 viewport drawn above.
        // The binding is left in place, so a caller can go on reading from the window.
        api.BindFramebuffer(gl::kReadFramebuffer, 0);
        api.glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
}

TEST_F(TexturesTest, ACompressedFormatTheGPUSamplesIsUploadedAsItIs)
{
    // Whether the GPU samples this format depends on the driver, so its absence skips the test and
    // does not fail it.
    if (!GetGraphicsCaps().SupportsTextureFormat(kTexFormatDXT1))
        GTEST_SKIP() << "no S3TC on this context";
    const TextureID id = m_Device->CreateTextureID();
    // A 4x4 DXT1 image is exactly one block, hence 8 bytes.
    m_Device->UploadTexture2D(id, kTexDim2D, kRedDXT1Block, 8, 4, 4, kTexFormatDXT1, 1, 0, 0, kTexColorSpaceLinear);
    // GL's default minification filter expects a mip chain, so a texture with a single mutable
    // level needs its filter set before it can be drawn.
    m_Device->SetTextureParams(id, kTexDim2D, 0, 1, 0, 0.0f, false, kTexColorSpaceLinear, 2);
    // The recorded format is still a compressed one, which shows that the block was handed on and
    // not decoded first.
    EXPECT_EQ(Api().translate.GetFormatDesc(TextureIdMapGLES_Query(id)->format).flags & gl::kFormatCompressed, uint32_t(gl::kFormatCompressed));
    uint8_t pixel[4] = {};
    DrawTextureToWindowGLES(*m_Device, id, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
    m_Device->DeleteTexture(id);
}

TEST_F(TexturesTest, ACompressedFormatTheGPUCannotSampleIsDecodedToRGBA)
{
    // Switches the support off for this test, so the decoding path runs even on a GPU that could
    // sample the format.
    ScopedCap<bool> noDXT(GetGraphicsCaps().supportsTextureFormat[kTexFormatDXT1], false);
    EXPECT_EQ(gles::GetUploadFormat(kTexFormatDXT1), kTexFormatRGBA32);
    const TextureID id = m_Device->CreateTextureID();
    {
        LogCapture log;
        m_Device->UploadTexture2D(id, kTexDim2D, kRedDXT1Block, 8, 4, 4, kTexFormatDXT1, 1, 0, 0, kTexColorSpaceLinear);
        EXPECT_NE(log.Text().find("WARNING: DXT texture format is not supported, decompressing texture"), std::string::npos);
    }
    const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), TextureIdMapGLES_Query(id)->texture, 4, 4);
    EXPECT_EQ(texels[0], 255);
    EXPECT_EQ(texels[1], 0);
    // Byte 63 is the alpha of the last texel, 15 * 4 + 3. Equal end points select the three-colour
    // mode of DXT1, in which only index 3 is transparent, so index 0 decodes as opaque.
    EXPECT_EQ(texels[63], 255);
    m_Device->DeleteTexture(id);
}

TEST_F(TexturesTest, ASubRectangleUploadReplacesOnlyItsTexels)
{
    const TextureID id = m_Device->CreateTextureID();
    const std::vector<uint8_t> base(4 * 4 * 4, 0);
    m_Device->UploadTexture2D(id, kTexDim2D, base.data(), int(base.size()), 4, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    const std::vector<uint8_t> patch(2 * 2 * 4, 200);
    // Level 0, corner (1, 2), size 2x2: columns 1 and 2 of rows 2 and 3 are replaced.
    m_Device->UploadTextureSubData2D(id, patch.data(), int(patch.size()), 0, 1, 2, 2, 2, kTexFormatRGBA32, kTexColorSpaceLinear);
    const std::vector<uint8_t> texels = ReadTextureRGBA(Api(), TextureIdMapGLES_Query(id)->texture, 4, 4);
    // Looks at the first channel of all 16 texels: four must read 200 and the other twelve must
    // still be 0, so a shifted or oversized rectangle fails too.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(texels[(y * 4 + x) * 4], (x >= 1 && x < 3 && y >= 2) ? 200 : 0) << x << "," << y;
    m_Device->DeleteTexture(id);
}

TEST_F(TexturesTest, SamplingParametersReachTheTexture)
{
    const TextureID id = m_Device->CreateTextureID();
    const std::vector<uint8_t> pattern = MakePatternRGBA(4, 4);
    m_Device->UploadTexture2D(id, kTexDim2D, pattern.data(), 64, 4, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    // Trilinear on a texture without mips is lowered to bilinear.
    m_Device->SetTextureParams(id, kTexDim2D, 2, 0, 0, 0.0f, false, kTexColorSpaceLinear, 2);
    GLint minFilter = 0, wrap = 0;
    // These queries answer for the texture bound on the active unit, which the upload and the
    // parameter call left as this one.
    Api().glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    Api().glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(wrap, GL_REPEAT);
    // Setting parameters works through unit 0 as uploads do, and the cache must still name the
    // texture there.
    EXPECT_EQ(m_Device->GetState().textures[0].texture, TextureIdMapGLES_Query(id)->texture);
    m_Device->DeleteTexture(id);
}

TEST_F(TexturesTest, CopyTextureCopiesBetweenEqualBlockSizesAndRefusesTheRest)
{
    const TextureID a = m_Device->CreateTextureID(), b = m_Device->CreateTextureID(), f = m_Device->CreateTextureID();
    const std::vector<uint8_t> pattern = MakePatternRGBA(4, 4);
    const std::vector<uint8_t> zero(64, 0);
    m_Device->UploadTexture2D(a, kTexDim2D, pattern.data(), 64, 4, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    m_Device->UploadTexture2D(b, kTexDim2D, zero.data(), 64, 4, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    m_Device->CopyTexture(a, b);
    EXPECT_EQ(ReadTextureRGBA(Api(), TextureIdMapGLES_Query(b)->texture, 4, 4), pattern);
    // A region: texel (1, 1) of a at (3, 0) of b.
    m_Device->UploadTexture2D(b, kTexDim2D, zero.data(), 64, 4, 4, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    m_Device->CopyTexture(a, 0, 0, 1, 1, 1, 1, 1, b, 0, 0, 1, 3, 0);
    const std::vector<uint8_t> region = ReadTextureRGBA(Api(), TextureIdMapGLES_Query(b)->texture, 4, 4);
    // Texel (1, 1) of a starts at byte (1 * 4 + 1) * 4 = 20 and must arrive at byte 12, which is
    // texel (3, 0) of b. The first texel staying 0 shows that the copy did not start at the
    // corner.
    EXPECT_EQ(region[3 * 4], pattern[(1 * 4 + 1) * 4]);
    EXPECT_EQ(region[0], 0);
    struct Case { TextureID src, dst; const char* message; };
    const std::vector<float> floats(4 * 4 * 4, 0.5f);
    // Float textures are not available everywhere; without them f gets no record. Its texels take
    // 16 bytes against 4 for RGBA32, which is why copying a into it must be refused.
    if (GetGraphicsCaps().SupportsTextureFormat(kTexFormatRGBAFloat) && Api().translate.GetFormat(kTexFormatRGBAFloat, kTexColorSpaceLinear) != 0)
        m_Device->UploadTexture2D(f, kTexDim2D, reinterpret_cast<const uint8_t*>(floats.data()), 256, 4, 4, kTexFormatRGBAFloat, 1, 0, 0,
            kTexColorSpaceLinear);
    // The two large IDs were never created, so neither has a record to find. Each case breaks one
    // condition and expects the message for it.
    const Case cases[] = {
        { TextureID(999999), b, "Graphics.CopyTexture could not find source GL texture object. Maybe it is a RenderTexture that is not created yet?" },
        { a, TextureID(999998), "Graphics.CopyTexture could not find destination GL texture object. Maybe it is a RenderTexture that is not created yet?" },
        { a, f, "Graphics.CopyTexture can only copy between same texture format groups (OpenGL internal formats: src=" },
    };
    for (const Case& c : cases)
    {
        // Without a record f would bring the message about a missing destination and not the one
        // about formats.
        if (c.dst == f && TextureIdMapGLES_Query(f) == nullptr)
            continue;
        LogCapture log;
        m_Device->CopyTexture(c.src, c.dst);
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    }
    // The refused copies must be stopped before they reach GL, so no error may be pending.
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
    m_Device->DeleteTexture(a);
    m_Device->DeleteTexture(b);
    m_Device->DeleteTexture(f);
}

TEST_F(TexturesES3Test, MipLevelsVolumesAndArraysLandInTheirLevelsAndLayers)
{
    // 4x4 with three levels, each level a different value.
    std::vector<uint8_t> mips;
    // Builds levels of 64, 16 and 4 bytes filled with 10, 110 and 210, packed one after another as
    // the upload reads them.
    for (int level = 0, size = 4; level < 3; level++, size /= 2)
        mips.insert(mips.end(), size_t(size) * size * 4, uint8_t(10 + level * 100));
    const TextureID id = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(id, kTexDim2D, mips.data(), int(mips.size()), 4, 4, kTexFormatRGBA32, 3, 0, 0, kTexColorSpaceLinear);
    const GLuint name = TextureIdMapGLES_Query(id)->texture;
    // A level has one value throughout, so its first byte is enough to tell which level was read.
    EXPECT_EQ(ReadTextureRGBA(Api(), name, 2, 2, GL_TEXTURE_2D, 1)[0], 110);
    EXPECT_EQ(ReadTextureRGBA(Api(), name, 1, 1, GL_TEXTURE_2D, 2)[0], 210);

    // A 2x2x2 volume and a 2x2 array of three slices: read each layer through a framebuffer.
    auto readLayer = [this](GLuint texture, int layer)
    {
        GLuint fbo = Api().CreateFramebuffer();
        Api().BindFramebuffer(gl::kDrawFramebuffer, fbo);
        // GL_FRAMEBUFFER means the draw binding here, so the framebuffer is bound for drawing
        // first; glReadPixels uses the read binding, which is why it is bound there as well.
        Api().glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
        Api().BindFramebuffer(gl::kReadFramebuffer, fbo);
        uint8_t pixel[4] = {};
        Api().glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        // Both bindings go back to the window before the framebuffer is deleted, so later calls do
        // not depend on a deleted object.
        Api().BindFramebuffer(gl::kReadFramebuffer, 0);
        Api().BindFramebuffer(gl::kDrawFramebuffer, 0);
        Api().DeleteFramebuffer(fbo, 0);
        return pixel[0];
    };
    std::vector<uint8_t> volume(2 * 2 * 4, 30);
    // Resizing fills only the new bytes, so the first slice keeps 16 bytes of 30 and the second
    // gets 16 bytes of 60.
    volume.resize(2 * 2 * 4 * 2, 60);
    const TextureID vol = m_Device->CreateTextureID();
    m_Device->UploadTexture3D(vol, volume.data(), int(volume.size()), 2, 2, 2, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(TextureIdMapGLES_Query(vol)->texDim, 3);
    EXPECT_EQ(readLayer(TextureIdMapGLES_Query(vol)->texture, 0), 30);
    EXPECT_EQ(readLayer(TextureIdMapGLES_Query(vol)->texture, 1), 60);
    std::vector<uint8_t> slices;
    for (int s = 0; s < 3; s++)
        slices.insert(slices.end(), 2 * 2 * 4, uint8_t(70 + s));
    const TextureID arr = m_Device->CreateTextureID();
    // A slice is 2 * 2 * 4 = 16 bytes, equal to the stride passed, so slices 0 to 2 are read at 0,
    // 16 and 32 with the values 70, 71 and 72.
    m_Device->UploadTexture2DArray(arr, slices.data(), 16, 2, 2, 3, kTexFormatRGBA32, 1, 0, kTexColorSpaceLinear);
    EXPECT_EQ(TextureIdMapGLES_Query(arr)->depth, 3);
    for (int s = 0; s < 3; s++)
        EXPECT_EQ(readLayer(TextureIdMapGLES_Query(arr)->texture, s), 70 + s) << "slice " << s;
    // Slices are bounded by element size x count: an element smaller than a slice runs out at the last one.
    {
        LogCapture log;
        const TextureID shortArray = m_Device->CreateTextureID();
        slices.resize(64, 0);
        // Four elements of 8 bytes allow 32 bytes to be read. The slices start at 0, 8, 16 and 24
        // and take 16 each: slice 2 ends exactly at 32, slice 3 would end at 40 and is stopped.
        // The vector has 64 bytes, so only the stated sizes are short.
        m_Device->UploadTexture2DArray(shortArray, slices.data(), 8, 2, 2, 4, kTexFormatRGBA32, 1, 0, kTexColorSpaceLinear);
        EXPECT_NE(log.Text().find("ends before face 3 mip 0"), std::string::npos) << log.Text();
        m_Device->DeleteTexture(shortArray);
    }
    EXPECT_EQ(Api().glGetError(), GLenum(GL_NO_ERROR));
    m_Device->DeleteTexture(id);
    m_Device->DeleteTexture(vol);
    m_Device->DeleteTexture(arr);
}

TEST_F(TexturesES3Test, CompressedBlocksTheDriverDecodesMatchTheSoftwareDecoder)
{
    // All three formats store 4x4 texels in 8 bytes, so the same bytes serve as one block of each.
    // What they decode to does not matter, only that driver and decoder agree.
    const uint8_t block[8] = { 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0 };
    const int formats[] = { kTexFormatDXT1, kTexFormatETC1RGB, kTexFormatETC2RGB };
    // Counts the formats really compared, so a context that supports none of them fails at the end
    // and does not pass untested.
    int tested = 0;
    for (int format : formats)
    {
        // Both conditions are needed: the caps must report the format and the translation must
        // have a GL format for it, 0 meaning none.
        if (!GetGraphicsCaps().SupportsTextureFormat(format) || Api().translate.GetFormat(format, kTexColorSpaceLinear) == 0)
            continue;
        SCOPED_TRACE(testing::Message() << "format " << format);
        uint8_t expected[4 * 4 * 4] = {};
        ASSERT_TRUE(DecompressNativeTextureFormat(format, 4, 4, block, sizeof(block), 4, 4, expected));
        const TextureID id = m_Device->CreateTextureID();
        m_Device->UploadTexture2D(id, kTexDim2D, block, sizeof(block), 4, 4, format, 1, 0, 0, kTexColorSpaceLinear);
        // Filter 0 is point sampling. With a 4x4 texture on a 4x4 viewport each pixel then shows
        // one texel, unblended.
        m_Device->SetTextureParams(id, kTexDim2D, 0, 1, 0, 0.0f, false, kTexColorSpaceLinear, 2);
        uint8_t unused[4];
        // The single pixel is not used; the call is made for the drawing, and it leaves the window
        // bound for the larger read below.
        DrawTextureToWindowGLES(*m_Device, id, unused);
        // Receives the whole 4x4 area. The comparison covers the three colour channels and allows
        // a difference of 1 for rounding in the driver.
        uint8_t drawn[4 * 4 * 4] = {};
        Api().glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, drawn);
        // Both sides number rows the same way: the decoder's first row is the texture's first (GL's bottom) row.
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(drawn[(y * 4 + x) * 4 + c], expected[(y * 4 + x) * 4 + c], 1) << x << "," << y << " c" << c;
        m_Device->DeleteTexture(id);
        tested++;
    }
    EXPECT_GE(tested, 1);
}
