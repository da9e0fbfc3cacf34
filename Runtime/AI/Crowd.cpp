/*
 * Keeps agents and obstacles on a navmesh: it stores them in growable slot arrays, turns
 * destinations into path corridors and lists the active slots for each update. Handles are array
 * indices, and free slots are chained through a field of the slot itself. init has to run first
 * and setNavMesh after it, or addAgent finds neither a default filter nor a query. A destination
 * goes from requestMoveTarget into a request list, which UpdateMoveRequest works off through one
 * path queue, a single search at a time, until the result lands in the agent's corridor. update
 * rebuilds the active lists, on which the topology and proximity grid steps also work, and hands
 * the arrays to CrowdUpdateMultiThreaded.
 */
#include "Runtime/AI/Crowd.h"
#include <cmath>
#include <cstring>
#include <new>
#include "Runtime/AI/CrowdUpdate.h"
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveShapes.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshProfilerMarkers.h"

namespace
{
// Used in two ways: as the size given to the path queue, and as the step in which the path result
// buffer grows, since UpdateMoveRequest rounds its capacity up to a multiple of this.
const int kPathGranule = 32;
const int kMaxCrowdQueryNodes = 512;
const int kAgentPathCapacity = 32;
const float kTopologyOptimizationInterval = 0.5f;

// One set for the whole process, not one per crowd: setNavMesh and purge of any dtCrowd object
// free or replace these same entries.
dtNavMeshQuery* s_StaticQueries[DT_CROWD_STATIC_QUERIES];

// NaN is unequal to itself, so the first test drops it; the second drops infinities and values
// beyond kMaxCrowdCoordinate. Input is screened before it is stored because a single NaN would
// spread through sums such as the average cell size of the proximity grid.
bool Finite(float v) { return v == v && std::fabs(v) <= kMaxCrowdCoordinate; }
bool Finite3(const float* v) { return v && Finite(v[0]) && Finite(v[1]) && Finite(v[2]); }
bool SaneParams(const dtCrowdAgentParams* p)
{
    return p && Finite(p->radius) && Finite(p->height) && Finite(p->acceleration) && Finite(p->speed) && Finite(p->stoppingDistance);
}

// Moves an array bytewise into a larger block. Elements from oldCount on are raw memory that the
// caller must initialise. On failure the old array is left untouched, so the caller's old count
// still holds; on success the old block is gone, and with it every pointer into it.
template <class T>
bool Grow(T*& array, int oldCount, int newCount)
{
    T* grown = static_cast<T*>(dtAlloc(int(sizeof(T)) * newCount));
    if (!grown)
        return false;
    if (oldCount > 0)
        std::memcpy(static_cast<void*>(grown), static_cast<const void*>(array), sizeof(T) * size_t(oldCount));
    dtFree(array);
    array = grown;
    return true;
}

// Gives an array back and forgets it.
template <class T>
void Release(T*& array)
{
    dtFree(array);
    // The null lets purge run more than once, as it does when init calls it and the destructor
    // calls it again later.
    array = nullptr;
}
}

// Gives null for an index out of range and also while no static queries are allocated, so callers
// need a fallback; setAgentPath takes m_NavQuery then.
dtNavMeshQuery* dtCrowd::GetStaticQuery(int k) { return k >= 0 && k < DT_CROWD_STATIC_QUERIES ? s_StaticQueries[k] : nullptr; }

// All or nothing: if one allocation fails, the queries made before it are freed again, so the
// array is either full or entirely null.
bool dtCrowd::AllocateStaticQueries(const dtNavMesh* navMesh)
{
    FreeStaticQueries();
    for (int i = 0; i < DT_CROWD_STATIC_QUERIES; ++i)
    {
        s_StaticQueries[i] = dtAllocNavMeshQuery(navMesh, DT_CROWD_STATIC_QUERY_NODES);
        if (!s_StaticQueries[i])
        {
            FreeStaticQueries();
            return false;
        }
    }
    return true;
}

void dtCrowd::FreeStaticQueries()
{
    for (int i = 0; i < DT_CROWD_STATIC_QUERIES; ++i)
    {
        dtFreeNavMeshQuery(s_StaticQueries[i]);
        s_StaticQueries[i] = nullptr;
    }
}

dtCrowd::dtCrowd()
    : m_MaxAgents(0), m_AgentFreeList(-1), m_DefaultFilter(nullptr), m_Agents(nullptr), m_AgentAnimations(nullptr), m_AgentFilters(nullptr),
      m_AvoidanceQuery(nullptr), m_Grid(nullptr), m_ProximityItems(nullptr), m_ProximityItemCapacity(0), m_PathResult(nullptr), m_PathResultCapacity(0), m_ActiveAgents(nullptr),
      m_ActiveObstacles(nullptr), m_NumActiveAgents(0), m_NumActiveObstacles(0), m_MaxObstacles(0), m_ObstacleFreeList(-1),
      m_Obstacles(nullptr), m_RecordPathQueryInfo(false), m_PathQueryInfos(nullptr), m_AvoidancePredictionTime(2.0f),
      m_MaxPathIterations(100), m_PathRequestId(DT_PATHQ_INVALID), m_MoveRequests(nullptr), m_MoveRequestCount(0), m_NavQuery(nullptr),
      m_HeightQuery(nullptr)
{
    dtVset(m_QueryExtents, 0, 0, 0);
    std::memset(m_AvoidanceParams, 0, sizeof(m_AvoidanceParams));
}

dtCrowd::~dtCrowd() { purge(); }

// Returns the object to its state before init, apart from settings such as the prediction time and
// the height query. Agents are destroyed while m_MaxAgents still holds their count and before
// their array is freed, because each corridor owns a buffer. The counts go to zero with the
// arrays, so later loops and handle checks find nothing to touch.
void dtCrowd::purge()
{
    for (int i = 0; i < m_MaxAgents; ++i)
    {
        m_Agents[i].~dtCrowdAgent();
        // An entry stays null until a search has been recorded for that slot, and it then belongs
        // to the slot, not to the agent now in it.
        if (m_PathQueryInfos)
            dtFreePathQueryInfo(m_PathQueryInfos[i]);
    }
    Release(m_Agents);
    Release(m_AgentAnimations);
    Release(m_AgentFilters);
    Release(m_PathQueryInfos);
    Release(m_ActiveAgents);
    Release(m_MoveRequests);
    m_MoveRequestCount = 0;
    m_MaxAgents = 0;
    m_AgentFreeList = -1;
    m_NumActiveAgents = 0;

    Release(m_Obstacles);
    Release(m_ActiveObstacles);
    m_MaxObstacles = 0;
    m_ObstacleFreeList = -1;
    m_NumActiveObstacles = 0;

    Release(m_PathResult);
    m_PathResultCapacity = 0;
    dtFreeProximityGrid(m_Grid);
    m_Grid = nullptr;
    dtFree(m_ProximityItems);
    m_ProximityItems = nullptr;
    m_ProximityItemCapacity = 0;
    dtFreeObstacleAvoidanceQuery(m_AvoidanceQuery);
    m_AvoidanceQuery = nullptr;
    dtFreeNavMeshQuery(m_NavQuery);
    m_NavQuery = nullptr;
    if (m_DefaultFilter)
    {
        // The filter was built with placement new in dtAlloc memory, so its destructor is called
        // by hand and the memory goes back through dtFree; a plain delete would mismatch the
        // allocator.
        m_DefaultFilter->~dtQueryFilter();
        dtFree(m_DefaultFilter);
        m_DefaultFilter = nullptr;
    }
    m_PathQueue.purge();
    m_PathQueue.clear();
    m_PathRequestId = DT_PATHQ_INVALID;
    m_OccupiedRefs.clear();
    FreeStaticQueries();
}

