/*
 * Keeps the pixels of a volume texture and its mips in one CPU buffer and sends them to the
 * device. Data gets in through InitTexture or by reading a stored object, and both check the sizes
 * against the format and mip chain first. The pixel setters change one mip of that buffer, and the
 * device sees the change only at the next upload. An upload frees the buffer when the texture is
 * not readable, so pixel calls fail afterwards. m_TextureUploaded records whether a device texture
 * exists and so decides between creating and refreshing it.
 */
#include "Runtime/Graphics/Texture3D.h"
#include <algorithm>
#include <cstring>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/TextureKindsSupport.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

// Each side halves per level and stops at one. For 4x2x1 at 4 bytes a pixel and three levels that
// is 8 + 2 + 1 pixels, or 44 bytes. The 64-bit pixelBytes comes first, so the whole product is
// taken in 64 bits.
int64_t CalculateVolumeMipChainSize(int width, int height, int depth, int format, int mipCount)
{
    const int64_t pixelBytes = GetBytesFromTextureFormat(format);
    int64_t total = 0;
    for (int m = 0; m < mipCount; m++)
        total += pixelBytes * std::max(width >> m, 1) * std::max(height >> m, 1) * std::max(depth >> m, 1);
    return total;
}

Texture3D::Texture3D(const MemLabelId& label, ObjectCreationMode mode)
    : Texture(label, mode), m_Width(0), m_Height(0), m_Depth(0), m_Format(kTexFormatARGB32), m_Data(nullptr), m_DataSize(0),
      m_TextureUploaded(false), m_IsReadable(true), m_IsUnreloadable(false)
{
}

Texture3D::~Texture3D()
{
    DestroyTexture();
}

void Texture3D::Reset()
{
    Super::Reset();
    m_TextureSettings.Reset();
}

void Texture3D::MainThreadCleanup()
{
    // This clears m_TextureUploaded, so the DestroyTexture call in the destructor does not delete
    // the device texture a second time.
    DeleteGfxTexture();
    Super::MainThreadCleanup();
}

// Adds one pixel behind the requested size, which m_DataSize does not count. Reading a stored
// object turns fill off because the stored bytes overwrite the buffer. The result may be null.
uint8_t* Texture3D::AllocateTextureData(uint64_t size, int format, bool fill)
{
    const uint64_t bytes = size + uint64_t(GetBytesFromTextureFormat(format));
    uint8_t* data = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(kMemTexture, size_t(bytes), 32));
    if (data != nullptr && fill)
        memset(data, kNewPixelFill, size_t(bytes));
    return data;
}

bool Texture3D::InitTexture(int width, int height, int depth, int format, bool mipmaps)
{
    // Zero passes, since 0 & -1 is 0, so an empty texture can be set up; 6 & 5 leaves 4 and fails.
    auto pot = [](int v) { return (v & (v - 1)) == 0; };
    if (!pot(width) || !pot(height) || !pot(depth))
    {
        KorviErrorObjectMsg(this, "Texture3D has non-power of two size (%dx%dx%d)", width, height, depth);
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        KorviErrorObjectMsg(this, "Invalid texture format (%d) for Texture3D", format);
        return false;
    }
    if (IsAnyCompressedTextureFormat(format))
    {
        KorviErrorObjectMsg(this, "Texture3D does not support compressed formats (format %d)", format);
        return false;
    }
    if (width < 0 || height < 0 || depth < 0 || width > kMaxSide || height > kMaxSide || depth > kMaxSide)
    {
        KorviErrorObjectMsg(this, "Texture3D has out of range width / height / depth (%dx%dx%d, max allowed %d)", width, height, depth,
            int(kMaxSide));
        return false;
    }
    const int mipCount = mipmaps ? CalculateMipMapCount3D(width, height, depth) : 1;
    const int64_t total = CalculateVolumeMipChainSize(width, height, depth, format, mipCount);
    // UploadTexture hands the size to the device as an int, so it must fit one. Without mips, 1024
    // a side at one byte a pixel is 1,073,741,824 bytes and fits; at four bytes a pixel it is
    // refused.
    if (total > INT32_MAX)
    {
        KorviErrorObjectMsg(this, "Texture3D (%dx%dx%d) is too large, currently up to 2GB is allowed", width, height, depth);
        return false;
    }
    // Allocated before the old data goes, so a failure here or in the checks above leaves the
    // texture as it was.
    uint8_t* data = AllocateTextureData(uint64_t(total), format, true);
    if (data == nullptr)
        return false;
    // Also zeroes the sizes and drops the device texture, so the fields must be set after it, and
    // the next upload creates a new texture.
    DestroyTexture();
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = format;
    m_MipCount = mipCount;
    m_Data = data;
    m_DataSize = uint32_t(total);
    m_TexelSizeX = width > 0 ? 1.0f / width : 1.0f;
    m_TexelSizeY = height > 0 ? 1.0f / height : 1.0f;
    return true;
}

