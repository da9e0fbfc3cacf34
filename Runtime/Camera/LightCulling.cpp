/*
 * Builds a camera's list of active lights and picks those that need shadow culling.
 * CullAllVisibleLights drives it: it gathers usable lights from the manager, adds the directional
 * ones, tests the local ones against the frustum (and occlusion data if present) in jobs, waits
 * for them, then appends the local records. The records lie grouped by kind in one array:
 * directional, on-screen spot, on-screen point, off-screen spot, off-screen point. The counts per
 * kind are the only borders between the groups, so the order of appending must not change.
 */
#include "Runtime/Camera/LightCulling.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Geometry/BoundingUtils.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Interfaces/IUmbra.h"
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Umbra/UmbraModule.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation gCullAllVisibleLights("CullAllVisibleLights");
    const ProfilerInformation gFindActiveLights("FindActiveLights");
    const ProfilerInformation gAddDirectionalLights("AddDirectionalLights");
    const ProfilerInformation gFindDirectionalShadowCastingLights("FindDirectionalShadowCastingLights");
    const ProfilerInformation gFrustumAndOcclusionCullLocalLights("FrustumAndOcculusionCullLocalLights");
    const ProfilerInformation gCullLightFrustumLocal("CullLightFrustumLocal");
    const ProfilerInformation gFrustumAndOcclusionCullLocalLightsCombine("FrustumAndOcculusionCullLocalLightsCombine");
    const ProfilerInformation gOcclusionAndConnectivityCullLight("OcclusionAndConnectivityCullLight");
    const ProfilerInformation gAddActiveLocalLights("AddActiveLocalLights");
    const ProfilerInformation gFindLocalShadowCastingLights("FindLocalShadowCastingLights");
    const ProfilerInformation gFindBrightestDirectionalLight("FindBrightestDirectionalLight");

    const int kMinLocalLightsPerJob = 16;
    const float kMinLightIntensity = 0.001f;
    const float kShadowedMainLightWeight = 16.0f;
    const float kInfinity = std::numeric_limits<float>::infinity();

    // The weights add up to 1, so a white light scores exactly its intensity.
    float Luminance(const SharedLightData& data)
    {
        return (0.3f * data.m_Color.r + 0.59f * data.m_Color.g + 0.11f * data.m_Color.b) * data.m_Intensity;
    }

    // Signed distance from the camera along its forward axis, negative behind it; cameraForward
    // must have unit length for this to be in world units.
    float Depth(const ShadowCullData& data, const Vector3f& p)
    {
        return Dot(data.cameraForward, p) - Dot(data.cameraForward, data.cameraPosition);
    }
}

// 2 keeps the light out of culling altogether (see IsLightActiveForCulling), 1 keeps it only while
// its shadows are in view (see AddLocalRecord), and 0 puts no such limit on it. A negative baked
// index, such as the -2 of ResetBakedIndex, gives 0, but an area light gives 2 whatever its index.
int GetLightmapModeForRender(const SharedLightData& data)
{
    if (data.m_Type == kLightArea)
        return 2;
    if (data.m_BakedIndex < 0)
        return 0;
    return data.m_Lightmapping == kLightmappingRealtimeOnly ? 1 : 2;
}

// Area lights have mode 2 and so never pass. The intensity limit is inclusive: 0.001 still passes.
bool IsLightActiveForCulling(const Light& light, uint32_t cameraCullingMask)
{
    const SharedLightData& data = light.GetLightData();
    return GetLightmapModeForRender(data) != 2 && (data.m_CullingMask & cameraCullingMask) != 0 && data.m_Intensity >= kMinLightIntensity &&
           IsLightValidToRender(light);
}

// The -1 for vertex-only lights equals the starting best score of both searches, which compare
// with a strict greater-than, so such a light cannot win. Shadows multiply the score by 16: a
// shadowed light of luminance 0.1 scores 1.6 and beats an unshadowed one of 1.5.
float GetMainLightScore(const SharedLightData& data)
{
    if (data.m_RenderMode == kLightRenderModeForceVertex)
        return -1.0f;
    float score = Luminance(data);
    if (data.m_Shadows.m_Type != kShadowNone)
        score *= kShadowedMainLightWeight;
    return score;
}

