/*
 * Holds the one live navmesh with its query objects, and drives the crowd, the carving and the
 * registered agents, obstacles and links around it. Scenes hand in baked data. The first one sets
 * up the mesh systems, each data then becomes a layer of tiles, and Cleanup runs when the last
 * layer goes. One loop callback applies carve results, renews links and steps the crowd, and a
 * later one handles obstacles and starts carving. Components keep a handle that is an index into a
 * registry. While a registry is walked, removals leave holes, and these are closed when the
 * outermost walk ends.
 */
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/NavMeshCrowdSystem.h"
#include "Runtime/AI/Internal/Components/NavMeshComponentHooks.h"
#include "Runtime/AI/Internal/Obstacles/NavMeshCarving.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include "Runtime/AI/Crowd.h"
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshProfilerMarkers.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Made by InitializeNavMeshManager and cleared by CleanupNavMeshManager. GetNavMeshManager
    // dereferences it unchecked, so code that may run outside that span has to use
    // GetNavMeshManagerPtr.
    NavMeshManager* gNavMeshManager = nullptr;

    // Both tables live outside the manager, so they can be filled before it exists and stay when
    // it is deleted. An entry may be null, which is why the code below tests each one before it
    // calls it.
    NavMeshManager::SystemHooks gSystemHooks;
    NavMeshManager::ComponentHooks gComponentHooks;

    // The class ID of agents, whose own transform-changed messages are held
    // back while the manager announces the moves it made.
    const ClassIDType kNavMeshAgentClassID = 195;

    // One agent-transform job: its range of the agents and of the two
    // per-frame arrays.
    struct AgentTransformJobData
    {
        // Points into the frame's copy of the agent list, not into the registry itself, so a job
        // never touches m_Agents.
        void* const* agents;
        Transform** transforms;
        int* masks;
        int count;
        float deltaTime;
    };
    // The scheduled jobs read their ranges from here by index. UpdateCrowdSystem refills the array
    // each time and waits for the jobs before it returns, so two updates must never overlap.
    AgentTransformJobData gAgentTransformJobs[kMaxAgentTransformJobs];

    // Runs on a worker thread. It writes only inside its own range of the two result arrays, and
    // the ranges do not overlap, so the jobs need no lock among themselves.
    void AgentTransformJob(void* userData, unsigned index)
    {
        const AgentTransformJobData& job = static_cast<const AgentTransformJobData*>(userData)[index];
        PROFILER_AUTO(NavMeshProfiler::kAgentTransform, nullptr);
        for (int i = 0; i < job.count; ++i)
        {
            // Both arrays arrive uninitialized. They are cleared before the skip below, because
            // the message pass reads every place, the empty ones too.
            job.transforms[i] = nullptr;
            job.masks[i] = 0;
            // An agent gone earlier in this frame leaves an empty place.
            if (job.agents[i] == nullptr || gComponentHooks.updateTransformGetMessageMask == nullptr)
                continue;
            job.masks[i] = gComponentHooks.updateTransformGetMessageMask(*static_cast<NavMeshAgent*>(job.agents[i]), job.deltaTime,
                                                                          job.transforms[i]);
        }
    }

    // The avoidance sampling of slots 1 to 4: divisions, rings, depth.
    const NavMeshManager::AvoidanceSampling kAvoidanceSampling[4] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};

    const char kAgentAndObstacleWarning[] =
        "NavMeshAgent and NavMeshObstacle components are active at the same time. This can lead to errorneous behavior.";

    // The navigation core gets its memory through these five functions. They return null when
    // memory runs out, which lets the core report a failed status that the loading code turns into
    // an error message.
    void* AllocAI(int size) { return malloc_internal(size_t(size), 16, kMemAI, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__); }
    void FreeAI(void* p) { if (p) free_alloc_internal(p, kMemAI); }
    void* AllocTemp(int size) { return malloc_internal(size_t(size), 16, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__); }
    void FreeTemp(void* p) { if (p) free_alloc_internal(p, kMemTempAlloc); }
    void* ReallocAI(void* p, int size) { return realloc_internal(p, size_t(size), 16, kMemAI, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__); }

    // Entered from the player loop. Both callbacks dereference the manager, so they may be
    // installed only while it exists.
    void NavigationUpdate() { GetNavMeshManager().Update(); }
    void NavigationUpdatePostScript() { GetNavMeshManager().UpdatePostScript(); }

    // False as soon as one component is NaN or infinite. CalculatePolygonPath uses it to keep such
    // positions out of the search.
    bool IsFinite(const Vector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
    float Distance(const Vector3f& a, const Vector3f& b) { return std::sqrt(SqrMagnitude(a - b)); }
}

// Gives a failed query one recognisable result: infinite position and distance, and zero for mask
// and hit. Values left over from an earlier query in the same struct do not survive.
void InvalidateNavMeshHit(NavMeshHit* hit)
{
    hit->position = Vector3f::infinityVec;
    hit->normal = Vector3f(0.0f, 0.0f, 0.0f);
    hit->distance = std::numeric_limits<float>::infinity();
    hit->mask = 0;
    hit->hit = 0;
}

void NavMeshPath::ReservePolygons(int n)
{
    if (n <= 0)
        return;
    // Rounds up to a multiple of 32, so paths that grow a little do not reallocate each time: 32
    // stays 32, and 33 becomes (33 + 31) / 32 * 32 = 64. The sum is made in size_t, so a large n
    // cannot overflow an int.
    const size_t wanted = (size_t(n) + 31) / 32 * 32;
    if (wanted > m_Polygons.capacity())
        m_Polygons.reserve(wanted);
}

// --- scene registry ---

void NavMeshSceneDataRegistry::RemoveScene(int sceneHandle)
{
    // Removes by moving the last record into the gap. The index stays put after a removal, since
    // the record just moved in has not been looked at yet. The order of the records is not kept.
    for (size_t i = 0; i < m_Records.size();)
    {
        if (m_Records[i].sceneHandle == sceneHandle)
        {
            m_Records[i] = m_Records.back();
            m_Records.pop_back();
        }
        else
            ++i;
    }
}

// Appends to what the caller passes in and does not clear it first.
void NavMeshSceneDataRegistry::GetScenes(dynamic_array<int>& out, const NavMeshData* data) const
{
    for (const SceneData& record : m_Records)
        if (record.data == data)
            out.push_back(record.sceneHandle);
}

bool NavMeshSceneDataRegistry::HasData(const NavMeshData* data) const
{
    for (const SceneData& record : m_Records)
        if (record.data == data)
            return true;
    return false;
}

// --- life ---

NavMeshManager& InitializeNavMeshManager()
{
    // A repeated call keeps the existing manager and only installs the hooks and callbacks again.
    if (gNavMeshManager == nullptr)
        gNavMeshManager = KORVI_NEW(NavMeshManager, kMemAI)();
    // The crowd beside whatever other systems are installed.
    InstallCrowdSystemHooks(gSystemHooks);
    // The component hooks replace what the table held for them, while the crowd and the carving
    // share one system table and fill different entries of it.
    InstallComponentHooks(gComponentHooks);
    InstallCarvingSystemHooks(gSystemHooks);
    gPlayerLoopCallbacks.Navigation20 = &NavigationUpdate;
    gPlayerLoopCallbacks.Navigation23 = &NavigationUpdatePostScript;
    return *gNavMeshManager;
}

void CleanupNavMeshManager()
{
    // The callbacks go first: both would dereference a manager that is about to be deleted.
    gPlayerLoopCallbacks.Navigation20 = nullptr;
    gPlayerLoopCallbacks.Navigation23 = nullptr;
    KORVI_DELETE(gNavMeshManager, kMemAI);
    gNavMeshManager = nullptr;
}

NavMeshManager& GetNavMeshManager() { return *gNavMeshManager; }
NavMeshManager* GetNavMeshManagerPtr() { return gNavMeshManager; }

NavMeshManager::NavMeshManager()
{
    // The registry exists as long as the manager does. Cleanup leaves it alone, so the scene
    // records outlast a mesh that is taken down.
    m_SceneDataRegistry = KORVI_NEW(NavMeshSceneDataRegistry, kMemAI)();
    // The allocator functions are shared by the whole navigation core, so they have to be in place
    // before the first mesh, query or crowd is made.
    dtAllocSetCustom(&AllocAI, &FreeAI, &AllocTemp, &FreeTemp, &ReallocAI);
}

