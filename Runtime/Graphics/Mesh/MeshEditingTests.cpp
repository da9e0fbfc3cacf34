// The mesh editing operations: the vertex limit and shrink check of
// SetVertices, growth with default values, the channel setters' refusals,
// raw stream ranges, index setting (topologies, options, sub-mesh ranges
// moving), read-back as triangles, bounds, clearing, transformed copies,
// instances for owners and the index extraction for combining. Each refusal
// is checked by its exact message and by the mesh staying as it was.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/CombineInstance.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

using namespace MeshTestMasks;

namespace
{
    // Each point depends on its own index alone, so a longer list starts with the same points as a
    // shorter one. Point 4 is (4, 4, -1), for example, and point 2 is (2, 2, -2); several tests
    // below rely on these values.
    std::vector<Vector3f> Points(size_t n)
    {
        std::vector<Vector3f> p(n);
        for (size_t i = 0; i < n; i++)
            p[i] = Vector3f(float(i), float(i % 7), -float(i % 3));
        return p;
    }

    // A negative sub-mesh picks the overload that joins the whole mesh, any other value the one
    // for a single sub-mesh. The copy into a std::vector lets the tests compare with literal
    // lists.
    std::vector<uint32_t> Triangles(const Mesh& mesh, int subMesh = -1)
    {
        dynamic_array<uint32_t> out(kMemTempAlloc);
        if (subMesh < 0)
            mesh.GetTriangles(out);
        else
            mesh.GetTriangles(out, uint32_t(subMesh));
        return std::vector<uint32_t>(out.begin(), out.end());
    }

    // A mesh of n vertices (positions only) and one triangle sub-mesh.
    void MakeMesh(Mesh& mesh, size_t n, const std::vector<uint16_t>& indices, int topology = kPrimitiveTriangles)
    {
        // Vertices go in first because SetIndices checks the indices against the vertex count.
        std::vector<Vector3f> p = Points(n);
        mesh.SetVertices(p.data(), p.size());
        // An ASSERT in a helper returns from the helper alone; the calling test carries on after a
        // failure here.
        ASSERT_TRUE(mesh.SetIndices(indices.data(), indices.size(), 0, topology));
    }
}

TEST(MeshEditing, SetVerticesAcceptsTheLimitAndRefusesOneMoreWithTheMessage)
{
    // The boundary is taken from both sides: 65535 vertices are stored, and 65536 are refused with
    // the earlier 65535 still in place.
    MeshHolder m;
    std::vector<Vector3f> p = Points(65536);
    SerializeLogCapture log;
    m->SetVertices(p.data(), 65535);
    EXPECT_EQ(65535u, m->GetVertexCount());
    EXPECT_EQ("", log.Get());
    m->SetVertices(p.data(), 65536);
    EXPECT_EQ(65535u, m->GetVertexCount());
    EXPECT_NE(std::string::npos, log.Get().find("Mesh.vertices is too large. A mesh may not have more than 65000 vertices."));
    // A count that does not fit 32 bits is refused the same way, not
    // truncated (where size_t can hold one).
    if (sizeof(size_t) > 4)
    {
        // Cut to 32 bits this count would be 3, which is under the limit and would shrink the mesh
        // to three vertices. The array holds just 65536 points, so the refusal also has to come
        // before any copying.
        m->SetVertices(p.data(), static_cast<size_t>(0x100000003ull));
        EXPECT_EQ(65535u, m->GetVertexCount());
    }
}

TEST(MeshEditing, SetVerticesRefusesToShrinkBelowAnIndexInUse)
{
    MeshHolder m;
    // Index 4 is in use, so five vertices are the fewest this mesh can accept; four would leave
    // valid indices 0 to 3 only.
    MakeMesh(*m, 5, {0, 1, 4});
    SerializeLogCapture log;
    std::vector<Vector3f> p = Points(4);
    m->SetVertices(p.data(), 4);
    EXPECT_EQ(5u, m->GetVertexCount());
    EXPECT_NE(std::string::npos, log.Get().find("Mesh.vertices is too small. The supplied vertex array has less vertices than are referenced by the triangles array."));
    // The temporary vector lives until the end of the full expression, so its data stays valid for
    // the whole call.
    m->SetVertices(Points(5).data(), 5);
    EXPECT_EQ(5u, m->GetVertexCount());
}