// Appends to the arrays without clearing them. The three local arrays grow in step, so one index
// means the same light in localLights, lightSpheres and shadowFlags; the culling jobs and
// AddActiveLocalLights depend on that.
void FindActiveLights(dynamic_array<Light*>& directionalLights, dynamic_array<Light*>& localLights, dynamic_array<Vector4f>& lightSpheres,
                      dynamic_array<uint8_t>& shadowFlags, const ShadowCullData& data)
{
    PROFILER_AUTO(gFindActiveLights, nullptr);
    LightManager* manager = GetLightManager();
    if (manager == nullptr)
        return;
    for (ListNode<Light>& node : manager->GetAllLights())
    {
        Light& light = *node;
        if (!IsLightActiveForCulling(light, data.cullingMask))
            continue;
        const SharedLightData& shared = light.GetLightData();
        switch (shared.m_Type)
        {
            case kLightDirectional:
                directionalLights.push_back(&light);
                break;
            case kLightSpot:
            case kLightPoint:
            {
                const float range = shared.GetRange();
                // The sphere is centred on the light itself. A spot's rim lies farther away than
                // its range, by 1/cos of the half angle: at a spot angle of 90° and range 10 the
                // radius is about 14.1.
                const float radius = shared.m_Type == kLightPoint ? range : range * shared.m_InvCosHalfSpotAngle;
                localLights.push_back(&light);
                lightSpheres.push_back(Vector4f(shared.GetWorldPosition(), radius));
                shadowFlags.push_back(shared.m_Shadows.m_Type != kShadowNone ? 1 : 0);
                break;
            }
            default:
                ErrorStringObject("Unsupported light type", &light);
                break;
        }
    }
}

// Puts the main light first and the others after it in their incoming order, so hasMainLight is
// enough to tell that the first record is the main one. If every light is vertex-only there is no
// main light, but all of them are still added.
void AddDirectionalLights(Light* const* lights, unsigned count, ActiveLights& active)
{
    PROFILER_AUTO(gAddDirectionalLights, nullptr);
    int mainIndex = -1;
    float best = -1.0f;
    for (unsigned i = 0; i < count; ++i)
    {
        const SharedLightData& data = lights[i]->GetLightData();
        if (data.m_RenderMode == kLightRenderModeForceVertex)
            continue;
        const float score = GetMainLightScore(data);
        // Strictly greater, so of two equal scores the earlier light stays the main one.
        if (score > best)
        {
            best = score;
            mainIndex = int(i);
        }
    }
    const size_t first = active.lights.size();
    auto add = [&](Light* light) {
        const SharedLightData& data = light->GetLightData();
        ActiveLight record = MakeActiveLight(data, light);
        record.shadowedLightIndex = -1;
        // Set without a distance test; whether the light casts shadows at all is decided by its
        // shadow type in FindShadowCastingLights.
        record.hasShadowsInView = true;
        record.isOnScreen = true;
        record.isOffScreen = false;
        record.lightmapModeForRender = GetLightmapModeForRender(data);
        // A directional light reaches everywhere, so it gets infinite extents and the full screen
        // for both eyes.
        record.bounds = AABB(Vector3f(0, 0, 0), Vector3f(kInfinity, kInfinity, kInfinity));
        record.screenRect = Rectf(0, 0, 1, 1);
        record.screenRectRight = Rectf(0, 0, 1, 1);
        record.fadeFactor = 1.0f;
        if (data.m_Shadows.m_Type != kShadowNone)
            active.anyDirectionalLightHasShadows = true;
        active.lights.push_back(record);
    };
    if (mainIndex >= 0)
        add(lights[mainIndex]);
    // With no main light the index is -1, which matches no entry, so nothing is skipped.
    for (unsigned i = 0; i < count; ++i)
        if (int(i) != mainIndex)
            add(lights[i]);
    active.hasMainLight = mainIndex >= 0;
    active.numLights[ActiveLights::kDirectional] = int32_t(active.lights.size() - first);
}

