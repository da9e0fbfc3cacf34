/*
 * Answers whether boxes, spheres, rays, triangles and sets of planes meet, and for some pairs also
 * where. Shorter overloads forward to the fullest form with null outputs, so each such test has
 * one implementation. The scalar plane tests share one box-against-plane sum, and TestPlanesAABB
 * only turns a count into a mask for IntersectAABBFrustum. The grouped tests read data laid out
 * four to a group, so PrepareOptimizedPlanes or PrepareSphereGroups has to fill the groups first.
 * The triangle pair test works in stages: reject by planes, cut both triangles with the common
 * line, then compare the two intervals.
 */
#include "Runtime/Geometry/Intersection.h"
#include <algorithm>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
    // Compared with raw dot products, not with angles, so the lengths of the direction and the
    // normal (or of the triangle's edges) count towards what passes as parallel.
    const float kParallelEpsilon = 1e-6F;
    // Largest cosine between two normalized matrix axes that still counts as a right angle.
    const float kSkewEpsilon = 1e-4F;
    // Tested as a single bit, so other flags may be set beside it.
    enum { kTransformNonUniformScale = 2 };

    // Takes the upper three rows: columns 0 to 2 are the transformed axes, scale included, and
    // column 3 is the translation.
    Vector3f Column(const Matrix4x4f& m, int i) { return Vector3f(m.Get(0, i), m.Get(1, i), m.Get(2, i)); }

    // s = dot(n, c) + d + dot(|n|, e): below 0 the box is wholly behind the plane.
    inline bool IsAABBOutsidePlane(const AABB& box, const Plane& p)
    {
        // The last term is how far the box reaches along the normal. A box at the origin with
        // extent 1 and a plane with normal (1,0,0) and distance -2 give 0 - 2 + 1 = -1, outside;
        // with distance -1 the sum is 0 and the box still counts as touching.
        const float s = Dot(p.normal, box.m_Center) + p.distance + Dot(Abs(p.normal), box.m_Extent);
        return s < 0.0F;
    }
}

// The centre is fixed at the origin and the radius reaches the point farthest from it: (1,0,0) and
// (3,4,0) give radius 5. No points give radius 0.
void Sphere::Set(const Vector3f* points, size_t count)
{
    m_Center = Vector3f::zero;
    float maxSqr = 0.0F;
    // Comparing squares leaves a single square root for the whole set.
    for (size_t i = 0; i < count; i++)
        maxSqr = std::max(maxSqr, SqrMagnitude(points[i]));
    m_Radius = std::sqrt(maxSqr);
}

bool IntersectAABBAABB(const AABB& a, const AABB& b)
{
    // Boxes overlap on an axis when their centres are closer than the sum of the extents; one
    // separated axis settles it. The negated comparison also makes a NaN count as separated.
    for (int i = 0; i < 3; i++)
        if (!(std::fabs(b.m_Center[i] - a.m_Center[i]) < a.m_Extent[i] + b.m_Extent[i]))
            return false;
    return true;
}

bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b)
{
    for (int i = 0; i < 3; i++)
        if (!(std::fabs(b.m_Center[i] - a.m_Center[i]) <= a.m_Extent[i] + b.m_Extent[i]))
            return false;
    return true;
}

// Unlike the strict centre and extent overload, this one joins boxes that only touch: [0,1] and
// [1,2] meet on that axis.
bool IntersectAABBAABB(const MinMaxAABB& a, const MinMaxAABB& b)
{
    for (int i = 0; i < 3; i++)
        if (a.m_Min[i] > b.m_Max[i] || a.m_Max[i] < b.m_Min[i])
            return false;
    return true;
}

bool IntersectionAABBAABB(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB* out)
{
    if (!IntersectAABBAABB(a, b))
        return false;
    // The larger minimum and the smaller maximum bound the overlap: [0,4] and [3,9] give [3,4],
    // and touching boxes give a box of zero thickness. The test is complete before the first write
    // and each bound reads only its own kind, so out may be a or b itself.
    for (int i = 0; i < 3; i++)
    {
        out->m_Min[i] = std::max(a.m_Min[i], b.m_Min[i]);
        out->m_Max[i] = std::min(a.m_Max[i], b.m_Max[i]);
    }
    return true;
}

bool IntersectAABBSphere(const AABB& box, const Sphere& s)
{
    // Written as a negated test so that a NaN extent takes the CalculateSqrDistance path along
    // with the negative ones.
    const Vector3f& e = box.m_Extent;
    if (!(e.x >= 0.0F && e.y >= 0.0F && e.z >= 0.0F))
        return CalculateSqrDistance(s.m_Center, box) < s.m_Radius * s.m_Radius;
    // The same sum without branches: which side of a box a sphere lies on
    // is as good as random in culling loops, and mispredicted branches cost
    // more than the test. With no extent below 0 at most one of an axis's
    // two terms is not zero, so each term and the sum are CalculateSqrDistance's.
    float sum = 0.0F;
    for (int i = 0; i < 3; i++)
    {
        // With extent 1 and d = 3 the terms are min(0, 4) = 0 and max(0, 2) = 2, so this axis adds
        // 4. With d = 0.5 both terms are 0, as the centre lies within the slab.
        const float d = s.m_Center[i] - box.m_Center[i];
        const float outside = std::min(0.0F, d + e[i]) + std::max(0.0F, d - e[i]);
        sum += outside * outside;
    }
    // Strict, so a radius of 0 never hits, even with the centre inside the box.
    return sum < s.m_Radius * s.m_Radius;
}

