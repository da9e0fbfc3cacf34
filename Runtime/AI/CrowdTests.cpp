// The crowd on writer-made meshes driven frame by frame with a fixed dt:
// set-up and pools, destination requests through the one-slot queue
// (including several agents asking in the same frame), steering, braking,
// separation, collisions, path repair, off-mesh links and the job split.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/AI/Crowd.h"
#include "Runtime/AI/CrowdUpdate.h"
#include "Testing/NavMeshCrowdTestSupport.h"

namespace
{
const float kFrame = 1.0f / 30.0f;

dtCrowdAgentParams Walker(uint8_t flags = kCrowdAvoidance | kCrowdAutoTraverseOffMeshLink | kCrowdAutoBraking | kCrowdAutoRepath)
{
    dtCrowdAgentParams p;
    std::memset(&p, 0, sizeof(p));
    p.radius = 0.4f;
    p.height = 2.0f;
    p.acceleration = 8.0f;
    p.speed = 3.5f;
    p.stoppingDistance = 0.0f;
    p.areaMask = ~0u;
    p.avoidancePriority = 50;
    p.behaviourFlags = flags;
    p.avoidanceType = 4;
    return p;
}

// A crowd on grid tiles (x0..x0+n-1, 0) of 8 x 8 with 2 x 2 cells, and an
// optional off-mesh link; Step runs frames.
struct CrowdWorld
{
    explicit CrowdWorld(int tiles = 1, int cells = 4, std::function<int(int, int)> cellKind = nullptr, std::function<int(int, int)> cellArea = nullptr)
    {
        for (int i = 0; i < tiles; ++i)
        {
            NavMeshTileWriter::GridSpec spec = NavGrid(i, 0, cells);
            spec.cellKind = cellKind;
            spec.cellArea = cellArea;
            EXPECT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(spec)));
        }
        EXPECT_TRUE(crowd.init(4));
        for (int slot = 1; slot < DT_CROWD_MAX_AVOIDANCE_PARAMS; ++slot)
            crowd.setObstacleAvoidanceParams(slot, crowd.getObstacleAvoidanceParams(0));
        EXPECT_TRUE(crowd.setNavMesh(&t.mesh, nullptr, 1.0f, 4096));
    }
    dtPolyRef AddLink(float x0, float z0, float x1, float z1)
    {
        dtOffMeshConnectionParams params;
        std::memset(&params, 0, sizeof(params));
        dtVset(params.startPos, x0, 0, z0);
        dtVset(params.endPos, x1, 0, z1);
        params.radius = 0.5f;
        params.direction = 1;
        params.flags = 1;
        return t.mesh.addOffMeshConnection(&params);
    }
    int Add(float x, float z, const dtCrowdAgentParams& p = Walker())
    {
        dtCrowdHandle h = -1;
        const float pos[3] = {x, 0, z};
        EXPECT_TRUE(crowd.addAgent(h, pos, &p));
        return h;
    }
    bool Request(int h, float x, float z)
    {
        const float pos[3] = {x, 0, z};
        return crowd.requestMoveTarget(h, pos);
    }
    void Step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
            crowd.update(kFrame);
    }
    const dtCrowdAgent& A(int h) const { return *crowd.getAgent(h); }
    float DistTo(int h, float x, float z) const
    {
        const float p[3] = {x, 0, z};
        return dtVdist2D(A(h).position, p);
    }

    NavMeshTestMesh t;
    dtCrowd crowd;
};
}