// Levels lie one after another from the largest, so a level starts where those before it end. For
// 4x2x1 at 4 bytes a pixel, level 2 starts at (8 + 2) * 4 = 40 bytes.
int64_t Texture3D::GetMipOffset(int mip) const
{
    return CalculateVolumeMipChainSize(m_Width, m_Height, m_Depth, m_Format, mip);
}

int64_t Texture3D::GetMipPixelCount(int mip) const
{
    // Mips past the chain (from stored data or a script) are one pixel, never a shift past the word.
    const int shift = std::min(std::max(mip, 0), 31);
    // Sizes a damaged file leaves behind may pass 2^63 pixels together: such a
    // count is the largest one, which every caller refuses.
    int64_t count = int64_t(std::max(m_Width >> shift, 1)) * std::max(m_Height >> shift, 1);
    if (__builtin_mul_overflow(count, int64_t(std::max(m_Depth >> shift, 1)), &count))
        return std::numeric_limits<int64_t>::max();
    return count;
}

// Guards the four pixel calls. A null pointer fails silently, while missing data or a bad mip is
// logged. Once it passes, m_Data exists and the mip is in the chain, so callers shift and offset
// without further checks.
bool Texture3D::CheckPixelAccess(const void* pointer, int mip) const
{
    if (pointer == nullptr)
        return false;
    if (m_Data == nullptr)
    {
        ErrorStringObject("Texture has no data", this);
        return false;
    }
    if (mip < 0 || mip >= GetMipmapCount())
    {
        ErrorStringObject("Invalid mip level", this);
        return false;
    }
    return true;
}

bool Texture3D::GetPixels(ColorRGBAf* dst, int mip) const
{
    if (!CheckPixelAccess(dst, mip))
        return false;
    const int w = std::max(m_Width >> mip, 1);
    // Slices follow each other in memory, so the level is read as one tall 2D image: 4x4x2 becomes
    // 4 wide with 8 rows.
    const int rows = std::max(m_Height >> mip, 1) * std::max(m_Depth >> mip, 1);
    return GetImagePixelBlock(m_Data + GetMipOffset(mip), w, rows, m_Format, 0, 0, w, rows, dst);
}

bool Texture3D::GetPixels32(ColorRGBA32* dst, int mip) const
{
    if (!CheckPixelAccess(dst, mip))
        return false;
    const int w = std::max(m_Width >> mip, 1);
    const int rows = std::max(m_Height >> mip, 1) * std::max(m_Depth >> mip, 1);
    return GetImagePixelBlock(m_Data + GetMipOffset(mip), w, rows, m_Format, 0, 0, w, rows, dst);
}

bool Texture3D::SetPixels(int count, const ColorRGBAf* colors, int mip)
{
    if (count == 0 || !CheckPixelAccess(colors, mip))
        return false;
    const int w = std::max(m_Width >> mip, 1);
    const int rows = std::max(m_Height >> mip, 1) * std::max(m_Depth >> mip, 1);
    return SetImagePixelBlock(m_Data + GetMipOffset(mip), w, rows, m_Format, 0, 0, w, rows, count, colors);
}

