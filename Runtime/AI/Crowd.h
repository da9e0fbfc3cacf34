#pragma once
// The crowd: every moving navigation agent and every dynamic obstacle that
// agents avoid, in pools addressed by small integer handles (-1: none; no
// generation count, so a handle is its owner's alone). Destination requests
// become paths through a one-slot path queue, long corridors are re-planned
// now and then, a proximity grid is filled every update, and the per-frame
// simulation runs as jobs (CrowdUpdate.h). Main thread only.
//
// Positions, velocities, targets and sizes come from scripts: values that
// are not finite, or beyond kMaxCrowdCoordinate, are refused at every entry
// point (the call fails or changes nothing), so they never reach the grid
// or the queries.
#include <cstdint>
#include <set>
#include "Runtime/AI/CrowdHeightQuery.h"
#include "Runtime/AI/LocalBoundary.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/AI/ObstacleAvoidance.h"
#include "Runtime/AI/PathCorridor.h"
#include "Runtime/AI/PathQueue.h"
#include "Runtime/AI/ProximityGrid.h"

typedef int dtCrowdHandle;

// Largest coordinate, speed or size the crowd takes from outside.
static const float kMaxCrowdCoordinate = 1.0e7f;

enum CrowdAgentBehaviourFlags
{
    kCrowdAvoidance = 1 << 0,
    kCrowdAutoTraverseOffMeshLink = 1 << 1,
    kCrowdAutoBraking = 1 << 2,
    kCrowdAutoRepath = 1 << 3
};

struct dtCrowdAgentParams
{
    float radius;
    float height;
    float acceleration;
    float speed;
    float stoppingDistance;
    uint32_t areaMask;
    uint8_t avoidancePriority;
    uint8_t behaviourFlags;
    uint8_t avoidanceType;
};

struct dtCrowdNeighbour
{
    int proximityIndex;
    float contactTime;
};

enum CrowdAgentState
{
    DT_CROWDAGENT_STATE_IDLE = 0,
    DT_CROWDAGENT_STATE_WALKING = 1,
    DT_CROWDAGENT_STATE_OFFMESH = 2,
    DT_CROWDAGENT_STATE_WAITING_OFFMESH = 3
};

enum CrowdAgentRequestState
{
    DT_CROWDAGENT_REQUEST_NONE = 0,
    DT_CROWDAGENT_REQUEST_REQUESTING = 1,
    DT_CROWDAGENT_REQUEST_WAITING = 2
};

enum CrowdAgentFlags
{
    DT_CROWDAGENT_ACTIVE = 1 << 0,
    DT_CROWDAGENT_BRAKING = 1 << 1,
    DT_CROWDAGENT_TARGET_PENDING = 1 << 2,
    DT_CROWDAGENT_STOPPED = 1 << 3,
    DT_CROWDAGENT_TARGET_REQUESTED = 1 << 4,
    DT_CROWDAGENT_REPATH = 1 << 5
};

static const int DT_CROWDAGENT_MAX_NEIGHBOURS = 8;
static const int DT_CROWDAGENT_MAX_CORNERS = 4;
static const int DT_CROWD_MAX_AVOIDANCE_PARAMS = 5;
static const int DT_CROWD_STATIC_QUERIES = 16;
static const int DT_CROWD_STATIC_QUERY_NODES = 500;

struct dtCrowdAgent
{
    dtPathCorridor pathCorridor;
    dtLocalBoundary localBoundary;
    dtCrowdAgentParams parameters;
    dtCrowdNeighbour neighbours[DT_CROWDAGENT_MAX_NEIGHBOURS];
    // While the slot is free: the next free slot.
    int neighbourCount;
    dtPolyRef cornerPolygons[DT_CROWDAGENT_MAX_CORNERS];
    float cornerPositions[DT_CROWDAGENT_MAX_CORNERS * 3];
    uint8_t cornerTypes[DT_CROWDAGENT_MAX_CORNERS];
    int cornerCount;
    float position[3];
    float displacement[3];
    float desiredVelocity[3];
    float velocity[3];
    float newVelocity[3];
    // The position before integration, then the velocity measured from it.
    float measuredVelocity[3];
    float remainingDistance;
    float topologyOptimizationTime;
    float steeringSpeed;
    float requestedTarget[3];
    float targetPosition[3];
    dtPolyRef targetPolygon;
    uint8_t requestState;
    uint8_t agentState;
    uint8_t agentFlags;

