/*
 * Builds, for each node of a render queue, the list of lights that reach it, strongest first.
 * CullAllPerObjectLights prepares one shared job block on the calling thread: light spheres, block
 * ranges and a flag per node saying whether it needs lights at all. The range jobs then each fill
 * their own output, and a combine job joins these in node order into one light array with one
 * offset per node and a closing end offset. Flags for skipped nodes and off-screen lights travel
 * in the offsets' high bits.
 */
#include "Runtime/Camera/PerObjectLightCulling.h"
#include <algorithm>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"

namespace
{
    const ProfilerInformation gCullPerObjectLights("CullPerObjectLights");
    const ProfilerInformation gComputeNeedsPerObjectLights("ComputeNeedsPerObjectLights");
    const ProfilerInformation gCullPerObjectLightsCombine("CullPerObjectLightsCombine");

    // Target number of node-light pairs for one job, from which the smallest block of nodes is
    // derived.
    const int kPairsPerJob = 500;
    // Lets a shadowed directional light outrank an unshadowed one up to 16 times as bright, when
    // their render mode bias is equal.
    const float kShadowedDirectionalWeight = 16.0f;
    // The shader's sub-shader kinds of the two deferred paths.
    const int kPathKindForward = 2, kPathKindLegacyDeferred = 3, kPathKindDeferred = 4;

    // Result of one block of nodes. Offsets count from the start of this block's own lights until
    // the combine job rebases them.
    struct RangeOutput
    {
        dynamic_array<CulledLight> lights{ kMemTempJobAlloc };
        dynamic_array<uint32_t> offsets{ kMemTempJobAlloc };
    };

    // Shared by all range jobs, which only read it apart from their own entry in outputs. The
    // combine job deletes it.
    struct PerObjectJobData
    {
        const RenderNodeQueue* queue;
        const ActiveLights* activeLights;
        PerObjectLightCullingOutput* output;
        // One byte per node, filled completely before the jobs are scheduled.
        dynamic_array<uint8_t> needsLights{ kMemTempJobAlloc };
        bool hasTetrahedra;
        bool probesBaked;
        int renderingPath;
        uint32_t nodeCount;
        // Every active light's culling sphere, four lights a group: a node
        // meets four point lights' spheres in one test.
        dynamic_array<SphereGroup> lightSpheres{ kMemTempJobAlloc };
        // ranges[i] is handled by job i, which writes outputs[i]; the two arrays must keep the
        // same size.
        BlockRange ranges[16];
        int rangeCount;
        RangeOutput outputs[16];
    };

    // A real lightmap index lies below kLightmapIndexNotLightmapped; either a static or a dynamic
    // one is enough.
    bool IsLightmapped(const SharedRendererData& data)
    {
        return data.lightmapIndex[kStaticLightmap] < kLightmapIndexNotLightmapped ||
               data.lightmapIndex[kDynamicLightmap] < kLightmapIndexNotLightmapped;
    }

    // Rejects by world boxes first, then tests the node's local box against the spot's frustum.
    // The matrix runs from node space to the light's projection, so the extracted planes are
    // already in node space and the box needs no transform.
    bool SpotTouchesNode(const ActiveLight& light, const RenderNode& node)
    {
        const TransformInfo& info = node.sharedData.transformInfo;
        if (!IntersectAABBAABB(info.worldAABB, light.bounds))
            return false;
        Matrix4x4f flip, toLight;
        flip.SetScale(Vector3f(1, 1, -1));
        // The near plane must stay above zero for the projection to be valid. Range 50 gives
        // 0.0005; ranges of 10 or less get the floor of 0.0001.
        toLight.SetPerspectiveCotan(light.cotanHalfSpotAngle, std::max(light.range * 0.00001f, 0.0001f), light.range);
        toLight *= flip;
        toLight *= light.worldToLocal;
        toLight *= info.worldMatrix;
        Plane planes[6];
        ExtractProjectionPlanes(toLight, planes);
        return IntersectAABBFrustumFull(info.localAABB, planes);
    }

    // The box in its own space, for a light whose sphere meets the node's world bounds.
    bool PointTouchesNodeBox(const ActiveLight& light, const RenderNode& node)
    {
        const TransformInfo& info = node.sharedData.transformInfo;
        return IntersectTransformedAABBSphere(info.localAABB, info.worldMatrix, info.transformType, Sphere(light.position, light.range));
    }

