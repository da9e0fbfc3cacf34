/*
 * Records changes to an obstacle's shape and transform as bits in m_Status and turns them into a
 * moving or resting state and a version number. Setters and transform messages set bits and queue
 * the obstacle with the manager; UpdateState later compares the live transform with the last
 * snapshot, bumps m_Version when the difference is large enough and takes a new snapshot, which
 * clears the bits. GetCarveData builds the world-space record from the live transform, not from
 * the snapshot. Queueing works only between AddToManager and RemoveFromManager, but bits set
 * outside that span are kept.
 */
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include <cmath>
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveShapes.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

const Vector3f NavMeshObstacle::s_DefaultBoxExtents(0.5f, 0.5f, 0.5f);
// Half sizes: radius 0.5 and half height 1, so a capsule 2 units tall when FitExtents finds no
// bounds.
const Vector3f NavMeshObstacle::s_DefaultCylinderExtents(0.5f, 1.0f, 0.5f);

namespace
{
    const float kMinExtent = 1e-5f;

    // Rounds to the nearest multiple of step, with halves going up: 0.1234 at step 0.001 becomes
    // floor(123.4 + 0.5) * 0.001 = 0.123.
    float RoundToStep(float v, float step) { return std::floor(v / step + 0.5f) * step; }
    Vector3f RoundToStep(const Vector3f& v, float step) { return Vector3f(RoundToStep(v.x, step), RoundToStep(v.y, step), RoundToStep(v.z, step)); }

    // Stored sizes are outside data: anything not a positive finite number
    // becomes the smallest extent.
    float AtLeastMinExtent(float v) { return std::isfinite(v) && v > kMinExtent ? v : kMinExtent; }
    float NonNegative(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

    void ObstacleTransformChangedMessage(void* receiver, int, MessageData& data)
    {
        // A message without an int payload gives mask 0, which sets no change bit but still queues
        // an update.
        static_cast<NavMeshObstacle*>(receiver)->OnTransformChanged(data.type == kMessageParameterInt ? data.GetInt() : 0);
    }

    void ObstacleVelocityChangedMessage(void* receiver, int, MessageData& data)
    {
        if (const Vector3f* velocity = data.GetData<Vector3f>())
            static_cast<NavMeshObstacle*>(receiver)->SetVelocity(*velocity);
    }
}

NavMeshObstacle::NavMeshObstacle(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode)
{
    // Virtual dispatch inside a constructor stops at this class, so this runs
    // NavMeshObstacle::Reset even for a derived object.
    Reset();
}

NavMeshObstacle::~NavMeshObstacle()
{
}

template<class TransferFunction>
void NavMeshObstacle::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    // The enum travels as an int and is cast back unchecked; CheckConsistency later turns any
    // value other than box into capsule.
    int shape = m_Shape;
    transfer.Transfer(shape, "m_Shape");
    m_Shape = static_cast<NavMeshObstacleShape>(shape);
    transfer.Transfer(m_Extents, "m_Extents");
    transfer.Transfer(m_MoveThreshold, "m_MoveThreshold");
    transfer.Transfer(m_Carve, "m_Carve");
    transfer.Transfer(m_CarveOnlyStationary, "m_CarveOnlyStationary");
    transfer.Align();
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_TimeToStationary, "m_TimeToStationary");

    // Version 1 knew only a radius and a full height. The default radius 0.5 and height 2 become
    // extents (0.5, 1, 0.5) with the center raised to y = 1, so the shape stands on the object's
    // origin.
    if (transfer.IsOldVersion(1))
    {
        float radius = 0.5f;
        float height = 2.0f;
        transfer.Transfer(radius, "m_Radius");
        transfer.Transfer(height, "m_Height");
        m_Shape = kObstacleShapeCapsule;
        m_CarveOnlyStationary = false;
        m_Center.y = height * 0.5f;
        m_Extents = Vector3f(radius, height * 0.5f, radius);
    }
    else if (transfer.IsOldVersion(2))
    {
        Vector3f size(1.0f, 2.0f, 1.0f);
        transfer.Transfer(size, "m_Size");
        // For a capsule, size.x and size.z are taken over as radii and only the height is halved;
        // for a box all three are full sizes. Size (1, 2, 1) gives extents (1, 1, 1) as a capsule
        // and (0.5, 1, 0.5) as a box.
        if (m_Shape == kObstacleShapeCapsule)
        {
            m_Extents = Vector3f(size.x, size.y * 0.5f, size.z);
            m_Center.y = size.y * 0.5f;
        }
        else if (m_Shape == kObstacleShapeBox)
            m_Extents = size * 0.5f;
        // Replaces the default of true, so obstacles from older data are not held back until they
        // rest.
        m_CarveOnlyStationary = false;
    }
}

