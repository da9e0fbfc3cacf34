// Texture2D's hand-off to the asynchronous upload: on the loading thread a
// texture whose pixels sit in a resource file fills an upload instruction
// and keeps the fence the main thread waits on.
#include <algorithm>
#include "Runtime/Graphics/AsyncUploadManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace
{
    // The widths of the instruction's packed fields.
    const int kMaxAnisoField = 63;
    const int kMaxFilterModeField = 7;
    const int kMaxWrapModeField = 3;
    const int kMaxUsageModeField = 15;
    const int kMaxDimensionField = 15;
    const int kMaxColorSpaceField = 3;

    // Clamps before the unsigned cast, so a value outside a field's range becomes the nearest one
    // it holds: with a maximum of 63, 100 becomes 63 and -1 becomes 0. Stored unclamped in a
    // narrow bit field, it would keep just its low bits.
    uint32_t Packed(int value, int max) { return static_cast<uint32_t>(std::max(0, std::min(value, max))); }
}

void Texture2D::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    CreateFileTextureUploadInstruction();
}

void Texture2D::CreateFileTextureUploadInstruction()
{
    // With no stream path, no texture data or no upload manager there is nothing to hand over, and
    // m_AsyncFence and m_TextureUploaded keep their values.
    if (m_StreamData.path.empty() || m_TexData == nullptr || GetAsyncUploadManagerPtr() == nullptr)
        return;
    // The stream must hold every byte the stored sizes describe; what its
    // sizes would make the upload read is checked here, before any reservation.
    const uint64_t pixels = m_TexData->GetDataSize();
    // The first test that matches gives the reason, and null means the texture passed. A stream of
    // 100 bytes for 128 bytes of pixels is refused as too short before its path is looked at.
    const char* fault = nullptr;
    if (pixels == 0)
        fault = "it has no pixels";
    else if (m_StreamData.size < pixels)
        fault = "its stream is shorter than its pixels";
    else if (pixels > AsyncUploadManager::kMaxReservationBytes)
        fault = "its pixels exceed the largest upload buffer";
    else if (PathLeavesItsRoot(m_StreamData.path))
        fault = "its stream lies outside the data folder";
    if (fault != nullptr)
    {
        ErrorStringObject(Format("The streamed texture '%s' is not loaded: %s (stream of %u bytes at %u in '%s', %llu bytes of pixels)",
                              GetName(), fault, m_StreamData.size, m_StreamData.offset, m_StreamData.path.c_str(),
                              static_cast<unsigned long long>(pixels))
                              .c_str(),
            this);
        // Leaving before CreateInstruction means that a refused texture takes no instruction and
        // is not marked as uploaded.
        return;
    }

    AsyncUploadManager& manager = GetAsyncUploadManager();
    FileTextureUploadInstruction* instruction = manager.CreateInstruction();
    // Reads m_TextureUploaded before it is set further down, so the first hand-off creates the
    // device texture and later ones refresh it.
    instruction->uploadFlags = m_TextureUploaded ? kUploadRefresh : kUploadCreate;
    // The class test keeps this flag to plain Texture2D objects; a derived type with a class ID of
    // its own does not get it.
    if ((m_InitFlags & kDeviceUploadFlag4) != 0 && GetClassID() == GetClassIDStatic())
        instruction->uploadFlags |= kUploadFromInitFlag;
    instruction->padded.Reset();
    instruction->scaled.Reset();
    instruction->padded.format = m_TexData->GetFormat();
    instruction->format = m_TexData->GetFormat();
    // These are the values for a texture sent unchanged. UpdateFileTextureUploadInstruction
    // overrides them when a resized or a second texture is needed, so it has to run after them.
    instruction->needsScaledPadded = 0;
    instruction->uploadUnscaled = 0;
    instruction->unscaledTextureID = TextureID();
    instruction->faceDataSize = 0;
    instruction->path = GetFileSystem().ToAbsolute(m_StreamData.path.c_str());
    instruction->name = GetName();
    instruction->fileOffset = m_StreamData.offset;
    instruction->dataWidth = GetDataWidth();
    instruction->dataHeight = GetDataHeight();
    instruction->mipCount = Packed(GetMipmapCount(), 255);
    instruction->usageMode = Packed(m_UsageMode, kMaxUsageModeField);
    instruction->colorSpace = Packed(GetActiveTextureColorSpace(), kMaxColorSpaceField);
    // A dimension the field cannot hold becomes 0, which the upload refuses.
    instruction->dimension = GetDimension() >= 0 && GetDimension() <= kMaxDimensionField ? static_cast<uint32_t>(GetDimension()) : 0;
    instruction->texture = this;
    instruction->hasMipMaps = m_TexData->GetMipCount() > 1;
    UpdateFileTextureUploadInstruction(instruction);
    instruction->filterMode = Packed(m_TextureSettings.m_FilterMode, kMaxFilterModeField);
    instruction->aniso = Packed(m_TextureSettings.m_Aniso, kMaxAnisoField);
    instruction->mipBias = m_TextureSettings.m_MipBias;
    instruction->textureID = m_TexID;
    m_TextureUploaded = true;
    m_AsyncFence = manager.UploadStreamingTexture(instruction);
}