// Starts from an empty crowd, so calling it again drops all agents, obstacles and the navmesh
// query, and setNavMesh has to follow. The capacity must be at least 1: after purge the agent
// count is 0, and ReserveAgents returns false unless it is asked for more than that. A failure
// leaves what was already allocated in the members, where the next purge releases it.
bool dtCrowd::init(int capacity)
{
    purge();
    m_AvoidanceQuery = dtAllocObstacleAvoidanceQuery();
    if (!m_AvoidanceQuery)
        return false;
    const dtObstacleAvoidanceParams defaults = {0.7f, 0.2f, 0.1f, 2.0f, 7, 3, 3};
    for (int i = 0; i < DT_CROWD_MAX_AVOIDANCE_PARAMS; ++i)
        m_AvoidanceParams[i] = defaults;
    void* filter = dtAlloc(int(sizeof(dtQueryFilter)));
    if (!filter)
        return false;
    m_DefaultFilter = new (filter) dtQueryFilter();
    if (!ReserveAgents(capacity) || !ReserveObstacles(capacity))
        return false;
    m_PathResult = static_cast<dtPolyRef*>(dtAlloc(int(sizeof(dtPolyRef)) * kPathGranule));
    if (!m_PathResult)
        return false;
    m_PathResultCapacity = kPathGranule;
    return true;
}

bool dtCrowd::setNavMesh(const dtNavMesh* navMesh, const dtCrowdHeightQuery* heightQuery, float extentBase, int maxNodes)
{
    // The queue is set up with the full maxNodes, while m_NavQuery below is capped at
    // kMaxCrowdQueryNodes. With maxNodes 2048 the queue gets 2048 and m_NavQuery 512; with 256
    // both get 256.
    if (!m_PathQueue.init(kPathGranule, maxNodes, navMesh))
        return false;
    dtNavMeshQuery* query = dtAllocNavMeshQuery(navMesh, dtMin(maxNodes, kMaxCrowdQueryNodes));
    if (!query)
        return false;
    // The old query is released only once the new one exists, so a failed allocation leaves
    // m_NavQuery usable.
    dtFreeNavMeshQuery(m_NavQuery);
    m_NavQuery = query;
    m_PathRequestId = DT_PATHQ_INVALID;
    if (!AllocateStaticQueries(navMesh))
        return false;
    m_HeightQuery = heightQuery;
    // The search box is wider than it is high: an extentBase of 2 gives extents of 4, 3 and 4.
    dtVset(m_QueryExtents, 2.0f * extentBase, 1.5f * extentBase, 2.0f * extentBase);
    return true;
}

// Grows all the per-agent arrays to n slots and chains the new ones as free. A request that does
// not exceed the current size returns false, unlike ReserveObstacles, which returns true. Growing
// moves the arrays, so pointers and references to agents, filters or animations taken earlier are
// dangling afterwards; handles stay good because they are indices.
bool dtCrowd::ReserveAgents(int n)
{
    if (n <= m_MaxAgents)
        return false;
    const int old = m_MaxAgents;
    // The agents hold corridors (owned buffers): they move bytewise, and the
    // buffers go with them.
    if (!Grow(m_Agents, old, n))
        return false;
    for (int i = old; i < n; ++i)
    {
        std::memset(static_cast<void*>(&m_Agents[i]), 0, sizeof(dtCrowdAgent));
        new (&m_Agents[i]) dtCrowdAgent();
    }
    if (!Grow(m_MoveRequests, old, n) || !Grow(m_AgentFilters, old, n) || !Grow(m_AgentAnimations, old, n) || !Grow(m_ActiveAgents, old, n) ||
        !Grow(m_PathQueryInfos, old, n))
    {
        // Only the agent array has grown to n so far; keep the counts of the rest.
        for (int i = old; i < n; ++i)
            m_Agents[i].~dtCrowdAgent();
        return false;
    }
    for (int i = old; i < n; ++i)
    {
        dtCrowdAgent& agent = m_Agents[i];
        agent.pathCorridor.init(nullptr, 0);
        agent.localBoundary.reset();
        agent.agentFlags = 0;
        // While a slot is free, neighbourCount holds the index of the next free slot, with -1 at
        // the end. Growing from 4 to 8 links 4 to 5, 5 to 6, 6 to 7 and 7 to -1.
        agent.neighbourCount = i + 1 < n ? i + 1 : -1;
        new (&m_AgentFilters[i]) dtQueryFilter();
        std::memset(&m_AgentAnimations[i], 0, sizeof(AgentAnimation));
        m_PathQueryInfos[i] = nullptr;
        m_ActiveAgents[i] = -1;
    }
    // The new chain replaces the free list and does not join it, so slots still on the old list
    // would be lost. Growth therefore belongs to moments when the list is empty, as in init and
    // addAgent.
    m_AgentFreeList = old;
    m_MaxAgents = n;
    // A failure in here does not undo the growth: the agents fit, and the previous grid simply
    // stays in use.
    ResizeProximityGrid();
    return true;
}

// Works like ReserveAgents, with nextFree as the link between free slots. m_MaxObstacles is raised
// last, so if the second array cannot grow, the first is merely larger than its count says.
bool dtCrowd::ReserveObstacles(int n)
{
    if (n <= m_MaxObstacles)
        return true;
    const int old = m_MaxObstacles;
    if (!Grow(m_Obstacles, old, n) || !Grow(m_ActiveObstacles, old, n))
        return false;
    for (int i = old; i < n; ++i)
    {
        std::memset(&m_Obstacles[i], 0, sizeof(CrowdObstacle));
        m_Obstacles[i].shape = kCrowdObstacleFree;
        m_Obstacles[i].nextFree = i + 1 < n ? i + 1 : -1;
        m_ActiveObstacles[i] = -1;
    }
    m_ObstacleFreeList = old;
    m_MaxObstacles = n;
    ResizeProximityGrid();
    return true;
}

// Builds the new grid and the item copies completely before giving up the old pair, so the two are
// replaced together or not at all. m_ProximityItemCapacity describes the pair in use and may lag
// behind the agent and obstacle counts after a failure.
void dtCrowd::ResizeProximityGrid()
{
    dtProximityGrid* grid = dtAllocProximityGrid();
    if (!grid)
        return;
    // Room for eight grid entries per slot, capped at 65535: 100 agents and 100 obstacles give
    // 1600 entries but only 200 item copies. The copies are one per agent or obstacle, however
    // many grid entries it takes.
    const long long items = 8LL * (m_MaxAgents + m_MaxObstacles);
    const int candidates = int(dtMin((long long)m_MaxAgents + m_MaxObstacles, 65535LL));
    CrowdProximityItem* copies = static_cast<CrowdProximityItem*>(dtAlloc(int(sizeof(CrowdProximityItem)) * dtMax(candidates, 1)));
    if (!copies || !grid->init(int(dtMin(items, 65535LL))))
    {
        dtFree(copies);
        dtFreeProximityGrid(grid);
        return;
    }
    dtFreeProximityGrid(m_Grid);
    m_Grid = grid;
    dtFree(m_ProximityItems);
    m_ProximityItems = copies;
    m_ProximityItemCapacity = candidates;
}

void dtCrowd::setObstacleAvoidanceParams(int slot, const dtObstacleAvoidanceParams* params)
{
    if (slot >= 0 && slot < DT_CROWD_MAX_AVOIDANCE_PARAMS && params)
        m_AvoidanceParams[slot] = *params;
}

const dtObstacleAvoidanceParams* dtCrowd::getObstacleAvoidanceParams(int slot) const
{
    return slot >= 0 && slot < DT_CROWD_MAX_AVOIDANCE_PARAMS ? &m_AvoidanceParams[slot] : nullptr;
}

