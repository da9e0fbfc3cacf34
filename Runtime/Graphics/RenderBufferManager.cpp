/*
 * Lends out temporary render textures and reuses those given back. GetTempBuffer builds a key from
 * the request, takes a free texture with an equal key or creates one, and records it as taken;
 * ReleaseTempBuffer moves it to the free list, stamped with the frame counter. GarbageCollect
 * advances that counter and destroys free textures that have waited too long. Entries refer to
 * textures indirectly, so one destroyed elsewhere reads as null and is skipped. A single global
 * manager is created and deleted by the functions at the end.
 */
#include "Runtime/Graphics/RenderBufferManager.h"
#include <cstdio>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/BitUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kGarbageCollectMarker("RenderTexture.GarbageCollectTemporary");

    // Pool textures are engine-internal: never saved, shown or unloaded with a scene.
    const int kTempBufferHideFlags = 61;

    RenderBufferManager* s_Manager = nullptr;

    // A non-positive request size taken from the camera's viewport: 0 and up
    // mean the whole viewport, -n a 1/n part of it.
    int SizeFromViewport(int requested, int viewport)
    {
        if (requested >= 0)
            return viewport;
        // The division truncates: -2 of 1080 gives 540, and -2000 of 1080 gives 0, which the
        // caller rejects. The 64-bit type keeps the negation of the smallest int from overflowing.
        return static_cast<int>(viewport / -static_cast<int64_t>(requested));
    }
}

RenderBufferManager::~RenderBufferManager()
{
    Cleanup();
}

// The sizes and formats must be equal; a larger free texture does not serve a smaller request.
bool RenderBufferManager::IsReusableWithParameters(const Entry& entry, const RenderTextureParameters& parameters)
{
    return static_cast<RenderTexture*>(entry.texture) != nullptr && entry.parameters == parameters;
}

