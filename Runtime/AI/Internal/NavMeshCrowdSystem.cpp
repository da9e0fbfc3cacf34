/*
 * Fills the crowd entries of the manager's system hooks with small functions over dtCrowd.
 * InstallCrowdSystemHooks stores their addresses, and the manager later calls through them with
 * the crowd pointer that CreateCrowd gave it. The manager holds that pointer and returns it
 * through DestroyCrowd; nothing is kept here between calls.
 */
#include "Runtime/AI/Internal/NavMeshCrowdSystem.h"
#include "Runtime/AI/Crowd.h"
#include "Runtime/AI/Internal/HeightMeshQuery.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
dtCrowd* CreateCrowd(int capacity)
{
    dtCrowd* crowd = KORVI_NEW(dtCrowd, kMemAI)();
    // A crowd that cannot be set up is deleted here, so the caller gets either a ready crowd or
    // null and has nothing half-made to release.
    if (crowd && !crowd->init(capacity))
    {
        KORVI_DELETE(crowd, kMemAI);
        return nullptr;
    }
    return crowd;
}

void DestroyCrowd(dtCrowd* crowd) { KORVI_DELETE(crowd, kMemAI); }

void SetAvoidanceSampling(dtCrowd& crowd, int slot, const NavMeshManager::AvoidanceSampling& sampling)
{
    // Starts from a copy of slot 0, so a slot differs from it in these three values only. Slot 0
    // must therefore hold its parameters before the other slots are written.
    dtObstacleAvoidanceParams params = *crowd.getObstacleAvoidanceParams(0);
    params.divisions = sampling.divisions;
    params.rings = sampling.rings;
    params.depth = sampling.depth;
    crowd.setObstacleAvoidanceParams(slot, &params);
}

void SetCrowdSettings(dtCrowd& crowd, float avoidancePredictionTime, int pathfindingIterationsPerFrame)
{
    crowd.SetAvoidancePredictionTime(avoidancePredictionTime);
    crowd.SetPathfindingIterationsPerFrame(pathfindingIterationsPerFrame);
}

bool SetCrowdNavMesh(dtCrowd& crowd, const dtNavMesh* navMesh, const HeightMeshQuery* heightMeshQuery, float extentBase, int maxNodes)
{
    return crowd.setNavMesh(navMesh, heightMeshQuery, extentBase, maxNodes);
}

void UpdateCrowd(dtCrowd& crowd, float deltaTime) { crowd.update(deltaTime); }
void UpdateCrowdFilterCost(dtCrowd& crowd, int area, float cost) { crowd.UpdateFilterCost(area, cost); }
void AddCrowdObstacle(dtCrowd& crowd, int& handle) { crowd.AddObstacle(handle); }
void RemoveCrowdObstacle(dtCrowd& crowd, int handle) { crowd.RemoveObstacle(handle); }

void SetCrowdObstacle(dtCrowd& crowd, int handle, const NavMeshManager::CrowdObstacleShape& shape)
{
    const float extents[3] = {shape.extents.x, shape.extents.y, shape.extents.z};
    const float x[3] = {shape.xAxis.x, shape.xAxis.y, shape.xAxis.z};
    const float y[3] = {shape.yAxis.x, shape.yAxis.y, shape.yAxis.z};
    const float z[3] = {shape.zAxis.x, shape.zAxis.y, shape.zAxis.z};
    const float centre[3] = {shape.center.x, shape.center.y, shape.center.z};
    const float velocity[3] = {shape.velocity.x, shape.velocity.y, shape.velocity.z};
    // Shape 1 is the box; every other value is taken as a cylinder.
    if (shape.shape == 1)
        crowd.SetObstacleBox(handle, extents, x, y, z);
    else
        crowd.SetObstacleCylinder(handle, extents, x, y, z);
    crowd.SetObstaclePositionAndVelocity(handle, centre, velocity);
}
}

void InstallCrowdSystemHooks(NavMeshManager::SystemHooks& hooks)
{
    // Only these entries are assigned, so a second call changes nothing and carving entries set
    // earlier survive.
    hooks.createCrowd = &CreateCrowd;
    hooks.destroyCrowd = &DestroyCrowd;
    hooks.setAvoidanceSampling = &SetAvoidanceSampling;
    hooks.setCrowdSettings = &SetCrowdSettings;
    hooks.setCrowdNavMesh = &SetCrowdNavMesh;
    hooks.updateCrowd = &UpdateCrowd;
    hooks.updateCrowdFilterCost = &UpdateCrowdFilterCost;
    hooks.addCrowdObstacle = &AddCrowdObstacle;
    hooks.removeCrowdObstacle = &RemoveCrowdObstacle;
    hooks.setCrowdObstacle = &SetCrowdObstacle;
}
