// The vertex transformation front end: the kernel choice table, the NEON
// kernels against the reference on the layouts they take, the reference's
// default channels and output order, the separate-pointer form and the
// sprite vertices.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Graphics/Mesh/TransformVertices.h"
#include "Runtime/Math/Matrix4x4.h"

namespace
{
    // Maps (x, y, z) to (2x + 0.5y + 10, y - z, 3z - 4). The off-diagonal entries make it
    // asymmetric, so mixing up rows and columns changes the results, and the translation shows up
    // if it leaks into normals or tangents.
    Matrix4x4f TestMatrix()
    {
        Matrix4x4f m;
        m.SetIdentity();
        m.Get(0, 0) = 2.0F;
        m.Get(0, 1) = 0.5F;
        m.Get(1, 2) = -1.0F;
        m.Get(2, 2) = 3.0F;
        m.Get(0, 3) = 10.0F;
        m.Get(2, 3) = -4.0F;
        return m;
    }

    // Vertices of position, normal, two copied words (a colour and a half uv), tangent: 48 bytes.
    const int kStride = 48;
    std::vector<uint8_t> Source(int count)
    {
        std::vector<uint8_t> bytes(size_t(count) * kStride);
        for (int v = 0; v < count; v++)
        {
            // f[0..2] is the position, f[3..5] the normal (0, 1, 0) and f[7..10] the tangent (0,
            // 1, 0, w), with w alternating between 1 and -1 from vertex to vertex. f[6] is copied
            // nowhere.
            float f[11] = {float(v), 1.0F - v, 0.25F * v, 0, 1, 0, 0, 0, 1, 0, v % 2 ? -1.0F : 1.0F};
            memcpy(bytes.data() + size_t(v) * kStride, f, 24);
            // The first word differs for each vertex, so a copied block taken from the wrong
            // vertex is noticed.
            const uint32_t words[2] = {0x11223344u + uint32_t(v), 0xA0B0C0D0u};
            memcpy(bytes.data() + size_t(v) * kStride + 24, words, 8);
            memcpy(bytes.data() + size_t(v) * kStride + 32, f + 7, 16);
        }
        return bytes;
    }

    // Goes through memcpy because the offset points into plain bytes, which must not be read
    // through a float pointer.
    float FloatAt(const std::vector<uint8_t>& bytes, size_t offset)
    {
        float f;
        memcpy(&f, bytes.data() + offset, 4);
        return f;
    }
}

// Each row names an argument set with its expected layout and word count. The word count is
// copySize / 4 rounded down even where the reference kernel is chosen: 24 bytes give kReference
// with 6 words. The sizes at the end follow the same rounding: 12 + 12 + 8 = 32, 4 more for the
// white colour, and 28 when 6 copied bytes shrink to one word.
TEST(TransformVertices, KernelChoiceTable)
{
    typedef TransformVerticesKernelChoice C;
    struct Case { const char* what; bool normal, tangent, copy; int copyStride, copySize; GfxTransformVerticesFlags flags; C::Layout layout; int words; };
    const Case cases[] = {
        {"position, normal, 8 copied bytes", true, false, true, kStride, 8, 0, C::kXYZN, 2},
        {"white colour flag", true, false, true, kStride, 8, kTransformVerticesFillColor, C::kReference, 2},
        {"tangent without normal", false, true, false, 0, 0, 0, C::kReference, 0},
        {"position only", false, false, false, 0, 0, 0, C::kXYZ, 0},
        {"all three, 5 words", true, true, true, kStride, 20, 0, C::kXYZNT, 5},
        {"6 words", true, false, true, kStride, 24, 0, C::kReference, 6},
        {"copy stream of its own stride", true, false, true, 8, 8, 0, C::kReference, 2},
        {"copySize 6 is one word", true, false, true, kStride, 6, 0, C::kXYZN, 1},
        {"inverse transpose", true, false, false, 0, 0, kTransformVerticesNormalizeNormals, C::kReference, 0},
    };
    for (const Case& c : cases)
    {
        const C choice = ChooseTransformVerticesKernel(c.normal, c.tangent, kStride, c.copy, c.copyStride, c.copySize, c.flags);
        EXPECT_EQ(c.layout, choice.layout) << c.what;
        EXPECT_EQ(c.words, choice.words) << c.what;
    }
    EXPECT_EQ(32u, GetTransformVerticesStridedSize(true, false, 8, 0));
    EXPECT_EQ(36u, GetTransformVerticesStridedSize(true, false, 8, kTransformVerticesFillColor));
    EXPECT_EQ(28u, GetTransformVerticesStridedSize(true, false, 6, 0));
}

