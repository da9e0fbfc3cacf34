/*
 * Builds two tree prefabs with their shaders, meshes and materials in memory, queues them for the
 * shared assets file and fills the terrain data's tree database with prototypes and placed
 * instances. The shaders exist only as stored forms, so materials point at placeholder instance
 * IDs that the constructor maps to the shaders' local identifiers. One running identifier passes
 * through shaders, assets and prefabs in turn, which makes their order part of the file's layout.
 * The object must outlive the writing of the file, since the writer keeps pointers to what the
 * destructor destroys.
 */
#include "Tools/korvi-gamefolder/DemoTrees.h"
#include <cmath>
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Billboard/BillboardRenderer.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // Instance IDs no object has, standing for the shaders written as plain values.
    const int kTreeShaderPlaceholderID = -3003700;
    // Each shader needs a placeholder of its own: MapReference ties one ID to one local
    // identifier, and the materials choose their shader by this number alone.
    const int kTreeImposterShaderPlaceholderID = -3003701;
    const int kLODTreeShaderPlaceholderID = -3003702;
    const int kLODBillboardShaderPlaceholderID = -3003703;
    const char* const kTreeShaderName = "Nature/Tree Soft Occlusion Bark";
    const char* const kTreeImposterShaderName = "Hidden/Nature/Tree Soft Occlusion Bark Rendertex";

    // TINT is a marker for ColorFragment to fill in, not GLSL. The stage guards let the vertex and
    // fragment code share one text, compiled once with each macro defined.
    const char* const kColorFragmentStage =
        "#ifdef FRAGMENT\n"
        "precision highp float;\n"
        "uniform lowp vec4 _Color;\n"
        "uniform lowp vec4 _TreeInstanceColor;\n"
        "void main() {\n"
        "  gl_FragData[0] = vec4(_Color.rgb * TINT, 1.0);\n"
        "}\n"
        "#endif\n";

    // Swaps the four letters of the marker for a GLSL expression: "vec3(1.0)" gives "_Color.rgb *
    // vec3(1.0)", the plain colour. The stage text must keep its marker, because find would
    // otherwise return npos and replace would throw.
    std::string ColorFragment(const char* tint)
    {
        std::string text = kColorFragmentStage;
        text.replace(text.find("TINT"), 4, tint);
        return text;
    }

    // The mesh trees: scaled per instance, bent by the wind's rotation,
    // squashed toward the camera's plane as they fade into billboards.
    std::string TreeMeshProgram()
    {
        // The bend uses w = 0, so only the matrix's rotation acts and a translation in it is
        // ignored. The squash then removes part of the offset along the plane's normal: with the
        // normal (0, 0, 1), an amount of 0.25 and p.z = 2, z becomes 2 - 2 * 0.75 = 0.5. An amount
        // of 1 leaves the shape alone and 0 flattens it; the normal has to be of unit length.
        return std::string("#ifdef VERTEX\n"
            "attribute vec4 _glesVertex;\n"
            "uniform highp mat4 glstate_matrix_mvp;\n"
            "uniform highp mat4 _TerrainEngineBendTree;\n"
            "uniform highp vec4 _TreeInstanceScale;\n"
            "uniform highp vec4 _SquashPlaneNormal;\n"
            "uniform highp float _SquashAmount;\n"
            "void main() {\n"
            "  highp vec3 p = _glesVertex.xyz * _TreeInstanceScale.xyz;\n"
            "  p = (_TerrainEngineBendTree * vec4(p, 0.0)).xyz;\n"
            "  p -= _SquashPlaneNormal.xyz * dot(_SquashPlaneNormal.xyz, p) * (1.0 - _SquashAmount);\n"
            "  gl_Position = glstate_matrix_mvp * vec4(p, 1.0);\n"
            "}\n"
            "#endif\n") + ColorFragment("_TreeInstanceColor.rgb");
    }

    // The trees drawn into the imposter texture: opaque on a clear background.
    std::string PlainMeshProgram()
    {
        // Takes no per-instance scale, bend or tint, so any placing must already be in the matrix.
        // The LOD tree's mesh uses this program too.
        return std::string("#ifdef VERTEX\n"
            "attribute vec4 _glesVertex;\n"
            "uniform highp mat4 glstate_matrix_mvp;\n"
            "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
            "#endif\n") + ColorFragment("vec3(1.0)");
    }

    // The legacy billboards: each quad opens along the imposter camera's
    // right and the world's up from the corner values in the second texture
    // coordinate, and shows its prototype's strip of the imposter texture.
    std::string BillboardTreeProgram()
    {
        // The step call turns the second texture coordinate into an edge of the texture: a
        // negative value becomes 0, zero or more becomes 1. Texels with alpha under 0.5 are
        // discarded, so the quad's clear surroundings write neither colour nor depth.
        return "#ifdef VERTEX\n"
            "attribute vec4 _glesVertex;\n"
            "attribute vec4 _glesColor;\n"
            "attribute vec4 _glesMultiTexCoord0;\n"
            "attribute vec4 _glesMultiTexCoord1;\n"
            "uniform highp mat4 glstate_matrix_mvp;\n"
            "uniform highp vec4 _TreeBillboardCameraRight;\n"
            "varying lowp vec4 xlv_COLOR;\n"
            "varying highp vec2 xlv_TEXCOORD0;\n"
            "void main() {\n"
            "  highp vec3 p = _glesVertex.xyz + _TreeBillboardCameraRight.xyz * _glesMultiTexCoord1.x + vec3(0.0, _glesMultiTexCoord1.y, 0.0);\n"
            "  gl_Position = glstate_matrix_mvp * vec4(p, 1.0);\n"
            "  xlv_COLOR = _glesColor;\n"
            "  xlv_TEXCOORD0 = vec2(_glesMultiTexCoord0.x, step(0.0, _glesMultiTexCoord0.y));\n"
            "}\n"
            "#endif\n"
            "#ifdef FRAGMENT\n"
            "precision highp float;\n"
            "uniform sampler2D _MainTex;\n"
            "varying lowp vec4 xlv_COLOR;\n"
            "varying highp vec2 xlv_TEXCOORD0;\n"
            "void main() {\n"
            "  vec4 tex = texture2D(_MainTex, xlv_TEXCOORD0);\n"
            "  if (tex.a < 0.5) discard;\n"
            "  gl_FragData[0] = vec4(tex.rgb * xlv_COLOR.rgb, 1.0);\n"
            "}\n"
            "#endif\n";
    }

    // The LOD tree's billboard: the asset's outline opened along the
    // camera's tangent, scaled by the instance.
    std::string LODBillboardProgram()
    {
        // Subtracting 0.5 centres the outline on the tree's position. With a size of (1.4, 4, 0)
        // and both scales at 1, the corner (1, 1) lands 0.7 along the tangent and 4 up, and the
        // corner (0, 0) lands 0.7 the other way at ground level.
        return std::string("#ifdef VERTEX\n"
            "attribute vec4 _glesVertex;\n"
            "attribute vec4 _glesMultiTexCoord0;\n"
            "attribute vec4 _glesMultiTexCoord1;\n"
            "uniform highp mat4 glstate_matrix_mvp;\n"
            "uniform highp vec4 korvi_BillboardTangent;\n"
            "uniform highp vec4 korvi_BillboardSize;\n"
            "void main() {\n"
            "  highp vec2 c = _glesMultiTexCoord0.xy;\n"
            "  highp vec3 p = _glesVertex.xyz + korvi_BillboardTangent.xyz * (c.x - 0.5) * korvi_BillboardSize.x * _glesMultiTexCoord1.x\n"
            "    + vec3(0.0, (c.y * korvi_BillboardSize.y + korvi_BillboardSize.z) * _glesMultiTexCoord1.y, 0.0);\n"
            "  gl_Position = glstate_matrix_mvp * vec4(p, 1.0);\n"
            "}\n"
            "#endif\n") + ColorFragment("vec3(1.0)");
    }

    // The names "_Color" and "_Cutoff" must stay the same as those ColorMaterial saves, or the
    // saved values find no property to fill. The closing space separates this block from the
    // SubShader text that follows.
    const char* const kTreeProperties =
        "Properties { _Color (\"Main Color\", Color) = (1,1,1,1) _Cutoff (\"Alpha cutoff\", Range(0,1)) = 0.3 "
        "_MainTex (\"Base\", 2D) = \"white\" {} } ";

    // Puts together a shader with a single pass, whose program text refers to index 0, so callers
    // pair it with a list of one program record. The tail lands after the SubShader, where a
    // Dependency line belongs. Cull Off draws both sides of every triangle, so the boxes and flat
    // quads show whatever their winding.
    std::string ShaderText(const char* name, const char* properties, const char* tail)
    {
        return std::string("Shader \"") + name + "\" { " + properties + "SubShader { Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Off " +
            PassProgramsText(0) + " } } " + tail + "}\n";
    }

    // A box from (x0, y0, z0) to (x1, y1, z1) appended as sub-mesh triangles.
    void AppendBox(std::vector<Vector3f>& vertices, std::vector<uint16_t>& indices, const Vector3f& low, const Vector3f& high)
    {
        // The offset of this box's first corner: a second box in the same vertex list starts at 8,
        // and its indices move up by as much. The list must stay small enough for 16-bit indices.
        const uint16_t base = uint16_t(vertices.size());
        // The bits of i choose the corner: bit 0 picks x, bit 1 y and bit 2 z. Corner 5 (binary
        // 101) is therefore (high.x, low.y, high.z).
        for (int i = 0; i < 8; ++i)
            vertices.push_back(Vector3f(i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z));
        // Two triangles for each of the six faces, in the order low z, high z, low y, high y, low
        // x, high x. The numbers rely on the corner order above.
        const uint16_t faces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
        for (uint16_t f : faces)
            indices.push_back(uint16_t(base + f));
    }

    // The caller owns the result; the constructor hands each one to keep, which makes the
    // destructor destroy it. The shader reference holds a placeholder, so the file gets a usable
    // reference only if that placeholder is mapped in the same writer.
    Material* ColorMaterial(const char* name, int shaderPlaceholder, const ColorRGBA32& color)
    {
        Material* material = MakeDemoObject<Material>();
        material->SetName(name);
        material->SetShaderReference(PPtr<Shader>(shaderPlaceholder));
        // Saved values: the shader is only a reference while the game is written.
        material->EditSavedProperties([&](KorviPropertySheet& saved) {
            saved.m_Colors[Prismel::FastPropertyName("_Color")] = ColorRGBAf(color);
            saved.m_Floats[Prismel::FastPropertyName("_Cutoff")] = 0.3f;
        });
        return material;
    }
}

