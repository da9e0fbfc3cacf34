#pragma once
// Geometry jobs: renderers that make their geometry every frame describe the
// work as instructions; the device maps the target buffers (or takes one
// dynamic-VBO chunk for a whole call), runs one job per instruction and,
// before the geometry is drawn, puts the fence: waits and unmaps. Jobs run
// inline here, so they have finished when the schedule call returns; the
// bookkeeping is kept exactly since a threaded client forwards the same calls.
// The device's thread only.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Utilities/dynamic_array.h"

class GfxDevice;

// Where a job writes: pointers and, in the dynamic-VBO form, counts (bytes in the mapped form).
struct GeometryJobData
{
    void* vertexData = nullptr;
    void* indexData = nullptr;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    // The caller's own data for the job.
    void* userData = nullptr;
};

struct GeometryJobInstruction
{
    UniqueSmallID fence = 0;
    GeometryJobData* data = nullptr;
    uint32_t vertexStride = 0;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    GfxBuffer* vertexBuffer = nullptr;
    uint32_t vertexWriteOffset = 0;
    uint32_t vertexWriteSize = 0;
    GfxBuffer* indexBuffer = nullptr;
    uint32_t indexWriteOffset = 0;
    uint32_t indexWriteSize = 0;
};

struct GeometryJobTask
{
    GfxBuffer* mappedVertexBuffer = nullptr;
    GfxBuffer* mappedIndexBuffer = nullptr;
    uint32_t vertexBytes = 0;
    uint32_t indexBytes = 0;
    bool fencePending = false;
    uint32_t dynamicVertexCount = 0;
    uint32_t dynamicIndexCount = 0;
};

typedef void (*GeometryJobFunc)(GeometryJobData*);

struct GeometryJobTasks
{
    enum { kReserveTasks = 128 };

    GeometryJobTasks();

    void ScheduleGeometryJobs(GfxDevice& device, GeometryJobFunc job, const GeometryJobInstruction* instructions, unsigned int count);
    // One chunk serves every instruction. Strides and byte counts are 64-bit;
    // a combined stride or chunk beyond the dynamic VBO's chunk limit is
    // refused with one error, no chunk, and null pointers for every job.
    void ScheduleDynamicVBOGeometryJobs(GfxDevice& device, GeometryJobFunc job, GeometryJobInstruction* instructions,
        unsigned int count, GfxPrimitiveType topology, DynamicVBOChunkHandle* outChunk);
    void PutGeometryJobFence(GfxDevice& device, uint32_t index);
    void EndGeometryJobFrame(GfxDevice& device);
    // Larger vertex counts first.
    static bool CompareJobs(const GeometryJobInstruction& a, const GeometryJobInstruction& b);

    GeometryJobTask& GetTask(uint32_t index);
    size_t GetTaskCount() const { return m_Tasks.size(); }
    const DynamicVBOChunkHandle& GetChunk() const { return m_Chunk; }

private:
    dynamic_array<GeometryJobTask> m_Tasks;
    DynamicVBOChunkHandle m_Chunk;
};

// Least common multiple in 64 bits (0 when either is 0).
uint64_t GeometryJobStrideLCM(uint64_t a, uint64_t b);
