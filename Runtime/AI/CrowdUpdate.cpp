/*
 * Advances a crowd of navigation mesh agents by one time step, from path checks through steering,
 * avoidance and collision to the final position and velocity. CrowdPipeline::Run splits the active
 * agents into ranges and runs the job functions as phases, waiting for one phase to finish before
 * it starts the next step. Serial steps sit between phases where the crowd's own state changes.
 * Phases hand results on through agent fields: path checks raise a repath flag, the proximity
 * phase fills the neighbours, steering sets desiredVelocity, avoidance derives newVelocity from
 * it, and the move phase puts positions back on the mesh. The order of the phases therefore
 * matters.
 */
#include "Runtime/AI/CrowdUpdate.h"
#include <cfloat>
#include <cmath>
#include <cstring>
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveShapes.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshProfilerMarkers.h"
#include "Runtime/Jobs/Jobs.h"

namespace
{
// How many polygons from the front of the corridor ValidatePath tests per update. A closed polygon
// further on is noticed once the agent has come closer to it.
const int kValidatePolygons = 8;
// Added to the index of the failing polygon to give an exclusive end, so the search for a polygon
// to rejoin looks at no more than 20 polygons behind the failing one.
const int kRepairWindow = 21;
// Upper limit on the search work of one repair. A repair still unfinished after this many
// iterations is finalised as it stands, and a partial result makes the agent plan again.
const int kRepairIterations = 128;
const int kRepairPolygons = 128;
// A repaired corridor of at most this many polygons whose last polygon changed is short enough to
// be worth a new plan to the requested target.
const int kReplanCorridorLength = 7;
const int kMaxNeighbourItems = 64;
// Passes of the overlap solver. Pushing an agent out of one overlap can push it into another, so
// the passes repeat on the moved positions.
const int kCollisionIterations = 4;
// Share of the overlap resolved per pass. Staying below 1 damps the correction when several
// neighbours push at once.
const float kCollisionResolveFactor = 0.7f;
const float kSeparationDistanceFactor = 2.5f;
const float kSeparationWeight = 0.7f;
// In agent radii: how near a link's corner the agent must be to start on it, and also the upper
// limit on the approach part of the traversal in LinkMovement.
const float kLinkTriggerFactor = 2.25f;
const float kLinkApproachFraction = 0.15f;
// Corners closer to the corridor position than this give no usable direction, so no shortcut
// towards them is tried.
const float kSteerCornerEpsilon = 0.01f;
const float kMovingSpeed = 0.01f;

inline float Len2D(const float* v) { return std::sqrt(v[0] * v[0] + v[2] * v[2]); }

// (b - a) with y set to 0, normalised in x-z unless it is zero.
void HorizontalDirection(float* out, const float* a, const float* b)
{
    // The length test keeps coinciding points from dividing by zero; callers then get a zero
    // direction, which turns into a zero velocity once it is scaled.
    out[0] = b[0] - a[0];
    out[1] = 0.0f;
    out[2] = b[2] - a[2];
    const float len = Len2D(out);
    if (len > 0.0f)
    {
        out[0] /= len;
        out[2] /= len;
    }
}

// v moves towards target by at most d.
void MoveTowards(float* v, const float* target, float d)
{
    float diff[3];
    dtVsub(diff, target, v);
    const float len = dtVlen(diff);
    // A zero difference with a limit of zero or more is taken by this branch, so the division
    // below only runs with len above d and d above 0. From 0 towards 4 with d = 1, the factor is 1
    // / 4 and v becomes 1.
    if (len <= d)
        dtVcopy(v, target);
    else if (d > 0.0f)
        dtVmad(v, v, diff, d / len);
    // A negative limit (a negative acceleration) allows no change at all.
}

// The share of a mutual push or avoidance that self takes on. A larger priority number on the
// other agent means self gives way fully: self 50 against other 60 gives 1, the other way round
// gives 0. Equal numbers give 0.5 each, so the two shares of a pair add up to 1.
float PriorityWeight(const dtCrowdAgent& self, const dtCrowdAgent& other)
{
    if (other.parameters.avoidancePriority == self.parameters.avoidancePriority)
        return 0.5f;
    return other.parameters.avoidancePriority > self.parameters.avoidancePriority ? 1.0f : 0.0f;
}

// The distance to the path end, never above cap.
float DistanceToPathEnd(const dtCrowdAgent& agent, float cap)
{
    // Starts from cap because the corner list may stop short of the path end. In that case the
    // true distance is not known and the result is cap, which callers read as "not near the end".
    float d = cap;
    if (agent.cornerCount == 0)
        d = dtVdist2D(agent.position, agent.pathCorridor.getTarget());
    else if (agent.cornerTypes[agent.cornerCount - 1] & kStraightPathEnd)
        d = dtVdist2D(agent.position, &agent.cornerPositions[(agent.cornerCount - 1) * 3]);
    return dtMin(d, cap);
}

// Only the count is reset; the corner arrays keep old values, so they may be read only below
// cornerCount.
void ClearCorners(dtCrowdAgent& agent) { agent.cornerCount = 0; }

void FindAgentCorners(dtCrowdAgent& agent, const dtNavMeshQuery* query)
{
    agent.pathCorridor.findCorners(agent.cornerPositions, agent.cornerTypes, agent.cornerPolygons, &agent.cornerCount,
        DT_CROWDAGENT_MAX_CORNERS, query);
}

// Puts the agent into the idle state and flags it for a new plan. With a polygon it is set onto
// that polygon with a corridor of one; with 0 the corridor is invalidated and the position left
// alone. requestedTarget is not touched, because Replan reads it later in the same update.
void MarkInvalid(dtCrowdAgent& agent, dtPolyRef nearestRef, const float* nearest, const dtNavMeshQuery* query)
{
    if (nearestRef)
    {
        // The agent stands still from here: on the polygon, even when its
        // position was set beside it from outside.
        float onPolygon[3];
        // Callers may pass agent.position itself as nearest, so the result goes to a local first
        // and input and output of the query stay apart.
        dtVcopy(onPolygon, nearest);
        query->closestPointOnPoly(nearestRef, nearest, onPolygon);
        dtVcopy(agent.position, onPolygon);
        agent.pathCorridor.reset(nearestRef, onPolygon);
    }
    else
        agent.pathCorridor.invalidate();
    // Replan picks this up right after the path phase, once the jobs are done.
    agent.agentFlags |= DT_CROWDAGENT_REPATH;
    agent.localBoundary.reset();
    ClearCorners(agent);
    agent.neighbourCount = 0;
    // The pending request and its target polygon belong to the plan being dropped. They are
    // cleared here so that the new request starts afresh.
    agent.agentFlags &= uint8_t(~DT_CROWDAGENT_TARGET_PENDING);
    agent.targetPolygon = 0;
    dtVset(agent.desiredVelocity, 0, 0, 0);
    agent.agentState = DT_CROWDAGENT_STATE_IDLE;
    agent.remainingDistance = -1.0f;
}

// Checks the front of the corridor and repairs it around the first polygon that is gone or
// filtered out. The outcome is one of three: the corridor stays as it is, it is spliced with a
// short local path, or MarkInvalid asks for a full plan. It uses the query of the calling job,
// because the sliced search keeps its state in the query.
void ValidatePath(dtCrowdAgent& agent, const dtQueryFilter& filter, dtNavMeshQuery* query, const float* extents)
{
    dtPathCorridor& corridor = agent.pathCorridor;
    const dtNavMesh* nav = query->getAttachedNavMesh();
    dtPolyRef nearestRef = corridor.getFirstPoly();
    float nearest[3];
    dtVcopy(nearest, agent.position);
    // The polygon under the agent comes first: without it there is no start for a repair. From
    // here on nearestRef is a usable polygon that MarkInvalid can put the agent on.
    if (!nearestRef || !nav->isValidPolyRef(nearestRef) || !filter.passFilter(nav->getPolyFlags(nearestRef)))
    {
        nearestRef = 0;
        query->findNearestPoly(agent.position, extents, &filter, &nearestRef, nearest);
        if (!nearestRef)
        {
            MarkInvalid(agent, 0, agent.position, query);
            return;
        }
        dtVcopy(agent.position, nearest);
        if (agent.agentState != DT_CROWDAGENT_STATE_IDLE)
        {
            // The polygon it walked on is gone (its tile carved or made
            // anew, the link it came off replaced) or shut: no repair can
            // start there. It stands on the nearest one and plans again to
            // where it was going, rather than keeping a corridor of that
            // polygon alone and standing there for good.
            MarkInvalid(agent, nearestRef, nearest, query);
            return;
        }
        // Reached by idle agents only; agents in other states have returned above.
        corridor.reset(nearestRef, nearest);
    }
    if (agent.agentState == DT_CROWDAGENT_STATE_IDLE)
    {
        // Standing still means standing on the polygon, wherever the
        // position was set from outside.
        float onPolygon[3];
        dtVcopy(onPolygon, agent.position);
        query->closestPointOnPoly(nearestRef, agent.position, onPolygon);
        dtVcopy(agent.position, onPolygon);
        corridor.reset(nearestRef, onPolygon);
        return;
    }
    const dtPolyRef* path = corridor.getPath();
    const int count = corridor.getPathCount();
    int failing = -1;
    // The first polygon passed above, so a failure found here normally has at least one good
    // polygon in front of it.
    for (int i = 0; i < dtMin(count, kValidatePolygons); ++i)
    {
        if (!nav->isValidPolyRef(path[i]) || !filter.passFilter(nav->getPolyFlags(path[i])))
        {
            failing = i;
            break;
        }
    }
    if (failing < 0)
        return;
    // The last good polygon before the gap. With failing = 3 the repair starts at polygon 2; with
    // failing = 1 it starts at 0, the one under the agent.
    const int prev = dtMax(failing - 1, 0);
    int j = -1;
    const int windowEnd = dtMin(failing + kRepairWindow, count);
    // Takes the nearest usable polygon behind the gap, which keeps as much of the old corridor as
    // possible.
    for (int k = failing + 1; k < windowEnd; ++k)
    {
        if (nav->isValidPolyRef(path[k]) && filter.passFilter(nav->getPolyFlags(path[k])))
        {
            j = k;
            break;
        }
    }
    dtPolyRef endRef = 0;
    float endPos[3];
    dtVcopy(endPos, corridor.getTarget());
    if (j < 0)
    {
        // The corridor goes on past the window, so nothing is known about what lies there. If good
        // polygons remain ahead of the agent it keeps walking on them and the check runs again
        // next update; if the gap is right in front, it must plan again.
        if (windowEnd < count)
        {
            if (prev <= 0)
                MarkInvalid(agent, nearestRef, agent.position, query);
            return;
        }
        float found[3];
        // The whole rest of the corridor is unusable, so the repair aims at the walkable polygon
        // nearest to the corridor target instead.
        query->findNearestPoly(corridor.getTarget(), extents, &filter, &endRef, found);
        if (!endRef)
        {
            if (prev <= 0)
                MarkInvalid(agent, nearestRef, agent.position, query);
            return;
        }
        dtVcopy(endPos, found);
        // Marks the entire old tail as replaced: the copy from j + 1 further down then adds
        // nothing.
        j = count - 1;
    }
    else
    {
        endRef = path[j];
    }
    dtPolyRef startRef = corridor.getFirstPoly();
    float startPos[3];
    dtVcopy(startPos, agent.position);
    // The search starts at the polygon before the gap, not under the agent, so its start position
    // has to be moved onto that polygon.
    if (prev > 0)
    {
        startRef = path[prev];
        query->closestPointOnPoly(startRef, agent.position, startPos);
    }
    dtStatus status = query->initSlicedFindPath(startRef, endRef, startPos, endPos, &filter);
    if (dtStatusInProgress(status))
        status = query->updateSlicedFindPath(kRepairIterations, nullptr);
    // Finalising is done whatever the update returned; the status tested below is the one from
    // here or from getPath.
    int found = 0;
    status = query->finalizeSlicedFindPath(&found);
    dtPolyRef* result = static_cast<dtPolyRef*>(dtAllocTemp(int(sizeof(dtPolyRef)) * kRepairPolygons));
    int nres = 0;
    if (result && dtStatusSucceed(status))
        status = query->getPath(result, &nres, kRepairPolygons);
    // A partial repair would end short of endRef, and the old tail could not be joined to it, so
    // it counts as a failure.
    if (!result || !dtStatusSucceed(status) || dtStatusDetail(status, kStatusPartialResult) || nres < 1)
    {
        dtFreeTemp(result);
        MarkInvalid(agent, nearestRef, agent.position, query);
        return;
    }
    // first polygon, path[1..prev], the repair without its first polygon, path[j + 1..]
    const int total = 1 + dtMax(prev, 0) + (nres - 1) + (count - j - 1);
    dtPolyRef* merged = static_cast<dtPolyRef*>(dtAllocTemp(int(sizeof(dtPolyRef)) * dtMax(total, 1)));
    // Without memory for the merged path the old corridor stays in place, and the next update
    // finds the same gap again.
    if (!merged)
    {
        dtFreeTemp(result);
        return;
    }
    int n = 0;
    merged[n++] = path[0];
    for (int k = 1; k <= prev; ++k)
        merged[n++] = path[k];
    for (int k = 1; k < nres; ++k)
        merged[n++] = result[k];
    for (int k = j + 1; k < count; ++k)
        merged[n++] = path[k];
    // Read before setCorridor replaces the corridor, since it is compared with the end of the
    // merged path.
    const dtPolyRef oldLast = corridor.getLastPoly();
    // A changed last polygon means the old end was lost and a substitute taken. Close to that end
    // a fresh plan is requested, as the requested target may be reachable in another way.
    if (n <= kReplanCorridorLength && (agent.parameters.behaviourFlags & kCrowdAutoRepath) && merged[n - 1] != oldLast)
        agent.agentFlags |= DT_CROWDAGENT_REPATH;
    // The partial mark is carried over: a local repair does not change whether the original plan
    // reached its target.
    corridor.setCorridor(endPos, query, merged, n, corridor.isPathPartial());
    dtFreeTemp(merged);
    dtFreeTemp(result);
}

// Raises the repath flag for agents that have a requested target and allow automatic planning. It
// runs after ValidatePath in the same phase, so it sees the repaired corridor, while the corners
// are still those of the previous update.
void CheckRepath(dtCrowdAgent& agent)
{
    if (!(agent.agentFlags & DT_CROWDAGENT_TARGET_REQUESTED) || !(agent.parameters.behaviourFlags & kCrowdAutoRepath))
        return;
    const dtPathCorridor& corridor = agent.pathCorridor;
    if (!corridor.isPathValid())
    {
        agent.agentFlags |= DT_CROWDAGENT_REPATH;
        return;
    }
    // A partial path is followed to its end before a new plan is asked for, and only if it has
    // gone stale. The first corner must be the path end, so the distance tested is the distance to
    // that end.
    if (corridor.isPathPartial() && corridor.isPathStale() && agent.cornerCount > 0 && (agent.cornerTypes[0] & kStraightPathEnd) &&
        dtVdist2D(agent.position, agent.cornerPositions) < agent.parameters.radius)
        agent.agentFlags |= DT_CROWDAGENT_REPATH;
}

// Keeps the neighbours sorted by rising contact time, the most urgent first. An equal time goes
// behind the entries already there. When the list is full, a new entry either pushes out the last
// one or, if it would come after all of them, is dropped.
void InsertNeighbour(dtCrowdAgent& agent, int proximityIndex, float contactTime)
{
    int n = agent.neighbourCount;
    int at = n;
    while (at > 0 && agent.neighbours[at - 1].contactTime > contactTime)
        --at;
    if (at >= DT_CROWDAGENT_MAX_NEIGHBOURS)
        return;
    // With a full list the last slot is overwritten by the shift; otherwise the shift grows into
    // the free slot at n.
    const int last = dtMin(n, DT_CROWDAGENT_MAX_NEIGHBOURS - 1);
    for (int k = last; k > at; --k)
        agent.neighbours[k] = agent.neighbours[k - 1];
    agent.neighbours[at].proximityIndex = proximityIndex;
    agent.neighbours[at].contactTime = contactTime;
    agent.neighbourCount = dtMin(n + 1, DT_CROWDAGENT_MAX_NEIGHBOURS);
}

// Keeps the walls near the agent for avoidance. It leaves them out when the path ends in the
// agent's own polygon or the next corner is the path end or a link, so that walls do not hold the
// agent off its goal.
void UpdateBoundary(dtCrowdAgent& agent, const ReadonlyCrowdInfo& info, const dtQueryFilter& filter, const dtNavMeshQuery* query)
{
    const dtPathCorridor& corridor = agent.pathCorridor;
    if (corridor.getPathCount() == 0 || corridor.getFirstPoly() == corridor.getLastPoly() ||
        (agent.cornerCount > 0 && (agent.cornerTypes[0] & (kStraightPathEnd | kStraightPathOffMeshConnection))))
    {
        agent.localBoundary.reset();
        return;
    }
    const float r = agent.parameters.radius + info.predictionTime * dtVlen(agent.velocity);
    // The segments are collected again only after the agent has moved a quarter of the query
    // radius. With radius 0.5, a prediction of 2 and speed 1.5, r is 3.5 and the update waits for
    // a move of 0.875.
    if (dtVdist2DSqr(agent.position, agent.localBoundary.getCenter()) >= (r * 0.25f) * (r * 0.25f))
        agent.localBoundary.update(corridor.getFirstPoly(), agent.position, r, query, &filter);
}

template <class Func>
void ForEachAgentOfJob(CrowdInfo* info, unsigned job, Func func)
{
    const UpdateCrowdInfo& range = info->ranges[job];
    for (int k = 0; k < range.count; ++k)
    {
        const int idx = range.activeAgents[k];
        func(range.agents[idx], range.animations[idx], idx, int(range.activeAgents + k - info->readonly.activeAgents));
    }
}

typedef void (*CrowdJob)(CrowdInfo*, unsigned);
template <CrowdJob job>
void JobEntry(void* userData, unsigned index)
{
    job(static_cast<CrowdInfo*>(userData), index);
}
// One phase: every job scheduled, then the fence waited on.
template <CrowdJob job>
void RunPhase(CrowdInfo& info, int jobs)
{
    JobFence fence;
    ScheduleJobForEachInternal(fence, &JobEntry<job>, &info, jobs, nullptr);
    // The wait also keeps info alive: it lives on the stack of Run, and the jobs hold a pointer to
    // it.
    SyncFence(fence);
}
}

