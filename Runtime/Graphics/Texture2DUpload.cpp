// Texture2D on the device: the scaled and padded copies a restricted device
// needs, and the upload of both device textures.
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ImageOperations.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // What a mip the player cannot decode shows: opaque magenta.
    const ColorRGBA32 kUndecodableColor(255, 0, 255, 255);
    enum { kLoggedUndecodable = 3 };

    bool IsPowerOfTwoSize(int w, int h) { return (w & (w - 1)) == 0 && (h & (h - 1)) == 0; }

    // Mips the buffer really holds: a stored count may name more levels than
    // the data chain has (the chain of the device size), and those are not in the bytes.
    int StoredMipCount(const SharedTextureData& data)
    {
        // For 8x8 data the chain is 8, 4, 2, 1, so a stored count of 6 becomes 4. A count of 0
        // becomes 1, so callers can subtract one and still name a mip.
        return std::max(1, std::min(data.GetMipCount(), CalculateMipMapCount3D(data.GetWidth(), data.GetHeight(), 1)));
    }
}

namespace
{
    // One mip of an image's pixels (mips from the largest at imageData) into
    // dst; storedMips bounds the source mip. Foreign memory (external) gets
    // copied before a scaling blit reads one pixel past its rows.
    void ExtractMipOfImage(const uint8_t* imageData, int dataWidth, int dataHeight, int format, int storedMips, bool external,
        ImageReference* dst, int blitMode, bool useMipForBlit, bool* decodeFailed)
    {
        int mip = useMipForBlit ? SourceMipLevelForBlit(dataWidth, dataHeight, dst->GetWidth(), dst->GetHeight()) : 0;
        // The level chosen from the sizes may not be stored: with three stored mips a choice of 5
        // becomes 2. Without this the offset below would point past the pixels.
        mip = std::max(0, std::min(mip, storedMips - 1));
        const int width = std::max(dataWidth >> mip, 1);
        const int height = std::max(dataHeight >> mip, 1);
        const uint8_t* pixels = imageData + CalculateMipMapOffset(dataWidth, dataHeight, format, mip);

        // Declared out here because source may point into its pixels, which must live until the
        // blit at the end.
        Image decoded;
        ImageReference source;
        if (IsAnyCompressedTextureFormat(format))
        {
            // Compressed mips are decoded in whole 4x4 blocks, so a 6x2 mip needs an 8x4 target.
            // The clip below then hides the extra columns and rows from the blit.
            const int decodeWidth = (width + 3) / 4 * 4;
            const int decodeHeight = (height + 3) / 4 * 4;
            decoded.SetImage(decodeWidth, decodeHeight, kTexFormatRGBA32, true);
            const int64_t srcBytes = CalculateImageSize(width, height, format);
            if (!DecompressNativeTextureFormatWithMipLevel(format, width, height, mip, pixels, static_cast<size_t>(srcBytes), decodeWidth,
                    decodeHeight, decoded.GetImageData()))
            {
                // The blit still goes ahead with this colour and the extraction still counts as
                // done; only the flag tells the caller that decoding failed.
                decoded.ClearImage(kUndecodableColor);
                if (decodeFailed != nullptr)
                    *decodeFailed = true;
            }
            source = decoded.ClipImage(0, 0, width, height);
        }
        else
        {
            source = ImageReference(width, height, GetRowBytesFromWidthAndFormat(width, format), format, const_cast<uint8_t*>(pixels));
            if (external && blitMode != ImageReference::kBlitCopy)
            {
                decoded.SetImage(source, true);
                source = decoded;
            }
        }
        dst->BlitImage(source, blitMode);
        // A plain copy does not stretch the source, so a larger destination is only partly
        // covered. The covered size is clamped to the destination: 5 columns into 8 gives 5, 8
        // into 4 gives 4.
        if (blitMode == ImageReference::kBlitCopy)
            PadImageBorder(*dst, std::min(width, dst->GetWidth()), std::min(height, dst->GetHeight()));
    }
}

