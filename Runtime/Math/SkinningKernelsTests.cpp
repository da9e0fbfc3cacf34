/*
 * Checks the nine skinning kernels against a plain scalar loop and against results worked out by
 * hand. A table pairs each kernel with its bone count and vertex width, and both numbers size the
 * random buffers and steer the reference. Results are compared as bytes, so the reference must add
 * its terms in the kernels' order. The other two tests cover the identity, weights that do not sum
 * to 1, and the empty range.
 */
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/SkinningKernels.h"

namespace
{
typedef void (*SkinKernel)(const Matrix4x4f*, const void*, const void*, const void*, void*);

struct SkinCase
{
    const char* name;
    SkinKernel kernel;
    int bones;
    int vertexFloats; // 3, 6 or 10
};

// The bone count and vertex width must match what the kernel really reads and writes, because the
// buffers are sized from them. A row that is too small sends the kernel past the end of a buffer.
const SkinCase kSkinCases[] = {
    {"1 bone", _s_SkinVertices_NEON, 1, 6},
    {"1 bone no normals", _s_SkinVertices_NoNormals_NEON, 1, 3},
    {"1 bone tangents", _s_SkinVertices_Tangents_NEON, 1, 10},
    {"2 bones", _s_SkinVertices2Bones_NEON, 2, 6},
    {"2 bones no normals", _s_SkinVertices2Bones_NoNormals_NEON, 2, 3},
    {"2 bones tangents", _s_SkinVertices2Bones_Tangents_NEON, 2, 10},
    {"4 bones", _s_SkinVertices4Bones_NEON, 4, 6},
    {"4 bones no normals", _s_SkinVertices4Bones_NoNormals_NEON, 4, 3},
    {"4 bones tangents", _s_SkinVertices4Bones_Tangents_NEON, 4, 10},
};

// Influence records as the kernels read them.
std::vector<uint32_t> MakeInfluences(std::mt19937& rng, int bones, int vertexCount, int boneCount)
{
    std::uniform_real_distribution<float> weight(0.0F, 1.0F);
    std::uniform_int_distribution<int32_t> index(0, boneCount - 1);
    // Record length in 32-bit words: 1 for one bone, 4 (16 bytes) for two and 8 (32 bytes) for
    // four.
    const int words = bones == 1 ? 1 : 2 * bones;
    std::vector<uint32_t> records(static_cast<size_t>(words) * vertexCount);
    for (int v = 0; v < vertexCount; ++v)
    {
        uint32_t* r = &records[static_cast<size_t>(v) * words];
        if (bones == 1)
        {
            const int32_t i = index(rng);
            std::memcpy(r, &i, 4);
            continue;
        }
        for (int b = 0; b < bones; ++b)
        {
            const float w = weight(rng);
            // Indices are drawn independently, so one record may name the same bone twice. The
            // weights are not scaled to sum to 1 either.
            const int32_t i = index(rng);
            // Weights fill the first words and indices follow them. Copying bytes puts floats and
            // ints into the uint32_t array without aliasing trouble.
            std::memcpy(r + b, &w, 4);
            std::memcpy(r + bones + b, &i, 4);
        }
    }
    return records;
}

// The plain per-vertex loop: blend the matrices in bone order, transform.
std::vector<float> ReferenceSkin(const std::vector<Matrix4x4f>& boneMatrices, const std::vector<float>& src,
    const std::vector<uint32_t>& records, int bones, int vertexFloats, int vertexCount)
{
    std::vector<float> out(src.size());
    const int words = bones == 1 ? 1 : 2 * bones;
    for (int v = 0; v < vertexCount; ++v)
    {
        const uint32_t* r = &records[static_cast<size_t>(v) * words];
        Matrix4x4f m;
        if (bones == 1)
        {
            int32_t i;
            std::memcpy(&i, r, 4);
            m = boneMatrices[i];
        }
        else
        {
            for (int e = 0; e < 16; ++e)
            {
                float sum = 0.0F;
                for (int b = 0; b < bones; ++b)
                {
                    float w;
                    int32_t i;
                    std::memcpy(&w, r + b, 4);
                    std::memcpy(&i, r + bones + b, 4);
                    const float term = boneMatrices[i][e] * w;
                    // The sum starts from the first term instead of adding it to zero: 0.0F +
                    // -0.0F gives +0.0F, and a byte comparison can tell the two apart.
                    sum = b == 0 ? term : sum + term;
                }
                m[e] = sum;
            }
        }
        const float* s = &src[static_cast<size_t>(v) * vertexFloats];
        float* d = &out[static_cast<size_t>(v) * vertexFloats];
        const Vector3f p = m.MultiplyPoint3(Vector3f(s));
        std::memcpy(d, &p, 12);
        if (vertexFloats >= 6)
        {
            const Vector3f n = m.MultiplyVector3(Vector3f(s + 3));
            std::memcpy(d + 3, &n, 12);
        }
        if (vertexFloats == 10)
        {
            const Vector3f t = m.MultiplyVector3(Vector3f(s + 6));
            std::memcpy(d + 6, &t, 12);
            // The tangent's w bypasses the matrix.
            d[9] = s[9];
        }
    }
    return out;
}
}

