/*
 * Answers where a point lies on the walkable surface, what is there and which polygons can be
 * reached from it. After init supplies the parameters, tiles and off-mesh connections are added
 * and queries hand out references. getTileAndPolyByRef turns a reference back into a tile and a
 * polygon, and getFirstLink with getNextLink walk the links leaving it. Links are chained by index
 * through one pool, m_Links. Operations that can go wrong report through the dtStatus bits
 * declared first, and getGeometryVersion tells a caller whether results it kept still match the
 * mesh.
 */
#pragma once
// The live navigation mesh: tiles placed on a square x-z grid, one per cell
// and layer, their polygons linked inside the tile and across borders of
// tiles of the same layer, and the run-time off-mesh connections. Polygons
// and connections are named by 64-bit references whose salt makes stale ones
// detectable once a tile or connection slot is reused.
#include <cstdint>
#include "Runtime/AI/NavMeshTile.h"

typedef unsigned int dtStatus;
// The outcome sits in the top bits and the reasons in the low 24, so one value carries both:
// failure combined with an invalid parameter is 0x80000008.
static const dtStatus kStatusFailure = 1u << 31;
static const dtStatus kStatusSuccess = 1u << 30;
static const dtStatus kStatusInProgress = 1u << 29;
static const dtStatus kStatusDetailMask = 0x00ffffff;
static const dtStatus kStatusWrongMagic = 1 << 0;
static const dtStatus kStatusWrongVersion = 1 << 1;
static const dtStatus kStatusOutOfMemory = 1 << 2;
static const dtStatus kStatusInvalidParam = 1 << 3;
static const dtStatus kStatusBufferTooSmall = 1 << 4;
static const dtStatus kStatusOutOfNodes = 1 << 5;
static const dtStatus kStatusPartialResult = 1 << 6;

// Each test looks at its own bit, so a status of 0 neither succeeded nor failed, and "not failed"
// may still mean in progress.
inline bool dtStatusSucceed(dtStatus s) { return (s & kStatusSuccess) != 0; }
inline bool dtStatusFailed(dtStatus s) { return (s & kStatusFailure) != 0; }
inline bool dtStatusInProgress(dtStatus s) { return (s & kStatusInProgress) != 0; }
// True as soon as one of the bits in detail is set, so a mask of several reasons asks whether any
// of them applies.
inline bool dtStatusDetail(dtStatus s, dtStatus detail) { return (s & detail) != 0; }

typedef uint64_t dtPolyRef;
// Both names stand for the same integer type, so the compiler accepts a tile reference where a
// polygon reference is expected, and functions cannot be overloaded on the two.
typedef uint64_t dtTileRef;

enum dtPolyRefType
{
    DT_POLYTYPE_GROUND = 0,
    DT_POLYTYPE_OFFMESH_CONNECTION = 1
};

// Reference layout: index bits 0-15, type 16-19, tile slot 20-47, salt 48-63.
inline dtPolyRef dtEncodePolyId(unsigned int salt, unsigned int tileIndex, unsigned int type, unsigned int index)
{
    // Each part is widened before its shift, because shifting a 32-bit value by 48 is undefined.
    // The masks cut oversized parts silently, so index 0x10000 would become 0. Salt 1, tile 2,
    // type 0 and index 5 give 0x0001000000200005.
    return (dtPolyRef(salt & 0xffff) << 48) | (dtPolyRef(tileIndex & 0x0fffffff) << 20) | (dtPolyRef(type & 0xf) << 16) | dtPolyRef(index & 0xffff);
}
// Only 16 bits of the salt survive encoding, so a wider stored salt has to be cut to 16 bits
// before it is compared with this result.
inline unsigned int dtDecodePolyIdSalt(dtPolyRef ref) { return unsigned((ref >> 48) & 0xffff); }
inline unsigned int dtDecodePolyIdTile(dtPolyRef ref) { return unsigned((ref >> 20) & 0x0fffffff); }
inline unsigned int dtDecodePolyIdType(dtPolyRef ref) { return unsigned((ref >> 16) & 0xf); }
inline unsigned int dtDecodePolyIdPoly(dtPolyRef ref) { return unsigned(ref & 0xffff); }

struct dtNavMeshParams
{
    float tileSize;
    float walkableHeight;
    float walkableRadius;
    float walkableClimb;
    float cellSize;
};

struct dtLink
{
    dtPolyRef ref;
    // Index of another pool item, not a pointer, so chains stay intact when the pool moves its
    // items.
    int next;
    unsigned char edge;
    // Border side 0-7, or 0xff for internal links and links of connections.
    unsigned char side;
    unsigned char bmin;
    unsigned char bmax;
};

