/*
 * Measures, clips and bounds convex shapes given as plain arrays of points. The projected-area
 * functions first scale x and y by a term in the point's distance from the origin, then sum areas
 * in the plane. ClipPolysByPlane is the clipper shared by CalcHullBounds, which projects what is
 * left and grows a box, and CalculateFocusedLightHull, which cuts a frustum by the six sides of a
 * box and then sweeps the remaining points against the light. ClipPolygonAgainstPlane stands
 * apart, with a tolerance around the plane. Corner numbering matters throughout: the box tables
 * expect bit order, the frustum functions ring order.
 */
#include "Runtime/Geometry/BoundingUtils.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Math/FloatConversion.h"

float SignedTriangleArea2D(const Vector2f& a, const Vector2f& b, const Vector2f& c)
{
    // Sums the signed trapezoids between each edge and the x axis. For (0,0), (2,0), (0,3) the
    // terms are -6, 0 and 0, so the result is -3: counter-clockwise comes out negative.
    return ((c.x - b.x) * (c.y + b.y) + (b.x - a.x) * (b.y + a.y) + (a.x - c.x) * (a.y + c.y)) * 0.5F;
}

float SignedTriangleArea2D(const Vector3f points[3])
{
    return SignedTriangleArea2D(Vector2f(points[0].x, points[0].y), Vector2f(points[1].x, points[1].y),
                                Vector2f(points[2].x, points[2].y));
}

float TriangleArea3D(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    // The cross product's length is the area of the parallelogram on the two edges, and the
    // triangle is half of it. It has no sign, so winding is lost.
    return Magnitude(Cross(b - a, c - a)) * 0.5F;
}

// The header's extern declaration gives this table external linkage; a namespace-scope const would
// otherwise be local to this source. Opposite faces are listed with the same winding, {0,1,3,2}
// and {4,5,7,6} for instance, so users must not take a facing from it.
const int kBoxFaceCorners[6][4] = {
    {0, 1, 3, 2}, {2, 3, 7, 6}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 5, 7, 3}, {0, 4, 6, 2}};

