// Creation, CPU pixel access for scripts and device read-back of Texture2D.
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/ImageOperations.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // Creates a texture's CPU pixel buffer, lets scripts read and write it, fills it from the
    // device and sends it back there. InitTexture checks its arguments, then InitTextureInternal
    // replaces the buffer in m_TexData. Readers use that buffer directly, while writers first call
    // UnshareTextureData, because the counted buffer may have other holders. Pixel writes change
    // CPU memory only: the device texture follows when Apply or one of the UpdateImageData methods
    // calls UploadTexture. The working order is therefore initialise, write level 0, rebuild the
    // mip chain, upload.
    const ColorRGBAf kTexturePixelWhite(1, 1, 1, 1);
    // Which of the guard's messages a texture has logged already.
    enum { kLoggedDegenerate = 0, kLoggedNoData = 1, kLoggedNotReadable = 2 };
    // Renderer types whose read-back can give Alpha8.
    bool RendererReadsBackAlpha8(int renderer) { return renderer == 8 || renderer == 11 || renderer == 16; }
}

// Each refusal comes before anything is changed, so a false return leaves the old pixels and
// device textures in place.
bool Texture2D::InitTexture(int width, int height, int format, int flags, int imageCount, int mipCount, intptr_t nativeTexture)
{
    // Zero sides pass here. Such a texture is caught on pixel access, where CheckHasPixelData
    // reports it as degenerate.
    if (width < 0 || width > kMaxTextureSide || height < 0 || height > kMaxTextureSide)
    {
        ErrorStringObject("Texture has out of range width / height", this);
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        ErrorStringObject("TextureFormat is invalid!", this);
        return false;
    }
    if (imageCount < 0)
        return false;
    const bool mips = (flags & kMipmapMask) != 0;
    // The count follows the device sides, not the data sides. Where 100 is raised to 128, a
    // 100x100 texture counts 8 levels (128 down to 1), but its bytes hold only 7 (100, 50, 25, 12,
    // 6, 3, 1). Code that turns a mip index into an offset must allow for this.
    if (mipCount == -1)
        mipCount = mips ? CalculateMipMapCount3D(GetNextAllowedTextureSize(width, true, format), GetNextAllowedTextureSize(height, true, format), 1)
                        : 1;
    // Measured from the data sides and for the whole chain, even when the caller asks for fewer
    // levels. A 4x4 RGBA32 image takes 64 bytes, or 64 + 16 + 4 = 84 with mips.
    const int64_t imageSize = mips ? CalculateImageMipMapSize(width, height, format) : CalculateImageSize(width, height, format);
    // Sizes are 32-bit in the stored form and on the target.
    const int64_t total = imageSize * imageCount;
    // imageSize is tested by itself as well, because an imageCount of 0 makes the total 0 and
    // would hide a size that the cast below cuts off. One 16384x16384 image at 16 bytes a pixel is
    // 2^32 bytes, one more than fits, and is refused. Room for one further pixel must fit too.
    if (imageSize > UINT32_MAX || total > UINT32_MAX || total + GetBytesForOnePixel(format) > UINT32_MAX)
        return false;
    if (nativeTexture != 0)
    {
        if (IsGfxDevice())
            GetGfxDevice().RegisterNativeTexture(m_TexID, nativeTexture, kTexDim2D);
        // Set even when there is no device to register with, so InitTextureInternal allocates no
        // CPU buffer in either case.
        flags |= kNativeTexture;
    }
    return InitTextureInternal(width, height, format, flags, static_cast<uint32_t>(imageSize), imageCount, mipCount);
}

