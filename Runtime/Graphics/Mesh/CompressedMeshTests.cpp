// Compressed meshes: bit packing of integers and floats with the stated
// codes, the skin-weight coding, round trips within each level's precision,
// and the checks Decompress runs before it unpacks anything (a table of
// damaged records, each refused with the mesh left as it was).
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/CompressedMesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

// Codes are as wide as the largest value needs and are laid end to end from the lowest bit. Here 5
// needs three bits, so 0, 5, 3 become 5 << 3 | 3 << 6 = 232 = 0xE8. The nine bits spill into a
// second byte, which holds only the top bit of 3, a zero.
TEST(CompressedMesh, PackIntsUsesTheBitsOfTheLargestValue)
{
    PackedIntVector v;
    const uint32_t values[] = {0, 5, 3};
    v.PackInts(values, 3);
    EXPECT_EQ(3, v.m_BitSize);
    ASSERT_EQ(2u, v.m_Data.size());
    EXPECT_EQ(0xE8, v.m_Data[0]);
    EXPECT_EQ(0x00, v.m_Data[1]);
    uint32_t out[3];
    v.UnpackInts(out);
    EXPECT_EQ(5u, out[1]);
    EXPECT_EQ(3u, out[2]);

    // Zeros need no bits and so no bytes; the item count alone tells UnpackInts how many zeros to
    // write over the nines.
    const uint32_t zeros[] = {0, 0, 0, 0};
    v.PackInts(zeros, 4);
    EXPECT_EQ(0, v.m_BitSize);
    EXPECT_TRUE(v.m_Data.empty());
    uint32_t four[4] = {9, 9, 9, 9};
    v.UnpackInts(four);
    EXPECT_EQ(0u, four[3]);

    // The widest code: a mask made by shifting a 32-bit one by the bit size would be undefined
    // here.
    const uint32_t big[] = {0xFFFFFFFFu, 1};
    v.PackInts(big, 2);
    EXPECT_EQ(32, v.m_BitSize);
    v.UnpackInts(out);
    EXPECT_EQ(0xFFFFFFFFu, out[0]);
    EXPECT_EQ(1u, out[1]);
}

// With start 0 and range 1 in 8 bits, 0.5 becomes 0.5 * 255 = 127.5, which rounds up to 128 and so
// comes back as 128 / 255, slightly above 0.5.
TEST(CompressedMesh, PackFloatsCodesRoundHalfUp)
{
    PackedFloatVector v;
    const float values[] = {0.0F, 1.0F, 0.5F};
    v.PackFloats(values, 1, 4, 3, 8, false);
    EXPECT_EQ(0.0F, v.m_Start);
    EXPECT_EQ(1.0F, v.m_Range);
    EXPECT_EQ(8, v.m_BitSize);
    ASSERT_EQ(3u, v.m_Data.size());
    EXPECT_EQ(0, v.m_Data[0]);
    EXPECT_EQ(255, v.m_Data[1]);
    EXPECT_EQ(128, v.m_Data[2]);
    float out[3];
    v.UnpackFloats(out, 1, 4);
    EXPECT_EQ(static_cast<float>(128.0 / 255.0), out[2]);

    // Equal values have a range of 0, so no codes are stored and both items are rebuilt from
    // m_Start.
    const float same[] = {2.5F, 2.5F};
    v.PackFloats(same, 2, 8, 1, 8, false);
    EXPECT_EQ(0, v.m_BitSize);
    EXPECT_TRUE(v.m_Data.empty());
    v.UnpackFloats(out, 2, 8);
    EXPECT_EQ(2.5F, out[1]);

    // Adjusted bit counts stay inside 1..32.
    const float tiny[] = {0.0F, 1e-6F};
    // Adjustment cuts the 8 bits asked for to 1 and not to 0, because 0 bits would make both
    // values come back as m_Start.
    v.PackFloats(tiny, 2, 8, 1, 8, true);
    EXPECT_EQ(1, v.m_BitSize);
    const float huge[] = {0.0F, 1e9F};
    v.PackFloats(huge, 2, 8, 1, 16, true);
    EXPECT_EQ(32, v.m_BitSize);
    // The largest value gets the highest code, which decodes to start plus range, hence the exact
    // comparison.
    v.UnpackFloats(out, 2, 8);
    EXPECT_EQ(1e9F, out[1]);
}

TEST(CompressedMesh, QualityTable)
{
    // Level 0 has -1 in place of a bit count, so it must not reach a shift such as those in the
    // round-trip test, which starts at level 1.
    EXPECT_EQ(-1, CompressedMesh::GetQuality(0).vertexBits);
    EXPECT_EQ(20, CompressedMesh::GetQuality(1).vertexBits);
    EXPECT_EQ(10, CompressedMesh::GetQuality(2).uvBits);
    EXPECT_EQ(4, CompressedMesh::GetQuality(3).colorBits);
    EXPECT_EQ(6, CompressedMesh::GetQuality(3).normalBits);
}

