// Texture upload and frame read-back through the OpenGL ES device on Mesa
// (llvmpipe, headless), each against the raw GL calls that do the same
// transfer: a 2048x2048 RGBA 32-bit texture uploaded again and again into
// one texture, and a 1280x720 frame read from a render texture into an
// RGBA 32-bit image. The ratio of the paired times is the device's cost.
// Texture2D::Apply of a readable 2048x2048 RGBA 32-bit texture pairs with the
// same raw upload: the texture class's cost on top of the device's.
#include <benchmark/benchmark.h>
#include <SDL/SDL.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"

namespace
{
    // One upload is 2048 x 2048 x 4 = 16,777,216 bytes. The device call takes that size as an int,
    // so a much larger edge would no longer fit.
    const int kUploadSize = 2048;
    const int kFrameWidth = 1280, kFrameHeight = 720;

    // The first call does the whole start-up and later calls return the stored pointer, so the
    // benchmarks can run in any order or alone. A failed start is remembered too: the pointer
    // stays null, nothing is retried, and each benchmark reports the error instead of running.
    GfxDeviceGLES* StartDevice()
    {
        static GfxDeviceGLES* s_Device = nullptr;
        static bool started = false;
        if (!started)
        {
            started = true;
            // The last argument 0 keeps a value that is already in the environment, so another
            // driver can be chosen from outside. Both variables have to be set before SDL and EGL
            // start, because they are read during initialisation.
            setenv("SDL_VIDEODRIVER", "dummy", 0);
            setenv("EGL_PLATFORM", "surfaceless", 0);
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            if (SDL_Init(SDL_INIT_VIDEO) != 0 || !ContextGLES::Create())
                return nullptr;
            ContextGLES::RegisterDisplayContext();
            // The cast is unchecked, so the renderer asked for here has to be one whose device
            // class is GfxDeviceGLES.
            s_Device = static_cast<GfxDeviceGLES*>(CreateGLESGfxDevice(kGfxRendererOpenGLES20));
            SetGfxDevice(s_Device);
        }
        return s_Device;
    }

    // The buffer is allocated once and lives until the program ends, so the returned reference
    // stays valid. The fill loop runs again on each call, which is why callers fetch the pixels
    // before their timed loop.
    const std::vector<uint8_t>& UploadPixels()
    {
        static std::vector<uint8_t> pixels(size_t(kUploadSize) * kUploadSize * 4);
        // The bytes step by 31 and wrap at 256: index 8 gives 248, index 9 gives 279 - 256 = 23.
        // As 31 is odd, each run of 256 bytes holds every value once.
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = uint8_t(i * 31);
        return pixels;
    }

