// The OpenGL ES wrapper's state cache on Mesa (llvmpipe, headless): 10^5
// state changes through the cache against the same raw GL calls. Most of
// the changes repeat what is bound, as a frame's draws do; the counters give
// the GL calls each way and the ratio of the times.
#include <benchmark/benchmark.h>
#include <SDL/SDL.h>
#include <cstdlib>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Misc/RuntimeInitialize.h"

namespace
{
    const int kStateChanges = 100000;
    int s_RawCalls = 0;

    ApiGLES* StartDeviceOnce()
    {
        static GfxDeviceGLES* s_Device = nullptr;
        static bool started = false;
        if (!started)
        {
            started = true;
            setenv("SDL_VIDEODRIVER", "dummy", 0);
            setenv("EGL_PLATFORM", "surfaceless", 0);
            RuntimeInitialize();
            if (SDL_Init(SDL_INIT_VIDEO) != 0 || !ContextGLES::Create())
                return nullptr;
            ContextGLES::RegisterDisplayContext();
            s_Device = static_cast<GfxDeviceGLES*>(CreateGLESGfxDevice(kGfxRendererOpenGLES20));
            SetGfxDevice(s_Device);
        }
        return s_Device != nullptr ? &s_Device->GetApi() : nullptr;
    }

    // A frame-like sequence: four textures over two units, two buffers, the
    // blend and depth switches, the cull mode; each changes every 64th step,
// as state does between batches of draws.
    template<typename Apply>
    void RunSequence(Apply&& apply, const GLuint* textures, const GLuint* buffers)
    {
        for (int i = 0; i < kStateChanges; i++)
        {
            const int phase = i >> 6;
            switch (i % 5)
            {
                case 0: apply.Texture(i & 1, textures[phase & 3]); break;
                case 1: apply.Buffer(buffers[phase & 1]); break;
                case 2: apply.Cap(GL_BLEND, (phase & 1) != 0); break;
                case 3: apply.Cap(GL_DEPTH_TEST, (phase & 2) != 0); break;
                default: apply.Cull((phase & 1) ? GL_FRONT : GL_BACK); break;
            }
        }
    }

    struct Cached
    {
        ApiGLES& api;
        void Texture(int unit, GLuint t) { api.BindTexture(unit, t, kTexDim2D); }
        void Buffer(GLuint b) { api.BindArrayBuffer(b); }
        void Cap(GLenum cap, bool on)
        {
            const gl::EnabledCap c = cap == GL_BLEND ? gl::kBlend : gl::kDepthTest;
            if (on) api.Enable(c); else api.Disable(c);
        }
        void Cull(GLenum face) { api.SetCullMode(face == GL_FRONT ? kCullFront : kCullBack); }
    };

    struct Raw
    {
        ApiGLES& api;
        void Texture(int unit, GLuint t) { api.glActiveTexture(GL_TEXTURE0 + unit); api.glBindTexture(GL_TEXTURE_2D, t); s_RawCalls += 2; }
        void Buffer(GLuint b) { api.glBindBuffer(GL_ARRAY_BUFFER, b); s_RawCalls++; }
        void Cap(GLenum cap, bool on) { if (on) api.glEnable(cap); else api.glDisable(cap); s_RawCalls++; }
        void Cull(GLenum face) { api.glCullFace(face); s_RawCalls++; }
    };

    int s_CachedCalls = 0;
    template<typename Entry> struct CallCounter;
    template<typename R, typename... A> struct CallCounter<R (*)(A...)>
    {
        static inline R (*real)(A...) = nullptr;
        static R Call(A... args) { s_CachedCalls++; return real(args...); }
        static void Install(R (*&entry)(A...)) { real = entry; entry = &Call; }
        static void Remove(R (*&entry)(A...)) { entry = real; }
    };

    void BM_StateChangesThroughTheCache(benchmark::State& state)
    {
        ApiGLES* api = StartDeviceOnce();
        if (api == nullptr)
        {
            state.SkipWithError("no Mesa EGL context");
            return;
        }
        GLuint textures[4], buffers[2];
        api->glGenTextures(4, textures);
        api->glGenBuffers(2, buffers);
        // Count the GL calls that reach the driver once, outside the timing.
        CallCounter<decltype(GLESFunctions::glBindTexture)>::Install(api->glBindTexture);
        CallCounter<decltype(GLESFunctions::glActiveTexture)>::Install(api->glActiveTexture);
        CallCounter<decltype(GLESFunctions::glBindBuffer)>::Install(api->glBindBuffer);
        CallCounter<decltype(GLESFunctions::glEnable)>::Install(api->glEnable);
        CallCounter<decltype(GLESFunctions::glDisable)>::Install(api->glDisable);
        CallCounter<decltype(GLESFunctions::glCullFace)>::Install(api->glCullFace);
        s_CachedCalls = 0;
        Cached cached{ *api };
        RunSequence(cached, textures, buffers);
        const int glCalls = s_CachedCalls;
        CallCounter<decltype(GLESFunctions::glBindTexture)>::Remove(api->glBindTexture);
        CallCounter<decltype(GLESFunctions::glActiveTexture)>::Remove(api->glActiveTexture);
        CallCounter<decltype(GLESFunctions::glBindBuffer)>::Remove(api->glBindBuffer);
        CallCounter<decltype(GLESFunctions::glEnable)>::Remove(api->glEnable);
        CallCounter<decltype(GLESFunctions::glDisable)>::Remove(api->glDisable);
        CallCounter<decltype(GLESFunctions::glCullFace)>::Remove(api->glCullFace);
        for (auto _ : state)
            RunSequence(cached, textures, buffers);
        state.counters["gl_calls_per_1e5"] = glCalls;
        state.SetItemsProcessed(state.iterations() * kStateChanges);
    }
    BENCHMARK(BM_StateChangesThroughTheCache)->Unit(benchmark::kMillisecond);

    void BM_SameStateChangesAsRawGL(benchmark::State& state)
    {
        ApiGLES* api = StartDeviceOnce();
        if (api == nullptr)
        {
            state.SkipWithError("no Mesa EGL context");
            return;
        }
        GLuint textures[4], buffers[2];
        api->glGenTextures(4, textures);
        api->glGenBuffers(2, buffers);
        Raw raw{ *api };
        s_RawCalls = 0;
        RunSequence(raw, textures, buffers);
        const int glCalls = s_RawCalls;
        for (auto _ : state)
            RunSequence(raw, textures, buffers);
        state.counters["gl_calls_per_1e5"] = glCalls;
        state.SetItemsProcessed(state.iterations() * kStateChanges);
        // The wrapper's cache no longer matches what GL has bound.
        GetRealGfxDevice().InvalidateState();
    }
    BENCHMARK(BM_SameStateChangesAsRawGL)->Unit(benchmark::kMillisecond);
}
