// The demo's grass and wind end to end: the game-folder tool writes level0
// with the hills, their two detail layers and the directional wind zone,
// and Game_Main runs it in this test's own process. At the first present
// the tree-wind manager's directional wind is the zone's (along world +x at
// its main strength), the player loop's tree-wind slot is filled, and the
// camera's detail renderer has built the near patches of both layers.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/Terrain.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/DemoTerrain.h"

namespace
{
    struct GrassFrame
    {
        bool checked = false;
        Vector3f wind = Vector3f::zero;
        bool windSlot = false;
        int billboardPatches = 0;
        int tuftPatches = 0;
        int terrains = 0;
    };
    GrassFrame s_Grass;

    int BuiltMeshes(const DetailRenderer::PatchCache& cache)
    {
        int built = 0;
        for (const auto& entry : cache)
            built += entry.second.mesh != nullptr ? 1 : 0;
        return built;
    }

    void CheckTheGrass(bool before)
    {
        if (!before || s_Grass.checked)
            return;
        s_Grass.checked = true;
        s_Grass.wind = SpeedTreeWindManager::GetInstance().GetCachedGlobalWindVector();
        s_Grass.windSlot = gPlayerLoopCallbacks.TreeWind21 != nullptr;
        dynamic_array<Object*> terrains(kMemTempAlloc);
        Object::FindObjectsOfType(Terrain::GetClassIDStatic(), terrains);
        s_Grass.terrains = int(terrains.size());
        for (Object* object : terrains)
            for (const Terrain::Renderer& renderer : static_cast<Terrain*>(object)->GetRenderers())
                if (renderer.details != nullptr)
                {
                    s_Grass.billboardPatches += BuiltMeshes(renderer.details->GetPatchCache(kDetailBillboard));
                    s_Grass.tuftPatches += BuiltMeshes(renderer.details->GetPatchCache(kDetailMeshGrass));
                }
        Quit();
    }
}

TEST(DemoGrassFreshProcessTest, TheZoneDrivesTheGlobalWindAndTheNearPatchesAreBuiltOnTheFirstFrame)
{
    HostGameFolder folder("--terrain --screen 256x144");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_Grass = GrassFrame();
    LogCapture log;
    const int exitCode = RunPlayerInThisProcess(folder, "300", &CheckTheGrass);
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(s_Grass.checked);
    EXPECT_EQ(s_Grass.terrains, 1);
    EXPECT_NEAR(s_Grass.wind.x, kDemoWindMain, 1e-5f);
    EXPECT_NEAR(s_Grass.wind.y, 0.0f, 1e-5f);
    EXPECT_NEAR(s_Grass.wind.z, 0.0f, 1e-5f);
    EXPECT_TRUE(s_Grass.windSlot);
    EXPECT_GT(s_Grass.billboardPatches, 0);
    EXPECT_GT(s_Grass.tuftPatches, 0);
    EXPECT_EQ(log.Count("Unable to find shaders used for the terrain engine."), 0u) << log.Text();
}
