#pragma once
// What the device layer asks of textures when a device is created, reloads
// its resources or goes away. ReloadAllTextures makes every texture's device
// copy anew; the others go to the render textures and their surface map
// (every request is also counted).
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
