/*
 * Keeps the realtime GI tables of one or more scenes: renderers, systems, atlases and terrain
 * chunks that refer to one another by array index. Append joins another mapping by shifting its
 * indices past those already held, and Erase cuts one scene out and shifts the later ones down.
 * After such a change all indices are checked, a fault clears everything, and the sorted table
 * from instance ID to renderer is rebuilt. Queries follow stored indices without checking them, so
 * they depend on that validation. Pointers they return lead into the arrays and last only until
 * the next change.
 */
#include "Runtime/Graphics/EnlightenSceneMapping.h"
#include <algorithm>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ClassIDType kRendererClassID = 25;
    const ClassIDType kTerrainClassID = 218;
    // Terrain chunk grids are at most this many systems; a count beyond it is damage.
    const int64_t kMaxTerrainChunkSystems = int64_t(1) << 31;
}

// The result is a position in ranges, which is what Erase takes, not a system index. The first
// entry with the handle wins; -1 means none.
int FindSceneIndex(const dynamic_array<SceneRange>& ranges, int sceneHandle)
{
    for (size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].sceneHandle == sceneHandle)
            return int(i);
    return -1;
}

// Compares the GUIDs as raw bytes and returns the first match, as a pointer into ranges that must
// not outlive a change to the array.
const SceneRange* FindSceneRange(const dynamic_array<SceneRange>& ranges, const KorviGUID& guid)
{
    for (const SceneRange& range : ranges)
        if (std::memcmp(&range.sceneGUID, &guid, sizeof(KorviGUID)) == 0)
            return &range;
    return nullptr;
}

EnlightenSceneMapping::EnlightenSceneMapping()
    : m_Renderers(kMemRenderer), m_Systems(kMemRenderer), m_Probesets(kMemRenderer), m_SceneRanges(kMemRenderer),
      m_SystemAtlases(kMemRenderer), m_TerrainChunks(kMemRenderer), m_RendererRemap(kMemRenderer)
{
}

// --- queries

const EnlightenRendererInformation* EnlightenSceneMapping::GetRendererInformation(int instanceID) const
{
    // Binary search, so m_RendererRemap must be sorted by instance ID. Its second member is a
    // position in m_Renderers, which is why the table has to be rebuilt whenever renderers are
    // added, removed or moved.
    auto it = std::lower_bound(m_RendererRemap.begin(), m_RendererRemap.end(), instanceID,
                               [](const std::pair<int, int>& entry, int id) { return entry.first < id; });
    if (it == m_RendererRemap.end() || it->first != instanceID)
        return nullptr;
    return &m_Renderers[size_t(it->second)];
}

Hash128 EnlightenSceneMapping::GetInstanceHash(int instanceID) const
{
    const EnlightenRendererInformation* info = GetRendererInformation(instanceID);
    return info != nullptr ? info->instanceHash : Hash128();
}

// An unknown renderer gives a default Hash128. For a known one, systemId is used as an index
// unchecked; FindInconsistency is what keeps it in range.
Hash128 EnlightenSceneMapping::GetInputSystemHash(int instanceID) const
{
    const EnlightenRendererInformation* info = GetRendererInformation(instanceID);
    return info != nullptr ? m_Systems[size_t(info->systemId)].inputSystemHash : Hash128();
}

// A null object is looked up as instance ID 0, so it gives the default hash unless the table has
// an entry for 0.
Hash128 EnlightenSceneMapping::GetRadiosityHashForRenderer(const Object* object) const
{
    const EnlightenRendererInformation* info = GetRendererInformation(object != nullptr ? object->GetInstanceID() : 0);
    return info != nullptr ? m_Systems[size_t(info->systemId)].radiositySystemHash : Hash128();
}

// Each system owns one contiguous run of m_Renderers, starting here and GetRenderersSize long. A
// system without renderers still gets a non-null pointer, so read the size before dereferencing; a
// bad index gives null here and 0 there.
const EnlightenRendererInformation* EnlightenSceneMapping::GetRenderersBegin(int systemIndex) const
{
    if (systemIndex < 0 || size_t(systemIndex) >= m_Systems.size())
        return nullptr;
    return m_Renderers.data() + m_Systems[size_t(systemIndex)].rendererIndex;
}

int EnlightenSceneMapping::GetRenderersSize(int systemIndex) const
{
    if (systemIndex < 0 || size_t(systemIndex) >= m_Systems.size())
        return 0;
    return int(m_Systems[size_t(systemIndex)].rendererSize);
}

