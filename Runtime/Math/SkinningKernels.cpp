/*
 * Deforms a stream of interleaved vertices by bone matrices, with one exported function for each
 * pairing of 1, 2 or 4 bones with a vertex layout. Each of them instantiates SkinVertices, which
 * steps through source, influence records and destination together. For each vertex SkinMatrix
 * builds one blended matrix and SkinVertex applies it to the fields. Source and destination must
 * be separate buffers, because a position store spills into the float where the normal begins
 * before that normal is read.
 */
#include "Runtime/Math/SkinningKernels.h"
#include <cstdint>
#include <cstring>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Simd/Float4.h"

using namespace simd;

namespace
{
// Fields are tightly packed floats, alike in source and destination: position at 0, normal at 3,
// tangent with its w at 6.
enum SkinLayout
{
    kPositionOnly,
    kPositionNormal,
    kPositionNormalTangent
};

constexpr size_t VertexFloats(SkinLayout layout)
{
    return layout == kPositionOnly ? 3 : (layout == kPositionNormal ? 6 : 10);
}

// One bone is a bare 4-byte index without a weight. Otherwise n float weights are followed by n
// 32-bit indices, so 4 bones take 4 * 4 + 4 * 4 = 32 bytes. SkinMatrix reads exactly this layout.
constexpr size_t RecordBytes(int bones)
{
    return bones == 1 ? 4 : (bones == 2 ? 16 : 32);
}

// Records are copied out with memcpy, so they need no alignment. Indices are not range-checked,
// and weights are passed on as stored.
template<int kBones>
inline Columns SkinMatrix(const Matrix4x4f* bones, const uint8_t* record)
{
    if constexpr (kBones == 1)
    {
        int32_t index;
        std::memcpy(&index, record, sizeof(index));
        return LoadColumns(bones[index].GetPtr());
    }
    else
    {
        float weights[kBones];
        int32_t indices[kBones];
        std::memcpy(weights, record, sizeof(weights));
        std::memcpy(indices, record + sizeof(weights), sizeof(indices));
        // Weighted sum in bone order: b0 w0 + b1 w1 (+ b2 w2 + b3 w3).
        return WeightedSumOfColumns(bones, indices, weights, kBones);
    }
}

// One vertex. Three-float results go out as 16-byte stores whose fourth
// float the next field overwrites; the stream's last vertex (kLast) stores
// exactly its own bytes.
template<int kBones, SkinLayout kLayout, bool kLast>
inline void SkinVertex(const Matrix4x4f* bones, const float* src, const uint8_t* record, float* dst)
{
    const Columns m = SkinMatrix<kBones>(bones, record);
    const float4 position = TransformPoint(m, Load3(src));
    if constexpr (kLayout == kPositionOnly)
    {
        if constexpr (kLast)
            Store3(dst, position);
        else
            Store4(dst, position);
    }
    else
    {
        Store4(dst, position);
        const float4 normal = TransformVector(m, Load3(src + 3));
        if constexpr (kLayout == kPositionNormal && kLast)
            Store3(dst + 3, normal);
        else
            Store4(dst + 3, normal);
        if constexpr (kLayout == kPositionNormalTangent)
        {
            const float4 tangent = Load4(src + 6);
            // This store also writes the tangent's w, so the copy of the source w has to follow
            // it.
            Store4(dst + 6, TransformVector(m, tangent));
            std::memcpy(dst + 9, src + 9, sizeof(float)); // w bit for bit
        }
    }
}

template<int kBones, SkinLayout kLayout>
void SkinVertices(const Matrix4x4f* bones, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination)
{
    const size_t vertexBytes = VertexFloats(kLayout) * sizeof(float);
    const uint8_t* begin = static_cast<const uint8_t*>(sourceBegin);
    const uint8_t* end = static_cast<const uint8_t*>(sourceEnd);
    // The last vertex is handled outside the loop without a further check, so an empty range must
    // leave here.
    if (end <= begin)
        return;
    // Rounds up, so a range ending inside a vertex still includes it: at 24 bytes each, 48 bytes
    // give 2 vertices and 49 give 3.
    const size_t count = (static_cast<size_t>(end - begin) + vertexBytes - 1) / vertexBytes;

    const float* src = reinterpret_cast<const float*>(begin);
    const uint8_t* record = static_cast<const uint8_t*>(influences);
    float* dst = static_cast<float*>(destination);
    // Starting at 1 leaves the final vertex for the kLast call, which writes nothing past the end
    // of the destination.
    for (size_t i = 1; i < count; ++i)
    {
        PrefetchAhead(src, 256);
        SkinVertex<kBones, kLayout, false>(bones, src, record, dst);
        src += VertexFloats(kLayout);
        dst += VertexFloats(kLayout);
        record += RecordBytes(kBones);
    }
    SkinVertex<kBones, kLayout, true>(bones, src, record, dst);
}
}

#define KORVI_SKIN_KERNEL(name, bones, layout) \
    void name(const Matrix4x4f* boneMatrices, const void* sourceBegin, const void* sourceEnd, const void* influences, void* destination) \
    { \
        SkinVertices<bones, layout>(boneMatrices, sourceBegin, sourceEnd, influences, destination); \
    }

KORVI_SKIN_KERNEL(_s_SkinVertices_NEON, 1, kPositionNormal)
KORVI_SKIN_KERNEL(_s_SkinVertices_NoNormals_NEON, 1, kPositionOnly)
KORVI_SKIN_KERNEL(_s_SkinVertices_Tangents_NEON, 1, kPositionNormalTangent)
KORVI_SKIN_KERNEL(_s_SkinVertices2Bones_NEON, 2, kPositionNormal)
KORVI_SKIN_KERNEL(_s_SkinVertices2Bones_NoNormals_NEON, 2, kPositionOnly)
KORVI_SKIN_KERNEL(_s_SkinVertices2Bones_Tangents_NEON, 2, kPositionNormalTangent)
KORVI_SKIN_KERNEL(_s_SkinVertices4Bones_NEON, 4, kPositionNormal)
KORVI_SKIN_KERNEL(_s_SkinVertices4Bones_NoNormals_NEON, 4, kPositionOnly)
KORVI_SKIN_KERNEL(_s_SkinVertices4Bones_Tangents_NEON, 4, kPositionNormalTangent)

#undef KORVI_SKIN_KERNEL
