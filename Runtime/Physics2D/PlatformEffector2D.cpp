/*
 * Decides for each new contact on a platform whether it is ignored, and whether its friction and
 * bounce are removed because it lies on a side. CalculateContactState does this from the contact
 * normal, measured against the effector's own up and right axes, and stores the outcome on the
 * contact itself. Since the outcome is stored there, each property setter ends with
 * RecalculateContacts. Loading and Reset change the fields without that call.
 */
#include "Runtime/Physics2D/PlatformEffector2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const float kPlatformEpsilon = 1.1920929e-07f;

    // A stored arc: non-finite or negative is 0, above the limit the limit.
    float ConsistentArc(float arc, float limit)
    {
        // Infinity counts as bad data here and gives 0, while SetArc turns positive infinity into
        // the limit.
        if (!std::isfinite(arc) || arc < 0.0f)
            return 0.0f;
        return std::min(arc, limit);
    }
    // A set arc: NaN keeps the old value, else clamped.
    float SetArc(float arc, float limit, float old)
    {
        if (std::isnan(arc))
            return old;
        return std::min(std::max(arc, 0.0f), limit);
    }

    Collider2D* PlatformColliderOf(const b2Fixture* fixture)
    {
        // Relies on the fixture's user data holding a Collider2D pointer; the cast checks nothing,
        // so the caller tests for null.
        return reinterpret_cast<Collider2D*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
    }
}

PlatformEffector2D::PlatformEffector2D(const MemLabelId& label, ObjectCreationMode mode)
    : Effector2D(label, mode),
      m_UseOneWay(true),
      m_UseOneWayGrouping(false),
      m_UseSideFriction(false),
      m_UseSideBounce(false),
      m_SurfaceArc(180.0f),
      m_SideArc(1.0f)
{
}

PlatformEffector2D::~PlatformEffector2D() {}

void PlatformEffector2D::InitializeClass()
{
    // Older data kept these under their former names.
    RegisterAllowNameConversion(GetClassStringStatic(), "m_OneWay", "m_UseOneWay");
    RegisterAllowNameConversion(GetClassStringStatic(), "m_SideFriction", "m_UseSideFriction");
    RegisterAllowNameConversion(GetClassStringStatic(), "m_SideBounce", "m_UseSideBounce");
    RegisterAllowNameConversion(GetClassStringStatic(), "m_SideAngleVariance", "m_SideArc");
}

template<class TransferFunction>
void PlatformEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseOneWay, "m_UseOneWay");
    transfer.Transfer(m_UseOneWayGrouping, "m_UseOneWayGrouping");
    // The aligns after the bools are part of the stored layout: reads and writes share this one
    // sequence, so fields and aligns must keep their order.
    transfer.Align();
    transfer.Transfer(m_SurfaceArc, "m_SurfaceArc");
    transfer.Transfer(m_UseSideFriction, "m_UseSideFriction");
    transfer.Transfer(m_UseSideBounce, "m_UseSideBounce");
    transfer.Align();
    transfer.Transfer(m_SideArc, "m_SideArc");
    // The qualified name calls this class's version directly, without virtual dispatch.
    if (transfer.IsReading())
        PlatformEffector2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(PlatformEffector2D)

void PlatformEffector2D::Reset()
{
    Super::Reset();
    m_UseOneWay = true;
    m_UseOneWayGrouping = false;
    m_UseSideFriction = false;
    m_UseSideBounce = false;
    m_SurfaceArc = 180.0f;
    m_SideArc = 1.0f;
}

void PlatformEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    // Both arcs are full widths in degrees, centred on their axis, so 360 covers every direction
    // for the surface and 180 covers a half circle for each side.
    m_SurfaceArc = ConsistentArc(m_SurfaceArc, 360.0f);
    m_SideArc = ConsistentArc(m_SideArc, 180.0f);
}

void PlatformEffector2D::SetUseOneWay(bool use)
{
    m_UseOneWay = use;
    RecalculateContacts();
}
void PlatformEffector2D::SetUseOneWayGrouping(bool use)
{
    m_UseOneWayGrouping = use;
    RecalculateContacts();
}
void PlatformEffector2D::SetUseSideFriction(bool use)
{
    m_UseSideFriction = use;
    RecalculateContacts();
}
void PlatformEffector2D::SetUseSideBounce(bool use)
{
    m_UseSideBounce = use;
    RecalculateContacts();
}
void PlatformEffector2D::SetSurfaceArc(float arc)
{
    m_SurfaceArc = SetArc(arc, 360.0f, m_SurfaceArc);
    RecalculateContacts();
}
void PlatformEffector2D::SetSideArc(float arc)
{
    m_SideArc = SetArc(arc, 180.0f, m_SideArc);
    RecalculateContacts();
}

