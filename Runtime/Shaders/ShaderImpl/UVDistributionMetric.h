#pragma once
// The texel-density factor of a mesh: the typical ratio of a triangle's
// (optionally transformed) surface area to its area in one UV channel. Pure
// functions of the mesh data; any thread that may read the mesh.
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Mesh;

// The mean of the kept triangles' area ratios plus the spread of the ratios
// above that mean. Triangles that are tiny, thin (an angle under 5 degrees),
// below the area threshold or below minUVArea in UV space are left out;
// without any ratio the result is GetDefaultMetric(*transform), or 1.0
// without a transform.
float ApproximateUVDistribution(const Matrix4x4f* transform, Mesh& mesh, const Vector2f& uvScale, float minUVArea,
                                int uvChannel);
float ApproximateUVDistribution(Mesh& mesh, int uvChannel);

// The product of the matrix's three axis scales, squared.
float GetDefaultMetric(const Matrix4x4f& m);

// The largest squared ratio of world edge length to UV edge length over the
// triangle's three edges; an edge shorter than 0.001 in either space gives 0.
// The two last arguments are not used.
float EvalTriUVUsingEdgeLen(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2, const Vector2f& uv0,
                            const Vector2f& uv1, const Vector2f& uv2, float, float);
