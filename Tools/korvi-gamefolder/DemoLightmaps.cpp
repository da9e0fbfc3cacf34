/*
 * Makes a tiny lightmap and a quad that displays it unlit, which shows whether the lightmap index,
 * the second UV set and the scale and offset all reach the shader. The shared-assets holder fills
 * the texture texel by texel, builds a quad mesh with lightmap coordinates and writes both with a
 * shader and its material. The scene holder maps these into the scene's file, makes the texture
 * the scene's single lightmap and points the quad's renderer at it. The first holder has to exist
 * before the second, which takes its texture, mesh and material.
 */
#include "Tools/korvi-gamefolder/DemoLightmaps.h"
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // An instance ID no object has, standing for the shader written as a plain value.
    const int kDemoLightmappedShaderPlaceholderID = -3000190;

    // The vertex stage reads the second UV set and applies the renderer's scale (xy) and offset
    // (zw). A scale of (1, 0.5) with an offset of (0, 0.5), for example, would take v from 0..1 to
    // 0.5..1, the upper half of the texture. The fragment stage outputs the texel as it is, so the
    // screen shows the lightmap's stored colours.
    const char* const kLightmappedProgram =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "attribute vec4 _glesMultiTexCoord1;\n"
        "uniform highp mat4 glstate_matrix_mvp;\n"
        "uniform highp vec4 korvi_LightmapST;\n"
        "varying highp vec2 xlv_LIGHTMAPUV;\n"
        "void main() {\n"
        "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
        "  xlv_LIGHTMAPUV = _glesMultiTexCoord1.xy * korvi_LightmapST.xy + korvi_LightmapST.zw;\n"
        "}\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "precision highp float;\n"
        "uniform sampler2D korvi_Lightmap;\n"
        "varying highp vec2 xlv_LIGHTMAPUV;\n"
        "void main() {\n"
        "  gl_FragData[0] = vec4(texture2D(korvi_Lightmap, xlv_LIGHTMAPUV).rgb, 1.0);\n"
        "}\n"
        "#endif\n";

    // Culling is off, so the quad shows from both sides. No properties are declared because the
    // lightmap and its scale and offset come from the renderer and the scene's settings, not from
    // the material.
    std::string LightmappedShaderText()
    {
        return std::string("Shader \"") + kDemoLightmappedShaderName + "\" { SubShader { Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Off " +
               PassProgramsTextForLevels({{0, 0}}) + " } } }\n";
    }
}

ColorRGBA32 DemoLightmapTexel(int x, int y)
{
    // The upper row is what the quad shows: warm light on the left, cool on
    // the right. The lower row is pure red and green, which the quad would
    // show only without its scale and offset.
    static const ColorRGBA32 kTexels[kDemoLightmapSize][kDemoLightmapSize] = {
        { ColorRGBA32(255, 0, 0, 255), ColorRGBA32(0, 255, 0, 255) },
        { ColorRGBA32(255, 204, 102, 255), ColorRGBA32(102, 153, 255, 255) },
    };
    // The first index is the row, and row 0 is the lower one. Masking with 1 repeats the pattern
    // and keeps the index in range for any input, even a negative one: (3, -1) gives row 1, column
    // 1, the cool texel.
    return kTexels[y & 1][x & 1];
}

