/*
 * Turns an indexed triangle list into one continuous strip. Init prepares the adjacency links and
 * must succeed before Compute, which keeps seeding strips at the next free triangle in sorted
 * order until none is left. Each seed appends its run to m_StripLengths and m_StripRuns, which
 * ConnectAllStrips then joins. m_Tags marks triangles already placed in a stored strip, while the
 * cache holds scratch tags for trying out candidates.
 */
#include "Runtime/Graphics/Mesh/Striper.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Graphics/Mesh/RadixSort.h"

BestStripCache::BestStripCache(uint32_t triangleCount)
{
    // A strip through all n triangles needs n + 2 vertices, and ComputeBestStrip may insert one
    // more in front, so the buffers must exceed n + 2.
    for (int j = 0; j < 3; j++)
    {
        strips[j].resize_uninitialized(size_t(triangleCount) + 5);
        faces[j].resize_uninitialized(size_t(triangleCount) + 2);
    }
    tags.resize_uninitialized(triangleCount);
}

Striper::Striper() : m_HasAdjacencies(false), m_Tags(kMemGeometry), m_TotalLength(0) {}

bool Striper::Init(const STRIPERCREATE& create)
{
    m_StripLengths.Clear();
    m_StripRuns.Clear();
    m_SingleStrip.Clear();
    m_TotalLength = 0;
    // The 16-bit indices win when both pointers are set. A failed build leaves the flag false,
    // which makes Compute refuse to run.
    m_HasAdjacencies = m_Adj.Init(create.WFaces, create.WFaces != nullptr ? nullptr : create.DFaces, create.NbFaces);
    return m_HasAdjacencies;
}

bool Striper::Compute(STRIPERRESULT& result)
{
    if (!m_HasAdjacencies)
        return false;
    const uint32_t n = m_Adj.GetTriangleCount();
    const AdjTriangle* triangles = m_Adj.GetTriangles();
    dynamic_array<uint32_t> links(kMemTempAlloc);
    links.resize_uninitialized(n);
    for (uint32_t t = 0; t < n; t++)
        links[t] = triangles[t].CountLinks();
    // Border triangles first: strips seeded there leave fewer stragglers.
    RadixSorter sorter;
    const uint32_t* order = sorter.Sort(links.data(), n, true).GetRanks();

    m_Tags.resize_uninitialized(n);
    if (n != 0)
        memset(m_Tags.data(), 0, n);
    m_StripLengths.Clear();
    m_StripRuns.Clear();
    BestStripCache cache(n);
    uint32_t taken = 0, next = 0, strips = 0;
    while (taken < n)
    {
        // Needs no bounds check: taken < n means an untagged triangle remains, and tags are never
        // cleared during the loop, so next only moves forward.
        while (m_Tags[order[next]])
            next++;
        taken += ComputeBestStrip(order[next], cache);
        strips++;
    }
    ConnectAllStrips(strips, result);
    return true;
}

// Keeps a window of two vertices and crosses the edge between the middle and newest one. The
// starting face is not checked against tags, which lets a second run begin on a seed that is
// already tagged.
uint32_t Striper::TrackStrip(uint32_t face, uint32_t oldest, uint32_t middle, uint32_t* strip, uint32_t* faces, uint8_t* tags,
                             bool flip) const
{
    const AdjTriangle* triangles = m_Adj.GetTriangles();
    uint32_t length = 2;
    uint32_t faceCount = 0;
    strip[0] = oldest;
    strip[1] = middle;
    for (;;)
    {
        const AdjTriangle& t = triangles[face];
        const uint32_t newest = t.OppositeVertex(oldest, middle);
        strip[length++] = newest;
        faces[faceCount++] = face;
        tags[face] = 1;
        const uint8_t edge = t.FindEdge(middle, newest);
        const uint32_t link = edge == kNoEdge ? kNoAdjacency : t.aTri[edge];
        if (link == kNoAdjacency)
            break;
        const uint32_t neighbour = link & kAdjacencyTriangleMask;
        // Tags cover stored strips as well as this candidate, so a strip can't loop back onto
        // itself.
        if (tags[neighbour])
            break;
        // Strip positions alternate their winding; the neighbour must hold
        // the shared edge in the direction its position needs.
        flip = !flip;
        if (triangles[neighbour].FindEdgeDirectional(middle, newest, flip) == kNoEdge)
            break;
        face = neighbour;
        oldest = middle;
        middle = newest;
    }
    return length;
}

