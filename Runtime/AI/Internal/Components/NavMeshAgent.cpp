/*
 * Ties a scene object to the simulated agent that stands for it in the navigation crowd. The
 * settings live here, are brought into range by CheckConsistency and reach the crowd through
 * FillAgentParams, both on joining and whenever UpdateActiveAgentParameters runs. The crowd holds
 * the agent's position, path and velocity; this side keeps a handle, set to -1 on leaving, and
 * calls made outside the crowd log an error or give a neutral answer.
 * UpdateTransformGetMessageMask copies the simulated position and yaw to the transform, while
 * OnTransformChanged carries outside moves back. Crowd positions are ground points, m_BaseOffset
 * away from the object's pivot along its local up axis, so positions are converted in both
 * directions.
 */
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include <cmath>
#include <limits>
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Has two uses: in m_Yaw it marks a yaw that must be read again from the transform, and it is
    // the remaining distance reported outside the crowd.
    const float kInfinity = std::numeric_limits<float>::infinity();
    // Lower bound of radius and height. It is applied to the stored values and again after
    // scaling, so an object with zero scale still gives the crowd a positive size.
    const float kMinDimension = 0.00001f;
    const float kPi = 3.14159265358979323846f;

    // Stored and scripted settings are outside data: NaN takes the lower
    // bound, as does anything below it.
    float AtLeast(float v, float lower) { return v >= lower ? v : lower; }
    float Clamp(float v, float lower, float upper) { return v >= lower ? (v <= upper ? v : upper) : lower; }

    Vector3f ToVector(const float* v) { return Vector3f(v[0], v[1], v[2]); }
    bool IsFiniteTarget(const Vector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

    // Shared error for calls that need a crowd agent. It only logs, so the caller must still
    // return its own neutral value.
    void NotOnNavMesh(const char* operation)
    {
        char message[160];
        snprintf(message, sizeof(message), "\"%s\" can only be called on an active agent that has been placed on a NavMesh.", operation);
        ErrorString(message);
    }

    // A message whose data is not an int becomes mask 0, which makes OnTransformChanged do
    // nothing.
    void AgentTransformChangedMessage(void* receiver, int, MessageData& data)
    {
        static_cast<NavMeshAgent*>(receiver)->OnTransformChanged(data.type == kMessageParameterInt ? data.GetInt() : 0);
    }

    // May be null. Methods that already hold a crowd agent use the result unchecked, because the
    // agent was reached through this same manager.
    NavMeshManager* Manager() { return GetNavMeshManagerPtr(); }

    // The rotation by yaw about the up axis; pitch and roll are dropped.
    Quaternionf YawRotation(float yaw) { return Quaternionf(0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)); }
}

// Reset also sets m_Yaw to infinity, so the first turn starts from the transform's own heading.
NavMeshAgent::NavMeshAgent(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode), m_Yaw(kInfinity)
{
    Reset();
}

NavMeshAgent::~NavMeshAgent()
{
}

// The strings are the keys of the stored data, so they must stay as they are even where they
// differ from the member, as "avoidancePriority" does. Values read here are unchecked until
// AwakeFromLoad runs CheckConsistency.
template<class TransferFunction>
void NavMeshAgent::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_Acceleration, "m_Acceleration");
    transfer.Transfer(m_AvoidancePriority, "avoidancePriority");
    transfer.Transfer(m_AngularSpeed, "m_AngularSpeed");
    transfer.Transfer(m_StoppingDistance, "m_StoppingDistance");
    transfer.Transfer(m_AutoTraverseOffMeshLink, "m_AutoTraverseOffMeshLink");
    transfer.Transfer(m_AutoBraking, "m_AutoBraking");
    transfer.Transfer(m_AutoRepath, "m_AutoRepath");
    // The three bools before this take a byte apiece; the padding puts the next float back on its
    // boundary. Moving or adding a bool without keeping this step changes the stored layout.
    transfer.Align();
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_BaseOffset, "m_BaseOffset");
    transfer.Transfer(m_WalkableMask, "m_WalkableMask");
    // The local int fixes the stored type whatever the member's type is. It holds the current
    // value when writing and receives the stored one when reading, so the assignment back suits
    // both directions.
    int avoidanceType = m_ObstacleAvoidanceType;
    transfer.Transfer(avoidanceType, "m_ObstacleAvoidanceType");
    m_ObstacleAvoidanceType = avoidanceType;
}

IMPLEMENT_OBJECT_SERIALIZE(NavMeshAgent)

void NavMeshAgent::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &AgentTransformChangedMessage, kMessageParameterInt);
}

void NavMeshAgent::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Height = 2.0f;
    m_BaseOffset = 0.0f;
    m_Speed = 3.5f;
    m_AngularSpeed = 120.0f;
    m_Yaw = kInfinity;
    m_Acceleration = 8.0f;
    m_StoppingDistance = 0.0f;
    // Forgets a link that ActivateCurrentOffMeshLink switched off earlier; the link itself is not
    // switched on again here.
    m_DeactivatedLinkInstanceID = 0;
    m_DeactivatedLinkRef = 0;
    m_ObstacleAvoidanceType = 4;
    m_WalkableMask = 0xFFFFFFFFu;
    m_AvoidancePriority = 50;
    m_AutoTraverseOffMeshLink = true;
    m_AutoBraking = true;
    m_AutoRepath = true;
    m_UpdateSwitches = kUpdatePosition | kUpdateRotation;
}

