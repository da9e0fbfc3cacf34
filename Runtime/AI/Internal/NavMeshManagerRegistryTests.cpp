// What the navigation manager keeps of agents, obstacles and links, and what
// it drives through them each frame: the registries and their handles (also
// when an entry goes while the manager walks them), the agent-and-obstacle
// warning, the agent-transform jobs, the crowd's and the carving system's
// set-up and their per-frame calls, and agents following re-made links.
// The components stand in as small fakes reached through the manager's hooks.
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/NavigationTestSupport.h"
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshProfilerMarkers.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/ProfilerFrameData.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace navigation_tests
{
namespace
{
    // Opened and closed once per agent by the move hook below, so the samples nested in a
    // transform job count the agents that job moved.
    const ProfilerInformation kAgentMoved("Test.AgentMoved", kGroupNavigation);

    // Its address is passed to the manager as if it were a real component. That holds only while
    // the manager reaches components through the hooks, since a direct member access would read
    // this layout instead.
    struct FakeComponent
    {
        std::string name;
        // Written by the manager through a reference: set on registration, rewritten when another
        // entry's removal moves this one, and put back to -1 on leaving.
        int handle = -1;
        GameObject* gameObject = nullptr;
        // Agents: the connection traversed; obstacles: carving and moving.
        uint64_t animationRef = 0;
        bool carves = false;
        bool moving = false;
        // Called when the manager visits it.
        void (*onVisit)(FakeComponent& self) = nullptr;
    };

    // What the hooks saw, in order.
    struct Record
    {
        // One text per hook call. Tests compare the whole list, so a missing, extra or reordered
        // call fails as well as a wrong one.
        std::vector<std::string> calls;
        // Filled by AddAgent and not trimmed when an agent unregisters; a handle of -1 is what
        // marks an entry as gone. The obstacle list works the same way.
        std::vector<FakeComponent*> agents;
        std::vector<FakeComponent*> obstacles;
        // Flattened, four numbers for each slot set: slot, divisions, rings, depth.
        std::vector<int> avoidanceSlots;
        float lastDeltaTime = 0.0f;
        float extentBase = 0.0f;
        int maxNodes = 0;
        float predictionTime = 0.0f;
        int iterations = 0;
        bool setNavMeshSucceeds = true;
        uint64_t relinkedRef = 0;
        // Counts up and never reuses a number, so an obstacle that leaves the crowd and enters
        // again is logged under a new handle. The carving counter does the same.
        int nextCrowdHandle = 0;
        int nextCarveHandle = 0;
        uint64_t linkConnection = 0;
        int linkInstanceID = 0;
    };
    // The hooks capture nothing and find the running test's record here. It must be set before the
    // manager is made and stay set until the manager is deleted, because destroying the crowd and
    // the carving also logs.
    Record* gRecord = nullptr;

    FakeComponent& Fake(NavMeshAgent& agent) { return reinterpret_cast<FakeComponent&>(agent); }
    FakeComponent& Fake(NavMeshObstacle& obstacle) { return reinterpret_cast<FakeComponent&>(obstacle); }
    FakeComponent& Fake(OffMeshLink& link) { return reinterpret_cast<FakeComponent&>(link); }
    NavMeshAgent& AsAgent(FakeComponent& fake) { return reinterpret_cast<NavMeshAgent&>(fake); }
    NavMeshObstacle& AsObstacle(FakeComponent& fake) { return reinterpret_cast<NavMeshObstacle&>(fake); }
    OffMeshLink& AsLink(FakeComponent& fake) { return reinterpret_cast<OffMeshLink&>(fake); }

    dtCrowd* FakeCrowd() { return reinterpret_cast<dtCrowd*>(gRecord); }
    NavMeshCarving* FakeCarving() { return reinterpret_cast<NavMeshCarving*>(&gRecord->calls); }

    void Call(const std::string& what) { gRecord->calls.push_back(what); }

    NavMeshManager::SystemHooks RecordingSystemHooks()
    {
        NavMeshManager::SystemHooks hooks;
        hooks.createCrowd = [](int capacity) { Call("createCrowd " + std::to_string(capacity)); return FakeCrowd(); };
        hooks.destroyCrowd = [](dtCrowd*) { Call("destroyCrowd"); };
        // Kept out of the call list, so the set-up sequences compared by the tests do not have to
        // name each slot.
        hooks.setAvoidanceSampling = [](dtCrowd&, int slot, const NavMeshManager::AvoidanceSampling& s) {
            gRecord->avoidanceSlots.insert(gRecord->avoidanceSlots.end(), {slot, s.divisions, s.rings, s.depth});
        };
        // Overwrites the previous values without logging a call; a test sees the last settings
        // that reached the crowd, not how often they were sent.
        hooks.setCrowdSettings = [](dtCrowd&, float time, int iterations) {
            gRecord->predictionTime = time;
            gRecord->iterations = iterations;
        };
        // The logged text tells whether both the mesh and the height query were given, and the
        // result is chosen by the test so that it can play a crowd that refuses the mesh.
        hooks.setCrowdNavMesh = [](dtCrowd&, const dtNavMesh* mesh, const HeightMeshQuery* heights, float extentBase, int maxNodes) {
            Call(mesh && heights ? "setNavMesh" : "setNavMesh without mesh");
            gRecord->extentBase = extentBase;
            gRecord->maxNodes = maxNodes;
            return gRecord->setNavMeshSucceeds;
        };
        hooks.updateCrowd = [](dtCrowd&, float dt) {
            Call("updateCrowd");
            gRecord->lastDeltaTime = dt;
        };
        hooks.updateCrowdFilterCost = [](dtCrowd&, int area, float cost) { Call("cost " + std::to_string(area) + " " + std::to_string(int(cost))); };
        // The handle goes back through the reference, and the manager must return the same number
        // on removal and on each shape change; the logged numbers show whether it does.
        hooks.addCrowdObstacle = [](dtCrowd&, int& handle) {
            handle = gRecord->nextCrowdHandle++;
            Call("crowd+ " + std::to_string(handle));
        };
        hooks.removeCrowdObstacle = [](dtCrowd&, int handle) { Call("crowd- " + std::to_string(handle)); };
        hooks.setCrowdObstacle = [](dtCrowd&, int handle, const NavMeshManager::CrowdObstacleShape& shape) {
            Call("crowdShape " + std::to_string(handle) + " " + std::to_string(shape.shape));
        };
        hooks.createCarving = [](NavMeshManager&) { Call("createCarving"); return FakeCarving(); };
        hooks.destroyCarving = [](NavMeshCarving*) { Call("destroyCarving"); };
        // Adding logs the obstacle's name but removing logs the handle, since the removal hook
        // receives nothing else. Expected lists therefore pair "carve+ Box" with "carve- 0".
        hooks.addCarveObstacle = [](NavMeshCarving&, NavMeshObstacle& obstacle, int& handle) {
            handle = gRecord->nextCarveHandle++;
            Call("carve+ " + Fake(obstacle).name);
        };
        hooks.removeCarveObstacle = [](NavMeshCarving&, int handle) { Call("carve- " + std::to_string(handle)); };
        hooks.prepareCarving = [](NavMeshCarving&) { Call("prepare"); };
        hooks.carve = [](NavMeshCarving&) { Call("carve"); };
        hooks.applyCarveResults = [](NavMeshCarving&) { Call("apply"); };
        return hooks;
    }

    NavMeshManager::ComponentHooks RecordingComponentHooks()
    {
        NavMeshManager::ComponentHooks hooks;
        hooks.agentGameObject = [](NavMeshAgent& agent) { return Fake(agent).gameObject; };
        hooks.obstacleGameObject = [](NavMeshObstacle& obstacle) { return Fake(obstacle).gameObject; };
        // Answers with the handle of the first recorded agent on the object, which is -1 when that
        // agent has unregistered, the same answer as for an object without an agent.
        hooks.agentHandleOn = [](GameObject& go) {
            for (FakeComponent* agent : gRecord->agents)
                if (agent->gameObject == &go)
                    return agent->handle;
            return -1;
        };
        hooks.obstacleHandleOn = [](GameObject& go) {
            for (FakeComponent* obstacle : gRecord->obstacles)
                if (obstacle->gameObject == &go)
                    return obstacle->handle;
            return -1;
        };
        hooks.getInternalAnimationPolyRef = [](NavMeshAgent& agent) { return Fake(agent).animationRef; };
        hooks.setInternalAnimationPolyRef = [](NavMeshAgent& agent, uint64_t ref) {
            Fake(agent).animationRef = ref;
            Call("relink " + Fake(agent).name);
        };
        // Hands back no transform and an empty mask, so the manager gets nothing to send transform
        // messages for; the visit itself is what the tests observe.
        hooks.updateTransformGetMessageMask = [](NavMeshAgent& agent, float dt, Transform*& transform) {
            profiler_begin_object(&kAgentMoved, nullptr);
            profiler_end();
            Call("move " + Fake(agent).name);
            gRecord->lastDeltaTime = dt;
            transform = nullptr;
            return 0;
        };
        hooks.removeAgentFromCrowd = [](NavMeshAgent& agent) { Call("leaveCrowd " + Fake(agent).name); };
        // The visit is logged before the callback runs, so whatever the callback does to the
        // registries appears after it in the list.
        hooks.updateObstacleState = [](NavMeshObstacle& obstacle) {
            FakeComponent& self = Fake(obstacle);
            Call("state " + self.name);
            if (self.onVisit)
                self.onVisit(self);
        };
        hooks.obstacleCarves = [](NavMeshObstacle& obstacle) { return Fake(obstacle).carves; };
        hooks.obstacleMoving = [](NavMeshObstacle& obstacle) { return Fake(obstacle).moving; };
        hooks.getCrowdObstacleShape = [](NavMeshObstacle&, NavMeshManager::CrowdObstacleShape& shape) { shape.shape = 1; };
        hooks.obstacleNavMeshCleanup = [](NavMeshObstacle& obstacle) { Call("obstacleCleanup " + Fake(obstacle).name); };
        // The first word records which mode the manager asked for: "moved" for links whose ends
        // moved, "positions" for a full update.
        hooks.updateLinkPositions = [](OffMeshLink& link, bool movedOnly) {
            Call(std::string(movedOnly ? "moved " : "positions ") + Fake(link).name);
            if (Fake(link).onVisit)
                Fake(link).onVisit(Fake(link));
        };
        hooks.linkNavMeshCleanup = [](OffMeshLink& link) { Call("linkCleanup " + Fake(link).name); };
        // Knows the one link the test named and gives 0, no connection, for any other instance ID.
        hooks.linkConnectionOf = [](int instanceID) { return instanceID == gRecord->linkInstanceID ? gRecord->linkConnection : uint64_t(0); };
        return hooks;
    }

    // The names of the samples a frame recorded of the given marker, with
    // the number of samples of the test marker inside each.
    std::vector<int> SamplesOf(const ProfilerFrameData& frame, const ProfilerInformation& marker)
    {
        std::vector<int> children;
        // Looks at the first thread alone; samples recorded on other threads would not be counted.
        const ProfilerFrameData::ThreadData& main = frame.threads[0];
        for (size_t i = 0; i < main.samples.size(); ++i)
        {
            // Markers are told apart by address, not by name, so the caller must pass the very
            // object the manager samples with.
            if (main.samples[i].information != &marker)
                continue;
            std::vector<int> inside;
            // No marker is passed here, so the size covers whatever samples lie inside. It equals
            // the number of agents in a job because the move hook opens one sample per agent.
            main.ExtractAllChildSamples(int(i), inside);
            children.push_back(int(inside.size()));
        }
        return children;
    }
}

// Runs a real manager against recording hooks. A test adds fakes with the Add helpers, drives the
// manager, and compares what TakeCalls returns; the hooks that were installed before are put back
// afterwards, so other tests in the process are not affected.
class NavMeshManagerRegistries : public testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        gRecord = &m_Record;
        // Each set of hooks is saved before it is replaced, and both are replaced before the
        // manager is made, so even its construction runs against the fakes.
        m_SavedComponentHooks = NavMeshManager::GetComponentHooks();
        NavMeshManager::SetComponentHooks(RecordingComponentHooks());
        m_SavedSystemHooks = NavMeshManager::GetSystemHooks();
        NavMeshManager::SetSystemHooks(RecordingSystemHooks());
        m_Manager = new NavMeshManager();
        // The frame time agents move by; paused until a test says otherwise.
        m_OwnTimeManager = GetTimeManagerPtr() == nullptr;
        // Installed only when the process has no time manager, and TearDown removes it under the
        // same condition, so one that belongs to somebody else is left in place.
        if (m_OwnTimeManager)
            InstallManager<TimeManager>(ManagerContext::kTimeManager);
        GetTimeManager().ResetTime(false);
    }
    void TearDown() override
    {
        // Goes first, while the recording hooks and gRecord are still in place, because deleting
        // the manager calls the destroy hooks. A test that deleted it early has set the pointer to
        // null, which makes this a no-op.
        delete m_Manager;
        NavMeshManager::SetComponentHooks(m_SavedComponentHooks);
        NavMeshManager::SetSystemHooks(m_SavedSystemHooks);
        GetTimeManager().ResetTime(false);
        if (m_OwnTimeManager)
            RemoveManager(ManagerContext::kTimeManager);
        // Some tests switch the world to playing; the state is global and would otherwise change
        // how the next test's manager updates.
        SetIsWorldPlaying(false);
        gRecord = nullptr;
    }
    FakeComponent& NewFake(const std::string& name, GameObject* go = nullptr)
    {
        // Each fake is allocated on its own, so its address stays valid when the vector grows. The
        // manager holds pointers to the fakes and, through references, writes their handles.
        m_Fakes.emplace_back(new FakeComponent());
        m_Fakes.back()->name = name;
        m_Fakes.back()->gameObject = go;
        return *m_Fakes.back();
    }
    FakeComponent& AddAgent(const std::string& name, GameObject* go = nullptr)
    {
        FakeComponent& fake = NewFake(name, go);
        m_Record.agents.push_back(&fake);
        // The fake's own handle field is passed, so the manager's later rewrites of it can be read
        // directly from the fake.
        m_Manager->RegisterAgent(AsAgent(fake), fake.handle);
        return fake;
    }
    FakeComponent& AddObstacle(const std::string& name, GameObject* go = nullptr)
    {
        FakeComponent& fake = NewFake(name, go);
        m_Record.obstacles.push_back(&fake);
        m_Manager->RegisterObstacle(AsObstacle(fake), fake.handle);
        return fake;
    }
    // Links are not listed in the record, as no hook looks a link up by its object.
    FakeComponent& AddLink(const std::string& name)
    {
        FakeComponent& fake = NewFake(name);
        m_Manager->RegisterOffMeshLink(AsLink(fake), fake.handle);
        return fake;
    }
    // Expects the ID 1, which the tests later pass to UnloadData. It holds for the first mesh and
    // again after the last one was unloaded.
    void LoadMesh() { ASSERT_EQ(m_Manager->LoadData(&m_Made.MakeGrid(0, 0, 2, 1)), 1); }
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> calls;
        // Swapping empties the log, so the next TakeCalls returns only what was called in between.
        calls.swap(m_Record.calls);
        return calls;
    }
    // A frame of the manager recorded by the profiler (made here when the
    // process has none).
    template<class Body>
    std::vector<int> ProfiledFrame(const ProfilerInformation& marker, Body body)
    {
        const bool own = KorviProfiler::Get() == nullptr;
        if (own)
            KorviProfiler::Initialize();
        KorviProfiler* profiler = KorviProfiler::Get();
        profiler->SetEnabled(true);
        // The profiler must be enabled before the frame starts, and the body has to run between
        // the start and the recording for its samples to land in the frame read below.
        KorviProfiler::StartNewFrame(kModePlaying);
        body();
        KorviProfiler::RecordPreviousFrame(kModePlaying);
        profiler->SetEnabled(false);
        std::vector<int> samples;
        // Read before Cleanup, as the frame belongs to the profiler; SamplesOf returns plain
        // numbers that outlive it.
        if (const ProfilerFrameData* frame = profiler->GetRecentFrame())
            samples = SamplesOf(*frame, marker);
        if (own)
            KorviProfiler::Cleanup();
        return samples;
    }

    Record m_Record;
    bool m_OwnTimeManager = false;
    NavMeshManager* m_Manager = nullptr;
    NavMeshManager::SystemHooks m_SavedSystemHooks;
    NavMeshManager::ComponentHooks m_SavedComponentHooks;
    // Owns the meshes and objects handed to the manager. It is destroyed after TearDown has
    // deleted the manager, so they outlive their user.
    NavigationObjects m_Made;
    std::vector<std::unique_ptr<FakeComponent>> m_Fakes;
};

