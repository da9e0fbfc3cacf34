/*
 * Finds polygon paths across a navigation mesh with an A* search that can be spread over several
 * calls, and turns a polygon path into corner points. A search runs in order: initSlicedFindPath,
 * updateSlicedFindPath until it is done or the caller stops, one of the two finalize calls, then
 * getPath. These steps share m_Query, the node pool, which finds nodes by polygon ref, and the
 * open list, a binary heap of pointers into that pool. Finalizing turns the parent links round;
 * getPath follows them and then zeroes m_Query. findStraightPath needs no running search, since it
 * works from the polygon list it is given.
 */
#include "Runtime/AI/NavMeshQuery.h"
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include "Runtime/AI/NavMeshCommon.h"

// Scales the heuristic just below the straight-line distance, so 10 units count as 9.99 and
// rounding does not push the estimate above the true cost where the area cost is 1.
static const float H_SCALE = 0.999f;

// Starts with every mask bit set and a cost of 1 for each area, so a route's cost equals its
// length until the caller changes a cost.
dtQueryFilter::dtQueryFilter() : m_AreaMask(0xffffffff)
{
    for (int i = 0; i < DT_MAX_AREAS; ++i)
        m_AreaCost[i] = 1.0f;
}

// Mixes the high bits of the ref down into the low ones. The pool picks a bucket by masking the
// low bits, so refs that differ only higher up would otherwise share a chain.
unsigned int dtHashRef(dtPolyRef a)
{
    a = (a << 18) + ~a;
    a ^= a >> 31;
    a *= 21;
    a ^= a >> 11;
    a *= 65;
    a ^= a >> 22;
    return (unsigned int)a;
}

// --- node pool -------------------------------------------------------------
dtNodePool::dtNodePool(int maxNodes, int hashSize)
    : m_Nodes(nullptr), m_First(nullptr), m_Next(nullptr), m_MaxNodes(maxNodes), m_HashSize(0), m_NodeCount(0)
{
    // DT_NULL_IDX ends the hash chains, so no node may have that index. A rejected size leaves the
    // arrays null, and MakePoolObject then relies on isValid to notice.
    if (maxNodes <= 0 || maxNodes >= DT_NULL_IDX)
        return;
    // Buckets are chosen with "hash & (m_HashSize - 1)", which covers all of them only for a power
    // of two: 32 buckets give the mask 31.
    m_HashSize = int(dtNextPow2(unsigned(dtMax(hashSize, 1))));
    m_Nodes = static_cast<dtNode*>(dtAlloc(int(sizeof(dtNode)) * maxNodes));
    m_Next = static_cast<dtNodeIndex*>(dtAlloc(int(sizeof(dtNodeIndex)) * maxNodes));
    m_First = static_cast<dtNodeIndex*>(dtAlloc(int(sizeof(dtNodeIndex)) * m_HashSize));
    if (!m_Nodes || !m_Next || !m_First)
    {
        dtFree(m_Nodes);
        dtFree(m_Next);
        dtFree(m_First);
        m_Nodes = nullptr;
        m_Next = m_First = nullptr;
        return;
    }
    std::memset(m_Nodes, 0, sizeof(dtNode) * maxNodes);
    // Bytes of 0xff make every index all ones. The chain walk in findNode stops at DT_NULL_IDX, so
    // that constant must keep this value.
    std::memset(m_First, 0xff, sizeof(dtNodeIndex) * m_HashSize);
    std::memset(m_Next, 0xff, sizeof(dtNodeIndex) * maxNodes);
}

dtNodePool::~dtNodePool()
{
    dtFree(m_Nodes);
    dtFree(m_Next);
    dtFree(m_First);
}

// Resets the bucket heads and the count only. Old nodes and their m_Next entries stay in memory
// but can't be reached, and getNode rewrites them on reuse, so node pointers from before a clear
// must not be kept.
void dtNodePool::clear()
{
    std::memset(m_First, 0xff, sizeof(dtNodeIndex) * m_HashSize);
    m_NodeCount = 0;
}

const dtNode* dtNodePool::findNode(dtPolyRef id) const
{
    const unsigned int bucket = dtHashRef(id) & unsigned(m_HashSize - 1);
    dtNodeIndex i = m_First[bucket];
    while (i != DT_NULL_IDX)
    {
        if (m_Nodes[i].id == id)
            return &m_Nodes[i];
        i = m_Next[i];
    }
    return nullptr;
}

dtNode* dtNodePool::findNode(dtPolyRef id)
{
    return const_cast<dtNode*>(static_cast<const dtNodePool*>(this)->findNode(id));
}