    // Creating and deleting the texture stay outside the loop, so the time covers repeated uploads
    // into one existing id.
    void BM_UploadTexture2048RGBA_Device(benchmark::State& state)
    {
        GfxDeviceGLES* device = StartDevice();
        if (device == nullptr)
            return state.SkipWithError("no Mesa EGL context");
        const std::vector<uint8_t>& pixels = UploadPixels();
        const TextureID id = device->CreateTextureID();
        for (auto _ : state)
        {
            device->UploadTexture2D(id, kTexDim2D, pixels.data(), int(pixels.size()), kUploadSize, kUploadSize, kTexFormatRGBA32, 1, 0, 0,
                kTexColorSpaceLinear);
            // Waiting inside the loop mirrors the glFinish of the raw version. Without it one side
            // could be timed for queueing work and the other for completing it.
            device->FinishRendering();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
        device->DeleteTexture(id);
    }
    BENCHMARK(BM_UploadTexture2048RGBA_Device)->Unit(benchmark::kMillisecond);

    // The baseline borrows the device's context and function table but bypasses its upload code,
    // so both sides run on the same driver and the same pixels.
    void BM_UploadTexture2048RGBA_RawGL(benchmark::State& state)
    {
        GfxDeviceGLES* device = StartDevice();
        if (device == nullptr)
            return state.SkipWithError("no Mesa EGL context");
        ApiGLES& api = device->GetApi();
        const std::vector<uint8_t>& pixels = UploadPixels();
        GLuint texture = 0;
        api.glGenTextures(1, &texture);
        api.glActiveTexture(GL_TEXTURE0);
        for (auto _ : state)
        {
            api.glBindTexture(GL_TEXTURE_2D, texture);
            // The full image is specified anew on each pass rather than updated in place. A row is
            // 8192 bytes, a multiple of each unpack alignment GL allows (1, 2, 4 or 8), so the
            // tightly packed buffer needs no row padding.
            api.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kUploadSize, kUploadSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            api.glFinish();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
        api.glDeleteTextures(1, &texture);
        // The calls above changed the active unit and the texture binding without the device
        // knowing. Its remembered state has to be dropped before a later benchmark uses the device
        // again.
        device->InvalidateState();
    }
    BENCHMARK(BM_UploadTexture2048RGBA_RawGL)->Unit(benchmark::kMillisecond);

    // The pixels are written into the texture's own image once, before timing, so the loop
    // measures Apply and the wait but not the copy.
    void BM_UploadTexture2048RGBA_Texture2DApply(benchmark::State& state)
    {
        GfxDeviceGLES* device = StartDevice();
        if (device == nullptr)
            return state.SkipWithError("no Mesa EGL context");
        const std::vector<uint8_t>& pixels = UploadPixels();
        Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        ImageReference image;
        // The order matters: the null test guards the two calls after it, and the image may be
        // used only once both have succeeded.
        if (texture == nullptr || !texture->InitTexture(kUploadSize, kUploadSize, kTexFormatRGBA32, Texture2D::kDontFillMemory, 1, 1) ||
            !texture->GetWriteImageReference(&image, 0, 0))
            return state.SkipWithError("no texture");
        // A single copy relies on the image having the same tight layout as the source, 8192 bytes
        // per row. A padded row pitch would need a copy row by row.
        memcpy(image.GetImageData(), pixels.data(), pixels.size());
        for (auto _ : state)
        {
            texture->Apply(false, false);
            device->FinishRendering();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
        DestroySingleObject(texture);
    }
    BENCHMARK(BM_UploadTexture2048RGBA_Texture2DApply)->Unit(benchmark::kMillisecond);

    // A 1280x720 render texture, cleared, as the current target.
    RenderSurfaceBase* FrameTarget(GfxDeviceGLES& device)
    {
        // The surface is made on the first call and shared by both read-back benchmarks, while
        // binding and clearing happen on each call. Keeping it across calls works because
        // StartDevice hands out the same device each time.
        static RenderSurfaceBase* s_Target = nullptr;
        if (s_Target == nullptr)
            s_Target = device.CreateRenderColorSurface(device.CreateTextureID(), kFrameWidth, kFrameHeight, 1, 1, kTexDim2D, 0, 0).object;
        GfxRenderTargetSetup setup;
        setup.color[0] = s_Target;
        // Clear acts on the current target, so the target has to be set first.
        device.SetRenderTargets(setup);
        device.Clear(kGfxClearColor, ColorRGBAf(0.1f, 0.2f, 0.3f, 1.0f), 1.0f, 0);
        return s_Target;
    }

    void BM_Readback1280x720_Device(benchmark::State& state)
    {
        GfxDeviceGLES* device = StartDevice();
        if (device == nullptr)
            return state.SkipWithError("no Mesa EGL context");
        FrameTarget(*device);
        std::vector<uint8_t> pixels(size_t(kFrameWidth) * kFrameHeight * 4);
        // The image is laid over the vector's memory with a row pitch of 1280 x 4 = 5120 bytes.
        // The vector must not be resized while the image is in use.
        ImageReference image(kFrameWidth, kFrameHeight, kFrameWidth * 4, kTexFormatRGBA32, pixels.data());
        for (auto _ : state)
        {
            // SkipWithError only marks the run as failed and does not leave the loop, so the
            // return is needed here.
            if (!device->ReadbackImage(image, 0, 0, kFrameWidth, kFrameHeight, 0, 0))
                return state.SkipWithError("read-back failed");
            benchmark::DoNotOptimize(pixels.data());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    }
    BENCHMARK(BM_Readback1280x720_Device)->Unit(benchmark::kMillisecond);

    // FrameTarget sets up the same cleared target as in the device version, so the two differ only
    // in how the pixels are fetched.
    void BM_Readback1280x720_RawGL(benchmark::State& state)
    {
        GfxDeviceGLES* device = StartDevice();
        if (device == nullptr)
            return state.SkipWithError("no Mesa EGL context");
        FrameTarget(*device);
        // glReadPixels reads from whichever framebuffer is bound, so the device's target is
        // prepared first. This happens once before the loop and adds nothing to the raw time.
        device->GetFramebuffer().Prepare();
        ApiGLES& api = device->GetApi();
        std::vector<uint8_t> pixels(size_t(kFrameWidth) * kFrameHeight * 4);
        for (auto _ : state)
        {
            // Reading into client memory returns only when the pixels have arrived, so no glFinish
            // is needed, unlike in the upload loops.
            api.glReadPixels(0, 0, kFrameWidth, kFrameHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            benchmark::DoNotOptimize(pixels.data());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    }
    BENCHMARK(BM_Readback1280x720_RawGL)->Unit(benchmark::kMillisecond);
}
