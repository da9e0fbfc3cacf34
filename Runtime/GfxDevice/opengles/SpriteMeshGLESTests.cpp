// A sprite mesh end to end on Mesa: the outline mesh generated from the
// alpha of the demo texture's picture (cut to a ring, so the outline has a
// hole), built into a Mesh, uploaded and drawn pixel for pixel onto the back
// buffer, then read back: every opaque pixel of the sprite is covered, the
// hole's middle and pixels far from the sprite are not. Run in both modes.
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Geometry/SpriteMeshGenerator.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Tools/korvi-gamefolder/DemoTextures.h"

namespace
{
    testing::Environment* const s_SpriteMeshEnvironment = testing::AddGlobalTestEnvironment(new MeshTestEnvironment);

    bool SpriteOpaque(int x, int y)
    {
        const int dx = 2 * x + 1 - kDemoTextureSize, dy = 2 * y + 1 - kDemoTextureSize;
        const int r2 = dx * dx + dy * dy;
        return r2 < 60 * 60 && r2 > 24 * 24;
    }
}

class SpriteMeshGLESTest : public GLESDeviceTest
{
protected:
    void TearDown() override
    {
        GetMeshVertexFormatManager().ReleaseAll();
        GLESDeviceTest::TearDown();
    }
};

TEST_F(SpriteMeshGLESTest, TheOutlineMeshOfTheDemoPictureCoversEveryOpaquePixel)
{
    std::vector<ColorRGBA32> pixels(size_t(kDemoTextureSize) * kDemoTextureSize);
    for (int y = 0; y < kDemoTextureSize; y++)
        for (int x = 0; x < kDemoTextureSize; x++)
        {
            ColorRGBA32 c = DemoTexturePixel(x, y);
            c.a = SpriteOpaque(x, y) ? 255 : 0;
            pixels[size_t(y) * kDemoTextureSize + x] = c;
        }
    SpriteMeshGenerator generator;
    ASSERT_TRUE(generator.MakeShape(pixels.data(), pixels.size(), kDemoTextureSize, kDemoTextureSize, 0.25F, 0, true, 1, 1.0F, 1));
    ASSERT_EQ(2u, generator.GetPaths().size());
    dynamic_array<Vector2f> vertices(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    ASSERT_TRUE(generator.Decompose(vertices, indices, true));

    BeginClearedIdentityFrameGLES(*m_Device);
    const int width = m_Device->GetFramebuffer().GetBackBufferWidth();
    const int height = m_Device->GetFramebuffer().GetBackBufferHeight();
    ASSERT_GE(width, kDemoTextureSize);
    ASSERT_GE(height, kDemoTextureSize);

    // Sprite pixel (x, y) onto back-buffer pixel (x, y): clip space from pixels.
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
    MeshHolder mesh;
    mesh->ResizeVertices(uint32_t(vertices.size()), channels);
    VertexData& data = mesh->GetWritableVertexData();
    for (size_t v = 0; v < vertices.size(); v++)
    {
        data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[v] =
            Vector3f(2.0F * vertices[v].x / width - 1.0F, 2.0F * vertices[v].y / height - 1.0F, 0.0F);
        data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor)[v] = ColorRGBA32(255, 128, 0, 255);
    }
    mesh->SetIndexBuffer(indices.data(), uint32_t(indices.size()));
    SubMesh& sm = mesh->GetWritableSubMeshes()[0];
    sm.indexCount = uint32_t(indices.size());
    sm.vertexCount = uint32_t(vertices.size());

    TestProgramGLES p(kVertexColorProgramGLES);
    ASSERT_TRUE(p.program->IsSupported());
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    UseVertexProgram(*m_Device, p, nullptr, buffer);
    MeshBuffers buffers;
    ASSERT_TRUE(mesh->GetMeshBuffers(buffers, channels));
    const DrawBuffersRange range = mesh->GetSubMeshDrawBuffersRange(0, false);
    m_Device->DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl,
        p.Channels());
    ASSERT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    std::vector<uint8_t> frame(size_t(width) * height * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    auto covered = [&](int x, int y) { return frame[(size_t(y) * width + x) * 4] == 255 && frame[(size_t(y) * width + x) * 4 + 1] == 128; };
    int uncovered = 0;
    for (int y = 0; y < kDemoTextureSize; y++)
        for (int x = 0; x < kDemoTextureSize; x++)
            if (SpriteOpaque(x, y) && !covered(x, y) && uncovered++ < 5)
                ADD_FAILURE() << "opaque pixel (" << x << ", " << y << ") not drawn";
    EXPECT_EQ(0, uncovered);
    EXPECT_FALSE(covered(kDemoTextureSize / 2, kDemoTextureSize / 2)) << "the hole stays open";
    EXPECT_FALSE(covered(1, 1));
    if (width > kDemoTextureSize + 4)
    {
        EXPECT_FALSE(covered(kDemoTextureSize + 4, kDemoTextureSize / 2));
    }
}
