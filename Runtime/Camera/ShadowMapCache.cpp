/*
 * Keeps one camera's shadow maps in a map ordered by light instance ID; lookups hand out pointers
 * into it, and clearing gives the textures back to the temporary buffer pool.
 */
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/RenderBufferManager.h"

ShadowMapCache* CreateShadowMapCache()
{
    return KORVI_NEW(ShadowMapCache, kMemShadow)();
}

void DestroyShadowMapCache(ShadowMapCache* cache)
{
    if (cache != nullptr)
        KORVI_DELETE(cache, kMemShadow);
}

ShadowCachingData* FindShadowMapInCache(ShadowMapCache* cache, int32_t lightInstanceID)
{
    if (cache == nullptr)
        return nullptr;
    ShadowMapCache::Maps::iterator it = cache->maps.find(lightInstanceID);
    // The pointer aims into a std::map node: storing maps for other lights leaves it valid,
    // clearing the cache does not.
    return it != cache->maps.end() ? &it->second : nullptr;
}

bool StoreShadowMapInCache(ShadowMapCache* cache, const ShadowCachingData& data, int32_t lightInstanceID)
{
    if (cache == nullptr)
        return false;
    // The first map stored for a light wins; a second one stays the caller's.
    return cache->maps.insert(ShadowMapCache::Maps::value_type(lightInstanceID, data)).second;
}

void ClearShadowMapCache(ShadowMapCache* cache)
{
    if (cache == nullptr)
        return;
    RenderBufferManager* buffers = GetRenderBufferManagerPtr();
    // Entries without a texture are passed over, and without a buffer manager the entries are
    // dropped with no release.
    for (ShadowMapCache::Maps::iterator it = cache->maps.begin(); it != cache->maps.end(); ++it)
        if (it->second.shadowMap != nullptr && buffers != nullptr)
            buffers->ReleaseTempBuffer(it->second.shadowMap);
    cache->maps.clear();
}
