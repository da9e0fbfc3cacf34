// Combining meshes: merged and separate sub-meshes, transforms of positions,
// normals and tangents, mirrored instances, defaults for missing channels,
// lightmap coordinates, skin, every refusal of the script entry by its text
// with the target left as it was, and the 16-bit vertex limit.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshCombiner.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"

namespace
{
    // Returns one sub-mesh as a plain triangle list in a std::vector, so that EXPECT_EQ can
    // compare it with a literal list. The numbers count vertices of the whole mesh, not of the
    // sub-mesh, and a strip comes back expanded into triangles.
    std::vector<uint32_t> CombinedTriangles(const Mesh& mesh, uint32_t subMesh)
    {
        dynamic_array<uint32_t> out(kMemTempAlloc);
        mesh.GetTriangles(out, subMesh);
        return std::vector<uint32_t>(out.begin(), out.end());
    }

    // A unit quad at (x, 0, 0): positions, two triangles, optionally uv0.
    void MakeQuad(Mesh& mesh, float x, const char* name, bool withUv = false)
    {
        const Vector3f points[] = {Vector3f(x, 0, 0), Vector3f(x + 1, 0, 0), Vector3f(x + 1, 1, 0), Vector3f(x, 1, 0)};
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        mesh.SetVertices(points, 4);
        // ASSERT_TRUE needs a function returning void, and on failure it leaves only MakeQuad: the
        // calling test runs on with the half-built quad.
        ASSERT_TRUE(mesh.SetIndices(indices, 6, 0, kPrimitiveTriangles));
        if (withUv)
        {
            // The last u is 0.5 where the corner's x is 0, so these coordinates can't be mistaken
            // for the quad's positions.
            const Vector2f uv[] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0.5F, 1)};
            mesh.SetUv(0, uv, 4);
        }
        mesh.SetName(name);
    }

    // Keeps only the mesh's address, so the mesh must outlive the instance, and later changes to
    // it are seen by the next combine. The other fields stay as CombineInstance sets them up;
    // tests change them afterwards.
    CombineInstance Instance(const Mesh& mesh)
    {
        CombineInstance instance;
        instance.mesh = &mesh;
        return instance;
    }

    // A diagonal matrix; one negative factor makes it a mirror. Starting from identity keeps the
    // translation at zero and the last diagonal element at 1.
    Matrix4x4f Scaled(float x, float y, float z)
    {
        Matrix4x4f m;
        m.SetIdentity();
        m.Get(0, 0) = x;
        m.Get(1, 1) = y;
        m.Get(2, 2) = z;
        return m;
    }

    // The target's geometry, to compare before and after a refusal.
    std::vector<float> Snapshot(const Mesh& mesh)
    {
        // Flattens positions, then triangles, then the sub-mesh count into one list: a quad gives
        // 12 + 6 + 1 = 19 numbers. Indices up to 65535 are exact as floats, so comparing two lists
        // with == is reliable. Names and other channels are not covered.
        std::vector<float> out;
        for (StrideIterator<Vector3f> p = mesh.GetVertexBegin(); p != mesh.GetVertexEnd(); ++p)
            out.insert(out.end(), {p->x, p->y, p->z});
        dynamic_array<uint32_t> triangles(kMemTempAlloc);
        mesh.GetTriangles(triangles);
        for (uint32_t t : triangles)
            out.push_back(float(t));
        // The triangle list has no marks between sub-meshes, so a changed split with the same
        // triangles would show only in this count.
        out.push_back(float(mesh.GetSubMeshCount()));
        return out;
    }
}

