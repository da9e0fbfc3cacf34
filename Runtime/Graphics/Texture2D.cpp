/*
 * Moves a texture between its stored form, its CPU buffer and its one or two device textures, and
 * releases them. Transfer reads or writes the fields and, on reading, checks the sizes before it
 * allocates m_TexData; AwakeFromLoad then uploads that buffer or waits for the streamed upload.
 * UnloadFromGfxDevice and UploadToGfxDevice undo and repeat the device half later. m_TexData is
 * counted and may be shared, so UnshareTextureData has to run before its bytes change. The two
 * uploaded flags record which device textures exist, and both the deletion code and
 * GetUnscaledTextureID depend on them.
 */
#include "Runtime/Graphics/Texture2D.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

// One flag for the whole process, unlike m_ReadAllowed, which each texture carries and stores.
bool Texture2D::s_ScreenReadAllowed = true;

namespace
{
    // The editor's field flags the stored form describes its fields with.
    enum { kHideInEditorMetaFlag = 1 << 0, kNotEditableMetaFlag = 1 << 4 };
    const ProfilerInformation kAwakeFromLoadMarker("Texture.AwakeFromLoad");
    // AwakeFromLoad with this bit set does nothing (the object is only being re-awoken for the editor).
    const int kAwakeFromLoadNoUpload = 0x20;

    // Reverses the bytes of each 4-byte or 2-byte unit in place; other formats are left as they
    // are. Running it twice restores the buffer, which the writing branch of TransferFields relies
    // on.
    void SwapPixelsForByteOrder(uint8_t* data, uint64_t bytes, int format)
    {
        if (data == nullptr)
            return;
        if (format == kTexFormatARGBFloat)
        {
            // A tail shorter than one unit stays untouched: with 10 bytes the units at 0 and 4 are
            // swapped and the last two bytes are kept.
            for (uint64_t i = 0; i + 4 <= bytes; i += 4)
            {
                uint32_t v;
                memcpy(&v, data + i, 4);
                SwapEndianBytes(v);
                memcpy(data + i, &v, 4);
            }
        }
        else if (format == kTexFormatRGB16 || format == kTexFormatARGB16 || format == kTexFormatRGBA16)
        {
            for (uint64_t i = 0; i + 2 <= bytes; i += 2)
                std::swap(data[i], data[i + 1]);
        }
    }

    // Has to name the same formats as SwapPixelsForByteOrder: one missing here would be written in
    // the wrong byte order.
    bool FormatNeedsSwap(int format)
    {
        return format == kTexFormatARGBFloat || format == kTexFormatRGB16 || format == kTexFormatARGB16 || format == kTexFormatRGBA16;
    }
}

Texture2D::Texture2D(const MemLabelId& label, ObjectCreationMode mode)
    : Texture(label, mode), m_TextureDimension(0), m_DataWidth(0), m_DataHeight(0), m_DataFormat(-1), m_GPUWidth(0), m_GPUHeight(0),
      m_InitFlags(0), m_IsPowerOfTwo(true), m_TextureUploaded(false), m_UnscaledTextureUploaded(false), m_IsReadable(true),
      m_ReadAllowed(true), m_IsUnreloadable(false), m_LoggedOnce(0)
{
    // The second identifier is reserved up front, next to the base's m_TexID, though it is handed
    // out only while m_UnscaledTextureUploaded is set.
    m_UnscaledTexID = CreateTextureIDForTexture();
}

Texture2D::~Texture2D()
{
    // If MainThreadCleanup ran before, both uploaded flags are already false and no device texture
    // is deleted a second time.
    DestroyTexture();
}

void Texture2D::Reset()
{
    Super::Reset();
    m_TextureSettings.Reset();
}

void Texture2D::MainThreadCleanup()
{
    // The order matters: the device textures go while their identifiers are still valid, then the
    // map entry, then the identifier itself. The base comes last because DeleteGfxTexture still
    // needs m_TexID.
    DeleteGfxTexture();
    TextureIDMapErase(m_UnscaledTexID);
    FreeTextureIDForTexture(m_UnscaledTexID);
    m_UnscaledTexID = TextureID();
    Super::MainThreadCleanup();
}

size_t Texture2D::GetRuntimeMemorySize() const
{
    return Super::GetRuntimeMemorySize();
}

