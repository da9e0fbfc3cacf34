#pragma once
// CPU deformation of mesh vertices: blend shapes, then linear blend skinning
// with 1, 2 or 4 bones per vertex, from a source stream into a destination.
//
// A SkinMeshInfo is one self-contained job record: the header, then the
// skinning matrices, then the blend-shape weights, in one 64-byte aligned
// block under kMemTempJobAlloc (SkinMeshInfo::Allocate). Whoever is handed
// the record frees it (the job when freeAfterJob is set, else the caller).
// The record's meshData reference keeps the source vertices alive.
//
// What the caller ensures: every bone index of the influences is below
// boneCount (Mesh::VerifyBoneIndices), source and destination hold
// vertexCount vertices of their strides, the normal and tangent offsets lie
// inside both strides, and source and destination do not overlap.
//
// Three paths give the same results (to rounding): the NEON kernels
// (SkinMeshOptimizedMobile, for packed 12/24/40-byte streams), the four-float
// path for any layout (SkinMeshMathLib), and the scalar reference (SkinMesh),
// which the deformation pipeline never calls.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/GfxDevice/GeometryJob.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Matrix4x4.h"

struct BlendShapeData;
class GfxBuffer;
class SharedMeshData;

struct SkinMeshInfo
{
    // The geometry job's view of the record; its vertexData, when set, is
    // the mapped destination. Pointer-sized, as the device fills it.
    GeometryJobData geometryJob;

    int32_t bonesPerVertex;
    const void* influences;     // int32 per vertex (1), BoneInfluence2 (2), BoneInfluence (4)
    int32_t boneCount;
    const void* source;
    void* destination;
    int32_t sourceStride;
    int32_t destinationStride;
    int32_t normalOffset;
    int32_t tangentOffset;
    bool skinNormals;
    bool skinTangents;
    int32_t vertexCount;
    // boneCount matrices; without bones possibly one whose 3x3 part scales
    // the positions (a cloth's root bone).
    Matrix4x4f* cachedPose;
    float* blendShapeWeights;
    int32_t blendShapeCount;
    const BlendShapeData* blendShapeData;
    JobFence fence;              // the job that fills cachedPose, if any
    bool freeAfterJob;
    bool gpuSkinning;            // described for the device; never deformed here
    GfxBuffer* gpuSourceBuffer;
    SharedMeshData* meshData;    // one reference, released by Deallocate

    enum { kAlignment = 64 };
    // Header, matrices (one even without bones when oneMatrixWithoutBones),
    // weights: one block, cleared, freeAfterJob true.
    static SkinMeshInfo* Allocate(int boneCount, int blendShapeCount, bool oneMatrixWithoutBones);
    // Completes the fence, releases meshData and frees the block; null is fine.
    static void Deallocate(SkinMeshInfo* info);
};

// Blend shapes, then skinning, into destination (profiler "MeshSkinning.Skin").
void DeformSkinnedMesh(SkinMeshInfo& info);
// The job entry: the mapped address (when set) becomes the destination;
// frees the record when freeAfterJob is set.
void DeformSkinnedMeshJob(SkinMeshInfo* info);

// The NEON kernels; false when the record's layout is not theirs (tangents
// without normals, strides other than the packed 12/24/40 bytes, or
// normal/tangent offsets other than 12/24).
bool SkinMeshOptimizedMobile(SkinMeshInfo& info);
// The four-float path for any layout.
void SkinMeshMathLib(SkinMeshInfo& info);
// The scalar reference path.
void SkinMesh(SkinMeshInfo& info);

// The blended matrix of one vertex over the upper three rows (the fourth row
// of out is left as it was); 1 bone returns the pose itself, any count but
// 1, 2 and 4 null. Weights are used as stored.
const Matrix4x4f* CalculateSkinPose(Matrix4x4f& out, int bonesPerVertex, const Matrix4x4f* poses, const int32_t* boneIndex,
                                    const BoneInfluence2* influence2, const BoneInfluence* influence4);
// The same over all four columns into out (1 bone: a copy); false for other counts.
bool CalculateSkinPoseMathLib(float out[16], int bonesPerVertex, const Matrix4x4f* poses, const int32_t* boneIndex,
                              const BoneInfluence2* influence2, const BoneInfluence* influence4);

// Area-weighted vertex normals of the triangles; degenerate triangles add
// nothing and a vertex no triangle uses gets a zero normal. Indices must be
// below vertexCount.
void CalculateNormals(StrideIterator<Vector3f> vertices, const uint32_t* indices, int vertexCount, int triangleCount,
                      StrideIterator<Vector3f> normals);
// Transforms vertices in place by matrix and sums the triangles' areas
// (a remainder of fewer than three indices is ignored; indices past the
// vertices count nothing).
float CalculateSurfaceArea(const Matrix4x4f& matrix, const std::vector<uint32_t>& triangles, dynamic_array<Vector3f>& vertices);
