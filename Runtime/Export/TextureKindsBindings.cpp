/*
 * Carries the script calls on cube maps, volumes, 2D texture arrays and sparse textures to their
 * native objects. Pixel and apply calls start with the readable check and return once it has
 * recorded an exception; after it, script arrays are unwrapped or new ones allocated, and the
 * texture does the copying. Creation runs in a fixed order: produce the object, initialise it,
 * then either connect it to the script object or destroy it and record the refusal. The sparse
 * tile uploads make no readable check and record no exception.
 */
#include "Runtime/Export/TextureKindsBindings.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Export/TextureBindings.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace
{
    // Makes a texture with default values that no script object wraps yet. Whoever calls this must
    // end in Connect or Refuse, or the object is left without an owner.
    template<class T>
    T* Produce()
    {
        T* texture = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        return texture;
    }

    // For textures whose InitTexture succeeded. AwakeFromLoad comes last, so anything it should
    // find, such as the size or the stored colour space, has to be set before this call.
    template<class T>
    void Connect(ScriptingObjectPtr mono, T* texture)
    {
        Scripting::ConnectScriptingWrapperToObject(mono, texture);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    }

    // Nothing may keep a texture the script never got: it is destroyed
    // before the exception is recorded. Left alive, a refused cube map,
    // volume or array would be a live object that no script object wraps and
    // nothing ever frees, and scenes and object searches would find it.
    void Refuse(Object* texture, const char* message, ScriptingExceptionRecord& exception)
    {
        DestroySingleObject(texture);
        // The text is passed as an argument and not as the format, so a percent sign in it would
        // be printed as it is.
        exception.Korvi("%s", message);
    }

    const char kInvalidParameters[] = "Failed to create texture because of invalid parameters.";

    // The volume's element count at a level, in 64 bits.
    int64_t VolumeCount(const Texture3D& self, int mip)
    {
        // The cast on the first factor makes the whole product 64-bit; three edges of 2048 give
        // 2^33, which 32 bits cannot hold. Depth shrinks with the level like the other edges:
        // 16x8x4 at level 2 is 4 x 2 x 1 = 8 elements.
        return int64_t(TextureBindings::MipEdge(self.GetDataWidth(), mip)) * TextureBindings::MipEdge(self.GetDataHeight(), mip) *
               TextureBindings::MipEdge(self.GetDepth(), mip);
    }

    // The elements of one slice. The number of slices is left out, as the pixel calls name a
    // single one. Edges stop at 1, so 16x8 at level 4 counts 1 x 1.
    int64_t SliceCount(const Texture2DArray& self, int mip)
    {
        return int64_t(TextureBindings::MipEdge(self.GetDataWidth(), mip)) * TextureBindings::MipEdge(self.GetDataHeight(), mip);
    }

    // Unwraps a script array for the setters. A null array gives null with the exception already
    // recorded, so callers only test the pointer and return. Element must have the size of the
    // script's struct, since the array is read as plain memory.
    template<class Element>
    const Element* Elements(ScriptingArrayPtr array, int& count, ScriptingExceptionRecord& exception)
    {
        int64_t length = 0;
        const void* data = TextureBindings::ArrayElements(array, sizeof(Element), length, "colors", exception);
        count = static_cast<int>(length);
        return static_cast<const Element*>(data);
    }
}

namespace TextureKindsBindings
{
    void CubemapSetPixel(Cubemap& self, int face, int x, int y, ColorRGBAf& color, ScriptingExceptionRecord& exception)
    {
        if (TextureBindings::CheckReadable(self, exception))
            self.SetPixel(face, x, y, color);
    }

    // On a refusal value keeps what the caller put there; the recorded exception is the only sign.
    void CubemapGetPixel(const Cubemap& self, int face, int x, int y, ColorRGBAf& value, ScriptingExceptionRecord& exception)
    {
        if (TextureBindings::CheckReadable(self, exception))
            value = self.GetPixel(face, x, y);
    }

    ScriptingArrayPtr CubemapGetPixels(const Cubemap& self, int face, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return nullptr;
        // One edge is enough because faces are square: CubemapCreate passes its size as both width
        // and height. A face of 64 at level 2 has an edge of 16, so 256 colours.
        const int edge = TextureBindings::MipEdge(self.GetDataWidth(), mip);
        void* first = nullptr;
        ScriptingArrayPtr array = TextureBindings::NewArray(GetCoreScriptingClasses().color, sizeof(ColorRGBAf), int64_t(edge) * edge, first);
        // first stays null when the count does not fit an array. The script then gets null without
        // an exception, and nothing is copied.
        if (first != nullptr)
            self.GetPixels(0, 0, edge, edge, mip, static_cast<ColorRGBAf*>(first), face);
        return array;
    }

