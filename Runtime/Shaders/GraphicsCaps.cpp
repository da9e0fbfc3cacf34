/*
 * Holds the process-wide capability record and the operations on it: starting values, the last
 * step of detection, a version check and the release of its strings. GetGraphicsCaps builds the
 * record on its first call and then hands out the same object. Detection fills the fields between
 * the constructor and SharedCapsPostInitialize, whose callbacks may read them. CheckGPUSupported
 * reports by return value, where an empty string means no objection.
 */
#include "Runtime/Shaders/GraphicsCaps.h"
#include <cstdio>
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
    int s_CleanupCount = 0;

    // The format takes the renderer name first, then major and minor; a format that uses only the
    // name leaves the two numbers unread.
    std::string Format(const char* format, const std::string& renderer, int major, int minor)
    {
        // A longer message is cut to 511 characters plus the terminator.
        char buffer[512];
        snprintf(buffer, sizeof(buffer), format, renderer.c_str(), major, minor);
        return buffer;
    }
}

GraphicsCapsGLES* g_GraphicsCapsGLES = nullptr;

GraphicsCaps::GraphicsCaps()
{
    // Clearing by bytes suits gles only while it is plain data; a string or container member would
    // be overwritten.
    std::memset(&gles, 0, sizeof(gles));
    // Before a device exists only the two default colour formats render.
    supportsRenderTextureFormat[7] = true;
    supportsRenderTextureFormat[9] = true;
    // All bits are set, so no mask rules anything out until it is replaced.
    for (int i = 0; i < kGraphicsCapsRenderTextureFormatCount; i++)
        renderTextureSampleMasks[i] = srgbRenderTextureSampleMasks[i] = ~0;
    for (int i = 0; i < kGraphicsCapsDepthFormatCount; i++)
        depthSampleMasks[i] = ~0;
}

std::string GraphicsCaps::CheckGPUSupported() const
{
    if (!IsGfxDevice())
        return std::string();
    const GfxDeviceRenderer renderer = GetUncheckedRealGfxDevice().GetRenderer();
    const int major = gles.majorVersion;
    const int minor = gles.minorVersion;
    // Packs 3.1 as 31 so that versions compare as one integer, which holds while minor stays below
    // 10.
    const int version = major * 10 + minor;
    if (renderer == kGfxRendererOpenGLCore)
    {
        if (version <= 30)
            return Format("OpenGL 3.2 is required. Your GPU (%s) or OpenGL drivers only supports OpenGL %i.%i", rendererString, major, minor);
        return std::string();
    }
    if (renderer != kGfxRendererOpenGLES20 && renderer != kGfxRendererOpenGLES3x)
        return std::string();
    switch (gles.featureLevel)
    {
        case kGfxLevelES2:
            if (version < 20)
                return Format("OpenGL ES 2.0 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL %i.%i", rendererString, major, minor);
            break;
        case kGfxLevelES3:
            // Tested before the next check, which 0 would also meet, because there is no version
            // worth printing.
            if (version == 0)
                return Format("Your GPU (%s) or driver doesn't support OpenGL ES 3", rendererString, major, minor);
            if (version < 30)
                return Format("OpenGL ES 3.0 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL %i.%i", rendererString, major, minor);
            break;
        case kGfxLevelES31:
        case kGfxLevelES31AEP:
            if (version < 31)
                return Format("OpenGL ES 3.1 is required. Your GPU (%s) or OpenGL ES drivers only supports OpenGL %i.%i", rendererString, major, minor);
            break;
        default:
            break;
    }
    return std::string();
}

void GraphicsCaps::SharedCapsPostInitialize()
{
    // Counted before the callbacks run, so a callback already sees this pass in
    // GetPostInitializeCount.
    m_PostInitializeCount++;
    hasDeferredRenderLoop = false;
    hasLegacyDeferredRenderLoop = false;
    GlobalCallbacks::Get().initializedGraphicsCaps.Invoke();
}

void GraphicsCaps::ClearMemory()
{
    // Swapping with a temporary hands the storage to it to free; clear() may keep the capacity.
    std::string().swap(rendererString);
    std::string().swap(vendorString);
    std::string().swap(driverVersionString);
    std::string().swap(fixedVersionString);
    std::string().swap(driverLibraryString);
}

void GraphicsCaps::CleanupGraphicsCapsMemory()
{
    s_CleanupCount++;
    GetGraphicsCaps().ClearMemory();
}

int GraphicsCaps::GetCleanupCount() { return s_CleanupCount; }

GraphicsCaps& GetGraphicsCaps()
{
    static GraphicsCaps s_Caps;
    return s_Caps;
}
