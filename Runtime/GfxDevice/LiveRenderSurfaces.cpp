/*
 * Keeps a mutex-guarded set of surface addresses that is filled on registration and emptied on
 * release. A lookup compares the pointer value and does not read through it, so a stale or made-up
 * address can be tested.
 */
#include "Runtime/GfxDevice/LiveRenderSurfaces.h"
#include <mutex>
#include <unordered_set>

namespace
{
    struct LiveSurfaces
    {
        std::mutex lock;
        std::unordered_set<const void*> surfaces;
    };
    // Never destroyed: devices may free surfaces during static destruction.
    LiveSurfaces& Live()
    {
        static LiveSurfaces* s_Live = new LiveSurfaces();
        return *s_Live;
    }
}

void RegisterLiveRenderSurface(const RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    LiveSurfaces& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    // The set holds an address once, so one erase undoes repeated registrations.
    live.surfaces.insert(surface);
}

void UnregisterLiveRenderSurface(const RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    LiveSurfaces& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    live.surfaces.erase(surface);
}

// The answer can be outdated on return, since another thread may unregister the surface once the
// lock is released.
bool IsLiveRenderSurface(const void* surface)
{
    if (surface == nullptr)
        return false;
    LiveSurfaces& live = Live();
    std::lock_guard<std::mutex> guard(live.lock);
    return live.surfaces.count(surface) != 0;
}