bool IntersectAABBSphereInclusive(const AABB& box, const Sphere& s)
{
    return CalculateSqrDistance(s.m_Center, box) <= s.m_Radius * s.m_Radius;
}

bool IntersectSphereSphere(const Sphere& a, const Sphere& b)
{
    // Squaring the summed radii avoids a square root, but loses the sign of a negative sum; the
    // radii are expected to be 0 or more.
    const float r = a.m_Radius + b.m_Radius;
    return SqrMagnitude(a.m_Center - b.m_Center) < r * r;
}

bool IntersectSphereSphereInclusive(const Sphere& a, const Sphere& b)
{
    const float r = a.m_Radius + b.m_Radius;
    return SqrMagnitude(a.m_Center - b.m_Center) <= r * r;
}

bool IntersectRayPlane(const Ray& ray, const Plane& plane, float* t)
{
    // A plane holds the points with dot(n, p) + distance = 0; putting origin + t * direction in
    // for p and solving gives t. From the origin along +z, the plane with normal (0,0,1) and
    // distance -5 gives t = 5 / 1 = 5.
    const float denom = Dot(ray.m_Direction, plane.normal);
    if (std::fabs(denom) <= kParallelEpsilon)
        return false;
    *t = (-Dot(ray.m_Origin, plane.normal) - plane.distance) / denom;
    return *t > 0.0F;
}

bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f* point)
{
    // v is not normalized, so t runs from 0 at p0 to 1 at p1 and both ends count. For the same
    // reason a very short segment can fall under the epsilon and be taken as parallel. The point
    // is written only on a hit.
    const Vector3f v = p1 - p0;
    const float denom = Dot(v, plane.normal);
    if (std::fabs(denom) <= kParallelEpsilon)
        return false;
    const float t = (-Dot(p0, plane.normal) - plane.distance) / denom;
    if (t < 0.0F || t > 1.0F)
        return false;
    *point = p0 + t * v;
    return true;
}

bool IntersectRaySphere(const Ray& ray, const Sphere& sphere, float* t0, float* t1)
{
    // tca is the distance along the ray to the point nearest the centre, and d2 the squared
    // distance from the centre to that point. Both hold only for a unit direction.
    const Vector3f l = sphere.m_Center - ray.m_Origin;
    const float tca = Dot(l, ray.m_Direction);
    const float l2 = Dot(l, l);
    const float r2 = sphere.m_Radius * sphere.m_Radius;
    // A sphere behind the origin is missed only if the origin is outside it; from inside, the ray
    // still leaves through the surface.
    if (tca < 0.0F && l2 > r2)
        return false;
    const float d2 = l2 - tca * tca;
    // Also keeps the square root's argument at 0 or above, and the negated form turns a NaN into a
    // miss.
    if (!(d2 <= r2))
        return false;
    // t0 decides for both outputs: when it is given, t1 must be valid too. A centre 5 ahead with
    // radius 1 gives tca = 5, thc = 1 and hits at 4 and 6; from inside the sphere t0 is negative.
    if (t0 != nullptr)
    {
        const float thc = std::sqrt(r2 - d2);
        *t0 = tca - thc;
        *t1 = tca + thc;
    }
    return true;
}

bool IntersectRaySphere(const Ray& ray, const Sphere& sphere)
{
    // Null outputs skip the square root, which only the hit distances need.
    return IntersectRaySphere(ray, sphere, nullptr, nullptr);
}

bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnterOut, float* tExitOut)
{
    // Narrows the interval [tEnter, tExit] one pair of faces at a time, and the ray hits if
    // something is left. The bounds start infinite so that a slab the ray runs inside and parallel
    // to leaves them as they are.
    const Vector3f d = box.m_Center - ray.m_Origin;
    float tEnter = -std::numeric_limits<float>::infinity();
    float tExit = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; i++)
    {
        // A zero component gives an infinite inverse on purpose: inside the slab the two products
        // get opposite infinities, outside it the same one, which the test at the end of the loop
        // body rejects.
        const float inv = 1.0F / ray.m_Direction[i];
        // For a centre 5 ahead and extent 1 with direction 1, t1 = 6 and t2 = 4. A negative
        // direction swaps their order, hence the sort into near and far.
        const float t1 = (d[i] + box.m_Extent[i]) * inv;
        const float t2 = (d[i] - box.m_Extent[i]) * inv;
        float nearT, farT;
        if (t1 < t2) { nearT = t1; farT = t2; }
        else { nearT = t2; farT = t1; }
        // NaN (origin on a slab face of a parallel ray) fails both comparisons and keeps the bound.
        if (nearT > tEnter)
            tEnter = nearT;
        if (farT < tExit)
            tExit = farT;
        // An entry at +infinity is never reached: a ray without direction
        // outside a slab (on the side the box lies) gets +infinity for both
        // bounds of that slab, which no other slab of a parallel ray lowers.
        if (tEnter > tExit || tExit < 0.0F || tEnter == std::numeric_limits<float>::infinity())
            return false;
    }
    // Outputs are written only on a hit, and each may be null by itself.
    if (tEnterOut != nullptr)
        *tEnterOut = tEnter;
    if (tExitOut != nullptr)
        *tExitOut = tExit;
    return true;
}

bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter)
{
    return IntersectRayAABB(ray, box, tEnter, nullptr);
}

bool IntersectRayAABB(const Ray& ray, const AABB& box)
{
    return IntersectRayAABB(ray, box, nullptr, nullptr);
}

bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float* t)
{
    const Vector3f e1 = b - a;
    const Vector3f e2 = c - a;
    // Solves origin + t * direction = a + u * e1 + v * e2 by Cramer's rule, with det as the common
    // denominator.
    const Vector3f p = Cross(ray.m_Direction, e2);
    const float det = Dot(e1, p);
    // The sign of det tells which face the ray meets; taking the magnitude accepts both. det also
    // grows with the triangle's area: legs of 0.0005 at a right angle, hit head-on by a unit ray,
    // give 2.5e-7 and count as a miss.
    if (std::fabs(det) < kParallelEpsilon)
        return false;
    const float inv = 1.0F / det;
    const Vector3f s = ray.m_Origin - a;
    // u and v are the weights of b and c. Each test comes before the work for the next value, so
    // most of the sums are skipped on an early miss.
    const float u = Dot(s, p) * inv;
    if (u < 0.0F || u > 1.0F)
        return false;
    const Vector3f q = Cross(s, e1);
    const float v = Dot(ray.m_Direction, q) * inv;
    // No separate upper limit for v is needed: u is at least 0 here, so u + v <= 1 covers it.
    if (v < 0.0F || u + v > 1.0F)
        return false;
    const float hit = Dot(e2, q) * inv;
    if (hit < 0.0F)
        return false;
    if (t != nullptr)
        *t = hit;
    return true;
}

bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return IntersectRayTriangle(ray, a, b, c, nullptr);
}

namespace
{
    // Squared distance from a point to a triangle by the seven-region method.
    float SqrDistancePointTriangle(const Vector3f& point, const Vector3f& a, const Vector3f& b, const Vector3f& c)
    {
        // A triangle point is a + s * E0 + t * E1 with s, t >= 0 and s + t <= 1. Its squared
        // distance is a quadratic in s and t whose coefficients are the dot products below; the
        // regions tell which part of the triangle holds the minimum.
        const Vector3f D = a - point;
        const Vector3f E0 = b - a;
        const Vector3f E1 = c - a;
        const float a00 = Dot(E0, E0), a01 = Dot(E0, E1), a11 = Dot(E1, E1);
        const float b0 = Dot(E0, D), b1 = Dot(E1, D), cc = Dot(D, D);
        // s and t stay multiplied by det until a region needs them, so the choice of region takes
        // no division. For a = (0,0,0), b = (1,0,0), c = (0,1,0) and the point (0.25,0.25,2), det
        // = 1 and s = t = 0.25: region 0, squared distance 4.
        const float det = std::fabs(a00 * a11 - a01 * a01);
        float s = a01 * b1 - a11 * b0;
        float t = a01 * b0 - a00 * b1;
        float sqr;
        // The full quadratic, for a minimum off the two edges that start at a.
        auto interior = [&](float ss, float tt) {
            return ss * (a00 * ss + a01 * tt + 2.0F * b0) + tt * (a01 * ss + a11 * tt + 2.0F * b1) + cc;
        };
        // Closest point on the edge from a to c: a itself when b1 >= 0, c when -b1 >= a11,
        // otherwise the point at t = -b1 / a11. Past the first two tests a11 is above 0, so the
        // division is defined.
        auto edgeT = [&]() { // s = 0, t in [0, 1]
            if (b1 >= 0.0F) return cc;
            if (-b1 >= a11) return a11 + 2.0F * b1 + cc;
            return b1 * (-b1 / a11) + cc;
        };
        // The same for the edge from a to b, with b0 and a00.
        auto edgeS = [&]() { // t = 0, s in [0, 1]
            if (b0 >= 0.0F) return cc;
            if (-b0 >= a00) return a00 + 2.0F * b0 + cc;
            return b0 * (-b0 / a00) + cc;
        };
        if (s + t <= det)
        {
            if (s < 0.0F)
            {
                if (t < 0.0F)
                {
                    // region 4
                    if (b0 < 0.0F)
                        sqr = -b0 >= a00 ? a00 + 2.0F * b0 + cc : b0 * (-b0 / a00) + cc;
                    else
                        sqr = edgeT();
                }
                else
                    sqr = edgeT(); // region 3
            }
            else if (t < 0.0F)
                sqr = edgeS(); // region 5
            else
            {
                // region 0
                if (det == 0.0F)
                    return FLT_MAX;
                // det is not 0 here. A triangle without area that lands in this region has
                // returned FLT_MAX already, which leaves the caller with its vertex tests.
                const float invDet = 1.0F / det;
                s *= invDet;
                t *= invDet;
                sqr = interior(s, t);
            }
        }
        else
        {
            if (s < 0.0F)
            {
                // region 2
                const float tmp0 = a01 + b0, tmp1 = a11 + b1;
                // The point lies beyond corner c, so either the edge from b to c or the one from a
                // to c is nearest. Comparing the slopes at c picks the edge, and the tests inside
                // clamp to its ends.
                if (tmp1 > tmp0)
                {
                    const float numer = tmp1 - tmp0, denom = a00 - 2.0F * a01 + a11;
                    if (numer >= denom)
                        sqr = a00 + 2.0F * b0 + cc;
                    else
                    {
                        s = numer / denom;
                        sqr = interior(s, 1.0F - s);
                    }
                }
                else if (tmp1 <= 0.0F)
                    sqr = a11 + 2.0F * b1 + cc;
                else if (b1 >= 0.0F)
                    sqr = cc;
                else
                    sqr = b1 * (-b1 / a11) + cc;
            }
            else if (t < 0.0F)
            {
                // region 6
                const float tmp0 = a01 + b1, tmp1 = a00 + b0;
                // Region 2 mirrored at corner b, with s and t exchanged: the choice is between the
                // edge from b to c and the one from a to b.
                if (tmp1 > tmp0)
                {
                    const float numer = tmp1 - tmp0, denom = a00 - 2.0F * a01 + a11;
                    if (numer >= denom)
                        sqr = a11 + 2.0F * b1 + cc;
                    else
                    {
                        t = numer / denom;
                        sqr = interior(1.0F - t, t);
                    }
                }
                else if (tmp1 <= 0.0F)
                    sqr = a00 + 2.0F * b0 + cc;
                else if (b0 >= 0.0F)
                    sqr = cc;
                else
                    sqr = b0 * (-b0 / a00) + cc;
            }
            else
            {
                // region 1
                const float numer = a11 + b1 - a01 - b0;
                // On the edge from b to c, s = numer / denom and t = 1 - s. A numerator of 0 or
                // less clamps to c, one that reaches the denominator clamps to b.
                if (numer <= 0.0F)
                    sqr = a11 + 2.0F * b1 + cc;
                else
                {
                    const float denom = a00 - 2.0F * a01 + a11;
                    if (numer >= denom)
                        sqr = a00 + 2.0F * b0 + cc;
                    else
                    {
                        s = numer / denom;
                        sqr = interior(s, 1.0F - s);
                    }
                }
            }
        }
        return sqr;
    }
}

