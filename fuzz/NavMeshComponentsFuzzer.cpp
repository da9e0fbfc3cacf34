// A stored NavMeshObstacle, OffMeshLink or NavMeshAgent read into a fresh
// component through the streamed or the safe reader, checked and awakened
// on a game object over a navmesh made by the tile writer, then a few
// frames of the navigation updates with the obstacle carving, the link
// joining two points and the agent sent across the mesh.
//
// The first byte is the mode: bit 0 the other byte order; bits 1-2 the class
// (0 NavMeshObstacle, 1 OffMeshLink, 2 NavMeshAgent, 3 NavMeshObstacle
// again); bit 3 the safe reader (else the streamed one); bit 7 a stored tree
// follows and is read instead (so the older obstacle and link forms are
// reached). The rest is the component's bytes.
//
// Whatever the bytes (non-finite or negative sizes and speeds, unknown
// shapes, areas past 31, references to nothing): nothing reads or writes
// outside its arrays, and once the objects are gone and the mesh unloaded
// the manager holds no entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavigationTestSupport.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    NavMeshData* MakeMesh()
    {
        NavMeshData* data = NewFuzzObject<NavMeshData>();
        data->SetNavMeshParams(navigation_tests::TestParams());
        NavMeshTileWriter::GridSpec spec;
        spec.tileSize = 8.0f;
        spec.cells = 4;
        for (const NavMeshTileWriter& tile : NavMeshTileWriter::Layout(spec, 0, 0, 2, 1))
        {
            const std::vector<unsigned char> blob = tile.Write();
            NavMeshTileData bytes;
            bytes.m_MeshData.assign(blob.begin(), blob.end());
            data->GetNavMeshTiles().push_back(bytes);
        }
        return data;
    }

    void Frames(int count)
    {
        GetTimeManager().SetDeltaTimeHack(0.05f);
        for (int i = 0; i < count; ++i)
        {
            gPlayerLoopCallbacks.Navigation20();
            gPlayerLoopCallbacks.Navigation23();
        }
    }

    template<class T>
    T* ReadComponent(FuzzTreeInput& read, bool safe)
    {
        T* component = NewFuzzObject<T>();
        FuzzReadObject(*component, read.bytes, *read.tree, safe, read.swap);
        component->CheckConsistency();
        return component;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static const bool s_Started = FuzzStartEngineOnce() == nullptr;
    (void)s_Started;
    static const bool s_Handlers = (GameObject::InitializeMessageHandlers(), true);
    (void)s_Handlers;
    if (size < 1)
        return 0;
    const int kind = (data[0] >> 1) & 3;
    const bool safe = (data[0] & 8) != 0 || (data[0] & 0x80) != 0;
    FuzzTreeInput read;
    const bool readable = kind == 1   ? read.Read(data, size, FuzzObjectTree<OffMeshLink>())
                          : kind == 2 ? read.Read(data, size, FuzzObjectTree<NavMeshAgent>())
                                      : read.Read(data, size, FuzzObjectTree<NavMeshObstacle>());
    if (!readable)
        return 0;

    const bool ownTime = GetTimeManagerPtr() == nullptr;
    if (ownTime)
        InstallManager<TimeManager>(ManagerContext::kTimeManager);
    SetIsWorldPlaying(true);
    NavMeshManager& manager = GetNavMeshManager();
    NavMeshData* mesh = MakeMesh();
    const int layer = manager.LoadData(mesh);
    GameObject& holder = CreateGameObject("Fuzzed", "Transform", nullptr);
    holder.GetComponentTransform().SetPosition(Vector3f(3.0f, 0.0f, 3.0f));
    GameObject& end = CreateGameObject("End", "Transform", nullptr);
    end.GetComponentTransform().SetPosition(Vector3f(12.0f, 0.0f, 5.0f));

    Behaviour* component = nullptr;
    if (kind == 1)
    {
        OffMeshLink* link = ReadComponent<OffMeshLink>(read, safe);
        link->SetStartTransform(&holder.GetComponentTransform());
        link->SetEndTransform(&end.GetComponentTransform());
        component = link;
    }
    else if (kind == 2)
        component = ReadComponent<NavMeshAgent>(read, safe);
    else
        component = ReadComponent<NavMeshObstacle>(read, safe);
    GameObject::AddComponentInternal(holder, *component);
    component->AwakeFromLoad(kDefaultAwakeFromLoad);
    if (kind == 0 || kind == 3)
        static_cast<NavMeshObstacle*>(component)->SetCarving(true);
    Frames(3);
    if (kind == 2)
        static_cast<NavMeshAgent*>(component)->SetDestination(Vector3f(13.0f, 0.0f, 6.0f));
    else if (kind == 1)
        static_cast<OffMeshLink*>(component)->SetArea(static_cast<OffMeshLink*>(component)->GetArea() + 1);
    else
        holder.GetComponentTransform().SetPosition(Vector3f(4.0f, 0.0f, 5.0f));
    Frames(3);

    DestroyObjectHighLevel(&holder, true);
    DestroyObjectHighLevel(&end, true);
    Frames(1);
    if (layer != 0)
        manager.UnloadData(layer);
    DestroySingleObject(mesh);
    SetIsWorldPlaying(false);
    if (ownTime)
        RemoveManager(ManagerContext::kTimeManager);
    if (manager.GetAgentCount() != 0 || manager.GetObstacleCount() != 0 || manager.GetOffMeshLinkCount() != 0 ||
        manager.GetInternalNavMesh() != nullptr)
        abort();
    return 0;
}
