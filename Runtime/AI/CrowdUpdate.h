#pragma once
// One frame of the crowd: path validation and repair, destination requests,
// neighbours, steering, avoidance, collisions, movement on the navmesh,
// off-mesh link traversal and measured velocities. Per-agent work runs as
// jobs over ranges of the active-agent list, one fence per phase; work on
// shared state runs on the calling thread between the phases. Job k uses
// static query k and a stack-local avoidance query, so no query is shared.
#include "Runtime/AI/Crowd.h"

// One job's range.
struct UpdateCrowdInfo
{
    dtCrowdAgent* agents;
    AgentAnimation* animations;
    const int* activeAgents;
    int count;
};

// What every job reads.
struct ReadonlyCrowdInfo
{
    const dtCrowdHeightQuery* heightQuery;
    dtObstacleAvoidanceParams avoidanceParams[DT_CROWD_MAX_AVOIDANCE_PARAMS];
    const dtProximityGrid* grid;
    const CrowdProximityItem* proximityItems; // with the grid
    const dtQueryFilter* filters;
    dtCrowdAgent* agents;
    const CrowdObstacle* obstacles;
    const int* activeAgents;
    const int* activeObstacles;
    int activeAgentCount;
    int activeObstacleCount;
    float predictionTime;
    float queryExtents[3];
};

static const int kMaxCrowdJobs = 16;

// The job argument.
struct CrowdInfo
{
    UpdateCrowdInfo ranges[kMaxCrowdJobs];
    dtNavMeshQuery* queries[kMaxCrowdJobs];
    ReadonlyCrowdInfo readonly;
    dtCrowd* crowd;
    float dt;
};

void CrowdUpdateMultiThreaded(const ReadonlyCrowdInfo& info, UpdateCrowdInfo& all, dtCrowd* crowd, float dt);
// With workerThreads worker threads (the job queue's count when -1).
int CalculateNumberOfJobs(const UpdateCrowdInfo& all, int workerThreads = -1);
void PrepareJobData(const UpdateCrowdInfo& all, UpdateCrowdInfo* jobs, int n);

void UpdatePathJob(CrowdInfo* info, unsigned job);
void UpdateProximityJob(CrowdInfo* info, unsigned job);
void UpdateSteeringJob(CrowdInfo* info, unsigned job);
void UpdateAvoidanceJob(CrowdInfo* info, unsigned job);
void UpdateMoveJob(CrowdInfo* info, unsigned job);
void UpdateVelocityJob(CrowdInfo* info, unsigned job);

void CollectNeighbourObstacles(dtCrowdAgent& agent, int selfIndex, const ReadonlyCrowdInfo& info);
float CalculateKnownPathLength(const float* pos, int ncorners, const unsigned char* cornerTypes, const float* cornerPositions,
    const dtPathCorridor* corridor);
void CalculateRangeBounds(float T, float* rect, const float* pos, const float* vel, const float* ext);
