/*
 * Cuts convex volumes out of a set of polygons that share one vertex array. Vertices and polygons
 * go in first; ClipPolys then runs Intersection and Subtract on each polygon a hull may touch and
 * replaces it with merged pieces, whose corners pass through the welder so that neighbouring
 * pieces end up on the same vertex IDs. m_Polys and m_PolyData run in parallel, so whatever adds,
 * drops or moves an entry in one does the same in the other. FindNeighbors belongs after the
 * cutting and merging, because it renumbers vertices, empties the welder and writes links that
 * hold polygon indices.
 */
#include "Runtime/AI/Internal/Obstacles/DynamicMesh.h"
#include <algorithm>
#include <cmath>
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshProfilerMarkers.h"
#include "Runtime/Profiler/Profiler.h"

// --- welder ---

template<>
unsigned VertexWelder<2048>::Bucket(int i, int j, int k)
{
    // Unsigned arithmetic and a mask: negative cells stay in the table.
    return (835u * unsigned(i) + 65u * unsigned(j) + 799u * unsigned(k)) & 2047u;
}

template<>
unsigned VertexWelder<64>::Bucket(int i, int j, int k)
{
    // The mask acts as a modulo only because 64 is a power of two. Cell (1, 2, 3) gives 3 + 2 + 93
    // = 98, and 98 & 63 is bucket 34. Different cells may share a bucket, so a lookup still has to
    // compare distances.
    return (3u * unsigned(i) + unsigned(j) + 31u * unsigned(k)) & 63u;
}

// Cells are ten weld distances wide, so a search of one weld distance to either side spans at most
// two cells per axis. With a weld distance of 0.1 the cells are 1 wide and -0.5 lies in cell -1,
// because floor rounds down where a plain cast would give 0.
template<int N>
int VertexWelder<N>::CellOf(float v) const
{
    const float cell = 10.0f * m_WeldDistance;
    const float c = cell > 0.0f ? std::floor(v / cell) : 0.0f;
    // Far or broken coordinates fold into the representable cells.
    return c > 1e9f ? 1000000000 : (c < -1e9f ? -1000000000 : (c == c ? int(c) : 0));
}

// Appends p without looking for a duplicate and makes it the head of its bucket's chain. m_Next[i]
// names the vertex after vertex i in that chain and -1 ends it, so m_Next must grow in step with
// the vertex array.
template<int N>
int VertexWelder<N>::Push(const Vector3f& p)
{
    const int index = int(m_Vertices->size());
    m_Vertices->push_back(p);
    const unsigned b = Bucket(CellOf(p.x), CellOf(p.y), CellOf(p.z));
    m_Next.push_back(m_Buckets[b]);
    m_Buckets[b] = index;
    return index;
}

// Returns the nearest vertex strictly closer than the weld distance, or pushes p if there is none.
// A match may sit just across a cell border, so both ends of the reach are looked up: with cells 1
// wide, p.x = 0.95 and d = 0.1 search cells 0 and 1.
template<int N>
int VertexWelder<N>::AddUnique(const Vector3f& p)
{
    const float d = m_WeldDistance;
    const int x0 = CellOf(p.x - d), x1 = CellOf(p.x + d);
    const int y0 = CellOf(p.y - d), y1 = CellOf(p.y + d);
    const int z0 = CellOf(p.z - d), z1 = CellOf(p.z + d);
    int best = -1;
    // Starting from the squared limit lets one comparison test both reach and nearness. With a
    // weld distance of 0 nothing passes it, and each point gets a vertex of its own.
    float bestDist = d * d;
    for (int i = x0; i <= x1; ++i)
        for (int j = y0; j <= y1; ++j)
            for (int k = z0; k <= z1; ++k)
                for (int v = m_Buckets[Bucket(i, j, k)]; v != -1; v = m_Next[v])
                {
                    const float dist = SqrMagnitude((*m_Vertices)[v] - p);
                    if (dist < bestDist)
                    {
                        bestDist = dist;
                        best = v;
                    }
                }
    return best != -1 ? best : Push(p);
}

template<int N>
void VertexWelder<N>::Reset()
{
    for (int& b : m_Buckets)
        b = -1;
    m_Next.resize_uninitialized(0);
}

template class VertexWelder<2048>;
template class VertexWelder<64>;

// --- mesh ---

