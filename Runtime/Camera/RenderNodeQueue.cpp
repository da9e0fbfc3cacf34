/*
 * Turns the visible entries of a culling result into a compact array of render nodes.
 * BeginRenderQueueExtraction sizes the queue for the worst case, splits the visible entries into
 * ranges, runs ExtractionJob over each and closes the gaps with CombineJob. Nodes that a job could
 * not prepare are noted by list and position, and EndRenderQueueExtraction prepares them, appends
 * the projector nodes and cuts off the unused tail. Each successful begin needs its end, which
 * frees the context. Per-type functions come from a global table shared by both halves; Cleanup
 * releases what the nodes hold.
 */
#include "Runtime/Camera/RenderNodeQueue.h"
#include <algorithm>
#include <atomic>
#include <new>
#include <type_traits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    // The functions registered for one renderer type. Each may be null: the extraction then falls
    // back to the default path or skips the thread data.
    struct PrepareCallbacks
    {
        PrepareRenderNodesOnMainThread onMainThread;
        PrepareRenderNodesInJob inJob;
        CreateRenderNodesThreadData createThreadData;
        DestroyRenderNodesThreadData destroyThreadData;
    };
    // Indexed by TypeSlot. A zeroed entry sends its type through QueueRunToMainThread and
    // PrepareRunOnMainThread.
    PrepareCallbacks gPrepareCallbacks[kRendererExtractionSlots] = {};
    AddProjectorRenderNode gAddProjectorNode = nullptr;
    // A negative value leaves the number of workers to the job count calculation; any other value
    // is passed to it as the worker count.
    int gExtractionWorkerCount = -1;

    const ProfilerInformation gExtractMarker("ExtractRenderNodeQueue");

    // Points the context at one visible list. Positions are relative to that list, so the caller
    // must set currentPosition and endPosition afterwards.
    void SetThreadContextList(RenderNodeQueuePrepareThreadContext& context, int listIndex)
    {
        const RenderNodeQueuePrepareContext& owner = *context.context;
        context.listIndex = listIndex;
        context.visibleIndices = owner.cullingOutput->visible[listIndex].indices;
        context.bounds = owner.renderers[listIndex].bounds;
        context.sceneNodes = owner.renderers[listIndex].nodes;
        context.sceneNodeCount = owner.renderers[listIndex].rendererCount;
    }

    // Type numbers past the table wrap around and share a slot. A null renderer also gives slot 0,
    // so callers have to test the renderer itself before they trust the slot.
    int TypeSlot(const BaseRenderer* renderer)
    {
        return renderer != nullptr ? renderer->GetRendererType() % kRendererExtractionSlots : 0;
    }

    // The default job function: a run of one type all goes to the main thread.
    void QueueRunToMainThread(RenderNodeQueuePrepareThreadContext& context, int type)
    {
        while (context.currentPosition < context.endPosition)
        {
            const SceneNode& node = GetSceneNodeAtIndex(context, unsigned(context.currentPosition));
            if (node.renderer == nullptr || TypeSlot(node.renderer) != type)
                break;
            // Disabled nodes are passed over here, which is why the main-thread default does not
            // test for them again.
            if (!node.disable)
                QueuePrepareNodeToMainThread(context);
            context.currentPosition++;
        }
    }

    // The default main-thread function: each node of the run through its
    // renderer's AddAsRenderNode.
    void PrepareRunOnMainThread(RenderNodeQueuePrepareThreadContext& context, int type)
    {
        while (context.currentPosition < context.endPosition)
        {
            const SceneNode& sceneNode = GetSceneNodeAtIndex(context, unsigned(context.currentPosition));
            if (sceneNode.renderer == nullptr || TypeSlot(sceneNode.renderer) != type)
                break;
            context.currentPosition++;
            AddSceneNodeAsRenderNode(context, sceneNode);
        }
    }

    // Ranges count through all visible lists laid end to end, and the loop cuts a range at the
    // list borders. With lists of 10 and 6 entries, the range from 8 to 14 covers positions 8 and
    // 9 of the first list and positions 0 to 3 of the second. An empty overlap skips the list.
    void ExtractionJob(RenderNodeQueuePrepareContext& owner, int job)
    {
        PROFILER_AUTO(gExtractMarker, nullptr);
        RenderNodeQueuePrepareThreadContext& context = owner.threadContexts[job];
        const int begin = owner.rangeStart[job];
        const int end = begin + owner.rangeSize[job];
        int listStart = 0;
        for (int list = 0; list < kVisibleListCount; ++list)
        {
            const int listSize = owner.cullingOutput->visible[list].size;
            const int from = std::max(begin, listStart);
            const int to = std::min(end, listStart + listSize);
            if (from < to)
            {
                SetThreadContextList(context, list);
                context.currentPosition = from - listStart;
                context.endPosition = to - listStart;
                while (context.currentPosition < context.endPosition)
                {
                    const int before = context.currentPosition;
                    BaseRenderer* renderer = GetSceneNodeAtIndex(context, unsigned(before)).renderer;
                    const int type = TypeSlot(renderer);
                    const PrepareCallbacks& callbacks = gPrepareCallbacks[type];
                    // The job function is used only when the type also has a main-thread function;
                    // with either one absent, the run is deferred as a whole.
                    if (renderer != nullptr && callbacks.inJob != nullptr && callbacks.onMainThread != nullptr)
                        callbacks.inJob(context, owner.threadData[type]);
                    else
                        QueueRunToMainThread(context, type);
                    // A node without renderer (or a prepare function that
                    // consumed nothing) must not stall the walk.
                    if (context.currentPosition == before)
                        context.currentPosition++;
                }
            }
            listStart += listSize;
        }
    }

    // Fills the gaps each range left with nodes from the end of the last
    // non-empty later range; the renderer node count becomes the end of the
    // last non-empty range.
    void CombineJob(RenderNodeQueuePrepareContext& owner)
    {
        // Each entry of written is one past the last slot its range filled, so a value equal to
        // the range start means an empty range. Take ranges starting at 0, 4 and 8 that wrote 2, 4
        // and 3 nodes: slots 10 and 9 move into slots 2 and 3, and the count becomes 9. Nodes
        // change places on the way, so their order must not be relied on after the combine.
        RenderNodeQueue::Node* nodes = owner.queue->GetNodes();
        int written[kMaxRenderNodeExtractionJobs];
        for (int j = 0; j < owner.jobCount; ++j)
            written[j] = owner.threadContexts[j].nextNodeSlot;
        int last = owner.jobCount - 1;
        for (int j = 0; j < owner.jobCount - 1; ++j)
        {
            const int gapEnd = owner.rangeStart[j + 1];
            while (written[j] < gapEnd)
            {
                // Steps back over ranges that wrote nothing or have already been drained by
                // earlier moves.
                while (last > j && written[last] == owner.rangeStart[last])
                    --last;
                if (last <= j)
                    break;
                written[last]--;
                nodes[written[j]] = nodes[written[last]];
                written[j]++;
            }
            // No later range has a node left, so everything before written[j] is filled and that
            // value is the final count.
            if (last <= j)
            {
                owner.queue->SetNodeCounts(uint32_t(written[j]), 0);
                owner.combined = true;
                return;
            }
        }
        int count = 0;
        // Ranges at the end may be empty or drained, so the count comes from the last one that
        // still holds nodes. The test for j == 0 yields a count of zero when no range wrote
        // anything.
        for (int j = owner.jobCount - 1; j >= 0; --j)
            if (written[j] > owner.rangeStart[j] || j == 0)
            {
                count = written[j];
                break;
            }
        owner.queue->SetNodeCounts(uint32_t(count), 0);
        owner.combined = true;
    }
}

