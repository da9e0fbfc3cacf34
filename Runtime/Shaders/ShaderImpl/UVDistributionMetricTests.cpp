// The texel-density metric over real meshes: its fallbacks, the ratio of
// surface to UV area with and without a transform or a UV scale, the thin
// triangles and the dropped smallest tenth it leaves out, and the edge
// form of the ratio.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/ShaderImpl/UVDistributionMetric.h"
#include "Runtime/Shaders/ShaderObjectsTestSupport.h"

namespace
{
    struct Triangle
    {
        Vector3f p[3];
        Vector2f uv[3];
    };

    // A triangle in the z = 0 plane whose UVs are its x, y divided by uvDivisor
    // (its ratio of surface to UV area is uvDivisor squared).
    Triangle Flat(const Vector2f& a, const Vector2f& b, const Vector2f& c, float uvDivisor = 1.0F)
    {
        Triangle t;
        const Vector2f corners[3] = { a, b, c };
        for (int i = 0; i < 3; i++)
        {
            t.p[i] = Vector3f(corners[i].x, corners[i].y, 0.0F);
            t.uv[i] = Vector2f(corners[i].x / uvDivisor, corners[i].y / uvDivisor);
        }
        return t;
    }

    // Two sides of length 1 meeting at the origin at the given angle.
    Triangle Wedge(float degrees)
    {
        const float radians = degrees * 3.14159265F / 180.0F;
        return Flat(Vector2f(0.0F, 0.0F), Vector2f(1.0F, 0.0F), Vector2f(std::cos(radians), std::sin(radians)), 3.0F);
    }

    class UVDistributionTest : public ::testing::Test
    {
    protected:
        void SetUp() override { EnsureShaderObjectsForTests(); }
        void TearDown() override
        {
            for (Mesh* mesh : m_Meshes)
                DestroySingleObject(mesh);
        }
        // Every triangle with vertices of its own, in the order given.
        Mesh& MakeMesh(const std::vector<Triangle>& triangles)
        {
            Mesh* mesh = MakeShaderObject<Mesh>();
            m_Meshes.push_back(mesh);
            std::vector<Vector3f> positions;
            std::vector<Vector2f> uvs;
            std::vector<uint32_t> indices;
            for (const Triangle& t : triangles)
                for (int i = 0; i < 3; i++)
                {
                    indices.push_back(uint32_t(positions.size()));
                    positions.push_back(t.p[i]);
                    uvs.push_back(t.uv[i]);
                }
            mesh->SetVertices(positions.data(), positions.size());
            mesh->SetUv(0, uvs.data(), uvs.size());
            EXPECT_TRUE(mesh->SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles));
            return *mesh;
        }
        Mesh& UnitQuad()
        {
            return MakeMesh({ Flat(Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1)), Flat(Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 1)) });
        }

        std::vector<Mesh*> m_Meshes;
    };

    Matrix4x4f Scale(float x, float y, float z)
    {
        Matrix4x4f m;
        m.SetScale(Vector3f(x, y, z));
        return m;
    }
}

TEST_F(UVDistributionTest, AMeshWithoutTrianglesGivesOneOrTheTransformsDefaultMetric)
{
    Mesh& empty = MakeMesh({});
    EXPECT_FLOAT_EQ(1.0F, ApproximateUVDistribution(empty, 0));
    const Matrix4x4f twice = Scale(2.0F, 2.0F, 2.0F);
    EXPECT_FLOAT_EQ(64.0F, ApproximateUVDistribution(&twice, empty, Vector2f(1.0F, 1.0F), 1e-9F, 0));
}

