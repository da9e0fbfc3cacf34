/*
 * Builds the meshes that tests work on and checks what comes back from storage. FillTestMesh gives
 * a mesh known values in each part, and after a write and a read the comparison functions hold the
 * result against the source, either byte for byte or within the loss of compression.
 * ExpectEmptyMesh covers the other outcome, a load that was refused. The Legacy structs write old
 * layouts through the same Transfer calls as the engine's own types. Meshes come from the object
 * system, so the shared environment must be set up before NewMesh is called.
 */
#pragma once
// Meshes for tests, fuzz seeds and benchmarks: a filled mesh with every
// stored part, comparisons, and the version-5 stored form (one array per
// channel, version-1 sub-meshes) as the build writer's plain value.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

// The object system meshes need (classes, messages, converters), set up once
// per test program: every test file that needs it calls
// AddMeshTestEnvironmentOnce() from a namespace-scope initialiser, and only
// the first call adds the environment (starting the object system twice
// registers every class twice).
class MeshTestEnvironment : public testing::Environment
{
public:
    // googletest calls this once before the first test and TearDown after the last, so the tests
    // of a program share one object system.
    void SetUp() override
    {
        Thread::SetMainThreadID();
        StartObjectSystemForTests();
    }
    void TearDown() override { StopObjectSystemForTests(); }
};

inline testing::Environment* AddMeshTestEnvironmentOnce()
{
    // A static local of an inline function is one object for the whole program, so a second test
    // file gets the stored pointer and nothing is added again. googletest takes ownership of the
    // environment and deletes it.
    static testing::Environment* const s_Environment = testing::AddGlobalTestEnvironment(new MeshTestEnvironment);
    return s_Environment;
}