// Returns the node already stored for this ref with its search state intact, or takes the next
// unused slot. Returns null once the pool is full, which callers have to handle.
dtNode* dtNodePool::getNode(dtPolyRef id)
{
    dtNode* found = findNode(id);
    if (found)
        return found;
    if (m_NodeCount >= m_MaxNodes)
        return nullptr;
    const dtNodeIndex i = (dtNodeIndex)m_NodeCount;
    m_NodeCount++;
    dtNode* node = &m_Nodes[i];
    node->pidx = 0;
    node->cost = 0;
    node->total = 0;
    node->id = id;
    // pos is not reset here. The new state tells updateNeighbourLink to compute the position
    // before it uses it.
    node->state = DT_NODE_NEW;
    const unsigned int bucket = dtHashRef(id) & unsigned(m_HashSize - 1);
    // Link to the old head before replacing it, or the rest of the chain would be lost.
    m_Next[i] = m_First[bucket];
    m_First[bucket] = i;
    return node;
}

// --- node queue ------------------------------------------------------------
dtNodeQueue::dtNodeQueue(int capacity) : m_Heap(nullptr), m_Capacity(capacity), m_Size(0)
{
    if (capacity <= 0)
        return;
    m_Heap = static_cast<dtNode**>(dtAlloc(int(sizeof(dtNode*)) * (capacity + 1)));
}

dtNodeQueue::~dtNodeQueue()
{
    dtFree(m_Heap);
}

// Moves a hole from slot i towards the root, pulling down parents with a larger total, and writes
// the node where it stops. From slot 4 the parents are 1 and then 0. Equal totals stay where they
// are.
void dtNodeQueue::bubbleUp(int i, dtNode* node)
{
    int parent = (i - 1) / 2;
    while (i > 0 && m_Heap[parent]->total > node->total)
    {
        m_Heap[i] = m_Heap[parent];
        i = parent;
        parent = (i - 1) / 2;
    }
    m_Heap[i] = node;
}

// Moves the hole down to a leaf by lifting the smaller child each time, without comparing against
// the node. bubbleUp then raises the node from that leaf to its proper place.
void dtNodeQueue::trickleDown(int i, dtNode* node)
{
    int child = i * 2 + 1;
    while (child < m_Size)
    {
        if (child + 1 < m_Size && m_Heap[child]->total > m_Heap[child + 1]->total)
            child++;
        m_Heap[i] = m_Heap[child];
        i = child;
        child = i * 2 + 1;
    }
    bubbleUp(i, node);
}

// The heap must not be empty; updateSlicedFindPath checks that first. The last node refills the
// hole at the root. When it was the only node it is written back to slot 0, which is harmless
// because m_Size is already 0.
dtNode* dtNodeQueue::pop()
{
    dtNode* result = m_Heap[0];
    m_Size--;
    trickleDown(0, m_Heap[m_Size]);
    return result;
}

// initPools gives the heap the same capacity as the node pool, and updateNeighbourLink pushes a
// node only when it isn't open. The limit below depends on both.
void dtNodeQueue::push(dtNode* node)
{
    // The heap holds every node of the pool at most once, so it cannot overflow.
    if (m_Size >= m_Capacity)
        return;
    m_Size++;
    bubbleUp(m_Size - 1, node);
}

// Restores the order after a node's total has dropped. It only moves nodes up, so a raised total
// would leave the heap out of order. The scan is linear, and a node that isn't in the heap is
// ignored.
void dtNodeQueue::modify(dtNode* node)
{
    for (int i = 0; i < m_Size; ++i)
    {
        if (m_Heap[i] == node)
        {
            bubbleUp(i, node);
            return;
        }
    }
}

// --- query -----------------------------------------------------------------
dtNavMeshQuery* dtAllocNavMeshQuery(const dtNavMesh* nav, int maxNodes)
{
    void* mem = dtAlloc(sizeof(dtNavMeshQuery));
    if (!mem)
        return nullptr;
    dtNavMeshQuery* query = new (mem) dtNavMeshQuery;
    // A failed setup may have built some of the pools already. Freeing the query through its
    // destructor releases those too.
    if (dtStatusFailed(query->initPools(nav, maxNodes)))
    {
        dtFreeNavMeshQuery(query);
        return nullptr;
    }
    return query;
}

void dtFreeNavMeshQuery(dtNavMeshQuery* query)
{
    if (!query)
        return;
    // The object was built with placement new in dtAlloc memory, so it needs an explicit
    // destructor call followed by dtFree, not delete.
    query->~dtNavMeshQuery();
    dtFree(query);
}

