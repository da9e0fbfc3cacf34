// Mesh upload and draw buffers on the recording null device: what an upload
// sends (buffer sizes, modes, names, the triangle copies of quads and
// strips), the buffers and declaration of a draw, the four-stream limit with
// an additional mesh, lost and unloaded buffers made again from the CPU
// copy, the skin source buffers, the conversion of formats the device cannot
// read, the dynamic-batching size test, and a device made anew meeting
// nothing the old one made. Meshes are built in the tests.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SharedMeshRenderingData.h"
#include "Runtime/Math/Half.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

using namespace MeshTestMasks;

namespace
{

    // One sub-mesh over all indices and vertices.
    void BuildMesh(Mesh& mesh, uint32_t vertexCount, uint32_t channels, const std::vector<uint16_t>& indices,
        int topology = kPrimitiveTriangles)
    {
        // The vertex memory has to exist before the iterator is made. Positions differ per vertex,
        // for example vertex 4 gets (4, 1, 0), so a byte comparison of an uploaded buffer with the
        // CPU copy notices vertices that are missing or out of order.
        mesh.ResizeVertices(vertexCount, channels);
        StrideIterator<Vector3f> positions = mesh.GetWritableVertexData().MakeStrideIterator<Vector3f>(kShaderChannelVertex);
        for (uint32_t v = 0; v < vertexCount; v++)
            positions[v] = Vector3f(float(v), float(v % 3), 0);
        mesh.SetIndexBuffer(indices.data(), static_cast<uint32_t>(indices.size()));
        // Sub-mesh 0 is taken as already present in the mesh; nothing here adds one. Calling
        // BuildMesh again on the same mesh rewrites this sub-mesh, which the tests use to change a
        // mesh that was already drawn.
        SubMesh& sm = mesh.GetWritableSubMeshes()[0];
        // Offsets into the indices are in bytes while counts are in indices, so index n of the
        // 16-bit buffer starts at byte 2n.
        sm.firstByte = 0;
        sm.indexCount = static_cast<uint32_t>(indices.size());
        sm.topology = topology;
        sm.firstVertex = 0;
        sm.vertexCount = vertexCount;
    }

    // The layout channels split over streams as the masks say.
    void BuildStreams(Mesh& mesh, uint32_t vertexCount, const VertexStreamsLayout& streams)
    {
        // Resize wants the union of the channels beside their split over streams. Masks { kPos,
        // kNormal, 0, 0 } give kPos | kNormal; a zero mask is an empty stream and adds nothing.
        uint32_t mask = 0;
        for (uint32_t m : streams.channelMasks)
            mask |= m;
        // Replaces the vertex data and leaves indices and sub-meshes alone, so it can follow
        // BuildMesh on the same mesh. No values are written here: callers look at streams, buffers
        // and declarations, not at vertex contents.
        mesh.GetWritableVertexData().Resize(vertexCount, mask, 0, streams, VertexLayouts::kVertexChannelsDefault);
    }

    // Makes a recording device current around each test. The device logs its calls as strings,
    // which Count searches, and its buffers keep their bytes, which Bytes and Indices read back.
    struct MeshUpload : public ::testing::Test
    {
        void SetUp() override { SetGfxDevice(&device); }
        void TearDown() override
        {
            // Declarations are released while the device is still the current one; after the next
            // line there is no current device left. The device itself is a member and so outlives
            // this function.
            GetMeshVertexFormatManager().ReleaseAll();
            SetGfxDevice(nullptr);
        }
        // Matches from the start of the recorded call, so a prefix may stop in the middle of the
        // arguments. A cut number matches longer ones too: "UpdateBuffer(ptr,0,0,12" also counts
        // an upload of 128 bytes. End the prefix with a comma or bracket where that matters.
        int Count(const std::string& prefix) const
        {
            return static_cast<int>(std::count_if(device.GetCalls().begin(), device.GetCalls().end(),
                [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
        }
        // The cast is unchecked: the buffer must be non-null and made by a null device. The result
        // is a reference into the buffer, so it must not be used after the buffer is deleted.
        const std::vector<uint8_t>& Bytes(GfxBuffer* buffer) { return static_cast<GfxBufferNull*>(buffer)->data; }
        std::vector<uint16_t> Indices(GfxBuffer* buffer)
        {
            // Reads the raw bytes as 16-bit indices by copying, which needs no particular
            // alignment of the byte array. 40 bytes give 20 indices.
            const std::vector<uint8_t>& bytes = Bytes(buffer);
            std::vector<uint16_t> out(bytes.size() / 2);
            memcpy(out.data(), bytes.data(), out.size() * 2);
            return out;
        }
        GfxDeviceNull device;
    };

    // Keeps a full copy of the caps and writes it back at the end of the scope, also when an
    // ASSERT leaves the test early. Declare it before the first change to the caps, or the changed
    // values are what gets saved.
    struct CapsOverride
    {
        GraphicsCaps saved = GetGraphicsCaps();
        ~CapsOverride() { GetGraphicsCaps() = saved; }
    };
}

TEST_F(MeshUpload, EachStreamAndTheIndicesAreUploadedOnceWithTheMeshName)
{
    MeshHolder mesh;
    mesh->SetName("Box");
    // The three channels share one stream: position 12 bytes, normal 12 and texture coordinate 8
    // make the stride of 32. The draw asks for no normal, yet the stride stays 32, because the
    // buffer holds whole vertices and just the declaration leaves the normal out.
    BuildMesh(*mesh, 4, kPos | kNormal | kUV0, { 0, 1, 2, 2, 1, 3 });
    MeshBuffers out;
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos | kUV0));
    EXPECT_EQ(out.vertexStreamCount, 1);
    EXPECT_EQ(out.vertexStreams[0].stride, 32u);
    ASSERT_NE(out.indexBuffer, nullptr);
    // In the recorded call the first number is the upload mode, the third the size in bytes and
    // the last whether the data is handed over (1) or copied (0).
    EXPECT_EQ(Count("UpdateBuffer(ptr,0,0,128,1)"), 1) << "4 vertices of 32 bytes, static, handed over";
    EXPECT_EQ(Count("UpdateBuffer(ptr,0,0,12,1)"), 1) << "six own indices, handed over";
    // One name for the vertex buffer and one for the index buffer.
    EXPECT_EQ(Count("SetBufferName(ptr,Box)"), 2);
    EXPECT_EQ(memcmp(Bytes(out.vertexStreams[0].buffer).data(), mesh->GetVertexData().GetDataPtr(), 128), 0);
    const VertexChannelsInfo& declared = GfxDeviceNull::GetDeclarationChannels(out.vertexDecl);
    EXPECT_EQ(declared.channels[kShaderChannelTexCoord0], mesh->GetVertexData().GetChannel(kShaderChannelTexCoord0));
    EXPECT_FALSE(declared.channels[kShaderChannelNormal].IsValid()) << "the shader does not read it";

