/*
 * Drives bodies along the surface by applying an impulse for each recorded contact, sized to close
 * part of the gap between the body's speed along the surface and the wanted speed. Speed settings
 * are read afresh on every update, so their setters only store. Friction and bounce live in the
 * Box2D contacts instead: they are set when a contact begins and rewritten for the recorded
 * contacts when a switch changes.
 */
#include "Runtime/Physics2D/SurfaceEffector2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

SurfaceEffector2D::SurfaceEffector2D(const MemLabelId& label, ObjectCreationMode mode)
    : Effector2D(label, mode), m_Speed(1.0f), m_SpeedVariation(0.0f), m_ForceScale(0.1f), m_UseContactForce(false), m_UseFriction(true), m_UseBounce(true)
{
}

SurfaceEffector2D::~SurfaceEffector2D() {}

template<class TransferFunction>
void SurfaceEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_SpeedVariation, "m_SpeedVariation");
    transfer.Transfer(m_ForceScale, "m_ForceScale");
    transfer.Transfer(m_UseContactForce, "m_UseContactForce");
    transfer.Transfer(m_UseFriction, "m_UseFriction");
    transfer.Transfer(m_UseBounce, "m_UseBounce");
    transfer.Align();
    if (transfer.IsReading())
        SurfaceEffector2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(SurfaceEffector2D)

void SurfaceEffector2D::Reset()
{
    Super::Reset();
    m_Speed = 1.0f;
    m_SpeedVariation = 0.0f;
    m_ForceScale = 0.1f;
    m_UseContactForce = false;
    m_UseFriction = true;
    m_UseBounce = true;
}

void SurfaceEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    // Negative speeds are valid and drive the other way along the tangent.
    m_Speed = ClampFinite(m_Speed, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, 1.0f);
    m_SpeedVariation = ClampFinite(m_SpeedVariation, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, 0.0f);
    // The share of the speed gap closed per impulse: 0 drives nothing, and 1 closes it at once
    // when applied at the centre of mass.
    m_ForceScale = ClampFinite(m_ForceScale, 0.0f, 1.0f, 0.1f);
}

void SurfaceEffector2D::SetSpeed(float speed) { m_Speed = ClampFinite(speed, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, m_Speed); }
void SurfaceEffector2D::SetSpeedVariation(float variation)
{
    m_SpeedVariation = ClampFinite(variation, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, m_SpeedVariation);
}
void SurfaceEffector2D::SetForceScale(float scale) { m_ForceScale = ClampFinite(scale, 0.0f, 1.0f, m_ForceScale); }
void SurfaceEffector2D::SetUseFriction(bool use)
{
    m_UseFriction = use;
    UpdateFrictionBounceContacts();
}
void SurfaceEffector2D::SetUseBounce(bool use)
{
    m_UseBounce = use;
    UpdateFrictionBounceContacts();
}

// Only a switched-off property is overridden; otherwise the contact keeps the value it arrived
// with.
void SurfaceEffector2D::BeginContactCallback(EffectorContact& e)
{
    if (!m_UseFriction)
        e.contact->SetFriction(0.0f);
    if (!m_UseBounce)
        e.contact->SetRestitution(0.0f);
}

void SurfaceEffector2D::UpdateFrictionBounceContacts()
{
    for (EffectorContact& e : m_Contacts)
    {
        const b2Fixture* a = e.contact->GetFixtureA();
        const b2Fixture* b = e.contact->GetFixtureB();
        // The same mixing rules as Box2D's defaults, so switching back on restores them. Frictions
        // 0.4 and 0.9 mix to 0.6; bounces 0.2 and 0.5 mix to 0.5.
        e.contact->SetFriction(m_UseFriction ? std::sqrt(a->GetFriction() * b->GetFriction()) : 0.0f);
        e.contact->SetRestitution(m_UseBounce ? std::max(a->GetRestitution(), b->GetRestitution()) : 0.0f);
    }
}

void SurfaceEffector2D::ContactUpdateCallback(float)
{
    for (EffectorContact& e : m_Contacts)
    {
        b2Contact& contact = *e.contact;
        const b2Fixture* a = contact.GetFixtureA();
        const b2Fixture* b = contact.GetFixtureB();
        b2WorldManifold manifold;
        // Initialize returns early for a manifold without points, and the normal is read below
        // before that case is skipped.
        manifold.normal.SetZero();
        manifold.Initialize(contact.GetManifold(), a->GetBody()->GetTransform(), a->GetShape()->m_radius, b->GetBody()->GetTransform(),
                            b->GetShape()->m_radius);
        // Box2D's normal runs from fixture A to fixture B; the flip makes it point from the
        // effector to the other body in both cases.
        const b2Vec2 normal = e.effectorIsFixtureA ? manifold.normal : -manifold.normal;
        // Drawn once per contact and ahead of the skips, so contacts on one body can aim for
        // different speeds.
        const float speed = m_Speed + m_SpeedVariation * VariationDraw();
        // A trigger's contact has no manifold point, so no surface normal:
        // the library leaves the normal unset, and nothing is driven.
        if (contact.GetManifold()->pointCount == 0)
            continue;
        b2Body& body = *e.targetBody;
        // At the centre of mass the impulse adds no spin; at the contact point it can also turn
        // the body.
        const b2Vec2 point = m_UseContactForce && contact.GetManifold()->pointCount > 0 ? manifold.points[0] : body.GetWorldCenter();
        if (body.GetType() != b2_dynamicBody)
            continue;
        if (!body.IsAwake())
            body.SetAwake(true);
        // The normal turned clockwise: on a floor with normal (0, 1) the tangent is (1, 0), so a
        // positive speed drives to the right.
        const b2Vec2 tangent(normal.y, -normal.x);
        // Read anew for each contact, so a second contact on the same body sees what the first one
        // added.
        const float along = b2Dot(tangent, body.GetLinearVelocity());
        // With speed 2, along 0.5, scale 0.1 and mass 4 the impulse is 0.6, which changes the
        // velocity by 0.15, a tenth of the gap, whatever the mass.
        const b2Vec2 impulse = ((speed - along) * m_ForceScale * body.GetMass()) * tangent;
        // v + J/m and ω + ((P − c) × J)/I, as the library applies an impulse.
        ::ApplyLinearImpulse(body, impulse, point, true);
    }
}

void RegisterClass_SurfaceEffector2D()
{
    RegisterInitializeClassCallback(SurfaceEffector2D::GetClassIDStatic(), &SurfaceEffector2D::RegisterClass, nullptr, nullptr, nullptr);
}