int Texture2D::GetTextureFormat() const
{
    // The format of the live buffer wins over the stored one, and -1 (no format yet) is never
    // returned.
    const int format = m_TexData != nullptr ? m_TexData->GetFormat() : m_DataFormat;
    return format == -1 ? kTexFormatARGB32 : format;
}

int Texture2D::GetStorageMemorySize() const
{
    if (m_TexData == nullptr)
        return 0;
    // The size is 64-bit but the slot returns int, so a larger size is reported as INT32_MAX
    // instead of wrapping to a negative number.
    return static_cast<int>(std::min<uint64_t>(m_TexData->GetDataSize(), INT32_MAX));
}

int Texture2D::GetImageCount() const
{
    return m_TexData != nullptr ? static_cast<int>(m_TexData->GetImageCount()) : 0;
}

int Texture2D::CountDataMipmaps() const
{
    // m_MipCount only decides whether there is a chain; the length comes from the data size, so it
    // can differ from m_MipCount.
    return HasMipMap() ? CalculateMipMapCount3D(m_DataWidth, m_DataHeight, 1) : 1;
}

SharedTextureData* Texture2D::AcquireSharedTextureData()
{
    // While the caller holds this reference the count is above 1, so the next UnshareTextureData
    // gives this texture a copy and leaves the caller's pixels unchanged.
    if (m_TexData != nullptr)
        m_TexData->AddRef();
    return m_TexData;
}

void Texture2D::UpdatePOTStatus()
{
    // Unsigned: a damaged size read from a file may be the lowest int, whose
    // predecessor would overflow.
    const uint32_t w = static_cast<uint32_t>(GetDataWidth());
    const uint32_t h = static_cast<uint32_t>(GetDataHeight());
    // Clearing the lowest set bit leaves 0 only for a power of two: 64 & 63 is 0, 96 & 95 is 64. A
    // side of 0 also passes.
    m_IsPowerOfTwo = (w & (w - 1)) == 0 && (h & (h - 1)) == 0;
}

MemLabelId Texture2D::GetTextureDataMemoryLabel() const
{
    return kMemTexture;
}

void Texture2D::UnshareTextureData()
{
    if (m_TexData == nullptr || m_TexData->GetRefCount() == 1)
        return;
    // The other holders keep the old buffer and this texture moves to the copy, so a pixel pointer
    // taken before this call may no longer belong to the texture.
    SharedTextureData* copy = KORVI_NEW(SharedTextureData, kMemTexture)(m_TexData->GetLabel(), *m_TexData);
    m_TexData->Release();
    m_TexData = copy;
}

// Returns at the first fault found. For a 4 x 4 RGBA32 image with 3 mips the chain is 64 + 16 + 4
// = 84 bytes: an image size of 80 is refused, and with size 84 and one image the byte count must
// be 84, or 0 when no pixels are stored inline.
bool Texture2D::ValidateStoredSizes(int width, int height, int format, int mipCount, uint32_t imageSize, uint32_t imageCount,
    uint64_t byteCount)
{
    const char* fault = nullptr;
    // Later tests rely on earlier ones: the sides are bounded and the format is known before any
    // mip arithmetic uses them. The mip limit comes from the rounded-up sizes, which may allow
    // more levels than the data size has, so the offset test caps the count at the data's own
    // chain.
    if (width < 0 || height < 0 || width > kMaxTextureSide || height > kMaxTextureSide)
        fault = "size outside 0..16384";
    else if (!IsValidTextureFormat(format))
        fault = "invalid format";
    else if (mipCount < 1 || mipCount > CalculateMipMapCount3D(GetNextAllowedTextureSize(std::max(width, 1), true, format),
                 GetNextAllowedTextureSize(std::max(height, 1), true, format), 1))
        fault = "mip count outside the chain";
    else if (uint64_t(CalculateMipMapOffset(width, height, format, std::min(mipCount, CalculateMipMapCount3D(width, height, 1)))) > imageSize)
        fault = "image size smaller than its mips";
    else if (byteCount != 0 && byteCount != uint64_t(imageSize) * imageCount)
        fault = "image data of the wrong length";
    else if (uint64_t(imageSize) * imageCount > uint64_t(INT32_MAX))
        fault = "image data larger than 2 GB";
    if (fault == nullptr)
        return true;
    ErrorStringObject((std::string("Corrupt texture data: ") + fault + " (" + std::to_string(width) + "x" + std::to_string(height) +
                          ", format " + std::to_string(format) + ", " + std::to_string(mipCount) + " mips, image size " +
                          std::to_string(imageSize) + " x " + std::to_string(imageCount) + ", " + std::to_string(byteCount) + " bytes)")
                          .c_str(),
        this);
    return false;
}

