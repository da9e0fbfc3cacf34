/*
 * Keeps a kit sphere shape in step with a stored local radius and centre. Create and ApplyGeometry
 * both size the shape through GetScaledRadius, while the centre goes to base class helpers that
 * deal with the pose. The setters store first and then notify the base class; AwakeFromLoad
 * replays them when a shape already exists, since loading fills the fields without them.
 */
#include "Runtime/Dynamics/SphereCollider.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Transform/Transform.h"

using namespace korvipx;

SphereCollider::SphereCollider(const MemLabelId& label, ObjectCreationMode mode)
    : Collider(label, mode), m_Radius(0.5f), m_Center(Vector3f::zero)
{
}

SphereCollider::~SphereCollider()
{
}

template<class TransferFunction>
void SphereCollider::Transfer(TransferFunction& transfer)
{
    // Reading and writing share this body, so the order of the calls is the stored order.
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Align();
    const int kHideInInspector = 2048;
    transfer.Transfer(m_Radius, "m_Radius", kHideInInspector);
    transfer.Transfer(m_Center, "m_Center");
}

IMPLEMENT_OBJECT_SERIALIZE(SphereCollider)

void SphereCollider::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Center = Vector3f::zero;
}

void SphereCollider::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() != nullptr && CalculateLocalBounds(GetGameObject(), bounds))
    {
        const Vector3f& e = bounds.GetExtent();
        // The largest half-size wins: extents of (1, 2, 0.5) give radius 2, which reaches the box
        // faces but not its corners.
        SetRadius(std::max(std::max(e.x, e.y), e.z));
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetRadius(0.5f);
        SetCenter(Vector3f::zero);
    }
}

void SphereCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    if (m_Shape != nullptr)
    {
        // Copies are needed because the field is overwritten before SetRadius gets the old value
        // back.
        const float radius = m_Radius;
        const Vector3f center = m_Center;
        // The setters skip equal values: force them through.
        m_Radius = -1.0f;
        SetRadius(radius);
        SetCenter(center);
    }
    Super::AwakeFromLoad(mode);
}

float SphereCollider::GetScaledRadius(const Vector3f& scale) const
{
    const Vector3f s = Scale(GetComponentTransform().GetWorldScaleLossy(), scale);
    // Absolute values let mirrored axes count: world scale (2, -3, 1) with radius 0.5 gives 3 *
    // 0.5 = 1.5.
    const float largest = std::max(std::max(std::fabs(s.x), std::fabs(s.y)), std::fabs(s.z));
    const float r = std::fabs(largest * m_Radius);
    // A NaN stays NaN: the kit refuses the geometry.
    return r < kMinRadius ? kMinRadius : r;
}

Vector3f SphereCollider::GetGlobalCenter() const
{
    return GetComponentTransform().TransformPoint(m_Center);
}

void SphereCollider::Create(const Rigidbody* ignoreRigidbody)
{
    // A second call drops the old shape before a new one is built.
    if (m_Shape != nullptr)
        Cleanup();
    PxSphereGeometry geometry(GetScaledRadius());
    FinalizeCreate(geometry, ignoreRigidbody);
}

void SphereCollider::ApplyGeometry()
{
    PxSphereGeometry geometry;
    // Without a shape there is nothing to resize; Create reads the current radius when it runs.
    if (m_Shape == nullptr || !m_Shape->getSphereGeometry(geometry))
        return;
    geometry.radius = GetScaledRadius();
    m_Shape->setGeometry(geometry);
}

void SphereCollider::ScaleChanged()
{
    ApplyGeometry();
}

void SphereCollider::SetRadius(float radius)
{
    if (radius == m_Radius)
        return;
    m_Radius = radius;
    PrimitiveSizeChanged();
}

void SphereCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    PrimitiveCenterChanged();
}

void SphereCollider::GetPositionAndRotation(const Transform& transform, Matrix4x4f& out) const
{
    GetPositionAndRotationUtility(transform, m_Center, out);
}

void SphereCollider::FetchPoseFromTransform()
{
    FetchPoseFromTransformUtility(m_Center);
}

void SphereCollider::TransformChanged(int changeMask)
{
    PrimitiveTransformChanged(changeMask);
}

AABB SphereCollider::GetBounds() const
{
    if (m_Shape == nullptr)
        return Collider::GetBounds();
    const float r = GetScaledRadius();
    // Half-size r on each axis: radius 1.5 at (0, 1, 0) spans -0.5 to 2.5 in y.
    return AABB(GetGlobalCenter(), Vector3f(r, r, r));
}

void RegisterClass_SphereCollider()
{
    RegisterInitializeClassCallback(SphereCollider::GetClassIDStatic(), &SphereCollider::RegisterClass, nullptr, nullptr, nullptr);
}