// Describes the light's volume as flat polygons, clips them in front of the camera, and projects
// the rest once per eye. A spot is a pyramid of one quad and four triangles (16 vertices); a point
// light is a cube of six quads (24 vertices, the size of the array). The out array needs eyeCount
// entries.
void CalculateLightScreenBounds(const ShadowCullData& data, const SharedLightData& light, const Matrix4x4f& lightMatrix, int eyeCount,
                                LightScreenInfo* out)
{
    Vector3f vertices[24];
    uint8_t counts[6];
    int polygonCount = 0;
    const float range = light.GetRange();
    if (light.m_Type == kLightSpot)
    {
        SpotLightBounds spot;
        CalculateSpotLightBounds(range, light.m_CotanHalfSpotAngle, lightMatrix, spot);
        int v = 0;
        for (int i = 1; i <= 4; ++i)
            vertices[v++] = spot.points[i];
        counts[polygonCount++] = 4;
        // Each side joins point 0, the tip, with two neighbouring base corners. The modulo closes
        // the ring: i = 1 pairs corners 1 and 2, i = 4 pairs corners 4 and 1.
        for (int i = 1; i <= 4; ++i)
        {
            vertices[v++] = spot.points[0];
            vertices[v++] = spot.points[i];
            vertices[v++] = spot.points[i % 4 + 1];
            counts[polygonCount++] = 3;
        }
    }
    else
    {
        // The cube of half-size range around the position.
        const Vector3f c = light.GetWorldPosition();
        MinMaxAABB box(c - Vector3f(range, range, range), c + Vector3f(range, range, range));
        Vector3f corners[8];
        box.CalculateVertices(corners);
        // The indices presume the corner order of CalculateVertices; a change there needs a
        // matching change here.
        static const int kFaces[6][4] = { { 0, 1, 2, 3 }, { 7, 6, 5, 4 }, { 0, 4, 5, 1 }, { 1, 5, 6, 2 }, { 2, 6, 7, 3 }, { 3, 7, 4, 0 } };
        int v = 0;
        for (int f = 0; f < 6; ++f)
        {
            for (int k = 0; k < 4; ++k)
                vertices[v++] = corners[kFaces[f][k]];
            counts[polygonCount++] = 4;
        }
    }
    // Just beyond the near plane.
    const float t = Dot(data.cameraForward, data.cameraPosition + data.cameraForward * data.projectionNear);
    // The extra push grows with the size of the coordinates and the range, so it does not vanish
    // in float rounding far from the origin: for t = 1000 and range 10 it is about 0.1.
    const Plane clip(data.cameraForward, -t - 0.0001f * (std::fabs(t) + range));
    for (int eye = 0; eye < eyeCount; ++eye)
    {
        // In stereo only the projection differs per eye; both use the clip plane of the one camera
        // position.
        const Matrix4x4f& worldToClip = eyeCount > 1 ? data.stereoWorldToClip[eye] : data.cameraWorldToClip;
        MinMaxAABB bounds;
        CalcHullBounds(vertices, counts, polygonCount, clip, worldToClip, bounds);
        const Vector3f mn = bounds.GetMin(), mx = bounds.GetMax();
        LightScreenInfo& info = out[eye];
        if (mn.x < mx.x && mn.y < mx.y)
        {
            // Maps clip coordinates from -1..1 to 0..1: an extent from -0.5 to 0.5 becomes
            // position 0.25 and size 0.5.
            info.rect = Rectf((mn.x + 1.0f) * 0.5f, (mn.y + 1.0f) * 0.5f, (mx.x - mn.x) * 0.5f, (mx.y - mn.y) * 0.5f);
            info.valid = true;
        }
        else
        {
            // No positive width and height means nothing to draw on. AddActiveLocalLights treats a
            // light that is invalid for all eyes as off-screen.
            info.rect = Rectf(0, 0, 0, 0);
            info.valid = false;
        }
    }
}

namespace
{
    // One block shared by all range jobs and the combine step, which deletes it. It only points at
    // the caller's arrays and parameters, so these must stay alive and unmoved until the fence is
    // done. Each job writes only to its own slice and its own count entries, so the jobs need no
    // locks.
    struct LocalLightCullJobData
    {
        const SceneCullingParameters* parameters;
        const ShadowCullData* cullData;
        const Vector4f* spheres;
        Light* const* lights;
        LightScreenInfo* screenInfos;
        int eyeCount;
        BlockRange ranges[16];
        int rangeCount;
        // Per range: indices and fades written from the range's start.
        uint32_t* visible;
        uint32_t* offscreen;
        float* offscreenFades;
        int visibleCounts[16];
        int offscreenCounts[16];
        // Non-null: the camera culls with occlusion data, and the module
        // filters each range's visible lights (shadowed ones first).
        IUmbra* umbra;
        int lightCount;
        const uint8_t* shadowFlags;
        IndexList* outVisible;
        IndexList* outOffscreen;
        dynamic_array<float>* outFades;
    };

