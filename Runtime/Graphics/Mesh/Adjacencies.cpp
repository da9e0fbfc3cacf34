/*
 * Finds neighbouring triangles by sorting edges instead of comparing triangles with each other.
 * Init stores each triangle with three edge records, CreateDatabase sorts the records so that
 * equal vertex pairs meet, and UpdateLink writes each match into both triangles. Links can be
 * partly written when Init returns false, so they are complete only after it returns true.
 */
#include "Runtime/Graphics/Mesh/Adjacencies.h"
#include "Runtime/Graphics/Mesh/RadixSort.h"

uint8_t AdjTriangle::FindEdge(uint32_t a, uint32_t b) const
{
    if ((vRef[0] == a && vRef[1] == b) || (vRef[0] == b && vRef[1] == a))
        return 0;
    if ((vRef[0] == a && vRef[2] == b) || (vRef[0] == b && vRef[2] == a))
        return 1;
    if ((vRef[1] == a && vRef[2] == b) || (vRef[1] == b && vRef[2] == a))
        return 2;
    return kNoEdge;
}

// Follows the winding v0, v1, v2, v0: in triangle (5, 6, 7) the edge 7 to 5 is edge 1, while 5 to
// 7 is found only with flip.
uint8_t AdjTriangle::FindEdgeDirectional(uint32_t a, uint32_t b, bool flip) const
{
    if (flip)
    {
        const uint32_t t = a;
        a = b;
        b = t;
    }
    if (vRef[0] == a && vRef[1] == b)
        return 0;
    if (vRef[2] == a && vRef[0] == b)
        return 1;
    if (vRef[1] == a && vRef[2] == b)
        return 2;
    return kNoEdge;
}

// Edge e leaves out vertex 2 - e, so edge 0 gives vRef[2] and edge 2 gives vRef[0].
uint32_t AdjTriangle::OppositeVertex(uint32_t a, uint32_t b) const
{
    switch (FindEdge(a, b))
    {
        case 0: return vRef[2];
        case 1: return vRef[1];
        case 2: return vRef[0];
        default: return 0xFFFFFFFFu;
    }
}

uint32_t AdjTriangle::CountLinks() const
{
    return uint32_t(aTri[0] != kNoAdjacency) + uint32_t(aTri[1] != kNoAdjacency) + uint32_t(aTri[2] != kNoAdjacency);
}

namespace Korvi
{
Adjacencies::Adjacencies() : m_NbFaces(0), m_Faces(kMemGeometry), m_Edges(kMemTempAlloc) {}

bool Adjacencies::Init(const uint16_t* wordIndices, const uint32_t* dwordIndices, uint32_t count)
{
    m_NbFaces = 0;
    m_Faces.clear();
    m_Edges.clear();
    // Triangle numbers must fit the 30 low bits of a link. A count of 0 is accepted even with both
    // pointers null and builds an empty result.
    if (count > kAdjacencyTriangleMask + 1u || (count != 0 && wordIndices == nullptr && dwordIndices == nullptr))
        return false;
    m_Faces.reserve(count);
    m_Edges.reserve(size_t(count) * 3);
    for (uint32_t t = 0; t < count; t++)
    {
        const size_t at = size_t(t) * 3;
        if (wordIndices != nullptr)
            AddTriangle(wordIndices[at], wordIndices[at + 1], wordIndices[at + 2]);
        else
            AddTriangle(dwordIndices[at], dwordIndices[at + 1], dwordIndices[at + 2]);
    }
    return CreateDatabase();
}

void Adjacencies::AddTriangle(uint32_t ref0, uint32_t ref1, uint32_t ref2)
{
    AdjTriangle t;
    t.vRef[0] = ref0;
    t.vRef[1] = ref1;
    t.vRef[2] = ref2;
    t.aTri[0] = t.aTri[1] = t.aTri[2] = kNoAdjacency;
    m_Faces.push_back(t);
    // m_NbFaces is still this triangle's own number here, so it may be raised only after the three
    // edges are added.
    AddEdge(ref0, ref1, m_NbFaces);
    AddEdge(ref0, ref2, m_NbFaces);
    AddEdge(ref1, ref2, m_NbFaces);
    m_NbFaces++;
}

void Adjacencies::AddEdge(uint32_t a, uint32_t b, uint32_t face)
{
    Edge e;
    // Neighbours can name a shared edge in opposite directions; with the smaller vertex first, (7,
    // 3) and (3, 7) become the same key.
    e.ref0 = a < b ? a : b;
    e.ref1 = a < b ? b : a;
    e.face = face;
    m_Edges.push_back(e);
}

bool Adjacencies::CreateDatabase()
{
    const uint32_t n = uint32_t(m_Edges.size());
    dynamic_array<uint32_t> faces(kMemTempAlloc), refs0(kMemTempAlloc), refs1(kMemTempAlloc);
    faces.resize_uninitialized(n);
    refs0.resize_uninitialized(n);
    refs1.resize_uninitialized(n);
    for (uint32_t i = 0; i < n; i++)
    {
        faces[i] = m_Edges[i].face;
        refs0[i] = m_Edges[i].ref0;
        refs1[i] = m_Edges[i].ref1;
    }
    // Three stable passes: the records of one vertex pair end up side by side.
    RadixSorter sorter;
    // The last key dominates, so the records run by ref1, then ref0, then face. The ranks index
    // the unsorted arrays, hence the lookups through sorted[].
    const uint32_t* sorted = sorter.Sort(faces.data(), n, true).Sort(refs0.data(), n, true).Sort(refs1.data(), n, true).GetRanks();

    for (uint32_t i = 0; i < n;)
    {
        uint32_t j = i + 1;
        while (j < n && refs0[sorted[j]] == refs0[sorted[i]] && refs1[sorted[j]] == refs1[sorted[i]])
            j++;
        if (j - i > 2)
            return false; // a third triangle on one edge
        // A run of one is a border edge and keeps the kNoAdjacency set by AddTriangle.
        if (j - i == 2)
            UpdateLink(faces[sorted[i]], faces[sorted[i + 1]], refs0[sorted[i]], refs1[sorted[i]]);
        i = j;
    }
    dynamic_array<Edge> released(kMemTempAlloc);
    m_Edges.swap(released);
    return true;
}

void Adjacencies::UpdateLink(uint32_t firstFace, uint32_t secondFace, uint32_t a, uint32_t b)
{
    AdjTriangle& first = m_Faces[firstFace];
    AdjTriangle& second = m_Faces[secondFace];
    const uint8_t firstEdge = first.FindEdge(a, b);
    const uint8_t secondEdge = second.FindEdge(a, b);
    if (firstEdge == kNoEdge || secondEdge == kNoEdge)
        return;
    // For triangles 0 = (0, 1, 2) and 1 = (2, 1, 3), the shared edge (1, 2) is edge 2 of the first
    // and edge 0 of the second: the first stores 1, the second 0 | 2 << 30 = 0x80000000.
    first.aTri[firstEdge] = secondFace | (uint32_t(secondEdge) << kAdjacencyEdgeShift);
    second.aTri[secondEdge] = firstFace | (uint32_t(firstEdge) << kAdjacencyEdgeShift);
}
}
