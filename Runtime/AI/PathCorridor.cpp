/*
 * Keeps an agent's path as a list of polygon references from the one under its position to the one
 * under its target, and repairs that list as either end moves. Moves and shortcuts ask the
 * navigation mesh query for the polygons walked, then splice them into the list through the three
 * merge functions. Corners for steering are computed from position, target and list, and are kept
 * between calls, so code that changes any of these must call dropCorners first. The path's age is
 * tracked by comparing a stored mesh time stamp with the current one. init has to run before a
 * path can be stored.
 */
#include "Runtime/AI/PathCorridor.h"
#include <cstring>
#include "Runtime/AI/NavMeshCommon.h"

namespace
{
// Corners and shortcuts closer than 0.01 in x-z to the position are the
// position itself.
const float kCornerEpsilonSqr = 0.0001f;
// The unsquared form of the same distance, for code that compares dtVdist2D results directly.
const float kCornerEpsilon = 0.01f;
const int kMaxMoveVisited = 16;
const int kMaxShortcutPolygons = dtPathCorridor::kMaxShortcutPolygons;
const int kTopologyIterations = 8;
const int kTopologyPolygons = 8;
// A shortcut ray must reach (almost) the point it aimed at.
const float kShortcutReach = 0.99f;

// The furthest path polygon found in the walked list: scanning polys from its
// end, the first index matching any walked entry, with the lowest walked index
// that matches it.
bool FindFurthestMatch(const dtPolyRef* polys, int count, const dtPolyRef* walked, int walkedCount, int& furthestPath, int& furthestVisited)
{
    // Scanning from the path's end makes the match cut off as much of the path as possible when
    // the same polygons occur in both lists.
    for (int i = count - 1; i >= 0; --i)
    {
        for (int j = 0; j < walkedCount; ++j)
        {
            if (polys[i] == walked[j])
            {
                furthestPath = i;
                furthestVisited = j;
                return true;
            }
        }
    }
    // The outputs are untouched here, so callers must test the result before using the indices.
    return false;
}

// Copies n corners across the three parallel arrays. Source and destination must not overlap, as
// memcpy is used. It serves both directions: from the kept corners to the caller and back.
void CopyCorners(float* positions, unsigned char* types, dtPolyRef* polygons, const float* fromPositions, const unsigned char* fromTypes,
    const dtPolyRef* fromPolygons, int n)
{
    const int kAll = dtPathCorridor::kKeptCorners;
    if (n == kAll)
    {
        // Fixed sizes: plain moves, no call.
        std::memcpy(positions, fromPositions, sizeof(float) * 3 * kAll);
        std::memcpy(types, fromTypes, kAll);
        std::memcpy(polygons, fromPolygons, sizeof(dtPolyRef) * kAll);
        return;
    }
    std::memcpy(positions, fromPositions, size_t(n) * 3 * sizeof(float));
    std::memcpy(types, fromTypes, size_t(n));
    std::memcpy(polygons, fromPolygons, size_t(n) * sizeof(dtPolyRef));
}

// Moves the path from index from on to index to, cut so that to plus the
// tail fits the capacity; returns the tail's length.
int MoveTail(dtPolyRef* polys, int count, int capacity, int from, int to)
{
    // With from 1, to 2, count 4 and capacity 4 the tail has 3 entries, but 2 + 3 exceeds 4, so
    // only 2 are moved and the path loses its last polygon. If to is at or past the capacity,
    // nothing is moved.
    int size = dtMax(0, count - from);
    if (to + size > capacity)
        size = dtMax(0, capacity - to);
    // Source and destination lie in the same array and usually overlap, hence memmove.
    if (size > 0)
        std::memmove(polys + to, polys + from, size_t(size) * sizeof(dtPolyRef));
    return size;
}
}

