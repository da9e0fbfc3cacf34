#pragma once
// The lights that take part in rendering and the lights a cull found in
// view. Every Light that is enabled on an active game object is in the
// light manager's list (an intrusive circular list: adding, removing and
// walking never allocate); culling walks it in list order and turns it into
// the active lights of one camera (CullAllVisibleLights), the brightest
// plain directional light first as the main light.
//
// Also the light and shadow services the forward loop calls: per-object
// forward light blocks (main, additive, vertex and spherical-harmonics
// lights), the set-up of a pass's built-in light values and keywords, and
// the shadow fade values of the forward loop (shadow maps themselves are in
// Shadows.h, the per-camera cache in ShadowMapCache.h). Main thread only, except
// FindForwardLightsForObject, which render jobs call on their own buffers.
#include <cstdint>
#include <map>
#include "Runtime/Camera/SharedLightData.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
class Camera;
class CullResults;
class GfxDevice;
class RenderTexture;
class Texture;
struct SceneCullingParameters;
struct ShaderPassContext;

class LightManager
{
public:
    typedef List<ListNode<Light> > LightList;
    typedef dynamic_array<Light*> Lights;

    // Unlinks the light when it is in a list, then appends it at the end.
    void AddLight(Light* light);
    // Unlinks the light; nothing when it is not linked.
    void RemoveLight(Light* light);
    // The lights of the type whose culling mask has the layer's bit, in
    // list order; a layer of 32 or more matches none.
    Lights GetLights(LightType type, int layer);
    // In list order (first to last).
    LightList& GetAllLights() { return m_Lights; }

    static void InitializeClass();
    static void CleanupClass();

private:
    LightList m_Lights;
};

// Null outside LightManager::InitializeClass / CleanupClass.
LightManager* GetLightManager();

// One light in view of a camera, with what rendering reads of it.
struct ActiveLight
{
    // The component; null for lights made by tests.
    Light* light = nullptr;
    int32_t lightType = kLightDirectional;
    // 0: casts no shadows.
    int32_t shadowType = 0;
    // Index into the cull results' shadowed lights, -1 none.
    int32_t shadowedLightIndex = -1;
    // The light's shadows can fall into the shadow range of this view.
    bool hasShadowsInView = false;
    // The light lights part of the view (directional lights always).
    bool isOnScreen = true;
    // Outside the view but near enough to fade in (visibility below 1).
    bool isOffScreen = false;
    bool intersectsNear = false;
    bool intersectsFar = false;
    // Both screen rectangles are meaningful (stereo).
    bool stereoRects = false;
    ColorRGBAf color = ColorRGBAf(1, 1, 1, 1);
    float intensity = 1.0f;
    float range = 10.0f;
    Vector3f position = Vector3f(0, 0, 0);
    // The direction the light shines along (directional and spot lights).
    Vector3f direction = Vector3f(0, 0, 1);
    // World position and range (local lights).
    Vector4f positionRange = Vector4f(0, 0, 0, 0);
    // View-space depth of the light's position (negative in front of the camera).
    float viewSpaceZ = 0.0f;
    // Directional: centre 0, extent infinity.
    AABB bounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    // The light's rectangle on screen, in viewport units (the right eye's second in stereo).
    Rectf screenRect = Rectf(0, 0, 1, 1);
    Rectf screenRectRight = Rectf(0, 0, 1, 1);
    uint32_t cullingMask = 0xFFFFFFFFu;
    int32_t renderMode = kLightRenderModeAuto;
    // 0 when the light is not baked, 1 for realtime-only baked lights, 2 otherwise (and area lights).
    int32_t lightmapModeForRender = 0;
    // The light's index among the local lights of this cull (-1 for directional lights).
    int32_t localLightIndex = -1;
    // Grey value of the colour (0.3 r + 0.59 g + 0.11 b) times intensity.
    float luminance = 1.0f;
    bool hasCookie = false;
    // Left out of the object lists of this pass (FindForwardLightsForObject's skipExcluded).
    bool isExcluded = false;
    // 1 when the light is not fading in or out (the visibility of an off-screen light).
    float fadeFactor = 1.0f;
    Texture* cookie = nullptr;
    float spotAngle = 30.0f;
    float cookieSize = 10.0f;
    float cotanHalfSpotAngle = 1.0f;
    float invCosHalfSpotAngle = 1.0f;
    // The sRGB-to-linear colour times intensity (what the SH are lit with).
    ColorRGBAf linearColor = ColorRGBAf(1, 1, 1, 1);
    GfxVertexLight vertexLight;
    Matrix4x4f worldToLocal = Matrix4x4f::identity;
    Matrix4x4f localToWorld = Matrix4x4f::identity;
};

// The active light of a light record (position, direction and the values above).
ActiveLight MakeActiveLight(const SharedLightData& data, Light* light);

// The lights affecting one view, ordered by kind: the main directional
// light (if any), the other directional lights, on-screen spot lights,
// on-screen point lights, off-screen spot lights, off-screen point lights.
struct ActiveLights
{
    enum Kind { kDirectional = 0, kOnScreenSpot, kOnScreenPoint, kOffScreenSpot, kOffScreenPoint, kKindCount };
    dynamic_array<ActiveLight> lights{ kMemTempJobAlloc };
    // Active light 0 is the view's main directional light.
    bool hasMainLight = false;
    int32_t numLights[kKindCount] = {};
    bool anyDirectionalLightHasShadows = false;
    // Position and culling radius of each local light candidate.
    dynamic_array<Vector4f> lightSpheres{ kMemTempJobAlloc };

