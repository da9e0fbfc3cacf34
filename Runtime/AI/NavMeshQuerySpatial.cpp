// The spatial queries of the navmesh query: polygons in a box, nearest
// polygon, closest points and heights, sliding along the surface, raycasts,
// local neighbourhoods, wall segments and the distance to the nearest wall.
#include <cfloat>
#include <cmath>
#include <cstring>
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshQuery.h"

namespace
{
// Vertex k of detail triangle t of a polygon; a polygon without detail
// triangles is read as the fan of its own vertices.
struct PolyTriangles
{
    // All indices below are offsets into this tile's arrays, so poly and dm must belong to it.
    const dtMeshTile* tile;
    const dtPoly* poly;
    const dtDetailMesh* dm;

    // A fan over n vertices has n - 2 triangles. A quad without detail gives 2, made of corners 0,
    // 1, 2 and 0, 2, 3.
    int count() const { return dm->triCount ? dm->triCount : poly->vertCount - 2; }
    void get(int t, const float** v) const
    {
        if (!dm->triCount)
        {
            v[0] = &tile->verts[poly->verts[0] * 3];
            v[1] = &tile->verts[poly->verts[t + 1] * 3];
            v[2] = &tile->verts[poly->verts[t + 2] * 3];
            return;
        }
        const dtDetailTri& tri = tile->detailTris[dm->triBase + t];
        for (int k = 0; k < 3; ++k)
        {
            // Detail indices below vertCount name the polygon's own corners; the others count on
            // from vertBase. With vertCount 5, index 3 is corner 3 and index 7 is detail vertex
            // vertBase + 2.
            if (tri.verts[k] < poly->vertCount)
                v[k] = &tile->verts[poly->verts[tri.verts[k]] * 3];
            else
                v[k] = &tile->detailVerts[(dm->vertBase + (tri.verts[k] - poly->vertCount)) * 3];
        }
    }
};

// Gives the surface height at the x and z of pos. The first triangle that yields a height answers;
// failing that, the closest triangle edge on the ground plane does. A point beside the polygon
// therefore still gets a height, and the caller is not told the difference.
float PolyHeightInTile(const dtMeshTile* tile, const dtPoly* poly, const float* pos)
{
    // detailMeshes runs parallel to polys, so the polygon's position in its tile also selects its
    // detail record.
    const unsigned int ip = unsigned(poly - tile->polys);
    const PolyTriangles tris = {tile, poly, &tile->detailMeshes[ip]};
    const int n = tris.count();
    const float* v[3];
    for (int j = 0; j < n; ++j)
    {
        tris.get(j, v);
        float h;
        if (dtClosestHeightPointTriangle(pos, v[0], v[1], v[2], h))
            return h;
    }
    // Just outside every triangle: the nearest triangle edge decides.
    float best = FLT_MAX;
    // The height of pos itself remains the answer if there is no triangle to measure against.
    float height = pos[1];
    for (int j = 0; j < n; ++j)
    {
        tris.get(j, v);
        // m trails k by one corner, which visits the edges 2-0, 0-1 and 1-2.
        for (int k = 0, m = 2; k < 3; m = k++)
        {
            float t;
            const float d = dtDistancePtSegSqr2D(pos, v[m], v[k], t);
            if (d < best)
            {
                best = d;
                // t is the fraction along the edge from v[m]: heights 2 and 4 with t = 0.25 give
                // 2.5.
                height = v[m][1] + (v[k][1] - v[m][1]) * t;
            }
        }
    }
    return height;
}

// The snapped end of a connection nearer to pos (end 1 on ties).
void NearerSnappedEnd(const dtOffMeshConnection* con, const float* pos, float* closest)
{
    const float d0 = dtVdistSqr(pos, con->ends[0].snappedPos);
    const float d1 = dtVdistSqr(pos, con->ends[1].snappedPos);
    dtVcopy(closest, d0 < d1 ? con->ends[0].snappedPos : con->ends[1].snappedPos);
}

// A first-in first-out list of at most 48 nodes (a ring).
struct NodeFifo
{
    static const int kMax = 48;
    dtNode* items[kMax];
    int head = 0;
    int count = 0;
    bool empty() const { return count == 0; }
    bool full() const { return count >= kMax; }
    // Ask full() first: with 48 entries the write slot wraps round to head and would overwrite the
    // oldest node. With head 46 and 3 entries the new node goes to slot 49 % 48 = 1.
    void push(dtNode* n)
    {
        items[(head + count) % kMax] = n;
        count++;
    }
    // Needs a non-empty list, otherwise count turns negative and an unset or old slot is returned.
    dtNode* pop()
    {
        dtNode* n = items[head];
        head = (head + 1) % kMax;
        count--;
        return n;
    }
};
}

