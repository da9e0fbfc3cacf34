/*
 * Computes buoyancy, flow and drag for dynamic bodies in a fluid with a level surface.
 * ContactUpdateCallback first works out what the contacts share: the flow, the surface height,
 * gravity and the sleep tolerances. Then, for each eligible contact, one of the two area functions
 * returns the submerged area and its world centroid, which set the size of the force and the point
 * where it acts. Loading and the setters clamp the stored settings, so the update uses them
 * without further checks.
 */
#include "Runtime/Physics2D/BuoyancyEffector2D.h"
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const float kSmallestNormal = 1.1754944e-38f;
    // Used twice: as the depth a vertex must exceed to count as submerged, and as the least area
    // that receives a force.
    const float kSubmergedEpsilon = 1.1920929e-07f;
    const float kPi = 3.14159265358979f;
    const float kThird = 0.33333334f;
}

float CalculateCircleSubmergedArea(const b2Transform& transform, const b2Fixture* fixture, float surface, b2Vec2& centroid)
{
    const b2CircleShape& circle = *static_cast<const b2CircleShape*>(fixture->GetShape());
    const b2Vec2 p = b2Mul(transform, circle.m_p);
    const float r = circle.m_radius;
    // Height of the surface above the circle's center: at or below about -r the circle is dry,
    // above r it is wholly submerged.
    const float l = surface - p.y;
    if (l < kSmallestNormal - r)
        return 0.0f;
    if (l > r)
    {
        centroid = p;
        return kPi * r * r;
    }
    // Area of a circular segment. The arcsine and half pi nearly cancel when the circle barely
    // touches the fluid, so the sum is done in double. With r = 1 and l = 0 it gives 1.5708, half
    // the disc, and the centroid below comes out 0.4244 under the center.
    const double rd = r, ld = l;
    const float area = static_cast<float>(rd * rd * (std::asin(ld / rd) + 1.5707963267948966) + ld * std::sqrt(rd * rd - ld * ld));
    const float rest = r * r - l * l;
    centroid = p + b2Vec2(0.0f, -(2.0f / 3.0f) * std::pow(rest, 1.5f) / area);
    return area;
}

float CalculatePolygonSubmergedArea(const b2Transform& transform, const b2Fixture* fixture, float surface, b2Vec2& centroid)
{
    const b2PolygonShape& polygon = *static_cast<const b2PolygonShape*>(fixture->GetShape());
    const int n = polygon.m_count;
    // World up expressed in the body's frame, so the vertices need no transforming. Each depth is
    // a vertex's height above the surface, negative below it. With the body unturned at y = 2 and
    // the surface at 3, the offset is 1 and a vertex at local y = -0.5 has depth -1.5.
    const b2Vec2 normal(transform.q.s, transform.q.c);
    const float offset = surface - transform.p.y;
    float depths[b2_maxPolygonVertices];
    bool previous = false, last = false;
    int into = -1, out = -1, crossings = 0;
    for (int i = 0; i < n; i++)
    {
        depths[i] = b2Dot(normal, polygon.m_vertices[i]) - offset;
        const bool submerged = depths[i] < -kSubmergedEpsilon;
        // `into` becomes the last dry vertex before the outline enters the fluid, and `out` the
        // last submerged one before it leaves. Each names the start of a crossed edge.
        if (i > 0 && submerged != previous)
        {
            if (submerged)
                into = i - 1;
            else
                out = i - 1;
            crossings++;
        }
        previous = last = submerged;
    }
    // No change of side means the polygon is wholly dry or wholly submerged, and the last vertex
    // tells which.
    if (crossings == 0)
    {
        if (!last)
            return 0.0f;
        const b2AreaMassData& mass = GetFixtureMassData(*fixture);
        centroid = b2Mul(transform, mass.center);
        return mass.area;
    }
    // The loop does not test the closing edge from vertex n - 1 to 0, so a single crossing means
    // the other one lies there. With four vertices and 0 and 1 submerged, the loop finds out = 1,
    // and into becomes 3.
    if (crossings == 1)
    {
        if (into < 0)
            into = n - 1;
        else
            out = n - 1;
    }
    if (into < 0 || out < 0)
        return 0.0f;
    const int into2 = (into + 1) % n, out2 = (out + 1) % n;
    // Fraction of the edge at which the depth reaches zero: from 1 to -3 it is 0.25. The two ends
    // lie on different sides of the threshold, so the divisor is not zero.
    const float lambdaIn = -depths[into] / (depths[into2] - depths[into]);
    const float lambdaOut = -depths[out] / (depths[out2] - depths[out]);
    const b2Vec2 in = (1.0f - lambdaIn) * polygon.m_vertices[into] + lambdaIn * polygon.m_vertices[into2];
    const b2Vec2 outPoint = (1.0f - lambdaOut) * polygon.m_vertices[out] + lambdaOut * polygon.m_vertices[out2];
    float area = 0.0f;
    b2Vec2 sum(0.0f, 0.0f);
    // Fans triangles out from the entry point over the submerged vertices, ending at the exit
    // point in place of vertex out2. For a 2 by 2 square half under, the two triangles have area 1
    // each, and the total is 2.
    b2Vec2 p2 = polygon.m_vertices[into2];
    // Bounded by n steps whatever the depths say.
    for (int i = into2, steps = 0; i != out2 && steps < n; steps++)
    {
        i = (i + 1) % n;
        const b2Vec2 p3 = i == out2 ? outPoint : polygon.m_vertices[i];
        const float triangle = b2Cross(p2 - in, p3 - in) * 0.5f;
        area += triangle;
        sum += (triangle * kThird) * (in + p2 + p3);
        p2 = p3;
    }
    if (area == 0.0f)
        return 0.0f;
    // The sum is weighted by triangle area in body space, so it is divided by the total and then
    // moved to world space.
    centroid = b2Mul(transform, (1.0f / area) * sum);
    return area;
}