// With A, B and C at 0, 1 and 2, removing A puts C at 0, leaves B at 1 and makes the count 2. Only
// one other handle changes, whatever the size of the registry.
TEST_F(NavMeshManagerRegistries, RemovalMovesTheLastEntryIntoTheGapForEveryKind)
{
    // Agents, obstacles and links keep the same bookkeeping.
    auto addLink = [](NavMeshManagerRegistries& self, const std::string& name) -> FakeComponent& { return self.AddLink(name); };
    // 0 stands for agents, 1 for obstacles and 2 for links. Each round fills a registry that is
    // still empty, so the handles start at 0 every time.
    for (int kind = 0; kind < 3; ++kind)
    {
        SCOPED_TRACE(kind);
        FakeComponent* made[3];
        for (int i = 0; i < 3; ++i)
        {
            const std::string name(1, char('A' + i));
            made[i] = kind == 0 ? &AddAgent(name) : kind == 1 ? &AddObstacle(name) : &addLink(*this, name);
            EXPECT_EQ(made[i]->handle, i);
        }
        FakeComponent& a = *made[0];
        FakeComponent& c = *made[2];
        if (kind == 0)
            m_Manager->UnregisterAgent(a.handle);
        else if (kind == 1)
            m_Manager->UnregisterObstacle(a.handle);
        else
            m_Manager->UnregisterOffMeshLink(a.handle);
        // The caller's variable is reset through the reference, which is what makes a repeated
        // removal harmless.
        EXPECT_EQ(a.handle, -1);
        EXPECT_EQ(c.handle, 0);
        EXPECT_EQ(made[1]->handle, 1);
        const int count = kind == 0 ? m_Manager->GetAgentCount() : kind == 1 ? m_Manager->GetObstacleCount() : m_Manager->GetOffMeshLinkCount();
        EXPECT_EQ(count, 2);
        const void* atZero = kind == 0 ? static_cast<const void*>(m_Manager->GetAgent(0))
                             : kind == 1 ? static_cast<const void*>(m_Manager->GetObstacleInfo(0)->obstacle)
                                         : static_cast<const void*>(m_Manager->GetOffMeshLink(0));
        EXPECT_EQ(atZero, &c);
        // A second removal of the same component names nothing and changes nothing.
        int stale = -1;
        if (kind == 0)
            m_Manager->UnregisterAgent(stale);
        else if (kind == 1)
            m_Manager->UnregisterObstacle(stale);
        else
            m_Manager->UnregisterOffMeshLink(stale);
        EXPECT_EQ(c.handle, 0);
    }
    // The later rounds left the earlier registries alone: each kind still holds its own two
    // entries.
    EXPECT_EQ(m_Manager->GetAgentCount(), 2);
    EXPECT_EQ(m_Manager->GetObstacleCount(), 2);
    EXPECT_EQ(m_Manager->GetOffMeshLinkCount(), 2);
}