TEST(MeshEditing, GrowingGivesNewVerticesWhiteColoursAndZeroNormalsAndRecalculatesBounds)
{
    MeshHolder m;
    std::vector<Vector3f> p = Points(3);
    m->SetVertices(p.data(), 3);
    // Different values for each vertex, so that a value landing on the wrong vertex after the
    // streams are rebuilt would show.
    const Vector3f normals[3] = {Vector3f(0, 0, 1), Vector3f(0, 1, 0), Vector3f(1, 0, 0)};
    const ColorRGBA32 colors[3] = {ColorRGBA32(1, 2, 3, 4), ColorRGBA32(5, 6, 7, 8), ColorRGBA32(9, 10, 11, 12)};
    m->SetNormals(normals, 3);
    m->SetColors(colors, 3);
    std::vector<Vector3f> q = Points(5);
    // Far outside the box of the other points, whose x and y stay within 0 to 3. The 100 and -50
    // expected below can therefore come from this vertex alone, and only if the bounds were
    // recalculated.
    q[4] = Vector3f(100, -50, 3);
    m->SetVertices(q.data(), 5);
    ASSERT_EQ(5u, m->GetVertexCount());
    std::vector<ColorRGBA32> c(5);
    std::vector<Vector3f> n(5);
    m->ExtractColorArray(c.data());
    m->ExtractNormalArray(n.data());
    for (int v = 0; v < 3; v++)
    {
        EXPECT_EQ(colors[v], c[v]);
        EXPECT_EQ(normals[v], n[v]);
    }
    for (int v = 3; v < 5; v++)
    {
        EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), c[v]);
        EXPECT_EQ(Vector3f::zero, n[v]);
    }
    // The mesh keeps its box as centre and extent; the conversion gives the corners to compare.
    MinMaxAABB box(m->GetLocalAABB());
    EXPECT_EQ(100.0F, box.GetMax().x);
    EXPECT_EQ(-50.0F, box.GetMin().y);
}

TEST(MeshEditing, ChannelSettersRefuseWrongCountsAndIgnoreBadUvArguments)
{
    MeshHolder m;
    m->SetVertices(Points(3).data(), 3);
    const float uv[12] = {};
    const Vector3f normals[4] = {};
    const Vector4f tangents[4] = {};
    const ColorRGBA32 colors[4] = {};
    // `what` labels a failing case in the test output, while `name` is the word expected in the
    // message.
    struct Case { const char* what; std::function<void()> call; const char* name; };
    // The mesh has three vertices, so counts of 4 and 2 try both sides. UV sets are numbered from
    // 0 in the call but from 1 in the message: set 1 is reported as uv2 and set 3 as uv4.
    const Case cases[] = {
        {"normals", [&] { m->SetNormals(normals, 4); }, "normals"},
        {"tangents", [&] { m->SetTangents(tangents, 2); }, "tangents"},
        {"colors", [&] { m->SetColors(colors, 4); }, "colors"},
        {"uv2", [&] { m->SetUv(1, uv, 2, 4); }, "uv2"},
        {"uv4", [&] { m->SetUv(3, uv, 3, 2); }, "uv4"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case keeps an earlier message from satisfying a later
        // comparison.
        SerializeLogCapture log;
        c.call();
        // The log is cut at its first newline, so the first line has to match in full and not just
        // contain the text.
        EXPECT_EQ(std::string("Mesh.") + c.name + " is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.",
                  log.Get().substr(0, log.Get().find('\n'))) << c.what;
        // The mask still holds positions alone, which shows that the refused setter did not add
        // its channel before checking the count.
        EXPECT_EQ(kPos, m->GetVertexData().GetChannelMask()) << c.what;
    }
    // A UV set past 3 and dimensions of 5 or 0 are dropped silently, unlike a wrong count: no
    // channel appears and nothing is logged.
    SerializeLogCapture log;
    m->SetUv(4, uv, 2, 3);
    m->SetUv(0, uv, 5, 3);
    m->SetUv(0, uv, 0, 3);
    EXPECT_EQ(kPos, m->GetVertexData().GetChannelMask());
    EXPECT_EQ("", log.Get());
    // The dimension passed in becomes the dimension of the stored channel, here three floats.
    m->SetUv(2, uv, 3, 3);
    EXPECT_EQ(MakeChannelFormatDimension(kChannelFormatFloat, 3), m->GetChannelType(kShaderChannelTexCoord2));
    // A count of zero is not treated as a mismatch with the three vertices; it removes the
    // channel.
    m->SetUv(2, static_cast<const float*>(nullptr), 3, 0);
    EXPECT_FALSE(m->GetVertexData().HasChannel(kShaderChannelTexCoord2));
}

TEST(MeshEditing, ColoursAsFloatsAndBytesRoundTripThroughBothExtractors)
{
    MeshHolder m;
    m->SetVertices(Points(2).data(), 2);
    const ColorRGBAf floats[2] = {ColorRGBAf(0.25F, 0.5F, 1.0F, 0.0F), ColorRGBAf(1, 0, 0, 1)};
    m->SetColors(floats, 2);
    // The channel takes the format of the data supplied, so float colours are not squeezed into
    // bytes on the way in.
    EXPECT_EQ(MakeChannelFormatDimension(kChannelFormatFloat, 4), m->GetChannelType(kShaderChannelColor));
    ColorRGBAf back[2];
    m->ExtractColorArray(back);
    EXPECT_EQ(0.25F, back[0].r);
    EXPECT_EQ(1.0F, back[1].a);
    ColorRGBA32 bytes[2];
    m->ExtractColorArray(bytes);
    // Conversion rounds to nearest: 0.25 * 255 = 63.75 gives 64, and 0.5 * 255 = 127.5 gives 128.
    // Truncation would give 63 and 127.
    EXPECT_EQ(ColorRGBA32(64, 128, 255, 0), bytes[0]);

    const ColorRGBA32 stored[2] = {ColorRGBA32(255, 0, 51, 102), ColorRGBA32(1, 2, 3, 4)};
    m->SetColors(stored, 2);
    // Setting byte colours over float ones changes the format of the existing channel.
    EXPECT_EQ(MakeChannelFormatDimension(kChannelFormatColor, 4), m->GetChannelType(kShaderChannelColor));
    m->ExtractColorArray(back);
    EXPECT_EQ(1.0F, back[0].r);
    // 51 / 255 is 0.2, which a float cannot hold exactly, hence the tolerant comparison.
    EXPECT_FLOAT_EQ(0.2F, back[0].b);
    m->ExtractColorArray(bytes);
    EXPECT_EQ(stored[1], bytes[1]);
    m->SetColors(static_cast<const ColorRGBA32*>(nullptr), 0);
    EXPECT_FALSE(m->GetVertexData().HasChannel(kShaderChannelColor));
    // The swizzled flag describes stored colours, so it must not be set once the channel is gone.
    EXPECT_EQ(0, m->GetStateFlags() & Mesh::kColorsSwizzled);
}

TEST(MeshEditing, SetIndicesChecksTopologyNullSubMeshAndRange)
{
    MeshHolder m;
    m->SetVertices(Points(4).data(), 4);
    const uint16_t four[4] = {0, 1, 2, 3};
    // Cut to 16 bits, 0x10002 becomes 2, a valid vertex here. The refusal shows that the range
    // check sees the full 32-bit value before any narrowing.
    const uint32_t wide[3] = {0, 1, 0x10002};
    struct Case { const char* message; std::function<bool()> call; };
    // In order: four indices do not divide into triangles, a null pointer comes with a non-zero
    // count, sub-mesh 1 is asked for when the mesh has just sub-mesh 0, and an index lies past the
    // four vertices.
    const Case cases[] = {
        {"Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.",
         [&] { return m->SetIndices(four, 4, 0, kPrimitiveTriangles); }},
        {"failed setting triangles. triangles is NULL", [&] { return m->SetIndices(static_cast<const uint16_t*>(nullptr), 3, 0, kPrimitiveTriangles); }},
        {"Failed setting triangles. Submesh index is out of bounds.", [&] { return m->SetIndices(four, 3, 1, kPrimitiveTriangles); }},
        {"Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 4",
         [&] { return m->SetIndices(wide, 3, 0, kPrimitiveTriangles); }},
    };
    for (const Case& c : cases)
    {
        SerializeLogCapture log;
        EXPECT_FALSE(c.call()) << c.message;
        EXPECT_NE(std::string::npos, log.Get().find(c.message)) << log.Get();
        // No indices are stored by a refused call, so each case starts from the same empty mesh.
        EXPECT_EQ(0u, m->GetTotalIndexCount());
    }
    // The four indices refused as triangles above are valid as one quad, which reads back as the
    // two triangles 0 1 2 and 0 2 3.
    EXPECT_TRUE(m->SetIndices(four, 4, 0, kPrimitiveQuads));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3}), Triangles(*m));
    EXPECT_EQ(0u, m->GetSubMesh(0).firstVertex);
    EXPECT_EQ(4u, m->GetSubMesh(0).vertexCount);
}