void dtCrowd::SetAvoidancePredictionTime(float seconds)
{
    if (seconds == seconds && std::fabs(seconds) <= kMaxCrowdCoordinate)
        m_AvoidancePredictionTime = seconds;
}

// Success is judged by the polygon reference alone, so ref is cleared first and a search that
// finds nothing leaves it 0. On failure nearest must not be relied on.
bool dtCrowd::findNearest(const float* pos, const dtQueryFilter* filter, dtPolyRef* ref, float* nearest) const
{
    *ref = 0;
    if (!m_NavQuery || !m_NavQuery->getAttachedNavMesh())
        return false;
    m_NavQuery->findNearestPoly(pos, m_QueryExtents, filter, ref, nearest);
    return *ref != 0;
}

// --- agents -----------------------------------------------------------------

bool dtCrowd::addAgent(dtCrowdHandle& h, const float* pos, const dtCrowdAgentParams* params)
{
    h = -1;
    if (!Finite3(pos) || !SaneParams(params) || !m_DefaultFilter)
        return false;
    // A copy of the default filter with the agent's area mask is used for the search, because no
    // slot has been taken yet whose filter could be set.
    dtQueryFilter filter = *m_DefaultFilter;
    filter.setAreaMask(params->areaMask);
    dtPolyRef ref = 0;
    float nearest[3];
    if (!findNearest(pos, &filter, &ref, nearest))
        return false;
    if (m_HeightQuery)
        m_HeightQuery->SetPositionHeight(nearest);
    // Doubling keeps growth rare; dtMax makes the step at least 1 when there are no slots. This
    // must come before the agent reference is taken below, since growing moves the array.
    if (m_AgentFreeList == -1 && !ReserveAgents(dtMax(1, 2 * m_MaxAgents)))
        return false;
    const int idx = m_AgentFreeList;
    dtCrowdAgent& agent = m_Agents[idx];
    // The slot leaves the free list only after this succeeds, so a failed corridor allocation
    // loses no slot.
    if (!agent.pathCorridor.init(m_NavQuery->getAttachedNavMesh(), kAgentPathCapacity))
        return false;
    m_AgentFilters[idx] = *m_DefaultFilter;
    m_AgentFilters[idx].setAreaMask(params->areaMask);
    // Must be read before neighbourCount is set to 0 further down, or the rest of the free list
    // would be cut off.
    m_AgentFreeList = agent.neighbourCount;
    h = idx;
    agent.pathCorridor.reset(ref, nearest);
    agent.localBoundary.reset();
    agent.parameters = *params;
    agent.agentFlags = DT_CROWDAGENT_ACTIVE;
    dtVset(agent.displacement, 0, 0, 0);
    dtVset(agent.desiredVelocity, 0, 0, 0);
    dtVset(agent.velocity, 0, 0, 0);
    dtVset(agent.newVelocity, 0, 0, 0);
    dtVset(agent.measuredVelocity, 0, 0, 0);
    agent.topologyOptimizationTime = 0.0f;
    agent.steeringSpeed = 0.0f;
    agent.neighbourCount = 0;
    agent.cornerCount = 0;
    dtVcopy(agent.position, nearest);
    // A negative distance means unknown throughout this code; CalculateRemainingPath works the
    // length out from the corridor when it finds one.
    agent.remainingDistance = -1.0f;
    agent.agentState = DT_CROWDAGENT_STATE_IDLE;
    agent.requestState = DT_CROWDAGENT_REQUEST_NONE;
    agent.targetPolygon = 0;
    dtVcopy(agent.requestedTarget, nearest);
    dtVcopy(agent.targetPosition, nearest);
    std::memset(&m_AgentAnimations[idx], 0, sizeof(AgentAnimation));
    return true;
}

// Closes the gap by shifting the later entries down, which keeps the requests in the order in
// which they were made. An index that is not listed changes nothing.
void dtCrowd::removeMoveRequest(int idx)
{
    for (int i = 0; i < m_MoveRequestCount; ++i)
    {
        if (m_MoveRequests[i] != idx)
            continue;
        std::memmove(&m_MoveRequests[i], &m_MoveRequests[i + 1], sizeof(int) * size_t(m_MoveRequestCount - i - 1));
        --m_MoveRequestCount;
        return;
    }
}

// Clears the caller's handle even when it was invalid, then undoes what other agents could trip
// over: the occupied link, the queued search and the entry in the request list. An entry left
// behind would point to a slot that the next addAgent may give to someone else.
void dtCrowd::removeAgent(dtCrowdHandle& h)
{
    const int idx = h;
    h = -1;
    if (!validAgent(idx))
        return;
    completeOffMeshLink(idx, false);
    dtCrowdAgent& agent = m_Agents[idx];
    agent.agentFlags &= uint8_t(~DT_CROWDAGENT_ACTIVE);
    agent.pathCorridor.freePath();
    agent.neighbourCount = m_AgentFreeList;
    m_AgentFreeList = idx;
    if (agent.requestState != DT_CROWDAGENT_REQUEST_NONE)
    {
        // A waiting agent owns the one search in the queue. Unless it is cleared here, the queue
        // would stay busy for an agent that is gone and hold up all other requests.
        if (agent.requestState == DT_CROWDAGENT_REQUEST_WAITING)
        {
            m_PathQueue.clear();
            m_PathRequestId = DT_PATHQ_INVALID;
        }
        removeMoveRequest(idx);
        agent.requestState = DT_CROWDAGENT_REQUEST_NONE;
    }
    if (m_PathQueryInfos && m_PathQueryInfos[idx])
        m_PathQueryInfos[idx]->purge();
}

bool dtCrowd::updateAgentParameters(dtCrowdHandle h, const dtCrowdAgentParams* params)
{
    if (!validAgent(h) || !SaneParams(params))
        return false;
    m_Agents[h].parameters = *params;
    // Only a change of the area mask affects which polygons may be crossed; new speeds or a new
    // radius leave the current path as it is.
    if (m_AgentFilters[h].getAreaMask() != params->areaMask)
    {
        m_AgentFilters[h].setAreaMask(params->areaMask);
        markPathStale(h);
    }
    return true;
}

// Stores the position as given and snaps it to the navmesh, then leaves the choice between a
// corridor change and a search to the overload below. If no polygon is near, the call returns
// false, but the wish stays recorded in requestedTarget and its flag.
bool dtCrowd::requestMoveTarget(int idx, const float* pos)
{
    if (!validAgent(idx) || !Finite3(pos))
        return false;
    dtCrowdAgent& agent = m_Agents[idx];
    dtVcopy(agent.requestedTarget, pos);
    agent.agentFlags |= DT_CROWDAGENT_TARGET_REQUESTED;
    dtPolyRef ref = 0;
    float nearest[3];
    if (!findNearest(pos, &m_AgentFilters[idx], &ref, nearest))
    {
        agent.targetPolygon = 0;
        return false;
    }
    requestMoveTarget(idx, ref, nearest);
    // An agent on an off-mesh link stays in that state, since completeOffMeshLink is what ends the
    // crossing and sets it walking.
    if (agent.agentState != DT_CROWDAGENT_STATE_OFFMESH)
        agent.agentState = DT_CROWDAGENT_STATE_WALKING;
    return true;
}

