/*
 * Decides which scene nodes a view draws, then calls back the renderers that asked to hear of it.
 * CullStaticSceneWithUmbra runs the optional occlusion query for the static list; CullDynamicScene
 * splits the renderer lists into range jobs, and a combine job per list packs the survivors.
 * CullScene drives the list culling and the callbacks but only takes the query's fence as a
 * dependency, so a caller using occlusion schedules the query first. Jobs share heap blocks that
 * their combine job deletes, and hold pointers to the parameters and output, which must stay in
 * place until the fences are synced.
 */
#include "Runtime/Camera/Culling/SceneCulling.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Interfaces/IUmbra.h"

namespace
{
    const ProfilerInformation gSceneCullingMarker("SceneCulling");
    const ProfilerInformation gCullSendEventsMarker("CullSendEvents");
    const ProfilerInformation gCullObjectsWithoutUmbraMarker("CullObjectsWithoutUmbra");
    const ProfilerInformation gCullDynamicObjectsWithUmbraMarker("CullDynamicObjectsWithUmbra");
    const ProfilerInformation gCullPortalMarker("CullQueryPortalVisibilityUmbra");
    const ProfilerInformation gCullPortalCombineMarker("CullQueryPortalVisibilityCombineJob");
    const ProfilerInformation gCullDynamicMarker("CullSceneDynamicObjects");
    const ProfilerInformation gCullDynamicCombineMarker("CullSceneDynamicObjectsCombineJob");
    const ProfilerInformation gCombineJobResultsMarker("CombineJobResults");
    const ProfilerInformation gPrepareSceneNodesMarker("PrepareSceneNodes");
    const ProfilerInformation gSceneNodesInitMarker("SceneNodesInitJob");
    const ProfilerInformation gPrepareSetUpMarker("PrepareSceneNodesSetUp");
    const ProfilerInformation gPrepareJobMarker("PrepareSceneNodesJob");
    const ProfilerInformation gPrepareCombineMarker("PrepareSceneNodesCombineJob");

    // These size the fixed arrays in the job data, so no job may be scheduled with more ranges
    // than its limit.
    enum { kMaxCullingJobs = 16, kMaxPortalJobs = 6 };
    // A negative value leaves the worker count to the default of
    // CalculateJobCountWithMinIndicesPerJob.
    int gCullingWorkerCount = -1;

    // Compacts in place and keeps the order. The write position never passes the read position, so
    // no unread index is overwritten: keeping only the even values of {4, 7, 8} writes 4 and 8 to
    // the first two slots and sets the size to 2.
    template<class Keep>
    void KeepIndicesIf(IndexList& list, Keep keep)
    {
        int visible = 0;
        for (int i = 0; i < list.size; ++i)
        {
            const uint32_t index = list.indices[i];
            if (keep(index))
                list.indices[visible++] = index;
        }
        list.size = visible;
    }

    // Shared by all parts of one portal query. Each job writes only the visibility and result slot
    // of its own index, so no lock is needed; the combine job reads them once all parts are done.
    struct PortalQueryJobData
    {
        const SceneCullingParameters* parameters;
        int jobCount;
        Umbra::Visibility* visibilities[kMaxPortalJobs];
        uint8_t results[kMaxPortalJobs];
        CullingOutput* output;
    };

    void PortalQueryJob(void* userData, unsigned index)
    {
        PROFILER_AUTO(gCullPortalMarker, nullptr);
        PortalQueryJobData& data = *static_cast<PortalQueryJobData*>(userData);
        // A true return is stored as 1 and means that occlusion cannot be used for this cull, as
        // the combine job shows.
        data.results[index] = GetIUmbra()->QueryPortalVisibility(data.visibilities[index], *data.parameters,
                                                                 data.parameters->umbraQueryFlags, int(index), data.jobCount) ? 1 : 0;
    }

