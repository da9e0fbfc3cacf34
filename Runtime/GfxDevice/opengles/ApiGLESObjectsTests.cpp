// The wrapper's object helpers on Mesa (shaders, programs, framebuffers,
// texture allocation) and the command-line switches that narrow detection
// ("no-extensions", "force-clamped").
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/CapsGLES.h"
#include <vector>
#include "Runtime/Utilities/Argv.h"

namespace
{
    // Neither source has a version line, so both are compiled as GLSL ES 1.00, which explains
    // attribute and gl_FragColor.
    const char* const kVertex = "attribute vec4 p; void main() { gl_Position = p; }";
    const char* const kFragment = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";

    // Restores the engine's argument list after a test set one.
    struct ScopedArgv
    {
        // The old list is saved by pointer in the initializers, before the body replaces it. The
        // new array is not copied here, so a test declares it before this object, and it then
        // outlives it.
        ScopedArgv(int argc, const char** argv) : m_Argc(GetArgc()), m_Argv(GetArgv()) { SetupArgv(argc, argv); }
        ~ScopedArgv() { SetupArgv(m_Argc, m_Argv); }
        int m_Argc;
        const char** m_Argv;
    };
}

// Follows shaders and a program through success, use and deletion, then checks the report for a
// source that does not compile.
TEST_F(GLESDeviceTest, ShadersCompileLinkAndReportFailures)
{
    ApiGLES& api = Api();
    GLuint vertex = api.CreateShader(gl::kVertexShaderStage, kVertex);
    GLuint fragment = api.CreateShader(gl::kFragmentShaderStage, kFragment);
    {
        // Counts calls to the entry point within this block, to show that a successful check does
        // not fetch the log.
        GLES_COUNTING_SHIM(infoLog, api, glGetShaderInfoLog);
        EXPECT_TRUE(api.CheckShader(vertex));
        EXPECT_TRUE(api.CheckShader(fragment));
        EXPECT_EQ(infoLog.Calls(), 0);
    }
    GLuint program = api.CreateGraphicsProgram(vertex, 0, 0, 0, fragment);
    api.LinkProgram(program);
    EXPECT_TRUE(api.CheckProgram(program));
    // The program has to be current for DeleteProgram to take its unbind path. The counter is set
    // up after this bind, so the single call it sees is the unbind.
    api.BindProgram(program, false);
    GLES_COUNTING_SHIM(useProgram, api, glUseProgram);
    api.DeleteProgram(program);
    EXPECT_EQ(useProgram.Calls(), 1);   // program 0 first
    EXPECT_EQ(api.GetBoundProgram(), 0u);
    EXPECT_EQ(program, ApiGLES::kInvalidValue);
    api.DeleteShader(vertex);
    api.DeleteShader(fragment);

    GLuint broken = api.CreateShader(gl::kFragmentShaderStage, "void main() { gl_FragColor = undefinedThing; }");
    // Capturing starts after CreateShader, so the text comes from CheckShader, which is where
    // failures are reported.
    LogCapture log;
    EXPECT_FALSE(api.CheckShader(broken));
    EXPECT_EQ(broken, ApiGLES::kInvalidValue);
    EXPECT_NE(log.Text().find("-------- Shader compilation failed\n"), std::string::npos);
    // The title comes from the stage that GL reports for the shader, and PrintLines adds the
    // newline after it.
    EXPECT_NE(log.Text().find("-------- failed compiling:\nfragment evaluation shader\n"), std::string::npos) << log.Text();
}

// An empty framebuffer must fail with the right status name, and the same framebuffer must pass
// once it has a color texture.
TEST_F(GLESDeviceTest, IncompleteFramebuffersAreReportedWithTheirAttachments)
{
    ApiGLES& api = Api();
    GLuint framebuffer = api.CreateFramebuffer();
    LogCapture log;
    EXPECT_FALSE(api.CheckFramebuffer(framebuffer, true));
    EXPECT_NE(log.Text().find("Framebuffer fail: INCOMPLETE_MISSING_ATTACHMENT\nDetailed description:\n"), std::string::npos) << log.Text();
    GLuint texture = api.CreateTexture(kTexDim2D, gl::kTexFormatRGBA8, 8, 8, 1);
    // CheckFramebuffer put the earlier binding back, so the framebuffer must be bound again or the
    // texture would be attached elsewhere.
    api.BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    api.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    EXPECT_TRUE(api.CheckFramebuffer(framebuffer, true));
    api.DeleteFramebuffer(framebuffer, 0);
    api.DeleteTexture(texture);
}