bool IntersectSphereTriangle(const Sphere& sphere, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    const float r2 = sphere.m_Radius * sphere.m_Radius;
    // The vertices settle many hits cheaply and also serve triangles without area, for which the
    // distance function may give FLT_MAX.
    if (SqrMagnitude(b - sphere.m_Center) <= r2 || SqrMagnitude(c - sphere.m_Center) <= r2 ||
        SqrMagnitude(a - sphere.m_Center) <= r2)
        return true;
    // Rounding can bring the quadratic slightly below 0 when the centre lies in the triangle,
    // hence the magnitude. Touching counts as a hit.
    return r2 >= std::fabs(SqrDistancePointTriangle(sphere.m_Center, a, b, c));
}

// ---------------------------------------------------------------- triangle against triangle

namespace
{
    // Bound for plane distances that are still multiplied by the length of an unnormalized normal,
    // so its effect varies with triangle size.
    const float kTriTriEpsilon = 1e-6F;

    // v0 has to be the vertex alone on its side of the other plane; both edges from it are cut
    // there. d0 = 1 and d1 = -3 give tmp = 1/4, a quarter of the way to v1. The caller must ensure
    // that d0 differs from d1 and d2. The vv values are the vertices' coordinates along the common
    // line.
    void IntervalPoints(const Vector3f& v0, const Vector3f& v1, const Vector3f& v2, float vv0, float vv1, float vv2,
                        float d0, float d1, float d2, float& isect0, float& isect1, Vector3f& point0, Vector3f& point1)
    {
        float tmp = d0 / (d0 - d1);
        isect0 = vv0 + (vv1 - vv0) * tmp;
        point0 = v0 + (v1 - v0) * tmp;
        tmp = d0 / (d0 - d2);
        isect1 = vv0 + (vv2 - vv0) * tmp;
        point1 = v0 + (v2 - v0) * tmp;
    }

    // False when the triangle lies in the other's plane.
    bool ComputeIntervals(const Vector3f& v0, const Vector3f& v1, const Vector3f& v2, float vv0, float vv1, float vv2,
                          float d0, float d1, float d2, float d0d1, float d0d2,
                          float& isect0, float& isect1, Vector3f& point0, Vector3f& point1)
    {
        // Finds the lone vertex and passes it first. If two vertices share a side, the third is
        // alone; otherwise any vertex off the plane will do, since the other two then lie on the
        // plane or across it. This order keeps both divisors in IntervalPoints from being 0.
        if (d0d1 > 0.0F)
            IntervalPoints(v2, v0, v1, vv2, vv0, vv1, d2, d0, d1, isect0, isect1, point0, point1);
        else if (d0d2 > 0.0F)
            IntervalPoints(v1, v0, v2, vv1, vv0, vv2, d1, d0, d2, isect0, isect1, point0, point1);
        else if (d1 * d2 > 0.0F || d0 != 0.0F)
            IntervalPoints(v0, v1, v2, vv0, vv1, vv2, d0, d1, d2, isect0, isect1, point0, point1);
        else if (d1 != 0.0F)
            IntervalPoints(v1, v0, v2, vv1, vv0, vv2, d1, d0, d2, isect0, isect1, point0, point1);
        else if (d2 != 0.0F)
            IntervalPoints(v2, v0, v1, vv2, vv0, vv1, d2, d0, d1, isect0, isect1, point0, point1);
        else
            return false;
        return true;
    }

