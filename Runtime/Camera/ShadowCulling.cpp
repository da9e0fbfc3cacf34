/*
 * Finds, for each shadowed light, the renderers whose shadows may reach what the camera sees, and
 * computes shadow range and fade. A setup function copies the camera into ShadowCullData; each
 * light then turns that frustum into caster planes, and jobs per renderer list test boxes, apply
 * the caster rules and pack the survivors. With occlusion data, directional lights first wait for
 * a culler built from the camera's visibility. The jobs hold pointers into the cull results and
 * the shadow data, so both must stay in place until the lights' fences are done. Cascade masks are
 * a separate, later step.
 */
#include "Runtime/Camera/ShadowCulling.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Interfaces/IUmbra.h"
#include "Runtime/Jobs/BlockRangeJob.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Umbra/UmbraModule.h"

namespace
{
    const ProfilerInformation gCullDirectionalShadowCasters("Shadows.CullDirectionalShadowCasters");
    const ProfilerInformation gCullLocalLightShadowCasters("Shadows.CullLocalLightShadowCasters");
    const ProfilerInformation gCullShadowCastersDirectional("Shadows.CullShadowCastersDirectional");
    const ProfilerInformation gCullShadowCastersWithoutUmbra("Shadows.CullShadowCastersWithoutUmbra");
    const ProfilerInformation gCullShadowCastersDirectionalUmbra("Shadows.CullShadowCastersDirectionalUmbra");
    const ProfilerInformation gGenerateCombinedDynamicVisibleList("Shadows.GenerateCombinedDynamicVisibleList");
    const ProfilerInformation gCreateUmbraShadowCuller("Shadows.CreateUmbraShadowCuller");
    const ProfilerInformation gCullShadowCastersDirectionalDetail("Shadows.CullShadowCastersDirectionalDetail");
    const ProfilerInformation gCombineDirectional("Shadows.CombineDirectionalShadowCasterCullignIndexListsAndDestroy");
    const ProfilerInformation gCullShadowCastersLocal("Shadows.CullShadowCastersLocal");
    const ProfilerInformation gCullShadowCastersLocalDetail("Shadows.CullShadowCastersLocalDetail");
    const ProfilerInformation gCombineLocal("Shadows.CombineLocalShadowCasterCullignIndexListsAndDestroy");
    const ProfilerInformation gCullShadowCastersDetailPoint("Shadows.CullShadowCastersDetailPoint");
    const ProfilerInformation gCullShadowCastersDetailSpot("Shadows.CullShadowCastersDetailSpot");
    const ProfilerInformation gCullDirectionalCascades("Shadows.CullDirectionalCascades");

    const int kMinShadowCastersPerJob = 4096;
    // Distance from a frustum plane within which a point or spot light counts as lying on it.
    const float kPlaneTolerance = 0.01f;
    // Stands for no limit; its square, 1e30, still fits in a float.
    const float kNoSphereRadius = 1e15f;

    // Takes the first three rows of a column. In a camera-to-world matrix column 3 is the position
    // and column 2 the backward axis, so callers negate the latter to get the view direction.
    Vector3f Column(const Matrix4x4f& m, int c)
    {
        return Vector3f(m.Get(0, c), m.Get(1, c), m.Get(2, c));
    }

    // When the perspective divide reports failure, the point is transformed without it, so the
    // caller still gets a value.
    Vector3f ClipToWorld(const Matrix4x4f& clipToWorld, const Vector3f& clip)
    {
        Vector3f out;
        if (!clipToWorld.PerspectiveMultiplyPoint3(clip, out))
            return clipToWorld.MultiplyPoint3(clip);
        return out;
    }

    // Without quality settings this is 0, which means no shadow sphere; any other value turns the
    // sphere on.
    int QualityShadowProjection()
    {
        const QualitySettings* quality = GetQualitySettingsPtr();
        return quality != nullptr ? quality->GetCurrent().shadowProjection : 0;
    }

    // At least 1, so code that divides the shadow range can count on one cascade even if the
    // setting is 0 or there are no settings.
    int QualityShadowCascades()
    {
        const QualitySettings* quality = GetQualitySettingsPtr();
        return quality != nullptr ? std::max(1, int(quality->GetCurrent().shadowCascades)) : 1;
    }

    // Copies values that are already in out, so it has to run after the planes, the projection and
    // the shadow sphere have been set. The job data is reset first, and nothing from an earlier
    // camera stays behind.
    void FillJobData(ShadowCullData& out, const Matrix4x4f& worldToCamera)
    {
        ShadowJobData& job = out.jobData;
        job = ShadowJobData();
        job.shadowDistance = out.shadowDistance;
        job.cascadeCount = QualityShadowCascades();
        job.shadowProjection = QualityShadowProjection();
        job.cameraPosition = out.cameraPosition;
        job.viewMatrix = worldToCamera;
        job.projectionMatrix = out.projectionMatrix;
        for (int i = 0; i < 6; ++i)
            job.shadowCullPlanes[i] = out.shadowCullPlanes[i];
        job.shadowSphereCenter = out.shadowSphereCenter;
        job.shadowSphereRadius = out.shadowSphereRadius;
        job.hasShadowSphere = out.hasShadowSphere;
    }

    // Places a sphere ahead of the camera that reaches exactly the shadow distance along the view
    // direction. With a field of view of 60 the offset is about 0.267: at a shadow distance of 150
    // the centre is 40 ahead and the radius 110, and 40 + 110 = 150. Needs the position,
    // direction, field of view and shadow distance to be set.
    void SetShadowSphere(ShadowCullData& out)
    {
        if (QualityShadowProjection() == 0)
        {
            out.hasShadowSphere = false;
            out.shadowSphereCenter = out.cameraPosition;
            out.shadowSphereRadius = kNoSphereRadius;
        }
        else
        {
            const float offset = CalculateShadowSphereOffset(out.orthographic, out.fieldOfView);
            out.hasShadowSphere = true;
            out.shadowSphereCenter = out.cameraPosition + out.cameraForward * (offset * out.shadowDistance);
            out.shadowSphereRadius = (1.0f - offset) * out.shadowDistance;
        }
        out.shadowSphereRadiusSquared = out.shadowSphereRadius * out.shadowSphereRadius;
    }
}

// The fraction of the shadow distance by which the sphere's centre moves forward. It shrinks as
// the view widens: 60 degrees gives (1 - 60/180) * 0.4, about 0.267, and 180 or more gives 0. The
// result stays between 0 and 0.4, so the radius derived from it is positive for a positive
// distance.
float CalculateShadowSphereOffset(bool orthographic, float fieldOfView)
{
    if (orthographic)
        return 0.4f;
    return std::clamp(1.0f - fieldOfView / 180.0f, 0.0f, 1.0f) * 0.4f;
}

