// The camera side of culling: the request, the parameters it computes from
// the camera's state, and the order of the culling steps.
#include <cmath>
#include <new>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/ITerrainManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation gCameraCullingMarker("Culling");
    const ProfilerInformation gPrepareSceneCullingParametersMarker("PrepareSceneCullingParameters");

    // Clears the camera's culling flag on every way out, if it still exists.
    class CameraCullingScope
    {
    public:
        // Keeps the instance ID rather than a pointer, because scripts run while the scope is open
        // and may destroy the camera; a stored pointer could then dangle by the time the
        // destructor uses it.
        explicit CameraCullingScope(int instanceID) : m_InstanceID(instanceID) {}
        ~CameraCullingScope()
        {
            if (Camera* camera = dynamic_pptr_cast<Camera*>(InstanceIDToObject(m_InstanceID)))
                camera->SetCullingInProgress(false);
        }

    private:
        int m_InstanceID;
    };
}

// Takes the camera's own setting, or the player settings' path if the camera defers to them, then
// checks that the device and the camera can run it. A deferred path that fails a check drops
// straight to forward, not to the other deferred path: an orthographic camera set to
// kRenderPathDeferred yields kRenderPathForward.
int Camera::CalculateRenderingPath() const
{
    int path = m_State.m_RenderingPath;
    if (path == kRenderPathUsePlayerSettings)
    {
        const PlayerSettings* player = GetPlayerSettingsPtr();
        path = player != nullptr ? static_cast<int>(player->GetRenderingPathRuntime()) : static_cast<int>(kRenderPathForward);
    }
    // Paths other than the two deferred ones are returned as they stand, with no capability check.
    if (path != kRenderPathPrePass && path != kRenderPathDeferred)
        return path;
    // The deferred paths need the device's loop, render textures, a
    // perspective camera and a projection without an oblique near plane.
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool deviceHasPath = path == kRenderPathPrePass ? caps.hasLegacyDeferredRenderLoop : caps.hasDeferredRenderLoop;
    const bool oblique = HasObliqueNearPlane(GetProjectionMatrix());
    if (!deviceHasPath || !caps.supportsRenderTextures || m_State.m_Orthographic || oblique)
        return kRenderPathForward;
    return path;
}

// The caller must pass at least kNumLayers floats, since the loop reads that many without a check.
// In planar mode a value of 0 makes the layer use the camera's far clip distance.
void Camera::SetLayerCullDistances(const float* distances)
{
    for (int i = 0; i < kNumLayers; ++i)
        m_State.layerCullDistances[i] = distances[i];
}

// Builds a request without the force flag, so CustomCull stops before filling the results if the
// camera is inactive or disabled.
void Camera::Cull(CullResults& results, bool stereo)
{
    CameraCullingParameters request;
    request.camera = this;
    request.cullFlags = CameraCullingParameters::kCullFlagNeedsLighting;
    if (m_State.m_OcclusionCulling)
        request.cullFlags |= CameraCullingParameters::kCullFlagOcclusionCull;
    if (stereo)
        request.cullFlags |= CameraCullingParameters::kCullFlagStereo;
    CustomCull(request, results);
}

// Culls even when the camera is inactive or disabled, and lets the caller replace the camera's own
// replacement shader for this one cull. With a null replacementShader the tag is ignored and
// CustomCull falls back to the shader and tag in the camera's state.
void Camera::StandaloneCull(Shader* replacementShader, const KorviStr& replacementTag, CullResults& results)
{
    CameraCullingParameters request;
    request.camera = this;
    request.cullFlags = CameraCullingParameters::kCullFlagForceEvenIfCameraIsNotActive | CameraCullingParameters::kCullFlagNeedsLighting;
    if (m_State.m_OcclusionCulling)
        request.cullFlags |= CameraCullingParameters::kCullFlagOcclusionCull;
    if (replacementShader != nullptr)
    {
        request.replacementShader = replacementShader;
        // An empty tag is passed on as -1 instead of being looked up.
        request.replacementTagID = replacementTag.empty() ? -1 : shadertag::GetShaderTagID(replacementTag.c_str());
    }
    CustomCull(request, results);
}

