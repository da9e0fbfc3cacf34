#pragma once
// Light culling: once per camera, which real-time lights affect the view
// and in what role. Directional lights are always in view (the brightest,
// shadowed ones weighing 16 times, is the main light); spot and point
// lights are tested as spheres against the culling planes, visible ones
// get their screen rectangles, and those just outside (within twice their
// radius) fade in as off-screen lights. The result, ordered by kind, is the
// cull results' ActiveLights. Main thread, except the local-light jobs.
#include <cstdint>
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/dynamic_array.h"

class IndexList;
class Light;
class SharedLightData;

struct LightScreenInfo
{
    Rectf rect = Rectf(0, 0, 0, 0);
    bool valid = false;
};

struct LocalLightCullingParameters
{
    // Camera forward and -dot(forward, camera position).
    Plane eyePlane;
    float farPlaneDistance = 0.0f;
    // The shadow distance reaches past the near plane.
    bool shadowsPastNearPlane = false;
    uint32_t cameraCullingMask = 0xFFFFFFFFu;
};

// 2 for the baked-only type and lights baked wholly; 1 for baked lights of
// the realtime lightmapping mode; 0 for lights not baked.
int GetLightmapModeForRender(const SharedLightData& data);
// Not baked wholly, a mask bit shared with the camera's, intensity of at
// least 0.001, and valid to render.
bool IsLightActiveForCulling(const Light& light, uint32_t cameraCullingMask);
// The main-light rule's score: luminance, 16 times with shadows; -1 for render mode 2.
float GetMainLightScore(const SharedLightData& data);

// Directional lights to one list, spot and point lights to the other with
// their spheres and shadow flags; other types log "Unsupported light type".
void FindActiveLights(dynamic_array<Light*>& directionalLights, dynamic_array<Light*>& localLights, dynamic_array<Vector4f>& lightSpheres,
                      dynamic_array<uint8_t>& shadowFlags, const ShadowCullData& data);
void AddDirectionalLights(Light* const* lights, unsigned count, ActiveLights& active);
void CullLocalLights(JobFence& done, const JobFence& dependsOn, const SceneCullingParameters& parameters, const dynamic_array<Vector4f>& lightSpheres,
                     const dynamic_array<uint8_t>& shadowFlags, IndexList& visible, IndexList& offscreen, dynamic_array<float>& fades,
                     dynamic_array<LightScreenInfo>& screenInfos, Light* const* lights, const ShadowCullData& data);
void AddActiveLocalLights(const ShadowCullData& data, Light* const* lights, const Vector4f* spheres, const IndexList& visible, float* fades,
                          IndexList& offscreen, ActiveLights& active, const LightScreenInfo* screenInfos);
// One rectangle per eye (eyeCount 1 or 2) in 0..1 viewport units; lightMatrix is the light's local-to-world.
void CalculateLightScreenBounds(const ShadowCullData& data, const SharedLightData& light, const Matrix4x4f& lightMatrix, int eyeCount,
                                LightScreenInfo* out);
// The brightest directional light by the main-light rule; null when none.
Light* FindBrightestDirectionalLight(bool onlyActive);
void CopyActiveLights(const ActiveLights& from, ActiveLights& to);
