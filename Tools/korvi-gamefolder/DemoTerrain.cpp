/*
 * Generates a terrain from one height function and writes it with its shaders, textures, grass,
 * trees, a boulder and a wind zone. The shared holder fills the terrain data step by step
 * (heights, layers and alphamap, details, trees), then writes the shaders under placeholder IDs
 * and a material on the splat shader. The scene holder makes the game objects that use that data
 * and, given a script assembly, adds scripts to the boulder and the terrain. The height function
 * also decides where rock shows and where the boulder starts, so changing it moves these together.
 * The shared holder must outlive the scene's.
 */
#include "Tools/korvi-gamefolder/DemoTerrain.h"
#include <cmath>
#include <functional>
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/DemoTrees.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

// Takes a position as fractions of the terrain's sides and returns a fraction of its height,
// between 0.1 and 0.9. At u = v = 1/8 both sines are 1 and the result is 0.9; at 3/8 both are -1
// and it is 0.1. Arguments slightly outside 0 to 1 are fine, as the waves simply go on; the slope
// test for the alphamap relies on that.
float DemoTerrainHeight(float u, float v)
{
    // Two waves across the terrain each way, lowest at 3/8 and 7/8.
    const float k = 2.0f * 6.2831853f;
    return 0.5f + 0.2f * std::sin(k * u) + 0.2f * std::sin(k * v);
}

// The patches carry position, normal and the terrain UV; the Sun and the
// ambient light light them per pixel.
const char* const kDemoTerrainVertexStage =
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec3 _glesNormal;\n"
    "attribute vec4 _glesMultiTexCoord0;\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp mat4 korvi_ObjectToWorld;\n"
    "varying highp vec3 xlv_NORMAL;\n"
    "varying highp vec2 xlv_TEXCOORD0;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  xlv_NORMAL = (korvi_ObjectToWorld * vec4(_glesNormal, 0.0)).xyz;\n"
    "  xlv_TEXCOORD0 = _glesMultiTexCoord0.xy;\n"
    "}\n"
    "#endif\n";

namespace
{
    // Instance IDs no object has, standing for the shaders written as plain values.
    const int kSplatShaderPlaceholderID = -3001801;
    // The placeholders must differ from one another, since each is mapped to its own shader's
    // local identifier.
    const int kAddPassShaderPlaceholderID = -3001802;
    const int kBaseMapShaderPlaceholderID = -3001803;

    // Wraps an albedo expression in the lighting the terrain programs share: one directional light
    // plus ambient from spherical harmonics, both kept from going below zero. The albedo text must
    // be a GLSL vec3 expression and may use the samplers declared in uniforms and xlv_TEXCOORD0. A
    // surface facing away from the light still gets the ambient part. An alpha of 1 is written
    // into the text as 1.000000.
    std::string TerrainFragmentStage(const char* uniforms, const char* albedo, float alpha)
    {
        return std::string("#ifdef FRAGMENT\n"
            "precision highp float;\n"
            "uniform highp vec4 _WorldSpaceLightPos0;\n"
            "uniform highp vec4 _LightColor0;\n"
            "uniform highp vec4 korvi_SHAr;\n"
            "uniform highp vec4 korvi_SHAg;\n"
            "uniform highp vec4 korvi_SHAb;\n") + uniforms +
            "varying highp vec3 xlv_NORMAL;\n"
            "varying highp vec2 xlv_TEXCOORD0;\n"
            "void main() {\n"
            "  vec3 n = normalize(xlv_NORMAL);\n"
            "  vec3 light = _LightColor0.rgb * max(0.0, dot(n, normalize(_WorldSpaceLightPos0.xyz)));\n"
            "  vec4 n1 = vec4(n, 1.0);\n"
            "  light += max(vec3(dot(korvi_SHAr, n1), dot(korvi_SHAg, n1), dot(korvi_SHAb, n1)), vec3(0.0));\n"
            "  vec3 albedo = " + albedo + ";\n"
            "  gl_FragData[0] = vec4(albedo * light, " + std::to_string(alpha) + ");\n"
            "}\n"
            "#endif\n";
    }

