// The mesh: a new mesh's state, primitive counts, the reduced skin forms and
// the bone-index check, copy on write of the shared record, and the stored
// form through files of the build writer: round trips in every version and
// both byte orders (streamed and safe reads), the compressed alternative, the
// version-5 and version-1 sub-mesh forms, and a table of broken meshes, each
// refused on load.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/WeakPtr.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Threads/Thread.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // The initialiser runs before main, so the environment is registered by the time the tests
    // start.
    testing::Environment* const s_Environment = AddMeshTestEnvironmentOnce();
}

TEST(Mesh, NewMeshHasOneEmptyTriangleSubMesh)
{
    MeshHolder m;
    EXPECT_EQ(1u, m->GetSubMeshCount());
    EXPECT_EQ(0u, m->GetTotalIndexCount());
    EXPECT_EQ(0u, m->GetVertexCount());
    EXPECT_EQ(0u, m->GetPrimitiveCount());
    // Just the lowest bit is set: the sub-mesh contributes its topology although it has no
    // indices.
    EXPECT_EQ(1u, m->GetTopologyMask());
    EXPECT_TRUE(m->CanAccessFromScript());
    // Both dirty bits are set from the start, before anything has been written to the mesh.
    EXPECT_EQ(Mesh::kVerticesDirty | Mesh::kIndicesDirty, m->GetStateFlags());
    EXPECT_EQ(nullptr, m->GetSubMeshBuffer16(0));
    // This is the class number that the hand-written records further down pass to AddValue.
    EXPECT_EQ(43, m->GetClassID());
}

