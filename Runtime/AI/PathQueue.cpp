/*
 * Spreads one path search over several update calls and hands the corridor to whoever holds the
 * request's handle. A request fills the slot with status 0; update starts the search, advances it,
 * finalises it and copies the polygons into the slot's buffer. getPathResult copies them out and
 * frees the slot for the next request. On demand the explored nodes are also copied out of the
 * query's node pool into a record. init must succeed before a request can make progress, because
 * update needs the query it allocates.
 */
#include "Runtime/AI/PathQueue.h"
#include <cstring>
#include <new>
#include "Runtime/AI/NavMeshCommon.h"

// --- dtPathQueryInfo -------------------------------------------------------

dtPathQueryInfo* dtAllocPathQueryInfo()
{
    void* memory = dtAlloc(int(sizeof(dtPathQueryInfo)));
    // Placement new runs the constructor in dtAlloc memory, so the object must go back through
    // dtFreePathQueryInfo, which pairs the destructor with dtFree; plain delete would not match.
    return memory ? new (memory) dtPathQueryInfo() : nullptr;
}

void dtFreePathQueryInfo(dtPathQueryInfo* info)
{
    if (!info)
        return;
    info->~dtPathQueryInfo();
    dtFree(info);
}

void dtPathQueryInfo::purge()
{
    if (!m_Record)
        return;
    dtFree(m_Record->parents);
    dtFree(m_Record->positions);
    dtFree(m_Record);
    m_Record = nullptr;
}

bool dtPathQueryInfo::makeRecord(int nodeCount, int agentIndex)
{
    purge();
    Record* record = static_cast<Record*>(dtAlloc(int(sizeof(Record))));
    if (!record)
        return false;
    // Zeroing leaves both array pointers null, so the failure path and purge can tell nothing
    // apart from "not allocated", and nodeCount stays 0 until the arrays are filled.
    std::memset(record, 0, sizeof(Record));
    record->agentIndex = agentIndex;
    if (nodeCount > 0)
    {
        record->parents = static_cast<int*>(dtAlloc(int(sizeof(int)) * nodeCount));
        record->positions = static_cast<float*>(dtAlloc(int(sizeof(float)) * 3 * nodeCount));
        if (!record->parents || !record->positions)
        {
            dtFree(record->parents);
            dtFree(record->positions);
            dtFree(record);
            return false;
        }
    }
    // Published once complete: after a failed allocation m_Record stays null, as purge left it.
    m_Record = record;
    return true;
}

void dtPathQueryInfo::set(dtPolyRef fromPolygon, dtPolyRef toPolygon, const float* fromPosition, const float* toPosition,
    const dtNavMeshQuery* query)
{
    // Read before makeRecord, which drops the old record and would lose the index.
    const int agentIndex = m_Record ? m_Record->agentIndex : -1;
    const dtNodePool* pool = query ? query->getNodePool() : nullptr;
    const int maxNodes = pool ? pool->getNodeCount() : 0;
    if (!makeRecord(maxNodes, agentIndex))
        return;
    m_Record->startPolygon = fromPolygon;
    m_Record->endPolygon = toPolygon;
    dtVcopy(m_Record->startPosition, fromPosition);
    dtVcopy(m_Record->endPosition, toPosition);
    if (!pool)
        return;
    // Nodes in pool order (the search's own identifiers are pool index + 1);
    // a parent is the list position of the node it names.
    int n = 0;
    for (int i = 0; i < maxNodes; ++i)
    {
        const dtNode* node = pool->getNodeAtIdx(unsigned(i) + 1);
        dtVcopy(&m_Record->positions[n * 3], node->pos);
        // Parent links are one-based with 0 for none: pidx 5 becomes list position 4, and pidx 0
        // becomes -1.
        m_Record->parents[n] = node->pidx ? int(node->pidx) - 1 : -1;
        ++n;
    }
    // Parents that point past the copied list become roots, so a reader can index positions with
    // any parent that is not -1.
    for (int i = 0; i < n; ++i)
        if (m_Record->parents[i] >= n)
            m_Record->parents[i] = -1;
    m_Record->nodeCount = n;
}