// Takes everything the later steps need from the camera, so the jobs do not have to ask it.
// Parameters may be null; if given, their culling mask replaces the camera's, and the pointer is
// kept, so they must live as long as out is used.
void SetupShadowCullData(Camera& camera, Shader* replacementShader, int32_t replacementTagID, const SceneCullingParameters* parameters,
                         ShadowCullData& out)
{
    out.shadowDistance = camera.CalculateShadowDistance();
    out.cameraToWorld = camera.GetCameraToWorldMatrix();
    out.cameraPosition = Column(out.cameraToWorld, 3);
    Vector3f forward = -Column(out.cameraToWorld, 2);
    const float length = Magnitude(forward);
    // A matrix whose view axis has shrunk to nothing would give a division by zero, so a fixed
    // direction is used instead.
    out.cameraForward = length > 1e-5f ? forward / length : Vector3f(0, 0, -1);
    out.cullingMatrix = camera.GetCullingMatrix();
    out.cullingMask = parameters != nullptr ? parameters->cullingMask : camera.GetCullingMask();
    out.stereo = parameters != nullptr && parameters->stereo;
    out.orthographic = camera.GetOrthographic();
    out.orthographicSize = camera.GetOrthographicSize();
    const Rectf pixels = camera.GetCameraRect(true);
    out.cameraPixelWidth = pixels.width;
    out.cameraPixelHeightFloat = pixels.height;
    out.cameraPixelHeight = int32_t(pixels.height);
    out.projectionNear = camera.GetProjectionNear();
    out.projectionFar = camera.GetProjectionFar();
    out.nearPlane = camera.GetNear();
    out.farPlane = camera.GetFar();
    out.fieldOfView = camera.GetFov();
    out.aspect = camera.GetAspect();
    // Scales the far corners of the caster volume back from the projection's far plane. A shadow
    // distance of 50 with a far plane at 200 gives 0.25; a far plane at or below zero leaves the
    // corners alone.
    out.shadowFarFraction = out.projectionFar > 0.0f ? out.shadowDistance / out.projectionFar : 1.0f;
    out.cameraWorldToClip = camera.GetWorldToClipMatrix();

    // A projection whose far corners do not lie on the rays through its near
    // corners (an oblique or hand-made matrix) is replaced by the standard
    // perspective for the caster volume.
    camera.GetImplicitProjectionMatrix(out.nearPlane, out.farPlane, out.fieldOfView, out.aspect, out.projectionMatrix);
    InvertMatrix4x4_Full(out.cameraWorldToClip.GetPtr(), out.clipToWorld.GetPtr());
    out.shadowCasterViewMatrix = out.cameraWorldToClip;
    // An orthographic view has parallel edges, so the ray test does not apply to it, and a near
    // distance of zero would make the ratio below meaningless.
    if (!out.orthographic && out.projectionNear > 0.0f)
    {
        // With near 0.3 and far 300 the ratio is 1000: in a standard perspective each far corner
        // lies 1000 times as far from the camera as its near corner, in the same direction.
        const float ratio = out.projectionFar / out.projectionNear;
        const float kCorners[4][2] = { { -1, -1 }, { 1, -1 }, { 1, 1 }, { -1, 1 } };
        for (const auto& c : kCorners)
        {
            const Vector3f n = ClipToWorld(out.clipToWorld, Vector3f(c[0], c[1], -1.0f));
            const Vector3f f = ClipToWorld(out.clipToWorld, Vector3f(c[0], c[1], 1.0f));
            const Vector3f p = out.cameraPosition + (n - out.cameraPosition) * ratio;
            // Both sides are squared, so 0.01 allows an error of a tenth of the edge's length.
            if (SqrMagnitude(p - f) > 0.01f * SqrMagnitude(f - n))
            {
                // The matrix and its inverse are replaced together, since the frustum planes come
                // from the one and the corner points from the other. A single corner off its ray
                // is enough to decide, so the loop ends here.
                out.shadowCasterViewMatrix = out.projectionMatrix;
                out.shadowCasterViewMatrix *= camera.GetWorldToCameraMatrixRef();
                InvertMatrix4x4_Full(out.shadowCasterViewMatrix.GetPtr(), out.clipToWorld.GetPtr());
                break;
            }
        }
    }
    // Without stereo both entries hold the camera's own matrix, so a reader can use either without
    // asking.
    for (int eye = 0; eye < 2; ++eye)
        out.stereoWorldToClip[eye] = out.stereo ? camera.GetStereoWorldToClipMatrix(eye) : out.cameraWorldToClip;

    // The frustum with its far plane at the shadow distance, and a copy at the real far plane.
    camera.CalculateFrustumPlanes(out.shadowCullPlanes, out.shadowCasterViewMatrix, out.shadowDistance, out.farPlaneOffset, true);
    for (int i = 0; i < 6; ++i)
        out.cameraFrustumPlanes[i] = out.shadowCullPlanes[i];
    // Adding a view distance to farPlaneOffset gives the far plane's distance term for it. The
    // layer distance test in IsShadowCaster builds its plane in the same way.
    out.cameraFrustumPlanes[kFarPlane].distance = out.farPlaneOffset + out.farPlane;

    SetShadowSphere(out);
    const float* distances = camera.GetLayerCullDistances();
    for (int i = 0; i < 32; ++i)
        out.layerCullDistances[i] = distances[i];
    out.layerCullSpherical = camera.GetLayerCullSpherical();
    out.replacementShader = replacementShader;
    out.replacementTagID = replacementTagID;
    out.sceneCullParameters = parameters;
    // Comes last because it copies what the lines above have set.
    FillJobData(out, camera.GetWorldToCameraMatrixRef());
}

