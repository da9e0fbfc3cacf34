/*
 * Makes navmesh tiles in memory and turns them into blobs. Vertices and polygons are added by hand
 * or by the grid maker, which also sets edge codes, detail points and the tree options; a layout
 * repeats the grid maker for neighbouring tiles. Writing leaves the tile unchanged: it flattens
 * the polygons into records, finds the bounds, builds the bounding-volume tree, applies the
 * requested damage in list order and only then emits the bytes. That order matters, because the
 * tree is built from indices that damage may push out of range.
 */
#include "Tools/BuildWriter/NavMeshTileWriter.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
// Collects the output bytes. Wider values are copied in native order and reversed on request, so
// one sequence of calls serves both byte orders.
class Bytes
{
public:
    explicit Bytes(bool swap) : m_Swap(swap) {}
    void U32(uint32_t v)
    {
        unsigned char b[4];
        std::memcpy(b, &v, 4);
        if (m_Swap)
        {
            std::swap(b[0], b[3]);
            std::swap(b[1], b[2]);
        }
        m_Out.insert(m_Out.end(), b, b + 4);
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    // Goes through the bit pattern, so a swapped float is never held as a float and its bits stay
    // exact.
    void F32(float v)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        U32(u);
    }
    void U16(uint16_t v)
    {
        unsigned char b[2];
        std::memcpy(b, &v, 2);
        if (m_Swap)
            std::swap(b[0], b[1]);
        m_Out.insert(m_Out.end(), b, b + 2);
    }
    void U8(uint8_t v) { m_Out.push_back(v); }
    std::vector<unsigned char>& out() { return m_Out; }

private:
    bool m_Swap;
    std::vector<unsigned char> m_Out;
};

struct BvItem
{
    int bmin[3];
    int bmax[3];
    int poly;
};

// A leaf holds its polygon index in i, zero or above; an internal node holds a negative count that
// covers itself and all nodes below it.
struct BvNode
{
    uint16_t bmin[3];
    uint16_t bmax[3];
    int i;
};

int QuantClamp(float v)
{
    // Written as a negated test so that NaN also becomes 0, along with negatives. The upper clamp
    // keeps the result within 16 bits: 70000 becomes 65535.
    if (!(v > 0.0f))
        return 0;
    return v >= 65535.0f ? 65535 : int(v);
}

// Depth-first: a node before its subtree; internal nodes hold -(subtree size).
void BuildTree(std::vector<BvItem>& items, int begin, int end, std::vector<BvNode>& nodes)
{
    // The range must not be empty, since an empty one would split into empty halves without end.
    // For n items the tree has 2n - 1 nodes.
    const int at = int(nodes.size());
    nodes.push_back(BvNode());
    // This reference is good only until the recursive calls, which grow the vector and may move
    // it; after them the node is reached by index again.
    BvNode& node = nodes[at];
    int lo[3] = {65535, 65535, 65535}, hi[3] = {0, 0, 0};
    for (int k = begin; k < end; ++k)
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], items[k].bmin[a]);
            hi[a] = std::max(hi[a], items[k].bmax[a]);
        }
    for (int a = 0; a < 3; ++a)
    {
        node.bmin[a] = uint16_t(lo[a]);
        node.bmax[a] = uint16_t(hi[a]);
    }
    if (end - begin == 1)
    {
        nodes[at].i = items[begin].poly;
        return;
    }
    // Splits along the longest side of the box; on a tie the lower axis wins.
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (hi[a] - lo[a] > hi[axis] - lo[axis])
            axis = a;
    // The sum of min and max orders by centre without a division. Equal centres fall back to the
    // polygon index, so the same input gives the same tree whatever std::sort does with ties.
    std::sort(items.begin() + begin, items.begin() + end, [axis](const BvItem& p, const BvItem& q) {
        return p.bmin[axis] + p.bmax[axis] < q.bmin[axis] + q.bmax[axis] || (p.bmin[axis] + p.bmax[axis] == q.bmin[axis] + q.bmax[axis] && p.poly < q.poly);
    });
    const int mid = begin + (end - begin) / 2;
    BuildTree(items, begin, mid, nodes);
    BuildTree(items, mid, end, nodes);
    // With three items the root is node 0, its left leaf node 1 and its right subtree nodes 2 to
    // 4, so the root gets -5 and node 2 gets -3. A walker that misses a box adds that count to its
    // position to skip the subtree.
    nodes[at].i = -(int(nodes.size()) - at);
}
}