// Linear search; if several systems share the hash, the lowest index is returned.
int EnlightenSceneMapping::GetSystemIdFromInputSystemHash(const Hash128& hash) const
{
    for (size_t i = 0; i < m_Systems.size(); ++i)
        if (m_Systems[i].inputSystemHash == hash)
            return int(i);
    return -1;
}

const EnlightenSystemInformation* EnlightenSceneMapping::GetEnlightenSystemForInputSystemHash(const Hash128& hash) const
{
    const int id = GetSystemIdFromInputSystemHash(hash);
    return id >= 0 ? &m_Systems[size_t(id)] : nullptr;
}

bool EnlightenSceneMapping::RadiositySystemExists(const Hash128& hash) const
{
    for (const EnlightenSystemInformation& system : m_Systems)
        if (system.radiositySystemHash == hash)
            return true;
    return false;
}

const EnlightenSystemAtlasInformation* EnlightenSceneMapping::GetSystemAtlas(const EnlightenSystemInformation* system) const
{
    if (system == nullptr)
        return nullptr;
    return &m_SystemAtlases[size_t(system->atlasIndex)];
}

// An unknown hash passes through as a null system and comes back as null.
const EnlightenSystemAtlasInformation* EnlightenSceneMapping::GetSystemAtlasForInputSystemHash(const Hash128& hash) const
{
    return GetSystemAtlas(GetEnlightenSystemForInputSystemHash(hash));
}

// A terrain is identified by the first renderer of its first system. 0 stands for a first system
// without renderers, so a lookup for ID 0 would match such chunks.
int EnlightenSceneMapping::TerrainRendererInstanceID(const EnlightenTerrainChunksInformation& chunks) const
{
    const EnlightenSystemInformation& first = m_Systems[size_t(chunks.firstSystemId)];
    if (first.rendererSize == 0)
        return 0;
    return m_Renderers[first.rendererIndex].renderer.GetInstanceID();
}

// The outputs are written only on success, and numX and numY may be null. The system returned is
// the terrain's first; the others follow it directly, numX * numY in all.
bool EnlightenSceneMapping::GetTerrainMainChunkSystemId(int& systemId, int terrainInstanceID, int* numX, int* numY) const
{
    for (const EnlightenTerrainChunksInformation& chunks : m_TerrainChunks)
    {
        if (TerrainRendererInstanceID(chunks) != terrainInstanceID)
            continue;
        systemId = chunks.firstSystemId;
        if (numX != nullptr)
            *numX = chunks.numChunksInX;
        if (numY != nullptr)
            *numY = chunks.numChunksInY;
        return true;
    }
    return false;
}

// Falls back to the ordinary renderer lookup when the ID belongs to no terrain entry.
Hash128 EnlightenSceneMapping::GetTerrainInstanceHash(int terrainInstanceID) const
{
    int systemId = -1;
    if (!GetTerrainMainChunkSystemId(systemId, terrainInstanceID))
        return GetInstanceHash(terrainInstanceID);
    const EnlightenSystemInformation& first = m_Systems[size_t(systemId)];
    // Chunks whose first system lists no renderer stand for no terrain.
    if (first.rendererSize == 0)
        return GetInstanceHash(terrainInstanceID);
    return m_Renderers[first.rendererIndex].instanceHash;
}

bool EnlightenSceneMapping::GetTerrainChunkUVST(Vector4f& st, int terrainInstanceID, const Hash128& inputSystemHash) const
{
    for (const EnlightenTerrainChunksInformation& chunks : m_TerrainChunks)
    {
        if (TerrainRendererInstanceID(chunks) != terrainInstanceID)
            continue;
        const int numX = chunks.numChunksInX, numY = chunks.numChunksInY;
        const int64_t total = int64_t(numX) * int64_t(numY);
        // Chunk systems lie row by row, x running fastest. In a grid of 4 by 2, k = 6 is column 2
        // of row 1, which gives scale (0.25, 0.5) and offset (0.5, 0.5). A zero count makes total
        // 0, so the divisions below are not reached.
        for (int64_t k = 0; k < total; ++k)
        {
            if (m_Systems[size_t(chunks.firstSystemId + k)].inputSystemHash != inputSystemHash)
                continue;
            const float fx = float(numX), fy = float(numY);
            st = Vector4f(1.0f / fx, 1.0f / fy, float(k % numX) / fx, float(k / numX) / fy);
            return true;
        }
    }
    return false;
}