DemoLightmapSharedAssets::DemoLightmapSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
    : m_Lightmap(MakeDemoObject<Texture2D>()), m_Mesh(nullptr), m_Material(MakeDemoObject<Material>())
{
    m_Lightmap->SetName(kDemoLightmapTextureName);
    m_Lightmap->InitTexture(kDemoLightmapSize, kDemoLightmapSize, kTexFormatRGBA32, Texture2D::kNoMipmap);
    for (int y = 0; y < kDemoLightmapSize; y++)
        for (int x = 0; x < kDemoLightmapSize; x++)
        {
            // Each texel is written as a block of one by one into mip level 0, the only level this
            // texture has.
            const ColorRGBA32 texel = DemoLightmapTexel(x, y);
            m_Lightmap->SetPixels32(x, y, 1, 1, 0, &texel);
        }
    // Nearest filtering keeps the colours flat; a bilinear filter would mix the red and green of
    // the lower row into the upper one. Clamping keeps a coordinate of exactly 1 on the last
    // texel, where repeating would wrap it round to the first.
    m_Lightmap->SetFilterMode(kTexFilterNearest);
    m_Lightmap->SetWrapMode(kTexWrapModeClamp);
    shared.AddObject(*m_Lightmap, kDemoLightmapTextureLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Lightmap->GetInstanceID()));

    const BuiltinQuadMeshData& quad = GetBuiltinQuadMeshData();
    Vector3f positions[kBuiltinQuadVertexCount];
    Vector2f lightmapUV[kBuiltinQuadVertexCount];
    for (int v = 0; v < kBuiltinQuadVertexCount; v++)
    {
        positions[v] = Vector3f(quad.positions[v][0], quad.positions[v][1], quad.positions[v][2]);
        // Derives the coordinates from the corner's place: a corner at (-0.5, 0.5) gets (0, 1), so
        // a quad reaching from -0.5 to 0.5 covers 0 to 1 before the renderer's scale and offset.
        lightmapUV[v] = Vector2f(quad.positions[v][0] + 0.5f, quad.positions[v][1] + 0.5f);
    }
    m_Mesh = MakeColoredMesh(kDemoLightmapQuadMeshName, positions, nullptr, kBuiltinQuadVertexCount, quad.indices, kBuiltinQuadIndexCount);
    // Channel 1 is the one the vertex stage reads as _glesMultiTexCoord1; in channel 0 the
    // coordinates would not reach the shader.
    m_Mesh->SetUv(1, lightmapUV, kBuiltinQuadVertexCount);
    shared.AddObject(*m_Mesh, kDemoLightmapQuadMeshLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Mesh->GetInstanceID()));

    AddShaderObject(shared, kDemoLightmappedShaderLocalID,
                    MakeShaderStoredForm(kDemoLightmappedShaderName, LightmappedShaderText(), { MakeGLSLProgramRecord(kLightmappedProgram) }));
    // The mapping leads from the placeholder to the shader in this same file, so the preload list
    // and the material below can refer to a shader that has no object.
    shared.MapReference(kDemoLightmappedShaderPlaceholderID, 0, kDemoLightmappedShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoLightmappedShaderPlaceholderID));

    m_Material->SetName(kDemoLightmappedMaterialName);
    m_Material->SetShaderReference(PPtr<Shader>(kDemoLightmappedShaderPlaceholderID));
    shared.AddObject(*m_Material, kDemoLightmappedMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
}

DemoLightmapSharedAssets::~DemoLightmapSharedAssets()
{
    // The material, mesh and texture are owned here and destroyed together; scene objects and
    // lightmap settings only refer to them.
    DestroySingleObject(m_Material);
    if (m_Mesh != nullptr)
        DestroySingleObject(m_Mesh);
    DestroySingleObject(m_Lightmap);
}

DemoLightmapSceneObjects::DemoLightmapSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoLightmapSharedAssets& assets,
                                                   LightmapSettings& lightmapSettings)
    : m_Quad(&CreateGameObject(kDemoLightmapQuadName, "Transform", "MeshFilter", "MeshRenderer", nullptr))
{
    // Texture, mesh and material each need a mapping, since the scene names them by instance ID
    // while they are stored in the shared assets file.
    scene.MapReference(assets.GetLightmap()->GetInstanceID(), sharedFileIndex, kDemoLightmapTextureLocalID);
    scene.MapReference(assets.GetMesh()->GetInstanceID(), sharedFileIndex, kDemoLightmapQuadMeshLocalID);
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoLightmappedMaterialLocalID);
    // The list has a single entry, so 0 is the only lightmap index a renderer in this scene can
    // use.
    LightmapSettings::LightmapDataVector lightmaps(1, kMemTempAlloc);
    lightmaps[0].m_Lightmap = assets.GetLightmap();
    lightmapSettings.SetLightmaps(lightmaps);

    Transform& transform = m_Quad->GetComponentTransform();
    transform.SetLocalPosition(kDemoLightmapQuadPosition);
    transform.SetLocalScale(Vector3f(kDemoLightmapQuadScale, kDemoLightmapQuadScale, kDemoLightmapQuadScale));
    MeshRenderer& renderer = *m_Quad->QueryComponent<MeshRenderer>();
    // Index 0 selects the entry set above. The scale and offset that follow choose the part of the
    // lightmap the quad shows; without them it would also show the red and green lower row.
    renderer.SetLightmapIndexInt(0, kStaticLightmap);
    renderer.SetLightmapST(kDemoLightmapQuadST, kStaticLightmap);
    // The helper below gets only the game object's identifier and the others follow it, so the
    // renderer, added third after the Transform and the MeshFilter, has to be at plus 3.
    static_assert(kDemoLightmapQuadMeshRendererLocalID == kDemoLightmapQuadGameObjectLocalID + 3, "the quad's objects follow each other");
    AddMeshGameObjectToScene(scene, *m_Quad, assets.GetMesh()->GetInstanceID(), assets.GetMaterial()->GetInstanceID(),
                             kDemoLightmapQuadGameObjectLocalID);
}

DemoLightmapSceneObjects::~DemoLightmapSceneObjects()
{
    // Destroys the quad alone; its mesh and material belong to the shared-assets holder.
    DestroyObjectHighLevel(m_Quad, true);
}