// Gathers the references of polygons that the navmesh reports for the box and the filter lets
// through. Matches beyond maxPolys are dropped while the status stays success, so a count equal to
// maxPolys may stand for a cut list.
dtStatus dtNavMeshQuery::queryPolygons(const float* center, const float* extents, const dtQueryFilter* filter, dtPolyRef* polys, int* polyCount,
    int maxPolys) const
{
    struct Collect : dtQueryCallback
    {
        const dtNavMeshQuery* query;
        const dtQueryFilter* filter;
        dtPolyRef* out;
        int n;
        int max;
        void process(const dtMeshTile*, const dtPolyRef* refs, const dtPoly* const* polys, int count) override
        {
            // n lives in the struct and not in the call, so the limit holds across several process
            // calls.
            for (int i = 0; i < count && n < max; ++i)
                if (filter->passFilter(polys[i]->flags))
                    out[n++] = refs[i];
        }
    } collect;
    collect.query = this;
    collect.filter = filter;
    collect.out = polys;
    collect.n = 0;
    collect.max = maxPolys;
    m_Nav->queryPolygons(center, extents, &collect);
    *polyCount = collect.n;
    return kStatusSuccess;
}

// Measures each polygon in the box that passes the filter by its closest point to center. Finding
// nothing is still a success, with reference 0 and a point at the origin, so callers have to test
// the reference. Either output pointer may be null.
dtStatus dtNavMeshQuery::findNearestPoly(const float* center, const float* extents, const dtQueryFilter* filter, dtPolyRef* nearestRef,
    float* nearestPt) const
{
    struct Nearest : dtQueryCallback
    {
        const dtNavMeshQuery* query;
        const dtQueryFilter* filter;
        const float* center;
        float dist = FLT_MAX;
        dtPolyRef ref = 0;
        float pt[3] = {0, 0, 0};
        void process(const dtMeshTile* tile, const dtPolyRef* refs, const dtPoly* const* polys, int count) override
        {
            for (int i = 0; i < count; ++i)
            {
                if (!filter->passFilter(polys[i]->flags))
                    continue;
                float closest[3];
                query->closestPointOnPolyInTile(tile, polys[i], refs[i], center, closest);
                // The distance includes height, so with floors stacked above each other the one
                // nearest in y wins.
                const float d = dtVdistSqr(center, closest);
                // The strict comparison keeps the polygon reported first when two are equally
                // near.
                if (d < dist)
                {
                    dist = d;
                    ref = refs[i];
                    dtVcopy(pt, closest);
                }
            }
        }
    } nearest;
    nearest.query = this;
    nearest.filter = filter;
    nearest.center = center;
    m_Nav->queryPolygons(center, extents, &nearest);
    if (nearestRef)
        *nearestRef = nearest.ref;
    if (nearestPt)
        dtVcopy(nearestPt, nearest.pt);
    return kStatusSuccess;
}

// Unlike closestPointOnPoly, this does not take the height from the detail triangles afterwards.
// For an off-mesh connection the answer is one of its two snapped ends, never a point between
// them.
dtStatus dtNavMeshQuery::closestPointOnPolyBoundary(dtPolyRef ref, const float* pos, float* closest) const
{
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
    {
        const dtOffMeshConnection* con = m_Nav->getOffMeshConnection(ref);
        if (!con)
            return kStatusFailure | kStatusInvalidParam;
        NearerSnappedEnd(con, pos, closest);
        return kStatusSuccess;
    }
    const dtMeshTile* tile = nullptr;
    const dtPoly* poly = nullptr;
    if (dtStatusFailed(m_Nav->getTileAndPolyByRef(ref, &tile, &poly)) || !poly)
        return kStatusFailure | kStatusInvalidParam;
    dtClosestPointOnPolyBoundary(tile, poly, pos, closest);
    return kStatusSuccess;
}

void dtNavMeshQuery::closestPointOnPolyInTile(const dtMeshTile* tile, const dtPoly* poly, dtPolyRef, const float* pos, float* closest) const
{
    dtClosestPointOnPolyBoundary(tile, poly, pos, closest);
    // The height is looked up at the clamped point and not at pos, which may lie outside the
    // polygon where another triangle edge would decide.
    closest[1] = PolyHeightInTile(tile, poly, closest);
}

// Resolves the reference first, then does the same work as closestPointOnPolyInTile. An off-mesh
// connection has no surface, so its nearer snapped end is returned.
dtStatus dtNavMeshQuery::closestPointOnPoly(dtPolyRef ref, const float* pos, float* closest) const
{
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
    {
        const dtOffMeshConnection* con = m_Nav->getOffMeshConnection(ref);
        if (!con)
            return kStatusFailure;
        NearerSnappedEnd(con, pos, closest);
        return kStatusSuccess;
    }
    const dtMeshTile* tile = nullptr;
    const dtPoly* poly = nullptr;
    if (dtStatusFailed(m_Nav->getTileAndPolyByRef(ref, &tile, &poly)) || !poly)
        return kStatusFailure | kStatusInvalidParam;
    closestPointOnPolyInTile(tile, poly, ref, pos, closest);
    return kStatusSuccess;
}