// Runs the steps in a fixed order: script callbacks, parameters, terrain, occlusion, culling
// groups, renderer lists, replacement shader, shadows, then the scene cull. The returns before
// PrepareCullingParameters leave results untouched, so isValid keeps the value the caller gave it.
void Camera::CustomCull(const CameraCullingParameters& request, CullResults& results)
{
    PROFILER_AUTO(gCameraCullingMarker, this);
    // This return comes before the scope object exists, so the refused inner call does not clear
    // the flag that the outer call still relies on.
    if (m_IsCulling)
    {
        ErrorStringObject("Recursive culling with the same camera is not possible.", this);
        return;
    }
    if (!IsValidToRender())
        return;

    // The flag is up before scripts run, so an "OnPreCull" that culls this
    // camera again is refused rather than recursing.
    const int instanceID = GetInstanceID();
    m_IsCulling = true;
    CameraCullingScope scope(instanceID);
    SendMessage(kPreCull);
    // The scripts may have destroyed the camera.
    Camera* self = dynamic_pptr_cast<Camera*>(InstanceIDToObject(instanceID));
    // Once this test fails the object may be gone, so nothing after it may touch a member; the
    // scope's destructor copes because it looks the camera up by ID.
    if (self != this)
        return;
    // This second round of callbacks can destroy the camera just as the message can, hence the
    // repeated lookup after it.
    RaiseCameraScriptEvent(*this, kCameraScriptPreCull);
    if (dynamic_pptr_cast<Camera*>(InstanceIDToObject(instanceID)) != this)
        return;
    // Activity is tested after the callbacks, so a camera that a script disables during pre-cull
    // is not culled, and one that a script enables is.
    const bool force = (request.cullFlags & CameraCullingParameters::kCullFlagForceEvenIfCameraIsNotActive) != 0;
    if (!force && !(IsActive() && GetEnabled()))
        return;

    // The rendering path and the parameters are computed after the callbacks, so changes scripts
    // make there to the camera's matrices, clip distances or mask take effect in this same cull.
    PrepareCullingParameters(request, CalculateRenderingPath(), results);
    if (ITerrainManager* terrains = GetITerrainManager())
        if (results.sceneCullParameters.cullingMask != 0)
            terrains->CullAllTerrains(*this, results.sceneCullParameters);
    // Must precede the culling groups, which are handed the occlusion output and its ready flag.
    if (results.sceneCullingOutput.useOcclusionCulling)
        CullStaticSceneWithUmbra(results.occlusionBufferIsReady, results.sceneCullParameters, results.sceneCullingOutput);
    if (CullingGroupManager* groups = CullingGroupManager::Get())
    {
        groups->CullAndSendEvents(results.sceneCullParameters, instanceID, results.sceneCullingOutput, results.occlusionBufferIsReady);
        // The receivers of the events may have destroyed or disabled the camera.
        if (dynamic_pptr_cast<Camera*>(InstanceIDToObject(instanceID)) != this || (!force && !(IsActive() && GetEnabled())))
        {
            // By now the results hold parameters but no culled scene, so they are marked unusable
            // explicitly.
            results.isValid = false;
            return;
        }
    }
    // Comes after the culling group events and before the renderer arrays are gathered. Done
    // earlier, it would miss renderers that those receivers moved, and the cull would test
    // outdated bounds.
    Renderer::UpdateAllRenderersInternal(false);
    GetRendererScene().RecalculateDirtyBounds();
    PrepareCullingParametersRendererArrays(request, results);

    // A shader in the request wins over the one in the camera's state. This has to be settled
    // before the shadow setup below, which receives the chosen shader and tag.
    if (request.replacementShader != nullptr)
    {
        results.shaderReplaceData.replacementShader = request.replacementShader;
        results.shaderReplaceData.replacementTagID = request.replacementTagID;
    }
    else if (Shader* shader = dynamic_pptr_cast<Shader*>(m_State.replacementShader))
    {
        results.shaderReplaceData.replacementShader = shader;
        results.shaderReplaceData.replacementTagID =
            m_State.replacementTag.empty() ? -1 : shadertag::GetShaderTagID(m_State.replacementTag.c_str());
    }
    if (results.sceneCullParameters.cullLights)
    {
        // Allocated on first need and reused if the results already carry one. It is built by
        // placement new in 16-byte aligned memory from malloc_internal, so it must be destroyed
        // and released through that allocator, not with a plain delete.
        if (results.shadowCullData == nullptr)
            results.shadowCullData = new (malloc_internal(sizeof(ShadowCullData), 16, kMemTempJobAlloc, 0, __FILE__, __LINE__)) ShadowCullData();
        SetupShadowCullData(*this, results.shaderReplaceData.replacementShader, results.shaderReplaceData.replacementTagID,
                            &results.sceneCullParameters, *results.shadowCullData);
    }
    CullScene(results.sceneCullParameters, this, results);
    results.isValid = true;
}