namespace
{
    // A filled mesh with its level 1 record. Each use builds a new one, so damage done to one
    // record never reaches the next; the mesh is destroyed with the struct.
    struct Compressed
    {
        Mesh* source = NewMesh();
        CompressedMesh record;
        Compressed()
        {
            FillTestMesh(*source);
            record.Compress(*source, CompressedMesh::GetQuality(1));
        }
        ~Compressed() { DestroySingleObject(source); }
    };
}

// A vertex's weights are stored until their codes add up to 31, and at most three are stored,
// since the fourth is what remains. Bone indices are stored for the weights in use, including that
// implied fourth one.
TEST(CompressedMesh, SkinWeightsAreStoredIn31ths)
{
    Mesh* mesh = NewMesh();
    mesh->ResizeVertices(3, 1);
    MeshSkinningData& skin = mesh->GetWritableSkinningData();
    skin.m_Skin.resize_initialized(3);
    const float weights[3][4] = {{0.5F, 0.5F, 0, 0}, {1, 0, 0, 0}, {0.25F, 0.25F, 0.25F, 0.25F}};
    for (int v = 0; v < 3; v++)
        for (int k = 0; k < 4; k++)
        {
            skin.m_Skin[v].weight[k] = weights[v][k];
            skin.m_Skin[v].boneIndex[k] = k;
        }
    skin.m_BindPose.resize_initialized(4);
    CompressedMesh record;
    record.Compress(*mesh, CompressedMesh::GetQuality(1));
    std::vector<uint32_t> codes(record.m_Weights.m_NumItems);
    record.m_Weights.UnpackInts(codes.data());
    // 0.5 * 31 = 15.5 gives 15 and then 16, so the pair adds up to 31 and ends the first vertex. A
    // full weight is 31 alone. Four quarters give 7, 7, 7, and the fourth is left out.
    EXPECT_EQ((std::vector<uint32_t>{15, 16, 31, 7, 7, 7}), codes);
    std::vector<uint32_t> bones(record.m_BoneIndices.m_NumItems);
    record.m_BoneIndices.UnpackInts(bones.data());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 0, 0, 1, 2, 3}), bones);

    Mesh* back = NewMesh();
    // Decompress checks bone indices against the bind poses, and the indices here go up to 3, so
    // four are needed.
    back->GetWritableSkinningData().m_BindPose.resize_initialized(4);
    ASSERT_TRUE(record.Decompress(*back));
    // This is the third vertex; its fourth weight was never stored and is rebuilt as 31 - 7 - 7 -
    // 7 = 10 parts of 31.
    const BoneInfluence& fourth = back->GetSkinningData().m_Skin[2];
    EXPECT_FLOAT_EQ(10.0F / 31.0F, fourth.weight[3]);
    EXPECT_EQ(3, fourth.boneIndex[3]);
    EXPECT_FLOAT_EQ(15.0F / 31.0F, back->GetSkinningData().m_Skin[0].weight[0]);
    DestroySingleObject(mesh);
    DestroySingleObject(back);
}

TEST(CompressedMesh, RoundTripWithinThePrecisionOfEachLevel)
{
    for (int level = 1; level <= 3; level++)
    {
        Compressed c;
        // Replaces the level 1 record that the constructor made.
        c.record.Compress(*c.source, CompressedMesh::GetQuality(level));
        Mesh* back = NewMesh();
        back->GetWritableSkinningData().m_BindPose.resize_initialized(2);
        ASSERT_TRUE(c.record.Decompress(*back));
        // Positions span 0..2 on the widest axis; a code step is range / (2^bits - 1).
        const float step = 2.0F / ((1 << CompressedMesh::GetQuality(level).vertexBits) - 1);
        // Normal components span -1..1, a range of 2: with the 6 bits of level 3 a step is 2 / 63,
        // about 0.032. Rounding to the nearest code costs about half a step, so a whole one leaves
        // room for float error.
        const float normalStep = 2.0F / ((1 << CompressedMesh::GetQuality(level).normalBits) - 1);
        const VertexData& x = c.source->GetVertexData();
        const VertexData& y = back->GetVertexData();
        ASSERT_EQ(x.GetVertexCount(), y.GetVertexCount());
        for (uint32_t v = 0; v < x.GetVertexCount(); v++)
        {
            const Vector3f p = x.MakeStrideIterator<Vector3f>(0)[v], q = y.MakeStrideIterator<Vector3f>(0)[v];
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(p[k], q[k], step) << level;
            // The record keeps a sign for z, so the test asks only that z comes back on the same
            // side.
            const Vector3f n = x.MakeStrideIterator<Vector3f>(1)[v], m = y.MakeStrideIterator<Vector3f>(1)[v];
            EXPECT_NEAR(n.x, m.x, normalStep) << level;
            EXPECT_EQ(n.z > 0, m.z > 0) << level;
        }
        EXPECT_EQ(c.source->GetTotalIndexCount(), back->GetTotalIndexCount());
        DestroySingleObject(back);
    }
}