// Splices a walk of the position into the path's start and returns the new count. Path A B C D
// with walked A B C matches at C and becomes C D: passed polygons vanish. Path A B C with walked A
// X matches at A and becomes X A B C: the agent stepped aside and the way back is put in front.
// Without a common polygon the path stays as it is.
int dtMergeCorridorStartMoved(dtPolyRef* polys, int count, int capacity, const dtPolyRef* walked, int walkedCount)
{
    int furthestPath = -1, furthestVisited = -1;
    if (!FindFurthestMatch(polys, count, walked, walkedCount, furthestPath, furthestVisited))
        return count;
    // The walked polygons after the match, newest first, then the kept tail.
    const int req = walkedCount - furthestVisited;
    // The tail starts after the match because the matched polygon is itself counted in req and
    // written again from the walked list. The tail must move before the loop below overwrites the
    // front.
    const int size = MoveTail(polys, count, capacity, dtMin(furthestPath + 1, count), req);
    const int store = dtMin(req, capacity);
    for (int i = 0; i < store; ++i)
        polys[i] = walked[walkedCount - 1 - i];
    return store + size;
}

// The mirror case for a moved target. Path A B C with walked C X becomes A B C X; with walked C B
// it becomes A B, since the target has come back into B.
int dtMergeCorridorEndMoved(dtPolyRef* polys, int count, int capacity, const dtPolyRef* walked, int walkedCount)
{
    int furthestPath = -1, furthestVisited = -1;
    // Here the scan runs from the path's start, so the earliest path polygon that was walked wins
    // and everything behind it is cut.
    for (int i = 0; i < count && furthestPath < 0; ++i)
    {
        for (int j = 0; j < walkedCount; ++j)
        {
            if (polys[i] == walked[j])
            {
                furthestPath = i;
                furthestVisited = j;
                break;
            }
        }
    }
    if (furthestPath < 0)
        return count;
    // Cut after the match and append the walked polygons after it.
    const int ppos = furthestPath + 1;
    const int vpos = furthestVisited + 1;
    // Walked polygons that don't fit the capacity are left out, so the path may then end short of
    // the target's polygon.
    const int add = dtMax(0, dtMin(walkedCount - vpos, capacity - ppos));
    if (add > 0)
        std::memcpy(polys + ppos, walked + vpos, size_t(add) * sizeof(dtPolyRef));
    return ppos + add;
}

// Replaces the path's start by a shorter way whose polygons are listed in path order, unlike a
// moved start, which is written in reverse. Path A B C D E with walked A X D matches at D and
// becomes A X D E.
int dtMergeCorridorStartShortcut(dtPolyRef* polys, int count, int capacity, const dtPolyRef* walked, int walkedCount)
{
    int furthestPath = -1, furthestVisited = -1;
    if (!FindFurthestMatch(polys, count, walked, walkedCount, furthestPath, furthestVisited))
        return count;
    // A match at the first walked polygon shortens nothing.
    if (furthestVisited <= 0)
        return count;
    const int req = dtMin(furthestVisited, capacity);
    // The tail starts at the match itself, and req counts only the walked polygons before it, so
    // the shared polygon appears once.
    const int size = MoveTail(polys, count, capacity, furthestPath, req);
    for (int i = 0; i < req; ++i)
        polys[i] = walked[i];
    return req + size;
}

// Shared by all corridors. When false, findCorners neither reads nor fills the kept corners.
bool dtPathCorridor::s_ReuseCorners = true;

dtPathCorridor::dtPathCorridor()
    : m_NavMesh(nullptr), m_Polygons(nullptr), m_PolygonCount(0), m_Capacity(0), m_CapacityStep(0), m_StateFlags(0), m_TimeStamp(0)
{
    std::memset(&m_Corners, 0, sizeof(m_Corners));
    dtVset(m_Position, 0, 0, 0);
    dtVset(m_Target, 0, 0, 0);
}

dtPathCorridor::~dtPathCorridor() { freePath(); }

// The capacity step survives, so a later setCorridor can still allocate a new buffer.
void dtPathCorridor::freePath()
{
    dropCorners();
    dtFree(m_Polygons);
    m_Polygons = nullptr;
    m_PolygonCount = 0;
    m_Capacity = 0;
}

// Without a mesh the stamp is 0, which isPathStale reads as stale.
unsigned int dtPathCorridor::navMeshStamp() const { return m_NavMesh ? m_NavMesh->getTimeStamp() : 0; }