    // Tests one edge from v0 along (ax, ay) against the edge from u0 to u1. The crossing lies at d
    // / f on the first and e / f on the second, and comparing with f instead of dividing needs a
    // branch for its sign. (0,0)-(2,0) against (1,-1)-(1,1) gives f = 4, d = 2, e = 2: a hit
    // halfway along both. Parallel edges have f = 0 and never hit here.
    bool EdgeEdgeTest(const Vector3f& v0, const Vector3f& u0, const Vector3f& u1, float ax, float ay, int i0, int i1)
    {
        const float bx = u0[i0] - u1[i0], by = u0[i1] - u1[i1];
        const float cx = v0[i0] - u0[i0], cy = v0[i1] - u0[i1];
        const float f = ay * bx - ax * by;
        const float d = by * cx - bx * cy;
        if ((f > 0.0F && d >= 0.0F && d <= f) || (f < 0.0F && d <= 0.0F && d >= f))
        {
            const float e = ax * cy - ay * cx;
            if (f > 0.0F)
                return e >= 0.0F && e <= f;
            return e <= 0.0F && e >= f;
        }
        return false;
    }

    bool EdgeAgainstTriEdges(const Vector3f& v0, const Vector3f& v1, const Vector3f& u0, const Vector3f& u1,
                             const Vector3f& u2, int i0, int i1)
    {
        const float ax = v1[i0] - v0[i0], ay = v1[i1] - v0[i1];
        return EdgeEdgeTest(v0, u0, u1, ax, ay, i0, i1) || EdgeEdgeTest(v0, u1, u2, ax, ay, i0, i1) ||
            EdgeEdgeTest(v0, u2, u0, ax, ay, i0, i1);
    }

    bool PointInTri(const Vector3f& v0, const Vector3f& u0, const Vector3f& u1, const Vector3f& u2, int i0, int i1)
    {
        // Evaluates the line through p and q at v0; the sign tells the side.
        auto side = [&](const Vector3f& p, const Vector3f& q) {
            const float a = q[i1] - p[i1];
            const float b = -(q[i0] - p[i0]);
            const float c = -a * p[i0] - b * p[i1];
            return a * v0[i0] + b * v0[i1] + c;
        };
        const float d0 = side(u0, u1), d1 = side(u1, u2), d2 = side(u2, u0);
        // Equal signs mean inside, whichever way the triangle winds. A point exactly on an edge
        // gives 0 and fails, which leaves contact at the boundary to the edge tests.
        return d0 * d1 > 0.0F && d0 * d2 > 0.0F;
    }

    bool CoplanarTriTri(const Vector3f& n, const Vector3f& v0, const Vector3f& v1, const Vector3f& v2,
                        const Vector3f& u0, const Vector3f& u1, const Vector3f& u2)
    {
        // Drops the axis where the normal is largest, so that the projection onto i0 and i1 keeps
        // as much of the triangles' area as possible and does not flatten them to a line.
        const Vector3f a = Abs(n);
        int i0, i1;
        if (a.x > a.y)
        {
            if (a.x > a.z) { i0 = 1; i1 = 2; }
            else { i0 = 0; i1 = 1; }
        }
        else
        {
            if (a.z > a.y) { i0 = 0; i1 = 1; }
            else { i0 = 0; i1 = 2; }
        }
        if (EdgeAgainstTriEdges(v0, v1, u0, u1, u2, i0, i1) || EdgeAgainstTriEdges(v1, v2, u0, u1, u2, i0, i1) ||
            EdgeAgainstTriEdges(v2, v0, u0, u1, u2, i0, i1))
            return true;
        // With no edges crossing, either one triangle contains the other or they are apart, so one
        // vertex of each is enough.
        return PointInTri(v0, u0, u1, u2, i0, i1) || PointInTri(u0, v0, v1, v2, i0, i1);
    }

    // Puts nearly touching vertices exactly on the plane, so that rounding noise in the sign can
    // neither reject a pair nor pick the wrong lone vertex.
    inline float SnapToZero(float d) { return std::fabs(d) < kTriTriEpsilon ? 0.0F : d; }
}

