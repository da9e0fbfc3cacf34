/*
 * Holds the search state and the interface shared by path searches and spatial queries. A
 * dtNodePool owns the dtNode records, found by polygon reference and chained to their parents by
 * one-based index, while a dtNodeQueue only points at the same records to order the open ones.
 * dtQueryFilter decides which polygons count and what they cost. A sliced path search goes through
 * init, update, finalize and getPath, with its state in m_Query between calls. The spatial queries
 * that spread out over neighbouring polygons clear and refill a pool, so they are non-const, while
 * the const spatial queries keep their working state on the stack.
 */
#pragma once
// Questions about one navmesh: the sliced A* path search over the polygon
// graph, portal points and the funnel that turns a corridor into corners,
// and the spatial queries (nearest polygon, heights, sliding, raycasts,
// neighbourhoods and walls). A query object serves one search at a time and
// allocates nothing once its pools are made.
#include "Runtime/AI/NavMesh.h"

class dtQueryFilter
{
public:
    dtQueryFilter();
    // One shared bit is enough to pass. With mask 6, flags 4 pass and flags 1 do not; a mask of 0
    // refuses every polygon.
    bool passFilter(unsigned int flags) const { return (flags & m_AreaMask) != 0; }
    // An area outside the table costs a neutral 1.0, and setAreaCost ignores such an area, so a
    // bad index never touches memory beside the array.
    float getAreaCost(int area) const { return area >= 0 && area < DT_MAX_AREAS ? m_AreaCost[area] : 1.0f; }
    void setAreaCost(int area, float cost) { if (area >= 0 && area < DT_MAX_AREAS) m_AreaCost[area] = cost; }
    unsigned int getAreaMask() const { return m_AreaMask; }
    void setAreaMask(unsigned int mask) { m_AreaMask = mask; }

private:
    float m_AreaCost[DT_MAX_AREAS];
    unsigned int m_AreaMask;
};
// With 4-byte floats, 132 bytes are 32 area costs plus the mask. Changing DT_MAX_AREAS or adding a
// member stops the build here.
static_assert(sizeof(dtQueryFilter) == 132, "filter layout");

enum dtNodeFlags
{
    // The values must fit the two-bit state field of dtNode, so nothing above 3 can be added
    // without widening it.
    DT_NODE_NEW = 0,
    DT_NODE_OPEN = 1,
    DT_NODE_CLOSED = 2
};

typedef unsigned short dtNodeIndex;
static const dtNodeIndex DT_NULL_IDX = 0xffff;

struct dtNode
{
    float pos[3];
    float cost;
    float total;
    // One-based pool index of the parent, in the form getNodeIdx returns; 0 means no parent and
    // ends a walk back along the chain.
    unsigned int pidx : 30;
    unsigned int state : 2;
    dtPolyRef id;
};

unsigned int dtHashRef(dtPolyRef ref);

class dtNodePool
{
public:
    // maxNodes below 65535 (0xffff ends a chain); a hash size of at least 1.
    // isValid() is false when the sizes are refused or memory is short.
    dtNodePool(int maxNodes, int hashSize);
    ~dtNodePool();
    bool isValid() const { return m_Nodes != nullptr; }
    void clear();
    // The result can be null, and the spatial queries then leave that neighbour out of the search.
    dtNode* getNode(dtPolyRef id);
    dtNode* findNode(dtPolyRef id);
    const dtNode* findNode(dtPolyRef id) const;
    // Indices are shifted by one so that 0 can stand for no node: the first record gives 1, and
    // getNodeAtIdx(1) returns it again. The node must come from this pool, as nothing checks the
    // range.
    unsigned int getNodeIdx(const dtNode* node) const { return node ? unsigned(node - m_Nodes) + 1 : 0; }
    dtNode* getNodeAtIdx(unsigned int idx) { return idx ? &m_Nodes[idx - 1] : nullptr; }
    const dtNode* getNodeAtIdx(unsigned int idx) const { return idx ? &m_Nodes[idx - 1] : nullptr; }
    int getMaxNodes() const { return m_MaxNodes; }
    int getHashSize() const { return m_HashSize; }
    int getNodeCount() const { return m_NodeCount; }

private:
    dtNodePool(const dtNodePool&);
    dtNodePool& operator=(const dtNodePool&);
    dtNode* m_Nodes;
    dtNodeIndex* m_First;
    dtNodeIndex* m_Next;
    int m_MaxNodes;
    int m_HashSize;
    int m_NodeCount;
};

class dtNodeQueue
{
public:
    explicit dtNodeQueue(int capacity);
    ~dtNodeQueue();
    bool isValid() const { return m_Heap != nullptr; }
    void clear() { m_Size = 0; }
    // Reads the first slot without a check, so call it only when empty() is false.
    dtNode* top() { return m_Heap[0]; }
    dtNode* pop();
    void push(dtNode* node);
    // For a node already in the queue whose total has just changed. Calling push again would enter
    // the same node twice.
    void modify(dtNode* node);
    bool empty() const { return m_Size == 0; }
    int size() const { return m_Size; }

private:
    dtNodeQueue(const dtNodeQueue&);
    dtNodeQueue& operator=(const dtNodeQueue&);
    void bubbleUp(int i, dtNode* node);
    void trickleDown(int i, dtNode* node);
    dtNode** m_Heap;
    int m_Capacity;
    int m_Size;
};

enum dtStraightPathFlags
{
    kStraightPathStart = 0x01,
    kStraightPathEnd = 0x02,
    kStraightPathOffMeshConnection = 0x04
};