    void PortalQueryCombineJob(void* userData)
    {
        PROFILER_AUTO(gCullPortalCombineMarker, nullptr);
        PortalQueryJobData& data = *static_cast<PortalQueryJobData*>(userData);
        IUmbra& umbra = *GetIUmbra();
        // One failed part is enough to give up occlusion, since the merged list would lack that
        // part's share. The cleared flag is then seen by DynamicCullJob, which tests the static
        // list against the planes instead.
        bool fallback = false;
        for (int j = 0; j < data.jobCount; ++j)
            fallback = fallback || data.results[j] != 0;
        if (fallback)
            data.output->useOcclusionCulling = false;
        else
            umbra.RemoveDuplicatesFromMultipleIndexLists(*data.output, data.parameters->umbraTome, data.visibilities, data.jobCount);
        // Starts at 1 because visibility 0 belongs to the CullingOutput and is freed by the
        // CullResults destructor; the others were allocated just for this query.
        for (int j = 1; j < data.jobCount; ++j)
            umbra.FreeVisibility(data.visibilities[j], true, kMemTempJobAlloc);
        delete_internal(&data, kMemTempJobAlloc);
    }

    // One block per non-empty list, shared by its range jobs and deleted by DynamicCullCombineJob.
    struct DynamicCullJobData
    {
        const SceneCullingParameters* parameters;
        const Umbra::OcclusionBuffer* occlusionBuffer;
        RendererCullData list;
        // Read when a job runs: the static query's combine may clear it.
        const bool* useOcclusion;
        int listIndex;
        IndexList* output;
        // On input a range is the span of nodes to test. After its job has run, startIndex is
        // unchanged but rangeSize is the number of survivors.
        BlockRange ranges[kMaxCullingJobs];
        int jobCount;
    };

    void DynamicCullJob(void* userData, unsigned rangeIndex)
    {
        PROFILER_AUTO(gCullDynamicMarker, nullptr);
        DynamicCullJobData& data = *static_cast<DynamicCullJobData*>(userData);
        const bool occlusion = *data.useOcclusion;
        BlockRange& range = data.ranges[rangeIndex];
        // The occlusion query has already written this list, so the job must not touch it; the
        // combine job filters it instead.
        if (data.listIndex == kStaticRenderers && occlusion)
            return;
        // A view of this range's own slice of the output array, so parallel jobs never write to
        // the same slots. A range starting at 256 with 128 nodes can use only slots 256 to 383.
        // The list does not own the memory.
        IndexList local(data.output->indices + range.startIndex, 0, range.rangeSize);
        // Has to run first because it creates the index list that the later tests only shrink. It
        // needs no bounds, so nodes rejected by layer or LOD skip the costlier tests.
        ProcessIndexListIsNodeVisibleStep1(*data.parameters, data.list.nodes, range.startIndex, range.startIndex + range.rangeSize, local);
        if (occlusion)
            CullDynamicObjectsUmbra(data.list.bounds, data.occlusionBuffer, local);
        else
            CullObjectsWithoutUmbra(*data.parameters, data.list.bounds, local);
        ProcessIndexListIsNodeVisibleStep2(*data.parameters, data.list.nodes, data.list.bounds, local);
        if (data.parameters->sceneNodeFilter != nullptr)
            data.parameters->sceneNodeFilter(data.list.nodes, data.list.bounds, local, data.parameters->sceneNodeFilterUserData);
        // Hands the survivor count to the combine job, which relies on startIndex still marking
        // where the slice begins.
        range.rangeSize = local.size;
    }