// Fits the agent to the object's local bounds, measured from the pivot to the far side. Bounds
// centred on the pivot with extents (0.5, 1, 0.5) give radius 0.5, height 2 and base offset 1,
// which puts the ground point at the bottom of the bounds. Without an object or bounds the plain
// defaults are used.
void NavMeshAgent::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds))
    {
        const Vector3f& c = bounds.GetCenter();
        const Vector3f& e = bounds.GetExtent();
        SetRadius(std::max(c.x + e.x, c.z + e.z));
        SetHeight(2.0f * (c.y + e.y));
        SetBaseOffset(c.y + e.y);
        return;
    }
    SetRadius(0.5f);
    SetHeight(2.0f);
    SetBaseOffset(0.0f);
}

// Works in two passes. The clamps deal with NaN, negative values and minus infinity; plus infinity
// passes AtLeast and is caught by the isfinite tests, which put back the default from Reset.
void NavMeshAgent::CheckConsistency()
{
    Super::CheckConsistency();
    m_AvoidancePriority = m_AvoidancePriority < 0 ? 0 : (m_AvoidancePriority > 99 ? 99 : m_AvoidancePriority);
    // The upper limit keeps even the square of the speed, 1e30, well inside the range of a float.
    m_Speed = Clamp(m_Speed, 0.0f, 1e15f);
    m_StoppingDistance = AtLeast(m_StoppingDistance, 0.0f);
    m_Acceleration = AtLeast(m_Acceleration, 0.0f);
    m_AngularSpeed = AtLeast(m_AngularSpeed, 0.0f);
    m_Height = AtLeast(m_Height, kMinDimension);
    m_Radius = AtLeast(m_Radius, kMinDimension);
    // Infinite sizes and rates would send the crowd's sums to infinity.
    if (!std::isfinite(m_StoppingDistance))
        m_StoppingDistance = 0.0f;
    if (!std::isfinite(m_Acceleration))
        m_Acceleration = 8.0f;
    if (!std::isfinite(m_AngularSpeed))
        m_AngularSpeed = 120.0f;
    if (!std::isfinite(m_Height))
        m_Height = 2.0f;
    if (!std::isfinite(m_Radius))
        m_Radius = 0.5f;
    // The offset may be negative, so it has no lower bound and only has to be finite.
    if (!std::isfinite(m_BaseOffset))
        m_BaseOffset = 0.0f;
    if (m_ObstacleAvoidanceType < 0 || m_ObstacleAvoidanceType > 4)
        m_ObstacleAvoidanceType = 4;
}

// Loaded values are checked here, and an agent already in the crowd gets them at once.
void NavMeshAgent::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateActiveAgentParameters();
}

// The check comes before the crowd test, so settings are put in range even while the agent is
// outside the crowd and are ready when it joins.
void NavMeshAgent::UpdateActiveAgentParameters()
{
    CheckConsistency();
    if (!InCrowdSystem())
        return;
    dtCrowdAgentParams params;
    FillAgentParams(params);
    GetCrowdSystem()->updateAgentParameters(m_AgentHandle, &params);
}

// The agent is upright and round, so the wider horizontal axis counts, and absolute values keep a
// mirrored object from getting a negative size. A world scale of (2, 1, -3) gives horizontal 3 and
// vertical 1.
void NavMeshAgent::CalculateDimensionScales(float& horizontal, float& vertical) const
{
    const Transform* transform = GetTransformPtr();
    const Vector3f s = transform ? transform->GetWorldScaleLossy() : Vector3f(1.0f, 1.0f, 1.0f);
    horizontal = std::max(std::fabs(s.x), std::fabs(s.z));
    vertical = std::fabs(s.y);
}

float NavMeshAgent::CalculateScaledRadius() const
{
    float h, v;
    CalculateDimensionScales(h, v);
    return m_Radius * h;
}

float NavMeshAgent::CalculateScaledHeight() const
{
    float h, v;
    CalculateDimensionScales(h, v);
    return m_Height * v;
}

// Expects settings that CheckConsistency has already put in range: the narrowing casts below
// depend on a priority of 0 to 99 and an avoidance type of 0 to 4.
void NavMeshAgent::FillAgentParams(dtCrowdAgentParams& params) const
{
    float horizontal, vertical;
    CalculateDimensionScales(horizontal, vertical);
    // The bound is needed again after scaling, because a zero scale would turn a valid radius into
    // 0.
    params.radius = AtLeast(m_Radius * horizontal, kMinDimension);
    params.height = AtLeast(m_Height * vertical, kMinDimension);
    params.acceleration = m_Acceleration;
    params.speed = m_Speed;
    params.stoppingDistance = m_StoppingDistance;
    params.areaMask = m_WalkableMask;
    // The crowd's scale runs the other way round: setting 0 becomes 99, the default 50 becomes 49
    // and 99 becomes 0.
    params.avoidancePriority = uint8_t(99 - m_AvoidancePriority);
    params.avoidanceType = uint8_t(m_ObstacleAvoidanceType);
    // One bit per behaviour: 1 avoidance, 2 automatic link traversal, 4 braking, 8 repathing.
    // Avoidance type 0 clears the first bit; the defaults from Reset set all four, giving 15.
    params.behaviourFlags = uint8_t((m_ObstacleAvoidanceType != 0 ? 1 : 0) | (m_AutoTraverseOffMeshLink ? 2 : 0) | (m_AutoBraking ? 4 : 0) |
                                    (m_AutoRepath ? 8 : 0));
}