// Removals during a walk have to wait for its end. Filled at once, removing B at 1 would give A,
// D, C, and removing A at 0 would then give C, D; the walk, going on at 2, would pass over both.
TEST_F(NavMeshManagerRegistries, EntriesLeavingOrJoiningWhileTheManagerWalksThemAreNeitherSkippedNorVisitedTwice)
{
    // While B is visited it takes itself and A out and brings E in. Moving
    // the last entry into each gap at once would put D and C into places
    // already visited, and neither would be visited.
    FakeComponent& a = AddObstacle("A");
    FakeComponent& b = AddObstacle("B");
    FakeComponent& c = AddObstacle("C");
    FakeComponent& d = AddObstacle("D");
    // The callback is a plain function pointer and cannot capture, so it reaches the test through
    // statics. They are assigned separately from their initialisation because that happens once
    // per process.
    static NavMeshManagerRegistries* self = nullptr;
    static FakeComponent* first = nullptr;
    self = this;
    first = &a;
    b.onVisit = [](FakeComponent& visited) {
        // Cleared so that the callback acts once; a wrong second visit to B would then show up as
        // a second "state B" and not as more removals.
        visited.onVisit = nullptr;
        self->m_Manager->UnregisterObstacle(visited.handle);
        self->m_Manager->UnregisterObstacle(first->handle);
        self->AddObstacle("E");
    };
    m_Manager->UpdatePostScript();
    std::vector<std::string> calls = TakeCalls();
    // E joined during the walk and is still visited in the same update, after the entries that
    // were there before.
    const std::vector<std::string> expected = {"state A", "state B", "state C", "state D", "state E"};
    EXPECT_EQ(calls, expected);

    // After the walk the gaps are filled and every handle names its entry.
    EXPECT_EQ(a.handle, -1);
    EXPECT_EQ(b.handle, -1);
    EXPECT_EQ(m_Manager->GetObstacleCount(), 3);
    // C, D and E now fill places 0 to 2. Which one took which gap is left open; what counts is
    // that each handle leads back to its own entry.
    for (FakeComponent* kept : {&c, &d, m_Record.obstacles.back()})
    {
        ASSERT_NE(m_Manager->GetObstacleInfo(kept->handle), nullptr);
        EXPECT_EQ(m_Manager->GetObstacleInfo(kept->handle)->obstacle, &AsObstacle(*kept));
    }
    EXPECT_EQ(m_Manager->GetObstacleInfo(3), nullptr);
    // None of them moves: the next update visits none, and once told of a
    // change it visits each of the moved entries once.
    m_Manager->UpdatePostScript();
    EXPECT_TRUE(TakeCalls().empty());
    for (FakeComponent* kept : {&c, &d, m_Record.obstacles.back()})
        m_Manager->QueueObstacleUpdate(kept->handle);
    // C is queued for the second time here, and the expected list still has it once: a repeated
    // request does not add a visit.
    m_Manager->QueueObstacleUpdate(c.handle);
    m_Manager->UpdatePostScript();
    std::vector<std::string> visited = TakeCalls();
    // Sorted because the order depends on how the gaps were filled, which this test does not fix.
    std::sort(visited.begin(), visited.end());
    const std::vector<std::string> each = {"state C", "state D", "state E"};
    EXPECT_EQ(visited, each);
}