    // Empties the record so that the counts below see just the second draw.
    device.ClearCalls();
    MeshBuffers again;
    ASSERT_TRUE(mesh->GetMeshBuffers(again, kPos | kUV0));
    EXPECT_EQ(Count("UpdateBuffer"), 0) << "a clean mesh is not uploaded again";
    EXPECT_EQ(again.vertexDecl, out.vertexDecl);
    EXPECT_EQ(again.vertexStreams[0].buffer, out.vertexStreams[0].buffer);

    mesh->MarkDynamic();
    // Called for its side effect: asking for writable vertex data marks the vertices dirty, even
    // though nothing is written. The indices are not touched and stay clean.
    mesh->GetWritableVertexData();
    ASSERT_TRUE(mesh->GetMeshBuffers(again, kPos | kUV0));
    EXPECT_EQ(Count("UpdateBuffer(ptr,1,0,128,1)"), 1) << "a dynamic mesh uploads in the dynamic mode";
    // The shortened prefix would also match a static upload of 128 bytes, but the vertex upload
    // above went out in mode 1, so a match here could not come from it.
    EXPECT_EQ(Count("UpdateBuffer(ptr,0,0,12"), 0) << "only what is dirty";
}

TEST_F(MeshUpload, QuadsAndStripsUploadTheirTriangleCopiesAndDrawThemWhereTheTopologyIsNotDrawn)
{
    MeshHolder quads;
    BuildMesh(*quads, 8, kPos, { 0, 1, 2, 3, 4, 5, 6, 7 }, kPrimitiveQuads);
    MeshBuffers out;
    // Has to be read before the first GetMeshBuffers, which makes the buffers that the later size
    // includes.
    const size_t before = quads->GetRuntimeMemorySize();
    ASSERT_TRUE(quads->GetMeshBuffers(out, kPos));
    // The triangle copies stand behind the mesh's own indices in one buffer: 8 quad indices and 12
    // triangle indices are 20, at 2 bytes each 40. The last argument is 0 because this combined
    // array is not the mesh's own index memory.
    EXPECT_EQ(Count("UpdateBuffer(ptr,0,0,40,0)"), 1) << "8 + 12 indices, copied";
    EXPECT_EQ(quads->GetRuntimeMemorySize(), before + 40 + 8 * 12) << "the object's size counts its uploaded buffers";
    const std::vector<uint16_t> uploaded = Indices(out.indexBuffer);
    // The first eight are the quads as given. Behind them each quad a b c d becomes a b c, a c d,
    // so 4 5 6 7 gives 4 5 6, 4 6 7.
    const std::vector<uint16_t> expected = { 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 };
    EXPECT_EQ(uploaded, expected);
    // The second argument says whether the draw is tessellated. Without tessellation the range
    // points at the triangle copy, which starts after the 8 quad indices, at byte 16.
    DrawBuffersRange range = quads->GetSubMeshDrawBuffersRange(0, false);
    EXPECT_EQ(range.topology, kPrimitiveTriangles);
    EXPECT_EQ(range.firstIndexByte, 16u);
    EXPECT_EQ(range.indexCount, 12u);
    EXPECT_EQ(range.vertexCount, 8u);
    range = quads->GetSubMeshDrawBuffersRange(0, true);
    EXPECT_EQ(range.topology, kPrimitiveQuads) << "tessellation draws the quads";
    EXPECT_EQ(range.indexCount, 8u);

    MeshHolder strip;
    // A strip is the reverse case of quads: it is drawn as it is without tessellation and from its
    // triangle copy with it. The copy starts after the 6 strip indices, at byte 12, and holds two
    // triangles.
    BuildMesh(*strip, 5, kPos, { 0, 1, 2, 2, 3, 4 }, kPrimitiveTriangleStrip);
    ASSERT_TRUE(strip->GetMeshBuffers(out, kPos));
    EXPECT_EQ(strip->GetSubMeshDrawBuffersRange(0, false).topology, kPrimitiveTriangleStrip);
    range = strip->GetSubMeshDrawBuffersRange(0, true);
    EXPECT_EQ(range.topology, kPrimitiveTriangles);
    EXPECT_EQ(range.firstIndexByte, 12u);
    EXPECT_EQ(range.indexCount, 6u);
    EXPECT_EQ(strip->GetSubMeshDrawBuffersRange(7, false).indexCount, 0u) << "no such sub-mesh: nothing to draw";
}

// Calls the conversion directly, without a device or a mesh. It appends triangles to the index
// array and notes their place in the sub-mesh; the original indices keep their position.
TEST(ConvertSubMeshesToTriangles, QuadsAndStripsBecomeTriangleLists)
{
    struct Case
    {
        const char* name;
        int topology;
        std::vector<uint16_t> indices;
        // The indices expected behind the original ones; empty means that the array must not grow.
        std::vector<uint16_t> triangles;
    };
    // The strip 0 1 2 2 3 4 has four triples: 0 1 2 is kept, 1 2 2 and 2 2 3 repeat an index and
    // are dropped, and 2 3 4 starts at odd position 3, so its first two are swapped to 3 2 4 to
    // keep the winding. Dropped triples still count for odd and even.
    const Case cases[] = {
        { "strip: repeated triples dropped, odd ones swapped", kPrimitiveTriangleStrip, { 0, 1, 2, 2, 3, 4 }, { 0, 1, 2, 3, 2, 4 } },
        { "strip of two indices", kPrimitiveTriangleStrip, { 0, 1 }, {} },
        { "quads: the last two of ten dropped", kPrimitiveQuads, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 } },
        { "three quad indices", kPrimitiveQuads, { 0, 1, 2 }, {} },
        { "triangles stay", kPrimitiveTriangles, { 0, 1, 2 }, {} },
    };
    for (const Case& c : cases)
    {
        dynamic_array<SubMesh> subMeshes(kMemTempAlloc);
        SubMesh sm;
        sm.topology = c.topology;
        sm.indexCount = static_cast<uint32_t>(c.indices.size());
        subMeshes.push_back(sm);
        dynamic_array<uint16_t> indices(kMemTempAlloc);
        for (uint16_t i : c.indices)
            indices.push_back(i);
        ConvertSubMeshesToTriangles(subMeshes, indices);
        // Checked with ASSERT because the comparison below reads c.triangles.size() elements
        // behind the originals and would run past a shorter array.
        ASSERT_EQ(indices.size(), c.indices.size() + c.triangles.size()) << c.name;
        EXPECT_TRUE(std::equal(c.triangles.begin(), c.triangles.end(), indices.begin() + c.indices.size())) << c.name;
        // Where nothing is appended, the triangle fields of the sub-mesh are left unchecked.
        if (!c.triangles.empty())
        {
            // The copy starts behind the whole original array, including indices that form no full
            // quad: with ten quad indices it is at byte 20, not 16.
            EXPECT_EQ(subMeshes[0].trianglesFirstByte, c.indices.size() * 2) << c.name;
            EXPECT_EQ(subMeshes[0].trianglesIndexCount, c.triangles.size()) << c.name;
        }
    }

