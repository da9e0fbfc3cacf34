/*
 * Runs geometry jobs inline and records, per fence index, what must be undone when that fence is
 * put. The mapped form opens buffer writes for each instruction, while the dynamic form sizes one
 * shared chunk, hands each job its slice and then runs the jobs. Both leave their records in the
 * task table. Putting a fence, or ending the frame, closes the writes or releases the chunk and
 * clears the record, so a second put does nothing.
 */
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Utilities/LogAssert.h"

GeometryJobTasks::GeometryJobTasks()
    : m_Tasks(kMemGfxDevice)
{
}

// Grows the table on demand, so growth may move the tasks: don't hold a returned reference across
// another call.
GeometryJobTask& GeometryJobTasks::GetTask(uint32_t index)
{
    if (index >= m_Tasks.size())
    {
        const size_t old = m_Tasks.size();
        m_Tasks.resize_initialized(index + 1, GeometryJobTask());
        (void)old;
    }
    return m_Tasks[index];
}

uint64_t GeometryJobStrideLCM(uint64_t a, uint64_t b)
{
    // Zero would otherwise reach the division below as the divisor.
    if (a == 0 || b == 0)
        return 0;
    // Euclid's remainders leave the greatest common divisor in x: 12 and 16 give 4. Dividing
    // before multiplying keeps the intermediate small: 12 / 4 * 16 = 48.
    uint64_t x = a, y = b;
    while (y != 0)
    {
        const uint64_t t = x % y;
        x = y;
        y = t;
    }
    const uint64_t quotient = a / x;
    // Past 64 bits the stride is far beyond any chunk: saturate.
    if (quotient > UINT64_MAX / b)
        return UINT64_MAX;
    return quotient * b;
}

void GeometryJobTasks::ScheduleGeometryJobs(GfxDevice& device, GeometryJobFunc job, const GeometryJobInstruction* instructions, unsigned int count)
{
    m_Tasks.reserve(m_Tasks.size() + kReserveTasks);
    for (unsigned int i = 0; i < count; i++)
    {
        const GeometryJobInstruction& in = instructions[i];
        GeometryJobTask& task = GetTask(in.fence & UniqueIDGenerator::kIndexMask);
        GeometryJobData* data = in.data;
        if (in.vertexBuffer != nullptr)
        {
            void* p = device.BeginBufferWrite(in.vertexBuffer, in.vertexWriteOffset, in.vertexWriteSize);
            // A refused mapping is not recorded, so the fence won't end a write that never began.
            // The job still runs and must cope with a null pointer.
            if (p != nullptr)
            {
                task.mappedVertexBuffer = in.vertexBuffer;
                task.vertexBytes = in.vertexWriteSize;
            }
            data->vertexData = p;
            data->vertexCount = in.vertexWriteSize;
        }
        if (in.indexBuffer != nullptr)
        {
            void* p = device.BeginBufferWrite(in.indexBuffer, in.indexWriteOffset, in.indexWriteSize);
            if (p != nullptr)
            {
                task.mappedIndexBuffer = in.indexBuffer;
                task.indexBytes = in.indexWriteSize;
            }
            data->indexData = p;
            data->indexCount = in.indexWriteSize;
        }
        task.fencePending = true;
        job(data);
    }
}