// In order: near, far, min x, max x, min y, max y. The indices are ring order, so 2 is (max x, max
// y) here but (min x, max y) in the box table; the two tables cannot be exchanged.
const int kFrustumFaceCorners[6][4] = {
    {0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {1, 5, 6, 2}, {4, 5, 1, 0}, {6, 7, 3, 2}};

float CalculateProjectedBoxArea2D(const Vector3f corners[8])
{
    float sum = 0.0F;
    for (int f = 0; f < 6; ++f)
    {
        // The shoelace sum gives twice the signed area of the face. Its sign depends on winding,
        // so the absolute value is taken per face; summing signed values would let front and back
        // faces cancel.
        float shoelace = 0.0F;
        for (int e = 0; e < 4; ++e)
        {
            const Vector3f& p = corners[kBoxFaceCorners[f][e]];
            // The mask wraps the last edge from corner 3 back to corner 0.
            const Vector3f& q = corners[kBoxFaceCorners[f][(e + 1) & 3]];
            shoelace += p.x * q.y - q.x * p.y;
        }
        sum += std::fabs(shoelace) * 0.5F;
    }
    return sum;
}

namespace
{
// The perspective scale of a point at distance d from the eye.
float RadialScale(float d, float fov, float nearPlane, float farPlane, float size)
{
    const float cotHalfFov = 1.0F / std::tan(Deg2Rad(fov) * 0.5F);
    // Linear in d, with near and far as coefficients: near 1 and far 3 give 3 + 2d. Equal planes
    // divide by zero, so far must differ from near.
    const float depth = 2.0F * nearPlane * farPlane / (farPlane - nearPlane) + (farPlane + nearPlane) / (farPlane - nearPlane) * d;
    return cotHalfFov * size * 0.5F / depth;
}

Vector3f ScaleXY(const Vector3f& p, float s)
{
    // z is passed through unscaled; the area functions that receive these points read x and y
    // only.
    return Vector3f(p.x * s, p.y * s, p.z);
}
}

float CalculateBoxAreaRadialFrustum(const Vector3f corners[8], float fov, float nearPlane, float farPlane, float size)
{
    Vector3f scaled[8];
    // Distance is measured from the origin, so corners must be given relative to the eye. Each
    // corner gets its own scale, which means a flat face need not stay flat after scaling.
    for (int i = 0; i < 8; ++i)
        scaled[i] = ScaleXY(corners[i], RadialScale(Magnitude(corners[i]), fov, nearPlane, farPlane, size));
    return CalculateProjectedBoxArea2D(scaled);
}

float CalculateBoxAreaRadialFrustum2(const Vector3f corners[8], float a, float b, float c)
{
    Vector3f scaled[8];
    for (int i = 0; i < 8; ++i)
        scaled[i] = ScaleXY(corners[i], c / (b + a * Magnitude(corners[i])));
    return CalculateProjectedBoxArea2D(scaled);
}

float CalculateTriangleAreaRadialFrustum(const Vector3f points[3], float fov, float nearPlane, float farPlane, float size)
{
    Vector3f scaled[3];
    for (int i = 0; i < 3; ++i)
        scaled[i] = ScaleXY(points[i], RadialScale(Magnitude(points[i]), fov, nearPlane, farPlane, size));
    // The signed area is negative for one winding; the absolute value makes the result independent
    // of it.
    return std::fabs(SignedTriangleArea2D(scaled));
}

float CalculateTriangleAreaRadialFrustum2(const Vector3f points[3], float a, float b, float c)
{
    Vector3f scaled[3];
    for (int i = 0; i < 3; ++i)
        scaled[i] = ScaleXY(points[i], c / (b + a * Magnitude(points[i])));
    return std::fabs(SignedTriangleArea2D(scaled));
}

float CalculateTriangleAreaRotationless(const Vector3f points[3], float fov, float a, float b, const Vector3f& viewPoint)
{
    const Vector3f& p0 = points[0];
    const Vector3f& p1 = points[1];
    const Vector3f& p2 = points[2];
    // Two consecutive edges give the unit normal. Only its alignment with the view direction
    // matters below, and fabs there drops its sign, so either winding gives the same result.
    const Vector3f n = Normalize(Cross(p0 - p1, p1 - p2));
    const float area2 = Magnitude(Cross(p1 - p0, p2 - p0));
    const Vector3f toView = viewPoint - (p0 + p1 + p2) / 3.0F;
    const float distance = Magnitude(toView);
    const float s = std::sin(Deg2Rad(fov) * 0.5F);
    // Area times sin squared of the half angle, a, b and the cosine of the tilt, over the distance
    // from the centroid. Area 2, fov 90, a 3, b 5, seen squarely from distance 4: 2 * 0.5 * 15 / 4
    // = 3.75. A view point on the centroid divides by zero.
    return area2 * 0.5F * s * s * a * b * std::fabs(Dot(n, toView / distance)) / distance;
}

int ClipPolygonAgainstPlane(int count, const Vector3f* in, const Plane& plane, int8_t* classes, Vector3f* out)
{
    const float kOnPlane = 0.001F;
    bool anyFront = false;
    bool anyBehind = false;
    for (int i = 0; i < count; ++i)
    {
        const float d = plane.GetDistanceToPoint(in[i]);
        // Classes are fixed for the whole polygon before any output, so both edges at a vertex
        // agree on its side.
        classes[i] = d > kOnPlane ? 1 : (d < -kOnPlane ? -1 : 0);
        anyFront |= classes[i] > 0;
        anyBehind |= classes[i] < 0;
    }
    // Tested before the front check so that a polygon lying entirely on the plane is kept whole
    // instead of dropped.
    if (!anyBehind)
    {
        std::copy(in, in + count, out);
        return count;
    }
    if (!anyFront)
        return 0;

    // p is the vertex behind, q the one in front: the point lies on the plane.
    auto crossing = [&plane](const Vector3f& p, const Vector3f& q) {
        const Vector3f d = p - q;
        // With p at distance -1 and q at 3, Dot(normal, p - q) is -4 and the factor 0.25, a
        // quarter of the way from p to q. The two ends are classed on opposite sides, so the
        // divisor cannot be zero.
        return p - d * (plane.GetDistanceToPoint(p) / Dot(plane.normal, d));
    };
    int written = 0;
    // Starting at the last vertex handles the closing edge first. out must not be in: the first
    // step may write two vertices before in[1] is read.
    int prev = count - 1;
    for (int cur = 0; cur < count; prev = cur, ++cur)
    {
        if (classes[cur] >= 0)
        {
            // An edge from behind to a vertex on the plane adds no crossing, since that vertex
            // itself already ends the cut.
            if (classes[cur] > 0 && classes[prev] < 0)
                out[written++] = crossing(in[prev], in[cur]);
            out[written++] = in[cur];
        }
        else if (classes[prev] > 0)
            out[written++] = crossing(in[cur], in[prev]);
    }
    return written;
}

void GetFrustumPoints(const Matrix4x4f& clipToWorld, Vector3f corners[8])
{
    // Clip-space z is -1 on the near face and 1 on the far one, so the matrix must be the inverse
    // of a projection with that depth range.
    static const float kRing[4][2] = {{-1.0F, -1.0F}, {1.0F, -1.0F}, {1.0F, 1.0F}, {-1.0F, 1.0F}};
    for (int face = 0; face < 2; ++face)
        for (int i = 0; i < 4; ++i)
            clipToWorld.PerspectiveMultiplyPoint3(Vector3f(kRing[i][0], kRing[i][1], face == 0 ? -1.0F : 1.0F), corners[face * 4 + i]);
}

void GetFrustumPortion(const Vector3f corners[8], float nearFraction, float farFraction, Vector3f out[8])
{
    for (int i = 0; i < 4; ++i)
    {
        // Fractions run linearly along the edges from near to far: depths 1 to 5 with 0.25 give
        // depth 2. out must be a separate array, because out[i] is written before corners[i] is
        // read again.
        out[i] = Lerp(corners[i], corners[i + 4], nearFraction);
        out[i + 4] = Lerp(corners[i], corners[i + 4], farFraction);
    }
}

bool ClipPolysByPlane(int count, const Vector3f* in, const Plane& plane, int& outCount, Vector3f* out,
                      uint8_t& crossingCount, Vector3f* crossings, int outCapacity, int crossingCapacity)
{
    outCount = 0;
    if (count < 3)
        return false;
    // An edge emits at most two points, a crossing and its end vertex, hence twice the vertex
    // count.
    if (outCapacity == kClipUnboundedCapacity)
        outCapacity = 2 * count;
    // crossingCount is 8-bit; a larger limit would let it wrap to 0 and overwrite earlier entries.
    // The count is not reset here, so successive calls gather crossings in one array, and the
    // caller must set it to 0 first.
    crossingCapacity = std::min(crossingCapacity, 255);

    auto emit = [&](const Vector3f& v) {
        if (outCount < outCapacity)
            out[outCount++] = v;
    };
    auto emitCrossing = [&](const Vector3f& a, const Vector3f& b) {
        Vector3f point;
        if (!IntersectSegmentPlane(a, b, plane, &point))
            return;
        emit(point);
        if (crossingCount < crossingCapacity)
            crossings[crossingCount++] = point;
    };
    // An edge emits its end vertex, not its start, so an untouched polygon comes out starting at
    // in[1]. For a square x, y in [-1, 1] cut at x >= 0 the four edges give two points, one, one
    // and none: four in all.
    for (int i = 0; i < count; ++i)
    {
        const Vector3f& a = in[i];
        const Vector3f& b = in[i + 1 == count ? 0 : i + 1];
        const bool aInside = plane.GetDistanceToPoint(a) >= 0.0F;
        const bool bInside = plane.GetDistanceToPoint(b) >= 0.0F;
        if (!aInside && bInside)
        {
            emitCrossing(a, b);
            emit(b);
        }
        else if (aInside && !bInside)
            emitCrossing(a, b);
        else if (aInside && bInside)
            emit(b);
    }
    return outCount != 0;
}

void CalcHullBounds(const Vector3f* vertices, const uint8_t* counts, int polygonCount, const Plane& plane,
                    const Matrix4x4f& clipMatrix, MinMaxAABB& box)
{
    Vector3f clipped[kHullBoundsMaxVertices];
    Vector3f crossings[kHullBoundsMaxCrossings];
    uint8_t crossingCount = 0;
    int used = 0;
    const Vector3f* polygon = vertices;
    const int polygons = std::min(polygonCount, kHullBoundsMaxPolygons);
    // The advance reads counts[p] before p is incremented; swapping the two would step by the next
    // polygon's count.
    for (int p = 0; p < polygons; polygon += counts[p], ++p)
    {
        int outCount = 0;
        // The crossings are not needed: a fresh count per polygon keeps the
        // scratch within its size however many polygons cross the plane.
        crossingCount = 0;
        // Clipping comes before projection because the perspective divide mirrors points behind
        // the eye. The remaining capacity is at least 1 here thanks to the break below, so it
        // cannot equal the unbounded marker.
        ClipPolysByPlane(counts[p], polygon, plane, outCount, clipped + used, crossingCount, crossings,
                         kHullBoundsMaxVertices - used, kHullBoundsMaxCrossings);
        used += outCount;
        if (used == kHullBoundsMaxVertices)
            break;
    }
    for (int i = 0; i < used; ++i)
    {
        Vector3f projected;
        clipMatrix.PerspectiveMultiplyPoint3(clipped[i], projected);
        box.Encapsulate(projected);
    }
    // Minimums are only raised and maximums only lowered, so a box that received no point stays
    // empty (+inf, -inf). z is left as projected.
    box.m_Min.x = std::max(box.m_Min.x, -1.0F);
    box.m_Min.y = std::max(box.m_Min.y, -1.0F);
    box.m_Max.x = std::min(box.m_Max.x, 1.0F);
    box.m_Max.y = std::min(box.m_Max.y, 1.0F);
}

namespace
{
float Det3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Rows are r[0..3], each of four columns.
float Det4(const float r[4][4])
{
    float det = 0.0F;
    for (int c = 0; c < 4; ++c)
    {
        // Expansion along row 0: the minor takes rows 1 to 3 without column c, in row order, and
        // the signs alternate + - + -.
        float minor[9];
        int k = 0;
        for (int row = 1; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                if (col != c)
                    minor[k++] = r[row][col];
        const float m = Det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6], minor[7], minor[8]);
        det += ((c & 1) ? -1.0F : 1.0F) * r[0][c] * m;
    }
    return det;
}
}

