// Meshes and dynamic chunks on Mesa: a mesh uploaded through its draw
// buffers and drawn with a program (its own colours, then a channel it lacks
// read from the device's default stream), drawn again from its CPU copy
// after the context lost its buffers and on a device made anew, and one
// dynamic chunk of three vertices
// drawn through the dynamic vertex buffer, and a mesh built through the
// editing API, blend-shaped and skinned on the CPU. Pixels are read back and
// compared with the colours drawn. Run in both modes.
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Graphics/Mesh/GenericDynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/GfxDevice/opengles/MeshGLESTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SharedMeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SkinMeshInfo.h"

namespace
{
    testing::Environment* const s_MeshEnvironment = AddMeshTestEnvironmentOnce();

    const uint32_t kPositionColor = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
}

class MeshGLESTest : public MeshFrameGLESTest
{
protected:
    void Use(TestProgramGLES& p)
    {
        ASSERT_TRUE(p.program->IsSupported());
        UseVertexProgram(*m_Device, p, nullptr, m_Buffer);
    }
    // One triangle over the whole screen; colours only when colour is given.
    void BuildScreenTriangle(Mesh& mesh, const ColorRGBA32* colour)
    {
        mesh.ResizeVertices(3, colour != nullptr ? kPositionColor : (1u << kShaderChannelVertex));
        VertexData& data = mesh.GetWritableVertexData();
        const Vector3f corners[3] = { Vector3f(-1, -1, 0), Vector3f(3, -1, 0), Vector3f(-1, 3, 0) };
        for (int v = 0; v < 3; v++)
        {
            data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[v] = corners[v];
            if (colour != nullptr)
                data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor)[v] = *colour;
        }
        const uint16_t indices[3] = { 0, 1, 2 };
        mesh.SetIndexBuffer(indices, 3);
        SubMesh& sm = mesh.GetWritableSubMeshes()[0];
        sm.indexCount = 3;
        sm.vertexCount = 3;
    }
    void DrawMesh(Mesh& mesh, TestProgramGLES& p)
    {
        MeshBuffers buffers;
        ASSERT_TRUE(mesh.GetMeshBuffers(buffers, kPositionColor));
        const DrawBuffersRange range = mesh.GetSubMeshDrawBuffersRange(0, false);
        m_Device->DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl,
            p.Channels());
        EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // Pixels of the back buffer that are not rgba.
    int CountOtherPixels(const uint8_t rgba[4])
    {
        const std::vector<uint8_t> pixels = ReadBack();
        int other = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            other += memcmp(&pixels[i], rgba, 4) != 0 ? 1 : 0;
        return other;
    }
};

TEST_F(MeshGLESTest, AnUploadedMeshDrawsItsColoursAndDefaultsWhatItLacks)
{
    TestProgramGLES p(kVertexColorProgramGLES);
    Use(p);
    MeshHolder coloured;
    const ColorRGBA32 orange(255, 128, 0, 255);
    BuildScreenTriangle(*coloured, &orange);
    DrawMesh(*coloured, p);
    const uint8_t expected[4] = { 255, 128, 0, 255 };
    EXPECT_EQ(CountOtherPixels(expected), 0);

    // No colours: the shader reads the default stream's white.
    MeshHolder plain;
    BuildScreenTriangle(*plain, nullptr);
    DrawMesh(*plain, p);
    const uint8_t white[4] = { 255, 255, 255, 255 };
    EXPECT_EQ(CountOtherPixels(white), 0);
}

TEST_F(MeshGLESTest, ALostContextMakesTheMeshBuffersAgainFromTheCpuCopy)
{
    TestProgramGLES p(kVertexColorProgramGLES);
    Use(p);
    MeshHolder mesh;
    const ColorRGBA32 teal(0, 128, 128, 255);
    BuildScreenTriangle(*mesh, &teal);
    DrawMesh(*mesh, p);
    const GfxBuffer* before = mesh->GetSharedMeshRenderingData().m_VertexStreams[0].buffer;

    // The context's buffers are gone; the device reloads its resources.
    m_Device->ReloadResources();
    EXPECT_EQ(mesh->GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty), 0) << "uploaded again at once";
    EXPECT_NE(mesh->GetSharedMeshRenderingData().m_VertexStreams[0].buffer, nullptr);
    (void)before;
    BeginUnculledFrameGLES(*m_Device);
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    Use(p);
    DrawMesh(*mesh, p);
    const uint8_t expected[4] = { 0, 128, 128, 255 };
    EXPECT_EQ(CountOtherPixels(expected), 0);

    // Buffers that report themselves lost are found at the next draw as well.
    m_Device->ResetAllBuffers();
    EXPECT_TRUE(mesh->GetSharedMeshRenderingData().m_VertexStreams[0].buffer->IsLost());
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
    DrawMesh(*mesh, p);
    EXPECT_EQ(CountOtherPixels(expected), 0);
}