// The request state decides what happens. A request not yet started is just given the new target;
// a running search is kept if it heads for the same polygon and dropped otherwise; with no request
// open, the corridor is first asked to take the new target itself. An agent with a state other
// than NONE is already in the list, so it is added only from NONE and appears there once.
bool dtCrowd::requestMoveTarget(int idx, dtPolyRef ref, const float* pos)
{
    if (!validAgent(idx) || !Finite3(pos))
        return false;
    dtCrowdAgent& agent = m_Agents[idx];
    if (agent.requestState == DT_CROWDAGENT_REQUEST_REQUESTING)
    {
        agent.targetPolygon = ref;
        dtVcopy(agent.targetPosition, pos);
        // Still listed, but a reset (or a shut path) since may have cleared
        // the pending flag, which would have the next update drop it.
        agent.agentFlags |= DT_CROWDAGENT_TARGET_PENDING;
        return true;
    }
    if (agent.requestState == DT_CROWDAGENT_REQUEST_WAITING)
    {
        if (ref == agent.targetPolygon)
            return true;
        // Drop the search in flight; it is this agent's own, and so is the
        // list entry removed (not whichever entry happens to be first).
        m_PathQueue.clear();
        m_PathRequestId = DT_PATHQ_INVALID;
        removeMoveRequest(idx);
        agent.requestState = DT_CROWDAGENT_REQUEST_NONE;
    }
    else if (agent.pathCorridor.updateTargetPosition(ref, pos))
    {
        // The corridor could be adapted without a search, so nothing is queued; only the stored
        // length, which belonged to the old target, is dropped.
        agent.remainingDistance = -1.0f;
        return true;
    }
    if (m_MoveRequestCount < m_MaxAgents)
        m_MoveRequests[m_MoveRequestCount++] = idx;
    agent.requestState = DT_CROWDAGENT_REQUEST_REQUESTING;
    agent.targetPolygon = ref;
    agent.agentFlags |= DT_CROWDAGENT_TARGET_PENDING;
    dtVcopy(agent.targetPosition, pos);
    return true;
}

void dtCrowd::placeOnPolygon(dtCrowdAgent& agent, dtPolyRef ref, const float* pos)
{
    // A position set from outside may lie off the polygon; an agent that
    // stands still must stand on it.
    float onPolygon[3];
    dtVcopy(onPolygon, pos);
    if (ref && m_NavQuery)
        m_NavQuery->closestPointOnPoly(ref, pos, onPolygon);
    dtVcopy(agent.position, onPolygon);
    agent.pathCorridor.reset(ref, onPolygon);
}

// The common end for paths that cannot be used: setAgentPath comes here so that the agent stands
// still on its polygon and does not carry on along its earlier route.
void dtCrowd::idleReset(dtCrowdAgent& agent, dtPolyRef ref, const float* pos)
{
    placeOnPolygon(agent, ref, pos);
    agent.pathCorridor.SetPathValid(false);
    agent.agentState = DT_CROWDAGENT_STATE_IDLE;
    agent.remainingDistance = -1.0f;
}

// Takes a ready-made polygon path. If the agent's polygon is on it, the part from there on becomes
// the corridor; if not, the corridor is laid from the path's first polygon and then moved to the
// agent, which must end up on the polygon it stands on. Once the handle and positions are
// accepted, a false return leaves the agent idle.
bool dtCrowd::setAgentPath(dtCrowdHandle h, const float* startPos, const float* endPos, const dtPolyRef* path, int npath, bool partial)
{
    if (!validAgent(h) || !Finite3(startPos) || !Finite3(endPos) || !m_NavQuery)
        return false;
    dtCrowdAgent& agent = m_Agents[h];
    AgentAnimation& anim = m_AgentAnimations[h];
    // The agent is taken off a link before its first polygon is read, because the corridor may
    // still begin with the link. It is put on the nearest polygon, or on none (reference 0) if
    // there is none in reach.
    if (anim.linkRef)
    {
        m_OccupiedRefs.erase(anim.linkRef);
        anim.linkRef = 0;
        dtPolyRef ref = 0;
        float nearest[3];
        if (findNearest(agent.position, &m_AgentFilters[h], &ref, nearest))
        {
            dtVcopy(agent.position, nearest);
            idleReset(agent, ref, nearest);
        }
        else
        {
            idleReset(agent, 0, agent.position);
        }
    }
    agent.cornerCount = 0;
    const dtPolyRef first = agent.pathCorridor.getFirstPoly();
    if (npath <= 0 || !path)
    {
        idleReset(agent, first, agent.position);
        return false;
    }
    int i = 0;
    if (first)
    {
        // npath stands for not found. With the path A, B, C, D and the agent on C, i becomes 2 and
        // the corridor C, D; with the agent on E, i stays 4 and the other branch below is taken.
        // An agent without a polygon keeps i at 0 and takes the whole path.
        i = npath;
        for (int k = 0; k < npath; ++k)
            if (path[k] == first)
            {
                i = k;
                break;
            }
    }
    const dtNavMesh* nav = m_NavQuery->getAttachedNavMesh();
    const dtQueryFilter& filter = m_AgentFilters[h];
    // Polygons behind the agent are not tested, since they do not enter the corridor; one blocked
    // polygon ahead rejects the path.
    const int from = i < npath ? i : 0;
    for (int k = from; k < npath; ++k)
    {
        if (!nav || !filter.passFilter(nav->getPolyFlags(path[k])))
        {
            idleReset(agent, first, agent.position);
            return false;
        }
    }
    // The target lies on the path's last polygon: the agent arrives there.
    float end[3];
    dtVcopy(end, endPos);
    m_NavQuery->closestPointOnPoly(path[npath - 1], endPos, end);
    endPos = end;
    if (i < npath)
    {
        agent.pathCorridor.setCorridor(endPos, m_NavQuery, path + i, npath - i, partial);
    }
    else
    {
        agent.pathCorridor.setCorridor(endPos, m_NavQuery, path, npath, partial);
        // The walk starts on the path's first polygon, even when the given
        // start lies beside it.
        float start[3];
        dtVcopy(start, startPos);
        m_NavQuery->closestPointOnPoly(path[0], startPos, start);
        agent.pathCorridor.setPos(start);
        dtNavMeshQuery* query = GetStaticQuery(0) ? GetStaticQuery(0) : m_NavQuery;
        agent.pathCorridor.movePosition(agent.position, query, &filter);
        // Moving the corridor's start to the agent has to arrive at the agent's own polygon;
        // otherwise the path does not connect to where it stands.
        if (agent.pathCorridor.getFirstPoly() != first)
        {
            idleReset(agent, first, agent.position);
            return false;
        }
    }
    agent.pathCorridor.findCorners(agent.cornerPositions, agent.cornerTypes, agent.cornerPolygons, &agent.cornerCount,
        DT_CROWDAGENT_MAX_CORNERS, m_NavQuery);
    agent.agentState = DT_CROWDAGENT_STATE_WALKING;
    agent.remainingDistance = -1.0f;
    dtVcopy(agent.requestedTarget, endPos);
    dtVcopy(agent.targetPosition, endPos);
    return true;
}

// Drops path, destination and stop flag, and leaves the agent idle on its polygon.
void dtCrowd::resetAgentPath(dtCrowdHandle h)
{
    if (!validAgent(h))
        return;
    // Has to come first: it sets the state to walking and may rewrite the corridor, both of which
    // the lines below then override.
    completeOffMeshLink(h, false);
    dtCrowdAgent& agent = m_Agents[h];
    agent.cornerCount = 0;
    // A request still in the list is not removed here. Without this flag, the next
    // UpdateMoveRequest that reaches it drops the entry, and the queued search with it if this
    // agent owns one.
    agent.agentFlags &= uint8_t(~DT_CROWDAGENT_TARGET_PENDING);
    placeOnPolygon(agent, agent.pathCorridor.getFirstPoly(), agent.position);
    agent.remainingDistance = -1.0f;
    agent.agentState = DT_CROWDAGENT_STATE_IDLE;
    dtVset(agent.desiredVelocity, 0, 0, 0);
    agent.agentFlags &= uint8_t(~(DT_CROWDAGENT_STOPPED | DT_CROWDAGENT_TARGET_REQUESTED | DT_CROWDAGENT_REPATH));
    agent.targetPolygon = 0;
    dtVcopy(agent.requestedTarget, agent.position);
}

