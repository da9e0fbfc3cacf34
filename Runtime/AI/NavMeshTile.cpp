/*
 * Works out the byte length a tile header implies, checks a native blob before use, and reverses
 * the byte order of stored tiles in place. Validation and body conversion both start from the size
 * rule, then walk the sections in one order with the same strides, so a layout change has to reach
 * all three. The counts are readable only in native order: a foreign tile has its header swapped
 * before its body, a native one its body first. Nothing is allocated or kept between calls.
 */
#include "Runtime/AI/NavMeshTile.h"
#include <cmath>
#include <cstring>

// A tile with 4 vertices, 1 polygon, 1 detail mesh and 2 detail triangles gives 72 + 48 + 32 + 12
// + 16 = 180.
long long dtTileDataSize(const dtTileHeader& h)
{
    // Each sign is tested by itself because a negative term could cancel a positive one in the
    // sum: 2 nodes and -4 triangles add up to 0 extra bytes.
    if (h.vertCount < 0 || h.polyCount < 0 || h.detailMeshCount < 0 || h.detailVertCount < 0 || h.detailTriCount < 0 || h.bvNodeCount < 0)
        return -1;
    return 72LL + 12LL * h.vertCount + 32LL * h.polyCount + 12LL * h.detailMeshCount + 12LL * h.detailVertCount
        + 8LL * h.detailTriCount + 16LL * h.bvNodeCount;
}

