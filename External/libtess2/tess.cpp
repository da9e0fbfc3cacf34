// Triangulation of contour sets by winding rule.
//
// 1. Contours are cleaned (repeated points dropped, fewer than three points
//    left out). Contours that cross are replaced by the border of the region
//    the rule fills (Crossings.h), then filled by the nonzero rule; without
//    crossings, contours without area are left out. Contours are nested: each contour's parent is the smallest
//    contour containing it. The winding number just inside a contour is its
//    parent's plus one (counter-clockwise) or minus one (clockwise).
// 2. Every contour whose inside the rule fills becomes one polygon, with its
//    direct children as holes (a filled child is a polygon of its own).
// 3. Holes are joined to the outline by bridges to a visible outline vertex,
//    then the polygon is cut into ears. A polygon that stops yielding ears
//    (damaged or crossing input) is cleaned of collinear points, then split
//    along a valid diagonal; what still cannot be cut is left out.
//    Large rings are indexed along a Morton curve, so an ear test looks only
//    at the points whose curve position lies within the ear's bounds instead
//    of walking the whole ring; the triangles are the same either way.
// 4. For polygons of more than three vertices, neighbouring pieces are
//    merged across their shared edge, in triangle order, while the result
//    stays convex and within the vertex limit: the pieces cover exactly the
//    triangles' region.
#include "External/libtess2/tesselator.h"
#include "External/libtess2/Crossings.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