    // Sorts the lights of one range into visible, off-screen but near, and dropped. Results are
    // packed from the start of the range's slice, and the counts written at the end tell the
    // combine step how much of the slice is filled.
    void CullLocalLightsJob(void* userData, unsigned jobIndex)
    {
        LocalLightCullJobData& job = *static_cast<LocalLightCullJobData*>(userData);
        const BlockRange& range = job.ranges[jobIndex];
        int visibleCount = 0, offscreenCount = 0;
        {
            PROFILER_AUTO(gCullLightFrustumLocal, nullptr);
            for (int i = range.startIndex; i < range.startIndex + range.rangeSize; ++i)
            {
                // One entry per light and eye: in stereo, light 3 owns entries 6 and 7.
                LightScreenInfo* info = job.screenInfos + size_t(i) * size_t(job.eyeCount);
                // Only visible lights get their bounds computed below, so the others must be
                // marked invalid here.
                for (int e = 0; e < job.eyeCount; ++e)
                    info[e].valid = false;
                const Vector4f& sphere = job.spheres[i];
                const Vector3f centre(sphere.x, sphere.y, sphere.z);
                const float d = PointDistanceToFrustum(centre, job.parameters->cullingPlanes, job.parameters->cullingPlaneCount);
                const float r = sphere.w;
                // The sphere reaches into the frustum when its radius exceeds the distance of its
                // centre. A sphere that merely touches, with both equal, counts as off-screen.
                if (r > d)
                {
                    job.visible[range.startIndex + visibleCount++] = uint32_t(i);
                    const SharedLightData& light = job.lights[i]->GetLightData();
                    CalculateLightScreenBounds(*job.cullData, light, light.m_LocalToWorld, job.eyeCount, info);
                }
                else if (d < 2.0f * r)
                {
                    job.offscreen[range.startIndex + offscreenCount] = uint32_t(i);
                    // Fades from 1 when the sphere touches the frustum to 0 when its centre is two
                    // radii away: with r = 10 and d = 15 the result is 0.5. This branch needs r <=
                    // d < 2r, so r is positive and the division is valid.
                    job.offscreenFades[range.startIndex + offscreenCount] = 1.0f - (d - r) / r;
                    ++offscreenCount;
                }
            }
        }
        if (job.umbra != nullptr)
        {
            PROFILER_AUTO(gOcclusionAndConnectivityCullLight, nullptr);
            UmbraLocalLightCullData data;
            data.parameters = job.parameters;
            data.lightSpheres = job.spheres;
            data.lightCount = job.lightCount;
            data.castsShadows = job.shadowFlags;
            data.visibleLights = job.visible;
            // The module gets a copy of the range cut down to the filled part of the slice, and
            // reports the survivors through its size. The original range must stay as it is, since
            // its start and size describe the lights, not the results.
            BlockRange visibleRange = range;
            visibleRange.rangeSize = visibleCount;
            job.umbra->OcclusionCullLocalLights(&data, visibleRange);
            // Never lets the count grow past what this job has written. Lights removed here are
            // not moved to the off-screen list; they end up in neither.
            visibleCount = std::min(visibleRange.rangeSize, visibleCount);
        }
        job.visibleCounts[jobIndex] = visibleCount;
        job.offscreenCounts[jobIndex] = offscreenCount;
    }

    // Closes the gaps between the slices, range by range, so the order does not depend on which
    // job finished first. Entry k of the fades belongs to entry k of the off-screen list.
    void CullLocalLightsCombine(void* userData)
    {
        PROFILER_AUTO(gFrustumAndOcclusionCullLocalLightsCombine, nullptr);
        LocalLightCullJobData* job = static_cast<LocalLightCullJobData*>(userData);
        IndexList& visible = *job->outVisible;
        IndexList& offscreen = *job->outOffscreen;
        dynamic_array<float>& fades = *job->outFades;
        visible.size = 0;
        offscreen.size = 0;
        fades.clear();
        for (int r = 0; r < job->rangeCount; ++r)
        {
            const int start = job->ranges[r].startIndex;
            for (int k = 0; k < job->visibleCounts[r]; ++k)
                visible.indices[visible.size++] = job->visible[start + k];
            for (int k = 0; k < job->offscreenCounts[r]; ++k)
            {
                offscreen.indices[offscreen.size++] = job->offscreen[start + k];
                fades.push_back(job->offscreenFades[start + k]);
            }
        }
        // Everything has been copied out by now, and no range job is left that could use the
        // block.
        free_alloc_internal(job->visible, kMemTempJobAlloc);
        free_alloc_internal(job->offscreen, kMemTempJobAlloc);
        free_alloc_internal(job->offscreenFades, kMemTempJobAlloc);
        KORVI_DELETE(job, kMemTempJobAlloc);
    }

