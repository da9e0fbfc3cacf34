/*
 * Holds the stored pixels of one procedural output and keeps a device texture for it: the baked
 * image if its data passes the checks, else a one-pixel placeholder. Transfer fills the baked
 * fields, AwakeFromLoad picks the upload, and the uploaded flag and m_UploadState record the
 * result for RemoveTexture and later awakes. A baked upload drops the bytes in memory, so the
 * methods that read this object's pixels work only before it, and UploadToGfxDevice has to reload
 * them. Links to materials are kept as references that are resolved at each use and may give null.
 */
#include "Runtime/Graphics/Substance/ProceduralTexture.h"
#include <algorithm>
#include <cstring>
#include <string>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializeTraitsHash128.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The usage modes of normal maps, which cannot live in DXT1.
    bool IsNormalMapUsage(int usageMode) { return usageMode == 3 || usageMode == 4; }
    // The placeholder's pixel in ARGB32: opaque pure blue.
    const uint8_t kWaitingPixel[4] = { 0xFF, 0x00, 0x00, 0xFF };
    enum { kBakedUploadFlags = 2, kWaitingUploadFlags = 1 };
}

template<class TransferFunction>
void TextureParameters::Transfer(TransferFunction& transfer)
{
    // Data without a type tree is read by position, so the order of these fields is part of the
    // stored form.
    transfer.Transfer(width, "width");
    transfer.Transfer(height, "height");
    transfer.Transfer(mipLevels, "mipLevels");
    transfer.Transfer(textureFormat, "textureFormat");
}

// Copies field by field, so a new member has to be added here too. The upload state is copied as
// well, although the device texture belongs to the source; OnSyncMaterial puts its own state back
// for that reason.
void ProceduralTextureData::CopyFromData(const ProceduralTextureData& other)
{
    m_Texture = other.m_Texture;
    Type = other.Type;
    m_TextureStateFlags = other.m_TextureStateFlags;
    AlphaSource = other.AlphaSource;
    m_TextureFormatInUse = other.m_TextureFormatInUse;
    Format = other.Format;
    AlphaSourceIsGrayscale = other.AlphaSourceIsGrayscale;
    m_AlphaSourceIsInverted = other.m_AlphaSourceIsInverted;
    m_Mipmaps = other.m_Mipmaps;
    m_SubstanceTextureUID = other.m_SubstanceTextureUID;
    m_AlphaSourceUID = other.m_AlphaSourceUID;
    m_UploadState = other.m_UploadState;
    m_IsValidOutput = other.m_IsValidOutput;
    m_RecordedUsageMode = other.m_RecordedUsageMode;
}

void ProceduralTextureData::CopyFromTexture(const ProceduralTexture* texture)
{
    if (texture == nullptr)
    {
        // No texture resets the record to its defaults, so nothing of an earlier texture stays
        // behind.
        CopyFromData(ProceduralTextureData());
        return;
    }
    CopyFromData(texture->GetProceduralData());
    // These two are taken from the texture as it is now, replacing the possibly older values that
    // CopyFromData has just brought over.
    m_RecordedUsageMode = texture->GetUsageMode();
    m_IsValidOutput = texture->IsValid() && texture->GetTextureParameters().width != 0;
}

ProceduralTexture* ProceduralTextureData::GetProceduralTexture() const
{
    // AwakeFromLoad points m_Texture at the texture itself, so a copy of the record still leads
    // back to its source.
    return dynamic_pptr_cast<ProceduralTexture*>(m_Texture);
}

ProceduralTexture::ProceduralTexture(const MemLabelId& label, ObjectCreationMode mode)
    : Texture(label, mode), m_BakedData(kMemSubstance), m_IsValid(false)
{
}

ProceduralTexture::~ProceduralTexture()
{
}

void ProceduralTexture::MainThreadCleanup()
{
    // The destructor does not free the device texture, so it has to go here, before the base class
    // cleans up.
    RemoveTexture();
    Super::MainThreadCleanup();
}

