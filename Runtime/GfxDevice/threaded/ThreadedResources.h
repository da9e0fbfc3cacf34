#pragma once
// Client-side stand-ins for objects the real device makes later on the render
// thread. The client hands out a proxy at once; its address travels in the
// command stream and the worker stores the real object into it. The client
// writes a proxy's own fields; only the worker writes the real-object field,
// and the client reads it only where a not-yet-made object may read as null
// (GetNativeRenderSurfacePointer, the active-surface size fallbacks).
//
// Proxies are allocated with kMemGfxThread and freed by whoever executes the
// delete: the worker for a recorded delete, the client when it forwards.
#include <atomic>
#include <cstdint>
#include "Runtime/GfxDevice/GPUSkinPoseBuffer.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Graphics/Mesh/VertexChannelsInfo.h"

class GfxDevice;
class VertexDeclaration;

// A vertex or index buffer of the client.
class ThreadedBuffer : public GfxBuffer
{
public:
    explicit ThreadedBuffer(GfxBufferTarget target) : GfxBuffer(target) {}
    bool IsLost() const override { return m_Lost; }
    void Reset() override
    {
        m_Lost = true;
        CountBufferLost();
    }

    GfxBuffer* realBuffer = nullptr;
    bool m_Lost = false;
    // The staging block between BeginBufferWrite and EndBufferWrite.
    void* stagingData = nullptr;
    uint32_t stagingOffset = 0;
    uint32_t stagingSize = 0;
};

// A render surface of the client: the shared description, then the real
// surface (null until the worker made it) and the load state used for the
// tiled-GPU warnings.
struct ClientDeviceRenderSurface : RenderSurfaceBase
{
    enum LoadState { kNothingToKeep = 0, kCleared = 1, kRenderedInto = 2, kLeftWithContent = 3 };
    RenderSurfaceBase* realSurface = nullptr;
    int32_t depthWarning = 0;
    int32_t loadState = kNothingToKeep;
};

inline ClientDeviceRenderSurface* AsClientSurface(RenderSurfaceBase* rs) { return static_cast<ClientDeviceRenderSurface*>(rs); }
inline RenderSurfaceBase* GetRealSurface(RenderSurfaceBase* rs)
{
    return rs != nullptr ? AsClientSurface(rs)->realSurface : nullptr;
}

// Render-state records: the description, then the real device's state
// object. The record's address is the handle the client returns.
template<typename Desc, typename DeviceState>
struct ClientDeviceState
{
    Desc description;
    DeviceState* realState = nullptr;
};
typedef ClientDeviceState<GfxBlendState, DeviceBlendState> ClientDeviceBlendState;
typedef ClientDeviceState<GfxDepthState, DeviceDepthState> ClientDeviceDepthState;
typedef ClientDeviceState<GfxStencilState, DeviceStencilState> ClientDeviceStencilState;
typedef ClientDeviceState<GfxRasterState, DeviceRasterState> ClientDeviceRasterState;

// A GPU skin-pose buffer of the client: the bone count of the last update,
// and the real pose buffer, null until the worker made it.
class ThreadedGPUSkinPoseBuffer : public GPUSkinPoseBuffer
{
public:
    GPUSkinPoseBuffer* realBuffer = nullptr;
};

// A compute program of the client: the real program handle, null until the
// worker made it. The record's address is the handle the client returns.
struct ClientComputeProgram
{
    ComputeProgramHandle realProgram;
};

// A compute constant buffer of the client: the real buffer handle (null
// until made) and the buffer's size in bytes, which the worker creates it with.
struct ClientComputeConstantBuffer
{
    ConstantBufferHandle realBuffer;
    uint32_t size = 0;
};

inline ClientComputeProgram* AsClientComputeProgram(ComputeProgramHandle handle)
{
    return static_cast<ClientComputeProgram*>(handle.object);
}
inline ComputeProgramHandle GetRealComputeProgram(const ClientComputeProgram* record)
{
    return record != nullptr ? record->realProgram : ComputeProgramHandle();
}
inline ClientComputeConstantBuffer* AsClientConstantBuffer(ConstantBufferHandle handle)
{
    return static_cast<ClientComputeConstantBuffer*>(handle.object);
}

// A vertex declaration of the client: the layout it describes, and the real
// declaration, made on first use by whichever thread holds the real device,
// at device generation realGeneration (the cache is shared by every client
// and may outlive the real device that made it).
struct ThreadedVertexDeclaration
{
    VertexDeclaration* realDecl = nullptr;
    uint32_t realGeneration = 0;
    VertexChannelsInfo channels;
};

// The real declaration of a client declaration, asking device when there is none yet.
VertexDeclaration* GetRealDecl(GfxDevice& device, VertexDeclaration* declaration);

// The one declaration cache shared by every client device of the process.
class ThreadedVertexDeclarationCache : public VertexDeclarationCache
{
public:
    ~ThreadedVertexDeclarationCache() override { Clear(); }

    // The first client creates the cache; each later one takes a reference.
    static ThreadedVertexDeclarationCache* AddReference();
    // The client that drops the last reference destroys the cache.
    static void Release();
    static ThreadedVertexDeclarationCache* Get() { return s_Shared; }
    int GetReferenceCount() const { return m_RefCount.load(); }

protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& channels) override;
    void DestroyVertexDeclaration(VertexDeclaration* decl) override;

private:
    std::atomic<int> m_RefCount{ 1 };
    static ThreadedVertexDeclarationCache* s_Shared;
};

static_assert(sizeof(void*) != 4 || sizeof(ClientDeviceRenderSurface) == 44, "a surface proxy is 44 bytes on the 32-bit target");
static_assert(sizeof(void*) != 4 || sizeof(ThreadedBuffer) == 48, "a buffer proxy is 48 bytes on the 32-bit target");
static_assert(sizeof(void*) != 4 || sizeof(ClientComputeProgram) == 4, "a compute program record is 4 bytes on the 32-bit target");
static_assert(sizeof(void*) != 4 || sizeof(ClientComputeConstantBuffer) == 8, "a constant-buffer record is 8 bytes on the 32-bit target");
static_assert(sizeof(void*) != 4 || sizeof(ThreadedGPUSkinPoseBuffer) == 12, "a skin-pose proxy is 12 bytes on the 32-bit target");