TEST(CrowdSetup, PoolsHandlesAndRefusedInput)
{
    CrowdWorld w;
    EXPECT_FALSE(w.crowd.ReserveAgents(4)) << "not above the capacity";
    EXPECT_FALSE(w.crowd.ReserveAgents(2));
    EXPECT_TRUE(w.crowd.ReserveObstacles(2));
    EXPECT_EQ(4, w.crowd.getAgentCount());
    int h[5];
    for (int i = 0; i < 5; ++i)
        h[i] = w.Add(1.0f + i, 1.0f);
    EXPECT_EQ(4, h[4]);
    EXPECT_EQ(8, w.crowd.getAgentCount()) << "the fifth agent doubles the pool";
    int two = h[2];
    w.crowd.removeAgent(two);
    EXPECT_EQ(-1, two);
    EXPECT_EQ(2, w.Add(3, 5)) << "a freed slot is handed out again";
    EXPECT_EQ(0.0f, w.A(2).position[1]);
    EXPECT_EQ(DT_CROWDAGENT_STATE_IDLE, w.A(2).agentState);

    // Off the mesh, or with broken numbers: refused, the handle stays -1.
    dtCrowdHandle bad = 7;
    const float far[3] = {100, 0, 100};
    const dtCrowdAgentParams p = Walker();
    EXPECT_FALSE(w.crowd.addAgent(bad, far, &p));
    EXPECT_EQ(-1, bad);
    const float nan = std::nanf(""), inf = INFINITY;
    const float broken[][3] = {{nan, 0, 1}, {1, inf, 1}, {1, 0, -inf}, {1e20f, 0, 1}};
    for (const auto& pos : broken)
    {
        EXPECT_FALSE(w.crowd.addAgent(bad, pos, &p));
        EXPECT_FALSE(w.crowd.requestMoveTarget(0, pos));
        EXPECT_FALSE(w.crowd.updateAgentVelocity(0, pos));
        EXPECT_FALSE(w.crowd.updateAgentPosition(0, pos));
        EXPECT_FALSE(w.crowd.moveAgent(0, pos));
    }
    dtCrowdAgentParams nanSpeed = p;
    nanSpeed.speed = nan;
    EXPECT_FALSE(w.crowd.updateAgentParameters(0, &nanSpeed));
    EXPECT_EQ(p.speed, w.A(0).parameters.speed);
    w.Step(3);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(std::isfinite(w.A(i).position[0]));

    // Obstacles: capsule by default, the world box from the shape.
    dtCrowdHandle o = -1;
    ASSERT_TRUE(w.crowd.AddObstacle(o));
    EXPECT_EQ(kCrowdObstacleCapsule, w.crowd.GetObstacle(o)->shape);
    const float ext[3] = {1, 0.5f, 2}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    ASSERT_TRUE(w.crowd.SetObstacleBox(o, ext, x, y, z));
    EXPECT_EQ(2.0f, w.crowd.GetObstacle(o)->worldExtents[2]);
    const float broken3[3] = {nan, 0, 0};
    EXPECT_FALSE(w.crowd.SetObstaclePositionAndVelocity(o, broken3, broken3));
    w.crowd.RemoveObstacle(o);
    EXPECT_EQ(-1, o);
}

TEST(CrowdSetup, AJobQueryThatCannotBeMadeFailsTheNavMesh)
{
    NavMeshTestMesh t;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0))));
    dtCrowd crowd;
    ASSERT_TRUE(crowd.init(4));
    {
        // The queue's and the crowd's own 64-node queries fit, the job
        // queries of 500 nodes do not.
        crowd_tests::FailingAllocations failing(8000);
        EXPECT_FALSE(crowd.setNavMesh(&t.mesh, nullptr, 1.0f, 64));
    }
    EXPECT_EQ(nullptr, dtCrowd::GetStaticQuery(0));
    // Without its job queries the crowd moves nobody and reads nothing freed.
    dtCrowdHandle h = -1;
    const float pos[3] = {1, 0, 1};
    const dtCrowdAgentParams p = Walker();
    if (crowd.addAgent(h, pos, &p))
        crowd.update(kFrame);
    ASSERT_TRUE(crowd.setNavMesh(&t.mesh, nullptr, 1.0f, 64));
    EXPECT_NE(nullptr, dtCrowd::GetStaticQuery(15));
    EXPECT_EQ(nullptr, dtCrowd::GetStaticQuery(16));
}

TEST(CrowdRequests, EightAgentsAskingInOneFrameAllArrive)
{
    CrowdWorld w(2);
    std::vector<int> h;
    for (int i = 0; i < 8; ++i)
        h.push_back(w.Add(1.0f + 0.9f * float(i % 4), 1.0f + 2.0f * float(i / 4)));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(w.Request(h[size_t(i)], 12.0f + float(i % 4), 3.0f + 2.0f * float(i / 4)));
    EXPECT_EQ(8, w.crowd.getMoveRequestCount());
    w.Step(1);
    // One search runs at a time; the others wait their turn, still pending.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE((w.A(h[size_t(i)]).agentFlags & DT_CROWDAGENT_TARGET_PENDING) || w.A(h[size_t(i)]).pathCorridor.getPathCount() > 1) << i;
    w.Step(300);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_LT(w.DistTo(h[size_t(i)], 12.0f + float(i % 4), 3.0f + 2.0f * float(i / 4)), 0.6f) << "agent " << i;
        EXPECT_FALSE(w.A(h[size_t(i)]).agentFlags & DT_CROWDAGENT_TARGET_PENDING);
    }
    EXPECT_EQ(0, w.crowd.getMoveRequestCount());
}