// A growable pool of items chained through their int `next`: 4 items at
// first, then doubling. Item addresses change when it grows.
template <class T>
class dtFreeList
{
public:
    // An m_First of -1 means that no free item is chained, which is also the state before anything
    // has been allocated.
    dtFreeList() : m_First(-1), m_Capacity(0), m_Items(nullptr) {}
    ~dtFreeList();
    int alloc();
    void release(int i)
    {
        // Pushes the item on the front of the free chain: with m_First 3, releasing 7 makes item 7
        // point to 3 and m_First become 7. This overwrites next, so code walking a chain must read
        // next before it releases the item. Releasing an index twice would close the free chain
        // into a loop.
        m_Items[i].next = m_First;
        m_First = i;
    }
    // There is no range check, and the reference goes stale when the pool grows. Keep the index
    // across a call to alloc and look the item up again.
    T& operator[](int i) { return m_Items[i]; }
    const T& operator[](int i) const { return m_Items[i]; }
    int capacity() const { return m_Capacity; }

private:
    // Declared private to forbid copying, since two pools would otherwise share one m_Items array.
    dtFreeList(const dtFreeList&);
    dtFreeList& operator=(const dtFreeList&);
    int m_First;
    int m_Capacity;
    T* m_Items;
};

struct dtMeshTile
{
    int layer;
    unsigned int salt;
    dtTileHeader* header;
    int* firstLinks;
    dtPoly* polys;
    float* verts;
    dtDetailMesh* detailMeshes;
    float* detailVerts;
    dtDetailTri* detailTris;
    dtTileBVNode* bvTree;
    unsigned char* data;
    int dataSize;
    int flags;
    int next;
};

struct dtOffMeshConnectionParams
{
    float startPos[3];
    float endPos[3];
    float radius;
    float costModifier;
    unsigned char direction;
    unsigned int flags;
    unsigned char area;
    unsigned short linkType;
    unsigned int userId;
};

struct dtOffMeshConnectionEnd
{
    float pos[3];
    float snappedPos[3];
    dtPolyRef poly;
};

// Carries the settings of dtOffMeshConnectionParams, with the two positions turned into ends that
// also record a snapped position and a polygon. firstLink is an index, as in the tiles'
// firstLinks.
struct dtOffMeshConnection
{
    dtOffMeshConnectionEnd ends[2];
    float radius;
    float costModifier;
    unsigned char direction;
    unsigned int flags;
    unsigned char area;
    unsigned short linkType;
    unsigned int userId;
    int firstLink;
    unsigned int salt;
    int next;
};

// Up to 32 polygons of one tile per call.
class dtQueryCallback
{
public:
    virtual ~dtQueryCallback() {}
    // One query may deliver its polygons in several batches, so an implementation has to add to
    // its result instead of replacing it on each call.
    virtual void process(const dtMeshTile* tile, const dtPolyRef* refs, const dtPoly* const* polys, int count) = 0;
};

class dtNavMesh
{
public:
    dtNavMesh();
    ~dtNavMesh();

    dtStatus init(const dtNavMeshParams* params);
    // Points into the mesh itself, so the pointer must not outlive it.
    const dtNavMeshParams* getParams() const { return &m_Params; }

    dtStatus addTile(const unsigned char* data, int dataSize, int flags, int layer, dtTileRef* result);
    dtStatus removeTile(dtTileRef ref, const unsigned char** data, int* dataSize);

    void calcTileLoc(const float* pos, int* tx, int* ty) const;
    const dtMeshTile* getTileAt(int layer, int x, int y) const;
    dtTileRef getTileRefAt(int layer, int x, int y) const;
    // Takes no layer because one cell can hold a tile on each of several layers, hence the array
    // and its capacity.
    int getTilesAt(int x, int y, dtMeshTile** tiles, int maxTiles) const;
    int getNeighbourTilesAt(int x, int y, int side, dtMeshTile** tiles, int maxTiles) const;
    const dtMeshTile* getTileByRef(dtTileRef ref) const;
    // Indexes the slots without a check, so i has to lie from 0 to getMaxTiles() - 1.
    const dtMeshTile* getTile(int i) const { return &m_Tiles[i]; }
    int getMaxTiles() const { return m_MaxTiles; }
    int getTileCount() const { return m_TileCount; }
    dtTileRef getTileRef(const dtMeshTile* tile) const;
    dtPolyRef getPolyRefBase(const dtMeshTile* tile) const;

    dtStatus getTileAndPolyByRef(dtPolyRef ref, const dtMeshTile** tile, const dtPoly** poly) const;
    // The pointer types choose between the two overloads: writable results can only be asked of a
    // mesh that is not const.
    dtStatus getTileAndPolyByRef(dtPolyRef ref, dtMeshTile** tile, dtPoly** poly);
    void getTileAndPolyByRefUnsafe(dtPolyRef ref, const dtMeshTile** tile, const dtPoly** poly) const;
    bool isValidPolyRef(dtPolyRef ref) const;

    // The links live in the growable pool, so a returned pointer must not be kept across calls
    // that may add links, such as adding a tile or a connection.
    const dtLink* getFirstLink(dtPolyRef ref) const;
    const dtLink* getNextLink(const dtLink* link) const;
    unsigned int getPolyFlags(dtPolyRef ref) const;
    unsigned char getPolyArea(dtPolyRef ref) const;
    void getPolyFlagsAndArea(dtPolyRef ref, unsigned int* flags, unsigned char* area) const;
    int getPolyGeometry(dtPolyRef ref, float* verts, dtPolyRef* neighbours, int maxNeisPerEdge) const;