// Only the hash of a terrain's first system matches; the hash of one of its later chunks gives
// false and leaves the counts untouched.
bool EnlightenSceneMapping::GetTerrainNumChunks(int& numX, int& numY, const Hash128& inputSystemHash) const
{
    for (const EnlightenTerrainChunksInformation& chunks : m_TerrainChunks)
        if (m_Systems[size_t(chunks.firstSystemId)].inputSystemHash == inputSystemHash)
        {
            numX = chunks.numChunksInX;
            numY = chunks.numChunksInY;
            return true;
        }
    return false;
}

Vector4f EnlightenSceneMapping::GetDynamicLightmapSTInSystem(const Renderer* renderer, const EnlightenRendererInformation& information)
{
    const Vector4f& s = information.dynamicLightmapSTInSystem;
    if (renderer == nullptr || renderer->GetStaticBatchIndex() == 0)
        return s;
    const Vector4f& r = renderer->GetLightmapST(kDynamicLightmap);
    return Vector4f(s.x / r.x, s.y / r.y, s.z - s.x * r.z / r.x, s.w - s.y * r.w / r.y);
}

void EnlightenSceneMapping::GetRadiositySystemHashes(dynamic_array<Hash128>& out) const
{
    // One hash per system in system order, repeats included, so positions in out match system
    // indices.
    out.clear();
    for (const EnlightenSystemInformation& system : m_Systems)
        out.push_back(system.radiositySystemHash);
}

void EnlightenSceneMapping::GetProbesetHashes(dynamic_array<Hash128>& out) const
{
    out.assign(m_Probesets.begin(), m_Probesets.end());
}

// --- changes

void EnlightenSceneMapping::SetSceneHandle(int sceneHandle)
{
    // Whatever ranges there were are replaced by a single one over all systems; a mapping without
    // systems keeps none.
    m_SceneRanges.clear();
    if (m_Systems.empty())
        return;
    SceneRange range;
    range.sceneHandle = sceneHandle;
    range.firstIndex = 0;
    range.count = int32_t(m_Systems.size());
    m_SceneRanges.push_back(range);
}

namespace
{
    template<class T>
    void AppendArray(dynamic_array<T>& to, const dynamic_array<T>& from)
    {
        if (from.empty())
            return;
        // Growing to at least double keeps repeated appends from reallocating each time: size 9,
        // capacity 10 and 3 new elements need 12, so 20 are reserved.
        const size_t needed = to.size() + from.size();
        if (needed > to.capacity())
            to.reserve(std::max(needed, to.capacity() * 2));
        to.insert(to.end(), from.begin(), from.end());
    }
}

// The old array sizes are the offsets for the incoming indices: with 3 systems already held, the
// other mapping's system 1 becomes system 4. They must be read before the arrays grow. The new
// range is added even when other has no systems; Erase handles such a range by dropping it alone.
void EnlightenSceneMapping::Append(int sceneHandle, const EnlightenSceneMapping& other)
{
    const uint32_t renderers = uint32_t(m_Renderers.size());
    const int32_t systems = int32_t(m_Systems.size());
    const int32_t atlases = int32_t(m_SystemAtlases.size());
    const size_t terrains = m_TerrainChunks.size();

    SceneRange range;
    range.sceneHandle = sceneHandle;
    range.firstIndex = systems;
    range.count = int32_t(other.m_Systems.size());
    m_SceneRanges.push_back(range);

    AppendArray(m_Renderers, other.m_Renderers);
    AppendArray(m_Systems, other.m_Systems);
    AppendArray(m_SystemAtlases, other.m_SystemAtlases);
    AppendArray(m_TerrainChunks, other.m_TerrainChunks);

    // Each loop starts at the old size, so only the new entries are shifted and those already held
    // keep their indices.
    for (size_t i = renderers; i < m_Renderers.size(); ++i)
        m_Renderers[i].systemId += systems;
    for (size_t i = size_t(systems); i < m_Systems.size(); ++i)
    {
        m_Systems[i].rendererIndex += renderers;
        m_Systems[i].atlasIndex += atlases;
    }
    for (size_t i = size_t(atlases); i < m_SystemAtlases.size(); ++i)
        m_SystemAtlases[i].firstSystemId += systems;
    for (size_t i = terrains; i < m_TerrainChunks.size(); ++i)
        m_TerrainChunks[i].firstSystemId += systems;
    // Both parts were consistent, so the sum is; a damaged part clears it rather than being indexed.
    ValidateOrClear();
    // Has to come after the validation, so that a cleared mapping ends with an empty table.
    BuildRemapTables();
}

