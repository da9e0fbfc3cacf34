#pragma once
// Long path searches run a few iterations at a time, so that path finding
// per frame stays within the crowd's budget. The queue has one slot: at most
// one search is in flight, and the next request is accepted only after the
// previous result was fetched, cleared or dropped. Main thread only.
#include "Runtime/AI/NavMeshQuery.h"

// The search tree of one request (positions of the explored nodes and their
// parents), kept for inspection. Empty until set.
class dtPathQueryInfo
{
public:
    struct Record
    {
        int agentIndex;
        dtPolyRef startPolygon;
        dtPolyRef endPolygon;
        float startPosition[3];
        float endPosition[3];
        int* parents;
        float* positions;
        int nodeCount;
    };

    dtPathQueryInfo() : m_Record(nullptr) {}
    ~dtPathQueryInfo() { purge(); }
    void purge();
    void set(dtPolyRef fromPolygon, dtPolyRef toPolygon, const float* fromPosition, const float* toPosition, const dtNavMeshQuery* query);
    void setAgentIdx(int index)
    {
        if (m_Record)
            m_Record->agentIndex = index;
    }
    void copyFrom(dtPathQueryInfo& other);
    const Record* getRecord() const { return m_Record; }

private:
    dtPathQueryInfo(const dtPathQueryInfo&);
    dtPathQueryInfo& operator=(const dtPathQueryInfo&);
    bool makeRecord(int nodeCount, int agentIndex);
    Record* m_Record;
};

dtPathQueryInfo* dtAllocPathQueryInfo();
void dtFreePathQueryInfo(dtPathQueryInfo* info);

typedef unsigned int dtPathQueueRef;
static const dtPathQueueRef DT_PATHQ_INVALID = 0;

class dtPathQueue
{
public:
    dtPathQueue();
    ~dtPathQueue();

    bool init(int capacityStep, int maxNodes, const dtNavMesh* navMesh);
    void purge();
    void clear();

    // 0 while the slot is busy.
    dtPathQueueRef request(dtPolyRef fromPolygon, dtPolyRef toPolygon, const float* fromPosition, const float* toPosition,
        const dtQueryFilter* filter, bool recordInfo);
    void update(int maxIterations, int* doneIterations);

    dtStatus getRequestStatus(dtPathQueueRef ref) const;
    int getRequestPathSize(dtPathQueueRef ref) const;
    void setStaleInProgress(dtPathQueueRef ref);
    dtStatus getPathResult(dtPathQueueRef ref, dtPolyRef* polygons, int* count, float* endPosition, unsigned int* timeStamp,
        dtPathQueryInfo* info, int limit);

    const dtNavMeshQuery* getNavQuery() const { return m_Query; }
    bool isBusy() const { return m_Slot.ref != DT_PATHQ_INVALID; }

private:
    dtPathQueue(const dtPathQueue&);
    dtPathQueue& operator=(const dtPathQueue&);

    // A finished result not fetched within this many further updates is dropped.
    static const int kMaxKeepAlive = 2;

    struct Slot
    {
        dtPathQueueRef ref;
        float startPosition[3];
        float endPosition[3];
        dtPolyRef startPolygon;
        dtPolyRef endPolygon;
        dtPolyRef* path;
        int pathCount;
        int pathCapacity;
        dtStatus status;
        int keepAlive;
        unsigned int timeStamp;
        dtQueryFilter filter;
        bool recordInfo;
        dtPathQueryInfo info;
    };
    Slot m_Slot;
    dtPathQueueRef m_NextHandle;
    int m_PathGranule;
    int m_QueueHead;
    dtNavMeshQuery* m_Query;
};