void NavMeshAgent::SetBaseOffset(float v)
{
    m_BaseOffset = std::isfinite(v) ? v : 0.0f;
    // The agent keeps its ground position and the object is shifted to suit the new offset. With
    // position updates off the transform is left alone.
    if (InCrowdSystem() && GetUpdatePosition())
        SetTransformFromGroundPosition(ToVector(GetInternalAgent()->position));
}

void NavMeshAgent::SetUpdateRotation(bool v)
{
    if (v == GetUpdateRotation())
        return;
    m_UpdateSwitches = uint8_t(v ? m_UpdateSwitches | kUpdateRotation : m_UpdateSwitches & ~kUpdateRotation);
    // The object may have been turned by others while rotation updates were off, so the old yaw is
    // dropped and turning resumes from the current heading. Calls that change nothing return
    // earlier and keep the yaw.
    if (v)
        m_Yaw = kInfinity;
}

// --- crowd membership ---

void NavMeshAgent::AddToManager()
{
    // Registration fills m_ManagerHandle and stands even if joining the crowd fails, so that the
    // agent can still join later through OnNavMeshAdded. RemoveFromManager undoes the two steps in
    // reverse order.
    if (NavMeshManager* manager = Manager())
        manager->RegisterAgent(*this, m_ManagerHandle);
    AddToCrowdSystem();
}

void NavMeshAgent::RemoveFromManager()
{
    RemoveFromCrowdSystem();
    if (NavMeshManager* manager = Manager())
        manager->UnregisterAgent(m_ManagerHandle);
    m_ManagerHandle = -1;
}

// Does nothing outside play, when not added to the manager or when already in the crowd, so it can
// be called repeatedly. On failure it logs a warning and leaves the agent outside the crowd.
void NavMeshAgent::AddToCrowdSystem()
{
    if (!IsWorldPlaying() || !IsAddedToManager() || InCrowdSystem())
        return;
    NavMeshManager* manager = Manager();
    dtCrowd* crowd = manager ? manager->GetCrowdSystem() : nullptr;
    if (manager == nullptr || manager->GetInternalNavMesh() == nullptr || crowd == nullptr)
    {
        WarningString("Failed to create agent because there is no valid NavMesh");
        return;
    }
    dtCrowdAgentParams params;
    FillAgentParams(params);
    const Vector3f ground = GetGroundPositionFromTransform();
    // The crowd takes the address of x as an array of three floats, here and in the calls below,
    // so x, y and z must lie next to each other in Vector3f.
    if (!crowd->addAgent(m_AgentHandle, &ground.x, &params))
    {
        // InCrowdSystem must report false after a refusal, whatever the call left in the handle.
        m_AgentHandle = -1;
        DebugStringToFile("Failed to create agent because it is not close enough to the NavMesh", 0, __FILE__, __LINE__, kScriptingWarning,
                          GetInstanceID());
        return;
    }
    m_Yaw = kInfinity;
    float costs[32];
    const NavMeshAreas* areas = GetNavMeshAreas();
    // Fills the filter with the project's costs for all 32 areas, or 1 without area settings.
    // Costs set earlier through SetAreaCost are therefore lost whenever the agent joins again.
    for (int i = 0; i < 32; ++i)
        costs[i] = areas ? areas->GetAreaCost(unsigned(i)) : 1.0f;
    crowd->initializeAgentFilter(m_AgentHandle, costs, 32);
}

void NavMeshAgent::RemoveFromCrowdSystem()
{
    if (!InCrowdSystem())
        return;
    if (dtCrowd* crowd = GetCrowdSystem())
        crowd->removeAgent(m_AgentHandle);
    // Cleared even when the crowd no longer exists, so no stale handle is left for a later crowd.
    m_AgentHandle = -1;
}

// Gives agents that found no navmesh, or none close enough, another try.
void NavMeshAgent::OnNavMeshAdded()
{
    if (!InCrowdSystem())
        AddToCrowdSystem();
}

dtCrowd* NavMeshAgent::GetCrowdSystem() const
{
    NavMeshManager* manager = Manager();
    return manager ? manager->GetCrowdSystem() : nullptr;
}

dtNavMesh* NavMeshAgent::GetInternalNavMesh() const
{
    NavMeshManager* manager = Manager();
    return manager ? manager->GetInternalNavMesh() : nullptr;
}

