/*
 * Carries out the script calls on textures: creation, pixel access, resizing, image decoding and
 * encoding, atlas packing and screen reads. The pixel calls share one path: check that the texture
 * is readable, for reads also that access is allowed, then check the mip level or array where
 * needed, and only then pass element pointers to Texture2D. Failures take two routes: an exception
 * stored in the record passed in, or a reported binding error after which the call simply returns.
 * Result arrays are allocated first and mostly filled in place through a pointer to their first
 * element.
 */
#include "Runtime/Export/TextureBindings.h"
#include <algorithm>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Geometry/TextureAtlas.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kTextureBindingsSource[] = "artifacts/generated/common/runtime/TextureBindings.gen";
}

namespace
{
    // Typed form of ArrayElements. The element size comes from T, so T must match the layout of
    // the managed element. A null result means that the array was null and the exception is
    // already recorded; an empty array gives a non-null pointer with length 0.
    template<class T>
    const T* ArrayData(ScriptingArrayPtr array, int64_t& length, const char* what, ScriptingExceptionRecord& exception)
    {
        return static_cast<const T*>(TextureBindings::ArrayElements(array, sizeof(T), length, what, exception));
    }

    // Null data with a non-zero size is allowed and leaves the array as it was allocated;
    // GetRawTextureData relies on this for a texture that has an image size but no data.
    ScriptingArrayPtr NewByteArray(const uint8_t* data, size_t size)
    {
        ScriptingArrayPtr array = scripting_array_new(mono_get_byte_class(), 1, size);
        if (size != 0 && data != nullptr)
            memcpy(scripting_array_element_ptr(array, 0, 1), data, size);
        return array;
    }

    // An encoder failure gives null, not an empty array. quality matters for JPG only.
    ScriptingArrayPtr Encoded(Texture2D& self, bool jpg, int quality)
    {
        // The encoder's buffer is gone before the call returns; the script
        // gets a copy.
        ScriptingArrayPtr result = nullptr;
        {
            dynamic_array<uint8_t> buffer(kMemDynamicArray);
            const bool encoded = jpg ? self.EncodeToJPG(buffer, quality) : self.EncodeToPNG(buffer);
            if (encoded)
                result = NewByteArray(buffer.data(), buffer.size());
        }
        return result;
    }
}

namespace TextureBindings
{
    // Recording and answering are one step: the result of exception.Korvi is passed on, so a check
    // can return this call directly.
    bool RecordNotReadable(const Texture& self, ScriptingExceptionRecord& exception)
    {
        return exception.Korvi("Texture '%s' is not readable, the texture memory can not be accessed from scripts. You can make the texture "
                               "readable in the Texture Import Settings.",
                               self.GetName());
    }

    // A separate question from readability. GetPixel, GetPixels32 and the encoders ask both, while
    // SetPixel and SetPixels ask only whether the texture is readable.
    bool CheckReadAllowed(const Texture2D& self, ScriptingExceptionRecord& exception)
    {
        if (self.IsReadAllowed())
            return true;
        return exception.Security("No read access to the texture data: %s", self.GetName());
    }

    // A bad level is reported as an error and not recorded as an exception. The count is an
    // exclusive bound: with 5 levels, mip 4 passes and mip 5 fails.
    bool CheckMipLevel(const Texture2D& self, int mip, const char* call)
    {
        const int count = self.CountDataMipmaps();
        if (mip >= 0 && mip < count)
            return true;
        KORVI_BINDING_ERROR(kTextureBindingsSource, "%s failed: invalid miplevel, must be between 0 and %d", call, count);
        return false;
    }

    // The array may be longer than the block: 20 colours are accepted for a 4x4 area, which needs
    // 16, while 15 are refused.
    bool CheckBlockArea(int64_t length, int blockWidth, int blockHeight)
    {
        // Widened before the multiplication. 65536 x 65536 would overflow an int; here it gives
        // 4294967296, which the INT32_MAX test then refuses.
        const int64_t area = int64_t(blockWidth) * int64_t(blockHeight);
        if (area >= 0 && area <= INT32_MAX && length >= area)
            return true;
        KORVI_BINDING_ERROR(kTextureBindingsSource, "SetPixels32 failed: array of size %d cannot contain %dx%d area", static_cast<int>(std::min<int64_t>(length, INT32_MAX)),
                       blockWidth, blockHeight);
        return false;
    }

