/*
 * Turns the alpha channel of an image into simplified outlines and then into a triangle mesh.
 * MakeShape marks the corners of solid pixels in a bit mask, traces one region after another while
 * erasing it from the working mask, fits straight lines to each contour, simplifies and rounds it,
 * and appends the result to m_Paths. Decompose, FindBounds and GetOptimizedPath read m_Paths, so
 * MakeShape has to run first. Solid outlines and holes run in opposite directions, and both the
 * normals used while simplifying and the winding rule used for filling depend on that.
 */
#include "Runtime/Geometry/SpriteMeshGenerator.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>
#include <unordered_map>
#include "External/libtess2/tesselator.h"
#include "Runtime/Profiler/Profiler.h"

// Decompose hands its vertex arrays straight to tessAddContour, which reads two coordinates at the
// start of every element.
static_assert(sizeof(SpriteMeshGenerator::vertex) == 32, "the tessellator reads vertices with a stride of 32 bytes");

static const ProfilerInformation gTraceShape("SpriteMeshGenerator.TraceShape", 0);
static const ProfilerInformation gSimplify("SpriteMeshGenerator.Simplify", 0);
static const ProfilerInformation gDecompose("SpriteMeshGenerator.Decompose", 0);

namespace
{
// Vertex k of a ring of n, for any k.
inline int Wrap(int k, int n)
{
    // In C++ the remainder takes the sign of k: -1 % 5 is -1, which becomes 4. n must not be 0.
    k %= n;
    return k < 0 ? k + n : k;
}

inline float Cross2(const Vector2f& a, const Vector2f& b)
{
    // Positive when b points counter-clockwise from a with y up: (1, 0) and (0, 1) give 1.
    return a.x * b.y - a.y * b.x;
}

inline Vector2f Perp(const Vector2f& v)
{
    // A quarter turn clockwise with y up: (1, 0) becomes (0, -1). This is the same turn that dec
    // uses for edge normals.
    return Vector2f(v.y, -v.x);
}

// A vector not longer than epsilon normalises to zero.
inline Vector2f NormalizeSafe(const Vector2f& v)
{
    const float length = Magnitude(v);
    return length > Vector2f::epsilon ? v / length : Vector2f(0, 0);
}

// Twice the signed area of (a, b, c).
inline float Det(const Vector2f& a, const Vector2f& b, const Vector2f& c)
{
    return Cross2(b - a, c - a);
}

// Within maxUlps units in the last place (signs compared too).
bool CompareFloatRobust(float a, float b, int maxUlps)
{
    // Besides being quick, this makes 0.0 and -0.0 equal. Near zero one unit is the smallest
    // denormal, so comparing with 0.0F and 10 units admits only tiny values.
    if (a == b)
        return true;
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // Bit patterns of negative floats grow as the value falls. The subtraction turns them round so
    // that integers sort like the floats: -0.0 maps to 0 and the next float below it to -1.
    if (ia < 0)
        ia = int32_t(0x80000000u - uint32_t(ia));
    if (ib < 0)
        ib = int32_t(0x80000000u - uint32_t(ib));
    // Two values of opposite sign can lie further apart than 32 bits can hold, so the difference
    // is taken in 64.
    const int64_t diff = int64_t(ia) - int64_t(ib);
    return (diff < 0 ? -diff : diff) <= maxUlps;
}

float DistanceToSegment(const Vector2f& p, const Vector2f& a, const Vector2f& b)
{
    const Vector2f ab = b - a;
    const float lengthSq = SqrMagnitude(ab);
    // A zero-length segment uses t = 0 and so gives the distance to a, with no division by zero.
    float t = lengthSq > 0.0F ? Dot(p - a, ab) / lengthSq : 0.0F;
    t = std::min(std::max(t, 0.0F), 1.0F);
    return Magnitude(p - (a + ab * t));
}

// Numbers the eight step directions so that neighbouring codes are 45 degrees apart: +x is 1, +x
// with +y is 2, +y is 3, and so on round to 7. Only the signs of the step count, and equal points
// give -1. The test for adjacent codes in opt relies on this circular order.
int DirectionCode(const Vector2f& from, const Vector2f& to)
{
    const float dx = from.x - to.x, dy = from.y - to.y;
    const int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
    static const int kCodes[3][3] = {// [sx + 1][sy + 1]
                                     {2, 1, 0},
                                     {3, -1, 7},
                                     {4, 5, 6}};
    return kCodes[sx + 1][sy + 1];
}

// A corner of the pixel grid, not a pixel: an image of w by h pixels has w + 1 by h + 1 of these.
struct LatticePoint
{
    int x, y;
    bool operator==(const LatticePoint& o) const { return x == o.x && y == o.y; }
};

// The order runs once round the point without a jump; Trace depends on it to sweep its neighbours
// in one direction.
const LatticePoint kNeighbours[8] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};

// Takes one step along a region's border. The sweep starts just after the neighbour that leads
// back to prev and takes the first set point, which keeps the walk on the outside of the region.
// The eighth candidate is the way back itself, so a dead end turns round, and false means that cur
// has no set neighbour.
bool Trace(const SpriteMeshGenerator::mask& m, const LatticePoint& prev, const LatticePoint& cur, LatticePoint& next)
{
    const int dx = (prev.x > cur.x) - (prev.x < cur.x);
    const int dy = (prev.y > cur.y) - (prev.y < cur.y);
    int back = 0;
    for (int k = 0; k < 8; ++k)
        if (kNeighbours[k].x == dx && kNeighbours[k].y == dy)
            back = k;
    for (int k = 1; k <= 8; ++k)
    {
        const LatticePoint& d = kNeighbours[(back + k) & 7];
        const LatticePoint candidate = {cur.x + d.x, cur.y + d.y};
        if (m.tst(candidate.x, candidate.y))
        {
            next = candidate;
            return true;
        }
    }
    return false;
}

