#include "Runtime/Graphics/TextureReloading.h"
#include "Runtime/Graphics/Texture.h"

namespace
{
    TextureReloadingCounts s_Counts;
}

// The device's resources are recreated: every texture's device copy is made anew.
void ReloadAllTextures()
{
    s_Counts.reloadAll++;
    Texture::ReloadAll(true, true, false);
}
void ReleaseAllRenderTextures() { s_Counts.releaseAll++; }
void InitializeRenderTextureMap() { s_Counts.mapInitialize++; }
void CleanupRenderTextureMap() { s_Counts.mapCleanup++; }
void SetBackBufferActiveRenderTarget() { s_Counts.backBufferActive++; }
const TextureReloadingCounts& GetTextureReloadingCounts() { return s_Counts; }
