#pragma once
// The hand-written bodies of KorviEngine.RenderTexture's native calls (rows
// of artifacts/generated/common/runtime/TextureBindings.table after the
// Texture2D ones). The setters are the RenderTexture's own: they refuse
// changes once the device surfaces exist and log why. Main thread only
// (the thunks check); bodies record their exception, the thunk raises it.
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingRenderBuffer.h"

namespace RenderTextureBindings
{
    // Depth in bits as scripts give it: 0 or less none, up to 16 the 16-bit
    // buffer, above that 24 bits with stencil; and back (0, 16, 24).
    DepthBufferFormat DepthFormatFromBits(int bits);
    int DepthBitsFromFormat(DepthBufferFormat format);
    // A value v counts when v and v - 1 share no bit, so 0 counts.
    bool IsPowerOfTwo(const RenderTexture& self);

    // A new render texture whose surfaces are marked as made by a script.
    void Create(ScriptingObjectOfType<RenderTexture> mono, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetTemporary(int width, int height, int depthBits, int format, int readWrite, int antiAliasing,
                                    ScriptingExceptionRecord& exception);
    void ReleaseTemporary(ScriptingObjectOfType<RenderTexture> texture, ScriptingExceptionRecord& exception);

    // 2 or 4 when false (a volume or a cube map becomes 2D), else 4 or 3.
    void SetIsCubemap(RenderTexture& self, bool cubemap);
    void SetIsVolume(RenderTexture& self, bool volume);

    // Null writes an empty buffer; otherwise the texture is created first.
    void GetColorBuffer(ScriptingObjectPtr self, ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception);
    void GetDepthBuffer(ScriptingObjectPtr self, ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception);
    void* GetNativeDepthBufferPtr(const RenderTexture& self);
    void SetGlobalShaderProperty(const RenderTexture& self, ICallString name, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetActive();
    void SetActive(ScriptingObjectOfType<RenderTexture> texture, ScriptingExceptionRecord& exception);
    // Half a texel where the device samples with a half-texel offset.
    Vector2f GetTexelOffset(const RenderTexture& self);
}
