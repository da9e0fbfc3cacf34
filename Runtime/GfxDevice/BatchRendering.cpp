/*
 * Draws a list of queued render nodes in order, merging neighbours into one device call where
 * their meshes allow it. RenderMultipleMeshes walks the list. An item with a nonzero staticBatch
 * collects the matching items after it into one multi-range draw. Otherwise small compatible
 * meshes are gathered and transformed into a dynamic batch, and what remains is drawn singly. The
 * walk keeps the last extracted buffers, sub-mesh range and tessellation answer between items, so
 * a repeated mesh can skip the general path; a foreign render callback discards the extraction and
 * that answer. A run ends at the first item that does not fit, and the walk resumes there, so
 * drawing order is kept.
 */
#include "Runtime/GfxDevice/BatchRendering.h"
#include <vector>
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/VertexBufferData.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"

namespace
{
    const uint32_t kBatchVaryingChannels = 0x7C;   // colour and the four texture coordinates
    // Scratch arrays up to this size live on the stack.
    const size_t kBatchStackBytes = 2000;

    // Process-wide switch. When off, DrawsAsNextOfMeshRun refuses each item and the general walk
    // handles it.
    bool gMeshRunShortcut = true;

    // Seconds turned into whole nanoseconds; the difference of two readings is the time reported
    // with a static batch.
    uint64_t BatchRenderNowNs() { return static_cast<uint64_t>(GetTimeSinceStartup() * 1e9); }

    // Each turn clears the lowest set bit, so the loop runs once per set bit: 0x1D (11101) gives
    // 4, and 0 gives 0 without a turn.
    int PopCount(uint32_t v)
    {
        int n = 0;
        for (; v != 0; v &= v - 1)
            n++;
        return n;
    }

    // What the walk reads of one item.
    struct BatchItem
    {
        const RenderNodeQueue::Node* node = nullptr;
        const MeshRenderingData* mesh = nullptr;
        const MeshRenderingData* additional = nullptr;
        uint32_t staticBatch = 0;
        const SharedMeshData* shared = nullptr;
        const SubMesh* subMesh = nullptr;
        MeshBuffers buffers;
        // Stays false until the mesh, its buffers and its sub-mesh have all been found. The fields
        // after node may be null while it is false, so it is tested before they are used.
        bool drawable = false;
    };

    // Gathers what the batching tests need, returning early with drawable still false when
    // something is missing. Extraction goes through meshRun, so reading an item can move the kept
    // run on, even when the caller then rejects that item from its batch.
    BatchItem ReadItem(const RenderNodeQueue& queue, const RenderMultipleItem& item, uint32_t sourceChannels, MeshBuffersRun& meshRun)
    {
        BatchItem r;
        r.node = &queue.GetNode(item.nodeIndex);
        const int type = r.node->GetRendererType();
        // Mesh nodes and the intermediate kinds carry a MeshRenderingData as
        // their renderer data; only mesh nodes may be statically batched.
        if (type == kRendererMesh)
        {
            r.mesh = static_cast<const MeshRenderingData*>(r.node->rendererData);
            r.additional = nullptr;  // additional streams join when the rendering data carries them
            r.staticBatch = static_cast<uint32_t>(r.node->staticBatchIndex);
        }
        else if (type > kRendererLastComponentType)
        {
            r.mesh = static_cast<const MeshRenderingData*>(r.node->rendererData);
        }
        if (r.mesh == nullptr || r.mesh->GetSharedMeshData() == nullptr)
            return r;
        r.shared = r.mesh->GetSharedMeshData();
        // The empty test must come first: the clamp below needs at least one sub-mesh to clamp to.
        if (r.shared->m_SubMeshes.empty() || !meshRun.Extract(*r.mesh, sourceChannels, r.buffers))
            return r;
        r.subMesh = &r.shared->m_SubMeshes[ClampSubMeshIndex(item.subMeshIndex, r.shared->m_SubMeshes.size())];
        r.drawable = true;
        return r;
    }