// Ends the crossing of a link, frees the link for others and sets the agent walking again. It does
// nothing when the agent is on no link, so removeAgent and resetAgentPath can call it
// unconditionally. snapToEnd decides whether the agent jumps to the far end or stays where it is.
void dtCrowd::completeOffMeshLink(int idx, bool snapToEnd)
{
    if (!validAgent(idx))
        return;
    AgentAnimation& anim = m_AgentAnimations[idx];
    if (!anim.linkRef)
        return;
    m_OccupiedRefs.erase(anim.linkRef);
    dtCrowdAgent& agent = m_Agents[idx];
    // Off the link, the corridor starts on the polygon it landed on: a walk
    // cannot start on a connection.
    dtPathCorridor& corridor = agent.pathCorridor;
    if (corridor.getPathCount() > 1 && corridor.getFirstPoly() == anim.linkRef)
    {
        // For a corridor of link, B, C the polygon landed on is B, and merging it in as the new
        // start is meant to leave B, C. The target and the partial flag are carried over
        // unchanged.
        const dtPolyRef landed = corridor.getPath()[1];
        const int n = dtMergeCorridorStartMoved(corridor.getPathMutable(), corridor.getPathCount(), corridor.getCapacity(), &landed, 1);
        corridor.setCorridor(corridor.getTarget(), nullptr, corridor.getPath(), n, corridor.isPathPartial());
    }
    anim.linkRef = 0;
    agent.agentState = DT_CROWDAGENT_STATE_WALKING;
    agent.remainingDistance = -1.0f;
    if (snapToEnd)
        dtVcopy(agent.position, anim.endPosition);
}

void dtCrowd::stopExplicit(dtCrowdHandle h, bool stop)
{
    if (!validAgent(h))
        return;
    if (stop)
        m_Agents[h].agentFlags |= DT_CROWDAGENT_STOPPED;
    else
        m_Agents[h].agentFlags &= uint8_t(~DT_CROWDAGENT_STOPPED);
}

// Sets the position without constraining it to the navmesh while the agent is under way. moveAgent
// is the counterpart that moves the corridor along and takes the constrained position back.
bool dtCrowd::updateAgentPosition(dtCrowdHandle h, const float* pos)
{
    if (!validAgent(h) || !Finite3(pos))
        return false;
    dtCrowdAgent& agent = m_Agents[h];
    dtVcopy(agent.position, pos);
    agent.remainingDistance = -1.0f;
    // An idle agent has no path to protect, so its corridor is moved along and reset to the
    // polygon reached, and the agent is put where the corridor ended up, which may differ from
    // pos.
    if (agent.agentState == DT_CROWDAGENT_STATE_IDLE && m_NavQuery)
    {
        agent.pathCorridor.movePosition(pos, m_NavQuery, &m_AgentFilters[h]);
        agent.pathCorridor.reset(agent.pathCorridor.getFirstPoly(), agent.pathCorridor.getPos());
        agent.cornerCount = 0;
        dtVcopy(agent.position, agent.pathCorridor.getPos());
    }
    return true;
}

bool dtCrowd::moveAgent(dtCrowdHandle h, const float* pos)
{
    if (!validAgent(h) || !Finite3(pos) || !m_NavQuery)
        return false;
    dtCrowdAgent& agent = m_Agents[h];
    agent.pathCorridor.movePosition(pos, m_NavQuery, &m_AgentFilters[h]);
    dtVcopy(agent.position, agent.pathCorridor.getPos());
    if (m_HeightQuery)
        m_HeightQuery->SetPositionHeight(agent.position);
    agent.remainingDistance = -1.0f;
    return true;
}

bool dtCrowd::updateAgentVelocity(dtCrowdHandle h, const float* vel)
{
    if (!validAgent(h) || !Finite3(vel))
        return false;
    dtVcopy(m_Agents[h].velocity, vel);
    return true;
}

// --- queries ----------------------------------------------------------------

const dtCrowdAgent* dtCrowd::getAgent(dtCrowdHandle h) const { return h >= 0 && h < m_MaxAgents ? &m_Agents[h] : nullptr; }
dtCrowdAgent* dtCrowd::getAgent(dtCrowdHandle h) { return h >= 0 && h < m_MaxAgents ? &m_Agents[h] : nullptr; }
const dtQueryFilter* dtCrowd::getAgentFilter(int idx) const { return idx >= 0 && idx < m_MaxAgents ? &m_AgentFilters[idx] : nullptr; }
const AgentAnimation* dtCrowd::getAgentAnimation(dtCrowdHandle h) const
{
    return h >= 0 && h < m_MaxAgents ? &m_AgentAnimations[h] : nullptr;
}

void dtCrowd::setAgentAnimationPolyRef(dtCrowdHandle h, dtPolyRef ref)
{
    if (h >= 0 && h < m_MaxAgents)
        m_AgentAnimations[h].linkRef = ref;
}

// A standing agent still has a corridor of one polygon, so only more than one counts as a path;
// corners or a link being crossed count as well.
bool dtCrowd::hasPath(int idx) const
{
    if (!validAgent(idx))
        return false;
    const dtCrowdAgent& agent = m_Agents[idx];
    return agent.cornerCount > 0 || agent.pathCorridor.getPathCount() > 1 || m_AgentAnimations[idx].linkRef != 0;
}

void dtCrowd::getMoveTarget(dtCrowdHandle h, float* out) const
{
    if (!validAgent(h))
        return;
    const dtCrowdAgent& agent = m_Agents[h];
    // While a request is pending, the corridor still ends at the earlier destination, so the
    // requested one is reported. An invalid handle leaves out unwritten.
    dtVcopy(out, (agent.agentFlags & DT_CROWDAGENT_TARGET_PENDING) ? agent.targetPosition : agent.pathCorridor.getTarget());
}

void dtCrowd::getSteerTarget(dtCrowdHandle h, float* out) const
{
    if (!validAgent(h))
        return;
    const dtCrowdAgent& agent = m_Agents[h];
    // The end of a link being crossed goes before any corner; after that comes the first corner,
    // and with no corners the corridor's target.
    if (m_AgentAnimations[h].linkRef)
        dtVcopy(out, m_AgentAnimations[h].endPosition);
    else if (agent.cornerCount > 0)
        dtVcopy(out, agent.cornerPositions);
    else
        dtVcopy(out, agent.pathCorridor.getTarget());
}

// Called when areas or costs change. An agent that merely stands on one polygon has nothing to
// replan and is not flagged. A search still running was started under the old filter, so its
// result is marked stale too.
void dtCrowd::markPathStale(int idx)
{
    if (!validAgent(idx))
        return;
    dtCrowdAgent& agent = m_Agents[idx];
    if (agent.cornerCount > 0 || agent.pathCorridor.getPathCount() > 1 || agent.pathCorridor.isPathPartial())
        agent.pathCorridor.SetPathStale(true);
    if (agent.requestState == DT_CROWDAGENT_REQUEST_WAITING)
        m_PathQueue.setStaleInProgress(m_PathRequestId);
}

