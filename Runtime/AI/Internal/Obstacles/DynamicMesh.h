#pragma once
// An editable polygon soup with welded vertices in which tile carving
// rebuilds one tile: the tile's polygons go in, convex volumes are cut out
// of the polygons they may touch, the pieces are merged back into convex
// polygons of at most 6 vertices, degenerate pieces are cleaned away and
// neighbour links rebuilt. One lives on the stack of one carving job; its
// arrays use the temporary label.
#include <cstdint>
#include <vector>
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// A spatial hash of N buckets (a power of two) that merges points closer
// than the weld distance into the first one found.
template<int N>
class VertexWelder
{
public:
    VertexWelder(dynamic_array<Vector3f>& vertices, float weldDistance)
        : m_WeldDistance(weldDistance), m_Vertices(&vertices), m_Next(kMemTempAlloc)
    {
        static_assert((N & (N - 1)) == 0, "bucket count is a power of two");
        for (int& b : m_Buckets)
            b = -1;
    }
    int Push(const Vector3f& p);
    int AddUnique(const Vector3f& p);
    // Empties the buckets; the vertices are their owner's to clear.
    void Reset();
    void SetWeldDistance(float d) { m_WeldDistance = d; }

private:
    static unsigned Bucket(int i, int j, int k);
    int CellOf(float v) const;

    float m_WeldDistance;
    dynamic_array<Vector3f>* m_Vertices;
    dynamic_array<int> m_Next;
    int m_Buckets[N];
};

class DynamicMesh
{
public:
    enum { kMaxVertsPerPoly = 6 };
    struct Poly
    {
        uint16_t m_Neighbours[kMaxVertsPerPoly];
        uint16_t m_VertexIDs[kMaxVertsPerPoly];
        uint8_t m_VertexCount;
        // 0 taken over from the tile, 1 made by clipping or merging.
        uint8_t m_Status;
    };
    struct Edge
    {
        uint16_t m_Vert[2];
        uint16_t m_Poly[2];
        uint16_t m_PolyEdge[2];
    };
    struct DetailHull
    {
        dynamic_array<Plane> m_Planes{kMemTempAlloc};
        dynamic_array<int> m_SourcePolys{kMemTempAlloc};
    };
    typedef dynamic_array<Vector3f> Polygon;

    explicit DynamicMesh(float tolerance);

    void Reserve(int vertexCount, int polyCount);
    int AddVertex(const Vector3f& v);
    void AddPolygon(const uint16_t* vertexIDs, const int& data, unsigned count);
    void AddPolygon(const Polygon& points, const int& data, unsigned status = 0);
    Poly CreatePolygon(const Polygon& points, unsigned status);
    void FromPoly(Polygon& out, const Poly& poly) const;

    // Clips poly in place to the inside of every plane; codes name, per
    // vertex, the edge that ends at it (its original end vertex, or
    // 0x80 | plane index).
    void Intersection(Polygon& poly, const dynamic_array<Plane>& planes, Polygon& scratch, dynamic_array<uint8_t>& codes) const;
    // original minus inner (its Intersection with the planes, and the codes
    // that gave) as triangles on the two outlines' own vertices.
    void Subtract(std::vector<Polygon>& out, const Polygon& original, const Polygon& inner, const dynamic_array<uint8_t>& codes,
                  const dynamic_array<Plane>& planes) const;
    bool MergePolygons(Polygon& out, const Polygon& a, const Polygon& b) const;
    void MergePolygons(std::vector<Polygon>& polys) const;
    void MergePolygons();
    bool ClipPolys(const std::vector<DetailHull>& hulls);
    bool ClipPolys(const std::vector<dynamic_array<Plane> >& hulls);
    void FindNeighbors();

    void RemoveDegeneratePolygons();
    void RemoveDegenerateEdges();
    void RemoveUnusedVertices();
    void ConnectPolygons();
    void BuildEdgeConnections(dynamic_array<Edge>& edges) const;
    void CollapseEdge(int from, int to);
    void CollapsePolygonUnordered(int index);
    void RemovePolygonUnordered(int index);

    int PolyCount() const { return int(m_Polys.size()); }
    int VertCount() const { return int(m_Vertices.size()); }
    const Poly& GetPoly(int i) const { return m_Polys[i]; }
    const Vector3f& GetVertex(int i) const { return m_Vertices[i]; }
    Vector3f& GetVertex(int i) { return m_Vertices[i]; }
    int GetData(int i) const { return m_PolyData[i]; }
    float GetTolerance() const { return m_Tolerance; }

private:
    bool ClipPoly(int index, const dynamic_array<Plane>& planes, std::vector<Polygon>& pieces) const;

    dynamic_array<Poly> m_Polys;
    dynamic_array<Vector3f> m_Vertices;
    dynamic_array<int> m_PolyData;
    VertexWelder<2048> m_Welder;
    float m_Tolerance;
};