// A device destroyed and made anew (a restart in the same process) draws the
// meshes drawn on the old one: unloaded with the old device, they upload on
// the new one and are drawn through its own declarations, never the freed
// ones their vertex format kept from the last draw, and the one without
// colours reads the new device's default stream.
TEST_F(MeshGLESTest, MeshesDrawnOnADeviceMadeAnewUseThatDevicesDeclarations)
{
    MeshHolder coloured;
    MeshHolder plain;
    const ColorRGBA32 orange(255, 128, 0, 255);
    BuildScreenTriangle(*coloured, &orange);
    BuildScreenTriangle(*plain, nullptr);
    {
        TestProgramGLES p(kVertexColorProgramGLES);
        Use(p);
        DrawMesh(*coloured, p);
        DrawMesh(*plain, p);
    }
    coloured->UnloadFromGfxDevice();
    plain->UnloadFromGfxDevice();
    ASSERT_TRUE(RestartDeviceAtLevel(m_Device, static_cast<GfxDeviceLevelGL>(m_Device->GetDeviceLevel())));
    BeginClearedIdentityFrameGLES(*m_Device);

    TestProgramGLES p(kVertexColorProgramGLES);
    Use(p);
    const uint8_t expectedOrange[4] = { 255, 128, 0, 255 };
    const uint8_t white[4] = { 255, 255, 255, 255 };
    struct Case
    {
        const char* what;
        Mesh* mesh;
        const uint8_t* expected;
    };
    const Case cases[] = { { "its own colours", coloured.mesh, expectedOrange }, { "the default stream's white", plain.mesh, white } };
    for (const Case& c : cases)
    {
        MeshBuffers buffers;
        ASSERT_TRUE(c.mesh->GetMeshBuffers(buffers, kPositionColor));
        const VertexChannelsInfo layout =
            c.mesh->GetSharedMeshRenderingData().m_VertexFormat->BuildDeclarationChannels(kPositionColor, nullptr);
        EXPECT_EQ(buffers.vertexDecl, m_Device->GetVertexDeclaration(layout)) << c.what;
        DrawMesh(*c.mesh, p);
        EXPECT_EQ(CountOtherPixels(c.expected), 0) << c.what;
    }
}

TEST_F(MeshGLESTest, OneDynamicChunkOfThreeVerticesIsDrawn)
{
    TestProgramGLES p(kVertexColorProgramGLES);
    Use(p);
    DynamicVBO& vbo = m_Device->GetDynamicVBO();
    const bool streaming = GetGraphicsCaps().gles.hasMapBufferRangeForDynamics;
    EXPECT_EQ(static_cast<GenericDynamicVBO&>(vbo).GetBufferMode(), streaming ? kGfxBufferModeStream : kGfxBufferModeDynamic);
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(vbo.GetChunk(sizeof(PositionColorVertexGLES), 3, 0, kPrimitiveTriangles, &handle));
    PositionColorVertexGLES* v = static_cast<PositionColorVertexGLES*>(handle.vbPtr);
    v[0] = PositionColorVertexGLES{ -1, -1, 0, { 40, 80, 160, 255 } };
    v[1] = PositionColorVertexGLES{ 3, -1, 0, { 40, 80, 160, 255 } };
    v[2] = PositionColorVertexGLES{ -1, 3, 0, { 40, 80, 160, 255 } };
    vbo.ReleaseChunk(handle, 3, 0);
    vbo.DrawChunk(handle, p.Channels(), kPositionColor, m_Device->GetVertexDeclaration(PositionColorLayoutGLES()));
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const uint8_t expected[4] = { 40, 80, 160, 255 };
    EXPECT_EQ(CountOtherPixels(expected), 0);
    if (streaming)
    {
        EXPECT_EQ(static_cast<GenericDynamicVBO&>(vbo).GetVertexBuffer(0)->GetBufferSize(), 0x100000u) << "the 1 MiB minimum";
    }
}

