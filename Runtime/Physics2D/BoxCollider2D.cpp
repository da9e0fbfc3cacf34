// The box and circle colliders: stored forms and their one shape each.
#include "Runtime/Physics2D/BoxCollider2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/Geometry/Polygon2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const ProfilerInformation gBoxCreate("Physics2D.BoxColliderCreate", 3);
    const ProfilerInformation gCircleCreate("Physics2D.CircleColliderCreate", 3);
    const int kSizeMetaFlags = 0x200000;

    bool BoxFinite(const Vector2f& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

    // Old data kept the offset under its former name.
    template<class TransferFunction>
    void TransferOldCenter(TransferFunction& transfer, Vector2f& offset)
    {
        // Applies to data of version 1 or older; newer data got its offset from the base class's
        // transfer.
        if (!transfer.IsVersionSmallerOrEqual(1))
            return;
        Vector2f center = offset;
        transfer.Transfer(center, "m_Center");
        offset = BoxFinite(center) ? center : Vector2f(0.0f, 0.0f);
    }

    // Shape fields the base fills in later.
    b2FixtureDef ShapeDefinition(const b2Shape& shape)
    {
        // FinalizeCreate overwrites the friction, restitution, density and sensor flag, so the
        // shape pointer is what this definition really carries. It points at the caller's local
        // shape, which must outlive the FinalizeCreate call.
        b2FixtureDef def;
        def.shape = &shape;
        def.friction = 0.2f;
        def.restitution = 0.0f;
        def.density = 0.0f;
        def.isSensor = false;
        return def;
    }
}

// --- Box ---

BoxCollider2D::BoxCollider2D(const MemLabelId& label, ObjectCreationMode mode) : Collider2D(label, mode), m_Size(1.0f, 1.0f) {}
BoxCollider2D::~BoxCollider2D() {}

template<class TransferFunction>
void BoxCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_Size, "m_Size", kSizeMetaFlags);
    // Runs after the base transfer, which also reads into m_Offset and could otherwise overwrite
    // the old center.
    TransferOldCenter(transfer, m_Offset);
    if (transfer.IsReading())
        BoxCollider2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(BoxCollider2D)

void BoxCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    if (!BoxFinite(m_Size))
        m_Size = Vector2f(1.0f, 1.0f);
    // Lifts zero and negative sizes to the floor: (-2, 3) becomes (0.0001, 3). The finite test has
    // to come first, because std::max hands back a NaN given as its first argument.
    m_Size.x = std::max(m_Size.x, kMinSize);
    m_Size.y = std::max(m_Size.y, kMinSize);
}

void BoxCollider2D::Reset()
{
    Super::Reset();
    m_Size = Vector2f(1.0f, 1.0f);
}

void BoxCollider2D::SmartReset()
{
    AABB bounds;
    if (GetGameObjectPtr() == nullptr || !CalculateLocalAABB(GetGameObject(), bounds))
        return;
    // Extents are half sizes, hence the doubling below: local bounds 3 wide and centred on x = 1
    // give a width of 3 and an offset of 1. The fields are written directly, so no fixture is
    // rebuilt here.
    const Vector3f extent = bounds.GetExtent(), center = bounds.GetCenter();
    m_Size = Vector2f(std::max(2.0f * extent.x, kMinSize), std::max(2.0f * extent.y, kMinSize));
    m_Offset = Vector2f(center.x, center.y);
    CheckConsistency();
}

void BoxCollider2D::SetSize(const Vector2f& size)
{
    const Vector2f d = size - m_Size;
    // Squared lengths are compared to spare a square root. A change within the epsilon returns
    // early, since going on would destroy and remake the fixture.
    if (!BoxFinite(size) || d.x * d.x + d.y * d.y <= Vector2f::epsilon * Vector2f::epsilon)
        return;
    m_Size = Vector2f(std::max(size.x, kMinSize), std::max(size.y, kMinSize));
    RecreateCollider(true, nullptr);
}

void BoxCollider2D::SetPolygon2D(Polygon2D* polygon)
{
    // Without points the limits below would stay infinite and give no usable box.
    if (polygon == nullptr || polygon->GetTotalPointCount() == 0)
        return;
    // Starts inside out, so the first point sets both limits.
    Vector2f low(INFINITY, INFINITY), high(-INFINITY, -INFINITY);
    for (const Polygon2D::Path& path : polygon->GetPaths())
        for (const Vector2f& p : path)
        {
            low = Vector2f(std::min(low.x, p.x), std::min(low.y, p.y));
            high = Vector2f(std::max(high.x, p.x), std::max(high.y, p.y));
        }
    // Each setter ignores an unchanged or non-finite value and otherwise rebuilds, so a polygon
    // that alters both rebuilds twice. Points spanning x from -1 to 3 give an offset of 1 and a
    // width of 4.
    SetOffset((low + high) * 0.5f);
    SetSize(high - low);
}

