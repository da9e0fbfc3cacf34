// The layer's cloth solver: position-based dynamics in the cloth's frame.
// Every iteration moves the frame a step towards its target pose, integrates
// the particles (Verlet, with damping, gravity, the external acceleration
// and the frame's own acceleration scaled by the inertia scale), then
// projects the constraints one after another (Gauss-Seidel): stretch phases,
// tethers, motion and separation constraints, then the collisions.
//
// The loops run over the cloth's own arrays, sized when the cloth was made
// or its constraints set: a step allocates nothing.
#include <algorithm>
#include <cmath>
#include "External/PhysX/PxKitCloth.h"

namespace korvipx
{
namespace kit
{
namespace
{
// A still cloth falls asleep after this much simulated time.
constexpr PxReal kSleepAfter = 0.4f;
// One simulate runs at most this many iterations (a long frame is slowed
// rather than solved ever more finely).
constexpr PxU32 kMaxIterations = 100;
// Damping is given per 1/60 s.
constexpr PxReal kDampingRate = 60.0f;

PxQuat Nlerp(const PxQuat& a, PxQuat b, PxReal t)
{
    if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0)
        b = PxQuat(-b.x, -b.y, -b.z, -b.w);
    return PxQuat(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t).getNormalized();
}

bool SamePose(const PxTransform& a, const PxTransform& b) { return a.p == b.p && a.q == b.q; }

// Moves x out of the sphere (centre, radius) along the line from the centre,
// or, for a swept contact whose start lay outside, back out on the side it
// came in from. Friction takes away part of the motion along the surface.
// True when x was inside.
inline bool PushOut(PxVec3& x, const PxVec3& start, const PxVec3& centre, PxReal radius, bool swept, PxReal friction)
{
    PxVec3 d = x - centre;
    const PxReal d2 = d.magnitudeSquared();
    if (d2 >= radius * radius)
        return false;
    if (swept)
    {
        const PxVec3 s = start - centre;
        if (s.magnitudeSquared() >= radius * radius && s.dot(d) < 0)
            d = s;
    }
    PxReal length = d.magnitude();
    PxVec3 normal = length > 1e-12f ? d * (1.0f / length) : PxVec3(0, 1, 0);
    x = centre + normal * radius;
    if (friction > 0)
    {
        const PxVec3 motion = x - start;
        const PxVec3 tangential = motion - normal * motion.dot(normal);
        x -= tangential * friction;
        // Friction must not pull the particle back inside.
        const PxVec3 e = x - centre;
        const PxReal e2 = e.magnitudeSquared();
        if (e2 < radius * radius && e2 > 0)
            x = centre + e * (radius / std::sqrt(e2));
    }
    return true;
}

// The nearest sphere of a tapered capsule to x: on the axis between the two
// spheres' centres, the radius taken along with it.
inline void CapsuleSphereAt(const PxVec3& x, const PxClothCollisionSphere& a, const PxClothCollisionSphere& b, PxVec3& centre, PxReal& radius)
{
    const PxVec3 axis = b.pos - a.pos;
    const PxReal length2 = axis.magnitudeSquared();
    PxReal t = length2 > 0 ? (x - a.pos).dot(axis) / length2 : 0;
    t = std::min(1.0f, std::max(0.0f, t));
    centre = a.pos + axis * t;
    radius = a.radius + (b.radius - a.radius) * t;
}
}  // namespace

void KitCloth::Simulate(PxReal dt, const PxVec3& gravity)
{
    const size_t count = m_Particles.size();
    if (count == 0 || !(dt > 0) || m_Sleeping)
        return;
    // Bounded before the conversion: a high frequency times a long frame
    // does not fit the integer.
    const PxReal wanted = std::ceil(dt * m_SolverFrequency - 1e-4f);
    const PxU32 iterations = !(wanted > 1) ? 1u : wanted >= PxReal(kMaxIterations) ? kMaxIterations : PxU32(wanted);
    const PxReal h = dt / PxReal(iterations);
    const PxVec3 keep(std::pow(1.0f - m_Damping.x, h * kDampingRate), std::pow(1.0f - m_Damping.y, h * kDampingRate),
                      std::pow(1.0f - m_Damping.z, h * kDampingRate));
    const PxVec3 worldAcceleration = ((m_ActorFlags & PxActorFlag::eDISABLE_GRAVITY) ? PxVec3() : gravity) + m_ExternalAcceleration;
    const PxTransform start = m_Pose, end = m_Target;
    const bool swept = (m_Flags & PxClothFlag::eSWEPT_CONTACT) != 0;
    const bool motion = m_Motion.size() == count;
    const bool separation = m_Separation.size() == count;
    const bool colliders = !m_Spheres.empty();
    PxClothParticle* x = m_Particles.data();
    PxClothParticle* previous = m_Previous.data();
    PxReal* weight = m_SolveWeights.data();
    PxReal fastest = 0;

    for (PxU32 k = 1; k <= iterations; ++k)
    {
        const PxReal t = PxReal(k) / PxReal(iterations);
        const PxTransform next = k == iterations ? end : PxTransform(start.p + (end.p - start.p) * t, Nlerp(start.q, end.q, t));
        // The frame's motion: where points fixed in the world lie in the new
        // frame, from the current and from the previous one.
        const bool framed = m_InertiaScale != 0 && !(SamePose(next, m_Pose) && SamePose(m_Pose, m_PreviousPose));
        const PxTransform toNext = next.getInverse();
        const PxTransform fromCurrent = toNext * m_Pose, fromPrevious = toNext * m_PreviousPose;
        const PxVec3 step = next.q.rotateInv(worldAcceleration) * (h * h);
        fastest = 0;
        for (size_t i = 0; i < count; ++i)
        {
            PxVec3& p = x[i].pos;
            PxVec3& q = previous[i].pos;
            weight[i] = x[i].invWeight;
            if (x[i].invWeight == 0)
            {
                q = p;
                continue;
            }
            const PxVec3 v = p - q;
            PxVec3 n = p + v.multiply(keep) + step;
            if (framed)
                n += ((fromCurrent.transform(p) - p) * 2.0f - (fromPrevious.transform(q) - q)) * m_InertiaScale;
            q = p;
            p = n;
        }
        m_PreviousPose = m_Pose;
        m_Pose = next;

        for (const KitClothFabric::Phase& phase : m_Fabric.m_Phases)
        {
            const PxClothStretchConfig& config = m_Stretch[phase.type];
            const PxReal stiffness = std::min(1.0f, config.stiffness * config.stiffnessMultiplier);
            if (stiffness <= 0)
                continue;
            for (const ClothConstraint& c : phase.constraints)
            {
                const PxReal wa = weight[c.a], wb = weight[c.b], w = wa + wb;
                if (w == 0)
                    continue;
                const PxVec3 d = x[c.b].pos - x[c.a].pos;
                const PxReal length2 = d.magnitudeSquared();
                if (length2 == 0)
                    continue;
                const PxReal length = std::sqrt(length2);
                const PxReal low = c.rest * config.compressionLimit, high = c.rest * config.stretchLimit;
                const PxReal target = length > high ? high : length < low ? low : length;
                if (target == length)
                    continue;
                const PxReal f = stiffness * (length - target) / (length * w);
                x[c.a].pos += d * (wa * f);
                x[c.b].pos -= d * (wb * f);
            }
        }

        if (m_Tether.stiffness > 0)
            for (const ClothTether& tether : m_Fabric.m_Tethers)
            {
                if (weight[tether.particle] == 0)
                    continue;
                const PxVec3 d = x[tether.particle].pos - x[tether.anchor].pos;
                const PxReal length2 = d.magnitudeSquared();
                const PxReal limit = tether.length * m_Tether.stretchLimit;
                if (length2 <= limit * limit)
                    continue;
                const PxReal length = std::sqrt(length2);
                x[tether.particle].pos -= d * (m_Tether.stiffness * (length - limit) / length);
            }

        if (motion)
            for (size_t i = 0; i < count; ++i)
            {
                const PxClothParticleMotionConstraint& m = m_Motion[i];
                if (m.radius <= 0)
                {
                    x[i].pos = m.pos;
                    continue;
                }
                const PxVec3 d = x[i].pos - m.pos;
                const PxReal length2 = d.magnitudeSquared();
                if (length2 > m.radius * m.radius)
                    x[i].pos = m.pos + d * (m.radius / std::sqrt(length2));
            }

        if (separation)
            for (size_t i = 0; i < count; ++i)
            {
                const PxClothParticleSeparationConstraint& s = m_Separation[i];
                if (weight[i] == 0)
                    continue;
                const PxVec3 d = x[i].pos - s.pos;
                const PxReal length2 = d.magnitudeSquared();
                if (length2 < s.radius * s.radius && length2 > 0)
                    x[i].pos = s.pos + d * (s.radius / std::sqrt(length2));
            }

        if (colliders)
        {
            // Virtual particles: points on the triangles pushed out as a
            // whole, their three particles moved by weight.
            for (const VirtualParticle& vp : m_Virtual)
            {
                const PxVec3& b = m_VirtualWeights[vp.weight];
                const PxReal bw[3] = {b.x, b.y, b.z};
                PxReal denominator = 0;
                for (int j = 0; j < 3; ++j)
                    denominator += bw[j] * bw[j] * weight[vp.index[j]];
                if (denominator <= 0)
                    continue;
                PxVec3 point = x[vp.index[0]].pos * b.x + x[vp.index[1]].pos * b.y + x[vp.index[2]].pos * b.z;
                const PxVec3 before = point;
                auto collide = [&](const PxVec3& centre, PxReal radius) { PushOut(point, point, centre, radius, false, 0); };
                for (const PxClothCollisionSphere& s : m_Spheres)
                    collide(s.pos, s.radius);
                for (const Capsule& c : m_Capsules)
                {
                    PxVec3 centre;
                    PxReal radius;
                    CapsuleSphereAt(point, m_Spheres[c.first], m_Spheres[c.second], centre, radius);
                    collide(centre, radius);
                }
                const PxVec3 delta = point - before;
                if (delta.magnitudeSquared() == 0)
                    continue;
                for (int j = 0; j < 3; ++j)
                    x[vp.index[j]].pos += delta * (bw[j] * weight[vp.index[j]] / denominator);
            }
            for (size_t i = 0; i < count; ++i)
            {
                if (weight[i] == 0)
                    continue;
                bool hit = false;
                PxVec3& p = x[i].pos;
                for (const PxClothCollisionSphere& s : m_Spheres)
                    hit |= PushOut(p, previous[i].pos, s.pos, s.radius, swept, m_Friction);
                for (const Capsule& c : m_Capsules)
                {
                    PxVec3 centre;
                    PxReal radius;
                    CapsuleSphereAt(p, m_Spheres[c.first], m_Spheres[c.second], centre, radius);
                    hit |= PushOut(p, previous[i].pos, centre, radius, swept, m_Friction);
                }
                if (hit && m_CollisionMassScale > 0)
                    weight[i] = x[i].invWeight / (1.0f + m_CollisionMassScale);
            }
        }

        for (size_t i = 0; i < count; ++i)
        {
            // A particle the iteration carried past the floats (a huge
            // acceleration, or a neighbour's overflow, which reaches even a
            // fixed particle as zero times infinity) stays where it was, at
            // rest: no non-finite position leaves the solver.
            if (!x[i].pos.isFinite())
                x[i].pos = previous[i].pos;
            if (x[i].invWeight == 0)
                continue;
            fastest = std::max(fastest, (x[i].pos - previous[i].pos).magnitudeSquared());
        }
    }

    if (m_SleepVelocity > 0 && fastest < m_SleepVelocity * m_SleepVelocity * h * h)
    {
        m_StillTime += dt;
        if (m_StillTime >= kSleepAfter)
        {
            m_Sleeping = true;
            m_Previous = m_Particles;
        }
    }
    else
        m_StillTime = 0;
}
}  // namespace kit
}  // namespace korvipx
