/*
 * Compares the vertex kernels bit for bit with plain scalar references built from the matrix
 * class, then pins down a few results by hand. Generators produce seeded random input, a reference
 * function appends the expected packed words, and the kernel writes into a buffer that has guard
 * words after its end. Output is held as 32-bit words so that NaN patterns can be compared. The
 * layout selects both the kernel and the fields that the reference emits.
 */
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/VertexTransformKernels.h"

namespace
{
enum Layout
{
    kXYZ,
    kXYZN,
    kXYZNT
};

// Gives each matrix element its own random value, so the kernels are not tested merely on
// rotations and translations.
Matrix4x4f RandomMatrix(std::mt19937& rng)
{
    std::uniform_real_distribution<float> value(-5.0F, 5.0F);
    Matrix4x4f m;
    for (float& e : m.m_Data)
        e = value(rng);
    return m;
}

// A source stream of `stride` bytes per vertex: position at 0, normal at 12,
// then the extra words, the tangent, and padding the kernels must skip. The
// extra words are arbitrary bit patterns (NaNs included) that must arrive
// unchanged.
struct StridedSource
{
    // Kept as integers, so copying a NaN pattern cannot alter it. The stride and offsets beside it
    // count words, not bytes.
    std::vector<uint32_t> words;
    size_t strideWords;
    size_t extraOffset;
    size_t tangentOffset;
};

// Each vertex takes 6 + extra + 4 + padding words. With 3 extra words and 1 of padding that is 14
// words, or 56 bytes, with the extra words at index 6 and the tangent at 9. The space for a
// tangent is present in every layout, so for XYZ and XYZN it acts as more data to skip.
StridedSource MakeSource(std::mt19937& rng, int vertexCount, int extra, int padding)
{
    std::uniform_real_distribution<float> value(-10.0F, 10.0F);
    StridedSource s;
    s.extraOffset = 6;
    s.tangentOffset = 6 + extra;
    s.strideWords = 6 + extra + 4 + padding;
    s.words.resize(s.strideWords * vertexCount);
    for (int v = 0; v < vertexCount; ++v)
    {
        uint32_t* w = &s.words[v * s.strideWords];
        // Fills the padding as well, so a kernel that steps by the wrong amount reads plausible
        // but different numbers.
        for (size_t i = 0; i < s.strideWords; ++i)
        {
            const float f = value(rng);
            std::memcpy(&w[i], &f, 4);
        }
        // The OR sets the whole exponent and the lowest mantissa bit, so the first extra word is a
        // NaN in each vertex. The others keep whatever bits the generator gives.
        for (int e = 0; e < extra; ++e)
            w[s.extraOffset + e] = static_cast<uint32_t>(rng()) | (e == 0 ? 0x7f800001u : 0u);
    }
    return s;
}

// Builds the expected stream in destination order: position, optional normal, extra words,
// optional tangent. Padding is never appended, so the output is packed whatever the source stride.
std::vector<uint32_t> ReferenceStrided(const Matrix4x4f& m, const StridedSource& s, int vertexCount, int extra, Layout layout)
{
    std::vector<uint32_t> out;
    for (int v = 0; v < vertexCount; ++v)
    {
        const uint32_t* w = &s.words[v * s.strideWords];
        // Elements 0 to 2 hold the position, 3 to 5 the normal and 6 to 9 the tangent, gathered
        // from their separate places in the source.
        float f[10];
        std::memcpy(f, w, 24);
        std::memcpy(f + 6, w + s.tangentOffset, 16);
        // Appends whole words, so bytes must be a multiple of 4. The position is remembered as an
        // index because resize may move the storage.
        auto push = [&out](const void* data, size_t bytes) {
            const size_t at = out.size();
            out.resize(at + bytes / 4);
            std::memcpy(&out[at], data, bytes);
        };
        const Vector3f p = m.MultiplyPoint3(Vector3f(f));
        push(&p, 12);
        if (layout != kXYZ)
        {
            const Vector3f n = m.MultiplyVector3(Vector3f(f + 3));
            push(&n, 12);
        }
        push(w + s.extraOffset, 4 * extra);
        if (layout == kXYZNT)
        {
            const Vector3f t = m.MultiplyVector3(Vector3f(f + 6));
            push(&t, 12);
            // The tangent's w comes straight from the source words, as it takes no part in the
            // transform.
            push(w + s.tangentOffset + 3, 4);
        }
    }
    return out;
}
}