TEST(Mesh, PrimitiveCountsByTopology)
{
    struct Case { uint32_t n; int topology; uint32_t primitives; };
    // Incomplete primitives are dropped: 7 triangle indices give 2, 5 line indices give 2. Strips
    // subtract their lead-in without wrapping below zero: a line strip of 4 gives 3 and one of 0
    // gives 0, and a triangle strip of 1 or 2 gives 0. Six quad indices hold one whole quad yet
    // count 2, so the unit for quads is not the quad. The bare topology number 6 counts none.
    const Case cases[] = {{6, kPrimitiveQuads, 2}, {2, kPrimitiveTriangleStrip, 0}, {5, kPrimitivePoints, 5},
                          {7, kPrimitiveTriangles, 2}, {1, kPrimitiveTriangleStrip, 0}, {0, kPrimitiveLineStrip, 0},
                          {5, kPrimitiveLines, 2}, {4, kPrimitiveLineStrip, 3}, {9, 6, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.primitives, GetMeshPrimitiveCount(c.n, c.topology)) << c.n << " " << c.topology;
}

// Triangles count per sub-mesh topology: a strip's triangles with a repeated
// index (its stitching) count none, nor do quads and lines.
TEST(Mesh, TriangleCountOverSubMeshes)
{
    MeshHolder m;
    m->ResizeVertices(8, 1);
    // A new mesh has one sub-mesh, so slots 1 to 3 must exist before SetIndices addresses them.
    m->SetSubMeshCount(4, false);
    const uint16_t list[6] = {0, 1, 2, 3, 4, 5};
    // (0,1,2) and (1,2,3); (2,3,3), (3,3,4), (3,4,4) and (4,4,5) repeat an index.
    const uint16_t strip[8] = {0, 1, 2, 3, 3, 4, 4, 5};
    const uint16_t quads[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const uint16_t lines[4] = {0, 1, 2, 3};
    ASSERT_TRUE(m->SetIndices(list, 6, 0, kPrimitiveTriangles, false));
    ASSERT_TRUE(m->SetIndices(strip, 8, 1, kPrimitiveTriangleStrip, false));
    ASSERT_TRUE(m->SetIndices(quads, 8, 2, kPrimitiveQuads, false));
    ASSERT_TRUE(m->SetIndices(lines, 4, 3, kPrimitiveLines, false));
    // The list gives 6 / 3 = 2. The strip of 8 has 6 windows of three indices, of which 4 repeat
    // an index, leaving 2. Quads and lines add 0, so the sum is 4.
    EXPECT_EQ(4u, m->CalculateTriangleCount());
}

TEST(Mesh, ReducedSkinFormsAndBoneIndexCheck)
{
    MeshHolder m;
    m->ResizeVertices(2, 1);
    MeshSkinningData& skin = m->GetWritableSkinningData();
    skin.m_Skin.resize_initialized(2);
    skin.m_Skin[0].weight[0] = 0.5F;
    skin.m_Skin[0].weight[1] = 0.25F;
    skin.m_Skin[0].weight[2] = 0.25F;
    skin.m_Skin[0].boneIndex[0] = 3;
    skin.m_Skin[0].boneIndex[1] = 7;
    skin.m_Skin[1].weight[2] = 1.0F; // nothing in the first two slots
    const BoneInfluence2* two = static_cast<const BoneInfluence2*>(m->GetSkinInfluence(2));
    ASSERT_NE(nullptr, two);
    // The two-bone form keeps the first two slots and rescales them to a sum of 1: 0.5 / 0.75 is
    // 2/3 and 0.25 / 0.75 is 1/3. The third weight of 0.25 is dropped.
    EXPECT_FLOAT_EQ(2.0F / 3.0F, two[0].weight[0]);
    EXPECT_FLOAT_EQ(1.0F / 3.0F, two[0].weight[1]);
    EXPECT_EQ(7, two[0].boneIndex[1]);
    EXPECT_EQ(0.0F, two[1].weight[0]) << "no division by a zero sum";
    EXPECT_EQ(0.0F, two[1].weight[1]);
    // The one-bone form is a plain array of bone indices without weights; vertex 0 keeps slot 0,
    // which is bone 3.
    const int32_t* one = static_cast<const int32_t*>(m->GetSkinInfluence(1));
    EXPECT_EQ(3, one[0]);
    EXPECT_EQ(nullptr, m->GetSkinInfluence(3));
    // The argument is a bone count, not a highest index: influence index 7 fails with 7 bones and
    // passes with 8.
    EXPECT_FALSE(m->VerifyBoneIndices(7));
    EXPECT_TRUE(m->VerifyBoneIndices(8));
    m->GetWritableSkinningData().m_Skin[1].boneIndex[2] = -1;
    // The skin was edited directly, so the cache is cleared to keep the next check from answering
    // for the old influences. The index -1 must then fail however many bones there are.
    m->ClearSkinCache();
    EXPECT_FALSE(m->VerifyBoneIndices(100));
}

TEST(Mesh, HeldSharedRecordNeverChanges)
{
    MeshHolder m;
    m->ResizeVertices(3, 1);
    m->GetWritableVertexData().MakeStrideIterator<Vector3f>(0)[1] = Vector3f(1, 2, 3);
    SharedMeshData* held = m->AcquireSharedMeshData();
    // One reference is the mesh's own, the other is the one just acquired.
    EXPECT_EQ(2, held->GetRefCount());
    // The writable getter is called anew for this edit because that call is where the mesh leaves
    // the shared record for a copy. An iterator kept from before the acquire would still write
    // into held.
    m->GetWritableVertexData().MakeStrideIterator<Vector3f>(0)[1] = Vector3f(9, 9, 9);
    EXPECT_EQ(Vector3f(1, 2, 3), held->m_VertexData.MakeStrideIterator<Vector3f>(0)[1]);
    EXPECT_EQ(Vector3f(9, 9, 9), m->GetVertexData().MakeStrideIterator<Vector3f>(0)[1]);
    // The mesh gave up its reference when it moved to the copy, so each record now has a single
    // holder.
    EXPECT_EQ(1, held->GetRefCount());
    EXPECT_EQ(1, m->GetSharedMeshData().GetRefCount());
    // The test is the last holder of the old record, so this call frees it, under the label used
    // for mesh records.
    held->Release(kMemVertexData);
}

TEST(Mesh, StreamLayoutSplitsSkinnedMeshes)
{
    MeshHolder m;
    // Without a skin all eight channel bits share stream 0.
    EXPECT_EQ(0xFFu, m->CalculateStreamsLayout().channelMasks[0]);
    m->GetWritableSkinningData().m_Skin.resize_initialized(1);
    // One influence is enough to switch the layout. 0x83 is bits 0, 1 and 7, and 0x7C is bits 2 to
    // 6; together they cover 0xFF without overlap. Stream 0 is the one ExtractMeshBuffers replaces
    // for skinned nodes, so channels in stream 1 are untouched by that swap.
    EXPECT_EQ(0x83u, m->CalculateStreamsLayout().channelMasks[0]);
    EXPECT_EQ(0x7Cu, m->CalculateStreamsLayout().channelMasks[1]);
    m->ResizeVertices(1, 1 | (1 << kShaderChannelTexCoord1));
    // The search goes downwards from the channel asked for. With just TexCoord1 present, TexCoord3
    // falls back to it, while TexCoord0 has nothing at or below it and gives -1. The colour
    // channel has no fallback, and 9, past the last channel, still ends at TexCoord1.
    EXPECT_EQ(kShaderChannelTexCoord1, m->GetPreferredTexCoordChannel(kShaderChannelTexCoord3));
    EXPECT_EQ(-1, m->GetPreferredTexCoordChannel(kShaderChannelTexCoord0));
    EXPECT_EQ(-1, m->GetPreferredTexCoordChannel(kShaderChannelColor));
    EXPECT_EQ(kShaderChannelTexCoord1, m->GetPreferredTexCoordChannel(9));
    // Asking for four components of a three-component channel gives a null iterator instead of one
    // that would read beyond each position.
    EXPECT_EQ(nullptr, m->GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 4).GetPointer());
    StrideIterator<Vector3f> begin = m->GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3);
    // The mesh has one vertex, so the distance from begin to end is exactly one stride of stream
    // 0.
    EXPECT_EQ(m->GetVertexData().GetStream(0).stride, static_cast<size_t>(
        static_cast<uint8_t*>(m->GetChannelEnd<Vector3f>(0, kChannelFormatFloat, 3).GetPointer()) - static_cast<uint8_t*>(begin.GetPointer())));
}

