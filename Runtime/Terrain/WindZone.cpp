/*
 * Turns one zone's settings and placement into the wind at a box. Position and forward axis are
 * cached on first use and dropped when the transform changes or the zone is listed again.
 * ComputeReach and ComputeDirection read that cache and feed both the steady vector and the
 * spherical pulsing force. Changes to a listed zone end in Changed, which raises the manager's
 * version.
 */
#include "Runtime/Terrain/WindZone.h"
#include <cmath>
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/NormalizeOrZero.h"
#include "Runtime/Terrain/Wind.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

template<class TransferFunction>
void WindZone::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Mode, "m_Mode");
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_WindMain, "m_WindMain");
    transfer.Transfer(m_WindTurbulence, "m_WindTurbulence");
    transfer.Transfer(m_WindPulseMagnitude, "m_WindPulseMagnitude");
    transfer.Transfer(m_WindPulseFrequency, "m_WindPulseFrequency");
    // The fields may have been overwritten without passing through the setters, so the change is
    // counted here.
    Changed();
}

IMPLEMENT_OBJECT_SERIALIZE(WindZone)

WindZone::~WindZone()
{
    // Before the unlink, because Changed does nothing once the node has left the list.
    Changed();
    m_Node.RemoveFromList();
}

void WindZone::Changed() const
{
    if (!m_Node.IsInList())
        return;
    if (WindManager* manager = WindManager::GetInstancePtr())
        manager->ZonesChanged();
}

void WindZone::Reset()
{
    Super::Reset();
    m_Mode = kDirectional;
    m_Radius = 20.0f;
    m_WindMain = 1.0f;
    m_WindTurbulence = 1.0f;
    m_WindPulseMagnitude = 0.5f;
    m_WindPulseFrequency = 0.01f;
}

void WindZone::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &WindZone::OnTransformChanged, kMessageParameterInt);
}

void WindZone::OnTransformChanged(void* receiver, int, MessageData&)
{
    static_cast<WindZone*>(receiver)->m_PlacementValid = false;
    static_cast<WindZone*>(receiver)->Changed();
}

void WindZone::UpdateWorldPlacement() const
{
    const Transform& transform = GetGameObject().GetComponentTransform();
    m_WorldPosition = transform.GetPosition();
    m_WorldForward = NormalizeOrZero(transform.TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)));
    m_PlacementValid = true;
}

void WindZone::AddToManager()
{
    m_PlacementValid = false;
    WindManager::GetInstance().GetList().push_back(m_Node);
    // After the push here but before the unlink in RemoveFromManager: a change counts only while
    // the node is linked.
    Changed();
}

void WindZone::RemoveFromManager()
{
    Changed();
    m_Node.RemoveFromList();
}

float WindZone::ComputeReach(const AABB& bounds) const
{
    if (!m_PlacementValid)
        UpdateWorldPlacement();
    const float distanceSqr = CalculateSqrDistance(m_WorldPosition, bounds);
    // Falls off with the square: at radius 20, a distance of 10 gives 1 - 100/400 = 0.75 and a
    // distance of 20 gives 0.
    return 1.0f - distanceSqr / (m_Radius * m_Radius);
}

Vector3f WindZone::ComputeDirection(const AABB& bounds) const
{
    if (!m_PlacementValid)
        UpdateWorldPlacement();
    if (!IsSpherical())
        return m_WorldForward;
    // Aims three quarters up the box: centre y 1 and extent 1 span 0 to 2 and give 1.5.
    const Vector3f aim(bounds.GetCenter().x, bounds.GetCenter().y + 0.5f * bounds.GetExtent().y, bounds.GetCenter().z);
    const Vector3f towards = aim - m_WorldPosition;
    const float length = Magnitude(towards);
    return length > 0.0f ? towards / length : Vector3f::zero;
}

bool WindZone::ComputeWindVector(const AABB& bounds, Vector4f& out) const
{
    // Negated rather than written as <= 0, so that the NaN of a zero radius at zero distance also
    // counts as out of reach.
    if (IsSpherical() && !(ComputeReach(bounds) > 0.0f))
        return false;
    out = Vector4f(ComputeDirection(bounds), m_WindMain);
    return true;
}

Vector4f WindZone::ComputeSphericalWindForce(const AABB& bounds, float pulse) const
{
    const float reach = ComputeReach(bounds);
    if (!(reach > 0.0f))
        return Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    pulse *= reach;
    const Vector3f direction = ComputeDirection(bounds);
    // Without a direction the turbulence in w is dropped too.
    if (direction == Vector3f::zero)
        return Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    return Vector4f(direction * (m_WindMain * pulse), pulse * m_WindTurbulence);
}

void RegisterClass_WindZone()
{
    RegisterInitializeClassCallback(WindZone::GetClassIDStatic(), &WindZone::RegisterClass, &WindZone::InitializeClass, nullptr, nullptr);
}