// The span includes the smaller x and leaves out the larger. Flipping the same span twice restores
// it, which InvertRegion uses to cancel a flip.
void FlipSpan(SpriteMeshGenerator::mask& m, int y, int a, int d)
{
    for (int x = std::min(a, d); x < std::max(a, d); ++x)
        m.inv(x, y);
}

// Removes the traced region (and restores what lies in its holes) by
// flipping each row's bits between the contour's crossings.
void InvertRegion(SpriteMeshGenerator::mask& m, const std::vector<LatticePoint>& contour)
{
    const int n = int(contour.size());
    // Every span is measured from this one column. Points between two crossings of a row are
    // flipped once, and points before both crossings twice, so only the inside changes.
    const int a = contour[0].x;
    int c = contour[n - 1].y;
    for (int i = 0; i < n;)
    {
        const int y = contour[i].y;
        int j = i;
        while (j + 1 < n && contour[j + 1].y == y)
            ++j;
        // A horizontal run counts as one crossing. Which of its ends is used depends on the side
        // the contour came from and the way the run goes.
        int d = contour[i].x;
        if ((contour[j].x > contour[i].x && c < y) || (contour[j].x < contour[i].x && c > y))
            d = contour[j].x;
        FlipSpan(m, y, a, d);
        // If the contour leaves the run towards the row it came from, it only touched this row and
        // did not cross it, so the flip is undone. For a contour round 3 by 3 points only the
        // middle row keeps its flip.
        const int after = contour[Wrap(j + 1, n)].y;
        if (after == c && c != y)
            FlipSpan(m, y, a, d);
        c = y;
        i = j + 1;
    }
    // The flips may have set or cleared points on the contour itself, so these are cleared last.
    for (const LatticePoint& p : contour)
        m.clr(p.x, p.y);
}

void RemoveCollinear(std::vector<SpriteMeshGenerator::vertex>& v)
{
    // Applied to the distance of a vertex from the segment between its neighbours. The inner loop
    // stays at i after an erase, because the next vertex must be tested against the longer
    // segment.
    const float kTolerance = 1e-4F;
    if (v.size() < 3)
        return;
    for (size_t i = 0; i + 2 < v.size(); ++i)
        while (i + 2 < v.size() && DistanceToSegment(v[i + 1].p, v[i].p, v[i + 2].p) <= kTolerance)
            v.erase(v.begin() + i + 1);
    // The loop above does not go past the end of the array, so the first and last vertices are
    // tested here against their neighbours across the seam.
    if (v.size() >= 3 && DistanceToSegment(v[0].p, v.back().p, v[1].p) <= kTolerance)
        v.erase(v.begin());
    if (v.size() >= 3 && DistanceToSegment(v.back().p, v[v.size() - 2].p, v[0].p) <= kTolerance)
        v.pop_back();
}
}

// --- mask ---

SpriteMeshGenerator::mask::mask(const ColorRGBA32* pixels, int width, int height, uint8_t alphaTolerance, int extrude)
    : m_Width(width + 1), m_Height(height + 1), m_Bits(kMemTempAlloc)
{
    const size_t count = size_t(width) * size_t(height);
    dynamic_array<uint8_t> solid(count, uint8_t(0), kMemTempAlloc);
    for (size_t i = 0; i < count; ++i)
        solid[i] = pixels[i].a > alphaTolerance;
    if (extrude != 0 && count != 0)
    {
        // Larger than the distance between any two pixels of the image, which is at most width +
        // height - 2.
        const int32_t far = width + height;
        dynamic_array<int32_t> distance(count, kMemTempAlloc);
        for (size_t i = 0; i < count; ++i)
            distance[i] = solid[i] ? 0 : far;
        // Two sweeps give each pixel its distance to the nearest solid one in horizontal and
        // vertical steps: this one carries values from above and from the left, the next one from
        // below and from the right. With one solid pixel at the start of a row the distances are
        // 0, 1, 2, and an extrude of 1 makes the second pixel solid too.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                int32_t& d = distance[size_t(y) * width + x];
                if (y > 0)
                    d = std::min(d, distance[size_t(y - 1) * width + x] + 1);
                if (x > 0)
                    d = std::min(d, distance[size_t(y) * width + x - 1] + 1);
            }
        for (int y = height - 1; y >= 0; --y)
            for (int x = width - 1; x >= 0; --x)
            {
                int32_t& d = distance[size_t(y) * width + x];
                if (y + 1 < height)
                    d = std::min(d, distance[size_t(y + 1) * width + x] + 1);
                if (x + 1 < width)
                    d = std::min(d, distance[size_t(y) * width + x + 1] + 1);
            }
        for (size_t i = 0; i < count; ++i)
            solid[i] = distance[i] <= extrude;
    }
    m_Bits.resize(size_t(m_Width) * size_t(m_Height), false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (solid[size_t(y) * width + x])
            {
                // Each solid pixel sets its four corners, so touching pixels share points. A gap
                // of a single pixel leaves no unset point between its sides: pixels 0 and 2 of a
                // row set the corners 0 to 3.
                const size_t corner = size_t(y) * m_Width + x;
                m_Bits.set_(corner);
                m_Bits.set_(corner + 1);
                m_Bits.set_(corner + m_Width);
                m_Bits.set_(corner + m_Width + 1);
            }
}

