/*
 * Estimates how much surface area a mesh spends per unit of UV area. Positions and UVs are copied
 * out, transformed and scaled; the triangle areas then set a minimum area, and triangles that pass
 * the edge, angle, area and UV filters each give one ratio. MeanOf and DeviationOf serve both
 * stages, first for the area threshold and then for the final value, each time measuring the
 * spread on one side of the mean. When no triangle qualifies, the answer comes from the transform
 * alone.
 */
#include "Runtime/Shaders/ShaderImpl/UVDistributionMetric.h"
#include <algorithm>
#include <cmath>
#include <functional>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
const float kMinEdgeLength = 0.001F;
const float kMinRatio = 0.001F;
const float kMinAngle = 0.08726647F; // 5 degrees
const float kCosMinAngle = std::cos(kMinAngle);
const float kMinAreaThreshold = 0.001F;

float TriangleArea(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2)
{
    return 0.5F * Magnitude(Cross(p1 - p0, p2 - p0));
}

// Whether the angle opposite edge c of a triangle with edges a, b, c (law
// of cosines) is below kMinAngle. The cosine falls as the angle grows, so
// comparing cosines gives the answer without an arc cosine per corner.
bool IsAngleBelowMinimum(float a, float b, float c)
{
    // Divides by both adjacent edges, so the caller must have rejected short edges first. With a =
    // b = 1 and c = 0.0698 (a 4 degree corner) the cosine is about 0.9976, above cos(5 degrees) =
    // 0.9962, so the corner counts as too thin.
    const float cosine = (a * a + b * b - c * c) / (2.0F * a * b);
    return std::min(1.0F, std::max(-1.0F, cosine)) > kCosMinAngle;
}

// The population standard deviation, about mean, of the values in
// [first, last) that pass the selection; 0 when none does.
template<class Select>
double DeviationOf(const float* first, const float* last, double mean, Select select)
{
    double sum = 0.0;
    size_t count = 0;
    for (const float* v = first; v != last; ++v)
    {
        if (!select(*v))
            continue;
        const double d = *v - mean;
        sum += d * d;
        count++;
    }
    return count == 0 ? 0.0 : std::sqrt(sum / double(count));
}

// The range must not be empty, since the sum is divided by its length; both callers check that
// first.
double MeanOf(const float* first, const float* last)
{
    double sum = 0.0;
    for (const float* v = first; v != last; ++v)
        sum += *v;
    return sum / double(last - first);
}
}

float GetDefaultMetric(const Matrix4x4f& m)
{
    float product = 1.0F;
    // Only the upper 3x3 columns are measured, so translation has no part in the result and a
    // rotation leaves the lengths as they are.
    for (int column = 0; column < 3; column++)
        product *= Magnitude(Vector3f(m.Get(0, column), m.Get(1, column), m.Get(2, column)));
    return product * product;
}

float EvalTriUVUsingEdgeLen(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2, const Vector2f& uv0,
                            const Vector2f& uv1, const Vector2f& uv2, float, float)
{
    const float world[3] = {Magnitude(p0 - p1), Magnitude(p0 - p2), Magnitude(p1 - p2)};
    const float uv[3] = {Magnitude(uv0 - uv1), Magnitude(uv0 - uv2), Magnitude(uv1 - uv2)};
    float largest = 0.0F;
    for (int e = 0; e < 3; e++)
    {
        // Skipping short UV edges also keeps the division below away from zero. If all three edges
        // are skipped, largest stays 0.
        if (world[e] < kMinEdgeLength || uv[e] < kMinEdgeLength)
            continue;
        const float ratio = world[e] / uv[e];
        // Squaring turns a ratio of lengths into one of areas: an edge twice as long in the world
        // as in UV space gives 4.
        largest = std::max(largest, ratio * ratio);
    }
    return largest;
}