TEST(CrowdRequests, SameFinalPolygonMovesOnlyTheTargetAndStaleResultsAreDropped)
{
    CrowdWorld w;
    const int a = w.Add(1, 1);
    ASSERT_TRUE(w.Request(a, 7, 7));
    w.Step(2);
    ASSERT_EQ(0, w.crowd.getMoveRequestCount());
    const int polys = w.A(a).pathCorridor.getPathCount();
    ASSERT_GT(polys, 1);
    // Same final polygon, no request pending: only the target moves.
    ASSERT_TRUE(w.Request(a, 7.5f, 6.5f));
    EXPECT_EQ(0, w.crowd.getMoveRequestCount());
    EXPECT_EQ(7.5f, w.A(a).pathCorridor.getTarget()[0]);
    EXPECT_EQ(-1.0f, w.A(a).remainingDistance);

    // A new request while another agent's search waits: its own entry goes.
    const int b = w.Add(1, 7);
    ASSERT_TRUE(w.Request(b, 7, 1));
    ASSERT_TRUE(w.Request(a, 1, 3));
    EXPECT_EQ(2, w.crowd.getMoveRequestCount());
    w.Step(1);
    ASSERT_TRUE(w.Request(b, 5, 1));
    w.Step(150);
    EXPECT_LT(w.DistTo(a, 1, 3), 0.5f);
    EXPECT_LT(w.DistTo(b, 5, 1), 0.5f);
}

TEST(CrowdRequests, ADestinationAskedAgainAfterAResetIsNotDropped)
{
    // Reset and asked again while the first request still waits: queued
    // (state 1), and with its search in the queue (state 2).
    for (const int framesBetween : {0, 1})
    {
        CrowdWorld w(2);
        const int a = w.Add(1, 1);
        // A search of one iteration a frame is still running a frame on.
        const int other = w.Add(1, 7);
        ASSERT_TRUE(w.Request(a, 15, 1));
        ASSERT_TRUE(w.Request(other, 15, 7));
        w.crowd.SetPathfindingIterationsPerFrame(1);
        w.Step(framesBetween);
        ASSERT_EQ(w.A(a).requestState, framesBetween == 0 ? DT_CROWDAGENT_REQUEST_REQUESTING : DT_CROWDAGENT_REQUEST_WAITING);
        w.crowd.resetAgentPath(a);
        EXPECT_TRUE(w.Request(a, 15, 1));
        EXPECT_TRUE(w.A(a).agentFlags & DT_CROWDAGENT_TARGET_PENDING) << framesBetween;
        w.crowd.SetPathfindingIterationsPerFrame(100);
        w.Step(200);
        EXPECT_LT(w.DistTo(a, 15, 1), 0.6f) << framesBetween;
        EXPECT_LT(w.DistTo(other, 15, 7), 0.6f) << framesBetween;
    }
}

