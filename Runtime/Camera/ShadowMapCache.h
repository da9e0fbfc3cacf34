#pragma once
// The shadow maps one camera rendered during its current rendering, kept so
// that later renderings of the same camera in that frame (one per eye, for
// example) reuse them instead of rendering them again. Keyed by the light's
// owner instance ID. A stored map belongs to the cache until the camera
// clears it after rendering, which hands every map back to the temporary
// render-texture pool. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"

class RenderTexture;

// What a later rendering needs to sample a cached map as if it had rendered it.
struct ShadowCachingData
{
    // A temporary buffer of the render-buffer manager; null is allowed and never released.
    RenderTexture* shadowMap = nullptr;
    Matrix4x4f worldToShadow[4];
    float splitDistances[5] = {};
    Vector4f splitSpheres[4];
    int32_t cascadeCount = 1;
};

struct ShadowMapCache
{
    typedef std::map<int32_t, ShadowCachingData, std::less<int32_t>,
                     stl_allocator<std::pair<const int32_t, ShadowCachingData>, kMemShadowId> > Maps;
    Maps maps;
};

// A new empty cache (on the shadow label).
ShadowMapCache* CreateShadowMapCache();
// Frees the cache (null allowed); stored maps are not released.
void DestroyShadowMapCache(ShadowMapCache* cache);
// The light's entry, or null (also for a null cache).
ShadowCachingData* FindShadowMapInCache(ShadowMapCache* cache, int32_t lightInstanceID);
// Stores a copy when the light has no entry yet and returns true. An existing
// entry is kept unchanged and false is returned: the map was not stored, so
// the caller still owns it and must release it.
bool StoreShadowMapInCache(ShadowMapCache* cache, const ShadowCachingData& data, int32_t lightInstanceID);
// Releases every stored map to the render-buffer manager and empties the cache.
void ClearShadowMapCache(ShadowMapCache* cache);