// Null outside the crowd, and many methods below use that as their membership test. The agent
// belongs to the crowd, so the pointer is fetched anew rather than kept across calls that add or
// remove agents.
const dtCrowdAgent* NavMeshAgent::GetInternalAgent() const
{
    const dtCrowd* crowd = InCrowdSystem() ? GetCrowdSystem() : nullptr;
    return crowd ? crowd->getAgent(m_AgentHandle) : nullptr;
}

const dtQueryFilter* NavMeshAgent::GetFilter() const
{
    const dtCrowd* crowd = InCrowdSystem() ? GetCrowdSystem() : nullptr;
    return crowd ? crowd->getAgentFilter(m_AgentHandle) : nullptr;
}

// --- positions ---

Transform* NavMeshAgent::GetTransformPtr() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject ? gameObject->QueryComponentTransform() : nullptr;
}

// The offset is a local point, so the object's rotation and scale affect it. An unrotated,
// unscaled object at height 3 with offset 1 has its ground at height 2.
Vector3f NavMeshAgent::GetGroundPositionFromTransform() const
{
    const Transform* transform = GetTransformPtr();
    return transform ? transform->TransformPoint(Vector3f(0.0f, -m_BaseOffset, 0.0f)) : Vector3f(0.0f, 0.0f, 0.0f);
}

// The inverse of GetGroundPositionFromTransform: it moves the pivot so that the local offset point
// lands on p.
void NavMeshAgent::SetTransformFromGroundPosition(const Vector3f& p)
{
    if (Transform* transform = GetTransformPtr())
        transform->SetPositionWithLocalOffset(p, Vector3f(0.0f, -m_BaseOffset, 0.0f));
}

Vector3f NavMeshAgent::GetGroundPosition() const
{
    if (const dtCrowdAgent* agent = GetInternalAgent())
        return ToVector(agent->position);
    return GetGroundPositionFromTransform();
}

// Gives the pivot position that matches the simulated agent, which can differ from the transform's
// own position while position updates are off. Outside the crowd it is simply the transform's
// position.
Vector3f NavMeshAgent::GetPosition() const
{
    const Transform* transform = GetTransformPtr();
    const dtCrowdAgent* agent = GetInternalAgent();
    if (agent == nullptr || transform == nullptr)
        return transform ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    return transform->TransformPointWithLocalOffset(ToVector(agent->position), Vector3f(0.0f, -m_BaseOffset, 0.0f));
}

void NavMeshAgent::SetPosition(const Vector3f& p)
{
    const Transform* transform = GetTransformPtr();
    if (!InCrowdSystem() || transform == nullptr)
        return;
    // Goes from pivot to ground, hence the positive offset here and the negative one in
    // GetPosition.
    const Vector3f ground = transform->TransformPointWithLocalOffset(p, Vector3f(0.0f, m_BaseOffset, 0.0f));
    GetCrowdSystem()->moveAgent(m_AgentHandle, &ground.x);
    // The transform takes the position read back from the crowd, not the requested one, so the
    // object and its agent agree after the move.
    if (GetUpdatePosition())
        SetTransformFromGroundPosition(ToVector(GetInternalAgent()->position));
}

void NavMeshAgent::Move(const Vector3f& offset)
{
    if (!InCrowdSystem())
    {
        NotOnNavMesh("Move");
        return;
    }
    // Starts from the agent's ground position rather than the transform, so the offset is right
    // even with position updates off.
    const Vector3f target = ToVector(GetInternalAgent()->position) + offset;
    GetCrowdSystem()->moveAgent(m_AgentHandle, &target.x);
    if (GetUpdatePosition())
        SetTransformFromGroundPosition(ToVector(GetInternalAgent()->position));
}

// Leaves the crowd before moving the object, so the transform change is not passed on as an agent
// move, then joins afresh at the new place. The old path and the agent's own area costs are lost.
// A false result means the agent is now outside the crowd, yet the object still stays at p.
bool NavMeshAgent::Warp(const Vector3f& p)
{
    RemoveFromCrowdSystem();
    if (Transform* transform = GetTransformPtr())
        transform->SetPosition(p);
    AddToCrowdSystem();
    return InCrowdSystem();
}

// --- destination, path and state ---

bool NavMeshAgent::SetDestination(const Vector3f& target)
{
    if (!InCrowdSystem())
    {
        NotOnNavMesh("SetDestination");
        return false;
    }
    // The result concerns the request, not the path; PathPending tells whether the target is still
    // being worked on.
    return GetCrowdSystem()->requestMoveTarget(m_AgentHandle, &target.x);
}

Vector3f NavMeshAgent::GetDestination() const
{
    // The infinite vector stands for having no destination, and no error is logged.
    if (!InCrowdSystem())
        return Vector3f::infinityVec;
    Vector3f out;
    GetCrowdSystem()->getMoveTarget(m_AgentHandle, &out.x);
    return out;
}

void NavMeshAgent::ResetPath()
{
    if (!InCrowdSystem())
        return NotOnNavMesh("ResetPath");
    GetCrowdSystem()->resetAgentPath(m_AgentHandle);
}

// Stop and Resume set and clear the same flag in the crowd and do not reset the path here;
// ResetPath does that.
void NavMeshAgent::Stop()
{
    if (!InCrowdSystem())
        return NotOnNavMesh("Stop");
    GetCrowdSystem()->stopExplicit(m_AgentHandle, true);
}