// Returns null when no usable size can be found, when a cube is not square with a power-of-two
// edge, or when the sample count is not 1, 2, 4 or 8. The caller gives the texture back with
// ReleaseTempBuffer.
RenderTexture* RenderBufferManager::GetTempBuffer(int width, int height, DepthBufferFormat depthFormat,
    RenderTextureFormat colorFormat, uint32_t flags, int readWrite, int vrUsage, int antiAliasing)
{
    // The default formats are replaced by real ones before the key is built, so a request for the
    // default can share a texture with one that names the same format.
    if (IsGfxDevice())
    {
        GfxDevice& device = GetGfxDevice();
        if (colorFormat == RenderTexture::kFormatDefault)
            colorFormat = device.GetDefaultRTFormat();
        else if (colorFormat == RenderTexture::kFormatDefaultHDR)
            colorFormat = device.GetDefaultHDRRTFormat();
    }
    const bool cube = (flags & kRBCubemap) != 0;
    const TextureDimension dimension = cube ? RenderTexture::kDimCube : RenderTexture::kDim2D;
    const bool sRGB = RenderTexture::ResolveSRGBReadWrite(readWrite != kRTReadWriteLinear, colorFormat);

    // One non-positive size sends both through the viewport, and a positive one is then replaced
    // too: 256 x -2 on a 1920 x 1080 viewport gives 1920 x 540. A cube has no such fallback.
    if (width <= 0 || height <= 0)
    {
        Camera* camera = cube ? nullptr : GetCurrentCameraPtr();
        if (camera == nullptr)
            return nullptr;
        const RectInt viewport = camera->GetScreenViewportRectInt();
        width = SizeFromViewport(width, viewport.width);
        height = SizeFromViewport(height, viewport.height);
    }
    else if (cube && (width != height || !IsPowerOfTwo(width)))
        return nullptr;
    // A camera without pixels gives nothing to draw into; a texture the
    // setters would clamp to 1 x 1 would also never match its own key.
    if (width <= 0 || height <= 0)
        return nullptr;
    if (antiAliasing != 1 && antiAliasing != 2 && antiAliasing != 4 && antiAliasing != 8)
        return nullptr;

    RenderTextureParameters parameters;
    parameters.depthFormat = depthFormat;
    parameters.colorFormat = colorFormat;
    parameters.dimension = dimension;
    parameters.sRGB = sRGB;
    parameters.vrUsage = vrUsage;
    parameters.antiAliasing = antiAliasing;
    parameters.depthFlag = (flags & kRBDepthFlag) != 0;
    parameters.width = width;
    parameters.height = height;
    // The lazy flag is not part of the key, so it is set again on every reuse.
    const bool lazy = (flags & kRBCreatedLazily) != 0;

    for (FreeBuffers::iterator it = m_FreeBuffers.begin(); it != m_FreeBuffers.end(); ++it)
    {
        if (!IsReusableWithParameters(*it, parameters))
            continue;
        RenderTexture* rt = it->texture;
        // Recorded as taken before the erase, which invalidates the iterator.
        m_TakenBuffers[it->texture] = parameters;
        m_FreeBuffers.erase(it);
        TextureSettings& settings = rt->GetSettings();
        // The previous user may have changed the sampling settings, so they are put back before
        // the texture is handed out. Its contents are discarded only for a lazy request.
        settings.Reset();
        settings.m_WrapMode = kTexWrapModeClamp;
        settings.m_Aniso = 0;
        rt->ApplySettings();
        rt->SetLazySurfaceFlag(lazy);
        if (lazy)
            rt->DiscardContents();
        rt->CorrectVerticalTexelSize(true);
        return rt;
    }

    m_TempBufferCount++;
    RenderTexture* rt = static_cast<RenderTexture*>(
        Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (rt == nullptr)
        return nullptr;
    rt->Reset();
    rt->SetHideFlags(kTempBufferHideFlags);
    char name[64];
    // The counter tells apart textures of equal size, as in "TempBuffer 3 256x128".
    snprintf(name, sizeof(name), "TempBuffer %d %ix%i", m_TempBufferCount, width, height);
    rt->SetName(name);
    rt->SetWidth(width);
    rt->SetHeight(height);
    rt->SetColorFormat(colorFormat);
    rt->SetDepthFormat(depthFormat);
    rt->SetDimension(dimension);
    rt->SetSRGBReadWrite(sRGB);
    rt->SetVRUsage(vrUsage);
    rt->SetAntiAliasing(antiAliasing);
    rt->SetDepthSurfaceFlag(parameters.depthFlag);
    rt->SetLazySurfaceFlag(lazy);
    // The texture is awakened only after its size, formats and flags are set. A lazy one is
    // returned without the Create call.
    rt->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    if (!lazy)
        rt->Create();
    m_TakenBuffers[PPtr<RenderTexture>(rt)] = parameters;
    return rt;
}

// Null is ignored. A texture that is not recorded as taken, including one released twice, is
// reported and changes nothing.
void RenderBufferManager::ReleaseTempBuffer(RenderTexture* rt)
{
    if (rt == nullptr)
        return;
    TakenBuffers::iterator it = m_TakenBuffers.find(PPtr<RenderTexture>(rt));
    if (it == m_TakenBuffers.end())
    {
        ErrorStringObject("Attempting to release RenderTexture that were not gotten as a temp buffer", rt);
        return;
    }
    // The entry copies the reference and key out of the map node before that node is erased.
    m_FreeBuffers.push_back(Entry{m_FrameCounter, it->first, it->second});
    m_TakenBuffers.erase(it);
}

// Each call counts as one frame. With a limit of 2, a texture released at counter 10 survives the
// calls that reach 11 and 12 and is destroyed at 13. A negative age also counts as expired.
void RenderBufferManager::GarbageCollect(int maxAgeFrames)
{
    m_FrameCounter++;
    for (FreeBuffers::iterator it = m_FreeBuffers.begin(); it != m_FreeBuffers.end();)
    {
        RenderTexture* rt = it->texture;
        const int age = m_FrameCounter - it->frameReleased;
        // A texture destroyed from elsewhere leaves only its entry behind.
        if (rt != nullptr && age <= maxAgeFrames && age >= 0)
        {
            ++it;
            continue;
        }
        if (rt != nullptr)
        {
            PROFILER_AUTO(kGarbageCollectMarker, rt);
            DestroySingleObject(rt);
        }
        it = m_FreeBuffers.erase(it);
    }
}

// Textures still lent out are destroyed as well, so pointers held by callers are invalid
// afterwards.
void RenderBufferManager::Cleanup()
{
    for (const Entry& entry : m_FreeBuffers)
        if (RenderTexture* rt = entry.texture)
            DestroySingleObject(rt);
    for (const TakenBuffers::value_type& taken : m_TakenBuffers)
        if (RenderTexture* rt = taken.first)
            DestroySingleObject(rt);
    m_FreeBuffers.clear();
    m_TakenBuffers.clear();
}

void InitRenderBufferManager()
{
    if (s_Manager == nullptr)
        s_Manager = KORVI_NEW(RenderBufferManager, kMemRenderer)();
}

void CleanupRenderBufferManager()
{
    if (s_Manager == nullptr)
        return;
    // The destructor runs Cleanup, so the textures go together with the manager.
    KORVI_DELETE(s_Manager, kMemRenderer);
}

RenderBufferManager* GetRenderBufferManagerPtr() { return s_Manager; }

// For callers that cannot work without the manager: it aborts where GetRenderBufferManagerPtr
// would return null.
RenderBufferManager& GetRenderBufferManager()
{
    if (s_Manager == nullptr)
    {
        printf_console("No render buffer manager\n");
        abort();
    }
    return *s_Manager;
}
