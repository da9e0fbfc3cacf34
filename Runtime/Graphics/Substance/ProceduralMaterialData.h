#pragma once
// The run-time record of a procedural material, shared whole between a
// material and its clones by copy, and the reference-counted pieces it holds:
// the generator state (SubstanceData, never created by this player, which has
// no generator), the package bytes (SubstanceArchiveData) and raw output
// buffers. Reference counts are atomic so any thread may take and drop them;
// everything else is main-thread data.
#include <cstdint>
#include <map>
#include <vector>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Substance/ProceduralTexture.h"
#include "Runtime/Graphics/Substance/SubstanceInput.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/Hash128.h"

class SubstanceArchive;
class SubstanceArchiveData;
class ProceduralMaterial;

// Cache sizes of the generator: 0 128 MiB, 1 256 MiB, 2 512 MiB, 3 no limit;
// a new generator state starts at 4.
enum ProceduralCacheSize { kProceduralCacheTiny = 0, kProceduralCacheMedium = 1, kProceduralCacheHeavy = 2, kProceduralCacheNoLimit = 3,
    kProceduralCacheDefault = 4 };
// The budget in bytes (0: no limit; 1 for values past the table).
uint64_t GetProceduralMemoryBudget(int cacheSize);

// An image fed into the graph, with the conversions a generator needs.
class TextureInput
{
public:
    TextureInput() {}
    ~TextureInput() { Clean(); }
    TextureInput(const TextureInput& other) { CopyFrom(other); }
    TextureInput& operator=(const TextureInput& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }

    bool HasImage() const { return m_Image != nullptr; }
    Image& GetImage();
    uint16_t* GetBuffer() const { return m_Buffer; }
    // Takes buffer (kMemSubstance, or null) and frees the previous one.
    void SetBuffer(uint16_t* buffer);
    void ClearImage();
    void Clean();
    // Description only: the image and buffer of other are not shared.
    void CopyFrom(const TextureInput& other);
    // The input image holds 3-byte pixels; converts them to one grey channel
    // and/or to 16-bit samples as the graph asks.
    void CheckFor16bOrGrayscaleConversion(bool toGrayscale, bool to16Bit, int pixelBytes);

    int32_t textureInstanceID = 0;
    void* pixels = nullptr;
    uint32_t description[5] = { 0, 0, 0, 0, 0 };

private:
    Image* m_Image = nullptr;
    uint16_t* m_Buffer = nullptr;
};

class SubstanceRawTextureShared : public ThreadSharedObject
{
public:
    // Takes buffer (kMemSubstance).
    explicit SubstanceRawTextureShared(uint8_t* buffer) : m_Buffer(buffer) {}
    uint8_t* GetBuffer() const { return m_Buffer; }

private:
    ~SubstanceRawTextureShared() override;
    uint8_t* m_Buffer;
};

// Generator state shared between the materials of one package.
class SubstanceData
{
public:
    void Init();
    void AddRef();
    // At zero frees the graph data (unless not owned) and the record.
    void Release();
    void OnMaterialBeginLoading() { m_LoadingCount.fetch_add(1); }
    void OnMaterialFinishedLoading() { m_LoadingCount.fetch_sub(1); }
    bool AreMaterialsLoading() const { return m_LoadingCount.load() > 0; }
    void SetProceduralMemoryBudget(int cacheSize);
    int GetMemoryBudgetCode() const { return m_MemoryBudget; }
    int GetCacheSize() const { return m_CacheSize; }
    int GetRefCount() const { return m_RefCount.load(); }

    void* graphData = nullptr;
    int32_t substanceHandle = 0;
    bool graphDataNotOwned = false;

private:
    std::atomic<int32_t> m_RefCount{ 0 };
    std::atomic<int32_t> m_LoadingCount{ 0 };
    int32_t m_MemoryBudget = 0;
    int32_t m_CacheSize = kProceduralCacheDefault;
};

class ProceduralMaterialData
{
public:
    // Bits of m_Flags this player acts on; the others are stored and kept.
    enum
    {
        kLegacyLoadingBehaviorFlag = 0x1,
        kCloneNotRebuiltFlag = 0x8,
        kClearedInClonesFlag = 0x20,
        kCloneFlag = 0x80,
        kBrokenFlag = 0x800,
        kReadableFlag = 0x1000,
        kTransientFlag = 0x20000,
        kFrozenFlag = 0x40000,
        kOutputsDirtyFlag = 0x80000
    };
    typedef std::vector<SubstanceInput, stl_allocator<SubstanceInput, kMemSubstanceId> > Inputs;
    typedef std::vector<TextureInput, stl_allocator<TextureInput, kMemSubstanceId> > TextureInputs;
    typedef std::vector<ProceduralTextureData, stl_allocator<ProceduralTextureData, kMemSubstanceId> > Outputs;
    typedef std::map<uint32_t, SubstanceRawTextureShared*, std::less<uint32_t>,
        stl_allocator<std::pair<const uint32_t, SubstanceRawTextureShared*>, kMemSubstanceId> > RawTextures;

    ProceduralMaterialData() {}
    ~ProceduralMaterialData();
    ProceduralMaterialData(const ProceduralMaterialData&) = delete;
    ProceduralMaterialData& operator=(const ProceduralMaterialData&) = delete;

    void CopyFromData(const ProceduralMaterialData& other);
    void CopyFromMaterial(ProceduralMaterial& material);
    // Hands every output description to its texture.
    void SyncMaterial(ProceduralMaterial& material);
    void SetAllOutputsDirty(bool dirty);
    void SetArchiveData(SubstanceArchiveData* archiveData);
    SubstanceArchiveData* GetArchiveData() const { return m_ArchiveData; }
    // Drops the generator state and package references.
    void Clean();
    SubstanceRawTextureShared* GetTextureRawData(uint32_t key) const;
    void SetTextureRawData(uint32_t key, SubstanceRawTextureShared* buffer);
    bool RemoveTextureRawData(uint32_t key);
    void ReleaseTextureInputs();
    // The package object, loaded if needed; null without package bytes.
    SubstanceArchive* GetSubstancePackage() const;
    const char* GetSubstancePackageName() const;
    SubstanceData* GetSubstanceData() const { return m_SubstanceData; }
    void SetSubstanceData(SubstanceData* data);

    int32_t m_OwnerInstanceID = 0;
    KorviStr m_PrototypeName;
    uint32_t m_Flags = 0;
    Inputs m_Inputs;
    TextureInputs m_TextureInputs;
    Outputs m_Outputs;
    RawTextures m_RawTextures;
    Hash128 m_Hash;
    int32_t m_LoadingBehavior = 1;

private:
    SubstanceData* m_SubstanceData = nullptr;
    SubstanceArchiveData* m_ArchiveData = nullptr;
};
