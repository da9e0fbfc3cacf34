// A stored NavMeshData, NavMeshSettings or NavMeshAreas read into a fresh
// object through the streamed or the safe reader, then used as a loaded
// scene uses it: the data loaded as a layer of the navigation manager, a
// point sampled, a path searched and its corners taken, the data unloaded.
//
// The first byte is the mode: bit 0 the other byte order; bits 1-2 the class
// (0 NavMeshData, 1 NavMeshSettings, 2 NavMeshAreas, 3 NavMeshData again);
// bit 3 the safe reader (else the streamed one); bit 7 a stored tree follows
// and is read instead. The rest is the object's bytes.
//
// Whatever the bytes (tile blobs of any size and content, counts of any
// size, damaged height meshes and trees, link areas past 31): nothing reads
// or writes outside the arrays, and after the unload no layer and no mesh
// is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/NavMeshSettings.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    void Exercise(const NavMeshData& data)
    {
        NavMeshManager& manager = GetNavMeshManager();
        manager.LoadNavMeshData(1, &data);
        dtQueryFilter filter;
        const NavMeshParams& params = data.GetNavMeshParams();
        const Vector3f probes[] = {Vector3f(1, 0, 1), Vector3f(params.tileSize * 0.5f, 0, params.tileSize * 0.5f), Vector3f(-3, 2, 40)};
        NavMeshHit hit;
        for (const Vector3f& p : probes)
            manager.SamplePosition(&hit, p, filter, 4.0f);
        NavMeshPath path;
        if (manager.CalculatePolygonPath(&path, probes[0], probes[1], filter) > 0)
        {
            Vector3f corners[32];
            manager.CalculatePathCorners(corners, 32, path);
        }
        manager.UnloadNavMeshData(1);
        if (manager.GetLoadedDataCount() != 0 || manager.GetInternalNavMesh() != nullptr)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce() == nullptr;
    (void)s_Started;
    if (size < 1)
        return 0;
    const int kind = (data[0] >> 1) & 3;
    const bool safe = (data[0] & 8) != 0 || (data[0] & 0x80) != 0;
    FuzzTreeInput read;
    if (kind == 1)
    {
        if (!read.Read(data, size, FuzzObjectTree<NavMeshSettings>()))
            return 0;
        NavMeshSettings* settings = NewFuzzObject<NavMeshSettings>();
        FuzzReadObject(*settings, read.bytes, *read.tree, safe, read.swap);
        (void)settings->ShouldWriteForBuild();
        DestroySingleObject(settings);
        return 0;
    }
    if (kind == 2)
    {
        if (!read.Read(data, size, FuzzObjectTree<NavMeshAreas>()))
            return 0;
        NavMeshAreas* areas = NewFuzzObject<NavMeshAreas>();
        FuzzReadObject(*areas, read.bytes, *read.tree, safe, read.swap);
        for (unsigned int i = 0; i <= 32; ++i)
            (void)areas->GetAreaCost(i);
        (void)areas->GetAreaFromName("Jump");
        (void)areas->GetAreaNames();
        DestroySingleObject(areas);
        return 0;
    }
    if (!read.Read(data, size, FuzzObjectTree<NavMeshData>()))
        return 0;
    NavMeshData* navMeshData = NewFuzzObject<NavMeshData>();
    FuzzReadObject(*navMeshData, read.bytes, *read.tree, safe, read.swap);
    Exercise(*navMeshData);
    DestroySingleObject(navMeshData);
    return 0;
}
