#pragma once
// A per-call copy of a source tile's detail surface for carving, relative
// to the tile centre: per polygon its corners then its detail vertices, its
// triangles, and a small bounding-volume tree for every polygon of more than
// 6 triangles. Queries hand the triangles overlapping a box in x and z to a
// callback in batches of at most 32.
#include <cstdint>
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

struct dtTileHeader;
struct dtPoly;
struct dtDetailMesh;
struct dtDetailTri;

// The sections of a validated tile blob, in their stored order.
struct TileSections
{
    const dtTileHeader* header;
    const float* verts;
    const dtPoly* polys;
    const dtDetailMesh* detailMeshes;
    const float* detailVerts;
    const dtDetailTri* detailTris;
};
TileSections GetTileSections(const unsigned char* tile);

struct DetailMeshPoly
{
    int vertBase;
    int vertCount;
    int triBase;
    int triCount;
    int nodeBase;
    int nodeCount;
};

struct DetailMeshBVNode
{
    Vector3f bmin;
    Vector3f bmax;
    // A leaf: the polygon-local triangle; inner: minus the nodes below it.
    int index;
};

struct DetailMesh
{
    explicit DetailMesh(const MemLabelId& label) : m_Vertices(label), m_Triangles(label), m_Polys(label), m_Nodes(label) {}
    // From a validated tile; centre is subtracted from every vertex.
    void Build(const unsigned char* tile, const Vector3f& centre);

    dynamic_array<Vector3f> m_Vertices;
    // 4 per triangle: three polygon-local vertex numbers and the edge flags.
    dynamic_array<uint16_t> m_Triangles;
    dynamic_array<DetailMeshPoly> m_Polys;
    dynamic_array<DetailMeshBVNode> m_Nodes;
};

class QueryDetailBVTreeCallback
{
public:
    virtual ~QueryDetailBVTreeCallback() {}
    // Absolute triangle numbers (triBase + local), count <= 32.
    virtual void Process(const DetailMesh& mesh, const DetailMeshPoly& poly, const int* triangles, int count) = 0;
};

struct DetailMeshBuildItem
{
    Vector3f bmin;
    Vector3f bmax;
    int index;
};
void SubdivideDetailNodes(dynamic_array<DetailMeshBVNode>& nodes, DetailMeshBuildItem* items, int imin, int imax);
void QueryDetailBVTree(const DetailMesh& mesh, const DetailMeshPoly& poly, const Vector3f& bmin, const Vector3f& bmax,
                       QueryDetailBVTreeCallback& callback);

// The height of the detail surface at a position: inside a triangle its
// height, else the height of the nearest point on the edges of the
// triangles it is given.
class PickHeightCallback : public QueryDetailBVTreeCallback
{
public:
    PickHeightCallback(const Vector3f& position) : m_Position(position), m_Height(position.y) {}
    void Process(const DetailMesh& mesh, const DetailMeshPoly& poly, const int* triangles, int count) override;
    float GetHeight() const { return m_Height; }

private:
    Vector3f m_Position;
    float m_Height;
    float m_BestDistance = 3.4028235e38f;
};