// The calculation needs no device, so this is a plain test with hand-made descriptors. Ten levels
// stand for a chain from 512 down to 1.
TEST(GLESObjects, BlockFormatsDropTheLevelsBelowTheirBlock)
{
    gl::FormatDesc etc = { 0, 0, 0, gl::kFormatCompressed | gl::kFormatBlockMipsStopAt4x4, 3, 8 };
    gl::FormatDesc plain = { 0, 0, 0, 0, 4, 4 };
    // A 4 x 4 block drops the levels of side 2 and 1, which leaves 10 - 2 = 8.
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(52, etc, kTexDim2D, 10), 8);
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(3, plain, kTexDim2D, 10), 10);
    // The descriptor has no flags here, so the block size comes from the format number alone.
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(42, plain, kTexDim2D, 10), 7);    // PVRTC 4 bpp, 8 x 8 blocks in 2D
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(40, plain, kTexDim2D, 10), 6);    // PVRTC 2 bpp, 16 x 16
    // Dropping two of two levels would leave none, so the lower limit of 1 applies. The next line
    // takes the early return for a single level.
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(52, etc, kTexDim2D, 2), 1);
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(52, etc, kTexDim2D, 1), 1);
}

// With the switch set, optional entry points must be null and the caps built on them off, while
// the ES 2.0 entries are still there.
TEST_F(GLESDeviceTest, NoExtensionsLeavesOnlyTheCoreEntries)
{
    const char* argv[] = { "player", "-no-extensions" };
    // The switch must be in place before Init, which is where detection runs.
    ScopedArgv args(2, argv);
    GfxDeviceGLES device;
    {
        LogCapture quiet;
        ASSERT_TRUE(device.Init(kGfxLevelES2));
    }
    ApiGLES& api = device.GetApi();
    EXPECT_FALSE(api.QueryExtension("GL_OES_packed_depth_stencil"));
    EXPECT_EQ(api.glDrawBuffers, nullptr);
    EXPECT_EQ(api.glBindVertexArray, nullptr);
    EXPECT_EQ(api.glGenQueries, nullptr);
    EXPECT_TRUE(api.HasAllES20Entries());
    EXPECT_FALSE(GetGraphicsCaps().gles.hasDrawBuffers);
    EXPECT_FALSE(GetGraphicsCaps().hasTimerQuery);
    // The device is a local object, so the global pointer is cleared before it is destroyed.
    SetGfxDevice(nullptr);
}