// Needs no containment test: for a position beside a surface polygon, PolyHeightInTile answers
// from the nearest triangle edge and the status is still success.
dtStatus dtNavMeshQuery::getPolyHeight(dtPolyRef ref, const float* pos, float* height) const
{
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
    {
        const dtOffMeshConnection* con = m_Nav->getOffMeshConnection(ref);
        if (!con)
            return kStatusFailure | kStatusInvalidParam;
        const float d0 = dtVdist(pos, con->ends[0].snappedPos);
        const float d1 = dtVdist(pos, con->ends[1].snappedPos);
        const float y0 = con->ends[0].snappedPos[1], y1 = con->ends[1].snappedPos[1];
        // Blends the end heights by the share of the distance to each end. With heights 1 and 5
        // and distances 1 and 3 the result is 1 + 4 * 0.25 = 2. The sum is 0 only if both ends
        // coincide with pos, and then the division has to be avoided.
        const float sum = d0 + d1;
        *height = sum > 0.0f ? y0 + (y1 - y0) * (d0 / sum) : y0;
        return kStatusSuccess;
    }
    const dtMeshTile* tile = nullptr;
    const dtPoly* poly = nullptr;
    if (dtStatusFailed(m_Nav->getTileAndPolyByRef(ref, &tile, &poly)) || !poly)
        return kStatusFailure | kStatusInvalidParam;
    *height = PolyHeightInTile(tile, poly, pos);
    return kStatusSuccess;
}

// Slides from startPos towards endPos without leaving the polygons the filter allows. A
// breadth-first search spreads from the start polygon, limited to edges near the segment. It stops
// at the first polygon that contains endPos; otherwise the result is the point closest to endPos
// on an edge the search did not cross. visited receives the polygons from the start to the one
// holding the result. The distances are measured on the ground plane, and the height of resultPos
// is not refined here, so getPolyHeight can supply it.
dtStatus dtNavMeshQuery::moveAlongSurface(dtPolyRef startRef, const float* startPos, const float* endPos, const dtQueryFilter* filter,
    float* resultPos, dtPolyRef* visited, int* visitedCount, int maxVisitedSize)
{
    *visitedCount = 0;
    if (!startRef || !m_Nav->isValidPolyRef(startRef))
        return kStatusFailure | kStatusInvalidParam;
    if (!passFilter(startRef, filter))
        return kStatusFailure;

    // Every node from an earlier query must be gone, because a leftover closed state would make
    // its polygon look visited.
    m_TinyNodePool->clear();
    NodeFifo queue;
    dtNode* start = m_TinyNodePool->getNode(startRef);
    start->pidx = 0;
    start->cost = 0;
    start->total = 0;
    start->id = startRef;
    // Closed here means already queued, not already expanded. Marking nodes on entry keeps a
    // polygon from being queued twice and keeps the parent chain free of loops.
    start->state = DT_NODE_CLOSED;
    queue.push(start);

    float bestPos[3];
    dtVcopy(bestPos, startPos);
    float bestDist = FLT_MAX;
    dtNode* bestNode = nullptr;

    float searchPos[3];
    dtVlerp(searchPos, startPos, endPos, 0.5f);
    // The search circle is centred halfway and just reaches both ends. For a move of length 4 the
    // radius is 2.001; the small extra keeps edges that touch an end point inside and leaves a
    // usable circle when start and end are the same.
    const float rad = 0.001f + dtVdist(startPos, endPos) * 0.5f;
    const float searchRadSqr = rad * rad;

    static const int kMaxNeis = 4;
    float verts[DT_VERTS_PER_POLYGON * 3];
    dtPolyRef neis[DT_VERTS_PER_POLYGON * kMaxNeis];
    while (!queue.empty())
    {
        dtNode* cur = queue.pop();
        const int nverts = m_Nav->getPolyGeometry(cur->id, verts, neis, kMaxNeis);
        if (!nverts)
            continue;
        // Containment ends the search at once, since no edge point can be closer to endPos than
        // endPos itself.
        if (dtPointInPolygon(endPos, verts, nverts))
        {
            bestNode = cur;
            dtVcopy(bestPos, endPos);
            break;
        }
        for (int i = 0, j = nverts - 1; i < nverts; j = i++)
        {
            const float* vj = &verts[j * 3];
            const float* vi = &verts[i * 3];
            int passable = 0;
            for (int k = 0; k < kMaxNeis; ++k)
            {
                // Each edge owns kMaxNeis slots, with 0 for an unused one, so slot 1 of edge 2 is
                // neis[9]. Edge j runs from vertex j to vertex i, which is why j and not i selects
                // the slots.
                const dtPolyRef ref = neis[j * kMaxNeis + k];
                if (!ref)
                    continue;
                dtNode* node = m_TinyNodePool->getNode(ref);
                if (!node || node->state == DT_NODE_CLOSED || !passFilter(ref, filter))
                    continue;
                float t;
                if (dtDistancePtSegSqr2D(searchPos, vj, vi, t) > searchRadSqr)
                    continue;
                passable++;
                if (!queue.full())
                {
                    node->pidx = m_TinyNodePool->getNodeIdx(cur);
                    node->state = DT_NODE_CLOSED;
                    queue.push(node);
                }
            }
            // Nothing new can be entered over this edge, be it a border, a refused or already
            // queued neighbour, or an edge outside the circle. Its point closest to endPos is
            // therefore a candidate for the final position.
            if (passable == 0)
            {
                float t;
                const float d = dtDistancePtSegSqr2D(endPos, vj, vi, t);
                if (d < bestDist)
                {
                    bestDist = d;
                    dtVlerp(bestPos, vj, vi, t);
                    bestNode = cur;
                }
            }
        }
    }

    dtStatus status = kStatusSuccess;
    if (bestNode)
    {
        // The parent chain, start first.
        dtNode* chain[64];
        int n = 0;
        // The walk goes from the best polygon back to the start, whose pidx of 0 yields a null
        // node and ends it. The loop after it reads the array backwards to give the order of
        // travel.
        for (dtNode* node = bestNode; node && n < 64; node = m_TinyNodePool->getNodeAtIdx(node->pidx))
            chain[n++] = node;
        int count = 0;
        for (int i = n - 1; i >= 0; --i)
        {
            if (count >= maxVisitedSize)
            {
                status |= kStatusBufferTooSmall;
                break;
            }
            visited[count++] = chain[i]->id;
            if (count >= maxVisitedSize)
            {
                status |= kStatusBufferTooSmall;
                break;
            }
        }
        *visitedCount = count;
    }
    // If no polygon gave a candidate, bestPos is still startPos and visitedCount stays 0.
    dtVcopy(resultPos, bestPos);
    return status;
}