TEST(VertexTransformKernels, StridedKernelsMatchScalarReferenceForEveryExtraCount)
{
    // A fixed seed makes a failing combination repeatable.
    std::mt19937 rng(99);
    const Matrix4x4f m = RandomMatrix(rng);
    const uint32_t kGuard = 0xDEADBEEFu;
    for (Layout layout : {kXYZ, kXYZN, kXYZNT})
    {
        for (int extra = 0; extra <= TransformNEON::kMaxExtraWords; ++extra)
        {
            // One vertex exercises only the kernel's last-vertex path; two or more also run its
            // main loop.
            for (int vertexCount : {1, 2, 3, 5, 7, 10})
            {
                for (int padding : {0, 1, 3})
                {
                    const StridedSource s = MakeSource(rng, vertexCount, extra, padding);
                    const std::vector<uint32_t> expected = ReferenceStrided(m, s, vertexCount, extra, layout);
                    // The eight guard words expose a write past the end. An XYZ kernel with no
                    // extra words would change the first of them if it used a 16-byte store for
                    // the final position.
                    std::vector<uint32_t> dst(expected.size() + 8, kGuard);
                    // The kernels take the stride in bytes, while the pointers below advance in
                    // words.
                    const int stride = static_cast<int>(s.strideWords * 4);
                    const uint32_t* begin = s.words.data();
                    const uint32_t* end = begin + s.strideWords * vertexCount;
                    const uint32_t* extraSrc = begin + s.extraOffset;
                    if (layout == kXYZ)
                        TransformNEON::TransformXYZ[extra](begin, end, extraSrc, &m, dst.data(), stride);
                    else if (layout == kXYZN)
                        TransformNEON::TransformXYZN[extra](begin, end, extraSrc, &m, dst.data(), stride);
                    else
                        TransformNEON::TransformXYZNT[extra](begin, end, extraSrc, &m, dst.data(), stride, begin + s.tangentOffset);

                    SCOPED_TRACE(testing::Message() << "layout " << layout << ", extra " << extra << ", "
                                                    << vertexCount << " vertices, padding " << padding);
                    // Compares bytes because a NaN never equals itself as a float. It also demands
                    // identical rounding from kernel and reference, not just close values.
                    EXPECT_EQ(0, std::memcmp(dst.data(), expected.data(), expected.size() * 4));
                    for (size_t g = expected.size(); g < dst.size(); ++g)
                        EXPECT_EQ(kGuard, dst[g]);
                }
            }
        }
    }
}

// Samples both ends of one table and an inner entry of the others. The type system cannot catch a
// misplaced entry, since kernels within a table have the same signature.
TEST(VertexTransformKernels, TablesHoldTheNamedKernels)
{
    EXPECT_EQ(&_s_TransformVertices_Strided_XYZ_0_NEON, TransformNEON::TransformXYZ[0]);
    EXPECT_EQ(&_s_TransformVertices_Strided_XYZ_5_NEON, TransformNEON::TransformXYZ[5]);
    EXPECT_EQ(&_s_TransformVertices_Strided_XYZN_3_NEON, TransformNEON::TransformXYZN[3]);
    EXPECT_EQ(&_s_TransformVertices_Strided_XYZNT_4_NEON, TransformNEON::TransformXYZNT[4]);
}

TEST(VertexTransformKernels, StridedXYZNWithThreeExtraWordsWrites36BytesPerVertex)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(1.0F, 2.0F, 3.0F));
    // Two vertices: position, normal, three extra words, one word of padding.
    const uint32_t kExtra[3] = {0x11223344u, 0xFFFFFFFFu, 0x00000001u};
    uint32_t src[2 * 10];
    for (int v = 0; v < 2; ++v)
    {
        const float pn[6] = {float(v), 0.0F, 0.0F, 0.0F, 1.0F, 0.0F};
        std::memcpy(src + 10 * v, pn, 24);
        std::memcpy(src + 10 * v + 6, kExtra, 12);
        src[10 * v + 9] = 0xABABABABu;
    }
    // Nine words per vertex, 3 + 3 + 3, and one guard word at index 18.
    uint32_t dst[2 * 9 + 1];
    dst[18] = 0x5A5A5A5Au;
    // The source steps by 10 words, hence a stride of 40 bytes and an end at src + 20, while the
    // output advances by 36 bytes.
    _s_TransformVertices_Strided_XYZN_3_NEON(src, src + 20, src + 6, &m, dst, 40);
    for (int v = 0; v < 2; ++v)
    {
        float p[6];
        std::memcpy(p, dst + 9 * v, 24);
        // The translation adds 1 to x, so the vertices arrive at 1 and 2. The normal's y, checked
        // below, stays 1 because translation must not affect it.
        EXPECT_EQ(float(v) + 1.0F, p[0]);
        EXPECT_EQ(2.0F, p[1]);
        EXPECT_EQ(1.0F, p[4]);
        EXPECT_EQ(0, std::memcmp(dst + 9 * v + 6, kExtra, 12));
    }
    EXPECT_EQ(0x5A5A5A5Au, dst[18]);
}

