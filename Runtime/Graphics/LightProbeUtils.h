#pragma once
// Geometry helpers of light-probe sampling. Pure functions.
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace LightProbeUtils
{
    // Squared distance below which a probe position duplicates an earlier
    // one: the float one step above 0.0025, so positions closer than 0.05.
    constexpr float kDuplicateProbeSquaredDistance = 0.0025000002f;

    // out (emptied first) receives the positions, in order, that are not
    // that close to any earlier input position, kept or not: the first of
    // every cluster.
    void RemoveDuplicateLightProbePositions(const Vector3f* positions, size_t count, dynamic_array<Vector3f>& out);

    // Barycentric coordinates of p in the triangle (a, b, c), computed in the
    // coordinate plane where the triangle's normal has its largest
    // component (so a point off the plane takes its projection along that
    // axis); the first coordinate is 1 minus the other two. A triangle
    // without area gives non-finite coordinates.
    Vector3f BarycentricCoordinates3DTriangle(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& p);
}