// The variant for culling without a camera. Nothing here gives a shadow distance or projection
// depths, so the range is set to 0, the far distance to the largest float, and layer distances and
// the shadow sphere are off. The parameters are kept by pointer and must outlive out.
void SetupShadowCullDataFromParameters(const SceneCullingParameters& parameters, ShadowCullData& out)
{
    out.cameraToWorld = Matrix4x4f::identity;
    out.cameraWorldToClip = parameters.worldToClipMatrix;
    InvertMatrix4x4_Full(out.cameraWorldToClip.GetPtr(), out.clipToWorld.GetPtr());
    out.shadowCasterViewMatrix = out.cameraWorldToClip;
    out.stereoWorldToClip[0] = out.stereoWorldToClip[1] = out.cameraWorldToClip;
    out.projectionMatrix = Matrix4x4f::identity;
    out.cullingMatrix = parameters.worldToClipMatrix;
    out.cullingMask = parameters.cullingMask;
    out.cameraPosition = parameters.position;
    // The near plane's normal points into the view, so it serves as the forward direction. With
    // too few planes to include it, a fixed axis is used.
    out.cameraForward = parameters.cullingPlaneCount > kNearPlane ? parameters.cullingPlanes[kNearPlane].normal : Vector3f(0, 0, 1);
    out.cameraPixelWidth = out.cameraPixelHeightFloat = 0.0f;
    out.stereo = false;
    out.orthographic = parameters.isOrthographic;
    out.orthographicSize = parameters.lodOrthoSize;
    out.cameraPixelHeight = parameters.cameraPixelHeight;
    out.farPlaneOffset = 0.0f;
    for (int i = 0; i < 6; ++i)
        out.cameraFrustumPlanes[i] = out.shadowCullPlanes[i] = i < parameters.cullingPlaneCount ? parameters.cullingPlanes[i] : Plane();
    out.shadowDistance = 0.0f;
    out.projectionNear = out.nearPlane = 0.0f;
    out.projectionFar = out.farPlane = std::numeric_limits<float>::max();
    out.fieldOfView = parameters.lodFieldOfView;
    out.aspect = 1.0f;
    out.shadowFarFraction = 0.0f;
    out.hasShadowSphere = false;
    out.shadowSphereCenter = out.cameraPosition;
    out.shadowSphereRadius = kNoSphereRadius;
    out.shadowSphereRadiusSquared = kNoSphereRadius * kNoSphereRadius;
    for (int i = 0; i < 32; ++i)
        out.layerCullDistances[i] = 0.0f;
    out.layerCullSpherical = false;
    out.replacementShader = nullptr;
    out.replacementTagID = -1;
    out.sceneCullParameters = &parameters;
    // Here the job data keeps its defaults except for the camera position.
    out.jobData = ShadowJobData();
    out.jobData.cameraPosition = out.cameraPosition;
}

// --- the caster volume

void CalculateShadowCasterCull(bool orthographic, const Plane* cameraPlanes, const Matrix4x4f& clipToWorld, const Vector3f& cameraPosition,
                               float nearFraction, float farFraction, int lightType, const Vector3f& lightVector, ShadowCasterCull& out,
                               const bool* excludedPlanes)
{
    // Extends the camera frustum towards the light. Planes on the side the light leaves by are
    // kept, since a caster behind them cannot shadow the inside. Planes it enters through are
    // dropped, and new planes close the gap along the edges between kept and dropped ones. For
    // light going straight down, the bottom plane has normal (0, 1, 0), a dot product of -1, and
    // stays; the top plane gives 1 and goes, so boxes high above still count.
    out.count = 0;
    const bool directional = lightType == kLightDirectional;
    Plane planes[6];
    bool facing[6], usable[6];
    for (int i = 0; i < 6; ++i)
    {
        planes[i] = cameraPlanes[i];
        if (directional)
        {
            facing[i] = Dot(planes[i].normal, lightVector) < 0.0f;
            usable[i] = true;
        }
        else
        {
            // For a point or spot light a plane stays if the light is on its inner side, because
            // the path from the light to a point inside then never crosses it. At h = -0.005 the
            // plane is still kept but moved out by 0.005, so that it passes through the light.
            // Being within the tolerance, it takes no part in the edges.
            const float h = planes[i].GetDistanceToPoint(lightVector);
            facing[i] = h > -kPlaneTolerance;
            usable[i] = std::fabs(h) >= kPlaneTolerance;
            // A light just outside the plane: moved out to contain it.
            if (h < 0.0f)
                planes[i].distance -= h;
        }
    }
    auto excluded = [&](int i) { return excludedPlanes != nullptr && excludedPlanes[i]; };
    // A plane beyond the limit is left out. That makes the volume larger, so it may let in extra
    // casters but does not lose one.
    auto add = [&](const Plane& plane) {
        if (out.count < ShadowCasterCull::kMaxPlanes)
            out.planes[out.count++] = plane;
    };
    for (int i = 0; i < 6; ++i)
        if (facing[i] && !excluded(i))
            add(planes[i]);

    // The outward direction of each plane in clip space, in the order of the plane indices. The
    // sum of three of them that belong to different axes is a frustum corner.
    static const Vector3f kAxes[6] = { Vector3f(-1, 0, 0), Vector3f(1, 0, 0), Vector3f(0, -1, 0),
                                       Vector3f(0, 1, 0), Vector3f(0, 0, -1), Vector3f(0, 0, 1) };
    // In order around the frustum, so two neighbours in this array, the last and first included,
    // share an edge.
    static const int kSides[4] = { kLeftPlane, kBottomPlane, kRightPlane, kTopPlane };
    // Turns a clip corner into a world point, moved to the depth the caller asks for. In
    // perspective it is pulled along its ray from the camera: a far corner with fraction 0.25 ends
    // at a quarter of its distance. In an orthographic view the depth is scaled in clip space
    // instead, so z = 1 with 0.25 becomes 2 * 0.25 - 1 = -0.5.
    auto endPoint = [&](Vector3f clip) {
        const float fraction = clip.z < 0.0f ? nearFraction : farFraction;
        if (orthographic)
            clip.z = (clip.z + 1.0f) * fraction - 1.0f;
        Vector3f world = ClipToWorld(clipToWorld, clip);
        if (!orthographic)
            world = cameraPosition + (world - cameraPosition) * fraction;
        return world;
    };
    // Adds the plane through the edge shared by a and b and through the light. The third index
    // gives the axis along which the edge's two ends lie.
    auto edge = [&](int a, int b, int c) {
        // An edge lies on the outline seen from the light when just one of its planes is kept.
        // Exclusion is looked at for the first plane alone: the cascade code excludes the side
        // planes, yet their edges with the near and far planes must still add planes.
        if (facing[a] == facing[b] || !usable[a] || !usable[b] || excluded(a))
            return;
        const Vector3f p0 = endPoint(kAxes[a] + kAxes[b] - kAxes[c]);
        const Vector3f p1 = endPoint(kAxes[a] + kAxes[b] + kAxes[c]);
        Plane plane;
        if (directional)
        {
            const Vector3f cross = Cross(p1 - p0, lightVector);
            const float length = Magnitude(cross);
            // An edge nearly parallel to the light, or nearly without length, defines no plane.
            // Skipping it widens the volume and loses no caster.
            if (length < 0.001f)
                return;
            plane.SetNormalAndPosition(cross / length, p0);
        }
        else
        {
            const Vector3f cross = Cross(p1 - p0, lightVector - p0);
            const float length = Magnitude(cross);
            if (length < 0.001f)
                return;
            plane.SetNormalAndPosition(cross / length, p0);
        }
        // The order of the corners does not fix which way the cross product points. Both frustum
        // normals point inwards, so the new plane is turned to agree with their sum.
        if (Dot(plane.normal, planes[a].normal + planes[b].normal) < 0.0f)
        {
            plane.normal = -plane.normal;
            plane.distance = -plane.distance;
        }
        add(plane);
    };
    // The four long edges between side planes, from near to far; the loops after it add the four
    // edges around each end, twelve in all.
    for (int k = 0; k < 4; ++k)
        edge(kSides[k], kSides[(k + 1) % 4], kFarPlane);
    for (int end : { int(kNearPlane), int(kFarPlane) })
        for (int k = 0; k < 4; ++k)
            edge(end, kSides[k], kSides[(k + 1) % 4]);
}

