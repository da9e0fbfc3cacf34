/*
 * Pushes or pulls the dynamic bodies in the effector's contact list once per contact update.
 * ContactUpdateCallback draws one magnitude, sorts the contacts so that those of one target body
 * are adjacent, and walks them group by group. Each group's forces and application points are
 * averaged into a single force, followed by optional drag. The fields it reads are limited by the
 * float setters and by CheckConsistency; the integer setters only narrow to a byte and leave range
 * checks to the latter.
 */
#include "Runtime/Physics2D/PointEffector2D.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    // Keeps the distance scale above zero.
    const float kMinDistanceScale = 0.0001f;
    const float kPointEpsilon = 1.1920929e-07f;
}

PointEffector2D::PointEffector2D(const MemLabelId& label, ObjectCreationMode mode)
    : Effector2D(label, mode),
      m_ForceMagnitude(-10.0f),
      m_ForceVariation(0.0f),
      m_DistanceScale(1.0f),
      m_Drag(0.0f),
      m_AngularDrag(0.0f),
      m_ForceSource(kEffectorSelectionRigidbody),
      m_ForceTarget(kEffectorSelectionRigidbody),
      m_ForceMode(kEffectorForceConstant)
{
}

PointEffector2D::~PointEffector2D() {}

template<class TransferFunction>
void PointEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_ForceMagnitude, "m_ForceMagnitude");
    transfer.Transfer(m_ForceVariation, "m_ForceVariation");
    transfer.Transfer(m_DistanceScale, "m_DistanceScale");
    transfer.Transfer(m_Drag, "m_Drag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_ForceSource, "m_ForceSource");
    transfer.Transfer(m_ForceTarget, "m_ForceTarget");
    transfer.Transfer(m_ForceMode, "m_ForceMode");
    transfer.Align();
    // The check runs after all fields are in, and only on reads, so writing stores the current
    // values untouched.
    if (transfer.IsReading())
        PointEffector2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(PointEffector2D)

void PointEffector2D::Reset()
{
    Super::Reset();
    m_ForceMagnitude = -10.0f;
    m_ForceVariation = 0.0f;
    m_DistanceScale = 1.0f;
    m_Drag = 0.0f;
    m_AngularDrag = 0.0f;
    m_ForceSource = kEffectorSelectionRigidbody;
    m_ForceTarget = kEffectorSelectionRigidbody;
    m_ForceMode = kEffectorForceConstant;
}

void PointEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    // The sign is kept, because it chooses the direction: negative pulls towards the source,
    // positive pushes away.
    m_ForceMagnitude = ClampFinite(m_ForceMagnitude, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, -10.0f);
    m_ForceVariation = ClampFinite(m_ForceVariation, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, 0.0f);
    m_DistanceScale = ClampFinite(m_DistanceScale, kMinDistanceScale, kEffectorMaxMagnitude, 1.0f);
    m_Drag = ClampFinite(m_Drag, 0.0f, kEffectorMaxMagnitude, 0.0f);
    m_AngularDrag = ClampFinite(m_AngularDrag, 0.0f, kEffectorMaxMagnitude, 0.0f);
    // An unknown source or target falls back to the rigidbody, but an unknown mode becomes inverse
    // squared, matching how the update already treats modes above 2.
    if (m_ForceSource > kEffectorSelectionCollider)
        m_ForceSource = kEffectorSelectionRigidbody;
    if (m_ForceTarget > kEffectorSelectionCollider)
        m_ForceTarget = kEffectorSelectionRigidbody;
    if (m_ForceMode > kEffectorForceInverseSquared)
        m_ForceMode = kEffectorForceInverseSquared;
}

void PointEffector2D::SetForceMagnitude(float magnitude)
{
    // The current value is the fallback here, where CheckConsistency passes the default.
    m_ForceMagnitude = ClampFinite(magnitude, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, m_ForceMagnitude);
}
void PointEffector2D::SetForceVariation(float variation)
{
    m_ForceVariation = ClampFinite(variation, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, m_ForceVariation);
}
void PointEffector2D::SetDistanceScale(float scale) { m_DistanceScale = ClampFinite(scale, kMinDistanceScale, kEffectorMaxMagnitude, m_DistanceScale); }
void PointEffector2D::SetDrag(float drag) { m_Drag = ClampFinite(drag, 0.0f, kEffectorMaxMagnitude, m_Drag); }
void PointEffector2D::SetAngularDrag(float drag) { m_AngularDrag = ClampFinite(drag, 0.0f, kEffectorMaxMagnitude, m_AngularDrag); }