    // A range past the indices is not read.
    dynamic_array<SubMesh> subMeshes(kMemTempAlloc);
    SubMesh sm;
    sm.topology = kPrimitiveQuads;
    // Byte 8 is index 4, and 4 + 8 indices end at 12, past the 8 that exist. The sub-mesh is
    // skipped as a whole; the one quad that would still fit is not converted either.
    sm.firstByte = 8;
    sm.indexCount = 8;
    subMeshes.push_back(sm);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    indices.resize_initialized(8, 0);
    ConvertSubMeshesToTriangles(subMeshes, indices);
    EXPECT_EQ(indices.size(), 8u);
    EXPECT_EQ(subMeshes[0].trianglesIndexCount, 0u);
}

TEST_F(MeshUpload, AMeshWithoutVerticesHasNothingToDraw)
{
    MeshHolder mesh;
    MeshBuffers out;
    // Fills the result with leftovers so that clearing can be told from leaving untouched. The two
    // pointers are not real objects and may be compared but not followed.
    out.vertexStreamCount = 3;
    out.indexBuffer = reinterpret_cast<GfxBuffer*>(&out);
    out.vertexDecl = reinterpret_cast<VertexDeclaration*>(&out);
    out.vertexStreams[1].stride = 9;
    EXPECT_FALSE(mesh->GetMeshBuffers(out, kPos | kNormal));
    EXPECT_EQ(out.indexBuffer, nullptr);
    EXPECT_EQ(out.vertexStreamCount, 0);
    EXPECT_EQ(out.vertexDecl, nullptr);
    // Goes over the full array rather than up to vertexStreamCount, which is 0 by now, so the
    // stale stride in slot 1 is seen as well.
    for (const VertexStreamSource& s : out.vertexStreams)
    {
        EXPECT_EQ(s.buffer, nullptr);
        EXPECT_EQ(s.stride, 0u);
    }
}

TEST_F(MeshUpload, MissingChannelsAreDrawnFromDefaultStreamsThatLineUpWithTheDeclaration)
{
    MeshHolder mesh;
    // The mesh has one stream with position and the first texture coordinate. Of the channels
    // asked for below, the second texture coordinate repeats the first, while normal and tangent
    // need default values.
    BuildMesh(*mesh, 3, kPos | kUV0, { 0, 1, 2 });
    MeshBuffers out;
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos | kNormal | kUV0 | kUV1 | kTangent));
    ASSERT_EQ(out.vertexStreamCount, 2);
    const VertexChannelsInfo& declared = GfxDeviceNull::GetDeclarationChannels(out.vertexDecl);
    EXPECT_EQ(declared.channels[kShaderChannelTexCoord1], declared.channels[kShaderChannelTexCoord0]);
    // Normal and tangent come from the same default stream, at offsets 0 and 4 of its 8 bytes. It
    // follows the mesh's single stream, so it is number 1.
    EXPECT_EQ(declared.channels[kShaderChannelNormal].stream, 1);
    EXPECT_EQ(declared.channels[kShaderChannelNormal].offset, 0);
    EXPECT_EQ(declared.channels[kShaderChannelTangent].stream, 1);
    EXPECT_EQ(declared.channels[kShaderChannelTangent].offset, 4);
    EXPECT_EQ(out.vertexStreams[1].stride, 8u);
    const uint8_t group1[8] = { 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00 };
    EXPECT_EQ(memcmp(Bytes(out.vertexStreams[1].buffer).data(), group1, 8), 0);

    // A repeated texture coordinate before a defaulted channel opens no
    // stream, so the tangent's stream is where the declaration says.
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos | kUV1 | kColor | kTangent));
    const VertexChannelsInfo& repeated = GfxDeviceNull::GetDeclarationChannels(out.vertexDecl);
    // Stream 0 is the mesh's, then one default stream for the colour and another for the tangent,
    // which belong to different groups. If the repeated coordinate took a slot too, the tangent
    // would read from the wrong buffer.
    ASSERT_EQ(out.vertexStreamCount, 3);
    const ChannelInfo& color = repeated.channels[kShaderChannelColor];
    const ChannelInfo& tangent = repeated.channels[kShaderChannelTangent];
    EXPECT_EQ(color.stream, 1);
    EXPECT_EQ(tangent.stream, 2);
    const uint8_t group0[8] = { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00 };
    // Looks the buffer up through the stream number in the declaration, so the check fails if
    // declaration and bound streams disagree.
    EXPECT_EQ(memcmp(Bytes(out.vertexStreams[color.stream].buffer).data(), group0, 8), 0);
    EXPECT_EQ(memcmp(Bytes(out.vertexStreams[tangent.stream].buffer).data(), group1, 8), 0);
}