// Expects the camera's parameters to have been copied into the light's already, and replaces the
// fields that differ for casters. The renderer lists and the node filter stay those of the camera.
void PrepareParametersCullShadowCasters(const ActiveLight& light, const ShadowCullData& data, const SceneCullingParameters& camera,
                                        ShadowedLight& shadowed)
{
    CreateCullingOutput(camera.renderers, shadowed.cullingOutput);
    const bool directional = light.lightType == kLightDirectional;
    const Vector3f lightVector = directional ? light.direction : light.position;
    ShadowCasterCull cull;
    // The far fraction has to match the planes passed with it. Their far plane lies at the shadow
    // distance, whereas the corners from the inverse matrix lie at the projection's far plane.
    CalculateShadowCasterCull(data.orthographic, data.shadowCullPlanes, data.clipToWorld, data.cameraPosition, 1.0f, data.shadowFarFraction,
                              light.lightType, lightVector, cull, nullptr);
    SceneCullingParameters& parameters = shadowed.cullingParameters;
    parameters.worldToClipMatrix = data.cullingMatrix;
    parameters.position = data.cameraPosition;
    // Detail levels are chosen from the camera's position and not the light's, so a caster is
    // judged by the same distance as the visible object.
    parameters.lodPosition = data.cameraPosition;
    parameters.isOrthographic = data.orthographic;
    parameters.lodFieldOfView = data.fieldOfView;
    parameters.lodOrthoSize = data.orthographicSize;
    parameters.cameraPixelHeight = data.cameraPixelHeight;
    parameters.cullingMask = data.cullingMask;
    SetCullingPlanes(parameters, cull.planes, cull.count);
    // Layer distances are left out of this pass; IsShadowCaster applies them later from the shadow
    // data.
    parameters.layerCull = kLayerCullNone;
    // Points towards the light, against its direction of travel; zero for lights that have a
    // position.
    parameters.lightDir = directional ? -light.direction : Vector3f::zero;
    // Points into the same ShadowedLight, so the array that holds it must not be resized while its
    // jobs run.
    parameters.cullingOutput = &shadowed.cullingOutput;
}

// Appends the indices in rising order and does not check for room: the list needs space for end -
// begin more entries. An index counts from the start of the renderer list and not from begin.
void CullShadowCastersWithoutUmbra(IndexList& list, const CullingParameters& parameters, const AABB* bounds, unsigned begin, unsigned end)
{
    for (unsigned i = begin; i < end; ++i)
        if (IntersectAABBPlaneBoundsOptimized(bounds[i], parameters.optimizedPlanes, parameters.cullingPlaneCount))
            list.indices[list.size++] = i;
}

// --- the caster rules

void InitShadowCasterFilter(const ActiveLight& light, const ShadowCullData& data, bool skipLightmapped, ShadowCasterFilterData& out)
{
    // Kept by pointer and read by the jobs, so the shadow data must outlive them.
    out.cullData = &data;
    out.lightCullingMask = light.cullingMask;
    out.lightmapModeForRender = light.lightmapModeForRender;
    out.skipLightmapped = skipLightmapped;
    out.lightType = light.lightType;
    out.lightPosition = light.position;
    out.lightRange = light.range;
    out.cotanHalfSpotAngle = light.cotanHalfSpotAngle;
    out.lightWorldToLocal = light.worldToLocal;
    if (light.lightType == kLightSpot)
    {
        // The light looks along its positive z axis, while the projection looks along negative z,
        // hence the flip between the two. A world point goes through the light's matrix first,
        // then the flip, then the projection. The planes are filled in for spot lights alone.
        Matrix4x4f flip, spot;
        flip.SetScale(Vector3f(1, 1, -1));
        spot.SetPerspectiveCotan(light.cotanHalfSpotAngle, 0.0001f, light.range);
        spot *= flip;
        spot *= light.worldToLocal;
        ExtractProjectionPlanes(spot, out.spotPlanes);
    }
}

// Decides whether one renderer may cast for this light: casting mode, lightmap state, layers, and
// finally the layer's cull distance. The flag and mask tests come before those that need geometry.
bool IsShadowCaster(const ShadowCasterFilterData& filter, const SceneNode& node, const AABB& bounds)
{
    const BaseRenderer* renderer = node.renderer;
    if (renderer == nullptr || renderer->GetFlags().GetShadowCastingMode() == 0)
        return false;
    // Takes effect when the light's mode and the caller's flag both ask for it. An index from 0 up
    // to, but not including, kLightmapIndexNotLightmapped marks a renderer with a static lightmap.
    if (filter.lightmapModeForRender == 1 && filter.skipLightmapped && renderer->GetLightmapIndexInt(kStaticLightmap) >= 0 &&
        renderer->GetLightmapIndexInt(kStaticLightmap) < kLightmapIndexNotLightmapped)
        return false;
    // The layer has to be in the light's mask and in the camera's; missing from either one rejects
    // the renderer.
    if ((LayerBit(node.layer) & filter.lightCullingMask & filter.cullData->cullingMask) == 0)
        return false;
    // A distance of 0 means no limit. A layer outside 0 to 31 gets 0 as well and does not read
    // past the array.
    const float distance = node.layer >= 0 && node.layer < 32 ? filter.cullData->layerCullDistances[node.layer] : 0.0f;
    if (distance == 0.0f)
        return true;
    // Measures to the centre of the box, so its size does not matter: with a limit of 50, a large
    // box centred 51 away is rejected even if part of it is nearer.
    if (filter.cullData->layerCullSpherical)
        return SqrMagnitude(bounds.GetCenter() - filter.cullData->cameraPosition) <= distance * distance;
    const Plane& far = filter.cullData->shadowCullPlanes[kFarPlane];
    // The shadow far plane moved to the layer's distance: farPlaneOffset is its distance term at
    // view distance 0.
    const Plane limit(far.normal, distance + filter.cullData->farPlaneOffset);
    return IntersectAABBPlaneBounds(bounds, &limit, 1);
}

namespace
{
    // Filters the list in place and keeps its order. The write position never passes the read
    // position, so no entry is overwritten before it has been tested.
    template<class Keep>
    void KeepIf(IndexList& list, Keep keep)
    {
        int kept = 0;
        for (int i = 0; i < list.size; ++i)
            if (keep(list.indices[i]))
                list.indices[kept++] = list.indices[i];
        list.size = kept;
    }
}