    // The memory is not filled here, so only entries below the counts recorded by a job may be
    // read.
    template<class T>
    T* AllocateJobArray(size_t count)
    {
        return static_cast<T*>(malloc_internal(sizeof(T) * std::max<size_t>(count, 1), 16, kMemTempJobAlloc, 0, __FILE__, __LINE__));
    }
}

// Returns before the work is done: the outputs may be read only after waiting on done, and
// everything passed by reference must live until then. With no local lights nothing is scheduled,
// and the fence and outputs stay as they were passed in.
void CullLocalLights(JobFence& done, const JobFence& dependsOn, const SceneCullingParameters& parameters, const dynamic_array<Vector4f>& lightSpheres,
                     const dynamic_array<uint8_t>& shadowFlags, IndexList& visible, IndexList& offscreen, dynamic_array<float>& fades,
                     dynamic_array<LightScreenInfo>& screenInfos, Light* const* lights, const ShadowCullData& data)
{
    const int count = int(lightSpheres.size());
    if (count == 0)
        return;
    PROFILER_AUTO(gFrustumAndOcclusionCullLocalLights, nullptr);
    const int eyeCount = data.stereo ? 2 : 1;
    // Sized before its address is handed to the jobs; resizing it while they run would leave them
    // with a dangling pointer.
    screenInfos.resize_initialized(size_t(count) * size_t(eyeCount));

    LocalLightCullJobData* job = KORVI_NEW(LocalLightCullJobData, kMemTempJobAlloc)();
    job->parameters = &parameters;
    job->cullData = &data;
    job->spheres = lightSpheres.data();
    job->lights = lights;
    job->screenInfos = screenInfos.data();
    job->eyeCount = eyeCount;
    // Asks for at least 16 lights per range, so that a short list is not cut into jobs too small
    // to pay off.
    job->rangeCount = ConfigureBlockRangesWithMinIndicesPerJob(job->ranges, count, kMinLocalLightsPerJob);
    job->visible = AllocateJobArray<uint32_t>(size_t(count));
    job->offscreen = AllocateJobArray<uint32_t>(size_t(count));
    job->offscreenFades = AllocateJobArray<float>(size_t(count));
    // The module itself tells, per range, whether the camera's query could
    // use occlusion; it is only asked when the camera culls with a tome.
    const CullingOutput* output = parameters.cullingOutput;
    IUmbra* umbra = GetIUmbra();
    const bool occlusion = umbra != nullptr && output != nullptr && parameters.umbraTome != nullptr && output->umbraVisibility != nullptr;
    job->umbra = occlusion ? umbra : nullptr;
    job->lightCount = count;
    // Flags that do not cover every light are withheld, so the module cannot index past their end.
    job->shadowFlags = shadowFlags.size() >= size_t(count) ? shadowFlags.data() : nullptr;
    job->outVisible = &visible;
    job->outOffscreen = &offscreen;
    job->outFades = &fades;
    // Starts after dependsOn, which for this camera is the fence of the scene culling whose
    // occlusion results the jobs may read. The combine function runs once, after the last range.
    ScheduleJobForEachDependsInternal(done, &CullLocalLightsJob, job, job->rangeCount, dependsOn, &CullLocalLightsCombine);
}

