// Line renderers and batched billboards on Mesa. A world-space line's
// ribbon is scheduled through the device's geometry jobs after a camera's
// culling and drawn from its render node; a scene of two billboard assets
// is batched into one draw per asset. Both are read back under an
// orthographic projection, so every pixel's expected colour follows from
// the geometry alone: the ribbon's colour runs linearly from its start to
// its end colour, and each billboard shows its outline corner as red and
// green with its asset's mark as blue. Pixels within two of an edge are
// left out (rasterisation rounding); the others must match within 1 per
// channel.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/LineRenderer/LineRenderer.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    // World units per back-buffer pixel: the orthographic view is 8 units wide.
    const float kViewHalfWidth = 4.0f;

    class LineBillboardGLESTest : public GLESDeviceTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            GLESDeviceTest::SetUp();
            ASSERT_FALSE(HasFatalFailure());
            InitializeMeshVertexFormatManager();
            m_Width = m_Device->GetFramebuffer().GetBackBufferWidth();
            m_Height = m_Device->GetFramebuffer().GetBackBufferHeight();
            m_UnitsPerPixel = 2.0f * kViewHalfWidth / float(m_Width);
        }
        void TearDown() override
        {
            m_Queue.Cleanup();
            for (GameObject* gameObject : m_Objects)
                DestroyObjectHighLevel(gameObject);
            m_Objects.clear();
            for (SharedBillboardData* data : m_Assets)
                data->Release();
            m_Assets.clear();
            if (m_OwnManager)
                BillboardBatchManager::StaticCleanup(nullptr);
            GetMeshVertexFormatManager().ReleaseAll();
            GLESDeviceTest::TearDown();
        }

        // A black frame seen by a camera at the origin looking along +z,
        // projected orthographically with square pixels.
        void BeginFrame(const Camera& camera)
        {
            BeginClearedIdentityFrameGLES(*m_Device);
            m_Device->SetViewMatrix(camera.GetWorldToCameraMatrix());
            const float halfHeight = kViewHalfWidth * float(m_Height) / float(m_Width);
            Matrix4x4f projection;
            projection.SetOrtho(-kViewHalfWidth, kViewHalfWidth, -halfHeight, halfHeight, 0.1f, 100.0f);
            m_Device->SetProjectionMatrix(projection);
        }
        Camera& MakeCamera()
        {
            GameObject& gameObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
            m_Objects.push_back(&gameObject);
            return *gameObject.QueryComponent<Camera>();
        }
        // The world point at the centre of pixel (x, y) (z left out).
        Vector2f PixelCentre(int x, int y) const
        {
            return Vector2f((float(x) + 0.5f - 0.5f * float(m_Width)) * m_UnitsPerPixel, (float(y) + 0.5f - 0.5f * float(m_Height)) * m_UnitsPerPixel);
        }
        // Ends the frame's geometry jobs, reads the frame back and compares
        // every pixel the expectation does not skip (expect(point, rgb)
        // returns false to skip): most pixels are compared and none is off
        // by more than 1 in any channel. The pixels read.
        template<class Expect>
        std::vector<uint8_t> EndFrameAndCompare(Expect expect)
        {
            m_Device->EndGeometryJobFrame();
            EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            std::vector<uint8_t> pixels(size_t(m_Width) * size_t(m_Height) * 4);
            Api().BindFramebuffer(gl::kReadFramebuffer, 0);
            Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            int wrong = 0, compared = 0;
            std::string first;
            for (int y = 0; y < m_Height; y++)
                for (int x = 0; x < m_Width; x++)
                {
                    int expected[3];
                    if (!expect(PixelCentre(x, y), expected))
                        continue;
                    ++compared;
                    const uint8_t* rgba = &pixels[(size_t(y) * size_t(m_Width) + size_t(x)) * 4];
                    bool off = false;
                    for (int c = 0; c < 3; c++)
                        off = off || std::abs(int(rgba[c]) - expected[c]) > 1;
                    if (off && wrong++ == 0)
                        first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(rgba[0]) + "," +
                                std::to_string(rgba[1]) + "," + std::to_string(rgba[2]) + ", expected " + std::to_string(expected[0]) + "," +
                                std::to_string(expected[1]) + "," + std::to_string(expected[2]);
                }
            EXPECT_GT(compared, m_Width * m_Height / 2);
            EXPECT_EQ(wrong, 0) << first;
            return pixels;
        }
        // Whether p is within two pixels of the segment's line (for edges).
        bool NearEdge(float distance) const { return std::fabs(distance) < 2.0f * m_UnitsPerPixel; }

        int m_Width = 0, m_Height = 0;
        float m_UnitsPerPixel = 0.0f;
        RenderNodeQueue m_Queue{ kMemDefault };
        std::vector<GameObject*> m_Objects;
        std::vector<SharedBillboardData*> m_Assets;
        bool m_OwnManager = false;
        dynamic_array<uint8_t> m_Buffer{ kMemTempAlloc };
    };

    int Channel(float value)
    {
        return int(std::lround(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f));
    }
}

