#pragma once
// Shadow maps of the lights that cast shadows in a view: whether shadows are
// possible at all, the rules that choose a light's shadow-map size, texture
// format and cascade splits and keep the maps within the device's memory
// budget, the 64-bit caster sort key, the split of caster rendering into
// jobs, and the cascade values receivers sample with. The rules are plain
// functions of their inputs (the caps and quality levels are passed in), so
// they hold the same on every device. Main thread only.
#include <cstdint>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class CullResults;
class Material;
class MinMaxAABB;
class RenderNodeQueue;
class RenderTexture;
class SharedLightData;
class ShadowMapJobHeader;
struct ActiveLight;
struct CullingOutput;
struct ShadowCullData;
struct GraphicsCaps;
struct ShaderPassContext;

enum
{
    kMaxShadowCascades = 4,
    kCubeFaceCount = 6,
    // A device with at least this much video memory gets the larger maps.
    kShadowLargeVideoMemoryMB = 480
};

// Numbers in the device's built-in tables of the values shadows set.
enum
{
    kShadowVecWorldSpaceLightPos0 = 34,
    kShadowVecLightPositionRange = 42,
    kShadowVecLightShadowBias = 50,
    kShadowVecLightSplitsNear = 51,
    kShadowVecLightSplitsFar = 52,
    kShadowVecSplitSpheres0 = 53,
    kShadowVecSplitSqRadii = 57,
    kShadowVecCascadeScales = 58,
    kShadowMatWorldToShadow0 = 6
};

// --- preparing and rendering a light's map

// The light's map prepared (size, format, cascades, casters and matrices),
// or null: invalid receivers, no shadowed-light entry, no casters, or no
// map for this device or budget. The caller releases the header.
ShadowMapJobHeader* PrepareShadowMaps(const CullResults& cullResults, const ActiveLight& light, const MinMaxAABB& receiverBounds);
// Null allowed.
void ReleaseShadowMapJobHeader(ShadowMapJobHeader* header);
// The shadow-caster callbacks of each renderer type that has some: the
// light's visible casters of that type (from the five lists of output),
// their count, the current camera and the light's world-to-local matrix.
// Nothing without the cull's renderer lists or a current camera.
void SendCullingCallbacks(const CullingOutput& output, const ShadowCullData& cullData, const SharedLightData& light);
// The rendered map, a temporary buffer the caller releases, or null (no
// header, no casters, no texture).
RenderTexture* RenderShadowMaps(const ShadowMapJobHeader* header, ShaderPassContext& passContext);
// The screen-space mask of a directional light's map, or null without the
// screen-space shadow material (logged once). Releases shadowMap unless
// the camera renders in stereo. queue receives the light's mask events.
RenderTexture* ComputeScreenSpaceShadowMap(const Camera& camera, const SharedLightData* light, RenderTexture* shadowMap, int shadowType,
                                           int shadowProjection, ShaderPassContext& passContext, RenderNodeQueue& queue);
// The material of the graphics settings' screen-space shadow shader, made
// once; null when the settings disable it.
Material* GetScreenSpaceShadowMaterial();
// Destroys it (engine shutdown, tests) and lets the missing-material error be logged again.
void CleanupScreenSpaceShadowMaterial();

// "SHADOWS_SOFT" for soft shadows when allowed, "SHADOWS_SPLIT_SPHERES" for
// a shadowed directional light with stable fit, then "SHADOWS_SCREEN" or
// "SHADOWS_CUBE" (point) / "SHADOWS_DEPTH" (others).
void SetShadowsKeywords(ShaderPassContext& passContext, int lightType, int shadowType, int shadowProjection, bool screenSpace, bool softAllowed);
// All six shadow keywords off.
void SetNoShadowsKeywords(ShaderPassContext& passContext);
// korvi_WorldToShadow1..3 (0 is the caller's), the split distances and
// spheres, the cascade scales and "SHADOWS_SINGLE_CASCADE" below 2 cascades.
void SetCascadedShadowShaderParams(const Matrix4x4f* worldToShadow, int cascadeCount, const float* splitDistances, const Vector4f* splitSpheres,
                                   ShaderPassContext& passContext);

// The shadow-map cache key of a light: its owner's instance ID (0 for a
// light without a component, which is never cached).
int32_t GetShadowMapCacheKey(const ActiveLight& light);

// Render textures, depth render textures (at ES 2.0 only with depth-texture
// support), rendering to cube maps and image effects (which need render textures).
bool CheckPlatformSupportsShadows(const GraphicsCaps& caps);
bool CheckPlatformSupportsShadows();
// The build has shadows, the platform supports them, the quality level
// casts them and, when needDistance is set, its shadow distance is above 0.
bool ShouldUseShadows(bool needDistance);
// Both build flags, not an ES 2.0 device, quality shadows 2 (all, soft) and
// a shadow distance above 0.
bool GetSoftShadowsEnabled(bool hasShadows, bool hasSoftShadows, int qualityShadows, float shadowDistance);

// 0 very high ... 3 low: how many times the computed size is halved.
inline int CalculateShadowResolutionShift(int finalResolution) { return 3 - finalResolution; }

struct ShadowMapSizeInput
{
    int lightType = 1;
    // Above 0: this size (as the next power of two) replaces the computed one.
    int customResolution = 0;
    int resolutionShift = 0;
    // The light's screen rectangle relative to the camera (the larger of both eyes in stereo).
    float lightRectWidth = 1.0f, lightRectHeight = 1.0f;
    // The camera rectangle in pixels.
    float cameraPixelWidth = 0.0f, cameraPixelHeight = 0.0f;
};
// Width and height of a light's shadow map before its format and budget are applied.
int CalculateShadowMapSize(const ShadowMapSizeInput& input, const GraphicsCaps& caps);