TEST(MeshEditing, ChangingASubMeshMovesTheFollowingOnes)
{
    MeshHolder m;
    m->SetVertices(Points(6).data(), 6);
    m->SetSubMeshCount(2, false);
    // The sub-meshes share no vertex and `six` runs backwards, so bytes read from the wrong place
    // would give a different list.
    const uint16_t a[3] = {0, 1, 2}, b[3] = {3, 4, 5}, six[6] = {5, 4, 3, 2, 1, 0};
    ASSERT_TRUE(m->SetIndices(a, 3, 0, kPrimitiveTriangles));
    ASSERT_TRUE(m->SetIndices(b, 3, 1, kPrimitiveTriangles));
    // Offsets count bytes: three 16-bit indices put the second sub-mesh at byte 6, and six of them
    // move it to byte 12.
    EXPECT_EQ(6u, m->GetSubMesh(1).firstByte);
    ASSERT_TRUE(m->SetIndices(six, 6, 0, kPrimitiveTriangles));
    EXPECT_EQ(12u, m->GetSubMesh(1).firstByte);
    // The moved offset is not enough; the bytes of sub-mesh 1 must have moved with it to read back
    // unchanged.
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), Triangles(*m, 1));
    EXPECT_EQ((std::vector<uint32_t>{5, 4, 3, 2, 1, 0}), Triangles(*m, 0));
    // Shrinking again takes bytes from the range's start.
    ASSERT_TRUE(m->SetIndices(a, 3, 0, kPrimitiveTriangles));
    EXPECT_EQ(6u, m->GetSubMesh(1).firstByte);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), Triangles(*m));
    // The vertex range comes from the lowest and highest index: 3 to 5 gives a first vertex of 3
    // and a count of 3.
    EXPECT_EQ(3u, m->GetSubMesh(1).firstVertex);
    EXPECT_EQ(3u, m->GetSubMesh(1).vertexCount);
}

