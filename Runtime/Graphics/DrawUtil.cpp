/*
 * Issues the draw calls for meshes, text, procedural geometry, and lines and trails on the shared
 * graphics device. Mesh draws narrow step by step: find the buffers, find the range of one
 * submesh, tell the device what the next draw is, then draw; a step that finds nothing ends the
 * draw quietly. The node queue functions do the same from records stored earlier in the queue, and
 * a cleanup function drops a mesh record's reference afterwards. Lines, trails and streamed text
 * go through the device's dynamic vertex buffer instead.
 */
#include "Runtime/Graphics/DrawUtil.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Graphics/LineBuilder.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation gRenderMeshMarker("Render.Mesh");
    const ProfilerInformation gDrawVBOMarker("Mesh.DrawVBO");
    const ProfilerInformation gDrawProceduralMarker("Graphics.DrawProcedural");
    const ProfilerInformation gLineOrTrailMarker("Render.LineOrTrail");
    const ProfilerInformation gTextDynamicChunkMarker("TextRendering.RenderMeshWithDynamicChunk");

    // The renderer kinds that stream text meshes instead of drawing their buffers.
    const int kRendererStreamingTextA = 0;
    const int kRendererStreamingTextB = 18;

    // Parameter arrays below this many bytes (with the alignment slack) stay on the stack.
    const size_t kMaxStackParamBytes = 2000;
    const size_t kMaxStackParams = (kMaxStackParamBytes - 16) / sizeof(DynamicVBO::DrawParams);

    VertexDeclaration* LineVertexDeclaration(const ChannelAssigns& channels)
    {
        MeshVertexFormat* format = gMeshVertexFormatPosColorUV.GetMeshVertexFormat();
        if (format == nullptr)
            format = GetMeshVertexFormatManager().GetDefault(kLineVertexChannelMask);
        return format != nullptr ? format->GetVertexDeclaration(channels.GetSourceMap(), nullptr) : nullptr;
    }

    DynamicVBO::DrawParams StripParams(const LineStripNodeData& strip)
    {
        DynamicVBO::DrawParams params;
        params.stride = sizeof(LineVertex);
        params.vertexOffset = uint32_t(strip.byteOffset);
        params.vertexCount = uint32_t(strip.vertexCount);
        return params;
    }

    void ApplyCustomProperties(GfxDevice& device, const RenderNodeQueue::Node& node)
    {
        if (node.sharedData.customProperties != nullptr)
            device.SetShaderPropertiesShared(*node.sharedData.customProperties);
    }

    // A negative index means the whole mesh, one draw for each submesh; a mesh without submeshes
    // then draws nothing.
    void DrawSubMeshes(const ChannelAssigns& channels, Mesh& mesh, int subMeshIndex)
    {
        if (subMeshIndex >= 0)
        {
            DrawUtil::DrawMeshRaw(channels, mesh, subMeshIndex, 0);
            return;
        }
        for (uint32_t i = 0; i < mesh.GetSubMeshCount(); i++)
            DrawUtil::DrawMeshRaw(channels, mesh, int(i), 0);
    }
}

void DrawUtil::DrawMeshBuffersRaw(const MeshBuffers& buffers, Mesh& mesh, const ChannelAssigns& channels, int subMeshIndex, int drawInfo)
{
    PROFILER_AUTO(gDrawVBOMarker, nullptr);
    // One clamped index serves both the draw info and the range, so what the device is told
    // matches what is drawn.
    const uint32_t index = ClampSubMeshIndex(subMeshIndex, mesh.GetSubMeshCount());
    GfxDevice& device = GetGfxDevice();
    device.SetNextDrawCallInfo(drawInfo, mesh.GetInstanceID(), int(index));
    // An active hull or domain shader changes which range the mesh is asked for, so the shaders of
    // this draw have to be set before the call.
    const bool tessellation = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain);
    const DrawBuffersRange range = mesh.GetSubMeshDrawBuffersRange(index, tessellation);
    if (range.vertexCount == 0)
        return;
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl, channels);
}

