/*
 * Turns box and capsule obstacles into flat outlines within a height range and into plane sets for
 * carving. A box is cut to the range, projected onto x and z and wrapped in a convex hull; a
 * capsule becomes one or two circle centres with a radius. The overlap tests measure an upright
 * cylinder against those shapes. For carving, the obstacle's points pass through hull,
 * simplification and widening before side, bottom and top planes are set. Hulls run clockwise with
 * x to the right and z up, and the inside tests and outward normals depend on that.
 */
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveShapes.h"
#include <algorithm>
#include <cmath>
#include "Runtime/AI/NavMeshCommon.h"

namespace
{
// A clipped box has at most 8 corners or 2 x 6 section points; the working
// buffers hold every candidate so that nothing is ever cut.
const int kMaxClipPoints = 32;
// The two indices of each pair differ in exactly one bit, so the corners must be numbered with one
// bit per box axis.
const int kBoxEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7}, {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

inline float Cross2D(const Vector2f& a, const Vector2f& b) { return a.x * b.y - a.y * b.x; }
inline float ClampUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline Vector2f XZ(const Vector3f& p) { return Vector2f(p.x, p.z); }

// Gives the zero vector for a very short input instead of dividing by almost nothing, so
// coincident points yield no direction.
Vector2f Normalize2DSafe(const Vector2f& v)
{
    const float length = Magnitude(v);
    return length > Vector2f::epsilon ? v / length : Vector2f(0.0f, 0.0f);
}

Vector3f NormalizeSafe3(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > Vector3f::epsilon ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
}

// Collects corners between the limits and the points where box edges cross them. The comparisons
// are strict, so a corner exactly on a limit counts neither as a corner nor as a crossing, and dy
// is never zero where it divides. The most it can write is 8 corners plus 2 for each of 12 edges,
// or 32.
int ClipBoxPoints(Vector2f* out, const Vector3f* corners, float yMin, float yMax)
{
    int n = 0;
    for (int i = 0; i < 8; ++i)
        if (corners[i].y > yMin && corners[i].y < yMax)
            out[n++] = XZ(corners[i]);
    for (const auto& edge : kBoxEdges)
    {
        Vector3f lo = corners[edge[0]], hi = corners[edge[1]];
        // Ordering the ends by height lets one formula serve both directions: an edge from y = 0
        // to y = 4 cut at 3 gives 0.75 of the way up.
        if (lo.y > hi.y)
            std::swap(lo, hi);
        const float dy = hi.y - lo.y;
        if (lo.y < yMax && yMax < hi.y)
            out[n++] = Lerp(XZ(lo), XZ(hi), (yMax - lo.y) / dy);
        if (lo.y < yMin && yMin < hi.y)
            out[n++] = Lerp(XZ(lo), XZ(hi), (yMin - lo.y) / dy);
    }
    return n;
}

inline bool PointLess(const Vector2f& a, const Vector2f& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

// Monotone chain over points[0..n) (reordered); hull needs room for n + 1.
int ConvexHull(Vector2f* hull, Vector2f* points, int n)
{
    // Non-finite points neither sort nor turn: each would be kept by both
    // chains and the hull would outgrow its n + 1 places. They are dropped.
    int finite = 0;
    for (int i = 0; i < n; ++i)
        if (std::isfinite(points[i].x) && std::isfinite(points[i].y))
            points[finite++] = points[i];
    n = finite;
    if (n <= 0)
        return 0;
    // Sorting by x and then y lets one pass to the right and one back to the left build the two
    // halves of the hull.
    std::sort(points, points + n, PointLess);
    int k = 0;
    for (int i = 0; i < n; ++i)
    {
        // Drops the last point unless the step to the new one turns clockwise; straight runs go as
        // well. The corners of a unit square come out as (0, 0), (0, 1), (1, 1), (1, 0).
        while (k >= 2 && Cross2D(hull[k - 1] - hull[k - 2], points[i] - hull[k - 2]) >= 0.0f)
            --k;
        hull[k++] = points[i];
    }
    // The second chain must not pop what the first one built, so it may only remove points from
    // beyond this mark.
    const int lower = k + 1;
    for (int i = n - 2; i >= 0; --i)
    {
        while (k >= lower && Cross2D(hull[k - 1] - hull[k - 2], points[i] - hull[k - 2]) >= 0.0f)
            --k;
        hull[k++] = points[i];
    }
    // The way back ends on the starting point, which is therefore counted out again. A single
    // point has no such repeat.
    return k > 1 ? k - 1 : k;
}

int ClippedBoxHull(Vector2f* hull, const float* corners, float yMin, float yMax)
{
    Vector3f c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = Vector3f(corners[i * 3], corners[i * 3 + 1], corners[i * 3 + 2]);
    Vector2f points[kMaxClipPoints];
    const int n = ClipBoxPoints(points, c, yMin, yMax);
    return ConvexHull(hull, points, n);
}

// Finds the edge whose wedge, seen from the mean of the hull points, contains the circle's centre,
// and measures against that edge alone. The hull must be clockwise, or no wedge matches properly.
bool CircleHullOverlapRaw(float* depth, const Vector2f* hull, int n, const Vector2f& centre, float radius)
{
    *depth = 0.0f;
    if (n <= 0)
        return false;
    Vector2f c(0.0f, 0.0f);
    for (int i = 0; i < n; ++i)
        c += hull[i];
    c = c / float(n);
    const Vector2f toCentre = centre - c;
    for (int i = 0, l = n - 1; i < n; l = i++)
    {
        const Vector2f& pl = hull[l];
        const Vector2f& pi = hull[i];
        if (!(Cross2D(pl - c, toCentre) <= 0.0f && Cross2D(pi - c, toCentre) >= 0.0f))
            continue;
        const Vector2f edge = pi - pl;
        const float len2 = SqrMagnitude(edge);
        Vector2f q = pl;
        if (len2 > 0.0f)
        {
            const float t = Dot(centre - pl, edge) / len2;
            q = t <= 0.0f ? pl : (t >= 1.0f ? pi : pl + edge * t);
        }
        const float d2 = SqrMagnitude(q - centre);
        // A centre on the inner side has to travel to the edge and then a full radius further: 1
        // inside with radius 0.5 gives a depth of 1.5. Outside, a distance of 0.3 gives 0.2, and
        // exact touching does not count as overlap.
        if (Cross2D(edge, centre - pl) < 0.0f)
        {
            *depth = std::sqrt(d2) + radius;
            return true;
        }
        if (d2 >= radius * radius)
            return false;
        *depth = radius - std::sqrt(d2);
        return true;
    }
    return false;
}
}

// The larger of the x and z half sizes becomes the radius, and the rest of the half height the
// half segment. Extents of 0.5, 2, 0.5 give radius 0.5 and half segment 1.5; a capsule wider than
// it is tall becomes a sphere with half segment 0.
void FitCapsuleToExtents(float* radius, float* halfSegment, const float* extents)
{
    const float r = std::max(extents[0], extents[2]);
    *radius = r;
    *halfSegment = std::max(extents[1] - r, 0.0f);
}

void CalcCapsuleWorldExtents(float* out, const float* extents, const float*, const float* yAxis, const float*)
{
    float r, h;
    FitCapsuleToExtents(&r, &h, extents);
    // The segment's reach along each world axis plus the radius, which is the same in all
    // directions.
    for (int i = 0; i < 3; ++i)
        out[i] = r + std::fabs(yAxis[i]) * h;
}

// Each box axis adds its half size times its share of the world axis. Absolute values pick the
// farthest corner without visiting all eight.
void CalcBoxWorldExtents(float* out, const float* extents, const float* xAxis, const float* yAxis, const float* zAxis)
{
    for (int i = 0; i < 3; ++i)
        out[i] = std::fabs(xAxis[i]) * extents[0] + std::fabs(yAxis[i]) * extents[1] + std::fabs(zAxis[i]) * extents[2];
}

// Reduces the part of a capsule within a height range to a circle swept along a segment in x and
// z. Returns 0 if nothing is in range, 1 if only the first x, z pair is set, or 2 for both ends.
// The axis is expected to have unit length.
int CalculateClippedCapsule(float* points, float* radius, const float* position, const float* extents, const float* yAxis, float yMin,
    float yMax)
{
    float r, h;
    FitCapsuleToExtents(&r, &h, extents);
    float axis[3] = {yAxis[0], yAxis[1], yAxis[2]};
    // Turning the axis upward makes p0 the lower end and p1 the upper one, so A never exceeds E
    // and each case below needs only one form.
    if (axis[1] < 0.0f)
        dtVscale(axis, axis, -1.0f);
    const float g = axis[1];
    float p0[3], p1[3];
    dtVmad(p0, position, axis, -h);
    dtVmad(p1, position, axis, h);
    const float A = position[1] - h * g, E = position[1] + h * g, B = 1.0f - g;
    const float span = E - A;
    auto lerpXZ = [&](float* out, float t) {
        out[0] = p0[0] + (p1[0] - p0[0]) * t;
        out[1] = p0[2] + (p1[2] - p0[2]) * t;
    };
    // The range ends below the lower centre, so it can only reach the round cap. The circle there
    // has the radius of the sphere's section: with r = 1 and a gap C of 0.6 it is 0.8.
    if (yMax < A)
    {
        const float C = A - yMax;
        if (r < C)
            return 0;
        points[0] = p0[0];
        points[1] = p0[2];
        *radius = std::sqrt(r * r - C * C);
        // Near upright both ends fall on almost the same x, z point, so one circle is enough.
        if (g > 0.99f)
            return 1;
        if (E - yMax < r)
        {
            points[2] = p1[0];
            points[3] = p1[2];
            return 2;
        }
        lerpXZ(points + 2, ClampUnit((C + r * B) / span));
        return 2;
    }
    if (yMin > E)
    {
        const float C = yMin - E;
        if (r < C)
            return 0;
        points[0] = p1[0];
        points[1] = p1[2];
        *radius = std::sqrt(r * r - C * C);
        if (g > 0.99f)
            return 1;
        if (yMin - A < r)
        {
            points[2] = p0[0];
            points[3] = p0[2];
            return 2;
        }
        lerpXZ(points + 2, ClampUnit((yMin - A - r * B) / span));
        return 2;
    }
    // Cuts the segment at the range, but r * B further out, because the side of a tilted capsule
    // reaches past the cut of its axis. With A = 0, E = 2, r = 0.5 and g = 0.8, a yMin of 1 gives
    // 0.45 rather than 0.5. Reaching this branch means A < yMin <= E, so span is above zero.
    if (yMin > A)
        lerpXZ(points, ClampUnit((yMin - A - B * r) / span));
    else
    {
        points[0] = p0[0];
        points[1] = p0[2];
    }
    if (yMax < E)
        lerpXZ(points + 2, ClampUnit((yMax - A + B * r) / span));
    else
    {
        points[2] = p1[0];
        points[3] = p1[2];
    }
    *radius = r;
    return 2;
}

void CalculatePointsFromClippedBox(dynamic_array<Vector2f>& out, const dynamic_array<Vector3f>& corners, float yMin, float yMax)
{
    out.clear();
    out.reserve(12);
    // The edge table needs all eight corners; with another count the result stays empty.
    if (corners.size() != 8)
        return;
    Vector2f points[kMaxClipPoints];
    const int n = ClipBoxPoints(points, corners.data(), yMin, yMax);
    for (int i = 0; i < n; ++i)
        out.push_back(points[i]);
}

void CalculateConvexHull(dynamic_array<Vector2f>& hull, dynamic_array<Vector2f>& points)
{
    hull.clear();
    if (points.size() == 0)
        return;
    // One place more than there are points, since the chain closes on its first point before that
    // repeat is dropped. The input array is reordered on the way.
    hull.resize_uninitialized(points.size() + 1);
    const int n = ConvexHull(hull.data(), points.data(), int(points.size()));
    hull.resize_uninitialized(size_t(n));
}

int CalculateClippedBoxConvexHull(float* out, const float* corners, float yMin, float yMax)
{
    Vector2f hull[kMaxClipPoints + 1];
    const int n = ClippedBoxHull(hull, corners, yMin, yMax);
    for (int i = 0; i < n; ++i)
    {
        out[i * 3] = hull[i].x;
        // The hull has no height of its own, so the outline is laid at the bottom of the range.
        out[i * 3 + 1] = yMin;
        out[i * 3 + 2] = hull[i].y;
    }
    return n;
}

// Writes each hull edge moved outward by expand, without joining neighbouring edges at the
// corners, along with the unmoved corners. Capping at 12 points bounds the output to 48 floats in
// edges and 24 in points. With fewer than 3 points nothing is written.
int CalculateExpandedClippedBoxConvexHull(float* edges, float* points, const float* corners, float yMin, float yMax, float expand)
{
    Vector2f hull[kMaxClipPoints + 1];
    const int n = std::min(ClippedBoxHull(hull, corners, yMin, yMax), 12);
    if (n < 3)
        return 0;
    for (int i = 0, f = n - 1; i < n; f = i++)
    {
        const Vector2f& pf = hull[f];
        const Vector2f& pi = hull[i];
        // The left side of a clockwise edge is the outside: the top edge from (0, 1) to (1, 1)
        // gives the normal (0, 1).
        const Vector2f normal = Normalize2DSafe(Vector2f(-(pi.y - pf.y), pi.x - pf.x));
        edges[f * 4 + 0] = pf.x + normal.x * expand;
        edges[f * 4 + 1] = pf.y + normal.y * expand;
        edges[f * 4 + 2] = pi.x + normal.x * expand;
        edges[f * 4 + 3] = pi.y + normal.y * expand;
        points[f * 2] = pf.x;
        points[f * 2 + 1] = pf.y;
    }
    return n;
}

bool CircleHullOverlap(float* depth, const dynamic_array<Vector2f>& hull, const Vector2f& centre, float radius)
{
    return CircleHullOverlapRaw(depth, hull.data(), int(hull.size()), centre, radius);
}

bool AlignedCylinderOverlapsOrientedBox(float* depth, const float* corners, const float* centre, float radius, float yMin, float yMax)
{
    Vector2f hull[kMaxClipPoints + 1];
    const int n = ClippedBoxHull(hull, corners, yMin, yMax);
    // Fewer than three points enclose no area, so a box that misses the range or only grazes it
    // does not overlap.
    if (n < 3)
    {
        *depth = 0.0f;
        return false;
    }
    return CircleHullOverlapRaw(depth, hull, n, Vector2f(centre[0], centre[2]), radius);
}

template <class T>
float DistancePointLine(const T& point, const T& a, const T& b)
{
    T dir = b - a;
    const float length = Magnitude(dir);
    if (length > Vector2f::epsilon)
        dir = dir / length;
    // Clamping to the length measures to the segment rather than the endless line. If a and b
    // coincide, it gives the distance to a.
    const float t = std::min(std::max(Dot(point - a, dir), 0.0f), length);
    return Magnitude(a + dir * t - point);
}
template float DistancePointLine<Vector2f>(const Vector2f&, const Vector2f&, const Vector2f&);

bool AlignedCylinderOverlapsOrientedCapsule(float* depth, const float* position, const float* extents, const float* yAxis,
    const float* centre, float radius, float yMin, float yMax)
{
    *depth = 0.0f;
    float points[4], r = 0.0f;
    const int n = CalculateClippedCapsule(points, &r, position, extents, yAxis, yMin, yMax);
    if (n == 0)
        return false;
    const Vector2f c(centre[0], centre[2]);
    const float d = n == 1 ? Magnitude(c - Vector2f(points[0], points[1]))
                           : DistancePointLine(c, Vector2f(points[0], points[1]), Vector2f(points[2], points[3]));
    // The gap left after taking off both radii. With d = 1.2, r = 0.5 and radius = 1 it is -0.3, a
    // depth of 0.3. Exact touching counts as overlap here, with depth 0.
    const float pen = d - r - radius;
    if (pen > 0.0f)
        return false;
    *depth = -pen;
    return true;
}

// --- carve planes ------------------------------------------------------------

void SimplifyHull2D(dynamic_array<Vector2f>& hull, float tolerance)
{
    // Drops points closer than the tolerance to the segment between their current neighbours.
    // After a removal i stays, because the next point has moved into its place. Two points are
    // always left over.
    size_t i = 0;
    while (hull.size() > 2 && i < hull.size())
    {
        const size_t n = hull.size();
        const Vector2f& prev = hull[(i + n - 1) % n];
        const Vector2f& next = hull[(i + 1) % n];
        const Vector2f seg = next - prev;
        const float len2 = SqrMagnitude(seg);
        float t = len2 > 0.0f ? Dot(hull[i] - prev, seg) / len2 : 0.0f;
        t = ClampUnit(t);
        const float dist = Magnitude(prev + seg * t - hull[i]);
        if (dist < tolerance)
        {
            for (size_t k = i + 1; k < n; ++k)
                hull[k - 1] = hull[k];
            hull.resize_uninitialized(n - 1);
        }
        else
        {
            ++i;
        }
    }
}

// The points must already be relative to origin, while carveData.bounds is in world space. The
// planes face outward and come in a fixed order: sides, bottom, top, then floor and ceiling for a
// tilted shape.
bool BuildCarvePlanes(dynamic_array<Plane>& planes, const NavMeshCarveData& carveData, const Vector3f& origin, const Vector3f* points,
    float bottomExtension, float expand, int n)
{
    planes.clear();
    dynamic_array<Vector2f> flat(kMemTempAlloc), hull(kMemTempAlloc);
    flat.reserve(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
        flat.push_back(XZ(points[i]));
    CalculateConvexHull(hull, flat);
    SimplifyHull2D(hull, expand * 0.1f);

    dynamic_array<Vector2f> outline(kMemTempAlloc);
    const int m = int(hull.size());
    outline.reserve(size_t(m) * 2);
    for (int i = 0; i < m; ++i)
    {
        const Vector2f& p = hull[i];
        const Vector2f e0 = Normalize2DSafe(p - hull[(i + m - 1) % m]);
        const Vector2f e1 = Normalize2DSafe(hull[(i + 1) % m] - p);
        const Vector2f nIn(-e0.y, e0.x), nOut(-e1.y, e1.x);
        const float turn = Dot(e0, e1);
        // Where the outline folds back sharply a mitre would run far out, so the corner is cut off
        // with two points. The shift w * expand along the incoming edge grows from a quarter of
        // expand to all of it as the turn nears a full reversal.
        if (turn < kCarveSharpTurnDot)
        {
            const float w = 0.25f + std::fabs(turn) * 0.75f;
            const Vector2f b = p + e0 * (w * expand);
            outline.push_back(b + nIn * expand);
            outline.push_back(b + nOut * expand);
        }
        else
        {
            // Dividing the mean normal by its squared length puts the new corner at distance
            // expand from both edges. For normals (0, 1) and (1, 0) the mean is (0.5, 0.5), its
            // squared length 0.5, and the result (1, 1).
            Vector2f mitre = (nIn + nOut) * 0.5f;
            const float len2 = SqrMagnitude(mitre);
            if (len2 != 0.0f)
                mitre = mitre / len2;
            outline.push_back(p + mitre * expand);
        }
    }
    const int k = int(outline.size());
    // Also catches an empty point set, so points[0] can be read further down.
    if (k < 3)
        return false;
    for (int j = 0; j < k; ++j)
    {
        const Vector2f& a = outline[j];
        const Vector2f& b = outline[(j + 1) % k];
        Plane plane;
        plane.SetNormalAndPosition(NormalizeSafe3(Vector3f(-(b.y - a.y), 0.0f, b.x - a.x)), Vector3f(a.x, 0.0f, a.y));
        planes.push_back(plane);
    }

    const Vector3f& ex = carveData.extents;
    // Each axis counts by its upward share and the larger of the other two half sizes. As its y is
    // multiplied in twice, an axis pointing down adds the same as one pointing up, and the sum
    // never points downward. An unrotated box gives (0, 1, 0).
    Vector3f up = NormalizeSafe3(carveData.xAxis * (carveData.xAxis.y * std::max(ex.y, ex.z)) +
                                 carveData.yAxis * (carveData.yAxis.y * std::max(ex.x, ex.z)) +
                                 carveData.zAxis * (carveData.zAxis.y * std::max(ex.x, ex.y)));
    if (SqrMagnitude(up) <= Vector3f::epsilon * Vector3f::epsilon)
        up = Vector3f(0.0f, 1.0f, 0.0f);
    float lo = Dot(points[0], up), hi = lo;
    for (int i = 1; i < n; ++i)
    {
        const float d = Dot(points[i], up);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    Plane bottom, top;
    // Only the bottom is moved, by bottomExtension; expand widens the sides alone.
    bottom.SetNormalAndPosition(-up, up * (lo - bottomExtension));
    top.SetNormalAndPosition(up, up * hi);
    planes.push_back(bottom);
    planes.push_back(top);
    // On a tilted shape the slanted bottom and top meet the upright sides above or below the
    // obstacle's true height, so level planes from its bounds cut off the excess.
    if (std::fabs(up.y) <= kCarveUprightCos)
    {
        Plane floor, ceiling;
        floor.SetNormalAndPosition(Vector3f(0.0f, -1.0f, 0.0f), (carveData.bounds.m_Min - origin) - Vector3f(0.0f, bottomExtension, 0.0f));
        ceiling.SetNormalAndPosition(Vector3f(0.0f, 1.0f, 0.0f), carveData.bounds.m_Max - origin);
        planes.push_back(floor);
        planes.push_back(ceiling);
    }
    return true;
}

bool BuildBoxCarvePlanes(dynamic_array<Plane>& planes, const NavMeshCarveData& carveData, const Vector3f& origin, float bottomExtension,
    float expand)
{
    float corners[24];
    const float centre[3] = {carveData.position.x, carveData.position.y, carveData.position.z};
    const float extents[3] = {carveData.extents.x, carveData.extents.y, carveData.extents.z};
    const float ax[3] = {carveData.xAxis.x, carveData.xAxis.y, carveData.xAxis.z};
    const float ay[3] = {carveData.yAxis.x, carveData.yAxis.y, carveData.yAxis.z};
    const float az[3] = {carveData.zAxis.x, carveData.zAxis.y, carveData.zAxis.z};
    CalculateOrientedBoxCorners(corners, centre, extents, ax, ay, az);
    Vector3f points[8];
    for (int i = 0; i < 8; ++i)
        points[i] = Vector3f(corners[i * 3], corners[i * 3 + 1], corners[i * 3 + 2]) - origin;
    return BuildCarvePlanes(planes, carveData, origin, points, bottomExtension, expand, 8);
}

// Writes 34 points, so out needs that much room: four at each of eight angles 45 degrees apart,
// and the two poles. Of the four, two lie around the segment's ends and two further along the axis
// on a narrower ring, which approximates the round caps.
int CalculateCapsuleCarvePoints(Vector3f* out, const NavMeshCarveData& carveData)
{
    float r, h;
    const float extents[3] = {carveData.extents.x, carveData.extents.y, carveData.extents.z};
    FitCapsuleToExtents(&r, &h, extents);
    const float c = r * kCarveOctagonRadiusScale;
    const float c2 = c * kCarveHalfSqrt2;
    const Vector3f& centre = carveData.position;
    const Vector3f& up = carveData.yAxis;
    int n = 0;
    for (int k = 0; k < 8; ++k)
    {
        const float a = float(k) * 0.125f * 2.0f * 3.14159265358979f;
        const Vector3f o = (carveData.xAxis * std::cos(a) + carveData.zAxis * std::sin(a)) * c;
        const Vector3f o2 = o * kCarveHalfSqrt2;
        out[n++] = centre + o - up * h;
        out[n++] = centre + o + up * h;
        out[n++] = centre + o2 - up * (h + c2);
        out[n++] = centre + o2 + up * (h + c2);
    }
    out[n++] = centre - up * (h + c);
    out[n++] = centre + up * (h + c);
    return n;
}

bool BuildCapsuleCarvePlanes(dynamic_array<Plane>& planes, const NavMeshCarveData& carveData, const Vector3f& origin,
    float bottomExtension, float expand)
{
    Vector3f points[34];
    const int n = CalculateCapsuleCarvePoints(points, carveData);
    for (int i = 0; i < n; ++i)
        points[i] = points[i] - origin;
    return BuildCarvePlanes(planes, carveData, origin, points, bottomExtension, expand, n);
}

// Draws each face by laying a large square on its plane and clipping it by all the other planes.
// Line ends are appended to lines in pairs without clearing it, and an edge shared by two faces is
// added once for each.
void CalculateHullWireMesh(dynamic_array<Vector3f>& lines, const NavMeshCarveData& carveData, float bottomExtension, float expand)
{
    dynamic_array<Plane> planes(kMemTempAlloc);
    const Vector3f origin(0.0f, 0.0f, 0.0f);
    bool built = false;
    if (carveData.shape == kObstacleShapeCapsule)
        built = BuildCapsuleCarvePlanes(planes, carveData, origin, bottomExtension, expand);
    else if (carveData.shape == kObstacleShapeBox)
        built = BuildBoxCarvePlanes(planes, carveData, origin, bottomExtension, expand);
    if (!built)
        return;
    const float half = 4.0f * Magnitude(carveData.bounds.m_Max - carveData.bounds.m_Min);
    dynamic_array<Vector3f> poly(kMemTempAlloc), clipped(kMemTempAlloc);
    for (size_t i = 0; i < planes.size(); ++i)
    {
        const Vector3f& normal = planes[i].normal;
        const Vector3f onPlane = carveData.position - normal * planes[i].GetDistanceToPoint(carveData.position);
        // Taking the axis on which the normal is smaller keeps ref from being parallel to it,
        // which would make the cross product zero.
        const Vector3f ref = std::fabs(normal.x) < std::fabs(normal.z) ? Vector3f(1.0f, 0.0f, 0.0f) : Vector3f(0.0f, 0.0f, 1.0f);
        const Vector3f u = NormalizeSafe3(Cross(normal, ref));
        const Vector3f v = Cross(normal, u);
        poly.clear();
        poly.push_back(onPlane + (u + v) * half);
        poly.push_back(onPlane + (u - v) * half);
        poly.push_back(onPlane + (-u - v) * half);
        poly.push_back(onPlane + (-u + v) * half);
        for (size_t j = 0; j < planes.size() && poly.size() >= 3; ++j)
        {
            if (j == i)
                continue;
            clipped.clear();
            for (size_t a = 0; a < poly.size(); ++a)
            {
                const Vector3f& p = poly[a];
                const Vector3f& q = poly[(a + 1) % poly.size()];
                const float dp = planes[j].GetDistanceToPoint(p), dq = planes[j].GetDistanceToPoint(q);
                if (dp <= 0.0f)
                    clipped.push_back(p);
                // A crossing is added only where exactly one end is inside, so dp - dq cannot be
                // zero: distances -1 and 3 cut at a quarter of the edge.
                if ((dp <= 0.0f) != (dq <= 0.0f))
                    clipped.push_back(p + (q - p) * (dp / (dp - dq)));
            }
            poly.swap(clipped);
        }
        for (size_t a = 0; poly.size() >= 2 && a < poly.size(); ++a)
        {
            lines.push_back(poly[a]);
            lines.push_back(poly[(a + 1) % poly.size()]);
        }
    }
}