namespace
{
// Takes the pointer by reference and nulls it, so a second call does nothing. initPools and the
// destructor can both run it on pools that were never made.
template <class T>
void DestroyPoolObject(T*& p)
{
    if (!p)
        return;
    p->~T();
    dtFree(p);
    p = nullptr;
}

template <class T, class... Args>
T* MakePoolObject(Args... args)
{
    void* mem = dtAlloc(sizeof(T));
    if (!mem)
        return nullptr;
    T* p = new (mem) T(args...);
    // The constructors report a failed allocation through isValid. DestroyPoolObject nulls p, so
    // the caller sees null for either kind of failure.
    if (!p->isValid())
        DestroyPoolObject(p);
    return p;
}
}

dtNavMeshQuery::dtNavMeshQuery() : m_Nav(nullptr), m_TinyNodePool(nullptr), m_NodePool(nullptr), m_OpenList(nullptr)
{
    std::memset(&m_Query, 0, sizeof(m_Query));
}

// Releases the three pools the query owns. The mesh is borrowed and stays with its owner.
dtNavMeshQuery::~dtNavMeshQuery()
{
    DestroyPoolObject(m_TinyNodePool);
    DestroyPoolObject(m_NodePool);
    DestroyPoolObject(m_OpenList);
}

// Can be called again on a live query: the old pools and any search in progress are dropped first.
// On failure the pools made so far remain until the next call or the destructor.
dtStatus dtNavMeshQuery::initPools(const dtNavMesh* nav, int maxNodes)
{
    m_Nav = nav;
    DestroyPoolObject(m_TinyNodePool);
    DestroyPoolObject(m_NodePool);
    DestroyPoolObject(m_OpenList);
    std::memset(&m_Query, 0, sizeof(m_Query));
    if (maxNodes < 0 || maxNodes >= DT_NULL_IDX)
        return kStatusFailure | kStatusInvalidParam;
    m_TinyNodePool = MakePoolObject<dtNodePool>(64, 32);
    if (!m_TinyNodePool)
        return kStatusFailure | kStatusOutOfMemory;
    // With no nodes the query has just the tiny pool, and initSlicedFindPath then refuses to
    // start.
    if (maxNodes == 0)
        return kStatusSuccess;
    // Asks for about one bucket per four nodes: 2048 nodes get 512 buckets. Below 4 nodes the
    // division gives 0, and the pool's constructor raises a size of 0 to 1.
    m_NodePool = MakePoolObject<dtNodePool>(maxNodes, int(dtNextPow2(unsigned(maxNodes / 4))));
    if (!m_NodePool)
        return kStatusFailure | kStatusOutOfMemory;
    m_OpenList = MakePoolObject<dtNodeQueue>(maxNodes);
    if (!m_OpenList)
        return kStatusFailure | kStatusOutOfMemory;
    return kStatusSuccess;
}

bool dtNavMeshQuery::passFilter(dtPolyRef ref, const dtQueryFilter* filter) const
{
    return filter->passFilter(m_Nav->getPolyFlags(ref));
}

float dtNavMeshQuery::getCostFactor(dtPolyRef ref, const dtQueryFilter* filter) const
{
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
    {
        const dtOffMeshConnection* con = m_Nav->getOffMeshConnection(ref);
        if (!con)
            return 1.0f;
        // A modifier of -1 means that the connection sets no cost of its own, so its area decides.
        if (con->costModifier != -1.0f)
            return con->costModifier;
        return filter->getAreaCost(con->area);
    }
    return filter->getAreaCost(m_Nav->getPolyArea(ref));
}

// For ground polygons this reads the tile directly and checks no status, so the ref must belong to
// a polygon that is still in the mesh.
unsigned int dtNavMeshQuery::liveFlags(dtPolyRef ref) const
{
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
        return m_Nav->getPolyFlags(ref);
    const dtMeshTile* tile;
    const dtPoly* poly;
    m_Nav->getTileAndPolyByRefUnsafe(ref, &tile, &poly);
    return poly->flags;
}

float dtNavMeshQuery::liveCostFactor(dtPolyRef ref, const dtQueryFilter* filter) const
{
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
        return getCostFactor(ref, filter);
    const dtMeshTile* tile;
    const dtPoly* poly;
    m_Nav->getTileAndPolyByRefUnsafe(ref, &tile, &poly);
    return filter->getAreaCost(poly->area);
}

// Leaves the status at 0, which the finalize calls and getPath treat as a failure. The node pool
// is untouched, so isInClosedList still answers for the last search.
void dtNavMeshQuery::clearQueryState()
{
    std::memset(&m_Query, 0, sizeof(m_Query));
}

