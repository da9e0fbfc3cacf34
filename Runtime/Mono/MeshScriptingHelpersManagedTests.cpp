// The mesh script helpers that make managed arrays, on the real runtime:
// element classes and lengths by channel, type and dimension, the values
// extracted into them, int arrays of indices and triangles, and sub-mesh
// numbers outside the mesh recorded as argument exceptions with no array.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshScriptingHelpers.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace
{
    // A triangle and a quad in two sub-meshes over four coloured vertices.
    struct ScriptMesh
    {
        // The struct owns the mesh and destroys it in its destructor, so a copy would destroy the
        // same mesh twice.
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        ScriptMesh()
        {
            const Vector3f points[] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)};
            const ColorRGBA32 colors[] = {ColorRGBA32(10, 20, 30, 40), ColorRGBA32(1, 2, 3, 4), ColorRGBA32(5, 6, 7, 8), ColorRGBA32(9, 9, 9, 9)};
            mesh->SetVertices(points, 4);
            mesh->SetColors(colors, 4);
            // The count comes before the indices, which are set for sub-meshes 0 and 1. The
            // out-of-bounds cases below rely on it being 2.
            mesh->SetSubMeshCount(2, false);
            const uint32_t triangle[] = {0, 1, 2};
            const uint32_t quad[] = {0, 1, 2, 3};
            mesh->SetIndices(triangle, 3, 0, kPrimitiveTriangles);
            mesh->SetIndices(quad, 4, 1, kPrimitiveQuads);
        }
        ~ScriptMesh() { DestroySingleObject(mesh); }
    };

    // Asks the array object itself for its class, so the name is that of the array really
    // allocated and not of what the helper was asked for. It is the short name, without a
    // namespace.
    std::string ElementClassName(ScriptingArrayPtr array)
    {
        return mono_class_get_name(mono_class_get_element_class(mono_object_get_class(reinterpret_cast<MonoObject*>(array))));
    }

    std::vector<int32_t> Ints(ScriptingArrayPtr array)
    {
        const int n = scripting_array_length(array);
        std::vector<int32_t> out(static_cast<size_t>(n));
        // An empty array has no element 0 to take the address of, so it yields an empty vector
        // without a copy.
        if (n != 0)
            memcpy(out.data(), scripting_array_element_ptr(array, 0, 4), size_t(n) * 4);
        return out;
    }
}

TEST(MeshScriptingHelpersManaged, ComponentArraysTakeTheElementClassOfChannelTypeAndDimension)
{
    ScriptMesh m;
    struct Case
    {
        int channel, type, dimension;
        const char* elementClass;
    };
    // The type separates Color32 from Color on the same channel, and the channel separates Color
    // from Vector4 at the same type 0 and dimension 4.
    const Case cases[] = {
        {kShaderChannelColor, 1, 4, "Color32"},
        {kShaderChannelColor, 0, 4, "Color"},
        {kShaderChannelVertex, 0, 3, "Vector3"},
        {kShaderChannelTexCoord0, 0, 2, "Vector2"},
        {kShaderChannelTangent, 0, 4, "Vector4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.elementClass);
        ScriptingExceptionRecord e;
        ScriptingArrayPtr array = AllocExtractMeshComponentFromScript(*m.mesh, c.channel, c.type, c.dimension, e);
        // Stops here on null, because the checks after it read the array's length and class.
        ASSERT_NE(nullptr, array);
        EXPECT_FALSE(e.IsSet());
        EXPECT_EQ(4, scripting_array_length(array));
        EXPECT_EQ(c.elementClass, ElementClassName(array));
    }
    ScriptingExceptionRecord e;
    // A dimension of 1 has no array to give: the result is null with no exception recorded, unlike
    // a bad sub-mesh number, which records one.
    EXPECT_EQ(nullptr, AllocExtractMeshComponentFromScript(*m.mesh, kShaderChannelTexCoord0, 0, 1, e));
    EXPECT_FALSE(e.IsSet());

    ScriptingArrayPtr colors = AllocExtractMeshComponentFromScript(*m.mesh, kShaderChannelColor, 1, 4, e);
    const ColorRGBA32* bytes = static_cast<const ColorRGBA32*>(scripting_array_element_ptr(colors, 0, 4));
    EXPECT_EQ(10, bytes[0].r);
    EXPECT_EQ(40, bytes[0].a);
    ScriptingArrayPtr points = AllocExtractMeshComponentFromScript(*m.mesh, kShaderChannelVertex, 0, 3, e);
    // The stride of 12 is three 4-byte floats, so p[2] is the third vertex, (1, 1, 0).
    const Vector3f* p = static_cast<const Vector3f*>(scripting_array_element_ptr(points, 0, 12));
    EXPECT_EQ(Vector3f(1, 1, 0), p[2]);
}

TEST(MeshScriptingHelpersManaged, IndexAndTriangleArraysFollowTheSubMeshes)
{
    ScriptMesh m;
    ScriptingExceptionRecord e;
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), Ints(AllocExtractMeshIndicesFromScript(*m.mesh, 1, e)));
    // The quad 0 1 2 3 comes out as two triangles that share its first corner: 0 1 2 and 0 2 3.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 0, 2, 3}), Ints(AllocExtractMeshTrianglesFromScript(*m.mesh, 1, e)));
    // For triangles -1 means the whole mesh, in sub-mesh order: 3 indices of the triangle, then 6
    // of the split quad.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 0, 1, 2, 0, 2, 3}), Ints(AllocExtractMeshTrianglesFromScript(*m.mesh, -1, e)));
    EXPECT_FALSE(e.IsSet());

    struct Case
    {
        bool triangles;
        int subMesh;
    };
    // -1 is out of bounds for indices but asks triangles for everything, so the negative case for
    // triangles is -2. 2 is the first number past the two sub-meshes.
    for (const Case& c : {Case{false, 2}, Case{false, -1}, Case{true, 2}, Case{true, -2}})
    {
        SCOPED_TRACE(testing::Message() << c.triangles << " " << c.subMesh);
        // A fresh record for each case, so that IsSet cannot answer for an earlier one.
        ScriptingExceptionRecord raised;
        EXPECT_EQ(nullptr, c.triangles ? AllocExtractMeshTrianglesFromScript(*m.mesh, c.subMesh, raised)
                                       : AllocExtractMeshIndicesFromScript(*m.mesh, c.subMesh, raised));
        ASSERT_TRUE(raised.IsSet());
        EXPECT_EQ(ScriptingExceptionRecord::kArgument, raised.GetKind());
        EXPECT_EQ("Submesh index " + std::to_string(c.subMesh) + " is out of bounds for a mesh of 2 sub-meshes.", std::string(raised.GetMessage()));
    }
}