TEST(CrowdMovement, AutoBrakingLandsExactlyOnTheTarget)
{
    CrowdWorld w;
    const int a = w.Add(1, 1);
    ASSERT_TRUE(w.Request(a, 6.3f, 1.7f));
    bool arrived = false;
    for (int i = 0; i < 120 && !arrived; ++i)
    {
        w.Step();
        arrived = w.A(a).velocity[0] == 0.0f && w.A(a).velocity[2] == 0.0f && i > 2;
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(6.3f, w.A(a).position[0]);
    EXPECT_EQ(1.7f, w.A(a).position[2]);
    EXPECT_EQ(1, w.A(a).pathCorridor.getPathCount());
    w.Step(10);
    EXPECT_EQ(6.3f, w.A(a).position[0]) << "it stays";
}

TEST(CrowdMovement, JobCountsAndKnownPathLength)
{
    UpdateCrowdInfo all;
    std::memset(&all, 0, sizeof(all));
    struct Case
    {
        int agents, workers, jobs;
    } cases[] = {{49, 3, 1}, {100, 1, 2}, {100, 0, 1}, {5000, 7, 16}, {400, 1, 8}};
    for (const Case& c : cases)
    {
        all.count = c.agents;
        EXPECT_EQ(c.jobs, CalculateNumberOfJobs(all, c.workers)) << c.agents << " agents, " << c.workers << " workers";
    }
    std::vector<int> active(10);
    all.activeAgents = active.data();
    all.count = 10;
    UpdateCrowdInfo jobs[3];
    PrepareJobData(all, jobs, 3);
    EXPECT_EQ(3, jobs[0].count);
    EXPECT_EQ(3, jobs[1].count);
    EXPECT_EQ(4, jobs[2].count);
    EXPECT_EQ(active.data() + 6, jobs[2].activeAgents);

    float rect[4];
    const float pos[3] = {1, 0, 1}, vel[3] = {-1, 0, 2}, ext[3] = {0.5f, 9, 0.25f};
    CalculateRangeBounds(2.0f, rect, pos, vel, ext);
    EXPECT_EQ(-1.5f, rect[0]);
    EXPECT_EQ(0.75f, rect[1]);
    EXPECT_EQ(1.5f, rect[2]);
    EXPECT_EQ(5.25f, rect[3]);
}

TEST(CrowdMovement, SeparationPriorityAndAvoidanceOff)
{
    CrowdWorld w;
    // Two agents on one spot heading the same way part sideways, in
    // opposite directions by slot order.
    const int a = w.Add(2, 2), b = w.Add(2, 2);
    ASSERT_TRUE(w.Request(a, 7, 2));
    ASSERT_TRUE(w.Request(b, 7, 2));
    w.Step(5);
    const float za = w.A(a).position[2] - 2.0f, zb = w.A(b).position[2] - 2.0f;
    EXPECT_LT(za * zb, 0.0f) << za << " " << zb;

    // A higher-priority agent pushes a lower one fully and is not pushed.
    CrowdWorld p;
    dtCrowdAgentParams strong = Walker(), weak = Walker();
    strong.avoidancePriority = 90;
    weak.avoidancePriority = 10;
    const int s = p.Add(3, 3, strong), k = p.Add(3.3f, 3, weak);
    p.Step(1);
    EXPECT_NEAR(3.0f, p.A(s).position[0], 1e-4f);
    EXPECT_GT(p.A(k).position[0], 3.3f);
    dtCrowdHandle out[8];
    EXPECT_EQ(0, p.crowd.getAgentNeighbours(s, out, 8)) << "lower priority is not a neighbour of the strong one";
    ASSERT_EQ(1, p.crowd.getAgentNeighbours(k, out, 8));
    EXPECT_EQ(s, out[0]);

    // Avoidance off: no neighbours at all; obstacles are never returned as agents.
    CrowdWorld o;
    dtCrowdAgentParams off = Walker(kCrowdAutoBraking);
    off.avoidanceType = 0;
    const int loner = o.Add(3, 3, off), other = o.Add(3.5f, 3);
    dtCrowdHandle obstacle = -1;
    ASSERT_TRUE(o.crowd.AddObstacle(obstacle));
    const float op[3] = {3.2f, 0, 3.6f}, ov[3] = {0, 0, 0}, ext[3] = {0.3f, 1, 0.3f}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    o.crowd.SetObstaclePositionAndVelocity(obstacle, op, ov);
    o.crowd.SetObstacleCylinder(obstacle, ext, x, y, z);
    o.Step(1);
    EXPECT_EQ(0, o.A(loner).neighbourCount);
    EXPECT_EQ(2, o.A(other).neighbourCount) << "the loner and the obstacle";
    EXPECT_EQ(1, o.crowd.getAgentNeighbours(other, out, 8));
    EXPECT_EQ(loner, out[0]);
    EXPECT_EQ(3.0f, o.A(loner).position[0]) << "nobody pushes it";
}

TEST(CrowdMovement, PathRepairAroundAnImpassablePolygon)
{
    // A corridor row z in [0, 2) of a 4 x 1 strip is walked; cell 2 turns
    // impassable by area while the row above stays open.
    CrowdWorld w(1, 4, nullptr, [](int x, int z) { return x == 2 && z == 0 ? 1 : 0; });
    const int a = w.Add(1, 1);
    ASSERT_TRUE(w.Request(a, 7, 1));
    w.Step(1);
    const int before = w.A(a).pathCorridor.getPathCount();
    ASSERT_EQ(4, before);
    dtCrowdAgentParams noArea1 = Walker();
    noArea1.areaMask = ~2u;
    ASSERT_TRUE(w.crowd.updateAgentParameters(a, &noArea1));
    w.Step(1);
    const dtPathCorridor& c = w.A(a).pathCorridor;
    EXPECT_TRUE(c.isPathValid());
    EXPECT_GT(c.getPathCount(), before) << "the repair goes round through the row above";
    EXPECT_EQ(7.0f, c.getTarget()[0]) << "the destination is kept";
    w.Step(120);
    EXPECT_LT(w.DistTo(a, 7, 1), 0.5f);
}

TEST(CrowdLinks, WaitingAtAnOccupiedLinkAndMeasuredVelocityOnIt)
{
    // Two tiles with a gap: the first tile's right column is a hole, so the
    // only way across is the link from (5, 3) to (11, 3).
    CrowdWorld w(2, 4, [](int x, int) { return x == 3 || x == 4 ? 0 : 1; });
    const dtPolyRef link = w.AddLink(5, 3, 11, 3);
    ASSERT_NE(0u, link);
    const int a = w.Add(1, 3), b = w.Add(1, 5);
    ASSERT_TRUE(w.Request(a, 14, 3));
    ASSERT_TRUE(w.Request(b, 14, 5));
    w.crowd.OccupyRef(link);
    bool onLink = false;
    for (int i = 0; i < 200 && !onLink; ++i)
    {
        const float before[3] = {w.A(a).position[0], w.A(a).position[1], w.A(a).position[2]};
        w.Step();
        if (w.A(a).agentState == DT_CROWDAGENT_STATE_OFFMESH && w.crowd.getAgentAnimation(a)->travelled > 0.0f)
        {
            onLink = true;
            const dtCrowdAgent& agent = w.A(a);
            EXPECT_NEAR((agent.position[0] - before[0]) / kFrame, agent.measuredVelocity[0], 1e-3f);
            EXPECT_NEAR((agent.position[2] - before[2]) / kFrame, agent.measuredVelocity[2], 1e-3f);
        }
    }
    ASSERT_TRUE(onLink);
    EXPECT_TRUE(w.crowd.IsRefOccupied(link));
    // The second agent waits in state 3 while the first is on the link.
    bool waited = false;
    for (int i = 0; i < 200; ++i)
    {
        w.Step();
        if (w.A(b).agentState == DT_CROWDAGENT_STATE_WAITING_OFFMESH && w.A(a).agentState == DT_CROWDAGENT_STATE_OFFMESH)
        {
            waited = true;
            EXPECT_EQ(0.0f, w.crowd.getAgentAnimation(b)->linkRef);
        }
        if (w.DistTo(a, 14, 3) < 0.5f && w.DistTo(b, 14, 5) < 0.5f)
            break;
    }
    EXPECT_TRUE(waited);
    EXPECT_LT(w.DistTo(a, 14, 3), 0.5f);
    EXPECT_LT(w.DistTo(b, 14, 5), 0.5f);
}

namespace
{
// Left tile: a wall between columns 1 and 2 with a doorway in row 1, and a
// hole in column 3; right tile: a hole in column 0. A link joins the two.
bool DoorwayEdgeOpen(int gx, int gz, int side)
{
    const bool wall = (gx == 1 && side == 0) || (gx == 2 && side == 4);
    return !wall || gz == 1;
}
int DoorwayCellKind(int gx, int) { return gx == 3 || gx == 4 ? 0 : 1; }

uint64_t Fnv(uint64_t h, const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
}

TEST(CrowdDeterminism, TwentyAgentsThroughADoorwayAndALinkFollowTheRecordedTrajectory)
{
    NavMeshTestMesh t;
    for (int i = 0; i < 2; ++i)
    {
        NavMeshTileWriter::GridSpec spec = NavGrid(i, 0, 4);
        spec.cellKind = [](int x, int z) { return DoorwayCellKind(x, z); };
        spec.edgeOpen = [](int x, int z, int side) { return DoorwayEdgeOpen(x, z, side); };
        ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(spec)));
    }
    dtOffMeshConnectionParams link;
    std::memset(&link, 0, sizeof(link));
    dtVset(link.startPos, 5, 0, 3);
    dtVset(link.endPos, 11, 0, 3);
    link.radius = 0.5f;
    link.direction = 1;
    link.flags = 1;
    ASSERT_NE(0u, t.mesh.addOffMeshConnection(&link));
    dtCrowd crowd;
    ASSERT_TRUE(crowd.init(4));
    const dtObstacleAvoidanceParams sampling[4] = {
        {0.7f, 0.2f, 0.1f, 2.0f, 5, 2, 1}, {0.7f, 0.2f, 0.1f, 2.0f, 5, 2, 2}, {0.7f, 0.2f, 0.1f, 2.0f, 7, 2, 3}, {0.7f, 0.2f, 0.1f, 2.0f, 7, 3, 3}};
    for (int slot = 1; slot <= 4; ++slot)
        crowd.setObstacleAvoidanceParams(slot, &sampling[slot - 1]);
    ASSERT_TRUE(crowd.setNavMesh(&t.mesh, nullptr, 1.0f, 4096));
    std::vector<int> agents;
    for (int i = 0; i < 20; ++i)
    {
        dtCrowdAgentParams p = Walker();
        p.radius = 0.3f + 0.01f * float(i % 5);
        p.speed = 3.0f + 0.1f * float(i % 7);
        p.avoidanceType = uint8_t(1 + i % 4);
        p.avoidancePriority = uint8_t(40 + i % 3);
        dtCrowdHandle h = -1;
        const float pos[3] = {0.5f + 0.7f * float(i % 5), 0, 0.5f + 1.8f * float(i / 5)};
        ASSERT_TRUE(crowd.addAgent(h, pos, &p)) << i;
        agents.push_back(h);
        const float target[3] = {10.5f + 1.1f * float(i % 5), 0, 0.5f + 1.8f * float(i / 5)};
        ASSERT_TRUE(crowd.requestMoveTarget(h, target));
    }
    uint64_t hash = 14695981039346656037ull;
    int crossed = 0;
    for (int frame = 0; frame < 300; ++frame)
    {
        crowd.update(kFrame);
        for (int h : agents)
        {
            const dtCrowdAgent* a = crowd.getAgent(h);
            hash = Fnv(hash, a->position, sizeof(a->position));
            hash = Fnv(hash, a->velocity, sizeof(a->velocity));
        }
    }
    for (int h : agents)
        crossed += crowd.getAgent(h)->position[0] > 9.0f;
    EXPECT_GE(crossed, 5) << "agents took the link one after another";
    // Recorded on x86_64; the armhf build under qemu-arm must give the same
    // bits, since both use scalar IEEE single precision without contraction.
    EXPECT_EQ(262739347217075492ull, hash);
}