bool dtPathCorridor::init(const dtNavMesh* navMesh, int capacity)
{
    dropCorners();
    freePath();
    m_NavMesh = navMesh;
    if (capacity <= 0)
        return false;
    // Remembered as the unit by which setCorridor grows the buffer.
    m_CapacityStep = capacity;
    m_Polygons = static_cast<dtPolyRef*>(dtAlloc(int(sizeof(dtPolyRef)) * capacity));
    if (!m_Polygons)
        return false;
    m_StateFlags = kPathValid;
    m_Capacity = capacity;
    m_PolygonCount = 0;
    m_TimeStamp = navMeshStamp();
    return true;
}

// Makes the corridor a single polygon with position and target at the same point. A zero reference
// invalidates instead and leaves both points alone.
void dtPathCorridor::reset(dtPolyRef ref, const float* position)
{
    if (ref == 0)
    {
        invalidate();
        return;
    }
    // A standing agent is reset to where it stands every frame: its corners
    // stay while that leaves the corridor as it was, bit for bit.
    const bool unchanged = m_PolygonCount == 1 && m_Capacity > 0 && m_Polygons[0] == ref && std::memcmp(m_Position, position, sizeof(m_Position)) == 0 &&
        std::memcmp(m_Target, position, sizeof(m_Target)) == 0;
    if (!unchanged)
        dropCorners();
    dtVcopy(m_Position, position);
    dtVcopy(m_Target, position);
    if (m_Capacity > 0)
    {
        m_Polygons[0] = ref;
        m_PolygonCount = 1;
    }
    m_StateFlags = kPathValid;
    m_TimeStamp = navMeshStamp();
}

void dtPathCorridor::invalidate()
{
    dropCorners();
    if (m_Capacity > 0)
    {
        // One zero entry remains, so the count is 1 rather than 0: code that tests for an empty
        // path still sees a polygon, while the cleared flags mark the path as not valid.
        m_Polygons[0] = 0;
        m_PolygonCount = 1;
    }
    m_StateFlags = 0;
    m_TimeStamp = navMeshStamp();
}

void dtPathCorridor::setToEnd()
{
    // An agent that has arrived is set to its end every frame; nothing
    // changes once it is there.
    if (m_PolygonCount > 1 || std::memcmp(m_Position, m_Target, sizeof(m_Position)) != 0)
        dropCorners();
    dtVcopy(m_Position, m_Target);
    if (m_PolygonCount > 0)
    {
        // The last polygon is the one the target lies in, so it must become the first to match the
        // new position.
        m_Polygons[0] = m_Polygons[m_PolygonCount - 1];
        m_PolygonCount = 1;
    }
}

// Takes over a new path and target, growing the buffer if needed. An empty path is ignored and the
// old one stays. The position is not changed, so the first polygon should be the one it stands in.
void dtPathCorridor::setCorridor(const float* target, const dtNavMeshQuery* query, const dtPolyRef* polygons, int count, bool partial)
{
    dropCorners();
    if (count < 1)
        return;
    bool cut = false;
    if (count > m_Capacity)
    {
        const int step = m_CapacityStep > 0 ? m_CapacityStep : count;
        // Rounds up to whole steps: 300 polygons with a step of 256 give 512. The sum is done in
        // 64 bits, and the check below refuses sizes whose byte count would overflow an int.
        const long long wanted = ((long long)count + step - 1) / step * step;
        dtPolyRef* grown = wanted <= 0x7fffffff / int(sizeof(dtPolyRef))
            ? static_cast<dtPolyRef*>(dtAlloc(int(wanted) * int(sizeof(dtPolyRef))))
            : nullptr;
        if (grown)
        {
            dtFree(m_Polygons);
            m_Polygons = grown;
            m_Capacity = int(wanted);
        }
        else
        {
            // The old buffer stays: keep the path's start and say that it
            // no longer reaches the end.
            count = m_Capacity;
            cut = true;
        }
    }
    dtVcopy(m_Target, target);
    if (count > 0)
        std::memmove(m_Polygons, polygons, size_t(count) * sizeof(dtPolyRef));
    m_PolygonCount = count;
    // Sets the flags afresh, so this must precede SetPathPartial. The count can be 0 here if
    // growing failed and there was no buffer before.
    m_StateFlags = count ? kPathValid : 0;
    SetPathPartial(partial || cut);
    // Puts the target's height on the last polygon's surface; if that fails, the height given by
    // the caller stays.
    float h = 0.0f;
    if (count > 0 && query && dtStatusSucceed(query->getPolyHeight(m_Polygons[count - 1], m_Target, &h)))
        m_Target[1] = h;
}