void NavMeshAgent::Resume()
{
    if (!InCrowdSystem())
        return NotOnNavMesh("Resume");
    GetCrowdSystem()->stopExplicit(m_AgentHandle, false);
}

bool NavMeshAgent::HasPath() const { return InCrowdSystem() && GetCrowdSystem()->hasPath(m_AgentHandle); }

float NavMeshAgent::GetRemainingDistance() const
{
    if (!InCrowdSystem())
    {
        NotOnNavMesh("GetRemainingDistance");
        return kInfinity;
    }
    return GetCrowdSystem()->CalculateRemainingPath(m_AgentHandle);
}

bool NavMeshAgent::IsPathValid() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    return agent && agent->pathCorridor.isPathValid();
}

bool NavMeshAgent::IsPathPartial() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    return agent && agent->pathCorridor.isPathPartial();
}

bool NavMeshAgent::IsPathStale() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    return agent && agent->pathCorridor.isPathStale();
}

// Validity is tested first, so a corridor that is both invalid and partial counts as invalid.
// Being outside the crowd also gives kPathInvalid.
int NavMeshAgent::GetPathStatus() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    if (agent == nullptr || !agent->pathCorridor.isPathValid())
        return kPathInvalid;
    return agent->pathCorridor.isPathPartial() ? kPathPartial : kPathComplete;
}

bool NavMeshAgent::PathPending() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    return agent && (agent->agentFlags & DT_CROWDAGENT_TARGET_PENDING) != 0;
}

bool NavMeshAgent::IsOnOffMeshLink() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    return agent && agent->agentState == DT_CROWDAGENT_STATE_OFFMESH;
}

Vector3f NavMeshAgent::GetVelocity() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    return agent ? ToVector(agent->measuredVelocity) : Vector3f(0.0f, 0.0f, 0.0f);
}

// This is the velocity the crowd chose for the agent, whereas GetVelocity reports the one measured
// from its movement.
Vector3f NavMeshAgent::GetDesiredVelocity() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    return agent ? ToVector(agent->newVelocity) : Vector3f(0.0f, 0.0f, 0.0f);
}

void NavMeshAgent::SetVelocity(const Vector3f& velocity)
{
    if (InCrowdSystem())
        GetCrowdSystem()->updateAgentVelocity(m_AgentHandle, &velocity.x);
}

Vector3f NavMeshAgent::GetSteeringTarget() const
{
    if (!InCrowdSystem())
    {
        const Transform* transform = GetTransformPtr();
        return transform ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    }
    Vector3f out;
    GetCrowdSystem()->getSteerTarget(m_AgentHandle, &out.x);
    return out;
}

Vector3f NavMeshAgent::GetEndPositionOfCurrentPath() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    return agent ? ToVector(agent->pathCorridor.getTarget()) : GetPosition();
}

void NavMeshAgent::CompleteOffMeshLink()
{
    if (!InCrowdSystem())
        return NotOnNavMesh("CompleteOffMeshLink");
    GetCrowdSystem()->completeOffMeshLink(m_AgentHandle, true);
}

// Changes the cost for this agent alone, in its filter inside the crowd. It lasts until the agent
// leaves, since joining fills the filter again.
void NavMeshAgent::SetAreaCost(unsigned int area, float cost)
{
    if (!InCrowdSystem())
        return NotOnNavMesh("SetAreaCost");
    // The index is unsigned, so a negative value from a caller arrives as a huge one and fails the
    // same test.
    if (area >= 32)
    {
        ErrorString("Area index out of bounds");
        return;
    }
    GetCrowdSystem()->updateAgentFilterCost(m_AgentHandle, int(area), cost);
}

float NavMeshAgent::GetAreaCost(unsigned int area) const
{
    if (!InCrowdSystem())
    {
        NotOnNavMesh("GetAreaCost");
        return 0.0f;
    }
    if (area >= 32)
    {
        ErrorString("Area index out of bounds");
        return 0.0f;
    }
    const dtQueryFilter* filter = GetFilter();
    return filter ? filter->getAreaCost(int(area)) : 0.0f;
}

uint64_t NavMeshAgent::GetInternalAnimationPolyRef() const
{
    if (!InCrowdSystem())
        return 0;
    const AgentAnimation* animation = GetCrowdSystem()->getAgentAnimation(m_AgentHandle);
    return animation ? animation->linkRef : 0;
}

void NavMeshAgent::SetInternalAnimationPolyRef(uint64_t ref)
{
    if (InCrowdSystem())
        GetCrowdSystem()->setAgentAnimationPolyRef(m_AgentHandle, ref);
}

// --- explicit paths and queries ---