// ---------------------------------------------------------------- stored form

namespace
{
    // Owns the meshes and files a test makes. Tests get plain pointers from Make and ReadBack and
    // must not destroy them, since TearDown does.
    class MeshFileTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
        }
        void TearDown() override
        {
            // Teardown runs from user to resource: meshes first, then the files they were read
            // from, then the read manager, and last the folder holding the files.
            for (Object* object : m_Objects)
                DestroySingleObject(object);
            for (SerializedFile* file : m_Files)
                file->Release();
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }
        Mesh* Make()
        {
            Mesh* mesh = NewMesh();
            m_Objects.push_back(mesh);
            return mesh;
        }
        // Writes the image, opens it and reads object 1 into a new mesh.
        Mesh* ReadBack(const SerializedFileImage& image, bool* safeRead = nullptr)
        {
            // The number of files opened so far names the next one, so repeated reads in one test
            // get mesh0.assets, mesh1.assets and so on while the earlier files stay open.
            const core::string path = Path(("mesh" + std::to_string(m_Files.size()) + ".assets").c_str());
            // EXPECT is used here because the ASSERT macros return without a value and cannot be
            // used in a function that returns a pointer.
            EXPECT_TRUE(image.WriteToFile(path.c_str()));
            SerializedFile* file = SerializedFile::Create();
            m_Files.push_back(file);
            ResourceImageGroup group;
            EXPECT_EQ(SerializedFile::kReadOK, file->InitializeRead(path, group, 256, 2, 0));
            // Each read goes into a fresh mesh, so nothing from an earlier read can hide a field
            // that was not restored.
            Mesh* mesh = Make();
            bool changed = false;
            file->ReadObject(1, kCreateObjectDefault, true, nullptr, &changed, *mesh);
            if (safeRead != nullptr)
                *safeRead = changed;
            return mesh;
        }
        std::vector<Object*> m_Objects;
        std::vector<SerializedFile*> m_Files;
    };
}

TEST_F(MeshFileTest, RoundTripsInEveryVersionAndByteOrder)
{
    Mesh* source = Make();
    FillTestMesh(*source);
    // Four versions, two byte orders, and with or without type trees make 16 round trips from the
    // same source.
    for (int version : {9, 14, 16, 17})
        for (bool bigEndian : {false, true})
            for (bool trees : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little") << (trees ? " trees" : ""));
                SerializedFileWriter::Settings settings;
                settings.version = version;
                settings.bigEndian = bigEndian;
                settings.typeTrees = trees;
                SerializedFileWriter writer(settings);
                writer.AddObject(*source, 1);
                bool safe = false;
                SerializedFileImage image = writer.Build();
                Mesh* read = ReadBack(image, &safe);
                // Type trees lead to the safe read from version 17 on; for 9, 14 and 16 the
                // streamed read is expected even when trees are requested.
                EXPECT_EQ(trees && version >= 17, safe);
                ExpectSameMesh(*source, *read);
                // Two empty baked collision arrays close the record.
                const SerializedFileImage::Field data = image.Get("object[0].data");
                uint32_t tail[2];
                // The last 8 bytes of the object are two 32-bit array lengths. They are copied out
                // because the offset need not be aligned, and zero reads the same in both byte
                // orders, so no swap is needed.
                memcpy(tail, image.bytes.data() + data.offset + data.size - 8, 8);
                EXPECT_EQ(0u, tail[0]);
                EXPECT_EQ(0u, tail[1]);
            }
}