// Expects sides, format and byte count that the caller has checked, and has no failing path of its
// own. The old pixels are dropped, not carried over to the new size.
bool Texture2D::InitTextureInternal(int width, int height, int format, int flags, uint32_t imageSize, int imageCount, int mipCount)
{
    if ((flags & kKeepDeviceTextures) != 0)
    {
        // Gives up this texture's reference only. Another holder of the counted buffer, such as
        // the device, can go on using it.
        if (m_TexData != nullptr)
            m_TexData->Release();
        m_TexData = nullptr;
    }
    else
        DestroyTexture();
    m_TextureDimension = kTexDim2D;
    m_InitFlags = flags;
    m_DataWidth = width;
    m_DataHeight = height;
    m_DataFormat = format;
    const bool mips = (flags & kMipmapMask) != 0;
    m_GPUWidth = GetNextAllowedTextureSize(width, mips, format);
    m_GPUHeight = GetNextAllowedTextureSize(height, mips, format);
    // A count outside 1 to the full device chain becomes 1 instead of an error: with 64x64 on the
    // device the chain has 7 levels, so 7 is kept while 0 or 9 gives 1. This must be settled
    // before the allocation below, which records the count in the buffer.
    m_MipCount = mipCount > 0 && mipCount <= CalculateMipMapCount3D(m_GPUWidth, m_GPUHeight, 1) ? mipCount : 1;
    if ((flags & kNativeTexture) == 0)
        m_TexData = KORVI_NEW(SharedTextureData, kMemTexture)(GetTextureDataMemoryLabel(), width, height, format, imageSize,
            static_cast<uint32_t>(imageCount), m_MipCount, (flags & kDontFillMemory) == 0, true);
    // A zero side gives 1 instead of a division by zero; 256 gives 1/256.
    m_TexelSizeX = m_GPUWidth > 0 ? 1.0f / m_GPUWidth : 1.0f;
    m_TexelSizeY = m_GPUHeight > 0 ? 1.0f / m_GPUHeight : 1.0f;
    UpdatePOTStatus();
    return true;
}

// Leaves the texture with one image and new pixel memory, so the caller has to write the pixels
// again. The mip count follows from the kMipmapMask bit in flags.
bool Texture2D::ResizeWithFormat(int width, int height, int format, int flags)
{
    if (!m_IsReadable)
    {
        ErrorStringObject("Texture is not readable.", this);
        return false;
    }
    if (IsAnyCompressedTextureFormat(format))
    {
        ErrorStringObject("Can't resize to a compressed texture format", this);
        return false;
    }
    return InitTexture(width, height, format, flags, 1, -1, 0);
}

// Judges by the buffer, not by m_IsReadable: a texture marked non-readable still passes while it
// holds pixels. The flag only selects which message is logged when there are none.
bool Texture2D::CheckHasPixelData() const
{
    if (m_TexData != nullptr && m_TexData->GetWidth() > 0 && m_TexData->GetHeight() > 0 && m_TexData->HasData())
        return true;
    if (m_TexData != nullptr && (m_TexData->GetWidth() == 0 || m_TexData->GetHeight() == 0))
        LogOnce(kLoggedDegenerate,
            Format("Texture '%s' is degenerate (dimensions %dx%d)", GetName(), m_TexData->GetWidth(), m_TexData->GetHeight()).c_str());
    else if (m_IsReadable)
        LogOnce(kLoggedNoData, Format("Texture '%s' has no data", GetName()).c_str());
    else
        LogOnce(kLoggedNotReadable,
            Format("Texture '%s' is not readable, the texture memory can not be accessed from scripts. You can make the texture readable "
                   "in the Texture Import Settings.", GetName()).c_str());
    return false;
}

// Reads level 0 only. x and y are not range-checked here but go on together with the wrap mode.
ColorRGBAf Texture2D::GetPixel(int image, int x, int y) const
{
    // Has to come first, since m_TexData is dereferenced further down and may be null.
    if (!CheckHasPixelData())
        return kTexturePixelWhite;
    if (image < 0 || image >= GetImageCount())
    {
        ErrorStringObject(Format("GetPixel called on an undefined image (valid values are 0 - %d", GetImageCount() - 1).c_str(), this);
        return kTexturePixelWhite;
    }
    return GetImagePixel<ColorRGBAf>(m_TexData->GetImageData(image), m_TexData->GetWidth(), m_TexData->GetHeight(), m_TexData->GetFormat(),
        m_TextureSettings.m_WrapMode, x, y);
}