// Chunks written one after another before any is drawn share the streaming
// buffer's one open write; each draw must still see its chunk's bytes (the
// write is committed before the first draw), drawn in any order, and a chunk
// written after those draws must be drawn too. Four vertical strips, each in
// its own colour: two without indices, one indexed, and one after the draws.
// Through the device's own dynamic buffer (streaming where ranges can be
// mapped) and one in the per-chunk mode on the same device.
TEST_F(MeshGLESTest, DynamicChunksWrittenBeforeTheirDrawsAreEachDrawnWithTheirOwnBytes)
{
    TestProgramGLES p(kVertexColorProgramGLES);
    Use(p);
    VertexDeclaration* decl = m_Device->GetVertexDeclaration(PositionColorLayoutGLES());
    const uint8_t colours[4][4] = { { 200, 30, 30, 255 }, { 30, 200, 30, 255 }, { 30, 30, 200, 255 }, { 200, 200, 30, 255 } };
    GenericDynamicVBO perChunk(*m_Device, kGfxBufferModeDynamic, 0, 0);
    DynamicVBO* vbos[2] = { &m_Device->GetDynamicVBO(), &perChunk };
    for (DynamicVBO* vbo : vbos)
    {
        SCOPED_TRACE(static_cast<GenericDynamicVBO*>(vbo)->GetBufferMode() == kGfxBufferModeStream ? "streaming" : "per chunk");
        m_Device->Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        auto write = [&](int strip, bool indexed) {
            DynamicVBOChunkHandle handle;
            EXPECT_TRUE(vbo->GetChunk(sizeof(PositionColorVertexGLES), 4, indexed ? 6 : 0,
                indexed ? kPrimitiveTriangles : kPrimitiveTriangleStrip, &handle));
            if (handle.vbPtr == nullptr)
                return handle;
            const float x0 = -1 + 0.5f * strip, x1 = x0 + 0.5f;
            // As a strip: bottom left, bottom right, top left, top right.
            const float xs[4] = { x0, x1, x0, x1 };
            const float ys[4] = { -1, -1, 1, 1 };
            PositionColorVertexGLES* v = static_cast<PositionColorVertexGLES*>(handle.vbPtr);
            for (int i = 0; i < 4; i++)
                v[i] = PositionColorVertexGLES{ xs[i], ys[i], 0, { colours[strip][0], colours[strip][1], colours[strip][2], colours[strip][3] } };
            if (indexed)
            {
                const uint16_t indices[6] = { 0, 1, 2, 2, 1, 3 };
                memcpy(handle.ibPtr, indices, sizeof(indices));
            }
            vbo->ReleaseChunk(handle, 4, indexed ? 6 : 0);
            return handle;
        };
        const DynamicVBOChunkHandle chunks[3] = { write(0, false), write(1, true), write(2, false) };
        for (int c = 2; c >= 0; c--)
        {
            vbo->DrawChunk(chunks[c], p.Channels(), kPositionColor, decl);
            EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "strip " << c;
        }
        const DynamicVBOChunkHandle last = write(3, false);
        vbo->DrawChunk(last, p.Channels(), kPositionColor, decl);
        EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        // Each strip's middle column of pixels, all rows, in its colour.
        const std::vector<uint8_t> pixels = ReadBack();
        for (int strip = 0; strip < 4; strip++)
        {
            const int x = (2 * strip + 1) * m_Width / 8;
            int other = 0;
            for (int y = 0; y < m_Height; y++)
                other += memcmp(&pixels[(size_t(y) * m_Width + x) * 4], colours[strip], 4) != 0 ? 1 : 0;
            EXPECT_EQ(other, 0) << "strip " << strip;
        }
        const GenericDynamicVBO& generic = *static_cast<GenericDynamicVBO*>(vbo);
        EXPECT_EQ(generic.GetVertexBufferCount(), generic.GetBufferMode() == kGfxBufferModeStream ? 1u : 4u);
    }
}