    bool LoadImageData(Texture2D& self, const void* data, size_t size, bool markNonReadable)
    {
        const int format = self.GetTextureFormat();
        // The texture's present format decides how the image is stored: a format from DXT1 to DXT5
        // asks for DXT compression, and every other format for an uncompressed result.
        const int compression = format >= kTexFormatDXT1 && format <= kTexFormatDXT5 ? kLoadImageDXTCompress : kLoadImageUncompressed;
        // With size 0 the pointer is replaced by null, because ArrayElements gives an empty array
        // a placeholder address that must not be read.
        return LoadMemoryBufferIntoTexture(self, size != 0 ? data : nullptr, size, compression, markNonReadable);
    }

    // Edge length at a mip level, at least 1: 256 at mip 3 gives 32, and 4 at mip 5 shifts down to
    // 0 and is raised to 1. The shift is clamped because shifting a 32-bit int by a negative
    // amount or by 32 or more is undefined.
    int MipEdge(int edge, int mip)
    {
        return std::max(edge >> std::clamp(mip, 0, 31), 1);
    }

    // The result points into the managed array itself, not into a copy. Callers test the pointer
    // for null and not the length, so that "no array" and "empty array" stay distinct.
    const void* ArrayElements(ScriptingArrayPtr array, int elementSize, int64_t& length, const char* what, ScriptingExceptionRecord& exception)
    {
        // Set before the null test, so the caller reads 0 on that path as well.
        length = 0;
        if (array == nullptr)
        {
            exception.Null("%s is null", what);
            return nullptr;
        }
        length = scripting_array_length(array);
        // An empty array still stands for "given": its address is never read.
        return length > 0 ? scripting_array_element_ptr(array, 0, elementSize) : static_cast<const void*>(array);
    }

    // first stays null both for a refused count and for an empty array, so callers fill only when
    // it is set and can return the array either way: null for a count outside 0 to INT32_MAX, an
    // empty array for 0.
    ScriptingArrayPtr NewArray(ScriptingClassPtr elementClass, int elementSize, int64_t count, void*& first)
    {
        first = nullptr;
        if (count < 0 || count > INT32_MAX)
            return nullptr;
        ScriptingArrayPtr array = scripting_array_new(elementClass, elementSize, static_cast<size_t>(count));
        if (count != 0)
            first = scripting_array_element_ptr(array, 0, elementSize);
        return array;
    }

    // Once the unscaled texture is uploaded, the size follows from the data dimensions: 256x128
    // gives 0.00390625 and 0.0078125. Otherwise the texture's own texel size is used.
    Vector2f GetTexelSize(const Texture& self)
    {
        if (self.IsUnscaledTextureUploaded())
            return Vector2f(1.0f / static_cast<float>(self.GetDataWidth()), 1.0f / static_cast<float>(self.GetDataHeight()));
        return Vector2f(self.GetTexelSizeX(), self.GetTexelSizeY());
    }

    // The texture keeps its ID and only the native object registered for it changes. The width,
    // height and format held by self are not updated here, so the new object should match them.
    void UpdateExternalTexture(Texture2D& self, void* nativeTexture)
    {
        GetGfxDevice().RegisterNativeTexture(self.GetTextureID(), reinterpret_cast<intptr_t>(nativeTexture), kTexDim2D);
    }

    // Builds the native texture for a script object that already exists. The two are connected
    // only after InitTexture has succeeded, so a failed creation leaves no script object tied to a
    // destroyed texture.
    void Create(ScriptingObjectOfType<Texture2D> mono, int width, int height, int format, bool mipmap, bool linear, void* nativeTexture,
                ScriptingExceptionRecord& exception)
    {
        Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        if (!texture->InitTexture(width, height, format, mipmap ? Texture2D::kMipmapMask : Texture2D::kNoMipmap, 1, -1,
                                  reinterpret_cast<intptr_t>(nativeTexture)))
        {
            // Nothing else refers to the texture yet, so it has to be destroyed here or it would
            // leak.
            DestroySingleObject(texture);
            exception.Korvi("Failed to create texture because of invalid parameters.");
            return;
        }
        texture->SetStoredColorSpace(linear ? kTexColorSpaceLinear : kTexColorSpaceSRGB);
        Scripting::ConnectScriptingWrapperToObject(mono.GetScriptingObject(), texture);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    }

