// The per-camera billboard values: the view basis (including the fallback
// when looking straight up or down, and the angle's range), and that
// SetBillboardShaderProps writes the three built-in vectors and switches the
// face-camera-position keyword.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
    Matrix4x4f MatrixFromRows(const Vector3f& r0, const Vector3f& r1, const Vector3f& r2)
    {
        Matrix4x4f m = Matrix4x4f::identity;
        const Vector3f rows[3] = { r0, r1, r2 };
        for (int r = 0; r < 3; r++)
        {
            m.Get(r, 0) = rows[r].x;
            m.Get(r, 1) = rows[r].y;
            m.Get(r, 2) = rows[r].z;
        }
        return m;
    }

    void ExpectVector(const Vector3f& expected, const Vector3f& actual, const char* what)
    {
        EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
        EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
        EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
    }
}

TEST(BillboardViewBasis, TangentNormalAndAngleFollowTheViewAxes)
{
    struct Case
    {
        const char* name;
        Matrix4x4f worldToCamera;
        Vector3f tangent, normal;
        float angle;
    };
    const Case cases[] = {
        { "identity", Matrix4x4f::identity, Vector3f(-1, 0, 0), Vector3f(0, 0, 1), 0.5f * kPI },
        // Forward along world +x: the tangent is +z, heading 0.
        { "forward +x", MatrixFromRows(Vector3f(0, 0, -1), Vector3f(0, 1, 0), Vector3f(1, 0, 0)), Vector3f(0, 0, 1), Vector3f(1, 0, 0), 0.0f },
        // Looking straight down: no heading from the forward axis, so the
        // first row is the tangent; a negative heading wraps into 0..2 pi.
        { "straight down", MatrixFromRows(Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0)), Vector3f(1, 0, 0), Vector3f(0, 0, -1),
          1.5f * kPI },
    };
    for (const Case& c : cases)
    {
        Vector3f tangent, normal;
        float angle = -1.0f;
        CalculateBillboardViewBasis(c.worldToCamera, tangent, normal, angle);
        ExpectVector(c.tangent, tangent, c.name);
        ExpectVector(c.normal, normal, c.name);
        EXPECT_NEAR(c.angle, angle, 1e-5f) << c.name;
        EXPECT_GE(angle, 0.0f) << c.name;
        EXPECT_LT(angle, 2.0f * kPI) << c.name;
    }
}

TEST(BillboardBatchManagerTest, ShaderPropsWriteTheThreeVectorsAndSwitchTheKeyword)
{
    const bool hadManager = BillboardBatchManager::Get() != nullptr;
    if (!hadManager)
        BillboardBatchManager::StaticInitialize(nullptr);
    BillboardBatchManager& manager = *BillboardBatchManager::Get();
    BuiltinShaderParamValues* values = new BuiltinShaderParamValues();
    ShaderKeywordSet set;
    const ShaderKeyword keyword = keywords::Create("BILLBOARD_FACE_CAMERA_POS");
    const Vector3f position(1, 2, 3);

    manager.SetBillboardShaderProps(set, *values, true, Matrix4x4f::identity, position);
    EXPECT_TRUE(set.IsEnabled(keyword));
    const Vector4f& normal = values->vectors[116];
    const Vector4f& tangent = values->vectors[117];
    const Vector4f& camera = values->vectors[118];
    EXPECT_FLOAT_EQ(-1.0f, tangent.x);
    EXPECT_FLOAT_EQ(0.0f, tangent.w);
    EXPECT_FLOAT_EQ(1.0f, normal.z);
    EXPECT_FLOAT_EQ(0.0f, normal.w);
    EXPECT_FLOAT_EQ(1.0f, camera.x);
    EXPECT_FLOAT_EQ(2.0f, camera.y);
    EXPECT_FLOAT_EQ(3.0f, camera.z);
    EXPECT_NEAR(0.5f * kPI, camera.w, 1e-5f);

    manager.SetBillboardShaderProps(set, *values, false, Matrix4x4f::identity, position);
    EXPECT_FALSE(set.IsEnabled(keyword));
    delete values;
    if (!hadManager)
        BillboardBatchManager::StaticCleanup(nullptr);
}
