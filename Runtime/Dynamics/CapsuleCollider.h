#pragma once
// CapsuleCollider (class 136, sealed): a capsule of m_Radius and total
// height m_Height along the local axis m_Direction (0 X, 1 Y, 2 Z) around
// m_Center. The kit capsule lies along its own X axis; the shape's rotation
// turns it onto the chosen axis. A stored direction outside 0..2 is treated
// as X everywhere (size, bounds and rotation) and reported once.
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class CapsuleCollider : public Collider
{
    REGISTER_DERIVED_CLASS(CapsuleCollider, Collider, 136, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr float kMinSize = 1e-5f;

    CapsuleCollider(const MemLabelId& label, ObjectCreationMode mode);
    ~CapsuleCollider() override;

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
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    int GetDirection() const { return m_Direction; }
    void SetDirection(int direction);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);

    // (radius, cylinder length), each at least kMinSize.
    Vector2f GetGlobalExtents(const Vector3f& scale = Vector3f::one) const;
    Vector3f GetGlobalCenter() const;
    Quaternionf GetLocalRotation() const;
    Matrix4x4f CalculateTransform() const;

private:
    // The axis the direction names, 0 for a direction outside 0..2.
    int Axis() const;
    void ApplyGeometry();

    float m_Radius;
    float m_Height;
    int m_Direction;
    Vector3f m_Center;
    mutable bool m_ReportedDirection = false;
};