// Walks a straight ray over the surface from polygon to polygon. Each round clips the segment
// against the current polygon, adds the cost of the part inside it, and follows the link on the
// exit edge at the exit point. The walk ends inside a polygon, at an edge without a usable link,
// or when the geometry gives no answer. Heights play no part in the crossing tests. The start
// polygon is not tested against the filter, only those entered later. path and pathCount may be
// null.
dtStatus dtNavMeshQuery::raycast(dtPolyRef startRef, const float* startPos, const float* endPos, const dtQueryFilter* filter, dtRaycastResult* hit,
    dtPolyRef* path, int* pathCount, int maxPath) const
{
    std::memset(hit, 0, sizeof(*hit));
    if (pathCount)
        *pathCount = 0;
    if (!startRef || !m_Nav->isValidPolyRef(startRef))
        return kStatusFailure | kStatusInvalidParam;

    dtStatus status = kStatusSuccess;
    dtPolyRef cur = startRef;
    dtPolyRef prev = startRef;
    float lastT = 0.0f;
    float costSum = 0.0f;
    int n = 0;
    bool settled = false;
    // Polygons that lead back to each other without the walk moving on (only
    // damaged or overlapping data does that) end the walk instead of looping.
    int stalled = 0;
    static const int kMaxStalledSteps = 256;
    float verts[DT_VERTS_PER_POLYGON * 3];
    for (;;)
    {
        const int nv = m_Nav->getPolyGeometry(cur, verts, nullptr, 0);
        if (!nv)
            break;
        float tmin, tmax;
        int segMin, segMax;
        if (!dtIntersectSegmentPoly2D(startPos, endPos, verts, nv, tmin, tmax, segMin, segMax) && segMax != -1)
            break;
        if (tmax > lastT)
        {
            // Weights the newly covered part of the segment by this polygon's factor. With factor
            // 1 up to t = 0.4 and factor 3 from there to 0.7, the sum is 0.4 + 0.9 = 1.3.
            costSum += (tmax - lastT) * getCostFactor(cur, filter);
            lastT = tmax;
            stalled = 0;
        }
        else if (++stalled > kMaxStalledSteps)
            break;
        // A full path buffer only sets the flag. The ray goes on, so the hit data stays complete
        // while path holds the first maxPath polygons.
        if (path && n < maxPath)
            path[n++] = cur;
        else if (path)
            status |= kStatusBufferTooSmall;

        // No exit edge means that the segment ends inside this polygon, so the end was reached.
        if (segMax == -1)
        {
            lastT = 1.0f;
            hit->lastRef = hit->hitRef = cur;
            settled = true;
            break;
        }

        dtPolyRef next = 0;
        bool haveLink = false;
        const float* e0 = &verts[segMax * 3];
        // The modulo closes the polygon: in a quad, edge 3 runs from vertex 3 back to vertex 0.
        const float* e1 = &verts[((segMax + 1) % nv) * 3];
        for (const dtLink* link = m_Nav->getFirstLink(cur); link; link = m_Nav->getNextLink(link))
        {
            // Off-mesh connections are not part of the surface a straight ray crosses, and a link
            // on another edge does not lie at the exit point.
            if (dtDecodePolyIdType(link->ref) == DT_POLYTYPE_OFFMESH_CONNECTION || link->edge != segMax)
                continue;
            // Such a link covers the entire edge, so the exit point needs no range test.
            if (link->side == 0xff || (link->bmin == 0 && link->bmax == 255))
            {
                next = link->ref;
                haveLink = true;
                break;
            }
            int axis;
            // Picks the axis along which the shared border runs: z for sides 0 and 4, x for sides
            // 2 and 6. Only the position on that axis tells which of several neighbours lies
            // behind the exit point.
            if (link->side == 0 || link->side == 4)
                axis = 2;
            else if (link->side == 2 || link->side == 6)
                axis = 0;
            else
                continue;
            static const float s = 1.0f / 255.0f;
            // bmin and bmax are fractions of the edge in steps of 1/255. On an edge from z = 0 to
            // z = 10, the values 51 and 102 cover z from 2 to 4, so a ray leaving at z = 3 takes
            // this link.
            float lmin = e0[axis] + (e1[axis] - e0[axis]) * (link->bmin * s);
            float lmax = e0[axis] + (e1[axis] - e0[axis]) * (link->bmax * s);
            // The edge may run towards smaller coordinates, which turns the range round, and the
            // test below needs it ascending.
            if (lmin > lmax)
                dtSwap(lmin, lmax);
            const float x = startPos[axis] + (endPos[axis] - startPos[axis]) * tmax;
            if (x >= lmin && x <= lmax)
            {
                next = link->ref;
                haveLink = true;
                break;
            }
        }
        if (haveLink && next && passFilter(next, filter))
        {
            prev = cur;
            cur = next;
            continue;
        }
        // The ray is stopped at this edge. Its direction turned by a quarter gives the normal: an
        // edge from (0, 0) to (0, 4) in x and z yields (1, 0). An edge without length keeps the
        // zero normal from the memset and avoids dividing by 0.
        const float dx = e1[0] - e0[0];
        const float dz = e1[2] - e0[2];
        const float len2 = dx * dx + dz * dz;
        if (len2 > 0.0f)
        {
            const float inv = 1.0f / std::sqrt(len2);
            hit->hitNormal[0] = dz * inv;
            hit->hitNormal[1] = -dx * inv;
        }
        hit->lastRef = cur;
        // A link that was found but refused by the filter is reported, so the caller can tell a
        // closed polygon from a border, which gives 0.
        hit->hitRef = haveLink ? next : 0;
        settled = true;
        break;
    }
    if (!settled)
    {
        // The walk broke off in cur, so the polygon before it is given as the last good one. If
        // that happened in the first polygon, both are startRef.
        hit->lastRef = prev;
        hit->hitRef = cur;
    }
    hit->t = lastT;
    // costSum was gathered in fractions of the segment, so the full length turns it into a cost:
    // 1.3 over a segment of length 10 gives 13.
    hit->pathCost = costSum * dtVdist(startPos, endPos);
    if (pathCount)
        *pathCount = n;
    return status;
}

