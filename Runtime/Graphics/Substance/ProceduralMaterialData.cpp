/*
 * Holds the data behind a procedural material and keeps the reference counts of the pieces that
 * several records share. A record takes a counted reference on its generator state, its package
 * bytes and its raw output buffers, and drops it when the piece is replaced or the record dies.
 * The setters add the new reference before they drop the old one, so setting the same object again
 * cannot destroy it. Image inputs work differently: each owns its image and 16-bit buffer, and a
 * copied input starts without either.
 */
#include "Runtime/Graphics/Substance/ProceduralMaterialData.h"
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/SubstanceArchive.h"

uint64_t GetProceduralMemoryBudget(int cacheSize)
{
    switch (cacheSize)
    {
        case kProceduralCacheTiny: return 134217728ull;
        case kProceduralCacheMedium: return 268435456ull;
        case kProceduralCacheHeavy: return 536870912ull;
        case kProceduralCacheNoLimit: return 0;
        // Also reached by kProceduralCacheDefault and by negative sizes. The result cannot be 0
        // here, because 0 stands for no limit.
        default: return 1;
    }
}

// --- TextureInput ---

Image& TextureInput::GetImage()
{
    if (m_Image == nullptr)
        m_Image = KORVI_NEW(Image, kMemSubstance)();
    return *m_Image;
}

void TextureInput::SetBuffer(uint16_t* buffer)
{
    // Setting the buffer already held must not free it, since the same pointer is stored again
    // below.
    if (m_Buffer != nullptr && m_Buffer != buffer)
        KORVI_FREE(kMemSubstance, m_Buffer);
    m_Buffer = buffer;
}

void TextureInput::ClearImage()
{
    if (m_Image != nullptr)
        KORVI_DELETE(m_Image, kMemSubstance);
}

void TextureInput::Clean()
{
    SetBuffer(nullptr);
    ClearImage();
}

void TextureInput::CopyFrom(const TextureInput& other)
{
    Clean();
    textureInstanceID = other.textureInstanceID;
    pixels = other.pixels;
    memcpy(description, other.description, sizeof(description));
}

void TextureInput::CheckFor16bOrGrayscaleConversion(bool toGrayscale, bool to16Bit, int pixelBytes)
{
    if ((!toGrayscale && !to16Bit) || m_Image == nullptr || m_Image->GetImageData() == nullptr)
        return;
    const int w = m_Image->GetWidth(), h = m_Image->GetHeight();
    const uint8_t* source = m_Image->GetImageData();
    const int rowBytes = m_Image->GetRowBytes();
    // The loops read three bytes for each pixel, so a row shorter than 3 * w would be read past
    // its end.
    if (w <= 0 || h <= 0 || rowBytes < 3 * w)
        return;
    const size_t samples = size_t(w) * size_t(h);
    if (toGrayscale && to16Bit)
    {
        uint16_t* buffer = static_cast<uint16_t*>(KORVI_MALLOC(kMemSubstance, samples * sizeof(uint16_t)));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
            {
                const uint8_t* p = source + size_t(y) * rowBytes + size_t(x) * 3;
                // Scaling before the division keeps the fraction of the average: a sum of 764
                // gives 764 * 256 / 3 = 65194, where dividing first would give 254 * 256 = 65024.
                // White ends at 65280.
                buffer[size_t(y) * w + x] = uint16_t(((unsigned(p[0]) + p[1] + p[2]) * 256u) / 3u);
            }
        SetBuffer(buffer);
    }
    else if (toGrayscale)
    {
        Image* grey = KORVI_NEW(Image, kMemSubstance)(w, h, kTexFormatAlpha8);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
            {
                const uint8_t* p = source + size_t(y) * rowBytes + size_t(x) * 3;
                grey->GetRowPtr(y)[x] = uint8_t((unsigned(p[0]) + p[1] + p[2]) / 3u);
            }
        // The old image is the source of the loop above, so it can go only now. pixels then has to
        // follow to the new image's bytes.
        ClearImage();
        m_Image = grey;
        pixels = grey->GetImageData();
    }
    else
    {
        // Each sample widens (pixelBytes + 1) / 2 consecutive bytes; the
        // count is bounded by the image's own bytes.
        const int perPixel = pixelBytes > 0 ? (pixelBytes + 1) / 2 : 0;
        const size_t total = std::min(samples * size_t(perPixel), size_t(rowBytes) * size_t(h));
        // total is 0 when pixelBytes is not positive; the allocation still asks for one sample, so
        // its size is never zero.
        uint16_t* buffer = static_cast<uint16_t*>(KORVI_MALLOC(kMemSubstance, std::max<size_t>(total, 1) * sizeof(uint16_t)));
        // Multiplying by 257 repeats the byte in both halves of the sample, so 0 stays 0, 30
        // becomes 7710 and 255 becomes the full 65535.
        for (size_t i = 0; i < total; i++)
            buffer[i] = uint16_t(source[i] * 257u);
        SetBuffer(buffer);
    }
}