// Fills the parts that don't depend on renderer lists, so that terrain, occlusion and culling
// groups can use them before those lists are gathered.
void Camera::PrepareCullingParameters(const CameraCullingParameters& request, int renderingPath, CullResults& results)
{
    RendererScene& scene = GetRendererScene();
    // Without the occlusion flag the tome stays null, which also turns useOcclusionCulling off
    // below.
    const Umbra::Tome* tome = (request.cullFlags & CameraCullingParameters::kCullFlagOcclusionCull) ? scene.GetUmbraTome() : nullptr;
    results.Init(tome);
    SceneCullingParameters& parameters = results.sceneCullParameters;
    CalculateCullingParameters(parameters);
    // Points back into the same results object, so copying or moving results afterwards would
    // leave the pointer aimed at the old one.
    parameters.cullingOutput = &results.sceneCullingOutput;
    // The two slots of umbraQueryOptions have different meanings: the first holds flags, the
    // second a distance limit.
    parameters.umbraQueryFlags = uint32_t(request.umbraQueryOptions[0]);
    parameters.umbraDistanceLimit = float(request.umbraQueryOptions[1]);
    parameters.umbraTome = tome;
    parameters.umbraGateState = scene.GetUmbraGateState();
    parameters.cameraType = m_State.cameraType;
    parameters.renderPath = renderingPath;
    // A tome alone is not enough; the visibility buffer must exist too. CustomCull runs the Umbra
    // step on the strength of this flag.
    results.sceneCullingOutput.useOcclusionCulling = tome != nullptr && results.sceneCullingOutput.umbraVisibility != nullptr;
    parameters.stereo = (request.cullFlags & CameraCullingParameters::kCullFlagStereo) != 0;
    parameters.cullLights = (request.cullFlags & CameraCullingParameters::kCullFlagNeedsLighting) != 0;
    parameters.excludeLightmappedShadowCasters = true;
}

// Gathers five renderer lists, each as bounding boxes, scene nodes and one count for both. The
// pointers are borrowed, so the lists must not be changed between this call and the end of the
// scene cull.
void Camera::PrepareCullingParametersRendererArrays(const CameraCullingParameters&, CullResults& results)
{
    PROFILER_AUTO(gPrepareSceneCullingParametersMarker, this);
    RendererScene& scene = GetRendererScene();
    SceneCullingParameters& parameters = results.sceneCullParameters;
    parameters.renderers[kStaticRenderers] = { scene.GetStaticBoundingBoxes(), scene.GetStaticSceneNodes(), scene.GetStaticObjectCount() };
    parameters.renderers[kDynamicRenderers] = { scene.GetDynamicBoundingBoxes(), scene.GetDynamicSceneNodes(), scene.GetDynamicObjectCount() };
    IntermediateRenderers& sceneIntermediate = scene.GetIntermediateRenderers();
    parameters.renderers[kSceneIntermediateRenderers] = { sceneIntermediate.GetBoundingBoxes(), sceneIntermediate.GetSceneNodes(), sceneIntermediate.GetRendererCount() };
    IntermediateRenderers& cameraIntermediate = GetIntermediateRenderers();
    parameters.renderers[kCameraIntermediateRenderers] = { cameraIntermediate.GetBoundingBoxes(), cameraIntermediate.GetSceneNodes(), cameraIntermediate.GetRendererCount() };
    if (ITerrainManager* terrains = GetITerrainManager())
        terrains->CollectTreeRenderers(*this, results.treeSceneNodes, results.treeBoundingBoxes);
    // The pointers are taken after the trees are collected, because growing the arrays may move
    // their storage.
    parameters.renderers[kTreeRenderers] = { results.treeBoundingBoxes.data(), results.treeSceneNodes.data(), int32_t(results.treeSceneNodes.size()) };
    // Receives the filled lists, so each entry must be set before this call.
    results.InitDynamic(parameters.renderers);
    PrepareLODCullingData(results);
}

// Does the two preparation steps back to back. Unlike CustomCull it raises no callbacks, does not
// refresh renderers or dirty bounds, and does not set isValid.
void Camera::PrepareSceneCullingParameters(const CameraCullingParameters& request, int renderingPath, CullResults& results)
{
    PrepareCullingParameters(request, renderingPath, results);
    PrepareCullingParametersRendererArrays(request, results);
}