// The length is known only if the corners reach the path end, or if there are none and the target
// lies in the one polygon left. Otherwise INFINITY is returned, which never compares below a
// stopping distance.
float CalculateKnownPathLength(const float* pos, int ncorners, const unsigned char* cornerTypes, const float* cornerPositions,
    const dtPathCorridor* corridor)
{
    if (ncorners > 0 && (cornerTypes[ncorners - 1] & kStraightPathEnd))
    {
        float length = dtVdist(pos, cornerPositions);
        for (int i = 1; i < ncorners; ++i)
            length += dtVdist(&cornerPositions[(i - 1) * 3], &cornerPositions[i * 3]);
        return length;
    }
    if (ncorners == 0 && corridor->getPathCount() == 1)
        return dtVdist(pos, corridor->getTarget());
    return INFINITY;
}

// The box in x-z that covers the position now and after time T, widened by ext; rect holds min x,
// min z, max x, max z. At x = 0 with velocity 2, T = 2 and extent 0.5, x runs from -0.5 to 4.5.
void CalculateRangeBounds(float T, float* rect, const float* pos, const float* vel, const float* ext)
{
    const float ax = pos[0], az = pos[2], bx = pos[0] + T * vel[0], bz = pos[2] + T * vel[2];
    rect[0] = dtMin(ax, bx) - ext[0];
    rect[1] = dtMin(az, bz) - ext[2];
    rect[2] = dtMax(ax, bx) + ext[0];
    rect[3] = dtMax(az, bz) + ext[2];
}