    void DynamicCullCombineJob(void* userData)
    {
        PROFILER_AUTO(gCullDynamicCombineMarker, nullptr);
        DynamicCullJobData& data = *static_cast<DynamicCullJobData*>(userData);
        IndexList& output = *data.output;
        // The flag is read again here because the query's combine may have cleared it after
        // scheduling. The query knows nothing of the node tests made here, so layer, LOD and
        // distance rules are applied to its list now.
        if (data.listIndex == kStaticRenderers && *data.useOcclusion)
            ProcessIndexListIsNodeVisibleInOut(*data.parameters, data.list.nodes, data.list.bounds, output);
        else
        {
            PROFILER_AUTO(gCombineJobResultsMarker, nullptr);
            // Closes the gaps between slices. With starts 0, 100 and 200 and survivors 30, 20 and
            // 50, slots 100 to 119 move to 30, slots 200 to 249 move to 50, and the size becomes
            // 100. The first range starts at 0 and needs no move.
            int total = data.jobCount > 0 ? data.ranges[0].rangeSize : 0;
            for (int r = 1; r < data.jobCount; ++r)
            {
                const BlockRange& range = data.ranges[r];
                // Source and target can overlap, as when 50 indices move from slot 100 to slot 90,
                // so memcpy would not do. Ranges go in ascending order, so a move never covers a
                // slice still to be read.
                if (range.rangeSize > 0 && total != range.startIndex)
                    memmove(output.indices + total, output.indices + range.startIndex, sizeof(uint32_t) * size_t(range.rangeSize));
                total += range.rangeSize;
            }
            output.size = total;
        }
        delete_internal(&data, kMemTempJobAlloc);
    }

    // --- prepare scene nodes
    struct PrepareListData
    {
        // One array per range, so that parallel jobs append without a lock.
        dynamic_array<uint32_t> results[kMaxCullingJobs];
        BlockRange ranges[kMaxCullingJobs];
        int rangeCount = 0;
        JobFence fence;
    };

    struct PrepareSceneNodesJobData
    {
        PrepareListData lists[kVisibleListCount];
        int listCount = kVisibleListCount;
        CullResults* results = nullptr;
        bool typeHasCallbacks[kRendererTypeCount] = {};
        int currentList = 0;
    };

    // True when a node needs its own callback or its renderer type has registered ones. Nodes
    // without a renderer are rejected, which lets the combine job use the pointer unchecked. Types
    // at or past kRendererTypeCount have no entry in the table and count as having none.
    bool PrepareNodeNeedsMainThread(const PrepareSceneNodesJobData& data, const SceneNode& node)
    {
        if (node.renderer == nullptr)
            return false;
        const int type = node.renderer->GetRendererType();
        return node.needsCullCallback || (type < kRendererTypeCount && data.typeHasCallbacks[type]);
    }

    void PrepareSceneNodesInitJob(void* userData)
    {
        PROFILER_AUTO(gSceneNodesInitMarker, nullptr);
        PrepareSceneNodesJobData& data = *static_cast<PrepareSceneNodesJobData*>(userData);
        for (int type = 0; type < kRendererTypeCount; ++type)
            data.typeHasCallbacks[type] = RenderCallbacks::Get().rendererCullingCallbacks[type].GetNumRegistered() > 0;
    }

    void PrepareSceneNodesRangeJob(void* userData, unsigned rangeIndex)
    {
        PROFILER_AUTO(gPrepareJobMarker, nullptr);
        PrepareSceneNodesJobData& data = *static_cast<PrepareSceneNodesJobData*>(userData);
        const int list = data.currentList;
        PrepareListData& listData = data.lists[list];
        const IndexList& visible = data.results->sceneCullingOutput.visible[list];
        const SceneNode* nodes = data.results->sceneCullParameters.renderers[list].nodes;
        const BlockRange& range = listData.ranges[rangeIndex];
        dynamic_array<uint32_t>& out = listData.results[rangeIndex];
        out.reserve(size_t(range.rangeSize));
        // Stores the position in the visible list, not the node index. With visible indices {4, 9,
        // 12}, position 1 stands for node 9, and the combine job does that lookup again.
        for (int p = range.startIndex; p < range.startIndex + range.rangeSize; ++p)
            if (PrepareNodeNeedsMainThread(data, nodes[visible.indices[p]]))
                out.push_back(uint32_t(p));
    }

