#pragma once
// What the OpenGL ES device tests share: a real Mesa context made the way the
// player makes it (SDL's dummy video driver, then the headless EGL pbuffer of
// our SDL GLES layer), a device on it, read-back of the back buffer, and
// counting shims that stand in front of single GL entries so a test can see
// which calls the state cache saved. Test code only.
#include <gtest/gtest.h>
#include <SDL/SDL.h>
#include <cstdlib>
#include <cstring>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

// The mode the tests run in: Mesa's real ES 2.0 context, or its default 3.x.
inline bool IsES20OverrideMode()
{
    const char* value = getenv("MESA_GLES_VERSION_OVERRIDE");
    return value != nullptr && std::strcmp(value, "2.0") == 0;
}

// The platform context, made once per test program and kept (as on the TV,
// where it lives for the whole run).
inline bool EnsureTestDisplayContext()
{
    static bool s_Made = false;
    static bool s_Ok = false;
    if (!s_Made)
    {
        s_Made = true;
        LogCapture quiet;
        s_Ok = SDL_Init(SDL_INIT_VIDEO) == 0 && ContextGLES::Create();
    }
    if (s_Ok)
        ContextGLES::RegisterDisplayContext();
    return s_Ok;
}

// A counting shim for one entry of the GL table: Install puts it in front
// of the entry, the destructor of ScopedShim puts the real one back.
template<typename Tag, typename F> struct CountingShim;
template<typename Tag, typename R, typename... A>
struct CountingShim<Tag, R (*)(A...)>
{
    static inline R (*real)(A...) = nullptr;
    static inline int calls = 0;
    static R Call(A... args) { ++calls; return real(args...); }
};

template<typename Shim, typename F>
struct ScopedShim
{
    explicit ScopedShim(F& entry) : m_Entry(entry) { Shim::real = entry; Shim::calls = 0; entry = &Shim::Call; }
    ~ScopedShim() { m_Entry = Shim::real; }
    int Calls() const { return Shim::calls; }
    void Reset() { Shim::calls = 0; }
    F& m_Entry;
};

#define GLES_COUNTING_SHIM(var, api, entry) \
    struct var##Tag {}; \
    ScopedShim<CountingShim<var##Tag, decltype(GLESFunctions::entry)>, decltype(GLESFunctions::entry)> var((api).entry)

// A device made as the player makes it, current for the test, destroyed after.
class GLESDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(EnsureTestDisplayContext()) << "no Mesa EGL context";
        LogCapture quiet;
        m_Device = static_cast<GfxDeviceGLES*>(CreateGLESGfxDevice(kGfxRendererOpenGLES3x));
        ASSERT_NE(m_Device, nullptr);
        SetGfxDevice(m_Device);
    }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        delete_internal(m_Device, kMemGfxDevice);
        m_Device = nullptr;
    }

    ApiGLES& Api() { return m_Device->GetApi(); }

    // The back buffer's pixel at (x, y), RGBA.
    void ReadPixel(int x, int y, uint8_t rgba[4])
    {
        Api().BindFramebuffer(gl::kReadFramebuffer, 0);
        Api().glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }

    GfxDeviceGLES* m_Device = nullptr;
};
