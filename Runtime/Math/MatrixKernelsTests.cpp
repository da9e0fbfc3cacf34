/*
 * Checks the matrix kernels against their plain references and, for the single product, against a
 * third loop written here. Matrices come from generators with fixed seeds. The single-matrix tests
 * take a kernel result with a separate output first, then hold the reference, in-place and member
 * forms to the same bytes. Only the product with a base matrix gets a rounding bound, because its
 * two forms group the factors differently.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/MatrixKernels.h"

namespace
{
Matrix4x4f RandomMatrix(std::mt19937& rng)
{
    // Bounded values keep a product entry within 4 * 4 * 4 = 64, so no infinity or NaN arises. The
    // standard fixes the engine's sequence but not this distribution's mapping, so the values may
    // differ between standard libraries.
    std::uniform_real_distribution<float> value(-4.0F, 4.0F);
    Matrix4x4f m;
    for (float& e : m.m_Data)
        e = value(rng);
    return m;
}

bool SameBits(const Matrix4x4f& a, const Matrix4x4f& b)
{
    // Stricter than comparing floats: 0 and -0 count as different, and NaNs with equal bits count
    // as equal.
    return std::memcmp(a.m_Data, b.m_Data, sizeof(a.m_Data)) == 0;
}

// Straight row-by-column loop, independent of both kernel forms.
Matrix4x4f ReferenceProduct(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f r;
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
        {
            // Starts from the first product, not from zero, since 0 + -0 would lose the sign. The
            // terms are then added left to right; another grouping could round differently and
            // fail the bit comparison.
            float sum = a.Get(row, 0) * b.Get(0, c);
            for (int k = 1; k < 4; ++k)
                sum = sum + a.Get(row, k) * b.Get(k, c);
            r.Get(row, c) = sum;
        }
    return r;
}
}

TEST(MatrixKernels, ProductMatchesReferenceBitForBitAndAllowsAliasing)
{
    std::mt19937 rng(17);
    for (int trial = 0; trial < 200; ++trial)
    {
        const Matrix4x4f a = RandomMatrix(rng);
        const Matrix4x4f b = RandomMatrix(rng);
        Matrix4x4f kernel, reference;
        _MultiplyMatrices4x4_NEON(&a, &b, &kernel);
        MultiplyMatrices4x4REF(&a, &b, &reference);
        // Asserts rather than expects, because the checks below use kernel as the expected value.
        ASSERT_TRUE(SameBits(kernel, reference)) << "trial " << trial;
        ASSERT_TRUE(SameBits(kernel, ReferenceProduct(a, b))) << "trial " << trial;

        Matrix4x4f inPlaceA = a;
        _MultiplyMatrices4x4_NEON(&inPlaceA, &b, &inPlaceA);
        EXPECT_TRUE(SameBits(inPlaceA, kernel));
        Matrix4x4f inPlaceB = b;
        // Here the output overlaps the right factor; the call above overlapped the left one.
        _MultiplyMatrices4x4_NEON(&a, &inPlaceB, &inPlaceB);
        EXPECT_TRUE(SameBits(inPlaceB, kernel));
        Matrix4x4f refInPlace = a;
        MultiplyMatrices4x4REF(&refInPlace, &b, &refInPlace);
        EXPECT_TRUE(SameBits(refInPlace, kernel));

        Matrix4x4f viaOperator = a;
        viaOperator *= b;
        EXPECT_TRUE(SameBits(viaOperator, kernel));
    }
}

TEST(MatrixKernels, TransposeAndCopyMatchReferenceInPlaceToo)
{
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial)
    {
        const Matrix4x4f m = RandomMatrix(rng);
        Matrix4x4f kernel, reference, copy;
        _TransposeMatrix4x4_NEON(&m, &kernel);
        TransposeMatrix4x4REF(&m, &reference);
        EXPECT_TRUE(SameBits(kernel, reference));
        // Checks the definition itself, so an error shared by both forms would still show.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(kernel.Get(r, c), m.Get(c, r));

        Matrix4x4f inPlace = m;
        _TransposeMatrix4x4_NEON(&inPlace, &inPlace);
        EXPECT_TRUE(SameBits(inPlace, kernel));
        Matrix4x4f member = m;
        member.Transpose();
        EXPECT_TRUE(SameBits(member, kernel));

        _CopyMatrix4x4_NEON(&m, &copy);
        EXPECT_TRUE(SameBits(copy, m));
    }
}

TEST(MatrixKernels, ArrayProductsMatchReferenceForOddCounts)
{
    std::mt19937 rng(5);
    // None of these counts is a multiple of four, so a kernel working in groups of four would have
    // leftovers to handle.
    for (int count : {1, 2, 3, 5, 7, 13})
    {
        std::vector<Matrix4x4f> a, b;
        for (int i = 0; i < count; ++i)
        {
            a.push_back(RandomMatrix(rng));
            b.push_back(RandomMatrix(rng));
        }
        const Matrix4x4f base = RandomMatrix(rng);
        // One spare element after the outputs shows that nothing is written past count.
        std::vector<Matrix4x4f> kernel(count + 1), reference(count + 1);
        const Matrix4x4f sentinel = RandomMatrix(rng);
        // Both array calls write to kernel, so this one sentinel guards the first and then the
        // second.
        kernel[count] = sentinel;

        _MultiplyMatrixArray4x4_NEON(a.data(), b.data(), kernel.data(), count);
        MultiplyMatrixArray4x4REF(a.data(), b.data(), reference.data(), count);
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(SameBits(kernel[i], reference[i])) << count << " " << i;
        EXPECT_TRUE(SameBits(kernel[count], sentinel));

        // base * (a b) against (base a) b: the same product up to rounding. Each
        // entry is a sum of 16 three-factor terms whose rounding errors are
        // bounded by a few float epsilons of the sum of the terms' magnitudes.
        _MultiplyMatrixArrayWithBase4x4_NEON(&base, a.data(), b.data(), kernel.data(), count);
        MultiplyMatrixArrayWithBase4x4REF(&base, a.data(), b.data(), reference.data(), count);
        EXPECT_TRUE(SameBits(kernel[count], sentinel));
        for (int i = 0; i < count; ++i)
        {
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                {
                    double magnitude = 0.0;
                    for (int k = 0; k < 4; ++k)
                        for (int l = 0; l < 4; ++l)
                            magnitude += std::fabs(static_cast<double>(base.Get(r, k)) * a[i].Get(k, l) * b[i].Get(l, c));
                    // With every factor at most 4 in size, magnitude is at most 16 * 64 = 1024,
                    // which gives a bound of about 0.00098.
                    const double bound = 8.0 * 1.1920929e-7 * magnitude;
                    EXPECT_LE(std::fabs(static_cast<double>(kernel[i].Get(r, c)) - reference[i].Get(r, c)), bound);
                }
        }
    }
}