bool NavMeshAgent::SetPath(const NavMeshPath* path)
{
    if (!InCrowdSystem())
    {
        NotOnNavMesh("SetPath");
        return false;
    }
    // A missing, invalid or empty path clears the current one as well as returning false, so the
    // agent does not go on along its old route.
    if (path == nullptr || path->m_PathStatus == kPathInvalid || path->GetPolygonCount() == 0)
    {
        ResetPath();
        return false;
    }
    dtCrowd* crowd = GetCrowdSystem();
    crowd->setAgentPath(m_AgentHandle, &path->m_SourcePosition.x, &path->m_TargetPosition.x, path->GetPolygonPath(), path->GetPolygonCount(),
                        path->m_PathStatus == kPathPartial);
    // Success means that the corridor now ends at the last polygon of the given path. If it ends
    // elsewhere, the result is false although the agent may have received a path.
    const dtPolyRef last = GetInternalAgent()->pathCorridor.getLastPoly();
    return last != 0 && last == path->GetPolygonPath()[path->GetPolygonCount() - 1];
}

void NavMeshAgent::CopyPath(NavMeshPath* path) const
{
    if (path == nullptr)
        return;
    const dtCrowdAgent* agent = GetInternalAgent();
    if (agent == nullptr)
    {
        path->SetPolygonCount(0);
        path->m_PathStatus = kPathInvalid;
        return;
    }
    const dtPathCorridor& corridor = agent->pathCorridor;
    const int count = corridor.getPathCount();
    // Room is made before the count is set and the polygons are written, as the loop stores
    // straight into the path's array.
    path->ReservePolygons(count);
    path->SetPolygonCount(count);
    for (int i = 0; i < count; ++i)
        path->GetPolygonPath()[i] = corridor.getPath()[i];
    path->m_SourcePosition = ToVector(corridor.getPos());
    path->m_TargetPosition = ToVector(corridor.getTarget());
    path->m_PathStatus = GetPathStatus();
}

bool NavMeshAgent::Raycast(const Vector3f& target, NavMeshHit* hit)
{
    const dtCrowdAgent* agent = GetInternalAgent();
    if (agent == nullptr)
    {
        NotOnNavMesh("Raycast");
        return false;
    }
    // Starts at the corridor's position, which belongs to the corridor's first polygon, and uses
    // the agent's own filter, so its area mask and costs apply.
    return Manager()->Raycast(hit, ToVector(agent->pathCorridor.getPos()), target, *GetFilter());
}

bool NavMeshAgent::DistanceToEdge(NavMeshHit* hit)
{
    const dtCrowdAgent* agent = GetInternalAgent();
    if (agent == nullptr)
    {
        NotOnNavMesh("DistanceToEdge");
        return false;
    }
    return Manager()->DistanceToEdge(hit, ToVector(agent->pathCorridor.getPos()), *GetFilter());
}

int NavMeshAgent::CalculatePolygonPath(const Vector3f& target, NavMeshPath* path)
{
    const dtCrowdAgent* agent = GetInternalAgent();
    if (agent == nullptr)
    {
        NotOnNavMesh("CalculatePolygonPath");
        return 0;
    }
    // A NaN or infinite target is turned away before it reaches the query.
    if (!IsFiniteTarget(target) || path == nullptr)
        return 0;
    return Manager()->CalculatePolygonPath(path, ToVector(agent->pathCorridor.getPos()), target, *GetFilter());
}

uint32_t NavMeshAgent::GetCurrentPolygonMask() const
{
    const dtCrowdAgent* agent = GetInternalAgent();
    const dtNavMesh* navMesh = GetInternalNavMesh();
    if (agent == nullptr || navMesh == nullptr)
        return 0;
    // While the agent crosses a link, the flags come from the link it is on rather than from the
    // corridor's first polygon.
    if (IsOnOffMeshLink())
        return navMesh->getPolyFlags(GetInternalAnimationPolyRef());
    return navMesh->getPolyFlags(agent->pathCorridor.getFirstPoly());
}

bool NavMeshAgent::SamplePathPosition(int areaMask, float maxDistance, NavMeshHit* hit)
{
    const dtCrowdAgent* agent = GetInternalAgent();
    if (agent == nullptr)
    {
        NotOnNavMesh("SamplePathPosition");
        return false;
    }
    // Written as a negated comparison so that a NaN distance also ends here. The answer is then
    // the agent's own position, with no hit.
    if (agent->cornerCount == 0 || !(maxDistance > 0.0f))
    {
        hit->position = ToVector(agent->position);
        hit->normal = Vector3f(0.0f, 0.0f, 0.0f);
        hit->distance = 0.0f;
        hit->mask = GetCurrentPolygonMask();
        hit->hit = 0;
        return false;
    }
    // Works on a copy, so narrowing the mask for this query leaves the agent's own filter as it
    // was.
    dtQueryFilter filter = *GetFilter();
    filter.setAreaMask(filter.getAreaMask() & static_cast<unsigned int>(areaMask));
    const dtPathCorridor& corridor = agent->pathCorridor;
    const dtNavMesh* navMesh = GetInternalNavMesh();
    // If the agent already stands on an excluded area there is nothing to walk: the hit is at its
    // position, at distance 0.
    if ((navMesh->getPolyFlags(corridor.getFirstPoly()) & filter.getAreaMask()) == 0)
    {
        hit->position = ToVector(corridor.getPos());
        hit->normal = Vector3f(0.0f, 0.0f, 0.0f);
        hit->distance = 0.0f;
        hit->mask = GetCurrentPolygonMask();
        hit->hit = 1;
        return true;
    }
    Vector3f from = ToVector(corridor.getPos());
    float walked = 0.0f;
    // Walks corner by corner and casts a ray along each leg. With legs of 3 and 5 and maxDistance
    // 5, the first leg is walked whole and the second is cut to 2/5 of its length. A hit 1 into
    // that second leg is reported at distance 1 + 3 = 4.
    for (int i = 0; i < agent->cornerCount; ++i)
    {
        Vector3f point = ToVector(agent->cornerPositions + 3 * i);
        const float seg = std::sqrt(SqrMagnitude(point - from));
        const bool last = seg >= maxDistance - walked;
        // The test for a positive length keeps a zero-length leg out of the division.
        if (last && seg > 0.0f)
            point = from + (point - from) * ((maxDistance - walked) / seg);
        if (Manager()->Raycast(hit, from, point, filter))
        {
            // The ray measures from the start of its own leg, so the legs already walked are
            // added.
            hit->distance += walked;
            return true;
        }
        if (last)
        {
            hit->distance = maxDistance;
            return false;
        }
        from = point;
        walked += seg;
    }
    return false;
}