// Returns false only when there is no data, no destination memory or no such image. A mip that
// cannot be decoded still returns true.
bool TextureOp<SharedTextureData>::ExtractImage(const SharedTextureData* data, ImageReference* dst, int blitMode, bool useMipForBlit,
    int image, bool* decodeFailed)
{
    if (data == nullptr || !data->HasData() || dst == nullptr || dst->GetImageData() == nullptr)
        return false;
    if (image < 0 || static_cast<uint32_t>(image) >= data->GetImageCount())
        return false;
    // Foreign memory has no slack for the scaling kernels' one-pixel look-ahead.
    ExtractMipOfImage(data->GetImageData(image), data->GetWidth(), data->GetHeight(), data->GetFormat(), StoredMipCount(*data),
        data->IsExternal(), dst, blitMode, useMipForBlit, decodeFailed);
    return true;
}

// Works on a plain description whose images lie imageSize bytes apart. The image offset is
// multiplied in 64 bits, so a late image of a large array does not wrap.
bool TextureOp<TextureData>::ExtractImage(const TextureData& source, ImageReference* dst, int blitMode, bool useMipForBlit, int image,
    bool* decodeFailed)
{
    if (source.data == nullptr || dst == nullptr || dst->GetImageData() == nullptr || image < 0 || image >= source.imageCount)
        return false;
    if (source.width < 1 || source.height < 1)
        return false;
    // The streamed reservation carries one pixel of slack after the data.
    ExtractMipOfImage(source.data + uint64_t(image) * source.imageSize, source.width, source.height, source.format,
        source.GetStoredMipCount(), false, dst, blitMode, useMipForBlit, decodeFailed);
    return true;
}

bool Texture2D::ExtractImageImpl(ImageReference* dst, int blitMode, bool useMipForBlit, int image) const
{
    if (m_TexData == nullptr)
    {
        ErrorStringObject("Texture is not accessible.", this);
        return false;
    }
    bool decodeFailed = false;
    const bool result = TextureOp<SharedTextureData>::ExtractImage(m_TexData, dst, blitMode, useMipForBlit, image, &decodeFailed);
    if (decodeFailed)
        LogOnce(kLoggedUndecodable, "Texture data in this format cannot be decoded on this device; it is shown in magenta");
    return result;
}

// Makes one buffer for all images of the texture, and the caller owns the reference. The mip count
// follows the new size, not the old: 5x5 data has levels 5, 2, 1, but grown to 8x8 it needs four.
SharedTextureData* Texture2D::AllocateScaledOrPaddedData(int format) const
{
    const bool mips = HasMipMap();
    const int width = GetNextAllowedTextureSize(GetDataWidth(), mips, format);
    const int height = GetNextAllowedTextureSize(GetDataHeight(), mips, format);
    const int64_t imageSize = mips ? CalculateImageMipMapSize(width, height, format) : CalculateImageSize(width, height, format);
    const int mipCount = mips ? CalculateMipMapCount3D(width, height, 1) : 1;
    return KORVI_NEW(SharedTextureData, kMemTexture)(kMemTexture, width, height, format, static_cast<uint32_t>(imageSize),
        m_TexData->GetImageCount(), mipCount, false, true);
}