TEST(MeshEditing, SetIndicesOptionsReserveWholeRangeAndKeptBounds)
{
    MeshHolder m;
    MakeMesh(*m, 4, {0, 1, 2});
    const AABB before = m->GetSubMesh(0).localAABB;
    // Reserve only: no check, no copy, new bytes zero.
    EXPECT_TRUE(m->SetIndicesComplex(nullptr, 6, 0, kPrimitiveTriangles, kIndicesReserveOnly | kIndicesSource16Bit));
    EXPECT_EQ(6u, m->GetSubMesh(0).indexCount);
    // The first three values are those MakeMesh stored; enlarging the sub-mesh keeps them and
    // reads no source, which is why a null pointer is accepted.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 0, 0}), Triangles(*m));
    const uint16_t tri[3] = {1, 2, 3};
    // The four points reach no further than x = 3, so a centre of 9 cannot result from a
    // recalculation. That makes a kept box easy to tell from a new one below.
    m->SetBounds(AABB(Vector3f(9, 9, 9), Vector3f(1, 1, 1)));
    // The triangle uses vertices 1 to 3, yet the range recorded is 0 to 3, because this option
    // takes the whole mesh instead of scanning the indices.
    EXPECT_TRUE(m->SetIndicesComplex(tri, 3, 0, kPrimitiveTriangles, kIndicesSource16Bit | kIndicesWholeMeshRange));
    EXPECT_EQ(0u, m->GetSubMesh(0).firstVertex);
    EXPECT_EQ(4u, m->GetSubMesh(0).vertexCount);
    EXPECT_EQ(Vector3f(9, 9, 9), m->GetSubMesh(0).localAABB.GetCenter());
    // The last argument governs the box alone: with false the vertex range is still worked out
    // from the indices, while the box stays at (9, 9, 9).
    EXPECT_TRUE(m->SetIndices(tri, 3, 0, kPrimitiveTriangles, false));
    EXPECT_EQ(1u, m->GetSubMesh(0).firstVertex);
    EXPECT_EQ(Vector3f(9, 9, 9), m->GetSubMesh(0).localAABB.GetCenter());
    // Vertices 0 to 2 centre on (1, 1, -1) and vertices 1 to 3 on (2, 2, -1), so a box built from
    // the new triangle differs from `before`.
    EXPECT_TRUE(m->SetIndices(tri, 3, 0, kPrimitiveTriangles, true));
    EXPECT_NE(before.GetCenter(), m->GetSubMesh(0).localAABB.GetCenter());
}

TEST(MeshEditing, SetSubMeshCountCutsAndAppendsAtTheIndexEnd)
{
    MeshHolder m;
    MakeMesh(*m, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    m->SetSubMeshCount(3, true);
    ASSERT_EQ(3u, m->GetSubMeshCount());
    for (uint32_t s = 1; s < 3; s++)
    {
        // Twelve 16-bit indices fill 24 bytes, and both new empty sub-meshes start right after
        // them.
        EXPECT_EQ(24u, m->GetSubMesh(s).firstByte);
        EXPECT_EQ(0u, m->GetSubMesh(s).indexCount);
    }
    const uint16_t tri[3] = {7, 8, 9};
    ASSERT_TRUE(m->SetIndices(tri, 3, 1, kPrimitiveTriangles));
    // Cutting back to one sub-mesh also removes the three indices given to sub-mesh 1, so the
    // total returns to 12.
    m->SetSubMeshCount(1, false);
    EXPECT_EQ(12u, m->GetTotalIndexCount());
    m->SetSubMeshCount(0, false);
    EXPECT_EQ(0u, m->GetSubMeshCount());
    EXPECT_EQ(0u, m->GetTotalIndexCount());
}

TEST(MeshEditing, IndicesAndTrianglesOfEveryTopology)
{
    MeshHolder m;
    m->SetVertices(Points(6).data(), 6);
    m->SetSubMeshCount(3, false);
    // Five strip indices make three triangles. The middle one, 1 2 3, reads back as 2 1 3, since
    // each second triangle of a strip has to swap two corners to keep the same winding.
    const uint16_t strip[5] = {0, 1, 2, 3, 4};
    const uint16_t lines[2] = {4, 5};
    const uint16_t tris[3] = {5, 4, 3};
    ASSERT_TRUE(m->SetIndices(strip, 5, 0, kPrimitiveTriangleStrip));
    ASSERT_TRUE(m->SetIndices(lines, 2, 1, kPrimitiveLines));
    ASSERT_TRUE(m->SetIndices(tris, 3, 2, kPrimitiveTriangles));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 2, 3, 4}), Triangles(*m, 0));
    // The capture stays open to the end of the test, so each message has to occur exactly once
    // over all the later calls.
    SerializeLogCapture log;
    // The line sub-mesh adds a message but no triangles, and it does not stop the sub-mesh after
    // it from being read.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 2, 3, 4, 5, 4, 3}), Triangles(*m));
    EXPECT_EQ(1u, log.Count("Failed getting triangles. Submesh topology is lines or points."));
    EXPECT_TRUE(Triangles(*m, 7).empty());
    EXPECT_EQ(1u, log.Count("Failed getting triangles. Submesh index is out of bounds."));

    dynamic_array<uint32_t> indices(kMemTempAlloc);
    m->GetIndices(indices, 1);
    EXPECT_EQ((std::vector<uint32_t>{4, 5}), std::vector<uint32_t>(indices.begin(), indices.end()));
    // The array still holds 4 and 5 from the call before; a refused read must empty it and not
    // leave old indices for the caller.
    m->GetIndices(indices, 3);
    EXPECT_TRUE(indices.empty());
    EXPECT_EQ(1u, log.Count("Failed getting indices. Submesh index is out of bounds."));

    uint32_t t[3] = {};
    // Triangles are numbered across sub-meshes. The strip provides 0 to 2 and the lines none, so
    // triangle 3 is the first of the last sub-mesh and 4 is past the end.
    EXPECT_TRUE(m->ExtractTriangle(3, t));
    EXPECT_EQ(5u, t[0]);
    EXPECT_FALSE(m->ExtractTriangle(4, t));
}