TEST(CrowdRequests, AResultStartingOnAPolygonTheAgentLeftIsDropped)
{
    // Cell (0, 0) is of area 1; the agent starts there and asks for a path,
    // searched one iteration per update. Answers the agent and its polygon.
    auto waiting = [](CrowdWorld& w, dtPolyRef& start) {
        w.crowd.SetPathfindingIterationsPerFrame(1);
        const int a = w.Add(1, 1);
        start = w.A(a).pathCorridor.getFirstPoly();
        EXPECT_TRUE(w.Request(a, 7, 7));
        w.Step(1);
        EXPECT_EQ(DT_CROWDAGENT_REQUEST_WAITING, w.A(a).requestState);
        return a;
    };
    auto area1AtOrigin = [](int x, int z) { return x == 0 && z == 0 ? 1 : 0; };
    {
        CrowdWorld w(1, 4, nullptr, area1AtOrigin);
        dtPolyRef start = 0;
        const int a = waiting(w, start);
        // Given a path of its own to the next cell while the search runs:
        // the search's result no longer joins the corridor.
        crowd_tests::Query q(w.t.mesh);
        const float from[3] = {1, 0, 1}, to[3] = {3, 0, 1};
        const std::vector<dtPolyRef> own = crowd_tests::FindPath(q.q, from, to);
        ASSERT_EQ(2u, own.size());
        ASSERT_TRUE(w.crowd.setAgentPath(a, from, to, own.data(), int(own.size()), false));
        for (int i = 0; i < 100 && w.A(a).requestState != DT_CROWDAGENT_REQUEST_NONE; ++i)
            w.Step(1);
        ASSERT_EQ(DT_CROWDAGENT_REQUEST_NONE, w.A(a).requestState);
        EXPECT_FALSE(w.A(a).agentFlags & DT_CROWDAGENT_TARGET_PENDING);
        EXPECT_EQ(own.back(), w.A(a).pathCorridor.getLastPoly()) << "the stale result was not used";
        EXPECT_NE(start, w.A(a).pathCorridor.getLastPoly());
    }
    // Area 1 out of bounds: the agent is put on a neighbour, the search made
    // with the old filter from its old polygon is not used, and it asks again
    // from where it stands.
    {
        CrowdWorld w(1, 4, nullptr, area1AtOrigin);
        dtPolyRef start = 0;
        const int a = waiting(w, start);
        dtCrowdAgentParams noArea1 = Walker();
        noArea1.areaMask = ~2u;
        ASSERT_TRUE(w.crowd.updateAgentParameters(a, &noArea1));
        w.Step(1);
        EXPECT_NE(start, w.A(a).pathCorridor.getFirstPoly());
        w.crowd.SetPathfindingIterationsPerFrame(100);
        for (int i = 0; i < 300 && w.DistTo(a, 7, 7) > 0.5f; ++i)
        {
            w.Step(1);
            EXPECT_FALSE(w.A(a).pathCorridor.containsPolyByRef(start)) << i;
        }
        EXPECT_LT(w.DistTo(a, 7, 7), 0.5f);
    }
}