    void SetPixel(Texture2D& self, int x, int y, ColorRGBAf& color, ScriptingExceptionRecord& exception)
    {
        if (CheckReadable(self, exception))
            self.SetPixel(0, x, y, color);
    }

    // Reads from mip 0. When a check fails, value is left as the caller set it and the exception
    // tells why.
    void GetPixel(const Texture2D& self, int x, int y, ColorRGBAf& value, ScriptingExceptionRecord& exception)
    {
        if (CheckReadable(self, exception) && CheckReadAllowed(self, exception))
            value = self.GetPixel(0, x, y);
    }

    void GetPixelBilinear(const Texture2D& self, float u, float v, ColorRGBAf& value, ScriptingExceptionRecord& exception)
    {
        if (CheckReadable(self, exception) && CheckReadAllowed(self, exception))
            value = self.GetPixelBilinear(0, u, v);
    }

    // The element count travels with the pointer to Texture2D::SetPixels, whereas the 32-bit block
    // call compares the count with the area first and passes none.
    void SetPixels(Texture2D& self, int x, int y, int blockWidth, int blockHeight, ScriptingArrayPtr colors, int mip,
                   ScriptingExceptionRecord& exception)
    {
        if (!CheckReadable(self, exception))
            return;
        int64_t length = 0;
        const ColorRGBAf* data = ArrayData<ColorRGBAf>(colors, length, "colors", exception);
        if (data != nullptr)
            self.SetPixels(x, y, blockWidth, blockHeight, static_cast<int>(length), data, mip, 0);
    }

    void SetAllPixels32(Texture2D& self, ScriptingArrayPtr colors, int mip, ScriptingExceptionRecord& exception)
    {
        // The order decides what the script sees: an unreadable texture records an exception and
        // the level is not looked at, while a bad level on a readable texture is only reported.
        if (!CheckReadable(self, exception) || !CheckMipLevel(self, mip, "SetPixels32"))
            return;
        int64_t length = 0;
        const ColorRGBA32* data = ArrayData<ColorRGBA32>(colors, length, "colors", exception);
        if (data != nullptr)
            self.SetPixels32(mip, data, length);
    }

    void SetBlockOfPixels32(Texture2D& self, int x, int y, int blockWidth, int blockHeight, ScriptingArrayPtr colors, int mip,
                            ScriptingExceptionRecord& exception)
    {
        if (!CheckReadable(self, exception) || !CheckMipLevel(self, mip, "SetPixels32"))
            return;
        int64_t length = 0;
        const ColorRGBA32* data = ArrayData<ColorRGBA32>(colors, length, "colors", exception);
        if (data == nullptr)
            return;
        // This overload of SetPixels32 receives no length, so the count must be compared with the
        // area here: an 8x4 block with 31 colours is refused, with 32 it goes ahead.
        if (CheckBlockArea(length, blockWidth, blockHeight))
            self.SetPixels32(x, y, blockWidth, blockHeight, mip, data);
    }

    // Null means a failed check, a negative edge or a block too large for an array. A zero width
    // or height gives an empty array and no read.
    ScriptingArrayPtr GetPixels(const Texture2D& self, int x, int y, int blockWidth, int blockHeight, int mip, ScriptingExceptionRecord& exception)
    {
        if (!CheckReadable(self, exception) || !CheckReadAllowed(self, exception))
            return nullptr;
        // Tested before the product is formed, since two negative edges would give a positive
        // count: -2 by -2 makes 4.
        if (blockWidth < 0 || blockHeight < 0)
            return nullptr;
        void* first = nullptr;
        // The 64-bit product lets NewArray refuse an oversized block, where an int product could
        // wrap round to a small count.
        ScriptingArrayPtr array = NewArray(GetCoreScriptingClasses().color, sizeof(ColorRGBAf), int64_t(blockWidth) * blockHeight, first);
        if (first != nullptr)
            self.GetPixels(x, y, blockWidth, blockHeight, mip, static_cast<ColorRGBAf*>(first), 0);
        return array;
    }

    // Each edge is raised to the smallest mip size the format allows. With a minimum of 4, an 8x8
    // texture at mip 2 has an edge of 2 but counts as 4x4, so 16 pixels and not 4.
    int64_t GetPixels32Count(const Texture2D& self, int mip)
    {
        const int minimum = GetMinimumTextureMipSizeForFormat(self.GetTextureFormat());
        const int64_t width = std::max(MipEdge(self.GetDataWidth(), mip), minimum);
        const int64_t height = std::max(MipEdge(self.GetDataHeight(), mip), minimum);
        return width * height;
    }

