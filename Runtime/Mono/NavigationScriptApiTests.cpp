// The navigation script API on the real runtime over the live navigation
// manager: agents (stored values through their clamps, the answers of an
// agent off the mesh, area costs, paths handed to and copied from it),
// navmesh queries and path objects, obstacles and off-mesh links. The
// calls are made by the C# of NavigationScriptApiScripts.cs, as game
// scripts make them; expectations come from the test's own flat meshes.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Mono/NavigationScriptTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    class NavigationScriptApiAgent : public NavigationScriptTest
    {
    protected:
        std::string OnAgent(const char* method, NavMeshAgent& agent) { return CallString(method, {Wrap(&agent)}); }
    };
}

TEST_F(NavigationScriptApiAgent, SettersStoreThroughTheAgentsClampsAndGettersReadTheStoredValues)
{
    NavMeshAgent& agent = Place<NavMeshAgent>("Agent", Vector3f(2.0f, 50.0f, 2.0f));
    EXPECT_EQ("updatePosition=False rotationKept=True rotation=False position=True priority=99,0 speed=0 rates=0,0,0 size=0.00001,0.00001 "
              "areaMask=15,-1 avoidance=LowQualityObstacleAvoidance offset=0.25 flags=False,False,False",
              OnAgent("AgentSettings", agent));
    EXPECT_EQ(agent.GetAreaMask(), 0xFFFFFFFFu);
    EXPECT_EQ(agent.GetObstacleAvoidanceType(), 1);
}

TEST_F(NavigationScriptApiAgent, OffTheMeshAnAgentRefusesWithTheEnginesTextAndNeutralAnswers)
{
    LoadGrid();
    LogCapture log;
    NavMeshAgent& agent = Place<NavMeshAgent>("Agent", Vector3f(2.0f, 50.0f, 2.0f));
    ASSERT_FALSE(agent.InCrowdSystem());
    EXPECT_EQ("onMesh=False set=False link=False,False,(0,0,0) remaining=inf status=PathInvalid copy=PathInvalid,0",
              OnAgent("AgentOffTheMesh", agent));
    EXPECT_EQ(1u, log.Count("\"SetDestination\" can only be called on an active agent that has been placed on a NavMesh."));
    EXPECT_EQ(1u, log.Count("\"GetRemainingDistance\" can only be called on an active agent that has been placed on a NavMesh."));
}

TEST_F(NavigationScriptApiAgent, AreaCostsAreTheAgentsOwnAndIndicesBeyondTheTableAreRefused)
{
    LoadGrid();
    NavMeshAgent& agent = Place<NavMeshAgent>("Agent", Vector3f(2.0f, 0.0f, 2.0f));
    ASSERT_TRUE(agent.InCrowdSystem());
    LogCapture log;
    float cost = 2.75f;
    EXPECT_EQ("cost3=2.75,2.75 cost32=0 costNegative=0", CallString("AgentAreaCosts", {Wrap(&agent), &cost}));
    // 32 on set and get, and -1 as the unsigned index it crosses as.
    EXPECT_EQ(3u, log.Count("Area index out of bounds"));
}

TEST_F(NavigationScriptApiAgent, PathsGoToTheAgentAndBackAndANullPathRaisesLeavingItsPath)
{
    LoadGrid();
    NavMeshAgent& agent = Place<NavMeshAgent>("Agent", Vector3f(2.0f, 0.0f, 2.0f));
    ASSERT_TRUE(agent.InCrowdSystem());
    Vector3f target(6.0f, 0.0f, 6.0f);
    // One straight segment over the flat tile: the two ends are the corners.
    EXPECT_EQ("found=True status=PathComplete corners=2 last=(6,0,6) set=True hasPath=True end=(6,0,6) copy=PathComplete,(6,0,6) "
              "setNull=NullReferenceException:(null) copyNull=NullReferenceException:(null) calcNull=NullReferenceException:(null) "
              "kept=True,(6,0,6) unreachable=False",
              CallString("AgentPaths", {Wrap(&agent), &target}));
}

