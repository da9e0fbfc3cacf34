#pragma once
// What the device layer asks of textures when a device is created, reloads
// its resources or goes away. The texture subsystem does the work; until its
// texture and render-texture registries exist these count the requests.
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