namespace
{
bool AllFinite(const float* v, long long count)
{
    for (long long i = 0; i < count; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}
}

bool dtValidateTileData(const unsigned char* data, int dataSize)
{
    // The cast to int keeps the comparison signed, so a negative dataSize is refused too. Nothing
    // in the header may be read before this.
    if (!data || dataSize < int(sizeof(dtTileHeader)))
        return false;
    // The sections are read in place as floats and ints. Every section stride and the header size
    // are multiples of 4, so this one test aligns them all.
    if (reinterpret_cast<uintptr_t>(data) % 4 != 0)
        return false;
    const dtTileHeader* h = reinterpret_cast<const dtTileHeader*>(data);
    if (h->magic != DT_NAVMESH_MAGIC || h->version != DT_NAVMESH_VERSION)
        return false;
    // An exact match is required, which also refuses the -1 of a negative count. From here on the
    // section sizes add up to an int, so the 32-bit pointer steps below cannot overflow.
    if (dtTileDataSize(*h) != dataSize)
        return false;
    // Cells the tile grid can name (positions are clamped to this range), so
    // that neighbour cells and cell ranges stay inside int.
    if (h->x < -16777216 || h->x > 16777216 || h->y < -16777216 || h->y > 16777216)
        return false;
    // Polygon and vertex indices are 16-bit, and so is the reference's index.
    if (h->polyCount > 0xffff || h->vertCount > 0xffff)
        return false;
    if (h->detailMeshCount < h->polyCount)
        return false;
    if (!AllFinite(h->bmin, 3) || !AllFinite(h->bmax, 3) || !std::isfinite(h->bvQuantFactor))
        return false;

    const unsigned char* d = data + sizeof(dtTileHeader);
    const float* verts = reinterpret_cast<const float*>(d);
    d += 12 * h->vertCount;
    const dtPoly* polys = reinterpret_cast<const dtPoly*>(d);
    d += 32 * h->polyCount;
    const dtDetailMesh* dmeshes = reinterpret_cast<const dtDetailMesh*>(d);
    d += 12 * h->detailMeshCount;
    const float* dverts = reinterpret_cast<const float*>(d);
    d += 12 * h->detailVertCount;
    const dtDetailTri* dtris = reinterpret_cast<const dtDetailTri*>(d);
    d += 8 * h->detailTriCount;
    const dtTileBVNode* nodes = reinterpret_cast<const dtTileBVNode*>(d);

    if (!AllFinite(verts, 3LL * h->vertCount) || !AllFinite(dverts, 3LL * h->detailVertCount))
        return false;

    for (int p = 0; p < h->polyCount; ++p)
    {
        const dtPoly& poly = polys[p];
        // Has to precede the corner loop, which indexes the six-entry arrays up to this count.
        if (poly.vertCount < 3 || poly.vertCount > DT_VERTS_PER_POLYGON)
            return false;
        if (poly.area >= DT_MAX_AREAS)
            return false;
        for (int k = 0; k < poly.vertCount; ++k)
        {
            if (poly.verts[k] >= h->vertCount)
                return false;
            const unsigned short code = poly.neis[k];
            if (code & DT_EXT_LINK)
            {
                // Tests all 15 low bits although dtBorderSide keeps only 8: 0x8102 would read as
                // side 2 there, but gives 258 here and is refused.
                if ((code & 0x7fff) > 7)
                    return false;
            }
            else if (code != 0 && int(code) - 1 >= h->polyCount)
                return false;
        }
    }
    for (int p = 0; p < h->polyCount; ++p)
    {
        const dtDetailMesh& dm = dmeshes[p];
        // Widened because a vertBase of 0xffffffff plus one vertex would wrap to 0 in 32 bits and
        // pass.
        if ((long long)dm.vertBase + dm.vertCount > h->detailVertCount)
            return false;
        if ((long long)dm.triBase + dm.triCount > h->detailTriCount)
            return false;
        // Triangle corners index the polygon's own corners and the extra detail vertices as one
        // range: a quad with one extra vertex accepts 0 to 4.
        const int corners = polys[p].vertCount + dm.vertCount;
        for (int t = 0; t < dm.triCount; ++t)
        {
            const dtDetailTri& tri = dtris[dm.triBase + t];
            for (int k = 0; k < 3; ++k)
                if (tri.verts[k] >= corners)
                    return false;
        }
    }
    // A skip may land exactly on the end but not beyond it: with 5 nodes, node 2 may hold -3 but
    // not -4. The subtraction is 64-bit so that the lowest int can be negated.
    for (int n = 0; n < h->bvNodeCount; ++n)
    {
        const int i = nodes[n].i;
        if (i >= 0)
        {
            if (i >= h->polyCount)
                return false;
        }
        else if ((long long)n - (long long)i > h->bvNodeCount)
            return false;
    }
    return true;
}

void swapEndian(unsigned short* v)
{
    unsigned char* x = reinterpret_cast<unsigned char*>(v);
    const unsigned char t = x[0];
    x[0] = x[1];
    x[1] = t;
}
void swapEndian(short* v) { swapEndian(reinterpret_cast<unsigned short*>(v)); }
void swapEndian(unsigned int* v)
{
    unsigned char* x = reinterpret_cast<unsigned char*>(v);
    unsigned char t = x[0]; x[0] = x[3]; x[3] = t;
    t = x[1]; x[1] = x[2]; x[2] = t;
}
void swapEndian(int* v) { swapEndian(reinterpret_cast<unsigned int*>(v)); }
// Swapped as an integer, so a reversed pattern that happens to be a NaN is never loaded as a float
// and cannot be altered.
void swapEndian(float* v) { swapEndian(reinterpret_cast<unsigned int*>(v)); }

namespace
{
int Reversed(int v)
{
    swapEndian(&v);
    return v;
}
}

bool dtNavMeshHeaderSwapEndian(unsigned char* data)
{
    dtTileHeader* h = reinterpret_cast<dtTileHeader*>(data);
    const bool native = h->magic == DT_NAVMESH_MAGIC && h->version == DT_NAVMESH_VERSION;
    // Magic and version must agree on the order; a native magic beside a reversed version matches
    // neither test.
    const bool foreign = h->magic == Reversed(DT_NAVMESH_MAGIC) && h->version == Reversed(DT_NAVMESH_VERSION);
    if (!native && !foreign)
        return false;
    // Every field of the header is 4 bytes.
    unsigned int* words = reinterpret_cast<unsigned int*>(data);
    for (unsigned k = 0; k < sizeof(dtTileHeader) / 4; ++k)
        swapEndian(&words[k]);
    return true;
}

bool dtNavMeshDataSwapEndian(unsigned char* data, int dataSize)
{
    dtTileHeader* h = reinterpret_cast<dtTileHeader*>(data);
    if (h->magic != DT_NAVMESH_MAGIC || h->version != DT_NAVMESH_VERSION)
        return false;
    // A size above dataSize stops here with nothing written. A smaller one goes on, is converted,
    // and is reported only by the final comparison.
    const long long size = dtTileDataSize(*h);
    if (size < 0 || size > dataSize)
        return false;

    unsigned char* d = data + sizeof(dtTileHeader);
    float* verts = reinterpret_cast<float*>(d);
    d += 12 * h->vertCount;
    dtPoly* polys = reinterpret_cast<dtPoly*>(d);
    d += 32 * h->polyCount;
    dtDetailMesh* dmeshes = reinterpret_cast<dtDetailMesh*>(d);
    d += 12 * h->detailMeshCount;
    float* dverts = reinterpret_cast<float*>(d);
    d += 12 * h->detailVertCount;
    dtDetailTri* dtris = reinterpret_cast<dtDetailTri*>(d);
    d += 8 * h->detailTriCount;
    dtTileBVNode* nodes = reinterpret_cast<dtTileBVNode*>(d);

    for (int i = 0; i < h->vertCount * 3; ++i)
        swapEndian(&verts[i]);
    for (int i = 0; i < h->polyCount; ++i)
    {
        dtPoly* p = &polys[i];
        // All six slots are swapped, not just the vertCount in use, so unused entries survive a
        // round trip as well.
        for (int k = 0; k < DT_VERTS_PER_POLYGON; ++k)
        {
            swapEndian(&p->verts[k]);
            swapEndian(&p->neis[k]);
        }
        swapEndian(&p->flags);
    }
    for (int i = 0; i < h->detailMeshCount; ++i)
    {
        // The overload follows the field type: the two bases swap 4 bytes, the two counts 2.
        // Changing a field's type changes its conversion.
        swapEndian(&dmeshes[i].vertBase);
        swapEndian(&dmeshes[i].triBase);
        swapEndian(&dmeshes[i].vertCount);
        swapEndian(&dmeshes[i].triCount);
    }
    for (int i = 0; i < h->detailVertCount * 3; ++i)
        swapEndian(&dverts[i]);
    for (int i = 0; i < h->detailTriCount; ++i)
    {
        for (int k = 0; k < 3; ++k)
            swapEndian(&dtris[i].verts[k]);
        swapEndian(&dtris[i].flags);
    }
    for (int i = 0; i < h->bvNodeCount; ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            swapEndian(&nodes[i].bmin[k]);
            swapEndian(&nodes[i].bmax[k]);
        }
        swapEndian(&nodes[i].i);
    }
    return size == dataSize;
}
