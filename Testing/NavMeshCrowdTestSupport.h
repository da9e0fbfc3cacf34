#pragma once
// Shared pieces of the corridor, queue, steering and crowd tests: a query
// that frees itself, polygon look-up by position, whole searches, and
// allocation hooks that fail on demand (to show what happens when a buffer
// cannot grow).
#include <vector>
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Testing/NavMeshTestMesh.h"

namespace crowd_tests
{
struct Query
{
    explicit Query(const dtNavMesh& mesh, int nodes = 2048) : q(dtAllocNavMeshQuery(&mesh, nodes)) {}
    ~Query() { dtFreeNavMeshQuery(q); }
    dtNavMeshQuery* q;
};

inline dtPolyRef PolyAt(const dtNavMeshQuery* q, float x, float z, float* pt = nullptr)
{
    const float c[3] = {x, 0, z}, e[3] = {0.01f, 2, 0.01f};
    dtQueryFilter filter;
    dtPolyRef ref = 0;
    float p[3];
    q->findNearestPoly(c, e, &filter, &ref, pt ? pt : p);
    return ref;
}

inline std::vector<dtPolyRef> FindPath(dtNavMeshQuery* q, const float* pa, const float* pb, const dtQueryFilter& filter = dtQueryFilter())
{
    const dtPolyRef a = PolyAt(q, pa[0], pa[2]), b = PolyAt(q, pb[0], pb[2]);
    dtStatus s = q->initSlicedFindPath(a, b, pa, pb, &filter);
    while (dtStatusInProgress(s))
        s = q->updateSlicedFindPath(100, nullptr);
    int count = 0;
    q->finalizeSlicedFindPath(&count);
    std::vector<dtPolyRef> path(size_t(count > 0 ? count : 1), 0);
    int got = 0;
    q->getPath(path.data(), &got, int(path.size()));
    path.resize(size_t(got));
    return path;
}

// While alive, navigation allocations of more than `limit` bytes fail.
class FailingAllocations
{
public:
    explicit FailingAllocations(int limit)
    {
        Limit() = limit;
        dtAllocSetCustom(&Alloc, nullptr, nullptr, nullptr, nullptr);
    }
    ~FailingAllocations() { dtAllocSetCustom(nullptr, nullptr, nullptr, nullptr, nullptr); }

private:
    static int& Limit()
    {
        static int limit = 0;
        return limit;
    }
    static void* Alloc(int size)
    {
        if (size > Limit())
            return nullptr;
        dtAllocSetCustom(nullptr, nullptr, nullptr, nullptr, nullptr);
        void* p = dtAlloc(size);
        dtAllocSetCustom(&Alloc, nullptr, nullptr, nullptr, nullptr);
        return p;
    }
};
}