    // Four layers blended by one alphamap; the first pass and the add passes share it.
    std::string SplatProgram()
    {
        // The control map's r, g, b and a weigh layers 0 to 3, so a control texel of (0, 1, 0, 0)
        // shows layer 1 alone. The layers are sampled at the plain terrain UV with no tiling
        // factor, which is why the layers' tile size is set to the whole terrain.
        return std::string(kDemoTerrainVertexStage) + TerrainFragmentStage(
            "uniform sampler2D _Control;\nuniform sampler2D _Splat0;\nuniform sampler2D _Splat1;\n"
            "uniform sampler2D _Splat2;\nuniform sampler2D _Splat3;\n",
            "texture2D(_Control, xlv_TEXCOORD0).r * texture2D(_Splat0, xlv_TEXCOORD0).rgb"
            " + texture2D(_Control, xlv_TEXCOORD0).g * texture2D(_Splat1, xlv_TEXCOORD0).rgb"
            " + texture2D(_Control, xlv_TEXCOORD0).b * texture2D(_Splat2, xlv_TEXCOORD0).rgb"
            " + texture2D(_Control, xlv_TEXCOORD0).a * texture2D(_Splat3, xlv_TEXCOORD0).rgb", 1.0f);
    }

    std::string BaseMapProgram()
    {
        return std::string(kDemoTerrainVertexStage) + TerrainFragmentStage("uniform sampler2D _MainTex;\n", "texture2D(_MainTex, xlv_TEXCOORD0).rgb", 1.0f);
    }

    // The defaults give a sensible result when textures are missing: a red control map puts full
    // weight on layer 0, which is white, while the black layers add nothing. The names must match
    // the samplers in SplatProgram.
    const char* const kSplatProperties =
        "Properties { _Control (\"Control\", 2D) = \"red\" {} _Splat3 (\"Layer 3\", 2D) = \"black\" {} "
        "_Splat2 (\"Layer 2\", 2D) = \"black\" {} _Splat1 (\"Layer 1\", 2D) = \"black\" {} _Splat0 (\"Layer 0\", 2D) = \"white\" {} "
        "_MainTex (\"BaseMap\", 2D) = \"white\" {} } ";

    // The two dependency names must be exactly those the other shader texts declare. Geometry-100
    // is queue 1900, one before the add pass at 1901, so the base colour and depth are there
    // before anything is added.
    std::string SplatShaderText()
    {
        return std::string("Shader \"") + kDemoTerrainSplatShaderName + "\" { " + kSplatProperties +
            "SubShader { Tags { \"Queue\"=\"Geometry-100\" } Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Back " + PassProgramsText(0) + " } } "
            "Dependency \"AddPassShader\" = \"" + kDemoTerrainAddPassShaderName + "\" "
            "Dependency \"BaseMapShader\" = \"" + kDemoTerrainBaseMapShaderName + "\" }\n";
    }

    std::string AddPassShaderText()
    {
        // Draws the same surface again over the first pass: LEqual lets fragments at equal depth
        // through, depth is already written, and One One adds the further layers' light to what is
        // there. With other blend factors the layers would replace or dim each other.
        return std::string("Shader \"") + kDemoTerrainAddPassShaderName + "\" { " + kSplatProperties +
            "SubShader { Tags { \"Queue\"=\"Geometry-99\" } Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Back ZWrite Off ZTest LEqual "
            "Blend One One " + PassProgramsText(0) + " } } }\n";
    }

    std::string BaseMapShaderText()
    {
        return std::string("Shader \"") + kDemoTerrainBaseMapShaderName + "\" { Properties { _MainTex (\"Base\", 2D) = \"white\" {} } "
            "SubShader { Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Back " + PassProgramsText(0) + " } } }\n";
    }

    // Makes a square texture by asking pixel for the colour at each x and y; y grows with the
    // texture's v. The caller owns the result and must destroy it.
    Texture2D* MakeTerrainLayerTexture(const char* name, int size, const std::function<ColorRGBA32(int, int)>& pixel)
    {
        Texture2D* texture = MakeDemoObject<Texture2D>();
        texture->SetName(name);
        texture->InitTexture(size, size, kTexFormatRGBA32, 0);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
            {
                const ColorRGBA32 c = pixel(x, y);
                texture->SetPixels32(x, y, 1, 1, 0, &c);
            }
        return texture;
    }
}