NavMeshManager::~NavMeshManager()
{
    // The order matters. Cleanup runs while the crowd and the carving still exist, because it
    // tells the components to withdraw from them. The allocator is reset only after the mesh and
    // both systems are gone, so that their memory is returned through the functions that handed it
    // out.
    Cleanup();
    if (m_CrowdSystem && gSystemHooks.destroyCrowd)
        gSystemHooks.destroyCrowd(m_CrowdSystem);
    m_CrowdSystem = nullptr;
    if (m_CarvingSystem && gSystemHooks.destroyCarving)
        gSystemHooks.destroyCarving(m_CarvingSystem);
    m_CarvingSystem = nullptr;
    dtAllocSetCustom(nullptr, nullptr, nullptr, nullptr, nullptr);
    KORVI_DELETE(m_SceneDataRegistry, kMemAI);
}

// --- per frame ---

void NavMeshManager::Update()
{
    // The query is made after the mesh, and Cleanup drops both, so a query present here means a
    // mesh is present too. The code below uses m_NavMesh without a further test on that ground.
    if (m_NavMeshQuery == nullptr)
        return;
    PROFILER_AUTO(NavMeshProfiler::kNavMeshManager, nullptr);
    // Agent indices below stay valid through the whole update.
    RegistryWalk walk(*this);
    // Applies what the carving of an earlier frame left ready, before links and agents look at the
    // mesh.
    UpdateCarvingResults();

    // Notes which agents stand on which link before the links are updated. Renewing a link ends
    // its old connection, and from the old reference alone the link could no longer be found
    // afterwards.
    dynamic_array<AgentLinkState> onLinks(kMemTempAlloc);
    if (gComponentHooks.getInternalAnimationPolyRef)
    {
        for (size_t i = 0; i < m_Agents.size(); ++i)
        {
            if (m_Agents[i].agent == nullptr)
                continue;
            const uint64_t ref = gComponentHooks.getInternalAnimationPolyRef(*m_Agents[i].agent);
            if (ref == 0)
                continue;
            // Connections of links carry the link's instance ID; those
            // loaded with the data carry 0.
            unsigned int linkID = 0;
            // The user ID is stored unsigned, while instance IDs can be negative. The cast back
            // restores the sign: -12 is stored as 4294967284 and read here as -12 again.
            if (dtStatusSucceed(m_NavMesh->getOffMeshConnectionUserId(ref, &linkID)) && linkID != 0)
                onLinks.push_back(AgentLinkState{int(i), int(linkID)});
        }
    }

    // Has to stand between the two passes over the agents: the first needs the old connections,
    // the second the new ones.
    UpdateOffMeshLinks();

    // A link made anew has a new connection: agents on it follow.
    for (const AgentLinkState& state : onLinks)
    {
        // The index still names the same agent, because removals during the walk leave a hole
        // instead of moving entries. A null here means the agent left while the links were
        // updated.
        NavMeshAgent* agent = m_Agents[state.agentIndex].agent;
        if (agent == nullptr || gComponentHooks.linkConnectionOf == nullptr || gComponentHooks.setInternalAnimationPolyRef == nullptr)
            continue;
        // Zero means the link has no connection now, and the agent's reference is then left as it
        // is.
        const uint64_t ref = gComponentHooks.linkConnectionOf(state.linkInstanceID);
        if (ref != 0)
            gComponentHooks.setInternalAnimationPolyRef(*agent, ref);
    }

    // Comes last, so the crowd steps over this frame's carved tiles and link connections.
    UpdateCrowdSystem();
}

// Unlike Update, this also runs without a mesh. Obstacles go first, so that carve records added or
// refreshed by them are already there when the carving round starts.
void NavMeshManager::UpdatePostScript()
{
    PROFILER_AUTO(NavMeshProfiler::kNavMeshManager, nullptr);
    RegistryWalk walk(*this);
    UpdateNavMeshObstacles();
    UpdateCarving();
}

void NavMeshManager::UpdateCarvingResults()
{
    if (m_CarvingSystem && gSystemHooks.applyCarveResults)
        gSystemHooks.applyCarveResults(*m_CarvingSystem);
}

void NavMeshManager::UpdateCarving()
{
    // Obstacle changes are prepared first and the round then works from them. Outside play the
    // results are applied in the same call, so an edit shows at once.
    if (m_CarvingSystem == nullptr)
        return;
    if (gSystemHooks.prepareCarving)
        gSystemHooks.prepareCarving(*m_CarvingSystem);
    if (gSystemHooks.carve)
        gSystemHooks.carve(*m_CarvingSystem);
    // While the world plays the results wait for the next frame's update.
    if (!IsWorldPlaying() && gSystemHooks.applyCarveResults)
        gSystemHooks.applyCarveResults(*m_CarvingSystem);
}

void NavMeshManager::UpdateOffMeshLinks()
{
    // The count covers only live links, while m_Links may also hold places emptied during a walk.
    if (m_LinkCount == 0)
        return;
    PROFILER_AUTO(NavMeshProfiler::kOffMeshLinkPosition, nullptr);
    if (gComponentHooks.updateLinkPositions == nullptr)
        return;
    // Usually nested in the walk of Update. The depth then falls from 2 to 1 at the end of this
    // scope, so nothing is compacted and the agent indices held by Update stay good.
    RegistryWalk walk(*this);
    // Playing: only links whose ends moved are made anew; otherwise all.
    const bool movedOnly = IsWorldPlaying();
    for (size_t i = 0; i < m_Links.size(); ++i)
        if (m_Links[i].link)
            gComponentHooks.updateLinkPositions(*m_Links[i].link, movedOnly);
}

// Spreads the agents over jobs whose sizes differ by at most one. If the limit allows three jobs,
// 25 agents give 25 / 10 + 1 = 3, with sizes 25 / 3 = 8, 17 / 2 = 8 and 9 / 1 = 9. The last job
// takes all that remains, so no agent is left out, and there are never more jobs than agents.
int SplitAgentTransformJobs(int agentCount, int counts[kMaxAgentTransformJobs])
{
    if (agentCount <= 0)
        return 0;
    const int jobs = std::min(agentCount / 10 + 1, int(kMaxAgentTransformJobs));
    int remaining = agentCount;
    for (int i = 0; i < jobs; ++i)
    {
        counts[i] = remaining / (jobs - i);
        remaining -= counts[i];
    }
    return jobs;
}

void NavMeshManager::UpdateCrowdSystem()
{
    TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the step counts as zero. A zero step, as in a paused game, leaves the
    // crowd, the transforms and the messages alone.
    const float deltaTime = time ? time->GetDeltaTime() : 0.0f;
    if (deltaTime == 0.0f || m_AgentCount == 0)
        return;
    // The crowd moves first. The jobs below then carry the new state over to the transforms.
    if (m_CrowdSystem && gSystemHooks.updateCrowd)
        gSystemHooks.updateCrowd(*m_CrowdSystem, deltaTime);

    RegistryWalk walk(*this);
    // The size includes empty places, unlike m_AgentCount. The copy, the transforms and the masks
    // all share one index, so a hole keeps its place in each of them.
    const int count = int(m_Agents.size());
    dynamic_array<void*> agents(kMemTempAlloc);
    agents.resize_uninitialized(size_t(count));
    for (int i = 0; i < count; ++i)
        agents[i] = m_Agents[i].agent;
    dynamic_array<Transform*> transforms(kMemTempAlloc);
    transforms.resize_uninitialized(size_t(count));
    dynamic_array<int> masks(kMemTempAlloc);
    masks.resize_uninitialized(size_t(count));

    int counts[kMaxAgentTransformJobs];
    const int jobs = SplitAgentTransformJobs(count, counts);
    // The offset grows by this job's count before the index moves on. Sizes of 8, 8 and 9 start at
    // 0, 8 and 16.
    for (int i = 0, first = 0; i < jobs; first += counts[i], ++i)
        gAgentTransformJobs[i] = AgentTransformJobData{agents.data() + first, transforms.data() + first, masks.data() + first, counts[i], deltaTime};
    JobFence fence;
    ScheduleJobForEachInternal(fence, &AgentTransformJob, gAgentTransformJobs, jobs, nullptr, kHighJobPriority);
    // The jobs write into the local arrays above, so this wait must come before the results are
    // read and before the function can return.
    SyncFence(fence);

    // The agents moved themselves: every other component on the moved
    // objects hears of it, the agents do not.
    PROFILER_AUTO(NavMeshProfiler::kAgentTransformChangedMessage, nullptr);
    MessageHandler& handler = GameObject::GetMessageHandler();
    // The earlier setting is remembered so that the message is switched on again only if it was on
    // before. Switching it on regardless would enable a message the agents had not asked for.
    const bool agentsHear = handler.HasMessageCallback(kNavMeshAgentClassID, kTransformChanged.messageID);
    handler.SetMessageEnabled(kNavMeshAgentClassID, kTransformChanged.messageID, false);
    // Uses the local arrays rather than the registry. A mask of 0 means the agent's transform has
    // nothing to announce.
    for (int i = 0; i < count; ++i)
        if (masks[i] != 0 && transforms[i] != nullptr)
            transforms[i]->SendTransformChanged(masks[i]);
    if (agentsHear)
        handler.SetMessageEnabled(kNavMeshAgentClassID, kTransformChanged.messageID, true);
}