// At most one job per 50 active agents, limited further by four jobs per thread and by
// kMaxCrowdJobs. A negative workerThreads asks the job queue. 99 agents give one job, and so does
// a queue without workers.
int CalculateNumberOfJobs(const UpdateCrowdInfo& all, int workerThreads)
{
    const int w = workerThreads < 0 ? GetJobQueueThreadCount() : workerThreads;
    if (w + 1 <= 1)
        return 1;
    const int c = all.count / 50;
    if (c <= 0)
        return 1;
    return dtMin(dtMin(4 * (w + 1), kMaxCrowdJobs), c);
}

// Cuts the active list into n consecutive ranges that do not overlap. Dividing what remains by the
// jobs left places every agent: 10 agents in 3 jobs become 3, 3 and 4. The agent and animation
// arrays are shared whole, since the ranges hold indices into them.
void PrepareJobData(const UpdateCrowdInfo& all, UpdateCrowdInfo* jobs, int n)
{
    int remaining = all.count;
    const int* next = all.activeAgents;
    for (int i = 0; i < n; ++i)
    {
        const int take = remaining / (n - i);
        jobs[i].agents = all.agents;
        jobs[i].animations = all.animations;
        jobs[i].activeAgents = next;
        jobs[i].count = take;
        next += take;
        remaining -= take;
    }
}

