/*
 * Keeps navigation tiles in a slot array hashed by grid cell, links their polygons into a graph
 * and answers box and nearest-polygon queries. init has to run before addTile, which points a slot
 * into the given data block, links the tile's polygons to each other and then to those of the
 * eight surrounding cells. removeTile takes those links out again and changes the slot's salt, so
 * that older references stop matching. Links sit in one shared pool as lists chained by index,
 * with one list head per polygon. Queries turn a position into cells, cells into tiles through the
 * hash, and pass candidate polygons to a callback.
 */
#include "Runtime/AI/NavMesh.h"
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include "Runtime/AI/NavMeshCommon.h"

// Frees the block as raw memory; no destructor runs for the items, so T has to be plain data.
template <class T>
dtFreeList<T>::~dtFreeList()
{
    dtFree(m_Items);
}

// Pops the head of the free chain and returns its index, or -1 when the pool can't grow. Growth
// may move the whole block, so pointers and references to items don't survive a call: keep indices
// and take the reference after alloc returns.
template <class T>
int dtFreeList<T>::alloc()
{
    if (m_First == -1)
    {
        // The size is worked out in 64 bits so that doubling can't overflow before it is checked;
        // the block's byte size has to fit an int for dtRealloc.
        const long long grown = m_Capacity ? 2LL * m_Capacity : 4;
        if (grown <= m_Capacity || grown * (long long)sizeof(T) > INT_MAX)
            return -1;
        T* items = static_cast<T*>(dtRealloc(m_Items, int(grown * sizeof(T))));
        if (!items)
            return -1;
        // Stored only after the null check, so a failed growth leaves the old items and capacity
        // as they were.
        m_Items = items;
        // Pushed from the top down so that the lowest new index comes out first: growing from 0 to
        // 4 gives the chain 0, 1, 2, 3, -1.
        for (int i = int(grown) - 1; i >= m_Capacity; --i)
        {
            m_Items[i].next = m_First;
            m_First = i;
        }
        m_Capacity = int(grown);
    }
    const int i = m_First;
    m_First = m_Items[i].next;
    // Zero is a valid index, not an end marker, so the caller must set next before anyone walks a
    // list through this item.
    m_Items[i].next = 0;
    return i;
}

// The member bodies are in this source file, so other files can link only against the
// instantiations named here. A pool of another item type needs its own line.
template class dtFreeList<dtLink>;

namespace
{
// Floors a finite quotient clamped to the tile grid's range; NaN counts as 0.
int FloorClamped(float q)
{
    if (!(q == q))
        return 0;
    // Clamping comes before the cast because converting a float outside int's range is undefined.
    // Floor rather than truncation keeps cells the same width across zero: -0.5 gives -1, not 0.
    q = dtClamp(q, -16777216.0f, 16777216.0f);
    return int(std::floor(q));
}

bool OverlapQuantBounds(const unsigned short* amin, const unsigned short* amax, const unsigned short* bmin, const unsigned short* bmax)
{
    return amin[0] <= bmax[0] && amax[0] >= bmin[0] && amin[1] <= bmax[1] && amax[1] >= bmin[1] && amin[2] <= bmax[2] && amax[2] >= bmin[2];
}

bool OverlapBounds(const float* amin, const float* amax, const float* bmin, const float* bmax)
{
    return amin[0] <= bmax[0] && amax[0] >= bmin[0] && amin[1] <= bmax[1] && amax[1] >= bmin[1] && amin[2] <= bmax[2] && amax[2] >= bmin[2];
}

// Truncates a quantized coordinate, held inside the 16-bit grid.
int Quantize(float v)
{
    // Written as a negated test so that NaN also lands here and becomes 0.
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return int(v);
}

// A point on a polygon edge: t is its fraction along the edge, from 0 at the first vertex to 1 at
// the second, and p its position.
struct EdgePoint
{
    float t;
    float p[3];
};

// Heights along u for the converted edge points: (u, y) pairs.
float HeightAt(const float* a, const float* b, float u)
{
    const float du = b[0] - a[0];
    // A segment with no extent along u has no slope to interpolate, so the first point's height
    // stands in and the division is avoided.
    if (du == 0.0f)
        return a[1];
    return a[1] + (b[1] - a[1]) * ((u - a[0]) / du);
}

// Projects edge points onto the axis that runs along the given tile side, z for sides 0 and 4 and
// x for 2 and 6, and puts them in ascending order. Any other side gives all zeros, which
// SegmentsConnect then rejects for lack of overlap.
void ToAxisPairs(const float* pts, int n, int side, float* out)
{
    for (int i = 0; i < n; ++i)
    {
        const float* p = &pts[i * 3];
        float u = 0.0f, y = 0.0f;
        if (side == 0 || side == 4)
        {
            u = p[2];
            y = p[1];
        }
        else if (side == 2 || side == 6)
        {
            u = p[0];
            y = p[1];
        }
        out[i * 2] = u;
        out[i * 2 + 1] = y;
    }
    // Two polygons that share a border usually run along it in opposite directions, so one of the
    // two lists has to be turned round before their spans can be compared.
    if (n >= 2 && !(out[0] < out[(n - 1) * 2]))
    {
        for (int i = 0, j = n - 1; i < j; ++i, --j)
        {
            dtSwap(out[i * 2], out[j * 2]);
            dtSwap(out[i * 2 + 1], out[j * 2 + 1]);
        }
    }
}

// Tells whether two (u, y) segments overlap along u and meet in height there. Both must be in
// ascending u; h is a squared height tolerance.
bool SegmentsConnect(const float* a0, const float* a1, const float* b0, const float* b1, float h)
{
    // Shrinking the overlap by 0.01 at each end rejects segments that merely touch: spans 0 to 1
    // and 1 to 2 give lo 1.01 and hi 0.99, while 0 to 1 and 0.5 to 2 give 0.51 to 0.99.
    const float lo = dtMax(a0[0], b0[0]) + 0.01f;
    const float hi = dtMin(a1[0], b1[0]) - 0.01f;
    if (!(lo <= hi))
        return false;
    const float dlo = HeightAt(b0, b1, lo) - HeightAt(a0, a1, lo);
    const float dhi = HeightAt(b0, b1, hi) - HeightAt(a0, a1, hi);
    // Opposite signs mean that the segments cross within the overlap, which counts as connected
    // even if both ends are further apart than the tolerance.
    return dlo * dhi < 0.0f || dlo * dlo <= h || dhi * dhi <= h;
}

// Packs an edge fraction into a byte, truncating: 0.5 becomes 127. Values outside 0 to 1 are held
// at the ends, and NaN becomes 0.
unsigned char EdgeFraction(float t)
{
    if (!(t > 0.0f))
        return 0;
    if (t >= 1.0f)
        return 255;
    return (unsigned char)(t * 255.0f);
}
}