bool Texture3D::SetPixels32(int count, const ColorRGBA32* colors, int mip)
{
    if (count == 0 || !CheckPixelAccess(colors, mip))
        return false;
    // BlitColors32 is given no count, so this exact match is what keeps it from reading past the
    // end of colors. SetPixels differs in passing its count on.
    if (count != GetMipPixelCount(mip))
    {
        ErrorStringObject("SetPixels32 called with invalid number of pixels in the array", this);
        return false;
    }
    const int w = std::max(m_Width >> mip, 1);
    const int rows = std::max(m_Height >> mip, 1) * std::max(m_Depth >> mip, 1);
    BlitColors32(colors, m_Data + GetMipOffset(mip), w, rows, m_Format);
    return true;
}

void Texture3D::RebuildMipMap()
{
    if (m_MipCount <= 1 || m_Data == nullptr)
        return;
    if (IsAnyCompressedTextureFormat(m_Format))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", this);
        return;
    }
    CreateMipMap(m_Data, m_DataSize, m_Width, m_Height, m_Depth, m_Format);
}

void Texture3D::UpdateImageData(bool rebuildMipMaps)
{
    // The mips must be rebuilt before the upload, or the device would get the old smaller levels.
    // The upload may also free the buffer they are built from.
    if (rebuildMipMaps)
        RebuildMipMap();
    UploadTexture(false);
}

void Texture3D::UploadTexture(bool createNew)
{
    if (!IsGfxDevice() || !GetGraphicsCaps().supports3DTextures || m_Data == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    const unsigned int flags = (createNew || !m_TextureUploaded) ? kUploadCreate : kUploadRefresh;
    device.UploadTexture3D(m_TexID, m_Data, int(m_DataSize), m_Width, m_Height, m_Depth, m_Format, GetMipmapCount(), flags);
    TextureIDMapInsert(std::make_pair(m_TexID, static_cast<Texture*>(this)));
    ApplySettings();
    device.SetTextureName(m_TexID, GetName());
    m_TextureUploaded = true;
    // The early return above keeps the buffer when there is no device or no 3D support, so it is
    // freed only after the pixels were handed over. The sizes stay set.
    if (!m_IsReadable)
    {
        KORVI_FREE(kMemTexture, m_Data);
        m_Data = nullptr;
        m_DataSize = 0;
    }
}

void Texture3D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (m_Data != nullptr || (mode != kDefaultAwakeFromLoadInvalid && (mode & ~kInstantiateOrCreateFromCodeAwakeFromLoad) != 0))
        UploadTexture(false);
}

bool Texture3D::CanReuploadDataToGfxDevice() const
{
    return m_Data != nullptr || QueryPersistentManagerForDataAvailability();
}

void Texture3D::UnloadFromGfxDevice(bool forceUnloadAll)
{
    // UploadToGfxDevice does nothing for such a texture, so it could not bring the device copy
    // back; only a forced unload drops it.
    if (m_IsUnreloadable && !forceUnloadAll)
        return;
    DeleteGfxTexture();
}

void Texture3D::UploadToGfxDevice()
{
    if (m_IsUnreloadable)
        return;
    if (!ReloadFromStorageIfNeeded(m_TexData, m_IsReadable))
        UploadTexture(true);
}

bool Texture3D::ExtractImageImpl(ImageReference* dst, int blitMode, bool, int) const
{
    // Only width and height are passed, without depth, so the blit starts from the first slice of
    // level 0. The mip and image arguments are ignored.
    return BlitFirstImage(m_Data, m_Width, m_Height, m_Format, dst, blitMode);
}