// Points outside the grid read as unset, so Trace can look past the edge without checks of its
// own.
bool SpriteMeshGenerator::mask::tst(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return false;
    return m_Bits.test_(size_t(y) * m_Width + x);
}

bool SpriteMeshGenerator::mask::inv(int x, int y)
{
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return false;
    const size_t bit = size_t(y) * m_Width + x;
    if (m_Bits.test_(bit))
        m_Bits.reset_(bit);
    else
        m_Bits.set_(bit);
    return true;
}

void SpriteMeshGenerator::mask::clr(int x, int y)
{
    if (x >= 0 && y >= 0 && x < m_Width && y < m_Height)
        m_Bits.reset_(size_t(y) * m_Width + x);
}

// --- path ---

void SpriteMeshGenerator::path::dec(int i)
{
    // The normal is the normalised sum of the unit normals of both edges. With contours directed
    // as in MakeShape it points away from the solid side: edges (1, 0) and (0, 1) give (1, -1)
    // scaled to length 1. If the path doubles back on itself, the two cancel to zero.
    const int n = int(m_Path.size());
    const Vector2f& prev = m_Path[Wrap(i - 1, n)].p;
    const Vector2f& cur = m_Path[i].p;
    const Vector2f& next = m_Path[Wrap(i + 1, n)].p;
    const Vector2f e1 = cur - prev, e2 = next - cur;
    const Vector2f n1 = NormalizeSafe(Vector2f(e1.y, -e1.x));
    const Vector2f n2 = NormalizeSafe(Vector2f(e2.y, -e2.x));
    m_Path[i].n = NormalizeSafe(n1 + n2);
}

// Finds the side of the line from prev to next on which the vertex lies. 1 is the solid side, a
// dent in the shape, and -1 is a corner that sticks out; simplify_cost picks the cost function by
// it. For the square (0, 0), (2, 0), (2, 2), (0, 2) the value at (2, 0) is -4, so s is -1. A
// vertex exactly on the line is decided by the direction of the line.
void SpriteMeshGenerator::path::inf(int i)
{
    const int n = int(m_Path.size());
    const Vector2f& prev = m_Path[Wrap(i - 1, n)].p;
    const Vector2f& next = m_Path[Wrap(i + 1, n)].p;
    const Vector2f& v = m_Path[i].p;
    const float A = prev.y - next.y;
    const float B = next.x - prev.x;
    const float C = -(prev.y * B) - prev.x * A;
    const float value = A * v.x + B * v.y + C;
    const bool positive = value > 0 || (value == 0 && (A < 0 || (A == 0 && B < 0)));
    m_Path[i].s = positive ? 1 : -1;
}

void SpriteMeshGenerator::path::opt(float offset)
{
    const int n = int(m_Path.size());
    if (n < 3)
        return;
    // Break points where the run of step directions turns too far.
    std::vector<int> breaks(1, 0);
    // A run may use the direction it began with and one direct neighbour of it. After 1, 1, 2, a
    // step of code 3 is too far from 1, and a step of code 0 would be a third direction; either
    // one ends the run.
    int runCode = -1;
    unsigned used = 0;
    for (int i = 0; i + 1 < n; ++i)
    {
        const int code = DirectionCode(m_Path[i].p, m_Path[i + 1].p);
        if (code < 0)
            continue;
        if (runCode < 0)
        {
            runCode = code;
            used = 1u << code;
            continue;
        }
        const bool near = code == runCode || code == ((runCode + 1) & 7) || code == ((runCode + 7) & 7);
        const unsigned withCode = used | (1u << code);
        if (near && __builtin_popcount(withCode) <= 2)
        {
            used = withCode;
            continue;
        }
        if (breaks.back() != i)
            breaks.push_back(i);
        // The step that ended the run does not open the next one; the step after it does.
        runCode = -1;
        used = 0;
    }

    std::vector<int> kept;
    // The cyclic range p..q (q > p, indices modulo n).
    struct Fitter
    {
        const std::vector<vertex>& v;
        std::vector<int>& kept;
        int n;
        // Splits the range at the vertex furthest from the chord until the chord fits. Only the
        // end q is stored, since p is already stored as the end of the range before it, so no
        // corner appears twice.
        void Fit(int p, int q, int depth)
        {
            const Vector2f& a = v[Wrap(p, n)].p;
            const Vector2f& b = v[Wrap(q, n)].p;
            const float A = a.y - b.y, B = b.x - a.x, C = -(a.y * B) - a.x * A;
            int best = -1;
            float bestValue = 0;
            for (int k = p + 1; k < q; ++k)
            {
                const Vector2f& c = v[Wrap(k, n)].p;
                const float value = std::fabs(A * c.x + B * c.y + C);
                if (best < 0 || value > bestValue)
                {
                    best = k;
                    bestValue = value;
                }
            }
            // Dividing by the larger of |A| and |B| would give the gap measured along x or y, so
            // this allows half a pixel. For the chord (0, 0) to (10, 2), the vertex (5, 2) has the
            // value 10, above the limit of 5, and splits the range. The depth limit bounds the
            // recursion.
            if (q == p + 1 || q == p || best < 0 || bestValue <= std::max(std::fabs(A), std::fabs(B)) * 0.5F || depth > 64)
            {
                kept.push_back(Wrap(q, n));
                return;
            }
            Fit(p, best, depth + 1);
            Fit(best, q, depth + 1);
        }
    } fitter = {m_Path, kept, n};
    const int breakCount = int(breaks.size());
    for (int b = 0; b < breakCount; ++b)
    {
        const int p = breaks[b];
        int q = breaks[(b + 1) % breakCount];
        // The last range runs through the end of the array back to the first break, so its end is
        // moved one lap on.
        if (q <= p)
            q += n;
        fitter.Fit(p, q, 0);
    }
    std::vector<vertex> fitted;
    fitted.reserve(kept.size());
    for (int k : kept)
        fitted.push_back(vertex(m_Path[k].p));
    m_Path.swap(fitted);
    const int m = int(m_Path.size());
    // All normals are computed before any vertex moves; in a single loop, later normals would be
    // built from neighbours already shifted.
    for (int i = 0; i < m; ++i)
        dec(i);
    for (int i = 0; i < m; ++i)
        m_Path[i].p += m_Path[i].n * offset;
}