int NavMeshTileWriter::AddVertex(float vx, float vy, float vz)
{
    verts.push_back(vx);
    verts.push_back(vy);
    verts.push_back(vz);
    return int(verts.size() / 3) - 1;
}

int NavMeshTileWriter::AddPolygon(const std::vector<int>& corners, const std::vector<uint16_t>& neis, unsigned char area)
{
    Polygon p;
    p.verts = corners;
    p.neis = neis;
    // Missing edge codes become walls and surplus ones are dropped, so there is one code per
    // corner.
    p.neis.resize(corners.size(), 0);
    p.area = area;
    // Area 3 gives flag 8. Areas from 32 up get no flag, as a shift that wide is undefined for a
    // 32-bit value.
    p.flags = area < 32 ? 1u << area : 0u;
    polygons.push_back(p);
    return int(polygons.size()) - 1;
}

int NavMeshTileWriter::GridPolygonAt(const GridSpec& spec, int cx, int cz, int side)
{
    if (cx < 0 || cz < 0 || cx >= spec.cells || cz >= spec.cells)
        return -1;
    int index = 0;
    // Counts polygons in the order in which the grid maker adds them, so a neighbour's index is
    // known before that polygon exists. Kinds 1, 2, 0, 1 along the first row start at indices 0,
    // 1, none and 3. Both loops have to change together.
    for (int z = 0; z < spec.cells; ++z)
        for (int xx = 0; xx < spec.cells; ++xx)
        {
            const int kind = spec.cellKind ? spec.cellKind(xx, z) : 1;
            if (xx == cx && z == cz)
            {
                if (kind == 0)
                    return -1;
                if (kind == 1)
                    return index;
                // Triangles: the first holds the -x and +z edges, the second +x and -z.
                return (side == 4 || side == 2) ? index : index + 1;
            }
            index += kind == 0 ? 0 : kind;
        }
    return -1;
}

