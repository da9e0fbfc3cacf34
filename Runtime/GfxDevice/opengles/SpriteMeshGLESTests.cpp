// A sprite mesh end to end on Mesa: the outline mesh generated from the
// alpha of the demo texture's picture (cut to a ring, so the outline has a
// hole), built into a Mesh, uploaded and drawn pixel for pixel onto the back
// buffer, then read back: every opaque pixel of the sprite is covered, the
// hole's middle and pixels far from the sprite are not. And an atlas of
// three textures packed, uploaded and sampled through the blit quad: each
// rectangle shows its texture. Run in both modes.
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Geometry/SpriteMeshGenerator.h"
#include "Runtime/Geometry/TextureAtlas.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Tools/korvi-gamefolder/DemoTextures.h"

namespace
{
    // The initializer runs during static initialization, so the environment is requested before
    // any test body starts. The pointer itself is not read again here.
    testing::Environment* const s_SpriteMeshEnvironment = AddMeshTestEnvironmentOnce();

    // Works in doubled coordinates so a pixel centre's offset from the picture centre is a whole
    // number. The limits 60 and 24 are therefore radii of 30 and 12 pixels: a pixel with dx = 31
    // and dy = 1 gives 962, which lies between 576 and 3600 and is opaque. Both limits are
    // exclusive.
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
    // The vertex formats are released while the base fixture is still set up; its own teardown
    // comes last.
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
            // Only alpha is replaced, so the ring decides the shape while the colours stay those
            // of the demo picture.
            c.a = SpriteOpaque(x, y) ? 255 : 0;
            pixels[size_t(y) * kDemoTextureSize + x] = c;
        }
    SpriteMeshGenerator generator;
    ASSERT_TRUE(generator.MakeShape(pixels.data(), pixels.size(), kDemoTextureSize, kDemoTextureSize, 0.25F, 0, true, 1, 1.0F, 1));
    // A ring has two boundaries, the outer edge and the edge of the hole, hence two paths.
    ASSERT_EQ(2u, generator.GetPaths().size());
    dynamic_array<Vector2f> vertices(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    ASSERT_TRUE(generator.Decompose(vertices, indices, true));

    BeginClearedIdentityFrameGLES(*m_Device);
    const int width = m_Device->GetFramebuffer().GetBackBufferWidth();
    const int height = m_Device->GetFramebuffer().GetBackBufferHeight();
    // The sprite is drawn one to one from the corner, and the checks below index the read-back by
    // sprite coordinates, so the back buffer must be at least as large as the picture.
    ASSERT_GE(width, kDemoTextureSize);
    ASSERT_GE(height, kDemoTextureSize);

    // Sprite pixel (x, y) onto back-buffer pixel (x, y): clip space from pixels.
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
    MeshHolder mesh;
    mesh->ResizeVertices(uint32_t(vertices.size()), channels);
    VertexData& data = mesh->GetWritableVertexData();
    for (size_t v = 0; v < vertices.size(); v++)
    {
        // Maps 0 to -1, width / 2 to 0 and width to 1, and likewise for y. The division is done in
        // float because the vertex coordinate is.
        data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[v] =
            Vector3f(2.0F * vertices[v].x / width - 1.0F, 2.0F * vertices[v].y / height - 1.0F, 0.0F);
        data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor)[v] = ColorRGBA32(255, 128, 0, 255);
    }
    mesh->SetIndexBuffer(indices.data(), uint32_t(indices.size()));
    // The draw range is taken from submesh 0, so its counts must be filled in before the range is
    // requested.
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
    // Rows come back bottom first, matching clip space where y = -1 is the bottom, so row y of the
    // frame is row y of the sprite without a flip.
    Api().glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    // Looks for the exact red and green of the flat vertex colour; blue and alpha are not
    // compared.
    auto covered = [&](int x, int y) { return frame[(size_t(y) * width + x) * 4] == 255 && frame[(size_t(y) * width + x) * 4 + 1] == 128; };
    int uncovered = 0;
    // The counter is only reached for an opaque pixel that was not drawn. The first five are
    // reported one by one, but all of them are counted for the final check.
    for (int y = 0; y < kDemoTextureSize; y++)
        for (int x = 0; x < kDemoTextureSize; x++)
            if (SpriteOpaque(x, y) && !covered(x, y) && uncovered++ < 5)
                ADD_FAILURE() << "opaque pixel (" << x << ", " << y << ") not drawn";
    EXPECT_EQ(0, uncovered);
    EXPECT_FALSE(covered(kDemoTextureSize / 2, kDemoTextureSize / 2)) << "the hole stays open";
    EXPECT_FALSE(covered(1, 1));
    // Without this guard, x could pass the end of the row and the index would land on a pixel of
    // the next one.
    if (width > kDemoTextureSize + 4)
    {
        EXPECT_FALSE(covered(kDemoTextureSize + 4, kDemoTextureSize / 2));
    }
}