// Asks the mesh for buffers that fit the channels in use, with additionalStreamsMesh handed to the
// same request. Without an index buffer nothing is drawn and no error is raised.
void DrawUtil::DrawMeshRaw(const ChannelAssigns& channels, Mesh& mesh, int subMeshIndex, int drawInfo, Mesh* additionalStreamsMesh)
{
    MeshBuffers buffers;
    if (!mesh.GetMeshBuffers(buffers, channels.GetSourceMap(), additionalStreamsMesh) || buffers.indexBuffer == nullptr)
        return;
    DrawMeshBuffersRaw(buffers, mesh, channels, subMeshIndex, drawInfo);
}

void DrawUtil::DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Vector3f& position, const Quaternionf& rotation, int subMeshIndex)
{
    GfxDevice& device = GetGfxDevice();
    // Held by value, since the device's matrix is replaced before the draws and put back after
    // them.
    const Matrix4x4f saved = device.GetWorldMatrix();
    Matrix4x4f matrix;
    matrix.SetTR(position, rotation);
    device.SetWorldMatrixAndType(matrix, kNoScaleTransform);
    DrawSubMeshes(channels, mesh, subMeshIndex);
    device.SetWorldMatrix(saved);
}

void DrawUtil::DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Matrix4x4f& matrix, int subMeshIndex)
{
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f saved = device.GetWorldMatrix();
    device.SetWorldMatrixAndType(matrix, kUniformScaleTransform);
    DrawSubMeshes(channels, mesh, subMeshIndex);
    device.SetWorldMatrix(saved);
}

// On the two streaming renderer kinds, copies the mesh's vertices and indices into a dynamic chunk
// and draws that. Other renderers, or a null vertexFormat, draw the mesh's own buffers, submesh 0
// alone.
void DrawUtil::DrawTextMeshRaw(const ChannelAssigns& channels, Mesh& mesh, MeshVertexFormat* vertexFormat)
{
    GfxDevice& device = GetGfxDevice();
    const int renderer = int(device.GetRenderer());
    if ((renderer != kRendererStreamingTextA && renderer != kRendererStreamingTextB) || vertexFormat == nullptr)
    {
        DrawMeshRaw(channels, mesh, 0, 0);
        return;
    }
    PROFILER_AUTO(gTextDynamicChunkMarker, nullptr);
    const VertexData& vertexData = mesh.GetVertexData();
    const uint32_t stride = vertexData.GetVertexSize();
    const uint32_t vertexCount = mesh.GetVertexCount();
    // The index bytes are taken as 16-bit indices of one triangle list: 12 bytes are 6 indices, or
    // two triangles. Submesh ranges play no part here.
    const uint32_t indexCount = uint32_t(mesh.GetIndexBuffer().size() / sizeof(uint16_t));
    if (stride == 0 || vertexCount == 0 || indexCount == 0 || vertexData.GetDataPtr() == nullptr)
        return;
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    DynamicVBOChunkHandle chunk;
    if (!vbo.GetChunk(stride, vertexCount, indexCount, kPrimitiveTriangles, &vertices, &indices, &chunk))
        return;
    memcpy(vertices, vertexData.GetDataPtr(), size_t(vertexCount) * stride);
    memcpy(indices, mesh.GetIndexBuffer().data(), size_t(indexCount) * sizeof(uint16_t));
    // The chunk is released with the counts written, after the copies and before the draw; its
    // pointers must not be written to from here on.
    vbo.ReleaseChunk(chunk, vertexCount, indexCount);
    const uint32_t available = vertexFormat->GetAvailableChannels();
    vbo.DrawChunk(chunk, channels, available, vertexFormat->GetVertexDeclaration(channels.GetSourceMap(), nullptr));
}

// Draws without vertex buffers, so the active shader has to produce the vertices by itself. A
// single instance is allowed even without instancing support.
void DrawUtil::DrawProcedural(GfxPrimitiveType topology, int vertexCount, int instanceCount)
{
    PROFILER_AUTO(gDrawProceduralMarker, nullptr);
    if (instanceCount > 1 && !GetGraphicsCaps().supportsInstancing)
    {
        ErrorString("Can't do instanced Graphics.DrawProcedural");
        return;
    }
    GfxDevice& device = GetGfxDevice();
    device.DrawNullGeometry(topology, vertexCount, instanceCount);
    if (device.GetFrameStats().IsCollecting())
    {
        // Instances are counted in full: 36 vertices in 10 instances add 360.
        const int size = vertexCount * instanceCount;
        device.GetFrameStats().AddDrawCall(size, size, true);
    }
}