void Texture3D::DeleteGfxTexture()
{
    if (m_TextureUploaded && IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
    // Cleared even without a device, so the next upload creates a texture rather than refreshing
    // one.
    m_TextureUploaded = false;
}

void Texture3D::DestroyTexture()
{
    if (m_Data != nullptr)
        KORVI_FREE(kMemTexture, m_Data);
    m_Data = nullptr;
    m_DataSize = 0;
    m_Width = m_Height = m_Depth = 0;
    DeleteGfxTexture();
}

// The order matters: sides are bounded before the chain size is computed from them, and the format
// is known to be valid before its pixel size is used. Spare bytes are accepted, missing ones are
// not: 4x4x1 with one mip at 4 bytes a pixel needs 64, so 60 is refused.
bool Texture3D::ValidateStoredSizes(uint64_t byteCount) const
{
    const char* fault = nullptr;
    if (m_Width < 0 || m_Height < 0 || m_Depth < 0 || m_Width > kMaxSide || m_Height > kMaxSide || m_Depth > kMaxSide)
        fault = "size outside 0..2048";
    else if (!IsValidTextureFormat(m_Format) || IsAnyCompressedTextureFormat(m_Format))
        fault = "invalid format";
    else if (m_MipCount < 1 || m_MipCount > CalculateMipMapCount3D(m_Width, m_Height, m_Depth))
        fault = "mip count outside the chain";
    else if (uint64_t(CalculateVolumeMipChainSize(m_Width, m_Height, m_Depth, m_Format, m_MipCount)) > byteCount)
        fault = "image data shorter than its mips";
    if (fault == nullptr)
        return true;
    KorviErrorObjectMsg(this, "Corrupt texture data: %s (%dx%dx%d, format %d, %d mips, %llu bytes)", fault, m_Width, m_Height, m_Depth,
        m_Format, m_MipCount, static_cast<unsigned long long>(byteCount));
    return false;
}

template<class TransferFunction>
void Texture3D::Transfer(TransferFunction& transfer)
{
    // Decided at compile time, so TransferFields is not instantiated for this transfer type.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
        TransferFields(transfer);
}

template<class TransferFunction>
void Texture3D::TransferFields(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kCurrentVersion);
    // Read into locals because the members still describe the current buffer until DestroyTexture
    // runs below.
    int32_t width = m_Width, height = m_Height, depth = m_Depth, format = m_Format, mipCount = m_MipCount;
    transfer.Transfer(width, "m_Width", kKorviNotEditableMetaFlag);
    transfer.Transfer(height, "m_Height", kKorviNotEditableMetaFlag);
    transfer.Transfer(depth, "m_Depth", kKorviNotEditableMetaFlag);
    transfer.Transfer(format, "m_Format");
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        // Version 1 and older store only whether there are mips, so a set flag means the full
        // chain: four levels for 8x8x8.
        bool mipMap = false;
        transfer.Transfer(mipMap, "m_MipMap");
        mipCount = mipMap ? CalculateMipMapCount3D(width, height, depth) : 1;
    }
    else
        transfer.Transfer(mipCount, "m_MipCount", kKorviNotEditableMetaFlag);
    transfer.Align();
    uint32_t dataSize = m_DataSize;
    transfer.Transfer(dataSize, "m_DataSize", kKorviNotEditableMetaFlag);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Align();
    // A texture whose buffer was freed after its upload writes no image bytes, though its sizes
    // are still written.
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
        // Without bytes there is nothing to over-read: the sizes stay as a description.
        const bool valid = byteCount == 0 || ValidateStoredSizes(byteCount);
        uint8_t* target = valid && byteCount != 0 ? AllocateTextureData(byteCount, format, false) : nullptr;
        // Bad data or a failed allocation leaves an empty texture with a valid format and one mip,
        // so no later read is sized by the refused values.
        if (!valid || (byteCount != 0 && target == nullptr))
        {
            m_Width = m_Height = m_Depth = 0;
            m_Format = kTexFormatARGB32;
            m_MipCount = 1;
        }
        else
        {
            m_Data = target;
            m_DataSize = byteCount;
        }
        m_TexelSizeX = m_Width > 0 ? 1.0f / m_Width : 1.0f;
        m_TexelSizeY = m_Height > 0 ? 1.0f / m_Height : 1.0f;
        // Refused bytes are read past, never kept.
        transfer.TransferTypelessData(byteCount, target);
    }
    else
        transfer.TransferTypelessData(byteCount, m_Data);
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(Texture3D)

void RegisterClass_Texture3D()
{
    RegisterInitializeClassCallback(Texture3D::GetClassIDStatic(), &Texture3D::RegisterClass, nullptr, nullptr, nullptr);
}