void CullDirectionalShadows(const ShadowCasterFilterData& filter, const SceneNode* nodes, const AABB* bounds, IndexList& list)
{
    KeepIf(list, [&](uint32_t i) { return IsShadowCaster(filter, nodes[i], bounds[i]); });
}

void CullPointShadows(const ShadowCasterFilterData& filter, const SceneNode* nodes, const AABB* bounds, IndexList& list)
{
    PROFILER_AUTO(gCullShadowCastersDetailPoint, nullptr);
    const Sphere sphere(filter.lightPosition, filter.lightRange);
    // The caster volume ignores the light's range, so this sphere test removes boxes the light
    // cannot reach.
    KeepIf(list, [&](uint32_t i) { return IsShadowCaster(filter, nodes[i], bounds[i]) && IntersectAABBSphere(bounds[i], sphere); });
}

// Tests twice. The world box is the quick test, but it can be much larger than a rotated object;
// the local box fits more closely and rejects some that passed the first.
void CullSpotShadows(const ShadowCasterFilterData& filter, const SceneNode* nodes, const AABB* bounds, IndexList& list)
{
    PROFILER_AUTO(gCullShadowCastersDetailSpot, nullptr);
    KeepIf(list, [&](uint32_t i) {
        if (!IsShadowCaster(filter, nodes[i], bounds[i]) || !IntersectAABBFrustumFull(bounds[i], filter.spotPlanes))
            return false;
        // The local bounds against the spot frustum brought into the renderer's space.
        const TransformInfo& info = nodes[i].renderer->GetTransformInfoNoUpdate();
        Matrix4x4f localToWorld = info.worldMatrix;
        Plane local[6];
        for (int p = 0; p < 6; ++p)
        {
            // A world plane (n, d) in local space: n' = M^T n, d' = d + n . t.
            const Plane& w = filter.spotPlanes[p];
            // Follows from n . (M x + t) + d = (M^T n) . x + (d + n . t). Under scaling the new
            // normal is not of unit length, but the whole expression keeps its value, so its sign
            // still tells the side.
            const Vector3f n(Dot(Column(localToWorld, 0), w.normal), Dot(Column(localToWorld, 1), w.normal), Dot(Column(localToWorld, 2), w.normal));
            local[p] = Plane(n, w.distance + Dot(w.normal, Column(localToWorld, 3)));
        }
        return IntersectAABBFrustumFull(info.localAABB, local);
    });
}

// --- scheduling

namespace
{
    enum FilterKind { kFilterDirectional, kFilterPoint, kFilterSpot };

    // One per renderer list that has entries, shared by all ranges of that list. A range writes
    // its own part of scratch and its own entry in counts, so the ranges need no lock. The combine
    // step reads both and frees the job.
    struct CasterCullJob
    {
        const SceneCullingParameters* parameters;
        ShadowCasterFilterData filter;
        FilterKind kind;
        const RendererCullData* list;
        IndexList* output;
        BlockRange ranges[16];
        int rangeCount;
        uint32_t* scratch;
        int counts[16];
        // The occlusion branch (directional lights of a camera with a tome):
        // the camera's output, whose flag says at run time whether its query
        // could use occlusion, and the light's culler.
        const CullingOutput* cameraOutput;
        Umbra::ShadowCuller* umbraCuller;
    };

    // The occlusion kit keeps the casters whose shadow can reach what the
    // camera sees; the caster planes then still apply, so a tome never
    // leaves a light more casters than the planes alone would.
    bool CullRangeWithUmbra(CasterCullJob& job, const BlockRange& range, unsigned jobIndex, IndexList& part)
    {
        // A false result tells the caller to use the planes alone. The camera's flag is read here
        // and not when scheduling, because its culling job may not have run by then.
        IUmbra* umbra = GetIUmbra();
        if (job.umbraCuller == nullptr || job.cameraOutput == nullptr || !job.cameraOutput->useOcclusionCulling || umbra == nullptr)
            return false;
        PROFILER_AUTO(gCullShadowCastersDirectionalUmbra, nullptr);
        UmbraShadowCasterCullData data;
        data.parameters = job.parameters;
        data.culler = job.umbraCuller;
        // The list pointer points into the parameters' own array, so the difference is the list's
        // index.
        data.rendererListIndex = int(job.list - job.parameters->renderers);
        data.bounds = job.list->bounds;
        // The whole scratch array, not this range's slice, although the result is then read from
        // the slice.
        data.output = job.scratch;
        data.rangeCount = job.rangeCount;
        // Limited to the slice's room, so a larger count cannot make the filters below read into
        // the next range.
        part.size = std::min(umbra->CullShadowCastersWithUmbraThreaded(&data, range, int(jobIndex)), range.rangeSize);
        const CullingParameters& planes = *job.parameters;
        KeepIf(part, [&](uint32_t i) {
            // The index is checked before it is used, since it comes from the tome's data and not
            // from a loop over this list.
            return i < uint32_t(job.list->rendererCount) &&
                   IntersectAABBPlaneBoundsOptimized(job.list->bounds[i], planes.optimizedPlanes, planes.cullingPlaneCount);
        });
        ProcessIndexListIsNodeVisibleInOut(*job.parameters, job.list->nodes, job.list->bounds, part);
        return true;
    }

    void CasterCullRange(void* userData, unsigned jobIndex)
    {
        CasterCullJob& job = *static_cast<CasterCullJob*>(userData);
        const BlockRange& range = job.ranges[jobIndex];
        // Starts at the range's first index and holds as many entries as the range has renderers,
        // so even if all are kept they fit.
        IndexList part(job.scratch + range.startIndex, 0, range.rangeSize);
        // Both branches finish with the same node visibility step, so the rules below get the same
        // kind of list either way.
        if (!CullRangeWithUmbra(job, range, jobIndex, part))
        {
            PROFILER_AUTO(job.kind == kFilterDirectional ? gCullShadowCastersWithoutUmbra : gCullShadowCastersLocal, nullptr);
            CullShadowCastersWithoutUmbra(part, *job.parameters, job.list->bounds, unsigned(range.startIndex),
                                          unsigned(range.startIndex + range.rangeSize));
            ProcessIndexListIsNodeVisibleInOut(*job.parameters, job.list->nodes, job.list->bounds, part);
        }
        {
            PROFILER_AUTO(job.kind == kFilterDirectional ? gCullShadowCastersDirectionalDetail : gCullShadowCastersLocalDetail, nullptr);
            switch (job.kind)
            {
                case kFilterDirectional: CullDirectionalShadows(job.filter, job.list->nodes, job.list->bounds, part); break;
                case kFilterPoint: CullPointShadows(job.filter, job.list->nodes, job.list->bounds, part); break;
                case kFilterSpot: CullSpotShadows(job.filter, job.list->nodes, job.list->bounds, part); break;
            }
            // An optional extra filter from the caller, run last so that it sees just the casters
            // that passed the other rules.
            if (job.parameters->sceneNodeFilter != nullptr)
                job.parameters->sceneNodeFilter(job.list->nodes, job.list->bounds, part, job.parameters->sceneNodeFilterUserData);
        }
        job.counts[jobIndex] = part.size;
    }

