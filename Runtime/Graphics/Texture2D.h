#pragma once
// Texture2D (class 28): the two-dimensional texture asset, base of cube maps.
// Its CPU pixels live in a counted SharedTextureData (m_TexData) that the
// device may hold too; every write first makes the buffer private
// (UnshareTextureData). A device that cannot take the data size unchanged
// (sizes not a multiple of the format's block, or not a power of two without
// non-power-of-two support) gets a scaled copy in the main device texture and
// the data padded into the next allowed size in a second, unscaled one.
// Non-readable textures drop their CPU copy after upload.
//
// Loading: the stored form (version 2; version 1 "m_MipMap" through the type
// tree reader) is checked right after it is read: a valid format, sides in
// 0..16384, a mip count inside the full chain, an image size no smaller than
// the chain and a byte count of exactly image size x image count, all in 64
// bits. A texture that fails logs one error against itself and keeps no
// pixels. Pixels stored in a resource file (m_StreamData) are streamed: on
// the loading thread AwakeFromLoadThreaded fills an upload instruction for
// the asynchronous upload and keeps its fence; AwakeFromLoad waits for that
// fence (the device's SyncAsyncResourceUpload) and keeps no CPU copy. A
// stream shorter than the stored sizes' pixels, larger than the largest
// upload buffer, or outside the data folder is refused (one error, no upload).
//
// Messages are errors against the texture's instance ID. Main thread, but
// for AwakeFromLoadThreaded and CreateFileTextureUploadInstruction.
#include <cstdint>
#include <vector>
#include "Runtime/Graphics/AsyncUploadManager.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture2D : public Texture
{
    REGISTER_DERIVED_CLASS(Texture2D, Texture, 28, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum EInitFlags
    {
        kNoMipmap = 0,
        kMipmapMask = 1 << 0,           // the buffer holds the full chain
        kDeviceUploadFlag4 = 1 << 1,    // passed to the device as upload flag 4
        kDontFillMemory = 1 << 2,       // new pixel memory is left unfilled
        kKeepDeviceTextures = 1 << 3,   // re-initialise without deleting the device textures
        kNativeTexture = 1 << 4         // wraps a registered native texture; no CPU buffer
    };
    enum UploadFlags
    {
        kUploadRefresh = 1,             // an existing device texture is refreshed
        kUploadCreate = 3,              // the device texture is (re)created
        kUploadFromInitFlag = 4,
        kUploadReadable = 16
    };
    // A texture that is only padded, never scaled.
    enum { kUsageModeNeverScaled = 6 };
    enum { kMaxTextureSide = 16384 };
    enum { kCurrentVersion = 2 };

    Texture2D(const MemLabelId& label, ObjectCreationMode mode);
    ~Texture2D() override;
    void Reset() override;
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    size_t GetRuntimeMemorySize() const override;

    // Texture's slots.
    void ApplySettings() override;
    TextureID GetUnscaledTextureID() const override { return m_UnscaledTextureUploaded ? m_UnscaledTexID : m_TexID; }
    int GetGPUWidth() const override { return m_GPUWidth; }
    int GetGPUHeight() const override { return m_GPUHeight; }
    bool IsUnscaledTextureUploaded() const override { return m_UnscaledTextureUploaded; }
    bool IsNPOTAllowed() const override;
    bool CanReuploadDataToGfxDevice() const override;
    int GetDataWidth() const override { return m_DataWidth; }
    int GetDataHeight() const override { return m_DataHeight; }
    TextureDimension GetDimension() const override { return m_TextureDimension; }
    int GetStorageMemorySize() const override;
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;
    bool ExtractImageImpl(ImageReference* dst, int blitMode, bool useMipForBlit, int image) const override;

    // Texture2D's own slots, in order.
    virtual void UploadTexture(bool createNew);
    // Sizes, copies and mip count of a streamed upload (loading thread).
    virtual void UpdateFileTextureUploadInstruction(FileTextureUploadInstruction* instruction);
    virtual AsyncFence GetAsyncFence() const { return m_AsyncFence; }
    virtual int GetDataFormat() const { return m_DataFormat; }
    virtual bool InitTexture(int width, int height, int format, int flags = kNoMipmap, int imageCount = 1, int mipCount = -1,
        intptr_t nativeTexture = 0);
    virtual void UpdateImageData();
    virtual void UpdateImageDataDontTouchMipmap();
    virtual void RebuildMipMap();

    bool ResizeWithFormat(int width, int height, int format, int flags);
    // The format of the CPU data, or the stored one; -1 reads as ARGB32.
    int GetTextureFormat() const;
    int GetImageCount() const;
    int CountDataMipmaps() const;
    bool IsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    // Whether scripts may read the pixels back (a download without the
    // cross-domain grant clears it, and the screen's flag with it).
    bool IsReadAllowed() const { return m_ReadAllowed; }
    void SetReadAllowed(bool allowed) { m_ReadAllowed = allowed; }
    static bool s_ScreenReadAllowed;
    // No longer readable: the pixels live on the device only from now on.
    void MarkOnlyOnGfxDevice() { m_IsReadable = false; m_IsUnreloadable = true; }
    bool IsUnreloadable() const { return m_IsUnreloadable; }
    void SetIsUnreloadable(bool unreloadable) { m_IsUnreloadable = unreloadable; }
    bool IsTextureUploaded() const { return m_TextureUploaded; }
    int GetInitFlags() const { return m_InitFlags; }
    const StreamingInfo& GetStreamData() const { return m_StreamData; }
    // For the build writer: the pixels are written to a resource file, the
    // stored form carries only this reference (and its sizes).
    void SetStreamData(const StreamingInfo& info) { m_StreamData = info; }
    bool HasTextureData() const { return m_TexData != nullptr; }
    const SharedTextureData* GetTextureData() const { return m_TexData; }
    // Adds a reference the caller releases; null without data.
    SharedTextureData* AcquireSharedTextureData();

    // Pixels for scripts. Reads that fail give white or false; writes out of range are ignored.
    bool CheckHasPixelData() const;
    ColorRGBAf GetPixel(int image, int x, int y) const;
    ColorRGBAf GetPixelBilinear(int image, float u, float v) const;
    bool GetPixels(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBAf* dst, int image = 0) const;
    bool GetPixels(int x, int y, int blockWidth, int blockHeight, int mip, ColorRGBA32* dst, int image = 0) const;
    bool GetPixels32(int mip, ColorRGBA32* dst, int64_t dstCount) const;
    void SetPixel(int image, int x, int y, const ColorRGBAf& color);
    void SetPixels(int x, int y, int blockWidth, int blockHeight, int colorCount, const ColorRGBAf* colors, int mip, int image = 0);
    void SetPixels32(int x, int y, int blockWidth, int blockHeight, int mip, const ColorRGBA32* colors);
    void SetPixels32(int mip, const ColorRGBA32* colors, int64_t count);
    bool GetWriteImageReference(ImageReference* out, int image, int mip);
    // The private (unshared) pixels of one image with all its mip levels;
    // null without CPU data.
    uint8_t* GetWritableImageData(int image);
    bool LoadRawTextureData(const void* data, size_t size);
    void UnshareTextureData();
    void Apply(bool updateMipmaps, bool makeNoLongerReadable);
    void Compress(bool highQuality);
    void ReadPixels(int image, int srcX, int srcY, int width, int height, int dstX, int dstY, bool flipped, bool recomputeMipMaps);
    // Level 0 of image 0 as a PNG or JPEG file's bytes; false (logged) for
    // compressed formats and failed encodings.
    bool EncodeToPNG(dynamic_array<uint8_t>& out);
    bool EncodeToJPG(dynamic_array<uint8_t>& out, int quality);

    // Copies (the blocks of) a mip for atlases and cube faces.
    void ExtractCompressedImageInternal(uint8_t* dst, int dstWidth, int dstHeight, int image) const;
    // The device copies: scaled (main texture) and padded (unscaled texture),
    // each holding one reference the caller releases.
    void CreateScaledAndPaddedData(SharedTextureData** scaled, SharedTextureData** padded);

    void DeleteGfxTexture();
    void DestroyTexture();
    // Hands a streamed texture to the asynchronous upload (loading thread);
    // nothing for a texture whose pixels are stored inline.
    void CreateFileTextureUploadInstruction();

protected:
    void UpdatePOTStatus();
    MemLabelId GetTextureDataMemoryLabel() const;
    // Recomputes every image's chain from its mip 0, as far as the image's
    // bytes hold levels; nothing while the pixels are not in memory (a
    // streamed texture before its data arrived). Compressed formats are the
    // callers' to refuse.
    void RebuildMipMapsOfEveryImage();

private:
    template<class TransferFunction> void TransferFields(TransferFunction& transfer);
    // The load check of the stored sizes; false (logged) drops the pixels.
    bool ValidateStoredSizes(int width, int height, int format, int mipCount, uint32_t imageSize, uint32_t imageCount, uint64_t byteCount);
    bool InitTextureInternal(int width, int height, int format, int flags, uint32_t imageSize, int imageCount, int mipCount);
    SharedTextureData* AllocateScaledOrPaddedData(int format) const;
    // The device cannot take the data size as it is: sides not a multiple of
    // the format's block, or not a power of two without the support for it.
    bool NeedsScaledAndPaddedData() const;
    void ExtractMipLevel(SharedTextureData* dst, int image, int mip, bool padCompressed, bool scale) const;
    void UploadDeviceTexture(const SharedTextureData& data, TextureID id, unsigned int flags);
    bool EncodeTo(dynamic_array<uint8_t>& out, bool jpg, int quality);
    // Logs message (a CheckHasPixelData text) the first time only.
    void LogOnce(int which, const char* message) const;

protected:
    // Cube maps upload and stream their own way from the same state.
    TextureDimension m_TextureDimension;
    int32_t m_DataWidth;
    int32_t m_DataHeight;
    int32_t m_DataFormat;
    int32_t m_GPUWidth;
    int32_t m_GPUHeight;
    int32_t m_InitFlags;
    bool m_IsPowerOfTwo;
    bool m_TextureUploaded;
    bool m_UnscaledTextureUploaded;
    bool m_IsReadable;
    bool m_ReadAllowed;
    bool m_IsUnreloadable;
    TextureID m_UnscaledTexID;
    StreamingInfo m_StreamData;
    AsyncFence m_AsyncFence;
    mutable uint32_t m_LoggedOnce;
};

// Decoding PNG and JPEG into textures (LoadMemoryBufferIntoTexture) lives in
// Runtime/Graphics/ImageConversion.h.
