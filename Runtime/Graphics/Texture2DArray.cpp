/*
 * Keeps a stack of equally sized images in one CPU buffer and mirrors it to the graphics device.
 * InitTexture or a load through TransferFields checks the sizes, allocates the buffer and sets the
 * slice size from which GetMipData finds each layer. Pixel reads and writes pass CheckPixelAccess
 * first and touch only the CPU copy, so the device sees a change after UpdateImageData or
 * UploadTexture. m_TextureUploaded decides whether an upload creates or refreshes the device
 * texture. DestroyTexture drops both copies and zeroes the sizes.
 */
#include "Runtime/Graphics/Texture2DArray.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/TextureKindsSupport.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Scaling kernels may sample one pixel past the last one they weigh.
    const uint64_t kPixelSlack = 16;
}

Texture2DArray::Texture2DArray(const MemLabelId& label, ObjectCreationMode mode)
    : Texture(label, mode), m_Width(0), m_Height(0), m_Depth(0), m_Format(kTexFormatARGB32), m_Data(nullptr), m_DataSize(0),
      m_SliceSize(0), m_TextureUploaded(false), m_IsReadable(true), m_IsUnreloadable(false)
{
}

Texture2DArray::~Texture2DArray()
{
    DestroyTexture();
}

void Texture2DArray::Reset()
{
    Super::Reset();
    // Besides what the base class resets, only the texture settings change here; sizes, pixels and
    // the device texture stay.
    m_TextureSettings.Reset();
}

void Texture2DArray::MainThreadCleanup()
{
    // Clears m_TextureUploaded too, so the destructor's DestroyTexture does not ask the device to
    // delete m_TexID a second time.
    DeleteGfxTexture();
    Super::MainThreadCleanup();
}

// Returns null when the allocation fails, which both callers test. DestroyTexture frees the buffer
// under the same kMemTexture label.
uint8_t* Texture2DArray::AllocateTextureData(uint64_t size, bool fill)
{
    uint8_t* data = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(kMemTexture, size_t(size + kPixelSlack), 32));
    if (data != nullptr)
    {
        if (fill)
            memset(data, kNewPixelFill, size_t(size));
        // The slack is cleared even when fill is false, because loaded bytes end at size and a
        // kernel sampling past them would read undetermined values.
        memset(data + size, 0, size_t(kPixelSlack));
    }
    return data;
}

// Does all its checks and the allocation before touching a member, so a failed call leaves the
// previous texture as it was.
bool Texture2DArray::InitTexture(int width, int height, int depth, int format, bool mipmaps)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.supports2DArrayTextures)
    {
        ErrorStringObject("Texture2DArray is not supported on this platform/GPU", this);
        return false;
    }
    // Zero passes this test, since 0 & -1 is 0, and is rejected by the range checks below. 6
    // fails, because 6 & 5 is 4.
    auto pot = [](int v) { return (v & (v - 1)) == 0; };
    if (!pot(width) || !pot(height))
    {
        ErrorStringObject("Texture2DArray has non-power of two size", this);
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        KorviErrorObjectMsg(this, "Invalid texture format (%i) for Texture2DArray", format);
        return false;
    }
    if (width < 1 || width > caps.maxTextureSize)
    {
        KorviErrorObjectMsg(this, "Texture2DArray has out of range width (got %i max supported %i)", width, caps.maxTextureSize);
        return false;
    }
    if (height < 1 || height > caps.maxTextureSize)
    {
        KorviErrorObjectMsg(this, "Texture2DArray has out of range height (got %i max supported %i)", height, caps.maxTextureSize);
        return false;
    }
    if (depth < 1 || depth > caps.maxTextureArraySlices)
    {
        KorviErrorObjectMsg(this, "Texture2DArray has out of range depth (got %i max supported %i)", depth, caps.maxTextureArraySlices);
        return false;
    }
    const int mipCount = mipmaps ? CalculateMipMapCount3D(width, height, 1) : 1;
    // The offset just past the last level is the size of the whole chain: 4x4 with 4-byte texels
    // and 3 levels gives 64 + 16 + 4 = 84 bytes per layer.
    const int64_t slice = CalculateMipMapOffset(width, height, format, mipCount);
    const int64_t total = slice * depth;
    // With slices of 64 MiB, 31 layers fit, while 32 give 2147483648, one more than INT32_MAX.
    if (total > INT32_MAX)
    {
        ErrorStringObject("Texture2DArray is too large; only support up to 2GB sizes", this);
        return false;
    }
    uint8_t* data = AllocateTextureData(uint64_t(total), true);
    if (data == nullptr)
        return false;
    // Has to precede the assignments because it zeroes the sizes. It also deletes the device
    // texture, so the next upload creates one with the new dimensions.
    DestroyTexture();
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = format;
    m_MipCount = mipCount;
    m_Data = data;
    m_DataSize = uint32_t(total);
    m_SliceSize = uint32_t(slice);
    m_TexelSizeX = 1.0f / width;
    m_TexelSizeY = 1.0f / height;
    return true;
}