// Edge point of a polygon closest to pos in x-z (pos itself when inside).
void dtClosestPointOnPolyBoundary(const dtMeshTile* tile, const dtPoly* poly, const float* pos, float* closest)
{
    float verts[DT_VERTS_PER_POLYGON * 3] = {};
    float edged[DT_VERTS_PER_POLYGON] = {};
    float edget[DT_VERTS_PER_POLYGON] = {};
    const int nv = poly->vertCount;
    for (int i = 0; i < nv; ++i)
        dtVcopy(&verts[i * 3], &tile->verts[poly->verts[i] * 3]);
    // This is the answer for a point inside the polygon, height included. Only a point outside is
    // moved to an edge and takes its height from there.
    dtVcopy(closest, pos);
    if (!dtDistancePtPolyEdgesSqr(pos, verts, nv, edged, edget))
    {
        float dmin = edged[0];
        int imin = 0;
        for (int i = 1; i < nv; ++i)
        {
            if (edged[i] < dmin)
            {
                dmin = edged[i];
                imin = i;
            }
        }
        const float* va = &verts[imin * 3];
        // The modulo joins the last vertex back to the first, so the closing edge is covered too.
        const float* vb = &verts[((imin + 1) % nv) * 3];
        dtVlerp(closest, va, vb, edget[imin]);
    }
}

// Maps a cell to a bucket. The arithmetic is unsigned, so negative coordinates wrap in a defined
// way, and mask must be a power of two minus one. Different cells can share a bucket, which is why
// lookups compare x and y again.
unsigned int dtComputeTileHash(int x, int y, unsigned int mask)
{
    const unsigned int h1 = 0x8da6b343u;
    const unsigned int h2 = 0xd8163841u;
    const unsigned int n = h1 * unsigned(x) + h2 * unsigned(y);
    return n & mask;
}

unsigned int dtNavMesh::computeTileHash(int x, int y, unsigned int mask) { return dtComputeTileHash(x, y, mask); }

// Builds the mesh by placement new in dtAlloc memory, so it has to be released through
// dtFreeNavMesh and not with delete. Returns null when the allocation fails.
dtNavMesh* dtAllocNavMesh()
{
    void* mem = dtAlloc(sizeof(dtNavMesh));
    if (!mem)
        return nullptr;
    return new (mem) dtNavMesh;
}

void dtFreeNavMesh(dtNavMesh* navmesh)
{
    if (!navmesh)
        return;
    navmesh->~dtNavMesh();
    dtFree(navmesh);
}

// The tile range starts inverted, minimum at INT_MAX and maximum at INT_MIN, so the first tile
// added sets both ends and an untouched mesh reads as an empty range.
dtNavMesh::dtNavMesh()
    : m_PosLookup(nullptr), m_TileLutSize(0), m_TileLutMask(0), m_NextFree(-1), m_MaxTiles(0), m_Tiles(nullptr), m_TileCount(0)
    , m_OffMeshNextFree(-1), m_OffMeshCapacity(0), m_OffMeshConnections(nullptr), m_OffMeshFirstInUse(-1), m_TimeStamp(1), m_GeometryVersion(0)
    , m_MinTileX(INT_MAX), m_MinTileY(INT_MAX), m_MaxTileX(INT_MIN), m_MaxTileY(INT_MIN)
{
    std::memset(&m_Params, 0, sizeof(m_Params));
}

dtNavMesh::~dtNavMesh()
{
    // A slot without a header is free and holds no memory. For the others the data block is freed
    // only if the tile was added with kTileOwnsData, while firstLinks was allocated by addTile and
    // belongs to the mesh.
    for (int i = 0; i < m_MaxTiles; ++i)
    {
        dtMeshTile& tile = m_Tiles[i];
        if (!tile.header)
            continue;
        if (tile.flags & kTileOwnsData)
            dtFree(tile.data);
        dtFree(tile.firstLinks);
    }
    dtFree(m_PosLookup);
    dtFree(m_OffMeshConnections);
    dtFree(m_Tiles);
}

// Copies the parameters and sets up an empty hash table. Until this succeeds addTile refuses data
// and the cell lookups find nothing, since both test m_PosLookup.
dtStatus dtNavMesh::init(const dtNavMeshParams* params)
{
    ++m_GeometryVersion;
    m_Params = *params;
    m_TileLutSize = 1024;
    // Masking replaces a modulo only while the table size is a power of two: 1024 gives the mask
    // 1023.
    m_TileLutMask = m_TileLutSize - 1;
    dtFree(m_PosLookup);
    m_PosLookup = static_cast<int*>(dtAlloc(int(sizeof(int) * m_TileLutSize)));
    if (!m_PosLookup)
        return kStatusFailure | kStatusOutOfMemory;
    for (unsigned int i = 0; i < m_TileLutSize; ++i)
        m_PosLookup[i] = -1;
    return kStatusSuccess;
}

// Cells are counted from the world origin along x and z. With a tile size of 32, x = 70 falls in
// cell 2 and x = -1 in cell -1.
void dtNavMesh::calcTileLoc(const float* pos, int* tx, int* ty) const
{
    *tx = FloorClamped(pos[0] / m_Params.tileSize);
    *ty = FloorClamped(pos[2] / m_Params.tileSize);
}

// Walks the bucket's chain until cell and layer both match. Several layers may occupy one cell,
// but addTile admits just one tile for each cell and layer.
const dtMeshTile* dtNavMesh::getTileAt(int layer, int x, int y) const
{
    if (!m_PosLookup)
        return nullptr;
    int i = m_PosLookup[computeTileHash(x, y, m_TileLutMask)];
    while (i != -1)
    {
        const dtMeshTile& tile = m_Tiles[i];
        if (tile.header && tile.header->x == x && tile.header->y == y && tile.layer == layer)
            return &tile;
        i = tile.next;
    }
    return nullptr;
}

dtTileRef dtNavMesh::getTileRefAt(int layer, int x, int y) const
{
    return getTileRef(getTileAt(layer, x, y));
}

