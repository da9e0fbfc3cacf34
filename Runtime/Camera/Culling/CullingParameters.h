#pragma once
// What a cull tests against: the frustum planes and layer rules of one
// camera or light (CullingParameters), and for a scene cull the renderer
// lists, LOD data, flags and occlusion state (SceneCullingParameters).
#include <cstdint>
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"

struct LODDataArray;
class IntermediateRenderers;

enum CullingPlaneIndex
{
    kLeftPlane = 0, kRightPlane, kBottomPlane, kTopPlane, kNearPlane, kFarPlane,
    kCameraPlaneCount = 6,
    kMaxCullingPlanes = 10
};

enum LayerCullMode { kLayerCullNone = 0, kLayerCullPlanar = 1, kLayerCullSpherical = 2 };

struct LODParameters
{
    bool isOrthographic = false;
    Vector3f cameraPosition = Vector3f::zero;
    float fieldOfView = 60.0f;
    float orthoSize = 5.0f;
    int32_t cameraPixelHeight = 0;
};

struct CullingParameters
{
    bool isOrthographic = false;
    Vector3f lodPosition = Vector3f::zero;
    float lodFieldOfView = 60.0f;
    float lodOrthoSize = 5.0f;
    int32_t cameraPixelHeight = 0;
    Plane cullingPlanes[kMaxCullingPlanes];
    int32_t cullingPlaneCount = 0;
    uint32_t cullingMask = 0xFFFFFFFFu;
    float layerFarCullDistances[32] = {};
    int32_t layerCull = kLayerCullNone;
    Vector3f lightDir = Vector3f::zero;
    OptimizedPlaneGroup optimizedPlanes[(kMaxCullingPlanes + 3) / 4];
    Matrix4x4f worldToClipMatrix = Matrix4x4f::identity;
    Vector3f position = Vector3f::zero;
};

// The optional per-list filter after the visibility tests (null for cameras).
typedef void (*SceneNodeFilter)(const SceneNode* nodes, const AABB* bounds, IndexList& list, void* userData);

struct SceneCullingParameters : public CullingParameters
{
    float umbraDistanceLimit = 0.0f;
    Matrix4x4f stereoCombinedProj = Matrix4x4f::identity;
    Matrix4x4f stereoCombinedView = Matrix4x4f::identity;
    RendererCullData renderers[kVisibleListCount];
    const LODDataArray* lodDataArrays = nullptr;
    bool excludeLightmappedShadowCasters = false;
    bool cullLights = false;
    bool stereo = false;
    int32_t renderPath = 1;
    uint32_t reserved = 0;
    int32_t cameraType = 0;
    CullingOutput* cullingOutput = nullptr;
    const Umbra::Tome* umbraTome = nullptr;
    const void* umbraGateState = nullptr;
    const void* umbraDebugRenderer = nullptr;
    uint32_t umbraQueryFlags = 0;
    SceneNodeFilter sceneNodeFilter = nullptr;
    void* sceneNodeFilterUserData = nullptr;
};

// Copies count planes (at most kMaxCullingPlanes), stores the count and
// builds the four-wide form.
void SetCullingPlanes(CullingParameters& parameters, const Plane* planes, int count);
void CalculateCustomCullingParameters(CullingParameters& parameters, bool orthographic, const LODParameters& lod,
                                      uint32_t cullingMask, const Plane* planes, int planeCount);
