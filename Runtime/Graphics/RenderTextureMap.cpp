/*
 * Keeps one process-wide hash table from a surface's address to a render texture, so that a bound
 * surface can be traced back to it. Initialize must run before entries are kept; until then, and
 * after Cleanup, Update and Remove do nothing and Query answers null. The table holds bare
 * pointers and owns neither side, so an entry has to be removed before its surface or texture goes
 * away.
 */
#include "Runtime/Graphics/RenderTexture.h"
#include <cstdint>
#include <sparsehash/dense_hash_map>

namespace
{
    // The address hash keeps its 32-bit truncation explicit so it is the same on both word sizes.
    struct SurfaceHash
    {
        size_t operator()(const RenderSurfaceBase* p) const { return uint32_t(uintptr_t(p)) * 1419247029u; }
    };
    typedef google::dense_hash_map<const RenderSurfaceBase*, RenderTexture*, SurfaceHash> SurfaceMap;
    SurfaceMap* s_SurfaceMap = nullptr;
}

void RenderTextureMap::Initialize()
{
    if (s_SurfaceMap != nullptr)
        return;
    s_SurfaceMap = new SurfaceMap();
    // dense_hash_map needs its empty key before the first insert and its deleted key before the
    // first erase; neither value may ever be a real key.
    s_SurfaceMap->set_empty_key(reinterpret_cast<const RenderSurfaceBase*>(intptr_t(-1)));
    s_SurfaceMap->set_deleted_key(reinterpret_cast<const RenderSurfaceBase*>(intptr_t(-2)));
}

void RenderTextureMap::Cleanup()
{
    delete s_SurfaceMap;
    s_SurfaceMap = nullptr;
}

void RenderTextureMap::Update(RenderSurfaceBase* surface, RenderTexture* rt)
{
    if (surface == nullptr || s_SurfaceMap == nullptr)
        return;
    (*s_SurfaceMap)[surface] = rt;
}

void RenderTextureMap::Remove(RenderSurfaceBase* surface)
{
    if (surface == nullptr || s_SurfaceMap == nullptr)
        return;
    s_SurfaceMap->erase(surface);
}

RenderTexture* RenderTextureMap::Query(const RenderSurfaceBase* surface)
{
    if (surface == nullptr || s_SurfaceMap == nullptr)
        return nullptr;
    SurfaceMap::const_iterator it = s_SurfaceMap->find(surface);
    return it != s_SurfaceMap->end() ? it->second : nullptr;
}