    // The array is sized by GetPixels32Count, so at the small levels of a format with a larger
    // minimum it holds more elements than the level's width times height.
    ScriptingArrayPtr GetPixels32(const Texture2D& self, int mip, ScriptingExceptionRecord& exception)
    {
        if (!CheckReadable(self, exception) || !CheckReadAllowed(self, exception) || !CheckMipLevel(self, mip, "GetPixels32"))
            return nullptr;
        const int64_t count = GetPixels32Count(self, mip);
        void* first = nullptr;
        ScriptingArrayPtr array = NewArray(GetCoreScriptingClasses().color32, sizeof(ColorRGBA32), count, first);
        if (first != nullptr)
            self.GetPixels32(mip, static_cast<ColorRGBA32*>(first), count);
        return array;
    }

    void Apply(Texture2D& self, bool updateMipmaps, bool makeNoLongerReadable, ScriptingExceptionRecord& exception)
    {
        if (CheckReadable(self, exception))
            self.Apply(updateMipmaps, makeNoLongerReadable);
    }

    bool ResizeWH(Texture2D& self, int width, int height, ScriptingExceptionRecord& exception)
    {
        if (!CheckReadable(self, exception))
            return false;
        // Format and mip setting carry over from the present texture; the mask drops every other
        // init flag.
        return self.ResizeWithFormat(width, height, self.GetTextureFormat(), self.GetInitFlags() & Texture2D::kMipmapMask);
    }

    // A null array records an exception and answers false. An empty one still goes on to the
    // loader, as a null buffer of size 0.
    bool LoadImage(Texture2D& self, ScriptingArrayPtr data, bool markNonReadable, ScriptingExceptionRecord& exception)
    {
        int64_t length = 0;
        const uint8_t* bytes = ArrayData<uint8_t>(data, length, "data", exception);
        return bytes != nullptr && LoadImageData(self, bytes, static_cast<size_t>(length), markNonReadable);
    }

    // Common end of the array and pointer forms, which have both checked readability by this
    // point. Missing data is reported against the texture without an exception.
    void LoadRawTextureData(Texture2D& self, const void* data, int64_t size, ScriptingExceptionRecord& exception)
    {
        if (data == nullptr || size <= 0)
        {
            KORVI_BINDING_ERROR_OBJECT(kTextureBindingsSource, &self, "%s", "No texture data provided to LoadRawTextureData");
            return;
        }
        if (!self.LoadRawTextureData(data, static_cast<size_t>(size)))
        {
            // The exception is recorded only when the size explains the failure. For an image of
            // 1024 bytes, 1000 given bytes raise it; a failure with 1024 or more adds nothing
            // here.
            const SharedTextureData* texData = self.GetTextureData();
            if (texData != nullptr && uint64_t(texData->GetImageSize()) > uint64_t(size))
                exception.Korvi("LoadRawTextureData: not enough data provided (will result in overread).");
        }
    }

    void LoadRawTextureDataArray(Texture2D& self, ScriptingArrayPtr data, ScriptingExceptionRecord& exception)
    {
        if (!CheckReadable(self, exception))
            return;
        // A null array and an empty one both become a null pointer with length 0, so both end in
        // the "no data" report and not in a null exception.
        const int64_t length = data != nullptr ? scripting_array_length(data) : 0;
        LoadRawTextureData(self, length > 0 ? scripting_array_element_ptr(data, 0, 1) : nullptr, length, exception);
    }

    // The caller must guarantee that size bytes can be read at data, since a raw pointer carries
    // no length. A zero or negative size is treated as no data.
    void LoadRawTextureDataPointer(Texture2D& self, void* data, int size, ScriptingExceptionRecord& exception)
    {
        if (CheckReadable(self, exception))
            LoadRawTextureData(self, data, size, exception);
    }