void CalculateSphereFrom4Points(const Vector3f points[4], Vector3f& centre, float& radius)
{
    float ma[4][4], mx[4][4], my[4][4], mz[4][4], mc[4][4];
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f& p = points[i];
        // Points on a sphere satisfy s = 2 * dot(centre, p) + k with k = radius squared - |centre|
        // squared. Four points give four linear equations, solved by Cramer's rule: s replaces the
        // x, y or z column in turn.
        const float s = p.x * p.x + p.y * p.y + p.z * p.z;
        const float rowA[4] = {p.x, p.y, p.z, 1.0F};
        const float rowX[4] = {s, p.y, p.z, 1.0F};
        const float rowY[4] = {p.x, s, p.z, 1.0F};
        const float rowZ[4] = {p.x, p.y, s, 1.0F};
        const float rowC[4] = {s, p.x, p.y, p.z};
        std::copy(rowA, rowA + 4, ma[i]);
        std::copy(rowX, rowX + 4, mx[i]);
        std::copy(rowY, rowY + 4, my[i]);
        std::copy(rowZ, rowZ + 4, mz[i]);
        std::copy(rowC, rowC + 4, mc[i]);
    }
    const float a = Det4(ma);
    centre = Vector3f(Det4(mx), Det4(my), Det4(mz)) * (0.5F / a);
    // mc holds s in front instead of in the last column; that move is three column swaps, so k is
    // -Det4(mc) / a. This is why the term is subtracted.
    radius = std::sqrt(centre.x * centre.x + centre.y * centre.y + centre.z * centre.z - Det4(mc) / a);
}