    bool isActive() const { return (agentFlags & DT_CROWDAGENT_ACTIVE) != 0; }
};

struct AgentAnimation
{
    float initialPosition[3];
    float startPosition[3];
    float endPosition[3];
    dtPolyRef linkRef;
    float travelled;
    float travelLength;
};

enum CrowdObstacleShapeType
{
    kCrowdObstacleFree = 0,
    kCrowdObstacleCapsule = 1,
    kCrowdObstacleBox = 2
};

struct CrowdObstacle
{
    float position[3];
    float velocity[3];
    float extents[3];
    float worldExtents[3];
    float axisX[3];
    float axisY[3];
    float axisZ[3];
    int shape;
    int nextFree;
};

// What neighbour collection reads of one inserted agent or obstacle, copied
// when it goes into the proximity grid (nothing moves until the neighbours
// are collected), so that each candidate costs one small record instead of
// the large agent or obstacle it stands for.
struct CrowdProximityItem
{
    float position[3];
    float radius;  // an obstacle's: its world extents' x-z length
    float minY;    // the vertical span
    float maxY;
    float speed;   // the length of its velocity
    int priority;  // agents' avoidance priority
};

class dtCrowd
{
public:
    dtCrowd();
    ~dtCrowd();

    bool init(int capacity);
    void purge();
    // False when any query cannot be made: no job may run without its query.
    bool setNavMesh(const dtNavMesh* navMesh, const dtCrowdHeightQuery* heightQuery, float extentBase, int maxNodes);
    bool ReserveAgents(int n);
    bool ReserveObstacles(int n);
    void ResizeProximityGrid();
    void setObstacleAvoidanceParams(int slot, const dtObstacleAvoidanceParams* params);
    const dtObstacleAvoidanceParams* getObstacleAvoidanceParams(int slot) const;
    void SetAvoidancePredictionTime(float seconds);
    float GetAvoidancePredictionTime() const { return m_AvoidancePredictionTime; }
    void SetPathfindingIterationsPerFrame(int iterations) { m_MaxPathIterations = iterations; }
    int GetPathfindingIterationsPerFrame() const { return m_MaxPathIterations; }

    // Agents.
    bool addAgent(dtCrowdHandle& h, const float* pos, const dtCrowdAgentParams* params);
    void removeAgent(dtCrowdHandle& h);
    bool updateAgentParameters(dtCrowdHandle h, const dtCrowdAgentParams* params);
    bool requestMoveTarget(int idx, const float* pos);
    bool requestMoveTarget(int idx, dtPolyRef ref, const float* pos);
    bool setAgentPath(dtCrowdHandle h, const float* startPos, const float* endPos, const dtPolyRef* path, int npath, bool partial);
    void resetAgentPath(dtCrowdHandle h);
    void completeOffMeshLink(int idx, bool snapToEnd);
    void stopExplicit(dtCrowdHandle h, bool stop);
    bool updateAgentPosition(dtCrowdHandle h, const float* pos);
    bool moveAgent(dtCrowdHandle h, const float* pos);
    bool updateAgentVelocity(dtCrowdHandle h, const float* vel);

    // Queries.
    const dtCrowdAgent* getAgent(dtCrowdHandle h) const;
    dtCrowdAgent* getAgent(dtCrowdHandle h);
    const dtQueryFilter* getAgentFilter(int idx) const;
    const AgentAnimation* getAgentAnimation(dtCrowdHandle h) const;
    void setAgentAnimationPolyRef(dtCrowdHandle h, dtPolyRef ref);
    bool hasPath(int idx) const;
    void getMoveTarget(dtCrowdHandle h, float* out) const;
    void getSteerTarget(dtCrowdHandle h, float* out) const;
    void markPathStale(int idx);
    float CalculateRemainingPath(dtCrowdHandle h) const;
    int getAgentNeighbours(dtCrowdHandle h, dtCrowdHandle* out, int max) const;
    const dtCrowdAgent* getAgentFromProximityIndex(int i) const;
    const CrowdObstacle* getObstacleFromProximityIndex(int i) const;
    int getAgentCount() const { return m_MaxAgents; }
    int getActiveAgentCount() const { return m_NumActiveAgents; }
    int getMoveRequestCount() const { return m_MoveRequestCount; }
    const dtPathQueue& getPathQueue() const { return m_PathQueue; }
    const dtProximityGrid* getGrid() const { return m_Grid; }
    const CrowdProximityItem* getProximityItems() const { return m_ProximityItems; }
    const float* getQueryExtents() const { return m_QueryExtents; }
    const dtNavMeshQuery* getNavMeshQuery() const { return m_NavQuery; }

