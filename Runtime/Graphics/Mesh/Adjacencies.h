#pragma once
// Triangle connectivity through shared edges, for strip building.
//
// Edge e of a triangle (v0, v1, v2): 0 is (v0, v1), 1 is (v0, v2), 2 is
// (v1, v2). A link is kNoAdjacency for a border edge, otherwise the
// neighbour's triangle number in the low 30 bits and the neighbour's own
// edge number in the top 2. An edge shared by three or more triangles
// (non-manifold input) makes building fail.
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

enum : uint32_t
{
    kNoAdjacency = 0xFFFFFFFFu,
    kAdjacencyTriangleMask = 0x3FFFFFFFu,
    kAdjacencyEdgeShift = 30,
    kNoEdge = 255
};

struct AdjTriangle
{
    uint32_t vRef[3];
    uint32_t aTri[3];

    // The undirected edge (a, b), or kNoEdge.
    uint8_t FindEdge(uint32_t a, uint32_t b) const;
    // The directed edge a to b (b to a with flip) among v0 to v1 (0), v2 to
    // v0 (1) and v1 to v2 (2), or kNoEdge.
    uint8_t FindEdgeDirectional(uint32_t a, uint32_t b, bool flip) const;
    // The third vertex, or 0xFFFFFFFF when (a, b) is not an edge.
    uint32_t OppositeVertex(uint32_t a, uint32_t b) const;
    // Edges with a neighbour (0 to 3).
    uint32_t CountLinks() const;
};

namespace Korvi
{
class Adjacencies
{
public:
    Adjacencies();

    // Triangles from wordIndices when it is not null, else from
    // dwordIndices, three indices each. False for non-manifold input or
    // more triangles than a link can name.
    bool Init(const uint16_t* wordIndices, const uint32_t* dwordIndices, uint32_t count);

    uint32_t GetTriangleCount() const { return m_NbFaces; }
    const AdjTriangle* GetTriangles() const { return m_Faces.data(); }

private:
    struct Edge
    {
        uint32_t ref0; // the smaller vertex
        uint32_t ref1; // the larger vertex
        uint32_t face;
    };
    void AddTriangle(uint32_t ref0, uint32_t ref1, uint32_t ref2);
    void AddEdge(uint32_t a, uint32_t b, uint32_t face);
    bool CreateDatabase();
    // Links the two triangles across the edge (a, b).
    void UpdateLink(uint32_t firstFace, uint32_t secondFace, uint32_t a, uint32_t b);

    uint32_t m_NbFaces;
    dynamic_array<AdjTriangle> m_Faces;
    dynamic_array<Edge> m_Edges; // only while building
};
}
