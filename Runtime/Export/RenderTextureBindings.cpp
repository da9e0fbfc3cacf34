/*
 * Carries script calls on render textures over to the native texture, the shared temporary pool
 * and the graphics device. Depth bits become a depth format before the pool is asked, and native
 * textures go back to scripts as their wrappers. Both buffer getters go through one helper that
 * creates the texture before reading its surface, whereas the native depth pointer query reads
 * only what already exists.
 */
#include "Runtime/Export/RenderTextureBindings.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    // The depth formats in the order the bit counts name them.
    const int kDepthBitsOfFormat[] = {0, 16, 24};

    void WriteBuffer(ScriptingObjectPtr self, ScriptingRenderBuffer& buffer, bool depth)
    {
        // Emptied before the lookup, so a null texture leaves no stale ID or pointer from the
        // caller's struct.
        buffer.m_RenderTextureInstanceID = 0;
        buffer.m_BufferPtr = nullptr;
        RenderTexture* texture = ScriptingObjectOfType<RenderTexture>(self).GetPtr();
        if (texture == nullptr)
            return;
        buffer.m_RenderTextureInstanceID = texture->GetInstanceID();
        // Has to come before the handles are read: a texture made by a script may have no surfaces
        // until now.
        texture->Create();
        buffer.m_BufferPtr = depth ? texture->GetDepthSurfaceHandle().object : texture->GetColorSurfaceHandle().object;
    }
}

namespace RenderTextureBindings
{
    DepthBufferFormat DepthFormatFromBits(int bits)
    {
        // 16 gives format 1 and 17 gives 2; 32 also gives 2, so it reads back as 24.
        return bits <= 0 ? 0 : (bits <= 16 ? 1 : 2);
    }

    int DepthBitsFromFormat(DepthBufferFormat format)
    {
        // The range test guards the table: a format outside 0 to 2 counts as no depth.
        return format >= 0 && format < 3 ? kDepthBitsOfFormat[format] : 0;
    }

    bool IsPowerOfTwo(const RenderTexture& self)
    {
        const int width = self.GetWidth(), height = self.GetHeight();
        // v & (v - 1) clears the lowest set bit: 256 & 255 is 0, but 100 & 99 is 96, so 256x100
        // fails.
        return (width & (width - 1)) == 0 && (height & (height - 1)) == 0;
    }

    void Create(ScriptingObjectOfType<RenderTexture> mono, ScriptingExceptionRecord&)
    {
        RenderTexture* texture =
            static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        // Set while there are no surfaces yet, so the ones made later carry the flag.
        texture->SetLazySurfaceFlag(true);
        texture->Reset();
        Scripting::ConnectScriptingWrapperToObject(mono.GetScriptingObject(), texture);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    }

    ScriptingObjectPtr GetTemporary(int width, int height, int depthBits, int format, int readWrite, int antiAliasing, ScriptingExceptionRecord&)
    {
        RenderTexture* texture = GetRenderBufferManager().GetTempBuffer(width, height, DepthFormatFromBits(depthBits), format,
                                                                        RenderBufferManager::kRBCreatedLazily, readWrite, 0, antiAliasing);
        // The pool can refuse a request, for example one with 3 samples; the script then gets
        // null.
        return texture != nullptr ? Scripting::ScriptingWrapperFor(texture) : nullptr;
    }

    void ReleaseTemporary(ScriptingObjectOfType<RenderTexture> texture, ScriptingExceptionRecord&)
    {
        if (RenderTexture* native = texture.GetPtr())
            GetRenderBufferManager().ReleaseTempBuffer(native);
    }

    void SetIsCubemap(RenderTexture& self, bool cubemap) { self.SetDimension(cubemap ? RenderTexture::kDimCube : RenderTexture::kDim2D); }

    void SetIsVolume(RenderTexture& self, bool volume) { self.SetDimension(volume ? RenderTexture::kDim3D : RenderTexture::kDim2D); }

    void GetColorBuffer(ScriptingObjectPtr self, ScriptingRenderBuffer& buffer, ScriptingExceptionRecord&) { WriteBuffer(self, buffer, false); }

    void GetDepthBuffer(ScriptingObjectPtr self, ScriptingRenderBuffer& buffer, ScriptingExceptionRecord&) { WriteBuffer(self, buffer, true); }

    void* GetNativeDepthBufferPtr(const RenderTexture& self)
    {
        RenderSurfaceHandle depth = self.GetDepthSurfaceHandle();
        // Null without a valid depth surface or without a device; unlike GetDepthBuffer, this does
        // not create the texture.
        return depth.IsValid() && IsGfxDevice() ? GetGfxDevice().GetNativeRenderSurfacePointer(depth.object) : nullptr;
    }

    void SetGlobalShaderProperty(const RenderTexture& self, ICallString name, ScriptingExceptionRecord&)
    {
        // Without a shared pass context the call does nothing and raises nothing.
        if (g_SharedPassContext != nullptr)
            self.SetGlobalProperty(ShaderBindings::PropertyOf(name), *g_SharedPassContext);
    }

    ScriptingObjectPtr GetActive()
    {
        RenderTexture* active = RenderTexture::GetActive(0);
        return active != nullptr ? Scripting::ScriptingWrapperFor(active) : nullptr;
    }

    void SetActive(ScriptingObjectOfType<RenderTexture> texture, ScriptingExceptionRecord&)
    {
        // A null script reference arrives here as a null pointer, which selects the back buffer.
        RenderTexture::SetActive(texture.GetPtr(), 0, -1, 0, 0);
    }

    Vector2f GetTexelOffset(const RenderTexture& self)
    {
        if (!GetGraphicsCaps().usesHalfTexelOffset)
            return Vector2f(0.0f, 0.0f);
        // A texel size of 1/256 gives an offset of 1/512.
        return Vector2f(self.GetTexelSizeX() * 0.5f, self.GetTexelSizeY() * 0.5f);
    }
}
