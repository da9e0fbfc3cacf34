#pragma once
// ProceduralTexture (class 186): one texture output of a procedural
// material. This player has no generator, so an output shows the pixels that
// were baked into its stored form, or while none exist a 1 x 1 opaque blue
// placeholder. The baked bytes are dropped once they are on the device; a
// later re-upload reloads the object from its file.
//
// Baked data is outside data: before it reaches the device its width,
// height, mip count and format are checked against the byte count in 64
// bits; a texture that fails shows the placeholder and logs one error.
//
// The owning material is held as a persistent reference, never as a raw
// pointer: materials are unloaded with their scene while their outputs (which
// are separate assets) may live on.
//
// Main thread, except the stored-form transfer and AwakeFromLoadThreaded.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Utilities/dynamic_array.h"

class ProceduralMaterial;
class ProceduralTexture;

// An output format asked of the generator; only RAW is acted on here.
enum SubstanceOutputFormat { kSubstanceOutputFormatCompressed = 0, kSubstanceOutputFormatRAW = 1, kSubstanceOutputFormatCount = 4 };
// The graph's output channel a texture holds; 0 is also "no alpha source".
typedef int ProceduralOutputType;
enum { kProceduralOutputNone = 0 };

struct TextureParameters
{
    DECLARE_SERIALIZE(TextureParameters)
public:
    TextureParameters() : width(0), height(0), mipLevels(0), textureFormat(kTexFormatProceduralNone) {}
    TextureParameters(int w, int h, int mips, int format) : width(w), height(h), mipLevels(mips), textureFormat(format) {}
    bool operator==(const TextureParameters& o) const
    {
        return width == o.width && height == o.height && mipLevels == o.mipLevels && textureFormat == o.textureFormat;
    }
    int32_t width;
    int32_t height;
    int32_t mipLevels;
    int32_t textureFormat;
};

// The description of one output, kept by the texture and copied by its material.
class ProceduralTextureData
{
public:
    enum { kTextureUploadedFlag = 2 };
    enum UploadState { kUploadNone = 0, kUploadPlaceholder = 1, kUploadBaked = 3 };

    ProceduralTextureData() {}
    ProceduralTextureData(const ProceduralTextureData& other) { CopyFromData(other); }
    ProceduralTextureData& operator=(const ProceduralTextureData& other)
    {
        CopyFromData(other);
        return *this;
    }

    void CopyFromData(const ProceduralTextureData& other);
    // A null texture gives the default record.
    void CopyFromTexture(const ProceduralTexture* texture);
    void SetSubstanceShuffledUID(uint32_t uid) { m_SubstanceTextureUID = (m_SubstanceTextureUID & 0xFFFFFFFF00000000ull) | uid; }
    // Null when the reference is 0 or the object is gone.
    ProceduralTexture* GetProceduralTexture() const;
    uint32_t GetOutputUID() const { return uint32_t(m_SubstanceTextureUID >> 32); }

    PPtr<ProceduralTexture> m_Texture;
    ProceduralOutputType Type = 0;
    uint32_t m_TextureStateFlags = 0;
    ProceduralOutputType AlphaSource = kProceduralOutputNone;
    int32_t m_TextureFormatInUse = 0;
    int32_t Format = 0;
    bool AlphaSourceIsGrayscale = true;
    bool m_AlphaSourceIsInverted = false;
    int32_t m_Mipmaps = 0;
    uint64_t m_SubstanceTextureUID = 0;
    uint64_t m_AlphaSourceUID = 0;
    int32_t m_UploadState = kUploadNone;
    bool m_IsValidOutput = false;
    int32_t m_RecordedUsageMode = 0;
};

class ProceduralTexture : public Texture
{
    REGISTER_DERIVED_CLASS(ProceduralTexture, Texture, 186, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kReadableMaterialFlag = 0x1000 };

    ProceduralTexture(const MemLabelId& label, ObjectCreationMode mode);
    ~ProceduralTexture() override;
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override { FixNormalUsageAndFormatAtRuntime(); }
    bool ShouldIgnoreInGarbageDependencyTracking() override { return false; }

    bool HasMipMap() const override { return m_TextureParameters.mipLevels != 1; }
    int GetMipmapCount() const override { return m_TextureParameters.mipLevels; }
    int GetDataWidth() const override { return m_TextureParameters.width; }
    int GetDataHeight() const override { return m_TextureParameters.height; }
    TextureDimension GetDimension() const override { return kTexDim2D; }
    int GetStorageMemorySize() const override;
    void UnloadFromGfxDevice(bool) override { RemoveTexture(); }
    void UploadToGfxDevice() override;
    bool ExtractImageImpl(ImageReference* dst, int blitMode, bool flipped, int mip) const override;

    // True while baked parameters and baked bytes both exist.
    bool IsBaked() const { return m_BakedParameters.width != 0 && !m_BakedData.empty(); }
    void UploadBakedTexture();
    void UploadWaitingTexture();
    void RemoveTexture();
    // Copies the whole baked image into colors, which must hold at least the
    // baked width x height pixels (width x height tells its size).
    bool GetPixels32(int x, int y, int width, int height, ColorRGBA32* colors) const;

    void SetOwner(ProceduralMaterial* material);
    ProceduralMaterial* GetOwner() const;
    void SetSubstanceMaterial(ProceduralMaterial* material);
    PPtr<ProceduralMaterial> GetSubstanceMaterial() const { return m_SubstanceMaterial; }
    void SetAlphaSource(ProceduralOutputType type, uint32_t uid, bool isGrayscale, bool isInverted);
    void ResetAlphaSource();
    bool IsGrayscale() const;
    void OnSyncMaterial(const ProceduralTextureData& data);
    void Invalidate() { m_IsValid = false; }
    bool IsValid() const { return m_IsValid; }
    void FixNormalUsageAndFormatAtRuntime();
    // A generator would hand over generated pixels here; there is none.
    void UploadSubstanceTexture(void* texture) { (void)texture; }
    // A new CPU copy of this output's baked pixels (one reference, the
    // caller's), or null unless the baked data is RGBA32 or ARGB32 and long
    // enough for its size.
    SharedTextureData* AcquireSharedTextureData();
    void ThreadedCleanup() {}

    ProceduralTextureData& GetProceduralData() { return m_Data; }
    const ProceduralTextureData& GetProceduralData() const { return m_Data; }
    const TextureParameters& GetTextureParameters() const { return m_TextureParameters; }
    const TextureParameters& GetBakedParameters() const { return m_BakedParameters; }
    const dynamic_array<uint8_t>& GetBakedData() const { return m_BakedData; }
    // Build tools and tests: the baked pixels and their description.
    void SetBakedData(const TextureParameters& parameters, const uint8_t* bytes, size_t size);

private:
    // The baked description fits the baked bytes (logs the fault when not).
    bool CheckBakedData() const;

    PPtr<ProceduralMaterial> m_SubstanceMaterial;
    PPtr<ProceduralMaterial> m_Owner;
    TextureParameters m_TextureParameters;
    dynamic_array<uint8_t> m_BakedData;
    TextureParameters m_BakedParameters;
    ProceduralTextureData m_Data;
    bool m_IsValid;
};
