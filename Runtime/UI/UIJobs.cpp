/*
 * Turns a canvas's draw records into batches and one vertex and one index buffer through a chain
 * of jobs: split, combine, sort, prepare and geometry. ScheduleUIJobsForInstructions readies the
 * buffers, takes a vertex-data reference for each record that may come out, and schedules the
 * chain. The stages pass their arrays along in one UIBuildData, and a stage frees the array it has
 * consumed. batches.fence covers the work up to the prepared batches; the geometry job waits on it
 * before filling the mapped buffers. The split job gives back the references of rejected records,
 * the geometry job those of the records that reach it, and the latter also frees the build data.
 */
#include "Runtime/UI/UIJobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/UI/DepthSort.h"

namespace UI
{
    static_assert(sizeof(UIVertex) == kUIVertexStride, "the canvas writes UI vertices");
    static_assert(sizeof(BlockRange) == 12, "split blocks are three words on every target");
    static_assert(std::is_trivially_copyable<RenderableUIInstruction>::value, "records are copied between job arrays");
    static_assert(std::is_trivially_copyable<TransformGeometryInstruction>::value, "geometry records live in raw job memory");

    namespace
    {
        const ProfilerInformation kSplitMarker("Canvas.SplitInstructionsJob");
        const ProfilerInformation kCombineMarker("Canvas.CombineInstructionsJob");
        const ProfilerInformation kSortJobMarker("Canvas.SortJob");
        const ProfilerInformation kPrepareJobMarker("Canvas.PrepareBatchesJob");
        const ProfilerInformation kGeometryJobMarker("Canvas.GeometryJob");

        template<class T>
        T* AllocateJobArray(size_t count, size_t align = 16)
        {
            // A count of 0 still allocates one element. No constructor runs, so callers that need
            // one use placement new on the result.
            return static_cast<T*>(KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, std::max<size_t>(count, 1) * sizeof(T), align));
        }

        // Accepts null and runs no destructor; CombineInstructionsJob destroys its SplitJobData
        // itself before coming here.
        void FreeJobMemory(void* p)
        {
            if (p != nullptr)
                KORVI_FREE(kMemTempJobAlloc, p);
        }

        void ReleaseRecordData(SharedMeshData* data)
        {
            if (data != nullptr)
                data->Release(kMemVertexData);
        }

        int SaturatingAdd(int a, int b)
        {
            // Summed in 64 bits and capped: 2000000000 + 2000000000 gives 2147483647 where an int
            // sum would overflow. Only the upper end is capped, as the callers add counts of zero
            // or more.
            const int64_t sum = int64_t(a) + int64_t(b);
            return sum > INT32_MAX ? INT32_MAX : int(sum);
        }

