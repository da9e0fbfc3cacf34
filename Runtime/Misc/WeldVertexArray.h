#pragma once
// Merging duplicate vertices of a mesh in place: equal positions (and, when
// bone influences are given, equal bones and weights within 1e-6) become one
// vertex, and the triangles are remapped to the kept vertices.
#include <cstdint>
#include "Runtime/Math/Vector3.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Utilities/dynamic_array.h"

// False, with positions, influences and triangles untouched, when no vertex
// was merged. remap gets, per original vertex, the index it was merged into.
// Influences are empty or as many as the positions.
bool WeldVertexArray(dynamic_array<Vector3f>& positions, dynamic_array<BoneInfluence>& influences,
                     dynamic_array<uint32_t>& triangles, dynamic_array<int>& remap);
bool WeldVertexArray(dynamic_array<Vector3f>& positions, dynamic_array<uint32_t>& triangles, dynamic_array<int>& remap);