TEST_F(MeshUpload, AnAdditionalMeshAddsItsStreamsAndNoMoreThanFourAreDescribed)
{
    MeshHolder mesh;
    BuildMesh(*mesh, 3, kPos, { 0, 1, 2 });
    // Gives the mesh two streams. The indices set by BuildMesh stay, since just the vertex data is
    // replaced.
    BuildStreams(*mesh, 3, VertexStreamsLayout{ { kPos, kNormal, 0, 0 } });
    MeshHolder extra;
    BuildStreams(*extra, 3, VertexStreamsLayout{ { kColor, kUV0, kUV1, 0 } });
    MeshBuffers own;
    // Uploads the additional mesh and keeps its buffers for the comparison below. Three streams
    // come back although just the colour is asked for: a mesh's streams are bound regardless of
    // which of them the channels use.
    ASSERT_TRUE(extra->GetMeshBuffers(own, kColor));
    ASSERT_EQ(own.vertexStreamCount, 3);

    LogCapture log;
    MeshBuffers out;
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos | kNormal | kColor | kTangent, extra.mesh));
    // 2 + 3 streams would be five, so the last one is cut. With the four slots full there is no
    // room for the tangent's default stream either.
    EXPECT_EQ(out.vertexStreamCount, 4) << "two own streams, two of the additional mesh's three";
    EXPECT_EQ(out.vertexStreams[2].buffer, own.vertexStreams[0].buffer);
    EXPECT_NE(log.Text().find("more than 4 vertex streams"), std::string::npos);
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos | kNormal | kColor | kTangent, extra.mesh));
    EXPECT_EQ(CapturedLogTypes().size(), 1u) << "logged once";

    // With one additional stream the sum is 2 + 1 = 3, which leaves the last slot for the
    // tangent's default stream.
    MeshHolder small;
    BuildStreams(*small, 3, VertexStreamsLayout{ { kColor, 0, 0, 0 } });
    ASSERT_TRUE(small->GetMeshBuffers(own, kColor));
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos | kNormal | kColor | kTangent, small.mesh));
    EXPECT_EQ(out.vertexStreamCount, 4) << "two own, one additional, the tangent's default stream";
    const VertexChannelsInfo& declared = GfxDeviceNull::GetDeclarationChannels(out.vertexDecl);
    // Streams of the additional mesh are numbered after the mesh's own: its stream 0 becomes 0 + 2
    // = 2.
    EXPECT_EQ(declared.channels[kShaderChannelColor].stream, 2);
    EXPECT_EQ(declared.channels[kShaderChannelTangent].stream, 3);
}

TEST_F(MeshUpload, LostAndUnloadedBuffersAreMadeAgainFromTheCpuCopy)
{
    MeshHolder mesh;
    BuildMesh(*mesh, 3, kPos, { 0, 1, 2 });
    MeshBuffers out;
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos));

    // Marks the buffer as lost without touching the mesh's dirty flags, so the next draw has to
    // notice the loss from the buffer itself.
    static_cast<GfxBufferNull*>(out.vertexStreams[0].buffer)->SetLost();
    device.ClearCalls();
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos));
    // A lost buffer is deleted and replaced, not filled again. Pointers taken from an earlier
    // GetMeshBuffers are then stale, which is why out is fetched anew before it is read.
    EXPECT_EQ(Count("DeleteBuffer"), 1);
    EXPECT_EQ(Count("CreateVertexBuffer"), 1);
    // 3 vertices of 12 bytes. The prefix for the indices, 3 of 2 bytes, ends in a comma so that it
    // cannot match sizes such as 60.
    EXPECT_EQ(Count("UpdateBuffer(ptr,0,0,36,1)"), 1);
    EXPECT_EQ(Count("UpdateBuffer(ptr,0,0,6,"), 0) << "the indices were not lost";
    EXPECT_EQ(memcmp(Bytes(out.vertexStreams[0].buffer).data(), mesh->GetVertexData().GetDataPtr(), 36), 0);

    static_cast<GfxBufferNull*>(out.indexBuffer)->SetLost();
    device.ClearCalls();
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos));
    EXPECT_EQ(Count("UpdateBuffer(ptr,0,0,6,1)"), 1);

    // Unloading drops both buffers and sets both dirty flags; the flags are what makes the next
    // draw upload from the CPU copy again.
    mesh->UnloadFromGfxDevice();
    EXPECT_EQ(mesh->GetSharedMeshRenderingData().m_IndexBuffer, nullptr);
    EXPECT_EQ(mesh->GetSharedMeshRenderingData().m_VertexStreams[0].buffer, nullptr);
    EXPECT_EQ(mesh->GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty), Mesh::kVerticesDirty | Mesh::kIndicesDirty);
    device.ClearCalls();
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos));
    EXPECT_EQ(Count("CreateVertexBuffer"), 1);
    EXPECT_EQ(Count("CreateIndexBuffer"), 1);
    EXPECT_EQ(out.vertexStreams[0].buffer, mesh->GetSharedMeshRenderingData().m_VertexStreams[0].buffer);

    // Unlike GetMeshBuffers this returns no buffers; the clean flags show that it left nothing to
    // upload.
    mesh->ReloadToGfxDevice();
    EXPECT_EQ(mesh->GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty), 0) << "uploaded again from memory";
}