// Slides the position along the mesh towards the new point and updates the path's start. The
// result may fall short of the point asked for, so callers should read the position back.
void dtPathCorridor::movePosition(const float* newPosition, dtNavMeshQuery* query, const dtQueryFilter* filter)
{
    // Only x and z count: a change of height alone moves nothing and keeps the corners.
    if (newPosition[0] == m_Position[0] && newPosition[2] == m_Position[2])
        return;
    if (m_PolygonCount < 1)
        return;
    dropCorners();
    float result[3];
    dtPolyRef visited[kMaxMoveVisited];
    int visitedCount = 0;
    const dtStatus status = query->moveAlongSurface(m_Polygons[0], m_Position, newPosition, filter, result, visited, &visitedCount, kMaxMoveVisited);
    if (!dtStatusSucceed(status))
    {
        // Position and polygons keep their old values; only the valid flag is cleared.
        SetPathValid(false);
        return;
    }
    m_PolygonCount = dtMergeCorridorStartMoved(m_Polygons, m_PolygonCount, m_Capacity, visited, visitedCount);
    // The height is read after the merge, because only then is the first polygon the one the walk
    // ended in. The old height is the starting value in case the query writes none.
    float h = m_Position[1];
    query->getPolyHeight(m_Polygons[0], result, &h);
    result[1] = h;
    dtVcopy(m_Position, result);
}

void dtPathCorridor::moveTargetPosition(const float* newPosition, dtNavMeshQuery* query, const dtQueryFilter* filter)
{
    dropCorners();
    if (m_PolygonCount < 1)
        return;
    float result[3];
    dtPolyRef visited[kMaxMoveVisited];
    int visitedCount = 0;
    const dtStatus status = query->moveAlongSurface(m_Polygons[m_PolygonCount - 1], m_Target, newPosition, filter, result, visited,
        &visitedCount, kMaxMoveVisited);
    // Unlike a failed move of the position, this leaves the valid flag as it was.
    if (!dtStatusSucceed(status))
        return;
    m_PolygonCount = dtMergeCorridorEndMoved(m_Polygons, m_PolygonCount, m_Capacity, visited, visitedCount);
    float h = m_Target[1];
    query->getPolyHeight(m_Polygons[m_PolygonCount - 1], result, &h);
    result[1] = h;
    dtVcopy(m_Target, result);
}

// A cheap target change within the last polygon: no walk, no merge, and the given height is taken
// as it is. It refuses if the target has left that polygon or the path is stale, and the caller
// then needs another way.
bool dtPathCorridor::updateTargetPosition(dtPolyRef ref, const float* position)
{
    if (ref != getLastPoly() || isPathStale())
        return false;
    dropCorners();
    dtVcopy(m_Target, position);
    return true;
}

// Gives up to limit corners from the position towards the target, from the kept set if it still
// applies. The kept set is matched by limit, mesh and geometry version only; position, target and
// polygons aren't compared, which is why their changes must drop it. Though const, it writes that
// set, so two threads must not call it on one corridor.
dtStatus dtPathCorridor::findCorners(float* positions, unsigned char* types, dtPolyRef* polygons, int* count, int limit,
    const dtNavMeshQuery* query) const
{
    *count = 0;
    if (limit <= 0 || m_PolygonCount < 1)
        return kStatusSuccess;
    const dtNavMesh* mesh = query->getAttachedNavMesh();
    const bool keep = s_ReuseCorners && limit <= kKeptCorners && mesh;
    // Buffers of kKeptCorners entries are copied whole (fixed-size copies;
    // what lies past the count is undefined anyway).
    if (keep && m_Corners.valid && m_Corners.limit == limit && m_Corners.mesh == mesh && m_Corners.meshVersion == mesh->getGeometryVersion())
    {
        CopyCorners(positions, types, polygons, m_Corners.positions, m_Corners.types, m_Corners.polygons, limit == kKeptCorners ? kKeptCorners : m_Corners.count);
        *count = m_Corners.count;
        return m_Corners.status;
    }
    const dtStatus result = walkCorners(positions, types, polygons, count, limit, query);
    if (keep)
    {
        CopyCorners(m_Corners.positions, m_Corners.types, m_Corners.polygons, positions, types, polygons, limit == kKeptCorners ? kKeptCorners : *count);
        m_Corners.count = *count;
        m_Corners.status = result;
        m_Corners.limit = limit;
        m_Corners.mesh = mesh;
        m_Corners.meshVersion = mesh->getGeometryVersion();
        m_Corners.valid = true;
    }
    return result;
}

