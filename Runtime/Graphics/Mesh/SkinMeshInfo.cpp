/*
 * Deforms mesh vertices on the CPU from a record that carries its matrices and blend-shape weights
 * behind its own header. Allocate lays out that block and the caller fills it in;
 * DeformSkinnedMeshJob then settles the destination, runs DeformSkinnedMesh and may free the
 * record. DeformSkinnedMesh waits for the record's fence first, applies blend shapes into a
 * temporary buffer and skins from there, trying the packed NEON kernels before the general path.
 * Two separate helpers compute smooth normals and the surface area of a triangle list.
 */
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include <algorithm>
#include <cstring>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Math/SkinningKernels.h"
#include "Runtime/Math/Simd/Float4.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    const ProfilerInformation kProfileSkin("MeshSkinning.Skin");

    // The mask works for powers of two: with size 200 and alignment 16, 215 loses its low four
    // bits and gives 208.
    size_t AlignUp(size_t size, size_t alignment) { return (size + alignment - 1) & ~(alignment - 1); }
}

SkinMeshInfo* SkinMeshInfo::Allocate(int boneCount, int blendShapeCount, bool oneMatrixWithoutBones)
{
    const size_t matrices = boneCount > 0 ? size_t(boneCount) : (oneMatrixWithoutBones ? 1 : 0);
    const size_t weights = blendShapeCount > 0 ? size_t(blendShapeCount) : 0;
    // The matrices start on a 16-byte boundary for vector loads.
    const size_t header = AlignUp(sizeof(SkinMeshInfo), 16);
    const size_t size = header + matrices * sizeof(Matrix4x4f) + weights * sizeof(float);
    uint8_t* block = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(kMemTempJobAlloc, size, kAlignment));
    // This clears the header alone; matrices and weights must be written before a deformation
    // reads them.
    memset(block, 0, header);
    SkinMeshInfo* info = new (block) SkinMeshInfo();
    info->geometryJob = GeometryJobData();
    info->bonesPerVertex = 0;
    info->influences = nullptr;
    // Stays 0 when the single boneless matrix is allocated, so DeformSkinnedMesh can tell that
    // matrix from a bone's and apply it to the positions.
    info->boneCount = boneCount > 0 ? boneCount : 0;
    info->source = nullptr;
    info->destination = nullptr;
    info->sourceStride = info->destinationStride = 0;
    info->normalOffset = info->tangentOffset = 0;
    info->skinNormals = info->skinTangents = false;
    info->vertexCount = 0;
    info->cachedPose = matrices > 0 ? reinterpret_cast<Matrix4x4f*>(block + header) : nullptr;
    info->blendShapeWeights = weights > 0 ? reinterpret_cast<float*>(block + header + matrices * sizeof(Matrix4x4f)) : nullptr;
    info->blendShapeCount = static_cast<int32_t>(weights);
    info->blendShapeData = nullptr;
    info->fence = JobFence();
    info->freeAfterJob = true;
    info->gpuSkinning = false;
    info->gpuSourceBuffer = nullptr;
    info->meshData = nullptr;
    return info;
}

void SkinMeshInfo::Deallocate(SkinMeshInfo* info)
{
    if (info == nullptr)
        return;
    // The job behind the fence writes into cachedPose, which lies in this block, so it has to
    // finish before the memory goes.
    if (info->fence.IsValid())
        CompleteFenceInternal(info->fence);
    if (info->meshData != nullptr)
        info->meshData->Release(kMemVertexData);
    // The record was built by placement new, so its destructor runs by hand before the raw block
    // is freed.
    info->~SkinMeshInfo();
    KORVI_FREE(kMemTempJobAlloc, info);
}

// ---------------------------------------------------------------- the NEON path

namespace
{
    typedef void (*SkinKernel)(const Matrix4x4f*, const void*, const void*, const void*, void*);

    // Rows: 1, 2, 4 bones. Columns: normals and tangents, normals, positions.
    const SkinKernel kSkinKernels[3][3] = {
        {_s_SkinVertices_Tangents_NEON, _s_SkinVertices_NEON, _s_SkinVertices_NoNormals_NEON},
        {_s_SkinVertices2Bones_Tangents_NEON, _s_SkinVertices2Bones_NEON, _s_SkinVertices2Bones_NoNormals_NEON},
        {_s_SkinVertices4Bones_Tangents_NEON, _s_SkinVertices4Bones_NEON, _s_SkinVertices4Bones_NoNormals_NEON},
    };
    // A packed vertex is a 12-byte position, then a 12-byte normal ending at 24, then a 16-byte
    // tangent ending at 40.
    enum { kPackedPosition = 12, kPackedNormal = 24, kPackedTangent = 40, kNormalAt = 12, kTangentAt = 24 };
}

