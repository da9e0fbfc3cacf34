#include "Runtime/Graphics/TextureReloading.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Threads/Thread.h"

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
    // The device was made anew: its built-in slots start empty. They belong
    // to the main thread's device, so a reload on the render thread leaves
    // them (their IDs did not change there); without built-ins there is
    // nothing to bind, and slots others set stay as they are.
    if (Thread::CurrentThreadIsMainThread() && builtintex::AreBuiltinTexturesGenerated())
        builtintex::ReinitBuiltinTextures();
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
