// The wrapper's object helpers on Mesa (shaders, programs, framebuffers,
// texture allocation) and the command-line switches that narrow detection
// ("no-extensions", "force-clamped").
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/CapsGLES.h"
#include "Runtime/Utilities/Argv.h"

namespace
{
    const char* const kVertex = "attribute vec4 p; void main() { gl_Position = p; }";
    const char* const kFragment = "precision mediump float; void main() { gl_FragColor = vec4(1.0); }";

    // Restores the engine's argument list after a test set one.
    struct ScopedArgv
    {
        ScopedArgv(int argc, const char** argv) : m_Argc(GetArgc()), m_Argv(GetArgv()) { SetupArgv(argc, argv); }
        ~ScopedArgv() { SetupArgv(m_Argc, m_Argv); }
        int m_Argc;
        const char** m_Argv;
    };
}

TEST_F(GLESDeviceTest, ShadersCompileLinkAndReportFailures)
{
    ApiGLES& api = Api();
    GLuint vertex = api.CreateShader(gl::kVertexShaderStage, kVertex);
    GLuint fragment = api.CreateShader(gl::kFragmentShaderStage, kFragment);
    {
        GLES_COUNTING_SHIM(infoLog, api, glGetShaderInfoLog);
        EXPECT_TRUE(api.CheckShader(vertex));
        EXPECT_TRUE(api.CheckShader(fragment));
        EXPECT_EQ(infoLog.Calls(), 0);
    }
    GLuint program = api.CreateGraphicsProgram(vertex, 0, 0, 0, fragment);
    api.LinkProgram(program);
    EXPECT_TRUE(api.CheckProgram(program));
    api.BindProgram(program, false);
    GLES_COUNTING_SHIM(useProgram, api, glUseProgram);
    api.DeleteProgram(program);
    EXPECT_EQ(useProgram.Calls(), 1);   // program 0 first
    EXPECT_EQ(api.GetBoundProgram(), 0u);
    EXPECT_EQ(program, ApiGLES::kInvalidValue);
    api.DeleteShader(vertex);
    api.DeleteShader(fragment);

    GLuint broken = api.CreateShader(gl::kFragmentShaderStage, "void main() { gl_FragColor = undefinedThing; }");
    LogCapture log;
    EXPECT_FALSE(api.CheckShader(broken));
    EXPECT_EQ(broken, ApiGLES::kInvalidValue);
    EXPECT_NE(log.Text().find("-------- Shader compilation failed\n"), std::string::npos);
    EXPECT_NE(log.Text().find("-------- failed compiling:\nfragment evaluation shader\n"), std::string::npos) << log.Text();
}

TEST_F(GLESDeviceTest, IncompleteFramebuffersAreReportedWithTheirAttachments)
{
    ApiGLES& api = Api();
    GLuint framebuffer = api.CreateFramebuffer();
    LogCapture log;
    EXPECT_FALSE(api.CheckFramebuffer(framebuffer, true));
    EXPECT_NE(log.Text().find("Framebuffer fail: INCOMPLETE_MISSING_ATTACHMENT\nDetailed description:\n"), std::string::npos) << log.Text();
    GLuint texture = api.CreateTexture(kTexDim2D, gl::kTexFormatRGBA8, 8, 8, 1);
    api.BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    api.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    EXPECT_TRUE(api.CheckFramebuffer(framebuffer, true));
    api.DeleteFramebuffer(framebuffer, 0);
    api.DeleteTexture(texture);
}

TEST(GLESObjects, BlockFormatsDropTheLevelsBelowTheirBlock)
{
    gl::FormatDesc etc = { 0, 0, 0, gl::kFormatCompressed | gl::kFormatBlockMipsStopAt4x4, 3, 8 };
    gl::FormatDesc plain = { 0, 0, 0, 0, 4, 4 };
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(52, etc, kTexDim2D, 10), 8);
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(3, plain, kTexDim2D, 10), 10);
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(42, plain, kTexDim2D, 10), 7);    // PVRTC 4 bpp, 8 x 8 blocks in 2D
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(40, plain, kTexDim2D, 10), 6);    // PVRTC 2 bpp, 16 x 16
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(52, etc, kTexDim2D, 2), 1);
    EXPECT_EQ(ApiGLES::GetAllocatedLevels(52, etc, kTexDim2D, 1), 1);
}

TEST_F(GLESDeviceTest, NoExtensionsLeavesOnlyTheCoreEntries)
{
    const char* argv[] = { "player", "-no-extensions" };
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
    SetGfxDevice(nullptr);
}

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
    EXPECT_STREQ(GetGfxDeviceLevelString(kGfxLevelES3), " <OpenGL ES 3.0 (no extensions)>");
    SetGfxDevice(nullptr);
}