// True means the caller has nothing more to do, which includes a record without vertices, matrices
// or influences; false is returned before anything is written, so another path can take over.
bool SkinMeshOptimizedMobile(SkinMeshInfo& info)
{
    if (info.skinTangents && !info.skinNormals)
        return false;
    const int column = info.skinTangents ? 0 : (info.skinNormals ? 1 : 2);
    // The kernels take no strides or offsets: only the packed layouts, the
    // same in source and destination, are theirs.
    static const int kPackedStride[3] = {kPackedTangent, kPackedNormal, kPackedPosition};
    if (info.sourceStride != kPackedStride[column] || info.destinationStride != info.sourceStride)
        return false;
    if (info.skinNormals && info.normalOffset != kNormalAt)
        return false;
    if (info.skinTangents && info.tangentOffset != kTangentAt)
        return false;
    int row;
    switch (info.bonesPerVertex)
    {
        case 1: row = 0; break;
        case 2: row = 1; break;
        case 4: row = 2; break;
        default: return true;
    }
    if (info.vertexCount <= 0 || info.cachedPose == nullptr || info.influences == nullptr)
        return true;
    // Ten matrices make 640 bytes and ten fetches; the cap stops at 4096 bytes, or 64 matrices,
    // however large the skeleton.
    const size_t poseBytes = std::min<size_t>(size_t(info.boneCount) * sizeof(Matrix4x4f), 4096);
    for (size_t at = 0; at < poseBytes; at += 64)
        simd::PrefetchAhead(info.cachedPose, at);
    for (size_t at = 32; at <= 512; at += 32)
        simd::PrefetchAhead(info.source, at);
    const uint8_t* begin = static_cast<const uint8_t*>(info.source);
    const uint8_t* end = begin + size_t(info.sourceStride) * size_t(info.vertexCount);
    kSkinKernels[row][column](info.cachedPose, begin, end, info.influences, info.destination);
    return true;
}

// ---------------------------------------------------------------- the pipeline

namespace
{
    void Skin(SkinMeshInfo& info)
    {
        if (!SkinMeshOptimizedMobile(info))
            SkinMeshMathLib(info);
    }
}

void DeformSkinnedMesh(SkinMeshInfo& info)
{
    PROFILER_AUTO(kProfileSkin, nullptr);
    // cachedPose may still be being filled until the fence completes, so this comes before any use
    // of the matrices.
    if (info.fence.IsValid())
        CompleteFenceInternal(info.fence);
    if (info.destination == nullptr || info.vertexCount <= 0 || info.source == nullptr)
        return;
    const bool bones = info.boneCount > 0 && info.cachedPose != nullptr && info.influences != nullptr;
    const bool shapes = info.blendShapeData != nullptr && info.blendShapeWeights != nullptr && info.blendShapeCount > 0;
    const size_t bytes = size_t(info.sourceStride) * size_t(info.vertexCount);
    if (!bones && !shapes)
    {
        // The copy brings over the fields the matrix leaves alone; the transform then rewrites the
        // positions, which sit at the start of each vertex.
        memcpy(info.destination, info.source, bytes);
        if (info.cachedPose != nullptr)
            TransformPoints3x3(*info.cachedPose, static_cast<const Vector3f*>(info.source), size_t(info.sourceStride),
                               static_cast<Vector3f*>(info.destination), size_t(info.destinationStride), info.vertexCount);
        return;
    }
    if (shapes)
    {
        // Room for a 16-byte load at the last vertex's last field, as the
        // vertex data blocks have.
        void* blended = KORVI_MALLOC_ALIGNED(kMemTempAlloc, bytes + kVertexDataSpareBytes, 16);
        ApplyBlendShapes(info, blended);
        if (bones)
        {
            // Skin reads from info.source, so the blended copy takes its place for the call and
            // the original pointer is put back before that copy is freed.
            const void* source = info.source;
            info.source = blended;
            Skin(info);
            info.source = source;
        }
        else
            memcpy(info.destination, blended, bytes);
        KORVI_FREE(kMemTempAlloc, blended);
        return;
    }
    Skin(info);
}

void DeformSkinnedMeshJob(SkinMeshInfo* info)
{
    if (info->geometryJob.vertexData != nullptr)
        info->destination = info->geometryJob.vertexData;
    DeformSkinnedMesh(*info);
    // The record is gone after this call, so nothing may read info below it.
    if (info->freeAfterJob)
        SkinMeshInfo::Deallocate(info);
}

// ---------------------------------------------------------------- mesh utilities

void CalculateNormals(StrideIterator<Vector3f> vertices, const uint32_t* indices, int vertexCount, int triangleCount,
                      StrideIterator<Vector3f> normals)
{
    for (int v = 0; v < vertexCount; v++)
        normals[v] = Vector3f::zero;
    for (int t = 0; t < triangleCount; t++)
    {
        const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a >= uint32_t(vertexCount) || b >= uint32_t(vertexCount) || c >= uint32_t(vertexCount))
            continue;
        // The cross product is twice the triangle's area long, which is what weights the sum:
        // corners (0,0,0), (2,0,0), (0,2,0) add (0,0,4) to the normal of each corner.
        const Vector3f n = Cross(vertices[b] - vertices[a], vertices[c] - vertices[a]);
        normals[a] = normals[a] + n;
        normals[b] = normals[b] + n;
        normals[c] = normals[c] + n;
    }
    for (int v = 0; v < vertexCount; v++)
    {
        const float length = Magnitude(normals[v]);
        // Triangles facing opposite ways can cancel to a zero sum, which must not be divided by
        // its length.
        normals[v] = length > 0.0F ? normals[v] / length : Vector3f::zero;
    }
}

float CalculateSurfaceArea(const Matrix4x4f& matrix, const std::vector<uint32_t>& triangles, dynamic_array<Vector3f>& vertices)
{
    // The caller's array keeps the transformed positions, so a second call on it would apply the
    // matrix again.
    for (Vector3f& v : vertices)
        v = matrix.MultiplyPoint3(v);
    float area = 0.0F;
    // Adding to t, not subtracting from the size, keeps the unsigned compare right for an empty
    // list; seven indices give t = 0 and 3 and leave the last one out.
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
    {
        const uint32_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
        if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size())
            continue;
        area += Magnitude(Cross(vertices[b] - vertices[a], vertices[c] - vertices[a])) * 0.5F;
    }
    return area;
}