void CalculateBoundingSphereFromFrustumPoints(const Vector3f corners[8], Vector3f& centre, float& radius)
{
    // Tries the sphere whose diameter is a-b and accepts it if c and d lie within. centre and
    // radius are written only on success.
    auto tryDiameter = [&](int a, int b, int c, int d) {
        const Vector3f mid = (corners[a] + corners[b]) * 0.5F;
        const float r2 = SqrMagnitude(corners[a] - mid);
        if (SqrMagnitude(corners[c] - mid) <= r2 && SqrMagnitude(corners[d] - mid) <= r2)
        {
            centre = mid;
            radius = std::sqrt(r2);
            return true;
        }
        return false;
    };
    // First the far face's diagonal, whose midpoint is the far centre; a slice that widens quickly
    // for its depth ends here. Corners 1, 2, 4 and 6 are not tested, so the result relies on a
    // frustum symmetric about its axis.
    if (tryDiameter(5, 7, 0, 3) || tryDiameter(0, 3, 5, 7))
        return;
    const Vector3f points[4] = {corners[0], corners[3], corners[5], corners[7]};
    CalculateSphereFrom4Points(points, centre, radius);
}

void CalculateSpotLightBounds(float range, float k, const Matrix4x4f& lightToWorld, SpotLightBounds& bounds)
{
    // k is the ratio of range to half width: range 10 and k 2 give a far square reaching 5 to each
    // side.
    const float r = range / k;
    bounds.points[0] = Vector3f(lightToWorld.Get(0, 3), lightToWorld.Get(1, 3), lightToWorld.Get(2, 3));
    bounds.points[1] = lightToWorld.MultiplyPoint3(Vector3f(-r, -r, range));
    bounds.points[2] = lightToWorld.MultiplyPoint3(Vector3f(r, -r, range));
    bounds.points[3] = lightToWorld.MultiplyPoint3(Vector3f(r, r, range));
    bounds.points[4] = lightToWorld.MultiplyPoint3(Vector3f(-r, r, range));
}