namespace
{
    // The record of a local light as both passes make it.
    void AddLocalRecord(const ShadowCullData& data, Light* light, int localIndex, const LightScreenInfo* infos, int eyeCount, bool onScreen,
                        float visibility, ActiveLights& active)
    {
        const SharedLightData& shared = light->GetLightData();
        ActiveLight record = MakeActiveLight(shared, light);
        record.shadowedLightIndex = -1;
        record.stereoRects = eyeCount > 1;
        record.isOnScreen = onScreen;
        // The off-screen pass has no screen information and gets empty rectangles. In mono the
        // right rectangle repeats the left one.
        record.screenRect = onScreen && infos != nullptr ? infos[0].rect : Rectf(0, 0, 0, 0);
        record.screenRectRight = onScreen && infos != nullptr && eyeCount > 1 ? infos[1].rect : record.screenRect;
        record.fadeFactor = visibility;
        record.localLightIndex = localIndex;
        const float range = shared.GetRange();
        record.positionRange = Vector4f(shared.GetWorldPosition(), range);
        record.isOffScreen = !onScreen;
        record.lightmapModeForRender = GetLightmapModeForRender(shared);
        const Vector3f position = shared.GetWorldPosition();
        const float centreDepth = Depth(data, position);
        // View space looks along negative z, so a light 5 units ahead of the camera is stored as
        // -5.
        record.viewSpaceZ = -centreDepth;
        float nearest;
        if (shared.m_Type == kLightPoint)
        {
            record.bounds = AABB(position, Vector3f(range, range, range));
            nearest = centreDepth - range;
            // Errs on the side of intersecting, by widening the range by 1.27 and moving the plane
            // by 0.1 percent. With a near plane of 0.3 and range 10, a light up to about 13 units
            // ahead is still flagged.
            record.intersectsNear = data.nearPlane * 1.001f >= centreDepth - 1.27f * range;
            record.intersectsFar = data.farPlane * 0.999f <= centreDepth + 1.27f * range;
        }
        else
        {
            SpotLightBounds spot;
            CalculateSpotLightBounds(range, shared.m_CotanHalfSpotAngle, shared.m_LocalToWorld, spot);
            MinMaxAABB box;
            float minDepth = kInfinity, maxDepth = -kInfinity;
            for (const Vector3f& p : spot.points)
            {
                box.Encapsulate(p);
                const float depth = Depth(data, p);
                minDepth = std::min(minDepth, depth);
                maxDepth = std::max(maxDepth, depth);
            }
            record.bounds = AABB(box);
            // The base corners can lie farther out than the range, so neither value alone is sure
            // to be the nearest. The two plane flags use only the cone's points, which is tighter.
            nearest = std::min(minDepth, centreDepth - range);
            record.intersectsNear = data.nearPlane * 1.001f >= minDepth;
            record.intersectsFar = data.farPlane * 0.999f <= maxDepth;
            // The light is only marked as not on screen. Its record is still appended to the group
            // the caller is counting, otherwise the counts per kind would no longer match the
            // array.
            if (nearest > data.farPlane)
            {
                record.isOnScreen = false;
                record.screenRect = Rectf(0, 0, 0, 0);
                record.screenRectRight = Rectf(0, 0, 0, 0);
            }
        }
        // Shadows must begin before the shadow distance, and that distance must itself lie beyond
        // the near plane, or no visible point could receive them.
        record.hasShadowsInView = nearest < data.shadowDistance && data.shadowDistance > data.nearPlane;
        if (data.hasShadowSphere && record.hasShadowsInView)
        {
            const float reach = range + data.shadowSphereRadius;
            // A cheap test of two spheres, with squared lengths to avoid a root, ahead of the
            // finer test on the bounds. With range 10 and shadow sphere radius 40, a light more
            // than 50 units from the sphere's centre casts no shadows in view.
            if (SqrMagnitude(position - data.shadowSphereCenter) > reach * reach)
                record.hasShadowsInView = false;
            else
                record.hasShadowsInView = IsObjectWithinShadowRange(data.jobData, record.bounds);
        }
        // Its direct light is baked: it matters only for the shadows it casts in view.
        if (record.lightmapModeForRender == 1 && !record.hasShadowsInView)
        {
            record.isOnScreen = false;
            record.screenRect = Rectf(0, 0, 0, 0);
            record.screenRectRight = Rectf(0, 0, 0, 0);
        }
        active.lights.push_back(record);
    }
}