TEST_F(LineBillboardGLESTest, ALinesRibbonIsDrawnAcrossItsPointsInItsColoursRunningFromStartToEnd)
{
    if (HasFatalFailure())
        return;
    Camera& camera = MakeCamera();
    GameObject& lineObject = CreateGameObject("Line", "Transform", "LineRenderer", nullptr);
    m_Objects.push_back(&lineObject);
    LineRenderer& line = *lineObject.QueryComponent<LineRenderer>();
    // From (-2, 0, 10) to (2, 0, 10), one unit wide: seen from the origin its
    // sides run exactly along x, one half unit above and below.
    const Vector3f points[2] = { Vector3f(-2, 0, 10), Vector3f(2, 0, 10) };
    line.SetUseWorldSpace(true);
    line.SetVertexCount(2);
    line.SetPositions(points, 2);
    line.GetParameters().startWidth = 1.0f;
    line.GetParameters().endWidth = 1.0f;
    line.GetParameters().startColor = ColorRGBA32(255, 0, 0, 255);
    line.GetParameters().endColor = ColorRGBA32(0, 0, 255, 255);
    Renderer::UpdateAllRenderersInternal(true);

    BeginFrame(camera);
    TestProgramGLES p(kVertexColorProgramGLES);
    ASSERT_TRUE(p.program->IsSupported());
    UseVertexProgram(*m_Device, p, nullptr, m_Buffer);
    BaseRenderer* renderers[1] = { &line };
    LineRenderer::RendererCullingOutputReady(renderers, 1, camera, camera.GetWorldToCameraMatrix());
    ASSERT_TRUE(m_Device->GetDynamicVBO().IsHandleValid(line.GetChunkHandle())) << "the ribbon was scheduled";
    m_Queue.Resize(1);
    PerThreadPageAllocator pages(m_Queue.GetPageAllocator());
    const int node = line.AddAsRenderNode(m_Queue, DeprecatedSourceData{ &line, 0.0f, 0, &pages });
    ASSERT_EQ(node, 0);
    DrawUtil::DrawLineOrTrailFromNodeQueue(m_Queue, uint32_t(node), p.Channels(), 0);
    EndFrameAndCompare([&](const Vector2f& p, int expected[3]) {
        if (NearEdge(std::fabs(p.x) - 2.0f) || NearEdge(std::fabs(p.y) - 0.5f))
            return false;
        const bool inside = std::fabs(p.x) < 2.0f && std::fabs(p.y) < 0.5f;
        const float t = (p.x + 2.0f) / 4.0f;
        expected[0] = inside ? Channel(1.0f - t) : 0;
        expected[1] = 0;
        expected[2] = inside ? Channel(t) : 0;
        return true;
    });
}

