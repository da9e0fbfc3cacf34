#pragma once
// The hand-written bodies of the native calls of KorviEngine.Cubemap,
// KorviEngine.Texture3D, KorviEngine.Texture2DArray and
// KorviEngine.SparseTexture (rows of
// artifacts/generated/common/runtime/TextureBindings.table between the
// Texture2D and the RenderTexture ones). Pixel rows make the readable check
// of TextureBindings (no read-access check here; sparse textures keep no
// pixels and make none); element counts are computed in 64 bits from the
// level's edges. A creation the texture refuses destroys the half-made
// texture and raises. Main thread only (the thunks check).
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/SparseTexture.h"
#include "Runtime/Graphics/Texture2DArray.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace TextureKindsBindings
{
    void CubemapSetPixel(Cubemap& self, int face, int x, int y, ColorRGBAf& color, ScriptingExceptionRecord& exception);
    void CubemapGetPixel(const Cubemap& self, int face, int x, int y, ColorRGBAf& value, ScriptingExceptionRecord& exception);
    // An edge x edge array of the level (at least one element; left at zero
    // when the level is outside the chain).
    ScriptingArrayPtr CubemapGetPixels(const Cubemap& self, int face, int mip, ScriptingExceptionRecord& exception);
    void CubemapSetPixels(Cubemap& self, ScriptingArrayPtr colors, int face, int mip, ScriptingExceptionRecord& exception);
    // Unlike a 2D texture's, no test of a compressed format is made.
    void CubemapApply(Cubemap& self, bool updateMipmaps, bool makeNoLongerReadable, ScriptingExceptionRecord& exception);
    void CubemapCreate(ScriptingObjectOfType<Cubemap> mono, int size, int format, bool mipmap, ScriptingExceptionRecord& exception);

    ScriptingArrayPtr Texture3DGetPixels(const Texture3D& self, int mip, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Texture3DGetPixels32(const Texture3D& self, int mip, ScriptingExceptionRecord& exception);
    void Texture3DSetPixels(Texture3D& self, ScriptingArrayPtr colors, int mip, ScriptingExceptionRecord& exception);
    void Texture3DSetPixels32(Texture3D& self, ScriptingArrayPtr colors, int mip, ScriptingExceptionRecord& exception);
    void Texture3DApply(Texture3D& self, bool updateMipmaps, bool makeNoLongerReadable, ScriptingExceptionRecord& exception);
    void Texture3DCreate(ScriptingObjectOfType<Texture3D> mono, int width, int height, int depth, int format, bool mipmap,
                         ScriptingExceptionRecord& exception);

    void ArrayApply(Texture2DArray& self, bool updateMipmaps, bool makeNoLongerReadable, ScriptingExceptionRecord& exception);
    void ArrayCreate(ScriptingObjectOfType<Texture2DArray> mono, int width, int height, int depth, int format, bool mipmap, bool linear,
                     ScriptingExceptionRecord& exception);
    void ArraySetPixels(Texture2DArray& self, ScriptingArrayPtr colors, int element, int mip, ScriptingExceptionRecord& exception);
    void ArraySetPixels32(Texture2DArray& self, ScriptingArrayPtr colors, int element, int mip, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr ArrayGetPixels(const Texture2DArray& self, int element, int mip, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr ArrayGetPixels32(const Texture2DArray& self, int element, int mip, ScriptingExceptionRecord& exception);

    void SparseCreate(ScriptingObjectOfType<SparseTexture> mono, int width, int height, int format, int mipCount, bool linear,
                      ScriptingExceptionRecord& exception);
    // A null array uploads nothing, which unloads the tile.
    void SparseUpdateTile(SparseTexture& self, int tileX, int tileY, int mip, ScriptingArrayPtr colors, ScriptingExceptionRecord& exception);
    void SparseUpdateTileRaw(SparseTexture& self, int tileX, int tileY, int mip, ScriptingArrayPtr bytes, ScriptingExceptionRecord& exception);
}
