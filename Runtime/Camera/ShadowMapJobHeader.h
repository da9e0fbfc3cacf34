#pragma once
// What the preparation of one light's shadow map produces and its rendering
// reads: the light as it was when the map was prepared, the camera's shadow
// data, the map's size and format, the casters with their drawable parts,
// the cascades and every view, projection and world-to-shadow matrix.
// One allocation from the job-temporary allocator, sized for the largest
// case (4 cascades, 6 cube faces), reference-counted: the render loop, the
// render jobs and the shadow-map cache each hold it while they use it. It
// keeps a counted reference to the light's shared data (null for lights
// without a component). Written by the prepare job only, read afterwards.
#include <cstdint>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class Shader;
class SharedLightData;
class SharedMaterialData;

// One caster node: its bounds, LOD fade, node in the header's queue, the
// cascades that see it (bit c for cascade c; 1 when not cascaded) and its parts [partsBegin, partsEnd).
struct ShadowCasterData
{
    AABB worldAABB;
    float lodFade;
    int32_t nodeIndex;
    uint32_t visibleCascades;
    int32_t partsBegin, partsEnd;
};

// One drawable part: sub-mesh, sub-shader and its shadow-caster pass, and
// the bits of its sort key that are the same in every cascade and face.
struct ShadowCasterPartData
{
    int32_t subMeshIndex;
    int32_t subShaderIndex;
    Shader* shader;
    const SharedMaterialData* material;
    uint64_t sortKeyBits;
};

struct ShadowCascadeData
{
    bool valid = false;
    Matrix4x4f lightMatrix = Matrix4x4f::identity;
    Matrix4x4f projection = Matrix4x4f::identity;
    Matrix4x4f view = Matrix4x4f::identity;
    Matrix4x4f viewProjection = Matrix4x4f::identity;
    Matrix4x4f finalMatrix = Matrix4x4f::identity;
    Vector3f sphereCentre = Vector3f(0, 0, 0);
    float sphereRadius = 0.0f;
    Vector2f texelSize = Vector2f(0, 0);
    float splitNear = 0.0f, splitFar = 0.0f;
    float projectionNear = 0.0f, projectionFar = 0.0f;
};

// The light as the prepare job saw it.
struct ShadowLightSnapshot
{
    int32_t type = 1;
    float range = 10.0f;
    int32_t shadowType = 0;
    float bias = 0.05f;
    float normalBias = 0.4f;
    float nearPlane = 0.2f;
    float spotAngle = 30.0f;
    int32_t instanceID = 0;
    Vector3f position = Vector3f(0, 0, 0);
    Vector3f forward = Vector3f(0, 0, 1);
    Vector3f right = Vector3f(1, 0, 0);
    Vector3f up = Vector3f(0, 1, 0);
    Matrix4x4f worldToLocal = Matrix4x4f::identity;
};

class ShadowMapJobHeader : public ThreadSharedObject
{
public:
    // Takes a reference to sharedLight (null allowed) for the header's life.
    explicit ShadowMapJobHeader(SharedLightData* sharedLight);
    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    SharedLightData* sharedLight;
    ShadowLightSnapshot light;
    // The caller's box of visible shadow receivers; only read while preparing.
    const MinMaxAABB* receiverBounds = nullptr;
    ShadowCullData cameraData;
    int32_t shadowProjection = 0;
    Matrix4x4f stableFitCameraMatrices[2];

    int32_t width = 0, height = 0;
    bool cube = false;
    int32_t format = 0;
    int32_t resolutionShift = 0;
    int32_t customResolution = 0;
    float nearPlaneOffset = 0.0f;

    dynamic_array<ShadowCasterData> casters{ kMemTempJobAlloc };
    dynamic_array<ShadowCasterPartData> parts{ kMemTempJobAlloc };
    MinMaxAABB casterBoundsInView;
    RenderNodeQueue renderNodeQueue{ kMemTempJobAlloc };
    JobFence prepareFence;

    ShadowCascadeSplits splits;
    int32_t gridColumns = 1, gridRows = 1;
    int32_t tileWidth = 0, tileHeight = 0;
    // Centre and radius squared; radius squared -infinity for none.
    Vector4f splitSpheres[kMaxShadowCascades];
    ShadowCascadeData cascades[kMaxShadowCascades];

    Matrix4x4f worldToShadow[kMaxShadowCascades];
    Matrix4x4f spotView = Matrix4x4f::identity, spotProjection = Matrix4x4f::identity;
    Matrix4x4f faceViews[kCubeFaceCount];
    Matrix4x4f faceProjections[kCubeFaceCount];
    Vector3f faceDirections[kCubeFaceCount];

    // What the soft-shadow rule reads.
    bool tierCascades = false;
    bool hasShadows = false, hasSoftShadows = false;
    int32_t qualityShadows = 0;
    float shadowDistance = 0.0f;

protected:
    ~ShadowMapJobHeader() override;
};

// What preparation reads of the quality level, the graphics tier, the build
// and the device; FromEngine takes it from the current settings.
struct ShadowMapPrepareSettings
{
    int32_t shadowProjection = 0;
    ShadowCascadeSettings cascades;
    float nearPlaneOffset = 0.0f;
    int32_t qualityShadows = 0;
    float qualityShadowDistance = 0.0f;
    // The level's resolution for lights without shared data (0 low ... 3 very high).
    int32_t qualityShadowResolution = 0;
    bool hasShadows = false, hasSoftShadows = false;
    int64_t deviceAllocatedBytes = 0;

    static ShadowMapPrepareSettings FromEngine();
};

// The header of one light's map with its size, format and cascade splits,
// or null when the receivers box is invalid or the light gets no map (the
// device lacks its texture, or the budget shrinks it away). receivers must
// stay alive until the prepare job has run.
ShadowMapJobHeader* CreateShadowMapJobHeader(const ShadowCullData& camera, const ActiveLight& light, SharedLightData* sharedLight,
                                             const MinMaxAABB& receivers, const ShadowMapPrepareSettings& settings, const GraphicsCaps& caps);
// The casters of the header's render-node queue and every matrix of the map.
void ExecuteShadowMapPrepareJob(ShadowMapJobHeader& header);