    // Runs after all ranges of a list and closes the gaps between their slices. It goes through
    // them by range number, so the result does not depend on which thread finished first. It then
    // frees the scratch memory and the job, which must not be used afterwards.
    void CasterCullCombine(CasterCullJob* job, const ProfilerInformation& marker)
    {
        PROFILER_AUTO(marker, nullptr);
        IndexList& out = *job->output;
        out.size = 0;
        for (int r = 0; r < job->rangeCount; ++r)
            for (int k = 0; k < job->counts[r]; ++k)
                out.indices[out.size++] = job->scratch[job->ranges[r].startIndex + k];
        free_alloc_internal(job->scratch, kMemTempJobAlloc);
        KORVI_DELETE(job, kMemTempJobAlloc);
    }

    // The job system takes a function with a single pointer argument, so each profiler marker
    // needs a wrapper of its own.
    void CombineDirectional(void* userData) { CasterCullCombine(static_cast<CasterCullJob*>(userData), gCombineDirectional); }
    void CombineLocal(void* userData) { CasterCullCombine(static_cast<CasterCullJob*>(userData), gCombineLocal); }

    // The kit gives job j of n the tome objects [j·N/n, (j+1)·N/n); the
    // static list, ordered by tome object, is split the same way so that
    // each job's slice of the output has room for what the kit writes.
    void MatchTomeObjectSlices(BlockRange* ranges, int rangeCount, int count)
    {
        for (int j = 0; j < rangeCount; ++j)
        {
            // With 10 entries and 3 ranges the starts are 0, 3 and 6 and the sizes 3, 3 and 4. The
            // end of one range uses the same formula as the start of the next, so there is no gap
            // or overlap. The product is 64-bit because it could overflow an int on long lists.
            const int begin = int(int64_t(j) * count / rangeCount);
            const int end = int(int64_t(j + 1) * count / rangeCount);
            ranges[j].startIndex = begin;
            ranges[j].rangeSize = end - begin;
            ranges[j].rangesTotal = rangeCount;
        }
    }

    // Starts the culling of one light: a job set with one ranged job per renderer list, all behind
    // the light's fence. Passing the camera's output is what turns on the occlusion branch. The
    // light, its parameters and the shadow data must stay where they are until the fence is done.
    void ScheduleCasterCulling(ShadowedLight& shadowed, const ActiveLight& light, const ShadowCullData& data, FilterKind kind, bool skipLightmapped,
                               const JobFence& dependsOn, const CullingOutput* cameraOutput = nullptr)
    {
        SceneCullingParameters& parameters = shadowed.cullingParameters;
        BeginJobSet(shadowed.cullFence, kVisibleListCount);
        for (int list = 0; list < kVisibleListCount; ++list)
        {
            const RendererCullData& renderers = parameters.renderers[list];
            // An empty list gets no job, so its output stays as PrepareParametersCullShadowCasters
            // created it.
            if (renderers.rendererCount <= 0)
                continue;
            CasterCullJob* job = KORVI_NEW(CasterCullJob, kMemTempJobAlloc)();
            job->parameters = &parameters;
            InitShadowCasterFilter(light, data, skipLightmapped, job->filter);
            job->kind = kind;
            job->list = &parameters.renderers[list];
            job->output = &shadowed.cullingOutput.visible[list];
            job->rangeCount = ConfigureBlockRangesWithMinIndicesPerJob(job->ranges, renderers.rendererCount, kMinShadowCastersPerJob);
            job->cameraOutput = cameraOutput;
            job->umbraCuller = cameraOutput != nullptr ? shadowed.umbraShadowCuller : nullptr;
            // Just the static list follows the order of the tome's objects; the other lists keep
            // the split chosen above.
            if (job->umbraCuller != nullptr && list == kStaticRenderers)
                MatchTomeObjectSlices(job->ranges, job->rangeCount, renderers.rendererCount);
            // One slot per renderer, which covers all slices since the ranges divide the list.
            // Freed by the combine step.
            job->scratch = static_cast<uint32_t*>(
                malloc_internal(sizeof(uint32_t) * size_t(renderers.rendererCount), 16, kMemTempJobAlloc, 0, __FILE__, __LINE__));
            ScheduleJobForEachJobSetInternal(shadowed.cullFence, &CasterCullRange, job, job->rangeCount, dependsOn,
                                             kind == kFilterDirectional ? &CombineDirectional : &CombineLocal);
        }
        EndJobSet(shadowed.cullFence, kNormalJobPriority);
    }
}

namespace
{
    struct CombinedDynamicListJob
    {
        const SceneCullingParameters* camera;
        CullResults* results;
    };

    // The camera's visible nodes of lists 1 to 4, numbered on across the
    // lists, and each one's box as two corners: the receivers the occlusion
    // kit adds to the cells the camera sees.
    void GenerateCombinedDynamicVisibleList(void* userData)
    {
        PROFILER_AUTO(gGenerateCombinedDynamicVisibleList, nullptr);
        CombinedDynamicListJob* job = static_cast<CombinedDynamicListJob*>(userData);
        const SceneCullingParameters& camera = *job->camera;
        const CullingOutput& output = *camera.cullingOutput;
        dynamic_array<int32_t>& indices = job->results->combinedDynamicVisibleIndices;
        dynamic_array<Vector3f>& points = job->results->combinedDynamicVisiblePoints;
        // An upper bound, used to reserve memory once; indices out of range are skipped below and
        // make the result shorter.
        size_t total = 0;
        for (int list = kDynamicRenderers; list < kVisibleListCount; ++list)
            total += size_t(std::max(output.visible[list].size, 0));
        indices.clear();
        points.clear();
        indices.reserve(total);
        points.reserve(total * 2);
        // With 100 renderers in the first dynamic list, entry 7 of the second becomes 107. The
        // offset grows by the full length of a list and not by its visible count, so a number
        // stands for the same renderer whatever is visible.
        int32_t offset = 0;
        for (int list = kDynamicRenderers; list < kVisibleListCount; ++list)
        {
            const IndexList& visible = output.visible[list];
            const RendererCullData& renderers = camera.renderers[list];
            for (int i = 0; i < visible.size; ++i)
            {
                const uint32_t index = visible.indices[i];
                if (index >= uint32_t(renderers.rendererCount))
                    continue;
                const AABB& box = renderers.bounds[index];
                indices.push_back(offset + int32_t(index));
                // Two points per index, lower corner first. The culler job relies on this when it
                // halves the number of points to get the number of boxes.
                points.push_back(box.GetCenter() - box.GetExtent());
                points.push_back(box.GetCenter() + box.GetExtent());
            }
            offset += renderers.rendererCount;
        }
        KORVI_DELETE(job, kMemTempJobAlloc);
    }