inline Mesh* NewMesh()
{
    // The mesh is not awoken here, so its internal mesh ID stays 0 until a test calls
    // AwakeFromLoad. The caller must destroy it with DestroySingleObject, or leave that to
    // MeshHolder.
    return static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

// Channel masks, as tests spell them.
namespace MeshTestMasks
{
// Each mask is the bit at the channel's own number, so masks combine with | into the form
// ResizeVertices takes.
const uint32_t kPos = 1u << kShaderChannelVertex;
const uint32_t kNormal = 1u << kShaderChannelNormal;
const uint32_t kColor = 1u << kShaderChannelColor;
const uint32_t kUV0 = 1u << kShaderChannelTexCoord0;
const uint32_t kUV1 = 1u << kShaderChannelTexCoord1;
const uint32_t kTangent = 1u << kShaderChannelTangent;
}

// A mesh made for one test and destroyed with it.
struct MeshHolder
{
    Mesh* mesh = NewMesh();
    MeshHolder() = default;
    // The holder owns its mesh. A copy would hold the same pointer and destroy the mesh a second
    // time.
    MeshHolder(const MeshHolder&) = delete;
    MeshHolder& operator=(const MeshHolder&) = delete;
    ~MeshHolder() { DestroySingleObject(mesh); }
    Mesh* operator->() { return mesh; }
    Mesh& operator*() { return *mesh; }
};

// Four vertices with position, normal, colour, texcoord0 and tangent; two
// triangle sub-meshes; skin over two bones; one blend-shape channel.
inline void FillTestMesh(Mesh& mesh)
{
    // Pass a mesh that has not been filled before: the bind poses below are appended, so a second
    // call would leave four of them.
    MeshSkinningData& skin = mesh.GetWritableSkinningData();
    // One influence per vertex. A load refuses a skin whose length differs from the vertex count.
    skin.m_Skin.resize_initialized(4);
    for (int v = 0; v < 4; v++)
    {
        // Vertices 0 and 2 hang on bone 0 with weights 1 and 0. Vertices 1 and 3 split their
        // weight 0.5 to 0.5, with both slots naming bone 1. The indices stay below the two bind
        // poses added next.
        skin.m_Skin[v].weight[0] = v % 2 == 0 ? 1.0F : 0.5F;
        skin.m_Skin[v].weight[1] = v % 2 == 0 ? 0.0F : 0.5F;
        skin.m_Skin[v].boneIndex[0] = v % 2;
        skin.m_Skin[v].boneIndex[1] = 1;
    }
    Matrix4x4f pose;
    pose.SetIdentity();
    skin.m_BindPose.push_back(pose);
    pose.Get(0, 3) = 2;
    pose.Get(2, 1) = 0.5F; // rows and columns must not trade places
    skin.m_BindPose.push_back(pose);

    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelColor) |
        (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTangent);
    // The channels must have storage before the strided writes below can reach them.
    mesh.ResizeVertices(4, channels);
    VertexData& data = mesh.GetWritableVertexData();
    const Vector3f positions[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 2)};
    for (int v = 0; v < 4; v++)
    {
        data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[v] = positions[v];
        data.MakeStrideIterator<Vector3f>(kShaderChannelNormal)[v] = Normalize(Vector3f(0.1F * v, 0.5F, v % 2 ? -1.0F : 1.0F));
        data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor)[v] = ColorRGBA32(uint8_t(10 * v), 200, uint8_t(255 - v), 255);
        data.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[v] = Vector2f(0.25F * v, 1.0F - 0.25F * v);
        // The tangent's w is -1 for even and 1 for odd vertices, so both signs have to survive
        // storage.
        data.MakeStrideIterator<Vector4f>(kShaderChannelTangent)[v] = Vector4f(Normalize(Vector3f(1, 0.2F * v, -0.3F)), v % 2 ? 1.0F : -1.0F);
    }
    const uint16_t indices[6] = {0, 1, 2, 1, 2, 3};
    mesh.SetIndexBuffer(indices, 6);
    dynamic_array<SubMesh>& subMeshes = mesh.GetWritableSubMeshes();
    subMeshes.resize_initialized(2);
    subMeshes[0].indexCount = 3;
    subMeshes[0].vertexCount = 3;
    // The boxes are given as centre and half size. Vertices 0 to 2 span 0 to 1 in x and y and lie
    // at z 0, which gives (0.5, 0.5, 0) for both.
    subMeshes[0].localAABB = AABB(Vector3f(0.5F, 0.5F, 0), Vector3f(0.5F, 0.5F, 0));
    // firstByte counts bytes, not indices: the three 16-bit indices of the first sub-mesh take 6.
    // The second triangle uses vertices 1, 2 and 3, hence a first vertex of 1 and a count of 3.
    subMeshes[1].firstByte = 6;
    subMeshes[1].indexCount = 3;
    subMeshes[1].firstVertex = 1;
    subMeshes[1].vertexCount = 3;
    subMeshes[1].localAABB = AABB(Vector3f(0.5F, 0.5F, 1), Vector3f(0.5F, 0.5F, 1));

    BlendShapeData& shapes = mesh.GetWritableBlendShapeData();
    // Cleared first, so that the one shape and one channel below are the only ones.
    shapes.Clear();
    BlendShapeVertex a, b;
    a.vertex = Vector3f(0, 0, 1);
    a.index = 0;
    b.vertex = Vector3f(0, 1, 0);
    b.normal = Vector3f(0, 0.5F, 0);
    b.index = 3;
    shapes.vertices.push_back(a);
    shapes.vertices.push_back(b);
    BlendShape shape;
    // The shape covers both records above, which move vertices 0 and 3. A larger count would reach
    // past the stored records and be refused on load.
    shape.vertexCount = 2;
    shape.hasNormals = true;
    shapes.shapes.push_back(shape);
    BlendShapeChannel channel;
    channel.name = "smile";
    channel.nameHash = 0x1234;
    // One frame means one shape and one full weight for this channel, so the three arrays have to
    // grow together.
    channel.frameCount = 1;
    shapes.channels.push_back(channel);
    shapes.fullWeights.push_back(100.0F);

    mesh.GetWritableBoneNameHashes().clear();
    // Two hashes, one for each bind pose.
    mesh.GetWritableBoneNameHashes().push_back(11);
    mesh.GetWritableBoneNameHashes().push_back(22);
    mesh.SetRootBoneNameHash(33);
    mesh.SetLocalAABB(AABB(Vector3f(0.5F, 0.5F, 1), Vector3f(0.5F, 0.5F, 1)));
    mesh.SetMeshUsageFlags(4);
    // Neighbouring flags get opposite values, so two that traded places would not compare equal.
    mesh.SetReadableAndKeepFlags(false, true, false);
    mesh.SetName("test mesh");
}