struct dtRaycastResult
{
    // Fraction of the way from start to end, 1 when the ray reached the end.
    float t;
    // The x and z parts only. They stay 0 when the ray was not stopped at an edge.
    float hitNormal[2];
    float pathCost;
    dtPolyRef lastRef;
    // The polygon behind the edge that stopped the ray if the filter refused it, 0 if the edge led
    // nowhere, or the same as lastRef when the end was reached.
    dtPolyRef hitRef;
};

class dtNavMeshQuery
{
public:
    dtNavMeshQuery();
    ~dtNavMeshQuery();

    dtStatus initPools(const dtNavMesh* nav, int maxNodes);
    const dtNavMesh* getAttachedNavMesh() const { return m_Nav; }

    // Path search.
    dtStatus initSlicedFindPath(dtPolyRef startRef, dtPolyRef endRef, const float* startPos, const float* endPos, const dtQueryFilter* filter);
    dtStatus updateSlicedFindPath(int maxIter, int* doneIters);
    dtStatus finalizeSlicedFindPath(int* pathCount);
    dtStatus finalizeSlicedFindPathPartial(int* pathCount, const dtPolyRef* existing, int existingSize);
    dtStatus getPath(dtPolyRef* path, int* pathCount, int maxPath);
    bool isInClosedList(dtPolyRef ref) const;
    dtStatus getPortalPoints(dtPolyRef from, dtPolyRef to, float* left, float* right) const;
    dtStatus findStraightPath(const float* startPos, const float* endPos, const dtPolyRef* path, int pathSize, float* straightPath,
        unsigned char* straightPathFlags, dtPolyRef* straightPathRefs, int* straightPathCount, int maxStraightPath) const;

    // Spatial queries.
    dtStatus queryPolygons(const float* center, const float* extents, const dtQueryFilter* filter, dtPolyRef* polys, int* polyCount, int maxPolys) const;
    dtStatus findNearestPoly(const float* center, const float* extents, const dtQueryFilter* filter, dtPolyRef* nearestRef, float* nearestPt) const;
    dtStatus closestPointOnPoly(dtPolyRef ref, const float* pos, float* closest) const;
    dtStatus closestPointOnPolyBoundary(dtPolyRef ref, const float* pos, float* closest) const;
    // Takes an already resolved tile and polygon, so it does no lookup and cannot report a bad
    // reference.
    void closestPointOnPolyInTile(const dtMeshTile* tile, const dtPoly* poly, dtPolyRef ref, const float* pos, float* closest) const;
    dtStatus getPolyHeight(dtPolyRef ref, const float* pos, float* height) const;
    dtStatus moveAlongSurface(dtPolyRef startRef, const float* startPos, const float* endPos, const dtQueryFilter* filter, float* resultPos,
        dtPolyRef* visited, int* visitedCount, int maxVisitedSize);
    dtStatus raycast(dtPolyRef startRef, const float* startPos, const float* endPos, const dtQueryFilter* filter, dtRaycastResult* hit,
        dtPolyRef* path, int* pathCount, int maxPath) const;
    dtStatus findLocalNeighbourhood(dtPolyRef startRef, const float* centerPos, float radius, const dtQueryFilter* filter,
        dtPolyRef* resultRef, dtPolyRef* resultParent, int* resultCount, int maxResult);
    dtStatus getPolyWallSegments(dtPolyRef ref, const dtQueryFilter* filter, float* segmentVerts, dtPolyRef* segmentRefs, int* segmentCount,
        int maxSegments) const;
    dtStatus findDistanceToWall(dtPolyRef startRef, const float* centerPos, const dtQueryFilter* filter, float* hitDist, float* hitPos,
        float* hitNormal, unsigned int* hitFlags);

    // Cost per unit of length of a polygon or connection under the filter.
    float getCostFactor(dtPolyRef ref, const dtQueryFilter* filter) const;
    bool passFilter(dtPolyRef ref, const dtQueryFilter* filter) const;

    const dtNodePool* getNodePool() const { return m_NodePool; }

private:
    dtNavMeshQuery(const dtNavMeshQuery&);
    dtNavMeshQuery& operator=(const dtNavMeshQuery&);
    void updateNeighbourLink(const dtLink* link, dtPolyRef parentRef, dtPolyRef bestRef, dtNode* bestNode);
    // For references known to be live (link targets, validated nodes): the
    // polygon read straight from the reference.
    unsigned int liveFlags(dtPolyRef ref) const;
    float liveCostFactor(dtPolyRef ref, const dtQueryFilter* filter) const;
    void clearQueryState();
    // Reverses the parent chain ending at node; returns its length and sets the head.
    int reversePath(dtNode* node);
    bool appendVertex(const float* pos, unsigned char flags, dtPolyRef ref, float* straightPath, unsigned char* straightPathFlags,
        dtPolyRef* straightPathRefs, int* straightPathCount, int maxStraightPath) const;

    const dtNavMesh* m_Nav;
    struct dtQueryData
    {
        dtStatus status;
        dtNode* lastBestNode;
        dtNode* pathHead;
        float lastBestNodeCost;
        dtPolyRef startRef, endRef;
        float startPos[3], endPos[3];
        // Kept as a pointer, so the filter object has to outlive the search that uses it.
        const dtQueryFilter* filter;
    };
    dtQueryData m_Query;
    // Used by moveAlongSurface and findLocalNeighbourhood, which therefore leave the nodes in
    // m_NodePool alone. findDistanceToWall works in m_NodePool and m_OpenList instead and clears
    // both.
    dtNodePool* m_TinyNodePool;
    dtNodePool* m_NodePool;
    dtNodeQueue* m_OpenList;
};

dtNavMeshQuery* dtAllocNavMeshQuery(const dtNavMesh* nav, int maxNodes);
void dtFreeNavMeshQuery(dtNavMeshQuery* query);
