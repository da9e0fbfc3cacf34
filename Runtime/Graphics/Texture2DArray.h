#pragma once
// Texture2DArray (class 187): equally sized 2D layers, each a slice holding
// its own mip chain, all in one buffer of their own (the exact size plus one
// pixel of slack for the scaling kernels that look one pixel ahead). Uploaded
// whole in one device call; the CPU copy is kept whether readable or not.
// Needs a device with array textures (ES 3.x).
//
// Loading: the stored sizes and format are checked against the stored byte
// count (and the slice it implies) in 64 bits right after the transfer; a
// texture that fails logs one error against itself and keeps no pixels.
//
// Main thread. Messages are errors against the texture's instance ID.
#include <cstdint>
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/TextureKindsSupport.h"
#include "Runtime/Math/Color.h"

class Texture2DArray : public Texture
{
    REGISTER_DERIVED_CLASS(Texture2DArray, Texture, 187, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kNewPixelFill = 0xFF };
    enum { kUploadCreate = 2, kUploadRefresh = 0 };
    enum { kMaxStoredSide = 16384, kMaxStoredLayers = 16384 };

    Texture2DArray(const MemLabelId& label, ObjectCreationMode mode);
    ~Texture2DArray() override;
    void Reset() override;
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    size_t GetRuntimeMemorySize() const override { return m_DataSize; }

    bool CanReuploadDataToGfxDevice() const override;
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    int GetTextureLayerCount() const override { return m_Depth; }
    TextureDimension GetDimension() const override { return kTexDim2DArrayTex; }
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
    uint32_t GetSliceSize() const { return m_SliceSize; }

    bool GetPixels(int count, ColorRGBAf* dst, int layer, int mip) const;
    bool GetPixels32(int count, ColorRGBA32* dst, int layer, int mip) const;
    bool SetPixels(int count, const ColorRGBAf* colors, int layer, int mip);
    bool SetPixels32(int count, const ColorRGBA32* colors, int layer, int mip);

    void UpdateImageData(bool rebuildMipMaps);
    // The script's apply (ApplyScriptChanges).
    bool Apply(bool updateMipmaps, bool makeNoLongerReadable) { return ApplyScriptChanges(*this, updateMipmaps, makeNoLongerReadable); }
    void RebuildMipMap();
    void UploadTexture(bool createNew);
    void DeleteGfxTexture();
    void DestroyTexture();

private:
    // New pixel memory (kMemTexture, aligned to 32): size bytes and one pixel of slack.
    static uint8_t* AllocateTextureData(uint64_t size, bool fill);
    bool CheckPixelAccess(int count, const void* pointer, int layer, int mip) const;
    uint8_t* GetMipData(int layer, int mip) const;
    bool ValidateStoredSizes(uint64_t byteCount) const;
    template<class TransferFunction> void TransferFields(TransferFunction& transfer);

    int32_t m_Width;
    int32_t m_Height;
    int32_t m_Depth;
    int32_t m_Format;
    uint8_t* m_Data;
    uint32_t m_DataSize;
    uint32_t m_SliceSize;
    bool m_TextureUploaded;
    bool m_IsReadable;
    bool m_IsUnreloadable;
};