TEST_F(SpriteMeshGLESTest, AnAtlasOfThreeTexturesIsUploadedAndSampled)
{
    // The third colour has three different channel values, so swapped channels would show up.
    const ColorRGBA32 colours[3] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(0, 255, 0, 255), ColorRGBA32(40, 80, 200, 255)};
    Texture2D* textures[3];
    std::vector<Texture2D*> made;
    for (int i = 0; i < 3; i++)
    {
        textures[i] = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        made.push_back(textures[i]);
        ASSERT_TRUE(textures[i]->InitTexture(32, 32, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, 1));
        std::vector<ColorRGBA32> pixels(32 * 32, colours[i]);
        textures[i]->SetPixels32(0, pixels.data(), int64_t(pixels.size()));
    }
    // Unlike the sources, the atlas gets no InitTexture call here; its size is read only after
    // packing.
    Texture2D* atlas = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    made.push_back(atlas);
    // Nearest filtering keeps texels at a rectangle's edge from blending with their neighbours.
    atlas->SetFilterMode(kTexFilterNearest);
    Rectf rects[3];
    ASSERT_TRUE(PackTextureAtlasSimple(atlas, 2048, 3, textures, rects, 0, true, false));
    ASSERT_TRUE(atlas->IsTextureUploaded());
    const int size = atlas->GetDataWidth();
    // Three 32x32 textures hold 3072 texels: too many for 32x64, while 64x64 has room for them and
    // one free quarter.
    ASSERT_EQ(64, size);
    ASSERT_EQ(64, atlas->GetDataHeight());

    m_Device->BeginFrame();
    // With a viewport of the atlas's own size, one texel falls on one pixel, so atlas positions
    // can index the read-back directly.
    m_Device->SetViewport(RectInt(0, 0, size, size));
    m_Device->GetFramebuffer().Prepare();
    gles::BlitFramebuffer(m_Device->GetFramebuffer().BlitQuad(), *m_Device, atlas->GetTextureID());
    std::vector<uint8_t> drawn(size_t(size) * size * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    // The pixels are read before EndFrame, while the drawn image is still in the back buffer.
    Api().glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
    m_Device->EndFrame();
    for (int i = 0; i < 3; i++)
    {
        int wrong = 0;
        // The rectangles are fractions of the atlas: y = 0.5 with height 0.5 covers rows 32 to 63
        // when size is 64.
        for (int y = int(rects[i].y * size); y < int((rects[i].y + rects[i].height) * size); y++)
            for (int x = int(rects[i].x * size); x < int((rects[i].x + rects[i].width) * size); x++)
            {
                const uint8_t* d = &drawn[(size_t(y) * size + x) * 4];
                // Each channel may be off by one for rounding. A pixel adds at most 1 however many
                // channels differ, and alpha is not compared.
                wrong += std::abs(d[0] - colours[i].r) > 1 || std::abs(d[1] - colours[i].g) > 1 || std::abs(d[2] - colours[i].b) > 1;
            }
        EXPECT_EQ(0, wrong) << "texture " << i;
    }
    // The list holds the atlas as well as its three sources, so this loop destroys all four.
    for (Texture2D* t : made)
        DestroySingleObject(t);
}