IMPLEMENT_OBJECT_SERIALIZE(NavMeshObstacle)

void NavMeshObstacle::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &ObstacleTransformChangedMessage, kMessageParameterInt);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidVelocityChange, &ObstacleVelocityChangedMessage, kMessageParameterVelocityChange);
}

void NavMeshObstacle::Reset()
{
    Super::Reset();
    m_Shape = kObstacleShapeBox;
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    m_Extents = Vector3f(0.5f, 1.0f, 0.5f);
    m_Carve = false;
    m_CarveOnlyStationary = true;
    m_MoveThreshold = 0.1f;
    m_TimeToStationary = 0.5f;
    m_Status = kForceRebuild;
}

void NavMeshObstacle::SmartReset()
{
    Super::SmartReset();
    FitExtents();
}

void NavMeshObstacle::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    ForceRebuild();
}

void NavMeshObstacle::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_Shape != kObstacleShapeBox)
        m_Shape = kObstacleShapeCapsule;
    // Works per component: (-1, NaN, 0.5) becomes (1e-5, 1e-5, 0.5). The center below is instead
    // reset as a whole if one component is not finite.
    m_Extents = Vector3f(AtLeastMinExtent(m_Extents.x), AtLeastMinExtent(m_Extents.y), AtLeastMinExtent(m_Extents.z));
    m_MoveThreshold = NonNegative(m_MoveThreshold);
    m_TimeToStationary = NonNegative(m_TimeToStationary);
    if (!std::isfinite(m_Center.x) || !std::isfinite(m_Center.y) || !std::isfinite(m_Center.z))
        m_Center = Vector3f(0.0f, 0.0f, 0.0f);
}

void NavMeshObstacle::AddToManager()
{
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        manager->RegisterObstacle(*this, m_ManagerHandle);
    // Must follow registration, because QueueUpdate does nothing while the handle is -1.
    ForceRebuild();
}

void NavMeshObstacle::RemoveFromManager()
{
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        manager->UnregisterObstacle(m_ManagerHandle);
    // Cleared even when the manager is already gone, so later setters no longer queue through a
    // stale handle.
    m_ManagerHandle = -1;
}

void NavMeshObstacle::QueueUpdate()
{
    if (m_ManagerHandle == -1)
        return;
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        manager->QueueObstacleUpdate(m_ManagerHandle);
}

void NavMeshObstacle::ForceRebuild()
{
    // The bit is set before queueing and survives if the obstacle is unregistered; several calls
    // before the next UpdateState still cost one version step.
    m_Status |= kForceRebuild;
    QueueUpdate();
}

void NavMeshObstacle::SetMoveThreshold(float value)
{
    // The threshold is only compared against and is not part of the carved shape, so an update is
    // enough and no rebuild is forced.
    m_MoveThreshold = value;
    QueueUpdate();
}

void NavMeshObstacle::SetVelocity(const Vector3f& velocity)
{
    m_Velocity = velocity;
    QueueUpdate();
}

void NavMeshObstacle::SetShape(NavMeshObstacleShape shape)
{
    if (shape == m_Shape)
        return;
    m_Shape = shape;
    // Refitting overwrites center and extents, so a caller who wants custom sizes must set them
    // after the shape.
    FitExtents();
    ForceRebuild();
}

void NavMeshObstacle::SetCenter(const Vector3f& center)
{
    m_Center = center;
    ForceRebuild();
}

void NavMeshObstacle::SetExtents(const Vector3f& extents)
{
    m_Extents = extents;
    ForceRebuild();
}

void NavMeshObstacle::SetRadius(float radius)
{
    const float r = std::max(radius, kMinExtent);
    SetExtents(Vector3f(r, m_Extents.y, r));
}

void NavMeshObstacle::SetHeight(float height)
{
    // Takes the full height and stores half of it: SetHeight(2) gives m_Extents.y = 1, and
    // GetHeight doubles it back.
    SetExtents(Vector3f(m_Extents.x, std::max(height, kMinExtent) * 0.5f, m_Extents.z));
}

void NavMeshObstacle::SetCarving(bool carve)
{
    if (carve == m_Carve)
        return;
    m_Carve = carve;
    ForceRebuild();
}