// Computes the corners afresh. It writes count only when corners were found, so the caller must
// have zeroed it.
dtStatus dtPathCorridor::walkCorners(float* positions, unsigned char* types, dtPolyRef* polygons, int* count, int limit,
    const dtNavMeshQuery* query) const
{
    int n = 0;
    const dtStatus status = query->findStraightPath(m_Position, m_Target, m_Polygons, m_PolygonCount, positions, types, polygons, &n, limit);
    if (n == 0)
        return kStatusSuccess;
    // Drop leading corners at the position; an off-mesh corner stays, since
    // it is where the agent enters its link.
    int first = 0;
    // Only leading corners go. One 0.005 away has a squared distance of 0.000025, below 0.0001,
    // and is skipped; the first one further off ends the loop, even if later ones lie close. All
    // may be dropped, leaving a count of 0.
    while (first < n)
    {
        if ((types[first] & kStraightPathOffMeshConnection) || dtVdist2DSqr(&positions[first * 3], m_Position) > kCornerEpsilonSqr)
            break;
        ++first;
    }
    if (first > 0)
    {
        n -= first;
        std::memmove(positions, positions + first * 3, size_t(n) * 3 * sizeof(float));
        std::memmove(types, types + first, size_t(n));
        std::memmove(polygons, polygons + first, size_t(n) * sizeof(dtPolyRef));
    }
    // Nothing is steered past the first link.
    for (int i = 0; i < n; ++i)
    {
        if (types[i] & kStraightPathOffMeshConnection)
        {
            // The link's own corner is kept as the last one.
            n = i + 1;
            break;
        }
    }
    *count = n;
    // Of the query's status only the partial flag is passed on.
    return kStatusSuccess | (status & kStatusPartialResult);
}

// Shared end of the ray shortcuts. A ray that stayed in one polygon or was stopped before 0.99 of
// its length changes nothing, and the kept corners survive.
void dtPathCorridor::applyShortcut(const dtRaycastResult& hit, const dtPolyRef* visited, int visitedCount)
{
    if (visitedCount > 1 && hit.t > kShortcutReach)
    {
        dropCorners();
        m_PolygonCount = dtMergeCorridorStartShortcut(m_Polygons, m_PolygonCount, m_Capacity, visited, visitedCount);
    }
}

// For a ray the caller has already cast. The visited polygons replace the path's start, so the ray
// must have begun at the current position in the first polygon.
void dtPathCorridor::applyVisibilityShortcut(const dtRaycastResult& hit, const dtPolyRef* visited, int visitedCount)
{
    if (m_PolygonCount < 1)
        return;
    applyShortcut(hit, visited, visitedCount);
}

void dtPathCorridor::optimizePathVisibility(const float* nextCorner, float range, const dtNavMeshQuery* query, const dtQueryFilter* filter)
{
    if (m_PolygonCount < 1)
        return;
    const float dist = dtVdist2D(m_Position, nextCorner);
    if (dist < kCornerEpsilon)
        return;
    // Stretches the ray past the corner to about range, to find shortcuts beyond it. With dist 2
    // and range 10 the scale is 10 / 2.01, so the goal lies about 9.95 away. From dist 9.99 on the
    // scale is 1 and the ray ends at the corner itself.
    const float scale = range / dtMin(dist + kCornerEpsilon, range);
    float goal[3], delta[3];
    dtVsub(delta, nextCorner, m_Position);
    dtVmad(goal, m_Position, delta, scale);
    dtPolyRef visited[kMaxShortcutPolygons];
    int visitedCount = 0;
    dtRaycastResult hit;
    if (!dtStatusSucceed(query->raycast(m_Polygons[0], m_Position, goal, filter, &hit, visited, &visitedCount, kMaxShortcutPolygons)))
        return;
    applyShortcut(hit, visited, visitedCount);
}