namespace
{
using tess_detail::Filled;
using tess_detail::Point;

struct Contour
{
    int first;      // into the cleaned vertex list
    int count;
    double area;    // signed, counter-clockwise positive (y up)
    double minX, minY, maxX, maxY;
    int parent;
    int winding;    // just inside
};

struct Node
{
    int i;
    double x, y;
    Node* prev;
    Node* next;
    // Position on a Morton curve over the ring's bounds, and the ring's nodes
    // in that order (null at the ends, or when the ring is not indexed).
    uint32_t z;
    Node* prevZ;
    Node* nextZ;
};

double Cross(const Node* a, const Node* b, const Node* c)
{
    return (b->x - a->x) * (c->y - a->y) - (b->y - a->y) * (c->x - a->x);
}

bool Equal(const Node* a, const Node* b)
{
    return a->x == b->x && a->y == b->y;
}

// Inclusive of the edges, for either orientation.
bool PointInTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py)
{
    const double d1 = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    const double d2 = (cx - bx) * (py - by) - (cy - by) * (px - bx);
    const double d3 = (ax - cx) * (py - cy) - (ay - cy) * (px - cx);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

int Sign(double v)
{
    return (v > 0) - (v < 0);
}

bool OnSegment(const Node* p, const Node* q, const Node* r)
{
    return q->x <= std::max(p->x, r->x) && q->x >= std::min(p->x, r->x) && q->y <= std::max(p->y, r->y) &&
           q->y >= std::min(p->y, r->y);
}

bool SegmentsIntersect(const Node* p1, const Node* q1, const Node* p2, const Node* q2)
{
    const int o1 = Sign(Cross(p1, q1, p2));
    const int o2 = Sign(Cross(p1, q1, q2));
    const int o3 = Sign(Cross(p2, q2, p1));
    const int o4 = Sign(Cross(p2, q2, q1));
    if (o1 != o2 && o3 != o4)
        return true;
    return (o1 == 0 && OnSegment(p1, p2, q1)) || (o2 == 0 && OnSegment(p1, q2, q1)) ||
           (o3 == 0 && OnSegment(p2, p1, q2)) || (o4 == 0 && OnSegment(p2, q1, q2));
}

class EarCutter
{
public:
    explicit EarCutter(std::vector<TESSindex>& triangles) : m_Triangles(triangles) {}

    ~EarCutter()
    {
        for (Node* block : m_Blocks)
            delete[] block;
    }

    // A ring in the given orientation (counter-clockwise when ccw is set).
    Node* Ring(const std::vector<Point>& points, const Contour& c, bool ccw)
    {
        Node* last = nullptr;
        const bool forward = (c.area > 0) == ccw;
        for (int k = 0; k < c.count; ++k)
        {
            const int i = c.first + (forward ? k : c.count - 1 - k);
            last = Insert(i, points[i].x, points[i].y, last);
        }
        if (last && Equal(last, last->next))
        {
            Node* next = last->next;
            Remove(last);
            last = next;
        }
        return last;
    }

    void Cut(Node* outer, std::vector<Node*>& holes)
    {
        if (!outer)
            return;
        // Holes join from the leftmost first, so later bridges see earlier ones.
        std::vector<Node*> lefts;
        for (Node* hole : holes)
            if (hole)
                lefts.push_back(Leftmost(hole));
        std::sort(lefts.begin(), lefts.end(), [](const Node* a, const Node* b) {
            return a->x < b->x || (a->x == b->x && a->y < b->y);
        });
        for (Node* hole : lefts)
            outer = EliminateHole(hole, outer);
        Ears(outer, 0);
    }

private:
    Node* NewNode(int i, double x, double y)
    {
        if (m_Used == kBlockSize || m_Blocks.empty())
        {
            m_Blocks.push_back(new Node[kBlockSize]);
            m_Used = 0;
        }
        Node* n = &m_Blocks.back()[m_Used++];
        n->i = i;
        n->x = x;
        n->y = y;
        n->prev = n->next = n;
        n->z = 0;
        n->prevZ = n->nextZ = nullptr;
        return n;
    }

    Node* Insert(int i, double x, double y, Node* last)
    {
        Node* n = NewNode(i, x, y);
        if (last)
        {
            n->next = last->next;
            n->prev = last;
            last->next->prev = n;
            last->next = n;
        }
        return n;
    }

    static void Remove(Node* n)
    {
        n->next->prev = n->prev;
        n->prev->next = n->next;
        if (n->prevZ)
            n->prevZ->nextZ = n->nextZ;
        if (n->nextZ)
            n->nextZ->prevZ = n->prevZ;
        n->prevZ = n->nextZ = nullptr;
    }

    static Node* Leftmost(Node* start)
    {
        Node* p = start;
        Node* best = start;
        do
        {
            if (p->x < best->x || (p->x == best->x && p->y < best->y))
                best = p;
            p = p->next;
        } while (p != start);
        return best;
    }

    // Drops repeated points, and with collinear set also points on a straight
    // line through their neighbours.
    static Node* Filter(Node* start, bool collinear)
    {
        if (!start)
            return start;
        Node* end = start;
        Node* p = start;
        bool again;
        do
        {
            again = false;
            if (p != p->next && (Equal(p, p->next) || (collinear && Cross(p->prev, p, p->next) == 0)))
            {
                Remove(p);
                p = end = p->prev;
                if (p == p->next)
                    return nullptr;
                again = true;
            }
            else
                p = p->next;
        } while (again || p != end);
        return end;
    }

    void Emit(const Node* a, const Node* b, const Node* c)
    {
        m_Triangles.push_back(a->i);
        m_Triangles.push_back(b->i);
        m_Triangles.push_back(c->i);
    }

    // A point of the ring other than the ear's corners that lies in the
    // ear and is reflex (or flat) there makes it no ear.
    static bool Blocks(const Node* a, const Node* b, const Node* c, const Node* p)
    {
        if ((p->x == a->x && p->y == a->y) || (p->x == b->x && p->y == b->y) || (p->x == c->x && p->y == c->y))
            return false;
        return PointInTriangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y) && Cross(p->prev, p, p->next) <= 0;
    }

    static bool IsEar(const Node* ear)
    {
        const Node* a = ear->prev;
        const Node* b = ear;
        const Node* c = ear->next;
        if (Cross(a, b, c) <= 0)
            return false;
        for (const Node* p = c->next; p != a; p = p->next)
            if (Blocks(a, b, c, p))
                return false;
        return true;
    }

    // The same test over an indexed ring: every point inside the ear's bounds
    // lies between the curve positions of the bounds' corners.
    bool IsEarIndexed(const Node* ear) const
    {
        const Node* a = ear->prev;
        const Node* b = ear;
        const Node* c = ear->next;
        if (Cross(a, b, c) <= 0)
            return false;
        const uint32_t minZ = ZOrder(std::min({a->x, b->x, c->x}), std::min({a->y, b->y, c->y}));
        const uint32_t maxZ = ZOrder(std::max({a->x, b->x, c->x}), std::max({a->y, b->y, c->y}));
        for (const Node* p = ear->prevZ; p && p->z >= minZ; p = p->prevZ)
            if (Blocks(a, b, c, p))
                return false;
        for (const Node* p = ear->nextZ; p && p->z <= maxZ; p = p->nextZ)
            if (Blocks(a, b, c, p))
                return false;
        return true;
    }

    // 16 bits a coordinate over the ring's bounds; monotonic in x and in y,
    // which is all the bounds test above needs.
    uint32_t ZOrder(double x, double y) const
    {
        uint32_t ix = uint32_t((x - m_IndexMinX) * m_IndexScale);
        uint32_t iy = uint32_t((y - m_IndexMinY) * m_IndexScale);
        ix = (ix | (ix << 8)) & 0x00FF00FFu;
        ix = (ix | (ix << 4)) & 0x0F0F0F0Fu;
        ix = (ix | (ix << 2)) & 0x33333333u;
        ix = (ix | (ix << 1)) & 0x55555555u;
        iy = (iy | (iy << 8)) & 0x00FF00FFu;
        iy = (iy | (iy << 4)) & 0x0F0F0F0Fu;
        iy = (iy | (iy << 2)) & 0x33333333u;
        iy = (iy | (iy << 1)) & 0x55555555u;
        return ix | (iy << 1);
    }

    // Indexes a ring of at least kIndexedRingSize nodes; answers whether it did.
    bool Index(Node* start)
    {
        int count = 0;
        double minX = start->x, minY = start->y, maxX = start->x, maxY = start->y;
        Node* p = start;
        do
        {
            minX = std::min(minX, p->x);
            minY = std::min(minY, p->y);
            maxX = std::max(maxX, p->x);
            maxY = std::max(maxY, p->y);
            ++count;
            p = p->next;
        } while (p != start);
        const double size = std::max(maxX - minX, maxY - minY);
        if (count < kIndexedRingSize || !(size > 0))
        {
            ClearIndex(start);
            return false;
        }
        m_IndexMinX = minX;
        m_IndexMinY = minY;
        m_IndexScale = 65535.0 / size;
        m_Sorted.clear();
        p = start;
        do
        {
            p->z = ZOrder(p->x, p->y);
            m_Sorted.push_back(p);
            p = p->next;
        } while (p != start);
        std::sort(m_Sorted.begin(), m_Sorted.end(), [](const Node* l, const Node* r) { return l->z < r->z; });
        for (size_t k = 0; k < m_Sorted.size(); ++k)
        {
            m_Sorted[k]->prevZ = k > 0 ? m_Sorted[k - 1] : nullptr;
            m_Sorted[k]->nextZ = k + 1 < m_Sorted.size() ? m_Sorted[k + 1] : nullptr;
        }
        return true;
    }

    static void ClearIndex(Node* start)
    {
        Node* p = start;
        do
        {
            p->prevZ = p->nextZ = nullptr;
            p = p->next;
        } while (p != start);
    }

    void Ears(Node* ear, int pass)
    {
        if (!ear)
            return;
        // Re-indexed on every pass: the ring may be a part split off another.
        const bool indexed = Index(ear);
        Node* stop = ear;
        while (ear->prev != ear->next)
        {
            Node* prev = ear->prev;
            Node* next = ear->next;
            if (indexed ? IsEarIndexed(ear) : IsEar(ear))
            {
                Emit(prev, ear, next);
                Remove(ear);
                // Skipping the next vertex avoids long thin fans.
                ear = next->next;
                stop = next->next;
                continue;
            }
            ear = next;
            if (ear == stop)
            {
                if (pass == 0)
                    Ears(Filter(ear, true), 1);
                else if (pass == 1)
                    Ears(CureLocalIntersections(Filter(ear, true)), 2);
                else
                    Split(ear);
                return;
            }
        }
    }

    static bool LocallyInside(const Node* a, const Node* b)
    {
        // b seen from a lies in the interior wedge of the counter-clockwise ring.
        if (Cross(a->prev, a, a->next) < 0)
            return Cross(a, b, a->next) >= 0 || Cross(a, a->prev, b) >= 0;
        return Cross(a, b, a->prev) <= 0 && Cross(a, a->next, b) >= 0;
    }

    static bool MiddleInside(const Node* a, const Node* b)
    {
        const Node* p = a;
        bool inside = false;
        const double px = (a->x + b->x) / 2, py = (a->y + b->y) / 2;
        do
        {
            if (((p->y > py) != (p->next->y > py)) && p->next->y != p->y &&
                (px < (p->next->x - p->x) * (py - p->y) / (p->next->y - p->y) + p->x))
                inside = !inside;
            p = p->next;
        } while (p != a);
        return inside;
    }

    static bool IntersectsRing(const Node* a, const Node* b)
    {
        const Node* p = a;
        do
        {
            if (p->i != a->i && p->next->i != a->i && p->i != b->i && p->next->i != b->i &&
                SegmentsIntersect(p, p->next, a, b))
                return true;
            p = p->next;
        } while (p != a);
        return false;
    }

    static bool ValidDiagonal(const Node* a, const Node* b)
    {
        return a->next->i != b->i && a->prev->i != b->i && !IntersectsRing(a, b) && LocallyInside(a, b) &&
               LocallyInside(b, a) && MiddleInside(a, b) && !Equal(a, b);
    }

    // Two nodes joined by a diagonal: the ring is cut in two, the new ring
    // starting at the returned copy of b.
    Node* SplitRing(Node* a, Node* b)
    {
        Node* a2 = NewNode(a->i, a->x, a->y);
        Node* b2 = NewNode(b->i, b->x, b->y);
        Node* an = a->next;
        Node* bp = b->prev;
        a->next = b;
        b->prev = a;
        a2->next = an;
        an->prev = a2;
        b2->next = a2;
        a2->prev = b2;
        bp->next = b2;
        b2->prev = bp;
        return b2;
    }

    Node* CureLocalIntersections(Node* start)
    {
        if (!start)
            return start;
        Node* p = start;
        do
        {
            Node* a = p->prev;
            Node* b = p->next->next;
            if (!Equal(a, b) && SegmentsIntersect(a, p, p->next, b) && LocallyInside(a, b) && LocallyInside(b, a))
            {
                Emit(a, p, b);
                Remove(p);
                Remove(p->next);
                p = start = b;
            }
            p = p->next;
        } while (p != start && p->next != p && p->next->next != p);
        return Filter(p, false);
    }

    void Split(Node* start)
    {
        Node* a = start;
        do
        {
            for (Node* b = a->next->next; b != a->prev; b = b->next)
            {
                if (a->i != b->i && ValidDiagonal(a, b))
                {
                    Node* c = SplitRing(a, b);
                    a = Filter(a, false);
                    c = Filter(c, false);
                    Ears(a, 0);
                    Ears(c, 0);
                    return;
                }
            }
            a = a->next;
        } while (a != start);
    }

    // The outline vertex the hole's leftmost point h can be joined to: the
    // nearest edge hit by a ray to the left, refined to the reflex vertex of
    // smallest angle inside the triangle it spans.
    static Node* Bridge(const Node* h, Node* outer)
    {
        Node* p = outer;
        const double hx = h->x, hy = h->y;
        double qx = -std::numeric_limits<double>::infinity();
        Node* m = nullptr;
        do
        {
            if (hy <= p->y && hy >= p->next->y && p->next->y != p->y)
            {
                const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
                if (x <= hx && x > qx)
                {
                    qx = x;
                    m = p->x < p->next->x ? p : p->next;
                    if (x == hx)
                        return m;
                }
            }
            p = p->next;
        } while (p != outer);
        if (!m)
            return nullptr;

        Node* stop = m;
        const double mx = m->x, my = m->y;
        double tanMin = std::numeric_limits<double>::infinity();
        p = m;
        do
        {
            if (hx >= p->x && p->x >= mx && hx != p->x &&
                PointInTriangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y))
            {
                const double tan = std::fabs(hy - p->y) / (hx - p->x);
                if (LocallyInside(p, h) && (tan < tanMin || (tan == tanMin && p->x > m->x)))
                {
                    m = p;
                    tanMin = tan;
                }
            }
            p = p->next;
        } while (p != stop);
        return m;
    }

    Node* EliminateHole(Node* hole, Node* outer)
    {
        Node* bridge = Bridge(hole, outer);
        if (!bridge)
            return outer;
        Node* reverse = SplitRing(bridge, hole);
        Filter(reverse, false);
        return Filter(bridge, false);
    }

    static const int kBlockSize = 1024;
    // Below this many points walking the ring costs less than indexing it.
    static const int kIndexedRingSize = 64;
    std::vector<TESSindex>& m_Triangles;
    std::vector<Node*> m_Sorted;
    double m_IndexMinX = 0, m_IndexMinY = 0, m_IndexScale = 0;
    std::vector<Node*> m_Blocks;
    int m_Used = 0;
};