namespace
{
    // Exact equality is enough because touching pieces copy their common corners from the same
    // source points.
    bool SamePoint(const Vector3f& a, const Vector3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    // Positive for the winding that the merge and clean-up tests expect: (0, 0), (0, 1), (1, 1) in
    // x and z gives 1, and the same points in reverse give -1.
    float Area2D(const Vector3f& a, const Vector3f& b, const Vector3f& c) { return dtTriArea2D(&a.x, &b.x, &c.x); }

    // Twice the signed x-z area of a polygon's fan.
    float FanArea(const DynamicMesh::Polygon& p)
    {
        float area = 0.0f;
        for (size_t k = 1; k + 1 < p.size(); ++k)
            area += Area2D(p[0], p[k], p[k + 1]);
        return area;
    }
}

// The welder keeps the address of m_Vertices, so it stays bound to the array of this very object.
DynamicMesh::DynamicMesh(float tolerance)
    : m_Polys(kMemTempAlloc), m_Vertices(kMemTempAlloc), m_PolyData(kMemTempAlloc), m_Welder(m_Vertices, tolerance), m_Tolerance(tolerance)
{
    PROFILER_AUTO(NavMeshProfiler::kDynamicMeshCreate, nullptr);
}

void DynamicMesh::Reserve(int vertexCount, int polyCount)
{
    m_Vertices.reserve(size_t(std::max(vertexCount, 0)));
    m_Polys.reserve(size_t(std::max(polyCount, 0)));
    m_PolyData.reserve(size_t(std::max(polyCount, 0)));
}

// Pushes without welding, so on a new mesh the IDs follow the order of the calls and a caller can
// use its own numbering in AddPolygon. The point still enters the hash, and corners made by
// clipping can weld to it.
int DynamicMesh::AddVertex(const Vector3f& v) { return m_Welder.Push(v); }

// Takes the IDs as they are, without a range check, and drops those past the sixth. The zeroed
// Poly starts with no neighbours and status 0.
void DynamicMesh::AddPolygon(const uint16_t* vertexIDs, const int& data, unsigned count)
{
    Poly poly = {};
    count = std::min(count, unsigned(kMaxVertsPerPoly));
    for (unsigned i = 0; i < count; ++i)
        poly.m_VertexIDs[i] = vertexIDs[i];
    poly.m_VertexCount = uint8_t(count);
    m_Polys.push_back(poly);
    m_PolyData.push_back(data);
}

void DynamicMesh::AddPolygon(const Polygon& points, const int& data, unsigned status)
{
    m_Polys.push_back(CreatePolygon(points, status));
    m_PolyData.push_back(data);
}

// Two corners closer than the tolerance can weld to one ID, which leaves a repeated ID for
// RemoveDegenerateEdges to squeeze out. IDs are stored in 16 bits, so the vertex array has to stay
// within 65536 entries.
DynamicMesh::Poly DynamicMesh::CreatePolygon(const Polygon& points, unsigned status)
{
    Poly poly = {};
    const size_t count = std::min(points.size(), size_t(kMaxVertsPerPoly));
    for (size_t i = 0; i < count; ++i)
        poly.m_VertexIDs[i] = uint16_t(m_Welder.AddUnique(points[i]));
    poly.m_VertexCount = uint8_t(count);
    poly.m_Status = uint8_t(status);
    return poly;
}

void DynamicMesh::FromPoly(Polygon& out, const Poly& poly) const
{
    out.resize_uninitialized(poly.m_VertexCount);
    for (int i = 0; i < poly.m_VertexCount; ++i)
        out[i] = m_Vertices[poly.m_VertexIDs[i]];
}

// Clips against one plane after another; a point is inside where its distance is not positive.
// Take the square (0, 0), (0, 2), (2, 2), (2, 0) in x and z and plane 0 keeping x <= 1: the result
// is (1, 0) with code 0x80, (0, 0) with 0, (0, 2) with 1 and (1, 2) with 2. Subtract reads these
// codes to tell cut edges from original ones.
void DynamicMesh::Intersection(Polygon& poly, const dynamic_array<Plane>& planes, Polygon& scratch, dynamic_array<uint8_t>& codes) const
{
    codes.resize_uninitialized(poly.size());
    for (size_t k = 0; k < poly.size(); ++k)
        codes[k] = uint8_t(k);
    dynamic_array<float> dist(kMemTempAlloc);
    dynamic_array<uint8_t> newCodes(kMemTempAlloc);
    for (size_t i = 0; i < planes.size() && !poly.empty(); ++i)
    {
        const size_t n = poly.size();
        dist.resize_uninitialized(n);
        float lo = 0.0f, hi = 0.0f;
        for (size_t k = 0; k < n; ++k)
        {
            float d = planes[i].GetDistanceToPoint(poly[k]);
            // Snapping near points onto the plane keeps the clip from making a crossing a hair
            // away from an existing corner.
            if (std::fabs(d) < m_Tolerance)
                d = 0.0f;
            dist[k] = d;
            lo = k == 0 ? d : std::min(lo, d);
            hi = k == 0 ? d : std::max(hi, d);
        }
        // Strictly inside means this plane changes nothing. A polygon that touches the plane still
        // goes through the loop below, where its corners at distance 0 are kept.
        if (hi < 0.0f)
            continue;
        if (lo > 0.0f)
        {
            poly.resize_uninitialized(0);
            codes.resize_uninitialized(0);
            return;
        }
        scratch.resize_uninitialized(0);
        newCodes.resize_uninitialized(0);
        // The high bit separates planes from corner indices, which leaves seven bits, so a plane
        // set may hold at most 128 planes.
        const uint8_t planeCode = uint8_t(0x80 | i);
        for (size_t k = 0; k < n; ++k)
        {
            const size_t prev = (k + n - 1) % n;
            const float g = dist[prev], m = dist[k];
            // The edge comes in from outside. The new outline reaches the crossing along the
            // plane, hence the plane's code, while the corner behind it keeps its own. With g = 3
            // and m = -1, t is 0.75; the strictly opposite signs keep the divisor from being zero.
            if (m < 0.0f && g > 0.0f)
            {
                const float t = g / (g - m);
                scratch.push_back(poly[prev] + (poly[k] - poly[prev]) * t);
                newCodes.push_back(planeCode);
                scratch.push_back(poly[k]);
                newCodes.push_back(codes[k]);
            }
            else if (g < 0.0f && m > 0.0f)
            {
                const float t = g / (g - m);
                scratch.push_back(poly[prev] + (poly[k] - poly[prev]) * t);
                newCodes.push_back(codes[k]);
            }
            else if (m <= 0.0f)
            {
                scratch.push_back(poly[k]);
                // A corner lying on the plane after an outside one takes the place of the
                // crossing, so it gets the plane's code too.
                newCodes.push_back(g > 0.0f && m == 0.0f ? planeCode : codes[k]);
            }
        }
        poly = scratch;
        codes = newCodes;
    }
}

// Fills the gap between the two outlines with triangles. Each inner edge on a plane gets one
// triangle to the original corner farthest beyond that plane, and fans around the inner corners
// cover what is left. For the square cut at x <= 1 this gives (1, 0), (1, 2), (2, 2) and then (1,
// 0), (2, 2), (2, 0), together the half that was cut off.
void DynamicMesh::Subtract(std::vector<Polygon>& out, const Polygon& original, const Polygon& inner, const dynamic_array<uint8_t>& codes,
                           const dynamic_array<Plane>& planes) const
{
    out.clear();
    const int n = int(original.size());
    const int m = int(inner.size());
    if (n < 3 || m == 0)
        return;
    dynamic_array<uint8_t> used(size_t(n), 0, kMemTempAlloc);
    // A code below 0x80 says that the inner edge runs along the original edge ending at that
    // corner. Such an edge already borders the inner polygon, so the forward fan must stop there.
    for (int j = 0; j < m; ++j)
        if (codes[j] < 0x80 && codes[j] < n)
            used[codes[j]] = 1;
    auto emit = [&out](const Vector3f& a, const Vector3f& b, const Vector3f& c) {
        // Exactly flat triangles add nothing.
        const Vector3f cross = Cross(b - a, c - a);
        if (cross.x == 0.0f && cross.y == 0.0f && cross.z == 0.0f)
            return false;
        Polygon tri(kMemTempAlloc);
        tri.push_back(a);
        tri.push_back(b);
        tri.push_back(c);
        out.push_back(tri);
        return true;
    };
    if (m == 1)
    {
        for (int k = 0; k < n; ++k)
            if (!used[k])
                emit(inner[0], original[k], original[(k + 1) % n]);
        return;
    }
    dynamic_array<int> first(size_t(m), -1, kMemTempAlloc), last(size_t(m), -1, kMemTempAlloc);
    for (int j = 0; j < m; ++j)
    {
        if (codes[j] < 0x80)
            continue;
        // The edge from inner[h] to inner[j] lies on this plane. Its far corner closes the fan
        // around h and opens the one around j, which is why both arrays are set from one find.
        const Plane& plane = planes[codes[j] & 0x7f];
        const int h = (j + m - 1) % m;
        int far = -1;
        float farDist = m_Tolerance;
        for (int k = 0; k < n; ++k)
        {
            const float d = plane.GetDistanceToPoint(original[k]);
            if (d > farDist)
            {
                farDist = d;
                far = k;
            }
        }
        if (far < 0)
            continue;
        first[j] = far;
        last[h] = far;
        emit(inner[j], inner[h], original[far]);
    }
    // Where an edge leaves a plane the point carries the code of the edge's
    // outside end: its fan starts there, or the wedge between that end and
    // the next plane's far vertex would be left out of the pieces.
    for (int j = 0; j < m; ++j)
        if (first[j] < 0 && codes[j] < 0x80 && codes[j] < n && !SamePoint(inner[j], original[codes[j]]))
            first[j] = codes[j];
    for (int k = 0; k < m; ++k)
    {
        if (first[k] < 0)
            continue;
        // Walks the original outline forward from the first far corner to the last, one triangle
        // per edge. In the square example inner corner 0 starts at original corner 2, takes the
        // edge 2 to 3, and stops at the edge into corner 0, which is already marked.
        for (int a = first[k]; a != last[k];)
        {
            const int b = (a + 1) % n;
            if (used[b] || !emit(inner[k], original[a], original[b]))
                break;
            used[b] = 1;
            a = b;
        }
        if (last[k] < 0)
            continue;
        for (int b = last[k]; b != first[k];)
        {
            const int a = (b + n - 1) % n;
            if (used[a] || !emit(inner[k], original[a], original[b]))
                break;
            used[a] = 1;
            b = a;
        }
    }
}

// Joins two polygons along one shared edge, which they must run in opposite directions, and only
// if the result is convex. The shared corners are counted once, so two triangles give 3 + 3 - 2 =
// 4 corners. On failure out is left as it was.
bool DynamicMesh::MergePolygons(Polygon& out, const Polygon& a, const Polygon& b) const
{
    const int na = int(a.size()), nb = int(b.size());
    if (na < 3 || nb < 3 || na + nb - 2 > kMaxVertsPerPoly)
        return false;
    int ia = -1, ib = -1;
    for (int i = 0; i < na && ia < 0; ++i)
        for (int j = 0; j < nb; ++j)
            if (SamePoint(a[i], b[(j + 1) % nb]) && SamePoint(a[(i + 1) % na], b[j]))
            {
                ia = i;
                ib = j;
                break;
            }
    if (ia < 0)
        return false;
    // The two ends of the shared edge are the only corners whose angle changes, so testing them
    // first rejects most bad joins before anything is built.
    if (Area2D(a[(ia + na - 1) % na], a[ia], b[(ib + 2) % nb]) <= 0.0f)
        return false;
    if (Area2D(a[(ia + 1) % na], a[(ia + 2) % na], b[(ib + nb - 1) % nb]) <= 0.0f)
        return false;
    Polygon merged(kMemTempAlloc);
    for (int k = 0; k < na - 1; ++k)
        merged.push_back(a[(ia + 1 + k) % na]);
    for (int k = 0; k < nb - 1; ++k)
        merged.push_back(b[(ib + 1 + k) % nb]);
    const int n = int(merged.size());
    // The finished outline is checked again with a margin, so corners that are nearly straight
    // also refuse the merge.
    for (int k = 0; k < n; ++k)
        if (Area2D(merged[(k + n - 1) % n], merged[k], merged[(k + 1) % n]) <= 0.01f)
            return false;
    out = merged;
    return true;
}

void DynamicMesh::MergePolygons(std::vector<Polygon>& polys) const
{
    Polygon merged(kMemTempAlloc);
    // Running j from the back means an erase shifts only entries already tried against i. Since
    // polys[i] grows in place, the remaining candidates are tested against the larger polygon.
    for (size_t i = 0; i < polys.size(); ++i)
        for (size_t j = polys.size() - 1; j > i; --j)
            if (MergePolygons(merged, polys[i], polys[j]))
            {
                polys[i] = merged;
                polys.erase(polys.begin() + j);
            }
}

void DynamicMesh::MergePolygons()
{
    Polygon current(kMemTempAlloc), other(kMemTempAlloc), merged(kMemTempAlloc);
    for (size_t i = 0; i < m_Polys.size(); ++i)
    {
        FromPoly(current, m_Polys[i]);
        bool changed = false;
        for (size_t j = m_Polys.size() - 1; j > i && current.size() < size_t(kMaxVertsPerPoly); --j)
        {
            // Polygons with different data must stay apart, as one polygon can carry only one
            // value.
            if (m_PolyData[j] != m_PolyData[i])
                continue;
            FromPoly(other, m_Polys[j]);
            if (!MergePolygons(merged, current, other))
                continue;
            current = merged;
            changed = true;
            m_Polys.erase(m_Polys.begin() + j);
            m_PolyData.erase(m_PolyData.begin() + j);
        }
        // Written back once, after all joins. CreatePolygon clears the neighbours, and the erases
        // above shift indices, so links have to be built after this.
        if (changed)
            m_Polys[i] = CreatePolygon(current, 1);
    }
}

// Returns false when the polygon is to stay as it is; pieces is then not to be used. True with no
// pieces means the polygon lay wholly inside the volume and disappears.
bool DynamicMesh::ClipPoly(int index, const dynamic_array<Plane>& planes, std::vector<Polygon>& pieces) const
{
    Polygon poly(kMemTempAlloc), inner(kMemTempAlloc), scratch(kMemTempAlloc);
    dynamic_array<uint8_t> codes(kMemTempAlloc);
    FromPoly(poly, m_Polys[index]);
    inner = poly;
    Intersection(inner, planes, scratch, codes);
    // Touching along an edge or at a point leaves no area inside.
    if (inner.size() < 3 || std::fabs(FanArea(inner)) <= m_Tolerance * m_Tolerance)
        return false;
    Subtract(pieces, poly, inner, codes, planes);
    MergePolygons(pieces);
    return true;
}

bool DynamicMesh::ClipPolys(const std::vector<DetailHull>& hulls)
{
    PROFILER_AUTO(NavMeshProfiler::kDynamicMeshClipPolys, nullptr);
    bool cut = false;
    std::vector<Polygon> pieces;
    for (const DetailHull& hull : hulls)
    {
        // A hull without planes would clip nothing away, so the whole polygon would count as
        // inside and be removed.
        if (hull.m_Planes.empty())
            continue;
        const size_t count = m_Polys.size();
        dynamic_array<Poly> keptPolys(kMemTempAlloc);
        dynamic_array<int> keptData(kMemTempAlloc);
        dynamic_array<Poly> newPolys(kMemTempAlloc);
        dynamic_array<int> newData(kMemTempAlloc);
        for (size_t i = 0; i < count; ++i)
        {
            const int source = m_PolyData[i];
            // The match is on the polygon's data value, not its index. Pieces inherit that value,
            // so a later hull that names the same source finds them as well.
            const bool mayCut = std::find(hull.m_SourcePolys.begin(), hull.m_SourcePolys.end(), source) != hull.m_SourcePolys.end();
            if (!mayCut || !ClipPoly(int(i), hull.m_Planes, pieces))
            {
                keptPolys.push_back(m_Polys[i]);
                keptData.push_back(source);
                continue;
            }
            cut = true;
            for (const Polygon& piece : pieces)
            {
                newPolys.push_back(CreatePolygon(piece, 1));
                newData.push_back(source);
            }
        }
        // Pieces made by this hull are not cut by it again; later hulls see them.
        for (size_t i = count; i < m_Polys.size(); ++i)
        {
            keptPolys.push_back(m_Polys[i]);
            keptData.push_back(m_PolyData[i]);
        }
        m_Polys = keptPolys;
        m_PolyData = keptData;
        for (size_t i = 0; i < newPolys.size(); ++i)
        {
            m_Polys.push_back(newPolys[i]);
            m_PolyData.push_back(newData[i]);
        }
    }
    return cut;
}

bool DynamicMesh::ClipPolys(const std::vector<dynamic_array<Plane> >& hulls)
{
    std::vector<DetailHull> all(hulls.size());
    for (size_t h = 0; h < hulls.size(); ++h)
    {
        all[h].m_Planes = hulls[h];
        // Lists each distinct data value once, which makes every polygon a candidate for every
        // hull.
        for (size_t i = 0; i < m_PolyData.size(); ++i)
            if (std::find(all[h].m_SourcePolys.begin(), all[h].m_SourcePolys.end(), m_PolyData[i]) == all[h].m_SourcePolys.end())
                all[h].m_SourcePolys.push_back(m_PolyData[i]);
    }
    return ClipPolys(all);
}

// --- clean-up and links ---

void DynamicMesh::FindNeighbors()
{
    PROFILER_AUTO(NavMeshProfiler::kDynamicMeshFindNeighbors, nullptr);
    // The order matters. Collapsing slivers redirects IDs in other polygons and can leave repeats,
    // which the second step removes; only then is it known which vertices are in use, and links
    // need the final polygon indices.
    RemoveDegeneratePolygons();
    RemoveDegenerateEdges();
    RemoveUnusedVertices();
    ConnectPolygons();
}

void DynamicMesh::RemoveDegeneratePolygons()
{
    const float limit = 0.01f * m_Tolerance;
    for (size_t i = 0; i < m_Polys.size();)
    {
        const Poly& p = m_Polys[i];
        bool keep = false;
        if (p.m_VertexCount > 2)
        {
            const Vector3f& first = m_Vertices[p.m_VertexIDs[0]];
            float area = 0.0f, longest = 0.0f;
            for (int k = 1; k < p.m_VertexCount; ++k)
            {
                longest = std::max(longest, SqrMagnitude(m_Vertices[p.m_VertexIDs[k]] - first));
                if (k + 1 < p.m_VertexCount)
                    area += Area2D(first, m_Vertices[p.m_VertexIDs[k]], m_Vertices[p.m_VertexIDs[k + 1]]);
            }
            // Compares the doubled area with the longest reach from the first corner, in effect a
            // height test without a square root. With tolerance 0.1 the limit is 0.001: a sliver
            // 10 long and 0.0005 high gives 0.000025 against 0.0001 and goes. Reversed polygons go
            // too.
            keep = area > 0.0f && area * area > limit * limit * longest;
        }
        if (keep)
            ++i;
        else
            CollapsePolygonUnordered(int(i));
    }
}

// Before the polygon is removed, its edges no longer than the tolerance are collapsed, shortest
// first, in the whole mesh. Neighbours on both sides of a sliver then share vertices instead of
// facing each other across a gap.
void DynamicMesh::CollapsePolygonUnordered(int index)
{
    const float tol2 = m_Tolerance * m_Tolerance;
    int verts[kMaxVertsPerPoly];
    int n = m_Polys[index].m_VertexCount;
    for (int k = 0; k < n; ++k)
        verts[k] = m_Polys[index].m_VertexIDs[k];
    while (n > 2)
    {
        int shortest = -1;
        float best = 0.0f;
        for (int k = 0; k < n; ++k)
        {
            const float len = SqrMagnitude(m_Vertices[verts[k]] - m_Vertices[verts[(k + 1) % n]]);
            if (shortest < 0 || len < best)
            {
                best = len;
                shortest = k;
            }
        }
        if (best > tol2)
            break;
        const int a = verts[shortest], b = verts[(shortest + 1) % n];
        if (a != b)
            CollapseEdge(a, b);
        for (int k = shortest; k + 1 < n; ++k)
            verts[k] = verts[k + 1];
        --n;
    }
    RemovePolygonUnordered(index);
}

void DynamicMesh::CollapseEdge(int from, int to)
{
    for (Poly& p : m_Polys)
        for (int k = 0; k < p.m_VertexCount; ++k)
            if (p.m_VertexIDs[k] == from)
                p.m_VertexIDs[k] = uint16_t(to);
}

// Moves the last polygon into the hole, so loops that call this must look at the same index again.
void DynamicMesh::RemovePolygonUnordered(int index)
{
    m_Polys[index] = m_Polys.back();
    m_Polys.pop_back();
    m_PolyData[index] = m_PolyData.back();
    m_PolyData.pop_back();
}

void DynamicMesh::RemoveDegenerateEdges()
{
    for (size_t i = 0; i < m_Polys.size();)
    {
        Poly& p = m_Polys[i];
        int n = p.m_VertexCount;
        for (int k = 0; k < n && n > 0;)
        {
            // k stays put after a removal so that runs shrink fully: 4, 4, 4, 7, 9 becomes 4, 7,
            // 9. The last ID is compared with the first as well.
            if (p.m_VertexIDs[k] == p.m_VertexIDs[(k + 1) % n])
            {
                for (int m = k; m + 1 < n; ++m)
                    p.m_VertexIDs[m] = p.m_VertexIDs[m + 1];
                --n;
            }
            else
                ++k;
        }
        p.m_VertexCount = uint8_t(n);
        if (n <= 2)
            RemovePolygonUnordered(int(i));
        else
            ++i;
    }
}

// Renumbers vertices in the order polygons first use them; -1 in remap marks one not met yet.
void DynamicMesh::RemoveUnusedVertices()
{
    dynamic_array<int> remap(m_Vertices.size(), -1, kMemTempAlloc);
    dynamic_array<Vector3f> kept(kMemTempAlloc);
    kept.reserve(m_Vertices.size());
    for (Poly& p : m_Polys)
        for (int k = 0; k < p.m_VertexCount; ++k)
        {
            int& slot = remap[p.m_VertexIDs[k]];
            if (slot < 0)
            {
                slot = int(kept.size());
                kept.push_back(m_Vertices[p.m_VertexIDs[k]]);
            }
            p.m_VertexIDs[k] = uint16_t(slot);
        }
    m_Vertices = kept;
    // The welder's chains named the old numbering.
    m_Welder.Reset();
}

// Pairs up edges in two passes. The first records each edge that runs from a lower to a higher ID,
// chained by the lower one; the second looks up edges running the other way. With 3 to 5 in
// polygon 0 and 5 to 3 in polygon 1, one record names both. 0xFFFF marks an open side, so no
// polygon may have that index.
void DynamicMesh::BuildEdgeConnections(dynamic_array<Edge>& edges) const
{
    edges.resize_uninitialized(0);
    dynamic_array<int> first(m_Vertices.size(), -1, kMemTempAlloc);
    dynamic_array<int> next(kMemTempAlloc);
    for (size_t i = 0; i < m_Polys.size(); ++i)
    {
        const Poly& p = m_Polys[i];
        for (int k = 0; k < p.m_VertexCount; ++k)
        {
            const int v0 = p.m_VertexIDs[k], v1 = p.m_VertexIDs[(k + 1) % p.m_VertexCount];
            if (v0 < v1)
            {
                Edge e = {{uint16_t(v0), uint16_t(v1)}, {uint16_t(i), 0xFFFF}, {uint16_t(k), 0xFFFF}};
                next.push_back(first[v0]);
                first[v0] = int(edges.size());
                edges.push_back(e);
            }
        }
    }
    for (size_t i = 0; i < m_Polys.size(); ++i)
    {
        const Poly& p = m_Polys[i];
        for (int k = 0; k < p.m_VertexCount; ++k)
        {
            const int v0 = p.m_VertexIDs[k], v1 = p.m_VertexIDs[(k + 1) % p.m_VertexCount];
            if (v1 >= v0)
                continue;
            for (int e = first[v1]; e != -1; e = next[e])
                if (edges[e].m_Vert[1] == v0 && edges[e].m_Poly[1] == 0xFFFF)
                {
                    edges[e].m_Poly[1] = uint16_t(i);
                    edges[e].m_PolyEdge[1] = uint16_t(k);
                    break;
                }
        }
    }
}

void DynamicMesh::ConnectPolygons()
{
    for (Poly& p : m_Polys)
        for (uint16_t& n : p.m_Neighbours)
            n = 0;
    dynamic_array<Edge> edges(kMemTempAlloc);
    BuildEdgeConnections(edges);
    for (const Edge& e : edges)
    {
        if (e.m_Poly[1] == 0xFFFF)
            continue;
        // Links hold the polygon index plus one, because 0 stands for a border: polygon 0 next to
        // polygon 1 stores 2, and polygon 1 stores 1.
        m_Polys[e.m_Poly[0]].m_Neighbours[e.m_PolyEdge[0]] = uint16_t(e.m_Poly[1] + 1);
        m_Polys[e.m_Poly[1]].m_Neighbours[e.m_PolyEdge[1]] = uint16_t(e.m_Poly[0] + 1);
    }
}