// Needs m_Width and m_Height. The box is clamped to the image, because the offset in opt can push
// vertices over the edge. clip and FindBounds use the result.
void SpriteMeshGenerator::path::bbox()
{
    m_Min[0] = m_Min[1] = 3.4028235e38F;
    m_Max[0] = m_Max[1] = 1.17549435e-38F;
    for (const vertex& v : m_Path)
    {
        m_Min[0] = std::min(m_Min[0], v.p.x);
        m_Min[1] = std::min(m_Min[1], v.p.y);
        m_Max[0] = std::max(m_Max[0], v.p.x);
        m_Max[1] = std::max(m_Max[1], v.p.y);
    }
    const float size[2] = {float(m_Width), float(m_Height)};
    for (int a = 0; a < 2; ++a)
    {
        m_Min[a] = std::min(std::max(m_Min[a], 0.0F), size[a]);
        m_Max[a] = std::min(std::max(m_Max[a], 0.0F), size[a]);
    }
}

void SpriteMeshGenerator::path::SetSizeUnOptimized(int width, int height)
{
    m_Width = width;
    m_Height = height;
    bbox();
}

// Twice the area that is filled when a dent is replaced by the straight line between its
// neighbours; -1 marks a vertex that cannot be removed. With neighbours (0, 0) and (4, 0), the
// vertex (2, 1) costs 4.
float SpriteMeshGenerator::path::cve_cost(int i) const
{
    const int n = int(m_Path.size());
    if (n < 3)
        return -1.0F;
    const Vector2f& prev = m_Path[Wrap(i - 1, n)].p;
    const Vector2f& next = m_Path[Wrap(i + 1, n)].p;
    const float cost = Cross2(next - prev, m_Path[i].p - prev);
    return (cost > 0 || CompareFloatRobust(cost, 0.0F, 10)) ? cost : -1.0F;
}

// Prices the removal of a corner that sticks out. Both neighbours move along their normals by the
// same distance t until the line between them passes through the corner, so the shape loses
// nothing there. Five vertices are needed so that the two on either side are all different. The
// neighbours' normals must be up to date.
float SpriteMeshGenerator::path::cvx_cost(int i)
{
    const int n = int(m_Path.size());
    if (n < 5)
        return -1.0F;
    const vertex& prev = m_Path[Wrap(i - 1, n)];
    const vertex& next = m_Path[Wrap(i + 1, n)];
    const Vector2f& v = m_Path[i].p;
    const Vector2f n1 = prev.n, n2 = next.n;
    const float g = Dot(n1, n2);
    // Normals a right angle or more apart, or practically parallel, give no usable common shift.
    if (g < 0 || CompareFloatRobust(g, 0.0F, 10) || CompareFloatRobust(g, 1.0F, 10))
        return -1.0F;
    const float u = Dot(Perp(v - prev.p), prev.p - next.p);
    const float vv = Dot(n2, Perp(n1));
    const float w = Dot(n2 - n1, Perp(v - prev.p)) + Dot(prev.p - next.p, Perp(n1));
    float t;
    // t solves vv * t * t - w * t + u = 0. With vv close to 0 the equation is linear and t is u /
    // w.
    if (std::fabs(vv) < 1e-5F)
    {
        if (std::fabs(w) <= 1e-5F)
            return -1.0F;
        t = std::max(u / w, -1.0F);
    }
    else
    {
        const float disc = w * w - 4.0F * vv * u;
        if (disc < 0)
            return -1.0F;
        const float root = std::sqrt(disc);
        const float r1 = (w + root) / (2.0F * vv);
        const float r2 = (w - root) / (2.0F * vv);
        const float larger = std::max(r1, r2), smaller = std::min(r1, r2);
        // The smallest positive shift moves the neighbours least. If only one root is positive, it
        // is the larger one.
        t = (larger > 0 && smaller > 0) ? smaller : larger;
    }
    if (!(t > 0 || CompareFloatRobust(t, 0.0F, 10)))
        return -1.0F;
    const Vector2f movedPrev = prev.p + n1 * t;
    const Vector2f movedNext = next.p + n2 * t;
    const Vector2f& before = m_Path[Wrap(i - 2, n)].p;
    const Vector2f& after = m_Path[Wrap(i + 2, n)].p;
    // select moves the neighbours by this stored value, so it must belong to the same state of the
    // path as the cost.
    m_Path[i].offset = t;
    // Twice the area of the four triangles between the old and the new border, the same unit as
    // cve_cost, so that select can compare both kinds.
    return Det(before, movedPrev, prev.p) + Det(movedPrev, v, prev.p) + Det(v, movedNext, next.p) +
           Det(movedNext, after, next.p);
}