// A new obstacle starts out queued, a visit takes it off the queue, and one that reports moving is
// kept for the next update.
TEST_F(NavMeshManagerRegistries, OnlyObstaclesToldOfAChangeOrStillMovingAreVisited)
{
    FakeComponent& a = AddObstacle("A");
    FakeComponent& b = AddObstacle("B");
    FakeComponent& c = AddObstacle("C");
    m_Manager->UpdatePostScript();
    EXPECT_EQ(TakeCalls().size(), 3u);
    for (FakeComponent* fake : {&a, &b, &c})
        EXPECT_FALSE(m_Manager->IsObstacleQueued(fake->handle));

    // A queued obstacle taken out leaves no stale place: C moves into A's
    // entry and keeps its own place in the queue.
    m_Manager->QueueObstacleUpdate(a.handle);
    m_Manager->QueueObstacleUpdate(c.handle);
    // The queue held places 0 and 2. Removing A moves C from 2 to 0, so the queue has to drop A's
    // place and renumber C's; otherwise C would be lost or a place past the end visited.
    m_Manager->UnregisterObstacle(a.handle);
    EXPECT_TRUE(m_Manager->IsObstacleQueued(c.handle));
    EXPECT_FALSE(m_Manager->IsObstacleQueued(b.handle));
    c.moving = true;
    m_Manager->UpdatePostScript();
    std::vector<std::string> expected = {"state C"};
    EXPECT_EQ(TakeCalls(), expected);
    // Moving, it is visited every frame until it rests.
    m_Manager->UpdatePostScript();
    EXPECT_EQ(TakeCalls(), expected);
    // One more visit follows, because the manager learns that the obstacle rests only by visiting
    // it; the update after that finds nothing to do.
    c.moving = false;
    m_Manager->UpdatePostScript();
    EXPECT_EQ(TakeCalls(), expected);
    m_Manager->UpdatePostScript();
    EXPECT_TRUE(TakeCalls().empty());
    // An index out of range or a vacated one queues nothing.
    m_Manager->QueueObstacleUpdate(-1);
    // Two obstacles are left, at 0 and 1, so 7 lies beyond the end and -1 before the start.
    m_Manager->QueueObstacleUpdate(7);
    m_Manager->UpdatePostScript();
    EXPECT_TRUE(TakeCalls().empty());
}

