/*
 * Holds what textures of every kind share: the device texture ID, the sampler settings, the usage
 * and color space tags, and the process-wide limits on mip levels and anisotropy. Setters store a
 * value and push the settings to the device through ApplySettings; the functions for global limits
 * go over the existing textures to apply settings or upload again. UploadTexture2DData stands
 * apart and picks the mip levels that reach the device. The ID is taken in the constructor and
 * given back in MainThreadCleanup.
 */
#include "Runtime/Graphics/Texture.h"
#include <algorithm>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

Texture::TextureIDMap* Texture::s_TextureIDMap = nullptr;

namespace
{
    int s_MasterTextureLimit = 0;
    Texture::AnisotropicFiltering s_AnisoMode = Texture::kAnisoEnable;
    int s_ForcedMinAniso = Texture::kForcedMinAniso;
    int s_ForcedMaxAniso = Texture::kForcedMaxAniso;
    const int kLinearProjectColorSpace = 1;
    // The master limit never takes a texture below this on either side.
    const int kMinSizeAfterMasterLimit = 8;
    // What a texture too large for the device shows instead: A, R, G, B.
    const uint8_t kTooLargeTexturePixel[4] = { 255, 128, 128, 255 };

    // Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, but 6 & 5 is 4. 0
    // passes as well.
    bool IsPowerOfTwoOrZero(int value) { return (value & (value - 1)) == 0; }

    void ApplySettingsToAllTextures()
    {
        dynamic_array<Object*> textures(kMemTempAlloc);
        Object::FindObjectsOfType(Texture::GetClassIDStatic(), textures, false);
        for (Object* object : textures)
            static_cast<Texture*>(object)->ApplySettings();
    }
}

TextureID CreateTextureIDForTexture()
{
    if (IsGfxDevice())
        return GetUncheckedRealGfxDevice().CreateTextureID();
    return GfxDevice::AllocateTextureID();
}

void FreeTextureIDForTexture(TextureID id)
{
    if (id.IsValid() && IsGfxDevice())
        GetUncheckedRealGfxDevice().FreeTextureID(id);
}

Texture::Texture(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_TexID(), m_TexData(nullptr), m_UsageMode(0), m_ColorSpace(kTexColorSpaceLinear), m_RefCount(0),
      m_TexelSizeX(1.0f), m_TexelSizeY(1.0f), m_MipCount(1)
{
    m_TextureSettings.Reset();
    m_TexID = CreateTextureIDForTexture();
}

Texture::~Texture()
{
}

void Texture::Reset()
{
    Super::Reset();
    m_UsageMode = 0;
    m_ColorSpace = kTexColorSpaceLinear;
}

void Texture::CheckConsistency()
{
    Super::CheckConsistency();
    m_TextureSettings.CheckConsistency();
}

void Texture::MainThreadCleanup()
{
    builtintex::ForgetBuiltinTexture(this);
    // The map entry goes before the ID is freed. In the other order a new texture could be given
    // the same ID while the map still led to this one.
    TextureIDMapErase(m_TexID);
    FreeTextureIDForTexture(m_TexID);
    m_TexID = TextureID();
    Super::MainThreadCleanup();
}

void Texture::ApplySettings()
{
    const bool isNPOT = !(IsPowerOfTwoOrZero(GetGPUWidth()) && IsPowerOfTwoOrZero(GetGPUHeight()));
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), GetActiveTextureColorSpace(), GetShadowSamplingMode(), isNPOT);
}

// Like the setters below, returns early on an unchanged value and so spares the device a call. The
// field is written first because ApplySettings reads it.
void Texture::SetFilterMode(int mode)
{
    if (m_TextureSettings.m_FilterMode == mode)
        return;
    m_TextureSettings.m_FilterMode = mode;
    ApplySettings();
}

void Texture::SetWrapMode(int mode)
{
    if (m_TextureSettings.m_WrapMode == mode)
        return;
    m_TextureSettings.m_WrapMode = mode;
    ApplySettings();
}

void Texture::SetAnisoLevel(int level)
{
    if (m_TextureSettings.m_Aniso == level)
        return;
    m_TextureSettings.m_Aniso = level;
    ApplySettings();
}

void Texture::SetMipMapBias(float bias)
{
    if (m_TextureSettings.m_MipBias == bias)
        return;
    m_TextureSettings.m_MipBias = bias;
    ApplySettings();
}

void Texture::SetMipMapBiasNoDirty(float bias)
{
    SetMipMapBias(bias);
}

void Texture::SetUsageMode(TextureUsageMode mode)
{
    if (m_UsageMode == mode)
        return;
    m_UsageMode = mode;
    ApplySettings();
}

