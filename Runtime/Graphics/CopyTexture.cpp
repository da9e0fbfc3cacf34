/*
 * Checks the request, then copies the CPU pixels where both textures keep them, then issues the
 * device copy; the three overloads all follow that order. The checks use the device's sizes, while
 * the CPU step works from the stored sizes that GetCPUData puts in a CPUData, and MipSpan turns a
 * mip level into a byte range of it. Missing CPU pixels are no error: that step is skipped and the
 * device copy still runs. Byte-size mismatches are found before the first memcpy and before the
 * device call, so a refused copy leaves the pixels on both sides as they were.
 */
#include "Runtime/Graphics/CopyTexture.h"
#include <algorithm>
#include <cstring>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Texture2DArray.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Graphics/TextureKindsSupport.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Chooses how the CPU pixels are reached. GetCPUData fails for kKindOther, so such textures
    // are copied on the device alone.
    enum Kind { kKindOther, kKind2D, kKindArray, kKind3D };

    // A Cubemap derives from Texture2D and so counts as kKind2D; its faces are then the images of
    // that texture's data.
    Kind KindOf(const Texture* t)
    {
        if (t->IsDerivedFrom(Texture2D::GetClassIDStatic()))
            return kKind2D;
        if (t->IsDerivedFrom(Texture2DArray::GetClassIDStatic()))
            return kKindArray;
        if (t->IsDerivedFrom(Texture3D::GetClassIDStatic()))
            return kKind3D;
        return kKindOther;
    }

    // The CPU pixels of one element of a texture: its whole mip chain.
    struct CPUData
    {
        // Points into the texture's own storage and is not owned here.
        uint8_t* data = nullptr;
        uint64_t size = 0;     // bytes of the element's chain
        int format = 0;
        // Width and height are those of the stored top level, which need not equal GetGPUWidth and
        // GetGPUHeight.
        int width = 0;
        int height = 0;
        // Stays 1 except for volumes, the one kind for which MipSpan reads it.
        int depth = 1;
        Kind kind = kKindOther;
    };

    // False means there are no CPU pixels to work on: another kind of texture, no data kept, or an
    // element out of range. Callers take it as a reason to skip the CPU step and log nothing.
    // After false only out.kind is meaningful.
    bool GetCPUData(Texture* t, int element, CPUData& out)
    {
        out.kind = KindOf(t);
        switch (out.kind)
        {
            case kKind2D:
            {
                Texture2D* tex = static_cast<Texture2D*>(t);
                if (!tex->HasTextureData() || !tex->GetTextureData()->HasData() || element < 0 || element >= tex->GetImageCount())
                    return false;
                // Must come before the data pointer is fetched: a destination is written through
                // that pointer, and pixels shared with another texture must not change with it.
                tex->UnshareTextureData();
                // The getter returns const data, but the same CPUData serves as source and as
                // destination, so a writable pointer is needed.
                SharedTextureData* data = const_cast<SharedTextureData*>(tex->GetTextureData());
                out.data = data->GetImageData(element);
                out.size = data->GetImageSize();
                out.format = data->GetFormat();
                out.width = data->GetWidth();
                out.height = data->GetHeight();
                return true;
            }
            case kKindArray:
            {
                Texture2DArray* tex = static_cast<Texture2DArray*>(t);
                if (tex->GetData() == nullptr || element < 0 || element >= tex->GetDepth())
                    return false;
                // The index is widened before the multiplication, so the offset of a late slice in
                // a large array is computed in 64 bits. With slices of 1,000 bytes, element 3
                // starts at byte 3,000.
                out.data = tex->GetData() + uint64_t(element) * tex->GetSliceSize();
                out.size = tex->GetSliceSize();
                out.format = tex->GetFormat();
                out.width = tex->GetDataWidth();
                out.height = tex->GetDataHeight();
                return true;
            }
            case kKind3D:
            {
                // A volume is one element: the index is not used.
                Texture3D* tex = static_cast<Texture3D*>(t);
                if (tex->GetData() == nullptr)
                    return false;
                out.data = tex->GetData();
                out.size = tex->GetDataSize();
                out.format = tex->GetFormat();
                out.width = tex->GetDataWidth();
                out.height = tex->GetDataHeight();
                out.depth = tex->GetDepth();
                return true;
            }
            default:
                return false;
        }
    }

    // Offset and bytes of one mip of an element's chain.
    void MipSpan(const CPUData& d, int mip, uint64_t& offset, uint64_t& bytes)
    {
        // The chain size of the first mip levels is the offset of level mip, and one more level
        // minus that is its size. If one level takes 256 bytes and two take 288, mip 1 lies at 256
        // and has 32 bytes.
        if (d.kind == kKind3D)
        {
            offset = uint64_t(CalculateVolumeMipChainSize(d.width, d.height, d.depth, d.format, mip));
            bytes = uint64_t(CalculateVolumeMipChainSize(d.width, d.height, d.depth, d.format, mip + 1)) - offset;
            return;
        }
        offset = uint64_t(CalculateMipMapOffset(d.width, d.height, d.format, mip));
        bytes = uint64_t(CalculateImageMipLevelSize(d.width, d.height, d.format, mip));
    }

    // The null tests come first because the mip tests call into both textures. After true, both
    // levels lie in 0..count-1, which MipSize and MipSpan rely on.
    bool CheckNullAndMips(Texture* src, int srcMip, Texture* dst, int dstMip)
    {
        if (src == nullptr)
        {
            ErrorString("Graphics.CopyTexture called with null source texture");
            return false;
        }
        if (dst == nullptr)
        {
            ErrorString("Graphics.CopyTexture called with null destination texture");
            return false;
        }
        if (srcMip < 0 || srcMip >= src->GetMipmapCount())
        {
            KorviErrorObjectMsg(src, "Graphics.CopyTexture called with invalid source mip level (got %i, have %i mips)", srcMip,
                src->GetMipmapCount());
            return false;
        }
        if (dstMip < 0 || dstMip >= dst->GetMipmapCount())
        {
            KorviErrorObjectMsg(dst, "Graphics.CopyTexture called with invalid destination mip level (got %i, have %i mips)", dstMip,
                dst->GetMipmapCount());
            return false;
        }
        return true;
    }

    bool CheckElements(Texture* src, int srcElement, int srcMip, Texture* dst, int dstElement, int dstMip)
    {
        if (!CheckNullAndMips(src, srcMip, dst, dstMip))
            return false;
        if (srcElement < 0 || srcElement >= src->GetTextureLayerCount())
        {
            KorviErrorObjectMsg(src, "Graphics.CopyTexture called with invalid source element index (got %i, have %i elements/layers)",
                srcElement, src->GetTextureLayerCount());
            return false;
        }
        if (dstElement < 0 || dstElement >= dst->GetTextureLayerCount())
        {
            KorviErrorObjectMsg(dst,
                "Graphics.CopyTexture called with invalid destination element index (got %i, have %i elements/layers)", dstElement,
                dst->GetTextureLayerCount());
            return false;
        }
        // Copying within one texture is allowed as long as the element or the mip differs, such as
        // face 0 to face 1. The region overload passes through here too, so two separate
        // rectangles of the same element and mip are refused as well.
        if (src->GetTextureID() == dst->GetTextureID() && srcElement == dstElement && srcMip == dstMip)
        {
            KorviErrorObjectMsg(src,
                "Graphics.CopyTexture called with identical source and destination element (srcElement %i, srcMip %i, dstElement %i, "
                "dstMip %i).",
                srcElement, srcMip, dstElement, dstMip);
            return false;
        }
        return true;
    }

    // Halves once per level and never drops below 1: a width of 10 gives 2 at mip 2, and at mip 4
    // the shift gives 0, which becomes 1.
    int MipSize(int size, int mip) { return std::max(1, size >> mip); }
}