bool IntersectTriTri(const Vector3f& v0, const Vector3f& v1, const Vector3f& v2,
                     const Vector3f& u0, const Vector3f& u1, const Vector3f& u2,
                     Vector3f* start, Vector3f* end, bool* coplanar)
{
    *coplanar = false;
    // The normal is left unnormalized: the distances below are used only for their signs and as
    // ratios, in which its length cancels.
    const Vector3f n1 = Cross(v1 - v0, v2 - v0);
    const float d1 = -Dot(n1, v0);
    const float du0 = SnapToZero(Dot(n1, u0) + d1);
    const float du1 = SnapToZero(Dot(n1, u1) + d1);
    const float du2 = SnapToZero(Dot(n1, u2) + d1);
    const float du0du1 = du0 * du1, du0du2 = du0 * du2;
    // All three vertices strictly on one side means no contact. A vertex on the plane makes a
    // product 0 and keeps the pair in play.
    if (du0du1 > 0.0F && du0du2 > 0.0F)
        return false;

    const Vector3f n2 = Cross(u1 - u0, u2 - u0);
    const float d2 = -Dot(n2, u0);
    const float dv0 = SnapToZero(Dot(n2, v0) + d2);
    const float dv1 = SnapToZero(Dot(n2, v1) + d2);
    const float dv2 = SnapToZero(Dot(n2, v2) + d2);
    const float dv0dv1 = dv0 * dv1, dv0dv2 = dv0 * dv2;
    if (dv0dv1 > 0.0F && dv0dv2 > 0.0F)
        return false;

    // The common line of the two planes. Vertices are projected onto its largest component only,
    // which keeps the order along the line and saves a normalization.
    const Vector3f dir = Cross(n1, n2);
    int index = 0;
    float maxAxis = std::fabs(dir.x);
    if (std::fabs(dir.y) > maxAxis) { maxAxis = std::fabs(dir.y); index = 1; }
    if (std::fabs(dir.z) > maxAxis) index = 2;

    float isect1[2], isect2[2];
    Vector3f pointA1, pointA2, pointB1, pointB2;
    // A false result means that all of the first triangle's distances are 0, so there is no single
    // line to cut with and start and end stay unwritten.
    if (!ComputeIntervals(v0, v1, v2, v0[index], v1[index], v2[index], dv0, dv1, dv2, dv0dv1, dv0dv2,
                          isect1[0], isect1[1], pointA1, pointA2))
    {
        *coplanar = true;
        return CoplanarTriTri(n1, v0, v1, v2, u0, u1, u2);
    }
    ComputeIntervals(u0, u1, u2, u0[index], u1[index], u2[index], du0, du1, du2, du0du1, du0du2,
                     isect2[0], isect2[1], pointB1, pointB2);

    // Only the interval values are swapped, not the points, so these flags record which point
    // belongs to the lower end.
    int smallest1 = 0, smallest2 = 0;
    if (isect1[0] > isect1[1]) { std::swap(isect1[0], isect1[1]); smallest1 = 1; }
    if (isect2[0] > isect2[1]) { std::swap(isect2[0], isect2[1]); smallest2 = 1; }
    // Strict, so intervals that share one end still count as a hit, with start and end at the same
    // place.
    if (isect1[1] < isect2[0] || isect2[1] < isect1[0])
        return false;

    // The overlap starts at the higher of the lower ends and stops at the lower of the upper ends.
    // Intervals [1,4] and [2,6] take the second branch: start is the second triangle's point at 2,
    // end the first triangle's at 4.
    if (isect2[0] < isect1[0])
    {
        *start = smallest1 == 0 ? pointA1 : pointA2;
        if (isect2[1] < isect1[1])
            *end = smallest2 == 0 ? pointB2 : pointB1;
        else
            *end = smallest1 == 0 ? pointA2 : pointA1;
    }
    else
    {
        *start = smallest2 == 0 ? pointB1 : pointB2;
        if (isect2[1] > isect1[1])
            *end = smallest1 == 0 ? pointA2 : pointA1;
        else
            *end = smallest2 == 0 ? pointB2 : pointB1;
    }
    return true;
}

// ---------------------------------------------------------------- frustum tests

bool IntersectAABBFrustum(const AABB& box, const Plane* planes, uint32_t mask)
{
    // Mask 5 tests planes 0 and 2, and the loop ends once no bits remain. An empty mask gives
    // true. True means only that no single plane has the box behind it; a box near a corner of the
    // frustum can pass without reaching in.
    for (int i = 0; i < 32 && mask != 0; i++, mask >>= 1)
        if ((mask & 1) && IsAABBOutsidePlane(box, planes[i]))
            return false;
    return true;
}

bool IntersectAABBPlaneBounds(const AABB& box, const Plane* planes, int count)
{
    for (int i = 0; i < count; i++)
        if (IsAABBOutsidePlane(box, planes[i]))
            return false;
    return true;
}

bool IntersectAABBFrustumFull(const AABB& box, const Plane planes[6])
{
    return IntersectAABBPlaneBounds(box, planes, 6);
}

bool TestPlanesAABB(const Plane* planes, int count, const AABB& box)
{
    // A count of 3 gives (1 << 3) - 1 = 7. Counts from 32 up need their own case because shifting
    // a 32-bit value by 32 is undefined; counts of 0 or less test nothing and give true.
    uint32_t mask;
    if (count == 6)
        mask = 63;
    else if (count >= 32)
        mask = 0xFFFFFFFFu;
    else if (count <= 0)
        mask = 0;
    else
        mask = (1u << count) - 1;
    return IntersectAABBFrustum(box, planes, mask);
}

void PrepareOptimizedPlanes(const Plane* planes, int count, OptimizedPlaneGroup* groups)
{
    const int groupCount = GetOptimizedPlaneGroupCount(count);
    for (int g = 0; g < groupCount; g++)
        for (int lane = 0; lane < 4; lane++)
        {
            // Six planes fill two groups, with lanes 6 and 7 repeating plane 5. A repeated plane
            // cannot change an answer that asks whether any plane rejects. A count of 0 makes no
            // groups, so index -1 is never read.
            const Plane& p = planes[std::min(g * 4 + lane, count - 1)];
            groups[g].nx[lane] = p.normal.x;
            groups[g].ny[lane] = p.normal.y;
            groups[g].nz[lane] = p.normal.z;
            groups[g].d[lane] = p.distance;
        }
}

