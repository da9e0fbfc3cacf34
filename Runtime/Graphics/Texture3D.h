#pragma once
// Texture3D (class 117): a volume texture whose pixels (the whole mip chain,
// slices of rows, largest mip first) live in one buffer of its own, one pixel
// longer than the chain. Uploaded whole in one device call; a texture that is
// not readable drops its CPU copy after the upload.
//
// Loading: the stored sizes (sides 0..2048, an uncompressed valid format, a
// mip count inside the chain) are checked against the stored byte count in
// 64 bits right after the transfer; a texture that fails logs one error
// against itself and keeps no pixels.
//
// Main thread. Messages are errors against the texture's instance ID.
#include <cstdint>
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/TextureKindsSupport.h"
#include "Runtime/Math/Color.h"

class Texture3D : public Texture
{
    REGISTER_DERIVED_CLASS(Texture3D, Texture, 117, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kMaxSide = 2048, kCurrentVersion = 2 };
    // New pixel memory reads this byte until written.
    enum { kNewPixelFill = 0xCD };
    enum { kUploadCreate = 2, kUploadRefresh = 0 };

    Texture3D(const MemLabelId& label, ObjectCreationMode mode);
    ~Texture3D() override;
    void Reset() override;
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    size_t GetRuntimeMemorySize() const override { return m_DataSize; }

    bool CanReuploadDataToGfxDevice() const override;
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    int GetTextureLayerCount() const override { return m_Depth; }
    TextureDimension GetDimension() const override { return kTexDimTex3D; }
    int GetStorageMemorySize() const override { return static_cast<int>(m_DataSize); }
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override;
    bool ExtractImageImpl(ImageReference* dst, int blitMode, bool flipped, int mip) const override;

    bool InitTexture(int width, int height, int depth, int format, bool mipmaps);
    int GetDepth() const { return m_Depth; }
    int GetFormat() const { return m_Format; }
    bool IsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    bool IsUnreloadable() const { return m_IsUnreloadable; }
    // No longer readable: the pixels live on the device only from now on.
    void MarkOnlyOnGfxDevice() { m_IsReadable = false; m_IsUnreloadable = true; }
    bool IsTextureUploaded() const { return m_TextureUploaded; }
    const uint8_t* GetData() const { return m_Data; }
    uint8_t* GetData() { return m_Data; }
    uint32_t GetDataSize() const { return m_DataSize; }

    // The whole mip, read as max(width >> mip, 1) columns of
    // max(height >> mip, 1) x max(depth >> mip, 1) rows.
    bool GetPixels(ColorRGBAf* dst, int mip) const;
    bool GetPixels32(ColorRGBA32* dst, int mip) const;
    bool SetPixels(int count, const ColorRGBAf* colors, int mip);
    bool SetPixels32(int count, const ColorRGBA32* colors, int mip);
    // Byte offset of a mip and its pixel count.
    int64_t GetMipOffset(int mip) const;
    int64_t GetMipPixelCount(int mip) const;

    void UpdateImageData(bool rebuildMipMaps);
    // The script's apply (ApplyScriptChanges).
    bool Apply(bool updateMipmaps, bool makeNoLongerReadable) { return ApplyScriptChanges(*this, updateMipmaps, makeNoLongerReadable); }
    void RebuildMipMap();
    void UploadTexture(bool createNew);
    void DeleteGfxTexture();
    void DestroyTexture();

private:
    // New pixel memory (kMemTexture, aligned to 32) of size bytes plus one pixel.
    uint8_t* AllocateTextureData(uint64_t size, int format, bool fill);
    bool CheckPixelAccess(const void* pointer, int mip) const;
    bool ValidateStoredSizes(uint64_t byteCount) const;
    template<class TransferFunction> void TransferFields(TransferFunction& transfer);

    int32_t m_Width;
    int32_t m_Height;
    int32_t m_Depth;
    int32_t m_Format;
    uint8_t* m_Data;
    uint32_t m_DataSize;
    bool m_TextureUploaded;
    bool m_IsReadable;
    bool m_IsUnreloadable;
};

// Bytes of a volume's chain of mipCount levels, in 64 bits (uncompressed formats).
int64_t CalculateVolumeMipChainSize(int width, int height, int depth, int format, int mipCount);