TEST(MeshEditing, SetVertexDataWritesARangeAndRefusesWhatDoesNotFit)
{
    MeshHolder m;
    m->SetVertices(Points(5).data(), 5);
    const uint32_t stride = m->GetVertexData().GetStream(0).stride;
    // Positions alone take three floats of four bytes; the element sizes in the cases below depend
    // on this 12.
    ASSERT_EQ(12u, stride);
    const Vector3f three[4] = {Vector3f(7, 7, 7), Vector3f(8, 8, 8), Vector3f(9, 9, 9), Vector3f(1, 1, 1)};
    // Three elements from vertex 2 on fill vertices 2 to 4, ending exactly at the last of the
    // five.
    EXPECT_TRUE(m->SetVertexData(three, stride, 3, 2, 0));
    std::vector<Vector3f> out(5);
    m->ExtractVertexArray(out.data());
    EXPECT_EQ(Points(5)[1], out[1]);
    EXPECT_EQ(Vector3f(7, 7, 7), out[2]);
    EXPECT_EQ(Vector3f(9, 9, 9), out[4]);

    struct Case { size_t elementSize, count, offset; int stream; const char* message; };
    // Five vertices are available, so 4 from offset 2 ends at 6 and is refused. The largest size_t
    // plus offset 1 wraps to 0, which a plain check of the sum would let through. Element size
    // must equal the stream's stride, so 16 fails as well.
    const Case cases[] = {
        {12, 4, 2, 0, "Invalid count in SetVertexDataRange()"},
        {12, 1, 6, 0, "Invalid destOffset in SetVertexDataRange()"},
        {12, size_t(-1), 1, 0, "Invalid count in SetVertexDataRange()"},
        {12, 1, 0, 4, "Invalid stream index in SetVertexData"},
        {12, 1, 0, -1, "Invalid stream index in SetVertexData"},
        {16, 1, 0, 0, "Array in SetVertexData() has wrong element size. Got 16 but expected 12."},
    };
    for (const Case& c : cases)
    {
        SerializeLogCapture log;
        EXPECT_FALSE(m->SetVertexData(three, c.elementSize, c.count, c.offset, c.stream)) << c.message;
        EXPECT_NE(std::string::npos, log.Get().find(c.message)) << log.Get();
    }
    // The last vertex still has the value from the accepted write, so none of the refused calls
    // touched it.
    m->ExtractVertexArray(out.data());
    EXPECT_EQ(Vector3f(9, 9, 9), out[4]);

    std::vector<Vector3f> raw(5);
    SerializeLogCapture log;
    // Unlike the ranged write, reading takes the whole stream: a count below the vertex count is
    // refused.
    EXPECT_FALSE(m->GetVertexData(raw.data(), 12, 4, 0));
    EXPECT_NE(std::string::npos, log.Get().find("Array in GetVertexData() has wrong size. Got 4 but expected 5."));
    EXPECT_FALSE(m->GetVertexData(raw.data(), 8, 5, 0));
    EXPECT_NE(std::string::npos, log.Get().find("Array in GetVertexData() has wrong element size. Got 8 but expected 12."));
    EXPECT_TRUE(m->GetVertexData(raw.data(), 12, 5, 0));
    EXPECT_EQ(out, raw);
}

