#pragma once
// The navigation markers, in the navigation group: the manager's per-frame
// work, the crowd's update steps and jobs, and the carving of tiles with its
// dynamic mesh. They live together so that the crowd, the carving and the
// manager (which stand in different areas) bracket their work with the same
// markers, and so that the profiler's view of navigation is one list.
#include "Runtime/Profiler/Profiler.h"

namespace NavMeshProfiler
{
// The manager.
extern const ProfilerInformation kNavMeshManager;
extern const ProfilerInformation kAgentTransform;
extern const ProfilerInformation kAgentTransformChangedMessage;
extern const ProfilerInformation kObstacleTransform;
extern const ProfilerInformation kOffMeshLinkPosition;
// The crowd.
extern const ProfilerInformation kCrowdPathfinding;
extern const ProfilerInformation kCrowdPathOptimization;
extern const ProfilerInformation kCrowdProximityInsert;
extern const ProfilerInformation kCrowdProximityCollect;
extern const ProfilerInformation kCrowdValidatePath;
extern const ProfilerInformation kCrowdRepathTrigger;
extern const ProfilerInformation kCrowdCorners;
extern const ProfilerInformation kCrowdSteering;
extern const ProfilerInformation kCrowdAvoidance;
extern const ProfilerInformation kCrowdIntegrate;
extern const ProfilerInformation kCrowdCollision;
extern const ProfilerInformation kCrowdMovement;
extern const ProfilerInformation kCrowdHeightMesh;
extern const ProfilerInformation kCrowdOffMeshLinkTrigger;
extern const ProfilerInformation kCrowdOffMeshLinkMovement;
// Carving.
extern const ProfilerInformation kCarvingPrepare;
extern const ProfilerInformation kCarvingClipping;
extern const ProfilerInformation kCarvingApplyResults;
extern const ProfilerInformation kCarvingConvexHulls;
extern const ProfilerInformation kCarvingBuildBVTree;
extern const ProfilerInformation kCarvingProjectVertices;
// The dynamic mesh of a carved tile.
extern const ProfilerInformation kDynamicMeshTileToDynamicMesh;
extern const ProfilerInformation kDynamicMeshClipDetailMesh;
extern const ProfilerInformation kDynamicMeshDynamicMeshToTile;
extern const ProfilerInformation kDynamicMeshWriteDetailMesh;
extern const ProfilerInformation kDynamicMeshCreate;
extern const ProfilerInformation kDynamicMeshFindNeighbors;
extern const ProfilerInformation kDynamicMeshClipPolys;

// Every marker above, in that order, for the profiler's tools and the tests.
enum { kMarkerCount = 33 };
extern const ProfilerInformation* const kAllMarkers[kMarkerCount];
}