TEST_F(MeshFileTest, BigEndianIndexBytesAreReadAsBigEndianValues)
{
    Mesh* source = Make();
    // 0x103 vertices make 0x0102 the last valid index. Its two bytes differ, and read the wrong
    // way round it becomes 0x0201, which is 513 and outside the 259 vertices.
    source->ResizeVertices(0x103, 1);
    const uint16_t indices[] = {0x0102, 0, 1};
    source->SetIndexBuffer(indices, 3);
    // The raw index buffer was set on its own, so the sub-mesh gets its index and vertex counts by
    // hand.
    source->GetWritableSubMeshes()[0].indexCount = 3;
    source->GetWritableSubMeshes()[0].vertexCount = 0x103;
    SerializedFileWriter::Settings settings;
    settings.bigEndian = true;
    SerializedFileWriter writer(settings);
    writer.AddObject(*source, 1);
    SerializedFileImage image = writer.Build();
    ASSERT_TRUE(image.Has("object[0].data.m_IndexBuffer.Array.data"));
    const size_t at = image.Get("object[0].data.m_IndexBuffer.Array.data").offset;
    // The high byte comes first in the image. Together with the value read back below, this covers
    // both directions: swapping on write and swapping on load.
    EXPECT_EQ(0x01, image.bytes[at]);
    EXPECT_EQ(0x02, image.bytes[at + 1]);
    Mesh* read = ReadBack(image);
    ASSERT_NE(nullptr, read->GetSubMeshBuffer16(0));
    EXPECT_EQ(0x0102, read->GetSubMeshBuffer16(0)[0]);
}

TEST_F(MeshFileTest, CompressedMeshTravelsInItsOwnRecord)
{
    Mesh* source = Make();
    FillTestMesh(*source);
    // Compression is switched on after filling, so the source keeps its exact data for the
    // comparison at the end.
    source->SetMeshCompression(1);
    for (bool bigEndian : {false, true})
    {
        SerializedFileWriter::Settings settings;
        settings.bigEndian = bigEndian;
        SerializedFileWriter writer(settings);
        writer.AddObject(*source, 1);
        SerializedFileImage image = writer.Build();
        // The count is read only if its field is 4 bytes wide; otherwise 99 takes its place and
        // makes the expectation fail. The ordinary index, skin and vertex data must all be empty,
        // with the vertices found in m_CompressedMesh instead.
        EXPECT_EQ(0u, image.Get("object[0].data.m_IndexBuffer.Array.size").size == 4 ? ReadField32(image, "object[0].data.m_IndexBuffer.Array.size") : 99u);
        EXPECT_EQ(0u, ReadField32(image, "object[0].data.m_Skin.Array.size"));
        EXPECT_EQ(0u, ReadField32(image, "object[0].data.m_VertexData.m_VertexCount"));
        EXPECT_NE(0u, ReadField32(image, "object[0].data.m_CompressedMesh.m_Vertices.m_NumItems"));
        Mesh* read = ReadBack(image);
        // Compression loses precision, so values are compared within 0.001 instead of exactly.
        ExpectCloseMesh(*source, *read, 1e-3F);
    }
}

TEST_F(MeshFileTest, VersionFiveSeparateArraysAndVersionOneSubMeshes)
{
    LegacyMeshV5 legacy;
    legacy.vertices = {Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 9)};
    legacy.uv = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1)};
    legacy.indices = {0, 1, 2};
    legacy.isTriStrip = 1;
    SerializedFileWriter writer;
    // Identifier 1 is the object ReadBack asks for, and 43 is the mesh class number. The legacy
    // struct stands in for a mesh under the same type name.
    writer.AddValue(1, 43, legacy, "Mesh");
    bool safe = false;
    Mesh* read = ReadBack(writer.Build(), &safe);
    // The stored layout differs from the current one, so the read has to take the safe path, even
    // though no settings were given to the writer.
    EXPECT_TRUE(safe);
    ASSERT_EQ(3u, read->GetVertexCount());
    // The channel mask comes from the arrays that were present: positions and the first texture
    // coordinates, nothing else.
    EXPECT_EQ((1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0), read->GetVertexData().GetChannelMask());
    EXPECT_EQ(Vector3f(4, 5, 6), read->GetVertexData().MakeStrideIterator<Vector3f>(kShaderChannelVertex)[1]);
    EXPECT_EQ(Vector2f(0, 1), read->GetVertexData().MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[2]);
    ASSERT_EQ(1u, read->GetSubMeshCount());
    // The old strip flag turns into the sub-mesh's topology, and the three indices stay as stored,
    // not expanded to a list.
    EXPECT_EQ(kPrimitiveTriangleStrip, read->GetSubMesh(0).topology);
    EXPECT_EQ(3u, read->GetTotalIndexCount());
}

