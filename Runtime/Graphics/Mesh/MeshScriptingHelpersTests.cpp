// The native side of the mesh script calls, with the exception record
// standing in for the raise: every argument text by its exact message and
// the mesh unchanged after it, sub-mesh -1, extraction with conversion and
// padding, blend-shape frames added and read back.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshScriptingHelpers.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"

namespace
{
    // Gives an empty string when nothing was raised, so one comparison covers both outcomes and a
    // failure prints the unexpected text. An exception of another kind gets a prefix and so cannot
    // match an expected message.
    std::string Raised(const ScriptingExceptionRecord& e)
    {
        return e.IsSet() ? std::string(e.GetKind() == ScriptingExceptionRecord::kArgument ? "" : "(not an argument exception) ") + e.GetMessage()
                         : std::string();
    }

    // Every sub-mesh gets the same triangle, so the index total is three times subMeshes; a test
    // below counts on 9 for three. An ASSERT that fails in here leaves only this helper, not the
    // test that called it.
    void MakeThreeVertexMesh(Mesh& mesh, uint32_t subMeshes)
    {
        const Vector3f points[] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
        mesh.SetVertices(points, 3);
        // The sub-meshes must exist before the loop can set indices on them.
        mesh.SetSubMeshCount(subMeshes, false);
        const uint32_t triangle[] = {0, 1, 2};
        for (uint32_t s = 0; s < subMeshes; s++)
            ASSERT_TRUE(mesh.SetIndices(triangle, 3, s, kPrimitiveTriangles));
    }
}

TEST(MeshScriptingHelpers, SetIndicesOnSubMeshMinusOneLeavesOneSubMesh)
{
    MeshHolder m;
    // Starts with three sub-meshes, so that ending with one shows the others were removed.
    MakeThreeVertexMesh(*m, 3);
    // The reverse of the helper's triangle, so old indices left in place would be noticed.
    const int32_t indices[] = {2, 1, 0};
    ScriptingExceptionRecord e;
    SetMeshIndicesFromScript(*m, -1, kPrimitiveTriangles, indices, 3, 3, true, e);
    EXPECT_EQ("", Raised(e));
    ASSERT_EQ(1u, m->GetSubMeshCount());
    dynamic_array<uint32_t> out(kMemTempAlloc);
    m->GetIndices(out, 0);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((std::vector<uint32_t>{2, 1, 0}), std::vector<uint32_t>(out.begin(), out.end()));
}