// Removes the systems of the range at sceneIndex with their renderers, atlases and terrain
// entries, then closes the gaps in the remaining indices. The result describes how atlas indices
// of the remaining scenes moved; it is the default one where none moved or nothing but the range
// was dropped.
RemapLightmapIndex EnlightenSceneMapping::Erase(int sceneIndex)
{
    if (sceneIndex < 0 || size_t(sceneIndex) >= m_SceneRanges.size())
        return RemapLightmapIndex();
    // A copy, because the entry itself is erased before its numbers are last used.
    const SceneRange range = m_SceneRanges[size_t(sceneIndex)];
    const bool wasLast = size_t(sceneIndex) + 1 == m_SceneRanges.size();
    const int64_t a = range.firstIndex, n = range.count;
    if (a < 0 || n <= 0 || a + n > int64_t(m_Systems.size()))
    {
        // A range outside the systems (they were cleared as damaged): only the range goes.
        m_SceneRanges.erase(m_SceneRanges.begin() + sceneIndex);
        return RemapLightmapIndex();
    }

    // The renderer run and the atlas run of the scene's systems.
    uint64_t e = UINT64_MAX, end = 0;
    int32_t g = INT32_MAX, f = INT32_MIN;
    for (int64_t s = a; s < a + n; ++s)
    {
        // The runs are found as the lowest start and highest end over the scene's systems:
        // renderer runs (4, 2) and (6, 3), as start and size, give e = 4 and end = 9, so 5 are
        // removed. The sum is 64-bit so that it cannot wrap. end is exclusive, while f is the last
        // atlas itself.
        const EnlightenSystemInformation& system = m_Systems[size_t(s)];
        e = std::min<uint64_t>(e, system.rendererIndex);
        end = std::max<uint64_t>(end, uint64_t(system.rendererIndex) + system.rendererSize);
        g = std::min(g, system.atlasIndex);
        f = std::max(f, system.atlasIndex);
    }
    const uint32_t removedRenderers = uint32_t(end - e);
    const int32_t removedAtlases = f - g + 1;

    m_Renderers.erase(m_Renderers.begin() + e, m_Renderers.begin() + end);
    m_Systems.erase(m_Systems.begin() + a, m_Systems.begin() + a + n);
    m_SceneRanges.erase(m_SceneRanges.begin() + sceneIndex);
    m_SystemAtlases.erase(m_SystemAtlases.begin() + g, m_SystemAtlases.begin() + f + 1);

    // After the erase, the element that followed the removed run sits at its start, so each loop
    // begins there. Entries before it keep their indices, which relies on scenes lying in the same
    // order in every array.
    for (size_t i = size_t(e); i < m_Renderers.size(); ++i)
        m_Renderers[i].systemId -= int32_t(n);
    for (size_t i = size_t(a); i < m_Systems.size(); ++i)
    {
        m_Systems[i].rendererIndex -= removedRenderers;
        m_Systems[i].atlasIndex -= removedAtlases;
    }
    for (size_t i = size_t(sceneIndex); i < m_SceneRanges.size(); ++i)
        m_SceneRanges[i].firstIndex -= int32_t(n);
    for (size_t i = size_t(g); i < m_SystemAtlases.size(); ++i)
        m_SystemAtlases[i].firstSystemId -= int32_t(n);
    for (size_t i = 0; i < m_TerrainChunks.size();)
    {
        EnlightenTerrainChunksInformation& chunks = m_TerrainChunks[i];
        // With a = 2 and n = 3, a terrain starting at system 3 goes, one at 6 moves to 3, and one
        // at 1 stays. After an erase i is not advanced, since the next entry has moved into its
        // place.
        if (chunks.firstSystemId >= a && chunks.firstSystemId < a + n)
        {
            m_TerrainChunks.erase(m_TerrainChunks.begin() + i);
            continue;
        }
        if (chunks.firstSystemId >= a + n)
            chunks.firstSystemId -= int32_t(n);
        ++i;
    }
    // Scenes whose runs interleave (never so when built) leave indices that
    // point nowhere: the mapping is dropped rather than kept so.
    ValidateOrClear();
    BuildRemapTables();
    if (wasLast)
        return RemapLightmapIndex();
    // The first atlas index after the removed run, in the old numbering, and the shift from there
    // on. Removing atlases 2 to 4 gives (5, -3), so old atlas 5 is now 2. For the last scene
    // nothing followed, hence the default above.
    return RemapLightmapIndex(f + 1, -removedAtlases);
}