    // The frame's common draw without dynamic batching: a mesh node, not
    // statically batched, drawn by the mesh function, whose record gives the
    // buffers the run last extracted and whose sub-mesh is the one of the
    // kept range (the tessellation answer taken). Its draw is then the
    // general walk's single draw of it with nothing read again: the walk's
    // ReadItem would find it drawable with those buffers and sub-mesh, and
    // leave the run at its record. The item's record becomes the run's.
    inline bool DrawsAsNextOfMeshRun(const RenderNodeQueue& queue, const RenderMultipleData& data, uint32_t p, uint32_t sourceChannels,
                                     MeshBuffersRun& meshRun, const SubMesh* rangeSubMesh, int tessellation)
    {
        // The tests that need no node come first. A negative tessellation or a null rangeSubMesh
        // means no range has been worked out yet, so the first item of a call goes through the
        // general walk.
        if (!gMeshRunShortcut || data.allowDynamicBatching || tessellation < 0 || rangeSubMesh == nullptr || meshRun.rendering == nullptr || !meshRun.extracted ||
            meshRun.channels != sourceChannels)
            return false;
        const RenderMultipleItem& item = data.items[p];
        const RenderNodeQueue::Node& node = queue.GetNode(item.nodeIndex);
        if (node.GetRendererType() != kRendererMesh || node.staticBatchIndex != 0 || node.renderCallback != &DrawUtil::DrawMeshRawFromNodeQueue)
            return false;
        const MeshRenderingData* mesh = static_cast<const MeshRenderingData*>(node.rendererData);
        if (mesh == nullptr || mesh->GetSharedMeshData() == nullptr || !mesh->ExtractsSameBuffersAs(*meshRun.rendering))
            return false;
        const dynamic_array<SubMesh>& subMeshes = mesh->GetSharedMeshData()->m_SubMeshes;
        // Comparing addresses settles both questions at once: a sub-mesh at the same address
        // belongs to the same mesh and has the same index, so the kept range fits it.
        if (subMeshes.empty() || &subMeshes[ClampSubMeshIndex(item.subMeshIndex, subMeshes.size())] != rangeSubMesh)
            return false;
        meshRun.rendering = mesh;
        return true;
    }

    uint32_t MeshChannels(const BatchItem& item) { return item.shared->m_VertexData.GetChannelMask(); }

    // Limits the work of transforming one mesh on the CPU. Channels are counted from the widened
    // mask, not from what the mesh stores: with a mask of 0x1D, 100 vertices count as 400 even if
    // the mesh lacks some of those channels. The vertex limit is tested before the product is
    // formed.
    bool PassesPerMeshTest(const BatchItem& item, uint32_t wide)
    {
        const uint32_t vertices = item.subMesh->vertexCount;
        return !item.shared->m_IndexBuffer.empty() && vertices <= kDynamicBatchingMaxMeshVertices &&
               vertices * static_cast<uint32_t>(PopCount(wide)) <= kDynamicBatchingMaxMeshVertexChannels &&
               item.shared->m_VertexData.IsDynamicBatchable();
    }

    // A dynamic batch has a single vertex layout, built from its first mesh, so a later mesh must
    // store colour and texture coordinates in the same format and dimension. Channels outside the
    // widened mask are not compared.
    bool SameVaryingFormats(const BatchItem& item, const VertexChannelsLayout& layout, uint32_t wide)
    {
        const VertexChannelsLayout other = item.shared->m_VertexData.GetChannelsLayout();
        for (int c = kShaderChannelColor; c <= kShaderChannelTexCoord3; c++)
        {
            if (!(wide & kBatchVaryingChannels & (1u << c)))
                continue;
            if (other.channels[c].format != layout.channels[c].format || other.channels[c].dimension != layout.channels[c].dimension)
                return false;
        }
        return true;
    }

    // Working array for one batch. data points into the object itself or into its vector, so an
    // instance must be used where it was built and not copied.
    template<typename T>
    struct BatchScratch
    {
        explicit BatchScratch(size_t count)
        {
            // With 8-byte elements, 248 still fit on the stack (1984 + 15 = 1999) and 249 go to
            // the heap (2007).
            if (count * sizeof(T) + 15 < kBatchStackBytes)
                data = stack;
            else
            {
                heap.resize(count);
                data = heap.data();
            }
        }
        T stack[kBatchStackBytes / sizeof(T)];
        std::vector<T> heap;
        T* data;
    };