bool Texture2DArray::CheckPixelAccess(int count, const void* pointer, int layer, int mip) const
{
    // Refused without a message, unlike the cases below.
    if (count == 0 || pointer == nullptr)
        return false;
    if (m_Data == nullptr)
    {
        ErrorStringObject("Texture2DArray has no data", this);
        return false;
    }
    if (layer < 0 || layer >= m_Depth)
    {
        KorviErrorObjectMsg(this, "Invalid Texture2DArray array element (has %i elements, got index %i)", m_Depth, layer);
        return false;
    }
    if (mip < 0 || mip >= GetMipmapCount())
    {
        KorviErrorObjectMsg(this, "Invalid Texture2DArray mip level (has %i mips, got mip %i)", GetMipmapCount(), mip);
        return false;
    }
    return true;
}

// Does no checking, so CheckPixelAccess must have accepted layer and mip. With 84-byte slices of
// 4x4 4-byte texels, layer 1, mip 1 starts at 84 + 64 = 148.
uint8_t* Texture2DArray::GetMipData(int layer, int mip) const
{
    return m_Data + uint64_t(layer) * m_SliceSize + uint64_t(CalculateMipMapOffset(m_Width, m_Height, m_Format, mip));
}

bool Texture2DArray::GetPixels(int count, ColorRGBAf* dst, int layer, int mip) const
{
    if (!CheckPixelAccess(count, dst, layer, mip))
        return false;
    // Each level halves both sides but never goes below 1: an 8x2 texture is 2x1 at mip 2, where 2
    // >> 2 would give 0.
    const int w = std::max(m_Width >> mip, 1), h = std::max(m_Height >> mip, 1);
    if (int64_t(count) < int64_t(w) * h)
    {
        KorviErrorObjectMsg(this, "GetPixels called with insufficient pixel buffer size (%d), must be at least %dx%d", count, w, h);
        return false;
    }
    return GetImagePixelBlock(GetMipData(layer, mip), w, h, m_Format, 0, 0, w, h, dst);
}

bool Texture2DArray::GetPixels32(int count, ColorRGBA32* dst, int layer, int mip) const
{
    if (!CheckPixelAccess(count, dst, layer, mip))
        return false;
    const int w = std::max(m_Width >> mip, 1), h = std::max(m_Height >> mip, 1);
    if (int64_t(count) < int64_t(w) * h)
    {
        KorviErrorObjectMsg(this, "GetPixels32 called with insufficient pixel buffer size (%d), must be at least %dx%d", count, w, h);
        return false;
    }
    return GetImagePixelBlock(GetMipData(layer, mip), w, h, m_Format, 0, 0, w, h, dst);
}

bool Texture2DArray::SetPixels(int count, const ColorRGBAf* colors, int layer, int mip)
{
    if (!CheckPixelAccess(count, colors, layer, mip))
        return false;
    const int w = std::max(m_Width >> mip, 1), h = std::max(m_Height >> mip, 1);
    // The count is not compared here but handed on with the block, unlike in SetPixels32.
    return SetImagePixelBlock(GetMipData(layer, mip), w, h, m_Format, 0, 0, w, h, count, colors);
}