bool Contains(const std::vector<Point>& points, const Contour& c, double px, double py)
{
    if (px < c.minX || px > c.maxX || py < c.minY || py > c.maxY)
        return false;
    bool inside = false;
    for (int k = 0, j = c.count - 1; k < c.count; j = k++)
    {
        const Point& a = points[c.first + k];
        const Point& b = points[c.first + j];
        if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

// Signed area and bounds of the points [first, first + count).
Contour MakeContour(const std::vector<Point>& points, int first, int count)
{
    Contour c;
    c.first = first;
    c.count = count;
    double area = 0;
    c.minX = c.minY = std::numeric_limits<double>::infinity();
    c.maxX = c.maxY = -std::numeric_limits<double>::infinity();
    for (int k = 0, j = count - 1; k < count; j = k++)
    {
        const Point& a = points[first + j];
        const Point& b = points[first + k];
        area += a.x * b.y - b.x * a.y;
        c.minX = std::min(c.minX, b.x);
        c.minY = std::min(c.minY, b.y);
        c.maxX = std::max(c.maxX, b.x);
        c.maxY = std::max(c.maxY, b.y);
    }
    c.area = area * 0.5;
    c.parent = -1;
    c.winding = 0;
    return c;
}
}

struct TESStesselator
{
    std::vector<Point> points;      // cleaned, contour after contour
    std::vector<TESSindex> sources; // input index of each cleaned point
    std::vector<Contour> contours;
    int inputCount = 0;

    std::vector<TESSreal> outVertices;
    std::vector<TESSindex> outSources;
    std::vector<TESSindex> outElements;
    int polySize = 3;
};

extern "C" TESStesselator* tessNewTess(TESSalloc* alloc)
{
    if (alloc)
        return nullptr;
    return new (std::nothrow) TESStesselator();
}

extern "C" void tessDeleteTess(TESStesselator* tess)
{
    delete tess;
}

extern "C" void tessAddContour(TESStesselator* tess, int size, const void* pointer, int stride, int count)
{
    if (!tess || !pointer || count <= 0 || size < 2 || size > 3 || stride < int(size * sizeof(TESSreal)))
        return;
    const unsigned char* bytes = static_cast<const unsigned char*>(pointer);
    Contour c;
    c.first = int(tess->points.size());
    c.count = 0;
    for (int k = 0; k < count; ++k)
    {
        const TESSreal* v = reinterpret_cast<const TESSreal*>(bytes + size_t(k) * size_t(stride));
        const Point p = {double(v[0]), double(v[1])};
        const int source = tess->inputCount++;
        // Non-finite points would poison every test they take part in.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        if (c.count > 0 && tess->points.back().x == p.x && tess->points.back().y == p.y)
            continue;
        tess->points.push_back(p);
        tess->sources.push_back(source);
        c.count++;
    }
    while (c.count > 1 && tess->points[c.first].x == tess->points.back().x && tess->points[c.first].y == tess->points.back().y)
    {
        tess->points.pop_back();
        tess->sources.pop_back();
        c.count--;
    }
    // One without area may still cross itself (a bow tie): kept for now.
    if (c.count < 3)
    {
        tess->points.resize(c.first);
        tess->sources.resize(c.first);
        return;
    }
    tess->contours.push_back(MakeContour(tess->points, c.first, c.count));
}

namespace
{
// Contours that cross become the border of what the rule fills, which the
// nonzero rule then fills; else contours without area leave.
void ResolveCrossings(TESStesselator* tess, int& rule)
{
    std::vector<tess_detail::Ring> rings;
    rings.reserve(tess->contours.size());
    for (const Contour& c : tess->contours)
        rings.push_back({c.first, c.count});
    std::vector<Point> points;
    std::vector<TESSindex> sources;
    std::vector<tess_detail::Ring> border;
    if (tess_detail::ResolveCrossings(tess->points, tess->sources, rings, rule, points, sources, border))
    {
        tess->points.swap(points);
        tess->sources.swap(sources);
        tess->contours.clear();
        for (const tess_detail::Ring& r : border)
        {
            Contour c = MakeContour(tess->points, r.first, r.count);
            if (c.area != 0)
                tess->contours.push_back(c);
        }
        rule = TESS_WINDING_NONZERO;
        return;
    }
    tess->contours.erase(std::remove_if(tess->contours.begin(), tess->contours.end(),
                                        [](const Contour& c) { return c.area == 0; }),
                         tess->contours.end());
}

// Whether the corner prev -> at -> next keeps a counter-clockwise piece
// convex: a left turn, or straight on (never back, never a repeated point).
bool ConvexCorner(const Point& prev, const Point& at, const Point& next)
{
    const double ux = at.x - prev.x, uy = at.y - prev.y;
    const double vx = next.x - at.x, vy = next.y - at.y;
    const double cross = ux * vy - uy * vx;
    return cross > 0 || (cross == 0 && ux * vx + uy * vy > 0);
}

// Triangles (three indices each) into convex counter-clockwise pieces of at
// most polySize vertices, padded with TESS_UNDEF: each piece is merged with
// the piece across one of its edges while the union stays convex (the
// corners at the shared edge's two ends are all that can turn wrong).
void MergeConvex(const std::vector<Point>& points, const std::vector<TESSindex>& triangles, int polySize,
                 std::vector<TESSindex>& elements)
{
    const size_t count = triangles.size() / 3;
    std::vector<std::vector<TESSindex>> pieces(count);
    for (size_t t = 0; t < count; ++t)
    {
        TESSindex a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
        const double area = (points[b].x - points[a].x) * (points[c].y - points[a].y) -
                            (points[b].y - points[a].y) * (points[c].x - points[a].x);
        if (area < 0)
            std::swap(b, c);
        pieces[t] = {a, b, c};
    }
    // Directed edge a -> b to the piece that has it.
    auto key = [](TESSindex a, TESSindex b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); };
    std::unordered_map<uint64_t, int> owner;
    owner.reserve(count * 3 * 2);
    for (size_t t = 0; t < count; ++t)
        for (int e = 0; e < 3; ++e)
            owner[key(pieces[t][e], pieces[t][(e + 1) % 3])] = int(t);
    std::vector<TESSindex> merged;
    for (size_t p = 0; p < count; ++p)
    {
        std::vector<TESSindex>& piece = pieces[p];
        for (size_t e = 0; e < piece.size() && int(piece.size()) < polySize;)
        {
            const TESSindex a = piece[e], b = piece[(e + 1) % piece.size()];
            const auto twin = owner.find(key(b, a));
            const int q = twin != owner.end() ? twin->second : -1;
            if (q < 0 || q == int(p) || pieces[q].empty() || int(piece.size() + pieces[q].size()) - 2 > polySize)
            {
                ++e;
                continue;
            }
            const std::vector<TESSindex>& other = pieces[q];
            // The other piece runs b -> a.
            size_t at = 0;
            while (at < other.size() && other[at] != a)
                ++at;
            if (at == other.size() || other[(at + other.size() - 1) % other.size()] != b)
            {
                ++e;
                continue;
            }
            // This piece from b round to a, then the other's vertices
            // strictly between a and b.
            merged.clear();
            for (size_t k = 0; k < piece.size(); ++k)
                merged.push_back(piece[(e + 1 + k) % piece.size()]);
            for (size_t k = 1; k + 1 < other.size(); ++k)
                merged.push_back(other[(at + k) % other.size()]);
            const size_t n = merged.size();
            const size_t ia = piece.size() - 1; // a in merged; b is at 0
            bool simple = true;
            for (size_t i = 0; i < n && simple; ++i)
                for (size_t j = i + 1; j < n && simple; ++j)
                    simple = merged[i] != merged[j];
            if (!simple || !ConvexCorner(points[merged[ia - 1]], points[a], points[merged[(ia + 1) % n]]) ||
                !ConvexCorner(points[merged[n - 1]], points[b], points[merged[1]]))
            {
                ++e;
                continue;
            }
            for (size_t k = 0; k < piece.size(); ++k)
                owner.erase(key(piece[k], piece[(k + 1) % piece.size()]));
            for (size_t k = 0; k < other.size(); ++k)
                owner.erase(key(other[k], other[(k + 1) % other.size()]));
            piece = merged;
            pieces[q].clear();
            for (size_t k = 0; k < n; ++k)
                owner[key(piece[k], piece[(k + 1) % n])] = int(p);
            e = 0;
        }
    }
    for (const std::vector<TESSindex>& piece : pieces)
    {
        if (piece.empty())
            continue;
        elements.insert(elements.end(), piece.begin(), piece.end());
        elements.insert(elements.end(), size_t(polySize) - piece.size(), TESS_UNDEF);
    }
}

bool Tesselate(TESStesselator* tess, int rule)
{
    ResolveCrossings(tess, rule);
    std::vector<Contour>& contours = tess->contours;
    const std::vector<Point>& points = tess->points;
    const int n = int(contours.size());

    // Larger contours first: a parent always comes before its children.
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return std::fabs(contours[a].area) > std::fabs(contours[b].area);
    });
    for (int k = 0; k < n; ++k)
    {
        Contour& c = contours[order[k]];
        // The middle of the first edge: traced outlines touch one another at
        // corners, never along an edge.
        const Point& a = points[c.first];
        const Point& b = points[c.first + 1];
        const double px = (a.x + b.x) * 0.5, py = (a.y + b.y) * 0.5;
        for (int j = k - 1; j >= 0; --j)
        {
            const Contour& candidate = contours[order[j]];
            if (std::fabs(candidate.area) > std::fabs(c.area) && Contains(points, candidate, px, py))
            {
                c.parent = order[j];
                break;
            }
        }
        // Parents were placed already (earlier in the order).
        c.winding = (c.parent < 0 ? 0 : contours[c.parent].winding) + (c.area > 0 ? 1 : -1);
    }

    std::vector<std::vector<int>> children(n);
    for (int i = 0; i < n; ++i)
        if (contours[i].parent >= 0)
            children[contours[i].parent].push_back(i);

    std::vector<TESSindex> triangles;
    {
        EarCutter cutter(triangles);
        std::vector<Node*> holes;
        for (int i = 0; i < n; ++i)
        {
            if (!Filled(rule, contours[i].winding))
                continue;
            holes.clear();
            for (int child : children[i])
                holes.push_back(cutter.Ring(points, contours[child], false));
            cutter.Cut(cutter.Ring(points, contours[i], true), holes);
        }
    }

    // Output vertices: the points the triangles use, in input order.
    std::vector<TESSindex> remap(points.size(), -1);
    for (TESSindex index : triangles)
        remap[index] = 0;
    TESSindex next = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (remap[i] < 0)
            continue;
        remap[i] = next++;
        tess->outVertices.push_back(TESSreal(points[i].x));
        tess->outVertices.push_back(TESSreal(points[i].y));
        tess->outSources.push_back(tess->sources[i]);
    }
    for (TESSindex& index : triangles)
        index = remap[index];
    if (tess->polySize == 3)
    {
        tess->outElements.swap(triangles);
        return true;
    }
    // The output vertices at full precision, for the merge's corner tests.
    std::vector<Point> used;
    used.reserve(tess->outSources.size());
    for (size_t i = 0; i < points.size(); ++i)
        if (remap[i] >= 0)
            used.push_back(points[i]);
    MergeConvex(used, triangles, tess->polySize, tess->outElements);
    return true;
}
}