TEST(TransformVertices, KernelsMatchTheReferenceOnTheLayoutsTheyTake)
{
    // An odd count leaves a remainder for a loop that handles vertices in groups of two or four.
    const int count = 7;
    const std::vector<uint8_t> src = Source(count);
    const Matrix4x4f m = TestMatrix();
    struct Case { int normalOffset, tangentOffset, copySize; };
    // The destination strides of these cases are 12, 32, 28, 48, 40 and 20 bytes.
    const Case cases[] = {{-1, -1, 0}, {12, -1, 8}, {12, -1, 4}, {12, 32, 8}, {12, 32, 0}, {-1, -1, 8}};
    for (const Case& c : cases)
    {
        const uint32_t size = GetTransformVerticesStridedSize(c.normalOffset >= 0, c.tangentOffset >= 0, c.copySize, 0);
        // Only the kernel's buffer has spare bytes. Their 0xEE fill reveals a store that runs
        // beyond the last vertex.
        std::vector<uint8_t> ref(size_t(count) * size, 0xEE), arm(size_t(count) * size + 16, 0xEE);
        const uint8_t* copy = c.copySize > 0 ? src.data() + 24 : nullptr;
        TransformVerticesStridedREF(ref.data(), m, count, src.data(), c.normalOffset, c.tangentOffset, kStride, copy, kStride, c.copySize, 0);
        // The kernel function is called directly because TransformVerticesStridedARM would fall
        // back to the reference, and the comparison would then prove nothing.
        ASSERT_TRUE(TransformVerticesStridedKernel(arm.data(), m, count, src.data(), c.normalOffset, c.tangentOffset, kStride, copy, kStride,
                                                   c.copySize, 0));
        // Words are compared as bits, not as floats, so even a zero of the other sign counts as a
        // difference. This also lets copied words and floats share one loop.
        for (size_t i = 0; i < ref.size(); i += 4)
        {
            uint32_t a, b;
            memcpy(&a, ref.data() + i, 4);
            memcpy(&b, arm.data() + i, 4);
            ASSERT_EQ(a, b) << "byte " << i << " of case " << c.normalOffset << "/" << c.tangentOffset << "/" << c.copySize;
        }
        // Nothing past the last vertex.
        EXPECT_EQ(0xEE, arm[ref.size()]);
    }
}

TEST(TransformVertices, ReferenceWritesDefaultsInOrder)
{
    const std::vector<uint8_t> src = Source(2);
    const Matrix4x4f m = TestMatrix();
    // Normal and 8 copied bytes with the white colour: 36 bytes, the word after the normal.
    std::vector<uint8_t> out(72);
    // The colour flag rules out the NEON kernels, so this call also exercises the fallback. Each
    // vertex holds the position at 0, the normal at 12, white at 24 and the copied words at 28;
    // the checks below read the second vertex, which starts at 36.
    TransformVerticesStridedARM(out.data(), m, 2, src.data(), 12, -1, kStride, src.data() + 24, kStride, 8, kTransformVerticesFillColor);
    uint32_t word;
    memcpy(&word, out.data() + 36 + 24, 4);
    EXPECT_EQ(0xFFFFFFFFu, word);
    memcpy(&word, out.data() + 36 + 28, 4);
    EXPECT_EQ(0x11223345u, word);
    // Vertex 1 is at (1, 0, 0.25), so x becomes 2 * 1 + 0.5 * 0 + 10 = 12.
    EXPECT_EQ(m.MultiplyPoint3(Vector3f(1, 0, 0.25F)).x, FloatAt(out, 36));

    // No normal or tangent in the source: the defaults, a zero uv, w = 1.
    const GfxTransformVerticesFlags all = kTransformVerticesFillNormal | kTransformVerticesFillTexCoord0 | kTransformVerticesFillTangent;
    ASSERT_EQ(12u + 12 + 8 + 16, GetTransformVerticesStridedSize(false, false, 0, all));
    // The 0xEE fill keeps the zero expected in the texture coordinate from passing when nothing
    // was written. The normal lies at 12, the coordinate at 24 and the tangent at 32.
    std::vector<uint8_t> filled(48 * 2, 0xEE);
    TransformVerticesStridedREF(filled.data(), m, 2, src.data(), -1, -1, kStride, nullptr, 0, 0, all);
    EXPECT_EQ(m.Get(1, 2), FloatAt(filled, 16));   // third column: the image of +z
    EXPECT_EQ(0.0F, FloatAt(filled, 24));
    EXPECT_EQ(m.Get(0, 0), FloatAt(filled, 32));   // first column: the image of +x
    EXPECT_EQ(1.0F, FloatAt(filled, 44));

    // Inverse transpose for the normal: a scale of 2 on x halves x.
    Matrix4x4f scale;
    scale.SetIdentity();
    scale.Get(0, 0) = 2.0F;
    std::vector<uint8_t> normal(24);
    std::vector<uint8_t> one(kStride, 0);
    const float n[3] = {1, 0, 0};
    memcpy(one.data() + 12, n, 12);
    // The plain 3x3 part would give 2 here and a unit-length result would give 1, so 0.5 pins the
    // inverse transpose without any rescaling.
    TransformVerticesStridedREF(normal.data(), scale, 1, one.data(), 12, -1, kStride, nullptr, 0, 0, kTransformVerticesNormalizeNormals);
    EXPECT_EQ(0.5F, FloatAt(normal, 12));
}