TEST_F(LineBillboardGLESTest, BillboardsOfTwoAssetsAreBatchedPerAssetAndDrawnWhereTheirNodesPutThem)
{
    if (HasFatalFailure())
        return;
    if (BillboardBatchManager::Get() == nullptr)
    {
        BillboardBatchManager::StaticInitialize(nullptr);
        m_OwnManager = true;
    }
    Camera& camera = MakeCamera();
    // The outline's corner and its asset's image count reach the test's
    // shader: it spans width x height above bottom (scaled by the
    // instance), seen face on, and shows (u, v, images / 2).
    const char kBillboardProgram[] =
        "#ifdef VERTEX\nattribute vec4 _glesVertex;\nattribute vec4 _glesMultiTexCoord0;\nattribute vec4 _glesMultiTexCoord1;\n"
        "uniform mat4 glstate_matrix_mvp;\nuniform vec4 korvi_BillboardSize;\nuniform vec4 korvi_BillboardInfo;\nvarying vec4 c;\n"
        "void main() {\n"
        "  vec2 corner = _glesMultiTexCoord0.xy;\n"
        "  vec3 offset = vec3((corner.x - 0.5) * korvi_BillboardSize.x * _glesMultiTexCoord1.x,\n"
        "                     (corner.y * korvi_BillboardSize.y + korvi_BillboardSize.z) * _glesMultiTexCoord1.y, 0.0);\n"
        "  gl_Position = glstate_matrix_mvp * vec4(_glesVertex.xyz + offset, 1.0);\n"
        "  c = vec4(corner, korvi_BillboardInfo.x * 0.5, 1.0);\n}\n#endif\n"
        "#ifdef FRAGMENT\nprecision highp float;\nvarying vec4 c;\nvoid main() { gl_FragColor = c; }\n#endif\n";

    // Asset A: a unit square standing on its origin, one image. Asset B: a
    // diamond 2 wide and 1 high from a quarter above its origin, two images.
    struct AssetShape { float width, height, bottom; int images; std::vector<Vector2f> corners; };
    const AssetShape shapes[2] = {
        { 1.0f, 1.0f, 0.0f, 1, { Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1) } },
        { 2.0f, 1.0f, 0.25f, 2, { Vector2f(0.5f, 0), Vector2f(1, 0.5f), Vector2f(0.5f, 1), Vector2f(0, 0.5f) } },
    };
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    for (const AssetShape& shape : shapes)
    {
        SharedBillboardData* data = new SharedBillboardData();
        data->width = shape.width;
        data->height = shape.height;
        data->bottom = shape.bottom;
        data->imageTexCoords.resize_initialized(size_t(shape.images), Vector4f(0, 0, 1, 1));
        data->vertices.assign(shape.corners.data(), shape.corners.data() + shape.corners.size());
        data->indices.assign(indices, indices + 6);
        m_Assets.push_back(data);
    }
    // A, A, B, A at their places (z = 10), the last A twice as wide and half as high.
    struct Instance { int asset; Vector3f position; float widthScale, heightScale; };
    const Instance instances[4] = {
        { 0, Vector3f(-3.0f, -1.5f, 10), 1.0f, 1.0f },
        { 0, Vector3f(-1.0f, 0.2f, 10), 1.0f, 1.0f },
        { 1, Vector3f(1.8f, -1.2f, 10), 1.0f, 1.0f },
        { 0, Vector3f(1.5f, 0.6f, 10), 2.0f, 0.5f },
    };
    BillboardRenderingData data[4];
    RenderMultipleItem items[4];
    m_Queue.Resize(4);
    for (int i = 0; i < 4; i++)
    {
        data[i].sharedData = m_Assets[size_t(instances[i].asset)];
        data[i].widthScale = instances[i].widthScale;
        data[i].heightScale = instances[i].heightScale;
        RenderNode node;
        node.rendererData = &data[i];
        node.sharedData.transformInfo.worldMatrix.SetTranslate(instances[i].position);
        items[i] = RenderMultipleItem{ m_Queue.AddNode(node), 0 };
    }

    BeginFrame(camera);
    TestProgramGLES p(kBillboardProgram);
    ASSERT_TRUE(p.program->IsSupported());
    UseVertexProgram(*m_Device, p, nullptr, m_Buffer);
    RenderMultipleData batch;
    batch.items = items;
    batch.count = 4;
    batch.allowDynamicBatching = true;
    BillboardRenderer_RenderMultiple(m_Queue, batch, p.Channels());
    const std::vector<uint8_t> pixels = EndFrameAndCompare([&](const Vector2f& p, int expected[3]) {
        expected[0] = expected[1] = expected[2] = 0;
        for (const Instance& instance : instances)
        {
            const AssetShape& shape = shapes[instance.asset];
            const float width = shape.width * instance.widthScale;
            const float height = shape.height * instance.heightScale;
            const float u = (p.x - instance.position.x) / width + 0.5f;
            const float v = ((p.y - instance.position.y) / instance.heightScale - shape.bottom) / shape.height;
            // Distances to the outline in world units, negative inside.
            float distance;
            if (instance.asset == 0)
                distance = std::fmax(std::fabs(u - 0.5f) * width - 0.5f * width, std::fabs(v - 0.5f) * height - 0.5f * height);
            else
            {
                // |u - 0.5| + |v - 0.5| = 0.5 in corner space; its slope sets the
                // world distance.
                const float a = std::fabs(u - 0.5f) * width, b = std::fabs(v - 0.5f) * height;
                distance = (a * height + b * width - 0.5f * width * height) / std::sqrt(width * width + height * height);
            }
            if (NearEdge(distance))
                return false;
            if (distance < 0.0f)
            {
                expected[0] = Channel(u);
                expected[1] = Channel(v);
                expected[2] = Channel(float(shape.images) * 0.5f);
            }
        }
        return true;
    });
    // Every billboard left pixels of its own colour.
    for (const Instance& instance : instances)
    {
        const AssetShape& shape = shapes[instance.asset];
        const float centreY = instance.position.y + (shape.bottom + 0.5f * shape.height) * instance.heightScale;
        const int x = int(instance.position.x / m_UnitsPerPixel + 0.5f * float(m_Width));
        const int y = int(centreY / m_UnitsPerPixel + 0.5f * float(m_Height));
        const uint8_t* rgba = &pixels[(size_t(y) * size_t(m_Width) + size_t(x)) * 4];
        EXPECT_NEAR(int(rgba[2]), Channel(float(shape.images) * 0.5f), 1) << "the billboard at " << instance.position.x;
    }
}
