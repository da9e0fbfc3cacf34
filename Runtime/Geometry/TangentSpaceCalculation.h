#pragma once
// Per-vertex tangent frames from indexed triangles: columns tangent, binormal
// and the given normal (not orthogonalised). Triangles whose texture
// coordinates are (nearly) collinear contribute nothing. The caller ensures
// every index is below vertexCount. Any thread; temporary arrays only.
#include <cstdint>
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

void CreateTangentSpaceTangents(const Vector3f* positions, const Vector2f* uvs, const Vector3f* normals,
                                Matrix3x3f* frames, int vertexCount, const uint32_t* triangles, int triangleCount);