// Finds what the agent could touch within the prediction time. Proximity indices below
// activeAgentCount are agents, the rest are obstacles shifted by that count; later steps decode
// them in the same way, so grid and lists must stay in this order until the update ends.
void CollectNeighbourObstacles(dtCrowdAgent& agent, int selfIndex, const ReadonlyCrowdInfo& info)
{
    agent.neighbourCount = 0;
    const float T = info.predictionTime;
    // What the loop reads of the agent, in locals: the neighbours it writes
    // would otherwise make the compiler read them again for every id.
    const float x = agent.position[0], z = agent.position[2], radius = agent.parameters.radius;
    const int priority = agent.parameters.avoidancePriority;
    // As far as the agent can get in the prediction time at full speed, plus its own radius.
    const float range = radius + agent.parameters.speed * T;
    const float rect[4] = {x - range, z - range, x + range, z + range};
    uint16_t ids[kMaxNeighbourItems];
    // The grid returns no more than kMaxNeighbourItems ids, and without a grid the agent has no
    // neighbours.
    const int n = info.grid ? info.grid->queryItems(rect, ids, kMaxNeighbourItems) : 0;
    const float speed = dtVlen(agent.desiredVelocity);
    const bool moving = speed > kMovingSpeed;
    float dir[3] = {0, 0, 0};
    if (moving)
    {
        dir[0] = agent.desiredVelocity[0] / speed;
        dir[2] = agent.desiredVelocity[2] / speed;
    }
    const float ownSpeed = dtVlen(agent.velocity);
    const float yMin = agent.position[1], yMax = agent.position[1] + agent.parameters.height;
    const int agents = info.activeAgentCount, obstacles = info.activeObstacleCount;
    const CrowdProximityItem* const items = info.proximityItems;
    for (int i = 0; i < n; ++i)
    {
        const int p = ids[i];
        if (p < agents)
        {
            // Agents with a smaller priority number are ignored altogether. This fits
            // PriorityWeight, which would give this agent no share of giving way to them.
            // Obstacles are not filtered by priority.
            if (p == selfIndex || items[p].priority < priority)
                continue;
        }
        else if (p - agents >= obstacles)
            continue;
        const CrowdProximityItem& item = items[p];
        const float dx = item.position[0] - x, dz = item.position[2] - z;
        // Drops items lying wholly behind the direction of travel. The margin of both radii keeps
        // those beside or overlapping the agent.
        if (moving && dir[0] * dx + dir[2] * dz < -(radius + item.radius))
            continue;
        if (item.maxY < yMin || item.minY > yMax)
            continue;
        // The earliest possible contact, as if both moved straight at each other. Centres 5 apart
        // with radii of 0.5 and speeds of 1 give 4 / 2 = 2. An overlap makes the value negative
        // and so sorts it to the front.
        const float contact = (std::sqrt(dx * dx + dz * dz) - item.radius - radius) / (ownSpeed + item.speed);
        if (contact > T)
            continue;
        InsertNeighbour(agent, p, contact);
    }
}

// First phase. All agents of the range are validated before the repath check, since the check
// depends on whether the corridor is still valid. Agents on a link are left out: they are not
// walking on their corridor.
void UpdatePathJob(CrowdInfo* info, unsigned job)
{
    dtNavMeshQuery* query = info->queries[job];
    {
        PROFILER_AUTO(NavMeshProfiler::kCrowdValidatePath, 0);
        ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int idx, int) {
            if (agent.agentState != DT_CROWDAGENT_STATE_OFFMESH)
                ValidatePath(agent, info->readonly.filters[idx], query, info->readonly.queryExtents);
        });
    }
    PROFILER_AUTO(NavMeshProfiler::kCrowdRepathTrigger, 0);
    ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int, int) {
        if (agent.agentState != DT_CROWDAGENT_STATE_OFFMESH)
            CheckRepath(agent);
    });
}

// Needs the proximity grid of this update, which Run fills just before. Agents that do not avoid,
// or are on a link, get an empty list, so the collision step does not move them by neighbours
// either.
void UpdateProximityJob(CrowdInfo* info, unsigned job)
{
    PROFILER_AUTO(NavMeshProfiler::kCrowdProximityCollect, 0);
    const ReadonlyCrowdInfo& ro = info->readonly;
    ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int, int self) {
        if (!(agent.parameters.behaviourFlags & kCrowdAvoidance) || agent.agentState == DT_CROWDAGENT_STATE_OFFMESH)
        {
            agent.neighbourCount = 0;
            return;
        }
        CollectNeighbourObstacles(agent, self, ro);
    });
    ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int idx, int) {
        if (!(agent.parameters.behaviourFlags & kCrowdAvoidance) || agent.agentState == DT_CROWDAGENT_STATE_OFFMESH)
            return;
        UpdateBoundary(agent, ro, ro.filters[idx], info->queries[job]);
    });
}

