#pragma once
// Reordering of mesh geometry for the GPU's post-transform vertex cache.
//
// The two cache classes reorder one triangle list greedily against a FIFO
// cache of CacheSize vertices: the optimiser prefers triangles whose vertices
// are cached, the de-optimiser (a worst case for comparison and tests) those
// whose vertices are not. Both scan every remaining triangle per emitted one,
// so they cost O(triangles^2): offline operations, never run per frame.
//
// Index values at or above vertexCount never count as cached and never enter
// the cache; they are copied through unchanged, so a damaged list cannot
// move a write.
#include <cstdint>
#include <cstring>
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

template<class IndexT, int CacheSize>
class VertexCacheOptimizer
{
public:
    VertexCacheOptimizer() { ResetCache(); }

    // Oldest entry out, the rest one slot down, vertex in at the end.
    void AddToCache(IndexT vertex, uint8_t* inCache)
    {
        if (m_Cache[0] != kEmpty)
            inCache[m_Cache[0]] = 0;
        memmove(m_Cache, m_Cache + 1, sizeof(m_Cache) - sizeof(m_Cache[0]));
        m_Cache[CacheSize - 1] = vertex;
        inCache[vertex] = 1;
    }

    // destination receives triangleCount triangles (it must not overlap triangles).
    void OptimizeTriangles(IndexT* destination, uint32_t vertexCount, const IndexT* triangles, uint32_t triangleCount)
    {
        Reorder(destination, vertexCount, triangles, triangleCount, true);
    }

    uint32_t GetCacheMisses() const { return m_Misses; }
    uint32_t GetCacheHits() const { return m_Hits; }

protected:
    static const IndexT kEmpty = IndexT(-1);

    void ResetCache()
    {
        for (int i = 0; i < CacheSize; i++)
            m_Cache[i] = kEmpty;
        m_Misses = 0;
        m_Hits = 0;
    }

    // Greedy reordering; prefer picks the most cached triangle (first on
    // ties, all three cached at once), else the least cached (last on ties,
    // none cached at once).
    void Reorder(IndexT* destination, uint32_t vertexCount, const IndexT* triangles, uint32_t triangleCount, bool prefer)
    {
        dynamic_array<uint8_t> emitted(kMemTempAlloc);
        emitted.resize_initialized(triangleCount, 0);
        dynamic_array<uint8_t> inCache(kMemTempAlloc);
        inCache.resize_initialized(vertexCount, 0);
        const int immediate = prefer ? 4 : 1;
        for (uint32_t written = 0; written < triangleCount; written++)
        {
            uint32_t best = triangleCount;
            int bestScore = 0;
            for (uint32_t t = 0; t < triangleCount; t++)
            {
                if (emitted[t])
                    continue;
                int score = 1;
                for (int k = 0; k < 3; k++)
                {
                    const IndexT v = triangles[size_t(t) * 3 + k];
                    if (v < vertexCount && inCache[v])
                        score++;
                }
                if (score == immediate)
                {
                    best = t;
                    break;
                }
                if (best == triangleCount || (prefer ? score > bestScore : score <= bestScore))
                {
                    best = t;
                    bestScore = score;
                }
            }
            emitted[best] = 1;
            for (int k = 0; k < 3; k++)
            {
                const IndexT v = triangles[size_t(best) * 3 + k];
                destination[size_t(written) * 3 + k] = v;
                if (v < vertexCount && inCache[v])
                    m_Hits++;
                else
                {
                    if (v < vertexCount)
                        AddToCache(v, inCache.data());
                    m_Misses++;
                }
            }
        }
    }

    IndexT m_Cache[CacheSize];
    uint32_t m_Misses;
    uint32_t m_Hits;
};

template<class IndexT, int CacheSize>
class VertexCacheDeOptimizer : public VertexCacheOptimizer<IndexT, CacheSize>
{
public:
    void DeOptimizeTriangles(IndexT* destination, uint32_t vertexCount, const IndexT* triangles, uint32_t triangleCount)
    {
        this->Reorder(destination, vertexCount, triangles, triangleCount, false);
    }
};

// Each sub-mesh's triangles, reordered with a fresh cache and written back
// as that sub-mesh's triangle list.
void OptimizeIndexBuffers(Mesh& mesh);
void DeOptimizeIndexBuffers(Mesh& mesh);
// Renumbers the vertices in the order the triangles (sub-mesh after
// sub-mesh) first use them and drops unused ones, with their skin weights
// and blend-shape deltas. A delta naming a vertex outside the mesh is
// dropped as well.
void OptimizeReorderVertexBuffer(Mesh& mesh);