// Has the same guards as GetPixel and also samples level 0 only, whatever mip levels exist.
ColorRGBAf Texture2D::GetPixelBilinear(int image, float u, float v) const
{
    if (!CheckHasPixelData())
        return kTexturePixelWhite;
    if (image < 0 || image >= GetImageCount())
    {
        ErrorStringObject(Format("GetPixelBilinear called on an undefined image (valid values are 0 - %d", GetImageCount() - 1).c_str(), this);
        return kTexturePixelWhite;
    }
    return GetImagePixelBilinear(m_TexData->GetImageData(image), m_TexData->GetWidth(), m_TexData->GetHeight(), m_TexData->GetFormat(),
        m_TextureSettings.m_WrapMode, u, v);
}

namespace
{
    // Shared body of both GetPixels overloads. data may be null on entry, so nothing may touch it
    // before CheckHasPixelData has passed.
    template<typename T>
    bool GetPixelsImpl(const Texture2D& texture, const SharedTextureData* data, int x, int y, int blockWidth, int blockHeight, int mip,
        T* dst, int image)
    {
        // An empty block succeeds even on a texture without pixels, and logs nothing.
        if (blockWidth == 0 || blockHeight == 0)
            return true;
        if (!texture.CheckHasPixelData())
            return false;
        // Only a level the bytes hold (a device-size mip count may name one
        // more, whose offset is the end of the image).
        const int heldMips = std::min(texture.GetMipmapCount(), CalculateMipMapCount3D(data->GetWidth(), data->GetHeight(), 1));
        if (mip < 0 || mip >= heldMips)
        {
            ErrorStringObject("Invalid mip level", &texture);
            return false;
        }
        if (image < 0 || image >= texture.GetImageCount())
        {
            ErrorStringObject(Format("GetPixels called on an undefined image (valid values are 0 - %d", texture.GetImageCount() - 1).c_str(),
                &texture);
            return false;
        }
        const int format = data->GetFormat();
        // Sides halve per level and stop at 1: an 8x2 image at mip 2 is 2x1, not 2x0.
        const int width = std::max(data->GetWidth() >> mip, 1);
        const int height = std::max(data->GetHeight() >> mip, 1);
        // Levels lie one after another from the start of the image, largest first. For 8x2 RGBA32,
        // mip 2 starts after 64 + 16 = 80 bytes.
        const uint8_t* pixels = data->GetImageData(image) + CalculateMipMapOffset(data->GetWidth(), data->GetHeight(), format, mip);
        return GetImagePixelBlock<T>(pixels, width, height, format, x, y, blockWidth, blockHeight, dst);
    }
}

bool Texture2D::GetPixels(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBAf* dst, int image) const
{
    return GetPixelsImpl(*this, m_TexData, x, y, blockWidth, blockHeight, mip, dst, image);
}

bool Texture2D::GetPixels(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBA32* dst, int image) const
{
    return GetPixelsImpl(*this, m_TexData, x, y, blockWidth, blockHeight, mip, dst, image);
}

