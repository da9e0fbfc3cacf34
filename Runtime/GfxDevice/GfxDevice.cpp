/*
 * Runs the part of a graphics device that does not depend on the API: it keeps matrices and
 * built-in shader values, makes render surfaces through platform hooks and links live buffers into
 * lists. Matrix setters store their input and mark it in m_MatrixDirty; GetWorldViewMatrix
 * multiplies when the product is asked for. Surface creation fills a description here and then
 * hands it to the device's platform method. The constructor allocates the job and batch helpers
 * before OnCreate, which writes to the batch state, and the destructor runs OnDelete while those
 * helpers still exist.
 */
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/LiveRenderSurfaces.h"
#include "Runtime/Graphics/Mesh/MeshReloading.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include <atomic>
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/DrawImmediate.h"
#include "Runtime/GfxDevice/GfxDeviceBatchState.h"
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxDeviceAsyncCommand.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/TextureReloading.h"
#include "Runtime/Misc/Plugins.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

// Static, so there is one list of each kind for the process and a registration is not tied to the
// life of one device.
GfxDevice::ResourceCallbackArray GfxDevice::InitializeGfxDeviceResourcesCallbacks;
GfxDevice::ResourceCallbackArray GfxDevice::ResetGfxDeviceDynamicResourcesCallbacks;
GfxDevice::ResourceCallbackArray GfxDevice::CleanupGfxDeviceResourcesCallbacks;

namespace
{
    // Atomic because IDs may be asked for on several threads at once. Both counters start at 0 and
    // the allocators add 1 to the old value, so the first ID is 1 and 0 does not come up until the
    // 32-bit counter wraps.
    std::atomic<uint32_t> s_TextureIDCounter(0);
    std::atomic<uint32_t> s_ComputeBufferIDCounter(0);
}

// Integer division drops an incomplete last primitive: 10 indices make 3 triangles as a list.
// Strips share vertices, so the same 10 make 8 triangles or 9 line segments; the checks keep a
// strip too short for one primitive from giving a negative count.
int GetPrimitiveCount(int indexCount, GfxPrimitiveType topology)
{
    switch (topology)
    {
        case kPrimitiveTriangles: return indexCount / 3;
        case kPrimitiveTriangleStrip: return indexCount >= 2 ? indexCount - 2 : 0;
        case kPrimitiveQuads: return indexCount / 4;
        case kPrimitiveLines: return indexCount / 2;
        case kPrimitiveLineStrip: return indexCount >= 1 ? indexCount - 1 : 0;
        case kPrimitivePoints: return indexCount;
        default: return 0;
    }
}

// Assigning a fresh object clears whatever a reused surface held before. Unlike
// AllocRenderSurface, this does not put the surface on the live list.
void RenderSurfaceBase_Init(RenderSurfaceBase& rs)
{
    rs = RenderSurfaceBase();
    rs.samples = 1;
    rs.dim = kTexDim2D;
}

// Matrices start as zero, not identity. A zero matrix sends every position to the origin, so view
// and projection have to be set before a draw can show anything.
BuiltinShaderParamValues::BuiltinShaderParamValues()
{
    for (Vector4f& v : vectors)
        v = Vector4f(0, 0, 0, 0);
    for (int i = 0; i < kShaderVecLightPositionCount; i++)
        vectors[kShaderVecLightPosition0 + i].x = 1.0f;
    for (Matrix4x4f& m : matrices)
        memset(m.GetPtr(), 0, sizeof(float) * 16);
}

// Virtual calls made here reach the base versions, as the derived part does not exist yet. That is
// why the dynamic VBO, whose factory is pure virtual, is left to its first use.
GfxDevice::GfxDevice()
    : m_GeometryJobFenceIDs(kMemDynamicArray)
    , m_PropertyBuffer(kMemDynamicArray)
{
    m_WorldMatrix.SetIdentity();
    m_ProjectionMatrix.SetIdentity();
    m_WorldViewMatrix.SetIdentity();
    m_GeometryJobs = KORVI_NEW(GeometryJobTasks, kMemGfxDevice)();
    m_DynamicBatch = KORVI_NEW(DynamicBatchState, kMemGfxDevice)();
    OnCreate();
    AdvanceGfxDeviceGeneration();
}

