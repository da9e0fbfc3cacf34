#pragma once
// EdgeCollider2D (class 68, sealed): an open line of points. Box2D 2.4.1's
// chains are one-sided, so the line is one two-sided edge shape per segment
// (one fixture each); without the chain's adjacency a body sliding along it
// can catch on an inner vertex.
#include "Runtime/Physics2D/Collider2D.h"

class EdgeCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(EdgeCollider2D, Collider2D, 68, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Consecutive points closer than this (squared) are one point.
    static constexpr float kWeldSquared = 0.000050249997f;
    // Stored lines are outside data: longer ones give no shape.
    static constexpr size_t kMaxPoints = 100000;

    EdgeCollider2D(const MemLabelId& label, ObjectCreationMode mode);
    ~EdgeCollider2D() override;

    void CheckConsistency() override;
    void Reset() override;
    void SmartReset() override;
    void CreateInternal(Rigidbody2D* ignore) override;
    // The polygon's first path becomes the line.
    void SetPolygon2D(Polygon2D* polygon) override;

    const dynamic_array<Vector2f>& GetPoints() const { return m_Points; }
    // Fewer than 2 points: false, nothing changes.
    bool SetPoints(const Vector2f* points, size_t count);
    // The points (with the offset) through the matrix, welded; the number
    // written to out, which has room for every point.
    int TransformPoints(const Matrix4x4f& matrix, b2Vec2* out) const;

private:
    dynamic_array<Vector2f> m_Points;
};