namespace
{
    // Relaxed ordering is enough because only the uniqueness of the number matters. Counting
    // starts at 1. A queue takes a new number at construction and again in Cleanup, so a
    // remembered identity stops matching once the contents are dropped.
    uint64_t NextRenderNodeQueueIdentity()
    {
        static std::atomic<uint64_t> s_Next{1};
        return s_Next.fetch_add(1, std::memory_order_relaxed);
    }
}

RenderNodeQueue::RenderNodeQueue(const MemLabelId& label)
    : m_Label(label), m_Nodes(label), m_PageAllocator("RenderNodeQueue", label), m_Identity(NextRenderNodeQueueIdentity())
{
}

RenderNodeQueue::~RenderNodeQueue()
{
    Cleanup();
}

// Nodes are plain records: copied as bytes, never destroyed.
static_assert(std::is_trivially_copyable<RenderNodeQueue::Node>::value && std::is_trivially_destructible<RenderNodeQueue::Node>::value,
              "render nodes are moved and dropped as raw memory");

// Only slots beyond the previous size are constructed; existing nodes keep their contents, and
// shrinking constructs nothing.
void RenderNodeQueue::Resize(unsigned size)
{
    const size_t before = m_Nodes.size();
    ResizeWithoutFilling(size);
    for (size_t i = before; i < size; ++i)
        new (&m_Nodes[i]) Node();
}