void GeometryJobTasks::ScheduleDynamicVBOGeometryJobs(GfxDevice& device, GeometryJobFunc job, GeometryJobInstruction* instructions,
    unsigned int count, GfxPrimitiveType topology, DynamicVBOChunkHandle* outChunk)
{
    outChunk->id = -1;
    if (count == 0)
        return;
    m_Tasks.reserve(m_Tasks.size() + kReserveTasks);

    // Every job's vertices must be addressable in one stride. Strides 20, 12 and 16 combine to 60,
    // then 240.
    uint64_t stride = instructions[0].vertexStride;
    for (unsigned int i = 1; i < count; i++)
        if (instructions[i].vertexStride != instructions[i - 1].vertexStride)
            stride = GeometryJobStrideLCM(stride, instructions[i].vertexStride);

    uint64_t bytes = 0;
    uint64_t indices = 0;
    for (unsigned int i = 0; i < count; i++)
    {
        const uint64_t s = instructions[i].vertexStride;
        // Each slice starts on a multiple of its own stride: after 20 bytes, a stride of 12 starts
        // at 24.
        if (s != 0)
            bytes = (bytes + s - 1) / s * s;
        bytes += s * instructions[i].vertexCount;
        indices += instructions[i].indexCount;
    }
    const uint64_t vertices = stride != 0 ? (bytes + stride - 1) / stride : 0;

    void* vb = nullptr;
    void* ib = nullptr;
    bool haveChunk = false;
    if (vertices != 0 || indices != 0)
    {
        DynamicVBO& vbo = device.GetDynamicVBO();
        const uint64_t limit = vbo.GetMaxChunkBytes();
        // The stride is tested first, which keeps the product below from running far past the byte
        // total. Indices take two bytes each. Passing these tests comes before the casts to 32
        // bits.
        if (stride > limit || vertices * stride > limit || indices * 2 > limit)
            ErrorStringMsg("Geometry jobs refused: a chunk of stride %llu for %llu bytes and %llu indices exceeds the dynamic vertex buffer's %llu bytes",
                static_cast<unsigned long long>(stride), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(indices), static_cast<unsigned long long>(limit));
        else
            haveChunk = vbo.GetChunk(static_cast<uint32_t>(stride), static_cast<uint32_t>(vertices), static_cast<uint32_t>(indices),
                topology, &vb, &ib, outChunk);
        // Kept for the fence to release. A call with nothing to draw skips this and leaves the
        // earlier handle.
        m_Chunk = *outChunk;
    }

    // The first instruction's fence stands for the whole call, since there is one chunk to
    // release.
    GeometryJobTask& task = GetTask(instructions[0].fence & UniqueIDGenerator::kIndexMask);
    if (haveChunk && (vb != nullptr || ib != nullptr))
    {
        task.dynamicVertexCount = static_cast<uint32_t>(vertices);
        task.dynamicIndexCount = static_cast<uint32_t>(indices);
    }
    task.fencePending = true;

    // This walk must round exactly as the sizing loop did, or slices would run past the chunk.
    uint64_t offset = 0;
    uint64_t first = 0;
    for (unsigned int i = 0; i < count; i++)
    {
        const GeometryJobInstruction& in = instructions[i];
        const uint64_t s = in.vertexStride;
        GeometryJobData* data = in.data;
        if (haveChunk && s != 0)
            offset = (offset + s - 1) / s * s;
        data->vertexData = haveChunk && vb != nullptr && in.vertexCount != 0 ? static_cast<uint8_t*>(vb) + offset : nullptr;
        data->indexData = haveChunk && ib != nullptr && in.indexCount != 0 ? static_cast<uint16_t*>(ib) + first : nullptr;
        data->vertexCount = in.vertexCount;
        data->indexCount = in.indexCount;
        offset += s * in.vertexCount;
        first += in.indexCount;
    }
    // Jobs start after all the slices are assigned.
    for (unsigned int i = 0; i < count; i++)
        job(instructions[i].data);
}

void GeometryJobTasks::PutGeometryJobFence(GfxDevice& device, uint32_t index)
{
    if (index >= m_Tasks.size())
        return;
    GeometryJobTask& task = m_Tasks[index];
    if (task.mappedVertexBuffer != nullptr || task.mappedIndexBuffer != nullptr)
    {
        task.fencePending = false;
        if (task.mappedVertexBuffer != nullptr)
            device.EndBufferWrite(task.mappedVertexBuffer, task.vertexBytes);
        if (task.mappedIndexBuffer != nullptr)
            device.EndBufferWrite(task.mappedIndexBuffer, task.indexBytes);
        task.mappedVertexBuffer = nullptr;
        task.mappedIndexBuffer = nullptr;
    }
    else if (task.dynamicVertexCount != 0 || task.dynamicIndexCount != 0)
    {
        task.fencePending = false;
        DynamicVBO* vbo = device.GetDynamicVBOIfCreated();
        // Asking for the VBO only if it exists avoids creating one just to release a chunk.
        if (vbo != nullptr && vbo->IsHandleValid(m_Chunk))
        {
            vbo->ReleaseChunk(m_Chunk, task.dynamicVertexCount, task.dynamicIndexCount);
            m_Chunk.id = -1;
        }
        task.dynamicVertexCount = 0;
        task.dynamicIndexCount = 0;
    }
}

void GeometryJobTasks::EndGeometryJobFrame(GfxDevice& device)
{
    // Fences already put have cleared records and are passed over.
    for (uint32_t i = 0; i < m_Tasks.size(); i++)
        PutGeometryJobFence(device, i);
}

bool GeometryJobTasks::CompareJobs(const GeometryJobInstruction& a, const GeometryJobInstruction& b)
{
    // The count is read through data, not from the instruction's own field, so data must be filled
    // in before sorting.
    return a.data->vertexCount > b.data->vertexCount;
}