// Checks the parts that even a compressed mesh must bring back exactly, and leaves vertex channels
// and skin weights to the two callers. Both meshes need at least one shape, one channel and one
// full weight, because element 0 of each is read. A failed ASSERT leaves only this function, so
// the caller still goes on with its own checks.
inline void ExpectSameSubMeshesAndShapes(const Mesh& a, const Mesh& b)
{
    // Sizes are asserted before each loop because the loop indexes both meshes by the count of the
    // first.
    ASSERT_EQ(a.GetSubMeshCount(), b.GetSubMeshCount());
    for (uint32_t i = 0; i < a.GetSubMeshCount(); i++)
    {
        const SubMesh& x = a.GetSubMesh(i);
        const SubMesh& y = b.GetSubMesh(i);
        EXPECT_EQ(x.firstByte, y.firstByte);
        EXPECT_EQ(x.indexCount, y.indexCount);
        EXPECT_EQ(x.topology, y.topology);
        EXPECT_EQ(x.firstVertex, y.firstVertex);
        EXPECT_EQ(x.vertexCount, y.vertexCount);
        EXPECT_EQ(x.localAABB, y.localAABB);
    }
    const BlendShapeData& s = a.GetBlendShapeData();
    const BlendShapeData& t = b.GetBlendShapeData();
    ASSERT_EQ(s.vertices.size(), t.vertices.size());
    for (size_t i = 0; i < s.vertices.size(); i++)
    {
        EXPECT_EQ(s.vertices[i].vertex, t.vertices[i].vertex);
        EXPECT_EQ(s.vertices[i].normal, t.vertices[i].normal);
        EXPECT_EQ(s.vertices[i].index, t.vertices[i].index);
    }
    ASSERT_EQ(s.shapes.size(), t.shapes.size());
    EXPECT_EQ(s.shapes[0].vertexCount, t.shapes[0].vertexCount);
    EXPECT_EQ(s.shapes[0].hasNormals, t.shapes[0].hasNormals);
    ASSERT_EQ(s.channels.size(), t.channels.size());
    EXPECT_EQ(s.channels[0].name, t.channels[0].name);
    EXPECT_EQ(s.channels[0].nameHash, t.channels[0].nameHash);
    EXPECT_EQ(s.channels[0].frameCount, t.channels[0].frameCount);
    ASSERT_EQ(s.fullWeights.size(), t.fullWeights.size());
    EXPECT_EQ(s.fullWeights[0], t.fullWeights[0]);

    const MeshSkinningData& k = a.GetSkinningData();
    const MeshSkinningData& l = b.GetSkinningData();
    ASSERT_EQ(k.m_BindPose.size(), l.m_BindPose.size());
    // The 64 bytes are the sixteen floats of a matrix. They must match bit for bit, so 0 and -0
    // would count as different.
    for (size_t i = 0; i < k.m_BindPose.size(); i++)
        EXPECT_EQ(0, memcmp(k.m_BindPose[i].m_Data, l.m_BindPose[i].m_Data, 64));
    EXPECT_EQ(a.GetBoneNameHashes().size(), b.GetBoneNameHashes().size());
    EXPECT_EQ(a.GetRootBoneNameHash(), b.GetRootBoneNameHash());
    EXPECT_EQ(a.GetLocalAABB(), b.GetLocalAABB());
    EXPECT_EQ(a.GetMeshUsageFlags(), b.GetMeshUsageFlags());
    EXPECT_EQ(a.CanAccessFromScript(), b.CanAccessFromScript());
    EXPECT_EQ(a.GetKeepVertices(), b.GetKeepVertices());
    EXPECT_STREQ(a.GetName(), b.GetName());
    // Asserted rather than expected, since memcmp reads as many bytes from b as a's buffer holds.
    ASSERT_EQ(a.GetTotalIndexCount(), b.GetTotalIndexCount());
    EXPECT_EQ(0, memcmp(a.GetIndexBuffer().data(), b.GetIndexBuffer().data(), a.GetIndexBuffer().size()));
}

