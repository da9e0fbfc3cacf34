/*
 * Bakes the world positions, tints and indices of a batch of sprite nodes into shared dynamic
 * buffers and draws them. The drawing thread copies what each sprite needs into job records and
 * closes a draw when a limit is reached or the batch ends. An instruction then describes each
 * record to the device, and the job callback fills the mapped memory and frees the record. Counts
 * must be final before the instruction is built, and a record must not be touched once it is
 * scheduled.
 */
#include "Runtime/Graphics/Mesh/SpriteRendererGeometryJob.h"
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    const ProfilerInformation kRenderMultipleMarker("SpriteRenderer.RenderMultiple");
    const ProfilerInformation kRenderGeometryJobMarker("SpriteRenderer.RenderGeometryJob");

    void RunSpriteGeometryJob(GeometryJobData* data)
    {
        SpriteRenderer::RenderGeometryJob(static_cast<SpriteRendererGeometryJob*>(data->userData));
    }

    SpriteRendererGeometryJob* NewSpriteGeometryJob(uint32_t baseVertex)
    {
        void* memory = KORVI_MALLOC(kMemTempJobAlloc, sizeof(SpriteRendererGeometryJob));
        // Default-initialised: only the slots that get a sprite are written.
        SpriteRendererGeometryJob* job = new (memory) SpriteRendererGeometryJob;
        job->header = GeometryJobData();
        job->header.userData = job;
        job->baseVertex = baseVertex;
        job->spriteCount = 0;
        job->vertexCount = 0;
        job->indexCount = 0;
        job->linearColorSpace = 0;
        return job;
    }

    // Copies the counts by value, so it must be called after the record's last sprite is added.
    // The header is passed by address, so the record has to stay where it is until its job has
    // run.
    GeometryJobInstruction MakeSpriteJobInstruction(UniqueSmallID fence, SpriteRendererGeometryJob& job, uint32_t stride)
    {
        GeometryJobInstruction instruction;
        instruction.fence = fence;
        instruction.data = &job.header;
        instruction.vertexStride = stride;
        instruction.vertexCount = job.vertexCount;
        instruction.indexCount = job.indexCount;
        return instruction;
    }
}

void SpriteRenderer::RenderGeometryJob(SpriteRendererGeometryJob* job)
{
    PROFILER_AUTO(kRenderGeometryJobMarker, nullptr);
    // Without mapped buffers nothing is written, but the record is still destroyed and freed
    // below, since the job owns it.
    if (job->header.vertexData != nullptr && job->header.indexData != nullptr)
    {
        uint8_t* vertexOut = static_cast<uint8_t*>(job->header.vertexData);
        uint16_t* indexOut = static_cast<uint16_t*>(job->header.indexData);
        uint32_t baseVertex = job->baseVertex;
        // colors[0], read next, has been written: a record is created only when a sprite is about
        // to take slot 0.
        const bool linear = job->linearColorSpace != 0;
        // Runs of sprites with one tint are the rule: each run converts once.
        ColorRGBAf runTint = job->colors[0];
        ColorRGBA32 runColor = GetDeviceColor(runTint, linear);
        for (uint32_t i = 0; i < job->spriteCount; i++)
        {
            if (!(job->colors[i] == runTint))
            {
                runTint = job->colors[i];
                runColor = GetDeviceColor(runTint, linear);
            }
            const SharedSpriteRenderData& geometry = *job->geometry[i];
            const uint32_t vertexCount = uint32_t(geometry.vertices.size());
            // The two output pointers are not advanced in this loop, so the next sprite's place
            // depends on TransformSprite moving them. baseVertex shifts the sprite's own indices:
            // for the second quad of a draw, 0, 1, 2 become 4, 5, 6.
            TransformSprite(vertexOut, indexOut, job->channelMasks[i], &job->matrices[i], geometry.vertices.data(), vertexCount,
                geometry.indices.data(), uint32_t(geometry.indices.size()), runColor, baseVertex);
            baseVertex += vertexCount;
        }
    }
    // Placement new needs the destructor called by hand before the memory goes back under the
    // label it was allocated with.
    job->~SpriteRendererGeometryJob();
    KORVI_FREE(kMemTempJobAlloc, job);
}