namespace
{
    // The detail programs: unlit, the texture's alpha cut at _Cutoff, its
    // colour times the vertex colour. Billboards open their quads along the
    // camera's right and up from the corner offsets in the tangent's x and
    // y; the grass modes sway their tops with the wave clock.
    const char* const kDetailFragmentStage =
        "#ifdef FRAGMENT\n"
        "precision highp float;\n"
        "uniform sampler2D _MainTex;\n"
        "uniform highp float _Cutoff;\n"
        "varying lowp vec4 xlv_COLOR;\n"
        "varying highp vec2 xlv_TEXCOORD0;\n"
        "void main() {\n"
        "  vec4 tex = texture2D(_MainTex, xlv_TEXCOORD0);\n"
        "  if (tex.a < _Cutoff) discard;\n"
        "  gl_FragData[0] = vec4(tex.rgb * xlv_COLOR.rgb, 1.0);\n"
        "}\n"
        "#endif\n";

    // Assembles the vertex stage from parts and appends the common fragment stage. The variable
    // top measures how far up the plant a vertex is: the tangent's y for billboards, the vertex
    // colour's alpha for meshes. Both branches must declare it, because the sway line multiplies
    // by it.
    std::string DetailProgram(bool billboard, bool sway)
    {
        std::string text = "#ifdef VERTEX\n"
            "attribute vec4 _glesVertex;\n"
            "attribute vec4 _glesColor;\n"
            "attribute vec4 _glesMultiTexCoord0;\n";
        if (billboard)
            text += "attribute vec4 _glesTANGENT;\n"
                    "uniform highp vec4 _CameraRight;\n"
                    "uniform highp vec4 _CameraUp;\n";
        text += "uniform highp mat4 glstate_matrix_mvp;\n"
                "uniform highp vec4 _WaveAndDistance;\n"
                "varying lowp vec4 xlv_COLOR;\n"
                "varying highp vec2 xlv_TEXCOORD0;\n"
                "void main() {\n"
                "  highp vec4 pos = _glesVertex;\n";
        text += billboard ? "  highp float top = _glesTANGENT.y;\n"
                            "  pos.xyz += _glesTANGENT.x * _CameraRight.xyz + _glesTANGENT.y * _CameraUp.xyz;\n"
                          : "  highp float top = _glesColor.a;\n";
        // The phase depends on x + z, so neighbouring plants swing out of step. With a wave
        // strength (z) of 1 and top at 1 the shift reaches 0.05 units at most; at the root top is
        // 0 and nothing moves.
        if (sway)
            text += "  pos.x += sin(_WaveAndDistance.x * 40.0 + (pos.x + pos.z) * _WaveAndDistance.y) * _WaveAndDistance.z * 0.05 * top;\n";
        text += "  gl_Position = glstate_matrix_mvp * pos;\n"
                "  xlv_COLOR = _glesColor;\n"
                "  xlv_TEXCOORD0 = _glesMultiTexCoord0.xy;\n"
                "}\n"
                "#endif\n";
        return text + kDetailFragmentStage;
    }

    ShaderStoredForm DetailShader(const char* name, bool billboard, bool sway)
    {
        // Culling is off because the flat blades must show from both sides. The default cutoff of
        // 0.5 splits the blade texture's alphas of 0 and 1 in the middle.
        const std::string text = std::string("Shader \"") + name + "\" { Properties { _MainTex (\"Base\", 2D) = \"white\" {} "
            "_Cutoff (\"Cutoff\", Float) = 0.5 } SubShader { Tags { \"Queue\"=\"Geometry+200\" } Pass { Tags { \"LightMode\"=\"ForwardBase\" } "
            "Cull Off " + PassProgramsText(0) + " } } }\n";
        return MakeShaderStoredForm(name, text, { MakeGLSLProgramRecord(DetailProgram(billboard, sway)) });
    }