// Finds corners and tries to shorten the corridor for the whole range, then derives the wanted
// velocity. Only walking agents steer; idle agents and those waiting at a link get a wanted
// velocity of zero.
void UpdateSteeringJob(CrowdInfo* info, unsigned job)
{
    dtNavMeshQuery* query = info->queries[job];
    const ReadonlyCrowdInfo& ro = info->readonly;
    const float dt = info->dt;
    {
        PROFILER_AUTO(NavMeshProfiler::kCrowdCorners, 0);
        ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int idx, int) {
            if (agent.agentState != DT_CROWDAGENT_STATE_WALKING)
                return;
            dtPathCorridor& corridor = agent.pathCorridor;
            const dtStatus status = corridor.findCorners(agent.cornerPositions, agent.cornerTypes, agent.cornerPolygons, &agent.cornerCount,
                DT_CROWDAGENT_MAX_CORNERS, query);
            agent.remainingDistance = CalculateKnownPathLength(agent.position, agent.cornerCount, agent.cornerTypes, agent.cornerPositions, &corridor);
            if (agent.cornerCount == 0)
                return;
            const dtQueryFilter& filter = ro.filters[idx];
            if (agent.cornerCount == 1)
            {
                // The corner list could not be completed, so the path is marked invalid and
                // CheckRepath asks for a plan in the next update.
                if (dtStatusDetail(status, kStatusPartialResult))
                    corridor.SetPathValid(false);
                if (dtVdist2D(agent.cornerPositions, corridor.getPos()) >= kSteerCornerEpsilon)
                    corridor.optimizePathVisibilitySimple(agent.cornerPositions, query, &filter);
                return;
            }
            const float* c0 = agent.cornerPositions;
            const float* c1 = agent.cornerPositions + 3;
            if (dtVdist2D(c1, corridor.getPos()) < kSteerCornerEpsilon)
                return;
            // The direct ray is the one a shortcut towards corner 1 casts:
            // it collects its polygons once for both. A blocked direct ray
            // shortens nothing, whatever the other two would cost.
            dtRaycastResult direct, first, second;
            dtPolyRef visited[dtPathCorridor::kMaxShortcutPolygons];
            int visitedCount = 0;
            if (!dtStatusSucceed(query->raycast(corridor.getFirstPoly(), corridor.getPos(), c1, &filter, &direct, visited, &visitedCount,
                    dtPathCorridor::kMaxShortcutPolygons)))
                return;
            // Only a ray that gets all the way to corner 1 can replace the way round corner 0.
            if (!(direct.t >= 1.0f))
                return;
            if (!dtStatusSucceed(query->raycast(corridor.getFirstPoly(), corridor.getPos(), c0, &filter, &first, nullptr, nullptr, 0)))
                return;
            // This leg starts at corner 0, so it must start from the polygon stored with that
            // corner and not from the agent's polygon.
            if (!dtStatusSucceed(query->raycast(agent.cornerPolygons[0], c0, c1, &filter, &second, nullptr, nullptr, 0)))
                return;
            // Compares cost, not length, as areas may differ in cost. A direct ray costing 12 is
            // refused against legs of 5 and 6, though it is the shorter way.
            if (direct.pathCost < first.pathCost + second.pathCost)
                corridor.applyVisibilityShortcut(direct, visited, visitedCount);
        });
    }
    PROFILER_AUTO(NavMeshProfiler::kCrowdSteering, 0);
    ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int idx, int) {
        // The flag holds for one update only: it is set again below while the agent brakes, and
        // the integration step reads it.
        agent.agentFlags &= uint8_t(~DT_CROWDAGENT_BRAKING);
        if (agent.agentState != DT_CROWDAGENT_STATE_WALKING)
        {
            agent.steeringSpeed = 0.0f;
            dtVset(agent.desiredVelocity, 0, 0, 0);
            return;
        }
        dtPathCorridor& corridor = agent.pathCorridor;
        float dir[3] = {0, 0, 0};
        if (agent.cornerCount > 0)
            HorizontalDirection(dir, agent.position, agent.cornerPositions);
        else if (corridor.getPathCount() > 0)
            HorizontalDirection(dir, agent.position, corridor.getTarget());
        float speed = (agent.agentFlags & DT_CROWDAGENT_STOPPED) ? 0.0f : agent.parameters.speed;
        // With no corners and a corridor of one polygon the stopping distance is not applied, and
        // the agent heads on to the target.
        if (agent.remainingDistance < agent.parameters.stoppingDistance && (agent.cornerCount > 0 || corridor.getPathCount() > 1))
            speed = 0.0f;
        if (agent.parameters.behaviourFlags & kCrowdAutoBraking)
        {
            // Braking begins within one agent diameter of the path end. DistanceToPathEnd returns
            // l for anything further or unknown, so d < l means the end is known to be inside this
            // zone.
            const float l = 2.0f * agent.parameters.radius;
            const float v = dtVlen(agent.velocity);
            const float d = DistanceToPathEnd(agent, l);
            const float step = v * dt;
            // The first test catches an end that the next step would reach. The second is for
            // agents whose step is longer than the whole zone: with l = 1 and a step of 1.5, an
            // end 1.2 away gives d = 1 and fails the first test, but is found with the larger cap.
            if ((d < step + 0.0001f && d < l) || (l < step && DistanceToPathEnd(agent, step) < step))
            {
                speed = 0.0f;
                // The corridor must be moved to its end first, since the position is then read
                // back from it.
                corridor.setToEnd();
                dtVset(agent.velocity, 0, 0, 0);
                dtVcopy(agent.position, corridor.getPos());
                agent.localBoundary.reset();
                agent.agentFlags |= DT_CROWDAGENT_BRAKING;
            }
            else if (d < l && d * agent.parameters.speed < l * v)
            {
                // One step of the constant deceleration v * v / (2d) that comes to rest after d.
                // With v = 3, d = 0.5 and dt = 0.05 the speed becomes 2.55. The branch above has
                // taken every d within one step, so d is not zero here and the cut stays below
                // half of v.
                speed = v - dt * v * v / (2.0f * d);
                agent.localBoundary.reset();
                agent.agentFlags |= DT_CROWDAGENT_BRAKING;
            }
        }
        agent.steeringSpeed = speed;
        dtVscale(agent.desiredVelocity, dir, speed);

        // Separation from agent neighbours; obstacles do not push here.
        const float separationDist = kSeparationDistanceFactor * agent.parameters.radius;
        float sum[3] = {0, 0, 0};
        float count = 0.0f;
        for (int i = 0; i < agent.neighbourCount; ++i)
        {
            const int p = agent.neighbours[i].proximityIndex;
            if (p >= ro.activeAgentCount)
                continue;
            const dtCrowdAgent& other = ro.agents[ro.activeAgents[p]];
            float diff[3] = {agent.position[0] - other.position[0], 0.0f, agent.position[2] - other.position[2]};
            const float d2 = diff[0] * diff[0] + diff[2] * diff[2];
            // Near coincidence there is no direction to push in, and beyond separationDist the
            // formula below would turn into a pull.
            if (d2 < 0.00001f || d2 > separationDist * separationDist)
                continue;
            const float d = std::sqrt(d2);
            const float w = PriorityWeight(agent, other);
            const float x = d / separationDist;
            // Dividing by d makes diff a unit vector; the push falls from 0.7 at contact of
            // centres to 0 at separationDist. For equal priorities and a radius of 0.4, a
            // neighbour 0.5 away gives x = 0.5 and a push of 0.7 * 0.75 = 0.525.
            dtVmad(sum, sum, diff, 2.0f * w * kSeparationWeight * (1.0f - x * x) / d);
            count += 1.0f;
        }
        if (count > 0.0001f)
        {
            // The mean of the pushes is added, so a dense group does not push harder than a single
            // neighbour would.
            dtVmad(agent.desiredVelocity, agent.desiredVelocity, sum, 1.0f / count);
            const float len2 = dtVlenSqr(agent.desiredVelocity);
            // Keeps separation from making the agent faster than its steering speed. With a speed
            // of 0 the factor is 0, so an agent told to stand is not set moving by its neighbours.
            if (len2 > speed * speed)
                dtVscale(agent.desiredVelocity, agent.desiredVelocity, speed * speed / len2);
        }
        (void)idx;
    });
}