// Collects polygons around centerPos, breadth first, crossing only portals that come within radius
// on the ground plane. A candidate that overlaps a polygon already in the list is left out, so
// that a floor above or below does not get mixed in. resultRef and the optional resultParent run
// in parallel; the start comes first with parent 0, and it is not tested against the filter.
dtStatus dtNavMeshQuery::findLocalNeighbourhood(dtPolyRef startRef, const float* centerPos, float radius, const dtQueryFilter* filter,
    dtPolyRef* resultRef, dtPolyRef* resultParent, int* resultCount, int maxResult)
{
    *resultCount = 0;
    if (!startRef || !m_Nav->isValidPolyRef(startRef))
        return kStatusFailure | kStatusInvalidParam;
    m_TinyNodePool->clear();
    NodeFifo queue;
    dtNode* start = m_TinyNodePool->getNode(startRef);
    start->pidx = 0;
    start->id = startRef;
    start->state = DT_NODE_CLOSED;
    queue.push(start);

    dtStatus status = kStatusSuccess;
    int n = 0;
    if (maxResult >= 1)
    {
        resultRef[0] = startRef;
        if (resultParent)
            resultParent[0] = 0;
        n = 1;
    }
    else
        status |= kStatusBufferTooSmall;

    const float radiusSqr = radius * radius;
    float pa[DT_VERTS_PER_POLYGON * 3];
    float pb[DT_VERTS_PER_POLYGON * 3];
    while (!queue.empty())
    {
        dtNode* cur = queue.pop();
        for (const dtLink* link = m_Nav->getFirstLink(cur->id); link; link = m_Nav->getNextLink(link))
        {
            const dtPolyRef ref = link->ref;
            if (!ref || dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION)
                continue;
            dtNode* node = m_TinyNodePool->getNode(ref);
            // Closed nodes were already judged through another link. A null node means the pool
            // has no record to give, and the polygon is passed over.
            if (!node || node->state == DT_NODE_CLOSED || !passFilter(ref, filter))
                continue;
            float va[3], vb[3];
            if (dtStatusFailed(getPortalPoints(cur->id, ref, va, vb)))
                continue;
            float t;
            // The portal has to touch the circle, not the polygon behind it, because the search
            // could reach that polygon only through the portal.
            if (dtDistancePtSegSqr2D(centerPos, va, vb, t) > radiusSqr)
                continue;
            // Closed before the overlap test, so a candidate rejected below is not tried again
            // from another neighbour.
            node->state = DT_NODE_CLOSED;
            node->pidx = m_TinyNodePool->getNodeIdx(cur);
            const int npa = m_Nav->getPolyGeometry(ref, pa, nullptr, 0);
            bool overlap = false;
            for (int k = 0; k < n && !overlap; ++k)
            {
                const dtPolyRef past = resultRef[k];
                bool connected = false;
                // Polygons linked directly to cur are taken as not overlapping the candidate,
                // which spares them the geometric test and keeps mere contact between neighbours
                // from counting.
                for (const dtLink* l = m_Nav->getFirstLink(cur->id); l && !connected; l = m_Nav->getNextLink(l))
                    connected = l->ref == past;
                if (connected)
                    continue;
                const int npb = m_Nav->getPolyGeometry(past, pb, nullptr, 0);
                if (npa && npb && dtOverlapPolyPoly2D(pa, npa, pb, npb))
                    overlap = true;
            }
            // The rejected polygon is not queued either, so nothing is reached through it.
            if (overlap)
                continue;
            if (n < maxResult)
            {
                resultRef[n] = ref;
                if (resultParent)
                    resultParent[n] = cur->id;
                n++;
            }
            else
                status |= kStatusBufferTooSmall;
            // This does not depend on the result list: a polygon that found no room there is still
            // expanded, and one met while the queue is full is listed without being expanded.
            if (!queue.full())
                queue.push(node);
        }
    }
    *resultCount = n;
    return status;
}