// Four planes per step in one vector register (SSE or NEON through the
// compiler's vector type); each lane rounds as the scalar expression
// n.c + d + |n|.e would, in the same order.
bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const OptimizedPlaneGroup* groups, int count)
{
    typedef float Lanes __attribute__((vector_size(16)));
    typedef int32_t LaneMask __attribute__((vector_size(16)));
    // Must be the count the groups were prepared with; the loop has no other way to know where
    // they end.
    const int groupCount = GetOptimizedPlaneGroupCount(count);
    const Lanes cx = { box.m_Center.x, box.m_Center.x, box.m_Center.x, box.m_Center.x };
    const Lanes cy = { box.m_Center.y, box.m_Center.y, box.m_Center.y, box.m_Center.y };
    const Lanes cz = { box.m_Center.z, box.m_Center.z, box.m_Center.z, box.m_Center.z };
    const Lanes ex = { box.m_Extent.x, box.m_Extent.x, box.m_Extent.x, box.m_Extent.x };
    const Lanes ey = { box.m_Extent.y, box.m_Extent.y, box.m_Extent.y, box.m_Extent.y };
    const Lanes ez = { box.m_Extent.z, box.m_Extent.z, box.m_Extent.z, box.m_Extent.z };
    const LaneMask signBits = { INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN };
    const Lanes zero = { 0.0F, 0.0F, 0.0F, 0.0F };
    for (int g = 0; g < groupCount; g++)
    {
        const OptimizedPlaneGroup& p = groups[g];
        Lanes nx, ny, nz, d;
        // Copied rather than read through a vector pointer, because the group's float arrays need
        // not be aligned to 16 bytes.
        memcpy(&nx, p.nx, sizeof(nx));
        memcpy(&ny, p.ny, sizeof(ny));
        memcpy(&nz, p.nz, sizeof(nz));
        memcpy(&d, p.d, sizeof(d));
        // |n| by clearing the sign bits, as fabs does.
        const Lanes ax = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(nx) & ~signBits);
        const Lanes ay = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(ny) & ~signBits);
        const Lanes az = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(nz) & ~signBits);
        const Lanes distance = nx * cx + ny * cy + nz * cz + d + (ax * ex + ay * ey + az * ez);
        const LaneMask outside = distance < zero;
        // A vector comparison gives all bits set for a true lane and 0 for a false one, so the OR
        // is non-zero if any plane rejects the box.
        if ((outside[0] | outside[1] | outside[2] | outside[3]) != 0)
            return false;
    }
    return true;
}

bool IntersectSpherePlaneBoundsOptimized(const float sphere[4], const OptimizedPlaneGroup* groups, int count)
{
    const int groupCount = GetOptimizedPlaneGroupCount(count);
    for (int g = 0; g < groupCount; g++)
    {
        const OptimizedPlaneGroup& p = groups[g];
        bool outside = false;
        for (int lane = 0; lane < 4; lane++)
        {
            // s is the centre's signed distance, provided the normals have unit length. With
            // radius 2, s = -3 is outside while s = -2 still touches.
            const float s = p.nx[lane] * sphere[0] + p.ny[lane] * sphere[1] + p.nz[lane] * sphere[2] + p.d[lane];
            outside |= s < -sphere[3];
        }
        if (outside)
            return false;
    }
    return true;
}

void PrepareSphereGroups(const Sphere* spheres, int count, SphereGroup* groups)
{
    const int groupCount = GetSphereGroupCount(count);
    for (int g = 0; g < groupCount; g++)
        for (int lane = 0; lane < 4; lane++)
        {
            // Five spheres make two groups; the second holds sphere 4 in lane 0 and default
            // spheres in lanes 1 to 3. The padding must not repeat a sphere as the plane groups
            // do, since each lane reports its own bit.
            const int i = g * 4 + lane;
            const Sphere s = i < count ? spheres[i] : Sphere();
            groups[g].cx[lane] = s.m_Center.x;
            groups[g].cy[lane] = s.m_Center.y;
            groups[g].cz[lane] = s.m_Center.z;
            groups[g].r[lane] = s.m_Radius;
        }
}

// IntersectAABBSphere's branchless sum in four lanes, in the same order of
// operations: min(0, v) and max(0, v) keep v where the comparison holds and
// give +0 otherwise (NaN included), as std::min and std::max do there.
uint32_t IntersectAABBSphereGroup(const AABB& box, const SphereGroup& group)
{
    const Vector3f& e = box.m_Extent;
    if (!(e.x >= 0.0F && e.y >= 0.0F && e.z >= 0.0F))
    {
        // The vector sum relies on at most one term per axis being non-zero, which fails for a
        // negative extent, so each lane goes through the scalar test.
        uint32_t hits = 0;
        for (int lane = 0; lane < 4; lane++)
        {
            const Sphere s(Vector3f(group.cx[lane], group.cy[lane], group.cz[lane]), group.r[lane]);
            hits |= IntersectAABBSphere(box, s) ? 1u << lane : 0u;
        }
        return hits;
    }
    typedef float Lanes __attribute__((vector_size(16)));
    typedef int32_t LaneMask __attribute__((vector_size(16)));
    const Lanes zero = { 0.0F, 0.0F, 0.0F, 0.0F };
    const float* centres[3] = { group.cx, group.cy, group.cz };
    Lanes sum = zero;
    for (int i = 0; i < 3; i++)
    {
        Lanes c;
        memcpy(&c, centres[i], sizeof(c));
        const Lanes boxCentre = { box.m_Center[i], box.m_Center[i], box.m_Center[i], box.m_Center[i] };
        const Lanes extent = { e[i], e[i], e[i], e[i] };
        const Lanes d = c - boxCentre;
        const Lanes below = d + extent, above = d - extent;
        // ANDing a value's bits with its comparison mask keeps it where the mask is set and gives
        // +0 elsewhere. The two kept values are then added, as in the scalar code.
        const Lanes outside = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(below) & (below < zero)) +
                              reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(above) & (above > zero));
        sum += outside * outside;
    }
    Lanes r;
    memcpy(&r, group.r, sizeof(r));
    const LaneMask inside = sum < r * r;
    // A true lane is -1, so ANDing with 1, 2, 4 and 8 leaves just its own bit: hits in lanes 0 and
    // 2 give 5.
    return (uint32_t(inside[0]) & 1u) | (uint32_t(inside[1]) & 2u) | (uint32_t(inside[2]) & 4u) | (uint32_t(inside[3]) & 8u);
}