void BoxCollider2D::CreateInternal(Rigidbody2D* ignore)
{
    PROFILER_AUTO(gBoxCreate, this);
    if (GetGameObjectPtr() == nullptr || !GetGameObject().IsActive())
        return;
    b2Body* body = nullptr;
    Matrix4x4f m;
    CalculateColliderTransformation(&body, m, ignore);
    // Corners run counter-clockwise from the lower left. An offset of (1, 0) with a size of (2, 2)
    // spans (0, -1) to (2, 1) before the matrix is applied.
    const Vector2f o = m_Offset, h = m_Size * 0.5f;
    const Vector2f corners[4] = {Vector2f(o.x - h.x, o.y - h.y), Vector2f(o.x + h.x, o.y - h.y), Vector2f(o.x + h.x, o.y + h.y),
                                 Vector2f(o.x - h.x, o.y + h.y)};
    b2Vec2 points[4];
    for (int i = 0; i < 4; i++)
        points[i].Set(m.Get(0, 0) * corners[i].x + m.Get(0, 1) * corners[i].y + m.Get(0, 3),
                      m.Get(1, 0) * corners[i].x + m.Get(1, 1) * corners[i].y + m.Get(1, 3));
    int count = 4;
    // Validation also restores counter-clockwise order after a mirroring matrix has reversed it. A
    // zero x scale makes the corners coincide in pairs, leaving two distinct points, so the box is
    // refused. It then has no fixture and stays marked invalid until the next Cleanup.
    if (!PhysicsUtility2D::ValidatePolygonShape(points, count))
    {
        SetShapeState(kShapeInvalid);
        return;
    }
    b2PolygonShape shape;
    shape.Set(points, count);
    shape.m_radius = b2_polygonRadius;
    b2FixtureDef def = ShapeDefinition(shape);
    FinalizeCreate(m, def, body, nullptr);
}

// --- Circle ---

CircleCollider2D::CircleCollider2D(const MemLabelId& label, ObjectCreationMode mode) : Collider2D(label, mode), m_Radius(0.5f) {}
CircleCollider2D::~CircleCollider2D() {}

template<class TransferFunction>
void CircleCollider2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_Radius, "m_Radius");
    TransferOldCenter(transfer, m_Offset);
    if (transfer.IsReading())
        CircleCollider2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(CircleCollider2D)

void CircleCollider2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Radius = ClampFinite(m_Radius, kMinRadius, kMaxRadius, 0.5f);
}

void CircleCollider2D::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
}

void CircleCollider2D::SmartReset()
{
    AABB bounds;
    if (GetGameObjectPtr() == nullptr || !CalculateLocalAABB(GetGameObject(), bounds))
        return;
    const Vector3f extent = bounds.GetExtent(), center = bounds.GetCenter();
    // The larger half extent is used, so the circle reaches the bounds' longer sides but can leave
    // the corners outside.
    m_Radius = ClampFinite(std::max(extent.x, extent.y), kMinRadius, kMaxRadius, 0.5f);
    m_Offset = Vector2f(center.x, center.y);
    CheckConsistency();
}

void CircleCollider2D::SetRadius(float radius)
{
    if (!std::isfinite(radius) || std::fabs(radius - m_Radius) <= 0.000001f)
        return;
    m_Radius = ClampFinite(radius, kMinRadius, kMaxRadius, m_Radius);
    // With no fixture the new radius is just stored, and CreateInternal picks it up later.
    if (!GetFixtures().empty())
        RecreateCollider(true, nullptr);
}

void CircleCollider2D::CreateInternal(Rigidbody2D* ignore)
{
    PROFILER_AUTO(gCircleCreate, this);
    if (GetGameObjectPtr() == nullptr || !GetGameObject().IsActive())
        return;
    b2Body* body = nullptr;
    Matrix4x4f m;
    CalculateColliderTransformation(&body, m, ignore);
    // The center goes through the whole matrix, so shear and mirroring move it correctly, while
    // the radius below needs a single scale factor.
    const Vector3f center = m.MultiplyPoint3(Vector3f(m_Offset.x, m_Offset.y, 0.0f));
    const Vector3f scale = GetTransform().GetWorldScaleLossy();
    // A circle cannot turn into an ellipse, so the larger axis wins, and fabs keeps a mirrored
    // axis from giving a negative radius. A scale of (2, -3) with radius 0.5 gives 1.5.
    const float radius = std::max(std::fabs(scale.x), std::fabs(scale.y)) * m_Radius;
    b2CircleShape shape;
    shape.m_p.Set(ClampFinite(center.x, -1e30f, 1e30f, 0.0f), ClampFinite(center.y, -1e30f, 1e30f, 0.0f));
    // NaN is tested apart because it would pass through std::max and std::min unchanged. An
    // infinite radius ends at kMaxRadius.
    shape.m_radius = std::isnan(radius) ? kMinRadius : std::min(std::max(radius, kMinRadius), kMaxRadius);
    b2FixtureDef def = ShapeDefinition(shape);
    FinalizeCreate(m, def, body, nullptr);
}

void RegisterClass_BoxCollider2D()
{
    RegisterInitializeClassCallback(BoxCollider2D::GetClassIDStatic(), &BoxCollider2D::RegisterClass, nullptr, nullptr, nullptr);
}

void RegisterClass_CircleCollider2D()
{
    RegisterInitializeClassCallback(CircleCollider2D::GetClassIDStatic(), &CircleCollider2D::RegisterClass, nullptr, nullptr, nullptr);
}