// Lists the edges of one polygon that act as walls and, when segmentRefs is given, also the
// portals to neighbours. Each segment takes six floats, one end after the other, so segmentVerts
// needs room for maxSegments * 6. Walls carry reference 0. An edge on a tile border can have
// several neighbours, so it is cut into intervals, and the gaps between them become walls.
dtStatus dtNavMeshQuery::getPolyWallSegments(dtPolyRef ref, const dtQueryFilter* filter, float* segmentVerts, dtPolyRef* segmentRefs,
    int* segmentCount, int maxSegments) const
{
    *segmentCount = 0;
    const dtMeshTile* tile = nullptr;
    const dtPoly* poly = nullptr;
    if (dtDecodePolyIdType(ref) == DT_POLYTYPE_OFFMESH_CONNECTION || dtStatusFailed(m_Nav->getTileAndPolyByRef(ref, &tile, &poly)) || !poly)
        return kStatusFailure | kStatusInvalidParam;

    struct Interval
    {
        dtPolyRef ref;
        int tmin, tmax;
    };
    static const int kMaxInterval = 16;
    const bool storePortals = segmentRefs != nullptr;
    dtStatus status = kStatusSuccess;
    int n = 0;
    // Once the list is full, further segments only raise the flag, so the caller keeps the first
    // maxSegments.
    auto emit = [&](const float* a, const float* b, dtPolyRef r) {
        if (n >= maxSegments)
        {
            status |= kStatusBufferTooSmall;
            return;
        }
        float* seg = &segmentVerts[n * 6];
        dtVcopy(seg, a);
        dtVcopy(seg + 3, b);
        if (segmentRefs)
            segmentRefs[n] = r;
        n++;
    };
    // Keeps the intervals in ascending order along the edge, which the gap search below depends
    // on. A new one goes in front of the first whose tmin is not below its tmax, and later entries
    // move up one place.
    auto insert = [&](Interval* list, int& count, dtPolyRef r, int tmin, int tmax) {
        if (count + 1 > kMaxInterval)
            return;
        int at = 0;
        while (at < count && tmax > list[at].tmin)
            at++;
        for (int m = count; m > at; --m)
            list[m] = list[m - 1];
        list[at].ref = r;
        list[at].tmin = tmin;
        list[at].tmax = tmax;
        count++;
    };
    const dtPolyRef base = m_Nav->getPolyRefBase(tile);
    for (int i = 0, j = poly->vertCount - 1; i < poly->vertCount; j = i++)
    {
        const float* vj = &tile->verts[poly->verts[j] * 3];
        const float* vi = &tile->verts[poly->verts[i] * 3];
        // 0 means no neighbour, DT_EXT_LINK marks a border edge resolved through links, and other
        // values are the neighbour's index in this tile plus one.
        const unsigned short code = poly->neis[j];
        if (code & DT_EXT_LINK)
        {
            Interval ints[kMaxInterval];
            int nints = 0;
            for (const dtLink* link = m_Nav->getFirstLink(ref); link; link = m_Nav->getNextLink(link))
            {
                if (link->edge != j || !link->ref || !passFilter(link->ref, filter))
                    continue;
                insert(ints, nints, link->ref, link->bmin, link->bmax);
            }
            // These two markers close the edge at both ends. Links 0..51 and 102..255 then give
            // the list -1..0, 0..51, 102..255, 255..256, whose only gap is 51..102, a wall from
            // 0.2 to 0.4 of the edge. Without any links, the gap 0..255 makes the entire edge one
            // wall.
            insert(ints, nints, 0, -1, 0);
            insert(ints, nints, 0, 255, 256);
            // Starts at 1 because each round compares an interval with the one before it, and
            // entry 0 is the opening marker.
            for (int k = 1; k < nints; ++k)
            {
                // The markers have reference 0 and are thus never stored as portals.
                if (storePortals && ints[k].ref)
                {
                    float a[3], b[3];
                    dtVlerp(a, vj, vi, ints[k].tmin / 255.0f);
                    dtVlerp(b, vj, vi, ints[k].tmax / 255.0f);
                    emit(a, b, ints[k].ref);
                }
                const int imin = ints[k - 1].tmax;
                const int imax = ints[k].tmin;
                // Adjoining intervals share their limit, and skipping them avoids walls of zero
                // length.
                if (imin != imax)
                {
                    float a[3], b[3];
                    dtVlerp(a, vj, vi, imin / 255.0f);
                    dtVlerp(b, vj, vi, imax / 255.0f);
                    emit(a, b, 0);
                }
            }
        }
        else
        {
            dtPolyRef nei = 0;
            if (code)
            {
                // A code of 5 means polygon 4 of the same tile; combining that index with the
                // tile's base reference gives a full reference.
                nei = base | dtPolyRef(code - 1);
                if (!storePortals && !passFilter(nei, filter))
                    nei = 0;
            }
            if (nei == 0 || storePortals)
                emit(vj, vi, nei);
        }
    }
    *segmentCount = n;
    return status;
}