    // A texture of straw blades: white where a blade stands, clear between.
    Texture2D* MakeGrassBladeTexture()
    {
        const int size = 16;
        Texture2D* texture = MakeDemoObject<Texture2D>();
        texture->SetName("DemoGrassBlade");
        texture->InitTexture(size, size, kTexFormatRGBA32, 0);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
            {
                // Three blades narrowing to their tips.
                const int half = 2 - y * 2 / size;
                // In rows 0 to 7 half is 2, which covers whole groups of five columns, so the
                // lower part is solid. In rows 8 to 15 half is 1, leaving columns 1 to 3, 6 to 8
                // and 11 to 13 as separate tips.
                const bool blade = std::abs(x % 5 - 2) <= half;
                // Clear texels are white as well, so filtering across a blade's edge doesn't
                // darken its colour.
                const ColorRGBA32 c = blade ? ColorRGBA32(255, 255, 255, 255) : ColorRGBA32(255, 255, 255, 0);
                texture->SetPixels32(x, y, 1, 1, 0, &c);
            }
        // The detail atlas is packed from it when the terrain loads.
        texture->SetIsReadable(true);
        return texture;
    }

    // Three blades fanned from one root: bottoms clear (they stay put),
    // tips opaque (they sway).
    Mesh* MakeTuftMesh()
    {
        Mesh* mesh = MakeDemoObject<Mesh>();
        mesh->Reset();
        mesh->SetName("DemoTuft");
        std::vector<Vector3f> vertices;
        std::vector<Vector2f> uvs;
        std::vector<ColorRGBA32> colors;
        std::vector<uint16_t> indices;
        for (int blade = 0; blade < 3; ++blade)
        {
            // The blades lean out 120 degrees apart (2.0943951 radians), and each root edge lies
            // across its lean. For blade 0 the tip is at (0.35, 1, 0) and the root corners at z =
            // 0.028 and -0.028.
            const float a = float(blade) * 2.0943951f, dx = std::cos(a) * 0.35f, dz = std::sin(a) * 0.35f;
            vertices.insert(vertices.end(), { Vector3f(-0.08f * dz, 0.0f, 0.08f * dx), Vector3f(dx, 1.0f, dz), Vector3f(0.08f * dz, 0.0f, -0.08f * dx) });
            // The tip samples the texture's top middle, between columns 7 and 8, both opaque
            // there; a tip on a clear column would be cut away by the cutoff.
            uvs.insert(uvs.end(), { Vector2f(0.0f, 0.0f), Vector2f(0.5f, 1.0f), Vector2f(1.0f, 0.0f) });
            colors.insert(colors.end(), { ColorRGBA32(255, 255, 255, 0), ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 0) });
            // No vertices are shared between blades, so blade 2 uses 6, 7 and 8.
            for (int i = 0; i < 3; ++i)
                indices.push_back(uint16_t(blade * 3 + i));
        }
        mesh->SetVertices(vertices.data(), vertices.size());
        mesh->SetUv(0, uvs.data(), uvs.size());
        mesh->SetColors(colors.data(), colors.size());
        mesh->SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles, true);
        return mesh;
    }
}

void AppendBuiltinDetailShaderSources(std::vector<BuiltinShaderSource>& out)
{
    // The flags choose the program: this one faces the camera and sways, the vertex-lit one does
    // neither, and the waving grass one sways without facing the camera. Each shader name is given
    // twice, for the entry and for the stored form, and the two must agree.
    out.push_back({ kBuiltinDetailBillboardShaderFileID, "TerrainEngine-BillboardWavingDoublePass.shader",
        "Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
        DetailShader("Hidden/TerrainEngine/Details/BillboardWavingDoublePass", true, true) });
    out.push_back({ kBuiltinDetailVertexLitShaderFileID, "TerrainEngine-Vertexlit.shader", "Hidden/TerrainEngine/Details/Vertexlit",
        DetailShader("Hidden/TerrainEngine/Details/Vertexlit", false, false) });
    out.push_back({ kBuiltinDetailGrassShaderFileID, "TerrainEngine-WavingDoublePass.shader", "Hidden/TerrainEngine/Details/WavingDoublePass",
        DetailShader("Hidden/TerrainEngine/Details/WavingDoublePass", false, true) });
}