int ProceduralTexture::GetStorageMemorySize() const
{
    // The parameters come from the stored form: a mip count past the chain
    // counts the chain only.
    const TextureParameters& p = m_TextureParameters;
    // Unset or damaged parameters count as no memory and never reach the size calculation.
    if (p.width <= 0 || p.height <= 0 || !IsValidTextureFormat(p.textureFormat))
        return 0;
    const int mips = std::min(p.mipLevels, CalculateMipMapCount3D(p.width, p.height, 1));
    // The sum is capped in 64 bits before the cast; a chain above 2 GB would otherwise turn
    // negative.
    return int(std::min<int64_t>(CalculateMipMapOffset(p.width, p.height, p.textureFormat, mips), INT32_MAX));
}

void ProceduralTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    m_Data.m_Texture = PPtr<ProceduralTexture>(GetInstanceID());
    // The result is dropped: the cast serves to resolve the material reference, and is skipped
    // when the threaded bit is set, unless the mode is the invalid one.
    if (mode == kDefaultAwakeFromLoadInvalid || (mode & kDidLoadThreaded) == 0)
        (void)dynamic_pptr_cast<ProceduralMaterial*>(m_SubstanceMaterial);
    if (IsBaked())
    {
        // A placeholder may give way to the baked image. An image already uploaded stays, so
        // waking again does not repeat the upload.
        if (m_Data.m_UploadState == ProceduralTextureData::kUploadNone || m_Data.m_UploadState == ProceduralTextureData::kUploadPlaceholder)
            UploadBakedTexture();
    }
    else if (m_Data.m_UploadState == ProceduralTextureData::kUploadNone)
        UploadWaitingTexture();
    FixNormalUsageAndFormatAtRuntime();
}

// Tells whether the baked bytes can be uploaded, and logs the first fault found. The order
// matters: size and format are checked before the mip calculations that use them. A 4x4 RGBA32
// image with three mips needs 64 + 16 + 4 = 84 bytes; more are accepted, fewer are not.
bool ProceduralTexture::CheckBakedData() const
{
    const TextureParameters& p = m_BakedParameters;
    const char* fault = nullptr;
    if (p.width < 1 || p.height < 1 || p.width > Texture2D::kMaxTextureSide || p.height > Texture2D::kMaxTextureSide)
        fault = "size outside 1..16384";
    else if (!IsValidTextureFormat(p.textureFormat))
        fault = "invalid format";
    else if (p.mipLevels < 1 || p.mipLevels > CalculateMipMapCount3D(p.width, p.height, 1))
        fault = "mip count outside the chain";
    else if (uint64_t(CalculateMipMapOffset(p.width, p.height, p.textureFormat, p.mipLevels)) > uint64_t(m_BakedData.size()))
        fault = "baked data shorter than its mips";
    if (fault == nullptr)
        return true;
    KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Corrupt procedural texture data: %s (%dx%d, format %d, %d mips, %llu bytes)", fault,
        p.width, p.height, p.textureFormat, p.mipLevels, static_cast<unsigned long long>(m_BakedData.size()));
    return false;
}