void NavMeshManager::UpdateNavMeshObstacles()
{
    // Only obstacles told of a change (or still moving) are visited: one at
    // rest keeps its carve record or crowd shape as they are.
    if (m_ObstacleQueue.empty())
        return;
    PROFILER_AUTO(NavMeshProfiler::kObstacleTransform, nullptr);
    RegistryWalk walk(*this);
    // Obstacles queued while the queue is walked are visited in this walk.
    for (size_t q = 0; q < m_ObstacleQueue.size(); ++q)
    {
        // A place of -1 belonged to an obstacle that was unregistered while it waited in the
        // queue.
        const int queued = m_ObstacleQueue[q];
        if (queued < 0 || m_Obstacles[queued].obstacle == nullptr)
            continue;
        // The entry is reached by index after each hook, not through a reference kept from before.
        // A hook may register an obstacle, and the registry array can then move in memory.
        const size_t i = size_t(queued);
        NavMeshObstacle& obstacle = *m_Obstacles[i].obstacle;
        if (gComponentHooks.updateObstacleState)
            gComponentHooks.updateObstacleState(obstacle);
        // The hook above may have taken the obstacle out.
        if (m_Obstacles[i].obstacle == nullptr)
            continue;
        // An existing carve record hears of the change before it is decided whether it stays.
        if (m_CarvingSystem && m_Obstacles[i].carveHandle != -1 && gSystemHooks.carveObstacleUpdated)
            gSystemHooks.carveObstacleUpdated(*m_CarvingSystem, m_Obstacles[i].carveHandle);
        // With a hook missing the answer is false. An obstacle that cannot say whether it carves
        // is therefore treated as one for the crowd to avoid.
        const bool carves = gComponentHooks.obstacleCarves && gComponentHooks.obstacleCarves(obstacle);
        const bool moving = gComponentHooks.obstacleMoving && gComponentHooks.obstacleMoving(obstacle);

        // A resting carving obstacle is cut out of the mesh; anything else
        // is avoided by the crowd.
        if (m_CarvingSystem)
        {
            NavMeshObstacleInfo& info = m_Obstacles[i];
            // The crowd test further down is the exact opposite of this one. A carving obstacle
            // that starts to move loses its cut and joins the crowd in the same pass, and it
            // changes back once it rests.
            const bool shouldCarve = carves && !moving;
            if (shouldCarve && info.carveHandle == -1 && gSystemHooks.addCarveObstacle)
                gSystemHooks.addCarveObstacle(*m_CarvingSystem, obstacle, info.carveHandle);
            else if (!shouldCarve && info.carveHandle != -1)
            {
                if (gSystemHooks.removeCarveObstacle)
                    gSystemHooks.removeCarveObstacle(*m_CarvingSystem, info.carveHandle);
                info.carveHandle = -1;
            }
        }
        if (m_CrowdSystem)
        {
            NavMeshObstacleInfo& info = m_Obstacles[i];
            if (!carves || moving)
            {
                // The hook fills in the handle. It is tested again right after, so a new crowd
                // obstacle gets its shape in this same pass, while one that could not be added is
                // skipped and tried again at its next visit.
                if (info.crowdHandle == -1 && gSystemHooks.addCrowdObstacle)
                    gSystemHooks.addCrowdObstacle(*m_CrowdSystem, info.crowdHandle);
                if (info.crowdHandle != -1 && gSystemHooks.setCrowdObstacle)
                {
                    // Without a shape hook the crowd gets the default values of the struct.
                    CrowdObstacleShape shape;
                    if (gComponentHooks.getCrowdObstacleShape)
                        gComponentHooks.getCrowdObstacleShape(obstacle, shape);
                    gSystemHooks.setCrowdObstacle(*m_CrowdSystem, info.crowdHandle, shape);
                }
            }
            else if (info.crowdHandle != -1)
            {
                if (gSystemHooks.removeCrowdObstacle)
                    gSystemHooks.removeCrowdObstacle(*m_CrowdSystem, info.crowdHandle);
                info.crowdHandle = -1;
            }
        }
    }

    // A moving obstacle counts its time to rest each frame: it stays.
    size_t kept = 0;
    // Closes up the queue in place. The write position never passes the read position, so no
    // unread entry is overwritten. With the queue 4, -1, 7 and only 7 still moving, obstacle 4
    // gets slot -1, obstacle 7 gets slot 0, and the queue becomes just 7.
    for (size_t q = 0; q < m_ObstacleQueue.size(); ++q)
    {
        const int queued = m_ObstacleQueue[q];
        if (queued < 0 || m_Obstacles[queued].obstacle == nullptr)
            continue;
        NavMeshObstacleInfo& info = m_Obstacles[queued];
        if (gComponentHooks.obstacleMoving && gComponentHooks.obstacleMoving(*info.obstacle))
        {
            info.queueSlot = int(kept);
            m_ObstacleQueue[kept++] = queued;
        }
        else
            info.queueSlot = -1;
    }
    m_ObstacleQueue.resize_uninitialized(kept);
}

void NavMeshManager::QueueObstacleUpdate(int handle)
{
    // The cast turns a handle of -1 into a huge number, so one comparison refuses both negative
    // and too large handles. The slot test keeps an obstacle from standing in the queue twice.
    if (size_t(handle) >= m_Obstacles.size() || m_Obstacles[handle].obstacle == nullptr || m_Obstacles[handle].queueSlot != -1)
        return;
    m_Obstacles[handle].queueSlot = int(m_ObstacleQueue.size());
    m_ObstacleQueue.push_back(handle);
}

void NavMeshManager::QueueAllObstacles()
{
    // Empty places and obstacles already queued are passed over by QueueObstacleUpdate.
    for (size_t i = 0; i < m_Obstacles.size(); ++i)
        QueueObstacleUpdate(int(i));
}

void NavMeshManager::RelinkObstacleQueue()
{
    // Compaction changes the index of moved obstacles, but their queue slot travels with the
    // entry. If an obstacle with slot 0 moved from index 9 to 2, the 9 at queue place 0 becomes 2.
    // Without this step the queue would name the wrong obstacle or reach past the end.
    for (size_t i = 0; i < m_Obstacles.size(); ++i)
        if (m_Obstacles[i].queueSlot != -1)
            m_ObstacleQueue[m_Obstacles[i].queueSlot] = int(i);
}

// The crowd is made once and outlives Cleanup. Later meshes come back here to hand the same crowd
// new settings, the new mesh and the new height query. False means the crowd could not be made or
// did not accept the mesh, and the caller then takes the whole setup down.
bool NavMeshManager::InitializeCrowdSystem(float extentBase)
{
    if (m_CrowdSystem == nullptr)
    {
        // No crowd to make: nothing to set up, and nothing that can fail.
        if (gSystemHooks.createCrowd == nullptr)
            return true;
        m_CrowdSystem = gSystemHooks.createCrowd(4);
        if (m_CrowdSystem == nullptr)
            return false;
        // Obstacles from before the crowd join it at the next update.
        QueueAllObstacles();
        // Slots 1 to 4 take the table entries 0 to 3. Slot 0 is not set here.
        if (gSystemHooks.setAvoidanceSampling)
            for (int slot = 1; slot <= 4; ++slot)
                gSystemHooks.setAvoidanceSampling(*m_CrowdSystem, slot, kAvoidanceSampling[slot - 1]);
    }
    // Needed for an existing crowd as well, since Cleanup resets the two values in the manager
    // without telling the crowd.
    if (gSystemHooks.setCrowdSettings)
        gSystemHooks.setCrowdSettings(*m_CrowdSystem, m_AvoidancePredictionTime, m_PathfindingIterationsPerFrame);
    if (gSystemHooks.setCrowdNavMesh == nullptr)
        return true;
    return gSystemHooks.setCrowdNavMesh(*m_CrowdSystem, m_NavMesh, m_HeightMeshQuery, extentBase, 4096);
}