    int32_t GetDirectionalCount() const { return numLights[kDirectional]; }
    // The first light of a kind.
    int32_t GetFirst(Kind kind) const
    {
        int32_t first = 0;
        for (int k = 0; k < kind; ++k)
            first += numLights[k];
        return first;
    }
    void ClearCounts()
    {
        for (int i = 0; i < kKindCount; ++i)
            numLights[i] = 0;
        hasMainLight = false;
        anyDirectionalLightHasShadows = false;
    }
};

// Lights and shadow casters of the view into the cull results (uses the
// results' shadow cull data, or one made from the parameters alone).
void CullAllVisibleLights(SceneCullingParameters& parameters, CullResults& results);

// --- shadows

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
    // The fade of the last additional light (1: none).
    float lastAddLightBlend;
    // The fade of the last vertex light (1: none).
    float lastVertexLightBlend;
    // The main light's share of the object's light-probe occlusion (1: none).
    float probeOcclusion;

    const ActiveLight* const* GetLights() const { return reinterpret_cast<const ActiveLight* const*>(this + 1); }
    int GetTotalLightCount() const { return addLightCount + vertexLightCount; }
    size_t GetSize() const { return sizeof(ForwardLightsBlock) + sizeof(const ActiveLight*) * size_t(GetTotalLightCount()); }
};

enum ForwardLightsFlags
{
    kForwardLightsLightmapped = 1 << 0,
    // The vertex-lit pass: up to 8 vertex lights, no split.
    kForwardLightsVertexLit = 1 << 1,
    kForwardLightsNoAddPass = 1 << 2,
    // The pass takes no per-object lights: only the SH (and probe) are filled.
    kForwardLightsBaseOnlyDirectional = 1 << 3
};

enum { kMaxForwardPixelLights = 8, kMaxForwardVertexLights = 4, kMaxVertexLitLights = 8 };
// The longest per-object light list the forward loop keeps (the rest light nothing).
enum { kMaxForwardCulledLights = 32 };

// One light of an object's list, sorted by descending importance.
struct CulledLight
{
    int32_t lightIndex;
    float importance;
};

struct ForwardLightsParams
{
    uint32_t flags = 0;
    int32_t pixelLightCount = 4;
    SphericalHarmonicsL2 ambientProbe = {};
};

// What the light choice reads of the object.
struct ForwardLightsObject
{
    uint32_t layer = 0;
    AABB worldAABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    // Light probes replace the ambient probe; probe is the object's
    // interpolated probe (null: none sampled for it) and probeOcclusion the
    // main light's occlusion there.
    bool usesLightProbes = false;
    const SphericalHarmonicsL2* probe = nullptr;
    float probeOcclusion = 1.0f;
};

// The object's light list: every active light whose mask holds its layer,
// with its importance (attenuated grey-scale brightness, 16 times for a
// shadowed directional light, plus the render-mode sort bias), sorted by
// descending importance. Writes at most maxCount and answers the count.
uint32_t CullPerObjectLights(const ActiveLights& activeLights, const ForwardLightsObject& object, CulledLight* out, uint32_t maxCount);

// Appends the object's block to out. skipExcluded leaves out the lights
// marked excluded (a temporary copy of the list, only when one is).
void FindForwardLightsForObject(dynamic_array<uint8_t>& out, const CulledLight* lights, uint32_t count, const ActiveLights& activeLights,
                                const ForwardLightsObject& object, bool skipExcluded, const ForwardLightsParams& params);

// spotDefault and pointDefault are the "_LightTexture0" of a spot or point
// light without a cookie (the forward loop passes the render settings'
// default spot cookie and the built-in attenuation texture); null binds nothing.

// The base pass: the four vertex lights, the main light ("_WorldSpaceLightPos0",
// "_LightColor0", korvi_WorldToLight, type keyword and light texture; zero without one).
void SetupForwardBaseLights(const ForwardLightsBlock& block, ShaderPassContext& passContext, Texture* spotDefault, Texture* pointDefault);
// One additive light, its colour scaled by lightScale.
void SetupForwardAddLight(const ActiveLight& light, float lightScale, ShaderPassContext& passContext, Texture* spotDefault, Texture* pointDefault);
void SetupLightShaderProperties(const ActiveLight& light, float scale, ShaderPassContext& passContext, Texture* spotDefault, Texture* pointDefault);
void SetupLightShaderKeyword(const ActiveLight& light, ShaderPassContext& passContext);
// Left untouched for a directional light without a cookie and for an area light.
void CalculateLightMatrix(const ActiveLight& light, Matrix4x4f* out);
// The 8 fixed-function light slots, in view space.
void SetupVertexLightShaderParams(int count, const GfxVertexLight* lights, ShaderPassContext& passContext);
// At most 8 of the object's vertex lights, colours times their fade.
void SetupVertexLights(int count, const ActiveLight* const* lights, ShaderPassContext& passContext);
// At most 8 lights as they are, with the scene's fixed-function ambient (the script API's form).
void SetupVertexLights(const dynamic_array<Light*>& lights, ShaderPassContext& passContext);

// The light's rectangle (rects[eye] when stereo), in viewport pixels unless noViewportOffset.
void SetLightScissorRect(const Rectf* rects, bool stereo, const Rectf& viewport, bool noViewportOffset, GfxDevice& device);
void ClearScissorRect(bool restore, const RectInt& previous, GfxDevice& device);