    void DrawStaticBatch(GfxDevice& device, const std::vector<BatchItem>& items, const ChannelAssigns& channels)
    {
        const uint64_t start = BatchRenderNowNs();
        // The first item's matrix serves the whole run. The walk compares staticBatch values, not
        // matrices, so items with equal values must share one matrix.
        device.SetWorldMatrixAndType(items[0].node->GetWorldMatrix(), kNoScaleTransform);
        const bool tess = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain);
        BatchScratch<DrawBuffersRange> ranges(items.size());
        int primitives = 0;
        int vertices = 0;
        for (size_t i = 0; i < items.size(); i++)
        {
            // One range per item: the device receives them all in a single call, while the
            // primitive and vertex sums are kept for the statistics.
            DrawBuffersRange& r = ranges.data[i];
            r = GetSubMeshDrawBuffersRange(*items[i].subMesh, tess);
            primitives += GetPrimitiveCount(static_cast<int>(r.indexCount), r.topology);
            vertices += static_cast<int>(r.vertexCount);
        }
        // The walk has checked that the index buffers and the channels the shader reads agree, so
        // the first item's streams and declaration stand for all.
        const MeshBuffers& b = items[0].buffers;
        device.DrawBuffers(b.indexBuffer, b.vertexStreams, b.vertexStreamCount, ranges.data, static_cast<int>(items.size()), b.vertexDecl, channels);
        device.AddBatchStats(kGfxBatchStatic, primitives, vertices, static_cast<int>(items.size()), BatchRenderNowNs() - start);
    }

    void DrawDynamicBatch(GfxDevice& device, const std::vector<BatchItem>& items, const ChannelAssigns& channels, uint32_t avail,
        const VertexChannelsLayout& layout, uint32_t vertices, uint32_t indices)
    {
        const uint32_t src = channels.GetSourceMap();
        // Channels the device insists on and the shader reads, but the meshes do not have. The
        // flags below ask the transform to fill them in; a channel missing from the meshes but not
        // required gets no flag.
        const uint32_t fill = GetGraphicsCaps().requiredVertexChannels & src & ~avail;
        GfxTransformVerticesFlags flags = 0;
        if (fill & (1u << kShaderChannelNormal))
            flags |= kTransformVerticesFillNormal;
        if (fill & (1u << kShaderChannelColor))
            flags |= kTransformVerticesFillColor;
        if (fill & (1u << kShaderChannelTexCoord0))
            flags |= kTransformVerticesFillTexCoord0;
        if (fill & (1u << kShaderChannelTangent))
            flags |= kTransformVerticesFillTangent;

        // The meshes stay referenced until the batch has been drawn.
        BatchScratch<const SharedMeshData*> meshes(items.size() + 4);
        for (size_t i = 0; i < items.size(); i++)
        {
            meshes.data[i] = items[i].shared;
            items[i].shared->AddRef();
        }

        ChannelInfo single[kShaderChannelCount];
        // Describes one interleaved stream holding the available channels plus the filled ones. It
        // uses the same flags as the transform below, so the declaration and the written vertices
        // agree.
        const uint32_t stride = BuildSingleStreamChannelInfo(avail, layout, GetTransformVerticesFillChannels(flags) & ~avail,
            VertexLayouts::kVertexChannelsDefault, single);
        VertexDeclaration* decl = device.GetVertexDeclaration(VertexChannelsInfo(single));
        const GfxPrimitiveType topology = static_cast<GfxPrimitiveType>(items[0].subMesh->topology);
        // The vertex and index totals are those the walk added up, including the extra indices
        // that join strips, and are announced before the first mesh is added.
        device.BeginDynamicBatching(channels, avail, stride, decl, vertices, indices, topology);
        for (size_t i = 0; i < items.size(); i++)
        {
            const BatchItem& item = items[i];
            const SubMesh& sm = *item.subMesh;
            VertexBufferData data;
            GetVertexBufferData(item.shared, data, 0);
            const dynamic_array<uint8_t>& indexData = item.shared->m_IndexBuffer;
            // Indices are 16-bit and firstByte is a byte offset. An offset at or past the end of
            // the index data gives a null pointer and, below, a count of 0.
            const uint16_t* indexPointer = !indexData.empty() && sm.firstByte < indexData.size()
                ? reinterpret_cast<const uint16_t*>(indexData.data() + sm.firstByte) : nullptr;
            // An index range past the mesh's indices is not read.
            const uint32_t indexCount = indexPointer != nullptr && static_cast<uint64_t>(sm.firstByte) + 2ull * sm.indexCount <= indexData.size() ? sm.indexCount : 0;
            GfxTransformVerticesFlags meshFlags = flags;
            // Non-uniform scale changes the length of normals, so they are normalised again, but
            // only for the meshes concerned and only when the shader reads normals.
            if ((item.node->GetTransformType() & kNonUniformScaleTransform) && (src & (1u << kShaderChannelNormal)))
                meshFlags |= kTransformVerticesNormalizeNormals;
            device.DynamicBatchMesh(item.node->GetWorldMatrix(), data, sm.firstVertex, sm.vertexCount, indexPointer, indexCount, meshFlags);
        }
        device.EndDynamicBatching(kNoScaleTransform);
        // Gives back one reference for each one taken above, so a mesh that occurs twice in the
        // batch is released twice. This must follow EndDynamicBatching.
        for (size_t i = 0; i < items.size(); i++)
            device.ReleaseSharedMeshData(const_cast<SharedMeshData*>(meshes.data[i]));
    }
}