// A mesh built through the editing API, given two bones and one blend shape,
// deformed on the CPU into a copy of itself and drawn. The expected rectangle
// comes from the same vertices moved by a plain loop (delta times weight,
// then the blended matrix); pixels clear of its edges by two pixels must be
// the mesh's colour inside and the clear colour outside.
TEST_F(MeshGLESTest, ASkinnedAndShapedMeshDrawsWhereAPlainLoopPutsIt)
{
    TestProgramGLES p(kVertexColorProgramGLES);
    Use(p);
    MeshHolder source;
    const Vector3f corners[4] = { Vector3f(-0.5F, -0.5F, 0), Vector3f(0.5F, -0.5F, 0), Vector3f(0.5F, 0.5F, 0), Vector3f(-0.5F, 0.5F, 0) };
    source->SetVertices(corners, 4);
    const ColorRGBA32 green(20, 200, 60, 255);
    const ColorRGBA32 colours[4] = { green, green, green, green };
    source->SetColors(colours, 4);
    const uint16_t quad[4] = { 0, 1, 2, 3 };
    ASSERT_TRUE(source->SetIndices(quad, 4, 0, kPrimitiveQuads));
    Matrix4x4f bones[2];
    bones[0].SetIdentity();
    bones[0].Get(0, 3) = 0.4F;
    bones[1].SetIdentity();
    bones[1].Get(0, 0) = 1.2F;
    bones[1].Get(1, 1) = 0.8F;
    bones[1].Get(1, 3) = -0.2F;
    source->SetBindposes(bones, 2);
    BoneInfluence influences[4];
    for (BoneInfluence& b : influences)
    {
        b.weight[0] = 0.25F;
        b.weight[1] = 0.75F;
        b.boneIndex[0] = 0;
        b.boneIndex[1] = 1;
    }
    ASSERT_TRUE(source->SetBoneWeights(influences, 4));
    BlendShapeData shapes;
    BlendShapeChannel channel;
    InitializeChannel("wider", 0, 1, channel);
    shapes.channels.push_back(channel);
    const Vector3f deltas[4] = { Vector3f(0, 0, 0), Vector3f(0.2F, 0, 0), Vector3f(0.2F, 0, 0), Vector3f(0, 0, 0) };
    BlendShape frame;
    SetBlendShapeVertices(deltas, nullptr, nullptr, shapes.vertices, frame, 4);
    shapes.shapes.push_back(frame);
    shapes.fullWeights.push_back(100.0F);
    source->SwapBlendShapeData(shapes);

    // The drawn mesh: the same layout, its first stream the skinned positions.
    MeshHolder drawn;
    Matrix4x4f identity;
    identity.SetIdentity();
    drawn->CopyTransformed(*source, identity);
    const VertexData& in = source->GetVertexData();
    const StreamInfo& stream = in.GetStream(in.GetChannel(kShaderChannelVertex).stream);
    SkinMeshInfo* info = SkinMeshInfo::Allocate(2, 1, false);
    memcpy(info->cachedPose, bones, sizeof(bones));
    info->blendShapeWeights[0] = 50.0F;
    info->blendShapeData = &source->GetBlendShapeData();
    info->bonesPerVertex = 2;
    info->influences = source->GetSkinInfluence(2);
    info->meshData = source->AcquireSharedMeshData();
    info->source = info->meshData->m_VertexData.GetDataPtr() + stream.offset;
    VertexData& out = drawn->GetWritableVertexData();
    info->destination = out.GetDataPtr() + out.GetStream(out.GetChannel(kShaderChannelVertex).stream).offset;
    info->sourceStride = info->destinationStride = stream.stride;
    info->vertexCount = 4;
    DeformSkinnedMeshJob(info);
    drawn->SetChannelsDirty(1u << kShaderChannelVertex, false);

    MinMaxAABB expected;
    for (int v = 0; v < 4; v++)
    {
        const Vector3f shaped = corners[v] + deltas[v] * 0.5F;
        Vector3f skinned = Vector3f::zero;
        for (int b = 0; b < 2; b++)
            skinned = skinned + bones[b].MultiplyPoint3(shaped) * influences[v].weight[b];
        expected.Encapsulate(skinned);
    }
    DrawMesh(*drawn, p);
    std::vector<uint8_t> pixels(static_cast<size_t>(m_Width) * m_Height * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const float x0 = (expected.GetMin().x + 1) * 0.5F * m_Width, x1 = (expected.GetMax().x + 1) * 0.5F * m_Width;
    const float y0 = (expected.GetMin().y + 1) * 0.5F * m_Height, y1 = (expected.GetMax().y + 1) * 0.5F * m_Height;
    int wrong = 0, inside = 0;
    for (int y = 0; y < m_Height; y++)
        for (int x = 0; x < m_Width; x++)
        {
            const float cx = x + 0.5F, cy = y + 0.5F;
            const bool in = cx > x0 + 2 && cx < x1 - 2 && cy > y0 + 2 && cy < y1 - 2;
            const bool out = cx < x0 - 2 || cx > x1 + 2 || cy < y0 - 2 || cy > y1 + 2;
            const uint8_t* px = &pixels[(static_cast<size_t>(y) * m_Width + x) * 4];
            const uint8_t want[4] = { in ? green.r : uint8_t(0), in ? green.g : uint8_t(0), in ? green.b : uint8_t(0), 255 };
            if (in || out)
                wrong += memcmp(px, want, 4) != 0 ? 1 : 0;
            inside += in ? 1 : 0;
        }
    EXPECT_GT(inside, m_Width * m_Height / 8);
    EXPECT_EQ(wrong, 0);
}