// The record is packed by hand with positions and float colours only, which also shows that
// Decompress accepts the other streams empty.
TEST(CompressedMesh, ColoursOutsideZeroToOneBecomeFloats)
{
    CompressedMesh record;
    const float vertices[6] = {0, 0, 0, 1, 1, 1};
    record.m_Vertices.PackFloats(vertices, 3, 12, 2, 16, false);
    const float colors[8] = {0.2F, 0.5F, 0.5F, 1, 1.3F, 0.5F, 0.5F, 1};
    record.m_FloatColors.PackFloats(colors, 4, 16, 2, 8, false);
    Mesh* mesh = NewMesh();
    ASSERT_TRUE(record.Decompress(*mesh));
    EXPECT_EQ(kChannelFormatFloat, mesh->GetVertexData().GetChannel(kShaderChannelColor).format);
    // The tolerance can be far below a code step (1.1 / 255, about 0.004) because 1.3 is the
    // largest value packed and so decodes to start plus range.
    EXPECT_NEAR(1.3F, mesh->GetVertexData().MakeStrideIterator<Vector4f>(kShaderChannelColor)[1].x, 1e-5F);
    DestroySingleObject(mesh);
}

TEST(CompressedMesh, DamagedRecordsAreRefusedAndLeaveTheMeshAlone)
{
    // Each row changes a good record through a lambda without captures, which converts to a plain
    // function pointer; message is a piece of the expected log text.
    struct Case { const char* what; void (*damage)(CompressedMesh&); const char* message; };
    const Case cases[] = {
        {"vertex items not a multiple of 3", [](CompressedMesh& r) { r.m_Vertices.m_NumItems = 10; }, "vertex items not a multiple of 3"},
        {"packed floats short", [](CompressedMesh& r) { r.m_Vertices.m_Data.resize_uninitialized(r.m_Vertices.m_Data.size() - 1); }, "packed floats shorter"},
        {"float bit size 33", [](CompressedMesh& r) { r.m_UV.m_BitSize = 33; }, "packed floats shorter"},
        {"integer bit size 200", [](CompressedMesh& r) { r.m_Triangles.m_BitSize = 200; }, "packed integers shorter"},
        {"item count past the bytes", [](CompressedMesh& r) { r.m_Triangles.m_NumItems = 0x40000000u; }, "packed integers shorter"},
        {"normals for other vertices", [](CompressedMesh& r) { r.m_NormalSigns.m_NumItems--; }, "normal items"},
        {"tangents for other vertices", [](CompressedMesh& r) { r.m_Tangents.m_NumItems -= 2; }, "tangent items"},
        {"colours for other vertices", [](CompressedMesh& r) { r.m_FloatColors.m_NumItems -= 4; }, "colour items"},
        {"texture coordinates too few", [](CompressedMesh& r) { r.m_UVInfo |= 0x70; }, "texture-coordinate items"},
        {"index past the vertices", [](CompressedMesh& r) {
             // The indices are packed properly, so the length checks pass and the refusal must
             // come from the value 4, which would need a fifth vertex.
             uint16_t indices[6] = {0, 1, 2, 1, 2, 4};
             r.m_Triangles.PackInts(indices, 6); }, "index outside the vertices"},
        {"skin runs out", [](CompressedMesh& r) {
             // Each 31 completes a vertex by itself, so two vertices are served and the next one
             // finds no weight.
             uint32_t weights[2] = {31, 31};
             r.m_Weights.PackInts(weights, 2); }, "skin stream shorter"},
        {"all-zero index stream of any length", [](CompressedMesh& r) {
             // Codes of zero bits need no bytes, so comparing lengths alone would let this huge
             // count through.
             r.m_Triangles.m_NumItems = 0x7FFFFFFF;
             r.m_Triangles.m_BitSize = 0;
             r.m_Triangles.m_Data.clear(); }, "packed integers shorter"},
        {"more weights than vertices use", [](CompressedMesh& r) {
             // A vertex takes three stored weights at most, so four vertices can use 12 and the
             // thirteenth is too many.
             std::vector<uint32_t> zeros(13, 0);
             r.m_Weights.PackInts(zeros.data(), 13); }, "more skin items"},
        {"bone past the bind poses", [](CompressedMesh& r) {
             // The target below has two bind poses: bones 0 and 1 pass and 5 does not.
             uint32_t bones[6] = {0, 0, 1, 5, 0, 1};
             r.m_BoneIndices.PackInts(bones, 6); }, "bone index outside the bind poses"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Compressed source;
        c.damage(source.record);
        Mesh* target = NewMesh();
        target->GetWritableSkinningData().m_BindPose.resize_initialized(2);
        // One vertex beforehand makes a change visible: a Decompress that resized the mesh before
        // refusing would alter this count.
        target->ResizeVertices(1, 1);
        SerializeLogCapture log;
        EXPECT_FALSE(source.record.Decompress(*target));
        EXPECT_EQ(1u, log.Count("Corrupt compressed mesh")) << log.Get();
        EXPECT_NE(std::string::npos, log.Get().find(c.message)) << log.Get();
        EXPECT_EQ(1u, target->GetVertexCount());
        EXPECT_TRUE(target->GetSkinningData().m_Skin.empty());
        DestroySingleObject(target);
    }
}