// Adds two detail layers, billboard grass and mesh tufts, to the terrain data, which must already
// exist. It appends its blade texture to m_Textures, so the constructor has to call it after
// assigning that list and after the loop that pairs the list with a table of three identifiers.
void DemoTerrainSharedAssets::AddGrass(SerializedFileWriter& shared, PreloadData& preload)
{
    Texture2D* blade = MakeGrassBladeTexture();
    m_Textures.push_back(blade);
    shared.AddObject(*blade, kDemoGrassBladeTextureLocalID);
    preload.m_Assets.push_back(PPtr<Object>(blade->GetInstanceID()));

    m_TuftMesh = MakeTuftMesh();
    shared.AddObject(*m_TuftMesh, kDemoTuftMeshLocalID);
    m_TuftMaterial = MakeDemoObject<Material>();
    m_TuftMaterial->SetName("DemoTuftMaterial");
    m_TuftMaterial->SetTexture(Prismel::FastPropertyName("_MainTex"), blade);
    shared.AddObject(*m_TuftMaterial, kDemoTuftMaterialLocalID);
    // The prefab the tuft layer takes its mesh from: never shown itself.
    m_TuftPrefab = &CreateGameObject("DemoTuft", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    m_TuftPrefab->QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(m_TuftMesh));
    MeshRenderer& renderer = *m_TuftPrefab->QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(m_TuftMaterial), 0);
    // Deactivated before it is written, so it is stored inactive and doesn't draw as an object of
    // its own.
    m_TuftPrefab->Deactivate();
    AddDemoObjectWithComponents(shared, *m_TuftPrefab, kDemoTuftPrefabLocalID);
    for (Object* object : std::initializer_list<Object*>{ m_TuftMesh, m_TuftMaterial, m_TuftPrefab })
        preload.m_Assets.push_back(PPtr<Object>(object->GetInstanceID()));

    DetailPrototype grass;
    grass.prototypeTexture = PPtr<Texture2D>(blade);
    grass.renderMode = kDetailBillboard;
    grass.minWidth = 0.4f, grass.maxWidth = 0.7f, grass.minHeight = 0.5f, grass.maxHeight = 0.9f;
    grass.noiseSpread = 0.3f;
    grass.healthyColor = ColorRGBAf(kDemoStrawColor);
    grass.dryColor = ColorRGBAf(kDemoStrawColor) * 0.9f;
    // Copies the grass settings so the tufts share its colours and noise, then swaps the texture
    // for the prefab's mesh.
    DetailPrototype tuft = grass;
    tuft.prototypeTexture = PPtr<Texture2D>();
    tuft.prototype = PPtr<GameObject>(m_TuftPrefab);
    tuft.usePrototypeMesh = 1;
    tuft.renderMode = kDetailMeshGrass;
    tuft.minWidth = tuft.maxWidth = 0.8f, tuft.minHeight = 0.6f, tuft.maxHeight = 0.9f;
    DetailDatabase& details = m_Data->GetDetailDatabase();
    details.SetDetailPrototypes({ grass, tuft });
    // The prototypes and the grid must be in place before SetLayer: layers 0 and 1 are indices
    // into the prototypes, and the cells belong to this grid.
    details.SetDetailResolution(kDemoDetailPatchCount, kDemoDetailPatchSamples);
    const int side = kDemoDetailPatchCount * kDemoDetailPatchSamples;
    // The region is given in fractions of the terrain as x, z, x, z and cut down to whole cells:
    // on a side of 128, a bound of 0.25 becomes cell 32. The second pair must not be below the
    // first, or the sizes below would wrap to huge values.
    const int x0 = int(kDemoGrassRegion[0] * side), z0 = int(kDemoGrassRegion[1] * side);
    const int x1 = int(kDemoGrassRegion[2] * side), z1 = int(kDemoGrassRegion[3] * side);
    // Two blades in each cell of the region, and one tuft per cell over its lower half in x. Both
    // buffers must hold exactly the width times depth passed to SetLayer; an odd width such as 5
    // gives 2 in both places.
    std::vector<int> blades(size_t(x1 - x0) * size_t(z1 - z0), 2), tufts(size_t((x1 - x0) / 2) * size_t(z1 - z0), 1);
    details.SetLayer(x0, z0, x1 - x0, z1 - z0, 0, blades.data());
    details.SetLayer(x0, z0, (x1 - x0) / 2, z1 - z0, 1, tufts.data());
}