// Chooses a velocity that avoids neighbours and walls, then integrates position and velocity. The
// neighbour lists of other agents are read here, which is why the proximity phase must be complete
// for all jobs before this one starts.
void UpdateAvoidanceJob(CrowdInfo* info, unsigned job)
{
    const ReadonlyCrowdInfo& ro = info->readonly;
    const float dt = info->dt;
    {
        PROFILER_AUTO(NavMeshProfiler::kCrowdAvoidance, 0);
        // One query object serves the whole range; reset empties it for the next agent.
        dtObstacleAvoidanceQuery avoidance;
        ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int, int self) {
            if (agent.agentState == DT_CROWDAGENT_STATE_OFFMESH)
                return;
            if (!(agent.parameters.behaviourFlags & kCrowdAvoidance))
            {
                dtVcopy(agent.newVelocity, agent.desiredVelocity);
                return;
            }
            avoidance.reset(agent.position, agent.parameters.radius, agent.parameters.height);
            for (int i = 0; i < agent.neighbourCount; ++i)
            {
                const int p = agent.neighbours[i].proximityIndex;
                if (p < ro.activeAgentCount)
                {
                    const dtCrowdAgent& other = ro.agents[ro.activeAgents[p]];
                    // An agent that does not have this one in its list will not give way, so this
                    // one takes the full share. The priorities split the share only when both see
                    // each other.
                    float weight = 1.0f;
                    for (int k = 0; k < other.neighbourCount; ++k)
                    {
                        if (other.neighbours[k].proximityIndex == self)
                        {
                            weight = PriorityWeight(agent, other);
                            break;
                        }
                    }
                    avoidance.addCircle(other.position, other.parameters.radius, weight, other.velocity, other.desiredVelocity);
                }
                else if (p - ro.activeAgentCount < ro.activeObstacleCount)
                {
                    const CrowdObstacle& o = ro.obstacles[ro.activeObstacles[p - ro.activeAgentCount]];
                    if (o.shape == kCrowdObstacleCapsule)
                        avoidance.addCapsule(o.position, o.extents, o.axisY, o.velocity);
                    else if (o.shape == kCrowdObstacleBox)
                        avoidance.addBox(o.position, o.extents, o.axisX, o.axisY, o.axisZ, o.velocity);
                }
            }
            for (int i = 0; i < agent.localBoundary.getSegmentCount(); ++i)
            {
                // A segment is six floats, the start point followed by the end point.
                const float* s = agent.localBoundary.getSegment(i);
                avoidance.addBoundarySegment(s, s + 3);
            }
            // A type beyond the table falls back to its last entry.
            const int type = dtMin(int(agent.parameters.avoidanceType), DT_CROWD_MAX_AVOIDANCE_PARAMS - 1);
            avoidance.sampleVelocityAdaptive(agent.velocity, agent.desiredVelocity, agent.parameters.radius, agent.parameters.height,
                agent.steeringSpeed, agent.newVelocity, ro.predictionTime, &ro.avoidanceParams[type], nullptr);
        });
    }
    PROFILER_AUTO(NavMeshProfiler::kCrowdIntegrate, 0);
    ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int, int) {
        // Borrows measuredVelocity to hold the position at the start of the move;
        // UpdateVelocityJob turns it into a velocity. It comes before the link test because
        // LinkMovement moves agents on links as well, and they need a start position too.
        dtVcopy(agent.measuredVelocity, agent.position);
        if (agent.agentState == DT_CROWDAGENT_STATE_OFFMESH)
            return;
        // Moves with the velocity of the previous update; the velocity chosen just now takes
        // effect in the next one.
        dtVmad(agent.position, agent.position, agent.velocity, dt);
        const float maxDelta = agent.parameters.acceleration * dt;
        // A braking agent follows its wanted velocity and ignores what avoidance chose. Gaining
        // speed is still limited by the acceleration, but slowing down takes effect at once,
        // otherwise a low acceleration would carry the agent past the path end.
        if (agent.agentFlags & DT_CROWDAGENT_BRAKING)
        {
            if (dtVlenSqr(agent.desiredVelocity) > dtVlenSqr(agent.velocity))
            {
                MoveTowards(agent.velocity, agent.desiredVelocity, maxDelta);
                dtVcopy(agent.desiredVelocity, agent.velocity);
                dtVcopy(agent.newVelocity, agent.velocity);
            }
            else
            {
                dtVcopy(agent.velocity, agent.desiredVelocity);
                dtVcopy(agent.newVelocity, agent.desiredVelocity);
            }
        }
        else
        {
            MoveTowards(agent.velocity, agent.newVelocity, maxDelta);
        }
    });
}

// Brings the positions back onto the mesh after integration and collision pushes, which both
// ignore it. The corridor slides to the new position and its own position is the one taken over.
void UpdateMoveJob(CrowdInfo* info, unsigned job)
{
    dtNavMeshQuery* query = info->queries[job];
    const ReadonlyCrowdInfo& ro = info->readonly;
    {
        PROFILER_AUTO(NavMeshProfiler::kCrowdMovement, 0);
        ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int idx, int) {
            if (agent.agentState == DT_CROWDAGENT_STATE_OFFMESH)
            {
                // No length is known while crossing a link, and this value keeps the agent from
                // counting as arrived.
                agent.remainingDistance = INFINITY;
                return;
            }
            dtPathCorridor& corridor = agent.pathCorridor;
            corridor.movePosition(agent.position, query, &ro.filters[idx]);
            dtVcopy(agent.position, corridor.getPos());
            // An idle agent that was pushed aside may have crossed polygons. Its corridor is cut
            // down to the one it now stands on.
            if (agent.agentState == DT_CROWDAGENT_STATE_IDLE)
                corridor.reset(corridor.getFirstPoly(), agent.position);
            // The corners found in steering belong to the old position. LinkTrigger needs fresh
            // ones next, and CheckRepath reads them in the next update.
            FindAgentCorners(agent, query);
            agent.remainingDistance = CalculateKnownPathLength(agent.position, agent.cornerCount, agent.cornerTypes, agent.cornerPositions, &corridor);
        });
    }
    // Height is set after the corridor work, so the mesh queries above run with the height of the
    // mesh polygons.
    if (ro.heightQuery && ro.heightQuery->HasHeightData())
    {
        PROFILER_AUTO(NavMeshProfiler::kCrowdHeightMesh, 0);
        ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int, int) {
            if (agent.agentState != DT_CROWDAGENT_STATE_OFFMESH)
                ro.heightQuery->SetPositionHeight(agent.position);
        });
    }
}