// The counts add up over the test: 0 while the components sit on separate objects, 1 after the
// agent joins the obstacle, 2 after an obstacle joins the agent, and still 2 at the end.
TEST_F(NavMeshManagerRegistries, AnAgentAndAnObstacleOnOneObjectAreWarnedAboutWhicheverComesSecond)
{
    GameObject& shared = m_Made.Make<GameObject>();
    GameObject& other = m_Made.Make<GameObject>();
    const std::string text =
        "NavMeshAgent and NavMeshObstacle components are active at the same time. This can lead to errorneous behavior.";
    LogCapture log;
    AddObstacle("O", &shared);
    AddAgent("Apart", &other);
    EXPECT_EQ(log.Count(text), 0u);
    AddAgent("A", &shared);
    EXPECT_EQ(log.Count(text), 1u);
    AddObstacle("O2", &other);
    EXPECT_EQ(log.Count(text), 2u);
    // Both stay registered either way.
    EXPECT_EQ(m_Manager->GetAgentCount(), 2);
    EXPECT_EQ(m_Manager->GetObstacleCount(), 2);
    // An obstacle that is not registered any more is no reason to warn.
    m_Manager->UnregisterObstacle(m_Record.obstacles[0]->handle);
    AddAgent("A2", &shared);
    EXPECT_EQ(log.Count(text), 2u);
}