void dtPathQueryInfo::copyFrom(dtPathQueryInfo& other)
{
    // The old record goes first, so other must be a different object. If other is empty, this one
    // ends up empty too. The copy gets agent index -1, for the caller to set afterwards.
    purge();
    const Record* source = other.m_Record;
    if (!source || !makeRecord(source->nodeCount, -1))
        return;
    m_Record->startPolygon = source->startPolygon;
    m_Record->endPolygon = source->endPolygon;
    dtVcopy(m_Record->startPosition, source->startPosition);
    dtVcopy(m_Record->endPosition, source->endPosition);
    if (source->nodeCount > 0)
    {
        std::memcpy(m_Record->parents, source->parents, sizeof(int) * size_t(source->nodeCount));
        std::memcpy(m_Record->positions, source->positions, sizeof(float) * 3 * size_t(source->nodeCount));
    }
    m_Record->nodeCount = source->nodeCount;
}

// --- dtPathQueue -----------------------------------------------------------

dtPathQueue::dtPathQueue() : m_NextHandle(1), m_PathGranule(0), m_QueueHead(0), m_Query(nullptr)
{
    m_Slot.ref = DT_PATHQ_INVALID;
    m_Slot.path = nullptr;
    m_Slot.pathCount = 0;
    m_Slot.pathCapacity = 0;
    m_Slot.status = 0;
    m_Slot.keepAlive = 0;
    m_Slot.timeStamp = 0;
    m_Slot.startPolygon = m_Slot.endPolygon = 0;
    m_Slot.recordInfo = false;
    dtVset(m_Slot.startPosition, 0, 0, 0);
    dtVset(m_Slot.endPosition, 0, 0, 0);
}

dtPathQueue::~dtPathQueue() { purge(); }

void dtPathQueue::purge()
{
    dtFreeNavMeshQuery(m_Query);
    m_Query = nullptr;
    dtFree(m_Slot.path);
    m_Slot.path = nullptr;
    m_Slot.pathCapacity = 0;
    m_Slot.pathCount = 0;
}

bool dtPathQueue::init(int capacityStep, int maxNodes, const dtNavMesh* navMesh)
{
    // Dropping the old query and buffer first lets init be called again with another mesh or size.
    purge();
    if (capacityStep <= 0)
        return false;
    m_Query = dtAllocNavMeshQuery(navMesh, maxNodes);
    if (!m_Query)
        return false;
    m_Slot.path = static_cast<dtPolyRef*>(dtAlloc(int(sizeof(dtPolyRef)) * capacityStep));
    if (!m_Slot.path)
        return false;
    m_Slot.pathCapacity = capacityStep;
    m_PathGranule = capacityStep;
    clear();
    return true;
}

void dtPathQueue::clear()
{
    // The path buffer and the handle counter survive, so the next request reuses the memory and
    // gets a new handle that an old one does not match.
    m_Slot.ref = DT_PATHQ_INVALID;
    m_Slot.status = 0;
}

dtPathQueueRef dtPathQueue::request(dtPolyRef fromPolygon, dtPolyRef toPolygon, const float* fromPosition, const float* toPosition,
    const dtQueryFilter* filter, bool recordInfo)
{
    if (m_Slot.ref != DT_PATHQ_INVALID)
        return DT_PATHQ_INVALID;
    m_Slot.ref = m_NextHandle++;
    // Unsigned wrap-around would hand out 0, the invalid handle, so the counter skips to 1.
    if (m_NextHandle == DT_PATHQ_INVALID)
        m_NextHandle = 1;
    dtVcopy(m_Slot.startPosition, fromPosition);
    dtVcopy(m_Slot.endPosition, toPosition);
    m_Slot.startPolygon = fromPolygon;
    m_Slot.endPolygon = toPolygon;
    // Held by value in the slot, because the search gets a pointer to it in a later update.
    m_Slot.filter = *filter;
    m_Slot.recordInfo = recordInfo;
    m_Slot.status = 0;
    m_Slot.pathCount = 0;
    m_Slot.keepAlive = 0;
    m_Slot.info.purge();
    return m_Slot.ref;
}