void ProceduralTexture::UploadBakedTexture()
{
    // Damaged baked data would make the device read past the bytes: the
    // placeholder shows instead.
    if (!CheckBakedData())
    {
        UploadWaitingTexture();
        return;
    }
    // The baked image reuses m_TexID, so a placeholder under that ID is deleted first.
    RemoveTexture();
    // CheckBakedData has ruled out a zero width and height, so both divisions are defined.
    m_TexelSizeX = 1.0f / float(m_BakedParameters.width);
    m_TexelSizeY = 1.0f / float(m_BakedParameters.height);
    // The texture's own colour space counts only while the active one is 1. Upload and sampler
    // settings below must get the same value.
    const TextureColorSpace colorSpace = GetActiveColorSpace() == 1 ? m_ColorSpace : kTexColorSpaceLinear;
    if (IsGfxDevice())
    {
        UploadTextureDataParams params;
        params.texture = m_TexID;
        // Points into m_BakedData without a copy, so the array must not change until the upload
        // call has returned.
        params.data = m_BakedData.data();
        params.dataSize = int64_t(m_BakedData.size());
        params.width = m_BakedParameters.width;
        params.height = m_BakedParameters.height;
        params.mipCount = m_BakedParameters.mipLevels;
        params.format = m_BakedParameters.textureFormat;
        params.uploadFlags = kBakedUploadFlags;
        params.usageMode = m_UsageMode;
        params.colorSpace = colorSpace;
        params.skipMipLevels = Texture::GetMasterTextureLimit();
        params.device = &GetUncheckedGfxDevice();
        UploadTexture2DData(params);
    }
    TextureIDMapInsert(std::make_pair(m_TexID, static_cast<Texture*>(this)));
    // Set even without a device, so the rest of the class sees the same state in both cases.
    m_Data.m_TextureStateFlags |= ProceduralTextureData::kTextureUploadedFlag;
    m_Data.m_UploadState = ProceduralTextureData::kUploadBaked;
    m_TextureSettings.Apply(m_TexID, GetDimension(), m_BakedParameters.mipLevels != 1, colorSpace, GetShadowSamplingMode(), false);
    // From here the parameters describe what was uploaded; GetStorageMemorySize and the validity
    // test in OnSyncMaterial read them.
    m_TextureParameters = m_BakedParameters;
    // Comes last, as the upload reads these bytes. Afterwards GetPixels32 returns false and
    // UploadToGfxDevice takes its reload path.
    m_BakedData.clear();
}

// Shows a single pixel until real content arrives. The baked data and m_TextureParameters stay as
// they are, so the placeholder's size of 1x1 never passes for the output's own.
void ProceduralTexture::UploadWaitingTexture()
{
    RemoveTexture();
    if (IsGfxDevice())
        GetGfxDevice().UploadTexture2D(m_TexID, GetDimension(), kWaitingPixel, 4, 1, 1, kTexFormatARGB32, 1, kWaitingUploadFlags, m_UsageMode,
            kTexColorSpaceLinear);
    TextureIDMapInsert(std::make_pair(m_TexID, static_cast<Texture*>(this)));
    // This state lets a later AwakeFromLoad replace the pixel with the baked image.
    m_Data.m_UploadState = ProceduralTextureData::kUploadPlaceholder;
    m_Data.m_TextureStateFlags |= ProceduralTextureData::kTextureUploadedFlag;
    m_TextureSettings.Apply(m_TexID, kTexDim2D, false, kTexColorSpaceLinear, GetShadowSamplingMode(), false);
}