bool Texture2DArray::SetPixels32(int count, const ColorRGBA32* colors, int layer, int mip)
{
    if (!CheckPixelAccess(count, colors, layer, mip))
        return false;
    const int w = std::max(m_Width >> mip, 1), h = std::max(m_Height >> mip, 1);
    // BlitColors32 is not told the count, so it has to match the level exactly before the call.
    if (int64_t(count) != int64_t(w) * h)
    {
        ErrorStringObject("SetPixels32 called with invalid number of pixels in the array", this);
        return false;
    }
    if (IsAnyCompressedTextureFormat(m_Format))
        return false;
    BlitColors32(colors, GetMipData(layer, mip), w, h, m_Format);
    return true;
}

void Texture2DArray::RebuildMipMap()
{
    if (m_MipCount <= 1 || m_Data == nullptr)
        return;
    if (IsAnyCompressedTextureFormat(m_Format))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed 2DArray textures is not supported", this);
        return;
    }
    // Each slice is treated as a separate 2D image of depth 1, so levels are filtered within a
    // layer and never across layers.
    for (int layer = 0; layer < m_Depth; layer++)
        CreateMipMap(m_Data + uint64_t(layer) * m_SliceSize, m_SliceSize, m_Width, m_Height, 1, m_Format);
}

void Texture2DArray::UpdateImageData(bool rebuildMipMaps)
{
    if (rebuildMipMaps)
        RebuildMipMap();
    UploadTexture(false);
}

void Texture2DArray::UploadTexture(bool createNew)
{
    if (!IsGfxDevice() || !GetGraphicsCaps().supports2DArrayTextures || m_Data == nullptr || m_SliceSize == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    // A texture that was never uploaded, or was deleted since, is created even if the caller asked
    // for a refresh.
    const unsigned int flags = (createNew || !m_TextureUploaded) ? kUploadCreate : kUploadRefresh;
    device.UploadTexture2DArray(m_TexID, m_Data, m_SliceSize, m_Width, m_Height, m_Depth, m_Format, m_MipCount, flags,
        GetActiveTextureColorSpace());
    TextureIDMapInsert(std::make_pair(m_TexID, static_cast<Texture*>(this)));
    ApplySettings();
    device.SetTextureName(m_TexID, GetName());
    m_TextureUploaded = true;
}

void Texture2DArray::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (m_Data != nullptr || (mode != kDefaultAwakeFromLoadInvalid && (mode & ~kInstantiateOrCreateFromCodeAwakeFromLoad) != 0))
        UploadTexture(false);
}

bool Texture2DArray::CanReuploadDataToGfxDevice() const
{
    // True if the pixels are still in memory or the persistent manager can supply them again.
    return m_Data != nullptr || QueryPersistentManagerForDataAvailability();
}

void Texture2DArray::UnloadFromGfxDevice(bool forceUnloadAll)
{
    // After MarkOnlyOnGfxDevice the device copy counts as the one to keep, so it goes only when
    // the unload is forced.
    if (m_IsUnreloadable && !forceUnloadAll)
        return;
    DeleteGfxTexture();
}

void Texture2DArray::UploadToGfxDevice()
{
    if (m_IsUnreloadable)
        return;
    if (!ReloadFromStorageIfNeeded(m_TexData, m_IsReadable))
        UploadTexture(true);
}

bool Texture2DArray::ExtractImageImpl(ImageReference* dst, int blitMode, bool, int) const
{
    // The start of m_Data is layer 0 at its largest level; the flip and mip arguments are ignored.
    return BlitFirstImage(m_Data, m_Width, m_Height, m_Format, dst, blitMode);
}

