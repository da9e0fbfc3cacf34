/*
 * Routes navigation memory through five replaceable function pointers and answers the small
 * geometric questions asked about polygons, segments, triangles and boxes. The pointers are the
 * only changeable state and are read without a lock, so they should be set before other threads
 * allocate. The geometric routines work only on their arguments and write results to buffers the
 * caller provides. Polygons are flat arrays of three floats per vertex, walked with j trailing i
 * so that the closing edge from the last vertex to the first comes up first.
 */
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
void* DefaultAlloc(int size)
{
    // A negative int cast to size_t would become an enormous request, so it is turned into a null
    // result first.
    if (size < 0)
        return nullptr;
    return malloc_internal(size_t(size), 16, kMemAI, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
}
void DefaultFree(void* p)
{
    if (p)
        free_alloc_internal(p, kMemAI);
}
void* DefaultAllocTemp(int size)
{
    if (size < 0)
        return nullptr;
    return malloc_internal(size_t(size), 16, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
}
void DefaultFreeTemp(void* p)
{
    if (p)
        free_alloc_internal(p, kMemTempAlloc);
}
// Uses the same label and alignment as DefaultAlloc, so it can resize blocks that came from there.
// A negative size returns null and leaves the old block allocated.
void* DefaultRealloc(void* p, int size)
{
    if (size < 0)
        return nullptr;
    return realloc_internal(p, size_t(size), 16, kMemAI, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
}

// Initialised with constant addresses, so the pointers are already valid when constructors of
// other global objects run.
dtAllocFunc s_Alloc = DefaultAlloc;
dtFreeFunc s_Free = DefaultFree;
dtAllocFunc s_AllocTemp = DefaultAllocTemp;
dtFreeFunc s_FreeTemp = DefaultFreeTemp;
dtReallocFunc s_Realloc = DefaultRealloc;
}

void dtAllocSetCustom(dtAllocFunc allocFunc, dtFreeFunc freeFunc, dtAllocFunc allocTempFunc, dtFreeFunc freeTempFunc, dtReallocFunc reallocFunc)
{
    // Each hook falls back on its own. A block is released by whatever hook is installed at that
    // moment, so allocation, free and realloc have to be replaced together, and not while blocks
    // from the previous set are still in use.
    s_Alloc = allocFunc ? allocFunc : DefaultAlloc;
    s_Free = freeFunc ? freeFunc : DefaultFree;
    s_AllocTemp = allocTempFunc ? allocTempFunc : DefaultAllocTemp;
    s_FreeTemp = freeTempFunc ? freeTempFunc : DefaultFreeTemp;
    s_Realloc = reallocFunc ? reallocFunc : DefaultRealloc;
}

void* dtAlloc(int size) { return s_Alloc(size); }
void dtFree(void* p) { s_Free(p); }
void* dtAllocTemp(int size) { return s_AllocTemp(size); }
void dtFreeTemp(void* p) { s_FreeTemp(p); }
void* dtRealloc(void* p, int size) { return s_Realloc(p, size); }

// Works in full 3D by finding which region of the triangle p projects into: a corner, an edge or
// the inside. The dot products of early tests are reused by later ones, so the order of the blocks
// matters.
void dtClosestPtPointTriangle(float* closest, const float* p, const float* a, const float* b, const float* c)
{
    float ab[3], ac[3], ap[3];
    dtVsub(ab, b, a);
    dtVsub(ac, c, a);
    dtVsub(ap, p, a);
    const float d1 = dtVdot(ab, ap);
    const float d2 = dtVdot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
    {
        dtVcopy(closest, a);
        return;
    }
    float bp[3];
    dtVsub(bp, p, b);
    const float d3 = dtVdot(ab, bp);
    const float d4 = dtVdot(ac, bp);
    // d4 - d3 equals bc·bp, so this asks whether p lies beyond b along both edges that meet there.
    if (d3 >= 0.0f && d4 <= d3)
    {
        dtVcopy(closest, b);
        return;
    }
    // vc is the unnormalised weight of corner c. When it is not positive, p lies on or outside
    // edge ab, and the signs of d1 and d3 confirm that it projects between the two ends.
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
    {
        // d1 - d3 is the squared length of ab, which makes v the fraction of the way from a to b.
        const float v = d1 / (d1 - d3);
        dtVmad(closest, a, ab, v);
        return;
    }
    float cp[3];
    dtVsub(cp, p, c);
    const float d5 = dtVdot(ab, cp);
    const float d6 = dtVdot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6)
    {
        dtVcopy(closest, c);
        return;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
    {
        const float w = d2 / (d2 - d6);
        dtVmad(closest, a, ac, w);
        return;
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
    {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        float bc[3];
        dtVsub(bc, c, b);
        dtVmad(closest, b, bc, w);
        return;
    }
    // Inside the face the three weights are scaled to sum to 1. The weight of a is what v and w
    // leave over, so it needs no term of its own.
    const float denom = 1.0f / (va + vb + vc);
    const float v = vb * denom;
    const float w = vc * denom;
    closest[0] = a[0] + ab[0] * v + ac[0] * w;
    closest[1] = a[1] + ab[1] * v + ac[1] * w;
    closest[2] = a[2] + ab[2] * v + ac[2] * w;
}

// Clips the segment against each edge of a convex polygon, narrowing the range tmin to tmax. For
// the x-z square (0,0), (0,1), (1,1), (1,0) and a segment from (-1,0.5) to (3,0.5), it enters at
// 0.25 through edge 0 and leaves at 0.5 through edge 2. An edge is named by its first vertex.
bool dtIntersectSegmentPoly2D(const float* p0, const float* p1, const float* verts, int nverts,
    float& tmin, float& tmax, int& segMin, int& segMax)
{
    static const float EPS = 0.00000001f;
    tmin = 0;
    tmax = 1;
    // An index left at -1 means that no edge cut that end: the segment starts, or ends, within the
    // polygon.
    segMin = -1;
    segMax = -1;
    float dir[3];
    dtVsub(dir, p1, p0);
    for (int i = 0, j = nverts - 1; i < nverts; j = i++)
    {
        float edge[3], diff[3];
        dtVsub(edge, &verts[i * 3], &verts[j * 3]);
        dtVsub(diff, p0, &verts[j * 3]);
        const float n = edge[2] * diff[0] - edge[0] * diff[2];
        const float d = dir[2] * edge[0] - dir[0] * edge[2];
        // A segment parallel to the edge never crosses its line, so only its side counts: outside
        // rejects it, while on or inside leaves the range as it was.
        if (std::fabs(d) < EPS)
        {
            if (n < 0)
                return false;
            continue;
        }
        const float t = n / d;
        // A negative d means the segment is heading inwards across this edge, so it can only raise
        // tmin; otherwise it can only lower tmax.
        if (d < 0)
        {
            if (t > tmin)
            {
                tmin = t;
                segMin = j;
                if (tmin > tmax)
                    return false;
            }
        }
        else
        {
            if (t < tmax)
            {
                tmax = t;
                segMax = j;
                if (tmax < tmin)
                    return false;
            }
        }
    }
    return true;
}

float dtDistancePtSegSqr2D(const float* pt, const float* p, const float* q, float& t)
{
    const float pqx = q[0] - p[0];
    const float pqz = q[2] - p[2];
    float dx = pt[0] - p[0];
    float dz = pt[2] - p[2];
    const float d = pqx * pqx + pqz * pqz;
    // Projects pt on the line and scales by the squared length. For p (0,0), q (4,0) and pt (1,3)
    // in x-z, t is 4 / 16 = 0.25 and the result is 9. A segment of no length skips the division
    // and measures to p.
    t = pqx * dx + pqz * dz;
    if (d > 0)
        t /= d;
    else
        t = 0;
    if (t < 0)
        t = 0;
    else if (t > 1)
        t = 1;
    dx = p[0] + t * pqx - pt[0];
    dz = p[2] + t * pqz - pt[2];
    return dx * dx + dz * dz;
}

float dtDistancePtSegSqr(const float* pt, const float* p, const float* q, float& t)
{
    float pq[3], d[3];
    dtVsub(pq, q, p);
    dtVsub(d, pt, p);
    const float len = dtVdot(pq, pq);
    t = dtVdot(pq, d);
    if (len > 0)
        t /= len;
    else
        t = 0;
    t = dtClamp(t, 0.0f, 1.0f);
    float c[3];
    dtVmad(c, p, pq, t);
    return dtVdistSqr(c, pt);
}

// Solves for the weights of p in x-z only, then applies them to the corner heights. h is written
// only when the result is true.
bool dtClosestHeightPointTriangle(const float* p, const float* a, const float* b, const float* c, float& h)
{
    float v0[3], v1[3], v2[3];
    dtVsub(v0, c, a);
    dtVsub(v1, b, a);
    dtVsub(v2, p, a);
    const float dot00 = v0[0] * v0[0] + v0[2] * v0[2];
    const float dot01 = v0[0] * v1[0] + v0[2] * v1[2];
    const float dot02 = v0[0] * v2[0] + v0[2] * v2[2];
    const float dot11 = v1[0] * v1[0] + v1[2] * v1[2];
    const float dot12 = v1[0] * v2[0] + v1[2] * v2[2];
    const float invDenom = 1.0f / (dot00 * dot11 - dot01 * dot01);
    const float u = (dot11 * dot02 - dot01 * dot12) * invDenom;
    const float v = (dot00 * dot12 - dot01 * dot02) * invDenom;
    // The slack keeps a point on an edge shared by two triangles from being refused by both
    // through rounding.
    static const float EPS = 1e-4f;
    if (u >= -EPS && v >= -EPS && (u + v) <= 1 + EPS)
    {
        h = a[1] + v0[1] * u + v1[1] * v;
        return true;
    }
    return false;
}

// Requires a convex polygon wound like (0,0), (0,1), (1,1), (1,0) in x-z; the opposite order would
// reject inner points. The comparison is strict, so points on the boundary count as inside.
bool dtPointInPolygon(const float* pt, const float* verts, int nverts)
{
    for (int i = 0, j = nverts - 1; i < nverts; j = i++)
    {
        const float* vi = &verts[i * 3];
        const float* vj = &verts[j * 3];
        if ((pt[0] - vj[0]) * (vi[2] - vj[2]) < (pt[2] - vj[2]) * (vi[0] - vj[0]))
            return false;
    }
    return true;
}

// Counts how often a ray towards +x crosses the outline, so unlike dtPointInPolygon it accepts
// either winding and concave shapes.
bool dtDistancePtPolyEdgesSqr(const float* pt, const float* verts, int nverts, float* ed, float* et)
{
    bool c = false;
    for (int i = 0, j = nverts - 1; i < nverts; j = i++)
    {
        const float* vi = &verts[i * 3];
        const float* vj = &verts[j * 3];
        // The first condition also guards the division: it holds only when the two z values
        // differ.
        if (((vi[2] > pt[2]) != (vj[2] > pt[2])) && (pt[0] < (vj[0] - vi[0]) * (pt[2] - vi[2]) / (vj[2] - vi[2]) + vi[0]))
            c = !c;
        // Stored under j, the first vertex of the edge, so ed and et each need room for nverts
        // values.
        ed[j] = dtDistancePtSegSqr2D(pt, vj, vi, et[j]);
    }
    return c;
}

namespace
{
void ProjectPoly(const float* axis, const float* poly, int npoly, float& rmin, float& rmax)
{
    // Starts from the first vertex, so the polygon must have at least one.
    rmin = rmax = axis[0] * poly[0] + axis[2] * poly[2];
    for (int i = 1; i < npoly; ++i)
    {
        const float d = axis[0] * poly[i * 3] + axis[2] * poly[i * 3 + 2];
        rmin = dtMin(rmin, d);
        rmax = dtMax(rmax, d);
    }
}

bool SeparatedByEdgesOf(const float* poly, int npoly, const float* polya, int npolya, const float* polyb, int npolyb)
{
    static const float eps = 1e-4f;
    for (int i = 0, j = npoly - 1; i < npoly; j = i++)
    {
        const float* va = &poly[j * 3];
        const float* vb = &poly[i * 3];
        // Perpendicular to the edge in x-z and left unnormalised, so projections, and with them
        // the meaning of eps, scale with the edge's length.
        const float n[3] = {vb[2] - va[2], 0, -(vb[0] - va[0])};
        float amin, amax, bmin, bmax;
        ProjectPoly(n, polya, npolya, amin, amax);
        ProjectPoly(n, polyb, npolyb, bmin, bmax);
        // Intervals that merely touch, or overlap by less than eps, count as separated, so
        // polygons sharing just an edge do not overlap.
        if (bmax < amin + eps || bmin > amax - eps)
            return true;
    }
    return false;
}
}

// Two convex polygons are disjoint exactly when an edge normal of one of them separates them, so
// both sets of edges have to be tried.
bool dtOverlapPolyPoly2D(const float* polya, int npolya, const float* polyb, int npolyb)
{
    if (SeparatedByEdgesOf(polya, npolya, polya, npolya, polyb, npolyb))
        return false;
    if (SeparatedByEdgesOf(polyb, npolyb, polya, npolya, polyb, npolyb))
        return false;
    return true;
}

int classifyPoint(const float* pt, const float* bmin, const float* bmax)
{
    // One bit for each direction: 1 for +x, 2 for +z, 4 for -x and 8 for -z. A point past both
    // maxima has code 3 and gives side 1. The maximum counts as outside and the minimum as inside,
    // so a point on a border shared by two boxes lies within only one of them.
    const int code = (pt[0] >= bmax[0] ? 1 : 0) | (pt[2] >= bmax[2] ? 2 : 0) | (pt[0] < bmin[0] ? 4 : 0) | (pt[2] < bmin[2] ? 8 : 0);
    switch (code)
    {
        case 1: return 0;
        case 3: return 1;
        case 2: return 2;
        case 6: return 3;
        case 4: return 4;
        case 12: return 5;
        case 8: return 6;
        case 9: return 7;
        default: return 0xff;
    }
}

void CalculateOrientedBoxCorners(float* out, const float* center, const float* extents,
    const float* axisX, const float* axisY, const float* axisZ)
{
    // Bits 0, 1 and 2 of i choose the sign along the x, y and z axes, so corner 5 is +x, -y, +z.
    // out must hold 24 floats.
    for (int i = 0; i < 8; ++i)
    {
        const float sx = (i & 1) ? extents[0] : -extents[0];
        const float sy = (i & 2) ? extents[1] : -extents[1];
        const float sz = (i & 4) ? extents[2] : -extents[2];
        float* o = &out[i * 3];
        for (int k = 0; k < 3; ++k)
            o[k] = center[k] + axisX[k] * sx + axisY[k] * sy + axisZ[k] * sz;
    }
}

float dtDistancePtAABB(const float* pt, const float* bmin, const float* bmax)
{
    float c[3];
    // Clamping leaves a point inside the box unchanged, which makes its distance 0.
    for (int k = 0; k < 3; ++k)
        c[k] = dtClamp(pt[k], bmin[k], bmax[k]);
    return dtVdist(pt, c);
}