void NavMeshManager::InitializeCarvingSystem()
{
    // Like the crowd, the carving system is made once and kept across meshes. It is given the
    // manager itself, through which it can reach the tiles.
    if (m_CarvingSystem == nullptr && gSystemHooks.createCarving)
    {
        m_CarvingSystem = gSystemHooks.createCarving(*this);
        // Obstacles at rest from before have their records to make.
        QueueAllObstacles();
    }
}

// Runs at the start of Cleanup, while the mesh still exists, so that components can still take
// their connections and crowd places out. It also runs when no mesh was loaded. The walk allows a
// hook to unregister its component.
void NavMeshManager::NotifyNavMeshCleanup()
{
    RegistryWalk walk(*this);
    for (size_t i = 0; i < m_Agents.size(); ++i)
        if (m_Agents[i].agent && gComponentHooks.removeAgentFromCrowd)
            gComponentHooks.removeAgentFromCrowd(*m_Agents[i].agent);
    for (size_t i = 0; i < m_Obstacles.size(); ++i)
        if (m_Obstacles[i].obstacle && gComponentHooks.obstacleNavMeshCleanup)
            gComponentHooks.obstacleNavMeshCleanup(*m_Obstacles[i].obstacle);
    for (size_t i = 0; i < m_Links.size(); ++i)
        if (m_Links[i].link && gComponentHooks.linkNavMeshCleanup)
            gComponentHooks.linkNavMeshCleanup(*m_Links[i].link);
}

void NavMeshManager::SetAvoidancePredictionTime(float t)
{
    // Negative values and NaN become 0, because both fail the comparison. The value is stored even
    // without a crowd and handed over when one is set up, but Cleanup sets it back to its default.
    m_AvoidancePredictionTime = t > 0.0f ? t : 0.0f;
    if (m_CrowdSystem && gSystemHooks.setCrowdSettings)
        gSystemHooks.setCrowdSettings(*m_CrowdSystem, m_AvoidancePredictionTime, m_PathfindingIterationsPerFrame);
}

void NavMeshManager::SetPathfindingIterationsPerFrame(int n)
{
    // A negative count becomes 0. Storing and resetting work as for the prediction time above.
    m_PathfindingIterationsPerFrame = n > 0 ? n : 0;
    if (m_CrowdSystem && gSystemHooks.setCrowdSettings)
        gSystemHooks.setCrowdSettings(*m_CrowdSystem, m_AvoidancePredictionTime, m_PathfindingIterationsPerFrame);
}

void NavMeshManager::UpdateAllNavMeshAgentCosts(int area, float cost)
{
    // Nothing is stored here: without a crowd the call has no effect.
    if (m_CrowdSystem && gSystemHooks.updateCrowdFilterCost)
        gSystemHooks.updateCrowdFilterCost(*m_CrowdSystem, area, cost);
}

// --- hooks ---

void NavMeshManager::SetSystemHooks(const SystemHooks& hooks) { gSystemHooks = hooks; }
const NavMeshManager::SystemHooks& NavMeshManager::GetSystemHooks() { return gSystemHooks; }
void NavMeshManager::SetComponentHooks(const ComponentHooks& hooks) { gComponentHooks = hooks; }
const NavMeshManager::ComponentHooks& NavMeshManager::GetComponentHooks() { return gComponentHooks; }

// --- registries ---

void NavMeshManager::WarnAgentAndObstacle(GameObject* gameObject)
{
    // Both register functions lead here, so the warning appears whichever of the two components
    // comes second. The object's instance ID ties the message to it.
    DebugStringToFile(kAgentAndObstacleWarning, 0, __FILE__, __LINE__, kScriptingWarning, GetObjectInstanceID(gameObject));
}

// Keeps the address of the handle, not only its value, so that the manager can correct it when the
// entry moves to another index. The handle must therefore stay at its address until the agent is
// unregistered.
void NavMeshManager::RegisterAgent(NavMeshAgent& agent, int& handle)
{
    handle = int(m_Agents.size());
    m_Agents.push_back(AgentEntry{&agent, &handle});
    ++m_AgentCount;
    GameObject* gameObject = gComponentHooks.agentGameObject ? gComponentHooks.agentGameObject(agent) : nullptr;
    if (gameObject && gComponentHooks.obstacleHandleOn && gComponentHooks.obstacleHandleOn(*gameObject) != -1)
        WarnAgentAndObstacle(gameObject);
}

void NavMeshManager::RegisterObstacle(NavMeshObstacle& obstacle, int& handle)
{
    handle = int(m_Obstacles.size());
    // The three -1 values mean no carve record, no crowd obstacle and not queued. The last one has
    // to be there before QueueObstacleUpdate, which refuses an obstacle that already has a slot.
    m_Obstacles.push_back(NavMeshObstacleInfo{&obstacle, -1, -1, &handle, -1});
    ++m_ObstacleCount;
    QueueObstacleUpdate(handle);
    GameObject* gameObject = gComponentHooks.obstacleGameObject ? gComponentHooks.obstacleGameObject(obstacle) : nullptr;
    if (gameObject && gComponentHooks.agentHandleOn && gComponentHooks.agentHandleOn(*gameObject) != -1)
        WarnAgentAndObstacle(gameObject);
}

void NavMeshManager::RegisterOffMeshLink(OffMeshLink& link, int& handle)
{
    // As with agents, the address of the handle is kept. No connection is made here: that is left
    // to the update of the links.
    handle = int(m_Links.size());
    m_Links.push_back(LinkEntry{&link, &handle});
    ++m_LinkCount;
}

namespace
{
    // Takes the entry at handle out: the last entry moves into its place
    // (its owner's handle follows), or, while the registries are walked,
    // the place stays empty. False for a handle that names no entry.
    template<class Entry, class Pointer>
    bool RemoveEntry(dynamic_array<Entry>& entries, Pointer Entry::*component, int& handle, bool walked)
    {
        // The cast turns -1 into a huge index, so an unregistered handle is refused here. The null
        // test catches a place already emptied in the current walk.
        if (size_t(handle) >= entries.size() || entries[handle].*component == nullptr)
        {
            handle = -1;
            return false;
        }
        // The index is copied first, because the handle is set to -1 before the entry is dealt
        // with.
        const size_t index = size_t(handle);
        handle = -1;
        if (walked)
        {
            // The address of the handle goes too. Its component may be destroyed before the hole
            // is closed, and nothing may write through the pointer after that.
            entries[index].*component = nullptr;
            entries[index].managerHandle = nullptr;
            return true;
        }
        // With five entries and index 1 removed, entry 4 moves to place 1, its owner's handle
        // becomes 1, and four entries remain. If the last entry is the one removed, it is simply
        // popped.
        if (index + 1 != entries.size())
        {
            entries[index] = entries.back();
            *entries[index].managerHandle = int(index);
        }
        entries.pop_back();
        return true;
    }

    template<class Entry, class Pointer>
    void FillHoles(dynamic_array<Entry>& entries, Pointer Entry::*component)
    {
        // The index moves on only past a live entry, since the entry pulled in from the end may be
        // a hole itself. From A, hole, B, hole the first step pulls in the last hole and leaves A,
        // hole, B. The second pulls in B, and its handle becomes 1.
        for (size_t i = 0; i < entries.size();)
        {
            if (entries[i].*component != nullptr)
            {
                ++i;
                continue;
            }
            if (i + 1 != entries.size())
            {
                entries[i] = entries.back();
                // Null when the entry that was moved is itself a hole.
                if (entries[i].managerHandle)
                    *entries[i].managerHandle = int(i);
            }
            entries.pop_back();
        }
    }
}