BuoyancyEffector2D::BuoyancyEffector2D(const MemLabelId& label, ObjectCreationMode mode)
    : Effector2D(label, mode),
      m_SurfaceLevel(0.0f),
      m_Density(2.0f),
      m_LinearDrag(5.0f),
      m_AngularDrag(5.0f),
      m_FlowAngle(0.0f),
      m_FlowMagnitude(0.0f),
      m_FlowVariation(0.0f)
{
}

BuoyancyEffector2D::~BuoyancyEffector2D() {}

template<class TransferFunction>
void BuoyancyEffector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SurfaceLevel, "m_SurfaceLevel");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_LinearDrag, "m_LinearDrag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_FlowAngle, "m_FlowAngle");
    transfer.Transfer(m_FlowMagnitude, "m_FlowMagnitude");
    transfer.Transfer(m_FlowVariation, "m_FlowVariation");
    if (transfer.IsReading())
        BuoyancyEffector2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(BuoyancyEffector2D)

void BuoyancyEffector2D::Reset()
{
    Super::Reset();
    m_SurfaceLevel = 0.0f;
    m_Density = 2.0f;
    m_LinearDrag = 5.0f;
    m_AngularDrag = 5.0f;
    m_FlowAngle = 0.0f;
    m_FlowMagnitude = 0.0f;
    m_FlowVariation = 0.0f;
}

void BuoyancyEffector2D::CheckConsistency()
{
    // Bad loaded values fall back to the constructor's defaults, whereas the setters fall back to
    // the current value.
    Super::CheckConsistency();
    m_SurfaceLevel = ClampFinite(m_SurfaceLevel, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, 0.0f);
    m_Density = ClampFinite(m_Density, 0.0f, kEffectorMaxMagnitude, 2.0f);
    m_LinearDrag = ClampFinite(m_LinearDrag, 0.0f, kEffectorMaxMagnitude, 5.0f);
    m_AngularDrag = ClampFinite(m_AngularDrag, 0.0f, kEffectorMaxMagnitude, 5.0f);
    m_FlowAngle = ClampFinite(m_FlowAngle, -kEffectorMaxAngle, kEffectorMaxAngle, 0.0f);
    m_FlowMagnitude = ClampFinite(m_FlowMagnitude, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, 0.0f);
    m_FlowVariation = ClampFinite(m_FlowVariation, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, 0.0f);
}

void BuoyancyEffector2D::SetSurfaceLevel(float level)
{
    m_SurfaceLevel = ClampFinite(level, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, m_SurfaceLevel);
}
void BuoyancyEffector2D::SetDensity(float density)
{
    m_Density = ClampFinite(density, 0.0f, kEffectorMaxMagnitude, m_Density);
    WakeAllContacts();
}
void BuoyancyEffector2D::SetLinearDrag(float drag) { m_LinearDrag = ClampFinite(drag, 0.0f, kEffectorMaxMagnitude, m_LinearDrag); }
void BuoyancyEffector2D::SetAngularDrag(float drag) { m_AngularDrag = ClampFinite(drag, 0.0f, kEffectorMaxMagnitude, m_AngularDrag); }
void BuoyancyEffector2D::SetFlowAngle(float angle) { m_FlowAngle = ClampFinite(angle, -kEffectorMaxAngle, kEffectorMaxAngle, m_FlowAngle); }
void BuoyancyEffector2D::SetFlowMagnitude(float magnitude)
{
    m_FlowMagnitude = ClampFinite(magnitude, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, m_FlowMagnitude);
}
void BuoyancyEffector2D::SetFlowVariation(float variation)
{
    m_FlowVariation = ClampFinite(variation, -kEffectorMaxMagnitude, kEffectorMaxMagnitude, m_FlowVariation);
}