GfxDevice::~GfxDevice()
{
    // OnDelete ends the geometry job frame, so it must run before m_GeometryJobs is deleted below.
    OnDelete();
    CleanupSharedBuffers();
    KORVI_DELETE(m_DynamicBatch, kMemGfxDevice);
    KORVI_DELETE(m_GeometryJobs, kMemGfxDevice);
    // What this device made (its declarations, default streams) is gone now.
    AdvanceGfxDeviceGeneration();
}

void GfxDevice::OnCreate()
{
    m_Stats.ResetFrame();
    m_SavedStats.ResetFrame();
    m_Stats.SetScreenParams(64, 64, 4, 4, 4, 0);
    m_GlobalDepthBias = 0.0f;
    m_GlobalSlopeDepthBias = 0.0f;
    m_StencilRefWhenSkipped = 0;
    m_CurrentTargetIndex = -1;
    m_CurrentContext = nullptr;
    m_StereoActiveEye = 0;
    m_SinglePassStereo = 0;
    m_InsideFrame = false;
    m_IsRecording = false;
    m_UsesFixedFunctionState = false;
    m_InvertProjectionMatrix = false;
    m_UserBackfaceMode = false;
    m_ForceCullMode = kCullUnknown;
    m_FramesBuffered = 0;
    // Until a program's own table is set, each stage points at the device's table, whose matrices
    // start as absent, so a reader needs no null test.
    for (int i = 0; i < kShaderTypeCount; i++)
        m_BuiltinParamIndices[i] = &m_OwnBuiltinParamIndices;
    m_DynamicVBO = nullptr;
    m_DefaultVertexBuffers[0] = m_DefaultVertexBuffers[1] = nullptr;
    m_Immediate = KORVI_NEW(DrawImmediate, kMemGfxDevice)(*this);
    for (int target = 0; target < kGfxBufferTargetCount; target++)
    {
        // A head node that is never a real buffer; an empty list points to itself.
        GfxBuffer* head = KORVI_NEW(GfxBuffer, kMemGfxDevice)(static_cast<GfxBufferTarget>(target));
        // With a head in a ring, insertion and removal need no special case for an empty list or
        // for the first and last element.
        head->m_Next = head->m_Prev = head;
        m_LiveBuffers[target] = head;
    }
    *m_DynamicBatch = DynamicBatchState();
}

void GfxDevice::OnDelete()
{
    EndGeometryJobFrame();
    DeleteDynamicVBO();
    for (int target = 0; target < kGfxBufferTargetCount; target++)
    {
        GfxBuffer* head = m_LiveBuffers[target];
        if (head == nullptr)
            continue;
        // Buffers still listed belong to their owners; only the links go.
        for (GfxBuffer* b = head->m_Next; b != head;)
        {
            // The next pointer is read before the links are cleared, or the walk could not go on.
            // A null m_Next marks a buffer as unlisted, so a later OnDeleteBuffer from its owner
            // returns early instead of writing into the deleted head.
            GfxBuffer* next = b->m_Next;
            b->m_Next = b->m_Prev = nullptr;
            b = next;
        }
        KORVI_DELETE(m_LiveBuffers[target], kMemGfxDevice);
    }
}

void GfxDevice::InvalidateState()
{
    if (m_Immediate != nullptr)
        m_Immediate->Invalidate();
}

void GfxDevice::SetShaderHardwareTier(GfxShaderHardwareTier tier)
{
    GetGraphicsCaps().shaderHardwareTier = tier;
}

void GfxDevice::SetInvertProjectionMatrix(bool enable)
{
    // The flip below negates stored entries in place, so running it twice for the same value would
    // undo it.
    if (enable == m_InvertProjectionMatrix)
        return;
    m_InvertProjectionMatrix = enable;
    m_BuiltinParamValues.vectors[kShaderVecProjectionParams].x = enable ? -1.0f : 1.0f;
    Matrix4x4f& proj = m_BuiltinParamValues.matrices[kShaderMatProj];
    proj.Get(1, 1) = -proj.Get(1, 1);
    proj.Get(1, 3) = -proj.Get(1, 3);
    // The stored view-projection still holds the old sign and has to be rebuilt.
    UpdateViewProjectionMatrix();
}