void NavMeshManager::UnregisterAgent(int& handle)
{
    // The count falls only when an entry was really removed, so unregistering twice does no harm
    // to it.
    if (RemoveEntry(m_Agents, &AgentEntry::agent, handle, m_WalkDepth > 0))
    {
        --m_AgentCount;
        // Marks that places were left empty. The end of the outermost walk closes them.
        m_RegistryHoles |= m_WalkDepth > 0;
    }
}

void NavMeshManager::UnregisterObstacle(int& handle)
{
    if (size_t(handle) < m_Obstacles.size() && m_Obstacles[handle].obstacle != nullptr)
    {
        // The carve record and the crowd obstacle are given up first, while the entry still holds
        // their handles. RemoveEntry may put another obstacle's data in this place.
        NavMeshObstacleInfo& info = m_Obstacles[handle];
        if (info.carveHandle != -1 && m_CarvingSystem && gSystemHooks.removeCarveObstacle)
            gSystemHooks.removeCarveObstacle(*m_CarvingSystem, info.carveHandle);
        if (info.crowdHandle != -1 && m_CrowdSystem && gSystemHooks.removeCrowdObstacle)
            gSystemHooks.removeCrowdObstacle(*m_CrowdSystem, info.crowdHandle);
        info.carveHandle = -1;
        info.crowdHandle = -1;
        // The queue place is blanked, not erased. The queue may be in the middle of its walk, and
        // the other obstacles store their positions in it.
        if (info.queueSlot != -1)
            m_ObstacleQueue[info.queueSlot] = -1;
        info.queueSlot = -1;
    }
    // Copied because RemoveEntry sets the handle to -1, while the index is still needed to correct
    // the queue. During a walk the entry stays in place with slot -1, so that correction is
    // skipped.
    const size_t index = size_t(handle);
    if (RemoveEntry(m_Obstacles, &NavMeshObstacleInfo::obstacle, handle, m_WalkDepth > 0))
    {
        --m_ObstacleCount;
        m_RegistryHoles |= m_WalkDepth > 0;
        // The last entry may have moved into the gap.
        if (index < m_Obstacles.size() && m_Obstacles[index].queueSlot != -1)
            m_ObstacleQueue[m_Obstacles[index].queueSlot] = int(index);
    }
}

void NavMeshManager::UnregisterOffMeshLink(int& handle)
{
    // Only the registry entry goes. The link's connection in the mesh is not touched here.
    if (RemoveEntry(m_Links, &LinkEntry::link, handle, m_WalkDepth > 0))
    {
        --m_LinkCount;
        m_RegistryHoles |= m_WalkDepth > 0;
    }
}

void NavMeshManager::CompactRegistries()
{
    // The usual case: nothing left during the walk, so there is nothing to close.
    if (!m_RegistryHoles)
        return;
    m_RegistryHoles = false;
    FillHoles(m_Agents, &AgentEntry::agent);
    FillHoles(m_Obstacles, &NavMeshObstacleInfo::obstacle);
    // Has to follow directly on the compaction of the obstacles, whose indices may just have
    // changed.
    RelinkObstacleQueue();
    FillHoles(m_Links, &LinkEntry::link);
}

NavMeshManager::RegistryWalk::~RegistryWalk()
{
    // Only the end of the outermost walk closes the holes. An inner walk that did so would shift
    // entries under the outer loop.
    if (--m_Manager.m_WalkDepth == 0)
        m_Manager.CompactRegistries();
}

// --- loading ---

void NavMeshManager::LoadNavMeshData(int sceneHandle, const NavMeshData* data)
{
    if (data == nullptr)
        return;
    // Data shared by several scenes becomes one layer. The test has to come before AddScene, which
    // would make it true for the very data being loaded.
    if (!m_SceneDataRegistry->HasData(data))
        LoadData(data);
    m_SceneDataRegistry->AddScene(sceneHandle, data);
}

void NavMeshManager::UnloadNavMeshData(int sceneHandle)
{
    // The data of the scene is collected before its records are removed, since those records are
    // what names it.
    dynamic_array<const NavMeshData*> collected(kMemTempAlloc);
    for (const NavMeshSceneDataRegistry::SceneData& record : m_SceneDataRegistry->GetRecords())
        if (record.sceneHandle == sceneHandle)
            collected.push_back(record.data);
    m_SceneDataRegistry->RemoveScene(sceneHandle);
    for (const NavMeshData* data : collected)
    {
        dynamic_array<int> scenes(kMemTempAlloc);
        m_SceneDataRegistry->GetScenes(scenes, data);
        // Data goes only when no other scene names it. If scenes 1 and 2 share it, unloading 1
        // leaves the mesh as it is, and unloading 2 purges it.
        if (scenes.empty())
            PurgeData(data);
    }
}

bool NavMeshManager::CompareNavMeshParams(const NavMeshParams& a, const NavMeshParams& b)
{
    // An absolute tolerance: 0.5 and 0.500005 agree, 0.5 and 0.51 do not. A NaN never agrees.
    // cellSize takes no part in the comparison.
    const float kTolerance = 0.00001f;
    return std::fabs(a.tileSize - b.tileSize) <= kTolerance && std::fabs(a.walkableHeight - b.walkableHeight) <= kTolerance &&
           std::fabs(a.walkableRadius - b.walkableRadius) <= kTolerance && std::fabs(a.walkableClimb - b.walkableClimb) <= kTolerance;
}

bool NavMeshManager::TileDataConforms(const NavMeshData* data) const
{
    return CompareNavMeshParams(m_NavMeshParams, data->GetNavMeshParams());
}

int NavMeshManager::LoadData(const NavMeshData* data)
{
    // Further data joins the existing mesh only with matching bake settings. A refusal leaves the
    // loaded layers as they were.
    if (m_NavMesh != nullptr)
    {
        if (!TileDataConforms(data))
        {
            ErrorString("Loading additional NavMesh failed. NavMeshes must be baked using identical bake settings.");
            return 0;
        }
    }
    else
    {
        InitializeNavMeshSystems(data);
        // Also the quiet outcome for data without tiles, where nothing is set up and no error is
        // logged.
        if (m_NavMesh == nullptr)
            return 0;
    }
    const int layer = LoadDataInternal(data);
    // If the first data fails, the systems just made for it are taken down again. With other
    // layers present the mesh stays.
    if (layer == 0 && m_Layers.empty())
        Cleanup();
    // Agents hear of a layer only once it is completely in. The walk allows a hook to unregister
    // its agent.
    if (layer != 0 && gComponentHooks.agentNavMeshAdded)
    {
        RegistryWalk walk(*this);
        for (size_t i = 0; i < m_Agents.size(); ++i)
            if (m_Agents[i].agent)
                gComponentHooks.agentNavMeshAdded(*m_Agents[i].agent);
    }
    return layer;
}

void NavMeshManager::InitializeNavMeshSystems(const NavMeshData* data)
{
    // Starts from a clean state: components are told, leftovers are freed and the settings return
    // to their defaults before anything new is made.
    Cleanup();
    if (data->GetNavMeshTiles().empty())
        return;
    m_NavMeshParams = data->GetNavMeshParams();
    // The search box for mapping a position to the mesh: the agent radius sideways and the agent
    // height up and down. DistanceToEdge, Raycast and CalculatePolygonPath use it.
    m_QueryExtents = Vector3f(m_NavMeshParams.walkableRadius, m_NavMeshParams.walkableHeight, m_NavMeshParams.walkableRadius);

    m_NavMesh = dtAllocNavMesh();
    // Each failure from here on goes through CleanupWithError. It tests every pointer, so it can
    // take down a setup that stopped halfway.
    if (m_NavMesh == nullptr)
        return CleanupWithError("Out of memory");
    dtNavMeshParams params;
    params.tileSize = m_NavMeshParams.tileSize;
    params.walkableHeight = m_NavMeshParams.walkableHeight;
    params.walkableRadius = m_NavMeshParams.walkableRadius;
    params.walkableClimb = m_NavMeshParams.walkableClimb;
    params.cellSize = m_NavMeshParams.cellSize;
    if (dtStatusFailed(m_NavMesh->init(&params)))
        return CleanupWithError("Initialization");
    m_NavMeshQuery = dtAllocNavMeshQuery(m_NavMesh, 4096);
    if (m_NavMeshQuery == nullptr)
        return CleanupWithError("Query allocation");
    m_HeightMeshQuery = KORVI_NEW(HeightMeshQuery, kMemAI)();
    if (m_HeightMeshQuery == nullptr)
        return CleanupWithError("Height query allocation");
    // The vertical offset is a little larger than the climb height: a climb of 0.4 gives 0.42. The
    // sample radius is one cell.
    m_HeightMeshQuery->Init(m_NavMeshParams.walkableClimb * 1.05f, m_NavMeshParams.cellSize);
    // Comes after the height query, because the crowd is handed both the mesh and that query. A
    // radius of 0.5 gives an extent of 5.
    if (!InitializeCrowdSystem(m_NavMeshParams.walkableRadius * 10.0f))
        return CleanupWithError("Crowd initialization");
    InitializeCarvingSystem();
}

