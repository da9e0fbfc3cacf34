/*
 * Turns the render buffers a script hands over into a bound render target. The check runs first
 * and either returns how many colour buffers take part or records an exception and returns 0.
 * Binding has two forms: the shorter one takes the pending load and store actions off the surfaces
 * and passes them to the longer one, which looks up the render textures and hands a finished setup
 * to RenderTexture::SetActive. The binding forms report no errors themselves, so bad buffers have
 * to be stopped by the check.
 */
#include "Runtime/Graphics/RenderTargetScripting.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Scripting/ScriptingRenderBuffer.h"
#include "Runtime/Shaders/GraphicsCaps.h"

int CheckRenderBuffersFromScript(int count, const ScriptingRenderBuffer* colorBuffers, const ScriptingRenderBuffer* depthBuffer,
                                 ScriptingExceptionRecord& exception)
{
    if (count <= 0 || colorBuffers == nullptr)
    {
        exception.Argument("Graphics.SetRenderTarget called with empty (or null) color RenderBuffer array.");
        return 0;
    }
    // A null depth pointer and a depth buffer whose surface is null end in the same error.
    const RenderSurfaceBase* depth = depthBuffer != nullptr ? static_cast<const RenderSurfaceBase*>(depthBuffer->m_BufferPtr) : nullptr;
    if (depth == nullptr)
    {
        exception.Argument("Graphics.SetRenderTarget called with bad depth RenderBuffer.");
        return 0;
    }
    // Buffers past the eighth are ignored, not refused: a count of 9 gives 8, and the ninth may
    // even hold a null surface.
    const int used = count < kMaxScriptingColorBuffers ? count : int(kMaxScriptingColorBuffers);
    const RenderSurfaceBase* first = nullptr;
    for (int i = 0; i < used; i++)
    {
        const RenderSurfaceBase* color = static_cast<const RenderSurfaceBase*>(colorBuffers[i].m_BufferPtr);
        if (color == nullptr)
        {
            exception.Argument("Graphics.SetRenderTarget called with bad color RenderBuffer.");
            return 0;
        }
        if (first == nullptr)
            first = color;
        // This comes before the comparison with depth, so a texture followed by a screen buffer is
        // reported as a mix, although the second buffer also disagrees with a texture depth.
        if (color->backBuffer != first->backBuffer)
        {
            exception.Argument("Graphics.SetRenderTarget called with the color RenderBuffer array having both from-RT and from-Screen RenderBuffers.");
            return 0;
        }
        if (color->backBuffer != depth->backBuffer)
        {
            exception.Argument(color->backBuffer ? "Graphics.SetRenderTarget called with color RenderBuffer from screen and depth RenderBuffer from RenderTexture"
                                                 : "Graphics.SetRenderTarget called with depth RenderBuffer from screen and color RenderBuffer from RenderTexture");
            return 0;
        }
    }
    return used;
}

namespace
{
    RenderSurfaceBase* Surface(const ScriptingRenderBuffer& buffer) { return static_cast<RenderSurfaceBase*>(buffer.m_BufferPtr); }
    // Keeps the count within the eight-entry arrays of the binding forms: 9 becomes 8, and -1
    // becomes 0, which ends at the back buffer.
    int ClampColorCount(int count) { return count < 0 ? 0 : (count > kMaxScriptingColorBuffers ? int(kMaxScriptingColorBuffers) : count); }
}

void SetRenderTargetFromScript(int count, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer& depth, int mipLevel, int face,
                               int depthSlice)
{
    count = ClampColorCount(count);
    uint8_t loads[kMaxScriptingColorBuffers] = {}, stores[kMaxScriptingColorBuffers] = {};
    // Reading and clearing go together, so an action set on a surface serves one binding. A
    // surface listed twice gives its actions to the first entry; the second reads 0.
    for (int i = 0; i < count; i++)
        if (RenderSurfaceBase* surface = Surface(colors[i]))
        {
            loads[i] = surface->loadAction;
            stores[i] = surface->storeAction;
            surface->loadAction = 0;
            surface->storeAction = 0;
        }
    uint8_t depthLoad = 0, depthStore = 0;
    if (RenderSurfaceBase* surface = Surface(depth))
    {
        depthLoad = surface->loadAction;
        depthStore = surface->storeAction;
        surface->loadAction = 0;
        surface->storeAction = 0;
    }
    SetRenderTargetFromScript(count, colors, depth, mipLevel, face, depthSlice, loads, stores, depthLoad, depthStore);
}

void SetRenderTargetFromScript(int count, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer& depth, int mipLevel, int face,
                               int depthSlice, const uint8_t* colorLoads, const uint8_t* colorStores, uint8_t depthLoad, uint8_t depthStore)
{
    count = ClampColorCount(count);
    RenderTexture* textures[kMaxScriptingColorBuffers] = {};
    int gathered = 0;
    // Without render texture support the array stays null, and the test below then picks the back
    // buffer.
    if (GetGraphicsCaps().supportsRenderTextures)
        for (; gathered < count; gathered++)
            textures[gathered] = dynamic_pptr_cast<RenderTexture*>(InstanceIDToObject(colors[gathered].m_RenderTextureInstanceID));
    const RenderSurfaceBase* first = count > 0 ? Surface(colors[0]) : nullptr;
    if (textures[0] == nullptr || first == nullptr || first->backBuffer)
    {
        RenderTexture::SetActive(nullptr, 0, -1, 0);
        return;
    }
    GfxRenderTargetSetup setup;
    setup.colorCount = gathered;
    for (int i = 0; i < gathered; i++)
    {
        setup.color[i] = Surface(colors[i]);
        setup.colorLoadAction[i] = colorLoads[i];
        setup.colorStoreAction[i] = colorStores[i];
    }
    // The depth buffer counts by its surface alone; its instance ID is not read.
    setup.depth = Surface(depth);
    setup.depthLoadAction = depthLoad;
    setup.depthStoreAction = depthStore;
    setup.mipLevel = mipLevel;
    setup.cubemapFace = face;
    setup.depthSlice = depthSlice;
    RenderTexture::SetActive(setup, textures, 0);
}