// Infinity stands for not known, which keeps callers from taking an unknown distance for an
// arrival. A stored length is preferred; a negative one leads to a fresh look for corners, done in
// local buffers so that the agent stays unchanged.
float dtCrowd::CalculateRemainingPath(dtCrowdHandle h) const
{
    if (!validAgent(h))
        return INFINITY;
    const dtCrowdAgent& agent = m_Agents[h];
    // While a destination waits for its path, the corridor is the old one
    // (or cut to where the agent stands for the search): its length says
    // nothing of the way to the new destination, which is not known yet.
    if (agent.agentFlags & DT_CROWDAGENT_TARGET_PENDING)
        return INFINITY;
    if (agent.remainingDistance >= 0.0f)
        return agent.remainingDistance;
    if (m_AgentAnimations[h].linkRef)
        return INFINITY;
    if (!m_NavQuery)
        return INFINITY;
    float positions[DT_CROWDAGENT_MAX_CORNERS * 3];
    unsigned char types[DT_CROWDAGENT_MAX_CORNERS];
    dtPolyRef refs[DT_CROWDAGENT_MAX_CORNERS];
    int n = 0;
    agent.pathCorridor.findCorners(positions, types, refs, &n, DT_CROWDAGENT_MAX_CORNERS, m_NavQuery);
    return CalculateKnownPathLength(agent.position, n, types, positions, &agent.pathCorridor);
}

// Writes at most max handles. Proximity indices count the active agents first and the obstacles
// after them, so an index of m_NumActiveAgents or more is an obstacle and is skipped. The indices
// refer to the active list of the last update.
int dtCrowd::getAgentNeighbours(dtCrowdHandle h, dtCrowdHandle* out, int max) const
{
    if (!validAgent(h))
        return 0;
    const dtCrowdAgent& agent = m_Agents[h];
    int n = 0;
    for (int i = 0; i < agent.neighbourCount && n < max; ++i)
    {
        const int p = agent.neighbours[i].proximityIndex;
        if (p < m_NumActiveAgents)
            out[n++] = m_ActiveAgents[p];
    }
    return n;
}

const dtCrowdAgent* dtCrowd::getAgentFromProximityIndex(int i) const
{
    return i >= 0 && i < m_NumActiveAgents ? &m_Agents[m_ActiveAgents[i]] : nullptr;
}

const CrowdObstacle* dtCrowd::getObstacleFromProximityIndex(int i) const
{
    // With 10 active agents, index 12 is the third active obstacle: k is 2. Indices below 10 give
    // a negative k and therefore null.
    const int k = i - m_NumActiveAgents;
    return i >= 0 && k >= 0 && k < m_NumActiveObstacles ? &m_Obstacles[m_ActiveObstacles[k]] : nullptr;
}

// --- filters ----------------------------------------------------------------

void dtCrowd::initializeAgentFilter(dtCrowdHandle h, const float* costs, int n)
{
    if (!validAgent(h) || !costs)
        return;
    // Counts above DT_MAX_AREAS are cut off. Unlike updateAgentFilterCost, this does not mark the
    // path stale.
    for (int i = 0; i < dtMin(n, int(DT_MAX_AREAS)); ++i)
        m_AgentFilters[h].setAreaCost(i, costs[i]);
}

// An unchanged cost returns early, so that setting the same value again does not force a replan.
void dtCrowd::updateAgentFilterCost(int idx, int area, float cost)
{
    if (!validAgent(idx) || m_AgentFilters[idx].getAreaCost(area) == cost)
        return;
    m_AgentFilters[idx].setAreaCost(area, cost);
    markPathStale(idx);
}

void dtCrowd::UpdateFilterCost(int area, float cost)
{
    // The default filter is changed as well, because addAgent copies it: agents added later start
    // with the same costs as the present ones.
    if (m_DefaultFilter)
        m_DefaultFilter->setAreaCost(area, cost);
    for (int i = 0; i < m_MaxAgents; ++i)
        if (m_Agents[i].isActive())
            updateAgentFilterCost(i, area, cost);
}

// --- obstacles --------------------------------------------------------------

bool dtCrowd::AddObstacle(dtCrowdHandle& h)
{
    h = -1;
    if (m_ObstacleFreeList == -1 && !ReserveObstacles(dtMax(1, 2 * m_MaxObstacles)))
        return false;
    if (m_ObstacleFreeList == -1)
        return false;
    const int idx = m_ObstacleFreeList;
    CrowdObstacle& o = m_Obstacles[idx];
    m_ObstacleFreeList = o.nextFree;
    std::memset(&o, 0, sizeof(o));
    // The shape doubles as the mark for a slot in use. Until a shape is set, the obstacle is a
    // capsule with zero extents at the origin.
    o.shape = kCrowdObstacleCapsule;
    o.nextFree = -1;
    h = idx;
    return true;
}

void dtCrowd::RemoveObstacle(dtCrowdHandle& h)
{
    const int idx = h;
    h = -1;
    if (!validObstacle(idx))
        return;
    // This alone takes the obstacle out of the next update, which skips free slots when it builds
    // the active list.
    m_Obstacles[idx].shape = kCrowdObstacleFree;
    m_Obstacles[idx].nextFree = m_ObstacleFreeList;
    m_ObstacleFreeList = idx;
}

const CrowdObstacle* dtCrowd::GetObstacle(dtCrowdHandle h) const { return h >= 0 && h < m_MaxObstacles ? &m_Obstacles[h] : nullptr; }

bool dtCrowd::SetObstaclePositionAndVelocity(dtCrowdHandle h, const float* pos, const float* vel)
{
    if (!validObstacle(h) || !Finite3(pos) || !Finite3(vel))
        return false;
    dtVcopy(m_Obstacles[h].position, pos);
    dtVcopy(m_Obstacles[h].velocity, vel);
    return true;
}

// Checks all vectors before it writes any, so a refused call leaves the old shape intact. The
// world extents are worked out here, once per change, because the proximity grid needs them on
// every refill.
bool dtCrowd::setObstacleShape(dtCrowdHandle h, int shape, const float* extents, const float* axisX, const float* axisY, const float* axisZ)
{
    if (!validObstacle(h) || !Finite3(extents) || !Finite3(axisX) || !Finite3(axisY) || !Finite3(axisZ))
        return false;
    CrowdObstacle& o = m_Obstacles[h];
    dtVcopy(o.extents, extents);
    dtVcopy(o.axisX, axisX);
    dtVcopy(o.axisY, axisY);
    dtVcopy(o.axisZ, axisZ);
    o.shape = shape;
    if (shape == kCrowdObstacleCapsule)
        CalcCapsuleWorldExtents(o.worldExtents, extents, axisX, axisY, axisZ);
    else
        CalcBoxWorldExtents(o.worldExtents, extents, axisX, axisY, axisZ);
    return true;
}

bool dtCrowd::SetObstacleCylinder(dtCrowdHandle h, const float* extents, const float* axisX, const float* axisY, const float* axisZ)
{
    return setObstacleShape(h, kCrowdObstacleCapsule, extents, axisX, axisY, axisZ);
}

bool dtCrowd::SetObstacleBox(dtCrowdHandle h, const float* extents, const float* axisX, const float* axisY, const float* axisZ)
{
    return setObstacleShape(h, kCrowdObstacleBox, extents, axisX, axisY, axisZ);
}

// --- per frame --------------------------------------------------------------