TEST(MeshEditing, SetBoneWeightsChecksTheCountAndRelaysTheStreams)
{
    MeshHolder m;
    m->SetVertices(Points(3).data(), 3);
    m->SetNormals(std::vector<Vector3f>(3, Vector3f(0, 1, 0)).data(), 3);
    const ColorRGBA32 colors[3] = {};
    m->SetColors(colors, 3);
    BoneInfluence influences[3];
    SerializeLogCapture log;
    EXPECT_FALSE(m->SetBoneWeights(influences, 2));
    EXPECT_NE(std::string::npos, log.Get().find("Mesh.boneWeights is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array."));
    // A refused call must not leave a partly filled skin, whose size would disagree with the
    // vertex count.
    EXPECT_TRUE(m->GetSkinningData().m_Skin.empty());
    EXPECT_TRUE(m->SetBoneWeights(influences, 3));
    EXPECT_EQ(3u, m->GetSkinningData().m_Skin.size());
    // Skinned meshes keep position and normal hot, colour cold.
    EXPECT_NE(m->GetVertexData().GetChannel(kShaderChannelVertex).stream, m->GetVertexData().GetChannel(kShaderChannelColor).stream);
    // Null with a count of zero is the way to remove the skin, not an error.
    EXPECT_TRUE(m->SetBoneWeights(nullptr, 0));
    EXPECT_TRUE(m->GetSkinningData().m_Skin.empty());
}

TEST(MeshEditing, RecalculateBoundsIncludesBlendShapeDeltasAndEmptySubMeshesAreZero)
{
    MeshHolder m;
    MakeMesh(*m, 3, {0, 1, 2});
    m->SetSubMeshCount(2, false);
    BlendShapeData shapes;
    BlendShapeVertex record;
    // Vertex 2 has z = -2, so this delta takes it to 38. Without the delta the highest z would be
    // 0, the value of vertex 0.
    record.vertex = Vector3f(0, 0, 40);
    record.index = 2;
    shapes.vertices.push_back(record);
    m->SwapBlendShapeData(shapes);
    m->RecalculateBounds();
    MinMaxAABB box(m->GetLocalAABB());
    EXPECT_EQ(40.0F - 2.0F, box.GetMax().z);
    // Sub-mesh 1 has no indices, so there is nothing to enclose; its box must be zero and not an
    // inverted starting box.
    EXPECT_EQ(Vector3f::zero, m->GetSubMesh(1).localAABB.GetExtent());
    MinMaxAABB sub(m->GetSubMesh(0).localAABB);
    EXPECT_EQ(2.0F, sub.GetMax().x);
}

TEST(MeshEditing, ClearKeepsOrDropsTheLayout)
{
    for (bool keep : {true, false})
    {
        MeshHolder m;
        FillTestMesh(*m);
        // Read before Clear, as it is the expected mask when the layout is kept.
        const uint32_t channels = m->GetVertexData().GetChannelMask();
        m->Clear(keep);
        EXPECT_EQ(0u, m->GetVertexCount());
        // Clearing leaves one empty sub-mesh, not none.
        EXPECT_EQ(1u, m->GetSubMeshCount());
        EXPECT_EQ(0u, m->GetTotalIndexCount());
        EXPECT_TRUE(m->GetBlendShapeData().vertices.empty());
        EXPECT_TRUE(m->GetSkinningData().m_Skin.empty());
        // Bind poses survive although the bone weights are removed: they belong to bones, not to
        // vertices.
        EXPECT_EQ(2u, m->GetSkinningData().m_BindPose.size());
        EXPECT_EQ(keep ? channels : 0u, m->GetVertexData().GetChannelMask());
        // Both flags are needed because vertices and indices have both changed. The mask leaves
        // other state bits out of the comparison.
        EXPECT_EQ(Mesh::kVerticesDirty | Mesh::kIndicesDirty, m->GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty));
    }
}

TEST(MeshEditing, RecalculateNormalsGivesAreaWeightedUnitNormals)
{
    MeshHolder m;
    const Vector3f p[5] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(5, 5, 5)};
    m->SetVertices(p, 5);
    // One triangle in the xy plane, one degenerate (3, 3, 0).
    const uint16_t indices[6] = {0, 1, 2, 3, 3, 0};
    ASSERT_TRUE(m->SetIndices(indices, 6, 0, kPrimitiveTriangles));
    m->RecalculateNormals();
    std::vector<Vector3f> n(5);
    m->ExtractNormalArray(n.data());
    // The edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1). Vertex 0 is also a
    // corner of the degenerate triangle, which has no area and so adds nothing.
    EXPECT_EQ(Vector3f(0, 0, 1), n[0]);
    EXPECT_EQ(Vector3f(0, 0, 1), n[2]);
    // Vertex 3 belongs to the degenerate triangle alone and vertex 4 to none. Their sums are zero,
    // and normalising must leave zero and not divide by the length.
    EXPECT_EQ(Vector3f::zero, n[3]);
    EXPECT_EQ(Vector3f::zero, n[4]);
}