// Collects the tiles of every layer in a cell and returns how many were written. Tiles beyond
// maxTiles are left out without any sign to the caller.
int dtNavMesh::getTilesAt(int x, int y, dtMeshTile** tiles, int maxTiles) const
{
    if (!m_PosLookup)
        return 0;
    int n = 0;
    int i = m_PosLookup[computeTileHash(x, y, m_TileLutMask)];
    while (i != -1)
    {
        dtMeshTile& tile = m_Tiles[i];
        if (tile.header && tile.header->x == x && tile.header->y == y)
        {
            if (n < maxTiles)
                tiles[n++] = &tile;
        }
        i = tile.next;
    }
    return n;
}

// Sides count round the cell in steps of an eighth: 0 is +x, 2 is +y, 4 is -x, 6 is -y, and the
// odd ones are the corners between. Any other side leaves the cell unchanged.
int dtNavMesh::getNeighbourTilesAt(int x, int y, int side, dtMeshTile** tiles, int maxTiles) const
{
    int nx = x, ny = y;
    switch (side)
    {
        case 0: nx++; break;
        case 1: nx++; ny++; break;
        case 2: ny++; break;
        case 3: nx--; ny++; break;
        case 4: nx--; break;
        case 5: nx--; ny--; break;
        case 6: ny--; break;
        case 7: nx++; ny--; break;
        default: break;
    }
    return getTilesAt(nx, ny, tiles, maxTiles);
}

// Resolves a reference to its slot. removeTile changes the salt, so a reference taken before the
// removal gives null even after the slot has been filled again.
const dtMeshTile* dtNavMesh::getTileByRef(dtTileRef ref) const
{
    if (!ref)
        return nullptr;
    const unsigned int tileIndex = dtDecodePolyIdTile(ref);
    const unsigned int tileSalt = dtDecodePolyIdSalt(ref);
    if (int(tileIndex) >= m_MaxTiles)
        return nullptr;
    const dtMeshTile* tile = &m_Tiles[tileIndex];
    if (tile->salt != tileSalt)
        return nullptr;
    return tile;
}

// The slot index comes from pointer subtraction, so tile must point into m_Tiles. The polygon part
// is left zero, which lets callers OR a polygon index into the result.
dtTileRef dtNavMesh::getTileRef(const dtMeshTile* tile) const
{
    if (!tile)
        return 0;
    const unsigned int it = unsigned(tile - m_Tiles);
    return dtEncodePolyId(tile->salt, it, 0, 0);
}

dtPolyRef dtNavMesh::getPolyRefBase(const dtMeshTile* tile) const { return getTileRef(tile); }

// Checks slot, salt, type and polygon index before handing out pointers. An off-mesh reference can
// succeed with both pointers null, so callers test poly as well as the status. On failure the
// outputs aren't written.
dtStatus dtNavMesh::getTileAndPolyByRef(dtPolyRef ref, const dtMeshTile** tile, const dtPoly** poly) const
{
    if (!ref)
        return kStatusFailure;
    const unsigned int salt = dtDecodePolyIdSalt(ref);
    const unsigned int it = dtDecodePolyIdTile(ref);
    const unsigned int type = dtDecodePolyIdType(ref);
    const unsigned int ip = dtDecodePolyIdPoly(ref);
    if (int(it) >= m_MaxTiles)
        return kStatusFailure | kStatusInvalidParam;
    const dtMeshTile& t = m_Tiles[it];
    if (t.salt != salt || !t.header)
        return kStatusFailure | kStatusInvalidParam;
    if (type == DT_POLYTYPE_OFFMESH_CONNECTION)
    {
        *tile = nullptr;
        *poly = nullptr;
        return kStatusSuccess;
    }
    if (type != DT_POLYTYPE_GROUND || int(ip) >= t.header->polyCount)
        return kStatusFailure | kStatusInvalidParam;
    *tile = &t;
    *poly = &t.polys[ip];
    return kStatusSuccess;
}

dtStatus dtNavMesh::getTileAndPolyByRef(dtPolyRef ref, dtMeshTile** tile, dtPoly** poly)
{
    const dtMeshTile* ct = nullptr;
    const dtPoly* cp = nullptr;
    const dtStatus status = static_cast<const dtNavMesh*>(this)->getTileAndPolyByRef(ref, &ct, &cp);
    if (dtStatusSucceed(status))
    {
        *tile = const_cast<dtMeshTile*>(ct);
        *poly = const_cast<dtPoly*>(cp);
    }
    return status;
}

// Does no checks on slot, salt or index, so it is only for references already known to be valid.
// Off-mesh references still give two nulls.
void dtNavMesh::getTileAndPolyByRefUnsafe(dtPolyRef ref, const dtMeshTile** tile, const dtPoly** poly) const
{
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
    {
        *tile = nullptr;
        *poly = nullptr;
        return;
    }
    const dtMeshTile* t = &m_Tiles[dtDecodePolyIdTile(ref)];
    *tile = t;
    *poly = &t->polys[dtDecodePolyIdPoly(ref)];
}

bool dtNavMesh::isValidPolyRef(dtPolyRef ref) const
{
    if (!ref)
        return false;
    const unsigned int salt = dtDecodePolyIdSalt(ref);
    const unsigned int type = dtDecodePolyIdType(ref);
    const unsigned int ip = dtDecodePolyIdPoly(ref);
    if (type == DT_POLYTYPE_OFFMESH_CONNECTION)
    {
        // Off-mesh references carry tile 0, and their polygon part indexes the connection array,
        // where each entry has a salt of its own.
        if (dtDecodePolyIdTile(ref) != 0 || int(ip) >= m_OffMeshCapacity)
            return false;
        return m_OffMeshConnections[ip].salt == salt;
    }
    if (type != DT_POLYTYPE_GROUND)
        return false;
    const unsigned int it = dtDecodePolyIdTile(ref);
    if (int(it) >= m_MaxTiles)
        return false;
    const dtMeshTile& t = m_Tiles[it];
    return t.salt == salt && t.header && int(ip) < t.header->polyCount;
}

// Gives the address of a list head rather than its value, so that removeLinkBetween can rewrite
// the head in place, whether it belongs to a polygon or to an off-mesh connection. Null means that
// the reference didn't resolve.
int* dtNavMesh::firstLinkSlot(dtPolyRef ref)
{
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
    {
        dtOffMeshConnection* con = getOffMeshConnectionUnsafe(ref);
        return con ? &con->firstLink : nullptr;
    }
    if (!isValidPolyRef(ref))
        return nullptr;
    dtMeshTile& t = m_Tiles[dtDecodePolyIdTile(ref)];
    return &t.firstLinks[dtDecodePolyIdPoly(ref)];
}