TEST(CrowdRequests, TheLargerTopologyTimerWinsAndOccupancyIsRebuilt)
{
    CrowdWorld w(2, 8);
    const int a = w.Add(1, 1), b = w.Add(1, 7);
    ASSERT_TRUE(w.Request(a, 15, 7));
    ASSERT_TRUE(w.Request(b, 15, 1));
    w.Step(3);
    ASSERT_GT(w.A(a).pathCorridor.getPathCount(), 2);
    ASSERT_GT(w.A(b).pathCorridor.getPathCount(), 2);
    w.crowd.getAgent(a)->topologyOptimizationTime = 0.45f;
    w.crowd.getAgent(b)->topologyOptimizationTime = 0.48f;
    w.crowd.update(0.1f);
    EXPECT_EQ(0.0f, w.A(b).topologyOptimizationTime) << "the larger timer is optimised";
    EXPECT_NEAR(0.55f, w.A(a).topologyOptimizationTime, 1e-5f) << "one agent per update";

    // A link reference that another agent's completion took out of the set
    // comes back with the agent still on it.
    CrowdWorld l(2, 4, [](int x, int) { return x == 3 || x == 4 ? 0 : 1; });
    const dtPolyRef link = l.AddLink(5, 3, 11, 3);
    const int walker = l.Add(1, 3), other = l.Add(1, 6);
    ASSERT_TRUE(l.Request(walker, 14, 3));
    for (int i = 0; i < 200 && l.A(walker).agentState != DT_CROWDAGENT_STATE_OFFMESH; ++i)
        l.Step();
    ASSERT_EQ(DT_CROWDAGENT_STATE_OFFMESH, l.A(walker).agentState);
    l.crowd.setAgentAnimationPolyRef(other, link);
    l.crowd.completeOffMeshLink(other, false);
    EXPECT_FALSE(l.crowd.IsRefOccupied(link));
    l.Step();
    if (l.A(walker).agentState == DT_CROWDAGENT_STATE_OFFMESH)
    {
        EXPECT_TRUE(l.crowd.IsRefOccupied(link));
    }
}