TEST(NavMeshManagerJobs, AgentTransformsAreSplitIntoAtMostSixteenJobsOfNearlyEqualSize)
{
    struct Case
    {
        int agents;
        std::vector<int> counts;
    };
    // 150 agents over 16 jobs give 9 each with 6 left over, so the last six jobs take 10: 10 * 9 +
    // 6 * 10 = 150. For 1000 it is 62 with 8 left over: 8 * 62 + 8 * 63 = 1000.
    std::vector<int> split150(10, 9);
    split150.insert(split150.end(), 6, 10);
    std::vector<int> split1000(8, 62);
    split1000.insert(split1000.end(), 8, 63);
    // Up to nine agents stay in one job, while ten are already split into two, so the job count
    // grows with the agents until it reaches sixteen.
    const Case cases[] = {{0, {}}, {1, {1}}, {9, {9}}, {10, {5, 5}}, {150, split150}, {1000, split1000}};
    for (const Case& test : cases)
    {
        int counts[kMaxAgentTransformJobs] = {};
        const int jobs = SplitAgentTransformJobs(test.agents, counts);
        // Only the first entries, as many as the returned job count, are compared; the rest of the
        // array is not part of the result.
        EXPECT_EQ(std::vector<int>(counts, counts + jobs), test.counts) << test.agents << " agents";
    }
}

TEST_F(NavMeshManagerRegistries, AFrameMovesEveryAgentOnceInItsJobAndNoneWhileTimeStands)
{
    LoadMesh();
    TakeCalls();
    // No agents: not even the crowd is updated.
    GetTimeManager().SetDeltaTimeHack(0.02f);
    m_Manager->Update();
    // Carve results are applied in an update with a mesh even when there are no agents or time
    // stands still.
    const std::vector<std::string> carvingOnly = {"apply"};
    EXPECT_EQ(TakeCalls(), carvingOnly);

    for (int i = 0; i < 150; ++i)
        AddAgent("a" + std::to_string(i));
    // Gives one number per transform job, the agents moved inside it, so the split is checked on a
    // real frame and not just in the splitting function.
    const std::vector<int> jobs = ProfiledFrame(NavMeshProfiler::kAgentTransform, [&] { m_Manager->Update(); });
    std::vector<int> expectedJobs(10, 9);
    expectedJobs.insert(expectedJobs.end(), 6, 10);
    EXPECT_EQ(jobs, expectedJobs);
    std::vector<std::string> calls = TakeCalls();
    // One "apply", one "updateCrowd" and 150 moves.
    ASSERT_EQ(calls.size(), 152u);
    EXPECT_EQ(calls[0], "apply");
    EXPECT_EQ(calls[1], "updateCrowd");
    // The jobs cover consecutive ranges in registration order, so agent i is found at position i +
    // 2. The crowd comes before all of them, so transforms follow this frame's simulation.
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(calls[size_t(i) + 2], "move a" + std::to_string(i));
    EXPECT_FLOAT_EQ(m_Record.lastDeltaTime, 0.02f);

    // Paused time: neither the crowd nor a transform moves.
    GetTimeManager().ResetTime(false);
    m_Manager->Update();
    EXPECT_EQ(TakeCalls(), carvingOnly);
}

// The marker list is empty for Update, which shows that it leaves before opening its sample. The
// post-script update still visits obstacles but neither prepares nor carves, as there is no mesh
// to carve.
TEST_F(NavMeshManagerRegistries, WithoutANavMeshOnlyThePostScriptUpdateRunsAndOnlyItIsMarked)
{
    AddObstacle("O");
    AddAgent("A");
    GetTimeManager().SetDeltaTimeHack(0.02f);
    EXPECT_TRUE(ProfiledFrame(NavMeshProfiler::kNavMeshManager, [&] { m_Manager->Update(); }).empty());
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(ProfiledFrame(NavMeshProfiler::kNavMeshManager, [&] { m_Manager->UpdatePostScript(); }).size(), 1u);
    const std::vector<std::string> expected = {"state O"};
    EXPECT_EQ(TakeCalls(), expected);
}