// --- path search -----------------------------------------------------------
dtStatus dtNavMeshQuery::initSlicedFindPath(dtPolyRef startRef, dtPolyRef endRef, const float* startPos, const float* endPos, const dtQueryFilter* filter)
{
    clearQueryState();
    // Start out as failed, so that each early return below leaves a query that the later steps
    // refuse.
    m_Query.status = kStatusFailure;
    m_Query.startRef = startRef;
    m_Query.endRef = endRef;
    dtVcopy(m_Query.startPos, startPos);
    dtVcopy(m_Query.endPos, endPos);
    // Only the pointer is kept. The filter has to outlive every update call of this search.
    m_Query.filter = filter;

    if (!startRef || !endRef || !m_Nav->isValidPolyRef(startRef) || !m_Nav->isValidPolyRef(endRef))
        return kStatusFailure | kStatusInvalidParam;
    if (!m_NodePool || !m_OpenList)
        return kStatusFailure | kStatusInvalidParam;
    if (!passFilter(startRef, filter))
        return kStatusFailure;
    // No nodes are needed here. The finalize calls and getPath compare the two refs again and
    // report a path of one polygon.
    if (startRef == endRef)
    {
        m_Query.status = kStatusSuccess;
        return kStatusSuccess;
    }
    m_NodePool->clear();
    m_OpenList->clear();

    float closest[3];
    // Gives closest a defined value in case closestPointOnPoly writes nothing, since its status is
    // not checked.
    dtVcopy(closest, startPos);
    closestPointOnPoly(startRef, endPos, closest);
    const float h = dtVdist(endPos, closest) * H_SCALE;

    dtNode* start = m_NodePool->getNode(startRef);
    dtVcopy(start->pos, startPos);
    start->pidx = 0;
    start->cost = 0;
    start->total = h;
    start->id = startRef;
    start->state = DT_NODE_OPEN;
    m_OpenList->push(start);

    m_Query.status = kStatusInProgress;
    // The start is the best node so far, so even a search that gets nowhere can be finalized to a
    // path.
    m_Query.lastBestNode = start;
    m_Query.lastBestNodeCost = h;
    return m_Query.status;
}

// Relaxes one link of the node just closed: works out the cost of reaching the neighbour through
// it, and opens or updates the neighbour if this is its first route or a cheaper one.
void dtNavMeshQuery::updateNeighbourLink(const dtLink* link, dtPolyRef parentRef, dtPolyRef bestRef, dtNode* bestNode)
{
    const dtPolyRef n = link->ref;
    // Skips empty links, the polygon we came from and polygons the filter rejects, before a node
    // is spent on them.
    if (!n || n == parentRef || !m_Query.filter->passFilter(liveFlags(n)))
        return;
    dtNode* node = m_NodePool->getNode(n);
    if (!node)
    {
        // A full pool does not stop the search. The flag is remembered, and nodes already in the
        // pool can still be improved.
        m_Query.status |= kStatusOutOfNodes;
        return;
    }
    // The position is fixed on the first visit and kept for later routes, even when they enter
    // through another portal.
    if (node->state == DT_NODE_NEW)
    {
        float left[3], right[3];
        if (dtStatusFailed(getPortalPoints(bestRef, n, left, right)))
            return;
        float d[3];
        dtVsub(d, right, left);
        const float len2 = dtVlenSqr(d);
        if (len2 > 1e-4f)
        {
            float rel[3];
            dtVsub(rel, bestNode->pos, left);
            // Projects the previous position onto the portal but stays 5% away from its ends. On a
            // portal 2 units long, a projection at t = -0.3 becomes 0.05, a point 0.1 units from
            // the left end.
            const float t = dtClamp(dtVdot(rel, d) / len2, 0.05f, 0.95f);
            dtVmad(node->pos, left, d, t);
        }
        else
            dtVcopy(node->pos, left);
    }
    // The segment crosses bestRef, so that polygon's area sets the factor. With a cost of 3 so
    // far, 4 units at factor 2 give 3 + 4 * 2 = 11.
    float cost = bestNode->cost + dtVdist(node->pos, bestNode->pos) * liveCostFactor(bestRef, m_Query.filter);
    float heuristic;
    if (n == m_Query.endRef)
    {
        // For the end polygon the last leg to the end position is known exactly, so it goes into
        // the cost and nothing is left to estimate.
        cost += dtVdist(m_Query.endPos, node->pos) * liveCostFactor(m_Query.endRef, m_Query.filter);
        heuristic = 0;
    }
    else
    {
        float closest[3];
        if (dtDecodePolyIdType(n) == DT_POLYTYPE_GROUND)
        {
            const dtMeshTile* tile;
            const dtPoly* poly;
            m_Nav->getTileAndPolyByRefUnsafe(n, &tile, &poly);
            dtClosestPointOnPolyBoundary(tile, poly, m_Query.endPos, closest);
        }
        else if (dtStatusFailed(closestPointOnPolyBoundary(n, m_Query.endPos, closest)))
            return;
        heuristic = dtVdist(m_Query.endPos, closest) * H_SCALE;
    }
    // Remembers the node that came nearest to the end. An unfinished or blocked search returns its
    // path to this node.
    if (heuristic < m_Query.lastBestNodeCost)
    {
        m_Query.lastBestNodeCost = heuristic;
        m_Query.lastBestNode = node;
    }
    const float total = cost + heuristic;
    // A new node holds a total of 0 from getNode, so comparing it would reject its first route. A
    // closed node with a cheaper route passes and is opened again.
    if (node->state != DT_NODE_NEW && total >= node->total)
        return;
    // Read the old state before it changes. The new total must also be stored before modify or
    // push, because the heap orders by it.
    const bool wasOpen = node->state == DT_NODE_OPEN;
    node->id = n;
    node->cost = cost;
    node->total = total;
    node->pidx = m_NodePool->getNodeIdx(bestNode);
    if (wasOpen)
        m_OpenList->modify(node);
    else
    {
        node->state = DT_NODE_OPEN;
        m_OpenList->push(node);
    }
}

