#pragma once
// Allocation hooks and the small geometric routines of the navigation core.
// Points are three floats (x, y, z; y up); the navigation plane is x-z, so
// every routine named ...2D and the polygon routines ignore y.
#include <cmath>

// --- allocation hooks ------------------------------------------------------
typedef void* (*dtAllocFunc)(int size);
typedef void (*dtFreeFunc)(void* p);
typedef void* (*dtReallocFunc)(void* p, int size);

// Installs the five hooks. A null hook stands for the engine allocator
// (navigation label for permanent memory, the temporary label for scratch,
// 16-byte alignment), which is also what every hook starts as: navigation
// memory taken before or after the manager installs its hooks then still
// goes somewhere valid instead of through a null pointer.
void dtAllocSetCustom(dtAllocFunc allocFunc, dtFreeFunc freeFunc, dtAllocFunc allocTempFunc, dtFreeFunc freeTempFunc, dtReallocFunc reallocFunc);
void* dtAlloc(int size);
void dtFree(void* p);
void* dtAllocTemp(int size);
void dtFreeTemp(void* p);
void* dtRealloc(void* p, int size);

// --- vector operations -----------------------------------------------------
inline float dtVdot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float dtVdistSqr(const float* a, const float* b)
{
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return dx * dx + dy * dy + dz * dz;
}
// Closer than 1/16384 in 3D.
inline bool dtVequal(const float* a, const float* b)
{
    static const float thr = (1.0f / 16384.0f) * (1.0f / 16384.0f);
    return dtVdistSqr(a, b) < thr;
}
// Twice the signed x-z area of abc.
inline float dtTriArea2D(const float* a, const float* b, const float* c)
{
    const float abx = b[0] - a[0], abz = b[2] - a[2];
    const float acx = c[0] - a[0], acz = c[2] - a[2];
    return acx * abz - abx * acz;
}
inline void dtVsub(float* out, const float* a, const float* b)
{
    out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2];
}
inline void dtVadd(float* out, const float* a, const float* b)
{
    out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2];
}
inline void dtVmad(float* out, const float* a, const float* b, float s)
{
    out[0] = a[0] + b[0] * s; out[1] = a[1] + b[1] * s; out[2] = a[2] + b[2] * s;
}
inline void dtVlerp(float* out, const float* a, const float* b, float t)
{
    out[0] = a[0] + (b[0] - a[0]) * t; out[1] = a[1] + (b[1] - a[1]) * t; out[2] = a[2] + (b[2] - a[2]) * t;
}
inline void dtVscale(float* out, const float* a, float s)
{
    out[0] = a[0] * s; out[1] = a[1] * s; out[2] = a[2] * s;
}
inline void dtVcopy(float* out, const float* a)
{
    out[0] = a[0]; out[1] = a[1]; out[2] = a[2];
}
inline void dtVset(float* out, float x, float y, float z)
{
    out[0] = x; out[1] = y; out[2] = z;
}
inline float dtVlenSqr(const float* a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }
inline float dtVlen(const float* a) { return std::sqrt(dtVlenSqr(a)); }
inline float dtVdist(const float* a, const float* b) { return std::sqrt(dtVdistSqr(a, b)); }
inline float dtVdist2DSqr(const float* a, const float* b)
{
    const float dx = b[0] - a[0], dz = b[2] - a[2];
    return dx * dx + dz * dz;
}
inline float dtVdist2D(const float* a, const float* b) { return std::sqrt(dtVdist2DSqr(a, b)); }

template <class T> inline T dtMin(T a, T b) { return a < b ? a : b; }
template <class T> inline T dtMax(T a, T b) { return a > b ? a : b; }
template <class T> inline T dtClamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }
template <class T> inline void dtSwap(T& a, T& b) { T t = a; a = b; b = t; }

inline unsigned int dtNextPow2(unsigned int v)
{
    v--;
    v |= v >> 1; v |= v >> 2; v |= v >> 4; v |= v >> 8; v |= v >> 16;
    return v + 1;
}

// --- geometric routines ----------------------------------------------------
void dtClosestPtPointTriangle(float* closest, const float* p, const float* a, const float* b, const float* c);
bool dtIntersectSegmentPoly2D(const float* p0, const float* p1, const float* verts, int nverts,
    float& tmin, float& tmax, int& segMin, int& segMax);
float dtDistancePtSegSqr2D(const float* pt, const float* p, const float* q, float& t);
float dtDistancePtSegSqr(const float* pt, const float* p, const float* q, float& t);
bool dtClosestHeightPointTriangle(const float* p, const float* a, const float* b, const float* c, float& h);
bool dtPointInPolygon(const float* pt, const float* verts, int nverts);
bool dtDistancePtPolyEdgesSqr(const float* pt, const float* verts, int nverts, float* ed, float* et);
bool dtOverlapPolyPoly2D(const float* polya, int npolya, const float* polyb, int npolyb);
// The border side (0-7) beyond which pt lies in x-z, 255 for any other code
// (inside the box included).
int classifyPoint(const float* pt, const float* bmin, const float* bmax);
void CalculateOrientedBoxCorners(float* out, const float* center, const float* extents,
    const float* axisX, const float* axisY, const float* axisZ);
float dtDistancePtAABB(const float* pt, const float* bmin, const float* bmax);