int NavMeshManager::LoadDataInternal(const NavMeshData* data)
{
    // Layer 0 stands for failure in the return value, so numbering starts at 1. Cleanup sets the
    // counter back to 0. A failed load still uses up its number.
    if (m_NextLayerID == 0)
        m_NextLayerID = 1;
    const int layer = m_NextLayerID++;

    LayerData layerData;
    layerData.data = data;
    dynamic_array<dtTileRef> added(kMemTempAlloc);
    const NavMeshData::TileArray& tiles = data->GetNavMeshTiles();
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        const dynamic_array<uint8_t, 16>& bytes = tiles[i].m_MeshData;
        if (bytes.empty())
            continue;
        dtTileRef ref = 0;
        // The flags are 0, so the mesh does not own the bytes. It uses them in place, and the data
        // has to outlive the tile.
        const dtStatus status = m_NavMesh->addTile(bytes.data(), int(bytes.size()), 0, layer, &ref);
        if (dtStatusFailed(status))
        {
            if (status & (kStatusWrongMagic | kStatusWrongVersion))
                ErrorString("Loading NavMesh failed - wrong format. Please rebake the NavMesh.");
            else if (status & kStatusOutOfMemory)
                ErrorString("Loading NavMesh failed - out of memory.");
            else
                ErrorStringMsg("Loading NavMesh tile #%i failed. Error code: %x", int(i), status);
            // The tiles added so far point into this data's bytes and would
            // belong to no layer: take them out again.
            for (dtTileRef addedRef : added)
                m_NavMesh->removeTile(addedRef, nullptr, nullptr);
            return 0;
        }
        added.push_back(ref);
        const dtMeshTile* tile = m_NavMesh->getTileByRef(ref);
        // The grid position is kept instead of the reference. Carving may replace the tile with
        // another that has its own reference, and UnloadData still has to find it.
        layerData.tiles.push_back(TilePosition{tile->header->x, tile->header->y});
    }

    // Registered only after all tiles went in, so the failure path above has no height data to
    // take back.
    m_HeightMeshQuery->AddHeightData(layer, &data->GetHeightMeshes(), &data->GetHeightmaps());

    for (const AutoOffMeshLinkData& link : data->GetOffMeshLinks())
    {
        // Flags are 1 << area: an area of 32 or more names no bit (and no
        // cost entry), so the record is refused rather than shifted.
        if (link.m_Area >= 32)
        {
            ErrorString("Area index out of bounds");
            continue;
        }
        dtOffMeshConnectionParams params;
        params.startPos[0] = link.m_Start.x;
        params.startPos[1] = link.m_Start.y;
        params.startPos[2] = link.m_Start.z;
        params.endPos[0] = link.m_End.x;
        params.endPos[1] = link.m_End.y;
        params.endPos[2] = link.m_End.z;
        params.radius = link.m_Radius;
        params.costModifier = -1.0f;
        params.direction = link.m_LinkDirection;
        // One bit for the area: area 3 gives 8. Query filters and the mask of a hit work with
        // these flags.
        params.flags = 1u << link.m_Area;
        params.area = link.m_Area;
        params.linkType = link.m_LinkType;
        // Zero marks a connection without a link component. Update passes over agents on such a
        // connection.
        params.userId = 0;
        const dtPolyRef ref = m_NavMesh->addOffMeshConnection(&params);
        // Only connections that were really made are kept for the unloading.
        if (ref != 0)
            layerData.offMeshConnections.push_back(ref);
    }

    // The layer is entered before the carving hears of it, so that its source tiles can already be
    // looked up by layer number.
    m_Layers[layer] = std::move(layerData);
    if (m_CarvingSystem && gSystemHooks.setCarveDirtyLayer)
        gSystemHooks.setCarveDirtyLayer(*m_CarvingSystem, layer);
    return layer;
}

void NavMeshManager::UnloadData(int layer)
{
    // A round in flight may hold carved tiles of this layer: applied later
    // they would stay live with no layer to remove them (or, once the key
    // is handed out again, replace another data's tiles). Applied now, they
    // go with the layer's tiles below.
    UpdateCarvingResults();
    LayerMap::iterator it = m_Layers.find(layer);
    if (it == m_Layers.end())
        return;
    if (m_HeightMeshQuery)
        m_HeightMeshQuery->RemoveHeightData(layer);
    for (const TilePosition& position : it->second.tiles)
    {
        // Looked up by position, so a carved replacement is found as well as the original tile.
        // Zero means that no tile is there now.
        const dtTileRef ref = m_NavMesh->getTileRefAt(layer, position.x, position.y);
        if (ref != 0)
            m_NavMesh->removeTile(ref, nullptr, nullptr);
    }
    for (uint64_t ref : it->second.offMeshConnections)
        m_NavMesh->removeOffMeshConnection(ref);
    m_Layers.erase(it);
    // Without layers there is no use for the mesh: it is freed, and the next data may come with
    // other bake settings.
    if (m_Layers.empty())
        Cleanup();
}

void NavMeshManager::PurgeData(const NavMeshData* data)
{
    // The layer numbers are collected first, because UnloadData erases from the map and may clear
    // it altogether.
    dynamic_array<int> layers(kMemTempAlloc);
    for (const LayerMap::value_type& entry : m_Layers)
        if (entry.second.data == data)
            layers.push_back(entry.first);
    for (int layer : layers)
        UnloadData(layer);
    // Drops scene records that still name the data, so that no pointer to it stays behind when it
    // is about to be destroyed. After UnloadNavMeshData there are none left.
    dynamic_array<int> scenes(kMemTempAlloc);
    m_SceneDataRegistry->GetScenes(scenes, data);
    for (int scene : scenes)
        m_SceneDataRegistry->RemoveScene(scene);
}

void NavMeshManager::Cleanup()
{
    // Must come before the mesh is freed, since components may still remove their connections from
    // it. The crowd, the carving system and the scene records stay.
    NotifyNavMeshCleanup();
    if (m_NavMesh)
        dtFreeNavMesh(m_NavMesh);
    m_NavMesh = nullptr;
    if (m_NavMeshQuery)
        dtFreeNavMeshQuery(m_NavMeshQuery);
    m_NavMeshQuery = nullptr;
    if (m_HeightMeshQuery)
        KORVI_DELETE(m_HeightMeshQuery, kMemAI);
    m_HeightMeshQuery = nullptr;
    // The next load starts again at layer 1, so a layer number means something only as long as the
    // mesh lives.
    m_NextLayerID = 0;
    m_Layers.clear();
    // The script-set values last only as long as the mesh. A new one starts with 100 and 2.0.
    m_PathfindingIterationsPerFrame = 100;
    m_AvoidancePredictionTime = 2.0f;
}

void NavMeshManager::CleanupWithError(const char* reason)
{
    if (reason)
        ErrorStringMsg("Creating NavMesh failed: '%s'", reason);
    else
        ErrorString("Creating NavMesh failed");
    Cleanup();
}

// --- tile access ---

const NavMeshTileData* NavMeshManager::GetSourceTileDataAt(int layer, int x, int y) const
{
    // Finds the bytes as they were baked, even when the live mesh holds a carved tile or none at
    // that place. The result points into the asset and is null if the layer or the position is
    // unknown.
    LayerMap::const_iterator it = m_Layers.find(layer);
    if (it == m_Layers.end())
        return nullptr;
    for (const NavMeshTileData& tile : it->second.data->GetNavMeshTiles())
    {
        // Such a blob is too short to hold a header and must not be read as one.
        if (tile.m_MeshData.size() < sizeof(dtTileHeader))
            continue;
        const dtTileHeader* header = reinterpret_cast<const dtTileHeader*>(tile.m_MeshData.data());
        if (header->x == x && header->y == y)
            return &tile;
    }
    return nullptr;
}

