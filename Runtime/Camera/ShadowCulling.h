#pragma once
// The camera data that light and shadow-caster culling share
// (ShadowCullData, set up once per camera cull), and shadow-caster culling:
// for every light that needs a shadow map in the view, the renderers that
// can throw a shadow into the visible part of the scene. The caster volume
// is at most 10 planes: the frustum planes (cut at the shadow distance)
// that face the light and planes through the frustum's silhouette edges
// seen from the light. Survivors pass the caster rules (casts shadows,
// lightmapped casters of baked lights, layer masks and distances, the spot
// and point light shapes). Also the shadow-distance sphere and fade values
// shadow rendering uses. Main thread, except the culling jobs.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class CullResults;
class IndexList;
class Shader;
struct ActiveLight;
struct CullingParameters;
struct SceneCullingParameters;
struct SceneNode;
struct ShadowedLight;

// The camera's shadow set-up as the render loops take it (receivers are
// tested against it).
struct ShadowJobData
{
    float shadowDistance = 0.0f;
    int32_t cascadeCount = 1;
    int32_t shadowProjection = 0;
    Vector3f cameraPosition = Vector3f(0, 0, 0);
    Matrix4x4f viewMatrix = Matrix4x4f::identity;
    Matrix4x4f projectionMatrix = Matrix4x4f::identity;
    // The camera frustum with its far plane at the shadow distance (5 is the far plane).
    Plane shadowCullPlanes[6];
    // The shadow sphere (projection 1): centre, radius, and whether there is one.
    Vector3f shadowSphereCenter = Vector3f(0, 0, 0);
    float shadowSphereRadius = 1e15f;
    bool hasShadowSphere = false;
};

// One camera cull's view data for light and shadow culling (job temporary
// memory, trivially destructible).
struct ShadowCullData
{
    Matrix4x4f cameraToWorld;
    Matrix4x4f clipToWorld;
    Matrix4x4f shadowCasterViewMatrix;
    Matrix4x4f cameraWorldToClip;
    Matrix4x4f stereoWorldToClip[2];
    Matrix4x4f projectionMatrix;
    Matrix4x4f cullingMatrix;
    uint32_t cullingMask;
    Vector3f cameraPosition;
    Vector3f cameraForward;
    float cameraPixelWidth, cameraPixelHeightFloat;
    bool stereo, orthographic;
    float orthographicSize;
    int32_t cameraPixelHeight;
    float farPlaneOffset;
    Plane cameraFrustumPlanes[6];
    Plane shadowCullPlanes[6];
    Vector3f shadowSphereCenter;
    float shadowSphereRadius, shadowSphereRadiusSquared;
    bool hasShadowSphere;
    float shadowDistance, projectionNear, projectionFar, nearPlane, farPlane, fieldOfView, aspect, shadowFarFraction;
    float layerCullDistances[32];
    bool layerCullSpherical;
    Shader* replacementShader;
    int32_t replacementTagID;
    const SceneCullingParameters* sceneCullParameters;
    // What the render loops take of it.
    ShadowJobData jobData;
};

// Up to 10 caster planes.
struct ShadowCasterCull
{
    enum { kMaxPlanes = 10 };
    Plane planes[kMaxPlanes];
    int count = 0;
};

// The camera's data; parameters may be null (no layer distances are then known).
void SetupShadowCullData(Camera& camera, Shader* replacementShader, int32_t replacementTagID, const SceneCullingParameters* parameters,
                         ShadowCullData& out);
// The same from a bare parameter set (no camera): position, mask and planes; no shadows.
void SetupShadowCullDataFromParameters(const SceneCullingParameters& parameters, ShadowCullData& out);

// 0.4 for orthographic cameras, else clamp01(1 - fov / 180) x 0.4.
float CalculateShadowSphereOffset(bool orthographic, float fieldOfView);

// The caster volume of a light (lightType 1 directional: lightVector is its
// direction; others: its position). excludedPlanes (6 flags) may be null.
void CalculateShadowCasterCull(bool orthographic, const Plane* cameraPlanes, const Matrix4x4f& clipToWorld, const Vector3f& cameraPosition,
                               float nearFraction, float farFraction, int lightType, const Vector3f& lightVector, ShadowCasterCull& out,
                               const bool* excludedPlanes);

void PrepareParametersCullShadowCasters(const ActiveLight& light, const ShadowCullData& data, const SceneCullingParameters& camera,
                                        ShadowedLight& shadowed);
void CullDirectionalShadowCasters(int directionalShadowedCount, const SceneCullingParameters& camera, CullResults& results);
void CullLocalLightShadowCasters(int first, int last, bool skipLightmappedForMixed, CullResults& results);
// Indices begin..end-1 whose bounds meet the parameters' planes, appended to list.
void CullShadowCastersWithoutUmbra(IndexList& list, const CullingParameters& parameters, const AABB* bounds, unsigned begin, unsigned end);

// The caster rules shared by the three filters.
struct ShadowCasterFilterData
{
    const ShadowCullData* cullData;
    uint32_t lightCullingMask;
    int lightmapModeForRender;
    bool skipLightmapped;
    int lightType;
    Vector3f lightPosition;
    float lightRange;
    float cotanHalfSpotAngle;
    Matrix4x4f lightWorldToLocal;
    Plane spotPlanes[6];
};
bool IsShadowCaster(const ShadowCasterFilterData& filter, const SceneNode& node, const AABB& bounds);
void CullDirectionalShadows(const ShadowCasterFilterData& filter, const SceneNode* nodes, const AABB* bounds, IndexList& list);
void CullPointShadows(const ShadowCasterFilterData& filter, const SceneNode* nodes, const AABB* bounds, IndexList& list);
void CullSpotShadows(const ShadowCasterFilterData& filter, const SceneNode* nodes, const AABB* bounds, IndexList& list);
void InitShadowCasterFilter(const ActiveLight& light, const ShadowCullData& data, bool skipLightmapped, ShadowCasterFilterData& out);

// Cascade bits of one directional light's casters (bit c: the caster may
// cast into cascade c). cascadeCount 1 without projection 1 keeps every bit.
struct ShadowCascadeInfo
{
    bool enabled = true;
    float minViewDistance = 0.0f;
    float maxViewDistance = 0.0f;
    // The cascade's sphere (projection 1).
    Vector3f outerSphereCenter = Vector3f(0, 0, 0);
    float outerSphereRadius = 0.0f;
};
void CullDirectionalCascades(const AABB* casterBounds, uint8_t* casterCascades, int casterCount, const ShadowCascadeInfo* cascades,
                             int cascadeCount, const Matrix4x4f& lightMatrix, const Vector3f& lightDirection, const ShadowCullData& data,
                             int projectionType);

// Without a shadow sphere the bounds must meet the shadow-range far plane;
// with one, the centre is inside the sphere or the bounds meet it.
bool IsObjectWithinShadowRange(const ShadowJobData& jobData, const AABB& bounds);
// Centre (xyz) and type (w 1 with a sphere, 0 without), the shadow distance and the sphere radius.
void CalculateLightShadowCenterAndType(const Camera& camera, Vector4f& centreAndType, float& shadowDistance, float& sphereRadius);
// x = 1 - strength; with r > 0: y = far / s, z = 1 / (0.2 s), w = -(r - 0.2 s) z; else (inf, 0, 1).
void CalculateLightShadowFade(const Camera& camera, float shadowStrength, float shadowDistance, float sphereRadius, Vector4f& fade);