namespace
{
// Expected sprite output: position, optional normal, colour, texture coordinate, optional tangent.
std::vector<uint32_t> ReferenceSprites(const Matrix4x4f& m, const std::vector<float>& src, Layout layout, uint32_t color)
{
    std::vector<uint32_t> out;
    auto push = [&out](const void* data, size_t bytes) {
        const size_t at = out.size();
        out.resize(at + bytes / 4);
        std::memcpy(&out[at], data, bytes);
    };
    for (size_t v = 0; v * 5 < src.size(); ++v)
    {
        const float* s = &src[v * 5];
        const Vector3f p = m.MultiplyPoint3(Vector3f(s));
        push(&p, 12);
        if (layout != kXYZ)
        {
            // Elements 8 to 10 are the third matrix column, as storage is by column. The tangent
            // below uses elements 0 to 2, the first column, in the same way.
            const float n[3] = {-m[8], -m[9], -m[10]};
            push(n, 12);
        }
        push(&color, 4);
        push(s + 3, 8);
        if (layout == kXYZNT)
        {
            const float t[4] = {m[0], m[1], m[2], -1.0F};
            push(t, 16);
        }
    }
    return out;
}
}

TEST(VertexTransformKernels, SpriteKernelsMatchScalarReference)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-10.0F, 10.0F);
    const Matrix4x4f m = RandomMatrix(rng);
    const uint32_t color = 0x80FF4020u;
    // One shared signature lets the three kernels sit in a table and run through the same loop.
    typedef void (*SpriteKernel)(const void*, const void*, const Matrix4x4f*, void*, uint32_t);
    const struct { Layout layout; SpriteKernel kernel; } kCases[] = {
        {kXYZ, _s_TransformSpriteVertices_XYZ_NEON},
        {kXYZN, _s_TransformSpriteVertices_XYZN_NEON},
        {kXYZNT, _s_TransformSpriteVertices_XYZNT_NEON},
    };
    for (const auto& c : kCases)
    {
        for (int vertexCount : {1, 2, 3, 5, 9})
        {
            std::vector<float> src(5 * vertexCount);
            for (float& f : src)
                f = value(rng);
            const std::vector<uint32_t> expected = ReferenceSprites(m, src, c.layout, color);
            std::vector<uint32_t> dst(expected.size() + 4, 0xDEADBEEFu);
            c.kernel(src.data(), src.data() + src.size(), &m, dst.data(), color);
            EXPECT_EQ(0, std::memcmp(dst.data(), expected.data(), expected.size() * 4)) << c.layout << " " << vertexCount;
            // A store that is one float too long would land on exactly this word.
            EXPECT_EQ(0xDEADBEEFu, dst[expected.size()]);
        }
    }
}

TEST(VertexTransformKernels, SpriteXYZNTWithIdentityHasFixedNormalAndTangent)
{
    const Matrix4x4f identity = Matrix4x4f::identity;
    const float src[10] = {1, 2, 3, 0.25F, 0.75F, -4, 5, -6, 1, 0};
    struct Vertex
    {
        float position[3];
        float normal[3];
        ColorRGBA32 color;
        float uv[2];
        float tangent[4];
    } dst[2];
    // The kernel writes directly over this struct, so it must have no gaps: 12 + 12 + 4 + 8 + 16 =
    // 52 bytes.
    static_assert(sizeof(Vertex) == 52, "packed sprite vertex");
    uint32_t color;
    const ColorRGBA32 c(10, 20, 30, 40);
    // Copying the bytes keeps the colour's memory order, so the word the kernel stores reads back
    // as the same ColorRGBA32 on any byte order.
    std::memcpy(&color, &c, 4);
    _s_TransformSpriteVertices_XYZNT_NEON(src, src + 10, &identity, dst, color);
    for (const Vertex& v : dst)
    {
        // Negating the third column may yield -0, which still compares equal to 0 here.
        EXPECT_EQ(0.0F, v.normal[0]);
        EXPECT_EQ(0.0F, v.normal[1]);
        EXPECT_EQ(-1.0F, v.normal[2]);
        EXPECT_EQ(c, v.color);
        EXPECT_EQ(1.0F, v.tangent[0]);
        EXPECT_EQ(0.0F, v.tangent[1]);
        EXPECT_EQ(0.0F, v.tangent[2]);
        EXPECT_EQ(-1.0F, v.tangent[3]);
    }
    EXPECT_EQ(-4.0F, dst[1].position[0]);
    EXPECT_EQ(0.75F, dst[0].uv[1]);
}