void GfxDevice::SetWorldMatrixAndType(const Matrix4x4f& matrix, TransformType type)
{
    SetWorldMatrix(matrix);
    // An odd number of negative scale axes mirrors the object and reverses its triangle winding,
    // so back faces are swapped for it: scale (-1, 1, 1) mirrors, (-1, -1, 1) does not.
    SetBackfaceMode((type & kOddNegativeScaleTransform) != 0);
}

void GfxDevice::SetViewMatrix(const Matrix4x4f& matrix)
{
    // Both low bits are set because the world matrix changes too: it becomes identity below. Set
    // the view before an object's world matrix, or the latter is lost.
    m_MatrixDirty |= 3;
    m_BuiltinParamValues.matrices[kShaderMatView] = matrix;
    Matrix4x4f::Invert_General3D(matrix, m_BuiltinParamValues.matrices[kShaderMatInvView]);
    m_WorldMatrix.SetIdentity();
    UpdateViewProjectionMatrix();
}

void GfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    // Two versions are kept: m_ProjectionMatrix as it was given, and the built-in value, which is
    // converted below to the API's clip space.
    Matrix4x4f& device = m_BuiltinParamValues.matrices[kShaderMatProj];
    device = matrix;
    m_ProjectionMatrix = matrix;
    // The real device knows the API's clip space; a device made on its own
    // (before or beside the installed one) answers for itself.
    GfxDevice& real = IsGfxDevice() ? GetUncheckedRealGfxDevice() : *this;
    real.CalculateDeviceProjectionMatrix(device, GetGraphicsCaps().usesOpenGLDepthRange, m_InvertProjectionMatrix);
    m_MatrixDirty |= 4;
}

void GfxDevice::UpdateViewProjectionMatrix()
{
    // Projection times view, so a position is taken to view space first and projected after.
    Matrix4x4f viewProj = m_BuiltinParamValues.matrices[kShaderMatProj];
    viewProj *= m_BuiltinParamValues.matrices[kShaderMatView];
    m_BuiltinParamValues.matrices[kShaderMatViewProj] = viewProj;
}

const Matrix4x4f& GfxDevice::GetWorldViewMatrix() const
{
    // Bits 1 and 2 mark a changed world or view matrix. Clearing both leaves bit 4 from
    // SetProjectionMatrix alone, since the projection has no part in this product.
    if (m_MatrixDirty & 3)
    {
        m_WorldViewMatrix = m_BuiltinParamValues.matrices[kShaderMatView];
        m_WorldViewMatrix *= m_WorldMatrix;
        m_MatrixDirty &= ~3u;
    }
    return m_WorldViewMatrix;
}

void GfxDevice::CalculateDeviceProjectionMatrix(Matrix4x4f& m, bool usesOpenGLDepthRange, bool invertY) const
{
    // A device with the OpenGL depth range gets its matrix back unchanged, and invertY has no
    // effect on it.
    if (usesOpenGLDepthRange)
        return;
    if (invertY)
        for (int column = 0; column < 4; column++)
            m.Get(1, column) = -m.Get(1, column);
    // Depth -1..1 to 0..1.
    for (int column = 0; column < 4; column++)
        m.Get(2, column) = 0.5f * m.Get(2, column) + 0.5f * m.Get(3, column);
}

GpuProgram* GfxDevice::CreateGpuProgram(ShaderGpuProgramType shaderProgramType, const dynamic_array<uint8_t>& source,
    CreateGpuProgramOutput& output)
{
    // The leading :: selects the free function. Without it the name would find this method again
    // and recurse without end.
    return ::CreateGpuProgram(shaderProgramType, source, output);
}

void GfxDevice::DestroyGpuProgram(const GpuProgram* program)
{
    DeleteGpuProgram(program);
}

void GfxDevice::AddBatchStats(GfxBatchStatsType type, int primitives, int vertices, int batchedItems, unsigned long long nanoseconds)
{
    m_Stats.AddBatch(type, primitives, vertices, batchedItems, nanoseconds);
}