// The returned pointer goes into the link pool and holds only until the pool next grows, so don't
// keep it across a call that adds links.
const dtLink* dtNavMesh::getFirstLink(dtPolyRef ref) const
{
    const int* slot = const_cast<dtNavMesh*>(this)->firstLinkSlot(ref);
    if (!slot || *slot < 0)
        return nullptr;
    return &m_Links[*slot];
}

const dtLink* dtNavMesh::getNextLink(const dtLink* link) const
{
    if (!link || link->next < 0)
        return nullptr;
    return &m_Links[link->next];
}

unsigned int dtNavMesh::getPolyFlags(dtPolyRef ref) const
{
    unsigned int flags = 0;
    getPolyFlagsAndArea(ref, &flags, nullptr);
    return flags;
}

unsigned char dtNavMesh::getPolyArea(dtPolyRef ref) const
{
    unsigned char area = 0;
    getPolyFlagsAndArea(ref, nullptr, &area);
    return area;
}

void dtNavMesh::getPolyFlagsAndArea(dtPolyRef ref, unsigned int* flags, unsigned char* area) const
{
    // Outputs are cleared first, so a reference that doesn't resolve reads as flags 0 and area 0.
    // Either pointer may be null.
    if (flags)
        *flags = 0;
    if (area)
        *area = 0;
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
    {
        const dtOffMeshConnection* con = getOffMeshConnection(ref);
        if (!con)
            return;
        if (flags)
            *flags = con->flags;
        if (area)
            *area = con->area;
        return;
    }
    const dtMeshTile* tile = nullptr;
    const dtPoly* poly = nullptr;
    if (dtStatusFailed(getTileAndPolyByRef(ref, &tile, &poly)) || !poly)
        return;
    if (flags)
        *flags = poly->flags;
    if (area)
        *area = poly->area;
}

// Copies out the vertices and, for each edge, the polygons linked across it. verts needs room for
// every vertex, neighbours for vertex count times maxNeisPerEdge. Returns the vertex count, or 0
// for off-mesh or unresolved references.
int dtNavMesh::getPolyGeometry(dtPolyRef ref, float* verts, dtPolyRef* neighbours, int maxNeisPerEdge) const
{
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
        return 0;
    const dtMeshTile* tile = nullptr;
    const dtPoly* poly = nullptr;
    if (dtStatusFailed(getTileAndPolyByRef(ref, &tile, &poly)) || !poly)
        return 0;
    const int nv = poly->vertCount;
    if (verts)
        for (int i = 0; i < nv; ++i)
            dtVcopy(&verts[i * 3], &tile->verts[poly->verts[i] * 3]);
    if (neighbours && maxNeisPerEdge > 0)
    {
        for (int i = 0; i < nv * maxNeisPerEdge; ++i)
            neighbours[i] = 0;
        for (const dtLink* link = getFirstLink(ref); link; link = getNextLink(link))
        {
            if (dtDecodePolyIdType(link->ref) == DT_POLYTYPE_OFFMESH_CONNECTION || link->edge >= nv)
                continue;
            // Each edge owns a fixed block, and 0 marks a free entry. With maxNeisPerEdge 4, edge
            // 2 fills entries 8 to 11; further neighbours of that edge are dropped.
            dtPolyRef* block = &neighbours[link->edge * maxNeisPerEdge];
            for (int k = 0; k < maxNeisPerEdge; ++k)
            {
                if (block[k] == 0)
                {
                    block[k] = link->ref;
                    break;
                }
            }
        }
    }
    return nv;
}

void dtNavMesh::bumpTimeStamp()
{
    ++m_GeometryVersion;
    m_TimeStamp++;
    // Zero is skipped when the counter wraps, so the stamp is never 0.
    if (m_TimeStamp == 0)
        m_TimeStamp = 1;
}

// Doubles the slot array, starting at 4, and puts the new slots on the free list with the lowest
// index first. The array may move, so every dtMeshTile pointer taken earlier is stale after a
// successful call.
bool dtNavMesh::growTiles()
{
    const long long grown = m_MaxTiles ? 2LL * m_MaxTiles : 4;
    // The slot index has 28 bits in a reference.
    if (grown > (1LL << 28) || grown * (long long)sizeof(dtMeshTile) > INT_MAX)
        return false;
    dtMeshTile* tiles = static_cast<dtMeshTile*>(dtRealloc(m_Tiles, int(grown * sizeof(dtMeshTile))));
    if (!tiles)
        return false;
    m_Tiles = tiles;
    for (int i = int(grown) - 1; i >= m_MaxTiles; --i)
    {
        std::memset(&m_Tiles[i], 0, sizeof(dtMeshTile));
        // Salts start at 1 so that a reference to slot 0 can't come out as 0, the value that means
        // no reference.
        m_Tiles[i].salt = 1;
        m_Tiles[i].next = m_NextFree;
        m_NextFree = i;
    }
    m_MaxTiles = int(grown);
    return true;
}