namespace
{
struct HullPolygons
{
    // Polygons lie back to back, so the first polygonCount counts add up to vertexCount.
    Vector3f vertices[kLightHullMaxVertices];
    uint8_t counts[kLightHullMaxPolygons];
    int polygonCount;
    int vertexCount;
};

// Where the ray v - t * dir, t in [0, 1e30], leaves the box; false when it
// never runs inside it.
bool SweepExit(const Vector3f& v, const Vector3f& dir, const MinMaxAABB& box, float& tExit)
{
    float tMin = 0.0F;
    float tMax = 1e30F;
    for (int axis = 2; axis >= 0; --axis)
    {
        const float d = -dir[axis];
        // Nearly parallel to this pair of faces: dividing would blow up, and the ray stays between
        // them only if its start does.
        if (std::fabs(d) < 1e-10F)
        {
            if (v[axis] < box.m_Min[axis] || v[axis] > box.m_Max[axis])
                return false;
            continue;
        }
        float t0 = (box.m_Min[axis] - v[axis]) / d;
        float t1 = (box.m_Max[axis] - v[axis]) / d;
        if (t0 > t1)
            std::swap(t0, t1);
        tMin = std::max(tMin, t0);
        tMax = std::min(tMax, t1);
        if (tMin > tMax)
            return false;
    }
    // With y in [-2, 2], direction (0, -1, 0) and v.y = 1, the y faces are met at t = -3 and 1, so
    // the exit is t = 1, at y = 2.
    tExit = tMax;
    return true;
}
}

