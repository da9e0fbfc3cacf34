#pragma once
// Helpers of the buffer, texture and render-target tests: a device started
// at ES 3.0 (skipped on the ES 2.0 context), reading a GL texture's level 0
// back through a scratch framebuffer, a scoped override of one
// capability flag, and a headless screen of a chosen size for tests that
// render through a camera. Test code only.
#include <vector>
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/ScreenManager.h"

// Replaces the test's device with one started at ES 3.0.
inline void RestartTestDeviceAtES3(GfxDeviceGLES*& device)
{
    SetGfxDevice(nullptr);
    delete_internal(device, kMemGfxDevice);
    LogCapture quiet;
    device = KORVI_NEW_ALIGNED(GfxDeviceGLES, kMemGfxDevice, 16)();
    ASSERT_TRUE(device->Init(kGfxLevelES3));
    SetGfxDevice(device);
}

// The same tests on a device started at ES 3.0 (the ES 3 paths: uniform
// buffers, fences, sampler objects, immutable storage, blits).
class GLESES3DeviceTest : public GLESDeviceTest
{
protected:
    void SetUp() override
    {
        if (IsES20OverrideMode())
            GTEST_SKIP() << "needs the ES 3 level";
        GLESDeviceTest::SetUp();
        RestartTestDeviceAtES3(m_Device);
    }
    void TearDown() override
    {
        if (m_Device != nullptr)
            GLESDeviceTest::TearDown();
    }
};

// Sets a flag for the scope and puts the detected value back after.
template<typename T>
struct ScopedCap
{
    ScopedCap(T& flag, T value) : m_Flag(flag), m_Saved(flag) { flag = value; }
    ~ScopedCap() { m_Flag = m_Saved; }
    T& m_Flag;
    T m_Saved;
};

// Level 0 (or the cube face) of a GL texture as RGBA8 rows from the bottom.
inline std::vector<uint8_t> ReadTextureRGBA(ApiGLES& api, GLuint texture, int width, int height, GLenum target = GL_TEXTURE_2D, int level = 0)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0xCD);
    const GLuint previousRead = api.GetFramebufferBinding(gl::kReadFramebuffer);
    const GLuint previousDraw = api.GetFramebufferBinding(gl::kDrawFramebuffer);
    GLuint fbo = api.CreateFramebuffer();
    api.BindFramebuffer(gl::kDrawFramebuffer, fbo);
    api.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, level);
    api.BindFramebuffer(gl::kReadFramebuffer, fbo);
    api.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    api.BindFramebuffer(gl::kReadFramebuffer, previousRead == ApiGLES::kInvalidValue ? 0 : previousRead);
    api.BindFramebuffer(gl::kDrawFramebuffer, previousDraw == ApiGLES::kInvalidValue ? 0 : previousDraw);
    api.DeleteFramebuffer(fbo, 0);
    return pixels;
}

// A recognisable RGBA8 pattern: every pixel differs from its neighbours.
inline std::vector<uint8_t> MakePatternRGBA(int width, int height, int seed = 0)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int i = 0; i < width * height; i++)
    {
        pixels[i * 4 + 0] = uint8_t(i * 7 + seed);
        pixels[i * 4 + 1] = uint8_t(i * 13 + 40 + seed);
        pixels[i * 4 + 2] = uint8_t(255 - i * 3 - seed);
        pixels[i * 4 + 3] = uint8_t(i * 29 + 1 + seed);
    }
    return pixels;
}

// The screen manager's size while a test uses UseFixedSizeScreenForTests.
struct FixedSizeScreenForTests : public HeadlessScreenManager
{
    static inline int s_Width = 0, s_Height = 0;
    FixedSizeScreenForTests() { HeadlessScreenManager::SetResolutionImmediate(s_Width, s_Height, false, 0); }
};
inline void UseFixedSizeScreenForTests(int width, int height)
{
    ReleaseScreenManager();
    FixedSizeScreenForTests::s_Width = width;
    FixedSizeScreenForTests::s_Height = height;
    SetScreenManagerCreator([]() -> ScreenManager* { return new FixedSizeScreenForTests(); });
    InitScreenManager();
}
// Back to the default screen manager.
inline void RestoreScreenManagerForTests()
{
    ReleaseScreenManager();
    SetScreenManagerCreator(nullptr);
    InitScreenManager();
}
