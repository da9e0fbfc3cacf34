#pragma once
// The hand-written bodies of KorviEngine.Texture's and KorviEngine.Texture2D's
// native calls (rows of artifacts/generated/common/runtime/TextureBindings.table).
//
// Pixel rows first make the readable check (a texture without its CPU copy
// raises, naming the texture) and, for the rows that hand pixels back to
// the script, the read-access check (a download without the cross-domain
// grant raises a security exception). Sizes a script hands in (blocks,
// element counts, raw lengths) are computed in 64 bits and checked against
// the array before anything is allocated or copied. Each body records its
// exception and returns; the thunk raises it. Main thread only (the thunks
// check).
#include <cstdint>
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace TextureBindings
{
    // The texture's own check texts, recorded into the exception; false when
    // the texture may not be touched (or read back) by scripts. Every kind of
    // texture with a CPU copy keeps its own readable flag.
    bool RecordNotReadable(const Texture& self, ScriptingExceptionRecord& exception);
    template<class T>
    bool CheckReadable(const T& self, ScriptingExceptionRecord& exception)
    {
        return self.IsReadable() || RecordNotReadable(self, exception);
    }
    bool CheckReadAllowed(const Texture2D& self, ScriptingExceptionRecord& exception);

    // One texel of the full-size image when it is on the device, else the
    // texel size the texture stored at its upload.
    Vector2f GetTexelSize(const Texture& self);
    void UpdateExternalTexture(Texture2D& self, void* nativeTexture);

    // A new texture connected to the script object; on refused parameters
    // the half-made one is destroyed and the script gets an exception.
    void Create(ScriptingObjectOfType<Texture2D> mono, int width, int height, int format, bool mipmap, bool linear, void* nativeTexture,
                ScriptingExceptionRecord& exception);

    void SetPixel(Texture2D& self, int x, int y, ColorRGBAf& color, ScriptingExceptionRecord& exception);
    void GetPixel(const Texture2D& self, int x, int y, ColorRGBAf& value, ScriptingExceptionRecord& exception);
    void GetPixelBilinear(const Texture2D& self, float u, float v, ColorRGBAf& value, ScriptingExceptionRecord& exception);
    void SetPixels(Texture2D& self, int x, int y, int blockWidth, int blockHeight, ScriptingArrayPtr colors, int mip,
                   ScriptingExceptionRecord& exception);
    void SetAllPixels32(Texture2D& self, ScriptingArrayPtr colors, int mip, ScriptingExceptionRecord& exception);
    void SetBlockOfPixels32(Texture2D& self, int x, int y, int blockWidth, int blockHeight, ScriptingArrayPtr colors, int mip,
                            ScriptingExceptionRecord& exception);
    // Null when width x height does not fit 32 bits.
    ScriptingArrayPtr GetPixels(const Texture2D& self, int x, int y, int blockWidth, int blockHeight, int mip, ScriptingExceptionRecord& exception);
    // Null for a mip level outside the chain.
    ScriptingArrayPtr GetPixels32(const Texture2D& self, int mip, ScriptingExceptionRecord& exception);
    // The element count of a level as GetPixels32 hands it back: block
    // formats never go below their smallest block.
    int64_t GetPixels32Count(const Texture2D& self, int mip);
    void Apply(Texture2D& self, bool updateMipmaps, bool makeNoLongerReadable, ScriptingExceptionRecord& exception);
    bool ResizeWH(Texture2D& self, int width, int height, ScriptingExceptionRecord& exception);

    // No readable check: a texture made only for the device may still be
    // decoded into.
    bool LoadImage(Texture2D& self, ScriptingArrayPtr data, bool markNonReadable, ScriptingExceptionRecord& exception);
    void LoadRawTextureDataArray(Texture2D& self, ScriptingArrayPtr data, ScriptingExceptionRecord& exception);
    void LoadRawTextureDataPointer(Texture2D& self, void* data, int size, ScriptingExceptionRecord& exception);
    // The edge of a mip level: the edge shifted by the level, at least 1.
    int MipEdge(int edge, int mip);
    // The element data of a script array of elementSize bytes and its length;
    // null (with the null-reference exception recorded) for a null array.
    const void* ArrayElements(ScriptingArrayPtr array, int elementSize, int64_t& length, const char* what, ScriptingExceptionRecord& exception);
    // A new array of count elements of the class (null when count does not
    // fit 32 bits) and its first element.
    ScriptingArrayPtr NewArray(ScriptingClassPtr elementClass, int elementSize, int64_t count, void*& first);

    // The checks and loads of the pixel and image rows on plain memory (the
    // rows unwrap their arrays into these). The mip level must lie in the
    // chain; a block of width x height (computed in 64 bits, a negative
    // product refused) must fit 2^31 - 1 and the array's length. Each logs
    // its error and answers false.
    bool CheckMipLevel(const Texture2D& self, int mip, const char* call);
    bool CheckBlockArea(int64_t length, int blockWidth, int blockHeight);
    // PNG or JPEG bytes decoded into the texture (DXT textures are
    // compressed again); false leaves the error picture.
    bool LoadImageData(Texture2D& self, const void* data, size_t size, bool markNonReadable);

    // The raw load both rows share: a null or empty source is logged, too
    // little data raises the overread text.
    void LoadRawTextureData(Texture2D& self, const void* data, int64_t size, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetRawTextureData(const Texture2D& self, ScriptingExceptionRecord& exception);

    ScriptingArrayPtr PackTextures(Texture2D& self, ScriptingArrayPtr textures, int padding, int maximumAtlasSize, bool makeNoLongerReadable,
                                   ScriptingExceptionRecord& exception);
    void ReadPixels(Texture2D& self, Rectf& source, int destX, int destY, bool recalculateMipMaps, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr EncodeToPNG(Texture2D& self, ScriptingExceptionRecord& exception);
    // The quality is clamped to 0..100 first.
    ScriptingArrayPtr EncodeToJPG(Texture2D& self, int quality, ScriptingExceptionRecord& exception);
}