// Each list is walked twice, spots first and points second, which yields the grouping by kind
// without a sort. The on-screen groups must be complete before the first off-screen record is
// added. On entry, fades holds one value for each entry of offscreen.
void AddActiveLocalLights(const ShadowCullData& data, Light* const* lights, const Vector4f* spheres, const IndexList& visible, float* fades,
                          IndexList& offscreen, ActiveLights& active, const LightScreenInfo* screenInfos)
{
    (void)spheres;
    PROFILER_AUTO(gAddActiveLocalLights, nullptr);
    const int eyeCount = data.stereo ? 2 : 1;
    const int kTypes[2] = { kLightSpot, kLightPoint };
    const ActiveLights::Kind kOnScreen[2] = { ActiveLights::kOnScreenSpot, ActiveLights::kOnScreenPoint };
    const ActiveLights::Kind kOffScreen[2] = { ActiveLights::kOffScreenSpot, ActiveLights::kOffScreenPoint };
    // Visible lights with an empty rectangle join the off-screen ones at full visibility.
    dynamic_array<uint32_t> extraOffscreen(kMemTempJobAlloc);
    for (int t = 0; t < 2; ++t)
    {
        for (int v = 0; v < visible.size; ++v)
        {
            const int i = int(visible[v]);
            if (lights[i]->GetLightData().m_Type != kTypes[t])
                continue;
            const LightScreenInfo* info = screenInfos + size_t(i) * size_t(eyeCount);
            // One eye is enough to keep the light on screen; an eye that does not see it
            // contributes its empty rectangle.
            LightScreenInfo merged[2];
            bool valid = false;
            for (int e = 0; e < eyeCount; ++e)
            {
                merged[e] = info[e];
                valid = valid || info[e].valid;
            }
            if (valid)
            {
                AddLocalRecord(data, lights[i], i, merged, eyeCount, true, 1.0f, active);
                active.numLights[kOnScreen[t]]++;
            }
            else
                extraOffscreen.push_back(uint32_t(i));
        }
    }
    // The off-screen list grows by those lights with fade 1 (the list has room: every light is in one list).
    dynamic_array<float> allFades(kMemTempJobAlloc);
    // Copied because the caller's fades come as a bare pointer and cannot be extended.
    allFades.assign(fades, fades + offscreen.size);
    for (uint32_t i : extraOffscreen)
    {
        if (offscreen.size < offscreen.reservedSize)
            offscreen.indices[offscreen.size++] = i;
        allFades.push_back(1.0f);
    }
    for (int t = 0; t < 2; ++t)
        for (int o = 0; o < offscreen.size; ++o)
        {
            const int i = int(offscreen[o]);
            if (lights[i]->GetLightData().m_Type != kTypes[t])
                continue;
            // The fade is looked up by position in the list, not by the light's index.
            AddLocalRecord(data, lights[i], i, nullptr, eyeCount, false, allFades[size_t(o)], active);
            active.numLights[kOffScreen[t]]++;
        }
}

namespace
{
    bool QualityHasShadows()
    {
        // Missing quality settings count as shadows off.
        const QualitySettings* quality = GetQualitySettingsPtr();
        return quality != nullptr && quality->GetCurrent().shadows != 0;
    }

    // Links the two arrays both ways: the active light stores its place in shadowedLights, and the
    // new entry stores the active light's index. Both are plain indices, so reordering either
    // array afterwards breaks the link.
    void FindShadowCastingLights(ActiveLights& active, int first, int last, CullResults& results)
    {
        for (int i = first; i < last; ++i)
        {
            ActiveLight& light = active.lights[size_t(i)];
            if (!(light.hasShadowsInView && light.isOnScreen && light.shadowType != kShadowNone))
            {
                light.shadowedLightIndex = -1;
                continue;
            }
            // Taken before the entry is added, so the current size is the index the new entry will
            // get.
            light.shadowedLightIndex = int32_t(results.shadowedLights.size());
            ShadowedLight& shadowed = results.shadowedLights.emplace_back();
            shadowed.activeLightIndex = i;
        }
    }
}