DemoTerrainSharedAssets::DemoTerrainSharedAssets(SerializedFileWriter& shared, PreloadData& preload) : m_Data(MakeDemoObject<TerrainData>())
{
    m_Data->Reset();
    m_Data->SetName(kDemoTerrainDataName);
    Heightmap& heightmap = m_Data->GetHeightmap();
    heightmap.SetResolution(kDemoTerrainSamples);
    heightmap.SetSize(kDemoTerrainSize);
    // The width is read back from the heightmap, so the buffer fits whatever resolution it really
    // took.
    const int n = heightmap.GetWidth();
    std::vector<float> heights(size_t(n) * size_t(n));
    // Rows run along z, x fastest. Dividing by n - 1 puts the first and last samples right on the
    // terrain's edges: with 33 samples, x = 16 is u = 0.5 and x = 32 is u = 1.
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
            heights[size_t(z) * size_t(n) + size_t(x)] = DemoTerrainHeight(float(x) / float(n - 1), float(z) / float(n - 1));
    heightmap.SetHeights(0, 0, n, n, heights.data(), false);

    // The two layers and the alphamap: rock where the slope's rise over run passes 0.2.
    Texture2D* grass = MakeTerrainLayerTexture("DemoGrass", 4, [](int, int) { return kDemoGrassColor; });
    Texture2D* rock = MakeTerrainLayerTexture("DemoRock", 4, [](int, int) { return kDemoRockColor; });
    Texture2D* alpha = MakeTerrainLayerTexture("DemoSplatAlpha", kDemoSplatAlphaSize, [](int x, int y) {
        // Half a texel is added to sample at texel centres, since the control map's texels cover
        // areas, unlike the height samples.
        const float u = (float(x) + 0.5f) / float(kDemoSplatAlphaSize), v = (float(y) + 0.5f) / float(kDemoSplatAlphaSize);
        const float e = 0.01f;
        // A central difference gives the change of the height fraction per unit of u; the size
        // ratio turns it into rise over run in world units. At a crest it is 0, so grass. On the
        // steepest part of one wave it is about 2.5, which on a terrain ten times as wide as high
        // makes 0.25 and so rock.
        const float du = (DemoTerrainHeight(u + e, v) - DemoTerrainHeight(u - e, v)) / (2.0f * e) * kDemoTerrainSize.y / kDemoTerrainSize.x;
        const float dv = (DemoTerrainHeight(u, v + e) - DemoTerrainHeight(u, v - e)) / (2.0f * e) * kDemoTerrainSize.y / kDemoTerrainSize.z;
        const bool steep = std::sqrt(du * du + dv * dv) > 0.2f;
        // The channels are layer weights, not a colour: red is grass, green is rock. Alpha is
        // layer 3's weight, so it stays 0 and the weights add up to one.
        return steep ? ColorRGBA32(0, 255, 0, 0) : ColorRGBA32(255, 0, 0, 0);
    });
    m_Textures = { grass, rock, alpha };
    // Entry i belongs to m_Textures[i], so the two lists must keep the same order and length.
    const int64_t textureIDs[3] = { kDemoGrassTextureLocalID, kDemoRockTextureLocalID, kDemoSplatAlphaLocalID };
    for (size_t i = 0; i < m_Textures.size(); ++i)
    {
        shared.AddObject(*m_Textures[i], textureIDs[i]);
        preload.m_Assets.push_back(PPtr<Object>(m_Textures[i]->GetInstanceID()));
    }
    std::vector<SplatPrototype> layers(2);
    // The index here is the alphamap channel: layer 0 is weighed by red and layer 1 by green.
    layers[0].texture = PPtr<Texture2D>(grass);
    layers[1].texture = PPtr<Texture2D>(rock);
    layers[0].tileSize = layers[1].tileSize = Vector2f(kDemoTerrainSize.x, kDemoTerrainSize.z);
    // The alphamap's own size, and a base map for the distant patches made from it on load.
    m_Data->GetSplatDatabase().Init(kDemoSplatAlphaSize, 256);
    m_Data->GetSplatDatabase().SetStoredSplatPrototypes(layers);
    m_Data->GetSplatDatabase().SetAlphaTextures({ PPtr<Texture2D>(alpha) });

    AddGrass(shared, preload);
    m_Trees.reset(new DemoTerrainTrees(shared, preload, *m_Data));
    shared.AddObject(*m_Data, kDemoTerrainDataLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Data->GetInstanceID()));

    ShaderStoredForm splat = MakeShaderStoredForm(kDemoTerrainSplatShaderName, SplatShaderText(), { MakeGLSLProgramRecord(SplatProgram()) });
    // Set before the table below, which takes its own copy of the form. The order follows the
    // Dependency lines in the shader's text, the add pass first.
    splat.dependencies = { PPtr<Shader>(kAddPassShaderPlaceholderID), PPtr<Shader>(kBaseMapShaderPlaceholderID) };
    // A built game's shaders find their dependencies among their own references.
    splat.shaderIsBaked = true;
    const struct { int64_t localID; int placeholder; ShaderStoredForm form; } shaders[] = {
        { kDemoTerrainAddPassShaderLocalID, kAddPassShaderPlaceholderID,
          MakeShaderStoredForm(kDemoTerrainAddPassShaderName, AddPassShaderText(), { MakeGLSLProgramRecord(SplatProgram()) }) },
        { kDemoTerrainBaseMapShaderLocalID, kBaseMapShaderPlaceholderID,
          MakeShaderStoredForm(kDemoTerrainBaseMapShaderName, BaseMapShaderText(), { MakeGLSLProgramRecord(BaseMapProgram()) }) },
        { kDemoTerrainSplatShaderLocalID, kSplatShaderPlaceholderID, splat },
    };
    for (const auto& shader : shaders)
    {
        AddShaderObject(shared, shader.localID, shader.form);
        // File index 0 is this file, so the splat shader's dependencies and the material's
        // reference lead to the shaders written here.
        shared.MapReference(shader.placeholder, 0, shader.localID);
        preload.m_Assets.push_back(PPtr<Object>(shader.placeholder));
    }
    m_Material = MakeDemoObject<Material>();
    m_Material->SetName("DemoTerrainSplat");
    m_Material->SetShaderReference(PPtr<Shader>(kSplatShaderPlaceholderID));
    shared.AddObject(*m_Material, kDemoTerrainMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
}