    // The list of a node that needs its lights.
    void CullNodeLights(const PerObjectJobData& job, uint32_t nodeIndex, RangeOutput& out)
    {
        // Where this node's list starts; lights of earlier nodes in the block lie before it.
        const size_t before = out.lights.size();
        const RenderNode& node = job.queue->GetNode(nodeIndex);
        const SharedRendererData& data = node.sharedData;
        const uint32_t layerBit = LayerBit(node.layer);
        const bool lightmapped = IsLightmapped(data);
        const bool usesProbes = !lightmapped && ((job.hasTetrahedra && data.flags.GetLightProbeUsage() != 0) ||
                                                 (job.probesBaked && data.flags.GetExplicitProbe()));
        // Lights with lightmapModeForRender 1 are left out for lightmapped nodes, and outside path
        // 0 also for nodes lit by probes.
        const bool mixedAllowed = !lightmapped && !(job.renderingPath != 0 && usesProbes);
        const ActiveLights& active = *job.activeLights;
        const Vector3f centre = data.transformInfo.worldAABB.GetCenter();
        bool offscreenAdded = false;
        // The sphere hits of the group of four lights holding the current one.
        uint32_t groupHits = 0;
        int hitsGroup = -1;
        // Runs on across the kinds without a reset, so activeLights.lights must be ordered by
        // kind, with numLights giving the length of each run.
        int index = 0;
        for (int kind = 0; kind < ActiveLights::kKindCount; ++kind)
        {
            const int count = active.numLights[kind];
            for (int k = 0; k < count; ++k, ++index)
            {
                const ActiveLight& light = active.lights[size_t(index)];
                if (!(mixedAllowed || light.lightmapModeForRender != 1) || (light.cullingMask & layerBit) == 0)
                    continue;
                float score = light.luminance;
                if (kind == ActiveLights::kDirectional)
                {
                    if (light.shadowType != kShadowNone)
                        score *= kShadowedDirectionalWeight;
                }
                else
                {
                    const bool spot = kind == ActiveLights::kOnScreenSpot || kind == ActiveLights::kOffScreenSpot;
                    if (spot)
                    {
                        if (!SpotTouchesNode(light, node))
                            continue;
                    }
                    else
                    {
                        // The group test runs once and its mask is reused while the index stays in
                        // the group. Light 6 is in group 1 and owns bit 2 of the mask.
                        if (index / 4 != hitsGroup)
                        {
                            hitsGroup = index / 4;
                            groupHits = IntersectAABBSphereGroup(data.transformInfo.worldAABB, job.lightSpheres[size_t(hitsGroup)]);
                        }
                        // The group test uses the world box, which can be much larger than a
                        // rotated node, so a hit is confirmed against the node's own box.
                        if ((groupHits & (1u << (index % 4))) == 0 || !PointTouchesNodeBox(light, node))
                            continue;
                    }
                    // Falloff is estimated at the centre of the node's world box, with both
                    // distances squared to save a square root.
                    score *= LightAttenuateApproxScalar(SqrMagnitude(centre - light.position), light.range * light.range);
                    // Relies on the enum placing the off-screen kinds last, from kOffScreenSpot
                    // on.
                    if (kind >= ActiveLights::kOffScreenSpot)
                        offscreenAdded = true;
                }
                // Added after the multiplications, so neither distance nor the shadow weight
                // scales the bias.
                score += GetRenderModeSortBias(light.renderMode);
                out.lights.push_back(CulledLight{ index, score });
            }
        }
        // Best first: insertion sort for the short lists nearly every node has, introsort beyond.
        CulledLight* first = out.lights.begin() + before;
        // Both pointers are taken only after the last push_back, since growth may move the
        // storage. An empty list leaves them equal and neither sort touches anything.
        CulledLight* last = out.lights.end();
        if (last - first > 16)
            std::sort(first, last, [](const CulledLight& a, const CulledLight& b) { return a.importance > b.importance; });
        else
            for (CulledLight* i = first + 1; i < last; ++i)
            {
                // The value is held aside while weaker entries shift right: 3, 1, 2 becomes 3, 2,
                // 1. The strict comparison keeps equally important lights in active-light order
                // here, which std::sort doesn't promise.
                const CulledLight value = *i;
                CulledLight* j = i;
                for (; j > first && (j - 1)->importance < value.importance; --j)
                    *j = *(j - 1);
                *j = value;
            }
        // The start and the flag share one word, so a block's light count must stay within
        // kPerObjectLightsOffsetMask.
        out.offsets.push_back(uint32_t(before) | (offscreenAdded ? kPerObjectLightsOffScreenBit : 0u));
    }

