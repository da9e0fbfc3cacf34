// The polygon collider: its stored paths and their convex decomposition.
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include <algorithm>
#include <cmath>
#include "External/libtess2/tesselator.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const ProfilerInformation gPolygonCreate("Physics2D.PolygonColliderCreate", 3);
    const ProfilerInformation gPolygonDecomposition("Physics2D.PolygonColliderDecomposition", 3);
    // Both constants are used only when SmartReset traces a sprite's outline.
    const float kOutlineDetail = 0.25f;
    const unsigned char kOutlineAlphaTolerance = 200;

    // Deletes the tessellator on every way out.
    struct Tessellator
    {
        // Creation can fail and leave null, so users must test tess before the first call on it.
        TESStesselator* tess = tessNewTess(nullptr);
        ~Tessellator()
        {
            if (tess != nullptr)
                tessDeleteTess(tess);
        }
    };
}

PolygonCollider2D::PolygonCollider2D(const MemLabelId& label, ObjectCreationMode mode) : Collider2D(label, mode)
{
    // Starts without any path; CreateInternal reports an invalid shape until one with three points
    // exists.
    m_Points.SetPathCount(0);
}

PolygonCollider2D::~PolygonCollider2D() {}

void PolygonCollider2D::InitializeClass()
{
    // Older data kept the paths under their former name.
    RegisterAllowNameConversion(GetClassStringStatic(), "m_Poly", "m_Points");
}

template<class TransferFunction>
void PolygonCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Points, "m_Points");
    if (transfer.IsReading())
        PolygonCollider2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(PolygonCollider2D)

void PolygonCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    // Runs on load, and again from RefreshPoly before a rebuild, so the paths are checked before
    // they become shapes.
    m_Points.CheckConsistency();
}

void PolygonCollider2D::Reset()
{
    Super::Reset();
    m_Points.SetPathCount(0);
}

// Picks starting points in order of preference: the outline of the object's sprite, then a
// pentagon sized to the object's local bounds, then a pentagon of scale 1 at the origin.
void PolygonCollider2D::SmartReset()
{
    Vector2f scale(1.0f, 1.0f), offset(0.0f, 0.0f);
    if (GetGameObjectPtr() != nullptr)
    {
        if (SpriteRenderer* renderer = GetGameObject().QueryComponent<SpriteRenderer>())
            if (Sprite* sprite = renderer->GetSprite())
            {
                m_Points.GenerateFrom(sprite, Vector2f(0.0f, 0.0f), kOutlineDetail, kOutlineAlphaTolerance, true);
                // A sprite may yield no outline; the bounds are then tried instead.
                if (m_Points.GetPathCount() > 0)
                    return;
            }
        AABB bounds;
        if (CalculateLocalAABB(GetGameObject(), bounds))
        {
            const Vector3f e = bounds.GetExtent(), c = bounds.GetCenter();
            // The larger half extent is used for both axes so the pentagon stays regular: extents
            // of 2 and 0.5 give a scale of (2, 2). Flat bounds with no extent fall back to 1.
            const float r = std::max(e.x, e.y);
            scale = r > 0.0f ? Vector2f(r, r) : Vector2f(1.0f, 1.0f);
            offset = Vector2f(c.x, c.y);
        }
    }
    // Passing false only fills in the points and does not rebuild the collider.
    CreatePrimitive(5, scale, offset, false);
}

void PolygonCollider2D::SetPolygon2D(Polygon2D* polygon)
{
    if (polygon == nullptr || polygon->GetPathCount() == 0)
        return;
    // Copies the first path only; further paths of the argument are not taken over.
    m_Points.SetPath(0, polygon->GetPath(0));
    RefreshPoly();
}

void PolygonCollider2D::RefreshPoly()
{
    m_Points.CheckConsistency();
    RecreateCollider(true, nullptr);
}

void PolygonCollider2D::CreatePrimitive(int sides, const Vector2f& scale, const Vector2f& offset, bool refresh)
{
    m_Points.GenerateNSidedPolygon(sides, scale, offset);
    if (refresh)
        RefreshPoly();
}

// Writes the path's points to out and returns how many were kept. One bad point rejects the whole
// path with 0, which the caller treats as too short. out needs room for path.size() entries.
int PolygonCollider2D::TransformPoints(const Polygon2D::Path& path, const Matrix4x4f& m, const Vector2f& offset, b2Vec2* out)
{
    int count = 0;
    for (const Vector2f& p : path)
    {
        // The offset is added before the matrix, so it is in local space and is scaled and rotated
        // with the points.
        const Vector3f q = m.MultiplyPoint3(Vector3f(p.x + offset.x, p.y + offset.y, 0.0f));
        const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z;
        // The negated <= also rejects coordinates that are finite but whose squares overflow to
        // infinity. z counts towards the distance although it is dropped afterwards.
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !(lengthSquared <= kMaxDistanceSquared))
            return 0;
        const b2Vec2 v(q.x, q.y);
        // Compares with the last kept point, so a run of nearly equal points collapses to its
        // first. The closing pair, last against first, is not compared.
        if (count > 0 && b2DistanceSquared(out[count - 1], v) <= kWeldSquared)
            continue;
        out[count++] = v;
    }
    return count;
}

