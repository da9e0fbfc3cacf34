/*
 * Turns a radius, a height and a local axis into a kit capsule, and keeps its size and pose in
 * step with the transform. Size comes from GetGlobalExtents, used for creation, scale changes and
 * bounds alike; orientation comes from GetLocalRotation, multiplied onto the transform's rotation
 * wherever a pose is made. Axis and GetLocalRotation must agree on the meaning of m_Direction, or
 * the shape would be measured along one axis and turned onto another. Setters store the value and
 * then trigger the matching size, centre or pose update.
 */
#include "Runtime/Dynamics/CapsuleCollider.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;

namespace
{
    // Sine and cosine of 45 degrees, the half angle a quaternion needs for a quarter turn.
    const float kCapsuleHalfSqrt2 = 0.70710677f;
    float CapsuleAtLeast(float value, float minimum) { return value < minimum ? minimum : value; }
}

CapsuleCollider::CapsuleCollider(const MemLabelId& label, ObjectCreationMode mode)
    : Collider(label, mode), m_Radius(0.5f), m_Height(1.0f), m_Direction(1), m_Center(Vector3f::zero)
{
}

CapsuleCollider::~CapsuleCollider()
{
}

template<class TransferFunction>
void CapsuleCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    const int kHideInInspector = 2048;
    transfer.Transfer(m_Radius, "m_Radius", kHideInInspector);
    transfer.Transfer(m_Height, "m_Height", kHideInInspector);
    transfer.Transfer(m_Direction, "m_Direction");
    transfer.Transfer(m_Center, "m_Center");
}

IMPLEMENT_OBJECT_SERIALIZE(CapsuleCollider)

int CapsuleCollider::Axis() const
{
    if (m_Direction >= 0 && m_Direction <= 2)
        return m_Direction;
    // Axis runs for each size query, so the flag holds the warning to one per bad value;
    // SetDirection clears it when the value changes. It is mutable because this method is const.
    if (!m_ReportedDirection)
    {
        m_ReportedDirection = true;
        DebugStringToFile("CapsuleCollider direction must be 0, 1 or 2; the X axis is used", 0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
    }
    return 0;
}

void CapsuleCollider::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Height = 1.0f;
    m_Direction = 1;
    m_Center = Vector3f::zero;
}

void CapsuleCollider::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() != nullptr && CalculateLocalBounds(GetGameObject(), bounds))
    {
        const Vector3f& e = bounds.GetExtent();
        // The Y axis is taken as the capsule's length, matching SetDirection(1) below. Extents
        // (0.5, 1, 0.3) give radius 0.5 and height 2.
        SetRadius(std::max(e.x, e.z));
        SetHeight(e.y * 2.0f);
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetRadius(0.5f);
        SetHeight(1.0f);
        SetCenter(Vector3f::zero);
    }
    SetDirection(1);
}

void CapsuleCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    if (m_Shape != nullptr)
    {
        const float radius = m_Radius, height = m_Height;
        const int direction = m_Direction;
        const Vector3f center = m_Center;
        // SetRadius and SetHeight skip equal values, and the loaded ones are already in the
        // fields. The placeholder -1 makes them count as changes, so the shape takes the loaded
        // size.
        m_Radius = m_Height = -1.0f;
        SetRadius(radius);
        SetHeight(height);
        SetCenter(center);
        SetDirection(direction);
    }
    Super::AwakeFromLoad(mode);
}

Vector2f CapsuleCollider::GetGlobalExtents(const Vector3f& scale) const
{
    const Vector3f s = Scale(GetComponentTransform().GetWorldScaleLossy(), scale);
    const int d = Axis();
    // Height scales with the capsule's own axis, the radius with the larger of the other two.
    // Radius 0.5, height 2, direction 1 and scale (1, 2, 3) give h = 4, r = 1.5 and a cylinder
    // length of 4 - 3 = 1. When the two caps use up the whole height, as with the default radius
    // 0.5 and height 1, the length becomes kMinSize.
    const float h = std::fabs(m_Height * s[d]);
    const float r = std::max(std::fabs(s[(d + 1) % 3]), std::fabs(s[(d + 2) % 3])) * m_Radius;
    const float length = CapsuleAtLeast(CapsuleAtLeast(h, kMinSize) - 2.0f * r, kMinSize);
    return Vector2f(CapsuleAtLeast(r, kMinSize), length);
}