TEST_F(UVDistributionTest, AQuadGivesItsRatioOfSurfaceToUVArea)
{
    struct Case { const char* what; float scale; Vector2f uvScale; float minUVArea; float expected; };
    const Case cases[] = {
        { "unit quad", 1.0F, Vector2f(1.0F, 1.0F), 1e-9F, 1.0F },
        { "scaled twice in x and y", 2.0F, Vector2f(1.0F, 1.0F), 1e-9F, 4.0F },
        { "UVs scaled by a half", 1.0F, Vector2f(0.5F, 0.5F), 1e-9F, 4.0F },
        // Both triangles' UV areas (0.5) fall under the minimum: the fallback.
        { "UV area under the minimum", 1.0F, Vector2f(1.0F, 1.0F), 0.6F, 1.0F },
        { "UV area under the minimum, scaled", 2.0F, Vector2f(1.0F, 1.0F), 0.6F, 16.0F },
    };
    Mesh& quad = UnitQuad();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Matrix4x4f transform = Scale(c.scale, c.scale, 1.0F);
        EXPECT_FLOAT_EQ(c.expected, ApproximateUVDistribution(&transform, quad, c.uvScale, c.minUVArea, 0));
    }
    EXPECT_FLOAT_EQ(1.0F, ApproximateUVDistribution(quad, 0));
}

TEST_F(UVDistributionTest, ATriangleWithAnAngleUnderFiveDegreesContributesNothing)
{
    struct Case { float degrees; float expected; };
    const Case cases[] = { { 4.0F, 1.0F }, { 4.9F, 1.0F }, { 5.1F, 9.0F }, { 6.0F, 9.0F }, { 60.0F, 9.0F } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.degrees);
        EXPECT_NEAR(c.expected, ApproximateUVDistribution(MakeMesh({ Wedge(c.degrees) }), 0), 1e-3F);
    }
}

TEST_F(UVDistributionTest, OnlyTheFirstNineTenthsOfTheTrianglesInIndexOrderAreEvaluated)
{
    // Ten triangles of one area; one of them with a hundred times the ratio.
    struct Case { int odd; float expected; };
    // Last: never evaluated. First: ratios 100 and eight 1s, mean 12, plus
    // the spread of the one ratio above it (88).
    const Case cases[] = { { 9, 1.0F }, { 0, 100.0F } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.odd);
        std::vector<Triangle> triangles;
        for (int i = 0; i < 10; i++)
        {
            const float x = float(i) * 2.0F;
            triangles.push_back(Flat(Vector2f(x, 0), Vector2f(x + 1, 0), Vector2f(x, 1), i == c.odd ? 10.0F : 1.0F));
        }
        EXPECT_NEAR(c.expected, ApproximateUVDistribution(MakeMesh(triangles), 0), 1e-4F);
    }
}

TEST(UVDistributionMetric, TheDefaultMetricIsTheSquaredProductOfTheAxisScales)
{
    EXPECT_FLOAT_EQ(64.0F, GetDefaultMetric(Scale(2.0F, 2.0F, 2.0F)));
    EXPECT_FLOAT_EQ(36.0F, GetDefaultMetric(Scale(1.0F, 2.0F, 3.0F)));
    // Neither a rotation nor a translation changes it.
    Matrix4x4f moved;
    moved.SetTRS(Vector3f(5.0F, 6.0F, 7.0F), Quaternionf(0.0F, 0.6F, 0.0F, 0.8F), Vector3f(2.0F, 2.0F, 2.0F));
    EXPECT_NEAR(64.0F, GetDefaultMetric(moved), 1e-4F);
}

TEST(UVDistributionMetric, TheEdgeFormTakesTheLargestSquaredRatioOfItsUsableEdges)
{
    const Vector3f p0(0, 0, 0), p1(2, 0, 0), p2(0, 4, 0);
    struct Case { const char* what; Vector2f uv0, uv1, uv2; float expected; };
    const Case cases[] = {
        { "uniform half", Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 2), 4.0F },
        // Edge p0-p1 is 2 long in the world and 0.5 in UV: (2 / 0.5)^2.
        { "one edge squeezed", Vector2f(0, 0), Vector2f(0.5F, 0), Vector2f(0, 4), 16.0F },
        // uv0 = uv1: that edge is skipped; p0-p2 (4 / 4) and p1-p2 (sqrt 20 / sqrt 16) remain.
        { "a collapsed UV edge", Vector2f(0, 0), Vector2f(0, 0), Vector2f(0, 4), 20.0F / 16.0F },
        { "every UV edge collapsed", Vector2f(1, 1), Vector2f(1, 1), Vector2f(1, 1), 0.0F },
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, EvalTriUVUsingEdgeLen(p0, p1, p2, c.uv0, c.uv1, c.uv2, 0.0F, 0.0F)) << c.what;
}