void dtPathQueue::update(int maxIterations, int* doneIterations)
{
    if (doneIterations)
        *doneIterations = 0;
    Slot& q = m_Slot;
    if (q.ref == DT_PATHQ_INVALID)
    {
        ++m_QueueHead;
        return;
    }
    if (dtStatusSucceed(q.status) || dtStatusFailed(q.status))
    {
        // With a limit of 2, a finished result survives two further updates, and the third frees
        // the slot for a caller that never fetched.
        if (++q.keepAlive > kMaxKeepAlive)
            clear();
        return;
    }
    if (!m_Query)
        return;
    int iterationsLeft = maxIterations;
    if (q.status == 0)
    {
        q.status = m_Query->initSlicedFindPath(q.startPolygon, q.endPolygon, q.startPosition, q.endPosition, &q.filter);
        const dtNavMesh* nav = m_Query->getAttachedNavMesh();
        // Taken once, when the search starts. A later zero from setStaleInProgress therefore lasts
        // until the result is fetched.
        q.timeStamp = nav ? nav->getTimeStamp() : 0;
    }
    if (dtStatusInProgress(q.status))
    {
        int iterations = 0;
        q.status = m_Query->updateSlicedFindPath(iterationsLeft, &iterations);
        iterationsLeft -= iterations;
    }
    // Reached once per request: the status set below is final, so the next update takes the
    // keep-alive branch above.
    if (dtStatusSucceed(q.status))
    {
        int count = 0;
        const dtStatus finalStatus = m_Query->finalizeSlicedFindPath(&count);
        if (dtStatusSucceed(finalStatus))
        {
            if (count > q.pathCapacity && m_PathGranule > 0)
            {
                // Rounds up to whole granules: 300 polygons with a granule of 256 give 555 / 256 *
                // 256 = 512. 64-bit arithmetic keeps the sum from overflowing before the size
                // check.
                const long long wanted = ((long long)count + m_PathGranule - 1) / m_PathGranule * m_PathGranule;
                dtPolyRef* grown = wanted <= 0x7fffffff / int(sizeof(dtPolyRef))
                    ? static_cast<dtPolyRef*>(dtAlloc(int(wanted) * int(sizeof(dtPolyRef))))
                    : nullptr;
                if (grown)
                {
                    // The old buffer is released after the new one exists; if allocation fails,
                    // getPath is still limited to the old capacity.
                    dtFree(q.path);
                    q.path = grown;
                    q.pathCapacity = int(wanted);
                }
            }
            const dtStatus fetched = m_Query->getPath(q.path, &q.pathCount, q.pathCapacity);
            // Success or failure comes from getPath, while detail bits from the search and
            // finalising are kept for getPathResult.
            q.status = fetched | ((q.status | finalStatus) & kStatusDetailMask);
        }
        else
        {
            q.status = finalStatus;
        }
        if (q.recordInfo)
            q.info.set(q.startPolygon, q.endPolygon, q.startPosition, q.endPosition, m_Query);
    }
    if (iterationsLeft > 0)
        ++m_QueueHead;
    if (doneIterations)
        *doneIterations = maxIterations - iterationsLeft;
}

dtStatus dtPathQueue::getRequestStatus(dtPathQueueRef ref) const
{
    // An idle slot also holds 0, so the invalid handle needs its own test or it would match.
    return ref != DT_PATHQ_INVALID && ref == m_Slot.ref ? m_Slot.status : kStatusFailure;
}

int dtPathQueue::getRequestPathSize(dtPathQueueRef ref) const
{
    return ref != DT_PATHQ_INVALID && ref == m_Slot.ref ? m_Slot.pathCount : 0;
}

void dtPathQueue::setStaleInProgress(dtPathQueueRef ref)
{
    if (ref != DT_PATHQ_INVALID && ref == m_Slot.ref && dtStatusInProgress(m_Slot.status))
        m_Slot.timeStamp = 0;
}

dtStatus dtPathQueue::getPathResult(dtPathQueueRef ref, dtPolyRef* polygons, int* count, float* endPosition, unsigned int* timeStamp,
    dtPathQueryInfo* info, int limit)
{
    if (ref == DT_PATHQ_INVALID || ref != m_Slot.ref)
        return kStatusFailure;
    Slot& q = m_Slot;
    // The path is cut at its far end: limit 64 with 100 polygons returns the first 64, and a
    // negative limit returns none.
    const int n = dtMax(0, dtMin(limit, q.pathCount));
    if (n > 0)
        std::memcpy(polygons, q.path, size_t(n) * sizeof(dtPolyRef));
    *count = n;
    if (endPosition)
        dtVcopy(endPosition, q.endPosition);
    // A search that ran out of nodes found only part of the way: its
    // corridor is stale at once, so it gets re-planned.
    if (timeStamp)
        *timeStamp = dtStatusDetail(q.status, kStatusOutOfNodes) ? 0 : q.timeStamp;
    if (info)
        info->copyFrom(q.info);
    q.info.purge();
    // Saved before clear resets the status to 0.
    const dtStatus details = q.status & kStatusDetailMask;
    clear();
    return kStatusSuccess | details;
}