    void CullPerObjectLightsJob(void* userData, unsigned jobIndex)
    {
        PerObjectJobData& job = *static_cast<PerObjectJobData*>(userData);
        // A job writes only to its own output, so the range jobs need no lock.
        const BlockRange& range = job.ranges[jobIndex];
        RangeOutput& out = job.outputs[jobIndex];
        // Five lights a node is just a starting capacity; push_back grows the array when nodes
        // have more.
        out.lights.reserve(size_t(range.rangeSize) * 5);
        out.offsets.reserve(size_t(range.rangeSize));
        for (int i = range.startIndex; i < range.startIndex + range.rangeSize; ++i)
        {
            // Most nodes of an unlit scene are passed over: no call for them.
            if (!job.needsLights[size_t(i)])
                out.offsets.push_back(uint32_t(out.lights.size()) | kPerObjectLightsSkippedBit);
            else
                CullNodeLights(job, uint32_t(i), out);
        }
    }

    // Must run after every range job has finished, as it reads all their outputs and then frees
    // the shared block.
    void CullPerObjectLightsCombineJob(void* userData)
    {
        PROFILER_AUTO(gCullPerObjectLightsCombine, nullptr);
        PerObjectJobData* job = static_cast<PerObjectJobData*>(userData);
        PerObjectLightCullingOutput& output = *job->output;
        size_t total = 0;
        for (int r = 0; r < job->rangeCount; ++r)
            total += job->outputs[r].lights.size();
        output.lights.clear();
        output.lights.reserve(total);
        output.offsets.clear();
        output.offsets.reserve(size_t(job->nodeCount) + 1);
        for (int r = 0; r < job->rangeCount; ++r)
        {
            // Lights already copied from earlier blocks. If block 0 gave 7 lights, a local offset
            // of 3 in block 1 becomes 10.
            const uint32_t base = uint32_t(output.lights.size());
            // The flag bits are split off before the base is added and put back unchanged.
            for (uint32_t offset : job->outputs[r].offsets)
                output.offsets.push_back((offset & ~uint32_t(kPerObjectLightsOffsetMask)) | ((offset & kPerObjectLightsOffsetMask) + base));
            output.lights.insert(output.lights.end(), job->outputs[r].lights.begin(), job->outputs[r].lights.end());
        }
        // The extra end offset lets the last node's count be found like the others: next offset
        // minus its own, both masked.
        output.offsets.push_back(uint32_t(output.lights.size()));
        KORVI_DELETE(job, kMemTempJobAlloc);
    }
}

// Tells whether drawing the node in this path can read its light list. Unclear cases answer true:
// a missing material, shader or matching sub-shader keeps the list, since a wrong false would lose
// the node's lights.
bool NodeNeedsPerObjectLights(const RenderNodeQueue& queue, uint32_t nodeIndex, int renderingPath)
{
    if (renderingPath == 0)
        return true;
    const RenderNode& node = queue.GetNode(nodeIndex);
    if (renderingPath == 1)
    {
        // A node with no materials keeps its list (nothing of it is drawn).
        if (node.materialCount <= 0)
            return true;
        for (int m = 0; m < node.materialCount; ++m)
        {
            const SharedMaterialData* material = node.materials[m].sharedMaterialData;
            const Shader* shader = material != nullptr ? material->shader : nullptr;
            const Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
            const int forward = runtime != nullptr ? runtime->GetPathSubShader(kPathKindForward) : -1;
            // A missing runtime shader leaves forward at -1, so the first test also guards the
            // dereference in the second.
            if (forward < 0 || runtime->GetSubShader(forward).GetReadsObjectLights())
                return true;
        }
        return false;
    }
    const int kind = renderingPath == 2 ? kPathKindLegacyDeferred : kPathKindDeferred;
    // Unlike path 1, a node with no materials falls through this loop and answers false.
    for (int m = 0; m < node.materialCount; ++m)
    {
        const RenderNodeMaterialInfo& info = node.materials[m];
        const SharedMaterialData* material = info.sharedMaterialData;
        const Shader* shader = material != nullptr ? material->shader : nullptr;
        const Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        int queueIndex = info.customRenderQueue;
        // -1 means the node sets no queue of its own, so the shader's queue counts, or the default
        // without a shader.
        if (queueIndex == -1)
            queueIndex = runtime != nullptr ? runtime->GetRenderQueue() : int(Prismel::IntShader::kDefaultRenderQueue);
        if (queueIndex > 2500)
            return true;
        if (runtime == nullptr || runtime->GetPathSubShader(kind) == -1)
            return true;
    }
    return false;
}