// Whether segment a-b properly crosses an edge of the path; edges sharing an
// end point with it exactly are ignored.
bool SpriteMeshGenerator::path::crosses(const Vector2f& a, const Vector2f& b, int, int) const
{
    const int n = int(m_Path.size());
    for (int k = 0; k < n; ++k)
    {
        const Vector2f& c = m_Path[k].p;
        const Vector2f& d = m_Path[Wrap(k + 1, n)].p;
        // Edges that start or end at a or b always touch the segment there, which is no obstacle.
        if (c == a || c == b || d == a || d == b)
            continue;
        const double rx = double(b.x) - a.x, ry = double(b.y) - a.y;
        const double sx = double(d.x) - c.x, sy = double(d.y) - c.y;
        const double denominator = rx * sy - ry * sx;
        if (std::fabs(denominator) < double(Vector2f::epsilon))
            continue;
        const double qx = double(c.x) - a.x, qy = double(c.y) - a.y;
        // t is the position along a-b and u the position along the edge; the lines meet inside
        // both segments when each is between 0 and 1.
        const double t = (qx * sy - qy * sx) / denominator;
        const double u = (qx * ry - qy * rx) / denominator;
        if (t >= 0 && t <= 1 && u >= 0 && u <= 1)
            return true;
    }
    return false;
}

// Removes the cheapest vertex whose removal does not make the path cross itself, and returns false
// when there is none. Vertices whose data is now stale go into m_Invalid for simplify_cost.
bool SpriteMeshGenerator::path::select()
{
    const int n = int(m_Path.size());
    if (n < 5)
        return false;
    // Each refused candidate gets cost -1 and drops out of the next search, so n + 1 attempts
    // cover every vertex.
    for (int attempt = 0; attempt <= n; ++attempt)
    {
        int best = -1;
        float bestCost = 0;
        for (int i = 0; i < n; ++i)
        {
            if (m_Path[i].cost < 0)
                continue;
            // c holds the cost of neighbours removed earlier. Adding it makes a stretch that has
            // already given up vertices dearer, which spreads the removals round the path.
            const float total = m_Path[i].cost + m_Path[i].c;
            if (best < 0 || total < bestCost)
            {
                best = i;
                bestCost = total;
            }
        }
        if (best < 0)
            return false;
        vertex& v = m_Path[best];
        vertex& prev = m_Path[Wrap(best - 1, n)];
        vertex& next = m_Path[Wrap(best + 1, n)];
        const Vector2f& before = m_Path[Wrap(best - 2, n)].p;
        const Vector2f& after = m_Path[Wrap(best + 2, n)].p;
        std::vector<int> dirty;
        if (v.s == -1)
        {
            // The crossing tests use the moved positions before anything is stored, so a refused
            // candidate leaves the path as it was.
            const Vector2f movedPrev = prev.p + prev.n * v.offset;
            const Vector2f movedNext = next.p + next.n * v.offset;
            if (crosses(before, movedPrev, 0, 0) || crosses(movedPrev, movedNext, 0, 0) || crosses(movedNext, after, 0, 0))
            {
                v.cost = -1.0F;
                continue;
            }
            prev.p = movedPrev;
            next.p = movedNext;
            prev.c += v.cost;
            next.c += v.cost;
            dirty = {best - 2, best - 1, best + 1, best + 2};
        }
        else
        {
            if (crosses(prev.p, next.p, 0, 0))
            {
                v.cost = -1.0F;
                continue;
            }
            prev.c += v.cost;
            next.c += v.cost;
            dirty = {best, best + 1};
        }
        m_Path.erase(m_Path.begin() + best);
        const int m = n - 1;
        for (int d : dirty)
        {
            // The entries are indices in the ring before the erase, so those behind the removed
            // vertex drop by one. With n = 6 and best = 2, the entries 0, 1, 3, 4 become 0, 1, 2,
            // 3.
            int index = Wrap(d, n);
            if (index > best)
                --index;
            m_Invalid.push_back(Wrap(index, m));
        }
        return true;
    }
    return false;
}

// Removes one vertex per round, cheapest first, and recomputes only what the last removal touched.
// It ends when the size is reached or when select finds nothing to remove.
void SpriteMeshGenerator::path::simplify_cost(int target)
{
    target = std::max(target, 5);
    m_Invalid.clear();
    for (int i = 0; i < int(m_Path.size()); ++i)
        m_Invalid.push_back(i);
    bool removed = true;
    while (removed)
    {
        // Neighbours can be listed twice, and sorting first is what lets unique find all
        // duplicates.
        std::sort(m_Invalid.begin(), m_Invalid.end());
        m_Invalid.erase(std::unique(m_Invalid.begin(), m_Invalid.end()), m_Invalid.end());
        for (int i : m_Invalid)
        {
            dec(i);
            inf(i);
        }
        // A separate loop, because cvx_cost reads the normals of both neighbours, which may
        // themselves have just been marked as stale.
        for (int i : m_Invalid)
            m_Path[i].cost = m_Path[i].s == -1 ? cvx_cost(i) : cve_cost(i);
        m_Invalid.clear();
        const int before = int(m_Path.size());
        removed = select() && before > target;
    }
    m_Invalid.clear();
}