// Mesh records are made under kMemVertexData (Mesh, the terrain) and freed there.
void GfxDevice::ReleaseSharedMeshData(SharedMeshData* data) { data->Release(kMemVertexData); }
void GfxDevice::ReleaseSharedTextureData(SharedTextureData* data) { data->Release(); }
void GfxDevice::ReleaseAsyncCommandHeader(GfxDeviceAsyncCommand::Arg* header) { header->Release(); }

RenderSurfaceHandle GfxDevice::CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth,
    TextureDimension dim, RenderTextureFormat format, unsigned int createFlags)
{
    RenderSurfaceBase* rs = AllocRenderSurface(true);
    rs->textureID = textureID;
    rs->dim = dim;
    rs->width = width;
    rs->height = height;
    rs->depth = depth;
    rs->samples = samples;
    rs->flags = createFlags;
    rs->backBuffer = false;
    if (!CreateColorRenderSurfacePlatform(rs, format))
        rs->flags |= RenderSurfaceBase::kSurfaceCreateFailed;
    return RenderSurfaceHandle(rs);
}

RenderSurfaceHandle GfxDevice::CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples,
    TextureDimension dim, DepthBufferFormat depthFormat, unsigned int createFlags)
{
    RenderSurfaceBase* rs = AllocRenderSurface(false);
    rs->textureID = textureID;
    rs->dim = dim;
    rs->width = width;
    rs->height = height;
    rs->depth = 1;
    rs->samples = samples;
    rs->flags = createFlags;
    rs->backBuffer = false;
    if (!CreateDepthRenderSurfacePlatform(rs, depthFormat))
        rs->flags |= RenderSurfaceBase::kSurfaceCreateFailed;
    return RenderSurfaceHandle(rs);
}

void GfxDevice::DestroyRenderSurface(RenderSurfaceHandle& rs)
{
    if (!rs.IsValid() || rs.object->backBuffer)
        return;
    // Render jobs may still be using the surface, so they are waited for before the platform
    // objects and then the struct itself are freed.
    GfxDeviceWaitForAllRenderJobsToComplete();
    DestroyRenderSurfacePlatform(rs.object);
    DeallocRenderSurface(rs.object);
    rs.Reset();
}

int GfxDevice::GetActiveRenderSurfaceWidth() const
{
    RenderSurfaceHandle rs = GetActiveRenderColorSurface(0);
    return rs.IsValid() ? rs.object->width : 0;
}

int GfxDevice::GetActiveRenderSurfaceHeight() const
{
    RenderSurfaceHandle rs = GetActiveRenderColorSurface(0);
    return rs.IsValid() ? rs.object->height : 0;
}

void GfxDevice::SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (color != nullptr)
    {
        if (m_BackBufferColor == nullptr)
            m_BackBufferColor = AllocRenderSurface(true);
        CopyRenderSurfaceDesc(m_BackBufferColor, color);
        // Set after the copy, which overwrites the flag with the source's value.
        // DestroyRenderSurface relies on it to leave this surface alone.
        m_BackBufferColor->backBuffer = true;
    }
    if (depth != nullptr)
    {
        if (m_BackBufferDepth == nullptr)
            m_BackBufferDepth = AllocRenderSurface(false);
        CopyRenderSurfaceDesc(m_BackBufferDepth, depth);
        m_BackBufferDepth->backBuffer = true;
    }
}

RenderSurfaceBase* GfxDevice::AllocRenderSurface(bool colorSurface)
{
    const size_t size = RenderSurfaceStructMemorySize(colorSurface);
    RenderSurfaceBase* rs = static_cast<RenderSurfaceBase*>(KORVI_MALLOC_ALIGNED(kMemGfxDevice, size, 16));
    // No constructor runs on this memory, so zero bytes must be a valid start for the fields of a
    // device's own surface struct.
    memset(static_cast<void*>(rs), 0, size);
    rs->colorSurface = colorSurface;
    rs->samples = 1;
    RegisterLiveRenderSurface(rs);
    return rs;
}

void GfxDevice::DeallocRenderSurface(RenderSurfaceBase* rs)
{
    UnregisterLiveRenderSurface(rs);
    KORVI_FREE(kMemGfxDevice, rs);
}