TEST_F(MeshUpload, AHeldRenderingRecordKeepsItsBuffersWhileTheMeshMovesOn)
{
    MeshHolder mesh;
    BuildMesh(*mesh, 3, kPos, { 0, 1, 2 });
    MeshBuffers out;
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos));
    // Adds a reference, so the record is now shared by the mesh and the test. Unloading must then
    // not clear it in place: the mesh lets go of it and goes on with another record.
    SharedMeshRenderingData* held = mesh->AcquireSharedMeshRenderingData();
    mesh->UnloadFromGfxDevice();
    EXPECT_EQ(held->m_VertexStreams[0].buffer, out.vertexStreams[0].buffer) << "the holder's copy is unchanged";
    EXPECT_NE(&mesh->GetSharedMeshRenderingData(), held);
    // The mesh has given up its reference, so the test holds the last one and must release it, or
    // the record and its buffers leak.
    EXPECT_EQ(held->GetRefCount(), 1);
    held->Release(kMemVertexData);
}

TEST_F(MeshUpload, SkinSourceBuffersAreMadeOnceAndDroppedWithTheVertices)
{
    MeshHolder mesh;
    BuildMesh(*mesh, 100, kPos, { 0, 1, 2 });
    auto& skin = mesh->GetWritableSkinningData().m_Skin;
    skin.resize_initialized(100);
    // Two bones per vertex with weights that add up to 1; the other two influences keep their
    // initial values.
    for (BoneInfluence& b : skin)
    {
        b.weight[0] = 0.75F;
        b.weight[1] = 0.25F;
        b.boneIndex[1] = 1;
    }
    GfxBuffer* two = mesh->QueryGpuSkinSourceBuffer(2);
    ASSERT_NE(two, nullptr);
    // Sizes follow from the bytes per vertex, times 100 vertices: 16 for two bones, 32 for four
    // and 4 for one. The four-bone form equals m_Skin byte for byte, while the smaller ones are
    // packed from it.
    EXPECT_EQ(two->GetBufferSize(), 1600u);
    // A buffer is kept for each bone count, so asking again returns the same one and the count of
    // 4 does not replace the count of 2.
    EXPECT_EQ(mesh->QueryGpuSkinSourceBuffer(2), two);
    GfxBuffer* four = mesh->QueryGpuSkinSourceBuffer(4);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->GetBufferSize(), 3200u);
    EXPECT_EQ(memcmp(Bytes(four).data(), skin.data(), 3200), 0);
    EXPECT_EQ(mesh->QueryGpuSkinSourceBuffer(1)->GetBufferSize(), 400u);

    device.ClearCalls();
    // Marks the vertices dirty, which forces the next draw to upload them.
    mesh->GetWritableVertexData();
    MeshBuffers out;
    ASSERT_TRUE(mesh->GetMeshBuffers(out, kPos));
    // One each for the bone counts 2, 4 and 1 asked for above; no other buffer is deleted.
    EXPECT_EQ(Count("DeleteBuffer"), 3) << "an upload of vertices drops the skin buffers";

    MeshHolder unindexed;
    // The skin is there but the index list is empty; the mesh after it has indices but no skin.
    // Either lack gives null, so callers must check the result.
    BuildMesh(*unindexed, 4, kPos, {});
    unindexed->GetWritableSkinningData().m_Skin.resize_initialized(4);
    EXPECT_EQ(unindexed->QueryGpuSkinSourceBuffer(2), nullptr) << "no index buffer";
    MeshHolder unskinned;
    BuildMesh(*unskinned, 4, kPos, { 0, 1, 2 });
    EXPECT_EQ(unskinned->QueryGpuSkinSourceBuffer(4), nullptr);
}