struct ShadowMapTextureDesc
{
    int width = 0, height = 0;
    // Render-texture format: 0 colour-encoded distance (point lights), 1 depth, 3 native shadow map.
    int format = 0;
    bool cube = false;
};
// The texture a light of that type and cascade count renders into; false when
// the device cannot give it one (a point light without cube render targets
// or without format 0).
bool ChooseShadowMapTexture(int lightType, int cascadeCount, int size, const GraphicsCaps& caps, ShadowMapTextureDesc& out);

// Halves the map while its estimated size is not below 30% of the video
// memory the device has not yet used; false when it shrank to 4 texels or
// less. With unknown video memory (0 or less in the caps) the check is
// skipped, which is logged once, rather than shrinking every map to nothing.
bool FitShadowMapIntoBudget(ShadowMapTextureDesc& desc, const GraphicsCaps& caps, int64_t deviceAllocatedBytes);
// Lets the next unknown budget be logged again (tests).
void ResetShadowMapBudgetLogForTests();

// Split distances and fractions of a light's cascades; entries past the count
// (up to index 4) are the previous one times 1.01.
struct ShadowCascadeSplits
{
    int count = 1;
    float distances[kMaxShadowCascades + 1] = {};
    float fractions[kMaxShadowCascades + 1] = {};
};
struct ShadowCascadeSettings
{
    // The quality level's cascade count (1, 2 or 4) and splits.
    int cascades = 1;
    float split2 = 0.333f;
    Vector3f split4 = Vector3f(0.067f, 0.2f, 0.467f);
    // The graphics tier enables cascaded shadow maps.
    bool tierCascades = false;
};
// Cascades only for a directional light seen by a perspective camera.
void CalculateShadowCascadeSplits(int lightType, bool orthographicCamera, const ShadowCascadeSettings& settings, float nearPlane,
                                  float shadowDistance, ShadowCascadeSplits& out);

// Maps clip space to texture space: scale 0.5 and offset 0.5 in x, y and z.
const Matrix4x4f& GetShadowBiasMatrix();

// The fraction k of the shadow distance a stable-fit cascade set covers:
// corner is the view-space point of the clip corner (1, 1, 1), H the shadow
// sphere offset (CalculateShadowSphereOffset); 1 when the corner's w is 1e-7 or less.
float CalculateStableFitScale(const Vector4f& corner, float projectionFar, float sphereOffset);
// Moves a light-space position onto the texel grid along x and y, in double
// precision (float loses the remainder of large coordinates).
Vector3f SnapToShadowTexel(const Vector3f& lightSpacePosition, float texelSizeX, float texelSizeY);
// The near and far planes of a directional cascade from its light-space depth range.
void CalculateCascadeDepthRange(float zMin, float zMax, float nearPlaneOffset, float& outNear, float& outFar);

// Caster sort key: bit 63 two-sided, 40-62 material, 39 batching, 23-38
// mesh key, 15-22 sub-mesh, 0-14 depth (clip-space depth clamped to [0, 1] times 16383).
struct CompactCasterSortData
{
    uint64_t key;
    int32_t casterIndex;
    int32_t partIndex;
};
uint64_t MakeShadowCasterSortKey(bool twoSided, uint32_t materialID, bool batching, uint32_t meshKey, int subMesh, float depth);
// The same key in two halves, or-ed together: the bits of the caster's part
// (the same in every cascade and face) and those of its depth.
// Inline: made for every part and every caster of each cascade.
inline uint64_t MakeShadowCasterPartKeyBits(bool twoSided, uint32_t materialID, bool batching, uint32_t meshKey, int subMesh)
{
    return (uint64_t(twoSided ? 1 : 0) << 63) | (uint64_t(materialID & 0x7FFFFFu) << 40) | (uint64_t(batching ? 1 : 0) << 39) |
           (uint64_t(meshKey & 0xFFFFu) << 23) | (uint64_t(uint32_t(subMesh) & 0xFFu) << 15);
}
inline uint64_t MakeShadowCasterDepthKeyBits(float depth)
{
    return uint64_t(SaturatingFloatToInt<int>(Clamp01(depth) * 16383.0f)) & 0x7FFFu;
}
// Ascending as unsigned 64-bit numbers (comparison sort).
void SortShadowCasters(CompactCasterSortData* data, int count);
// The same order by an 8-pass radix sort through scratch (count entries);
// equal keys keep their order.
void RadixSortShadowCasters(CompactCasterSortData* data, int count, CompactCasterSortData* scratch);

// Render jobs of one map: threads T (1 when the pass context does not render
// through jobs) and caster count n.
int CalculateShadowRenderJobCount(bool pointLight, int renderJobThreads, int casterCount);
// Job j's casters [first, end) (non-point lights: count equal slices, the last takes the rest).
void GetShadowJobCasterRange(int job, int jobCount, int casterCount, int& first, int& end);
// Job j's cube faces [first, last] of a point light.
void GetShadowJobFaceRange(int job, int jobCount, int& firstFace, int& lastFace);

// korvi_LightShadowBias of a directional cascade: (-bias x projection[2][2], 1, n x max texel, 0).
Vector4f CalculateDirectionalShadowBias(float bias, float projection22, float normalBias, float texelSizeX, float texelSizeY,
                                        bool softNormalBias);
// Spot and point lights: (bias, 0, 0, 0), twice the bias on devices with GL texture coordinates.
Vector4f CalculateLocalShadowBias(float bias, bool usesOpenGLTextureCoords);
// korvi_ShadowCascadeScales: (1, s1, s2, s3), sk the ratio of the first
// columns' lengths of matrix 0 and matrix k (a zero matrix gives a huge value).
Vector4f CalculateShadowCascadeScales(const Matrix4x4f* worldToShadow);