void GfxDevice::CopyRenderSurfaceDesc(RenderSurfaceBase* dst, const RenderSurfaceBase* src)
{
    // The size follows the source's kind, so dst must have been allocated for the same kind,
    // colour or depth.
    memcpy(static_cast<void*>(dst), src, RenderSurfaceStructMemorySize(src->colorSurface));
}

RenderSurfaceBase* GfxDevice::CloneRenderSurface(const RenderSurfaceBase* rs)
{
    RenderSurfaceBase* clone = AllocRenderSurface(rs->colorSurface);
    CopyRenderSurfaceDesc(clone, rs);
    return clone;
}

RenderSurfaceHandle GfxDevice::AliasRenderSurface(TextureID textureID, RenderSurfaceBase* rs)
{
    RenderSurfaceBase* clone = CloneRenderSurface(rs);
    const TextureID previous = clone->textureID;
    clone->textureID = textureID;
    // The clone already carries the new ID, so the hook is passed the one it was copied with
    // separately.
    AliasRenderSurfacePlatform(clone, previous);
    return RenderSurfaceHandle(clone);
}

bool GfxDevice::IsRenderTargetConfigValid(unsigned int width, unsigned int height, RenderTextureFormat colorFormat,
    DepthBufferFormat depthFormat)
{
    (void)colorFormat;
    (void)depthFormat;
    const unsigned int maxSize = static_cast<unsigned int>(GetGraphicsCaps().maxRenderTextureSize);
    return width <= maxSize && height <= maxSize;
}

TextureID GfxDevice::CreateTextureID()
{
    return AllocateTextureID();
}

TextureID GfxDevice::AllocateTextureID()
{
    return TextureID(s_TextureIDCounter.fetch_add(1) + 1);
}

ComputeBufferID GfxDevice::CreateComputeBufferID()
{
    return ComputeBufferID(s_ComputeBufferIDCounter.fetch_add(1) + 1);
}

void GfxDevice::RegisterNativeTexture(TextureID texture, intptr_t nativeTex, TextureDimension dim)
{
    (void)dim;
    TextureIdMap::UpdateTexture(texture, nativeTex);
}

void GfxDevice::UnregisterNativeTexture(TextureID texture)
{
    TextureIdMap::RemoveTexture(texture);
}

void GfxDevice::SwapDynamicVBOBuffers(unsigned int frameNumber)
{
    // The low 16 bits of the frame number are kept, so frame 65537 is passed on as 1. This creates
    // the dynamic VBO if nothing has used it yet.
    GetDynamicVBO().SwapBuffers(static_cast<uint16_t>(frameNumber & 0xFFFF));
}

void GfxDevice::BeginFrameStats()
{
    m_Stats.BeginFrameStats(GetTimeSinceStartup());
}

void GfxDevice::EndFrameStats()
{
    m_Stats.EndClientFrameStats(GetTimeSinceStartup());
}

void GfxDevice::InsertCustomMarker(int eventId)
{
    PluginsRenderMarker(eventId);
}

void GfxDevice::InsertCustomMarkerCallback(void (*callback)(int), int eventId)
{
    BeforePluginRender();
    callback(eventId);
    AfterPluginRender();
}

void GfxDevice::SendVRDeviceEvent(unsigned int eventID, unsigned int data)
{
    // The device that executes commands delivers the event to the VR device
    // (a threaded client queues it for the render thread instead).
    if (IVRDevice* vr = GetIVRDevice())
        vr->SendVRDeviceEvent(eventID, data);
}

void GfxDevice::SendVRDeviceEvent(unsigned int eventID, float data)
{
    uint32_t bits;
    // Copies the bit pattern and does not convert the value: 1.0f travels as 0x3F800000. The
    // receiver has to read the bits back as a float.
    memcpy(&bits, &data, sizeof(bits));
    SendVRDeviceEvent(eventID, bits);
}

void GfxDevice::SetStereoActiveEye(StereoscopicEye eye)
{
    m_BuiltinParamValues.vectors[kShaderVecStereoEyeIndex].x = eye != 0 ? 1.0f : 0.0f;
    m_StereoActiveEye = eye;
}