TEST(CrowdMovement, NoPassablePolygonAheadKeepsOrDropsThePathByWhereItFails)
{
    // A row of 32 cells (a quarter unit each) in one tile; the agent walks
    // its whole length, then cells up to 25 turn impassable.
    struct Case
    {
        const char* name;
        int firstBlocked;
        bool kept;
    } cases[] = {
        {"failing at the second polygon: idle and asked again", 1, false},
        {"failing at the fourth polygon: the path stays", 3, true},
    };
    for (const Case& c : cases)
    {
        const int first = c.firstBlocked;
        CrowdWorld w(1, 32, [](int, int z) { return z == 0 ? 1 : 0; }, [first](int x, int) { return x >= first && x <= 25 ? 1 : 0; });
        const int a = w.Add(0.1f, 0.1f);
        ASSERT_TRUE(w.Request(a, 7.9f, 0.1f));
        w.Step(1);
        ASSERT_EQ(32, w.A(a).pathCorridor.getPathCount()) << c.name;
        dtCrowdAgentParams noArea1 = Walker();
        noArea1.areaMask = ~2u;
        ASSERT_TRUE(w.crowd.updateAgentParameters(a, &noArea1));
        w.Step(1);
        if (c.kept)
        {
            EXPECT_EQ(32, w.A(a).pathCorridor.getPathCount()) << c.name;
            EXPECT_EQ(0, w.crowd.getMoveRequestCount()) << c.name;
        }
        else
        {
            EXPECT_EQ(1, w.A(a).pathCorridor.getPathCount()) << c.name;
            EXPECT_FALSE(w.A(a).agentFlags & DT_CROWDAGENT_REPATH) << "the re-plan was consumed by a new request";
            EXPECT_TRUE(w.A(a).pathCorridor.isPathPartial() || (w.A(a).agentFlags & DT_CROWDAGENT_TARGET_PENDING)) << c.name;
        }
    }
}

namespace
{
// Two crowds built alike, one keeping corners between passes and frames,
// one walking every corridor each time it asks.
struct CornerReuse
{
    explicit CornerReuse(bool on) { dtPathCorridor::setCornerReuse(on); }
    ~CornerReuse() { dtPathCorridor::setCornerReuse(true); }
};

// A strip of four tiles of 1 x 1 cells with pillars (holes) to walk round
// and a column of area-1 cells that can be shut to the agents.
int PillarCellKind(int x, int z) { return (x % 5 == 2 && z % 3 == 1) ? 0 : 1; }
int ShutColumnArea(int x, int) { return x == 17 ? 1 : 0; }

struct ReuseScene
{
    ReuseScene() : w(4, 8, PillarCellKind, ShutColumnArea) { w.AddLink(12.5f, 6.5f, 20.5f, 6.5f); }
    void Send(int h, int i, int frame)
    {
        const float x = 0.5f + float((i * 7 + frame * 3) % 31), z = 0.5f + float((i * 5 + frame) % 8);
        w.Request(h, x, z);
    }
    CrowdWorld w;
    std::vector<int> agents;
    std::vector<dtCrowdHandle> obstacles;
};

void ExpectSameAgent(const dtCrowdAgent& a, const dtCrowdAgent& b, int frame, int h)
{
    ASSERT_EQ(0, std::memcmp(a.position, b.position, sizeof(a.position))) << "frame " << frame << " agent " << h;
    ASSERT_EQ(0, std::memcmp(a.velocity, b.velocity, sizeof(a.velocity))) << "frame " << frame << " agent " << h;
    ASSERT_EQ(a.cornerCount, b.cornerCount) << "frame " << frame << " agent " << h;
    ASSERT_EQ(0, std::memcmp(a.cornerPositions, b.cornerPositions, sizeof(float) * 3 * size_t(a.cornerCount))) << "frame " << frame;
    ASSERT_EQ(0, std::memcmp(a.cornerTypes, b.cornerTypes, size_t(a.cornerCount))) << "frame " << frame;
    ASSERT_EQ(0, std::memcmp(a.cornerPolygons, b.cornerPolygons, sizeof(dtPolyRef) * size_t(a.cornerCount))) << "frame " << frame;
    const dtPathCorridor &ca = a.pathCorridor, &cb = b.pathCorridor;
    ASSERT_EQ(ca.getPathCount(), cb.getPathCount()) << "frame " << frame << " agent " << h;
    ASSERT_EQ(0, std::memcmp(ca.getPath(), cb.getPath(), sizeof(dtPolyRef) * size_t(ca.getPathCount()))) << "frame " << frame;
    ASSERT_EQ(0, std::memcmp(ca.getPos(), cb.getPos(), sizeof(float) * 3)) << "frame " << frame;
    ASSERT_EQ(a.agentState, b.agentState) << "frame " << frame << " agent " << h;
    ASSERT_EQ(a.remainingDistance, b.remainingDistance) << "frame " << frame << " agent " << h;
}
}

