/*
 * Keeps one connection between two transforms in step with the navigation manager. UpdatePositions
 * rebuilds it by removing the old connection and adding a new one, while cost and activation are
 * pushed to the live connection without a rebuild. UpdateMovedPositions triggers the rebuild when
 * the link is dirty or, with automatic updates on, when an endpoint has moved far enough. Two
 * separate states are tracked: m_ManagerHandle is -1 while the link is unregistered, and
 * m_ConnectionRef is 0 while no connection exists.
 */
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The "Not Walkable" area of the default areas: a link there is no link.
    const unsigned int kNotWalkableArea = 1;
    // Flags are 1 << area.
    const unsigned int kAreaCount = 32;
}

// Infinite cached positions lie further than any radius from a real endpoint, so HasEndpointsMoved
// reports movement until real positions are cached.
OffMeshLink::OffMeshLink(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_CachedEndPosition(Vector3f::infinityVec), m_CachedStartPosition(Vector3f::infinityVec)
{
}

OffMeshLink::~OffMeshLink()
{
}

template<class TransferFunction>
void OffMeshLink::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    // Version 2 stored the same index under another name. Its range is not checked here;
    // AddConnection does that before using it.
    if (transfer.IsOldVersion(2))
        transfer.Transfer(m_AreaIndex, "m_NavMeshLayer");
    else
        transfer.Transfer(m_AreaIndex, "m_AreaIndex");
    transfer.Transfer(m_Start, "m_Start");
    transfer.Transfer(m_End, "m_End");
    transfer.Transfer(m_CostOverride, "m_CostOverride");
    transfer.Align();
    transfer.Transfer(m_BiDirectional, "m_BiDirectional");
    transfer.Transfer(m_Activated, "m_Activated");
    transfer.Transfer(m_AutoUpdatePositions, "m_AutoUpdatePositions");
}

IMPLEMENT_OBJECT_SERIALIZE(OffMeshLink)

void OffMeshLink::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdatePositions();
}

void OffMeshLink::AddToManager()
{
    // Keeps a second call from registering the link twice.
    if (m_ManagerHandle != -1)
        return;
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        manager->RegisterOffMeshLink(*this, m_ManagerHandle);
    // Leaves building the connection to the next UpdateMovedPositions.
    m_PositionsDirty = true;
}

void OffMeshLink::RemoveFromManager()
{
    // Comes before the handle test because UpdatePositions can create a connection without the
    // link being registered.
    RemoveConnection();
    if (m_ManagerHandle == -1)
        return;
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        manager->UnregisterOffMeshLink(m_ManagerHandle);
    m_ManagerHandle = -1;
}

void OffMeshLink::UpdatePositions()
{
    GameObject* gameObject = GetGameObjectPtr();
    // An inactive or disabled link returns with m_PositionsDirty unchanged, so a pending rebuild
    // waits until the link is active again.
    if (gameObject == nullptr || !gameObject->IsActive() || !GetEnabled())
        return;
    RemoveConnection();
    AddConnection();
    m_PositionsDirty = false;
}

void OffMeshLink::UpdateMovedPositions()
{
    if (m_PositionsDirty || (m_AutoUpdatePositions && HasEndpointsMoved()))
        UpdatePositions();
}

bool OffMeshLink::HasEndpointsMoved() const
{
    const Transform* start = GetStartTransform();
    const Transform* end = GetEndTransform();
    // With an endpoint missing there is nothing to compare, so automatic updates leave the present
    // connection alone.
    if (start == nullptr || end == nullptr)
        return false;
    // Either endpoint leaving its radius is enough. With radius 0.5 the limit is 0.25 squared: a
    // shift of 0.4 (0.16) is ignored, one of 0.6 (0.36) rebuilds.
    const float r2 = m_ConnectionRadius * m_ConnectionRadius;
    return SqrMagnitude(m_CachedStartPosition - start->GetPosition()) > r2 || SqrMagnitude(m_CachedEndPosition - end->GetPosition()) > r2;
}

