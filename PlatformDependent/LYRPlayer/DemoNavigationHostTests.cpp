// The demo's navmesh end to end: the game-folder tool writes level0 with its
// NavMeshSettings naming the demo's NavMeshData (2 x 2 tiles, one a ramp
// with a height mesh), and Game_Main runs it in this test's own process.
// At the first present the navigation manager holds one layer of the five
// tiles (four and the second floor), a sample on the ramp takes the ramp's
// height mesh, and a path from the flat tiles up the ramp is complete with
// corner heights on the ramp's slope; the demo's NavProbe logs its sample
// and its path. On a fixed frame clock the walker then goes round the
// carved box, never into its footprint, over the link to its destination.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "Runtime/AI/Crowd.h"
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/DemoNavigation.h"

namespace
{
    struct NavigationFrame
    {
        std::string failure;
        bool checked = false;
        int layers = 0;
        int tiles = 0;
        float sampledY = 0.0f;
        int corners = 0;
        float worstCornerHeight = 0.0f;
        bool crowd = false;
        float crowdExtents[3] = {0, 0, 0};
        float extentBase = 0.0f;
        int avoidanceSlotsSet = 0;
        bool navigationSlot = false;
    };
    NavigationFrame s_Navigation;

    void CheckTheNavMesh(bool before)
    {
        NavigationFrame& state = s_Navigation;
        if (!before || state.checked)
            return;
        state.checked = true;
        NavMeshManager* manager = GetNavMeshManagerPtr();
        if (manager == nullptr || manager->GetInternalNavMesh() == nullptr)
        {
            state.failure = "no navmesh loaded";
            Quit();
            return;
        }
        state.layers = manager->GetLoadedDataCount();
        // The crowd the navmesh brought, and the frame slot that moves it.
        if (const dtCrowd* crowd = manager->GetCrowdSystem())
        {
            state.crowd = true;
            for (int i = 0; i < 3; ++i)
                state.crowdExtents[i] = crowd->getQueryExtents()[i];
            const uint8_t sampling[4][3] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
            for (int slot = 1; slot <= 4; ++slot)
            {
                const dtObstacleAvoidanceParams* p = crowd->getObstacleAvoidanceParams(slot);
                state.avoidanceSlotsSet += p->divisions == sampling[slot - 1][0] && p->rings == sampling[slot - 1][1] &&
                                           p->depth == sampling[slot - 1][2];
            }
        }
        state.extentBase = manager->GetNavMeshParams().walkableRadius * 10.0f;
        state.navigationSlot = gPlayerLoopCallbacks.Navigation20 != nullptr;
        state.tiles = manager->GetInternalNavMesh()->getTileCount();
        dtQueryFilter filter;
        NavMeshHit hit;
        if (!manager->SamplePosition(&hit, Vector3f(2.5f, 0.0f, 7.5f), filter, 2.0f))
            state.failure = "nothing sampled on the ramp";
        state.sampledY = hit.position.y;
        NavMeshPath path;
        if (manager->CalculatePolygonPath(&path, Vector3f(-4.0f, -1.5f, 1.0f), Vector3f(2.5f, -0.6f, 9.5f), filter) == 0 ||
            path.m_PathStatus != kPathComplete)
            state.failure = "no complete path up the ramp";
        Vector3f corners[32];
        state.corners = manager->CalculatePathCorners(corners, 32, path);
        for (int i = 0; i < state.corners; ++i)
            state.worstCornerHeight =
                std::max(state.worstCornerHeight, std::fabs(corners[i].y - DemoNavSurfaceHeight(corners[i].x, corners[i].z)));
        Quit();
    }
}

namespace
{
    struct WalkRun
    {
        std::string failure;
        bool clockSet = false;
        int frames = 0;
        bool onLink = false;
        bool arrived = false;
        float closest = 1e9f;
        Vector3f last = Vector3f(0.0f, 0.0f, 0.0f);
    };
    WalkRun s_Walk;

