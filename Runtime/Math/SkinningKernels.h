#pragma once
// CPU skinning with one, two or four bones per vertex. On ARM these run NEON
// code; elsewhere a portable form with bit-identical results.
//
// Arguments: bone matrices (16-byte aligned), first source vertex, end of the
// source vertices, one bone-influence record per vertex, destination. Source
// and destination have the same tightly packed layout (8-byte aligned):
//   NoNormals  position (3 floats)                                  12 bytes
//   plain      position (3), normal (3)                             24 bytes
//   Tangents   position (3), normal (3), tangent (x, y, z, w)       40 bytes
// Influence records:
//   1 bone     int32 bone index                                      4 bytes
//   2 bones    float weight[2], int32 boneIndex[2] (8-byte aligned) 16 bytes
//   4 bones    float weight[4], int32 boneIndex[4] (16-byte aligned) 32 bytes
// The skinning matrix is the bone matrix or the weighted sum of the bone
// matrices (weights as stored, not renormalised). Positions get the full
// affine transform, normals and tangent directions the upper 3x3 (not
// renormalised); the tangent's w is copied. An empty range writes nothing.
// Source and destination do not overlap.
class Matrix4x4f;

void _s_SkinVertices_NEON(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination);
void _s_SkinVertices_NoNormals_NEON(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination);
void _s_SkinVertices_Tangents_NEON(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination);

void _s_SkinVertices2Bones_NEON(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination);
void _s_SkinVertices2Bones_NoNormals_NEON(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination);
void _s_SkinVertices2Bones_Tangents_NEON(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination);

void _s_SkinVertices4Bones_NEON(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination);
void _s_SkinVertices4Bones_NoNormals_NEON(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination);
void _s_SkinVertices4Bones_Tangents_NEON(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination);
