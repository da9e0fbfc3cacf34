// A sphere swept against one sphere, box or capsule in closed form: the
// sweep is a ray of the sphere's centre against the shape grown by the
// sphere's radius (a sphere, a capsule, a box with rounded edges), and the
// touch's point and normal come from the shape's point nearest the centre.
// Everything is worked out in the shape's own frame.
#include "External/PhysX/PxKitSphereSweep.h"

#include <algorithm>
#include <cmath>

namespace korvipx
{
namespace kit
{
namespace
{
constexpr PxReal kParallel = 1e-12f;

PxReal Component(const PxVec3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
void SetComponent(PxVec3& v, int axis, PxReal value) { (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value; }

// The first t in [0, limit] at which the ray from `o` along the unit `d`
// meets the sphere (centre `c`, radius `r`) from outside.
bool RaySphere(const PxVec3& o, const PxVec3& d, const PxVec3& c, PxReal r, PxReal limit, PxReal& t)
{
    const PxVec3 m = o - c;
    const PxReal b = m.dot(d), k = m.magnitudeSquared() - r * r;
    if (k > 0 && b > 0)
        return false;
    const PxReal disc = b * b - k;
    if (disc < 0)
        return false;
    t = std::max(0.0f, -b - std::sqrt(disc));
    return t <= limit;
}

// The same against the capsule of the segment `a` to `b` and radius `r`:
// the first of its side (the cylinder between the ends) and its end spheres.
bool RayCapsule(const PxVec3& o, const PxVec3& d, const PxVec3& a, const PxVec3& b, PxReal r, PxReal limit, PxReal& t)
{
    bool hit = false;
    PxReal best = limit, at;
    const PxVec3 axis = b - a;
    const PxReal length = axis.magnitude();
    if (length > 0)
    {
        const PxVec3 n = axis * (1.0f / length), m = o - a;
        const PxVec3 dSide = d - n * d.dot(n), mSide = m - n * m.dot(n);
        const PxReal A = dSide.magnitudeSquared(), B = mSide.dot(dSide), C = mSide.magnitudeSquared() - r * r;
        const PxReal disc = B * B - A * C;
        if (A > kParallel && C > 0 && disc >= 0)
        {
            at = (-B - std::sqrt(disc)) / A;
            const PxReal along = (m + d * at).dot(n);
            if (at >= 0 && at <= best && along >= 0 && along <= length)
                hit = true, best = at;
        }
    }
    if (RaySphere(o, d, a, r, best, at))
        hit = true, best = at;
    if (RaySphere(o, d, b, r, best, at))
        hit = true, best = at;
    t = best;
    return hit;
}

// The box of half extents `e` grown by `r` with rounded edges and corners.
bool RayRoundedBox(const PxVec3& o, const PxVec3& d, const PxVec3& e, PxReal r, PxReal limit, PxReal& t)
{
    // The box grown by r on every side, square-edged.
    PxReal enter = 0, leave = limit;
    for (int i = 0; i < 3; i++)
    {
        const PxReal oi = Component(o, i), di = Component(d, i), ei = Component(e, i) + r;
        if (std::fabs(di) < kParallel)
        {
            if (oi < -ei || oi > ei)
                return false;
            continue;
        }
        PxReal t0 = (-ei - oi) / di, t1 = (ei - oi) / di;
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave)
            return false;
    }
    // Where that box is met beside a face, the grown box is flat there;
    // beyond two or three faces lies an edge or a corner, whose rounding
    // is the capsule of that edge (of the three edges of that corner).
    const PxVec3 p = o + d * enter;
    int outside = 0;
    PxVec3 corner;
    for (int i = 0; i < 3; i++)
    {
        const PxReal pi = Component(p, i), ei = Component(e, i);
        SetComponent(corner, i, pi < 0 ? -ei : ei);
        outside += pi < -ei || pi > ei;
    }
    // A ray (no growth) meets the box itself, square edges and all; a point
    // rounded just past an edge is still on it.
    if (outside <= 1 || r <= 0)
    {
        t = enter;
        return true;
    }
    bool hit = false;
    PxReal best = limit, at;
    for (int k = 0; k < 3; k++)
    {
        // An edge along axis k ends at the corner; with two faces passed it
        // is the edge between them (k is the axis still inside).
        const PxReal pk = Component(p, k), ek = Component(e, k);
        if (outside == 2 && (pk < -ek || pk > ek))
            continue;
        PxVec3 other = corner;
        SetComponent(other, k, -Component(corner, k));
        if (RayCapsule(o, d, corner, other, r, best, at))
            hit = true, best = at;
    }
    t = best;
    return hit;
}

// The shape's point nearest `c` (in its frame), the outward normal there,
// and the signed distance of `c` from the surface (negative inside).
void Nearest(const PxGeometry& g, const PxVec3& c, const PxVec3& fallbackNormal, PxVec3& point, PxVec3& normal, PxReal& separation)
{
    PxVec3 core;
    PxReal rounding = 0;
    switch (g.getType())
    {
        case PxGeometryType::eSPHERE:
            rounding = static_cast<const PxSphereGeometry&>(g).radius;
            break;
        case PxGeometryType::eCAPSULE:
        {
            const PxCapsuleGeometry& capsule = static_cast<const PxCapsuleGeometry&>(g);
            rounding = capsule.radius;
            core = PxVec3(std::max(-capsule.halfHeight, std::min(capsule.halfHeight, c.x)), 0, 0);
            break;
        }
        default:
        {
            const PxVec3 e = static_cast<const PxBoxGeometry&>(g).halfExtents;
            bool inside = true;
            for (int i = 0; i < 3; i++)
            {
                const PxReal ci = Component(c, i), ei = Component(e, i);
                SetComponent(core, i, std::max(-ei, std::min(ei, ci)));
                inside = inside && ci >= -ei && ci <= ei;
            }
            if (inside)
            {
                // Out through the nearest face.
                int axis = 0;
                PxReal depth = Component(e, 0) - std::fabs(c.x);
                for (int i = 1; i < 3; i++)
                {
                    const PxReal di = Component(e, i) - std::fabs(Component(c, i));
                    if (di < depth)
                        depth = di, axis = i;
                }
                const PxReal side = Component(c, axis) < 0 ? -1.0f : 1.0f;
                point = c;
                SetComponent(point, axis, side * Component(e, axis));
                normal = PxVec3();
                SetComponent(normal, axis, side);
                separation = -depth;
                return;
            }
            break;
        }
    }
    const PxVec3 away = c - core;
    const PxReal length = away.magnitude();
    normal = length > 0 ? away * (1.0f / length) : fallbackNormal;
    point = core + normal * rounding;
    separation = length - rounding;
}
} // namespace

bool SweepSphereAgainstPrimitive(const PxGeometry& geometry, const PxTransform& pose, PxReal radius, const PxVec3& origin, const PxVec3& dir,
                                 PxReal distance, PxHitFlags hitFlags, PxSweepHit& hit, bool& handled)
{
    const PxGeometryType::Enum type = geometry.getType();
    handled = type == PxGeometryType::eSPHERE || type == PxGeometryType::eBOX || type == PxGeometryType::eCAPSULE;
    if (!handled)
        return false;
    const PxVec3 o = pose.transformInv(origin), d = pose.q.rotateInv(dir);
    // A centre at the shape's own centre has no way out of its own: back
    // along the sweep.
    const PxVec3 back = -d;
    PxVec3 point, normal;
    PxReal separation;
    Nearest(geometry, o, back, point, normal, separation);
    const bool startsInContact = separation <= radius;
    PxReal t = 0;
    if (!startsInContact)
    {
        bool met = false;
        if (distance > 0)
        {
            switch (type)
            {
                case PxGeometryType::eSPHERE:
                    met = RaySphere(o, d, PxVec3(), static_cast<const PxSphereGeometry&>(geometry).radius + radius, distance, t);
                    break;
                case PxGeometryType::eCAPSULE:
                {
                    const PxCapsuleGeometry& c = static_cast<const PxCapsuleGeometry&>(geometry);
                    met = RayCapsule(o, d, PxVec3(-c.halfHeight, 0, 0), PxVec3(c.halfHeight, 0, 0), c.radius + radius, distance, t);
                    break;
                }
                default:
                    met = RayRoundedBox(o, d, static_cast<const PxBoxGeometry&>(geometry).halfExtents, radius, distance, t);
                    break;
            }
        }
        if (!met)
            return false;
        Nearest(geometry, o + d * t, back, point, normal, separation);
    }
    else if (hitFlags & PxHitFlag::eASSUME_NO_INITIAL_OVERLAP)
    {
        // Told there is none, a shape the sphere starts in is not met on the
        // way out of it (as the general cast, which needs a gap to start).
        return false;
    }
    hit = PxSweepHit();
    hit.flags = PxHitFlag::ePOSITION | PxHitFlag::eDISTANCE | PxHitFlag::eNORMAL;
    hit.position = pose.transform(point);
    if (startsInContact)
    {
        const bool mtd = (hitFlags & PxHitFlag::eMTD) != 0;
        hit.distance = mtd ? separation - radius : 0.0f;
        hit.normal = mtd ? pose.q.rotate(normal) : -dir;
    }
    else
    {
        hit.distance = t;
        hit.normal = pose.q.rotate(normal);
    }
    return true;
}
} // namespace kit
} // namespace korvipx
