#pragma once
// Every render surface record a device has allocated and not yet freed.
// Script code hands surface addresses back to the engine inside RenderBuffer
// values, which live in script memory and can hold anything; such an
// address is looked up here before anything reads through it. Any thread
// (the render thread allocates real surfaces while the main thread looks up
// its proxies); the lookup takes a lock, so it stays off per-draw paths.
struct RenderSurfaceBase;

void RegisterLiveRenderSurface(const RenderSurfaceBase* surface);
void UnregisterLiveRenderSurface(const RenderSurfaceBase* surface);
// False for null and for an address no device allocated (or one freed since).
bool IsLiveRenderSurface(const void* surface);