// Adds a tile that keeps pointing into data, with no copy made, so the block must stay alive and
// unmoved until removeTile. With kTileOwnsData the mesh frees it through dtFree; on failure it
// stays with the caller. Apart from the geometry version and perhaps some spare slots, a failed
// call changes nothing.
dtStatus dtNavMesh::addTile(const unsigned char* data, int dataSize, int flags, int layer, dtTileRef* result)
{
    ++m_GeometryVersion;
    if (!data || dataSize < int(sizeof(dtTileHeader)) || !m_PosLookup)
        return kStatusFailure | kStatusInvalidParam;
    const dtTileHeader* header = reinterpret_cast<const dtTileHeader*>(data);
    if (header->magic != DT_NAVMESH_MAGIC)
        return kStatusFailure | kStatusWrongMagic;
    if (header->version != DT_NAVMESH_VERSION)
        return kStatusFailure | kStatusWrongVersion;
    // A cell and layer hold one tile at a time; to replace it, call removeTile first.
    if (getTileAt(layer, header->x, header->y))
        return kStatusFailure;
    if (dtTileDataSize(*header) != dataSize)
        return kStatusFailure;
    if (!dtValidateTileData(data, dataSize))
        return kStatusFailure | kStatusInvalidParam;

    if (m_NextFree == -1 && !growTiles())
        return kStatusFailure | kStatusOutOfMemory;
    const int slot = m_NextFree;
    dtMeshTile* tile = &m_Tiles[slot];

    // Taken before the slot is used, so that a failure leaves nothing behind.
    int* firstLinks = static_cast<int*>(dtAlloc(int(sizeof(int)) * dtMax(header->polyCount, 1)));
    if (!firstLinks)
        return kStatusFailure | kStatusOutOfMemory;
    m_NextFree = tile->next;

    const unsigned int h = computeTileHash(header->x, header->y, m_TileLutMask);
    // next serves two lists: the free list while the slot is empty and the hash bucket while it is
    // used. m_NextFree therefore has to be advanced before this overwrites it.
    tile->next = m_PosLookup[h];
    m_PosLookup[h] = slot;

    unsigned char* d = const_cast<unsigned char*>(data);
    tile->header = reinterpret_cast<dtTileHeader*>(d);
    // The arrays follow the header without gaps, in this order. With 100 vertices and 50 polygons
    // the detail meshes begin 1200 + 1600 = 2800 bytes after the header. dtTileDataSize and
    // dtValidateTileData have to agree with these sizes.
    d += sizeof(dtTileHeader);
    tile->verts = reinterpret_cast<float*>(d);
    d += 12 * header->vertCount;
    tile->polys = reinterpret_cast<dtPoly*>(d);
    d += 32 * header->polyCount;
    tile->detailMeshes = reinterpret_cast<dtDetailMesh*>(d);
    d += 12 * header->detailMeshCount;
    tile->detailVerts = reinterpret_cast<float*>(d);
    d += 12 * header->detailVertCount;
    tile->detailTris = reinterpret_cast<dtDetailTri*>(d);
    d += 8 * header->detailTriCount;
    tile->bvTree = header->bvNodeCount > 0 ? reinterpret_cast<dtTileBVNode*>(d) : nullptr;
    tile->data = const_cast<unsigned char*>(data);
    tile->dataSize = dataSize;
    tile->flags = flags;
    tile->layer = layer;
    tile->firstLinks = firstLinks;
    // Each list must be empty before the connect calls below, since they push new links in front
    // of whatever the head holds.
    for (int i = 0; i < header->polyCount; ++i)
        tile->firstLinks[i] = -1;

    connectIntLinks(tile);

    static const int kMaxNeis = 32;
    dtMeshTile* neis[kMaxNeis];
    int nneis = getTilesAt(header->x, header->y, neis, kMaxNeis);
    for (int j = 0; j < nneis; ++j)
    {
        // The tile is already in its bucket, so the lookup returns it as well.
        if (neis[j] == tile)
            continue;
        connectExtLinks(tile, neis[j], -1);
        connectExtLinks(neis[j], tile, -1);
    }
    for (int side = 0; side < 8; ++side)
    {
        nneis = getNeighbourTilesAt(header->x, header->y, side, neis, kMaxNeis);
        for (int j = 0; j < nneis; ++j)
        {
            // Links run one way, so each pair of tiles is connected twice, with the side turned
            // round for the neighbour.
            connectExtLinks(tile, neis[j], side);
            connectExtLinks(neis[j], tile, dtOppositeTile(side));
        }
    }

    // The tile range covers the new cell before connections look for their
    // polygons: the nearest-polygon search only visits cells in the range.
    m_TileCount++;
    // The range only ever widens; removeTile leaves it alone. Cells that have become empty cost a
    // query one hash lookup each.
    m_MinTileX = dtMin(m_MinTileX, header->x);
    m_MinTileY = dtMin(m_MinTileY, header->y);
    m_MaxTileX = dtMax(m_MaxTileX, header->x);
    m_MaxTileY = dtMax(m_MaxTileY, header->y);

    connectOffMeshConnectionsToTile(tile);

    if (result)
        *result = getTileRef(tile);
    return kStatusSuccess;
}

// Turns the neighbour codes stored with each polygon into links. Code 0 is an edge with no
// neighbour, a code with DT_EXT_LINK is a tile border left to connectExtLinks, and any other is a
// polygon index plus one: 5 means polygon 4.
void dtNavMesh::connectIntLinks(dtMeshTile* tile)
{
    const dtPolyRef base = getPolyRefBase(tile);
    for (int i = 0; i < tile->header->polyCount; ++i)
    {
        const dtPoly* poly = &tile->polys[i];
        // Links are pushed at the head, so going through the edges backwards leaves the list in
        // ascending edge order.
        for (int j = poly->vertCount - 1; j >= 0; --j)
        {
            const unsigned short code = poly->neis[j];
            if (code == 0 || (code & DT_EXT_LINK))
                continue;
            const int idx = m_Links.alloc();
            // When the pool can't grow, this link is left out and the rest of the tile is still
            // processed.
            if (idx < 0)
                continue;
            dtLink& link = m_Links[idx];
            link.ref = base | dtPolyRef(code - 1);
            link.edge = (unsigned char)j;
            // 0xff marks a link inside the tile; border links store their side, 0 to 7, instead.
            link.side = 0xff;
            link.bmin = 0;
            link.bmax = 0;
            link.next = tile->firstLinks[i];
            tile->firstLinks[i] = idx;
        }
    }
}

// Adds links from tile's border edges to matching polygons in target, and none the other way. side
// picks the border to look at, -1 takes all of them. Tiles on different layers aren't joined.
void dtNavMesh::connectExtLinks(dtMeshTile* tile, dtMeshTile* target, int side)
{
    if (!tile || !target || !tile->header || !target->header || tile->layer != target->layer)
        return;
    for (int i = 0; i < tile->header->polyCount; ++i)
    {
        const dtPoly* poly = &tile->polys[i];
        for (int j = 0; j < poly->vertCount; ++j)
        {
            const unsigned short code = poly->neis[j];
            if (!(code & DT_EXT_LINK))
                continue;
            const int dir = dtBorderSide(code);
            if (side != -1 && dir != side)
                continue;
            float pts[16 * 3];
            int npts = 0;
            getPolyEdgeDetailPoints(tile, poly, j, pts, &npts, 16);
            dtPolyRef nei[4];
            float neia[4 * 2];
            // target sees the shared border from its own side, hence the opposite direction. At
            // most four polygons are linked to one edge.
            const int nnei = findConnectingPolys(pts, npts, target, dtOppositeTile(dir), nei, neia, 4);
            for (int k = 0; k < nnei; ++k)
            {
                const int idx = m_Links.alloc();
                if (idx < 0)
                    continue;
                dtLink& link = m_Links[idx];
                link.ref = nei[k];
                link.edge = (unsigned char)j;
                link.side = (unsigned char)dir;
                link.next = tile->firstLinks[i];
                tile->firstLinks[i] = idx;
                const float* va = &tile->verts[poly->verts[j] * 3];
                const float* vb = &tile->verts[poly->verts[(j + 1) % poly->vertCount] * 3];
                const int axis = (dir == 0 || dir == 4) ? 2 : 0;
                const float span = vb[axis] - va[axis];
                if (span == 0.0f)
                {
                    link.bmin = 0;
                    link.bmax = 255;
                    continue;
                }
                // Stores the part of the edge that the neighbour shares as two byte fractions. For
                // an edge from 0 to 8 with 4 to 8 shared, tmin is 0.5 and tmax 1, giving 127 and
                // 255.
                float tmin = (neia[k * 2 + 0] - va[axis]) / span;
                float tmax = (neia[k * 2 + 1] - va[axis]) / span;
                // An edge that runs towards smaller coordinates yields the fractions in reverse.
                // From 8 to 0 with 4 to 8 shared, they come out as 0.5 and 0, and the swap makes
                // that 0 to 127.
                if (tmin > tmax)
                    dtSwap(tmin, tmax);
                link.bmin = EdgeFraction(tmin);
                link.bmax = EdgeFraction(tmax);
            }
        }
    }
}

