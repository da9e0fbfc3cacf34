/*
 * Pushes the bodies touching an effector with a force of set angle and strength, and optionally
 * slows them. ContactUpdateCallback computes one force per call, sorts the contacts so that those
 * of one body are adjacent, and then treats each body once however many contacts it has. The
 * settings it reads are kept in range by two routes: the setters clamp single values, and
 * CheckConsistency clamps the whole set after loading.
 */
#include "Runtime/Physics2D/AreaEffector2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

// Reset repeats these defaults; keep the two in step.
AreaEffector2D::AreaEffector2D(const MemLabelId& label, ObjectCreationMode mode)
    : Effector2D(label, mode),
      m_ForceAngle(0.0f),
      m_ForceMagnitude(10.0f),
      m_ForceVariation(0.0f),
      m_Drag(0.0f),
      m_AngularDrag(0.0f),
      m_ForceTarget(kEffectorSelectionRigidbody),
      m_UseGlobalAngle(false)
{
}

AreaEffector2D::~AreaEffector2D() {}

void AreaEffector2D::InitializeClass()
{
    // Older data kept the angle under its former name.
    RegisterAllowNameConversion(GetClassStringStatic(), "m_ForceDirection", "m_ForceAngle");
}

template<class TransferFunction>
void AreaEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The version must be set before the IsVersionSmallerOrEqual test below, which uses it to
    // recognise older data.
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_UseGlobalAngle, "m_UseGlobalAngle");
    transfer.Align();
    transfer.Transfer(m_ForceAngle, "m_ForceAngle");
    transfer.Transfer(m_ForceMagnitude, "m_ForceMagnitude");
    transfer.Transfer(m_ForceVariation, "m_ForceVariation");
    transfer.Transfer(m_Drag, "m_Drag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_ForceTarget, "m_ForceTarget");
    transfer.Align();
    // Older data always used world angles.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(1))
        m_UseGlobalAngle = true;
    // Runs after the version upgrade, on reading only, so loaded values are brought into range and
    // writing leaves the object unchanged. The qualified name selects this class's version even
    // for a derived object.
    if (transfer.IsReading())
        AreaEffector2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(AreaEffector2D)

void AreaEffector2D::Reset()
{
    Super::Reset();
    m_ForceAngle = 0.0f;
    m_ForceMagnitude = 10.0f;
    m_ForceVariation = 0.0f;
    m_Drag = 0.0f;
    m_AngularDrag = 0.0f;
    m_ForceTarget = kEffectorSelectionRigidbody;
    m_UseGlobalAngle = false;
}

void AreaEffector2D::CheckConsistency()
{
    Super::CheckConsistency();
    // The fallback here is the field's default, whereas the setters pass the current value so that
    // a rejected input leaves the field as it was.
    m_ForceAngle = ClampFinite(m_ForceAngle, -kEffectorMaxAngle, kEffectorMaxAngle, 0.0f);
    // Negative magnitudes are allowed and push against the angle; the drags below start at 0.
    m_ForceMagnitude = ClampFinite(m_ForceMagnitude, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, 10.0f);
    m_ForceVariation = ClampFinite(m_ForceVariation, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, 0.0f);
    m_Drag = ClampFinite(m_Drag, 0.0f, kEffectorMaxMagnitude, 0.0f);
    m_AngularDrag = ClampFinite(m_AngularDrag, 0.0f, kEffectorMaxMagnitude, 0.0f);
    // An out-of-range selection from stored data becomes the default target.
    if (m_ForceTarget > kEffectorSelectionCollider)
        m_ForceTarget = kEffectorSelectionRigidbody;
}

void AreaEffector2D::SetForceAngle(float angle) { m_ForceAngle = ClampFinite(angle, -kEffectorMaxAngle, kEffectorMaxAngle, m_ForceAngle); }
void AreaEffector2D::SetForceMagnitude(float magnitude)
{
    m_ForceMagnitude = ClampFinite(magnitude, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, m_ForceMagnitude);
}
void AreaEffector2D::SetForceVariation(float variation)
{
    m_ForceVariation = ClampFinite(variation, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, m_ForceVariation);
}
void AreaEffector2D::SetDrag(float drag) { m_Drag = ClampFinite(drag, 0.0f, kEffectorMaxMagnitude, m_Drag); }
void AreaEffector2D::SetAngularDrag(float drag) { m_AngularDrag = ClampFinite(drag, 0.0f, kEffectorMaxMagnitude, m_AngularDrag); }

void AreaEffector2D::ContactUpdateCallback(float deltaTime)
{
    // Leaving before VariationDraw means an effector without contacts takes no random draw.
    if (m_Contacts.empty())
        return;
    // Drawn once per call, so every body in this update gets the same strength: magnitude 10,
    // variation 4 and a draw of 0.5 give 12.
    const float magnitude = m_ForceMagnitude + m_ForceVariation * VariationDraw();
    float angle = m_ForceAngle * PhysicsUtility2D::kDegreesToRadians;
    // A local angle turns with the effector: 30 degrees on an effector rotated by 60 pushes along
    // 90, straight up. The rotation is added after the conversion, so it must be in radians.
    if (!m_UseGlobalAngle)
        angle += GetEffectorRotationAngle();
    const b2Vec2 force(std::cos(angle) * magnitude, std::sin(angle) * magnitude);
    // Grouping depends on this order; unsorted, a body could appear in several groups and be
    // pushed more than once.
    SortContacts();
    for (const EffectorContact* start = m_Contacts.begin(); start != m_Contacts.end();)
    {
        const EffectorContact* last = FindContactGroupEnd(start);
        b2Body& body = *start->targetBody;
        // Static and kinematic bodies are skipped, but their group is still stepped over below.
        if (body.GetType() == b2_dynamicBody)
        {
            b2Vec2 point = body.GetWorldCenter();
            if (m_ForceTarget == kEffectorSelectionCollider)
            {
                // The target point is the centre of the box around all the body's contacts in this
                // group: boxes spanning x 0 to 1 and 3 to 4 give x = 2. It can lie off the centre
                // of mass, so the push may also turn the body.
                b2AABB bounds;
                start->GetTargetAABB(&bounds);
                for (const EffectorContact* e = start + 1; e <= last; e++)
                {
                    b2AABB box;
                    e->GetTargetAABB(&box);
                    bounds.Combine(box);
                }
                point = bounds.GetCenter();
            }
            ApplyForceAtPoint(body, force, point);
            if (m_Drag > 0.0f)
                ApplyLinearDrag(body, m_Drag, deltaTime);
            if (m_AngularDrag > 0.0f)
                ApplyAngularDrag(body, m_AngularDrag, deltaTime);
        }
        // The group end is inclusive, hence the + 1 here and the <= in the loop above.
        start = last + 1;
    }
}

void RegisterClass_AreaEffector2D()
{
    // InitializeClass is passed along so that the old field name is registered for conversion.
    RegisterInitializeClassCallback(AreaEffector2D::GetClassIDStatic(), &AreaEffector2D::RegisterClass, &AreaEffector2D::InitializeClass, nullptr,
                                    nullptr);
}