Vector3f CapsuleCollider::GetGlobalCenter() const
{
    return GetComponentTransform().TransformPoint(m_Center);
}

Quaternionf CapsuleCollider::GetLocalRotation() const
{
    // Case 1 turns X onto the Y line and case 2 onto the Z line. Both end up pointing the negative
    // way, which makes no difference to a symmetric capsule. The default also takes directions out
    // of range, in line with Axis.
    switch (m_Direction)
    {
        case 1: return Quaternionf(0.0f, 0.0f, -kCapsuleHalfSqrt2, kCapsuleHalfSqrt2);
        case 2: return Quaternionf(0.0f, kCapsuleHalfSqrt2, 0.0f, kCapsuleHalfSqrt2);
        default: return Quaternionf::identity();
    }
}

Matrix4x4f CapsuleCollider::CalculateTransform() const
{
    Matrix4x4f out;
    out.SetTR(GetGlobalCenter(), GetComponentTransform().GetRotation() * GetLocalRotation());
    return out;
}

void CapsuleCollider::Create(const Rigidbody* ignoreRigidbody)
{
    if (m_Shape != nullptr)
        Cleanup();
    const Vector2f extents = GetGlobalExtents();
    // The kit wants half the cylinder length without the caps: a length of 1 is passed as 0.5.
    PxCapsuleGeometry geometry(extents.x, extents.y * 0.5f);
    FinalizeCreate(geometry, ignoreRigidbody);
}

void CapsuleCollider::ApplyGeometry()
{
    PxCapsuleGeometry geometry;
    if (m_Shape == nullptr || !m_Shape->getCapsuleGeometry(geometry))
        return;
    const Vector2f extents = GetGlobalExtents();
    geometry.radius = extents.x;
    geometry.halfHeight = extents.y * 0.5f;
    m_Shape->setGeometry(geometry);
}

void CapsuleCollider::ScaleChanged()
{
    ApplyGeometry();
}

void CapsuleCollider::SetRadius(float radius)
{
    if (radius == m_Radius)
        return;
    m_Radius = radius;
    PrimitiveSizeChanged();
}

void CapsuleCollider::SetHeight(float height)
{
    if (height == m_Height)
        return;
    m_Height = height;
    PrimitiveSizeChanged();
}

void CapsuleCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    PrimitiveCenterChanged();
}

void CapsuleCollider::SetDirection(int direction)
{
    if (direction != m_Direction)
    {
        m_Direction = direction;
        m_ReportedDirection = false;
    }
    // Runs even for an unchanged direction, which AwakeFromLoad relies on to refresh the pose
    // after loading.
    TransformChanged(kColliderPoseChanged);
}

void CapsuleCollider::GetPositionAndRotation(const Transform& transform, Matrix4x4f& out) const
{
    out.SetTR(transform.TransformPoint(m_Center), transform.GetRotation() * GetLocalRotation());
}

void CapsuleCollider::FetchPoseFromTransform()
{
    // The pose is written to the actor, so a shape not yet attached to one has nothing to update.
    if (m_Shape == nullptr || m_Shape->getActor() == nullptr)
        return;
    const Transform& transform = GetComponentTransform();
    m_Shape->getActor()->setGlobalPose(PxTransform(ToPx(transform.TransformPoint(m_Center)), ToPx(transform.GetRotation() * GetLocalRotation())), true);
}

void CapsuleCollider::TransformChanged(int changeMask)
{
    PrimitiveTransformChanged(changeMask);
}

AABB CapsuleCollider::GetBounds() const
{
    if (m_Shape == nullptr)
        return Collider::GetBounds();
    const Vector2f extents = GetGlobalExtents();
    Vector3f axis = Vector3f::zero;
    // Half the cylinder, laid along the capsule's axis and turned into world space, reaches the
    // centre of one cap; adding the radius on each axis encloses the cap. Length 1 and radius 0.5
    // standing upright give extents (0.5, 1, 0.5).
    axis[Axis()] = extents.y * 0.5f;
    const Vector3f a = GetComponentTransform().TransformDirection(axis);
    const float r = extents.x;
    return AABB(GetGlobalCenter(), Vector3f(std::fabs(a.x) + r, std::fabs(a.y) + r, std::fabs(a.z) + r));
}

void RegisterClass_CapsuleCollider()
{
    RegisterInitializeClassCallback(CapsuleCollider::GetClassIDStatic(), &CapsuleCollider::RegisterClass, nullptr, nullptr, nullptr);
}