TEST(MeshCombiner, TwoQuadsMergeIntoOneSubMeshOrStayTwo)
{
    MeshHolder a, b, target;
    MakeQuad(*a, 0, "a");
    MakeQuad(*b, 5, "b");
    target->SetName("target");
    CombineInstances instances(kMemTempAlloc);
    instances.push_back(Instance(*a));
    instances.push_back(Instance(*b));

    CombineMeshes(instances, *target, true, true);
    ASSERT_EQ(8u, target->GetVertexCount());
    ASSERT_EQ(1u, target->GetSubMeshCount());
    // The second quad's indices are raised by the four vertices before it: 0, 2, 3 becomes 4, 6,
    // 7.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}), CombinedTriangles(*target, 0));
    EXPECT_EQ(5.0F, target->GetVertexBegin()[4].x);
    EXPECT_STREQ("target", target->GetName());
    // The second quad spans x from 5 to 6, so a maximum of 6 shows that the bounds were
    // recalculated over both quads.
    EXPECT_FLOAT_EQ(6.0F, target->GetLocalAABB().GetMax().x);

    // The same target is filled again. The second sub-mesh still starts at vertex 4, so the
    // earlier result is replaced and not appended to.
    CombineMeshes(instances, *target, false, true);
    ASSERT_EQ(2u, target->GetSubMeshCount());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3}), CombinedTriangles(*target, 0));
    EXPECT_EQ((std::vector<uint32_t>{4, 5, 6, 4, 6, 7}), CombinedTriangles(*target, 1));
}

TEST(MeshCombiner, MatricesMovePositionsAndAMirrorReversesTheTriangles)
{
    MeshHolder a, target;
    MakeQuad(*a, 1, "a");
    CombineInstances instances(kMemTempAlloc);
    instances.push_back(Instance(*a));
    instances[0].transform = Scaled(-1, 1, 1);
    // Row 1, column 3 holds the y translation.
    instances[0].transform.Get(1, 3) = 10; // and moved up

    CombineMeshes(instances, *target, true, true);
    // The whole index list is read backwards: 0, 1, 2, 0, 2, 3 becomes 3, 2, 0, 2, 1, 0. That
    // turns each triangle's winding, and the triangles also swap places.
    EXPECT_EQ((std::vector<uint32_t>{3, 2, 0, 2, 1, 0}), CombinedTriangles(*target, 0));
    // Vertex 1 of the quad lies at (2, 0, 0); the mirror takes x to -2 and the translation takes y
    // to 10.
    EXPECT_EQ(-2.0F, target->GetVertexBegin()[1].x);
    EXPECT_EQ(10.0F, target->GetVertexBegin()[1].y);

    // Without matrices the vertices are copied, but the winding still
    // follows the instance's matrix.
    CombineMeshes(instances, *target, true, false);
    EXPECT_EQ((std::vector<uint32_t>{3, 2, 0, 2, 1, 0}), CombinedTriangles(*target, 0));
    EXPECT_EQ(2.0F, target->GetVertexBegin()[1].x);
    // With the mirror gone from the matrix, the source order of the indices returns, although the
    // matrix is still not applied to the vertices.
    instances[0].transform = Matrix4x4f::identity;
    CombineMeshes(instances, *target, true, false);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3}), CombinedTriangles(*target, 0));
}