void ProceduralTexture::RemoveTexture()
{
    // Makes a second call harmless and keeps an ID that was never uploaded from being deleted.
    if ((m_Data.m_TextureStateFlags & ProceduralTextureData::kTextureUploadedFlag) == 0)
        return;
    if (IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
    m_Data.m_TextureStateFlags &= ~uint32_t(ProceduralTextureData::kTextureUploadedFlag);
    // Back to none, so that the next AwakeFromLoad uploads again. m_TexID is kept for that upload.
    m_Data.m_UploadState = ProceduralTextureData::kUploadNone;
}

void ProceduralTexture::UploadToGfxDevice()
{
    // A width of zero means there is no baked image to restore.
    if (m_BakedParameters.width == 0)
        return;
    if (m_BakedData.empty())
    {
        // The pixels went to the device and were dropped: read them again.
        if (PersistentManager* manager = GetPersistentManagerPtr())
            manager->ReloadFromDisk(this);
        return;
    }
    UploadBakedTexture();
}

void ProceduralTexture::FixNormalUsageAndFormatAtRuntime()
{
    m_Data.m_TextureFormatInUse = GetSubstanceTextureFormat(m_Data.Format, false);
    // For a recorded usage mode of 3 or 4 DXT1 becomes DXT5, and other formats stay. The mode is
    // recorded after this test, so a change of m_UsageMode counts from the next call on.
    if (IsNormalMapUsage(m_Data.m_RecordedUsageMode) && m_Data.m_TextureFormatInUse == kTexFormatDXT1)
        m_Data.m_TextureFormatInUse = kTexFormatDXT5;
    m_Data.m_RecordedUsageMode = m_UsageMode;
}

// Copies the top mip of the baked image as RGBA32. Position is ignored, and width and height serve
// only to measure the caller's buffer. A wrong output format or an unreadable owner is logged; the
// later refusals return false silently.
bool ProceduralTexture::GetPixels32(int x, int y, int width, int height, ColorRGBA32* colors) const
{
    (void)x;
    (void)y;
    ProceduralMaterial* owner = GetOwner();
    if (m_Data.Format != kSubstanceOutputFormatRAW)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(), "Substance %s should be set to RAW in order to use GetPixels32 on its texture outputs.",
            owner != nullptr ? owner->GetName() : "");
        return false;
    }
    // Without an owner there is no readable flag to ask, and the copy goes on.
    if (owner != nullptr && (owner->GetFlags() & kReadableMaterialFlag) == 0)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(),
            "The isReadable property of Substance %s should be set to true in order to use GetPixels32 on its texture outputs.", owner->GetName());
        return false;
    }
    if (m_BakedData.empty() || colors == nullptr)
        return false;
    const int format = m_BakedParameters.textureFormat;
    if (format != kTexFormatRGBA32 && format != kTexFormatARGB32)
        return false;
    // Only the pixel count is compared: for a 4x4 image a 2x8 buffer passes with 16 pixels, yet
    // its rows are filled four pixels wide.
    const int bw = m_BakedParameters.width, bh = m_BakedParameters.height;
    // The whole baked image is copied: the caller's buffer must hold it, and
    // the baked bytes must hold it too.
    if (bw <= 0 || bh <= 0 || int64_t(width) * height < int64_t(bw) * bh || uint64_t(m_BakedData.size()) < uint64_t(bw) * uint64_t(bh) * 4)
        return false;
    // The cast is needed because ImageReference takes a writable pointer; the blit only reads from
    // the source.
    ImageReference source(bw, bh, GetRowBytesFromWidthAndFormat(bw, format), format, const_cast<uint8_t*>(m_BakedData.data()));
    ImageReference target(bw, bh, bw * 4, kTexFormatRGBA32, colors);
    target.BlitImage(source, ImageReference::kBlitCopy);
    return true;
}

// Writes straight into dst if it has exactly the layout GetPixels32 produces. Otherwise the pixels
// go through a temporary image, and the final blit converts format and size.
bool ProceduralTexture::ExtractImageImpl(ImageReference* dst, int blitMode, bool, int) const
{
    if (dst == nullptr)
        return false;
    const int bw = m_BakedParameters.width, bh = m_BakedParameters.height;
    Image* temporary = nullptr;
    ColorRGBA32* target = nullptr;
    // The row size must match too: GetPixels32 writes rows without gaps, so a padded image needs
    // the temporary.
    if (dst->GetFormat() == kTexFormatRGBA32 && dst->GetWidth() == bw && dst->GetHeight() == bh && dst->GetRowBytes() == bw * 4)
        target = reinterpret_cast<ColorRGBA32*>(dst->GetImageData());
    else if (bw <= 0 || bh <= 0 || bw > Texture2D::kMaxTextureSide || bh > Texture2D::kMaxTextureSide ||
             uint64_t(m_BakedData.size()) < uint64_t(bw) * uint64_t(bh) * 4)
    {
        // No temporary image for pixels that cannot be read anyway (the
        // stored size may be anything).
        ErrorStringObject("Texture data not accessible.", this);
        return false;
    }
    else
    {
        temporary = KORVI_NEW(Image, kMemGI)(bw, bh, kTexFormatRGBA32);
        target = reinterpret_cast<ColorRGBA32*>(temporary->GetImageData());
    }
    if (target == nullptr)
    {
        // Every exit after the allocation has to free the temporary; it is null on the direct
        // path.
        if (temporary != nullptr)
            KORVI_DELETE(temporary, kMemGI);
        return false;
    }
    if (!GetPixels32(0, 0, bw, bh, target))
    {
        ErrorStringObject("Texture data not accessible.", this);
        if (temporary != nullptr)
            KORVI_DELETE(temporary, kMemGI);
        return false;
    }
    if (temporary != nullptr)
    {
        dst->BlitImage(*temporary, blitMode);
        KORVI_DELETE(temporary, kMemGI);
    }
    return true;
}