// Last phase: replaces the start position kept in measuredVelocity by the distance really moved
// per second, with collisions, mesh limits and link movement included. A time step of 0 gives a
// velocity of zero.
void UpdateVelocityJob(CrowdInfo* info, unsigned job)
{
    const float inv = info->dt > 0.0f ? 1.0f / info->dt : 0.0f;
    ForEachAgentOfJob(info, job, [&](dtCrowdAgent& agent, AgentAnimation&, int, int) {
        float moved[3];
        dtVsub(moved, agent.position, agent.measuredVelocity);
        dtVscale(agent.measuredVelocity, moved, inv);
    });
}

// The serial steps, with access to the crowd's own state.
struct CrowdPipeline
{
    // Asks again for the requested target of every flagged agent. It is serial because the request
    // goes through the crowd, and it runs before UpdateMoveRequest so that the request is seen in
    // the same update.
    static void Replan(dtCrowd& crowd)
    {
        for (int k = 0; k < crowd.m_NumActiveAgents; ++k)
        {
            const int idx = crowd.m_ActiveAgents[k];
            dtCrowdAgent& agent = crowd.m_Agents[idx];
            if (!(agent.agentFlags & DT_CROWDAGENT_REPATH))
                continue;
            // Cleared before the call, so that a flag raised during the request would remain for
            // the next update.
            agent.agentFlags &= uint8_t(~DT_CROWDAGENT_REPATH);
            crowd.requestMoveTarget(idx, agent.requestedTarget);
        }
    }

    // Pushes overlapping agents apart. Every pass works out all displacements before it moves
    // anyone, so the result does not depend on the order of the agents. The neighbour lists come
    // from the proximity phase and are not renewed between passes.
    static void Collisions(dtCrowd& crowd)
    {
        PROFILER_AUTO(NavMeshProfiler::kCrowdCollision, 0);
        const int A = crowd.m_NumActiveAgents;
        for (int iteration = 0; iteration < kCollisionIterations; ++iteration)
        {
            for (int k = 0; k < A; ++k)
            {
                const int idx = crowd.m_ActiveAgents[k];
                dtCrowdAgent& agent = crowd.m_Agents[idx];
                // Also done for agents on a link: the loop that applies displacements below does
                // not skip them and must find zero.
                dtVset(agent.displacement, 0, 0, 0);
                if (agent.agentState == DT_CROWDAGENT_STATE_OFFMESH)
                    continue;
                float weightSum = 0.0f;
                for (int i = 0; i < agent.neighbourCount; ++i)
                {
                    const int p = agent.neighbours[i].proximityIndex;
                    if (p < A)
                    {
                        const int otherIdx = crowd.m_ActiveAgents[p];
                        const dtCrowdAgent& other = crowd.m_Agents[otherIdx];
                        float diff[3] = {agent.position[0] - other.position[0], 0.0f, agent.position[2] - other.position[2]};
                        const float d2 = dtVlenSqr(diff);
                        const float radii = agent.parameters.radius + other.parameters.radius;
                        if (d2 > radii * radii)
                            continue;
                        const float d = std::sqrt(d2);
                        if (d < 0.0001f)
                        {
                            const float* dv = agent.desiredVelocity;
                            // The centres coincide, so the push goes sideways to the wanted
                            // direction. Comparing indices gives the two agents opposite sides;
                            // with the same heading they would otherwise move together and never
                            // part.
                            if (idx > otherIdx)
                                dtVset(diff, -dv[2], 0.0f, dv[0]);
                            else
                                dtVset(diff, dv[2], 0.0f, -dv[0]);
                            dtVmad(agent.displacement, agent.displacement, diff, 0.01f);
                        }
                        else
                        {
                            const float w = PriorityWeight(agent, other);
                            // For radii adding up to 1, a distance of 0.8 and equal priorities,
                            // each agent moves 0.5 * 0.2 * 0.7 = 0.07 per pass. The division by d
                            // turns diff into a direction.
                            dtVmad(agent.displacement, agent.displacement, diff, w * (radii - d) * kCollisionResolveFactor / d);
                        }
                        weightSum += 1.0f;
                    }
                    else if (p - A < crowd.m_NumActiveObstacles)
                    {
                        const CrowdObstacle& o = crowd.m_Obstacles[crowd.m_ActiveObstacles[p - A]];
                        float penetration = 0.0f;
                        bool overlaps = false;
                        const float yMin = agent.position[1], yMax = agent.position[1] + agent.parameters.height;
                        if (o.shape == kCrowdObstacleCapsule)
                        {
                            overlaps = AlignedCylinderOverlapsOrientedCapsule(&penetration, o.position, o.extents, o.axisY, agent.position,
                                agent.parameters.radius, yMin, yMax);
                        }
                        else if (o.shape == kCrowdObstacleBox)
                        {
                            // Eight corners of three floats.
                            float corners[24];
                            CalculateOrientedBoxCorners(corners, o.position, o.extents, o.axisX, o.axisY, o.axisZ);
                            overlaps = AlignedCylinderOverlapsOrientedBox(&penetration, corners, agent.position, agent.parameters.radius, yMin, yMax);
                        }
                        if (!overlaps)
                            continue;
                        float dir[3];
                        // At the very centre of an obstacle no direction is better than another,
                        // so a fixed one is used.
                        if (dtVdist2D(o.position, agent.position) < 0.0001f)
                            dtVset(dir, 1, 0, 0);
                        else
                            HorizontalDirection(dir, o.position, agent.position);
                        // No weight here: the obstacle is not moved by this step, so the agent
                        // takes the whole correction.
                        dtVmad(agent.displacement, agent.displacement, dir, penetration * kCollisionResolveFactor);
                        weightSum += 1.0f;
                    }
                }
                if (weightSum > 0.0001f)
                    dtVscale(agent.displacement, agent.displacement, 1.0f / weightSum);
            }
            for (int k = 0; k < A; ++k)
            {
                dtCrowdAgent& agent = crowd.m_Agents[crowd.m_ActiveAgents[k]];
                dtVadd(agent.position, agent.position, agent.displacement);
            }
        }
    }