TEST(MeshCombiner, NormalsAndTangentsFollowTheScaleClassOfTheMatrix)
{
    // Already of unit length (0.36 + 0.64 = 1), so the rows without a change of shape expect it
    // back as it is.
    const Vector3f n(0.6F, 0.8F, 0);
    struct Case
    {
        const char* name;
        Matrix4x4f matrix;
        Vector3f normal;
        Vector3f tangent;
    };
    // Normals and tangents part ways only under non-uniform scale. The tangent goes through the
    // matrix itself: diag(2, 1, 1) takes (0.6, 0.8) to (1.2, 0.8), about (0.83, 0.55) once
    // normalised, while the normal ends near (0.35, 0.94). Under the uniform scale of 3, (1.8,
    // 2.4) is brought back to (0.6, 0.8).
    const Case cases[] = {
        {"no scale", Scaled(1, 1, 1), n, Vector3f(0.6F, 0.8F, 0)},
        {"uniform scale is divided out", Scaled(3, 3, 3), n, Vector3f(0.6F, 0.8F, 0)},
        // Inverse transpose of diag(2, 1, 1) maps (0.6, 0.8) to (0.3, 0.8), normalised.
        {"non-uniform scale: inverse transpose, normalised", Scaled(2, 1, 1), Normalize(Vector3f(0.3F, 0.8F, 0)),
         Normalize(Vector3f(1.2F, 0.8F, 0))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshHolder a, target;
        MakeQuad(*a, 0, "a");
        const Vector3f normals[] = {n, n, n, n};
        const Vector4f tangents[] = {Vector4f(0.6F, 0.8F, 0, -1), Vector4f(0.6F, 0.8F, 0, -1), Vector4f(0.6F, 0.8F, 0, -1),
                                     Vector4f(0.6F, 0.8F, 0, -1)};
        a->SetNormals(normals, 4);
        a->SetTangents(tangents, 4);
        CombineInstances instances(kMemTempAlloc);
        instances.push_back(Instance(*a));
        instances[0].transform = c.matrix;
        CombineMeshes(instances, *target, true, true);
        // All four vertices carry the same normal and tangent, so reading one of them is enough.
        const Vector3f normal = target->GetNormalBegin()[2];
        const Vector4f tangent = target->GetTangentBegin()[2];
        EXPECT_NEAR(c.normal.x, normal.x, 1e-6F);
        EXPECT_NEAR(c.normal.y, normal.y, 1e-6F);
        EXPECT_NEAR(c.tangent.x, tangent.x, 1e-6F);
        EXPECT_NEAR(c.tangent.y, tangent.y, 1e-6F);
        // The w of a tangent is a sign, not a length: it must come through unscaled, hence the
        // exact comparison.
        EXPECT_EQ(-1.0F, tangent.w);
    }
}

TEST(MeshCombiner, InstancesWithoutAChannelGetItsDefault)
{
    MeshHolder full, bare, target;
    MakeQuad(*full, 0, "full");
    MakeQuad(*bare, 2, "bare");
    // These values all differ from the defaults checked below, so a copied channel can be told
    // from a filled one.
    const Vector3f normals[] = {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)};
    const Vector4f tangents[] = {Vector4f(0, 1, 0, -1), Vector4f(0, 1, 0, -1), Vector4f(0, 1, 0, -1), Vector4f(0, 1, 0, -1)};
    const ColorRGBA32 colors[] = {ColorRGBA32(1, 2, 3, 4), ColorRGBA32(1, 2, 3, 4), ColorRGBA32(1, 2, 3, 4), ColorRGBA32(1, 2, 3, 4)};
    full->SetNormals(normals, 4);
    full->SetTangents(tangents, 4);
    full->SetColors(colors, 4);
    CombineInstances instances(kMemTempAlloc);
    instances.push_back(Instance(*full));
    instances.push_back(Instance(*bare));
    // One instance with a channel is enough for the target to have it; the vertices of the others
    // are then filled in.
    CombineMeshes(instances, *target, true, true);

    ASSERT_EQ(8u, target->GetVertexCount());
    for (uint32_t v = 0; v < 8; v++)
    {
        SCOPED_TRACE(v);
        // Vertices follow the order of the instances: 0 to 3 come from full, 4 to 7 from bare. The
        // defaults are the normal (0, 1, 0), the tangent (1, 0, 0, 1) and opaque white.
        const bool own = v < 4;
        EXPECT_EQ(own ? Vector3f(0, 0, 1) : Vector3f(0, 1, 0), target->GetNormalBegin()[v]);
        EXPECT_EQ(own ? Vector4f(0, 1, 0, -1) : Vector4f(1, 0, 0, 1), target->GetTangentBegin()[v]);
        const ColorRGBA32 c = target->GetColorBegin()[v];
        EXPECT_EQ(own ? 1 : 255, c.r);
        EXPECT_EQ(own ? 4 : 255, c.a);
    }
}