// Spreads an earlier decision: if the target body already has an ignored contact with a collider
// of this effector, the new contact is ignored too. This keeps a body from passing through one
// collider of a platform and catching on the next. Contacts that were accepted earlier are left as
// they are.
void PlatformEffector2D::GroupOneWayContact(EffectorContact& e) const
{
    for (const b2ContactEdge* edge = e.targetBody->GetContactList(); edge != nullptr; edge = edge->next)
    {
        const b2Contact& other = *edge->contact;
        if (!IsIgnored(other))
            continue;
        for (const b2Fixture* fixture : {other.GetFixtureA(), other.GetFixtureB()})
        {
            const Collider2D* collider = PlatformColliderOf(fixture);
            if (collider != nullptr && collider->GetUsedByEffector() && GetColliderEffector(collider) == this)
            {
                SetIgnored(*e.contact, true);
                return;
            }
        }
    }
}

void PlatformEffector2D::CalculateContactState(EffectorContact& e) const
{
    b2Contact& contact = *e.contact;
    // With one-way off and both side options on there is nothing to take away from the contact.
    if (!m_UseOneWay && m_UseSideFriction && m_UseSideBounce)
        return;
    // Grouping comes before the normal test, so a contact it ignores stays ignored even if its own
    // normal would pass.
    if (m_UseOneWayGrouping)
        GroupOneWayContact(e);
    if (IsIgnored(contact))
        return;
    // The comparison further down could not handle a zero arc: cos(0) is 1, and a normal exactly
    // along up also gives 1, which is not less.
    if (m_UseOneWay && m_SurfaceArc < kPlatformEpsilon)
    {
        SetIgnored(contact, true);
        return;
    }
    // A trigger's contact has no manifold point and so no normal to judge.
    if (contact.GetManifold()->pointCount == 0)
        return;
    const b2Fixture* a = contact.GetFixtureA();
    const b2Fixture* b = contact.GetFixtureB();
    b2WorldManifold manifold;
    manifold.Initialize(contact.GetManifold(), a->GetBody()->GetTransform(), a->GetShape()->m_radius, b->GetBody()->GetTransform(),
                        b->GetShape()->m_radius);
    // Box2D's normal points from fixture A to fixture B; it is flipped when needed so that it
    // points from the platform to the target.
    const b2Vec2 normal = e.effectorIsFixtureA ? manifold.normal : -manifold.normal;
    const float theta = GetEffectorRotationAngle();
    // These are the world axes turned by theta; at theta 0 up is (0, 1) and right is (1, 0).
    const b2Vec2 up(-std::sin(theta), std::cos(theta));
    const b2Vec2 right(std::cos(theta), std::sin(theta));
    // Half the arc lies on each side of up. With an arc of 90 the bound is cos 45° = 0.707, so a
    // normal 60° off up gives 0.5 and is ignored, while one 30° off gives 0.866 and collides.
    if (m_UseOneWay && b2Dot(normal, up) < std::cos(m_SurfaceArc * 0.5f * PhysicsUtility2D::kDegreesToRadians))
    {
        SetIgnored(contact, true);
        return;
    }
    if (m_UseSideFriction && m_UseSideBounce)
        return;
    const float side = b2Dot(normal, right);
    // The default side arc of 1 gives cos 0.5° = 0.99996, so only normals almost exactly along
    // right or left count as sides.
    const float limit = std::cos(m_SideArc * 0.5f * PhysicsUtility2D::kDegreesToRadians);
    if (side < -limit || side > limit)
    {
        if (!m_UseSideFriction)
            contact.SetFriction(0.0f);
        if (!m_UseSideBounce)
            contact.SetRestitution(0.0f);
    }
    else
    {
        // Puts back Box2D's usual mix, since a contact judged again may still carry zeros from an
        // earlier verdict. Frictions 0.4 and 0.9 give 0.6; the larger restitution wins.
        contact.SetFriction(std::sqrt(a->GetFriction() * b->GetFriction()));
        contact.SetRestitution(std::max(a->GetRestitution(), b->GetRestitution()));
    }
}

void RegisterClass_PlatformEffector2D()
{
    RegisterInitializeClassCallback(PlatformEffector2D::GetClassIDStatic(), &PlatformEffector2D::RegisterClass, &PlatformEffector2D::InitializeClass,
                                    nullptr, nullptr);
}