// Keeps a subset of the existing vertices and moves none. It starts with two far-apart vertices
// and adds one vertex per split until the target is reached.
void SpriteMeshGenerator::path::simplify_split(int target)
{
    target = std::max(target, 4);
    const int n = int(m_Path.size());
    auto farthestFrom = [&](int from) {
        int best = 0;
        float bestDistance = -1;
        for (int i = 0; i < n; ++i)
        {
            const float d = SqrMagnitude(m_Path[i].p - m_Path[from].p);
            if (d >= bestDistance)
            {
                best = i;
                bestDistance = d;
            }
        }
        return best;
    };
    // The vertex furthest from vertex 0, and then the one furthest from that, cut the ring into
    // two parts. On equal distances the later index wins.
    const int c = farthestFrom(0);
    const int d = farthestFrom(c);
    auto makeSegment = [&](int first, int last) {
        path_segment s = {first, last, -1, 0};
        // A segment may run over the end of the array: with n = 10, first = 8 and last = 2, the
        // loop visits 9, 10 and 11, which are the vertices 9, 0 and 1.
        int end = last <= first ? last + n : last;
        float bestDistance = -1;
        for (int k = first + 1; k < end; ++k)
        {
            const float distance = DistanceToSegment(m_Path[Wrap(k, n)].p, m_Path[first].p, m_Path[last].p);
            if (distance >= bestDistance)
            {
                s.farthest = Wrap(k, n);
                bestDistance = distance;
            }
        }
        // The number of vertices strictly between the ends. With none, farthest stays -1 and the
        // segment is not queued.
        s.count = std::max(end - first - 1, 0);
        return s;
    };
    // The segment with the most inner vertices is split first, whatever its distance, which
    // spreads the kept vertices over the ring.
    auto byCount = [](const path_segment& a, const path_segment& b) { return a.count < b.count; };
    std::priority_queue<path_segment, std::vector<path_segment>, decltype(byCount)> queue(byCount);
    std::vector<bool> keep(n, false);
    keep[c] = keep[d] = true;
    int keptCount = c == d ? 1 : 2;
    if (c != d)
    {
        for (const path_segment& s : {makeSegment(c, d), makeSegment(d, c)})
            if (s.farthest >= 0)
                queue.push(s);
    }
    while (!queue.empty() && keptCount < target)
    {
        const path_segment s = queue.top();
        queue.pop();
        if (!keep[s.farthest])
        {
            keep[s.farthest] = true;
            ++keptCount;
        }
        if (keptCount >= target)
            break;
        for (const path_segment& half : {makeSegment(s.first, s.farthest), makeSegment(s.farthest, s.last)})
            if (half.farthest >= 0)
                queue.push(half);
    }
    std::vector<vertex> kept;
    // Collecting by index restores the ring order, whatever the order in which vertices were
    // chosen.
    for (int i = 0; i < n; ++i)
        if (keep[i])
            kept.push_back(m_Path[i]);
    m_Path.swap(kept);
}

void SpriteMeshGenerator::path::simplify(float tolerance, int mode)
{
    // Starting from the stored fitted contour makes repeated calls independent: a later, smaller
    // tolerance gets its vertices back.
    m_Path = m_Unoptimized;
    const int count = int(m_Path.size());
    if (count <= 4)
        return;
    const float t = std::min(std::max(tolerance, 0.0F), 1.0F);
    // The tolerance is the share of vertices to drop: 40 vertices at 0.75 give a target of 10.
    // Both methods raise very small targets to their own minimum.
    const int target = int(float(count) * (1.0F - t));
    if (mode == 1)
    {
        simplify_cost(target);
        // Merging corners meets neighbouring edges where they cross, which
        // for nearly parallel edges lies far outside the traced shape; an
        // outline and a hole alike stay inside the box they were traced in.
        clip();
    }
    else
        simplify_split(target);
}

void SpriteMeshGenerator::path::clip()
{
    // Sutherland-Hodgman against x >= min, x <= max, y >= min, y <= max.
    for (int side = 0; side < 4; ++side)
    {
        // Sides 0 and 1 bound x, 2 and 3 bound y; even sides keep what is above the minimum, odd
        // ones what is below the maximum.
        const int axis = side / 2;
        const bool keepAbove = (side & 1) == 0;
        const float bound = keepAbove ? m_Min[axis] : m_Max[axis];
        auto inside = [&](const Vector2f& p) { return keepAbove ? p[axis] >= bound : p[axis] <= bound; };
        auto crossing = [&](const Vector2f& a, const Vector2f& b) {
            // For the x sides one end is inside and the other outside, so their x values differ
            // and the slope is finite. For the y sides an upright edge has an infinite slope and
            // is handled apart by keeping its x.
            const double slope = (double(b.y) - a.y) / (double(b.x) - a.x);
            if (axis == 0)
                return vertex(Vector2f(bound, float(a.y + (bound - a.x) * slope)));
            const double intercept = a.y - slope * a.x;
            if (!std::isfinite(slope) || slope == 0)
                return vertex(Vector2f(a.x, bound));
            return vertex(Vector2f(float((bound - intercept) / slope), bound));
        };
        // Each side works on the result of the side before it, so the input has to be copied
        // before the path is refilled.
        const std::vector<vertex> in = m_Path;
        m_Path.clear();
        const int n = int(in.size());
        for (int i = 0; i < n; ++i)
        {
            const Vector2f& cur = in[i].p;
            const Vector2f& prev = in[Wrap(i - 1, n)].p;
            if (inside(cur))
            {
                // An edge that enters adds its crossing point before the inside vertex, and one
                // that leaves adds only the crossing point, so the ring order is kept.
                if (!inside(prev))
                    m_Path.push_back(crossing(prev, cur));
                m_Path.push_back(in[i]);
            }
            else if (inside(prev))
                m_Path.push_back(crossing(prev, cur));
        }
    }
}