TEST_F(NavMeshManagerRegistries, TheFirstMeshMakesTheCrowdAndCarvingWhichLaterMeshesReuse)
{
    LoadMesh();
    std::vector<std::string> expected = {"createCrowd 4", "setNavMesh", "createCarving"};
    EXPECT_EQ(TakeCalls(), expected);
    // Read in fours: slot 1 has 5 divisions, 2 rings, depth 1; slot 2 has 5, 2, 2; slot 3 has 7,
    // 2, 3; slot 4 has 7, 3, 3. Slot 0 is not set.
    const std::vector<int> slots = {1, 5, 2, 1, 2, 5, 2, 2, 3, 7, 2, 3, 4, 7, 3, 3};
    EXPECT_EQ(m_Record.avoidanceSlots, slots);
    EXPECT_FLOAT_EQ(m_Record.extentBase, TestParams().walkableRadius * 10.0f);
    EXPECT_EQ(m_Record.maxNodes, 4096);
    EXPECT_EQ(m_Manager->GetCrowdSystem(), FakeCrowd());

    // Script settings reach the crowd at once and are reset with the last
    // mesh; the crowd hears the defaults when the next mesh comes.
    m_Manager->SetAvoidancePredictionTime(-1.0f);
    m_Manager->SetPathfindingIterationsPerFrame(7);
    // The negative time given above was raised to 0 before it reached the crowd.
    EXPECT_EQ(m_Record.predictionTime, 0.0f);
    EXPECT_EQ(m_Record.iterations, 7);
    m_Manager->UpdateAllNavMeshAgentCosts(3, 5.0f);
    m_Manager->UnloadData(1);
    EXPECT_EQ(m_Manager->GetCrowdSystem(), FakeCrowd());
    // Drops what the cost change and the unloading logged, so that the next list shows the second
    // load alone.
    TakeCalls();
    LoadMesh();
    expected = {"setNavMesh"};
    EXPECT_EQ(TakeCalls(), expected);
    EXPECT_EQ(m_Record.predictionTime, 2.0f);
    EXPECT_EQ(m_Record.iterations, 100);

    // Deleted here to see the destroy calls and their order; the pointer is then cleared so that
    // TearDown does not delete it again.
    delete m_Manager;
    m_Manager = nullptr;
    expected = {"destroyCrowd", "destroyCarving"};
    EXPECT_EQ(TakeCalls(), expected);
}

// The failed load returns 0 instead of an ID and drops the mesh, but not the crowd, so a later
// load need not create one.
TEST_F(NavMeshManagerRegistries, ACrowdThatRefusesTheMeshLeavesNoMeshAndSaysWhy)
{
    m_Record.setNavMeshSucceeds = false;
    LogCapture log;
    EXPECT_EQ(m_Manager->LoadData(&m_Made.MakeGrid(0, 0, 1, 1)), 0);
    EXPECT_EQ(log.Count("Creating NavMesh failed: 'Crowd initialization'"), 1u);
    EXPECT_EQ(m_Manager->GetInternalNavMesh(), nullptr);
    // The crowd itself was made and stays for the next attempt.
    EXPECT_EQ(m_Manager->GetCrowdSystem(), FakeCrowd());
}

// An obstacle is in at most one of the two systems after each update: in the carving when it
// carves and rests, in the crowd otherwise. The expected lists also fix the order in which it
// changes sides.
TEST_F(NavMeshManagerRegistries, AnObstacleCarvesOnlyAtRestAndIsAvoidedByTheCrowdWhileItMoves)
{
    LoadMesh();
    FakeComponent& box = AddObstacle("Box");
    box.carves = true;
    TakeCalls();
    m_Manager->UpdatePostScript();
    // At rest: carved, not in the crowd. Not playing: results at once.
    std::vector<std::string> expected = {"state Box", "carve+ Box", "prepare", "carve", "apply"};
    EXPECT_EQ(TakeCalls(), expected);

    // It starts to move: out of the carving and into the crowd, same frame.
    SetIsWorldPlaying(true);
    box.moving = true;
    m_Manager->QueueObstacleUpdate(box.handle);
    m_Manager->UpdatePostScript();
    // No "apply" at the end, unlike above: while the world plays, the results wait for the next
    // Update.
    expected = {"state Box", "carve- 0", "crowd+ 0", "crowdShape 0 1", "prepare", "carve"};
    EXPECT_EQ(TakeCalls(), expected);
    // While playing the carve results enter the mesh at the next update.
    m_Manager->Update();
    expected = {"apply"};
    EXPECT_EQ(TakeCalls(), expected);

    // At rest again: out of the crowd, carved again.
    box.moving = false;
    // Not queued by hand: it was moving at its last visit, so the manager visits it again and
    // finds it at rest.
    m_Manager->UpdatePostScript();
    expected = {"state Box", "carve+ Box", "crowd- 0", "prepare", "carve"};
    EXPECT_EQ(TakeCalls(), expected);
    // A non-carving obstacle is a crowd obstacle, its shape set again each
    // time it is told of a change; the resting box is left alone.
    FakeComponent& post = AddObstacle("Post");
    m_Manager->UpdatePostScript();
    m_Manager->UpdatePostScript();
    m_Manager->QueueObstacleUpdate(post.handle);
    m_Manager->UpdatePostScript();
    // Three updates in one list: the first adds Post, the second visits nobody but still prepares
    // and carves, and the third sets the shape again without adding Post a second time.
    expected = {"state Post", "crowd+ 1", "crowdShape 1 1", "prepare", "carve", "prepare", "carve",
                "state Post", "crowdShape 1 1", "prepare", "carve"};
    EXPECT_EQ(TakeCalls(), expected);

    // Leaving takes it out of whichever system holds it.
    m_Manager->UnregisterObstacle(box.handle);
    m_Manager->UnregisterObstacle(post.handle);
    // The box was carved twice and holds carving handle 1; Post was the second to enter the crowd
    // and holds crowd handle 1.
    expected = {"carve- 1", "crowd- 1"};
    EXPECT_EQ(TakeCalls(), expected);
}