uint32_t Striper::ComputeBestStrip(uint32_t face, BestStripCache& cache)
{
    const AdjTriangle& seed = m_Adj.GetTriangles()[face];
    // The three pairs (v0,v1), (v2,v0) and (v1,v2) all follow the seed's own vertex order, but
    // each makes the strip leave through a different edge.
    const uint32_t refs0[3] = {seed.vRef[0], seed.vRef[2], seed.vRef[1]};
    const uint32_t refs1[3] = {seed.vRef[1], seed.vRef[0], seed.vRef[2]};
    uint32_t length[3], firstLength[3];
    const uint32_t n = m_Adj.GetTriangleCount();
    for (int j = 0; j < 3; j++)
    {
        // Every candidate starts from the stored tags, so triangles used by a losing one stay
        // free.
        memcpy(cache.tags.data(), m_Tags.data(), n);
        uint32_t* strip = cache.strips[j].data();
        uint32_t* faces = cache.faces[j].data();
        length[j] = TrackStrip(face, refs0[j], refs1[j], strip, faces, cache.tags.data(), false);
        firstLength[j] = length[j];
        std::reverse(strip, strip + length[j]);
        std::reverse(faces, faces + length[j] - 2);
        // Grow the other way from the seed, which now ends the reversed run.
        const uint32_t at = length[j] - 3;
        // The seed is walked again, now against its winding, hence flip is true. It rewrites its
        // own three vertices in place, so they are subtracted: runs of 5 and 4 vertices give 5 + 4
        // - 3 = 6.
        const uint32_t extra = TrackStrip(face, strip[at], strip[at + 1], strip + at, faces + at, cache.tags.data(), true);
        length[j] += extra - 3;
    }
    int best = 0;
    for (int j = 1; j < 3; j++)
        if (length[j] > length[best])
            best = j;

    uint32_t* strip = cache.strips[best].data();
    uint32_t stripLength = length[best];
    const uint32_t faceCount = stripLength - 2;
    for (uint32_t k = 0; k < faceCount; k++)
        m_Tags[cache.faces[best][k]] = 1;
    // An odd first run leaves the seed at an even position with its winding
    // reversed, and with it the whole strip: flip it back.
    if (firstLength[best] % 2 == 1)
    {
        // With 3 or 4 vertices, swapping the middle pair flips each triangle without adding an
        // index: 2,1,0 becomes 2,0,1.
        if (stripLength <= 4)
            std::swap(strip[1], strip[2]);
        else
        {
            std::reverse(strip, strip + stripLength);
            // Reversing flips the winding only for an odd vertex count. With 6 vertices and a
            // first run of 3 the difference is odd, so the first vertex is doubled to shift all
            // positions by one.
            if ((stripLength - firstLength[best]) % 2 == 1)
            {
                memmove(strip + 1, strip, stripLength * sizeof(uint32_t));
                stripLength++;
            }
        }
    }
    m_StripLengths.StoreU32(stripLength);
    for (uint32_t k = 0; k < stripLength; k++)
        m_StripRuns.StoreU32(strip[k]);
    return faceCount;
}

void Striper::ConnectAllStrips(uint32_t stripCount, STRIPERRESULT& result)
{
    const uint32_t* lengths = static_cast<const uint32_t*>(m_StripLengths.Collapse());
    const uint32_t* run = static_cast<const uint32_t*>(m_StripRuns.Collapse());
    m_SingleStrip.Clear();
    m_TotalLength = 0;
    uint32_t last = 0;
    for (uint32_t s = 0; s < stripCount; s++)
    {
        uint32_t length = lengths[s];
        if (s != 0)
        {
            const uint32_t before = m_TotalLength;
            // Repeating the last vertex and the next first one yields only triangles without area
            // between the strips.
            m_SingleStrip.StoreU32(last).StoreU32(run[0]);
            m_TotalLength += 2;
            // Each strip must start at an even position to keep its winding.
            if (before % 2 == 1)
            {
                // A strip that begins with a doubled vertex can drop one copy instead of gaining
                // another. Moving run and shortening length together keeps run += length landing
                // on the next strip.
                if (run[0] == run[1])
                {
                    run++;
                    length--;
                }
                else
                {
                    m_SingleStrip.StoreU32(run[0]);
                    m_TotalLength++;
                }
            }
        }
        for (uint32_t k = 0; k < length; k++)
            m_SingleStrip.StoreU32(run[k]);
        m_TotalLength += length;
        last = run[length - 1];
        run += length;
    }
    result.NbStrips = 1;
    // Points at a member, so a later Compute changes the value the caller sees. With no triangles
    // this is still one strip, of length 0.
    result.StripLengths = &m_TotalLength;
    result.StripRuns = static_cast<const uint32_t*>(m_SingleStrip.Collapse());
}