    void CubemapSetPixels(Cubemap& self, ScriptingArrayPtr colors, int face, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return;
        int count = 0;
        const ColorRGBAf* data = Elements<ColorRGBAf>(colors, count, exception);
        const int edge = TextureBindings::MipEdge(self.GetDataWidth(), mip);
        // Covers the whole face at this level, starting at 0,0. count is the length of the
        // script's array, handed on beside the edges.
        if (data != nullptr)
            self.SetPixels(0, 0, edge, edge, count, data, mip, face);
    }

    void CubemapApply(Cubemap& self, bool updateMipmaps, bool makeNoLongerReadable, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return;
        // The mark is set before the upload, so the upload already runs with it. The readable
        // check has to come earlier still, since it asks about the state before this call.
        if (makeNoLongerReadable)
            self.MarkOnlyOnGfxDevice();
        if (updateMipmaps)
            self.UpdateImageData();
        else
            self.UpdateImageDataDontTouchMipmap();
    }

    void CubemapCreate(ScriptingObjectOfType<Cubemap> mono, int size, int format, bool mipmap, ScriptingExceptionRecord& exception)
    {
        Cubemap* texture = Produce<Cubemap>();
        // Width and height are both size, which is what makes the faces square. The texture must
        // not be used after Refuse, as it is destroyed there.
        if (!texture->InitTexture(size, size, format, mipmap ? Texture2D::kMipmapMask : Texture2D::kNoMipmap, Cubemap::kFaceCount, -1, 0))
            return Refuse(texture, kInvalidParameters, exception);
        Connect(mono.GetScriptingObject(), texture);
    }

    ScriptingArrayPtr Texture3DGetPixels(const Texture3D& self, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return nullptr;
        void* first = nullptr;
        // The array is sized for the whole volume at this level, and GetPixels gets no length to
        // check against. The count here must therefore match what the texture writes.
        ScriptingArrayPtr array = TextureBindings::NewArray(GetCoreScriptingClasses().color, sizeof(ColorRGBAf), VolumeCount(self, mip), first);
        if (first != nullptr)
            self.GetPixels(static_cast<ColorRGBAf*>(first), mip);
        return array;
    }

    ScriptingArrayPtr Texture3DGetPixels32(const Texture3D& self, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return nullptr;
        void* first = nullptr;
        // Same path as the float version, but both the class and the element size change. The two
        // must be changed together, or the array is allocated for the wrong element.
        ScriptingArrayPtr array = TextureBindings::NewArray(GetCoreScriptingClasses().color32, sizeof(ColorRGBA32), VolumeCount(self, mip), first);
        if (first != nullptr)
            self.GetPixels32(static_cast<ColorRGBA32*>(first), mip);
        return array;
    }

    void Texture3DSetPixels(Texture3D& self, ScriptingArrayPtr colors, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return;
        int count = 0;
        // Unlike the cube map's setter this passes no edges: the volume works out the level's
        // extent itself from mip.
        if (const ColorRGBAf* data = Elements<ColorRGBAf>(colors, count, exception))
            self.SetPixels(count, data, mip);
    }

    void Texture3DSetPixels32(Texture3D& self, ScriptingArrayPtr colors, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return;
        int count = 0;
        if (const ColorRGBA32* data = Elements<ColorRGBA32>(colors, count, exception))
            self.SetPixels32(count, data, mip);
    }

    void Texture3DApply(Texture3D& self, bool updateMipmaps, bool makeNoLongerReadable, ScriptingExceptionRecord& exception)
    {
        // The volume's own Apply takes both flags, so the order of marking and uploading is
        // decided there and not here, as it is for cube maps.
        if (TextureBindings::CheckReadable(self, exception))
            self.Apply(updateMipmaps, makeNoLongerReadable);
    }

    void Texture3DCreate(ScriptingObjectOfType<Texture3D> mono, int width, int height, int depth, int format, bool mipmap,
                         ScriptingExceptionRecord& exception)
    {
        Texture3D* texture = Produce<Texture3D>();
        if (!texture->InitTexture(width, height, depth, format, mipmap))
            return Refuse(texture, kInvalidParameters, exception);
        Connect(mono.GetScriptingObject(), texture);
    }

    void ArrayApply(Texture2DArray& self, bool updateMipmaps, bool makeNoLongerReadable, ScriptingExceptionRecord& exception)
    {
        if (TextureBindings::CheckReadable(self, exception))
            self.Apply(updateMipmaps, makeNoLongerReadable);
    }