void GfxDevice::FlipRectForViewport(RectInt& rect, int targetHeight)
{
    // With a target height of 100, y 10 and height 30 give edges 90 and 60, so the rectangle
    // becomes y 60, height 30. With y 80 the edges are 20 and -10, and it is cut to y 0, height
    // 20. A negative height swaps the edges, which min and max put in order again.
    const int y1 = targetHeight - rect.y;
    const int y2 = y1 - rect.height;
    const int newY = std::max(0, std::min(y1, y2));
    rect.height = std::max(0, std::max(y1, y2) - newY);
    rect.y = newY;
}

void GfxDevice::CommonReloadResources(unsigned int flags)
{
    if (flags & 4)
    {
        ReloadAllTextures();
        // Meshes are main-thread objects: on the render thread their lost
        // buffers are found and made again at their next draw instead.
        if (Thread::CurrentThreadIsMainThread())
            ReloadAllMeshesToGfxDevice();
    }
    if (flags & 2)
        ErrorString("Cannot reload shaders on this platform");
    if (flags & 1)
        ReleaseAllRenderTextures();
}

void GfxDevice::CopyContextDataFrom(const GfxDevice* other)
{
    m_WorldMatrix = other->m_WorldMatrix;
    m_ProjectionMatrix = other->m_ProjectionMatrix;
    m_WorldViewMatrix = other->m_WorldViewMatrix;
    // The mask must travel with the cached world-view matrix: either one alone could make
    // GetWorldViewMatrix return a product that does not match the copied matrices.
    m_MatrixDirty = other->m_MatrixDirty;
    for (int i = 0; i < kShaderVecCount; i++)
        m_BuiltinParamValues.vectors[i] = other->m_BuiltinParamValues.vectors[i];
    for (int i = 0; i < kShaderMatCount; i++)
        m_BuiltinParamValues.matrices[i] = other->m_BuiltinParamValues.matrices[i];
    for (int i = 0; i < kShaderTexEnvCount; i++)
        m_BuiltinParamValues.texEnvs[i] = other->m_BuiltinParamValues.texEnvs[i];
    m_InsideFrame = other->m_InsideFrame;
    m_CurrentTargetIndex = other->m_CurrentTargetIndex;
    m_CurrentContext = other->m_CurrentContext;
    m_StereoActiveEye = other->m_StereoActiveEye;
    m_SinglePassStereo = other->m_SinglePassStereo;
    m_InvertProjectionMatrix = other->m_InvertProjectionMatrix;
    m_UserBackfaceMode = other->m_UserBackfaceMode;
    m_ForceCullMode = other->m_ForceCullMode;
    m_GlobalDepthBias = other->m_GlobalDepthBias;
    m_GlobalSlopeDepthBias = other->m_GlobalSlopeDepthBias;
}

// Live buffers.

void GfxDevice::OnCreateBuffer(GfxBuffer* buffer)
{
    // Unlinking first lets a buffer be passed twice: it moves to the front of the list instead of
    // being linked in two places.
    OnDeleteBuffer(buffer);
    GfxBuffer* head = m_LiveBuffers[buffer->m_Target];
    buffer->m_Next = head->m_Next;
    buffer->m_Prev = head;
    // The old first element is reached through head->m_Next, so its back link is set before that
    // pointer is replaced.
    head->m_Next->m_Prev = buffer;
    head->m_Next = buffer;
}

void GfxDevice::OnDeleteBuffer(GfxBuffer* buffer)
{
    if (buffer->m_Next == nullptr)
        return;
    buffer->m_Prev->m_Next = buffer->m_Next;
    buffer->m_Next->m_Prev = buffer->m_Prev;
    buffer->m_Next = buffer->m_Prev = nullptr;
}

int GfxDevice::GetBufferCount(GfxBufferLabel label, GfxBufferTarget target) const
{
    int count = 0;
    const GfxBuffer* head = m_LiveBuffers[target];
    for (const GfxBuffer* b = head->m_Next; b != head; b = b->m_Next)
        if (b->m_Label == label)
            count++;
    return count;
}

uint64_t GfxDevice::GetBufferBytes(GfxBufferLabel label, GfxBufferTarget target) const
{
    uint64_t bytes = 0;
    const GfxBuffer* head = m_LiveBuffers[target];
    for (const GfxBuffer* b = head->m_Next; b != head; b = b->m_Next)
        if (b->m_Label == label)
            bytes += b->m_Size;
    return bytes;
}

