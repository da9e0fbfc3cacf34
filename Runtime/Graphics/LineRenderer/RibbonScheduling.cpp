/*
 * Turns the visible line-like renderers of one camera into geometry jobs, and their results into
 * render nodes. Scheduling skips ribbons that are still valid for the view, gives the others
 * consecutive byte ranges, and hands the resulting chunk to each of them. Node creation then
 * copies a renderer's strip record, so it has to follow scheduling for the same camera. A renderer
 * kind supplies the strip, the job and the function that runs it; the job memory helpers serve
 * such kinds.
 */
#include "Runtime/Graphics/LineRenderer/RibbonScheduling.h"
#include <cstring>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/LineBuilder.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    // Per-renderer scheduling arrays stay on the stack below this size.
    enum { kRibbonMaxStackBytes = 2000, kRibbonAlignmentSlack = 15 };
    // The node may be drawn in one batched call with its neighbours.
    enum { kRibbonNodeBatchable = 1 };

    // Rounds up to a multiple of 16: 40 becomes 48, and 48 stays 48.
    size_t RibbonAligned16(size_t bytes)
    {
        return (bytes + 15) & ~size_t(15);
    }

    // Compares bits, not values: 0 and -0 count as different, which costs no more than a rebuilt
    // ribbon.
    bool SameMatrixWords(const Matrix4x4f& a, const Matrix4x4f& b)
    {
        return std::memcmp(&a, &b, sizeof(Matrix4x4f)) == 0;
    }

    // count entries: the stack buffer while they fit with the alignment
    // slack, else the temporary allocator.
    template<class T>
    class RibbonScratchArray
    {
    public:
        RibbonScratchArray(void* stack, size_t stackBytes, size_t count)
        {
            const size_t bytes = sizeof(T) * count;
            // With 8-byte pointers and 2000 bytes, 248 entries stay on the stack (1984 + 15 <
            // 2000) and 249 go to the heap.
            if (bytes + kRibbonAlignmentSlack < stackBytes)
                m_Data = static_cast<T*>(stack);
            else
            {
                m_Heap = KORVI_MALLOC_ALIGNED(kMemTempAlloc, bytes, 16);
                m_Data = static_cast<T*>(m_Heap);
            }
            // The entries are constructed here but no destructor is run for them, so T must not
            // need one.
            for (size_t i = 0; i < count; ++i)
                new (&m_Data[i]) T();
        }
        ~RibbonScratchArray()
        {
            if (m_Heap != nullptr)
                KORVI_FREE(kMemTempAlloc, m_Heap);
        }
        RibbonScratchArray(const RibbonScratchArray&) = delete;
        RibbonScratchArray& operator=(const RibbonScratchArray&) = delete;
        T& operator[](size_t i) { return m_Data[i]; }
        T* data() { return m_Data; }

    private:
        T* m_Data = nullptr;
        void* m_Heap = nullptr;
    };
}