    void ArrayCreate(ScriptingObjectOfType<Texture2DArray> mono, int width, int height, int depth, int format, bool mipmap, bool linear,
                     ScriptingExceptionRecord& exception)
    {
        Texture2DArray* texture = Produce<Texture2DArray>();
        if (!texture->InitTexture(width, height, depth, format, mipmap))
            return Refuse(texture, "Failed to create 2D array texture because of invalid parameters.", exception);
        // Set between InitTexture and Connect, so the colour space is in place when Connect
        // awakens the texture.
        texture->SetStoredColorSpace(linear ? kTexColorSpaceLinear : kTexColorSpaceSRGB);
        Connect(mono.GetScriptingObject(), texture);
    }

    void ArraySetPixels(Texture2DArray& self, ScriptingArrayPtr colors, int element, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return;
        int count = 0;
        // element chooses the slice and mip the level within it; both are passed on as the script
        // gave them.
        if (const ColorRGBAf* data = Elements<ColorRGBAf>(colors, count, exception))
            self.SetPixels(count, data, element, mip);
    }

    void ArraySetPixels32(Texture2DArray& self, ScriptingArrayPtr colors, int element, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return;
        int count = 0;
        if (const ColorRGBA32* data = Elements<ColorRGBA32>(colors, count, exception))
            self.SetPixels32(count, data, element, mip);
    }

    ScriptingArrayPtr ArrayGetPixels(const Texture2DArray& self, int element, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return nullptr;
        const int64_t count = SliceCount(self, mip);
        void* first = nullptr;
        ScriptingArrayPtr array = TextureBindings::NewArray(GetCoreScriptingClasses().color, sizeof(ColorRGBAf), count, first);
        // The cast loses nothing: first is only set when NewArray could make an array of count
        // elements, and it refuses counts that do not fit 32 bits.
        if (first != nullptr)
            self.GetPixels(static_cast<int>(count), static_cast<ColorRGBAf*>(first), element, mip);
        return array;
    }

    ScriptingArrayPtr ArrayGetPixels32(const Texture2DArray& self, int element, int mip, ScriptingExceptionRecord& exception)
    {
        if (!TextureBindings::CheckReadable(self, exception))
            return nullptr;
        const int64_t count = SliceCount(self, mip);
        void* first = nullptr;
        ScriptingArrayPtr array = TextureBindings::NewArray(GetCoreScriptingClasses().color32, sizeof(ColorRGBA32), count, first);
        if (first != nullptr)
            self.GetPixels32(static_cast<int>(count), static_cast<ColorRGBA32*>(first), element, mip);
        return array;
    }

    void SparseCreate(ScriptingObjectOfType<SparseTexture> mono, int width, int height, int format, int mipCount, bool linear,
                      ScriptingExceptionRecord& exception)
    {
        SparseTexture* texture = Produce<SparseTexture>();
        // Takes a level count where the other kinds take a yes or no, and the colour space goes in
        // here instead of being set afterwards.
        if (!texture->InitTexture(width, height, format, mipCount, linear))
        {
            // Only this kind is awakened before it is refused. It has to happen before Refuse,
            // which destroys the object.
            texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return Refuse(texture, "Failed to create sparse texture because of invalid parameters.", exception);
        }
        Connect(mono.GetScriptingObject(), texture);
    }

    void SparseUpdateTile(SparseTexture& self, int tileX, int tileY, int mip, ScriptingArrayPtr colors, ScriptingExceptionRecord&)
    {
        // A null and an empty array are treated alike: no data and a count of 0, without an
        // exception. The upload is still called and has to deal with that pair. The first
        // element's address is only asked for when there is one.
        const int count = colors != nullptr ? scripting_array_length(colors) : 0;
        const ColorRGBA32* data = count > 0 ? static_cast<const ColorRGBA32*>(scripting_array_element_ptr(colors, 0, sizeof(ColorRGBA32))) : nullptr;
        self.UploadTileColor32(tileX, tileY, mip, data, count);
    }

    void SparseUpdateTileRaw(SparseTexture& self, int tileX, int tileY, int mip, ScriptingArrayPtr bytes, ScriptingExceptionRecord&)
    {
        // Here the count is in bytes, because the elements are single bytes in the texture's own
        // format; the colour version above counts whole colours.
        const int count = bytes != nullptr ? scripting_array_length(bytes) : 0;
        const uint8_t* data = count > 0 ? static_cast<const uint8_t*>(scripting_array_element_ptr(bytes, 0, 1)) : nullptr;
        self.UploadTile(tileX, tileY, mip, data, count);
    }
}