void NavMeshManager::GetSourceTileDataBounds(dynamic_array<TileLocation>& out) const
{
    // An upper limit, reserved in one step. Tiles too short for a header are counted here but
    // skipped below. New entries are appended to what the list already holds.
    size_t count = 0;
    for (const LayerMap::value_type& entry : m_Layers)
        count += entry.second.data->GetNavMeshTiles().size();
    out.reserve(out.size() + count);
    for (const LayerMap::value_type& entry : m_Layers)
    {
        for (const NavMeshTileData& tile : entry.second.data->GetNavMeshTiles())
        {
            if (tile.m_MeshData.size() < sizeof(dtTileHeader))
                continue;
            const dtTileHeader* header = reinterpret_cast<const dtTileHeader*>(tile.m_MeshData.data());
            TileLocation location;
            location.bounds = MinMaxAABB(Vector3f(header->bmin[0], header->bmin[1], header->bmin[2]),
                                         Vector3f(header->bmax[0], header->bmax[1], header->bmax[2]));
            location.x = header->x;
            location.y = header->y;
            location.layer = entry.first;
            out.push_back(location);
        }
    }
}

void NavMeshManager::AddTile(unsigned char* data, int dataSize, int layer)
{
    // Takes over the bytes whatever happens. On success the mesh owns them, and without a mesh or
    // on failure they are freed here. They must come from the navigation core's allocator, and the
    // caller may not use them after the call.
    if (m_NavMesh == nullptr || dtStatusFailed(m_NavMesh->addTile(data, dataSize, kTileOwnsData, layer, nullptr)))
        dtFree(data);
}

void NavMeshManager::RemoveTileAt(int layer, int x, int y)
{
    if (m_NavMesh == nullptr)
        return;
    // Only the live tile goes. The layer keeps its record and its baked bytes, so RestoreTileAt
    // can put the tile back.
    const dtTileRef ref = m_NavMesh->getTileRefAt(layer, x, y);
    if (ref != 0)
        m_NavMesh->removeTile(ref, nullptr, nullptr);
}

void NavMeshManager::RestoreTileAt(int layer, int x, int y)
{
    const NavMeshTileData* source = GetSourceTileDataAt(layer, x, y);
    if (source == nullptr || source->m_MeshData.empty() || m_NavMesh == nullptr)
        return;
    if (const dtMeshTile* live = m_NavMesh->getTileAt(layer, x, y))
    {
        // The mesh uses the baked bytes in place, so equal pointers mean the original tile is
        // already live and nothing has to be done.
        if (live->data == source->m_MeshData.data())
            return;
        // The carved tile has to leave first, since the baked one goes to the same layer and
        // position.
        m_NavMesh->removeTile(m_NavMesh->getTileRef(live), nullptr, nullptr);
    }
    m_NavMesh->addTile(source->m_MeshData.data(), int(source->m_MeshData.size()), 0, layer, nullptr);
}

int NavMeshManager::GetNavMeshDataInstanceID(int index) const
{
    // Steps through the layers in map order, so the index is a position and not a layer number.
    // Past the end the result is 0.
    LayerMap::const_iterator it = m_Layers.begin();
    for (int i = 0; i < index && it != m_Layers.end(); ++i)
        ++it;
    return it == m_Layers.end() ? 0 : it->second.data->GetInstanceID();
}

// --- queries ---

bool NavMeshManager::MapPosition(uint64_t* ref, Vector3f* mapped, const Vector3f& position, const Vector3f& extents,
                                 const dtQueryFilter& filter) const
{
    if (m_NavMeshQuery == nullptr)
        return false;
    dtPolyRef found = 0;
    float point[3];
    // The vectors are passed as arrays of three floats, which relies on x, y and z lying next to
    // each other.
    m_NavMeshQuery->findNearestPoly(&position.x, &extents.x, &filter, &found, point);
    *ref = found;
    // The mapped point is written only on success, while the reference is also written as 0 when
    // nothing was found.
    if (found != 0)
        *mapped = Vector3f(point[0], point[1], point[2]);
    return found != 0;
}

bool NavMeshManager::SamplePosition(NavMeshHit* hit, const Vector3f& position, const dtQueryFilter& filter, float maxDistance)
{
    uint64_t ref = 0;
    Vector3f p;
    if (!MapPosition(&ref, &p, position, Vector3f(maxDistance, maxDistance, maxDistance), filter))
    {
        InvalidateNavMeshHit(hit);
        return false;
    }
    const float d = Distance(p, position);
    // The search used a box, whose corners lie farther away than maxDistance. With a maximum of 1,
    // a point offset by 0.9 in both x and z is inside the box, but at a distance of about 1.27 it
    // is refused.
    if (d > maxDistance)
    {
        InvalidateNavMeshHit(hit);
        return false;
    }
    // Refined after the distance was taken, so the reported distance belongs to the point on the
    // mesh polygon and not to the corrected height.
    if (m_HeightMeshQuery)
        m_HeightMeshQuery->SetPositionHeight(&p.x);
    hit->position = p;
    hit->normal = Vector3f(0.0f, 0.0f, 0.0f);
    hit->distance = d;
    hit->mask = m_NavMesh->getPolyFlags(ref);
    hit->hit = 1;
    return true;
}

bool NavMeshManager::DistanceToEdge(NavMeshHit* hit, const Vector3f& position, const dtQueryFilter& filter)
{
    uint64_t ref = 0;
    Vector3f p;
    if (!MapPosition(&ref, &p, position, m_QueryExtents, filter))
    {
        InvalidateNavMeshHit(hit);
        return false;
    }
    unsigned int flags = 0;
    // Writes straight into the hit, so a failure has to overwrite all of it below.
    const dtStatus status = m_NavMeshQuery->findDistanceToWall(ref, &p.x, &filter, &hit->distance, &hit->position.x, &hit->normal.x, &flags);
    if (dtStatusFailed(status))
    {
        InvalidateNavMeshHit(hit);
        return false;
    }
    hit->mask = flags;
    hit->hit = 1;
    return true;
}

bool NavMeshManager::Raycast(NavMeshHit* hit, const Vector3f& source, const Vector3f& target, const dtQueryFilter& filter)
{
    uint64_t startRef = 0;
    Vector3f start;
    if (!MapPosition(&startRef, &start, source, m_QueryExtents, filter))
    {
        InvalidateNavMeshHit(hit);
        return false;
    }
    dtRaycastResult result;
    if (dtStatusFailed(m_NavMeshQuery->raycast(startRef, &start.x, &target.x, &filter, &result, nullptr, nullptr, 0)))
    {
        InvalidateNavMeshHit(hit);
        return false;
    }
    const float t = result.t;
    // The stopping point, blended between the mapped start and the target as given. With t = 0.25
    // and x from 0 to 8 it lies at x = 2.
    Vector3f point((1.0f - t) * start.x + t * target.x, (1.0f - t) * start.y + t * target.y, (1.0f - t) * start.z + t * target.z);
    float height = 0.0f;
    // The blend follows a straight line and ignores slopes, so the height is taken from the last
    // polygon reached and then refined by the height data.
    if (dtStatusSucceed(m_NavMeshQuery->getPolyHeight(result.lastRef, &point.x, &height)))
        point.y = height;
    if (m_HeightMeshQuery)
        m_HeightMeshQuery->SetPositionHeight(&point.x);
    hit->position = point;
    // The query gives the wall normal in the ground plane only: its second value is z, and y stays
    // 0.
    hit->normal = Vector3f(result.hitNormal[0], 0.0f, result.hitNormal[1]);
    hit->distance = Distance(point, source);
    hit->mask = m_NavMesh->getPolyFlags(result.hitRef);
    // False is returned both for a free way and for a failed query. A free way still fills in the
    // hit with the end point, whereas a failure leaves an infinite distance.
    hit->hit = t < 1.0f ? 1 : 0;
    return hit->hit != 0;
}