float ApproximateUVDistribution(const Matrix4x4f* transform, Mesh& mesh, const Vector2f& uvScale, float minUVArea,
                                int uvChannel)
{
    const float fallback = transform != nullptr ? GetDefaultMetric(*transform) : 1.0F;

    dynamic_array<uint32_t> indices(kMemTempAlloc);
    mesh.GetTriangles(indices);
    const size_t vertexCount = mesh.GetVertexCount();
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    positions.resize_initialized(vertexCount, Vector3f(0.0F, 0.0F, 0.0F));
    dynamic_array<Vector2f> uvs(kMemTempAlloc);
    uvs.resize_initialized(vertexCount, Vector2f(0.0F, 0.0F));
    // Without vertices the arrays have no storage to extract into.
    if (vertexCount != 0)
    {
        mesh.ExtractVertexArray(positions.data());
        mesh.ExtractUvArray(uvChannel, reinterpret_cast<float*>(uvs.data()), 2);
    }
    if (transform != nullptr && vertexCount != 0)
        TransformPoints3x4(*transform, positions.data(), positions.data(), int(vertexCount));
    if (uvScale.x != 1.0F || uvScale.y != 1.0F)
        for (Vector2f& uv : uvs)
            uv = Vector2f(uv.x * uvScale.x, uv.y * uvScale.y);

    // An index past the vertices reads as the origin rather than outside the arrays.
    auto position = [&](uint32_t index) { return index < vertexCount ? positions[index] : Vector3f(0.0F, 0.0F, 0.0F); };
    auto texcoord = [&](uint32_t index) { return index < vertexCount ? uvs[index] : Vector2f(0.0F, 0.0F); };

    const size_t triangleCount = indices.size() / 3;
    dynamic_array<float> areas(kMemTempAlloc);
    areas.resize_uninitialized(triangleCount);
    for (size_t t = 0; t < triangleCount; t++)
        areas[t] = TriangleArea(position(indices[t * 3]), position(indices[t * 3 + 1]), position(indices[t * 3 + 2]));

    // The smallest tenth is dropped; the threshold sits one spread (of the
    // areas below the mean) under the mean of the rest.
    std::sort(areas.begin(), areas.end(), std::greater<float>());
    // Integer division: 10 triangles keep 9, while 9 or fewer keep them all.
    const size_t kept = triangleCount - triangleCount / 10;
    float threshold = kMinAreaThreshold;
    if (kept != 0)
    {
        const double mean = MeanOf(areas.data(), areas.data() + kept);
        const double sd = DeviationOf(areas.data(), areas.data() + kept, mean, [mean](float a) { return a < mean; });
        const double candidate = mean - sd;
        // Areas 10, 10, 10, 6, 4 have mean 8; the two below it deviate by 2 and 4, so sd is
        // sqrt(10) = 3.16 and the threshold 4.84, which drops only the 4. Nearly equal areas (sd
        // under 0.1) keep the fixed minimum instead.
        if (candidate > kMinAreaThreshold && sd >= 0.1)
            threshold = float(candidate);
    }

    dynamic_array<float> ratios(kMemTempAlloc);
    ratios.reserve(kept);
    // Walks the first kept triangles in index order. The sorted areas no longer line up with
    // indices, so each area is computed again from the positions.
    for (size_t t = 0; t < kept; t++)
    {
        const uint32_t i0 = indices[t * 3], i1 = indices[t * 3 + 1], i2 = indices[t * 3 + 2];
        const Vector3f p0 = position(i0), p1 = position(i1), p2 = position(i2);
        const float e01 = Magnitude(p1 - p0), e02 = Magnitude(p2 - p0), e12 = Magnitude(p1 - p2);
        // Must come before the angle test, which divides by these edge lengths.
        if (e01 < kMinEdgeLength || e02 < kMinEdgeLength || e12 < kMinEdgeLength)
            continue;
        if (IsAngleBelowMinimum(e01, e02, e12) || IsAngleBelowMinimum(e01, e12, e02) || IsAngleBelowMinimum(e02, e12, e01))
            continue;
        const float area = TriangleArea(p0, p1, p2);
        if (area < threshold)
            continue;
        const Vector2f a = texcoord(i1) - texcoord(i0), b = texcoord(i2) - texcoord(i0);
        // The absolute value makes mirrored UVs, whose winding is reversed, count like any others.
        const float uvArea = 0.5F * std::fabs(a.x * b.y - a.y * b.x);
        if (uvArea < minUVArea)
            continue;
        const float ratio = area / uvArea;
        if (ratio > kMinRatio)
            ratios.push_back(ratio);
    }
    if (ratios.empty())
        return fallback;

    const float* first = ratios.data();
    const float* last = first + ratios.size();
    const double mean = MeanOf(first, last);
    // Only ratios above the mean add to it: for 1, 1, 4 the mean is 2, the single ratio above
    // deviates by 2, and the result is 4. Equal ratios add nothing.
    const double result = mean + DeviationOf(first, last, mean, [mean](float r) { return r > mean; });
    return result <= kMinRatio ? fallback : float(result);
}

float ApproximateUVDistribution(Mesh& mesh, int uvChannel)
{
    return ApproximateUVDistribution(nullptr, mesh, Vector2f(1.0F, 1.0F), 1e-9F, uvChannel);
}