// --- raw buffers and generator state ---

SubstanceRawTextureShared::~SubstanceRawTextureShared()
{
    if (m_Buffer != nullptr)
        KORVI_FREE(kMemSubstance, m_Buffer);
}

void SubstanceData::Init()
{
    graphData = nullptr;
    substanceHandle = 0;
    graphDataNotOwned = false;
    // The count starts at zero, so a holder must call AddRef before any Release. A Release at zero
    // would take the count to -1 and free nothing.
    m_RefCount.store(0);
    m_LoadingCount.store(0);
    m_MemoryBudget = 0;
    m_CacheSize = kProceduralCacheDefault;
}

void SubstanceData::AddRef()
{
    m_RefCount.fetch_add(1);
}

void SubstanceData::Release()
{
    // fetch_sub returns the value before the subtraction, so just the caller that drops the last
    // reference sees 1 and goes on to free the record.
    if (m_RefCount.fetch_sub(1) != 1)
        return;
    if (graphData != nullptr && !graphDataNotOwned)
        KORVI_FREE(kMemSubstance, graphData);
    graphData = nullptr;
    SubstanceData* self = this;
    KORVI_DELETE(self, kMemSubstance);
}

void SubstanceData::SetProceduralMemoryBudget(int cacheSize)
{
    m_CacheSize = cacheSize;
    // Stores a small code, not bytes: heavy and no limit share code 3, and a size outside the
    // table gets 0. m_CacheSize keeps the size as it was passed.
    switch (cacheSize)
    {
        case kProceduralCacheTiny: m_MemoryBudget = 1; break;
        case kProceduralCacheMedium: m_MemoryBudget = 2; break;
        case kProceduralCacheHeavy:
        case kProceduralCacheNoLimit: m_MemoryBudget = 3; break;
        default: m_MemoryBudget = 0; break;
    }
}

// --- the material's record ---

ProceduralMaterialData::~ProceduralMaterialData()
{
    Clean();
    // Clean leaves the raw buffers alone, so their references are dropped here.
    for (auto& entry : m_RawTextures)
        entry.second->Release();
}

void ProceduralMaterialData::SetSubstanceData(SubstanceData* data)
{
    if (data != nullptr)
        data->AddRef();
    if (m_SubstanceData != nullptr)
        m_SubstanceData->Release();
    m_SubstanceData = data;
}

void ProceduralMaterialData::SetArchiveData(SubstanceArchiveData* archiveData)
{
    if (archiveData != nullptr)
        archiveData->AddRef();
    if (m_ArchiveData != nullptr)
        m_ArchiveData->Release();
    m_ArchiveData = archiveData;
}

void ProceduralMaterialData::Clean()
{
    SetSubstanceData(nullptr);
    SetArchiveData(nullptr);
}

