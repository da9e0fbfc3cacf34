#pragma once
// BoxCollider2D (class 61, sealed) and CircleCollider2D (class 58, sealed):
// the two simple 2D colliders, one fixture each. The box's corners go
// through the collider-to-body matrix exactly (shear and mirroring
// included) and are validated before Box2D builds the polygon; the circle
// takes the larger of the world scale's x and y.
#include "Runtime/Physics2D/Collider2D.h"

class BoxCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(BoxCollider2D, Collider2D, 61, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    static constexpr float kMinSize = 0.0001f;

    BoxCollider2D(const MemLabelId& label, ObjectCreationMode mode);
    ~BoxCollider2D() override;

    void CheckConsistency() override;
    void Reset() override;
    void SmartReset() override;
    void CreateInternal(Rigidbody2D* ignore) override;
    // Fits the box around every point of every path.
    void SetPolygon2D(Polygon2D* polygon) override;

    const Vector2f& GetSize() const { return m_Size; }
    void SetSize(const Vector2f& size);

private:
    Vector2f m_Size;
};

class CircleCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(CircleCollider2D, Collider2D, 58, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    static constexpr float kMinRadius = 0.0001f;
    static constexpr float kMaxRadius = 1000000.0f;

    CircleCollider2D(const MemLabelId& label, ObjectCreationMode mode);
    ~CircleCollider2D() override;

    void CheckConsistency() override;
    void Reset() override;
    void SmartReset() override;
    void CreateInternal(Rigidbody2D* ignore) override;

    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);

private:
    float m_Radius;
};