template<class TransferFunction>
void Texture2D::Transfer(TransferFunction& transfer)
{
    // A texture references no objects.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
        TransferFields(transfer);
}

// One sequence of calls serves reading and writing, so its order is the stored layout. Moving,
// adding or dropping a field changes the format.
template<class TransferFunction>
void Texture2D::TransferFields(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kCurrentVersion);
    // The writing branch below may swap the pixels in place, which another holder of the buffer
    // must not see.
    UnshareTextureData();

    // These defaults are what a texture without a CPU buffer writes: zero sizes, no images and one
    // mip.
    int32_t width = 0;
    int32_t height = 0;
    uint32_t imageSize = 0;
    int32_t format = 0;
    int32_t mipCount = 1;
    uint32_t imageCount = 0;
    if (transfer.IsWriting() && m_TexData != nullptr)
    {
        width = m_TexData->GetWidth();
        height = m_TexData->GetHeight();
        imageSize = m_TexData->GetImageSize();
        format = m_TexData->GetFormat();
        mipCount = m_TexData->GetMipCount();
        imageCount = m_TexData->GetImageCount();
    }
    transfer.Transfer(width, "m_Width", kNotEditableMetaFlag);
    transfer.Transfer(height, "m_Height", kNotEditableMetaFlag);
    transfer.Transfer(imageSize, "m_CompleteImageSize", kNotEditableMetaFlag);
    transfer.Transfer(format, "m_TextureFormat", kHideInEditorMetaFlag);
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        bool mipMap = false;
        transfer.Transfer(mipMap, "m_MipMap", kHideInEditorMetaFlag);
        // Version 1 stored only whether mips exist, so the count is rebuilt: a 256 x 256 texture
        // with the flag set gets 9. An invalid format gets 1, as the size rounding needs a known
        // format.
        mipCount = mipMap && IsValidTextureFormat(format)
            ? CalculateMipMapCount3D(GetNextAllowedTextureSize(width, true, format), GetNextAllowedTextureSize(height, true, format), 1)
            : 1;
    }
    else
        transfer.Transfer(mipCount, "m_MipCount", kNotEditableMetaFlag);
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_ReadAllowed, "m_ReadAllowed", kNotEditableMetaFlag);
    transfer.Align();
    transfer.Transfer(imageCount, "m_ImageCount", kNotEditableMetaFlag);
    transfer.Transfer(m_TextureDimension, "m_TextureDimension", kHideInEditorMetaFlag);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_UsageMode, "m_LightmapFormat");
    // Goes through a 32-bit local so that the stored width does not depend on the enum's type.
    int32_t colorSpace = m_ColorSpace;
    transfer.Transfer(colorSpace, "m_ColorSpace");
    m_ColorSpace = static_cast<TextureColorSpace>(colorSpace);

    // Pixels kept in a resource file are not stored inline as well.
    uint32_t byteCount = m_TexData != nullptr && m_TexData->HasData() && m_StreamData.path.empty()
        ? static_cast<uint32_t>(m_TexData->GetDataSize())
        : 0;
    // Only the length passes here; the bytes follow in TransferTypelessData. That lets the reading
    // branch check the sizes before it allocates a buffer.
    transfer.TransferTypeless(&byteCount, "image data", kHideInEditorMetaFlag);

    if (transfer.IsReading())
    {
        m_DataWidth = width;
        m_DataHeight = height;
        m_DataFormat = format;
        m_MipCount = mipCount;
        // Has to come before the new buffer is assigned below, or the reference to the old one
        // would be lost.
        DestroyTexture();
        // A zero side or no images is a legal empty texture as long as it brings no bytes; it
        // skips the size check and gets no buffer.
        const bool empty = width == 0 || height == 0 || imageCount == 0;
        const bool valid = empty ? byteCount == 0 : ValidateStoredSizes(width, height, format, mipCount, imageSize, imageCount, byteCount);
        if (!valid && empty)
            ErrorStringObject("Corrupt texture data: image data stored for an empty texture", this);
        if (!valid)
        {
            m_DataWidth = 0;
            m_DataHeight = 0;
            m_DataFormat = -1;
            m_MipCount = 1;
        }
        const bool validFormat = valid && IsValidTextureFormat(format);
        // The size the device will take. Where it differs from the data size, AwakeFromLoad
        // expects an unscaled texture beside the scaled one.
        m_GPUWidth = validFormat ? GetNextAllowedTextureSize(m_DataWidth, m_MipCount > 1, format) : m_DataWidth;
        m_GPUHeight = validFormat ? GetNextAllowedTextureSize(m_DataHeight, m_MipCount > 1, format) : m_DataHeight;
        if (valid && !empty)
        {
            // Pixels kept in a resource file arrive with its stream: until
            // then the texture holds no buffer, however large it claims to be.
            const bool allocate = byteCount != 0 || (transfer.GetFlags() & kTransferBuiltinResourceFile) != 0;
            m_TexData = KORVI_NEW(SharedTextureData, kMemTexture)(GetTextureDataMemoryLabel(), width, height, format, imageSize,
                imageCount, mipCount, true, allocate);
        }
        // Based on the device size: 256 gives 0.00390625. A side of 0 falls back to 1 instead of
        // dividing by zero.
        m_TexelSizeX = m_GPUWidth > 0 ? 1.0f / m_GPUWidth : 1.0f;
        m_TexelSizeY = m_GPUHeight > 0 ? 1.0f / m_GPUHeight : 1.0f;
        UpdatePOTStatus();
        uint8_t* target = m_TexData != nullptr && m_TexData->HasData() && byteCount != 0 ? m_TexData->GetData() : nullptr;
        // Called even when target is null, because a refused texture's bytes still lie between
        // here and m_StreamData.
        transfer.TransferTypelessData(byteCount, target);
        if (target != nullptr && transfer.ConvertEndianess())
            SwapPixelsForByteOrder(target, byteCount, format);
    }
    else
    {
        uint8_t* source = byteCount != 0 ? m_TexData->GetData() : nullptr;
        // A writer for the other byte order gets the multi-byte pixels in that order.
        const bool swapWrite = transfer.IsWriting() && source != nullptr && FormatNeedsSwap(format) &&
            (transfer.ConvertEndianess() || (transfer.GetFlags() & kTransferSwapEndianness) != 0);
        // Swapped, written and swapped back, so the buffer in memory ends as it began: 00 F8
        // becomes F8 00 for the writer and then 00 F8 again.
        if (swapWrite)
            SwapPixelsForByteOrder(source, byteCount, format);
        transfer.TransferTypelessData(byteCount, source);
        if (swapWrite)
            SwapPixelsForByteOrder(source, byteCount, format);
    }
    transfer.Align();
    transfer.Transfer(m_StreamData, "m_StreamData");
}

