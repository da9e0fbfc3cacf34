#pragma once
// Writes navmesh tile blobs ("DNAV", version 16) for tests, fuzz seeds and
// demo data: hand-made polygons, grids of quads and triangles (multi-tile
// layouts with border edge codes), detail meshes with extra vertices,
// depth-first bounding-volume trees, either byte order, and damage of a
// chosen kind. It writes the layout field by field on its own; it never
// calls the navmesh's reader or byte swap.
#include <cstdint>
#include <functional>
#include <vector>

class NavMeshTileWriter
{
public:
    struct Polygon
    {
        std::vector<int> verts;
        // One code per edge (vertex i to i+1): 0 wall, 1 + polygon, 0x8000 | side.
        std::vector<uint16_t> neis;
        unsigned int flags = 1;
        unsigned char area = 0;
        // Extra detail vertices and triangles (indices: below verts.size() a
        // corner, above it an extra vertex). Empty triangles: the corner fan.
        std::vector<float> detailVerts;
        std::vector<uint16_t> detailTris; // 4 per triangle: three indices, edge flags
        bool noDetailTris = false;
    };

    // What a damaged blob breaks; the size rule stays intact in every kind.
    enum DamageKind
    {
        kDamageNone,
        kDamagePolyVertCount,   // a count: the polygon claims `value` corners
        kDamageVertexIndex,     // an index: a corner past the vertex section
        kDamageNeighbourIndex,  // an index: an internal neighbour past the polygons
        kDamageBorderSide,      // an index: a border side above 7
        kDamageDetailTriIndex,  // an index: a detail corner past the polygon's points
        kDamageBvLeaf,          // an index: a tree leaf past the polygons
        kDamageBvSkip,          // an index: a tree skip past the last node
        kDamageArea,            // an area: `value` (32 and above are refused)
        kDamageCutDetailTris,   // a cut: the last detail triangle dropped, still referenced
        kDamageCutDetailVerts   // a cut: the last detail vertex dropped, still referenced
    };
    struct Damage
    {
        DamageKind kind = kDamageNone;
        int polygon = 0;
        int value = 0;
    };

    struct GridSpec
    {
        int tileX = 0;
        int tileY = 0;
        float tileSize = 8.0f;
        int cells = 4;  // cells per side
        float cellSize = 0.0f;  // 0: tileSize / cells
        // Height of the surface at (x, z); flat 0 when empty.
        std::function<float(float, float)> height;
        // Per cell: 0 a hole, 1 a quad, 2 two triangles. Quads when empty.
        std::function<int(int, int)> cellKind;
        // Polygon area per cell; 0 when empty.
        std::function<int(int, int)> cellArea;
        // Whether the edge of global cell (gx, gz) on `side` is passable (a
        // wall otherwise); all open when empty. Asked for both cells of an edge.
        std::function<bool(int, int, int)> edgeOpen;
        bool borders = true;          // tile-border edges get 0x8000 | side
        bool detailCentre = false;    // one extra detail vertex in every polygon
        bool detailEdgePoints = false; // extra detail vertices on every edge
        bool bvTree = false;
    };

    int x = 0;
    int y = 0;
    unsigned int reserved = 0;
    bool explicitBounds = false;
    float bmin[3] = {0, 0, 0};
    float bmax[3] = {0, 0, 0};
    float bvQuantFactor = 1.0f;
    bool bvTree = false;
    std::vector<float> verts;
    std::vector<Polygon> polygons;
    std::vector<Damage> damage;

    int AddVertex(float vx, float vy, float vz);
    int AddPolygon(const std::vector<int>& corners, const std::vector<uint16_t>& neis, unsigned char area = 0);

    static NavMeshTileWriter Grid(const GridSpec& spec);
    // The polygon of a grid tile that holds cell (cx, cz)'s edge on `side`
    // (0 +x, 2 +z, 4 -x, 6 -z), -1 for a hole; cells outside give -1.
    static int GridPolygonAt(const GridSpec& spec, int cx, int cz, int side);
    // tilesX x tilesY grid tiles starting at (x0, y0), sharing one spec.
    static std::vector<NavMeshTileWriter> Layout(const GridSpec& spec, int x0, int y0, int tilesX, int tilesY);

    // The blob in the machine's byte order, or the other one.
    std::vector<unsigned char> Write(bool foreignOrder = false) const;
};