NavMeshTileWriter NavMeshTileWriter::Grid(const GridSpec& spec)
{
    NavMeshTileWriter w;
    w.x = spec.tileX;
    w.y = spec.tileY;
    const int n = spec.cells;
    const float cell = spec.tileSize / float(n);
    const float ox = float(spec.tileX) * spec.tileSize;
    const float oz = float(spec.tileY) * spec.tileSize;
    auto height = [&](float px, float pz) { return spec.height ? spec.height(px, pz) : 0.0f; };
    for (int z = 0; z <= n; ++z)
        for (int xx = 0; xx <= n; ++xx)
        {
            // The last column and row take origin plus tileSize directly, because the rounding of
            // n * cell could shift the tile border.
            const float px = xx == n ? ox + spec.tileSize : ox + float(xx) * cell;
            const float pz = z == n ? oz + spec.tileSize : oz + float(z) * cell;
            w.AddVertex(px, height(px, pz), pz);
        }
    auto vid = [n](int xx, int z) { return z * (n + 1) + xx; };
    // Gives the edge code for one side of a cell: 0 when closed or facing a hole, the border code
    // at the tile's rim, otherwise the neighbour's index plus one. The edge test gets cell numbers
    // counted across tiles, so both tiles at a border ask about the same line of cells.
    auto code = [&](int cx, int cz, int side) -> uint16_t {
        if (spec.edgeOpen && !spec.edgeOpen(spec.tileX * n + cx, spec.tileY * n + cz, side))
            return 0;
        int nx = cx, nz = cz;
        if (side == 0) nx++;
        if (side == 2) nz++;
        if (side == 4) nx--;
        if (side == 6) nz--;
        if (nx < 0 || nz < 0 || nx >= n || nz >= n)
            return spec.borders ? uint16_t(0x8000 | side) : 0;
        // Adding 4 modulo 8 turns a side into the facing one, 6 into 2, which picks the right
        // triangle when the neighbour is split.
        const int p = GridPolygonAt(spec, nx, nz, (side + 4) & 7);
        return p < 0 ? 0 : uint16_t(p + 1);
    };
    for (int z = 0; z < n; ++z)
        for (int xx = 0; xx < n; ++xx)
        {
            const int kind = spec.cellKind ? spec.cellKind(xx, z) : 1;
            const unsigned char area = (unsigned char)(spec.cellArea ? spec.cellArea(xx, z) : 0);
            // Corners run from (x, z) by way of +z, so the edges in order face -x, +z, +x and -z;
            // the codes passed below follow that order.
            const int v0 = vid(xx, z), v1 = vid(xx, z + 1), v2 = vid(xx + 1, z + 1), v3 = vid(xx + 1, z);
            if (kind == 1)
                w.AddPolygon({v0, v1, v2, v3}, {code(xx, z, 4), code(xx, z, 2), code(xx, z, 0), code(xx, z, 6)}, area);
            else if (kind == 2)
            {
                // The two triangles point at each other across the diagonal. Codes are index plus
                // one, so the first stores first + 2 and the second first + 1.
                const int first = int(w.polygons.size());
                w.AddPolygon({v0, v1, v2}, {code(xx, z, 4), code(xx, z, 2), uint16_t(first + 2)}, area);
                w.AddPolygon({v0, v2, v3}, {uint16_t(first + 1), code(xx, z, 0), code(xx, z, 6)}, area);
            }
        }
    for (Polygon& p : w.polygons)
    {
        const int nv = int(p.verts.size());
        // Without extra points the detail triangles stay empty, and writing fills in the plain
        // corner fan.
        if (!spec.detailCentre && !spec.detailEdgePoints)
            continue;
        float c[3] = {0, 0, 0};
        for (int k = 0; k < nv; ++k)
            for (int a = 0; a < 3; ++a)
                c[a] += w.verts[p.verts[k] * 3 + a] / float(nv);
        int centre = -1;
        if (spec.detailCentre)
        {
            // The averaged height is replaced by the surface height at the centre, so the extra
            // point follows the surface rather than the flat polygon.
            c[1] = height(c[0], c[2]);
            p.detailVerts.insert(p.detailVerts.end(), {c[0], c[1], c[2]});
            centre = nv;
        }
        std::vector<int> mids(nv, -1);
        if (spec.detailEdgePoints)
            for (int k = 0; k < nv; ++k)
            {
                const float* a = &w.verts[p.verts[k] * 3];
                const float* b = &w.verts[p.verts[(k + 1) % nv] * 3];
                const float mx = (a[0] + b[0]) * 0.5f, mz = (a[2] + b[2]) * 0.5f;
                // Detail indices start after the corners. A quad with a centre and edge points has
                // corners 0 to 3, centre 4 and edge points 5 to 8. Both polygons on an edge
                // compute the same midpoint, as the sum does not depend on corner order.
                mids[k] = nv + int(p.detailVerts.size() / 3);
                p.detailVerts.insert(p.detailVerts.end(), {mx, height(mx, mz), mz});
            }
        if (centre < 0)
        {
            // Edge points alone: a fan from corner 0 through the edge points.
            std::vector<int> ring;
            // For a quad the ring is 0, 4, 1, 5, 2, 6, 3, 7, which makes six triangles.
            for (int k = 0; k < nv; ++k)
            {
                ring.push_back(k);
                ring.push_back(mids[k]);
            }
            for (size_t k = 1; k + 1 < ring.size(); ++k)
                p.detailTris.insert(p.detailTris.end(), {0, uint16_t(ring[k]), uint16_t(ring[k + 1]), 0});
            continue;
        }
        // Each triangle puts its first two points on the polygon's outline and the centre last,
        // with edge flags 1. A quad gets four triangles, or eight when its edges are halved.
        for (int k = 0; k < nv; ++k)
        {
            const int a = k, b = (k + 1) % nv;
            if (mids[k] >= 0)
            {
                p.detailTris.insert(p.detailTris.end(), {uint16_t(a), uint16_t(mids[k]), uint16_t(centre), 1});
                p.detailTris.insert(p.detailTris.end(), {uint16_t(mids[k]), uint16_t(b), uint16_t(centre), 1});
            }
            else
                p.detailTris.insert(p.detailTris.end(), {uint16_t(a), uint16_t(b), uint16_t(centre), 1});
        }
    }
    w.bvTree = spec.bvTree;
    // The default 8-unit tile with 4 cells has a cell size of 2 and so a factor of 0.5: tree boxes
    // count in whole cells.
    const float cs = spec.cellSize > 0.0f ? spec.cellSize : cell;
    w.bvQuantFactor = 1.0f / cs;
    return w;
}

std::vector<NavMeshTileWriter> NavMeshTileWriter::Layout(const GridSpec& spec, int x0, int y0, int tilesX, int tilesY)
{
    std::vector<NavMeshTileWriter> tiles;
    for (int ty = 0; ty < tilesY; ++ty)
        for (int tx = 0; tx < tilesX; ++tx)
        {
            // Only the tile position differs between the copies. Cell callbacks receive cell
            // numbers within the tile, so holes and areas repeat in each tile, while height
            // receives world positions.
            GridSpec s = spec;
            s.tileX = x0 + tx;
            s.tileY = y0 + ty;
            tiles.push_back(Grid(s));
        }
    return tiles;
}