    void bumpTimeStamp();
    unsigned int getTimeStamp() const { return m_TimeStamp; }
    // Moves on with every change to tiles, links or connections, so that
    // results worked out from the mesh can be kept while it stands still.
    unsigned int getGeometryVersion() const { return m_GeometryVersion; }

    void queryPolygonsInTile(const dtMeshTile* tile, const float* center, const float* extents, dtQueryCallback* cb) const;
    dtStatus queryPolygons(const float* center, const float* extents, dtQueryCallback* cb) const;
    dtPolyRef findNearestPoly(const float* center, const float* extents, float* nearestPt) const;
    void closestPointOnPolyInTile(const dtMeshTile* tile, const dtPoly* poly, const float* pos, float* closest) const;

    dtStatus getPolyEdgeDetailPoints(const dtMeshTile* tile, const dtPoly* poly, int edge, float* out, int* count, int maxPts) const;
    int findConnectingPolys(const float* pts, int npts, const dtMeshTile* target, int side, dtPolyRef* refs, float* ranges, int maxCount) const;

    // Off-mesh connections.
    dtPolyRef addOffMeshConnection(const dtOffMeshConnectionParams* params);
    dtStatus removeOffMeshConnection(dtPolyRef ref);
    void clearAllOffMeshConnection();
    const dtOffMeshConnection* getOffMeshConnection(dtPolyRef ref) const;
    dtOffMeshConnection* getOffMeshConnectionUnsafe(dtPolyRef ref);
    dtStatus setOffMeshConnectionFlags(dtPolyRef ref, unsigned int flags);
    dtStatus setOffMeshConnectionCostModifier(dtPolyRef ref, float cost);
    dtStatus getOffMeshConnectionUserId(dtPolyRef ref, unsigned int* userId) const;
    dtStatus getOffMeshConnectionEndPoints(dtPolyRef prevRef, dtPolyRef connectionRef, float* startPos, float* endPos) const;
    const dtOffMeshConnection* getFirstOffMeshConnection() const;
    const dtOffMeshConnection* getNextOffMeshConnection(const dtOffMeshConnection* con) const;
    dtPolyRef getOffMeshConnectionRef(const dtOffMeshConnection* con) const;

    // The pool never grows past this: the index has 16 bits.
    static constexpr int kMaxOffMeshConnections = 0x10000;

private:
    dtNavMesh(const dtNavMesh&);
    dtNavMesh& operator=(const dtNavMesh&);

    void connectIntLinks(dtMeshTile* tile);
    void connectExtLinks(dtMeshTile* tile, dtMeshTile* target, int side);
    void unconnectLinks(dtMeshTile* tile);
    void removeLinkBetween(dtPolyRef from, dtPolyRef to);
    // Returns the address of the chain head instead of its value, so that a caller can replace the
    // head itself.
    int* firstLinkSlot(dtPolyRef ref);

    void connectOffMeshConnection(unsigned int index);
    void unconnectOffMeshConnection(unsigned int index);
    void connectOffMeshConnectionsToTile(dtMeshTile* tile);
    void unconnectOffMeshConnectionsToTile(const dtMeshTile* tile);

    bool growTiles();
    bool growOffMeshConnections();
    // Mixing in unsigned 32-bit arithmetic lets negative coordinates wrap harmlessly. Cell (1, 1)
    // with mask 255 gives 0x43 + 0x41 = 0x84, bucket 132.
    static unsigned int computeTileHash(int x, int y, unsigned int mask);

    dtNavMeshParams m_Params;
    int* m_PosLookup;
    unsigned int m_TileLutSize;
    // Because the hash ends in an AND, the buckets are all reachable only when the table size is a
    // power of two and the mask is one less, as with 256 and 255.
    unsigned int m_TileLutMask;
    int m_NextFree;
    int m_MaxTiles;
    dtMeshTile* m_Tiles;
    int m_TileCount;
    dtFreeList<dtLink> m_Links;
    int m_OffMeshNextFree;
    int m_OffMeshCapacity;
    dtOffMeshConnection* m_OffMeshConnections;
    int m_OffMeshFirstInUse;
    unsigned int m_TimeStamp;
    // Unsigned and free to wrap round to 0, so compare a remembered value for equality, not for
    // order.
    unsigned int m_GeometryVersion;
    int m_MinTileX, m_MinTileY, m_MaxTileX, m_MaxTileY;

    friend class NavMeshTestAccess;
};

// Pair each mesh obtained here with one call to dtFreeNavMesh.
dtNavMesh* dtAllocNavMesh();
void dtFreeNavMesh(dtNavMesh* navmesh);

// The x-z edge point of a polygon nearest to pos; pos itself when inside.
void dtClosestPointOnPolyBoundary(const dtMeshTile* tile, const dtPoly* poly, const float* pos, float* closest);

// The cell a tile covers, (x * 0x8DA6B343 + y * 0xD8163841) & mask in 32 bits.
unsigned int dtComputeTileHash(int x, int y, unsigned int mask);
