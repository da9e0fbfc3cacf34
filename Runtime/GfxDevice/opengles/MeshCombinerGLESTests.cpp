// Combined meshes on Mesa: two coloured quads combined with their
// transforms (one of them mirrored and stretched) are uploaded and drawn as
// one mesh, and the picture is compared with the two sources drawn one by
// one with the same transforms as the device's world matrix.
#include "Runtime/GfxDevice/opengles/MeshGLESTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshCombiner.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"

namespace
{
    const uint32_t kCombinePositionColor = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);

    // The mesh classes are registered by the mesh drawing tests' environment in this program.
    class MeshCombinerGLESTest : public MeshFrameGLESTest
    {
    protected:
        // A quad of side 0.5 around the origin in one colour.
        void BuildQuad(Mesh& mesh, const ColorRGBA32& color)
        {
            const Vector3f corners[] = {Vector3f(-0.25F, -0.25F, 0), Vector3f(0.25F, -0.25F, 0), Vector3f(0.25F, 0.25F, 0), Vector3f(-0.25F, 0.25F, 0)};
            const ColorRGBA32 colors[] = {color, color, color, color};
            const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
            mesh.SetVertices(corners, 4);
            mesh.SetColors(colors, 4);
            ASSERT_TRUE(mesh.SetIndices(indices, 6, 0, kPrimitiveTriangles));
        }
        void Draw(Mesh& mesh, TestProgramGLES& p, const Matrix4x4f& world)
        {
            m_Device->SetWorldMatrix(world);
            UseVertexProgram(*m_Device, p, nullptr, m_Buffer);
            MeshBuffers buffers;
            ASSERT_TRUE(mesh.GetMeshBuffers(buffers, kCombinePositionColor));
            for (uint32_t s = 0; s < mesh.GetSubMeshCount(); s++)
            {
                const DrawBuffersRange range = mesh.GetSubMeshDrawBuffersRange(s, false);
                m_Device->DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl,
                                      p.Channels());
            }
            EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        // The pixel at normalised device coordinates (x, y).
        const uint8_t* At(const std::vector<uint8_t>& pixels, float x, float y)
        {
            const int px = int((x * 0.5F + 0.5F) * float(m_Width)), py = int((y * 0.5F + 0.5F) * float(m_Height));
            return &pixels[(size_t(py) * m_Width + px) * 4];
        }

    };
}

TEST_F(MeshCombinerGLESTest, ACombinedMeshDrawsLikeItsPartsDrawnWithTheirTransforms)
{
    TestProgramGLES p(kVertexColorProgramGLES);
    ASSERT_TRUE(p.program->IsSupported());
    MeshHolder red, green, combined;
    BuildQuad(*red, ColorRGBA32(255, 0, 0, 255));
    BuildQuad(*green, ColorRGBA32(0, 255, 0, 255));
    Matrix4x4f left = Matrix4x4f::identity, right = Matrix4x4f::identity;
    left.Get(0, 3) = -0.5F;
    right.Get(0, 0) = -1.5F; // mirrored and stretched
    right.Get(1, 1) = 0.75F;
    right.Get(0, 3) = 0.5F;
    right.Get(1, 3) = 0.25F;

    CombineInstances instances(kMemTempAlloc);
    CombineInstance a, b;
    a.mesh = red.mesh;
    a.transform = left;
    b.mesh = green.mesh;
    b.transform = right;
    instances.push_back(a);
    instances.push_back(b);
    CombineMeshes(instances, *combined, true, true);
    ASSERT_EQ(8u, combined->GetVertexCount());

    Draw(*combined, p, Matrix4x4f::identity);
    const std::vector<uint8_t> together = ReadBack();
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    Draw(*red, p, left);
    Draw(*green, p, right);
    const std::vector<uint8_t> apart = ReadBack();

    // The parts are where their transforms put them, and the background stays black.
    const uint8_t redPixel[] = {255, 0, 0, 255}, greenPixel[] = {0, 255, 0, 255}, black[] = {0, 0, 0, 255};
    EXPECT_EQ(0, memcmp(At(apart, -0.5F, 0), redPixel, 4));
    EXPECT_EQ(0, memcmp(At(apart, 0.5F + 0.3F, 0.25F + 0.15F), greenPixel, 4));
    EXPECT_EQ(0, memcmp(At(apart, 0, -0.8F), black, 4));
    // Only pixels on the quads' edges may round differently between the
    // CPU-moved and the GPU-moved corners.
    size_t differing = 0;
    for (size_t i = 0; i < together.size(); i += 4)
        differing += memcmp(&together[i], &apart[i], 4) != 0 ? 1 : 0;
    EXPECT_LE(differing, size_t(2 * (m_Width + m_Height)));
    EXPECT_EQ(0, memcmp(At(together, -0.5F, 0), redPixel, 4));
    EXPECT_EQ(0, memcmp(At(together, 0.5F + 0.3F, 0.25F + 0.15F), greenPixel, 4));
}