    struct UmbraShadowCullerJob
    {
        ShadowedLight* shadowed;
        const CullingOutput* cameraOutput;
        const dynamic_array<Vector3f>* receivers;
    };

    void CreateUmbraShadowCuller(void* userData)
    {
        PROFILER_AUTO(gCreateUmbraShadowCuller, nullptr);
        UmbraShadowCullerJob* job = static_cast<UmbraShadowCullerJob*>(userData);
        ShadowedLight& shadowed = *job->shadowed;
        const CullingOutput& camera = *job->cameraOutput;
        // A camera whose query could not use occlusion leaves the culler
        // unbuilt, which keeps every caster; its ranges take the planes alone.
        IUmbra* umbra = GetIUmbra();
        // The culler itself was created when the light was scheduled; it can be built only now
        // that the camera's visibility and the receivers are ready.
        if (umbra != nullptr && camera.useOcclusionCulling && camera.umbraVisibility != nullptr && shadowed.umbraShadowCuller != nullptr)
        {
            const dynamic_array<Vector3f>& points = *job->receivers;
            umbra->BuildMaskShadowCuller(shadowed.umbraShadowCuller, camera.umbraVisibility, shadowed.cullingParameters,
                                         shadowed.cullingParameters.lightDir, points.data(), int(points.size() / 2));
        }
        KORVI_DELETE(job, kMemTempJobAlloc);
    }
}

// Expects the directional lights at the front of the shadowed lights and does not check their
// type. When it returns early, the lights' parameters and fences are left untouched.
void CullDirectionalShadowCasters(int directionalShadowedCount, const SceneCullingParameters& camera, CullResults& results)
{
    if (directionalShadowedCount <= 0 || camera.renderPath == 0 || CountListsWithValidRendererCount(camera.renderers) == 0 ||
        results.shadowCullData == nullptr)
        return;
    PROFILER_AUTO(gCullDirectionalShadowCasters, nullptr);
    const ShadowCullData& data = *results.shadowCullData;
    IUmbra* umbra = GetIUmbra();
    const CullingOutput* cameraOutput = camera.cullingOutput;
    // All four are needed: the module, a tome, the camera's output and its visibility. This only
    // says that occlusion may be possible; whether the camera's query used it is known later, in
    // the jobs.
    const bool occlusion = umbra != nullptr && camera.umbraTome != nullptr && cameraOutput != nullptr && cameraOutput->umbraVisibility != nullptr;
    if (occlusion)
    {
        CombinedDynamicListJob* job = KORVI_NEW(CombinedDynamicListJob, kMemTempJobAlloc)();
        job->camera = &camera;
        job->results = &results;
        // Shared by all directional lights, so it is scheduled once, before the loop, and waits
        // for the camera's own culling.
        ScheduleJobDependsInternal(results.dynamicVisibleListsFence, &GenerateCombinedDynamicVisibleList, job, results.sceneCullingOutputIsReady);
    }
    for (int s = 0; s < directionalShadowedCount && size_t(s) < results.shadowedLights.size(); ++s)
    {
        ShadowedLight& shadowed = results.shadowedLights[size_t(s)];
        const ActiveLight& light = results.activeLights.lights[size_t(shadowed.activeLightIndex)];
        static_cast<SceneCullingParameters&>(shadowed.cullingParameters) = camera;
        PrepareParametersCullShadowCasters(light, data, camera, shadowed);
        if (!occlusion)
        {
            ScheduleCasterCulling(shadowed, light, data, kFilterDirectional, camera.excludeLightmappedShadowCasters, results.sceneCullingOutputIsReady);
            continue;
        }
        // A culler left from an earlier call is used again, so the same light does not get a
        // second one.
        if (shadowed.umbraShadowCuller == nullptr)
            shadowed.umbraShadowCuller = umbra->CreateShadowCuller(kMemTempAlloc, cameraOutput->umbraVisibility, camera.umbraTome);
        UmbraShadowCullerJob* job = KORVI_NEW(UmbraShadowCullerJob, kMemTempJobAlloc)();
        job->shadowed = &shadowed;
        job->cameraOutput = cameraOutput;
        job->receivers = &results.combinedDynamicVisiblePoints;
        // The caster jobs wait on the culler through the light's own fence,
        // which is also the light's fence when it has no casters to cull.
        ScheduleJobDependsInternal(shadowed.cullFence, &CreateUmbraShadowCuller, job, results.dynamicVisibleListsFence);
        ScheduleCasterCulling(shadowed, light, data, kFilterDirectional, camera.excludeLightmappedShadowCasters, shadowed.cullFence, cameraOutput);
    }
}

// Handles the shadowed lights from first up to, but not including, last, clipped to the array. A
// light that is not a point light is treated as a spot light, so directional lights must lie
// outside this range. No occlusion data is used, and the jobs wait for the camera's output alone.
void CullLocalLightShadowCasters(int first, int last, bool skipLightmappedForMixed, CullResults& results)
{
    if (results.shadowCullData == nullptr)
        return;
    PROFILER_AUTO(gCullLocalLightShadowCasters, nullptr);
    const ShadowCullData& data = *results.shadowCullData;
    const SceneCullingParameters& camera = results.sceneCullParameters;
    for (int s = first; s < last && size_t(s) < results.shadowedLights.size(); ++s)
    {
        ShadowedLight& shadowed = results.shadowedLights[size_t(s)];
        const ActiveLight& light = results.activeLights.lights[size_t(shadowed.activeLightIndex)];
        shadowed.cullingParameters = camera;
        PrepareParametersCullShadowCasters(light, data, camera, shadowed);
        ScheduleCasterCulling(shadowed, light, data, light.lightType == kLightPoint ? kFilterPoint : kFilterSpot, skipLightmappedForMixed,
                              results.sceneCullingOutputIsReady);
    }
}

// --- cascades

