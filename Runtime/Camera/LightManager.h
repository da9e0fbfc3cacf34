#pragma once
// The lights a cull can see and the lights it found in view. The lights
// subsystem fills the list (LightManager) and turns it into active lights
// per camera (CullAllVisibleLights); until lights exist the list is empty,
// so every cull ends with no active lights and no shadowed lights.
//
// Also the light and shadow services the forward loop calls, in their least
// form until the lights subsystem grows them behind the same declarations:
// per-object forward light blocks picked from the per-object light lists,
// the forward light set-up writing the light's built-in values, shadows off
// for every quality level (no shadow map is ever prepared or rendered), and
// the per-camera shadow-map cache as a plain map.
#include <cstdint>
#include <map>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
class Camera;
class CullResults;
class RenderTexture;
struct SceneCullingParameters;
struct ShaderPassContext;

class LightManager
{
public:
    typedef dynamic_array<Light*> Lights;

    const Lights& GetAllLights() const { return m_Lights; }
    // The lights subsystem's registration; tests set a list of their own.
    void SetLights(const Lights& lights) { m_Lights = lights; }
    void Clear() { m_Lights.clear(); }

private:
    Lights m_Lights{ kMemRenderer };
};

LightManager& GetLightManager();

enum LightType { kLightSpot = 0, kLightDirectional = 1, kLightPoint = 2, kLightArea = 3 };

// One light in view of a camera, with what rendering reads of it.
struct ActiveLight
{
    // The component; null for lights made by tests.
    Light* light = nullptr;
    int32_t lightType = kLightDirectional;
    // 0: casts no shadows.
    int32_t shadowType = 0;
    bool hasShadowsInView = false;
    ColorRGBAf color = ColorRGBAf(1, 1, 1, 1);
    float intensity = 1.0f;
    float range = 10.0f;
    Vector3f position = Vector3f(0, 0, 0);
    // The direction the light shines along (directional and spot lights).
    Vector3f direction = Vector3f(0, 0, 1);
    // View-space depth of the light's position (negative in front of the camera).
    float viewSpaceZ = 0.0f;
    // The light's rectangle on screen, in viewport units.
    Rectf screenRect = Rectf(0, 0, 1, 1);
};

// The lights affecting one view.
struct ActiveLights
{
    enum { kLightKindCount = 5 };
    dynamic_array<ActiveLight> lights{ kMemTempJobAlloc };
    int32_t numLights[kLightKindCount] = {};

    void ClearCounts()
    {
        for (int i = 0; i < kLightKindCount; ++i)
            numLights[i] = 0;
    }
};

// Lights and shadow casters of the view into the cull results.
void CullAllVisibleLights(SceneCullingParameters& parameters, CullResults& results);
// The camera data for light and shadow culling; nothing to set up without lights.
void SetupShadowCullData(CullResults& results);

// --- shadows

// The camera's shadow set-up made by culling, which the loops pass on and
// test receiver bounds against.
struct ShadowJobData
{
    float shadowDistance = 0.0f;
    int32_t cascadeCount = 1;
    int32_t shadowProjection = 0;
    Vector3f cameraPosition = Vector3f(0, 0, 0);
    Matrix4x4f viewMatrix = Matrix4x4f::identity;
    Matrix4x4f projectionMatrix = Matrix4x4f::identity;
    Plane shadowCullPlanes[6];
};

struct ShadowCullData
{
    ShadowJobData jobData;
};

// A rendered shadow map kept for the later cameras of the frame.
struct CachedShadowMap
{
    RenderTexture* texture = nullptr;
    Matrix4x4f shadowMatrices[4];
    Vector4f splitSpheres[4];
    Vector4f splitDistances;
};

struct ShadowMapCache
{
    std::map<const ActiveLight*, CachedShadowMap> maps;
};

// What the shadow services prepare for one light's shadow map.
struct ShadowMapJobHeader;

ShadowMapCache* CreateShadowMapCache();
void DestroyShadowMapCache(ShadowMapCache* cache);
void ClearShadowMapCache(ShadowMapCache& cache);
// Null when the light has no map in the cache.
CachedShadowMap* FindShadowMapInCache(ShadowMapCache& cache, const ActiveLight* light);
void StoreShadowMapInCache(ShadowMapCache& cache, const CachedShadowMap& data, const ActiveLight* light);