TEST(TransformVertices, SeparatePointersDivideTheNormalsByTheUniformScale)
{
    Matrix4x4f m;
    m.SetIdentity();
    for (int i = 0; i < 3; i++)
        m.Get(i, i) = 4.0F;
    // The translation reaches only the position: y becomes 4 * 2 + 1 = 9, while the normal's y is
    // 4 / 4 = 1.
    m.Get(1, 3) = 1.0F;
    Vector3f positions[2] = {Vector3f(1, 2, 3), Vector3f(0, 0, 0)};
    Vector3f normals[2] = {Vector3f(0, 1, 0), Vector3f(1, 0, 0)};
    ColorRGBA32 colors[2] = {ColorRGBA32(1, 2, 3, 4), ColorRGBA32(5, 6, 7, 8)};
    Vector4f tangents[2] = {Vector4f(1, 0, 0, -1), Vector4f(0, 0, 1, 1)};
    std::vector<uint8_t> out(2 * (12 + 12 + 4 + 16));
    uint8_t* dst = out.data();
    // Both texture coordinate iterators are null and take no space, so the tangent follows the
    // colour directly at 28 and a vertex is 44 bytes.
    TransformVerticesStridedSeparatePointersREF(dst, m, 2, StrideIterator<Vector3f>(positions, 12), StrideIterator<Vector3f>(normals, 12),
        StrideIterator<ColorRGBA32>(colors, 4), StrideIterator<Vector2f>(), StrideIterator<Vector2f>(), StrideIterator<Vector4f>(tangents, 16));
    // dst is passed by reference and advanced, so it must end exactly 2 * 44 bytes further on.
    EXPECT_EQ(out.data() + out.size(), dst);
    EXPECT_EQ(9.0F, FloatAt(out, 4));
    EXPECT_EQ(1.0F, FloatAt(out, 16));   // unit normal stays unit
    EXPECT_EQ(0, memcmp(out.data() + 24, &colors[0], 4));
    EXPECT_EQ(1.0F, FloatAt(out, 28));
    EXPECT_EQ(-1.0F, FloatAt(out, 40));
}

TEST(TransformVertices, SpriteVerticesCarryColourUvAndTheFixedFrame)
{
    const float src[2][5] = {{1, 2, 0, 0.25F, 0.75F}, {3, 4, 0, 1, 0}};
    const Matrix4x4f m = TestMatrix();
    const ColorRGBA32 color(10, 20, 30, 40);
    struct Case { bool normal, tangent; size_t bytes; };
    // The last row asks for a tangent without a normal and must give the plain 24-byte layout.
    const Case cases[] = {{false, false, 24}, {true, false, 36}, {true, true, 52}, {false, true, 24}};
    for (const Case& c : cases)
    {
        // Room for two of the largest vertices plus 4 bytes, so the guard check below stays inside
        // the buffer for the 52-byte case too.
        std::vector<uint8_t> out(2 * 52 + 4, 0xEE);
        EXPECT_EQ(2 * c.bytes, TransformSpriteVerticesNEON(out.data(), m, sizeof(src), src, color, c.normal, c.tangent));
        EXPECT_EQ(0xEE, out[2 * c.bytes]);
        // Reads the second vertex: x is 2 * 3 + 0.5 * 4 + 10 = 18.
        EXPECT_EQ(m.MultiplyPoint3(Vector3f(3, 4, 0)).x, FloatAt(out, c.bytes));
        const size_t colorAt = c.normal ? 24 : 12;
        EXPECT_EQ(0, memcmp(out.data() + colorAt, &color, 4));
        // The uv follows the 4-byte colour, so this is v of the first vertex.
        EXPECT_EQ(0.75F, FloatAt(out, colorAt + 8));
        if (c.normal)
        {
            // The fixed normal is the image of -z, whose z component here is -3.
            EXPECT_EQ(-m.Get(2, 2), FloatAt(out, 20));
        }
        if (c.bytes == 52)
        {
            // The fixed tangent is the image of +x with w = -1; it starts at 36, after the
            // position, normal, colour and uv.
            EXPECT_EQ(m.Get(0, 0), FloatAt(out, 36));
            EXPECT_EQ(-1.0F, FloatAt(out, 48));
        }
    }
    EXPECT_EQ(color, SwizzleColorForPlatform(color));
    EXPECT_EQ(color, UnswizzleColorForPlatform(color));
}
