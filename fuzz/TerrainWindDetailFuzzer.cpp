// A stored SpeedTreeWindAsset, WindZone or TerrainData read into a fresh
// object through the streamed or the safe reader, then used as a loaded
// scene uses it: the wind asset registered and advanced by the tree-wind
// manager's update; the wind zone enabled on a game object and asked for its
// vector and force on boxes around it; the terrain data's details checked
// (ValidateDetails), their prototypes refreshed and every patch's mesh built
// in every mode at a density from the input.
//
// The first byte is the mode: bit 0 the other byte order; bits 1-2 the class
// (0 SpeedTreeWindAsset, 1 WindZone, 2 and 3 TerrainData); bit 3 the safe
// reader (else the streamed one); bits 4-6 the detail density in sevenths;
// bit 7 a stored tree follows and is read instead. The rest is the object's
// bytes.
//
// Whatever the bytes (patch grids whose sizes disagree, counts shorter than
// their layers, layer indices past the prototypes, non-finite wind
// parameters or zone settings): nothing reads or writes outside the arrays,
// a patch mesh never holds more than 65,000 vertices, and the wind's shader
// table stays finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/Wind.h"
#include "Runtime/Terrain/WindZone.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // Grids above this many patches a side would make one run take seconds.
    const int kLargestBuiltPatchCount = 16;

    void CheckFiniteTable(const SpeedTreeWind& wind)
    {
        const Vector4f* table = wind.GetShaderTable();
        for (int i = 0; i < SpeedTreeWind::kNumShaderValues; ++i)
            for (int k = 0; k < 4; ++k)
                if (!std::isfinite(table[i][k]))
                    abort();
    }

    void ExerciseWind(SpeedTreeWindAsset& asset)
    {
        SpeedTreeWindManager& manager = SpeedTreeWindManager::GetInstance();
        asset.AwakeFromLoad(kDidLoadFromDisk);
        SpeedTreeLocalWind* local = nullptr;
        SpeedTreeWindTimes times;
        const AABB bounds(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(1.0f, 2.0f, 1.0f));
        for (int frame = 1; frame <= 4; ++frame)
        {
            manager.TickWind(times, local, bounds, asset);
            manager.Update(float(frame) * 0.5f);
        }
        CheckFiniteTable(asset.GetWind());
        manager.DeleteLocalWind(local);
        asset.MainThreadCleanup();
    }

    void ExerciseZone(WindZone& zone)
    {
        const Vector3f centres[] = { Vector3f::zero, Vector3f(5.0f, 1.0f, -3.0f), Vector3f(1e6f, 0.0f, 0.0f) };
        for (const Vector3f& centre : centres)
        {
            const AABB box(centre, Vector3f(1.0f, 1.0f, 1.0f));
            Vector4f v;
            (void)zone.ComputeWindVector(box, v);
            (void)zone.ComputeWindForce(box, 3.0f);
            (void)WindManager::GetInstance().ComputeWindForce(box, 3.0f);
            (void)AccumulateWindZoneVectors(box, 1);
        }
    }

    void ExerciseDetails(TerrainData& data, float density)
    {
        data.CheckConsistency();
        DetailDatabase& details = data.GetDetailDatabase();
        details.RefreshPrototypes();
        const int patchCount = details.GetPatchCount();
        if (patchCount > kLargestBuiltPatchCount)
            return;
        if (details.GetPatches().size() != size_t(patchCount) * size_t(patchCount))
            abort();
        const Vector3f size(32.0f, 4.0f, 32.0f);
        for (int z = 0; z < patchCount; ++z)
            for (int x = 0; x < patchCount; ++x)
                for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
                    if (Mesh* mesh = details.BuildMesh(x, z, size, DetailRenderMode(mode), density))
                    {
                        if (mesh->GetVertexCount() > uint32_t(DetailDatabase::kMaxPatchVertices))
                            abort();
                        DestroySingleObject(mesh);
                    }
        const int side = patchCount * details.GetPatchSamples();
        std::vector<int> buffer(64, 0);
        details.GetLayer(side - 4, side - 4, 8, 8, 0, buffer.data());
        (void)details.GetSupportedLayers(-3, -3, 8, 8, buffer.data());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce() == nullptr && (GameObject::InitializeMessageHandlers(), SetIsWorldPlaying(true), true);
    (void)s_Started;
    if (GetTimeManagerPtr() == nullptr)
        SetManagerPtrInContext(ManagerContext::kTimeManager, NewFuzzObject<TimeManager>());
    if (size < 1)
        return 0;
    std::vector<uint8_t> input(data, data + size);
    const uint8_t mode = input[0];
    const float density = float((mode >> 4) & 7) / 7.0f;
    const int kind = (mode >> 1) & 3;
    const bool safe = (mode & 8) != 0 || (mode & 0x80) != 0;
    FuzzTreeInput read;
    if (kind == 0)
    {
        if (!read.Read(input.data(), input.size(), FuzzObjectTree<SpeedTreeWindAsset>()))
            return 0;
        SpeedTreeWindAsset* asset = NewFuzzObject<SpeedTreeWindAsset>();
        asset->Reset();
        FuzzReadObject(*asset, read.bytes, *read.tree, safe, read.swap);
        ExerciseWind(*asset);
        DestroySingleObject(asset);
        return 0;
    }
    if (kind == 1)
    {
        if (!read.Read(input.data(), input.size(), FuzzObjectTree<WindZone>()))
            return 0;
        WindZone* zone = NewFuzzObject<WindZone>();
        zone->Reset();
        FuzzReadObject(*zone, read.bytes, *read.tree, safe, read.swap);
        GameObject& gameObject = CreateGameObject("Wind", "Transform", nullptr);
        gameObject.GetComponentTransform().SetPosition(Vector3f(2.0f, 1.0f, 0.0f));
        GameObject::AddComponentInternal(gameObject, *zone);
        zone->SetEnabled(true);
        zone->AwakeFromLoad(kDidLoadFromDisk);
        ExerciseZone(*zone);
        DestroyObjectHighLevel(&gameObject, true);
        return 0;
    }
    if (!read.Read(input.data(), input.size(), FuzzObjectTree<TerrainData>()))
        return 0;
    TerrainData* terrainData = NewFuzzObject<TerrainData>();
    FuzzReadObject(*terrainData, read.bytes, *read.tree, safe, read.swap);
    const int levels = terrainData->GetHeightmap().GetLevels();
    if (levels >= 0 && levels <= 6)
        ExerciseDetails(*terrainData, density);
    DestroySingleObject(terrainData);
    return 0;
}