// Expects RemoveConnection to have run, since m_ConnectionRef is overwritten and an older
// connection could no longer be removed through it.
void OffMeshLink::AddConnection()
{
    const Transform* startTransform = GetStartTransform();
    const Transform* endTransform = GetEndTransform();
    if (startTransform == nullptr || endTransform == nullptr || m_AreaIndex == kNotWalkableArea)
        return;
    // An area past the flag bits names no bit and no cost: no connection.
    if (m_AreaIndex >= kAreaCount)
    {
        ErrorStringObject("Area index out of bounds", this);
        return;
    }
    const Vector3f start = startTransform->GetPosition();
    const Vector3f end = endTransform->GetPosition();
    NavMeshManager* manager = GetNavMeshManagerPtr();
    m_ConnectionRef = manager ? manager->AddOffMeshConnection(start, end, GetInstanceID(), m_BiDirectional, static_cast<unsigned char>(m_AreaIndex)) : 0;
    // A nonzero reference also proves that manager is not null, because a missing manager yields 0
    // above.
    if (m_ConnectionRef != 0)
    {
        manager->SetOffMeshConnectionCostOverride(m_ConnectionRef, m_CostOverride);
        manager->SetOffMeshConnectionActive(m_ConnectionRef, m_Activated);
        // Caches the manager's own endpoints and radius, which later movement is measured against.
        manager->GetOffMeshConnection(m_ConnectionRef, &m_CachedStartPosition, &m_CachedEndPosition, &m_ConnectionRadius);
        return;
    }
    // After a failed add, remembering the positions tried keeps UpdateMovedPositions from retrying
    // until an endpoint moves again.
    m_CachedStartPosition = start;
    m_CachedEndPosition = end;
}

void OffMeshLink::RemoveConnection()
{
    if (m_ConnectionRef == 0)
        return;
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        manager->RemoveOffMeshConnection(m_ConnectionRef);
    // Reset even without a manager, so the reference is not used again.
    m_ConnectionRef = 0;
}

void OffMeshLink::SetCostOverride(float cost)
{
    if (cost == m_CostOverride)
        return;
    // Stored first, so that without a connection the value still reaches the next one through
    // AddConnection. SetActivated works the same way.
    m_CostOverride = cost;
    if (m_ConnectionRef != 0)
        if (NavMeshManager* manager = GetNavMeshManagerPtr())
            manager->SetOffMeshConnectionCostOverride(m_ConnectionRef, cost);
}

void OffMeshLink::SetActivated(bool value)
{
    if (value == m_Activated)
        return;
    m_Activated = value;
    if (m_ConnectionRef != 0)
        if (NavMeshManager* manager = GetNavMeshManagerPtr())
            manager->SetOffMeshConnectionActive(m_ConnectionRef, value);
}

bool OffMeshLink::GetOccupied() const
{
    const NavMeshManager* manager = GetNavMeshManagerPtr();
    return manager != nullptr && m_ConnectionRef != 0 && manager->IsOffMeshConnectionOccupied(m_ConnectionRef);
}

void OffMeshLink::SetArea(unsigned int area)
{
    if (area == m_AreaIndex)
        return;
    if (area >= kAreaCount)
    {
        // Refused outright: the connection stays as it was.
        ErrorStringObject("Area index out of bounds", this);
        return;
    }
    m_AreaIndex = area;
    // The area is handed over only when a connection is added, so a change needs a rebuild.
    // Choosing kNotWalkableArea on an active link removes the connection and adds none.
    UpdatePositions();
}

// Stores the endpoint only. The connection follows at the next UpdatePositions, which automatic
// updates trigger if the new transform lies outside the radius around the cached position.
void OffMeshLink::SetStartTransform(Transform* transform) { m_Start = transform; }
void OffMeshLink::SetEndTransform(Transform* transform) { m_End = transform; }
Transform* OffMeshLink::GetStartTransform() const { return static_cast<Transform*>(m_Start); }
Transform* OffMeshLink::GetEndTransform() const { return static_cast<Transform*>(m_End); }

void RegisterClass_OffMeshLink()
{
    // No setup callback is passed: the link handles no messages here and finds endpoint movement
    // by comparing positions.
    RegisterInitializeClassCallback(OffMeshLink::GetClassIDStatic(), &OffMeshLink::RegisterClass, nullptr, nullptr, nullptr);
}
