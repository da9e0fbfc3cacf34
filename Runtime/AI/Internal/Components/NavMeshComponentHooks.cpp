/*
 * Free functions that match the signatures of the navigation manager's hook table and pass each
 * call on to an agent, obstacle or link component. InstallComponentHooks stores their addresses in
 * the table it is given, and from then on control runs from the manager through an entry into the
 * component. Results come back as return values or through reference parameters, and no state is
 * kept here. The lookups by game object or instance ID answer -1 or 0 when there is no such
 * component.
 */
#include "Runtime/AI/Internal/Components/NavMeshComponentHooks.h"
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/BaseClasses/GameObject.h"

namespace
{
GameObject* AgentGameObject(NavMeshAgent& agent) { return agent.GetGameObjectPtr(); }
GameObject* ObstacleGameObject(NavMeshObstacle& obstacle) { return obstacle.GetGameObjectPtr(); }

// An agent that is not registered also holds -1, so the caller cannot tell it from an object
// without an agent.
int AgentHandleOn(GameObject& gameObject)
{
    const NavMeshAgent* agent = gameObject.QueryComponent<NavMeshAgent>();
    return agent ? agent->GetManagerHandle() : -1;
}

int ObstacleHandleOn(GameObject& gameObject)
{
    const NavMeshObstacle* obstacle = gameObject.QueryComponent<NavMeshObstacle>();
    return obstacle ? obstacle->GetManagerHandle() : -1;
}

uint64_t GetAnimationPolyRef(NavMeshAgent& agent) { return agent.GetInternalAnimationPolyRef(); }
void SetAnimationPolyRef(NavMeshAgent& agent, uint64_t ref) { agent.SetInternalAnimationPolyRef(ref); }

// The manager's transform jobs come through here off the main thread, so it must touch nothing
// beyond the agent it is given.
int UpdateAgentTransform(NavMeshAgent& agent, float deltaTime, Transform*& transform)
{
    return agent.UpdateTransformGetMessageMask(deltaTime, &transform);
}

void RemoveAgentFromCrowd(NavMeshAgent& agent) { agent.RemoveFromCrowdSystem(); }
void AgentNavMeshAdded(NavMeshAgent& agent) { agent.OnNavMeshAdded(); }

void UpdateObstacleState(NavMeshObstacle& obstacle) { obstacle.UpdateState(); }
bool ObstacleCarves(NavMeshObstacle& obstacle) { return obstacle.GetCarving(); }
bool ObstacleMoving(NavMeshObstacle& obstacle) { return obstacle.IsMoving(); }

void GetCrowdObstacleShape(NavMeshObstacle& obstacle, NavMeshManager::CrowdObstacleShape& shape)
{
    shape.shape = obstacle.GetShape();
    shape.extents = obstacle.GetWorldExtents();
    shape.velocity = obstacle.GetVelocity();
    obstacle.GetWorldCenterAndAxes(shape.center, shape.xAxis, shape.yAxis, shape.zAxis);
}

void ObstacleNavMeshCleanup(NavMeshObstacle& obstacle) { obstacle.OnNavMeshCleanup(); }

void UpdateLinkPositions(OffMeshLink& link, bool movedOnly)
{
    if (movedOnly)
        link.UpdateMovedPositions();
    else
        link.UpdatePositions();
}

void LinkNavMeshCleanup(OffMeshLink& link) { link.OnNavMeshCleanup(); }

// Takes an ID because the link may be gone by the time it is asked for. The class check must come
// before the cast, since an ID can name any kind of object.
uint64_t LinkConnectionOf(int instanceID)
{
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr || !object->IsDerivedFrom(OffMeshLink::GetClassIDStatic()))
        return 0;
    return static_cast<OffMeshLink*>(object)->GetConnectionRef();
}
}

// A function above has no effect until its address is assigned here.
void InstallComponentHooks(NavMeshManager::ComponentHooks& hooks)
{
    hooks.agentGameObject = &AgentGameObject;
    hooks.obstacleGameObject = &ObstacleGameObject;
    hooks.agentHandleOn = &AgentHandleOn;
    hooks.obstacleHandleOn = &ObstacleHandleOn;
    hooks.getInternalAnimationPolyRef = &GetAnimationPolyRef;
    hooks.setInternalAnimationPolyRef = &SetAnimationPolyRef;
    hooks.updateTransformGetMessageMask = &UpdateAgentTransform;
    hooks.removeAgentFromCrowd = &RemoveAgentFromCrowd;
    hooks.agentNavMeshAdded = &AgentNavMeshAdded;
    hooks.updateObstacleState = &UpdateObstacleState;
    hooks.obstacleCarves = &ObstacleCarves;
    hooks.obstacleMoving = &ObstacleMoving;
    hooks.getCrowdObstacleShape = &GetCrowdObstacleShape;
    hooks.obstacleNavMeshCleanup = &ObstacleNavMeshCleanup;
    hooks.updateLinkPositions = &UpdateLinkPositions;
    hooks.linkNavMeshCleanup = &LinkNavMeshCleanup;
    hooks.linkConnectionOf = &LinkConnectionOf;
}