// --- generator ---

float SpriteMeshGenerator::evaluateLOD(const std::vector<path>& paths, float total)
{
    // Picks a tolerance from the area per triangle: an outline with v corners fills with v - 2
    // triangles, and a hole counts as 2. An area of 1000 and one outline of 102 corners give 1 - k
    // * 10, about 0.996. More area per triangle lowers the tolerance, so more vertices are kept.
    const float k = 0.00040690103F;
    float n = 0;
    for (const path& p : paths)
        n += p.m_Sign == '-' ? 2.0F : float(int(p.m_Path.size()) - 2);
    if (n <= 0)
        return 0.0F;
    return std::min(std::max(1.0F - k * total / n, 0.0F), 1.0F);
}

// Appends the outlines found in the image to m_Paths and does not clear earlier ones. A negative
// hullTolerance asks for a tolerance chosen by evaluateLOD. False means unusable arguments; an
// image without solid pixels returns true and adds nothing.
bool SpriteMeshGenerator::MakeShape(const ColorRGBA32* pixels, size_t pixelCount, int width, int height,
                                    float hullTolerance, uint8_t alphaTolerance, bool holeDetection, int extrude,
                                    float outlineOffset, int mode)
{
    if (!pixels || width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > uint64_t(pixelCount))
        return false;
    std::vector<path> accepted;
    float total = 0;
    {
        PROFILER_AUTO(gTraceShape, nullptr);
        // Two equal masks: the reference stays as built and tells solid points from holes, while
        // tracing consumes the working one.
        m_Reference = mask(pixels, width, height, alphaTolerance, extrude);
        m_Working = mask(pixels, width, height, alphaTolerance, extrude);
        const dynamic_bitset& bits = m_Working.bits();
        const int latticeWidth = m_Working.width();
        const size_t limit = bits.size() * 2 + 16;
        size_t scanWord = 0;
        std::vector<LatticePoint> contour;
        for (;;)
        {
            // The first set bit in index order; words before it stay empty.
            size_t first = bits.size();
            for (; scanWord < bits.num_blocks(); ++scanWord)
                if (bits.blocks()[scanWord])
                {
                    first = scanWord * 32 + size_t(__builtin_ctz(bits.blocks()[scanWord]));
                    break;
                }
            if (first >= bits.size())
                break;
            const LatticePoint start = {int(first % latticeWidth), int(first / latticeWidth)};
            // Erasing a region leaves the points of its holes set in the working mask, and those
            // are unset in the reference. A solid island inside a hole comes back when the hole is
            // erased, and gets '+' again.
            const char sign = m_Reference.tst(start.x, start.y) ? '+' : '-';
            contour.clear();
            // The point to the left of the first set bit is unset or outside the grid, so the walk
            // can pretend to have come from there.
            LatticePoint prev = {start.x - 1, start.y};
            LatticePoint cur = start;
            float area = 0;
            for (size_t steps = 0; steps < limit; ++steps)
            {
                contour.push_back(cur);
                LatticePoint next;
                if (!Trace(m_Working, prev, cur, next))
                    break;
                // Adds up the signed area edge by edge; its sign gives the direction of the
                // contour.
                area += float(cur.x * next.y - cur.y * next.x) * 0.5F;
                prev = cur;
                cur = next;
                if (next == start)
                    break;
            }
            // This must come before the tests that skip a region: one left in the mask would be
            // found again by the next search, without end.
            InvertRegion(m_Working, contour);
            // A single pixel has an area of 1 and is dropped; a block of 2 by 2 pixels has 4 and
            // stays.
            if (std::fabs(area) < 4.0F)
                continue;
            // With an automatic tolerance, only holes of at least a quarter of the image count: in
            // a 100 by 100 image, those from 2500 upwards.
            if (sign == '-' && (!holeDetection || (hullTolerance < 0 && std::fabs(area) < float(width) * float(height) * 0.25F)))
                continue;
            // Outlines end up with positive area and holes with negative, so the solid side is on
            // the same hand for both. dec, inf and the winding rule in Decompose rely on it.
            if ((sign == '+' && area < 0) || (sign == '-' && area > 0))
                std::reverse(contour.begin(), contour.end());
            path p;
            p.m_Sign = sign;
            p.m_Area = std::fabs(area);
            p.m_Width = width;
            p.m_Height = height;
            p.m_Path.reserve(contour.size());
            for (const LatticePoint& lp : contour)
                p.m_Path.push_back(vertex(Vector2f(float(lp.x), float(lp.y))));
            p.opt(outlineOffset);
            p.bbox();
            // Saved after the line fit, since simplify starts from this copy and clips to the box
            // that bbox has just computed.
            p.m_Unoptimized = p.m_Path;
            total += sign == '+' ? p.m_Area : -p.m_Area;
            accepted.push_back(std::move(p));
        }
    }
    {
        PROFILER_AUTO(gSimplify, nullptr);
        // The automatic tolerance depends on the net area and the corners of all paths, so
        // simplifying has to wait until the tracing is finished.
        const float tolerance = hullTolerance < 0 ? evaluateLOD(accepted, total) : hullTolerance;
        for (path& p : accepted)
        {
            p.simplify(tolerance, mode);
            for (vertex& v : p.m_Path)
                v.p = Vector2f(std::floor(v.p.x + 0.5F), std::floor(v.p.y + 0.5F));
        }
    }
    for (path& p : accepted)
        m_Paths.push_back(std::move(p));
    return true;
}