// Reads a whole level of image 0 as RGBA32. Uncompressed pixels are converted by a blit;
// compressed ones are decoded, through a temporary image when the level is not a whole number of
// blocks. Missing data gives false without a message, unlike GetPixels.
bool Texture2D::GetPixels32(int mip, ColorRGBA32* dst, int64_t dstCount) const
{
    if (m_TexData == nullptr || !m_TexData->HasData())
        return false;
    if (m_TexData->GetWidth() == 0 || m_TexData->GetHeight() == 0)
    {
        ErrorStringObject(Format("GetPixels32 called on a degenerate image (dimensions %dx%d)", m_TexData->GetWidth(), m_TexData->GetHeight()).c_str(),
            this);
        return false;
    }
    if (mip < 0 || mip >= std::max(m_TexData->GetMipCount(), 1))
    {
        ErrorStringObject("Invalid mip level", this);
        return false;
    }
    const int format = m_TexData->GetFormat();
    const int width = std::max(m_TexData->GetWidth() >> mip, 1);
    const int height = std::max(m_TexData->GetHeight() >> mip, 1);
    // dstCount is in pixels, not bytes, and may be larger than needed. Mip 1 of a 64x32 texture
    // needs 32 * 16 = 512.
    if (dstCount < int64_t(width) * height)
    {
        ErrorStringObject(Format("GetPixels32 failed: insufficent pixel buffer size (%d), must be at least %d x %d",
                              static_cast<int>(std::min<int64_t>(dstCount, INT32_MAX)), width, height).c_str(), this);
        return false;
    }
    const uint8_t* pixels = m_TexData->GetData() + CalculateMipMapOffset(m_TexData->GetWidth(), m_TexData->GetHeight(), format, mip);
    // Refers to the caller's memory, so whatever is blitted into target lands directly in dst.
    ImageReference target(width, height, width * 4, kTexFormatRGBA32, dst);
    if (!IsAnyCompressedTextureFormat(format))
    {
        // Only a level the bytes hold (a device-size mip count may name one more).
        ImageReference source;
        if (!m_TexData->GetImageReference(&source, 0, mip))
            return false;
        target.BlitImage(source);
        return true;
    }
    const int minWidth = GetMinimumTextureMipWidthForFormat(format);
    const int minHeight = GetMinimumTextureMipHeightForFormat(format);
    // Rounds up to whole blocks. With a minimum of 4, a width of 2 becomes 4 and a width of 6
    // becomes (6 + 3) / 4 * 4 = 8.
    const int decodeWidth = (std::max(width, minWidth) + minWidth - 1) / minWidth * minWidth;
    const int decodeHeight = (std::max(height, minHeight) + minHeight - 1) / minHeight * minHeight;
    const int64_t srcBytes = CalculateImageSize(width, height, format);
    // This path works from a raw pointer instead of GetImageReference, so it must check for itself
    // that the level ends inside the image's bytes.
    if (CalculateMipMapOffset(m_TexData->GetWidth(), m_TexData->GetHeight(), format, mip) + srcBytes > int64_t(m_TexData->GetImageSize()))
        return false;
    // Decoding straight into dst is possible only when the decoded size equals the level. A 6x6
    // level decodes to 8x8, which is 64 pixels, while dst need only have room for 36.
    if (decodeWidth == width && decodeHeight == height)
        return DecompressNativeTextureFormatWithMipLevel(format, width, height, mip, pixels, static_cast<size_t>(srcBytes), width, height, dst);
    Image decoded(decodeWidth, decodeHeight, kTexFormatRGBA32);
    if (!DecompressNativeTextureFormatWithMipLevel(format, width, height, mip, pixels, static_cast<size_t>(srcBytes), decodeWidth, decodeHeight,
            decoded.GetImageData()))
        return false;
    // Cuts off the columns and rows that exist only because of the rounding to blocks.
    target.BlitImage(decoded.ClipImage(0, 0, width, height));
    return true;
}

// The reference must be taken after unsharing, because unsharing may put a different buffer into
// m_TexData. Callers rely on a false return for levels the bytes do not hold.
bool Texture2D::GetWriteImageReference(ImageReference* out, int image, int mip)
{
    if (m_TexData == nullptr || !m_TexData->HasData())
        return false;
    UnshareTextureData();
    return m_TexData->GetImageReference(out, image, mip);
}

uint8_t* Texture2D::GetWritableImageData(int image)
{
    // The index is checked before unsharing, so a bad one does not cost a copy of the buffer. The
    // returned pointer is good only as long as this buffer is: InitTexture, for one, replaces it.
    if (m_TexData == nullptr || !m_TexData->HasData() || image < 0 || image >= int(m_TexData->GetImageCount()))
        return nullptr;
    UnshareTextureData();
    return m_TexData->GetImageData(image);
}

// Changes level 0 only. The smaller levels keep their old colours until the mip chain is rebuilt.
void Texture2D::SetPixel(int image, int x, int y, const ColorRGBAf& color)
{
    if (!CheckHasPixelData())
        return;
    if (image < 0 || image >= GetImageCount())
    {
        ErrorStringObject(Format("SetPixel called on an undefined image (valid values are 0 - %d", GetImageCount() - 1).c_str(), this);
        return;
    }
    ImageReference target;
    if (!GetWriteImageReference(&target, image, 0))
    {
        if (IsAnyCompressedTextureFormat(GetTextureFormat()))
            ErrorStringObject(kUnsupportedSetPixelOpFormatMessage, this);
        else
            ErrorStringObject("Unable to retrieve image reference", this);
        return;
    }
    SetImagePixel(target, x, y, m_TextureSettings.m_WrapMode, color);
}