void SetMeshRunShortcut(bool on)
{
    gMeshRunShortcut = on;
}

// Fills the gaps between the lowest and highest varying channel, leaving the other bits alone. For
// 0x15 the varying part is 0x14, bits 2 and 4; between becomes 0x1C and the result 0x1D.
uint32_t WidenBatchChannelMask(uint32_t sourceChannels)
{
    const uint32_t varying = sourceChannels & kBatchVaryingChannels;
    // Counting leading or trailing zeros of 0 is undefined, so a mask without varying channels
    // leaves here.
    if (varying == 0)
        return sourceChannels;
    const int low = __builtin_ctz(varying);
    const int high = 31 - __builtin_clz(varying);
    const uint32_t between = ((1u << (high + 1)) - 1) & ~((1u << low) - 1);
    return sourceChannels | between;
}

void RenderMultipleMeshes(const RenderNodeQueue& queue, const RenderMultipleData& data, const ChannelAssigns& channels)
{
    if (data.count == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    const RenderNodeQueue::Node& firstNode = queue.GetNode(data.items[0].nodeIndex);
    // Set once, from the first node, for the whole call: the items of one call must therefore
    // agree on their custom properties.
    if (firstNode.sharedData.customProperties != nullptr)
        device.SetShaderPropertiesShared(*firstNode.sharedData.customProperties);
    const uint32_t src = channels.GetSourceMap();
    const uint32_t wide = WidenBatchChannelMask(src);
    // Shared by static and dynamic runs; assign empties it but keeps its storage for the next run.
    std::vector<BatchItem> run;
    // Consecutive items of one mesh share their buffers and, for one
    // sub-mesh, their range (the pass, and so tessellation, stays).
    MeshBuffersRun meshRun;
    const SubMesh* rangeSubMesh = nullptr;
    DrawBuffersRange range;
    // -1 not asked yet, 0 off, 1 on.
    int tessellation = -1;

    // Items ahead of the one drawn: their nodes, then the nodes' rendering
    // records (a run visits nodes in sorted order, scattered over the queue).
    enum { kPrefetchNode = 8, kPrefetchRendererData = 4 };
    uint32_t p = 0;
    while (p < data.count)
    {
        // The node is fetched earlier than its record because the record's address is read from
        // the node. At p = 10 this asks for the node of item 18 and the record of item 14, whose
        // node was asked for at p = 6 if the items were drawn singly.
        if (p + kPrefetchNode < data.count)
            PrefetchRecord<sizeof(RenderNodeQueue::Node)>(&queue.GetNode(data.items[p + kPrefetchNode].nodeIndex));
        if (p + kPrefetchRendererData < data.count)
            if (const void* rendererData = queue.GetNode(data.items[p + kPrefetchRendererData].nodeIndex).rendererData)
                PrefetchRecord<sizeof(MeshRenderingData)>(rendererData);
        if (DrawsAsNextOfMeshRun(queue, data, p, src, meshRun, rangeSubMesh, tessellation))
        {
            const RenderMultipleItem& item = data.items[p];
            const RenderNodeQueue::Node& node = queue.GetNode(item.nodeIndex);
            device.SetWorldMatrixAndType(node.GetWorldMatrix(), static_cast<TransformType>(node.GetTransformType()));
            DrawUtil::DrawMeshBuffersAndRangeFromNodeQueue(queue, item.nodeIndex, channels, item.subMeshIndex, meshRun.buffers, range);
            p++;
            continue;
        }
        const BatchItem first = ReadItem(queue, data.items[p], src, meshRun);
        if (!first.drawable)
        {
            p++;
            continue;
        }
        const SubMesh& sm = *first.subMesh;
        const bool strip = sm.topology == kPrimitiveTriangleStrip;
        // Joining strips costs extra indices: one is reserved for the first strip and three for
        // each further one. Strips of 10 and 8 indices count as 11, then 11 + 8 + 3 = 22.
        uint32_t indices = sm.indexCount + (strip ? 1 : 0);
        uint32_t vertices = sm.vertexCount;

        if (first.staticBatch != 0)
        {
            run.assign(1, first);
            uint32_t q = p + 1;
            for (; q < data.count; q++)
            {
                const BatchItem next = ReadItem(queue, data.items[q], src, meshRun);
                // Only channels the shader reads have to match; meshes may differ in others.
                if (!next.drawable || next.staticBatch != first.staticBatch || next.subMesh->topology != sm.topology ||
                    next.buffers.indexBuffer != first.buffers.indexBuffer || (src & MeshChannels(next)) != (src & MeshChannels(first)))
                    break;
                const uint32_t more = indices + next.subMesh->indexCount + (strip ? 3 : 0);
                if (more > GfxDevice::GetMaxStaticBatchIndices())
                    break;
                indices = more;
                run.push_back(next);
            }
            DrawStaticBatch(device, run, channels);
            // The item that ended the run has not been drawn, so the walk goes on from it. A
            // static run of one item is drawn this way too.
            p = q;
            continue;
        }

        // An odd number of negative scales reverses the winding of triangles, and a batch is drawn
        // under one transform type, so mirrored items stay out of batches. The same test is
        // repeated for each item that wants to join.
        const bool tryDynamic = first.buffers.indexBuffer != nullptr && data.allowDynamicBatching && sm.topology != kPrimitiveLineStrip &&
            indices < kDynamicBatchingMaxBatchIndices && first.additional == nullptr &&
            !(first.node->GetTransformType() & kOddNegativeScaleTransform) && PassesPerMeshTest(first, wide);
        if (tryDynamic)
        {
            // Later items must have exactly this set. With a widened mask of 0x1D, a first mesh
            // storing 0x0D of it ends its run at a mesh that stores all of 0x1D.
            const uint32_t avail = wide & MeshChannels(first);
            const VertexChannelsLayout layout = first.shared->m_VertexData.GetChannelsLayout();
            run.assign(1, first);
            uint32_t s = p + 1;
            for (; s < data.count; s++)
            {
                const BatchItem next = ReadItem(queue, data.items[s], src, meshRun);
                if (!next.drawable || (next.node->GetTransformType() & kOddNegativeScaleTransform) || next.node->GetRendererType() != kRendererMesh ||
                    next.staticBatch != 0 || next.additional != nullptr || next.subMesh->topology != sm.topology || !PassesPerMeshTest(next, wide))
                    break;
                const uint32_t moreVertices = vertices + next.subMesh->vertexCount;
                const uint32_t moreIndices = indices + next.subMesh->indexCount + (strip ? 3 : 0);
                if (moreVertices > kDynamicBatchingMaxBatchVertices || moreIndices > kDynamicBatchingMaxBatchIndices ||
                    next.buffers.indexBuffer == nullptr || !SameVaryingFormats(next, layout, wide) || (wide & MeshChannels(next)) != avail)
                    break;
                vertices = moreVertices;
                indices = moreIndices;
                run.push_back(next);
            }
            // No item of the run has anything to draw, so all of them are passed over without a
            // device call.
            if (vertices == 0 || indices == 0)
            {
                p = s;
                continue;
            }
            // A run of one falls through to the plain draw below, which needs no transformed copy
            // of its vertices.
            if (s > p + 1)
            {
                DrawDynamicBatch(device, run, channels, avail, layout, vertices, indices);
                p = s;
                continue;
            }
        }

        SetupObjectMatrix(first.node->GetWorldMatrix(), first.node->GetTransformType());
        // The mesh draw would extract the buffers read above a second time.
        if (first.node->renderCallback == &DrawUtil::DrawMeshRawFromNodeQueue)
        {
            if (tessellation < 0)
            {
                // Asked once and kept across items. The range depends on the answer, so forgetting
                // the range here forces it to be worked out again.
                tessellation = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain) ? 1 : 0;
                rangeSubMesh = nullptr;
            }
            // Static and dynamic batches drawn in between do not touch the kept range, so it still
            // holds when the same sub-mesh comes back.
            if (first.subMesh != rangeSubMesh)
            {
                range = GetSubMeshDrawBuffersRange(*first.subMesh, tessellation != 0);
                range.baseVertex = 0;
                rangeSubMesh = first.subMesh;
            }
            DrawUtil::DrawMeshBuffersAndRangeFromNodeQueue(queue, data.items[p].nodeIndex, channels, data.items[p].subMeshIndex, first.buffers, range);
        }
        else if (first.node->renderCallback != nullptr)
        {
            first.node->renderCallback(queue, data.items[p].nodeIndex, channels, data.items[p].subMeshIndex);
            // Another kind's draw may have changed what the kept answers assumed.
            meshRun.Reset();
            // Also turns the shortcut off until the next plain mesh draw has asked again.
            tessellation = -1;
        }
        p++;
    }
}