// Derives the frustum planes from the culling matrix, passes them on with the LOD inputs and the
// culling mask, then writes the per-layer far distances in the form that layerCull announces.
void Camera::CalculateCullingParameters(CullingParameters& parameters) const
{
    const Matrix4x4f cullingMatrix = GetCullingMatrix();
    parameters.worldToClipMatrix = cullingMatrix;
    parameters.position = GetCameraPosition();
    Plane planes[kCameraPlaneCount];
    float baseFar = 0.0f;
    CalculateFrustumPlanes(planes, cullingMatrix, m_State.m_FarClip, baseFar, false);
    LODParameters lod;
    lod.isOrthographic = m_State.m_Orthographic;
    lod.cameraPosition = parameters.position;
    lod.fieldOfView = GetFov();
    lod.orthoSize = m_State.m_OrthographicSize;
    lod.cameraPixelHeight = int32_t(GetCameraRect(false).height);
    CalculateCustomCullingParameters(parameters, m_State.m_Orthographic, lod, m_State.m_CullingMask, planes, kCameraPlaneCount);
    if (m_State.layerCullSpherical)
    {
        // Spherical mode copies the raw distances and does not use baseFar; a zero stays zero
        // here, with no far clip put in its place.
        for (int i = 0; i < kNumLayers; ++i)
            parameters.layerFarCullDistances[i] = m_State.layerCullDistances[i];
        parameters.layerCull = kLayerCullSpherical;
    }
    else
    {
        CalculateFarCullDistances(parameters.layerFarCullDistances, baseFar);
        parameters.layerCull = kLayerCullPlanar;
    }
}

// Side planes come from the culling matrix in both branches. Near and far are rebuilt from the
// camera's transform if its view matrix is implicit or force is set. baseFarDistance returns the
// far plane's distance term for a clip distance of 0, so a layer's own far plane needs just an
// addition.
void Camera::CalculateFrustumPlanes(Plane* planes, const Matrix4x4f& cullingMatrix, float farDistance, float& baseFarDistance, bool force) const
{
    ExtractProjectionPlanes(cullingMatrix, planes);
    if (!m_State.implicitWorldToCameraMatrix && !force)
    {
        // Keeps the extracted planes and works backwards: with an extracted far distance of 1010
        // and a far clip of 1000 the base is 10, so adding the clip distance gives the same plane
        // again.
        baseFarDistance = planes[kFarPlane].distance - farDistance;
        return;
    }
    const Matrix4x4f& cameraToWorld = GetCameraToWorldMatrix();
    const Vector3f position(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
    // The camera looks along its negative z axis, so the third column is negated. Matrix scale can
    // change its length, hence the normalisation; a length under 1e-5 gives a zero vector instead
    // of a division by almost nothing.
    Vector3f forward(-cameraToWorld.Get(0, 2), -cameraToWorld.Get(1, 2), -cameraToWorld.Get(2, 2));
    const float length = Magnitude(forward);
    forward = length < 1e-5f ? Vector3f::zero : forward / length;
    // Both normals point into the frustum. For a camera at z = 10 looking along +z with near 0.3
    // and far 1000, the near distance is -10 - 0.3 = -10.3, the base is 10 and the far distance is
    // 1010.
    planes[kNearPlane].SetNormalAndPosition(forward, position);
    planes[kNearPlane].distance -= m_State.m_NearClip;
    planes[kFarPlane].SetNormalAndPosition(-forward, position);
    baseFarDistance = planes[kFarPlane].distance;
    planes[kFarPlane].distance += farDistance;
}

void Camera::CalculateFarCullDistances(float* distances, float baseFarDistance) const
{
    // With a base of 10 and a far clip of 1000, a layer set to 50 gets 60, while a layer set to 0
    // gets 1010, the distance of the camera's own far plane.
    for (int i = 0; i < kNumLayers; ++i)
        distances[i] = baseFarDistance + (m_State.layerCullDistances[i] != 0.0f ? m_State.layerCullDistances[i] : m_State.m_FarClip);
}

// Needs sceneCullParameters to be filled already, as each manager computes its LOD data from them.
void Camera::PrepareLODCullingData(CullResults& results)
{
    dynamic_array<LODGroupManager*> managers(kMemTempAlloc);
    LODGroupManager::CollectAllLODGroupManagers(this, managers, false);
    // Nothing here shortens the array, so it may hold more entries than there are managers.
    if (results.lodDataArrays.size() < managers.size())
        results.lodDataArrays.resize_initialized(managers.size());
    const TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the step is 0, so no time passes for the LOD calculation.
    const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;
    for (size_t i = 0; i < managers.size(); ++i)
    {
        // An empty slot gets blank data rather than being skipped, so that index i means the same
        // manager in both arrays and no earlier data remains there.
        if (managers[i] == nullptr)
        {
            results.lodDataArrays[i] = LODDataArray();
            continue;
        }
        results.lodDataArrays[i] = managers[i]->CalculateLODDataArray(results.sceneCullParameters, this, deltaTime);
        managers[i]->GarbageCollectCameraLODData();
    }
    // Taken last, since the resize above may move the storage. The pointer belongs to results and
    // goes stale if lodDataArrays is resized again.
    results.sceneCullParameters.lodDataArrays = results.lodDataArrays.empty() ? nullptr : results.lodDataArrays.data();
}