std::vector<unsigned char> NavMeshTileWriter::Write(bool foreignOrder) const
{
    // Records in native form first, damage applied, then written field by field.
    std::vector<float> vs = verts;
    // The fixed-size polygon record, with six slots for corners and six for edges; unused slots
    // stay 0.
    struct PolyRec
    {
        uint16_t v[6] = {0, 0, 0, 0, 0, 0};
        uint16_t n[6] = {0, 0, 0, 0, 0, 0};
        uint32_t flags = 0;
        uint8_t vertCount = 0;
        uint8_t area = 0;
    };
    struct DetailRec
    {
        uint32_t vertBase, triBase;
        uint16_t vertCount, triCount;
    };
    std::vector<PolyRec> polys;
    std::vector<DetailRec> dmeshes;
    std::vector<float> dverts;
    std::vector<uint16_t> dtris;
    for (const Polygon& p : polygons)
    {
        PolyRec r;
        r.vertCount = uint8_t(p.verts.size());
        for (size_t k = 0; k < p.verts.size() && k < 6; ++k)
        {
            r.v[k] = uint16_t(p.verts[k]);
            r.n[k] = k < p.neis.size() ? p.neis[k] : 0;
        }
        r.flags = p.flags;
        r.area = p.area;
        polys.push_back(r);
        DetailRec d;
        // Bases count whole vertices (three floats) and whole triangles (four numbers), and are
        // taken before this polygon's data is appended.
        d.vertBase = uint32_t(dverts.size() / 3);
        d.triBase = uint32_t(dtris.size() / 4);
        d.vertCount = uint16_t(p.detailVerts.size() / 3);
        dverts.insert(dverts.end(), p.detailVerts.begin(), p.detailVerts.end());
        // The default fan for a quad is 0, 1, 2 and 0, 2, 3. With noDetailTris set and no
        // triangles given, the polygon gets a triangle count of 0.
        if (!p.detailTris.empty())
            dtris.insert(dtris.end(), p.detailTris.begin(), p.detailTris.end());
        else if (!p.noDetailTris)
            for (size_t k = 1; k + 1 < p.verts.size(); ++k)
                dtris.insert(dtris.end(), {0, uint16_t(k), uint16_t(k + 1), 0});
        d.triCount = uint16_t(dtris.size() / 4 - d.triBase);
        dmeshes.push_back(d);
    }

    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // A tile without vertices also takes the explicit bounds, since the inverted start values
    // would otherwise be written. Detail vertices do not widen the computed bounds.
    if (explicitBounds || vs.empty())
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = bmin[a];
            hi[a] = bmax[a];
        }
    else
        for (size_t i = 0; i < vs.size(); i += 3)
            for (int a = 0; a < 3; ++a)
            {
                lo[a] = std::min(lo[a], vs[i + a]);
                hi[a] = std::max(hi[a], vs[i + a]);
            }

    std::vector<BvNode> nodes;
    if (bvTree && !polys.empty())
    {
        std::vector<BvItem> items;
        for (size_t p = 0; p < polys.size(); ++p)
        {
            BvItem it;
            float pmin[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, pmax[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
            for (int k = 0; k < polys[p].vertCount; ++k)
                for (int a = 0; a < 3; ++a)
                {
                    pmin[a] = std::min(pmin[a], vs[polys[p].v[k] * 3 + a]);
                    pmax[a] = std::max(pmax[a], vs[polys[p].v[k] * 3 + a]);
                }
            for (int a = 0; a < 3; ++a)
            {
                // The minimum rounds down and the maximum up, so rounding never shrinks a box:
                // with factor 0.5, a span of 3 to 5 above the lower bound becomes 1 to 3.
                it.bmin[a] = QuantClamp(std::floor((pmin[a] - lo[a]) * bvQuantFactor));
                it.bmax[a] = QuantClamp(std::ceil((pmax[a] - lo[a]) * bvQuantFactor));
            }
            it.poly = int(p);
            items.push_back(it);
        }
        BuildTree(items, 0, int(items.size()), nodes);
    }

    // Section sizes before damage, in the order vertices, polygons, detail records, detail
    // vertices, detail triangles, tree nodes.
    int counts[6] = {int(vs.size() / 3), int(polys.size()), int(dmeshes.size()), int(dverts.size() / 3), int(dtris.size() / 4), int(nodes.size())};
    for (const Damage& d : damage)
    {
        // A polygon number out of range, negative ones included through the unsigned cast, selects
        // polygon 0.
        const size_t p = size_t(d.polygon) < polys.size() ? size_t(d.polygon) : 0;
        switch (d.kind)
        {
            case kDamagePolyVertCount: polys[p].vertCount = uint8_t(d.value); break;
            // With value 0 this is the first index past the end: 25 vertices give 25.
            case kDamageVertexIndex: polys[p].v[0] = uint16_t(counts[0] + d.value); break;
            // Edge codes are index plus one, so the extra 1 makes value 0 name the first polygon
            // that does not exist.
            case kDamageNeighbourIndex: polys[p].n[0] = uint16_t(counts[1] + 1 + d.value); break;
            case kDamageBorderSide: polys[p].n[0] = uint16_t(0x8000 | (8 + d.value)); break;
            case kDamageDetailTriIndex:
                // Only a polygon with detail triangles can be damaged this way. Four corners and
                // one extra point make 5 the first bad index, stored as the first corner of its
                // first triangle.
                if (dmeshes[p].triCount)
                    dtris[dmeshes[p].triBase * 4] = uint16_t(polys[p].vertCount + dmeshes[p].vertCount + d.value);
                break;
            case kDamageBvLeaf:
                // Changes the first leaf in depth-first order and leaves the others as they are.
                for (BvNode& n : nodes)
                    if (n.i >= 0)
                    {
                        n.i = counts[1] + d.value;
                        break;
                    }
                break;
            case kDamageBvSkip:
                // An undamaged root skips exactly the node count, so one more already leads past
                // the end. A tree of a single node is a leaf and has no skip to damage.
                if (!nodes.empty() && nodes[0].i < 0)
                    nodes[0].i = -(counts[5] + 1 + d.value);
                break;
            case kDamageArea: polys[p].area = uint8_t(d.value); break;
            case kDamageCutDetailTris:
                if (!dtris.empty())
                    dtris.resize(dtris.size() - 4);
                break;
            case kDamageCutDetailVerts:
                if (!dverts.empty())
                    dverts.resize(dverts.size() - 3);
                break;
            case kDamageNone: break;
        }
    }
    // The cuts shorten these two sections, so their counts are taken again to keep the header in
    // step with the bytes that follow. The per-polygon records keep the old ranges, which is what
    // the cuts are meant to expose.
    counts[3] = int(dverts.size() / 3);
    counts[4] = int(dtris.size() / 4);

    Bytes b(foreignOrder);
    b.I32(0x444E4156);
    b.I32(16);
    b.I32(x);
    b.I32(y);
    b.U32(reserved);
    // The header lists polygons before vertices, unlike the counts array, while the sections below
    // start with the vertices.
    b.I32(counts[1]);
    b.I32(counts[0]);
    b.I32(counts[2]);
    b.I32(counts[3]);
    b.I32(counts[4]);
    b.I32(counts[5]);
    for (int a = 0; a < 3; ++a)
        b.F32(lo[a]);
    for (int a = 0; a < 3; ++a)
        b.F32(hi[a]);
    b.F32(bvQuantFactor);
    for (float v : vs)
        b.F32(v);
    for (const PolyRec& r : polys)
    {
        for (int k = 0; k < 6; ++k)
            b.U16(r.v[k]);
        for (int k = 0; k < 6; ++k)
            b.U16(r.n[k]);
        b.U32(r.flags);
        b.U8(r.vertCount);
        b.U8(r.area);
        // Two zero bytes bring the polygon record to 32 bytes: 24 for the slots, 4 for the flags,
        // 2 for count and area.
        b.U8(0);
        b.U8(0);
    }
    for (const DetailRec& d : dmeshes)
    {
        b.U32(d.vertBase);
        b.U32(d.triBase);
        b.U16(d.vertCount);
        b.U16(d.triCount);
    }
    for (float v : dverts)
        b.F32(v);
    for (uint16_t v : dtris)
        b.U16(v);
    // Each node takes 16 bytes: six quantized bounds and the signed index, whose sign tells leaf
    // from internal node.
    for (const BvNode& n : nodes)
    {
        for (int k = 0; k < 3; ++k)
            b.U16(n.bmin[k]);
        for (int k = 0; k < 3; ++k)
            b.U16(n.bmax[k]);
        b.I32(n.i);
    }
    return b.out();
}