void Texture2D::SetPixels(int x, int y, int blockWidth, int blockHeight, int colorCount, const ColorRGBAf* colors, int mip, int image)
{
    if (blockWidth == 0 || blockHeight == 0)
        return;
    if (!CheckHasPixelData())
        return;
    if (mip < 0 || mip >= m_MipCount)
    {
        ErrorStringObject("Invalid mip level", this);
        return;
    }
    if (image < 0 || image >= GetImageCount())
    {
        ErrorStringObject(Format("SetPixels called on an undefined image (valid values are 0 - %d", GetImageCount() - 1).c_str(), this);
        return;
    }
    const int format = m_TexData->GetFormat();
    ImageReference target;
    // Tested before GetWriteImageReference, so a shared buffer is not copied for a write that
    // cannot be carried out.
    if (IsAnyCompressedTextureFormat(format))
    {
        ErrorString(kUnsupportedSetPixelOpFormatMessage);
        return;
    }
    // Only a level the bytes hold (a device-size mip count may name one more).
    if (!GetWriteImageReference(&target, image, mip))
        return;
    SetImagePixelBlock(target.GetImageData(), target.GetWidth(), target.GetHeight(), format, x, y, blockWidth, blockHeight, colorCount, colors);
}

// Writes a block into one level of image 0. A block that does not fit is dropped whole and
// silently, not clipped.
void Texture2D::SetPixels32(int x, int y, int blockWidth, int blockHeight, int mip, const ColorRGBA32* colors)
{
    ImageReference target;
    if (blockWidth <= 0 || blockHeight <= 0 || x < 0 || y < 0 || colors == nullptr)
        return;
    if (!GetWriteImageReference(&target, 0, mip))
        return;
    // Added in 64 bits so a large x or y cannot wrap. On a level 8 wide, x = 6 with a block width
    // of 4 reaches 10 and is ignored.
    if (int64_t(x) + blockWidth > target.GetWidth() || int64_t(y) + blockHeight > target.GetHeight())
        return;
    ImageReference source(blockWidth, blockHeight, blockWidth * 4, kTexFormatRGBA32, const_cast<ColorRGBA32*>(colors));
    target.BlitImage(x, y, source);
}

void Texture2D::SetPixels32(int mip, const ColorRGBA32* colors, int64_t count)
{
    ImageReference target;
    if (colors == nullptr || !GetWriteImageReference(&target, 0, mip))
        return;
    // The count must match the level exactly, while GetPixels32 accepts a larger buffer. Mip 1 of
    // a 64x64 texture takes 1024 colours, no more and no fewer.
    if (count != int64_t(target.GetWidth()) * target.GetHeight())
        return;
    ImageReference source(target.GetWidth(), target.GetHeight(), target.GetWidth() * 4, kTexFormatRGBA32, const_cast<ColorRGBA32*>(colors));
    target.BlitImage(source);
}

bool Texture2D::LoadRawTextureData(const void* data, size_t size)
{
    // The data must cover the image with all its mip levels, and bytes beyond that are ignored.
    // For 4x4 RGBA32 with mips, 64 bytes are refused, while of 100 bytes the first 84 are copied.
    if (m_TexData != nullptr && size < m_TexData->GetImageSize())
        return false;
    UnshareTextureData();
    if (m_TexData != nullptr && m_TexData->HasData() && data != nullptr)
        memcpy(m_TexData->GetData(), data, m_TexData->GetImageSize());
    return true;
}