void Texture::SetStoredColorSpace(TextureColorSpace colorSpace)
{
    if (m_ColorSpace == colorSpace)
        return;
    m_ColorSpace = colorSpace;
    ApplySettings();
}

TextureColorSpace Texture::GetActiveTextureColorSpace() const
{
    // The stored color space counts only in a linear project; otherwise the result is linear,
    // whatever was stored.
    return GetActiveColorSpace() == kLinearProjectColorSpace ? m_ColorSpace : kTexColorSpaceLinear;
}

void* Texture::GetNativeTexturePtr()
{
    return IsGfxDevice() ? GetGfxDevice().GetNativeTexturePointer(m_TexID) : nullptr;
}

void Texture::Release()
{
    // The texture may be destroyed here, so a caller must not use it after giving up its
    // reference.
    if (--m_RefCount == 0)
        DestroySingleObject(this);
}

Texture* Texture::FindTextureByID(TextureID id)
{
    if (s_TextureIDMap == nullptr)
        return nullptr;
    TextureIDMap::const_iterator found = s_TextureIDMap->find(id);
    return found != s_TextureIDMap->end() ? found->second : nullptr;
}

void Texture::TextureIDMapInsert(const std::pair<TextureID, Texture*>& entry)
{
    if (s_TextureIDMap != nullptr)
        s_TextureIDMap->insert(entry);
}

void Texture::TextureIDMapErase(TextureID id)
{
    if (s_TextureIDMap != nullptr)
        s_TextureIDMap->erase(id);
}

int Texture::GetMasterTextureLimit()
{
    return s_MasterTextureLimit;
}

void Texture::SetMasterTextureLimit(int limit, bool reloadTextures)
{
    if (limit == s_MasterTextureLimit)
        return;
    s_MasterTextureLimit = limit;
    // Without a reload the new limit is just stored, and textures already on the device are left
    // as they are.
    if (!reloadTextures)
        return;
    dynamic_array<Object*> textures(kMemTempAlloc);
    Object::FindObjectsOfType(Texture::GetClassIDStatic(), textures, false);
    for (Object* object : textures)
    {
        Texture* texture = static_cast<Texture*>(object);
        // A texture that cannot supply its data again would have nothing on the device after the
        // unload, so it keeps its present copy.
        if (!texture->CanReuploadDataToGfxDevice())
            continue;
        texture->UnloadFromGfxDevice(false);
        texture->UploadToGfxDevice();
    }
    // Sprite UVs depend on the textures' sizes on the device.
    Sprite::ReloadAll();
}

Texture::AnisotropicFiltering Texture::GetAnisoLimit()
{
    return s_AnisoMode;
}

// Turns the mode into a range: kAnisoEnable gives 1 to the forced maximum, kAnisoForceEnable the
// forced minimum to the forced maximum, and other modes 1 to 1. forced skips the unchanged-mode
// check for SetGlobalAnisoLimits, which changes the range while the mode stays the same.
void Texture::ApplyAnisoLimits(AnisotropicFiltering mode, bool forced)
{
    if (!forced && mode == s_AnisoMode)
        return;
    s_AnisoMode = mode;
    int minAniso = 1;
    int maxAniso = 1;
    if (mode == kAnisoEnable)
        maxAniso = s_ForcedMaxAniso;
    else if (mode == kAnisoForceEnable)
    {
        minAniso = s_ForcedMinAniso;
        maxAniso = s_ForcedMaxAniso;
    }
    TextureSettings::SetAnisoLimits(minAniso, maxAniso);
    ApplySettingsToAllTextures();
}

void Texture::SetAnisoLimit(AnisotropicFiltering mode)
{
    ApplyAnisoLimits(mode, false);
}

void Texture::SetGlobalAnisoLimits(int minLevel, int maxLevel)
{
    // -1 selects the default for that end. It is resolved before the comparison, so passing -1
    // again is seen as no change.
    if (minLevel == -1)
        minLevel = kForcedMinAniso;
    if (maxLevel == -1)
        maxLevel = kForcedMaxAniso;
    if (minLevel == s_ForcedMinAniso && maxLevel == s_ForcedMaxAniso)
        return;
    s_ForcedMinAniso = minLevel;
    s_ForcedMaxAniso = maxLevel;
    ApplyAnisoLimits(s_AnisoMode, true);
}

