/*
 * Defines the profiler markers for navigation work and a table of their addresses. Every marker is
 * built with the group kGroupNavigation, so the name string is what tells one from another. Apart
 * from the manager's own marker, the names carry a dotted prefix: Components, Crowd, Carving or
 * DynamicMesh. Code that times its work refers to a marker by its variable, while code that needs
 * the whole set walks kAllMarkers. A new marker therefore needs a definition here, an extern
 * declaration in the header, a table entry and a higher kMarkerCount.
 */
#include "Runtime/AI/NavMeshProfilerMarkers.h"

namespace NavMeshProfiler
{
// A namespace-scope const has internal linkage by default in C++. The extern declarations in the
// included header give these objects external linkage, so without that include other areas would
// fail to link against them.
const ProfilerInformation kNavMeshManager("NavMeshManager", kGroupNavigation);
const ProfilerInformation kAgentTransform("Components.NavMeshAgent.Transform", kGroupNavigation);
const ProfilerInformation kAgentTransformChangedMessage("Components.NavMeshAgent.TransformChangedMessage", kGroupNavigation);
const ProfilerInformation kObstacleTransform("Components.NavMeshObstacle.Transform", kGroupNavigation);
const ProfilerInformation kOffMeshLinkPosition("Components.OffMeshLink.Position", kGroupNavigation);
const ProfilerInformation kCrowdPathfinding("Crowd.Pathfinding", kGroupNavigation);
const ProfilerInformation kCrowdPathOptimization("Crowd.PathOptimization", kGroupNavigation);
const ProfilerInformation kCrowdProximityInsert("Crowd.Proximity.Insert", kGroupNavigation);
const ProfilerInformation kCrowdProximityCollect("Crowd.Proximity.Collect", kGroupNavigation);
const ProfilerInformation kCrowdValidatePath("Crowd.ValidatePath", kGroupNavigation);
const ProfilerInformation kCrowdRepathTrigger("Crowd.RepathTrigger", kGroupNavigation);
const ProfilerInformation kCrowdCorners("Crowd.Corners", kGroupNavigation);
const ProfilerInformation kCrowdSteering("Crowd.Steering", kGroupNavigation);
const ProfilerInformation kCrowdAvoidance("Crowd.Avoidance", kGroupNavigation);
const ProfilerInformation kCrowdIntegrate("Crowd.Integrate", kGroupNavigation);
const ProfilerInformation kCrowdCollision("Crowd.Collision", kGroupNavigation);
const ProfilerInformation kCrowdMovement("Crowd.Movement", kGroupNavigation);
const ProfilerInformation kCrowdHeightMesh("Crowd.HeightMesh", kGroupNavigation);
const ProfilerInformation kCrowdOffMeshLinkTrigger("Crowd.OffMeshLinkTrigger", kGroupNavigation);
const ProfilerInformation kCrowdOffMeshLinkMovement("Crowd.OffMeshLinkMovement", kGroupNavigation);
const ProfilerInformation kCarvingPrepare("Carving.Prepare", kGroupNavigation);
const ProfilerInformation kCarvingClipping("Carving.Clipping", kGroupNavigation);
const ProfilerInformation kCarvingApplyResults("Carving.ApplyResults", kGroupNavigation);
const ProfilerInformation kCarvingConvexHulls("Carving.ConvexHulls", kGroupNavigation);
const ProfilerInformation kCarvingBuildBVTree("Carving.BuildBVTree", kGroupNavigation);
const ProfilerInformation kCarvingProjectVertices("Carving.ProjectVertices", kGroupNavigation);
const ProfilerInformation kDynamicMeshTileToDynamicMesh("DynamicMesh.TileToDynamicMesh", kGroupNavigation);
const ProfilerInformation kDynamicMeshClipDetailMesh("DynamicMesh.ClipDetailMesh", kGroupNavigation);
const ProfilerInformation kDynamicMeshDynamicMeshToTile("DynamicMesh.DynamicMeshToTile", kGroupNavigation);
const ProfilerInformation kDynamicMeshWriteDetailMesh("DynamicMesh.WriteDetailMesh", kGroupNavigation);
const ProfilerInformation kDynamicMeshCreate("DynamicMesh.Create", kGroupNavigation);
const ProfilerInformation kDynamicMeshFindNeighbors("DynamicMesh.FindNeighbors", kGroupNavigation);
const ProfilerInformation kDynamicMeshClipPolys("DynamicMesh.ClipPolys", kGroupNavigation);

// The order follows the header: 5 manager and component markers, 15 for the crowd, 6 for carving
// and 7 for the dynamic mesh, which makes 33. One entry too many does not compile, but one too few
// compiles and leaves a null pointer at the end, so change the count and the list together. The
// entries are addresses of static objects, so the table is filled before any dynamic
// initialization runs.
const ProfilerInformation* const kAllMarkers[kMarkerCount] = {
    &kNavMeshManager, &kAgentTransform, &kAgentTransformChangedMessage, &kObstacleTransform, &kOffMeshLinkPosition,
    &kCrowdPathfinding, &kCrowdPathOptimization, &kCrowdProximityInsert, &kCrowdProximityCollect, &kCrowdValidatePath,
    &kCrowdRepathTrigger, &kCrowdCorners, &kCrowdSteering, &kCrowdAvoidance, &kCrowdIntegrate, &kCrowdCollision,
    &kCrowdMovement, &kCrowdHeightMesh, &kCrowdOffMeshLinkTrigger, &kCrowdOffMeshLinkMovement, &kCarvingPrepare,
    &kCarvingClipping, &kCarvingApplyResults, &kCarvingConvexHulls, &kCarvingBuildBVTree, &kCarvingProjectVertices,
    &kDynamicMeshTileToDynamicMesh, &kDynamicMeshClipDetailMesh, &kDynamicMeshDynamicMeshToTile,
    &kDynamicMeshWriteDetailMesh, &kDynamicMeshCreate, &kDynamicMeshFindNeighbors, &kDynamicMeshClipPolys};
}