void ProceduralTexture::SetOwner(ProceduralMaterial* material)
{
    // The first owner stays: once an ID is set, later calls change nothing, not even with null.
    // SetSubstanceMaterial, in contrast, replaces its reference each time.
    if (m_Owner.GetInstanceID() == 0)
        m_Owner = PPtr<ProceduralMaterial>(material != nullptr ? material->GetInstanceID() : 0);
}

ProceduralMaterial* ProceduralTexture::GetOwner() const
{
    return dynamic_pptr_cast<ProceduralMaterial*>(m_Owner);
}

void ProceduralTexture::SetSubstanceMaterial(ProceduralMaterial* material)
{
    m_SubstanceMaterial = PPtr<ProceduralMaterial>(material != nullptr ? material->GetInstanceID() : 0);
}

void ProceduralTexture::SetAlphaSource(ProceduralOutputType type, uint32_t uid, bool isGrayscale, bool isInverted)
{
    m_Data.AlphaSource = type;
    // The output's ID goes into the upper 32 bits and the lower half is kept: with uid 5,
    // 0x0000000200000007 becomes 0x0000000500000007.
    m_Data.m_AlphaSourceUID = (uint64_t(uid) << 32) | (m_Data.m_AlphaSourceUID & 0xFFFFFFFFull);
    m_Data.AlphaSourceIsGrayscale = isGrayscale;
    m_Data.m_AlphaSourceIsInverted = isInverted;
}

// Makes the output its own alpha source with type none. Without an owner it counts as not
// grayscale.
void ProceduralTexture::ResetAlphaSource()
{
    const uint32_t uid = m_Data.GetOutputUID();
    ProceduralMaterial* owner = GetOwner();
    SetAlphaSource(kProceduralOutputNone, uid, owner != nullptr && owner->IsOutputGrayscale(uid), false);
}

bool ProceduralTexture::IsGrayscale() const
{
    // Asks the substance material, while ResetAlphaSource asks the owner; the two references are
    // set separately and may differ.
    ProceduralMaterial* material = dynamic_pptr_cast<ProceduralMaterial*>(m_SubstanceMaterial);
    return material != nullptr && material->IsOutputGrayscale(m_Data.GetOutputUID());
}

void ProceduralTexture::OnSyncMaterial(const ProceduralTextureData& data)
{
    // The upload state describes this object's device texture. With the values from data,
    // RemoveTexture could skip a texture that exists or delete one that does not.
    const uint32_t stateFlags = m_Data.m_TextureStateFlags;
    const int32_t uploadState = m_Data.m_UploadState;
    m_Data.CopyFromData(data);
    m_Data.m_TextureStateFlags = stateFlags;
    m_Data.m_UploadState = uploadState;
    // Worked out anew from this texture, because the copied value speaks for the record passed in.
    m_Data.m_IsValidOutput = m_IsValid && m_TextureParameters.width != 0;
}