        // Where one float channel of a source vertex lies, or null when the
        // channel is absent or not stored as floats of at least dims lanes.
        const uint8_t* FloatChannel(const VertexData& data, int channel, int dims, uint32_t firstVertex, uint32_t& stride)
        {
            const ChannelInfo& info = data.GetChannel(channel);
            // A channel with more lanes than asked for is accepted and its leading lanes are read;
            // one with fewer counts as absent. The stride is written only on success.
            if (data.GetDataPtr() == nullptr || !info.IsValid() || info.format != kChannelFormatFloat || info.dimension < dims)
                return nullptr;
            const StreamInfo& stream = data.GetStream(info.stream);
            stride = stream.stride;
            // With a stream offset of 0, a channel offset of 12 and a stride of 32, vertex 2 is
            // found at byte 76.
            return data.GetDataPtr() + stream.offset + info.offset + size_t(firstVertex) * stream.stride;
        }
    }

    // A negative workerCount stands for the job queue's own thread count. The cap at kMaxSplitJobs
    // bounds how many blocks are asked for, whatever the number of workers.
    int ConfigureSplitBlocks(BlockRange* blocks, int count, int workerCount)
    {
        const int workers = workerCount < 0 ? GetJobQueueThreadCount() : workerCount;
        const int jobs = CalculateJobCountWithMinIndicesPerJob(count, kMinInstructionsPerSplitJob, workers);
        return ConfigureBlockRanges(blocks, count, std::min(jobs, int(kMaxSplitJobs)));
    }

    uint8_t CanvasAlphaToByte(float alpha)
    {
        // Adding a half before the fraction is cut rounds to the nearest byte: alpha 0.5 gives
        // 128.0 and so 128, alpha 1 gives 255.5 and so 255. For a negative v, taking off just
        // under one makes the cut act as a floor; the saturating conversion then holds the result
        // within 0 to 255.
        const float v = 0.5F + alpha * 255.0F;
        return SaturatingFloatToInt<uint8_t>(v >= 0 ? v : v - 0.99999994F);
    }

    // Readies the declaration and both buffers, and returns false when there is no device, a size
    // passes 32 bits or a buffer is missing. The caller then schedules nothing. The buffers'
    // contents are left for the geometry job to fill.
    bool PrepareOutput(Batches& batches, unsigned vertexCount, unsigned indexCount)
    {
        if (!IsGfxDevice())
            return false;
        // Widened before multiplying, so a product past 32 bits is caught and does not wrap.
        // 2147483648 indices need 4294967296 bytes, one more than UINT32_MAX, and are refused.
        const uint64_t vertexBytes = uint64_t(vertexCount) * kUIVertexStride;
        const uint64_t indexBytes = uint64_t(indexCount) * 2;
        if (vertexBytes > UINT32_MAX || indexBytes > UINT32_MAX)
        {
            ErrorStringMsg("Canvas geometry of %u vertices and %u indices is too large for one buffer", vertexCount, indexCount);
            return false;
        }
        GfxDevice& device = GetGfxDevice();
        // Made once per Batches; if no format is found the pointer stays null and the next call
        // tries again.
        if (batches.vertexDeclaration == nullptr)
        {
            batches.vertexStride = kUIVertexStride;
            if (MeshVertexFormat* format = GetMeshVertexFormatManager().GetDefault(kUIVertexChannelMask))
                batches.vertexDeclaration = format->GetVertexDeclaration(kUIVertexChannelMask, nullptr);
        }
        // The pointer Unshare returns replaces the old one, so the GfxBuffer must be fetched after
        // this step, as is done below.
        batches.vertexBuffer = batches.vertexBuffer == nullptr ? SharedGfxBuffer::Create(device.CreateVertexBuffer())
                                                               : SharedGfxBuffer::Unshare(batches.vertexBuffer);
        batches.indexBuffer = batches.indexBuffer == nullptr ? SharedGfxBuffer::Create(device.CreateIndexBuffer())
                                                             : SharedGfxBuffer::Unshare(batches.indexBuffer);
        GfxBuffer* vb = batches.vertexBuffer != nullptr ? batches.vertexBuffer->GetBuffer() : nullptr;
        GfxBuffer* ib = batches.indexBuffer != nullptr ? batches.indexBuffer->GetBuffer() : nullptr;
        // Buffers only grow here: a canvas that shrinks keeps its larger buffer, and one whose
        // size goes up and down does not reallocate each time.
        if (vb != nullptr && vb->GetBufferSize() < vertexBytes)
            device.UpdateBuffer(vb, kGfxBufferModeDynamic, kGfxBufferLabelInternal, unsigned(vertexBytes), nullptr, 0);
        if (ib != nullptr && ib->GetBufferSize() < indexBytes)
            device.UpdateBuffer(ib, kGfxBufferModeDynamic, kGfxBufferLabelInternal, unsigned(indexBytes), nullptr, 0);
        return vb != nullptr && ib != nullptr;
    }

    // Expands one block of instructions into renderable records, one per sub-mesh. Each block
    // writes from its start index times kRecordsPerInstruction, so blocks running at the same time
    // keep to their own part of splitRecords. Its totals go to the block's own slots and are
    // merged by CombineInstructionsJob.
    void SplitInstructionsJob(void* userData, unsigned block)
    {
        PROFILER_AUTO(kSplitMarker, nullptr);
        SplitJobData& data = *static_cast<SplitJobData*>(userData);
        const BlockRange& range = data.blocks[block];
        RenderableUIInstruction* out = data.build->splitRecords + size_t(range.startIndex) * kRecordsPerInstruction;
        int kept = 0;
        int vertices = 0;
        int indices = 0;
        MinMaxAABB bounds;
        for (int i = range.startIndex; i < range.startIndex + range.rangeSize; i++)
        {
            const UIInstruction& instruction = data.instructions[i];
            // At least one record, so that a nested-canvas placeholder without materials still
            // comes through. ScheduleUIJobsForInstructions uses the same formula when it takes
            // references; the two must stay equal or references would leak or be given back twice.
            const int records = std::max(1, std::min(instruction.materialCount, int(kMaxUISubMeshes)));
            for (int k = 0; k < records; k++)
            {
                // kept advances only on success, so a rejected record's slot is overwritten by the
                // next one.
                RenderableUIInstruction& record = out[kept];
                if (!BuildRenderableInstruction(record, instruction, k, data.rejectEmpty))
                {
                    // The reference taken for this record ends here, since no later job will see
                    // it.
                    ReleaseRecordData(instruction.vertexData);
                    continue;
                }
                // Numbered within the block for now; CombineInstructionsJob renumbers across
                // blocks.
                record.index = kept++;
                // The unsigned count is clamped before the cast, so a huge value cannot turn into
                // a negative int.
                vertices = SaturatingAdd(vertices, int(std::min<uint32_t>(record.subMesh.vertexCount, INT32_MAX)));
                indices = SaturatingAdd(indices, int(std::min<uint32_t>(record.subMesh.indexCount, INT32_MAX)));
                // These bounds feed the choice of the sort's cell size, which placeholders for
                // nested canvases should not stretch.
                if (!record.nestedCanvas)
                    bounds.Encapsulate(record.canvasBounds);
            }
        }
        data.blockRecordCount[block] = kept;
        data.blockVertices[block] = vertices;
        data.blockIndices[block] = indices;
        data.blockBounds[block] = bounds;
    }

    // Runs once all split blocks are done. It closes the gaps between the blocks' outputs, so that
    // renderableCount records lie at the front of splitRecords in hierarchy order, and adds up the
    // blocks' totals.
    void CombineInstructionsJob(void* userData)
    {
        PROFILER_AUTO(kCombineMarker, nullptr);
        SplitJobData* data = static_cast<SplitJobData*>(userData);
        UIBuildData& build = *data->build;
        int count = 0;
        for (int b = 0; b < data->blockCount; b++)
        {
            const RenderableUIInstruction* from = build.splitRecords + size_t(data->blocks[b].startIndex) * kRecordsPerInstruction;
            // Blocks only move towards the front, so a forward copy is safe.
            for (int k = 0; k < data->blockRecordCount[b]; k++)
            {
                // The first block is already in place, so its records are not copied onto
                // themselves.
                if (build.splitRecords + count != from + k)
                    build.splitRecords[count] = from[k];
                // The index must equal the position in the packed array. If the first block kept
                // 60 records, the first record of the second moves to slot 60 and gets index 60.
                build.splitRecords[count].index = count;
                count++;
            }
            build.totalVertices = SaturatingAdd(build.totalVertices, data->blockVertices[b]);
            build.totalIndices = SaturatingAdd(build.totalIndices, data->blockIndices[b]);
            // A block without vertices is left out, as its box may still be in its initial empty
            // state.
            if (data->blockVertices[b] > 0)
                build.bounds.Encapsulate(data->blockBounds[b]);
        }
        build.renderableCount = count;
        // Constructed with placement new in raw job memory, so it is destroyed by hand before the
        // memory is freed. Nothing may use the split data after this job.
        data->~SplitJobData();
        FreeJobMemory(data);
    }

    // Replaces splitRecords with a depth-sorted copy. SortForBatching writes to a separate array,
    // so both exist until the unsorted one is freed below.
    void SortForBatchingJob(SortingJobData* data)
    {
        PROFILER_AUTO(kSortJobMarker, nullptr);
        UIBuildData& build = *data->build;
        build.sortedRecords = AllocateJobArray<RenderableUIInstruction>(size_t(build.renderableCount), 16);
        // The size follows the extent of the records: bounds of 1280 by 720 with a bucket size of
        // 0.1 give cells of 128, unless minBucketSize is larger.
        const int cellSize = CalculateDepthSortCellSize(build.renderableCount, build.bounds, data->sortingBucketNormalizedSize,
                                                        data->minBucketSize);
        SortForBatching(build.splitRecords, build.renderableCount, build.sortedRecords, cellSize);
        FreeJobMemory(build.splitRecords);
        build.splitRecords = nullptr;
        FreeJobMemory(data);
    }

    // Builds the batch list from the sorted records, along with one geometry record per
    // renderable. It writes into the Batches object itself, so that object must stay alive, and
    // its batches unread, until batches.fence completes.
    void PrepareBatchesJob(PrepareBatchesJobData* data)
    {
        PROFILER_AUTO(kPrepareJobMarker, nullptr);
        UIBuildData& build = *data->build;
        build.geometry = AllocateJobArray<TransformGeometryInstruction>(size_t(build.renderableCount));
        PrepareBatches(*data->batches, build.sortedRecords, build.geometry, build.renderableCount, data->canvasColor.ToColorRGBAf(),
                       data->linear, data->maxVertices, data->maxIndices);
        // The geometry records now carry what the last job needs, vertex-data pointers included,
        // so the sorted copy can go.
        FreeJobMemory(build.sortedRecords);
        build.sortedRecords = nullptr;
        FreeJobMemory(data);
    }

    // Looks up where each vertex channel of one mesh starts, measured from vertex 0, so that the
    // result serves every record of that mesh. Absent or unsuitable channels stay null and get
    // defaults in TransformGeometry.
    void ResolveGeometrySource(const SharedMeshData* data, GeometrySource& out)
    {
        // Reset first, so that nothing of the previous mesh shows through, and data is set even
        // for null because WriteGeometry compares it to decide whether to look up again.
        out = GeometrySource();
        out.data = data;
        if (data == nullptr)
            return;
        const VertexData& source = data->m_VertexData;
        // This list and dims are indexed by the GeometrySource channel numbers, so a change to
        // that order must be made here too.
        const ShaderChannel channels[GeometrySource::kChannelCount] = {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTexCoord0,
                                                                      kShaderChannelTexCoord1, kShaderChannelTangent, kShaderChannelColor};
        const int dims[GeometrySource::kChannelCount] = {3, 3, 2, 2, 4, 4};
        for (int c = 0; c < GeometrySource::kChannelCount; c++)
            out.channels[c] = FloatChannel(source, channels[c], dims[c], 0, out.strides[c]);
        // Colours not stored as floats are tried as four bytes; byteColors tells TransformGeometry
        // which way to read them.
        if (out.channels[GeometrySource::kColor] == nullptr)
        {
            const ChannelInfo& info = source.GetChannel(kShaderChannelColor);
            if (source.GetDataPtr() != nullptr && info.IsValid() && info.format == kChannelFormatColor && info.dimension == 4)
            {
                const StreamInfo& stream = source.GetStream(info.stream);
                out.strides[GeometrySource::kColor] = stream.stride;
                out.channels[GeometrySource::kColor] = source.GetDataPtr() + stream.offset + info.offset;
                out.byteColors = true;
            }
        }
    }

    // Form for a single record, which looks the channels up on each call. WriteGeometry uses the
    // other form to keep the lookup across records.
    void TransformGeometry(const TransformGeometryInstruction& g, bool linear, uint8_t* dst, uint16_t* dstIndices, int v)
    {
        GeometrySource source;
        ResolveGeometrySource(g.vertexData, source);
        TransformGeometry(g, source, linear, dst, dstIndices, v);
    }

    // Writes one record's vertices and indices. dst and dstIndices already point at the record's
    // place in the output, with room for its counts, and v is the number of vertices written
    // before it, needed to rebase the indices.
    void TransformGeometry(const TransformGeometryInstruction& g, const GeometrySource& source, bool linear, uint8_t* dst, uint16_t* dstIndices,
                           int v)
    {
        // Read as unsigned before widening, so a first vertex above INT32_MAX does not become a
        // huge sign-extended offset.
        const size_t first = size_t(uint32_t(g.firstVertex));
        // Moves a channel to the record's first vertex while keeping an absent one null, which the
        // passes below test for.
        auto at = [&](int c) { return source.channels[c] != nullptr ? source.channels[c] + first * source.strides[c] : nullptr; };
        const uint8_t* positions = at(GeometrySource::kPosition);
        const uint8_t* normals = at(GeometrySource::kNormal);
        const uint8_t* uv0 = at(GeometrySource::kUV0);
        const uint8_t* uv1 = at(GeometrySource::kUV1);
        const uint8_t* tangents = at(GeometrySource::kTangent);
        const uint8_t* byteColors = source.byteColors ? at(GeometrySource::kColor) : nullptr;
        const uint8_t* floatColors = source.byteColors ? nullptr : at(GeometrySource::kColor);
        const uint32_t positionStride = source.strides[GeometrySource::kPosition], normalStride = source.strides[GeometrySource::kNormal],
                       uv0Stride = source.strides[GeometrySource::kUV0], uv1Stride = source.strides[GeometrySource::kUV1],
                       tangentStride = source.strides[GeometrySource::kTangent], colorStride = source.strides[GeometrySource::kColor];

        // Normals and tangents keep their length under a uniformly scaled transform.
        // Local copies: the vertex stores could otherwise alias them, forcing reloads per vertex.
        const Matrix4x4f m = g.transform;
        Matrix4x4f n;
        if (normals != nullptr || tangents != nullptr)
        {
            n = m;
            // The length of the first column is taken as the scale. With a uniform scale of 2 that
            // column is (2, 0, 0), the division leaves plain axes, and a normal of length 1 stays
            // at length 1.
            const float scale = std::sqrt(n.Get(0, 0) * n.Get(0, 0) + n.Get(1, 0) * n.Get(1, 0) + n.Get(2, 0) * n.Get(2, 0));
            // An element scaled to nearly nothing keeps its matrix undivided, which avoids a
            // division by zero.
            if (scale > 0.000001F)
                for (int row = 0; row < 3; row++)
                    for (int column = 0; column < 3; column++)
                        n.Get(row, column) /= scale;
        }

        const ColorRGBAf tint = g.color;
        // Most images are untinted bytes in gamma space: their colours pass through unchanged.
        const bool copyColors = byteColors != nullptr && !linear && tint == ColorRGBAf(1, 1, 1, 1);
        // One tight pass per present channel: the presence tests stay out of the vertex loops.
        UIVertex* out = reinterpret_cast<UIVertex*>(dst);
        const int count = g.vertexCount;
        // The channels UI meshes rarely have start at their defaults in the
        // position pass (one pass over the output for the usual image or
        // glyph); a present channel overwrites its default below.
        for (int k = 0; k < count; k++)
        {
            Vector3f p(0, 0, 0);
            // Without positions every vertex lands on the transform's origin. The copies go
            // through memcpy because a channel's address need not be aligned for the type read.
            if (positions != nullptr)
                std::memcpy(&p, positions + size_t(k) * positionStride, sizeof(p));
            out[k].position = m.MultiplyPoint3(p);
            out[k].normal = Vector3f(0, 0, -1);
            out[k].uv1 = Vector2f(0, 0);
            out[k].tangent = Vector4f(1, 0, 0, -1);
        }
        if (normals != nullptr)
            for (int k = 0; k < count; k++)
            {
                Vector3f normal;
                std::memcpy(&normal, normals + size_t(k) * normalStride, sizeof(normal));
                out[k].normal = n.MultiplyVector3(normal);
            }
        // The bytes are already in the output's layout, and copying them avoids a trip through
        // floats for each vertex.
        if (copyColors)
            for (int k = 0; k < count; k++)
                std::memcpy(&out[k].color, byteColors + size_t(k) * colorStride, sizeof(ColorRGBA32));
        else if (byteColors != nullptr || floatColors != nullptr)
            for (int k = 0; k < count; k++)
            {
                ColorRGBAf c;
                if (byteColors != nullptr)
                {
                    const uint8_t* b = byteColors + size_t(k) * colorStride;
                    c = ColorRGBA32(b[0], b[1], b[2], b[3]).ToColorRGBAf();
                }
                else
                    std::memcpy(&c, floatColors + size_t(k) * colorStride, sizeof(c));
                if (linear)
                    c = GammaToLinearSpace(c);
                // The tint multiplies each channel. In gamma space a red byte of 255 under a tint
                // red of 0.4 becomes 0.4, which is stored as 102.
                out[k].color = ColorRGBA32(ColorRGBAf(c.r * tint.r, c.g * tint.g, c.b * tint.b, c.a * tint.a));
            }
        else
        {
            const ColorRGBA32 constantColor(linear ? GammaToLinearSpace(tint) : tint);
            for (int k = 0; k < count; k++)
                out[k].color = constantColor; // white times the tint
        }
        if (uv0 != nullptr)
            for (int k = 0; k < count; k++)
                std::memcpy(&out[k].uv0, uv0 + size_t(k) * uv0Stride, sizeof(Vector2f));
        else
            for (int k = 0; k < count; k++)
                out[k].uv0 = Vector2f(0, 0);
        if (uv1 != nullptr)
            for (int k = 0; k < count; k++)
                std::memcpy(&out[k].uv1, uv1 + size_t(k) * uv1Stride, sizeof(Vector2f));
        if (tangents != nullptr)
            for (int k = 0; k < count; k++)
            {
                Vector4f tangent;
                std::memcpy(&tangent, tangents + size_t(k) * tangentStride, sizeof(tangent));
                const Vector3f t = n.MultiplyVector3(Vector3f(tangent.x, tangent.y, tangent.z));
                // Only the direction is transformed; w carries the handedness sign and passes
                // through as it is.
                out[k].tangent = Vector4f(t.x, t.y, t.z, tangent.w);
            }

        // firstByte is a byte offset, so it is added before the cast to 16-bit indices.
        const uint16_t* indices = reinterpret_cast<const uint16_t*>(g.vertexData->m_IndexBuffer.data() + g.firstByte);
        // Moves indices from the source mesh to the shared output. With firstVertex 104,
        // baseVertex 0 and 40 vertices already written, the offset is -64, so source indices 104,
        // 105, 106 become 40, 41, 42.
        const int offset = v - g.firstVertex - g.baseVertex;
        for (int k = 0; k < g.indexCount; k++)
            dstIndices[k] = uint16_t(offset + indices[k]);
    }

    // Packs the valid records one after another in sorted order. Returns false when a record would
    // pass either limit, with indicesWritten telling how far the indices got, so the caller can
    // deal with the rest of the buffer.
    bool WriteGeometry(const TransformGeometryInstruction* geometry, int count, bool linear, uint8_t* vertices, uint64_t maxVertices,
                       uint16_t* indices, uint64_t maxIndices, uint64_t& indicesWritten)
    {
        uint64_t v = 0;
        // An alias of the output parameter, so the count is right on the early return too.
        uint64_t& i = indicesWritten;
        i = 0;
        // Records of one mesh (the glyphs of a text, the parts of an image)
        // follow one another: its channels are looked up once per run.
        GeometrySource source;
        for (int k = 0; k < count; k++)
        {
            const TransformGeometryInstruction& g = geometry[k];
            // An invalid record takes no space. Two valid records of 4 vertices and 6 indices with
            // an invalid one between them fill vertices 0 to 7 and indices 0 to 11.
            if (!g.valid)
                continue;
            // The mapped sizes come from the renderers' counts; a record that
            // would pass them ends the writes, whatever the counts said.
            if (v + uint64_t(g.vertexCount) > maxVertices || i + uint64_t(g.indexCount) > maxIndices)
                return false;
            if (g.vertexData != source.data)
                ResolveGeometrySource(g.vertexData, source);
            TransformGeometry(g, source, linear, vertices + v * kUIVertexStride, indices + i, int(v));
            v += uint64_t(g.vertexCount);
            i += uint64_t(g.indexCount);
        }
        return true;
    }

    // Last stage of the chain: fills the mapped buffers, gives back the vertex-data references and
    // frees what the chain still holds. The clean-up runs whether or not anything was written, so
    // a failed mapping does not leak the references.
    void CanvasGeometryJob(GeometryJobData* header)
    {
        PROFILER_AUTO(kGeometryJobMarker, nullptr);
        // The scheduler was handed the address of the header member, so the header must stay the
        // first member for this cast to reach the whole struct.
        CanvasGeometryJobData* data = reinterpret_cast<CanvasGeometryJobData*>(header);
        // The geometry records and renderableCount are filled by the earlier jobs, so build may be
        // read only after this wait.
        SyncFence(data->prepareFence);
        UIBuildData& build = *data->build;
        uint8_t* vertices = static_cast<uint8_t*>(header->vertexData);
        uint16_t* indices = static_cast<uint16_t*>(header->indexData);
        // The header's two counts are treated as byte sizes here and turned into numbers of
        // vertices and 16-bit indices.
        const uint64_t maxVertices = header->vertexCount / kUIVertexStride;
        const uint64_t maxIndices = header->indexCount / 2;
        uint64_t i = 0;
        bool overflowed = false;
        if (vertices != nullptr && indices != nullptr && build.geometry != nullptr)
            overflowed = !WriteGeometry(build.geometry, build.renderableCount, data->linear, vertices, maxVertices, indices, maxIndices, i);
        // Zeroed indices make triangles whose three corners are the same vertex, and these cover
        // no pixels.
        if (overflowed)
        {
            // Indices never written would draw whatever the buffer held.
            std::memset(indices + i, 0, size_t(maxIndices - i) * 2);
            ErrorStringMsg("Canvas geometry job stopped at its mapped buffers (%llu vertices, %llu indices)",
                           (unsigned long long)maxVertices, (unsigned long long)maxIndices);
        }
        // Covers all records, including invalid ones and those after an early stop, since each
        // holds its own reference.
        if (build.geometry != nullptr)
            for (int k = 0; k < build.renderableCount; k++)
                ReleaseRecordData(build.geometry[k].vertexData);
        // The geometry pointer lives in the build data, and the build pointer in data, so they are
        // freed from the inside out.
        FreeJobMemory(build.geometry);
        FreeJobMemory(data->build);
        FreeJobMemory(data);
    }

    // Schedules a rebuild of one canvas and returns without waiting for it. The instructions are
    // not copied: the list must stay unchanged while the split job reads it, which completing
    // batches.fence ensures. vertexCount and indexCount size the buffers and are also the limits
    // passed to the later jobs.
    void ScheduleUIJobsForInstructions(Batches& batches, unsigned instructionCount, const UIInstruction* instructions, float alpha,
                                       unsigned vertexCount, unsigned indexCount, CanvasJobData* canvasData)
    {
        batches.PutGeometryJobFence();
        // Old results are dropped ahead of the early returns, so a canvas with nothing to draw
        // ends up with an empty batch list.
        batches.batches.resize_uninitialized(0);
        batches.usedSubBatches = 0;
        batches.bounds.Init();
        if (!PrepareOutput(batches, vertexCount, indexCount))
            return;
        // The last test keeps instructionCount times kRecordsPerInstruction within an int, as the
        // record counts in the jobs are ints. No memory or reference has been taken yet, so there
        // is nothing to undo.
        if (instructionCount == 0 || vertexCount == 0 || indexCount == 0 || instructionCount > uint32_t(INT32_MAX) / kRecordsPerInstruction)
            return;

        // The canvas contributes only its alpha; white leaves the colours of the elements alone.
        const ColorRGBA32 canvasColor(255, 255, 255, CanvasAlphaToByte(alpha));
        UIBuildData* build = AllocateJobArray<UIBuildData>(1);
        new (build) UIBuildData();
        build->totalVertices = build->totalIndices = build->renderableCount = 0;
        build->splitRecords = AllocateJobArray<RenderableUIInstruction>(size_t(instructionCount) * kRecordsPerInstruction);
        build->sortedRecords = nullptr;
        build->geometry = nullptr;
        build->bounds.Init();

        // References are taken before any job starts, so a renderer may replace its mesh
        // meanwhile. There is one per possible record, because records are released singly: an
        // instruction with 3 materials takes 3, and if one record is rejected the split job gives
        // back 1 and the geometry job 2.
        for (unsigned i = 0; i < instructionCount; i++)
        {
            const UIInstruction& instruction = instructions[i];
            if (instruction.vertexData == nullptr)
                continue;
            const int records = std::max(1, std::min(instruction.materialCount, int(kMaxUISubMeshes)));
            for (int k = 0; k < records; k++)
                instruction.vertexData->AddRef();
        }

        SplitJobData* split = AllocateJobArray<SplitJobData>(1);
        new (split) SplitJobData();
        split->blockCount = ConfigureSplitBlocks(split->blocks, int(instructionCount));
        split->rejectEmpty = canvasData != nullptr && canvasData->rejectEmpty;
        split->build = build;
        split->instructions = instructions;
        JobFence splitFence;
        // CombineInstructionsJob runs after the last block and frees split, so split must not be
        // touched once this call is made.
        ScheduleJobForEachInternal(splitFence, &SplitInstructionsJob, split, split->blockCount, &CombineInstructionsJob);

        SortingJobData* sorting = AllocateJobArray<SortingJobData>(1);
        sorting->build = build;
        // Without canvas data the sort uses a tenth of the extent and a minimum cell of 1.
        sorting->sortingBucketNormalizedSize = canvasData != nullptr ? canvasData->sortingBucketNormalizedSize : 0.1F;
        sorting->minBucketSize = canvasData != nullptr ? canvasData->minBucketSize : 1;
        JobFence sortFence;
        ScheduleJobDependsInternal(sortFence, [](void* p) { SortForBatchingJob(static_cast<SortingJobData*>(p)); }, sorting, splitFence);

        // Read once here and handed to both jobs, so that batches and vertices agree on the colour
        // space.
        const bool linear = GetActiveColorSpace() == kLinearColorSpace;
        PrepareBatchesJobData* prepare = AllocateJobArray<PrepareBatchesJobData>(1);
        prepare->canvasColor = canvasColor;
        prepare->build = build;
        prepare->batches = &batches;
        prepare->linear = linear;
        prepare->maxVertices = vertexCount;
        prepare->maxIndices = indexCount;
        // This fence completing means the batch list is ready, not that the vertices have been
        // written; the geometry job has its own id below.
        ScheduleJobDependsInternal(batches.fence, [](void* p) { PrepareBatchesJob(static_cast<PrepareBatchesJobData*>(p)); }, prepare, sortFence);

        CanvasGeometryJobData* geometry = AllocateJobArray<CanvasGeometryJobData>(1);
        new (geometry) CanvasGeometryJobData();
        // Copied only after the prepare job is scheduled; an earlier copy would not make the
        // geometry job wait for this round.
        geometry->prepareFence = batches.fence;
        geometry->build = build;
        geometry->linear = linear;
        GfxDevice& device = GetGfxDevice();
        // The id is kept in batches so that the geometry job can be waited for separately from
        // batches.fence.
        batches.geometryJobId = device.GetGeometryJobFenceIDs().CreateID();
        GeometryJobInstruction instruction;
        instruction.fence = batches.geometryJobId;
        instruction.data = &geometry->header;
        instruction.vertexStride = kUIVertexStride;
        instruction.vertexCount = vertexCount;
        instruction.indexCount = indexCount;
        instruction.vertexBuffer = batches.vertexBuffer->GetBuffer();
        instruction.vertexWriteOffset = 0;
        // These products fit in 32 bits because PrepareOutput has refused larger sizes.
        instruction.vertexWriteSize = vertexCount * kUIVertexStride;
        instruction.indexBuffer = batches.indexBuffer->GetBuffer();
        instruction.indexWriteOffset = 0;
        instruction.indexWriteSize = indexCount * 2;
        // From here on the geometry job owns its data and the build data, and frees both.
        device.ScheduleGeometryJobsInternal(&CanvasGeometryJob, &instruction, 1);

        // Dropped without waiting: the prepare job depends on the sort and the sort on the split,
        // so batches.fence covers both.
        ClearFenceWithoutSync(splitFence);
        ClearFenceWithoutSync(sortFence);
    }
}