    // Filters and costs.
    void initializeAgentFilter(dtCrowdHandle h, const float* costs, int n);
    void updateAgentFilterCost(int idx, int area, float cost);
    void UpdateFilterCost(int area, float cost);

    // Obstacles.
    bool AddObstacle(dtCrowdHandle& h);
    void RemoveObstacle(dtCrowdHandle& h);
    const CrowdObstacle* GetObstacle(dtCrowdHandle h) const;
    bool SetObstaclePositionAndVelocity(dtCrowdHandle h, const float* pos, const float* vel);
    bool SetObstacleCylinder(dtCrowdHandle h, const float* extents, const float* axisX, const float* axisY, const float* axisZ);
    bool SetObstacleBox(dtCrowdHandle h, const float* extents, const float* axisX, const float* axisY, const float* axisZ);
    int getObstacleCount() const { return m_MaxObstacles; }

    // Off-mesh link occupancy.
    void OccupyRef(dtPolyRef ref) { m_OccupiedRefs.insert(ref); }
    bool IsRefOccupied(dtPolyRef ref) const { return m_OccupiedRefs.count(ref) != 0; }

    // Per frame.
    void update(float dt, dtCrowdAgentDebugInfo* debug = nullptr, int debugIndex = -1);
    void UpdateMoveRequest();
    void UpdateTopologyOptimization(float dt);
    void UpdateProximityGrid();

    // The sixteen job queries shared by every crowd; k may be out of range.
    static dtNavMeshQuery* GetStaticQuery(int k);

private:
    dtCrowd(const dtCrowd&);
    dtCrowd& operator=(const dtCrowd&);
    friend struct CrowdPipeline;

    bool validAgent(int idx) const { return idx >= 0 && idx < m_MaxAgents && m_Agents[idx].isActive(); }
    bool validObstacle(int idx) const { return idx >= 0 && idx < m_MaxObstacles && m_Obstacles[idx].shape != kCrowdObstacleFree; }
    void removeMoveRequest(int idx);
    void idleReset(dtCrowdAgent& agent, dtPolyRef ref, const float* pos);
    void placeOnPolygon(dtCrowdAgent& agent, dtPolyRef ref, const float* pos);
    bool findNearest(const float* pos, const dtQueryFilter* filter, dtPolyRef* ref, float* nearest) const;
    bool setObstacleShape(dtCrowdHandle h, int shape, const float* extents, const float* axisX, const float* axisY, const float* axisZ);
    void UpdateProximityGridCellSize();
    void InsertActiveAgentsIntoProximityGrid();
    static bool AllocateStaticQueries(const dtNavMesh* navMesh);
    static void FreeStaticQueries();

    int m_MaxAgents;
    int m_AgentFreeList;
    dtQueryFilter* m_DefaultFilter;
    dtCrowdAgent* m_Agents;
    AgentAnimation* m_AgentAnimations;
    dtQueryFilter* m_AgentFilters;
    dtPathQueue m_PathQueue;
    dtObstacleAvoidanceParams m_AvoidanceParams[DT_CROWD_MAX_AVOIDANCE_PARAMS];
    dtObstacleAvoidanceQuery* m_AvoidanceQuery;
    dtProximityGrid* m_Grid;
    // Indexed by proximity index; as many as the grid's agents and
    // obstacles, made and replaced with the grid.
    CrowdProximityItem* m_ProximityItems;
    int m_ProximityItemCapacity;
    dtPolyRef* m_PathResult;
    int m_PathResultCapacity;
    std::set<dtPolyRef> m_OccupiedRefs;
    int* m_ActiveAgents;
    int* m_ActiveObstacles;
    int m_NumActiveAgents;
    int m_NumActiveObstacles;
    int m_MaxObstacles;
    int m_ObstacleFreeList;
    CrowdObstacle* m_Obstacles;
    bool m_RecordPathQueryInfo;
    dtPathQueryInfo** m_PathQueryInfos;
    float m_QueryExtents[3];
    float m_AvoidancePredictionTime;
    int m_MaxPathIterations;
    dtPathQueueRef m_PathRequestId;
    int* m_MoveRequests;
    int m_MoveRequestCount;
    dtNavMeshQuery* m_NavQuery;
    const dtCrowdHeightQuery* m_HeightQuery;
};