void CalculateFocusedLightHull(const Vector3f corners[8], const Vector3f& lightDirection, const MinMaxAABB& sceneBox,
                               dynamic_array<Vector3f>& points)
{
    const Vector3f& mn = sceneBox.m_Min;
    const Vector3f& mx = sceneBox.m_Max;
    // The normals point into the box, so the side kept by the clipper is the inside.
    const Plane planes[6] = {
        Plane(Vector3f(0, 1, 0), -mn.y), Plane(Vector3f(0, -1, 0), mx.y),
        Plane(Vector3f(1, 0, 0), -mn.x), Plane(Vector3f(-1, 0, 0), mx.x),
        Plane(Vector3f(0, 0, 1), -mn.z), Plane(Vector3f(0, 0, -1), mx.z)};

    // Two buffers of about 3.5 KB each: too big for some thread stacks.
    dynamic_array<HullPolygons> buffers(2, kMemTempAlloc);
    HullPolygons* src = &buffers[0];
    HullPolygons* dst = &buffers[1];
    src->polygonCount = 6;
    src->vertexCount = 24;
    for (int f = 0; f < 6; ++f)
    {
        src->counts[f] = 4;
        for (int i = 0; i < 4; ++i)
            src->vertices[f * 4 + i] = corners[kFrustumFaceCorners[f][i]];
    }

    for (int p = 0; p < 6; ++p)
    {
        dst->polygonCount = 0;
        dst->vertexCount = 0;
        Vector3f crossings[255];
        uint8_t crossingCount = 0;
        const Vector3f* polygon = src->vertices;
        for (int i = 0; i < src->polygonCount; polygon += src->counts[i], ++i)
        {
            if (dst->polygonCount == kLightHullMaxPolygons)
                break;
            int outCount = 0;
            // A polygon keeps at most 255 vertices: its count is one byte.
            const int room = std::min(kLightHullMaxVertices - dst->vertexCount, 255);
            if (ClipPolysByPlane(src->counts[i], polygon, planes[p], outCount, dst->vertices + dst->vertexCount,
                                 crossingCount, crossings, room))
            {
                dst->counts[dst->polygonCount++] = static_cast<uint8_t>(outCount);
                dst->vertexCount += outCount;
            }
        }
        // The crossings close the cut (not needed after the last plane).
        if (p < 5 && crossingCount != 0 && dst->polygonCount < kLightHullMaxPolygons)
        {
            const int n = std::min<int>(crossingCount, kLightHullMaxVertices - dst->vertexCount);
            if (n > 0)
            {
                std::copy(crossings, crossings + n, dst->vertices + dst->vertexCount);
                dst->counts[dst->polygonCount++] = static_cast<uint8_t>(n);
                dst->vertexCount += n;
            }
        }
        // The buffer just filled becomes the next plane's input, and after the sixth swap src
        // holds the final result.
        std::swap(src, dst);
    }

    if (src->polygonCount == 0 || src->vertexCount == 0)
        return;
    // A vertex adds at most two points: itself and its exit from the box.
    points.reserve(points.size() + 2 * src->vertexCount);
    for (int i = 0; i < src->vertexCount; ++i)
    {
        const Vector3f v = src->vertices[i];
        points.push_back(v);
        float tExit;
        // Moves against the light to the box surface, so the hull also covers the part of the
        // scene between the frustum and the light. If the ray misses, the vertex alone is kept.
        if (SweepExit(v, lightDirection, sceneBox, tExit))
            points.push_back(v - lightDirection * tExit);
    }
}
