#pragma once
// The stored navmesh tile: one contiguous blob, a 72-byte header and six
// packed sections (vertices, polygons, detail meshes, detail vertices, detail
// triangles, bounding-volume nodes), used in place by the navmesh. Tiles come
// from outside (built game data) so every count, index and range is checked
// by dtValidateTileData before the navmesh reads anything but the header.
#include <cstdint>

static const int DT_NAVMESH_MAGIC = 'D' << 24 | 'N' << 16 | 'A' << 8 | 'V'; // 0x444E4156
static const int DT_NAVMESH_VERSION = 16;
static const int DT_VERTS_PER_POLYGON = 6;
static const unsigned short DT_EXT_LINK = 0x8000;
static const unsigned int DT_NULL_LINK = 0xffffffff;
static const int DT_MAX_AREAS = 32;

enum dtTileFlags
{
    // The navmesh owns the blob and frees it with dtFree when the tile goes.
    kTileOwnsData = 0x01
};

struct dtTileHeader
{
    int magic;
    int version;
    int x;
    int y;
    unsigned int reserved;
    int polyCount;
    int vertCount;
    int detailMeshCount;
    int detailVertCount;
    int detailTriCount;
    int bvNodeCount;
    float bmin[3];
    float bmax[3];
    float bvQuantFactor;
};

struct dtPoly
{
    unsigned short verts[DT_VERTS_PER_POLYGON];
    // Per edge: 0 wall, 1..0x7fff internal neighbour (code - 1), 0x8000 | side border.
    unsigned short neis[DT_VERTS_PER_POLYGON];
    unsigned int flags;
    unsigned char vertCount;
    unsigned char area;
    unsigned char pad[2];
};

struct dtDetailMesh
{
    unsigned int vertBase;
    unsigned int triBase;
    unsigned short vertCount;
    unsigned short triCount;
};

// Three vertex indices and the outline-edge flags (bits 0, 2, 4).
struct dtDetailTri
{
    unsigned short verts[3];
    unsigned short flags;
};

struct dtTileBVNode
{
    unsigned short bmin[3];
    unsigned short bmax[3];
    // >= 0: leaf, the polygon index; < 0: skip -i nodes when the box misses.
    int i;
};

static_assert(sizeof(dtTileHeader) == 72, "stored header size");
static_assert(sizeof(dtPoly) == 32, "stored polygon size");
static_assert(sizeof(dtDetailMesh) == 12, "stored detail mesh size");
static_assert(sizeof(dtDetailTri) == 8, "stored detail triangle size");
static_assert(sizeof(dtTileBVNode) == 16, "stored node size");

// Border side of an edge code; only meaningful when (code & DT_EXT_LINK).
inline int dtBorderSide(unsigned short code) { return code & 0xff; }
inline bool dtIsBorderEdge(unsigned short code) { return (code & DT_EXT_LINK) != 0; }
inline int dtOppositeTile(int side) { return (side + 4) & 0x7; }

// The byte length the size rule gives for the header's counts, computed in
// 64 bits; -1 when a count is negative.
long long dtTileDataSize(const dtTileHeader& header);

// Checks everything the navmesh and queries later index with: the size
// rule, polygon vertex counts and indices, neighbour codes, areas, detail
// ranges and triangle indices, node leaves and skips, finite coordinates,
// and a cell inside the tile grid's range.
// The header must be native. Returns true when the tile may be used.
bool dtValidateTileData(const unsigned char* data, int dataSize);

void swapEndian(unsigned short* v);
void swapEndian(short* v);
void swapEndian(unsigned int* v);
void swapEndian(int* v);
void swapEndian(float* v);

// Header between byte orders (accepts either order of magic and version).
bool dtNavMeshHeaderSwapEndian(unsigned char* data);
// Body between byte orders; the header must already be native. Converts only
// when the sections the header describes fit in dataSize, so a lying header
// cannot make it write past the buffer; true exactly when the size matches.
bool dtNavMeshDataSwapEndian(unsigned char* data, int dataSize);