TEST_F(NavigationScriptApiAgent, ADestinationIsWalkedFrameByFrame)
{
    LoadGrid();
    NavMeshAgent& agent = Place<NavMeshAgent>("Agent", Vector3f(2.0f, 0.0f, 2.0f));
    Vector3f target(6.0f, 0.0f, 2.0f);
    EXPECT_EQ("onMesh=True set=True destination=(6,0,2)", CallString("AgentDestination", {Wrap(&agent), &target}));
    Frame(0.1f);
    std::string progress = CallString("AgentProgress", {Wrap(&agent)});
    EXPECT_NE(progress.find("hasPath=True status=PathComplete"), std::string::npos) << progress;
    for (int i = 0; i < 100 && agent.GetRemainingDistance() > 0.01f; ++i)
        Frame(0.1f);
    EXPECT_NEAR(agent.GetPosition().x, 6.0f, 0.05f);
    // Arrived, the crowd has dropped the path.
    EXPECT_EQ("pending=False hasPath=False status=PathComplete remaining=0.00 next=(6,0,2)", CallString("AgentProgress", {Wrap(&agent)}));
}

namespace
{
    class NavigationScriptApiQueries : public NavigationScriptTest
    {
    };
}

TEST_F(NavigationScriptApiQueries, AreaNamesCostsAndCrowdSettingsGoThroughTheProjectsTables)
{
    LogCapture log;
    EXPECT_EQ("default=0,0 jump=2 unknown=-1 cost3=4,4 cost40=0 iterations=0,250 prediction=0,3", CallString("Areas", {}));
    // Once for each of the two names; the unknown name says nothing.
    EXPECT_EQ(2u, log.Count("The area name 'Default' is obsolete, please use 'Walkable' instead."));
    EXPECT_EQ(2u, log.Count("Index out of bounds"));
    EXPECT_EQ(4.0f, GetNavMeshAreas()->GetAreaCost(3));
}

TEST_F(NavigationScriptApiQueries, ANewPathIsInvalidAndEmptyAndAFreedOneRaisesInsteadOfBeingRead)
{
    LoadGrid();
    // The second free finds the pointer already taken and does nothing;
    // a search into a freed path stops at its first member call.
    EXPECT_EQ("status=PathInvalid corners=0 nonAlloc=0 null=NullReferenceException:(null) freed=NullReferenceException:GetRef,"
              "NullReferenceException:GetRef search=NullReferenceException:GetRef nullSearch=NullReferenceException:(null)",
              CallString("NewPath", {}));
}

TEST_F(NavigationScriptApiQueries, CornersTurnAtTheInnerCornerOfAnLAndNeverOverrunTheArray)
{
    LoadL();
    // The hole x in [0, 6], z in [2, 8]: the straight path bends at its
    // corner (6, 2).
    Vector3f a(1.0f, 0.0f, 1.0f), b(7.0f, 0.0f, 7.0f);
    int all = -1;
    EXPECT_EQ("found=True status=PathComplete (1,0,1) (6,0,2) (7,0,7) two=2:(1,0,1)(6,0,2) five=3:(-7,-7,-7)(-7,-7,-7) cleared=0,PathComplete",
              CallString("Corners", {&a, &b, &all}));
    // Without the walkable area nothing is found and the path stays as made.
    int none = 0;
    EXPECT_EQ("found=False status=PathInvalid two=0:(-7,-7,-7)(-7,-7,-7) five=0:(-7,-7,-7)(-7,-7,-7) cleared=0,PathInvalid",
              CallString("Corners", {&a, &b, &none}));
}

TEST_F(NavigationScriptApiQueries, RaysStopAtTheHolesEdgeAndEdgesAndSamplesAreTheNearest)
{
    LoadL();
    // North from (1, 1): the hole's edge z = 2 is one metre on; the
    // nearest edge to (1, 1.5) is the same one, half a metre away.
    Vector3f from(1.0f, 0.0f, 1.0f), to(1.0f, 0.0f, 7.0f), edgeFrom(1.0f, 0.0f, 1.5f);
    EXPECT_EQ("ray=True at=(1,0,2) normal=(0,0,-1) distance=1 hit=True edge=True at=(1,0,2) distance=0.5 sample=False at=inf hit=False",
              CallString("Queries", {&from, &to, &edgeFrom}));
}