TEST(MeshEditing, CopyTransformedMovesPointsAndKeepsNormalsUnit)
{
    MeshHolder source, copy;
    FillTestMesh(*source);
    Matrix4x4f matrix;
    matrix.SetIdentity();
    matrix.Get(0, 0) = 2.0F;    // non-uniform scale
    // A translation along y has to move the points but leave the normals alone.
    matrix.Get(1, 3) = 5.0F;
    copy->CopyTransformed(*source, matrix);
    ASSERT_EQ(source->GetVertexCount(), copy->GetVertexCount());
    EXPECT_EQ(source->GetVertexData().GetChannelMask(), copy->GetVertexData().GetChannelMask());
    // These buffers and the loop below count on FillTestMesh making four vertices; a bigger test
    // mesh needs them enlarged, or the extractors would write past the end.
    std::vector<Vector3f> p(4), q(4), n(4), sn(4);
    source->ExtractVertexArray(p.data());
    copy->ExtractVertexArray(q.data());
    source->ExtractNormalArray(sn.data());
    copy->ExtractNormalArray(n.data());
    for (int v = 0; v < 4; v++)
    {
        EXPECT_EQ(matrix.MultiplyPoint3(p[v]), q[v]);
        EXPECT_NEAR(1.0F, Magnitude(n[v]), 1e-5F);
        // Inverse transpose: x halves before the renormalisation.
        const Vector3f expected = Normalize(Vector3f(sn[v].x * 0.5F, sn[v].y, sn[v].z));
        EXPECT_NEAR(expected.x, n[v].x, 1e-6F);
    }
    EXPECT_EQ(Triangles(*source), Triangles(*copy));
    // The box is taken over as it was: its centre is equal in both meshes although the points
    // moved by 5 in y.
    EXPECT_EQ(source->GetLocalAABB().GetCenter(), copy->GetLocalAABB().GetCenter());
    EXPECT_TRUE(copy->GetBlendShapeData().vertices.empty());
    EXPECT_TRUE(copy->GetSkinningData().m_BindPose.empty());
    // Onto itself reads the unchanged record.
    source->CopyTransformed(*source, matrix);
    source->ExtractVertexArray(p.data());
    // The result equals the copy made earlier, so no vertex was transformed twice or read after
    // being overwritten.
    EXPECT_EQ(q, p);
}

TEST(MeshEditing, InstantiatedMeshIsMadeOnceForAnOwner)
{
    MeshHolder shared, owner;
    FillTestMesh(*shared);
    shared->SetName("Rock");
    owner->SetName("Owner");
    // The playing state is global, so it is saved here and put back at the end for the tests that
    // follow.
    const bool playing = IsWorldPlaying();
    SetIsWorldPlaying(true);
    Mesh* instance = Mesh::GetInstantiatedMesh(shared.mesh, *owner);
    ASSERT_NE(shared.mesh, instance);
    EXPECT_EQ(std::string("Rock Instance"), instance->GetName());
    EXPECT_EQ(owner->GetInstanceID(), instance->GetOwner());
    EXPECT_EQ(shared->GetVertexCount(), instance->GetVertexCount());
    // An instance that already belongs to this owner is returned as it is, so repeated calls do
    // not pile up copies.
    EXPECT_EQ(instance, Mesh::GetInstantiatedMesh(instance, *owner));
    // Without a source mesh the owner still gets a mesh of its own, empty and named after the
    // owner.
    Mesh* empty = Mesh::GetInstantiatedMesh(nullptr, *owner);
    EXPECT_EQ(std::string("Owner"), empty->GetName());
    EXPECT_EQ(0u, empty->GetVertexCount());
    SetIsWorldPlaying(false);
    {
        SerializeLogCapture log;
        // `empty` serves merely as a different owner. Outside play mode the instance is still
        // made, along with the message.
        Mesh* other = Mesh::GetInstantiatedMesh(shared.mesh, *empty);
        EXPECT_NE(std::string::npos, log.Get().find("Instantiating mesh due to calling MeshFilter.mesh during edit mode. This will leak meshes. Please use MeshFilter.sharedMesh instead."));
        DestroySingleObject(other);
    }
    SetIsWorldPlaying(playing);
    // The instances are held through plain pointers here, so the test destroys them itself.
    DestroySingleObject(instance);
    DestroySingleObject(empty);
}

namespace
{
    // Runs the upload test on a null device that records its calls as strings, so that sent
    // buffers can be counted without a graphics card.
    struct MeshEditingUpload : public ::testing::Test
    {
        void SetUp() override { SetGfxDevice(&device); }
        void TearDown() override
        {
            // The formats are released while the device is still set; only then is the pointer to
            // the fixture's device cleared.
            GetMeshVertexFormatManager().ReleaseAll();
            SetGfxDevice(nullptr);
        }
        size_t Uploads() const
        {
            // rfind with position 0 can match at the very start alone, which makes it a prefix
            // test.
            return size_t(std::count_if(device.GetCalls().begin(), device.GetCalls().end(),
                [](const std::string& call) { return call.rfind("UpdateBuffer", 0) == 0; }));
        }
        GfxDeviceNull device;
    };
}