// Builds a copy of the pixels in memory from a clone of the material, because this texture's own
// bytes may be gone after an upload. Returns null if there is no material, no clone, no output
// with the same UID or no usable pixels.
SharedTextureData* ProceduralTexture::AcquireSharedTextureData()
{
    ProceduralMaterial* material = dynamic_pptr_cast<ProceduralMaterial*>(m_SubstanceMaterial);
    if (material == nullptr)
        return nullptr;
    ProceduralMaterial* clone = material->CloneMaterialForExport(true);
    if (clone == nullptr)
        return nullptr;
    SharedTextureData* result = nullptr;
    for (const PPtr<ProceduralTexture>& reference : clone->GetTextures())
    {
        ProceduralTexture* texture = dynamic_pptr_cast<ProceduralTexture*>(reference);
        // The clone's textures are other objects, so the output is recognised by its UID.
        if (texture == nullptr || texture->m_Data.GetOutputUID() != m_Data.GetOutputUID())
            continue;
        const TextureParameters& p = texture->m_BakedParameters;
        const dynamic_array<uint8_t>& bytes = texture->m_BakedData;
        // The copy is described as RGBA32: other baked formats, or bytes
        // shorter than the size, would be read past by its users.
        const bool usable = (p.textureFormat == kTexFormatRGBA32 || p.textureFormat == kTexFormatARGB32) && p.width > 0 && p.height > 0 &&
                            p.mipLevels >= 1 && p.mipLevels <= CalculateMipMapCount3D(p.width, p.height, 1) &&
                            uint64_t(bytes.size()) >= uint64_t(CalculateMipMapOffset(p.width, p.height, kTexFormatRGBA32, p.mipLevels)) &&
                            bytes.size() <= size_t(INT32_MAX);
        if (usable)
        {
            result = KORVI_NEW(SharedTextureData, kMemTexture)(kMemTexture, p.width, p.height, kTexFormatRGBA32, uint32_t(bytes.size()), 1u,
                p.mipLevels, false, true);
            // The result may lack its buffer; it is then returned without pixels.
            if (result->GetData() != nullptr)
                memcpy(result->GetData(), bytes.data(), bytes.size());
        }
        // The search ends at the first output with this UID, even if its data was not usable.
        break;
    }
    // The bytes belong to the clone's texture, so the clone goes only after they have been copied.
    DestroySingleObject(clone);
    return result;
}

// Copies the bytes, so the caller keeps its own. Size and parameters are not compared here;
// CheckBakedData does that before an upload.
void ProceduralTexture::SetBakedData(const TextureParameters& parameters, const uint8_t* bytes, size_t size)
{
    m_BakedParameters = parameters;
    m_BakedData.assign(bytes, bytes + size);
}

template<class TransferFunction>
void ProceduralTexture::Transfer(TransferFunction& transfer)
{
    // The base class's fields come first. Order, names and alignment steps are all part of the
    // stored form and must stay the same for reading and writing.
    Super::Transfer(transfer);
    transfer.Transfer(m_SubstanceMaterial, "m_SubstanceMaterial");
    transfer.Transfer(m_Data.m_SubstanceTextureUID, "m_SubstanceTextureUID");
    transfer.Transfer(m_Data.Type, "Type");
    transfer.Transfer(m_Data.AlphaSource, "AlphaSource");
    transfer.Transfer(m_Data.m_AlphaSourceUID, "m_AlphaSourceUID");
    transfer.Transfer(m_Data.AlphaSourceIsGrayscale, "AlphaSourceIsGrayscale");
    transfer.Transfer(m_Data.m_AlphaSourceIsInverted, "m_AlphaSourceIsInverted");
    // Pads after the two flags, so that m_Mipmaps starts on an aligned position.
    transfer.Align();
    transfer.Transfer(m_Data.m_Mipmaps, "m_Mipmaps");
    transfer.Transfer(m_Data.Format, "Format");
    // Stored data may hold any number; one outside the known formats becomes 0 before
    // FixNormalUsageAndFormatAtRuntime looks it up.
    if (m_Data.Format < 0 || m_Data.Format >= kSubstanceOutputFormatCount)
        m_Data.Format = 0;
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_BakedData, "m_BakedData");
    // The byte array may end anywhere: after five bytes, three more are skipped before the
    // parameters.
    transfer.Align();
    transfer.Transfer(m_BakedParameters, "m_BakedParameters");
    transfer.Transfer(m_TextureParameters, "m_TextureParameters");
    // Both go through 32-bit locals and reach the members only on reading. The usage mode is
    // stored under the name m_LightmapFormat, which the safe reader looks for, so it must not be
    // renamed.
    int32_t usageMode = m_UsageMode, colorSpace = m_ColorSpace;
    transfer.Transfer(usageMode, "m_LightmapFormat");
    transfer.Transfer(colorSpace, "m_ColorSpace");
    if (transfer.IsReading())
    {
        m_UsageMode = usageMode;
        m_ColorSpace = TextureColorSpace(colorSpace);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(ProceduralTexture)

void RegisterClass_ProceduralTexture()
{
    RegisterInitializeClassCallback(ProceduralTexture::GetClassIDStatic(), &ProceduralTexture::RegisterClass, nullptr, nullptr, nullptr);
}