// Writes the edge's points in order from first to second vertex, with the detail vertices lying on
// it in between, so that its height profile can be compared. poly must belong to tile, as its
// index is taken from the pointer. The two end points are always kept, so out needs room for at
// least two points.
dtStatus dtNavMesh::getPolyEdgeDetailPoints(const dtMeshTile* tile, const dtPoly* poly, int edge, float* out, int* count, int maxPts) const
{
    static const int kMaxPoints = 64;
    EdgePoint list[kMaxPoints];
    const float* va = &tile->verts[poly->verts[edge] * 3];
    const float* vb = &tile->verts[poly->verts[(edge + 1) % poly->vertCount] * 3];
    const float len = dtVdist2D(va, vb);
    // An edge with no horizontal length gets 0 here, so every detail vertex has t = 0 and is
    // skipped below.
    const float inv = len > 0.0f ? 1.0f / len : 0.0f;
    int n = 0;
    list[n].t = 0.0f;
    dtVcopy(list[n++].p, va);
    list[n].t = 1.0f;
    dtVcopy(list[n++].p, vb);

    const unsigned int ip = unsigned(poly - tile->polys);
    const dtDetailMesh& dm = tile->detailMeshes[ip];
    for (int k = 0; k < dm.vertCount; ++k)
    {
        const float* p = &tile->detailVerts[(dm.vertBase + k) * 3];
        float tseg;
        // The distance is squared, so the limit of 1e-4 means 0.01 units from the edge in the x-z
        // plane.
        if (dtDistancePtSegSqr2D(p, va, vb, tseg) >= 1e-4f)
            continue;
        const float t = dtVdist2D(va, p) * inv;
        // Points practically at an end would duplicate the vertices already listed, so they are
        // passed over.
        if (t < 1e-4f || t > 0.9999f || n >= kMaxPoints)
            continue;
        int at = 0;
        while (at < n && list[at].t < t)
            at++;
        for (int m = n; m > at; --m)
            list[m] = list[m - 1];
        list[at].t = t;
        dtVcopy(list[at].p, p);
        n++;
    }
    // While there are too many points, drop the inner one lying closest to the line between its
    // two neighbours, since it adds least to the shape. Distances are measured afresh after each
    // removal because the neighbours have changed.
    while (n > maxPts && n > 2)
    {
        int best = 1;
        float bestd = FLT_MAX;
        for (int k = 1; k < n - 1; ++k)
        {
            float tt;
            const float d = dtDistancePtSegSqr(list[k].p, list[k - 1].p, list[k + 1].p, tt);
            if (d < bestd)
            {
                bestd = d;
                best = k;
            }
        }
        for (int m = best; m < n - 1; ++m)
            list[m] = list[m + 1];
        n--;
    }
    for (int k = 0; k < n; ++k)
        dtVcopy(&out[k * 3], list[k].p);
    *count = n;
    return kStatusSuccess;
}

// Finds polygons of target whose border edge on side meets the given edge. Each result comes with
// the shared stretch along the border axis as a low and a high coordinate. Matches beyond maxCount
// are dropped.
int dtNavMesh::findConnectingPolys(const float* pts, int npts, const dtMeshTile* target, int side, dtPolyRef* refs, float* ranges, int maxCount) const
{
    if (!target || !target->header || npts < 2)
        return 0;
    float in[16 * 2];
    npts = dtMin(npts, 16);
    ToAxisPairs(pts, npts, side, in);
    float c = 0.0f;
    // The coordinate across the border, x for sides 0 and 4 and z for 2 and 6. Both edges must
    // agree on it to within 0.01 to lie on the same border line.
    if (side == 0 || side == 4)
        c = pts[0];
    else if (side == 2 || side == 6)
        c = pts[2];
    // This works out to cellSize squared, so edges connect when their heights differ by no more
    // than one cell size at an end of the overlap.
    const float h = m_Params.cellSize * 0.5f * 2.0f * (m_Params.cellSize * 0.5f * 2.0f);
    const unsigned short want = DT_EXT_LINK | (unsigned short)side;
    const dtPolyRef base = getPolyRefBase(target);
    int n = 0;
    for (int i = 0; i < target->header->polyCount; ++i)
    {
        const dtPoly* poly = &target->polys[i];
        for (int j = 0; j < poly->vertCount; ++j)
        {
            if (poly->neis[j] != want)
                continue;
            const float* v = &target->verts[poly->verts[j] * 3];
            float vc = 0.0f;
            if (side == 0 || side == 4)
                vc = v[0];
            else if (side == 2 || side == 6)
                vc = v[2];
            if (!(std::fabs(c - vc) <= 0.01f))
                continue;
            float cpts[16 * 3];
            int ncpts = 0;
            getPolyEdgeDetailPoints(target, poly, j, cpts, &ncpts, 16);
            float cand[16 * 2];
            ToAxisPairs(cpts, ncpts, side, cand);
            bool connects = false;
            // Both edges may bend in height, so every piece of one is tried against every piece of
            // the other until a pair connects.
            for (int a = 0; a + 1 < npts && !connects; ++a)
                for (int b = 0; b + 1 < ncpts && !connects; ++b)
                    connects = SegmentsConnect(&in[a * 2], &in[(a + 1) * 2], &cand[b * 2], &cand[(b + 1) * 2], h);
            if (!connects)
                continue;
            if (n < maxCount)
            {
                refs[n] = base | dtPolyRef(i);
                ranges[n * 2 + 0] = dtMax(in[0], cand[0]);
                ranges[n * 2 + 1] = dtMin(in[(npts - 1) * 2], cand[(ncpts - 1) * 2]);
                n++;
            }
            // A polygon is reported once, for its first edge that connects.
            break;
        }
    }
    return n;
}

