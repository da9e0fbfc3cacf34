#include "Runtime/Graphics/TextureReloading.h"

namespace
{
    TextureReloadingCounts s_Counts;
}

void ReloadAllTextures() { s_Counts.reloadAll++; }
void ReleaseAllRenderTextures() { s_Counts.releaseAll++; }
void InitializeRenderTextureMap() { s_Counts.mapInitialize++; }
void CleanupRenderTextureMap() { s_Counts.mapCleanup++; }
void SetBackBufferActiveRenderTarget() { s_Counts.backBufferActive++; }
const TextureReloadingCounts& GetTextureReloadingCounts() { return s_Counts; }
