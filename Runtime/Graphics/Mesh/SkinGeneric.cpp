// The portable skinning paths: the four-float path (any layout, 16-byte loads
// and stores) and the scalar reference. Both blend the matrices as
// w0 M0 + w1 M1 (+ w2 M2 + w3 M3), in that order, and transform positions as
// c0 x + c1 y + c2 z + c3, so they agree to the last bit.
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Math/Simd/Float4.h"

const Matrix4x4f* CalculateSkinPose(Matrix4x4f& out, int bonesPerVertex, const Matrix4x4f* poses, const int32_t* boneIndex,
                                    const BoneInfluence2* influence2, const BoneInfluence* influence4)
{
    switch (bonesPerVertex)
    {
        case 1:
            return &poses[*boneIndex];
        case 2:
        {
            const Matrix4x4f& a = poses[influence2->boneIndex[0]];
            const Matrix4x4f& b = poses[influence2->boneIndex[1]];
            for (int column = 0; column < 4; column++)
                for (int row = 0; row < 3; row++)
                    out.Get(row, column) = influence2->weight[0] * a.Get(row, column) + influence2->weight[1] * b.Get(row, column);
            return &out;
        }
        case 4:
        {
            const Matrix4x4f* m[4];
            for (int k = 0; k < 4; k++)
                m[k] = &poses[influence4->boneIndex[k]];
            for (int column = 0; column < 4; column++)
                for (int row = 0; row < 3; row++)
                {
                    float sum = influence4->weight[0] * m[0]->Get(row, column);
                    sum = sum + influence4->weight[1] * m[1]->Get(row, column);
                    sum = sum + influence4->weight[2] * m[2]->Get(row, column);
                    sum = sum + influence4->weight[3] * m[3]->Get(row, column);
                    out.Get(row, column) = sum;
                }
            return &out;
        }
        default:
            return nullptr;
    }
}

namespace
{
    simd::Columns BlendColumns(int bonesPerVertex, const Matrix4x4f* poses, const int32_t* boneIndex,
                               const BoneInfluence2* influence2, const BoneInfluence* influence4)
    {
        // The blend the packed kernels use, so the paths agree to the bit.
        if (bonesPerVertex == 1)
            return simd::LoadColumns(poses[*boneIndex].GetPtr());
        if (bonesPerVertex == 2)
            return simd::WeightedSumOfColumns(poses, influence2->boneIndex, influence2->weight, 2);
        return simd::WeightedSumOfColumns(poses, influence4->boneIndex, influence4->weight, 4);
    }

    // Positions, normals and tangents go through 16-byte loads and stores;
    // the fourth float of each store lands on the next field, so the source's
    // four bytes there are put back after it (a plain word copy, which keeps
    // the tangent's w and costs no vector shuffle). In the packed layouts
    // (normal at 12, tangent at 24) the next store rewrites the position's
    // and the normal's fourth float anyway: kPacked leaves their copies out,
    // and the destination ends with the same bytes. Always inlined: as a
    // call, the pose would go through memory for every vertex.
    template<int kBones, bool kNormals, bool kTangents, bool kPacked>
    inline __attribute__((always_inline)) void SkinOneVertexMathLib(const uint8_t* src, uint8_t* dst, int normalOffset, int tangentOffset, const simd::Columns& m)
    {
        using namespace simd;
        const float4 p = Load4(reinterpret_cast<const float*>(src));
        const float4 n = kNormals ? Load4(reinterpret_cast<const float*>(src + normalOffset)) : p;
        const float4 t = kTangents ? Load4(reinterpret_cast<const float*>(src + tangentOffset)) : p;
        Store4(reinterpret_cast<float*>(dst), TransformPoint(m, p));
        if (!(kPacked && kNormals))
            memcpy(dst + 12, src + 12, 4);
        if (kNormals)
        {
            Store4(reinterpret_cast<float*>(dst + normalOffset), TransformVector(m, n));
            if (!(kPacked && kTangents))
                memcpy(dst + normalOffset + 12, src + normalOffset + 12, 4);
        }
        if (kTangents)
        {
            Store4(reinterpret_cast<float*>(dst + tangentOffset), TransformVector(m, t));
            memcpy(dst + tangentOffset + 12, src + tangentOffset + 12, 4);
        }
    }

    // Position as a point, normal and tangent xyz as directions, tangent w copied.
    template<bool kNormals, bool kTangents>
    void SkinOneVertexScalar(const uint8_t* src, uint8_t* dst, int normalOffset, int tangentOffset, const Matrix4x4f& m)
    {
        Vector3f p;
        memcpy(&p, src, 12);
        p = m.MultiplyPoint3(p);
        memcpy(dst, &p, 12);
        if (kNormals)
        {
            memcpy(&p, src + normalOffset, 12);
            p = m.MultiplyVector3(p);
            memcpy(dst + normalOffset, &p, 12);
        }
        if (kTangents)
        {
            memcpy(&p, src + tangentOffset, 12);
            p = m.MultiplyVector3(p);
            memcpy(dst + tangentOffset, &p, 12);
            memcpy(dst + tangentOffset + 12, src + tangentOffset + 12, 4);
        }
    }