// Shadows enabled for the current quality level (never, so far).
bool ShouldUseShadows(bool vertexLit);
bool GetSoftShadowsEnabled(int qualityShadows, float shadowDistance);
// Null: no shadow map is prepared.
ShadowMapJobHeader* PrepareShadowMaps(const CullResults& cullResults, const ActiveLight& light, const MinMaxAABB& receiverBounds);
// Null: nothing rendered.
RenderTexture* RenderShadowMaps(ShadowMapJobHeader* header, ShaderPassContext& passContext);
void ReleaseShadowMapJobHeader(ShadowMapJobHeader* header);
RenderTexture* ComputeScreenSpaceShadowMap(Camera& camera, const ActiveLight& light, RenderTexture* shadowTexture, int shadowType,
                                           int shadowProjection, ShaderPassContext& passContext);
void SetShadowsKeywords(ShaderPassContext& passContext, int lightType, int shadowType, int shadowProjection, bool screenSpace, bool soft);
void SetNoShadowsKeywords(ShaderPassContext& passContext);
// Whether bounds lie within the shadow distance of the camera.
bool IsObjectWithinShadowRange(const ShadowJobData& jobData, const AABB& bounds);
// The camera's shadow fade centre (xyz) and type (w: 0 radial, 1 along the view axis).
Vector4f CalculateLightShadowCenterAndType(const Camera& camera, const ShadowJobData& jobData);
// The light's shadow fade values (korvi_LightmapFade, _LightShadowData).
Vector4f CalculateLightShadowFade(const ActiveLight& light, float shadowDistance);

// --- forward lights

// One object's lights, as FindForwardLightsForObject appends it to a byte
// buffer: this record, then the light pointers (additional pixel lights
// first, then vertex lights).
struct ForwardLightsBlock
{
    SphericalHarmonicsL2 ambientSH;
    const ActiveLight* mainLight;
    int32_t addLightCount;
    int32_t vertexLightCount;
    // The first: the fade of the last additional light.
    float lastAddLightBlend;
    float lastVertexLightBlend;
    float mainLightBlend;

    const ActiveLight* const* GetLights() const { return reinterpret_cast<const ActiveLight* const*>(this + 1); }
    int GetTotalLightCount() const { return addLightCount + vertexLightCount; }
    size_t GetSize() const { return sizeof(ForwardLightsBlock) + sizeof(const ActiveLight*) * size_t(GetTotalLightCount()); }
};

enum ForwardLightsFlags
{
    kForwardLightsLightmapped = 1 << 0,
    kForwardLightsVertexLit = 1 << 1,
    kForwardLightsNoAddPass = 1 << 2,
    kForwardLightsBaseOnlyDirectional = 1 << 3
};

enum { kMaxForwardPixelLights = 8 };

struct ForwardLightsParams
{
    int32_t pixelLightCount = 4;
    SphericalHarmonicsL2 ambientProbe;
};

// Appends the object's block: the first light of its per-object list (an
// index list into the active lights) that is directional becomes the main
// light, then up to pixelLightCount further lights are additional pixel
// lights (none in vertex-lit mode or without a forward-add pass); the
// ambient probe is the parameters'.
void FindForwardLightsForObject(dynamic_array<uint8_t>& buffer, const int32_t* lightIndices, uint32_t lightCount,
                                const ActiveLights& activeLights, uint32_t flags, const ForwardLightsParams& params);

// The main light of a forward-base pass ("_WorldSpaceLightPos0", "_LightColor0"; black without one).
void SetupForwardBaseLights(const ForwardLightsBlock& block, ShaderPassContext& passContext);
void SetupForwardAddLight(const ActiveLight& light, float blend, ShaderPassContext& passContext);
void SetupVertexLights(int count, const ActiveLight* const* lights, ShaderPassContext& passContext);
// With 0 lights the vertex-light values are cleared.
void SetupVertexLightShaderParams(int count, const ActiveLight* const* lights, ShaderPassContext& passContext);
