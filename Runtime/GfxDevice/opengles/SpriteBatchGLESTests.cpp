// A batch of sprite nodes on Mesa: the batched sprite draw turns two tinted
// quads, each placed by its node's world matrix, into one dynamic chunk
// through the geometry job and draws it; the read-back shows each quad's
// tint where its world matrix put it. Run in both modes.
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Mesh/SpriteRendererGeometryJob.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    testing::Environment* const s_SpriteBatchEnvironment = AddMeshTestEnvironmentOnce();
}

class SpriteBatchGLESTest : public GLESDeviceTest
{
protected:
    void TearDown() override
    {
        m_Queue.Cleanup();
        if (m_Quad != nullptr)
            m_Quad->Release();
        GetMeshVertexFormatManager().ReleaseAll();
        GLESDeviceTest::TearDown();
    }

    RenderNodeQueue m_Queue{ kMemDefault };
    SharedSpriteRenderData* m_Quad = nullptr;
    dynamic_array<uint8_t> m_Buffer{ kMemTempAlloc };
};

TEST_F(SpriteBatchGLESTest, TwoTintedSpritesOfOneBatchAreDrawnWhereTheirWorldMatricesPutThem)
{
    if (HasFatalFailure())
        return;
    InitializeMeshVertexFormatManager();
    BeginClearedIdentityFrameGLES(*m_Device);
    TestProgramGLES p(kVertexColorProgramGLES);
    ASSERT_TRUE(p.program->IsSupported());
    UseVertexProgram(*m_Device, p, nullptr, m_Buffer);

    // A quad over x in [-1, 0] and all of y; the second node moves it right by 1.
    m_Quad = new SharedSpriteRenderData();
    const SpriteVertex corners[4] = { { Vector3f(-1, -1, 0), Vector2f(0, 0) }, { Vector3f(0, -1, 0), Vector2f(1, 0) },
                                      { Vector3f(0, 1, 0), Vector2f(1, 1) }, { Vector3f(-1, 1, 0), Vector2f(0, 1) } };
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
    m_Quad->vertices.assign(corners, corners + 4);
    m_Quad->indices.assign(indices, indices + 6);
    SpriteRenderNodeData data[2] = { { m_Quad, 0, 0, ColorRGBAf(1, 0, 0, 1) }, { m_Quad, 0, 0, ColorRGBAf(0, 0, 1, 1) } };
    RenderMultipleItem items[2];
    for (int i = 0; i < 2; i++)
    {
        RenderNode node;
        node.rendererData = &data[i];
        node.sharedData.transformInfo.worldMatrix.SetTranslate(Vector3f(float(i), 0, 0));
        items[i] = RenderMultipleItem{ m_Queue.AddNode(node), 0 };
    }
    RenderMultipleData batch;
    batch.items = items;
    batch.count = 2;
    SpriteRenderer_RenderMultiple(m_Queue, batch, p.Channels());
    m_Device->EndGeometryJobFrame();
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const int width = m_Device->GetFramebuffer().GetBackBufferWidth();
    const int height = m_Device->GetFramebuffer().GetBackBufferHeight();
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Pixels clear of the middle column: the left half red, the right half blue.
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            if (std::abs(2 * x + 1 - width) <= 2)
                continue;
            const uint8_t* rgba = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const uint8_t expected[4] = { uint8_t(2 * x < width ? 255 : 0), 0, uint8_t(2 * x < width ? 0 : 255), 255 };
            wrong += memcmp(rgba, expected, 4) != 0 ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0);
}