// Schedules the culling and returns without waiting. The queue, the lights and the output are kept
// by pointer, so they must stay alive and unchanged until output.fence has completed.
void CullAllPerObjectLights(int renderingPath, const RenderNodeQueue& queue, const ActiveLights& activeLights, PerObjectLightCullingOutput& output)
{
    const uint32_t nodeCount = queue.GetNodeCount();
    const uint32_t lightCount = uint32_t(activeLights.lights.size());
    if (nodeCount == 0 || lightCount == 0)
        return;
    PROFILER_AUTO(gCullPerObjectLights, nullptr);
    PerObjectJobData* job = KORVI_NEW(PerObjectJobData, kMemTempJobAlloc)();
    job->queue = &queue;
    job->activeLights = &activeLights;
    job->output = &output;
    const LightmapSettings* lightmaps = GetLightmapSettingsPtr();
    job->hasTetrahedra = lightmaps != nullptr && lightmaps->HasLightProbeTetrahedra();
    job->probesBaked = lightmaps != nullptr && lightmaps->AreLightProbesBaked();
    job->renderingPath = renderingPath;
    job->nodeCount = nodeCount;
    {
        dynamic_array<Sphere> spheres(kMemTempAlloc);
        spheres.resize_uninitialized(lightCount);
        // Every light gets a sphere, even directional and spot lights whose sphere is not tested,
        // so that a light's index leads straight to its group and bit.
        for (uint32_t i = 0; i < lightCount; ++i)
            spheres[i] = Sphere(activeLights.lights[i].position, activeLights.lights[i].range);
        job->lightSpheres.resize_uninitialized(size_t(GetSphereGroupCount(int(lightCount))));
        PrepareSphereGroups(spheres.data(), int(lightCount), job->lightSpheres.data());
    }
    // Computed in 64 bits because the product can exceed 32. For example, 2000 nodes and 10 lights
    // make 20000 pairs, 40 pieces and at least 50 nodes a job. With 10 nodes and 1000 lights the
    // division gives 0, which is raised to 1.
    const uint64_t pairs = uint64_t(nodeCount) * lightCount;
    const uint64_t pieces = (pairs + kPairsPerJob - 1) / kPairsPerJob;
    const int perJob = int(std::max<uint64_t>(1, nodeCount / std::max<uint64_t>(pieces, 1)));
    job->rangeCount = ConfigureBlockRangesWithMinIndicesPerJob(job->ranges, int(nodeCount), perJob);
    {
        PROFILER_AUTO(gComputeNeedsPerObjectLights, nullptr);
        // Starting at 1 already gives the right answer for path 0, which skips the loop below.
        job->needsLights.resize_initialized(nodeCount, 1);
        // In the forward path the answer of a one-material node is its
        // material's; neighbouring nodes mostly share one, so the last
        // material's answer is kept instead of walking to its sub-shader again.
        const SharedMaterialData* lastMaterial = nullptr;
        uint8_t lastAnswer = 1;
        if (renderingPath != 0)
            for (uint32_t i = 0; i < nodeCount; ++i)
            {
                const RenderNode& node = queue.GetNode(i);
                // Only path 1 qualifies: in the deferred paths the answer also depends on the
                // node's customRenderQueue, so two nodes with the same material can differ.
                const SharedMaterialData* single =
                    renderingPath == 1 && node.materialCount == 1 && node.materials != nullptr ? node.materials[0].sharedMaterialData : nullptr;
                // The null test matters because lastMaterial starts as null and would otherwise
                // match nodes without a single material.
                if (single != nullptr && single == lastMaterial)
                {
                    job->needsLights[i] = lastAnswer;
                    continue;
                }
                job->needsLights[i] = NodeNeedsPerObjectLights(queue, i, renderingPath) ? 1 : 0;
                if (single != nullptr)
                {
                    lastMaterial = single;
                    lastAnswer = job->needsLights[i];
                }
            }
    }
    // The block belongs to the jobs from here on and must not be touched after this call.
    ScheduleJobForEachInternal(output.fence, &CullPerObjectLightsJob, job, job->rangeCount, &CullPerObjectLightsCombineJob);
}