// Finds the wall nearest to centerPos on the ground plane by spreading from the start polygon.
// radiusSqr starts unlimited and shrinks with each nearer wall, and only edges within it are
// crossed, so the search closes in by itself. If no wall is found, hitDist is the root of FLT_MAX
// (about 1.8e19), hitPos is centerPos, the normal is zero and hitFlags is left unwritten.
dtStatus dtNavMeshQuery::findDistanceToWall(dtPolyRef startRef, const float* centerPos, const dtQueryFilter* filter, float* hitDist,
    float* hitPos, float* hitNormal, unsigned int* hitFlags)
{
    if (!startRef || !m_Nav->isValidPolyRef(startRef) || !m_NodePool || !m_OpenList)
        return kStatusFailure | kStatusInvalidParam;
    // This takes over the main pool and the open list, so nodes of an earlier search in them are
    // lost.
    m_NodePool->clear();
    m_OpenList->clear();
    dtNode* start = m_NodePool->getNode(startRef);
    dtVcopy(start->pos, centerPos);
    start->pidx = 0;
    start->cost = 0;
    start->total = 0;
    start->id = startRef;
    start->state = DT_NODE_OPEN;
    m_OpenList->push(start);

    float radiusSqr = FLT_MAX;
    dtStatus status = kStatusSuccess;
    float wallA[3] = {0, 0, 0}, wallB[3] = {0, 0, 0};
    dtVcopy(hitPos, centerPos);
    static const int kMaxNeis = 4;
    float verts[DT_VERTS_PER_POLYGON * 3];
    dtPolyRef neis[DT_VERTS_PER_POLYGON * kMaxNeis];
    while (!m_OpenList->empty())
    {
        dtNode* best = m_OpenList->pop();
        best->state = DT_NODE_CLOSED;
        const dtPolyRef bestRef = best->id;
        const dtPolyRef parentRef = best->pidx ? m_NodePool->getNodeAtIdx(best->pidx)->id : 0;
        const int nv = m_Nav->getPolyGeometry(bestRef, verts, neis, kMaxNeis);
        if (!nv)
            continue;
        // All walls of this polygon are measured before any neighbour is considered, so the
        // crossing test in the second loop already works with the smaller radius.
        for (int i = 0, j = nv - 1; i < nv; j = i++)
        {
            bool wall = true;
            for (int k = 0; k < kMaxNeis && wall; ++k)
            {
                const dtPolyRef r = neis[j * kMaxNeis + k];
                // One neighbour that passes the filter is enough to make the edge open, even if
                // others on it are refused.
                if (r && passFilter(r, filter))
                    wall = false;
            }
            if (!wall)
                continue;
            const float* vj = &verts[j * 3];
            const float* vi = &verts[i * 3];
            float t;
            const float d = dtDistancePtSegSqr2D(centerPos, vj, vi, t);
            if (d > radiusSqr)
                continue;
            radiusSqr = d;
            // The edge ends are kept along with the hit point because the normal may have to come
            // from the edge itself.
            dtVlerp(hitPos, vj, vi, t);
            dtVcopy(wallA, vj);
            dtVcopy(wallB, vi);
            if (hitFlags)
                *hitFlags = m_Nav->getPolyFlags(bestRef);
        }
        for (int i = 0, j = nv - 1; i < nv; j = i++)
        {
            const float* vj = &verts[j * 3];
            const float* vi = &verts[i * 3];
            for (int k = 0; k < kMaxNeis; ++k)
            {
                const dtPolyRef r = neis[j * kMaxNeis + k];
                // Going straight back to the parent gains nothing, and an off-mesh connection is
                // no continuous surface over which to measure a distance.
                if (!r || r == parentRef || dtDecodePolyIdType(r) == DT_POLYTYPE_OFFMESH_CONNECTION)
                    continue;
                float t;
                if (dtDistancePtSegSqr2D(centerPos, vj, vi, t) > radiusSqr)
                    continue;
                if (!passFilter(r, filter))
                    continue;
                dtNode* node = m_NodePool->getNode(r);
                if (!node)
                {
                    // The search carries on with the nodes it has, so the result stays usable, but
                    // a nearer wall may have been missed. The flag tells the caller.
                    status |= kStatusOutOfNodes;
                    continue;
                }
                if (node->state == DT_NODE_CLOSED)
                    continue;
                // The position is fixed at the midpoint of the first edge that reached the
                // polygon. Later routes are compared at that same point.
                if (node->state == DT_NODE_NEW)
                    dtVlerp(node->pos, vj, vi, 0.5f);
                const float total = best->total + dtVdist(node->pos, best->pos);
                // An open node is only changed by a strictly shorter route, so equal routes do not
                // cause needless work in the queue.
                if (node->state == DT_NODE_OPEN && node->total <= total)
                    continue;
                node->id = r;
                // total has to be written before modify or push, since it is the value that
                // decides the node's place in the queue.
                node->total = total;
                node->pidx = m_NodePool->getNodeIdx(best);
                if (node->state == DT_NODE_OPEN)
                    m_OpenList->modify(node);
                else
                {
                    node->state = DT_NODE_OPEN;
                    m_OpenList->push(node);
                }
            }
        }
    }
    *hitDist = std::sqrt(radiusSqr);
    const float cx = centerPos[0] - hitPos[0];
    const float cz = centerPos[2] - hitPos[2];
    // Tests whether the centre lies clearly on the inner side of the wall. If so, the normal
    // points from the hit to the centre, which also suits a corner. With the wall from (0, 0) to
    // (0, 4) in x and z, centre (3, 2) and hit (0, 2), the test gives 3 * 4 = 12 and the normal is
    // (1, 0, 0).
    if (cz * (wallA[0] - wallB[0]) + cx * (wallB[2] - wallA[2]) > 1e-4f)
    {
        const float len = std::sqrt(cx * cx + cz * cz);
        dtVset(hitNormal, cx / len, 0, cz / len);
    }
    else
    {
        // With the centre on the wall, the direction from hit to centre has almost no length, so
        // the edge's own perpendicular is used. An edge without length leaves a zero normal.
        const float nx = wallB[2] - wallA[2];
        const float nz = wallA[0] - wallB[0];
        const float len = std::sqrt(nx * nx + nz * nz);
        if (len > 0.0f)
            dtVset(hitNormal, nx / len, 0, nz / len);
        else
            dtVset(hitNormal, 0, 0, 0);
    }
    return status;
}