// Every stored part equal, vertex bytes included.
inline void ExpectSameMesh(const Mesh& a, const Mesh& b)
{
    ExpectSameSubMeshesAndShapes(a, b);
    const VertexData& x = a.GetVertexData();
    const VertexData& y = b.GetVertexData();
    ASSERT_EQ(x.GetVertexCount(), y.GetVertexCount());
    ASSERT_EQ(x.GetChannelMask(), y.GetChannelMask());
    // With count, mask and size equal, the comparison of raw bytes stays inside both buffers.
    ASSERT_EQ(x.GetDataSize(), y.GetDataSize());
    EXPECT_EQ(0, memcmp(x.GetDataPtr(), y.GetDataPtr(), x.GetDataSize()));
    const MeshSkinningData& k = a.GetSkinningData();
    const MeshSkinningData& l = b.GetSkinningData();
    ASSERT_EQ(k.m_Skin.size(), l.m_Skin.size());
    // BoneInfluence is asserted to be 32 bytes, exactly its eight 4-byte fields, so no padding
    // bytes can upset the comparison.
    EXPECT_EQ(0, memcmp(k.m_Skin.data(), l.m_Skin.data(), k.m_Skin.size() * sizeof(BoneInfluence)));
}

// The same geometry within the quantisation of a compressed mesh.
inline void ExpectCloseMesh(const Mesh& a, const Mesh& b, float positionTolerance)
{
    ExpectSameSubMeshesAndShapes(a, b);
    const VertexData& x = a.GetVertexData();
    const VertexData& y = b.GetVertexData();
    ASSERT_EQ(x.GetVertexCount(), y.GetVertexCount());
    ASSERT_EQ(x.GetChannelMask(), y.GetChannelMask());
    // Both meshes need tangent, texcoord0 and colour channels and one skin entry per vertex, as
    // FillTestMesh gives them, because the loop reads these for each vertex.
    for (uint32_t v = 0; v < x.GetVertexCount(); v++)
    {
        // The caller's tolerance applies to channel 0 only. The channels after it have fixed
        // limits.
        EXPECT_TRUE(CompareApproximately(x.MakeStrideIterator<Vector3f>(0)[v], y.MakeStrideIterator<Vector3f>(0)[v], positionTolerance)) << v;
        EXPECT_TRUE(CompareApproximately(x.MakeStrideIterator<Vector3f>(1)[v], y.MakeStrideIterator<Vector3f>(1)[v], 0.02F)) << v;
        const Vector4f ta = x.MakeStrideIterator<Vector4f>(kShaderChannelTangent)[v];
        const Vector4f tb = y.MakeStrideIterator<Vector4f>(kShaderChannelTangent)[v];
        EXPECT_NEAR(ta.x, tb.x, 0.02F);
        EXPECT_NEAR(ta.z, tb.z, 0.02F);
        // w carries only a sign here, 1 or -1, so it has to come back exactly while x and z may
        // drift.
        EXPECT_EQ(ta.w, tb.w);
        const Vector2f ua = x.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[v];
        const Vector2f ub = y.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[v];
        EXPECT_NEAR(ua.x, ub.x, 1e-3F);
        EXPECT_NEAR(ua.y, ub.y, 1e-3F);
        const ColorRGBA32 ca = x.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor)[v];
        const ColorRGBA32 cb = y.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor)[v];
        // Each compared component may be one step off, so 200 could come back as 199 or 201.
        EXPECT_NEAR(ca.r, cb.r, 1);
        EXPECT_NEAR(ca.b, cb.b, 1);
        const BoneInfluence& ia = a.GetSkinningData().m_Skin[v];
        const BoneInfluence& ib = b.GetSkinningData().m_Skin[v];
        for (int k = 0; k < 4; k++)
        {
            // 1/31 is about 0.032, so a weight of 0.5 may come back as anything from about 0.468
            // to 0.532.
            EXPECT_NEAR(ia.weight[k], ib.weight[k], 1.0F / 31.0F);
            // A bone with no weight moves nothing, so its index may be lost. Vertices 0 and 2 of
            // the test mesh have such a slot: index 1 with weight 0.
            if (ia.weight[k] > 0)
            {
                EXPECT_EQ(ia.boneIndex[k], ib.boneIndex[k]);
            }
        }
    }
}

