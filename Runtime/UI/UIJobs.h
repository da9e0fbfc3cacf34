#pragma once
// The job chain that turns a canvas's instructions into batches and vertex
// data: split the instructions into renderable records (in blocks of at
// least 1024 instructions), combine the blocks, depth-sort, cut batches, and
// fill the canvas's device buffers in a geometry job the device runs. The
// main thread only schedules; the canvas waits for the result before it
// draws. Jobs run at once on the scheduling thread here, so the chain has
// finished when scheduling returns; the fences are kept all the same.
//
// Every job record lives in temporary job memory and is freed by the last
// job that reads it. Each instruction with vertex data lends the chain one
// reference per record it yields; the split gives back those of dropped
// records, the geometry job those of kept ones.
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/TextRendering/UIVertex.h"
#include "Runtime/UI/Batches.h"

namespace UI
{
    // Position, normal, colour, texture coordinates 0 and 1, tangent; one stream.
    enum { kUIVertexChannelMask = 159, kUIVertexStride = 60 };
    enum { kMinInstructionsPerSplitJob = 1024, kMaxSplitJobs = 16, kRecordsPerInstruction = kMaxUISubMeshes };

    // What the canvas hands to a build.
    struct CanvasJobData
    {
        bool rejectEmpty;                  // all but world-space canvases
        float sortingBucketNormalizedSize;
        int minBucketSize;
    };

    // The record handed from job to job (one per build).
    struct UIBuildData
    {
        int totalVertices;
        int totalIndices;
        int renderableCount;
        RenderableUIInstruction* splitRecords;   // 8 per instruction; kept ones packed at the front after combining
        RenderableUIInstruction* sortedRecords;
        TransformGeometryInstruction* geometry;
        MinMaxAABB bounds;
    };

    struct SplitJobData
    {
        BlockRange blocks[kMaxSplitJobs];
        int blockRecordCount[kMaxSplitJobs];
        int blockVertices[kMaxSplitJobs];
        int blockIndices[kMaxSplitJobs];
        MinMaxAABB blockBounds[kMaxSplitJobs];
        int blockCount;
        bool rejectEmpty;
        UIBuildData* build;
        const UIInstruction* instructions;
    };

    struct SortingJobData
    {
        UIBuildData* build;
        float sortingBucketNormalizedSize;
        int minBucketSize;
    };

    struct PrepareBatchesJobData
    {
        ColorRGBA32 canvasColor; // white with the canvas alpha
        UIBuildData* build;
        Batches* batches;
        bool linear;
        uint32_t maxVertices; // the output buffers' capacities
        uint32_t maxIndices;
    };

    struct CanvasGeometryJobData
    {
        GeometryJobData header; // filled by the device: destination pointers and mapped byte sizes; first, so the job finds the rest
        JobFence prepareFence;
        UIBuildData* build;
        bool linear;
    };

    // Splits count instructions into blocks for workerCount worker threads
    // (the job queue's count when negative) and answers the block count.
    int ConfigureSplitBlocks(BlockRange* blocks, int count, int workerCount = -1);

    // Canvas alpha as the alpha byte: round half away from zero, saturated.
    uint8_t CanvasAlphaToByte(float alpha);

    // Ensures the declaration and both device buffers of at least the given
    // sizes; false (one log line) when they cannot be had.
    bool PrepareOutput(Batches& batches, unsigned vertexCount, unsigned indexCount);

    void ScheduleUIJobsForInstructions(Batches& batches, unsigned instructionCount, const UIInstruction* instructions, float alpha,
                                       unsigned vertexCount, unsigned indexCount, CanvasJobData* canvasData);

    // The job bodies.
    void SplitInstructionsJob(void* data, unsigned block);
    void CombineInstructionsJob(void* data);
    void SortForBatchingJob(SortingJobData* data);
    void PrepareBatchesJob(PrepareBatchesJobData* data);
    void CanvasGeometryJob(GeometryJobData* data);

    // Writes one geometry instruction's vertices at dst and its indices at
    // dstIndices (counted from its sub-batch's base vertex; v is the
    // running vertex position).
    void TransformGeometry(const TransformGeometryInstruction& g, bool linear, uint8_t* dst, uint16_t* dstIndices, int v);

    // Where a mesh's source channels lie (from its first vertex), looked up
    // once for every record of that mesh: a null channel is absent or not
    // in a form the job reads. Colours are bytes or floats.
    struct GeometrySource
    {
        enum { kPosition, kNormal, kUV0, kUV1, kTangent, kColor, kChannelCount };
        const SharedMeshData* data = nullptr;
        const uint8_t* channels[kChannelCount] = {};
        uint32_t strides[kChannelCount] = {};
        bool byteColors = false;
    };
    void ResolveGeometrySource(const SharedMeshData* data, GeometrySource& out);
    // The same with the source resolved by the caller (for data).
    void TransformGeometry(const TransformGeometryInstruction& g, const GeometrySource& source, bool linear, uint8_t* dst,
                           uint16_t* dstIndices, int v);
    // The geometry job's writes: every valid record in order, packed from
    // the buffers' start. False when a record would pass either size (the
    // writes end before it); indicesWritten counts what was written.
    bool WriteGeometry(const TransformGeometryInstruction* geometry, int count, bool linear, uint8_t* vertices, uint64_t maxVertices,
                       uint16_t* indices, uint64_t maxIndices, uint64_t& indicesWritten);
}
