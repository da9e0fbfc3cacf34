#pragma once
// How a scene's renderers and terrains were grouped into realtime GI
// systems: the renderers of each system, where each system sits in which
// realtime lightmap atlas, the probe sets, and the terrains cut into chunk
// systems. Each scene's lightmap settings store one; the active scene's
// accumulates the mappings of additively loaded scenes (Append shifts their
// indices behind the existing ones) and loses them again on unload (Erase
// closes the gap). A renderer's realtime lightmap index indexes the atlas
// list. Every read is validated: a mapping whose indices leave their arrays
// is cleared with a warning, so no query, Append or Erase indexes outside
// an array. Main thread only.
#include <cstdint>
#include <utility>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraitsHash128.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;
class Renderer;

// One loaded scene's run of an array (lightmaps or realtime GI systems).
struct SceneRange
{
    KorviGUID sceneGUID;
    int32_t sceneHandle = 0;
    int32_t firstIndex = 0;
    int32_t count = 0;
};

// Every lightmap index at or above firstIndex moves by delta; (-1, 0) moves nothing.
struct RemapLightmapIndex
{
    int32_t firstIndex = -1;
    int32_t delta = 0;
    RemapLightmapIndex() = default;
    RemapLightmapIndex(int32_t first, int32_t d) : firstIndex(first), delta(d) {}
};

// -1 when no range has the handle.
int FindSceneIndex(const dynamic_array<SceneRange>& ranges, int sceneHandle);
// Null when no range has the GUID.
const SceneRange* FindSceneRange(const dynamic_array<SceneRange>& ranges, const KorviGUID& guid);

struct EnlightenRendererInformation
{
    static const char* GetTypeString() { return "EnlightenRendererInformation"; }
    template<class TransferFunction> void Transfer(TransferFunction& transfer);

    PPtr<Object> renderer;
    Vector4f dynamicLightmapSTInSystem = Vector4f(1, 1, 0, 0);
    int32_t systemId = 0;
    Hash128 instanceHash;
};

struct EnlightenSystemInformation
{
    static const char* GetTypeString() { return "EnlightenSystemInformation"; }
    template<class TransferFunction> void Transfer(TransferFunction& transfer);

    uint32_t rendererIndex = 0;
    uint32_t rendererSize = 0;
    int32_t atlasIndex = 0;
    int32_t atlasOffsetX = 0;
    int32_t atlasOffsetY = 0;
    Hash128 inputSystemHash;
    Hash128 radiositySystemHash;
};

struct EnlightenSystemAtlasInformation
{
    static const char* GetTypeString() { return "EnlightenSystemAtlasInformation"; }
    template<class TransferFunction> void Transfer(TransferFunction& transfer);

    int32_t atlasSize = 0;
    Hash128 atlasHash;
    int32_t firstSystemId = 0;
};

struct EnlightenTerrainChunksInformation
{
    static const char* GetTypeString() { return "EnlightenTerrainChunksInformation"; }
    template<class TransferFunction> void Transfer(TransferFunction& transfer);

    int32_t firstSystemId = 0;
    int32_t numChunksInX = 0;
    int32_t numChunksInY = 0;
};

class EnlightenSceneMapping
{
public:
    static const char* GetTypeString() { return "EnlightenSceneMapping"; }
    template<class TransferFunction> void Transfer(TransferFunction& transfer);

    EnlightenSceneMapping();

    // --- queries
    const EnlightenRendererInformation* GetRendererInformation(int instanceID) const;
    Hash128 GetInstanceHash(int instanceID) const;
    Hash128 GetInputSystemHash(int instanceID) const;
    Hash128 GetRadiosityHashForRenderer(const Object* object) const;
    const EnlightenRendererInformation* GetRenderersBegin(int systemIndex) const;
    int GetRenderersSize(int systemIndex) const;
    int GetSystemIdFromInputSystemHash(const Hash128& hash) const;
    const EnlightenSystemInformation* GetEnlightenSystemForInputSystemHash(const Hash128& hash) const;
    bool RadiositySystemExists(const Hash128& hash) const;
    const EnlightenSystemAtlasInformation* GetSystemAtlas(const EnlightenSystemInformation* system) const;
    const EnlightenSystemAtlasInformation* GetSystemAtlasForInputSystemHash(const Hash128& hash) const;
    bool GetTerrainMainChunkSystemId(int& systemId, int terrainInstanceID, int* numX = nullptr, int* numY = nullptr) const;
    Hash128 GetTerrainInstanceHash(int terrainInstanceID) const;
    // The chunk's scale-offset in the terrain: (1/numX, 1/numY, (k mod numX)/numX, (k div numX)/numY).
    bool GetTerrainChunkUVST(Vector4f& st, int terrainInstanceID, const Hash128& inputSystemHash) const;
    bool GetTerrainNumChunks(int& numX, int& numY, const Hash128& inputSystemHash) const;
    // The stored scale-offset with a statically batched renderer's own realtime one taken out.
    static Vector4f GetDynamicLightmapSTInSystem(const Renderer* renderer, const EnlightenRendererInformation& information);
    void GetRadiositySystemHashes(dynamic_array<Hash128>& out) const;
    void GetProbesetHashes(dynamic_array<Hash128>& out) const;
    int FindSceneIndex(int sceneHandle) const { return ::FindSceneIndex(m_SceneRanges, sceneHandle); }