// Takes the first link to the given target out of one list, and at most one per call. If two
// polygons share two links, it takes two calls to clear them. Does nothing when from no longer
// resolves.
void dtNavMesh::removeLinkBetween(dtPolyRef from, dtPolyRef to)
{
    int* head = firstLinkSlot(from);
    if (!head)
        return;
    int prev = -1;
    for (int i = *head; i >= 0; i = m_Links[i].next)
    {
        if (m_Links[i].ref != to)
        {
            prev = i;
            continue;
        }
        // Read now because the entry goes back to the pool before the value is used.
        const unsigned char edge = m_Links[i].edge;
        if (prev < 0)
            *head = m_Links[i].next;
        else
            m_Links[prev].next = m_Links[i].next;
        m_Links.release(i);
        // For an off-mesh connection the link's edge is the number of its end, 0 or 1. That end
        // forgets its polygon along with the link.
        if (dtDecodePolyIdType(from) == DT_POLYTYPE_OFFMESH_CONNECTION && edge < 2)
            getOffMeshConnectionUnsafe(from)->ends[edge].poly = 0;
        return;
    }
}

// Releases every link of the tile's polygons and the matching links that lead back from elsewhere.
// It has to run while the tile still has its header and old salt, because the links leading back
// are found by the reference those make up.
void dtNavMesh::unconnectLinks(dtMeshTile* tile)
{
    const dtPolyRef base = getPolyRefBase(tile);
    const unsigned int tileIndex = static_cast<unsigned int>(tile - m_Tiles);
    for (int i = 0; i < tile->header->polyCount; ++i)
    {
        int j = tile->firstLinks[i];
        while (j >= 0)
        {
            // Saved before the release, which hands the entry back to the free chain.
            const int next = m_Links[j].next;
            // Links between this tile's own polygons all go in this walk:
            // only another tile's list keeps a link back to remove. (A
            // damaged tile may link a polygon to itself or to the next one
            // in this list, whose link would otherwise be released twice,
            // leaving the free list in a loop.)
            const dtPolyRef neighbour = m_Links[j].ref;
            if (dtDecodePolyIdTile(neighbour) != tileIndex)
                removeLinkBetween(neighbour, base | dtPolyRef(i));
            m_Links.release(j);
            j = next;
        }
        tile->firstLinks[i] = -1;
    }
}

// Takes a tile out and gives its data back through data and dataSize; if the mesh owned the block,
// it is freed and they receive null and 0. Both pointers may be null, and neither is written when
// the reference is rejected.
dtStatus dtNavMesh::removeTile(dtTileRef ref, const unsigned char** data, int* dataSize)
{
    ++m_GeometryVersion;
    if (!ref)
        return kStatusFailure | kStatusInvalidParam;
    const unsigned int tileIndex = dtDecodePolyIdTile(ref);
    const unsigned int tileSalt = dtDecodePolyIdSalt(ref);
    if (int(tileIndex) >= m_MaxTiles)
        return kStatusFailure | kStatusInvalidParam;
    dtMeshTile* tile = &m_Tiles[tileIndex];
    if (tile->salt != tileSalt || !tile->header)
        return kStatusFailure | kStatusInvalidParam;

    // The cell coordinates are stored in the tile's data, so the bucket has to be found and
    // unlinked before that data is let go.
    const unsigned int h = computeTileHash(tile->header->x, tile->header->y, m_TileLutMask);
    int prev = -1;
    for (int cur = m_PosLookup[h]; cur != -1; cur = m_Tiles[cur].next)
    {
        if (cur == int(tileIndex))
        {
            if (prev == -1)
                m_PosLookup[h] = tile->next;
            else
                m_Tiles[prev].next = tile->next;
            break;
        }
        prev = cur;
    }

    unconnectLinks(tile);
    unconnectOffMeshConnectionsToTile(tile);

    if (tile->flags & kTileOwnsData)
    {
        dtFree(tile->data);
        if (data)
            *data = nullptr;
        if (dataSize)
            *dataSize = 0;
    }
    else
    {
        if (data)
            *data = tile->data;
        if (dataSize)
            *dataSize = tile->dataSize;
    }
    dtFree(tile->firstLinks);
    tile->firstLinks = nullptr;
    tile->header = nullptr;
    tile->flags = 0;
    tile->data = nullptr;
    tile->dataSize = 0;
    tile->polys = nullptr;
    tile->verts = nullptr;
    tile->detailMeshes = nullptr;
    tile->detailVerts = nullptr;
    tile->detailTris = nullptr;
    tile->bvTree = nullptr;
    // Bumping the salt makes all references to the old tile fail. It is held to 16 bits and skips
    // 0: 65535 goes to 1.
    tile->salt = (tile->salt + 1) & 0xffff;
    if (tile->salt == 0)
        tile->salt = 1;
    // The slot goes to the front of the free list and is the next one addTile will use.
    tile->next = m_NextFree;
    m_NextFree = int(tileIndex);
    m_TileCount--;
    return kStatusSuccess;
}