// Closes at most maxIter nodes and can be called again to continue. doneIters is left unwritten
// when the search isn't running or when the start or end polygon has gone.
dtStatus dtNavMeshQuery::updateSlicedFindPath(int maxIter, int* doneIters)
{
    if (!dtStatusInProgress(m_Query.status))
        return m_Query.status;
    // The mesh may have changed between two slices, so the stored refs are checked again.
    if (!m_Nav->isValidPolyRef(m_Query.startRef) || !m_Nav->isValidPolyRef(m_Query.endRef))
    {
        m_Query.status = kStatusFailure;
        return m_Query.status;
    }
    int iter = 0;
    while (iter < maxIter && !m_OpenList->empty())
    {
        dtNode* best = m_OpenList->pop();
        best->state = DT_NODE_CLOSED;
        iter++;
        const dtPolyRef bestRef = best->id;
        // The search ends when the end node is popped, not when it is first reached, which leaves
        // time for a cheaper route to replace the first one.
        if (bestRef == m_Query.endRef)
        {
            m_Query.lastBestNode = best;
            m_Query.status = (m_Query.status & kStatusDetailMask) | kStatusSuccess;
            if (doneIters)
                *doneIters = iter;
            return m_Query.status;
        }
        dtPolyRef parentRef = 0;
        if (best->pidx)
            parentRef = m_NodePool->getNodeAtIdx(best->pidx)->id;
        // The link walk below reads mesh data through these refs, so a polygon that has been
        // removed fails the search instead.
        if (!m_Nav->isValidPolyRef(bestRef) || (parentRef && !m_Nav->isValidPolyRef(parentRef)))
        {
            m_Query.status = kStatusFailure;
            if (doneIters)
                *doneIters = iter;
            return m_Query.status;
        }
        for (const dtLink* link = m_Nav->getFirstLink(bestRef); link; link = m_Nav->getNextLink(link))
            updateNeighbourLink(link, parentRef, bestRef, best);
    }
    // Running out of open nodes also counts as success. The end may not have been reached, and
    // finalizeSlicedFindPath detects that by comparing refs.
    if (m_OpenList->empty())
        m_Query.status = (m_Query.status & kStatusDetailMask) | kStatusSuccess;
    if (doneIters)
        *doneIters = iter;
    return m_Query.status;
}

// Reverses the chain in place, so pidx leads to the next node instead of the parent. Parent links
// C to B to A become A to B to C, with A as pathHead and 3 returned. A second call from C would
// find just C, so finalize once, after the last update.
int dtNavMeshQuery::reversePath(dtNode* node)
{
    dtNode* prev = nullptr;
    dtNode* cur = node;
    int n = 0;
    // A chain never holds more nodes than the pool.
    while (cur && n <= m_NodePool->getMaxNodes())
    {
        dtNode* next = m_NodePool->getNodeAtIdx(cur->pidx);
        cur->pidx = m_NodePool->getNodeIdx(prev);
        prev = cur;
        cur = next;
        n++;
    }
    m_Query.pathHead = prev;
    return n;
}