TEST(CrowdReuse, KeptCornersAndSharedRaysMoveTheCrowdAsRecomputingDoes)
{
    // Targets moved, corridors shut and repaired, agents added and removed,
    // moving obstacles, a link, and a tile taken out and put back (its
    // polygons get new references that only the far end of long corridors
    // still holds): frame by frame both crowds agree bit for bit.
    ReuseScene kept, walked;
    ReuseScene* scenes[2] = {&kept, &walked};
    for (ReuseScene* s : scenes)
        for (int i = 0; i < 14; ++i)
        {
            dtCrowdAgentParams p = Walker();
            p.radius = 0.25f + 0.02f * float(i % 4);
            p.avoidanceType = uint8_t(1 + i % 4);
            s->agents.push_back(s->w.Add(0.5f + float((i * 11) % 31), 0.5f + float(i % 8), p));
            s->Send(s->agents.back(), i, 0);
        }
    int compared = 0, tileSwaps = 0;
    for (int frame = 1; frame <= 360; ++frame)
    {
        // Both meshes first: the crowds' job queries are shared, made for
        // the mesh set last.
        if (frame == 200 || frame == 260)
            for (ReuseScene* s : scenes)
            {
                dtNavMesh& mesh = s->w.t.mesh;
                const dtTileRef ref = mesh.getTileRefAt(0, 3, 0);
                const unsigned char* data = nullptr;
                int size = 0;
                ASSERT_EQ(kStatusSuccess, mesh.removeTile(ref, &data, &size));
                ASSERT_EQ(kStatusSuccess, mesh.addTile(data, size, 0, 0, nullptr));
                tileSwaps += s == &kept;
            }
        for (ReuseScene* s : scenes)
        {
            dtCrowd& crowd = s->w.crowd;
            if (frame % 23 == 0)
                for (size_t i = 0; i < s->agents.size(); i += 3)
                    s->Send(s->agents[i], int(i), frame);
            if (frame % 31 == 0 && !s->agents.empty())
            {
                // A nudge of the target inside its last polygon.
                const dtCrowdAgent& a = *crowd.getAgent(s->agents[1]);
                const float* t = a.pathCorridor.getTarget();
                s->w.Request(s->agents[1], t[0] + 0.1f, t[2]);
            }
            if (frame == 50 || frame == 170)
            {
                dtCrowdAgentParams shut = Walker();
                shut.areaMask = frame == 50 ? ~2u : ~0u;
                for (size_t i = 0; i < s->agents.size(); i += 2)
                    crowd.updateAgentParameters(s->agents[i], &shut);
            }
            if (frame == 80)
                for (int i = 0; i < 3; ++i)
                {
                    s->agents.push_back(s->w.Add(30.5f - float(i), 4.5f));
                    s->Send(s->agents.back(), 20 + i, frame);
                }
            if (frame == 110)
                for (int i = 0; i < 2; ++i)
                {
                    dtCrowdHandle h = s->agents[size_t(i * 4)];
                    crowd.removeAgent(h);
                    s->agents.erase(s->agents.begin() + i * 4);
                }
            if (frame == 60 || frame == 130)
            {
                dtCrowdHandle o = -1;
                ASSERT_TRUE(crowd.AddObstacle(o));
                const float ext[3] = {0.6f, 1, 0.4f}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
                if (frame == 60)
                    crowd.SetObstacleBox(o, ext, x, y, z);
                else
                    crowd.SetObstacleCylinder(o, ext, x, y, z);
                s->obstacles.push_back(o);
            }
            for (size_t k = 0; k < s->obstacles.size(); ++k)
            {
                const float pos[3] = {4.0f + float(k) * 9.0f + 3.0f * std::sin(0.05f * float(frame)), 0, 4.0f}, vel[3] = {0.15f * std::cos(0.05f * float(frame)) * 30.0f, 0, 0};
                crowd.SetObstaclePositionAndVelocity(s->obstacles[k], pos, vel);
            }
            CornerReuse reuse(s == &kept);
            crowd.update(kFrame);
        }
        ASSERT_EQ(kept.agents, walked.agents);
        for (int h : kept.agents)
        {
            ExpectSameAgent(*kept.w.crowd.getAgent(h), *walked.w.crowd.getAgent(h), frame, h);
            if (HasFatalFailure())
                return;
            ++compared;
        }
    }
    EXPECT_EQ(2, tileSwaps);
    EXPECT_GT(compared, 4000);
}
