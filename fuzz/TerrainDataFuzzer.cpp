// A stored TerrainData, Terrain or TerrainCollider read into a fresh object
// through the streamed or the safe reader, then used as a loaded scene uses
// it: terrain data checked and woken, a terrain and a collider on it (the
// kit's height field and shape made), heights sampled across and outside it,
// a fuzzed rectangle of heights set and the collider made again.
//
// The first byte is the mode: bit 0 the other byte order; bits 1-2 the class
// (0 TerrainData, 1 Terrain, 2 TerrainCollider, 3 TerrainData again); bit 3
// the safe reader (else the streamed one); bit 7 a stored tree follows and is
// read instead. Then four little-endian 16-bit values: the rectangle's x, z,
// width and height (the width and height bounded by 64, so one run stays
// short). The rest is the object's bytes. A stored terrain-data reference 1
// names a fixed 33 × 33 terrain data of sine hills; any other value is kept
// as read and usually names nothing.
//
// Whatever the bytes (level counts of any size, sample arrays of any length,
// NaN scales and thicknesses, references to missing or foreign objects):
// nothing reads or writes outside the arrays, the sample count always
// matches the size, and the samples SetHeights writes stay within 0-32766. Level counts the
// heightmap accepts but that would take seconds to scan (above 6) are
// skipped.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const int kLargestScannedLevels = 6;

    TerrainData& FixedData()
    {
        static TerrainData* s_Data = nullptr;
        if (s_Data == nullptr)
        {
            s_Data = NewFuzzObject<TerrainData>();
            s_Data->Reset();
            s_Data->AwakeFromLoad(kDefaultAwakeFromLoad);
            Heightmap& heightmap = s_Data->GetHeightmap();
            heightmap.SetResolution(33);
            heightmap.SetSize(Vector3f(32.0f, 5.0f, 32.0f));
            std::vector<float> heights(33 * 33);
            for (int z = 0; z < 33; ++z)
                for (int x = 0; x < 33; ++x)
                    heights[size_t(z) * 33 + size_t(x)] = 0.5f + 0.25f * std::sin(float(x) * 0.3f) * std::cos(float(z) * 0.2f);
            heightmap.SetHeights(0, 0, 33, 33, heights.data(), false);
        }
        return *s_Data;
    }

    void StartPhysics()
    {
        if (GetTimeManagerPtr() == nullptr)
            SetManagerPtrInContext(ManagerContext::kTimeManager, NewFuzzObject<TimeManager>());
        if (GetPhysicsManagerPtr() == nullptr)
        {
            SetManagerPtrInContext(ManagerContext::kPhysicsManager, NewFuzzObject<PhysicsManager>());
            GetPhysicsManagerPtr()->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
    }

    PPtr<TerrainData> Fixed(const PPtr<TerrainData>& stored)
    {
        return stored.GetInstanceID() == 1 ? PPtr<TerrainData>(&FixedData()) : stored;
    }

    // Sizes always; the sample range where only SetHeights wrote (a stored
    // sample is kept as stored).
    void CheckHeightmap(const Heightmap& heightmap, bool writtenOnly)
    {
        if (heightmap.GetHeightSamples().size() != size_t(heightmap.GetWidth()) * size_t(heightmap.GetHeight()))
            abort();
        if (heightmap.GetPrecomputedErrors().size() != size_t(heightmap.GetTotalPatchCount()))
            abort();
        if (writtenOnly)
            for (int16_t s : heightmap.GetHeightSamples())
                if (s < 0 || s > Heightmap::kMaxSample)
                    abort();
    }

    int16_t Value(const uint8_t* at) { return int16_t(uint16_t(at[0]) | uint16_t(at[1]) << 8); }

    // Samples, a rectangle of new heights (from a ramp that runs past the
    // sample range on both sides, NaN in its middle) and the collider again.
    void Exercise(Terrain& terrain, Korvi::TerrainCollider& collider, const int16_t rectangle[4])
    {
        TerrainData* data = terrain.GetTerrainData();
        const float probes[] = { -10.0f, 0.0f, 7.5f, 31.9f, 32.0f, 1e9f };
        for (float x : probes)
            for (float z : probes)
                (void)terrain.SampleHeight(Vector3f(x, 0.0f, z));
        (void)terrain.GetWorldAABB();
        if (data == nullptr)
            return;
        const int width = std::abs(int(rectangle[2])) % 65, height = std::abs(int(rectangle[3])) % 65;
        std::vector<float> heights(size_t(width) * size_t(height));
        for (size_t i = 0; i < heights.size(); ++i)
            heights[i] = float(i) / float(heights.size() / 2 + 1) * 1.5f - 0.25f;
        if (!heights.empty())
            heights[heights.size() / 2] = std::nanf("");
        data->GetHeightmap().SetHeights(rectangle[0], rectangle[1], width, height, heights.data(), (rectangle[2] & 0x4000) != 0);
        terrain.ApplyDelayedHeightmapModification();
        collider.Create(nullptr);
        CheckHeightmap(data->GetHeightmap(), data == &FixedData());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started =
        FuzzStartEngineOnce() == nullptr && (GameObject::InitializeMessageHandlers(), SetIsWorldPlaying(true), StartPhysics(), true);
    (void)s_Started;
    if (size < 9)
        return 0;
    int16_t rectangle[4];
    for (int i = 0; i < 4; ++i)
        rectangle[i] = Value(data + 1 + 2 * i);
    // The mode byte stays first for the tree reader; the rectangle is cut out.
    std::vector<uint8_t> input(data, data + size);
    input.erase(input.begin() + 1, input.begin() + 9);
    const uint8_t mode = input[0];
    const int kind = (mode >> 1) & 3;
    const bool safe = (mode & 8) != 0 || (mode & 0x80) != 0;

    if (kind == 0 || kind == 3)
    {
        FuzzTreeInput read;
        if (!read.Read(input.data(), input.size(), FuzzObjectTree<TerrainData>()))
            return 0;
        TerrainData* terrainData = NewFuzzObject<TerrainData>();
        FuzzReadObject(*terrainData, read.bytes, *read.tree, safe, read.swap);
        const int levels = terrainData->GetHeightmap().GetLevels();
        if (levels >= 0 && levels <= kLargestScannedLevels)
        {
            terrainData->CheckConsistency();
            CheckHeightmap(terrainData->GetHeightmap(), false);
            terrainData->AwakeFromLoad(kDidLoadFromDisk);
            GameObject& gameObject = CreateGameObject("Terrain", "Transform", "Terrain", "TerrainCollider", nullptr);
            Terrain& terrain = *gameObject.QueryComponent<Terrain>();
            Korvi::TerrainCollider& collider = *gameObject.QueryComponent<Korvi::TerrainCollider>();
            terrain.SetTerrainData(PPtr<TerrainData>(terrainData));
            collider.SetTerrainData(PPtr<TerrainData>(terrainData));
            Exercise(terrain, collider, rectangle);
            DestroyObjectHighLevel(&gameObject, true);
        }
        // The alphamaps the awake made for layers without one go with their data.
        for (int i = 0; i < terrainData->GetSplatDatabase().GetAlphamapTextureCount(); ++i)
            if (Texture2D* alphamap = terrainData->GetSplatDatabase().GetAlphaTexture(i))
                DestroySingleObject(alphamap);
        DestroySingleObject(terrainData);
        return 0;
    }

    // A component: read before it joins the game object (the stored form
    // carries its own game-object reference, which joining sets).
    GameObject& gameObject = CreateGameObject("Terrain", "Transform", nullptr);
    Terrain* terrain = nullptr;
    Korvi::TerrainCollider* collider = nullptr;
    FuzzTreeInput read;
    if (kind == 1)
    {
        if (!read.Read(input.data(), input.size(), FuzzObjectTree<Terrain>()))
        {
            DestroyObjectHighLevel(&gameObject, true);
            return 0;
        }
        terrain = NewFuzzObject<Terrain>();
        terrain->Reset();
        FuzzReadObject(*terrain, read.bytes, *read.tree, safe, read.swap);
        const PPtr<TerrainData> stored = terrain->GetTerrainDataReference();
        terrain->SetTerrainData(PPtr<TerrainData>());
        terrain->SetTerrainData(Fixed(stored));
        GameObject::AddComponentInternal(gameObject, *terrain);
        terrain->AwakeFromLoad(kDidLoadFromDisk);
        AddComponent(gameObject, "TerrainCollider");
        collider = gameObject.QueryComponent<Korvi::TerrainCollider>();
        collider->SetTerrainData(terrain->GetTerrainDataReference());
    }
    else
    {
        if (!read.Read(input.data(), input.size(), FuzzObjectTree<Korvi::TerrainCollider>()))
        {
            DestroyObjectHighLevel(&gameObject, true);
            return 0;
        }
        collider = NewFuzzObject<Korvi::TerrainCollider>();
        FuzzReadObject(*collider, read.bytes, *read.tree, safe, read.swap);
        const PPtr<TerrainData> stored = collider->GetTerrainDataReference();
        GameObject::AddComponentInternal(gameObject, *collider);
        collider->AwakeFromLoad(kDidLoadFromDisk);
        collider->SetTerrainData(PPtr<TerrainData>());
        collider->SetTerrainData(Fixed(stored));
        AddComponent(gameObject, "Terrain");
        terrain = gameObject.QueryComponent<Terrain>();
        terrain->SetTerrainData(PPtr<TerrainData>(&FixedData()));
    }
    Exercise(*terrain, *collider, rectangle);
    // The fixed data is shared by every run: its samples only ever change
    // within their range, and it keeps its size.
    CheckHeightmap(FixedData().GetHeightmap(), true);
    DestroyObjectHighLevel(&gameObject, true);
    return 0;
}
