#include "Runtime/Graphics/TextureReloading.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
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
    Sprite::ReloadAll();
}
void ReleaseAllRenderTextures()
{
    s_Counts.releaseAll++;
    RenderTexture::ReleaseAll();
}
void InitializeRenderTextureMap()
{
    s_Counts.mapInitialize++;
    RenderTextureMap::Initialize();
}
void CleanupRenderTextureMap()
{
    s_Counts.mapCleanup++;
    RenderTextureMap::Cleanup();
}
void SetBackBufferActiveRenderTarget()
{
    s_Counts.backBufferActive++;
    if (IsGfxDevice())
        RenderTexture::SetBackbufferActive();
}
const TextureReloadingCounts& GetTextureReloadingCounts() { return s_Counts; }