// Checks that the clamp switch turns off caps that come from extensions but keeps those that
// follow from the level.
TEST_F(GLESDeviceTest, ForceClampedTurnsOffEveryUnclampedExtension)
{
    const char* argv[] = { "player", "-force-clamped" };
    ScopedArgv args(2, argv);
    GfxDeviceGLES device;
    {
        LogCapture quiet;
        ASSERT_TRUE(device.Init(kGfxLevelES2));
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_TRUE(caps.gles.forceClamped);
    EXPECT_FALSE(caps.hasTimerQuery);
    EXPECT_FALSE(caps.gles.hasDisjointTimerQuery);
    EXPECT_FALSE(caps.gles.hasMapBufferRange);
    EXPECT_FALSE(caps.hasS3TCCompression);
    EXPECT_EQ(caps.gles.textureSwizzleSupport, 0);
    EXPECT_FALSE(caps.gles.hasGeometryShader);
    // Rules of the level alone still hold.
    EXPECT_TRUE(caps.gles.hasPackedDepthStencil);
    // The string is asked for ES 3 although the device runs at ES 2, so the suffix depends on the
    // switch and not on the device's level.
    EXPECT_STREQ(GetGfxDeviceLevelString(kGfxLevelES3), " <OpenGL ES 3.0 (no extensions)>");
    SetGfxDevice(nullptr);
}

// Checks the split of a combined attachment into two calls, that the earlier binding returns, and
// the bit counts that GL reports for the result.
TEST_F(GLESDeviceTest, ADepthStencilAttachmentIsAttachedTwiceAtES20)
{
    ApiGLES& api = Api();
    GLuint color = api.CreateTexture(kTexDim2D, gl::kTexFormatRGBA8, 8, 8, 1);
    GLuint depth = api.CreateRenderbuffer(1, gl::kTexFormatDepth24, 8, 8);
    AttachmentDescGLES attachments[2];
    // Just the name is set; the test relies on the descriptor's defaults for the color attachment
    // point and texture type.
    attachments[0].name = color;
    attachments[1].attachment = GL_DEPTH_STENCIL_ATTACHMENT;
    attachments[1].type = GL_RENDERBUFFER;
    attachments[1].name = depth;
    GLES_COUNTING_SHIM(renderbuffer, api, glFramebufferRenderbuffer);
    const GLuint before = api.GetFramebufferBinding(gl::kDrawFramebuffer);
    GLuint framebuffer = api.CreateFramebuffer(2, attachments, true);
    EXPECT_NE(framebuffer, ApiGLES::kInvalidValue);
    // One renderbuffer, attached once for depth and once for stencil. The color texture goes
    // through another entry point and is not counted.
    EXPECT_EQ(renderbuffer.Calls(), 2);
    EXPECT_EQ(api.GetFramebufferBinding(gl::kDrawFramebuffer), before);
    // GetFramebufferInfo reads the bound draw framebuffer, and CreateFramebuffer has just restored
    // the earlier one.
    api.BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    GLint info[10];
    api.GetFramebufferInfo(info);
    EXPECT_EQ(info[0], 8);
    EXPECT_EQ(info[4], 24);
    EXPECT_EQ(info[5], 8);
    api.BindFramebuffer(gl::kDrawFramebuffer, 0);
    api.DeleteFramebuffer(framebuffer, 0);
    api.DeleteRenderbuffer(depth);
    api.DeleteTexture(color);
    EXPECT_EQ(depth, ApiGLES::kInvalidValue);
}

// Sends known pixels through TextureImage, replaces one with TextureSubImage and reads the result
// back.
TEST_F(GLESDeviceTest, AnUploadedTextureReadsBackThroughAFramebuffer)
{
    ApiGLES& api = Api();
    const uint8_t pixels[2 * 2 * 4] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 40 };
    GLuint texture = api.CreateTexture(kTexDim2D, gl::kTexFormatRGBA8, 2, 2, 1);
    api.TextureImage(texture, kTexDim2D, 0, gl::kTexFormatRGBA8, 0, 2, 2, 1, sizeof(pixels), pixels);
    const uint8_t one[4] = { 1, 2, 3, 4 };
    // Offset 1, 1 in a 2 x 2 image is the fourth pixel, bytes 12 to 15 of the array.
    api.TextureSubImage(texture, kTexDim2D, gl::kTexFormatRGBA8, 0, 1, 1, 0, 1, 1, 1, 4, one);
    AttachmentDescGLES color;
    color.name = texture;
    GLuint framebuffer = api.CreateFramebuffer(1, &color, true);
    ASSERT_NE(framebuffer, ApiGLES::kInvalidValue);
    api.BindFramebuffer(gl::kReadFramebuffer, framebuffer);
    api.BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    uint8_t back[16] = {};
    api.glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, back);
    // The first three pixels take 3 * 4 = 12 bytes and must be unchanged by the partial upload.
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(back[i], pixels[i]) << i;
    EXPECT_EQ(back[12], 1);
    EXPECT_EQ(back[15], 4);
    api.BindFramebuffer(gl::kDrawFramebuffer, 0);
    api.DeleteFramebuffer(framebuffer, 0);
    api.DeleteTexture(texture);
}