TEST_F(NavigationScriptApiQueries, TheMeshComesBackAsTrianglesOfItsQuads)
{
    // Without a navmesh the three arrays are there, empty.
    EXPECT_EQ("triangles=0 indices=0 inRange=True same=True", CallString("Triangles", {}));
    LoadL();
    // Seven 2 m quads, two triangles each.
    EXPECT_EQ("triangles=14 indices=42 inRange=True same=True", CallString("Triangles", {}));
}

namespace
{
    class NavigationScriptApiObstaclesAndLinks : public NavigationScriptTest
    {
    protected:
        std::string SetEnds(OffMeshLink& link, GameObject* start, GameObject* end, bool autoUpdate)
        {
            return CallString("SetEnds", {Wrap(&link), Wrap(start != nullptr ? &start->GetComponentTransform() : nullptr),
                                          Wrap(end != nullptr ? &end->GetComponentTransform() : nullptr), &autoUpdate});
        }
        // The far end of the link's connection, as given (x only: the
        // ends stay on the z = 2 line).
        static float ConnectionEndX(const OffMeshLink& link)
        {
            Vector3f start, end;
            float radius = 0.0f;
            if (!GetNavMeshManager().GetOffMeshConnection(link.GetConnectionRef(), &start, &end, &radius))
                return -1.0f;
            return end.x;
        }
    };
}

TEST_F(NavigationScriptApiObstaclesAndLinks, ObstacleSizesAreTwiceTheHalfExtentsAndAnUnknownShapeIsReported)
{
    NavMeshObstacle& obstacle = Place<NavMeshObstacle>("Obstacle", Vector3f(0.0f, 0.0f, 0.0f));
    LogCapture log;
    // The capsule refits to its default extents (no mesh on the object).
    EXPECT_EQ("height=2,0.00001 size=(2,4,6) radius=1 afterRadius=(6,4,6) center=(0,1,0) velocity=(1,0,0) carving=True,False,0.5,2 "
              "capsule=Capsule(1,2,1) shape5=5",
              CallString("Obstacle", {Wrap(&obstacle)}));
    EXPECT_EQ(1u, log.Count("Unknown NavMeshObstacle shape"));
}

TEST_F(NavigationScriptApiObstaclesAndLinks, LinkSettingsShareOneAreaAndRecordsResolveOnlyToLinks)
{
    OffMeshLink& link = Place<OffMeshLink>("Link", Vector3f(0.0f, 0.0f, 0.0f));
    GameObject& other = Make("Other");
    int otherID = other.GetInstanceID();
    EXPECT_EQ("area=4,4,2 cost=3.5 bi=False activated=False,True occupied=False id0=True other=True own=True",
              CallString("Link", {Wrap(&link), &otherID}));
    EXPECT_EQ(2u, link.GetArea());
}

