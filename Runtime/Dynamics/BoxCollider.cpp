/*
 * Builds a kit box shape from a local centre and size and keeps it in step with the transform's
 * scale. Creation, scale changes and geometry updates all take their half extents from
 * GetGlobalExtents, which folds in the world scale, makes each extent positive and queues or
 * withdraws the negative-scale warning. The setters store a value and then leave the shape update
 * to the base class. Both warnings are members that point back at this collider, so each cleanup
 * path withdraws them from the physics manager before the base class cleans up.
 */
#include "Runtime/Dynamics/BoxCollider.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Transform/Transform.h"

using namespace korvipx;

namespace
{
    const char* const kBoxNegativeScaleText =
        "BoxColliders does not support negative scale or size.\nThe effective box size has been forced positive and is likely to give "
        "unexpected collision geometry.\nIf you absolutely need to use negative scaling you can use the convex MeshCollider.";
    const char* const kBoxStaticBatchText =
        "BoxColliders created at Runtime does not work well with Statically Combined meshes.\nStatically Combined meshes cannot be "
        "expected to have the same size as the original Mesh.\nPlease either add the BoxColliders in the Editor or avoid setting the "
        "GameObject to Static.";

    // Drops the sign, then applies the floor: -0.5 gives 0.5, and 0 gives kMinExtent, so a flat
    // box still has some thickness on that axis.
    float BoxPositiveExtent(float e)
    {
        const float a = std::fabs(e);
        return a < BoxCollider::kMinExtent ? BoxCollider::kMinExtent : a;
    }
}

// Both errors are prepared once here; later code only queues or removes them.
BoxCollider::BoxCollider(const MemLabelId& label, ObjectCreationMode mode)
    : Collider(label, mode), m_Center(Vector3f::zero), m_Size(Vector3f::one)
{
    m_NegativeScaleError.message = kBoxNegativeScaleText;
    m_NegativeScaleError.collider = this;
    m_NegativeScaleError.isWarning = true;
    m_StaticBatchError.message = kBoxStaticBatchText;
    m_StaticBatchError.collider = this;
    m_StaticBatchError.isWarning = true;
}

BoxCollider::~BoxCollider()
{
    RemoveSetupErrors();
}

template<class TransferFunction>
void BoxCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Align();
    const int kHideInInspector = 2048;
    if (transfer.IsOldVersion(1))
    {
        // Version 1 data held half extents, so 0.5 read here becomes an edge length of 1. Starting
        // from the current size means that a transfer which leaves extents untouched leaves the
        // size as it was.
        Vector3f extents = m_Size * 0.5f;
        transfer.Transfer(extents, "m_Extents", kHideInInspector);
        m_Size = extents * 2.0f;
    }
    else
        transfer.Transfer(m_Size, "m_Size", kHideInInspector);
    transfer.Transfer(m_Center, "m_Center");
}

IMPLEMENT_OBJECT_SERIALIZE(BoxCollider)

void BoxCollider::RemoveSetupErrors()
{
    m_NegativeScaleError.RemoveMsg();
    m_StaticBatchError.RemoveMsg();
}

void BoxCollider::MainThreadCleanup()
{
    RemoveSetupErrors();
    Super::MainThreadCleanup();
}

void BoxCollider::Cleanup()
{
    RemoveSetupErrors();
    Collider::Cleanup();
}

void BoxCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f::zero;
    m_Size = Vector3f::one;
}

void BoxCollider::SmartReset()
{
    Super::SmartReset();
    AABB bounds;
    if (GetGameObjectPtr() != nullptr && CalculateLocalBounds(GetGameObject(), bounds))
    {
        // Bounds give half extents while SetSize wants full edges: an extent of 0.5 becomes a size
        // of 1.
        SetSize(bounds.GetExtent() * 2.0f);
        SetCenter(bounds.GetCenter());
        // Withdrawn first, so an earlier warning doesn't outlive a fit to a renderer that is no
        // longer statically batched.
        m_StaticBatchError.RemoveMsg();
        if (m_Shape != nullptr && GetStaticBatchIndex(GetGameObject()) != 0)
            if (PhysicsManager* manager = GetPhysicsManagerPtr())
                manager->AddSetupError(m_StaticBatchError);
    }
    else
    {
        SetSize(Vector3f::one);
        SetCenter(Vector3f::zero);
    }
}

void BoxCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    if (m_Shape != nullptr)
    {
        const Vector3f size = m_Size;
        const Vector3f center = m_Center;
        // SetSize returns early when the value is unchanged, and the loaded size is already in
        // m_Size. The placeholder makes a loaded size such as (2, 2, 2) count as a change, so the
        // existing shape is updated.
        m_Size = Vector3f(-1.0f, -1.0f, -1.0f);
        SetSize(size);
        SetCenter(center);
    }
    Super::AwakeFromLoad(mode);
}

Vector3f BoxCollider::GetGlobalExtents(const Vector3f& scale)
{
    const Vector3f s = Scale(GetComponentTransform().GetWorldScaleLossy(), scale);
    // The sign survives up to this point so that it can be tested below. World scale (-2, 1, 1)
    // with size (1, 1, 1) gives e.x = -1, which queues the warning and returns 1 for that axis.
    const Vector3f e = Scale(s, m_Size) * 0.5f;
    // Judged afresh on each call: once scale and size are positive again, the warning is gone.
    m_NegativeScaleError.RemoveMsg();
    if (m_Shape != nullptr && (e.x < 0.0f || e.y < 0.0f || e.z < 0.0f))
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->AddSetupError(m_NegativeScaleError);
    return Vector3f(BoxPositiveExtent(e.x), BoxPositiveExtent(e.y), BoxPositiveExtent(e.z));
}

Vector3f BoxCollider::GetGlobalCenter() const
{
    return GetComponentTransform().TransformPoint(m_Center);
}

void BoxCollider::Create(const Rigidbody* ignoreRigidbody)
{
    if (m_Shape != nullptr)
        Cleanup();
    const Vector3f extents = GetGlobalExtents();
    PxBoxGeometry geometry(extents.x, extents.y, extents.z);
    FinalizeCreate(geometry, ignoreRigidbody);
    // The warning is queued only while a shape exists: judged again now.
    if (m_Shape != nullptr)
        GetGlobalExtents();
}

void BoxCollider::ApplyGeometry()
{
    PxBoxGeometry geometry;
    // The shape's present geometry is read first, and a shape that doesn't yield a box is left
    // alone.
    if (m_Shape == nullptr || !m_Shape->getBoxGeometry(geometry))
        return;
    const Vector3f e = GetGlobalExtents();
    geometry.halfExtents = PxVec3(e.x, e.y, e.z);
    m_Shape->setGeometry(geometry);
}

void BoxCollider::ScaleChanged()
{
    ApplyGeometry();
}

void BoxCollider::SetSize(const Vector3f& size)
{
    // Exact comparison: an equal size costs no shape update. SetCenter has no such check.
    if (size == m_Size)
        return;
    m_Size = size;
    PrimitiveSizeChanged();
}

void BoxCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    PrimitiveCenterChanged();
}

void BoxCollider::GetPositionAndRotation(const Transform& transform, Matrix4x4f& out) const
{
    GetPositionAndRotationUtility(transform, m_Center, out);
}

void BoxCollider::FetchPoseFromTransform()
{
    FetchPoseFromTransformUtility(m_Center);
}

void BoxCollider::TransformChanged(int changeMask)
{
    PrimitiveTransformChanged(changeMask);
}

void RegisterClass_BoxCollider()
{
    RegisterInitializeClassCallback(BoxCollider::GetClassIDStatic(), &BoxCollider::RegisterClass, nullptr, nullptr, nullptr);
}
