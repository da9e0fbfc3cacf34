/*
 * Thins out probe positions that lie too close together and computes barycentric weights of a
 * point for a triangle in space.
 */
#include "Runtime/Graphics/LightProbeUtils.h"
#include <cmath>
#include "Runtime/Profiler/Profiler.h"

namespace
{
    const ProfilerInformation gReduceProbesMarker("ReduceProbes");
}

// Compares each position with all earlier inputs, so the time grows with the square of the count.
// The output is cleared first, so the input must not point into it.
void LightProbeUtils::RemoveDuplicateLightProbePositions(const Vector3f* positions, size_t count, dynamic_array<Vector3f>& out)
{
    PROFILER_AUTO(gReduceProbesMarker, nullptr);
    out.clear();
    for (size_t i = 0; i < count; ++i)
    {
        bool duplicate = false;
        for (size_t j = 0; j < i && !duplicate; ++j)
            duplicate = SqrMagnitude(positions[i] - positions[j]) < kDuplicateProbeSquaredDistance;
        if (!duplicate)
            out.push_back(positions[i]);
    }
}

Vector3f LightProbeUtils::BarycentricCoordinates3DTriangle(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& p)
{
    const Vector3f e1 = b - a, e2 = c - a, q = p - a;
    const Vector3f n = Cross(e1, e2);
    const float nx = std::fabs(n.x), ny = std::fabs(n.y), nz = std::fabs(n.z);
    // The two axes kept: drop the one the normal points along most.
    int u = 1, v = 2;
    // Dropping the longest normal component keeps the projection with the largest area.
    if (ny >= nx && ny >= nz)
        u = 0, v = 2;
    else if (nz >= nx && nz >= ny)
        u = 0, v = 1;
    const float e1u = e1[u], e1v = e1[v], e2u = e2[u], e2v = e2[v], qu = q[u], qv = q[v];
    // Twice the signed projected area; the triangle must not be degenerate, or this is zero.
    const float det = e1u * e2v - e1v * e2u;
    const float b1 = (qu * e2v - qv * e2u) / det;
    const float b2 = (e1u * qv - e1v * qu) / det;
    return Vector3f(1.0f - b1 - b2, b1, b2);
}