float BuoyancyEffector2D::GetSurfaceHeight() const
{
    const Transform& transform = GetGameObject().GetComponentTransform();
    // The object's rotation is left out, so the surface stays horizontal when the object turns. At
    // y = 3 with a y scale of 2 and a level of 0.5 it lies at 4.
    return transform.GetPosition().y + transform.GetWorldScaleLossy().y * m_SurfaceLevel;
}

void BuoyancyEffector2D::ContactUpdateCallback(float deltaTime)
{
    // The negated test also rejects NaN. A positive step is required because both drag limits
    // divide by it.
    if (m_Contacts.empty() || !(deltaTime > 0.0f))
        return;
    // Drawn once per update, so all contacts of this step feel the same flow.
    const float flowMagnitude = m_FlowMagnitude + m_FlowVariation * VariationDraw();
    const float flowAngle = m_FlowAngle * PhysicsUtility2D::kDegreesToRadians;
    const b2Vec2 flow(std::cos(flowAngle) * flowMagnitude, std::sin(flowAngle) * flowMagnitude);
    const float surface = GetSurfaceHeight();
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    const Vector2f gravity = settings != nullptr ? settings->GetGravity() : Vector2f(0.0f, -9.81f);
    const float linearTolerance = settings != nullptr ? settings->GetLinearSleepTolerance() : 0.01f;
    const float angularTolerance = settings != nullptr ? settings->GetAngularSleepTolerance() : 2.0f;
    for (const EffectorContact& e : m_Contacts)
    {
        b2Body& body = *e.targetBody;
        const b2Fixture* fixture = e.targetFixture;
        if (body.GetType() != b2_dynamicBody || fixture->IsSensor() || GetFixtureMassData(*fixture).area == 0.0f)
            continue;
        const Rigidbody2D* rigidbody = reinterpret_cast<Rigidbody2D*>(body.GetUserData().pointer);
        // Under auto mass a fixture of zero density adds no mass to its body, so it gets no lift
        // either.
        if (rigidbody != nullptr && rigidbody->GetUseAutoMass() && fixture->GetDensity() == 0.0f)
            continue;
        b2Vec2 centroid(0.0f, 0.0f);
        float area = 0.0f;
        const b2Transform& transform = body.GetTransform();
        if (fixture->GetType() == b2Shape::e_circle)
            area = CalculateCircleSubmergedArea(transform, fixture, surface, centroid);
        else if (fixture->GetType() == b2Shape::e_polygon)
            area = CalculatePolygonSubmergedArea(transform, fixture, surface, centroid);
        else
            continue;
        // Also drops a NaN area, which fails the comparison.
        if (!(area >= kSubmergedEpsilon))
            continue;
        const float gravityScale = rigidbody != nullptr ? rigidbody->GetGravityScale() : body.GetGravityScale();
        // Lift opposes gravity in proportion to the displaced area: density 2, area 0.5 and
        // gravity -9.81 give 9.81 upward at a gravity scale of 1. Flow grows with the same area.
        b2Vec2 force = (-(m_Density * area) * gravityScale) * b2Vec2(gravity.x, gravity.y) + area * flow;
        const b2Vec2 relative = PhysicsUtility2D::PointVelocity(body, centroid) - PhysicsUtility2D::PointVelocity(*e.effectorBody, centroid);
        // Mass over time step is the force that would cancel the relative velocity in one step,
        // and the limit keeps strong drag from reversing it. With mass 1 and a step of 0.02 the
        // limit is 50, so area 0.5 at drag 5 uses 2.5.
        force -= std::min(body.GetMass() / deltaTime, area * m_LinearDrag) * relative;
        // Forces within the tolerance are dropped, so a body floating near balance is not pushed
        // on every step.
        if (force.LengthSquared() > linearTolerance * linearTolerance)
            ApplyForceAtPoint(body, force, centroid);
        // Box2D reports inertia about the body's origin; subtracting mass times the squared center
        // distance moves it to the center of mass. The torque limit below then matches what would
        // stop the spin in one step.
        const float inertia = body.GetInertia() - body.GetMass() * b2Dot(body.GetLocalCenter(), body.GetLocalCenter());
        const float torque = -body.GetAngularVelocity() * std::min(inertia / deltaTime, area * m_AngularDrag);
        if (torque * torque > angularTolerance * angularTolerance)
            ::ApplyTorque(body, torque, true);
    }
}

void RegisterClass_BuoyancyEffector2D()
{
    RegisterInitializeClassCallback(BuoyancyEffector2D::GetClassIDStatic(), &BuoyancyEffector2D::RegisterClass, nullptr, nullptr, nullptr);
}