void DrawUtil::DrawProceduralIndirect(GfxPrimitiveType topology, ComputeBufferID buffer, uint32_t argsOffset)
{
    PROFILER_AUTO(gDrawProceduralMarker, nullptr);
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.supportsInstancing || !caps.supportsComputeShaders)
    {
        ErrorString("Can't do indirect Graphics.DrawProcedural");
        return;
    }
    if (!buffer.IsValid())
    {
        ErrorString("Graphics.DrawProcedural with invalid buffer");
        return;
    }
    GfxDevice& device = GetGfxDevice();
    device.DrawNullGeometryIndirect(topology, buffer, argsOffset);
    // The real counts lie in the argument buffer and are not known here, so the statistics get 1.
    if (device.GetFrameStats().IsCollecting())
        device.GetFrameStats().AddDrawCall(1, 1, true);
}

// Starts the queued mesh path: gets the buffers from the node's record, then hands over to the
// functions that find the range and draw. rendererData is cast without a type check, so the node
// must be a mesh node.
void DrawUtil::DrawMeshRawFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex)
{
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    const MeshRenderingData* rendering = static_cast<const MeshRenderingData*>(node.rendererData);
    if (rendering == nullptr)
        return;
    MeshBuffers buffers;
    if (rendering->ExtractMeshBuffers(channels.GetSourceMap(), buffers, false, false))
        DrawMeshBuffersFromNodeQueue(queue, nodeIndex, channels, subsetIndex, buffers);
}

// For callers that already hold the buffers: the record supplies just the range, and a subset for
// which it has none is skipped.
void DrawUtil::DrawMeshBuffersFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex,
                                            const MeshBuffers& buffers)
{
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    const MeshRenderingData* rendering = static_cast<const MeshRenderingData*>(node.rendererData);
    DrawBuffersRange range;
    if (rendering == nullptr || !rendering->GetDrawRange(subsetIndex, range))
        return;
    DrawMeshBuffersAndRangeFromNodeQueue(queue, nodeIndex, channels, subsetIndex, buffers, range);
}

// Last step of the queued path. The record is read without a null test, so callers that come here
// directly must have made sure that rendererData is set; the function above does so.
void DrawUtil::DrawMeshBuffersAndRangeFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels,
                                                    int subsetIndex, const MeshBuffers& buffers, const DrawBuffersRange& range)
{
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    const MeshRenderingData* rendering = static_cast<const MeshRenderingData*>(node.rendererData);
    PROFILER_AUTO(gRenderMeshMarker, nullptr);
    GfxDevice& device = GetGfxDevice();
    // Properties go to the device ahead of BeforeDrawCall, so that they are in place when the draw
    // is prepared.
    ApplyCustomProperties(device, node);
    const int index = int(ClampSubMeshIndex(subsetIndex, rendering->GetSharedMeshData()->m_SubMeshes.size()));
    // Prepared-buffers records (tools, tests) name nothing; the node does.
    const bool counted = rendering->GetSharedRenderingData() != nullptr;
    device.SetNextDrawCallInfo(counted ? rendering->GetRendererInstanceID() : node.instanceID,
                               counted ? rendering->GetMeshInstanceID() : node.geometryID, index);
    // A device whose draw prepares itself is not prepared twice.
    if (!device.DrawBuffersPreparesDraw())
        device.BeforeDrawCall();
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl, channels);
}

// Drops the record's reference and clears the pointer. A second cleanup then does nothing, and
// DrawMeshRawFromNodeQueue treats the node as empty, so cleanup belongs after the node's last
// draw.
void DrawUtil::CleanupDrawMeshRawFromNodeQueue(RenderNodeQueue& queue, uint32_t nodeIndex)
{
    // The record lives in the queue's pages; only its references go.
    RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    if (node.rendererData != nullptr)
        static_cast<MeshRenderingData*>(node.rendererData)->Release();
    node.rendererData = nullptr;
}