void NavMeshObstacle::SetCarveOnlyStationary(bool value)
{
    if (value == m_CarveOnlyStationary)
        return;
    m_CarveOnlyStationary = value;
    ForceRebuild();
}

// Sizes the shape from the object's local bounds, or from fixed defaults around the origin when
// there is no game object or no bounds. An unknown shape is reported and leaves center and extents
// untouched.
void NavMeshObstacle::FitExtents()
{
    if (m_Shape != kObstacleShapeCapsule && m_Shape != kObstacleShapeBox)
    {
        ErrorStringObject("Unknown NavMeshObstacle shape", this);
        return;
    }
    AABB bounds;
    GameObject* gameObject = GetGameObjectPtr();
    const bool fitted = gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds);
    if (m_Shape == kObstacleShapeCapsule)
    {
        if (!fitted)
        {
            SetCenter(Vector3f(0.0f, 0.0f, 0.0f));
            SetExtents(s_DefaultCylinderExtents);
            return;
        }
        const Vector3f e = RoundToStep(bounds.GetExtent(), 0.001f);
        // A capsule has one radius, so the wider horizontal half size wins: extents (0.3, 1, 0.5)
        // become (0.5, 1, 0.5).
        const float r = RoundToStep(std::max(e.x, e.z), 0.001f);
        const float h = RoundToStep(e.y, 0.001f);
        SetCenter(RoundToStep(bounds.GetCenter(), 0.001f));
        SetExtents(Vector3f(r, h, r));
        return;
    }
    if (!fitted)
    {
        SetCenter(Vector3f(0.0f, 0.0f, 0.0f));
        SetExtents(s_DefaultBoxExtents);
        return;
    }
    SetCenter(RoundToStep(bounds.GetCenter(), 0.001f));
    SetExtents(RoundToStep(bounds.GetExtent(), 0.001f));
}

Transform* NavMeshObstacle::GetTransformPtr() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject ? gameObject->QueryComponentTransform() : nullptr;
}

Vector3f NavMeshObstacle::GetWorldCenter() const
{
    const Transform* transform = GetTransformPtr();
    // Without a transform, local space serves as world space; the extents and axes follow the same
    // rule.
    return transform ? transform->TransformPoint(m_Center) : m_Center;
}

Vector3f NavMeshObstacle::GetWorldExtents() const
{
    const Transform* transform = GetTransformPtr();
    Vector3f s = transform ? transform->GetWorldScaleLossy() : Vector3f(1.0f, 1.0f, 1.0f);
    // Mirroring gives negative scale, which would turn the extents negative.
    s = Vector3f(std::fabs(s.x), std::fabs(s.y), std::fabs(s.z));
    if (m_Shape == kObstacleShapeBox)
        return Vector3f(m_Extents.x * s.x, m_Extents.y * s.y, m_Extents.z * s.z);
    // The radius is kept in x and grows with the larger horizontal scale, so the capsule stays
    // round: extents (0.5, 1, 0.5) at scale (2, 1, -3) give (1.5, 1, 1.5).
    const float r = m_Extents.x * std::max(s.x, s.z);
    return Vector3f(r, m_Extents.y * s.y, r);
}

void NavMeshObstacle::GetWorldCenterAndAxes(Vector3f& center, Vector3f& xAxis, Vector3f& yAxis, Vector3f& zAxis) const
{
    center = GetWorldCenter();
    const Transform* transform = GetTransformPtr();
    Matrix3x3f m;
    QuaternionToMatrix(transform ? transform->GetRotation() : Quaternionf::identity(), m);
    // The columns of the rotation matrix are the object's axes in world space. They carry no
    // scale, since GetWorldExtents already includes it.
    xAxis = Vector3f(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0));
    yAxis = Vector3f(m.Get(0, 1), m.Get(1, 1), m.Get(2, 1));
    zAxis = Vector3f(m.Get(0, 2), m.Get(1, 2), m.Get(2, 2));
}

void NavMeshObstacle::GetCarveData(NavMeshCarveData& out) const
{
    out.shape = m_Shape;
    out.extents = GetWorldExtents();
    GetWorldCenterAndAxes(out.position, out.xAxis, out.yAxis, out.zAxis);
    // The helpers take each vector as a pointer to its x, so x, y and z must lie next to each
    // other in memory. They fill e with the half sizes of the world-aligned box around the rotated
    // shape.
    float e[3];
    if (m_Shape != kObstacleShapeCapsule)
        CalcBoxWorldExtents(e, &out.extents.x, &out.xAxis.x, &out.yAxis.x, &out.zAxis.x);
    else
        CalcCapsuleWorldExtents(e, &out.extents.x, &out.xAxis.x, &out.yAxis.x, &out.zAxis.x);
    const Vector3f half(e[0], e[1], e[2]);
    out.bounds = MinMaxAABB(out.position - half, out.position + half);
}