// Leaves one entry per instance ID, sorted for the binary search. The sort must be stable: equal
// IDs then stay in index order and unique keeps the lowest. (7, 0), (3, 1), (7, 2) becomes (3, 1),
// (7, 0).
void EnlightenSceneMapping::BuildRemapTables()
{
    m_RendererRemap.clear();
    m_RendererRemap.reserve(m_Renderers.size());
    for (size_t i = 0; i < m_Renderers.size(); ++i)
        m_RendererRemap.push_back(std::make_pair(m_Renderers[i].renderer.GetInstanceID(), int(i)));
    std::stable_sort(m_RendererRemap.begin(), m_RendererRemap.end(),
                     [](const std::pair<int, int>& x, const std::pair<int, int>& y) { return x.first < y.first; });
    auto last = std::unique(m_RendererRemap.begin(), m_RendererRemap.end(),
                            [](const std::pair<int, int>& x, const std::pair<int, int>& y) { return x.first == y.first; });
    m_RendererRemap.erase(last, m_RendererRemap.end());
}

void EnlightenSceneMapping::Clear()
{
    m_Renderers.clear();
    m_Systems.clear();
    m_Probesets.clear();
    m_SceneRanges.clear();
    m_SystemAtlases.clear();
    m_TerrainChunks.clear();
    m_RendererRemap.clear();
}

// Returns a description of the first fault, or null. It checks that each index and run lies inside
// its target array, not that links agree in both directions, such as a renderer's systemId with
// the system whose run holds it.
const char* EnlightenSceneMapping::FindInconsistency() const
{
    const int64_t renderers = int64_t(m_Renderers.size()), systems = int64_t(m_Systems.size()), atlases = int64_t(m_SystemAtlases.size());
    for (const EnlightenRendererInformation& renderer : m_Renderers)
        if (renderer.systemId < 0 || renderer.systemId >= systems)
            return "a renderer's system lies outside the systems";
    for (const EnlightenSystemInformation& system : m_Systems)
    {
        // Widened before adding, so a large start plus size cannot wrap round to a small number
        // and pass.
        if (int64_t(system.rendererIndex) + int64_t(system.rendererSize) > renderers)
            return "a system's renderers run past the renderers";
        if (system.atlasIndex < 0 || system.atlasIndex >= atlases)
            return "a system's atlas lies outside the atlases";
    }
    for (const EnlightenSystemAtlasInformation& atlas : m_SystemAtlases)
        if (atlas.firstSystemId < 0 || atlas.firstSystemId >= systems)
            return "an atlas's first system lies outside the systems";
    for (const EnlightenTerrainChunksInformation& chunks : m_TerrainChunks)
    {
        if (chunks.firstSystemId < 0 || chunks.firstSystemId >= systems)
            return "a terrain's first system lies outside the systems";
        if (chunks.numChunksInX < 0 || chunks.numChunksInY < 0)
            return "a terrain has a negative chunk count";
        // The product of two ints fits in 64 bits; the limit is tested before the sum with
        // firstSystemId is compared.
        const int64_t total = int64_t(chunks.numChunksInX) * int64_t(chunks.numChunksInY);
        if (total > kMaxTerrainChunkSystems || chunks.firstSystemId + total > systems)
            return "a terrain's chunk systems run past the systems";
    }
    for (const SceneRange& range : m_SceneRanges)
        if (range.firstIndex < 0 || range.count < 0 || int64_t(range.firstIndex) + range.count > systems)
            return "a scene's systems run past the systems";
    return nullptr;
}

// Returns false once the mapping has been emptied. The instance ID table is not rebuilt here when
// the check passes, so callers that changed renderers do that themselves.
bool EnlightenSceneMapping::ValidateOrClear()
{
    const char* fault = FindInconsistency();
    if (fault == nullptr)
        return true;
    WarningStringMsg("The realtime GI scene mapping is damaged (%s); it is cleared.", fault);
    Clear();
    return false;
}

// Persistent objects are left out, which leaves those that belong to scenes. The cast to Renderer
// relies on the class ID search returning renderers only. Earlier contents of out are lost.
void EnlightenSceneMapping::ExtractAllRenderersInScene(dynamic_array<Renderer*>& out)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindObjectsOfType(kRendererClassID, objects);
    out.clear();
    for (Object* object : objects)
        if (object != nullptr && !object->IsPersistent())
            out.push_back(static_cast<Renderer*>(object));
}

// Works like the renderer search, but hands the terrains out as plain Object pointers, so no cast
// is needed.
void EnlightenSceneMapping::ExtractAllTerrainsInScene(dynamic_array<Object*>& out)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindObjectsOfType(kTerrainClassID, objects);
    out.clear();
    for (Object* object : objects)
        if (object != nullptr && !object->IsPersistent())
            out.push_back(object);
}