void AppendBuiltinTreeShaderSources(std::vector<BuiltinShaderSource>& out)
{
    // The shader's name stands in the source row, the stored form and the shader text, and the
    // three have to agree.
    out.push_back({ kBuiltinTreeBillboardShaderFileID, "TerrainEngine-BillboardTree.shader", "Hidden/TerrainEngine/BillboardTree",
        MakeShaderStoredForm("Hidden/TerrainEngine/BillboardTree",
            ShaderText("Hidden/TerrainEngine/BillboardTree", "Properties { _MainTex (\"Base\", 2D) = \"white\" {} } ", ""),
            { MakeGLSLProgramRecord(BillboardTreeProgram()) }) });
}

// Expects data to hold its heightmap already, because the last step reads ground heights from it.
// Shaders take the identifiers 3700 to 3703, meshes, materials and the billboard asset 3704 to
// 3710, and the prefabs follow from 3711; adding an asset moves everything after it.
DemoTerrainTrees::DemoTerrainTrees(SerializedFileWriter& shared, PreloadData& preload, TerrainData& data)
{
    int64_t id = kDemoTreeFirstLocalID;
    // Registers an asset in three places at once: the file under the next identifier, the preload
    // list, and m_Assets for destruction. The shaders do not pass through here, since no live
    // object stands behind them.
    auto keep = [&](Object* object) {
        shared.AddObject(*object, id++);
        preload.m_Assets.push_back(PPtr<Object>(object->GetInstanceID()));
        m_Assets.push_back(object);
    };

    // The shaders: the tree's, with its imposter dependency, and the LOD tree's two.
    ShaderStoredForm tree = MakeShaderStoredForm(kTreeShaderName,
        ShaderText(kTreeShaderName, kTreeProperties, (std::string("Dependency \"BillboardShader\" = \"") + kTreeImposterShaderName + "\" ").c_str()),
        { MakeGLSLProgramRecord(TreeMeshProgram()) });
    // The dependency is stored as a reference as well as by name in the text. The imposter shader
    // comes first in the table below, so its placeholder is already mapped when the tree's form is
    // added.
    tree.dependencies = { PPtr<Shader>(kTreeImposterShaderPlaceholderID) };
    tree.shaderIsBaked = true;
    const struct { int placeholder; ShaderStoredForm form; } shaders[] = {
        { kTreeImposterShaderPlaceholderID,
          MakeShaderStoredForm(kTreeImposterShaderName, ShaderText(kTreeImposterShaderName, kTreeProperties, ""), { MakeGLSLProgramRecord(PlainMeshProgram()) }) },
        { kTreeShaderPlaceholderID, tree },
        { kLODTreeShaderPlaceholderID,
          MakeShaderStoredForm("Demo/LODTree", ShaderText("Demo/LODTree", kTreeProperties, ""), { MakeGLSLProgramRecord(PlainMeshProgram()) }) },
        { kLODBillboardShaderPlaceholderID,
          MakeShaderStoredForm("Demo/LODTreeBillboard", ShaderText("Demo/LODTreeBillboard", kTreeProperties, ""),
                               { MakeGLSLProgramRecord(LODBillboardProgram()) }) },
    };
    for (const auto& shader : shaders)
    {
        // The form is stored under the current identifier and the placeholder mapped to that same
        // number, with file index 0 for the file being written. The identifier may advance only
        // after both have used it.
        AddShaderObject(shared, id, shader.form);
        shared.MapReference(shader.placeholder, 0, id++);
        preload.m_Assets.push_back(PPtr<Object>(shader.placeholder));
    }

    // The legacy tree: a trunk 3 high under a crown.
    Mesh* mesh = MakeDemoObject<Mesh>();
    mesh->Reset();
    mesh->SetName("DemoTree");
    std::vector<Vector3f> vertices;
    std::vector<uint16_t> trunk, crown;
    // Both boxes share one vertex list: the trunk holds vertices 0 to 7 and the crown 8 to 15. The
    // trunk ends at 3.0 inside a crown that starts at 2.2, so no gap shows between them.
    AppendBox(vertices, trunk, Vector3f(-0.18f, 0.0f, -0.18f), Vector3f(0.18f, 3.0f, 0.18f));
    AppendBox(vertices, crown, Vector3f(-0.9f, 2.2f, -0.9f), Vector3f(0.9f, 4.2f, 0.9f));
    mesh->SetVertices(vertices.data(), vertices.size());
    mesh->SetSubMeshCount(2, false);
    mesh->SetIndices(trunk.data(), trunk.size(), 0, kPrimitiveTriangles, true);
    mesh->SetIndices(crown.data(), crown.size(), 1, kPrimitiveTriangles, true);
    keep(mesh);
    Material* bark = ColorMaterial("DemoTreeBark", kTreeShaderPlaceholderID, kDemoTrunkColor);
    Material* leaves = ColorMaterial("DemoTreeLeaves", kTreeShaderPlaceholderID, kDemoCrownColor);
    keep(bark);
    keep(leaves);
    GameObject& legacy = CreateGameObject("DemoTree", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    legacy.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
    MeshRenderer& renderer = *legacy.QueryComponent<MeshRenderer>();
    // Material slot n draws sub-mesh n, so bark has to be in slot 0 with the trunk and leaves in
    // slot 1 with the crown.
    renderer.SetMaterialCount(2);
    renderer.SetMaterial(PPtr<Material>(bark), 0);
    renderer.SetMaterial(PPtr<Material>(leaves), 1);
    m_Prefabs.push_back(&legacy);

    // The LOD tree: a tall crown, then a billboard.
    Mesh* lodMesh = MakeDemoObject<Mesh>();
    lodMesh->Reset();
    lodMesh->SetName("DemoLODTreeCrown");
    std::vector<Vector3f> lodVertices;
    std::vector<uint16_t> lodIndices;
    AppendBox(lodVertices, lodIndices, Vector3f(-0.7f, 0.0f, -0.7f), Vector3f(0.7f, 4.0f, 0.7f));
    lodMesh->SetVertices(lodVertices.data(), lodVertices.size());
    lodMesh->SetIndices(lodIndices.data(), lodIndices.size(), 0, kPrimitiveTriangles, true);
    keep(lodMesh);
    Material* lodMaterial = ColorMaterial("DemoLODTreeLeaves", kLODTreeShaderPlaceholderID, kDemoCrownColor);
    keep(lodMaterial);
    Material* billboardMaterial = ColorMaterial("DemoLODTreeBillboardMaterial", kLODBillboardShaderPlaceholderID, kDemoCrownColor);
    keep(billboardMaterial);
    BillboardAsset* billboard = MakeDemoObject<BillboardAsset>();
    billboard->Reset();
    billboard->SetName("DemoLODTreeBillboard");
    // Width, height and bottom repeat the crown box (1.4 across, from 0 to 4), so the outline
    // keeps its size when the group changes level. Change them together with the box.
    billboard->SetWidth(1.4f);
    billboard->SetHeight(4.0f);
    billboard->SetBottom(0.0f);
    // Corners in fractions of the billboard's width and height, which LODBillboardProgram expects;
    // the two triangles share the diagonal from corner 0 to corner 2.
    const Vector2f outline[4] = { Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1) };
    const uint16_t quad[6] = { 0, 1, 2, 0, 2, 3 };
    const Vector4f image(0, 0, 1, 1);
    billboard->SetImages(&image, 1);
    billboard->SetVertices(outline, 4);
    billboard->SetIndices(quad, 6);
    billboard->SetMaterial(PPtr<Material>(billboardMaterial));
    keep(billboard);

    GameObject& lodRoot = CreateGameObject("DemoLODTree", "Transform", "LODGroup", nullptr);
    GameObject& level0 = CreateGameObject("DemoLODTreeMesh", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    GameObject& level1 = CreateGameObject("DemoLODTreeBillboard", "Transform", "BillboardRenderer", nullptr);
    level0.GetComponentTransform().SetParent(&lodRoot.GetComponentTransform());
    level1.GetComponentTransform().SetParent(&lodRoot.GetComponentTransform());
    level0.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(lodMesh));
    level0.QueryComponent<MeshRenderer>()->SetMaterialCount(1);
    level0.QueryComponent<MeshRenderer>()->SetMaterial(PPtr<Material>(lodMaterial), 0);
    level1.QueryComponent<BillboardRenderer>()->SetBillboard(PPtr<BillboardAsset>(billboard));
    // Levels run from near to far by the share of the screen's height the tree covers: the mesh
    // down to 5 percent, the billboard from there to 0.5 percent, and nothing below that.
    LODGroup::LODArray lods(kMemTempAlloc);
    lods.resize_initialized(2);
    lods[0].screenRelativeHeight = 0.05f;
    lods[1].screenRelativeHeight = 0.005f;
    LODGroup::LODRenderer mesh0, billboard1;
    mesh0.renderer = PPtr<Renderer>(level0.QueryComponent<MeshRenderer>());
    billboard1.renderer = PPtr<Renderer>(level1.QueryComponent<BillboardRenderer>());
    lods[0].renderers.push_back(mesh0);
    lods[1].renderers.push_back(billboard1);
    lodRoot.QueryComponent<LODGroup>()->SetLODArray(lods);
    m_Prefabs.push_back(&lodRoot);
    m_Prefabs.push_back(&level0);
    m_Prefabs.push_back(&level1);
    // The two level objects are children of lodRoot and stay out of this list, as the destructor
    // would otherwise destroy them twice. m_Prefabs does name them, because each object needs its
    // own entry in the file.
    m_Roots = { &legacy, &lodRoot };
    for (GameObject* prefab : m_Prefabs)
    {
        prefab->Deactivate();
        preload.m_Assets.push_back(PPtr<Object>(prefab->GetInstanceID()));
        id = AddDemoObjectWithComponents(shared, *prefab, id);
    }

    // The trees: legacy ones in rows across the right of the hills, the
    // nearest row on the terrain's near edge inside the mesh range, and LOD
    // trees behind them; all in the occlusion demo's near cell
    // (DemoOcclusion.h).
    std::vector<TreePrototype> prototypes(2);
    // The place in this list is what TreeInstance::index refers to: 0 for the legacy tree, 1 for
    // the LOD tree.
    prototypes[0].prefab = PPtr<GameObject>(&legacy);
    prototypes[0].bendFactor = 1.0f;
    prototypes[1].prefab = PPtr<GameObject>(&lodRoot);
    TreeDatabase& trees = data.GetTreeDatabase();
    trees.GetTreePrototypes() = prototypes;
    // Positions are fractions of the terrain's size, not metres.
    const float columns[6] = { 0.64f, 0.7f, 0.76f, 0.82f, 0.88f, 0.94f };
    const float rows[5] = { 0.005f, 0.16f, 0.4f, 0.6f, 0.8f };
    // The first 30 trees fill five rows of six; odd rows shift by 0.02 and the first row by 0.03.
    // Tree 7 is in column 1 of row 1, at x = 0.7 + 0.02 = 0.72 and z = 0.16. The ten LOD trees run
    // from x = 0.6 to 0.915 at z = 0.95. With more than 42 trees in all, x would pass 1 and leave
    // the terrain.
    for (int i = 0; i < kDemoTreeCount; ++i)
    {
        TreeInstance instance;
        if (i < 30)
            instance.position = Vector3f(columns[i % 6] + 0.02f * float((i / 6) % 2) + 0.03f * float(i < 6), 0.0f, rows[i / 6]);
        else
            instance.position = Vector3f(0.6f + 0.035f * float(i - 30), 0.0f, 0.95f);
        instance.index = i < 30 ? 0 : 1;
        // Sizes cycle through 0.9, 0.95, 1.0 and 1.05, equal in width and height so that no tree
        // is distorted.
        instance.widthScale = instance.heightScale = 0.9f + 0.05f * float(i % 4);
        instance.rotation = float(i) * 0.7f;
        trees.GetInstances().push_back(instance);
    }
    // The counter is one past the last identifier used, so 3750 still means a block exactly full.
    // An overrun is reported and the work goes on.
    if (id > kDemoTreeLastLocalID + 1)
        ErrorString("The demo trees take more identifiers than their block has");
    // Every tree on the ground.
    const Heightmap& heightmap = data.GetHeightmap();
    // The stored height is a fraction of the terrain's height too, hence the division: ground at
    // 12 on a terrain 60 high gives 0.2.
    for (TreeInstance& instance : trees.GetInstances())
        instance.position.y = heightmap.GetInterpolatedHeight(instance.position.x, instance.position.z) / heightmap.GetSize().y;
}

DemoTerrainTrees::~DemoTerrainTrees()
{
    // A root takes its children with it.
    for (GameObject* root : m_Roots)
        DestroyObjectHighLevel(root, true);
    // Assets go after the objects that refer to them.
    for (Object* object : m_Assets)
        DestroySingleObject(object);
}