extern "C" int tessTesselate(TESStesselator* tess, int windingRule, int elementType, int polySize, int vertexSize,
                             const TESSreal* normal)
{
    if (!tess)
        return 0;
    tess->outVertices.clear();
    tess->outSources.clear();
    tess->outElements.clear();
    if (windingRule < TESS_WINDING_ODD || windingRule > TESS_WINDING_ABS_GEQ_TWO || elementType != TESS_POLYGONS ||
        polySize < 3 || polySize > TESS_MAX_POLY_SIZE || vertexSize != 2)
        return 0;
    (void)normal;
    tess->polySize = polySize;
    if (!Tesselate(tess, windingRule))
    {
        tess->outVertices.clear();
        tess->outSources.clear();
        tess->outElements.clear();
        return 0;
    }
    return 1;
}

extern "C" int tessGetVertexCount(TESStesselator* tess)
{
    return tess ? int(tess->outSources.size()) : 0;
}

extern "C" const TESSreal* tessGetVertices(TESStesselator* tess)
{
    return tess && !tess->outVertices.empty() ? tess->outVertices.data() : nullptr;
}

extern "C" const TESSindex* tessGetVertexIndices(TESStesselator* tess)
{
    return tess && !tess->outSources.empty() ? tess->outSources.data() : nullptr;
}

extern "C" int tessGetElementCount(TESStesselator* tess)
{
    return tess ? int(tess->outElements.size() / size_t(tess->polySize)) : 0;
}

extern "C" const TESSindex* tessGetElements(TESStesselator* tess)
{
    return tess && !tess->outElements.empty() ? tess->outElements.data() : nullptr;
}