// The state a refused load must leave behind. One sub-mesh without indices remains, as in a new
// mesh, so the sub-mesh count is 1 and not 0.
inline void ExpectEmptyMesh(const Mesh& mesh)
{
    EXPECT_EQ(0u, mesh.GetVertexCount());
    EXPECT_EQ(nullptr, mesh.GetVertexData().GetDataPtr());
    EXPECT_EQ(0u, mesh.GetTotalIndexCount());
    EXPECT_EQ(1u, mesh.GetSubMeshCount());
    EXPECT_EQ(0u, mesh.GetSubMesh(0).indexCount);
    EXPECT_TRUE(mesh.GetSkinningData().m_Skin.empty());
    EXPECT_TRUE(mesh.GetBlendShapeData().vertices.empty());
}

// A 32-bit field of a built image in the image's byte order.
inline uint32_t ReadField32(const SerializedFileImage& image, const std::string& name)
{
    // The value is put together byte by byte, so the result does not depend on the machine running
    // the test. Bytes 01 02 03 04 give 0x01020304 when the field is big-endian (shifts 24, 16, 8,
    // 0) and 0x04030201 otherwise.
    const SerializedFileImage::Field f = image.Get(name);
    EXPECT_EQ(4u, f.size) << name;
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= uint32_t(image.bytes[f.offset + i]) << (f.bigEndian ? (3 - i) * 8 : i * 8);
    return v;
}

// Sub-meshes before topologies: a strip flag instead.
struct LegacySubMeshV1
{
    uint32_t firstByte = 0;
    uint32_t indexCount = 0;
    // A 1 here must be loaded as the triangle-strip topology.
    uint32_t isTriStrip = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    AABB localAABB;

    // Answers with the engine type's name, so the stored record passes for an old SubMesh and not
    // for some other type.
    static const char* GetTypeString() { return "SubMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(firstByte, "firstByte");
        transfer.Transfer(indexCount, "indexCount");
        transfer.Transfer(isTriStrip, "isTriStrip");
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(localAABB, "localAABB");
    }
};

// Meshes before vertex data records: one array per channel.
struct LegacyMeshV5
{
    std::vector<Vector3f> vertices;
    std::vector<Vector2f> uv;
    std::vector<uint16_t> indices;
    uint32_t isTriStrip = 0;

    static const char* GetTypeString() { return "Mesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(5);
        core::string name("old mesh");
        transfer.Transfer(name, "m_Name");
        // One sub-mesh covers the whole mesh: its first byte and first vertex stay 0, and its
        // counts come from the arrays.
        std::vector<LegacySubMeshV1> subMeshes(1);
        subMeshes[0].indexCount = static_cast<uint32_t>(indices.size());
        subMeshes[0].isTriStrip = isTriStrip;
        subMeshes[0].vertexCount = static_cast<uint32_t>(vertices.size());
        transfer.Transfer(subMeshes, "m_SubMeshes");
        // The index buffer is stored as plain bytes, two for each index, in the byte order of the
        // machine. Three indices make six bytes.
        std::vector<uint8_t> bytes(indices.size() * 2);
        // An empty vector may return a null pointer from data(), which memcpy must not be given
        // even for zero bytes.
        if (!bytes.empty())
            memcpy(bytes.data(), indices.data(), bytes.size());
        transfer.Transfer(bytes, "m_IndexBuffer");
        // The index bytes can end at an uneven offset, so the stream is aligned before the next
        // array starts.
        transfer.Align();
        std::vector<Vector3f> v = vertices;
        std::vector<Vector2f> t = uv;
        transfer.Transfer(v, "m_Vertices");
        transfer.Transfer(t, "m_UV");
    }
};