void RenderNodeQueue::ResizeWithoutFilling(unsigned size)
{
    if (size > m_Nodes.capacity())
        m_Nodes.reserve(size);
    m_Nodes.resize_uninitialized(size);
    // Counts every slot as a renderer node and leaves the projector count alone, so a caller that
    // also has projector nodes must call SetNodeCounts afterwards.
    m_RendererNodeCount = size;
}

uint32_t RenderNodeQueue::AddNode(const Node& node)
{
    // The node may be one of this queue's own, which growing moves.
    const Node copy = node;
    const size_t index = m_Nodes.size();
    m_Nodes.resize_uninitialized(index + 1, true);
    new (&m_Nodes[index]) Node(copy);
    m_RendererNodeCount = static_cast<uint32_t>(m_Nodes.size()) - m_ProjectorNodeCount;
    return static_cast<uint32_t>(m_Nodes.size() - 1);
}

// The cleanup callback runs first, while the node still has its common data and materials. The
// page allocator that prepare functions draw from is cleared only after the loop has finished
// reading the nodes.
void RenderNodeQueue::Cleanup()
{
    for (uint32_t i = 0; i < m_Nodes.size(); ++i)
    {
        Node& node = GetNode(i);
        if (node.cleanupCallback != nullptr)
            node.cleanupCallback(*this, i);
        node.cleanupCallback = nullptr;
        BaseRenderer::ReleaseCommonData(node);
        for (int m = 0; m < node.materialCount && node.materials != nullptr; ++m)
            ReleaseRenderNodeMaterialData(node.materials[m].sharedMaterialData);
        node.materials = nullptr;
        node.materialCount = 0;
    }
    m_Nodes.clear();
    m_RendererNodeCount = 0;
    m_ProjectorNodeCount = 0;
    m_PageAllocator.Clear();
    m_Identity = NextRenderNodeQueueIdentity();
}

// Types outside the table are ignored, and a second registration replaces the first. Do not
// register during an extraction: the end half destroys thread data through the table as it stands
// then, which has to match the function that created it.
void RegisterPrepareRenderNodesCallback(int rendererType, PrepareRenderNodesOnMainThread prepareOnMainThread,
                                        PrepareRenderNodesInJob prepareInJob, CreateRenderNodesThreadData createThreadData,
                                        DestroyRenderNodesThreadData destroyThreadData)
{
    if (rendererType < 0 || rendererType >= kRendererExtractionSlots)
        return;
    gPrepareCallbacks[rendererType] = { prepareOnMainThread, prepareInJob, createThreadData, destroyThreadData };
}

void SetProjectorRenderNodeFunction(AddProjectorRenderNode function)
{
    gAddProjectorNode = function;
}

void SetRenderNodeExtractionWorkerCount(int workerCount)
{
    gExtractionWorkerCount = workerCount;
}

// Records where the node is instead of a pointer to it, which lets the end half join neighbouring
// positions into runs again.
void QueuePrepareNodeToMainThread(RenderNodeQueuePrepareThreadContext& context)
{
    context.mainThreadIntegration.push_back(MainThreadIntegrationInfo{ context.listIndex, context.currentPosition });
}

BaseRenderer* GetRendererAtIndex(RenderNodeQueuePrepareThreadContext& context, unsigned position)
{
    return GetSceneNodeAtIndex(context, position).renderer;
}

// A position counts within the current visible list, and the index stored there selects the scene
// node. Neither step checks its bounds, so the position must lie below the size of that list.
const SceneNode& GetSceneNodeAtIndex(const RenderNodeQueuePrepareThreadContext& context, unsigned position)
{
    return context.sceneNodes[context.visibleIndices[position]];
}

// Leaves out only renderers whose casting mode is off, and only in an extraction for shadow
// casters; shadows-only renderers stay in.
bool IsLeftOutOfShadowCasterExtraction(const RenderNodeQueuePrepareContext& context, const BaseRenderer& renderer)
{
    return (context.flags & kExtractionShadowCastersOnly) && renderer.GetFlags().GetShadowCastingMode() == kShadowCastingOff;
}