void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable)
{
    // The flag has to be set before the upload below, since a non-readable texture gives up its
    // CPU copy once it has been uploaded.
    if (makeNoLongerReadable)
        MarkOnlyOnGfxDevice();
    // Compressed formats take the path that leaves the stored levels alone, because RebuildMipMap
    // would refuse them with an error.
    if (IsAnyCompressedTextureFormat(GetTextureFormat()) || !updateMipmaps)
        UpdateImageDataDontTouchMipmap();
    else
        UpdateImageData();
}

void Texture2D::UpdateImageData()
{
    // Comes first so that the uploaded levels match level 0. The upload goes ahead even when there
    // is nothing to rebuild or the rebuild is refused.
    RebuildMipMap();
    UploadTexture(false);
}

void Texture2D::UpdateImageDataDontTouchMipmap()
{
    UploadTexture(false);
}

void Texture2D::RebuildMipMap()
{
    // Either sign of a mip chain is enough, the creation flag or the texture's own report. A
    // texture with neither returns silently.
    if ((m_InitFlags & kMipmapMask) == 0 && !HasMipMap())
        return;
    if (m_TexData == nullptr || !m_TexData->HasData())
        return;
    if (IsAnyCompressedTextureFormat(m_TexData->GetFormat()))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", this);
        return;
    }
    RebuildMipMapsOfEveryImage();
}

void Texture2D::RebuildMipMapsOfEveryImage()
{
    if (m_TexData == nullptr || !m_TexData->HasData())
        return;
    // Must precede the loop: the pointers taken there are written through, and other holders of a
    // shared buffer would see their pixels change.
    UnshareTextureData();
    for (uint32_t image = 0; image < m_TexData->GetImageCount(); image++)
        CreateMipMap(m_TexData->GetImageData(image), m_TexData->GetImageSize(), m_TexData->GetWidth(), m_TexData->GetHeight(), 1,
            m_TexData->GetFormat());
}

void Texture2D::Compress(bool)
{
    if (!m_IsReadable)
        ErrorStringObject(Format("Texture '%s' is not readable, Compress will not work. You can make the texture readable in the Texture Import "
                                 "Settings.", GetName()).c_str(), this);
}

// Copies a rectangle from the active render target into level 0 of one image, then optionally
// flips it and rebuilds the mips. The result stays in CPU memory, so the caller still has to apply
// it to update the device texture.
void Texture2D::ReadPixels(int image, int srcX, int srcY, int width, int height, int dstX, int dstY, bool flipped, bool recomputeMipMaps)
{
    if (dstX < 0 || dstY < 0 || dstX >= GetDataWidth() || dstY >= GetDataHeight())
    {
        ErrorStringObject("Trying to read pixels out of bounds", this);
        return;
    }
    if (width < 0 || height < 0)
    {
        ErrorStringObject("Negative read pixels rectangle width|height", this);
        return;
    }
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    // Only reports the problem; the read itself still goes on.
    if (!device.IsInsideFrame() && device.GetActiveRenderColorSurface(0).object == device.GetBackBufferColorSurface().object)
        ErrorStringObject("ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame.", this);
    if (image < 0 || image >= GetImageCount())
    {
        ErrorStringObject(Format("ReadPixels called on undefined image %d (valid values are 0 - %d", image, GetImageCount() - 1).c_str(), this);
        return;
    }
    const int format = GetTextureFormat();
    const bool supported = format == kTexFormatARGBFloat || format == kTexFormatRGBAFloat || format == kTexFormatRGBAHalf ||
        format == kTexFormatARGB32 || format == kTexFormatRGB24 || (format == kTexFormatAlpha8 && RendererReadsBackAlpha8(device.GetRenderer()));
    if (!supported)
    {
        ErrorStringObject("Unsupported texture format for ReadPixels - needs to be ARGB32, RGB24, RGBAFloat, ARGBFloat or RGBAHalf", this);
        return;
    }
    ImageReference target;
    if (!GetWriteImageReference(&target, image, 0))
    {
        ErrorStringObject("Unable to retrieve image reference", this);
        return;
    }
    // Rectangles are clipped in 64 bits to the texture so script values cannot wrap.
    int64_t readWidth = srcX < 0 ? int64_t(width) + srcX : width;
    // A negative source start shortens the rectangle: srcY = -10 with a height of 50 leaves 40
    // rows, read from row 0 on. A start further out than the size gives a negative number, which
    // is caught below.
    int64_t readHeight = srcY < 0 ? int64_t(height) + srcY : height;
    // Cuts the rectangle at the texture's far edge: with dstX = 200 in a texture 256 wide, a width
    // of 100 becomes 56.
    readWidth = std::min<int64_t>(readWidth, int64_t(GetDataWidth()) - dstX);
    readHeight = std::min<int64_t>(readHeight, int64_t(GetDataHeight()) - dstY);
    if (readWidth <= 0 || readHeight <= 0)
        return;
    device.ReadbackImage(target, std::max(srcX, 0), std::max(srcY, 0), static_cast<int>(readWidth), static_cast<int>(readHeight), dstX, dstY);
    if (flipped)
    {
        // The clipped reference points into the same pixels, so the flip happens in place and
        // leaves everything outside the rectangle as it was.
        ImageReference written = target.ClipImage(dstX, dstY, static_cast<int>(readWidth), static_cast<int>(readHeight));
        written.FlipImageY();
    }
    // The device wrote level 0 only, so without this the smaller levels still show the old
    // picture.
    if (recomputeMipMaps && ((m_InitFlags & kMipmapMask) != 0 || HasMipMap()))
        RebuildMipMap();
}