void SpriteRenderer_RenderMultiple(const RenderNodeQueue& queue, const RenderMultipleData& batch, const ChannelAssigns& channels)
{
    if (batch.count == 0)
        return;
    DefaultMeshVertexFormat& format = SpriteRenderer::GetVertexFormat(channels.GetSourceMap());
    MeshVertexFormat* vertexFormat = format.GetMeshVertexFormat();
    // Before the vertex formats are made there is nothing to draw with.
    if (vertexFormat == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    // Each sprite's vertices are moved into world space by its job.
    device.SetWorldMatrix(Matrix4x4f::identity);
    const uint32_t channelMask = format.GetChannelMask();
    const uint32_t stride = SpriteRenderer::GetVertexStride(channelMask);
    VertexDeclaration* declaration = vertexFormat->GetVertexDeclaration(channels.GetSourceMap(), nullptr);
    // Only this node's custom properties are applied, before each draw, so the nodes of one batch
    // are expected to agree on them.
    const RenderNodeQueue::Node& firstNode = queue.GetNode(batch.items[0].nodeIndex);
    const uint32_t linearColorSpace = GetActiveColorSpace() == kLinearColorSpace ? 1u : 0u;
    GeometryJobInstruction instructions[kMaxJobsPerDraw];

    uint32_t next = 0;
    while (next < batch.count)
    {
        const UniqueSmallID fence = device.GetGeometryJobFenceIDs().CreateID();
        uint32_t instructionCount = 0;
        uint32_t jobsStarted = 0;
        uint32_t vertexTotal = 0;
        uint32_t indexTotal = 0;
        SpriteRendererGeometryJob* job = nullptr;
        for (; next < batch.count; next++)
        {
            const RenderNodeQueue::Node& node = queue.GetNode(batch.items[next].nodeIndex);
            const SpriteRenderNodeData* data = static_cast<const SpriteRenderNodeData*>(node.rendererData);
            if (data == nullptr || data->geometry == nullptr)
                continue;
            const uint32_t vertexCount = uint32_t(data->geometry->vertices.size());
            const uint32_t indexCount = uint32_t(data->geometry->indices.size());
            // A sprite larger than a whole draw still starts one of its own.
            if (vertexTotal != 0 && uint64_t(vertexTotal) + vertexCount > kMaxVerticesPerDraw)
                break;
            // Created after the limit check, so breaking there never leaves an empty record. It
            // starts at the vertices already in the draw: after 64 quads, at vertex 256.
            if (job == nullptr)
            {
                job = NewSpriteGeometryJob(vertexTotal);
                job->linearColorSpace = linearColorSpace;
                jobsStarted++;
            }
            const uint32_t slot = job->spriteCount++;
            job->geometry[slot] = data->geometry;
            job->colors[slot] = data->color;
            job->channelMasks[slot] = channelMask;
            job->matrices[slot] = node.GetWorldMatrix();
            // The flip is applied in the sprite's own space, before the node's matrix: with the
            // node at x = 10, a corner at x = 1 lands at 9, not at -11.
            if (data->flipX | data->flipY)
                job->matrices[slot].Scale(Vector3f(data->flipX ? -1.0f : 1.0f, data->flipY ? -1.0f : 1.0f, 1.0f));
            job->vertexCount += vertexCount;
            job->indexCount += indexCount;
            vertexTotal += vertexCount;
            indexTotal += indexCount;
            if (job->spriteCount == kSpritesPerJob)
            {
                instructions[instructionCount++] = MakeSpriteJobInstruction(fence, *job, stride);
                job = nullptr;
            }
            // Records are counted when started, so a draw closes on the first sprite of its 128th
            // record, after at most 127 * 64 + 1 = 8129 sprites. This break skips the loop's own
            // increment; without next++ the sprite would be drawn again. The break at the vertex
            // limit leaves next alone, because that sprite has not been added yet.
            if (jobsStarted == kMaxJobsPerDraw)
            {
                next++;
                break;
            }
        }
        if (job != nullptr)
            instructions[instructionCount++] = MakeSpriteJobInstruction(fence, *job, stride);
        // No instruction means neither limit was met, so next has reached the end and the continue
        // leaves the outer loop.
        if (instructionCount == 0)
        {
            // Only nodes without geometry were left.
            device.GetGeometryJobFenceIDs().DestroyID(fence);
            continue;
        }

        PROFILER_AUTO(kRenderMultipleMarker, nullptr);
        DynamicVBOChunkHandle chunk;
        // Jobs may free their records from here on, so the draw below uses the totals kept in
        // locals.
        device.ScheduleDynamicVBOGeometryJobsInternal(&RunSpriteGeometryJob, instructions, instructionCount, kPrimitiveTriangles, &chunk);
        device.PutGeometryJobFence(fence);
        if (firstNode.sharedData.customProperties != nullptr)
            device.SetShaderPropertiesShared(*firstNode.sharedData.customProperties);
        DynamicVBO::DrawParams params;
        params.stride = stride;
        params.vertexCount = vertexTotal;
        params.indexCount = indexTotal;
        device.GetDynamicVBO().DrawChunk(chunk, channels, vertexFormat->GetAvailableChannels(), declaration, &params, 1);
    }
}