// Aims straight at the given point, without the stretching or a minimum distance.
void dtPathCorridor::optimizePathVisibilitySimple(const float* target, const dtNavMeshQuery* query, const dtQueryFilter* filter)
{
    if (m_PolygonCount < 1)
        return;
    dtPolyRef visited[kMaxShortcutPolygons];
    int visitedCount = 0;
    dtRaycastResult hit;
    if (!dtStatusSucceed(query->raycast(m_Polygons[0], m_Position, target, filter, &hit, visited, &visitedCount, kMaxShortcutPolygons)))
        return;
    applyShortcut(hit, visited, visitedCount);
}

// Searches for a better route through the path's start with a small, fixed effort per call, so it
// suits repeated use. True means the search ran, not that the path changed.
bool dtPathCorridor::optimizePathTopology(dtNavMeshQuery* query, const dtQueryFilter* filter)
{
    dropCorners();
    // With fewer than three polygons there is nothing between the ends to replace.
    if (m_PolygonCount < 3)
        return false;
    query->initSlicedFindPath(m_Polygons[0], m_Polygons[m_PolygonCount - 1], m_Position, m_Target, filter);
    const dtStatus status = query->updateSlicedFindPath(kTopologyIterations, nullptr);
    if (!dtStatusSucceed(status))
        return false;
    int count = 0;
    // The current path is passed in so that an unfinished search can end at a path polygon it
    // reached; the merge needs such a common polygon to join the result to the rest.
    query->finalizeSlicedFindPathPartial(&count, m_Polygons, m_PolygonCount);
    dtPolyRef result[kTopologyPolygons];
    int got = 0;
    query->getPath(result, &got, kTopologyPolygons);
    if (got > 0)
        m_PolygonCount = dtMergeCorridorStartShortcut(m_Polygons, m_PolygonCount, m_Capacity, result, got);
    return true;
}

// Drops the path before the link, gives the link's two end points and puts the position at its far
// end. If the link isn't on the path, only the kept corners are lost.
bool dtPathCorridor::moveOverOffmeshConnection(dtPolyRef offMeshRef, float* linkStart, float* linkEnd, const dtNavMeshQuery* query)
{
    dropCorners();
    int index = -1;
    for (int i = 0; i < m_PolygonCount; ++i)
    {
        if (m_Polygons[i] == offMeshRef)
        {
            index = i;
            break;
        }
    }
    if (index < 0)
        return false;
    // Tells the mesh from which side the link is entered, and so which end is the start. It must
    // be read before the move below overwrites it; 0 stands for no previous polygon.
    const dtPolyRef prevRef = index > 0 ? m_Polygons[index - 1] : 0;
    // The connection becomes the first polygon.
    m_PolygonCount -= index;
    if (index > 0)
        std::memmove(m_Polygons, m_Polygons + index, size_t(m_PolygonCount) * sizeof(dtPolyRef));
    const dtNavMesh* nav = query->getAttachedNavMesh();
    if (!nav || !dtStatusSucceed(nav->getOffMeshConnectionEndPoints(prevRef, offMeshRef, linkStart, linkEnd)))
        return false;
    dtVcopy(m_Position, linkEnd);
    return true;
}

bool dtPathCorridor::containsPolyByRef(dtPolyRef ref) const
{
    for (int i = 0; i < m_PolygonCount; ++i)
        if (m_Polygons[i] == ref)
            return true;
    return false;
}

// Stale is stored as stamp 0, which no later mesh stamp can turn fresh again; clearing it adopts
// the mesh's present stamp.
void dtPathCorridor::SetPathStale(bool stale) { m_TimeStamp = stale ? 0 : navMeshStamp(); }

bool dtPathCorridor::isPathStale() const { return m_TimeStamp == 0 || m_TimeStamp != navMeshStamp(); }
