#pragma once
// Geometry helpers of light-probe sampling. Pure functions.
#include "Runtime/Math/Vector3.h"

namespace LightProbeUtils
{
    // Barycentric coordinates of p in the triangle (a, b, c), computed in the
    // coordinate plane where the triangle's normal has its largest
    // component (so a point off the plane takes its projection along that
    // axis); the first coordinate is 1 minus the other two. A triangle
    // without area gives non-finite coordinates.
    Vector3f BarycentricCoordinates3DTriangle(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& p);
}