// Levels the destination lacks are skipped, so the caller can loop over m_MipCount without
// checking. Compressed padding moves blocks as they are; the other cases go through
// ExtractImageImpl, which decodes if needed.
void Texture2D::ExtractMipLevel(SharedTextureData* dst, int image, int mip, bool padCompressed, bool scale) const
{
    if (m_TexData->GetWidth() == 0 || m_TexData->GetHeight() == 0 || mip >= dst->GetMipCount())
        return;
    const int format = m_TexData->GetFormat();
    const int dstWidth = std::max(dst->GetWidth() >> mip, 1);
    const int dstHeight = std::max(dst->GetHeight() >> mip, 1);
    if (IsAnyCompressedTextureFormat(format) && padCompressed)
    {
        // Growing the size can add levels the data never had, and these repeat the last stored
        // one. With 5x5 data padded to 8x8, level 3 reads source level 2.
        const int sourceMip = std::min(mip, StoredMipCount(*m_TexData) - 1);
        const int width = std::max(m_TexData->GetWidth() >> sourceMip, 1);
        const int height = std::max(m_TexData->GetHeight() >> sourceMip, 1);
        const uint8_t* src = m_TexData->GetImageData(image) + CalculateMipMapOffset(m_TexData->GetWidth(), m_TexData->GetHeight(), format, sourceMip);
        uint8_t* out = dst->GetImageData(image) + CalculateMipMapOffset(dst->GetWidth(), dst->GetHeight(), format, mip);
        // The blocks past the data are cleared: the padded copy is allocated unfilled.
        BlitCopyCompressedImage(format, src, width, height, out, dstWidth, dstHeight, true);
        return;
    }
    ImageReference target;
    if (!dst->GetImageReference(&target, image, mip))
        return;
    ExtractImageImpl(&target, scale ? ImageReference::kBlitScaleBilinear : ImageReference::kBlitCopy, true, image);
}

// Both data sides must divide evenly by the format's multiple, whatever else the device allows:
// with a multiple of 4, a width of 6 leaves 2 and forces copies. A size that passes still needs
// them if it is not a power of two and the device refuses such sizes.
bool Texture2D::NeedsScaledAndPaddedData() const
{
    const int multiple = GetTextureSizeAllowedMultiple(GetTextureFormat());
    const bool multiples = GetDataWidth() % multiple == 0 && GetDataHeight() % multiple == 0;
    return !(multiples && (m_IsPowerOfTwo || IsNPOTAllowed()));
}

void Texture2D::CreateScaledAndPaddedData(SharedTextureData** scaled, SharedTextureData** padded)
{
    if (m_TextureDimension == 1)
        m_TextureDimension = kTexDim2D;
    const int format = m_TexData->GetFormat();
    if (!NeedsScaledAndPaddedData())
    {
        // One reference for each output, though both are the same object. UploadTexture releases
        // the two separately, and the texture's own reference must survive that.
        m_TexData->AddRef();
        m_TexData->AddRef();
        *scaled = m_TexData;
        *padded = m_TexData;
        m_TexelSizeX = GetDataWidth() > 0 ? 1.0f / GetDataWidth() : 1.0f;
        m_TexelSizeY = GetDataHeight() > 0 ? 1.0f / GetDataHeight() : 1.0f;
        return;
    }
    // A never-scaled texture gets no bilinear copy, only the padded one. For the others,
    // compressed data is scaled into RGBA32, because the bilinear blit writes pixels, not blocks.
    const bool neverScaled = m_UsageMode == kUsageModeNeverScaled;
    *scaled = neverScaled ? nullptr : AllocateScaledOrPaddedData(IsAnyCompressedTextureFormat(format) ? kTexFormatRGBA32 : format);
    *padded = AllocateScaledOrPaddedData(format);
    for (uint32_t image = 0; image < m_TexData->GetImageCount(); image++)
        for (int mip = 0; mip < m_MipCount; mip++)
        {
            if (!neverScaled)
                ExtractMipLevel(*scaled, static_cast<int>(image), mip, false, true);
            ExtractMipLevel(*padded, static_cast<int>(image), mip, true, false);
        }
    if (neverScaled)
    {
        *scaled = *padded;
        // The padded copy has moved to the scaled slot, which goes to the main texture ID, and the
        // original data takes the other slot. It needs a reference of its own for the release that
        // follows in UploadTexture.
        m_TexData->AddRef();
        *padded = m_TexData;
    }
}