    template<int kBones>
    simd::Columns PoseOf(const void* influences, const Matrix4x4f* poses, int vertex)
    {
        return BlendColumns(kBones, poses, static_cast<const int32_t*>(influences) + vertex,
                            static_cast<const BoneInfluence2*>(influences) + vertex, static_cast<const BoneInfluence*>(influences) + vertex);
    }
}

bool CalculateSkinPoseMathLib(float out[16], int bonesPerVertex, const Matrix4x4f* poses, const int32_t* boneIndex,
                              const BoneInfluence2* influence2, const BoneInfluence* influence4)
{
    if (bonesPerVertex != 1 && bonesPerVertex != 2 && bonesPerVertex != 4)
        return false;
    simd::StoreColumns(out, BlendColumns(bonesPerVertex, poses, boneIndex, influence2, influence4));
    return true;
}

namespace
{
    // How far ahead both streams are fetched: a mesh larger than the caches
    // is skinned at the speed its lines arrive, and the hardware's own
    // prefetch lags behind a loop this short (a dozen vertices ahead).
    const size_t kPrefetchBytes = 512;

    // All vertices but the last, whose 16-byte accesses would reach past
    // both buffers' ends; returns the last vertex's matrix.
    template<int kBones, bool kNormals, bool kTangents, bool kPacked>
    simd::Columns SkinAllButLastMathLib(const uint8_t*& src, uint8_t*& dst, int last, int normalOffset, int tangentOffset, int sourceStride,
                                        int destinationStride, const Matrix4x4f* poses, const void* influences)
    {
        for (int v = 0; v < last; v++, src += sourceStride, dst += destinationStride)
        {
            simd::PrefetchAhead(src, kPrefetchBytes);
            simd::PrefetchForWriteAhead(dst, kPrefetchBytes);
            SkinOneVertexMathLib<kBones, kNormals, kTangents, kPacked>(src, dst, normalOffset, tangentOffset, PoseOf<kBones>(influences, poses, v));
        }
        return PoseOf<kBones>(influences, poses, last);
    }

    // One bone per vertex: the vertex's matrix is its bone's pose, unblended.
    // Neighbouring vertices mostly hang on the same bone, so the pose's
    // columns are loaded once per run of equal indices, and the influences
    // are read as one sequential stream of words.
    template<bool kNormals, bool kTangents, bool kPacked>
    simd::Columns SkinAllButLastOneBoneMathLib(const uint8_t*& src, uint8_t*& dst, int last, int normalOffset, int tangentOffset,
                                               int sourceStride, int destinationStride, const Matrix4x4f* poses, const int32_t* bones)
    {
        int32_t current = bones[0];
        simd::Columns m = simd::LoadColumns(poses[current].GetPtr());
        for (int v = 0; v < last; v++, src += sourceStride, dst += destinationStride)
        {
            const int32_t bone = bones[v];
            if (bone != current)
            {
                current = bone;
                m = simd::LoadColumns(poses[current].GetPtr());
            }
            simd::PrefetchAhead(src, kPrefetchBytes);
            simd::PrefetchForWriteAhead(dst, kPrefetchBytes);
            SkinOneVertexMathLib<1, kNormals, kTangents, kPacked>(src, dst, normalOffset, tangentOffset, m);
        }
        return simd::LoadColumns(poses[bones[last]].GetPtr());
    }