void dtCrowd::update(float dt, dtCrowdAgentDebugInfo*, int)
{
    // A broken frame time would carry every agent off to infinity.
    if (!(dt >= 0.0f && dt <= kMaxCrowdCoordinate))
        return;
    // Active agents are listed in slot order. A position in this list is the proximity index used
    // by the grid and the neighbour functions, so it can differ from the handle once a slot before
    // it is free.
    m_NumActiveAgents = 0;
    for (int i = 0; i < m_MaxAgents; ++i)
        if (m_Agents[i].isActive())
            m_ActiveAgents[m_NumActiveAgents++] = i;
    // Rebuilt from the agents on every update, so links whose crossing ended in some other way do
    // not stay occupied.
    m_OccupiedRefs.clear();
    for (int k = 0; k < m_NumActiveAgents; ++k)
    {
        const int i = m_ActiveAgents[k];
        if (m_AgentAnimations[i].linkRef && m_Agents[i].agentState == DT_CROWDAGENT_STATE_OFFMESH)
            m_OccupiedRefs.insert(m_AgentAnimations[i].linkRef);
    }
    if (m_NumActiveAgents == 0)
        return;
    m_NumActiveObstacles = 0;
    for (int i = 0; i < m_MaxObstacles; ++i)
        if (m_Obstacles[i].shape != kCrowdObstacleFree)
            m_ActiveObstacles[m_NumActiveObstacles++] = i;

    // The pointers lead straight into this crowd's arrays, while parameters such as the prediction
    // time are copies. Adding agents or obstacles can move the arrays, so it must not happen while
    // the update runs.
    ReadonlyCrowdInfo info;
    info.heightQuery = m_HeightQuery;
    for (int i = 0; i < DT_CROWD_MAX_AVOIDANCE_PARAMS; ++i)
        info.avoidanceParams[i] = m_AvoidanceParams[i];
    info.grid = m_Grid;
    info.proximityItems = m_ProximityItems;
    info.filters = m_AgentFilters;
    info.agents = m_Agents;
    info.obstacles = m_Obstacles;
    info.activeAgents = m_ActiveAgents;
    info.activeObstacles = m_ActiveObstacles;
    info.activeAgentCount = m_NumActiveAgents;
    info.activeObstacleCount = m_NumActiveObstacles;
    info.predictionTime = m_AvoidancePredictionTime;
    info.queryExtents[0] = m_QueryExtents[0];
    info.queryExtents[1] = m_QueryExtents[1];
    info.queryExtents[2] = m_QueryExtents[2];
    UpdateCrowdInfo all;
    all.agents = m_Agents;
    all.animations = m_AgentAnimations;
    all.activeAgents = m_ActiveAgents;
    all.count = m_NumActiveAgents;
    CrowdUpdateMultiThreaded(info, all, this, dt);
}

// Works through the request list in order, within a shared budget. An entry goes from REQUESTING,
// when its search is queued, to WAITING, while the search runs, to NONE, when it leaves the list.
// As the queue serves one search at a time, other agents stay listed until it is free. A long
// search spreads over several calls.
void dtCrowd::UpdateMoveRequest()
{
    PROFILER_AUTO(NavMeshProfiler::kCrowdPathfinding, 0);
    // If the first search uses 60 of 100 iterations and finishes, the next agent's search gets the
    // remaining 40 in the same call.
    int budget = m_MaxPathIterations;
    int i = 0;
    while (i < m_MoveRequestCount)
    {
        const int idx = m_MoveRequests[i];
        dtCrowdAgent& agent = m_Agents[idx];
        bool ownsQueued = agent.requestState == DT_CROWDAGENT_REQUEST_WAITING;
        if (!agent.isActive() || !(agent.agentFlags & DT_CROWDAGENT_TARGET_PENDING))
        {
            // The agent was removed or its path reset in the meantime; setting NONE sends the
            // entry to the clean-up at the end of the loop.
            agent.requestState = DT_CROWDAGENT_REQUEST_NONE;
        }
        else if (agent.requestState == DT_CROWDAGENT_REQUEST_REQUESTING && m_PathQueue.isBusy())
        {
            // Another agent's search is in flight: keep this request listed
            // and pending, and try again on a later update.
            ++i;
            if (budget <= 0)
                break;
            continue;
        }
        else if (agent.requestState == DT_CROWDAGENT_REQUEST_REQUESTING)
        {
            dtPolyRef target = 0;
            float nearest[3];
            // The destination is snapped again with the filter as it is now, since the area mask
            // or costs may have changed while the request waited. If nothing is found, the request
            // is dropped.
            findNearest(agent.requestedTarget, &m_AgentFilters[idx], &target, nearest);
            agent.targetPolygon = target;
            if (!target)
            {
                agent.requestState = DT_CROWDAGENT_REQUEST_NONE;
            }
            else
            {
                dtVcopy(agent.targetPosition, nearest);
                const dtPolyRef start = agent.pathCorridor.getFirstPoly();
                dtPathQueueRef id = DT_PATHQ_INVALID;
                if (start)
                    id = m_PathQueue.request(start, target, agent.pathCorridor.getPos(), nearest, &m_AgentFilters[idx], m_RecordPathQueryInfo);
                if (id != DT_PATHQ_INVALID)
                {
                    m_PathRequestId = id;
                    agent.requestState = DT_CROWDAGENT_REQUEST_WAITING;
                    ownsQueued = true;
                    // The agent stands on its first polygon while the search runs.
                    const dtPolyRef first = agent.pathCorridor.getFirstPoly();
                    agent.pathCorridor.setCorridor(agent.pathCorridor.getPos(), m_NavQuery, &first, 1, false);
                }
                else
                {
                    agent.requestState = DT_CROWDAGENT_REQUEST_NONE;
                }
            }
        }
        if (agent.requestState == DT_CROWDAGENT_REQUEST_WAITING)
        {
            int done = 0;
            m_PathQueue.update(budget, &done);
            budget -= done;
            const dtStatus status = m_PathQueue.getRequestStatus(m_PathRequestId);
            if (dtStatusFailed(status))
            {
                agent.pathCorridor.SetPathValid(false);
                agent.requestState = DT_CROWDAGENT_REQUEST_NONE;
            }
            else if (dtStatusSucceed(status))
            {
                const int size = m_PathQueue.getRequestPathSize(m_PathRequestId);
                if (size > m_PathResultCapacity)
                {
                    // Rounds up to a multiple of 32: a path of 33 polygons gives (33 + 31) / 32 *
                    // 32 = 64. If the allocation fails, the old buffer stays, and its capacity
                    // passed to getPathResult limits what is copied.
                    const int wanted = (size + kPathGranule - 1) / kPathGranule * kPathGranule;
                    dtPolyRef* grown = static_cast<dtPolyRef*>(dtAlloc(int(sizeof(dtPolyRef)) * wanted));
                    if (grown)
                    {
                        dtFree(m_PathResult);
                        m_PathResult = grown;
                        m_PathResultCapacity = wanted;
                    }
                }
                dtPolyRef* res = m_PathResult;
                int nres = 0;
                float endPos[3];
                unsigned int stamp = 0;
                dtPathQueryInfo* record = nullptr;
                if (m_RecordPathQueryInfo)
                {
                    if (!m_PathQueryInfos[idx])
                        m_PathQueryInfos[idx] = dtAllocPathQueryInfo();
                    record = m_PathQueryInfos[idx];
                }
                const dtStatus got = m_PathQueue.getPathResult(m_PathRequestId, res, &nres, endPos, &stamp, record, m_PathResultCapacity);
                if (record)
                    record->setAgentIdx(idx);
                m_PathRequestId = DT_PATHQ_INVALID;
                agent.pathCorridor.setTimeStamp(stamp);
                const bool partial = dtStatusDetail(got, kStatusPartialResult);
                const dtPolyRef* path = agent.pathCorridor.getPath();
                const int npath = agent.pathCorridor.getPathCount();
                // The result can be joined on only if the corridor still ends on the polygon where
                // the result begins. Otherwise it is discarded and the corridor stays as it is.
                bool valid = dtStatusSucceed(got) && nres > 0 && npath > 0 && path[npath - 1] == res[0];
                if (valid && npath > 1)
                {
                    // The agent moved on during the search: put the polygons it
                    // still has ahead of the result's start in front.
                    if (npath - 1 + nres > m_PathResultCapacity)
                        nres = m_PathResultCapacity - (npath - 1);
                    if (nres > 0)
                    {
                        // With a corridor A, B, C and a result C, D, E, the result moves up by 2
                        // and A, B go in front, which gives A, B, C, D, E with C only once. The
                        // ranges can overlap, hence memmove.
                        std::memmove(res + npath - 1, res, sizeof(dtPolyRef) * size_t(nres));
                        std::memcpy(res, path, sizeof(dtPolyRef) * size_t(npath - 1));
                        nres += npath - 1;
                    }
                    else
                    {
                        valid = false;
                    }
                }
                if (valid)
                {
                    if (res[nres - 1] == agent.targetPolygon)
                    {
                        agent.pathCorridor.setCorridor(endPos, m_NavQuery, res, nres, partial);
                    }
                    else
                    {
                        // The path ends short of the target polygon, so the end point is brought
                        // onto the last polygon it does reach.
                        float closest[3];
                        if (dtStatusSucceed(m_NavQuery->closestPointOnPoly(res[nres - 1], endPos, closest)))
                            agent.pathCorridor.setCorridor(closest, m_NavQuery, res, nres, partial);
                    }
                    agent.pathCorridor.setTimeStamp(stamp);
                }
                agent.requestState = DT_CROWDAGENT_REQUEST_NONE;
            }
        }
        if (agent.requestState == DT_CROWDAGENT_REQUEST_NONE)
        {
            agent.agentFlags &= uint8_t(~DT_CROWDAGENT_TARGET_PENDING);
            // Only the owner of the queued search may clear it.
            if (ownsQueued)
            {
                m_PathQueue.clear();
                m_PathRequestId = DT_PATHQ_INVALID;
            }
            // The next entry slides into position i, so i is not advanced here; advancing it would
            // skip that request.
            std::memmove(&m_MoveRequests[i], &m_MoveRequests[i + 1], sizeof(int) * size_t(m_MoveRequestCount - i - 1));
            --m_MoveRequestCount;
        }
        else
        {
            ++i;
        }
        if (budget <= 0)
            break;
    }
}