void Texture2D::UploadDeviceTexture(const SharedTextureData& data, TextureID id, unsigned int flags)
{
    GfxDevice& device = GetUncheckedGfxDevice();
    UploadTextureDataParams params;
    params.texture = id;
    params.data = data.GetData();
    params.dataSize = data.GetImageSize();
    params.width = data.GetWidth();
    params.height = data.GetHeight();
    params.format = data.GetFormat();
    params.mipCount = HasMipMap() ? std::min(CalculateMipMapCount3D(data.GetWidth(), data.GetHeight(), 1), std::max(data.GetMipCount(), 1)) : 1;
    params.uploadFlags = flags;
    params.usageMode = m_UsageMode;
    params.colorSpace = GetActiveTextureColorSpace();
    params.skipMipLevels = GetMasterTextureLimit();
    params.device = &device;
    UploadTexture2DData(params);
    TextureIDMapInsert(std::make_pair(id, static_cast<Texture*>(this)));
    m_TextureSettings.Apply(id, GetDimension(), data.GetMipCount() > 1, GetActiveTextureColorSpace(), GetShadowSamplingMode(),
        !IsPowerOfTwoSize(data.GetWidth(), data.GetHeight()));
}

// Sends the scaled copy to m_TexID and, when the device size differs from the data size, the
// padded copy to the unscaled ID.
void Texture2D::UploadTexture(bool createNew)
{
    if (m_TexData == nullptr || !m_TexData->HasData())
    {
        ErrorStringObject("No texture data available to upload", this);
        return;
    }
    if (m_TexData->GetWidth() == 0 || m_TexData->GetHeight() == 0 || !IsGfxDevice())
        return;
    SharedTextureData* scaled = nullptr;
    SharedTextureData* padded = nullptr;
    CreateScaledAndPaddedData(&scaled, &padded);
    // Here the scaled slot holds the padded copy or the data itself, so the device size and texel
    // size must follow it: 100 columns padded to 128 make a texel 1/128 wide.
    if (m_UsageMode == kUsageModeNeverScaled)
    {
        m_GPUWidth = scaled->GetWidth();
        m_GPUHeight = scaled->GetHeight();
        m_TexelSizeX = 1.0f / m_GPUWidth;
        m_TexelSizeY = 1.0f / m_GPUHeight;
    }
    GfxDevice& device = GetUncheckedGfxDevice();
    const unsigned int fromInit = (m_InitFlags & kDeviceUploadFlag4) != 0 ? kUploadFromInitFlag : 0;
    // A refresh needs a texture already on the device, so the first upload creates one even if the
    // caller did not ask for it.
    unsigned int flags = (createNew || !m_TextureUploaded) ? kUploadCreate : kUploadRefresh;
    flags |= fromInit;
    if (m_IsReadable)
        flags |= kUploadReadable;
    UploadDeviceTexture(*scaled, m_TexID, flags);
    m_TextureUploaded = true;
    device.ReleaseSharedTextureData(scaled);

    const bool resized = m_GPUWidth != GetDataWidth() || m_GPUHeight != GetDataHeight();
    // A never-scaled texture has its padded pixels under the main ID already, so its other
    // reference is just released.
    if (resized && m_UsageMode != kUsageModeNeverScaled)
    {
        const unsigned int unscaledFlags = ((createNew || !m_UnscaledTextureUploaded) ? kUploadCreate : kUploadRefresh) | fromInit;
        m_UnscaledTextureUploaded = true;
        UploadDeviceTexture(*padded, GetUnscaledTextureID(), unscaledFlags);
        device.ReleaseSharedTextureData(padded);
    }
    else
        padded->Release();
    device.SetTextureName(m_TexID, GetName());
    // Only the texture's own reference is dropped here; those held by the two copies are already
    // gone. After this, another UploadTexture reports an error until there is data again.
    if (!m_IsReadable)
    {
        m_TexData->Release();
        m_TexData = nullptr;
    }
}
