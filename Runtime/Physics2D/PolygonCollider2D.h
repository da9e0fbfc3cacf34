#pragma once
// PolygonCollider2D (class 60, sealed): closed paths (outlines, and holes
// inside them) cut into convex pieces together by the odd winding rule, one
// fixture per piece the library accepts. Pieces it would refuse are dropped
// (shape state 2) while the others still become fixtures; paths with
// non-finite or far-away points, or no piece at all, leave no fixture
// (shape state 1).
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Physics2D/Collider2D.h"

class PolygonCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(PolygonCollider2D, Collider2D, 60, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Consecutive points closer than this (squared) are one point: half the
    // library's linear slop, squared.
    static constexpr float kWeldSquared = 0.00000625f;
    // A transformed point farther than this (squared) from the origin
    // rejects its path.
    static constexpr float kMaxDistanceSquared = kMaxPointDistanceSquared;
    // Stored shapes are outside data: more points than this in all give no
    // shape.
    static constexpr size_t kMaxPoints = 100000;

    PolygonCollider2D(const MemLabelId& label, ObjectCreationMode mode);
    ~PolygonCollider2D() override;

    static void InitializeClass();

    void CheckConsistency() override;
    void Reset() override;
    // The sprite's outline, else a pentagon over the local bounds; only the
    // stored points change.
    void SmartReset() override;
    void CreateInternal(Rigidbody2D* ignore) override;
    // Path 0 becomes the polygon's first path.
    void SetPolygon2D(Polygon2D* polygon) override;

    const Polygon2D& GetPoly() const { return m_Points; }
    Polygon2D& GetPoly() { return m_Points; }
    // After the points were changed through GetPoly.
    void RefreshPoly();
    void CreatePrimitive(int sides, const Vector2f& scale, const Vector2f& offset, bool refresh);

    // The path's points (with the offset) through the matrix, welded, into
    // out (room for every point); 0 when a point is not finite or too far.
    static int TransformPoints(const Polygon2D::Path& path, const Matrix4x4f& matrix, const Vector2f& offset, b2Vec2* out);
    // Every path through the matrix, cut into convex pieces the library
    // accepts: the shapes go into block and their addresses into shapes.
    // False when no piece came out.
    bool ExtractConvexShapes(dynamic_array<b2PolygonShape>& block, dynamic_array<b2Shape*>& shapes, const Matrix4x4f& matrix);
    static bool ValidatePolygonShape(b2Vec2* points, int& count) { return PhysicsUtility2D::ValidatePolygonShape(points, count); }

private:
    Polygon2D m_Points;
};