void ScheduleRibbonGeometryJobs(const RibbonRendererKind& kind, BaseRenderer** renderers, int count, const Camera& camera,
                                const Matrix4x4f& view)
{
    if (count <= 0)
        return;
    PROFILER_AUTO(*kind.scheduleMarker, nullptr);
    alignas(16) uint8_t instructionStack[kRibbonMaxStackBytes];
    alignas(16) uint8_t handleStack[kRibbonMaxStackBytes];
    RibbonScratchArray<GeometryJobInstruction> instructions(instructionStack, sizeof(instructionStack), size_t(count));
    RibbonScratchArray<DynamicVBOChunkHandle*> handles(handleStack, sizeof(handleStack), size_t(count));

    Matrix4x4f viewInverse;
    Matrix4x4f::Invert_General3D(view, viewInverse);
    const Matrix4x4f worldToClip = camera.GetWorldToClipMatrix();
    const uint32_t cullingMask = camera.GetCullingMask();
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    // One fence covers the whole batch. From here on it must be either put after scheduling or
    // destroyed when nothing was scheduled.
    const UniqueSmallID fence = device.GetGeometryJobFenceIDs().CreateID();

    int filled = 0;
    int32_t offset = 0;
    for (int i = 0; i < count; ++i)
    {
        LineStripNodeData& strip = kind.strip(*renderers[i]);
        // The chunk is tested first, since a matching view is of no use once its vertices are
        // gone.
        if (vbo.IsHandleValid(strip.chunk) && strip.cullingMask == cullingMask && SameMatrixWords(strip.view, view) &&
            SameMatrixWords(strip.worldToClip, worldToClip))
            continue;
        // A null header means there is no ribbon to build; the renderer takes no space and its
        // strip record stays as it was.
        const RibbonJobRequest request = kind.makeJob(*renderers[i], view, viewInverse);
        if (request.header == nullptr)
            continue;
        GeometryJobInstruction& instruction = instructions[size_t(filled)];
        instruction.fence = fence;
        instruction.data = request.header;
        instruction.vertexStride = sizeof(LineVertex);
        instruction.vertexCount = request.vertexCount;
        instruction.indexCount = 0;

        strip.byteOffset = offset;
        strip.view = view;
        strip.worldToClip = worldToClip;
        strip.cullingMask = cullingMask;
        // The chunk is not known until the device has scheduled the batch, so its place is
        // remembered and filled in afterwards.
        handles[size_t(filled)] = &strip.chunk;
        // A ribbon of 6 vertices moves the next one on by 144 bytes. Offsets follow the order of
        // the instructions, without gaps.
        offset += int32_t(sizeof(LineVertex) * request.vertexCount);
        ++filled;
    }

    if (filled == 0)
    {
        device.GetGeometryJobFenceIDs().DestroyID(fence);
        return;
    }
    DynamicVBOChunkHandle chunk;
    chunk.id = -1;
    device.ScheduleDynamicVBOGeometryJobsInternal(kind.runJob, instructions.data(), unsigned(filled), kPrimitiveTriangleStrip, &chunk);
    for (int i = 0; i < filled; ++i)
        *handles[size_t(i)] = chunk;
    device.PutGeometryJobFence(fence);
}

int AddRibbonRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source, const LineStripNodeData& strip, int32_t vertexCount)
{
    const int index = BaseRenderer::FlattenToRenderQueue(queue, source);
    RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
    // Without a page the node draws nothing (its draw skips a null strip).
    if (void* memory = source.pageAllocator->Allocate<LineStripNodeData>())
    {
        // The node gets its own copy because another camera's scheduling may overwrite the
        // renderer's strip before the node is drawn.
        LineStripNodeData* copy = new (memory) LineStripNodeData(strip);
        copy->vertexCount = vertexCount;
        node.rendererData = copy;
    }
    node.renderCallback = &DrawUtil::DrawLineOrTrailFromNodeQueue;
    node.batchRenderCallback = &DrawUtil::DrawLineOrTrailMultipleFromNodeQueue;
    node.rendererSpecificFlags = kRibbonNodeBatchable;
    return index;
}

// One block holds the job, its header and the points, in that order. The job's part and the points
// are left unconstructed for the caller to fill.
void* AllocateRibbonJob(size_t jobBytes, size_t pointCount, GeometryJobData*& header, Vector3f*& points)
{
    // A job of 200 bytes would put the header at 208; the points start at the next multiple of 16
    // after it.
    const size_t headerAt = RibbonAligned16(jobBytes);
    const size_t pointsAt = headerAt + RibbonAligned16(sizeof(GeometryJobData));
    uint8_t* block = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, pointsAt + pointCount * sizeof(Vector3f), 16));
    header = new (block + headerAt) GeometryJobData();
    points = reinterpret_cast<Vector3f*>(block + pointsAt);
    return block;
}

void FreeRibbonJob(void* job)
{
    // The job sits at the start of the block, so freeing it releases the header and points too. No
    // destructors run, so references the job holds must be released before.
    KORVI_FREE(kMemTempJobAlloc, job);
}
