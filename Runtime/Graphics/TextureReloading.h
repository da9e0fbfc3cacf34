#pragma once
// What the device layer asks of textures when a device is created, reloads
// its resources or goes away. ReloadAllTextures makes every texture's device
// copy anew; until the render-texture registry exists the others only count
// the requests (all of them are counted).
void ReloadAllTextures();
void ReleaseAllRenderTextures();
void InitializeRenderTextureMap();
void CleanupRenderTextureMap();
// Makes the back buffer the active render target.
void SetBackBufferActiveRenderTarget();

struct TextureReloadingCounts
{
    int reloadAll = 0;
    int releaseAll = 0;
    int mapInitialize = 0;
    int mapCleanup = 0;
    int backBufferActive = 0;
};
const TextureReloadingCounts& GetTextureReloadingCounts();