// Accepts a search that is still in progress and settles for the node nearest to the end. The
// result stays in m_Query until getPath collects it.
dtStatus dtNavMeshQuery::finalizeSlicedFindPath(int* pathCount)
{
    *pathCount = 0;
    if (dtStatusFailed(m_Query.status) || m_Query.status == 0)
    {
        clearQueryState();
        return kStatusFailure;
    }
    if (m_Query.startRef == m_Query.endRef)
    {
        *pathCount = 1;
        return (m_Query.status & kStatusDetailMask) | kStatusSuccess;
    }
    if (!m_Query.lastBestNode)
    {
        clearQueryState();
        return kStatusFailure;
    }
    if (m_Query.lastBestNode->id != m_Query.endRef)
        m_Query.status |= kStatusPartialResult;
    *pathCount = reversePath(m_Query.lastBestNode);
    return (m_Query.status & kStatusDetailMask) | kStatusSuccess;
}

// Ends the path on the polygon furthest along an existing path that this search has visited. For
// an existing path A, B, C, D where D was not visited, the new path leads to C. If none was
// visited it fails and keeps the query state.
dtStatus dtNavMeshQuery::finalizeSlicedFindPathPartial(int* pathCount, const dtPolyRef* existing, int existingSize)
{
    *pathCount = 0;
    if (existingSize <= 0)
        return kStatusFailure;
    if (dtStatusFailed(m_Query.status) || m_Query.status == 0)
    {
        clearQueryState();
        return kStatusFailure;
    }
    if (m_Query.startRef == m_Query.endRef)
    {
        *pathCount = 1;
        return (m_Query.status & kStatusDetailMask) | kStatusSuccess;
    }
    dtNode* node = nullptr;
    for (int i = existingSize - 1; i >= 0 && !node; --i)
        node = m_NodePool->findNode(existing[i]);
    if (!node)
        return kStatusFailure;
    *pathCount = reversePath(node);
    return (m_Query.status & kStatusDetailMask) | kStatusSuccess;
}

// Copies out the finalized path from start to end and then clears the query, so the path can be
// read once. Unless start and end share a polygon, a finalize call must have set pathHead.
dtStatus dtNavMeshQuery::getPath(dtPolyRef* path, int* pathCount, int maxPath)
{
    *pathCount = 0;
    if (dtStatusFailed(m_Query.status) || m_Query.status == 0)
    {
        clearQueryState();
        return kStatusFailure;
    }
    dtStatus status = m_Query.status;
    int n = 0;
    if (m_Query.startRef == m_Query.endRef)
    {
        if (maxPath >= 1)
            path[n++] = m_Query.startRef;
        if (n >= maxPath)
            status |= kStatusBufferTooSmall;
    }
    else
    {
        if (!m_Query.pathHead)
        {
            clearQueryState();
            return kStatusFailure;
        }
        const dtNode* node = m_Query.pathHead;
        while (node)
        {
            if (n >= maxPath)
            {
                status |= kStatusBufferTooSmall;
                break;
            }
            path[n++] = node->id;
            if (n >= maxPath)
            {
                status |= kStatusBufferTooSmall;
                break;
            }
            // After reversePath, pidx is the next node on the way to the end.
            node = m_NodePool->getNodeAtIdx(node->pidx);
        }
    }
    clearQueryState();
    *pathCount = n;
    return (status & kStatusDetailMask) | kStatusSuccess;
}

bool dtNavMeshQuery::isInClosedList(dtPolyRef ref) const
{
    if (!m_NodePool)
        return false;
    const dtNode* node = m_NodePool->findNode(ref);
    return node && node->state == DT_NODE_CLOSED;
}

