// Mesh from C#, over the real runtime and the recording null device: a mesh
// built in C# (vertices, triangles, colours, normals) read back as the
// script wrote it, the readable gate with its texts after UploadMeshData,
// the sub-mesh texts, bone weights and bind poses, lists through their own
// arrays (a count past the array refused), blend-shape frames, and
// CombineMeshes taking only meshes from the instance IDs it is given.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Export/GraphicsScriptTestSupport.h"
#include "Runtime/Export/MeshBindings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Testing/LogCapture.h"

namespace
{
    class MeshBindingsTest : public GraphicsScriptTest
    {
    protected:
        MeshBindingsTest() : GraphicsScriptTest("MeshScripts", Mesh::GetClassIDStatic()) {}

        Mesh* Pyramid(const char* name = "Pyramid")
        {
            Mesh* mesh = ScriptingObjectOfType<Mesh>(Call("Pyramid", {})).GetPtr();
            EXPECT_NE(nullptr, mesh);
            if (mesh != nullptr)
                mesh->SetName(name);
            return mesh;
        }
        std::string On(Mesh* mesh, const char* call) { return CallString("Call", {Wrap(mesh), String(call)}); }
    };
}

TEST_F(MeshBindingsTest, AMeshBuiltInCSharpReadsBackAsWritten)
{
    Mesh* mesh = Pyramid();
    // 5 vertices, 18 indices, a normal and a colour each, triangles, bounds
    // around the pyramid, and the apex normal pointing up.
    EXPECT_EQ("5 18 5 5 0 0,0.5,0 0.5,0.5,0.5 1", CallString("Describe", {Wrap(mesh)}));
    EXPECT_EQ(5u, mesh->GetVertexCount());
    EXPECT_EQ(1u, mesh->GetSubMeshCount());
}

TEST_F(MeshBindingsTest, UploadingForGoodClosesEveryAccessWithItsText)
{
    Mesh* mesh = Pyramid();
    EXPECT_EQ("True", On(mesh, "readable"));
    EXPECT_EQ("False", On(mesh, "Upload"));
    EXPECT_FALSE(mesh->CanAccessFromScript());
    const std::pair<const char*, const char*> cases[] = {
        {"vertices", "Not allowed to access vertices on mesh 'Pyramid'"},
        {"triangles", "Not allowed to access triangles/indices on mesh 'Pyramid'"},
        {"RecalculateBounds", "Not allowed to call RecalculateBounds() on mesh 'Pyramid'"},
        {"RecalculateNormals", "Not allowed to call RecalculateNormals() on mesh 'Pyramid'"},
    };
    for (const auto& c : cases)
    {
        LogCapture capture;
        const std::string outcome = On(mesh, c.first);
        EXPECT_TRUE(outcome == "0" || outcome == "ok") << c.first << ": " << outcome;
        EXPECT_EQ(1u, CountText(capture.Text(), c.second)) << capture.Text();
    }
    // A channel number that is no channel never reads past the name table.
    LogCapture capture;
    ScriptingExceptionRecord exception;
    MeshBindings::PrintErrorCantAccessMesh(*mesh, 99, exception);
    EXPECT_EQ(1u, CountText(capture.Text(), "Not allowed to access data on mesh 'Pyramid'")) << capture.Text();
}

TEST_F(MeshBindingsTest, SubMeshNumbersOutsideTheMeshAreLoggedAndChangeNothing)
{
    Mesh* mesh = Pyramid();
    struct Case
    {
        const char* call;
        const char* outcome;
        const char* logged;
    };
    const Case cases[] = {
        {"TopologyMinusOne", "0", "Failed getting topology. Submesh index is out of bounds."},
        {"TopologyPast", "0", "Failed getting topology. Submesh index is out of bounds."},
        {"TrianglesPast", "0", "Failed getting triangles. Submesh index is out of bounds."},
        {"IndicesMinusOne", "0", "Failed getting indices. Submesh index is out of bounds."},
        {"SubMeshCountMinusOne", "1", "subMeshCount can't be set to negative value"},
        {"SubMeshCountTwo", "2", nullptr},
        {"Optimize", "ok", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        LogCapture capture;
        EXPECT_EQ(c.outcome, On(mesh, c.call));
        if (c.logged != nullptr)
        {
            EXPECT_EQ(1u, CountText(capture.Text(), c.logged)) << capture.Text();
        }
        else
        {
            EXPECT_EQ(std::string::npos, capture.Text().find("Submesh")) << capture.Text();
        }
    }
    // The bad-index texts accept a null mesh.
    LogCapture capture;
    MeshBindings::PrintErrorBadSubmeshIndexTriangles(nullptr);
    MeshBindings::PrintErrorBadSubmeshIndexIndices(nullptr);
    EXPECT_EQ(1u, CountText(capture.Text(), "Failed getting triangles. Submesh index is out of bounds.")) << capture.Text();
    EXPECT_EQ(1u, CountText(capture.Text(), "Failed getting indices. Submesh index is out of bounds.")) << capture.Text();
    EXPECT_FALSE(MeshBindings::HasChannel(*mesh, -1));
    EXPECT_FALSE(MeshBindings::HasChannel(*mesh, 8));
    EXPECT_TRUE(MeshBindings::HasChannel(*mesh, 0));
}

TEST_F(MeshBindingsTest, SkinListsAndBlendShapesRoundTrip)
{
    const std::pair<const char*, const char*> cases[] = {
        // No skin: empty, though the mesh has vertices.
        {"BoneWeights", "0"},
        {"SetBoneWeights", "5 1 1"},
        {"Bindposes", "2 2"},
        {"Lists", "3 7,8,9 3"},
        {"BlendShapes", "1 Stretch 0 -1 100 0,1,0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, On(Pyramid(), c.first)) << c.first;
    EXPECT_EQ("ArgumentException: Blend shape index out of range.", On(Pyramid(), "BlendShapeOutOfRange"));
    // A count past the list's own array is refused and the count stays.
    const std::string resized = CallString("ResizePastCapacity", {});
    EXPECT_EQ("3 True IndexOutOfRangeException: ", resized.substr(0, 33)) << resized;
    EXPECT_NE(std::string::npos, resized.find("The list's count 5 is outside its capacity 4.")) << resized;
    EXPECT_EQ(" 3", resized.substr(resized.size() - 2)) << resized;
}

TEST_F(MeshBindingsTest, CombiningTakesOnlyMeshesFromTheInstanceIDs)
{
    Mesh* pyramid = Pyramid();
    Mesh* other = Pyramid("Other");
    Texture2D* texture = NewTexture2D();
    texture->Reset();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32));
    struct Case
    {
        int instanceID;
        const char* outcome;
    };
    const Case cases[] = {
        {other->GetInstanceID(), "10 36"},
        // No mesh, and an object of another class, both stand for none.
        {0, "5 18"},
        {texture->GetInstanceID(), "5 18"},
        {-123456, "5 18"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.outcome, CallString("Combine", {Wrap(pyramid), const_cast<int*>(&c.instanceID)})) << c.instanceID;
    EXPECT_EQ(nullptr, MeshBindings::MeshFromInstanceID(texture->GetInstanceID()));
    EXPECT_EQ(other, MeshBindings::MeshFromInstanceID(other->GetInstanceID()));
    DestroySingleObject(texture);
}