// Turns the stored paths into convex pieces: transform each path, hand it over as a contour,
// tessellate them all together, then build one b2PolygonShape per usable piece. False means no
// shape was produced; shapes holds pointers into block, so block must outlive it and must not grow
// afterwards.
bool PolygonCollider2D::ExtractConvexShapes(dynamic_array<b2PolygonShape>& block, dynamic_array<b2Shape*>& shapes, const Matrix4x4f& m)
{
    PROFILER_AUTO(gPolygonDecomposition, this);
    block.clear();
    shapes.clear();
    Tessellator tessellator;
    if (tessellator.tess == nullptr)
        return false;
    dynamic_array<b2Vec2> points(kMemTempAlloc);
    bool added = false;
    for (const Polygon2D::Path& path : m_Points.GetPaths())
    {
        // Short paths are skipped one by one, so the remaining paths still make a shape.
        if (path.size() < 3)
            continue;
        points.resize_uninitialized(path.size() + 2);
        const int count = TransformPoints(path, m, m_Offset, points.data());
        if (count < 3)
            continue;
        static_assert(sizeof(b2Vec2) == 2 * sizeof(TESSreal), "points go to the tessellator as pairs of floats");
        tessAddContour(tessellator.tess, 2, points.data(), sizeof(b2Vec2), count);
        added = true;
    }
    if (!added)
        return false;
    // A failed tessellation leaves nothing valid to read: no pieces.
    const int polySize = b2_maxPolygonVertices;
    // All contours are combined under the odd rule: an area inside one path is solid, inside two
    // it is a hole, inside three it is solid again.
    if (tessTesselate(tessellator.tess, TESS_WINDING_ODD, TESS_POLYGONS, polySize, 2, nullptr) != 1)
        return false;
    const int elementCount = tessGetElementCount(tessellator.tess);
    const int vertexCount = tessGetVertexCount(tessellator.tess);
    const TESSindex* elements = tessGetElements(tessellator.tess);
    const TESSreal* vertices = tessGetVertices(tessellator.tess);
    if (elementCount <= 0 || elements == nullptr || vertices == nullptr)
        return false;
    // Reserved up front: shapes holds addresses into the block.
    block.reserve(static_cast<size_t>(elementCount));
    shapes.reserve(static_cast<size_t>(elementCount));
    for (int e = 0; e < elementCount; e++)
    {
        b2Vec2 piece[b2_maxPolygonVertices];
        int count = 0;
        for (int k = 0; k < polySize; k++)
        {
            // Each element takes polySize slots, and unused ones hold TESS_UNDEF. With polySize 8
            // a triangle fills three slots, and the loop stops at the fourth.
            const TESSindex index = elements[e * polySize + k];
            if (index == TESS_UNDEF || index < 0 || index >= vertexCount)
                break;
            const b2Vec2 v(vertices[2 * index], vertices[2 * index + 1]);
            // Welded again, because the tessellator can add vertices of its own where edges cross.
            if (count > 0 && b2DistanceSquared(piece[count - 1], v) <= kWeldSquared)
                continue;
            piece[count++] = v;
        }
        if (count < 3 || !ValidatePolygonShape(piece, count))
        {
            // An unusable piece is dropped and the state records that the shape is incomplete; the
            // other pieces are kept.
            SetShapeState(kShapePartial);
            continue;
        }
        b2PolygonShape& shape = block.push_back_construct();
        shape.Set(piece, count);
        shape.m_radius = b2_polygonRadius;
        shapes.push_back(&shape);
    }
    return !shapes.empty();
}

void PolygonCollider2D::CreateInternal(Rigidbody2D* ignore)
{
    PROFILER_AUTO(gPolygonCreate, this);
    if (GetGameObjectPtr() == nullptr || !GetGameObject().IsActive())
        return;
    // Only the first path must have three points here; later short ones are skipped during
    // extraction. The point limit covers all paths together and is checked before any tessellation
    // work.
    if (m_Points.GetPathCount() == 0 || m_Points.GetPath(0).size() < 3 || m_Points.GetTotalPointCount() > kMaxPoints)
    {
        SetShapeState(kShapeInvalid);
        return;
    }
    b2Body* body = nullptr;
    Matrix4x4f m;
    CalculateColliderTransformation(&body, m, ignore);
    // Both arrays are temporary and must stay alive until FinalizeCreate returns, as the shape
    // pointers lead into block.
    dynamic_array<b2PolygonShape> block(kMemTempAlloc);
    dynamic_array<b2Shape*> shapes(kMemTempAlloc);
    if (!ExtractConvexShapes(block, shapes, m))
    {
        SetShapeState(kShapeInvalid);
        return;
    }
    b2FixtureDef def;
    // These equal the values a new b2FixtureDef already has.
    def.friction = 0.2f;
    def.restitution = 0.0f;
    def.density = 0.0f;
    FinalizeCreate(m, def, body, &shapes);
}

void RegisterClass_PolygonCollider2D()
{
    // Hands InitializeClass to the registry so that the name conversion gets registered.
    RegisterInitializeClassCallback(PolygonCollider2D::GetClassIDStatic(), &PolygonCollider2D::RegisterClass,
                                    &PolygonCollider2D::InitializeClass, nullptr, nullptr);
}