dtStatus dtNavMeshQuery::getPortalPoints(dtPolyRef from, dtPolyRef to, float* left, float* right) const
{
    const bool fromCon = dtDecodePolyIdType(from) == DT_POLYTYPE_OFFMESH_CONNECTION;
    const bool toCon = dtDecodePolyIdType(to) == DT_POLYTYPE_OFFMESH_CONNECTION;
    if (fromCon || toCon)
    {
        const dtLink* found = nullptr;
        for (const dtLink* link = m_Nav->getFirstLink(from); link && !found; link = m_Nav->getNextLink(link))
            if (link->ref == to)
                found = link;
        if (!found)
            return kStatusFailure;
        const dtOffMeshConnection* con = m_Nav->getOffMeshConnection(fromCon ? from : to);
        if (!con || found->edge > 1)
            return kStatusFailure;
        // A connection is entered or left at a point, so both sides of the portal are the same.
        // The link's edge selects which of the two ends that is.
        dtVcopy(left, con->ends[found->edge].snappedPos);
        dtVcopy(right, con->ends[found->edge].snappedPos);
        return kStatusSuccess;
    }
    const dtMeshTile* fromTile = nullptr;
    const dtPoly* fromPoly = nullptr;
    const dtMeshTile* toTile = nullptr;
    const dtPoly* toPoly = nullptr;
    if (dtStatusFailed(m_Nav->getTileAndPolyByRef(from, &fromTile, &fromPoly)) || !fromPoly)
        return kStatusFailure | kStatusInvalidParam;
    if (dtStatusFailed(m_Nav->getTileAndPolyByRef(to, &toTile, &toPoly)) || !toPoly)
        return kStatusFailure | kStatusInvalidParam;
    const dtLink* found = nullptr;
    for (const dtLink* link = m_Nav->getFirstLink(from); link && !found; link = m_Nav->getNextLink(link))
        if (link->ref == to)
            found = link;
    if (!found || found->edge >= fromPoly->vertCount)
        return kStatusFailure | kStatusInvalidParam;
    const int v0 = fromPoly->verts[found->edge];
    // The modulo closes the polygon: edge 3 of a quad runs from vertex 3 back to vertex 0.
    const int v1 = fromPoly->verts[(found->edge + 1) % fromPoly->vertCount];
    const float* va = &fromTile->verts[v0 * 3];
    const float* vb = &fromTile->verts[v1 * 3];
    dtVcopy(left, va);
    dtVcopy(right, vb);
    // The link may cover just a part of the edge, stored in steps of 1/255. With bmin 51 and bmax
    // 204 the portal runs from 0.2 to 0.8 of the edge. The clamp matters because 255 * s is
    // slightly above 1.
    if (found->side != 0xff && !(found->bmin == 0 && found->bmax == 255))
    {
        static const float s = 0.003921569f; // 1/255
        const float tmin = dtMax(found->bmin * s, 0.0f);
        const float tmax = dtMin(found->bmax * s, 1.0f);
        dtVlerp(left, va, vb, tmin);
        dtVlerp(right, va, vb, tmax);
    }
    return kStatusSuccess;
}

bool dtNavMeshQuery::appendVertex(const float* pos, unsigned char flags, dtPolyRef ref, float* straightPath, unsigned char* straightPathFlags,
    dtPolyRef* straightPathRefs, int* straightPathCount, int maxStraightPath) const
{
    const int n = *straightPathCount;
    // A repeated point is merged: the last vertex takes the new flags and ref, and the count
    // stays. Any other point is written without a bounds check, so callers must leave room for it.
    if (n > 0 && dtVequal(&straightPath[(n - 1) * 3], pos))
    {
        if (straightPathFlags)
            straightPathFlags[n - 1] = flags;
        if (straightPathRefs)
            straightPathRefs[n - 1] = ref;
        return false;
    }
    dtVcopy(&straightPath[n * 3], pos);
    if (straightPathFlags)
        straightPathFlags[n] = flags;
    if (straightPathRefs)
        straightPathRefs[n] = ref;
    *straightPathCount = n + 1;
    // Done: the end was written or the output is full.
    return flags == kStraightPathEnd || n + 1 >= maxStraightPath;
}