TEST(SkinningKernels, EveryKernelMatchesScalarReferenceOnRandomData)
{
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> value(-10.0F, 10.0F);
    const int kBoneCount = 7;
    std::vector<Matrix4x4f> boneMatrices(kBoneCount);
    for (Matrix4x4f& m : boneMatrices)
        for (float& e : m.m_Data)
            e = value(rng);

    for (const SkinCase& c : kSkinCases)
    {
        // None of these counts is a multiple of four. Divided by four they leave 1, 2 or 3
        // vertices over, which exercises the tail of a kernel that works in blocks.
        for (int vertexCount : {1, 2, 3, 5, 6, 7, 13, 33})
        {
            std::vector<float> src(static_cast<size_t>(vertexCount) * c.vertexFloats);
            for (float& f : src)
                f = value(rng);
            const std::vector<uint32_t> records = MakeInfluences(rng, c.bones, vertexCount, kBoneCount);

            // Guard floats after the destination catch a store past its end.
            const size_t guard = 8;
            // The fill value also exposes floats the kernel failed to write. No correct result can
            // equal it: a position component is at most 3 * 100 + 10 = 310 per bone, so below 1240
            // for four weights under 1.
            std::vector<float> dst(src.size() + guard, -12345.0F);
            c.kernel(boneMatrices.data(), src.data(), src.data() + src.size(), records.data(), dst.data());

            const std::vector<float> expected = ReferenceSkin(boneMatrices, src, records, c.bones, c.vertexFloats, vertexCount);
            // Comparing bytes leaves no tolerance: a difference in the last bit or in the sign of
            // a zero fails.
            EXPECT_EQ(0, std::memcmp(dst.data(), expected.data(), expected.size() * sizeof(float)))
                << c.name << ", " << vertexCount << " vertices";
            for (size_t g = 0; g < guard; ++g)
                EXPECT_EQ(-12345.0F, dst[src.size() + g]) << c.name << ", " << vertexCount << " vertices";
        }
    }
}

TEST(SkinningKernels, IdentityBoneReproducesInputAndWeightsAreNotRenormalised)
{
    Matrix4x4f bones[2];
    bones[0].SetTranslate(Vector3f(2.0F, 0.0F, 0.0F));
    bones[1].SetTranslate(Vector3f(0.0F, 4.0F, 0.0F));
    const Matrix4x4f identity = Matrix4x4f::identity;

    // Position, normal, tangent with w = -1.
    const float src[10] = {1.5F, -2.25F, 3.0F, 0.0F, 1.0F, 0.0F, 1.0F, 0.0F, 0.0F, -1.0F};
    float dst[10];
    // A single one-bone record is just this index.
    const int32_t first = 0;
    _s_SkinVertices_Tangents_NEON(&identity, src, src + 10, &first, dst);
    EXPECT_EQ(0, std::memcmp(src, dst, sizeof(src)));

    // Half of each translation blends to (1, 2, 0), while the two halves of the identity part add
    // up to the identity again.
    struct { float weight[2]; int32_t boneIndex[2]; } halves = {{0.5F, 0.5F}, {0, 1}};
    _s_SkinVertices2Bones_Tangents_NEON(bones, src, src + 10, &halves, dst);
    EXPECT_FLOAT_EQ(1.5F + 1.0F, dst[0]);
    EXPECT_FLOAT_EQ(-2.25F + 2.0F, dst[1]);
    // w stays -1 even though the matrices were blended.
    EXPECT_EQ(-1.0F, dst[9]);

    // The last two entries name a valid bone but have weight 0, so they add nothing.
    struct { float weight[4]; int32_t boneIndex[4]; } heavy = {{1.0F, 1.0F, 0.0F, 0.0F}, {0, 1, 0, 0}};
    _s_SkinVertices4Bones_NoNormals_NEON(bones, src, src + 3, &heavy, dst);
    // Weights summing to 2 double the position and add both translations.
    EXPECT_FLOAT_EQ(2.0F * 1.5F + 2.0F, dst[0]);
    // -4.5 + 4 = -0.5; dividing by the weight sum would give -0.25 instead.
    EXPECT_FLOAT_EQ(2.0F * -2.25F + 4.0F, dst[1]);
    EXPECT_FLOAT_EQ(2.0F * 3.0F, dst[2]);
}

// Begin equal to end means no vertices, even though the matrix and index are valid. Had the kernel
// processed one vertex, the identity would have put 1 over the 7 in dst[0].
TEST(SkinningKernels, EmptyRangeWritesNothing)
{
    const Matrix4x4f identity = Matrix4x4f::identity;
    const float src[3] = {1.0F, 2.0F, 3.0F};
    float dst[3] = {7.0F, 7.0F, 7.0F};
    const int32_t index = 0;
    _s_SkinVertices_NoNormals_NEON(&identity, src, src, &index, dst);
    EXPECT_EQ(7.0F, dst[0]);
}