TEST(MeshCombiner, LightmapScaleAndOffsetMakeSecondCoordinatesFromTheFirst)
{
    MeshHolder a, target;
    MakeQuad(*a, 0, "a", true);
    CombineInstances instances(kMemTempAlloc);
    instances.push_back(Instance(*a));
    // x and y scale, z and w are added. The first vector makes uv1 from uv0, so u = 1 gives 0.5 *
    // 1 + 0.25 = 0.75; the realtime vector makes uv2, so (0.5, 1) gives (1, 2).
    instances[0].lightmapScaleOffset = Vector4f(0.5F, 0.5F, 0.25F, 0);
    instances[0].realtimeLightmapScaleOffset = Vector4f(2, 1, 0, 1);
    CombineMeshes(instances, *target, true, true);

    ASSERT_TRUE(target->GetVertexData().HasChannel(kShaderChannelTexCoord1));
    ASSERT_TRUE(target->GetVertexData().HasChannel(kShaderChannelTexCoord2));
    EXPECT_FALSE(target->GetVertexData().HasChannel(kShaderChannelTexCoord3));
    std::vector<float> uv0(8), uv1(8), uv2(8);
    target->ExtractUvArray(0, uv0.data(), 2);
    target->ExtractUvArray(1, uv1.data(), 2);
    target->ExtractUvArray(2, uv2.data(), 2);
    // The coordinates MakeQuad writes, split into u and v; both places must change together. The
    // scales and offsets used here are exact in binary, so EXPECT_EQ needs no tolerance.
    const float u[] = {0, 1, 1, 0.5F}, v[] = {0, 0, 1, 1};
    for (int k = 0; k < 4; k++)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(u[k], uv0[2 * k]);
        EXPECT_EQ(0.5F * u[k] + 0.25F, uv1[2 * k]);
        EXPECT_EQ(0.5F * v[k], uv1[2 * k + 1]);
        EXPECT_EQ(2 * u[k], uv2[2 * k]);
        EXPECT_EQ(v[k] + 1, uv2[2 * k + 1]);
    }

    // Without a scale and offset no second coordinates appear.
    instances[0].lightmapScaleOffset = Vector4f(1, 1, 0, 0);
    instances[0].realtimeLightmapScaleOffset = Vector4f(1, 1, 0, 0);
    // The target still has second coordinates from the first combine, so their absence afterwards
    // shows that its channels are chosen anew each time.
    CombineMeshes(instances, *target, true, true);
    EXPECT_FALSE(target->GetVertexData().HasChannel(kShaderChannelTexCoord1));
}

TEST(MeshCombiner, SkinBonesAreOffsetByTheBonesOfEarlierInstances)
{
    MeshHolder a, b, target;
    MakeQuad(*a, 0, "a");
    MakeQuad(*b, 2, "b");
    for (Mesh* mesh : {a.mesh, b.mesh})
    {
        MeshSkinningData& skin = mesh->GetWritableSkinningData();
        skin.m_Skin.resize_initialized(4);
        for (int v = 0; v < 4; v++)
        {
            skin.m_Skin[v].weight[0] = 1;
            // Vertices use bones 0, 1, 0, 1 in turn, so both bones of each mesh are referenced.
            skin.m_Skin[v].boneIndex[0] = v % 2;
        }
        Matrix4x4f pose = Matrix4x4f::identity;
        // The x translation marks which mesh a bind pose came from: 1 for a, 2 for b.
        pose.Get(0, 3) = mesh == a.mesh ? 1.0F : 2.0F;
        skin.m_BindPose.push_back(pose);
        skin.m_BindPose.push_back(pose);
    }
    // Only a gets bone name hashes and a root hash. The two bones of b must then show up as zeros,
    // which keeps one hash for each bind pose of the target.
    a->GetWritableBoneNameHashes().push_back(11);
    a->GetWritableBoneNameHashes().push_back(12);
    a->SetRootBoneNameHash(99);
    CombineInstances instances(kMemTempAlloc);
    instances.push_back(Instance(*a));
    instances.push_back(Instance(*b));
    CombineMeshes(instances, *target, true, true);

    const MeshSkinningData& skin = target->GetSkinningData();
    ASSERT_EQ(8u, skin.m_Skin.size());
    ASSERT_EQ(4u, skin.m_BindPose.size());
    EXPECT_EQ(1, skin.m_Skin[1].boneIndex[0]);
    // Vertex 4 is the first of b: its bone 0 moves past the two bones of a and becomes 2. Vertex 5
    // goes from 1 to 3 the same way.
    EXPECT_EQ(2, skin.m_Skin[4].boneIndex[0]);
    EXPECT_EQ(3, skin.m_Skin[5].boneIndex[0]);
    EXPECT_EQ(1.0F, skin.m_BindPose[1].Get(0, 3));
    EXPECT_EQ(2.0F, skin.m_BindPose[2].Get(0, 3));
    EXPECT_EQ((std::vector<uint32_t>{11, 12, 0, 0}),
              std::vector<uint32_t>(target->GetBoneNameHashes().begin(), target->GetBoneNameHashes().end()));
    EXPECT_EQ(99u, target->GetRootBoneNameHash());
}

