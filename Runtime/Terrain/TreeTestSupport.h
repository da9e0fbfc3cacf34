/*
 * Gives tests a fixture with a terrain whose tree database they can fill from prefabs made on the
 * spot. SetUp registers the shaders first, because the material builder finds them by name; meshes
 * and materials then feed the object builders, which make the single-mesh and LOD trees. A test
 * hands those prefabs to SetPrototypes and adds instances with Scatter, where an instance refers
 * to its prefab by its position in that list. TearDown clears the tree database before the base
 * fixture goes.
 */
#pragma once
// Tree prefabs built in code for the tree tests: a legacy mesh tree (a box
// mesh of chosen bounds with one material per slot, on a shader that has a
// "BillboardShader" dependency or not) and LOD-group trees whose LODs hold
// mesh renderers or a billboard renderer. Shaders are parsed on the null
// device and registered by name, so dependencies resolve. Test code only.
#include <cmath>
#include <map>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderObjectsTestFixture.h"
#include "Runtime/Terrain/TerrainShaderTestSupport.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Testing/EngineTestSupport.h"

namespace tree_test_support
{
const char* const kTreeShader = "Test/Tree";
const char* const kPlainShader = "Test/TreePlain";
const char* const kBillboardShader = "Test/TreeBillboard";

class TreeTest : public TerrainShaderTest
{
protected:
    void SetUp() override
    {
        TerrainShaderTest::SetUp();
        const std::string properties = "_Color (\"Tint\", Color) = (1,1,1,1) _Cutoff (\"Cut\", Float) = 0.3 _WindQuality (\"W\", Float) = 0 _MainTex (\"B\", 2D) = \"white\" {}";
        // Registered before the tree shader that names it, so the dependency can be found whenever
        // it is looked up.
        Register(kBillboardShader, properties + " _HalfOverCutoff (\"H\", Float) = 1", "");
        Register(kTreeShader, properties, "Dependency \"BillboardShader\" = \"Test/TreeBillboard\"");
        Register(kPlainShader, "_MainTex (\"B\", 2D) = \"white\" {}", "");
        Register("Hidden/TerrainEngine/BillboardTree", "_MainTex (\"B\", 2D) = \"white\" {}", "");
        data = &objects.MakeTerrainData(33, Vector3f(100.0f, 20.0f, 100.0f));
    }
    void TearDown() override
    {
        // Must come before the base teardown, while data still points at a live terrain.
        data->GetTreeDatabase().MainThreadCleanup();
        TerrainShaderTest::TearDown();
    }
    void Register(const char* name, const std::string& properties, const std::string& tail)
    {
        Shader* shader = MakeOnePassShader(name, properties, tail);
        GetScriptMapper().AddBuiltinShader(name, PPtr<Shader>(shader));
        m_Shaders[name] = shader;
    }
    Material& MakeMaterial(const char* shader = kTreeShader)
    {
        Material& material = Own(static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
        material.Reset();
        // An unregistered name makes operator[] add a null entry, and SetShader then gets null, so
        // pass only names that went through Register.
        material.SetShader(m_Shaders[shader]);
        return material;
    }
    // A box mesh spanning low..high (eight corners, twelve triangles).
    Mesh& MakeMesh(const Vector3f& low, const Vector3f& high)
    {
        Mesh& mesh = Own(static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
        mesh.Reset();
        std::vector<Vector3f> vertices;
        // Bits 0, 1 and 2 of the index pick high over low on x, y and z: corner 5 (binary 101) is
        // (high.x, low.y, high.z). The face table relies on this numbering.
        for (int i = 0; i < 8; ++i)
            vertices.push_back(Vector3f(i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z));
        // Six indices a side, in the order low z, high z, low y, high y, low x, high x. With low
        // below high, the cross product of a triangle's first two edges points out of the box: 0,
        // 2, 1 gives -z. Swapping two indices would turn that triangle inside out.
        const uint16_t faces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
        mesh.SetVertices(vertices.data(), vertices.size());
        mesh.SetIndices(faces, 36, 0, kPrimitiveTriangles, true);
        return mesh;
    }
    // A game object with a mesh filter and a renderer of the given materials.
    GameObject& MakeMeshObject(const char* name, Mesh* mesh, const std::vector<Material*>& materials)
    {
        GameObject& object = objects.MakeGameObject(name, Vector3f::zero, "MeshFilter", "MeshRenderer");
        // With a null mesh the filter is left as created, which gives a prefab with a renderer but
        // no mesh.
        if (mesh != nullptr)
            object.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
        MeshRenderer& renderer = *object.QueryComponent<MeshRenderer>();
        // The slots must exist before they are filled; an empty list asks for none.
        renderer.SetMaterialCount(int(materials.size()));
        for (size_t i = 0; i < materials.size(); ++i)
            renderer.SetMaterial(PPtr<Material>(materials[i]), int(i));
        return object;
    }
    GameObject& LegacyTree(const Vector3f& low = Vector3f(-1, 0, -1), const Vector3f& high = Vector3f(1, 4, 1), const char* shader = kTreeShader)
    {
        return MakeMeshObject("Legacy tree", &MakeMesh(low, high), {&MakeMaterial(shader)});
    }
    // An LOD-group tree of `lods` levels, each one mesh renderer except the
    // level billboardLOD (0-based; -1 none), which holds a billboard renderer.
    GameObject& LODTree(int lods, int billboardLOD)
    {
        GameObject& root = objects.MakeGameObject("LOD tree", Vector3f::zero, "LODGroup");
        LODGroup::LODArray array(kMemTempAlloc);
        for (int l = 0; l < lods; ++l)
        {
            Renderer* renderer = nullptr;
            // A billboardLOD of -1, or one at or past lods, matches no level, so the tree is made
            // of meshes alone.
            if (l == billboardLOD)
                renderer = objects.MakeGameObject("Billboard", Vector3f::zero, "BillboardRenderer").QueryComponent<BillboardRenderer>();
            else
            {
                // Boxes lose one unit of height a level (4, 3, 2, 1), so their bounds tell the
                // levels apart; a mesh at level 4 would be flat.
                const float h = 4.0f - float(l);
                renderer = MakeMeshObject("Level", &MakeMesh(Vector3f(-1, 0, -1), Vector3f(1, h, 1)), {&MakeMaterial()}).QueryComponent<MeshRenderer>();
            }
            renderer->GetGameObject().GetComponentTransform().SetParent(&root.GetComponentTransform());
            LODGroup::LOD lod;
            // The thresholds fall with the level (0.5, 0.25, 0.167), so a later LOD belongs to a
            // smaller size on screen.
            lod.screenRelativeHeight = 0.5f / float(l + 1);
            LODGroup::LODRenderer entry;
            entry.renderer = PPtr<Renderer>(renderer);
            lod.renderers.push_back(entry);
            array.push_back(lod);
        }
        root.QueryComponent<LODGroup>()->SetLODArray(array);
        return root;
    }
    TreeDatabase& Trees() { return data->GetTreeDatabase(); }
    void SetPrototypes(const std::vector<GameObject*>& prefabs)
    {
        std::vector<TreePrototype> prototypes;
        for (GameObject* prefab : prefabs)
        {
            TreePrototype prototype;
            prototype.prefab = PPtr<GameObject>(prefab);
            prototypes.push_back(prototype);
        }
        Trees().SetTreePrototypes(prototypes);
    }
    // count trees of prototype index on a grid over [x0, x1] x [z0, z1].
    void Scatter(int count, float x0, float x1, float z0, float z1, int index = 0)
    {
        // The smallest square grid that holds count trees, filled row by row along x. Ten trees
        // give side 4, and tree 9 lands in column 1, row 2, so u = 1/3 and v = 2/3; row 3 stays
        // empty and z1 is not reached. One tree gives side 1, where side - 1 would divide by zero,
        // so it goes in the middle instead.
        const int side = int(std::ceil(std::sqrt(double(count))));
        for (int i = 0; i < count; ++i)
        {
            const float u = side > 1 ? float(i % side) / float(side - 1) : 0.5f, v = side > 1 ? float(i / side) / float(side - 1) : 0.5f;
            Trees().GetInstances().push_back(Tree(x0 + (x1 - x0) * u, z0 + (z1 - z0) * v, index));
        }
    }
    static TreeInstance Tree(float x, float z, int index = 0)
    {
        // The height is 0 here, and fields not set below keep what the TreeInstance constructor
        // gives them.
        TreeInstance tree;
        tree.position = Vector3f(x, 0.0f, z);
        tree.index = index;
        return tree;
    }

    TerrainData* data = nullptr;
    std::map<std::string, Shader*> m_Shaders;
};
}