void Texture2DArray::DeleteGfxTexture()
{
    if (m_TextureUploaded && IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
    // Cleared even without a device, so the next upload takes the create path.
    m_TextureUploaded = false;
}

void Texture2DArray::DestroyTexture()
{
    if (m_Data != nullptr)
        KORVI_FREE(kMemTexture, m_Data);
    m_Data = nullptr;
    m_DataSize = 0;
    m_SliceSize = 0;
    m_Width = m_Height = m_Depth = 0;
    DeleteGfxTexture();
}

// The tests run in a fixed order: the range test keeps m_Depth from being a zero divisor, and the
// size functions run only on a valid format. Dividing the byte count avoids a product that could
// overflow: 167 bytes for 2 layers leave 83 each, too few for an 84-byte chain.
bool Texture2DArray::ValidateStoredSizes(uint64_t byteCount) const
{
    const char* fault = nullptr;
    if (m_Width < 1 || m_Height < 1 || m_Depth < 1 || m_Width > kMaxStoredSide || m_Height > kMaxStoredSide || m_Depth > kMaxStoredLayers)
        fault = "size outside the allowed range";
    else if (!IsValidTextureFormat(m_Format))
        fault = "invalid format";
    else if (m_MipCount < 1 || m_MipCount > CalculateMipMapCount3D(m_Width, m_Height, 1))
        fault = "mip count outside the chain";
    else if (uint64_t(CalculateMipMapOffset(m_Width, m_Height, m_Format, m_MipCount)) > byteCount / uint64_t(m_Depth))
        fault = "image data shorter than its layers";
    if (fault == nullptr)
        return true;
    KorviErrorObjectMsg(this, "Corrupt texture data: %s (%dx%dx%d, format %d, %d mips, %llu bytes)", fault, m_Width, m_Height, m_Depth,
        m_Format, m_MipCount, static_cast<unsigned long long>(byteCount));
    return false;
}

template<class TransferFunction>
void Texture2DArray::Transfer(TransferFunction& transfer)
{
    // Decided at compile time, so TransferFields is not instantiated for this transfer type.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
        TransferFields(transfer);
}

template<class TransferFunction>
void Texture2DArray::TransferFields(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Reading goes into locals, so the old sizes stay paired with the old buffer until
    // DestroyTexture has run.
    int32_t width = m_Width, height = m_Height, depth = m_Depth, format = m_Format, mipCount = m_MipCount;
    transfer.Transfer(width, "m_Width", kKorviNotEditableMetaFlag);
    transfer.Transfer(height, "m_Height", kKorviNotEditableMetaFlag);
    transfer.Transfer(depth, "m_Depth", kKorviNotEditableMetaFlag);
    transfer.Transfer(format, "m_Format");
    transfer.Transfer(mipCount, "m_MipCount", kKorviNotEditableMetaFlag);
    // Loading does not use this value; the buffer size comes from the byte count of the image
    // data.
    uint32_t dataSize = m_DataSize;
    transfer.Transfer(dataSize, "m_DataSize", kKorviNotEditableMetaFlag);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    int32_t colorSpace = m_ColorSpace;
    transfer.Transfer(colorSpace, "m_ColorSpace");
    m_ColorSpace = static_cast<TextureColorSpace>(colorSpace);
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Align();
    uint32_t byteCount = m_Data != nullptr ? m_DataSize : 0;
    transfer.TransferTypeless(&byteCount, "image data", kKorviHideInEditorMetaFlag);
    if (transfer.IsReading())
    {
        DestroyTexture();
        m_Width = width;
        m_Height = height;
        m_Depth = depth;
        m_Format = format;
        m_MipCount = mipCount;
        // A byte count of 0 is accepted unchecked: the sizes are kept, but there is no buffer and
        // the slice size stays 0.
        const bool valid = byteCount == 0 || ValidateStoredSizes(byteCount);
        uint8_t* target = valid && byteCount != 0 ? AllocateTextureData(byteCount, false) : nullptr;
        if (!valid || (byteCount != 0 && target == nullptr))
        {
            m_Width = m_Height = m_Depth = 0;
            m_Format = kTexFormatARGB32;
            m_MipCount = 1;
        }
        else if (target != nullptr)
        {
            m_Data = target;
            m_DataSize = byteCount;
            // The stride comes from the stored bytes, not the computed chain: 172 bytes in 2
            // layers give 86 per slice.
            m_SliceSize = depth > 0 ? byteCount / uint32_t(depth) : 0;
        }
        m_TexelSizeX = m_Width > 0 ? 1.0f / m_Width : 1.0f;
        m_TexelSizeY = m_Height > 0 ? 1.0f / m_Height : 1.0f;
        // Also called for a refused texture, with the stored byte count and a null target, to pair
        // with the TransferTypeless call above.
        transfer.TransferTypelessData(byteCount, target);
    }
    else
        transfer.TransferTypelessData(byteCount, m_Data);
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(Texture2DArray)

void RegisterClass_Texture2DArray()
{
    RegisterInitializeClassCallback(Texture2DArray::GetClassIDStatic(), &Texture2DArray::RegisterClass, nullptr, nullptr, nullptr);
}