TEST(MeshCombiner, ScriptEntryReportsEveryRefusalAndSkipsOrStops)
{
    struct Case
    {
        const char* name;
        // Selects a branch of the switch in the loop below, which has no default: a new number
        // needs a branch there too.
        int broken; // how instance 1 is damaged
        // Must be logged exactly once; when empty, nothing at all may be logged.
        std::string message;
        bool combined; // the rest still combined (else the target is unchanged)
    };
    // Faults of a single source drop that instance and the rest is combined. Faults that concern
    // the target, being among the inputs or being unreadable, stop the whole call before the
    // target is touched.
    const Case cases[] = {
        {"null mesh", 0, "Combine mesh instance 1 is null.", true},
        {"the target among the inputs", 1, "Cannot combine into a mesh that is also in the CombineInstances input: target", false},
        {"sub-mesh index past the sub-meshes", 2, "Submesh index 1 is invalid for mesh b.", true},
        {"negative sub-mesh index", 3, "Submesh index -1 is invalid for mesh b.", true},
        {"unreadable source", 4, "Cannot combine mesh that does not allow access: b", true},
        {"second streams of another vertex count", 5, "Cannot combine mesh: b", true},
        {"unreadable target", 6, "Cannot combine into mesh that does not allow access: target", false},
        {"a source without vertices is skipped silently", 7, "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshHolder a, b, other, three, target;
        MakeQuad(*a, 0, "a");
        MakeQuad(*b, 2, "b");
        const Vector3f p[] = {Vector3f::zero, Vector3f::zero, Vector3f::zero};
        // Three vertices against the four of b, the mismatch that case 5 needs.
        three->SetVertices(p, 3);
        // At x = 9 the old target can't be confused with a combined result, which starts at x = 0.
        MakeQuad(*target, 9, "target");
        const std::vector<float> before = Snapshot(*target);
        CombineInstances instances(kMemTempAlloc);
        instances.push_back(Instance(*a));
        instances.push_back(Instance(*b));
        switch (c.broken)
        {
            case 0: instances[1].mesh = nullptr; break;
            case 1: instances[1].mesh = target.mesh; break;
            case 2: instances[1].subMeshIndex = 1; break;
            case 3: instances[1].subMeshIndex = -1; break;
            case 4: b->SetReadableAndKeepFlags(false, true, true); break;
            case 5: instances[1].additionalVertexStreams = three.mesh; break;
            case 6: target->SetReadableAndKeepFlags(false, true, true); break;
            case 7: instances[1].mesh = other.mesh; break;
        }
        SerializeLogCapture log;
        CombineMeshes(instances, *target, true, false);
        if (c.message.empty())
            EXPECT_EQ("", log.Get());
        else
            EXPECT_EQ(1u, log.Count(c.message)) << log.Get();
        if (c.combined)
        {
            // Just the four vertices of a: the broken instance adds none, and the old quad at x =
            // 9 is gone.
            EXPECT_EQ(4u, target->GetVertexCount());
            EXPECT_EQ(0.0F, target->GetVertexBegin()[0].x);
        }
        else
            EXPECT_EQ(before, Snapshot(*target));
    }
}

TEST(MeshCombiner, MoreThanTheSixteenBitVertexLimitIsRefusedAndTheTargetKept)
{
    MeshHolder big, small, target;
    std::vector<Vector3f> points(65000, Vector3f(1, 2, 3));
    big->SetVertices(points.data(), points.size());
    // A single triangle keeps the index count small, so the vertex total alone decides the
    // outcome.
    const uint16_t indices[] = {0, 1, 2};
    ASSERT_TRUE(big->SetIndices(indices, 3, 0, kPrimitiveTriangles));
    MakeQuad(*small, 0, "small");
    MakeQuad(*target, 9, "target");
    const std::vector<float> before = Snapshot(*target);
    CombineInstances instances(kMemTempAlloc);
    instances.push_back(Instance(*big));
    for (int k = 0; k < 134; k++) // 65000 + 134 * 4 = 65536
        instances.push_back(Instance(*small));

    SerializeLogCapture log;
    CombineMeshes(instances, *target, true, true);
    EXPECT_EQ(1u, log.Count("more than 65535 vertices")) << log.Get();
    EXPECT_EQ(before, Snapshot(*target));
    CombineMeshVerticesForStaticBatching(instances, core::string("batch"), *target, true);
    // The log keeps collecting across both calls, so 2 means one message from each entry point.
    EXPECT_EQ(2u, log.Count("more than 65535 vertices"));
    EXPECT_EQ(before, Snapshot(*target));

    // One vertex fewer fits exactly.
    points.pop_back();
    // The instances point at big, so shrinking it is enough: 64999 + 134 * 4 = 65535. The list
    // needs no rebuilding.
    big->SetVertices(points.data(), points.size());
    CombineMeshes(instances, *target, true, true);
    EXPECT_EQ(65535u, target->GetVertexCount());
    // The last quad starts at vertex 65531 and its last index is 3, which gives 65534, the highest
    // vertex number of a full mesh.
    EXPECT_EQ(65534u, CombinedTriangles(*target, 0).back());
}

TEST(MeshCombiner, IndexCombinerRefusesOnlyThePartThatWouldEndPastTheSixteenBitLimit)
{
    // A lead mesh of `leadVertices` vertices (one triangle) and a quad. The
    // quad starts after the lead (running offset) or at its own vertexOffset;
    // a part that would end past 65535 vertices gets no indices, since 16-bit
    // indices would wrap onto the first part's vertices.
    struct Case
    {
        const char* name;
        bool useVertexOffsets;
        uint32_t leadVertices;
        uint32_t quadOffset;
        bool quadKept;
    };
    // The quad has four vertices: from 65531 it ends at 65535 and fits, from 65532 it ends at
    // 65536 and is refused. The offset in the last row would read as 65520 if cut to 16 bits, a
    // number that looks in range, so the check has to be made on the full value.
    const Case cases[] = {
        {"running offset ending at the limit", false, 65531, 0, true},
        {"running offset one vertex past it", false, 65532, 0, false},
        {"own offset ending at the limit", true, 3, 65531, true},
        {"own offset one vertex past it", true, 3, 65532, false},
        {"own offset far past it", true, 3, 0xFFFFFFF0u, false},
    };
    const std::vector<Vector3f> full(kMeshMaxVertexCount, Vector3f(0, 0, 0));
    const uint16_t leadIndices[] = {0, 1, 2};
    for (const Case& c : cases)
        for (const bool merge : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (merge ? ", merged" : ", separate"));
            MeshHolder lead, quad, target;
            lead->SetVertices(full.data(), c.leadVertices);
            ASSERT_TRUE(lead->SetIndices(leadIndices, 3, 0, kPrimitiveTriangles));
            MakeQuad(*quad, 0, "quad");
            // The index step writes only triangles, so the target must already have the vertices
            // they refer to.
            target->SetVertices(full.data(), full.size());
            CombineInstances instances(kMemTempAlloc);
            instances.push_back(Instance(*lead));
            instances.push_back(Instance(*quad));
            instances[1].vertexOffset = c.quadOffset;
            // The vertex base the combiner should use. With running offsets the quad's own
            // vertexOffset plays no part.
            const uint32_t quadBase = c.useVertexOffsets ? c.quadOffset : c.leadVertices;

            SerializeLogCapture log;
            CombineMeshIndicesForStaticBatching(instances, *target, merge, c.useVertexOffsets);
            EXPECT_EQ(c.quadKept ? 0u : 1u, log.Count("Combining meshes failed: the combined mesh would have more than 65535 vertices.")) << log.Get();
            // Stays empty when the quad is refused, which is then exactly what its part must look
            // like.
            std::vector<uint32_t> quadPart;
            if (c.quadKept)
                for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
                    quadPart.push_back(quadBase + i);
            std::vector<uint32_t> expected = {0, 1, 2};
            if (merge)
            {
                expected.insert(expected.end(), quadPart.begin(), quadPart.end());
                ASSERT_EQ(1u, target->GetSubMeshCount());
                EXPECT_EQ(expected, CombinedTriangles(*target, 0));
            }
            else
            {
                // A refused part still keeps its sub-mesh, only without triangles, so sub-mesh
                // numbers go on matching instance numbers.
                ASSERT_EQ(2u, target->GetSubMeshCount());
                EXPECT_EQ(expected, CombinedTriangles(*target, 0));
                EXPECT_EQ(quadPart, CombinedTriangles(*target, 1));
            }
        }
}