int NavMeshManager::CalculatePolygonPath(NavMeshPath* path, const Vector3f& source, const Vector3f& target, const dtQueryFilter& filter)
{
    // On this and the next two early returns the path object is not touched, so the caller has to
    // go by the returned 0.
    if (m_NavMeshQuery == nullptr || !IsFinite(source) || !IsFinite(target))
        return 0;
    dtPolyRef endRef = 0, startRef = 0;
    Vector3f endPos, startPos;
    m_NavMeshQuery->findNearestPoly(&target.x, &m_QueryExtents.x, &filter, &endRef, &endPos.x);
    if (endRef == 0)
        return 0;
    m_NavMeshQuery->findNearestPoly(&source.x, &m_QueryExtents.x, &filter, &startRef, &startPos.x);
    if (startRef == 0)
        return 0;

    int n = 0;
    // The search made for several frames is run here in one go: start, one large update, finish.
    // After a failure the remaining steps are skipped.
    dtStatus status = m_NavMeshQuery->initSlicedFindPath(startRef, endRef, &startPos.x, &endPos.x, &filter);
    // The search reports itself in progress until finalised: anything but a
    // failure goes on.
    if (!dtStatusFailed(status))
        status = m_NavMeshQuery->updateSlicedFindPath(65535, nullptr);
    if (!dtStatusFailed(status))
        status = m_NavMeshQuery->finalizeSlicedFindPath(&n);
    // The room has to be there before getPath copies the polygons into it. The count stays 0 until
    // the copy has succeeded.
    path->ReservePolygons(n);
    path->SetPolygonCount(0);
    if (dtStatusSucceed(status) && n > 0)
    {
        // A failed copy leaves no polygons; the status below then says so.
        if (dtStatusFailed(m_NavMeshQuery->getPath(path->GetPolygonPath(), &n, path->GetPolygonCapacity())))
            n = 0;
    }
    path->SetPolygonCount(dtStatusSucceed(status) ? n : 0);
    path->m_TimeStamp = int(m_NavMesh->getTimeStamp());
    path->m_SourcePosition = startPos;
    path->m_TargetPosition = endPos;
    if (dtStatusFailed(status) || n == 0)
    {
        path->m_PathStatus = kPathInvalid;
        return 0;
    }
    // The partial bit is clear, so the path reaches the polygon of the target.
    if ((status & kStatusPartialResult) == 0)
    {
        path->m_PathStatus = kPathComplete;
        return n;
    }
    Vector3f q;
    // The path ends in a polygon short of the target. The target is moved to the point of that
    // last polygon nearest to it, so that the corners computed later end on the path.
    if (dtStatusFailed(m_NavMeshQuery->closestPointOnPoly(path->GetPolygonPath()[n - 1], &endPos.x, &q.x)))
    {
        path->m_PathStatus = kPathInvalid;
        return 0;
    }
    path->m_PathStatus = kPathPartial;
    path->m_TargetPosition = q;
    return n;
}

int NavMeshManager::CalculatePathCorners(Vector3f* corners, int maxCorners, const NavMeshPath& path)
{
    // A way has at least a start and an end, so room for fewer than two corners is refused.
    if (m_NavMeshQuery == nullptr || corners == nullptr || maxCorners <= 1 || path.GetPolygonCount() <= 0)
        return 0;
    int count = 0;
    const dtStatus status = m_NavMeshQuery->findStraightPath(&path.m_SourcePosition.x, &path.m_TargetPosition.x, path.GetPolygonPath(),
                                                             path.GetPolygonCount(), &corners[0].x, nullptr, nullptr, &count, maxCorners);
    return dtStatusSucceed(status) ? count : 0;
}

void NavMeshManager::Triangulate(Triangulation& out) const
{
    out.areas.resize_uninitialized(0);
    out.indices.resize_uninitialized(0);
    out.vertices.clear();
    if (m_NavMesh == nullptr)
        return;
    // The slots of the tile table include unused ones, which have no header.
    for (int t = 0; t < m_NavMesh->getMaxTiles(); ++t)
    {
        const dtMeshTile* tile = m_NavMesh->getTile(t);
        if (tile->header == nullptr)
            continue;
        const dtPolyRef base = m_NavMesh->getPolyRefBase(tile);
        for (int p = 0; p < tile->header->polyCount; ++p)
        {
            const dtPoly& poly = tile->polys[p];
            // Fewer than three vertices span no area and give no triangle.
            if (poly.vertCount < 3)
                continue;
            // Each polygon adds its own vertices, so neighbours repeat the shared ones. Its
            // indices count from here.
            const int first = int(out.vertices.size());
            for (int v = 0; v < poly.vertCount; ++v)
            {
                const float* src = &tile->verts[poly.verts[v] * 3];
                Vector3f vertex(src[0], src[1], src[2]);
                float height = 0.0f;
                if (m_NavMeshQuery && dtStatusSucceed(m_NavMeshQuery->getPolyHeight(base | dtPolyRef(p), &vertex.x, &height)))
                    vertex.y = height;
                out.vertices.push_back(vertex);
            }
            // Cuts the polygon into a fan around its first vertex. Five vertices from index 10 on
            // give 10 11 12, 10 12 13 and 10 13 14. Each triangle adds one area, so there are a
            // third as many areas as indices.
            for (int k = 2; k < poly.vertCount; ++k)
            {
                out.indices.push_back(first);
                out.indices.push_back(first + k - 1);
                out.indices.push_back(first + k);
                out.areas.push_back(poly.area);
            }
        }
    }
}

// --- off-mesh connections of link components ---

uint64_t NavMeshManager::AddOffMeshConnection(const Vector3f& start, const Vector3f& end, int userID, bool bidirectional, unsigned char area)
{
    if (m_NavMesh == nullptr)
        return 0;
    // The area is used as a shift below, and the flags have 32 bits. Zero is returned for this as
    // for a missing mesh.
    if (area >= 32)
    {
        ErrorString("Area index out of bounds");
        return 0;
    }
    dtOffMeshConnectionParams params;
    params.startPos[0] = start.x;
    params.startPos[1] = start.y;
    params.startPos[2] = start.z;
    params.endPos[0] = end.x;
    params.endPos[1] = end.y;
    params.endPos[2] = end.z;
    params.radius = m_NavMeshParams.walkableRadius;
    params.costModifier = -1.0f;
    params.direction = bidirectional ? 1 : 0;
    params.flags = 1u << area;
    params.area = area;
    params.linkType = 0;
    // Keeps the bits of a negative instance ID. Update casts them back to find the link of an
    // agent.
    params.userId = static_cast<unsigned int>(userID);
    return m_NavMesh->addOffMeshConnection(&params);
}

void NavMeshManager::RemoveOffMeshConnection(uint64_t ref)
{
    if (m_NavMesh)
        m_NavMesh->removeOffMeshConnection(ref);
}

void NavMeshManager::SetOffMeshConnectionActive(uint64_t ref, bool active)
{
    if (m_NavMesh == nullptr || m_NavMesh->getOffMeshConnection(ref) == nullptr)
        return;
    // Being active is expressed by the flags alone: an inactive connection has none, an active one
    // has the bit of its area. The area itself is kept, so the bit can be made again. For area 5
    // the flags go from 32 to 0 and back to 32.
    unsigned int flags = 0;
    unsigned char area = 0;
    m_NavMesh->getPolyFlagsAndArea(ref, &flags, &area);
    if (flags != 0 && !active)
        m_NavMesh->setOffMeshConnectionFlags(ref, 0);
    else if (flags == 0 && active && area < 32)
        m_NavMesh->setOffMeshConnectionFlags(ref, 1u << area);
}

void NavMeshManager::SetOffMeshConnectionCostOverride(uint64_t ref, float cost)
{
    if (m_NavMesh)
        m_NavMesh->setOffMeshConnectionCostModifier(ref, cost);
}

bool NavMeshManager::GetOffMeshConnection(uint64_t ref, Vector3f* start, Vector3f* end, float* radius) const
{
    const dtOffMeshConnection* connection = m_NavMesh ? m_NavMesh->getOffMeshConnection(ref) : nullptr;
    // The three outputs are left untouched in this case.
    if (connection == nullptr)
        return false;
    *start = Vector3f(connection->ends[0].pos[0], connection->ends[0].pos[1], connection->ends[0].pos[2]);
    *end = Vector3f(connection->ends[1].pos[0], connection->ends[1].pos[1], connection->ends[1].pos[2]);
    *radius = connection->radius;
    return true;
}

bool NavMeshManager::IsOffMeshConnectionOccupied(uint64_t ref) const
{
    // Without a crowd nobody can be on the connection.
    return m_CrowdSystem != nullptr && m_CrowdSystem->IsRefOccupied(ref);
}
