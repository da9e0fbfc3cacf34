/*
 * Turns a stored list of local points into Box2D edge shapes, one per segment. Points arrive by
 * loading, SetPoints, a polygon's first path or the game object's bounds, and each of these ways
 * replaces non-finite points with the origin. CreateInternal then runs them through
 * TransformPoints, which applies the offset and matrix and drops near-duplicates, checks the
 * result and hands the segments to FinalizeCreate. A line that fails a check sets the shape state
 * to invalid and adds no shapes.
 */
#include "Runtime/Physics2D/EdgeCollider2D.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const ProfilerInformation gEdgeCreate("Physics2D.EdgeColliderCreate", 3);
    const int kEdgePointMetaFlags = 0x200000;

    Vector2f EdgeFinitePoint(const Vector2f& p) { return std::isfinite(p.x) && std::isfinite(p.y) ? p : Vector2f(0.0f, 0.0f); }
}

EdgeCollider2D::EdgeCollider2D(const MemLabelId& label, ObjectCreationMode mode) : Collider2D(label, mode), m_Points(kMemDynamicArray)
{
    m_Points.push_back(Vector2f(-0.5f, 0.0f));
    m_Points.push_back(Vector2f(0.5f, 0.0f));
}

EdgeCollider2D::~EdgeCollider2D() {}

template<class TransferFunction>
void EdgeCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Points, "m_Points", kEdgePointMetaFlags);
    if (transfer.IsReading())
        EdgeCollider2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(EdgeCollider2D)

void EdgeCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    for (Vector2f& p : m_Points)
        p = EdgeFinitePoint(p);
}

void EdgeCollider2D::Reset()
{
    Super::Reset();
    m_Points.clear();
    m_Points.push_back(Vector2f(-0.5f, 0.0f));
    m_Points.push_back(Vector2f(0.5f, 0.0f));
}

void EdgeCollider2D::SmartReset()
{
    AABB bounds;
    if (GetGameObjectPtr() == nullptr || !CalculateLocalAABB(GetGameObject(), bounds))
        return;
    const Vector3f c = bounds.GetCenter(), e = bounds.GetExtent();
    if (e.x < kWeldSquared)
    {
        Reset();
        return;
    }
    // A level line across the middle of the bounds: centre (1, 2) with half-width 3 gives (-2, 2)
    // to (4, 2).
    const Vector2f points[2] = {Vector2f(c.x - e.x, c.y), Vector2f(c.x + e.x, c.y)};
    SetPoints(points, 2);
}

bool EdgeCollider2D::SetPoints(const Vector2f* points, size_t count)
{
    // Tested before m_Points is resized, so a refused call keeps the old line.
    if (points == nullptr || count < 2)
        return false;
    m_Points.resize_uninitialized(count);
    for (size_t i = 0; i < count; i++)
        m_Points[i] = EdgeFinitePoint(points[i]);
    RecreateCollider(true, nullptr);
    return true;
}

void EdgeCollider2D::SetPolygon2D(Polygon2D* polygon)
{
    if (polygon == nullptr || polygon->GetPathCount() == 0)
        return;
    const Polygon2D::Path& path = polygon->GetPath(0);
    SetPoints(path.data(), path.size());
}

int EdgeCollider2D::TransformPoints(const Matrix4x4f& m, b2Vec2* out) const
{
    int count = 0;
    for (const Vector2f& p : m_Points)
    {
        const float x = p.x + m_Offset.x, y = p.y + m_Offset.y;
        const b2Vec2 q(m.Get(0, 0) * x + m.Get(0, 1) * y + m.Get(0, 3), m.Get(1, 0) * x + m.Get(1, 1) * y + m.Get(1, 3));
        // Compares with the last point kept, not the last one read, so small steps add up: at x =
        // 0, 0.005 and 0.01 the second is dropped (0.000025) and the third kept (0.0001).
        if (count > 0 && b2DistanceSquared(out[count - 1], q) <= kWeldSquared)
            continue;
        out[count++] = q;
    }
    return count;
}

void EdgeCollider2D::CreateInternal(Rigidbody2D* ignore)
{
    PROFILER_AUTO(gEdgeCreate, this);
    if (GetGameObjectPtr() == nullptr || !GetGameObject().IsActive())
        return;
    if (m_Points.size() < 2 || m_Points.size() > kMaxPoints)
    {
        SetShapeState(kShapeInvalid);
        return;
    }
    b2Body* body = nullptr;
    Matrix4x4f m;
    CalculateColliderTransformation(&body, m, ignore);
    dynamic_array<b2Vec2> points(kMemTempAlloc);
    points.resize_uninitialized(m_Points.size() + 3);
    const int count = TransformPoints(m, points.data());
    // Welding can shrink a long list to a single point, which has no segment.
    if (count < 2)
    {
        SetShapeState(kShapeInvalid);
        return;
    }
    // Doubles keep the squares of large floats from overflowing (1e20 squared does not fit a
    // float), and the negated <= also rejects NaN.
    for (int i = 0; i < count; i++)
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) ||
            !(double(points[i].x) * points[i].x + double(points[i].y) * points[i].y <= double(kMaxPointDistanceSquared)))
        {
            SetShapeState(kShapeInvalid);
            return;
        }
    dynamic_array<b2EdgeShape> edges(kMemTempAlloc);
    edges.reserve(static_cast<size_t>(count - 1));
    for (int i = 0; i + 1 < count; i++)
    {
        b2EdgeShape segment;
        // SetTwoSided fills the segment's own two vertices; the outer ones serve one-sided edges
        // and here repeat the ends.
        segment.m_vertex0 = points[i];
        segment.m_vertex3 = points[i + 1];
        segment.SetTwoSided(points[i], points[i + 1]);
        segment.m_radius = b2_polygonRadius;
        edges.push_back(segment);
    }
    // Holds pointers into edges, so it is filled once edges has stopped growing, and edges must
    // outlive FinalizeCreate.
    dynamic_array<b2Shape*> shapes(kMemTempAlloc);
    for (b2EdgeShape& segment : edges)
        shapes.push_back(&segment);
    b2FixtureDef def;
    def.friction = 0.2f;
    def.restitution = 0.0f;
    def.density = 0.0f;
    FinalizeCreate(m, def, body, &shapes);
}

void RegisterClass_EdgeCollider2D()
{
    RegisterInitializeClassCallback(EdgeCollider2D::GetClassIDStatic(), &EdgeCollider2D::RegisterClass, nullptr, nullptr, nullptr);
}