// --- off-mesh links ---

bool NavMeshAgent::SetOffMeshLinkDataFlags(OffMeshLinkData* data, uint64_t ref) const
{
    const dtNavMesh* navMesh = GetInternalNavMesh();
    const dtOffMeshConnection* connection = navMesh ? navMesh->getOffMeshConnection(ref) : nullptr;
    // For a reference that is not a link the data is left untouched, and the callers then hand
    // back the cleared data they started with.
    if (connection == nullptr)
        return false;
    data->valid = 1;
    data->activated = connection->flags != 0 ? 1 : 0;
    data->linkType = connection->linkType;
    // The connection's user id is taken as the instance id of the component that made it;
    // ActivateCurrentOffMeshLink looks its object up in the same way.
    data->instanceID = int32_t(connection->userId);
    return true;
}

bool NavMeshAgent::GetCurrentOffMeshLinkData(OffMeshLinkData* data) const
{
    *data = OffMeshLinkData();
    if (!IsOnOffMeshLink())
        return false;
    const AgentAnimation* animation = GetCrowdSystem()->getAgentAnimation(m_AgentHandle);
    if (animation == nullptr || !SetOffMeshLinkDataFlags(data, animation->linkRef))
        return false;
    data->startPosition = ToVector(animation->startPosition);
    data->endPosition = ToVector(animation->endPosition);
    return true;
}

bool NavMeshAgent::GetNextOffMeshLinkData(OffMeshLinkData* data) const
{
    *data = OffMeshLinkData();
    const dtCrowdAgent* agent = GetInternalAgent();
    const dtNavMesh* navMesh = GetInternalNavMesh();
    if (agent == nullptr || navMesh == nullptr || !agent->pathCorridor.isPathValid())
        return false;
    const dtPathCorridor& corridor = agent->pathCorridor;
    // Starts at 1 because finding the end points needs the polygon before the link. For a path A,
    // B, L, C, where L is the link, it stops at index 2 and passes B and L, so start and end
    // follow the direction of travel.
    for (int i = 1; i < corridor.getPathCount(); ++i)
    {
        const dtPolyRef ref = corridor.getPath()[i];
        if (navMesh->getOffMeshConnection(ref) == nullptr)
            continue;
        SetOffMeshLinkDataFlags(data, ref);
        if (navMesh->getOffMeshConnectionEndPoints(corridor.getPath()[i - 1], ref, &data->startPosition.x, &data->endPosition.x) == kStatusSuccess)
            return true;
        *data = OffMeshLinkData();
        // The search ends at the first link even when its end points can't be found. The flags
        // filled in above are cleared first, so a false result carries no half-filled data.
        return false;
    }
    return false;
}

void NavMeshAgent::ActivateCurrentOffMeshLink(bool activated)
{
    if (!IsOnOffMeshLink())
        return;
    if (!activated)
    {
        // Deactivating records the link, because activating later works on the recorded one and
        // not on the link the agent is on by then.
        m_DeactivatedLinkRef = GetInternalAnimationPolyRef();
        // Starts at 0 so that a link without a user id is handled by its polygon reference below.
        unsigned int userID = 0;
        GetInternalNavMesh()->getOffMeshConnectionUserId(m_DeactivatedLinkRef, &userID);
        m_DeactivatedLinkInstanceID = int32_t(userID);
    }
    // A link made by an OffMeshLink component is switched through that component. Any other
    // connection, including one whose component is gone, is switched on the navmesh by its
    // reference.
    Object* object = m_DeactivatedLinkInstanceID != 0 ? Object::IDToPointer(m_DeactivatedLinkInstanceID) : nullptr;
    if (object != nullptr && object->IsDerivedFrom(OffMeshLink::GetClassIDStatic()))
        static_cast<OffMeshLink*>(object)->SetActivated(activated);
    else
        Manager()->SetOffMeshConnectionActive(m_DeactivatedLinkRef, activated);
    // The record is dropped once used, while after a deactivation it has to stay for the matching
    // call.
    if (activated)
    {
        m_DeactivatedLinkRef = 0;
        m_DeactivatedLinkInstanceID = 0;
    }
}