TEST_F(MeshFileTest, BrokenStoredMeshesAreRefused)
{
    // The second field is for cases that need two edits at once; left null, it is skipped.
    struct Case { const char* what; const char* field; uint64_t value; const char* message; const char* field2 = nullptr; uint64_t value2 = 0; };
    // The values are chosen to reach one check each. A first byte of 0x7FFFFFF0 is even, so it
    // fails for its range and not for alignment, while 1 fails because 16-bit indices start at
    // even offsets. A first vertex of 0xFFFFFFFF plus a small count wraps in 32 bits to a small
    // sum, which a plain 32-bit comparison would accept. As a signed frame index the same bits are
    // -1.
    const Case cases[] = {
        {"sub-mesh past the index buffer", "object[0].data.m_SubMeshes.Array.data.indexCount", 1000, "sub-mesh indices outside the index buffer"},
        {"sub-mesh start past the buffer", "object[0].data.m_SubMeshes.Array.data.firstByte", 0x7FFFFFF0u, "sub-mesh indices outside the index buffer"},
        {"odd first byte", "object[0].data.m_SubMeshes.Array.data.firstByte", 1, "sub-mesh indices outside the index buffer"},
        {"vertex range past the vertices", "object[0].data.m_SubMeshes.Array.data.vertexCount", 1000, "sub-mesh vertex range outside the vertices"},
        {"first vertex wraps", "object[0].data.m_SubMeshes.Array.data.firstVertex", 0xFFFFFFFFu, "sub-mesh vertex range outside the vertices"},
        // Drawn without indices, or given default streams, an empty sub-mesh
        // still reaches its vertex range.
        {"empty sub-mesh far past the vertices", "object[0].data.m_SubMeshes.Array.data.firstVertex", 0xBC000000u,
            "sub-mesh vertex range outside the vertices", "object[0].data.m_SubMeshes.Array.data.indexCount", 0},
        {"index past the vertices", "object[0].data.m_IndexBuffer.Array.data", 0xFF, "index outside the vertices"},
        {"blend-shape vertex index", "object[0].data.m_Shapes.vertices.Array.data.index", 4, "blend-shape vertex index outside the vertices"},
        {"blend shape range", "object[0].data.m_Shapes.shapes.Array.data.vertexCount", 5, "blend shape outside its vertex records"},
        {"channel frames", "object[0].data.m_Shapes.channels.Array.data.frameCount", 3, "blend-shape channel outside its shapes"},
        {"negative frame index", "object[0].data.m_Shapes.channels.Array.data.frameIndex", 0xFFFFFFFFu, "blend-shape channel outside its shapes"},
    };
    Mesh* source = Make();
    FillTestMesh(*source);
    // The whole table runs once without and once with type trees, since both ways of reading must
    // refuse the same data.
    for (bool trees : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << (trees ? " (safe read)" : ""));
            SerializedFileWriter::Settings settings;
            settings.typeTrees = trees;
            SerializedFileWriter writer(settings);
            writer.AddObject(*source, 1);
            // The image is built anew for each case, so an edit from one case does not carry over
            // into the next.
            SerializedFileImage image = writer.Build();
            // If the field were not found the mesh would load unbroken, and the missing message
            // would look like a failed check; stopping here tells the two apart.
            ASSERT_TRUE(image.Set(c.field, c.value)) << c.field;
            if (c.field2 != nullptr)
            {
                ASSERT_TRUE(image.Set(c.field2, c.value2)) << c.field2;
            }
            SerializeLogCapture log;
            Mesh* read = ReadBack(image);
            // Exactly one message is expected: the load stops at the first broken rule instead of
            // reporting follow-on errors. The mesh must then be empty, not partly filled.
            EXPECT_EQ(1u, log.Count(std::string("Corrupt mesh data: ") + c.message)) << log.Get();
            ExpectEmptyMesh(*read);
        }
}

TEST_F(MeshFileTest, SkinOfTheWrongLengthIsRefused)
{
    Mesh* source = Make();
    FillTestMesh(*source);
    // The skin is resized behind the mesh's back to a length that does not match its vertices; the
    // writer stores it as it is, and the load has to notice.
    source->GetWritableSkinningData().m_Skin.resize_initialized(2);
    SerializedFileWriter writer;
    writer.AddObject(*source, 1);
    SerializeLogCapture log;
    Mesh* read = ReadBack(writer.Build());
    EXPECT_EQ(1u, log.Count("Corrupt mesh data: skin length differs from the vertex count"));
    ExpectEmptyMesh(*read);
}