// Works on a copy, so the path in m_Paths keeps its collinear vertices.
SpriteMeshGenerator::path SpriteMeshGenerator::GetOptimizedPath(size_t index) const
{
    path p = m_Paths[index];
    RemoveCollinear(p.m_Path);
    return p;
}

// Joins the boxes taken before simplification, clamped to the image. Without paths it returns
// false and leaves rect alone.
bool SpriteMeshGenerator::FindBounds(Rectf& rect) const
{
    if (m_Paths.empty())
        return false;
    float minX = m_Paths[0].m_Min[0], minY = m_Paths[0].m_Min[1];
    float maxX = m_Paths[0].m_Max[0], maxY = m_Paths[0].m_Max[1];
    for (const path& p : m_Paths)
    {
        minX = std::min(minX, p.m_Min[0]);
        minY = std::min(minY, p.m_Min[1]);
        maxX = std::max(maxX, p.m_Max[0]);
        maxY = std::max(maxY, p.m_Max[1]);
    }
    rect = Rectf(minX, minY, maxX - minX, maxY - minY);
    return true;
}

// Fills the outlines with triangles, three indices each. Without paths it returns false and leaves
// the outputs alone; any later failure leaves them empty.
bool SpriteMeshGenerator::Decompose(dynamic_array<Vector2f>& vertices, dynamic_array<uint16_t>& indices, bool roundVertices)
{
    if (m_Paths.empty())
        return false;
    PROFILER_AUTO(gDecompose, nullptr);
    // Emptied with their memory released, labels kept.
    dynamic_array<Vector2f>(vertices.get_memory_label()).swap(vertices);
    dynamic_array<uint16_t>(indices.get_memory_label()).swap(indices);

    std::vector<std::vector<vertex>> contours;
    contours.reserve(m_Paths.size());
    TESStesselator* tess = tessNewTess(nullptr);
    if (!tess)
        return false;
    for (const path& p : m_Paths)
    {
        if (p.m_Path.empty())
            continue;
        contours.push_back(p.m_Path);
        // Only the copy loses its collinear vertices; m_Paths stays as it is.
        RemoveCollinear(contours.back());
        tessAddContour(tess, 2, contours.back().data(), int(sizeof(vertex)), int(contours.back().size()));
    }
    // Inside a hole the outline's turn and the hole's opposite turn add up to 0, so the nonzero
    // rule leaves it open.
    if (!tessTesselate(tess, TESS_WINDING_NONZERO, TESS_POLYGONS, 3, 2, nullptr))
    {
        tessDeleteTess(tess);
        return false;
    }
    const int elementCount = tessGetElementCount(tess);
    const TESSindex* elements = tessGetElements(tess);
    const TESSreal* tessVertices = tessGetVertices(tess);
    const int tessVertexCount = tessGetVertexCount(tess);

    // Corners closer than epsilon share one vertex, the earliest: cells of
    // epsilon size, with the neighbouring cells searched.
    const float eps = Vector2f::epsilon;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
    // Only the low 32 bits of each cell number go into the key. Two cells that share a key do no
    // harm, because the coordinates are compared as well.
    auto cellKey = [](int64_t cx, int64_t cy) { return (uint64_t(cx) << 32) ^ uint64_t(uint32_t(cy)); };
    bool ok = true;
    for (int e = 0; e < elementCount * 3 && ok; ++e)
    {
        const TESSindex index = elements[e];
        if (index < 0 || index >= tessVertexCount)
        {
            ok = false;
            break;
        }
        const Vector2f p(tessVertices[2 * index], tessVertices[2 * index + 1]);
        // Points at most epsilon apart differ by at most one cell on each axis, so the nine cells
        // around this one are enough.
        const int64_t cx = int64_t(std::floor(double(p.x) / eps)), cy = int64_t(std::floor(double(p.y) / eps));
        uint32_t found = UINT32_MAX;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
            {
                auto it = cells.find(cellKey(cx + dx, cy + dy));
                if (it == cells.end())
                    continue;
                for (uint32_t candidate : it->second)
                    if (candidate < found && std::fabs(vertices[candidate].x - p.x) <= eps && std::fabs(vertices[candidate].y - p.y) <= eps)
                        found = candidate;
            }
        if (found == UINT32_MAX)
        {
            // The indices are stored as uint16_t, so a mesh that reaches the limit fails as a
            // whole and is not cut short.
            if (vertices.size() >= kSpriteMeshMaxVertices)
            {
                ok = false;
                break;
            }
            found = uint32_t(vertices.size());
            vertices.push_back(p);
            cells[cellKey(cx, cy)].push_back(found);
        }
        indices.push_back(uint16_t(found));
    }
    // The element and vertex arrays belong to the tessellator, so it is released only after the
    // loop has read them.
    tessDeleteTess(tess);
    if (!ok)
    {
        vertices.clear();
        indices.clear();
        return false;
    }
    // Rounding comes after the merging, so vertices that land on the same whole position stay
    // separate and the indices remain valid.
    if (roundVertices)
        for (Vector2f& v : vertices)
            v = Vector2f(std::floor(v.x + 0.5F), std::floor(v.y + 0.5F));
    return true;
}