// --- transform synchronisation ---

int NavMeshAgent::UpdateTransformGetMessageMask(float deltaTime, Transform** transformOut)
{
    // The transform writes below send no notification. The caller gets the transform and a mask of
    // what was written instead, 1 for position and 2 for rotation, the same bits that
    // OnTransformChanged reads.
    const dtCrowdAgent* agent = GetInternalAgent();
    Transform* transform = GetTransformPtr();
    *transformOut = transform;
    if (agent == nullptr || transform == nullptr)
        return 0;
    const bool position = GetUpdatePosition();
    const bool rotation = GetUpdateRotation();
    if (position && rotation)
    {
        // One write of both: the hierarchy is visited once per agent, and
        // not at all for the offset when there is none.
        const Vector3f ground = ToVector(agent->position);
        const Vector3f p = m_BaseOffset == 0.0f ? ground : transform->TransformPointWithLocalOffset(ground, Vector3f(0.0f, -m_BaseOffset, 0.0f));
        transform->SetPositionAndRotationWithoutNotification(p, YawRotation(TurnYaw(*transform, *agent, deltaTime)));
        return 3;
    }
    if (position)
    {
        transform->SetPositionWithoutNotification(
            transform->TransformPointWithLocalOffset(ToVector(agent->position), Vector3f(0.0f, -m_BaseOffset, 0.0f)));
        return 1;
    }
    if (rotation)
    {
        UpdateRotation(*transform, deltaTime);
        return 2;
    }
    return 0;
}

void NavMeshAgent::OnTransformChanged(int mask)
{
    if (!InCrowdSystem())
        return;
    // With position updates off the object and its agent are separate, so moving the object does
    // not move the agent.
    if (GetUpdatePosition() && (mask & 1))
    {
        const Vector3f ground = GetGroundPositionFromTransform();
        GetCrowdSystem()->updateAgentPosition(m_AgentHandle, &ground.x);
    }
    // Something else turned the object, so the next TurnYaw starts from the new heading instead of
    // undoing the turn.
    if (GetUpdateRotation() && (mask & 2))
        m_Yaw = kInfinity;
    // Radius and height in the parameters include the world scale, so they are worked out and sent
    // again.
    if (mask & 8)
        UpdateActiveAgentParameters();
}

// Turns m_Yaw, in radians, towards the direction of travel and returns it. It changes the stored
// yaw but not the transform, so it should run once per frame and agent.
float NavMeshAgent::TurnYaw(const Transform& transform, const dtCrowdAgent& agent, float deltaTime)
{
    if (m_Yaw == kInfinity)
        m_Yaw = QuaternionToEuler(transform.GetRotation(), math::kOrderZXY).y;
    const float vx = agent.velocity[0];
    const float vz = agent.velocity[2];
    // Compares the squared speed, so below about 0.03 units per second the heading is kept; the
    // direction of so small a velocity would jitter.
    if (vx * vx + vz * vz > 0.001f)
    {
        // With x first, yaw 0 faces along +z and movement along +x gives a quarter turn.
        const float target = std::atan2(vx, vz);
        const float twoPi = 2.0f * kPi;
        float d = target - m_Yaw;
        // Brings the difference into 0 to 2 pi, and the next test into -pi to pi, so the agent
        // turns the short way. From yaw 3 to target -3 the difference is -6, which becomes about
        // 0.28. This also lets m_Yaw grow past a full turn without harm.
        d = d - twoPi * std::floor(d / twoPi);
        if (d > kPi)
            d -= twoPi;
        const float speed = std::sqrt(vx * vx + vz * vz);
        // The turn rate is the smaller of the angular speed and a rate that shrinks with the angle
        // left, so the turn eases out. At 120 degrees per second, about 2.09 radians, and speed
        // 3.5, an angle of 1.57 is limited to 2.09, while 0.1 gives (3.5 + 1) * 0.1 = 0.45 radians
        // per second.
        const float step = std::min(m_AngularSpeed * twoPi / 360.0f, (speed + 1.0f) * std::fabs(d)) * deltaTime;
        // In a long frame the step could exceed the angle left, so it is capped there and the yaw
        // can't swing past the target.
        m_Yaw += std::min(step, std::fabs(d)) * (d < 0.0f ? -1.0f : 1.0f);
    }
    return m_Yaw;
}

void NavMeshAgent::UpdateRotation(Transform& transform, float deltaTime)
{
    // Without an agent the yaw doesn't turn, but an infinite one must still be replaced before
    // YawRotation takes its sine and cosine.
    if (const dtCrowdAgent* agent = GetInternalAgent())
        TurnYaw(transform, *agent, deltaTime);
    else if (m_Yaw == kInfinity)
        m_Yaw = QuaternionToEuler(transform.GetRotation(), math::kOrderZXY).y;
    transform.SetRotationWithoutNotification(YawRotation(m_Yaw));
}

void RegisterClass_NavMeshAgent()
{
    RegisterInitializeClassCallback(NavMeshAgent::GetClassIDStatic(), &NavMeshAgent::RegisterClass, &NavMeshAgent::InitializeClass, nullptr,
                                    &NavMeshAgent::CleanupClass);
}