    // --- changes
    // The scene ranges become one range over every system (none without systems).
    void SetSceneHandle(int sceneHandle);
    void Append(int sceneHandle, const EnlightenSceneMapping& other);
    // Cuts out the scene's systems, renderers and atlases; the remap of realtime lightmap indices.
    RemapLightmapIndex Erase(int sceneIndex);
    void BuildRemapTables();
    void Clear();
    // True when every index lies within its array; otherwise clears the
    // mapping with a warning naming the fault and answers false.
    bool ValidateOrClear();
    // The fault of the arrays, or null when they are consistent.
    const char* FindInconsistency() const;

    // Every existing, non-persistent object of class Renderer (Terrain), in registry order.
    static void ExtractAllRenderersInScene(dynamic_array<Renderer*>& out);
    static void ExtractAllTerrainsInScene(dynamic_array<Object*>& out);

    bool HasRealtimeSystems() const { return !m_Systems.empty(); }
    int GetSystemAtlasCount() const { return int(m_SystemAtlases.size()); }

    dynamic_array<EnlightenRendererInformation>& GetRenderers() { return m_Renderers; }
    dynamic_array<EnlightenSystemInformation>& GetSystems() { return m_Systems; }
    dynamic_array<Hash128>& GetProbesets() { return m_Probesets; }
    dynamic_array<EnlightenSystemAtlasInformation>& GetSystemAtlases() { return m_SystemAtlases; }
    dynamic_array<EnlightenTerrainChunksInformation>& GetTerrainChunks() { return m_TerrainChunks; }
    const dynamic_array<EnlightenRendererInformation>& GetRenderers() const { return m_Renderers; }
    const dynamic_array<EnlightenSystemInformation>& GetSystems() const { return m_Systems; }
    const dynamic_array<EnlightenSystemAtlasInformation>& GetSystemAtlases() const { return m_SystemAtlases; }
    const dynamic_array<EnlightenTerrainChunksInformation>& GetTerrainChunks() const { return m_TerrainChunks; }
    const dynamic_array<SceneRange>& GetSceneRanges() const { return m_SceneRanges; }

private:
    // The terrain chunk entry's first renderer's instance ID (0 when it has none).
    int TerrainRendererInstanceID(const EnlightenTerrainChunksInformation& chunks) const;

    dynamic_array<EnlightenRendererInformation> m_Renderers;
    dynamic_array<EnlightenSystemInformation> m_Systems;
    dynamic_array<Hash128> m_Probesets;
    dynamic_array<SceneRange> m_SceneRanges;
    dynamic_array<EnlightenSystemAtlasInformation> m_SystemAtlases;
    dynamic_array<EnlightenTerrainChunksInformation> m_TerrainChunks;
    // (instance ID, index into m_Renderers), sorted by ID, one pair per ID.
    dynamic_array<std::pair<int, int> > m_RendererRemap;
};

template<class TransferFunction>
void EnlightenRendererInformation::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(renderer, "renderer");
    transfer.Transfer(dynamicLightmapSTInSystem, "dynamicLightmapSTInSystem");
    transfer.Transfer(systemId, "systemId");
    transfer.Transfer(instanceHash, "instanceHash");
}

template<class TransferFunction>
void EnlightenSystemInformation::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(rendererIndex, "rendererIndex");
    transfer.Transfer(rendererSize, "rendererSize");
    transfer.Transfer(atlasIndex, "atlasIndex");
    transfer.Transfer(atlasOffsetX, "atlasOffsetX");
    transfer.Transfer(atlasOffsetY, "atlasOffsetY");
    transfer.Transfer(inputSystemHash, "inputSystemHash");
    transfer.Transfer(radiositySystemHash, "radiositySystemHash");
}

template<class TransferFunction>
void EnlightenSystemAtlasInformation::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(atlasSize, "atlasSize");
    transfer.Transfer(atlasHash, "atlasHash");
    transfer.Transfer(firstSystemId, "firstSystemId");
}

template<class TransferFunction>
void EnlightenTerrainChunksInformation::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(firstSystemId, "firstSystemId");
    transfer.Transfer(numChunksInX, "numChunksInX");
    transfer.Transfer(numChunksInY, "numChunksInY");
}

template<class TransferFunction>
void EnlightenSceneMapping::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Renderers, "m_Renderers");
    transfer.Transfer(m_Systems, "m_Systems");
    transfer.Transfer(m_Probesets, "m_Probesets");
    transfer.Transfer(m_SystemAtlases, "m_SystemAtlases");
    transfer.Transfer(m_TerrainChunks, "m_TerrainChunks");
    if (transfer.IsReading())
        ValidateOrClear();
    if (transfer.IsReading() || transfer.IsRemapPPtrTransfer())
        BuildRemapTables();
}