TEST_F(MeshUpload, ChannelsTheDeviceCannotReadAreConvertedToFloats)
{
    // The first two fields are what the device can read, the others the formats the mesh must have
    // after the upload.
    struct Case
    {
        bool half, snorm;
        uint8_t normalFormat, normalDim, tangentFormat;
    };
    const Case cases[] = {
        { false, false, kChannelFormatFloat, 3, kChannelFormatFloat },
        { true, false, kChannelFormatFloat16, 4, kChannelFormatFloat },
        { false, true, kChannelFormatFloat, 3, kChannelFormatByte },
        { true, true, kChannelFormatFloat16, 4, kChannelFormatByte },
    };
    for (const Case& c : cases)
    {
        // Declared inside the loop, so each case starts from the original caps. They are set
        // before the upload, since the conversion depends on them.
        CapsOverride caps;
        GetGraphicsCaps().hasHalfVertexFormat = c.half;
        GetGraphicsCaps().hasSNormVertexFormat = c.snorm;
        MeshHolder mesh;
        // A copy of the default layout with two channels replaced by small formats. The normal
        // takes four halves; converted to floats it has three components, so the fourth is
        // dropped.
        VertexChannelsLayout layout = VertexLayouts::kVertexChannelsDefault;
        layout.channels[kShaderChannelNormal] = VertexChannelsLayout::Channel(kChannelFormatFloat16, 4);
        layout.channels[kShaderChannelTangent] = VertexChannelsLayout::Channel(kChannelFormatByte, 4);
        mesh->GetWritableVertexData().Resize(2, kPos | kNormal | kTangent, 0, VertexLayouts::kVertexStreamsDefault, layout);
        StrideIterator<uint16_t> normals = mesh->GetVertexData().MakeStrideIterator<uint16_t>(kShaderChannelNormal);
        StrideIterator<int8_t> tangents = mesh->GetVertexData().MakeStrideIterator<int8_t>(kShaderChannelTangent);
        // The index behind the address counts components within one vertex: [2] is z of the normal
        // and [0] is x of the tangent. Other components are not written and not checked. As a
        // signed normalised byte 127 stands for 127 / 127 = 1.0.
        for (int v = 0; v < 2; v++)
        {
            (&normals[v])[2] = FloatToHalf(-1.0F);
            (&tangents[v])[0] = 127;
        }
        mesh->UploadMeshData(false);
        // Read after the upload, because the conversion changes the layout of the CPU copy as
        // well, not just of the uploaded buffer.
        const ChannelInfo& normal = mesh->GetVertexData().GetChannel(kShaderChannelNormal);
        const ChannelInfo& tangent = mesh->GetVertexData().GetChannel(kShaderChannelTangent);
        EXPECT_EQ(normal.format, c.normalFormat) << c.half << c.snorm;
        EXPECT_EQ(normal.dimension, c.normalDim) << c.half << c.snorm;
        EXPECT_EQ(tangent.format, c.tangentFormat) << c.half << c.snorm;
        // The channel may be read as floats just where it was converted; otherwise its memory
        // still holds halves. Vertex 1 is read rather than 0, so a wrong stride after the
        // conversion shows too.
        if (!c.half)
        {
            EXPECT_EQ(mesh->GetVertexData().MakeStrideIterator<Vector3f>(kShaderChannelNormal)[1].z, -1.0F);
        }
        if (!c.snorm)
        {
            EXPECT_EQ(mesh->GetVertexData().MakeStrideIterator<Vector4f>(kShaderChannelTangent)[1].x, 1.0F);
        }
        EXPECT_EQ(mesh->GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty), 0);
    }
}

TEST_F(MeshUpload, ColourBookkeepingFollowsTheDeviceAndLoadingUploads)
{
    CapsOverride caps;
    MeshHolder mesh;
    BuildMesh(*mesh, 3, kPos | kColor, { 0, 1, 2 });
    GetGraphicsCaps().needsSwizzledVertexColors = true;
    mesh->SwizzleVertexColorsIfNeeded(true);
    EXPECT_NE(mesh->GetStateFlags() & Mesh::kColorsSwizzled, 0);
    mesh->UnswizzleVertexColors(true);
    EXPECT_EQ(mesh->GetStateFlags() & Mesh::kColorsSwizzled, 0);

    // Without a colour channel there is nothing to swizzle, so the flag must stay clear even
    // though the device asks for it.
    MeshHolder noColors;
    BuildMesh(*noColors, 3, kPos, { 0, 1, 2 });
    noColors->SwizzleVertexColorsIfNeeded(true);
    EXPECT_EQ(noColors->GetStateFlags() & Mesh::kColorsSwizzled, 0);

    noColors->SetReadableAndKeepFlags(false, false, false);
    // No draw follows: the clean flags show that loading itself uploaded the mesh. The vertex
    // count afterwards shows that the vertices survive with all three settings above off.
    noColors->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(noColors->GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty), 0) << "loading uploads";
    EXPECT_EQ(noColors->GetVertexCount(), 3u) << "the CPU copy stays";
}

TEST(Mesh, SubMeshesAbove300VerticesAreNotBatchedDynamically)
{
    MeshHolder mesh;
    dynamic_array<SubMesh>& subMeshes = mesh->GetWritableSubMeshes();
    subMeshes.resize_initialized(2);
    // The limit holds for each sub-mesh, not for their sum: 300 + 300 passes. 300 is still
    // allowed, and one sub-mesh of 301 is enough to refuse the mesh, also when it is not the
    // first.
    subMeshes[0].vertexCount = 300;
    subMeshes[1].vertexCount = 300;
    EXPECT_TRUE(mesh->IsSuitableSizeForDynamicBatching());
    subMeshes[1].vertexCount = 301;
    EXPECT_FALSE(mesh->IsSuitableSizeForDynamicBatching());
}