TEST_F(MeshEditingUpload, EditsMarkWhatTheNextUploadSends)
{
    MeshHolder m;
    MakeMesh(*m, 3, {0, 1, 2});
    const Vector3f normals[3] = {};
    const uint16_t tri[3] = {2, 1, 0};
    struct Case { const char* what; std::function<void()> edit; uint8_t flags; };
    const Case cases[] = {
        {"normals", [&] { m->SetNormals(normals, 3); }, Mesh::kVerticesDirty},
        {"indices", [&] { m->SetIndices(tri, 3, 0, kPrimitiveTriangles); }, Mesh::kIndicesDirty},
        {"vertex data", [&] { m->SetVertexData(Points(3).data(), m->GetVertexData().GetStream(0).stride, 1, 0, 0); }, Mesh::kVerticesDirty},
        {"sub-mesh count", [&] { m->SetSubMeshCount(2, false); }, Mesh::kIndicesDirty},
    };
    for (const Case& c : cases)
    {
        // Uploading first clears what MakeMesh or the previous case marked, so the flags seen
        // after the edit come from that edit.
        m->UploadMeshData(false);
        EXPECT_EQ(0, m->GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty)) << c.what;
        c.edit();
        // Equality, not a mere bit test: an edit must not mark the buffer it left alone, which
        // would cause a needless upload.
        EXPECT_EQ(c.flags, m->GetStateFlags() & (Mesh::kVerticesDirty | Mesh::kIndicesDirty)) << c.what;
        const size_t before = Uploads();
        m->UploadMeshData(false);
        // The device's call list keeps growing over the cases, so the count is compared with the
        // one taken just before.
        EXPECT_GT(Uploads(), before) << c.what;
    }
}

TEST(MeshEditing, ExtractMeshIndicesOffsetsAndReversesMirroredInstances)
{
    MeshHolder m;
    MakeMesh(*m, 4, {0, 1, 2, 1, 2, 3});
    CombineInstance instance;
    instance.mesh = m.mesh;
    instance.transform.SetIdentity();
    instance.vertexOffset = 100;
    dynamic_array<uint32_t> scratch(kMemTempAlloc);
    uint16_t out[6];
    uint32_t running = 10;
    // With false the offset is the running vertex count, here 10, which then advances by the
    // mesh's four vertices to 14.
    EXPECT_EQ(6u, ExtractMeshIndices(scratch, instance, false, running, out));
    EXPECT_EQ(14u, running);
    EXPECT_EQ((std::vector<uint16_t>{10, 11, 12, 11, 12, 13}), std::vector<uint16_t>(out, out + 6));
    instance.transform.Get(0, 0) = -1.0F;
    // With true the instance's own offset of 100 is used. A negative scale on one axis mirrors the
    // mesh, so the list 0 1 2 1 2 3 is written back to front, which flips each triangle's winding.
    EXPECT_EQ(6u, ExtractMeshIndices(scratch, instance, true, running, out));
    EXPECT_EQ((std::vector<uint16_t>{103, 102, 101, 102, 101, 100}), std::vector<uint16_t>(out, out + 6));

    // Offsets that would wrap 16-bit indices are refused.
    SerializeLogCapture log;
    // The highest index, 3, would become 65536, one more than 16 bits can hold.
    instance.vertexOffset = 65533;
    EXPECT_EQ(0u, ExtractMeshIndices(scratch, instance, true, running, out));
    EXPECT_NE(std::string::npos, log.Get().find("more than 65535 vertices"));
    // The mesh has one sub-mesh, so index 1 does not exist and nothing is written.
    instance.subMeshIndex = 1;
    EXPECT_EQ(0u, ExtractMeshIndices(scratch, instance, false, running, out));
    EXPECT_FALSE(IsCombineInstanceValid(instance));
}

TEST(MeshEditing, CombineInstanceChannelsComeFromTheSecondMeshWhenItHasThem)
{
    MeshHolder a, b, c;
    MakeMesh(*a, 3, {0, 1, 2});
    b->SetVertices(Points(3).data(), 3);
    b->SetColors(std::vector<ColorRGBA32>(3).data(), 3);
    c->SetVertices(Points(4).data(), 4);
    CombineInstance instance;
    instance.mesh = a.mesh;
    instance.additionalVertexStreams = b.mesh;
    const Mesh* chosen = nullptr;
    // The second mesh is asked first and has colours, so it is chosen over the main one.
    EXPECT_TRUE(GetMeshForChannel(instance, kShaderChannelColor, chosen));
    EXPECT_EQ(b.mesh, chosen);
    // Neither mesh has normals; the call still succeeds and falls back to the main mesh, so
    // success does not prove that the channel exists.
    EXPECT_TRUE(GetMeshForChannel(instance, kShaderChannelNormal, chosen));
    EXPECT_EQ(a.mesh, chosen);
    // A negative channel also selects the main mesh.
    EXPECT_TRUE(GetMeshForChannel(instance, -1, chosen));
    EXPECT_EQ(a.mesh, chosen);
    // Four extra vertices against three in the main mesh: the streams could not be paired vertex
    // by vertex.
    instance.additionalVertexStreams = c.mesh;
    EXPECT_FALSE(IsCombineInstanceValid(instance));
}
