#pragma once
// The navigation world for script-API tests on the real runtime: the
// navigation manager (made here when the process has none), a time manager
// on a hand-set frame time, the world playing, and navmeshes of the
// navigation tests' tile writer loaded into the manager. Game objects made
// through Make are destroyed and the meshes unloaded at the end.
#include <vector>
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/NavigationTestSupport.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"

class NavigationScriptTest : public ScriptObjectsTest
{
protected:
    NavigationScriptTest() : ScriptObjectsTest("NavigationText") {}

    void SetUp() override
    {
        ScriptObjectsTest::SetUp();
        m_OwnManager = GetNavMeshManagerPtr() == nullptr;
        if (m_OwnManager)
            InitializeNavMeshManager();
        m_OwnTime = GetTimeManagerPtr() == nullptr;
        if (m_OwnTime)
            InstallManager<TimeManager>(ManagerContext::kTimeManager);
        GetTimeManager().ResetTime(false);
        // The project's area table as a new project has it.
        m_OwnAreas = GetNavMeshAreas() == nullptr;
        if (m_OwnAreas)
            InstallManager<NavMeshAreas>(ManagerContext::kNavMeshAreas);
        GetNavMeshAreas()->Reset();
        SetIsWorldPlaying(true);
    }
    void TearDown() override
    {
        ScriptObjectsTest::TearDown();
        for (int layer : m_Layers)
            GetNavMeshManager().UnloadData(layer);
        m_Made.DestroyAll();
        SetIsWorldPlaying(false);
        GetTimeManager().ResetTime(false);
        if (m_OwnTime)
            RemoveManager(ManagerContext::kTimeManager);
        GetNavMeshAreas()->Reset();
        if (m_OwnAreas)
            RemoveManager(ManagerContext::kNavMeshAreas);
        if (m_OwnManager)
            CleanupNavMeshManager();
    }

    // Two flat 8 x 8 tiles at height 0: x in [0, 16], z in [0, 8].
    void LoadGrid() { Load(m_Made.MakeGrid(0, 0, 2, 1)); }
    // One tile of 2 m cells shaped as an L: the row z in [0, 2] and the
    // column x in [6, 8]; the rest (x in [0, 6], z in [2, 8]) is a hole.
    void LoadL()
    {
        NavMeshTileWriter::GridSpec spec = navigation_tests::FlatSpec();
        spec.cellKind = [](int cx, int cz) { return cz == 0 || cx == 3 ? 1 : 0; };
        Load(m_Made.MakeData({NavMeshTileWriter::Grid(spec)}));
    }
    void Load(NavMeshData& data)
    {
        const int layer = GetNavMeshManager().LoadData(&data);
        ASSERT_NE(layer, 0);
        m_Layers.push_back(layer);
    }
    template<class T>
    T& Place(const char* name, const Vector3f& position)
    {
        GameObject& gameObject = Make(name);
        gameObject.GetComponentTransform().SetPosition(position);
        return *static_cast<T*>(AddComponent(gameObject, T::GetClassIDStatic(), nullptr, nullptr));
    }
    // One frame of the two navigation slots, dt seconds long.
    static void Frame(float dt)
    {
        GetTimeManager().SetDeltaTimeHack(dt);
        gPlayerLoopCallbacks.Navigation20();
        gPlayerLoopCallbacks.Navigation23();
    }

    navigation_tests::NavigationObjects m_Made;
    std::vector<int> m_Layers;
    bool m_OwnManager = false;
    bool m_OwnTime = false;
    bool m_OwnAreas = false;
};