// Passes on polygons whose bounds overlap the box, in batches of up to 32, so the callback may run
// several times or not at all. The test covers bounds alone; anything finer is up to the callback.
void dtNavMesh::queryPolygonsInTile(const dtMeshTile* tile, const float* center, const float* extents, dtQueryCallback* cb) const
{
    static const int kBatch = 32;
    dtPolyRef refs[kBatch];
    const dtPoly* polys[kBatch];
    int n = 0;
    const dtPolyRef base = getPolyRefBase(tile);
    float qmin[3], qmax[3];
    dtVsub(qmin, center, extents);
    dtVadd(qmax, center, extents);
    // A full batch is handed over only when another polygon arrives, so the last batch is left for
    // the check at the end of the method.
    auto yield = [&](int ip) {
        if (n == kBatch)
        {
            cb->process(tile, refs, polys, n);
            n = 0;
        }
        refs[n] = base | dtPolyRef(ip);
        polys[n] = &tile->polys[ip];
        n++;
    };
    const dtTileHeader* hdr = tile->header;
    if (tile->bvTree)
    {
        const float* tbmin = hdr->bmin;
        const float* tbmax = hdr->bmax;
        const float qfac = hdr->bvQuantFactor;
        unsigned short bmin[3], bmax[3];
        for (int k = 0; k < 3; ++k)
        {
            const float lo = dtClamp(qmin[k], tbmin[k], tbmax[k]) - tbmin[k];
            const float hi = dtClamp(qmax[k], tbmin[k], tbmax[k]) - tbmin[k];
            // Rounds the box outwards, the minimum down to an even value and the maximum up to an
            // odd one, so that quantizing can't lose an overlap. A scaled 13.7 becomes 12, and a
            // scaled 20.2 becomes 21.
            bmin[k] = (unsigned short)(Quantize(qfac * lo) & 0xfffe);
            bmax[k] = (unsigned short)(Quantize(qfac * hi + 1) | 1);
        }
        // Every stored node, the last one included.
        int i = 0;
        // Walks the tree without a stack, as the nodes are stored parent first. A leaf holds a
        // polygon index, an inner node the negated size of its subtree. With -5 at node 3, a miss
        // jumps to node 8 and an overlap goes on to node 4.
        while (i < hdr->bvNodeCount)
        {
            const dtTileBVNode* node = &tile->bvTree[i];
            const bool overlap = OverlapQuantBounds(bmin, bmax, node->bmin, node->bmax);
            const bool isLeaf = node->i >= 0;
            if (isLeaf && overlap)
                yield(node->i);
            if (overlap || isLeaf)
                i++;
            else
                i += -node->i;
        }
    }
    else
    {
        // Without a tree, each polygon's bounds are computed from its vertices and tested
        // unquantized.
        for (int i = 0; i < hdr->polyCount; ++i)
        {
            const dtPoly* p = &tile->polys[i];
            float pmin[3], pmax[3];
            const float* v = &tile->verts[p->verts[0] * 3];
            dtVcopy(pmin, v);
            dtVcopy(pmax, v);
            for (int j = 1; j < p->vertCount; ++j)
            {
                v = &tile->verts[p->verts[j] * 3];
                for (int k = 0; k < 3; ++k)
                {
                    pmin[k] = dtMin(pmin[k], v[k]);
                    pmax[k] = dtMax(pmax[k], v[k]);
                }
            }
            if (OverlapBounds(qmin, qmax, pmin, pmax))
                yield(i);
        }
    }
    if (n > 0)
        cb->process(tile, refs, polys, n);
}

dtStatus dtNavMesh::queryPolygons(const float* center, const float* extents, dtQueryCallback* cb) const
{
    // The range is still inverted when no tile was ever added, so there is nothing to visit.
    if (m_TileCount == 0 && m_MinTileX > m_MaxTileX)
        return kStatusSuccess;
    float bmin[3], bmax[3];
    dtVsub(bmin, center, extents);
    dtVadd(bmax, center, extents);
    int minx, miny, maxx, maxy;
    calcTileLoc(bmin, &minx, &miny);
    calcTileLoc(bmax, &maxx, &maxy);
    // Cutting the box down to the cells in use keeps the loops short even for a huge query box.
    minx = dtMax(minx, m_MinTileX);
    miny = dtMax(miny, m_MinTileY);
    maxx = dtMin(maxx, m_MaxTileX);
    maxy = dtMin(maxy, m_MaxTileY);
    static const int kMaxTiles = 32;
    dtMeshTile* tiles[kMaxTiles];
    for (int y = miny; y <= maxy; ++y)
    {
        for (int x = minx; x <= maxx; ++x)
        {
            const int nt = getTilesAt(x, y, tiles, kMaxTiles);
            for (int j = 0; j < nt; ++j)
                queryPolygonsInTile(tiles[j], center, extents, cb);
        }
    }
    return kStatusSuccess;
}

namespace
{
// Keeps the polygon whose closest point has the smallest squared distance to the centre. It stores
// the centre as a pointer, so the caller's array has to outlive the query.
class NearestPolyInMesh : public dtQueryCallback
{
public:
    NearestPolyInMesh(const dtNavMesh* mesh, const float* center) : m_Mesh(mesh), m_Center(center), m_Dist(FLT_MAX), m_Ref(0)
    {
        dtVset(m_Pt, 0, 0, 0);
    }
    void process(const dtMeshTile* tile, const dtPolyRef* refs, const dtPoly* const* polys, int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            float closest[3];
            m_Mesh->closestPointOnPolyInTile(tile, polys[i], m_Center, closest);
            const float d = dtVdistSqr(m_Center, closest);
            // The strict comparison keeps the first of several equally near polygons.
            if (d < m_Dist)
            {
                m_Dist = d;
                m_Ref = refs[i];
                dtVcopy(m_Pt, closest);
            }
        }
    }
    const dtNavMesh* m_Mesh;
    const float* m_Center;
    float m_Dist;
    dtPolyRef m_Ref;
    float m_Pt[3];
};
}

// Returns the nearest polygon among those whose bounds overlap the box, or 0 with the point (0, 0,
// 0) if there are none. Test the reference rather than the point, which could also be a real
// result. The distance itself isn't held to extents.
dtPolyRef dtNavMesh::findNearestPoly(const float* center, const float* extents, float* nearestPt) const
{
    NearestPolyInMesh query(this, center);
    queryPolygons(center, extents, &query);
    if (nearestPt)
        dtVcopy(nearestPt, query.m_Pt);
    return query.m_Ref;
}

// Finds the nearest point on the polygon's detail triangles, which follow the surface height more
// closely than its outline. poly must lie in tile's own array, as its index picks the detail mesh.
void dtNavMesh::closestPointOnPolyInTile(const dtMeshTile* tile, const dtPoly* poly, const float* pos, float* closest) const
{
    // The boundary point stands when the polygon has no detail triangles.
    dtClosestPointOnPolyBoundary(tile, poly, pos, closest);
    const unsigned int ip = unsigned(poly - tile->polys);
    const dtDetailMesh& pd = tile->detailMeshes[ip];
    float best = FLT_MAX;
    for (int j = 0; j < pd.triCount; ++j)
    {
        const dtDetailTri& t = tile->detailTris[pd.triBase + j];
        const float* v[3];
        for (int k = 0; k < 3; ++k)
        {
            // Triangle corners number the polygon's own vertices first and its detail vertices
            // after them. For a polygon of 6 vertices with vertBase 40, corner 8 is detail vertex
            // 40 + (8 - 6) = 42.
            if (t.verts[k] < poly->vertCount)
                v[k] = &tile->verts[poly->verts[t.verts[k]] * 3];
            else
                v[k] = &tile->detailVerts[(pd.vertBase + (t.verts[k] - poly->vertCount)) * 3];
        }
        float pt[3];
        dtClosestPtPointTriangle(pt, pos, v[0], v[1], v[2]);
        const float d = dtVdistSqr(pos, pt);
        if (d < best)
        {
            dtVcopy(closest, pt);
            best = d;
        }
    }
}