TEST(MeshScriptingHelpers, BadIndexArgumentsRaiseAndChangeNothing)
{
    struct Case
    {
        const char* name;
        int subMesh, arrayLength, count;
        const char* message;
    };
    // With three sub-meshes, 3 is the first index past the end, and -2 is the first value below
    // the accepted -1. The two count cases use a valid sub-mesh, so they reach the second check.
    const Case cases[] = {
        {"sub-mesh past the sub-meshes", 3, 3, 3, "Failed setting triangles. Submesh index is out of bounds."},
        {"sub-mesh below -1", -2, 3, 3, "Failed setting triangles. Submesh index is out of bounds."},
        {"count past the array", 0, 3, 6, "The number of indices to set (6) is outside the array of 3."},
        {"negative count", 0, 3, -3, "The number of indices to set (-3) is outside the array of 3."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh mesh for each case, so a change made by one cannot hide in the next.
        MeshHolder m;
        MakeThreeVertexMesh(*m, 3);
        const int32_t indices[] = {2, 1, 0};
        ScriptingExceptionRecord e;
        SetMeshIndicesFromScript(*m, c.subMesh, kPrimitiveTriangles, indices, c.arrayLength, c.count, true, e);
        EXPECT_EQ(c.message, Raised(e));
        EXPECT_EQ(3u, m->GetSubMeshCount());
        // Three sub-meshes of three indices each, as the helper built them.
        EXPECT_EQ(9u, m->GetTotalIndexCount());
    }
}

TEST(MeshScriptingHelpers, ChannelsAreSetFromArraysWithinTheirLength)
{
    MeshHolder m;
    MakeThreeVertexMesh(*m, 1);
    const Vector3f normals[] = {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)};
    ScriptingExceptionRecord e;
    SetMeshComponentFromArrayFromScript(*m, kShaderChannelNormal, 0, 3, normals, 3, 3, e);
    EXPECT_EQ("", Raised(e));
    // Looking at the last element shows that the whole array arrived, not just its start.
    EXPECT_EQ(Vector3f(0, 0, 1), m->GetNormalBegin()[2]);

    const ColorRGBA32 colors[] = {ColorRGBA32(1, 2, 3, 4), ColorRGBA32(5, 6, 7, 8), ColorRGBA32(9, 10, 11, 12)};
    // Type 1 selects the 8-bit colours; the dimension 4 has no effect for this channel.
    SetMeshComponentFromArrayFromScript(*m, kShaderChannelColor, 1, 4, colors, 3, 3, e);
    // 9 is the red of the third colour, found there only if the elements were read four bytes
    // apart.
    EXPECT_EQ(9, m->GetColorBegin()[2].r);
    const float uv3[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    SetMeshComponentFromArrayFromScript(*m, kShaderChannelTexCoord1, 0, 3, uv3, 3, 3, e);
    // The stored channel takes the dimension of the call: nine floats are read as three elements
    // of three.
    EXPECT_EQ(3, m->GetVertexData().GetChannel(kShaderChannelTexCoord1).dimension);
    SetMeshComponentFromArrayFromScript(*m, kShaderChannelTexCoord2, 0, 5, uv3, 3, 3, e); // no such dimension: nothing
    EXPECT_FALSE(m->GetVertexData().HasChannel(kShaderChannelTexCoord2));
    EXPECT_EQ("", Raised(e));

    // A null array clears the channel.
    SetMeshComponentFromArrayFromScript(*m, kShaderChannelNormal, 0, 3, nullptr, 0, 3, e);
    // The call passed count 3 with the null array; that count is neither used nor reported.
    EXPECT_FALSE(m->GetVertexData().HasChannel(kShaderChannelNormal));

    struct Case
    {
        const char* name;
        int channel, arrayLength, count;
        const char* message;
    };
    // Each count case breaks one bound: 3 elements from an array of 2, and a count below zero.
    // Channels 8 and -1 lie just outside the valid 0 to 7.
    const Case cases[] = {
        {"count past the array", kShaderChannelVertex, 2, 3, "The number of elements to set (3) is outside the array of 2."},
        {"negative count", kShaderChannelVertex, 3, -1, "The number of elements to set (-1) is outside the array of 3."},
        {"channel past the channels", 8, 3, 3, "Invalid mesh channel 8."},
        {"negative channel", -1, 3, 3, "Invalid mesh channel -1."},
    };
    // These cases share the mesh built above, so a change made by any of them would show up in the
    // checks that follow.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The value 7 appears nowhere in the mesh's positions, so a single stored point would be
        // seen.
        const Vector3f points[] = {Vector3f(7, 7, 7), Vector3f(7, 7, 7), Vector3f(7, 7, 7)};
        // A record of its own for each case, so a message from an earlier one cannot satisfy the
        // comparison.
        ScriptingExceptionRecord raised;
        SetMeshComponentFromArrayFromScript(*m, c.channel, 0, 3, points, c.arrayLength, c.count, raised);
        EXPECT_EQ(c.message, Raised(raised));
        EXPECT_EQ(3u, m->GetVertexCount());
        EXPECT_EQ(Vector3f(1, 0, 0), m->GetVertexBegin()[1]);
    }
}