// A mesh keeps its last draw buffers and declaration: after each change a
// repeated GetMeshBuffers must give what the buffers of that moment give,
// never what an earlier call kept (a deleted default stream, a released
// declaration, another device's buffers).
TEST_F(MeshUpload, RepeatedDrawBuffersFollowEveryChangeTheyDependOn)
{
    CapsOverride caps;
    GetGraphicsCaps().defaultStreamChannelMask = kNormal | kColor | kUV0 | kUV1 | kTangent;
    MeshHolder mesh;
    MeshHolder extra;
    BuildMesh(*mesh, 6, kPos | kUV0, { 0, 1, 2, 3, 4, 5 });
    BuildMesh(*extra, 6, kPos | kColor, { 0, 1, 2, 3, 4, 5 });
    GfxDeviceNull other;
    // The changes capture these two by reference, so a case alters what the later draws ask for.
    // Cases therefore build on each other, and moving one changes what those after it test.
    uint32_t channels = kPos | kNormal | kUV0;
    const Mesh* additional = nullptr;
    // Finds the default streams by their stride. This works where it is used because the mesh's
    // own stream, position and texture coordinate, is wider.
    auto lostDefaultStream = [&] {
        MeshBuffers out;
        mesh->GetMeshBuffers(out, channels, additional);
        for (int s = 0; s < out.vertexStreamCount; s++)
            if (out.vertexStreams[s].stride == kDefaultStreamStride)
                static_cast<GfxBufferNull*>(out.vertexStreams[s].buffer)->SetLost();
    };
    struct Case { const char* what; std::function<void()> change; };
    // Each entry changes one thing the kept answer depends on. Some act on the mesh, others on the
    // additional mesh, the declarations, the caps or the device, which the mesh's own dirty flags
    // do not show.
    const Case cases[] = {
        {"other shader channels", [&] { channels = kPos | kColor | kUV0; }},
        {"a default stream lost", lostDefaultStream},
        {"new vertex channels", [&] { BuildMesh(*mesh, 6, kPos | kNormal | kUV0, { 0, 1, 2, 3, 4, 5 }); }},
        {"unloaded from the device", [&] { mesh->UnloadFromGfxDevice(); }},
        {"an additional mesh", [&] { additional = extra.mesh; channels = kPos | kNormal | kColor | kUV0 | kTangent; }},
        {"the additional mesh uploaded again", [&] { BuildMesh(*extra, 6, kPos | kColor | kTangent, { 0, 1, 2, 3, 4, 5 }); extra->CreateMeshIfNeeded(); }},
        {"no additional mesh", [&] { additional = nullptr; }},
        {"declarations released", [&] { GetMeshVertexFormatManager().ReleaseAll(); }},
        {"no default streams on the device", [&] { GetGraphicsCaps().defaultStreamChannelMask = 0; }},
        {"default streams again", [&] { GetGraphicsCaps().defaultStreamChannelMask = kNormal | kColor | kTangent; }},
        {"the device's shared buffers deleted", [&] { device.CleanupSharedBuffers(); }},
        {"another device", [&] { SetGfxDevice(&other); }},
        {"the first device again", [&] { SetGfxDevice(&device); }},
    };
    for (const Case& c : cases)
    {
        // The first call makes the answer and the second is served from it, so the change below
        // meets a mesh that really has something kept.
        MeshBuffers warm;
        mesh->GetMeshBuffers(warm, channels, additional);
        mesh->GetMeshBuffers(warm, channels, additional);
        c.change();

        MeshBuffers out;
        // Must come before the extraction into fresh: GetMeshBuffers uploads what the change left
        // dirty, and the extraction reads the record as it then is, past the mesh's kept answer.
        const bool result = mesh->GetMeshBuffers(out, channels, additional);
        MeshBuffers fresh;
        const bool expected = ExtractMeshBuffersFromRenderingData(mesh->GetSharedMeshRenderingData(), mesh->GetVertexCount(),
            additional != nullptr ? &additional->GetSharedMeshRenderingData() : nullptr, channels, fresh, false, 0);
        EXPECT_EQ(result, expected) << c.what;
        EXPECT_EQ(out.indexBuffer, fresh.indexBuffer) << c.what;
        EXPECT_EQ(out.vertexDecl, fresh.vertexDecl) << c.what;
        ASSERT_EQ(out.vertexStreamCount, fresh.vertexStreamCount) << c.what;
        for (int s = 0; s < out.vertexStreamCount; s++)
        {
            EXPECT_EQ(out.vertexStreams[s].buffer, fresh.vertexStreams[s].buffer) << c.what << ", stream " << s;
            EXPECT_EQ(out.vertexStreams[s].stride, fresh.vertexStreams[s].stride) << c.what << ", stream " << s;
            // Equal pointers are not enough, since both ways could hand out the same lost buffer.
            EXPECT_FALSE(out.vertexStreams[s].buffer->IsLost()) << c.what << ", stream " << s;
        }
    }
    // Back to the fixture's device before other goes out of scope, and for the release of the
    // declarations in TearDown.
    SetGfxDevice(&device);
}

// A device destroyed and made anew, at the old one's address or elsewhere,
// shares nothing with it: the same mesh drawn again gets a declaration and
// a default stream the new device made, never the freed ones that the mesh's
// kept answer and its vertex format kept from the last draw. The first
// device is destroyed while current, as the device layer's shutdown does.
TEST_F(MeshUpload, AMeshDrawnOnADeviceMadeAnewGetsThatDevicesDeclarationAndDefaultStream)
{
    CapsOverride caps;
    GetGraphicsCaps().defaultStreamChannelMask = kNormal | kColor | kUV0 | kUV1 | kTangent;
    MeshHolder mesh;
    BuildMesh(*mesh, 6, kPos | kUV0, { 0, 1, 2, 3, 4, 5 });
    // Normal is not in the mesh: it comes from the device's group-1 default stream.
    const uint32_t channels = kPos | kNormal | kUV0;
    struct Case
    {
        const char* what;
        bool sameAddress;
    };
    const Case cases[] = { { "at the old device's address", true }, { "elsewhere", false } };
    for (const Case& c : cases)
    {
        // An optional holds its value inside itself, so emplacing into first again builds the new
        // device at the old address, while other is a different object and gives a different one.
        std::optional<GfxDeviceNull> first, other;
        first.emplace();
        SetGfxDevice(&*first);
        MeshBuffers out;
        ASSERT_TRUE(mesh->GetMeshBuffers(out, channels)) << c.what;
        // Fills what the mesh keeps, so that the draw on the new device has a stale answer it
        // could wrongly return.
        ASSERT_TRUE(mesh->GetMeshBuffers(out, channels)) << c.what << ": answered from the kept answer";
        ASSERT_EQ(out.vertexStreamCount, 2) << c.what;
        // Taken by value, as it is compared after the first device is gone.
        const VertexChannelsInfo expected =
            mesh->GetSharedMeshRenderingData().m_VertexFormat->BuildDeclarationChannels(channels, nullptr);

        first.reset();
        GfxDeviceNull& renewed = c.sameAddress ? first.emplace() : other.emplace();
        SetGfxDevice(&renewed);
        ASSERT_TRUE(mesh->GetMeshBuffers(out, channels)) << c.what;
        const std::vector<std::string>& calls = renewed.GetCalls();
        // The new device's record starts empty, so this counts just the draw above. A count of 0
        // would mean that the old device's declaration was used again.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("CreateVertexDeclaration", 0) == 0; }), 1)
            << c.what << ": the new device makes the declaration";
        EXPECT_EQ(memcmp(&GfxDeviceNull::GetDeclarationChannels(out.vertexDecl), &expected, sizeof(expected)), 0) << c.what;
        ASSERT_EQ(out.vertexStreamCount, 2) << c.what;
        // Group 1 is the default stream with the normal, asked for with the mesh's 6 vertices. The
        // device hands out its shared buffer, so the pointer must equal the one in the draw.
        EXPECT_EQ(out.vertexStreams[1].buffer, renewed.GetDefaultVertexBuffer(1, 6).buffer) << c.what << ": the new device's default stream";
        // Both optionals are destroyed at the end of the iteration, so neither of their devices
        // may still be current then.
        SetGfxDevice(&device);
    }
}