DemoTerrainSharedAssets::~DemoTerrainSharedAssets()
{
    // The prefab goes before the material and mesh it refers to. These pointers are checked
    // because AddGrass sets them, while the material and data are set by the constructor itself.
    // The trees holder is a member and is destroyed after this body, when the data is already
    // gone, so its destructor must not touch the data.
    if (m_TuftPrefab != nullptr)
        DestroyObjectHighLevel(m_TuftPrefab, true);
    if (m_TuftMaterial != nullptr)
        DestroySingleObject(m_TuftMaterial);
    if (m_TuftMesh != nullptr)
        DestroySingleObject(m_TuftMesh);
    DestroySingleObject(m_Material);
    // Covers the blade texture too, as AddGrass put it in the same list.
    for (Texture2D* texture : m_Textures)
        DestroySingleObject(texture);
    DestroySingleObject(m_Data);
}

DemoTerrainSceneObjects::DemoTerrainSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoTerrainSharedAssets& assets,
                                                 const FirstSceneScript& script)
{
    scene.MapReference(assets.GetData()->GetInstanceID(), sharedFileIndex, kDemoTerrainDataLocalID);
    // Counts on through the terrain, the boulder and then the boulder's script: each
    // AddDemoObjectWithComponents call returns the next free identifier.
    int64_t id = kDemoTerrainFirstLocalID + 1;

    GameObject& terrainObject = CreateGameObject(kDemoTerrainName, "Transform", "Terrain", "TerrainCollider", nullptr);
    m_GameObjects.push_back(&terrainObject);
    terrainObject.GetComponentTransform().SetLocalPosition(kDemoTerrainPosition);
    const PPtr<TerrainData> data(assets.GetData());
    terrainObject.QueryComponent<Terrain>()->SetTerrainData(data);
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoTerrainMaterialLocalID);
    terrainObject.QueryComponent<Terrain>()->SetMaterialType(Terrain::kCustomMaterial);
    terrainObject.QueryComponent<Terrain>()->SetMaterialTemplate(PPtr<Material>(assets.GetMaterial()));
    // The collider takes the same data as the Terrain component, so what is drawn and what the
    // boulder hits agree.
    terrainObject.QueryComponent<Korvi::TerrainCollider>()->SetTerrainData(data);
    terrainObject.QueryComponent<Terrain>()->m_TreeBillboardDistance = kDemoTreeBillboardDistance;
    terrainObject.QueryComponent<Terrain>()->m_TreeCrossFadeLength = kDemoTreeCrossFade;
    id = AddDemoObjectWithComponents(scene, terrainObject, id);

    GameObject& boulder = CreateGameObject(kDemoBoulderName, "Transform", "Rigidbody", "SphereCollider", nullptr);
    m_GameObjects.push_back(&boulder);
    // The boulder stands on the diagonal, one fraction serving for x and z. At a fraction of 0.5
    // the height function gives 0.5, so a terrain 10 high placed at y 0 has its surface at 5.
    // Adding the radius to the centre leaves the sphere's underside the drop height above the
    // ground.
    const float surface = kDemoTerrainPosition.y + kDemoTerrainSize.y * DemoTerrainHeight(kDemoBoulderDrop, kDemoBoulderDrop);
    boulder.GetComponentTransform().SetLocalPosition(Vector3f(kDemoTerrainPosition.x + kDemoBoulderDrop * kDemoTerrainSize.x,
                                                              surface + kDemoBoulderRadius + kDemoBoulderDropHeight,
                                                              kDemoTerrainPosition.z + kDemoBoulderDrop * kDemoTerrainSize.z));
    boulder.QueryComponent<SphereCollider>()->SetRadius(kDemoBoulderRadius);
    id = AddDemoObjectWithComponents(scene, boulder, id);

    // The wind: directional, blowing along world +x.
    GameObject& wind = CreateGameObject(kDemoWindName, "Transform", "WindZone", nullptr);
    m_GameObjects.push_back(&wind);
    // A directional zone blows along its own forward axis, +z unrotated; the quarter turn about y
    // points that to +x.
    wind.GetComponentTransform().SetLocalEulerAngles(Vector3f(0.0f, 90.0f, 0.0f));
    WindZone& zone = *wind.QueryComponent<WindZone>();
    zone.SetMode(WindZone::kDirectional);
    zone.SetWindMain(kDemoWindMain);
    zone.SetWindPulseMagnitude(kDemoWindPulse);
    // The wind has identifiers of its own and the returned one is dropped, so the boulder's script
    // still follows directly on the boulder.
    AddDemoObjectWithComponents(scene, wind, kDemoWindFirstLocalID);

    if (script.assemblyName.empty())
        return;
    m_Script = MakeDemoScript(kDemoTerrainScriptClass, script);
    // The boulder's components were written above, before this one existed, so the new component
    // needs its own AddObject call.
    DozuZerorarod* component = &AddDemoScriptComponent(boulder, *m_Script);
    scene.AddObject(*m_Script, id++);
    scene.AddObject(*component, id++);

    m_ShaperScript = MakeDemoScript(kDemoTerrainShaperScriptClass, script);
    // Fixed identifiers again, outside the running count, for the script and its component on the
    // terrain object.
    scene.AddObject(*m_ShaperScript, kDemoTerrainShaperScriptLocalID);
    scene.AddObject(AddDemoScriptComponent(terrainObject, *m_ShaperScript), kDemoTerrainShaperComponentLocalID);
}

DemoTerrainSceneObjects::~DemoTerrainSceneObjects()
{
    // The game objects go first, taking their script components along, and then the scripts those
    // components use. Without a script assembly both script pointers are still null.
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_Script != nullptr)
        DestroySingleObject(m_Script);
    if (m_ShaperScript != nullptr)
        DestroySingleObject(m_ShaperScript);
}