void CullDirectionalCascades(const AABB* casterBounds, uint8_t* casterCascades, int casterCount, const ShadowCascadeInfo* cascades,
                             int cascadeCount, const Matrix4x4f& lightMatrix, const Vector3f& lightDirection, const ShadowCullData& data,
                             int projectionType)
{
    // One bit per cascade: four cascades give 0b1111. Casters start in all cascades and the tests
    // below can only clear bits. The limit of 8 matches the width of the mask.
    const uint8_t all = uint8_t((1u << std::clamp(cascadeCount, 1, 8)) - 1u);
    for (int i = 0; i < casterCount; ++i)
        casterCascades[i] = all;
    // With a single cascade there is nothing to divide, unless the sphere projection can still
    // reject casters.
    if (cascadeCount <= 1 && projectionType != 1)
        return;
    PROFILER_AUTO(gCullDirectionalCascades, nullptr);
    if (projectionType == 1)
    {
        // In the light's X-Y plane, the caster sphere against the cascade sphere.
        const Vector3f right = Column(lightMatrix, 0), up = Column(lightMatrix, 1);
        for (int c = 0; c < cascadeCount; ++c)
        {
            // Without a valid sphere there is nothing to compare, so the bit stays set for this
            // test.
            if (!cascades[c].enabled)
                continue;
            const Vector3f centre = cascades[c].outerSphereCenter;
            for (int i = 0; i < casterCount; ++i)
            {
                // Depth along the light is ignored, so a caster far up towards the light still
                // counts. A box with extent (1, 2, 2) has radius 3; with a cascade radius of 10
                // the reach is 13. At x = 12, y = 6 the squared distance 180 is more than 169, and
                // the bit is cleared.
                const Vector3f d = casterBounds[i].GetCenter() - centre;
                const float x = Dot(d, right), y = Dot(d, up);
                const float reach = Magnitude(casterBounds[i].GetExtent()) + cascades[c].outerSphereRadius;
                if (x * x + y * y > reach * reach)
                    casterCascades[i] &= uint8_t(~(1u << c));
            }
        }
    }
    if (cascadeCount > 1)
    {
        for (int c = 0; c < cascadeCount; ++c)
        {
            // The slice between the cascade's split distances: side planes left out,
            // the near plane for the first cascade, the far plane for the last.
            bool excluded[6] = { true, true, true, true, c == 0, c == cascadeCount - 1 };
            Plane slice[6];
            for (int p = 0; p < 6; ++p)
                slice[p] = data.shadowCullPlanes[p];
            const Plane& nearPlane = data.shadowCullPlanes[kNearPlane];
            // The near normal points forwards, so these two terms keep points whose depth in front
            // of the camera lies between the split distances. The far plane's normal points the
            // opposite way, hence the opposite signs.
            slice[kNearPlane].distance = -Dot(nearPlane.normal, data.cameraPosition) - cascades[c].minViewDistance;
            slice[kFarPlane].distance = Dot(nearPlane.normal, data.cameraPosition) + cascades[c].maxViewDistance;
            // Moves the far corners to the end of the slice: with a far plane at 200 and a split
            // at 30 the fraction is 0.15.
            const float farFraction = data.projectionFar > 0.0f ? cascades[c].maxViewDistance / data.projectionFar : 1.0f;
            // Moves the near corners out to the start of the slice: with near 0.3 and a split at
            // 15 the factor is 50. A split before the near plane counts as the near plane, so the
            // factor is not below 1.
            const float nearFraction = data.projectionNear > 0.0f ? std::max(cascades[c].minViewDistance, data.projectionNear) / data.projectionNear : 1.0f;
            ShadowCasterCull cull;
            CalculateShadowCasterCull(data.orthographic, slice, data.clipToWorld, data.cameraPosition, nearFraction, farFraction, kLightDirectional,
                                      lightDirection, cull, excluded);
            for (int i = 0; i < casterCount; ++i)
                if (!IntersectAABBPlaneBounds(casterBounds[i], cull.planes, cull.count))
                    casterCascades[i] &= uint8_t(~(1u << c));
        }
    }
}

// --- shadow range and fade

bool IsObjectWithinShadowRange(const ShadowJobData& jobData, const AABB& bounds)
{
    // Without a sphere the range ends at the far plane, which lies at the shadow distance; the
    // side planes are not tested.
    if (!jobData.hasShadowSphere)
        return IntersectAABBPlaneBounds(bounds, &jobData.shadowCullPlanes[kFarPlane], 1);
    // A centre inside the sphere settles it, and the box test is left for those outside.
    if (SqrMagnitude(bounds.GetCenter() - jobData.shadowSphereCenter) <= jobData.shadowSphereRadius * jobData.shadowSphereRadius)
        return true;
    return IntersectAABBSphere(bounds, Sphere(jobData.shadowSphereCenter, jobData.shadowSphereRadius));
}

// Gives the same centre and radius as SetShadowSphere when the sphere is used, so a change to one
// must be made in the other. The fourth component is 1 with a sphere and 0 without. Without one
// the radius is the shadow distance and not the unlimited value, because the fade is computed from
// it.
void CalculateLightShadowCenterAndType(const Camera& camera, Vector4f& centreAndType, float& shadowDistance, float& sphereRadius)
{
    shadowDistance = camera.CalculateShadowDistance();
    const Matrix4x4f& cameraToWorld = camera.GetCameraToWorldMatrix();
    Vector3f centre = Column(cameraToWorld, 3);
    if (QualityShadowProjection() != 0)
    {
        Vector3f forward = -Column(cameraToWorld, 2);
        const float length = Magnitude(forward);
        forward = length > 1e-5f ? forward / length : Vector3f(0, 0, -1);
        const float offset = CalculateShadowSphereOffset(camera.GetOrthographic(), camera.GetFov());
        centre = centre + forward * (offset * shadowDistance);
        sphereRadius = (1.0f - offset) * shadowDistance;
        centreAndType = Vector4f(centre, 1.0f);
    }
    else
    {
        sphereRadius = shadowDistance;
        centreAndType = Vector4f(centre, 0.0f);
    }
}

// Packs the fade as a line, distance * z + w, over the last fifth of the shadow distance. With
// distance and radius both 100, z is 1 / 20 = 0.05 and w is -80 * 0.05 = -4, which gives 0 at 80
// and 1 at 100. A strength of 0.8 gives x = 0.2.
void CalculateLightShadowFade(const Camera& camera, float shadowStrength, float shadowDistance, float sphereRadius, Vector4f& fade)
{
    fade.x = 1.0f - shadowStrength;
    if (sphereRadius > 0.0f && shadowDistance > 0.0f)
    {
        fade.y = camera.GetFar() / shadowDistance;
        fade.z = 1.0f / (0.2f * shadowDistance);
        fade.w = -(sphereRadius - 0.2f * shadowDistance) * fade.z;
    }
    else
    {
        // With no shadow range the line is constant: z = 0 and w = 1 give 1 at any distance, the
        // value reached at the end of the range. This also avoids dividing by zero.
        fade.y = std::numeric_limits<float>::infinity();
        fade.z = 0.0f;
        fade.w = 1.0f;
    }
}