// The scene node must have a renderer, which both default paths check before they get here.
void AddSceneNodeAsRenderNode(RenderNodeQueuePrepareThreadContext& context, const SceneNode& sceneNode)
{
    const RenderNodeQueuePrepareContext& owner = *context.context;
    BaseRenderer* renderer = sceneNode.renderer;
    if (IsLeftOutOfShadowCasterExtraction(owner, *renderer))
        return;
    const float fade = CalculateLODFade(owner.lodDataArrays, sceneNode);
    const DeprecatedSourceData source = { renderer, fade, context.nextNodeSlot, &context.pageAllocator };
    const int written = renderer->AddAsRenderNode(*owner.queue, source);
    // A result of -1 means that the renderer added nothing, so the slot stays free for the next
    // node. Otherwise the result is the last slot used and writing goes on right after it.
    if (written != -1)
        context.nextNodeSlot = written + 1;
}

// Returns null without touching the queue when nothing is visible, and EndRenderQueueExtraction
// accepts that null. The context keeps pointers to the queue, the culling output and the LOD data,
// so all three must outlive the matching end call.
RenderNodeQueuePrepareContext* BeginRenderQueueExtraction(RenderNodeQueue& queue, const RendererCullData* renderers,
                                                          const CullingOutput& output, const LODDataArray* lodDataArrays, uint32_t flags)
{
    int total = 0;
    for (int list = 0; list < kVisibleListCount; ++list)
        total += output.visible[list].size;
    if (total == 0)
        return nullptr;

    RenderNodeQueuePrepareContext* context = KORVI_NEW(RenderNodeQueuePrepareContext, kMemTempJobAlloc)();
    // Thread data is created once per type, not per job, and every job hands the same pointer to
    // that type's job function.
    for (int type = 0; type < kRendererExtractionSlots; ++type)
        if (gPrepareCallbacks[type].createThreadData != nullptr)
            context->threadData[type] = gPrepareCallbacks[type].createThreadData();

    context->queue = &queue;
    for (int list = 0; list < kVisibleListCount; ++list)
        context->renderers[list] = renderers[list];
    context->cullingOutput = &output;
    context->lodDataArrays = lodDataArrays;
    context->flags = flags;
    // Has to be read before the resize below, since the end half compares it with the final count.
    context->nodeCountBeforeExtraction = queue.GetNodeCount();
    const int projectors = (flags & kExtractionProjectors) ? int(GetRenderManager().GetProjectors().size()) : 0;
    // Every slot below the final count is written by a prepare function or
    // the combine, and the rest is cut off at the end: no filling first.
    queue.ResizeWithoutFilling(unsigned(total + projectors));

    BlockRange ranges[kMaxRenderNodeExtractionJobs];
    // Asks for at least kMinRenderNodesPerExtractionJob entries per job, and the result is then
    // capped at the size of the fixed arrays for ranges and thread contexts.
    const int jobCount = gExtractionWorkerCount < 0
        ? CalculateJobCountWithMinIndicesPerJob(total, kMinRenderNodesPerExtractionJob)
        : CalculateJobCountWithMinIndicesPerJob(total, kMinRenderNodesPerExtractionJob, gExtractionWorkerCount);
    context->jobCount = ConfigureBlockRanges(ranges, total, std::min<int>(jobCount, kMaxRenderNodeExtractionJobs));
    // The scene's probes, which the renderers' probe data is flattened from.
    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    const RenderSettings* renderSettings = GetRenderSettingsPtr();
    if (lightmapSettings != nullptr && renderSettings != nullptr)
        context->lightProbeContext.Init(*lightmapSettings, *renderSettings);
    else
        context->lightProbeContext.Init();
    context->probeFree = GetRenderNodeReuse() && !context->lightProbeContext.HasProbeData() && !GetLightProbeProxyVolumeContext().enabled;
    // The slots a job writes start at the same number as its visible entries. As long as an entry
    // yields at most one node, jobs cannot write into each other's slots, and the queue does not
    // grow while they hold the node pointer.
    for (int job = 0; job < context->jobCount; ++job)
    {
        context->rangeStart[job] = ranges[job].startIndex;
        context->rangeSize[job] = ranges[job].rangeSize;
        RenderNodeQueuePrepareThreadContext& thread = context->threadContexts[job];
        thread.context = context;
        thread.nodes = queue.GetNodes();
        thread.pageAllocator.Initialize(queue.GetPageAllocator());
        thread.nextNodeSlot = ranges[job].startIndex;
    }
    // Jobs run at once on this thread; the ranges and the combine keep the
    // shape they need for workers.
    for (int job = 0; job < context->jobCount; ++job)
        ExtractionJob(*context, job);
    // Needs the final nextNodeSlot of every job, so it can only follow the last of them.
    CombineJob(*context);
    return context;
}