    void PrepareSceneNodesSetUpJob(PrepareSceneNodesJobData& data, int list)
    {
        PROFILER_AUTO(gPrepareSetUpMarker, nullptr);
        PrepareListData& listData = data.lists[list];
        const int count = data.results->sceneCullingOutput.visible[list].size;
        // rangeCount stays 0, so the combine job finds nothing to walk for this list.
        if (count == 0)
        {
            ClearFenceWithoutSync(listData.fence);
            return;
        }
        listData.rangeCount = ConfigureBlockRangesWithMinIndicesPerJob(listData.ranges, count, kMinIndicesPerPrepareSceneNodesJob);
        // The label must be set before the range jobs reserve memory in these arrays.
        for (int r = 0; r < listData.rangeCount; ++r)
            listData.results[r].set_memory_label(kMemTempJobAlloc);
        data.currentList = list;
        ScheduleJobForEachInternal(listData.fence, PrepareSceneNodesRangeJob, &data, listData.rangeCount, nullptr);
    }

    void PrepareSceneNodesCombineJob(void* userData)
    {
        PROFILER_AUTO(gPrepareCombineMarker, nullptr);
        PrepareSceneNodesJobData* data = static_cast<PrepareSceneNodesJobData*>(userData);
        CullResults& results = *data->results;
        for (int list = 0; list < data->listCount; ++list)
        {
            PrepareListData& listData = data->lists[list];
            // The ranges of this list must be finished before their results are read.
            SyncFence(listData.fence);
            const IndexList& visible = results.sceneCullingOutput.visible[list];
            const SceneNode* nodes = results.sceneCullParameters.renderers[list].nodes;
            // Walking lists, ranges and positions in order makes the callback order follow the
            // visible lists, whichever job finished first.
            for (int r = 0; r < listData.rangeCount; ++r)
                for (uint32_t position : listData.results[r])
                {
                    const SceneNode& node = nodes[visible.indices[position]];
                    // The two tests are independent, so one renderer can be put in both arrays.
                    // Both arrays are appended to and never cleared here.
                    if (node.needsCullCallback)
                        results.needsCullCallback.push_back(node.renderer);
                    const int type = node.renderer->GetRendererType();
                    if (type < kRendererTypeCount && data->typeHasCallbacks[type])
                        results.rendererCullCallbacks[type].push_back(node.renderer);
                }
        }
        KORVI_DELETE(data, kMemTempJobAlloc);
    }
}

// The tests that need no bounds. The layer mask comes first, so masked nodes are dropped before
// their renderer is looked at.
bool IsNodeVisibleFast(const SceneNode& node, const SceneCullingParameters& parameters)
{
    if ((LayerBit(node.layer) & parameters.cullingMask) == 0)
        return false;
    if (node.renderer == nullptr || node.disable)
        return false;
    // A zero mask means that no LOD limits the node, so it passes without any LOD data.
    if (node.lodIndexMask == 0)
        return true;
    // A node that does depend on LOD is hidden when its data is absent or its group index is out
    // of range, rather than reading past the array.
    if (parameters.lodDataArrays == nullptr)
        return false;
    const LODDataArray& array = parameters.lodDataArrays[node.lodDataIndex];
    if (array.activeLODMask == nullptr || node.lodGroupIndex >= array.count)
        return false;
    // One shared bit is enough: an active mask of 2 hides a node with mask 1 but shows one with
    // mask 3.
    return (array.activeLODMask[node.lodGroupIndex] & node.lodIndexMask) != 0;
}

// Applies the per-layer distance, whose meaning depends on layerCull: a plane distance in planar
// mode, a radius around position in spherical mode. In any other mode the node passes.
bool IsNodeVisibleSlow(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters)
{
    const float distance = (node.layer >= 0 && node.layer < 32) ? parameters.layerFarCullDistances[node.layer] : 0.0f;
    if (parameters.layerCull == kLayerCullPlanar)
    {
        // Reuses the far plane's direction with the layer's own distance, so
        // cullingPlanes[kFarPlane] must be filled in for planar mode.
        Plane plane(parameters.cullingPlanes[kFarPlane].normal, distance);
        return IntersectAABBPlaneBounds(bounds, &plane, 1);
    }
    if (parameters.layerCull == kLayerCullSpherical)
    {
        // Zero means no limit for the layer; without this test nearly every node would fail
        // against a radius of 0.
        if (distance == 0.0f)
            return true;
        // Compares squares to avoid a root, and tests the centre of the bounds, not their extent.
        // With a distance of 50, an offset of (30, 0, 40) gives 2500 <= 2500 and is kept.
        return SqrMagnitude(bounds.GetCenter() - parameters.position) <= distance * distance;
    }
    return true;
}