TEST(MeshScriptingHelpers, ExtractionConvertsHalvesAndPadsMissingComponents)
{
    MeshHolder m;
    MakeThreeVertexMesh(*m, 1);
    const Vector2f uv[] = {Vector2f(0.5F, 0.25F), Vector2f(1, 2), Vector2f(-3, 4)};
    m->SetUv(0, uv, 3);
    m->CreateCustomFormatChannel(kShaderChannelTexCoord1, kChannelFormatFloat16, 2);
    {
        // Half texcoord 1 with the same values (exact in halves).
        VertexData& data = m->GetWritableVertexData();
        // The iterator steps by the vertex stride, so h[v] is the first half of vertex v and its
        // second half follows directly.
        StrideIterator<uint16_t> h = data.MakeStrideIterator<uint16_t>(kShaderChannelTexCoord1);
        const uint16_t halves[3][2] = {{0x3800, 0x3400}, {0x3C00, 0x4000}, {0xC200, 0x4400}};
        for (int v = 0; v < 3; v++)
            memcpy(&h[v], halves[v], 4);
    }
    // Makes sure the channel is still stored as halves; otherwise the extraction below would have
    // nothing to convert.
    ASSERT_EQ(kChannelFormatFloat16, m->GetVertexData().GetChannel(kShaderChannelTexCoord1).format);

    // Filled with 9, which is not among the source values, so an element that was not written
    // stands out.
    std::vector<Vector2f> asFloats(3, Vector2f(9, 9));
    ScriptingExceptionRecord e;
    ExtractMeshComponentFromScript(*m, kShaderChannelTexCoord1, 0, 2, asFloats.data(), 3, e);
    EXPECT_EQ("", Raised(e));
    for (int v = 0; v < 3; v++)
    {
        EXPECT_EQ(uv[v].x, asFloats[v].x) << v;
        EXPECT_EQ(uv[v].y, asFloats[v].y) << v;
    }
    // Four components are asked of a channel that stores two. The 9s show whether the missing ones
    // are written or merely left alone.
    std::vector<Vector4f> padded(3, Vector4f(9, 9, 9, 9));
    ExtractMeshComponentFromScript(*m, kShaderChannelTexCoord0, 0, 4, padded.data(), 3, e);
    // Both missing components become 0, the fourth as well, which does not default to 1.
    EXPECT_EQ(Vector4f(-3, 4, 0, 0), padded[2]);

    // One element too few for three vertices, and the length passed says so.
    std::vector<Vector3f> tooShort(2, Vector3f(9, 9, 9));
    ExtractMeshComponentFromScript(*m, kShaderChannelVertex, 0, 3, tooShort.data(), 2, e);
    EXPECT_EQ("The array of 2 elements cannot hold the mesh's 3 vertices.", Raised(e));
    // Still 9: the call was refused before anything was written, not after filling the part that
    // fits.
    EXPECT_EQ(Vector3f(9, 9, 9), tooShort[1]);
}

TEST(MeshScriptingHelpers, BlendShapeFramesAreAddedAndReadBack)
{
    MeshHolder m;
    MakeThreeVertexMesh(*m, 1);
    const Vector3f d1[] = {Vector3f(1, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 2)};
    const Vector3f d2[] = {Vector3f(2, 0, 0), Vector3f(0, 3, 0), Vector3f(0, 0, 4)};
    ScriptingExceptionRecord e;
    AddBlendShapeFrameFromScript(*m, "smile", 50, d1, 3, nullptr, 0, nullptr, 0, e);
    // The name matches the last shape and 100 is above 50, so this becomes the second frame of
    // "smile".
    AddBlendShapeFrameFromScript(*m, "smile", 100, d2, 3, nullptr, 0, nullptr, 0, e);
    // A new name starts a new shape. Its weight may equal the 100 of "smile", since weights are
    // compared only within one shape. d2 is passed as normals, to tell them from the positions in
    // d1.
    AddBlendShapeFrameFromScript(*m, "blink", 100, d1, 3, d2, 3, nullptr, 0, e);
    ASSERT_EQ("", Raised(e));

    EXPECT_STREQ("smile", GetBlendShapeNameFromScript(*m, 0, e));
    EXPECT_STREQ("blink", GetBlendShapeNameFromScript(*m, 1, e));
    EXPECT_EQ(2, GetBlendShapeFrameCountFromScript(*m, 0, e));
    EXPECT_EQ(1, GetBlendShapeFrameCountFromScript(*m, 1, e));
    EXPECT_EQ(100.0F, GetBlendShapeFrameWeightFromScript(*m, 0, 1, e));
    // "smile" takes places 0 and 1 of the shared arrays, so "blink" begins at 2.
    EXPECT_EQ(2, m->GetBlendShapeData().channels[1].frameIndex);
    std::vector<Vector3f> vertices(3), normals(3);
    GetBlendShapeFrameVerticesFromScript(*m, 0, 1, vertices.data(), 3, nullptr, 0, nullptr, 0, e);
    EXPECT_EQ(std::vector<Vector3f>(d2, d2 + 3), vertices);
    // vertices still holds d2 from the read before. Vertex 1 must go from (0, 3, 0) to zero, so
    // this also shows that zero deltas are written and not skipped.
    GetBlendShapeFrameVerticesFromScript(*m, 1, 0, vertices.data(), 3, normals.data(), 3, nullptr, 0, e);
    EXPECT_EQ(std::vector<Vector3f>(d1, d1 + 3), vertices);
    EXPECT_EQ(std::vector<Vector3f>(d2, d2 + 3), normals);
    EXPECT_EQ("", Raised(e));
}