// Finishes what the begin half started and frees the context, which must not be used afterwards.
bool EndRenderQueueExtraction(RenderNodeQueuePrepareContext* context)
{
    if (context == nullptr)
        return false;
    RenderNodeQueue& queue = *context->queue;
    // Deferred nodes go directly behind the combined ones, and the slot is carried from run to run
    // and from job to job so that no new gaps appear.
    int slot = int(queue.GetRendererNodeCount());
    for (int job = 0; job < context->jobCount; ++job)
    {
        RenderNodeQueuePrepareThreadContext& thread = context->threadContexts[job];
        const dynamic_array<MainThreadIntegrationInfo>& deferred = thread.mainThreadIntegration;
        for (size_t first = 0; first < deferred.size();)
        {
            // Deferred positions that follow each other in one list are one
            // run: every node of it is prepared here, type by type, as the
            // job walks its range.
            const MainThreadIntegrationInfo& info = deferred[first];
            // Deferred positions 4, 5 and 7 of one list make two runs, 4 to 5 and then 7, because
            // the node at 6 was already handled or skipped and must not be prepared here.
            size_t end = first + 1;
            while (end < deferred.size() && deferred[end].listIndex == info.listIndex &&
                   deferred[end].position == info.position + int(end - first))
                ++end;
            SetThreadContextList(thread, info.listIndex);
            thread.currentPosition = info.position;
            thread.endPosition = info.position + int(end - first);
            thread.nextNodeSlot = slot;
            thread.nodes = queue.GetNodes();
            while (thread.currentPosition < thread.endPosition)
            {
                const int before = thread.currentPosition;
                BaseRenderer* renderer = GetSceneNodeAtIndex(thread, unsigned(before)).renderer;
                const int type = TypeSlot(renderer);
                // Here a main-thread function is enough by itself; the job function plays no part
                // in the choice.
                if (renderer != nullptr && gPrepareCallbacks[type].onMainThread != nullptr)
                    gPrepareCallbacks[type].onMainThread(thread);
                else
                    PrepareRunOnMainThread(thread, type);
                if (thread.currentPosition == before)
                    thread.currentPosition++;
            }
            slot = thread.nextNodeSlot;
            first = end;
        }
    }
    const int rendererNodes = slot;

    int projectorNodes = 0;
    if ((context->flags & kExtractionProjectors) && gAddProjectorNode != nullptr)
    {
        // Projectors look for receivers among the renderer nodes only.
        queue.SetNodeCounts(uint32_t(rendererNodes), 0);
        // The jobs are finished by now, so the first job's allocator can be borrowed for the
        // projector nodes.
        PerThreadPageAllocator& allocator = context->threadContexts[0].pageAllocator;
        // Projectors come in ascending key order. One whose function returns false takes no slot,
        // so the next projector is offered the same one.
        for (const auto& entry : GetRenderManager().GetProjectors())
            if (slot < int(queue.GetNodeCount()) && gAddProjectorNode(*entry.second, queue, slot, allocator))
            {
                ++slot;
                ++projectorNodes;
            }
    }
    // Cuts off the slots reserved for entries that produced no node. The resize counts all that
    // remain as renderer nodes, so the counts must be set after it, not before.
    queue.Resize(unsigned(rendererNodes + projectorNodes));
    queue.SetNodeCounts(uint32_t(rendererNodes), uint32_t(projectorNodes));

    // Runs after the deferred nodes, whose prepare functions receive a context that still leads to
    // this data.
    for (int type = 0; type < kRendererExtractionSlots; ++type)
        if (context->threadData[type] != nullptr && gPrepareCallbacks[type].destroyThreadData != nullptr)
            gPrepareCallbacks[type].destroyThreadData(context->threadData[type]);
    // Compares node counts only, so false does not mean that the queue holds the same nodes as
    // before.
    const bool changed = queue.GetNodeCount() != context->nodeCountBeforeExtraction;
    KORVI_DELETE(context, kMemTempJobAlloc);
    return changed;
}