// Pulls a string through the portals with a funnel: an apex and a left and right side that narrow
// from portal to portal. When one side crosses the other, the crossed side becomes a corner and
// the next apex.
dtStatus dtNavMeshQuery::findStraightPath(const float* startPos, const float* endPos, const dtPolyRef* path, int pathSize, float* straightPath,
    unsigned char* straightPathFlags, dtPolyRef* straightPathRefs, int* straightPathCount, int maxStraightPath) const
{
    *straightPathCount = 0;
    if (!path || pathSize <= 0 || !path[0] || maxStraightPath <= 0)
        return kStatusFailure | kStatusInvalidParam;
    auto full = [&]() { return *straightPathCount >= maxStraightPath ? kStatusBufferTooSmall : 0u; };
    auto append = [&](const float* pos, unsigned char flags, dtPolyRef ref) {
        return appendVertex(pos, flags, ref, straightPath, straightPathFlags, straightPathRefs, straightPathCount, maxStraightPath);
    };

    float closestEnd[3];
    dtVcopy(closestEnd, endPos);
    if (append(startPos, kStraightPathStart, path[0]))
        return kStatusSuccess | full();

    if (pathSize > 1)
    {
        float apex[3], left[3], right[3];
        dtVcopy(apex, startPos);
        dtVcopy(left, startPos);
        dtVcopy(right, startPos);
        int leftIndex = 0, rightIndex = 0;
        unsigned int leftType = DT_POLYTYPE_GROUND, rightType = DT_POLYTYPE_GROUND;
        dtPolyRef leftRef = path[0], rightRef = path[0];
        // Moves the apex to a funnel side and appends it; true when the output is done.
        auto moveApex = [&](const float* side, dtPolyRef sideRef, unsigned int sideType) {
            dtVcopy(apex, side);
            // A ref of 0 marks the end position, as set on the loop's last pass.
            unsigned char flags = 0;
            if (!sideRef)
                flags = kStraightPathEnd;
            else if (sideType == DT_POLYTYPE_OFFMESH_CONNECTION)
                flags = kStraightPathOffMeshConnection;
            if (append(apex, flags, sideRef))
                return true;
            // Collapse the funnel onto the new apex, so that the next portal opens it afresh.
            dtVcopy(left, apex);
            dtVcopy(right, apex);
            return false;
        };
        for (int i = 0; i < pathSize; ++i)
        {
            float l[3], r[3];
            unsigned int toType;
            if (i + 1 < pathSize)
            {
                if (dtStatusFailed(getPortalPoints(path[i], path[i + 1], l, r)))
                {
                    // The path is broken here, so aim for the point of the last reachable polygon
                    // nearest to the end and report a partial result.
                    if (dtStatusFailed(closestPointOnPolyBoundary(path[i], endPos, closestEnd)))
                        return kStatusFailure | kStatusInvalidParam;
                    if (*straightPathCount < maxStraightPath)
                        append(closestEnd, 0, path[i]);
                    return kStatusSuccess | kStatusPartialResult | full();
                }
                toType = dtDecodePolyIdType(path[i + 1]);
                if (i == 0)
                {
                    float t;
                    // The start lies on the first portal, within about 0.001 units, which would
                    // give a funnel without a usable direction. Skip that portal, but still emit
                    // the point if a connection begins there.
                    if (dtDistancePtSegSqr2D(apex, l, r, t) < 1.0000001e-6f)
                    {
                        if (toType == DT_POLYTYPE_OFFMESH_CONNECTION)
                        {
                            const int n = *straightPathCount;
                            if (n > 0 && dtVequal(&straightPath[(n - 1) * 3], l))
                                *straightPathCount = n - 1;
                            if (*straightPathCount < maxStraightPath && append(l, kStraightPathOffMeshConnection, path[1]))
                                return kStatusSuccess | full();
                        }
                        continue;
                    }
                }
            }
            else
            {
                // The last pass treats the end as a portal of zero width, so the funnel is tested
                // against it like any other.
                dtVcopy(l, closestEnd);
                dtVcopy(r, closestEnd);
                toType = DT_POLYTYPE_GROUND;
            }

            // The new right point does not widen the funnel. If the side is still collapsed on the
            // apex, or the point hasn't crossed the left side, the funnel narrows; otherwise the
            // left point is a corner.
            if (dtTriArea2D(apex, right, r) <= 0.0f)
            {
                if (dtVequal(apex, right) || dtTriArea2D(apex, left, r) > 0.0f)
                {
                    dtVcopy(right, r);
                    rightRef = (i + 1 < pathSize) ? path[i + 1] : 0;
                    rightType = toType;
                    rightIndex = i;
                }
                else
                {
                    // The left point becomes the apex; the walk restarts after it.
                    if (moveApex(left, leftRef, leftType))
                        return kStatusSuccess | full();
                    rightIndex = leftIndex;
                    // Portals after the corner are walked again, since they were tested from the
                    // old apex.
                    i = leftIndex;
                    continue;
                }
            }
            // The same test mirrored for the left side, where a crossing makes the right point the
            // corner.
            if (dtTriArea2D(apex, left, l) >= 0.0f)
            {
                if (dtVequal(apex, left) || dtTriArea2D(apex, right, l) < 0.0f)
                {
                    dtVcopy(left, l);
                    leftRef = (i + 1 < pathSize) ? path[i + 1] : 0;
                    leftType = toType;
                    leftIndex = i;
                }
                else
                {
                    if (moveApex(right, rightRef, rightType))
                        return kStatusSuccess | full();
                    leftIndex = rightIndex;
                    i = rightIndex;
                    continue;
                }
            }
        }
    }
    // Drops a last vertex that equals the end so it can be written again with the end flag. When
    // start and end coincide in a one-polygon path, the result is a single vertex flagged as the
    // end.
    const int n = *straightPathCount;
    if (n > 0 && dtVequal(&straightPath[(n - 1) * 3], closestEnd))
        *straightPathCount = n - 1;
    if (*straightPathCount < maxStraightPath)
        append(closestEnd, kStraightPathEnd, 0);
    return kStatusSuccess | full();
}