int GfxDevice::GetTotalBufferCount() const
{
    return GetBufferCount(kGfxBufferLabelDefault, kGfxBufferTargetIndex) + GetBufferCount(kGfxBufferLabelDefault, kGfxBufferTargetVertex);
}

uint64_t GfxDevice::GetTotalBufferBytes() const
{
    return GetBufferBytes(kGfxBufferLabelDefault, kGfxBufferTargetIndex) + GetBufferBytes(kGfxBufferLabelDefault, kGfxBufferTargetVertex);
}

void GfxDevice::ResetDynamicBuffers()
{
    // The walk reads m_Next after Reset returns, so a device's Reset must not take its buffer off
    // the list.
    for (GfxBuffer* head : m_LiveBuffers)
        for (GfxBuffer* b = head->m_Next; b != head; b = b->m_Next)
            if (b->m_Mode == kGfxBufferModeDynamic || b->m_Mode == kGfxBufferModeStream)
                b->Reset();
}

void GfxDevice::ResetAllBuffers()
{
    for (GfxBuffer* head : m_LiveBuffers)
        for (GfxBuffer* b = head->m_Next; b != head; b = b->m_Next)
            b->Reset();
}

VertexStreamSource GfxDevice::GetDefaultVertexBuffer(int type, unsigned int vertexCount)
{
    VertexStreamSource stream;
    if (type < 0 || type > 1)
        return stream;
    GfxBuffer*& buffer = m_DefaultVertexBuffers[type];
    if (buffer == nullptr)
        buffer = CreateVertexBuffer();
    if (buffer == nullptr)
        return stream;
    // Computed in 64 bits so that a large count cannot wrap before the comparison. A count of 0
    // still asks for one element, 8 bytes.
    const uint64_t needed = static_cast<uint64_t>(std::max(vertexCount, 1u)) * 8;
    // A lost context took the contents: made again like a short buffer.
    if (buffer->GetBufferSize() < needed || buffer->IsLost())
    {
        // Rounding up to a power of two saves uploads as requests grow: 5 vertices make a buffer
        // of 8, or 64 bytes, which then serves requests up to 8; a request for 9 makes 16.
        uint32_t n = 1;
        while (n < vertexCount)
            n <<= 1;
        static const uint8_t kPatterns[2][8] = { { 255, 255, 255, 255, 0, 0, 0, 0 }, { 0, 0, 255, 0, 255, 0, 0, 0 } };
        dynamic_array<uint8_t> data(kMemTempAlloc);
        data.resize_uninitialized(static_cast<size_t>(n) * 8);
        for (uint32_t i = 0; i < n; i++)
            memcpy(&data[i * 8], kPatterns[type], 8);
        UpdateBuffer(buffer, kGfxBufferModeImmutable, kGfxBufferLabelInternal, n * 8, data.data(), 0);
    }
    stream.buffer = buffer;
    stream.stride = 8;
    return stream;
}

void GfxDevice::CleanupSharedBuffers()
{
    if (m_Immediate != nullptr)
        KORVI_DELETE(m_Immediate, kMemGfxDevice);
    bool deleted = false;
    for (GfxBuffer*& buffer : m_DefaultVertexBuffers)
    {
        if (buffer != nullptr)
        {
            DeleteBuffer(buffer);
            deleted = true;
        }
        buffer = nullptr;
    }
    // To whoever kept a default stream (a mesh's last draw buffers) it is
    // as good as lost: counting it makes them ask for one again.
    if (deleted)
        GfxBuffer::CountBufferLost();
}

DynamicVBO& GfxDevice::GetDynamicVBO()
{
    if (m_DynamicVBO == nullptr)
        m_DynamicVBO = CreateDynamicVBO();
    return *m_DynamicVBO;
}

void GfxDevice::DeleteDynamicVBO()
{
    if (m_DynamicVBO != nullptr)
        KORVI_DELETE(m_DynamicVBO, kMemGfxDevice);
}

void GfxThreadableDevice::SetShadersMainThread(const SubPrograms& programs, const ShaderPropertySheet* localProps,
    const ShaderPropertySheet* globalProps)
{
    (void)programs;
    (void)localProps;
    (void)globalProps;
    ErrorString("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead");
}