bool IsNodeVisible(const SceneNode& node, const AABB& bounds, const SceneCullingParameters& parameters)
{
    return IsNodeVisibleFast(node, parameters) && IsNodeVisibleSlow(node, bounds, parameters);
}

// Writes node indices counted from the start of the whole list, not from begin, so later steps can
// index nodes and bounds directly. The list needs room for end - begin entries; its old contents
// are ignored.
void ProcessIndexListIsNodeVisibleStep1(const SceneCullingParameters& parameters, const SceneNode* nodes, int begin, int end, IndexList& list)
{
    int visible = 0;
    for (int i = begin; i < end; ++i)
        if (IsNodeVisibleFast(nodes[i], parameters))
            list.indices[visible++] = uint32_t(i);
    list.size = visible;
}

void ProcessIndexListIsNodeVisibleStep2(const SceneCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds, IndexList& list)
{
    // Without a layer mode IsNodeVisibleSlow passes everything, so the walk is skipped.
    if (parameters.layerCull != kLayerCullPlanar && parameters.layerCull != kLayerCullSpherical)
        return;
    KeepIndicesIf(list, [&](uint32_t i) { return IsNodeVisibleSlow(nodes[i], bounds[i], parameters); });
}

// Runs both node tests on a list that something else filled, here the static list from the
// occlusion query.
void ProcessIndexListIsNodeVisibleInOut(const SceneCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds, IndexList& list)
{
    KeepIndicesIf(list, [&](uint32_t i) { return IsNodeVisible(nodes[i], bounds[i], parameters); });
}

void CullObjectsWithoutUmbra(const CullingParameters& parameters, const AABB* bounds, IndexList& list)
{
    PROFILER_AUTO(gCullObjectsWithoutUmbraMarker, nullptr);
    const int planes = parameters.cullingPlaneCount;
    // Reads the four-wide planes, so they must have been built for the current cullingPlaneCount,
    // as SetCullingPlanes does.
    KeepIndicesIf(list, [&](uint32_t i) { return IntersectAABBPlaneBoundsOptimized(bounds[i], parameters.optimizedPlanes, planes); });
}

void CullDynamicObjectsUmbra(const AABB* bounds, const Umbra::OcclusionBuffer* buffer, IndexList& list)
{
    PROFILER_AUTO(gCullDynamicObjectsWithUmbraMarker, nullptr);
    // Without an IUmbra the list is left as it is, so nothing is hidden.
    if (IUmbra* umbra = GetIUmbra())
        umbra->CullDynamicObjectsUmbra(bounds, buffer, list);
}

// Changes one bit per sphere and leaves the others alone, so several views can share the flags.
// With bit 4, flags of 3 become 7 inside; outside, 7 becomes 3 if clearIfOutside is set and
// otherwise stays 7, which lets calls add up.
void CullBoundingSpheresWithoutUmbra(const CullingParameters& parameters, const Vector4f* spheres, int begin, int end,
                                     uint8_t* flags, uint8_t bit, bool clearIfOutside)
{
    for (int i = begin; i < end; ++i)
    {
        const float sphere[4] = { spheres[i].x, spheres[i].y, spheres[i].z, spheres[i].w };
        if (IntersectSpherePlaneBoundsOptimized(sphere, parameters.optimizedPlanes, parameters.cullingPlaneCount))
            flags[i] |= bit;
        else if (clearIfOutside)
            flags[i] &= uint8_t(~bit);
    }
}

// Uses the same test as the loop in CullDynamicScene that skips empty lists. The two must agree,
// as this count opens the job set that the loop then fills.
int CountListsWithValidRendererCount(const RendererCullData* lists)
{
    int count = 0;
    for (int i = 0; i < kVisibleListCount; ++i)
        if (lists[i].rendererCount != 0)
            ++count;
    return count;
}