// Writes the seed inputs of the mesh fuzz targets into the folder named by
// KORVI_FUZZ_SEED_DIR (run with --gtest_also_run_disabled_tests).
TEST_F(MeshFileTest, DISABLED_WriteFuzzSeeds)
{
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    ASSERT_NE(nullptr, folder);
    // An ASSERT inside the lambda leaves just the lambda, so a file that cannot be opened fails
    // the test but the remaining seeds are still tried. fopen creates no folders, so the two seed
    // folders must exist beforehand.
    auto save = [&](const std::string& name, uint8_t mode, const dynamic_array<uint8_t>& bytes) {
        FILE* f = fopen((std::string(folder) + "/" + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // The mode byte goes ahead of the stored bytes. The mesh seeds below pair the same bytes
        // with 0 for a streamed read and 2 for a safe one.
        fwrite(&mode, 1, 1, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    auto write = [](Mesh& mesh) {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        // This writes the bare object data, without the header and tables that
        // SerializedFileWriter puts around it.
        mesh.VirtualRedirectTransfer(writer);
        // Writing must be completed before bytes is returned, or data still waiting in the cache
        // would be missing from the seed.
        cache.CompleteWriting();
        return bytes;
    };
    Mesh* mesh = Make();
    FillTestMesh(*mesh);
    dynamic_array<uint8_t> plain = write(*mesh);
    save("MeshFuzzer_seeds/streamed", 0, plain);
    save("MeshFuzzer_seeds/safe", 2, plain);
    // The same mesh is written again in its compressed form; the plain bytes were taken before
    // this switch.
    mesh->SetMeshCompression(2);
    dynamic_array<uint8_t> compressed = write(*mesh);
    save("MeshFuzzer_seeds/compressed_streamed", 0, compressed);
    save("MeshFuzzer_seeds/compressed_safe", 2, compressed);
    CompressedMesh record;
    // Here the compressed record is filled directly from the mesh and stored alone, and an empty
    // record follows as the smallest input.
    record.Compress(*mesh, CompressedMesh::GetQuality(2));
    save("CompressedMeshFuzzer_seeds/skinned", 2, WriteToBytes<false>(record));
    CompressedMesh empty;
    save("CompressedMeshFuzzer_seeds/empty", 0, WriteToBytes<false>(empty));
}

TEST(Mesh, BoneBoundsNeedEveryInfluenceInsideTheBindPoses)
{
    MeshHolder m;
    m->ResizeVertices(2, 1);
    VertexData& data = m->GetWritableVertexData();
    data.MakeStrideIterator<Vector3f>(0)[0] = Vector3f(1, 0, 0);
    data.MakeStrideIterator<Vector3f>(0)[1] = Vector3f(0, 2, 0);
    MeshSkinningData& skin = m->GetWritableSkinningData();
    skin.m_Skin.resize_initialized(2);
    skin.m_Skin[0].weight[0] = 1;
    // Vertex 0 hangs on bone 7 and vertex 1 on bone 0, each with full weight, so each box depends
    // on one vertex.
    skin.m_Skin[0].boneIndex[0] = 7;
    skin.m_Skin[1].weight[0] = 1;
    skin.m_Skin[1].boneIndex[0] = 0;
    Matrix4x4f pose;
    pose.SetIdentity();
    // Seven poses cover bones 0 to 6, so index 7 is the first one outside.
    skin.m_BindPose.resize_initialized(7, pose);
    {
        SerializeLogCapture log;
        // One influence out of range empties the whole result, including the box of bone 0, whose
        // own influence is valid.
        EXPECT_TRUE(m->GetCachedBonesBounds().empty());
        EXPECT_EQ(1u, log.Count("Bone influences index is not within the number of bones."));
    }
    m->GetWritableSkinningData().m_BindPose.resize_initialized(8, pose);
    // The poses changed underneath the cached result, so it is cleared before the boxes are asked
    // for again.
    m->ClearSkinCache();
    const dynamic_array<MinMaxAABB>& bounds = m->GetCachedBonesBounds();
    ASSERT_EQ(8u, bounds.size());
    // With identity poses, bone space equals mesh space, so the box of bone 7 is just the position
    // of vertex 0.
    EXPECT_EQ(Vector3f(1, 0, 0), bounds[7].m_Min);
    EXPECT_EQ(Vector3f(0, 2, 0), bounds[0].m_Max);
    EXPECT_FALSE(bounds[3].IsValid()) << "a bone no vertex uses keeps an empty box";

    // A shape moving vertex 1 widens bone 0's box to both corners.
    BlendShapeVertex delta;
    // Vertex 1 at (0, 2, 0) moves by this delta to (0, -3, 1). The box over both positions has the
    // minimum (0, -3, 0) and the maximum (0, 2, 1), as expected below.
    delta.vertex = Vector3f(0, -5, 1);
    delta.index = 1;
    m->GetWritableBlendShapeData().vertices.push_back(delta);
    // The new shape vertex takes effect on the boxes after the cache is cleared, and the boxes are
    // then fetched again, not read through bounds.
    m->ClearSkinCache();
    EXPECT_EQ(Vector3f(0, -3, 0), m->GetCachedBonesBounds()[0].m_Min);
    EXPECT_EQ(Vector3f(0, 2, 1), m->GetCachedBonesBounds()[0].m_Max);
}

TEST(Mesh, AwakeningTakesASmallIdentifierThatCleanupGivesBack)
{
    Mesh* a = NewMesh();
    Mesh* b = NewMesh();
    // Zero stands for no identifier: construction alone takes none.
    EXPECT_EQ(0u, a->GetInternalMeshID());
    a->AwakeFromLoad(kDefaultAwakeFromLoad);
    b->AwakeFromLoad(kDefaultAwakeFromLoad);
    const uint32_t first = a->GetInternalMeshID();
    EXPECT_NE(0u, first);
    EXPECT_NE(first, b->GetInternalMeshID());
    a->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(first, a->GetInternalMeshID()) << "kept when awoken again";

    // A user linked to the mesh is let go when the mesh is cleaned up.
    Mesh* user = NewMesh();
    // The node lives on the stack and outlasts the mesh it is linked to, so destroying a has to
    // unlink it; otherwise the node would keep pointing into a freed list.
    Mesh::ObjectUserNode node(user);
    a->AddObjectUser(node);
    DestroySingleObject(a);
    EXPECT_FALSE(node.IsInList());
    Mesh* c = NewMesh();
    c->AwakeFromLoad(kDefaultAwakeFromLoad);
    // user was never awoken and took no number, so the one freed by a is still there for c.
    EXPECT_EQ(first, c->GetInternalMeshID()) << "the freed number is used again";
    // a is already gone, so three meshes remain to be destroyed; this test has no fixture to do
    // it.
    DestroySingleObject(b);
    DestroySingleObject(c);
    DestroySingleObject(user);
}

namespace
{
    // A stored mesh with nothing but its name.
    struct OnlyName
    {
        // The type name matches that of a real mesh, so the record can be read into one despite
        // holding a single field.
        static const char* GetTypeString() { return "Mesh"; }
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(8);
            // Transfer needs a variable to refer to; a local is enough because this type is only
            // written here.
            core::string name("bare");
            transfer.Transfer(name, "m_Name");
        }
    };
}

TEST_F(MeshFileTest, SafeReadOfARecordWithoutSubMeshesKeepsTheNewMeshsOne)
{
    SerializedFileWriter writer;
    writer.AddValue(1, 43, OnlyName(), "Mesh");
    Mesh* read = ReadBack(writer.Build());
    EXPECT_STREQ("bare", read->GetName());
    // Fields missing from the record keep what the new mesh started with: one sub-mesh, script
    // access and no compression.
    EXPECT_EQ(1u, read->GetSubMeshCount());
    EXPECT_TRUE(read->CanAccessFromScript());
    EXPECT_EQ(0u, read->GetMeshCompression());
}

// Shared records made under a label must go back under it when the last
// holder lets go: that label's bytes and blocks return to where they were,
// and the plain new/delete label is left alone.
namespace
{
    // Bytes and blocks are compared together, so a leak cannot hide behind an unchanged value in
    // one of them.
    struct LabelCounts
    {
        size_t bytes;
        int blocks;
        bool operator==(const LabelCounts& o) const { return bytes == o.bytes && blocks == o.blocks; }
    };
    LabelCounts CountsOf(const MemLabelId& label)
    {
        return { GetMemoryManager().GetAllocatedMemory(label), GetMemoryManager().GetAllocCount(label) };
    }
    // googletest finds this by argument-dependent lookup and uses it in failure messages; without
    // it the struct would be printed as raw bytes.
    void PrintTo(const LabelCounts& c, std::ostream* os) { *os << c.bytes << " bytes in " << c.blocks << " blocks"; }

    struct SharedRecordCase
    {
        const char* name;
        MemLabelId label;
        // A plain function pointer carries no state, so each case must build and let go of
        // everything it uses within one call.
        void (*makeAndReleaseAll)();
    };

    // The mesh outlives the held record: the test drops the old record's last reference, and the
    // mesh frees its copy when the holder goes out of scope.
    void MeshWithSharedHolder()
    {
        MeshHolder m;
        FillTestMesh(*m);
        SharedMeshData* held = m->AcquireSharedMeshData();
        m->GetWritableVertexData();  // copy on write: the mesh lets go of the held record
        held->Release(kMemVertexData);
    }
    void MeshHolderOutlivesMesh()
    {
        // Declared outside the inner block so that the mesh dies first; the reference held here is
        // then the last, and releasing it frees the record.
        SharedMeshData* held;
        {
            MeshHolder m;
            FillTestMesh(*m);
            held = m->AcquireSharedMeshData();
        }
        held->Release(kMemVertexData);
    }
    // Goes through copy construction, unsharing and assignment. The destructors then let go in
    // reverse order: assigned, copy, first.
    void SpriteDataCopiedAndUnshared()
    {
        SpriteRenderData first;
        first.GetSharedData();
        SpriteRenderData copy(first);
        copy.UnshareData();
        SpriteRenderData assigned;
        assigned = first;
    }
    // The case functions take no arguments, so the test hands its device over through this
    // pointer. It points at a local of that test and is valid only while the test runs.
    GfxDeviceNull* s_LabelTestDevice = nullptr;
    void SharedGfxBufferUnsharedAndReleased()
    {
        // Unsharing asks the device for a fresh buffer of the same kind.
        SetGfxDevice(s_LabelTestDevice);
        SharedGfxBuffer* buffer = SharedGfxBuffer::Create(nullptr);
        // The second reference makes the buffer shared, so that Unshare has something to split
        // off. held keeps the old wrapper, and both are then released once.
        buffer->AddRef();
        SharedGfxBuffer* held = buffer;
        buffer = SharedGfxBuffer::Unshare(buffer);
        ReleaseSharedGfxBuffer(held);
        ReleaseSharedGfxBuffer(buffer);
        // The device is unset only after both releases, so it is still in place while the buffers
        // go away.
        SetGfxDevice(nullptr);
    }
    struct WeakTarget
    {
        // The block is told the label it was allocated with, which is why ReleaseUnderOwnLabel
        // needs no argument.
        WeakPtr<WeakTarget>::SharedData* data = KORVI_NEW(WeakPtr<WeakTarget>::SharedData, kMemAudio)(kMemAudio, this);
        // Clear comes first so that surviving weak pointers read null. After the release the block
        // may be freed and must not be touched.
        ~WeakTarget() { data->Clear(); data->ReleaseUnderOwnLabel(); }
    };
    void WeakBlockOutlivesTarget()
    {
        WeakPtr<WeakTarget> weak;
        {
            WeakTarget target;
            weak = WeakPtr<WeakTarget>(target.data);
            WeakPtr<WeakTarget> copy(weak);
            // Dropping the copy early takes one reference away while target still lives. When
            // target ends, weak is the last holder, and the block is freed as weak leaves the
            // function.
            copy.ForceRelease();
        }
        EXPECT_EQ(weak.Get(), nullptr);
    }

    const SharedRecordCase kSharedRecordCases[] = {
        { "mesh record, copied on write", kMemVertexData, &MeshWithSharedHolder },
        { "mesh record, holder last", kMemVertexData, &MeshHolderOutlivesMesh },
        { "sprite record", kMemSprites, &SpriteDataCopiedAndUnshared },
        { "device buffer wrapper", kMemGeometry, &SharedGfxBufferUnsharedAndReleased },
        { "weak-pointer block", kMemAudio, &WeakBlockOutlivesTarget },
    };
}

TEST(SharedRecordLabels, LastReleaseFreesUnderTheLabelItWasMadeWith)
{
    // The device outlives the loop, so the pointer stored below stays valid for every case.
    GfxDeviceNull device;
    s_LabelTestDevice = &device;
    for (const SharedRecordCase& c : kSharedRecordCases)
    {
        SCOPED_TRACE(c.name);
        // The counts come from the memory manager, so comparing them means something only while it
        // is active.
        ASSERT_TRUE(GetMemoryManager().IsActive());
        c.makeAndReleaseAll();  // first run: lazily made caches settle
        // Counts are taken between the two runs, so the second run must add up to zero by itself.
        const LabelCounts before = CountsOf(c.label);
        const LabelCounts newDeleteBefore = CountsOf(kMemNewDelete);
        c.makeAndReleaseAll();
        EXPECT_EQ(CountsOf(c.label), before);
        // A block made under c.label but freed as new/delete memory would leave the first count
        // too high and disturb this one, so the pair also catches a release under the wrong label,
        // not just a leak.
        EXPECT_EQ(CountsOf(kMemNewDelete), newDeleteBefore);
    }
}