void NavMeshObstacle::SnapshotTransform()
{
    if (const Transform* transform = GetTransformPtr())
    {
        m_LastPosition = transform->GetPosition();
        m_LastRotation = transform->GetRotation();
        m_LastScale = transform->GetWorldScaleLossy();
    }
    m_LastExtentsSqr = SqrMagnitude(GetWorldExtents());
    // Drops every pending bit, so call this only once the changes have been acted on, or they are
    // lost.
    m_Status = 0;
}

// Measures against the last snapshot, not the last frame, so slow drift adds up: with threshold
// 0.1, steps of 0.04 give 0.04, 0.08 and then 0.12, which counts as moved. A pending forced
// rebuild counts whatever the distance.
bool NavMeshObstacle::HasMoved(float threshold) const
{
    if (m_Status == 0)
        return false;
    if (m_Status & kForceRebuild)
        return true;
    const Transform* transform = GetTransformPtr();
    if (transform == nullptr)
        return false;
    const float t2 = threshold * threshold;
    if ((m_Status & kPositionChanged) && SqrMagnitude(m_LastPosition - transform->GetPosition()) > t2)
        return true;
    // The same turn sweeps a large obstacle's edges further than a small one's, so the angle is
    // weighted by size before it meets a distance threshold.
    if (m_Status & kRotationChanged)
    {
        const float a = AngularDistance(m_LastRotation, transform->GetRotation());
        if (a * a * SqrMagnitude(m_LastScale) * m_LastExtentsSqr > t2)
            return true;
    }
    if (m_Status & kScaleChanged)
        return SqrMagnitude(m_LastScale - transform->GetWorldScaleLossy()) * m_LastExtentsSqr > t2;
    return false;
}

void NavMeshObstacle::UpdateState()
{
    // Handled first: the snapshot clears m_Status, so the HasMoved tests below return false and
    // the version rises only once for this change.
    if (m_Status & kForceRebuild)
    {
        m_Version += 1;
        SnapshotTransform();
    }
    TimeManager* time = GetTimeManagerPtr();
    const float dt = time ? time->GetDeltaTime() : 0.0f;
    const float threshold = std::max(m_MoveThreshold, kMinExtent);
    if (m_CarveOnlyStationary)
    {
        if (m_Moving)
        {
            // A moving obstacle is held to a tenth of the threshold, 0.01 for the default 0.1. It
            // must nearly stop before the rest timer runs, which keeps it from flickering between
            // the two states.
            if (!HasMoved(std::max(0.1f * m_MoveThreshold, kMinExtent)))
            {
                m_StationaryTime += dt;
                // With a limit of 0.5 and frames of 0.2 seconds, the third quiet update (0.6) ends
                // the movement. The version rises here and at the start of movement, not in
                // between. Without a time manager dt is 0 and the timer stands still.
                if (m_StationaryTime > m_TimeToStationary)
                {
                    m_Moving = 0;
                    m_Version += 1;
                }
            }
            else
            {
                m_StationaryTime = 0.0f;
                SnapshotTransform();
            }
        }
        else if (HasMoved(threshold))
        {
            m_Moving = 1;
            m_StationaryTime = 0.0f;
            m_Version += 1;
            SnapshotTransform();
        }
        return;
    }
    if (HasMoved(threshold))
    {
        m_Version += 1;
        SnapshotTransform();
    }
    // Clears what the stationary mode may have left behind, so IsMoving is false after an update
    // in this mode.
    m_Moving = 0;
    m_StationaryTime = 0.0f;
}

void NavMeshObstacle::OnTransformChanged(int mask)
{
    // The message's bits differ from those of m_Status: scale arrives as 8, which in m_Status
    // means kForceRebuild, so the mask must be translated and not stored directly.
    if (mask & 1)
        m_Status |= kPositionChanged;
    if (mask & 2)
        m_Status |= kRotationChanged;
    if (mask & 8)
        m_Status |= kScaleChanged;
    QueueUpdate();
}

void RegisterClass_NavMeshObstacle()
{
    RegisterInitializeClassCallback(NavMeshObstacle::GetClassIDStatic(), &NavMeshObstacle::RegisterClass, &NavMeshObstacle::InitializeClass,
                                    nullptr, &NavMeshObstacle::CleanupClass);
}