TEST(MeshCombiner, IndicesOfStripSubMeshesFitTheirTriangleListAndFollowVertexOffsets)
{
    // A strip of 12 indices on 12 vertices makes 10 triangles (30 indices).
    MeshHolder strip, target;
    std::vector<Vector3f> points;
    std::vector<uint16_t> indices;
    for (uint16_t v = 0; v < 12; v++)
    {
        // Integer division makes a zigzag of two rows: vertex 4 lies at (2, 0), vertex 5 at (2,
        // 1).
        points.push_back(Vector3f(float(v / 2), float(v % 2), 0));
        indices.push_back(v);
    }
    strip->SetVertices(points.data(), points.size());
    ASSERT_TRUE(strip->SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangleStrip));
    const std::vector<uint32_t> own = CombinedTriangles(*strip, 0);
    ASSERT_EQ(30u, own.size());

    CombineInstances instances(kMemTempAlloc);
    instances.push_back(Instance(*strip));
    instances.push_back(Instance(*strip));
    // The offsets run against the instance order, so a base counted from the earlier vertices (0,
    // then 12) would give a different result.
    instances[0].vertexOffset = 12;
    instances[1].vertexOffset = 0;
    // Vertices come first: this gives the target the 24 vertices that the index step then refers
    // to.
    CombineMeshVerticesForStaticBatching(instances, core::string("batch"), *target, false);
    CombineMeshIndicesForStaticBatching(instances, *target, true, true);
    const std::vector<uint32_t> merged = CombinedTriangles(*target, 0);
    // Two strips hold 24 indices but need 60 as triangles, so room sized by the source index
    // counts would be too small.
    ASSERT_EQ(60u, merged.size());
    for (size_t i = 0; i < 30; i++)
    {
        // Triangles keep the order of the instances even where the offsets don't: the first 30
        // belong to the instance placed at 12.
        EXPECT_EQ(own[i] + 12, merged[i]) << i;
        EXPECT_EQ(own[i], merged[30 + i]) << i;
    }
    // Now vertexOffset is ignored and the bases are 0 and 12, the reverse of the call before; the
    // single merged sub-mesh gives way to two.
    CombineMeshIndicesForStaticBatching(instances, *target, false, false);
    ASSERT_EQ(2u, target->GetSubMeshCount());
    EXPECT_EQ(own, CombinedTriangles(*target, 0));
    EXPECT_EQ(own[0] + 12, CombinedTriangles(*target, 1)[0]);
}