TEST(MeshScriptingHelpers, BlendShapeArgumentsRaiseTheirTextsAndChangeNothing)
{
    const Vector3f d[] = {Vector3f(1, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 2)};
    // The lambdas below hold these by reference; both outlive the loop that calls them.
    std::vector<Vector3f> out(3), shortOut(2);
    struct Case
    {
        const char* name;
        // One type for all the calls, whether or not the lambda captures the arrays.
        std::function<void(Mesh&, ScriptingExceptionRecord&)> call;
        const char* message;
    };
    // Each case runs on a mesh with two shapes, "smile" and then "blink", of one frame each at
    // weight 100. So shape 2 and frame 2 are past the end, a second "blink" frame of weight 100
    // does not rise, and "smile" is no longer the last shape.
    const Case cases[] = {
        {"name of a shape past the shapes", [](Mesh& m, ScriptingExceptionRecord& e) { GetBlendShapeNameFromScript(m, 2, e); },
         "Blend shape index out of range."},
        {"frame count of a negative shape", [](Mesh& m, ScriptingExceptionRecord& e) { GetBlendShapeFrameCountFromScript(m, -1, e); },
         "Blend shape index out of range."},
        {"weight of a frame past the frames", [](Mesh& m, ScriptingExceptionRecord& e) { GetBlendShapeFrameWeightFromScript(m, 0, 2, e); },
         "Blend shape frame index out of range."},
        {"vertices into a short array",
         [&](Mesh& m, ScriptingExceptionRecord& e) { GetBlendShapeFrameVerticesFromScript(m, 0, 0, shortOut.data(), 2, nullptr, 0, nullptr, 0, e); },
         "GetBlendShapeFrameVertices() output arrays size must match mesh vertex count"},
        {"normals into a short array",
         [&](Mesh& m, ScriptingExceptionRecord& e) { GetBlendShapeFrameVerticesFromScript(m, 0, 0, out.data(), 3, shortOut.data(), 2, nullptr, 0, e); },
         "GetBlendShapeFrameVertices() output arrays size must match mesh vertex count"},
        {"adding from a short array",
         [&](Mesh& m, ScriptingExceptionRecord& e) { AddBlendShapeFrameFromScript(m, "new", 1, d, 2, nullptr, 0, nullptr, 0, e); },
         "AddBlendShape() input arrays size must match mesh vertex count"},
        {"adding tangents of another length",
         [&](Mesh& m, ScriptingExceptionRecord& e) { AddBlendShapeFrameFromScript(m, "new", 1, d, 3, nullptr, 0, d, 2, e); },
         "AddBlendShape() input arrays size must match mesh vertex count"},
        {"a frame of the weight of the one before",
         [&](Mesh& m, ScriptingExceptionRecord& e) { AddBlendShapeFrameFromScript(m, "blink", 100, d, 3, nullptr, 0, nullptr, 0, e); },
         "Blend shape frame weight must be greather than previous frame weight"},
        {"a frame to a shape that is not the last",
         [&](Mesh& m, ScriptingExceptionRecord& e) { AddBlendShapeFrameFromScript(m, "smile", 200, d, 3, nullptr, 0, nullptr, 0, e); },
         "Blend shape name already exists"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshHolder m;
        MakeThreeVertexMesh(*m, 1);
        // The set-up has its own record, so the one checked after the call can only hold what that
        // call raised.
        ScriptingExceptionRecord setup;
        AddBlendShapeFrameFromScript(*m, "smile", 100, d, 3, nullptr, 0, nullptr, 0, setup);
        AddBlendShapeFrameFromScript(*m, "blink", 100, d, 3, nullptr, 0, nullptr, 0, setup);
        ASSERT_FALSE(setup.IsSet());
        ScriptingExceptionRecord e;
        c.call(*m, e);
        EXPECT_EQ(c.message, Raised(e));
        // Between them the three counts catch each kind of wrongly accepted frame: a "new" shape
        // would make three channels, and another "blink" frame would raise its frameCount to 2 and
        // the shapes to three.
        EXPECT_EQ(2u, m->GetBlendShapeData().channels.size());
        EXPECT_EQ(2u, m->GetBlendShapeData().shapes.size());
        EXPECT_EQ(1, m->GetBlendShapeData().channels[1].frameCount);
    }
}
