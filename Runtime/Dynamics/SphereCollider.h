/*
 * Declares a collider that stores an unscaled sphere and derives its world size and position on
 * demand. The overrides let the base class create, move and resize the shape, and the private
 * ApplyGeometry rewrites an existing one in place.
 */
#pragma once
// SphereCollider (class 135, sealed): a sphere of m_Radius around m_Center in
// the game object's local space, scaled by the largest world scale axis.
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Math/Vector3.h"

class SphereCollider : public Collider
{
    REGISTER_DERIVED_CLASS(SphereCollider, Collider, 135, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    // Floor for the scaled radius only; m_Radius itself is stored unclamped.
    static constexpr float kMinRadius = 1e-5f;

    SphereCollider(const MemLabelId& label, ObjectCreationMode mode);
    ~SphereCollider() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SmartReset() override;

    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override;
    void GetPositionAndRotation(const Transform& transform, Matrix4x4f& out) const override;
    void TransformChanged(int changeMask) override;
    void FetchPoseFromTransform() override;
    AABB GetBounds() const override;

    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    // The argument multiplies the world scale, so the default of one leaves it unchanged.
    float GetScaledRadius(const Vector3f& scale = Vector3f::one) const;
    Vector3f GetGlobalCenter() const;

private:
    void ApplyGeometry();

    float m_Radius;
    Vector3f m_Center;
};