    // A texture without data still gives an array of its image size, or an empty one without
    // texture data at all; the error is added only if it is also not readable.
    ScriptingArrayPtr GetRawTextureData(const Texture2D& self, ScriptingExceptionRecord&)
    {
        const SharedTextureData* texData = self.GetTextureData();
        const size_t size = texData != nullptr ? texData->GetImageSize() : 0;
        // The smaller of the two sizes is copied, so the read stays within the allocation when the
        // image size is larger.
        if (texData != nullptr && texData->HasData())
            return NewByteArray(texData->GetData(), std::min<size_t>(size, texData->GetAllocatedSize()));
        if (!self.IsReadable())
            KORVI_BINDING_ERROR_OBJECT(kTextureBindingsSource, &self, "%s", "Texture needs to be marked as Read/Write to be able to GetRawTextureData in player");
        return NewByteArray(nullptr, size);
    }

    // The result has one rectangle for each input entry and is filled in place by the packer. When
    // packing fails the array is dropped and the script gets null.
    ScriptingArrayPtr PackTextures(Texture2D& self, ScriptingArrayPtr textures, int padding, int maximumAtlasSize, bool makeNoLongerReadable,
                                   ScriptingExceptionRecord& exception)
    {
        if (textures == nullptr)
        {
            exception.Null("textures is null");
            return nullptr;
        }
        const int count = scripting_array_length(textures);
        ScriptingArrayPtr rects = scripting_array_new(GetCoreScriptingClasses().rect, sizeof(Rectf), static_cast<size_t>(count));
        bool packed;
        {
            // The list of the textures is gone before anything is raised.
            std::vector<Texture2D*> list(static_cast<size_t>(count), nullptr);
            for (int i = 0; i < count; i++)
            {
                ScriptingObjectPtr element = *static_cast<ScriptingObjectPtr*>(scripting_array_element_ptr(textures, i, sizeof(ScriptingObjectPtr)));
                Texture2D* texture = ScriptingObjectOfType<Texture2D>(element).GetPtr();
                if (texture != nullptr && !texture->IsReadable())
                {
                    KORVI_BINDING_ERROR(kTextureBindingsSource, "%s", "Texture atlas needs textures to have Readable flag set!");
                    // Set to null and not removed, so the entries after it keep their index and
                    // still line up with their rectangles. Packing goes on with the others.
                    texture = nullptr;
                }
                list[static_cast<size_t>(i)] = texture;
            }
            // An empty input has no first element to point at, so the packer gets null together
            // with a count of 0.
            Rectf* out = count != 0 ? static_cast<Rectf*>(scripting_array_element_ptr(rects, 0, sizeof(Rectf))) : nullptr;
            packed = PackTextureAtlasSimple(&self, maximumAtlasSize, count, list.data(), out, padding, true, makeNoLongerReadable);
        }
        return packed ? rects : nullptr;
    }

    void ReadPixels(Texture2D& self, Rectf& source, int destX, int destY, bool recalculateMipMaps, ScriptingExceptionRecord& exception)
    {
        if (!CheckReadable(self, exception))
            return;
        // This flag is shared by all textures: it concerns what is on the screen, not the texture
        // that receives the pixels.
        if (!Texture2D::s_ScreenReadAllowed)
        {
            exception.Security("Reading from the screen is not allowed when you have used a downloaded texture without proper crossdomain.xml "
                               "authorization");
            return;
        }
        // The device is asked only if there is one; without it the read counts as not flipped.
        const bool flipped = IsGfxDevice() && GetGfxDevice().GetInvertProjectionMatrix();
        // The rectangle comes from the script as floats, and a plain cast of a value outside the
        // int range would be undefined, hence the saturating conversion.
        self.ReadPixels(0, SaturatingFloatToInt<int>(source.x), SaturatingFloatToInt<int>(source.y), SaturatingFloatToInt<int>(source.width),
                        SaturatingFloatToInt<int>(source.height), destX, destY, flipped, recalculateMipMaps);
    }

    // Null has two causes: a failed check, with an exception recorded, or a failed encode, with
    // none recorded here.
    ScriptingArrayPtr EncodeToPNG(Texture2D& self, ScriptingExceptionRecord& exception)
    {
        if (!CheckReadable(self, exception) || !CheckReadAllowed(self, exception))
            return nullptr;
        return Encoded(self, false, 0);
    }

    ScriptingArrayPtr EncodeToJPG(Texture2D& self, int quality, ScriptingExceptionRecord& exception)
    {
        if (!CheckReadable(self, exception) || !CheckReadAllowed(self, exception))
            return nullptr;
        // Out-of-range qualities are pulled in and not refused: 150 encodes as 100 and -5 as 0.
        return Encoded(self, true, std::clamp(quality, 0, 100));
    }
}
