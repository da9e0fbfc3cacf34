#pragma once
// The pool of temporary render textures. Cameras, image effects, shadow and
// depth textures, command buffers, grab passes and scripts take a render
// texture for part of a frame with GetTempBuffer and give it back with
// ReleaseTempBuffer; a released texture is handed out again only to a request
// with exactly the same parameters (oldest release first), and GarbageCollect
// destroys free textures that have not been taken for a number of frames.
//
// The pool owns every texture it makes (hide flags 61, so they are neither
// saved nor shown); a texture handed out stays the pool's and must come back
// through ReleaseTempBuffer, never be destroyed by the taker. A free texture
// destroyed from elsewhere is skipped and dropped at the next collection.
//
// One manager, from InitRenderBufferManager (graphics start-up) to
// CleanupRenderBufferManager. Main thread only; no locks.
#include <cstdint>
#include <list>
#include <map>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/MemoryPoolAllocator.h"

class RenderTexture;

// What a free texture must match to be reused.
struct RenderTextureParameters
{
    DepthBufferFormat depthFormat = 0;
    RenderTextureFormat colorFormat = 0;
    TextureDimension dimension = 2;
    bool sRGB = false;
    int vrUsage = 0;
    int antiAliasing = 1;
    bool depthFlag = false;
    int width = 0;
    int height = 0;

    bool operator==(const RenderTextureParameters& o) const
    {
        return width == o.width && height == o.height && depthFormat == o.depthFormat && colorFormat == o.colorFormat &&
               dimension == o.dimension && sRGB == o.sRGB && vrUsage == o.vrUsage && antiAliasing == o.antiAliasing &&
               depthFlag == o.depthFlag;
    }
    bool operator!=(const RenderTextureParameters& o) const { return !(*this == o); }
};

// RenderTextureReadWrite: how a temporary texture treats sRGB.
enum { kRTReadWriteDefault = 0, kRTReadWriteLinear = 1, kRTReadWriteSRGB = 2 };

class RenderBufferManager
{
public:
    // GetTempBuffer flags.
    enum
    {
        kRBCubemap = 1 << 0,      // a cube map (square, power-of-two size)
        kRBCreatedLazily = 1 << 1, // not created when made; contents discarded when handed out again
        kRBDepthFlag = 1 << 2      // carried into the texture's depth surface
    };
    // Frames a free texture may stay unused before the per-frame collection destroys it.
    enum { kDefaultMaxAgeFrames = 15 };

    struct Entry
    {
        int frameReleased;
        PPtr<RenderTexture> texture;
        RenderTextureParameters parameters;
    };
    typedef std::list<Entry, memory_pool<Entry> > FreeBuffers;
    typedef std::map<PPtr<RenderTexture>, RenderTextureParameters, std::less<PPtr<RenderTexture> >,
        memory_pool<std::pair<const PPtr<RenderTexture>, RenderTextureParameters> > > TakenBuffers;

    RenderBufferManager() = default;
    ~RenderBufferManager();
    RenderBufferManager(const RenderBufferManager&) = delete;
    RenderBufferManager& operator=(const RenderBufferManager&) = delete;

    // A texture of the pool, or null for an invalid request (no message).
    // width or height not positive (2D only): both are taken from the
    // current camera's screen viewport, a negative value -n dividing that
    // size by n; null without a current camera. colorFormat 7 and 9 stand
    // for the device's default and default-HDR formats. readWrite is a
    // kRTReadWrite value; antiAliasing 1, 2, 4 or 8.
    RenderTexture* GetTempBuffer(int width, int height, DepthBufferFormat depthFormat, RenderTextureFormat colorFormat,
        uint32_t flags, int readWrite, int vrUsage = 0, int antiAliasing = 1);
    // Null is ignored; a texture the pool did not hand out is refused with an error.
    void ReleaseTempBuffer(RenderTexture* rt);
    // One frame passes; free textures older than maxAgeFrames go (0: all free ones).
    void GarbageCollect(int maxAgeFrames = kDefaultMaxAgeFrames);
    // Destroys every texture of the pool, handed out or free.
    void Cleanup();

    static bool IsReusableWithParameters(const Entry& entry, const RenderTextureParameters& parameters);

    const FreeBuffers& GetFreeBuffers() const { return m_FreeBuffers; }
    const TakenBuffers& GetTakenBuffers() const { return m_TakenBuffers; }
    int GetTempBufferCount() const { return m_TempBufferCount; }
    int GetFrameCounter() const { return m_FrameCounter; }

private:
    FreeBuffers m_FreeBuffers;
    TakenBuffers m_TakenBuffers;
    int m_TempBufferCount = 0;
    int m_FrameCounter = 0;
};

void InitRenderBufferManager();
void CleanupRenderBufferManager();
// Null outside InitRenderBufferManager ... CleanupRenderBufferManager.
RenderBufferManager* GetRenderBufferManagerPtr();
RenderBufferManager& GetRenderBufferManager();