    // Starts agents on an off-mesh link. It relies on the corners refreshed by UpdateMoveJob and
    // is serial, because agents of different ranges may want the same link and the first in the
    // active list gets it.
    static void LinkTrigger(dtCrowd& crowd, float dt)
    {
        PROFILER_AUTO(NavMeshProfiler::kCrowdOffMeshLinkTrigger, 0);
        for (int k = 0; k < crowd.m_NumActiveAgents; ++k)
        {
            const int idx = crowd.m_ActiveAgents[k];
            dtCrowdAgent& agent = crowd.m_Agents[idx];
            if (agent.agentState == DT_CROWDAGENT_STATE_OFFMESH || agent.agentState == DT_CROWDAGENT_STATE_IDLE)
                continue;
            bool trigger = false;
            // The corner list ends at a link, so only its last corner needs testing.
            if (agent.cornerCount > 0 && (agent.cornerTypes[agent.cornerCount - 1] & kStraightPathOffMeshConnection))
            {
                const float d2 = dtVdist2DSqr(agent.position, &agent.cornerPositions[(agent.cornerCount - 1) * 3]);
                const float r = kLinkTriggerFactor * agent.parameters.radius;
                // Near enough is 2.25 radii, 0.9 for a radius of 0.4, or what the agent covers in
                // one step, so that a fast agent does not run past the entry.
                trigger = d2 < r * r || d2 < dt * dt * dtVlenSqr(agent.velocity);
            }
            if (!trigger)
            {
                // A waiting agent that is no longer near the link, for example after being pushed
                // away, goes back to walking. Otherwise steering would keep it at zero speed.
                if (agent.agentState == DT_CROWDAGENT_STATE_WAITING_OFFMESH)
                    agent.agentState = DT_CROWDAGENT_STATE_WALKING;
                continue;
            }
            // Set before the occupancy test: an agent that finds the link taken waits here and
            // tries again each update.
            agent.agentState = DT_CROWDAGENT_STATE_WAITING_OFFMESH;
            const dtPolyRef link = agent.cornerPolygons[agent.cornerCount - 1];
            if (crowd.IsRefOccupied(link))
                continue;
            AgentAnimation& anim = crowd.m_AgentAnimations[idx];
            if (!crowd.m_NavQuery || !agent.pathCorridor.moveOverOffmeshConnection(link, anim.startPosition, anim.endPosition, crowd.m_NavQuery))
            {
                // The corridor does not lead over this link, so the path is marked invalid and a
                // new plan can follow.
                agent.pathCorridor.SetPathValid(false);
                continue;
            }
            // Only after the corridor has accepted the link, so a failed attempt does not block it
            // for others.
            crowd.OccupyRef(link);
            dtVcopy(anim.initialPosition, agent.position);
            anim.linkRef = link;
            anim.travelled = 0.0f;
            anim.travelLength = dtVdist2D(anim.startPosition, anim.endPosition);
            agent.agentState = DT_CROWDAGENT_STATE_OFFMESH;
            // Corners and neighbours were found for the walk up to the link and mean nothing
            // during the crossing.
            agent.cornerCount = 0;
            agent.neighbourCount = 0;
        }
    }

    // Carries agents along their link in two parts: from where they were triggered to the link
    // start, then on to its end. Agents that are stopped, or do not cross links automatically,
    // keep their place on the link.
    static void LinkMovement(dtCrowd& crowd, float dt)
    {
        PROFILER_AUTO(NavMeshProfiler::kCrowdOffMeshLinkMovement, 0);
        for (int k = 0; k < crowd.m_NumActiveAgents; ++k)
        {
            const int idx = crowd.m_ActiveAgents[k];
            dtCrowdAgent& agent = crowd.m_Agents[idx];
            AgentAnimation& anim = crowd.m_AgentAnimations[idx];
            if (!anim.linkRef || !(agent.parameters.behaviourFlags & kCrowdAutoTraverseOffMeshLink) || (agent.agentFlags & DT_CROWDAGENT_STOPPED))
                continue;
            anim.travelled += 2.0f * agent.parameters.speed * dt;
            const float t = anim.travelled, L = anim.travelLength;
            // With length 4 and radius 0.5 the approach is min(0.6, 1.125) = 0.6. At t = 0.3 the
            // agent is halfway to the link start, and at t = 2.3 it is at u = 1.7 / 3.4 = 0.5,
            // halfway along the link.
            const float ta = dtMin(kLinkApproachFraction * L, kLinkTriggerFactor * agent.parameters.radius);
            float dir[3];
            if (t < ta)
            {
                dtVlerp(agent.position, anim.initialPosition, anim.startPosition, ta > 0.0f ? t / ta : 1.0f);
                HorizontalDirection(dir, anim.initialPosition, anim.startPosition);
            }
            else
            {
                // The difference is 0 when the link has no horizontal length, and the agent then
                // goes straight to the end.
                const float u = L - ta != 0.0f ? (t - ta) / (L - ta) : 1.0f;
                dtVlerp(agent.position, anim.startPosition, anim.endPosition, u);
                if (t < L)
                {
                    HorizontalDirection(dir, anim.startPosition, anim.endPosition);
                }
                else
                {
                    // The link is completed first; then the corridor is moved to the landing point
                    // and its position taken over, so the agent continues from a place its
                    // corridor knows.
                    crowd.completeOffMeshLink(idx, false);
                    if (crowd.m_NavQuery)
                        agent.pathCorridor.movePosition(agent.position, crowd.m_NavQuery, &crowd.m_AgentFilters[idx]);
                    dtVcopy(agent.position, agent.pathCorridor.getPos());
                    HorizontalDirection(dir, anim.endPosition, agent.position);
                }
            }
            // Nothing else sets the velocity during a crossing, so it is given here for use after
            // landing and for other agents that avoid this one.
            dtVscale(agent.velocity, dir, agent.parameters.speed);
            dtVcopy(agent.newVelocity, agent.velocity);
        }
    }

    // The order of one update. Repath flags are answered before move requests are worked on, the
    // grid is filled before neighbours are collected, and collisions are solved before positions
    // return to the mesh. Serial steps run only while no jobs do, since RunPhase waits for its
    // own.
    static void Run(const ReadonlyCrowdInfo& readonly, UpdateCrowdInfo& all, dtCrowd* crowd, float dt)
    {
        CrowdInfo info;
        const int jobs = CalculateNumberOfJobs(all);
        PrepareJobData(all, info.ranges, jobs);
        for (int k = 0; k < kMaxCrowdJobs; ++k)
            info.queries[k] = dtCrowd::GetStaticQuery(k);
        info.readonly = readonly;
        info.crowd = crowd;
        info.dt = dt;
        // Every job needs its query; without them nothing can move.
        for (int k = 0; k < jobs; ++k)
            if (!info.queries[k] || !crowd->m_NavQuery)
                return;

        RunPhase<&UpdatePathJob>(info, jobs);
        Replan(*crowd);
        crowd->UpdateMoveRequest();
        crowd->UpdateTopologyOptimization(dt);
        crowd->UpdateProximityGrid();
        RunPhase<&UpdateProximityJob>(info, jobs);
        RunPhase<&UpdateSteeringJob>(info, jobs);
        RunPhase<&UpdateAvoidanceJob>(info, jobs);
        Collisions(*crowd);
        RunPhase<&UpdateMoveJob>(info, jobs);
        LinkTrigger(*crowd, dt);
        LinkMovement(*crowd, dt);
        RunPhase<&UpdateVelocityJob>(info, jobs);
    }
};

// Blocks until the whole update is done, since Run waits for each phase it starts.
void CrowdUpdateMultiThreaded(const ReadonlyCrowdInfo& info, UpdateCrowdInfo& all, dtCrowd* crowd, float dt)
{
    CrowdPipeline::Run(info, all, crowd, dt);
}