TEST_F(NavMeshManagerRegistries, AnAgentOnALinkThatIsMadeAnewFollowsItsNewConnectionInTheSameUpdate)
{
    LoadMesh();
    dtNavMesh& mesh = *m_Manager->GetInternalNavMesh();
    // Connections made here differ only in the user ID, so whatever the manager does differently
    // for the two agents depends on that ID alone.
    auto connect = [&](unsigned userId) {
        dtOffMeshConnectionParams params;
        const float start[3] = {2.0f, 0.0f, 2.0f};
        const float end[3] = {12.0f, 0.0f, 2.0f};
        for (int k = 0; k < 3; ++k)
        {
            params.startPos[k] = start[k];
            params.endPos[k] = end[k];
        }
        params.radius = 0.5f;
        params.costModifier = -1.0f;
        params.direction = 1;
        params.flags = 1;
        params.area = 0;
        params.linkType = 0;
        params.userId = userId;
        return mesh.addOffMeshConnection(&params);
    };
    // 77 plays the instance ID of a link component, which the manager can ask about again after
    // the link update; 0 stands for a connection that belongs to no component.
    const uint64_t linkRef = connect(77);
    const uint64_t bakedRef = connect(0);
    ASSERT_NE(linkRef, 0u);
    ASSERT_NE(bakedRef, 0u);
    FakeComponent& onLink = AddAgent("OnLink");
    FakeComponent& onBaked = AddAgent("OnBaked");
    onLink.animationRef = linkRef;
    onBaked.animationRef = bakedRef;
    FakeComponent& link = AddLink("L");
    // Updating the link re-makes its connection.
    static NavMeshManagerRegistries* self = nullptr;
    self = this;
    // The new connection becomes known only during the link's visit, so the agent can follow it in
    // the same update only if links are updated before the connections are looked up.
    link.onVisit = [](FakeComponent&) {
        self->m_Record.linkInstanceID = 77;
        self->m_Record.linkConnection = 0xABCDull;
    };
    TakeCalls();
    m_Manager->Update();
    // The crowd and the agents' transforms are missing because time is paused; following a link
    // does not depend on time passing.
    std::vector<std::string> expected = {"apply", "positions L", "relink OnLink"};
    EXPECT_EQ(TakeCalls(), expected);
    EXPECT_EQ(onLink.animationRef, 0xABCDull);
    // The agent on the baked connection keeps its reference, as no component can have made that
    // connection anew.
    EXPECT_EQ(onBaked.animationRef, bakedRef);
    // While the world plays only links whose ends moved are made anew.
    SetIsWorldPlaying(true);
    m_Manager->Update();
    expected = {"apply", "moved L"};
    EXPECT_EQ(TakeCalls(), expected);
}

TEST_F(NavMeshManagerRegistries, TheLastMeshGoingTellsEveryComponent)
{
    LoadMesh();
    AddAgent("A");
    AddObstacle("O");
    AddLink("L");
    TakeCalls();
    m_Manager->UnloadData(1);
    // The carving round in flight is applied before the layer's tiles go.
    const std::vector<std::string> expected = {"apply", "leaveCrowd A", "obstacleCleanup O", "linkCleanup L"};
    EXPECT_EQ(TakeCalls(), expected);
    // Losing the mesh does not unregister anyone, so the components are still there when another
    // mesh is loaded.
    EXPECT_EQ(m_Manager->GetAgentCount(), 1);
}

TEST(NavMeshManagerMarkers, EveryNavigationMarkerIsInTheNavigationGroupUnderItsOwnName)
{
    std::vector<std::string> names;
    for (const ProfilerInformation* marker : NavMeshProfiler::kAllMarkers)
    {
        EXPECT_EQ(marker->group, kGroupNavigation) << marker->name;
        names.push_back(marker->name);
    }
    // std::unique drops only neighbouring duplicates, so the names are sorted first; getting the
    // end back means that no name occurs twice.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    // The first and the entry at index 32 are checked by name, so inserting or reordering markers
    // in the table between them shows up here.
    EXPECT_STREQ(NavMeshProfiler::kAllMarkers[0]->name, "NavMeshManager");
    EXPECT_STREQ(NavMeshProfiler::kAllMarkers[32]->name, "DynamicMesh.ClipPolys");
}
}
