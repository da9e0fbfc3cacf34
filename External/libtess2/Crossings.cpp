#include "External/libtess2/Crossings.h"
#include "External/libtess2/tesselator.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace tess_detail
{
bool Filled(int rule, int winding)
{
    switch (rule)
    {
        case TESS_WINDING_ODD: return (winding & 1) != 0;
        case TESS_WINDING_NONZERO: return winding != 0;
        case TESS_WINDING_POSITIVE: return winding > 0;
        case TESS_WINDING_NEGATIVE: return winding < 0;
        default: return winding >= 2 || winding <= -2;
    }
}

namespace
{
struct PointKey
{
    uint64_t x, y;
    bool operator==(const PointKey& o) const { return x == o.x && y == o.y; }
};

struct PointKeyHash
{
    size_t operator()(const PointKey& k) const { return size_t(k.x * 0x9E3779B97F4A7C15ull ^ (k.y + (k.x >> 17))); }
};

uint64_t Bits(double v)
{
    // +0 and -0 are one point.
    if (v == 0)
        v = 0;
    uint64_t b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

uint64_t EdgeKey(int a, int b)
{
    return (uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b));
}

double Cross(const Point& a, const Point& b, const Point& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

struct Segment
{
    int a, b; // directed, a != b
};

struct Split
{
    double t; // along the segment, 0..1 exclusive
    int vertex;
};

class Arrangement
{
public:
    Arrangement(const std::vector<Point>& points, const std::vector<int>& sources, const std::vector<Ring>& rings)
    {
        m_Ids.reserve(points.size() * 2);
        m_Points.reserve(points.size());
        m_Segments.reserve(points.size());
        for (const Ring& r : rings)
        {
            const int first = int(m_Segments.size());
            int previous = -1, start = -1;
            for (int k = 0; k < r.count; ++k)
            {
                const int v = Vertex(points[r.first + k], sources[r.first + k]);
                if (k == 0)
                    start = v;
                else if (v != previous)
                    m_Segments.push_back({previous, v});
                previous = v;
            }
            if (start >= 0 && previous != start)
                m_Segments.push_back({previous, start});
            for (int i = first; i < int(m_Segments.size()); ++i)
                m_Following.push_back(i + 1 < int(m_Segments.size()) ? i + 1 : first);
        }
        m_Splits.resize(m_Segments.size());
    }

    // Finds where edges meet other than at shared vertices; answers whether
    // any do.
    bool FindCrossings()
    {
        bool any = false;
        // Edges lying exactly on one another (the same two vertices).
        std::unordered_set<uint64_t> edges;
        edges.reserve(m_Segments.size() * 2);
        for (const Segment& s : m_Segments)
            if (!edges.insert(EdgeKey(s.a, s.b)).second)
                any = true;

        // A grid of about one segment a cell keeps the pairs tested near-linear
        // for outlines; a segment spanning many cells is tested against all.
        const int n = int(m_Segments.size());
        double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
        for (const Point& p : m_Points)
        {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        const int g = std::max(1, std::min(512, int(std::sqrt(double(n)))));
        const double sx = maxX > minX ? g / (maxX - minX) : 0, sy = maxY > minY ? g / (maxY - minY) : 0;
        auto cellX = [&](double x) { return std::min(g - 1, int((x - minX) * sx)); };
        auto cellY = [&](double y) { return std::min(g - 1, int((y - minY) * sy)); };
        struct Span
        {
            int x0, y0, x1, y1;
        };
        std::vector<Span> spans(n);
        std::vector<bool> isWide(n, false);
        std::vector<int> wide;
        // The cells' segment lists, one after another: counted, then filled.
        std::vector<int> cellStart(size_t(g) * g + 1, 0);
        for (int i = 0; i < n; ++i)
        {
            const Point& a = m_Points[m_Segments[i].a];
            const Point& b = m_Points[m_Segments[i].b];
            Span s = {cellX(std::min(a.x, b.x)), cellY(std::min(a.y, b.y)), cellX(std::max(a.x, b.x)),
                      cellY(std::max(a.y, b.y))};
            spans[i] = s;
            if ((s.x1 - s.x0 + 1) * (s.y1 - s.y0 + 1) > 4 * g)
            {
                isWide[i] = true;
                wide.push_back(i);
                continue;
            }
            for (int y = s.y0; y <= s.y1; ++y)
                for (int x = s.x0; x <= s.x1; ++x)
                    cellStart[size_t(y) * g + x + 1]++;
        }
        for (size_t c = 1; c < cellStart.size(); ++c)
            cellStart[c] += cellStart[c - 1];
        std::vector<int> cellSegments(size_t(cellStart.back()));
        std::vector<int> fill(cellStart.begin(), cellStart.end() - 1);
        for (int i = 0; i < n; ++i)
        {
            if (isWide[i])
                continue;
            const Span& s = spans[i];
            for (int y = s.y0; y <= s.y1; ++y)
                for (int x = s.x0; x <= s.x1; ++x)
                    cellSegments[size_t(fill[size_t(y) * g + x]++)] = i;
        }
        for (int y = 0; y < g; ++y)
            for (int x = 0; x < g; ++x)
            {
                const int begin = cellStart[size_t(y) * g + x], end = cellStart[size_t(y) * g + x + 1];
                for (int p = begin; p < end; ++p)
                    for (int q = p + 1; q < end; ++q)
                    {
                        const Span& s = spans[cellSegments[p]];
                        const Span& t = spans[cellSegments[q]];
                        // Each pair once: in the first cell both cover.
                        if (std::max(s.x0, t.x0) == x && std::max(s.y0, t.y0) == y)
                            any |= TestPair(cellSegments[p], cellSegments[q]);
                    }
            }
        for (int w : wide)
            for (int i = 0; i < n; ++i)
                if (i != w && (!isWide[i] || i > w))
                    any |= TestPair(w, i);
        return any;
    }

    // Replaces the rings by the border of what the rule fills.
    void Resolve(int rule, std::vector<Point>& outPoints, std::vector<int>& outSources, std::vector<Ring>& outRings)
    {
        BuildEdges();
        BuildFaces();
        AssignWindings();
        TraceBorder(rule, outPoints, outSources, outRings);
    }

private:
    int Vertex(const Point& p, int source)
    {
        const PointKey key = {Bits(p.x), Bits(p.y)};
        auto found = m_Ids.find(key);
        if (found != m_Ids.end())
            return found->second;
        const int id = int(m_Points.size());
        m_Points.push_back(p);
        m_Sources.push_back(source);
        m_Ids.emplace(key, id);
        return id;
    }

    // A vertex strictly inside a segment splits it there.
    bool SplitIfInside(int segment, int vertex)
    {
        const Segment& s = m_Segments[segment];
        if (vertex == s.a || vertex == s.b)
            return false;
        const Point& a = m_Points[s.a];
        const Point& b = m_Points[s.b];
        const Point& p = m_Points[vertex];
        if (Cross(a, b, p) != 0)
            return false;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
        if (!(t > 0 && t < 1))
            return false;
        m_Splits[segment].push_back({t, vertex});
        return true;
    }

    bool TestPair(int i, int j)
    {
        const Segment& s = m_Segments[i];
        const Segment& u = m_Segments[j];
        const Point& p = m_Points[s.a];
        const Point& q = m_Points[s.b];
        const Point& r = m_Points[u.a];
        const Point& w = m_Points[u.b];
        if (std::max(p.x, q.x) < std::min(r.x, w.x) || std::max(r.x, w.x) < std::min(p.x, q.x) ||
            std::max(p.y, q.y) < std::min(r.y, w.y) || std::max(r.y, w.y) < std::min(p.y, q.y))
            return false;
        const double d1 = Cross(p, q, r), d2 = Cross(p, q, w);
        const double d3 = Cross(r, w, p), d4 = Cross(r, w, q);
        if (((d1 < 0 && d2 > 0) || (d1 > 0 && d2 < 0)) && ((d3 < 0 && d4 > 0) || (d3 > 0 && d4 < 0)))
        {
            const double t = d3 / (d3 - d4);
            const double v = d1 / (d1 - d2);
            const int x = Vertex({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t}, TESS_UNDEF);
            // The rounded crossing may land on an end; it then only splits the other.
            if (x != s.a && x != s.b)
                m_Splits[i].push_back({t, x});
            if (x != u.a && x != u.b)
                m_Splits[j].push_back({v, x});
            return true;
        }
        // A vertex on the other's inside splits it there. That is a crossing
        // only when the two lie on one line (their edges overlap) or when the
        // contour passes through the edge at that vertex; contours that just
        // touch there need nothing done.
        const bool collinear = d1 == 0 && d2 == 0;
        bool crossing = false;
        if (SplitIfInside(i, u.a))
            crossing |= collinear;
        if (SplitIfInside(i, u.b))
            crossing |= collinear || PassesThrough(i, j);
        if (SplitIfInside(j, s.a))
            crossing |= collinear;
        if (SplitIfInside(j, s.b))
            crossing |= collinear || PassesThrough(j, i);
        return crossing;
    }

    // Whether the contour of segment j, whose end lies inside segment i, goes
    // on to the other side of i's line there (its start's side is the other
    // one). The segment arriving at j's start meets i too and is tested then.
    bool PassesThrough(int i, int j) const
    {
        const Point& p = m_Points[m_Segments[i].a];
        const Point& q = m_Points[m_Segments[i].b];
        const double before = Cross(p, q, m_Points[m_Segments[j].a]);
        const double after = Cross(p, q, m_Points[m_Segments[m_Following[j]].b]);
        return (before < 0 && after > 0) || (before > 0 && after < 0);
    }

    // Every segment cut at its splits; pieces between the same two vertices
    // merge, each keeping how many times it is crossed from its lower vertex
    // to its higher one, minus the other way. Pieces crossed as often both
    // ways bound nothing and are dropped.
    void BuildEdges()
    {
        std::unordered_map<uint64_t, int> weights;
        weights.reserve(m_Segments.size() * 2);
        std::vector<uint64_t> order;
        for (size_t i = 0; i < m_Segments.size(); ++i)
        {
            std::vector<Split>& splits = m_Splits[i];
            std::sort(splits.begin(), splits.end(), [](const Split& l, const Split& r) { return l.t < r.t; });
            int from = m_Segments[i].a;
            for (size_t k = 0; k <= splits.size(); ++k)
            {
                const int to = k < splits.size() ? splits[k].vertex : m_Segments[i].b;
                if (to == from)
                    continue;
                const uint64_t key = EdgeKey(from, to);
                auto inserted = weights.emplace(key, 0);
                if (inserted.second)
                    order.push_back(key);
                inserted.first->second += from < to ? 1 : -1;
                from = to;
            }
        }
        for (uint64_t key : order)
        {
            const int w = weights[key];
            if (w != 0)
                m_Edges.push_back({int(key >> 32), int(key & 0xFFFFFFFFu), w});
        }
    }

    // Half-edge h runs along edge h / 2, from its lower vertex when h is even.
    int Origin(int h) const { return (h & 1) ? m_Edges[h >> 1].high : m_Edges[h >> 1].low; }
    int Destination(int h) const { return Origin(h ^ 1); }
    int Weight(int h) const { return (h & 1) ? -m_Edges[h >> 1].weight : m_Edges[h >> 1].weight; }

    // The half-edges leaving each vertex, counter-clockwise by angle.
    void BuildFaces()
    {
        const int halves = int(m_Edges.size()) * 2;
        m_AroundStart.assign(m_Points.size() + 1, 0);
        for (int h = 0; h < halves; ++h)
            m_AroundStart[Origin(h) + 1]++;
        for (size_t v = 1; v < m_AroundStart.size(); ++v)
            m_AroundStart[v] += m_AroundStart[v - 1];
        m_Around.resize(halves);
        {
            std::vector<int> fill(m_AroundStart.begin(), m_AroundStart.end() - 1);
            for (int h = 0; h < halves; ++h)
                m_Around[fill[Origin(h)]++] = h;
        }
        m_Angle.resize(halves);
        for (int h = 0; h < halves; ++h)
        {
            const Point& a = m_Points[Origin(h)];
            const Point& b = m_Points[Destination(h)];
            m_Angle[h] = std::atan2(b.y - a.y, b.x - a.x);
        }
        m_Slot.resize(halves);
        for (size_t v = 0; v + 1 < m_AroundStart.size(); ++v)
        {
            int* begin = m_Around.data() + m_AroundStart[v];
            int* end = m_Around.data() + m_AroundStart[v + 1];
            std::sort(begin, end, [&](int l, int r) { return m_Angle[l] < m_Angle[r]; });
            for (int* k = begin; k != end; ++k)
                m_Slot[*k] = int(k - begin);
        }
        // A face lies on the left of its half-edges: after h, the half-edge
        // just clockwise of h's twin around h's destination.
        m_Face.assign(halves, -1);
        m_FaceHalves.reserve(halves);
        for (int h = 0; h < halves; ++h)
        {
            if (m_Face[h] >= 0)
                continue;
            const int face = int(m_FaceArea.size());
            m_FaceStart.push_back(int(m_FaceHalves.size()));
            double area = 0;
            int e = h;
            do
            {
                m_Face[e] = face;
                m_FaceHalves.push_back(e);
                const Point& a = m_Points[Origin(e)];
                const Point& b = m_Points[Destination(e)];
                area += a.x * b.y - b.x * a.y;
                e = Next(e);
            } while (e != h && m_Face[e] < 0);
            m_FaceArea.push_back(area * 0.5);
        }
        m_FaceStart.push_back(int(m_FaceHalves.size()));
    }

    // The k-th half-edge clockwise of h around h's origin.
    int Clockwise(int h, int k) const
    {
        const int v = Origin(h);
        const int n = m_AroundStart[v + 1] - m_AroundStart[v];
        return m_Around[m_AroundStart[v] + (m_Slot[h] + n - k % n) % n];
    }

    int Next(int h) const { return Clockwise(h ^ 1, 1); }

    // The winding number of every face: the unbounded face of each connected
    // part has the winding the other parts give it (its own edges give a
    // point outside it none), and crossing a half-edge from its left to its
    // right takes its weight off.
    void AssignWindings()
    {
        const int vertices = int(m_Points.size());
        std::vector<int> part(vertices);
        for (int v = 0; v < vertices; ++v)
            part[v] = v;
        auto root = [&](int v) {
            while (part[v] != v)
                v = part[v] = part[part[v]];
            return v;
        };
        for (const Edge& e : m_Edges)
            part[root(e.low)] = root(e.high);

        const int faces = int(m_FaceArea.size());
        auto faceOf = [&](int f) { return m_FaceHalves[m_FaceStart[f]]; }; // a half-edge of each face
        // The unbounded face of a part is the one traced clockwise with the largest area.
        std::unordered_map<int, int> outer;
        for (int f = 0; f < faces; ++f)
        {
            const int r = root(Origin(faceOf(f)));
            auto found = outer.find(r);
            if (found == outer.end() || m_FaceArea[f] < m_FaceArea[found->second])
                outer[r] = f;
        }
        m_Winding.assign(faces, 0);
        std::vector<bool> known(faces, false);
        std::vector<int> queue;
        for (const auto& entry : outer)
        {
            const Point& p = m_Points[Origin(faceOf(entry.second))];
            int winding = 0;
            for (const Edge& e : m_Edges)
            {
                if (root(e.low) == entry.first)
                    continue;
                const Point& a = m_Points[e.low];
                const Point& b = m_Points[e.high];
                if (a.y <= p.y && b.y > p.y && Cross(a, b, p) > 0)
                    winding += e.weight;
                else if (a.y > p.y && b.y <= p.y && Cross(a, b, p) < 0)
                    winding -= e.weight;
            }
            m_Winding[entry.second] = winding;
            known[entry.second] = true;
            queue.push_back(entry.second);
        }
        while (!queue.empty())
        {
            const int f = queue.back();
            queue.pop_back();
            for (int k = m_FaceStart[f]; k < m_FaceStart[f + 1]; ++k)
            {
                const int h = m_FaceHalves[k];
                const int g = m_Face[h ^ 1];
                if (known[g])
                    continue;
                m_Winding[g] = m_Winding[f] - Weight(h);
                known[g] = true;
                queue.push_back(g);
            }
        }
    }

    // The half-edges with a filled face on their left and an unfilled one on
    // their right, joined into rings: after each, the first such half-edge
    // clockwise of its twin, so rings touching at a vertex never cross.
    void TraceBorder(int rule, std::vector<Point>& outPoints, std::vector<int>& outSources, std::vector<Ring>& outRings)
    {
        const int halves = int(m_Face.size());
        std::vector<char> border(halves, 0);
        for (int h = 0; h < halves; ++h)
            border[h] = Filled(rule, m_Winding[m_Face[h]]) && !Filled(rule, m_Winding[m_Face[h ^ 1]]);
        std::vector<char> used(halves, 0);
        for (int h = 0; h < halves; ++h)
        {
            if (!border[h] || used[h])
                continue;
            Ring ring = {int(outPoints.size()), 0};
            int e = h;
            do
            {
                used[e] = 1;
                const int v = Origin(e);
                outPoints.push_back(m_Points[v]);
                outSources.push_back(m_Sources[v]);
                ring.count++;
                // Clockwise from the twin to the next border half-edge.
                const int twin = e ^ 1;
                const int n = m_AroundStart[Origin(twin) + 1] - m_AroundStart[Origin(twin)];
                int next = -1;
                for (int k = 1; k <= n; ++k)
                {
                    const int c = Clockwise(twin, k);
                    if (border[c])
                    {
                        next = c;
                        break;
                    }
                }
                e = next;
            } while (e >= 0 && e != h && !used[e]);
            if (ring.count >= 3)
                outRings.push_back(ring);
            else
            {
                outPoints.resize(ring.first);
                outSources.resize(ring.first);
            }
        }
    }

    struct Edge
    {
        int low, high; // vertices, low < high
        int weight;    // crossings from low to high, minus the other way
    };

    std::vector<Point> m_Points;
    std::vector<int> m_Sources;
    std::unordered_map<PointKey, int, PointKeyHash> m_Ids;
    std::vector<Segment> m_Segments;
    std::vector<int> m_Following; // the next segment of the same ring
    std::vector<std::vector<Split>> m_Splits;
    std::vector<Edge> m_Edges;
    std::vector<int> m_AroundStart; // per vertex, into m_Around
    std::vector<int> m_Around;      // half-edges leaving each vertex, counter-clockwise
    std::vector<double> m_Angle;
    std::vector<int> m_Slot;
    std::vector<int> m_Face;
    std::vector<int> m_FaceStart;  // per face, into m_FaceHalves (one more at the end)
    std::vector<int> m_FaceHalves; // each face's half-edges in order
    std::vector<double> m_FaceArea;
    std::vector<int> m_Winding;
};
}

bool ResolveCrossings(const std::vector<Point>& points, const std::vector<int>& sources, const std::vector<Ring>& rings,
                      int rule, std::vector<Point>& outPoints, std::vector<int>& outSources, std::vector<Ring>& outRings)
{
    Arrangement arrangement(points, sources, rings);
    if (!arrangement.FindCrossings())
        return false;
    arrangement.Resolve(rule, outPoints, outSources, outRings);
    return true;
}
}