// Draws of many renderers of one mesh take the buffers of the last record
// extracted: over a sequence of records (one mesh, another mesh, the mesh
// with an additional mesh, the mesh after its buffers were made again, a
// prepared-buffers record, other channels, and back), each answer equals
// that record's own extraction.
TEST_F(MeshUpload, ARunOfRecordsOfOneMeshGivesEachRecordsOwnBuffers)
{
    CapsOverride caps;
    GetGraphicsCaps().defaultStreamChannelMask = kNormal | kColor | kUV0 | kTangent;
    MeshHolder a, b, extra;
    BuildMesh(*a, 6, kPos | kUV0, { 0, 1, 2, 3, 4, 5 });
    BuildMesh(*b, 4, kPos | kNormal, { 0, 1, 2, 2, 3, 0 });
    BuildMesh(*extra, 6, kPos | kColor, { 0, 1, 2, 3, 4, 5 });
    // Uploaded before the records are made, so that each record has buffers to extract.
    for (Mesh* m : { a.mesh, b.mesh, extra.mesh })
        m->CreateMeshIfNeeded();
    MeshRenderingData a1, a2, a3, bRecord, withExtra, aAgain;
    // The first three records differ in the last argument alone, which must not keep them from
    // sharing buffers: a1 and a3 are compared at the end.
    a1.Init(*a, nullptr, 11);
    a2.Init(*a, nullptr, 12);
    a3.Init(*a, nullptr, 13);
    bRecord.Init(*b, nullptr, 14);
    withExtra.Init(*a, extra.mesh, 15);
    // The mesh's buffers made again: a record made now holds other buffers
    // than the ones made before.
    a->UnloadFromGfxDevice();
    a->CreateMeshIfNeeded();
    aAgain.Init(*a, nullptr, 16);
    // Passed to the record by pointer, so it is declared before it and stays alive until after the
    // last step.
    MeshBuffers preparedBuffers;
    ASSERT_TRUE(a->GetMeshBuffers(preparedBuffers, kPos | kUV0));
    MeshRenderingData prepared(a->AcquireSharedMeshData(), &preparedBuffers);

    const uint32_t plain = kPos | kNormal | kUV0, coloured = kPos | kColor | kUV0;
    struct Step { const MeshRenderingData* record; uint32_t channels; };
    // Neighbouring steps either repeat what decides the buffers, as a1, a2, a3 do, or change one
    // part of it: the mesh, the additional mesh, the channels or the buffers themselves. Returning
    // to an earlier record shows that nothing of the one in between is left over.
    const Step steps[] = {
        { &a1, plain }, { &a2, plain }, { &a3, plain }, { &bRecord, plain }, { &a1, plain }, { &withExtra, plain },
        { &a2, plain }, { &a2, coloured }, { &a3, coloured }, { &aAgain, coloured }, { &a1, coloured }, { &prepared, plain },
        { &prepared, coloured }, { &a1, plain }, { &aAgain, plain },
    };
    // One run serves the whole sequence, because what it keeps from step to step is what is
    // tested. A new one per step would extract afresh each time.
    MeshBuffersRun run;
    int index = 0;
    for (const Step& s : steps)
    {
        MeshBuffers out, fresh;
        const bool result = run.Extract(*s.record, s.channels, out);
        // The reference answer comes from the record directly and neither uses nor changes the
        // run.
        const bool expected = s.record->ExtractMeshBuffers(s.channels, fresh, false, false);
        EXPECT_EQ(result, expected) << "step " << index;
        EXPECT_EQ(out.indexBuffer, fresh.indexBuffer) << "step " << index;
        EXPECT_EQ(out.vertexDecl, fresh.vertexDecl) << "step " << index;
        ASSERT_EQ(out.vertexStreamCount, fresh.vertexStreamCount) << "step " << index;
        for (int st = 0; st < out.vertexStreamCount; st++)
        {
            EXPECT_EQ(out.vertexStreams[st].buffer, fresh.vertexStreams[st].buffer) << "step " << index << ", stream " << st;
            EXPECT_EQ(out.vertexStreams[st].stride, fresh.vertexStreams[st].stride) << "step " << index << ", stream " << st;
        }
        ++index;
    }
    // The same mesh is not enough: aAgain was made after the buffers were replaced, and withExtra
    // adds another mesh's streams.
    EXPECT_FALSE(a1.ExtractsSameBuffersAs(aAgain));
    EXPECT_FALSE(a1.ExtractsSameBuffersAs(withExtra));
    EXPECT_TRUE(a1.ExtractsSameBuffersAs(a3));
    // Records set up with Init are released one by one. The prepared record was built from an
    // acquired reference to the shared mesh data instead, which is given back on its own.
    for (MeshRenderingData* r : { &a1, &a2, &a3, &bRecord, &withExtra, &aAgain })
        r->Release();
    prepared.GetSharedMeshData()->Release(kMemVertexData);
}
