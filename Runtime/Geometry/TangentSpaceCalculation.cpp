#include "Runtime/Geometry/TangentSpaceCalculation.h"
#include <cmath>
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
// Unit length, or nothing at all for a zero vector (a triangle without area
// in space but with area in texture space): dividing it would spread NaNs
// into every frame that shares a corner.
Vector3f UnitOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > 0.0F ? v / length : Vector3f::zero;
}
}

void CreateTangentSpaceTangents(const Vector3f* positions, const Vector2f* uvs, const Vector3f* normals,
                                Matrix3x3f* frames, int vertexCount, const uint32_t* triangles, int triangleCount)
{
    dynamic_array<Vector3f> tangents(vertexCount, Vector3f::zero, kMemTempAlloc);
    dynamic_array<Vector3f> binormals(vertexCount, Vector3f::zero, kMemTempAlloc);
    for (int t = 0; t < triangleCount; ++t)
    {
        const uint32_t i0 = triangles[t * 3 + 0];
        const uint32_t i1 = triangles[t * 3 + 1];
        const uint32_t i2 = triangles[t * 3 + 2];
        const float du1 = uvs[i1].x - uvs[i0].x;
        const float dv1 = uvs[i1].y - uvs[i0].y;
        const float du2 = uvs[i2].x - uvs[i0].x;
        const float dv2 = uvs[i2].y - uvs[i0].y;
        const float det = du1 * dv2 - du2 * dv1;
        if (std::fabs(det) < 1e-6F)
            continue;
        const Vector3f e1 = positions[i1] - positions[i0];
        const Vector3f e2 = positions[i2] - positions[i0];
        // P(u, v) = p0 + s e1 + t e2 with s, t the barycentric solution: the
        // differences P(1, 0) - P(0, 0) and P(0, 1) - P(0, 0) are linear in
        // the edges.
        const Vector3f tangent = UnitOrZero(e1 * (dv2 / det) - e2 * (dv1 / det));
        const Vector3f binormal = UnitOrZero(e2 * (du1 / det) - e1 * (du2 / det));
        for (uint32_t i : {i0, i1, i2})
        {
            tangents[i] += tangent;
            binormals[i] += binormal;
        }
    }
    for (int v = 0; v < vertexCount; ++v)
    {
        const Vector3f binormal = NormalizeRobust(binormals[v]);
        Vector3f tangent = tangents[v];
        if (SqrMagnitude(tangent) < 1e-4F)
            tangent = Cross(binormal, normals[v]);
        frames[v].SetBasis(NormalizeRobust(tangent), binormal, normals[v]);
    }
}