void DrawUtil::DrawLineOrTrailFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex)
{
    (void)subsetIndex;
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    const LineStripNodeData* strip = static_cast<const LineStripNodeData*>(node.rendererData);
    if (strip == nullptr || strip->vertexCount < 3)
        return;
    PROFILER_AUTO(gLineOrTrailMarker, nullptr);
    GfxDevice& device = GetGfxDevice();
    // The identity matrix means strip vertices must already be in world space. The former matrix
    // is not put back, so a later draw has to set its own.
    device.SetWorldMatrixAndType(Matrix4x4f::identity, kNoScaleTransform);
    ApplyCustomProperties(device, node);
    const DynamicVBO::DrawParams params = StripParams(*strip);
    device.GetDynamicVBO().DrawChunk(strip->chunk, channels, kLineVertexChannelMask, LineVertexDeclaration(channels), &params, 1);
}

// Draws many strips with fewer calls by gathering the parameters of neighbouring strips in one
// chunk. The order of the items is kept, so strips that alternate between two chunks are not
// merged.
void DrawUtil::DrawLineOrTrailMultipleFromNodeQueue(const RenderNodeQueue& queue, const RenderMultipleData& multiple, const ChannelAssigns& channels)
{
    if (multiple.count == 0)
        return;
    PROFILER_AUTO(gLineOrTrailMarker, nullptr);
    const double start = GetTimeSinceStartup();
    GfxDevice& device = GetGfxDevice();
    device.SetWorldMatrixAndType(Matrix4x4f::identity, kNoScaleTransform);
    alignas(16) DynamicVBO::DrawParams stackParams[kMaxStackParams];
    dynamic_array<DynamicVBO::DrawParams> heapParams(kMemTempAlloc);
    DynamicVBO::DrawParams* params = stackParams;
    // A run cannot be longer than multiple.count, so an array of that size holds even one run of
    // all the strips. It is filled again from index 0 after a flush.
    if (multiple.count > kMaxStackParams)
    {
        heapParams.resize_uninitialized(multiple.count);
        params = heapParams.data();
    }
    // Lines and trails are scheduled into chunks of their own kind, and a
    // strip's offset only means something in its own chunk: each run of
    // strips that share a chunk is one draw.
    const LineStripNodeData* first = nullptr;
    int count = 0;
    int vertices = 0;
    int draws = 0;
    auto flush = [&]() {
        if (first != nullptr && count > 0)
            device.GetDynamicVBO().DrawChunk(first->chunk, channels, kLineVertexChannelMask, LineVertexDeclaration(channels), params, count);
        // draws counts strips, not DrawChunk calls. For chunks A, A, B the first flush draws two
        // strips and the last one draws one, so draws ends at 3 after two calls.
        draws += count;
        count = 0;
    };
    for (uint32_t i = 0; i < multiple.count; i++)
    {
        const RenderNodeQueue::Node& node = queue.GetNode(uint32_t(multiple.items[i].nodeIndex));
        const LineStripNodeData* strip = static_cast<const LineStripNodeData*>(node.rendererData);
        // A node without strip data has nothing to draw (it would otherwise be read through null).
        if (strip == nullptr)
            continue;
        if (first != nullptr && (strip->chunk.id != first->chunk.id || strip->chunk.frame != first->chunk.frame))
        {
            // The old run has to be drawn before the new strip's properties are applied below, or
            // it would be drawn with them. flush leaves first set, so it is cleared here to start
            // the next run.
            flush();
            first = nullptr;
        }
        if (first == nullptr)
            first = strip;
        ApplyCustomProperties(device, node);
        params[count++] = StripParams(*strip);
        vertices += strip->vertexCount;
    }
    // The last run has no following strip to trigger its draw, so it is drawn here; if no strip
    // was found, flush draws nothing.
    flush();
    if (draws == 0)
        return;
    // Seconds times 1e9 gives nanoseconds: 0.002 s is reported as 2000000.
    device.AddBatchStats(kGfxBatchDynamic, 0, vertices, draws, uint64_t((GetTimeSinceStartup() - start) * 1e9));
}