    template<int kBones, bool kNormals, bool kTangents, bool kPacked>
    void SkinVerticesMathLib(const void* source, int vertexCount, int normalOffset, int tangentOffset, int sourceStride, void* destination,
                             int destinationStride, const Matrix4x4f* poses, const void* influences)
    {
        const uint8_t* src = static_cast<const uint8_t*>(source);
        uint8_t* dst = static_cast<uint8_t*>(destination);
        const int last = vertexCount - 1;
        simd::Columns m;
        if constexpr (kBones == 1)
            m = SkinAllButLastOneBoneMathLib<kNormals, kTangents, kPacked>(src, dst, last, normalOffset, tangentOffset, sourceStride,
                                                                          destinationStride, poses, static_cast<const int32_t*>(influences));
        else
            m = SkinAllButLastMathLib<kBones, kNormals, kTangents, kPacked>(src, dst, last, normalOffset, tangentOffset, sourceStride,
                                                                           destinationStride, poses, influences);

        // The last vertex goes through two local buffers.
        enum { kLocalBytes = 48 };
        const int reach = std::max(12, std::max(kNormals ? normalOffset + 12 : 0, kTangents ? tangentOffset + 16 : 0));
        if (sourceStride <= kLocalBytes && destinationStride <= kLocalBytes && reach + 4 <= kLocalBytes)
        {
            alignas(16) uint8_t in[kLocalBytes] = {};
            alignas(16) uint8_t out[kLocalBytes] = {};
            memcpy(in, src, size_t(sourceStride));
            memcpy(out, dst, size_t(destinationStride));
            SkinOneVertexMathLib<kBones, kNormals, kTangents, kPacked>(in, out, normalOffset, tangentOffset, m);
            memcpy(dst, out, size_t(destinationStride));
            return;
        }
        // A wider stream: the same arithmetic through three-float copies.
        Matrix4x4f pose;
        simd::StoreColumns(pose.GetPtr(), m);
        SkinOneVertexScalar<kNormals, kTangents>(src, dst, normalOffset, tangentOffset, pose);
    }
}

template<int kBones, bool kNormals, bool kTangents>
void SkinVerticesGenericMathLib(const void* source, int vertexCount, int normalOffset, int tangentOffset, int sourceStride,
                                void* destination, int destinationStride, const Matrix4x4f* poses, const void* influences)
{
    if (vertexCount <= 0)
        return;
    const bool packed = kNormals && normalOffset == 12 && (!kTangents || tangentOffset == 24);
    if (packed)
        SkinVerticesMathLib<kBones, kNormals, kTangents, true>(source, vertexCount, normalOffset, tangentOffset, sourceStride, destination,
                                                             destinationStride, poses, influences);
    else
        SkinVerticesMathLib<kBones, kNormals, kTangents, false>(source, vertexCount, normalOffset, tangentOffset, sourceStride, destination,
                                                              destinationStride, poses, influences);
}

// ---------------------------------------------------------------- scalar reference

template<int kBones, bool kNormals, bool kTangents>
void SkinGeneric(SkinMeshInfo& info)
{
    const uint8_t* src = static_cast<const uint8_t*>(info.source);
    uint8_t* dst = static_cast<uint8_t*>(info.destination);
    Matrix4x4f blended;
    blended.SetIdentity();
    for (int v = 0; v < info.vertexCount; v++, src += info.sourceStride, dst += info.destinationStride)
    {
        const Matrix4x4f& m = *CalculateSkinPose(blended, kBones, info.cachedPose, static_cast<const int32_t*>(info.influences) + v,
            static_cast<const BoneInfluence2*>(info.influences) + v, static_cast<const BoneInfluence*>(info.influences) + v);
        SkinOneVertexScalar<kNormals, kTangents>(src, dst, info.normalOffset, info.tangentOffset, m);
    }
}

// ---------------------------------------------------------------- dispatch

namespace
{
    // The two paths as one template per bone count and channel set each.
    struct MathLibPath
    {
        template<int kBones, bool kNormals, bool kTangents>
        static void Run(SkinMeshInfo& info)
        {
            SkinVerticesGenericMathLib<kBones, kNormals, kTangents>(info.source, info.vertexCount, info.normalOffset, info.tangentOffset,
                info.sourceStride, info.destination, info.destinationStride, info.cachedPose, info.influences);
        }
    };

    struct ReferencePath
    {
        template<int kBones, bool kNormals, bool kTangents>
        static void Run(SkinMeshInfo& info) { SkinGeneric<kBones, kNormals, kTangents>(info); }
    };

    template<class Path, bool kNormals, bool kTangents>
    void SkinRow(SkinMeshInfo& info)
    {
        switch (info.bonesPerVertex)
        {
            case 1: Path::template Run<1, kNormals, kTangents>(info); break;
            case 2: Path::template Run<2, kNormals, kTangents>(info); break;
            case 4: Path::template Run<4, kNormals, kTangents>(info); break;
            default: break;
        }
    }

    // Tangents are skinned only together with normals.
    template<class Path>
    void SkinThrough(SkinMeshInfo& info)
    {
        if (info.cachedPose == nullptr || info.influences == nullptr || info.destination == nullptr)
            return;
        if (info.skinNormals && info.skinTangents)
            SkinRow<Path, true, true>(info);
        else if (info.skinNormals)
            SkinRow<Path, true, false>(info);
        else
            SkinRow<Path, false, false>(info);
    }
}

void SkinMeshMathLib(SkinMeshInfo& info)
{
    SkinThrough<MathLibPath>(info);
}

void SkinMesh(SkinMeshInfo& info)
{
    SkinThrough<ReferencePath>(info);
}