// Shortens at most one corridor per call to keep the cost even. The agent that has waited longest
// beyond the interval is taken and its clock set back to zero; the others keep gathering time and
// get their turn in later calls.
void dtCrowd::UpdateTopologyOptimization(float dt)
{
    PROFILER_AUTO(NavMeshProfiler::kCrowdPathOptimization, 0);
    int best = -1;
    // Starting at the interval makes it the threshold too: with waits of 0.6, 0.9 and 0.4 seconds
    // the second agent is chosen, and with none above 0.5 nobody is.
    float bestTime = kTopologyOptimizationInterval;
    for (int k = 0; k < m_NumActiveAgents; ++k)
    {
        dtCrowdAgent& agent = m_Agents[m_ActiveAgents[k]];
        if (agent.agentState != DT_CROWDAGENT_STATE_WALKING || agent.pathCorridor.getPathCount() <= 2)
            continue;
        agent.topologyOptimizationTime += dt;
        if (agent.topologyOptimizationTime > bestTime)
        {
            bestTime = agent.topologyOptimizationTime;
            best = m_ActiveAgents[k];
        }
    }
    if (best < 0 || !m_NavQuery)
        return;
    dtCrowdAgent& agent = m_Agents[best];
    agent.pathCorridor.optimizePathTopology(m_NavQuery, &m_AgentFilters[best]);
    agent.topologyOptimizationTime = 0.0f;
}

// Sets the cell size to the average ground area that an item sweeps within the prediction time, so
// that a typical item covers few cells.
void dtCrowd::UpdateProximityGridCellSize()
{
    const int A = dtMin(m_NumActiveAgents, 65535);
    const int O = dtMin(m_NumActiveObstacles, 65535 - A);
    if (A + O == 0)
    {
        m_Grid->resetCellSize(1.0f, 1.0f);
        return;
    }
    const float T = m_AvoidancePredictionTime;
    double width = 0.0, depth = 0.0;
    for (int k = 0; k < A; ++k)
    {
        const dtCrowdAgent& agent = m_Agents[m_ActiveAgents[k]];
        // Diameter plus predicted travel: radius 0.5, speed 3 along x and a prediction time of 2
        // give 1 + 6 = 7. Averaged with a standing agent of the same radius, which counts 1, the
        // width is 4.
        width += 2.0f * agent.parameters.radius + T * std::fabs(agent.velocity[0]);
        depth += 2.0f * agent.parameters.radius + T * std::fabs(agent.velocity[2]);
    }
    for (int k = 0; k < O; ++k)
    {
        const CrowdObstacle& o = m_Obstacles[m_ActiveObstacles[k]];
        width += 2.0f * o.worldExtents[0] + T * std::fabs(o.velocity[0]);
        depth += 2.0f * o.worldExtents[2] + T * std::fabs(o.velocity[2]);
    }
    const float w = float(width / double(A + O)), d = float(depth / double(A + O));
    // Cells are at least 1 wide and deep. Written this way round, the comparison also turns a NaN
    // into 1.
    m_Grid->resetCellSize(w >= 1.0f ? w : 1.0f, d >= 1.0f ? d : 1.0f);
}

void dtCrowd::InsertActiveAgentsIntoProximityGrid()
{
    // An old, smaller grid (its replacement could not be made) takes only
    // what its copies can describe.
    const int A = dtMin(dtMin(m_NumActiveAgents, 65535), m_ProximityItemCapacity);
    // Obstacles get only the room that the agents leave. Whenever the agents themselves are cut
    // short, this is 0, so the index A + k used below agrees with getObstacleFromProximityIndex,
    // which subtracts m_NumActiveAgents.
    const int O = dtMin(dtMin(m_NumActiveObstacles, 65535 - A), m_ProximityItemCapacity - A);
    const float T = m_AvoidancePredictionTime;
    float rect[4];
    for (int k = 0; k < A; ++k)
    {
        const dtCrowdAgent& agent = m_Agents[m_ActiveAgents[k]];
        const float ext[3] = {agent.parameters.radius, 0.0f, agent.parameters.radius};
        CalculateRangeBounds(T, rect, agent.position, agent.velocity, ext);
        m_Grid->addItem(k, rect);
        CrowdProximityItem& item = m_ProximityItems[k];
        dtVcopy(item.position, agent.position);
        item.radius = agent.parameters.radius;
        // An agent's position is at its feet, so its height range runs upwards from there. An
        // obstacle's position is its centre, and its range extends both ways.
        item.minY = agent.position[1];
        item.maxY = agent.position[1] + agent.parameters.height;
        item.speed = dtVlen(agent.velocity);
        item.priority = agent.parameters.avoidancePriority;
    }
    for (int k = 0; k < O; ++k)
    {
        const CrowdObstacle& o = m_Obstacles[m_ActiveObstacles[k]];
        CalculateRangeBounds(T, rect, o.position, o.velocity, o.worldExtents);
        m_Grid->addItem(A + k, rect);
        CrowdProximityItem& item = m_ProximityItems[A + k];
        dtVcopy(item.position, o.position);
        // The radius of the circle around the horizontal box: world extents of 3 and 4 give 5.
        item.radius = std::sqrt(o.worldExtents[0] * o.worldExtents[0] + o.worldExtents[2] * o.worldExtents[2]);
        item.minY = o.position[1] - o.worldExtents[1];
        item.maxY = o.position[1] + o.worldExtents[1];
        item.speed = dtVlen(o.velocity);
        item.priority = 0;
    }
}

void dtCrowd::UpdateProximityGrid()
{
    PROFILER_AUTO(NavMeshProfiler::kCrowdProximityInsert, 0);
    if (!m_Grid)
        return;
    // The order matters: the cell size is fixed before items are entered, and the cells are
    // indexed once all items are in.
    UpdateProximityGridCellSize();
    InsertActiveAgentsIntoProximityGrid();
    m_Grid->indexCells();
}