IMPLEMENT_OBJECT_SERIALIZE(Texture2D)

// Cube maps transfer their base through these.
template void Texture2D::Transfer(StreamedBinaryWrite<false>& transfer);
template void Texture2D::Transfer(StreamedBinaryRead<false>& transfer);
template void Texture2D::Transfer(StreamedBinaryRead<true>& transfer);
template void Texture2D::Transfer(RemapPPtrTransfer& transfer);
template void Texture2D::Transfer(ProxyTransfer& transfer);
template void Texture2D::Transfer(SafeBinaryRead& transfer);

// Without mips, restricted support is enough; with mips it takes full support. With no support the
// answer is false for either.
bool Texture2D::IsNPOTAllowed() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.npot == kNPOTNone)
        return false;
    if (caps.npot == kNPOTRestricted && caps.compressedTexturesNeedPOT && IsAnyCompressedTextureFormat(GetTextureFormat()))
        return false;
    return HasMipMap() ? caps.npot == kNPOTFull : true;
}

// Pixels in memory or a readable texture settle it at once; otherwise the answer depends on
// whether the persistent manager can still supply the data.
bool Texture2D::CanReuploadDataToGfxDevice() const
{
    if (m_IsUnreloadable)
        return false;
    if (m_TexData != nullptr || m_IsReadable)
        return true;
    return QueryPersistentManagerForDataAvailability();
}

void Texture2D::ApplySettings()
{
    // Runs first because it changes the stored settings that both calls below apply.
    m_TextureSettings.ClearUnsupportedSettingsForColorFormat(GetTextureFormat());
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), GetActiveTextureColorSpace(), GetShadowSamplingMode(), !m_IsPowerOfTwo);
    // Without this test GetUnscaledTextureID would return m_TexID and the main texture would be
    // set twice.
    if (m_UnscaledTextureUploaded)
        m_TextureSettings.Apply(GetUnscaledTextureID(), GetDimension(), HasMipMap(), GetActiveTextureColorSpace(), GetShadowSamplingMode(),
            !m_IsPowerOfTwo);
}