// The steps depend on each other: directional records go first, local culling runs in jobs while
// directional shadow casters are handled, and the local records can be added only after the wait.
// The local shadow casters come last because they need those records.
void CullAllVisibleLights(SceneCullingParameters& parameters, CullResults& results)
{
    PROFILER_AUTO(gCullAllVisibleLights, nullptr);
    ActiveLights& active = results.activeLights;
    // Done ahead of the early return, so a camera without lights does not keep the lists of its
    // previous run.
    active.lights.clear();
    active.lightSpheres.clear();
    active.ClearCounts();
    LightManager* manager = GetLightManager();
    size_t lightCount = 0;
    // Counts every registered light, usable or not, as an upper bound for the reservations below.
    if (manager != nullptr)
        for (ListNode<Light>& node : manager->GetAllLights())
        {
            (void)node;
            ++lightCount;
        }
    if (lightCount == 0)
        return;

    // Stands in when no shadow data was prepared for this camera. It lives on the stack and the
    // jobs point to it, which is one more reason why the wait below cannot be left out.
    ShadowCullData fallback;
    if (results.shadowCullData == nullptr)
        SetupShadowCullDataFromParameters(parameters, fallback);
    const ShadowCullData& data = results.shadowCullData != nullptr ? *results.shadowCullData : fallback;

    dynamic_array<Light*> directional(kMemTempJobAlloc), local(kMemTempJobAlloc);
    dynamic_array<float> fades(kMemTempJobAlloc);
    dynamic_array<uint8_t> shadowFlags(kMemTempJobAlloc);
    directional.reserve(lightCount);
    local.reserve(lightCount);
    fades.reserve(lightCount);
    shadowFlags.reserve(lightCount);
    active.lightSpheres.reserve(lightCount);
    FindActiveLights(directional, local, active.lightSpheres, shadowFlags, data);

    active.lights.reserve(directional.size() + local.size());
    AddDirectionalLights(directional.data(), unsigned(directional.size()), active);

    // Room for one entry per light, so adding local entries later does not move the directional
    // ones already passed on for culling.
    results.shadowedLights.reserve(lightCount);
    int directionalShadowed = 0;
    {
        PROFILER_AUTO(gFindDirectionalShadowCastingLights, nullptr);
        // The light list was just cleared, so the directional records begin at index 0.
        FindShadowCastingLights(active, 0, active.GetDirectionalCount(), results);
        directionalShadowed = int(results.shadowedLights.size());
    }

    IndexList visible, offscreen;
    InitIndexList(visible, uint32_t(local.size()));
    InitIndexList(offscreen, uint32_t(local.size()));
    dynamic_array<LightScreenInfo> screenInfos(kMemTempJobAlloc);
    JobFence localLightsDone;
    CullLocalLights(localLightsDone, results.sceneCullingOutputIsReady, parameters, active.lightSpheres, shadowFlags, visible, offscreen, fades,
                    screenInfos, local.data(), data);
    // Runs while the local light jobs are in flight, so it must not change the arrays they use.
    if (directionalShadowed > 0)
        CullDirectionalShadowCasters(directionalShadowed, parameters, results);
    // The jobs hold pointers to local arrays of this function, and the lists are filled only by
    // their combine step, so nothing below may move above this wait.
    SyncFence(localLightsDone);

    AddActiveLocalLights(data, local.data(), active.lightSpheres.data(), visible, fades.data(), offscreen, active, screenInfos.data());
    DestroyIndexList(visible);
    DestroyIndexList(offscreen);

    // When this is skipped, the local lights keep the shadowedLightIndex of -1 that AddLocalRecord
    // gave them.
    if (QualityHasShadows() && parameters.renderPath != 0)
    {
        PROFILER_AUTO(gFindLocalShadowCastingLights, nullptr);
        const int first = int(results.shadowedLights.size());
        // On-screen spots and points are neighbours, so one span covers both: after 2 directional
        // lights, 3 spots and 4 points give indices 2 up to, but not including, 9.
        const int begin = active.GetFirst(ActiveLights::kOnScreenSpot);
        const int end = begin + active.numLights[ActiveLights::kOnScreenSpot] + active.numLights[ActiveLights::kOnScreenPoint];
        FindShadowCastingLights(active, begin, end, results);
        const int last = int(results.shadowedLights.size());
        if (last > first)
            CullLocalLightShadowCasters(first, last, parameters.excludeLightmappedShadowCasters, results);
    }
}

// Uses the same score as AddDirectionalLights but works on the manager's list directly, without a
// camera. Returns null when no directional light qualifies; on equal scores the earlier light
// wins.
Light* FindBrightestDirectionalLight(bool onlyActive)
{
    PROFILER_AUTO(gFindBrightestDirectionalLight, nullptr);
    LightManager* manager = GetLightManager();
    if (manager == nullptr)
        return nullptr;
    Light* best = nullptr;
    float bestScore = -1.0f;
    for (ListNode<Light>& node : manager->GetAllLights())
    {
        Light& light = *node;
        const SharedLightData& data = light.GetLightData();
        if (data.m_Type != kLightDirectional || data.m_RenderMode == kLightRenderModeForceVertex)
            continue;
        // With all mask bits set, the mask test rejects only a light whose own mask is empty.
        // Without onlyActive, even a light too dim to render may be returned.
        if (onlyActive && !IsLightActiveForCulling(light, 0xFFFFFFFFu))
            continue;
        const float score = GetMainLightScore(data);
        if (score > bestScore)
        {
            bestScore = score;
            best = &light;
        }
    }
    return best;
}

// Copies member by member, so a member added to ActiveLights must be added here too, or the target
// keeps its old value.
void CopyActiveLights(const ActiveLights& from, ActiveLights& to)
{
    to.lights = from.lights;
    to.hasMainLight = from.hasMainLight;
    for (int k = 0; k < ActiveLights::kKindCount; ++k)
        to.numLights[k] = from.numLights[k];
    to.anyDirectionalLightHasShadows = from.anyDirectionalLightHasShadows;
    to.lightSpheres = from.lightSpheres;
}