void Texture2D::UpdateFileTextureUploadInstruction(FileTextureUploadInstruction* instruction)
{
    instruction->dataSize = m_TexData->GetImageSize();
    instruction->imageCount = static_cast<int>(m_TexData->GetImageCount());
    instruction->width = m_TexData->GetWidth();
    instruction->height = m_TexData->GetHeight();
    instruction->wrapMode = Packed(m_TextureSettings.m_WrapMode, kMaxWrapModeField);
    const int format = m_TexData->GetFormat();
    const bool resize = NeedsScaledAndPaddedData();
    if (!resize)
    {
        // The texel size is the inverse of the data size, so 100 texels give 0.01. A side of 0
        // gives 1.0 instead of a division by zero.
        m_TexelSizeX = GetDataWidth() > 0 ? 1.0f / GetDataWidth() : 1.0f;
        m_TexelSizeY = GetDataHeight() > 0 ? 1.0f / GetDataHeight() : 1.0f;
    }
    else
    {
        instruction->needsScaledPadded = 1;
        // Scaling needs plain pixels, so a compressed format becomes RGBA32 in the scaled copy,
        // while the padded copy keeps the stored format.
        const int scaledFormat = IsAnyCompressedTextureFormat(format) ? kTexFormatRGBA32 : format;
        TextureOp<TextureData>::SetSize(&instruction->scaled, scaledFormat, HasMipMap(), GetDataWidth(), GetDataHeight());
        TextureOp<TextureData>::SetSize(&instruction->padded, format, HasMipMap(), GetDataWidth(), GetDataHeight());
        instruction->scaled.format = scaledFormat;
        instruction->padded.format = format;
        // In this mode the device size is taken from the scaled description. It has to be set here
        // because the mip count below is computed from it.
        if (m_UsageMode == kUsageModeNeverScaled)
        {
            m_GPUWidth = instruction->scaled.width;
            m_GPUHeight = instruction->scaled.height;
        }
        instruction->scaled.imageCount = instruction->imageCount;
        instruction->padded.imageCount = instruction->imageCount;
    }
    // Counted from the device size, not the data size: 100 x 100 data on a 128 x 128 device
    // texture gives 8 levels, although the data's own chain has 7.
    int mipCount = HasMipMap() ? CalculateMipMapCount3D(m_GPUWidth, m_GPUHeight, 1) : 1;
    // Sent unchanged, the data's own mips are all the device can get: a
    // stored chain shorter than the full one is uploaded as it is.
    if (!resize)
        mipCount = std::max(1, std::min(mipCount, m_TexData->GetMipCount()));
    instruction->mipCount = Packed(mipCount, 255);
    instruction->scaled.mipCount = mipCount;
    instruction->padded.mipCount = mipCount;
    // A device size unlike the data's, such as 128 for 100, calls for a second texture with its
    // own ID. In the never-scaled mode the one texture has to do.
    if ((m_GPUWidth != GetDataWidth() || m_GPUHeight != GetDataHeight()) && m_UsageMode != kUsageModeNeverScaled)
    {
        instruction->uploadUnscaled = 1;
        m_UnscaledTextureUploaded = true;
        instruction->unscaledTextureID = GetUnscaledTextureID();
    }
    // In the never-scaled mode the texel size follows the device size and replaces a value set
    // from the data size above.
    if (m_UsageMode == kUsageModeNeverScaled && m_GPUWidth > 0 && m_GPUHeight > 0)
    {
        m_TexelSizeX = 1.0f / m_GPUWidth;
        m_TexelSizeY = 1.0f / m_GPUHeight;
    }
}
