#pragma once
// BoxCollider (class 65, sealed): a box of full edge lengths m_Size around
// m_Center in the game object's local space, scaled per axis by the world
// scale. A negative scale or size is made positive and reported once
// through the physics manager's setup errors, as is fitting the box to a
// statically batched renderer.
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Math/Vector3.h"

class BoxCollider : public Collider
{
    REGISTER_DERIVED_CLASS(BoxCollider, Collider, 65, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    static constexpr float kMinExtent = 1.1920929e-7f;

    BoxCollider(const MemLabelId& label, ObjectCreationMode mode);
    ~BoxCollider() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SmartReset() override;

    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override;
    void Cleanup() override;
    void GetPositionAndRotation(const Transform& transform, Matrix4x4f& out) const override;
    void TransformChanged(int changeMask) override;
    void FetchPoseFromTransform() override;

    const Vector3f& GetSize() const { return m_Size; }
    void SetSize(const Vector3f& size);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    // Half extents, positive and at least kMinExtent; queues or unqueues
    // the negative-scale warning.
    Vector3f GetGlobalExtents(const Vector3f& scale = Vector3f::one);
    Vector3f GetGlobalCenter() const;

    const SetupError& GetNegativeScaleError() const { return m_NegativeScaleError; }
    const SetupError& GetStaticBatchError() const { return m_StaticBatchError; }

private:
    void ApplyGeometry();
    void RemoveSetupErrors();

    Vector3f m_Center;
    Vector3f m_Size;
    SetupError m_NegativeScaleError;
    SetupError m_StaticBatchError;
};