bool IntersectTransformedAABBSphere(const AABB& box, const Matrix4x4f& m, int type, const Sphere& sphere)
{
    const Vector3f translation = Column(m, 3);
    if ((type & kTransformNonUniformScale) == 0)
    {
        // Under uniform scale the sphere stays a sphere in the box's space, so the plain test can
        // be used there. Type 0 is taken to mean scale 1; otherwise the length of the first column
        // stands for all three and must not be 0.
        const float s = type == 0 ? 1.0F : 1.0F / Magnitude(Column(m, 0));
        const Vector3f rel = sphere.m_Center - translation;
        // Each column is a unit axis times the scale, so its dot product carries the scale once
        // and the move into local space needs it divided out once more: hence s * s. With scale 2,
        // rel = (4,0,0) and the column (2,0,0) give 8 * 0.25 = 2.
        const Vector3f local = Vector3f(Dot(rel, Column(m, 0)), Dot(rel, Column(m, 1)), Dot(rel, Column(m, 2))) * (s * s);
        return IntersectAABBSphere(box, Sphere(local, s * sphere.m_Radius));
    }

    const Vector3f v = sphere.m_Center - m.MultiplyPoint3(box.m_Center);
    const float r2 = sphere.m_Radius * sphere.m_Radius;
    // The box's centre lies inside the sphere, which settles a hit before the axis work.
    if (Dot(v, v) < r2)
        return true;

    Vector3f axis[3];
    float scale[3];
    for (int i = 0; i < 3; i++)
    {
        axis[i] = Column(m, i);
        scale[i] = Magnitude(axis[i]);
        // An axis scaled to 0 is left as the zero vector instead of being divided by 0.
        if (scale[i] > 0.0F)
            axis[i] = axis[i] / scale[i];
    }
    // The axes have unit length here, so each dot product is the cosine of the angle between two
    // of them.
    const float skew = std::max(std::max(std::fabs(Dot(axis[0], axis[1])), std::fabs(Dot(axis[1], axis[2]))),
                                std::fabs(Dot(axis[2], axis[0])));
    const bool skewed = skew > kSkewEpsilon;
    Vector3f normal[3] = {axis[0], axis[1], axis[2]};
    if (skewed)
    {
        // Under skew the face normals no longer follow the edges. Column i of the inverse
        // transpose is perpendicular to the other two axes, which is the normal of face pair i.
        Matrix4x4f basis;
        basis.SetIdentity();
        basis.SetBasis(axis[0], axis[1], axis[2]);
        Matrix4x4f inverse;
        InvertMatrix4x4_General3D(basis.GetPtr(), inverse.GetPtr());
        inverse.Transpose();
        for (int i = 0; i < 3; i++)
        {
            const Vector3f n = Column(inverse, i);
            const float length = Magnitude(n);
            // A zero normal makes both the projection and h 0, so that face pair reports no gap.
            normal[i] = length > Vector3f::epsilon ? n / length : Vector3f::zero;
        }
    }
    float gap[3];
    for (int i = 0; i < 3; i++)
    {
        // Half the box's thickness along the normal. Under skew the other two edges are
        // perpendicular to this normal and add nothing, so one edge is enough.
        const float h = skewed ? std::fabs(Dot(normal[i], box.m_Extent[i] * Column(m, i))) : box.m_Extent[i] * scale[i];
        gap[i] = std::max(0.0F, std::fabs(Dot(normal[i], v)) - h);
    }
    // Gaps along slanted normals cannot be added as squares. The largest one is a lower bound of
    // the distance, so this form may accept a sphere just off an edge or corner: gaps 3, 4, 0 with
    // radius 5 hit here, while the perpendicular case compares 25 < 25 and misses.
    if (skewed)
        return std::max(std::max(gap[0], gap[1]), gap[2]) < sphere.m_Radius;
    return gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2] < r2;
}

float PointDistanceToFrustum(const Vector3f& point, const Plane* planes, int count)
{
    float closest = -std::numeric_limits<float>::infinity();
    bool outside = false;
    for (int i = 0; i < count; i++)
    {
        const float d = planes[i].GetDistanceToPoint(point);
        // Keeps the violated plane with the smallest violation: distances -5, -2 and 3 leave -2,
        // and the result is 2. Planes the point is in front of or on are passed over, so a count
        // of 0 also gives 0.
        if (d < 0.0F && d > closest)
        {
            closest = d;
            outside = true;
        }
    }
    return outside ? -closest : 0.0F;
}