bool CopyTexture(Texture* src, Texture* dst)
{
    // Mip 0 is passed just to reuse the null tests; it also refuses a texture that reports no
    // mips.
    if (!CheckNullAndMips(src, 0, dst, 0))
        return false;
    // KindOf cannot tell a cube map from a plain 2D texture, so this test is what keeps the two
    // apart.
    if (src->GetDimension() != dst->GetDimension())
    {
        KorviErrorObjectMsg(src, "Graphics.CopyTexture called with mismatching texture types (src=%i dst=%i)", src->GetDimension(),
            dst->GetDimension());
        return false;
    }
    if (src->GetGPUWidth() != dst->GetGPUWidth() || src->GetGPUHeight() != dst->GetGPUHeight() ||
        src->GetTextureLayerCount() != dst->GetTextureLayerCount())
    {
        KorviErrorObjectMsg(src, "Graphics.CopyTexture called with mismatching texture sizes (src %ix%ix%i dst %ix%ix%i)", src->GetGPUWidth(),
            src->GetGPUHeight(), src->GetTextureLayerCount(), dst->GetGPUWidth(), dst->GetGPUHeight(), dst->GetTextureLayerCount());
        return false;
    }
    // With equal top-level sizes and equal mip counts, every lower level matches too, so no level
    // needs its own test.
    if (src->GetMipmapCount() != dst->GetMipmapCount())
    {
        KorviErrorObjectMsg(src, "Graphics.CopyTexture called with mismatching mip counts (src %i dst %i)", src->GetMipmapCount(),
            dst->GetMipmapCount());
        return false;
    }
    if (src->GetTextureID() == dst->GetTextureID())
    {
        ErrorStringObject("Graphics.CopyTexture(Texture, Texture) called with identical source and destination texture.", src);
        return false;
    }
    CPUData s, d;
    // Equal kinds are required because the casts below apply the source's kind to both textures.
    // Element 0 is asked for since its pointer is the start of the whole data.
    if (KindOf(src) == KindOf(dst) && GetCPUData(src, 0, s) && GetCPUData(dst, 0, d))
    {
        // Every image (a cube map's six faces follow each other) and every
        // array layer: the readable pixels stay what the device copy makes.
        uint64_t srcBytes = s.size, dstBytes = d.size;
        // s.size covers one element only, so the total is fetched for images and slices: six faces
        // of 1,000 bytes make 6,000. A volume is a single element, and its size is already the
        // total.
        if (s.kind == kKind2D)
        {
            srcBytes = static_cast<Texture2D*>(src)->GetTextureData()->GetDataSize();
            dstBytes = static_cast<Texture2D*>(dst)->GetTextureData()->GetDataSize();
        }
        else if (s.kind == kKindArray)
        {
            srcBytes = static_cast<Texture2DArray*>(src)->GetDataSize();
            dstBytes = static_cast<Texture2DArray*>(dst)->GetDataSize();
        }
        // Formats are not compared directly. Two formats with the same total pass, and their bytes
        // are then copied without conversion.
        if (srcBytes != dstBytes)
        {
            KorviErrorObjectMsg(src,
                "Graphics.CopyTexture called with mismatching texture data sizes, perhaps formats are incompatible? (srcsize=%i dstsize=%i)",
                int(srcBytes), int(dstBytes));
            return false;
        }
        memcpy(d.data, s.data, size_t(srcBytes));
    }
    if (IsGfxDevice())
        GetGfxDevice().CopyTexture(src->GetTextureID(), dst->GetTextureID());
    return true;
}

