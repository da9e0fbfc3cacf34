#pragma once
// Builds triangle strips from an indexed triangle list: seeds strips at the
// least connected triangles first, grows each from its seed in both
// directions along shared edges (keeping the winding of every triangle),
// picks the longest of the three start edges, and joins all strips into one
// with degenerate bridges. The result points into memory the Striper owns,
// valid until the next Init or its destruction. Single-threaded.
#include <cstdint>
#include "Runtime/Graphics/Mesh/Adjacencies.h"
#include "Runtime/Graphics/Mesh/CustomArray.h"
#include "Runtime/Utilities/dynamic_array.h"

struct STRIPERCREATE
{
    uint32_t NbFaces = 0;
    const uint32_t* DFaces = nullptr; // 32-bit indices, three per triangle
    const uint16_t* WFaces = nullptr; // 16-bit indices; used when not null
};

struct STRIPERRESULT
{
    uint32_t NbStrips = 0;
    const uint32_t* StripLengths = nullptr;
    const uint32_t* StripRuns = nullptr; // the strips' indices, one after another
};

// Working buffers of ComputeBestStrip, kept from one seed to the next.
struct BestStripCache
{
    dynamic_array<uint32_t> strips[3]{dynamic_array<uint32_t>(kMemTempAlloc), dynamic_array<uint32_t>(kMemTempAlloc),
                                      dynamic_array<uint32_t>(kMemTempAlloc)};
    dynamic_array<uint32_t> faces[3]{dynamic_array<uint32_t>(kMemTempAlloc), dynamic_array<uint32_t>(kMemTempAlloc),
                                     dynamic_array<uint32_t>(kMemTempAlloc)};
    dynamic_array<uint8_t> tags{kMemTempAlloc};

    explicit BestStripCache(uint32_t triangleCount);
};

class Striper
{
public:
    Striper();
    Striper(const Striper&) = delete;
    Striper& operator=(const Striper&) = delete;

    // Releases earlier results and builds the adjacencies; false for
    // non-manifold input.
    bool Init(const STRIPERCREATE& create);
    // False without adjacencies; otherwise one joined strip.
    bool Compute(STRIPERRESULT& result);

private:
    // Grows the best strip from face, stores it, and returns the triangles it took.
    uint32_t ComputeBestStrip(uint32_t face, BestStripCache& cache);
    // Writes oldest, middle and the vertices of each triangle reached, from
    // face on; returns the vertices written.
    uint32_t TrackStrip(uint32_t face, uint32_t oldest, uint32_t middle, uint32_t* strip, uint32_t* faces, uint8_t* tags,
                        bool flip) const;
    void ConnectAllStrips(uint32_t stripCount, STRIPERRESULT& result);

    Korvi::Adjacencies m_Adj;
    bool m_HasAdjacencies;
    dynamic_array<uint8_t> m_Tags;
    CustomArray m_StripLengths;
    CustomArray m_StripRuns;
    CustomArray m_SingleStrip;
    uint32_t m_TotalLength;
};
