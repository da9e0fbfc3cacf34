// Particles drawn on Mesa through the renderer's own path: a camera's
// geometry jobs write into the device's dynamic vertex buffer and the
// renderer's draw issues the chunk with a vertex-colour program. The pixels
// read back cover the rectangle the test projects from the particle's
// geometry (within a pixel, llvmpipe's rasterisation), for a camera-facing
// billboard of size 1, a stretched particle whose length is speed times the
// velocity scale plus the length scale times its size, and a mesh particle
// on a unit quad. Run in both Mesa modes (ES 3.x and ES 2.0).
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/opengles/MeshGLESTestSupport.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemGeometryJob.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Testing/EngineTestSupport.h"

namespace
{
    const float kDepth = 5.0F;

    class ParticleSystemGLESTest : public MeshFrameGLESTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            MeshFrameGLESTest::SetUp();
            if (HasFatalFailure())
                return;
            // 60 degrees vertically at the back buffer's aspect.
            const float aspect = float(m_Width) / float(m_Height);
            m_Projection.SetPerspective(60.0F, aspect, 0.3F, 100.0F);
            m_Scale = 0.5F * float(m_Height) / std::tan(30.0F * 3.14159265F / 180.0F);
        }
        void TearDown() override
        {
            for (GameObject* go : m_Objects)
                DestroyObjectHighLevel(go);
            m_Objects.clear();
            if (m_Mesh != nullptr)
                DestroySingleObject(m_Mesh);
            MeshFrameGLESTest::TearDown();
        }

        // One particle of the given size and velocity at (x, y, kDepth), world space.
        ParticleSystemRenderer& MakeParticle(float x, float y, float size, const Vector3f& velocity)
        {
            GameObject& go = CreateGameObject("Particle", "Transform", "ParticleSystem", "ParticleSystemRenderer", nullptr);
            m_Objects.push_back(&go);
            ParticleSystem& system = *go.QueryComponent<ParticleSystem>();
            ParticleSystemParticles& p = system.GetParticles();
            p.array_resize(1);
            p.position.assign(0, Vector3f(x, y, kDepth));
            p.velocity.assign(0, velocity);
            p.animatedVelocity.assign(0, Vector3f::zero);
            p.size[0][0] = size;
            p.rotation[2][0] = 0.0F;
            p.color[0] = ColorRGBA32(0, 255, 255, 255);
            p.randomSeed[0] = 1;
            ParticleSystemRenderer& renderer = *go.QueryComponent<ParticleSystemRenderer>();
            renderer.GetDataForEdit().maxParticleSize = 100.0F;
            return renderer;
        }

        // The camera at the origin looking down world +z; the renderer's
        // jobs and draw, through the vertex-colour program.
        void Draw(ParticleSystemRenderer& renderer)
        {
            GameObject& go = CreateGameObject("Camera", "Transform", "Camera", nullptr);
            m_Objects.push_back(&go);
            Camera& camera = *go.QueryComponent<Camera>();
            camera.SetFov(60.0F);
            camera.SetNear(0.3F);
            camera.SetFar(100.0F);
            DynamicVBO::NextFrame();
            BaseRenderer* visible = &renderer;
            ParticleSystemGeometryJob::ScheduleJobs(&visible, 1, camera, camera.GetWorldToCameraMatrix());
            ASSERT_TRUE(renderer.GetGeometryResult().chunk.IsValid());
            TestProgramGLES p(kVertexColorProgramGLES);
            ASSERT_TRUE(p.program->IsSupported());
            m_Device->SetViewMatrix(camera.GetWorldToCameraMatrix());
            m_Device->SetProjectionMatrix(m_Projection);
            UseVertexProgram(*m_Device, p, nullptr, m_Buffer);
            RenderNodeQueue queue;
            RenderNodeQueue::Node node;
            ParticleSystemGeometryResult result = renderer.GetGeometryResult();
            node.rendererData = &result;
            RenderMultipleItem item{ queue.AddNode(node), 0 };
            RenderMultipleData nodes;
            nodes.items = &item;
            nodes.count = 1;
            ParticleSystemRenderer::RenderMultiple(queue, nodes, p.Channels());
            queue.Cleanup();
            EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }

        // Pixel column and row (bottom row 0) of a world point at depth kDepth.
        float PixelX(float x) const { return 0.5F * float(m_Width) + x / kDepth * m_Scale; }
        float PixelY(float y) const { return 0.5F * float(m_Height) + y / kDepth * m_Scale; }

        // The pixels drawn inside [x0, x1] x [y0, y1] (world, at kDepth) are
        // cyan to within a pixel of the edges, those outside are the clear black.
        void ExpectRectangle(float x0, float x1, float y0, float y1)
        {
            const std::vector<uint8_t> pixels = ReadBack();
            const float px0 = PixelX(x0), px1 = PixelX(x1), py0 = PixelY(y0), py1 = PixelY(y1);
            int inside = 0, wrongInside = 0, wrongOutside = 0;
            for (int y = 0; y < m_Height; ++y)
                for (int x = 0; x < m_Width; ++x)
                {
                    const float cx = float(x) + 0.5F, cy = float(y) + 0.5F;
                    const uint8_t* px = &pixels[(size_t(y) * size_t(m_Width) + size_t(x)) * 4];
                    const bool cyan = px[0] == 0 && px[1] == 255 && px[2] == 255;
                    if (cx > px0 + 1 && cx < px1 - 1 && cy > py0 + 1 && cy < py1 - 1)
                    {
                        ++inside;
                        wrongInside += cyan ? 0 : 1;
                    }
                    else if (cx < px0 - 1 || cx > px1 + 1 || cy < py0 - 1 || cy > py1 + 1)
                        wrongOutside += px[0] == 0 && px[1] == 0 && px[2] == 0 ? 0 : 1;
                }
            EXPECT_GT(inside, 16);
            EXPECT_EQ(0, wrongInside) << "of " << inside << " pixels inside";
            EXPECT_EQ(0, wrongOutside);
        }

        std::vector<GameObject*> m_Objects;
        Mesh* m_Mesh = nullptr;
        Matrix4x4f m_Projection;
        float m_Scale = 1.0F;
    };
}