// Copies from the stored level that suits the destination size, without decoding the blocks. image
// is passed on as given, so it must be an index below GetImageCount.
void Texture2D::ExtractCompressedImageInternal(uint8_t* dst, int dstWidth, int dstHeight, int image) const
{
    if (m_TexData == nullptr || !m_TexData->HasData())
    {
        ErrorStringObject("Texture data can not be accessed", this);
        return;
    }
    const int format = m_TexData->GetFormat();
    // The smallest level the bytes hold (a device-size mip count may name one more).
    const int heldMips = std::min(std::max(m_TexData->GetMipCount(), 1), CalculateMipMapCount3D(m_TexData->GetWidth(), m_TexData->GetHeight(), 1));
    // Capped at the last level the bytes hold: a 16x16 texture has 5 at most, so mip never exceeds
    // 4 there.
    const int mip = std::min(SourceMipLevelForBlit(m_TexData->GetWidth(), m_TexData->GetHeight(), dstWidth, dstHeight), heldMips - 1);
    const int width = std::max(m_TexData->GetWidth() >> mip, 1);
    const int height = std::max(m_TexData->GetHeight() >> mip, 1);
    const uint8_t* src = m_TexData->GetImageData(image) + CalculateMipMapOffset(m_TexData->GetWidth(), m_TexData->GetHeight(), format, mip);
    BlitCopyCompressedImage(format, src, width, height, dst, dstWidth, dstHeight, false);
}

namespace
{
    const char* const kUnsupportedEncodeFormatMessage =
        "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats";
}

bool Texture2D::EncodeToPNG(dynamic_array<uint8_t>& out)
{
    return EncodeTo(out, false, 0);
}

bool Texture2D::EncodeToJPG(dynamic_array<uint8_t>& out, int quality)
{
    return EncodeTo(out, true, quality);
}

// Common body of both encoders; quality matters for JPEG only. It takes a writable reference, so a
// shared buffer is made private although the pixels are only read.
bool Texture2D::EncodeTo(dynamic_array<uint8_t>& out, bool jpg, int quality)
{
    if (IsAnyCompressedTextureFormat(GetTextureFormat()))
    {
        ErrorStringObject(kUnsupportedEncodeFormatMessage, this);
        return false;
    }
    ImageReference image;
    if (!GetWriteImageReference(&image, 0, 0))
    {
        ErrorStringObject("Unable to retrieve image reference", this);
        return false;
    }
    const bool encoded = jpg ? ConvertImageToJPGBuffer(image, out, quality) : ConvertImageToPNGBuffer(image, out);
    if (!encoded)
        ErrorStringObject(Format("Failed to encode to %s", jpg ? "JPG" : "PNG").c_str(), this);
    return encoded;
}