void Texture2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The invalid mode is compared first, so it goes on to the upload whatever bits its value
    // contains.
    if (mode != kDefaultAwakeFromLoadInvalid && (mode & kAwakeFromLoadNoUpload) != 0)
        return;
    if (!m_StreamData.path.empty())
    {
        // The pixels arrive through the asynchronous upload: this only waits for it.
        TextureIDMapInsert(std::make_pair(m_TexID, static_cast<Texture*>(this)));
        if ((m_GPUWidth != m_DataWidth || m_GPUHeight != m_DataHeight) && m_UsageMode != kUsageModeNeverScaled)
            TextureIDMapInsert(std::make_pair(GetUnscaledTextureID(), static_cast<Texture*>(this)));
        // Waits only for a fence that was issued and is still open. The device test also keeps
        // GetGfxDevice from being called without a device.
        if (!m_AsyncFence.IsNull() && !AsyncUploadManager::HasCompleted(m_AsyncFence) && IsGfxDevice())
        {
            int timeSlice = 0;
            int bufferSize = 0;
            GetAsyncUploadQualitySettings(timeSlice, bufferSize);
            GetGfxDevice().SyncAsyncResourceUpload(m_TexID, &m_AsyncFence, bufferSize);
        }
        if (m_TexData != nullptr)
        {
            m_TexData->Release();
            m_TexData = nullptr;
        }
        return;
    }
    // Empty and refused textures have no buffer, so nothing is uploaded for them.
    if (m_TexData != nullptr)
    {
        PROFILER_AUTO(kAwakeFromLoadMarker, this);
        UploadTexture(false);
    }
}

void Texture2D::UnloadFromGfxDevice(bool forceUnloadAll)
{
    // The device holds the only pixels of such a texture, so it is deleted only when the caller
    // forces it.
    if (m_IsUnreloadable && !forceUnloadAll)
        return;
    DeleteGfxTexture();
}

void Texture2D::UploadToGfxDevice()
{
    if (m_IsUnreloadable)
        return;
    // Asks for creation, unlike AwakeFromLoad, since UnloadFromGfxDevice may have deleted the
    // device textures.
    if (!ReloadFromStorageIfNeeded(m_TexData, m_IsReadable))
        UploadTexture(true);
}

void Texture2D::DeleteGfxTexture()
{
    if (!IsGfxDevice())
    {
        // With no device there is nothing to delete, but the flags must still stop claiming that
        // textures exist.
        m_TextureUploaded = false;
        m_UnscaledTextureUploaded = false;
        return;
    }
    GfxDevice& device = GetGfxDevice();
    // Done apart from the uploaded flag and before any deletion, while the identifier still leads
    // to the registered texture.
    if ((m_InitFlags & kNativeTexture) != 0 && m_TexID.IsValid())
        device.UnregisterNativeTexture(m_TexID);
    if (m_TextureUploaded)
    {
        device.DeleteTexture(m_TexID);
        m_TextureUploaded = false;
    }
    if (m_UnscaledTextureUploaded)
    {
        // Must be called before the flag is cleared: afterwards GetUnscaledTextureID returns
        // m_TexID, and the wrong texture would be deleted.
        device.DeleteTexture(GetUnscaledTextureID());
        m_UnscaledTextureUploaded = false;
    }
}

// Drops pixels and device textures but keeps the identifiers and sizes, so the same object can be
// filled again.
void Texture2D::DestroyTexture()
{
    if (m_TexData != nullptr)
    {
        m_TexData->Release();
        m_TexData = nullptr;
    }
    DeleteGfxTexture();
}

void Texture2D::LogOnce(int which, const char* message) const
{
    // Each message owns one bit, so which must lie in 0..31; 3 uses bit value 8. The bits belong
    // to the object, so another texture still logs its own first error.
    const uint32_t bit = 1u << which;
    if ((m_LoggedOnce & bit) != 0)
        return;
    m_LoggedOnce |= bit;
    ErrorStringObject(message, this);
}

void RegisterClass_Texture2D()
{
    RegisterInitializeClassCallback(Texture2D::GetClassIDStatic(), &Texture2D::RegisterClass, nullptr, nullptr, nullptr);
}