TEST_F(ParticleSystemGLESTest, ABillboardOfSizeOneDrawsTheProjectedSquare)
{
    ParticleSystemRenderer& renderer = MakeParticle(0.4F, -0.3F, 1.0F, Vector3f::zero);
    ASSERT_NO_FATAL_FAILURE(Draw(renderer));
    ExpectRectangle(0.4F - 0.5F, 0.4F + 0.5F, -0.3F - 0.5F, -0.3F + 0.5F);
}

TEST_F(ParticleSystemGLESTest, AStretchedParticlesLengthFollowsItsSpeed)
{
    struct Case { float speed, velocityScale, lengthScale, size; };
    const Case cases[] = { { 2.0F, 0.5F, 1.0F, 0.5F }, { 4.0F, 0.25F, 0.5F, 0.4F } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.speed);
        BeginClearedIdentityFrameGLES(*m_Device);
        ParticleSystemRenderer& renderer = MakeParticle(1.0F, 0.2F, c.size, Vector3f(c.speed, 0.0F, 0.0F));
        ParticleSystemRendererData& data = renderer.GetDataForEdit();
        data.renderMode = kParticleRenderStretch3D;
        data.velocityScale = c.velocityScale;
        data.lengthScale = c.lengthScale;
        ASSERT_NO_FATAL_FAILURE(Draw(renderer));
        // From the particle back against its velocity, as wide as its size.
        const float length = c.speed * c.velocityScale + c.lengthScale * c.size;
        ExpectRectangle(1.0F - length, 1.0F, 0.2F - 0.5F * c.size, 0.2F + 0.5F * c.size);
        DestroyObjectHighLevel(m_Objects.front());
        m_Objects.erase(m_Objects.begin());
    }
}

TEST_F(ParticleSystemGLESTest, AMeshParticleDrawsItsScaledMesh)
{
    m_Mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Mesh->Reset();
    const Vector3f corners[4] = { Vector3f(-0.5F, -0.5F, 0), Vector3f(0.5F, -0.5F, 0), Vector3f(0.5F, 0.5F, 0), Vector3f(-0.5F, 0.5F, 0) };
    m_Mesh->SetVertices(corners, 4);
    const uint32_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    m_Mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles);
    ParticleSystemRenderer& renderer = MakeParticle(-0.6F, 0.5F, 1.5F, Vector3f::zero);
    renderer.GetDataForEdit().renderMode = kParticleRenderMesh;
    renderer.SetMesh(0, PPtr<Mesh>(m_Mesh));
    renderer.UpdateCachedMesh();
    ASSERT_NO_FATAL_FAILURE(Draw(renderer));
    ExpectRectangle(-0.6F - 0.75F, -0.6F + 0.75F, 0.5F - 0.75F, 0.5F + 0.75F);
}