void Texture::ReloadAll(bool unload, bool load, bool forceUnloadAll)
{
    // IDs are gathered rather than pointers, so that a texture not in memory can be read from
    // storage inside the loop.
    dynamic_array<int> ids(kMemTempAlloc);
    Object::FindInstanceIDsOfType(Texture::GetClassIDStatic(), ids, true);
    for (int id : ids)
    {
        Object* object = Object::IDToPointer(id);
        if (object == nullptr && GetPersistentManagerPtr() != nullptr)
            object = GetPersistentManager().ReadObject(id, 0);
        if (object == nullptr || !object->IsDerivedFrom(Texture::GetClassIDStatic()))
            continue;
        Texture* texture = static_cast<Texture*>(object);
        if (unload)
            texture->UnloadFromGfxDevice(forceUnloadAll);
        if (load)
            texture->UploadToGfxDevice();
    }
}

bool Texture::QueryPersistentManagerForDataAvailability() const
{
    if (!IsPersistent() || GetPersistentManagerPtr() == nullptr)
        return false;
    return GetPersistentManager().IsObjectAvailable(GetInstanceID());
}

// Acts only when there is no data in memory and the texture is not readable. Reading from disk can
// overwrite the sampler settings, so those set at run time are kept aside, put back and applied.
// true means this path was taken; a non-persistent texture gets only the settings step.
bool Texture::ReloadFromStorageIfNeeded(const void* textureData, bool isReadable)
{
    if (textureData != nullptr || isReadable)
        return false;
    const TextureSettings saved = m_TextureSettings;
    if (IsPersistent() && GetPersistentManagerPtr() != nullptr)
        GetPersistentManager().ReloadFromDisk(this);
    m_TextureSettings = saved;
    ApplySettings();
    return true;
}

void Texture::InitializeClass()
{
    if (s_TextureIDMap == nullptr)
        s_TextureIDMap = KORVI_NEW(TextureIDMap, kMemTexture)();
}

void Texture::CleanupClass()
{
    KORVI_DELETE(s_TextureIDMap, kMemTexture);
}

// Chooses the first mip level to send in two passes: the requested skip, cut back until both sides
// are at least 8 or nothing is skipped, and then further levels while the device limit is
// exceeded. Returns true on every path, also when there was nothing to upload.
bool UploadTexture2DData(const UploadTextureDataParams& params)
{
    if (params.device == nullptr)
        return true;
    GfxDevice& device = *params.device;
    int width = params.width;
    int height = params.height;
    int skip = std::max(0, std::min(params.skipMipLevels, params.mipCount - 1));
    // For 64x16 with a skip of 3 the height would be 2, with 2 it would be 4, and with 1 it is 8,
    // so one level is skipped.
    while (skip > 0 && ((width >> skip) < kMinSizeAfterMasterLimit || (height >> skip) < kMinSizeAfterMasterLimit))
        skip--;
    int64_t offset = 0;
    for (int i = 0; i < skip; i++)
    {
        offset += CalculateImageSize(width, height, params.format);
        width = std::max(width >> 1, 1);
        height = std::max(height >> 1, 1);
    }
    const int maxSize = GetGraphicsCaps().maxTextureSize;
    // The minimum of 8 does not apply here, but the last level is never passed. With a limit of
    // 4096, 16384x16384 in 3 levels ends at 4096 after two steps; with 2 levels it stops at 8192
    // and gets the placeholder below.
    while (skip < params.mipCount - 1 && (width > maxSize || height > maxSize))
    {
        offset += CalculateImageSize(width, height, params.format);
        width = std::max(width >> 1, 1);
        height = std::max(height >> 1, 1);
        skip++;
    }
    if (width > maxSize || height > maxSize)
    {
        device.UploadTexture2D(params.texture, kTexDim2D, kTooLargeTexturePixel, sizeof(kTooLargeTexturePixel), 1, 1, kTexFormatARGB32, 1,
            params.uploadFlags, params.usageMode, params.colorSpace);
        return true;
    }
    const int64_t remaining = params.dataSize - offset;
    // remaining is 0 or less when the data ends within the skipped levels. The upper bound keeps
    // the cast to int below from losing bits.
    if (params.data == nullptr || remaining <= 0 || remaining > INT32_MAX)
    {
        ErrorStringMsg("Texture upload of %dx%d (format %d) has no data for its mips", width, height, params.format);
        return true;
    }
    // Data pointer, size and level count all describe the first level kept, so they have to move
    // together.
    device.UploadTexture2D(params.texture, kTexDim2D, params.data + offset, static_cast<int>(remaining), width, height, params.format,
        params.mipCount - skip, params.uploadFlags, params.usageMode, params.colorSpace);
    return true;
}

void RegisterClass_Texture()
{
    RegisterInitializeClassCallback(Texture::GetClassIDStatic(), &Texture::RegisterClass, &Texture::InitializeClass, nullptr,
        &Texture::CleanupClass);
}