bool CopyTexture(Texture* src, int srcElement, int srcMip, Texture* dst, int dstElement, int dstMip)
{
    if (!CheckElements(src, srcElement, srcMip, dst, dstElement, dstMip))
        return false;
    // Sizes are compared at the chosen levels, not at the top, so mip 1 of a 256-wide texture (256
    // >> 1 = 128) can go to mip 0 of a 128-wide one.
    const int sw = MipSize(src->GetGPUWidth(), srcMip), sh = MipSize(src->GetGPUHeight(), srcMip);
    const int dw = MipSize(dst->GetGPUWidth(), dstMip), dh = MipSize(dst->GetGPUHeight(), dstMip);
    if (sw != dw || sh != dh)
    {
        KorviErrorObjectMsg(src, "Graphics.CopyTexture called with mismatching sizes (src %ix%i dst %ix%i)", sw, sh, dw, dh);
        return false;
    }
    CPUData s, d;
    // The kinds may differ here, for example a 2D image into an array slice; MipSpan handles each
    // side by its own kind.
    if (GetCPUData(src, srcElement, s) && GetCPUData(dst, dstElement, d))
    {
        uint64_t srcOffset, srcBytes, dstOffset, dstBytes;
        MipSpan(s, srcMip, srcOffset, srcBytes);
        MipSpan(d, dstMip, dstOffset, dstBytes);
        // Catches pixel formats of different size: a 64 x 64 level takes 16,384 bytes at 4 bytes
        // per pixel but 8,192 at 2. The test is made only when both sides have CPU pixels.
        if (srcBytes != dstBytes)
        {
            KorviErrorObjectMsg(src,
                "Graphics.CopyTexture called with mismatching mip data sizes, perhaps formats are incompatible? (srcsize=%i dstsize=%i)",
                int(srcBytes), int(dstBytes));
            return false;
        }
        // A stored chain shorter than the device's mip count has no bytes for the missing levels.
        if (srcOffset + srcBytes <= s.size && dstOffset + dstBytes <= d.size)
            memcpy(d.data + dstOffset, s.data + srcOffset, size_t(srcBytes));
    }
    if (IsGfxDevice())
        GetGfxDevice().CopyTexture(src->GetTextureID(), srcElement, srcMip, src->GetMipmapCount(), dst->GetTextureID(), dstElement, dstMip,
            dst->GetMipmapCount());
    return true;
}