TEST_F(NavigationScriptApiObstaclesAndLinks, ANewEndMarksTheLinkPendingOnlyWhenItUpdatesItself)
{
    LoadGrid();
    GameObject& a = Make("A");
    a.GetComponentTransform().SetPosition(Vector3f(2.0f, 0.0f, 2.0f));
    GameObject& b = Make("B");
    b.GetComponentTransform().SetPosition(Vector3f(6.0f, 0.0f, 2.0f));
    GameObject& c = Make("C");
    c.GetComponentTransform().SetPosition(Vector3f(10.0f, 0.0f, 2.0f));
    OffMeshLink& link = Place<OffMeshLink>("Link", Vector3f(0.0f, 0.0f, 0.0f));

    EXPECT_EQ("start=A end=B auto=True", SetEnds(link, &a, &b, true));
    EXPECT_TRUE(link.GetPositionsDirty());
    Frame(0.02f);
    ASSERT_NE(link.GetConnectionRef(), 0u);
    EXPECT_EQ(6.0f, ConnectionEndX(link));
    EXPECT_FALSE(link.GetPositionsDirty());

    // The ends it has already: the pending flag is left as it is.
    link.SetPositionsDirty(true);
    EXPECT_EQ("start=A end=B auto=False", SetEnds(link, &a, &b, false));
    EXPECT_TRUE(link.GetPositionsDirty());
    Frame(0.02f);

    // Without auto-update a new end waits for UpdatePositions.
    EXPECT_EQ("start=A end=C auto=False", SetEnds(link, &a, &c, false));
    EXPECT_FALSE(link.GetPositionsDirty());
    Frame(0.02f);
    EXPECT_EQ(6.0f, ConnectionEndX(link));
    CallString("UpdateLink", {Wrap(&link)});
    EXPECT_EQ(10.0f, ConnectionEndX(link));

    // None clears the end.
    EXPECT_EQ("start=A end=null auto=False", SetEnds(link, &a, nullptr, false));
    EXPECT_EQ(nullptr, link.GetEndTransform());
}

TEST_F(NavigationScriptApiAgent, AnAgentsQueriesStartWhereItStands)
{
    LoadL();
    NavMeshAgent& agent = Place<NavMeshAgent>("Agent", Vector3f(1.0f, 0.0f, 1.0f));
    ASSERT_TRUE(agent.InCrowdSystem());
    // North from (1, 1) the hole's edge is a metre on, and the nearest edge
    // of the 2 m row is as far as the row's own border.
    Vector3f target(1.0f, 0.0f, 7.0f);
    const std::string text = CallString("AgentQueries", {Wrap(&agent), &target});
    EXPECT_EQ(0u, text.find("ray=True at=(1,0,2) distance=1 edge=True at=")) << text;
    EXPECT_NE(std::string::npos, text.find(" warp=True next=(7,0,1)")) << text;
}

TEST_F(NavigationScriptApiAgent, AnAgentOnALinkReadsItsRecordAndTheRecordsLink)
{
    // Two flat tiles with a 2 m gap at x in [8, 10], a link across it.
    std::vector<NavMeshTileWriter> tiles = NavMeshTileWriter::Layout(navigation_tests::FlatSpec(), 0, 0, 1, 1);
    NavMeshTileWriter::GridSpec far = navigation_tests::FlatSpec();
    far.tileX = 1;
    far.cellKind = [](int cx, int) { return cx == 0 ? 0 : 1; };
    tiles.push_back(NavMeshTileWriter::Grid(far));
    Load(m_Made.MakeData(tiles));
    GameObject& start = Make("Start");
    start.GetComponentTransform().SetPosition(Vector3f(7.0f, 0.0f, 4.0f));
    GameObject& end = Make("End");
    end.GetComponentTransform().SetPosition(Vector3f(11.0f, 0.0f, 4.0f));
    OffMeshLink& link = Place<OffMeshLink>("Link", Vector3f(0.0f, 0.0f, 0.0f));
    link.SetStartTransform(&start.GetComponentTransform());
    link.SetEndTransform(&end.GetComponentTransform());
    link.SetPositionsDirty(true);
    Frame(0.02f);
    ASSERT_NE(link.GetConnectionRef(), 0u);
    NavMeshAgent& agent = Place<NavMeshAgent>("Agent", Vector3f(2.0f, 0.0f, 4.0f));
    EXPECT_EQ("onLink=False valid=False activated=False type=LinkTypeManual same=False next=False", CallString("CurrentLink", {Wrap(&agent), Wrap(&link)}));
    ASSERT_TRUE(agent.SetDestination(Vector3f(14.0f, 0.0f, 4.0f)));
    for (int i = 0; i < 200 && !agent.IsOnOffMeshLink(); ++i)
        Frame(0.05f);
    ASSERT_TRUE(agent.IsOnOffMeshLink());
    EXPECT_EQ("onLink=True valid=True activated=True type=LinkTypeManual same=True next=False", CallString("CurrentLink", {Wrap(&agent), Wrap(&link)}));
}