void PointEffector2D::ContactUpdateCallback(float deltaTime)
{
    // The code below reads m_Contacts[0], so an empty list must leave here.
    if (m_Contacts.empty())
        return;
    // Drawn once per update, so all bodies share the same magnitude in that update.
    const float magnitude = m_ForceMagnitude + m_ForceVariation * VariationDraw();
    // Must come before FindContactGroupEnd is used: grouping works on neighbouring entries, and an
    // unsorted list could split one body into several groups and push it several times.
    SortContacts();
    b2Vec2 source(0.0f, 0.0f);
    if (m_ForceSource != kEffectorSelectionCollider)
    {
        const EffectorContact& first = m_Contacts[0];
        // In rigidbody mode one source serves every target, taken from the first contact after
        // sorting. For a static effector body it is the position of that collider's transform, not
        // of the body.
        if (first.effectorBody->GetType() != b2_staticBody)
            source = first.effectorBody->GetPosition();
        else
        {
            const Vector3f p = first.effectorCollider->GetTransform().GetPosition();
            source.Set(p.x, p.y);
        }
    }
    for (const EffectorContact* start = m_Contacts.begin(); start != m_Contacts.end();)
    {
        // last is inclusive, hence the <= in the inner loop and the restart at last + 1.
        const EffectorContact* last = FindContactGroupEnd(start);
        b2Body& body = *start->targetBody;
        if (body.GetType() == b2_dynamicBody)
        {
            b2Vec2 forceSum(0.0f, 0.0f), pointSum(0.0f, 0.0f);
            int count = 0;
            for (const EffectorContact* e = start; e <= last; e++)
            {
                b2Vec2 s = source;
                if (m_ForceSource == kEffectorSelectionCollider)
                {
                    b2AABB box;
                    // In collider mode the source is worked out per contact, as the centre of the
                    // box around the touching child shape.
                    ComputeAABB(*e->effectorFixture->GetShape(), box, e->effectorBody->GetTransform(), e->effectorChildIndex, true);
                    s = box.GetCenter();
                }
                b2Vec2 t = body.GetWorldCenter();
                if (m_ForceTarget == kEffectorSelectionCollider)
                {
                    b2AABB box;
                    e->GetTargetAABB(&box);
                    t = box.GetCenter();
                }
                b2Vec2 d = t - s;
                float distance = d.Length();
                // Avoids dividing by zero when source and target coincide. d then stays
                // practically zero, so the contact adds next to no force.
                if (distance >= kPointEpsilon)
                    d = (1.0f / distance) * d;
                else
                    distance = 0.0f;
                // The floor of 1 stops the fall-off from amplifying the force close to the source.
                // With magnitude -10 and scale 1, distance 4 gives -2.5 in linear mode and -0.625
                // in squared mode, while distance 0.5 gives -10 in both.
                float scaled = distance * m_DistanceScale;
                if (scaled < 1.0f)
                    scaled = 1.0f;
                b2Vec2 force = magnitude * d;
                if (m_ForceMode == kEffectorForceInverseLinear)
                    force = (1.0f / scaled) * force;
                else if (m_ForceMode >= kEffectorForceInverseSquared)
                    force = (1.0f / (scaled * scaled)) * force;
                forceSum += force;
                pointSum += t;
                count++;
            }
            // Averaging makes the force independent of the number of contacts: two contacts of -10
            // along the same line give -10, not -20. Averaging the points can leave the force off
            // the centre of mass, which also turns the body when the target is the collider.
            const float inverse = 1.0f / static_cast<float>(count);
            ApplyForceAtPoint(body, inverse * forceSum, inverse * pointSum);
            // Drag acts once per body, not once per contact.
            if (m_Drag > 0.0f)
                ApplyLinearDrag(body, m_Drag, deltaTime);
            if (m_AngularDrag > 0.0f)
                ApplyAngularDrag(body, m_AngularDrag, deltaTime);
        }
        // Runs for skipped groups as well; without it a target that is not dynamic would loop
        // forever.
        start = last + 1;
    }
}

void RegisterClass_PointEffector2D()
{
    RegisterInitializeClassCallback(PointEffector2D::GetClassIDStatic(), &PointEffector2D::RegisterClass, nullptr, nullptr, nullptr);
}