// The rectangle has one size for both sides, so nothing is scaled; the destination gives only its
// corner.
bool CopyTexture(Texture* src, int srcElement, int srcMip, int srcX, int srcY, int srcWidth, int srcHeight, Texture* dst, int dstElement,
    int dstMip, int dstX, int dstY)
{
    if (!CheckElements(src, srcElement, srcMip, dst, dstElement, dstMip))
        return false;
    if (srcX < 0 || srcY < 0 || srcWidth < 0 || srcHeight < 0 || dstX < 0 || dstY < 0)
    {
        KorviErrorObjectMsg(src,
            "Graphics.CopyTexture called with negative region coordinate or size (srcX %i, srcY %i, srcWidth %i, srcHeight %i, dstX %i, "
            "dstY %i)",
            srcX, srcY, srcWidth, srcHeight, dstX, dstY);
        return false;
    }
    // All values are non-negative here, so the differences cannot overflow.
    const int sw = MipSize(src->GetGPUWidth(), srcMip), sh = MipSize(src->GetGPUHeight(), srcMip);
    // At a level 64 wide, srcX 60 leaves 4 columns, so a srcWidth of 8 is refused. srcX 64 passes
    // only with a width of 0.
    if (srcX > sw || srcY > sh || srcWidth > sw - srcX || srcHeight > sh - srcY)
    {
        KorviErrorObjectMsg(src,
            "Graphics.CopyTexture called with region not fitting in source element (srcX %i, srcY %i, srcWidth %i, srcHeight %i, srcMip %i)",
            srcX, srcY, srcWidth, srcHeight, srcMip);
        return false;
    }
    const int dw = MipSize(dst->GetGPUWidth(), dstMip), dh = MipSize(dst->GetGPUHeight(), dstMip);
    if (dstX > dw || dstY > dh || srcWidth > dw - dstX || srcHeight > dh - dstY)
    {
        KorviErrorObjectMsg(src,
            "Graphics.CopyTexture called with region not fitting in destination element (dstX %i, dstY %i, srcWidth %i, srcHeight %i, "
            "dstMip %i)",
            dstX, dstY, srcWidth, srcHeight, dstMip);
        return false;
    }
    CPUData s, d;
    if (GetCPUData(src, srcElement, s) && GetCPUData(dst, dstElement, d))
    {
        // Block-compressed data has no separately addressable pixels to blit. This only warns: the
        // CPU pixels keep their old content, while the device copy below still runs and the call
        // returns true. The source is tested first, so one warning appears even when both are
        // compressed.
        if (IsAnyCompressedTextureFormat(s.format))
            KorviWarningObjectMsg(src,
                "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats (source texture format %i)",
                s.format);
        else if (IsAnyCompressedTextureFormat(d.format))
            KorviWarningObjectMsg(dst,
                "Graphics.CopyTexture with a region will not copy readable texture data for compressed formats (destination texture format "
                "%i)",
                d.format);
        else if (srcWidth > 0 && srcHeight > 0)
        {
            // Reached only for a rectangle with an area; an empty one skips the CPU work yet still
            // goes to the device.
            uint64_t srcOffset, srcBytes, dstOffset, dstBytes;
            MipSpan(s, srcMip, srcOffset, srcBytes);
            MipSpan(d, dstMip, dstOffset, dstBytes);
            if (srcOffset + srcBytes <= s.size && dstOffset + dstBytes <= d.size)
            {
                // Taken from the stored sizes, since the row length and the mip offsets must
                // describe the bytes actually held.
                const int smw = MipSize(s.width, srcMip), smh = MipSize(s.height, srcMip);
                const int dmw = MipSize(d.width, dstMip), dmh = MipSize(d.height, dstMip);
                // Both images refer to the textures' own bytes, so the blit into the second one
                // writes straight into the destination's pixels.
                ImageReference from(smw, smh, GetRowBytesFromWidthAndFormat(smw, s.format), s.format, s.data + srcOffset);
                ImageReference to(dmw, dmh, GetRowBytesFromWidthAndFormat(dmw, d.format), d.format, d.data + dstOffset);
                // Clipped to both CPU images, which may be smaller than the device's.
                const ImageReference region = from.ClipImage(srcX, srcY, srcWidth, srcHeight);
                // If the stored level is 32 wide and the device's 64, srcX 24 with width 16 keeps
                // 8 columns, and srcX 40 keeps none, so the blit is skipped.
                if (region.GetWidth() > 0 && region.GetHeight() > 0 && dstX < dmw && dstY < dmh)
                    to.BlitImage(dstX, dstY, region);
            }
        }
    }
    // The device gets the rectangle as requested, not the one clipped to the CPU images.
    if (IsGfxDevice())
        GetGfxDevice().CopyTexture(src->GetTextureID(), srcElement, srcMip, src->GetMipmapCount(), srcX, srcY, srcWidth, srcHeight,
            dst->GetTextureID(), dstElement, dstMip, dst->GetMipmapCount(), dstX, dstY);
    return true;
}