void CullStaticSceneWithUmbra(JobFence& fence, const SceneCullingParameters& parameters, CullingOutput& output)
{
    IUmbra* umbra = GetIUmbra();
    // Nothing is scheduled and the fence is left untouched when any part of the occlusion set-up
    // is absent.
    if (umbra == nullptr || parameters.umbraTome == nullptr || output.umbraVisibility == nullptr)
        return;
    PortalQueryJobData* data = KORVI_NEW(PortalQueryJobData, kMemTempJobAlloc)();
    data->parameters = &parameters;
    data->output = &output;
    // With few job threads or a debug renderer the query runs as a single job instead of
    // kMaxPortalJobs parts.
    data->jobCount = (GetJobQueueThreadCount() <= 2 || parameters.umbraDebugRenderer != nullptr) ? 1 : kMaxPortalJobs;
    // Part 0 uses the output's own visibility, which CullResults::Init created over the static
    // index array. The other parts get no index array from here and are merged by the combine job.
    data->visibilities[0] = output.umbraVisibility;
    for (int j = 1; j < data->jobCount; ++j)
        data->visibilities[j] = umbra->AllocateVisibility(parameters.umbraTome, nullptr, kMemTempJobAlloc);
    ScheduleJobForEachInternal(fence, PortalQueryJob, data, data->jobCount, PortalQueryCombineJob, kHighJobPriority);
}

// Returns once the jobs are scheduled. The lists must already have room for their renderer counts,
// since the jobs write by range position without checking capacity.
void CullDynamicScene(JobFence& fence, JobFence& dependency, const SceneCullingParameters& parameters, CullingOutput& output)
{
    IUmbra* umbra = GetIUmbra();
    const Umbra::OcclusionBuffer* buffer = nullptr;
    if (output.useOcclusionCulling && umbra != nullptr && output.umbraVisibility != nullptr)
        buffer = umbra->GetUmbraVisibilityOutputBuffer(output.umbraVisibility);
    BeginJobSet(fence, CountListsWithValidRendererCount(parameters.renderers));
    for (int list = 0; list < kVisibleListCount; ++list)
    {
        const RendererCullData& renderers = parameters.renderers[list];
        if (renderers.rendererCount == 0)
        {
            // An empty list gets no job, so its size is reset here or an earlier cull's count
            // would remain.
            output.visible[list].size = 0;
            continue;
        }
        DynamicCullJobData* data = KORVI_NEW(DynamicCullJobData, kMemTempJobAlloc)();
        data->parameters = &parameters;
        data->occlusionBuffer = buffer;
        data->list = renderers;
        // Passes the flag's address, not its value, because the query may still be running. The
        // dependency makes the jobs wait for it before they read the flag.
        data->useOcclusion = &output.useOcclusionCulling;
        data->listIndex = list;
        data->output = &output.visible[list];
        // One range covers the whole list, because the job usually returns at once and the combine
        // job does the filtering. If the query gives up, this single job tests every static node
        // against the planes.
        if (list == kStaticRenderers && output.useOcclusionCulling)
            data->jobCount = ConfigureBlockRanges(data->ranges, renderers.rendererCount, 1);
        else
            data->jobCount = ConfigureBlockRanges(data->ranges, renderers.rendererCount,
                                                  gCullingWorkerCount < 0
                                                      ? CalculateJobCountWithMinIndicesPerJob(renderers.rendererCount, kMinIndicesPerCullingJob)
                                                      : CalculateJobCountWithMinIndicesPerJob(renderers.rendererCount, kMinIndicesPerCullingJob,
                                                                                              gCullingWorkerCount));
        ScheduleJobForEachJobSetInternal(fence, DynamicCullJob, data, data->jobCount, dependency, DynamicCullCombineJob, kNormalJobPriority);
    }
    EndJobSet(fence, kNormalJobPriority);
}

void SetSceneCullingWorkerCount(int workerCount)
{
    gCullingWorkerCount = workerCount;
}

