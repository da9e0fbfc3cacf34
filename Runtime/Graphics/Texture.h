#pragma once
// Texture (class 27, abstract): the base of every texture asset. It owns the
// device texture identifier (reserved at construction from the real device,
// freed at cleanup), the stored sampler settings, the usage mode and colour
// space, the texel size and mip count, a count of extra owners, and the
// process-wide policy statics: the registry from identifier to texture, the
// master texture limit (top mips skipped at upload) and the anisotropic mode.
// UploadTexture2DData is the one place that applies the master limit and the
// device's maximum size to a 2D upload.
//
// Main thread. Without a graphics device textures still get identifiers, but
// nothing is uploaded or applied.
#include <map>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/TextureSettings.h"

class GfxDevice;
class SharedTextureData;

class Texture : public NamedObject
{
    REGISTER_DERIVED_CLASS(Texture, NamedObject, 27, true, false)
public:
    enum AnisotropicFiltering { kAnisoDisable = 0, kAnisoEnable = 1, kAnisoForceEnable = 2 };
    enum { kForcedMinAniso = 9, kForcedMaxAniso = 16 };
    typedef std::map<TextureID, Texture*, std::less<TextureID>, stl_allocator<std::pair<const TextureID, Texture*>, kMemTextureId> >
        TextureIDMap;

    Texture(const MemLabelId& label, ObjectCreationMode mode);
    ~Texture() override;
    void Reset() override;
    void CheckConsistency() override;
    void MainThreadCleanup() override;

    // Slots after Object's, in this order.
    virtual void ApplySettings();
    virtual TextureID GetUnscaledTextureID() const { return m_TexID; }
    virtual int GetGPUWidth() const { return GetDataWidth(); }
    virtual int GetGPUHeight() const { return GetDataHeight(); }
    virtual bool IsUnscaledTextureUploaded() const { return false; }
    virtual bool HasMipMap() const { return m_MipCount > 1; }
    virtual int GetMipmapCount() const { return m_MipCount; }
    virtual ShadowSamplingMode GetShadowSamplingMode() const { return kShadowSamplingNone; }
    virtual bool IsNPOTAllowed() const { return false; }
    virtual bool CanReuploadDataToGfxDevice() const { return true; }
    virtual int GetDataWidth() const = 0;
    virtual int GetDataHeight() const = 0;
    virtual int GetTextureLayerCount() const { return 1; }
    virtual TextureDimension GetDimension() const = 0;
    virtual int GetStorageMemorySize() const = 0;
    virtual void UnloadFromGfxDevice(bool forceUnloadAll) = 0;
    virtual void UploadToGfxDevice() = 0;
    virtual bool ExtractImageImpl(ImageReference* dst, int blitMode, bool flipped, int mip) const = 0;

    TextureID GetTextureID() const { return m_TexID; }
    const TextureSettings& GetSettings() const { return m_TextureSettings; }
    TextureSettings& GetSettings() { return m_TextureSettings; }

    // Each stores and applies only a changed value (the float compared exactly).
    void SetFilterMode(int mode);
    void SetWrapMode(int mode);
    void SetAnisoLevel(int level);
    void SetMipMapBias(float bias);
    void SetMipMapBiasNoDirty(float bias);
    void SetUsageMode(TextureUsageMode mode);
    void SetStoredColorSpace(TextureColorSpace colorSpace);
    void SetUsageModeNoDirtyNoApply(TextureUsageMode mode) { m_UsageMode = mode; }
    void SetStoredColorSpaceNoDirtyNoApply(TextureColorSpace colorSpace) { m_ColorSpace = colorSpace; }
    TextureUsageMode GetUsageMode() const { return m_UsageMode; }
    TextureColorSpace GetStoredColorSpace() const { return m_ColorSpace; }
    // The stored colour space in a linear project, else linear (no sRGB decode).
    TextureColorSpace GetActiveTextureColorSpace() const;
    float GetTexelSizeX() const { return m_TexelSizeX; }
    float GetTexelSizeY() const { return m_TexelSizeY; }
    void* GetNativeTexturePtr();

    // Extra owners: the texture is destroyed when the last Release brings the count to 0.
    void Retain() { m_RefCount++; }
    void Release();
    int GetRefCount() const { return m_RefCount; }

    static Texture* FindTextureByID(TextureID id);
    // An identifier already registered keeps its first texture.
    static void TextureIDMapInsert(const std::pair<TextureID, Texture*>& entry);
    static void TextureIDMapErase(TextureID id);
    static int GetMasterTextureLimit();
    static void SetMasterTextureLimit(int limit, bool reloadTextures);
    static AnisotropicFiltering GetAnisoLimit();
    static void SetAnisoLimit(AnisotropicFiltering mode);
    static void SetGlobalAnisoLimits(int minLevel, int maxLevel);
    static void ReloadAll(bool unload, bool load, bool forceUnloadAll);

    static void InitializeClass();
    static void CleanupClass();

protected:
    bool QueryPersistentManagerForDataAvailability() const;
    // True when the texture was reloaded from its file (and its sampling kept);
    // false when the caller must upload its own copy.
    bool ReloadFromStorageIfNeeded(const void* textureData, bool isReadable);

    TextureSettings m_TextureSettings;
    TextureID m_TexID;
    SharedTextureData* m_TexData;
    TextureUsageMode m_UsageMode;
    TextureColorSpace m_ColorSpace;
    int32_t m_RefCount;
    float m_TexelSizeX;
    float m_TexelSizeY;
    int32_t m_MipCount;

private:
    static void ApplyAnisoLimits(AnisotropicFiltering mode, bool forced);
    static TextureIDMap* s_TextureIDMap;
};

// What a 2D upload needs; skipMipLevels is normally the master texture limit.
struct UploadTextureDataParams
{
    TextureID texture;
    const uint8_t* data = nullptr;
    int64_t dataSize = 0;
    int width = 0;
    int height = 0;
    int mipCount = 1;
    int format = kTexFormatRGBA32;
    unsigned int uploadFlags = 0;
    TextureUsageMode usageMode = 0;
    TextureColorSpace colorSpace = kTexColorSpaceLinear;
    int skipMipLevels = 0;
    GfxDevice* device = nullptr;
};

// Skips top mips for the master limit (never below 8 pixels a side) and for
// the device's maximum size; a texture too large even at its last mip is
// replaced by a 1 x 1 ARGB32 stand-in. Always true: device failures are
// logged by the device.
bool UploadTexture2DData(const UploadTextureDataParams& params);

// A fresh device texture identifier from the real device, or from the shared
// counter when no device exists yet.
TextureID CreateTextureIDForTexture();
void FreeTextureIDForTexture(TextureID id);