void ProceduralMaterialData::CopyFromData(const ProceduralMaterialData& other)
{
    if (this == &other)
        return;
    SetSubstanceData(other.m_SubstanceData);
    m_OwnerInstanceID = other.m_OwnerInstanceID;
    m_Flags = other.m_Flags;
    m_Inputs = other.m_Inputs;
    m_TextureInputs = other.m_TextureInputs;
    m_Outputs = other.m_Outputs;
    m_PrototypeName = other.m_PrototypeName;
    m_LoadingBehavior = other.m_LoadingBehavior;
    m_Hash = other.m_Hash;
    SetArchiveData(other.m_ArchiveData);
    // The map assignment below copies bare pointers, so their references are counted by hand.
    // Adding before releasing keeps a buffer alive that both records hold.
    for (auto& entry : other.m_RawTextures)
        entry.second->AddRef();
    for (auto& entry : m_RawTextures)
        entry.second->Release();
    m_RawTextures = other.m_RawTextures;
}

void ProceduralMaterialData::CopyFromMaterial(ProceduralMaterial& material)
{
    CopyFromData(material.GetProceduralData());
    for (ProceduralTextureData& output : m_Outputs)
    {
        // An output counts as valid when its texture is listed by the material and also resolves
        // to a ProceduralTexture. One that is not listed stays invalid.
        output.m_IsValidOutput = false;
        for (const PPtr<ProceduralTexture>& texture : material.GetTextures())
            if (texture == output.m_Texture)
            {
                output.m_IsValidOutput = dynamic_pptr_cast<ProceduralTexture*>(texture) != nullptr;
                break;
            }
    }
}

void ProceduralMaterialData::SyncMaterial(ProceduralMaterial& material)
{
    (void)material;
    for (ProceduralTextureData& output : m_Outputs)
    {
        ProceduralTexture* texture = output.GetProceduralTexture();
        // An output without a texture keeps the validity it had.
        if (texture == nullptr)
            continue;
        texture->OnSyncMaterial(output);
        output.m_IsValidOutput = texture->IsValid() && texture->GetTextureParameters().width != 0;
    }
}

void ProceduralMaterialData::SetAllOutputsDirty(bool dirty)
{
    // The inputs and the record each have their own dirty bit; both change together and the other
    // bits are kept.
    for (SubstanceInput& input : m_Inputs)
        input.flags = dirty ? (input.flags | SubstanceInput::kOutputsDirtyFlag) : (input.flags & ~uint32_t(SubstanceInput::kOutputsDirtyFlag));
    m_Flags = dirty ? (m_Flags | kOutputsDirtyFlag) : (m_Flags & ~uint32_t(kOutputsDirtyFlag));
}

SubstanceRawTextureShared* ProceduralMaterialData::GetTextureRawData(uint32_t key) const
{
    auto it = m_RawTextures.find(key);
    // The pointer is lent without a new reference, so a caller that keeps it must call AddRef.
    return it != m_RawTextures.end() ? it->second : nullptr;
}

void ProceduralMaterialData::SetTextureRawData(uint32_t key, SubstanceRawTextureShared* buffer)
{
    if (buffer != nullptr)
        buffer->AddRef();
    auto it = m_RawTextures.find(key);
    if (it != m_RawTextures.end())
    {
        // Null for a known key erases the entry, while null for an unknown key does nothing.
        it->second->Release();
        if (buffer != nullptr)
            it->second = buffer;
        else
            m_RawTextures.erase(it);
    }
    else if (buffer != nullptr)
        m_RawTextures[key] = buffer;
}

bool ProceduralMaterialData::RemoveTextureRawData(uint32_t key)
{
    auto it = m_RawTextures.find(key);
    if (it == m_RawTextures.end())
        return false;
    it->second->Release();
    m_RawTextures.erase(it);
    return true;
}

void ProceduralMaterialData::ReleaseTextureInputs()
{
    // Frees the images alone; the entries, their descriptions and their 16-bit buffers remain.
    for (TextureInput& input : m_TextureInputs)
        input.ClearImage();
}

SubstanceArchive* ProceduralMaterialData::GetSubstancePackage() const
{
    if (m_ArchiveData == nullptr)
        return nullptr;
    return dynamic_pptr_cast<SubstanceArchive*>(PPtr<SubstanceArchive>(m_ArchiveData->m_ArchiveInstanceID));
}

const char* ProceduralMaterialData::GetSubstancePackageName() const
{
    SubstanceArchive* package = GetSubstancePackage();
    return package != nullptr ? package->GetName() : nullptr;
}