void PrepareSceneNodes(CullResults* results)
{
    PROFILER_AUTO(gPrepareSceneNodesMarker, nullptr);
    // Lives on the heap because the jobs outlast this call; PrepareSceneNodesCombineJob deletes
    // it. The results must stay alive until prepareSceneNodesFence is synced.
    PrepareSceneNodesJobData* data = KORVI_NEW(PrepareSceneNodesJobData, kMemTempJobAlloc)();
    data->results = results;
    JobFence initFence;
    ScheduleJobDependsInternal(initFence, PrepareSceneNodesInitJob, data, results->sceneCullingOutputIsReady);
    for (int list = 0; list < kVisibleListCount; ++list)
        PrepareSceneNodesSetUpJob(*data, list);
    ScheduleJobInternal(results->prepareSceneNodesFence, PrepareSceneNodesCombineJob, data);
}

// The entries must really be Renderer objects, as the cast is not checked.
void InvokeOnWillRenderObject(const dynamic_array<BaseRenderer*>& renderers)
{
    if (renderers.empty())
        return;
    RendererScene& scene = GetRendererScene();
    // Held while the messages go out, because their handlers run outside code while the loop still
    // walks raw renderer pointers. It must be lifted again on the way out; the empty case returns
    // before setting it.
    scene.SetPreventAddRemoveRenderer(true);
    for (BaseRenderer* renderer : renderers)
        static_cast<Renderer*>(renderer)->SendMessage(kOnWillRenderObject);
    scene.SetPreventAddRemoveRenderer(false);
}

// Callbacks run on the calling thread, after the jobs that feed them. Use a fresh CullResults for
// each cull, since the callback arrays are added to and not emptied.
void CullScene(SceneCullingParameters& parameters, const Camera* camera, CullResults& results)
{
    PROFILER_AUTO(gSceneCullingMarker, nullptr);
    CullDynamicScene(results.sceneCullingOutputIsReady, results.occlusionBufferIsReady, parameters, results.sceneCullingOutput);
    PrepareSceneNodes(&results);
    if (parameters.cullLights)
        CullAllVisibleLights(parameters, results);
    {
        PROFILER_AUTO(gCullSendEventsMarker, nullptr);
        // The listeners receive the visible lists themselves, so the combine jobs must have packed
        // them first.
        SyncFence(results.sceneCullingOutputIsReady);
        RenderCallbacks::Get().afterCullingOutputReady.Invoke(results.sceneCullingOutput.visible, parameters.renderers);
    }
    // The combine job fills needsCullCallback and rendererCullCallbacks, so neither may be read
    // before this wait.
    SyncFence(results.prepareSceneNodesFence);
    InvokeOnWillRenderObject(results.needsCullCallback);
    // The per-type callbacks take a camera by reference, so a cull without one ends here, after
    // the OnWillRenderObject messages have gone out.
    if (camera == nullptr)
        return;
    for (int type = 0; type < kRendererTypeCount; ++type)
    {
        dynamic_array<BaseRenderer*>& list = results.rendererCullCallbacks[type];
        if (list.empty())
            continue;
        const Matrix4x4f matrix = camera->GetWorldToCameraMatrix();
        RenderCallbacks::Get().rendererCullingCallbacks[type].Invoke(list.data(), int(list.size()), *camera, matrix);
    }
}

// Accepts the camera's own intermediate renderers without any visibility test and leaves the other
// lists as they are.
void CullIntermediateRenderersOnly(const SceneCullingParameters& parameters, CullResults& results)
{
    IndexList& list = results.sceneCullingOutput.visible[kCameraIntermediateRenderers];
    // Limits the count to the room the list has: 5 renderers with space for 3 give indices 0, 1
    // and 2. A list that was never allocated has room for 0, so its null array is not written.
    const int count = std::min(parameters.renderers[kCameraIntermediateRenderers].rendererCount, list.reservedSize);
    for (int i = 0; i < count; ++i)
        list.indices[i] = uint32_t(i);
    list.size = count;
    if (parameters.cullLights)
        CullAllVisibleLights(const_cast<SceneCullingParameters&>(parameters), results);
}