    void FollowTheWalker(bool before)
    {
        WalkRun& run = s_Walk;
        if (!before || run.arrived || !run.failure.empty())
            return;
        if (!run.clockSet)
        {
            TimeManager* time = GetTimeManagerPtr();
            if (time == nullptr)
                return;
            time->SetCaptureFramerate(50);
            run.clockSet = true;
            return;
        }
        GameObject* walker = FindLoadedObjectNamed<GameObject>(kDemoNavWalkerName);
        NavMeshAgent* agent = walker != nullptr ? walker->QueryComponent<NavMeshAgent>() : nullptr;
        if (agent == nullptr)
        {
            run.failure = "no walker with an agent";
            Quit();
            return;
        }
        const Vector3f p = walker->GetComponentTransform().GetPosition();
        const float half = kDemoNavObstacleSize * 0.5f;
        const float dx = std::max(std::fabs(p.x - kDemoNavObstaclePosition.x) - half, 0.0f);
        const float dz = std::max(std::fabs(p.z - kDemoNavObstaclePosition.z) - half, 0.0f);
        run.closest = std::min(run.closest, std::sqrt(dx * dx + dz * dz));
        run.onLink = run.onLink || agent->IsOnOffMeshLink();
        run.last = p - Vector3f(0.0f, kDemoNavWalkerScale.y, 0.0f);
        if (run.onLink && !agent->IsOnOffMeshLink() && !agent->PathPending() && agent->HasPath() && agent->GetRemainingDistance() < 0.05f)
            run.arrived = true;
        if (run.arrived || ++run.frames > 1500)
            Quit();
    }
}

TEST(DemoNavigationFreshProcessTest, TheWalkerGoesRoundTheCarvedBoxAndOverTheLink)
{
    HostGameFolder folder("--navigation --screen 256x144");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_Walk = WalkRun();
    const int exitCode = RunPlayerInThisProcess(folder, "2000", &FollowTheWalker);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ("", s_Walk.failure);
    EXPECT_TRUE(s_Walk.onLink);
    EXPECT_TRUE(s_Walk.arrived) << "after " << s_Walk.frames << " frames at " << s_Walk.last.x << ", " << s_Walk.last.z;
    EXPECT_LT(std::sqrt(SqrMagnitude(s_Walk.last - kDemoNavWalkerDestination)), 0.1f);
    // The walker's centre stays about its radius (0.2) outside the box.
    EXPECT_GT(s_Walk.closest, 0.15f);
}

TEST(DemoNavigationFreshProcessTest, TheScenesNavMeshIsLoadedAndAnswersOnTheRamp)
{
    HostGameFolder folder("--navigation --screen 256x144");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_Navigation = NavigationFrame();
    LogCapture log;
    const int exitCode = RunPlayerInThisProcess(folder, "300", &CheckTheNavMesh);
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(s_Navigation.checked);
    ASSERT_EQ("", s_Navigation.failure);
    EXPECT_EQ(s_Navigation.layers, 1);
    EXPECT_EQ(s_Navigation.tiles, 5);
    // The height mesh answers with the highest point of the ramp within the
    // sampled square (half size: the cell size 0.25), not the polygon's
    // height under the point.
    EXPECT_NEAR(s_Navigation.sampledY, DemoNavSurfaceHeight(2.5f, 7.5f + 0.25f), 1e-3f);
    EXPECT_GT(s_Navigation.sampledY, DemoNavSurfaceHeight(2.5f, 7.5f) + 0.01f);
    EXPECT_GE(s_Navigation.corners, 2);
    EXPECT_LT(s_Navigation.worstCornerHeight, 1e-3f);
    EXPECT_TRUE(s_Navigation.crowd);
    EXPECT_EQ(s_Navigation.extentBase, 5.0f);
    EXPECT_EQ(s_Navigation.crowdExtents[0], 2.0f * s_Navigation.extentBase);
    EXPECT_EQ(s_Navigation.crowdExtents[1], 1.5f * s_Navigation.extentBase);
    EXPECT_EQ(s_Navigation.crowdExtents[2], 2.0f * s_Navigation.extentBase);
    EXPECT_EQ(s_Navigation.avoidanceSlotsSet, 4);
    EXPECT_TRUE(s_Navigation.navigationSlot);
    EXPECT_EQ(log.Count("Loading NavMesh"), 0u) << log.Text();
    EXPECT_EQ(log.Count("Creating NavMesh failed"), 0u) << log.Text();
    EXPECT_EQ(log.Count("NavProbe: path complete"), 1u) << log.Text();
    EXPECT_EQ(log.Count("NavProbe: sampled (-2.50, -1.50, 2.50)"), 1u) << log.Text();
}