// Covers the mapping path of ClearBufferSubData; the two assertions make sure that this is the
// path taken.
TEST_F(GLESDeviceTest, ClearingABufferRangeWithoutClearSupportZeroesWholeWords)
{
    ApiGLES& api = Api();
    ASSERT_TRUE(GetGraphicsCaps().gles.hasMapBufferRange);
    ASSERT_FALSE(GetGraphicsCaps().gles.hasClearBuffer);
    uint8_t data[16];
    for (uint8_t& b : data)
        b = 0xAB;
    GLuint buffer = api.CreateBuffer(gl::kArrayBuffer, sizeof(data), data, GL_DYNAMIC_DRAW);
    // The request covers bytes 4 to 10, but 7 / 4 is one word, so bytes 4 to 7 become 0 and 8 to
    // 10 keep 0xAB.
    api.ClearBufferSubData(buffer, gl::kArrayBuffer, 4, 7);
    const uint8_t* mapped = static_cast<const uint8_t*>(api.MapBuffer(buffer, gl::kArrayBuffer, 0, sizeof(data), GL_MAP_READ_BIT));
    ASSERT_NE(mapped, nullptr);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(mapped[i], (i >= 4 && i < 8) ? 0 : 0xAB) << i;
    api.UnmapBuffer(buffer, gl::kArrayBuffer);
    api.DeleteBuffer(buffer);
}

namespace
{
    // A GL entry point is a plain function pointer with no room for test state, so the recorded
    // filters and the real function are kept outside the test.
    std::vector<GLenum> s_BlitFilters;
    decltype(GLESFunctions::glBlitFramebuffer) s_RealBlit = nullptr;
    // Notes the filter and passes the call on, so the blit still happens and its pixels can be
    // checked.
    void RecordingBlit(GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield mask, GLenum filter)
    {
        s_BlitFilters.push_back(filter);
        s_RealBlit(a, b, c, d, e, f, g, h, mask, filter);
    }
}

// Checks the filter chosen for an equal and for a scaled blit, and that the scaled one really
// reaches the target.
TEST_F(GLESDeviceTest, BlitsOfEqualRectanglesUseNearestAndScaledOnesLinear)
{
    if (IsES20OverrideMode())
        GTEST_SKIP() << "blits need the ES 3 level";
    // The test needs blit support, so it starts its own device at the ES 3 level.
    GfxDeviceGLES device;
    {
        LogCapture quiet;
        ASSERT_TRUE(device.Init(kGfxLevelES3));
    }
    ApiGLES& api = device.GetApi();
    GLuint srcTexture = api.CreateTexture(kTexDim2D, gl::kTexFormatRGBA8, 4, 4, 1);
    GLuint dstTexture = api.CreateTexture(kTexDim2D, gl::kTexFormatRGBA8, 8, 8, 1);
    AttachmentDescGLES a, b;
    a.name = srcTexture;
    b.name = dstTexture;
    GLuint src = api.CreateFramebuffer(1, &a, true);
    GLuint dst = api.CreateFramebuffer(1, &b, true);
    api.BindFramebuffer(gl::kDrawFramebuffer, src);
    api.Clear(GL_COLOR_BUFFER_BIT, ColorRGBAf(1.0f, 0.0f, 1.0f, 1.0f), false, 1.0f, 0);
    s_BlitFilters.clear();
    // The real function must be saved before the recorder is installed, since the recorder calls
    // through it.
    s_RealBlit = api.glBlitFramebuffer;
    api.glBlitFramebuffer = &RecordingBlit;
    api.BlitFramebuffer(src, 3, dst, 0, 0, 0, 4, 4, 0, 0, 4, 4, gl::kColorBit);
    api.BlitFramebuffer(src, 3, dst, 0, 0, 0, 4, 4, 0, 0, 8, 8, gl::kColorBit);
    // Restored before the assertion, because a failed ASSERT leaves the test at once.
    api.glBlitFramebuffer = s_RealBlit;
    ASSERT_EQ(s_BlitFilters.size(), 2u);
    EXPECT_EQ(s_BlitFilters[0], GLenum(GL_NEAREST));
    EXPECT_EQ(s_BlitFilters[1], GLenum(GL_LINEAR));
    api.BindFramebuffer(gl::kReadFramebuffer, dst);
    uint8_t pixel[4] = {};
    // Pixel 7, 7 lies outside the 4 x 4 area of the first blit, so its color can come from the
    // scaled one alone.
    api.glReadPixels(7, 7, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 255);
    api.BindFramebuffer(gl::kReadFramebuffer, 0);
    api.BindFramebuffer(gl::kDrawFramebuffer, 0);
    api.DeleteFramebuffer(src, 0);
    api.DeleteFramebuffer(dst, 0);
    api.DeleteTexture(srcTexture);
    api.DeleteTexture(dstTexture);
    SetGfxDevice(nullptr);
}
